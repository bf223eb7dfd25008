// File handles, reading along the search paths, writing under the home path,
// whole-file reads, listings across the search paths and the commands "dir",
// "fdir" and "touchFile".
#include "database/fs_local.h"

#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_files.h"

#include <minizip/unzip.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// ---------------------------------------------------------------------------
// Handles

struct FileHandleData
{
    // An open handle has exactly one of file and zip set. A slot with both null and reserved false
    // is free.
    FILE *file;             // a loose file's stream
    unzFile zip;            // a pack entry's reader, positioned on the entry
    // When 0, zip is the pack's shared zipReader, and closing the handle gives it back by clearing
    // the pack's inUse instead of closing it.
    int ownReader;          // zip was opened for this handle and is closed with it
    int flushAfterWrite;
    uint32_t zipEntryPos;   // directory position of the entry
    Pack *pack;             // the pack of a pack file, null for a loose file
    // Stays 0 for a loose file, whose length FS_OpenFileLength measures from the stream.
    // FS_OpenPackEntry refuses sizes from 0x80000000 up, so the value fits an int.
    int length;             // a pack entry's uncompressed size
    // Keeps the slot taken between FS_HandleForFile and FS_AttachStream, while both stream fields
    // are still null. Without it a second search could hand out the same slot.
    bool reserved;          // taken by FS_HandleForFile, stream not yet set
    char name[MAX_OSPATH];
};

// Slot 0 is never handed out, so that 0 can mean "no handle". Claiming, publishing and clearing a
// slot happen under fs_lock; the remaining fields are filled in by whoever holds the handle,
// without the lock.
static FileHandleData s_handles[FS_MAX_HANDLES];

// Handle ranges of each kind: first, last (inclusive).
static const int s_handleRanges[][2] = {
    {1, 48},  // FS_HANDLE_MAIN
    {49, 61}, // FS_HANDLE_SOUND_STREAM
    {62, 62}, // FS_HANDLE_WRAPPER
    {63, 63}, // FS_HANDLE_THREAD_APPEND
};
// FS_HandleForFile and FS_FreeHandleCount index the table by kind, so a new kind without its own
// range would read past the end.
static_assert(sizeof(s_handleRanges) / sizeof(s_handleRanges[0]) == FS_HANDLE_THREAD_APPEND + 1,
              "one range per handle kind");

// Raised when FS_ReadFile hands out a buffer and lowered by FS_ReleaseFileBuffer. Atomic, so it
// needs no fs_lock.
static std::atomic<int> s_loadedFileCount;
// Guarded by fs_lock; 0 means no loose file that matters to the pure check was read since the last
// clear.
static int s_looseReadMarker;

// The caller holds fs_lock, because another thread may be attaching or clearing the slot.
static bool FS_HandleIsFree(const FileHandleData *fh)
{
    return !fh->file && !fh->zip && !fh->reserved;
}

// Answers null for a handle that is out of range, free, or only reserved, so reading, writing and
// seeking treat these three alike as "not open".
static FileHandleData *FS_HandleData(int handle)
{
    if (handle <= 0 || handle >= FS_MAX_HANDLES)
        return nullptr;
    FileHandleData *fh = &s_handles[handle];
    return (fh->file || fh->zip) ? fh : nullptr;
}

static void FS_PrintHandleLine(int handle, bool warning)
{
    const FileHandleData *fh = &s_handles[handle];
    const void *stream = fh->file ? static_cast<const void *>(fh->file) : static_cast<const void *>(fh->zip);
    // On a 64-bit build only the low 32 bits of the pointer are printed; the number tells streams
    // apart in the log and is no usable address.
    const unsigned int shown = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(stream));
    if (warning)
        Com_PrintWarningChannel(CON_CHANNEL_FILES, "FILE %2i: '%s' 0x%x\n", handle, fh->name, shown);
    else
        Com_PrintChannel(CON_CHANNEL_FILES, "FILE %2i: '%s' 0x%x\n", handle, fh->name, shown);
}

// Takes the lowest free slot of the kind's range, wipes it and marks it reserved. The caller must
// finish with FS_AttachStream or FS_ReleaseHandle: a slot left reserved stays taken, and
// FS_CloseAllHandles passes over it because it has no stream.
int FS_HandleForFile(int kind)
{
    // An unknown kind falls back to the main pool, which also keeps the index into s_handleRanges
    // in bounds.
    if (kind < FS_HANDLE_MAIN || kind > FS_HANDLE_THREAD_APPEND)
        kind = FS_HANDLE_MAIN;
    {
        std::lock_guard<std::mutex> lock(fs_lock);
        for (int i = s_handleRanges[kind][0]; i <= s_handleRanges[kind][1]; i++)
        {
            if (FS_HandleIsFree(&s_handles[i]))
            {
                memset(&s_handles[i], 0, sizeof(s_handles[i]));
                s_handles[i].reserved = true;
                return i;
            }
        }
    }
    // The block above has ended, so fs_lock is already released while the table is printed and the
    // error raised.
    if (kind == FS_HANDLE_MAIN)
    {
        for (int i = 1; i < FS_MAX_HANDLES; i++)
            FS_PrintHandleLine(i, false);
        Com_Error(ERR_DROP, "\x15" "FS_HandleForFile: none free");
        return 0;
    }
    // Prints just the first handle of the pool as a hint of what occupies it, for example handle
    // 49 for sound streaming. These kinds warn and answer 0, so callers must cope with getting no
    // handle.
    FS_PrintHandleLine(s_handleRanges[kind][0], true);
    Com_PrintWarningChannel(CON_CHANNEL_FILES, "FS_HandleForFile: none free (%d)\n", kind);
    return 0;
}

// A snapshot: the lock is dropped on return, so a handle counted here may be taken before the
// caller acts on the number.
int FS_FreeHandleCount(int kind)
{
    if (kind < FS_HANDLE_MAIN || kind > FS_HANDLE_THREAD_APPEND)
        kind = FS_HANDLE_MAIN;
    std::lock_guard<std::mutex> lock(fs_lock);
    int count = 0;
    for (int i = s_handleRanges[kind][0]; i <= s_handleRanges[kind][1]; i++)
    {
        if (FS_HandleIsFree(&s_handles[i]))
            count++;
    }
    return count;
}

// Publishes the stream of a reserved handle (other threads test the stream
// fields while they look for a free handle).
static void FS_AttachStream(int handle, FILE *file, unzFile zip)
{
    // The three fields change under one lock, so a search for a free slot can't meet the moment
    // when the slot is neither reserved nor has a stream. Name, pack and length should be set
    // before this call, since from here on FS_HandleData returns the slot.
    std::lock_guard<std::mutex> lock(fs_lock);
    s_handles[handle].file = file;
    s_handles[handle].zip = zip;
    s_handles[handle].reserved = false;
}

// Only wipes the slot and closes nothing. The stream must already be closed, or never have been
// attached, or it is lost.
static void FS_ReleaseHandle(int handle)
{
    std::lock_guard<std::mutex> lock(fs_lock);
    memset(&s_handles[handle], 0, sizeof(s_handles[handle]));
}

// Closes the stream of a handle; false when a pack entry read to its end did
// not match its stored CRC.
static bool FS_CloseHandleChecked(int handle)
{
    // A handle out of range, 0 included, counts as intact, so closing "no handle" does nothing.
    if (handle <= 0 || handle >= FS_MAX_HANDLES)
        return true;
    FileHandleData *fh = &s_handles[handle];
    bool intact = true;
    if (fh->zip)
    {
        // minizip compares the CRC only once the whole entry has been read. An entry closed
        // halfway therefore counts as intact.
        intact = unzCloseCurrentFile(fh->zip) != UNZ_CRCERROR;
        // The entry is closed before inUse is cleared, so the next handle to claim the shared
        // reader finds it with no entry open. The release store here pairs with the acquire in
        // FS_OpenPackEntry.
        if (fh->ownReader)
            unzClose(fh->zip);
        else if (fh->pack)
            __atomic_store_n(&fh->pack->inUse, 0, __ATOMIC_RELEASE);
    }
    if (fh->file)
        fclose(fh->file);
    // Wiped last: as long as the stream fields are set, other threads see the slot as taken and
    // can't reuse it during the close.
    FS_ReleaseHandle(handle);
    return intact;
}

void FS_CloseFileHandle(int handle)
{
    FS_CloseHandleChecked(handle);
}

// Works on handles with a stream; reserved slots are left to the code that is still opening them.
void FS_CloseAllHandles()
{
    for (int i = 1; i < FS_MAX_HANDLES; i++)
    {
        if (FS_HandleData(i))
            FS_CloseFileHandle(i);
    }
}

void FS_PrintOpenHandles()
{
    for (int i = 1; i < FS_MAX_HANDLES; i++)
    {
        if (FS_HandleData(i))
            Com_PrintChannel(CON_CHANNEL_FILES, "handle %i: %s\n", i, s_handles[i].name);
    }
}

void FS_SetFlushAfterWrite(int handle, bool flush)
{
    if (FileHandleData *fh = FS_HandleData(handle))
        fh->flushAfterWrite = flush;
}

// The text lies in the handle's own slot, so it is emptied when the handle closes and may later
// hold another file's name. Copy it if it must outlive the handle.
const char *FS_HandleName(int handle)
{
    const FileHandleData *fh = FS_HandleData(handle);
    return fh ? fh->name : "";
}

int FS_LoadedFileCount()
{
    return s_loadedFileCount.load();
}

void FS_ResetLoadedFileCount()
{
    // Sets the count only; buffers still in use are not freed.
    s_loadedFileCount.store(0);
}

int FS_LooseReadMarker()
{
    std::lock_guard<std::mutex> lock(fs_lock);
    return s_looseReadMarker;
}

void FS_ClearLooseReadMarker()
{
    std::lock_guard<std::mutex> lock(fs_lock);
    s_looseReadMarker = 0;
}

// The first loose read picks a random marker and later ones keep it until FS_ClearLooseReadMarker.
static void FS_SetLooseReadMarker()
{
    std::lock_guard<std::mutex> lock(fs_lock);
    if (s_looseReadMarker)
        return;
    std::random_device random;
    // The mask gives 0 to 0x3FFFFFFF and the added 1 makes it 1 to 0x40000000: never 0, which
    // would mean "no loose read", and never negative as an int.
    s_looseReadMarker = static_cast<int>(random() & 0x3FFFFFFF) + 1;
}

// ---------------------------------------------------------------------------
// Paths

int FS_CompareNames(const char *a, const char *b)
{
    for (;; ++a, ++b)
    {
        // Read as unsigned, so bytes above 127 sort after plain ASCII whether or not char is
        // signed.
        int ca = static_cast<unsigned char>(*a);
        int cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z')
            cb += 'a' - 'A';
        if (ca == '\\' || ca == ':')
            ca = '/';
        if (cb == '\\' || cb == ':')
            cb = '/';
        // The terminator takes part as 0, so a name sorts before any longer name it begins: "ab"
        // against "abc" compares 0 with 'c' and gives -1. Likewise "Maps\\A" equals "maps/a", as
        // both were folded above.
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

static inline bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Copies the path component by component, so "\\maps\\.\\mp//a.gsc" becomes "maps/mp/a.gsc". A
// closing separator survives as one '/', which FS_ListFilteredFiles strips itself. Input such as
// "/" or "." gives true with an empty out; callers that need a name use FS_CleanName. Use out only
// after true, since a refusal partway leaves it unfinished.
bool FS_SanitizeGamePath(const char *in, char *out)
{
    out[0] = 0;
    if (!in)
        return false;
    while (IsSeparator(*in))
        ++in;
    // A plain text search, so a name like "a..b" is refused as well, not just a ".." component.
    if (strstr(in, "..") || strstr(in, "::"))
        return false;
    int length = 0;
    const char *p = in;
    while (*p)
    {
        if (static_cast<unsigned char>(*p) < 32 || *p == 127)
            return false;
        if (IsSeparator(*p))
        {
            while (IsSeparator(*p))
                ++p;
            if (length > 0 && out[length - 1] != '/')
            {
                if (length >= MAX_OSPATH - 1)
                    return false;
                out[length++] = '/';
            }
            continue;
        }
        // A "." component (a '.' followed by the end or a separator) is dropped.
        if (*p == '.' && (length == 0 || out[length - 1] == '/') && (!p[1] || IsSeparator(p[1])))
        {
            ++p;
            while (IsSeparator(*p))
                ++p;
            continue;
        }
        // Stops at 255 characters, which leaves the last byte of out for the terminator.
        if (length >= MAX_OSPATH - 1)
            return false;
        out[length++] = *p++;
    }
    out[length] = 0;
    return true;
}

bool FS_BuildOSPath(const char *base, const char *gameFolder, const char *name, char *out, bool quiet)
{
    // An empty folder means the current game folder, which lets callers pass "" instead of looking
    // it up.
    if (!gameFolder || !gameFolder[0])
        gameFolder = fs.gameFolder;
    if (!base)
        base = "";
    if (!name)
        name = "";
    // The 2 counts the separators put between the three parts. Lengths 200, 4 and 49 give 255 and
    // pass; one character more gives 256 and is refused, as the terminator needs the last byte.
    // The sum is taken before separator runs are merged, so a path full of doubled separators may
    // be refused although its merged form would fit.
    if (strlen(base) + strlen(gameFolder) + strlen(name) + 2 >= MAX_OSPATH)
    {
        out[0] = 0;
        if (quiet)
            return false;
        Com_Error(ERR_FATAL, "\x15" "FS_BuildOSPath: os path length exceeded\n");
        return false;
    }
    char joined[MAX_OSPATH * 2];
    I_FormatToBuffer(joined, sizeof(joined), "%s/%s/%s", base, gameFolder, name);
    int length = 0;
    for (const char *p = joined; *p; ++p)
    {
        if (IsSeparator(*p))
        {
            // Drops a separator that follows another one. The leading '/' of an absolute base has
            // nothing before it and is kept.
            if (length > 0 && out[length - 1] == '/')
                continue;
            out[length++] = '/';
        }
        else
        {
            out[length++] = *p;
        }
    }
    out[length] = 0;
    return true;
}

// Creates the folders before the last separator, not the last component, which is taken for the
// file: "/home/u/main/a.cfg" makes "/home", "/home/u" and "/home/u/main".
int FS_CreatePathDirs(const char *osPath)
{
    if (strstr(osPath, "..") || strstr(osPath, "::"))
    {
        Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: refusing to create relative path \"%s\"\n", osPath);
        return 1;
    }
    char path[MAX_OSPATH];
    I_strncpyz(path, sizeof(path), osPath);
    // Starts at the second character, so the leading '/' of an absolute path isn't cut down to an
    // empty folder name.
    for (char *p = path + 1; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
        {
            const char saved = *p;
            *p = 0;
            // The result is ignored, because mkdir also fails for folders that already exist. A
            // folder that really couldn't be made shows up when the caller's fopen fails.
            mkdir(path, 0777);
            *p = saved;
        }
    }
    return 0;
}

// A game name made safe, or a refusal (false) that the caller turns into its
// failure value.
static bool FS_CleanName(const char *name, char *out)
{
    // The last test refuses names that clean up to nothing, such as "/" or ".", which would
    // otherwise stand for the folder itself.
    return name && FS_SanitizeGamePath(name, out) && out[0];
}

// Tries the exact spelling first and searches for another letter case only when the file is
// missing, not when it exists but can't be opened. With a null base or relative only the exact
// spelling counts.
FILE *FS_OpenOSFileRead(const char *osPath, const char *base, const char *relative)
{
    FILE *file = fopen(osPath, "rb");
    if (!file && errno == ENOENT && base && relative)
    {
        char resolved[MAX_OSPATH];
        if (Sys_ResolvePathNoCase(base, relative, resolved, sizeof(resolved)))
            file = fopen(resolved, "rb");
    }
    if (!file)
        return nullptr;
    struct stat st;
    // On Linux fopen can open a folder for reading, so the type has to be checked. It is checked
    // on the open stream, so the answer is about the file that will be read. Sizes from INT_MAX up
    // are refused, which keeps the length, and the length plus a terminator, within an int.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= static_cast<off_t>(INT_MAX))
    {
        fclose(file);
        return nullptr;
    }
    return file;
}

// ---------------------------------------------------------------------------
// Opening for reading

static const char *FS_NameExtension(const char *name)
{
    // A dot counts only after the last '/', so "maps.d/readme" has no extension. The answer points
    // into name, without the dot.
    const char *dot = strrchr(name, '.');
    const char *slash = strrchr(name, '/');
    return (dot && (!slash || dot > slash)) ? dot + 1 : "";
}

// Files whose pack does not become referenced when read.
static bool FS_IsUnreferencedKind(const char *name)
{
    static const char *const kinds[] = {"hlsl", "txt", "cfg", "levelshots", "menu", "arena", "str"};
    const char *extension = FS_NameExtension(name);
    for (const char *kind : kinds)
    {
        if (!I_CompareNoCase(extension, kind))
            return true;
    }
    return false;
}

// Loose files always allowed to open.
static bool FS_IsAlwaysAllowedLoose(const char *name)
{
    // "ban.txt" must be the whole game path, while the two extensions are accepted in any folder.
    const char *extension = FS_NameExtension(name);
    return !I_CompareNoCase(name, "ban.txt") || !I_CompareNoCase(extension, "cfg") ||
           !I_CompareNoCase(extension, FS_DEMO_EXTENSION);
}

// The bucket is chosen by hash and FS_CompareNames settles the chain. A name in another spelling
// is found only if FS_PackNameHash puts both spellings into the same bucket, so the two functions
// must fold characters alike.
static PackFileEntry *FS_FindPackEntry(const Pack *pack, const char *name)
{
    const int bucket = FS_PackNameHash(name, pack->bucketCount);
    for (PackFileEntry *entry = pack->buckets[bucket]; entry; entry = entry->next)
    {
        if (!FS_CompareNames(entry->name, name))
            return entry;
    }
    return nullptr;
}

// The path below the search path's base, which is what Sys_ResolvePathNoCase needs to look for
// another letter case.
static void FS_GameRelative(const SearchPathDir *dir, const char *name, char *out)
{
    I_FormatToBuffer(out, MAX_OSPATH, "%s/%s", dir->gamedir, name);
}

// Opens the file rather than testing its name, so existence here means what a real open would
// accept: a regular file of a size an int can hold.
static bool FS_LooseFileExists(const SearchPathDir *dir, const char *name)
{
    char osPath[MAX_OSPATH], relative[MAX_OSPATH];
    if (!FS_BuildOSPath(dir->path, dir->gamedir, name, osPath, true))
        return false;
    FS_GameRelative(dir, name, relative);
    FILE *file = FS_OpenOSFileRead(osPath, dir->path, relative);
    if (!file)
        return false;
    fclose(file);
    return true;
}

// Takes over a reserved handle. On success it attaches the reader and returns the size, 0 for an
// empty entry; on failure it has already released the handle and returns -1, so the caller must
// not release it again.
static int FS_OpenPackEntry(int handle, const SearchPath *sp, const PackFileEntry *entry, const char *name, int kind)
{
    Pack *pack = sp->pack;
    FileHandleData *fh = &s_handles[handle];

    // The pack is marked before the entry is opened, so it stays referenced even if that open
    // fails.
    if (!FS_IsUnreferencedKind(name))
    {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(fs_lock);
            if (!pack->referenced)
            {
                pack->referenced = 1;
                first = true;
            }
        }
        // The flag was tested and set under the lock, so just one thread gets here per marking and
        // the pack isn't listed twice.
        if (first)
            FS_AddReferencedPack(sp);
    }

    int32_t expected = 0;
    unzFile reader;
    bool own = false;
    // A minizip reader has one current entry, so the pack's own reader can serve one handle at a
    // time. The exchange claims it without waiting. If a second file of the same pack is opened
    // meanwhile, the exchange fails and that handle gets a reader of its own below.
    if (__atomic_compare_exchange_n(&pack->inUse, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    {
        reader = static_cast<unzFile>(pack->zipReader);
    }
    else
    {
        reader = unzOpen(pack->fileName);
        own = true;
        if (!reader)
        {
            // The handle is released before the error is raised, so the slot isn't lost if
            // Com_Error doesn't return.
            FS_ReleaseHandle(handle);
            if (kind == FS_HANDLE_MAIN)
                Com_Error(ERR_FATAL, "\x15" "Couldn't reopen %s", pack->fileName);
            return -1;
        }
    }

    // A second reader opens the file again, which may have changed since the
    // pack was opened: the size found at the entry's position is checked again.
    unz_file_info64 info;
    // The steps depend on each other and stop at the first failure: jump to the directory
    // position, read the entry's info, check the size, open the data. The size check is what
    // allows the cast to int further down.
    if (unzSetOffset(reader, entry->pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size >= FS_MAX_PACK_ENTRY_SIZE || unzOpenCurrentFile(reader) != UNZ_OK)
    {
        Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: %s in %s cannot be read\n", name, pack->fileName);
        if (own)
            unzClose(reader);
        else
            __atomic_store_n(&pack->inUse, 0, __ATOMIC_RELEASE);
        FS_ReleaseHandle(handle);
        return -1;
    }

    // These fields are filled before FS_AttachStream, which makes the handle count as open.
    I_strncpyz(fh->name, sizeof(fh->name), name);
    fh->pack = pack;
    fh->ownReader = own;
    fh->zipEntryPos = entry->pos;
    fh->length = static_cast<int>(info.uncompressed_size);
    FS_AttachStream(handle, nullptr, reader);
    if (FS_DvarInt(fs_debug) && kind == FS_HANDLE_MAIN)
        Com_PrintChannel(CON_CHANNEL_FILES, "FS_FOpenFileRead: %s (found in '%s')\n", name, pack->fileName);
    return fh->length;
}

// Walks the search paths in order and opens the first permitted match. Along the way it remembers
// what it had to pass over, so that a failure can be told as an impure pack (error), a loose file
// in a forbidden place (-2) or a missing file (-1).
int FS_FOpenFileRead(const char *rawName, int *outHandle, int kind)
{
    char name[MAX_OSPATH];
    if (outHandle)
        *outHandle = 0;
    if (!FS_CleanName(rawName, name))
        return -1;

    // The existence test takes no handle and applies neither the pure nor the loose-file rules. It
    // can answer 1 for a file that a real open then refuses.
    if (!outHandle)
    {
        for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        {
            if (!FS_SearchPathPasses(sp))
                continue;
            if (sp->pack ? FS_FindPackEntry(sp->pack, name) != nullptr : FS_LooseFileExists(sp->dir, name))
                return 1;
        }
        return -1;
    }

    // Reserved before the search, so each way out below must either attach a stream to it or
    // release it.
    const int handle = FS_HandleForFile(kind);
    if (!handle)
        return -1;

    const Pack *impurePack = nullptr;
    bool disallowedLooseExists = false;
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (!FS_SearchPathPasses(sp))
            continue;
        if (sp->pack)
        {
            const PackFileEntry *entry = FS_FindPackEntry(sp->pack, name);
            if (!entry)
                continue;
            // A pack off the pure list is passed over, not refused at once: a permitted copy
            // further down the search path still satisfies the open.
            if (!(fs.pureBypass || sp->localized || sp->isPlayers || FS_PackOnPureList(sp->pack)))
            {
                impurePack = sp->pack;
                continue;
            }
            // An entry that is found but can't be read ends the search with -1; later search paths
            // are not tried in its place.
            const int length = FS_OpenPackEntry(handle, sp, entry, name, kind);
            if (length >= 0)
                *outHandle = handle;
            return length;
        }

        const SearchPathDir *dir = sp->dir;
        const bool alwaysAllowed = FS_IsAlwaysAllowedLoose(name);
        // Take "maps/a.gsc" as a loose file. In "main" it is refused even without a pure list. In
        // a mod folder it opens while the pure list is empty and is refused once the list has
        // entries. In a localized or players folder it opens either way, as does "server.cfg" in
        // any folder.
        const bool allowed = (!sp->isMain && !fs.pureCount) || sp->localized || sp->isPlayers || alwaysAllowed;
        if (!allowed)
        {
            // One hit is enough for the message below, so the disk isn't asked again after the
            // first.
            if (!disallowedLooseExists)
                disallowedLooseExists = FS_LooseFileExists(dir, name);
            continue;
        }
        char osPath[MAX_OSPATH], relative[MAX_OSPATH];
        if (!FS_BuildOSPath(dir->path, dir->gamedir, name, osPath, true))
            continue;
        FS_GameRelative(dir, name, relative);
        FILE *file = FS_OpenOSFileRead(osPath, dir->path, relative);
        if (!file)
            continue;
        // Files that may be read under any pure rules don't count; what remains is a file that
        // opened because no pure list was set.
        if (!sp->localized && !sp->isPlayers && !alwaysAllowed)
            FS_SetLooseReadMarker();
        FileHandleData *fh = &s_handles[handle];
        I_strncpyz(fh->name, sizeof(fh->name), name);
        fh->pack = nullptr;
        FS_AttachStream(handle, file, nullptr);
        *outHandle = handle;
        if (FS_DvarInt(fs_debug) && kind == FS_HANDLE_MAIN)
            Com_PrintChannel(CON_CHANNEL_FILES, "FS_FOpenFileRead: %s (found in '%s/%s')\n", name, dir->path,
                             dir->gamedir);
        // A file read from fs_cdpath is also copied to the same game folder under fs_basepath.
        // FS_CopyFile opens the source on its own, so the read position of this handle doesn't
        // move.
        if (FS_DvarBool(fs_copyfiles) && !I_CompareNoCase(dir->path, FS_DvarText(fs_cdpath)))
        {
            char copyPath[MAX_OSPATH];
            if (FS_BuildOSPath(FS_DvarText(fs_basepath), dir->gamedir, name, copyPath, true))
                FS_CopyFile(osPath, copyPath);
        }
        return FS_OpenFileLength(handle);
    }

    if (FS_DvarInt(fs_debug) && kind == FS_HANDLE_MAIN)
        Com_PrintChannel(CON_CHANNEL_FILES, "Can't find %s\n", name);
    // Released before the error below, so that a drop doesn't cost a slot of the main pool each
    // time.
    FS_ReleaseHandle(handle);
    // Comes before the loose-file answer: if both a rejected pack and a forbidden loose file hold
    // the name, the impure error is the one raised.
    if (impurePack)
        Com_Error(ERR_DROP, "%s\n%s", "Impure client detected. Invalid .QZD files referenced!", impurePack->fileName);
    if (disallowedLooseExists)
    {
        // Without a pure list only the "main" folder forbids loose files, so this message offers
        // moving the file as a second remedy.
        if (!fs.pureCount)
            Com_PrintChannel(CON_CHANNEL_FILES, "Error: %s must be in an QZD or not in the main directory\n", name);
        else
            Com_PrintChannel(CON_CHANNEL_FILES, "Error: %s must be in an QZD\n", name);
        return -2;
    }
    return -1;
}

int FS_FOpenFileReadStream(const char *name, int *outHandle)
{
    return FS_FOpenFileRead(name, outHandle, FS_HANDLE_WRAPPER);
}

// ---------------------------------------------------------------------------
// Reading, writing, seeking

int FS_Read(void *buffer, int length, int handle)
{
    // Returns the bytes read, fewer than length when the file ends first, so callers that need all
    // of them must compare. A handle that isn't open gives 0, the same as the end of a file.
    FileHandleData *fh = FS_HandleData(handle);
    if (!fh || length <= 0)
        return 0;
    char *out = static_cast<char *>(buffer);
    if (fh->zip)
    {
        int total = 0;
        while (total < length)
        {
            // One call may deliver less than asked for, hence the loop. 0 means the end of the
            // entry and a negative value a damaged one.
            const int got = unzReadCurrentFile(fh->zip, out + total, static_cast<unsigned>(length - total));
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            total += got;
        }
        return total;
    }

    int total = 0;
    bool readZero = false;
    while (total < length)
    {
        const size_t got = fread(out + total, 1, static_cast<size_t>(length - total), fh->file);
        if (got == 0)
        {
            if (ferror(fh->file))
            {
                // Sound streams report the failure to their caller instead of stopping the
                // program. The numbers repeat the FS_HANDLE_SOUND_STREAM range of s_handleRanges
                // and must change together with it.
                if (handle >= 49 && handle <= 61)
                    return -1;
                Com_Error(ERR_FATAL, "\x15" "FS_Read: -1 bytes read");
                return -1;
            }
            // The first empty read is tried once more; the second is taken as the end of the file.
            if (readZero)
                return total;
            readZero = true;
            continue;
        }
        total += static_cast<int>(got);
    }
    return total;
}

// Answers length or 0, never a partial count, although part of the data may already be in the file
// after a 0. Handles of pack entries can't be written and give 0. The stream is buffered, so a
// full disk may show only at a flush or close, and full success here doesn't prove that the data
// is on disk.
int FS_WriteToHandle(const void *buffer, int length, int handle)
{
    FileHandleData *fh = FS_HandleData(handle);
    if (!fh || !fh->file || length <= 0)
        return 0;
    const char *in = static_cast<const char *>(buffer);
    int total = 0;
    bool wroteZero = false;
    while (total < length)
    {
        const size_t put = fwrite(in + total, 1, static_cast<size_t>(length - total), fh->file);
        if (put == 0)
        {
            if (ferror(fh->file) || wroteZero)
                return 0;
            wroteZero = true;
            continue;
        }
        total += static_cast<int>(put);
    }
    if (fh->flushAfterWrite)
        fflush(fh->file);
    return length;
}

int FS_PrintfToHandle(int handle, const char *fmt, ...)
{
    // One call writes at most 4095 characters.
    char text[4096];
    va_list args;
    va_start(args, fmt);
    I_FormatToBufferV(text, sizeof(text), fmt, args);
    va_end(args);
    return FS_WriteToHandle(text, static_cast<int>(strlen(text)), handle);
}

void FS_Flush(int handle)
{
    FileHandleData *fh = FS_HandleData(handle);
    if (fh && fh->file)
        fflush(fh->file);
}

int FS_OpenFileLength(int handle)
{
    FileHandleData *fh = FS_HandleData(handle);
    if (!fh)
        return -1;
    if (fh->zip)
        return fh->length;
    // The length of a loose file is found by seeking to its end. The old position is put back, so
    // this may be called in the middle of reading.
    const long position = ftell(fh->file);
    if (fseek(fh->file, 0, SEEK_END) != 0)
        return -1;
    const long end = ftell(fh->file);
    fseek(fh->file, position, SEEK_SET);
    return (end < 0 || end > INT_MAX) ? -1 : static_cast<int>(end);
}

int FS_Tell(int handle)
{
    FileHandleData *fh = FS_HandleData(handle);
    if (!fh)
        return -102;
    // Counted in uncompressed bytes, so it compares directly with the entry's length.
    if (fh->zip)
        return static_cast<int>(unztell64(fh->zip));
    const long position = ftell(fh->file);
    return position > INT_MAX ? -1 : static_cast<int>(position);
}

int FS_Seek(int handle, int offset, int origin)
{
    FileHandleData *fh = FS_HandleData(handle);
    if (!fh)
        return -1;
    if (fh->file)
    {
        int whence;
        // The numbers differ from the C library's, where 0 is SEEK_SET on Linux while FS_SEEK_CUR
        // is 0 here. Passing origin straight through would seek from the wrong place.
        switch (origin)
        {
        case FS_SEEK_CUR: whence = SEEK_CUR; break;
        case FS_SEEK_END: whence = SEEK_END; break;
        case FS_SEEK_SET: whence = SEEK_SET; break;
        default: return -1;
        }
        return fseek(fh->file, offset, whence) == 0 ? 0 : -1;
    }

    // A pack entry reads forward only: going back re-opens it.
    const int64_t current = static_cast<int64_t>(unztell64(fh->zip));
    // 64 bits wide, so that length plus offset can't overflow.
    int64_t target;
    switch (origin)
    {
    case FS_SEEK_CUR:
        if (offset == 0)
            return 0;
        target = current + offset;
        break;
    case FS_SEEK_END: target = static_cast<int64_t>(fh->length) + offset; break;
    case FS_SEEK_SET: target = offset; break;
    default: return -1;
    }
    if (target < 0)
        return -1;
    // From position 5000, seeking to 1000 re-opens the entry and then reads 1000 bytes forward,
    // while seeking to 6000 only reads 1000 more. A seek to the start re-opens the entry in any
    // case.
    if (target < current || (origin == FS_SEEK_SET && offset == 0))
    {
        unzCloseCurrentFile(fh->zip);
        // After a failure here the handle still exists but has no entry open, so later reads fail.
        // The caller still has to close it.
        if (unzOpenCurrentFile(fh->zip) != UNZ_OK)
            return -1;
    }
    // Skipping forward means decompressing and throwing away, here in blocks of 16384 bytes: 40000
    // bytes take reads of 16384, 16384 and 7232. Long seeks in a pack entry cost as much as
    // reading it.
    char scratch[16384];
    int64_t position = static_cast<int64_t>(unztell64(fh->zip));
    while (position < target)
    {
        const int64_t want = target - position < static_cast<int64_t>(sizeof(scratch)) ? target - position
                                                                                      : static_cast<int64_t>(sizeof(scratch));
        const int got = unzReadCurrentFile(fh->zip, scratch, static_cast<unsigned>(want));
        if (got < 0)
            return -1;
        // A target past the end stops at the end and still answers 0.
        if (got == 0)
            break;
        position += got;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Whole files

int FS_ReadFile(const char *name, void **out)
{
    // An empty name is a mistake of the caller and fatal, unlike a missing file, which just gives
    // -1.
    if (!name || !name[0])
    {
        Com_Error(ERR_FATAL, "\x15" "FS_ReadFile with empty name\n");
        return -1;
    }
    if (out)
        *out = nullptr;
    int handle = 0;
    // A forbidden loose file (-2) comes out of this function as -1, like a missing one.
    const int length = FS_FOpenFileRead(name, &handle, FS_HANDLE_MAIN);
    if (!handle || length < 0)
        return -1;
    // Unlike the existence test of FS_FOpenFileRead, this one really opened the file. The pure and
    // loose-file rules therefore applied, a pack may now be marked referenced, and the answer is
    // the length, not 1.
    if (!out)
    {
        FS_CloseFileHandle(handle);
        return length;
    }

    // The size comes from the pack's directory: a size no temporary memory
    // can hold is refused like a damaged entry, not raised as a drop error.
    if (static_cast<int64_t>(length) + 1 > Hunk_TempMemoryRoom())
    {
        FS_CloseFileHandle(handle);
        Com_PrintWarningChannel(CON_CHANNEL_FILES,
                                "WARNING: FS_ReadFile: %s is too large for temporary memory (%i bytes)\n", name, length);
        return -1;
    }
    char *buffer = static_cast<char *>(Hunk_AllocateTempMemory(length + 1));
    const int got = FS_Read(buffer, length, handle);
    bool intact = got == length;
    if (intact && s_handles[handle].zip)
    {
        // Reading past the end lets the reader compare the stored CRC.
        char probe;
        intact = unzReadCurrentFile(s_handles[handle].zip, &probe, 1) == 0;
    }
    // The close stands first so that it runs even when the read has already failed; the other way
    // round, && would skip it and leave the handle open.
    intact = FS_CloseHandleChecked(handle) && intact;
    if (!intact)
    {
        Com_PrintWarningChannel(CON_CHANNEL_FILES, "WARNING: FS_ReadFile: %s is damaged or changed while read\n",
                                name);
        // A failed read keeps no memory and leaves *out null, so the caller has nothing to
        // release.
        Hunk_FreeTempMemory(buffer);
        return -1;
    }
    buffer[length] = 0;
    // Counted only now, on success, so that each count is matched by one FS_ReleaseFileBuffer.
    s_loadedFileCount.fetch_add(1);
    *out = buffer;
    return length;
}

void FS_ReleaseFileBuffer(void *buffer)
{
    // Null is skipped before the count is touched, so passing on the null of a failed FS_ReadFile
    // doesn't unbalance it.
    if (!buffer)
        return;
    s_loadedFileCount.fetch_sub(1);
    Hunk_FreeTempMemory(buffer);
}

// ---------------------------------------------------------------------------
// Writing

// Takes a handle of the given kind and opens osPath on it in mode, recording the
// game-relative name; answers 0, holding no handle, when either step fails.
static int FS_OpenHandleOnPath(int kind, const char *osPath, const char *mode, const char *name)
{
    // The handle comes first: with an empty pool nothing is opened, so a "wb" mode neither creates
    // nor truncates a file that no handle could then write.
    const int handle = FS_HandleForFile(kind);
    if (!handle)
        return 0;
    FILE *file = fopen(osPath, mode);
    if (!file)
    {
        FS_ReleaseHandle(handle);
        return 0;
    }
    I_strncpyz(s_handles[handle].name, sizeof(s_handles[handle].name), name);
    FS_AttachStream(handle, file, nullptr);
    return handle;
}

// The common way to a file under fs_homepath: clean the name and folder, join them, create the
// folders, open. Each refusal gives 0, and no handle is held before the last step.
static int FS_OpenWriteHandle(const char *gameFolder, const char *rawName, const char *mode, int kind,
                              const char *debugLabel)
{
    char name[MAX_OSPATH], osPath[MAX_OSPATH];
    if (!FS_CleanName(rawName, name))
        return 0;
    char folder[MAX_OSPATH] = "";
    // A missing folder leaves "", which FS_BuildOSPath replaces by the current game folder.
    if (gameFolder && gameFolder[0] && !FS_SanitizeGamePath(gameFolder, folder))
        return 0;
    if (!FS_BuildOSPath(FS_DvarText(fs_homepath), folder, name, osPath, true))
        return 0;
    if (FS_DvarInt(fs_debug))
        Com_PrintChannel(CON_CHANNEL_FILES, "%s: %s\n", debugLabel, osPath);
    // fopen creates a file but no folders, so these have to exist first.
    if (FS_CreatePathDirs(osPath))
        return 0;
    return FS_OpenHandleOnPath(kind, osPath, mode, name);
}

int FS_FOpenFileWrite(const char *gameFolder, const char *name)
{
    return FS_OpenWriteHandle(gameFolder, name, "wb", FS_HANDLE_MAIN, "FS_FOpenFileWrite");
}

int FS_FOpenGameFileWrite(const char *name)
{
    return FS_OpenWriteHandle(fs.gameFolder, name, "w", FS_HANDLE_MAIN, "FS_FOpenFileWrite");
}

int FS_FOpenFileAppend(const char *name)
{
    // The main pool belongs to the main thread, so other threads append through handle 63. There
    // is just the one: while it is open, a second append from such a thread gets 0.
    const int kind = Sys_IsMainThread() ? FS_HANDLE_MAIN : FS_HANDLE_THREAD_APPEND;
    return FS_OpenWriteHandle(fs.gameFolder, name, "a", kind, "FS_FOpenFileAppend");
}

// Unlike the other writing functions it doesn't go to fs_homepath but truncates an existing loose
// file where the search path holds it. Packs are passed over, and the letter case must match
// exactly.
int FS_FOpenFileOverWrite(const char *rawName)
{
    char name[MAX_OSPATH];
    if (!FS_CleanName(rawName, name))
        return 0;
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        if (!sp->dir || !FS_SearchPathPasses(sp))
            continue;
        char osPath[MAX_OSPATH];
        if (!FS_BuildOSPath(sp->dir->path, sp->dir->gamedir, name, osPath, true))
            continue;
        struct stat st;
        if (stat(osPath, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (FS_DvarInt(fs_debug))
            Com_PrintChannel(CON_CHANNEL_FILES, "FS_FOpenFileOverWrite: %s\n", osPath);
        // A file its owner may not write gets that permission first, as fopen would otherwise
        // refuse it.
        if (!(st.st_mode & S_IWUSR))
            chmod(osPath, st.st_mode | S_IWUSR);
        // The first file found decides. If it can't be opened the answer is 0, without trying the
        // later folders.
        return FS_OpenHandleOnPath(FS_HANDLE_MAIN, osPath, "wb", name);
    }
    Com_Error(ERR_DROP, "FS_FOpenFileOverWrite: Failed to open %s for writing.  It either does not exist or is in a "
                        "qzd file.",
              name);
    return 0;
}

// Suffix of the file a whole-file write fills before it replaces the real one.
static const char FS_TEMP_SUFFIX[] = ".tmp";

// Fills "<name>.tmp" in the same folder, closes it, and only then renames it to the final name. A
// reader of the final name thus sees the old content or the new, not a part of it.
static bool FS_WriteWholeFileIn(const char *gameFolder, const char *rawName, const void *buffer, int length)
{
    char name[MAX_OSPATH], tempName[MAX_OSPATH];
    if (!FS_CleanName(rawName, name) || length < 0)
        return false;
    // The suffix takes 4 of the 255 characters, so a name longer than 251 is refused.
    if (I_FormatToBuffer(tempName, sizeof(tempName), "%s%s", name, FS_TEMP_SUFFIX) < 0)
        return false;
    char finalPath[MAX_OSPATH], tempPath[MAX_OSPATH];
    // Both paths are built before anything is opened, so a path that is too long fails without
    // leaving a temporary file. tempPath has to name the very file FS_FOpenFileWrite opens below,
    // since the rename relies on it.
    if (!FS_BuildOSPath(FS_DvarText(fs_homepath), gameFolder, name, finalPath, true) ||
        !FS_BuildOSPath(FS_DvarText(fs_homepath), gameFolder, tempName, tempPath, true))
        return false;

    const int handle = FS_FOpenFileWrite(gameFolder, tempName);
    if (!handle)
    {
        Com_PrintChannel(CON_CHANNEL_FILES, "Failed to open %s\n", name);
        return false;
    }
    // Length 0 writes an empty file and doesn't touch buffer, which may then be null.
    const int written = length ? FS_WriteToHandle(buffer, length, handle) : 0;
    // Buffered data can fail to reach the disk as late as the flush or the close, so both results
    // count before the old file is given up.
    bool ok = written == length && fflush(s_handles[handle].file) == 0 && !ferror(s_handles[handle].file);
    // fclose stands first so that the stream is closed even when the write has failed.
    ok = fclose(s_handles[handle].file) == 0 && ok;
    // Not FS_CloseFileHandle: the stream is already closed, because its result was needed, and
    // closing it again would be an error.
    FS_ReleaseHandle(handle);
    // On POSIX systems rename replaces an existing file in one step. After a failure the temporary
    // file is removed and the old file remains as it was.
    if (!ok || rename(tempPath, finalPath) != 0)
    {
        unlink(tempPath);
        return false;
    }
    return true;
}

bool FS_WriteWholeFile(const char *name, const void *buffer, int length)
{
    return FS_WriteWholeFileIn(fs.gameFolder, name, buffer, length);
}

bool FS_WritePlayersFile(const char *name, const void *buffer, int length)
{
    return FS_WriteWholeFileIn("players", name, buffer, length);
}

// Opens the file directly, without the search path, so the pure and loose-file rules aren't
// consulted: the answer is never -2 and the loose-read marker isn't set.
int FS_FOpenPlayersFileRead(const char *rawName, int *outHandle)
{
    *outHandle = 0;
    char name[MAX_OSPATH], osPath[MAX_OSPATH], relative[MAX_OSPATH];
    if (!FS_CleanName(rawName, name) || !FS_BuildOSPath(FS_DvarText(fs_homepath), "players", name, osPath, true) ||
        I_FormatToBuffer(relative, sizeof(relative), "players/%s", name) < 0)
        return -1;
    const int handle = FS_HandleForFile(FS_HANDLE_MAIN);
    if (!handle)
        return -1;
    // relative repeats the path below fs_homepath, "players/" included, for the second try in
    // another letter case.
    FILE *file = FS_OpenOSFileRead(osPath, FS_DvarText(fs_homepath), relative);
    if (!file)
    {
        FS_ReleaseHandle(handle);
        return -1;
    }
    I_strncpyz(s_handles[handle].name, sizeof(s_handles[handle].name), name);
    FS_AttachStream(handle, file, nullptr);
    *outHandle = handle;
    return FS_OpenFileLength(handle);
}

static bool FS_DeleteIn(const char *gameFolder, const char *rawName)
{
    char name[MAX_OSPATH], osPath[MAX_OSPATH];
    if (!rawName || !rawName[0] || !FS_CleanName(rawName, name))
        return false;
    if (!FS_BuildOSPath(FS_DvarText(fs_homepath), gameFolder, name, osPath, true))
        return false;
    // Needs the exact letter case and gives false for a file that doesn't exist. Being unlink, it
    // doesn't remove folders.
    return unlink(osPath) == 0;
}

bool FS_DeleteGameFile(const char *name)
{
    return FS_DeleteIn(fs.gameFolder, name);
}

bool FS_DeletePlayersFile(const char *name)
{
    return FS_DeleteIn("players", name);
}

bool FS_HomeFileExists(const char *rawName)
{
    char name[MAX_OSPATH], osPath[MAX_OSPATH];
    if (!FS_CleanName(rawName, name) || !FS_BuildOSPath(FS_DvarText(fs_homepath), fs.gameFolder, name, osPath, true))
        return false;
    // Without base and relative only the exact spelling counts, unlike reading along the search
    // path.
    FILE *file = FS_OpenOSFileRead(osPath, nullptr, nullptr);
    if (!file)
        return false;
    fclose(file);
    return true;
}

// Reads the whole source into memory before it opens the destination, so a short read leaves the
// destination alone. A missing source or a destination that can't be opened returns silently, so a
// caller that must know has to check for the result, as FS_Rename does with its last rename.
void FS_CopyFile(const char *fromOsPath, const char *toOsPath)
{
    FILE *from = FS_OpenOSFileRead(fromOsPath, nullptr, nullptr);
    if (!from)
        return;
    fseek(from, 0, SEEK_END);
    const long length = ftell(from);
    fseek(from, 0, SEEK_SET);
    std::vector<char> data(static_cast<size_t>(length > 0 ? length : 0));
    const size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), from);
    fclose(from);
    if (got != data.size())
    {
        Com_Error(ERR_FATAL, "\x15Short read in FS_CopyFile()\n");
        return;
    }
    if (FS_CreatePathDirs(toOsPath))
        return;
    FILE *to = fopen(toOsPath, "wb");
    if (!to)
        return;
    const size_t put = data.empty() ? 0 : fwrite(data.data(), 1, data.size(), to);
    // The close writes out what is still buffered, so its result belongs to the success of the
    // copy.
    const bool closed = fclose(to) == 0;
    if (put != data.size() || !closed)
    {
        Com_Error(ERR_FATAL, "\x15Short write in FS_CopyFile()\n");
        return;
    }
}

void FS_Rename(const char *rawFrom, const char *rawTo)
{
    char from[MAX_OSPATH], to[MAX_OSPATH], fromPath[MAX_OSPATH], toPath[MAX_OSPATH];
    if (!FS_CleanName(rawFrom, from) || !FS_CleanName(rawTo, to))
        return;
    if (!FS_BuildOSPath(FS_DvarText(fs_homepath), "players", from, fromPath, true) ||
        !FS_BuildOSPath(FS_DvarText(fs_homepath), "players", to, toPath, true))
        return;
    if (FS_DvarInt(fs_debug))
        Com_PrintChannel(CON_CHANNEL_FILES, "FS_Rename: %s --> %s\n", fromPath, toPath);
    if (rename(fromPath, toPath) == 0)
        return;
    // Some failures come from the destination being in the way, so it is removed and the rename
    // tried again.
    unlink(toPath);
    if (rename(fromPath, toPath) == 0)
        return;
    // Last resort: a copy beside the destination, renamed over it, so that a
    // failed copy never leaves a half-written destination.
    char tempPath[MAX_OSPATH];
    if (I_FormatToBuffer(tempPath, sizeof(tempPath), "%s%s", toPath, FS_TEMP_SUFFIX) < 0)
        return;
    FS_CopyFile(fromPath, tempPath);
    // The source is deleted only after the copy has taken the final name. If the copy was never
    // made, this rename fails and the source stays.
    if (rename(tempPath, toPath) == 0)
        unlink(fromPath);
    else
        unlink(tempPath);
}

// ---------------------------------------------------------------------------
// Listing

static int FS_PathDepth(const char *name, int length)
{
    // Counts separators in the first length characters: "maps/mp/a" has depth 2 and "a" has depth
    // 0.
    int separators = 0;
    for (int i = 0; i < length; i++)
    {
        if (name[i] == '/' || name[i] == '\\')
            separators++;
    }
    return separators;
}

// Gathers names across search paths without duplicates. A file present in several places is listed
// once, in the spelling and at the position of its first find, so the search order decides. Names
// beyond FS_MAX_LISTED_FILES are dropped silently.
struct NameCollector
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen; // lower-cased

    bool Full() const { return static_cast<int>(names.size()) >= FS_MAX_LISTED_FILES; }
    void Add(const char *name)
    {
        if (Full() || !name[0])
            return;
        std::string key(name);
        for (char &c : key)
        {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
        // insert tells whether the lower-cased key is new; the name itself is kept in its original
        // case.
        if (seen.insert(key).second)
            names.emplace_back(name);
    }
};

const char **FS_ListFilteredFiles(const SearchPath *searchPaths, const char *rawPath, const char *extension,
                                  const char *filter, bool allowLoose, int *outCount)
{
    *outCount = 0;
    if (!rawPath)
        return nullptr;
    if (!extension)
        extension = "";
    char path[MAX_OSPATH];
    if (!FS_SanitizeGamePath(rawPath, path))
        return nullptr;
    // "/" as the extension asks for folders instead of files.
    const bool wantFolders = !strcmp(extension, "/");
    int pathLength = static_cast<int>(strlen(path));
    const bool trailing = pathLength > 0 && path[pathLength - 1] == '/';
    if (trailing)
        path[--pathLength] = 0;
    // The depth a direct child has. For "maps/mp" it is 1 separator plus 1, so "maps/mp/a.bsp" (2)
    // is listed and "maps/mp/gsc/b.gsc" (3) is not. For an empty path it is 0, the top level.
    const int pathDepth = FS_PathDepth(path, pathLength) + (pathLength ? 1 : 0);
    const int extensionLength = static_cast<int>(strlen(extension));

    NameCollector collector;
    for (const SearchPath *sp = searchPaths; sp && !collector.Full(); sp = sp->next)
    {
        if (!FS_SearchPathPasses(sp))
            continue;
        if (sp->pack)
        {
            // A pack off the pure list is left out quietly; only opening a file from it leads to
            // an error.
            if (!sp->localized && !FS_PackOnPureList(sp->pack))
                continue;
            const Pack *pack = sp->pack;
            for (int i = 0; i < pack->indexedCount && !collector.Full(); i++)
            {
                const char *name = pack->entries[i].name;
                // With a filter, path and extension play no part for packs: the pattern is matched
                // against the full entry name, which is also listed in full.
                if (filter)
                {
                    if (Path_MatchWildcard(filter, name))
                        collector.Add(name);
                    continue;
                }
                int length = static_cast<int>(strlen(name));
                // Folders in a zip directory end with '/'. That '/' is taken off the length below,
                // so that "maps/mp/" counts as depth 1, a child of "maps".
                const bool isFolder = length > 0 && name[length - 1] == '/';
                if (isFolder != wantFolders)
                    continue;
                if (isFolder)
                    length--;
                // The length is tested before the comparison, so that a name shorter than path is
                // rejected first.
                if (FS_PathDepth(name, length) != pathDepth || length < pathLength ||
                    I_CompareNoCaseN(name, path, pathLength) != 0)
                    continue;
                // The match must end at a component: for path "maps", "mapsold/a" has the right
                // depth and prefix, but 'o' stands where the '/' should be.
                if (pathLength && name[pathLength] != '/')
                    continue;
                if (!wantFolders && extensionLength)
                {
                    // The extension is given without its dot. For "a.cfg" and "cfg" the length 5
                    // is at least 4 and the character at 5 - 3 - 1 = 1 is the dot.
                    if (length < extensionLength + 1 || name[length - extensionLength - 1] != '.' ||
                        I_CompareNoCase(name + length - extensionLength, extension) != 0)
                        continue;
                }
                // Names are listed relative to path: for "maps/mp", 8 characters are skipped and
                // "maps/mp/a.bsp" becomes "a.bsp".
                const int skip = pathLength ? pathLength + 1 : 0;
                std::string listed(name + skip, static_cast<size_t>(length - skip));
                collector.Add(listed.c_str());
            }
            continue;
        }
        // Once a pure list is set, loose files appear only for callers that ask for them.
        if (fs.pureCount && !allowLoose)
            continue;
        char folder[MAX_OSPATH];
        if (!FS_BuildOSPath(sp->dir->path, sp->dir->gamedir, path, folder, true))
            continue;
        struct stat st;
        // The folder is looked up in another letter case only when the exact spelling is missing.
        // With an empty path folder is the game folder itself and is used as it stands.
        if (stat(folder, &st) != 0 && pathLength)
        {
            char relative[MAX_OSPATH];
            FS_GameRelative(sp->dir, path, relative);
            if (!Sys_ResolvePathNoCase(sp->dir->path, relative, folder, sizeof(folder)))
                continue;
        }
        int count = 0;
        const char **files = Sys_ListFiles(folder, extension, filter, &count, false);
        for (int i = 0; i < count; i++)
            collector.Add(files[i]);
        // The collector has copied the names into strings of its own, so each folder's list can go
        // at once.
        Sys_FreeFileList(files);
    }
    return Sys_MakeFileList("FS_ListFilteredFiles", collector.names, outCount);
}

const char **FS_ListFiles(const char *path, const char *extension, int *outCount)
{
    return FS_ListFilteredFiles(fs.searchPaths, path, extension, nullptr, false, outCount);
}

void FS_FreeFileList(const char **list)
{
    Sys_FreeFileList(list);
}

// The mod folders of "fs_homepath"/mods, each as its name and a description
// (the first 48 bytes of its "description.txt", else the name).
static int FS_BuildModList(char *buffer, int size)
{
    constexpr int FS_MOD_DESCRIPTION_SIZE = 48;
    char modsFolder[MAX_OSPATH];
    if (I_FormatToBuffer(modsFolder, sizeof(modsFolder), "%s/%s", FS_DvarText(fs_homepath), "mods") < 0)
        return 0;
    int count = 0;
    const char **folders = Sys_ListFiles(modsFolder, "/", nullptr, &count, true);
    int used = 0;
    int listed = 0;
    for (int i = 0; i < count; i++)
    {
        // One byte more than is ever read, so the terminator set after the read stays inside even
        // when all 48 bytes arrive.
        char description[FS_MOD_DESCRIPTION_SIZE + 1] = "";
        char descriptionPath[MAX_OSPATH];
        if (I_FormatToBuffer(descriptionPath, sizeof(descriptionPath), "%s/%s/description.txt", modsFolder,
                             folders[i]) >= 0)
        {
            if (FILE *file = FS_OpenOSFileRead(descriptionPath, nullptr, nullptr))
            {
                const size_t got = fread(description, 1, FS_MOD_DESCRIPTION_SIZE, file);
                description[got] = 0;
                fclose(file);
            }
        }
        // No description file, or an empty one, makes the folder name stand in, cut to 48
        // characters.
        if (!description[0])
            I_strncpyz(description, sizeof(description), folders[i]);
        const int nameLength = static_cast<int>(strlen(folders[i]));
        const int descriptionLength = static_cast<int>(strlen(description));
        // Name and description go in together or not at all, each with its terminator. "alpha" and
        // "Alpha mod" need 5 + 9 + 2 = 16 bytes, and size must exceed that. The first pair that
        // doesn't fit ends the list.
        if (used + nameLength + descriptionLength + 2 >= size)
            break;
        memcpy(buffer + used, folders[i], static_cast<size_t>(nameLength) + 1);
        used += nameLength + 1;
        memcpy(buffer + used, description, static_cast<size_t>(descriptionLength) + 1);
        used += descriptionLength + 1;
        listed++;
    }
    Sys_FreeFileList(folders);
    return listed;
}

int FS_ListFilesToBuffer(const char *path, const char *extension, char *buffer, int size)
{
    if (!path || !buffer || size <= 0)
        return 0;
    // "$modlist" is no folder but a request for the mod list; extension is ignored, and the buffer
    // then holds a name and a description for each mod.
    if (!I_CompareNoCase(path, "$modlist"))
        return FS_BuildModList(buffer, size);
    int count = 0;
    const char **names = FS_ListFiles(path, extension, &count);
    int used = 0;
    int copied = 0;
    for (int i = 0; i < count; i++)
    {
        const int length = static_cast<int>(strlen(names[i])) + 1;
        // length includes the terminator, and one further byte must stay free: a 5-character name
        // in an empty buffer needs size 7. The list ends at the first name that doesn't fit, so
        // the returned count may be below the number of files found.
        if (used + length + 1 > size)
            break;
        memcpy(buffer + used, names[i], static_cast<size_t>(length));
        used += length;
        copied++;
    }
    FS_FreeFileList(names);
    return copied;
}

const char **FS_ListFilteredFilesInLocation(int *outCount)
{
    static const char *const prefixes[] = {"main", "dev", "raw", "raw_shared", "devraw"};
    // The chosen entries are copied because their next pointers are rewritten below; relinking the
    // originals would cut the live search path.
    std::vector<SearchPath> copies;
    for (const SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
    {
        const char *gameDir = sp->dir ? sp->dir->gamedir : sp->pack->gameDir;
        for (const char *prefix : prefixes)
        {
            // Only the beginning is compared, so "main" also takes in "main/english". A folder
            // such as "raw_shared" matches two prefixes, and the break keeps it from being copied
            // twice.
            if (!I_CompareNoCaseN(gameDir, prefix, static_cast<int>(strlen(prefix))))
            {
                copies.push_back(*sp);
                break;
            }
        }
    }
    // Linked only after the vector has stopped growing, because push_back may move the elements
    // and leave earlier pointers dangling. This also replaces the copied next pointers, which
    // still lead into the full search path.
    for (size_t i = 0; i < copies.size(); i++)
        copies[i].next = i + 1 < copies.size() ? &copies[i + 1] : nullptr;
    return FS_ListFilteredFiles(copies.empty() ? nullptr : &copies[0], "physic", "", nullptr, false, outCount);
}

// Insertion sort in place: equal names keep their order, and the time grows with the square of the
// count. With a count of 0 or 1 list isn't touched, so it may be null.
void FS_SortNameList(const char **list, int count)
{
    for (int i = 1; i < count; i++)
    {
        const char *item = list[i];
        int j = i - 1;
        while (j >= 0 && FS_CompareNames(list[j], item) > 0)
        {
            list[j + 1] = list[j];
            j--;
        }
        list[j + 1] = item;
    }
}

// ---------------------------------------------------------------------------
// Commands

static CommandRecord s_dirCommand;
static CommandRecord s_fdirCommand;
static CommandRecord s_touchFileCommand;

static void FS_Dir_f()
{
    if (Cmd_Argc() < 2 || Cmd_Argc() > 3)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "usage: dir <directory> [extension]\n");
        return;
    }
    const char *path = Cmd_GetArg(1);
    const char *extension = Cmd_Argc() == 3 ? Cmd_GetArg(2) : "";
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "Directory of %s %s\n", path, extension);
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "---------------\n");
    int count = 0;
    const char **names = FS_ListFiles(path, extension, &count);
    for (int i = 0; i < count; i++)
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s\n", names[i]);
    FS_FreeFileList(names);
}

static void FS_FDir_f()
{
    if (Cmd_Argc() < 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "usage: fdir <filter>\n");
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "example: fdir *ffa*.bsp\n");
        return;
    }
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "---------------\n");
    int count = 0;
    // The filter alone selects here. Pack entries are matched by their full names, whatever their
    // folder.
    const char **names = FS_ListFilteredFiles(fs.searchPaths, "", "", Cmd_GetArg(1), false, &count);
    FS_SortNameList(names, count);
    for (int i = 0; i < count; i++)
    {
        char shown[MAX_OSPATH];
        // The separators are changed in a copy, which leaves the list as it was until it is freed.
        I_strncpyz(shown, sizeof(shown), names[i]);
        for (char *p = shown; *p; ++p)
        {
            if (*p == '\\' || *p == ':')
                *p = '/';
        }
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s\n", shown);
    }
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%d files listed\n", count);
    FS_FreeFileList(names);
}

static void FS_TouchFile_f()
{
    if (Cmd_Argc() != 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "Usage: touchFile <file>\n");
        return;
    }
    int handle = 0;
    // Opening is all this does, and what matters is what comes with it: a pack may become
    // referenced, and a loose file may be copied under fs_copyfiles. The length is ignored; handle
    // alone tells whether there is something to close.
    FS_FOpenFileRead(Cmd_GetArg(1), &handle);
    if (handle)
        FS_CloseFileHandle(handle);
}

static void FS_AddFileCommand(const char *name, CmdHandler handler, CommandRecord *record)
{
    // An existing command of that name stays in place and only a message is printed. Registering
    // again without FS_RemoveFileCommands in between therefore changes nothing.
    if (Cmd_LookupCommand(name))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    Cmd_AddCommand(name, handler, record);
}

void FS_RegisterFileCommands()
{
    FS_AddFileCommand("dir", FS_Dir_f, &s_dirCommand);
    FS_AddFileCommand("fdir", FS_FDir_f, &s_fdirCommand);
    FS_AddFileCommand("touchFile", FS_TouchFile_f, &s_touchFileCommand);
}

// Must name the same commands as FS_RegisterFileCommands; one left out would be reported as
// already defined at the next registration.
void FS_RemoveFileCommands()
{
    Cmd_DeleteCommand("dir");
    Cmd_DeleteCommand("fdir");
    Cmd_DeleteCommand("touchFile");
}

// ---------------------------------------------------------------------------
// Handles on operating-system paths (server file access)

int FS_OpenOSPathHandle(int kind, const char *osPath, const char *mode, const char *name)
{
    // osPath is used as given: no cleaning, no fs_homepath and no folders created, so the caller
    // answers for the path. name is merely what FS_HandleName will report.
    return FS_OpenHandleOnPath(kind, osPath, mode, name);
}
