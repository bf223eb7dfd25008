// Server file access, pack lists and pure checks.
#include "database/fs_server.h"

#include "database/db_zone.h"
#include "database/fs_local.h"
#include "sound/snd.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One announced list as parallel arrays: sums[i] and names[i] describe the same entry, and only
// the first count slots are in use. The same shape serves packs and zones, which differ in what
// the number means.
struct ServerFileList
{
    // FS_NeedPacks looks these up among the mounted packs; FS_NeedZones compares them with the
    // size of the local zone file.
    int32_t sums[FS_MAX_SERVER_FILES]; // pack checksums, or zone file sizes
    // Each nonzero id is a string reference this list owns, to be given back through
    // FS_ReleaseNames before the slot is reused.
    ScrStringId names[FS_MAX_SERVER_FILES];
    int count;
};

// Parallel to fs.pureChecksums: FS_SetPurePackList compares both by one index, so the two must be
// replaced together.
ScrStringId s_pureNames[FS_MAX_PURE_PACKS];
int s_pureNameCount;
ServerFileList s_serverPacks;
ServerFileList s_serverZones;
// Static storage behind the pointer FS_LoadedPackPureSums returns; the next call rewrites it.
char s_loadedPureSums[FS_PACK_LIST_SIZE];
char s_pureAnswer[FS_PACK_LIST_SIZE];

// Splits a list text at white space into at most max tokens; the count.
// (The command tokenizer's shared text pool is smaller than a full list.)
int FS_SplitList(const char *text, char (*tokens)[MAX_OSPATH], int max)
{
    // The text " 12  34 " gives the tokens "12" and "34" and the count 2, because runs of blanks
    // count as one separator. Null text counts as empty.
    int count = 0;
    const char *p = text ? text : "";
    while (*p && count < max)
    {
        while (*p && static_cast<unsigned char>(*p) <= ' ')
            p++;
        // Trailing blanks end here, so they do not produce an empty last token.
        if (!*p)
            break;
        int length = 0;
        while (*p && static_cast<unsigned char>(*p) > ' ')
        {
            // An overlong token loses its tail, but the scan still passes over all of it;
            // otherwise the rest would become a second token and shift each later sum against its
            // name.
            if (length < MAX_OSPATH - 1)
                tokens[count][length++] = *p;
            p++;
        }
        tokens[count][length] = 0;
        count++;
    }
    return count;
}

// Parses in 64 bits and then narrows, so a checksum written signed or unsigned gives the same
// value: "-1" and "4294967295" both become -1.
int32_t FS_ParseSum(const char *token)
{
    return static_cast<int32_t>(static_cast<uint32_t>(I_strtoll(token, nullptr, 10)));
}

// Tokens of both list texts (module scratch: the main thread only).
char s_sumTokens[FS_MAX_SERVER_FILES][MAX_OSPATH];
// Filled in step with s_sumTokens, so index i of both is one entry. The pure list and the pack and
// zone lists share this scratch, so tokens must be interned before the next list is split.
char s_nameTokens[FS_MAX_SERVER_FILES][MAX_OSPATH];

// Zeroes each slot after giving its reference back, so a second call over the same slots releases
// nothing twice.
void FS_ReleaseNames(ScrStringId *names, int count)
{
    for (int i = 0; i < count; i++)
    {
        if (names[i])
            Scr_ReleaseString(names[i]);
        names[i] = 0;
    }
}

// Appends when the whole text fits; once something did not fit nothing more
// is appended, so a list is cut between entries, never inside one.
struct BoundedText
{
    // Borrowed from the caller and terminated before the first Append, which finds its end with
    // strlen.
    char *buffer;
    // The whole buffer with the terminator's byte included.
    int size;
    bool full;

    void Append(const char *text)
    {
        if (full)
            return;
        const size_t used = strlen(buffer);
        const size_t length = strlen(text);
        // The terminator needs a byte too: with size 1024 and 1000 bytes used, a text of 23 still
        // fits and one of 24 does not.
        if (used + length >= static_cast<size_t>(size))
        {
            full = true;
            return;
        }
        memcpy(buffer + used, text, length + 1);
    }
};

bool FS_StartsWithNoCase(const char *text, const char *prefix)
{
    return !I_CompareNoCaseN(text, prefix, static_cast<int>(strlen(prefix)));
}

bool FS_IsUserMapFolder(const char *gameDir)
{
    // Index 8 is the character after "usermaps", readable because the prefix matched. The test
    // accepts "usermaps" and "usermaps/x" but not "usermapsold".
    return FS_StartsWithNoCase(gameDir, "usermaps") && (!gameDir[8] || gameDir[8] == '/' || gameDir[8] == '\\');
}

// Takes a length because the map part inside a pack name is not terminated. Dots and slashes are
// refused, so neither ".." nor a nested folder passes; an empty part fails as well.
bool FS_IsPlainName(const char *text, size_t length)
{
    if (!length)
        return false;
    for (size_t i = 0; i < length; i++)
    {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// "usermaps/<map>/<pack>" with plain names: the folder "usermaps/<map>"
// goes to folder. Anything else would let a server mount a folder of its
// choosing.
bool FS_UserMapPackFolder(const char *name, char *folder, int size)
{
    if (I_CompareN(name, "usermaps/", 9) != 0)
        return false;
    const char *map = name + 9;
    const char *slash = strchr(map, '/');
    // The pack part runs to the end of the name, so a second slash in it fails the plain-name
    // test. That limits the name to exactly two parts after "usermaps".
    if (!slash || !FS_IsPlainName(map, static_cast<size_t>(slash - map)) || !FS_IsPlainName(slash + 1, strlen(slash + 1)))
        return false;
    // Copies everything before the slash after the map: "usermaps/arena/pack1" gives
    // "usermaps/arena". A folder too long for the buffer also yields false.
    return I_FormatToBuffer(folder, size, "%.*s", static_cast<int>(slash - name), name) >= 0;
}

// Matches by checksum alone, so a pack with the right contents under another name counts as
// present.
const Pack *FS_FindLoadedPack(int32_t checksum)
{
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (sp->pack && sp->pack->checksum == checksum)
            return sp->pack;
    }
    return nullptr;
}

bool FS_IsReferenced(const Pack *pack)
{
    for (const ReferencedPack *ref = FS_ReferencedPacks(); ref; ref = ref->next)
    {
        // Both checksum and base name have to agree; the game folder is not compared.
        if (ref->checksum == pack->checksum && !I_CompareNoCase(ref->baseName, pack->baseName))
            return true;
    }
    return false;
}

// Adds one entry to both lists at once, which keeps them parallel. Sums end in a space while names
// are separated by one: two packs give "11 22 " and "main/a main/b", and FS_SplitList reads two
// tokens from each.
void FS_AppendPack(char *sums, char *names, int32_t checksum, const char *gameDir, const char *baseName)
{
    I_strncat(sums, FS_PACK_LIST_SIZE, va("%i ", checksum));
    if (names[0])
        I_strncat(names, FS_PACK_LIST_SIZE, " ");
    I_strncat(names, FS_PACK_LIST_SIZE, gameDir);
    I_strncat(names, FS_PACK_LIST_SIZE, "/");
    I_strncat(names, FS_PACK_LIST_SIZE, baseName);
}

} // namespace

// ---------------------------------------------------------------------------
// Files under the home, base and CD paths

bool FS_SV_BuildOSPath(const char *base, const char *rawName, char *out)
{
    // Emptied before any check, so every refusal leaves the caller an empty path.
    out[0] = 0;
    char name[MAX_OSPATH];
    // The order matters: the pointers are tested before the sanitizer runs, and the local name is
    // read only after the sanitizer has filled it.
    if (!base || !base[0] || !rawName || !FS_SanitizeGamePath(rawName, name) || !name[0])
        return false;
    if (I_FormatToBuffer(out, MAX_OSPATH, "%s/%s", base, name) < 0)
    {
        out[0] = 0;
        return false;
    }
    return true;
}

int FS_SV_FOpenFileWrite(const char *name)
{
    char osPath[MAX_OSPATH];
    if (!FS_SV_BuildOSPath(FS_DvarText(fs_homepath), name, osPath))
        return 0;
    if (FS_DvarInt(fs_debug))
        Com_PrintChannel(CON_CHANNEL_FILES, "FS_SV_FOpenFileWrite: %s\n", osPath);
    // A true result means the folders could not be made, and nothing is opened then.
    if (FS_CreatePathDirs(osPath))
        return 0;
    Com_PrintDevChannel(CON_CHANNEL_FILES, "writing to: %s\n", osPath);
    char clean[MAX_OSPATH];
    // The result needs no check, since FS_SV_BuildOSPath has already accepted the same name. The
    // handle gets this sanitized game name beside the full path.
    FS_SanitizeGamePath(name, clean);
    return FS_OpenOSPathHandle(FS_HANDLE_MAIN, osPath, "wb", clean);
}

// Main-thread handles that clients' downloads never take.
constexpr int FS_HANDLES_KEPT_FOR_SERVER = 8;

// Takes the first place that holds the file, in the order home, base, CD. An empty file also
// returns 0 but leaves *handle set, so the handle, not the length, tells whether a file was opened
// and must be closed.
int FS_SV_FOpenFileRead(const char *name, int *handle)
{
    *handle = 0;
    char clean[MAX_OSPATH];
    if (!name || !FS_SanitizeGamePath(name, clean) || !clean[0])
        return 0;
    struct Place
    {
        const char *base;
        const char *label;
    };
    const char *home = FS_DvarText(fs_homepath);
    const char *basePath = FS_DvarText(fs_basepath);
    // The base path is replaced by an empty text when it equals the home path; FS_SV_BuildOSPath
    // refuses an empty base, so the same folder is not tried twice. An unset CD path drops out the
    // same way.
    const Place places[] = {
        {home, "FS_SV_FOpenFileRead (fs_homepath): %s\n"},
        {I_CompareNoCase(basePath, home) ? basePath : "", "FS_SV_FOpenFileRead (fs_basepath): %s\n"},
        {FS_DvarText(fs_cdpath), "FS_SV_FOpenFileRead (fs_cdpath) : %s\n"},
    };
    for (const Place &place : places)
    {
        char osPath[MAX_OSPATH];
        if (!FS_SV_BuildOSPath(place.base, clean, osPath))
            continue;
        if (FS_DvarInt(fs_debug))
            Com_PrintChannel(CON_CHANNEL_FILES, place.label, osPath);
        // Only a probe for whether the file can be read. It is closed again at once, and the real
        // handle is opened after the check of free handles.
        FILE *file = FS_OpenOSFileRead(osPath, nullptr, nullptr);
        if (!file)
            continue;
        fclose(file);
        // Clients' downloads ask for these files, each holding a handle for
        // its whole transfer: they leave some for the server's own files
        // (configurations, logs, bans), whose opens would otherwise fail with
        // the error that ends the game; past that a request is refused like a
        // missing file.
        if (FS_FreeHandleCount(FS_HANDLE_MAIN) <= FS_HANDLES_KEPT_FOR_SERVER)
        {
            Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: no free file handle for %s\n", clean);
            return 0;
        }
        *handle = FS_OpenOSPathHandle(FS_HANDLE_MAIN, osPath, "rb", clean);
        // The search stops here instead of moving on, so a failed open does not fall through to a
        // file of the same name in a later place.
        if (!*handle)
            return 0;
        const int length = FS_OpenFileLength(*handle);
        return length > 0 ? length : 0;
    }
    return 0;
}

void FS_SV_Rename(const char *from, const char *to)
{
    char fromPath[MAX_OSPATH], toPath[MAX_OSPATH];
    const char *home = FS_DvarText(fs_homepath);
    // Both paths are built before anything on disk is touched, so a refused destination leaves the
    // source alone.
    if (!FS_SV_BuildOSPath(home, from, fromPath) || !FS_SV_BuildOSPath(home, to, toPath))
        return;
    if (FS_DvarInt(fs_debug))
        Com_PrintChannel(CON_CHANNEL_FILES, "FS_SV_Rename: %s --> %s\n", fromPath, toPath);
    // The plain rename is enough within one file system; the copy below covers cases where it
    // fails, such as a destination on another one.
    if (rename(fromPath, toPath) == 0)
        return;
    // The fall-back copy goes beside the destination and is renamed over it:
    // the source is removed only once its bytes are under the new name (an
    // older file or a folder of that name does not prove the copy worked).
    char tempPath[MAX_OSPATH];
    // The suffix adds four characters, so a destination near MAX_OSPATH gives up here with the
    // source still in place.
    if (I_FormatToBuffer(tempPath, sizeof(tempPath), "%s.tmp", toPath) < 0)
        return;
    FS_CopyFile(fromPath, tempPath);
    // This rename decides the outcome: if the copy left no temporary file it fails, the source
    // stays, and the unlink below has nothing to remove.
    if (rename(tempPath, toPath) == 0)
        unlink(fromPath);
    else
        unlink(tempPath);
}

// ---------------------------------------------------------------------------
// Lists the server publishes

void FS_LoadedPackLists(char *sums, char *names)
{
    sums[0] = 0;
    names[0] = 0;
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        // Localized packs depend on the player's language, so they stay out of both lists.
        if (!sp->pack || sp->localized)
            continue;
        I_strncat(sums, FS_PACK_LIST_SIZE, va("%i ", sp->pack->checksum));
        if (names[0])
            I_strncat(names, FS_PACK_LIST_SIZE, " ");
        I_strncat(names, FS_PACK_LIST_SIZE, sp->pack->baseName);
    }
}

// Uses the same filter and order as FS_LoadedPackLists, so entry i here belongs to entry i there.
const char *FS_LoadedPackPureSums()
{
    s_loadedPureSums[0] = 0;
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (sp->pack && !sp->localized)
            I_strncat(s_loadedPureSums, sizeof(s_loadedPureSums), va("%i ", sp->pack->pureChecksum));
    }
    return s_loadedPureSums;
}

void FS_ReferencedPackLists(char *sums, char *names)
{
    sums[0] = 0;
    names[0] = 0;
    // The first pass takes packs already read from. The second, run only with "fs_game" set, adds
    // packs of the mod and user-map folders that nothing has read yet.
    for (const ReferencedPack *ref = FS_ReferencedPacks(); ref; ref = ref->next)
        FS_AppendPack(sums, names, ref->checksum, ref->gameDir, ref->baseName);
    const char *game = FS_DvarText(fs_gameDirVar);
    if (!game[0])
        return;
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        // Without the FS_IsReferenced test a pack from the first pass would be listed twice.
        if (!sp->pack || sp->localized || FS_IsReferenced(sp->pack))
            continue;
        if (!I_CompareNoCase(sp->pack->gameDir, game) || FS_IsUserMapFolder(sp->pack->gameDir))
            FS_AppendPack(sums, names, sp->pack->checksum, sp->pack->gameDir, sp->pack->baseName);
    }
}

// ---------------------------------------------------------------------------
// The pure answer

int32_t FS_PureAnswerChecksum(int32_t checksumFeed, const int32_t *pureSums, int count)
{
    uint32_t value = static_cast<uint32_t>(checksumFeed);
    for (int i = 0; i < count; i++)
        value ^= static_cast<uint32_t>(pureSums[i]);
    // With feed 5 and the sums 3 and 6: 5 ^ 3 is 6, 6 ^ 6 is 0, and 0 ^ 2 for the count gives 2.
    // The order of the packs does not matter, and two equal sums cancel out but still change the
    // count.
    return static_cast<int32_t>(value ^ static_cast<uint32_t>(count));
}

const char *FS_ReferencedPackPureSums()
{
    // The pure checksums again as numbers, since the closing value is computed from them and not
    // from the text.
    static int32_t listed[FS_MAX_SERVER_FILES];
    int count = 0;
    I_strncpyz(s_pureAnswer, sizeof(s_pureAnswer), "@ ");
    for (const ReferencedPack *ref = FS_ReferencedPacks(); ref; ref = ref->next)
    {
        for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        {
            // A reference records the plain checksum, while the answer needs the pure one, so the
            // mounted pack is looked up by checksum and name. A referenced pack that is no longer
            // mounted adds nothing.
            if (!sp->pack || sp->localized || sp->pack->checksum != ref->checksum ||
                I_CompareNoCase(sp->pack->baseName, ref->baseName))
                continue;
            I_strncat(s_pureAnswer, sizeof(s_pureAnswer), va("%i ", sp->pack->pureChecksum));
            if (count < FS_MAX_SERVER_FILES)
                listed[count++] = sp->pack->pureChecksum;
            // One entry for each reference, even if the same pack is mounted twice.
            break;
        }
    }
    if (const int marker = FS_LooseReadMarker())
        I_strncat(s_pureAnswer, sizeof(s_pureAnswer), va("%i ", marker));
    // Has to come last, after every listed sum. With feed 5, pure sums 3 and 6 and no marker, the
    // whole answer is "@ 3 6 2 ".
    I_strncat(s_pureAnswer, sizeof(s_pureAnswer), va("%i ", FS_PureAnswerChecksum(fs.checksumFeed, listed, count)));
    return s_pureAnswer;
}

// ---------------------------------------------------------------------------
// The server's lists on the client

void FS_ReleasePureNames()
{
    FS_ReleaseNames(s_pureNames, s_pureNameCount);
    s_pureNameCount = 0;
}

// Gives an empty text, not null, for a bad index or an unnamed slot, so callers can compare the
// result directly.
const char *FS_PurePackName(int index)
{
    if (index < 0 || index >= s_pureNameCount || !s_pureNames[index])
        return "";
    return Scr_StringText(s_pureNames[index]);
}

bool FS_SetPurePackList(const char *sumsText, const char *namesText)
{
    static int32_t sums[FS_MAX_PURE_PACKS];
    static ScrStringId names[FS_MAX_PURE_PACKS];
    // The token arrays have FS_MAX_SERVER_FILES rows, so FS_MAX_PURE_PACKS must not exceed that.
    const int sumCount = FS_SplitList(sumsText, s_sumTokens, FS_MAX_PURE_PACKS);
    const int nameCount = FS_SplitList(namesText, s_nameTokens, FS_MAX_PURE_PACKS);
    // Checked before any name is interned, so a mismatch leaves no string references behind.
    if (sumCount != nameCount)
    {
        Com_Error(ERR_DROP, "qzd sum/name mismatch");
        return false;
    }
    for (int i = 0; i < sumCount; i++)
    {
        sums[i] = FS_ParseSum(s_sumTokens[i]);
        // Takes a reference for each name; below it is either released with the unchanged list or
        // handed over to s_pureNames.
        names[i] = Scr_InternText(s_nameTokens[i]);
    }

    // Stays false for an empty list: without pure rules no pack already read can break them.
    bool packReadIsOff = false;
    if (sumCount)
    {
        for (const ReferencedPack *ref = FS_ReferencedPacks(); ref && !packReadIsOff; ref = ref->next)
        {
            bool listed = false;
            for (int i = 0; i < sumCount && !listed; i++)
                listed = sums[i] == ref->checksum && !I_CompareNoCase(Scr_StringText(names[i]), ref->baseName);
            packReadIsOff = !listed;
        }
    }
    if (!packReadIsOff && sumCount == fs.pureCount)
    {
        // Compares without regard to order: the list 7 "a", 9 "b" equals 9 "b", 7 "a". An
        // unchanged list returns early, so playback is not halted and the loose-read marker is
        // kept.
        bool same = true;
        for (int i = 0; i < sumCount && same; i++)
        {
            bool found = false;
            for (int j = 0; j < fs.pureCount && !found; j++)
                found = fs.pureChecksums[j] == sums[i] && !I_CompareNoCase(FS_PurePackName(j), Scr_StringText(names[i]));
            same = found;
        }
        if (same)
        {
            FS_ReleaseNames(names, sumCount);
            return false;
        }
    }

    // Streams read through the packs whose rules change now.
    SND_HaltPlayback(SND_HALT_KEEP_SAMPLES);
    FS_ClearPureList();
    FS_SetPureChecksums(sums, sumCount);
    // The references move with the ids, so the scratch array must not release them afterwards.
    memcpy(s_pureNames, names, sizeof(ScrStringId) * static_cast<size_t>(sumCount));
    s_pureNameCount = sumCount;
    if (sumCount)
    {
        Com_PrintDevChannel(CON_CHANNEL_FILES, "Connected to a pure server.\n");
        FS_ClearLooseReadMarker();
    }
    return packReadIsOff;
}

// The caller's arrays need room for FS_MAX_SERVER_FILES entries, and the caller owns the
// references put into names.
int FS_SetServerReferencedFiles(const char *sumsText, const char *namesText, int32_t *sums, ScrStringId *names)
{
    const int count = FS_SplitList(sumsText, s_sumTokens, FS_MAX_SERVER_FILES);
    const bool haveNames = namesText && namesText[0];
    const int nameCount = haveNames ? FS_SplitList(namesText, s_nameTokens, FS_MAX_SERVER_FILES) : 0;
    // Two empty texts are a valid empty list and give 0; sums without names, or the reverse, are
    // an error.
    if (nameCount != count && (haveNames || count))
    {
        Com_Error(ERR_DROP, "file sum/name mismatch");
        return 0;
    }
    for (int i = 0; i < count; i++)
    {
        sums[i] = FS_ParseSum(s_sumTokens[i]);
        names[i] = Scr_InternText(s_nameTokens[i]);
    }
    return count;
}

static void FS_SetServerList(ServerFileList *list, const char *sumsText, const char *namesText)
{
    FS_ReleaseNames(list->names, list->count);
    // The list counts as empty while the new texts are parsed, so a mismatch error does not leave
    // the old count over released names.
    list->count = 0;
    list->count = FS_SetServerReferencedFiles(sumsText, namesText, list->sums, list->names);
}

void FS_SetServerReferencedPacks(const char *sumsText, const char *namesText)
{
    FS_SetServerList(&s_serverPacks, sumsText, namesText);
}

// The numbers are zone file sizes rather than checksums but take the same parser, which narrows
// them to 32 bits.
void FS_SetServerReferencedZones(const char *sizesText, const char *namesText)
{
    FS_SetServerList(&s_serverZones, sizesText, namesText);
}

int FS_ServerReferencedPackCount()
{
    return s_serverPacks.count;
}

int FS_ServerReferencedZoneCount()
{
    return s_serverZones.count;
}

void FS_ClearServerReferencedFiles()
{
    FS_ReleaseNames(s_serverPacks.names, s_serverPacks.count);
    FS_ReleaseNames(s_serverZones.names, s_serverZones.count);
    s_serverPacks.count = 0;
    s_serverZones.count = 0;
}

// ---------------------------------------------------------------------------
// Downloads

bool FS_IsStockPackName(const char *name)
{
    for (int i = 0; i <= 24; i++)
    {
        // Covers "main/qz_00" to "main/qz_24", both ends included; the comparison returns zero on
        // a match.
        if (!FS_CompareNames(name, va("%s/qz_%02d", "main", i)))
            return true;
    }
    const char *localized = I_FindNoCase(name, "localized_");
    if (!localized)
        return false;
    // Ten is the length of "localized_". For "main/localized_english_qz03" the prefix is 15
    // characters, "main/localized_", and the rest is "english_qz03", which contains "_qz03" and so
    // counts as stock.
    const int prefixLength = static_cast<int>(localized - name) + 10;
    char prefix[MAX_OSPATH];
    if (prefixLength >= MAX_OSPATH)
        return false;
    memcpy(prefix, name, static_cast<size_t>(prefixLength));
    prefix[prefixLength] = 0;
    // The part up to and including "localized_" has to be exactly that of "main", so a mod's
    // localized pack is not taken for a stock one.
    if (FS_CompareNames(prefix, va("%s/localized_", "main")))
        return false;
    char rest[MAX_OSPATH];
    I_strncpyz(rest, sizeof(rest), name + prefixLength);
    // The search below is case-sensitive, so the rest is lowered first.
    I_ToLowerInPlace(rest);
    for (int i = 0; i <= 24; i++)
    {
        if (strstr(rest, va("_qz%02d", i)))
            return true;
    }
    return false;
}

bool FS_IsServerOnlyPack(const char *name)
{
    return I_FindNoCase(name, "_svr_") != nullptr;
}

const char *FS_DescrambleStoredName()
{
    // Kept scrambled so that the name is not a plain string of the program.
    static const unsigned char stored[] = {0x6e, 0x69, 0x5d, 0x5a, 0x6d, 0x5e, 0x6c};
    constexpr int shift = 7;
    // One byte longer than the table for the terminator. Each call writes the same text again, so
    // earlier pointers stay valid.
    static char name[sizeof(stored) + 1];
    for (size_t i = 0; i < sizeof(stored); i++)
        name[i] = static_cast<char>(stored[i] + shift);
    name[sizeof(stored)] = 0;
    return name;
}

// out writes into buffer, so both name the same memory: entries are appended through out, while
// buffer is overwritten directly to report a single unavailable pack.
static int FS_NeedPacks(BoundedText *out, char *buffer, bool dlstring)
{
    const char *game = FS_DvarText(fs_gameDirVar);
    for (int i = 0; i < s_serverPacks.count; i++)
    {
        const char *name = s_serverPacks.names[i] ? Scr_StringText(s_serverPacks.names[i]) : "";
        if (game[0] && FS_IsServerOnlyPack(name))
            continue;
        if (FS_StartsWithNoCase(name, "usermaps"))
        {
            char folder[MAX_OSPATH];
            if (!FS_UserMapPackFolder(name, folder, sizeof(folder)))
            {
                Com_Error(ERR_DROP, "\x15" "Invalid QZD info from server: %s", name);
                return FS_NEED_UNAVAILABLE;
            }
            // Has to come before the checksum lookup: mounting the map's folder can bring in a
            // pack the client already has, which would otherwise be listed as missing.
            FS_AddGameFolderOnce(folder);
        }
        if (FS_FindLoadedPack(s_serverPacks.sums[i]) || !name[0])
            continue;
        char clean[MAX_OSPATH];
        // The slash test keeps the game "mods/a" from claiming a pack of "mods/ab". The index is
        // in range because the whole game name matched.
        const bool inMod = game[0] && !I_CompareNoCaseN(name, game, static_cast<int>(strlen(game))) &&
                           name[strlen(game)] == '/';
        // A name that is not a plain game path is never fetched.
        const bool safe = FS_SanitizeGamePath(name, clean) && !strcmp(clean, name);
        // A missing pack can be fetched only with a game folder set, from that folder or
        // "usermaps", when it is no stock pack and sanitizing leaves its name unchanged.
        if (!game[0] || (!inMod && !FS_StartsWithNoCase(name, "usermaps")) || FS_IsStockPackName(name) || !safe)
        {
            // Replaces whatever was collected so far: one pack that cannot be had makes the rest
            // pointless, and the caller is given just that name.
            I_FormatToBuffer(buffer, FS_NEED_DOWNLOADS_SIZE, "%s.qzd", name);
            return FS_NEED_UNAVAILABLE;
        }
        if (dlstring)
        {
            out->Append(va("@%s.qzd@%s.qzd", name, name));
        }
        else
        {
            char line[FS_NEED_DOWNLOADS_SIZE];
            I_FormatToBuffer(line, sizeof(line), "%s.qzd%s\n", name,
                             FS_BasePathEntryExists(va("%s.qzd/", name)) ? " (local file exists with wrong checksum)"
                                                                          : "");
            out->Append(line);
        }
    }
    if (!buffer[0])
        return FS_NEED_NOTHING;
    Com_PrintChannel(CON_CHANNEL_FILES, "Need qzds: %s\n", buffer);
    return FS_NEED_DOWNLOADABLE;
}

static int FS_NeedZones(BoundedText *out, char *zonePart, bool dlstring)
{
    const char *game = FS_DvarText(fs_gameDirVar);
    const size_t gameLength = strlen(game);
    for (int i = 0; i < s_serverZones.count; i++)
    {
        const char *name = s_serverZones.names[i] ? Scr_StringText(s_serverZones.names[i]) : "";
        const size_t length = strlen(name);
        int location = ZONE_LOCATION_LANGUAGE;
        const char *file = name;
        // With game "mods/x", the zone "mods/x/mod" is 10 long, more than 6 + 1, so skipping 7
        // characters leaves "mod". The length test guarantees at least one character after the
        // slash.
        if (FS_StartsWithNoCase(name, "mods") && length > gameLength + 1)
        {
            location = ZONE_LOCATION_MOD;
            file = name + gameLength + 1;
        }
        else if (FS_StartsWithNoCase(name, "usermaps") && length >= 10)
        {
            location = ZONE_LOCATION_USERMAP;
            file = name + 9;
        }
        if (!name[0])
            continue;
        const int localSize = DB_ZoneFileSize(file, location);
        // Size is the only test here; a local file of equal size counts as the right one.
        if (localSize == s_serverZones.sums[i])
            continue;
        // A mod or user-map zone whose file part is not a plain zone name
        // ("../", folders) is never fetched: its download path would leave
        // the game folders.
        if (location == ZONE_LOCATION_LANGUAGE || !DB_IsValidZoneName(file))
        {
            I_FormatToBuffer(zonePart, FS_NEED_DOWNLOADS_SIZE, "%s.ff", name);
            return FS_NEED_UNAVAILABLE;
        }
        char path[MAX_OSPATH];
        if (location == ZONE_LOCATION_MOD)
        {
            I_FormatToBuffer(path, sizeof(path), "%s/%s", game, file);
        }
        else
        {
            char map[MAX_OSPATH];
            I_strncpyz(map, sizeof(map), file);
            // A map's load zone lives in the map's own folder: "arena_load" gives the map "arena"
            // and the path "usermaps/arena/arena_load".
            if (char *load = strstr(map, "_load"))
                *load = 0;
            I_FormatToBuffer(path, sizeof(path), "usermaps/%s/%s", map, file);
        }
        if (dlstring)
            out->Append(va("@%s.ff@%s.ff", path, path));
        else
            out->Append(va("%s.ff%s\n", path, localSize ? " (local file exists with wrong filesize)" : ""));
    }
    if (!zonePart[0])
        return FS_NEED_NOTHING;
    Com_PrintChannel(CON_CHANNEL_FILES, "Need FFs: %s\n", zonePart);
    return FS_NEED_DOWNLOADABLE;
}

int FS_NeedDownloads(char *buffer, bool dlstring)
{
    buffer[0] = 0;
    BoundedText packs{buffer, FS_NEED_DOWNLOADS_SIZE, false};
    const int packResult = FS_NeedPacks(&packs, buffer, dlstring);
    if (packResult == FS_NEED_UNAVAILABLE)
        return FS_NEED_UNAVAILABLE;

    // Zones are collected apart from the packs, so an unavailable zone can replace the pack text
    // and the console line shows zones alone.
    char zonePart[FS_NEED_DOWNLOADS_SIZE] = "";
    BoundedText zones{zonePart, sizeof(zonePart), false};
    const int zoneResult = FS_NeedZones(&zones, zonePart, dlstring);
    if (zoneResult == FS_NEED_UNAVAILABLE)
    {
        I_strncpyz(buffer, FS_NEED_DOWNLOADS_SIZE, zonePart);
        return FS_NEED_UNAVAILABLE;
    }
    // The zone text goes in whole or not at all. If it does not fit behind the packs the buffer
    // holds packs only, while the result still reports files to download.
    packs.Append(zonePart);
    return (packResult || zoneResult) ? FS_NEED_DOWNLOADABLE : FS_NEED_NOTHING;
}
