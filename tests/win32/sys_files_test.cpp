// Folder listings, the program folder, tree removal (read-only files and
// symbolic links) and the case-free path lookup.
#include "win32/sys_files.h"

#include "tests/support/fs_zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

class SysFiles : public testing::Test
{
protected:
    std::string root;
    void SetUp() override
    {
        char dir[] = "/tmp/sys_files_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override
    {
        chmod((root + "/tree/keep.txt").c_str(), 0644);
        Sys_RemoveDirectoryTree(root.c_str());
    }
    std::vector<std::string> List(const std::string &folder, const char *extension, const char *filter,
                                  bool wantFolders = false)
    {
        int count = -1;
        const char **list = Sys_ListFiles((root + folder).c_str(), extension, filter, &count, wantFolders);
        std::vector<std::string> names;
        for (int i = 0; i < count; i++)
            names.emplace_back(list[i]);
        EXPECT_EQ(list == nullptr, count == 0);
        if (list)
        {
            EXPECT_EQ(list[count], nullptr);
        }
        Sys_FreeFileList(list);
        std::sort(names.begin(), names.end());
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(SysFiles, ListsFilesFoldersAndFilters)
{
    FsTest_WriteFile(root + "/d/a.cfg", "1");
    FsTest_WriteFile(root + "/d/B.CFG", "2");
    FsTest_WriteFile(root + "/d/c.txt", "3");
    mkdir((root + "/d/sub").c_str(), 0755);
    mkdir((root + "/d/CVS").c_str(), 0755);
    EXPECT_EQ(List("/d", "cfg", nullptr), (Names{"B.CFG", "a.cfg"}));
    EXPECT_EQ(List("/d", "", nullptr), (Names{"B.CFG", "a.cfg", "c.txt"}));
    EXPECT_EQ(List("/d", "/", nullptr), (Names{"sub"}));
    EXPECT_EQ(List("/d", "", nullptr, true), (Names{"sub"}));
    EXPECT_EQ(List("/d", nullptr, "*s*"), (Names{"sub"}));
    EXPECT_EQ(List("/d", nullptr, "/?.*"), (Names{"B.CFG", "a.cfg", "c.txt"}));
    EXPECT_EQ(List("/missing", "", nullptr), Names{});

    // An extension longer than a name can hold lists nothing, not the names
    // that carry the part of it that fits.
    const std::string longest(SYS_MAX_PATH - 3, 'e');
    FsTest_WriteFile(root + "/d/x." + longest, "4");
    EXPECT_EQ(List("/d", (longest + "eeee").c_str(), nullptr), Names{});
    EXPECT_EQ(List("/d", longest.c_str(), nullptr), Names{"x." + longest});
}

// A symbolic link lists as what it points to; only folders are hidden by
// name, so a file called "cvs" is listed.
TEST_F(SysFiles, LinksListAsTheirTargetsAndOnlyFoldersAreHidden)
{
    FsTest_WriteFile(root + "/l/real/x", "");
    FsTest_WriteFile(root + "/l/a.cfg", "1");
    FsTest_WriteFile(root + "/l/cvs", "a file");
    ASSERT_EQ(symlink((root + "/l/real").c_str(), (root + "/l/folderlink").c_str()), 0);
    ASSERT_EQ(symlink((root + "/l/a.cfg").c_str(), (root + "/l/filelink.cfg").c_str()), 0);
    EXPECT_EQ(List("/l", "/", nullptr), (Names{"folderlink", "real"}));
    EXPECT_EQ(List("/l", "", nullptr), (Names{"a.cfg", "cvs", "filelink.cfg"}));
    EXPECT_EQ(List("/l", "cfg", nullptr), (Names{"a.cfg", "filelink.cfg"}));
}

// Only the folders ".", ".." and "CVS" are kept out: files and folders whose
// names start with a dot are listed like any other, a name that is only the
// extension matches it, and a name as long as the system allows comes whole.
TEST_F(SysFiles, DotNamesAndLongestNamesAreListed)
{
    const std::string longest = std::string(251, 'n') + ".cfg";
    ASSERT_EQ(longest.size(), 255u);
    FsTest_WriteFile(root + "/h/.hidden", "1");
    FsTest_WriteFile(root + "/h/.cfg", "2");
    FsTest_WriteFile(root + "/h/" + longest, "3");
    FsTest_WriteFile(root + "/h/.git/config", "4");
    mkdir((root + "/h/cvs").c_str(), 0755);
    mkdir((root + "/h/set.cfg").c_str(), 0755);
    EXPECT_EQ(List("/h", "", nullptr), (Names{".cfg", ".hidden", longest}));
    EXPECT_EQ(List("/h", "cfg", nullptr), (Names{".cfg", longest}));
    EXPECT_EQ(List("/h", "/", nullptr), (Names{".git", "set.cfg"}));
    // Wanting folders lists folders only; the extension still has to match.
    EXPECT_EQ(List("/h", "cfg", nullptr, true), (Names{"set.cfg"}));
    EXPECT_EQ(List("/h", nullptr, "/.*"), (Names{".cfg", ".git", ".hidden"}));
}

TEST_F(SysFiles, ListingStopsAt8191Names)
{
    mkdir((root + "/many").c_str(), 0755);
    for (int i = 0; i < 9000; i++)
        FsTest_WriteFile(root + "/many/" + std::to_string(i), "");
    EXPECT_EQ(List("/many", "", nullptr).size(), static_cast<size_t>(SYS_MAX_LISTED_FILES));
}

TEST_F(SysFiles, DirectoryContentAndProgramFolder)
{
    mkdir((root + "/only_cvs").c_str(), 0755);
    mkdir((root + "/only_cvs/CVS").c_str(), 0755);
    EXPECT_FALSE(Sys_DirectoryHasContent((root + "/only_cvs").c_str()));
    // A file called "CVS" is content; a folder that does not exist has none.
    FsTest_WriteFile(root + "/file_cvs/CVS", "");
    EXPECT_TRUE(Sys_DirectoryHasContent((root + "/file_cvs").c_str()));
    EXPECT_FALSE(Sys_DirectoryHasContent((root + "/missing").c_str()));
    FsTest_WriteFile(root + "/only_cvs/x", "");
    EXPECT_TRUE(Sys_DirectoryHasContent((root + "/only_cvs").c_str()));

    const std::string exe = Sys_ExeDirectory();
    ASSERT_FALSE(exe.empty());
    EXPECT_NE(exe.back(), '/');
    struct stat st;
    EXPECT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Run as a child by ProgramFolderOfARunThroughALink: prints the program folder.
TEST(SysFilesChild, PrintsTheProgramFolder)
{
    if (!getenv("VELMORA_PRINT_PROGRAM_FOLDER"))
        GTEST_SKIP() << "helper of SysFiles.ProgramFolderOfARunThroughALink";
    printf("PROGRAM_FOLDER=[%s]\n", Sys_ExeDirectory());
    fflush(stdout);
}

// A program started through a symbolic link in another folder finds the folder
// of the program file itself, where its data lies, not the folder of the link.
TEST_F(SysFiles, ProgramFolderOfARunThroughALink)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    const std::string program = self;
    const std::string link = root + "/linked_program";
    ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);

    setenv("VELMORA_PRINT_PROGRAM_FOLDER", "1", 1);
    const std::string command = "'" + link + "' --gtest_filter=SysFilesChild.PrintsTheProgramFolder 2>&1";
    FILE *child = popen(command.c_str(), "r");
    unsetenv("VELMORA_PRINT_PROGRAM_FOLDER");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), child)) > 0)
        output.append(chunk, got);
    EXPECT_EQ(pclose(child), 0) << output;
    const std::string expected = "PROGRAM_FOLDER=[" + program.substr(0, program.rfind('/')) + "]\n";
    EXPECT_NE(output.find(expected), std::string::npos) << output;
    EXPECT_EQ(std::string(Sys_ExeDirectory()), program.substr(0, program.rfind('/')));
}

TEST_F(SysFiles, RemoveTreeStopsAtReadOnlyFilesAndNeverFollowsLinks)
{
    FsTest_WriteFile(root + "/outside/precious.txt", "keep me");
    FsTest_WriteFile(root + "/tree/a/b/file.txt", "x");
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/tree/a/link").c_str()), 0);
    EXPECT_TRUE(Sys_RemoveDirectoryTree((root + "/tree").c_str()));
    struct stat st;
    EXPECT_NE(lstat((root + "/tree").c_str(), &st), 0);
    EXPECT_EQ(FsTest_ReadFile(root + "/outside/precious.txt"), "keep me");

    // A link given as the tree itself is not walked.
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/linked").c_str()), 0);
    EXPECT_FALSE(Sys_RemoveDirectoryTree((root + "/linked").c_str()));
    EXPECT_EQ(FsTest_ReadFile(root + "/outside/precious.txt"), "keep me");
    // Nor is it named with a trailing slash, which would make the system
    // follow it.
    EXPECT_FALSE(Sys_RemoveDirectoryTree((root + "/linked/").c_str()));
    EXPECT_EQ(FsTest_ReadFile(root + "/outside/precious.txt"), "keep me");
    // A real folder named with trailing slashes goes.
    FsTest_WriteFile(root + "/slashed/file.txt", "x");
    EXPECT_TRUE(Sys_RemoveDirectoryTree((root + "/slashed//").c_str()));
    struct stat gone;
    EXPECT_NE(lstat((root + "/slashed").c_str(), &gone), 0);

    FsTest_WriteFile(root + "/tree/keep.txt", "ro");
    chmod((root + "/tree/keep.txt").c_str(), 0444);
    EXPECT_FALSE(Sys_RemoveDirectoryTree((root + "/tree").c_str()));
    EXPECT_EQ(FsTest_ReadFile(root + "/tree/keep.txt"), "ro");
}

// A path too long for the path buffer is refused whole: cut to fit, it would
// name (and remove) a folder above the one meant.
TEST_F(SysFiles, RemoveTreeRefusesAPathTooLongToHold)
{
    std::string parent = root + "/";
    parent.append(SYS_MAX_PATH - 1 - parent.size(), 'p');
    FsTest_WriteFile(parent + "/child/file.txt", "x");
    EXPECT_FALSE(Sys_RemoveDirectoryTree((parent + "/child").c_str()));
    EXPECT_EQ(FsTest_ReadFile(parent + "/child/file.txt"), "x");
}

TEST_F(SysFiles, ResolvesPathsWithoutCase)
{
    FsTest_WriteFile(root + "/Main/Maps/MP_Crash.BSP", "bsp");
    char out[SYS_MAX_PATH];
    ASSERT_TRUE(Sys_ResolvePathNoCase(root.c_str(), "main/maps/mp_crash.bsp", out, sizeof(out)));
    EXPECT_EQ(std::string(out), root + "/Main/Maps/MP_Crash.BSP");
    EXPECT_FALSE(Sys_ResolvePathNoCase(root.c_str(), "main/maps/other.bsp", out, sizeof(out)));
    // A file created after the first scan is found: the scan follows the folder's changes.
    FsTest_WriteFile(root + "/Main/Maps/Other.bsp", "new");
    EXPECT_TRUE(Sys_ResolvePathNoCase(root.c_str(), "MAIN/MAPS/OTHER.BSP", out, sizeof(out)));
    // Where names differ only in case the one asked for exactly wins.
    FsTest_WriteFile(root + "/Main/Maps/mp_crash.bsp", "lower");
    for (const char *name : {"MP_Crash.BSP", "mp_crash.bsp"})
    {
        ASSERT_TRUE(Sys_ResolvePathNoCase(root.c_str(), (std::string("Main/Maps/") + name).c_str(), out, sizeof(out)));
        EXPECT_EQ(std::string(out), root + "/Main/Maps/" + name);
    }
}

// The length limit is exact: a path of SYS_MAX_PATH characters cut by one
// would name its parent (".../P/x" cut to ".../P/"), one character shorter
// fits whole and removes only the folder meant.
TEST_F(SysFiles, RemoveTreeLengthLimitIsExact)
{
    for (size_t length : {static_cast<size_t>(SYS_MAX_PATH), static_cast<size_t>(SYS_MAX_PATH - 1)})
    {
        std::string parent = root + "/";
        parent.append(length - 2 - parent.size(), 'p');
        const std::string tree = parent + "/x";
        ASSERT_EQ(tree.size(), length);
        FsTest_WriteFile(parent + "/keep.txt", "keep");
        FsTest_WriteFile(tree + "/file.txt", "x");
        EXPECT_EQ(Sys_RemoveDirectoryTree(tree.c_str()), length < static_cast<size_t>(SYS_MAX_PATH)) << length;
        EXPECT_EQ(FsTest_ReadFile(parent + "/keep.txt"), "keep") << length;
        struct stat st;
        EXPECT_EQ(lstat(tree.c_str(), &st) == 0, length == static_cast<size_t>(SYS_MAX_PATH)) << length;
        Sys_RemoveDirectoryTree(parent.c_str());
    }
}

TEST_F(SysFiles, ResolvedPathMustFitWithItsTerminator)
{
    FsTest_WriteFile(root + "/Main/File.TXT", "f");
    const std::string expected = root + "/Main/File.TXT";
    std::vector<char> out(expected.size() + 2, '#');
    EXPECT_FALSE(Sys_ResolvePathNoCase(root.c_str(), "main/file.txt", out.data(), static_cast<int>(expected.size())));
    EXPECT_EQ(out[expected.size()], '#') << "nothing is written past the buffer given";
    ASSERT_TRUE(Sys_ResolvePathNoCase(root.c_str(), "main/file.txt", out.data(), static_cast<int>(expected.size() + 1)));
    EXPECT_EQ(std::string(out.data()), expected);
}

// On a file system whose times have whole seconds only the seconds show a
// change: a scan must still be redone then.
TEST_F(SysFiles, FolderChangeSeenWithWholeSecondTimes)
{
    FsTest_WriteFile(root + "/Maps/A.bsp", "a");
    const std::string maps = root + "/Maps";
    const struct timespec first[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, maps.c_str(), first, 0), 0);
    char out[SYS_MAX_PATH];
    EXPECT_FALSE(Sys_ResolvePathNoCase(root.c_str(), "maps/b.bsp", out, sizeof(out)));
    FsTest_WriteFile(maps + "/B.bsp", "b");
    const struct timespec second[2] = {{2000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, maps.c_str(), second, 0), 0);
    EXPECT_TRUE(Sys_ResolvePathNoCase(root.c_str(), "maps/b.bsp", out, sizeof(out)));
    EXPECT_EQ(std::string(out), maps + "/B.bsp");
}

} // namespace
