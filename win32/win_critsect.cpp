// The shared critical sections: twenty recursive mutexes, usable from the very
// first moment of the process (they need no explicit start).
#include "win32/sys_critsect.h"

#include <mutex>

static std::recursive_mutex s_criticalSections[CRITSECT_COUNT];

void Sys_InitCriticalSections()
{
    // The mutexes are constructed with the program's static data, before main.
}

void Sys_EnterCriticalSection(CriticalSection section)
{
    s_criticalSections[section].lock();
}

void Sys_LeaveCriticalSection(CriticalSection section)
{
    s_criticalSections[section].unlock();
}
