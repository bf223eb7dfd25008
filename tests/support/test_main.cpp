// Entry of every test program: GoogleTest's own main, so that test programs
// need no main of their own.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
