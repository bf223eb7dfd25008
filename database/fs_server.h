// Server file access, pack lists and pure checks: the space-separated lists
// of pack checksums and names a server publishes, the client's side of them
// (the pure list it must keep to, the files it must download, its own answer
// string), and file access directly under the home, base and CD paths for
// downloads. Owns the pure list's names, the server-referenced packs and
// zones and the list texts.
#pragma once

#include "universal/com_shared.h"

#include "script/scr_string.h"

#include <cstdint>

// Entries of one announced list (packs or zones).
constexpr int FS_MAX_SERVER_FILES = 1024;
// A list text with its terminator; longer lists end the program (the list
// texts are built from the program's own packs, never from a peer's).
constexpr int FS_PACK_LIST_SIZE = 8192;
// The buffer of FS_NeedDownloads; what does not fit is left out.
constexpr int FS_NEED_DOWNLOADS_SIZE = 1024;

// Results of FS_NeedDownloads.
enum FsNeedDownloads
{
    FS_NEED_NOTHING = 0,
    FS_NEED_DOWNLOADABLE = 1, // missing files the server can send
    FS_NEED_UNAVAILABLE = 2,  // a missing file that cannot be downloaded
};

// ---------------------------------------------------------------------------
// Files under the home, base and CD paths (no game folder, no search path)

// Creates the folders and opens "fs_homepath"/name for binary writing; 0
// when refused.
int FS_SV_FOpenFileWrite(const char *name);
// Opens the name under "fs_homepath", else "fs_basepath", else "fs_cdpath";
// the length, or 0 with *handle 0 when none opens.
int FS_SV_FOpenFileRead(const char *name, int *handle);
// Both names under "fs_homepath"; a failed rename copies and removes.
void FS_SV_Rename(const char *from, const char *to);
// out (MAX_OSPATH) = base "/" name; false (out empty) when the name is
// refused or the path too long.
bool FS_SV_BuildOSPath(const char *base, const char *name, char *out);

// ---------------------------------------------------------------------------
// Lists the server publishes (out buffers of FS_PACK_LIST_SIZE)

// "%i " of each non-localized pack's checksum in search order; the base names
// separated by single spaces.
void FS_LoadedPackLists(char *sums, char *names);
// "%i " of each non-localized pack's pure checksum.
const char *FS_LoadedPackPureSums();
// The referenced packs as checksums and "gameDir/baseName" names; with
// "fs_game" also the unreferenced packs of the mod and user-map folders.
void FS_ReferencedPackLists(char *sums, char *names);

// ---------------------------------------------------------------------------
// The pure answer, shared by the client that builds it and the server that
// checks it

// The client's answer: "@ ", "%i " of each referenced pack's pure checksum,
// "%i " of the loose-read marker when one is set, then "%i " of
// FS_PureAnswerChecksum over the listed pure checksums.
const char *FS_ReferencedPackPureSums();
// The answer's closing value: the checksum feed XOR every listed pure
// checksum XOR the number of listed packs. The loose-read marker takes no
// part in it (nor in the count): it is a number of the client's own that
// matches no pack, and the server treats it as the impure entry it is.
int32_t FS_PureAnswerChecksum(int32_t checksumFeed, const int32_t *pureSums, int count);

// ---------------------------------------------------------------------------
// The server's lists on the client

// Takes the server's pure list. True when a pack already read is not on it
// (the caller must restart the file system). ERR_DROP "qzd sum/name mismatch".
bool FS_SetPurePackList(const char *sumsText, const char *namesText);
// The names of the current pure list (interned), parallel to its checksums.
const char *FS_PurePackName(int index);
// Releases the pure list's names (the checksums go with FS_ClearPureList).
void FS_ReleasePureNames();

// Tokenizes an announced list into sums and interned names (user 0); the
// count. ERR_DROP "file sum/name mismatch".
int FS_SetServerReferencedFiles(const char *sumsText, const char *namesText, int32_t *sums, ScrStringId *names);
// The referenced packs and zones the server announced (the earlier names
// released first).
void FS_SetServerReferencedPacks(const char *sumsText, const char *namesText);
void FS_SetServerReferencedZones(const char *sizesText, const char *namesText);
int FS_ServerReferencedPackCount();
int FS_ServerReferencedZoneCount();
void FS_ClearServerReferencedFiles();

// What the client lacks to play on the server, as a text in buffer
// (FS_NEED_DOWNLOADS_SIZE bytes): with dlstring the "@name@name" download
// form, else one line a file.
int FS_NeedDownloads(char *buffer, bool dlstring);

// A numbered "qz_" pack of "main", or a localized numbered pack of "main".
bool FS_IsStockPackName(const char *name);
// A pack only servers need ("_svr_" in its name, any case).
bool FS_IsServerOnlyPack(const char *name);
// The update folder's name, as the client's download checks compare it.
const char *FS_DescrambleStoredName();
