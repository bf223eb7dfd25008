// The file system over a temporary installation: search order, pack
// precedence, mod and localized folders, pure rules, handles, whole-file
// reads and writes, listings, hostile packs and names, and concurrent readers.
#include "database/fs.h"

#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/cmd.h"
#include "universal/com_checksum.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_critsect.h"
#include "win32/sys_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace
{

std::string g_printed;

void Capture(PrintDestination destination, int, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_printed += text;
}

class Fs : public testing::Test
{
protected:
    std::string root;

    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        root = EngineEnv_EnterTempFolder();
        ASSERT_FALSE(root.empty());
        // The packs files were read from stay listed for the whole process,
        // across file-system restarts: these tests see only their own.
        FS_ClearReferencedPacks();
        g_printed.clear();
        Com_SetPrintTap(Capture);
    }

    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        FS_ForgetProcessStateForTests(); // the next test starts with no checksum feed
        ASSERT_TRUE(EngineEnv_LeaveTempFolder());
        EngineEnv_StopCommonServices();
        // The fatal errors raised here are never recovered (that would end
        // the process): the next test starts with none in progress.
        Com_ResetErrorStateForTests();
    }

    static void MakePack(const std::string &path, const std::vector<FsTestZipEntry> &entries)
    {
        ASSERT_TRUE(FsTest_WriteZip(path, entries)) << path;
    }
    static void Loose(const std::string &path, const std::string &text)
    {
        ASSERT_TRUE(FsTest_WriteFile(path, text)) << path;
    }
    // A base main folder needs a pack.
    static void BasePack()
    {
        MakePack("main/qz_00.qzd", {{"info/base.txt", "base"}});
    }
    static bool Start()
    {
        return Com_Guarded([] { FS_Startup("main"); });
    }
    static void Restart()
    {
        FS_ShutdownFileSystem();
        ASSERT_TRUE(Start());
    }
    static std::string Read(const char *name)
    {
        void *buffer = nullptr;
        const int length = FS_ReadFile(name, &buffer);
        if (length < 0)
            return "<missing>";
        std::string text(static_cast<const char *>(buffer), static_cast<size_t>(length));
        EXPECT_EQ(static_cast<const char *>(buffer)[length], 0);
        FS_ReleaseFileBuffer(buffer);
        return text;
    }
    static std::string Run(const char *line)
    {
        g_printed.clear();
        Cmd_RunCommandLine(0, line);
        return g_printed;
    }
};

TEST_F(Fs, PackPrecedenceAndLooseRulesOfMain)
{
    MakePack("main/qz_00.qzd", {{"shared.txt", "from 0"}, {"only0.txt", "zero"}});
    MakePack("main/qz_01.qzd", {{"shared.txt", "from 1"}});
    MakePack("main/other.qzd", {{"other.txt", "x"}}); // not "qz_": refused in main
    Loose("main/shared.txt", "loose");
    Loose("main/settings.cfg", "seta x 1");
    Loose("main/notes.txt", "loose only");
    ASSERT_TRUE(Start());
    EXPECT_NE(g_printed.find("WARNING: Invalid QZD other.qzd in \\main.\n"), std::string::npos);
    EXPECT_NE(g_printed.find("3 files in qzd files\n"), std::string::npos);

    EXPECT_EQ(Read("shared.txt"), "from 1"); // the pack sorting last wins; packs before loose files
    EXPECT_EQ(Read("only0.txt"), "zero");
    EXPECT_EQ(Read("settings.cfg"), "seta x 1");
    EXPECT_EQ(Read("other.txt"), "<missing>");

    g_printed.clear();
    int handle = 0;
    EXPECT_EQ(FS_FOpenFileRead("notes.txt", &handle), -2);
    EXPECT_EQ(handle, 0);
    EXPECT_NE(g_printed.find("Error: notes.txt must be in an QZD or not in the main directory\n"), std::string::npos);
    EXPECT_EQ(FS_FOpenFileRead("notes.txt", nullptr), 1); // the existence test applies no rule
    EXPECT_EQ(FS_FOpenFileRead("nothing.txt", nullptr), -1);

    // A pure list without the packs: packs off the list are impure, loose files refused.
    const int32_t unknown = 12345;
    FS_SetPureChecksums(&unknown, 1);
    EXPECT_FALSE(Com_Guarded([] {
        int h = 0;
        FS_FOpenFileRead("shared.txt", &h);
    }));
    EXPECT_NE(std::string(Com_ErrorMessage()).find("Impure client detected. Invalid .QZD files referenced!\n"),
              std::string::npos);
    Com_RecoverFromError(); // the drop forgets the pure list
}

// A pure list in force: a pack off the list that holds the name is passed
// over for one on the list, loose files are refused outside "players" and the
// always-allowed kinds, and listings show neither the packs off the list nor
// loose files. Reading a loose file other than those kinds marks the client.
TEST_F(Fs, PureListRulesForReadsListingsAndTheLooseMarker)
{
    MakePack("main/qz_00.qzd", {{"shared.txt", "from 0"}, {"list/on.txt", "on"}});
    MakePack("main/qz_01.qzd", {{"shared.txt", "from 1"}, {"list/off.txt", "off"}});
    Loose("main/settings.cfg", "seta x 1");
    Loose("main_shared/notes.txt", "shared loose");
    Loose("main_shared/list/loose.txt", "loose");
    Loose("players/profile.txt", "player");
    ASSERT_TRUE(Start());

    // No pure list: a loose read of an ordinary file marks the client once.
    FS_ClearLooseReadMarker();
    EXPECT_EQ(Read("settings.cfg"), "seta x 1");
    EXPECT_EQ(Read("profile.txt"), "player");
    EXPECT_EQ(FS_LooseReadMarker(), 0) << "configurations and players files never mark";
    EXPECT_EQ(Read("notes.txt"), "shared loose");
    const int marker = FS_LooseReadMarker();
    EXPECT_NE(marker, 0);
    EXPECT_EQ(Read("notes.txt"), "shared loose");
    EXPECT_EQ(FS_LooseReadMarker(), marker) << "set once, not changed by later reads";
    FS_ClearLooseReadMarker();

    const Pack *first = nullptr;
    for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
    {
        if (sp->pack && !strcmp(sp->pack->baseName, "qz_00"))
            first = sp->pack;
    }
    ASSERT_NE(first, nullptr);
    FS_SetPureChecksums(&first->checksum, 1);

    static const struct
    {
        const char *name;
        int result; // of FS_FOpenFileRead
        const char *text;
    } cases[] = {
        {"shared.txt", 6, "from 0"},     // qz_01 sorts last but is off the list
        {"settings.cfg", 8, "seta x 1"}, // always allowed loose
        {"profile.txt", 6, "player"},    // players folder
        {"notes.txt", -2, nullptr},      // loose outside main, refused while pure
        {"list/off.txt", -1, nullptr},   // only in the pack off the list: an impure read (below)
    };
    for (const auto &c : cases)
    {
        if (c.result == -1)
            continue;
        g_printed.clear();
        int handle = 0;
        EXPECT_EQ(FS_FOpenFileRead(c.name, &handle), c.result) << c.name;
        if (c.text)
        {
            ASSERT_NE(handle, 0) << c.name;
            std::string got(static_cast<size_t>(c.result), '\0');
            EXPECT_EQ(FS_Read(got.data(), c.result, handle), c.result);
            EXPECT_EQ(got, c.text) << c.name;
            FS_CloseFileHandle(handle);
        }
        else
        {
            EXPECT_EQ(handle, 0) << c.name;
            EXPECT_NE(g_printed.find(std::string("Error: ") + c.name + " must be in an QZD\n"), std::string::npos)
                << g_printed;
        }
    }
    EXPECT_EQ(FS_LooseReadMarker(), 0);

    int count = 0;
    const char **names = FS_ListFiles("list", "txt", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0], "on.txt");
    FS_FreeFileList(names);
    names = FS_ListFilteredFiles(FS_SearchPaths(), "list", "txt", nullptr, true, &count);
    ASSERT_EQ(count, 2) << "loose files listed when asked for";
    FS_SortNameList(names, count);
    EXPECT_STREQ(names[0], "loose.txt");
    EXPECT_STREQ(names[1], "on.txt");
    FS_FreeFileList(names);

    EXPECT_FALSE(Com_Guarded([] {
        int h = 0;
        FS_FOpenFileRead("list/off.txt", &h);
    }));
    EXPECT_NE(std::string(Com_ErrorMessage()).find("qz_01.qzd"), std::string::npos) << Com_ErrorMessage();
    Com_RecoverFromError();
    const int next = FS_HandleForFile(FS_HANDLE_MAIN);
    EXPECT_EQ(next, 1) << "the impure read gave its handle back";
    FS_CloseFileHandle(next);
}

TEST_F(Fs, ModFolderWinsAndFsGameRefusals)
{
    BasePack();
    Loose("main/both.cfg", "main");
    Loose("mods/test/both.cfg", "mod");
    Loose("mods/test/mod.txt", "mod file");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Read("both.cfg"), "main");

    Dvar *game = Dvar_LookupByName("fs_game");
    ASSERT_NE(game, nullptr);
    static const char *const refused[] = {"mods", "mods/../x", "other/x", "mods/a::b", "modsx/y"};
    for (const char *value : refused)
    {
        g_printed.clear();
        Dvar_AssignString(game, value);
        EXPECT_STREQ(game->current.string, "") << value;
        EXPECT_NE(g_printed.find(std::string("ERROR: Invalid server value '") + value + "' for 'fs_game'"),
                  std::string::npos)
            << value;
    }
    Dvar_AssignString(game, "mods\\Test");
    Restart();
    EXPECT_STREQ(game->current.string, "mods/test"); // lowered, '/' separators
    EXPECT_EQ(Read("both.cfg"), "mod");
    EXPECT_EQ(Read("mod.txt"), "mod file");
    EXPECT_STREQ(FS_CurrentGameFolder(), "mods/test");
}

TEST_F(Fs, LocalizedFolderComesLastAndFollowsTheLanguage)
{
    BasePack();
    Loose("main/english/voice.cfg", "english voice");
    Dvar *language = Dvar_DeclareInt("loc_language", 0, 0, 14, DVAR_NOFLAG, "language");
    ASSERT_TRUE(Start());

    const SearchPath *last = nullptr;
    bool sawLocalized = false;
    for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
    {
        if (sawLocalized)
        {
            EXPECT_TRUE(sp->localized) << "a non-localized entry after a localized one";
        }
        sawLocalized = sawLocalized || sp->localized;
        last = sp;
    }
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(last->localized);
    EXPECT_STREQ(last->dir->gamedir, "main/english");
    EXPECT_EQ(Read("voice.cfg"), "english voice");
    EXPECT_NE(Run("path").find("/main/english\n    localized assets game folder for english\n"), std::string::npos);

    Dvar_AssignInt(language, 1);
    EXPECT_EQ(Run("path").find("main/english"), std::string::npos);
    EXPECT_NE(Run("fullpath").find("main/english"), std::string::npos);
    EXPECT_EQ(Read("voice.cfg"), "<missing>");
}

// A folder already searched as one language's folder, added again as a plain
// game folder, stays localized (searched after every plain folder) with a
// warning; adding a folder twice adds it once.
TEST_F(Fs, FolderAddedAgainKeepsItsFirstKind)
{
    BasePack();
    Loose("main/english/voice.cfg", "english voice");
    Dvar_DeclareInt("loc_language", 0, 0, 14, DVAR_NOFLAG, "language");
    ASSERT_TRUE(Start());
    auto entriesOf = [](const char *gameDir) {
        int count = 0;
        for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
            count += sp->dir && !strcmp(sp->dir->gamedir, gameDir);
        return count;
    };
    ASSERT_EQ(entriesOf("main/english"), 1);
    g_printed.clear();
    FS_AddGameFolder(root.c_str(), "main/english");
    EXPECT_NE(g_printed.find("WARNING: game folder " + root +
                             "/main/english added as both localized & non-localized. Using folder as localized\n"),
              std::string::npos)
        << g_printed;
    EXPECT_EQ(entriesOf("main/english"), 1);
    FS_AddGameFolder(root.c_str(), "main");
    EXPECT_EQ(entriesOf("main"), 1);
    const SearchPath *sp = FS_SearchPaths();
    while (sp && !sp->localized)
        sp = sp->next;
    for (; sp; sp = sp->next)
        EXPECT_TRUE(sp->localized) << "a plain entry after a localized one";
}

TEST_F(Fs, PackBucketsChecksumsAndNameHash)
{
    std::vector<FsTestZipEntry> many;
    for (int i = 0; i < 3000; i++)
        many.push_back({"f/" + std::to_string(i) + ".txt", std::to_string(i), false});
    MakePack("big.qzd", many);
    MakePack("small.qzd", {{"a.txt", "alpha"}, {"b.txt", ""}, {"c.txt", "gamma"}, {"d/", ""}, {"e.txt", "e"}});

    Pack *big = FS_OpenPackFile("big.qzd", "big.qzd");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->entryCount, 3000);
    EXPECT_EQ(big->bucketCount, 2048);
    EXPECT_STREQ(big->baseName, "big");
    FS_FreePack(big);

    Pack *small = FS_OpenPackFile("small.qzd", "small.qzd");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->entryCount, 5);
    EXPECT_EQ(small->bucketCount, 8);
    // CRC-32 over the stored CRCs of the non-empty entries, little-endian.
    uint8_t crcs[12];
    const char *datas[] = {"alpha", "gamma", "e"};
    for (int i = 0; i < 3; i++)
    {
        const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(datas[i]), static_cast<uInt>(strlen(datas[i]))));
        for (int b = 0; b < 4; b++)
            crcs[4 * i + b] = static_cast<uint8_t>(crc >> (8 * b));
    }
    EXPECT_EQ(static_cast<uint32_t>(small->checksum), Crc32_Update(0, crcs, sizeof(crcs)));
    EXPECT_EQ(small->pureChecksum, small->checksum); // checksum feed 0
    FS_FreePack(small);

    EXPECT_EQ(FS_PackNameHash("abc", 1024), 496);
    EXPECT_EQ(FS_PackNameHash("mp/x", 1024), 703);
    EXPECT_EQ(FS_PackNameHash("MP\\X.cfg", 1024), 703); // case, slash direction and extension ignored
}

// The end record's 16-bit entry count overflows at 65535 entries; such a pack
// is whole, not damaged.
TEST_F(Fs, PackWithAnOverflowedEntryCountOpens)
{
    std::vector<FsTestZipEntry> entries;
    for (int i = 0; i < 65536; i++)
        entries.push_back({"f/" + std::to_string(i), "", false});
    entries.back().data = "last";
    MakePack("main/qz_00.qzd", entries);
    ASSERT_TRUE(Start());
    EXPECT_EQ(g_printed.find("damaged zip directory"), std::string::npos);
    ASSERT_NE(FS_SearchPaths()->pack, nullptr);
    EXPECT_EQ(FS_SearchPaths()->pack->entryCount, 65536);
    EXPECT_EQ(Read("f/65535"), "last");
}

TEST_F(Fs, SanitizeBuildPathAndCompareNames)
{
    static const struct
    {
        const char *in;
        const char *out; // null: refused
    } cases[] = {
        {"/a//b\\c", "a/b/c"},   {"./a/./b/.", "a/b/"}, {"\\\\x.cfg", "x.cfg"}, {"a/../b", nullptr},
        {"..", nullptr},         {"a::b", nullptr},     {"a\x01" "b", nullptr}, {"a\tb", nullptr},
        {".hidden/x", ".hidden/x"}, {"", ""},
        // The control characters end at 31, and DEL is one; a space is not.
        {"a\x1f" "b", nullptr},  {"a\x7f" "b", nullptr}, {"a b~", "a b~"},
    };
    for (const auto &c : cases)
    {
        char out[MAX_OSPATH];
        const bool ok = FS_SanitizeGamePath(c.in, out);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        if (ok && c.out)
        {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
    char out[MAX_OSPATH];
    EXPECT_FALSE(FS_SanitizeGamePath(std::string(300, 'a').c_str(), out));
    // The longest path that fits with its NUL, and one more character.
    EXPECT_TRUE(FS_SanitizeGamePath(std::string(MAX_OSPATH - 1, 'a').c_str(), out));
    EXPECT_EQ(strlen(out), static_cast<size_t>(MAX_OSPATH - 1));
    EXPECT_FALSE(FS_SanitizeGamePath(std::string(MAX_OSPATH, 'a').c_str(), out));

    EXPECT_TRUE(FS_BuildOSPath("/base/", "main", "x\\\\y.cfg", out));
    EXPECT_STREQ(out, "/base/main/x/y.cfg");
    EXPECT_FALSE(FS_BuildOSPath("/base", "main", std::string(250, 'n').c_str(), out, true));
    // "/b" "/" "main" "/" name and the NUL: exactly MAX_OSPATH bytes fit.
    EXPECT_TRUE(FS_BuildOSPath("/b", "main", std::string(MAX_OSPATH - 9, 'n').c_str(), out, true));
    EXPECT_EQ(strlen(out), static_cast<size_t>(MAX_OSPATH - 1));
    EXPECT_FALSE(FS_BuildOSPath("/b", "main", std::string(MAX_OSPATH - 8, 'n').c_str(), out, true));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(Com_Guarded([&] { FS_BuildOSPath("/base", "main", std::string(250, 'n').c_str(), out, false); }));
    EXPECT_STREQ(Com_ErrorMessage(), "\x15" "FS_BuildOSPath: os path length exceeded\n");

    EXPECT_EQ(FS_CompareNames("Maps\\MP:x", "maps/mp/X"), 0);
    EXPECT_LT(FS_CompareNames("a", "b"), 0);
}

TEST_F(Fs, HostileNamesAreNeverFoundAndNeverWritten)
{
    MakePack("main/qz_00.qzd", {{"../evil.txt", "evil"}, {"/abs.txt", "abs"}, {"ok.txt", "ok"}, {"ok.txt", "dup"},
                            {"a\x01" "b.txt", "ctl"}, {"maps\\Back.txt", "back"}, {"maps\\..\\up.txt", "up"},
                            {"\\root.txt", "root"}});
    Loose("secret.cfg", "outside the game folders");
    ASSERT_TRUE(Start());
    EXPECT_NE(g_printed.find("ignoring entry with a bad name"), std::string::npos);

    EXPECT_EQ(Read("/ok.txt"), "dup"); // a leading slash is ignored; duplicates: one wins, no harm
    EXPECT_EQ(Read("abs.txt"), "<missing>");
    EXPECT_EQ(Read("maps/back.txt"), "back"); // backslashes between folders are separators
    int count = 0;
    const char **listed = FS_ListFiles("maps", "txt", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(listed[0], "back.txt");
    FS_FreeFileList(listed);
    EXPECT_EQ(FS_SearchPaths()->pack->indexedCount, 3); // "ok.txt" twice and "maps/back.txt"
    for (const char *name : {"../evil.txt", "../secret.cfg", "main/../../secret.cfg", "a::b",
                             "a\x01" "b.txt"})
    {
        int handle = 0;
        EXPECT_EQ(FS_FOpenFileRead(name, &handle), -1) << name;
        EXPECT_EQ(handle, 0);
        EXPECT_FALSE(FS_WriteWholeFile(name, "x", 1)) << name;
        EXPECT_FALSE(FS_DeleteGameFile(name)) << name;
        EXPECT_EQ(FS_FOpenFileWrite("main", name), 0) << name;
    }
    EXPECT_EQ(FsTest_ReadFile("secret.cfg"), "outside the game folders");
    struct stat st;
    EXPECT_NE(stat("evil.txt", &st), 0);

    const std::string longName(300, 'x');
    EXPECT_EQ(FS_FOpenFileRead(longName.c_str(), nullptr), -1);
    EXPECT_FALSE(FS_WriteWholeFile((std::string(240, 'y') + ".cfg").c_str(), "x", 1)); // OS path too long
}

TEST_F(Fs, DamagedPacksAreSkippedWithAWarning)
{
    BasePack();
    const std::string good = FsTest_ZipBytes({{"t/one.txt", std::string(5000, 'q')}, {"t/two.txt", "two"}});
    ASSERT_FALSE(good.empty());
    Loose("mods/m/a_junk.qzd", "this is not a zip file at all");
    Loose("mods/m/b_empty.qzd", "");
    Loose("mods/m/c_truncated.qzd", good.substr(0, good.size() - 10));
    Loose("mods/m/d_good.qzd", good);
    Dvar_AssignStringByName("fs_game", "mods/m");
    ASSERT_TRUE(Start());
    for (const char *name : {"a_junk.qzd", "b_empty.qzd", "c_truncated.qzd"})
        EXPECT_NE(g_printed.find(std::string(name) + " is not a valid zip file; skipped"), std::string::npos) << name;
    EXPECT_EQ(Read("t/two.txt"), "two");

    // Every truncation of a valid pack opens cleanly or is refused.
    for (size_t length = 0; length < good.size(); length += 7)
    {
        Loose("cut.qzd", good.substr(0, length));
        if (Pack *pack = FS_OpenPackFile("cut.qzd", "cut"))
            FS_FreePack(pack);
    }
}

TEST_F(Fs, CorruptEntryIsNotReturnedWhole)
{
    BasePack();
    std::string bytes = FsTest_ZipBytes({{"data.txt", "0123456789abcdef", false}});
    const size_t at = bytes.find("0123456789abcdef");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 'X'; // stored data no longer matches its CRC
    Loose("main/qz_01.qzd", bytes);
    ASSERT_TRUE(Start());
    void *buffer = reinterpret_cast<void *>(1);
    EXPECT_EQ(FS_ReadFile("data.txt", &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(FS_LoadedFileCount(), 0);
    EXPECT_NE(g_printed.find("data.txt is damaged"), std::string::npos);
}

// A pack whose directory gives an entry a size of its own choosing (both
// headers say so, as a hostile pack would): by default the uncompressed size,
// at the offsets given any other field of both headers.
std::string PackDeclaringSize(const std::string &name, uint32_t size, size_t localAt = 22, size_t centralAt = 24)
{
    std::string bytes = FsTest_ZipBytes({{name, "tiny", false}});
    const auto patch = [&bytes, size](const char *signature, size_t offset) {
        for (size_t at = bytes.find(signature, 0, 4); at != std::string::npos; at = bytes.find(signature, at + 4, 4))
            for (int i = 0; i < 4; i++)
                bytes[at + offset + i] = static_cast<char>(size >> (8 * i));
    };
    patch("PK\x03\x04", localAt);   // local header
    patch("PK\x01\x02", centralAt); // central directory
    return bytes;
}

// A second reader opens the pack again by name: when the file changed since
// the pack was opened, what it finds at the entry's position is checked again,
// and a refused entry gives its handle back.
TEST_F(Fs, ChangedPackEntryOfASecondReaderGivesItsHandleBack)
{
    std::string bytes = FsTest_ZipBytes({{"a.txt", "first", false}, {"b.txt", "second", false}});
    Loose("main/qz_00.qzd", bytes);
    ASSERT_TRUE(Start());
    int first = 0;
    ASSERT_EQ(FS_FOpenFileRead("a.txt", &first), 5); // holds the pack's own reader

    // b.txt now claims 4 GB less 16 bytes, in its local and its directory header.
    const auto setSize = [&bytes](const char *signature, size_t nameOffset, size_t sizeOffset) {
        size_t at = 0;
        while ((at = bytes.find(signature, at)) != std::string::npos && bytes.compare(at + nameOffset, 5, "b.txt") != 0)
            at++;
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at + sizeOffset, 4, "\xf0\xff\xff\xff", 4);
    };
    setSize("PK\x03\x04", 30, 22);
    setSize("PK\x01\x02", 46, 24);
    Loose("main/qz_00.qzd", bytes);

    int second = 0;
    EXPECT_EQ(FS_FOpenFileRead("b.txt", &second), -1);
    EXPECT_EQ(second, 0);
    EXPECT_NE(g_printed.find("WARNING: b.txt in " + root + "/main/qz_00.qzd cannot be read\n"), std::string::npos);
    EXPECT_EQ(FS_HandleForFile(FS_HANDLE_MAIN), first + 1);
    FS_CloseFileHandle(first + 1);
    FS_CloseFileHandle(first);
}

TEST_F(Fs, EntryLargerThanTemporaryMemoryIsRefused)
{
    BasePack();
    Loose("main/qz_01.qzd", PackDeclaringSize("huge.txt", 1500000000u));
    Loose("main/qz_02.qzd", PackDeclaringSize("big.txt", 48u << 20));
    ASSERT_TRUE(Start());
    // Without a hunk the heap serves up to the largest request; with one, what
    // is left between its two ends.
    std::string text;
    EXPECT_TRUE(Com_Guarded([&] { text = Read("huge.txt"); }));
    EXPECT_EQ(text, "<missing>");
    EXPECT_NE(g_printed.find("WARNING: FS_ReadFile: huge.txt is too large for temporary memory (1500000000 bytes)\n"),
              std::string::npos)
        << g_printed;
    Hunk_SetupSized(32 << 20);
    EXPECT_TRUE(Com_Guarded([&] { text = Read("big.txt"); }));
    EXPECT_EQ(text, "<missing>");
    EXPECT_NE(g_printed.find("big.txt is too large"), std::string::npos) << g_printed;
    EXPECT_EQ(FS_LoadedFileCount(), 0);
    EXPECT_EQ(Read("info/base.txt"), "base");
    Hunk_Shutdown();
}

// The temporary memory holds the file and its NUL: an entry of one byte less
// than the room passes the check (and is then found damaged, its data being
// short), one of the room's size is refused.
TEST_F(Fs, EntryOfExactlyTheTemporaryRoomIsRefused)
{
    Hunk_SetupSized(32 << 20);
    const int room = Hunk_TempMemoryRoom();
    BasePack();
    Loose("main/qz_01.qzd", PackDeclaringSize("fits.txt", static_cast<uint32_t>(room - 1)));
    Loose("main/qz_02.qzd", PackDeclaringSize("over.txt", static_cast<uint32_t>(room)));
    ASSERT_TRUE(Start());
    ASSERT_EQ(Hunk_TempMemoryRoom(), room);
    std::string text;
    EXPECT_TRUE(Com_Guarded([&] { text = Read("over.txt"); })) << Com_ErrorMessage();
    EXPECT_EQ(text, "<missing>");
    EXPECT_NE(g_printed.find("over.txt is too large for temporary memory"), std::string::npos) << g_printed;
    EXPECT_TRUE(Com_Guarded([&] { text = Read("fits.txt"); })) << Com_ErrorMessage();
    EXPECT_EQ(text, "<missing>");
    EXPECT_EQ(g_printed.find("fits.txt is too large"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("fits.txt is damaged"), std::string::npos) << g_printed;
    EXPECT_EQ(FS_LoadedFileCount(), 0);
    Hunk_Shutdown();
}

// Directory entries at the pack reader's edges: a name with a NUL inside (the
// reader would index what comes before it), sizes of 2 GB (uncompressed or
// compressed) beside one of a byte less, and an end record whose entry count
// says 65535 with fewer entries behind it (damage, not an overflowed count).
TEST_F(Fs, PackDirectoryEdges)
{
    BasePack();
    {
        std::string bytes = FsTest_ZipBytes({{"nul_x.txt", "hidden", false}, {"plain.txt", "plain", false}});
        for (size_t at = bytes.find("nul_x.txt"); at != std::string::npos; at = bytes.find("nul_x.txt", at + 1))
            bytes[at + 3] = 0;
        Loose("main/qz_01.qzd", bytes);
    }
    Loose("main/qz_02.qzd", PackDeclaringSize("big_u.txt", 0x80000000u));
    Loose("main/qz_03.qzd", PackDeclaringSize("big_c.txt", 0x80000000u, 18, 20)); // the compressed size
    Loose("main/qz_04.qzd", PackDeclaringSize("edge_u.txt", 0x7FFFFFFFu));
    {
        std::string bytes = FsTest_ZipBytes({{"few.txt", "few", false}});
        const size_t end = bytes.rfind("PK\x05\x06", std::string::npos, 4);
        ASSERT_NE(end, std::string::npos);
        bytes.replace(end + 8, 4, "\xff\xff\xff\xff", 4); // entries on this disk and in all
        Loose("main/qz_05.qzd", bytes);
    }
    ASSERT_TRUE(Start());
    EXPECT_NE(g_printed.find("WARNING: ignoring entry with a bad name in " + root + "/main/qz_01.qzd\n"),
              std::string::npos) << g_printed;
    EXPECT_EQ(Read("nul"), "<missing>");
    EXPECT_EQ(Read("plain.txt"), "plain");
    for (const char *name : {"big_u.txt", "big_c.txt"})
    {
        EXPECT_NE(g_printed.find(std::string("WARNING: ignoring ") + name + " in "), std::string::npos) << name;
        int handle = 0;
        EXPECT_EQ(FS_FOpenFileRead(name, &handle), -1) << name;
    }
    EXPECT_EQ(g_printed.find("WARNING: ignoring edge_u.txt"), std::string::npos) << g_printed;
    int handle = 0;
    EXPECT_EQ(FS_FOpenFileRead("edge_u.txt", &handle), 0x7FFFFFFF);
    FS_CloseFileHandle(handle);
    EXPECT_NE(g_printed.find("qz_05.qzd has a damaged zip directory; skipped"), std::string::npos) << g_printed;
    EXPECT_EQ(Read("few.txt"), "<missing>");
}

// A loose file of 2 GB or more is not opened (its length would not fit the
// int every reader takes); one of a byte less is. The files are sparse.
TEST_F(Fs, LooseFilesOf2GBAreNotOpened)
{
    BasePack();
    for (const auto &[name, size] : {std::pair<const char *, off_t>{"players/edge.cfg", INT_MAX - 1},
                                     std::pair<const char *, off_t>{"players/over.cfg", INT_MAX}})
    {
        Loose(name, "");
        ASSERT_EQ(truncate(name, size), 0) << name;
    }
    ASSERT_TRUE(Start());
    int handle = 0;
    EXPECT_EQ(FS_FOpenFileRead("edge.cfg", &handle), INT_MAX - 1);
    EXPECT_NE(handle, 0);
    FS_CloseFileHandle(handle);
    handle = 0;
    EXPECT_EQ(FS_FOpenFileRead("over.cfg", &handle), -1);
    EXPECT_EQ(handle, 0);
}

TEST_F(Fs, NoPackInMainIsFatal)
{
    Loose("main/default_mp.cfg", "x");
    EXPECT_FALSE(Start());
    EXPECT_STREQ(Com_ErrorMessage(), "No QZD files found in /main");
}

TEST_F(Fs, StartNeedsTheCheckFileAndRestartFallsBack)
{
    BasePack();
    EXPECT_FALSE(Com_Guarded([] { FS_StartFileSystem(); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Couldn't load fileSysCheck.cfg.  Make sure Velmora is run from the correct folder.");
}

TEST_F(Fs, RestartWithoutDefaultConfigFallsBackToTheLastValidFolder)
{
    BasePack();
    Loose("main/fileSysCheck.cfg", "check");
    Loose("main/default_mp.cfg", "defaults");
    MakePack("other/main/qz_00.qzd", {{"x.txt", "x"}});
    ASSERT_TRUE(Com_Guarded([] { FS_StartFileSystem(); }));
    Dvar_AssignString(Dvar_LookupByName("fs_basepath"), (root + "/other").c_str());
    Dvar_AssignString(Dvar_LookupByName("fs_homepath"), (root + "/other").c_str());
    EXPECT_FALSE(Com_Guarded([] { FS_Reinitialize("main", 7); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Invalid game folder\n");
    EXPECT_EQ(std::string(Dvar_LookupByName("fs_basepath")->current.string), root);
    EXPECT_EQ(Read("default_mp.cfg"), "defaults");
    EXPECT_EQ(FS_ChecksumFeed(), 7);
    EXPECT_NE(FS_SearchPaths()->pack->pureChecksum, FS_SearchPaths()->pack->checksum);
}

TEST_F(Fs, HandlesSeekTellAndTwoReadersOfOnePack)
{
    std::string big;
    for (int i = 0; i < 20000; i++)
        big += static_cast<char>('a' + i % 26);
    MakePack("main/qz_00.qzd", {{"big.txt", big}, {"small.txt", "small"}});
    Loose("players/loose.cfg", "0123456789");
    ASSERT_TRUE(Start());

    int a = 0, b = 0;
    ASSERT_EQ(FS_FOpenFileRead("big.txt", &a), 20000);
    ASSERT_EQ(FS_FOpenFileRead("small.txt", &b), 5);
    EXPECT_NE(a, b);
    EXPECT_EQ(FS_SearchPaths()->pack ? FS_SearchPaths()->pack->inUse : 1, 1);
    char chunk[8] = {};
    EXPECT_EQ(FS_Read(chunk, 3, a), 3);
    EXPECT_EQ(FS_Read(chunk + 3, 5, b), 5);
    EXPECT_EQ(std::string(chunk, 8), "abcsmall");
    FS_CloseFileHandle(b);

    EXPECT_EQ(FS_Seek(a, 10000, FS_SEEK_SET), 0);
    EXPECT_EQ(FS_Tell(a), 10000);
    EXPECT_EQ(FS_Read(chunk, 1, a), 1);
    EXPECT_EQ(chunk[0], big[10000]);
    EXPECT_EQ(FS_Seek(a, -5000, FS_SEEK_CUR), 0); // backwards: re-opened and read forward
    EXPECT_EQ(FS_Tell(a), 5001);
    EXPECT_EQ(FS_Read(chunk, 1, a), 1);
    EXPECT_EQ(chunk[0], big[5001]);
    EXPECT_EQ(FS_Seek(a, -1, FS_SEEK_SET), -1) << "before the start";
    EXPECT_EQ(FS_Seek(a, -5003, FS_SEEK_CUR), -1) << "before the start";
    EXPECT_EQ(FS_Seek(a, -1, FS_SEEK_END), 0);
    EXPECT_EQ(FS_Read(chunk, 4, a), 1);
    EXPECT_EQ(FS_OpenFileLength(a), 20000);
    FS_CloseFileHandle(a);
    EXPECT_EQ(FS_Tell(a), -102);

    int l = 0;
    ASSERT_EQ(FS_FOpenFileRead("Loose.CFG", &l), 10); // case-free lookup of loose files
    EXPECT_EQ(FS_Seek(l, 4, FS_SEEK_SET), 0);
    EXPECT_EQ(FS_Tell(l), 4);
    EXPECT_EQ(FS_Read(chunk, 8, l), 6);
    FS_CloseFileHandle(l);
    EXPECT_EQ(FS_Read(chunk, 1, 0), 0);
    EXPECT_EQ(FS_Read(chunk, 1, FS_MAX_HANDLES), 0) << "one past the last handle";
    EXPECT_EQ(FS_Read(chunk, 1, -1), 0);
}

TEST_F(Fs, ExhaustedMainHandlesDumpEveryHandle)
{
    BasePack();
    ASSERT_TRUE(Start());
    std::vector<int> handles;
    for (int i = 0; i < 48; i++)
    {
        int h = 0;
        ASSERT_GE(FS_FOpenFileRead("info/base.txt", &h), 0);
        handles.push_back(h);
    }
    g_printed.clear();
    EXPECT_FALSE(Com_Guarded([] { FS_HandleForFile(FS_HANDLE_MAIN); }));
    EXPECT_STREQ(Com_ErrorMessage(), "\x15" "FS_HandleForFile: none free");
    EXPECT_NE(g_printed.find("FILE  1: 'info/base.txt'"), std::string::npos);
    EXPECT_NE(g_printed.find("FILE 63: ''"), std::string::npos);
    EXPECT_EQ(g_printed.find("FILE 64"), std::string::npos);
    for (int h : handles)
        FS_CloseFileHandle(h);
    const int stream = FS_HandleForFile(FS_HANDLE_WRAPPER);
    EXPECT_EQ(stream, 62);
    EXPECT_EQ(FS_HandleForFile(FS_HANDLE_WRAPPER), 0); // the one stream is taken (not opened, still reserved)
    FS_CloseFileHandle(stream);
}

// The pools other than the main thread's run out quietly: a warning naming
// the pool's first handle and the kind, and 0, never an error.
TEST_F(Fs, ExhaustedSmallPoolsGiveNoHandleWithAWarning)
{
    BasePack();
    ASSERT_TRUE(Start());
    static const struct
    {
        int kind, first, size;
    } pools[] = {
        {FS_HANDLE_SOUND_STREAM, 49, 13},
        {FS_HANDLE_WRAPPER, 62, 1},
        {FS_HANDLE_THREAD_APPEND, 63, 1},
    };
    for (const auto &pool : pools)
    {
        std::vector<int> taken;
        for (int i = 0; i < pool.size; i++)
        {
            taken.push_back(FS_HandleForFile(pool.kind));
            EXPECT_EQ(taken.back(), pool.first + i) << pool.kind;
        }
        g_printed.clear();
        EXPECT_EQ(FS_HandleForFile(pool.kind), 0) << pool.kind;
        EXPECT_NE(g_printed.find("FILE " + std::to_string(pool.first) + ": "), std::string::npos) << g_printed;
        EXPECT_NE(g_printed.find("FS_HandleForFile: none free (" + std::to_string(pool.kind) + ")\n"),
                  std::string::npos)
            << g_printed;
        // The main thread's handles are untouched by the other pools.
        const int main = FS_HandleForFile(FS_HANDLE_MAIN);
        EXPECT_EQ(main, 1);
        FS_CloseFileHandle(main);
        for (int h : taken)
            FS_CloseFileHandle(h);
        const int again = FS_HandleForFile(pool.kind);
        EXPECT_EQ(again, pool.first) << "closed handles are free again";
        FS_CloseFileHandle(again);
    }
}

// Overwriting finds the first loose copy along the search path and replaces
// it, read-only or not; a name held only in a pack cannot be overwritten.
TEST_F(Fs, OverWriteReplacesTheFirstLooseCopy)
{
    MakePack("main/qz_00.qzd", {{"packed.cfg", "in the pack"}});
    Loose("main/over.cfg", "old main");
    Loose("main_shared/over.cfg", "old shared");
    ASSERT_EQ(chmod("main/over.cfg", 0444), 0);
    ASSERT_TRUE(Start());

    const int handle = FS_FOpenFileOverWrite("over.cfg");
    ASSERT_NE(handle, 0);
    EXPECT_EQ(FS_WriteToHandle("new", 3, handle), 3);
    FS_CloseFileHandle(handle);
    EXPECT_EQ(FsTest_ReadFile(root + "/main/over.cfg"), "new");
    EXPECT_EQ(FsTest_ReadFile(root + "/main_shared/over.cfg"), "old shared");
    struct stat st;
    ASSERT_EQ(stat("main/over.cfg", &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the read-only mark is cleared";

    for (const char *name : {"packed.cfg", "missing.cfg"})
    {
        int got = -1;
        EXPECT_FALSE(Com_Guarded([&] { got = FS_FOpenFileOverWrite(name); })) << name;
        EXPECT_NE(std::string(Com_ErrorMessage()).find("FS_FOpenFileOverWrite: Failed to open "), std::string::npos)
            << name << ": " << Com_ErrorMessage();
        Com_RecoverFromError();
    }
    EXPECT_EQ(FS_FOpenFileOverWrite("../over.cfg"), 0);
}

// With fs_copyfiles, a loose file read from the CD path is copied to the same
// place under the base path; files of other folders are not copied.
TEST_F(Fs, CopyFilesCopiesWhatIsReadFromTheCdPath)
{
    BasePack();
    Loose("cd/main/maps/from_cd.cfg", "cd bytes");
    Loose("main_shared/local.cfg", "local");
    ASSERT_TRUE(Start());
    Dvar_AssignString(Dvar_LookupByName("fs_cdpath"), (root + "/cd").c_str());
    Dvar_AssignBool(Dvar_LookupByName("fs_copyfiles"), true);
    Restart();

    EXPECT_EQ(Read("maps/from_cd.cfg"), "cd bytes");
    EXPECT_EQ(FsTest_ReadFile(root + "/main/maps/from_cd.cfg"), "cd bytes");
    EXPECT_EQ(Read("local.cfg"), "local");
    struct stat st;
    EXPECT_NE(stat((root + "/main/local.cfg").c_str(), &st), 0);
}

// Appends from another thread take that pool's one handle, leaving the main
// thread's; appending adds to what the file holds.
TEST_F(Fs, AppendsFromAnotherThreadUseTheirOwnHandle)
{
    BasePack();
    Loose("main/logs/server.log", "first\n");
    ASSERT_TRUE(Start());
    int handle = -1;
    std::thread writer([&handle] {
        handle = FS_FOpenFileAppend("logs/server.log");
        FS_PrintfToHandle(handle, "%s\n", "second");
    });
    writer.join();
    EXPECT_EQ(handle, 63);
    const int main = FS_FOpenFileAppend("logs/server.log");
    EXPECT_EQ(main, 1);
    FS_CloseFileHandle(handle);
    FS_PrintfToHandle(main, "third\n");
    FS_CloseFileHandle(main);
    EXPECT_EQ(FsTest_ReadFile(root + "/main/logs/server.log"), "first\nsecond\nthird\n");
}

TEST_F(Fs, WholeFileWritesRenamesAndDeletes)
{
    BasePack();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(FS_WriteWholeFile("cfg/first.cfg", "one", 3));
    EXPECT_EQ(Read("cfg/first.cfg"), "one");
    EXPECT_EQ(FsTest_ReadFile(root + "/main/cfg/first.cfg"), "one");
    struct stat st;
    EXPECT_NE(stat((root + "/main/cfg/first.cfg.tmp").c_str(), &st), 0);
    EXPECT_TRUE(FS_HomeFileExists("cfg/first.cfg"));

    // A write that cannot complete keeps the old contents.
    ASSERT_EQ(mkdir((root + "/main/cfg/first.cfg.tmp").c_str(), 0755), 0);
    EXPECT_FALSE(FS_WriteWholeFile("cfg/first.cfg", "two", 3));
    EXPECT_NE(g_printed.find("Failed to open cfg/first.cfg\n"), std::string::npos);
    EXPECT_EQ(Read("cfg/first.cfg"), "one");

    EXPECT_TRUE(FS_WritePlayersFile("profiles/p.cfg", "player", 6));
    FS_Rename("profiles/p.cfg", "profiles/q.cfg");
    EXPECT_EQ(FsTest_ReadFile(root + "/players/profiles/q.cfg"), "player");
    EXPECT_TRUE(FS_DeletePlayersFile("profiles/q.cfg"));
    EXPECT_FALSE(FS_DeletePlayersFile("profiles/q.cfg"));
    EXPECT_FALSE(FS_DeleteGameFile(""));

    int append = FS_FOpenFileAppend("log.txt");
    ASSERT_NE(append, 0);
    FS_SetFlushAfterWrite(append, true);
    EXPECT_EQ(FS_PrintfToHandle(append, "line %d\n", 1), 7);
    EXPECT_EQ(FsTest_ReadFile(root + "/main/log.txt"), "line 1\n");
    FS_CloseFileHandle(append);
}

// Players files are written under the home path; with a home path of its
// own, the search path finds them there before the installation's.
TEST_F(Fs, PlayersFilesOfASeparateHomePathAreFoundAgain)
{
    BasePack();
    Loose("players/profiles/p/config_mp.cfg", "installed");
    Loose("players/profiles/p/base_only.cfg", "base");
    ASSERT_TRUE(Start());
    Dvar_AssignString(Dvar_LookupByName("fs_homepath"), (root + "/home").c_str());
    Restart();
    ASSERT_TRUE(FS_WritePlayersFile("profiles/p/config_mp.cfg", "saved", 5));
    EXPECT_EQ(FsTest_ReadFile(root + "/home/players/profiles/p/config_mp.cfg"), "saved");
    EXPECT_EQ(Read("profiles/p/config_mp.cfg"), "saved");
    EXPECT_EQ(Read("profiles/p/base_only.cfg"), "base");
}

TEST_F(Fs, ListingDirFdirAndTouchFile)
{
    MakePack("main/qz_00.qzd", {{"maps/a.bsp", "a"}, {"maps/B.bsp", "b"}, {"maps/sub/", ""}, {"maps/sub/c.bsp", "c"},
                            {"maps/readme.txt", "r"}});
    Loose("main/maps/d.bsp", "d");
    Loose("main/maps/A.BSP", "dup of a");
    mkdir("main/maps/loose_sub", 0755);
    mkdir("main/maps/CVS", 0755);
    ASSERT_TRUE(Start());

    int count = 0;
    const char **names = FS_ListFiles("maps", "bsp", &count);
    ASSERT_EQ(count, 3);
    std::vector<std::string> got(names, names + count);
    FS_SortNameList(names, count);
    EXPECT_STREQ(names[0], "a.bsp");
    EXPECT_STREQ(names[1], "b.bsp");
    EXPECT_STREQ(names[2], "d.bsp");
    EXPECT_EQ(names[3], nullptr);
    // The arena that owns the list sits in the word before it.
    const UserHunk *arena = static_cast<const UserHunk *>(static_cast<void *const *>(static_cast<const void *>(names))[-1]);
    EXPECT_STREQ(arena->name, "FS_ListFilteredFiles");
    FS_FreeFileList(names);

    names = FS_ListFiles("maps/", "/", &count);
    ASSERT_EQ(count, 2);
    FS_SortNameList(names, count);
    EXPECT_STREQ(names[0], "loose_sub");
    EXPECT_STREQ(names[1], "sub");
    FS_FreeFileList(names);

    EXPECT_EQ(FS_ListFiles("../", "", &count), nullptr);
    EXPECT_EQ(count, 0);

    char buffer[8];
    EXPECT_EQ(FS_ListFilesToBuffer("maps", "bsp", buffer, sizeof(buffer)), 1); // "a.bsp\0" fits, a second does not

    const std::string dir = Run("dir maps bsp");
    EXPECT_NE(dir.find("Directory of maps bsp\n---------------\n"), std::string::npos);
    EXPECT_NE(dir.find("d.bsp\n"), std::string::npos);
    EXPECT_EQ(Run("dir"), "usage: dir <directory> [extension]\n");
    const std::string fdir = Run("fdir *sub*");
    EXPECT_NE(fdir.find("maps/sub/c.bsp\n"), std::string::npos);
    EXPECT_NE(fdir.find("files listed\n"), std::string::npos);
    EXPECT_NE(Run("fdir").find("usage: fdir <filter>\n"), std::string::npos);
    EXPECT_EQ(Run("touchFile"), "Usage: touchFile <file>\n");

    EXPECT_EQ(FS_ReferencedPacks(), nullptr);
    Run("touchFile maps/readme.txt"); // ".txt" never marks its pack
    EXPECT_EQ(FS_ReferencedPacks(), nullptr);
    Run("touchFile maps/a.bsp");
    ASSERT_NE(FS_ReferencedPacks(), nullptr);
    EXPECT_STREQ(FS_ReferencedPacks()->baseName, "qz_00");
    EXPECT_STREQ(FS_ReferencedPacks()->gameDir, "main");
    Run("touchFile maps/B.bsp");
    EXPECT_EQ(FS_ReferencedPacks()->next, nullptr);
    // A restart (the server's at every map spawn) starts with none referenced.
    Restart();
    EXPECT_EQ(FS_ReferencedPacks(), nullptr);
    Run("touchFile maps/a.bsp");
    ASSERT_NE(FS_ReferencedPacks(), nullptr);
    EXPECT_STREQ(FS_ReferencedPacks()->baseName, "qz_00");
}

// "$modlist" lists the folders of the home path's "mods", each with the first
// 48 bytes of its description, or its name when it has none or an empty one.
TEST_F(Fs, ModListPairsEachFolderWithItsDescription)
{
    BasePack();
    const std::string longText(60, 'd');
    Loose("mods/alpha/description.txt", longText);
    Loose("mods/beta/description.txt", "");
    mkdir("mods/gamma", 0755);
    Loose("mods/stray.txt", "not a folder");
    ASSERT_TRUE(Start());

    char buffer[512];
    const int count = FS_ListFilesToBuffer("$modlist", "", buffer, sizeof(buffer));
    ASSERT_EQ(count, 3);
    std::vector<std::pair<std::string, std::string>> pairs;
    const char *p = buffer;
    for (int i = 0; i < count; i++)
    {
        std::string name = p;
        p += name.size() + 1;
        std::string description = p;
        p += description.size() + 1;
        pairs.emplace_back(name, description);
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs[0], std::make_pair(std::string("alpha"), std::string(48, 'd')));
    EXPECT_EQ(pairs[1], std::make_pair(std::string("beta"), std::string("beta")));
    EXPECT_EQ(pairs[2], std::make_pair(std::string("gamma"), std::string("gamma")));

    // Room for the first pair only (the folders come in the system's order):
    // one listed, nothing written past the room.
    const std::string firstName = buffer;
    const size_t firstPair = firstName.size() + 1 + strlen(buffer + firstName.size() + 1) + 1;
    std::vector<char> small(firstPair + 2, '#');
    small.push_back('!');
    EXPECT_EQ(FS_ListFilesToBuffer("$modlist", "", small.data(), static_cast<int>(firstPair + 2)), 1);
    EXPECT_EQ(small.back(), '!');
}

TEST_F(Fs, PackLimitMessageShowsRealCounts)
{
    BasePack();
    static const char endRecord[22] = {'P', 'K', 5, 6};
    mkdir("mods", 0755);
    mkdir("mods/many", 0755);
    for (int i = 0; i < FS_MAX_PACKS_PER_FOLDER + 1; i++)
        Loose("mods/many/p" + std::to_string(i) + ".qzd", std::string(endRecord, sizeof(endRecord)));
    Dvar_AssignStringByName("fs_game", "mods/many");
    ASSERT_TRUE(Start());
    EXPECT_NE(g_printed.find("WARNING: Exceeded max number of qzd files in " + root + "/mods/many (1025/1024)\n"),
              std::string::npos);
}

TEST_F(Fs, ConcurrentReadersOnIndependentHandles)
{
    std::vector<FsTestZipEntry> entries;
    for (int i = 0; i < 50; i++)
        entries.push_back({"c/" + std::to_string(i) + ".txt", std::string(100 + i * 37, static_cast<char>('A' + i % 26))});
    MakePack("main/qz_00.qzd", entries);
    for (int i = 0; i < 10; i++)
        Loose("players/l" + std::to_string(i) + ".cfg", std::string(50 + i, static_cast<char>('a' + i)));
    ASSERT_TRUE(Start());

    std::atomic<int> failures{0};
    auto reader = [&](int seed, int kind) {
        for (int round = 0; round < 200; round++)
        {
            const int i = (seed * 7 + round * 13) % 50;
            const bool loose = round % 4 == 0;
            const std::string name = loose ? "l" + std::to_string(i % 10) + ".cfg" : "c/" + std::to_string(i) + ".txt";
            const std::string expected =
                loose ? std::string(50 + i % 10, static_cast<char>('a' + i % 10))
                      : std::string(100 + i * 37, static_cast<char>('A' + i % 26));
            int handle = 0;
            const int length = FS_FOpenFileRead(name.c_str(), &handle, kind);
            if (length != static_cast<int>(expected.size()) || !handle)
            {
                failures++;
                if (handle)
                    FS_CloseFileHandle(handle);
                continue;
            }
            std::string data(static_cast<size_t>(length), 0);
            if (FS_Read(data.data(), length, handle) != length || data != expected)
                failures++;
            FS_CloseFileHandle(handle);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(reader, t, FS_HANDLE_SOUND_STREAM);
    threads.emplace_back(reader, 9, FS_HANDLE_WRAPPER);
    reader(11, FS_HANDLE_MAIN);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(FS_SearchPaths()->pack->inUse, 0);
}

} // namespace
