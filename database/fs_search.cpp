// Search paths and packs: the ordered list of folders and zip packs built from
// the fs_* dvars, the packs' name hashes and checksums, the referenced-pack
// list, the pure checksum list and the "path" and "fullpath" commands.
#include "database/fs_local.h"

#include "database/fs_server.h"
#include "database/localize.h"
#include "database/strfile.h"
#include "sound/snd.h"
#include "universal/cmd.h"
#include "universal/com_checksum.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_files.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Builds and owns the one ordered list of folders and packs, together with the pack checksums, the
// pure list and the referenced-pack list that go with it, all held in this shared state.
// FS_StartFileSystem and FS_Reinitialize run FS_Startup, which registers the dvars and mounts
// folders through FS_AddGameFolder; each mounted folder brings in its packs through
// FS_AddPacksOfFolder and FS_OpenPackFile. A new entry goes ahead of the older ones of its kind,
// so the order of mounting is the reverse of the order of searching. FS_Startup does not empty the
// list, so a restart has to go through FS_ShutdownFileSystem first.
FsState fs;
// Guards the referenced-pack list while it is extended or cleared. It is not recursive, so the
// functions here that take it must not be called with it held.
std::mutex fs_lock;

// These pointers are null until FS_RegisterDvars has run; the FS_Dvar helpers below turn a null
// dvar into an empty text, false or 0.
Dvar *fs_debug;
Dvar *fs_copyfiles;
Dvar *fs_cdpath;
Dvar *fs_basepath;
Dvar *fs_basegame;
Dvar *fs_gameDirVar;
Dvar *fs_ignoreLocalized;
Dvar *fs_homepath;
Dvar *fs_usedevdir;

// Letters of a pack's language name after "localized_".
static constexpr int FS_MAX_LANGUAGE_NAME = 63;
static const char FS_LOCALIZED_PREFIX[] = "localized_";
// Must equal the letter count of FS_LOCALIZED_PREFIX: it is used both to compare the prefix and to
// skip past it.
static constexpr int FS_LOCALIZED_PREFIX_LENGTH = 10;

// The result is never null, so callers can test its first character or compare it directly.
const char *FS_DvarText(const Dvar *dvar)
{
    return (dvar && dvar->current.string) ? dvar->current.string : "";
}

bool FS_DvarBool(const Dvar *dvar)
{
    return dvar && dvar->current.enabled;
}

int FS_DvarInt(const Dvar *dvar)
{
    return dvar ? dvar->current.integer : 0;
}

// Gives an index that is in range for the language table, whatever the dvar holds: a missing dvar,
// an unknown name or a number out of range all become language 0.
int FS_CurrentLanguage()
{
    const Dvar *language = Dvar_LookupByName("loc_language");
    if (!language)
        return 0;
    // The dvar may hold a language name or an index, so its type decides which member of the value
    // is read.
    int index = language->type == DVAR_TYPE_STRING ? Loc_LanguageIndexForName(FS_DvarText(language))
                                                   : language->current.integer;
    return (index >= 0 && index < LOC_LANGUAGE_COUNT) ? index : 0;
}

bool FS_Initialized()
{
    return fs.initialized;
}

SearchPath *FS_SearchPaths()
{
    return fs.searchPaths;
}

const char *FS_CurrentGameFolder()
{
    return fs.gameFolder;
}

int FS_PackedFileCount()
{
    return fs.packedFileCount;
}

int FS_ChecksumFeed()
{
    return fs.checksumFeed;
}

// Non-localized entries pass in every case. A localized one passes only if its language is the
// current one and fs_ignoreLocalized is off; the language is looked up on each call, so a change
// takes effect without rebuilding the list.
bool FS_SearchPathPasses(const SearchPath *searchPath)
{
    if (!searchPath->localized)
        return true;
    if (FS_DvarBool(fs_ignoreLocalized))
        return false;
    return searchPath->language == FS_CurrentLanguage();
}

// ---------------------------------------------------------------------------
// Pure list

void FS_SetPureChecksums(const int32_t *checksums, int count)
{
    // The count is clamped to 0..FS_MAX_PURE_PACKS, so checksums beyond the array's size are
    // dropped.
    if (count < 0)
        count = 0;
    if (count > FS_MAX_PURE_PACKS)
        count = FS_MAX_PURE_PACKS;
    // With a count of 0 the source is not read, so it may be null then. A count of 0 also means no
    // restriction, see FS_PackOnPureList.
    if (count)
        memcpy(fs.pureChecksums, checksums, sizeof(int32_t) * static_cast<size_t>(count));
    fs.pureCount = count;
}

void FS_ClearPureList()
{
    fs.pureCount = 0;
    FS_ReleasePureNames();
}

int FS_PureListCount()
{
    return fs.pureCount;
}

// Only records the flag; FS_PackOnPureList does not look at it.
void FS_SetClientPureBypass(bool bypass)
{
    fs.pureBypass = bypass;
}

// An empty list lets every pack through. Otherwise the pack's plain checksum decides, not
// pureChecksum, which changes with the checksum feed.
bool FS_PackOnPureList(const Pack *pack)
{
    if (!fs.pureCount)
        return true;
    for (int i = 0; i < fs.pureCount; i++)
    {
        if (fs.pureChecksums[i] == pack->checksum)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Referenced packs

void FS_AddReferencedPack(const SearchPath *searchPath)
{
    // Folders have no checksum to report, and localized packs are left out of the list.
    if (!searchPath->pack || searchPath->localized)
        return;
    const Pack *pack = searchPath->pack;
    // Held across both the walk and the append, so two threads cannot add the same pack twice or
    // lose a node.
    std::lock_guard<std::mutex> lock(fs_lock);
    ReferencedPack **tail = &fs.referencedPacks;
    for (ReferencedPack *ref = fs.referencedPacks; ref; ref = ref->next)
    {
        // Both name and checksum must agree, so equal copies of a pack in two folders are listed
        // once, while packs that share a name but differ in content are each listed.
        if (ref->checksum == pack->checksum && !I_CompareNoCase(ref->baseName, pack->baseName))
            return;
        // After the loop, tail points at the link that ends the list, or at the list head when it
        // is empty. Appending there keeps the packs in the order of first use.
        tail = &ref->next;
    }
    // The node's next link is not set here: the end of the list relies on Z_Malloc returning
    // zeroed memory.
    ReferencedPack *ref = static_cast<ReferencedPack *>(Z_Malloc(sizeof(ReferencedPack)));
    ref->checksum = pack->checksum;
    I_strncpyz(ref->baseName, sizeof(ref->baseName), pack->baseName);
    I_strncpyz(ref->gameDir, sizeof(ref->gameDir), pack->gameDir);
    *tail = ref;
}

// Empties the list and also resets the referenced mark on each mounted pack. It reads the search
// path entries, so it has to run while they and their packs still exist.
void FS_ClearReferencedPacks()
{
    std::lock_guard<std::mutex> lock(fs_lock);
    ReferencedPack *ref = fs.referencedPacks;
    while (ref)
    {
        // Read before the node is freed, since the link lives inside it.
        ReferencedPack *next = ref->next;
        free(ref);
        ref = next;
    }
    fs.referencedPacks = nullptr;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (sp->pack)
            sp->pack->referenced = 0;
    }
}

const ReferencedPack *FS_ReferencedPacks()
{
    return fs.referencedPacks;
}

// ---------------------------------------------------------------------------
// Packs
//
// Stored format: ".qzd" files are zip archives (the zip format's own local
// headers and central directory, read by minizip). Entry names are game
// paths, backslashes between folders taken as '/'; entries whose names could
// leave the game tree ("..", "::", a leading separator, control characters)
// or whose size reaches FS_MAX_PACK_ENTRY_SIZE are ignored. The pack checksum
// is the CRC-32 of the entries' stored CRC-32 values (4 bytes little-endian
// each) in directory order, for the entries whose uncompressed size is not 0.

int FS_PackNameHash(const char *name, int hashSize)
{
    // The sum is unsigned so that a long name wraps around instead of overflowing a signed
    // integer.
    uint32_t sum = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++)
    {
        int c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        else if (c == '\\')
            c = '/';
        sum += static_cast<uint32_t>(c) * static_cast<uint32_t>(119 + i);
    }
    const int32_t h = static_cast<int32_t>(sum);
    return (h ^ (h >> 10) ^ (h >> 20)) & (hashSize - 1);
}

// Gives the first power of two above the entry count, unless the limit stops the doubling: 4 or 5
// entries give 8 buckets, none gives 1. FS_PackNameHash needs the power of two.
static int FS_BucketCountFor(int entryCount)
{
    int buckets = 1;
    while (buckets <= entryCount && buckets < FS_MAX_PACK_BUCKETS)
        buckets <<= 1;
    return buckets;
}

// True when a zip entry name can be served: the sanitized form must equal the
// name itself (a folder entry keeps its one trailing '/').
static bool FS_PackEntryNameUsable(const char *name)
{
    char clean[MAX_OSPATH];
    if (!name[0] || !FS_SanitizeGamePath(name, clean))
        return false;
    return !strcmp(clean, name);
}

// The zip end record counts entries in 16 bits: a directory of 65535 or more
// entries records 0xffff there, and the reader then walks on until a record
// is not a directory entry. After that many entries, that record is the end
// of the directory, not damage.
static bool FS_DirectoryCountOverflowed(uLong recordedCount, int entriesRead)
{
    return recordedCount == 0xffff && entriesRead >= 0xffff;
}

// An entry kept from the directory walk until the totals are known, so that FS_OpenPackFile can
// allocate all entries and names in one block.
struct PackScanEntry
{
    // The offset of the entry's record in the zip's central directory, as unzGetOffset returns it,
    // not the place of the file's data.
    uint32_t pos;
    std::string name;
};

// Walks the whole zip directory once, gathers the usable names and the CRC values, then builds the
// hash table. Returns null when the file cannot be opened or its directory is damaged, with the
// zip closed and nothing allocated. On success the pack owns the open zip handle until
// FS_FreePack; the caller still has to fill in gameDir.
Pack *FS_OpenPackFile(const char *zipPath, const char *baseName)
{
    unzFile zip = unzOpen(zipPath);
    if (!zip)
        return nullptr;

    unz_global_info globalInfo;
    if (unzGetGlobalInfo(zip, &globalInfo) != UNZ_OK)
    {
        unzClose(zip);
        return nullptr;
    }

    std::vector<PackScanEntry> scanned;
    std::vector<uint8_t> crcBytes;
    int entryCount = 0;
    bool corrupt = false;
    int status = unzGoToFirstFile(zip);
    // A zip without entries has no first record to read, which is not damage: it becomes a pack
    // with no files. A failure counts as damage only if the end record promises entries.
    if (status != UNZ_OK && status != UNZ_END_OF_LIST_OF_FILE)
        corrupt = globalInfo.number_entry != 0;
    while (status == UNZ_OK)
    {
        char name[MAX_OSPATH];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
        {
            corrupt = true;
            break;
        }
        // Counts every directory entry, including folders and those ignored below, so it can be
        // larger than the number of indexed names.
        entryCount++;
        // This comes before the name and size checks, so ignored entries still count toward the
        // checksum.
        if (info.uncompressed_size != 0)
        {
            const uint32_t crc = static_cast<uint32_t>(info.crc);
            const uint8_t bytes[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
            crcBytes.insert(crcBytes.end(), bytes, bytes + 4);
        }
        const uLong pos = unzGetOffset(zip);
        // minizip writes no terminator when the name fills the buffer, so one is forced before the
        // string functions run.
        name[sizeof(name) - 1] = 0;
        // Some zip tools write backslashes between folders; game paths compare
        // them as '/'.
        std::replace(name, name + strlen(name), '\\', '/');
        // The first test catches names cut off by the buffer, the second names with a zero byte
        // inside, which would otherwise pass as their shorter first part.
        if (info.size_filename >= sizeof(name) || strlen(name) != info.size_filename || !FS_PackEntryNameUsable(name))
        {
            Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: ignoring entry with a bad name in %s\n", zipPath);
        }
        else if (info.uncompressed_size >= FS_MAX_PACK_ENTRY_SIZE || info.compressed_size >= FS_MAX_PACK_ENTRY_SIZE)
        {
            Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: ignoring %s in %s: 2 GB or larger\n", name,
                                    zipPath);
        }
        else if (pos > 0xFFFFFFFFul)
        {
            Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: ignoring %s in %s: directory too large\n", name,
                                    zipPath);
        }
        else
        {
            // Names are stored in lower case.
            I_ToLowerInPlace(name);
            scanned.push_back({static_cast<uint32_t>(pos), name});
        }
        status = unzGoToNextFile(zip);
        if (status == UNZ_BADZIPFILE && FS_DirectoryCountOverflowed(globalInfo.number_entry, entryCount))
            status = UNZ_END_OF_LIST_OF_FILE;
        // Any other status also ends the loop, so a directory that breaks off midway rejects the
        // whole pack instead of serving part of it.
        if (status != UNZ_OK && status != UNZ_END_OF_LIST_OF_FILE)
            corrupt = true;
    }
    if (corrupt)
    {
        Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: %s has a damaged zip directory; skipped\n", zipPath);
        unzClose(zip);
        return nullptr;
    }

    const int indexed = static_cast<int>(scanned.size());
    size_t nameBytes = 0;
    for (const PackScanEntry &entry : scanned)
        nameBytes += entry.name.size() + 1;

    Pack *pack = static_cast<Pack *>(Z_Malloc(sizeof(Pack)));
    // Sized from all entries, not only the indexed ones, so the table is at least as large as the
    // names need, up to the limit.
    pack->bucketCount = FS_BucketCountFor(entryCount);
    // The buckets must start out null, since the loop below links each first entry to whatever its
    // bucket holds; this relies on zeroed memory from Z_Malloc.
    pack->buckets = static_cast<PackFileEntry **>(Z_Malloc(sizeof(PackFileEntry *) * static_cast<size_t>(pack->bucketCount)));
    // Entries and their names in one block, freed with the pack.
    pack->entries = static_cast<PackFileEntry *>(Z_Malloc(sizeof(PackFileEntry) * static_cast<size_t>(indexed) + nameBytes + 1));
    // The name texts start right after the last entry. nameBytes includes one terminator per name,
    // so the copies below fill that space exactly.
    char *names = reinterpret_cast<char *>(pack->entries + indexed);
    for (int i = 0; i < indexed; i++)
    {
        PackFileEntry *entry = &pack->entries[i];
        const std::string &name = scanned[static_cast<size_t>(i)].name;
        memcpy(names, name.c_str(), name.size() + 1);
        entry->name = names;
        names += name.size() + 1;
        entry->pos = scanned[static_cast<size_t>(i)].pos;
        const int bucket = FS_PackNameHash(entry->name, pack->bucketCount);
        // Each entry goes to the front of its chain, so of two entries with the same name the
        // later one in the directory comes first.
        entry->next = pack->buckets[bucket];
        pack->buckets[bucket] = entry;
    }
    pack->indexedCount = indexed;
    pack->entryCount = entryCount;
    pack->zipReader = zip;
    // Seeded with 0, this value depends only on the pack's contents and can be compared between
    // programs.
    pack->checksum = static_cast<int32_t>(Crc32_Update(0, crcBytes.data(), crcBytes.size()));
    // The same bytes seeded with the checksum feed. It is computed only here, so the feed must be
    // set before the pack is opened and a new feed needs the packs opened again.
    pack->pureChecksum = static_cast<int32_t>(Crc32_Update(static_cast<uint32_t>(fs.checksumFeed), crcBytes.data(), crcBytes.size()));
    I_strncpyz(pack->fileName, sizeof(pack->fileName), zipPath);
    I_strncpyz(pack->baseName, sizeof(pack->baseName), baseName);
    const size_t baseLength = strlen(pack->baseName);
    // Only a name longer than the extension is cut: "qz_00.qzd" becomes "qz_00", while a bare
    // ".qzd" stays as it is.
    if (baseLength > 4 && !I_CompareNoCase(pack->baseName + baseLength - 4, ".qzd"))
        pack->baseName[baseLength - 4] = 0;
    // FS_FreePack does not take this back; FS_Startup and FS_ShutdownFileSystem reset the total
    // instead.
    fs.packedFileCount += entryCount;
    return pack;
}

// Accepts null, which FS_ShutdownFileSystem relies on for folder entries. The names need no call
// of their own because they share the block of the entries. It does not unlink the pack from the
// search paths.
void FS_FreePack(Pack *pack)
{
    if (!pack)
        return;
    if (pack->zipReader)
        unzClose(static_cast<unzFile>(pack->zipReader));
    free(pack->entries);
    free(pack->buckets);
    free(pack);
}

// ---------------------------------------------------------------------------
// Building the list

static SearchPath *FS_NewSearchPath()
{
    return static_cast<SearchPath *>(Z_Malloc(sizeof(SearchPath)));
}

// A non-localized entry goes to the head; a localized one before the first
// localized entry (at the end when there is none), so that every
// non-localized entry is searched before every localized one.
static void FS_InsertSearchPath(SearchPath *entry)
{
    if (!entry->localized)
    {
        entry->next = fs.searchPaths;
        fs.searchPaths = entry;
        return;
    }
    // With N for non-localized and L for localized, a list N1 L1 becomes N1 L2 L1 when L2 is
    // added, and N2 N1 L2 L1 when N2 follows. The link pointer makes an empty list and an append
    // at the end need no special case.
    SearchPath **link = &fs.searchPaths;
    while (*link && !(*link)->localized)
        link = &(*link)->next;
    entry->next = *link;
    *link = entry;
}

static bool FS_IsLocalizedPackName(const char *name)
{
    return !I_CompareNoCaseN(name, FS_LOCALIZED_PREFIX, FS_LOCALIZED_PREFIX_LENGTH);
}

// Copies the letters after the prefix up to the first non-letter: "localized_english_qzd0.qzd"
// gives "english", and "localized_0.qzd" gives an empty text. The name must already have passed
// FS_IsLocalizedPackName, and out must hold FS_MAX_LANGUAGE_NAME + 1 characters.
static void FS_PackLanguageName(const char *name, char *out)
{
    int length = 0;
    for (const char *p = name + FS_LOCALIZED_PREFIX_LENGTH;
         length < FS_MAX_LANGUAGE_NAME && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')); ++p)
        out[length++] = *p;
    out[length] = 0;
}

struct PackSortItem
{
    std::string key; // the name with "localized_" replaced by ten spaces
    std::string name;
    bool localized;
    bool english;
};

// Sorts for insertion, not for search: what sorts later is inserted later and is searched earlier.
// English therefore comes first among the localized packs and ends up behind the other languages.
static bool FS_PackCompare(const PackSortItem &a, const PackSortItem &b)
{
    if (a.localized && b.localized && a.english != b.english)
        return a.english;
    return FS_CompareNames(a.key.c_str(), b.key.c_str()) < 0;
}

static void FS_PrintSupportedLanguagesOnce()
{
    // The flag keeps a folder full of badly named packs from repeating the language list for each
    // one.
    if (fs.languagesPrinted)
        return;
    fs.languagesPrinted = true;
    Com_PrintChannel(CON_CHANNEL_FILES, "Supported languages are:\n");
    for (int i = 0; i < LOC_LANGUAGE_COUNT; i++)
        Com_PrintChannel(CON_CHANNEL_FILES, "    %s\n", Loc_LanguageName(i));
}

// Lists, sorts and opens the packs of one folder and adds an entry for each good one. A bad name
// or a damaged pack costs only that pack; an empty main folder under the base path is fatal.
static void FS_AddPacksOfFolder(const char *basePath, const char *gameFolder, bool folderLocalized, int folderLanguage)
{
    char folderPath[MAX_OSPATH];
    if (!FS_BuildOSPath(basePath, gameFolder, "", folderPath, true))
        return;
    // FS_BuildOSPath leaves a trailing separator for the empty name.
    size_t folderLength = strlen(folderPath);
    if (folderLength > 1 && folderPath[folderLength - 1] == '/')
        folderPath[folderLength - 1] = 0;

    int count = 0;
    const char **files = Sys_ListFiles(folderPath, "qzd", nullptr, &count, false);
    if (count > FS_MAX_PACKS_PER_FOLDER)
    {
        Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: Exceeded max number of qzd files in %s/%s (%i/%i)\n",
                                basePath, gameFolder, count, FS_MAX_PACKS_PER_FOLDER);
        count = FS_MAX_PACKS_PER_FOLDER;
    }

    // True only for "main" directly under fs_basepath. A language folder such as "main/english" or
    // a main folder under another path escapes both the fatal check and the "qz_" name rule below.
    const bool baseMainFolder = !I_CompareNoCase(gameFolder, "main") && !I_CompareNoCase(basePath, FS_DvarText(fs_basepath));
    if (baseMainFolder && count == 0)
    {
        // Freed before Com_Error, because a fatal error is not expected to come back here.
        Sys_FreeFileList(files);
        Com_Error(ERR_FATAL, "No QZD files found in /main");
        return;
    }

    std::vector<PackSortItem> items;
    items.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
    {
        PackSortItem item;
        // Copied, since the file list is freed before the packs are opened.
        item.name = files[i];
        item.localized = FS_IsLocalizedPackName(files[i]);
        item.key = item.localized ? std::string(FS_LOCALIZED_PREFIX_LENGTH, ' ') + (files[i] + FS_LOCALIZED_PREFIX_LENGTH)
                                  : item.name;
        char language[FS_MAX_LANGUAGE_NAME + 1] = "";
        if (item.localized)
            FS_PackLanguageName(files[i], language);
        item.english = item.localized && !I_CompareNoCase(language, "english");
        items.push_back(std::move(item));
    }
    Sys_FreeFileList(files);
    std::stable_sort(items.begin(), items.end(), FS_PackCompare);

    for (const PackSortItem &item : items)
    {
        const char *name = item.name.c_str();
        // A pack takes the folder's language unless its own name carries one; the name then wins,
        // even inside another language's folder.
        bool localized = folderLocalized;
        int language = folderLanguage;
        if (item.localized)
        {
            char languageName[FS_MAX_LANGUAGE_NAME + 1];
            FS_PackLanguageName(name, languageName);
            if (!languageName[0])
            {
                Com_PrintWarningChannel(CON_CHANNEL_FILES,
                                        "WARNING: Localized assets qzd file %s/%s/%s has invalid name (no language "
                                        "specified). Proper naming convention is: localized_[language]_qzd#.qzd\n",
                                        basePath, gameFolder, name);
                continue;
            }
            language = Loc_LanguageIndexForName(languageName);
            if (language < 0)
            {
                Com_PrintWarningChannel(CON_CHANNEL_FILES,
                                        "WARNING: Localized assets qzd file %s/%s/%s has invalid name (bad language "
                                        "name specified). Proper naming convention is: localized_[language]_qzd#.qzd\n",
                                        basePath, gameFolder, name);
                FS_PrintSupportedLanguagesOnce();
                continue;
            }
            // A localized pack in an ordinary folder becomes a localized entry, so it is searched
            // after all non-localized ones.
            localized = true;
        }
        else if (baseMainFolder && I_CompareNoCaseN(name, "qz_", 3) != 0)
        {
            Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: Invalid QZD %s in \\main.\n", name);
            continue;
        }

        char zipPath[MAX_OSPATH];
        if (!FS_BuildOSPath(basePath, gameFolder, name, zipPath, true))
            continue;
        Pack *pack = FS_OpenPackFile(zipPath, name);
        if (!pack)
        {
            Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: %s is not a valid zip file; skipped\n", zipPath);
            continue;
        }
        // Includes the language folder when there is one, as in "main/english".
        I_strncpyz(pack->gameDir, sizeof(pack->gameDir), gameFolder);

        SearchPath *entry = FS_NewSearchPath();
        entry->pack = pack;
        entry->localized = localized;
        entry->language = localized ? language : 0;
        entry->isMain = !I_CompareNoCase(gameFolder, "main");
        entry->isPlayers = !I_CompareNoCase(gameFolder, "players");
        FS_InsertSearchPath(entry);
    }
}

// Adds one folder and then its packs. Localized folders are named after the game folder and the
// language, such as "main/english", and are skipped when they hold nothing; a non-localized folder
// is added without that check.
static void FS_AddSearchPathDir(const char *basePath, const char *gameDir, bool localized, int language)
{
    char gameFolder[MAX_OSPATH];
    if (localized)
    {
        char shortFolder[64];
        I_FormatToBuffer(shortFolder, sizeof(shortFolder), "%s/%s", gameDir, Loc_LanguageName(language));
        I_strncpyz(gameFolder, sizeof(gameFolder), shortFolder);
    }
    else
    {
        I_strncpyz(gameFolder, sizeof(gameFolder), gameDir);
    }

    // A folder that is already mounted keeps its first entry and place. The function then leaves
    // before fs.gameFolder is touched, so adding a folder again does not change the current game
    // folder.
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (!sp->dir || I_CompareNoCase(sp->dir->path, basePath) || I_CompareNoCase(sp->dir->gamedir, gameFolder))
            continue;
        if (sp->localized != static_cast<int>(localized))
            Com_PrintWarningChannel(CON_CHANNEL_FILES,
                                    "WARNING: game folder %s/%s added as both localized & non-localized. Using folder "
                                    "as %s\n",
                                    basePath, gameFolder, sp->localized ? "localized" : "non-localized");
        if (sp->localized && sp->language != language)
            Com_PrintWarningChannel(CON_CHANNEL_FILES,
                                    "WARNING: game folder %s/%s re-added as localized folder with different language\n",
                                    basePath, gameFolder);
        return;
    }

    if (localized)
    {
        char folderPath[MAX_OSPATH];
        if (!FS_BuildOSPath(basePath, gameFolder, "", folderPath, true) || !Sys_DirectoryHasContent(folderPath))
            return;
    }
    else
    {
        // Each newly added ordinary folder becomes the current game folder, so the last one
        // FS_Startup mounts stays in force.
        I_strncpyz(fs.gameFolder, sizeof(fs.gameFolder), gameDir);
    }

    // The folder's entry goes in before its packs. As later entries are placed ahead, the packs of
    // a folder are searched before its loose files.
    SearchPath *entry = FS_NewSearchPath();
    entry->dir = static_cast<SearchPathDir *>(Z_Malloc(sizeof(SearchPathDir)));
    I_strncpyz(entry->dir->path, sizeof(entry->dir->path), basePath);
    I_strncpyz(entry->dir->gamedir, sizeof(entry->dir->gamedir), gameFolder);
    entry->localized = localized;
    entry->language = localized ? language : 0;
    entry->isMain = !I_CompareNoCase(gameDir, "main");
    entry->isPlayers = !I_CompareNoCase(gameDir, "players");
    FS_InsertSearchPath(entry);

    FS_AddPacksOfFolder(basePath, gameFolder, localized, entry->language);
}

void FS_AddGameFolder(const char *basePath, const char *gameDir)
{
    // Counts down so that language 0, added last, is the first of the language folders in the
    // list. The plain folder follows after all of them.
    for (int language = LOC_LANGUAGE_COUNT - 1; language >= 0; language--)
        FS_AddSearchPathDir(basePath, gameDir, true, language);
    FS_AddSearchPathDir(basePath, gameDir, false, 0);
}

// Mounts a folder under the base path unless its non-localized entry is already there, and leaves
// the current game folder as it was.
void FS_AddGameFolderOnce(const char *gameDir)
{
    const char *basePath = FS_DvarText(fs_basepath);
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (sp->dir && !sp->localized && !I_CompareNoCase(sp->dir->path, basePath) &&
            !I_CompareNoCase(sp->dir->gamedir, gameDir))
            return;
    }
    // FS_AddGameFolder overwrites fs.gameFolder, so it is saved here and put back afterwards.
    char current[MAX_OSPATH];
    I_strncpyz(current, sizeof(current), fs.gameFolder);
    FS_AddGameFolder(basePath, gameDir);
    // A folder mounted on the side does not change where the game writes.
    I_strncpyz(fs.gameFolder, sizeof(fs.gameFolder), current);
}

// ---------------------------------------------------------------------------
// Dvars

static const char *const s_devFolders[] = {"devraw_shared", "devraw", "raw_shared", "raw"};

// Accepts an empty value, or a folder below mods: "mods/a" has the minimum of 6 characters, while
// "mods/" has 5 and is refused. Either slash is allowed, since FS_RegisterDvars turns backslashes
// around.
static bool FS_GameDirIsValid(Dvar *dvar, DvarValue value)
{
    const char *text = value.string ? value.string : "";
    if (!text[0])
        return true;
    // Tested after the empty value, so a restricted start can still have fs_game cleared.
    if (fs.restricted)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ERROR, "ERROR: '%s' is not available in the restricted demo\n", dvar->name);
        return false;
    }
    const bool valid = !I_CompareNoCaseN(text, "mods", 4) && strlen(text) >= 6 && (text[4] == '/' || text[4] == '\\') &&
                       !strstr(text, "..") && !strstr(text, "::");
    if (!valid)
        Com_PrintErrorChannel(CON_CHANNEL_ERROR, "ERROR: Invalid server value '%s' for '%s'\n\n", text, dvar->name);
    return valid;
}

static void FS_RegisterDvars()
{
    char cwd[MAX_OSPATH] = "";
    // If the working directory cannot be read, the default base path is empty and FS_Startup skips
    // the folders that depend on it.
    if (!getcwd(cwd, sizeof(cwd)))
        cwd[0] = 0;

    fs_debug = Dvar_DeclareInt("fs_debug", 0, 0, 2, DVAR_NOFLAG, "Enable file system debugging information");
    fs_copyfiles = Dvar_DeclareBool("fs_copyfiles", false, 0x10, "Copy all used files to another location");
    fs_cdpath = Dvar_DeclareString("fs_cdpath", "", 0x10, "CD path");
    fs_basepath = Dvar_DeclareString("fs_basepath", cwd, 0x210, "Base game path");
    fs_basegame = Dvar_DeclareString("fs_basegame", "", 0x10, "Base game name");
    fs_gameDirVar = Dvar_DeclareString("fs_game", "", 0x1c,
                                       "Game data directory. Must be \"\" or a sub directory of 'mods/'.");
    Dvar_SetDomainFunc(fs_gameDirVar, FS_GameDirIsValid);
    char normalized[MAX_OSPATH];
    I_strncpyz(normalized, sizeof(normalized), FS_DvarText(fs_gameDirVar));
    for (char *p = normalized; *p; ++p)
    {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + 32);
        else if (*p == '\\')
            *p = '/';
    }
    // Lower case and forward slashes give each mod one spelling: "Mods\Foo" becomes "mods/foo".
    // The dvar is assigned only when the text really differs.
    if (strcmp(normalized, FS_DvarText(fs_gameDirVar)) != 0)
        Dvar_AssignString(fs_gameDirVar, normalized);
    fs_ignoreLocalized = Dvar_DeclareBool("fs_ignoreLocalized", false, 0xa0, "Ignore localized files");
    // Defaults to the base path, so fs_basepath has to be declared first. Equal paths are why
    // FS_Startup compares the two before mounting home folders.
    fs_homepath = Dvar_DeclareString("fs_homepath", FS_DvarText(fs_basepath), 0x210, "Game home path");
    fs_usedevdir = Dvar_DeclareBool("fs_usedevdir", false, 0x10, "Use development directories.");
}

// ---------------------------------------------------------------------------
// Start, restart, shutdown

static CommandRecord s_pathCommand;
static CommandRecord s_fullpathCommand;

static void FS_Path_f()
{
    FS_PrintSearchPaths(true);
}

static void FS_FullPath_f()
{
    FS_PrintSearchPaths(false);
}

static void FS_AddCommandOnce(const char *name, CmdHandler handler, CommandRecord *record)
{
    if (Cmd_LookupCommand(name))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    Cmd_AddCommand(name, handler, record);
}

// Follows the order of s_devFolders, so "raw", mounted last, is searched before "raw_shared" and
// the devraw folders.
static void FS_AddDevFolders(const char *basePath)
{
    if (!FS_DvarBool(fs_usedevdir))
        return;
    for (const char *folder : s_devFolders)
        FS_AddGameFolder(basePath, folder);
}

static void FS_AddGameNamedBy(const Dvar *dvar, const char *gameName, const char *basePath, const char *homePath,
                              const char *cdPath)
{
    const char *value = FS_DvarText(dvar);
    // Nothing is mounted for an empty value, for a value that repeats the game name, or when the
    // game name is not "main".
    if (!value[0] || I_CompareNoCase(gameName, "main") || !I_CompareNoCase(value, gameName))
        return;
    // Home comes last and is therefore searched first, then base, then the CD path.
    if (cdPath[0])
        FS_AddGameFolder(cdPath, value);
    if (basePath[0])
        FS_AddGameFolder(basePath, value);
    if (homePath[0] && I_CompareNoCase(homePath, basePath))
        FS_AddGameFolder(homePath, value);
}

// The mount order here decides which file wins. With one base path, no development folders and
// fs_game set to "mods/x", the ordinary entries are searched as mods/x, main, main_shared,
// players. Moving a call changes which folder overrides which, and also which one remains as
// fs.gameFolder.
void FS_Startup(const char *gameName)
{
    Com_PrintChannel(CON_CHANNEL_FILES, "----- FS_Startup -----\n");
    FS_RegisterDvars();
    // FS_OpenPackFile only adds to this count, so it must be zero before the first folder is
    // mounted.
    fs.packedFileCount = 0;

    char basePath[MAX_OSPATH], homePath[MAX_OSPATH], cdPath[MAX_OSPATH];
    I_strncpyz(basePath, sizeof(basePath), FS_DvarText(fs_basepath));
    I_strncpyz(homePath, sizeof(homePath), FS_DvarText(fs_homepath));
    I_strncpyz(cdPath, sizeof(cdPath), FS_DvarText(fs_cdpath));

    if (basePath[0])
    {
        FS_AddDevFolders(basePath);
        FS_AddGameFolder(basePath, "players");
    }
    if (homePath[0] && I_CompareNoCase(homePath, basePath))
    {
        FS_AddDevFolders(homePath);
        // The players files (profiles and their configurations) are written
        // under the home path: a separate home path must find them again.
        FS_AddGameFolder(homePath, "players");
    }
    if (cdPath[0] && I_CompareNoCase(cdPath, basePath))
    {
        FS_AddDevFolders(cdPath);
        FS_AddGameFolder(cdPath, gameName);
    }
    char shared[MAX_OSPATH];
    I_FormatToBuffer(shared, sizeof(shared), "%s_shared", gameName);
    if (basePath[0])
    {
        FS_AddGameFolder(basePath, shared);
        FS_AddGameFolder(basePath, gameName);
    }
    if (basePath[0] && homePath[0] && I_CompareNoCase(homePath, basePath))
    {
        FS_AddGameFolder(homePath, shared);
        FS_AddGameFolder(homePath, gameName);
    }
    // The base game goes before the mod, so that the mod's files are found first and its folder
    // becomes the current game folder.
    FS_AddGameNamedBy(fs_basegame, gameName, basePath, homePath, cdPath);
    FS_AddGameNamedBy(fs_gameDirVar, gameName, basePath, homePath, cdPath);

    FS_AddCommandOnce("path", FS_Path_f, &s_pathCommand);
    FS_AddCommandOnce("fullpath", FS_FullPath_f, &s_fullpathCommand);
    FS_RegisterFileCommands();

    fs.initialized = true;
    FS_PrintSearchPaths(true);
    // The value has just been used to build the list, so the change no longer counts as pending.
    fs_gameDirVar->modified = 0;
    Com_PrintChannel(CON_CHANNEL_FILES, "----------------------\n");
    Com_PrintChannel(CON_CHANNEL_FILES, "%d files in qzd files\n", fs.packedFileCount);
}

// The restricted (demo) start: "fs_restrict" set on the command line keeps
// the game to the base installation, with no mod folder now or later. The
// server and the master list such a program with the "demo" keyword.
static void FS_StartRestricted()
{
    Com_ApplyCommandLineSets("fs_restrict");
    // Without a command line set the dvar does not exist, and the start stays unrestricted.
    if (!Dvar_LookupByName("fs_restrict"))
        return;
    const Dvar *restrictDvar = Dvar_DeclareBool("fs_restrict", false, DVAR_WRITEPROTECTED, "Restricted file system (demo)");
    if (!FS_DvarBool(restrictDvar))
        return;
    // Remembered before the value is cleared: the first FS_Startup has already mounted the mod, so
    // only then must the list be built again.
    const bool hadMod = FS_DvarText(fs_gameDirVar)[0] != 0;
    if (hadMod)
        Dvar_AssignString(fs_gameDirVar, "");
    fs.restricted = true;
    Com_PrintChannel(CON_CHANNEL_FILES, "Restricted demo start\n");
    if (!hadMod)
        return;
    FS_ShutdownFileSystem();
    FS_Startup("main");
    // FS_ShutdownFileSystem destroyed the string files, so they have to be created again after
    // this second start.
    StrFile_Create();
    Loc_InitLanguages();
}

// Clears the two values that FS_ShutdownFileSystem leaves standing across a restart.
void FS_ForgetProcessStateForTests()
{
    fs.restricted = false;
    fs.checksumFeed = 0;
}

// Stores the pair that FS_Reinitialize falls back to when a new game folder turns out unusable,
// and against which it detects a change of mod.
static void FS_RememberValidStart()
{
    I_strncpyz(fs.lastValidBase, sizeof(fs.lastValidBase), FS_DvarText(fs_basepath));
    I_strncpyz(fs.lastValidGame, sizeof(fs.lastValidGame), FS_DvarText(fs_gameDirVar));
}

// The file must open and hold at least one byte.
static bool FS_FileHasContent(const char *name)
{
    int handle = 0;
    int length = FS_FOpenFileRead(name, &handle);
    // A handle of 0 means that nothing was opened, so there is nothing to close.
    if (handle)
        FS_CloseFileHandle(handle);
    return length > 0;
}

void FS_StartFileSystem()
{
    // The command line values are applied first, because FS_Startup mounts folders from these
    // dvars.
    Com_ApplyCommandLineSets("fs_cdpath");
    Com_ApplyCommandLineSets("fs_basepath");
    Com_ApplyCommandLineSets("fs_homepath");
    Com_ApplyCommandLineSets("fs_game");
    Com_ApplyCommandLineSets("fs_copyfiles");
    Com_ApplyCommandLineSets("loc_language");
    Loc_RegisterDvars();
    FS_Startup("main");
    StrFile_Create();
    Loc_InitLanguages();
    // Runs after a full start, since it may have to undo a mod that was already mounted.
    FS_StartRestricted();
    if (!FS_FileHasContent("fileSysCheck.cfg"))
        Com_Error(ERR_FATAL, "Couldn't load %s.  Make sure Velmora is run from the correct folder.",
                  "fileSysCheck.cfg");
    // Recorded after the check above, as this start is what a failed restart goes back to.
    FS_RememberValidStart();
}

// Undoes FS_Startup in an order that matters: users of open files stop first, then the handles
// close, then the packs and folders are freed. The pure list, the checksum feed and the restricted
// flag are kept for the next start.
void FS_ShutdownFileSystem()
{
    // Streams read through file handles; the loaded samples stay.
    SND_HaltPlayback(SND_HALT_KEEP_SAMPLES);
    StrFile_Destroy();
    FS_CloseAllHandles();
    Com_LogFileSystemClosed();
    // A start begins with no pack referenced: the server's referenced lists
    // name what its current map read, not every map since the program began.
    FS_ClearReferencedPacks();
    SearchPath *sp = fs.searchPaths;
    while (sp)
    {
        // Saved before the entry is freed. An entry holds either a pack or a folder, and both
        // release calls accept null for the other.
        SearchPath *next = sp->next;
        FS_FreePack(sp->pack);
        free(sp->dir);
        free(sp);
        sp = next;
    }
    fs.searchPaths = nullptr;
    fs.packedFileCount = 0;
    fs.initialized = false;
    // Removed so that the next FS_Startup can register them again instead of finding them already
    // defined.
    Cmd_DeleteCommand("path");
    Cmd_DeleteCommand("fullpath");
    FS_RemoveFileCommands();
}

void FS_Reinitialize(const char *gameName, int checksumFeed)
{
    (void)gameName;
    FS_ShutdownFileSystem();
    // Set between shutdown and startup because each pack takes the feed into its pureChecksum
    // while it is being opened.
    fs.checksumFeed = checksumFeed;
    FS_Startup("main");
    StrFile_Create();
    Loc_InitLanguages();

    if (!FS_FileHasContent("default_mp.cfg"))
    {
        // The stored start is used once. Clearing it before the nested call means that a second
        // failure finds it empty and ends in the fatal error instead of recursing forever.
        if (fs.lastValidBase[0])
        {
            // The pure list set for the failed game folder must not restrict the one being
            // restored.
            FS_ClearPureList();
            Dvar_AssignString(fs_basepath, fs.lastValidBase);
            Dvar_AssignString(fs_gameDirVar, fs.lastValidGame);
            fs.lastValidBase[0] = 0;
            fs.lastValidGame[0] = 0;
            FS_Reinitialize(gameName, checksumFeed);
            // Raised only after the nested call has a working file system again, since the drop
            // returns to a running program.
            Com_Error(ERR_DROP, "Invalid game folder\n");
            return;
        }
        Com_Error(ERR_FATAL, "Couldn't load %s.  Make sure Velmora is run from the correct folder.", "default_mp.cfg");
        return;
    }

    // The configuration is run again only when the mod changed, and not in safe mode. This must
    // come before FS_RememberValidStart, which overwrites the value compared here.
    if (I_CompareNoCase(FS_DvarText(fs_gameDirVar), fs.lastValidGame) && !Com_CheckSafeMode())
        Cbuf_AddText(0, va("exec %s\n", "config_mp.cfg"));
    FS_RememberValidStart();
}

// ---------------------------------------------------------------------------
// "path" and "fullpath"

void FS_PrintSearchPaths(bool filtered)
{
    Com_PrintChannel(CON_CHANNEL_FILES, "Current language: %s\n", Loc_LanguageName(FS_CurrentLanguage()));
    if (FS_DvarBool(fs_ignoreLocalized))
        Com_PrintChannel(CON_CHANNEL_FILES, "    localized assets are being ignored\n");
    Com_PrintChannel(CON_CHANNEL_FILES, "Current search path:\n");
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (filtered && !FS_SearchPathPasses(sp))
            continue;
        if (sp->dir)
        {
            Com_PrintChannel(CON_CHANNEL_FILES, "%s/%s\n", sp->dir->path, sp->dir->gamedir);
            if (sp->localized)
                Com_PrintChannel(CON_CHANNEL_FILES, "    localized assets game folder for %s\n",
                                 Loc_LanguageName(sp->language));
        }
        else
        {
            Com_PrintChannel(CON_CHANNEL_FILES, "%s (%i files)\n", sp->pack->fileName, sp->pack->entryCount);
            if (sp->localized)
                Com_PrintChannel(CON_CHANNEL_FILES, "    localized assets qzd file for %s\n",
                                 Loc_LanguageName(sp->language));
            // With an empty pure list every pack would pass, so the note is printed only when a
            // list is set.
            if (fs.pureCount)
                Com_PrintChannel(CON_CHANNEL_FILES, FS_PackOnPureList(sp->pack) ? "    on the pure list\n"
                                                                                 : "    not on the pure list\n");
        }
    }
    Com_PrintChannel(CON_CHANNEL_FILES, "\nFile Handles:\n");
    FS_PrintOpenHandles();
}
