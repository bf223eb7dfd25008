// Errors and recovery. Com_Error records the message and unwinds the calling
// thread to its error frame (kinds 4, 6 and 7 may instead be handled in place
// and return). Only the frame that armed a guard catches the unwind. The main
// thread's frame then runs Com_RecoverFromError. Owns the error state: the
// message, the kind being recovered, the in-progress flag and the error rate.
#pragma once

#include "universal/com_shared.h"

#include <type_traits>

enum ErrorKind
{
    ERR_FATAL = 0,                 // recovery ends the process
    ERR_DROP = 1,                  // end the local game, back to the menus
    ERR_SERVERDISCONNECT = 2,      // disconnected from the own listen server
    ERR_DISCONNECT = 3,            // disconnect; the message is translated
    ERR_SCRIPT = 4,                // notice shown in a menu, else as ERR_DROP
    ERR_SCRIPT_DROP = 5,           // drop after a console line feed
    ERR_LOCALIZATION = 6,          // same as ERR_SCRIPT
    ERR_MAPLOADERRORSUMMARY = 7,   // load error menu; printed on a dedicated server
};

constexpr int MAXPRINTMSG_ERROR = 4096;

// Records the message and unwinds to the calling thread's error frame; returns
// only for kinds 4 and 6 shown by the running menus and for kind 7 shown by the
// menus or printed on a dedicated server. Kinds 4 to 6 that are not shown are
// recovered as ERR_DROP. An error while another is in progress, or on a thread
// with no error frame, ends the process. Never call from noexcept code.
void Com_Error(ErrorKind kind, const char *fmt, ...) PRINTF_LIKE(2, 3);

// Runs fn(context) under an error frame of the calling thread. Returns true when
// fn returned, false when an error unwound to this frame. The unwind runs
// destructors; nothing but this frame catches it.
bool Com_CallWithErrorFrame(void (*fn)(void *context), void *context);

template <typename Fn>
bool Com_Guarded(Fn &&fn)
{
    using FnType = std::remove_reference_t<Fn>;
    return Com_CallWithErrorFrame([](void *ctx) { (*static_cast<FnType *>(ctx))(); }, const_cast<void *>(static_cast<const void *>(&fn)));
}

// True when the calling thread runs under at least one error frame.
bool Com_HasErrorFrame();

// ---------------------------------------------------------------------------
// Error state and recovery

// Set from the start of Com_Error until recovery ends (or Com_Error returns).
// The main loop tests it under CRITSECT_ERROR after every guarded call.
bool Com_ErrorInProgress();
// The formatted message of the last error (MAXPRINTMSG_ERROR bytes).
const char *Com_ErrorMessage();
// The message as people read it: without the leading 0x15 that marks it as
// text rather than a localization key.
const char *Com_ErrorMessageShown();
// The kind recovery will handle (4..6 continuing as a drop read ERR_DROP).
ErrorKind Com_ErrorStoredKind();

// Ends the process with a fatal error box (Sys_FatalExit), writing the reason
// to the log first and closing it: the process ends without flushing buffered
// files, so this keeps the log's last lines and the reason.
[[noreturn]] void Com_FatalExit(const char *fmt, ...) PRINTF_LIKE(1, 2);

// Run by the main thread after an unwind (takes CRITSECT_ERROR itself; the
// caller may hold it). Drops, disconnects, or ends the process: fatal kinds,
// kind 7 without menus, and more than 3 errors each within 100 ms of the one
// before end it through Sys_FatalExit.
void Com_RecoverFromError();

// Chooses the title ("MENU_NOTICE" or "MENU_ERROR"), translates the message
// and sets "com_errorTitle" and "com_errorMessage".
void Com_PublishErrorMessage(const char *message);
// False when the script-string table was too full to take the texts (the
// dvars then keep theirs; the text is still the error's message).
bool Com_SetErrorMessageDvars(const char *text, const char *titleKey);

// Ends the local client's connection, stops the server with reason and clears
// the level data.
void Com_EndLocalGame(const char *reason);
void Com_EndLocalGameAndReload(const char *reason);
void Com_ClearLevelData();
// The level releases of a quit, then the zones and the developer arena.
void Com_ShutdownResources();

// ---------------------------------------------------------------------------
// Test hooks

// Forgets an error left in progress without its recovery and the times of
// past errors: a test that caught a fatal error (whose recovery would end the
// process) lets later ones raise errors again, and a test that set the test
// clock back does not see its errors as quick ones. The message and kind stay
// readable.
void Com_ResetErrorStateForTests();
