// Player animation playback over a small tree: blend times, start phases and
// move-speed rates of the legs and torso frames, death animations, the
// swinging body angles, the bone controllers and the player's model instance.
#include "player/bg_animscript.h"
#include "player/pm_local.h"
#include "player/pm_public.h"
#include "tests/animation/anim_tree_fixture.h"
#include "universal/net_fields.h"

#include <climits>
#include <cmath>

namespace
{

PlayerAnimContext s_ctx;
DObj *s_obj;
int s_created;
int s_freed;
int s_createdModels;

DObj *LookupObj(int)
{
    return s_obj;
}
DObj *CreateObj(const DObjModel *, int count, XAnimInstance *, int, int, AnimClientInfo *)
{
    s_created++;
    s_createdModels = count;
    return s_obj;
}
void FreeObj(int)
{
    s_freed++;
}
XModel *GetModel(const char *name)
{
    return XModel_Register(name, XModel_AllocHunk);
}

enum
{
    A_STAND = 1,
    A_STAND2,
    A_RUN,
    A_CROUCH,
    A_SLOW,
    A_CLIMB,
    A_DEATH,
    A_COUNT
};

class PlayerAnimTest : public AnimTreeTest
{
protected:
    void SetUp() override
    {
        AnimTreeTest::SetUp();
        BG_RegisterSharedDvars();
        std::vector<XAnim *> leaves;
        for (int i = 1; i < A_COUNT; i++)
            leaves.push_back(Anim(("a" + std::to_string(i)).c_str(), 10, i != A_DEATH));
        BuildFlatTree(leaves);
        s_obj = obj;
        s_created = s_freed = 0;

        s_ctx = PlayerAnimContext{};
        s_ctx.numAnimations = A_COUNT;
        s_ctx.getModelInstance = LookupObj;
        s_ctx.createModelInstance = CreateObj;
        s_ctx.freeModelInstance = FreeObj;
        s_ctx.getXModel = GetModel;
        s_ctx.time = 1000;
        s_ctx.snapshotTime = 1000;
        s_ctx.frameTime = 0.05f;
        Set(A_STAND, 0.0f, ANIMFL_LOOPING, 1ull << ANIM_MT_IDLE);
        Set(A_STAND2, 0.0f, ANIMFL_LOOPING, 1ull << ANIM_MT_IDLE);
        Set(A_RUN, 100.0f, ANIMFL_LOOPING, 1ull << ANIM_MT_RUN);
        Set(A_CROUCH, 0.0f, ANIMFL_LOOPING, 1ull << ANIM_MT_IDLECR);
        Set(A_SLOW, 10.0f, ANIMFL_LOOPING, 1ull << ANIM_MT_WALK);
        Set(A_CLIMB, 50.0f, ANIMFL_LOOPING | ANIMFL_CLIMB_MOVES, 1ull << ANIM_MT_CLIMBUP);
        Set(A_DEATH, 0.0f, ANIMFL_DEATH, 0);
        BG_SetPlayerAnimContext(&s_ctx);
        ci = &s_ctx.clientInfo[0];
        es = EntityState{};
        es.number = 0;
    }

    void TearDown() override
    {
        BG_SetPlayerAnimContext(nullptr);
        AnimTreeTest::TearDown();
    }

    static void Set(int index, float moveSpeed, uint32_t flags, uint64_t moveTypes)
    {
        PlayerAnimation &a = s_ctx.animations[index];
        snprintf(a.name, sizeof(a.name), "a%i", index);
        a.blendTime = -1;
        a.moveSpeed = moveSpeed;
        a.duration = 333;
        a.flags = flags;
        a.moveTypes = moveTypes;
    }

    // Plays legs (and torso) numbers at a position after ms more.
    void Advance(int legs, int torso, float x, int ms = 50)
    {
        s_ctx.time += ms;
        s_ctx.snapshotTime += ms;
        es.legsAnim = legs;
        es.torsoAnim = torso;
        ci->animTree = &inst;
        const float pos[3] = {x, 0.0f, 0.0f};
        BG_AdvancePlayerAnims(&es, ci, pos, pos);
    }

    float Rate(int entry) const
    {
        const XAnimInfo *info = Node(entry);
        return info ? info->rate : -1.0f;
    }

    AnimClientInfo *ci = nullptr;
    EntityState es = {};
};

TEST_F(PlayerAnimTest, BlendTimesFollowTheChangeOfAnimation)
{
    Advance(A_RUN, 0, 0.0f);
    EXPECT_EQ(ci->turn.legs.animationTime, 0) << "the very first legs animation does not blend";
    EXPECT_EQ(ci->turn.legs.animation, &s_ctx.animations[A_RUN]);
    EXPECT_FLOAT_EQ(XAnim_GetWeight(A_RUN, &inst), 1.0f);

    struct Case
    {
        int to;
        int expected;
        const char *what;
    };
    const Case cases[] = {
        {A_STAND, 250, "moving to standing"},
        {A_STAND2, 170, "standing to standing"},
        {A_RUN, 120, "into a moving animation"},
    };
    for (const Case &c : cases)
    {
        s_ctx.time += 1000; // past any stance transition
        Advance(c.to, 0, 0.0f);
        EXPECT_EQ(ci->turn.legs.animationTime, c.expected) << c.what;
    }

    // Standing to crouched blends for at least 400 ms from the change.
    Advance(A_STAND, 0, 0.0f, 1000);
    Advance(A_CROUCH, 0, 0.0f, 1000);
    EXPECT_EQ(ci->stanceTransitionTime, s_ctx.time + 400);
    EXPECT_EQ(ci->turn.legs.animationTime, 400);
    // The old animation fades over that time.
    const XAnimInfo *old = Node(A_STAND);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->goalWeight, 0.0f);
    EXPECT_FLOAT_EQ(old->goalTime, 0.4f);

    // An explicit blend time is kept when it is longer.
    s_ctx.animations[A_STAND].blendTime = 900;
    Advance(A_STAND, 0, 0.0f, 1000);
    EXPECT_EQ(ci->turn.legs.animationTime, 900);
}

// A moving, looping animation that comes in from nothing starts at a phase
// of the side's time and the client's number, so that players running side
// by side do not step in unison; one that takes over from a moving animation
// in the same synchronised cycle starts where that one is.
TEST_F(PlayerAnimTest, MovingLoopsStartAtAPhaseOfTimeAndClient)
{
    // The leaves last 1000 ms: the period is 1200.
    const struct
    {
        int clientNum;
        int time;
        float phase;
    } cases[] = {
        {0, 1500, 0.25f},
        {1, 1500, 0.61f},
        {3, 2700, 0.33f},  // (300 / 1200 + 1.08) mod 1
        {2, 1200, 0.72f},
    };
    for (const auto &c : cases)
    {
        *ci = AnimClientInfo{};
        XAnim_FreeInfoTree(&inst, inst.root);
        es.clientNum = c.clientNum;
        Advance(A_STAND, 0, 0.0f);
        s_ctx.time = c.time;
        Advance(A_RUN, 0, 0.0f, 0);
        EXPECT_NEAR(XAnim_GetTime(A_RUN, &inst), c.phase, 1e-4f) << c.clientNum << " at " << c.time;
        EXPECT_FLOAT_EQ(XAnim_GetTime(A_STAND, &inst), 0.0f) << "a standing loop starts at its start";
    }

    // Back while it still has weight: no phase, the legs restart it.
    XAnim_JumpToTime(A_RUN, &inst, 0.5f);
    Advance(A_STAND2, 0, 0.0f);
    Advance(A_RUN, 0, 0.0f);
    EXPECT_FLOAT_EQ(XAnim_GetTime(A_RUN, &inst), 0.0f);

    // In a synchronised cycle after another moving loop: that loop's time.
    def->entries[0].u.blend.flags |= XANIM_SYNC_LOOPING;
    *ci = AnimClientInfo{};
    XAnim_FreeInfoTree(&inst, inst.root);
    es.clientNum = 1;
    Advance(A_SLOW, 0, 0.0f);
    XAnim_JumpToTime(A_SLOW, &inst, 0.4f);
    Advance(A_RUN, 0, 0.0f);
    EXPECT_FLOAT_EQ(XAnim_GetTime(A_RUN, &inst), 0.4f);
}

TEST_F(PlayerAnimTest, RatesFollowTheGroundSpeed)
{
    struct Case
    {
        int anim;
        float unitsPerStep; // over 50 ms
        float expected;
        const char *what;
    };
    const Case cases[] = {
        {A_RUN, 10.0f, 2.0f, "twice the animation's speed"},
        {A_RUN, 2.5f, 0.5f, "half its speed"},
        {A_SLOW, 2.5f, 3.0f, "five times a slow animation's speed is capped at 3"},
        {A_RUN, 12.5f, 3.0f - 80.0f / 130.0f, "a speed of 100 is capped between 2 and 3"},
        {A_RUN, 0.01f, 0.1f, "nearly stationary"},
        {A_CLIMB, 0.01f, 0.0f, "a stationary climb stops"},
    };
    for (const Case &c : cases)
    {
        *ci = AnimClientInfo{};
        XAnim_FreeInfoTree(&inst, inst.root);
        Advance(c.anim, 0, 0.0f);
        EXPECT_FLOAT_EQ(Rate(c.anim), 1.0f) << "the first sample has no speed yet";
        es.lerp.pos.trBase[0] = 0;
        const float pos[3] = {0, 0, c.anim == A_CLIMB ? c.unitsPerStep : 0};
        const float along[3] = {c.unitsPerStep, 0, 0};
        ci->animTree = &inst;
        s_ctx.time += 50;
        s_ctx.snapshotTime += 50;
        BG_AdvancePlayerAnims(&es, ci, c.anim == A_CLIMB ? pos : along, along);
        EXPECT_NEAR(Rate(c.anim), c.expected, 1e-4f) << c.what;
        EXPECT_NEAR(ci->turn.legs.animSpeedScale, c.expected, 1e-4f) << c.what;
    }
    // The same snapshot keeps the rate.
    const float along[3] = {100, 0, 0};
    BG_AdvancePlayerAnims(&es, ci, along, along);
    EXPECT_FLOAT_EQ(ci->turn.legs.animSpeedScale, 0.0f);
}

TEST_F(PlayerAnimTest, DeathAnimationsShowTheirEndUnlessStillPlaying)
{
    Advance(A_STAND, 0, 0.0f);
    Advance(A_DEATH, 0, 0.0f);
    EXPECT_FLOAT_EQ(XAnim_GetWeight(A_DEATH, &inst), 1.0f) << "a dead body is at full weight at once";
    EXPECT_FLOAT_EQ(XAnim_GetTime(A_DEATH, &inst), 1.0f);

    *ci = AnimClientInfo{};
    XAnim_FreeInfoTree(&inst, inst.root);
    es.lerp.eFlags = 0x80000;
    Advance(A_STAND, 0, 0.0f);
    Advance(A_DEATH, 0, 0.0f);
    EXPECT_LT(XAnim_GetWeight(A_DEATH, &inst), 1.0f) << "a playing death blends in";
    EXPECT_FLOAT_EQ(XAnim_GetTime(A_DEATH, &inst), 0.0f);

    s_ctx.animations[A_DEATH].flags |= ANIMFL_LOOPING;
    EXPECT_FALSE(Guard([&] { Advance(A_DEATH | ANIM_TOGGLEBIT, 0, 0.0f); }));
    EXPECT_NE(error.find("death animation 'a7' is looping"), std::string::npos) << error;
    EXPECT_FALSE(Guard([&] { Advance(A_COUNT, 0, 0.0f); }));
    EXPECT_NE(error.find("Player animation index out of range (8): 8"), std::string::npos) << error;
    EXPECT_FALSE(Guard([&] { Advance(-5, 0, 0.0f); })) << "a hostile number from the wire";
    EXPECT_NE(error.find("Player animation index out of range (8): -5"), std::string::npos) << error;
}

TEST_F(PlayerAnimTest, AFadedAnimationResetsItsFrameAndTorsoZeroHandsTheBodyToTheLegs)
{
    Advance(A_STAND, A_RUN, 0.0f);
    EXPECT_EQ(ci->turn.torso.animation, &s_ctx.animations[A_RUN]);
    XAnim_FadeOutAnim(A_RUN, &inst, 0.0f);
    Advance(A_STAND, A_RUN, 0.0f);
    // Reset to nothing, then set again from the same number.
    EXPECT_EQ(ci->turn.torso.animation, &s_ctx.animations[A_RUN]);
    EXPECT_EQ(ci->turn.torso.animationTime, 120);

    ci->stanceChanged = 1;
    Advance(A_STAND, 0, 0.0f);
    EXPECT_EQ(ci->turn.torso.animation, nullptr);
    EXPECT_EQ(ci->turn.torso.animationNumber, 0);
    Advance(A_STAND, 0, 0.0f);
    EXPECT_EQ(ci->stanceChanged, 0);
    EXPECT_EQ(ci->modelDirty, 1);
}

// With the tree's "torso" and "legs" layers: a torso animation takes its layer
// to full weight and leaves the legs' layer a trace of 0.01; torso number 0
// hands the whole body back to the legs.
TEST_F(PlayerAnimTest, ATorsoAnimationDominatesAndTorsoNoneHandsTheBodyToTheLegs)
{
    enum
    {
        L_TORSO = 1,
        L_LEGS,
        L_TORSO_A,
        L_TORSO_B,
        L_LEGS_A,
        L_COUNT
    };
    XAnim_FreeInfoTree(&inst, inst.root);
    def = XAnim_AllocTreeDef("layers", L_COUNT, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(2, def, 0, "root", L_TORSO, 0);
    XAnim_SetTreeBlendNode(2, def, L_TORSO, "torso", L_TORSO_A, 0);
    XAnim_SetTreeBlendNode(1, def, L_LEGS, "legs", L_LEGS_A, 0);
    for (int i = L_TORSO_A; i < L_COUNT; i++)
        XAnim_SetTreeLeafAnim(Anim(("layer" + std::to_string(i)).c_str(), 10, true), def, i,
                              ("layer" + std::to_string(i)).c_str());
    Instantiate();
    s_obj = obj;
    s_ctx.numAnimations = L_COUNT;
    s_ctx.torsoNode = L_TORSO;
    s_ctx.legsNode = L_LEGS;
    Set(L_TORSO, 0.0f, ANIMFL_BLEND, 0);
    Set(L_LEGS, 0.0f, ANIMFL_BLEND, 0);
    Set(L_TORSO_A, 0.0f, ANIMFL_LOOPING, 0);
    Set(L_TORSO_B, 0.0f, ANIMFL_LOOPING, 0);
    Set(L_LEGS_A, 0.0f, ANIMFL_LOOPING, 1ull << ANIM_MT_IDLE);

    Advance(L_LEGS_A, L_TORSO_A, 0.0f);
    ASSERT_NE(Node(L_TORSO), nullptr);
    ASSERT_NE(Node(L_LEGS), nullptr);
    EXPECT_FLOAT_EQ(Node(L_TORSO)->goalWeight, 1.0f);
    EXPECT_FLOAT_EQ(Node(L_TORSO)->goalTime, 0.17f) << "the torso animation's blend time";
    EXPECT_FLOAT_EQ(Node(L_LEGS)->goalWeight, 0.01f);
    EXPECT_FLOAT_EQ(Node(L_TORSO_A)->goalWeight, 1.0f);
    EXPECT_FLOAT_EQ(Node(L_LEGS_A)->goalWeight, 1.0f);

    Advance(L_LEGS_A, L_TORSO_B, 0.0f);
    EXPECT_FLOAT_EQ(Node(L_TORSO_A)->goalWeight, 0.0f) << "the old torso animation fades";
    EXPECT_FLOAT_EQ(Node(L_TORSO_B)->goalWeight, 1.0f);
    EXPECT_FLOAT_EQ(Node(L_LEGS)->goalWeight, 0.01f);

    Advance(L_LEGS_A, 0, 0.0f);
    EXPECT_FLOAT_EQ(Node(L_TORSO)->goalWeight, 0.0f);
    EXPECT_FLOAT_EQ(Node(L_TORSO)->goalTime, 0.2f);
    EXPECT_FLOAT_EQ(Node(L_LEGS)->goalWeight, 1.0f);
    EXPECT_FLOAT_EQ(Node(L_TORSO_B)->goalWeight, 0.0f);
    EXPECT_FLOAT_EQ(Node(L_LEGS_A)->goalWeight, 1.0f) << "the legs play on";
}

TEST_F(PlayerAnimTest, HostileEntityStatesDropOrPlayButNeverLeaveTheTable)
{
    // Entity states reach the client from the wire: any numbers, flags and
    // angles, NaN among them. Out-of-range numbers stop the game; everything
    // else plays an animation of the table and keeps the controllers finite
    // while the angles are.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const float angles[] = {0.0f, 89.0f, -179.0f, 359.0f, 1e30f, NAN};
    for (int i = 0; i < 400; i++)
    {
        es.lerp.eFlags = static_cast<int>(next());
        es.weapon = static_cast<int>(next() % 300);
        es.fTorsoPitch = angles[next() % 6];
        es.fWaistPitch = angles[next() % 6];
        ci->playerAngles[0] = angles[next() % 6];
        ci->playerAngles[1] = angles[next() % 6];
        ci->lean = static_cast<float>(static_cast<int>(next() % 5) - 2) * 0.5f;
        ci->moveYaw = angles[next() % 6];
        const int legs = static_cast<int>(next() % 12) - 2 + ((next() & 1) ? ANIM_TOGGLEBIT : 0);
        const int torso = static_cast<int>(next() % 12) - 2;
        const bool inRange = (legs & ~ANIM_TOGGLEBIT) >= 0 && (legs & ~ANIM_TOGGLEBIT) < A_COUNT &&
                             (torso & ~ANIM_TOGGLEBIT) >= 0 && (torso & ~ANIM_TOGGLEBIT) < A_COUNT;
        s_ctx.animations[A_DEATH].flags = ANIMFL_DEATH; // never looping here
        const bool ran = Guard([&] {
            Advance(legs, torso, static_cast<float>(next() % 100));
            BG_ApplyPlayerBoneControllers(&es, ci, static_cast<int>(next() % 200));
        });
        if (inRange)
        {
            EXPECT_TRUE(ran) << legs << " " << torso << ": " << error;
        }
        for (const AnimLerpFrame *frame : {&ci->turn.legs, &ci->turn.torso})
        {
            if (frame->animation)
            {
                EXPECT_GE(frame->animation, &s_ctx.animations[1]);
                EXPECT_LT(frame->animation, &s_ctx.animations[A_COUNT]);
            }
        }
    }
}

TEST_F(PlayerAnimTest, SwingsCatchUpAndStayWithinTheClamp)
{
    int swinging = 0;
    float angle = 10.0f;
    BG_SwingAngle(&swinging, &angle, 20.0f, 15.0f, 90.0f, 0.2f);
    EXPECT_EQ(swinging, 0) << "within the tolerance nothing moves";
    EXPECT_FLOAT_EQ(angle, 10.0f);

    // 50 ms at speed 0.2: a gap of 10 moves max(0.5, 0.5) x 50 x 0.2 = 5.
    BG_SwingAngle(&swinging, &angle, 20.0f, 0.0f, 90.0f, 0.2f);
    EXPECT_EQ(swinging, 1);
    EXPECT_FLOAT_EQ(angle, 15.0f);
    BG_SwingAngle(&swinging, &angle, 20.0f, 0.0f, 90.0f, 0.2f);
    EXPECT_FLOAT_EQ(angle, 20.0f);
    EXPECT_EQ(swinging, 0) << "reaching the target stops the swing";

    // Across 0/360 and held within the clamp of the target.
    angle = 350.0f;
    BG_SwingAngle(&swinging, &angle, 200.0f, 0.0f, 45.0f, 0.01f);
    EXPECT_FLOAT_EQ(angle, 245.0f);
}

TEST_F(PlayerAnimTest, BodyAnglesLagTheViewAndPronePinsTheLegs)
{
    ci->playerAngles[1] = 60.0f;
    Advance(A_RUN, 0, 0.0f);
    EXPECT_GT(ci->turn.torso.yawAngle, 0.0f);
    EXPECT_LT(ci->turn.torso.yawAngle, 60.0f) << "the torso swings toward the view";
    ci->playerAngles[0] = 10.0f;
    for (int i = 0; i < 40; i++)
        Advance(A_RUN, 0, 0.0f);
    EXPECT_NEAR(ci->turn.torso.yawAngle, 60.0f, 1e-3f);
    EXPECT_NEAR(ci->turn.legs.yawAngle, 60.0f, 1e-3f);
    EXPECT_NEAR(ci->turn.torso.pitchAngle, 20.0f, 1e-3f) << "twice the view pitch";

    es.lerp.eFlags = 0x8; // prone
    ci->playerAngles[1] = 120.0f;
    Advance(A_RUN, 0, 0.0f);
    EXPECT_FLOAT_EQ(ci->turn.legs.yawAngle, 120.0f);
    EXPECT_EQ(ci->turn.legs.yawing, 0);

    es.lerp.eFlags = 0x300; // mounted
    ci->playerAngles[1] = 200.0f;
    Advance(A_STAND, 0, 0.0f);
    EXPECT_FLOAT_EQ(ci->turn.legs.yawAngle, 200.0f);
    EXPECT_FLOAT_EQ(ci->turn.torso.yawAngle, 200.0f);
    EXPECT_EQ(ci->conditions[ANIM_COND_MOUNTED], 1u);
    EXPECT_EQ(ci->conditions[ANIM_COND_MOVETYPE], 1ull << ANIM_MT_IDLE);
}

// Where the torso and legs settle, and how far the torso may lag, by the
// entity's flags and the legs' animation: view yaw 100, movement 60 off it.
TEST_F(PlayerAnimTest, BodyAnglesSettleOnTheirTargetsByState)
{
    const float factor = bgDvars.player_move_factor_on_torso->current.value;
    const struct
    {
        const char *what;
        int eFlags;
        int legsAnim;
        bool strafe;
        float torso, legs, pitch;
        float lagLimit; // how far the torso may be from its target after one frame
    } cases[] = {
        {"running", 0, A_RUN, false, 100 + 60 * factor, 160, 20, 90},
        {"firing", 0x40, A_RUN, false, 100, 160, 20, 45},
        {"aiming", 0x40000, A_RUN, false, 100, 160, 20, 90},
        {"prone", 0x8, A_RUN, false, 100, 100, 20, 90},
        {"in a vehicle", 0x20000, A_RUN, false, 100, 100, 0, 90},
        {"mantling", 0x8000, A_RUN, false, 100, 100, 0, 90},
        {"climbing", 0, A_CLIMB, false, 160, 160, 0, 0},
        {"strafing", 0, A_SLOW, true, 100 + 60 * factor, 100, 20, 90},
    };
    for (const auto &c : cases)
    {
        *ci = AnimClientInfo{};
        XAnim_FreeInfoTree(&inst, inst.root);
        s_ctx.animations[A_SLOW].flags = ANIMFL_LOOPING | (c.strafe ? ANIMFL_STRAFE_LEFT : 0);
        es.lerp.eFlags = c.eFlags;
        ci->moveYaw = 60.0f;
        ci->playerAngles[0] = 10.0f;
        // The legs' move type is known from the first frame on.
        Advance(c.legsAnim, 0, 0.0f);
        ci->turn.torso.yawAngle = ci->turn.legs.yawAngle = 0.0f;
        ci->turn.torso.pitchAngle = 0.0f;
        ci->playerAngles[1] = 100.0f;
        Advance(c.legsAnim, 0, 0.0f);
        EXPECT_LE(std::fabs(AngleNormalize180(ci->turn.torso.yawAngle - c.torso)), c.lagLimit + 1e-3f) << c.what;
        for (int i = 0; i < 60; i++)
            Advance(c.legsAnim, 0, 0.0f);
        EXPECT_NEAR(ci->turn.torso.yawAngle, c.torso, 1e-3f) << c.what;
        EXPECT_NEAR(ci->turn.legs.yawAngle, c.legs, 1e-3f) << c.what;
        EXPECT_NEAR(ci->turn.torso.pitchAngle, c.pitch, 1e-3f) << c.what;
    }
    s_ctx.animations[A_SLOW].flags = ANIMFL_LOOPING;
}

TEST_F(PlayerAnimTest, BoneControllersBendTowardTheViewAndTheLean)
{
    // Lean 0, view, torso and legs aligned: every target but the root's
    // (the legs' yaw) is zero.
    ci->turn.legs.yawAngle = ci->turn.torso.yawAngle = ci->playerAngles[1] = 30.0f;
    for (auto &c : ci->boneControllers)
        c[0] = c[1] = c[2] = 5.0f;
    BG_ApplyPlayerBoneControllers(&es, ci, 1000);
    for (int c = 0; c < ANIM_BONE_CONTROLLER_COUNT; c++)
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(ci->boneControllers[c][i], c == 6 && i == 1 ? 30.0f : 0.0f) << c << " " << i;

    // The view 40 above the torso: neck 0.3, head 0.7 of it, reached at
    // 0.36 degrees per ms.
    ci->playerAngles[0] = 40.0f;
    BG_ApplyPlayerBoneControllers(&es, ci, 10);
    EXPECT_FLOAT_EQ(ci->boneControllers[3][0], 3.6f) << "a step is at most 0.36 x msec";
    BG_ApplyPlayerBoneControllers(&es, ci, 1000);
    EXPECT_FLOAT_EQ(ci->boneControllers[3][0], 12.0f);
    EXPECT_FLOAT_EQ(ci->boneControllers[4][0], 28.0f);

    // A full lean right: l = 1, the shift -9 ("player_lean_shift_right") and the
    // roll 46.25 x 0.4 ("player_lean_rotate_right").
    ci->playerAngles[0] = 0.0f;
    ci->lean = 1.0f;
    BG_ApplyPlayerBoneControllers(&es, ci, 1000);
    EXPECT_FLOAT_EQ(ci->boneControllers[0][2], 46.25f * 0.4f * 0.5f);
    EXPECT_FLOAT_EQ(ci->boneControllers[2][2], 46.25f * 0.4f * -0.6f);
    EXPECT_FLOAT_EQ(ci->boneControllers[6][2], 50.0f * 0.075f);
    EXPECT_FLOAT_EQ(ci->boneControllers[7][1], -9.0f);
    // The shift moves at most 0.1 unit per ms along the line.
    ci->lean = -1.0f;
    BG_ApplyPlayerBoneControllers(&es, ci, 10);
    EXPECT_NEAR(ci->boneControllers[7][1], -8.0f, 0.01f);

    // Mounted: everything returns to zero.
    es.lerp.eFlags = 0x300;
    BG_ApplyPlayerBoneControllers(&es, ci, 100000);
    for (int c = 0; c < ANIM_BONE_CONTROLLER_COUNT; c++)
        EXPECT_FLOAT_EQ(ci->boneControllers[c][1], 0.0f) << c;
}

// Prone: the torso pitch is wrapped, then halved up and quartered down; the
// body shifts back and aside by the torso's yaw, the lean halves the head's
// roll and twists the back.
TEST_F(PlayerAnimTest, ProneControllersFollowTheTorsoYawAndTheLean)
{
    const float shift = bgDvars.player_lean_shift_right->current.value;
    const float y = 30.0f * static_cast<float>(M_PI / 180.0);
    const float back = -(1.0f - std::cos(y)) * 24.0f;
    const struct
    {
        float torsoPitch;
        float lean;
        float expected[8][3];
    } cases[] = {
        {20.0f, 0.0f,
         {{3, 0, 0}, {0, 3, 0}, {10, 24, 0}, {-3, 0, 0}, {-7, 0, 0}, {-3, 0, 0}, {5, 0, 0}, {back, -6, 0}}},
        {340.0f, 0.0f, // wrapped to -20, quartered
         {{3, 0, 0}, {0, 3, 0}, {-5, 24, 0}, {1.5f, 0, 0}, {3.5f, 0, 0}, {-3, 0, 0}, {5, 0, 0}, {back, -6, 0}}},
        {20.0f, 0.5f, // l = 0.75, r = 34.6875
         {{3, -41.625f, 10.40625f},
          {0, 3 - 6.9375f, 6.9375f},
          {10, 24 + 34.6875f, -6.9375f},
          {-3, 0, 0},
          {-7, 0, 34.6875f * 0.5f * -0.3f},
          {-3, 0, 0},
          {5, 0, 0},
          {back, -0.75f * shift - 6 - 0.75f * (1 - std::cos(y)) * 16, 0}}},
    };
    for (const auto &c : cases)
    {
        *ci = AnimClientInfo{};
        es.lerp.eFlags = 0x8;
        es.fTorsoPitch = 5.0f;
        es.fWaistPitch = 2.0f;
        ci->turn.legs.yawAngle = 0.0f;
        ci->turn.torso.yawAngle = ci->playerAngles[1] = 30.0f;
        ci->turn.torso.pitchAngle = c.torsoPitch;
        ci->lean = c.lean;
        BG_ApplyPlayerBoneControllers(&es, ci, 1000);
        for (int k = 0; k < ANIM_BONE_CONTROLLER_COUNT; k++)
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(ci->boneControllers[k][i], c.expected[k][i], 1e-3f)
                    << "pitch " << c.torsoPitch << " lean " << c.lean << " controller " << k << "." << i;
    }
}

// The root's yaw is the legs' yaw wrapped to +-180: a player turning through
// 180 moves his controllers the short way, not a whole turn back through 0.
TEST_F(PlayerAnimTest, ControllersTakeTheShortWayAcrossTheWrap)
{
    const struct
    {
        float from;
        float to;
        int msec;
        float expected; // the root's yaw after one step
    } cases[] = {
        {179.0f, 181.0f, 10, -179.0f},   // a gap of 2 is closed at once
        {170.0f, 190.0f, 10, 173.6f},    // 3.6 of the 20 toward 180
        {-170.0f, 170.0f, 10, -173.6f},  // and the other way
        {10.0f, 40.0f, 10, 13.6f},       // no wrap: as before
    };
    for (const auto &c : cases)
    {
        *ci = AnimClientInfo{};
        ci->turn.legs.yawAngle = ci->turn.torso.yawAngle = ci->playerAngles[1] = c.from;
        BG_ApplyPlayerBoneControllers(&es, ci, 1000);
        ASSERT_FLOAT_EQ(ci->boneControllers[6][1], AngleNormalize180(c.from));
        ci->turn.legs.yawAngle = ci->turn.torso.yawAngle = ci->playerAngles[1] = c.to;
        BG_ApplyPlayerBoneControllers(&es, ci, c.msec);
        EXPECT_NEAR(ci->boneControllers[6][1], c.expected, 1e-3f) << c.from << " to " << c.to;
        BG_ApplyPlayerBoneControllers(&es, ci, 1000);
        EXPECT_FLOAT_EQ(ci->boneControllers[6][1], AngleNormalize180(c.to));
    }
}

TEST_F(PlayerAnimTest, ControllersGoToTheTaggedBonesOnce)
{
    PartMask mask = {};
    PartMask_Set(mask, 2);
    const uint8_t tags[ANIM_CONTROLLER_TAG_COUNT] = {1, 2, 3, 254, 255, 255};
    float controllers[ANIM_BONE_CONTROLLER_COUNT][3] = {};
    controllers[7][0] = 4.0f;
    CG_ApplyBoneControllerAngles(controllers, tags, obj, &mask);
    EXPECT_TRUE(PartMask_Has(obj->skel.controlPartBits, 2));
    EXPECT_FALSE(PartMask_Has(obj->skel.controlPartBits, 1)) << "outside the part mask";
    EXPECT_FALSE(PartMask_Has(obj->skel.controlPartBits, 3));
    EXPECT_TRUE(PartMask_Has(obj->skel.controlPartBits, 0)) << "the root always";
    EXPECT_TRUE(PartMask_Has(obj->skel.localPartBits, 0));
}

TEST_F(PlayerAnimTest, TheModelInstanceIsBuiltFromTheClientInfo)
{
    WriteModel("gun", ChainParts({"tag_origin"}, {"tag_flash"}));
    // No valid info: the instance goes.
    BG_SetupPlayerModelObject(0, false, &es, ci, 0);
    EXPECT_EQ(s_freed, 1);
    EXPECT_EQ(s_created, 0);

    ci->infoValid = 1;
    snprintf(ci->model, sizeof(ci->model), "body");
    snprintf(ci->attachModelNames[0], sizeof(ci->attachModelNames[0]), "gun");
    snprintf(ci->attachTagNames[0], sizeof(ci->attachTagNames[0]), "c2");
    es.weapon = 0;
    ci->modelDirty = 1;
    BG_SetupPlayerModelObject(0, false, &es, ci, 1);
    EXPECT_EQ(s_created, 1);
    EXPECT_EQ(s_createdModels, 2);
    EXPECT_EQ(ci->modelDirty, 0);

    // Rebuilding for the same weapon and a clean model does nothing.
    BG_SetupPlayerModelObject(0, true, &es, ci, 1);
    EXPECT_EQ(s_created, 1);
    ci->modelDirty = 1;
    BG_SetupPlayerModelObject(0, true, &es, ci, 1);
    EXPECT_EQ(s_created, 2);
    EXPECT_EQ(s_freed, 2);
}

} // namespace

namespace
{

class MantleSetTest : public AnimTest
{
protected:
    void TearDown() override
    {
        Mantle_SetAnimSource(nullptr);
        AnimTest::TearDown();
    }

    // A 10-frame animation whose root ends at (x, 0, z).
    static void WriteMantleAnim(const char *name, float x, float z)
    {
        XAnimTest desc;
        desc.frames = 10;
        desc.delta = true;
        desc.rootTrans.transKeys = {{0, 0, 0}, {255, 0, 255}};
        desc.rootTrans.transFrames = {0, 9};
        desc.rootTrans.size[0] = x / 255.0f;
        desc.rootTrans.size[2] = z / 255.0f;
        XFileTest_Write(std::string("xanim/") + name, XAnimTest_File(desc));
    }

    static void WriteSet(float up33)
    {
        const char *ups[] = {"mp_mantle_up_57", "mp_mantle_up_51", "mp_mantle_up_45", "mp_mantle_up_39",
                             "mp_mantle_up_33", "mp_mantle_up_27", "mp_mantle_up_21"};
        const float heights[] = {57, 51, 45, 39, up33, 27, 21};
        for (int i = 0; i < 7; i++)
            WriteMantleAnim(ups[i], 16.0f, heights[i]);
        for (const char *over : {"mp_mantle_over_high", "mp_mantle_over_mid", "player_mantle_over_low"})
            WriteMantleAnim(over, 31.0f, -18.0f);
    }
};

TEST_F(MantleSetTest, TheSetIsBuiltFromItsAnimationsAndChecked)
{
    Mantle_SetAnimSource(nullptr);
    WriteSet(33.0f);
    EXPECT_TRUE(Guard([] { Mantle_LoadAnims(XModel_AllocHunk); })) << error;

    Mantle_ForgetAnims();
    WriteSet(36.0f);
    Com_ResetDObjPool();
    Hunk_Shutdown();
    Hunk_SetupSized(64 * 1024 * 1024);
    XAnim_InitInfoPool();
    EXPECT_FALSE(Guard([] { Mantle_LoadAnims(XModel_AllocHunk); }));
    EXPECT_NE(error.find("Mantle anim [mp_mantle_up_33] has Z translation 36.000000, should be 33.000000"),
              std::string::npos)
        << error;
}

// A zone's animation may carry any frame rate: a tiny one makes the climb as
// long as an int allows (not a wrapped, negative length), and a climb over a
// wall adding two of them still fits.
TEST_F(MantleSetTest, AnimationsOfTinyFrameRateGiveTheLongestClimb)
{
    Mantle_SetAnimSource(nullptr);
    WriteSet(33.0f);
    ASSERT_TRUE(Guard([] { Mantle_LoadAnims(XModel_AllocHunk); })) << error;
    XAnim_FindOrLoad("mp_mantle_up_39", XModel_AllocHunk)->framerate = 1e-6f;
    XAnim_FindOrLoad("mp_mantle_over_mid", XModel_AllocHunk)->framerate = 1e-6f;

    MantleState mantle = {};
    mantle.transIndex = 3;
    mantle.flags = MANTLE_FLAG_OVER;
    mantle.timer = 5000;
    EXPECT_EQ(PM_CurrentMantleAnim(&mantle), 4);
    mantle.timer = INT_MAX;
    EXPECT_EQ(PM_CurrentMantleAnim(&mantle), 4);

    PlayerState ps = {};
    ps.pm_flags = PMF_MANTLE;
    ps.mantleState = mantle;
    ps.mantleState.timer = 0;
    PlayerMoveContext pm = {};
    pm.ps = &ps;
    PlayerMoveLocal pml = {};
    pml.frameMsec = 50;
    PM_RunMantle(&pm, &pml);
    EXPECT_EQ(ps.mantleState.timer, 50);
    EXPECT_TRUE(ps.pm_flags & PMF_MANTLE);
}

} // namespace
