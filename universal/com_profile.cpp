// Player profiles: choosing, switching, creating and deleting the profile
// folders under "profiles/" of the players folder, and the per-profile paths.
#include "universal/com_profile.h"

#include "database/fs.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_files.h"

#include <cstdarg>
#include <cstring>
#include <sys/stat.h>

// "profiles/active.txt" is read up to this many bytes: enough for any valid
// name with blanks around it; a longer first token is no valid name anyway.
constexpr int PROFILE_ACTIVE_FILE_READ_SIZE = 256;

static_assert(sizeof("profiles/") - 1 + PROFILE_NAME_MAX_CHARS + sizeof("/config_mp.cfg") - 1 <
                  PROFILE_CONFIG_PATH_SIZE,
              "a valid profile name must never cut the configuration path");
static_assert(PROFILE_NAME_MAX_CHARS < PROFILE_NAME_SIZE, "a name buffer holds every valid name");

static const char PROFILE_FOLDER[] = "profiles";
static const char PROFILE_ACTIVE_FILE[] = "profiles/active.txt";
static const char PROFILE_CONFIG_FILE[] = "config_mp.cfg";

static Dvar *com_playerProfile;
static Dvar *ui_playerProfileAlreadyChosen;

// ---------------------------------------------------------------------------
// Names

// Names a profile folder may not take: folder listings never show "CVS", so
// such a profile could be made but never found, chosen or deleted; and
// "active.txt" is the file that remembers the active profile.
static const char *const PROFILE_RESERVED_NAMES[] = {"CVS", "active.txt"};

bool Com_IsValidProfileName(const char *name)
{
    if (!name || !name[0] || name[0] == '.')
        return false;
    for (const char *reserved : PROFILE_RESERVED_NAMES)
    {
        if (!I_CompareNoCase(name, reserved))
            return false;
    }
    int length = 0;
    for (const char *c = name; *c; c++, length++)
    {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch <= ' ' || ch == 127 || ch == '/' || ch == '\\' || ch == ':' || ch == ';' || ch == '"')
            return false;
        if (c[0] == '.' && c[1] == '.')
            return false;
    }
    return length <= PROFILE_NAME_MAX_CHARS;
}

// A name as it may be printed: control characters shown as '?', cut to fit.
static const char *Com_PrintableProfileName(const char *name)
{
    static char shown[PROFILE_NAME_SIZE + 4];
    int n = 0;
    for (const char *c = name; *c && n < PROFILE_NAME_SIZE - 1; c++)
    {
        const unsigned char ch = static_cast<unsigned char>(*c);
        shown[n++] = (ch < ' ' || ch == 127) ? '?' : *c;
    }
    shown[n] = 0;
    if (name[n])
        I_strncat(shown, sizeof(shown), "...");
    return shown;
}

bool Com_HasPlayerProfile()
{
    return com_playerProfile && com_playerProfile->current.string && com_playerProfile->current.string[0];
}

const char *Com_PlayerProfileName()
{
    return Com_HasPlayerProfile() ? com_playerProfile->current.string : "";
}

// ---------------------------------------------------------------------------
// Folders

// The operating-system path of "profiles/<relative>" in the players folder of
// the home path; false when it would not fit.
static bool Com_ProfileOSPath(const char *relative, char *out)
{
    char name[MAX_OSPATH];
    if (I_FormatToBuffer(name, sizeof(name), "%s/%s", PROFILE_FOLDER, relative) < 0)
        return false;
    return FS_BuildOSPath(Dvar_ReadStringByName("fs_homepath"), "players", name, out, true);
}

// The folder's name on disk for a profile name compared without case, into
// found (PROFILE_NAME_SIZE bytes). Only valid names are looked up.
static bool Com_FindProfileFolder(const char *name, char *found)
{
    if (!Com_IsValidProfileName(name))
        return false;
    char folder[MAX_OSPATH];
    if (!Com_ProfileOSPath("", folder))
        return false;
    int count = 0;
    const char **list = Sys_ListFiles(folder, "/", nullptr, &count, true);
    bool exists = false;
    for (int i = 0; i < count && !exists; i++)
    {
        if (!I_CompareNoCase(list[i], name) && Com_IsValidProfileName(list[i]))
        {
            I_strncpyz(found, PROFILE_NAME_SIZE, list[i]);
            exists = true;
        }
    }
    if (list)
        Sys_FreeFileList(list);
    return exists;
}

bool Com_ProfileExists(const char *name)
{
    char found[PROFILE_NAME_SIZE];
    return Com_FindProfileFolder(name, found);
}

bool Com_CreateProfile(const char *name)
{
    if (!Com_IsValidProfileName(name))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Profile name '%s' is not allowed\n", Com_PrintableProfileName(name ? name : ""));
        return false;
    }
    if (Com_ProfileExists(name))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Profile '%s' already exists\n", name);
        return false;
    }
    char path[MAX_OSPATH];
    if (!Com_ProfileOSPath(va("%s/", name), path))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Unable to create new profile path: %s/%s/\n", PROFILE_FOLDER, name);
        return false;
    }
    FS_CreatePathDirs(path);
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Unable to create new profile path: %s\n", path);
        return false;
    }
    return true;
}

bool Com_DeleteProfile(const char *name)
{
    char found[PROFILE_NAME_SIZE];
    if (!Com_FindProfileFolder(name, found))
        return false;
    char path[MAX_OSPATH];
    if (!Com_ProfileOSPath(found, path))
        return false;
    // The name holds no separator and no "..", so the path ends in the
    // profile's own folder; the removal never follows a symbolic link.
    if (!Sys_RemoveDirectoryTree(path))
        return false;
    if (Com_HasPlayerProfile() && !I_CompareNoCase(found, com_playerProfile->current.string))
        Dvar_AssignString(com_playerProfile, "");
    return true;
}

// ---------------------------------------------------------------------------
// Paths

static int Com_FormatProfilePathV(char *buffer, int size, const char *profileName, const char *fmt, va_list args)
{
    if (size <= 0)
        return 0;
    buffer[0] = 0;
    int length = I_FormatToBuffer(buffer, size, "%s/%s/", PROFILE_FOLDER, profileName);
    if (length < 0)
        return size;
    if (I_FormatToBufferV(buffer + length, size - length, fmt, args) < 0)
        return size;
    return static_cast<int>(strlen(buffer));
}

int Com_FormatProfilePath(char *buffer, int size, const char *fmt, ...)
{
    if (size > 0)
        buffer[0] = 0;
    if (!Com_HasPlayerProfile())
        Com_Error(ERR_FATAL, "Tried to use a player profile before it was set.  This is probably a menu bug.\n");
    va_list args;
    va_start(args, fmt);
    int length = Com_FormatProfilePathV(buffer, size, com_playerProfile->current.string, fmt, args);
    va_end(args);
    return length;
}

int Com_FormatProfilePathFor(char *buffer, int size, const char *profileName, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int length = Com_FormatProfilePathV(buffer, size, profileName, fmt, args);
    va_end(args);
    return length;
}

// ---------------------------------------------------------------------------
// Choosing the active profile

static void Com_SetPlayerProfile(int localClientNum, const char *name)
{
    Dvar_AssignString(com_playerProfile, name);
    char config[PROFILE_CONFIG_PATH_SIZE];
    // A valid name always fits (see the static_assert above).
    Com_FormatProfilePath(config, sizeof(config), "%s", PROFILE_CONFIG_FILE);
    Com_ExecStartupConfigs(localClientNum, config);
    const char *playerName = Dvar_ReadStringByName("name");
    if (!playerName[0])
        Dvar_AssignStringByName("name", name);
    Stats_ClearAll();
}

// The first token of "profiles/active.txt" into name (PROFILE_NAME_SIZE
// bytes); false when the file is missing, empty, or its token is too long.
// The file is read from the players folder of the home path, where it is
// written: the search path holds the base path's players folder only.
static bool Com_ReadActiveProfileName(char *name)
{
    name[0] = 0;
    int handle = 0;
    int length = FS_FOpenPlayersFileRead(PROFILE_ACTIVE_FILE, &handle);
    if (length <= 0 || !handle)
    {
        if (handle)
            FS_CloseFileHandle(handle);
        return false;
    }
    char text[PROFILE_ACTIVE_FILE_READ_SIZE + 1];
    int want = length < PROFILE_ACTIVE_FILE_READ_SIZE ? length : PROFILE_ACTIVE_FILE_READ_SIZE;
    int got = FS_Read(text, want, handle);
    FS_CloseFileHandle(handle);
    if (got <= 0)
        return false;
    text[got] = 0;

    const char *c = text;
    while (*c && static_cast<unsigned char>(*c) <= ' ')
        c++;
    const bool quoted = *c == '"';
    if (quoted)
        c++;
    int n = 0;
    while (*c && (quoted ? *c != '"' : static_cast<unsigned char>(*c) > ' '))
    {
        if (n >= PROFILE_NAME_SIZE - 1)
            return false;
        name[n++] = *c++;
    }
    name[n] = 0;
    return n > 0;
}

// The profile "profiles/active.txt" names, when it is valid and exists.
static bool Com_LoadActiveProfile(int localClientNum)
{
    char name[PROFILE_NAME_SIZE];
    if (!Com_ReadActiveProfileName(name))
        return false;
    if (!Com_IsValidProfileName(name))
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM,
                                "WARNING: '%s' in %s is not a valid profile name; starting without a profile\n",
                                Com_PrintableProfileName(name), PROFILE_ACTIVE_FILE);
        return false;
    }
    char found[PROFILE_NAME_SIZE];
    if (!Com_FindProfileFolder(name, found))
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM,
                                "WARNING: profile '%s' named in %s does not exist; starting without a profile\n", name,
                                PROFILE_ACTIVE_FILE);
        return false;
    }
    Com_SetPlayerProfile(localClientNum, found);
    return true;
}

void Com_InitPlayerProfile(int localClientNum)
{
    ui_playerProfileAlreadyChosen = Dvar_DeclareInt("ui_playerProfileAlreadyChosen", 0, 0, 1, DVAR_FLAG_200,
                                                    "true if player profile has been selected.");
    ui_playerProfileAlreadyChosen->reset.integer = 1;
    com_playerProfile = Dvar_DeclareString("com_playerProfile", "", DVAR_READONLY, "Player profile");

    if (Com_LoadActiveProfile(localClientNum))
        return;
    // Without a profile the configuration writer keeps "config_mp.cfg" of the
    // players folder, so that archived settings survive a restart; it is run
    // in the profile configuration's place.
    Com_ExecStartupConfigs(localClientNum, PROFILE_CONFIG_FILE);
}

void Com_ChangePlayerProfile(int localClientNum, const char *name)
{
    if (!name || (Com_HasPlayerProfile() && !I_CompareNoCase(name, com_playerProfile->current.string)))
        return;
    char found[PROFILE_NAME_SIZE];
    if (!Com_FindProfileFolder(name, found))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Com_ChangePlayerProfile: no profile named '%s'\n",
                         Com_PrintableProfileName(name));
        return;
    }
    if (!FS_WritePlayersFile(PROFILE_ACTIVE_FILE, found, static_cast<int>(strlen(found))))
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Unable to write %s\n", PROFILE_ACTIVE_FILE);
    Cmd_RunCommandLine(localClientNum, "disconnect");
    Dvar_ResetFlaggedDvars();
    Com_SetPlayerProfile(localClientNum, found);
    Stats_LoadFile(Dvar_ReadStringByName("fs_game"));
    Com_ApplyRecommendedSettings(localClientNum);
    if (Dvar_HasLatchedChanges())
        Cbuf_AddText(localClientNum, "snd_restart\n");
}
