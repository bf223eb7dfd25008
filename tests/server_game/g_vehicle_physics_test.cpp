// Ground vehicles against small levels: slides along walls and into corners,
// the unstick nudge, the wheel plant, the engine, pushes and soft
// collisions; the think's jolt, steering, treads and turret; collision maps;
// and the vehicle script methods on helicopters and jeep-type script
// vehicles, their guns fired from the turned turret.
#include "server_game/g_vehicle.h"

#include "server_game/g_combat.h"
#include "server_game/g_missile.h"
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/vehicle_file_writer.h"
#include "tests/support/weapon_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "tests/server_game/g_scr_fixture.h"
#include "universal/com_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A map vehicle of the test jeep (enterable) at a point and yaw.
std::string JeepEntity(float x, float y, float z, float yaw = 0.0f, const char *type = "test_jeep")
{
    char text[512];
    snprintf(text, sizeof(text),
             "{\n\"classname\" \"script_vehicle_mp\"\n\"vehicletype\" \"%s\"\n\"model\" \"test_jeep\"\n"
             "\"spawnflags\" \"1\"\n\"origin\" \"%g %g %g\"\n\"angles\" \"0 %g 0\"\n}\n",
             type, x, y, z, yaw);
    return text;
}

// The jeeps' collision map: inline model 1, [-32, 32]^2 x [0, 64].
const char *const kCollmap = "{\n\"classname\" \"script_vehicle_collmap\"\n\"targetname\" \"xmodel/test_jeep\"\n"
                             "\"model\" \"*1\"\n}\n";

class GameVehiclePhysics : public ::testing::Test
{
protected:
    void TearDown() override
    {
        G_SetDamageEventHook(nullptr);
        G_SetScriptEventHook(nullptr);
        GameHarness_Stop(&harness);
    }
    // The box room with inline model 1 (the collision map), further world
    // brushes, and the entities after the worldspawn and the collision map.
    void Start(const std::string &entities, const std::vector<BspTestBrush> &brushes = {}, bool collmap = true)
    {
        BspTestMap map = BspTest_InlineModel();
        for (const BspTestBrush &b : brushes)
        {
            map.brushes.insert(map.brushes.begin() + map.worldBrushCount, b);
            map.worldBrushCount++;
            map.models[0].firstBrush++;
        }
        map.entities = std::string("{\n\"classname\" \"worldspawn\"\n}\n") + (collmap ? kCollmap : "") + entities;
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
        // The first thinks size the boxes and stand the jeeps on the floor.
        GameHarness_Frame(&harness);
        GameHarness_Frame(&harness);
    }
    static gentity *Vehicle(int nth)
    {
        for (int i = 0; i < MAX_VEHICLES; ++i)
        {
            if (g_scriptVehicles[i].owner != ENTITYNUM_NONE && nth-- == 0)
                return &g_entities[g_scriptVehicles[i].owner];
        }
        return nullptr;
    }
    static ScriptVehicle *Rec(gentity *vehicle) { return G_VehicleRecord(vehicle); }
    // One think of the vehicle at the next 50 ms.
    static void Think(gentity *vehicle)
    {
        G_VehicleThink(vehicle);
        level.time += 50;
    }
    gentity *SpawnPlayer(int slot, float x, float y, float z)
    {
        EXPECT_EQ(GameHarness_Connect(&harness, slot, ("p" + std::to_string(slot)).c_str()), "");
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, x, y, z, 0.0f);
        return &g_entities[slot];
    }
    // The driver's command: throttle, and a view yawOffset degrees left of the heading.
    void Steer(gentity *vehicle, gentity *driver, int forward, float yawOffset)
    {
        UserCmd cmd = GameHarness_Command(&harness, 0, forward, 0);
        const float view = Rec(vehicle)->phys.angles[1] + yawOffset - driver->client->ps.delta_angles[1];
        cmd.angles[1] = static_cast<int>(std::lround(view * 65536.0f / 360.0f)) & 0xFFFF;
        driver->client->sess.cmd = cmd;
    }

    GameHarness harness;
};

std::vector<GameDamageEvent> g_damage;
void RecordDamage(const GameDamageEvent *event)
{
    g_damage.push_back(*event);
}

struct Notify
{
    int entity;
    std::string name;
    int param;
};
std::vector<Notify> g_notifies;
void RecordNotify(int entity, const char *name, int param, const char *, const char *)
{
    g_notifies.push_back({entity, name, param});
}

// One script argument of a method call.
struct Arg
{
    int type;
    float f = 0.0f;
    int i = 0;
    const char *s = nullptr;
    float v[3] = {0, 0, 0};
};
Arg F(float f)
{
    Arg a{SCR_FLOAT};
    a.f = f;
    return a;
}
Arg S(const char *s)
{
    Arg a{SCR_STRING};
    a.s = s;
    return a;
}
Arg V(float x, float y, float z)
{
    Arg a{SCR_VECTOR};
    Vec3_Set(a.v, x, y, z);
    return a;
}
Arg E(const gentity *entity)
{
    Arg a{SCR_OBJECT};
    a.i = G_EntityNumber(entity);
    return a;
}

// Calls a vehicle method on self with the arguments (on the machine's own
// stack, above what it holds), script errors coming back to it; the error
// it raised, "" for none, and the value it returned in *result (undefined
// for none).
std::string Call(VehicleMethod method, const gentity *self, std::initializer_list<Arg> args,
                 ScrValue *result = nullptr)
{
    ScrValue *savedTop = Scr_ParamTop();
    const int savedCount = Scr_ParamCount();
    const int savedPushed = Scr_PushedCount();
    ScrValue *base = savedTop + 1;
    const int n = static_cast<int>(args.size());
    int k = 0;
    for (const Arg &a : args)
    {
        ScrValue &v = base[n - 1 - k++]; // argument 0 on top
        v = ScrValue{};
        v.type = static_cast<ScrValueType>(a.type);
        if (a.type == SCR_FLOAT)
            v.u.f = a.f;
        else if (a.type == SCR_STRING)
            v.u.u = Scr_InternText(a.s);
        else if (a.type == SCR_VECTOR)
            v.u.u = Scr_NewVector(a.v);
        else
            v.u.u = Scr_EntityObjectId(0, a.i);
    }
    Scr_SetLoadingNoJump(true);
    Scr_ClearPendingError();
    Scr_SetParamState(base + n - 1, n);
    method(static_cast<uint32_t>(G_EntityNumber(self)));
    if (result)
    {
        *result = ScrValue{};
        if (Scr_PushedCount() > savedPushed)
            *result = *Scr_ParamTop();
    }
    Scr_SetParamState(savedTop, savedCount);
    Scr_SetPushedCount(savedPushed);
    const char *error = Scr_PendingError();
    std::string text = error ? error : "";
    Scr_ClearPendingError();
    Scr_SetLoadingNoJump(false);
    return text;
}

// The room's walls stand at x and y +-512; the jeep's box is 45 each way:
// it can reach 467.
constexpr float kReach = 512.0f - 45.0f;

// Met at 45 degrees, a wall takes only the velocity into it: the jeep keeps
// its speed along the wall for the whole step and stays out of the wall.
TEST_F(GameVehiclePhysics, JeepSlidesAlongAWallItMeetsAtAnAngle)
{
    Start(JeepEntity(0, kReach - 10.0f, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    ASSERT_FLOAT_EQ(veh->phys.maxs[1], 45.0f);
    Vec3_Set(veh->phys.vel, 400.0f, 400.0f, 0.0f);
    Think(jeep);
    // 10 units to the wall, then 10 more along it in the rest of the step.
    EXPECT_NEAR(jeep->currentOrigin[0], 20.0f, 0.05f);
    EXPECT_LE(jeep->currentOrigin[1], kReach);
    EXPECT_GT(jeep->currentOrigin[1], kReach - 0.5f);
    EXPECT_NEAR(veh->phys.vel[0], 378.0f, 0.5f); // 400 less a step of drag and brakes
    EXPECT_LE(veh->phys.vel[1], 0.0f);           // nothing left into the wall
    for (int i = 0; i < 5; ++i)
        Think(jeep);
    EXPECT_GT(jeep->currentOrigin[0], 90.0f);
    EXPECT_LE(jeep->currentOrigin[1], kReach);
}

// Into a corner both walls hold it: it stops there, in neither wall, however
// long it is pushed.
TEST_F(GameVehiclePhysics, JeepPushedIntoACornerStopsInIt)
{
    const struct
    {
        const char *what;
        float start[2];
        float vel[2];
    } cases[] = {
        {"north-east", {kReach - 30.0f, kReach - 5.0f}, {400.0f, 400.0f}},
        {"south-west", {-kReach + 5.0f, -kReach + 30.0f}, {-400.0f, -400.0f}},
    };
    for (const auto &c : cases)
    {
        Start(JeepEntity(c.start[0], c.start[1], 0));
        gentity *jeep = Vehicle(0);
        ScriptVehicle *veh = Rec(jeep);
        for (int i = 0; i < 20; ++i)
        {
            Vec3_Set(veh->phys.vel, c.vel[0], c.vel[1], 0.0f);
            Think(jeep);
            for (int k = 0; k < 2; ++k)
                ASSERT_LE(Float_Abs(jeep->currentOrigin[k]), kReach) << c.what << " think " << i;
        }
        for (int k = 0; k < 2; ++k)
            EXPECT_GT(Float_Abs(jeep->currentOrigin[k]), kReach - 0.5f) << c.what;
        EXPECT_NEAR(jeep->currentOrigin[2], 0.125f, 0.01f) << c.what;
        GameHarness_Stop(&harness);
    }
}

// Half a unit into a wall (or two), the jeep takes the first free point of
// the one-unit nudges in their order: its place tells which nudge freed it.
TEST_F(GameVehiclePhysics, JeepInAWallIsNudgedOutByTheFirstFreeOffset)
{
    const float in = kReach + 0.5f;
    const struct
    {
        const char *what;
        float at[2];
        float nudge[2];
    } cases[] = {
        {"east wall", {in, 0.0f}, {-1.0f, 0.0f}},   // (-1, 0, 1), the second offset
        {"north wall", {0.0f, in}, {0.0f, -1.0f}},  // (0, -1, 1), the third
        {"west wall", {-in, 0.0f}, {1.0f, 0.0f}},   // (1, 0, 1)
        {"south wall", {0.0f, -in}, {0.0f, 1.0f}},  // (0, 1, 1)
        {"north-east corner", {in, in}, {-1.0f, -1.0f}}, // (-1, -1, 1), the first with both
        {"south-west corner", {-in, -in}, {1.0f, 1.0f}},
        {"north-west corner", {-in, in}, {1.0f, -1.0f}},
    };
    for (const auto &c : cases)
    {
        Start(JeepEntity(0, 0, 0));
        gentity *jeep = Vehicle(0);
        ScriptVehicle *veh = Rec(jeep);
        float at[3] = {c.at[0], c.at[1], jeep->currentOrigin[2]};
        Vec3_Copy(at, veh->phys.origin);
        G_VehicleSetPose(jeep, at, jeep->currentAngles);
        Think(jeep);
        EXPECT_FLOAT_EQ(jeep->currentOrigin[0], c.at[0] + c.nudge[0]) << c.what;
        EXPECT_FLOAT_EQ(jeep->currentOrigin[1], c.at[1] + c.nudge[1]) << c.what;
        // Back on its wheels; the drop of one unit ended 0.125 above the floor,
        // so this step counted as off the ground.
        EXPECT_NEAR(jeep->currentOrigin[2], 0.125f, 0.01f) << c.what;
        GameHarness_Stop(&harness);
    }
}

// Deeper in than a unit nothing frees it: it is not on the ground, and it
// stays where it is, defined, think after think.
TEST_F(GameVehiclePhysics, JeepDeepInAWallStaysPutAndOffTheGround)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    float at[3] = {kReach + 5.0f, 0.0f, jeep->currentOrigin[2]};
    Vec3_Copy(at, veh->phys.origin);
    G_VehicleSetPose(jeep, at, jeep->currentAngles);
    for (int i = 0; i < 10; ++i)
    {
        Think(jeep);
        EXPECT_FALSE(veh->phys.onWalkableGround) << i;
    }
    EXPECT_FLOAT_EQ(jeep->currentOrigin[0], at[0]);
    EXPECT_FLOAT_EQ(jeep->currentOrigin[1], at[1]);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::isfinite(jeep->currentOrigin[k]) && std::isfinite(veh->phys.vel[k])) << k;
}

// A jeep that runs into another gives itself a recoil of 0.8 of its speed
// back (and a lift of 0.1) and the other a shove of 0.15 forward, once each
// step they touch; both hear "touch" naming the other. The impulses act at
// the next step and are then spent. (Map jeeps touch where their collision
// maps, 64 wide, overlap.)
TEST_F(GameVehiclePhysics, JeepsThatMeetShareSoftImpulses)
{
    Start(JeepEntity(0, 0, 0) + JeepEntity(100, 0, 0));
    gentity *a = Vehicle(0), *b = Vehicle(1);
    ASSERT_NE(b, nullptr);
    ScriptVehicle *va = Rec(a), *vb = Rec(b);
    // A has just moved 40 units east into B.
    Vec3_Copy(va->phys.origin, va->phys.prevOrigin);
    va->phys.origin[0] += 40.0f;
    G_VehicleSetPose(a, va->phys.origin, va->phys.angles);
    Vec3_Clear(va->phys.collisionImpulse);
    Vec3_Clear(vb->phys.collisionImpulse);
    Vec3_Set(va->phys.vel, 200.0f, 0.0f, 0.0f);
    g_notifies.clear();
    G_SetScriptEventHook(RecordNotify);
    G_VehicleTouchEntities(a, 0.05f);
    G_SetScriptEventHook(nullptr);
    EXPECT_NEAR(va->phys.collisionImpulse[0], -160.0f, 0.01f);
    EXPECT_NEAR(va->phys.collisionImpulse[1], 0.0f, 0.01f);
    EXPECT_NEAR(va->phys.collisionImpulse[2], 20.0f, 0.01f);
    EXPECT_NEAR(vb->phys.collisionImpulse[0], 30.0f, 0.01f);
    EXPECT_NEAR(vb->phys.collisionImpulse[2], 0.0f, 0.01f);
    const int na = G_EntityNumber(a), nb = G_EntityNumber(b);
    int aHeard = 0, bHeard = 0;
    for (const Notify &n : g_notifies)
    {
        aHeard += n.entity == na && n.name == "touch" && n.param == nb;
        bHeard += n.entity == nb && n.name == "touch" && n.param == na;
    }
    EXPECT_EQ(aHeard, 1);
    EXPECT_EQ(bHeard, 1);

    // A backs off; at B's next step its shove moves it on and is spent.
    G_VehicleSetPose(a, va->phys.prevOrigin, va->phys.angles);
    Vec3_Copy(va->phys.prevOrigin, va->phys.origin);
    const float bx = b->currentOrigin[0];
    Think(b);
    EXPECT_TRUE(Vec3_Equal(vb->phys.collisionImpulse, (const float[3]){0.0f, 0.0f, 0.0f}));
    EXPECT_GT(b->currentOrigin[0], bx + 1.0f);

    // Standing still, a jeep gives no impulses.
    Vec3_Clear(va->phys.vel);
    Vec3_Clear(va->phys.collisionImpulse);
    Vec3_Clear(vb->phys.collisionImpulse);
    G_VehicleTouchEntities(a, 0.05f);
    EXPECT_TRUE(Vec3_Equal(va->phys.collisionImpulse, (const float[3]){0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(Vec3_Equal(vb->phys.collisionImpulse, (const float[3]){0.0f, 0.0f, 0.0f}));
}

// A jeep moving a player it hits: the speed of the move decides the damage
// (from 10 MPH, 95 over the 40 MPH above that, 100 from 50 MPH); a player
// riding on top of it is carried and never hurt.
TEST_F(GameVehiclePhysics, PushedPlayersTakeDamageBySpeedAndRidersOnTopNone)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    gentity *player = SpawnPlayer(0, 45, 0, 10);
    const struct
    {
        float mph;
        bool onTop;
        int damage; // -1: none
    } cases[] = {
        {9.0f, false, -1}, {20.0f, false, 23}, {30.0f, false, 47}, {45.0f, false, 83},
        {60.0f, false, 100}, {90.0f, false, 100}, {30.0f, true, -1}, {60.0f, true, -1},
    };
    G_SetDamageEventHook(RecordDamage);
    for (const auto &c : cases)
    {
        g_damage.clear();
        Vec3_Clear(veh->phys.vel); // no collision damage of the touch itself
        veh->speed = 0.0f;
        const float start[3] = {45.0f, 0.0f, 10.0f};
        G_SetEntityOrigin(player, start);
        Vec3_Copy(start, player->client->ps.origin);
        player->state.groundEntityNum = c.onTop ? G_EntityNumber(jeep) : ENTITYNUM_WORLD;
        G_LinkEntity(player);
        const float move = c.mph * VEHICLE_MPH_TO_UPS * 0.05f;
        Vec3_Copy(veh->phys.origin, veh->phys.prevOrigin);
        veh->phys.prevOrigin[0] -= move;
        G_VehicleTouchEntities(jeep, 0.05f);
        int dealt = -1;
        for (const GameDamageEvent &e : g_damage)
        {
            if (e.entity == 0)
                dealt = e.damage;
        }
        EXPECT_EQ(dealt, c.damage) << c.mph << (c.onTop ? " on top" : "");
        EXPECT_NEAR(player->currentOrigin[0], 45.0f + move, 0.5f) << c.mph << (c.onTop ? " on top" : "");
    }
}

// Riders leave one at a time: the vehicle counts as ridden while anyone is
// still in it, so a gunner keeps his turret when the passenger gets out; the
// last one out leaves it unridden.
TEST_F(GameVehiclePhysics, GunnerKeepsFiringWhenAnotherRiderGetsOut)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    gentity *gunner = SpawnPlayer(0, -20, 0, 60);
    gentity *passenger = SpawnPlayer(1, 15, -30, 10);
    G_VehicleUse(jeep, gunner, gunner);
    G_VehicleUse(jeep, passenger, passenger);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_GUNNER);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 1), VEH_SLOT_PASSENGER);
    jeep->state.weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(jeep->state.weapon, 0);

    G_VehicleUse(jeep, passenger, passenger);
    ASSERT_FALSE(passenger->client->ps.pm_flags & 0x100000);
    EXPECT_TRUE(veh->flags & VEH_FLAG_DRIVEN);
    gunner->client->buttons = 0x1;
    const int before = jeep->state.eventSequence;
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([&] { Think(jeep); }, &error)) << error;
    ASSERT_EQ(jeep->state.eventSequence, before + 1);
    EXPECT_EQ(jeep->state.events[before & 3], EV_FIRE_WEAPON);

    gunner->client->buttons = 0;
    G_VehicleUse(jeep, gunner, gunner);
    EXPECT_FALSE(veh->flags & VEH_FLAG_DRIVEN);
}

// A weapon definition changed for one test and put back afterwards.
struct WeaponDefPatch
{
    WeaponDef *def;
    WeaponDef kept;
    explicit WeaponDefPatch(int weapon) : def(BG_GetWeaponDef(weapon)), kept(*def) {}
    ~WeaponDefPatch() { *def = kept; }
};

// A hit from a projectile weapon jolts the body: the direction split into
// pitch and roll in the vehicle's frame (scaled by maxBodyPitch 5 and
// maxBodyRoll 4), then a wobble of sin(720 t) fading over one second.
TEST_F(GameVehiclePhysics, ProjectileHitsJoltTheBodyIntoAFadingWobble)
{
    Start(JeepEntity(0, 0, 0, 90.0f));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(weapon, 0);
    WeaponDefPatch patch(weapon);
    gentity *attacker = G_Spawn();
    attacker->state.weapon = weapon;
    const float s = std::sqrt(0.5f);
    const struct
    {
        int type;
        float dir[3];
        float pitch, roll; // the jolt's parts; NAN: no jolt
    } cases[] = {
        {WEAPTYPE_PROJECTILE, {0, 1, 0}, 5.0f, 0.0f},   // along the heading (yaw 90)
        {WEAPTYPE_GRENADE, {-1, 0, 0}, 0.0f, -4.0f},    // toward the left
        {WEAPTYPE_PROJECTILE, {s, s, 0}, 5.0f * s, 4.0f * s},
        {WEAPTYPE_PROJECTILE, {0, 0, 1}, 0.0f, 0.0f},   // from below: no tilt, nothing undefined
        {WEAPTYPE_BULLET, {0, 1, 0}, NAN, NAN},
    };
    for (const auto &c : cases)
    {
        veh->joltAmplitude = 0.0f;
        veh->joltPitch = veh->joltRoll = 123.0f;
        patch.def->weaponType = static_cast<WeaponType>(c.type);
        G_VehiclePain(jeep, attacker, 10, nullptr, MOD_PROJECTILE, c.dir, 0, weapon);
        if (std::isnan(c.pitch))
        {
            EXPECT_EQ(veh->joltAmplitude, 0.0f) << c.type;
            continue;
        }
        EXPECT_EQ(veh->joltAmplitude, 1.0f);
        EXPECT_NEAR(veh->joltPitch, c.pitch, 1e-4f) << c.dir[0] << " " << c.dir[1] << " " << c.dir[2];
        EXPECT_NEAR(veh->joltRoll, c.roll, 1e-4f) << c.dir[0] << " " << c.dir[1] << " " << c.dir[2];
    }

    // The wobble: think k sets pitch part x sin(36 k) x (1 - 0.05 k).
    patch.def->weaponType = WEAPTYPE_PROJECTILE;
    const float ahead[3] = {0, 1, 0};
    G_VehiclePain(jeep, attacker, 10, nullptr, MOD_PROJECTILE, ahead, 0, weapon);
    const float *bodyPitch = &jeep->state.lerp.u.vehicle.bodyPitch;
    for (int k = 0; k < 6; ++k)
    {
        Think(jeep);
        const float expected = 5.0f * std::sin(36.0f * k * static_cast<float>(M_PI) / 180.0f) * (1.0f - 0.05f * k);
        EXPECT_NEAR(*bodyPitch, expected, 1e-3f) << k;
        EXPECT_NEAR(jeep->state.lerp.u.vehicle.bodyRoll, 0.0f, 1e-4f) << k;
    }
    for (int k = 6; k < 40; ++k)
        Think(jeep);
    EXPECT_LE(veh->joltAmplitude, 0.0f);
    EXPECT_LT(Float_Abs(*bodyPitch), 0.2f); // it has faded out
}

// The steering at speed: the yaw rate grows from nothing at 0.1 MPH to 90
// degrees per second at 30 MPH and full lock; the front wheels show ten times
// the step's turn (at most 45), mirrored while reversing.
TEST_F(GameVehiclePhysics, TurnRateGrowsWithSpeedAndTheWheelsShowIt)
{
    Start(JeepEntity(-300, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    gentity *driver = SpawnPlayer(0, -290, 30, 10);
    G_VehicleUse(jeep, driver, driver);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_DRIVER);
    const float lock5 = static_cast<int>(5.0f / 20.0f * 127.0f) / 127.0f; // 5 degrees: steer 31
    const struct
    {
        float speed; // units per second, along the heading
        float view;  // degrees left of the heading
        int throttle;
        float turn;  // degrees in the step
    } cases[] = {
        {1.0f, 30.0f, 127, 0.0f},                                    // below 0.1 MPH: no turn
        {600.0f, 30.0f, 127, 4.5f},                                  // above 30 MPH, full lock left
        {600.0f, -30.0f, 127, -4.5f},
        {600.0f, 5.0f, 127, 90.0f * lock5 * 0.05f},
        {600.0f, 5.0f, -127, 90.0f * lock5 * 0.05f},
        {264.0f, 30.0f, 127, 90.0f * (15.0f - 0.1f) / 29.9f * 0.05f}, // 15 MPH
    };
    for (const auto &c : cases)
    {
        const float yaw = veh->phys.angles[1];
        const float rad = yaw * static_cast<float>(M_PI) / 180.0f;
        const float home[3] = {-300.0f, 0.0f, jeep->currentOrigin[2]};
        G_VehicleSetPose(jeep, home, jeep->currentAngles);
        Vec3_Copy(jeep->currentOrigin, veh->phys.origin);
        Vec3_Set(veh->phys.vel, c.speed * std::cos(rad), c.speed * std::sin(rad), 0.0f);
        Steer(jeep, driver, c.throttle, c.view);
        Think(jeep);
        const float turn = Angle_Delta180(veh->phys.angles[1], yaw);
        EXPECT_NEAR(turn, c.turn, 0.01f) << c.speed << " " << c.view;
        EXPECT_NEAR(veh->phys.angVel[1], c.turn / 0.05f, 0.2f) << c.speed << " " << c.view;
        const float wheels = Float_Clamp(10.0f * c.turn, -45.0f, 45.0f) * (c.throttle < 0 ? -1.0f : 1.0f);
        EXPECT_NEAR(jeep->state.lerp.u.vehicle.steerYaw, wheels, 0.1f) << c.speed << " " << c.view;
    }
}

// The treads scroll by speed / 176 x dt x the file's scale in ms of material
// time, or by the debug dvar's scale when that is set; without scrolling
// treads the material time is -1.
TEST_F(GameVehiclePhysics, TreadsScrollWithSpeed)
{
    Start(JeepEntity(-300, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    Dvar *dvar = Dvar_LookupByName("vehTextureScrollScale");
    VehicleInfo *info = G_VehicleInfoForWrite(veh->infoIndex);
    const struct
    {
        float speed;
        const char *dvar;
        float fileScale;
        int scroll;
        int texureScroll;
    } cases[] = {
        {352.0f, "0", 1.0f, 100, 1}, {352.0f, "0", 2.5f, 250, 1}, {352.0f, "3", 2.5f, 300, 1},
        {0.0f, "0", 1.0f, 0, 1},     {352.0f, "0", 1.0f, -1, 0},
    };
    for (const auto &c : cases)
    {
        Dvar_SetFromText(dvar, c.dvar, DVAR_SOURCE_INTERNAL);
        info->texureScrollScale = c.fileScale;
        info->texureScroll = c.texureScroll;
        const float home[3] = {-300.0f, 0.0f, jeep->currentOrigin[2]};
        G_VehicleSetPose(jeep, home, jeep->currentAngles);
        Vec3_Copy(jeep->currentOrigin, veh->phys.origin);
        Vec3_Set(veh->phys.vel, c.speed, 0.0f, 0.0f);
        int &materialTime = jeep->state.lerp.u.vehicle.materialTime;
        materialTime = 1000;
        Think(jeep);
        EXPECT_NEAR(veh->speed, c.speed, 0.01f);
        EXPECT_EQ(materialTime, c.texureScroll ? 1000 + c.scroll : -1) << c.speed << " " << c.dvar << " " << c.fileScale;
    }
    Dvar_SetFromText(dvar, "0", DVAR_SOURCE_INTERNAL);
    info->texureScrollScale = 1.0f;
    info->texureScroll = 1;
}

// Turret weapons of test jeeps: a rifle firing every 120 ms ("gun_jeep")
// and one that fires no bullets ("rocket_jeep").
void AddTurretJeeps()
{
    const WeaponTestFile gun = WeaponFile_Rifle("jeep_gun_mp", {{"fireTime", "0.12"}});
    const WeaponTestFile rocket = WeaponFile_Rifle("jeep_rocket_mp", {{"weaponType", "projectile"}, {"projectileSpeed", "1000"}});
    GameHarness_AddPackFiles(
        {{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)},
         {"weapons/mp/" + rocket.name, WeaponFile_Text(rocket.keys)},
         {"vehicles/gun_jeep", VehicleFile_Text(VehicleFile_JeepKeys({{"turretWeapon", gun.name}}))},
         {"vehicles/rocket_jeep", VehicleFile_Text(VehicleFile_JeepKeys({{"turretWeapon", rocket.name}}))}});
}

// The gunner's turret fires while he holds attack, once per fire time
// (every third 50 ms think for 120 ms); the gun follows his view.
TEST_F(GameVehiclePhysics, GunnerTurretFiresOncePerFireTime)
{
    AddTurretJeeps();
    Start(JeepEntity(0, 0, 0, 0.0f, "gun_jeep"));
    gentity *jeep = Vehicle(0);
    ASSERT_EQ(jeep->state.weapon, BG_FindRegisteredWeapon("jeep_gun_mp"));
    ASSERT_EQ(BG_GetWeaponDef(jeep->state.weapon)->fireTime, 120);
    gentity *gunner = SpawnPlayer(0, -20, 0, 60);
    G_VehicleUse(jeep, gunner, gunner);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_GUNNER);
    gunner->client->ps.viewangles[0] = -10.0f;
    gunner->client->ps.viewangles[1] = 33.0f;
    const auto run = [&](int buttons, int thinks) {
        gunner->client->buttons = buttons;
        std::string fired, error;
        for (int i = 0; i < thinks; ++i)
        {
            const int before = jeep->state.eventSequence;
            EXPECT_TRUE(EngineEnv_Guarded([&] { Think(jeep); }, &error)) << error;
            fired += jeep->state.eventSequence != before ? "x" : ".";
        }
        return fired;
    };
    EXPECT_EQ(run(0x1, 10), "x..x..x..x");
    EXPECT_EQ(jeep->state.events[(jeep->state.eventSequence - 1) & 3], EV_FIRE_WEAPON);
    EXPECT_FLOAT_EQ(jeep->state.lerp.u.vehicle.gunYaw, 33.0f);
    EXPECT_FLOAT_EQ(jeep->state.lerp.u.vehicle.gunPitch, -10.0f);
    // Off the trigger it holds fire while the cooldown runs down; back on it
    // fires at once.
    EXPECT_EQ(run(0, 3), "...");
    EXPECT_EQ(run(0x1, 4), "x..x");
    // Out of the seat the gun rests.
    gunner->client->buttons = 0;
    G_VehicleUse(jeep, gunner, gunner);
    Think(jeep);
    EXPECT_EQ(jeep->state.lerp.u.vehicle.gunYaw, 0.0f);
    EXPECT_EQ(jeep->state.lerp.u.vehicle.gunPitch, 0.0f);
}

// A turret weapon that fires no bullets, or a model without "tag_flash", is
// a drop error when the gunner pulls the trigger.
TEST_F(GameVehiclePhysics, GunnerTurretErrorsAreDrops)
{
    const struct
    {
        const char *type;
        bool dropFlash;
        std::string error;
    } cases[] = {
        {"rocket_jeep", false, "FireTurret(): WeapDef is not a bullet type."},
        {"gun_jeep", true, "Couldn't find tag \"tag_flash\" on vehicle (entity "},
    };
    for (const auto &c : cases)
    {
        AddTurretJeeps();
        Start(JeepEntity(0, 0, 0, 0.0f, c.type));
        gentity *jeep = Vehicle(0);
        ASSERT_GT(jeep->state.weapon, 0) << c.type;
        gentity *gunner = SpawnPlayer(0, -20, 0, 60);
        G_VehicleUse(jeep, gunner, gunner);
        ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_GUNNER);
        if (c.dropFlash)
            Rec(jeep)->boneFlash[0] = -1;
        gunner->client->buttons = 0x1;
        std::string error;
        EXPECT_FALSE(EngineEnv_Guarded([&] { Think(jeep); }, &error)) << c.type;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        GameHarness_Stop(&harness);
    }
}

// The wheel points in the model frame: as tagged while nobody rides, drawn
// in to 2 units inside the box (45) under a rider; a wheel without its
// tag is a drop error naming it.
TEST_F(GameVehiclePhysics, WheelPointsComeFromTheTagsAndShrinkUnderARider)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    float offset[3];
    G_VehicleWheelOffset(jeep, 1, offset);
    EXPECT_NEAR(offset[0], 40.0f, 1e-3f);
    EXPECT_NEAR(offset[1], -30.0f, 1e-3f);
    EXPECT_NEAR(offset[2], 0.0f, 1e-3f);
    veh->flags |= VEH_FLAG_DRIVEN;
    G_VehicleWheelOffset(jeep, 1, offset);
    EXPECT_NEAR(offset[0], 40.0f * 43.0f / 50.0f, 1e-3f);
    EXPECT_NEAR(offset[1], -30.0f * 43.0f / 50.0f, 1e-3f);
    veh->flags &= ~VEH_FLAG_DRIVEN;
    veh->boneWheel[2] = -1;
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { G_VehicleWheelOffset(jeep, 2, offset); }, &error));
    EXPECT_NE(error.find("Script vehicle [test_jeep] needs [tag_wheel_back_left]"), std::string::npos) << error;
}

// Left wheels on an 8-unit ledge: the body rolls toward the fitted wheel
// plane, atan(8 / 60), easing 0.3 of the way each think (rate 6 over 0.05 s),
// left side up; the pitch stays level.
TEST_F(GameVehiclePhysics, WheelsOnALedgeRollTheBodyByEasing)
{
    Start(JeepEntity(0, 0, 0), {BspTestBrush{{-100.0f, 20.0f, 0.0f}, {100.0f, 100.0f, 8.0f}, 0, {}}});
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    const float target = std::atan(8.0f / 60.0f) * 180.0f / static_cast<float>(M_PI);
    // Start level and let it settle.
    float level0[3] = {0.0f, 0.0f, 0.0f};
    Vec3_Copy(level0, veh->phys.angles);
    G_VehicleSetPose(jeep, jeep->currentOrigin, level0);
    float expected = 0.0f;
    for (int k = 0; k < 6; ++k)
    {
        Think(jeep);
        expected += (target - expected) * 0.3f;
        EXPECT_NEAR(veh->phys.angles[2], expected, 0.01f) << k;
        EXPECT_NEAR(veh->phys.angles[0], 0.0f, 0.01f) << k;
        EXPECT_NEAR(jeep->currentAngles[2], expected, 0.01f) << k;
    }
    for (int k = 0; k < 30; ++k)
        Think(jeep);
    EXPECT_NEAR(veh->phys.angles[2], target, 0.01f);
    // The body sits on the plane through the wheels: 4 up at its middle.
    EXPECT_NEAR(jeep->currentOrigin[2], 4.125f, 0.05f);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::isfinite(jeep->currentOrigin[k])) << k;
}

// The ground probe: a jeep on the floor rising slowly (velocity into the
// floor's normal 10 or less) still stands on it; rising faster it has left it.
TEST_F(GameVehiclePhysics, RisingFasterThanTenLeavesTheGround)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    const struct
    {
        float vz;
        bool walkable;
    } cases[] = {{0.0f, true}, {5.0f, true}, {10.0f, true}, {11.0f, false}, {50.0f, false}};
    for (const auto &c : cases)
    {
        const float home[3] = {0.0f, 0.0f, 0.125f};
        Vec3_Copy(home, veh->phys.origin);
        G_VehicleSetPose(jeep, home, jeep->currentAngles);
        Vec3_Set(veh->phys.vel, 0.0f, 0.0f, c.vz);
        Think(jeep);
        EXPECT_EQ(veh->phys.onWalkableGround != 0, c.walkable) << c.vz;
    }
}

// One ground step: the speed is the forward part of the velocity (a jeep
// sliding sideways has none), and below 5 units per second the velocity
// stops.
TEST_F(GameVehiclePhysics, GroundStepSpeedIsTheForwardPartAndSlowOnesStop)
{
    Start(JeepEntity(-200, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    const struct
    {
        float vel[2];
        float speed;
        bool stops;
    } cases[] = {
        {{300.0f, 0.0f}, 300.0f, false}, {{-300.0f, 0.0f}, 300.0f, false}, {{0.0f, 300.0f}, 0.0f, false},
        {{4.9f, 0.0f}, 4.9f, true},      {{6.0f, 0.0f}, 6.0f, false},
    };
    for (const auto &c : cases)
    {
        const float home[3] = {-200.0f, 0.0f, 0.125f};
        Vec3_Copy(home, veh->phys.origin);
        G_VehicleSetPose(jeep, home, (const float[3]){0.0f, 0.0f, 0.0f});
        Vec3_Clear(veh->phys.angles);
        Vec3_Set(veh->phys.vel, c.vel[0], c.vel[1], 0.0f);
        Think(jeep);
        EXPECT_NEAR(veh->speed, c.speed, 0.01f) << c.vel[0] << " " << c.vel[1];
        EXPECT_EQ(Vec3_Length(veh->phys.vel) == 0.0f, c.stops) << c.vel[0] << " " << c.vel[1];
    }
}

// The engine step pulls the velocity 0.6 of the way toward the heading
// (losing the square of the cosine between), or toward the reversed heading
// when moving backward; pushing forward while rolling back brakes as well.
TEST_F(GameVehiclePhysics, AccelerationPullsTheVelocityTowardTheHeading)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    veh->phys.onWalkableGround = 1;
    // Sideways to a heading of 60 degrees: w = normalised (v + (h - v) 0.6).
    const float h[2] = {0.5f, std::sqrt(3.0f) * 0.5f};
    float w[2] = {1.0f + (h[0] - 1.0f) * 0.6f, h[1] * 0.6f};
    Vec2_Normalize(w);
    const float keep = w[0] * w[0] * 100.0f;
    const struct
    {
        float yaw;
        float vel[2];
        float engine;
        float velAfter[2];
        float accel[2];
    } cases[] = {
        // Pulled round toward the heading, braked by 1.1 per second.
        {60.0f, {100.0f, 0.0f}, 0.0f, {w[0] * keep, w[1] * keep}, {-1.1f * w[0] * keep, -1.1f * w[1] * keep}},
        // Backward along the heading: kept; the engine pushes and brakes.
        {0.0f, {-100.0f, 0.0f}, 6600.0f, {-100.0f, 0.0f}, {110.0f + 6600.0f / 5200.0f, 0.0f}},
        // Forward with the engine on: drag only.
        {0.0f, {100.0f, 0.0f}, 6600.0f, {100.0f, 0.0f}, {-10.0f + 6600.0f / 5200.0f, 0.0f}},
    };
    for (const auto &c : cases)
    {
        Vec3_Set(veh->phys.angles, 0.0f, c.yaw, 0.0f);
        Vec3_Set(veh->phys.vel, c.vel[0], c.vel[1], 0.0f);
        float accel[3];
        G_VehicleAcceleration(jeep, c.engine, accel);
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_NEAR(veh->phys.vel[k], c.velAfter[k], 0.01f) << c.yaw << " " << c.vel[0] << " " << k;
            EXPECT_NEAR(accel[k], c.accel[k], 0.01f) << c.yaw << " " << c.vel[0] << " " << k;
        }
        EXPECT_NEAR(accel[2], 0.0f, 0.001f);
    }
    // Off walkable ground gravity pulls as well.
    veh->phys.onWalkableGround = 0;
    Vec3_Clear(veh->phys.vel);
    float accel[3];
    G_VehicleAcceleration(jeep, 0.0f, accel);
    EXPECT_NEAR(accel[2], -800.0f, 0.01f);
}

// A low, wide mover is tested as a cube as tall as it is wide: a flat
// platform just above the jeep's collision map touches it (and, damageable,
// is crushed by the moving jeep); one far above does not.
TEST_F(GameVehiclePhysics, FlatMoversAreTouchedAsCubes)
{
    const struct
    {
        float bottom;
        bool touched;
    } cases[] = {{70.0f, true}, {140.0f, false}};
    for (const auto &c : cases)
    {
        Start(JeepEntity(0, 0, 0));
        gentity *jeep = Vehicle(0);
        ScriptVehicle *veh = Rec(jeep);
        gentity *mover = G_Spawn();
        mover->state.eType = ET_SCRIPTMOVER;
        mover->contents = 1;
        mover->takeDamage = 1;
        mover->health = 100;
        Vec3_Set(mover->mins, -50.0f, -50.0f, 0.0f);
        Vec3_Set(mover->maxs, 50.0f, 50.0f, 4.0f);
        const float at[3] = {0.0f, 0.0f, c.bottom};
        G_SetEntityOrigin(mover, at);
        G_LinkEntity(mover);
        Vec3_Set(veh->phys.vel, 100.0f, 0.0f, 0.0f);
        g_damage.clear();
        g_notifies.clear();
        G_SetDamageEventHook(RecordDamage);
        G_SetScriptEventHook(RecordNotify);
        G_VehicleTouchEntities(jeep, 0.05f);
        G_SetDamageEventHook(nullptr);
        G_SetScriptEventHook(nullptr);
        int touches = 0, crushes = 0;
        for (const Notify &n : g_notifies)
            touches += n.entity == G_EntityNumber(mover) && n.name == "touch";
        for (const GameDamageEvent &e : g_damage)
            crushes += e.entity == G_EntityNumber(mover) && e.damage == 999999 && e.meansOfDeath == MOD_CRUSH;
        EXPECT_EQ(touches, c.touched ? 1 : 0) << c.bottom;
        EXPECT_EQ(crushes, c.touched ? 1 : 0) << c.bottom;
        GameHarness_Stop(&harness);
    }
}

// A wheel lifted clear of the ground falls at 800 units per second squared
// step by step (2, 4, 6... units a step) until it meets the ground again;
// the body follows the wheels down.
TEST_F(GameVehiclePhysics, LiftedWheelsFallWithGravity)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    for (int i = 0; i < VEHICLE_WHEELS; ++i)
        veh->phys.wheelHeight[i] = 100.0f;
    float expected = 100.0f;
    for (int k = 1; k <= 5; ++k)
    {
        Think(jeep);
        expected -= 2.0f * k;
        EXPECT_NEAR(jeep->currentOrigin[2], expected, 0.01f) << k;
        EXPECT_NEAR(veh->phys.wheelFallSpeed[0], -40.0f * k, 0.01f) << k;
    }
    for (int k = 0; k < 40; ++k)
        Think(jeep);
    EXPECT_NEAR(jeep->currentOrigin[2], 0.125f, 0.01f);
    EXPECT_EQ(veh->phys.wheelFallSpeed[0], 0.0f);
}

// One wheel (front right) up on a 40-unit block: the wheel plane through
// the front left wheel would leave it 18.4 above, more than the suspension
// travel of 8, so the plane is raised to leave it 8 above: the body sits at
// 10.41 / 0.9203 over the floor.
TEST_F(GameVehiclePhysics, SuspensionTravelRaisesTheBodyOverAHighWheel)
{
    Start(JeepEntity(0, 0, 0), {BspTestBrush{{20.0f, -60.0f, 0.0f}, {60.0f, -10.0f, 40.0f}, 0, {}}});
    gentity *jeep = Vehicle(0);
    for (int k = 0; k < 3; ++k)
        Think(jeep);
    EXPECT_NEAR(jeep->currentOrigin[2], 0.125f + 10.41f / 0.9203f, 0.05f);
}

// Under a rider the wheel points are drawn in (to 43 of 50 units from the
// middle), so the same ledge rolls the body further, atan(8 / 51.6); the
// body is not put on the wheel plane (4.125 up): its box, stuck in the
// ledge, steps up onto it.
TEST_F(GameVehiclePhysics, RiddenJeepOnALedgeRollsOnItsDrawnInWheels)
{
    Start(JeepEntity(0, 0, 0), {BspTestBrush{{-100.0f, 20.0f, 0.0f}, {100.0f, 100.0f, 8.0f}, 0, {}}});
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    gentity *driver = SpawnPlayer(0, 20, 30, 10);
    G_VehicleUse(jeep, driver, driver);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_DRIVER);
    const float z = jeep->currentOrigin[2];
    for (int k = 0; k < 40; ++k)
    {
        Steer(jeep, driver, 0, 0.0f);
        Think(jeep);
    }
    const float target = std::atan(8.0f / (2.0f * 30.0f * 43.0f / 50.0f)) * 180.0f / static_cast<float>(M_PI);
    EXPECT_NEAR(veh->phys.angles[2], target, 0.01f);
    EXPECT_NEAR(z, 4.125f, 0.01f); // where the unridden plant left it
    EXPECT_GE(jeep->currentOrigin[2], 8.0f);
    EXPECT_LE(jeep->currentOrigin[2], 8.5f);
}

// A player the jeep pushes against a wall has nowhere to go: he is crushed.
TEST_F(GameVehiclePhysics, PlayerPinnedAgainstAWallIsCrushed)
{
    Start(JeepEntity(440, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    gentity *player = SpawnPlayer(0, 480, 0, 10);
    const float at[3] = {480.0f, 0.0f, 10.0f};
    G_SetEntityOrigin(player, at);
    Vec3_Copy(at, player->client->ps.origin);
    player->state.groundEntityNum = ENTITYNUM_WORLD;
    G_LinkEntity(player);
    Vec3_Clear(veh->phys.vel);
    Vec3_Copy(veh->phys.origin, veh->phys.prevOrigin);
    veh->phys.prevOrigin[0] -= 60.0f * VEHICLE_MPH_TO_UPS * 0.05f;
    g_damage.clear();
    G_SetDamageEventHook(RecordDamage);
    G_VehicleTouchEntities(jeep, 0.05f);
    G_SetDamageEventHook(nullptr);
    ASSERT_EQ(g_damage.size(), 1u);
    EXPECT_EQ(g_damage[0].entity, 0);
    EXPECT_EQ(g_damage[0].damage, 999999);
    EXPECT_EQ(g_damage[0].meansOfDeath, MOD_CRUSH);
}

// Riders sit on their seat's tag: the driver and the passenger 35 units
// below theirs, the gunner on his.
TEST_F(GameVehiclePhysics, RidersSitOnTheirSeatTags)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    const struct
    {
        float at[3];
        int slot;
        float seat[3]; // the tag in the model frame, then the rider's height below it
        float below;
    } cases[] = {
        {{20, 30, 10}, VEH_SLOT_DRIVER, {10, 15, 40}, 35.0f},
        {{15, -30, 10}, VEH_SLOT_PASSENGER, {10, -15, 40}, 35.0f},
        {{-20, 0, 60}, VEH_SLOT_GUNNER, {-20, 0, 60}, 0.0f},
    };
    int slot = 0;
    for (const auto &c : cases)
    {
        gentity *rider = SpawnPlayer(slot, c.at[0], c.at[1], c.at[2]);
        G_VehicleUse(jeep, rider, rider);
        ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, slot), c.slot);
        G_FollowTag(rider);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rider->currentOrigin[k], jeep->currentOrigin[k] + c.seat[k] - (k == 2 ? c.below : 0.0f), 0.01f)
                << c.slot << " " << k;
        ++slot;
    }
}

// Collision damage is the driver's doing; without a driver the world's.
TEST_F(GameVehiclePhysics, CollisionDamageComesFromTheDriver)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    gentity *victim = SpawnPlayer(1, 150, 0, 10);
    gentity *driver = SpawnPlayer(0, 20, 30, 10);
    G_SetDamageEventHook(RecordDamage);
    const struct
    {
        bool driven;
        int attacker;
    } cases[] = {{false, ENTITYNUM_WORLD}, {true, 0}};
    for (const auto &c : cases)
    {
        veh->speed = 0.0f;
        if (c.driven)
            G_VehicleUse(jeep, driver, driver);
        ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), c.driven ? VEH_SLOT_DRIVER : -1);
        g_damage.clear();
        Vec3_Set(veh->phys.vel, 176.0f, 0.0f, 0.0f);
        veh->speed = 176.0f;
        G_VehicleTouch(jeep, victim, 1);
        ASSERT_EQ(g_damage.size(), 1u) << c.driven;
        EXPECT_EQ(g_damage[0].attacker, c.attacker) << c.driven;
        EXPECT_EQ(g_damage[0].inflictor, G_EntityNumber(jeep)) << c.driven;
        EXPECT_EQ(g_damage[0].entity, 1) << c.driven;
    }
}

// Grenade damage: a heavy-explosive grenade is judged by heavyExplosiveDamage,
// any other by grenadeDamage.
TEST_F(GameVehiclePhysics, HeavyExplosivesAreJudgedApartFromGrenades)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    VehicleInfo *info = G_VehicleInfoForWrite(Rec(jeep)->infoIndex);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    WeaponDefPatch patch(weapon);
    const struct
    {
        int explosion; // 6: "heavy explosive"
        int grenade, heavy;
        bool immune;
    } cases[] = {{0, 1, 0, false}, {0, 0, 1, true}, {6, 1, 0, true}, {6, 0, 1, false}};
    const int kept[2] = {info->grenadeDamage, info->heavyExplosiveDamage};
    for (const auto &c : cases)
    {
        patch.def->projExplosionType = c.explosion;
        info->grenadeDamage = c.grenade;
        info->heavyExplosiveDamage = c.heavy;
        for (int mod : {MOD_GRENADE, MOD_GRENADE_SPLASH})
            EXPECT_EQ(G_VehicleImmuneToDamage(jeep, mod, 0, weapon), c.immune) << c.explosion << " " << c.grenade;
    }
    info->grenadeDamage = kept[0];
    info->heavyExplosiveDamage = kept[1];
}

// A sticky grenade lying on the jeep rides with it: moved and turned with
// the body about its middle. A move and turn too small to count (squares
// below 0.001) leave it.
TEST_F(GameVehiclePhysics, StickyGrenadeOnTheJeepRidesWithIt)
{
    Start(JeepEntity(0, 0, 0));
    gentity *jeep = Vehicle(0);
    ScriptVehicle *veh = Rec(jeep);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    WeaponDefPatch patch(weapon);
    patch.def->stickiness = STICK_ALL;
    const struct
    {
        float move[3];
        float yaw;
        float expected[3];
    } cases[] = {
        {{10, 0, 0}, 90.0f, {10, 20, 70}},
        {{0.02f, 0, 0}, 0.02f, {20, 0, 70}},
    };
    for (const auto &c : cases)
    {
        const float home[3] = {0.0f, 0.0f, 0.125f};
        const float level0[3] = {0.0f, 0.0f, 0.0f};
        G_VehicleSetPose(jeep, home, level0);
        Vec3_Copy(home, veh->phys.prevOrigin);
        Vec3_Copy(level0, veh->phys.prevAngles);
        gentity *grenade = G_Spawn();
        grenade->state.eType = ET_MISSILE;
        grenade->state.weapon = weapon;
        grenade->contents = 0x2100;
        Vec3_Set(grenade->mins, -1, -1, -1);
        Vec3_Set(grenade->maxs, 1, 1, 1);
        const float on[3] = {20.0f, 0.0f, 70.0f};
        G_SetEntityOrigin(grenade, on);
        grenade->state.groundEntityNum = G_EntityNumber(jeep);
        G_LinkEntity(grenade);
        Vec3_Add(home, c.move, veh->phys.origin);
        Vec3_Set(veh->phys.angles, 0.0f, c.yaw, 0.0f);
        G_VehicleSetPose(jeep, veh->phys.origin, veh->phys.angles);
        G_VehicleTouchEntities(jeep, 0.05f);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(grenade->currentOrigin[k], c.expected[k], 0.005f) << c.yaw << " " << k;
            EXPECT_NEAR(grenade->state.lerp.pos.trBase[k], c.expected[k], 0.005f) << c.yaw << " " << k;
        }
        EXPECT_NEAR(grenade->currentAngles[1], c.yaw > 1.0f ? c.yaw : 0.0f, 0.005f);
        G_ReleaseEntity(grenade);
    }
}

// The engine dvars accept any float up to the largest: a driven jeep under
// the extremes keeps a defined place and velocity, and stays within the
// top speed.
TEST_F(GameVehiclePhysics, DrivenJeepStaysDefinedUnderExtremeEngineDvars)
{
    const struct
    {
        std::vector<std::pair<const char *, const char *>> dvars;
        bool moves; // it gets going
    } cases[] = {
        {{{"vehTestHorsepower", "3e38"}}, true},
        {{{"vehTestHorsepower", "3e38"}, {"vehTestWeight", "1e-30"}}, true},
        {{{"vehTestWeight", "1e-30"}}, true},
        {{{"vehTestWeight", "3e38"}}, false},
        {{{"vehTestMaxMPH", "3e38"}}, true},
    };
    for (const auto &c : cases)
    {
        Start(JeepEntity(-300, 0, 0));
        gentity *jeep = Vehicle(0);
        ScriptVehicle *veh = Rec(jeep);
        gentity *driver = SpawnPlayer(0, -280, 30, 10);
        G_VehicleUse(jeep, driver, driver);
        ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_DRIVER);
        std::string what;
        std::vector<std::pair<Dvar *, std::string>> kept;
        for (const auto &[name, value] : c.dvars)
        {
            Dvar *dvar = Dvar_LookupByName(name);
            kept.push_back({dvar, Dvar_FormatValue(dvar, dvar->current)});
            Dvar_SetFromText(dvar, value, DVAR_SOURCE_INTERNAL);
            what += std::string(name) + " " + value + " ";
        }
        const float top = Dvar_LookupByName("vehTestMaxMPH")->current.value * VEHICLE_MPH_TO_UPS;
        const float startX = jeep->currentOrigin[0];
        std::string error;
        for (int i = 0; i < 10; ++i)
        {
            Steer(jeep, driver, 127, 0.0f);
            ASSERT_TRUE(EngineEnv_Guarded([&] { Think(jeep); }, &error)) << error;
        }
        for (const auto &[dvar, value] : kept)
            Dvar_SetFromText(dvar, value.c_str(), DVAR_SOURCE_INTERNAL);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_TRUE(std::isfinite(jeep->currentOrigin[k])) << what << k;
            EXPECT_TRUE(std::isfinite(veh->phys.vel[k])) << what << k;
        }
        EXPECT_LE(Vec3_Length(veh->phys.vel), top * 1.001f) << what;
        EXPECT_TRUE(std::isfinite(veh->speed)) << what;
        EXPECT_EQ(jeep->currentOrigin[0] > startX + 10.0f, c.moves) << what;
        GameHarness_Stop(&harness);
    }
}

// A jeep model whose gun hangs under its turret: "tag_barrel" a child of
// "tag_turret" (at -20, 0, 60), "tag_flash" and "tag_flash_11" children of
// the barrel, 50 units ahead of the turret; wheels and seats as the test jeep.
std::vector<FsTestZipEntry> TurretJeepModelFiles()
{
    XPartsTest parts;
    parts.roots = {"tag_origin"};
    const struct
    {
        const char *name;
        int parent;
        float at[3];
    } bones[] = {
        {"tag_wheel_front_left", 0, {40, 30, 0}}, {"tag_wheel_front_right", 0, {40, -30, 0}},
        {"tag_wheel_back_left", 0, {-40, 30, 0}}, {"tag_wheel_back_right", 0, {-40, -30, 0}},
        {"tag_driver", 0, {10, 15, 40}},          {"tag_passenger", 0, {10, -15, 40}},
        {"tag_gunner", 0, {-20, 0, 60}},          {"tag_body", 0, {0, 0, 20}},
        {"tag_turret", 0, {-20, 0, 60}},          {"tag_barrel", 9, {10, 0, 0}},
        {"tag_flash", 10, {40, 0, 0}},            {"tag_flash_11", 10, {40, 5, 0}},
    };
    for (const auto &b : bones)
        parts.bones.push_back({b.name, b.parent, {b.at[0], b.at[1], b.at[2]}, {0, 0, 0}, 1});
    XModelTest model;
    model.radius = 60.0f;
    model.hitBoxBones = static_cast<int>(parts.bones.size()) + 1;
    model.lods[0] = {1000.0f, "turret_jeep_lod0", {"body"}};
    XSurfTest surf;
    surf.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    surf.triangles = {0, 1, 2};
    return {{"xmodel/turret_jeep", XModelTest_File(model)},
            {"xmodelparts/turret_jeep_lod0", XPartsTest_File(parts)},
            {"xmodelsurfs/turret_jeep_lod0", XSurfsTest_File({surf})}};
}

// A damage trigger (inline model 1, 64 wide and high) at a point.
std::string DamageTrigger(float x, float y)
{
    char text[160];
    snprintf(text, sizeof(text), "{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"origin\" \"%g %g 0\"\n}\n", x, y);
    return text;
}

int CountNotifies(int entity, const char *name)
{
    int count = 0;
    for (const Notify &n : g_notifies)
        count += n.entity == entity && n.name == name;
    return count;
}

// The gunner's shots leave the gun as the turret is turned: with the gun
// turned 90 degrees left they hit a target on the jeep's left, not one
// ahead.
TEST_F(GameVehiclePhysics, GunnerShotsFollowTheTurnedTurret)
{
    AddTurretJeeps();
    GameHarness_AddPackFiles(TurretJeepModelFiles());
    std::string jeepText = JeepEntity(0, 0, 0, 0.0f, "gun_jeep");
    jeepText.replace(jeepText.find("\"model\" \"test_jeep\""), strlen("\"model\" \"test_jeep\""),
                     "\"model\" \"turret_jeep\"");
    Start(jeepText + DamageTrigger(-20, 250) + DamageTrigger(250, 0));
    gentity *jeep = Vehicle(0);
    gentity *left = GameHarness_FindClass("trigger_damage");
    ASSERT_NE(left, nullptr);
    gentity *ahead = nullptr;
    for (int i = G_EntityNumber(left) + 1; i < level.num_entities && !ahead; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].classname &&
            !strcmp(Scr_StringText(g_entities[i].classname), "trigger_damage"))
            ahead = &g_entities[i];
    }
    ASSERT_NE(ahead, nullptr);
    ASSERT_LT(left->currentOrigin[0], 0.0f);
    gentity *gunner = SpawnPlayer(0, -20, 0, 60);
    G_VehicleUse(jeep, gunner, gunner);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_GUNNER);
    gunner->client->ps.viewangles[1] = 90.0f;
    Think(jeep); // the gun takes the gunner's yaw
    ASSERT_FLOAT_EQ(jeep->state.lerp.u.vehicle.gunYaw, 90.0f);
    Think(jeep);
    Think(jeep);
    g_notifies.clear();
    G_SetScriptEventHook(RecordNotify);
    gunner->client->buttons = 0x1;
    const int before = jeep->state.eventSequence;
    Think(jeep);
    G_SetScriptEventHook(nullptr);
    ASSERT_EQ(jeep->state.eventSequence, before + 1) << "it fired";
    EXPECT_EQ(CountNotifies(G_EntityNumber(left), "damage"), 1);
    EXPECT_EQ(CountNotifies(G_EntityNumber(ahead), "damage"), 0);
}

// The collision map is found by the model's name (the targetname's
// "xmodel/" or "xmodel\" taken off, without case); one without a brush model
// or none at all leaves the vehicle on its model bounds with a warning.
TEST_F(GameVehiclePhysics, CollisionMapsAreFoundByTheModelName)
{
    const struct
    {
        const char *collmap; // entity text after the classname, null: none
        int spawnflags;
        int index;           // brush model taken
        int contents;
        const char *warning; // "": none
    } cases[] = {
        {"\"targetname\" \"test_jeep\"\n\"model\" \"*1\"\n", 1, 1, 0xa00000, ""},
        // Four backslashes in the map text make one in the targetname.
        {"\"targetname\" \"XMODEL\\\\\\\\Test_Jeep\"\n\"model\" \"*1\"\n", 0, 1, 0x800000, ""},
        {"\"targetname\" \"xmodel/other_jeep\"\n\"model\" \"*1\"\n", 1, 0, 0x202080,
         "WARNING: Cannot find vehicle collmap for [test_jeep]\n"},
        {"\"targetname\" \"xmodel/test_jeep\"\n", 1, 0, 0x202080,
         "WARNING: Cannot use empty vehicle collmap for [test_jeep]\n"},
        {nullptr, 0, 0, 0x2080, "WARNING: Cannot find vehicle collmap for [test_jeep]\n"},
    };
    for (const auto &c : cases)
    {
        std::string entities = JeepEntity(0, 0, 0);
        if (!c.spawnflags)
            entities.replace(entities.find("\"spawnflags\" \"1\""), strlen("\"spawnflags\" \"1\""), "\"spawnflags\" \"0\"");
        if (c.collmap)
            entities += std::string("{\n\"classname\" \"script_vehicle_collmap\"\n") + c.collmap + "}\n";
        Start(entities, {}, false);
        gentity *jeep = Vehicle(0);
        const std::string what = c.collmap ? c.collmap : "none";
        EXPECT_EQ(jeep->state.index, c.index) << what;
        EXPECT_EQ(jeep->contents, c.contents) << what;
        // Attached again, it says the same.
        EngineEnv_StartPrintCollect();
        G_AttachVehicleCollmap(jeep);
        const std::string printed = EngineEnv_Printed();
        EngineEnv_StopPrintCollect();
        if (c.warning[0])
            EXPECT_NE(printed.find(c.warning), std::string::npos) << what << printed;
        else
            EXPECT_EQ(printed.find("WARNING"), std::string::npos) << what << printed;
        GameHarness_Stop(&harness);
    }
}

// A map vehicle of a type that needs no wheels ("boat") on a model without
// wheel tags loads and runs: it plants no wheels, stays level and settles
// on the floor on its box.
TEST_F(GameVehiclePhysics, WheellessTypeRunsWithoutWheelTags)
{
    std::string boat = JeepEntity(0, 0, 40, 30.0f, "veh_00");
    const std::string jeepModel = "\"model\" \"test_jeep\"";
    boat.replace(boat.find(jeepModel), jeepModel.size(), "\"model\" \"test_heli\"");
    Start(boat, {}, false);
    gentity *vehicle = Vehicle(0);
    ASSERT_NE(vehicle, nullptr);
    ScriptVehicle *veh = Rec(vehicle);
    ASSERT_EQ(G_VehicleEntityInfo(vehicle)->type, VEH_BOAT);
    ASSERT_LT(veh->boneWheel[0], 0);
    std::string error;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(EngineEnv_Guarded([&] { GameHarness_Frame(&harness); }, &error)) << error;
    EXPECT_TRUE(veh->flags & VEH_FLAG_FIRST_THINK_DONE);
    EXPECT_NEAR(vehicle->currentOrigin[2], 0.125f, 0.2f);
    EXPECT_NEAR(vehicle->currentAngles[0], 0.0f, 1e-3f);
    EXPECT_NEAR(vehicle->currentAngles[1], 30.0f, 1e-3f);
    EXPECT_NEAR(vehicle->currentAngles[2], 0.0f, 1e-3f);
}

// Script vehicles for the methods: a helicopter as "spawnhelicopter" makes
// it, and a jeep-type vehicle of class "script_vehicle".
class GameVehicleMethods : public GameVehiclePhysics
{
protected:
    gentity *ScriptVehicleOf(const char *type, const char *model, float x = 0.0f)
    {
        gentity *e = G_Spawn();
        e->classname = Scr_InternText("script_vehicle");
        const float at[3] = {x, 0.0f, 200.0f};
        G_SetEntityOrigin(e, at);
        level.initializing = 1;
        std::string error;
        if (!strcmp(type, "test_heli"))
            EXPECT_TRUE(EngineEnv_Guarded([&] { G_SpawnHelicopter(e, nullptr, type, model); }, &error)) << error;
        else
        {
            e->model = static_cast<uint16_t>(G_ModelIndex(model));
            EXPECT_TRUE(EngineEnv_Guarded([&] { G_SpawnVehicle(e, type); }, &error)) << error;
        }
        level.initializing = 0;
        e->health = 100;
        return e;
    }
};

// The setters store what they are given (speeds in MPH as units per
// second, hover values as given) and refuse what the rules forbid.
TEST_F(GameVehicleMethods, SettersStoreTheirValuesAndCheckThem)
{
    Start("");
    gentity *heli = ScriptVehicleOf("test_heli", "test_heli");
    gentity *jeep = ScriptVehicleOf("test_jeep", "test_jeep", 300.0f);
    ScriptVehicle *h = Rec(heli), *j = Rec(jeep);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(j, nullptr);
    gentity *target = G_Spawn();

    // Speeds: a helicopter's acceleration is capped to the goal speed per
    // second while it is slower than that; the deceleration defaults to half.
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(10), F(4), F(2)}), "");
    EXPECT_FLOAT_EQ(h->goalSpeed, 176.0f);
    EXPECT_FLOAT_EQ(h->accel, 70.4f);
    EXPECT_FLOAT_EQ(h->decel, 35.2f);
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(1), F(10)}), "");
    EXPECT_FLOAT_EQ(h->accel, 17.6f);
    EXPECT_FLOAT_EQ(h->decel, 8.8f);
    EXPECT_EQ(Call(VehCmd_setspeed, jeep, {F(1), F(10)}), "");
    EXPECT_FLOAT_EQ(j->accel, 176.0f) << "only helicopters are capped";
    EXPECT_FLOAT_EQ(j->decel, 88.0f);
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(10), F(0), F(1)}), "Acceleration/deceleration must be > 0");
    EXPECT_FLOAT_EQ(h->accel, 17.6f);
    EXPECT_FLOAT_EQ(h->decel, 17.6f);
    EXPECT_EQ(Call(VehCmd_resumespeed, heli, {F(10)}), "");
    EXPECT_FLOAT_EQ(h->accel, 176.0f);
    h->speed = 352.0f;
    ScrValue result;
    EXPECT_EQ(Call(VehCmd_getspeed, heli, {}, &result), "");
    EXPECT_EQ(result.type, SCR_FLOAT);
    EXPECT_FLOAT_EQ(result.u.f, 352.0f);
    EXPECT_EQ(Call(VehCmd_getspeedmph, heli, {}, &result), "");
    EXPECT_FLOAT_EQ(result.u.f, 20.0f);

    // Yaw speeds: the deceleration defaults to the acceleration.
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(-1), F(5)}), "Cannot set negative yaw speed on vehicle");
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(5), F(-1)}), "Cannot set negative yaw acceleration on vehicle");
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(60), F(20), F(7), F(0.5f)}), "");
    EXPECT_FLOAT_EQ(h->phys.maxAngularSpeed[1], 60.0f);
    EXPECT_FLOAT_EQ(h->phys.yawAccel, 20.0f);
    EXPECT_FLOAT_EQ(h->phys.yawDecel, 7.0f);
    EXPECT_FLOAT_EQ(h->overshoot, 0.5f);

    // Pitch and roll limits are a helicopter's only.
    EXPECT_EQ(Call(VehCmd_setmaxpitchroll, jeep, {F(10), F(10)}), "Max Pitch Roll only valid for helicopters");
    EXPECT_FLOAT_EQ(j->phys.maxPitch, 30.0f);
    EXPECT_EQ(Call(VehCmd_setmaxpitchroll, heli, {F(-1), F(5)}), "Cannot set negative max pitch");
    EXPECT_EQ(Call(VehCmd_setmaxpitchroll, heli, {F(20), F(15)}), "");
    EXPECT_FLOAT_EQ(h->phys.maxPitch, 20.0f);
    EXPECT_FLOAT_EQ(h->phys.maxRoll, 15.0f);

    EXPECT_EQ(Call(VehCmd_setturningability, heli, {F(0.3f)}), "");
    EXPECT_FLOAT_EQ(h->turningAbility, 0.3f);
    EXPECT_EQ(Call(VehCmd_sethoverparams, heli, {F(50)}), "");
    EXPECT_FLOAT_EQ(h->hoverRadius, 50.0f);
    EXPECT_FLOAT_EQ(h->hoverSpeed, 14.08f);
    EXPECT_FLOAT_EQ(h->hoverAccel, 8.8f);
    EXPECT_EQ(Call(VehCmd_sethoverparams, heli, {F(50), F(20), F(10)}), "");
    EXPECT_FLOAT_EQ(h->hoverSpeed, 20.0f);
    EXPECT_FLOAT_EQ(h->hoverAccel, 10.0f);
    EXPECT_EQ(Call(VehCmd_setneargoalnotifydist, heli, {F(300)}), "");
    EXPECT_FLOAT_EQ(h->nearGoalNotifyDist, 300.0f);

    EXPECT_EQ(Call(VehCmd_setgoalyaw, heli, {F(45)}), "");
    EXPECT_EQ(Call(VehCmd_settargetyaw, heli, {F(-30)}), "");
    EXPECT_TRUE(h->hasGoalYaw && h->goalYaw == 45.0f && h->hasTargetYaw && h->targetYaw == -30.0f);
    EXPECT_EQ(Call(VehCmd_cleargoalyaw, heli, {}), "");
    EXPECT_TRUE(!h->hasGoalYaw && h->goalYaw == 0.0f && h->hasTargetYaw);
    EXPECT_EQ(Call(VehCmd_cleartargetyaw, heli, {}), "");
    EXPECT_TRUE(!h->hasTargetYaw && h->targetYaw == 0.0f);

    for (const char *team : {"Axis", "allies", "NONE"})
        EXPECT_EQ(Call(VehCmd_setvehicleteam, heli, {S(team)}), "") << team;
    EXPECT_EQ(h->team, TEAM_FREE);
    EXPECT_EQ(Call(VehCmd_setvehicleteam, heli, {S("allies")}), "");
    EXPECT_EQ(h->team, TEAM_ALLIES);

    // The weapon: a registered one, else none.
    EXPECT_EQ(Call(VehCmd_setvehweapon, heli, {S("defaultweapon_mp")}), "");
    EXPECT_EQ(heli->state.weapon, BG_FindRegisteredWeapon("defaultweapon_mp"));
    heli->state.weaponModel = 3;
    EXPECT_EQ(Call(VehCmd_setvehweapon, heli, {S("no_such_weapon_mp")}), "");
    EXPECT_EQ(heli->state.weapon, 0);
    EXPECT_EQ(heli->state.weaponModel, 0);

    // Turret targets: an entity (marked) with its offset, then cleared.
    EXPECT_EQ(Call(VehCmd_setturrettargetent, heli, {E(target), V(1, 2, 3)}), "");
    EXPECT_TRUE(h->hasTurretTarget);
    EXPECT_EQ(h->turretTargetEnt, G_EntityNumber(target));
    EXPECT_TRUE(target->flags & 0x80000);
    EXPECT_TRUE(Vec3_Equal(h->turretTargetOffset, (const float[3]){1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(Call(VehCmd_setturrettargetent, heli, {E(target)}), "");
    EXPECT_TRUE(Vec3_Equal(h->turretTargetOffset, (const float[3]){0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(Call(VehCmd_clearturrettarget, heli, {}), "");
    EXPECT_FALSE(h->hasTurretTarget);
    EXPECT_EQ(h->turretTargetEnt, ENTITYNUM_NONE);

    // What needs health.
    heli->health = 0;
    EXPECT_EQ(Call(VehCmd_setlookatent, heli, {E(target)}), "Vehicle must have health to control");
    EXPECT_FALSE(G_EntityHandleIsSet(&h->lookAtEnt));
    EXPECT_EQ(Call(VehCmd_setturrettargetent, heli, {E(target)}), "Vehicle must have health to control the turret");
    EXPECT_FALSE(h->hasTurretTarget);
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {}), "Vehicle must have health to control the turret");
}

// A quad-barrel helicopter fires pairs, barrels 1-2 then 3-4, the toggle
// turning at every shot (a named tag's single shot too); each shot tells
// "weapon_fired" and starts the fire cooldown. A missing flash tag or named
// tag is a script error naming it.
TEST_F(GameVehicleMethods, QuadBarrelsAlternateAndMissingTagsAreNamed)
{
    Start("");
    gentity *heli = ScriptVehicleOf("test_heli", "test_heli");
    ScriptVehicle *h = Rec(heli);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    heli->state.weapon = weapon;
    const auto lastEvent = [heli] { return heli->state.events[(heli->state.eventSequence - 1) & 3]; };
    g_notifies.clear();
    G_SetScriptEventHook(RecordNotify);
    const struct
    {
        const char *tag; // null: no argument
        int event;
    } shots[] = {
        {nullptr, EV_FIRE_QUADBARREL_1}, {nullptr, EV_FIRE_QUADBARREL_2}, {"tag_flash_11", EV_FIRE_WEAPON},
        {nullptr, EV_FIRE_QUADBARREL_2}, {nullptr, EV_FIRE_QUADBARREL_1},
    };
    for (const auto &shot : shots)
    {
        h->fireCooldown = 0;
        EXPECT_EQ(shot.tag ? Call(VehCmd_fireweapon, heli, {S(shot.tag)}) : Call(VehCmd_fireweapon, heli, {}), "");
        EXPECT_EQ(lastEvent(), shot.event) << (shot.tag ? shot.tag : "pair");
        EXPECT_EQ(h->fireCooldown, BG_GetWeaponDef(weapon)->fireTime);
    }
    G_SetScriptEventHook(nullptr);
    int fired = 0;
    for (const Notify &n : g_notifies)
        fired += n.entity == G_EntityNumber(heli) && n.name == "weapon_fired";
    EXPECT_EQ(fired, 5);

    ASSERT_EQ(h->barrelToggle, 1);
    h->boneFlash[3] = -1;
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {}), "No tag_flash_22 for [test_heli]\n");
    h->boneFlash[2] = -1;
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {}), "No tag_flash_2 for [test_heli]\n");
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {S("Tag_Nope")}), "No tag tag_nope for [test_heli]\n");
    EXPECT_EQ(h->barrelToggle, 1) << "a refused shot turns nothing";
}

// A ground vehicle's shot recoils: a jolt opposite to its barrel's forward
// (here straight back: the whole maxBodyPitch, nose up); without
// "tag_barrel" it cannot fire; a weapon that is neither bullet nor
// projectile is refused.
TEST_F(GameVehicleMethods, GroundVehicleShotsRecoilAndNeedABarrel)
{
    Start("");
    gentity *jeep = ScriptVehicleOf("test_jeep", "test_jeep");
    ScriptVehicle *j = Rec(jeep);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    jeep->state.weapon = weapon;
    EXPECT_EQ(Call(VehCmd_fireweapon, jeep, {}), "");
    EXPECT_EQ(jeep->state.events[(jeep->state.eventSequence - 1) & 3], EV_FIRE_WEAPON);
    EXPECT_EQ(j->joltAmplitude, 1.0f);
    EXPECT_NEAR(j->joltPitch, -5.0f, 1e-4f);
    EXPECT_NEAR(j->joltRoll, 0.0f, 1e-4f);

    WeaponDefPatch patch(weapon);
    patch.def->weaponType = WEAPTYPE_GRENADE;
    EXPECT_EQ(Call(VehCmd_fireweapon, jeep, {}), "Vehicles only support bullet and projectile weapons\n");
    patch.def->weaponType = patch.kept.weaponType;
    j->boneBarrel = -1;
    const int events = jeep->state.eventSequence;
    EXPECT_EQ(Call(VehCmd_fireweapon, jeep, {}), "No tag_barrel for [test_jeep]\n");
    EXPECT_EQ(jeep->state.eventSequence, events);
}

// A projectile weapon launches a missile of the vehicle from the flash tag,
// and the method returns it; a bullet weapon returns nothing.
TEST_F(GameVehicleMethods, ProjectileWeaponsLaunchAMissile)
{
    AddTurretJeeps(); // the map's rocket jeep registers the rocket weapon
    Start(JeepEntity(-300, 0, 0, 0.0f, "rocket_jeep"));
    gentity *heli = ScriptVehicleOf("test_heli", "test_heli");
    EXPECT_EQ(Call(VehCmd_setvehweapon, heli, {S("jeep_rocket_mp")}), "");
    ASSERT_GT(heli->state.weapon, 0);
    ScrValue result;
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {S("tag_flash")}, &result), "");
    int missiles = 0;
    for (int i = 0; i < level.num_entities; ++i)
    {
        const gentity *e = &g_entities[i];
        if (e->inUse && e->state.eType == ET_MISSILE && G_EntityHandleTarget(&e->owner) == heli)
        {
            ++missiles;
            EXPECT_EQ(e->state.weapon, heli->state.weapon);
            EXPECT_NEAR(e->currentOrigin[0], 60.0f, 20.0f); // at the flash tag, 60 ahead
            EXPECT_EQ(result.type, SCR_OBJECT);
            EXPECT_EQ(result.u.u, Scr_EntityObjectId(0, i));
        }
    }
    EXPECT_EQ(missiles, 1);
    EXPECT_EQ(Call(VehCmd_setvehweapon, heli, {S("defaultweapon_mp")}), "");
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {S("tag_flash")}, &result), "");
    EXPECT_EQ(result.type, SCR_UNDEFINED);
}

// A script vehicle's shot leaves its gun as the turret is turned (here 90
// degrees left): it hits the target on that side, and the recoil rolls the
// body away from the gun rather than pitching it.
TEST_F(GameVehicleMethods, ScriptShotsFollowTheTurnedTurret)
{
    GameHarness_AddPackFiles(TurretJeepModelFiles());
    Start(DamageTrigger(-20, 250) + DamageTrigger(250, 0));
    gentity *jeep = ScriptVehicleOf("test_jeep", "turret_jeep");
    ScriptVehicle *j = Rec(jeep);
    ASSERT_NE(j, nullptr);
    const float at[3] = {0.0f, 0.0f, 0.125f};
    G_VehicleSetPose(jeep, at, jeep->currentAngles);
    gentity *left = GameHarness_FindClass("trigger_damage");
    ASSERT_NE(left, nullptr);
    ASSERT_LT(left->currentOrigin[0], 0.0f);
    jeep->state.weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    jeep->state.lerp.u.vehicle.gunYaw = 90.0f;
    GameHarness_Frame(&harness); // a new frame: the skeleton is posed afresh
    jeep->state.lerp.u.vehicle.gunYaw = 90.0f;
    g_notifies.clear();
    G_SetScriptEventHook(RecordNotify);
    EXPECT_EQ(Call(VehCmd_fireweapon, jeep, {}), "");
    G_SetScriptEventHook(nullptr);
    EXPECT_EQ(CountNotifies(G_EntityNumber(left), "damage"), 1);
    int others = 0;
    for (const Notify &n : g_notifies)
        others += n.name == "damage" && n.entity != G_EntityNumber(left);
    EXPECT_EQ(others, 0);
    EXPECT_NEAR(j->joltPitch, 0.0f, 1e-3f);
    EXPECT_NEAR(j->joltRoll, 4.0f, 1e-3f);
}

// Spawned by a script after the level has started, a vehicle whose turret
// weapon was never precached is a script error naming the vehicle, and
// takes no vehicle record: a later spawn still finds all eight free.
TEST_F(GameScriptTest, LateVehicleSpawnNeedsAPrecachedTurretWeapon)
{
    const WeaponTestFile gun = WeaponFile_Rifle("late_gun_mp");
    GameHarness_AddPackFiles(
        {{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)},
         {"vehicles/late_jeep", VehicleFile_Text(VehicleFile_JeepKeys({{"turretWeapon", gun.name}}))}});
    const std::string spawnEight = "for (i = 0; i < 8; i++) spawnhelicopter(getentbynum(0), (0, 0, 300), (0, 0, 0), "
                                   "\"test_heli\", \"test_heli\"); out(\"eight\");";
    const std::vector<ScrCallCase> cases = {
        // The call is abandoned with the error; the script goes on.
        {"heli = spawnhelicopter(getentbynum(0), (0, 0, 300), (0, 0, 0), \"late_jeep\", \"test_jeep\");"
         "out(isdefined(heli));",
         "0;", "vehicle 'late_jeep' not precached"},
        {spawnEight.c_str(), "eight;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "pilot");
    PrecacheModels({"test_heli", "test_jeep"});
    RunTable(cases);
}

} // namespace
