// Errors and recovery. Com_Error records the message and unwinds the calling
// thread to its error frame (kinds 4, 6 and 7 may instead be handled in place
// and return). Only the frame that armed a guard catches the unwind.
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
