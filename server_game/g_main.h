// The server game: the rules of a match run on the server (entities, clients,
// combat, movers, hud elements, the game log) and the game script built-ins.
// This header is the server game's face to the rest of the program.
#pragma once

#include "universal/com_shared.h"

// Handles the server game's own console commands ("entitylist", "addip" ...)
// and a dedicated server's chat line from the current console arguments; true
// when it took the line.
bool G_TryConsoleCommand();

// The tag-lookup cache of the script built-ins holds one script string;
// "quit" releases it.
void GScr_ReleaseTagCache();
