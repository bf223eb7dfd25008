// Server file access and pure checks over a temporary installation: files
// under the home, base and CD paths, the published pack lists, the client's
// pure answer, the pure list from a server, and what FS_NeedDownloads asks
// for (with the user-map names a server may not smuggle in).
#include "database/fs_server.h"

#include "database/db_zone.h"
#include "database/fs.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Fixture that gives each test an installation of its own in a temporary folder. A test first
// writes its packs and loose files under root, then calls Start, then changes dvars or the
// server's lists and asks the file system about them. Files written before Start can be mounted as
// packs; those written later are reached as loose files.
class FsServer : public testing::Test
{
protected:
    std::string root;

    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(0); // errors in quick succession end the process: time moves only when told
        root = EngineEnv_EnterTempFolder();
        ASSERT_FALSE(root.empty());
        // Zones are looked up under the same folder, so zone/english/common.ff written by a test
        // is the one whose size gets compared.
        DB_SetZoneRootFolder(root.c_str());
        // The packs files were read from, and the mark of a loose read, stay
        // for the whole process, across file-system restarts: these tests
        // see only their own.
        FS_ClearReferencedPacks();
        FS_ClearLooseReadMarker();
        // Collecting starts last, so what the setup itself prints does not reach the text a test
        // searches.
        EngineEnv_StartPrintCollect();
    }
    // The file system goes down before the zone root is reset and the folder is left, so nothing
    // is still mounted from a folder that is about to go.
    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        FS_ClearServerReferencedFiles();
        // ReferencedFileLists and PackNameKinds never call Start, and a test can also stop early,
        // so there may be nothing to shut down.
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        FS_ForgetProcessStateForTests(); // the next test starts with no checksum feed
        DB_SetZoneRootFolder(nullptr);
        ASSERT_TRUE(EngineEnv_LeaveTempFolder());
        EngineEnv_StopCommonServices();
    }

    // EngineEnv_Guarded turns an engine error into false plus its text, which the assertion then
    // shows. ASSERT_TRUE needs a function returning void and leaves only this helper, not the test
    // that called it.
    static void Start()
    {
        std::string error;
        ASSERT_TRUE(EngineEnv_Guarded([] { FS_Startup("main"); }, &error)) << error;
    }
    // Mounts everything anew, which is how a changed fs_game takes effect in these tests. Pack
    // pointers fetched earlier belong to the old search path, so look them up again with PackNamed
    // afterwards. The feed goes into the pure checksums and must be the same number a test later
    // passes to FS_PureAnswerChecksum.
    static void Restart(int feed = 0)
    {
        std::string error;
        FS_ShutdownFileSystem();
        ASSERT_TRUE(EngineEnv_Guarded([feed] { FS_Reinitialize("main", feed); }, &error)) << error;
    }
    // Reads a file for its side effect alone: the pack it came from now counts as referenced, or,
    // for a loose file of a mod, the loose read marker is set. The contents are dropped.
    static void Read(const char *name)
    {
        void *buffer = nullptr;
        ASSERT_GE(FS_ReadFile(name, &buffer), 0) << name;
        FS_ReleaseFileBuffer(buffer);
    }
    // Gives the first pack in search order with this base name, which has neither folder nor
    // extension: mods/m/m.qzd is found as "m". The result is null when no such pack is mounted,
    // and it is valid only until the next restart.
    static const Pack *PackNamed(const char *baseName)
    {
        for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
        {
            if (sp->pack && !strcmp(sp->pack->baseName, baseName))
                return sp->pack;
        }
        return nullptr;
    }
    // Runs FS_NeedDownloads and returns its text, or "error: " plus the message if it raised an
    // engine error, so callers compare one string for both outcomes. With dlstring false the text
    // is readable lines; with true each file appears twice, each time after an '@'.
    static std::string Need(bool dlstring, int *result)
    {
        char buffer[FS_NEED_DOWNLOADS_SIZE];
        // Filled with a visible character so that an empty answer has to be written by
        // FS_NeedDownloads and cannot be left over from the stack.
        memset(buffer, '#', sizeof(buffer));
        std::string error;
        *result = -1;
        if (!EngineEnv_Guarded([&] { *result = FS_NeedDownloads(buffer, dlstring); }, &error))
            return "error: " + error;
        EXPECT_LT(strlen(buffer), sizeof(buffer));
        return buffer;
    }
    // Looks at plain folders only: pack entries have no dir, and localized entries are skipped
    // because they can carry the same game folder name. The comparison is exact, including case.
    static bool HasSearchFolder(const char *gameDir)
    {
        for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
        {
            if (sp->dir && !sp->localized && !strcmp(sp->dir->gamedir, gameDir))
                return true;
        }
        return false;
    }
};

TEST_F(FsServer, FilesUnderHomeBaseAndCdPaths)
{
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"a.txt", "a"}}));
    Start();
    // Home and CD now differ from the base path, which stays at root, so each file below can be
    // found through one of the three only.
    Dvar_AssignString(Dvar_LookupByName("fs_homepath"), (root + "/home").c_str());
    Dvar_AssignString(Dvar_LookupByName("fs_cdpath"), (root + "/cd").c_str());
    // The path lines searched for in the printed text depend on this.
    Dvar_AssignInt(Dvar_LookupByName("fs_debug"), 1);

    const int handle = FS_SV_FOpenFileWrite("downloads/new.qzd");
    ASSERT_NE(handle, 0);
    FS_WriteToHandle("data", 4, handle);
    FS_CloseFileHandle(handle);
    EXPECT_EQ(FsTest_ReadFile(root + "/home/downloads/new.qzd"), "data") << "no game folder in between";
    EXPECT_NE(EngineEnv_Printed().find("FS_SV_FOpenFileWrite: " + root + "/home/downloads/new.qzd\n"), std::string::npos);

    ASSERT_TRUE(FsTest_WriteFile(root + "/only_base.txt", "base"));
    ASSERT_TRUE(FsTest_WriteFile(root + "/cd/only_cd.txt", "cd!"));
    int read = 0;
    EngineEnv_ClearPrinted();
    // The return value is the file's length, and the handle comes back through the second
    // argument.
    EXPECT_EQ(FS_SV_FOpenFileRead("downloads/new.qzd", &read), 4);
    EXPECT_NE(read, 0);
    FS_CloseFileHandle(read);
    EXPECT_EQ(FS_SV_FOpenFileRead("only_base.txt", &read), 4);
    FS_CloseFileHandle(read);
    EXPECT_EQ(FS_SV_FOpenFileRead("only_cd.txt", &read), 3);
    FS_CloseFileHandle(read);
    // only_cd.txt also shows up in a base path line, which proves the base folder was tried before
    // the CD folder.
    EXPECT_NE(EngineEnv_Printed().find("FS_SV_FOpenFileRead (fs_basepath): " + root + "/only_cd.txt\n"), std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("FS_SV_FOpenFileRead (fs_cdpath) : " + root + "/cd/only_cd.txt\n"), std::string::npos);
    // read still holds the number of the handle closed just above, so the zero checked next must
    // have been written by the failed open.
    EXPECT_EQ(FS_SV_FOpenFileRead("nowhere.txt", &read), 0);
    EXPECT_EQ(read, 0);

    FS_SV_Rename("downloads/new.qzd", "downloads/renamed.qzd");
    EXPECT_EQ(FsTest_ReadFile(root + "/home/downloads/renamed.qzd"), "data");
    EXPECT_NE(EngineEnv_Printed().find("FS_SV_Rename: "), std::string::npos);

    // Names that would leave the folders are refused.
    for (const char *name : {"../escape.txt", "a/../../b", "", "x::y"})
    {
        EXPECT_EQ(FS_SV_FOpenFileWrite(name), 0) << name;
        EXPECT_EQ(FS_SV_FOpenFileRead(name, &read), 0) << name;
    }
    char path[MAX_OSPATH];
    // A path that cannot be built leaves an empty string, not a cut one that might name another
    // file.
    EXPECT_FALSE(FS_SV_BuildOSPath("/base", std::string(300, 'n').c_str(), path));
    EXPECT_STREQ(path, "");
    // Backslashes become slashes, and the leading one does not double the separator after the
    // base.
    EXPECT_TRUE(FS_SV_BuildOSPath("/base", "\\a\\b", path));
    EXPECT_STREQ(path, "/base/a/b");
}

// A rename that cannot land (the new name is a folder) keeps the file under
// its old name: the copy it falls back to failed, and nothing may be removed.
TEST_F(FsServer, RenameThatCannotLandKeepsTheSource)
{
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"a.txt", "a"}}));
    Start();
    ASSERT_TRUE(FsTest_WriteFile(root + "/downloads/part.qzd", "data"));
    // Writing a file inside taken.qzd makes that name a folder with contents, so neither a rename
    // nor a copy can put a file there.
    ASSERT_TRUE(FsTest_WriteFile(root + "/downloads/taken.qzd/inside.txt", "x"));
    FS_SV_Rename("downloads/part.qzd", "downloads/taken.qzd");
    EXPECT_EQ(FsTest_ReadFile(root + "/downloads/part.qzd"), "data");
    EXPECT_EQ(FsTest_ReadFile(root + "/downloads/taken.qzd/inside.txt"), "x");

    // A plain rename replaces an older file of the new name.
    ASSERT_TRUE(FsTest_WriteFile(root + "/downloads/old.qzd", "old"));
    // Uses the same source again, so this step also depends on the failed rename having left
    // part.qzd in place.
    FS_SV_Rename("downloads/part.qzd", "downloads/old.qzd");
    EXPECT_EQ(FsTest_ReadFile(root + "/downloads/old.qzd"), "data");
    // The source reads back empty after the move, while its "data" is now under the new name.
    EXPECT_EQ(FsTest_ReadFile(root + "/downloads/part.qzd"), "");
}

// Each client's download holds a handle: once only the server's reserve is
// left, one more request is refused like a missing file instead of ending the
// game, and the server still opens its own files.
TEST_F(FsServer, DownloadReadsLeaveTheServersOwnHandles)
{
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"a.txt", "a"}}));
    ASSERT_TRUE(FsTest_WriteFile(root + "/shared.txt", "shared"));
    Start();
    std::vector<int> held;
    for (;;)
    {
        // Reset on each turn, because a zero handle is what ends the loop.
        int handle = 0;
        std::string error;
        // Guarded, so that running out of handles with an engine error would be reported as a
        // failure of this test.
        const bool guarded = EngineEnv_Guarded([&] { FS_SV_FOpenFileRead("shared.txt", &handle); }, &error);
        ASSERT_TRUE(guarded) << error;
        if (!handle)
            break;
        held.push_back(handle);
        // Bounds the loop at the size of the handle table in case the refusal never comes.
        ASSERT_LE(held.size(), 48u);
    }
    // Eight of the 48 stay for the server's own files.
    EXPECT_EQ(held.size(), 40u);
    // Starts at -1 to show that a refused open really writes zero.
    int handle = -1;
    EXPECT_EQ(FS_SV_FOpenFileRead("shared.txt", &handle), 0);
    EXPECT_EQ(handle, 0);
    int own = 0;
    // The ordinary open draws on the reserve: it still succeeds with 40 handles held, and returns
    // 1, the length of "a".
    EXPECT_EQ(FS_FOpenFileRead("a.txt", &own), 1);
    EXPECT_NE(own, 0);
    FS_CloseFileHandle(own);
    for (const int taken : held)
        FS_CloseFileHandle(taken);
    // With the handles given back the same file opens again, 6 being the length of "shared", so
    // the refusal had to do with handles and not with the file.
    EXPECT_EQ(FS_SV_FOpenFileRead("shared.txt", &handle), 6);
    FS_CloseFileHandle(handle);
}

TEST_F(FsServer, PublishedListsAndThePureAnswer)
{
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"a.txt", "a"}}));
    ASSERT_TRUE(FsTest_WriteZip("main/qz_01.qzd", {{"b.bin", "b"}}));
    ASSERT_TRUE(FsTest_WriteZip("main/localized_english_qz00.qzd", {{"l.txt", "l"}}));
    ASSERT_TRUE(FsTest_WriteZip("mods/m/m.qzd", {{"m.txt", "m"}}));
    ASSERT_TRUE(FsTest_WriteFile("mods/m/loose.txt", "loose"));
    ASSERT_TRUE(FsTest_WriteFile("main/default_mp.cfg", "// present\n"));
    Start();
    // Start takes no feed, so the restart supplies one. The pack pointers are fetched only after
    // it.
    Restart(0x5a5a);
    const Pack *qz0 = PackNamed("qz_00");
    const Pack *qz1 = PackNamed("qz_01");
    ASSERT_TRUE(qz0 && qz1);

    char sums[FS_PACK_LIST_SIZE], names[FS_PACK_LIST_SIZE];
    FS_LoadedPackLists(sums, names);
    // qz_01 comes before qz_00 because the higher number is searched first. Each sum is followed
    // by a space, the last one too, whereas the names have no space at the end.
    EXPECT_EQ(std::string(sums), std::to_string(qz1->checksum) + " " + std::to_string(qz0->checksum) + " ");
    EXPECT_STREQ(names, "qz_01 qz_00") << "search order, localized packs left out";
    EXPECT_EQ(std::string(FS_LoadedPackPureSums()),
              std::to_string(qz1->pureChecksum) + " " + std::to_string(qz0->pureChecksum) + " ");

    // Only qz_01 holds b.bin, so it alone becomes referenced. The referenced list gives names with
    // their folder, main/qz_01, unlike the loaded list.
    Read("b.bin");
    FS_ReferencedPackLists(sums, names);
    EXPECT_EQ(std::string(sums), std::to_string(qz1->checksum) + " ");
    EXPECT_STREQ(names, "main/qz_01");
    const int32_t listed[] = {qz1->pureChecksum};
    const int32_t closing = FS_PureAnswerChecksum(0x5a5a, listed, 1);
    // With one listed sum the closing value is the feed xor that sum xor 1.
    EXPECT_EQ(closing, 0x5a5a ^ qz1->pureChecksum ^ 1);
    EXPECT_EQ(std::string(FS_ReferencedPackPureSums()),
              "@ " + std::to_string(qz1->pureChecksum) + " " + std::to_string(closing) + " ");

    // The mod's packs join the referenced list; a loose read from the mod
    // puts the marker before the closing value, which it does not change.
    Dvar_AssignString(Dvar_LookupByName("fs_game"), "mods/m");
    Restart(0x5a5a);
    Read("b.bin");
    Read("loose.txt");
    ASSERT_NE(FS_LooseReadMarker(), 0);
    const Pack *mod = PackNamed("m");
    ASSERT_NE(mod, nullptr);
    FS_ReferencedPackLists(sums, names);
    // m.txt is never read, so mods/m/m is listed because of its folder alone. The pure answer
    // below still holds just the sum of qz_01.
    EXPECT_STREQ(names, "main/qz_01 mods/m/m");
    // Looked up again, since the restart replaced the packs that qz0 and qz1 pointed to.
    const int32_t stillListed[] = {PackNamed("qz_01")->pureChecksum};
    EXPECT_EQ(std::string(FS_ReferencedPackPureSums()),
              "@ " + std::to_string(stillListed[0]) + " " + std::to_string(FS_LooseReadMarker()) + " " +
                  std::to_string(FS_PureAnswerChecksum(0x5a5a, stillListed, 1)) + " ");
}

TEST_F(FsServer, PureListFromTheServer)
{
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"a.txt", "a"}}));
    ASSERT_TRUE(FsTest_WriteZip("main/qz_01.qzd", {{"b.bin", "b"}}));
    Start();
    const std::string sum0 = std::to_string(PackNamed("qz_00")->checksum);
    const std::string sum1 = std::to_string(PackNamed("qz_01")->checksum);

    std::string error;
    // Three sums against two names: the counts must agree, or an engine error is raised.
    EXPECT_FALSE(EngineEnv_Guarded([] { FS_SetPurePackList("1 2 3", "a b"); }, &error));
    EXPECT_EQ(error, "qzd sum/name mismatch");

    const std::string both = sum1 + " " + sum0;
    // The result tells whether a pack that was already read is missing from the new list, not
    // whether the list was accepted; the count on the next line shows it was stored.
    EXPECT_FALSE(FS_SetPurePackList(both.c_str(), "qz_01 qz_00")) << "nothing read yet";
    EXPECT_EQ(FS_PureListCount(), 2);
    EXPECT_STREQ(FS_PurePackName(1), "qz_00");
    // The same two packs in the other order still give false.
    EXPECT_FALSE(FS_SetPurePackList((sum0 + " " + sum1).c_str(), "qz_00 qz_01")) << "the same list again";

    Read("b.bin");
    EXPECT_TRUE(FS_SetPurePackList(sum0.c_str(), "qz_00")) << "qz_01 was read and is not on the new list";
    EXPECT_EQ(FS_PureListCount(), 1);
    EXPECT_FALSE(FS_PackOnPureList(PackNamed("qz_01")));
    // False although qz_01 has been read: an empty list excludes no pack.
    EXPECT_FALSE(FS_SetPurePackList("", ""));
    EXPECT_EQ(FS_PureListCount(), 0) << "an empty list: not pure";
    EXPECT_STREQ(FS_PurePackName(0), "");

    // A server's list is cut at FS_MAX_PURE_PACKS entries, and a name at
    // MAX_OSPATH - 1 characters.
    std::string sums, names;
    // The loop runs one past the limit, so the last entry must be dropped. The first name has
    // MAX_OSPATH characters, one more than is kept. The sums belong to no mounted pack, which does
    // not stop them from being stored.
    for (int i = 0; i <= FS_MAX_PURE_PACKS; i++)
    {
        sums += std::to_string(1000 + i) + " ";
        names += (i ? "p" + std::to_string(i) : std::string(MAX_OSPATH, 'n')) + " ";
    }
    FS_SetPurePackList(sums.c_str(), names.c_str());
    EXPECT_EQ(FS_PureListCount(), FS_MAX_PURE_PACKS);
    EXPECT_EQ(std::string(FS_PurePackName(0)), std::string(MAX_OSPATH - 1, 'n'));
    EXPECT_STREQ(FS_PurePackName(FS_MAX_PURE_PACKS - 1), ("p" + std::to_string(FS_MAX_PURE_PACKS - 1)).c_str());
    EXPECT_STREQ(FS_PurePackName(FS_MAX_PURE_PACKS), "");
    // The array form has the same limit. The vector really holds the extra element, so the count
    // passed is true to the data.
    std::vector<int32_t> many(FS_MAX_PURE_PACKS + 1, 7);
    FS_SetPureChecksums(many.data(), FS_MAX_PURE_PACKS + 1);
    EXPECT_EQ(FS_PureListCount(), FS_MAX_PURE_PACKS);
    // Empties the list so that these invented sums are not left in force.
    FS_ClearPureList();
}

TEST_F(FsServer, ReferencedFileLists)
{
    // Both arrays have room for the most entries one list can give. Parsing works without Start,
    // as it touches no mounted pack.
    int32_t sums[FS_MAX_SERVER_FILES];
    ScrStringId names[FS_MAX_SERVER_FILES];
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { FS_SetServerReferencedFiles("1 2", "a", sums, names); }, &error));
    EXPECT_EQ(error, "file sum/name mismatch");
    // An empty name list is a mismatch when there is a sum; only both empty counts as a valid
    // list, of zero entries.
    EXPECT_FALSE(EngineEnv_Guarded([&] { FS_SetServerReferencedFiles("1", "", sums, names); }, &error));
    EXPECT_EQ(error, "file sum/name mismatch");
    EXPECT_EQ(FS_SetServerReferencedFiles("", "", sums, names), 0);
    // Sums may be written signed or unsigned: 4294967295 is 2^32 - 1, which as a signed 32-bit
    // value is -1.
    ASSERT_EQ(FS_SetServerReferencedFiles("-5 4294967295", "x y", sums, names), 2);
    EXPECT_EQ(sums[0], -5);
    EXPECT_EQ(sums[1], -1);
    EXPECT_STREQ(Scr_StringText(names[1]), "y");
    // The caller owns a reference to each name returned and has to release it.
    Scr_ReleaseString(names[0]);
    Scr_ReleaseString(names[1]);

    // A list longer than the command tokenizer's pool is read whole.
    std::string many, manyNames;
    // Ten entries more than the limit; the surplus is dropped without an error and the count stays
    // at FS_MAX_SERVER_FILES.
    for (int i = 0; i < FS_MAX_SERVER_FILES + 10; i++)
    {
        many += std::to_string(1000000000 + i) + " ";
        manyNames += "mods/m/pack_number_" + std::to_string(i) + " ";
    }
    FS_SetServerReferencedPacks(many.c_str(), manyNames.c_str());
    EXPECT_EQ(FS_ServerReferencedPackCount(), FS_MAX_SERVER_FILES);
}

TEST_F(FsServer, NeedDownloads)
{
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"a.txt", "a"}}));
    ASSERT_TRUE(FsTest_WriteZip("mods/m/have.qzd", {{"h.txt", "h"}}));
    // Not a zip, so it cannot be mounted as a pack, but the file is there under the name the
    // server will ask for.
    ASSERT_TRUE(FsTest_WriteFile("mods/m/stale.qzd", "not the server's"));
    ASSERT_TRUE(FsTest_WriteFile("main/default_mp.cfg", "// present\n"));
    Start();
    int result = -1;
    EXPECT_EQ(Need(false, &result), "");
    EXPECT_EQ(result, FS_NEED_NOTHING);

    // Without a mod nothing can be downloaded.
    FS_SetServerReferencedPacks("11", "mods/m/extra");
    // The unavailable answer is the bare file name with no newline, unlike the downloadable lines
    // further down.
    EXPECT_EQ(Need(false, &result), "mods/m/extra.qzd");
    EXPECT_EQ(result, FS_NEED_UNAVAILABLE);

    Dvar_AssignString(Dvar_LookupByName("fs_game"), "mods/m");
    Restart();
    const std::string have = std::to_string(PackNamed("have")->checksum);
    // One entry for each outcome: have matches a mounted pack by checksum and is left out, extra
    // is missing, stale exists with other contents, and x_svr_y is skipped because its name marks
    // a pack for servers only.
    FS_SetServerReferencedPacks((have + " 11 12 13").c_str(), "mods/m/have mods/m/extra mods/m/stale mods/m/x_svr_y");
    EngineEnv_ClearPrinted();
    EXPECT_EQ(Need(false, &result),
              "mods/m/extra.qzd\nmods/m/stale.qzd (local file exists with wrong checksum)\n");
    EXPECT_EQ(result, FS_NEED_DOWNLOADABLE);
    EXPECT_NE(EngineEnv_Printed().find("Need qzds: mods/m/extra.qzd\n"), std::string::npos);
    // The '@' form leaves out the remark about the local file, so it holds nothing but names.
    EXPECT_EQ(Need(true, &result), "@mods/m/extra.qzd@mods/m/extra.qzd@mods/m/stale.qzd@mods/m/stale.qzd");

    // One name as the server lists it, and the whole text expected in the buffer for it.
    struct Unavailable
    {
        const char *name;
        const char *buffer;
    };
    const Unavailable unavailable[] = {
        {"main/qz_05", "main/qz_05.qzd"},                   // a stock pack
        {"main/localized_french_qz03", "main/localized_french_qz03.qzd"},
        {"mods/other/p", "mods/other/p.qzd"},               // outside the mod
        {"mods/m/../../evil", "mods/m/../../evil.qzd"},     // not a plain game path
    };
    for (const Unavailable &u : unavailable)
    {
        FS_SetServerReferencedPacks("99", u.name);
        EXPECT_EQ(Need(false, &result), u.buffer) << u.name;
        EXPECT_EQ(result, FS_NEED_UNAVAILABLE) << u.name;
    }

    // User maps: the folder is mounted once; a name of another form is refused.
    FS_SetServerReferencedPacks("77", "usermaps/mp_x/mp_x");
    EXPECT_EQ(Need(false, &result), "usermaps/mp_x/mp_x.qzd\n");
    // Mounting the folder is a side effect of asking FS_NeedDownloads, not of setting the list.
    EXPECT_TRUE(HasSearchFolder("usermaps/mp_x"));
    // The accepted form is lower-case usermaps, one plain folder and one pack name. These names
    // have parts missing or empty, dots in the folder, another case, a path that climbs back out,
    // or a longer first word.
    for (const char *name : {"usermaps", "usermaps/mp_y", "usermaps/../mp_y/p", "usermaps/mp.y/p", "usermaps//p",
                             "USERMAPS/mp_y/p", "usermaps/mp_y/../../p", "usermapsX/mp_y/p"})
    {
        FS_SetServerReferencedPacks("78", name);
        // The escape ends after 15 because 'I' is not a hexadecimal digit. The name follows as the
        // server sent it.
        EXPECT_EQ(Need(false, &result), std::string("error: \x15Invalid QZD info from server: ") + name) << name;
        EXPECT_FALSE(HasSearchFolder("usermaps/mp_y")) << name;
    }

    // Appending stops at the buffer's end; nothing fatal a server could cause.
    std::string sums, names;
    // The first ten names have 47 characters. With '@' and ".qzd" that is 52, or 104 for the pair,
    // so nine pairs take 936 characters and a tenth would need 1040. The hundred names therefore
    // run far past the buffer.
    for (int i = 0; i < 100; i++)
    {
        sums += std::to_string(500 + i) + " ";
        names += "mods/m/a_long_pack_name_that_fills_the_buffer_" + std::to_string(i) + " ";
    }
    FS_SetServerReferencedPacks(sums.c_str(), names.c_str());
    const std::string cut = Need(true, &result);
    EXPECT_EQ(result, FS_NEED_DOWNLOADABLE);
    EXPECT_GT(cut.size(), 900u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".qzd") << "cut between entries";

    // Four lines of 255 and 256 characters: 1023 fill the buffer with its
    // NUL; one character more leaves the last line out.
    for (const int first : {243, 244})
    {
        SCOPED_TRACE(first);
        std::string lineSums, lineNames;
        for (int i = 0; i < 4; i++)
        {
            lineSums += std::to_string(600 + i) + " ";
            // "mods/m/" is 7 characters, ".qzd" 4 and the newline 1, so 243 letters make a line of
            // 255 and 244 make 256. A different letter per line keeps the names distinct.
            lineNames += "mods/m/" + std::string(static_cast<size_t>(i ? 244 : first), static_cast<char>('a' + i)) + " ";
        }
        FS_SetServerReferencedPacks(lineSums.c_str(), lineNames.c_str());
        const std::string lines = Need(false, &result);
        EXPECT_EQ(result, FS_NEED_DOWNLOADABLE);
        // 255 + 3 * 256 = 1023 fits with the NUL. 4 * 256 = 1024 does not, so three lines remain:
        // 3 * 256 = 768.
        EXPECT_EQ(lines.size(), first == 243 ? 1023u : 768u);
    }
}

TEST_F(FsServer, NeedDownloadsOfZones)
{
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"a.txt", "a"}}));
    // For zones the server's number is compared with the file's size in bytes: 5 here, and 3 for
    // mod.ff.
    ASSERT_TRUE(FsTest_WriteFile("zone/english/common.ff", "12345"));
    ASSERT_TRUE(FsTest_WriteFile("mods/m/mod.ff", "123"));
    // Declared before Start, so the mod is already chosen at the first mount and no restart is
    // needed.
    Dvar_DeclareString("fs_game", "mods/m", 0x1c, "");
    Start();
    int result = -1;
    // common matches at 5 bytes and is left out, mod.ff has 3 bytes instead of 4, and the user
    // map's zone is missing. For mp_x_load the folder is the map name without _load, giving
    // usermaps/mp_x/mp_x_load.ff.
    FS_SetServerReferencedZones("5 4 9", "common mods/m/mod usermaps/mp_x_load");
    EngineEnv_ClearPrinted();
    EXPECT_EQ(Need(false, &result),
              "mods/m/mod.ff (local file exists with wrong filesize)\nusermaps/mp_x/mp_x_load.ff\n");
    EXPECT_EQ(result, FS_NEED_DOWNLOADABLE);
    EXPECT_NE(EngineEnv_Printed().find("Need FFs: "), std::string::npos);
    EXPECT_EQ(Need(true, &result), "@mods/m/mod.ff@mods/m/mod.ff@usermaps/mp_x/mp_x_load.ff@usermaps/mp_x/mp_x_load.ff");

    // A missing zone of the base game cannot be downloaded: only it is named.
    FS_SetServerReferencedPacks("", "");
    // mods/m/mod still has the wrong size and could be downloaded on its own, but the one
    // unavailable zone replaces the whole answer.
    FS_SetServerReferencedZones("4 6", "mods/m/mod mp_gone");
    EXPECT_EQ(Need(false, &result), "mp_gone.ff");
    EXPECT_EQ(result, FS_NEED_UNAVAILABLE);
    // The true sizes of both files, so nothing is asked for.
    FS_SetServerReferencedZones("5 3", "common mods/m/mod");
    EXPECT_EQ(Need(false, &result), "");
    EXPECT_EQ(result, FS_NEED_NOTHING);

    // A zone name that would lead the download out of the game folders is
    // named as unavailable, never listed for download.
    for (const char *name : {"usermaps/../../evil", "usermaps/mp_x/../../evil", "mods/m/../../evil", "mods/m/a/b"})
    {
        FS_SetServerReferencedZones("7", name);
        // Even in the '@' form an unavailable file is given as its plain name, without '@'.
        EXPECT_EQ(Need(true, &result), std::string(name) + ".ff") << name;
        EXPECT_EQ(result, FS_NEED_UNAVAILABLE) << name;
    }
}

TEST_F(FsServer, PackNameKinds)
{
    struct Case
    {
        const char *name;
        bool stock;
        bool serverOnly;
    };
    // A stock name needs the main folder, in either case and with either slash. The plain form
    // takes two digits, with 24 accepted and 25 not; qz_5 fails for its single digit. The
    // localized form needs qz and a number after the language but tolerates text behind it, as in
    // QZ24x. The _svr_ mark is found in either case and is independent of the stock test.
    const Case cases[] = {
        {"main/qz_00", true, false},         {"MAIN\\QZ_24", true, false},
        {"main/qz_25", false, false},        {"main/qz_5", false, false},
        {"mods/m/qz_00", false, false},      {"main/localized_german_qz07", true, false},
        {"main/localized_german_QZ24x", true, false}, {"main/localized_german_pack", false, false},
        {"mods/x/localized_german_qz01", false, false}, {"mods/m/maps_svr_only", false, true},
        {"mods/m/MAPS_SVR_ONLY", false, true},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(FS_IsStockPackName(c.name), c.stock) << c.name;
        EXPECT_EQ(FS_IsServerOnlyPack(c.name), c.serverOnly) << c.name;
    }
    EXPECT_STREQ(FS_DescrambleStoredName(), "updates");
}

} // namespace
