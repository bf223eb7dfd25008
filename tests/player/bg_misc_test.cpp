// Entity and event definitions: names, trajectories, the event ring and its
// 8-bit wrap, the entity state filled from a player state, the lean offset,
// hud fades, item touches and the seeded random float; and the local words of
// the player state kept out of the wire table.
#include "player/bg_public.h"
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace
{

TEST(BgEvents, NumbersNamesAndTypeNames)
{
    const struct
    {
        int event;
        const char *name;
    } rows[] = {
        {0, "EV_NONE"},
        {1, "EV_FOLIAGE_SOUND"},
        {6, "EV_STANCE_FORCE_STAND"},
        {14, "EV_RESET_ADS"},
        {26, "EV_FIRE_WEAPON"},
        {27, "EV_FIRE_WEAPON_LASTSHOT"},
        {38, "EV_FIRE_WEAPON_MG42"},
        {72, "EV_FOOTSTEP_SPRINT"},
        {75, "EV_FOOTSTEP_PRONE"},
        {76, "EV_JUMP"},
        {77, "EV_LANDING_DEFAULT"},
        {77 + 21, "EV_LANDING_WOOD"},
        {106, "EV_LANDING_PAIN_DEFAULT"},
        {106 + 28, "EV_LANDING_PAIN_PAINTEDMETAL"},
    };
    for (const auto &row : rows)
        EXPECT_STREQ(BG_EventName(row.event), row.name) << row.event;
    EXPECT_STREQ(BG_EventName(135), "");
    EXPECT_STREQ(BG_EventName(-1), "");

    EXPECT_STREQ(BG_EntityTypeName(ET_GENERAL), "General");
    EXPECT_STREQ(BG_EntityTypeName(ET_MISSILE), "Missle");
    EXPECT_STREQ(BG_EntityTypeName(ET_VEHICLE_CORPSE), "Vehicle corpse");
    EXPECT_STREQ(BG_EntityTypeName(ET_EVENTS + static_cast<int>(EV_RESET_ADS)), "Event EV_RESET_ADS (14)");
    // Types come from the wire: the first event number and any negative one.
    EXPECT_STREQ(BG_EntityTypeName(ET_EVENTS), "Event EV_NONE (0)");
    EXPECT_STREQ(BG_EntityTypeName(-1), "");
    EXPECT_STREQ(BG_EntityTypeName(INT_MIN), "");
}

class BgTrajectory : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
    }
    void TearDown() override
    {
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    static Trajectory Make(int type, int duration, float dx, float dy, float dz)
    {
        Trajectory tr = {};
        tr.trType = type;
        tr.trTime = 1000;
        tr.trDuration = duration;
        tr.trBase[0] = 10;
        tr.trBase[1] = 20;
        tr.trBase[2] = 30;
        tr.trDelta[0] = dx;
        tr.trDelta[1] = dy;
        tr.trDelta[2] = dz;
        return tr;
    }
};

TEST_F(BgTrajectory, PositionsAndVelocitiesOfEachKind)
{
    const struct
    {
        int type;
        int duration;
        int atTime;
        float pos[3];
        float vel[3];
    } rows[] = {
        {TR_STATIONARY, 0, 5000, {10, 20, 30}, {0, 0, 0}},
        {TR_INTERPOLATE, 0, 5000, {10, 20, 30}, {0, 0, 0}},
        {TR_LINEAR, 0, 1500, {60, 20, 30}, {100, 0, 0}},
        {TR_LINEAR_STOP, 1000, 1500, {60, 20, 30}, {100, 0, 0}},
        {TR_LINEAR_STOP, 1000, 3000, {110, 20, 30}, {0, 0, 0}},
        {TR_LINEAR_STOP, 1000, 500, {10, 20, 30}, {100, 0, 0}},
        // Moving up to its last millisecond, at rest one after it.
        {TR_LINEAR_STOP, 1000, 2000, {110, 20, 30}, {100, 0, 0}},
        {TR_LINEAR_STOP, 1000, 2001, {110, 20, 30}, {0, 0, 0}},
        // A quarter period of the sine is base + delta; its speed is then 0.
        {TR_SINE, 400, 1100, {110, 20, 30}, {0, 0, 0}},
        // A sine of no period stays at its base.
        {TR_SINE, 0, 1100, {10, 20, 30}, {0, 0, 0}},
        // One second of gravity: 400 below the straight line.
        {TR_GRAVITY, 0, 2000, {110, 20, -370}, {100, 0, -800}},
        // Accelerating over 2 s to 100: halfway it has gone a quarter of the
        // way (50) at half speed; at the end 100 at full speed, then rest.
        {TR_ACCELERATE, 2000, 2000, {35, 20, 30}, {50, 0, 0}},
        {TR_ACCELERATE, 2000, 3000, {110, 20, 30}, {100, 0, 0}},
        {TR_ACCELERATE, 2000, 4000, {110, 20, 30}, {0, 0, 0}},
        {TR_DECELERATE, 2000, 2000, {85, 20, 30}, {50, 0, 0}},
        {TR_DECELERATE, 2000, 3000, {110, 20, 30}, {0, 0, 0}},
        // No duration: the base, at rest.
        {TR_ACCELERATE, 0, 2000, {10, 20, 30}, {0, 0, 0}},
        {TR_DECELERATE, 0, 2000, {10, 20, 30}, {0, 0, 0}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " at " << row.atTime);
        const Trajectory tr = Make(row.type, row.duration, 100, 0, 0);
        Vec3 pos, vel;
        BG_EvaluateTrajectory(&tr, row.atTime, pos);
        BG_EvaluateTrajectoryDelta(&tr, row.atTime, vel);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(pos[i], row.pos[i], 1e-3) << i;
            EXPECT_NEAR(vel[i], row.vel[i], 1e-3) << i;
            EXPECT_FALSE(std::isnan(pos[i]) || std::isnan(vel[i]));
        }
    }
}

TEST_F(BgTrajectory, AccelerationVelocityIsTheDerivativeOfItsPosition)
{
    for (int type : {TR_ACCELERATE, TR_DECELERATE})
    {
        const Trajectory tr = Make(type, 1500, 30, -40, 120);
        for (int t = 1010; t < 2490; t += 97)
        {
            Vec3 before, after, vel;
            BG_EvaluateTrajectory(&tr, t - 1, before);
            BG_EvaluateTrajectory(&tr, t + 1, after);
            BG_EvaluateTrajectoryDelta(&tr, t, vel);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR((after[i] - before[i]) / 0.002f, vel[i], 0.5f) << type << " " << t << " " << i;
        }
    }
}

TEST_F(BgTrajectory, UnknownKindsAreDropErrors)
{
    const struct
    {
        int type;
        bool delta;
        const char *message;
    } rows[] = {
        {12, false, "BG_EvaluateTrajectory: unknown trType: 12"},
        {-1, false, "BG_EvaluateTrajectory: unknown trType: -1"},
        {8, true, "BG_EvaluateTrajectoryDelta: unknown trType: 8"},
        {11, true, "BG_EvaluateTrajectoryDelta: unknown trType: 11"},
        {-3, true, "BG_EvaluateTrajectoryDelta: unknown trType: -3"},
        {9, true, "BG_EvaluateTrajectoryDelta: unknown trType: 9"},
        {10, true, "BG_EvaluateTrajectoryDelta: unknown trType: 10"},
    };
    for (const auto &row : rows)
    {
        const Trajectory tr = Make(row.type, 100, 1, 2, 3);
        Vec3 out;
        std::string error;
        EXPECT_FALSE(EngineEnv_Guarded(
            [&] {
                if (row.delta)
                    BG_EvaluateTrajectoryDelta(&tr, 1100, out);
                else
                    BG_EvaluateTrajectory(&tr, 1100, out);
            },
            &error));
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
    }
    // Position-only kinds still have a position.
    const Trajectory physics = Make(TR_PHYSICS, 0, 5, 5, 5);
    Vec3 pos;
    BG_EvaluateTrajectory(&physics, 9000, pos);
    EXPECT_EQ(pos[0], 10.0f);
    // The local kinds move as their world kinds do; the first-person one stays.
    const struct
    {
        int type;
        float pos[3];
    } local[] = {{TR_LINEAR_LOCAL, {15, 25, 35}}, {TR_GRAVITY_LOCAL, {15, 25, -365}}, {TR_FIRST_PERSON, {10, 20, 30}}};
    for (const auto &row : local)
    {
        const Trajectory tr = Make(row.type, 0, 5, 5, 5);
        BG_EvaluateTrajectory(&tr, 2000, pos);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(pos[i], row.pos[i], 1e-3) << row.type << " " << i;
    }
}

TEST(BgEventRing, FiveEventsLeaveTheLastFourAndTheSequenceWraps)
{
    PlayerState ps;
    memset(&ps, 0, sizeof(ps));
    ps.eventSequence = 254;
    for (int i = 1; i <= 5; i++)
        BG_QueuePlayerStateEvent(&ps, EV_FIRE_WEAPON + i, 300 + i);
    EXPECT_EQ(ps.eventSequence, 3);
    // Slots by sequence & 3: 255 -> 3, 0 -> 0, 1 -> 1, 2 -> 2; the first (254 -> 2) is gone.
    EXPECT_EQ(ps.events[3], EV_FIRE_WEAPON + 2);
    EXPECT_EQ(ps.events[0], EV_FIRE_WEAPON + 3);
    EXPECT_EQ(ps.events[2], EV_FIRE_WEAPON + 5);
    EXPECT_EQ(ps.eventParms[2], (300 + 5) & 0xFF);
    BG_QueueEventIfSet(&ps, 0);
    EXPECT_EQ(ps.eventSequence, 3);
    BG_QueueEventIfSet(&ps, EV_JUMP);
    EXPECT_EQ(ps.eventSequence, 4);
    EXPECT_EQ(ps.eventParms[3], 0);
}

int s_hookCalls;
void CountHook(int, int)
{
    s_hookCalls++;
}

TEST(BgFillEntityState, CopiesNewEventsAcrossTheWrapAndKeepsPrivateOnes)
{
    PlayerState ps;
    memset(&ps, 0, sizeof(ps));
    EntityState es = {};
    ps.eventSequence = 253;
    ps.copiedEventSequence = 253;
    ps.parmEventSequence = 253;
    BG_QueuePlayerStateEvent(&ps, EV_FIRE_WEAPON, 7);
    BG_QueuePlayerStateEvent(&ps, EV_RESET_ADS, 8); // private
    BG_QueuePlayerStateEvent(&ps, EV_JUMP, 9);      // sequence 255 -> 0
    ASSERT_EQ(ps.eventSequence, 0);
    s_hookCalls = 0;
    BG_FillEntityStateFromPlayer(&ps, &es, false, CountHook);
    EXPECT_EQ(s_hookCalls, 3);
    EXPECT_EQ(es.eventSequence, 2);
    EXPECT_EQ(es.events[0], EV_FIRE_WEAPON);
    EXPECT_EQ(es.eventParms[0], 7);
    EXPECT_EQ(es.events[1], EV_JUMP);
    EXPECT_EQ(ps.copiedEventSequence, 0);
    // One parameter per fill, oldest first.
    EXPECT_EQ(es.eventParm, 7);
    EXPECT_EQ(ps.parmEventSequence, 254);

    // Nothing new: nothing copied, and a copied sequence far behind replays at most four.
    BG_FillEntityStateFromPlayer(&ps, &es, false, CountHook);
    EXPECT_EQ(es.eventSequence, 2);
    ps.copiedEventSequence = 100;
    s_hookCalls = 0;
    BG_FillEntityStateFromPlayer(&ps, &es, false, CountHook);
    EXPECT_EQ(s_hookCalls, 4);
}

TEST(BgFillEntityState, CopiedSequencesWrapAsTheParameterDoes)
{
    // copied, current -> events replayed: a little ahead replays none, more
    // than 64 ahead is behind across the wrap.
    const struct
    {
        int copied, current, replayed;
    } cases[] = {{8, 5, 0}, {69, 5, 0}, {70, 5, 4}, {254, 1, 3}, {250, 2, 4}, {3, 5, 2}, {0, 5, 4}, {1, 5, 4}};
    for (const auto &c : cases)
    {
        PlayerState ps;
        memset(&ps, 0, sizeof(ps));
        EntityState es = {};
        ps.events[0] = ps.events[1] = ps.events[2] = ps.events[3] = EV_JUMP;
        ps.eventSequence = c.current;
        ps.parmEventSequence = c.current;
        ps.copiedEventSequence = c.copied;
        s_hookCalls = 0;
        BG_FillEntityStateFromPlayer(&ps, &es, false, CountHook);
        EXPECT_EQ(s_hookCalls, c.replayed) << c.copied << " -> " << c.current;
        EXPECT_EQ(es.eventSequence, c.replayed) << c.copied << " -> " << c.current;
        EXPECT_EQ(ps.copiedEventSequence, c.current);
    }
}

// The single parameter handed out per fill: none once all are out, and at
// most four behind, oldest kept first.
TEST(BgFillEntityState, TheParameterIsAtMostFourBehind)
{
    const struct
    {
        int parm, current, slot, next;
    } cases[] = {{5, 5, -1, 5}, {4, 5, 0, 5}, {1, 5, 1, 2}, {0, 5, 1, 2}, {250, 5, 1, 2}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.parm << " -> " << c.current);
        PlayerState ps;
        memset(&ps, 0, sizeof(ps));
        EntityState es = {};
        for (int i = 0; i < 4; i++)
            ps.eventParms[i] = 10 + i;
        ps.eventSequence = c.current;
        ps.copiedEventSequence = c.current;
        ps.parmEventSequence = c.parm;
        BG_FillEntityStateFromPlayer(&ps, &es, false, nullptr);
        EXPECT_EQ(es.eventParm, c.slot < 0 ? 0 : 10 + c.slot);
        EXPECT_EQ(ps.parmEventSequence, c.next);
    }
}

TEST(BgFillEntityState, PositionFlagsTypeAndPronePitches)
{
    PlayerState ps;
    memset(&ps, 0, sizeof(ps));
    EntityState es = {};
    Vec3_Set(ps.origin, 1.75f, -2.5f, 3.25f);
    Vec3_Set(ps.viewangles, 10.5f, 350.75f, 0);
    ps.pm_type = PM_DEAD;
    ps.pm_flags = PMF_SIGHT_AIMING;
    ps.eFlags = EF_FIRING;
    ps.otherFlags = 0x4;
    ps.weapon = 3;
    ps.weaponModels[3] = 2;
    ps.groundEntityNum = ENTITYNUM_WORLD;
    ps.viewHeightTarget = PM_VIEWHEIGHT_PRONE;
    ps.fTorsoPitch = 350.0f;
    ps.fWaistPitch = 20.0f;
    BG_FillEntityStateFromPlayer(&ps, &es, true, nullptr);
    EXPECT_EQ(es.lerp.pos.trType, TR_INTERPOLATE);
    EXPECT_EQ(es.lerp.pos.trBase[0], 1.0f);
    EXPECT_EQ(es.lerp.pos.trBase[1], -2.0f);
    EXPECT_EQ(es.lerp.apos.trBase[1], 350.0f);
    EXPECT_EQ(es.lerp.eFlags, EF_FIRING | EF_DEAD | EF_AIMING);
    EXPECT_EQ(es.eType, ET_PLAYER);
    EXPECT_EQ(es.weaponModel, 2);
    EXPECT_EQ(es.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_FLOAT_EQ(es.fTorsoPitch, -10.0f);
    EXPECT_FLOAT_EQ(es.fWaistPitch, 20.0f);

    // Halfway through the 400 ms lerp down to prone the pitches are half.
    ps.viewHeightLerpTime = 1000;
    ps.viewHeightLerpTarget = PM_VIEWHEIGHT_PRONE;
    ps.viewHeightLerpDown = 1;
    ps.commandTime = 1200;
    ps.otherFlags = 0;
    ps.weapon = 200; // beyond the model variants: none
    BG_FillEntityStateFromPlayer(&ps, &es, false, nullptr);
    EXPECT_FLOAT_EQ(es.fTorsoPitch, -5.0f);
    EXPECT_EQ(es.eType, ET_INVISIBLE);
    EXPECT_EQ(es.weaponModel, 0);
}

// Every field the fill writes, over an entity state full of old bytes: the
// trajectories are clean stationary ones, the flag bits follow the state both
// ways, the numbers are cut to their widths, and fields the fill does not own
// keep what they had.
int s_hookEntity;
int s_hookEvent;
void RecordHook(int entity, int event)
{
    s_hookEntity = entity;
    s_hookEvent = event;
}

TEST(BgFillEntityState, EveryFieldIsCopiedOverOldValues)
{
    PlayerState ps;
    memset(&ps, 0, sizeof(ps));
    Vec3_Set(ps.origin, 1.75f, -2.5f, 3.25f);
    Vec3_Set(ps.viewangles, -10.5f, 350.75f, 2.25f);
    ps.movementDir = -45;
    ps.leanf = -0.5f;
    ps.legsAnim = 0x2A7;
    ps.torsoAnim = 0x113;
    ps.clientNum = 9;
    ps.pm_type = PM_NORMAL;
    ps.eFlags = EF_DEAD | EF_AIMING | EF_FIRING | EF_PRONE; // stale dead and aiming bits
    ps.weapon = 0x105;
    ps.weaponModels[5] = 3;
    ps.groundEntityNum = 0x10005;
    ps.viewlocked_entNum = 300;
    ps.eventSequence = 1;
    ps.events[0] = EV_JUMP;
    ps.eventParms[0] = 44;

    EntityState es;
    memset(&es, 0x5A, sizeof(es));
    const int oldOther = es.otherEntityNum;
    es.eventSequence = 0;
    s_hookEntity = s_hookEvent = -1;
    BG_FillEntityStateFromPlayer(&ps, &es, false, RecordHook);

    for (const Trajectory *tr : {&es.lerp.pos, &es.lerp.apos})
    {
        EXPECT_EQ(tr->trType, TR_INTERPOLATE);
        EXPECT_EQ(tr->trTime, 0);
        EXPECT_EQ(tr->trDuration, 0);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(tr->trDelta[i], 0.0f);
    }
    // Without snapping the fractions stay.
    EXPECT_EQ(es.lerp.pos.trBase[0], 1.75f);
    EXPECT_EQ(es.lerp.apos.trBase[0], -10.5f);
    EXPECT_EQ(es.lerp.apos.trBase[1], 350.75f);
    EXPECT_EQ(es.lerp.apos.trBase[2], 2.25f);
    EXPECT_EQ(es.lerp.u.player.movementDir, -45);
    EXPECT_EQ(es.lerp.u.player.leanf, -0.5f);
    EXPECT_EQ(es.lerp.eFlags, EF_FIRING | EF_PRONE);
    EXPECT_EQ(es.legsAnim, 0x2A7);
    EXPECT_EQ(es.torsoAnim, 0x113);
    EXPECT_EQ(es.clientNum, 9);
    EXPECT_EQ(es.otherEntityNum, oldOther); // not mounted: left alone
    EXPECT_EQ(es.eType, ET_INVISIBLE);
    EXPECT_EQ(es.weapon, 5);
    EXPECT_EQ(es.weaponModel, 3);
    EXPECT_EQ(es.groundEntityNum, 5);
    EXPECT_EQ(es.fTorsoPitch, 0.0f);
    EXPECT_EQ(es.fWaistPitch, 0.0f);
    EXPECT_EQ(es.eventParm, 44);
    EXPECT_EQ(es.events[0], EV_JUMP);
    EXPECT_EQ(es.eventParms[0], 44);
    // The side's hook hears of each event with the player's entity number.
    EXPECT_EQ(s_hookEntity, 9);
    EXPECT_EQ(s_hookEvent, EV_JUMP);

    // On a turret (either bit) the entity names the turret; the snapped
    // angles are cut toward zero.
    for (const int mounted : {0x100, 0x200})
    {
        ps.eFlags = mounted;
        BG_FillEntityStateFromPlayer(&ps, &es, true, nullptr);
        EXPECT_EQ(es.otherEntityNum, 300) << mounted;
        EXPECT_EQ(es.lerp.apos.trBase[0], -10.0f);
        EXPECT_EQ(es.lerp.pos.trBase[1], -2.0f);
        EXPECT_EQ(es.lerp.eFlags, mounted);
    }
}

TEST(BgFillEntityState, PronePitchesBlendWithTheViewHeightLerp)
{
    // target, lerp start (0 none), lerp target, lerp down, command time -> factor
    const struct
    {
        int target;
        int lerpTime;
        int lerpTarget;
        int down;
        int commandTime;
        float factor;
    } cases[] = {
        {PM_VIEWHEIGHT_STAND, 0, 0, 0, 2000, 0.0f},      // not prone
        {PM_VIEWHEIGHT_CROUCH, 0, 0, 0, 2000, 0.0f},
        {PM_VIEWHEIGHT_PRONE, 0, 0, 0, 2000, 1.0f},      // prone, no lerp
        {PM_VIEWHEIGHT_PRONE, 1900, PM_VIEWHEIGHT_PRONE, 1, 2000, 0.25f}, // going down, 100 of 400 ms
        {PM_VIEWHEIGHT_PRONE, 1500, PM_VIEWHEIGHT_PRONE, 1, 2000, 1.0f},  // past its end
        {PM_VIEWHEIGHT_PRONE, 2100, PM_VIEWHEIGHT_PRONE, 1, 2000, 0.0f},  // not yet begun
        {PM_VIEWHEIGHT_CROUCH, 1900, PM_VIEWHEIGHT_CROUCH, 0, 2000, 0.75f}, // up out of prone, 100 of 400
        {PM_VIEWHEIGHT_CROUCH, 1000, PM_VIEWHEIGHT_CROUCH, 0, 2000, 0.0f},  // up, done
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.lerpTarget << " " << c.commandTime - c.lerpTime);
        PlayerState ps;
        memset(&ps, 0, sizeof(ps));
        ps.viewHeightTarget = c.target;
        ps.viewHeightLerpTime = c.lerpTime;
        ps.viewHeightLerpTarget = c.lerpTarget;
        ps.viewHeightLerpDown = c.down;
        ps.commandTime = c.commandTime;
        ps.fTorsoPitch = 200.0f; // -160 once normalised
        ps.fWaistPitch = -20.0f;
        EntityState es = {};
        BG_FillEntityStateFromPlayer(&ps, &es, false, nullptr);
        EXPECT_NEAR(es.fTorsoPitch, -160.0f * c.factor, 1e-3);
        EXPECT_NEAR(es.fWaistPitch, -20.0f * c.factor, 1e-3);
    }
}

TEST(BgFillEntityState, EveryPrivateEventStaysWithItsOwner)
{
    const int privateEvents[] = {EV_FIRE_MELEE,         EV_RELOAD_ADDAMMO,         EV_RELOAD_START_NOTIFY,
                                 EV_STANCE_FORCE_STAND,  EV_STANCE_FORCE_CROUCH,    EV_STANCE_FORCE_PRONE,
                                 EV_SWITCH_OFFHAND,      EV_EMPTY_OFFHAND,          EV_RESET_ADS,
                                 EV_PREP_OFFHAND,        EV_USE_OFFHAND,            EV_MELEE_BLOOD,
                                 EV_BULLET_HIT_CLIENT_SMALL, EV_BULLET_HIT_CLIENT_LARGE};
    int privateCount = 0;
    for (int event = 0; event < EV_MAX_EVENTS; event++)
    {
        bool isPrivate = false;
        for (const int p : privateEvents)
            isPrivate |= p == event;
        privateCount += isPrivate;
        PlayerState ps;
        memset(&ps, 0, sizeof(ps));
        BG_QueuePlayerStateEvent(&ps, event, 1);
        EntityState es = {};
        BG_FillEntityStateFromPlayer(&ps, &es, false, nullptr);
        EXPECT_EQ(es.eventSequence, isPrivate ? 0 : 1) << BG_EventName(event);
        EXPECT_EQ(BG_IsPlayerPrivateEvent(event), isPrivate) << BG_EventName(event);
    }
    EXPECT_EQ(privateCount, 14);
    EXPECT_FALSE(BG_IsPlayerPrivateEvent(-1));
}

TEST(BgLean, OffsetIsSidewaysAndEased)
{
    Vec3 p = {0, 0, 0};
    Vec3_AddLeanOffset(p, 0.0f, 0.0f, 16.0f, 20.0f);
    EXPECT_EQ(p[1], 0.0f);
    Vec3_AddLeanOffset(p, 0.0f, 1.0f, 16.0f, 20.0f);
    // Full lean at yaw 0: right is -y, tilted by the 16 degrees of roll.
    EXPECT_NEAR(p[1], -20.0f * std::cos(16.0f * static_cast<float>(M_PI) / 180.0f), 1e-3);
    EXPECT_NEAR(p[2], -20.0f * std::sin(16.0f * static_cast<float>(M_PI) / 180.0f), 1e-3);
    Vec3 q = {0, 0, 0};
    Vec3_AddLeanOffset(q, 90.0f, -0.5f, 0.0f, 20.0f);
    // e = -0.5 x 1.5 = -0.75: a quarter lean to the left of a view along +y is -x.
    EXPECT_NEAR(q[0], -15.0f, 1e-3);
}

TEST(BgHudFade, FadesFromTheOldColour)
{
    hudelem elem = {};
    elem.fromColor.rgba = 0;
    elem.color.r = 200;
    elem.color.a = 100;
    elem.fadeStartTime = 1000;
    elem.fadeTime = 400;
    uint8_t out[4];
    BG_GetHudElemFadeColor(1100, out, &elem);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[3], 25);
    BG_GetHudElemFadeColor(900, out, &elem);
    EXPECT_EQ(out[0], 0);
    BG_GetHudElemFadeColor(1400, out, &elem);
    EXPECT_EQ(out[0], 200);
    // Fractions are cut toward the old colour, both ways: 0.5 of a step up is
    // 0, 254.4 on the way down is 254.
    BG_GetHudElemFadeColor(1001, out, &elem);
    EXPECT_EQ(out[0], 0);
    elem.fromColor.g = 255;
    BG_GetHudElemFadeColor(1001, out, &elem);
    EXPECT_EQ(out[1], 254);
    // No fade time: the colour at once, whatever the start.
    elem.fadeTime = 0;
    BG_GetHudElemFadeColor(900, out, &elem);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], 0);
}

TEST(BgItems, TouchReachIsBoxed)
{
    PlayerState ps;
    memset(&ps, 0, sizeof(ps));
    EntityState item = {};
    item.lerp.pos.trType = TR_STATIONARY;
    const struct
    {
        float x, z;
        bool touches;
    } rows[] = {{0, 20, true}, {0, -20, false}, {0, -18, true}, {36, 0, true}, {36.5f, 0, false}, {0, 88, true}, {0, 89, false}};
    for (const auto &row : rows)
    {
        item.lerp.pos.trBase[0] = row.x;
        item.lerp.pos.trBase[2] = row.z;
        EXPECT_EQ(BG_PlayerTouchesItem(&ps, &item, 0), row.touches) << row.x << " " << row.z;
    }
}

// The minimal standard generator computed directly in 64 bits.
int32_t ReferenceStep(int64_t s)
{
    return static_cast<int32_t>((s * 16807) % 2147483647);
}

float ReferenceFloat(int *seed)
{
    int64_t s = -static_cast<int64_t>(*seed);
    if (s < 0)
        s = ((s % 2147483647) + 2147483647) % 2147483647;
    int32_t table[32];
    for (int step = 1; step <= 40; step++)
    {
        s = ReferenceStep(s);
        if (step >= 9)
            table[31 - (step - 9)] = static_cast<int32_t>(s);
    }
    *seed = ReferenceStep(s);
    const double r = table[table[0] / 67108864] * (1.0 / 2147483647.0);
    return static_cast<float>(r > 0.99999988 ? 0.99999988 : r);
}

TEST(BgSeededRandom, MatchesTheMinimalStandardAndIsReproducible)
{
    int zero = 0;
    EXPECT_EQ(BG_SeededRandomFloat(&zero), 0.0f);
    EXPECT_EQ(zero, 0);

    for (int start : {1, 12345, -12345, 2147483646, -2147483647})
    {
        int a = start, b = start, c = start;
        for (int i = 0; i < 50; i++)
        {
            const float x = BG_SeededRandomFloat(&a);
            const float again = BG_SeededRandomFloat(&c);
            const float expected = ReferenceFloat(&b);
            ASSERT_EQ(x, expected) << start << " draw " << i;
            ASSERT_EQ(x, again);
            ASSERT_EQ(a, b);
            EXPECT_GE(x, 0.0f);
            EXPECT_LT(x, 1.0f);
            EXPECT_GE(a, 0);
        }
    }
}

// The largest draws of the generator (2^31 - 3 over 2^31 - 1 and the like)
// round to 1 in single precision: they are held just below it.
TEST(BgSeededRandom, TheLargestDrawsStayBelowOne)
{
    for (int seed : {8627369, 20654736})
    {
        const int start = seed;
        EXPECT_EQ(BG_SeededRandomFloat(&seed), 0.99999988f) << start;
    }
}

TEST(BgLocalWords, TheSevenLocalWordsAreNotSent)
{
    const int localOffsets[] = {
        static_cast<int>(offsetof(PlayerState, smoothedVelocity[0])),
        static_cast<int>(offsetof(PlayerState, smoothedVelocity[1])),
        static_cast<int>(offsetof(PlayerState, legsAnimDuration)),
        static_cast<int>(offsetof(PlayerState, torsoAnimDuration)),
        static_cast<int>(offsetof(PlayerState, copiedEventSequence)),
        static_cast<int>(offsetof(PlayerState, parmEventSequence)),
        static_cast<int>(offsetof(PlayerState, hudElemPulseSoundId)),
    };
    for (int offset : localOffsets)
    {
        for (int i = 0; i < PLAYER_STATE_FIELD_COUNT; i++)
            EXPECT_NE(playerStateFields[i].offset, offset) << playerStateFields[i].name;
    }
}

} // namespace
