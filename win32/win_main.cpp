// Program entry: everything happens in the platform layer's Sys_Main, which
// the tests can reach through the library.
#include "win32/sys_main.h"

int main(int argc, char **argv)
{
    return Sys_Main(argc, argv);
}
