// The server game: the rules of a match run on the server (entities, clients,
// combat, movers, hud elements, the game log) and the game script built-ins.
// This header is the server game's face to the rest of the program.
#pragma once

#include "universal/com_shared.h"

// Handles the server game's own console commands ("entitylist", "addip" ...)
// and a dedicated server's chat line from the current console arguments; true
// when it took the line.
bool G_ConsoleCommand();

// The tag-lookup cache of the script built-ins holds one script string;
// "quit" releases it.
void GScr_ReleaseTagCache();

struct gentity;

// ---------------------------------------------------------------------------
// The level, as the server drives it

// Starts a level: restart 1 for "map_restart"/"fast_restart"; persist keeps
// the game's dvars as they are on a restart.
void InitGame(int levelTime, int randomSeed, int restart, int persist);
// One fixed server step ending at levelTime.
void G_RunGameFrame(int levelTime);
// Ends the level; freeScripts 0 before a restart, 1 when the level ends.
void ShutdownGame(int freeScripts);
// The script built-in "exitlevel": queues the map rotation.
void ExitLevel();

// Registers the game's entry points with the server (at start-up).
void G_RegisterWithServer();

// ---------------------------------------------------------------------------
// Used across the server game

// A line of the game log "games_mp.log" (nothing while the log is closed).
// Texts from scripts or players go through "%s" or G_WriteGameLogText, never
// as the format.
void G_WriteGameLog(const char *fmt, ...) PRINTF_LIKE(1, 2);
void G_WriteGameLogText(const char *text);
// Queues a "trigger" notify of entity by other for the next frame.
void G_QueueTriggerNotify(gentity *entity, gentity *other);
int G_PendingTriggerNotifyCount();
void G_RunEntityFrame(gentity *entity);
void G_RunEntityThink(gentity *entity);
int G_RandomSeed();
