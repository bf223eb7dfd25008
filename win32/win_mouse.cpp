// The mouse's start-up: whether "in_mouse" lets the mouse start. Reading it
// needs the client's window; until one exists (and always on a dedicated
// server) the mouse is started but never read.
#include "win32/sys_main.h"

#include "universal/com_print.h"
#include "universal/dvar.h"

static bool s_mouseStarted;

void IN_Init()
{
    Dvar *in_mouse =
        Dvar_DeclareBool("in_mouse", true, DVAR_ARCHIVE | DVAR_LATCHED, "Initialize the mouse drivers");
    if (in_mouse->current.enabled)
        s_mouseStarted = true;
    else
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Mouse control not active.\n");
    in_mouse->modified = 0;
}

void IN_Shutdown()
{
    s_mouseStarted = false;
}

bool IN_MouseStarted()
{
    return s_mouseStarted;
}
