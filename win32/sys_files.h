// Folder access of the file system on the host: listings of a folder's files
// or sub-folders (held in a user arena the caller destroys as a whole), the
// program's folder, whole-tree removal, and the case-free lookup of game paths
// (one cached scan per folder).
#pragma once

#include "universal/com_shared.h"

#include <string>
#include <vector>

// Names of one listing; further names are ignored.
constexpr int SYS_MAX_LISTED_FILES = 8191;
// Reserve of the arena behind each listing.
constexpr int SYS_LIST_ARENA_SIZE = 128 * 1024;
// The program folder and the paths given here: 255 characters and a terminator.
constexpr int SYS_MAX_PATH = 256;

// The names of folder's entries: with a filter, every file and folder whose
// "/name" matches it (Path_MatchWildcard); else files with the extension
// (none: all files; "/": folders only) or, with wantFolders, folders only.
// ".", ".." and "CVS" are never listed. Null with count 0 when nothing matches
// or the folder cannot be read. The word before the array holds its arena.
const char **Sys_ListFiles(const char *folder, const char *extension, const char *filter, int *outCount,
                           bool wantFolders);
// A listing of the names in a new arena named arenaName, in the layout both
// listings share: the arena in the word before the array, the names, a null.
// Null with count 0 for no names.
const char **Sys_MakeFileList(const char *arenaName, const std::vector<std::string> &names, int *outCount);
// Destroys the arena of a listing of Sys_ListFiles or FS_ListFilteredFiles.
void Sys_FreeFileList(const char **list);

// The folder of the program file without a trailing separator (cached; empty
// when the program's path has none).
const char *Sys_ExeDirectory();
// True when the folder holds any file, or any folder other than ".", ".." and "CVS".
bool Sys_DirectoryHasContent(const char *folder);
// Deletes everything below path and path itself, never following a symbolic
// link (a link is removed as an entry). A read-only file stops the walk.
// True when path was removed.
bool Sys_RemoveDirectoryTree(const char *path);

// Resolves relative (a '/'-separated path below base, which is taken as it
// is) against the folders on disk, each component matched exactly or else
// without regard to case. out (outSize bytes) receives base/real-path; false
// when some component has no match.
bool Sys_ResolvePathNoCase(const char *base, const char *relative, char *out, int outSize);
// Forgets the cached scans (a folder's contents changed under the program).
void Sys_ForgetFolderScans();
