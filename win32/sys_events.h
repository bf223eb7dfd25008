// The system event queue: keys, typed characters and console lines reach the
// engine as SystemEvent records through one ring of 256 events. Any thread may
// queue; the main loop takes them with Sys_GetEvent, which pumps the window
// system (SDL on a client) and the terminal's input line when the ring is empty.
#pragma once

#include "universal/com_shared.h"

enum SystemEventType
{
    SE_NONE = 0,    // nothing waited
    SE_KEY = 1,     // value: key number; value2: 1 down, 0 up
    SE_CHAR = 2,    // value: character code
    SE_CONSOLE = 3, // data: a typed console line without its newline, terminated
};

struct SystemEvent
{
    int time;             // milliseconds of the platform clock (Sys_ElapsedMsec)
    SystemEventType type;
    int value;
    int value2;
    int dataLength;       // bytes of data, 0 when none
    void *data;           // Z_Malloc block or null; belongs to the taker of the event
};

// Events the ring holds. A burst of input larger than this between two frames
// is a stuck pump, not play: the oldest events are dropped with a message.
constexpr int SYS_EVENT_QUEUE_SIZE = 256;
static_assert((SYS_EVENT_QUEUE_SIZE & (SYS_EVENT_QUEUE_SIZE - 1)) == 0, "the ring index is a mask");

// Queues one event; never fails. A time of 0 is stamped with Sys_ElapsedMsec.
// With 256 events waiting, prints "Sys_QueEvent: overflow\n" and drops the
// oldest (its data freed). The data block (Z_Malloc) passes to the queue.
void Sys_QueEvent(int time, SystemEventType type, int value, int value2, int dataLength, void *data);

// The next event by value. When the ring is empty: pumps the window system and
// the terminal's input line (a line becomes SE_CONSOLE), then returns what was
// queued, else an SE_NONE event stamped with the current time. The caller
// frees a returned event's data with free() (it is a Z_Malloc block).
SystemEvent Sys_GetEvent();
// The same call under the name the common event loop uses.
SystemEvent Sys_NextEvent();

// Takes and discards every waiting event (pumping), then runs the renderer's
// lost-device check hook.
void Sys_FlushEventQueue();
// Discards every queued event without pumping, freeing their data.
void Sys_DropQueuedEvents();

// Events waiting in the ring (head - tail).
int Sys_QueuedEventCount();

// Time stamp of the window-system event being translated, for the window code
// to stamp its events.
int Sys_LastMessageTime();

// The window code (client) installs the translation of one SDL event into
// queued events: the handler receives a pointer to an SDL_Event. Without a
// handler, window events other than quit are dropped. The SDL pump runs only
// while SDL's event subsystem is initialised; a dedicated server never starts it.
typedef void (*SysWindowEventHandler)(const void *sdlEvent);
void Sys_SetWindowEventHandler(SysWindowEventHandler handler);
// Marks that the window was asked to close, so that the SDL_QUIT that follows
// is the close's own and not an outside quit request.
void Sys_NoteWindowClose();

// The renderer installs its lost-device check, run at the end of a flush.
void Sys_SetLostDeviceCheck(void (*check)());
