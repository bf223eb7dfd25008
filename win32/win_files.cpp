// Folder listings, the program folder, tree removal and case-free path lookup
// over POSIX directories.
#include "win32/sys_files.h"

#include "universal/com_memory.h"
#include "universal/com_string.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// Listing

static bool IsHiddenFolderName(const char *name)
{
    // Callers ask this only for entries already known to be folders, so a plain file named "cvs"
    // still counts as content and can be listed.
    return !strcmp(name, ".") || !strcmp(name, "..") || !I_CompareNoCase(name, "CVS");
}

// Kind of a directory entry, asking the file system when readdir cannot tell.
// Symbolic links count as what they point to, as the folder's user sees them.
static bool EntryIsFolder(int dirFd, const struct dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    // Some file systems report DT_UNKNOWN for every entry, and DT_LNK says nothing about the
    // target; just these two need the extra stat below.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat st;
    // Flags of 0 make fstatat follow links. A link whose target is gone fails here and so counts
    // as a file.
    if (fstatat(dirFd, entry->d_name, &st, 0) != 0)
        return false;
    return S_ISDIR(st.st_mode);
}

// Builds the null-terminated list handed to callers, with the names copied into an arena of its
// own. No names gives a null list and a count of 0, which Sys_FreeFileList accepts.
const char **Sys_MakeFileList(const char *arenaName, const std::vector<std::string> &names, int *outCount)
{
    *outCount = 0;
    if (names.empty())
        return nullptr;
    UserHunk *arena = Hunk_CreateUserArena(SYS_LIST_ARENA_SIZE, arenaName, false, 3);
    const int count = static_cast<int>(names.size());
    // Two slots more than names: the arena pointer in front and the closing null. Three names take
    // five slots: 0 holds the arena, 1 to 3 the names, 4 the null. The caller gets the address of
    // slot 1.
    void **slots = static_cast<void **>(Hunk_UserAlloc(arena, (count + 2) * static_cast<int>(sizeof(void *)), alignof(void *)));
    slots[0] = arena;
    const char **list = static_cast<const char **>(static_cast<void *>(slots + 1));
    for (int i = 0; i < count; i++)
        list[i] = Hunk_UserArenaCopyString(names[static_cast<size_t>(i)].c_str(), arena);
    list[count] = nullptr;
    *outCount = count;
    return list;
}

// Entries come in readdir's order, unsorted. With a filter, the extension no longer selects names
// and both files and folders can match; without one, the entry's kind must agree with foldersOnly
// and the name with the extension.
const char **Sys_ListFiles(const char *folder, const char *extension, const char *filter, int *outCount,
                           bool wantFolders)
{
    *outCount = 0;
    if (!folder)
        return nullptr;
    if (!extension)
        extension = "";

    // An extension of "/" is another way to ask for folders, so it never becomes a name pattern.
    // An ordinary one such as "cfg" becomes "*.cfg".
    bool foldersOnly = wantFolders || !strcmp(extension, "/");
    // An extension too long for the pattern matches nothing: cut, it would
    // match names with a shorter one.
    char extensionPattern[SYS_MAX_PATH] = "";
    if (extension[0] && strcmp(extension, "/") != 0 &&
        I_FormatToBuffer(extensionPattern, sizeof(extensionPattern), "*.%s", extension) < 0)
        return nullptr;

    // opendir fails on an empty name, so that is turned into the current directory.
    DIR *dir = opendir(folder[0] ? folder : ".");
    if (!dir)
        return nullptr;
    const int dirFd = dirfd(dir);

    std::vector<std::string> names;
    while (const struct dirent *entry = readdir(dir))
    {
        // Entries past the limit are dropped without an error; the caller gets the names gathered
        // so far.
        if (static_cast<int>(names.size()) >= SYS_MAX_LISTED_FILES)
            break;
        const char *name = entry->d_name;
        const bool isFolder = EntryIsFolder(dirFd, entry);
        if (isFolder && IsHiddenFolderName(name))
            continue;
        if (filter)
        {
            // The filter sees the name with a slash in front: an entry "maps" is tested as
            // "/maps".
            char slashed[SYS_MAX_PATH];
            I_FormatToBuffer(slashed, sizeof(slashed), "/%s", name);
            if (!Path_MatchWildcard(filter, slashed))
                continue;
        }
        else
        {
            if (foldersOnly != isFolder)
                continue;
            if (extensionPattern[0] && I_CompareWildcardNoCase(name, extensionPattern) != 0)
                continue;
        }
        // Copies the name, since the next readdir may overwrite the entry.
        names.emplace_back(name);
    }
    closedir(dir);
    return Sys_MakeFileList("Sys_ListFiles", names, outCount);
}

void Sys_FreeFileList(const char **list)
{
    if (!list)
        return;
    // Steps back one pointer from the list to the slot where Sys_MakeFileList left the arena.
    // Destroying it frees the names and the list together, so only lists built there may be passed
    // in.
    void **slots = static_cast<void **>(const_cast<void *>(static_cast<const void *>(list))) - 1;
    Hunk_DestroyUserArena(static_cast<UserHunk *>(slots[0]));
}

// ---------------------------------------------------------------------------
// The program folder

static char s_exeDirectory[SYS_MAX_PATH];
static std::once_flag s_exeDirectoryOnce;

const char *Sys_ExeDirectory()
{
    // The first caller does the work while other threads wait. A failed attempt returns normally,
    // so it is not repeated and the result stays an empty string.
    std::call_once(s_exeDirectoryOnce, [] {
        char path[SYS_MAX_PATH];
        ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (length <= 0)
            return;
        path[length] = 0; // readlink does not terminate; a full buffer is cut to 255
        char *cut = nullptr;
        for (char *p = path; *p; ++p)
        {
            if (*p == '/' || *p == ':' || *p == '\\')
                cut = p;
        }
        if (!cut)
            return;
        *cut = 0;
        I_strncpyz(s_exeDirectory, sizeof(s_exeDirectory), path);
    });
    return s_exeDirectory;
}

// A folder that cannot be opened counts as having no content. Any file or ordinary subfolder is
// enough, and the scan stops at the first.
bool Sys_DirectoryHasContent(const char *folder)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return false;
    bool found = false;
    while (const struct dirent *entry = readdir(dir))
    {
        if (EntryIsFolder(dirfd(dir), entry) && IsHiddenFolderName(entry->d_name))
            continue;
        found = true;
        break;
    }
    closedir(dir);
    return found;
}

// ---------------------------------------------------------------------------
// Tree removal: every step works relative to an open folder descriptor opened
// with O_NOFOLLOW, so a link swapped in during the walk cannot redirect it.

static bool RemoveTreeAt(int parentFd, const char *name)
{
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed by hand.
    DIR *dir = fdopendir(fd);
    if (!dir)
    {
        close(fd);
        return false;
    }
    bool ok = true;
    while (ok)
    {
        errno = 0;
        const struct dirent *entry = readdir(dir);
        if (!entry)
            break;
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        struct stat st;
        // Looks at the entry itself, so a link to a folder is unlinked below instead of being
        // entered.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode))
            ok = RemoveTreeAt(fd, entry->d_name);
        else if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
            ok = false; // a read-only file is kept, and the walk stops there
        else
            ok = unlinkat(fd, entry->d_name, 0) == 0;
    }
    closedir(dir);
    // The folder goes only once it has been emptied. A failure deeper down stops every level above
    // it, but entries removed by then stay removed.
    return ok && unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

bool Sys_RemoveDirectoryTree(const char *path)
{
    // A path cut to fit would name one of its parent folders.
    if (!path || !path[0] || strlen(path) >= SYS_MAX_PATH)
        return false;
    char trimmed[SYS_MAX_PATH];
    I_strncpyz(trimmed, sizeof(trimmed), path);
    size_t length = strlen(trimmed);
    // With a trailing slash lstat would follow a link to a folder; trimmed, the link itself is
    // seen and refused. The length check keeps a lone "/" intact.
    while (length > 1 && (trimmed[length - 1] == '/' || trimmed[length - 1] == '\\'))
        trimmed[--length] = 0;
    struct stat st;
    if (lstat(trimmed, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A lookup in a vanished folder fails before it reaches the cache, so its scan would otherwise
    // linger there.
    Sys_ForgetFolderScans();
    return RemoveTreeAt(AT_FDCWD, trimmed);
}

// ---------------------------------------------------------------------------
// Case-free lookup. Each folder is scanned once into a map from the
// lower-cased name to the names on disk; a scan is redone when the folder's
// modification time changes. Readers on several threads share the cache.

struct FolderScan
{
    struct timespec modified;
    std::unordered_map<std::string, std::string> byLowerName; // first name found wins
};

static std::mutex s_scanLock;
static std::unordered_map<std::string, FolderScan> s_scans;
// Enough for every folder of an installation; a larger set starts over.
static constexpr size_t SYS_MAX_CACHED_FOLDERS = 4096;

// Changes ASCII letters only, 'A' (65) to 'a' (97), whatever the locale; bytes of multi-byte
// characters stay as they are.
static std::string LowerAscii(const char *text)
{
    std::string out(text);
    for (char &c : out)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return out;
}

static bool FindEntryNoCase(const std::string &folder, const char *name, std::string *found)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;

    std::lock_guard<std::mutex> lock(s_scanLock);
    auto it = s_scans.find(folder);
    if (it == s_scans.end() || it->second.modified.tv_sec != st.st_mtim.tv_sec ||
        it->second.modified.tv_nsec != st.st_mtim.tv_nsec)
    {
        if (s_scans.size() >= SYS_MAX_CACHED_FOLDERS)
            s_scans.clear();
        FolderScan scan;
        // This time was read before the folder is scanned, so a change during the scan shows up as
        // a newer time and forces a rescan.
        scan.modified = st.st_mtim;
        if (DIR *dir = opendir(folder.c_str()))
        {
            while (const struct dirent *entry = readdir(dir))
                scan.byLowerName.emplace(LowerAscii(entry->d_name), entry->d_name);
            closedir(dir);
        }
        // Replaces an outdated scan or adds a new one, and renews the iterator, which clear() may
        // have invalidated.
        it = s_scans.insert_or_assign(folder, std::move(scan)).first;
    }
    auto match = it->second.byLowerName.find(LowerAscii(name));
    if (match == it->second.byLowerName.end())
        return false;
    *found = match->second;
    return true;
}

// Walks relative one component at a time and takes the spelling found on disk where the given one
// does not exist. With "maps/a.cfg" on disk, "Maps//A.cfg" resolves to base plus "/maps/a.cfg".
// Every component must exist, base is used as given, and out is written only on success.
bool Sys_ResolvePathNoCase(const char *base, const char *relative, char *out, int outSize)
{
    std::string path(base);
    const char *p = relative;
    while (*p)
    {
        const char *end = strchr(p, '/');
        size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
        std::string component(p, length);
        p += length;
        if (*p == '/')
            ++p;
        if (component.empty())
            continue;
        std::string candidate = path + "/" + component;
        struct stat st;
        // An exact match wins, and it avoids the folder scan and its lock.
        if (lstat(candidate.c_str(), &st) != 0)
        {
            std::string found;
            if (!FindEntryNoCase(path, component.c_str(), &found))
                return false;
            candidate = path + "/" + found;
        }
        path = std::move(candidate);
    }
    // The terminator needs a byte too: with outSize 256 the longest path that fits has 255
    // characters.
    if (static_cast<int>(path.size()) >= outSize)
        return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

void Sys_ForgetFolderScans()
{
    // The mutex is not recursive, so this must not be called while s_scanLock is held.
    std::lock_guard<std::mutex> lock(s_scanLock);
    s_scans.clear();
}
