// Errors and recovery: Com_Error records the message and unwinds the calling
// thread to the error frame armed by Com_CallWithErrorFrame; the main thread's
// frame then runs Com_RecoverFromError, which brings the process back to the
// menus, disconnects, or ends the process.
#include "universal/com_error.h"

#include "animation/xanim.h"
#include "client/client.h"
#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "database/localize.h"
#include "menus/ui.h"
#include "physics/phys.h"
#include "player/bg_weapons.h"
#include "renderer/device/r_device.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "sound/snd.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "universal/worker_cmds.h"
#include "win32/sys_clock.h"
#include "win32/sys_console.h"
#include "win32/sys_critsect.h"
#include "win32/sys_events.h"
#include "win32/sys_main.h"

#include <cstdarg>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <thread>

// ---------------------------------------------------------------------------
// The unwind

namespace
{
// Thrown only by Com_Error and caught only by Com_CallWithErrorFrame; nothing
// outside this file can name it, so no other handler can intercept it.
struct ComErrorUnwind
{
    ErrorKind kind;
};

// Error frames armed on this thread (nested frames: the innermost catches).
thread_local int t_errorFrameDepth;

struct ErrorFrameDepthScope
{
    ErrorFrameDepthScope() { ++t_errorFrameDepth; }
    ~ErrorFrameDepthScope() { --t_errorFrameDepth; }
    ErrorFrameDepthScope(const ErrorFrameDepthScope &) = delete;
    ErrorFrameDepthScope &operator=(const ErrorFrameDepthScope &) = delete;
};
} // namespace

bool Com_CallWithErrorFrame(void (*fn)(void *context), void *context)
{
    ErrorFrameDepthScope depth;
    try
    {
        fn(context);
    }
    catch (const ComErrorUnwind &)
    {
        return false;
    }
    return true;
}

bool Com_HasErrorFrame()
{
    return t_errorFrameDepth > 0;
}

// ---------------------------------------------------------------------------
// Error state (guarded by CRITSECT_ERROR)

// An error within this many milliseconds of the previous one counts as quick;
// more than ERROR_QUICK_LIMIT quick errors in a row is a loop that recovery
// cannot break, so the process ends.
constexpr int ERROR_QUICK_MSEC = 100;
constexpr int ERROR_QUICK_LIMIT = 3;

struct ErrorState
{
    bool inProgress;
    char text[MAXPRINTMSG_ERROR];
    ErrorKind kind;           // kind being recovered (4..6 continuing as a drop are stored as ERR_DROP)
    bool lineFeedDone;        // the console was scrolled to a fresh line for this error
    bool messageTranslated;   // text already holds the translation of a key
    const char *unpublishedTitleKey; // title of a message the full script-string table refused, or null
    int quickErrorCount;      // errors each within ERROR_QUICK_MSEC of the one before
    bool haveLastErrorTime;
    int lastErrorTime;
    std::thread::id raisedBy; // the thread whose frame the error unwinds
};

static ErrorState s_error;

// Every fatal end of the error path goes through here.
void Com_FatalExit(const char *fmt, ...)
{
    char text[MAXPRINTMSG_ERROR];
    va_list args;
    va_start(args, fmt);
    I_FormatToBufferV(text, sizeof(text), fmt, args);
    va_end(args);
    // The process ends without flushing buffered files: keep the reason and
    // everything before it in the log.
    if (Com_LogIsOpen())
    {
        Com_LogPrint(text);
        Com_LogPrint("\n");
    }
    Com_CloseLog();
    Sys_FatalExit("%s", text);
}

// Messages that begin with 0x15 are marked as text rather than a localization
// key; the mark is not shown in prints and fatal boxes.
static const char *Error_Readable(const char *text)
{
    return text[0] == '\x15' ? text + 1 : text;
}

bool Com_ErrorInProgress()
{
    CriticalSectionScope lock(CRITSECT_ERROR);
    return s_error.inProgress;
}

const char *Com_ErrorMessage()
{
    return s_error.text;
}

const char *Com_ErrorMessageShown()
{
    return Error_Readable(s_error.text);
}

ErrorKind Com_ErrorStoredKind()
{
    return s_error.kind;
}

// ---------------------------------------------------------------------------
// Neighbouring modules used by the error path

static bool Error_UseFastFile();
static bool Error_MenusRunning();
static void Error_ConsoleLineFeed();
static void Error_OpenMainMenu(bool open);
static bool Error_ShowLoadErrorMenu();
static bool Error_TranslateKey(const char *key, char *out, int size);
static void Error_EndClientAndServer(const char *reason);
static void Error_ClearLevelSubsystems();

static bool Error_IsDedicated()
{
    return com_dedicated && com_dedicated->current.integer != 0;
}

// Scrolls the console to a fresh line once per error.
static void Error_LineFeedOnce()
{
    if (s_error.lineFeedDone)
        return;
    s_error.lineFeedDone = true;
    Error_ConsoleLineFeed();
}

// ---------------------------------------------------------------------------
// Publishing the message for the menus

static const char *const s_noticeKeys[] = {
    "EXE_SERVER_DISCONNECTED", "EXE_DISCONNECTED",        "EXE_SERVERISFULL",        "XBOXLIVE_SIGNEDOUTOFLIVE",
    "XBOXLIVE_CANTJOINSESSION", "XBOXLIVE_MPNOTALLOWED",  "XBOXLIVE_MUSTLOGIN",      "MENU_RESETCUSTOMCLASSES",
    "XBOXLIVE_NETCONNECTION",
};

static bool Error_IsNoticeKey(const char *message)
{
    for (const char *key : s_noticeKeys)
        if (I_CompareNoCase(message, key) == 0)
            return true;
    return false;
}

bool Com_SetErrorMessageDvars(const char *text, const char *titleKey)
{
    // text may be s_error.text itself.
    if (text != s_error.text)
        I_strncpyz(s_error.text, sizeof(s_error.text), text);
    s_error.messageTranslated = false;

    // An error early in start-up comes before the dvars exist.
    if (!Dvar_IsInitialized())
        return true;
    // With the table full (which may be the very error reported) they cannot
    // be declared: the message then stays in the error text alone, rather
    // than failing again inside the report.
    Dvar *messageDvar = Dvar_LookupByName("com_errorMessage");
    if (!messageDvar && Dvar_Count() < DVAR_MAX_COUNT)
        messageDvar = Dvar_DeclareString("com_errorMessage", "", DVAR_READONLY, "Most recent error message");
    Dvar *titleDvar = Dvar_LookupByName("com_errorTitle");
    if (!titleDvar && Dvar_Count() < DVAR_MAX_COUNT)
        titleDvar = Dvar_DeclareString("com_errorTitle", "", DVAR_READONLY, "Title of the most recent error message");

    char title[MAXPRINTMSG_ERROR];
    if (!Error_TranslateKey(titleKey, title, sizeof(title)))
        title[0] = 0;
    // A full script-string table (perhaps the very error reported) cannot
    // take new texts, and failing here would be a second error inside the
    // first: the dvars then keep their texts.
    const bool titleSet = !titleDvar || Dvar_AssignStringIfRoom(titleDvar, title);
    const bool messageSet = !messageDvar || Dvar_AssignStringIfRoom(messageDvar, s_error.text);
    return titleSet && messageSet;
}

void Com_PublishErrorMessage(const char *message)
{
    const char *titleKey = (s_error.kind == ERR_SERVERDISCONNECT || Error_IsNoticeKey(message)) ? "MENU_NOTICE" : "MENU_ERROR";
    char text[MAXPRINTMSG_ERROR];
    if (!Error_TranslateKey(message, text, sizeof(text)))
        I_strncpyz(text, sizeof(text), message);
    // Recovery publishes a refused message again once the level's strings
    // are given back.
    s_error.unpublishedTitleKey = Com_SetErrorMessageDvars(text, titleKey) ? nullptr : titleKey;
}

// ---------------------------------------------------------------------------
// Com_Error

// A dedicated server's load error summary, framed, on the console and on
// stderr, where a supervisor watching the process looks for errors.
static void Error_PrintLoadSummary(const char *text)
{
    static const char frame[] = "\n==========================\n";
    Sys_ConsoleOutputText(frame);
    Sys_ConsoleOutputText(text);
    Sys_ConsoleOutputText(frame);
    fprintf(stderr, "%s%s%s", frame, text, frame);
    fflush(stderr);
}

// Clears the error and returns to the caller (kinds 4, 6 and 7 handled in place).
static void Error_ReturnToCaller()
{
    s_error.inProgress = false;
    Sys_LeaveCriticalSection(CRITSECT_ERROR);
}

void Com_Error(ErrorKind kind, const char *fmt, ...)
{
    Sys_EnterCriticalSection(CRITSECT_ERROR);
    if (s_error.inProgress)
        Com_FatalExit("recursive error after: %s", Error_Readable(s_error.text));
    s_error.inProgress = true;

    // Format apart first: the arguments may point at the previous message.
    char text[MAXPRINTMSG_ERROR];
    va_list args;
    va_start(args, fmt);
    I_FormatToBufferV(text, sizeof(text), fmt, args);
    va_end(args);
    memcpy(s_error.text, text, sizeof(text));
    s_error.messageTranslated = false;
    // A worker command is cut off half way, its queue waiting for it: no
    // recovery can go on from there, whichever thread ran it.
    if (Sys_RunningWorkerCommand())
        Com_FatalExit("%s", Error_Readable(s_error.text));
    s_error.unpublishedTitleKey = nullptr;

    switch (kind)
    {
    case ERR_SCRIPT:
    case ERR_LOCALIZATION:
        Error_LineFeedOnce();
        if (Error_MenusRunning())
        {
            Com_PublishErrorMessage(s_error.text);
            if (Sys_IsMainThread())
                Error_OpenMainMenu(true);
            if (Error_MenusRunning())
            {
                Error_ReturnToCaller();
                return;
            }
        }
        // No menus to show it: recovered as a drop, never as a fatal error.
        kind = ERR_DROP;
        break;
    case ERR_SCRIPT_DROP:
        Error_LineFeedOnce();
        kind = ERR_DROP;
        break;
    case ERR_MAPLOADERRORSUMMARY:
        Error_LineFeedOnce();
        if (Error_MenusRunning() && Sys_IsMainThread())
        {
            Com_PublishErrorMessage(s_error.text);
            Error_ShowLoadErrorMenu();
            Error_ReturnToCaller();
            return;
        }
        if (Error_IsDedicated())
        {
            Error_PrintLoadSummary(Error_Readable(s_error.text));
            Error_ReturnToCaller();
            return;
        }
        break; // recovery ends the process
    default:
        s_error.lineFeedDone = false;
        break;
    }

    s_error.kind = kind;
    s_error.raisedBy = std::this_thread::get_id();
    if (!Com_HasErrorFrame())
    {
        // Nothing on this thread could catch the unwind.
        Com_FatalExit("%s", Error_Readable(s_error.text));
    }
    Sys_LeaveCriticalSection(CRITSECT_ERROR);
    throw ComErrorUnwind{kind};
}

// ---------------------------------------------------------------------------
// Recovery

// Counts quick successive errors; returns true when the count passes the limit.
static bool Error_TooManyQuickErrors()
{
    const int now = Sys_ElapsedMsec();
    // Unsigned: errors more than 24 days apart give a difference past the
    // signed range, and they are not quick.
    const uint32_t sinceLast = static_cast<uint32_t>(Sys_MsecDiff(now, s_error.lastErrorTime));
    if (s_error.haveLastErrorTime && sinceLast < static_cast<uint32_t>(ERROR_QUICK_MSEC))
        ++s_error.quickErrorCount;
    else
        s_error.quickErrorCount = 0;
    s_error.haveLastErrorTime = true;
    s_error.lastErrorTime = now;
    return s_error.quickErrorCount > ERROR_QUICK_LIMIT;
}

void Com_RecoverFromError()
{
    CriticalSectionScope lock(CRITSECT_ERROR);
    ErrorKind kind = s_error.kind;

    // An error that unwound another thread (the database loader, a worker)
    // ends the process through that thread's own frame. Recovering it here
    // would wait for that thread's loads, which never finish: end it now.
    if (s_error.raisedBy != std::this_thread::get_id())
        Com_FatalExit("%s", Error_Readable(s_error.text));

    // The render device, the frame being built, the command contexts, the
    // loader and the temporary memory of the failed frame.
    R_TakeDeviceForSync();
    Com_SyncRenderThread();
    if (!Error_IsDedicated())
        R_AbandonFrame();
    Cmd_ResetArgContexts();
    Cbuf_SetClientBufferRunning(0, false);
    if (Error_UseFastFile())
        DB_FinishPendingLoads();
    Hunk_ReleaseTemp();
    if (Dvar_LookupByName("cl_paused"))
        Dvar_AssignIntByName("cl_paused", 0);
    FS_ClearPureList();
    Loc_ReloadStrings();

    if (kind == ERR_DISCONNECT)
    {
        if (s_error.text[0])
        {
            char translated[MAXPRINTMSG_ERROR];
            if (Error_TranslateKey(s_error.text, translated, sizeof(translated)))
            {
                I_strncpyz(s_error.text, sizeof(s_error.text), translated);
                s_error.messageTranslated = true;
            }
        }
    }
    else
    {
        if (Error_MenusRunning() && kind != ERR_DROP)
            Error_OpenMainMenu(false);
        Com_PublishErrorMessage(s_error.text);
    }

    SND_ClearPendingRequest();
    // The next level load reads its map file again rather than reusing the
    // one of the failed level.
    Com_UnloadBsp();
    Com_ResetParseSessions();
    if (CL_IsRendererStarted())
    {
        CL_ExpireDebugTexts();
        CL_ExpireDebugLines(1);
        CL_SnapshotServerDebugLists();
    }
    FS_ResetLoadedFileCount();
    Sys_DropQueuedEvents();

    if (kind == ERR_DROP)
        Cbuf_Init();

    if (Error_TooManyQuickErrors())
        kind = ERR_FATAL;

    if (kind != ERR_DROP && kind != ERR_SERVERDISCONNECT && kind != ERR_DISCONNECT)
        Com_FatalExit("%s", Error_Readable(s_error.text));

    switch (kind)
    {
    case ERR_SERVERDISCONNECT:
        Com_EndLocalGame("EXE_DISCONNECTEDFROMOWNLISTENSERVER");
        break;
    case ERR_DROP:
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "********************\nERROR: %s\n********************\n",
                              Error_Readable(s_error.text));
        if (Error_MenusRunning())
            Error_LineFeedOnce();
        Com_EndLocalGame(s_error.text);
        break;
    default: // ERR_DISCONNECT
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "********************\nDisconnecting: %s\n********************\n",
                         Error_Readable(s_error.text));
        Com_EndLocalGame(s_error.text);
        break;
    }

    // Ending the level gave its script strings back: the table has room for
    // the message it refused before.
    if (s_error.unpublishedTitleKey)
    {
        Com_SetErrorMessageDvars(s_error.text, s_error.unpublishedTitleKey);
        s_error.unpublishedTitleKey = nullptr;
    }

    if (kind == ERR_DROP && Sys_CheckQuitOnError())
    {
        // The quit runs with the error still in progress and so skips most of
        // its shutdown; the log must still be flushed and closed.
        Com_CloseLog();
        Com_QuitCommand();
    }

    s_error.lineFeedDone = false;
    s_error.inProgress = false;
}

void Com_EndLocalGame(const char *reason)
{
    Error_EndClientAndServer(reason);
    Com_ClearLevelData();
}

void Com_ClearLevelData()
{
    Error_ClearLevelSubsystems();
}

// ---------------------------------------------------------------------------
// Neighbouring modules

static bool Error_UseFastFile()
{
    return com_useFastFile && com_useFastFile->current.enabled;
}

// The menus run on a client once its UI has started.
static bool Error_MenusRunning()
{
    return !Error_IsDedicated() && CL_IsUIStarted();
}

static void Error_ConsoleLineFeed()
{
    if (!Error_IsDedicated())
        Con_LinefeedToBottom();
}

static void Error_OpenMainMenu(bool open)
{
    UI_SwitchActiveMenu(0, open ? UIMENU_MAIN : UIMENU_NONE);
}

static bool Error_ShowLoadErrorMenu()
{
    if (UI_OpenMenuCount(0) <= 0)
        return false;
    UI_SwitchActiveMenu(0, UIMENU_LOADERROR);
    UI_CloseOpenMenus(0);
    UI_OpenMenuByName(0, "pregame_loaderror_mp");
    return true;
}

// Translates a message or title as a localization key of an error message.
static bool Error_TranslateKey(const char *key, char *out, int size)
{
    const char *translated = Loc_ExpandPlaceholders(key, "error message", 0);
    if (!translated)
        return false;
    I_strncpyz(out, size, translated);
    return true;
}

static void Error_EndClientAndServer(const char *reason)
{
    CL_TerminateConnection(0);
    CL_ShutdownModules();
    if (CL_IsDemoFileOpen())
        CL_CloseDemoFile();
    SV_StopServer(reason);
}

// The level releases shared by the level clear and the quit.
static void Error_ReleaseLevelResources()
{
    // Live instances go first: they hold memory-tree blocks and duplicate
    // tables, and compare against the shared empty table released next.
    Com_DestroyAllDObjs();
    DObj_ReleaseEmptyPartMask();
    SND_ResetLevelState();
    SND_HaltPlayback(0);
    // The weapons' bounce sound lists outlive a level but live in the hunk.
    BG_ClearBounceSoundCache();
    Com_UnloadWorld();
    Hunk_ClearAll();
    Hunk_ResetDebugArena();
}

static void Error_ClearLevelSubsystems()
{
    Com_SyncRenderThread();
    if (UI_IsLoaded())
    {
        CL_StopClientGame();
        Phys_ShutdownWorlds();
        CL_StopUI();
        UI_MarkLoaded(false);
    }
    SV_ShutdownGameProgs();
    Error_ReleaseLevelResources();
    if (Error_UseFastFile())
        DB_ClearAssetUsedFlags();
    Com_UpdateScriptDeveloperFlags();
    XAnim_InitInfoPool();
    DObj_InternEmptyPartMask();
    Com_ResetDObjPool();
}

void Com_EndLocalGameAndReload(const char *reason)
{
    Com_EndLocalGame(reason);
    if (!Error_IsDedicated())
    {
        CL_StartRenderer();
        Com_ReloadFrontEnd();
    }
}

void Com_ShutdownResources()
{
    Error_ReleaseLevelResources();
    if (Error_UseFastFile())
        DB_UnloadAllZones();
    Scr_ReleaseStartupStrings();
    Hunk_ShutdownDebugMemory();
}

// ---------------------------------------------------------------------------
// Test hooks

void Com_ResetErrorStateForTests()
{
    CriticalSectionScope lock(CRITSECT_ERROR);
    s_error.inProgress = false;
    s_error.lineFeedDone = false;
    s_error.unpublishedTitleKey = nullptr;
    s_error.quickErrorCount = 0;
    s_error.haveLastErrorTime = false;
}
