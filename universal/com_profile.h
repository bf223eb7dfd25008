// Player profiles: the named folders under "profiles/" of the players folder
// that hold one player's "config_mp.cfg" and stats file, the active profile
// ("com_playerProfile", chosen at start-up from "profiles/active.txt" or by
// the menus), and the paths of per-profile files. Also the face of the stats
// and the hardware auto-configuration to the start-up and the menus.
#pragma once

#include "universal/com_shared.h"
#include "universal/com_autoconfig.h"
#include "universal/com_stats.h"

// ---------------------------------------------------------------------------
// Limits

// Longest profile name. The name is part of every per-profile path: with this
// length "profiles/<name>/config_mp.cfg" still fits the 64-byte configuration
// path, so no valid name is ever cut.
constexpr int PROFILE_NAME_MAX_CHARS = 40;
// Buffers that hold a profile name with its terminator.
constexpr int PROFILE_NAME_SIZE = 64;
// Path of the profile's configuration file, as "exec" and the configuration
// writer take it.
constexpr int PROFILE_CONFIG_PATH_SIZE = 64;

// ---------------------------------------------------------------------------
// The active profile

// Start-up: declares the profile dvars, chooses the active profile named by
// "profiles/active.txt" and runs the start-up configuration with its
// "config_mp.cfg" (without a profile: with "config_mp.cfg" of the players
// folder, which the configuration writer keeps then).
void Com_InitPlayerProfile(int localClientNum);
// The menus' selection: writes "profiles/active.txt", disconnects, resets the
// flagged dvars, runs the new profile's configuration, reads its stats and
// re-applies the recommended settings when due. Nothing happens for the
// active profile (any letter case) or a name with no profile folder.
void Com_ChangePlayerProfile(int localClientNum, const char *name);
// True when a profile is active.
bool Com_HasPlayerProfile();
// The active profile's name ("" when none).
const char *Com_PlayerProfileName();

// ---------------------------------------------------------------------------
// Profile folders

// True for 1..PROFILE_NAME_MAX_CHARS characters without '/', '\\', ':', ';',
// '"', "..", a leading '.', control characters or blanks, and none of the
// reserved names "CVS" and "active.txt" (any case). Every name is checked
// before a path is built from it.
bool Com_IsValidProfileName(const char *name);
// Creates "profiles/<name>/" in the players folder of the home path. Prints
// "Profile '%s' already exists\n" or "Unable to create new profile path: %s\n"
// on failure.
bool Com_CreateProfile(const char *name);
// Deletes the profile's folder tree (never through a symbolic link); deleting
// the active profile empties "com_playerProfile". True only when the folder
// existed and is gone.
bool Com_DeleteProfile(const char *name);
// True when a folder of that name (any letter case) exists under "profiles".
bool Com_ProfileExists(const char *name);

// ---------------------------------------------------------------------------
// Per-profile paths

// "profiles/<active>/" followed by the formatted text. Returns the length, or
// size when the text did not fit (the buffer then ends with a NUL in its last
// byte): callers that build a path compare the result with size and refuse a
// cut path. Without an active profile: the fatal error "Tried to use a player
// profile before it was set.  This is probably a menu bug.\n".
int Com_FormatProfilePath(char *buffer, int size, const char *fmt, ...) PRINTF_LIKE(3, 4);
// The same for a given profile name.
int Com_FormatProfilePathFor(char *buffer, int size, const char *profileName, const char *fmt, ...)
    PRINTF_LIKE(4, 5);
