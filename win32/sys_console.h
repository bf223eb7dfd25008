// The system console: on Linux the terminal the program runs in. Console prints
// go to stdout without colour codes (ANSI colours when stdout is a terminal),
// typed lines come from stdin without ever blocking, and SIGINT, SIGTERM and
// SIGHUP act as the console's close button (a "quit" console line). Also the
// clipboard text for the in-game console.
#pragma once

#include "universal/com_shared.h"

// Longest typed line handed on, without its newline: the console line limit of
// the command system's event path (a 512-byte buffer with newline and terminator
// and room to spare).
constexpr int SYS_CONSOLE_MAX_LINE = 507;
// The error text kept by Sys_ShowErrorInConsole (511 characters and a terminator).
constexpr int SYS_CONSOLE_ERROR_SIZE = 512;

// Life of the console. Sys_CreateConsole puts /dev/null on any closed
// standard descriptor, sets stdout line-buffered, notes whether stdin and
// stdout are terminals and starts reading stdin; silent on failure. Sys_ShowConsole creates it when missing. Sys_DestroyConsole stops
// input and flushes stdout.
void Sys_CreateConsole();
void Sys_ShowConsole();
void Sys_DestroyConsole();
bool Sys_ConsoleExists();

// Output. Sys_AppendConsoleText writes the text to stdout (colour codes
// stripped, or turned into ANSI colours when stdout is a terminal; line ends
// made "\n"). Sys_ConsoleOutputText and Sys_ConsoleWindowPrint (the same call)
// take main-thread prints only (prints from other threads are not mirrored);
// before the console exists they keep the newest 16 KB, which Sys_CreateConsole
// writes out, so the print router may call them for every print.
void Sys_AppendConsoleText(const char *text);
void Sys_ConsoleOutputText(const char *text);
void Sys_ConsoleWindowPrint(const char *text);

// Copies source into destination (size bytes, always terminated when size > 0)
// with "\n\r", "\r\n", "\n" and "\r" each made one "\n" and colour codes ("^"
// and a digit) dropped. Returns the length written.
int Sys_ConvertConsoleText(char *destination, int size, const char *source);

// Keeps the text as the error text, writes it to stderr and stops reading
// stdin (nothing more can be typed).
void Sys_ShowErrorInConsole(const char *text);
const char *Sys_ConsoleErrorText();

// The next typed line as "text\n" (at most SYS_CONSOLE_MAX_LINE characters
// before the newline; control bytes dropped, a tab made a blank), or null when
// no whole line waits (and once after every 64 lines in a row, so an endless
// stream cannot hold the event loop; a call reads at most 16 KB, so neither can
// a stream without line ends). Never blocks; stdin
// keeps its blocking mode. A last line at end of input without a newline is
// returned whole with a newline added; after end of input stdin is no longer
// read. When stdin is not a terminal the line is echoed as "]%s\n". The text
// stays valid until the next call.
const char *Sys_ConsoleInput();

// The clipboard's text up to its first '\n', '\r' or backspace, as a Z_Malloc
// block the caller frees with free(), or null (always null without a display).
char *Sys_GetClipboardData();

// The close action. Async-signal-safe: the entry's handler for SIGINT, SIGTERM
// and SIGHUP calls it (or installs Sys_ConsoleSignalHandler itself). It only
// sets a flag; the event pump turns it into one SE_CONSOLE "quit" line. A
// second SIGINT ends the process at once with status 128 + SIGINT.
void Sys_ConsoleCloseRequest(int signalNumber);
void Sys_ConsoleSignalHandler(int signalNumber);
// Called by the event pump: true once per close request not yet handed on.
bool Sys_ConsoleTakeCloseRequest();

// Test hooks: read typed lines from another descriptor (a pipe) and say
// whether it is a terminal; -1 restores stdin.
void Sys_ConsoleSetInputFd(int fd, bool isTerminal);
// True once the input reached its end (or was stopped by an error).
bool Sys_ConsoleInputEnded();
