// The system event queue: a ring of SYS_EVENT_QUEUE_SIZE events under the queue's
// critical section, filled by the window code, the mouse and the terminal, and
// emptied by the common event loop on the main thread.
#include "win32/sys_events.h"

#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "win32/sys_clock.h"
#include "win32/sys_console.h"
#include "win32/sys_critsect.h"

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// head counts every event ever queued, tail every event ever taken; both only
// grow (wrapping as unsigned), head - tail <= SYS_EVENT_QUEUE_SIZE always holds,
// and the slot of counter c is c % SYS_EVENT_QUEUE_SIZE.
static SystemEvent s_eventRing[SYS_EVENT_QUEUE_SIZE];
static uint32_t s_eventHead;
static uint32_t s_eventTail;

static int s_lastMessageTime;
static SysWindowEventHandler s_windowEventHandler;
static bool s_windowCloseNoted;
static void (*s_lostDeviceCheck)();

static constexpr uint32_t EVENT_SLOT_MASK = SYS_EVENT_QUEUE_SIZE - 1;

void Sys_QueEvent(int time, SystemEventType type, int value, int value2, int dataLength, void *data)
{
    CriticalSectionScope lock(CRITSECT_SYS_EVENT_QUEUE);

    if (s_eventHead - s_eventTail >= static_cast<uint32_t>(SYS_EVENT_QUEUE_SIZE))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Sys_QueEvent: overflow\n");
        SystemEvent *oldest = &s_eventRing[s_eventTail & EVENT_SLOT_MASK];
        free(oldest->data);
        oldest->data = nullptr;
        s_eventTail++;
    }

    SystemEvent *ev = &s_eventRing[s_eventHead & EVENT_SLOT_MASK];
    ev->time = time != 0 ? time : Sys_ElapsedMsec();
    ev->type = type;
    ev->value = value;
    ev->value2 = value2;
    ev->dataLength = dataLength;
    ev->data = data;
    s_eventHead++;
}

// Takes the oldest event; the queue's section is held and an event waits.
static SystemEvent TakeEvent()
{
    SystemEvent *slot = &s_eventRing[s_eventTail & EVENT_SLOT_MASK];
    SystemEvent ev = *slot;
    slot->data = nullptr;
    s_eventTail++;
    return ev;
}

// Translates waiting SDL events while SDL's event subsystem runs (a client).
// The section stays held: the window code queues its events re-entrantly.
static void PumpWindowEvents()
{
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0)
        return;

    SDL_Event sdlEvent;
    while (SDL_PollEvent(&sdlEvent))
    {
        s_lastMessageTime = Sys_ElapsedMsec();
        if (sdlEvent.type == SDL_QUIT)
        {
            // A quit that follows the window's own close was already turned
            // into a "quit" line by the window code; any other is an outside
            // request to end the process.
            if (s_windowCloseNoted)
            {
                s_windowCloseNoted = false;
                continue;
            }
            Com_QuitCommand();
        }
        if (s_windowEventHandler)
            s_windowEventHandler(&sdlEvent);
    }
}

// Queues the first n characters of text, terminated, as an SE_CONSOLE event
// whose block (and dataLength) is blockSize bytes, blockSize > n.
static void QueueConsoleLine(const char *text, int n, int blockSize)
{
    char *line = static_cast<char *>(Z_Malloc(static_cast<size_t>(blockSize)));
    memcpy(line, text, static_cast<size_t>(n));
    line[n] = 0;
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, blockSize, line);
}

static void PumpConsoleInput()
{
    // The close action (SIGINT, SIGTERM, SIGHUP) runs "quit" through the
    // command system like a typed line, even after stdin ended.
    if (Sys_ConsoleTakeCloseRequest())
        QueueConsoleLine("quit", 4, 5);

    const char *text = Sys_ConsoleInput();
    if (!text || !text[0])
        return;
    // The console hands lines on with their newline: the event carries the
    // text without it, in a block of the text's length plus one.
    int n = static_cast<int>(strlen(text));
    QueueConsoleLine(text, n - 1, n + 1);
}

SystemEvent Sys_GetEvent()
{
    CriticalSectionScope lock(CRITSECT_SYS_EVENT_QUEUE);

    if (s_eventHead != s_eventTail)
        return TakeEvent();

    PumpWindowEvents();
    PumpConsoleInput();

    if (s_eventHead != s_eventTail)
        return TakeEvent();

    SystemEvent none = {};
    none.time = Sys_ElapsedMsec();
    return none;
}

SystemEvent Sys_NextEvent()
{
    return Sys_GetEvent();
}

void Sys_FlushEventQueue()
{
    for (;;)
    {
        SystemEvent ev = Sys_GetEvent();
        if (ev.type == SE_NONE)
            break;
        free(ev.data);
    }
    if (s_lostDeviceCheck)
        s_lostDeviceCheck();
}

void Sys_DropQueuedEvents()
{
    CriticalSectionScope lock(CRITSECT_SYS_EVENT_QUEUE);
    while (s_eventHead != s_eventTail)
    {
        SystemEvent ev = TakeEvent();
        free(ev.data);
    }
}

int Sys_QueuedEventCount()
{
    CriticalSectionScope lock(CRITSECT_SYS_EVENT_QUEUE);
    return static_cast<int>(s_eventHead - s_eventTail);
}

int Sys_LastMessageTime()
{
    return s_lastMessageTime;
}

void Sys_SetWindowEventHandler(SysWindowEventHandler handler)
{
    CriticalSectionScope lock(CRITSECT_SYS_EVENT_QUEUE);
    s_windowEventHandler = handler;
}

void Sys_NoteWindowClose()
{
    CriticalSectionScope lock(CRITSECT_SYS_EVENT_QUEUE);
    s_windowCloseNoted = true;
}

void Sys_SetLostDeviceCheck(void (*check)())
{
    s_lostDeviceCheck = check;
}
