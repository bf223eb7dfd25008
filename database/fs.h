// The file system: one ordered list of search paths (folders and zip packs
// ".qzd") built from the fs_* dvars, small integer file handles for reading
// along that list and writing under the home path, whole-file reads into
// temporary hunk memory, and listings across all search paths. Owns the search
// paths, the packs and their name hashes, the handle table, the referenced-pack
// list, the pure checksum list and the commands "path", "fullpath", "dir",
// "fdir" and "touchFile".
#pragma once

#include "universal/com_shared.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Limits

// Operating-system paths and handle names: 255 characters and a terminator.
constexpr int MAX_OSPATH = 256;
// Handle table: 0 means none, 1..63 are usable (see FsHandleKind for the pools).
constexpr int FS_MAX_HANDLES = 64;
// Packs taken from one folder; more are ignored with a warning.
constexpr int FS_MAX_PACKS_PER_FOLDER = 1024;
// Name-hash buckets of one pack: a power of two above its entry count, at most this.
constexpr int FS_MAX_PACK_BUCKETS = 2048;
// Names of one listing (FS_ListFilteredFiles, Sys_ListFiles).
constexpr int FS_MAX_LISTED_FILES = 8191;
// Pure list size (the server announces at most this many packs).
constexpr int FS_MAX_PURE_PACKS = 1024;
// Entries of a pack at or above this size are refused when the pack opens:
// the handle and read interfaces count in 32-bit signed lengths.
constexpr uint64_t FS_MAX_PACK_ENTRY_SIZE = 0x80000000ull;

// Handle pools by the caller's kind. Each pool is used by one thread at a time.
enum FsHandleKind
{
    FS_HANDLE_MAIN = 0,         // handles 1..48: the main thread
    FS_HANDLE_SOUND_STREAM = 1, // handles 49..61: sound streaming
    FS_HANDLE_WRAPPER = 2,      // handle 62: the one read stream of FS_FOpenFileReadStream
    FS_HANDLE_THREAD_APPEND = 3, // handle 63: appends from threads other than the main thread
};

// Seek origins (values used by callers; not the C library's).
enum FsSeekOrigin
{
    FS_SEEK_CUR = 0,
    FS_SEEK_END = 1,
    FS_SEEK_SET = 2,
};

// ---------------------------------------------------------------------------
// Search paths and packs

struct PackFileEntry
{
    uint32_t pos;        // the entry's position in the zip directory
    char *name;          // lower-cased A..Z
    PackFileEntry *next; // bucket chain
};

struct Pack
{
    char fileName[MAX_OSPATH]; // operating-system path of the zip
    char baseName[MAX_OSPATH]; // file name without folder and ".qzd"
    char gameDir[MAX_OSPATH];  // the game folder it was found in
    void *zipReader;           // the pack's own minizip reader (unzFile)
    int32_t checksum;          // CRC-32 over the stored CRCs of the non-empty entries
    int32_t pureChecksum;      // the same continued from the checksum feed
    int32_t inUse;             // claimed (interlocked) by the handle reading through zipReader
    int32_t entryCount;        // entries of the zip directory
    uint8_t referenced;        // a file other than the always-allowed kinds was read
    int32_t bucketCount;
    PackFileEntry **buckets;
    PackFileEntry *entries;    // indexed entries (refused names left out)
    int32_t indexedCount;
};

struct SearchPathDir
{
    char path[MAX_OSPATH];    // the base path
    char gamedir[MAX_OSPATH]; // the game folder ("main", "main/english" ...)
};

struct SearchPath
{
    SearchPath *next;
    Pack *pack;         // exactly one of pack and dir is set
    SearchPathDir *dir;
    int localized;      // serves one language only
    int isMain;         // the game folder is "main"
    int isPlayers;      // the game folder is "players"
    int language;       // language index of a localized entry
};

struct ReferencedPack
{
    ReferencedPack *next;
    int32_t checksum;
    char baseName[MAX_OSPATH];
    char gameDir[MAX_OSPATH];
};

// First start: the dvars, FS_Startup("main"), the languages, then
// "fileSysCheck.cfg" must exist (fatal otherwise).
void FS_StartFileSystem();
// Builds the search paths for gameName (normally "main").
void FS_Startup(const char *gameName);
// Closes every handle and frees the search paths and packs.
void FS_ShutdownFileSystem();
// Full restart with a new checksum feed (game folder change, new server).
void FS_Reinitialize(const char *gameName, int checksumFeed);
// True between a start and the shutdown.
bool FS_Initialized();

void FS_AddGameFolder(const char *basePath, const char *gameDir);
// Adds the folder (under "fs_basepath") and its packs once.
void FS_AddGameFolderOnce(const char *gameDir);

// Opens a zip as a pack (null when it is not a readable zip).
Pack *FS_OpenPackFile(const char *zipPath, const char *baseName);
void FS_FreePack(Pack *pack);
// The name hash of packs and of the named-data registry (hashSize a power of two).
int FS_PackNameHash(const char *name, int hashSize);
// True when the pure list is empty or holds the pack's checksum.
bool FS_PackOnPureList(const Pack *pack);

SearchPath *FS_SearchPaths();
// The current game folder (the last non-localized one added).
const char *FS_CurrentGameFolder();
// Entries of all opened packs.
int FS_PackedFileCount();
int FS_ChecksumFeed();

void FS_AddReferencedPack(const SearchPath *searchPath);
void FS_ClearReferencedPacks();
const ReferencedPack *FS_ReferencedPacks();

// The pure list's checksums (the server list code keeps the names).
void FS_SetPureChecksums(const int32_t *checksums, int count);
void FS_ClearPureList();
int FS_PureListCount();
// The client's bypass of the pure rules while it plays a mod on its own terms.
void FS_SetClientPureBypass(bool bypass);

// "path" (filtered) and "fullpath".
void FS_PrintSearchPaths(bool filtered);
// The language filter: non-localized entries always; localized ones only when
// "fs_ignoreLocalized" is false and their language is "loc_language".
bool FS_SearchPathPasses(const SearchPath *searchPath);

// ---------------------------------------------------------------------------
// Handles and reading

// A free handle of the kind, or 0 (kind 0 raises ERR_DROP when none is free).
int FS_HandleForFile(int kind);
// Length of the file, -1 when not found, -2 when it exists only as a loose file
// where loose files are not allowed. With a null out it only tests existence
// (1 or -1).
int FS_FOpenFileRead(const char *name, int *outHandle, int kind = FS_HANDLE_MAIN);
// FS_FOpenFileRead with the wrapper's pool (kind 2).
int FS_FOpenFileReadStream(const char *name, int *outHandle);
int FS_Read(void *buffer, int length, int handle);
int FS_WriteToHandle(const void *buffer, int length, int handle);
int FS_PrintfToHandle(int handle, const char *fmt, ...) PRINTF_LIKE(2, 3);
void FS_Flush(int handle);
// 0 or -1.
int FS_Seek(int handle, int offset, int origin);
// Current position: a loose file's stream position, a pack entry's read
// position, -102 when the handle has no stream.
int FS_Tell(int handle);
int FS_OpenFileLength(int handle);
void FS_CloseFileHandle(int handle);
// Sets the flush-after-every-write flag of an open handle.
void FS_SetFlushAfterWrite(int handle, bool flush);
// The name a handle was opened with ("" when free).
const char *FS_HandleName(int handle);

// Whole file into temporary hunk memory with a terminating zero. Returns the
// length, -1 when missing, unreadable, short or corrupt (no buffer then). With
// a null out only tests existence. Release with FS_ReleaseFileBuffer.
int FS_ReadFile(const char *name, void **out);
void FS_ReleaseFileBuffer(void *buffer);
// Buffers of FS_ReadFile not yet released (the hunk refuses to start otherwise).
int FS_LoadedFileCount();
void FS_ResetLoadedFileCount();
// The loose-read marker of the pure check (0 when no loose file was read).
int FS_LooseReadMarker();
void FS_ClearLooseReadMarker();

// ---------------------------------------------------------------------------
// Writing (always under "fs_homepath")

int FS_FOpenFileWrite(const char *gameFolder, const char *name);
int FS_FOpenGameFileWrite(const char *name);
int FS_FOpenFileAppend(const char *name);
int FS_FOpenFileOverWrite(const char *name);
// Written beside the final name and renamed over it: a failure keeps the old file.
bool FS_WriteWholeFile(const char *name, const void *buffer, int length);
bool FS_WritePlayersFile(const char *name, const void *buffer, int length);
// Opens a file of "fs_homepath"/"players" for reading (letter case resolved as
// for the search path), where the players-file writes go: the search path
// holds the base path's players folder only. The length, or -1.
int FS_FOpenPlayersFileRead(const char *name, int *outHandle);
bool FS_DeleteGameFile(const char *name);
bool FS_DeletePlayersFile(const char *name);
bool FS_HomeFileExists(const char *name);
void FS_CopyFile(const char *fromOsPath, const char *toOsPath);
// Both names under "fs_homepath"/"players".
void FS_Rename(const char *from, const char *to);

// ---------------------------------------------------------------------------
// Paths

// out (MAX_OSPATH) = base/gameFolder/name with separator runs made one '/'. An
// empty gameFolder is the current one. Too long: with quiet out is empty and
// false returned; else the fatal error.
bool FS_BuildOSPath(const char *base, const char *gameFolder, const char *name, char *out, bool quiet = false);
// Creates every folder along osPath; 0 on success, 1 when refused.
int FS_CreatePathDirs(const char *osPath);
// Game path as the file system accepts it: no leading separators, no "..",
// "::", "." components or control characters, separators as single '/', at
// most 255 characters. out holds MAX_OSPATH bytes; false when refused.
bool FS_SanitizeGamePath(const char *in, char *out);
// Case-insensitive over A..Z with '\\' and ':' equal to '/'; -1, 0 or 1.
int FS_CompareNames(const char *a, const char *b);

// ---------------------------------------------------------------------------
// Listing. A list is a null-terminated array of names whose owning user arena
// pointer sits in the word just before the array; FS_FreeFileList destroys it.

const char **FS_ListFilteredFiles(const SearchPath *searchPaths, const char *path, const char *extension,
                                  const char *filter, bool allowLoose, int *outCount);
const char **FS_ListFiles(const char *path, const char *extension, int *outCount);
void FS_FreeFileList(const char **list);
int FS_ListFilesToBuffer(const char *path, const char *extension, char *buffer, int size);
const char **FS_ListFilteredFilesInLocation(int *outCount);
void FS_SortNameList(const char **list, int count);

// Test hook: forgets what otherwise holds for the rest of the process, across
// file-system restarts: a restricted (demo) start and the checksum feed.
void FS_ForgetProcessStateForTests();
