// Player profiles, player stats and the hardware auto-configuration: the
// active profile whose folder holds the configuration and the stats file, the
// stats commands, and the recommended settings picked by the machine's power.
// This header is their face to the start-up and the menus.
#pragma once

#include "universal/com_shared.h"

// ---------------------------------------------------------------------------
// Profiles

// Start-up: chooses the active profile ("profiles/active.txt") and runs the
// start-up configuration with or without its "config_mp.cfg".
void Com_InitPlayerProfile(int localClientNum);
void Com_ChangePlayerProfile(int localClientNum, const char *name);
bool Com_CreateProfile(const char *name);
bool Com_DeleteProfile(const char *name);
bool Com_ProfileExists(const char *name);
// True when a profile is active.
bool Com_HasPlayerProfile();
// "profiles/<active>/" followed by the formatted text; cut with a NUL in the
// last byte when it does not fit (the size is returned then). Without an
// active profile: the fatal error "Tried to use a player profile before it
// was set.  This is probably a menu bug.\n".
int Com_FormatProfilePath(char *buffer, int size, const char *fmt, ...) PRINTF_LIKE(3, 4);

// ---------------------------------------------------------------------------
// Stats

// Registers the stats commands ("readStats" ...).
void Stats_RegisterCommands();

// ---------------------------------------------------------------------------
// Hardware auto-configuration ("configure_mp.csv")

// Picks and applies the recommended settings; with restartSound, queues
// "snd_restart" when latched values changed.
void Com_AutoConfigure(int localClientNum, bool restartSound);
// True when the table changed since the settings were stored and the user
// agreed to run the configuration again.
bool Com_ConfigTableChanged(int localClientNum);
