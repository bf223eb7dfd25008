// Downloads to clients: the allow-list (referenced packs that are not stock,
// the running user map's zones, nothing else of the game folders: not the
// configuration with the remote-console password, not "ban.txt", not the
// logs, no path with ".."), blocks written under the rate and acknowledged,
// the empty end block, resends, broken acknowledgements, the HTTP redirect
// and its fall-back, and "donedl".
#include "database/fs_server.h"
#include "tests/server/sv_oob_fixture.h"

namespace
{

struct DownloadOp
{
    int block = 0;
    int fileSize = -2;     // block 0 only
    std::string data;
    std::string error;     // the error form's text
    std::string url;       // the redirect form
    int flags = 0;
};

class ServerDownloads : public ServerOobTest
{
protected:
    void SetUp() override
    {
        ServerOobTest::SetUp();
        pack = MakeBytes(2 * DOWNLOAD_BLOCK_SIZE + 100);
        WriteFile("main/mod_a.qzd", pack);
        WriteFile("main/qz_00.qzd", "stock");
        WriteFile("main/server.cfg", "set rcon_password \"operator-secret\"\n");
        WriteFile("main/config_mp.cfg", "seta name player\n");
        WriteFile("main/ban.txt", "0123456789abcdef0123456789abcdef Bob\r\n");
        WriteFile("main/console_mp.log", "Rcon from 1.2.3.4:\n");
        WriteFile("main/games_mp.log", "0:00 InitGame\n");
        Dvar_AssignTextByName("sv_referencedQzdNames", "main/qz_00 main/mod_a", DVAR_SOURCE_INTERNAL);
        SetDvar("sv_maxRate", "0");
        tc = NewClient();
        ASSERT_TRUE(Place(tc, 0, "Fetcher"));
        cl = &svs.clients[0];
    }

    static std::string MakeBytes(int count)
    {
        std::string bytes(static_cast<size_t>(count), 0);
        for (int i = 0; i < count; i++)
            bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + 3) & 0xFF);
        return bytes;
    }

    void Command(const char *line, void (*handler)(ServerClient *))
    {
        ASSERT_TRUE(Cmd_SvTokenize(line));
        handler(cl);
        Cmd_SvEndTokenizing();
    }

    // What one message carries of the download.
    std::vector<DownloadOp> Write()
    {
        static uint8_t buffer[SV_MSG_BUFFER_SIZE];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        SV_WriteDownloadToClient(cl, &msg);
        EXPECT_FALSE(msg.overflowed);
        MsgBuffer in;
        MSG_InitBuffer(&in, buffer, sizeof(buffer));
        in.length = msg.length;
        std::vector<DownloadOp> ops;
        while (in.readPos < in.length && !in.overflowed)
        {
            EXPECT_EQ(MSG_GetByte(&in), svc_download);
            DownloadOp op;
            op.block = MSG_GetInt32(&in);
            if (op.block == -1)
            {
                op.url = MSG_GetString(&in);
                op.fileSize = MSG_GetInt32(&in);
                op.flags = MSG_GetInt32(&in);
            }
            else
            {
                if (op.block == 0)
                    op.fileSize = MSG_GetInt32(&in);
                if (op.fileSize == -1)
                {
                    op.error = MSG_GetString(&in);
                }
                else
                {
                    const int length = MSG_GetInt16(&in);
                    op.data.resize(static_cast<size_t>(length));
                    MSG_GetData(&in, op.data.data(), length);
                }
            }
            ops.push_back(op);
        }
        return ops;
    }

    std::string Refusal(const char *name)
    {
        Command(va("download %s", name), SV_BeginDownload_f);
        const std::vector<DownloadOp> ops = Write();
        EXPECT_EQ(cl->download.name[0], 0) << name;
        EXPECT_EQ(cl->download.fileHandle, 0) << name;
        return ops.size() == 1 ? ops[0].error : "(" + std::to_string(ops.size()) + " ops)";
    }

    // Downloads the named file to its end, acknowledging every block as it
    // comes: the bytes received; *blocks counts the blocks, the empty end
    // one included.
    std::string Fetch(const char *name, int *blocks = nullptr)
    {
        Command(va("download %s", name), SV_BeginDownload_f);
        std::string received;
        int count = 0;
        for (int message = 0; message < 40 && cl->download.name[0]; message++)
            received += TakeMessage(&count);
        if (blocks)
            *blocks = count;
        return received;
    }

    // The blocks of one message, each acknowledged: their bytes. *next, when
    // given, is the block expected first and is moved past the last one.
    std::string TakeMessage(int *next = nullptr)
    {
        std::string received;
        for (const DownloadOp &op : Write())
        {
            if (next)
            {
                EXPECT_EQ(op.block, *next);
                ++*next;
            }
            received += op.data;
            Command(va("nextdl %d", op.block), SV_NextDownload_f);
        }
        return received;
    }

    std::string pack;
    TestClient *tc = nullptr;
    ServerClient *cl = nullptr;
};

TEST_F(ServerDownloads, OnlyReferencedPacksAndTheRunningUserMapsZonesAreAllowed)
{
    SetDvar("useFastFile", "1");
    SetDvar("mapname", "mp_user");
    Dvar_AssignTextByName("sv_referencedFFNames", "usermaps/mp_user usermaps/mp_user_load", DVAR_SOURCE_INTERNAL);
    struct Case
    {
        const char *name;
        bool allowed;
    };
    const Case cases[] = {
        {"main/mod_a.qzd", true},
        {"MAIN/Mod_A.QZD", true},
        {"usermaps/mp_user/mp_user.ff", true},
        {"usermaps/mp_user/mp_user_load.ff", true},
        {"main/mod_a", false},
        {"main/mod_b.qzd", false},
        {"main/qz_00.qzd", false},
        {"server.cfg", false},
        {"main/server.cfg", false},
        {"main/config_mp.cfg", false},
        {"main/ban.txt", false},
        {"main/console_mp.log", false},
        {"main/games_mp.log", false},
        {"../main/mod_a.qzd", false},
        {"main/../main/mod_a.qzd", false},
        {"/main/mod_a.qzd", false},
        {"./main/mod_a.qzd", false},
        {"main//mod_a.qzd", false},
        {"main\\mod_a.qzd", false},
        {"c:main/mod_a.qzd", false},
        {"usermaps/mp_other/mp_other.ff", false},
        {"usermaps/mp_user/mp_other.ff", false},
        {"usermaps/mp_user/../mp_user/mp_user.ff", false},
        {"main/mod.qzd", false},                    // a referenced name is not a prefix
        {"usermaps/mp_user/mp_user_lo.ff", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SV_IsDownloadAllowed(c.name), c.allowed) << c.name;
    SetDvar("useFastFile", "0");
    EXPECT_FALSE(SV_IsDownloadAllowed("usermaps/mp_user/mp_user.ff"));
}

TEST_F(ServerDownloads, EverythingElseIsAnsweredAsAMissingFile)
{
    for (const char *name : {"main/server.cfg", "main/config_mp.cfg", "main/ban.txt", "main/console_mp.log",
                             "main/games_mp.log", "../main/mod_a.qzd", "main/nothere.qzd"})
    {
        EngineEnv_ClearPrinted();
        EXPECT_EQ(Refusal(name), std::string("EXE_AUTODL_FILENOTONSERVER\x15") + name);
        EXPECT_TRUE(PrintedHas(std::string("clientDownload: 0 : \"") + name + "\" file not found on server\n"));
    }
    EXPECT_EQ(Refusal("main/qz_00.qzd"), "EXE_CANTAUTODLGAMEPAK\x15main/qz_00.qzd");
    EXPECT_TRUE(PrintedHas("clientDownload: 0 : \"main/qz_00.qzd\" cannot download QZ qzd files\n"));
    SetDvar("sv_allowDownload", "0");
    EXPECT_EQ(Refusal("main/mod_a.qzd"), "EXE_AUTODL_SERVERDISABLED_PURE\x15main/mod_a.qzd");
    SetDvar("sv_pure", "0");
    EXPECT_EQ(Refusal("main/mod_a.qzd"), "EXE_AUTODL_SERVERDISABLED\x15main/mod_a.qzd");
    EXPECT_EQ(Printed().find("operator-secret"), std::string::npos);
}

TEST_F(ServerDownloads, ARequestedNameReachesTheConsoleWithoutItsControlBytes)
{
    // A quoted name keeps its control bytes through the tokenizer: a client
    // could clear the operator's terminal or forge a console line with it.
    SetDvar("sv_allowDownload", "1");
    EXPECT_EQ(Refusal("\"main/\x1b[2Jx.qzd\rforged\n\""),
              "EXE_AUTODL_FILENOTONSERVER\x15main/\x1b[2Jx.qzd\rforged\n");
    EXPECT_TRUE(PrintedHas("clientDownload: 0 : beginning \"main/[2Jx.qzdforged\"\n"));
    EXPECT_TRUE(PrintedHas("clientDownload: 0 : \"main/[2Jx.qzdforged\" file not found on server\n"));
    EXPECT_EQ(Printed().find('\x1b'), std::string::npos);
    SetDvar("sv_allowDownload", "0");
    EngineEnv_ClearPrinted();
    Refusal("\"a\x1b" "b\"");
    EXPECT_TRUE(PrintedHas("clientDownload: 0 : \"ab\" download disabled"));
}

TEST_F(ServerDownloads, AnAllowedPackArrivesInAcknowledgedBlocksWithAnEmptyEnd)
{
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    std::string received;
    int expected = 0;
    for (int message = 0; message < 10 && cl->download.name[0]; message++)
    {
        for (const DownloadOp &op : Write())
        {
            ASSERT_EQ(op.block, expected);
            if (op.block == 0)
            {
                EXPECT_EQ(op.fileSize, static_cast<int>(pack.size()));
            }
            received += op.data;
            Command(va("nextdl %d", op.block), SV_NextDownload_f);
            expected++;
        }
    }
    EXPECT_EQ(received, pack);
    EXPECT_EQ(expected, 4);  // three blocks of data and the empty end
    EXPECT_TRUE(PrintedHas("clientDownload: 0 : file \"main/mod_a.qzd\" completed\n"));
    EXPECT_EQ(cl->download.fileHandle, 0);
    EXPECT_EQ(cl->download.blocks[0], nullptr);
}

TEST_F(ServerDownloads, BlocksTravelInsideTheClientsMessagesOverTheWire)
{
    TestClient *player = Activate(1, "Wired");
    cl = &svs.clients[1];
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    std::string received;
    for (int step = 0; step < 10 && cl->download.name[0]; step++)
    {
        player->downloads.clear();
        Pump(player);
        for (const TestClientDownload &dl : player->downloads)
        {
            if (dl.block == 0)
            {
                EXPECT_EQ(dl.fileSize, static_cast<int>(pack.size()));
            }
            received += dl.data;
            Command(va("nextdl %d", dl.block), SV_NextDownload_f);
        }
    }
    EXPECT_EQ(received, pack);
    EXPECT_EQ(cl->download.name[0], 0);
    EXPECT_EQ(player->messagesRejected, 0);
}

TEST_F(ServerDownloads, AFileOfWholeBlocksEndsWithAnExtraEmptyBlock)
{
    pack = MakeBytes(2 * DOWNLOAD_BLOCK_SIZE);
    WriteFile("main/mod_a.qzd", pack);
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    const std::vector<DownloadOp> ops = Write();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].data.size(), 2048u);
    EXPECT_EQ(ops[1].data.size(), 2048u);
    EXPECT_EQ(ops[2].block, 2);
    EXPECT_TRUE(ops[2].data.empty());
}

// Files around the read-ahead window: one that fills it exactly (its empty
// end block waits for room), one longer than it, and a client whose whole
// window is acknowledged before the next message (a fast client at one
// snapshot a second): the last block read is not the file's end.
TEST_F(ServerDownloads, FilesAroundTheWindowArriveWholeWithOneEndBlock)
{
    struct Case
    {
        int size;
        int snapshotMsec;
        int blocks;
    };
    const Case cases[] = {
        {8 * DOWNLOAD_BLOCK_SIZE, 50, 9},
        {8 * DOWNLOAD_BLOCK_SIZE, 1000, 9},
        {12 * DOWNLOAD_BLOCK_SIZE + 10, 50, 14},
        {12 * DOWNLOAD_BLOCK_SIZE + 10, 1000, 14},
    };
    for (const Case &c : cases)
    {
        pack = MakeBytes(c.size);
        WriteFile("main/mod_a.qzd", pack);
        cl->snapshotMsec = c.snapshotMsec;
        EngineEnv_ClearPrinted();
        int blocks = 0;
        EXPECT_EQ(Fetch("main/mod_a.qzd", &blocks), pack) << c.size << " " << c.snapshotMsec;
        EXPECT_EQ(blocks, c.blocks) << c.size << " " << c.snapshotMsec;
        EXPECT_EQ(EngineEnv_CountOccurrences(Printed(), "file \"main/mod_a.qzd\" completed"), 1);
        EXPECT_EQ(cl->state, CS_CONNECTED);
    }
    // A late acknowledgement after the end names no download: it is ignored.
    Command("nextdl 13", SV_NextDownload_f);
    EXPECT_EQ(cl->state, CS_CONNECTED);
}

// The blocks of one message follow the client's rate, capped by
// "sv_maxRate" (raised to 1000 first when set lower), and the window of 8.
TEST_F(ServerDownloads, BlocksPerMessageFollowTheRateTheCapAndTheWindow)
{
    pack = MakeBytes(12 * DOWNLOAD_BLOCK_SIZE);
    WriteFile("main/mod_a.qzd", pack);
    struct Case
    {
        int rate;
        const char *maxRate;
        int snapshotMsec;
        size_t blocks;
    };
    const Case cases[] = {
        {0, "0", 50, 1},           // no rate: one block
        {0, "5000", 50, 1},        // no rate is not raised to the cap
        {25000, "0", 50, 1},       // (1250 + 2048) / 2048
        {25000, "0", 200, 3},      // (5000 + 2048) / 2048
        {25000, "0", 1000, 8},     // 13 by the rate, 8 by the window
        {100000, "20000", 200, 2}, // the cap: (4000 + 2048) / 2048
        {25000, "500", 3000, 2},   // a cap of 500 counts as 1000: (3000 + 2048) / 2048
        {25000, "5000", 50, 1},
    };
    for (const Case &c : cases)
    {
        SetDvar("sv_maxRate", c.maxRate);
        ASSERT_STREQ(Dvar_ReadStringByName("sv_maxRate"), c.maxRate);
        cl->rate = c.rate;
        cl->snapshotMsec = c.snapshotMsec;
        Command("download main/mod_a.qzd", SV_BeginDownload_f);
        const std::vector<DownloadOp> ops = Write();
        EXPECT_EQ(ops.size(), c.blocks) << c.rate << " " << c.maxRate << " " << c.snapshotMsec;
        for (size_t i = 0; i < ops.size(); i++)
            EXPECT_EQ(ops[i].block, static_cast<int>(i));
        Command("stopdl", SV_StopDownload_f);
        EXPECT_EQ(cl->state, CS_CONNECTED);
    }
}

// A file cut short while it is sent (replaced on disk) ends at the last
// block that could be read, with the empty end block.
TEST_F(ServerDownloads, AFileCutShortWhileSentEndsAtItsLastGoodBlock)
{
    pack = MakeBytes(12 * DOWNLOAD_BLOCK_SIZE);
    WriteFile("main/mod_a.qzd", pack);
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    std::string received = TakeMessage();
    ASSERT_EQ(truncate("main/mod_a.qzd", 9 * DOWNLOAD_BLOCK_SIZE), 0);
    for (int message = 0; message < 40 && cl->download.name[0]; message++)
        received += TakeMessage();
    EXPECT_EQ(received, pack.substr(0, 9 * DOWNLOAD_BLOCK_SIZE));
    EXPECT_TRUE(PrintedHas("clientDownload: 0 : file \"main/mod_a.qzd\" completed\n"));
    EXPECT_EQ(cl->state, CS_CONNECTED);
}

TEST_F(ServerDownloads, UnacknowledgedBlocksGoAgainEverySecondAndBadAcksDrop)
{
    SetDvar("sv_maxRate", "5000");  // one block a message
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    ASSERT_EQ(Write().size(), 1u);
    std::vector<DownloadOp> ops = Write();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].block, 1);
    Write();
    Write();  // block 3, the empty end: the window has nothing more
    EXPECT_TRUE(Write().empty());
    svs.time += 1000;
    EXPECT_TRUE(Write().empty());
    svs.time += 1;
    ops = Write();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].block, 0);

    // "retransdl" of the block expected starts from it again.
    Command("nextdl 0", SV_NextDownload_f);
    Command("retransdl 1", SV_RetransmitDownload_f);
    ops = Write();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].block, 1);

    // An acknowledgement out of order drops the client.
    Command("nextdl 3", SV_NextDownload_f);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_F(ServerDownloads, AnAcknowledgementOfABlockNeverSentIsBroken)
{
    SetDvar("sv_maxRate", "5000");
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    Write();
    Command("nextdl 0", SV_NextDownload_f);
    EXPECT_EQ(cl->state, CS_CONNECTED);
    Command("nextdl 1", SV_NextDownload_f);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

// A new "download" starts a transfer of its own: an acknowledgement in the
// same packet, before any block of the new file went out, names no block of
// it and cannot complete it.
TEST_F(ServerDownloads, AnAcknowledgementBeforeTheNewFilesFirstBlockCompletesNothing)
{
    WriteFile("main/mod_b.qzd", MakeBytes(100));
    Dvar_AssignTextByName("sv_referencedQzdNames", "main/mod_a main/mod_b", DVAR_SOURCE_INTERNAL);
    const auto run = [&](const char *line) { SV_ExecuteClientCommand(cl, line, true, false); };
    run("download main/mod_a.qzd");
    int last = -1;
    for (int message = 0; message < 10 && cl->download.name[0]; message++)
    {
        for (const DownloadOp &op : Write())
        {
            last = op.block;
            run(va("nextdl %d", op.block));
        }
    }
    ASSERT_EQ(last, 3);
    ASSERT_TRUE(PrintedHas("clientDownload: 0 : file \"main/mod_a.qzd\" completed\n"));

    run("download main/mod_b.qzd");
    run("nextdl 3");
    EXPECT_FALSE(PrintedHas("clientDownload: 0 : file \"main/mod_b.qzd\" completed\n"));
    EXPECT_EQ(cl->state, CS_ZOMBIE) << "an acknowledgement of a block never sent is broken";
}

// A map change restarts the file system, which closes every file: the
// transfer goes on from the same place in the file opened again, and neither
// reads nor closes a file that took the old handle's number.
TEST_F(ServerDownloads, AMapChangeInTheMiddleGoesOnInTheSameFile)
{
    pack = MakeBytes(12 * DOWNLOAD_BLOCK_SIZE + 10);
    WriteFile("main/mod_a.qzd", pack);
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    std::string received = TakeMessage();
    ASSERT_LT(received.size(), pack.size());

    SvTestEnv_SpawnMap("mp_test");
    Dvar_AssignTextByName("sv_referencedQzdNames", "main/mod_a", DVAR_SOURCE_INTERNAL);
    int other = 0;
    ASSERT_GT(FS_SV_FOpenFileRead("main/server.cfg", &other), 0);
    for (int message = 0; message < 20 && cl->download.name[0]; message++)
        received += TakeMessage();
    EXPECT_EQ(received, pack);
    char text[4] = {};
    EXPECT_EQ(FS_Read(text, 3, other), 3);
    EXPECT_STREQ(text, "set");
    FS_CloseFileHandle(other);
}

TEST_F(ServerDownloads, AfterAMapChangeAFileNoLongerServedEndsTheTransfer)
{
    // Not referenced by the new map, or no longer the file the client was
    // given the size of.
    for (const bool changed : {false, true})
    {
        pack = MakeBytes(12 * DOWNLOAD_BLOCK_SIZE);
        WriteFile("main/mod_a.qzd", pack);
        Dvar_AssignTextByName("sv_referencedQzdNames", "main/mod_a", DVAR_SOURCE_INTERNAL);
        Command("download main/mod_a.qzd", SV_BeginDownload_f);
        ASSERT_FALSE(Write().empty());
        SvTestEnv_SpawnMap("mp_test");  // the new map references no pack
        if (changed)
        {
            WriteFile("main/mod_a.qzd", pack + "x");
            Dvar_AssignTextByName("sv_referencedQzdNames", "main/mod_a", DVAR_SOURCE_INTERNAL);
        }
        const std::vector<DownloadOp> ops = Write();
        ASSERT_EQ(ops.size(), 1u) << changed;
        EXPECT_EQ(ops[0].error, "EXE_AUTODL_FILENOTONSERVER\x15main/mod_a.qzd") << changed;
        EXPECT_EQ(cl->download.name[0], 0);
        EXPECT_EQ(cl->download.fileHandle, 0);
    }
}

TEST_F(ServerDownloads, StopAndDoneEndTheDownloadAndDoneNeedsOne)
{
    cl->statPacketsReceived = STATS_ALL_RECEIVED;
    Command("donedl", SV_DoneDownload_f);
    EXPECT_EQ(cl->state, CS_CONNECTED);  // no download: no game state
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    Write();
    Command("stopdl", SV_StopDownload_f);
    EXPECT_EQ(cl->download.name[0], 0);
    EXPECT_EQ(cl->download.fileHandle, 0);
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    Command("donedl", SV_DoneDownload_f);
    EXPECT_EQ(cl->state, CS_CLIENTLOADING);
    EXPECT_TRUE(PrintedHas("clientDownload: Fetcher Done\n"));
}

// The client sends "donedl" once its whole list is through: after the last
// file's end block was acknowledged, after a file it could not create
// ("stopdl") or after an HTTP download ("wwwdl done").
TEST_F(ServerDownloads, DoneAfterTheListIsThroughBringsTheGameStateAgain)
{
    SetDvar("sv_wwwBaseURL", "http://127.0.0.1/files");
    cl->statPacketsReceived = STATS_ALL_RECEIVED;
    const auto run = [&](const char *line) { SV_ExecuteClientCommand(cl, line, true, false); };
    const auto doneBringsGameState = [&]() {
        cl->state = CS_CONNECTED;
        svs.time += 1000;  // past the slot's game-state window
        run("donedl");
        return cl->state == CS_CLIENTLOADING;
    };

    run("download main/mod_a.qzd");
    for (int message = 0; message < 10 && cl->download.name[0]; message++)
    {
        for (const DownloadOp &op : Write())
            run(va("nextdl %d", op.block));
    }
    ASSERT_TRUE(PrintedHas("clientDownload: 0 : file \"main/mod_a.qzd\" completed\n"));
    EXPECT_TRUE(doneBringsGameState()) << "completed";
    EXPECT_FALSE(doneBringsGameState()) << "a second donedl";

    run("download main/mod_a.qzd");
    Write();
    run("stopdl");
    EXPECT_TRUE(doneBringsGameState()) << "stopped";

    SetDvar("sv_wwwDownload", "1");
    cl->download.wwwOk = 1;
    run("download main/mod_a.qzd");
    ASSERT_EQ(Write().size(), 1u);
    run("wwwdl ack");
    run("wwwdl done");
    EXPECT_TRUE(doneBringsGameState()) << "over HTTP";
}

TEST_F(ServerDownloads, DoneBringsAtMostOneGameStateASecondAndNoneIsLost)
{
    cl->statPacketsReceived = STATS_ALL_RECEIVED;
    const auto run = [&](const char *line) { SV_ExecuteClientCommand(cl, line, true, false); };
    run("download main/mod_a.qzd");
    run("donedl");
    ASSERT_EQ(cl->state, CS_CLIENTLOADING);
    cl->state = CS_CONNECTED;
    run("download main/mod_a.qzd");
    run("donedl");
    EXPECT_EQ(cl->state, CS_CONNECTED) << "inside the window";
    svs.time += 999;
    SV_ServeDeferredGameStates();
    EXPECT_EQ(cl->state, CS_CONNECTED);
    svs.time += 1;
    SV_ServeDeferredGameStates();
    EXPECT_EQ(cl->state, CS_CLIENTLOADING) << "served when the window ends";

    // A fragmented message still going out holds the game state back until
    // its last fragment.
    cl->state = CS_CONNECTED;
    svs.time += 1000;
    cl->netchan.fragmentsPending = 1;
    run("download main/mod_a.qzd");
    run("donedl");
    SV_ServeDeferredGameStates();
    EXPECT_EQ(cl->state, CS_CONNECTED);
    cl->netchan.fragmentsPending = 0;
    SV_ServeDeferredGameStates();
    EXPECT_EQ(cl->state, CS_CLIENTLOADING) << "sent after the fragments";
}

TEST_F(ServerDownloads, HttpRedirectAndItsFallBack)
{
    SetDvar("sv_wwwDownload", "1");
    SetDvar("sv_wwwBaseURL", "http://127.0.0.1/files");
    SetDvar("sv_wwwDlDisconnected", "1");
    // A client that takes no HTTP download gets the file directly.
    EXPECT_EQ(Fetch("main/mod_a.qzd"), pack);
    cl->download.wwwOk = 1;
    cl->statPacketsReceived = STATS_ALL_RECEIVED;
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    std::vector<DownloadOp> ops = Write();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].url, "http://127.0.0.1/files/main/mod_a.qzd");
    EXPECT_EQ(ops[0].fileSize, static_cast<int>(pack.size()));
    EXPECT_EQ(ops[0].flags, 1);
    EXPECT_TRUE(PrintedHas("Redirecting client 'Fetcher' to http://127.0.0.1/files/main/mod_a.qzd\n"));
    EXPECT_TRUE(SV_DownloadInProgress(cl));

    Command("wwwdl ack", SV_WWWDownload_f);
    Command("wwwdl ack", SV_WWWDownload_f);
    EXPECT_TRUE(PrintedHas("WARNING: dupe wwwdl ack from client 'Fetcher'\n"));
    Command("wwwdl fail", SV_WWWDownload_f);
    EXPECT_EQ(cl->state, CS_CLIENTLOADING);  // the game state again
    // Asking again, the file comes directly.
    Command("download main/mod_a.qzd", SV_BeginDownload_f);
    ops = Write();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].block, 0);
    EXPECT_EQ(ops[0].fileSize, static_cast<int>(pack.size()));

    // A report without a redirect drops the client.
    Command("wwwdl done", SV_WWWDownload_f);
    EXPECT_TRUE(PrintedHas("SV_WWWDownload: unexpected wwwdl 'done' for client 'Fetcher'\n"));
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

// The HTTP reports come in their order: "ack" after a redirect, "done" or a
// failure after the "ack". Any other drops the client; a failed checksum
// falls back to a direct download as a failed transfer does.
TEST_F(ServerDownloads, HttpReportsOutOfTurnDropAndAChecksumFailureFallsBack)
{
    SetDvar("sv_wwwDownload", "1");
    SetDvar("sv_wwwBaseURL", "http://127.0.0.1/files");
    cl->statPacketsReceived = STATS_ALL_RECEIVED;
    const auto redirect = [&]() {
        cl->download.wwwOk = 1;
        Command("download main/mod_a.qzd", SV_BeginDownload_f);
        ASSERT_EQ(Write().size(), 1u);
        ASSERT_TRUE(cl->download.wwwDownloadStarted);
    };
    const auto reconnect = [&]() {
        cl->state = CS_FREE;
        ASSERT_TRUE(Place(tc, 0, "Fetcher"));
        cl->statPacketsReceived = STATS_ALL_RECEIVED;
        EngineEnv_ClearPrinted();
    };

    Command("wwwdl ack", SV_WWWDownload_f);
    EXPECT_EQ(cl->state, CS_ZOMBIE) << "an ack without a redirect";
    EXPECT_TRUE(PrintedHas("SV_WWWDownload: unexpected wwwdl 'ack' for client 'Fetcher'\n"));

    reconnect();
    redirect();
    Command("wwwdl done", SV_WWWDownload_f);
    EXPECT_EQ(cl->state, CS_ZOMBIE) << "done before the ack";
    EXPECT_TRUE(PrintedHas("SV_WWWDownload: unexpected wwwdl 'done' for client 'Fetcher'\n"));

    reconnect();
    redirect();
    Command("wwwdl ack", SV_WWWDownload_f);
    Command("wwwdl chkfail", SV_WWWDownload_f);
    EXPECT_TRUE(PrintedHas("WARNING: client 'Fetcher' reports that the redirect download for "
                           "'http://127.0.0.1/files/main/mod_a.qzd' had wrong checksum.\n"));
    EXPECT_EQ(cl->state, CS_CLIENTLOADING);  // the game state again
    cl->state = CS_CONNECTED;
    EXPECT_EQ(Fetch("main/mod_a.qzd"), pack);

    // Leaving to fetch over HTTP while disconnected.
    redirect();
    Command("wwwdl bbl8r", SV_WWWDownload_f);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("0:Fetcher Client dropped to download files.\n"));
}

} // namespace
