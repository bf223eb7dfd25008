// Missiles on a harness level (the box room [-512, 512]^2 x [0, 256] of the
// BSP writer, floor at z 0, walls at x and y = +-512): per-frame timelines of
// a thrown grenade, a bouncing grenade coming to rest, a sticky grenade and a
// rocket; fuses and launch bonuses; rebound damping and resting; impact
// damage and its speed threshold; duds; splash; destabilisation; guided
// rockets; attractors and repulsors; the script functions and methods.
#include "server_game/g_missile.h"

#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "collision/cm_public.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_spawn.h"
#include "server_game/g_combat.h"
#include "server_game/g_mover.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/support/scr_harness.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<GameDamageEvent> s_damage;

void RecordDamage(const GameDamageEvent *event)
{
    if (event->kind == GDE_NOTIFY_DAMAGE)
        s_damage.push_back(*event);
}

class GameMissile : public GameLevelTest
{
protected:
    void SetUp() override
    {
        GameLevelTest::SetUp();
        TakeWeaponRecord();
    }
    void TearDown() override
    {
        if (def)
            *def = saved;
        G_SetDamageEventHook(nullptr);
        GameLevelTest::TearDown();
    }

    // The default weapon's record serves every test weapon; it is put back
    // after the test. Damage notifies are recorded.
    void TakeWeaponRecord()
    {
        s_damage.clear();
        G_SetDamageEventHook(RecordDamage);
        weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
        ASSERT_GT(weapon, 0);
        def = BG_GetWeaponDef(weapon);
        saved = *def;
        srand(1);
    }
    // The record as a frag grenade with bounce factors for every surface.
    void MakeGrenade(float parallel, float perpendicular)
    {
        def->weaponType = WEAPTYPE_GRENADE;
        def->offhandClass = OFFHAND_FRAG;
        def->timedDetonation = 1;
        def->projExplosionType = PROJEXP_GRENADE;
        def->explosionRadius = 256;
        def->explosionInnerDamage = 200;
        def->explosionOuterDamage = 50;
        def->damage = 0;
        def->damageConeAngle = 180.0f;
        for (int s = 0; s < SURF_TYPE_COUNT; ++s)
        {
            def->parallelBounce[s] = parallel;
            def->perpendicularBounce[s] = perpendicular;
        }
    }
    void MakeRocket(int speed)
    {
        def->weaponType = WEAPTYPE_PROJECTILE;
        def->offhandClass = OFFHAND_NONE;
        def->projectileSpeed = speed;
        def->projExplosionType = PROJEXP_ROCKET;
        def->projImpactExplode = 1;
        def->projectileLifetime = 10.0f;
        def->explosionRadius = 256;
        def->explosionInnerDamage = 100;
        def->explosionOuterDamage = 20;
        def->damageConeAngle = 180.0f;
        def->damage = 0;
    }

    // A plain entity that fires (no client).
    gentity *Shooter()
    {
        gentity *e = G_Spawn();
        const float origin[3] = {-500, 0, 20};
        G_SetEntityOrigin(e, origin);
        return e;
    }
    // A damageable box linked at a point.
    gentity *Target(float x, float y, float z, int health = 1000)
    {
        gentity *e = G_Spawn();
        e->takeDamage = 1;
        e->health = health;
        e->handler = ENT_HANDLER_SCRIPT_MODEL;
        e->contents = 1;
        Vec3_Set(e->mins, -8, -8, -8);
        Vec3_Set(e->maxs, 8, 8, 8);
        const float origin[3] = {x, y, z};
        G_SetEntityOrigin(e, origin);
        G_LinkEntity(e);
        return e;
    }

    // Frames until the entity is gone or count frames ran; the origin after each.
    std::vector<std::vector<float>> Fly(gentity *missile, int count)
    {
        std::vector<std::vector<float>> timeline;
        const int reuse = missile->reuseCount;
        for (int i = 0; i < count; ++i)
        {
            GameHarness_Frame(&harness, 50);
            if (!missile->inUse || missile->reuseCount != reuse)
                break;
            timeline.push_back({missile->currentOrigin[0], missile->currentOrigin[1], missile->currentOrigin[2]});
        }
        return timeline;
    }
    static std::string Text(const std::vector<std::vector<float>> &timeline)
    {
        std::string text;
        char line[96];
        for (size_t i = 0; i < timeline.size(); ++i)
        {
            snprintf(line, sizeof(line), "%zu: %.2f %.2f %.2f\n", i + 1, timeline[i][0], timeline[i][1],
                     timeline[i][2]);
            text += line;
        }
        return text;
    }
    // The events queued on an entity, in order.
    static std::vector<int> Events(const gentity *e)
    {
        std::vector<int> events;
        for (int i = 0; i < e->state.eventSequence && i < 4; ++i)
            events.push_back(e->state.events[i]);
        return events;
    }
    static bool HasEvent(const gentity *e, int event)
    {
        for (int i = 0; i < 4; ++i)
            if (e->state.events[i] == event && e->state.eventSequence > i)
                return true;
        return false;
    }

    int weapon = 0;
    WeaponDef *def = nullptr;
    WeaponDef saved{};
};

TEST_F(GameMissile, ThrownGrenadeFollowsGravityAndBouncesOffTheFloor)
{
    MakeGrenade(0.6f, 0.3f);
    const float start[3] = {0, 0, 100};
    const float velocity[3] = {300, 0, 200};
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 3500);
    EXPECT_EQ(g->state.eType, ET_MISSILE);
    EXPECT_EQ(g->state.lerp.eFlags, EF_BOUNCE);
    EXPECT_EQ(g->nextThink, harness.time + 3500);
    EXPECT_EQ(g->state.lerp.u.missile.launchTime, harness.time); // no client: no bonus
    EXPECT_EQ(g->contents, 0x2100 | 0x200000);                   // a frag can be picked up
    EXPECT_FLOAT_EQ(g->maxs[0], 1.0f);
    const auto timeline = Fly(g, 20);
    ASSERT_EQ(timeline.size(), 20u);
    // In flight: x = 300 t, z = 100 + 200 t - 400 t^2, t = 0.05 per frame.
    for (int k = 1; k <= 16; ++k)
    {
        const float t = 0.05f * k;
        EXPECT_NEAR(timeline[k - 1][0], 300 * t, 0.01f) << Text(timeline);
        EXPECT_NEAR(timeline[k - 1][2], 100 + 200 * t - 400 * t * t, 0.02f) << Text(timeline);
    }
    // Frame 17 meets the floor: the grenade sits 1.5 above where the trace
    // stopped (the collision code stops 0.125 short) and leaves upward.
    EXPECT_NEAR(timeline[16][2], 1.625f, 0.01f) << Text(timeline);
    EXPECT_GT(timeline[17][2], timeline[16][2]) << Text(timeline);
    EXPECT_LT(timeline[17][0] - timeline[16][0], 15.0f); // damped along the floor too
    EXPECT_GT(g->state.lerp.pos.trDelta[2], 0.0f);
}

TEST_F(GameMissile, BouncingGrenadeComesToRestOnTheFloor)
{
    MakeGrenade(0.5f, 0.3f);
    def->timedDetonation = 0; // waits for "detonate" once at rest
    const float start[3] = {0, 0, 40};
    const float velocity[3] = {100, 0, 0};
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 60000);
    EXPECT_EQ(g->nextThink, harness.time + 60000);
    int bounces = 0;
    int restFrame = -1;
    std::vector<std::vector<float>> timeline;
    for (int frame = 1; frame <= 60 && restFrame < 0; ++frame)
    {
        const int sequence = g->state.eventSequence;
        GameHarness_Frame(&harness, 50);
        ASSERT_TRUE(g->inUse);
        timeline.push_back({g->currentOrigin[0], g->currentOrigin[1], g->currentOrigin[2]});
        if (g->state.eventSequence != sequence && g->state.events[sequence & 3] == EV_GRENADE_BOUNCE)
            ++bounces;
        if (g->state.lerp.pos.trType == TR_STATIONARY)
            restFrame = frame;
    }
    ASSERT_GT(restFrame, 0) << Text(timeline);
    EXPECT_GE(bounces, 1) << Text(timeline);
    EXPECT_NEAR(g->currentOrigin[2], 1.625f, 0.01f);
    EXPECT_EQ(g->state.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(g->nextThink, 0);
    const MissileKindData data = G_MissileData(g);
    EXPECT_FLOAT_EQ(data.restNormal[2], 1.0f);
    // At rest it stays put.
    const float x = g->currentOrigin[0];
    Fly(g, 5);
    EXPECT_FLOAT_EQ(g->currentOrigin[0], x);
    EXPECT_NEAR(g->currentOrigin[2], 1.625f, 0.01f);
}

TEST_F(GameMissile, StickyGrenadeSticksToTheWallAndStays)
{
    MakeGrenade(0.5f, 0.3f);
    def->stickiness = STICK_ALL;
    const float start[3] = {400, 0, 100};
    const float velocity[3] = {600, 0, 0};
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 3500);
    const auto timeline = Fly(g, 10);
    ASSERT_EQ(timeline.size(), 10u);
    // Three frames of flight, then stuck 1.5 off the wall at x 512.
    EXPECT_NEAR(timeline[0][0], 430.0f, 0.01f);
    EXPECT_NEAR(timeline[2][0], 490.0f, 0.01f);
    for (size_t i = 3; i < timeline.size(); ++i)
    {
        EXPECT_NEAR(timeline[i][0], 510.375f, 0.01f) << Text(timeline);
        EXPECT_FLOAT_EQ(timeline[i][2], timeline[3][2]) << Text(timeline);
    }
    EXPECT_EQ(g->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_FLOAT_EQ(G_MissileData(g).restNormal[0], -1.0f);
    EXPECT_EQ(g->nextThink, level.time - 10 * 50 + 3500); // the fuse keeps running
}

TEST_F(GameMissile, RestingGrenadeFallsWhenItsSupportGoes)
{
    MakeGrenade(0.5f, 0.3f);
    gentity *shelf = Target(0, 0, 50);
    const float start[3] = {0, 0, 60};
    const float velocity[3] = {0, 0, 0};
    def->stickiness = STICK_GROUND;
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 3500);
    Fly(g, 4);
    ASSERT_EQ(g->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_EQ(g->state.groundEntityNum, G_EntityNumber(shelf));
    EXPECT_TRUE(shelf->flags & FL_SUPPORTS_OTHERS);
    G_ReleaseEntity(shelf);
    EXPECT_EQ(g->state.groundEntityNum, ENTITYNUM_NONE);
    Fly(g, 1); // the fall starts now
    EXPECT_EQ(g->state.lerp.pos.trType, TR_GRAVITY);
    Fly(g, 1);
    EXPECT_LT(g->currentOrigin[2], 59.0f);
}

TEST_F(GameMissile, ReboundDampingAndRest)
{
    MakeGrenade(0.5f, 0.3f);
    def->timedDetonation = 0;
    struct Case
    {
        float speed;
        bool rests;
        float leaves;
    };
    // Head-on hits use the perpendicular factor: 300 leaves at 90; 50 damps
    // to 15, below 20: it rests.
    const Case cases[] = {{300, false, 90}, {50, true, 0}};
    for (const Case &c : cases)
    {
        const float start[3] = {0, 0, 10};
        const float velocity[3] = {0, 0, -c.speed};
        gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 0);
        g->state.lerp.pos.trDelta[2] = -c.speed;
        level.previousTime = level.time; // the impact is now
        TraceResult trace;
        CM_ClearTraceResult(&trace);
        trace.fraction = 0.5f;
        Vec3_Set(trace.normal, 0, 0, 1);
        trace.hitType = TRACE_HITTYPE_ENTITY;
        trace.hitId = ENTITYNUM_WORLD;
        const bool event = G_GrenadeRebound(g, &trace);
        EXPECT_TRUE(event) << c.speed; // coming to rest also sounds
        EXPECT_EQ(g->state.lerp.pos.trType == TR_STATIONARY, c.rests) << c.speed;
        if (!c.rests)
        {
            EXPECT_NEAR(g->state.lerp.pos.trDelta[2], c.leaves, 0.001f);
        }
        else
        {
            EXPECT_EQ(g->nextThink, 0);
        }
        G_ReleaseEntity(g);
    }
}

TEST_F(GameMissile, StickyGrenadeNeverRestsOnPlayersOrMissiles)
{
    MakeGrenade(0.5f, 0.3f);
    def->stickiness = STICK_ALL;
    const float start[3] = {0, 0, 100};
    const float velocity[3] = {0, 0, -300};
    gentity *other = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 3500);
    struct Case
    {
        int hitId;
        const char *what;
    };
    const Case cases[] = {{0, "player slot"}, {G_EntityNumber(other), "missile"}};
    for (const Case &c : cases)
    {
        gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 3500);
        const int ground = g->state.groundEntityNum;
        TraceResult trace;
        CM_ClearTraceResult(&trace);
        trace.fraction = 0.5f;
        Vec3_Set(trace.normal, 0, 0, 1);
        trace.hitType = TRACE_HITTYPE_ENTITY;
        trace.hitId = static_cast<uint16_t>(c.hitId);
        G_GrenadeRebound(g, &trace);
        EXPECT_NE(g->state.lerp.pos.trType, TR_STATIONARY) << c.what;
        EXPECT_EQ(g->state.groundEntityNum, ground) << c.what; // never set from the hit
        G_ReleaseEntity(g);
    }
}

TEST_F(GameMissile, RocketFliesStraightExplodesAtTheWallAndSplashes)
{
    MakeRocket(1000);
    gentity *shooter = Shooter();
    gentity *target = Target(470, 100, 100, 1000);
    float start[3] = {-400, 0, 100};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, shooter, weapon, dir, nullptr, nullptr, nullptr);
    EXPECT_EQ(r->state.lerp.pos.trType, TR_LINEAR);
    EXPECT_TRUE(r->state.lerp.eFlags & EF_ROCKET);
    EXPECT_TRUE(r->flags & FL_STABLE_MISSILE); // destabilizationRateTime 0
    EXPECT_EQ(r->nextThink, harness.time + 10000);
    GameHarness_TakeEvents(&harness);
    std::vector<std::vector<float>> timeline;
    for (int frame = 1; frame <= 19; ++frame)
    {
        GameHarness_Frame(&harness, 50);
        timeline.push_back({r->currentOrigin[0], r->currentOrigin[1], r->currentOrigin[2]});
        if (frame <= 18)
        {
            EXPECT_NEAR(r->currentOrigin[0], -400 + 50.0f * frame, 0.01f) << Text(timeline);
        }
    }
    // Frame 19 reaches the wall: the rocket stops there (the collision code
    // stops 0.125 short) and explodes.
    EXPECT_NEAR(r->currentOrigin[0], 511.875f, 0.01f) << Text(timeline);
    EXPECT_TRUE(HasEvent(r, EV_ROCKET_EXPLODE));
    EXPECT_TRUE(r->state.lerp.eFlags & EF_NODRAW);
    EXPECT_EQ(r->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_EQ(r->freeAfterEvent, 1);
    EXPECT_LT(target->health, 1000);
    ASSERT_FALSE(s_damage.empty());
    EXPECT_EQ(s_damage.back().meansOfDeath, MOD_PROJECTILE_SPLASH);
    bool impactNotify = false, deathNotify = false;
    for (const std::string &e : GameHarness_TakeEvents(&harness))
    {
        impactNotify |= e.rfind(std::to_string(G_EntityNumber(shooter)) + " projectile_impact defaultweapon_mp", 0) == 0;
        deathNotify |= e == std::to_string(G_EntityNumber(r)) + " death";
    }
    EXPECT_TRUE(impactNotify);
    EXPECT_TRUE(deathNotify);
    // Freed once its event has been seen.
    const int reuse = r->reuseCount;
    Fly(r, 8);
    EXPECT_TRUE(!r->inUse || r->reuseCount != reuse);
}

// A missile's class name is held by the missile alone: once it is freed the
// name's count is where it was before the launch, however many were launched.
TEST_F(GameMissile, AFreedMissileLeavesItsClassNameAsBeforeTheLaunch)
{
    struct Case
    {
        const char *classname;
        bool rocket;
    };
    for (const Case &c : {Case{"grenade", false}, Case{"rocket", true}})
    {
        if (c.rocket)
            MakeRocket(1000);
        else
            MakeGrenade(0.6f, 0.3f);
        const ScrStringId name = Scr_FindStringIdOfText(c.classname);
        ASSERT_NE(name, 0) << c.classname;
        const int before = Scr_StringRefCount(name);
        for (int i = 0; i < 3; ++i)
        {
            float start[3] = {0, 0, 100};
            const float velocity[3] = {300, 0, 200};
            const float dir[3] = {1, 0, 0};
            gentity *m = c.rocket ? G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr)
                                  : G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 3500);
            EXPECT_EQ(m->classname, name) << c.classname;
            G_ReleaseEntity(m);
        }
        EXPECT_EQ(Scr_StringRefCount(name), before) << c.classname;
    }
}

TEST_F(GameMissile, RocketShortOfItsActivationDistanceIsADud)
{
    MakeRocket(1000);
    def->projectileActivateDist = 300;
    gentity *shooter = Shooter();
    gentity *target = Target(470, 100, 100, 1000);
    float start[3] = {312, 0, 100};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, shooter, weapon, dir, nullptr, nullptr, nullptr);
    Fly(r, 4);
    EXPECT_TRUE(HasEvent(r, EV_DUD_EXPLODE));
    EXPECT_FALSE(HasEvent(r, EV_ROCKET_EXPLODE));
    EXPECT_EQ(G_MissileData(r).travelled, MISSILE_DUD_TRAVELLED);
    EXPECT_EQ(target->health, 1000);
}

TEST_F(GameMissile, GrenadeImpactDamageNeedsTheMinimumSpeed)
{
    MakeGrenade(0.5f, 0.3f);
    def->damage = 25;
    for (float speed : {350.0f, 450.0f})
    {
        s_damage.clear();
        gentity *target = Target(100, 0, 100, 1000);
        const float start[3] = {100 - 8 - speed * 0.05f * 0.5f, 0, 100};
        const float velocity[3] = {speed, 0, 0};
        gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 3500);
        Fly(g, 1);
        if (speed > 400.0f)
        {
            ASSERT_EQ(s_damage.size(), 1u) << speed;
            EXPECT_EQ(s_damage[0].damage, 25);
            EXPECT_EQ(s_damage[0].meansOfDeath, MOD_IMPACT);
        }
        else
        {
            EXPECT_TRUE(s_damage.empty()) << speed;
        }
        EXPECT_TRUE(g->inUse); // a grenade without impactExplode bounces on
        G_ReleaseEntity(g);
        G_ReleaseEntity(target);
    }
}

TEST_F(GameMissile, ScriptThatDeletesTheMissileInsideTheImpactDamageStopsTheStrike)
{
    MakeRocket(1000);
    def->damage = 40;
    gentity *target = Target(0, 0, 100, 1000);
    float start[3] = {-50, 0, 100};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    static gentity *s_victim;
    s_victim = r;
    G_SetDamageEventHook([](const GameDamageEvent *event) {
        if (event->kind == GDE_NOTIFY_DAMAGE && s_victim->inUse)
            G_ReleaseEntity(s_victim);
    });
    const int reuse = r->reuseCount;
    GameHarness_Frame(&harness, 50);
    EXPECT_TRUE(!r->inUse || r->reuseCount != reuse);
    // Nothing of the explosion ran on the freed slot: no splash damage.
    EXPECT_EQ(target->health, 1000 - 40);
}

TEST_F(GameMissile, FuseAndLaunchBonusFollowTheOwner)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "thrower"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    gentity *player = &g_entities[0];
    ASSERT_TRUE(player->client);
    MakeGrenade(0.5f, 0.3f);
    const float start[3] = {0, 0, 100};
    struct Case
    {
        bool client;
        int timed;
        int cooked;
        float speed;
        int fuse;
        int expectThink; // ms after now
        int expectBonus;
    };
    const Case cases[] = {
        {true, 0, 0, 600, 3500, 30000, 50},  // no timed detonation: waits, 30 s
        {true, 1, 1200, 2000, 3500, 1200, 20}, // cooked: the time left
        {true, 1, 0, 300, 3500, 3500, 50},   // 85 - 17.5 = 67: capped at 50
        {false, 1, 0, 600, 90000, 60000, 0}, // capped at 60 s
        {false, 1, 0, 600, 0, 0, 0},         // no fuse: due at once
        // Extreme weapon-file fuses neither wrap past the int range nor
        // leave a think time that never comes.
        {false, 1, 0, 600, INT_MAX, 60000, 0},
        {true, 1, INT_MAX, 600, 3500, 60000, 50},
        {false, 1, 0, 600, INT_MIN, 0, 0},
    };
    for (const Case &c : cases)
    {
        def->timedDetonation = c.timed;
        player->client->ps.grenadeTimeLeft = c.cooked;
        const float velocity[3] = {c.speed, 0, 0};
        gentity *g = G_LaunchGrenade(c.client ? player : nullptr, start, velocity, weapon, 0, false, c.fuse);
        EXPECT_EQ(g->nextThink - level.time, c.expectThink) << c.speed << " " << c.fuse;
        EXPECT_EQ(g->state.lerp.u.missile.launchTime - level.time, c.expectBonus) << c.speed;
        if (c.client)
        {
            EXPECT_EQ(player->client->ps.grenadeTimeLeft, 0);
        }
        G_ReleaseEntity(g);
    }
    // "grenade_fire" on the thrower names the grenade and the weapon.
    GameHarness_TakeEvents(&harness);
    const float velocity[3] = {100, 0, 0};
    gentity *g = G_LaunchGrenade(player, start, velocity, weapon, 0, false, 3500);
    const auto events = GameHarness_TakeEvents(&harness);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "0 grenade_fire " + std::to_string(G_EntityNumber(g)) + " defaultweapon_mp");
}

TEST_F(GameMissile, ThrowBackTakesTheFirstThrowerAlong)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "thrower"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "catcher"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 100, 0, 0, 0);
    gentity *thrower = &g_entities[0];
    gentity *catcher = &g_entities[1];
    MakeGrenade(0.5f, 0.3f);
    const float start[3] = {50, 0, 10};
    const float velocity[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(thrower, start, velocity, weapon, 0, false, 3500);
    PlayerState &ps = catcher->client->ps;
    ps.cursorHintEntIndex = G_EntityNumber(g);
    // With no throw-back time left the grenade stays where it lies.
    ps.throwBackGrenadeTimeLeft = 0;
    ps.throwBackGrenadeOwner = ENTITYNUM_NONE;
    G_CheckGrenadeThrowBack(catcher, weapon);
    EXPECT_EQ(ps.throwBackGrenadeOwner, ENTITYNUM_NONE);
    EXPECT_TRUE(g->inUse);
    ps.throwBackGrenadeTimeLeft = 2000;
    G_CheckGrenadeThrowBack(catcher, weapon);
    EXPECT_EQ(ps.throwBackGrenadeOwner, 0);
    EXPECT_FALSE(g->inUse); // picked up by its touch
    // Thrown back, the grenade is the first thrower's.
    ps.grenadeTimeLeft = -1;
    gentity *back = G_LaunchGrenade(catcher, start, velocity, weapon, 0, false, 3500);
    EXPECT_EQ(G_EntityHandleTarget(&back->owner), thrower);
    EXPECT_EQ(G_EntityHandleTarget(&back->launcher), thrower);
    EXPECT_EQ(G_MissileData(back).team, catcher->client->sess.cs.team);
    // Coming to rest, it warns the players in its radius.
    G_ReleaseEntity(back);
    GameHarness_TakeEvents(&harness);
    const float drop[3] = {50, 0, 4};
    gentity *rests = G_LaunchGrenade(thrower, drop, velocity, weapon, 0, false, 3500);
    Fly(rests, 20);
    ASSERT_EQ(rests->state.lerp.pos.trType, TR_STATIONARY);
    const std::string warning = " grenade danger " + std::to_string(G_EntityNumber(rests)) + " 0 defaultweapon_mp";
    int warned = 0;
    for (const std::string &e : GameHarness_TakeEvents(&harness))
        warned += e == "0" + warning || e == "1" + warning;
    EXPECT_EQ(warned, 2);
}

// The grenade's projectile model gets a server model instance at launch.
TEST_F(GameMissile, AGrenadeWithAProjectileModelHasAModelInstance)
{
    MakeGrenade(0.5f, 0.3f);
    XModel model{};
    model.name = "mover_body";
    def->projectileModel = &model;
    level.initializing = 1;
    G_ModelIndex("mover_body");
    level.initializing = 0;
    const float start[3] = {0, 0, 100};
    const float still[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(nullptr, start, still, weapon, 0, false, 3500);
    ASSERT_NE(g->model, 0);
    EXPECT_NE(Com_LookupServerDObj(G_EntityNumber(g)), nullptr);
}

// A script woken by the warning of a grenade coming to rest may delete it:
// its freed slot gets neither the bounce nor the dud event.
TEST_F(GameMissile, AGrenadeDeletedByItsDangerWarningGetsNoEvents)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "near"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    MakeGrenade(0.5f, 0.3f);
    def->projectileActivateDist = 1;
    const float drop[3] = {50, 0, 4};
    const float still[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(&g_entities[0], drop, still, weapon, 0, false, 3500);
    G_SetScriptEventHook([](int, const char *name, int grenade, const char *, const char *) {
        if (!strcmp(name, "grenade danger") && g_entities[grenade].inUse)
            G_ReleaseEntity(&g_entities[grenade]);
    });
    Fly(g, 20);
    G_SetScriptEventHook(nullptr);
    EXPECT_FALSE(g->inUse);
    EXPECT_EQ(g->state.eventSequence, 0);
    EXPECT_EQ(g->freeAfterEvent, 0);
}

TEST_F(GameMissile, TimedExplosionSpawnsTheExplosionAndDealsSplash)
{
    MakeGrenade(0.5f, 0.3f);
    gentity *target = Target(60, 0, 20, 1000);
    gentity *shooter = Shooter();
    const float start[3] = {0, 0, 20};
    const float velocity[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(shooter, start, velocity, weapon, 0, false, 100);
    const int number = G_EntityNumber(g);
    GameHarness_TakeEvents(&harness);
    Fly(g, 3);
    EXPECT_FALSE(g->inUse);
    EXPECT_LT(target->health, 1000);
    gentity *explosion = nullptr;
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        if (g_entities[i].inUse && HasEvent(&g_entities[i], EV_GRENADE_EXPLODE))
            explosion = &g_entities[i];
    ASSERT_NE(explosion, nullptr);
    EXPECT_EQ(explosion->state.eType, ET_GENERAL);
    EXPECT_EQ(explosion->freeAfterEvent, 1);
    const auto events = GameHarness_TakeEvents(&harness);
    bool exploded = false;
    for (const std::string &e : events)
        exploded |= e.rfind(std::to_string(number) + " explode", 0) == 0;
    EXPECT_TRUE(exploded);
}

// "detonate" from the game's scripts: detonateall() sets off every grenade,
// and the damage callback sets off the first grenade that hurts a player.
class GameMissileDetonate : public GameMissile
{
protected:
    void SetUp() override
    {
        const char *const gametype = "main()\n{\n    game[\"detonateall\"] = ::detonateall;\n}\n\n"
                                     "detonateall()\n{\n    grenades = getentarray(\"grenade\", \"classname\");\n"
                                     "    for (i = 0; i < grenades.size; i++)\n        grenades[i] detonate();\n}\n";
        const char *const callbacks =
            "CodeCallback_StartGameType()\n{\n}\n\nCodeCallback_PlayerConnect()\n{\n}\n\n"
            "CodeCallback_PlayerDisconnect()\n{\n}\n\n"
            "CodeCallback_PlayerDamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, "
            "sHitLoc, timeOffset)\n{\n"
            "    if (!isdefined(game[\"detonated\"]) && isdefined(eInflictor) && eInflictor.classname == \"grenade\")\n"
            "    {\n        game[\"detonated\"] = 1;\n        eInflictor detonate();\n    }\n"
            "    self finishplayerdamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, "
            "vDir, sHitLoc, timeOffset);\n}\n\n"
            "CodeCallback_PlayerKilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, "
            "timeOffset, deathAnimDuration)\n{\n}\n\n"
            "CodeCallback_PlayerLastStand(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, "
            "timeOffset, deathAnimDuration)\n{\n}\n";
        GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", gametype},
                                    {"maps/mp/gametypes/war.gsc", gametype},
                                    {"maps/mp/gametypes/_callbacksetup.gsc", callbacks}});
        GameMissile::SetUp();
        // Damage is recorded and goes on to the scripts.
        G_SetDamageEventHook([](const GameDamageEvent *event) {
            RecordDamage(event);
            G_ScriptDamageEvent(*event);
        });
    }
    // Explosion entities of timed explosions now in the level.
    static int ExplosionEntities()
    {
        int count = 0;
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
            count += g_entities[i].inUse && g_entities[i].state.eType == ET_GENERAL &&
                     HasEvent(&g_entities[i], EV_GRENADE_EXPLODE);
        return count;
    }
    static int DamageTo(const gentity *target)
    {
        int count = 0;
        for (const GameDamageEvent &e : s_damage)
            count += e.entity == G_EntityNumber(target);
        return count;
    }
};

// A grenade that exploded at impact or turned into a dud waits 300 ms to be
// freed: "detonate" in that time sets off no second explosion and deals no
// second splash.
TEST_F(GameMissileDetonate, ASpentGrenadeDoesNotExplodeAgain)
{
    const struct
    {
        const char *what;
        bool impactExplode;
        int activateDist;
        float z, speed; // dropped from (0, 0, z) at this downward speed
        int splashes;
        int spentEvent; // on the grenade itself
    } cases[] = {
        {"exploded at impact", true, 0, 20.0f, 300.0f, 1, EV_GRENADE_EXPLODE},
        {"turned into a dud", false, 1000, 4.0f, 0.0f, 0, EV_CHANGE_TO_DUD},
    };
    for (const auto &c : cases)
    {
        MakeGrenade(0.5f, 0.3f);
        def->projImpactExplode = c.impactExplode;
        def->projectileActivateDist = c.activateDist;
        s_damage.clear();
        gentity *target = Target(60, 0, 20, 100000);
        gentity *shooter = Shooter();
        const float start[3] = {0, 0, c.z};
        const float velocity[3] = {0, 0, -c.speed};
        gentity *g = G_LaunchGrenade(shooter, start, velocity, weapon, 0, false, 3500);
        const int reuse = g->reuseCount;
        for (int frame = 0; frame < 40 && !g->freeAfterEvent; ++frame)
            GameHarness_Frame(&harness, 50);
        ASSERT_TRUE(g->inUse && g->freeAfterEvent) << c.what;
        EXPECT_TRUE(HasEvent(g, c.spentEvent)) << c.what;

        Scr_ReleaseObjectRef(Scr_RunLevelThread(GameHarness_GameFunction("detonateall")));
        EXPECT_EQ(GameHarness_LastScriptError(), "") << c.what;
        // Still waiting to be freed, not freed by a second explosion.
        EXPECT_TRUE(g->inUse && g->reuseCount == reuse) << c.what;
        EXPECT_EQ(DamageTo(target), c.splashes) << c.what;
        EXPECT_EQ(ExplosionEntities(), 0) << c.what;
        for (int frame = 0; frame < 10; ++frame)
            GameHarness_Frame(&harness, 50);
        EXPECT_FALSE(g->inUse && g->reuseCount == reuse) << c.what;
        G_ReleaseEntity(target);
        G_ReleaseEntity(shooter);
    }
}

// The splash of a timed explosion runs the damage callback of the player it
// hurts; that callback's "detonate" on the grenade going off does nothing.
TEST_F(GameMissileDetonate, DetonateFromTheSplashDamageCallbackDoesNotExplodeTwice)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "near"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 40, 0, 0, 0);
    g_entities[0].takeDamage = 1;
    MakeGrenade(0.5f, 0.3f);
    gentity *target = Target(-60, 0, 20, 100000);
    const float start[3] = {0, 0, 20};
    const float still[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(Shooter(), start, still, weapon, 0, false, 100);
    Fly(g, 3);
    EXPECT_FALSE(g->inUse);
    EXPECT_EQ(GameHarness_GameValue("detonated"), "1") << GameHarness_LastScriptError();
    EXPECT_EQ(DamageTo(target), 1);
    EXPECT_EQ(ExplosionEntities(), 1);
}

TEST_F(GameMissile, SmokeGrenadeThatNeverSettlesGoesWithoutSmoke)
{
    MakeGrenade(0.5f, 0.3f);
    def->offhandClass = OFFHAND_SMOKE;
    def->projExplosionType = PROJEXP_SMOKE;
    const float start[3] = {0, 0, 20};
    const float velocity[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 100);
    g->state.groundEntityNum = ENTITYNUM_NONE;
    level.time += 1000;
    G_MissileDetonate(g);
    EXPECT_TRUE(g->inUse);
    EXPECT_EQ(g->nextThink, 50);
    level.time += 60000;
    G_MissileDetonate(g);
    EXPECT_FALSE(g->inUse);
}

TEST_F(GameMissile, SmokeGrenadeAtRestLeavesASmokeSource)
{
    MakeGrenade(0.5f, 0.3f);
    def->offhandClass = OFFHAND_SMOKE;
    def->projExplosionType = PROJEXP_SMOKE;
    def->explosionInnerDamage = 0;
    static int effect;
    def->projExplosionEffect = reinterpret_cast<const FxEffectDef *>(&effect);
    const float start[3] = {10.7f, -3.2f, 1.625f};
    const float velocity[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 100);
    g->state.groundEntityNum = ENTITYNUM_WORLD; // lying on the floor
    G_MissileDetonate(g);
    EXPECT_FALSE(g->inUse);
    gentity *smoke = nullptr;
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        if (g_entities[i].inUse && g_entities[i].handler == ENT_HANDLER_TIMED_OBJECT)
            smoke = &g_entities[i];
    ASSERT_NE(smoke, nullptr);
    EXPECT_TRUE(HasEvent(smoke, EV_CUSTOM_EXPLODE));
    EXPECT_EQ(smoke->state.lerp.eFlags, EF_NODRAW | EF_TIMED_FREE | EF_SMOKE_STARTED);
    EXPECT_EQ(smoke->state.time2, level.time + 61000);
    EXPECT_EQ(smoke->freeAfterEvent, 0);
    EXPECT_FLOAT_EQ(smoke->currentOrigin[0], 10.0f); // whole units
    EXPECT_FLOAT_EQ(smoke->currentOrigin[1], -3.0f);
    GameHarness_Frame(&harness, 50);
    EXPECT_FALSE(smoke->state.lerp.eFlags & EF_SMOKE_STARTED); // only in its first frame
    EXPECT_TRUE(smoke->inUse);
}

TEST_F(GameMissile, HellfireClimbsThenDives)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_HELLFIRE;
    def->maxSteeringAccel = 2000.0f;
    gentity *target = Target(3000, 0, 100);
    float start[3] = {0, 0, 100};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, target, nullptr);
    Trajectory &pos = r->state.lerp.pos;
    EXPECT_EQ(pos.trDuration, 0); // climbing
    G_GuideMissile(r);
    EXPECT_GT(pos.trDelta[2], 0.0f);
    int frames = 0;
    while (pos.trDuration == 0 && frames < 40)
    {
        G_GuideMissile(r);
        Vec3_MultiplyAdd(pos.trBase, 0.05f, pos.trDelta, pos.trBase);
        ++frames;
    }
    EXPECT_EQ(pos.trDuration, 1) << "the dive starts once the climb rate is reached";
    // Never steeper than the slope limit allows: 0.5 x the horizontal speed.
    EXPECT_LE(pos.trDelta[2], 0.5f * std::sqrt(pos.trDelta[0] * pos.trDelta[0] + pos.trDelta[1] * pos.trDelta[1]) + 0.01f);
}

TEST_F(GameMissile, RocketDestabilisesAfterItsDistanceAndKeepsItsSpeed)
{
    MakeRocket(1000);
    def->destabilizationRateTime = 0.5f;
    def->destabilizationCurvatureMax = 10.0f;
    def->destabilizeDistance = 500;
    float start[3] = {-450, 0, 128};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    EXPECT_FALSE(r->flags & FL_STABLE_MISSILE);
    EXPECT_FLOAT_EQ(G_MissileData(r).destabilizeWait, 500.0f);
    Fly(r, 10); // 500 ms: due but not yet past
    EXPECT_EQ(r->state.lerp.pos.trType, TR_LINEAR);
    Fly(r, 1);
    EXPECT_EQ(r->state.lerp.pos.trType, TR_INTERPOLATE);
    EXPECT_TRUE(r->flags & FL_DESTABILIZING);
    EXPECT_NEAR(Vec3_Length(r->state.lerp.pos.trDelta), 1000.0f, 0.1f);
    const MissileKindData data = G_MissileData(r);
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(std::fabs(data.curvature[i]), 10.0f);
    EXPECT_FLOAT_EQ(G_MissileData(r).destabilizeWait, 500.0f);
}

TEST_F(GameMissile, RocketWithoutSpeedNeverDestabilises)
{
    MakeRocket(1000);
    def->destabilizationRateTime = 0.5f;
    def->destabilizeDistance = 500;
    def->projectileSpeed = 0; // refused at weapon load; a record changed in memory must not divide by zero
    float start[3] = {0, 0, 128};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    EXPECT_GE(G_MissileData(r).destabilizeWait, 2.0e9f);
    level.time += 100000;
    G_RocketDestabilize(r);
    EXPECT_FALSE(r->flags & FL_DESTABILIZING);
}

TEST_F(GameMissile, SidewinderSteersTowardItsTargetAndNotBeforeAcceleration)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_SIDEWINDER;
    def->maxSteeringAccel = 2000.0f;
    def->timeToAccelerate = 0.0f;
    gentity *ahead = Target(400, 0, 128);
    gentity *side = Target(300, 300, 128);
    struct Case
    {
        gentity *target;
        float timeToAccelerate;
        bool steers;
    };
    const Case cases[] = {{ahead, 0.0f, false}, {side, 0.0f, true}, {side, 1.0f, false}};
    for (const Case &c : cases)
    {
        def->timeToAccelerate = c.timeToAccelerate;
        float start[3] = {-300, 0, 128};
        const float dir[3] = {1, 0, 0};
        gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, c.target, nullptr);
        EXPECT_EQ(r->state.lerp.pos.trType, TR_INTERPOLATE);
        r->state.lerp.pos.trDelta[0] = 1000; // up to speed at once
        G_GuideMissile(r);
        EXPECT_EQ(r->state.lerp.pos.trDelta[1] > 0.0f, c.steers) << c.timeToAccelerate;
        G_ReleaseEntity(r);
    }
}

// A script's offset at no finite place, or a weapon's unbounded steering,
// leaves a guided rocket flying on unsteered, never at a NaN or infinite
// velocity.
TEST_F(GameMissile, GuidanceNeverGivesANonFiniteVelocity)
{
    MakeRocket(1000);
    def->timeToAccelerate = 0.0f;
    def->projIgnitionDelay = 0;
    gentity *target = Target(-600, 50, 128);
    struct Case
    {
        int guidance;
        float maxSteeringAccel;
        float offset[3];
    };
    const Case cases[] = {
        {MISSILE_GUIDANCE_SIDEWINDER, 2000.0f, {INFINITY, 0, 0}},
        {MISSILE_GUIDANCE_SIDEWINDER, 2000.0f, {0, 0, NAN}},
        {MISSILE_GUIDANCE_HELLFIRE, 2000.0f, {NAN, 0, 0}},
        {MISSILE_GUIDANCE_JAVELIN, 2000.0f, {NAN, 0, 0}},
        {MISSILE_GUIDANCE_JAVELIN, 2000.0f, {FLT_MAX, FLT_MAX, -FLT_MAX}},
        {MISSILE_GUIDANCE_SIDEWINDER, INFINITY, {0, 0, 0}}, // the target behind
    };
    for (const Case &c : cases)
    {
        def->guidedMissileType = c.guidance;
        def->maxSteeringAccel = c.maxSteeringAccel;
        float start[3] = {-300, 0, 128};
        const float dir[3] = {1, 0, 0};
        const float launch[3] = {1000, 0, 0};
        gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, launch, target, nullptr);
        MissileKindData data = G_MissileData(r);
        Vec3_Copy(c.offset, data.targetOffset);
        G_SetMissileData(r, data);
        Vec3_Set(r->state.lerp.pos.trDelta, 1000, 0, 0);
        for (int frame = 0; frame < 3; ++frame)
            G_GuideMissile(r);
        const float *v = r->state.lerp.pos.trDelta;
        EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))
            << c.guidance << " " << c.offset[0] << ": " << v[0] << " " << v[1] << " " << v[2];
        G_ReleaseEntity(r);
    }
}

TEST_F(GameMissile, JavelinSoftLaunchClimbAndDescent)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_JAVELIN;
    def->projIgnitionDelay = 200;
    gentity *target = Target(400, 0, 20);
    const float dir[3] = {1, 0, 0};
    const float launch[3] = {200, 0, 0};
    // With the default ceiling 0 a target below within 85 degrees of straight
    // down ends the climb as soon as the rocket ignites.
    float start[3] = {-300, 0, 60};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, launch, target, nullptr);
    EXPECT_EQ(r->state.lerp.pos.trType, TR_GRAVITY);
    EXPECT_EQ(G_MissileData(r).flightMode, 1);
    EXPECT_FLOAT_EQ(start[1], -10.0f); // 10 units along the owner's right
    Fly(r, 3);
    EXPECT_EQ(G_MissileData(r).javelinStage, 0); // soft launch: falling
    Fly(r, 1);
    EXPECT_EQ(G_MissileData(r).javelinStage, 2);
    EXPECT_EQ(r->state.lerp.pos.trType, TR_INTERPOLATE);
    G_ReleaseEntity(r);

    // Below a high ceiling it climbs toward the raised aim point, turning a
    // little each frame.
    Dvar_SetFromText(Dvar_LookupByName("missileJavClimbCeilingDirect"), "5000", DVAR_SOURCE_INTERNAL);
    float start2[3] = {-300, 0, 60};
    r = G_LaunchRocket(start2, Shooter(), weapon, dir, launch, target, nullptr);
    Fly(r, 4);
    ASSERT_EQ(G_MissileData(r).javelinStage, 1);
    float before[3];
    Vec3_NormalizeCopy(r->state.lerp.pos.trDelta, before);
    G_GuideMissile(r);
    float after[3];
    Vec3_NormalizeCopy(r->state.lerp.pos.trDelta, after);
    const float turned = std::acos(Float_Clamp(Vec3_Dot(before, after), -1, 1)) * 57.29578f;
    EXPECT_GT(turned, 0.1f);
    EXPECT_LT(turned, 10.0f);
    EXPECT_GT(after[2], before[2]); // upward
}

TEST_F(GameMissile, AttractorsAndRepulsorsBendTheFlight)
{
    MakeRocket(1000);
    float start[3] = {0, 0, 128};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    struct Case
    {
        bool attractor;
        float point[3];
        float strength;
        float maxDist;
        bool pushesUp;
        float expectY;
    };
    // A repulsor on the line, or above it, pushes up with its full
    // (1 - dist / maxDist) x strength.
    const Case cases[] = {
        {true, {100, 0, 128}, 500, 1000, false, 0},  // on the line: nothing
        {false, {100, 0, 128}, 500, 1000, true, 0},  // on the line: up
        {false, {100, 0, 178}, 500, 1000, true, 0},  // above: as on the line
        {true, {100, 800, 128}, 500, 500, false, 0}, // beyond maxDist
        {true, {100, 100, 128}, 500, 1000, false, 1}, // beside: pulled toward it
    };
    for (const Case &c : cases)
    {
        G_ClearMissileAttractors();
        ASSERT_EQ(G_AddMissileAttractor(c.attractor, nullptr, c.point, c.strength, c.maxDist), 0);
        Trajectory &pos = r->state.lerp.pos;
        Vec3_Set(pos.trBase, 0, 0, 128);
        Vec3_Set(pos.trDelta, 1000, 0, 0);
        G_ApplyMissileAttractors(r);
        const float dist = std::sqrt(100.0f * 100.0f + c.point[1] * c.point[1] + (c.point[2] - 128) * (c.point[2] - 128));
        const float push = (1 - dist / c.maxDist) * c.strength * 0.05f;
        const float expectZ = c.pushesUp ? 1000.0f * push / std::sqrt(1000.0f * 1000.0f + push * push) : 0.0f;
        EXPECT_NEAR(pos.trDelta[2], expectZ, 0.01f) << c.point[1] << " " << c.point[2];
        if (c.expectY > 0)
        {
            EXPECT_GT(pos.trDelta[1], 0.0f);
        }
        else
        {
            EXPECT_FLOAT_EQ(pos.trDelta[1], 0.0f);
        }
        EXPECT_NEAR(Vec3_Length(pos.trDelta), 1000.0f, 0.01f);
    }
}

// A point at no finite distance (NaN, or too far to measure, with a
// boundless maxDist) bends nothing: the rocket keeps its flight.
TEST_F(GameMissile, AnAttractorAtNoFiniteDistanceLeavesTheFlightAlone)
{
    MakeRocket(1000);
    float start[3] = {0, 0, 128};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    struct Case
    {
        bool attractor;
        float point[3];
        float maxDist;
    };
    const Case cases[] = {
        {true, {NAN, 0, 128}, 1000},
        {false, {100, NAN, 128}, 1000},
        {true, {1e30f, 1e30f, 128}, INFINITY},
        {false, {1e30f, 0, 1e30f}, INFINITY},
    };
    for (const Case &c : cases)
    {
        G_ClearMissileAttractors();
        ASSERT_EQ(G_AddMissileAttractor(c.attractor, nullptr, c.point, 500, c.maxDist), 0);
        Trajectory &pos = r->state.lerp.pos;
        Vec3_Set(pos.trBase, 0, 0, 128);
        Vec3_Set(pos.trDelta, 1000, 0, 0);
        G_ApplyMissileAttractors(r);
        EXPECT_FLOAT_EQ(pos.trDelta[0], 1000.0f) << c.point[0] << " " << c.point[1];
        EXPECT_FLOAT_EQ(pos.trDelta[1], 0.0f) << c.point[0] << " " << c.point[1];
        EXPECT_FLOAT_EQ(pos.trDelta[2], 0.0f) << c.point[0] << " " << c.point[1];
    }

    // The largest strengths, one or summed over two slots, still give a
    // flight at the weapon's speed, turned up by the repulsors on the line.
    for (int slots = 1; slots <= 2; ++slots)
    {
        G_ClearMissileAttractors();
        const float onLine[3] = {100, 0, 128};
        for (int i = 0; i < slots; ++i)
            ASSERT_EQ(G_AddMissileAttractor(false, nullptr, onLine, FLT_MAX, 1e6f), i);
        Trajectory &pos = r->state.lerp.pos;
        Vec3_Set(pos.trBase, 0, 0, 128);
        Vec3_Set(pos.trDelta, 1000, 0, 0);
        G_ApplyMissileAttractors(r);
        EXPECT_NEAR(Vec3_Length(pos.trDelta), 1000.0f, 0.01f) << slots;
        EXPECT_NEAR(pos.trDelta[2], 1000.0f, 0.01f) << slots;
    }
    G_ClearMissileAttractors();
}

TEST_F(GameMissile, AttractorSlotsFillUpAndFollowTheirEntity)
{
    const float origin[3] = {0, 0, 0};
    EXPECT_EQ(G_AddMissileAttractor(true, nullptr, origin, 1, 0), -1); // maxDist must be above 0
    EXPECT_EQ(G_AddMissileAttractor(true, nullptr, origin, 1, NAN), -1);
    EXPECT_EQ(G_AddMissileAttractor(true, nullptr, origin, INFINITY, 100), MISSILE_ATTRACTOR_BAD_STRENGTH);
    EXPECT_FALSE(G_MissileAttractorSlot(0)->inUse);
    gentity *carrier = Target(0, 0, 64);
    EXPECT_EQ(G_AddMissileAttractor(false, carrier, origin, 1, 100), 0);
    EXPECT_TRUE(carrier->flags & FL_MISSILE_ATTRACTOR);
    for (int i = 1; i < MAX_MISSILE_ATTRACTORS; ++i)
        EXPECT_EQ(G_AddMissileAttractor(true, nullptr, origin, 1, 100), i);
    EXPECT_EQ(G_AddMissileAttractor(true, nullptr, origin, 1, 100), -1); // the 33rd
    G_ReleaseEntity(carrier);
    EXPECT_FALSE(G_MissileAttractorSlot(0)->inUse);
    EXPECT_EQ(G_FindFreeAttractorSlot(), 0);
}

// An attractor carried by a player survives his respawns and goes with him
// when he leaves, rather than following whoever takes his slot.
TEST_F(GameMissile, APlayersAttractorOutlivesHisRespawnAndGoesWhenHeLeaves)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 3, "Carrier"), "");
    GameHarness_Begin(&harness, 3);
    GameHarness_Spawn(&harness, 3, 0, 0, 10, 0);
    gentity *player = &g_entities[3];
    const float origin[3] = {0, 0, 0};
    const int slot = G_AddMissileAttractor(false, player, origin, 1, 100);
    ASSERT_GE(slot, 0);
    GameHarness_Spawn(&harness, 3, 50, 0, 10, 0);
    EXPECT_TRUE(player->flags & FL_MISSILE_ATTRACTOR);
    EXPECT_TRUE(G_MissileAttractorSlot(slot)->inUse);
    GameHarness_ClientCommand(&harness, 3, "disconnect");
    ASSERT_TRUE(GameHarness_Dropped(3));
    EXPECT_FALSE(G_MissileAttractorSlot(slot)->inUse);
}

// A level of its own: the room with a pool ([-128, 128]^2 x [0, 96], surface
// type 20) and a pane of glass (inline model 1, surface type 9) across
// x = 200 to 216, y = -64 to 64.
class GameMissileWaterAndGlass : public GameMissile
{
protected:
    void SetUp() override
    {
        BspTestMap map = BspTest_BoxRoom();
        map.materials.push_back({"pool", SURF_TYPE_WATER << 20, CONTENTS_WATER_VOLUME});
        map.materials.push_back({"glass", SURF_TYPE_GLASS << 20, 0x1});
        const int pool = static_cast<int>(map.materials.size()) - 2;
        map.brushes.push_back({{-128, -128, 0}, {128, 128, 96}, pool, {}});
        map.worldBrushCount = static_cast<int>(map.brushes.size());
        map.brushes.push_back({{200, -64, 0}, {216, 64, 200}, pool + 1, {}});
        map.models.push_back({map.worldBrushCount, 1});
        map.entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n";
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
        TakeWeaponRecord();
    }
    // The rocket record with impact damage, and the pane made damageable.
    gentity *PrepareGlass()
    {
        MakeRocket(1000);
        def->damage = 30;
        gentity *glass = GameHarness_FindClass("script_brushmodel");
        if (glass)
        {
            glass->takeDamage = 1;
            glass->health = 1000;
        }
        return glass;
    }
    int SplashCount()
    {
        int count = 0;
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
            count += g_entities[i].inUse && g_entities[i].state.eType == ET_EVENTS + static_cast<int>(EV_GRENADE_BOUNCE);
        return count;
    }
};

TEST_F(GameMissileWaterAndGlass, GrenadeEnteringWaterSplashesOnceAndSinks)
{
    MakeGrenade(0.5f, 0.3f);
    const float start[3] = {0, 0, 140};
    const float velocity[3] = {0, 0, -200};
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 60000);
    const auto timeline = Fly(g, 6);
    EXPECT_EQ(SplashCount(), 1) << Text(timeline);
    EXPECT_LT(g->currentOrigin[2], 60.0f) << Text(timeline);
    gentity *splash = nullptr;
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_EVENTS + static_cast<int>(EV_GRENADE_BOUNCE))
            splash = &g_entities[i];
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->state.surfType, SURF_TYPE_WATER);
    EXPECT_EQ(splash->state.otherEntityNum, G_EntityNumber(g));
    EXPECT_EQ(splash->state.weapon, weapon);
}

TEST_F(GameMissileWaterAndGlass, RocketBreaksThroughGlass)
{
    gentity *glass = PrepareGlass();
    ASSERT_NE(glass, nullptr);
    float start[3] = {150, 0, 150};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    Fly(r, 1);
    ASSERT_EQ(s_damage.size(), 1u);
    EXPECT_EQ(s_damage[0].entity, G_EntityNumber(glass));
    EXPECT_EQ(s_damage[0].meansOfDeath, MOD_IMPACT);
    EXPECT_EQ(glass->contents, 1); // restored after the second trace
    EXPECT_NEAR(r->currentOrigin[0], 200.0f, 0.01f); // went on through the pane
    EXPECT_FALSE(HasEvent(r, EV_ROCKET_EXPLODE));
}

TEST_F(GameMissileWaterAndGlass, GlassFreedByItsDamageKeepsTheFreedSlotsContents)
{
    gentity *glass = PrepareGlass();
    ASSERT_NE(glass, nullptr);
    static gentity *s_glass;
    s_glass = glass;
    G_SetDamageEventHook([](const GameDamageEvent *event) {
        if (event->kind == GDE_NOTIFY_DAMAGE && s_glass->inUse)
            G_ReleaseEntity(s_glass);
    });
    float start[3] = {150, 0, 150};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    Fly(r, 1);
    EXPECT_FALSE(glass->inUse);
    EXPECT_EQ(glass->contents, 0); // a later G_Spawn of this slot starts clean
    EXPECT_TRUE(r->inUse);
}

TEST_F(GameMissileWaterAndGlass, DeepUnderWaterTheTimedExplosionShowsNothingButStillHurts)
{
    MakeGrenade(0.5f, 0.3f);
    gentity *target = Target(40, 0, 20, 1000);
    gentity *shooter = Shooter();
    const float velocity[3] = {0, 0, 0};
    struct Case
    {
        float z;
        bool shown;
    };
    // The pool's surface is at 96; "missileWaterMaxDepth" is 60.
    for (const Case c : {Case{20, false}, Case{60, true}})
    {
        const float start[3] = {0, 0, c.z};
        gentity *g = G_LaunchGrenade(shooter, start, velocity, weapon, 0, false, 50);
        const int before = target->health;
        Fly(g, 1);
        ASSERT_FALSE(g->inUse);
        EXPECT_LT(target->health, before) << c.z;
        gentity *explosion = nullptr;
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
            if (g_entities[i].inUse && HasEvent(&g_entities[i], EV_GRENADE_EXPLODE))
                explosion = &g_entities[i];
        EXPECT_EQ(explosion != nullptr, c.shown) << c.z;
        if (explosion)
        {
            EXPECT_EQ(explosion->state.surfType, SURF_TYPE_WATER);
            EXPECT_NEAR(explosion->currentOrigin[2], 96.125f, 0.01f); // at the surface
            G_ReleaseEntity(explosion);
        }
    }
}

TEST_F(GameMissileWaterAndGlass, GrenadeRestingOnAMoverRidesItAndKeepsResting)
{
    MakeGrenade(0.5f, 0.3f);
    gentity *mover = GameHarness_FindClass("script_brushmodel"); // the pane, top at z 200
    ASSERT_NE(mover, nullptr);
    const float start[3] = {208, 0, 204};
    const float velocity[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 60000);
    Fly(g, 4);
    ASSERT_EQ(g->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_EQ(g->state.groundEntityNum, G_EntityNumber(mover));
    const float restZ = g->currentOrigin[2];
    const float goal[3] = {0, 0, 30};
    G_MoverMoveTo(mover, goal, 1.0f, 0.0f, 0.0f);
    Fly(g, 25);
    EXPECT_TRUE(g->inUse);
    EXPECT_EQ(g->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_NEAR(g->currentOrigin[2], restZ + 30.0f, 0.5f);
}

// A grenade resting on the pane rides it when it slides sideways or sinks,
// and keeps resting on it.
TEST_F(GameMissileWaterAndGlass, GrenadeRestingOnAMoverRidesItSidewaysAndDown)
{
    MakeGrenade(0.5f, 0.3f);
    gentity *mover = GameHarness_FindClass("script_brushmodel"); // the pane, top at z 200
    ASSERT_NE(mover, nullptr);
    struct Case
    {
        const char *what;
        float goal[3];
    };
    const Case cases[] = {{"sideways", {0, 100, 0}}, {"down", {0, 0, -50}}};
    float at[3] = {0, 0, 0};
    for (const Case &c : cases)
    {
        const float start[3] = {208 + at[0], at[1], 204 + at[2]};
        const float velocity[3] = {0, 0, 0};
        gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, false, 60000);
        Fly(g, 4);
        ASSERT_EQ(g->state.lerp.pos.trType, TR_STATIONARY) << c.what;
        ASSERT_EQ(g->state.groundEntityNum, G_EntityNumber(mover)) << c.what;
        const float before[3] = {g->currentOrigin[0], g->currentOrigin[1], g->currentOrigin[2]};
        float goal[3];
        Vec3_Add(at, c.goal, goal);
        G_MoverMoveTo(mover, goal, 1.0f, 0.0f, 0.0f);
        const auto timeline = Fly(g, 25);
        EXPECT_TRUE(g->inUse) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(g->currentOrigin[i], before[i] + c.goal[i], 0.5f) << c.what << " " << i << "\n"
                                                                             << Text(timeline);
        EXPECT_EQ(g->state.groundEntityNum, G_EntityNumber(mover)) << c.what;
        Vec3_Copy(goal, at);
        G_ReleaseEntity(g);
    }
}

// A rocket exploding under water: deeper than "missileWaterMaxDepth" (60)
// below the surface only a dud's event shows, at the point of impact;
// nearer the surface the explosion is moved up to it. Either way the water
// is its surface and the splash still hurts.
TEST_F(GameMissileWaterAndGlass, AnImpactUnderWater)
{
    MakeRocket(1000);
    struct Case
    {
        const char *what;
        bool hitsTarget; // a box in the pool at z 52 to 68, else the pool's floor
        int event;
        float z; // where the explosion is
    };
    const Case cases[] = {
        {"at the pool's floor, 96 deep", false, EV_DUD_EXPLODE, 0.125f},
        {"at a box 28 below the surface", true, EV_ROCKET_EXPLODE, 96.125f},
    };
    for (const Case &c : cases)
    {
        s_damage.clear();
        gentity *box = c.hitsTarget ? Target(0, 0, 60) : nullptr;
        gentity *swimmer = Target(60, 0, 75); // in sight of both explosions
        float start[3] = {0, 0, 200};
        const float dir[3] = {0, 0, -1};
        gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
        for (int frame = 0; frame < 10 && !r->freeAfterEvent; ++frame)
            GameHarness_Frame(&harness, 50);
        ASSERT_TRUE(r->inUse && r->freeAfterEvent) << c.what;
        EXPECT_EQ(Events(r), std::vector<int>{c.event}) << c.what;
        const float up[3] = {0, 0, 1};
        EXPECT_EQ(r->state.eventParms[0], Vec3_NearestDirIndex(up)) << c.what;
        EXPECT_EQ(r->state.surfType, SURF_TYPE_WATER) << c.what;
        EXPECT_NEAR(r->currentOrigin[2], c.z, 0.01f) << c.what;
        EXPECT_EQ(r->state.lerp.pos.trType, TR_STATIONARY) << c.what;
        EXPECT_LT(swimmer->health, 1000) << c.what;
        G_ReleaseEntity(r);
        G_ReleaseEntity(swimmer);
        if (box)
            G_ReleaseEntity(box);
    }
}

// The script side: the global functions through compiled scripts.
class MissileScripts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        G_ClearMissileAttractors();
        ScrHarness_AddBuiltin("missile_createattractororigin", GScr_missile_createattractororigin);
        ScrHarness_AddBuiltin("missile_createrepulsororigin", GScr_missile_createrepulsororigin);
        ScrHarness_AddBuiltin("missile_deleteattractor", GScr_missile_deleteattractor);
    }
    void TearDown() override { ScrHarness_Stop(); }
    std::string Run(const std::string &body)
    {
        ScrHarness_WriteScript("t", "main()\n{\n" + body + "}\n");
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return "error: " + error;
        return ScrHarness_RunMain("t");
    }
};

TEST_F(MissileScripts, CreateDeleteAndTheirErrors)
{
    EXPECT_EQ(Run("println(missile_createattractororigin((1, 2, 3), 5, 100));\n"
                  "println(missile_createrepulsororigin((1, 2, 3), 5, 100));\n"
                  "missile_deleteattractor(0);\n"
                  "missile_deleteattractor(0);\n" // freeing a free slot is allowed
                  "println(missile_createattractororigin((0, 0, 0), 1, 1));\n"),
              "0\n1\n0\n");
    const MissileAttractor *slot = G_MissileAttractorSlot(1);
    EXPECT_EQ(slot->isAttractor, 0);
    EXPECT_EQ(slot->entityNumber, ENTITYNUM_NONE);
    EXPECT_FLOAT_EQ(slot->origin[2], 3.0f);

    struct Case
    {
        const char *body;
        const char *error;
    };
    const Case cases[] = {
        {"missile_createattractororigin((0, 0, 0), 1, 0);\n", "maxDist must be greater than zero"},
        {"missile_deleteattractor(32);\n", "Invalid attractor or repulsor"},
        {"for (i = 0; i < 33; i++) missile_createattractororigin((0, 0, 0), 1, 1);\n",
         "Ran out of attractor/repulsors.  Max allowed: 32"},
    };
    for (const Case &c : cases)
    {
        G_ClearMissileAttractors();
        Run(c.body);
        EXPECT_NE(std::string(Scr_LastRuntimeError()).find(c.error), std::string::npos)
            << c.body << ": " << Scr_LastRuntimeError();
    }
    G_ClearMissileAttractors();
    Run("missile_createattractororigin((0, 0, 0), 1, -5);\n");
    EXPECT_EQ(G_FindFreeAttractorSlot(), 0); // a failed create leaves its slot free
}

// The rocket methods through compiled scripts, with entities of the game's
// array handed to the script by a test function.
class MissileMethods : public MissileScripts
{
protected:
    void SetUp() override
    {
        MissileScripts::SetUp();
        Scr_InitClassArrays();
        G_ClearEntityHandles();
        ScrHarness_AddBuiltin("testent", [] { Scr_PushEntity(&g_entities[Scr_ReadParamInt(0)]); });
        ScrHarness_AddMethod("missile_settarget", ScrCmd_missile_settarget);
        ScrHarness_AddMethod("detonate", ScrCmd_detonate);
        for (int n : {100, 101, 102})
        {
            g_entities[n] = gentity{};
            g_entities[n].inUse = 1;
            g_entities[n].state.number = n;
        }
        Scr_SetString(&g_entities[100].classname, Scr_InternText("rocket"));
        g_entities[100].state.eType = ET_MISSILE;
        Scr_SetString(&g_entities[102].classname, Scr_InternText("grenade"));
    }
    void TearDown() override
    {
        for (int n : {100, 101, 102})
        {
            G_SetEntityHandle(&g_entities[n].guidanceTarget, nullptr);
            Scr_SetString(&g_entities[n].classname, 0);
        }
        Scr_ShutdownClassArrays();
        MissileScripts::TearDown();
    }
};

// Odd arguments to the attractor functions are script errors that leave the
// slots as they were: a failed create takes no slot and marks no entity, a
// failed delete frees nothing.
TEST_F(MissileMethods, AttractorFunctionsRefuseOddArguments)
{
    ScrHarness_AddBuiltin("missile_createattractorent", GScr_missile_createattractorent);
    ScrHarness_AddBuiltin("missile_createrepulsorent", GScr_missile_createrepulsorent);
    struct Case
    {
        const char *body;
        const char *error;
    };
    const Case cases[] = {
        {"missile_createattractorent(5, 1, 100);\n", "not an entity"},
        {"missile_createrepulsorent(undefined, 1, 100);\n", "not an entity"},
        {"missile_createattractororigin(\"here\", 1, 100);\n", "is not a vector"},
        {"missile_createrepulsororigin((0, 0, 0), \"strong\", 100);\n", "is not a float"},
        {"missile_createattractororigin((0, 0, 0), 1);\n", "does not exist"},
        {"missile_createrepulsorent(testent(101), 1, 0);\n", "maxDist must be greater than zero"},
        {"missile_createattractorent(testent(101), 1, -0.5);\n", "maxDist must be greater than zero"},
        {"missile_deleteattractor(0.5);\n", "is not an int"},
        {"missile_deleteattractor(\"0\");\n", "is not an int"},
        {"missile_deleteattractor(-1);\n", "Invalid attractor or repulsor"},
    };
    for (const Case &c : cases)
    {
        G_ClearMissileAttractors();
        g_entities[101].flags = 0;
        const float origin[3] = {1, 2, 3};
        ASSERT_EQ(G_AddMissileAttractor(true, nullptr, origin, 1, 10), 0);
        Run(c.body);
        EXPECT_NE(std::string(Scr_LastRuntimeError()).find(c.error), std::string::npos)
            << c.body << ": " << Scr_LastRuntimeError();
        EXPECT_TRUE(G_MissileAttractorSlot(0)->inUse) << c.body;
        EXPECT_FLOAT_EQ(G_MissileAttractorSlot(0)->origin[2], 3.0f) << c.body;
        EXPECT_EQ(G_FindFreeAttractorSlot(), 1) << c.body;
        EXPECT_FALSE(g_entities[101].flags & FL_MISSILE_ATTRACTOR) << c.body;
    }
    // An entity's slot follows the entity.
    G_ClearMissileAttractors();
    EXPECT_EQ(Run("println(missile_createrepulsorent(testent(101), 2, 50));\n"), "0\n");
    EXPECT_EQ(G_MissileAttractorSlot(0)->entityNumber, 101);
    EXPECT_EQ(G_MissileAttractorSlot(0)->isAttractor, 0);
    EXPECT_TRUE(g_entities[101].flags & FL_MISSILE_ATTRACTOR);
    G_ClearMissileAttractors();
}

TEST_F(MissileMethods, SetTargetAndItsRefusals)
{
    gentity *rocket = &g_entities[100];
    Run("testent(100) missile_settarget(testent(101), (1, 2, 3));\n");
    EXPECT_EQ(G_EntityHandleTarget(&rocket->guidanceTarget), &g_entities[101]) << Scr_LastRuntimeError();
    EXPECT_FLOAT_EQ(G_MissileData(rocket).targetOffset[2], 3.0f);
    Run("testent(100) missile_settarget(undefined);\n");
    EXPECT_EQ(G_EntityHandleTarget(&rocket->guidanceTarget), nullptr);
    EXPECT_FLOAT_EQ(G_MissileData(rocket).targetOffset[2], 0.0f);

    Run("testent(102) missile_settarget(testent(101));\n");
    EXPECT_NE(std::string(Scr_LastRuntimeError()).find("Entity 102 is not a rocket"), std::string::npos);
    EXPECT_EQ(G_EntityHandleTarget(&g_entities[102].guidanceTarget), nullptr);
    // A bad offset is refused after the target is taken.
    Run("testent(100) missile_settarget(testent(101), 5);\n");
    EXPECT_NE(std::string(Scr_LastRuntimeError()).find("is not a vector"), std::string::npos);
    EXPECT_EQ(G_EntityHandleTarget(&rocket->guidanceTarget), &g_entities[101]);
}

TEST_F(MissileMethods, DetonateRefusesWhatIsNotAGrenade)
{
    // Entity 100 is a missile of weapon 0, which is no grenade.
    Run("testent(100) detonate();\n");
    EXPECT_NE(std::string(Scr_LastRuntimeError()).find("entity is not a grenade"), std::string::npos)
        << Scr_LastRuntimeError();
    Run("testent(101) detonate();\n");
    EXPECT_NE(std::string(Scr_LastRuntimeError()).find("entity is not a grenade"), std::string::npos);
}

TEST_F(MissileMethods, DetonateCreditsOnlyAPlayer)
{
    // Entity 102 becomes a grenade for the test: weapon 0 made one.
    WeaponDef *def = BG_GetWeaponDef(0);
    const int savedType = def->weaponType;
    def->weaponType = WEAPTYPE_GRENADE;
    g_entities[102].state.eType = ET_MISSILE;
    for (const char *body : {"testent(102) detonate(testent(101));\n", "testent(102) detonate(5);\n"})
    {
        Run(body);
        EXPECT_NE(std::string(Scr_LastRuntimeError()).find("Entity is not a player"), std::string::npos)
            << body << Scr_LastRuntimeError();
        EXPECT_TRUE(g_entities[102].inUse) << body;
    }
    def->weaponType = savedType;
}
// Grenades thrown hard at the floor, walls, corners and ceiling of the room
// never leave it, never leave a finite place, and end at rest on the floor.
TEST_F(GameMissile, ThrownGrenadesStayInTheRoomAndComeToRest)
{
    MakeGrenade(0.6f, 0.3f);
    def->timedDetonation = 0;
    struct Case
    {
        const char *what;
        float start[3];
        float velocity[3];
    };
    const Case cases[] = {
        {"at the +x wall", {400, 0, 100}, {1200, 0, 0}},
        {"into a corner", {400, 400, 100}, {900, 900, 150}},
        {"at the ceiling", {0, 0, 200}, {0, 0, 1500}},
        {"down at the floor", {0, 0, 100}, {0, 0, -2000}},
        {"grazing the floor", {-300, 0, 5}, {1500, 0, -40}},
        {"at the -y wall from low", {0, -400, 3}, {30, -1500, 400}},
        {"straight along a wall", {-400, 510, 50}, {2000, 0, 0}},
    };
    for (const Case &c : cases)
    {
        gentity *g = G_LaunchGrenade(nullptr, c.start, c.velocity, weapon, 0, false, 60000);
        std::vector<std::vector<float>> timeline;
        int frame = 0;
        for (; frame < 300 && g->state.lerp.pos.trType != TR_STATIONARY; ++frame)
        {
            GameHarness_Frame(&harness, 50);
            ASSERT_TRUE(g->inUse) << c.what;
            const float *o = g->currentOrigin;
            timeline.push_back({o[0], o[1], o[2]});
            ASSERT_TRUE(std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2])) << c.what;
            for (int axis = 0; axis < 2; ++axis)
                ASSERT_LT(std::fabs(o[axis]), 512.0f) << c.what << "\n" << Text(timeline);
            ASSERT_GT(o[2], 0.0f) << c.what << "\n" << Text(timeline);
            ASSERT_LT(o[2], 256.0f) << c.what << "\n" << Text(timeline);
        }
        ASSERT_EQ(g->state.lerp.pos.trType, TR_STATIONARY) << c.what << "\n" << Text(timeline);
        EXPECT_NEAR(g->currentOrigin[2], 1.625f, 0.01f) << c.what;
        EXPECT_EQ(g->state.groundEntityNum, ENTITYNUM_WORLD) << c.what;
        EXPECT_FLOAT_EQ(G_MissileData(g).restNormal[2], 1.0f) << c.what;
        G_ReleaseEntity(g);
    }
}

// The rebound reflects the velocity about the surface and damps it by a
// factor between the parallel one (grazing) and the perpendicular one
// (head-on); off a wall the grenade is nudged 0.1 away from it, off the
// floor not lifted.
TEST_F(GameMissile, ReboundReflectsAndDampsByTheAngleOfTheHit)
{
    MakeGrenade(0.5f, 0.3f);
    def->timedDetonation = 0;
    struct Case
    {
        const char *what;
        float velocity[3];
        float normal[3];
        float delta[3]; // after the rebound
        float nudge[3];
        bool event;
    };
    const float f45 = 0.5f + (0.3f - 0.5f) * std::sqrt(0.5f);
    const Case cases[] = {
        {"head-on at a wall", {300, 0, 0}, {-1, 0, 0}, {-90, 0, 0}, {-0.1f, 0, 0}, true},
        {"45 degrees onto the floor", {300, 0, -300}, {0, 0, 1}, {300 * f45, 0, 300 * f45}, {0, 0, 0}, true},
        {"head-on at the ceiling", {0, 0, 400}, {0, 0, -1}, {0, 0, -120}, {0, 0, -0.1f}, true},
        // Moving away from the surface: reflected but not damped.
        {"leaving the floor", {100, 0, 20}, {0, 0, 1}, {100, 0, -20}, {0, 0, 0}, false},
    };
    for (const Case &c : cases)
    {
        const float start[3] = {0, 0, 100};
        gentity *g = G_LaunchGrenade(nullptr, start, c.velocity, weapon, 0, false, 0);
        Vec3_Copy(c.velocity, g->state.lerp.pos.trDelta);
        g->state.lerp.pos.trType = TR_LINEAR; // the impact velocity is the delta
        level.previousTime = level.time;
        TraceResult trace;
        CM_ClearTraceResult(&trace);
        trace.fraction = 0.5f;
        Vec3_Copy(c.normal, trace.normal);
        trace.hitType = TRACE_HITTYPE_ENTITY;
        trace.hitId = ENTITYNUM_WORLD;
        EXPECT_EQ(G_GrenadeRebound(g, &trace), c.event) << c.what;
        EXPECT_NE(g->state.lerp.pos.trType, TR_STATIONARY) << c.what;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(g->state.lerp.pos.trDelta[i], c.delta[i], 0.01f) << c.what << " " << i;
            EXPECT_NEAR(g->currentOrigin[i], start[i] + c.nudge[i], 0.001f) << c.what << " " << i;
            EXPECT_FLOAT_EQ(g->state.lerp.pos.trBase[i], g->currentOrigin[i]) << c.what;
        }
        EXPECT_EQ(g->state.lerp.pos.trTime, level.time) << c.what;
        G_ReleaseEntity(g);
    }
}

// Every damage event of the game, player callbacks and flashbangs included.
std::vector<GameDamageEvent> s_allDamage;

// Players in the room: a shooter, the one in the line of fire and one
// standing by. Every damage event is recorded in place of the scripts.
class GameMissilePlayers : public GameMissile
{
protected:
    void SetUp() override
    {
        GameMissile::SetUp();
        s_allDamage.clear();
        G_SetDamageEventHook([](const GameDamageEvent *event) {
            s_allDamage.push_back(*event);
            RecordDamage(event);
        });
    }
    gentity *Player(int slot, float x, float y)
    {
        EXPECT_EQ(GameHarness_Connect(&harness, slot, ("p" + std::to_string(slot)).c_str()), "");
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, x, y, 0, 0);
        gentity *player = &g_entities[slot];
        player->takeDamage = 1;
        return player;
    }
    static std::vector<GameDamageEvent> To(const gentity *e, GameDamageEventKind kind)
    {
        std::vector<GameDamageEvent> list;
        for (const GameDamageEvent &d : s_allDamage)
            if (d.entity == G_EntityNumber(e) && d.kind == kind)
                list.push_back(d);
        return list;
    }
};

// A rocket that hits a player hurts him once by its impact (the splash
// leaves the one it hit alone), explodes without marks when he is the
// shooter's enemy and splashes whoever stands by.
TEST_F(GameMissilePlayers, RocketHittingAPlayerHurtsHimOnceAndSplashesTheRest)
{
    gentity *shooter = Player(0, -400, 0);
    gentity *victim = Player(1, 200, 0);
    gentity *bystander = Player(2, 200, 120);
    MakeRocket(1000);
    def->damage = 60;
    float start[3] = {-300, 0, 40};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, shooter, weapon, dir, nullptr, nullptr, nullptr);
    const int number = G_EntityNumber(r);
    GameHarness_TakeEvents(&harness);
    for (int frame = 0; frame < 20 && !r->freeAfterEvent; ++frame)
        GameHarness_Frame(&harness, 50);
    ASSERT_TRUE(r->inUse && r->freeAfterEvent);
    EXPECT_NEAR(r->currentOrigin[0], 185.0f, 1.0f); // at the victim's box
    const auto hits = To(victim, GDE_PLAYER_DAMAGE);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].damage, 60);
    EXPECT_EQ(hits[0].meansOfDeath, MOD_PROJECTILE);
    EXPECT_EQ(hits[0].hitLocation, HITLOC_NONE);
    EXPECT_EQ(hits[0].attacker, G_EntityNumber(shooter));
    EXPECT_EQ(hits[0].inflictor, number);
    EXPECT_TRUE(HasEvent(r, EV_ROCKET_EXPLODE_NOMARKS));
    EXPECT_FALSE(HasEvent(r, EV_ROCKET_EXPLODE));
    const auto splash = To(bystander, GDE_PLAYER_DAMAGE);
    ASSERT_EQ(splash.size(), 1u);
    EXPECT_EQ(splash[0].meansOfDeath, MOD_PROJECTILE_SPLASH);
    EXPECT_EQ(splash[0].flags, 5);
    EXPECT_GT(splash[0].damage, 20);
    EXPECT_LT(splash[0].damage, 100);
    EXPECT_TRUE(To(shooter, GDE_PLAYER_DAMAGE).empty()); // out of the radius
    // The shooter hears where it went off and how far it reaches.
    char impact[128];
    snprintf(impact, sizeof(impact), "0 projectile_impact defaultweapon_mp %g %g %g 256", r->currentOrigin[0],
             r->currentOrigin[1], r->currentOrigin[2]);
    int heard = 0;
    for (const std::string &e : GameHarness_TakeEvents(&harness))
        heard += e == impact;
    EXPECT_EQ(heard, 1) << impact;
}

// A grenade that hits a player fast enough hurts him by its impact and
// bounces off him; a sticky one does not stick to him.
TEST_F(GameMissilePlayers, GrenadeHittingAPlayerBouncesOffHim)
{
    gentity *thrower = Player(0, -400, 0);
    gentity *victim = Player(1, 100, 0);
    for (int stickiness : {STICK_NONE, STICK_ALL})
    {
        MakeGrenade(0.5f, 0.3f);
        def->damage = 15;
        def->stickiness = stickiness;
        s_allDamage.clear();
        const float start[3] = {40, 0, 40};
        const float velocity[3] = {600, 0, 0};
        gentity *g = G_LaunchGrenade(thrower, start, velocity, weapon, 0, false, 60000);
        std::vector<std::vector<float>> timeline = Fly(g, 3);
        const auto hits = To(victim, GDE_PLAYER_DAMAGE);
        ASSERT_EQ(hits.size(), 1u) << stickiness << "\n" << Text(timeline);
        EXPECT_EQ(hits[0].damage, 15);
        EXPECT_EQ(hits[0].meansOfDeath, MOD_IMPACT);
        EXPECT_EQ(hits[0].attacker, G_EntityNumber(thrower));
        EXPECT_NE(g->state.lerp.pos.trType, TR_STATIONARY) << stickiness;
        EXPECT_LT(g->state.lerp.pos.trDelta[0], 0.0f) << stickiness; // going back
        EXPECT_LT(g->currentOrigin[0], 85.0f) << stickiness << "\n" << Text(timeline);
        EXPECT_NE(g->state.groundEntityNum, G_EntityNumber(victim)) << stickiness;
        G_ReleaseEntity(g);
    }
}

// A level of its own: the room cut in two by a wall across x = 100 to 116
// (the whole width and height), and a block of a surface missiles vanish
// on (surface flag 0x4) across x = -420 to -400, y = -64 to 64.
class GameMissileWalls : public GameMissile
{
protected:
    void SetUp() override
    {
        BspTestMap map = BspTest_BoxRoom();
        map.materials.push_back({"sky", 0x4 | (1 << 20), 0x1});
        const int sky = static_cast<int>(map.materials.size()) - 1;
        map.brushes.push_back({{100, -512, 0}, {116, 512, 256}, 0, {}});
        map.brushes.push_back({{-420, -64, 0}, {-400, 64, 256}, sky, {}});
        map.worldBrushCount = static_cast<int>(map.brushes.size());
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
        TakeWeaponRecord();
    }
    // The explosion entities of timed explosions now in the level.
    static gentity *ExplosionEntity()
    {
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
            if (g_entities[i].inUse && g_entities[i].state.eType == ET_GENERAL && g_entities[i].freeAfterEvent &&
                g_entities[i].state.eventSequence > 0)
                return &g_entities[i];
        return nullptr;
    }
};

// Splash stops at walls: an explosion against the wall hurts what stands on
// its side and nothing behind it, at impact and when a grenade stuck to the
// wall goes off.
TEST_F(GameMissileWalls, AnExplosionAtAWallHurtsOnlyItsSide)
{
    for (bool rocket : {true, false})
    {
        s_damage.clear();
        gentity *near = Target(60, 60, 100);
        gentity *behind = Target(160, 0, 100);
        gentity *shooter = Shooter();
        gentity *m;
        if (rocket)
        {
            MakeRocket(1000);
            float start[3] = {-100, 0, 100};
            const float dir[3] = {1, 0, 0};
            m = G_LaunchRocket(start, shooter, weapon, dir, nullptr, nullptr, nullptr);
        }
        else
        {
            MakeGrenade(0.5f, 0.3f);
            def->projImpactExplode = 0;
            def->stickiness = STICK_ALL;
            const float start[3] = {40, 0, 100};
            const float velocity[3] = {900, 0, 0};
            m = G_LaunchGrenade(shooter, start, velocity, weapon, 0, false, 400);
        }
        const int reuse = m->reuseCount;
        for (int frame = 0; frame < 20 && m->inUse && m->reuseCount == reuse && !m->freeAfterEvent; ++frame)
            GameHarness_Frame(&harness, 50);
        EXPECT_LT(near->health, 1000) << rocket;
        EXPECT_EQ(behind->health, 1000) << rocket;
        if (!rocket)
        {
            // The explosion faces out of the wall it was stuck to.
            gentity *explosion = ExplosionEntity();
            ASSERT_NE(explosion, nullptr);
            EXPECT_TRUE(HasEvent(explosion, EV_GRENADE_EXPLODE));
            const float out[3] = {-1, 0, 0};
            EXPECT_EQ(explosion->state.eventParms[0], Vec3_NearestDirIndex(out));
            EXPECT_EQ(explosion->state.surfType, 1); // the solid material's
            G_ReleaseEntity(explosion);
        }
        else if (m->inUse)
        {
            G_ReleaseEntity(m);
        }
        G_ReleaseEntity(near);
        G_ReleaseEntity(behind);
        G_ReleaseEntity(shooter);
    }
}

// A missile meeting a surface with flag 0x4 is gone at once: a "death"
// notify, no explosion, no splash.
TEST_F(GameMissileWalls, AMissileMeetingANoImpactSurfaceVanishes)
{
    for (bool rocket : {true, false})
    {
        s_damage.clear();
        gentity *near = Target(-380, 40, 100);
        gentity *m;
        if (rocket)
        {
            MakeRocket(1000);
            float start[3] = {-300, 0, 100};
            const float dir[3] = {-1, 0, 0};
            m = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
        }
        else
        {
            MakeGrenade(0.5f, 0.3f);
            def->projImpactExplode = 1;
            const float start[3] = {-300, 0, 100};
            const float velocity[3] = {-1000, 0, 0};
            m = G_LaunchGrenade(Shooter(), start, velocity, weapon, 0, false, 3500);
        }
        const int number = G_EntityNumber(m);
        GameHarness_TakeEvents(&harness);
        const auto timeline = Fly(m, 5);
        EXPECT_FALSE(m->inUse) << rocket;
        EXPECT_EQ(timeline.size(), 1u) << rocket << "\n" << Text(timeline); // gone in the frame it got there
        bool death = false;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            death |= e == std::to_string(number) + " death";
        EXPECT_TRUE(death) << rocket;
        EXPECT_EQ(near->health, 1000) << rocket;
        EXPECT_EQ(ExplosionEntity(), nullptr) << rocket;
        G_ReleaseEntity(near);
    }
}

// One Sidewinder step flying +x at 1000 with a steering limit of 2000 (the
// tightest turn a radius of 500): the lateral pull 2 s^2 / R toward an aim
// ahead, the full limit toward one abeam or behind that the turn can reach,
// none for a turn too tight; the climb makes up the height difference to
// the straight slope within a frame, limited.
TEST_F(GameMissile, SidewinderSteeringStep)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_SIDEWINDER;
    def->maxSteeringAccel = 2000.0f;
    def->timeToAccelerate = 0.0f;
    struct Case
    {
        const char *what;
        float aim[3]; // relative to the rocket
        float dv[3];  // the velocity change of the step
    };
    const Case cases[] = {
        {"ahead to the left", {1000, 500, 0}, {0, 80, 0}},    // R 1250: 1600
        {"ahead to the right", {1000, -100, 0}, {0, -1000.0f / 101.0f * 2.0f, 0}}, // R 5050
        {"ahead, too tight", {100, 300, 0}, {0, 0, 0}},       // R 166
        {"behind, reachable", {-500, 1000, 0}, {0, 100, 0}},  // R 625 >= 560
        {"behind, too tight", {-100, 300, 0}, {0, 0, 0}},
        {"straight ahead and above", {1000, 0, 200}, {0, 0, 100}}, // 4000 limited to 2000
        {"straight ahead and a little below", {1000, 0, -20}, {0, 0, -20}}, // (-20 - 0) x 20
        // Straight behind: the turn radius is unbounded, the pull is the
        // full limit to the side p is not on; no climb toward an aim behind.
        {"straight behind and above", {-1000, 0, 500}, {0, 100, 0}},
    };
    gentity *target = Target(0, 0, 0);
    for (const Case &c : cases)
    {
        float start[3] = {-300, 0, 128};
        const float dir[3] = {1, 0, 0};
        gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, target, nullptr);
        Trajectory &pos = r->state.lerp.pos;
        Vec3_Set(pos.trDelta, 1000, 0, 0);
        target->currentOrigin[0] = pos.trBase[0] + c.aim[0];
        target->currentOrigin[1] = pos.trBase[1] + c.aim[1];
        target->currentOrigin[2] = pos.trBase[2] + c.aim[2];
        G_GuideMissile(r);
        EXPECT_NEAR(pos.trDelta[0] - 1000.0f, c.dv[0], 0.01f) << c.what;
        EXPECT_NEAR(pos.trDelta[1], c.dv[1], 0.01f) << c.what;
        EXPECT_NEAR(pos.trDelta[2], c.dv[2], 0.01f) << c.what;
        G_ReleaseEntity(r);
    }
}

// A Javelin turns toward its aim at its turn rate: 90 degrees off at 60
// degrees per second needs 1800 to align in one frame and turns by 1/30 of
// the way, losing 1/40 of its speed; a small turn also speeds it up.
TEST_F(GameMissile, JavelinTurnsAtItsRate)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_JAVELIN;
    def->timeToAccelerate = 0.0f;
    def->projIgnitionDelay = 0;
    struct Case
    {
        float aimYaw;   // degrees from the flight, level
        float turned;   // degrees turned this step
        float speed;
    };
    const float small = (1.0f - (std::cos(20.0f * 0.017453292f) + 1.0f) * 0.5f) * 180.0f; // 5.43
    const Case cases[] = {
        {90.0f, 3.0f, 1000.0f * (1.0f - 0.5f * 0.05f)},
        {20.0f, 20.0f * (60.0f * 0.05f / small), 1150.0f * (1.0f - small / 180.0f * 0.05f)},
        {0.05f, 0.05f, 1150.0f}, // within 0.1: straight at it
    };
    gentity *target = Target(0, 0, 0);
    for (const Case &c : cases)
    {
        float start[3] = {-300, 0, 128};
        const float dir[3] = {1, 0, 0};
        gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, target, nullptr);
        MissileKindData data = G_MissileData(r);
        data.javelinStage = 2; // descending onto the target
        G_SetMissileData(r, data);
        Trajectory &pos = r->state.lerp.pos;
        pos.trType = TR_INTERPOLATE;
        Vec3_Set(pos.trDelta, 1000, 0, 0);
        const float yaw = c.aimYaw * 0.017453292f;
        Vec3_Set(target->currentOrigin, pos.trBase[0] + 2000 * std::cos(yaw), pos.trBase[1] + 2000 * std::sin(yaw),
                 pos.trBase[2]);
        G_GuideMissile(r);
        const float *v = pos.trDelta;
        EXPECT_NEAR(std::atan2(v[1], v[0]) * 57.29578f, c.turned, 0.02f) << c.aimYaw;
        EXPECT_NEAR(v[2], 0.0f, 0.01f) << c.aimYaw;
        EXPECT_NEAR(Vec3_Length(v), c.speed, 0.1f) << c.aimYaw;
        G_ReleaseEntity(r);
    }
}

// Later destabilisation steps keep turning the same way round: the new x
// rate is negated after a negative y rate, the new y rate after a positive
// x rate.
TEST_F(GameMissile, LaterDestabilisationStepsFollowTheSigns)
{
    MakeRocket(1000);
    def->destabilizationRateTime = 0.5f;
    def->destabilizationCurvatureMax = 10.0f;
    struct Case
    {
        float previous[2];
        int xSign, ySign;
    };
    const Case cases[] = {{{5, -5}, -1, -1}, {{-5, 5}, 1, 1}, {{5, 5}, 1, -1}, {{-5, -5}, -1, 1}};
    for (const Case &c : cases)
    {
        for (int trial = 0; trial < 8; ++trial)
        {
            float start[3] = {0, 0, 128};
            const float dir[3] = {1, 0, 0};
            gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
            r->flags |= FL_DESTABILIZING;
            MissileKindData data = G_MissileData(r);
            data.curvature[0] = c.previous[0];
            data.curvature[1] = c.previous[1];
            data.destabilizeWait = 0;
            G_SetMissileData(r, data);
            r->state.lerp.pos.trTime = level.time - 1;
            G_RocketDestabilize(r);
            const MissileKindData after = G_MissileData(r);
            EXPECT_GE(after.curvature[0] * c.xSign, 0.0f) << c.previous[0] << " " << c.previous[1];
            EXPECT_GE(after.curvature[1] * c.ySign, 0.0f) << c.previous[0] << " " << c.previous[1];
            EXPECT_LE(std::fabs(after.curvature[0]), 10.0f);
            EXPECT_EQ(r->state.lerp.pos.trTime, level.time);
            EXPECT_FLOAT_EQ(after.destabilizeWait, 500.0f);
            // The new heading is the old one turned by a frame of the rates,
            // at the weapon's speed.
            EXPECT_NEAR(r->currentAngles[0], after.curvature[0] * 0.05f, 1e-4f);
            EXPECT_NEAR(Vec3_Length(r->state.lerp.pos.trDelta), 1000.0f, 0.01f);
            G_ReleaseEntity(r);
        }
    }
}

// A missile spent at an impact (exploded there, or turned into a dud) in
// the very frame its fuse or lifetime runs out only waits to be freed: it
// neither explodes a second time nor goes off as a dud.
TEST_F(GameMissile, AMissileSpentAtImpactIsNotSetOffByItsFuseInTheSameFrame)
{
    struct Case
    {
        const char *what;
        bool rocket;
        int spentEvent;
        int splashes;
    };
    const Case cases[] = {
        {"rocket exploding at the wall as its lifetime ends", true, EV_ROCKET_EXPLODE, 1},
        {"grenade turning into a dud as its fuse ends", false, EV_CHANGE_TO_DUD, 0},
    };
    for (const Case &c : cases)
    {
        s_damage.clear();
        gentity *target = Target(470, 60, 100, 100000);
        gentity *shooter = Shooter();
        gentity *m;
        if (c.rocket)
        {
            // At the wall in its fourth frame, 200 ms after the launch.
            MakeRocket(1000);
            def->projectileLifetime = 0.2f;
            float start[3] = {312, 0, 100};
            const float dir[3] = {1, 0, 0};
            m = G_LaunchRocket(start, shooter, weapon, dir, nullptr, nullptr, nullptr);
        }
        else
        {
            // Dropped from 4 it meets the floor at 61 units per second in its
            // second frame and rests there, 100 ms after the launch.
            MakeGrenade(0.5f, 0.3f);
            def->projImpactExplode = 0;
            def->projectileActivateDist = 1000;
            const float start[3] = {470, 0, 4};
            const float still[3] = {0, 0, 0};
            m = G_LaunchGrenade(shooter, start, still, weapon, 0, false, 100);
        }
        const int reuse = m->reuseCount;
        const int due = m->nextThink;
        for (int frame = 0; frame < 10 && m->inUse && m->reuseCount == reuse && !m->freeAfterEvent; ++frame)
            GameHarness_Frame(&harness, 50);
        EXPECT_EQ(level.time, due) << c.what; // spent in the frame its think was due
        const bool waiting = m->inUse && m->reuseCount == reuse;
        EXPECT_TRUE(waiting) << c.what << ": freed by a second explosion";
        if (waiting)
        {
            EXPECT_TRUE(m->freeAfterEvent) << c.what;
            EXPECT_EQ(Events(m).back(), c.spentEvent) << c.what;
            G_ReleaseEntity(m);
        }
        int explosions = 0;
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
            explosions += g_entities[i].inUse && g_entities[i].state.eType == ET_GENERAL &&
                          g_entities[i].state.eventSequence > 0;
        EXPECT_EQ(explosions, 0) << c.what;
        int splashes = 0;
        for (const GameDamageEvent &e : s_damage)
            splashes += e.entity == G_EntityNumber(target);
        EXPECT_EQ(splashes, c.splashes) << c.what;
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
            if (g_entities[i].inUse && g_entities[i].state.eType == ET_GENERAL && g_entities[i].freeAfterEvent)
                G_ReleaseEntity(&g_entities[i]);
        G_ReleaseEntity(target);
        G_ReleaseEntity(shooter);
    }
}

// What a timed explosion sends by its explosion type: the event of its
// explosion entity, the splash's means of death, and the flash that only a
// flash grenade gives the players near it.
TEST_F(GameMissilePlayers, TimedExplosionByType)
{
    gentity *player = Player(0, 100, 0);
    gentity *thrower = Player(1, -400, 0);
    struct Case
    {
        const char *what;
        int weaponType;
        int explosionType;
        int event;
        int splash; // means of death
        bool flash;
    };
    const Case cases[] = {
        {"frag", WEAPTYPE_GRENADE, PROJEXP_GRENADE, EV_GRENADE_EXPLODE, MOD_GRENADE_SPLASH, false},
        {"heavy explosive", WEAPTYPE_GRENADE, PROJEXP_HEAVY_EXPLOSIVE, EV_GRENADE_EXPLODE, MOD_EXPLOSIVE, false},
        {"flash", WEAPTYPE_GRENADE, PROJEXP_FLASHBANG, EV_FLASHBANG_EXPLODE, MOD_GRENADE_SPLASH, true},
        {"none", WEAPTYPE_GRENADE, PROJEXP_NONE, EV_CUSTOM_EXPLODE, MOD_GRENADE_SPLASH, false},
        {"rocket at its lifetime's end", WEAPTYPE_PROJECTILE, PROJEXP_ROCKET, EV_ROCKET_EXPLODE,
         MOD_PROJECTILE_SPLASH, false},
    };
    for (const Case &c : cases)
    {
        s_allDamage.clear();
        gentity *m;
        if (c.weaponType == WEAPTYPE_GRENADE)
        {
            MakeGrenade(0.5f, 0.3f);
            def->projExplosionType = c.explosionType;
            def->explosionRadiusMin = 50;
            const float start[3] = {0, 0, 30};
            const float still[3] = {0, 0, 0};
            m = G_LaunchGrenade(thrower, start, still, weapon, 0, false, 100);
        }
        else
        {
            MakeRocket(10);
            def->projectileLifetime = 0.1f;
            float start[3] = {0, 0, 30};
            const float dir[3] = {0, 1, 0};
            m = G_LaunchRocket(start, thrower, weapon, dir, nullptr, nullptr, nullptr);
        }
        for (int frame = 0; frame < 4 && m->inUse; ++frame)
            GameHarness_Frame(&harness, 50);
        ASSERT_FALSE(m->inUse) << c.what;
        gentity *explosion = nullptr;
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
            if (g_entities[i].inUse && g_entities[i].state.eType == ET_GENERAL && g_entities[i].state.eventSequence)
                explosion = &g_entities[i];
        ASSERT_NE(explosion, nullptr) << c.what;
        EXPECT_EQ(Events(explosion), std::vector<int>{c.event}) << c.what;
        EXPECT_EQ(explosion->state.weapon, weapon) << c.what;
        EXPECT_EQ(explosion->state.lerp.eFlags, EF_NODRAW) << c.what;
        EXPECT_EQ(explosion->freeAfterEvent, 1) << c.what;
        if (c.event == EV_CUSTOM_EXPLODE)
        {
            EXPECT_EQ(explosion->state.lerp.u.anonymous.data[0], level.time) << c.what;
        }
        const auto hurt = To(player, GDE_PLAYER_DAMAGE);
        ASSERT_EQ(hurt.size(), 1u) << c.what;
        EXPECT_EQ(hurt[0].meansOfDeath, c.splash) << c.what;
        EXPECT_EQ(hurt[0].attacker, G_EntityNumber(thrower)) << c.what;
        const auto flashed = To(player, GDE_NOTIFY_FLASHBANG);
        EXPECT_EQ(flashed.size(), c.flash ? 1u : 0u) << c.what;
        if (c.flash && !flashed.empty())
        {
            // The grenade went off 26 up, 100 away from the player's feet:
            // with an inner radius of 50 and a radius of 256, 1 - (d - 50) / 206.
            const float d = std::sqrt(100.0f * 100.0f + 26.0f * 26.0f);
            EXPECT_NEAR(flashed[0].distanceFraction, 1.0f - (d - 50.0f) / 206.0f, 0.001f);
            EXPECT_EQ(flashed[0].attacker, G_EntityNumber(thrower));
        }
        G_ReleaseEntity(explosion);
    }
}

// A Javelin that hits something while it still falls from its soft launch
// is a dud: EV_DUD_IMPACT facing back along its flight, no splash. One in
// top-attack mode that hits its target explodes facing up, whatever side
// of the target it hit.
TEST_F(GameMissile, JavelinImpacts)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_JAVELIN;
    def->projIgnitionDelay = 10000;
    gentity *target = Target(300, -10, 100, 100000);
    gentity *near = Target(300, 60, 100, 100000);
    for (bool softLaunch : {true, false})
    {
        s_damage.clear();
        float start[3] = {-100, 0, 100};
        const float dir[3] = {1, 0, -0.3f}; // level once the launch lifts it
        gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, target, nullptr);
        if (!softLaunch)
        {
            MissileKindData data = G_MissileData(r);
            data.javelinStage = 2;
            data.flightMode = 0; // top attack
            G_SetMissileData(r, data);
            Trajectory &pos = r->state.lerp.pos;
            pos.trType = TR_INTERPOLATE;
            Vec3_Copy(r->currentOrigin, pos.trBase);
            Vec3_Set(pos.trDelta, 1000, 0, 0); // straight at the target
        }
        for (int frame = 0; frame < 20 && !r->freeAfterEvent; ++frame)
            GameHarness_Frame(&harness, 50);
        ASSERT_TRUE(r->inUse && r->freeAfterEvent) << softLaunch;
        if (softLaunch)
        {
            // It fell on the floor; the delta it kept was the launch's, +x.
            ASSERT_EQ(Events(r), std::vector<int>{EV_DUD_IMPACT});
            EXPECT_LT(r->currentOrigin[2], 1.0f);
            const float back[3] = {-1, 0, 0};
            EXPECT_EQ(r->state.eventParms[0], Vec3_NearestDirIndex(back));
            EXPECT_EQ(G_MissileData(r).travelled, MISSILE_DUD_TRAVELLED);
            EXPECT_EQ(near->health, 100000);
        }
        else
        {
            EXPECT_NEAR(r->currentOrigin[0], 291.875f, 0.01f); // the target's -x face
            ASSERT_EQ(Events(r), std::vector<int>{EV_ROCKET_EXPLODE});
            const float up[3] = {0, 0, 1};
            EXPECT_EQ(r->state.eventParms[0], Vec3_NearestDirIndex(up));
            EXPECT_LT(near->health, 100000);
        }
        G_ReleaseEntity(r);
    }
}

// A rocket with a time to accelerate starts still and gains
// projectileSpeed / timeToAccelerate x 0.05 along its heading each frame,
// up to projectileSpeed; one with a curvature bends by it each frame.
TEST_F(GameMissile, AcceleratingAndCurvingRocketsIntegrateTheirFlight)
{
    MakeRocket(1000);
    def->timeToAccelerate = 0.5f;
    float start[3] = {-400, 0, 128};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    Trajectory &pos = r->state.lerp.pos;
    EXPECT_EQ(pos.trType, TR_INTERPOLATE);
    EXPECT_FLOAT_EQ(Vec3_Length(pos.trDelta), 0.0f);
    float x = -400;
    for (int frame = 1; frame <= 12; ++frame)
    {
        GameHarness_Frame(&harness, 50);
        const float speed = std::min(100.0f * frame, 1000.0f);
        x += speed * 0.05f;
        EXPECT_NEAR(pos.trDelta[0], speed, 0.01f) << frame;
        EXPECT_NEAR(r->currentOrigin[0], x, 0.01f) << frame;
        EXPECT_FLOAT_EQ(r->currentOrigin[2], 128.0f) << frame;
    }
    G_ReleaseEntity(r);

    MakeRocket(1000);
    def->timeToAccelerate = 0.0f;
    def->projectileCurvature = 200.0f;
    float start2[3] = {-400, 0, 128};
    r = G_LaunchRocket(start2, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    EXPECT_EQ(r->state.lerp.pos.trType, TR_INTERPOLATE);
    const MissileKindData data = G_MissileData(r);
    // Across the flight, no longer than the weapon's curvature.
    EXPECT_FLOAT_EQ(data.curvature[0], 0.0f);
    EXPECT_LE(Vec3_Length(data.curvature), 200.0f);
    EXPECT_GT(Vec3_Length(data.curvature), 0.0f);
    float velocity[3] = {1000, 0, 0};
    float origin[3] = {-400, 0, 128};
    for (int frame = 1; frame <= 5; ++frame)
    {
        GameHarness_Frame(&harness, 50);
        Vec3_MultiplyAdd(velocity, 0.05f, data.curvature, velocity);
        Vec3_MultiplyAdd(origin, 0.05f, velocity, origin);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(r->state.lerp.pos.trDelta[i], velocity[i], 0.01f) << frame;
            EXPECT_NEAR(r->currentOrigin[i], origin[i], 0.01f) << frame;
        }
    }
}

// A bouncing missile of a "projectile" weapon (a launched grenade) explodes
// when it meets flesh, or anything head-on at 500 units per second or more;
// slower, or at a glancing angle, it bounces.
TEST_F(GameMissile, ABouncingProjectileExplodesOnlyOnAHardHit)
{
    MakeGrenade(0.5f, 0.3f);
    def->weaponType = WEAPTYPE_PROJECTILE;
    def->projImpactExplode = 0;
    struct Case
    {
        const char *what;
        float velocity[3];
        int surfaceFlags;
        bool explodes;
    };
    const Case cases[] = {
        {"head-on at 600", {0, 0, -600}, 0, true},
        {"head-on at 400", {0, 0, -400}, 0, false},
        {"glancing at 600", {600, 0, -200}, 0, false},     // 18 degrees off the floor
        {"steep at 600", {200, 0, -600}, 0, true},         // 18 degrees off the normal
        {"flesh, slowly", {100, 0, -100}, SURF_FLESH_FLAGS, true},
    };
    for (const Case &c : cases)
    {
        const float start[3] = {0, 0, 100};
        gentity *g = G_LaunchGrenade(nullptr, start, c.velocity, weapon, 0, false, 60000);
        g->state.lerp.pos.trType = TR_LINEAR; // the impact velocity is the delta
        level.previousTime = level.time;
        TraceResult trace;
        CM_ClearTraceResult(&trace);
        trace.fraction = 0.5f;
        Vec3_Set(trace.normal, 0, 0, 1);
        trace.hitType = TRACE_HITTYPE_ENTITY;
        trace.hitId = ENTITYNUM_WORLD;
        trace.surfaceFlags = c.surfaceFlags;
        EXPECT_EQ(G_ProjectileImpactDetonates(g, &trace), c.explodes) << c.what;
        const float move[3] = {0, 0, -1};
        G_MissileStrike(g, &trace, move, g->currentOrigin);
        EXPECT_EQ(HasEvent(g, EV_GRENADE_EXPLODE), c.explodes) << c.what;
        EXPECT_EQ(g->freeAfterEvent == 1, c.explodes) << c.what;
        if (!c.explodes)
        {
            EXPECT_GT(g->state.lerp.pos.trDelta[2], 0.0f) << c.what; // bounced up
        }
        G_ReleaseEntity(g);
    }
    // A grenade's weapon never explodes so.
    def->weaponType = WEAPTYPE_GRENADE;
    const float start[3] = {0, 0, 100};
    const float fast[3] = {0, 0, -900};
    gentity *g = G_LaunchGrenade(nullptr, start, fast, weapon, 0, false, 60000);
    TraceResult trace;
    CM_ClearTraceResult(&trace);
    Vec3_Set(trace.normal, 0, 0, 1);
    trace.surfaceFlags = SURF_FLESH_FLAGS;
    EXPECT_FALSE(G_ProjectileImpactDetonates(g, &trace));
}

// The explosion at impact by explosion type, with and without marks, and a
// splash cone: a rocket's splash with a cone of 60 degrees reaches only what
// lies ahead along its flight.
TEST_F(GameMissilePlayers, ImpactExplosionByTypeAndCone)
{
    gentity *shooter = Player(0, -450, 0);
    gentity *victim = Player(1, 300, 200);
    struct Case
    {
        const char *what;
        int explosionType;
        bool hitsPlayer; // else the +x wall
        float cone;
        int event;
        bool victimSplashed; // the player at (300, 200) when the wall is hit
    };
    const Case cases[] = {
        {"rocket at the wall", PROJEXP_ROCKET, false, 180, EV_ROCKET_EXPLODE, true},
        {"rocket at the player", PROJEXP_ROCKET, true, 180, EV_ROCKET_EXPLODE_NOMARKS, false},
        {"none at the wall", PROJEXP_NONE, false, 180, EV_CUSTOM_EXPLODE, true},
        {"none at the player", PROJEXP_NONE, true, 180, EV_CUSTOM_EXPLODE_NOMARKS, false},
        {"grenade type at the player", PROJEXP_GRENADE, true, 180, EV_GRENADE_EXPLODE, false},
        {"flash at the wall", PROJEXP_FLASHBANG, false, 180, EV_FLASHBANG_EXPLODE, true},
        // The cone points along the flight into the wall: nothing in front
        // of the wall is inside it.
        {"rocket at the wall, 60 degree cone", PROJEXP_ROCKET, false, 60, EV_ROCKET_EXPLODE, false},
    };
    for (const Case &c : cases)
    {
        s_allDamage.clear();
        MakeRocket(1000);
        def->damage = 10; // an enemy hit counts only with impact damage
        def->projExplosionType = c.explosionType;
        def->damageConeAngle = c.cone;
        def->explosionRadius = 400;
        float start[3] = {150, c.hitsPlayer ? 200.0f : 0.0f, 40};
        const float dir[3] = {1, 0, 0};
        gentity *r = G_LaunchRocket(start, shooter, weapon, dir, nullptr, nullptr, nullptr);
        for (int frame = 0; frame < 20 && !r->freeAfterEvent; ++frame)
            GameHarness_Frame(&harness, 50);
        ASSERT_TRUE(r->inUse && r->freeAfterEvent) << c.what;
        EXPECT_EQ(Events(r), std::vector<int>{c.event}) << c.what;
        int splashes = 0;
        for (const GameDamageEvent &d : To(victim, GDE_PLAYER_DAMAGE))
            splashes += d.flags == 5;
        EXPECT_EQ(splashes, c.victimSplashed ? 1 : 0) << c.what; // the one hit is left out
        EXPECT_EQ(To(victim, GDE_PLAYER_DAMAGE).size(), c.hitsPlayer || c.victimSplashed ? 1u : 0u) << c.what;
        EXPECT_EQ(!To(victim, GDE_NOTIFY_FLASHBANG).empty(), c.explosionType == PROJEXP_FLASHBANG) << c.what;
        G_ReleaseEntity(r);
    }
}

// The pull of an attractor beside the flight: (1 - dist / maxDist) x
// strength x the angle off the line as a fraction of 90 degrees, limited to
// the sideways speed that would turn the rocket straight at it within a
// frame; one on an entity pulls toward where the entity is now.
TEST_F(GameMissile, AttractorPullAndItsLimit)
{
    MakeRocket(1000);
    float start[3] = {0, 0, 128};
    const float dir[3] = {1, 0, 0};
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, nullptr, nullptr);
    struct Case
    {
        const char *what;
        float point[3];
        float strength, maxDist;
        float pull; // the sideways force, applied for 0.05 s
    };
    const Case cases[] = {
        // 45 degrees off, at 141 of 1000: (1 - 0.1414) x 500 x 0.5.
        {"beside", {100, 100, 128}, 500, 1000, 214.64f},
        // 0.57 degrees off far ahead: the limit 1000 x 10 / 1000 x 20.
        {"far ahead, limited", {1000, 10, 128}, 1e6f, 1e4f, 200.0f},
    };
    Trajectory &pos = r->state.lerp.pos;
    for (const Case &c : cases)
    {
        G_ClearMissileAttractors();
        ASSERT_EQ(G_AddMissileAttractor(true, nullptr, c.point, c.strength, c.maxDist), 0);
        Vec3_Set(pos.trBase, 0, 0, 128);
        Vec3_Set(pos.trDelta, 1000, 0, 0);
        G_ApplyMissileAttractors(r);
        const float dv = c.pull * 0.05f;
        EXPECT_NEAR(pos.trDelta[1], 1000.0f * dv / std::sqrt(1000.0f * 1000.0f + dv * dv), 0.01f) << c.what;
        EXPECT_FLOAT_EQ(pos.trDelta[2], 0.0f) << c.what;
        // The heading follows the new velocity.
        EXPECT_NEAR(r->state.lerp.apos.trBase[1], std::atan2(pos.trDelta[1], pos.trDelta[0]) * 57.29578f, 1e-3f)
            << c.what;
    }
    G_ClearMissileAttractors();
    gentity *carrier = Target(100, 100, 128);
    const float unused[3] = {0, 0, 0};
    ASSERT_EQ(G_AddMissileAttractor(true, carrier, unused, 500, 1000), 0);
    for (float y : {100.0f, -100.0f})
    {
        carrier->currentOrigin[1] = y;
        Vec3_Set(pos.trBase, 0, 0, 128);
        Vec3_Set(pos.trDelta, 1000, 0, 0);
        G_ApplyMissileAttractors(r);
        EXPECT_GT(pos.trDelta[1] * y, 0.0f) << y;
    }
    G_ClearMissileAttractors();
}

// A thrown grenade of a rotating weapon tumbles: its pitch starts 120 back
// from the throw's, it pitches at 320 to 800 and rolls at 180 to 540
// degrees per second either way; without the weapon's rotate it keeps the
// throw's angles.
TEST_F(GameMissile, ThrownGrenadeTumblesWhenItsWeaponRotates)
{
    MakeGrenade(0.5f, 0.3f);
    const float start[3] = {0, 0, 100};
    const float velocity[3] = {300, 300, 0}; // yaw 45, pitch 0
    bool signs[2][2] = {};
    for (int trial = 0; trial < 24; ++trial)
    {
        def->rotate = 1;
        gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, true, 3500);
        const Trajectory &apos = g->state.lerp.apos;
        EXPECT_EQ(apos.trType, TR_LINEAR);
        EXPECT_EQ(apos.trTime, level.time);
        EXPECT_NEAR(apos.trBase[0], 240.0f, 1e-3f);
        EXPECT_NEAR(apos.trBase[1], 45.0f, 1e-3f);
        EXPECT_FLOAT_EQ(g->currentAngles[0], apos.trBase[0]);
        const float pitchRate = std::fabs(apos.trDelta[0]);
        const float rollRate = std::fabs(apos.trDelta[2]);
        EXPECT_GE(pitchRate, 320.0f);
        EXPECT_LT(pitchRate, 800.0f);
        EXPECT_FLOAT_EQ(apos.trDelta[1], 0.0f);
        EXPECT_GE(rollRate, 180.0f);
        EXPECT_LT(rollRate, 540.0f);
        signs[0][apos.trDelta[0] > 0] = true;
        signs[1][apos.trDelta[2] > 0] = true;
        G_ReleaseEntity(g);
        // Not rotating: rotation not asked for, or the weapon's off.
        for (bool asked : {false, true})
        {
            def->rotate = asked ? 0 : 1;
            g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, asked, 3500);
            EXPECT_EQ(g->state.lerp.apos.trType, TR_STATIONARY);
            EXPECT_NEAR(g->currentAngles[1], 45.0f, 1e-3f);
            EXPECT_NEAR(Angle_Delta180(g->currentAngles[0], 0.0f), 0.0f, 1e-3f);
            G_ReleaseEntity(g);
        }
    }
    EXPECT_TRUE(signs[0][0] && signs[0][1] && signs[1][0] && signs[1][1]); // both ways round
}

// How a grenade lies where it comes to rest, by its stickiness: on a slope
// of 26.57 degrees rising toward +x (normal (-1, 0, 2) / sqrt 5) and on a
// wall facing -x, from level angles at the given pitch and yaw.
TEST_F(GameMissile, RestingAnglesFollowTheSurface)
{
    MakeGrenade(0.5f, 0.3f);
    const float k = 1.0f / std::sqrt(5.0f);
    const float slope = std::atan(0.5f) * 57.29578f; // 26.57
    struct Case
    {
        const char *what;
        int stickiness;
        float normal[3];
        float pitch, yaw;
        float expect[3];
    };
    const Case cases[] = {
        {"lying along the slope", STICK_NONE, {-k, 0, 2 * k}, 0, 0, {-slope, 0, 0}},
        {"lying along it upside down", STICK_NONE, {-k, 0, 2 * k}, 180, 0, {180 - slope, 0, 0}},
        {"lying across the slope", STICK_NONE, {-k, 0, 2 * k}, 0, 90, {0, 90, 0}},
        {"stuck facing up the slope", STICK_GROUND, {-k, 0, 2 * k}, 0, 0, {-slope, 0, 0}},
        {"stuck across the slope", STICK_GROUND, {-k, 0, 2 * k}, 0, 90, {0, 90, -slope}},
        {"yaw kept up the slope", STICK_GROUND_KEEP_YAW, {-k, 0, 2 * k}, 0, 0, {-slope, 0, 0}},
        {"yaw kept across the slope", STICK_GROUND_KEEP_YAW, {-k, 0, 2 * k}, 0, 90, {0, 90, -slope}},
        {"stuck to a wall", STICK_ALL, {-1, 0, 0}, 0, 90, {0, 90, -90}},
    };
    for (const Case &c : cases)
    {
        def->stickiness = c.stickiness;
        const float start[3] = {0, 0, 100};
        const float slow[3] = {0, 0, -10};
        gentity *g = G_LaunchGrenade(nullptr, start, slow, weapon, 0, false, 3500);
        const float angles[3] = {c.pitch, c.yaw, 0};
        G_SetEntityAngles(g, angles);
        level.previousTime = level.time;
        TraceResult trace;
        CM_ClearTraceResult(&trace);
        trace.fraction = 0.5f;
        Vec3_Copy(c.normal, trace.normal);
        trace.hitType = TRACE_HITTYPE_ENTITY;
        trace.hitId = ENTITYNUM_WORLD;
        EXPECT_TRUE(G_GrenadeRebound(g, &trace)) << c.what;
        ASSERT_EQ(g->state.lerp.pos.trType, TR_STATIONARY) << c.what;
        EXPECT_EQ(g->state.lerp.apos.trType, TR_STATIONARY) << c.what;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(Angle_Delta180(g->currentAngles[i], c.expect[i]), 0.0f, 0.01f)
                << c.what << " " << i << ": " << g->currentAngles[i];
            EXPECT_FLOAT_EQ(G_MissileData(g).restNormal[i], c.normal[i]) << c.what;
        }
        G_ReleaseEntity(g);
    }
}

// One Hellfire step at 1000 units per second with a steering limit of 2000:
// climbing it aims for 0.9 x (0.5 x 2000 x t + height / t), t the time to
// the aim, at most half its horizontal speed, pulling up by at most
// "missileHellfireUpAccel" (1000); once it climbs that fast it dives onto
// the straight slope to the aim.
TEST_F(GameMissile, HellfireSteeringStep)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_HELLFIRE;
    def->maxSteeringAccel = 2000.0f;
    def->timeToAccelerate = 0.0f;
    struct Case
    {
        const char *what;
        float aim[3]; // relative to the rocket, ahead on its heading
        float vz;     // its climb rate before the step
        int phase;    // trDuration before
        float dvz;
        int phaseAfter;
    };
    const Case cases[] = {
        {"far: the slope limit 500, pulled up at 1000", {3000, 0, 0}, 0, 0, 50, 0},
        {"far, nearly there", {3000, 0, 0}, 490, 0, 10, 0},
        {"far, there: the dive starts", {3000, 0, 0}, 500, 0, 0, 1},
        {"near and below: 0.9 x (500 - 400) = 90", {500, 0, -200}, 80, 0, 10, 0},
        {"diving onto the slope of -0.1, limited", {3000, 0, -300}, 500, 1, -100, 1},
        {"diving, on the slope", {3000, 0, -300}, -100, 1, 0, 1},
    };
    gentity *target = Target(0, 0, 0);
    for (const Case &c : cases)
    {
        float start[3] = {-300, 0, 128};
        const float dir[3] = {1, 0, 0};
        gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, target, nullptr);
        Trajectory &pos = r->state.lerp.pos;
        Vec3_Set(pos.trDelta, 1000, 0, c.vz);
        pos.trDuration = c.phase;
        Vec3_Add(pos.trBase, c.aim, target->currentOrigin);
        G_GuideMissile(r);
        EXPECT_NEAR(pos.trDelta[2] - c.vz, c.dvz, 0.01f) << c.what;
        EXPECT_NEAR(pos.trDelta[1], 0.0f, 0.01f) << c.what;
        EXPECT_EQ(pos.trDuration, c.phaseAfter) << c.what;
        G_ReleaseEntity(r);
    }
}

// The room with the ramp of the BSP writer ([0, 256] x [-64, 64], its top
// the slope z = x / 2): grenades thrown at random from a fixed seed, on the
// slope, off its sides and its edge, never sink into the floor or the
// ramp, never leave the room and end at rest on something level enough.
class GameMissileRamp : public GameMissile
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, BspTest_Ramp(), &error)) << error;
        TakeWeaponRecord();
    }
    static bool InsideRamp(const float *o)
    {
        return o[0] > 0.5f && o[0] < 255.5f && std::fabs(o[1]) < 63.5f && o[2] < o[0] * 0.5f - 0.5f;
    }
};

TEST_F(GameMissileRamp, RandomThrowsStayOutOfTheSolidsAndRest)
{
    MakeGrenade(0.55f, 0.35f);
    def->timedDetonation = 0;
    uint32_t seed = 12345;
    const auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int throwNumber = 0; throwNumber < 40; ++throwNumber)
    {
        const float start[3] = {next(-100, 300), next(-150, 150), next(140, 220)};
        const float velocity[3] = {next(-900, 900), next(-900, 900), next(-900, 300)};
        gentity *g = G_LaunchGrenade(nullptr, start, velocity, weapon, 0, throwNumber & 1, 60000);
        std::vector<std::vector<float>> timeline;
        for (int frame = 0; frame < 400 && g->state.lerp.pos.trType != TR_STATIONARY; ++frame)
        {
            GameHarness_Frame(&harness, 50);
            ASSERT_TRUE(g->inUse);
            const float *o = g->currentOrigin;
            timeline.push_back({o[0], o[1], o[2]});
            ASSERT_TRUE(std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2])) << throwNumber;
            ASSERT_TRUE(std::fabs(o[0]) < 512.0f && std::fabs(o[1]) < 512.0f && o[2] > 0.0f && o[2] < 256.0f)
                << throwNumber << "\n" << Text(timeline);
            ASSERT_FALSE(InsideRamp(o)) << throwNumber << "\n" << Text(timeline);
        }
        ASSERT_EQ(g->state.lerp.pos.trType, TR_STATIONARY) << throwNumber << "\n" << Text(timeline);
        EXPECT_GT(G_MissileData(g).restNormal[2], 0.7f) << throwNumber;
        G_ReleaseEntity(g);
    }
}

// A direct-mode Javelin 3000 units from its target, with the default
// tuning and no world in the way: it climbs toward the raised aim point
// until the target lies within 85 degrees of straight down (or within 400
// units across), then descends onto it.
TEST_F(GameMissile, JavelinClimbsThenDescendsOntoItsTarget)
{
    MakeRocket(1000);
    def->guidedMissileType = MISSILE_GUIDANCE_JAVELIN;
    def->timeToAccelerate = 0.0f;
    def->projIgnitionDelay = 0;
    gentity *target = Target(0, 0, 0);
    float start[3] = {0, 0, 100};
    const float dir[3] = {1, 0, -0.3f}; // level once the launch lifts it
    gentity *r = G_LaunchRocket(start, Shooter(), weapon, dir, nullptr, target, nullptr);
    Trajectory &pos = r->state.lerp.pos;
    Vec3_Set(target->currentOrigin, pos.trBase[0] + 3000, pos.trBase[1], 0);
    level.time = pos.trTime; // ignites at once
    float closest = FLT_MAX;
    float peak = 0;
    int climbSteps = 0;
    int stage = 0;
    for (int step = 0; step < 600; ++step)
    {
        const float *base = pos.trBase;
        const float dx = target->currentOrigin[0] - base[0];
        const float dy = target->currentOrigin[1] - base[1];
        const float height = base[2] - target->currentOrigin[2];
        G_GuideMissile(r);
        const int now = G_MissileData(r).javelinStage;
        ASSERT_GE(now, stage) << step; // never back
        if (now == 2 && stage == 1)
        {
            // The angle off straight down along the heading, before the step.
            const float across = std::sqrt(dx * dx + dy * dy);
            const float angle = std::atan(across / height) * 57.29578f;
            EXPECT_TRUE(angle < 85.0f || across < 400.0f) << angle << " " << across;
            EXPECT_GT(angle, 84.0f) << "it climbs no higher than it must";
        }
        stage = now;
        climbSteps += stage == 1;
        float from[3], seg[3], to[3];
        Vec3_Copy(pos.trBase, from);
        Vec3_MultiplyAdd(pos.trBase, 0.05f, pos.trDelta, pos.trBase);
        Vec3_Copy(pos.trBase, r->currentOrigin);
        peak = std::max(peak, pos.trBase[2]);
        // The nearest the step's path comes to the target.
        Vec3_Subtract(pos.trBase, from, seg);
        Vec3_Subtract(target->currentOrigin, from, to);
        const float t = Float_Clamp(Vec3_Dot(to, seg) / std::max(Vec3_Dot(seg, seg), 1e-6f), 0.0f, 1.0f);
        float nearest[3];
        Vec3_MultiplyAdd(from, t, seg, nearest);
        closest = std::min(closest, Vec3_PointDistance(nearest, target->currentOrigin));
        if (stage == 2 && pos.trBase[2] < target->currentOrigin[2])
            break;
        level.time += 50;
    }
    EXPECT_EQ(stage, 2);
    EXPECT_GT(climbSteps, 5);
    EXPECT_GT(peak, 200.0f);
    EXPECT_LT(closest, 8.0f) << "peak " << peak; // it hits the target's box
}

// Only rockets that destabilise feel attractors: one whose weapon has no
// destabilisation rate, or whose shooter is marked stable, flies straight
// past a strong attractor; a destabilising one bends toward it.
TEST_F(GameMissile, OnlyDestabilisingRocketsFeelAttractors)
{
    struct Case
    {
        const char *what;
        float rateTime;
        bool stableShooter;
        bool bends;
    };
    const Case cases[] = {
        {"no destabilisation rate", 0.0f, false, false},
        {"a stable shooter", 0.5f, true, false},
        {"destabilising", 0.5f, false, true},
    };
    for (const Case &c : cases)
    {
        MakeRocket(1000);
        def->destabilizationRateTime = c.rateTime;
        def->destabilizationCurvatureMax = 0.0f; // no wobble of its own
        def->destabilizeDistance = 0;
        G_ClearMissileAttractors();
        const float point[3] = {0, 300, 128};
        ASSERT_EQ(G_AddMissileAttractor(true, nullptr, point, 5000, 2000), 0);
        gentity *shooter = Shooter();
        if (c.stableShooter)
            shooter->flags |= FL_STABLE_MISSILE;
        float start[3] = {-400, 0, 128};
        const float dir[3] = {1, 0, 0};
        gentity *r = G_LaunchRocket(start, shooter, weapon, dir, nullptr, nullptr, nullptr);
        EXPECT_EQ((r->flags & FL_STABLE_MISSILE) != 0, !c.bends) << c.what;
        Fly(r, 8);
        ASSERT_TRUE(r->inUse) << c.what;
        if (c.bends)
        {
            EXPECT_GT(r->currentOrigin[1], 10.0f) << c.what;
        }
        else
        {
            EXPECT_FLOAT_EQ(r->currentOrigin[1], 0.0f) << c.what;
        }
        G_ReleaseEntity(r);
        G_ReleaseEntity(shooter);
    }
    G_ClearMissileAttractors();
}

// A grenade dropped on a player's head can come to rest there; when he
// steps away it falls to the floor.
TEST_F(GameMissilePlayers, AGrenadeRestingOnAPlayerFallsWhenHeMoves)
{
    gentity *player = Player(0, 0, 0);
    MakeGrenade(0.5f, 0.3f);
    def->timedDetonation = 0;
    const float start[3] = {0, 0, 100};
    const float still[3] = {0, 0, 0};
    gentity *g = G_LaunchGrenade(nullptr, start, still, weapon, 0, false, 60000);
    std::vector<std::vector<float>> timeline;
    for (int frame = 0; frame < 60 && g->state.lerp.pos.trType != TR_STATIONARY; ++frame)
    {
        GameHarness_Frame(&harness, 50);
        timeline.push_back({g->currentOrigin[0], g->currentOrigin[1], g->currentOrigin[2]});
    }
    ASSERT_EQ(g->state.lerp.pos.trType, TR_STATIONARY) << Text(timeline);
    EXPECT_EQ(g->state.groundEntityNum, 0);
    EXPECT_TRUE(player->flags & FL_SUPPORTS_OTHERS);
    EXPECT_GT(g->currentOrigin[2], 60.0f) << Text(timeline);
    GameHarness_Spawn(&harness, 0, 200, 0, 0, 0);
    for (int frame = 0; frame < 60 && !(g->state.lerp.pos.trType == TR_STATIONARY && g->currentOrigin[2] < 2.0f);
         ++frame)
        GameHarness_Frame(&harness, 50);
    EXPECT_EQ(g->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_NEAR(g->currentOrigin[2], 1.625f, 0.01f);
    EXPECT_EQ(g->state.groundEntityNum, ENTITYNUM_WORLD);
}

// A grenade of a weapon with an activation distance: no fuse of its own
// when none is given (it thinks 30 s on), the given fuse otherwise, and no
// "grenade_fire" for either.
TEST_F(GameMissilePlayers, AGrenadeWithAnActivationDistance)
{
    gentity *thrower = Player(0, -400, 0);
    MakeGrenade(0.5f, 0.3f);
    def->projectileActivateDist = 200;
    struct Case
    {
        int fuse;
        int think;
    };
    for (const Case c : {Case{0, 30000}, Case{-5, 30000}, Case{2000, 2000}})
    {
        const float start[3] = {0, 0, 100};
        const float velocity[3] = {100, 0, 0};
        GameHarness_TakeEvents(&harness);
        gentity *g = G_LaunchGrenade(thrower, start, velocity, weapon, 0, false, c.fuse);
        EXPECT_EQ(g->nextThink - level.time, c.think) << c.fuse;
        EXPECT_EQ(G_MissileData(g).birthTime, level.time) << c.fuse;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            EXPECT_EQ(e.find("grenade_fire"), std::string::npos) << c.fuse << ": " << e;
        G_ReleaseEntity(g);
    }
}

// What a rocket starts with, by weapon: the trajectory kind and delta (the
// shooter's added velocity in it, cut to whole units), the launch bonus of
// a player's rocket from its speed, the lifetime capped at a minute, and a
// Javelin's lifted direction and shifted start.
TEST_F(GameMissilePlayers, RocketLaunchByWeapon)
{
    gentity *shooter = Player(0, -400, 0);
    struct Case
    {
        const char *what;
        int speed;
        float timeToAccelerate;
        int guidance;
        float lifetime;
        int kind;
        float delta[3];
        int bonus;
        int think;
    };
    const float lift = 1.0f / std::sqrt(1.09f); // (1, 0, 0.3) normalised
    const Case cases[] = {
        {"straight", 1000, 0, MISSILE_GUIDANCE_NONE, 5, TR_LINEAR, {1010, 3, 0}, 26, 5000},
        {"slow", 300, 0, MISSILE_GUIDANCE_NONE, 100, TR_LINEAR, {310, 3, 0}, 50, 60000},
        {"fast", 2000, 0, MISSILE_GUIDANCE_NONE, 0.0125f, TR_LINEAR, {2010, 3, 0}, 20, 12},
        {"accelerating", 1000, 0.5f, MISSILE_GUIDANCE_NONE, 5, TR_INTERPOLATE, {10, 3, 0}, 26, 5000},
        {"sidewinder", 1000, 0, MISSILE_GUIDANCE_SIDEWINDER, 5, TR_INTERPOLATE, {1010, 3, 0}, 26, 5000},
        {"javelin", 1000, 0, MISSILE_GUIDANCE_JAVELIN, 5, TR_GRAVITY,
         {std::trunc(1000 * lift + 10.7f), 3, std::trunc(300 * lift - 0.4f)}, 26, 5000},
    };
    for (const Case &c : cases)
    {
        MakeRocket(c.speed);
        def->timeToAccelerate = c.timeToAccelerate;
        def->guidedMissileType = c.guidance;
        def->projectileLifetime = c.lifetime;
        float start[3] = {-300, 0, 40};
        const float dir[3] = {2, 0, 0}; // normalised at launch
        const float added[3] = {10.7f, 3.9f, -0.4f};
        gentity *r = G_LaunchRocket(start, shooter, weapon, dir, added, nullptr, nullptr);
        const Trajectory &pos = r->state.lerp.pos;
        EXPECT_EQ(pos.trType, c.kind) << c.what;
        EXPECT_EQ(pos.trTime, level.time) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(pos.trDelta[i], c.delta[i]) << c.what << " " << i;
        EXPECT_EQ(r->state.lerp.u.missile.launchTime - level.time, c.bonus) << c.what;
        EXPECT_EQ(r->nextThink - level.time, c.think) << c.what;
        EXPECT_EQ(r->state.eType, ET_MISSILE) << c.what;
        EXPECT_EQ(r->handler, ENT_HANDLER_ROCKET) << c.what;
        EXPECT_EQ(r->clipMask, MISSILE_CLIP_MASK) << c.what;
        EXPECT_EQ(r->svFlags, 8) << c.what;
        EXPECT_EQ(G_EntityHandleTarget(&r->owner), shooter) << c.what;
        EXPECT_EQ(G_EntityHandleTarget(&r->launcher), shooter) << c.what;
        EXPECT_EQ(G_MissileData(r).team, shooter->client->sess.cs.team) << c.what;
        if (c.guidance == MISSILE_GUIDANCE_JAVELIN)
        {
            // 10 along the shooter's right, which faces +x.
            EXPECT_FLOAT_EQ(start[1], -10.0f);
            EXPECT_FLOAT_EQ(r->currentOrigin[1], -10.0f);
            EXPECT_EQ(G_MissileData(r).flightMode, 1);
            EXPECT_EQ(G_MissileData(r).javelinStage, 0);
        }
        if (c.guidance != MISSILE_GUIDANCE_NONE)
        {
            EXPECT_EQ(r->state.lerp.apos.trType, TR_INTERPOLATE) << c.what;
        }
        G_ReleaseEntity(r);
    }
}

} // namespace
