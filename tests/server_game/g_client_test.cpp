// Game clients: name cleaning, the connect refusals (each frees the entity),
// userinfo through the real command path, the sorted list, spawn and
// disconnect, on the real server through the game harness.
#include "server_game/g_client.h"

#include "server_game/g_hudelem.h"
#include "server_game/g_main.h"
#include "server_game/g_taglink.h"
#include "animation/dobj.h"
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "script/scr_variable.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/xfile_writer.h"
#include "server/server.h"
#include "tests/support/engine_env.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/support/g_game_harness.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using GameClients = GameLevelTest;

// A one-triangle model of the given bones over tag_origin.
void AddBonesModel(std::vector<FsTestZipEntry> &entries, const std::string &name, const XPartsTest &parts)
{
    const std::vector<FsTestZipEntry> files = XModelTest_OneTriangleModelFiles(name, parts, 20.0f);
    entries.insert(entries.end(), files.begin(), files.end());
}

// Two gun models: one with a seat (tag_player 20 forward, 30 up), one
// without.
class GameClientsOnTurrets : public GameLevelTest
{
protected:
    void SetUp() override
    {
        std::vector<FsTestZipEntry> files;
        XPartsTest seat;
        seat.roots = {"tag_origin"};
        seat.bones = {{"tag_player", 0, {20, 0, 30}, {0, 0, 0}, 1}};
        AddBonesModel(files, "gc_seat_turret", seat);
        XPartsTest bare;
        bare.roots = {"tag_origin"};
        bare.bones = {{"tag_aim", 0, {0, 0, 40}, {0, 0, 0}, 1}};
        AddBonesModel(files, "gc_bare_turret", bare);
        GameHarness_AddPackFiles(files);
        GameLevelTest::SetUp();
    }
};

TEST(GameClientNames, Cleaning)
{
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"^1Red^7Name", "RedName"},
        {"   ", "UnnamedPlayer"},
        {"", "UnnamedPlayer"},
        {"a     b", "a   b"},
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {"  lead", "lead"},
        {"end^", "end"},
        {"x\x14GAME_KEY\x15y", "xGAME_KEYy"},
        {"line\nbreak\r\x7F", "linebreak"},
        {"\x01\x02", "UnnamedPlayer"},
        {"^^^", "UnnamedPlayer"},
        {"a\x1F" "b", "ab"},
    };
    for (const auto &c : cases)
    {
        char out[16];
        G_CleanClientName(c.in, out, sizeof(out));
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char wide[64];
    G_CleanClientName("abcdefghijklmnopqrst", wide, sizeof(wide));
    EXPECT_STREQ(wide, "abcdefghijklmno") << "15 characters whatever the buffer";
}

TEST_F(GameClients, RefusalsFreeTheEntityAndLocalClientsPass)
{
    EXPECT_EQ(GameHarness_Connect(&harness, 6, "Eager", "\\password\\guess"), "") << "no password asked";
    Dvar_AssignTextByName("g_password", "Secret", DVAR_SOURCE_INTERNAL);
    EXPECT_EQ(GameHarness_Connect(&harness, 0, "NoPass"), "GAME_INVALIDPASSWORD");
    EXPECT_FALSE(g_entities[0].inUse);
    EXPECT_EQ(g_entities[0].client, &g_clients[0]) << "a freed client slot keeps its client";
    EXPECT_EQ(GameHarness_Connect(&harness, 0, "WrongCase", "\\password\\secret"), "GAME_INVALIDPASSWORD");
    EXPECT_EQ(GameHarness_Connect(&harness, 0, "Right", "\\password\\Secret"), "");
    EXPECT_TRUE(g_entities[0].inUse);
    EXPECT_EQ(GameHarness_Connect(&harness, 1, "Local", "", true), "") << "a local client needs no password";

    Dvar_AssignTextByName("g_password", "NONE", DVAR_SOURCE_INTERNAL);
    EXPECT_EQ(GameHarness_Connect(&harness, 2, "Any"), "");

    Dvar_AssignTextByName("developer", "1", DVAR_SOURCE_INTERNAL);
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(GameHarness_Connect(&harness, 3, "Dev"), "GAME_INVALIDSERVER");
    EngineEnv_StopPrintCollect();
    EXPECT_NE(EngineEnv_Printed().find("Clients can't connect if the server is in developer mode\n"),
              std::string::npos);
    EXPECT_FALSE(g_entities[3].inUse) << "the developer-mode refusal frees the entity too";
    EXPECT_EQ(GameHarness_Connect(&harness, 4, "LocalDev", "", true), "");
}

// A refused client never entered the game: the next sort must not list it
// as connecting, nor count it for votes or the scoreboard.
TEST_F(GameClients, ARefusedClientIsNotListed)
{
    Dvar_AssignTextByName("g_password", "Secret", DVAR_SOURCE_INTERNAL);
    EXPECT_EQ(GameHarness_Connect(&harness, 0, "Intruder"), "GAME_INVALIDPASSWORD");
    EXPECT_EQ(g_clients[0].sess.connected, CON_DISCONNECTED);
    EXPECT_EQ(g_clients[0].sess.cs.name[0], 0);
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Guest", "\\password\\Secret"), "");
    ASSERT_EQ(level.numConnectedClients, 1);
    EXPECT_EQ(level.sortedClients[0], 1);
}

TEST_F(GameClients, ConnectBeginAndUserinfo)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 5, "^2Fred", "\\cg_predictItems\\1"), "");
    const GameClient &client = g_clients[5];
    EXPECT_EQ(client.sess.connected, CON_CONNECTING);
    EXPECT_EQ(client.sess.sessionState, SESS_STATE_SPECTATOR);
    EXPECT_EQ(client.sess.followClient, -1);
    EXPECT_EQ(client.sess.moveSpeedScale, 1.0f);
    EXPECT_EQ(client.ps.clientNum, 5);
    EXPECT_EQ(client.sess.cs.clientIndex, 5);
    EXPECT_STREQ(client.sess.cs.name, "Fred");
    EXPECT_EQ(client.sess.predictItems, 1);
    EXPECT_EQ(client.sess.localClient, 0);
    const std::vector<std::string> events = GameHarness_TakeEvents(&harness);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "5 CodeCallback_PlayerConnect");

    GameHarness_Begin(&harness, 5);
    EXPECT_EQ(client.sess.connected, CON_CONNECTED);
    EXPECT_EQ(GameHarness_TakeEvents(&harness), std::vector<std::string>{"5 begin"});

    // A new name through the command path; quotes inside the text come
    // through the tokenizer and make the userinfo bad.
    GameHarness_ClientCommand(&harness, 5, "userinfo \"\\name\\New  Name\\rate\\25000\"");
    EXPECT_STREQ(client.sess.cs.name, "New  Name");
    GameHarness_ClientCommand(&harness, 5, "userinfo \"\\name\\x\\\"q\\\"\"");
    EXPECT_STREQ(client.sess.cs.name, "badinfo");
    GameHarness_ClientCommand(&harness, 5, "userinfo \"\\name\\Semi;colon\"");
    EXPECT_STREQ(client.sess.cs.name, "badinfo");

    level.manualNameMode = 1;
    GameHarness_ClientCommand(&harness, 5, "userinfo \"\\name\\Waiting\"");
    EXPECT_STREQ(client.sess.cs.name, "badinfo") << "manual name mode keeps the current name";
    EXPECT_STREQ(client.sess.pendingName, "Waiting");
    ASSERT_EQ(GameHarness_Connect(&harness, 6, "Newcomer"), "");
    EXPECT_STREQ(g_clients[6].sess.cs.name, "Newcomer") << "a connecting client takes its name";
}

TEST_F(GameClients, SortedListOrder)
{
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_EQ(GameHarness_Connect(&harness, i, "P"), "");
        GameHarness_Begin(&harness, i);
    }
    const struct
    {
        int score, deaths, team;
    } rows[] = {{10, 5, 1}, {10, 2, 2}, {50, 0, TEAM_SPECTATOR}, {10, 2, 1}, {20, 9, 2}, {0, 0, 1}};
    for (int i = 0; i < 6; ++i)
    {
        g_clients[i].sess.score = rows[i].score;
        g_clients[i].sess.deaths = rows[i].deaths;
        g_clients[i].sess.cs.team = rows[i].team;
    }
    ASSERT_EQ(GameHarness_Connect(&harness, 6, "Late"), "");
    g_clients[6].sess.score = 99;
    G_SortConnectedClients();
    const int expected[] = {4, 1, 3, 0, 5, 2, 6};
    ASSERT_EQ(level.numConnectedClients, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(level.sortedClients[i], expected[i]) << "place " << i;
    EXPECT_EQ(level.numVotingClients, 5);
    EXPECT_EQ(level.scoreboardDirty, 1);
}

TEST_F(GameClients, SpawnKeepsTheSessionAndDisconnectFrees)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 2, "Spawner"), "");
    GameHarness_Begin(&harness, 2);
    g_clients[2].sess.score = 7;
    g_clients[2].ps.stats[4] = 3;
    g_clients[2].ps.eFlags = 0x100002 | 0x40;
    GameHarness_Spawn(&harness, 2, 100, 50, 10, 90);
    const GameClient &client = g_clients[2];
    EXPECT_EQ(client.sess.score, 7);
    EXPECT_EQ(client.ps.stats[4], 4);
    EXPECT_EQ(client.ps.eFlags & 0x100042, 0x100000) << "only 0x100002 kept, then bit 2 toggled";
    EXPECT_EQ(client.ps.origin[0], 100.0f);
    EXPECT_NEAR(client.ps.viewangles[1], 90.0f, 0.01f);
    EXPECT_EQ(client.spawnTime, level.time);
    EXPECT_EQ(g_entities[2].clipMask, CLIENT_CLIP_MASK);
    EXPECT_TRUE(g_entities[2].linked);
    EXPECT_EQ(client.ps.pm_type, 0) << "a playing client's frame sets the normal move type";

    GameHarness_Spawn(&harness, 2, 0, 0, 10, 0);
    EXPECT_EQ(client.ps.eFlags & 0x2, 0x2) << "a second spawn toggles the teleport bit back";

    GameHudElem *own = HudElem_Alloc(2, 0);
    GameHudElem *shared = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    GameHarness_TakeEvents(&harness);
    GameHarness_ClientCommand(&harness, 2, "disconnect");
    EXPECT_TRUE(GameHarness_Dropped(2));
    EXPECT_EQ(client.sess.connected, CON_DISCONNECTED);
    EXPECT_FALSE(g_entities[2].inUse);
    EXPECT_EQ(g_entities[2].client, &g_clients[2]);
    EXPECT_EQ(client.sess.cs.name[0], 0);
    EXPECT_EQ(own->elem.type, HE_TYPE_FREE);
    EXPECT_NE(shared->elem.type, HE_TYPE_FREE);
    const std::vector<std::string> events = GameHarness_TakeEvents(&harness);
    // The freed element's "death" goes to the element, not to entity 0.
    const std::vector<std::string> expected = {"2 menuresponse -1 disconnect", "2 CodeCallback_PlayerDisconnect"};
    EXPECT_EQ(events, expected);
}

TEST_F(GameClients, ADisconnectEndsTheFollowingOfItsWatchersOnly)
{
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(GameHarness_Connect(&harness, i, "P"), "");
        GameHarness_Begin(&harness, i);
    }
    for (int i = 1; i < 3; ++i)
    {
        g_clients[i].sess.sessionState = SESS_STATE_SPECTATOR;
        g_clients[i].sess.followClient = i - 1;
    }
    GameHarness_ClientCommand(&harness, 0, "disconnect");
    EXPECT_EQ(g_clients[1].sess.followClient, -1);
    EXPECT_EQ(g_clients[2].sess.followClient, 1) << "watching another client";
}

TEST_F(GameClients, SameTeamAndVoiceListeners)
{
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(GameHarness_Connect(&harness, i, "V"), "");
        GameHarness_Begin(&harness, i);
        GameHarness_Spawn(&harness, i, i * 100.0f, 0, 10, 0);
    }
    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_AXIS;
    g_clients[2].sess.cs.team = TEAM_ALLIES;
    EXPECT_TRUE(G_OnSameTeam(&g_entities[0], &g_entities[1]));
    EXPECT_FALSE(G_OnSameTeam(&g_entities[0], &g_entities[2]));
    g_clients[1].sess.cs.team = TEAM_FREE;
    g_clients[0].sess.cs.team = TEAM_FREE;
    EXPECT_FALSE(G_OnSameTeam(&g_entities[0], &g_entities[1])) << "no team is no team";
    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_AXIS;

    // Slot 1 takes voice (the fake clients' userinfo has no "cl_voice").
    svs.clients[1].sendVoice = 1;
    bool listens[MAX_GAME_CLIENTS] = {};
    G_SelectVoiceListeners(&g_entities[0], listens);
    EXPECT_FALSE(listens[0]) << "no local echo";
    EXPECT_TRUE(listens[1]);
    EXPECT_FALSE(listens[2]) << "the other team does not hear";
    EXPECT_EQ(g_clients[0].lastTalkTime, level.time);

    // The server's word on each listener: one who muted the talker, or who
    // takes no voice, does not hear.
    svs.clients[1].muteList[0] = 1;
    G_SelectVoiceListeners(&g_entities[0], listens);
    EXPECT_FALSE(listens[1]) << "muted";
    svs.clients[1].muteList[0] = 0;
    svs.clients[1].sendVoice = 0;
    G_SelectVoiceListeners(&g_entities[0], listens);
    EXPECT_FALSE(listens[1]) << "takes no voice";
}

TEST_F(GameClientsOnTurrets, AMountedPlayerLooksFromTheTurretsSeat)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Gunner"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, -40.0f, 0.0f, 0.125f, 0.0f);
    gentity *turret = G_Spawn();
    G_SetEntityOrigin(turret, (const float[3]){100.0f, 50.0f, 10.0f});
    turret->currentAngles[1] = 90.0f;
    const DObjModel seat = {SV_LoadXModelByName("gc_seat_turret"), 0, 0};
    ASSERT_NE(Com_BuildServerDObj(G_EntityNumber(turret), &seat, 1, nullptr), nullptr);

    PlayerState &ps = g_clients[0].ps;
    float own[3];
    G_GetPlayerViewOrigin(&ps, own);
    EXPECT_NEAR(own[2], 60.125f, 0.01f) << "unmounted: the player's own eye";

    ps.eFlags |= 0x300;
    ps.viewlocked_entNum = G_EntityNumber(turret);
    float eye[3];
    G_GetPlayerViewOrigin(&ps, eye);
    // Facing +y, the seat 20 forward lies at +20 in y.
    EXPECT_NEAR(eye[0], 100.0f, 0.01f);
    EXPECT_NEAR(eye[1], 70.0f, 0.01f);
    EXPECT_NEAR(eye[2], 40.0f, 0.01f);

    const DObjModel bare = {SV_LoadXModelByName("gc_bare_turret"), 0, 0};
    ASSERT_NE(Com_BuildServerDObj(G_EntityNumber(turret), &bare, 1, nullptr), nullptr);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { G_GetPlayerViewOrigin(&ps, eye); }, &error));
    EXPECT_EQ(error, "G_GetPlayerViewOrigin: Couldn't find [tag_player] on turret\n");
}

// A level that ends without the scripts asking for it (the console's "map",
// a quit) gives every connected client fresh persistent data; a level the
// scripts end ("exitlevel", "map_restart", "map") keeps it.
TEST_F(GameClients, PersistentDataIsFreshUnlessTheScriptsEndedTheLevel)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Stays"), "");
    const uint16_t first = svs.clients[0].scriptPersId;
    ASSERT_NE(first, 0);
    // Held by the test, the old object cannot be handed out again.
    Scr_AddRefToObject(first);
    ShutdownGame(1);
    EXPECT_NE(svs.clients[0].scriptPersId, first);
    EXPECT_NE(svs.clients[0].scriptPersId, 0);
    Scr_ReleaseObjectRef(first);
}

TEST_F(GameClients, AScriptExitKeepsThePersistentData)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Stays"), "");
    const uint16_t first = svs.clients[0].scriptPersId;
    level.exitState = 3; // "exitlevel" was called
    ShutdownGame(1);
    EXPECT_EQ(svs.clients[0].scriptPersId, first);
}

TEST_F(GameClients, AProneViewStaysWithinTheCapsOfTheProneBody)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Low"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
    PlayerState &ps = g_clients[0].ps;
    ps.pm_flags |= 0x1;
    ps.proneDirection = 90.0f;
    ps.proneTorsoPitch = 0.0f;
    const struct
    {
        const char *cap;
        float yaw, pitch, expectYaw, expectPitch;
    } cases[] = {
        {"85", 100.0f, 10.0f, 100.0f, 10.0f}, // within both caps
        {"85", 200.0f, 60.0f, 175.0f, 45.0f}, // held at the caps
        {"0", 120.0f, 0.0f, 90.0f, 0.0f},     // no room to turn at all
    };
    for (const auto &c : cases)
    {
        Dvar_AssignTextByName("bg_prone_yawcap", c.cap, DVAR_SOURCE_INTERNAL);
        const float angles[3] = {c.pitch, c.yaw, 0.0f};
        G_SetClientViewAngles(&g_entities[0], angles);
        EXPECT_NEAR(ps.viewangles[1], c.expectYaw, 0.01f) << c.cap << " " << c.yaw;
        EXPECT_NEAR(ps.viewangles[0], c.expectPitch, 0.01f) << c.cap << " " << c.pitch;
    }
}
TEST_F(GameClients, OnlyALevelThatEndsForGoodRenewsThePersistentObjects)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 2, "Keeper"), "");
    const uint16_t first = svs.clients[2].scriptPersId;
    ASSERT_NE(first, 0);
    Scr_AddRefToObject(first); // held, so that a fresh object cannot take its number
    SV_MapRestart_f(1);
    EXPECT_EQ(svs.clients[2].scriptPersId, first) << "a restart keeps the persistent data";
    EXPECT_EQ(g_clients[2].sess.pers, first);

    SV_SpawnServer("mp_test");
    const uint16_t second = svs.clients[2].scriptPersId;
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first) << "a new map starts with empty persistent data";
    EXPECT_EQ(g_clients[2].sess.pers, second) << "the game is handed the fresh object";

    level.keepPersistentData = 1;
    SV_SpawnServer("mp_test");
    EXPECT_EQ(svs.clients[2].scriptPersId, second) << "the scripts asked to keep it";
    Scr_ReleaseObjectRef(first);
}
} // namespace

namespace
{
// A spawn starts the record afresh: only the session, the spawn count, the
// anti-lag time and two eFlags bits live on. What the last life left (frozen
// controls, last stand, god mode, a use target, a vehicle, a turret view, a
// thrown-back grenade, a spectator's follow) is gone.
TEST_F(GameClients, ASpawnStartsTheRecordAfresh)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Again"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
    GameClient &client = g_clients[0];
    gentity *player = &g_entities[0];
    // Riding on another entity, and holding attack into the spawn.
    gentity *carrier = G_Spawn();
    ASSERT_EQ(G_LinkToTag(player, carrier, 0), 1);
    GameHarness_Frame(&harness);
    ASSERT_EQ(client.ps.pm_type, 1) << "frozen on the carrier";
    gentity *button = G_Spawn();
    G_SetEntityHandle(&client.useTarget, button);
    client.freezeControls = 1;
    client.lastStand = 1;
    client.damageBlood = 40;
    client.antilagTime = level.time - 30;
    client.sess.maxHealth = 150;
    client.sess.followClient = 4;
    client.sess.cs.attachedVehEntNum = 80;
    client.ps.viewHeightCurrent = 11.0f;
    client.ps.dofNearBlur = 0.0f;
    client.ps.dofFarBlur = 0.0f;
    client.ps.spreadOverride = 5;
    client.ps.throwBackGrenadeOwner = 3;
    client.ps.throwBackGrenadeTimeLeft = 1000;
    client.ps.viewlocked_entNum = 80;
    client.ps.velocity[0] = 300.0f;
    player->flags |= FL_GODMODE;
    const int antilag = client.antilagTime;

    harness.time += 50;
    level.time = harness.time;
    svs.clients[0].lastUsercmd = GameHarness_Command(&harness, 0x1);
    // The spawn itself, as the scripts' spawn calls it (the harness's would
    // set the health).
    const float origin[3] = {100.0f, -50.0f, 0.0f};
    const float angles[3] = {0.0f, 45.0f, 0.0f};
    G_SpawnClient(player, origin, angles);
    EXPECT_NEAR(client.ps.viewangles[1], 45.0f, 0.01f);
    EXPECT_EQ(G_EntityHandleTarget(&client.useTarget), nullptr);
    EXPECT_EQ(client.freezeControls, 0);
    EXPECT_EQ(client.ps.pm_flags & 0x800, 0) << "the controls are free again";
    EXPECT_EQ(client.lastStand, 0);
    EXPECT_EQ(client.ps.pm_type, 0) << "no longer in last stand";
    EXPECT_EQ(client.damageBlood, 0);
    EXPECT_EQ(client.antilagTime, antilag) << "the anti-lag time is kept";
    EXPECT_EQ(client.ps.stats[2], 150) << "the maximum health from the session";
    EXPECT_EQ(client.sess.followClient, -1);
    EXPECT_EQ(client.sess.cs.attachedVehEntNum, ENTITYNUM_NONE);
    EXPECT_EQ(client.ps.viewHeightCurrent, 60.0f);
    EXPECT_EQ(client.ps.viewHeightTarget, 60);
    EXPECT_FLOAT_EQ(client.ps.dofNearBlur, 6.0f);
    EXPECT_FLOAT_EQ(client.ps.dofFarBlur, 1.8f);
    EXPECT_EQ(client.ps.spreadOverride, 0);
    EXPECT_EQ(client.ps.throwBackGrenadeOwner, ENTITYNUM_NONE);
    EXPECT_EQ(client.ps.throwBackGrenadeTimeLeft, 0);
    EXPECT_EQ(client.ps.viewlocked_entNum, ENTITYNUM_NONE);
    EXPECT_EQ(client.ps.velocity[0], 0.0f) << "no motion carried over";
    EXPECT_EQ(client.ps.origin[0], 100.0f);
    EXPECT_EQ(client.ps.origin[1], -50.0f);
    EXPECT_EQ(player->flags & FL_GODMODE, 0) << "god mode ends with the life";
    EXPECT_TRUE(player->flags & 0x1000);
    EXPECT_EQ(std::string(Scr_StringText(player->classname)), "player");
    EXPECT_EQ(player->handler, ENT_HANDLER_CLIENT);
    EXPECT_EQ(player->contents, 0x2000000);
    EXPECT_TRUE(player->takeDamage);
    EXPECT_EQ(client.ps.commandTime, level.time) << "the spawn's think ran its 100 ms";
    EXPECT_EQ(client.spawnTime, level.time);
    EXPECT_EQ(level.spawningClient, 0);
    EXPECT_EQ(player->state.lerp.pos.trBase[0], 100.0f) << "the entity state is the new one";
    EXPECT_EQ(G_TagLinkParent(player), nullptr) << "off the carrier";
    EXPECT_EQ(client.buttons, 0x1);
    EXPECT_EQ(client.latchedButtons, 0) << "an attack held into the spawn is no new press";

    // The old use target was let go properly: freeing it later leaves the
    // handle of a new target alone.
    gentity *lever = G_Spawn();
    G_SetEntityHandle(&client.useTarget, lever);
    G_ReleaseEntity(button);
    EXPECT_EQ(G_EntityHandleTarget(&client.useTarget), lever);
}

// A player spawned dead (a script's spawn while the session is "dead") is
// not solid, not hit and not sent as a living player.
TEST_F(GameClients, ASpawnWhileDeadLeavesTheBodyOutOfPlay)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Ghost"), "");
    GameHarness_Begin(&harness, 0);
    g_clients[0].sess.sessionState = SESS_STATE_DEAD;
    const float origin[3] = {0.0f, 0.0f, 10.0f};
    const float angles[3] = {0.0f, 0.0f, 0.0f};
    G_SpawnClient(&g_entities[0], origin, angles);
    const gentity &player = g_entities[0];
    EXPECT_EQ(player.contents, 0);
    EXPECT_EQ(player.takeDamage, 0);
    EXPECT_TRUE(player.svFlags & SVF_NOCLIENT);
    EXPECT_FALSE(player.svFlags & SVF_HITBOXES);
    EXPECT_EQ(g_clients[0].ps.pm_type, 7);
}
} // namespace

namespace
{
// Who hears a talker: his team (or everybody with "voice_global", or a
// listener in intermission), in the same session state unless dead chat is
// on, himself only with local echo, and an enemy with the eavesdrop perk
// within its radius and angle.
TEST_F(GameClients, VoiceReachesTeamStateAndEavesdroppers)
{
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(GameHarness_Connect(&harness, i, "V"), "");
        GameHarness_Begin(&harness, i);
        GameHarness_Spawn(&harness, i, i * 100.0f, 0, 10, 0);
        svs.clients[i].sendVoice = 1;
    }
    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_AXIS;
    g_clients[2].sess.cs.team = TEAM_ALLIES;
    Dvar_AssignFloatByName("perk_parabolicRadius", 400.0f);
    Dvar_AssignFloatByName("perk_parabolicAngle", 45.0f);
    const struct
    {
        const char *what;
        std::function<void()> set;
        bool hears[3];
    } cases[] = {
        {"plain", [] {}, {false, true, false}},
        {"local echo", [] { Dvar_AssignBoolByName("voice_localEcho", true); }, {true, true, false}},
        {"global", [] { Dvar_AssignBoolByName("voice_global", true); }, {false, true, true}},
        {"enemy in intermission", [] { g_clients[2].sess.sessionState = SESS_STATE_INTERMISSION; },
         {false, true, false}},
        {"enemy and talker in intermission",
         [] {
             g_clients[0].sess.sessionState = SESS_STATE_INTERMISSION;
             g_clients[2].sess.sessionState = SESS_STATE_INTERMISSION;
         },
         {false, false, true}},
        {"dead teammate", [] { g_clients[1].sess.sessionState = SESS_STATE_DEAD; }, {false, false, false}},
        {"dead teammate, dead chat",
         [] {
             g_clients[1].sess.sessionState = SESS_STATE_DEAD;
             Dvar_AssignBoolByName("voice_deadChat", true);
         },
         {false, true, false}},
        {"eavesdropper facing the talker",
         [] {
             g_clients[2].ps.perks |= 0x200;
             g_clients[2].ps.viewangles[1] = 180.0f;
         },
         {false, true, true}},
        {"eavesdropper facing away", [] { g_clients[2].ps.perks |= 0x200; }, {false, true, false}},
        {"eavesdropper out of range",
         [] {
             g_clients[2].ps.perks |= 0x200;
             g_clients[2].ps.viewangles[1] = 180.0f;
             Dvar_AssignFloatByName("perk_parabolicRadius", 150.0f);
         },
         {false, true, false}},
    };
    for (const auto &c : cases)
    {
        for (int i = 0; i < 3; ++i)
        {
            g_clients[i].sess.sessionState = SESS_STATE_PLAYING;
            g_clients[i].ps.perks = 0;
            g_clients[i].ps.viewangles[1] = 0.0f;
        }
        Dvar_AssignBoolByName("voice_localEcho", false);
        Dvar_AssignBoolByName("voice_global", false);
        Dvar_AssignBoolByName("voice_deadChat", false);
        Dvar_AssignFloatByName("perk_parabolicRadius", 400.0f);
        c.set();
        bool listens[MAX_GAME_CLIENTS] = {};
        G_SelectVoiceListeners(&g_entities[0], listens);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(listens[i], c.hears[i]) << c.what << ": listener " << i;
    }
}
} // namespace

namespace
{
// A rider's client info names the vehicle and seat; a rider flag without a
// vehicle is warned of and names none; an owner that does not carry the
// player is a game error.
TEST_F(GameClients, ARiderWithoutItsVehicleIsWarnedOfOrDropped)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Rider"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
    gentity *player = &g_entities[0];
    GameClient &client = g_clients[0];
    client.ps.pm_flags |= 0x100000;
    client.sess.cs.attachedVehEntNum = 80;
    client.sess.cs.attachedVehSlotIndex = 2;
    EngineEnv_StartPrintCollect();
    G_UpdateClientInfo(player);
    EngineEnv_StopPrintCollect();
    EXPECT_NE(EngineEnv_Printed().find("G_UpdateClientInfo(): Veh attached, but no ownerNum\n"), std::string::npos);
    EXPECT_EQ(client.sess.cs.attachedVehEntNum, ENTITYNUM_NONE);
    EXPECT_EQ(client.sess.cs.attachedVehSlotIndex, 0);

    gentity *crate = G_Spawn(); // owns the player, but is no vehicle
    G_SetEntityHandle(&player->owner, crate);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { G_UpdateClientInfo(player); }, &error));
    EXPECT_EQ(error, "VehicleGetPlayerRideSlot(): player ent #0 was not using vehicle.\n");
}
} // namespace

namespace
{
// A connect starts a spectator that watches nobody, moves at full speed and
// names its own slot; the begin puts it in the world as a spectator.
TEST_F(GameClients, AConnectStartsAFreshSpectatorWatchingNobody)
{
    g_clients[5].sess.killCamEntity = 9;
    g_clients[5].sess.spectatorClient = 3;
    g_clients[5].ps.moveSpeedScaleMultiplier = 0.25f;
    ASSERT_EQ(GameHarness_Connect(&harness, 5, "Fresh"), "");
    const GameClient &client = g_clients[5];
    EXPECT_EQ(client.sess.killCamEntity, -1);
    EXPECT_EQ(client.sess.spectatorClient, -1);
    EXPECT_EQ(client.sess.cs.team, TEAM_FREE);
    EXPECT_EQ(client.ps.moveSpeedScaleMultiplier, 1.0f);
    EXPECT_EQ(g_entities[5].state.clientNum, 5);
    EXPECT_EQ(g_entities[5].client, &g_clients[5]);
    EXPECT_EQ(client.sess.pers, svs.clients[5].scriptPersId);
    GameHarness_Begin(&harness, 5);
    EXPECT_EQ(client.ps.pm_type, 4);
}

// A disconnect lets go of the use target: its handle goes back to the pool.
TEST_F(GameClients, ADisconnectLetsGoOfTheUseTarget)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 3, "Leaver"), "");
    GameHarness_Begin(&harness, 3);
    GameHarness_Spawn(&harness, 3, 0, 0, 10, 0);
    gentity *lever = G_Spawn();
    const int free = G_FreeEntityHandleCount();
    G_SetEntityHandle(&g_clients[3].useTarget, lever);
    ASSERT_EQ(G_FreeEntityHandleCount(), free - 1);
    GameHarness_ClientCommand(&harness, 3, "disconnect");
    EXPECT_EQ(G_FreeEntityHandleCount(), free);
    EXPECT_EQ(G_EntityHandleTarget(&g_clients[3].useTarget), nullptr);
}

// The view angles given become the view and the entity's angles; the delta
// from the command's angles is held to -180..180. On a turret a prone player's
// view is the turret's to clamp, not the prone body's.
TEST_F(GameClients, ViewAnglesTurnTheDeltaTheShortWay)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Turner"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
    GameClient &client = g_clients[0];
    PlayerState &ps = client.ps;
    const struct
    {
        int commandYaw; // in 65536ths of a turn
        float yaw, delta;
    } cases[] = {{0, 350.0f, -10.0f}, {16384, 0.0f, -90.0f}, {49152, 90.0f, -180.0f}, {0, 10.0f, 10.0f}};
    for (const auto &c : cases)
    {
        client.sess.cmd.angles[1] = c.commandYaw;
        const float angles[3] = {0.0f, c.yaw, 0.0f};
        G_SetClientViewAngles(&g_entities[0], angles);
        EXPECT_NEAR(ps.delta_angles[1], c.delta, 0.01f) << c.yaw;
        EXPECT_EQ(ps.viewangles[1], c.yaw);
        EXPECT_EQ(g_entities[0].currentAngles[1], c.yaw);
    }
    client.sess.cmd.angles[1] = 0;

    ps.pm_flags |= 0x1;
    ps.proneDirection = 0.0f;
    ps.proneTorsoPitch = 0.0f;
    Dvar_AssignTextByName("bg_prone_yawcap", "85", DVAR_SOURCE_INTERNAL);
    ps.eFlags |= 0x100;
    const float angles[3] = {60.0f, 150.0f, 0.0f};
    G_SetClientViewAngles(&g_entities[0], angles);
    EXPECT_EQ(ps.viewangles[1], 150.0f) << "on a turret";
    EXPECT_EQ(ps.viewangles[0], 60.0f);
}
} // namespace
