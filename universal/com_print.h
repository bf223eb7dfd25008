// Console printing: every text the program reports is formatted here and routed
// by channel to the remote-console redirect, the in-game console, the system
// console (the terminal) and the log "console_mp.log".
#pragma once

#include "universal/com_shared.h"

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

// The console log.
void Com_OpenLog();
void Com_LogPrint(const char *text);
void Com_CloseLog();
