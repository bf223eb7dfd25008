// Damage and death: the hit-location table, the non-player road with its
// pain and die operations, the player road through the damage callback, death
// of players and radius damage with exposure.
#include "server_game/g_combat.h"

#include "server_game/g_client.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_mover.h"
#include "animation/dobj.h"
#include "client/client.h"
#include "player/bg_weapons.h"
#include "collision/cm_public.h"
#include "script/scr_builtins.h"
#include "script/scr_string.h"
#include "server/server.h"
#include "server_game/g_main.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_harness.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
std::vector<GameDamageEvent> s_events;
gentity *s_freeOnDamage;
// Moved to s_moveTo and linked there by the next "damage" notify.
gentity *s_moveOnDamage;
float s_moveTo[3];
struct Call
{
    const char *kind;
    int damage;
    float direction[3];
};
std::vector<Call> s_calls;

// Set off a flash grenade there at the next "damage" notify.
const float *s_flashOnDamage;

void RecordEvent(const GameDamageEvent *event)
{
    s_events.push_back(*event);
    if (event->kind == GDE_NOTIFY_DAMAGE && s_flashOnDamage)
    {
        const float *at = s_flashOnDamage;
        s_flashOnDamage = nullptr;
        G_FlashbangRadius(at, 100, 1, &g_entities[ENTITYNUM_WORLD], 0);
    }
    if (event->kind == GDE_NOTIFY_DAMAGE && s_freeOnDamage)
        G_ReleaseEntity(s_freeOnDamage);
    if (event->kind == GDE_NOTIFY_DAMAGE && s_moveOnDamage)
    {
        G_SetEntityOrigin(s_moveOnDamage, s_moveTo);
        G_LinkEntity(s_moveOnDamage);
        s_moveOnDamage = nullptr;
    }
}

void TestPain(gentity *, gentity *, int damage, const float *, int, const float *direction, int, int)
{
    s_calls.push_back({"pain", damage, {direction[0], direction[1], direction[2]}});
}

void TestDie(gentity *, gentity *, gentity *, int damage, int, int, const float *direction, int, int)
{
    s_calls.push_back({"die", damage, {direction[0], direction[1], direction[2]}});
}

class GameCombat : public GameLevelTest
{
protected:
    void SetUp() override
    {
        GameLevelTest::SetUp();
        s_events.clear();
        s_calls.clear();
        s_freeOnDamage = nullptr;
        s_moveOnDamage = nullptr;
        s_flashOnDamage = nullptr;
        G_SetDamageEventHook(RecordEvent);
        saved = entityHandlers[ENT_HANDLER_SCRIPT_MODEL];
        entityHandlers[ENT_HANDLER_SCRIPT_MODEL].pain = TestPain;
        entityHandlers[ENT_HANDLER_SCRIPT_MODEL].die = TestDie;
    }
    void TearDown() override
    {
        entityHandlers[ENT_HANDLER_SCRIPT_MODEL] = saved;
        G_SetDamageEventHook(nullptr);
        GameLevelTest::TearDown();
    }

    // A damageable box entity linked at a point.
    gentity *Target(float x, float y, float z, int health, int flags = 0)
    {
        gentity *entity = G_Spawn();
        entity->takeDamage = 1;
        entity->health = health;
        entity->flags = flags;
        entity->handler = ENT_HANDLER_SCRIPT_MODEL;
        entity->contents = 1;
        const float mins[3] = {-8, -8, -8};
        const float maxs[3] = {8, 8, 8};
        Vec3_Copy(mins, entity->mins);
        Vec3_Copy(maxs, entity->maxs);
        const float origin[3] = {x, y, z};
        G_SetEntityOrigin(entity, origin);
        G_LinkEntity(entity);
        return entity;
    }

    // A solid 40-unit cube linked at a point.
    static gentity *Wall(const float *at)
    {
        gentity *wall = G_Spawn();
        wall->contents = 0x1;
        const float mins[3] = {-20, -20, -20};
        const float maxs[3] = {20, 20, 20};
        Vec3_Copy(mins, wall->mins);
        Vec3_Copy(maxs, wall->maxs);
        G_SetEntityOrigin(wall, at);
        G_LinkEntity(wall);
        return wall;
    }

    EntityHandlerRow saved;
};

TEST_F(GameCombat, HitLocationTableKeepsDefaultsForWhatTheFileOmits)
{
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(0, HITLOC_HEAD), 1.5f);
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(0, HITLOC_HELMET), 1.4f);
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(0, HITLOC_R_FOOT), 0.5f);
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(0, HITLOC_NECK), 1.0f);
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(0, HITLOC_GUN), 0.0f);
    EXPECT_STREQ(G_HitLocationName(HITLOC_L_FOOT), "left_foot");
    EXPECT_NE(G_HitLocationScriptString(HITLOC_GUN), 0u);
    EXPECT_STREQ(G_MeansOfDeathName(MOD_IMPACT), "MOD_IMPACT");
    EXPECT_STREQ(G_MeansOfDeathName(16), "badMOD");
    EXPECT_EQ(G_MeansOfDeathForText("MOD_HEAD_SHOT"), MOD_HEAD_SHOT);
    EXPECT_EQ(G_MeansOfDeathForText("MOD_NOPE"), -1);

    // A location outside the table reads as none, in name, string and scale.
    for (const int outside : {-1, static_cast<int>(HITLOC_COUNT)})
    {
        EXPECT_STREQ(G_HitLocationName(outside), "none") << outside;
        EXPECT_EQ(G_HitLocationScriptString(outside), 0u) << outside;
        EXPECT_FLOAT_EQ(G_HitLocationDamageScale(0, outside), G_HitLocationDamageScale(0, HITLOC_NONE)) << outside;
    }
    EXPECT_STRNE(G_HitLocationName(HITLOC_COUNT - 1), "none");

    // A bullet weapon scales by its own multipliers, the last registered one
    // too; a turret's bullets and numbers past the weapons go by the table.
    const int last = BG_GetNumWeapons();
    ASSERT_GT(last, 0);
    WeaponDef *def = BG_GetWeaponDef(last);
    const WeaponDef saved = *def;
    def->weaponType = WEAPTYPE_BULLET;
    def->weaponClass = WEAPCLASS_RIFLE;
    def->locationDamageMultipliers[HITLOC_HEAD] = 3.0f;
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(last, HITLOC_HEAD), 3.0f);
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(last + 1, HITLOC_HEAD), 1.5f);
    def->weaponClass = WEAPCLASS_TURRET;
    EXPECT_FLOAT_EQ(G_HitLocationDamageScale(last, HITLOC_HEAD), 1.5f);
    *def = saved;
}

// Every game start reads the table again, a fast restart's too: the running
// game holds one reference on each name, and its end gives it back.
TEST_F(GameCombat, TheHitLocationNamesAreHeldOnceByTheRunningGame)
{
    auto counts = [] {
        std::vector<int> held;
        for (int i = 0; i < HITLOC_COUNT; ++i)
        {
            const ScrStringId id = Scr_FindStringIdOfText(G_HitLocationName(i));
            held.push_back(id ? Scr_StringRefCount(id) : 0);
        }
        return held;
    };
    const std::vector<int> running = counts();
    for (int i = 0; i < HITLOC_COUNT; ++i)
        ASSERT_GT(running[i], 0) << G_HitLocationName(i);
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded(
        [] {
            ShutdownGame(0);
            InitGame(level.time, 0, 1, 0);
        },
        &error))
        << error;
    EXPECT_EQ(counts(), running);
    EXPECT_STREQ(Scr_StringText(G_HitLocationScriptString(HITLOC_HEAD)), "head");
    // Some names are the game's constant strings too, which go with it as well.
    SV_StopServer("EXE_SERVERKILLED");
    const std::vector<int> ended = counts();
    for (int i = 0; i < HITLOC_COUNT; ++i)
        EXPECT_LT(ended[i], running[i]) << G_HitLocationName(i);
}

TEST_F(GameCombat, NonPlayerHealthPainAndDeath)
{
    struct Case
    {
        int health;
        int flags;
        int damage;
        int healthAfter;
        const char *call;
    };
    const Case cases[] = {
        {10, FL_DEMI_GODMODE, 50, 1, "pain"}, // demigod stops at 1
        {10, FL_DEMI_GODMODE, 10, 1, "pain"}, // a hit of all his health too
        {10, FL_DEMI_GODMODE, 9, 1, "pain"},
        {1, FL_DEMI_GODMODE, 50, 1, "pain"},  // and never heals
        {10, 0, 0, 9, "pain"},                // at least 1
        {10, 0, 5000, -999, "die"},           // never below -999
        {10, 0, 1010, -999, "die"},
        {10, FL_GODMODE, 50, 10, nullptr},    // takes nothing
        {-10, 0, INT32_MAX, -999, "die"},     // huge damage does not wrap
        {-10, FL_DEMI_GODMODE, INT32_MAX, -10, "die"},
    };
    for (const Case &c : cases)
    {
        s_calls.clear();
        gentity *target = Target(0, 0, 64, c.health, c.flags);
        const float dir[3] = {0, 0, 5};
        G_ApplyDamage(target, nullptr, nullptr, dir, nullptr, c.damage, 0, MOD_UNKNOWN, 0, 0, 0);
        EXPECT_EQ(target->health, c.healthAfter) << c.health << " " << c.damage;
        if (!c.call)
        {
            EXPECT_TRUE(s_calls.empty());
            continue;
        }
        ASSERT_EQ(s_calls.size(), 1u);
        EXPECT_STREQ(s_calls[0].kind, c.call);
        EXPECT_FLOAT_EQ(s_calls[0].direction[2], 1.0f); // normalised
        G_ReleaseEntity(target);
    }
}

TEST_F(GameCombat, AbsentDirectionIsZeroAndTheNotifyCarriesTheHit)
{
    gentity *target = Target(0, 0, 64, 100);
    const float point[3] = {1, 2, 3};
    G_ApplyDamage(target, nullptr, nullptr, nullptr, point, 30, 8, MOD_CRUSH, 0, HITLOC_NONE, 0, 2, 0);
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_FLOAT_EQ(s_calls[0].direction[0] + s_calls[0].direction[1] + s_calls[0].direction[2], 0.0f);
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_EQ(s_events[0].kind, GDE_NOTIFY_DAMAGE);
    EXPECT_EQ(s_events[0].damage, 30);
    EXPECT_EQ(s_events[0].attacker, ENTITYNUM_WORLD);
    EXPECT_EQ(s_events[0].flags, 8);
    EXPECT_EQ(s_events[0].attachmentIndex, 2);
    EXPECT_TRUE(s_events[0].hasPoint);
}

TEST_F(GameCombat, ATargetFreedByTheNotifyGetsNoPainOrDeath)
{
    gentity *target = Target(0, 0, 64, 10);
    s_freeOnDamage = target;
    G_ApplyDamage(target, nullptr, nullptr, nullptr, nullptr, 50, 0, MOD_UNKNOWN, 0, 0, 0);
    EXPECT_EQ(s_events.size(), 1u);
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(GameCombat, PlayerDamageIsScaledAndHandedToTheCallback)
{
    GameHarness_Connect(&harness, 0, "victim");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    gentity *player = &g_entities[0];
    player->takeDamage = 1;
    struct Case
    {
        int damage;
        int meansOfDeath;
        int hitLocation;
        int handed;
    };
    const Case cases[] = {
        {40, MOD_RIFLE_BULLET, HITLOC_HEAD, 60}, // 1.5 x
        {40, MOD_RIFLE_BULLET, HITLOC_GUN, 1},   // 0 x still hurts
        {40, MOD_MELEE, HITLOC_HEAD, 40},        // melee is never scaled
        {0, MOD_RIFLE_BULLET, HITLOC_HEAD, -1},  // nothing
    };
    for (const Case &c : cases)
    {
        s_events.clear();
        G_ApplyDamage(player, nullptr, nullptr, nullptr, nullptr, c.damage, 0, c.meansOfDeath, 0, c.hitLocation, 7);
        if (c.handed < 0)
        {
            EXPECT_TRUE(s_events.empty());
            continue;
        }
        ASSERT_EQ(s_events.size(), 1u);
        EXPECT_EQ(s_events[0].kind, GDE_PLAYER_DAMAGE);
        EXPECT_EQ(s_events[0].damage, c.handed);
        EXPECT_EQ(s_events[0].timeOffset, 7);
        EXPECT_EQ(s_events[0].attacker, -1);
        EXPECT_FALSE(s_events[0].hasDirection);
    }

    // Dead while frozen is dead too.
    s_events.clear();
    player->client->ps.pm_type = PM_DEAD_FROZEN;
    G_ApplyDamage(player, nullptr, nullptr, nullptr, nullptr, 40, 0, MOD_RIFLE_BULLET, 0, HITLOC_HEAD, 0);
    EXPECT_TRUE(s_events.empty());
}

TEST_F(GameCombat, APlayerKilledByATurretIsCreditedToItsUser)
{
    GameHarness_Connect(&harness, 0, "victim");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    GameHarness_Connect(&harness, 1, "gunner");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 100, 0, 0, 0);
    gentity *player = &g_entities[0];
    gentity *turret = Target(0, 100, 0, 100);
    turret->state.eType = ET_MG42;
    G_SetEntityHandle(&turret->owner, &g_entities[1]);

    G_SetDamageEventHook(nullptr); // the stock script: the hit counts in full
    player->takeDamage = 1;
    G_ApplyDamage(player, turret, turret, nullptr, nullptr, 1000, 0, MOD_RIFLE_BULLET, 0, HITLOC_NECK, 0);
    EXPECT_EQ(player->health, 0);
    EXPECT_EQ(player->client->ps.pm_type, PM_DEAD);
    EXPECT_EQ(player->handler, ENT_HANDLER_CLIENT_DEAD);
    EXPECT_EQ(player->contents, CONTENTS_CORPSE_BODY);
    EXPECT_FLOAT_EQ(player->maxs[2], 30.0f);
    EXPECT_EQ(player->client->ps.stats[1], 0); // the view faces the gunner at +x
    bool deathNotify = false;
    for (const std::string &line : GameHarness_TakeEvents(&harness))
        deathNotify |= line.rfind("0 death 1", 0) == 0;
    EXPECT_TRUE(deathNotify);
}

// A spectator who follows the dying player by the follow cycle (no script
// forcing whom he watches) gets the scoreboard; one following nobody does not.
TEST_F(GameCombat, SpectatorsFollowingTheDyingPlayerGetTheScoreboard)
{
    GameHarness_Connect(&harness, 0, "victim");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    GameHarness_Connect(&harness, 1, "watcher");
    GameHarness_Connect(&harness, 2, "idler");
    for (int slot : {1, 2})
    {
        GameHarness_Begin(&harness, slot);
        ClientSession &sess = g_clients[slot].sess;
        sess.sessionState = SESS_STATE_SPECTATOR;
        sess.spectatorClient = -1;
        sess.followClient = slot == 1 ? 0 : -1;
    }
    auto scoreboards = [](int slot) {
        int count = 0;
        for (const std::string &command : GameHarness_ReliableCommands(slot))
            count += command.rfind("b ", 0) == 0;
        return count;
    };
    const int watcherBefore = scoreboards(1);
    const int idlerBefore = scoreboards(2);

    gentity *player = &g_entities[0];
    G_HandlePlayerDeath(player, nullptr, nullptr, 100, MOD_SUICIDE, 0, nullptr, HITLOC_NONE, 0);
    ASSERT_EQ(player->client->ps.pm_type, PM_DEAD);
    EXPECT_EQ(scoreboards(1), watcherBefore + 1);
    EXPECT_EQ(scoreboards(2), idlerBefore);
}

TEST_F(GameCombat, RadiusDamageFallsOffAndNeedsAnAttacker)
{
    gentity *attacker = &g_entities[ENTITYNUM_WORLD];
    const float origin[3] = {0, 0, 64};
    gentity *atCentre = Target(0, 0, 64, 1000);
    gentity *half = Target(0, 50, 64, 1000);
    gentity *atEdge = Target(0, -100, 64, 1000);
    for (gentity *entity : {atCentre, half, atEdge})
        entity->contents = 0x4; // damageable, but no obstacle to the sight tests
    EXPECT_FALSE(G_ApplyRadiusDamage(origin, nullptr, nullptr, 200, 0, 100, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0));
    EXPECT_EQ(atCentre->health, 1000);

    EXPECT_FALSE(G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 0, 100, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0));
    EXPECT_EQ(atCentre->health, 800);  // full exposure, straight overhead too
    EXPECT_EQ(half->health, 900);
    EXPECT_EQ(atEdge->health, 1000); // exactly at the radius
    for (const GameDamageEvent &event : s_events)
        EXPECT_EQ(event.flags, DFLAGS_RADIUS);

    // A counted target is fully exposed from three clear points on.
    const float exposure[] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 1.0f, 1.0f};
    for (int clear = 0; clear <= 5; ++clear)
        EXPECT_FLOAT_EQ(G_ExposureOfClearPoints(clear), exposure[clear]) << clear;
}

// The exposure's debug lines, one per point, go to the server's list only
// while a client side draws them.
TEST_F(GameCombat, ExposureDebugLinesOnlyWithAClientSide)
{
    Dvar_AssignTextByName("radius_damage_debug", "1", DVAR_SOURCE_INTERNAL);
    gentity *target = Target(0, 0, 64, 1000);
    const float origin[3] = {100, 0, 64};
    CL_SetDebugLinesClientRunning(false);
    G_EntityExposureFraction(nullptr, origin, target, -1.0f, nullptr, 0x802011);
    EXPECT_EQ(CL_DebugLineCount(), 0) << "a dedicated server draws nothing";
    CL_SetDebugLinesClientRunning(true);
    G_EntityExposureFraction(nullptr, origin, target, -1.0f, nullptr, 0x802011);
    EXPECT_EQ(CL_DebugLineCount(), 5);
    CL_SetDebugLinesClientRunning(false);
    Dvar_AssignTextByName("radius_damage_debug", "0", DVAR_SOURCE_INTERNAL);
}

// The first target's damage script puts a wall in front of the second one,
// or takes it away: the second target's exposure sees the wall where it now
// stands, not where the blast found it.
TEST_F(GameCombat, RadiusDamageSeesWhatADamageScriptMoved)
{
    gentity *attacker = &g_entities[ENTITYNUM_WORLD];
    const float origin[3] = {0, 0, 64};
    const float between[3] = {30, 0, 64};
    const float aside[3] = {0, 300, 64};
    struct Case
    {
        const char *what;
        bool wallAtStart;
        bool secondHit;
    };
    const Case cases[] = {{"wall put in front", false, false}, {"wall taken away", true, true}, {"wall stays", true, false}};
    for (const Case &c : cases)
    {
        gentity *first = Target(-60, 0, 64, 1000);
        gentity *second = Target(60, 0, 64, 1000);
        first->contents = second->contents = 0x4; // no obstacles themselves
        gentity *wall = Wall(c.wallAtStart ? between : aside);
        s_moveOnDamage = wall;
        Vec3_Copy(c.wallAtStart ? aside : between, s_moveTo);
        if (c.wallAtStart && !c.secondHit) s_moveOnDamage = nullptr;
        G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 0, 100, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0);
        EXPECT_LT(first->health, 1000) << c.what;
        EXPECT_EQ(second->health < 1000, c.secondHit) << c.what;
        for (gentity *e : {first, second, wall})
            G_ReleaseEntity(e);
    }
}

// A damage script sets off a flash grenade in the middle of the blast: glass
// stops a flash's light, not the blast, so the flash's look at what blocks
// must not stand in for the blast's.
TEST_F(GameCombat, AFlashInsideABlastLeavesTheBlastsGlassBlocking)
{
    gentity *attacker = &g_entities[ENTITYNUM_WORLD];
    const float origin[3] = {0, 0, 64};
    gentity *first = Target(-60, 0, 64, 1000);
    gentity *second = Target(60, 0, 64, 1000);
    first->contents = second->contents = 0x4; // no obstacles themselves
    const float between[3] = {30, 0, 64};
    gentity *glass = Wall(between);
    glass->contents = 0x10;
    s_flashOnDamage = origin;
    G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 0, 100, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0);
    ASSERT_EQ(s_flashOnDamage, nullptr) << "the first target was not hit first";
    EXPECT_LT(first->health, 1000);
    EXPECT_EQ(second->health, 1000);
}

// A script_model is seen by its model's bounds around its origin: a wall that
// hides its collision box from the blast leaves the model's top in sight.
TEST_F(GameCombat, AScriptModelIsExposedByItsModelsBounds)
{
    gentity *attacker = &g_entities[ENTITYNUM_WORLD];
    const float origin[3] = {0, 0, 16};
    const float boxMins[3] = {-8, -8, 0};
    const float boxMaxs[3] = {8, 8, 96};
    const int modelIndex = GameHarness_BoxModelIndex("tall_crate", boxMins, boxMaxs, 1);
    ASSERT_NE(G_CachedModel(modelIndex), nullptr);
    const float wallAt[3] = {50, 0, 16};
    Wall(wallAt);

    struct Case
    {
        const char *classname;
        bool withModel;
        bool hit;
    };
    const Case cases[] = {{"script_model", true, true},
                          {"script_model", false, false}, // no model: its own box, behind the wall
                          {"script_origin", true, false}}; // only script models are seen by their model
    for (const Case &c : cases)
    {
        gentity *target = G_Spawn();
        target->classname = Scr_InternText(c.classname);
        target->model = static_cast<uint16_t>(c.withModel ? modelIndex : 0);
        const float at[3] = {100, 0, 16};
        G_SetEntityOrigin(target, at);
        SP_script_model(target);
        EXPECT_EQ(Com_LookupServerDObj(G_EntityNumber(target)) != nullptr, c.withModel) << c.classname;
        target->takeDamage = 1;
        target->health = 1000;
        target->handler = ENT_HANDLER_SCRIPT_MODEL;
        G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 0, 300, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0);
        EXPECT_EQ(target->health < 1000, c.hit) << c.classname << " " << c.withModel;
        G_ReleaseEntity(target);
    }
}

// The batched sight test answers as the plain one: solid and 0x10 boxes
// block, others do not, skipped entities are passed by, and a segment leaving
// the gathered box (where a blocker may be missing from the list) still
// meets it.
TEST_F(GameCombat, SightAmongGatheredBlockersAnswersAsThePlainTest)
{
    gentity *solid = Target(0, 0, 64, 100);
    gentity *window = Target(0, 64, 64, 100);
    window->contents = 0x10;
    gentity *open = Target(0, -64, 64, 100);
    open->contents = 0x4;
    gentity *outside = Target(300, 0, 64, 100);
    SightBlockers blockers;
    const float mins[3] = {-100, -100, 0};
    const float maxs[3] = {100, 100, 128};
    G_GatherSightBlockers(&blockers, mins, maxs, 0x11);
    EXPECT_EQ(blockers.count, 2);
    const int none = ENTITYNUM_NONE;
    struct Case
    {
        float start[3];
        float end[3];
        int skip;
        bool passed;
    };
    const Case cases[] = {
        {{-90, 0, 64}, {90, 0, 64}, none, false},                     // through the solid box
        {{-90, 0, 64}, {90, 0, 64}, G_EntityNumber(solid), true},     // ... skipped
        {{-90, 64, 64}, {90, 64, 64}, none, false},                   // through the 0x10 box
        {{-90, -64, 64}, {90, -64, 64}, none, true},                  // through the open box
        {{-90, 30, 64}, {90, 30, 64}, none, true},                    // between them
        {{-90, 0, 120}, {90, 0, 120}, none, true},                    // over them
        {{90, 0, 64}, {400, 0, 64}, none, false},                     // out of the box to the far one
        {{90, 0, 64}, {400, 0, 64}, G_EntityNumber(outside), true},
        {{400, 0, 64}, {90, 0, 64}, none, false},                     // from beyond the box's top end
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(G_SightTracePassed(c.start, c.end, c.skip, none, 0x11), c.passed)
            << c.start[0] << " " << c.start[1] << " " << c.end[0] << " " << c.end[1];
        EXPECT_EQ(G_SightPassedAmong(&blockers, c.start, c.end, c.skip, none), c.passed)
            << c.start[0] << " " << c.start[1] << " " << c.end[0] << " " << c.end[1];
    }

    // Narrowed to a box reaching past the gathered one, the list is gathered
    // anew: the far box blocks.
    SightBlockers narrowed;
    const float pastMaxs[3] = {400, 100, 128};
    G_NarrowSightBlockers(&narrowed, &blockers, mins, pastMaxs);
    const float from[3] = {90, 0, 64};
    const float to[3] = {400, 0, 64};
    EXPECT_FALSE(G_SightPassedAmong(&narrowed, from, to, none, none));
}

// Among random brushes and blocking entities, segments of every length inside
// the gathered box, many ending on, just inside or just off a brush face or
// an entity's side, from either side: the batched test agrees with the plain
// one on each, gathered for the box or narrowed from a wider gather.
TEST(GameSight, GatheredBlockersAgreeWithThePlainTestAmongRandomBrushes)
{
    GameHarness harness;
    std::string error;
    BspTestMap map = BspTest_RandomBrushes(400, 77);
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
    uint32_t seed = 12345;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    const float mins[3] = {-600, -600, 0};
    const float maxs[3] = {600, 600, 600};
    std::vector<int> solid;
    for (int i = 0; i < 24; ++i)
    {
        gentity *e = G_Spawn();
        e->contents = i % 3 == 0 ? 0x10 : (i % 3 == 1 ? 0x1 : 0x4);
        const float half = next(4, 40);
        const float boxMins[3] = {-half, -half, -half};
        const float boxMaxs[3] = {half, half, half};
        Vec3_Copy(boxMins, e->mins);
        Vec3_Copy(boxMaxs, e->maxs);
        const float origin[3] = {next(-560, 560), next(-560, 560), next(40, 560)};
        G_SetEntityOrigin(e, origin);
        G_LinkEntity(e);
        solid.push_back(G_EntityNumber(e));
    }
    std::vector<int> brushes;
    for (int b = 0; b < cm.brushCount; ++b)
    {
        const CollisionBrush &brush = cm.brushes[b];
        if (brush.mins[0] > mins[0] && brush.maxs[0] < maxs[0] && brush.mins[1] > mins[1] &&
            brush.maxs[1] < maxs[1] && brush.maxs[2] < maxs[2])
            brushes.push_back(b);
    }
    EXPECT_GE(brushes.size(), 3u);
    const int masks[] = {0x11, 0x802011, 0x1};
    int blocked = 0;
    int clear = 0;
    // The comparisons run in a function of their own, so that a failed one
    // still stops the level below and the rest of the program runs clean.
    [&] {
        for (int mask : masks)
        {
            SightBlockers blockers;
            G_GatherSightBlockers(&blockers, mins, maxs, mask);
            EXPECT_FALSE(blockers.worldUnbounded) << "the brushes' bounds are used";
            static SightBlockers wide;
            const float wideMins[3] = {-900, -900, -300};
            const float wideMaxs[3] = {900, 900, 900};
            G_GatherSightBlockers(&wide, wideMins, wideMaxs, mask);
            SightBlockers narrowed;
            G_NarrowSightBlockers(&narrowed, &wide, mins, maxs);
            EXPECT_FALSE(narrowed.worldUnbounded);
            for (int i = 0; i < 1500; ++i)
            {
                float start[3] = {next(-590, 590), next(-590, 590), next(10, 590)};
                float end[3];
                if (i % 3 == 0)
                {
                    // Towards a face of an entity or of a brush in the box,
                    // stopping just short of it, on it or just past it.
                    const float *faceMins;
                    const float *faceMaxs;
                    if (i % 2 == 0 || brushes.empty())
                    {
                        const gentity &e = g_entities[solid[i % solid.size()]];
                        faceMins = e.absmin;
                        faceMaxs = e.absmax;
                    }
                    else
                    {
                        const CollisionBrush &b = cm.brushes[brushes[i % brushes.size()]];
                        faceMins = b.mins;
                        faceMaxs = b.maxs;
                    }
                    const int axis = (i / 3) % 3;
                    for (int k = 0; k < 3; ++k)
                        end[k] = next(faceMins[k], faceMaxs[k]);
                    const float off = (i / 4) % 4 == 0 ? 0.0f : ((i / 2) % 2 ? next(-1.5f, 0.5f) : next(-0.3f, 0.05f));
                    if ((i / 8) % 2)
                    {
                        end[axis] = faceMaxs[axis] - off; // onto the top, as a floor point lies
                        if (start[axis] < end[axis])
                            start[axis] = end[axis] + next(1, 300);
                    }
                    else
                    {
                        end[axis] = faceMins[axis] + off;
                        if (start[axis] > end[axis])
                            start[axis] = end[axis] - next(1, 300);
                    }
                }
                else
                {
                    const float length = i % 3 == 1 ? next(0, 40) : next(0, 900);
                    for (int k = 0; k < 3; ++k)
                        end[k] = std::min(std::max(start[k] + next(-length, length), mins[k]), maxs[k]);
                }
                for (int k = 0; k < 3; ++k)
                    start[k] = std::min(std::max(start[k], mins[k]), maxs[k]);
                const int skip = i % 5 == 0 ? solid[i % solid.size()] : ENTITYNUM_NONE;
                const int skip2 = i % 7 == 0 ? solid[(i + 1) % solid.size()] : ENTITYNUM_NONE;
                const bool plain = G_SightTracePassed(start, end, skip, skip2, mask);
                ASSERT_EQ(G_SightPassedAmong(&blockers, start, end, skip, skip2), plain)
                    << "mask " << mask << " segment " << i << ": (" << start[0] << " " << start[1] << " " << start[2]
                    << ") to (" << end[0] << " " << end[1] << " " << end[2] << ")";
                ASSERT_EQ(G_SightPassedAmong(&narrowed, start, end, skip, skip2), plain) << "narrowed, segment " << i;
                (plain ? clear : blocked) += 1;
            }
            // A point (no sweep at all) inside each brush.
            for (int b : brushes)
            {
                float point[3];
                for (int k = 0; k < 3; ++k)
                    point[k] = 0.5f * (cm.brushes[b].mins[k] + cm.brushes[b].maxs[k]);
                ASSERT_EQ(G_SightPassedAmong(&blockers, point, point, ENTITYNUM_NONE, ENTITYNUM_NONE),
                          G_SightTracePassed(point, point, ENTITYNUM_NONE, ENTITYNUM_NONE, mask))
                    << "mask " << mask << " inside brush " << b;
            }
        }
    }();
    EXPECT_GT(blocked, 300);
    EXPECT_GT(clear, 300);
    GameHarness_Stop(&harness);
}

// The slab test one axis at a time, the way it reads on paper.
bool SegmentNearBoxByAxis(const float *start, const float *delta, float length, const float *mins,
                          const float *maxs, float slack)
{
    float enter = 0.0f;
    float leave = length;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float lo = mins[axis] - slack;
        const float hi = maxs[axis] + slack;
        if (std::fabs(delta[axis]) < 1e-6f)
        {
            if (start[axis] < lo || start[axis] > hi)
                return false;
            continue;
        }
        float t0 = (lo - start[axis]) / delta[axis];
        float t1 = (hi - start[axis]) / delta[axis];
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return false;
    }
    return true;
}

// Segments near, beside and through a box, some with axes that do not move,
// some ending exactly on a slab bound, some with bounds or lengths that are
// infinite or not numbers: the same answer as one axis at a time.
TEST(GameSight, SegmentNearBoxAnswersAsOneAxisAtATime)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> grid(-6, 6), pick(0, 15);
    const float special[] = {0.0f, 1e-7f, -1e-7f, inf, -inf, nan};
    int near = 0, far = 0;
    for (int i = 0; i < 20000; ++i)
    {
        float start[3], delta[3], mins[3], maxs[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            start[axis] = 8.0f * static_cast<float>(grid(rng));
            delta[axis] = 8.0f * static_cast<float>(grid(rng));
            mins[axis] = 4.0f * static_cast<float>(grid(rng)) - 12.0f;
            maxs[axis] = mins[axis] + 24.0f;
            const int k = pick(rng);
            if (k < 6)
                delta[axis] = special[k];
            else if (k == 6)
                mins[axis] = special[3 + i % 3];
            else if (k == 7)
                start[axis] = special[3 + i % 3];
        }
        const float length = i % 97 == 0 ? nan : i % 89 == 0 ? inf : 1.0f;
        const bool expected = SegmentNearBoxByAxis(start, delta, length, mins, maxs, 2.0f);
        ASSERT_EQ(G_SegmentNearBox(start, delta, length, mins, maxs, 2.0f), expected)
            << "case " << i << ": (" << start[0] << " " << start[1] << " " << start[2] << ") + (" << delta[0]
            << " " << delta[1] << " " << delta[2] << ") x " << length << " by (" << mins[0] << " " << mins[1]
            << " " << mins[2] << ")";
        (expected ? near : far) += 1;
    }
    EXPECT_GT(near, 2000);
    EXPECT_GT(far, 2000);
}
} // namespace

namespace
{
TEST(GameMeansOfDeath, AScriptParameterNamesTheMeansOfDeath)
{
    ScrHarness_Start();
    ScrHarness_AddBuiltin("modfor", [] { Scr_PushResultInt(G_MeansOfDeathForName(0)); });
    ScrHarness_WriteScript("t", "main()\n{\n    println(modfor(\"MOD_MELEE\"));\n    println(modfor(\"MOD_NOPE\"));\n"
                                "    println(\"after\");\n}\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    // An unknown name is an error on the call: no number comes back.
    EXPECT_EQ(ScrHarness_RunMain("t"), "7\nundefined\nafter\n");
    ScrHarness_Stop();
}
} // namespace

namespace
{
// A player spawned in the room and made damageable, in a team.
gentity *SpawnPlayer(GameHarness *harness, int slot, float x, float y, int team)
{
    GameHarness_Connect(harness, slot, slot ? "attacker" : "victim");
    GameHarness_Begin(harness, slot);
    GameHarness_Spawn(harness, slot, x, y, 0, 0);
    gentity *player = &g_entities[slot];
    player->takeDamage = 1;
    player->client->sess.cs.team = team;
    return player;
}

int PlayerDamageTo(int entity)
{
    int total = -1;
    for (const GameDamageEvent &event : s_events)
    {
        if (event.kind == GDE_PLAYER_DAMAGE && event.entity == entity)
            total = std::max(total, 0) + event.damage;
    }
    return total;
}

// A small solid cube linked at a point.
gentity *Stone(const float *at)
{
    gentity *stone = G_Spawn();
    stone->contents = 0x1;
    const float mins[3] = {-1.5f, -1.5f, -1.5f};
    const float maxs[3] = {1.5f, 1.5f, 1.5f};
    Vec3_Copy(mins, stone->mins);
    Vec3_Copy(maxs, stone->maxs);
    G_SetEntityOrigin(stone, at);
    G_LinkEntity(stone);
    return stone;
}
} // namespace

// The blast tells its caller whether a living opponent of the attacker was
// hurt: not the attacker himself, not a team mate, not the dead, not when the
// attacker is no player, and no player at all while players are passed by.
TEST_F(GameCombat, RadiusDamageReportsWhetherALivingOpponentWasHit)
{
    gentity *victim = SpawnPlayer(&harness, 0, 0, 0, 1);
    gentity *attacker = SpawnPlayer(&harness, 1, 400, 0, 2);
    const float origin[3] = {40, 0, 40};
    struct Case
    {
        const char *what;
        int victimTeam;
        int attackerTeam;
        int victimMove;
        bool attackerIsWorld;
        bool attackerIsVictim;
        bool ignorePlayers;
        bool reported;
        bool hurt;
    };
    const Case cases[] = {
        {"an enemy", 1, 2, PM_NORMAL, false, false, false, true, true},
        {"free for all", 0, 0, PM_NORMAL, false, false, false, true, true},
        {"a team mate", 2, 2, PM_NORMAL, false, false, false, false, true},
        {"his own blast", 1, 2, PM_NORMAL, false, true, false, false, true},
        {"a dead enemy", 1, 2, PM_DEAD, false, false, false, false, false},
        {"the world's blast", 1, 2, PM_NORMAL, true, false, false, false, true},
        {"players passed by", 1, 2, PM_NORMAL, false, false, true, false, false},
    };
    for (const Case &c : cases)
    {
        s_events.clear();
        victim->client->sess.cs.team = c.victimTeam;
        attacker->client->sess.cs.team = c.attackerTeam;
        victim->client->ps.pm_type = c.victimMove;
        gentity *by = c.attackerIsWorld ? &g_entities[ENTITYNUM_WORLD] : (c.attackerIsVictim ? victim : attacker);
        G_SetPlayerIgnoreRadiusDamage(c.ignorePlayers);
        const bool reported =
            G_ApplyRadiusDamage(origin, nullptr, by, 100, 50, 200, -1, nullptr, nullptr, MOD_GRENADE_SPLASH, 0);
        G_SetPlayerIgnoreRadiusDamage(false);
        EXPECT_EQ(reported, c.reported) << c.what;
        EXPECT_EQ(PlayerDamageTo(0) > 0, c.hurt) << c.what;
        EXPECT_EQ(PlayerDamageTo(1), -1) << c.what << ": the attacker is out of reach";
    }
    victim->client->ps.pm_type = PM_NORMAL;

    // The ignore entity takes nothing, and does not count.
    s_events.clear();
    EXPECT_FALSE(G_ApplyRadiusDamage(origin, nullptr, attacker, 100, 50, 200, -1, nullptr, victim, MOD_GRENADE_SPLASH, 0));
    EXPECT_EQ(PlayerDamageTo(0), -1);
}

// A player's exposure counts his five body points a blast can see: stones
// laid on the lines to some of them. Three clear points or more are full
// exposure, two are two thirds, one a third; a player's share that rounds
// down to nothing is no hit at all, where a box still loses one point.
TEST_F(GameCombat, APlayersExposureCountsTheClearBodyPoints)
{
    gentity *victim = SpawnPlayer(&harness, 0, 0, 0, 1);
    // In the air, clear of the floor: every point can be seen.
    float air[3] = {0, 0, 100};
    Vec3_Copy(air, victim->client->ps.origin);
    G_SetEntityOrigin(victim, air);
    G_LinkEntity(victim);
    const float origin[3] = {120, 10, 140};
    float points[5][3];
    ASSERT_TRUE(G_EntityExposurePoints(origin, victim, points));
    struct Case
    {
        int blocked;
        float exposure;
    };
    const Case cases[] = {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 2.0f / 3.0f}, {4, 1.0f / 3.0f}, {5, 0.0f}};
    for (const Case &c : cases)
    {
        std::vector<gentity *> stones;
        for (int i = 0; i < c.blocked; ++i)
        {
            float middle[3];
            Vec3_Lerp(origin, points[i], 0.5f, middle);
            stones.push_back(Stone(middle));
        }
        EXPECT_FLOAT_EQ(G_EntityExposureFraction(nullptr, origin, victim, -1.0f, nullptr, 0x802011), c.exposure)
            << c.blocked << " blocked";
        // Damage 90 at the origin's distance from the centre of a 1000 blast.
        s_events.clear();
        G_ApplyRadiusDamage(origin, nullptr, &g_entities[ENTITYNUM_WORLD], 90, 90, 1000, -1, nullptr, nullptr,
                            MOD_EXPLOSIVE, 0);
        EXPECT_EQ(PlayerDamageTo(0), c.exposure > 0 ? static_cast<int>(c.exposure * 90.0f) : -1) << c.blocked;
        // 2 x a third truncates to nothing: no hit.
        s_events.clear();
        G_ApplyRadiusDamage(origin, nullptr, &g_entities[ENTITYNUM_WORLD], 2, 2, 1000, -1, nullptr, nullptr,
                            MOD_EXPLOSIVE, 0);
        EXPECT_EQ(PlayerDamageTo(0), c.exposure == 1.0f ? 2 : (c.exposure > 0.5f ? 1 : -1)) << c.blocked;
        for (gentity *stone : stones)
            G_ReleaseEntity(stone);
    }

    // A box whose share truncates to nothing still loses one point.
    gentity *box = Target(-200, 0, 64, 100);
    box->contents = 0x4;
    const float near[3] = {-180, 0, 64};
    G_ApplyRadiusDamage(near, nullptr, &g_entities[ENTITYNUM_WORLD], 0.5f, 0.5f, 100, -1, nullptr, nullptr,
                        MOD_EXPLOSIVE, 0);
    EXPECT_EQ(box->health, 99);
}

// A cone lets through only the points whose direction from the blast lies
// within it.
TEST_F(GameCombat, ABlastConeHurtsOnlyWhatLiesWithinIt)
{
    gentity *ahead = Target(100, 0, 64, 1000);
    gentity *behind = Target(-100, 0, 64, 1000);
    gentity *aside = Target(0, 100, 64, 1000);
    for (gentity *entity : {ahead, behind, aside})
        entity->contents = 0x4;
    const float origin[3] = {0, 0, 64};
    const float forward[3] = {1, 0, 0};
    G_ApplyRadiusDamage(origin, nullptr, &g_entities[ENTITYNUM_WORLD], 100, 100, 200, 0.5f, forward, nullptr,
                        MOD_EXPLOSIVE, 0);
    EXPECT_EQ(ahead->health, 900);
    EXPECT_EQ(behind->health, 1000);
    EXPECT_EQ(aside->health, 1000);
}

// A flash: the distance share falls from 1 inside the inner radius to 0 at
// the outer one; the angle share is 1 looking at it, a half across, 0 with
// the back to it. Who is too far or behind a wall gets nothing.
TEST_F(GameCombat, AFlashbangTellsHowNearAndHowSquarelySeen)
{
    gentity *victim = SpawnPlayer(&harness, 0, 0, 0, 1);
    PlayerState *ps = &victim->client->ps;
    float eye[3];
    Vec3_Copy(ps->origin, eye);
    eye[2] += ps->viewHeightCurrent;
    struct Case
    {
        float along; // from the player's origin along +x, at eye height
        float yaw;
        float distanceFraction;
        float angleFraction;
    };
    const Case cases[] = {
        {50, 0, 1.0f, 1.0f},    {50, 90, 1.0f, 0.5f},    {50, 180, 1.0f, 0.0f},
        {250, 0, 0.5f, 1.0f},   {100, 0, 1.0f, 1.0f},    {400, 0, -1.0f, 0.0f}, // at the outer radius: nothing
    };
    for (const Case &c : cases)
    {
        s_events.clear();
        ps->viewangles[0] = 0;
        ps->viewangles[1] = c.yaw;
        const float flash[3] = {eye[0] + c.along, eye[1], eye[2]};
        // The distance is measured to the player's origin, on the floor.
        const float distance = std::sqrt(c.along * c.along + ps->viewHeightCurrent * ps->viewHeightCurrent);
        const float expectDistance = c.distanceFraction < 0 ? -1.0f
                                     : distance <= 100.0f ? 1.0f
                                                          : 1.0f - (distance - 100.0f) / 300.0f;
        G_FlashbangRadius(flash, distance >= 400.0f ? distance - 0.01f : 400.0f, 100.0f, &g_entities[1], 2);
        if (expectDistance < 0)
        {
            EXPECT_TRUE(s_events.empty()) << c.along;
            continue;
        }
        ASSERT_EQ(s_events.size(), 1u) << c.along;
        EXPECT_EQ(s_events[0].kind, GDE_NOTIFY_FLASHBANG);
        EXPECT_NEAR(s_events[0].distanceFraction, expectDistance, 1e-4f) << c.along;
        EXPECT_NEAR(s_events[0].angleFraction, c.angleFraction, 1e-4f) << c.along << " " << c.yaw;
        EXPECT_EQ(s_events[0].attacker, 1);
        EXPECT_EQ(s_events[0].team, 2);
    }
    ps->viewangles[1] = 0;
    s_events.clear();
    const float flash[3] = {eye[0] + 80, eye[1], eye[2]};
    const float between[3] = {eye[0] + 40, eye[1], eye[2] - 15};
    Wall(between);
    G_FlashbangRadius(flash, 400.0f, 100.0f, nullptr, 1);
    EXPECT_TRUE(s_events.empty()) << "behind a wall";
}

// A player dies only while alive and able to: the move type that allows it,
// no "no death" flag. A frozen player dies frozen; the dead view faces who
// killed him, else the way he looked.
TEST_F(GameCombat, PlayerDeathOnlyFromALivingMoveAndFacesTheKiller)
{
    gentity *victim = SpawnPlayer(&harness, 0, 0, 0, 1);
    gentity *killer = SpawnPlayer(&harness, 1, 0, 200, 2);
    struct Case
    {
        const char *what;
        int move;
        int otherFlags;
        bool byKiller;
        int moveAfter;
        int yawAfter; // -1: not dead
    };
    const Case cases[] = {
        {"normal", PM_NORMAL, 0, true, PM_DEAD, 90},
        {"frozen", 1, 0, true, PM_DEAD_FROZEN, 90},
        {"move 6", 6, 0, false, PM_DEAD, 0},
        {"noclip move", 2, 0, true, 2, -1},
        {"dead already", PM_DEAD, 0, true, PM_DEAD, -1},
        {"no death flag", PM_NORMAL, 0x2, true, PM_NORMAL, -1},
    };
    for (const Case &c : cases)
    {
        GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
        victim->takeDamage = 1;
        PlayerState *ps = &victim->client->ps;
        ps->pm_type = c.move;
        ps->otherFlags = c.otherFlags;
        ps->stats[1] = -1;
        const int handler = victim->handler;
        s_events.clear();
        G_HandlePlayerDeath(victim, nullptr, c.byKiller ? killer : nullptr, 100, MOD_RIFLE_BULLET, 0, nullptr,
                            HITLOC_NONE, 0);
        EXPECT_EQ(ps->pm_type, c.moveAfter) << c.what;
        const bool died = c.yawAfter >= 0;
        int killed = 0;
        for (const GameDamageEvent &event : s_events)
            killed += event.kind == GDE_PLAYER_KILLED;
        EXPECT_EQ(killed, died ? 1 : 0) << c.what;
        if (!died)
        {
            EXPECT_EQ(victim->handler, handler) << c.what;
            EXPECT_EQ(ps->stats[1], -1) << c.what;
            continue;
        }
        EXPECT_EQ(ps->stats[1], c.yawAfter) << c.what;
        EXPECT_EQ(ps->stats[0], 0) << c.what;
        EXPECT_EQ(victim->health, 0) << c.what;
        EXPECT_EQ(victim->handler, ENT_HANDLER_CLIENT_DEAD) << c.what;
        EXPECT_TRUE(victim->linked) << c.what;
        EXPECT_FLOAT_EQ(victim->maxs[2], 30.0f) << c.what;
    }
    victim->client->ps.otherFlags = 0;
}

// The weapon a hit is credited to when the caller names none: a thing's own,
// a player's current one or the offhand he throws, and a mounted player's or
// rider's the gun he is locked to. Radius damage and the player road take it.
TEST_F(GameCombat, TheInflictorsWeaponByWhatItIs)
{
    gentity *player = SpawnPlayer(&harness, 0, 0, 0, 1);
    gentity *gun = Target(100, 0, 64, 100);
    gun->state.weapon = 5;
    gentity *grenade = Target(200, 0, 64, 100);
    grenade->state.weapon = 3;
    EXPECT_EQ(G_GetInflictorWeapon(grenade), 3);

    PlayerState *ps = &player->client->ps;
    struct Case
    {
        const char *what;
        int eFlags;
        int pmFlags;
        int weapFlags;
        int weapon;
    };
    const Case cases[] = {
        {"his weapon", 0, 0, 0, 2},
        {"his offhand", 0, 0, 0x2, 4},
        {"on a turret", 0x100, 0, 0x2, 5},
        {"at a turret's other seat", 0x200, 0, 0, 5},
        {"riding", 0, 0x100000, 0, 5},
    };
    for (const Case &c : cases)
    {
        ps->eFlags = c.eFlags;
        ps->pm_flags = c.pmFlags;
        ps->weapFlags = c.weapFlags;
        ps->weapon = 2;
        ps->offHandIndex = 4;
        ps->viewlocked_entNum = G_EntityNumber(gun);
        EXPECT_EQ(G_GetInflictorWeapon(player), c.weapon) << c.what;
    }
    ps->eFlags = ps->pm_flags = ps->weapFlags = 0;
    ps->viewlocked_entNum = ENTITYNUM_NONE;

    // A box hit by the grenade with no weapon named is hit by the grenade's.
    gentity *box = Target(0, 100, 64, 100);
    G_ApplyDamage(box, grenade, player, nullptr, nullptr, 10, 0, MOD_GRENADE, -1, HITLOC_NONE, 0);
    ASSERT_FALSE(s_events.empty());
    EXPECT_EQ(s_events.back().weapon, 3);

    // A player hit with no weapon named: the inflictor's, else the attacker's,
    // else none.
    gentity *victim = SpawnPlayer(&harness, 1, 0, 200, 2);
    ps->weapon = 2;
    struct Credit
    {
        gentity *inflictor;
        gentity *attacker;
        int weapon;
    };
    const Credit credits[] = {{grenade, player, 3}, {nullptr, player, 2}, {nullptr, nullptr, 0}};
    for (const Credit &c : credits)
    {
        s_events.clear();
        G_ApplyDamage(victim, c.inflictor, c.attacker, nullptr, nullptr, 10, 0, MOD_GRENADE, -1, HITLOC_NONE, 0);
        ASSERT_EQ(s_events.size(), 1u);
        EXPECT_EQ(s_events[0].kind, GDE_PLAYER_DAMAGE);
        EXPECT_EQ(s_events[0].weapon, c.weapon);
    }
}

// A thing that dies is told "death" with who killed it (the world when
// nobody); one that survives is not.
TEST_F(GameCombat, AThingThatDiesIsToldWhoKilledIt)
{
    gentity *killer = SpawnPlayer(&harness, 0, 0, 0, 1);
    struct Case
    {
        int damage;
        bool byKiller;
        const char *death; // the notify line, null for none
    };
    const Case cases[] = {{5, true, nullptr}, {50, true, "death 0"}, {50, false, "death 1022"}};
    for (const Case &c : cases)
    {
        gentity *target = Target(0, 100, 64, 10);
        GameHarness_TakeEvents(&harness);
        G_ApplyDamage(target, nullptr, c.byKiller ? killer : nullptr, nullptr, nullptr, c.damage, 0, MOD_UNKNOWN, 0,
                      HITLOC_NONE, 0);
        const std::string prefix = std::to_string(G_EntityNumber(target)) + " death";
        std::string line;
        for (const std::string &event : GameHarness_TakeEvents(&harness))
        {
            if (event.rfind(prefix, 0) == 0)
                line = event.substr(event.find(' ') + 1);
        }
        EXPECT_EQ(line, c.death ? c.death : "") << c.damage;
        G_ReleaseEntity(target);
    }
}

namespace
{
std::string s_serverPrints;
void RecordServerPrint(PrintDestination destination, int channel, const char *text)
{
    if (destination == PRINT_DEST_GAME_CONSOLE && channel == CON_CHANNEL_SERVER)
        s_serverPrints += text;
}
} // namespace

// With "g_debugDamage" on, each hit on a thing is printed with its health
// before and the damage it takes (a demigod's spared share already taken
// off); off, nothing.
TEST_F(GameCombat, DebugDamagePrintsEachHit)
{
    gentity *target = Target(0, 0, 64, 10, FL_DEMI_GODMODE);
    const int number = G_EntityNumber(target);
    struct Case
    {
        bool debug;
        int damage;
        std::string printed;
    };
    const Case cases[] = {
        {false, 3, ""},
        {true, 3, "target:" + std::to_string(number) + " health:7 damage:3\n"},
        {true, 50, "target:" + std::to_string(number) + " health:4 damage:3\n"},
        {true, 0, "target:" + std::to_string(number) + " health:1 damage:0\n"},
    };
    for (const Case &c : cases)
    {
        Dvar_AssignBoolByName("g_debugDamage", c.debug);
        s_serverPrints.clear();
        Com_SetPrintTap(RecordServerPrint);
        G_ApplyDamage(target, nullptr, nullptr, nullptr, nullptr, c.damage, 0, MOD_UNKNOWN, 0, HITLOC_NONE, 0);
        Com_SetPrintTap(nullptr);
        EXPECT_EQ(s_serverPrints, c.printed) << c.damage;
    }
    Dvar_AssignBoolByName("g_debugDamage", false);
    EXPECT_EQ(target->health, 1);
}
