// Shared state of the file system's two halves: the search paths and packs
// (fs_search.cpp) and the handles, file access and listings (fs_files.cpp).
// Not for use outside database/fs_*.cpp.
#pragma once

#include "database/fs.h"

#include <atomic>
#include <cstdio>
#include <mutex>

struct Dvar;

// The always-allowed loose kind of recorded demos (".dm_" and the protocol version).
#define FS_DEMO_EXTENSION "dm_1"

struct FsState
{
    SearchPath *searchPaths;
    char gameFolder[MAX_OSPATH]; // the last non-localized game folder added
    int packedFileCount;
    int checksumFeed;
    int pureCount;
    int32_t pureChecksums[FS_MAX_PURE_PACKS];
    bool pureBypass;
    ReferencedPack *referencedPacks;
    bool initialized;
    char lastValidBase[MAX_OSPATH];
    char lastValidGame[MAX_OSPATH];
    bool languagesPrinted;
    bool restricted; // the restricted demo start: no mod folders
};

extern FsState fs;
// Guards what threads other than the main thread change while files are
// open: handle allocation and release, the referenced-pack list, the packs'
// referenced marks and the loose-read marker.
extern std::mutex fs_lock;

extern Dvar *fs_debug;
extern Dvar *fs_copyfiles;
extern Dvar *fs_cdpath;
extern Dvar *fs_basepath;
extern Dvar *fs_basegame;
extern Dvar *fs_gameDirVar;
extern Dvar *fs_ignoreLocalized;
extern Dvar *fs_homepath;
extern Dvar *fs_usedevdir;

// Text of a string dvar of the file system ("" before it is declared).
const char *FS_DvarText(const Dvar *dvar);
bool FS_DvarBool(const Dvar *dvar);
int FS_DvarInt(const Dvar *dvar);
// The current language index ("loc_language"), 0 when unset.
int FS_CurrentLanguage();

// fs_files.cpp
void FS_CloseAllHandles();
void FS_PrintOpenHandles();
void FS_RegisterFileCommands();
void FS_RemoveFileCommands();
// The free handles of the kind: an open that a remote request asks for
// checks it first, so that running out is a refusal there, not the error
// that ends the game.
int FS_FreeHandleCount(int kind);
// Opens an existing file below base/relative for binary reading with the
// case-free fallback; null when it does not exist.
FILE *FS_OpenOSFileRead(const char *osPath, const char *base, const char *relative);
// Takes a handle of the kind and opens osPath on it in mode under the
// recorded name; 0, holding no handle, when either step fails.
int FS_OpenOSPathHandle(int kind, const char *osPath, const char *mode, const char *name);
