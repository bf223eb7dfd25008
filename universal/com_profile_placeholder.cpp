// Profiles, stats and the auto-configuration as this build has them. The
// active profile is only the one "profiles/active.txt" names (no menu creates,
// deletes or switches profiles yet); without that file no profile is active
// and start-up runs the configuration without a profile's file. No stats are
// held, and no configuration table is read, so the recommended settings leave
// every dvar as it is.
#include "universal/com_profile.h"

#include "database/fs.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdarg>
#include <cstdio>

// Profile names are cut to this many characters where they are copied.
constexpr int PROFILE_NAME_SIZE = 64;
// Longest path of a per-profile file.
constexpr int PROFILE_PATH_SIZE = 64;

static Dvar *com_playerProfile;
static CommandRecord s_readStatsCommand;

// A profile name becomes part of file paths: only letters, digits, blanks,
// '_' and '-' are allowed, so that a name read from a file cannot leave the
// profiles folder.
static bool Com_ProfileNameIsSafe(const char *name)
{
    if (!name[0])
        return false;
    for (const char *c = name; *c; c++)
    {
        if (!I_IsIdentChar(static_cast<unsigned char>(*c)) && *c != ' ')
            return false;
    }
    return true;
}

// The first token of "profiles/active.txt", or "" when there is none.
static void Com_ReadActiveProfileName(char *name, int size)
{
    name[0] = 0;
    void *buffer = nullptr;
    if (FS_ReadFile("profiles/active.txt", &buffer) < 0 || !buffer)
        return;
    const char *c = static_cast<const char *>(buffer);
    while (*c && static_cast<unsigned char>(*c) <= ' ')
        c++;
    int n = 0;
    if (*c == '"')
    {
        c++;
        while (*c && *c != '"' && n < size - 1)
            name[n++] = *c++;
    }
    else
    {
        while (static_cast<unsigned char>(*c) > ' ' && n < size - 1)
            name[n++] = *c++;
    }
    name[n] = 0;
    FS_ReleaseFileBuffer(buffer);
}

void Com_InitPlayerProfile(int localClientNum)
{
    Dvar *chosen = Dvar_DeclareInt("ui_playerProfileAlreadyChosen", 0, 0, 1, DVAR_FLAG_200,
                                   "true if player profile has been selected.");
    chosen->reset.integer = 1;
    com_playerProfile = Dvar_DeclareString("com_playerProfile", "", DVAR_READONLY, "Player profile");

    char name[PROFILE_NAME_SIZE];
    Com_ReadActiveProfileName(name, sizeof(name));
    if (!Com_ProfileNameIsSafe(name))
    {
        // Without a profile the configuration is "config_mp.cfg" itself (what
        // the configuration writer keeps then), so that archived settings
        // survive a restart.
        Com_ExecStartupConfigs(localClientNum, "config_mp.cfg");
        return;
    }
    Dvar_AssignString(com_playerProfile, name);
    char config[PROFILE_PATH_SIZE];
    Com_FormatProfilePath(config, sizeof(config), "config_mp.cfg");
    Com_ExecStartupConfigs(localClientNum, config);
    const char *playerName = Dvar_ReadStringByName("name");
    if (!playerName[0])
        Dvar_AssignStringByName("name", name);
}

void Com_ChangePlayerProfile(int, const char *) {}

bool Com_CreateProfile(const char *)
{
    return false;
}

bool Com_DeleteProfile(const char *)
{
    return false;
}

bool Com_ProfileExists(const char *name)
{
    return com_playerProfile && name[0] && !I_CompareNoCase(name, com_playerProfile->current.string);
}

bool Com_HasPlayerProfile()
{
    return com_playerProfile && com_playerProfile->current.string && com_playerProfile->current.string[0];
}

int Com_FormatProfilePath(char *buffer, int size, const char *fmt, ...)
{
    if (size > 0)
        buffer[0] = 0;
    if (!Com_HasPlayerProfile())
        Com_Error(ERR_FATAL, "Tried to use a player profile before it was set.  This is probably a menu bug.\n");
    char rest[PROFILE_PATH_SIZE * 4];
    va_list args;
    va_start(args, fmt);
    vsnprintf(rest, sizeof(rest), fmt, args);
    va_end(args);
    int length = snprintf(buffer, static_cast<size_t>(size), "profiles/%s/%s", com_playerProfile->current.string, rest);
    if (length < 0 || length >= size)
        return size;
    return length;
}

// A client asks for its stats right after start-up; no stats file is read yet.
static void Stats_ReadStats_f() {}

void Stats_RegisterCommands()
{
    Cmd_AddCommand("readStats", Stats_ReadStats_f, &s_readStatsCommand);
}

void Com_AutoConfigure(int, bool) {}

bool Com_ConfigTableChanged(int)
{
    return false;
}
