// The process entry and its ends. Owns the kept command line, the
// single-instance lock file, the texts of the system message boxes
// ("localization.txt"), the message boxes themselves (SDL2 when a display
// exists, the terminal otherwise), the platform start-up that the common
// start-up calls, every exit of the process, and the hardware record.
#pragma once

#include "universal/com_shared.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Limits

// The kept command line: 1023 characters and a terminator. Longer lines are
// cut; the common start-up splits this text in place.
constexpr int SYS_MAX_COMMAND_LINE = 1024;
// "localization.txt" is read into a buffer of this size (4095 characters and a
// terminator); the rest of a longer file is ignored.
constexpr int SYS_SYSTEM_TEXT_SIZE = 4096;
// Formatted fatal messages.
constexpr int SYS_FATAL_MESSAGE_SIZE = 4096;
// The process to start after a quit (a command line).
constexpr int SYS_QUEUED_PROCESS_SIZE = 1024;

// Exit status of the fatal error. A quit exits with 0.
constexpr int SYS_EXIT_FATAL = 1;
// Exit status of the out-of-memory, graphics-failure and disk-full exits: -1,
// which the system reports as 255.
constexpr int SYS_EXIT_RESOURCE_FAILURE = 255;
// Exit status of a quit in a sanitizer build when the leak checker found
// memory nothing points at any more (the leak checker's own status).
constexpr int SYS_EXIT_LEAKS = 23;

// ---------------------------------------------------------------------------
// Entry

// The program: joins the arguments into the command line, takes the
// single-instance lock, detects the hardware, starts the common services and
// runs frames until "quit". Returns (with 0) only when the start is refused.
int Sys_Main(int argc, char **argv);

// Joins argv[1..argc-1] with single blanks into out (size bytes, always
// terminated); an argument holding a blank or a tab is wrapped in double
// quotes. The text is cut to size - 1 characters.
void Sys_BuildCommandLine(int argc, char **argv, char *out, int size);
// True when the command line begins with "allowdupe" (any case) followed by a
// byte that, read as a signed byte, is 32 or less.
bool Sys_CommandLineAllowsDupe(const char *commandLine);
// The command line kept by Sys_Main.
const char *Sys_CommandLine();

// ---------------------------------------------------------------------------
// Single-instance lock: "__<program name>" in the working directory, holding
// the 4-byte id of the owning process and an exclusive flock while it runs.

// Sets the lock file name from the program's path: the part after the last
// '/', '\\' or ':', cut at its first '.'. An empty path leaves no name.
void Sys_SetLockFileName(const char *programPath);
const char *Sys_LockFileName();
// True to go on; false when another copy runs or the user cancelled at the
// improper-quit question. A lock file that cannot be written is the disk-full
// exit. Without a lock file name, true.
bool Sys_CheckSingleInstance();
// Releases the lock and deletes the file (a proper quit).
void Sys_DeleteLockFile();
// Set when the improper-quit question was answered "start with safe settings".
bool Sys_SafeModeChoice();

// ---------------------------------------------------------------------------
// System texts: "localization.txt" (first line the language, then key and
// value tokens), read before anything else so that every box has its texts.

void Sys_LoadSystemTexts();
// Loads the texts from a file other than "localization.txt" (tests).
void Sys_LoadSystemTextsFrom(const char *path);
void Sys_ForgetSystemTexts();
// The value of key, or the key itself when the file, the key or its value is
// missing. Keys compare exactly. The result is a short-lived copy (va).
const char *Sys_SystemText(const char *key);

// ---------------------------------------------------------------------------
// Message boxes. With no display (or once headless mode is set, as on a
// dedicated server) the text goes to stderr and the question takes its
// default answer.

enum SysBoxIcon
{
    SYS_BOX_ERROR = 0,
    SYS_BOX_WARNING = 1,
    SYS_BOX_INFORMATION = 2,
};

enum SysBoxAnswer
{
    SYS_ANSWER_OK = 0,
    SYS_ANSWER_YES = 1,
    SYS_ANSWER_NO = 2,
    SYS_ANSWER_CANCEL = 3,
};

// No box ever opens while headless: a dedicated server sets it before it can
// show one.
void Sys_SetHeadless(bool headless);
bool Sys_IsHeadless();
// True when a graphical display can show a box (not headless, DISPLAY or
// WAYLAND_DISPLAY set).
bool Sys_HasDisplay();
void Sys_ShowMessageBox(SysBoxIcon icon, const char *title, const char *text);
// Yes/No (withCancel: Yes/No/Cancel). Without a display: defaultAnswer.
SysBoxAnswer Sys_AskQuestion(SysBoxIcon icon, const char *title, const char *text, bool withCancel,
                             SysBoxAnswer defaultAnswer);

// ---------------------------------------------------------------------------
// Exits. None returns. An exit takes its critical section and never leaves
// it, so a second thread that reaches an exit waits while the first ends the
// process.

// The fatal error: stops the other threads, restores the desktop, writes the
// message to stderr (and the console on a dedicated server, or a box on a
// client) and ends with SYS_EXIT_FATAL.
[[noreturn]] void Sys_FatalExit(const char *fmt, ...) PRINTF_LIKE(1, 2);
// Allocation failure: "Out of memory: filename '%s', line %d\n", the
// out-of-memory box, SYS_EXIT_RESOURCE_FAILURE. Safe with the heap exhausted.
[[noreturn]] void Sys_OutOfMemoryExit(const char *file, int line);
// The graphics device could not be started (SYS_EXIT_RESOURCE_FAILURE).
[[noreturn]] void Sys_DirectXFailureExit();
// The lock file could not be written (SYS_EXIT_RESOURCE_FAILURE).
[[noreturn]] void Sys_DiskFullExit();
// The end of "quit": ends the process in order with exit status 0.
[[noreturn]] void Sys_QuitProcess();

// Set by the fatal exit before anything else; "quit" then skips its shutdown.
bool Sys_ErrorInProgress();

// Queues a program (a path relative to the working directory) to start after
// the quit, and queues "quit". Sys_StartQueuedProcess starts it (ERR_DROP
// "EXE_ERR_COULDNT_START_PROCESS..." when it cannot).
void Sys_QueueProcessAndQuit(const char *program);
void Sys_StartQueuedProcess();
// Has the desktop open a file or address, then queues "quit".
void Sys_OpenDocumentAndQuit(const char *file);
// Leaves full screen, hides the program's windows and resets the gamma ramp
// (main thread, client only; nothing otherwise).
void Sys_RestoreDesktopDisplay();
// True when "QuitOnError" is true or "r_vc_compile" is 2: the error recovery
// then quits instead of returning to the menus.
bool Sys_CheckQuitOnError();

// ---------------------------------------------------------------------------
// Platform start-up (called by the common start-up)

// Registers "in_restart" and "net_restart", prints the system and hardware
// lines, starts the mouse on a client.
void Sys_InitPlatform();

// The mouse. IN_Init declares "in_mouse" and starts the mouse when it is on
// (else prints "Mouse control not active.\n"); IN_Shutdown stops it, as
// "in_restart" does before starting it again.
void IN_Init();
void IN_Shutdown();
bool IN_MouseStarted();

// ---------------------------------------------------------------------------
// Hardware record, filled once before the common start-up.

constexpr int SYS_GPU_DESCRIPTION_SIZE = 512;
constexpr int SYS_CPU_VENDOR_SIZE = 13;
constexpr int SYS_CPU_NAME_SIZE = 49;
// The video card's description until the renderer names the device.
constexpr const char *SYS_UNKNOWN_VIDEO_CARD = "Unknown video card";
// Memory is reported in MB up to this cap (the auto-configuration table's
// rows end there).
constexpr int SYS_MEMORY_CAP_MB = 1024;

struct SysInfo
{
    double cpuGHz;                 // measured clock
    double configureGHz;           // normalised total power
    int logicalCpuCount;           // processors of the affinity mask (at most 32)
    int physicalCpuCount;
    int sysMB;                     // physical memory, capped at SYS_MEMORY_CAP_MB
    char gpuDescription[SYS_GPU_DESCRIPTION_SIZE]; // SYS_UNKNOWN_VIDEO_CARD until a renderer names it
    bool hasSSE;
    char cpuVendor[SYS_CPU_VENDOR_SIZE];
    char cpuName[SYS_CPU_NAME_SIZE];
};

extern SysInfo sys_info;

// Milliseconds per processor cycle (kept for cycle-based timing).
double Sys_MillisecondsPerCycle();
// Seconds per cycle measured across a short sleep (250 ms).
double Sys_MeasureSecondsPerCycle();
// Fills sys_info (measures the clock first when it was not measured).
void Sys_DetectHardware();
// The renderer names the video card once it has a device.
void Sys_SetVideoCardName(const char *name);
// Total memory in bytes to MB: rounded up, capped (a helper of detection).
int Sys_MemoryBytesToMB(uint64_t bytes);
// Normalised power from a benchmark and the physical processor count.
double Sys_ComputeConfigureGHz(double benchmarkGHz, int physicalCpuCount);

// The "sys_" dvars of the hardware record.
void Sys_DeclareHardwareDvars();
// Stores the machine figures and the configuration checksum in the archived
// "sys_" dvars (the end of every auto-configuration).
void Sys_StoreHardwareConfig(int checksum);
// True when the stored figures differ from this machine's (power beyond 10%,
// memory beyond 32 MB, another video card) and the user agrees to reconfigure;
// a change stores the new figures. Headless (a dedicated server) it asks
// nothing and answers no.
bool Sys_CheckComputerChanged();
// Only the comparison of Sys_CheckComputerChanged, without storing or asking.
bool Sys_HardwareDiffers(double storedGHz, int storedMB, const char *storedGpu);
// The "configuration table updated" question; false without a display, and
// false without asking when headless.
bool Sys_AskConfigurationUpdate();
// Rounds each component to the nearest integer, halves to even.
void Sys_SnapVector(float v[3]);
