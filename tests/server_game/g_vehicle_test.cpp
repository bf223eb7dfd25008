// Vehicles: vehicle files and their table, map vehicles with collision maps
// and seats, riders, damage rules, the ground vehicle's physics, helicopters
// flying to goals and freely, and the vehicle script methods.
#include "server_game/g_vehicle.h"

#include "server_game/g_combat.h"
#include "server_game/g_items.h"
#include "server_game/g_missile.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_use.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/vehicle_file_writer.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/com_math.h"

#include "server_game/g_scr_builtins.h"
#include "server_game/g_spawn.h"
#include "tests/server_game/g_scr_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{

// A jeep with its collision map (inline model 1) and a spawn flag that lets
// players in.
const char *const kJeepMap = "{\n\"classname\" \"worldspawn\"\n}\n"
                             "{\n\"classname\" \"script_vehicle_mp\"\n\"vehicletype\" \"test_jeep\"\n"
                             "\"model\" \"test_jeep\"\n\"spawnflags\" \"1\"\n\"origin\" \"0 0 0\"\n}\n"
                             "{\n\"classname\" \"script_vehicle_collmap\"\n\"targetname\" \"xmodel/test_jeep\"\n"
                             "\"model\" \"*1\"\n}\n";

// One script argument: a float, an int, a string or a vector.
struct Arg
{
    enum Kind
    {
        FLOAT,
        INT,
        STRING,
        VECTOR,
        ENTITY
    } kind;
    float f = 0.0f;
    int i = 0;
    const char *s = nullptr;
    float v[3] = {0, 0, 0};
};
Arg F(float f)
{
    Arg a{Arg::FLOAT};
    a.f = f;
    return a;
}
Arg I(int i)
{
    Arg a{Arg::INT};
    a.i = i;
    return a;
}
Arg S(const char *s)
{
    Arg a{Arg::STRING};
    a.s = s;
    return a;
}
Arg E(const gentity *entity)
{
    Arg a{Arg::ENTITY};
    a.i = G_EntityNumber(entity);
    return a;
}
Arg V(float x, float y, float z)
{
    Arg a{Arg::VECTOR};
    a.v[0] = x;
    a.v[1] = y;
    a.v[2] = z;
    return a;
}

class GameVehicle : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Scr_SetLoadingNoJump(false);
        GameHarness_Stop(&harness);
    }
    void StartMap(const char *entities)
    {
        BspTestMap map = BspTest_InlineModel();
        map.entities = entities;
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
    }
    gentity *Jeep() { return GameHarness_FindClass("script_vehicle_mp"); }
    gentity *SpawnPlayer(int slot, float x, float y, float z)
    {
        EXPECT_EQ(GameHarness_Connect(&harness, slot, ("p" + std::to_string(slot)).c_str()), "");
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, x, y, z, 0.0f);
        return &g_entities[slot];
    }
    // The jeep at the room's west end (room to run before the east wall at
    // x 512), a player in its driver's seat.
    void StartDrivenJeepAtTheWestEnd(gentity **jeep, gentity **driver)
    {
        std::string map = kJeepMap;
        map.replace(map.find("\"origin\" \"0 0 0\""), 16, "\"origin\" \"-400 0 0\"");
        StartMap(map.c_str());
        *jeep = Jeep();
        GameHarness_Frame(&harness);
        *driver = SpawnPlayer(0, -380, 30, 10);
        G_VehicleUse(*jeep, *driver, *driver);
        ASSERT_EQ(G_VehicleRideSlotOfPlayer(*jeep, 0), VEH_SLOT_DRIVER);
    }
    // A helicopter entity as "spawnhelicopter" makes it.
    gentity *SpawnHeli(const float *origin, gentity *owner)
    {
        gentity *e = G_Spawn();
        e->classname = Scr_InternText("script_vehicle");
        G_SetEntityOrigin(e, origin);
        level.initializing = 1;
        std::string error;
        EXPECT_TRUE(EngineEnv_Guarded([&] { G_SpawnHelicopter(e, owner, "test_heli", "test_heli"); }, &error))
            << error;
        level.initializing = 0;
        return e;
    }
    // Calls a method with the arguments; the script error it raised, "" for none.
    std::string Call(VehicleMethod method, gentity *self, std::initializer_list<Arg> args)
    {
        ScrValue values[8] = {};
        const int n = static_cast<int>(args.size());
        int k = 0;
        for (const Arg &a : args)
        {
            ScrValue &v = values[n - 1 - k++];
            switch (a.kind)
            {
            case Arg::FLOAT:
                v.type = SCR_FLOAT;
                v.u.f = a.f;
                break;
            case Arg::INT:
                v.type = SCR_INT;
                v.u.i = a.i;
                break;
            case Arg::STRING:
                v.type = SCR_STRING;
                v.u.u = Scr_InternText(a.s);
                break;
            case Arg::VECTOR:
                v.type = SCR_VECTOR;
                v.u.u = Scr_NewVector(a.v);
                break;
            case Arg::ENTITY:
                v.type = SCR_OBJECT;
                v.u.u = Scr_EntityObjectId(0, a.i);
                break;
            }
        }
        Scr_SetLoadingNoJump(true);
        Scr_ClearPendingError();
        // The machine's own stack comes back afterwards: notifies the method
        // raises later push onto it.
        ScrValue *savedTop = Scr_ParamTop();
        const int savedCount = Scr_ParamCount();
        Scr_SetParamState(n ? &values[n - 1] : values, n);
        method(static_cast<uint32_t>(G_EntityNumber(self)));
        Scr_SetParamState(savedTop, savedCount);
        const char *error = Scr_PendingError();
        std::string text = error ? error : "";
        Scr_ClearPendingError();
        return text;
    }
    int CountEvents(const std::string &wanted)
    {
        int count = 0;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            count += e == wanted;
        return count;
    }

    GameHarness harness;
};

TEST_F(GameVehicle, VehicleFilesLoadWithTheirConversionsAndLimits)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const int heli = G_FindVehicleInfo("test_heli");
    ASSERT_GE(heli, 0);
    EXPECT_EQ(G_VehicleInfo(heli)->type, VEH_HELICOPTER); // "Helicopter" without case
    const VehicleInfo *jeep = G_VehicleInfo(G_FindVehicleInfo("TEST_JEEP"));
    ASSERT_NE(jeep, nullptr);
    EXPECT_EQ(jeep->type, VEH_WHEELS_4);
    EXPECT_FLOAT_EQ(jeep->maxSpeed, 176.0f);
    EXPECT_FLOAT_EQ(jeep->collisionSpeed, 176.0f);
    EXPECT_FLOAT_EQ(jeep->suspensionTravel, 8.0f);
    EXPECT_STREQ(jeep->highEngineSnd, "jeep_engine_high");
    for (int i = 0; i < VEHICLE_SOUND_COUNT; ++i)
        EXPECT_GT(jeep->soundIndices[i], 0) << i;
    EXPECT_EQ(G_FindVehicleInfo("test_jeep"), G_FindVehicleInfo("Test_Jeep")); // loaded once

    // A 100-character sound name is cut to 63 characters.
    const VehicleInfo *longSound = G_VehicleInfo(G_FindVehicleInfo("long_snd"));
    ASSERT_NE(longSound, nullptr);
    EXPECT_EQ(std::string(longSound->lowIdleSnd), std::string(63, 's'));
    EXPECT_STREQ(longSound->highIdleSnd, "jeep_idle_high");

    // An unknown type keyword is a drop error naming it.
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { G_FindVehicleInfo("bad_type"); }, &error));
    EXPECT_NE(error.find("hovercraft"), std::string::npos) << error;

    // A missing file, or a name that leaves the folder, falls back to the default.
    const int fallback = G_FindVehicleInfo("defaultvehicle_mp");
    EXPECT_EQ(G_FindVehicleInfo("no_such_vehicle"), fallback);
    EXPECT_EQ(G_FindVehicleInfo("../vehicles/test_jeep"), fallback);
    EXPECT_EQ(G_FindVehicleInfo(""), -1);

    // The table holds 32: then new names fall back to the default as well.
    int loaded = 0;
    for (int i = 0; i <= 32; ++i)
    {
        char name[16];
        snprintf(name, sizeof(name), "veh_%02d", i);
        const int index = G_FindVehicleInfo(name);
        if (index != fallback)
            ++loaded;
    }
    EXPECT_EQ(G_VehicleInfoCount(), MAX_VEHICLE_INFOS);
    EXPECT_EQ(loaded, MAX_VEHICLE_INFOS - 4); // test_heli, test_jeep, long_snd, the default
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(G_LoadVehicleInfo("test_tank"), -1);
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    EXPECT_NE(printed.find("'test_tank' not loaded: 32 vehicle files are loaded already"), std::string::npos) << printed;
    EXPECT_EQ(G_AddVehicleInfoFromText("test_tank", "\\type\\boat"), -1);
    EXPECT_EQ(G_VehicleInfoCount(), MAX_VEHICLE_INFOS);
    EXPECT_NE(G_VehicleInfo(MAX_VEHICLE_INFOS - 1), nullptr);
    EXPECT_EQ(G_VehicleInfo(MAX_VEHICLE_INFOS), nullptr);
    EXPECT_EQ(G_VehicleInfo(-1), nullptr);
}

TEST_F(GameVehicle, VehicleNamesStayInTheFolderAndWithinThePath)
{
    // Each name has a file of its own in the pack: only the name decides.
    const std::string jeep = VehicleFile_Text(VehicleFile_JeepKeys());
    const std::string longest(54, 'n'); // "vehicles/" and 54 characters: 63, the most a path holds
    GameHarness_AddPackFiles({{"vehicles/sub/jeep", jeep},
                              {"vehicles/a:b", jeep},
                              {"vehicles/a\x1f" "b", jeep},
                              {"vehicles/a b", jeep},
                              {"vehicles/a..b", jeep},
                              {"vehicles/" + longest, jeep},
                              {"vehicles/edge_snd", VehicleFile_Text(VehicleFile_JeepKeys(
                                                         {{"lowIdleSnd", std::string(63, 'a')},
                                                          {"highIdleSnd", std::string(64, 'b')}}))}});
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    struct Case
    {
        std::string name;
        bool loads;
    };
    const Case cases[] = {
        {"sub/jeep", false}, {"sub\\jeep", false}, {"a:b", false}, {"a\x1f" "b", false}, {"a b", true},
        {"a..b", false},     {longest, true},
        // One more and the path would be cut to the name above.
        {longest + "n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(G_LoadVehicleInfo(c.name.c_str()) >= 0, c.loads) << c.name;

    // A value of 63 characters is kept whole; one of 64 is cut, with a warning.
    EngineEnv_StartPrintCollect();
    const VehicleInfo *edge = G_VehicleInfo(G_LoadVehicleInfo("edge_snd"));
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(std::string(edge->lowIdleSnd), std::string(63, 'a'));
    EXPECT_EQ(std::string(edge->highIdleSnd), std::string(63, 'b'));
    EXPECT_EQ(EngineEnv_CountOccurrences(printed, "is longer than 63 characters and is cut"), 1) << printed;
}

TEST_F(GameVehicle, MapVehicleSpawnsWithCollmapSeatsAndFirstThink)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    ASSERT_NE(jeep, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    ASSERT_NE(veh, nullptr);
    EXPECT_EQ(veh->owner, G_EntityNumber(jeep));
    EXPECT_EQ(jeep->state.eType, ET_VEHICLE);
    EXPECT_EQ(jeep->handler, ENT_HANDLER_VEHICLE);
    // The collision map gives the brush model and the enterable contents.
    EXPECT_EQ(jeep->state.index, 1);
    EXPECT_EQ(jeep->contents, 0xa00000);
    for (int i = 0; i < VEHICLE_RIDE_SLOTS; ++i)
    {
        EXPECT_GE(veh->rideSlots[i].boneIndex, 0) << i;
        EXPECT_EQ(veh->rideSlots[i].occupant, ENTITYNUM_NONE);
    }
    for (int i = 0; i < VEHICLE_WHEELS; ++i)
        EXPECT_GE(veh->boneWheel[i], 0);
    EXPECT_GE(veh->boneFlash[0], 0);
    EXPECT_EQ(veh->boneFlash[2], -1);

    // The first think sizes the box from the front axle (half 30: r 45) and
    // stands the jeep on the floor.
    GameHarness_Frame(&harness);
    GameHarness_Frame(&harness);
    EXPECT_TRUE(veh->flags & VEH_FLAG_FIRST_THINK_DONE);
    EXPECT_FLOAT_EQ(veh->phys.maxs[0], 45.0f);
    EXPECT_FLOAT_EQ(veh->phys.maxs[2], 90.0f);
    EXPECT_EQ(jeep->health, 99999);
    EXPECT_EQ(jeep->state.time2, 8000);
    EXPECT_NEAR(veh->phys.angles[0], 0.0f, 0.01f);
    EXPECT_NEAR(veh->phys.angles[2], 0.0f, 0.01f);
}

// A map vehicle's turret weapon is registered as the game registers its
// weapons: the level's items mark it.
TEST_F(GameVehicle, AMapVehiclesTurretWeaponIsTheGamesItem)
{
    const WeaponTestFile gun = WeaponFile_Rifle("jeep_gun_mp");
    GameHarness_AddPackFiles({{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)},
                              {"vehicles/gun_jeep", VehicleFile_Text(VehicleFile_JeepKeys({{"turretWeapon", gun.name}}))}});
    std::string map = kJeepMap;
    map.replace(map.find("\"test_jeep\""), strlen("\"test_jeep\""), "\"gun_jeep\"");
    StartMap(map.c_str());
    const gentity *jeep = Jeep();
    ASSERT_NE(jeep, nullptr);
    const int weapon = BG_FindRegisteredWeapon("jeep_gun_mp");
    ASSERT_NE(weapon, 0);
    EXPECT_EQ(jeep->state.weapon, weapon);
    G_UpdateItemConfigStrings();
    const std::string bits = GameHarness_Configstring(CS_ITEMS_REGISTERED);
    EXPECT_TRUE((std::stoi(bits.substr(weapon / 4, 1), nullptr, 16) >> (weapon % 4)) & 1) << bits;
}

TEST_F(GameVehicle, SpawnErrorsAndTheDefaultFallback)
{
    // Without spawn flag 1 the jeep cannot be entered; a model missing a
    // wheel tag switches to the default vehicle.
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n"
             "{\n\"classname\" \"script_vehicle_mp\"\n\"vehicletype\" \"test_jeep\"\n\"model\" \"jeep_no_wheel\"\n}\n");
    gentity *jeep = Jeep();
    ASSERT_NE(jeep, nullptr);
    EXPECT_EQ(jeep->contents, 0x2080);
    EXPECT_EQ(std::string(G_VehicleEntityInfo(jeep)->name), "defaultvehicle_mp");
    EXPECT_EQ(GameHarness_Configstring(CS_MODELS + jeep->model), "defaultvehicle_mp");

    // The pool holds 8.
    std::string error;
    level.initializing = 1;
    for (int i = 0; i < 7; ++i)
    {
        gentity *e = G_Spawn();
        ASSERT_TRUE(EngineEnv_Guarded([&] { G_SpawnVehicle(e, "test_jeep"); }, &error)) << error;
    }
    gentity *ninth = G_Spawn();
    EXPECT_FALSE(EngineEnv_Guarded([&] { G_SpawnVehicle(ninth, "test_jeep"); }, &error));
    EXPECT_NE(error.find("Hit max vehicle count [8]"), std::string::npos) << error;
}

TEST_F(GameVehicle, PlayersGetInAndOutAndAreReleasedWhenTheVehicleGoes)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    GameHarness_Frame(&harness);
    gentity *driver = SpawnPlayer(0, 20, 30, 10);
    gentity *second = SpawnPlayer(1, 15, -30, 10);
    ASSERT_TRUE(G_VehicleCanBeUsed(driver, jeep));

    G_VehicleUse(jeep, driver, driver);
    EXPECT_TRUE(driver->client->ps.pm_flags & 0x100000);
    EXPECT_EQ(G_EntityHandleTarget(&driver->owner), jeep);
    EXPECT_EQ(driver->client->ps.viewlocked_entNum, G_EntityNumber(jeep));
    EXPECT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_DRIVER); // nearest seat
    EXPECT_TRUE(driver->client->ps.weapFlags & 0x80);
    EXPECT_FALSE(G_VehicleCanBeUsed(driver, jeep)); // already riding

    G_VehicleUse(jeep, second, second);
    EXPECT_EQ(G_VehicleRideSlotOfPlayer(jeep, 1), VEH_SLOT_PASSENGER);
    EXPECT_FALSE(second->client->ps.weapFlags & 0x80);

    // The client info names the seat.
    GameHarness_Frame(&harness);
    EXPECT_EQ(second->client->sess.cs.attachedVehEntNum, G_EntityNumber(jeep));
    EXPECT_EQ(second->client->sess.cs.attachedVehSlotIndex, VEH_SLOT_PASSENGER);

    // Using it again gets out on top of the box, facing the view yaw.
    driver->client->ps.viewangles[1] = 33.0f;
    G_VehicleUse(jeep, driver, driver);
    EXPECT_FALSE(driver->client->ps.pm_flags & 0x100000);
    EXPECT_EQ(veh->rideSlots[VEH_SLOT_DRIVER].occupant, ENTITYNUM_NONE);
    EXPECT_FALSE(G_EntityHandleIsSet(&driver->owner));
    EXPECT_NEAR(driver->client->ps.origin[2], jeep->currentOrigin[2] + jeep->maxs[2] + 1.0f, 0.01f);
    EXPECT_NEAR(driver->client->ps.viewangles[1], 33.0f, 0.01f);

    // A moving jeep cannot be entered; a use in that window is refused quietly.
    veh->speed = 2.0f;
    EXPECT_FALSE(G_VehicleCanBeUsed(driver, jeep));
    std::string error;
    EXPECT_TRUE(EngineEnv_Guarded([&] { G_VehicleUse(jeep, driver, driver); }, &error)) << error;
    EXPECT_FALSE(driver->client->ps.pm_flags & 0x100000);
    veh->speed = 0.0f;

    // Freeing the vehicle lets its riders go first.
    EXPECT_TRUE(EngineEnv_Guarded([&] { G_ReleaseEntity(jeep); }, &error)) << error;
    EXPECT_FALSE(second->client->ps.pm_flags & 0x100000);
    EXPECT_FALSE(G_EntityHandleIsSet(&second->owner));
    EXPECT_TRUE(EngineEnv_Guarded([&] { GameHarness_Frame(&harness); }, &error)) << error;
}

// A driver who leaves the game gets off his seat: the vehicle runs on
// without him, and the next player in that client slot can get in.
TEST_F(GameVehicle, DriverWhoDisconnectsLeavesHisSeat)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    GameHarness_Frame(&harness);
    gentity *driver = SpawnPlayer(0, 20, 30, 10);
    G_VehicleUse(jeep, driver, driver);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_DRIVER);
    std::string error;
    EXPECT_TRUE(EngineEnv_Guarded([&] { GameHarness_ClientCommand(&harness, 0, "disconnect"); }, &error)) << error;
    EXPECT_EQ(veh->rideSlots[VEH_SLOT_DRIVER].occupant, ENTITYNUM_NONE);
    EXPECT_FALSE(veh->flags & 0x1);
    EXPECT_TRUE(EngineEnv_Guarded([&] { GameHarness_Frame(&harness); }, &error)) << error;
    gentity *next = SpawnPlayer(0, 20, 30, 10);
    EXPECT_TRUE(G_VehicleCanBeUsed(next, jeep));
}

// The gunner's bullet may wake a script that deletes the vehicle (here a
// damage trigger's waiter): its think ends there and leaves the freed slot
// as the release left it.
TEST_F(GameVehicle, VehicleFreedByItsOwnTurretFireStopsThinking)
{
    std::string map = kJeepMap;
    map += "{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"origin\" \"200 0 0\"\n}\n";
    StartMap(map.c_str());
    gentity *jeep = Jeep();
    GameHarness_Frame(&harness);
    gentity *gunner = SpawnPlayer(0, -20, 0, 60);
    G_VehicleUse(jeep, gunner, gunner);
    ASSERT_EQ(G_VehicleRideSlotOfPlayer(jeep, 0), VEH_SLOT_GUNNER);
    jeep->state.weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(jeep->state.weapon, 0);
    gunner->client->buttons = 0x1;
    static gentity *s_jeep;
    s_jeep = jeep;
    G_SetScriptEventHook([](int, const char *name, int, const char *, const char *) {
        if (!strcmp(name, "damage") && s_jeep->inUse)
            G_ReleaseEntity(s_jeep);
    });
    std::string error;
    const bool ran = EngineEnv_Guarded([&] { G_VehicleThink(jeep); }, &error);
    G_SetScriptEventHook(nullptr);
    ASSERT_TRUE(ran) << error;
    ASSERT_FALSE(jeep->inUse) << "the bullet reached the trigger";
    EXPECT_EQ(jeep->nextThink, 0);
    EXPECT_EQ(jeep->state.time2, 0);
}

// A script woken by a touch of the first think may delete the vehicle: the
// think sets nothing more on the released slot.
TEST_F(GameVehicle, VehicleFreedByATouchOfItsFirstThinkStaysReleased)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    SpawnPlayer(0, 20, 0, 10);
    // The player's entry ran frames: the first think runs again.
    G_VehicleRecord(jeep)->flags &= ~0x8u;
    static gentity *s_jeep;
    s_jeep = jeep;
    G_SetScriptEventHook([](int, const char *name, int, const char *, const char *) {
        if (!strcmp(name, "touch") && s_jeep->inUse)
            G_ReleaseEntity(s_jeep);
    });
    std::string error;
    const bool ran = EngineEnv_Guarded([&] { G_VehicleThink(jeep); }, &error);
    G_SetScriptEventHook(nullptr);
    ASSERT_TRUE(ran) << error;
    ASSERT_FALSE(jeep->inUse) << "the player touched the jeep";
    EXPECT_EQ(jeep->nextThink, 0);
    EXPECT_EQ(jeep->handler, 0);
    EXPECT_EQ(jeep->health, 0);
}

// The hint of an enterable vehicle names it with "MP_USEVEHICLE"; once all
// hint strings hold other texts it is still hinted, without a string.
TEST_F(GameVehicle, UseHintOfAVehicleSurvivesFullHintStrings)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    GameHarness_Frame(&harness);
    gentity *walker = SpawnPlayer(0, 20, 30, 10);
    PlayerState &ps = walker->client->ps;
    G_UpdateClientUseHint(walker);
    EXPECT_EQ(ps.cursorHintEntIndex, G_EntityNumber(jeep));
    EXPECT_EQ(ps.cursorHint, 1);
    ASSERT_GE(ps.cursorHintString, 0);
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS + ps.cursorHintString), "MP_USEVEHICLE");

    for (int i = 0; i < MAX_HINTSTRINGS; ++i)
        SV_SetConfigstring(CS_HINTSTRINGS + i, ("other " + std::to_string(i)).c_str());
    std::string error;
    EXPECT_TRUE(EngineEnv_Guarded([&] { G_UpdateClientUseHint(walker); }, &error)) << error;
    EXPECT_EQ(ps.cursorHint, 1);
    EXPECT_EQ(ps.cursorHintString, -1);
}

TEST_F(GameVehicle, DeadRidersAreLetOutAndTanksRunOnFourWheels)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n"
             "{\n\"classname\" \"script_vehicle_mp\"\n\"vehicletype\" \"test_tank\"\n\"model\" \"test_jeep\"\n"
             "\"spawnflags\" \"1\"\n}\n");
    gentity *tank = Jeep();
    ASSERT_NE(tank, nullptr);
    EXPECT_EQ(G_VehicleEntityInfo(tank)->type, VEH_TANK);
    GameHarness_Frame(&harness);
    gentity *rider = SpawnPlayer(0, 20, 30, 10);
    G_VehicleUse(tank, rider, rider);
    ASSERT_TRUE(rider->client->ps.pm_flags & 0x100000);
    std::string error;
    EXPECT_TRUE(EngineEnv_Guarded([&] { GameHarness_Frame(&harness); }, &error)) << error;
    rider->health = 0;
    EXPECT_TRUE(EngineEnv_Guarded([&] { G_VehicleThink(tank); }, &error)) << error;
    EXPECT_FALSE(rider->client->ps.pm_flags & 0x100000);
    EXPECT_EQ(G_VehicleRecord(tank)->rideSlots[VEH_SLOT_DRIVER].occupant, ENTITYNUM_NONE);
}

TEST_F(GameVehicle, ScriptLinkToAHelicopterIsNoRide)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    gentity *player = SpawnPlayer(0, 0, 0, 10);
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, player);
    ASSERT_NE(G_VehicleRecord(heli), nullptr);
    ASSERT_EQ(G_LinkToTag(player, heli, 0), 1);
    std::string error;
    EXPECT_TRUE(EngineEnv_Guarded([&] { G_UnlinkFromTag(player); }, &error)) << error;
    ASSERT_EQ(G_LinkToTag(player, heli, 0), 1);
    EXPECT_EQ(Call(VehCmd_freehelicopter, heli, {}), "");
    EXPECT_TRUE(EngineEnv_Guarded([&] { G_ReleaseEntity(heli); }, &error)) << error;
}

TEST_F(GameVehicle, CollisionDamageAndImmunity)
{
    const struct
    {
        float dot, ratio, damage;
        int expected;
    } hits[] = {
        {1.0f, 1.0f, 80.0f, 80}, // head-on at full speed: all of it
        {1.0f, 1.0f, 1.0f, 1},
        {0.8f, 1.0f, 80.0f, 0}, // 36.87 degrees: none
        {1.0f, 0.25f, 80.0f, 20},
        {1.0f, 0.0f, 80.0f, 0},
    };
    for (const auto &h : hits)
        EXPECT_EQ(G_VehicleCollisionDamage(h.dot, h.ratio, h.damage), h.expected) << h.dot << " " << h.ratio;

    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    const struct
    {
        int mod, flags;
        bool immune;
    } rules[] = {
        {MOD_RIFLE_BULLET, 0, true},           // bulletDamage 0
        {MOD_RIFLE_BULLET, DFLAGS_ARMOR_PIERCING, false}, // armorPiercingDamage 1
        {MOD_PISTOL_BULLET, 0, true},
        {MOD_GRENADE_SPLASH, 0, false},
        {MOD_PROJECTILE, 0, false},
        {MOD_PROJECTILE_SPLASH, 0, true},
        {MOD_EXPLOSIVE, 0, false},
        {MOD_MELEE, 0, true},
        {MOD_CRUSH, 0, true},
    };
    for (const auto &r : rules)
        EXPECT_EQ(G_VehicleImmuneToDamage(jeep, r.mod, r.flags, 0), r.immune) << r.mod;
    const int before = jeep->health;
    G_ApplyDamage(jeep, nullptr, nullptr, nullptr, nullptr, 50, 0, MOD_RIFLE_BULLET, 0, 0, 0);
    EXPECT_EQ(jeep->health, before);
    G_ApplyDamage(jeep, nullptr, nullptr, nullptr, nullptr, 50, 0, MOD_EXPLOSIVE, 0, 0, 0);
    EXPECT_EQ(jeep->health, before - 50);
}

std::vector<GameDamageEvent> g_damage;
void RecordDamage(const GameDamageEvent *event)
{
    g_damage.push_back(*event);
}

TEST_F(GameVehicle, TouchesHurtWhatIsAheadAndPushesHitPlayers)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    GameHarness_Frame(&harness);
    GameHarness_Frame(&harness);
    gentity *player = SpawnPlayer(0, 150, 0, 10);
    g_damage.clear();
    G_SetDamageEventHook(RecordDamage);

    // At the collision speed, straight ahead: the whole collision damage;
    // at 36.87 degrees none; a prone player ahead is crushed.
    Vec3_Set(veh->phys.vel, 176.0f, 0.0f, 0.0f);
    veh->speed = 176.0f;
    G_VehicleTouch(jeep, player, 1);
    ASSERT_EQ(g_damage.size(), 1u);
    EXPECT_EQ(g_damage[0].damage, 80);
    EXPECT_EQ(g_damage[0].meansOfDeath, MOD_CRUSH);
    // Faster than the collision speed deals no more.
    veh->speed = 352.0f;
    G_VehicleTouch(jeep, player, 1);
    ASSERT_EQ(g_damage.size(), 2u);
    EXPECT_EQ(g_damage[1].damage, 80);
    g_damage.erase(g_damage.begin() + 1);
    veh->speed = 176.0f;
    G_SetEntityOrigin(player, (const float[3]){120.0f, 90.0f, 10.0f});
    G_VehicleTouch(jeep, player, 1);
    EXPECT_EQ(g_damage.size(), 1u);
    G_SetEntityOrigin(player, (const float[3]){150.0f, 0.0f, 10.0f});
    player->client->ps.pm_flags |= 0x1;
    G_VehicleTouch(jeep, player, 1);
    ASSERT_EQ(g_damage.size(), 2u);
    EXPECT_EQ(g_damage[1].damage, 999999);
    // Prone but off to the side (45 degrees): the jeep passes him by.
    G_SetEntityOrigin(player, (const float[3]){100.0f, 100.0f, 10.0f});
    G_VehicleTouch(jeep, player, 1);
    EXPECT_EQ(g_damage.size(), 2u);
    player->client->ps.pm_flags &= ~0x1;

    // A player hit while the jeep moves at 30 MPH is pushed on and takes 47.
    g_damage.clear();
    veh->speed = 0.0f;
    G_SetEntityOrigin(player, (const float[3]){45.0f, 0.0f, 10.0f});
    Vec3_Copy(player->currentOrigin, player->client->ps.origin);
    G_LinkEntity(player);
    const float move = 30.0f * 17.6f * 0.05f;
    Vec3_Copy(veh->phys.origin, veh->phys.prevOrigin);
    veh->phys.prevOrigin[0] -= move;
    G_VehicleTouchEntities(jeep, 0.05f);
    bool hit = false;
    for (const GameDamageEvent &e : g_damage)
        hit = hit || (e.entity == 0 && e.damage == 47);
    EXPECT_TRUE(hit);
    EXPECT_NEAR(player->currentOrigin[0], 45.0f + move, 0.5f);
    G_SetDamageEventHook(nullptr);
}

TEST_F(GameVehicle, SteeringFromTheViewAndTheEngine)
{
    const struct
    {
        float view, heading;
        int steer;
    } cases[] = {
        {0.0f, 0.0f, 0},    {25.0f, 0.0f, -127}, {-25.0f, 0.0f, 127}, {10.0f, 0.0f, -63},
        {20.0f, 0.0f, -127}, {160.0f, -170.0f, 127}, {90.0f, 89.995f, 0}, {-5.0f, 0.0f, 31},
        {10.0f, NAN, 0}, // a script set the vehicle's angles to NaN
    };
    for (const auto &c : cases)
        EXPECT_EQ(G_VehicleSteerFromView(c.view, c.heading), c.steer) << c.view << " " << c.heading;

    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    // Coasting on walkable ground: drag and brakes give -1.1 v.
    Vec3_Set(veh->phys.vel, 100.0f, 0.0f, 0.0f);
    veh->phys.onWalkableGround = 1;
    float accel[3];
    G_VehicleAcceleration(jeep, 0.0f, accel);
    EXPECT_NEAR(accel[0], -110.0f, 0.01f);
    // Full throttle from rest: 200 x 6600 / 5200 along the heading.
    Vec3_Clear(veh->phys.vel);
    G_VehicleAcceleration(jeep, 200.0f * 6600.0f, accel);
    EXPECT_NEAR(accel[0], 253.846f, 0.01f);
    EXPECT_NEAR(accel[1], 0.0f, 0.001f);
    // A weight of 0 (the dvar's floor) weighs as 1: the engine still pushes
    // and the acceleration stays defined.
    Dvar *weight = Dvar_LookupByName("vehTestWeight");
    const std::string kept = Dvar_FormatValue(weight, weight->current);
    Dvar_SetFromText(weight, "0", DVAR_SOURCE_INTERNAL);
    Vec3_Set(veh->phys.vel, 100.0f, 0.0f, 0.0f);
    G_VehicleAcceleration(jeep, 6600.0f, accel);
    Dvar_SetFromText(weight, kept.c_str(), DVAR_SOURCE_INTERNAL);
    EXPECT_NEAR(accel[0], 6600.0f - 10.0f, 0.5f);
}

TEST_F(GameVehicle, DrivenJeepAcceleratesTurnsAndKeepsItsTopSpeed)
{
    gentity *jeep = nullptr, *driver = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartDrivenJeepAtTheWestEnd(&jeep, &driver));
    ScriptVehicle *veh = G_VehicleRecord(jeep);

    const float startX = jeep->currentOrigin[0];
    float topSpeed = 0.0f;
    for (int i = 0; i < 35; ++i)
    {
        UserCmd cmd = GameHarness_Command(&harness, 0, 127, 0);
        driver->client->sess.cmd = cmd;
        G_VehicleThink(jeep);
        level.time += 50;
        topSpeed = Float_Max(topSpeed, Vec3_Length(veh->phys.vel));
    }
    EXPECT_GT(jeep->currentOrigin[0] - startX, 300.0f);
    EXPECT_LE(topSpeed, 704.01f);
    EXPECT_GT(veh->speed, 300.0f); // the speed the entry test reads
    gentity *walker = SpawnPlayer(1, jeep->currentOrigin[0], 100, 10);
    EXPECT_FALSE(G_VehicleCanBeUsed(walker, jeep));
    EXPECT_NE(jeep->state.lerp.u.vehicle.materialTime, 0); // the treads scroll

    // Looking 30 degrees left of the heading turns left at speed.
    const float yawBefore = veh->phys.angles[1];
    UserCmd cmd = GameHarness_Command(&harness, 0, 127, 0);
    const float view = yawBefore + 30.0f - driver->client->ps.delta_angles[1];
    cmd.angles[1] = static_cast<int>(view * 65536.0f / 360.0f) & 0xFFFF;
    driver->client->sess.cmd = cmd;
    G_VehicleThink(jeep);
    EXPECT_EQ(veh->phys.steer, -127);
    EXPECT_GT(Angle_Delta180(veh->phys.angles[1], yawBefore), 2.0f);
}

// A mod's vehicle file with values out of any sense: the driven jeep keeps
// a finite pose and sends clients a defined suspension travel.
TEST_F(GameVehicle, DrivenJeepWithAWildVehicleFileStaysDefined)
{
    gentity *jeep = nullptr, *driver = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartDrivenJeepAtTheWestEnd(&jeep, &driver));
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    // The file's text after its type word, as the loader hands it on.
    const std::string text = VehicleFile_Text(VehicleFile_JeepKeys({{"suspensionTravel", "nan"},
                                                                   {"maxBodyPitch", "nan"},
                                                                   {"collisionDamage", "1e30"},
                                                                   {"collisionSpeed", "0"},
                                                                   {"texureScrollScale", "3e6"}}));
    const int wild = G_AddVehicleInfoFromText("wild_jeep", text.c_str() + strlen("VEHICLEFILE"));
    ASSERT_GE(wild, 0);
    ASSERT_TRUE(std::isnan(G_VehicleInfo(wild)->suspensionTravel));
    veh->infoIndex = static_cast<int16_t>(wild);
    std::string error;
    for (int i = 0; i < 30; ++i)
    {
        driver->client->sess.cmd = GameHarness_Command(&harness, 0, 127, 0);
        ASSERT_TRUE(EngineEnv_Guarded([&] { G_VehicleThink(jeep); }, &error)) << error;
        level.time += 50;
    }
    EXPECT_EQ(jeep->state.time2, 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::isfinite(jeep->currentOrigin[k])) << k;
}

// A driver whose controls are frozen (either lock) neither drives nor steers.
TEST_F(GameVehicle, FrozenDriverGivesTheJeepNoInput)
{
    gentity *jeep = nullptr, *driver = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartDrivenJeepAtTheWestEnd(&jeep, &driver));
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    const struct
    {
        int flags;
        bool drives;
    } cases[] = {{0, true}, {PMF_FROZEN_USE, false}, {PMF_FROZEN, false}};
    for (const auto &c : cases)
    {
        driver->client->ps.pm_flags = (driver->client->ps.pm_flags & ~(PMF_FROZEN_USE | PMF_FROZEN)) | c.flags;
        UserCmd cmd = GameHarness_Command(&harness, 0, 127, 0);
        cmd.angles[1] = static_cast<int>((veh->phys.angles[1] + 30.0f - driver->client->ps.delta_angles[1]) *
                                         65536.0f / 360.0f) &
                        0xFFFF;
        driver->client->sess.cmd = cmd;
        G_VehicleReadDriverInput(jeep);
        EXPECT_EQ(veh->phys.throttle != 0, c.drives) << c.flags;
        EXPECT_EQ(veh->phys.steer != 0, c.drives) << c.flags;
        EXPECT_EQ(veh->phys.throttleFrac != 0.0f, c.drives) << c.flags;
    }
}

TEST_F(GameVehicle, JeepThatBrakedToAStopCanBeEnteredAgain)
{
    gentity *jeep = nullptr, *driver = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartDrivenJeepAtTheWestEnd(&jeep, &driver));
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    for (int i = 0; i < 10; ++i)
    {
        driver->client->sess.cmd = GameHarness_Command(&harness, 0, 127, 0);
        G_VehicleThink(jeep);
        level.time += 50;
    }
    // Off the throttle it brakes until the velocity is cleared, then rests.
    const float still[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 200 && !Vec3_Equal(veh->phys.vel, still); ++i)
    {
        driver->client->sess.cmd = GameHarness_Command(&harness, 0, 0, 0);
        G_VehicleThink(jeep);
        level.time += 50;
    }
    ASSERT_TRUE(Vec3_Equal(veh->phys.vel, still));
    G_VehicleThink(jeep);
    EXPECT_EQ(veh->speed, 0.0f);
    G_VehicleUse(jeep, driver, driver);
    ASSERT_FALSE(driver->client->ps.pm_flags & 0x100000);
    EXPECT_TRUE(G_VehicleCanBeUsed(driver, jeep));
}

// A jeep driven at full throttle for 2 s from x -400 toward a step
// starting at x -100; where it ends.
void DriveAtStep(GameHarness *harness, float height, float *end)
{
    BspTestMap map = BspTest_InlineModel();
    // The step: world brushes come before the inline model's.
    map.brushes.insert(map.brushes.begin() + map.worldBrushCount,
                       BspTestBrush{{-100.0f, -300.0f, 0.0f}, {500.0f, 300.0f, height}, 0, {}});
    map.worldBrushCount++;
    map.models[0].firstBrush++;
    std::string entities = kJeepMap;
    entities.replace(entities.find("\"origin\" \"0 0 0\""), 16, "\"origin\" \"-400 0 0\"");
    map.entities = entities;
    std::string error;
    ASSERT_TRUE(GameHarness_StartWithRoomLights(harness, map, &error)) << error;
    gentity *jeep = GameHarness_FindClass("script_vehicle_mp");
    GameHarness_Frame(harness);
    ASSERT_EQ(GameHarness_Connect(harness, 0, "driver"), "");
    GameHarness_Begin(harness, 0);
    GameHarness_Spawn(harness, 0, -380, 30, 10, 0);
    gentity *driver = &g_entities[0];
    G_VehicleUse(jeep, driver, driver);
    ASSERT_TRUE(driver->client->ps.pm_flags & 0x100000);
    for (int i = 0; i < 40; ++i)
    {
        driver->client->sess.cmd = GameHarness_Command(harness, 0, 127, 0);
        G_VehicleThink(jeep);
        level.time += 50;
    }
    Vec3_Copy(jeep->currentOrigin, end);
}

TEST_F(GameVehicle, DrivenJeepClimbsAStepOf18)
{
    float end[3];
    DriveAtStep(&harness, 18.0f, end);
    EXPECT_GT(end[0], -50.0f);
    EXPECT_NEAR(end[2], 18.125f, 0.5f);
}

TEST_F(GameVehicle, DrivenJeepStopsAtAStepOf30)
{
    float end[3];
    DriveAtStep(&harness, 30.0f, end);
    EXPECT_LT(end[0], -100.0f);
    EXPECT_LT(end[2], 1.0f);
}

TEST_F(GameVehicle, JeepNudgedOutOfTheFloorWhileRisingLeavesTheGround)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    ScriptVehicle *veh = G_VehicleRecord(jeep);
    GameHarness_Frame(&harness);
    GameHarness_Frame(&harness);
    ASSERT_TRUE(veh->flags & VEH_FLAG_FIRST_THINK_DONE);

    // Half a unit into the floor and rising fast: the nudge frees it, and a
    // vehicle moving away from the floor is not standing on it.
    float sunk[3];
    Vec3_Copy(jeep->currentOrigin, sunk);
    sunk[2] -= 0.5f;
    Vec3_Copy(sunk, veh->phys.origin);
    G_VehicleSetPose(jeep, sunk, jeep->currentAngles);
    Vec3_Set(veh->phys.vel, 0.0f, 0.0f, 300.0f);
    G_VehicleThink(jeep);
    EXPECT_FALSE(veh->phys.onWalkableGround);
}

TEST_F(GameVehicle, HelicopterFliesToItsGoalAndStopsThere)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    gentity *owner = SpawnPlayer(0, 0, 0, 10);
    const float at[3] = {-400, 0, 300};
    gentity *heli = SpawnHeli(at, owner);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    ASSERT_NE(veh, nullptr);
    EXPECT_EQ(heli->state.eType, ET_HELICOPTER);
    EXPECT_EQ(heli->handler, ENT_HANDLER_HELICOPTER);
    EXPECT_EQ(heli->contents, 0x2080);
    EXPECT_TRUE(Vec3_Equal(heli->mins, (const float[3]){-50.0f, -50.0f, -50.0f}));
    EXPECT_TRUE(Vec3_Equal(heli->maxs, (const float[3]){50.0f, 50.0f, 50.0f}));

    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(400, 0, 300), I(1)}),
              "Speed and acceleration must not be zero before setting goal pos");
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(20)}), "Acceleration/deceleration must be > 0");
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(20), F(5)}), "");
    EXPECT_FLOAT_EQ(veh->goalSpeed, 352.0f);
    EXPECT_FLOAT_EQ(veh->decel, 44.0f);
    EXPECT_EQ(Call(VehCmd_sethoverparams, heli, {F(0)}), "");
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(400, 0, 300), I(1)}), "");
    GameHarness_TakeEvents(&harness);
    const std::string goal = std::to_string(G_EntityNumber(heli)) + " goal";
    int goals = 0;
    float peak = 0.0f;
    for (int i = 0; i < 600 && veh->goalState != VEH_GOAL_HOVERING; ++i)
    {
        GameHarness_Frame(&harness);
        goals += CountEvents(goal);
        peak = Float_Max(peak, veh->speed);
    }
    EXPECT_EQ(veh->goalState, VEH_GOAL_HOVERING);
    EXPECT_EQ(goals, 1);
    EXPECT_NEAR(heli->currentOrigin[0], 400.0f, 1.0f);
    EXPECT_NEAR(heli->currentOrigin[2], 300.0f, 1.0f);
    EXPECT_FLOAT_EQ(veh->speed, 0.0f);
    EXPECT_LE(peak, 352.01f);
    EXPECT_GT(peak, 200.0f);
    // It faced its way and leaned into the acceleration within its limits.
    EXPECT_NEAR(Angle_Delta180(veh->phys.angles[1], 0.0f), 0.0f, 1.0f);
    EXPECT_LE(Float_Abs(veh->phys.angles[0]), 25.01f);
}

TEST_F(GameVehicle, HelicopterPassesGoalsAndFacesItsTargetYaw)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {-300, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    const std::string n = std::to_string(G_EntityNumber(heli));
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(10), F(10)}), "");
    EXPECT_EQ(Call(VehCmd_setneargoalnotifydist, heli, {F(5000)}), "");
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(90), F(45)}), "");
    EXPECT_NE(Call(VehCmd_setlookatent, heli, {}), ""); // no entity argument
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(300, 0, 300)}), "");
    GameHarness_TakeEvents(&harness);
    int near = 0;
    for (int i = 0; i < 10; ++i)
    {
        GameHarness_Frame(&harness);
        near += CountEvents(n + " near_goal");
    }
    EXPECT_EQ(near, 10); // every think while inside the distance
    // Without stop-at-goal it flies on past the goal, told each time.
    int goals = 0;
    for (int i = 0; i < 200; ++i)
    {
        GameHarness_Frame(&harness);
        goals += CountEvents(n + " goal");
    }
    EXPECT_GE(goals, 1);
    EXPECT_EQ(veh->goalState, VEH_GOAL_MOVING);
    // A target yaw is faced while flying.
    EXPECT_EQ(Call(VehCmd_settargetyaw, heli, {F(-90)}), "");
    for (int i = 0; i < 100; ++i)
        GameHarness_Frame(&harness);
    EXPECT_NEAR(Angle_Delta180(veh->phys.angles[1], -90.0f), 0.0f, 2.0f);

    // A look-at entity wins over every yaw setting.
    gentity *watched = G_Spawn();
    G_SetEntityOrigin(watched, (const float[3]){0.0f, 20000.0f, 300.0f});
    EXPECT_EQ(Call(VehCmd_setlookatent, heli, {E(watched)}), "");
    for (int i = 0; i < 120; ++i) // a half turn takes 4 s at 45 degrees/s²
        GameHarness_Frame(&harness);
    float to[3];
    Vec3_Subtract(watched->currentOrigin, heli->currentOrigin, to);
    EXPECT_NEAR(Angle_Delta180(veh->phys.angles[1], Vec3_SignedYawDegrees(to)), 0.0f, 3.0f);
    EXPECT_EQ(Call(VehCmd_clearlookatent, heli, {}), "");
    EXPECT_FALSE(G_EntityHandleIsSet(&veh->lookAtEnt));
}

TEST_F(GameVehicle, HelicopterWithoutGoalBrakesInFreeFlight)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    // Forward at 200: the forward braking rate is 0.5 x 45 / 150 of the speed
    // per second (30 units/s²); sideways it is 1 x 45 / 150.
    const struct
    {
        float vel[2];
        float expected[2];
    } cases[] = {{{200, 0}, {198.5f, 0}}, {{0, 200}, {0, 197.0f}}};
    for (const auto &c : cases)
    {
        G_SetEntityOrigin(heli, at);
        Vec3_Copy(at, veh->phys.origin);
        Vec3_Clear(veh->phys.angles);
        Vec3_Clear(veh->phys.tilt);
        Vec3_Clear(veh->phys.tiltRate);
        Vec3_Set(veh->phys.vel, c.vel[0], c.vel[1], 0.0f);
        Vec3_Set(veh->phys.localVel, c.vel[0], -c.vel[1], 0.0f);
        G_ScriptVehicleUpdate(heli);
        EXPECT_NEAR(veh->phys.vel[0], c.expected[0], 0.05f);
        EXPECT_NEAR(veh->phys.vel[1], c.expected[1], 0.05f);
    }
    // At rest it stays where it is.
    Vec3_Clear(veh->phys.vel);
    Vec3_Clear(veh->phys.localVel);
    float before[3];
    Vec3_Copy(heli->currentOrigin, before);
    for (int i = 0; i < 10; ++i)
        G_ScriptVehicleUpdate(heli);
    EXPECT_TRUE(Vec3_Equal(before, heli->currentOrigin));
    // A pain jolt freezes the accelerations only while it lasts.
    const float dir[3] = {1, 0, 0};
    G_VehicleJolt(heli, dir, 1.0f, 0.0f, 0.0f);
    Vec3_Set(veh->phys.vel, 100.0f, 0.0f, 0.0f);
    Vec3_Set(veh->phys.localVel, 100.0f, 0.0f, 0.0f);
    G_ScriptVehicleUpdate(heli);
    EXPECT_FLOAT_EQ(veh->phys.vel[0], 100.0f);
    for (int i = 0; i < 25; ++i)
        G_ScriptVehicleUpdate(heli);
    EXPECT_LT(veh->phys.vel[0], 100.0f);
}

TEST_F(GameVehicle, StickyGrenadeOnAHelicopterTurnsWithIt)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 128};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(weapon, 0);
    WeaponDef *def = BG_GetWeaponDef(weapon);
    const int stickiness = def->stickiness;
    def->stickiness = STICK_ALL;
    gentity *grenade = G_Spawn();
    grenade->state.eType = ET_MISSILE;
    grenade->state.weapon = weapon;
    grenade->contents = 0x2100;
    Vec3_Set(grenade->mins, -1, -1, -1);
    Vec3_Set(grenade->maxs, 1, 1, 1);
    G_SetEntityOrigin(grenade, (const float[3]){30.0f, 0.0f, 150.0f});
    grenade->state.groundEntityNum = G_EntityNumber(heli);
    G_LinkEntity(grenade);
    // Free flight turns it by about a quarter in one think, in place.
    veh->phys.angVel[1] = 1800.0f;
    G_ScriptVehicleUpdate(heli);
    def->stickiness = stickiness;
    const float yaw = veh->phys.angles[1];
    ASSERT_GT(yaw, 80.0f);
    EXPECT_NEAR(grenade->currentOrigin[0], 30.0f * std::cos(yaw * static_cast<float>(M_PI) / 180.0f), 0.01f);
    EXPECT_NEAR(grenade->currentOrigin[1], 30.0f * std::sin(yaw * static_cast<float>(M_PI) / 180.0f), 0.01f);
    EXPECT_NEAR(grenade->currentOrigin[2], 150.0f, 0.01f);
    EXPECT_NEAR(grenade->currentAngles[1], yaw, 0.01f);
}

TEST_F(GameVehicle, MethodsCheckSelfAndArguments)
{
    StartMap(kJeepMap);
    const char *name = "setvehgoalpos";
    EXPECT_EQ(Vehicle_GetMethod(&name), VehCmd_setvehgoalpos);
    const char *upper = "SetVehGoalPos";
    EXPECT_EQ(Vehicle_GetMethod(&upper), nullptr);

    // Map vehicles keep their class: the methods refuse them.
    EXPECT_EQ(Call(VehCmd_setspeed, Jeep(), {F(1), F(1)}),
              "entity " + std::to_string(G_EntityNumber(Jeep())) + " is not a script_vehicle\n");

    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(30), F(10)}), "");
    EXPECT_FLOAT_EQ(veh->phys.maxAngularSpeed[1], 30.0f);
    EXPECT_FLOAT_EQ(veh->phys.yawDecel, 10.0f);
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(30), F(10), F(5), F(2)}), "Overshoot must be in 0 to 1 range");
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(30), F(10), F(5), F(1)}), "") << "a full overshoot is in range";
    EXPECT_FLOAT_EQ(veh->overshoot, 1.0f);
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(0), F(1)}), "") << "a speed of 0 stops, it is not negative";
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(-1), F(1)}), "Cannot set negative speed on vehicle");
    EXPECT_FLOAT_EQ(veh->goalSpeed, 0.0f);
    EXPECT_EQ(Call(VehCmd_resumespeed, heli, {F(-1)}), "Cannot set negative acceleration on vehicle");
    EXPECT_EQ(Call(VehCmd_setmaxpitchroll, heli, {F(10), F(-1)}), "Cannot set negative max roll");
    EXPECT_EQ(Call(VehCmd_setvehicleteam, heli, {S("AXIS")}), "");
    EXPECT_EQ(veh->team, TEAM_AXIS);
    EXPECT_NE(Call(VehCmd_setvehicleteam, heli, {S("red")}), "");
    EXPECT_EQ(Call(VehCmd_setairresistance, heli, {F(10)}), "");
    EXPECT_FLOAT_EQ(veh->airResistance, 176.0f);
    EXPECT_EQ(Call(VehCmd_setdamagestage, heli, {I(2)}), "");
    EXPECT_EQ(heli->state.un1.helicopterStage, 2);
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {}), "Invalid weapon specified for [test_heli]\n");
    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {V(100, 0, 300)}), "");
    EXPECT_TRUE(veh->hasTurretTarget);
    EXPECT_EQ(Call(VehCmd_clearturrettarget, heli, {}), "");
    EXPECT_FALSE(veh->hasTurretTarget);
    heli->health = 0;
    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {V(1, 2, 3)}), "Vehicle must have health to control the turret");
    EXPECT_EQ(Call(VehCmd_freehelicopter, heli, {}), "");
    EXPECT_EQ(G_VehicleRecord(heli), nullptr);
    EXPECT_EQ(Call(VehCmd_getspeed, heli, {}),
              "entity " + std::to_string(G_EntityNumber(heli)) + " doesn't have a script_vehicle\n");
}

// Without a tag a quad-barrel helicopter fires a pair of barrels; a named tag
// fires that one barrel alone.
TEST_F(GameVehicle, ANamedTagFiresOneBarrelOfAQuadBarrel)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    heli->health = 100;
    heli->state.weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(heli->state.weapon, 0);
    const auto lastEvent = [heli] { return heli->state.events[(heli->state.eventSequence - 1) & 3]; };
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {}), "");
    EXPECT_EQ(lastEvent(), EV_FIRE_QUADBARREL_1);
    EXPECT_EQ(Call(VehCmd_fireweapon, heli, {S("TAG_FLASH_11")}), "");
    EXPECT_EQ(lastEvent(), EV_FIRE_WEAPON);
}

// A script "fireweapon" whose bullet wakes a script that deletes the
// helicopter: no fire event or notify is left on the released slot.
TEST_F(GameVehicle, FireweaponOfAVehicleItsBulletFreedLeavesTheSlotReleased)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n"
             "{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"origin\" \"150 0 40\"\n}\n");
    const float at[3] = {0, 0, 100};
    gentity *heli = SpawnHeli(at, nullptr);
    heli->health = 100;
    heli->state.weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(heli->state.weapon, 0);
    static gentity *s_heli;
    static int s_firedNotifies;
    s_heli = heli;
    s_firedNotifies = 0;
    G_SetScriptEventHook([](int entityNumber, const char *name, int, const char *, const char *) {
        if (!strcmp(name, "damage") && s_heli->inUse)
            G_ReleaseEntity(s_heli);
        if (!strcmp(name, "weapon_fired") && entityNumber == G_EntityNumber(s_heli))
            ++s_firedNotifies;
    });
    // On the machine's own stack: the trigger's notify pushes onto it.
    ASSERT_EQ(Scr_ParamCount(), 0);
    Scr_SetLoadingNoJump(true);
    Scr_ClearPendingError();
    VehCmd_fireweapon(static_cast<uint32_t>(G_EntityNumber(heli)));
    G_SetScriptEventHook(nullptr);
    EXPECT_EQ(Scr_PendingError(), nullptr);
    Scr_ClearPendingError();
    ASSERT_FALSE(heli->inUse) << "the bullet reached the trigger";
    EXPECT_EQ(heli->state.eventSequence, 0);
    EXPECT_EQ(s_firedNotifies, 0);
}

TEST_F(GameVehicle, TurretAimsWithinItsSpansAndReports)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    const std::string n = std::to_string(G_EntityNumber(heli));
    // Straight ahead of the barrel (at x 40, z 280): on target at once.
    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {V(500, 0, 280)}), "");
    GameHarness_TakeEvents(&harness);
    G_ScriptVehicleUpdate(heli);
    EXPECT_EQ(CountEvents(n + " turret_on_target"), 1);
    // 90 degrees to the left is beyond the 60-degree span: the gun stops at
    // the limit and never gets on target.
    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {V(40, 500, 280)}), "");
    int notOnTarget = 0;
    for (int i = 0; i < 40; ++i)
    {
        G_ScriptVehicleUpdate(heli);
        notOnTarget += CountEvents(n + " turret_not_on_target");
    }
    EXPECT_EQ(notOnTarget, 40);
    EXPECT_NEAR(heli->state.lerp.u.vehicle.gunYaw, 60.0f, 0.01f);
    EXPECT_NE(veh->turretState, VEH_TURRET_TURNING);

    // An entity in clear sight ahead: on target and in view.
    gentity *target = G_Spawn();
    G_SetEntityOrigin(target, (const float[3]){400.0f, 0.0f, 280.0f});
    EXPECT_EQ(Call(VehCmd_setturrettargetent, heli, {E(target)}), "");
    EXPECT_TRUE(target->flags & 0x80000);
    int onVis = 0;
    for (int i = 0; i < 40; ++i)
    {
        G_ScriptVehicleUpdate(heli);
        onVis += CountEvents(n + " turret_on_vistarget");
    }
    EXPECT_GT(onVis, 0);
    EXPECT_EQ(veh->turretState, VEH_TURRET_IDLE);

    // A freed target is let go at the next think, before another entity can
    // take its slot and be aimed at in its place.
    G_ReleaseEntity(target);
    GameHarness_TakeEvents(&harness);
    G_ScriptVehicleUpdate(heli);
    EXPECT_FALSE(veh->hasTurretTarget);
    EXPECT_EQ(veh->turretTargetEnt, ENTITYNUM_NONE);
    EXPECT_EQ(CountEvents(n + " turret_not_on_target"), 0);
}

// testflyheli(heli, velocity): one think of the helicopter, flying freely at
// that velocity.
void TestFlyHeli()
{
    gentity *heli = Scr_GetEntityParam(0);
    ScriptVehicle *veh = heli ? G_VehicleRecord(heli) : nullptr;
    if (!veh)
        return;
    Scr_ReadParamVector(1, veh->phys.vel);
    G_ScriptVehicleUpdate(heli);
}

// The room's east wall stands at x 512; the helicopter's box is 50 wide.
TEST_F(GameScriptTest, HelicopterCollisionNotifiesCarryVectors)
{
    const std::vector<ScrCallCase> cases = {
        {"heli = spawnhelicopter(getentbynum(0), (400, 0, 128), (0, 0, 0), \"test_heli\", \"test_heli\");"
         "heli thread waitCollision(\"veh_collision\"); testflyheli(heli, (2000, 0, 0));",
         "(-1, 0, 0);", ""},
        {"heli = spawnhelicopter(getentbynum(0), (300, 0, 128), (0, 0, 0), \"test_heli\", \"test_heli\");"
         "heli thread waitCollision(\"veh_predictedcollision\"); testflyheli(heli, (300, 0, 0));",
         "(-1, 0, 0);", ""},
    };
    AddFunction("testflyheli", TestFlyHeli);
    ASSERT_EQ(Start(cases, "", "waitCollision(name)\n{\nself waittill(name, velocity, direction);\n"
                               "out(direction);\n}\n"),
              "");
    AddPlayer(0, "pilot");
    PrecacheModels({"test_heli"});
    RunTable(cases);
}

} // namespace

TEST_F(GameVehicle, HugeAndNaNScriptValuesKeepTheHelicopterFlyingAndFinite)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    const float nan = std::nanf("");
    // A speed near the largest float once overflowed the velocity step's
    // length, so the helicopter never left its place.
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(1e37f), F(1e37f)}), "");
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(1e30f, 0, 300)}), "");
    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {V(nan, 0, 300)}), "");
    for (int i = 0; i < 10; ++i)
        GameHarness_Frame(&harness);
    EXPECT_GT(heli->currentOrigin[0], 1000.0f);
    EXPECT_TRUE(std::isfinite(heli->currentOrigin[0]) && std::isfinite(veh->speed));
    EXPECT_TRUE(std::isfinite(heli->state.lerp.u.vehicle.gunPitch));
    EXPECT_TRUE(std::isfinite(heli->state.lerp.u.vehicle.gunYaw));

    gentity *target = G_Spawn();
    G_SetEntityOrigin(target, (const float[3]){500.0f, 0.0f, 300.0f});
    EXPECT_EQ(Call(VehCmd_setturrettargetent, heli, {E(target), V(0, nan, 0)}), "");
    GameHarness_Frame(&harness);
    EXPECT_TRUE(std::isfinite(heli->state.lerp.u.vehicle.gunPitch));
    EXPECT_TRUE(std::isfinite(heli->state.lerp.u.vehicle.gunYaw));
}

TEST_F(GameVehicle, FreeFlightStaysFiniteWithTheLargestSpeedDvars)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    // The dvars allow the largest float; in units per second it once
    // overflowed, and times the neutral stick it made the velocity NaN.
    const char *names[] = {"vehHelicopterMaxSpeed", "vehHelicopterMaxSpeedVertical"};
    for (const char *name : names)
    {
        Dvar *dvar = Dvar_LookupByName(name);
        const std::string kept = Dvar_FormatValue(dvar, dvar->current);
        Dvar_SetFromText(dvar, "3e38", DVAR_SOURCE_INTERNAL);
        Vec3_Set(veh->phys.vel, 100.0f, 0.0f, 10.0f);
        Vec3_Set(veh->phys.localVel, 100.0f, 0.0f, 10.0f);
        G_ScriptVehicleUpdate(heli);
        Dvar_SetFromText(dvar, kept.c_str(), DVAR_SOURCE_INTERNAL);
        EXPECT_TRUE(std::isfinite(veh->phys.vel[0]) && std::isfinite(veh->phys.vel[2])) << name;
        EXPECT_TRUE(std::isfinite(veh->speed)) << name;
        EXPECT_TRUE(std::isfinite(veh->phys.angles[0]) && std::isfinite(veh->phys.angles[2])) << name;
    }
}

// Goals that stop there, in each direction from a helicopter that may still
// be drifting sideways: it comes to rest on the goal with one "goal", and
// flying through open air is no collision.
TEST_F(GameVehicle, HelicopterStopsOnGoalsInEveryDirection)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const struct
    {
        const char *what;
        float offset[3];
        float drift[3];
    } cases[] = {
        {"ahead", {300, 0, 0}, {0, 0, 0}},
        {"straight up while drifting", {0, 0, 200}, {60, 0, 0}},
        {"straight down", {0, 0, -150}, {0, 0, 0}},
        {"where it is", {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto &c : cases)
    {
        const float at[3] = {-100, 0, 250};
        gentity *heli = SpawnHeli(at, nullptr);
        ScriptVehicle *veh = G_VehicleRecord(heli);
        const std::string n = std::to_string(G_EntityNumber(heli));
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(20), F(10)}), "");
        EXPECT_EQ(Call(VehCmd_sethoverparams, heli, {F(0)}), "");
        Vec3_Copy(c.drift, veh->phys.vel);
        float goal[3];
        Vec3_Add(at, c.offset, goal);
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(goal[0], goal[1], goal[2]), I(1)}), "");
        GameHarness_TakeEvents(&harness);
        int goals = 0, collisions = 0;
        for (int i = 0; i < 400; ++i)
        {
            GameHarness_Frame(&harness);
            for (const std::string &e : GameHarness_TakeEvents(&harness))
            {
                goals += e == n + " goal";
                collisions += e == n + " script_vehicle_collision";
            }
        }
        EXPECT_EQ(goals, 1) << c.what;
        EXPECT_EQ(collisions, 0) << c.what;
        EXPECT_EQ(veh->goalState, VEH_GOAL_HOVERING) << c.what;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(heli->currentOrigin[k], goal[k], 1.0f) << c.what << " " << k;
        EXPECT_LT(veh->speed, 1.0f) << c.what; // holding the goal
        EXPECT_EQ(Call(VehCmd_freehelicopter, heli, {}), "");
        G_ReleaseEntity(heli);
    }
}

// Rates a script may set to 0 (no air resistance, no yaw deceleration) keep
// the helicopter defined and its lean within limits; a goal yaw is told when
// reached (and crossed again on an overshoot), then held still and quiet.
TEST_F(GameVehicle, HelicopterWithZeroScriptRatesTurnsAndStaysDefined)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {-300, 0, 250};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    const std::string n = std::to_string(G_EntityNumber(heli));
    EXPECT_EQ(Call(VehCmd_setairresistance, heli, {F(0)}), "");
    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(90), F(45), F(0)}), "");
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(20), F(10)}), "");
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(300, 0, 250), I(1)}), "");
    float steepest = 0.0f;
    for (int i = 0; i < 400 && veh->goalState != VEH_GOAL_HOVERING; ++i)
    {
        GameHarness_Frame(&harness);
        steepest = Float_Max(steepest, Float_Max(Float_Abs(veh->phys.angles[0]), Float_Abs(veh->phys.angles[2])));
    }
    ASSERT_EQ(veh->goalState, VEH_GOAL_HOVERING);
    EXPECT_LE(steepest, 25.01f); // the leaning stays within the pitch and roll limits
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::isfinite(veh->phys.angles[k]) && std::isfinite(heli->currentOrigin[k])) << k;

    EXPECT_EQ(Call(VehCmd_setyawspeed, heli, {F(90), F(45), F(45)}), "");
    EXPECT_EQ(Call(VehCmd_setgoalyaw, heli, {F(90)}), "");
    GameHarness_TakeEvents(&harness);
    int told[2] = {0, 0}; // in the first and the last 7.5 s
    for (int i = 0; i < 300; ++i)
    {
        GameHarness_Frame(&harness);
        told[i / 150] += CountEvents(n + " goal_yaw");
    }
    EXPECT_GE(told[0], 1);
    EXPECT_EQ(told[1], 0) << "the yaw settled on the goal";
    EXPECT_NEAR(Angle_Delta180(veh->phys.angles[1], 90.0f), 0.0f, 1.0f);
    EXPECT_NEAR(veh->phys.angVel[1], 0.0f, 0.01f);
}

// A dead helicopter's turret holds still; from 1 health on it aims. A point
// target on target is never "in view": only an entity is sight-traced.
TEST_F(GameVehicle, TurretNeedsHealthAndSightNeedsAnEntity)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    const std::string n = std::to_string(G_EntityNumber(heli));
    EXPECT_EQ(Call(VehCmd_setturrettargetvec, heli, {V(500, 0, 280)}), "");
    const struct
    {
        int health;
        int onTarget, noVis;
    } cases[] = {{0, 0, 0}, {1, 1, 1}};
    for (const auto &c : cases)
    {
        heli->health = c.health;
        GameHarness_TakeEvents(&harness);
        G_ScriptVehicleUpdate(heli);
        int onTarget = 0, noVis = 0, onVis = 0;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
        {
            onTarget += e == n + " turret_on_target";
            noVis += e == n + " turret_no_vis";
            onVis += e == n + " turret_on_vistarget";
        }
        EXPECT_EQ(onTarget, c.onTarget) << c.health;
        EXPECT_EQ(noVis, c.noVis) << c.health;
        EXPECT_EQ(onVis, 0) << c.health;
    }
}

// Hovering wanders within the hover radius of the goal; a radius set to 0
// afterwards brings the helicopter back onto the goal itself.
TEST_F(GameVehicle, HoverRadiusOfZeroHoldsTheGoalItself)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const float at[3] = {0, 0, 300};
    gentity *heli = SpawnHeli(at, nullptr);
    ScriptVehicle *veh = G_VehicleRecord(heli);
    G_VehicleSeedRandom(1);
    EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(20), F(10)}), "");
    EXPECT_EQ(Call(VehCmd_sethoverparams, heli, {F(200), F(40), F(40)}), "");
    EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(100, 0, 300), I(1)}), "");
    for (int i = 0; i < 300; ++i)
        GameHarness_Frame(&harness);
    ASSERT_EQ(veh->goalState, VEH_GOAL_HOVERING);
    ASSERT_GT(Vec3_Length(veh->hoverOffset), 1.0f);
    EXPECT_EQ(Call(VehCmd_sethoverparams, heli, {F(0), F(40), F(40)}), "");
    for (int i = 0; i < 600; ++i)
        GameHarness_Frame(&harness);
    EXPECT_NEAR(heli->currentOrigin[0], 100.0f, 1.0f);
    EXPECT_NEAR(heli->currentOrigin[1], 0.0f, 1.0f);
    EXPECT_NEAR(heli->currentOrigin[2], 300.0f, 1.0f);
}

// What a moving jeep may touch: players, movers and missiles near it, never
// itself, nothing owned but a missile, and no missile it fired itself.
TEST_F(GameVehicle, TouchCandidatesLeaveOutTheVehicleAndItsOwnMissiles)
{
    StartMap(kJeepMap);
    gentity *jeep = Jeep();
    GameHarness_Frame(&harness);
    gentity *player = SpawnPlayer(0, 50, 0, 10);
    const auto missile = [&](gentity *owner) {
        gentity *m = G_Spawn();
        m->state.eType = ET_MISSILE;
        m->contents = 0x2100;
        Vec3_Set(m->mins, -1, -1, -1);
        Vec3_Set(m->maxs, 1, 1, 1);
        G_SetEntityOrigin(m, (const float[3]){-40.0f, 0.0f, 20.0f});
        G_SetEntityHandle(&m->owner, owner);
        G_LinkEntity(m);
        return m;
    };
    gentity *players = missile(player);
    gentity *own = missile(jeep);
    static int list[MAX_GENTITIES];
    const int count = G_VehicleTouchCandidates(jeep, list);
    const auto listed = [&](const gentity *e) {
        for (int i = 0; i < count; ++i)
            if (list[i] == G_EntityNumber(e))
                return true;
        return false;
    };
    EXPECT_TRUE(listed(player));
    EXPECT_TRUE(listed(players));
    EXPECT_FALSE(listed(own));
    EXPECT_FALSE(listed(jeep));
}

// "near_goal" comes once the goal is closer than the notify distance: at
// exactly that distance not yet, a hair inside it at the first think.
TEST_F(GameVehicle, NearGoalNotifyStartsInsideTheDistance)
{
    StartMap("{\n\"classname\" \"worldspawn\"\n}\n");
    const struct
    {
        float distance;
        int told;
    } cases[] = {{500.0f, 0}, {500.5f, 1}};
    for (const auto &c : cases)
    {
        const float at[3] = {-250, 0, 300};
        gentity *heli = SpawnHeli(at, nullptr);
        const std::string n = std::to_string(G_EntityNumber(heli));
        EXPECT_EQ(Call(VehCmd_setspeed, heli, {F(10), F(10)}), "");
        EXPECT_EQ(Call(VehCmd_setneargoalnotifydist, heli, {F(c.distance)}), "");
        EXPECT_EQ(Call(VehCmd_setvehgoalpos, heli, {V(250, 0, 300)}), "");
        GameHarness_TakeEvents(&harness);
        G_ScriptVehicleUpdate(heli);
        EXPECT_EQ(CountEvents(n + " near_goal"), c.told) << c.distance;
        EXPECT_EQ(Call(VehCmd_freehelicopter, heli, {}), "");
        G_ReleaseEntity(heli);
    }
}
