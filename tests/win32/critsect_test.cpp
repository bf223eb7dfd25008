/*
 * Enters one critical section twice on one thread, where a lock without nesting could hang.
 */
#include "win32/sys_critsect.h"

#include <gtest/gtest.h>

TEST(CriticalSections, AreRecursive)
{
    Sys_EnterCriticalSection(CRITSECT_ERROR);
    Sys_EnterCriticalSection(CRITSECT_ERROR);
    Sys_LeaveCriticalSection(CRITSECT_ERROR);
    Sys_LeaveCriticalSection(CRITSECT_ERROR);
    SUCCEED();
}
