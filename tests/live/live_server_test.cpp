// The installed program as scripts/run.sh starts it: a dedicated server on
// the sample level with the shipped settings, joined by wire-level clients
// over UDP on 127.0.0.1 in real time, watched and ended through its terminal.
#include "tests/support/live_server.h"

#include "player/pm_public.h"
#include "universal/com_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>

namespace
{

constexpr int START_MSEC = 30000;
constexpr int JOIN_MSEC = 20000;
constexpr const char *SAMPLE_LEVEL = "mp_velmora";

class LiveServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LiveServer_Start(&server, ServerArgs())) << LiveServer_InstalledGameFolder();
    }
    // Command-line lines after run.sh's own.
    virtual std::vector<std::string> ServerArgs() { return {}; }
    void TearDown() override
    {
        for (auto &tc : clients)
            TestClient_Close(tc.get());
        if (server.pid > 0)
            LiveServer_Stop(&server, SIGKILL, 2000);
    }

    // Waits until the level is up: getinfo is answered once a map runs.
    std::string WaitForLevel()
    {
        TestClient *probe = NewClient();
        std::string info;
        EXPECT_TRUE(LiveClient_Ask(probe, "getinfo xyz", "infoResponse\n", &info, START_MSEC)) << server.printed;
        return info;
    }

    TestClient *NewClient()
    {
        clients.push_back(std::make_unique<TestClient>());
        TestClient *tc = clients.back().get();
        EXPECT_TRUE(TestClient_Open(tc, server.port, 1000 + static_cast<int>(clients.size()), 0));
        return tc;
    }

    TestClient *Join(const char *name, int qport)
    {
        clients.push_back(std::make_unique<TestClient>());
        TestClient *tc = clients.back().get();
        std::string error;
        EXPECT_TRUE(LiveClient_Join(tc, server.port, qport, name, JOIN_MSEC, &error)) << error << "\n"
                                                                                         << server.printed;
        return tc;
    }

    // The level's entities of a type among the baselines of the game state.
    static int Baselines(const TestClient *tc, int type)
    {
        int count = 0;
        for (const EntityState &base : tc->baselines)
            count += base.eType == type ? 1 : 0;
        return count;
    }
    static int Movers(const TestClient *tc) { return Baselines(tc, ET_SCRIPTMOVER); }

    // Types "status" and returns the table it printed.
    std::string Status()
    {
        const size_t from = server.printed.size();
        LiveServer_Type(&server, "status");
        const size_t header = LiveServer_WaitFor(&server, "--- ----- ----", 5000, from);
        if (header == std::string::npos)
            return "";
        const size_t end = LiveServer_WaitFor(&server, "\n\n", 5000, header);
        return server.printed.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }

    LiveServer server;
    std::vector<std::unique_ptr<TestClient>> clients;
};

TEST_F(LiveServerTest, HostsTheSampleLevelForAWireClientAndQuitsOnSigterm)
{
    const std::string info = WaitForLevel();
    EXPECT_STREQ(Info_ValueForKey(info.c_str() + strlen("infoResponse\n"), "mapname"), SAMPLE_LEVEL);
    EXPECT_STREQ(Info_ValueForKey(info.c_str() + strlen("infoResponse\n"), "gametype"), "dm");
    EXPECT_STREQ(Info_ValueForKey(info.c_str() + strlen("infoResponse\n"), "challenge"), "xyz");

    TestClient *probe = clients.front().get();
    std::string status;
    ASSERT_TRUE(LiveClient_Ask(probe, "getstatus", "statusResponse\n", &status, 5000));
    const std::string serverInfo = status.substr(strlen("statusResponse\n"), status.find('\n', 15) - 15);
    EXPECT_STREQ(Info_ValueForKey(serverInfo.c_str(), "sv_hostname"), "Velmora Deathmatch");
    EXPECT_STREQ(Info_ValueForKey(serverInfo.c_str(), "sv_pure"), "1");

    // The handshake to the active state, then snapshots while moving.
    TestClient *tc = Join("LiveOne", 4001);
    ASSERT_NE(TestClient_LatestSnapshot(tc), nullptr);
    // The level's mover and its light came with the game state.
    EXPECT_EQ(Movers(tc), 1);
    EXPECT_EQ(Baselines(tc, ET_PRIMARY_LIGHT), 1) << "the hall's light binds to the zone's lights";
    const int firstTime = TestClient_LatestSnapshot(tc)->serverTime;
    const int firstMessages = tc->messagesReceived;
    const float angles[3] = {0, 90, 0};
    for (int i = 0; i < 40; i++)
        LiveClient_Move(tc, 0, angles, 127, 0, 50);
    ASSERT_NE(TestClient_LatestSnapshot(tc), nullptr);
    EXPECT_GT(TestClient_LatestSnapshot(tc)->serverTime, firstTime + 1000);
    EXPECT_GT(tc->messagesReceived, firstMessages + 10);
    EXPECT_EQ(tc->messagesRejected, 0);

    // The operator sees the player on the terminal.
    std::string table = Status();
    EXPECT_NE(table.find("map: mp_velmora"), std::string::npos) << table;
    EXPECT_NE(table.find("LiveOne"), std::string::npos) << table;

    // Gone after the disconnect.
    LiveClient_Disconnect(tc);
    bool gone = false;
    for (int i = 0; i < 20 && !gone; i++)
    {
        table = Status();
        gone = !table.empty() && table.find("LiveOne") == std::string::npos;
    }
    EXPECT_TRUE(gone) << table;

    EXPECT_EQ(LiveServer_Stop(&server, SIGTERM, 10000), 0) << server.printed;
    EXPECT_NE(server.printed.find("----- Server Shutdown -----"), std::string::npos);
    // The level and everything the game read came from the zones.
    EXPECT_NE(server.printed.find("Loaded zone 'mp_velmora'"), std::string::npos);
    EXPECT_NE(server.printed.find("Unloaded fastfile common_mp"), std::string::npos);
}

// The same installation read from its packs, as "+set useFastFile 0" asks.
class LooseFileServerTest : public LiveServerTest
{
protected:
    std::vector<std::string> ServerArgs() override { return {"+set", "useFastFile", "0"}; }
};

TEST_F(LooseFileServerTest, HostsTheSampleLevelFromThePacks)
{
    const std::string info = WaitForLevel();
    EXPECT_STREQ(Info_ValueForKey(info.c_str() + strlen("infoResponse\n"), "mapname"), SAMPLE_LEVEL);
    TestClient *tc = Join("LooseOne", 4101);
    ASSERT_NE(TestClient_LatestSnapshot(tc), nullptr);
    EXPECT_EQ(Movers(tc), 1);
    EXPECT_EQ(Baselines(tc, ET_PRIMARY_LIGHT), 1) << "the hall's light binds to the level file's lights";
    EXPECT_EQ(LiveServer_Stop(&server, SIGTERM, 10000), 0) << server.printed;
    EXPECT_EQ(server.printed.find("Loading fastfile"), std::string::npos);
}

TEST_F(LiveServerTest, RefusesTheRemoteConsoleUntilAPasswordIsSet)
{
    WaitForLevel();
    TestClient *tc = clients.front().get();
    std::string reply;
    ASSERT_TRUE(LiveClient_Ask(tc, "rcon guess status", "print\n", &reply, 5000));
    EXPECT_EQ(reply, "print\nThe server must set 'rcon_password' for clients to use 'rcon'.\n");
    // The command did not run: no status table was printed for it.
    EXPECT_EQ(server.printed.find("num score ping"), std::string::npos);

    // Set on the terminal, the right password runs the command.
    LiveServer_Type(&server, "set rcon_password live-secret-42");
    LiveServer_WaitFor(&server, "]set rcon_password", 5000);
    ASSERT_TRUE(LiveClient_Ask(tc, "rcon live-secret-42 status", "print\n", &reply, 5000));
    EXPECT_NE(reply.find("map: mp_velmora"), std::string::npos) << reply;
    EXPECT_EQ(server.printed.find("live-secret-42", server.printed.find("]set rcon_password") + 20),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// The match itself: the "dm" game type's scripts with the game's player
// methods and weapon fire.

// The yaw and pitch (degrees) from one point to another.
void AimAngles(const float *from, const float *to, float *angles)
{
    const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    angles[0] = -std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * 180.0f / static_cast<float>(M_PI);
    angles[1] = std::atan2(dy, dx) * 180.0f / static_cast<float>(M_PI);
    angles[2] = 0;
}

TEST_F(LiveServerTest, PlayersFireDieAndRespawnThroughTheDeathmatchGameType)
{
    WaitForLevel();
    // Cheats for setviewpos: the same level through devmap. The answer to
    // getinfo can come before the rotation's own start is read from the
    // terminal, so the new start is looked for after that one; the level is
    // up again once getinfo is answered after it (a map loads inside a frame).
    const size_t first = LiveServer_WaitFor(&server, "Server: mp_velmora", START_MSEC);
    ASSERT_NE(first, std::string::npos) << server.printed;
    LiveServer_Type(&server, "devmap mp_velmora");
    ASSERT_NE(LiveServer_WaitFor(&server, "Server: mp_velmora", START_MSEC, first), std::string::npos)
        << server.printed;
    WaitForLevel();
    TestClient *shooter = Join("Shooter", 4101);
    TestClient *target = Join("Target", 4102);
    ASSERT_NE(TestClient_LatestSnapshot(shooter), nullptr);
    ASSERT_NE(TestClient_LatestSnapshot(target), nullptr);

    // The dm game type spawns both as playing players with a weapon.
    const float still[3] = {0, 0, 0};
    for (int i = 0; i < 200 && TestClient_LatestSnapshot(shooter)->ps.weapon == 0; i++)
    {
        LiveClient_Move(shooter, 0, still, 0, 0, 25);
        LiveClient_Move(target, 0, still, 0, 0, 25);
    }
    const PlayerState &shooterPs = TestClient_LatestSnapshot(shooter)->ps;
    LiveServer_Drain(&server);
    ASSERT_LT(shooterPs.pm_type, PM_DEAD) << server.printed;
    ASSERT_NE(shooterPs.weapon, 0) << server.printed;

    // The target stands 150 units from the shooter towards the middle of the
    // level (every spawn point is in a corner of its room), eyes at 60.
    const float *at = shooterPs.origin;
    const float length = std::sqrt(at[0] * at[0] + at[1] * at[1]);
    ASSERT_GT(length, 150.0f);
    const float place[3] = {at[0] - at[0] / length * 150, at[1] - at[1] / length * 150, at[2] + 60};
    TestClient_QueueCommand(target, va("setviewpos %g %g %g 0", place[0], place[1], place[2]));
    for (int i = 0; i < 10; i++)
    {
        LiveClient_Move(target, 0, still, 0, 0, 25);
        LiveClient_Move(shooter, 0, still, 0, 0, 25);
    }
    // Generous budgets: a loaded machine delays the server's steps, a run
    // that goes well ends each loop early.
    bool died = false;
    for (int i = 0; i < 800 && !died; i++)
    {
        const PlayerState &me = TestClient_LatestSnapshot(shooter)->ps;
        const PlayerState &him = TestClient_LatestSnapshot(target)->ps;
        const float eye[3] = {me.origin[0], me.origin[1], me.origin[2] + 60};
        const float chest[3] = {him.origin[0], him.origin[1], him.origin[2] + 40};
        float aim[3];
        AimAngles(eye, chest, aim);
        for (int k = 0; k < 3; k++)
            aim[k] -= me.delta_angles[k];
        LiveClient_Move(shooter, (i & 1) ? BUTTON_ATTACK : 0, aim, 0, 0, 25);
        LiveClient_Move(target, 0, still, 0, 0, 25);
        died = TestClient_LatestSnapshot(target)->ps.pm_type >= PM_DEAD;
    }
    ASSERT_TRUE(died) << server.printed;

    // The game type brings the target back.
    bool respawned = false;
    for (int i = 0; i < 1200 && !respawned; i++)
    {
        LiveClient_Move(target, (i % 20) == 0 ? BUTTON_ATTACK : 0, still, 0, 0, 25);
        LiveClient_Move(shooter, 0, still, 0, 0, 25);
        respawned = TestClient_LatestSnapshot(target)->ps.pm_type < PM_DEAD;
    }
    EXPECT_TRUE(respawned) << server.printed;
    EXPECT_EQ(LiveServer_Stop(&server, SIGTERM, 10000), 0);
}

} // namespace
