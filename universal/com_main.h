// The spine of the main thread: start-up of every subsystem in order from the
// command line, the paced common frame (configuration write-back, pacing, the
// command buffers, the server tick, the client frame and screen, physics), the
// event loop that drains system events and packets, and the "quit" command.
// Owns the split command line, the frame clock and the common dvars.
#pragma once

#include "universal/com_shared.h"

struct Dvar;

// ---------------------------------------------------------------------------
// Limits

// Lines of the command line ("+" or newline separated); further separators
// stay text of the last line.
constexpr int COM_MAX_COMMAND_LINE_LINES = 32;
// A command-line line is run as "%s\n" from a buffer of this size.
constexpr int COM_COMMAND_LINE_RUN_BUFFER = 1025;
// Receive buffer of each side of the event loop: the largest message a net
// channel carries.
constexpr int COM_PACKET_BUFFER_SIZE = 131072;
// The longest frame on a dedicated server (and on a client without a local
// server): longer frames slow game time down instead of jumping.
constexpr int COM_MAX_FRAME_MSEC = 5000;
// Dedicated-server frames from this long up to COM_HITCH_WARNING_MAX_MSEC
// print the hitch warning.
constexpr int COM_HITCH_WARNING_MIN_MSEC = 501;
constexpr int COM_HITCH_WARNING_MAX_MSEC = 499999;

// ---------------------------------------------------------------------------
// Start-up and the frame

// Start-up under the main thread's error frame; an error ends the process
// with "Error during initialization:\n%s\n". Runs the command line's commands
// after start-up.
void Com_GuardedInit(const char *commandLine);
// Every subsystem brought up in order (the command line is copied first).
// The caller has set up the critical sections, the main thread, the script
// strings and the dvar store, in that order.
void Com_InitializeAll(const char *commandLine);
// One frame under the error frame, with recovery after an error.
void Com_GuardedFrame();
void Com_RunFrame();
// Drains the system events and the packets of both sides; returns when the
// event queue is empty.
void Com_EventLoop();
// "quit": shuts down in order and ends the process with status 0.
[[noreturn]] void Com_QuitCommand();

void Com_RegisterCommonDvars();

// ---------------------------------------------------------------------------
// The command line

// Copies text (cut to 1023 characters) into the kept command-line storage and
// splits it at '+' and newlines into at most COM_MAX_COMMAND_LINE_LINES lines.
void Com_SplitCommandLine(const char *text);
int Com_CommandLineLineCount();
const char *Com_CommandLineLine(int index);
// True (and the line emptied) when a line is "safe" or "dvar_restart", or
// when the single-instance check chose safe settings.
bool Com_CheckSafeMode();
inline bool Com_SafeMode()
{
    return Com_CheckSafeMode();
}
// Runs the "set" and "seta" lines of the command line; with a name, only those
// whose argument 1 is exactly that name.
void Com_ApplyCommandLineSets(const char *name);
// Runs every other non-empty line at once.
void Com_RunCommandLineCommands();

// ---------------------------------------------------------------------------
// Configuration and settings

// Runs "default_mp.cfg", "language.cfg" and the profile's configuration (when
// given), then "safemode_mp.cfg" in safe mode.
void Com_ExecStartupConfigs(int localClientNum, const char *profileConfig);
// Applies the recommended hardware settings when they were never applied or
// the machine changed.
void Com_ApplyRecommendedSettings(int localClientNum);
// Recomputes the three developer switches of the script system.
void Com_UpdateScriptDeveloperFlags();

// ---------------------------------------------------------------------------
// Pieces of the frame

// Scales ("fixedtime", "com_timescale", "timescale"), raises to 1 and caps a
// frame's msec; sets the frame time scale. Dedicated servers print the hitch
// warning for long frames.
int Com_AdjustFrameMsec(int msec);
// Turns a listen server into a dedicated one after a run-time change of the
// latched "dedicated".
void Com_CheckDedicatedChange();
void Com_StatMonitor();
void Com_PlayStartupCinematics();
// Restart of the menus after a server stops or after an error (client).
void Com_ReloadFrontEnd();
void Com_RecoverClient();
// Takes the render device back from the render thread when it was lent, then
// waits until the render thread's queued work is done.
void Com_SyncRenderThread();
// Code about to read a loose data file sets this; the stat monitor shows it.
void Com_NoteLooseFileRead();

// ---------------------------------------------------------------------------
// The frame clock (milliseconds of Sys_ElapsedMsec)

// The clock read at the start of this frame's pacing: "now" of the frame.
int Com_FrameStartTime();
// The frame clock: a client's runs ahead by each frame's msec, a dedicated
// server's follows the clock.
int Com_FrameClock();
// msec after scaling / msec measured of the last frame, 1 when not scaled.
float Com_FrameTimeScale();
// The msec the last frame ran with (after Com_AdjustFrameMsec).
int Com_LastFrameMsec();
bool Com_StartupComplete();
// "dedicated" is not 0 ("dedicated" before it is registered: false).
bool Com_IsDedicated();

// The common dvars (registered by Com_RegisterCommonDvars).
extern Dvar *com_dedicated;
extern Dvar *com_maxfps;
extern Dvar *com_useFastFile;
extern Dvar *com_sysLockThreads;
extern Dvar *com_smpAllowed;
extern Dvar *com_masterServerName;
extern Dvar *com_masterPort;
extern Dvar *com_developer;
extern Dvar *com_developerScript;
extern Dvar *com_logfile;
extern Dvar *com_statmon;
extern Dvar *com_timescale;
extern Dvar *com_timescaleGame; // "timescale"
extern Dvar *com_fixedtime;
extern Dvar *com_maxFrameTime;
extern Dvar *com_svPaused;
extern Dvar *com_clPaused;
extern Dvar *com_svRunning;
extern Dvar *com_filterOutput;
extern Dvar *com_introPlayed;
extern Dvar *com_animCheck;
extern Dvar *com_hiDef;
extern Dvar *com_wideScreen;
extern Dvar *com_recommendedSet;
extern Dvar *com_version;
extern Dvar *com_shortversion;

// ---------------------------------------------------------------------------
// Test hooks

// Forgets the frame clock, the command line and the start-up flag, so that a
// test can run frames after registering the common dvars itself.
void Com_ResetFrameStateForTests();
// Forgets the common dvars' records, which go with a dvar store a test shuts
// down, as before their first registration.
void Com_ForgetCommonDvarsForTests();
