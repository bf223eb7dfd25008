// The fixture of the server tests: the server with the recording game stub,
// its UDP socket on 127.0.0.1, a started map, prints collected, and helpers
// that bring wire-level test clients into a slot and through the states.
#pragma once

#include "database/db_bsp.h"
#include "server/sv_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/sv_game_stub.h"
#include "tests/support/sv_test_client.h"
#include "universal/com_constcs.h"
#include "universal/com_memory.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class ServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Sys_UseTestClock(1000);
        // The program hashes the constant config strings at start-up.
        Com_InitConstConfigStrings();
        port = SvTestEnv_Start(true);
        ASSERT_GT(port, 0);
        EngineEnv_StartPrintCollect();
        SvTestEnv_SpawnMap("mp_test");
        SvGameStub_TakeCalls();
    }
    void TearDown() override
    {
        for (auto &tc : clients)
            TestClient_Close(tc.get());
        SvTestEnv_Stop();
        EngineEnv_StopPrintCollect();
        Sys_UseRealClock();
    }

    std::string Printed() { return EngineEnv_Printed(); }
    bool PrintedHas(const std::string &text) { return Printed().find(text) != std::string::npos; }
    static void SetDvar(const char *name, const char *value)
    {
        Dvar_AssignTextByName(name, value, DVAR_SOURCE_INTERNAL);
    }

    // A new wire client with its socket open (not yet in a slot).
    TestClient *NewClient(int qport = 1234, int challenge = 0x5A17)
    {
        clients.push_back(std::make_unique<TestClient>());
        TestClient *tc = clients.back().get();
        EXPECT_TRUE(TestClient_Open(tc, port, qport, challenge));
        return tc;
    }

    // Puts a wire client into slot n (the handshake's result): CS_CONNECTED.
    bool Place(TestClient *tc, int slot, const char *name = "Player")
    {
        const NetAddress adr = TestClient_Address(tc);
        char userinfo[MAX_INFO_STRING] = "";
        Info_SetValueForKey(userinfo, "name", name);
        Info_SetValueForKey(userinfo, "rate", "25000");
        Info_SetValueForKey(userinfo, "snaps", "20");
        return SV_ConnectClientToSlot(slot, &adr, tc->qport, tc->challenge, "0123456789abcdef0123456789abcdef",
                                      userinfo, nullptr);
    }

    // Runs the server once and lets the client read what came.
    void Pump(TestClient *tc, int msec = 50)
    {
        SvTestEnv_Frame(msec);
        TestClient_Receive(tc, 20);
    }

    // Sends a packet and lets the server read it.
    void Send(TestClient *tc, const UserCmd *cmds = nullptr, int count = 0, bool delta = true)
    {
        TestClient_SendPacket(tc, cmds, count, delta);
        WaitAndRead();
    }
    // One move at the current server time, acknowledging what came last.
    // Places the client in slot 0 and sends it a game state too large for
    // one packet: its first fragment is out, the others are still to go.
    void SendGameStateInFragments(TestClient *tc)
    {
        ASSERT_TRUE(Place(tc, 0));
        svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
        for (int i = 100; i < 400; i++)
            SV_SetConfigstring(i, va("model_%d_with_a_long_enough_name", i));
        Send(tc);
        ASSERT_TRUE(svs.clients[0].netchan.fragmentsPending);
    }
    void SendMove(TestClient *tc, bool delta = true)
    {
        UserCmd cmd = {};
        cmd.serverTime = svs.time;
        Send(tc, &cmd, 1, delta);
    }
    // Loopback datagrams are queued before sendto returns: one read takes them.
    void WaitAndRead() { SvTestEnv_ReadPackets(); }

    // A wire client in slot n that has its game state: CS_CLIENTLOADING.
    TestClient *Load(int slot, const char *name = "Player", int qport = 1234)
    {
        TestClient *tc = NewClient(qport + slot, 0x5A17 + slot);
        EXPECT_TRUE(Place(tc, slot, name));
        svs.clients[slot].statPacketsReceived = STATS_ALL_RECEIVED;
        Send(tc);                        // older server id: the game state comes
        TestClient_Receive(tc, 200);
        EXPECT_EQ(svs.clients[slot].state, CS_CLIENTLOADING);
        return tc;
    }

    // Counts every command queued so far as sent and acknowledged: the ones
    // queued next are all that is pending.
    static void AcknowledgeAllCommands(ServerClient *cl)
    {
        cl->reliableAcknowledge = cl->reliableSequence;
        cl->reliableSent = cl->reliableSequence;
    }

    // A wire client brought to CS_ACTIVE in slot n; returns it.
    TestClient *Activate(int slot, const char *name = "Player", int qport = 1234)
    {
        TestClient *tc = Load(slot, name, qport);
        SendMove(tc, false);             // the first move enters the world
        EXPECT_EQ(svs.clients[slot].state, CS_ACTIVE);
        return tc;
    }

    int port = 0;
    std::vector<std::unique_ptr<TestClient>> clients;
};

// A server test with a hunk for a map it loads. The server stops first: its
// final snapshots still look at the map.
class ServerMapHunkTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        Hunk_SetupSized(64 * 1024 * 1024);
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        Com_UnloadBsp();
        Hunk_Shutdown();
    }
};
