// The client think: command-time clamps, repeated commands, inactivity
// warning and drop, the event ring window, fall damage in integers, the
// anti-lag time, trigger touches once per contact and the snapshot copy.
#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_items.h"
#include "server_game/g_missile.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_taglink.h"

#include "tests/server_game/g_level_fixture.h"
#include "tests/support/bsp_writer.h"
#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "tests/support/g_game_harness.h"
#include "universal/dvar.h"

#include "server/sv_local.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

namespace
{
class ClientThink : public GameLevelTest
{
protected:
    void SetUp() override
    {
        GameLevelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Mover"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
        GameHarness_TakeEvents(&harness);
    }

    PlayerState &ps() { return g_clients[0].ps; }
};

TEST_F(ClientThink, CommandTimesAreClampedAndAMoveCoversAtMost200ms)
{
    const int now = level.time;
    const struct
    {
        int commandTimeBefore;
        int serverTime;
        int commandTimeAfter;
    } cases[] = {
        {now - 50, now + 5000, now + 200},   // far in the future runs at +200
        {now - 1500, now - 5000, now - 1000}, // far behind runs at -1000
    };
    for (const auto &c : cases)
    {
        ps().commandTime = c.commandTimeBefore;
        UserCmd cmd = GameHarness_Command(&harness);
        cmd.serverTime = c.serverTime;
        GameHarness_Think(&harness, 0, cmd);
        EXPECT_EQ(ps().commandTime, c.commandTimeAfter) << c.serverTime - now;
    }

    // A 350 ms gap moves as 200 ms: the same as the shared move run over 200 ms.
    ps().commandTime = now - 350;
    ps().origin[0] = 0.0f;
    ps().velocity[0] = 100.0f;
    PlayerState reference = ps();
    const UserCmd command = GameHarness_Command(&harness);
    GameHarness_Think(&harness, 0, command);
    EXPECT_EQ(ps().commandTime, now);
    EXPECT_GT(ps().origin[0], 0.0f);

    reference.commandTime = now - 200;
    PlayerMoveContext pm = {};
    pm.ps = &reference;
    pm.cmd = command;
    pm.previousCmd = command;
    pm.contentsMask = 0x2810011;
    pm.side = PM_SIDE_SERVER;
    PM_RunPlayerMove(&pm);
    EXPECT_FLOAT_EQ(ps().origin[0], reference.origin[0]);

    // The same command again (msec 0) changes nothing.
    const float moved = ps().origin[0];
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
    EXPECT_FLOAT_EQ(ps().origin[0], moved);
    EXPECT_EQ(g_entities[0].currentOrigin[0], ps().origin[0]) << "the entity follows the move";

    // In the air nothing slows the drift: 201 ms behind still moves for 200 ms.
    harness.time += 1000;
    level.time = harness.time;
    ps().commandTime = level.time - 201;
    ps().origin[0] = 0.0f;
    ps().origin[2] = 100.0f;
    ps().velocity[0] = 100.0f;
    ps().velocity[2] = 0.0f;
    ps().groundEntityNum = ENTITYNUM_NONE;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
    EXPECT_NEAR(ps().origin[0], 20.0f, 0.05f);
}

TEST_F(ClientThink, AntilagTimeFollowsTheNewestCommand)
{
    const int now = level.time;
    G_ClampClientCommandTime(0, now - 40);
    EXPECT_EQ(g_clients[0].antilagTime, now - 40);
    G_ClampClientCommandTime(0, now - 80);
    EXPECT_EQ(g_clients[0].antilagTime, now - 40) << "an older command does not move it back";
    G_ClampClientCommandTime(0, now - 9000);
    EXPECT_EQ(g_clients[0].antilagTime, now - 40);
    g_clients[0].antilagTime = now + 5000; // stale, from a restarted level
    G_ClampClientCommandTime(0, now - 9000);
    EXPECT_EQ(g_clients[0].antilagTime, now - 1000) << "at most 1000 ms behind";
    g_clients[0].antilagTime = now; // a command of this very frame is not stale
    G_ClampClientCommandTime(0, now - 40);
    EXPECT_EQ(g_clients[0].antilagTime, now);
}

TEST_F(ClientThink, InactivityWarnsThenDrops)
{
    Dvar_AssignTextByName("g_inactivity", "30", DVAR_SOURCE_INTERNAL);
    harness.time += 50;
    level.time = harness.time;
    const int start = level.time;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness, 0, 127)); // moving sets the deadline
    EXPECT_EQ(g_clients[0].inactivityTime, start + 30000);

    auto thinkAt = [&](int msec, int buttons = 0) {
        harness.time = start + msec;
        level.time = harness.time;
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness, buttons));
    };
    auto warnings = [] {
        int n = 0;
        for (const std::string &text : GameHarness_ReliableCommands(0))
            n += text == "c \"GAME_INACTIVEDROPWARNING\"";
        return n;
    };
    thinkAt(19000);
    thinkAt(20000);
    EXPECT_EQ(warnings(), 0) << "not yet at exactly 10 s before";
    thinkAt(20050);
    thinkAt(21000);
    EXPECT_EQ(warnings(), 1) << "the warning comes once, 10 s before";
    thinkAt(25000, 0x1); // attack restarts the 30 s
    EXPECT_EQ(g_clients[0].inactivityTime, start + 55000);
    EXPECT_EQ(g_clients[0].inactivityWarning, 0);
    thinkAt(26000, 0x400); // and so does a jump
    EXPECT_EQ(g_clients[0].inactivityTime, start + 56000);
    thinkAt(56000);
    EXPECT_FALSE(GameHarness_Dropped(0)) << "the deadline itself is still in time";
    // A repeated command (no time passed) is no activity: it changes nothing.
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness, 0, 127));
    EXPECT_EQ(g_clients[0].inactivityTime, start + 56000);
    thinkAt(56050);
    EXPECT_TRUE(GameHarness_Dropped(0));
}

TEST_F(ClientThink, AnInactivityLimitPastTheClocksRangeNeverDropsAtOnce)
{
    Dvar_AssignTextByName("g_inactivity", "3000000", DVAR_SOURCE_INTERNAL);
    harness.time += 50;
    level.time = harness.time;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness, 0, 127));
    EXPECT_EQ(g_clients[0].inactivityTime, INT_MAX);
    harness.time += 50;
    level.time = harness.time;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
    EXPECT_FALSE(GameHarness_Dropped(0));
    EXPECT_EQ(g_clients[0].inactivityWarning, 0);

    // A spawn under that limit starts the same far deadline.
    GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
    EXPECT_EQ(g_clients[0].inactivityTime, INT_MAX);
    harness.time += 50;
    level.time = harness.time;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
    EXPECT_FALSE(GameHarness_Dropped(0)) << "a player standing still after the spawn stays";
}

TEST_F(ClientThink, TheFramesGravityIsTheDvarRoundedAndHeldToTheIntRange)
{
    const struct
    {
        const char *gravity;
        int expected;
    } cases[] = {{"800.5", 801}, {"1e10", INT_MAX}};
    for (const auto &c : cases)
    {
        Dvar_AssignTextByName("g_gravity", c.gravity, DVAR_SOURCE_INTERNAL);
        GameHarness_Frame(&harness);
        EXPECT_EQ(ps().gravity, c.expected) << c.gravity;
    }
    Dvar_AssignTextByName("g_gravity", "800", DVAR_SOURCE_INTERNAL);
}

TEST_F(ClientThink, LocalClientsAreNeverDropped)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Host", "", true), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 200, 0, 10, 0);
    Dvar_AssignTextByName("g_inactivity", "5", DVAR_SOURCE_INTERNAL);
    g_clients[1].inactivityTime = level.time - 1;
    harness.time += 100;
    level.time = harness.time;
    GameHarness_Think(&harness, 1, GameHarness_Command(&harness));
    EXPECT_FALSE(GameHarness_Dropped(1));
}

TEST(ClientEvents, RingWindowAndFallDamage)
{
    const struct
    {
        int oldSequence, current, start;
    } windows[] = {
        {10, 12, 10},  // two new events
        {2, 12, 8},    // at most the ring's four
        {250, 3, -1},  // wrapped: 250 is -6, then held to 4 back
        {100, 10, 6},  // more than 64 ahead: unwrapped to -156, then 4 back
        {76, 12, 76},  // exactly 64 ahead is no wrap: nothing runs
        {77, 12, 8},   // one more is
    };
    for (const auto &w : windows)
        EXPECT_EQ(G_ClientEventWindowStart(w.oldSequence, w.current), w.start) << w.oldSequence;

    const struct
    {
        int parameter, maxHealth, damage;
    } falls[] = {{0, 100, 0}, {1, 100, 1}, {29, 100, 29}, {99, 100, 99}, {100, 100, 110},
                 {150, 100, 110}, {50, 150, 75}, {33, 120, 39}, {-5, 100, 0},
                 // A script's huge maximum health: the share, never a wrapped one.
                 {50, 1000000000, 500000000}, {99, INT_MAX, 2126008810}, {100, 1000000000, 1100000000},
                 {255, INT_MAX, INT_MAX}};
    for (const auto &f : falls)
        EXPECT_EQ(G_FallDamage(f.parameter, f.maxHealth), f.damage) << f.parameter << " of " << f.maxHealth;
}

TEST_F(ClientThink, EventsRunOnceAndLandingHurts)
{
    g_entities[0].takeDamage = 1;
    g_entities[0].health = 100;
    PlayerState &p = ps();
    const int old = p.eventSequence;
    p.events[old & 3] = 19; // reload start
    p.eventParms[old & 3] = 0;
    p.events[(old + 1) & 3] = 106 + 3; // a landing pain
    p.eventParms[(old + 1) & 3] = 29;
    p.eventSequence = old + 2;
    G_RunClientEvents(&g_entities[0], old);
    EXPECT_EQ(GameHarness_TakeEvents(&harness), std::vector<std::string>{"0 reload_start"});
    EXPECT_EQ(g_entities[0].health, 71) << "29 of 100 health";

    // Only the landing pains hurt: both ends of their range and nothing beside.
    const struct
    {
        int event;
        int health;
    } landings[] = {{EV_LANDING_PAIN_DEFAULT - 1, 71}, {EV_LANDING_PAIN_DEFAULT, 61},
                    {EV_LANDING_PAIN_PAINTEDMETAL, 51}, {EV_LANDING_PAIN_PAINTEDMETAL + 1, 51}};
    for (const auto &l : landings)
    {
        const int seq = p.eventSequence;
        p.events[seq & 3] = l.event;
        p.eventParms[seq & 3] = 10;
        p.eventSequence = seq + 1;
        G_RunClientEvents(&g_entities[0], seq);
        EXPECT_EQ(g_entities[0].health, l.health) << l.event;
    }
}

std::vector<GameDamageEvent> s_killEvents;
void RecordKill(const GameDamageEvent *event)
{
    if (event->kind == GDE_PLAYER_KILLED)
        s_killEvents.push_back(*event);
}

// A grenade that goes off in the hand kills by its thrower: the player alone
// without one, and by the grenade even when the player threw it back itself.
TEST_F(ClientThink, GrenadeSuicideKillsByTheThrowBackOwner)
{
    const struct
    {
        int owner;
        int attacker;
        int meansOfDeath;
    } cases[] = {{ENTITYNUM_NONE, 0, MOD_SUICIDE}, {0, 0, MOD_GRENADE}};
    G_SetDamageEventHook(RecordKill);
    for (const auto &c : cases)
    {
        s_killEvents.clear();
        GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
        PlayerState &p = ps();
        p.throwBackGrenadeOwner = c.owner;
        const int old = p.eventSequence;
        p.events[old & 3] = EV_GRENADE_SUICIDE;
        p.eventParms[old & 3] = 0;
        p.eventSequence = old + 1;
        G_RunClientEvents(&g_entities[0], old);
        ASSERT_EQ(s_killEvents.size(), 1u) << c.owner;
        EXPECT_EQ(s_killEvents[0].attacker, c.attacker);
        EXPECT_EQ(s_killEvents[0].meansOfDeath, c.meansOfDeath) << c.owner;
    }

    // Either god mode keeps the player alive.
    for (const int flag : {FL_GODMODE, FL_DEMI_GODMODE})
    {
        s_killEvents.clear();
        GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
        g_entities[0].flags |= flag;
        PlayerState &p = ps();
        const int old = p.eventSequence;
        p.events[old & 3] = EV_GRENADE_SUICIDE;
        p.eventSequence = old + 1;
        G_RunClientEvents(&g_entities[0], old);
        EXPECT_TRUE(s_killEvents.empty()) << flag;
        EXPECT_GT(g_entities[0].health, 0) << flag;
        g_entities[0].flags &= ~flag;
    }
    G_SetDamageEventHook(nullptr);
}

// With smoothing on, the think and the end of the frame both give the entity a
// snapped position that extrapolates along the velocity for 50 ms.
TEST_F(ClientThink, SmoothClientsExtrapolateInTheThinkAndAtTheEndOfTheFrame)
{
    Dvar_AssignBoolByName("g_smoothClients", true);
    for (int pass = 0; pass < 2; ++pass)
    {
        gentity *e = &g_entities[0];
        e->state.lerp.pos = Trajectory{};
        ps().origin[0] = 10.75f;
        ps().velocity[0] = 0.0f;
        if (pass == 0)
            G_FinishClientFrame(e);
        else
        {
            ps().commandTime = level.time - 50;
            GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
        }
        EXPECT_EQ(e->state.lerp.pos.trType, TR_LINEAR_STOP) << pass;
        EXPECT_EQ(e->state.lerp.pos.trDuration, 50) << pass;
        EXPECT_EQ(e->state.lerp.pos.trTime, level.time) << pass;
        EXPECT_EQ(e->state.lerp.pos.trBase[0], std::trunc(ps().origin[0])) << pass;
        EXPECT_EQ(e->state.lerp.pos.trDelta[0], ps().velocity[0]) << pass;
    }
}

// A client whose last command is more than a second old is marked on its
// entity for the other clients.
TEST_F(ClientThink, ALaggingClientIsMarkedOnItsEntity)
{
    gentity *e = &g_entities[0];
    g_clients[0].lastCmdTime = level.time - 1001;
    G_FinishClientFrame(e);
    EXPECT_TRUE(e->state.lerp.eFlags & 0x80);
    g_clients[0].lastCmdTime = level.time - 1000;
    G_FinishClientFrame(e);
    EXPECT_FALSE(e->state.lerp.eFlags & 0x80);
}

// The think advances the camera's offset as the client does, so that a shot
// goes where the player sees: 50 ms into a damage kick of 10 degrees at the
// hip the view is 7.5 degrees up, and nothing is left after 500 ms.
TEST_F(ClientThink, TheDamageKickTurnsTheFireViewOffset)
{
    const struct
    {
        int sinceDamage;
        float pitch;
    } cases[] = {{50, 7.5f}, {100, 10.0f}, {500, 0.0f}};
    GameClient &client = g_clients[0];
    for (const auto &c : cases)
    {
        const UserCmd command = GameHarness_Command(&harness);
        ps().commandTime = command.serverTime - 50;
        ps().fWeaponPosFrac = 0.0f;
        client.lastDamageTime = command.serverTime - c.sinceDamage;
        client.damageKickPitch = 10.0f;
        client.damageKickRoll = 0.0f;
        GameHarness_Think(&harness, 0, command);
        EXPECT_FLOAT_EQ(client.fireViewOffset[0], c.pitch) << c.sinceDamage;
        EXPECT_FLOAT_EQ(client.fireViewOffset[1], 0.0f) << c.sinceDamage;
    }
}

TEST_F(ClientThink, SnapshotCopyHidesThePlayerOutsideTheWorld)
{
    PlayerState out;
    ps().hud.archival[0].type = 1;
    ps().hud.archival[1].type = 2;
    ps().hud.current[0].type = 1;
    ps().otherFlags |= 0x4;
    ps().hud.current[1].type = 3;
    ASSERT_EQ(G_CopyClientStateForSnapshot(0, &out), 1);
    EXPECT_EQ(out.hud.current[0].type, 0) << "the current list is the live client's own";
    EXPECT_EQ(out.hud.current[1].type, 0);
    EXPECT_EQ(out.hud.archival[0].type, 1);
    EXPECT_EQ(out.hud.archival[1].type, 2);
    EXPECT_EQ(out.origin[0], ps().origin[0]);
    ps().otherFlags &= ~0x4;
    out.origin[0] = 5.0f;
    EXPECT_EQ(G_CopyClientStateForSnapshot(0, &out), 0);
    EXPECT_EQ(out.origin[0], 0.0f);
}

int s_triggerTouches;
void CountTriggerTouch(gentity *, gentity *, int)
{
    ++s_triggerTouches;
}

TEST_F(ClientThink, TriggerTouchesOncePerFrameAndOnlyOnContact)
{
    entityHandlers[ENT_HANDLER_TRIGGER_MULTIPLE].touch = CountTriggerTouch;
    gentity *near = G_Spawn();
    gentity *far = G_Spawn();
    for (gentity *t : {near, far})
    {
        t->handler = ENT_HANDLER_TRIGGER_MULTIPLE;
        t->contents = 0x400000 | 0x8;
        for (int i = 0; i < 3; ++i)
        {
            t->mins[i] = -32.0f;
            t->maxs[i] = 32.0f;
        }
    }
    near->currentOrigin[2] = 10.0f;
    far->currentOrigin[0] = 300.0f;
    G_LinkEntity(near);
    G_LinkEntity(far);
    s_triggerTouches = 0;
    GameHarness_Frame(&harness);
    EXPECT_EQ(s_triggerTouches, 1);
    std::vector<std::string> touches;
    for (const std::string &e : GameHarness_TakeEvents(&harness))
        if (e.find("touch") != std::string::npos)
            touches.push_back(e);
    const std::vector<std::string> expected = {std::to_string(G_EntityNumber(near)) + " touch 0",
                                               "0 touch " + std::to_string(G_EntityNumber(near))};
    EXPECT_EQ(touches, expected);
    entityHandlers[ENT_HANDLER_TRIGGER_MULTIPLE].touch = nullptr;
}

TEST_F(ClientThink, SpectatorsAndIntermissionDoNotMoveThePlayer)
{
    g_clients[0].sess.sessionState = SESS_STATE_INTERMISSION;
    ps().velocity[0] = 100.0f;
    const float x = ps().origin[0];
    harness.time += 100;
    level.time = harness.time;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness, 0x1));
    EXPECT_EQ(ps().origin[0], x);
    EXPECT_EQ(g_clients[0].buttons, 0x1);
    GameHarness_Frame(&harness);
    EXPECT_EQ(ps().pm_type, 5);
    EXPECT_EQ(g_entities[0].state.eType, ET_INVISIBLE);

    // A spectator's archive search stays within what the archive holds.
    SV_ClearArchive();
    g_clients[0].sess.sessionState = SESS_STATE_SPECTATOR;
    g_clients[0].sess.spectatorClient = 0;
    g_clients[0].sess.archiveTime = 1000000000;
    GameHarness_Frame(&harness);
    // Nothing archived yet: the time falls to 0 and the live state is shown.
    EXPECT_EQ(g_clients[0].sess.archiveTime, 0);
    EXPECT_EQ(g_clients[0].sess.spectatorClient, 0);
}
} // namespace

namespace
{
TEST_F(ClientThink, ClientInfoTakesModelsAndAttachTags)
{
    gentity &e = g_entities[0];
    e.model = 12;
    e.attachModels[1] = 30;
    e.attachTags[1] = Scr_InternText("j_head");
    ASSERT_TRUE(G_UpdateClientInfo(&e));
    const ClientState &cs = g_clients[0].sess.cs;
    EXPECT_EQ(cs.modelindex, 12);
    EXPECT_EQ(cs.attachModelIndex[1], 30);
    ASSERT_GT(cs.attachTagIndex[1], 0);
    EXPECT_EQ(GameHarness_Configstring(CS_PLAYER_ATTACH_TAGS + cs.attachTagIndex[1]), "j_head");
    EXPECT_EQ(cs.attachModelIndex[0], 0);
    EXPECT_EQ(cs.attachedVehEntNum, ENTITYNUM_NONE);
    EXPECT_EQ(G_AnimClientInfo(0)->modelDirty, 1) << "a changed name rebuilds the instance";
    EXPECT_FALSE(G_UpdateClientInfo(&e)) << "nothing changed";
}

TEST_F(ClientThink, OverlappingPlayersArePushedApart)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Other"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 10, 0, 10, 0);
    g_clients[0].ps.velocity[0] = 50.0f;
    GameHarness_Frame(&harness);
    EXPECT_LT(g_clients[0].ps.velocity[0], 0.0f) << "pushed away from the other, on +x";
    EXPECT_EQ(g_clients[0].ps.pm_time, 300);
    EXPECT_TRUE(g_clients[1].ps.pm_flags & 0x80);
}
} // namespace

namespace
{
TEST_F(ClientThink, DamageFeedbackBytesAreTruncatedAndHeldToAByte)
{
    GameClient &client = g_clients[0];
    client.sess.maxHealth = 100;
    client.damageBlood = 250; // more than 127 % of the health
    client.damageFrom[0] = 1.0f;
    client.damageFrom[1] = -0.0001f; // a yaw just under 360
    client.damageFrom[2] = 0.0f;
    const int events = client.ps.damageEvent;
    G_DamageFeedback(&g_entities[0]);
    EXPECT_EQ(client.ps.damageCount, 127);
    EXPECT_EQ(client.ps.damageYaw, 255);
    EXPECT_EQ(client.ps.damagePitch, 0);
    EXPECT_EQ(client.ps.aimSpreadScale, 127.0f);
    EXPECT_EQ(client.ps.damageEvent, events + 1);
    EXPECT_EQ(client.damageBlood, 0);
    EXPECT_EQ(client.lastDamageTime, level.time - 20);

    client.damageBlood = 10;
    client.damageFromWorld = 1;
    G_DamageFeedback(&g_entities[0]);
    EXPECT_EQ(client.ps.damageYaw, 255);
    EXPECT_EQ(client.ps.damagePitch, 255);
    EXPECT_EQ(client.ps.damageCount, 10);
    EXPECT_EQ(client.damageFromWorld, 0);

    // A kick range of one value gives that kick, whatever the damage.
    Dvar_AssignFloatByName("bg_viewKickMin", 5.0f);
    Dvar_AssignFloatByName("bg_viewKickMax", 5.0f);
    client.damageBlood = 100;
    client.damageFromWorld = 1;
    G_DamageFeedback(&g_entities[0]);
    EXPECT_FLOAT_EQ(client.damageKickPitch, -5.0f);
    Dvar_AssignFloatByName("bg_viewKickMax", 90.0f);

    // The spread from damage is held to 255.
    client.ps.aimSpreadScale = 200.0f;
    client.damageBlood = 56; // 256: just over
    G_DamageFeedback(&g_entities[0]);
    EXPECT_EQ(client.ps.aimSpreadScale, 255.0f);

    // The count shown stays 500 ms after the hit, and goes after that.
    client.ps.damageCount = 7;
    client.lastDamageTime = level.time - 500;
    G_DamageFeedback(&g_entities[0]);
    EXPECT_EQ(client.ps.damageCount, 7);
    client.lastDamageTime = level.time - 501;
    G_DamageFeedback(&g_entities[0]);
    EXPECT_EQ(client.ps.damageCount, 0);

    // A player without a maximum health takes no feedback (and no division by it).
    client.sess.maxHealth = 0;
    client.damageBlood = 50;
    const int before = client.ps.damageEvent;
    G_DamageFeedback(&g_entities[0]);
    EXPECT_EQ(client.ps.damageEvent, before);
    client.sess.maxHealth = 100;
    client.damageBlood = 0;
}
} // namespace

namespace
{
TEST(CompassPick, Packing)
{
    const struct
    {
        int client;
        float dx, dy, yaw;
        int x, y, yawByte;
    } cases[] = {
        {5, 0.0f, 0.0f, 0.0f, 255, 255, 0},
        {5, 100.4f, -100.6f, 90.0f, 280, 231, 64},   // (100 + 2) / 4 = 25; (-100 + 2) / 4 = -24 toward zero
        {63, 4096.0f, 0.0f, -90.0f, 511, 255, 192},  // scaled to 1024; a negative yaw wraps first
        {1, 2048.0f, -2044.0f, 359.9f, 511, 1, 255}, // both scaled by 0.5: 1024 and -1021
        {2, -1022.5f, 0.0f, 0.0f, 0, 255, 0},        // rounds to -1022, the lowest kept as it is
        {3, 1025.0f, 502.0f, 0.0f, 511, 380, 0},     // just over 1024 scales the other axis too
    };
    for (const auto &c : cases)
    {
        const int packed = G_PackCompassPick(c.client, c.dx, c.dy, c.yaw);
        EXPECT_EQ(packed & 0x3F, c.client);
        EXPECT_EQ((packed >> 6) & 0x1FF, c.x) << c.dx;
        EXPECT_EQ((packed >> 15) & 0x1FF, c.y) << c.dy;
        EXPECT_EQ((packed >> 24) & 0xFF, c.yawByte) << c.yaw;
    }
}
} // namespace

namespace
{
TEST_F(ClientThink, MantleBlockerHoldsThePlayerAndGoes)
{
    const float top[3] = {32, 0, 64};
    gentity *blocker = G_SpawnMantleBlocker(&g_entities[0], top, 400);
    EXPECT_EQ(G_EntityHandleTarget(&blocker->owner), &g_entities[0]);
    EXPECT_EQ(G_EntityHandleTarget(&blocker->launcher), &g_entities[0]);
    EXPECT_EQ(blocker->svFlags, 33);
    EXPECT_EQ(blocker->contents, 0x10000);
    EXPECT_EQ(blocker->state.eType, ET_INVISIBLE);
    EXPECT_TRUE(blocker->linked);
    EXPECT_EQ(blocker->maxs[2], g_entities[0].maxs[2]);
    EXPECT_EQ(blocker->nextThink, level.time + 500 + 400);
    GameHarness_Frame(&harness, 850);
    EXPECT_TRUE(blocker->inUse);
    GameHarness_Frame(&harness, 50);
    EXPECT_FALSE(blocker->inUse) << "its think frees it";
}
} // namespace

namespace
{
struct TriggerTouchProbe
{
    int count;
    int self;
    int other;
};
TriggerTouchProbe s_probe;
void ProbeTouch(gentity *self, gentity *other, int)
{
    ++s_probe.count;
    s_probe.self = G_EntityNumber(self);
    s_probe.other = G_EntityNumber(other);
}

// A trigger box of 64 units centred at (x, 0, 10).
gentity *SpawnTriggerAt(float x)
{
    gentity *t = G_Spawn();
    t->handler = ENT_HANDLER_TRIGGER_MULTIPLE;
    t->contents = 0x400000 | 0x8;
    for (int i = 0; i < 3; ++i)
    {
        t->mins[i] = -32.0f;
        t->maxs[i] = 32.0f;
    }
    t->currentOrigin[0] = x;
    t->currentOrigin[2] = 10.0f;
    G_LinkEntity(t);
    return t;
}

// Only a player that walks (normal or frozen) meets triggers, and only by
// contact of its box at the player state's origin: the 20 units around the
// bounds only gather the candidates.
TEST_F(ClientThink, TriggerTouchesNeedAWalkingPlayerInContact)
{
    const EntityTouchFunc savedTrigger = entityHandlers[ENT_HANDLER_TRIGGER_MULTIPLE].touch;
    entityHandlers[ENT_HANDLER_TRIGGER_MULTIPLE].touch = ProbeTouch;
    gentity *player = &g_entities[0];
    gentity *trigger = SpawnTriggerAt(0.0f);
    const struct
    {
        int pmType;
        bool touches;
    } types[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {7, false}};
    for (const auto &t : types)
    {
        s_probe = {};
        ps().pm_type = t.pmType;
        G_TouchTriggersForClient(player);
        EXPECT_EQ(s_probe.count, t.touches ? 1 : 0) << "move type " << t.pmType;
        if (t.touches)
        {
            EXPECT_EQ(s_probe.self, G_EntityNumber(trigger));
            EXPECT_EQ(s_probe.other, 0);
        }
    }
    ps().pm_type = 0;
    GameHarness_TakeEvents(&harness);

    // 10 units beyond the player's box: a candidate, but no contact.
    G_ReleaseEntity(trigger);
    trigger = SpawnTriggerAt(57.0f);
    s_probe = {};
    G_TouchTriggersForClient(player);
    EXPECT_EQ(s_probe.count, 0) << "near is not touching";
    EXPECT_TRUE(GameHarness_TakeEvents(&harness).empty());
    // The player state's origin counts, not where the entity was linked.
    ps().origin[0] = 40.0f;
    G_TouchTriggersForClient(player);
    EXPECT_EQ(s_probe.count, 1) << "the moved player state touches";
    ps().origin[0] = 0.0f;

    // Without a touch handler on either side nothing is said; with only the
    // player's, both notifies go and no handler runs on the trigger.
    entityHandlers[ENT_HANDLER_TRIGGER_MULTIPLE].touch = nullptr;
    ps().origin[0] = 40.0f;
    GameHarness_TakeEvents(&harness);
    G_TouchTriggersForClient(player);
    EXPECT_TRUE(GameHarness_TakeEvents(&harness).empty()) << "no handler on either side";
    const EntityTouchFunc savedPlayer = entityHandlers[player->handler].touch;
    const int playerRow = player->handler;
    entityHandlers[playerRow].touch = ProbeTouch;
    s_probe = {};
    G_TouchTriggersForClient(player);
    const std::vector<std::string> expected = {std::to_string(G_EntityNumber(trigger)) + " touch 0",
                                               "0 touch " + std::to_string(G_EntityNumber(trigger))};
    EXPECT_EQ(GameHarness_TakeEvents(&harness), expected);
    EXPECT_EQ(s_probe.count, 0) << "the player's own handler is not run by a trigger";
    entityHandlers[playerRow].touch = savedPlayer;
    entityHandlers[ENT_HANDLER_TRIGGER_MULTIPLE].touch = savedTrigger;
    ps().origin[0] = 0.0f;
}
} // namespace

namespace
{
// A spectator moves freely at 400 units a second unless free look is
// forbidden (speed 0); watching a player (otherFlags 0x2) it does not move.
// A spectator is never linked into the world.
TEST_F(ClientThink, ASpectatorFliesOnlyWithFreeLook)
{
    const struct
    {
        int restrictions;
        int otherFlags;
        bool moves;
    } cases[] = {{0, 0, true}, {0x10, 0, false}, {0, 0x2, false}};
    GameClient &client = g_clients[0];
    for (const auto &c : cases)
    {
        GameHarness_Spawn(&harness, 0, 0, 0, 100, 0);
        client.sess.sessionState = SESS_STATE_SPECTATOR;
        client.sess.spectateRestrictions = c.restrictions;
        client.ps.otherFlags = c.otherFlags;
        client.ps.pm_type = 0;
        harness.time += 100;
        level.time = harness.time;
        client.ps.commandTime = level.time - 100;
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness, 0, 127));
        if (c.moves)
        {
            EXPECT_GT(client.ps.origin[0], 1.0f) << c.restrictions;
            EXPECT_EQ(client.ps.speed, 400);
        }
        else
            EXPECT_EQ(client.ps.origin[0], 0.0f) << c.restrictions << " " << c.otherFlags;
        EXPECT_EQ(client.ps.pm_type, c.otherFlags & 0x2 ? 0 : 4) << c.otherFlags;
        if (!(c.otherFlags & 0x2))
        {
            EXPECT_FALSE(g_entities[0].linked);
            EXPECT_EQ(g_entities[0].currentOrigin[0], client.ps.origin[0]);
        }
    }
    client.sess.spectateRestrictions = 0;
}

class SpectatorFollow : public ClientThink
{
protected:
    void SetUp() override
    {
        ClientThink::SetUp();
        if (HasFatalFailure())
            return;
        SV_ClearArchive();
        for (int slot = 1; slot <= 2; ++slot)
        {
            ASSERT_EQ(GameHarness_Connect(&harness, slot, "Watched"), "");
            GameHarness_Begin(&harness, slot);
            GameHarness_Spawn(&harness, slot, 100.0f * slot, 0, 10, 0);
            g_clients[slot].sess.cs.team = TEAM_AXIS;
        }
        g_clients[0].sess.sessionState = SESS_STATE_SPECTATOR;
        GameHarness_TakeEvents(&harness);
    }

    void Press(int buttons)
    {
        harness.time += 50;
        level.time = harness.time;
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness, buttons));
    }
};

// Attack follows the next player, 0x800 the previous one; a change of 0x4
// leaves the following when free look is allowed and no script forces it.
TEST_F(SpectatorFollow, ButtonsCycleAndLeaveTheFollowing)
{
    GameClient &client = g_clients[0];
    Press(0x1);
    EXPECT_EQ(client.sess.followClient, 1);
    Press(0x1);
    EXPECT_EQ(client.sess.followClient, 1) << "only a new press cycles";
    Press(0);
    Press(0x800);
    EXPECT_EQ(client.sess.followClient, 2) << "back past itself and the empty slots";
    Press(0x800 | 0x4);
    EXPECT_EQ(client.sess.followClient, -1) << "0x4 pressed leaves";
    client.sess.followClient = 2;
    Press(0x800);
    EXPECT_EQ(client.sess.followClient, -1) << "and so does 0x4 released";

    // Free look forbidden, or a watched client forced by script: 0x4 keeps it.
    const struct
    {
        int restrictions;
        int spectatorClient;
    } keeps[] = {{0x10, -1}, {0, 1}};
    for (const auto &k : keeps)
    {
        client.sess.spectateRestrictions = k.restrictions;
        client.sess.spectatorClient = k.spectatorClient;
        client.sess.followClient = 2;
        Press(0x4);
        Press(0);
        EXPECT_EQ(client.sess.followClient, 2) << k.restrictions << " " << k.spectatorClient;
    }
    client.sess.spectateRestrictions = 0;
    client.sess.spectatorClient = -1;
}
} // namespace

namespace
{
// The end of a spectator's frame shows the followed player's state (its own
// eFlags bit 0x100000 alone kept) and marks what the client may do: 0x2
// watching, 0x8 may leave, 0x10 when free look is forbidden.
TEST_F(SpectatorFollow, TheFollowedPlayersStateIsShownWithTheWatchMarks)
{
    GameClient &client = g_clients[0];
    g_clients[1].ps.eFlags = 0x40;
    const struct
    {
        int restrictions;
        int otherFlags; // of 0x1e
    } cases[] = {{0, 0x2 | 0x8}, {0x10, 0x2 | 0x8 | 0x10}};
    for (const auto &c : cases)
    {
        client.ps.eFlags = 0x100000;
        client.ps.otherFlags = 0x4;
        client.sess.spectateRestrictions = c.restrictions;
        client.sess.followClient = 1;
        G_FinishClientFrame(&g_entities[0]);
        EXPECT_EQ(client.ps.clientNum, 1) << c.restrictions;
        EXPECT_EQ(client.ps.origin[0], g_clients[1].ps.origin[0]);
        EXPECT_EQ(client.ps.eFlags, 0x100040) << "the watched flags, and only its own 0x100000";
        EXPECT_EQ(client.ps.otherFlags & 0x1e, c.otherFlags) << c.restrictions;
        EXPECT_EQ(g_entities[0].state.eType, ET_INVISIBLE);
        EXPECT_EQ(g_entities[0].contents, 0);
        EXPECT_EQ(g_entities[0].takeDamage, 0);
    }

    // A script's forced watch clears 0x18, and the kill-cam entity comes with it.
    const struct
    {
        int killCam;
        int shown;
    } killCams[] = {{-1, ENTITYNUM_NONE}, {80, 80}};
    for (const auto &k : killCams)
    {
        client.sess.spectateRestrictions = 0x10;
        client.sess.spectatorClient = 2;
        client.sess.killCamEntity = k.killCam;
        client.sess.archiveTime = 0;
        G_FinishClientFrame(&g_entities[0]);
        EXPECT_EQ(client.sess.followClient, 2);
        EXPECT_EQ(client.ps.clientNum, 2);
        EXPECT_EQ(client.ps.killCamEntity, k.shown) << k.killCam;
        EXPECT_EQ(client.ps.otherFlags & 0x1e, 0x2);
    }
}

// A followed player of a team the client may not watch ends the following;
// the end of the frame then tells whether any team may be watched (0x8).
TEST_F(SpectatorFollow, AForbiddenTeamEndsTheFollowing)
{
    GameClient &client = g_clients[0];
    const struct
    {
        int restrictions;
        int mark8;
    } cases[] = {{0x2, 0x8}, {0x7, 0}};
    for (const auto &c : cases)
    {
        client.sess.spectateRestrictions = c.restrictions;
        client.sess.followClient = 1;
        client.ps.otherFlags = 0x18;
        G_FinishClientFrame(&g_entities[0]);
        EXPECT_EQ(client.sess.followClient, -1) << c.restrictions;
        EXPECT_EQ(client.ps.clientNum, 0) << "its own state";
        EXPECT_EQ(client.ps.otherFlags & 0x1a, c.mark8) << c.restrictions;
    }

    // A forced watch of a forbidden team searches back through the archive
    // in 50 ms steps to its end, and then the watching ends.
    client.sess.spectateRestrictions = 0x2;
    client.sess.spectatorClient = 1;
    client.sess.killCamEntity = 80;
    client.sess.archiveTime = 120;
    G_FinishClientFrame(&g_entities[0]);
    EXPECT_EQ(client.sess.archiveTime, 0);
    EXPECT_EQ(client.sess.spectatorClient, -1);
    EXPECT_EQ(client.sess.killCamEntity, -1);
    EXPECT_EQ(client.sess.followClient, -1);
    client.sess.spectateRestrictions = 0;
}

// Back in play, the end of the frame finds the state of the player last
// watched and spawns the client again where that view stood, level and with
// its yaw.
TEST_F(SpectatorFollow, PlayingAgainAfterWatchingRespawnsTheClient)
{
    GameClient &client = g_clients[0];
    client.sess.followClient = 1;
    g_clients[1].ps.viewangles[0] = 30.0f;
    g_clients[1].ps.viewangles[1] = 45.0f;
    G_FinishClientFrame(&g_entities[0]);
    ASSERT_EQ(client.ps.clientNum, 1);
    const int spawns = client.ps.stats[4];
    client.sess.sessionState = SESS_STATE_PLAYING;
    G_FinishClientFrame(&g_entities[0]);
    EXPECT_EQ(client.ps.clientNum, 0);
    EXPECT_EQ(client.ps.stats[4], spawns + 1) << "a spawn";
    EXPECT_NEAR(client.ps.origin[0], g_clients[1].ps.origin[0], 0.01f);
    EXPECT_NEAR(client.ps.viewangles[1], 45.0f, 0.01f);
    EXPECT_NEAR(client.ps.viewangles[0], 0.0f, 0.01f) << "only the yaw is taken";
    EXPECT_EQ(client.ps.otherFlags & 0x6, 0x4) << "in the world, watching nobody";
    EXPECT_TRUE(g_entities[0].linked);
    EXPECT_EQ(g_entities[0].state.eType, ET_PLAYER);
}
} // namespace

namespace
{
// While the player picks a place on the map, a confirm press turns the two
// command bytes into a point of the compass map (by its corner, size and
// north), a cancel press says so, and only the bits 0x1300 stay pressed.
TEST_F(ClientThink, LocationSelectionConfirmsAPointOrCancels)
{
    level.compassMapUpperLeft[0] = -500.0f;
    level.compassMapUpperLeft[1] = 400.0f;
    level.compassMapWorldSize[0] = 1000.0f;
    level.compassMapWorldSize[1] = 800.0f;
    const struct
    {
        float northX, northY;
        int first, second;
        int buttons;
        const char *notify; // null: none
    } cases[] = {
        // North up the map: u = v = 1 gives the far corner.
        {0.0f, 1.0f, 127, 127, 0x10000 | 0x1 | 0x100, "0 confirm_location 500 -400 0"},
        // North along +x: a = 0, b = 800 x 128 / 255.
        {1.0f, 0.0f, -128, 0, 0x10000, "0 confirm_location -901.569 400 0"},
        {0.0f, 1.0f, 0, 0, 0x20000 | 0x1, "0 cancel_location"},
        {0.0f, 1.0f, 127, -128, 0x10000 | 0x20000, "0 confirm_location 500 400 0"},
    };
    for (const auto &c : cases)
    {
        level.compassNorth[0] = c.northX;
        level.compassNorth[1] = c.northY;
        ps().locationSelectionInfo = 1;
        harness.time += 50;
        level.time = harness.time;
        g_clients[0].buttons = 0;
        g_clients[0].buttonsSinceLastFrame = 0;
        GameHarness_TakeEvents(&harness);
        UserCmd cmd = GameHarness_Command(&harness, c.buttons);
        cmd.selectedLocation[0] = static_cast<int8_t>(c.first);
        cmd.selectedLocation[1] = static_cast<int8_t>(c.second);
        GameHarness_Think(&harness, 0, cmd);
        std::vector<std::string> notifies;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            if (e.find("_location") != std::string::npos)
                notifies.push_back(e);
        EXPECT_EQ(notifies, std::vector<std::string>{c.notify}) << c.buttons;
        EXPECT_EQ(g_clients[0].buttons, c.buttons & 0x1300) << c.buttons;
        EXPECT_EQ(g_clients[0].latchedButtons, c.buttons & 0x1300) << c.buttons;
    }

    // Not selecting: the buttons stay as pressed and nothing is said.
    ps().locationSelectionInfo = 0;
    harness.time += 50;
    level.time = harness.time;
    g_clients[0].buttons = 0;
    GameHarness_TakeEvents(&harness);
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness, 0x10000 | 0x1));
    for (const std::string &e : GameHarness_TakeEvents(&harness))
        EXPECT_EQ(e.find("_location"), std::string::npos) << e;
    EXPECT_EQ(g_clients[0].buttons, 0x10001);
}

// The intermission takes the player out of play and publishes the team scores.
TEST_F(ClientThink, IntermissionFreezesThePlayerAndPublishesTheScores)
{
    level.teamScores[0] = 7;
    level.teamScores[1] = 3;
    g_clients[0].sess.sessionState = SESS_STATE_INTERMISSION;
    ps().otherFlags = 0x1f;
    ps().eFlags = 0x200040 | 0x4;
    g_clients[0].sess.viewModelIndex = 5;
    G_FinishClientFrame(&g_entities[0]);
    EXPECT_EQ(GameHarness_Configstring(4), "7");
    EXPECT_EQ(GameHarness_Configstring(5), "3");
    EXPECT_EQ(ps().otherFlags, 0x3);
    EXPECT_EQ(ps().eFlags, 0x4);
    EXPECT_EQ(ps().pm_type, 5);
    EXPECT_EQ(ps().viewmodelIndex, 0);
    const gentity &e = g_entities[0];
    EXPECT_EQ(e.takeDamage, 0);
    EXPECT_EQ(e.contents, 0);
    EXPECT_TRUE(e.svFlags & SVF_NOCLIENT);
    EXPECT_FALSE(e.svFlags & SVF_HITBOXES);
}
} // namespace

namespace
{
// The compass shows one player a frame that the client cannot see: a
// teammate, or anyone once enemies count (the dvar, the team's radar or the
// client's own); the scan goes on after the last pick and wraps.
// The room split in two halves at x = 0 that do not see each other.
class CompassSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BspTestMap map = BspTest_BoxRoom();
        map.clusters = {{{-512, -512, 0}, {0, 512, 256}, {0}}, {{0, -512, 0}, {512, 512, 256}, {1}}};
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
        const int teams[] = {TEAM_AXIS, TEAM_AXIS, TEAM_ALLIES, TEAM_AXIS};
        for (int slot = 0; slot <= 3; ++slot)
        {
            ASSERT_EQ(GameHarness_Connect(&harness, slot, "Mate"), "");
            GameHarness_Begin(&harness, slot);
            g_clients[slot].sess.cs.team = teams[slot];
            // The client in the west half, the others in the east one.
            GameHarness_Spawn(&harness, slot, slot ? 100.0f * slot : -100.0f, 0, 10, 0);
        }
        // Slot 3 is dead: never shown.
        g_clients[3].sess.sessionState = SESS_STATE_DEAD;
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    int Pick(int last)
    {
        g_clients[0].lastCompassPick = last;
        const float eye[3] = {-100.0f, 0.0f, 70.0f};
        const int packed = G_SelectCompassPlayer(&g_entities[0], eye);
        return packed ? (packed & 0x3F) : -1;
    }

    GameHarness harness;
};

TEST_F(CompassSelection, TeammatesUnseenOrEveryoneWhenEnemiesCount)
{
    EXPECT_EQ(Pick(ENTITYNUM_NONE), 1) << "from slot 0: the teammate";
    EXPECT_EQ(Pick(1), 1) << "the enemy and the dead are passed over, the scan wraps";
    EXPECT_EQ(Pick(63), 1) << "after the last slot it wraps to 0";
    g_entities[1].svFlags |= SVF_BROADCAST; // in view: the snapshots show him already
    EXPECT_EQ(Pick(ENTITYNUM_NONE), -1);
    g_entities[1].svFlags &= ~SVF_BROADCAST;
    GameHarness_Spawn(&harness, 1, -200.0f, 0, 10, 0); // in the client's half
    EXPECT_EQ(Pick(ENTITYNUM_NONE), -1);
    GameHarness_Spawn(&harness, 1, 100.0f, 0, 10, 0);

    // Enemies count.
    const std::function<void(bool)> ways[] = {
        [](bool on) { Dvar_AssignBoolByName("g_compassShowEnemies", on); },
        [](bool on) { level.teamHasRadar[TEAM_AXIS] = on; },
        [](bool on) { g_clients[0].hasRadar = on; },
    };
    for (const auto &way : ways)
    {
        way(true);
        EXPECT_EQ(Pick(1), 2) << "the enemy after the last pick";
        EXPECT_EQ(Pick(2), 1);
        way(false);
    }

    // No team: nothing unless enemies count; a spectator: never.
    g_clients[0].sess.cs.team = TEAM_FREE;
    EXPECT_EQ(Pick(ENTITYNUM_NONE), -1);
    g_clients[0].hasRadar = 1;
    EXPECT_EQ(Pick(ENTITYNUM_NONE), 1);
    g_clients[0].sess.cs.team = TEAM_SPECTATOR;
    EXPECT_EQ(Pick(ENTITYNUM_NONE), -1);
    g_clients[0].hasRadar = 0;
    g_clients[0].sess.cs.team = TEAM_AXIS;
}

// The end of the frame stores the pick and lights eFlags 0x800000 while the
// picked player has 0x400000.
TEST_F(CompassSelection, TheFramesPickCarriesThePickedPlayersFlag)
{
    g_clients[1].ps.eFlags |= 0x400000;
    G_FinishClientFrame(&g_entities[0]);
    EXPECT_EQ(g_clients[0].ps.iCompassPlayerInfo & 0x3F, 1);
    EXPECT_EQ(g_clients[0].lastCompassPick, 1);
    EXPECT_TRUE(g_clients[0].ps.eFlags & 0x800000);
    g_clients[1].ps.eFlags &= ~0x400000;
    G_FinishClientFrame(&g_entities[0]);
    EXPECT_FALSE(g_clients[0].ps.eFlags & 0x800000);
    g_clients[1].sess.cs.team = TEAM_ALLIES;
    G_FinishClientFrame(&g_entities[0]);
    EXPECT_EQ(g_clients[0].ps.iCompassPlayerInfo, 0);
    EXPECT_EQ(g_clients[0].lastCompassPick, ENTITYNUM_NONE);
}
} // namespace

namespace
{
// A player linked to another entity rides it: each frame puts him where his
// link says, frozen in place (dead: frozen dead), and his player state follows.
TEST_F(ClientThink, ALinkedPlayerRidesItsCarrier)
{
    gentity *player = &g_entities[0];
    gentity *carrier = G_Spawn();
    G_SetEntityOrigin(carrier, (const float[3]){0.0f, 0.0f, 0.0f});
    G_LinkEntity(carrier);
    const float start = ps().origin[2];
    ASSERT_EQ(G_LinkToTag(player, carrier, 0), 1);
    G_StoreTagOffset(player);
    const struct
    {
        int session;
        int pmType;
    } cases[] = {{SESS_STATE_PLAYING, 1}, {SESS_STATE_DEAD, 8}};
    float x = 0.0f;
    for (const auto &c : cases)
    {
        g_clients[0].sess.sessionState = c.session;
        x += 40.0f;
        const float place[3] = {x, 16.0f, 0.0f};
        G_SetEntityOrigin(carrier, place);
        G_LinkEntity(carrier);
        GameHarness_Frame(&harness);
        EXPECT_NEAR(ps().origin[0], x, 0.01f) << c.session;
        EXPECT_NEAR(ps().origin[1], 16.0f, 0.01f) << c.session;
        EXPECT_NEAR(ps().origin[2], start, 0.01f) << c.session;
        EXPECT_NEAR(player->currentOrigin[0], x, 0.01f);
        EXPECT_EQ(ps().pm_type, c.pmType) << c.session;
        EXPECT_EQ(player->state.lerp.pos.trDelta[0], 0.0f);
    }

    // Let go, the next frame walks again.
    g_clients[0].sess.sessionState = SESS_STATE_PLAYING;
    G_UnlinkFromTag(player);
    GameHarness_Frame(&harness);
    EXPECT_EQ(ps().pm_type, 0);
}
} // namespace

namespace
{
// With the snapshot archive filled (the watched player walking 10 units a
// frame), a spectator is shown the watched player as he was: archiveTime and
// psOffsetTime back from now. Script times of any size reach at most as far
// back as the archive holds.
class SpectatorArchive : public SpectatorFollow
{
protected:
    void SetUp() override
    {
        SpectatorFollow::SetUp();
        if (HasFatalFailure())
            return;
        for (int step = 1; step <= 10; ++step)
        {
            g_clients[1].sess.cs.team = TeamAt(step);
            gentity *walker = &g_entities[1];
            const float origin[3] = {100.0f + 10.0f * step, 0.0f, 10.0f};
            G_UnlinkEntity(walker);
            Vec3_Copy(origin, walker->client->ps.origin);
            G_SetEntityOrigin(walker, origin);
            G_LinkEntity(walker);
            GameHarness_Frame(&harness, 50);
            SV_ArchiveSnapshot();
        }
    }

    // The watched player's team when the archive took that step.
    virtual int TeamAt(int) { return TEAM_AXIS; }

    // Where the spectator sees client 1 after the end of its frame.
    float Shown(int spectatorClient, int archiveMsec, int psOffset)
    {
        GameClient &client = g_clients[0];
        client.sess.spectatorClient = spectatorClient;
        client.sess.followClient = 1;
        client.sess.archiveTime = archiveMsec;
        client.sess.psOffsetTime = psOffset;
        G_FinishClientFrame(&g_entities[0]);
        EXPECT_EQ(client.ps.clientNum, 1);
        return client.ps.origin[0];
    }
};

TEST_F(SpectatorArchive, TheWatchedPlayerIsShownAsHeWas)
{
    const float now = g_clients[1].ps.origin[0];
    ASSERT_EQ(now, 200.0f);
    EXPECT_EQ(Shown(-1, 0, 0), now) << "following live";
    const float back200 = Shown(-1, 200, 0);
    EXPECT_LT(back200, now);
    EXPECT_GE(back200, now - 40.0f);
    EXPECT_EQ(Shown(-1, 100, 100), back200) << "the follow adds the offset";
    EXPECT_EQ(Shown(1, 300, 100), back200) << "a forced watch takes the offset off";

    // As far back as the archive goes: the first archived step.
    const float oldest = Shown(-1, 100, INT_MAX);
    EXPECT_EQ(oldest, 110.0f);
    EXPECT_EQ(Shown(1, 100, INT_MIN), oldest);
    EXPECT_EQ(g_clients[0].sess.spectatorClient, 1) << "still watching";
}
} // namespace

namespace
{
// The events the scripts hear of: each one its notify, the pullbacks with
// the weapon's name; events beside them say nothing.
TEST_F(ClientThink, EventsTellTheScripts)
{
    const int rifle = G_FindItemWeapon("rifle_mp", true);
    ASSERT_NE(rifle, 0);
    const struct
    {
        int event;
        int parm;
        const char *notify; // null: none
    } cases[] = {
        {EV_RELOAD_START_NOTIFY, 0, "0 reload_start"},
        {EV_RELOAD_ADDAMMO, 0, "0 reload"},
        {EV_PULLBACK_WEAPON, rifle, "0 grenade_pullback rifle_mp"},
        {EV_PREP_OFFHAND, rifle, "0 grenade_pullback rifle_mp"},
        {EV_DETONATE, 0, "0 detonate"},
        {EV_RELOAD_ADDAMMO + 1, 0, nullptr},
        {EV_DETONATE + 1, 0, nullptr},
    };
    PlayerState &p = ps();
    for (const auto &c : cases)
    {
        GameHarness_TakeEvents(&harness);
        const int old = p.eventSequence;
        p.events[old & 3] = c.event;
        p.eventParms[old & 3] = c.parm;
        p.eventSequence = old + 1;
        G_RunClientEvents(&g_entities[0], old);
        const std::vector<std::string> expected = c.notify ? std::vector<std::string>{c.notify}
                                                           : std::vector<std::string>{};
        EXPECT_EQ(GameHarness_TakeEvents(&harness), expected) << c.event;
    }
}
} // namespace

namespace
{
// Damage from a direction kicks the view by the hit's share of the health
// scaled and held to the kick range: pitch by its forward part, roll against
// its right part; the direction's yaw and pitch go out in 256 steps a turn.
TEST_F(ClientThink, DamageFromADirectionKicksTheViewThatWay)
{
    Dvar_AssignFloatByName("bg_viewKickScale", 0.2f);
    Dvar_AssignFloatByName("bg_viewKickMin", 5.0f);
    Dvar_AssignFloatByName("bg_viewKickMax", 10.0f);
    GameClient &client = g_clients[0];
    client.sess.maxHealth = 100;
    ps().viewangles[0] = 0.0f;
    ps().viewangles[1] = 0.0f;
    const struct
    {
        float from[3];
        int blood;
        float kickPitch, kickRoll;
        int yaw, pitch;
    } cases[] = {
        {{1, 0, 0}, 40, 8.0f, 0.0f, 0, 0},     // from ahead: 40 x 0.2
        {{0, -1, 0}, 40, 0.0f, -8.0f, 192, 0}, // from the right
        {{0, 1, 0}, 10, 0.0f, 5.0f, 64, 0},    // from the left, held up to the least kick
        {{-1, 0, 0}, 90, -10.0f, 0.0f, 128, 0}, // from behind, held down to the most
    };
    for (const auto &c : cases)
    {
        Vec3_Copy(c.from, client.damageFrom);
        client.damageBlood = c.blood;
        client.damageFromWorld = 0;
        ps().aimSpreadScale = 0.0f;
        G_DamageFeedback(&g_entities[0]);
        EXPECT_NEAR(client.damageKickPitch, c.kickPitch, 1e-4f) << c.from[0] << " " << c.from[1];
        EXPECT_NEAR(client.damageKickRoll, c.kickRoll, 1e-4f) << c.from[0] << " " << c.from[1];
        EXPECT_EQ(ps().damageYaw, c.yaw) << c.from[0] << " " << c.from[1];
        EXPECT_EQ(ps().damagePitch, c.pitch);
        EXPECT_EQ(ps().aimSpreadScale, static_cast<float>(c.blood));
    }

    // Dead players take no feedback.
    ps().pm_type = 7;
    client.damageBlood = 40;
    const int events = ps().damageEvent;
    G_DamageFeedback(&g_entities[0]);
    EXPECT_EQ(ps().damageEvent, events);
    EXPECT_EQ(client.damageBlood, 40);
    ps().pm_type = 0;
    client.damageBlood = 0;
    Dvar_AssignFloatByName("bg_viewKickMax", 90.0f);
}
} // namespace

namespace
{
// Without a limit nobody is dropped: the deadline keeps a minute ahead and
// the warning mark is cleared.
TEST_F(ClientThink, NoInactivityLimitKeepsTheDeadlineAMinuteAhead)
{
    Dvar_AssignTextByName("g_inactivity", "0", DVAR_SOURCE_INTERNAL);
    g_clients[0].inactivityTime = level.time - 5000;
    g_clients[0].inactivityWarning = 1;
    harness.time += 100;
    level.time = harness.time;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
    EXPECT_FALSE(GameHarness_Dropped(0));
    EXPECT_EQ(g_clients[0].inactivityTime, level.time + 60000);
    EXPECT_EQ(g_clients[0].inactivityWarning, 0);
}
} // namespace

namespace
{
// Two living players standing in each other are pushed apart along their
// horizontal difference: a moving one at the eject speed, a still one keeps
// its speed (none); both get 300 ms of the push mark. Boxes apart in height
// or in plan, a dead or not-playing other, or a dead pusher push nobody.
TEST_F(ClientThink, OverlappingPlayersArePushedApartOnlyWhenTheyOverlap)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Other"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 10, 0, 10, 0);
    Dvar_AssignIntByName("g_playerCollisionEjectSpeed", 40);
    const struct
    {
        const char *what;
        float dx, dz;
        float v0, v1; // speeds along +x and +y
        int otherHealth, otherSession, ownHealth;
        bool pushed;
        float after0, after1; // x velocities after
    } cases[] = {
        {"one moving", 10, 0, 50, 0, 100, SESS_STATE_PLAYING, 100, true, -40, 0},
        {"both moving", 10, 0, 50, 30, 100, SESS_STATE_PLAYING, 100, true, -40, 40},
        {"both still", 10, 0, 0, 0, 100, SESS_STATE_PLAYING, 100, true, 0, 0},
        {"touching sides", 29.5f, 0, 50, 0, 100, SESS_STATE_PLAYING, 100, true, -40, 0},
        {"apart in plan", 31, 0, 50, 0, 100, SESS_STATE_PLAYING, 100, false, 50, 0},
        {"above the head", 10, 71, 50, 0, 100, SESS_STATE_PLAYING, 100, false, 50, 0},
        {"other dead", 10, 0, 50, 0, 0, SESS_STATE_PLAYING, 100, false, 50, 0},
        {"other not playing", 10, 0, 50, 0, 100, SESS_STATE_DEAD, 100, false, 50, 0},
        {"pusher dead", 10, 0, 50, 0, 100, SESS_STATE_PLAYING, 0, false, 50, 0},
    };
    for (const auto &c : cases)
    {
        PlayerState &a = g_clients[0].ps;
        PlayerState &b = g_clients[1].ps;
        const float oa[3] = {0.0f, 0.0f, 10.0f};
        const float ob[3] = {c.dx, 0.0f, 10.0f + c.dz};
        Vec3_Copy(oa, a.origin);
        Vec3_Copy(ob, b.origin);
        a.velocity[0] = c.v0;
        a.velocity[1] = 0.0f;
        b.velocity[0] = 0.0f;
        b.velocity[1] = c.v1;
        a.pm_time = b.pm_time = 0;
        a.pm_flags &= ~0x80;
        b.pm_flags &= ~0x80;
        g_entities[1].health = c.otherHealth;
        g_clients[1].sess.sessionState = c.otherSession;
        g_entities[0].health = c.ownHealth;
        G_FinishClientFrame(&g_entities[0]);
        EXPECT_EQ(a.pm_time, c.pushed ? 300 : 0) << c.what;
        EXPECT_EQ(b.pm_time, c.pushed ? 300 : 0) << c.what;
        EXPECT_EQ((b.pm_flags & 0x80) != 0, c.pushed) << c.what;
        EXPECT_NEAR(a.velocity[0], c.after0, 0.5f) << c.what;
        EXPECT_NEAR(b.velocity[0], c.after1, 0.5f) << c.what;
        if (c.pushed)
        {
            EXPECT_NEAR(b.velocity[1], 0.0f, 0.5f) << c.what << ": along the difference only";
        }
    }
    g_entities[0].health = 100;
}
} // namespace

namespace
{
// The end of a playing client's frame hands the client's own settings to its
// player state and entity.
TEST_F(ClientThink, ThePlayingFrameHandsTheClientsSettingsOn)
{
    GameClient &client = g_clients[0];
    gentity *player = &g_entities[0];
    client.sess.moveSpeedScale = 0.5f;
    client.freezeControls = 1;
    client.sess.viewModelIndex = 7;
    ps().deltaTime = 77;
    ps().aimSpreadScale = 51.0f;
    player->health = 42;
    player->state.loopSound = 5;
    G_FinishClientFrame(player);
    EXPECT_EQ(ps().moveSpeedScaleMultiplier, 0.5f);
    EXPECT_TRUE(ps().pm_flags & 0x800) << "frozen controls";
    EXPECT_EQ(ps().viewmodelIndex, 7);
    EXPECT_EQ(ps().deltaTime, 0);
    EXPECT_FLOAT_EQ(client.currentAimSpreadScale, 0.2f);
    EXPECT_EQ(ps().stats[0], 42);
    EXPECT_EQ(player->state.loopSound, 0);
    EXPECT_EQ(player->handler, ENT_HANDLER_CLIENT);
    client.freezeControls = 0;
    player->health = 0;
    G_FinishClientFrame(player);
    EXPECT_FALSE(ps().pm_flags & 0x800);
    EXPECT_EQ(player->handler, ENT_HANDLER_CLIENT_DEAD) << "no health: the dead row";
    player->health = 100;

    // The move type: noclip, ufo, last stand, else normal; noclip and ufo are
    // not solid.
    const struct
    {
        int noclip, ufo, lastStand;
        int pmType;
        int contents;
    } types[] = {{1, 0, 0, 2, 0}, {0, 1, 0, 3, 0}, {0, 0, 1, 6, 0x2000000}, {0, 0, 0, 0, 0x2000000}};
    for (const auto &t : types)
    {
        client.noclip = t.noclip;
        client.ufo = t.ufo;
        client.lastStand = t.lastStand;
        G_FinishClientFrame(player);
        EXPECT_EQ(ps().pm_type, t.pmType) << t.noclip << t.ufo << t.lastStand;
        EXPECT_EQ(player->contents, t.contents) << t.noclip << t.ufo << t.lastStand;
    }

    // Radar: the team's or the client's own.
    client.sess.cs.team = TEAM_AXIS;
    const struct
    {
        int teamRadar, ownRadar, enabled;
    } radars[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}};
    for (const auto &r : radars)
    {
        level.teamHasRadar[TEAM_AXIS] = r.teamRadar;
        client.hasRadar = r.ownRadar;
        G_FinishClientFrame(player);
        EXPECT_EQ(ps().radarEnabled != 0, r.enabled != 0) << r.teamRadar << r.ownRadar;
    }
    level.teamHasRadar[TEAM_AXIS] = 0;
    client.hasRadar = 0;

    // The flash mark 0x400000 lasts until the client's time for it.
    client.flashEndTime = level.time + 1;
    ps().eFlags |= 0x400000;
    G_FinishClientFrame(player);
    EXPECT_TRUE(ps().eFlags & 0x400000);
    client.flashEndTime = level.time;
    G_FinishClientFrame(player);
    EXPECT_FALSE(ps().eFlags & 0x400000);
}

// The think: the walking speed from "g_speed", a shellshock's mark dropped
// once it is over, the entity turned to the view's yaw alone.
TEST_F(ClientThink, TheThinkSetsSpeedShockAndTheEntitysYaw)
{
    Dvar_AssignIntByName("g_speed", 150);
    const struct
    {
        int shockEndsAfter; // ms after the command time
        bool marked;
    } shocks[] = {{1, true}, {0, false}, {-100, false}};
    for (const auto &s : shocks)
    {
        harness.time += 50;
        level.time = harness.time;
        ps().commandTime = level.time - 50;
        ps().shellshockTime = level.time + s.shockEndsAfter - 1000;
        ps().shellshockDuration = 1000;
        ps().pm_flags |= 0x10000;
        ps().delta_angles[0] = 30.0f; // the view looks down 30 degrees
        ps().delta_angles[1] = 45.0f;
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
        ASSERT_NEAR(ps().viewangles[0], 30.0f, 0.1f);
        EXPECT_EQ((ps().pm_flags & 0x10000) != 0, s.marked) << s.shockEndsAfter;
        EXPECT_EQ(ps().speed, 150);
        EXPECT_EQ(g_entities[0].currentAngles[0], 0.0f);
        EXPECT_NEAR(g_entities[0].currentAngles[1], 45.0f, 0.1f);
    }
    Dvar_AssignIntByName("g_speed", 190);
}

// Use and reload count as newly pressed on every command while held, until
// the use code marks them held (a use in progress); letting go clears it.
TEST_F(ClientThink, HeldUseCountsAsNewUntilMarkedHeld)
{
    GameClient &client = g_clients[0];
    auto press = [&](int buttons) {
        harness.time += 50;
        level.time = harness.time;
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness, buttons));
        return client.latchedButtons;
    };
    EXPECT_EQ(press(0x20 | 0x1), 0x21);
    EXPECT_EQ(press(0x20 | 0x1), 0x20) << "attack held is not new, use is";
    client.useHoldMark = 1;
    EXPECT_EQ(press(0x20), 0) << "held under the mark";
    EXPECT_EQ(client.useHoldMark, 1);
    press(0);
    EXPECT_EQ(client.useHoldMark, 0) << "let go";
    EXPECT_EQ(press(0x8), 0x8);
    EXPECT_EQ(press(0x8), 0x8) << "reload too";
}
} // namespace

namespace
{
// A move that queues an event (a landing) stamps the entity's event times
// with the level time; a move without one leaves them.
TEST_F(ClientThink, AMoveWithAnEventStampsTheEntitysEventTimes)
{
    gentity *player = &g_entities[0];
    const struct
    {
        float height, fall;
        bool event;
    } cases[] = {{0.0f, 0.0f, false}, {20.0f, -400.0f, true}};
    for (const auto &c : cases)
    {
        harness.time += 100;
        level.time = harness.time;
        ps().commandTime = level.time - 100;
        ps().origin[2] = c.height;
        ps().velocity[2] = c.fall;
        if (c.fall != 0.0f)
            ps().groundEntityNum = ENTITYNUM_NONE;
        player->eventTime = player->serverEventTime = 1;
        const int sequence = ps().eventSequence;
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
        ASSERT_EQ(ps().eventSequence != sequence, c.event) << c.height;
        EXPECT_EQ(player->eventTime, c.event ? level.time : 1) << c.height;
        EXPECT_EQ(player->serverEventTime, c.event ? level.time : 1) << c.height;
    }
}
} // namespace

namespace
{
// The snapshot copy clears the current hud list only up to its first free
// element, as the list is kept packed.
TEST_F(ClientThink, SnapshotCopyClearsTheCurrentHudUpToTheFirstFreeElement)
{
    ps().otherFlags |= 0x4;
    ps().hud.current[0].type = 1;
    ps().hud.current[1].type = 0;
    ps().hud.current[2].type = 4;
    PlayerState out;
    ASSERT_EQ(G_CopyClientStateForSnapshot(0, &out), 1);
    EXPECT_EQ(out.hud.current[0].type, 0);
    EXPECT_EQ(out.hud.current[2].type, 4);
    ps().hud.current[0].type = ps().hud.current[2].type = 0;
}

// Once per level time every client in use that does not watch another gets
// -1 in its fourth stat word.
TEST_F(ClientThink, TheFourthStatIsResetOncePerLevelTimeExceptWhileWatching)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Watcher"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Frame(&harness);
    ++level.time; // a level time no reset has seen
    ps().stats[3] = 5;
    g_clients[1].ps.stats[3] = 5;
    g_clients[1].ps.otherFlags |= 0x2;
    G_ResetClientStat3();
    EXPECT_EQ(ps().stats[3], -1);
    EXPECT_EQ(g_clients[1].ps.stats[3], 5) << "watching another player";
    ps().stats[3] = 7;
    G_ResetClientStat3();
    EXPECT_EQ(ps().stats[3], 7) << "once per level time";
    --level.time;
}

// Only a client in the game thinks: a connecting one's command does nothing.
TEST_F(ClientThink, AConnectingClientDoesNotThink)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Early"), "");
    GameClient &client = g_clients[1];
    client.ps.commandTime = level.time - 100;
    UserCmd cmd = GameHarness_Command(&harness, 0x1);
    G_ClientThinkCommand(&cmd, &g_entities[1]);
    EXPECT_EQ(client.ps.commandTime, level.time - 100);
    EXPECT_EQ(client.buttons, 0);
}
} // namespace

namespace
{
// A dead player's body falls through the living (the dead trace mask has no
// bodies); a living one lands on a head.
TEST_F(ClientThink, TheDeadFallThroughTheLiving)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Below"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 0, 0, 0, 0);
    const struct
    {
        int session, pmType;
        float landsAt;
    } cases[] = {{SESS_STATE_DEAD, 7, 0.0f}, {SESS_STATE_PLAYING, 0, 70.0f}};
    for (const auto &c : cases)
    {
        GameHarness_Spawn(&harness, 0, 0, 0, 100, 0);
        g_clients[0].sess.sessionState = c.session;
        for (int step = 0; step < 10; ++step)
        {
            ps().pm_type = c.pmType;
            harness.time += 100;
            level.time = harness.time;
            ps().commandTime = level.time - 100;
            GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
        }
        EXPECT_NEAR(ps().origin[2], c.landsAt, 0.5f) << c.session;
    }
}
} // namespace

namespace
{
// The watched player was of a team the spectator may not watch until 150 ms
// ago: a forced watch 250 ms back steps toward now by 50 ms until it finds a
// state it may show.
class SpectatorArchiveTeamChange : public SpectatorArchive
{
protected:
    int TeamAt(int step) override { return step <= 6 ? TEAM_ALLIES : TEAM_AXIS; }
};

TEST_F(SpectatorArchiveTeamChange, AForcedWatchStepsTowardNowToAStateItMayShow)
{
    g_clients[0].sess.spectateRestrictions = 0x4; // no allies
    EXPECT_EQ(Shown(1, 250, 0), 170.0f);
    EXPECT_EQ(g_clients[0].sess.archiveTime, 200);
    EXPECT_EQ(g_clients[0].sess.spectatorClient, 1);
    g_clients[0].sess.spectateRestrictions = 0;
}
} // namespace

namespace
{
// Switching to the frag grenade while a live grenade of the frag class lies
// under the hint picks it up to throw back, its thrower becoming the
// throw-back owner; without throw-back time the grenade stays.
TEST_F(ClientThink, SwitchingToTheFragPicksUpTheGrenadeToThrowBack)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Thrower"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 200, 0, 10, 0);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(weapon, 0);
    WeaponDef *def = BG_GetWeaponDef(weapon);
    const WeaponDef saved = *def;
    def->weaponType = WEAPTYPE_GRENADE;
    def->offhandClass = OFFHAND_FRAG;
    def->timedDetonation = 1;
    def->projExplosionType = PROJEXP_GRENADE;
    const float start[3] = {50, 0, 10};
    const float still[3] = {0, 0, 0};
    gentity *grenade = G_LaunchGrenade(&g_entities[1], start, still, weapon, 0, false, 3500);
    ASSERT_TRUE(grenade);
    ps().cursorHintEntIndex = G_EntityNumber(grenade);
    ps().throwBackGrenadeOwner = ENTITYNUM_NONE;
    const struct
    {
        int timeLeft;
        bool picked;
    } cases[] = {{0, false}, {2000, true}};
    for (const auto &c : cases)
    {
        ps().throwBackGrenadeTimeLeft = c.timeLeft;
        const int old = ps().eventSequence;
        ps().events[old & 3] = EV_SWITCH_OFFHAND;
        ps().eventParms[old & 3] = weapon;
        ps().eventSequence = old + 1;
        G_RunClientEvents(&g_entities[0], old);
        EXPECT_EQ(grenade->inUse, !c.picked) << c.timeLeft;
        EXPECT_EQ(ps().throwBackGrenadeOwner, c.picked ? 1 : ENTITYNUM_NONE) << c.timeLeft;
    }
    *def = saved;
}
} // namespace
