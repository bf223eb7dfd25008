// Status and info replies through the wire-level client (keys, player lines,
// the private-slot arithmetic) and
// the master server on 127.0.0.1: heartbeats only from an internet server
// with a master named, their 3-minute cadence, retries of a failed
// resolution, the flatline and the game-complete report.
#include "tests/server/sv_oob_fixture.h"

namespace
{

using ServerStatus = ServerOobTest;

// The info string of a reply after its first line.
std::string ReplyInfo(const std::string &reply, const std::string &head)
{
    EXPECT_EQ(reply.compare(0, head.size(), head), 0) << reply;
    return reply.substr(head.size());
}

TEST_F(ServerStatus, InfoHasItsKeysInOrderAndCountsPrivateSlots)
{
    SetDvar("sv_privateClients", "4");
    SetDvar("sv_maxclients", "18");
    Dvar_AssignTextByName("sv_maxclients", "18", DVAR_SOURCE_INTERNAL);
    // A setting the info names only when it is on.
    Dvar_DeclareInt("scr_team_fftype", 0, 0, 3, DVAR_NOFLAG, "friendly fire");
    TestClient *browser = NewClient(4000);
    std::vector<std::string> replies = Ask(browser, "getinfo xyz");
    ASSERT_EQ(replies.size(), 1u);
    const std::string info = ReplyInfo(replies[0], "infoResponse\n");
    EXPECT_EQ(info, "\\challenge\\xyz\\protocol\\6\\hostname\\Vlm4Host\\mapname\\mp_test\\sv_maxclients\\14"
                    "\\gametype\\war\\pure\\1\\hw\\6\\mod\\0\\voice\\0");

    TestClient *player = NewClient(4100);
    ASSERT_TRUE(Place(player, 2, "Private"));
    SetDvar("g_password", "secret");
    SetDvar("sv_voice", "1");
    Dvar_DeclareInt("scr_hardcore", 1, 0, 1, DVAR_NOFLAG, "hardcore");
    Sys_AdvanceTestClock(500);
    replies = Ask(browser, "getinfo xyz");
    ASSERT_EQ(replies.size(), 1u);
    const std::string busy = ReplyInfo(replies[0], "infoResponse\n");
    EXPECT_NE(busy.find("\\clients\\1\\sv_maxclients\\15\\"), std::string::npos) << busy;
    EXPECT_NE(busy.find("\\pswrd\\1\\hc\\1\\hw\\6\\"), std::string::npos) << busy;
    EXPECT_NE(busy.find("\\voice\\1"), std::string::npos) << busy;
    EXPECT_EQ(busy.find("secret"), std::string::npos);

    // A player in the first public slot takes a public slot.
    TestClient *other = NewClient(4200);
    ASSERT_TRUE(Place(other, 4, "Public"));
    Sys_AdvanceTestClock(500);
    replies = Ask(browser, "getinfo xyz");
    ASSERT_EQ(replies.size(), 1u);
    const std::string fuller = ReplyInfo(replies[0], "infoResponse\n");
    EXPECT_NE(fuller.find("\\clients\\2\\sv_maxclients\\15\\"), std::string::npos) << fuller;

    // More private slots than slots: no public one is left to name.
    SetDvar("sv_privateClients", "20");
    Sys_AdvanceTestClock(500);
    replies = Ask(browser, "getinfo xyz");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].find("\\sv_maxclients\\"), std::string::npos) << replies[0];
}

// A challenge too long to fit beside the keys draws neither a reply nor the
// info string's overflow prints; one of 128 characters is answered whole.
TEST_F(ServerStatus, AnOverlongChallengeIsNotAnswered)
{
    TestClient *browser = NewClient(4000);
    for (const char *request : {"getinfo ", "getstatus "})
    {
        SCOPED_TRACE(request);
        Sys_AdvanceTestClock(600);
        OobTappedPrints().clear();
        EXPECT_TRUE(Ask(browser, request + std::string(129, 'c')).empty());
        EXPECT_EQ(OobTappedPrints().find("ccc"), std::string::npos) << OobTappedPrints();

        Sys_AdvanceTestClock(600);
        const std::vector<std::string> replies = Ask(browser, request + std::string(128, 'c'));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_NE(replies[0].find("\\challenge\\" + std::string(128, 'c')), std::string::npos);
        EXPECT_NE(replies[0].find("\\mapname\\mp_test"), std::string::npos);
    }
}

TEST_F(ServerStatus, StatusListsSettingsAndPlayers)
{
    TestClient *a = NewClient(4200);
    ASSERT_TRUE(Place(a, 0, "^1Alpha"));
    svs.clients[0].ping = 42;
    TestClient *browser = NewClient(4300);
    const std::vector<std::string> replies = Ask(browser, "getstatus 77");
    ASSERT_EQ(replies.size(), 1u);
    const std::string &reply = replies[0];
    ASSERT_EQ(reply.rfind("statusResponse\n\\", 0), 0u) << reply;
    EXPECT_NE(reply.find("\\sv_hostname\\Vlm4Host"), std::string::npos);
    EXPECT_NE(reply.find("\\challenge\\77"), std::string::npos);
    EXPECT_NE(reply.find("\\pswrd\\0\\mod\\0\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.find('\n', 15) + 1), "0 42 \"^1Alpha\"\n");
    EXPECT_EQ(reply.find("rcon_password"), std::string::npos);

    // A pack that is not stock makes the server a mod.
    Dvar_AssignTextByName("sv_referencedQzdNames", "main/qz_00 main/mymod", DVAR_SOURCE_INTERNAL);
    EXPECT_TRUE(SV_IsModded());
    Dvar_AssignTextByName("sv_referencedQzdNames", "main/qz_00 main/qz_01", DVAR_SOURCE_INTERNAL);
    EXPECT_FALSE(SV_IsModded());
    // So does a server that lets modified packs in.
    SetDvar("sv_pure", "0");
    EXPECT_TRUE(SV_IsModded());
}

TEST_F(ServerStatus, HeartbeatsGoOnlyFromAnInternetServerToTheNamedMaster)
{
    OpenMaster();
    // A listen server never sends one, nor a LAN server.
    SV_MasterHeartbeat("VLM-4");
    EXPECT_TRUE(MasterReceived().empty());
    SetDvar("dedicated", "1");
    svs.nextHeartbeatTime = INT32_MIN;
    SV_MasterHeartbeat("VLM-4");
    EXPECT_TRUE(MasterReceived().empty());

    SetDvar("dedicated", "2");
    svs.nextHeartbeatTime = INT32_MIN;
    SV_MasterHeartbeat("VLM-4");
    const std::string host = "127.0.0.1:" + std::to_string(masterPort);
    EXPECT_TRUE(PrintedHas("Resolving " + host + "\n"));
    EXPECT_TRUE(PrintedHas(host + " resolved to 127.0.0.1:" + std::to_string(masterPort) + "\n"));
    EXPECT_TRUE(PrintedHas("Sending heartbeat to " + host + "\n"));
    std::vector<std::string> got = MasterReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "heartbeat VLM-4\n");

    // Not again for 3 minutes, at once after "heartbeat".
    svs.time += 179999;
    SV_MasterHeartbeat("VLM-4");
    EXPECT_TRUE(MasterReceived().empty());
    svs.time += 1;
    SV_MasterHeartbeat("VLM-4");
    EXPECT_EQ(MasterReceived().size(), 1u);
    Run("heartbeat");
    SV_MasterHeartbeat("flatline");
    got = MasterReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "heartbeat flatline\n");

    // The game-complete report carries the status.
    TestClient *a = NewClient(4500);
    ASSERT_TRUE(Place(a, 0, "Winner"));
    Run("gameCompleteStatus");
    EXPECT_TRUE(PrintedHas("Sending gameCompleteStatus to 127.0.0.1:" + std::to_string(masterPort) + "\n"));
    got = MasterReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("gameCompleteStatus\n\\", 0), 0u);
    EXPECT_NE(got[0].find("\"Winner\"\n"), std::string::npos);
    // The browsers' password and mod keys are not part of it.
    EXPECT_EQ(got[0].find("\\pswrd\\"), std::string::npos) << got[0];
    EXPECT_EQ(got[0].find("\\mod\\"), std::string::npos) << got[0];
}

TEST_F(ServerStatus, NoMasterNamedMeansNoHeartbeatAndAFailedResolutionIsRetried)
{
    SetDvar("dedicated", "2");
    svs.nextHeartbeatTime = INT32_MIN;
    SV_MasterHeartbeat("VLM-4");
    svs.time += 180000;
    SV_MasterHeartbeat("VLM-4");
    EXPECT_EQ(EngineEnv_CountOccurrences(Printed(), "no master server set: heartbeats off\n"), 1);

    // A numeric address that cannot be a master (no name lookup is made).
    SetDvar("masterServerName", "255.255.255.255");
    svs.time += 180000;
    SV_MasterHeartbeat("VLM-4");
    svs.time += 180000;
    SV_MasterHeartbeat("VLM-4");
    EXPECT_EQ(EngineEnv_CountOccurrences(Printed(), "Couldn't resolve address: 255.255.255.255\n"), 2);

    // Once named properly it is used at the next heartbeat.
    OpenMaster();
    svs.time += 180000;
    SV_MasterHeartbeat("VLM-4");
    EXPECT_EQ(MasterReceived().size(), 1u);
}

} // namespace
