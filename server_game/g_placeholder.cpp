// The server game as this build has it: no game runs, so no console line is
// its and its caches hold nothing.
#include "server_game/g_main.h"

bool G_TryConsoleCommand()
{
    return false;
}

void GScr_ReleaseTagCache() {}
