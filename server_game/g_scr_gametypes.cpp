// Game-type descriptions; see g_scr_gametypes.h.
#include "server_game/g_scr_gametypes.h"

#include "server_game/g_placeholder.h"

#include "database/db_registry.h"
#include "database/fs.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstring>
#include <string>

// Holds the server's game types and fills them from one of two sources. GScr_LoadGameTypeList
// clears the list, then takes names either from the script folder or from an index raw file. Each
// name passes through AddRecord, which checks and stores it, and then gets its description and
// team flag from a text of the same name. A missing, empty or oversized text is only warned about,
// and the game type stays listed under its bare name. Lookups scan the list in load order.
GameTypeList g_gameTypes;

namespace
{
// Counts the terminator, so the longest accepted text is 1023 bytes.
constexpr int DESCRIPTION_TEXT_SIZE = 1024;
constexpr const char *GAMETYPE_FOLDER = "maps/mp/gametypes";

// A name goes into the vote string "g_gametype %s; map_restart": only
// printable non-blank bytes and none of ';', '"', '\\'.
bool IsSafeGameTypeName(const char *name)
{
    // The loop below would accept an empty name, since it has no byte to refuse.
    if (!name[0])
        return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c)
    {
        if (*c <= ' ' || *c >= 0x7F || *c == ';' || *c == '"' || *c == '\\')
            return false;
    }
    return true;
}

void LowerAsciiLetters(char *text)
{
    for (char *c = text; *c; ++c)
    {
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    }
}

// Description and team flag from the description text (terminated).
void ParseDescription(GameTypeInfo *info, const char *text)
{
    // The first token is the description and the second decides the team flag: the text "Sabotage
    // team" gives "Sabotage" with teamBased 1, while "Sabotage" alone gives 0. An empty first
    // token falls back to the record's name, so name must be filled in beforehand.
    Com_BeginParseSession("GameTypeDescription");
    const char *cursor = text;
    const char *token = Com_ReadToken(&cursor);
    I_strncpyz(info->description, sizeof(info->description), token[0] ? token : info->name);
    token = Com_ReadToken(&cursor);
    info->teamBased = !I_CompareNoCase(token, "team") ? 1 : 0;
    Com_EndParseSession();
}

void NoDescription(GameTypeInfo *info)
{
    I_strncpyz(info->description, sizeof(info->description), info->name);
    info->teamBased = 0;
}

void WarnMissing(const char *path, const char *name)
{
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "WARNING: Could not load GameType description file %s for gametype %s\n",
                     path, name);
}

void WarnTooBig(const char *path)
{
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "WARNING: GameType description file %s is too big to load.\n", path);
}

// The next record for a name in *info (null when the name is refused); false
// (with the message) when the list is full.
bool AddRecord(const char *name, GameTypeInfo **info)
{
    *info = nullptr;
    // Checked before the name, so once the list is full even a name that would be refused ends the
    // loading.
    if (g_gameTypes.count >= MAX_GAMETYPES)
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "Too many game type scripts found! Only loading the first %i\n",
                         MAX_GAMETYPES - 1);
        return false;
    }
    // Returns true with a null record: the caller skips this name and carries on with the next.
    if (!IsSafeGameTypeName(name))
    {
        WarnMissing("(unsafe name)", name);
        return true;
    }
    *info = &g_gameTypes.types[g_gameTypes.count++];
    // The record already counts as part of the list here; the caller still has to fill in the
    // description. Duplicates are not looked for.
    I_strncpyz((*info)->name, sizeof((*info)->name), name);
    // Lowered in the record itself, so the description path built from it is lower case as well.
    LowerAsciiLetters((*info)->name);
    return true;
}

void DescribeFromFile(GameTypeInfo *info)
{
    char path[128];
    snprintf(path, sizeof(path), "%s/%s.txt", GAMETYPE_FOLDER, info->name);
    int handle = 0;
    const int length = FS_FOpenFileRead(path, &handle);
    if (length <= 0)
    {
        // An empty file may still have been opened, and its handle has to be given back.
        if (length == 0 && handle)
            FS_CloseFileHandle(handle);
        WarnMissing(path, info->name);
        NoDescription(info);
        return;
    }
    // A length equal to the buffer size is refused too, because the terminator needs the last
    // byte.
    if (length >= DESCRIPTION_TEXT_SIZE)
    {
        WarnTooBig(path);
        NoDescription(info);
        FS_CloseFileHandle(handle);
        return;
    }
    char text[DESCRIPTION_TEXT_SIZE];
    const int read = FS_Read(text, length, handle);
    FS_CloseFileHandle(handle);
    // Ends the text after the bytes really read, so a short read leaves no uninitialized tail and
    // a failed one gives an empty text.
    text[read > 0 ? read : 0] = 0;
    ParseDescription(info, text);
}

// Raw-file counterpart of DescribeFromFile with the same size limit and fallbacks. There is no
// handle to close, and a buffer starting with a zero byte counts as missing.
void DescribeFromRawFile(GameTypeInfo *info)
{
    char path[128];
    snprintf(path, sizeof(path), "%s/%s.txt", GAMETYPE_FOLDER, info->name);
    const AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, path);
    const RawFile *raw = header.rawfile;
    if (!raw || raw->len <= 0 || !raw->buffer || !raw->buffer[0])
    {
        WarnMissing(path, info->name);
        NoDescription(info);
        return;
    }
    if (raw->len >= DESCRIPTION_TEXT_SIZE)
    {
        WarnTooBig(path);
        NoDescription(info);
        return;
    }
    char text[DESCRIPTION_TEXT_SIZE];
    // Copied so that the parser gets a terminated text without relying on a zero after the asset's
    // len bytes. The size check above keeps text[len] inside the array.
    memcpy(text, raw->buffer, static_cast<size_t>(raw->len));
    text[raw->len] = 0;
    ParseDescription(info, text);
}

void LoadFromFileSystem()
{
    char names[4096];
    const int count = FS_ListFilesToBuffer(GAMETYPE_FOLDER, "gsc", names, sizeof(names));
    const char *name = names;
    // The names lie one after another, each with its own terminator, so the step is the length
    // plus one. It also runs for skipped names.
    for (int i = 0; i < count; ++i, name += strlen(name) + 1)
    {
        if (name[0] == '_')
            continue;
        // The extension is cut from the whole name before it is shortened to
        // fit, so a long name does not keep part of its ".gsc".
        const size_t length = strlen(name);
        // For "war.gsc" the length is 7 and kept is 3. The copy below then gets size 4, three
        // letters and the terminator; a kept length of 64 or more is cut to 63 characters.
        const size_t kept = length >= 4 && !I_CompareNoCase(name + length - 4, ".gsc") ? length - 4 : length;
        char bare[GAMETYPE_NAME_SIZE];
        I_strncpyz(bare, static_cast<int>(kept < sizeof(bare) ? kept + 1 : sizeof(bare)), name);
        GameTypeInfo *info;
        if (!AddRecord(bare, &info))
            return;
        if (info)
            DescribeFromFile(info);
    }
}

void LoadFromRawFiles()
{
    const AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "maps/mp/gametypes/_gametypes.txt");
    const RawFile *raw = header.rawfile;
    // Without an index the list simply stays empty.
    if (!raw || raw->len <= 0 || !raw->buffer)
        return;
    // The tokens are copied out: the description parse reuses the session.
    std::string text(raw->buffer, static_cast<size_t>(raw->len));
    const char *cursor = text.c_str();
    for (;;)
    {
        // A session is opened for each token and closed before the description is parsed, as
        // ParseDescription opens its own. The place in the index survives in cursor, and the token
        // in name.
        Com_BeginParseSession("GameTypeIndex");
        const char *token = Com_ReadToken(&cursor);
        char name[GAMETYPE_NAME_SIZE];
        I_strncpyz(name, sizeof(name), token);
        Com_EndParseSession();
        // Only the end of the text ends the list: a quoted empty token is
        // refused as a name like any other unusable one.
        if (!cursor)
            return;
        GameTypeInfo *info;
        if (!AddRecord(name, &info))
            return;
        if (info)
            DescribeFromRawFile(info);
    }
}
} // namespace

void GScr_LoadGameTypeList()
{
    // Drops the records of the previous load; without this, count would keep growing from one map
    // spawn to the next.
    memset(&g_gameTypes, 0, sizeof(g_gameTypes));
    // While dvars are not initialized the setting is not read and the file system is used.
    if (Dvar_IsInitialized() && Dvar_ReadBoolByName("useFastFile"))
    {
        // Loaded before the raw files are asked for by name.
        G_LoadCommonZone();
        LoadFromRawFiles();
    }
    else
        LoadFromFileSystem();
}

// The result points into g_gameTypes, so it must not be kept across a GScr_LoadGameTypeList call,
// which overwrites the records. Of duplicate names the one loaded first is found.
const GameTypeInfo *Scr_FindGametypeInfo(const char *name)
{
    for (int i = 0; i < g_gameTypes.count; ++i)
    {
        if (!I_CompareNoCase(g_gameTypes.types[i].name, name))
            return &g_gameTypes.types[i];
    }
    return nullptr;
}

bool G_IsGameTypeLoaded(const char *name)
{
    return Scr_FindGametypeInfo(name) != nullptr;
}
