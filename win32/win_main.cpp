// Program entry.
#include "universal/com_print.h"

int main(int, char **)
{
    return 0;
}
