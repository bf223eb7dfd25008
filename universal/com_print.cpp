// Console printing: formatting, routing by channel to the remote-console
// redirect, the in-game console, the system console (terminal) and the log
// "console_mp.log"; also the small output helpers other modules share.
#include "universal/com_print.h"

#include "client/client.h"
#include "database/fs.h"
#include "universal/com_main.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_console.h"
#include "win32/sys_critsect.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// ---------------------------------------------------------------------------
// Destinations outside this module

// The in-game console of local client 0 (it ignores prints made before it exists).
static void Print_ToInGameConsole(int channel, const char *text, int kind)
{
    Con_PrintToChannel(0, channel, text, kind);
}

// "com_filter_output": a channel reaches the system console only when the
// console knows its name and, for channels other than 0, the system-console
// filter shows it.
static bool Print_SystemConsoleShowsChannel(int channel)
{
    if (!Con_ChannelInUse(channel))
        return false;
    return channel == CON_CHANNEL_DONT_FILTER || Con_IsChannelShownOnSystemConsole(channel);
}

// The log file: "console_mp.log" in the game folder of the file system's
// write location, replaced at each open.
static bool Log_FileSystemReady()
{
    return FS_Initialized();
}
static int Log_OpenFile(const char *name)
{
    return FS_FOpenGameFileWrite(name);
}
static int Log_AppendToFile(const char *name)
{
    return FS_FOpenFileAppend(name);
}
static void Log_Write(int file, const char *text, int length)
{
    FS_WriteToHandle(text, length, file);
}
static void Log_Flush(int file)
{
    FS_Flush(file);
}
static void Log_CloseFile(int file)
{
    FS_CloseFileHandle(file);
}

// ---------------------------------------------------------------------------
// Dvars read by the router: the common dvars' records, null until start-up
// registers them, which sends prints to the system console only. Reading the
// records directly takes no dvar lock, so code that prints while it holds the
// dvar lock cannot stall here.

static int Print_DvarInt(const Dvar *dvar, int missing)
{
    if (!dvar)
        return missing;
    switch (dvar->type)
    {
    case DVAR_TYPE_BOOL:
        return dvar->current.enabled ? 1 : 0;
    case DVAR_TYPE_INT:
    case DVAR_TYPE_ENUM:
        return dvar->current.integer;
    case DVAR_TYPE_FLOAT:
        return dvar->current.value != 0.0f ? 1 : 0;
    case DVAR_TYPE_STRING:
        return dvar->current.string ? I_atoi(dvar->current.string) : 0;
    default:
        return missing;
    }
}

// ---------------------------------------------------------------------------
// Formatting

// Bumped by whichever thread prints an error (a zone load prints on the
// database thread); read as a statistic.
static std::atomic<int> s_errorPrintCount;

static void Print_FormatAndDispatch(int channel, int kind, const char *prefix, const char *fmt, va_list args)
{
    char text[MAX_PRINT_MSG];
    int prefixLen = 0;
    if (prefix)
    {
        prefixLen = static_cast<int>(strlen(prefix));
        memcpy(text, prefix, static_cast<size_t>(prefixLen) + 1);
    }
    // A text that does not fit is cut; a format failure leaves the prefix alone.
    I_FormatToBufferV(text + prefixLen, MAX_PRINT_MSG - prefixLen, fmt, args);
    Com_DispatchPrint(channel, text, kind);
}

void Com_PrintChannel(int channel, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Print_FormatAndDispatch(channel, PRINT_KIND_PLAIN, nullptr, fmt, args);
    va_end(args);
}

void Com_PrintDevChannel(int channel, const char *fmt, ...)
{
    if (!Print_DvarInt(com_developer, 0))
        return;
    va_list args;
    va_start(args, fmt);
    Print_FormatAndDispatch(channel, PRINT_KIND_PLAIN, nullptr, fmt, args);
    va_end(args);
}

void Com_PrintErrorChannel(int channel, const char *fmt, ...)
{
    s_errorPrintCount.fetch_add(1, std::memory_order_relaxed);
    const char *prefix = I_FindNoCase(fmt, "error") ? "^1" : "^1Error: ";
    va_list args;
    va_start(args, fmt);
    Print_FormatAndDispatch(channel, PRINT_KIND_ERROR, prefix, fmt, args);
    va_end(args);
}

void Com_PrintWarningChannel(int channel, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Print_FormatAndDispatch(channel, PRINT_KIND_WARNING, "^3", fmt, args);
    va_end(args);
}

int Com_ErrorPrintCount()
{
    return s_errorPrintCount.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Remote-console redirect

struct PrintRedirect
{
    char *buffer; // null when no redirect is active
    int size;
    void (*flush)(char *buffer);
};

static PrintRedirect s_redirect;

void Com_StartPrintRedirect(char *buffer, int size, void (*flush)(char *buffer))
{
    CriticalSectionScope lock(CRITSECT_PRINT_REDIRECT);
    // A buffer must hold at least one character and the terminator.
    s_redirect.buffer = (buffer && size >= 2) ? buffer : nullptr;
    s_redirect.size = size;
    s_redirect.flush = flush;
    if (s_redirect.buffer)
        s_redirect.buffer[0] = 0;
}

void Com_StopPrintRedirect()
{
    CriticalSectionScope lock(CRITSECT_PRINT_REDIRECT);
    if (s_redirect.buffer && s_redirect.flush)
        s_redirect.flush(s_redirect.buffer);
    s_redirect = PrintRedirect{};
}

// Appends a print to the redirect buffer, flushing first when it would not fit.
// A text longer than the whole buffer goes out in buffer-sized pieces rather
// than being cut. Caller holds the redirect lock.
static void Redirect_Append(const char *text)
{
    const size_t capacity = static_cast<size_t>(s_redirect.size) - 1;
    const size_t used = strnlen(s_redirect.buffer, capacity);
    size_t remaining = strlen(text);
    if (used + remaining > capacity && s_redirect.flush)
    {
        s_redirect.flush(s_redirect.buffer);
        s_redirect.buffer[0] = 0;
    }
    while (remaining > capacity && s_redirect.flush)
    {
        memcpy(s_redirect.buffer, text, capacity);
        s_redirect.buffer[capacity] = 0;
        s_redirect.flush(s_redirect.buffer);
        s_redirect.buffer[0] = 0;
        text += capacity;
        remaining -= capacity;
    }
    I_strncat(s_redirect.buffer, s_redirect.size, text);
}

// ---------------------------------------------------------------------------
// Routing

static PrintTapFunc s_printTap;

void Com_SetPrintTap(PrintTapFunc tap)
{
    s_printTap = tap;
}

static inline void Print_Tap(PrintDestination destination, int channel, const char *text)
{
    if (s_printTap)
        s_printTap(destination, channel, text);
}

void Com_DispatchPrint(int channel, const char *text, int kind)
{
    {
        CriticalSectionScope lock(CRITSECT_PRINT_REDIRECT);
        if (s_redirect.buffer)
        {
            if (channel != CON_CHANNEL_LOGFILE_ONLY)
            {
                Print_Tap(PRINT_DEST_REDIRECT, channel, text);
                Redirect_Append(text);
            }
            return;
        }
    }

    if (channel != CON_CHANNEL_LOGFILE_ONLY && Print_DvarInt(com_dedicated, -1) == 0)
    {
        Print_Tap(PRINT_DEST_GAME_CONSOLE, channel, text);
        Print_ToInGameConsole(channel, text, kind);
    }

    // A leading colour code is for the in-game console only. A lone '^' at the
    // end of the text is kept: skipping two characters would pass the terminator.
    if (text[0] == '^' && text[1])
        text += 2;

    if (channel != CON_CHANNEL_LOGFILE_ONLY)
    {
        if (!Print_DvarInt(com_filterOutput, 0) || Print_SystemConsoleShowsChannel(channel))
        {
            Print_Tap(PRINT_DEST_SYSTEM_CONSOLE, channel, text);
            Sys_ConsoleWindowPrint(text);
        }
    }

    if (channel != CON_CHANNEL_CONSOLE_ONLY && Print_DvarInt(com_logfile, 0))
    {
        Print_Tap(PRINT_DEST_LOG, channel, text);
        Com_LogPrint(text);
    }
}

// ---------------------------------------------------------------------------
// The console log

static const char LOG_FILE_NAME[] = "console_mp.log";

static int s_logFile;        // file-system handle, 0 while closed
static bool s_logOpening;    // Com_OpenLog is running (its banner print re-enters)
static bool s_logClosed;     // closed for the quit: a reopen would truncate what was logged
static bool s_logReopen;     // the file system closed it: open it again appending
static thread_local bool t_logWriting; // a write is in progress on this thread

// Sets a flag for a scope; an error that unwinds through the scope clears it.
struct FlagScope
{
    explicit FlagScope(bool &f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;
    bool &flag;
};

void Com_OpenLog()
{
    if (!Sys_IsMainThread())
        return;
    CriticalSectionScope lock(CRITSECT_LOG);
    if (s_logOpening || s_logFile || s_logClosed)
        return;
    FlagScope opening(s_logOpening);

    // After a file system restart the log goes on where it was.
    if (s_logReopen)
    {
        s_logFile = Log_AppendToFile(LOG_FILE_NAME);
        s_logReopen = s_logFile == 0;
        return;
    }

    const time_t now = time(nullptr);
    struct tm local;
    char when[64];
    if (localtime_r(&now, &local))
        asctime_r(&local, when);
    else
        I_strncpyz(when, sizeof(when), "unknown time\n");

    s_logFile = Log_OpenFile(LOG_FILE_NAME);
    if (s_logFile)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Build %s\nlogfile opened on %s\n", GAME_BUILD_NUMBER " " GAME_BUILD_STAMP, when);
}

void Com_LogPrint(const char *text)
{
    CriticalSectionScope lock(CRITSECT_LOG);
    // A print made by the file system while it writes the log must not write
    // the log again.
    if (t_logWriting)
        return;
    if (!Log_FileSystemReady())
        return;
    if (!s_logFile)
    {
        Com_OpenLog();
        if (!s_logFile)
            return;
    }
    FlagScope writing(t_logWriting);
    Log_Write(s_logFile, text, static_cast<int>(strlen(text)));
    if (Print_DvarInt(com_logfile, 0) > 1)
        Log_Flush(s_logFile);
}

void Com_CloseLog()
{
    CriticalSectionScope lock(CRITSECT_LOG);
    s_logClosed = true;
    if (!s_logFile)
        return;
    const int file = s_logFile;
    s_logFile = 0;
    Log_Flush(file);
    Log_CloseFile(file);
}

void Com_LogFileSystemClosed()
{
    CriticalSectionScope lock(CRITSECT_LOG);
    // Its number may be handed to another file next: never write through it.
    if (!s_logFile)
        return;
    s_logFile = 0;
    s_logReopen = true;
}

bool Com_LogIsOpen()
{
    CriticalSectionScope lock(CRITSECT_LOG);
    return s_logFile != 0;
}

void Com_ReopenLogForTests()
{
    Com_CloseLog();
    CriticalSectionScope lock(CRITSECT_LOG);
    s_logClosed = false;
    s_logReopen = false;
}

// ---------------------------------------------------------------------------
// Output helpers

void Info_PrintPairs(const char *info)
{
    constexpr int KEY_COLUMNS = 20;
    const char *s = info;
    if (*s == '\\')
        ++s;
    while (*s)
    {
        const char *key = s;
        while (*s && *s != '\\')
            ++s;
        const int keyLen = static_cast<int>(s - key);
        if (!*s)
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "MISSING VALUE\n");
            return;
        }
        ++s;
        const char *value = s;
        while (*s && *s != '\\')
            ++s;
        const int valueLen = static_cast<int>(s - value);
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%-*.*s%.*s\n", KEY_COLUMNS, keyLen, key, valueLen, value);
        if (*s)
            ++s;
    }
}

int Com_AppendQuotedArg(int position, const char *text, char *line, bool quote)
{
    constexpr int size = COM_QUOTED_LINE_SIZE;
    if (position < 0 || position >= size)
        return position < 0 ? 0 : size;
    bool wrap = false;
    if (quote)
    {
        if (!*text)
            wrap = true;
        for (int i = 0; !wrap && i < size - position && text[i]; ++i)
            wrap = static_cast<unsigned char>(text[i]) <= 32;
    }
    if (wrap)
        line[position++] = '"';
    while (*text && position < size)
        line[position++] = *text++;
    if (wrap && position < size)
        line[position++] = '"';
    return position;
}

char Com_GetDecimalSeparator()
{
    switch (Print_DvarInt(Dvar_LookupByName("loc_language"), 0))
    {
    case 1:  // french
    case 2:  // german
    case 3:  // italian
    case 4:  // spanish
    case 6:  // russian
    case 7:  // polish
    case 14: // czech
        return ',';
    default:
        return '.';
    }
}

void Com_FormatLocalizedFloat(char *buffer, float value)
{
    I_FormatToBuffer(buffer, COM_LOCALIZED_FLOAT_SIZE, "%.*f", 2, static_cast<double>(value));
    if (Com_GetDecimalSeparator() == ',')
    {
        char *dot = strchr(buffer, '.');
        if (dot)
            *dot = ',';
    }
}

// ---------------------------------------------------------------------------
// HTTP download hooks

static DownloadStatus s_download;

int Com_DownloadTracePrint(const char *fmt, va_list args)
{
    char text[COM_DOWNLOAD_TRACE_SIZE];
    I_FormatToBufferV(text, sizeof(text), fmt, args);
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s", text);
    return static_cast<int>(strlen(text));
}

int Com_DownloadTerminate(void *request, void *context, void *param, int status)
{
    (void)request;
    (void)context;
    (void)param;
    s_download.status = status;
    s_download.finished = true;
    return 0;
}

DownloadStatus *Com_DownloadStatus()
{
    return &s_download;
}
