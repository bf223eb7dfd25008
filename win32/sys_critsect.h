// The program's table of shared critical sections.
// Every entry is a recursive mutex: the quit path enters the error section twice
// on one thread, and the event queue re-enters its section while dispatching.
#pragma once

enum CriticalSection
{
    CRITSECT_CONSOLE = 0,           // in-game console windows and pending line
    CRITSECT_DEBUG_LINE = 1,        // debug line and string lists
    CRITSECT_ERROR = 2,             // error state, fatal exit and quit
    CRITSECT_STATMON = 3,           // stat-monitor warning icons
    CRITSECT_CBUF = 4,              // the two command buffers
    CRITSECT_FX_MARKS = 5,          // impact marks
    CRITSECT_PRINT_REDIRECT = 6,    // remote-console print redirect
    CRITSECT_LOG = 7,               // console log file
    CRITSECT_MISSING_ASSET = 8,     // missing-asset log
    CRITSECT_SYS_EVENT_QUEUE = 9,   // system event queue
    CRITSECT_FILE_SYSTEM = 10,      // file system shared state
    CRITSECT_ALLOC_MSGBOX = 11,     // out-of-memory, device and disk-full boxes
    CRITSECT_SCRIPT_STRING = 12,    // script string table
    CRITSECT_PHYSICS = 13,          // physics pools
    CRITSECT_MEMORY_TREE = 14,      // script memory tree
    CRITSECT_SOUND_IMPACT = 15,     // sound impact queue
    CRITSECT_CINEMATIC = 16,        // cinematic player
    CRITSECT_CINEMATIC_UPDATE = 17, // cinematic player's update
    CRITSECT_FX_ALLOC = 18,         // effect element and trail pools
    CRITSECT_NETWORK = 19,          // loopback queues and socket state

    CRITSECT_COUNT = 20
};

void Sys_InitCriticalSections();
void Sys_EnterCriticalSection(CriticalSection section);
void Sys_LeaveCriticalSection(CriticalSection section);

// Scoped entry for code that may unwind (Com_Error) while holding a section.
struct CriticalSectionScope
{
    explicit CriticalSectionScope(CriticalSection s) : section(s) { Sys_EnterCriticalSection(section); }
    ~CriticalSectionScope() { Sys_LeaveCriticalSection(section); }
    CriticalSectionScope(const CriticalSectionScope &) = delete;
    CriticalSectionScope &operator=(const CriticalSectionScope &) = delete;
    CriticalSection section;
};
