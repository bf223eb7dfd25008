// Every way the process ends: the fatal error, the out-of-memory,
// graphics-failure and disk-full exits, and the orderly end of "quit"; also
// the message boxes they show, the process queued to start after a quit and
// the quit-on-error setting the error recovery reads.
//
// An exit enters its critical section and never leaves it: a second thread
// that reaches an exit blocks there while the first one ends the process. The
// process ends with _exit, never exit(): static destructors and atexit
// handlers would run while other threads still use what they tear down.
#include "win32/sys_main.h"

#include "client/client.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_console.h"
#include "win32/sys_critsect.h"
#include "win32/sys_events.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

static std::atomic<bool> s_errorInProgress{false};
static std::atomic<bool> s_headless{false};
static char s_queuedProcess[SYS_QUEUED_PROCESS_SIZE];

// ---------------------------------------------------------------------------
// Message boxes

void Sys_SetHeadless(bool headless)
{
    s_headless.store(headless);
}

bool Sys_IsHeadless()
{
    return s_headless.load();
}

bool Sys_HasDisplay()
{
    if (s_headless.load())
        return false;
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

// Writes all of text to a descriptor; used where the heap or stdio may be
// unusable (out of memory, a fatal error on any thread).
static void Sys_WriteAll(int fd, const char *text)
{
    size_t left = strlen(text);
    while (left > 0)
    {
        ssize_t written = write(fd, text, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

static Uint32 Sys_SdlBoxFlags(SysBoxIcon icon)
{
    switch (icon)
    {
    case SYS_BOX_ERROR:
        return SDL_MESSAGEBOX_ERROR;
    case SYS_BOX_WARNING:
        return SDL_MESSAGEBOX_WARNING;
    case SYS_BOX_INFORMATION:
        break;
    }
    return SDL_MESSAGEBOX_INFORMATION;
}

void Sys_ShowMessageBox(SysBoxIcon icon, const char *title, const char *text)
{
    if (Sys_HasDisplay() && SDL_ShowSimpleMessageBox(Sys_SdlBoxFlags(icon), title, text, nullptr) == 0)
        return;
    Sys_WriteAll(STDERR_FILENO, title);
    Sys_WriteAll(STDERR_FILENO, ": ");
    Sys_WriteAll(STDERR_FILENO, text);
    Sys_WriteAll(STDERR_FILENO, "\n");
}

SysBoxAnswer Sys_AskQuestion(SysBoxIcon icon, const char *title, const char *text, bool withCancel,
                             SysBoxAnswer defaultAnswer)
{
    if (Sys_HasDisplay())
    {
        const SDL_MessageBoxButtonData buttons[3] = {
            {0, SYS_ANSWER_YES, "Yes"},
            {0, SYS_ANSWER_NO, "No"},
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, SYS_ANSWER_CANCEL, "Cancel"},
        };
        SDL_MessageBoxData box = {};
        box.flags = Sys_SdlBoxFlags(icon);
        box.title = title;
        box.message = text;
        box.numbuttons = withCancel ? 3 : 2;
        box.buttons = buttons;
        int pressed = -1;
        if (SDL_ShowMessageBox(&box, &pressed) == 0 && pressed >= 0)
            return static_cast<SysBoxAnswer>(pressed);
    }
    // Nobody can answer: say what was asked and take the answer that keeps
    // the program going as it normally would.
    char line[SYS_FATAL_MESSAGE_SIZE];
    snprintf(line, sizeof(line), "%s: %s\n", title, text);
    Sys_WriteAll(STDERR_FILENO, line);
    return defaultAnswer;
}

// ---------------------------------------------------------------------------
// Exits

bool Sys_ErrorInProgress()
{
    return s_errorInProgress.load();
}

// The process ends with _exit, so the leak checker of a sanitizer build never
// runs by itself: an orderly quit runs it first and fails when it finds a
// leak. Fatal ends skip it (they leave everything as it was).
#if defined(__SANITIZE_ADDRESS__)
#define SYS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYS_LEAK_CHECK 1
#endif
#endif
#ifdef SYS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

static int Sys_CheckLeaksAtQuit(int status)
{
#ifdef SYS_LEAK_CHECK
    if (status == 0 && __lsan_do_recoverable_leak_check() != 0)
        return SYS_EXIT_LEAKS;
#endif
    return status;
}

[[noreturn]] static void Sys_EndProcess(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void Sys_RestoreDesktopDisplay()
{
    // The program's own windows belong to the renderer, which this build does
    // not open; a client with a window restores full screen and gamma there.
}

void Sys_FatalExit(const char *fmt, ...)
{
    Sys_EnterCriticalSection(CRITSECT_ERROR);
    s_errorInProgress.store(true);
    Sys_SuspendOtherThreads();

    char message[SYS_FATAL_MESSAGE_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof(message), fmt, args);
    va_end(args);

    Sys_RestoreDesktopDisplay();

    bool dedicated = Dvar_IsInitialized() && Dvar_ReadIntByName("dedicated") != 0;
    if (dedicated && Sys_IsMainThread())
    {
        // A supervisor must see the process end: the text goes to the console
        // and stderr, and the process exits at once.
        Sys_ShowConsole();
        Sys_AppendConsoleText("\n\n");
        Sys_AppendConsoleText(message);
        Sys_AppendConsoleText("\n");
        Sys_ShowErrorInConsole(message);
        Sys_EndProcess(SYS_EXIT_FATAL);
    }

    Sys_WriteAll(STDERR_FILENO, "\n\n");
    Sys_WriteAll(STDERR_FILENO, message);
    Sys_WriteAll(STDERR_FILENO, "\n");
    if (Sys_HasDisplay())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", message, nullptr);
    Sys_EndProcess(SYS_EXIT_FATAL);
}

void Sys_OutOfMemoryExit(const char *file, int line)
{
    Sys_EnterCriticalSection(CRITSECT_ALLOC_MSGBOX);
    // Formatted on the stack and written directly: the heap is exhausted.
    char text[512];
    snprintf(text, sizeof(text), "Out of memory: filename '%s', line %d\n", file ? file : "", line);
    Sys_WriteAll(STDERR_FILENO, text);
    if (Sys_HasDisplay())
    {
        char title[256];
        I_strncpyz(title, sizeof(title), Sys_SystemText("WIN_OUT_OF_MEM_TITLE"));
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, Sys_SystemText("WIN_OUT_OF_MEM_BODY"), nullptr);
    }
    Sys_EndProcess(SYS_EXIT_RESOURCE_FAILURE);
}

void Sys_DirectXFailureExit()
{
    Sys_EnterCriticalSection(CRITSECT_ALLOC_MSGBOX);
    char title[256];
    I_strncpyz(title, sizeof(title), Sys_SystemText("WIN_DIRECTX_INIT_TITLE"));
    Sys_ShowMessageBox(SYS_BOX_ERROR, title, Sys_SystemText("WIN_DIRECTX_INIT_BODY"));
    Sys_EndProcess(SYS_EXIT_RESOURCE_FAILURE);
}

void Sys_DiskFullExit()
{
    Sys_EnterCriticalSection(CRITSECT_ALLOC_MSGBOX);
    char title[256];
    I_strncpyz(title, sizeof(title), Sys_SystemText("WIN_DISK_FULL_TITLE"));
    Sys_ShowMessageBox(SYS_BOX_ERROR, title, Sys_SystemText("WIN_DISK_FULL_BODY"));
    Sys_EndProcess(SYS_EXIT_RESOURCE_FAILURE);
}

static void Sys_StartQueuedProcessGuarded(void *)
{
    Sys_StartQueuedProcess();
}

void Sys_QuitProcess()
{
    Sys_EnterCriticalSection(CRITSECT_ERROR);
    // The queued program starts before the lock file goes, so that it finds
    // this instance still holding the lock only until the exit just below.
    Com_CallWithErrorFrame(Sys_StartQueuedProcessGuarded, nullptr);
    Key_FreeAllBindings();
    Sys_DeleteLockFile();
    Sys_ForgetSystemTexts();
    Dvar_Shutdown();
    Cmd_Shutdown();
    Sys_DropQueuedEvents();
    Con_ForgetAllChannels();
    Sys_DestroyConsole();
    Sys_EndProcess(Sys_CheckLeaksAtQuit(0));
}

// ---------------------------------------------------------------------------
// Programs and documents started on the way out

void Sys_QueueProcessAndQuit(const char *program)
{
    char cwd[SYS_QUEUED_PROCESS_SIZE];
    if (!getcwd(cwd, sizeof(cwd)))
        cwd[0] = 0;
    // Kept as a path, not a shell line: it is started without a shell, so
    // nothing in the name can change what runs.
    snprintf(s_queuedProcess, sizeof(s_queuedProcess), "%s/%s", cwd, program);
    Cbuf_AddText(0, "quit\n");
}

void Sys_StartQueuedProcess()
{
    if (!s_queuedProcess[0])
        return;
    char path[SYS_QUEUED_PROCESS_SIZE];
    I_strncpyz(path, sizeof(path), s_queuedProcess);
    s_queuedProcess[0] = 0;
    char *argv[] = {path, nullptr};
    pid_t pid;
    int result = posix_spawn(&pid, path, nullptr, nullptr, argv, environ);
    if (result != 0)
        Com_Error(ERR_DROP, "EXE_ERR_COULDNT_START_PROCESS\x15%s\n%s\n%08x", path, strerror(result), result);
}

void Sys_OpenDocumentAndQuit(const char *file)
{
    if (SDL_OpenURL(file) != 0)
        Com_Error(ERR_DROP, "EXE_ERR_COULDNT_OPEN_URL\x15%s", file);
    Cbuf_AddText(0, "quit\n");
}

// ---------------------------------------------------------------------------
// Quit on error

// A dvar's value read as a number: its own for numeric kinds, else its text.
static double Sys_DvarNumber(const Dvar *dvar)
{
    switch (dvar->type)
    {
    case DVAR_TYPE_BOOL:
        return dvar->current.enabled ? 1 : 0;
    case DVAR_TYPE_INT:
    case DVAR_TYPE_ENUM:
        return dvar->current.integer;
    case DVAR_TYPE_FLOAT:
        return dvar->current.value;
    default:
        return I_atof(Dvar_FormatValue(dvar, dvar->current));
    }
}

bool Sys_CheckQuitOnError()
{
    if (!Dvar_IsInitialized())
        return false;
    const Dvar *quitOnError = Dvar_LookupByName("QuitOnError");
    if (quitOnError && Sys_DvarNumber(quitOnError) != 0)
        return true;
    const Dvar *vcCompile = Dvar_LookupByName("r_vc_compile");
    return vcCompile && Sys_DvarNumber(vcCompile) == 2;
}
