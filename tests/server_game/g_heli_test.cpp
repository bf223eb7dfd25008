// Helicopters in the box room: goal flight from rest, its turns, its
// vertical brake, braking to rest at a goal and the goal yaw's timing, the
// tilt's response to the acceleration, hovering at a goal with a radius,
// walls it flies into, touches, the turret's rotation notifies, its sight and
// the owner's aim; free flight braking on every axis, tilting toward its
// motion, slowing before walls with soft collisions and staying finite with
// extreme tilt dvars; and the flight dvars themselves.
#include "server_game/g_vehicle.h"

#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server_game/g_scr_builtins.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "universal/com_math.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

// One script argument of a method call.
ScrValue Float(float f)
{
    ScrValue v{};
    v.type = SCR_FLOAT;
    v.u.f = f;
    return v;
}
ScrValue Int(int i)
{
    ScrValue v{};
    v.type = SCR_INT;
    v.u.i = i;
    return v;
}
ScrValue Vector(float x, float y, float z)
{
    const float xyz[3] = {x, y, z};
    ScrValue v{};
    v.type = SCR_VECTOR;
    v.u.u = Scr_NewVector(xyz);
    return v;
}
ScrValue Entity(const gentity *e)
{
    ScrValue v{};
    v.type = SCR_OBJECT;
    v.u.u = Scr_EntityObjectId(0, G_EntityNumber(e));
    return v;
}

// The box room (walls 16 thick around [-512, 512]^2 x [0, 256]) with the
// harness's "test_heli": its barrel tag 40 ahead of and 20 below its origin.
class GameHeli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
    }
    void TearDown() override
    {
        Scr_SetLoadingNoJump(false);
        RestoreDvars();
        GameHarness_Stop(&harness);
    }
    gentity *SpawnPlayer(int slot, float x, float y, float z)
    {
        EXPECT_EQ(GameHarness_Connect(&harness, slot, ("p" + std::to_string(slot)).c_str()), "");
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, x, y, z, 0.0f);
        return &g_entities[slot];
    }
    // A helicopter as "spawnhelicopter" makes it.
    gentity *SpawnHeli(float x, float y, float z, gentity *owner = nullptr, float yaw = 0.0f)
    {
        gentity *e = G_Spawn();
        e->classname = Scr_InternText("script_vehicle");
        const float origin[3] = {x, y, z};
        G_SetEntityOrigin(e, origin);
        const float angles[3] = {0.0f, yaw, 0.0f};
        G_SetEntityAngles(e, angles);
        level.initializing = 1;
        std::string error;
        EXPECT_TRUE(EngineEnv_Guarded([&] { G_SpawnHelicopter(e, owner, "test_heli", "test_heli"); }, &error))
            << error;
        level.initializing = 0;
        return e;
    }
    // Calls a method with the arguments in order; the script error it raised,
    // "" for none.
    std::string Call(void (*method)(uint32_t), gentity *self, std::vector<ScrValue> args)
    {
        std::vector<ScrValue> stack(args.rbegin(), args.rend());
        stack.push_back({});
        const int n = static_cast<int>(args.size());
        Scr_SetLoadingNoJump(true);
        Scr_ClearPendingError();
        ScrValue *savedTop = Scr_ParamTop();
        const int savedCount = Scr_ParamCount();
        Scr_SetParamState(n ? &stack[n - 1] : stack.data(), n);
        method(static_cast<uint32_t>(G_EntityNumber(self)));
        Scr_SetParamState(savedTop, savedCount);
        const char *error = Scr_PendingError();
        std::string text = error ? error : "";
        Scr_ClearPendingError();
        return text;
    }
    // "<entity> <what>" as the harness records a notify.
    static std::string Of(const gentity *e, const std::string &what)
    {
        return std::to_string(G_EntityNumber(e)) + " " + what;
    }
    // The notifies of one entity among events, without its number.
    static std::vector<std::string> Told(const std::vector<std::string> &events, const gentity *e)
    {
        const std::string prefix = Of(e, "");
        std::vector<std::string> told;
        for (const std::string &event : events)
            if (event.compare(0, prefix.size(), prefix) == 0)
                told.push_back(event.substr(prefix.size()));
        return told;
    }
    std::vector<std::string> Told(const gentity *e) { return Told(GameHarness_TakeEvents(&harness), e); }
    static int Count(const std::vector<std::string> &told, const std::string &wanted)
    {
        int n = 0;
        for (const std::string &t : told)
            n += t == wanted;
        return n;
    }
    void SetDvar(const char *name, const char *value)
    {
        Dvar *dvar = Dvar_LookupByName(name);
        ASSERT_NE(dvar, nullptr) << name;
        if (!kept.count(name))
            kept[name] = Dvar_FormatValue(dvar, dvar->current);
        Dvar_SetFromText(dvar, value, DVAR_SOURCE_INTERNAL);
    }
    void RestoreDvars()
    {
        for (const auto &[name, value] : kept)
            Dvar_SetFromText(Dvar_LookupByName(name.c_str()), value.c_str(), DVAR_SOURCE_INTERNAL);
        kept.clear();
    }
    void Free(gentity *heli)
    {
        EXPECT_EQ(Call(VehCmd_freehelicopter, heli, {}), "");
        G_ReleaseEntity(heli);
    }

    std::map<std::string, std::string> kept;
    GameHarness harness;
};

// A goal beyond a wall takes the helicopter into it (goal flight does not
// clip); the sweep of each think tells the script of the wall it met, with
// the wall's normal. A goal short of the wall tells nothing.
TEST_F(GameHeli, GoalFlightIntoAWallIsToldWithTheWallsNormal)
{
    const struct
    {
        const char *what;
        float goalX;
        bool told;
    } cases[] = {{"through the east wall", 1000.0f, true}, {"short of it", 300.0f, false}};
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(0, 0, 128);
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(20), Float(10)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(c.goalX, 0, 128), Int(1)}), "");
        Told(heli);
        std::vector<std::string> collisions;
        for (int i = 0; i < 100; ++i)
        {
            GameHarness_Frame(&harness);
            for (const std::string &t : Told(heli))
                if (t.rfind("script_vehicle_collision", 0) == 0)
                    collisions.push_back(t);
        }
        if (c.told)
        {
            ASSERT_FALSE(collisions.empty()) << c.what;
            EXPECT_EQ(collisions[0], "script_vehicle_collision -1 0 0") << c.what;
        }
        else
            EXPECT_TRUE(collisions.empty()) << c.what << ": " << collisions[0];
        Free(heli);
    }
}

// The tilt's angular acceleration is 1 + 44 x the share of the vehicle
// file's acceleration that the script's acceleration makes, a share that
// goes no higher than the whole: the first think from rest toward a goal
// ahead gives the pitch that acceleration for 0.05 s.
TEST_F(GameHeli, TiltRateFollowsTheScriptAccelerationsShareOfTheVehicles)
{
    // The vehicle file's acceleration is 20 MPH per second.
    const struct
    {
        float accelMph;
        float pitchRate;
    } cases[] = {{10.0f, (1.0f + 44.0f * 0.5f) * 0.05f}, {20.0f, 45.0f * 0.05f}, {80.0f, 45.0f * 0.05f}};
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(-300, 0, 128);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(100), Float(c.accelMph), Float(10)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(300, 0, 128), Int(1)}), "");
        G_ScriptVehicleUpdate(heli);
        EXPECT_NEAR(veh->phys.angVel[0], c.pitchRate, 1e-4f) << c.accelMph;
        EXPECT_GT(veh->phys.angles[0], 0.0f) << c.accelMph << ": the nose goes down";
        EXPECT_EQ(veh->phys.angVel[2], 0.0f) << c.accelMph << ": no roll flying straight";
        Free(heli);
    }
}

// With stop-at-goal and a hover radius (30 from the spawn) the goal is
// reached inside the radius below 2 MPH, told once; then the helicopter
// hovers about the goal and stays near it, with no more "near_goal".
TEST_F(GameHeli, AGoalWithAHoverRadiusIsReachedInsideItAndHeld)
{
    G_VehicleSeedRandom(7);
    gentity *heli = SpawnHeli(-200, 0, 128);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    ASSERT_EQ(veh->hoverRadius, 30.0f);
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(20), Float(10)}), "");
    EXPECT_EQ(Call(VehCmd_setneargoalnotifydist, heli, {Float(1000)}), "");
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(200, 0, 128), Int(1)}), "");
    const float goal[3] = {200, 0, 128};
    Told(heli);
    int goals = 0, nearBefore = 0, nearAfter = 0;
    float farthestAfter = 0.0f;
    for (int i = 0; i < 600; ++i)
    {
        GameHarness_Frame(&harness);
        const std::vector<std::string> told = Told(heli);
        (goals ? nearAfter : nearBefore) += Count(told, "near_goal");
        const int now = Count(told, "goal");
        if (now && !goals)
        {
            EXPECT_LE(Vec3_PointDistance(veh->phys.origin, goal), 30.0f);
            EXPECT_LT(veh->speed, 35.2f);
            EXPECT_EQ(veh->goalState, VEH_GOAL_HOVERING);
        }
        goals += now;
        if (goals)
            farthestAfter = Float_Max(farthestAfter, Vec3_PointDistance(heli->currentOrigin, goal));
    }
    EXPECT_EQ(goals, 1);
    EXPECT_GT(nearBefore, 10);
    EXPECT_EQ(nearAfter, 0);
    EXPECT_GT(farthestAfter, 0.0f);
    EXPECT_LT(farthestAfter, 100.0f);
}

// A helicopter and what it overlaps are told of each other; what lies apart
// is not.
TEST_F(GameHeli, TouchesTellBothSides)
{
    gentity *player = SpawnPlayer(0, 0, 0, 0.125f);
    const struct
    {
        float at[3];
        bool touching;
    } cases[] = {{{0, 0, 100}, true}, {{300, 300, 128}, false}};
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(c.at[0], c.at[1], c.at[2]);
        GameHarness_TakeEvents(&harness);
        G_ScriptVehicleUpdate(heli);
        const std::vector<std::string> events = GameHarness_TakeEvents(&harness);
        const int n = c.touching ? 1 : 0;
        EXPECT_EQ(Count(events, Of(heli, "touch " + std::to_string(G_EntityNumber(player)))), n) << c.at[0];
        EXPECT_EQ(Count(events, Of(player, "touch " + std::to_string(G_EntityNumber(heli)))), n) << c.at[0];
        Free(heli);
    }
}

// The turret turns at 4.5 degrees a think (90 a second) toward a point 30
// degrees to the left: turning while 2 degrees or more are left, on target
// within 1 degree, and "turret_rotate_stopped" once, one think after the
// turn ended. A target cleared while turning stops it without the notify.
TEST_F(GameHeli, TurretTellsWhenItStopsTurningOneThinkLater)
{
    gentity *heli = SpawnHeli(0, 0, 128);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    // The barrel stands at (40, 0, 108).
    const float r = 30.0f * static_cast<float>(M_PI / 180.0);
    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {Vector(40 + 400 * std::cos(r), 400 * std::sin(r), 108)}), "");
    const std::vector<std::string> turning = {"turret_not_on_target", "turret_no_vis"};
    const std::vector<std::string> onTarget = {"turret_on_target", "turret_no_vis"};
    const std::vector<std::string> stopped = {"turret_rotate_stopped", "turret_on_target", "turret_no_vis"};
    const std::vector<std::vector<std::string>> expected = {turning,  turning, turning,  turning, turning,
                                                            turning,  turning, onTarget, stopped, onTarget,
                                                            onTarget};
    Told(heli);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        G_ScriptVehicleUpdate(heli);
        EXPECT_EQ(Told(heli), expected[i]) << "think " << i + 1;
    }
    EXPECT_NEAR(heli->state.lerp.u.vehicle.gunYaw, 30.0f, 0.01f);
    EXPECT_EQ(veh->turretState, VEH_TURRET_IDLE);

    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {Vector(500, 0, 108)}), "");
    G_ScriptVehicleUpdate(heli);
    ASSERT_EQ(veh->turretState, VEH_TURRET_TURNING);
    EXPECT_EQ(Call(VehCmd_clearturrettarget, heli, {}), "");
    Told(heli);
    for (int i = 0; i < 3; ++i)
        G_ScriptVehicleUpdate(heli);
    EXPECT_EQ(Told(heli), std::vector<std::string>{});
    EXPECT_EQ(veh->turretState, VEH_TURRET_IDLE);
}

// On target, an entity is sight-traced from the barrel: in view in the room,
// out of view behind the east wall.
TEST_F(GameHeli, TurretSightOfAnEntityStopsAtWalls)
{
    gentity *heli = SpawnHeli(0, 0, 128);
    const struct
    {
        const char *what;
        float x;
        const char *sight;
    } cases[] = {{"in the room", 400.0f, "turret_on_vistarget"}, {"behind the wall", 700.0f, "turret_no_vis"}};
    for (const auto &c : cases)
    {
        gentity *target = G_Spawn();
        const float at[3] = {c.x, 0.0f, 108.0f};
        G_SetEntityOrigin(target, at);
        EXPECT_EQ(Call(VehCmd_setturrettargetent, heli, {Entity(target)}), "");
        Told(heli);
        G_ScriptVehicleUpdate(heli);
        EXPECT_EQ(Told(heli), (std::vector<std::string>{"turret_on_target", c.sight})) << c.what;
        EXPECT_EQ(G_VehicleRecord(heli)->turretSightBlocked, c.sight == std::string("turret_no_vis")) << c.what;
        G_ReleaseEntity(target);
    }
}

// An owned helicopter aims its turret at a point with its owner's view yaw;
// an entity target, or no owner, aims at the target itself.
TEST_F(GameHeli, TurretAimsAtAPointWithTheOwnersViewYaw)
{
    gentity *owner = SpawnPlayer(0, -300, 0, 0.125f);
    const struct
    {
        const char *what;
        bool owned, entityTarget;
        float yaw;
    } cases[] = {{"owned, a point", true, false, 30.0f},
                 {"owned, an entity", true, true, 0.0f},
                 {"no owner, a point", false, false, 0.0f}};
    gentity *target = G_Spawn();
    const float ahead[3] = {500, 0, 108};
    G_SetEntityOrigin(target, ahead);
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(0, 0, 128, c.owned ? owner : nullptr);
        g_clients[0].ps.viewangles[1] = 30.0f;
        if (c.entityTarget)
            EXPECT_EQ(Call(VehCmd_setturrettargetent, heli, {Entity(target)}), "");
        else
            EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {Vector(500, 0, 108)}), "");
        for (int i = 0; i < 12; ++i)
            G_ScriptVehicleUpdate(heli);
        EXPECT_NEAR(heli->state.lerp.u.vehicle.gunYaw, c.yaw, 0.01f) << c.what;
        Free(heli);
    }
}

// Free flight with the stick at rest brakes each axis at its own rate: up at
// 30 / 65 of the vertical speed a second, the yaw rate at 90 / 120 of itself
// a second; and the engine sound eases toward idle at 4 a second.
TEST_F(GameHeli, FreeFlightBrakesTheClimbAndTheTurn)
{
    const struct
    {
        const char *what;
        float vz, yawRate;
        float expectedVz, expectedYawRate;
    } cases[] = {
        {"climbing", 100.0f, 0.0f, 100.0f - 100.0f * (30.0f / 65.0f) * 0.05f, 0.0f},
        {"sinking", -100.0f, 0.0f, -100.0f + 100.0f * (30.0f / 65.0f) * 0.05f, 0.0f},
        {"turning", 0.0f, 60.0f, 0.0f, 60.0f - 60.0f * 0.75f * 0.05f},
    };
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(0, 0, 128);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        Vec3_Set(veh->phys.vel, 0.0f, 0.0f, c.vz);
        Vec3_Set(veh->phys.localVel, 0.0f, 0.0f, c.vz);
        veh->phys.angVel[1] = c.yawRate;
        veh->engineSpeedFrac = 1.0f;
        G_ScriptVehicleUpdate(heli);
        EXPECT_NEAR(veh->phys.vel[2], c.expectedVz, 1e-3f) << c.what;
        EXPECT_NEAR(veh->phys.angVel[1], c.expectedYawRate, 1e-3f) << c.what;
        EXPECT_NEAR(veh->phys.angles[1], c.expectedYawRate * 0.05f, 1e-3f) << c.what;
        EXPECT_NEAR(heli->currentOrigin[2], 128.0f + c.expectedVz * 0.05f, 1e-3f) << c.what;
        EXPECT_NEAR(veh->engineIdleFrac, 0.2f, 1e-5f) << c.what;
        EXPECT_NEAR(veh->engineSpeedFrac, 0.8f, 1e-5f) << c.what;
        Free(heli);
    }
}

// Soft collisions: a helicopter whose next second of flight (the lookahead)
// would end in a wall slows down toward where it would stop; with the way
// clear, or with soft collisions off, it only brakes as free flight does.
// The lookahead's trace tells of the wall ahead either way; at rest nothing
// is traced or told.
TEST_F(GameHeli, SoftCollisionsSlowTheHelicopterBeforeAWall)
{
    // From x 300 at 200 units/s, the box (50 each side) would stop at x 462
    // against the east wall: 162 of the 200 units in the lookahead second.
    const float soft = 200.0f + (-30.0f + (162.0f - 200.0f) * 20.0f) * 0.05f;
    const struct
    {
        const char *what;
        bool softCollisions;
        float x, speed;
        float expected;
        bool predicted;
    } cases[] = {
        {"hard, toward the wall", false, 300.0f, 200.0f, 198.5f, true},
        {"soft, toward the wall", true, 300.0f, 200.0f, soft, true},
        {"soft, the way clear", true, 0.0f, 200.0f, 198.5f, false},
        {"soft, at rest by the wall", true, 455.0f, 0.0f, 0.0f, false},
    };
    for (const auto &c : cases)
    {
        SetDvar("vehHelicopterSoftCollisions", c.softCollisions ? "1" : "0");
        gentity *heli = SpawnHeli(c.x, 0, 128);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        Vec3_Set(veh->phys.vel, c.speed, 0.0f, 0.0f);
        Vec3_Set(veh->phys.localVel, c.speed, 0.0f, 0.0f);
        Told(heli);
        G_ScriptVehicleUpdate(heli);
        const std::vector<std::string> told = Told(heli);
        EXPECT_NEAR(veh->phys.vel[0], c.expected, 0.2f) << c.what;
        EXPECT_NEAR(veh->phys.vel[1], 0.0f, 1e-3f) << c.what;
        int predicted = 0, collided = 0;
        for (const std::string &t : told)
        {
            predicted += t.rfind("veh_predictedcollision", 0) == 0;
            collided += t.rfind("veh_collision", 0) == 0;
        }
        EXPECT_EQ(predicted, c.predicted ? 1 : 0) << c.what;
        EXPECT_EQ(collided, 0) << c.what;
        if (c.speed == 0.0f)
        {
            EXPECT_EQ(heli->currentOrigin[0], c.x) << c.what;
        }
        Free(heli);
    }
}

// Goal flight toward a goal off to the side: a helicopter fast enough for the
// turn (radius times acceleration below the speed squared) loses the turning
// ability's share of its speed to the turn, velocity and step each; a slower
// one is not limited; and turning toward a goal still ahead never slows it
// (the step's part against the motion is dropped).
TEST_F(GameHeli, GoalTurnsCostTheTurningAbilitysShareOfTheSpeed)
{
    // Speed 20 MPH (352), acceleration 10 MPH/s: a step of 8.8 units/s.
    const struct
    {
        const char *what;
        float goal[2];
        float speed, ability;
        float vx, vy;
    } cases[] = {
        {"left, fast, no turning ability", {0, 400}, 200.0f, 0.0f, 193.913f, 6.355f},
        {"left, fast, half", {0, 400}, 200.0f, 0.5f, 183.913f, 6.355f},
        {"left, fast, full", {0, 400}, 200.0f, 1.0f, 173.913f, 6.355f},
        {"left, too slow to be limited", {0, 400}, 150.0f, 1.0f, 143.957f, 6.397f},
        {"ahead and left, keeping its speed", {400, 400}, 300.0f, 0.0f, 300.0f, 8.8f},
    };
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(-300, -300, 128);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        Vec3_Set(veh->phys.vel, c.speed, 0.0f, 0.0f);
        veh->speed = c.speed;
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(20), Float(10)}), "");
        EXPECT_EQ(Call(VehCmd_setturningability, heli, {Float(c.ability)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(-300 + c.goal[0], -300 + c.goal[1], 128)}), "");
        G_ScriptVehicleUpdate(heli);
        EXPECT_NEAR(veh->phys.vel[0], c.vx, 0.01f) << c.what;
        EXPECT_NEAR(veh->phys.vel[1], c.vy, 0.01f) << c.what;
        EXPECT_NEAR(veh->speed, std::hypot(c.vx, c.vy), 0.01f) << c.what;
        Free(heli);
    }
}

// Climbing faster than the goal speed toward a goal just above, the vertical
// step brakes as hard as it takes to stop there (here 12.5 units/s, not the
// 8.8 of the acceleration); a goal far above, or one below, gets the plain
// step.
TEST_F(GameHeli, ClimbingTowardANearGoalBrakesToStopAtItsHeight)
{
    const struct
    {
        float dz, vz;
    } cases[] = {{20.0f, 100.0f - 3.7f - 12.5f}, {200.0f, 91.2f}, {-20.0f, 91.2f}};
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(0, 0, 100);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        Vec3_Set(veh->phys.vel, 0.0f, 0.0f, 100.0f);
        veh->speed = 100.0f;
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(5), Float(10), Float(10)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(0, 0, 100 + c.dz)}), "");
        G_ScriptVehicleUpdate(heli);
        EXPECT_NEAR(veh->phys.vel[2], c.vz, 0.01f) << c.dz;
        Free(heli);
    }
}

// Free flight tilts the body toward its velocity: forward motion noses it
// down, motion to the right rolls it right, each up to its dvar's maximum
// (35 degrees) and no further, the damped tilt's overshoot held at the
// edge.
TEST_F(GameHeli, FreeFlightTiltsTowardTheMotionUpToTheMaximum)
{
    SetDvar("vehHelicopterTiltFromVelocity", "100");
    const struct
    {
        const char *what;
        float vel[2];
        float pitch, roll;
    } cases[] = {
        {"forward", {100, 0}, 35.0f, 0.0f},
        {"backward", {-100, 0}, -35.0f, 0.0f},
        {"to the right", {0, -100}, 0.0f, 35.0f},
        {"to the left", {0, 100}, 0.0f, -35.0f},
    };
    for (const auto &c : cases)
    {
        // High above the room: nothing to fly into.
        gentity *heli = SpawnHeli(0, 0, 2000);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        Vec3_Set(veh->phys.vel, c.vel[0], c.vel[1], 0.0f);
        Vec3_Set(veh->phys.localVel, c.vel[0], -c.vel[1], 0.0f);
        float pitch = 0.0f, roll = 0.0f;
        for (int i = 0; i < 80; ++i)
        {
            G_ScriptVehicleUpdate(heli);
            if (Float_Abs(veh->phys.angles[0]) > Float_Abs(pitch))
                pitch = veh->phys.angles[0];
            if (Float_Abs(veh->phys.angles[2]) > Float_Abs(roll))
                roll = veh->phys.angles[2];
        }
        EXPECT_NEAR(pitch, c.pitch, 1e-4f) << c.what;
        EXPECT_NEAR(roll, c.roll, 1e-4f) << c.what;
        Free(heli);
    }
}

// The tilt dvars reach the largest float (and the momentum 0.0001): the
// tilt's spring stays finite, so the angles, the velocity and the origin
// do. A tilt speed near the largest float once made the stiffness infinite,
// and infinity times a tilt on its target made everything NaN.
TEST_F(GameHeli, FreeFlightStaysFiniteWithExtremeTiltDvars)
{
    const std::vector<std::vector<std::pair<const char *, const char *>>> cases = {
        {{"vehHelicopterTiltSpeed", "3e38"}},
        {{"vehHelicopterTiltMomentum", "0.0001"}},
        {{"vehHelicopterTiltSpeed", "3e38"}, {"vehHelicopterTiltMomentum", "0.0001"}},
        {{"vehHelicopterTiltFromVelocity", "3e38"}, {"vehHelicopterTiltFromDeceleration", "3e38"}},
    };
    for (const auto &dvars : cases)
    {
        std::string what;
        for (const auto &[name, value] : dvars)
        {
            SetDvar(name, value);
            what += std::string(name) + " " + value + " ";
        }
        gentity *heli = SpawnHeli(0, 0, 2000);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        Vec3_Set(veh->phys.vel, 100.0f, 50.0f, 10.0f);
        Vec3_Set(veh->phys.localVel, 100.0f, -50.0f, 10.0f);
        veh->phys.angVel[1] = 30.0f;
        bool finite = true;
        for (int i = 0; i < 200 && finite; ++i)
        {
            G_ScriptVehicleUpdate(heli);
            for (int k = 0; k < 3; ++k)
                finite = finite && std::isfinite(heli->currentAngles[k]) && std::isfinite(heli->currentOrigin[k]) &&
                         std::isfinite(veh->phys.vel[k]);
        }
        EXPECT_TRUE(finite) << what;
        for (int k = 0; k < 2; ++k)
            EXPECT_LE(Float_Abs(veh->phys.tilt[k]), 1.0f) << what;
        Free(heli);
        RestoreDvars();
    }
}

// A goal yaw is turned to while braking for the goal only once the time
// left to stop (speed / deceleration) is no longer than the turn takes: a
// 90-degree turn at yaw speed 90 and acceleration 25 takes 2 x 90 / 25 =
// 7.2 s, so braking at 1 MPH/s the turn starts below 7.2 MPH (126.72 units/s).
// The turn is told as it first reaches the goal yaw (and at each crossing
// of its overshoot), then the yaw settles there and is quiet.
TEST_F(GameHeli, AGoalYawIsTurnedToOnceStoppingTakesNoLongerThanTheTurn)
{
    gentity *heli = SpawnHeli(-450, 0, 128);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(8), Float(10), Float(1)}), "");
    EXPECT_EQ(Call(VehCmd_setgoalyaw, heli, {Float(90)}), "");
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(400, 0, 128), Int(1)}), "");
    Told(heli);
    int brakingThinks = 0, firstTold = -1, lastTold = -1;
    float speedAtTurn = -1.0f, yawWhenFirstTold = 0.0f;
    for (int i = 0; i < 600; ++i)
    {
        GameHarness_Frame(&harness);
        if (Count(Told(heli), "goal_yaw"))
        {
            if (firstTold < 0)
            {
                firstTold = i;
                yawWhenFirstTold = veh->phys.angles[1];
            }
            lastTold = i;
        }
        if (speedAtTurn < 0.0f)
        {
            if (Float_Abs(veh->phys.angles[1]) > 0.001f)
                speedAtTurn = veh->speed;
            else
                brakingThinks += veh->brakingForGoal ? 1 : 0;
        }
    }
    EXPECT_GT(brakingThinks, 10) << "braking began before the turn";
    EXPECT_LE(speedAtTurn, 7.2f * 17.6f);
    EXPECT_GT(speedAtTurn, 7.2f * 17.6f - 17.6f * 0.05f);
    ASSERT_GE(firstTold, 0);
    EXPECT_GE(yawWhenFirstTold, 90.0f);
    EXPECT_LT(yawWhenFirstTold, 91.0f);
    EXPECT_LT(lastTold, 400) << "quiet once settled";
    EXPECT_NEAR(Angle_Delta180(veh->phys.angles[1], 90.0f), 0.0f, 0.01f);
    EXPECT_EQ(veh->phys.angVel[1], 0.0f);
}

// The first thinks from rest toward a goal ahead, stop-at-goal or not: the
// speed grows by acceleration x 0.05 a think (8.8 at 10 MPH/s), the origin
// by the mean of the old and new velocity, the smoothed acceleration half
// way toward the step, and the engine's speed part is the speed over the
// vehicle file's engine sound speed (60 MPH).
TEST_F(GameHeli, GoalFlightFromRestAcceleratesEvenly)
{
    const struct
    {
        float speed, x, smoothed;
    } thinks[] = {{8.8f, 0.22f, 4.4f}, {17.6f, 0.88f, 6.6f}, {26.4f, 1.98f, 7.7f}};
    for (const int stop : {0, 1})
    {
        gentity *heli = SpawnHeli(-300, 0, 128);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(20), Float(10)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(300, 0, 128), Int(stop)}), "");
        for (const auto &t : thinks)
        {
            G_ScriptVehicleUpdate(heli);
            EXPECT_NEAR(veh->speed, t.speed, 1e-3f) << stop;
            EXPECT_NEAR(veh->phys.vel[0], t.speed, 1e-3f) << stop;
            EXPECT_NEAR(heli->currentOrigin[0], -300.0f + t.x, 1e-3f) << stop;
            EXPECT_NEAR(heli->currentOrigin[2], 128.0f, 1e-4f) << stop;
            EXPECT_NEAR(veh->phys.smoothedAccel[0], t.smoothed, 1e-3f) << stop;
            EXPECT_NEAR(veh->engineSpeedFrac, t.speed / 1056.0f, 1e-5f) << stop;
            EXPECT_NEAR(veh->engineIdleFrac, 1.0f - t.speed / 1056.0f, 1e-5f) << stop;
            EXPECT_FALSE(veh->brakingForGoal) << stop;
        }
        Free(heli);
    }
}

// Braking for a stop-at-goal goal (hover radius 0) comes to rest by the goal
// in about the time the speed, acceleration and deceleration take, and the
// hover then holds the goal itself. A vehicle left slower than the speed it
// would reach once braked for no time at all, gliding at what it had left
// (0.01 units/s and less) for minutes short of the goal. The hover keeps
// that glide, which damps its wander: without it the last setting swung
// nearly a unit about the goal for good.
TEST_F(GameHeli, BrakingForAGoalComesToRestByItInTime)
{
    const struct
    {
        float speedMph, accelMph, decelMph;
    } cases[] = {{20, 20, 5}, {45, 40, 5}, {20, 10, 10}, {10, 10, 20}, {30, 15, 7}, {5, 3, 10}};
    for (const auto &c : cases)
    {
        char what[64];
        snprintf(what, sizeof(what), "speed %g accel %g decel %g", c.speedMph, c.accelMph, c.decelMph);
        gentity *heli = SpawnHeli(-400, 0, 128);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        EXPECT_EQ(Call(VehCmd_sethoverparams, heli, {Float(0)}), "");
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(c.speedMph), Float(c.accelMph), Float(c.decelMph)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(400, 0, 128), Int(1)}), "");
        Told(heli);
        int thinks = 0, goals = 0;
        for (; thinks < 300 && veh->goalState != VEH_GOAL_HOVERING; ++thinks)
        {
            G_ScriptVehicleUpdate(heli);
            goals += Count(Told(heli), "goal");
        }
        ASSERT_EQ(veh->goalState, VEH_GOAL_HOVERING) << what << ": still " << 400.0f - heli->currentOrigin[0]
                                                      << " short at " << veh->speed << " units/s";
        EXPECT_EQ(goals, 1) << what;
        EXPECT_EQ(veh->speed, 0.0f) << what;
        EXPECT_NEAR(heli->currentOrigin[0], 400.0f, 5.0f) << what;
        for (int i = 0; i < 400; ++i)
        {
            G_ScriptVehicleUpdate(heli);
            goals += Count(Told(heli), "goal");
        }
        EXPECT_NEAR(heli->currentOrigin[0], 400.0f, 0.05f) << what << ": the hover holds the goal";
        EXPECT_EQ(goals, 1) << what;
        Free(heli);
    }
}

// The helicopter's dvars as a host sees them: defaults, ranges, and the
// cheat protection of all but the jitter and turret-sway ones.
TEST_F(GameHeli, FlightDvarsHaveTheirDefaultsRangesAndCheatFlag)
{
    const float largest = 3.4028235e38f;
    const struct
    {
        const char *name;
        float value, min, max;
        bool cheat;
    } floats[] = {
        {"vehHelicopterMaxSpeed", 150, 0.01f, largest, true},
        {"vehHelicopterMaxSpeedVertical", 65, 0.01f, largest, true},
        {"vehHelicopterMaxAccel", 45, 0.01f, largest, true},
        {"vehHelicopterMaxAccelVertical", 30, 0.01f, largest, true},
        {"vehHelicopterMaxYawRate", 120, 0.01f, largest, true},
        {"vehHelicopterMaxYawAccel", 90, 0.01f, largest, true},
        {"vehHelicopterMaxPitch", 35, 0.01f, largest, true},
        {"vehHelicopterMaxRoll", 35, 0.01f, largest, true},
        {"vehHelicopterLookaheadTime", 1, 0.01f, largest, true},
        {"vehHelicopterHoverSpeedThreshold", 400, 0.01f, largest, true},
        {"vehHelicopterRightStickDeadzone", 0.3f, 0.01f, 1, true},
        {"vehHelicopterStrafeDeadzone", 0.3f, 0.01f, 1, true},
        {"vehHelicopterDecelerationFwd", 0.5f, 0, largest, true},
        {"vehHelicopterDecelerationSide", 1, 0, largest, true},
        {"vehHelicopterYawOnLeftStick", 5, 0, largest, true},
        {"vehHelicopterTiltSpeed", 1.2f, 0.01f, largest, true},
        {"vehHelicopterTiltFromAcceleration", 2, 0.01f, largest, true},
        {"vehHelicopterTiltFromDeceleration", 2, 0, largest, true},
        {"vehHelicopterTiltFromVelocity", 1, 0, largest, true},
        {"vehHelicopterTiltFromControllerAxes", 0, 0, largest, true},
        {"vehHelicopterTiltFromFwdAndYaw", 0, 0, largest, true},
        {"vehHelicopterTiltFromFwdAndYaw_VelAtMaxTilt", 1, 0, largest, true},
        {"vehHelicopterJitterJerkyness", 0.3f, 0.0001f, largest, false},
        {"vehHelicopterTiltMomentum", 0.4f, 0.0001f, largest, true},
    };
    for (const auto &f : floats)
    {
        const Dvar *dvar = Dvar_LookupByName(f.name);
        ASSERT_NE(dvar, nullptr) << f.name;
        EXPECT_EQ(dvar->type, DVAR_TYPE_FLOAT) << f.name;
        EXPECT_FLOAT_EQ(dvar->reset.value, f.value) << f.name;
        EXPECT_FLOAT_EQ(dvar->domain.value.min, f.min) << f.name;
        EXPECT_FLOAT_EQ(dvar->domain.value.max, f.max) << f.name;
        EXPECT_EQ((dvar->flags & DVAR_CHEAT) != 0, f.cheat) << f.name;
    }
    const struct
    {
        const char *name;
        bool value, cheat;
    } bools[] = {
        {"vehHelicopterScaleMovement", true, true},
        {"vehHelicopterSoftCollisions", false, true},
        {"vehHelicopterInvertUpDown", false, true},
        {"vehHelicopterHeadSwayDontSwayTheTurret", true, false},
    };
    for (const auto &b : bools)
    {
        const Dvar *dvar = Dvar_LookupByName(b.name);
        ASSERT_NE(dvar, nullptr) << b.name;
        EXPECT_EQ(dvar->type, DVAR_TYPE_BOOL) << b.name;
        EXPECT_EQ(dvar->reset.enabled, b.value) << b.name;
        EXPECT_EQ((dvar->flags & DVAR_CHEAT) != 0, b.cheat) << b.name;
    }
}

// The turret aims in the frame of the helicopter's turret base: facing
// north, a target north is straight ahead (on target at once), a target
// east is 90 degrees to the right, held at the right span of 60.
TEST_F(GameHeli, TurretAimsInTheHelicoptersFrame)
{
    const struct
    {
        const char *what;
        float target[3];
        float gunYaw;
        const char *first;
    } cases[] = {{"ahead (north)", {0, 500, 108}, 0.0f, "turret_on_target"},
                 {"to the right (east)", {500, 40, 108}, -60.0f, "turret_not_on_target"}};
    for (const auto &c : cases)
    {
        gentity *heli = SpawnHeli(0, 0, 128, nullptr, 90.0f);
        ASSERT_NEAR(heli->currentAngles[1], 90.0f, 1e-4f);
        EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {Vector(c.target[0], c.target[1], c.target[2])}), "");
        Told(heli);
        G_ScriptVehicleUpdate(heli);
        const std::vector<std::string> told = Told(heli);
        ASSERT_FALSE(told.empty()) << c.what;
        EXPECT_EQ(told[0], c.first) << c.what;
        for (int i = 0; i < 30; ++i)
            G_ScriptVehicleUpdate(heli);
        EXPECT_NEAR(heli->state.lerp.u.vehicle.gunYaw, c.gunYaw, 0.01f) << c.what;
        EXPECT_NEAR(heli->state.lerp.u.vehicle.gunPitch, 0.0f, 0.5f) << c.what;
        Free(heli);
    }
}

// Near the goal speed toward a stop-at-goal goal, short of its braking
// point, a step that would change the speed by less than l = h² / 2c x 0.05
// becomes an even deceleration of l (one that would stop it at the goal); a
// larger step stands, and toward a goal it flies through the speed is kept.
TEST_F(GameHeli, ACruiseTowardAStopGoalDeceleratesEvenly)
{
    const float c = 600.0f;
    const auto even = [&](float h) { return h - h * h / (2.0f * c) * 0.05f; };
    const struct
    {
        int stop;
        float from, speed;
    } cases[] = {
        {0, 352.0f, 352.0f},       // through the goal: kept
        {1, 352.0f, even(352.0f)}, // no change asked: l
        {1, 348.0f, even(348.0f)}, // 4 asked, below l (5.0): l instead
        {1, 340.0f, 348.8f},       // 8.8 asked, above l (4.8): as asked
    };
    for (const auto &k : cases)
    {
        gentity *heli = SpawnHeli(-300, 0, 128);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        Vec3_Set(veh->phys.vel, k.from, 0.0f, 0.0f);
        veh->speed = k.from;
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(20), Float(10), Float(10)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(-300 + c, 0, 128), Int(k.stop)}), "");
        G_ScriptVehicleUpdate(heli);
        EXPECT_FALSE(veh->brakingForGoal) << k.stop << " " << k.from;
        EXPECT_NEAR(veh->speed, k.speed, 0.01f) << k.stop << " " << k.from;
        EXPECT_NEAR(veh->phys.vel[1], 0.0f, 1e-4f) << k.stop << " " << k.from;
        Free(heli);
    }
}

// A new helicopter's flight settings, its health and its owner's number and
// team for the clients.
TEST_F(GameHeli, ANewHelicopterHasItsDefaults)
{
    gentity *owner = SpawnPlayer(3, -300, 0, 0.125f);
    g_clients[3].sess.cs.team = 2;
    gentity *heli = SpawnHeli(0, 0, 128, owner);
    const ScriptVehicle *veh = G_VehicleRecord(heli);
    const VehiclePhysics &phys = veh->phys;
    EXPECT_EQ(phys.maxAngularSpeed[0], 45.0f);
    EXPECT_EQ(phys.maxAngularSpeed[1], 90.0f);
    EXPECT_EQ(phys.maxAngularSpeed[2], 45.0f);
    EXPECT_EQ(phys.yawAccel, 25.0f);
    EXPECT_EQ(phys.yawDecel, 15.0f);
    EXPECT_EQ(phys.maxPitch, 25.0f);
    EXPECT_EQ(phys.maxRoll, 25.0f);
    EXPECT_FLOAT_EQ(veh->airResistance, 60.0f * 17.6f);
    EXPECT_EQ(veh->turningAbility, 0.5f);
    EXPECT_EQ(veh->hoverRadius, 30.0f);
    EXPECT_FLOAT_EQ(veh->hoverSpeed, 14.08f);
    EXPECT_FLOAT_EQ(veh->hoverAccel, 8.8f);
    EXPECT_FLOAT_EQ(veh->overshoot, 0.1f);
    EXPECT_EQ(veh->lastDesiredYaw, -1.0f);
    EXPECT_EQ(veh->turretTargetEnt, ENTITYNUM_NONE);
    EXPECT_EQ(veh->goalState, VEH_GOAL_IDLE);
    EXPECT_EQ(veh->nearGoalNotifyDist, 0.0f);
    EXPECT_EQ(heli->health, 99999);
    EXPECT_TRUE(heli->svFlags & 0x10);
    EXPECT_EQ(heli->state.lerp.u.vehicle.teamAndOwnerIndex, 3 * 4 + 2);
    EXPECT_EQ(G_EntityHandleTarget(&heli->owner), owner);
    EXPECT_EQ(heli->nextThink, level.time + 50);
}

// Accelerating evenly toward a goal ahead the nose settles at its lean:
// maximum pitch x (0.1 + 0.9 h), h the share of the vehicle file's
// acceleration that the smoothed acceleration plus the air lean make per
// 0.05 s; nothing rolls.
TEST_F(GameHeli, AcceleratingTheNoseSettlesAtItsLean)
{
    gentity *heli = SpawnHeli(-450, 0, 128);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {Float(20), Float(10), Float(10)}), "");
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {Vector(450, 0, 128)}), "");
    for (int i = 0; i < 38; ++i)
        G_ScriptVehicleUpdate(heli);
    ASSERT_LT(veh->speed, 352.0f) << "still accelerating";
    const float air = veh->speed / (60.0f * 17.6f);
    const float e = (veh->phys.smoothedAccel[0] + air * air * 5.0f) / 0.05f;
    const float lean = 25.0f * (0.1f + 0.9f * Float_Min(e, 352.0f) / 352.0f);
    EXPECT_GT(lean, 12.0f);
    EXPECT_NEAR(veh->phys.angles[0], lean, 0.5f);
    EXPECT_EQ(veh->phys.angles[2], 0.0f);
}

} // namespace
