// The server frame: fixed steps from the common frame's time, the message pass
// after every game frame, pause, pings, time-outs, the time wrap and kills.
#include "tests/server/sv_test_fixture.h"

#include "database/db_bsp.h"
#include "script/scr_vm.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/cmd.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"

#include <cstring>
#include <functional>
#include <utility>

static int CountLines(const std::string &text, const std::string &prefix)
{
    int count = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || text[at - 1] == '\n')
            count++;
    return count;
}

TEST_F(ServerTest, FixedStepsFollowTheFrameTime)
{
    struct Case
    {
        int fps;
        int frameMsec;
        int frames;
        int steps;
    };
    const Case cases[] = {
        {20, 16, 3, 0},   // 48 ms: not yet a 50-ms step
        {20, 16, 4, 1},   // 64 ms
        {20, 16, 13, 4},  // 208 ms: a step on every third or fourth frame
        {20, 120, 1, 2},  // one long frame runs two steps
        {1000, 5, 1, 5},  // the top of the range: 1-ms steps
        {10, 99, 1, 0},   // the bottom: 100-ms steps
        {10, 100, 1, 1},
    };
    for (const Case &c : cases)
    {
        SetDvar("sv_fps", std::to_string(c.fps).c_str());
        sv.residual = 0;
        SvGameStub_TakeCalls();
        const int before = svs.time;
        for (int i = 0; i < c.frames; i++)
            SV_Tick(c.frameMsec);
        EXPECT_EQ(CountLines(SvGameStub_TakeCalls(), "frame "), c.steps) << c.fps << " " << c.frameMsec;
        EXPECT_EQ(svs.time - before, c.steps * (1000 / c.fps));
    }
}

// The level's start, in which the scripts' long loops are only warned of,
// lasts until the end of the server's first step.
TEST_F(ServerTest, TheEndOfAStepEndsTheScriptsLevelStart)
{
    SetDvar("sv_fps", "20");
    sv.residual = 0;
    Scr_SetLevelStartup(true);
    SV_Tick(30);
    EXPECT_TRUE(Scr_LevelStartup()) << "no step ran yet";
    SV_Tick(30);
    EXPECT_FALSE(Scr_LevelStartup());
}

TEST_F(ServerTest, TheMessagePassRunsAfterEveryGameFrame)
{
    TestClient *tc = Activate(0);
    TestClient_Receive(tc, 20);
    const int before = tc->messagesReceived;
    SV_Tick(120);  // two steps at 20 per second
    TestClient_Receive(tc, 50);
    EXPECT_EQ(tc->messagesReceived - before, 2);
}

TEST_F(ServerTest, PauseStopsAListenServerWithOneClient)
{
    Activate(0);
    SetDvar("cl_paused", "1");
    SvGameStub_TakeCalls();
    const int before = svs.time;
    SV_Tick(500);
    EXPECT_EQ(svs.time, before);
    EXPECT_EQ(Dvar_ReadIntByName("sv_paused"), 1);
    EXPECT_EQ(SvGameStub_TakeCalls().find("frame"), std::string::npos);

    Activate(1, "Second", 2000);
    SV_Tick(50);
    EXPECT_EQ(Dvar_ReadIntByName("sv_paused"), 0);
    EXPECT_GT(svs.time, before);
}

TEST_F(ServerTest, PingIsTheMeanOfAcknowledgedFrames)
{
    ServerClient *cl = &svs.clients[0];
    Activate(0);
    for (ClientFrame &frame : cl->frames)
        frame.messageAcked = -1;
    SV_CalcPings();
    EXPECT_EQ(cl->ping, PING_NONE);
    EXPECT_TRUE(PrintedHas("Giving Player a 999 ping - !count:\n"));

    cl->frames[0].messageSent = 1000;
    cl->frames[0].messageAcked = 1040;
    cl->frames[1].messageSent = 1000;
    cl->frames[1].messageAcked = 1061;
    SV_CalcPings();
    EXPECT_EQ(cl->ping, 50);

    cl->frames[0].messageAcked = 3000;
    cl->frames[1].messageAcked = 3000;
    SV_CalcPings();
    EXPECT_EQ(cl->ping, PING_NONE);
    EXPECT_TRUE(PrintedHas("Giving Player a 999 ping - >999 calculated ping:\n"));

    // A server up more than 24.8 days reads negative clock times.
    cl->frames[0].messageSent = INT32_MIN + 1000;
    cl->frames[0].messageAcked = INT32_MIN + 1040;
    cl->frames[1].messageSent = INT32_MAX - 9;
    cl->frames[1].messageAcked = INT32_MIN + 50;
    SV_CalcPings();
    EXPECT_EQ(cl->ping, 50);

    svs.clients[5].state = CS_CONNECTED;
    SV_CalcPings();
    EXPECT_EQ(svs.clients[5].ping, PING_NONE);
}

TEST_F(ServerTest, ASilentActiveClientTimesOutAfterSixFurtherSteps)
{
    Activate(0);
    ServerClient *cl = &svs.clients[0];
    // 45 s of silence: still there.
    for (int step = 0; step < 900; step++)
        SV_Tick(50);
    EXPECT_EQ(cl->state, CS_ACTIVE);
    // Past the connect time-out each step counts; the sixth one past drops.
    int steps = 0;
    while (cl->state == CS_ACTIVE && steps < 100)
    {
        SV_Tick(50);
        steps++;
    }
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_EQ(steps, 6);
    EXPECT_TRUE(PrintedHas("0:Player EXE_TIMEDOUT\n"));

    // With the connect time-out the longer one, the playing client's own
    // time-out counts the same way.
    SetDvar("sv_connectTimeout", "1800");
    SetDvar("sv_timeout", "10");
    Activate(1, "Other");
    cl = &svs.clients[1];
    for (int step = 0; step < 200; step++)
        SV_Tick(50);
    EXPECT_EQ(cl->state, CS_ACTIVE);
    steps = 0;
    while (cl->state == CS_ACTIVE && steps < 100)
    {
        SV_Tick(50);
        steps++;
    }
    EXPECT_EQ(steps, 6);
    EXPECT_TRUE(PrintedHas("1:Other EXE_TIMEDOUT\n"));
}

TEST_F(ServerTest, TimeOutsFollowTheirSettings)
{
    SetDvar("sv_zombietime", "1");
    ServerClient *cl = &svs.clients[2];
    cl->state = CS_ZOMBIE;
    cl->lastPacketTime = svs.time;
    SV_Tick(1000);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    SV_Tick(100);
    EXPECT_EQ(cl->state, CS_FREE);

    // A packet time in the future is brought back to the server time; test
    // clients never time out.
    ServerClient *bot = &svs.clients[3];
    bot->state = CS_ACTIVE;
    bot->testClient = 1;
    bot->lastPacketTime = svs.time + 100000;
    SV_CheckTimeouts();
    EXPECT_EQ(bot->lastPacketTime, svs.time);
    svs.time += 1000000;
    SV_CheckTimeouts();
    EXPECT_EQ(bot->timeoutCount, 0);
    EXPECT_EQ(bot->state, CS_ACTIVE);

    // A dropped test client's slot comes free after the zombie time.
    bot->state = CS_ZOMBIE;
    bot->lastPacketTime = svs.time;
    SV_CheckTimeouts();
    EXPECT_EQ(bot->state, CS_ZOMBIE);
    svs.time += 1100;
    SV_CheckTimeouts();
    EXPECT_EQ(bot->state, CS_FREE);
}

TEST_F(ServerTest, ServerTimeWrapRestartsTheMap)
{
    // A step may start at the wrap time itself; the next one restarts.
    svs.time = SERVER_TIME_WRAP;
    SV_Tick(50);
    EXPECT_TRUE(Dvar_ReadBoolByName("sv_running"));
    EXPECT_EQ(svs.time, SERVER_TIME_WRAP + 50);
    SV_Tick(50);
    EXPECT_FALSE(Dvar_ReadBoolByName("sv_running"));
    EXPECT_EQ(SV_GetServerState(), SS_DEAD);
}

TEST_F(ServerTest, KillRequestEndsTheLocalGameAtTheNextTick)
{
    Activate(0);
    SV_RequestKill(nullptr);
    EXPECT_EQ(SV_Tick(50), 50);
    EXPECT_EQ(SV_GetServerState(), SS_DEAD);
    EXPECT_FALSE(Dvar_ReadBoolByName("sv_running"));
}

TEST_F(ServerTest, ServerInfoIsRepublishedWhenItsDvarsChange)
{
    SetDvar("sv_hostname", "Renamed");
    SV_Tick(50);
    EXPECT_NE(std::string(SV_ConfigstringText(CS_SERVERINFO)).find("\\sv_hostname\\Renamed"), std::string::npos);
}

TEST_F(ServerTest, AverageBytesPerSecondIsPrintedEveryTwentySteps)
{
    TestClient *tc = Activate(0);
    SetDvar("sv_showAverageBPS", "1");
    // The window runs on over the program's life: the first print closes the
    // window an earlier server may have begun, the next one a whole window.
    const auto prints = [this] { return EngineEnv_CountOccurrences(Printed(), "bpspc("); };
    for (int i = 0; i < 20 && prints() == 0; i++)
        Pump(tc);
    ASSERT_EQ(prints(), 1);
    for (int i = 0; i < 19; i++)
        Pump(tc);
    EXPECT_EQ(prints(), 1);
    Pump(tc);
    EXPECT_EQ(prints(), 2);
    EXPECT_TRUE(PrintedHas(" acr("));
}

TEST_F(ServerTest, StepsThatOnlySendFragmentsCountInTheAverages)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0));
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    for (int i = 100; i < 1100; i++)
        SV_SetConfigstring(i, va("model_%d_with_a_long_enough_name", i));
    SetDvar("sv_maxRate", "25000");
    SetDvar("sv_showAverageBPS", "1");
    Send(tc);
    // One game state in more than twenty fragments: every step that sends
    // one has a client sent to, so the window fills while they go out.
    for (int i = 0; i < 60 && tc->gamestates == 0; i++)
        Pump(tc);
    ASSERT_EQ(tc->gamestates, 1);
    EXPECT_TRUE(PrintedHas("bpspc("));
}

// Between steps the config strings follow their dvars: the server info (its
// own and script-set dvars), the system info and the published key/value
// pairs are rebuilt at the next step when one of theirs changed, and a
// playing client is sent each changed slot.
TEST_F(ServerTest, InfoAndPublishedStringsFollowTheirDvarsAtTheNextStep)
{
    Dvar_DeclareString("g_frameTestPublished", "zero", DVAR_CONFIGSTRING, "test");
    Dvar_DeclareString("g_frameTestSystem", "zero", DVAR_SYSTEMINFO, "test");
    Dvar_DeclareString("g_frameTestServer", "zero", DVAR_SERVERINFO, "test");
    TestClient *tc = Activate(0);
    SetDvar("g_frameTestPublished", "one");
    Dvar_SetFromScript("g_frameTestByScript", "one", true);
    Pump(tc);
    ServerClient *cl = &svs.clients[0];
    const auto publishedValue = [] {
        for (int slot = CS_PUBLISHED_KEYS; slot < CS_PUBLISHED_KEYS + CS_PUBLISHED_COUNT; slot++)
            if (strcmp(SV_ConfigstringText(slot), "g_frameTestPublished") == 0)
                return std::make_pair(slot, std::string(SV_ConfigstringText(slot + CS_PUBLISHED_COUNT)));
        return std::make_pair(-1, std::string());
    };
    ASSERT_EQ(publishedValue().second, "one");
    const int valueSlot = publishedValue().first + CS_PUBLISHED_COUNT;

    struct Case
    {
        const char *what;
        std::function<void()> change;
        std::function<bool()> published;
        int slot;
    } cases[] = {
        {"published pair", [] { SetDvar("g_frameTestPublished", "two"); },
         [&] { return publishedValue().second == "two"; }, valueSlot},
        {"system info", [] { SetDvar("g_frameTestSystem", "two"); },
         [] { return strstr(SV_ConfigstringText(CS_SYSTEMINFO), "\\g_frameTestSystem\\two") != nullptr; },
         CS_SYSTEMINFO},
        {"server info", [] { SetDvar("g_frameTestServer", "two"); },
         [] { return strstr(SV_ConfigstringText(CS_SERVERINFO), "\\g_frameTestServer\\two") != nullptr; },
         CS_SERVERINFO},
        {"script-set dvar", [] { Dvar_SetFromScript("g_frameTestByScript", "two", true); },
         [] { return strstr(SV_ConfigstringText(CS_SERVERINFO), "\\g_frameTestByScript\\two") != nullptr; },
         CS_SERVERINFO},
    };
    for (const Case &c : cases)
    {
        AcknowledgeAllCommands(cl);
        c.change();
        EXPECT_FALSE(c.published()) << c.what << ": not before the step";
        SV_Tick(50);
        EXPECT_TRUE(c.published()) << c.what;
        EXPECT_EQ(dvarChangedFlags & (DVAR_CONFIGSTRING | DVAR_SYSTEMINFO | DVAR_SERVERINFO | DVAR_SCRIPTINFO), 0u)
            << c.what;
        bool sent = false;
        for (int seq = cl->reliableAcknowledge + 1; seq <= cl->reliableSequence; seq++)
            sent = sent || strncmp(cl->reliableCommands[seq & 127].text, va("d %i ", c.slot), strlen(va("d %i ", c.slot))) == 0;
        EXPECT_TRUE(sent) << c.what;
    }
}

// A dvar a script creates as server info is published at the next step like
// one it changes, and so is an existing one the script marks.
TEST_F(ServerTest, AServerInfoDvarAScriptCreatesIsPublishedAtTheNextStep)
{
    ASSERT_EQ(Dvar_SetFromScript("g_frameTestCreated", "made", true), DVAR_SCRIPT_SET_DONE);
    SV_Tick(50);
    EXPECT_NE(strstr(SV_ConfigstringText(CS_SERVERINFO), "\\g_frameTestCreated\\made"), nullptr);
    Dvar_DeclareString("g_frameTestPlain", "kept", 0, "");
    SV_Tick(50);
    ASSERT_EQ(strstr(SV_ConfigstringText(CS_SERVERINFO), "g_frameTestPlain"), nullptr);
    ASSERT_EQ(Dvar_SetFromScript("g_frameTestPlain", "kept", true), DVAR_SCRIPT_SET_DONE);
    SV_Tick(50);
    EXPECT_NE(strstr(SV_ConfigstringText(CS_SERVERINFO), "\\g_frameTestPlain\\kept"), nullptr);
}

// On the wire: a message's send time is taken when it goes and its
// acknowledgement time when the client's packet naming it arrives, so the
// ping is the delay the client adds; the platform clock passing its end
// between the two changes nothing.
TEST_F(ServerTest, PingIsTheDelayFromSendingToTheAcknowledgement)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    for (const int start : {5000, INT32_MAX - 100})
    {
        Sys_UseTestClock(start);
        for (int i = 0; i < 40; i++)
        {
            Pump(tc);
            Sys_AdvanceTestClock(start == 5000 ? 30 : 70);
            SendMove(tc);
        }
        SV_CalcPings();
        EXPECT_EQ(cl->ping, start == 5000 ? 30 : 70) << start;
    }
}

// A client still connecting or loading that goes silent is dropped after the
// connect time-out and six further steps; a packet before the sixth starts
// the count again.
TEST_F(ServerTest, ASilentConnectingOrLoadingClientTimesOut)
{
    SetDvar("sv_connectTimeout", "10");
    TestClient *connecting = NewClient(1300, 0x6001);
    ASSERT_TRUE(Place(connecting, 0, "Connecting"));
    Load(1, "Loading", 1400);
    const int states[2] = {CS_CONNECTED, CS_CLIENTLOADING};
    ServerClient *cls[2] = {&svs.clients[0], &svs.clients[1]};
    for (ServerClient *cl : cls)
        cl->lastPacketTime = svs.time;
    // 10 s of silence, then three steps past it; a packet starts it over.
    for (int step = 0; step < 203; step++)
        SV_Tick(50);
    for (int slot : {0, 1})
    {
        EXPECT_EQ(cls[slot]->state, states[slot]) << slot;
        EXPECT_EQ(cls[slot]->timeoutCount, 3) << slot;
        cls[slot]->lastPacketTime = svs.time;
    }
    for (int step = 0; step < 200; step++)
        SV_Tick(50);
    EXPECT_EQ(cls[0]->timeoutCount, 0);
    int steps = 0;
    while ((cls[0]->state != CS_ZOMBIE || cls[1]->state != CS_ZOMBIE) && steps < 100)
    {
        SV_Tick(50);
        steps++;
        for (int slot : {0, 1})
            EXPECT_EQ(cls[slot]->state, steps < 6 ? states[slot] : CS_ZOMBIE) << slot << " step " << steps;
    }
    EXPECT_EQ(steps, 6);
    EXPECT_TRUE(PrintedHas("0:Connecting EXE_TIMEDOUT\n"));
    EXPECT_TRUE(PrintedHas("1:Loading EXE_TIMEDOUT\n"));
}

// The restart at the time wrap comes back: the map named by the queued
// command starts again with the server time from zero (its warm-up frames
// only), so the next steps run and the wrap does not fire again.
using ServerWrapRestartTest = ServerMapHunkTest;

TEST_F(ServerWrapRestartTest, TheTimeWrapRestartsTheSameMapFromTimeZero)
{
    BspTestMap map = BspTest_BoxRoom();
    map.lights.resize(2);
    EngineEnv_StartFileSystem();
    FsTest_WriteZip("main/qz_sv_maps.qzd", {{"maps/mp/mp_wrap.d3dbsp", BspTest_MapFile(map)}});
    SvTestEnv_SpawnMap("mp_wrap");
    ASSERT_TRUE(Dvar_ReadBoolByName("sv_running"));
    svs.time = SERVER_TIME_WRAP + 1;
    SV_Tick(50);
    EXPECT_FALSE(Dvar_ReadBoolByName("sv_running"));
    Cbuf_RunClientBuffer(0);
    ASSERT_TRUE(Dvar_ReadBoolByName("sv_running"));
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_wrap");
    EXPECT_EQ(svs.time, 300);
    for (int i = 0; i < 3; i++)
        SV_Tick(50);
    EXPECT_TRUE(Dvar_ReadBoolByName("sv_running"));
    EXPECT_EQ(svs.time, 450);
}
