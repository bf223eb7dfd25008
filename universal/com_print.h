// Console printing: every text the program reports is formatted here and routed
// by channel to the remote-console redirect, the in-game console, the system
// console (the terminal) and the log "console_mp.log".
#pragma once

#include "universal/com_shared.h"

#include <cstdarg>

// Console channels. Values 0..24 are fixed names the console registers in this
// order; channel numbers are stored by the console filters, so they never move.
enum PrintChannel
{
    CON_CHANNEL_DONT_FILTER = 0,   // "dontfilter": passes every filter
    CON_CHANNEL_ERROR = 1,         // "error"
    CON_CHANNEL_GAMENOTIFY = 2,    // "gamenotify"
    CON_CHANNEL_BOLDGAME = 3,      // "boldgame"
    CON_CHANNEL_SUBTITLE = 4,      // "subtitle"
    CON_CHANNEL_OBITUARY = 5,      // "obituary"
    CON_CHANNEL_LOGFILE_ONLY = 6,  // "logfile_only": reaches only the log
    CON_CHANNEL_CONSOLE_ONLY = 7,  // "console_only": everything but the log
    CON_CHANNEL_GFX = 8,           // "gfx"
    CON_CHANNEL_SOUND = 9,         // "sound"
    CON_CHANNEL_FILES = 10,        // "files"
    CON_CHANNEL_DEVGUI = 11,       // "devgui"
    CON_CHANNEL_PROFILE = 12,      // "profile"
    CON_CHANNEL_UI = 13,           // "ui"
    CON_CHANNEL_CLIENT = 14,       // "client"
    CON_CHANNEL_SERVER = 15,       // "server"
    CON_CHANNEL_SYSTEM = 16,       // "system"
    CON_CHANNEL_PLAYERWEAP = 17,   // "playerweap"
    CON_CHANNEL_AI = 18,           // "ai"
    CON_CHANNEL_ANIM = 19,         // "anim"
    CON_CHANNEL_PHYSICS = 20,      // "physics"
    CON_CHANNEL_FX = 21,           // "fx"
    CON_CHANNEL_LEADERBOARDS = 22, // "leaderboards"
    CON_CHANNEL_PARSERSCRIPT = 23, // "parserscript"
    CON_CHANNEL_SCRIPT = 24,       // "script"

    CON_BUILTIN_CHANNEL_COUNT = 25
};

// The registry of named channels: 256 slots, the slot number is the channel
// number. The 25 fixed channels fill slots 0..24 on first use (only "script"
// lets scripts print); modules and scripts add more by name. Names keep at
// most 31 characters and compare without case. The client's window filters
// read it; the dedicated server has it too.
constexpr int CON_MAX_CHANNELS = 256;
constexpr int CON_CHANNEL_NAME_SIZE = 32;
// True when a channel of that name exists (it keeps its flag) or was added in
// the first free slot; false when all 256 slots are named or the name is empty.
bool Con_AddChannelName(const char *name, bool scriptMayPrint);
// True and the channel's number when a named channel matches.
bool Con_LookupChannel(const char *name, int *outIndex);
// "" for a free slot or a number outside 0..255.
const char *Con_ChannelName(int channel);
bool Con_ChannelInUse(int channel);
bool Con_ChannelScriptMayPrint(int channel);
// Clears every name; the fixed channels come back with the next use.
void Con_ForgetAllChannels();

// Print kinds passed to the in-game console with each print.
enum PrintKind
{
    PRINT_KIND_PLAIN = 0,
    PRINT_KIND_WARNING = 2,
    PRINT_KIND_ERROR = 3,
};

// Longest formatted print; longer texts are cut.
constexpr int MAX_PRINT_MSG = 4096;

// Printing on a channel (channel is an int 0..255: modules may add channels).
void Com_PrintChannel(int channel, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Com_PrintDevChannel(int channel, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Com_PrintErrorChannel(int channel, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Com_PrintWarningChannel(int channel, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Com_DispatchPrint(int channel, const char *text, int kind);

// Remote-console redirect: prints go only to the buffer between start and stop.
void Com_StartPrintRedirect(char *buffer, int size, void (*flush)(char *buffer));
void Com_StopPrintRedirect();

// The console log "console_mp.log": opened by the first print that reaches it
// on the main thread once the file system runs ("logfile" 1 buffered, 2
// flushed after every write). Com_CloseLog flushes and closes it for the
// quit; it is not opened again afterwards (that would truncate it).
void Com_OpenLog();
void Com_LogPrint(const char *text);
void Com_CloseLog();
// The file system closed every handle (its restart), the log's among them:
// the next print that reaches the log opens it again, appending.
void Com_LogFileSystemClosed();

// Error prints made so far (Com_PrintErrorChannel).
int Com_ErrorPrintCount();
// True while the log file is open.
bool Com_LogIsOpen();

// ---------------------------------------------------------------------------
// Output helpers

// Prints an info string one pair a line, the key padded to 20 columns
// (channel 0); a key without a value prints "MISSING VALUE" and ends the list.
void Info_PrintPairs(const char *info);

// Appends text to a COM_QUOTED_LINE_SIZE-byte line at position and returns the
// new position. With quote set, an empty text or one holding a character of
// code 32 or below is wrapped in double quotes. What does not fit is dropped;
// the line is not terminated.
constexpr int COM_QUOTED_LINE_SIZE = 1024;
int Com_AppendQuotedArg(int position, const char *text, char *line, bool quote);

// ',' for the languages that write a decimal comma ("loc_language" french,
// german, italian, spanish, russian, polish, czech), else '.'.
char Com_GetDecimalSeparator();
// value with two decimals and the language's decimal separator.
constexpr int COM_LOCALIZED_FLOAT_SIZE = 1024;
void Com_FormatLocalizedFloat(char *buffer /* COM_LOCALIZED_FLOAT_SIZE */, float value);

// Hooks of the HTTP download: the trace print (channel 0; returns the length)
// and the end of a request, whose status the download loop reads.
constexpr int COM_DOWNLOAD_TRACE_SIZE = 1024;
struct DownloadStatus
{
    int status;
    bool finished;
};
int Com_DownloadTracePrint(const char *fmt, va_list args);
int Com_DownloadTerminate(void *request, void *context, void *param, int status);
DownloadStatus *Com_DownloadStatus();

// ---------------------------------------------------------------------------
// Test hook: sees every text at the moment the router hands it to a
// destination (the redirect, the in-game console, the system console, the
// log), after the router's own tests. Null removes it.

enum PrintDestination
{
    PRINT_DEST_REDIRECT = 0,
    PRINT_DEST_GAME_CONSOLE = 1,
    PRINT_DEST_SYSTEM_CONSOLE = 2,
    PRINT_DEST_LOG = 3,
};
typedef void (*PrintTapFunc)(PrintDestination destination, int channel, const char *text);
void Com_SetPrintTap(PrintTapFunc tap);

// Test hook: closes the log as the quit does, then lets the next print open
// a new one, as in a process that never logged.
void Com_ReopenLogForTests();
