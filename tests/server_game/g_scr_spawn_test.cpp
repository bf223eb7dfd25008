// Weapon queries, the player self checks and script spawning called from
// compiled scripts: results, error texts, and failed spawns leaving no entity.
#include "server_game/g_scr_common.h"
#include "server_game/g_items.h"
#include "server_game/g_spawn.h"
#include "server_game/g_turret.h"

#include "animation/xmodel.h"
#include "player/bg_weapons.h"
#include "sound/snd.h"
#include "tests/server_game/g_scr_fixture.h"
#include "tests/support/vehicle_file_writer.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/com_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Taken before and after a call, the two counts show whether a failed spawn left an entity behind.
// The flag itself is added, so an entity counts as one as long as inUse is 0 or 1.
int EntitiesInUse()
{
    int count = 0;
    for (int i = 0; i < MAX_GENTITIES; ++i)
        count += g_entities[i].inUse;
    return count;
}

// Gives the class name, type and spawn flags as one string, so a single expected text checks all
// three. Nothing follows the flags, which is why an origin printed next comes out as "flags 0(1,
// 2, 3)".
void TestEntityInfo()
{
    const uint32_t ref = Scr_ReadParamEntityRef(0);
    // The low 16 bits of the reference are the entity's number.
    const gentity *entity = &g_entities[ref & 0xFFFF];
    Scr_PushResultString(va("%s type %d flags %d", Scr_StringText(entity->classname), entity->state.eType,
                            entity->spawnflags));
}

class ScrSpawn : public GameScriptTest
{
protected:
    // Has to happen before Start compiles the scripts that call entinfo. A test that needs a
    // further function adds it in its own body, also ahead of Start.
    void SetUp() override { AddFunction("entinfo", TestEntityInfo); }
};

TEST_F(ScrSpawn, WeaponQueries)
{
    // The second argument of getweaponmodel picks a model: 1 gives the second, while 2, 300 and -1
    // all come back to the first. An unknown weapon gives an empty string or no ammunition and no
    // script error. Entity 1022 is the world, which stands in these tables for an entity that is
    // not a player.
    const std::vector<ScrCallCase> cases = {
        {"out(getweaponmodel(\"defaultweapon_mp\"));", "w_default;", ""},
        {"out(getweaponmodel(\"defaultweapon_mp\", 1));", "w_default_2;", ""},
        {"out(getweaponmodel(\"defaultweapon_mp\", 2), getweaponmodel(\"defaultweapon_mp\", 300));",
         "w_defaultw_default;", ""},
        {"out(getweaponmodel(\"defaultweapon_mp\", -1));", "w_default;", ""},
        {"out(getweaponmodel(\"NONE\"), getweaponmodel(\"\"));", ";", ""},
        {"out(getweaponmodel(\"no_such_gun\"));", ";", ""},
        {"out(getentbynum(0) getammocount(\"defaultweapon_mp\"));", "37;", ""},
        {"out(getentbynum(0) getammocount(\"no_such_gun\"));", "0;", ""},
        {"out(getentbynum(1022) getammocount(\"defaultweapon_mp\"));", "undefined;",
         "only valid on players; called on entity 1022 at 0 0 0 classname worldspawn targetname <undefined>\n"},
        {"p = getentbynum(0); p setmovespeedscale(1.5);", "", ""},
        {"precacheturret(\"defaultweapon_mp\");", "",
         "precacheTurret must be called before any wait statements in the level script\n"},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    // Static because the weapon definition keeps the pointers, and it may be read after this body
    // has returned.
    static XModel models[2];
    models[0].name = "w_default";
    models[1].name = "w_default_2";
    // Start has to come first: the lookup finds only weapons that are already registered.
    WeaponDef *def = BG_GetWeaponDef(BG_FindRegisteredWeapon("defaultweapon_mp"));
    ASSERT_NE(def, nullptr);
    def->worldModel[0] = &models[0];
    def->worldModel[1] = &models[1];
    PlayerState *ps = &g_clients[0].ps;
    // Clip and reserve are stored under separate indices of the weapon. getammocount adds them, so
    // 7 and 30 give the 37 in the table.
    ps->ammoclip[def->clipIndex] = 7;
    ps->ammo[def->ammoIndex] = 30;

    // Recording begins before the table runs, so the warnings of its rows are caught for the two
    // checks below.
    RecordPrints();
    RunTable(cases);
    // "NONE" and a misspelt weapon both give an empty model name. Only the print tells them apart:
    // the first is a valid way to say no weapon and is not reported.
    EXPECT_EQ(scrfixture::g_printed.find("unknown weapon 'NONE'"), std::string::npos);
    EXPECT_NE(scrfixture::g_printed.find("17:unknown weapon 'no_such_gun' in getWeaponModel\n"), std::string::npos) << scrfixture::g_printed;
    // The row that sets the scale prints nothing, so its effect is read from the session here.
    EXPECT_FLOAT_EQ(g_clients[0].sess.moveSpeedScale, 1.5f);
}

TEST_F(ScrSpawn, SpawningAndItsFailures)
{
    // The rows cover each way to spawn, with its good calls and the arguments it refuses. Entity
    // 1022 is in use but is no player, and 5 is no entity at all; spawnplane refuses both with the
    // same text.
    const std::vector<ScrCallCase> cases = {
        {"e = spawn(\"script_origin\", (1, 2, 3)); out(entinfo(e), e getorigin());",
         "script_origin type 6 flags 0(1, 2, 3);", ""},
        {"e = spawn(\"script_model\", (0, 0, 0), 5); out(entinfo(e));", "script_model type 6 flags 5;", ""},
        {"spawn(\"no_such_class\", (0, 0, 0));", "", "unable to spawn \"no_such_class\" entity"},
        // A weapon item of a registered weapon; one of a weapon never
        // registered cannot be spawned once the level runs.
        {"e = spawn(\"weapon_defaultweapon_mp\", (1, 2, 3), 1); out(entinfo(e), e getorigin());",
         "weapon_defaultweapon_mp type 3 flags 1(1, 2, 3);", ""},
        {"spawn(\"weapon_no_such_mp\", (0, 0, 0));", "", "unable to spawn \"weapon_no_such_mp\" entity"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; spawn(\"script_origin\", (0, 0, x));", "",
         "non-finite vector"},
        {"spawn(\"script_origin\", 5);", "", "type int is not a vector"},
        {"e = spawn(\"trigger_radius\", (0, 0, 0), 0, 64, 128); out(entinfo(e));", "trigger_radius type 0 flags 0;",
         ""},
        {"spawn(\"trigger_radius\", (0, 0, 0), 0, 64);", "",
         "USAGE: spawn( \"trigger_radius\", <origin>, <spawnflags>, <radius>, <height> )"},
        {"spawn(\"trigger_radius\", (0, 0, 0), 0, \"wide\", 128);", "", "type string is not a float"},
        {"e = spawnplane(getentbynum(0), \"script_model\", (0, 0, 0)); out(entinfo(e));",
         "script_model type 13 flags 0;", ""},
        {"spawnplane(getentbynum(1022), \"script_model\", (0, 0, 0));", "", "Owner entity is not a player"},
        {"spawnplane(5, \"script_model\", (0, 0, 0));", "", "Owner entity is not a player"},
        {"spawnplane(getentbynum(0), \"no_such_class\", (0, 0, 0));", "", "unable to spawn \"no_such_class\" entity"},
        {"e = spawnturret(\"misc_turret\", (0, 0, 0), \"test_turret_mp\"); out(entinfo(e));",
         "misc_turret type 11 flags 0;", ""},
        {"spawnturret(\"misc_turret\", (0, 0, 0), \"defaultweapon_mp\");", "",
         "G_SpawnTurret: weapon 'defaultweapon_mp' isn't a turret. This usually indicates that the weapon failed to "
         "load."},
        {"e = spawnhelicopter(getentbynum(0), (0, 0, 50), (0, 90, 0), \"test_heli\", \"test_heli\"); "
         "out(entinfo(e), e getorigin());",
         "script_vehicle type 12 flags 0(0, 0, 50);", ""},
        {"spawnhelicopter(getentbynum(1022), (0, 0, 50), (0, 90, 0), \"test_heli\", \"test_heli\");", "",
         "Owner entity is not a player"},
        {"spawnhelicopter(getentbynum(0), (0, 0, 50), (0, 90, 0), \"test_heli\", \"no_such_model\");", "",
         "model 'no_such_model' not precached"},
        {"spawnhelicopter(getentbynum(0), (0, 0, 50), (0, 90, 0), \"gun_heli\", \"test_heli\");", "",
         "vehicle 'gun_heli' not precached"},
        {"out(getbrushmodelcenter(getentbynum(getdvarint(\"test_box\"))));", "(5, 10, 15);", ""},
        {"getbrushmodelcenter(5);", "", "not an entity"},
        {"getbrushmodelcenter(spawnstruct());", "", "not an entity"},
    };
    const WeaponTestFile turret = WeaponFile_Rifle("test_turret_mp", {{"weaponClass", "turret"}});
    // A helicopter whose gun was never precached.
    VehicleFileKeys gunHeli = VehicleFile_HeliKeys();
    gunHeli.push_back({"turretWeapon", "unprecached_gun_mp"});
    // The map's single script_origin becomes the box for getbrushmodelcenter. The turret and the
    // vehicle are given as files, so the game loads them in its usual way.
    ASSERT_EQ(Start(cases, "{\n\"classname\" \"script_origin\"\n\"targetname\" \"box\"\n}\n", "",
                    {{"weapons/mp/" + turret.name, WeaponFile_Text(turret.keys)},
                     {"vehicles/gun_heli", VehicleFile_Text(gunHeli)}}),
              "");
    AddPlayer(0, "Alice");
    // Only test_heli is precached. no_such_model is left out on purpose, so its row fails with
    // "not precached".
    PrecacheModels({"test_heli"});
    // The weapon is registered as if the level were still starting. The flag is cleared again
    // before the table, because the row with the unregistered weapon item expects a level that
    // already runs.
    level.initializing = 1;
    const int turretWeapon = BG_GetOrRegisterWeapon("test_turret_mp", nullptr);
    level.initializing = 0;
    ASSERT_NE(turretWeapon, 0);
    // spawnturret refuses a weapon of another class, as the defaultweapon_mp row shows, so the
    // class is set on the loaded definition before the rows run.
    BG_GetWeaponDef(turretWeapon)->weaponClass = WEAPCLASS_TURRET;
    // Looked up before the table runs, since its rows spawn more entities of this class.
    gentity *box = GameHarness_FindClass("script_origin");
    ASSERT_NE(box, nullptr);
    // The scripts are compiled before the box's number is known, so the number reaches the row
    // through a dvar that it reads with getdvarint.
    Dvar_AssignIntByName("test_box", G_EntityNumber(box));
    // The centre is halfway between the two corners: 0 and 10, 0 and 20, 0 and 30 give the (5, 10,
    // 15) in the table. The bounds are written straight into the entity, as a script_origin has no
    // brush model to give it any.
    const float mins[3] = {0, 0, 0};
    const float maxs[3] = {10, 20, 30};
    Vec3_Copy(mins, box->absmin);
    Vec3_Copy(maxs, box->absmax);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Counted anew for each row, because the entities of successful rows stay and raise the
        // count.
        const int before = EntitiesInUse();
        std::string error;
        EXPECT_EQ(Run(i, &error), cases[i].output) << cases[i].body;
        EXPECT_EQ(error, cases[i].error) << cases[i].body;
        if (!error.empty())
        {
            EXPECT_EQ(EntitiesInUse(), before) << "a failed spawn leaves no entity: " << cases[i].body;
        }
    }
}

// A scale that is not a number never reaches the player's movement, and a
// negative one stops the player rather than reversing its controls.
TEST_F(ScrSpawn, OddMoveSpeedScales)
{
    // sqrt(-1) is the script's way to a NaN. The rows run in order on the same player, so each one
    // starts from the scale the last one left.
    const std::vector<ScrCallCase> cases = {
        {"getentbynum(0) setmovespeedscale(0.5);", "", ""},
        {"getentbynum(0) setmovespeedscale(sqrt(-1));", "", "non-finite move speed scale"},
        {"getentbynum(0) setmovespeedscale(-2);", "", ""},
        {"getentbynum(1022) setmovespeedscale(1);", "",
         "only valid on players; called on entity 1022 at 0 0 0 classname worldspawn targetname <undefined>\n"},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    // The scale after each row. The NaN is refused and leaves 0.5 in place, -2 is stored as 0, and
    // the call on the world leaves the player's 0 alone. Both values are exact in a float, so they
    // can be compared for equality.
    const float expected[] = {0.5f, 0.5f, 0.0f, 0.0f};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, cases[i].error) << cases[i].body;
        EXPECT_EQ(g_clients[0].sess.moveSpeedScale, expected[i]) << cases[i].body;
    }
}

// A plane carries its owner's client number and team for the clients'
// radar; a plane at a non-finite origin is never made.
void TestPlaneOwner()
{
    const uint32_t ref = Scr_ReadParamEntityRef(0);
    // One integer holds both the client and the team, so the expected numbers in the table depend
    // on the slots and teams set up by the test.
    Scr_PushResultInt(g_entities[ref & 0xFFFF].state.lerp.u.vehicle.teamAndOwnerIndex);
}

TEST_F(ScrSpawn, APlaneCarriesItsOwnersClientAndTeam)
{
    // Only this test needs planeowner, so it is added here and not in SetUp. It still has to come
    // before Start.
    AddFunction("planeowner", TestPlaneOwner);
    // Client 1 of the allies reads as 6 and client 0 of the axis as 1. In the second row the two
    // outputs run together, so "1script_model" is the number 1 followed by the entity's class. The
    // fourth argument of spawnplane is the spawn flags.
    const std::vector<ScrCallCase> cases = {
        {"e = spawnplane(getentbynum(1), \"script_model\", (0, 0, 0)); out(planeowner(e));", "6;", ""},
        {"e = spawnplane(getentbynum(0), \"script_model\", (0, 0, 0), 3); out(planeowner(e), entinfo(e));",
         "1script_model type 13 flags 3;", ""},
        {"spawnplane(getentbynum(1), \"script_model\", (sqrt(-1), 0, 0));", "", "non-finite vector"},
        {"spawn(\"script_origin\", (0, sqrt(-1), 0));", "", "non-finite vector"},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    AddPlayer(1, "Bob");
    // The plane takes the team when it is spawned, so the teams have to be set before the table
    // runs.
    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_ALLIES;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const int before = EntitiesInUse();
        std::string error;
        EXPECT_EQ(Run(i, &error), cases[i].output) << cases[i].body;
        EXPECT_EQ(error, cases[i].error) << cases[i].body;
        if (!error.empty())
        {
            // This covers the row with a NaN origin too: the call has a valid owner and class, yet
            // it must not leave a plane half made.
            EXPECT_EQ(EntitiesInUse(), before) << cases[i].body;
        }
    }
}

// Map blocks reach the scripts: a class with no spawn function stays a plain
// entity found by its classname, keys the game scripts declare become fields
// of the entity, undeclared ones are dropped, getent and getentarray take
// string fields only, and the read-only fields refuse a write.
TEST_F(ScrSpawn, MapEntitiesAndTheirFieldsReachTheScripts)
{
    // Outputs run together without spaces: "20" is two spots and no script_struct, not twenty. In
    // the second row "first07" is the label, a 0 for the undeclared key and the count 7, and the
    // model has lost its "xmodel/" prefix. Looking up by origin, count or script_label gives
    // undefined without an error.
    const std::vector<ScrCallCase> cases = {
        {"out(getentarray(\"mp_test_spot\", \"classname\").size, getentarray(\"script_struct\", \"classname\").size);",
         "20;", ""},
        {"e = getent(\"a\", \"targetname\"); out(e.script_label, isdefined(e.other), e.count, e.origin, e.angles, "
         "e.model, e.spawnflags);",
         "first07(1, 2, 3)(0, 90, 0)tree4;", ""},
        {"out(isdefined(getent(\"mp_test_spot\", \"origin\")), isdefined(getentarray(\"mp_test_spot\", \"count\")), "
         "isdefined(getent(\"first\", \"script_label\")));",
         "000;", ""},
        {"out(getentarray()[0] == getentbynum(0), getentarray().size > 2);", "11;", ""},
        {"e = getent(\"b\", \"targetname\"); e.targetname = undefined; out(isdefined(getent(\"b\", \"targetname\")));",
         "0;", ""},
        {"e = getent(\"a\", \"targetname\"); e.classname = \"x\";", "", "Tried to set a read only entity field"},
        {"e = getent(\"a\", \"targetname\"); e.spawnflags = 1;", "", "Tried to set a read only entity field"},
        {"e = getent(\"a\", \"targetname\"); e.model = \"x\";", "", "Tried to set a read only entity field"},
        {"e = getent(\"a\", \"targetname\"); e.health = 50; out(e.health);", "50;", ""},
    };
    // Both spots share a class but differ in targetname, so a row can pick out one of them. The
    // extra file declares script_label and not "other", which is why only the first of these keys
    // becomes a field.
    ASSERT_EQ(Start(cases,
                    "{\n\"classname\" \"mp_test_spot\"\n\"targetname\" \"a\"\n\"script_label\" \"first\"\n"
                    "\"other\" \"x\"\n\"count\" \"7\"\n\"origin\" \"1 2 3\"\n\"angles\" \"0 90 0\"\n"
                    "\"model\" \"xmodel/tree\"\n\"spawnflags\" \"4\"\n}\n"
                    "{\n\"classname\" \"mp_test_spot\"\n\"targetname\" \"b\"\n}\n"
                    "{\n\"classname\" \"script_struct\"\n\"targetname\" \"s\"\n}\n",
                    "", {{"zizezed/keys.txt", "string script_label\n"}}),
              "");
    // The row that compares getentarray()[0] with entity 0 needs a player in that slot.
    AddPlayer(0, "Alice");
    // The rows share the map's entities, and changes last: spot "b" has no targetname once its row
    // has run, so a new row that looks it up must come before that one.
    RunTable(cases);
}

// A helicopter spawn that finds no free entity drops the level from inside
// the call. The level's end gives back what its scripts held: the class name
// the call used is left with no holder, so its text is gone.
TEST_F(ScrSpawn, AHelicopterSpawnThatDropsKeepsNoClassNameReference)
{
    const std::vector<ScrCallCase> cases = {
        {"spawnhelicopter(getentbynum(0), (0, 0, 50), (0, 90, 0), \"test_heli\", \"test_heli\");", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    PrecacheModels({"test_heli"});
    // Shows that the name exists before the drop. Without this, the final check for 0 could pass
    // for a name that was never there.
    ASSERT_NE(Scr_FindStringIdOfText("script_vehicle"), 0);
    // Takes the ordinary slots up to the world's own, so the helicopter's spawn is the one that
    // finds none free.
    while (level.num_entities < ENTITYNUM_WORLD)
        G_Spawn();
    std::string error;
    std::string dropError;
    // The drop leaves Run part way through, so the guard returns false and its text comes back in
    // dropError. The script error string is not filled in and is not checked.
    EXPECT_FALSE(EngineEnv_Guarded([&] { Run(0, &error); }, &dropError));
    EXPECT_NE(dropError.find("G_Spawn: no free entities"), std::string::npos) << dropError;
    // An id of 0 means that the text is not in the string table. If the abandoned call still held
    // a reference, the text would have outlived the level and the id would not be 0.
    EXPECT_EQ(Scr_FindStringIdOfText("script_vehicle"), 0);
}

// A weapon the queries or a precache name first while the level initialises
// is registered as the game registers its weapons, so the level's items mark
// it.
TEST_F(ScrSpawn, WeaponsFirstNamedByTheQueriesAreTheGamesItems)
{
    // One case names three weapons, each through a different built-in, and none of them was
    // registered before.
    const std::vector<ScrCallCase> cases = {
        {"getweaponmodel(\"test_gun_mp\"); precacheturret(\"test_turret_mp\"); precacheitem(\"test_item_mp\");", "",
         ""},
    };
    const WeaponTestFile gun = WeaponFile_Rifle("test_gun_mp");
    const WeaponTestFile item = WeaponFile_Rifle("test_item_mp");
    const WeaponTestFile turret = WeaponFile_Rifle("test_turret_mp", {{"weaponClass", "turret"}});
    ASSERT_EQ(Start(cases, "", "",
                    {{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)},
                     {"weapons/mp/" + turret.name, WeaponFile_Text(turret.keys)},
                     {"weapons/mp/" + item.name, WeaponFile_Text(item.keys)}}),
              "");
    // precacheturret fails once the level has started, so the whole call runs with the flag set,
    // and it is cleared again straight after.
    level.initializing = 1;
    std::string error;
    Run(0, &error);
    level.initializing = 0;
    ASSERT_EQ(error, "");
    // The config string is written by this call, so it has to come after the registrations and
    // before the string is read.
    G_UpdateItemConfigStrings();
    const std::string bits = GameHarness_Configstring(CS_ITEMS_REGISTERED);
    for (const char *name : {"test_gun_mp", "test_turret_mp", "test_item_mp"})
    {
        // Index 0 means not registered. It is ruled out first, as bit 0 would otherwise be tested
        // for a weapon that was not found.
        const int weapon = BG_FindRegisteredWeapon(name);
        ASSERT_NE(weapon, 0) << name;
        // The string holds one hex digit for every four weapons, with the lowest weapon in the
        // digit's lowest bit. Weapon 6 is in digit 1 at bit 2, so that digit has its 4 set.
        EXPECT_TRUE((std::stoi(bits.substr(weapon / 4, 1), nullptr, 16) >> (weapon % 4)) & 1) << name << " " << bits;
    }
}

// A turret takes config-string slots for its weapon's fire loop and stop
// sounds by their alias names; a sound the weapon lacks takes none.
TEST_F(ScrSpawn, ATurretNamesItsWeaponsFireSoundsInTheConfigStrings)
{
    const std::vector<ScrCallCase> cases = {
        {"spawnturret(\"misc_turret\", (0, 0, 0), \"test_turret_mp\");", "", ""},
    };
    const WeaponTestFile turret = WeaponFile_Rifle("test_turret_mp", {{"weaponClass", "turret"}});
    ASSERT_EQ(Start(cases, "", "", {{"weapons/mp/" + turret.name, WeaponFile_Text(turret.keys)}}), "");
    level.initializing = 1;
    // Registering and looking up in one step gives the definition that the spawn will use. It is
    // changed below, before the script runs, because the turret takes its sounds while it spawns.
    WeaponDef *def = BG_GetWeaponDef(BG_GetOrRegisterWeapon("test_turret_mp", nullptr));
    level.initializing = 0;
    def->weaponClass = WEAPCLASS_TURRET;
    // Static because the weapon definition keeps pointers to both lists after this body ends.
    static SoundAliasList loop = {"turret_fire_loop", nullptr, 1};
    static SoundAliasList stop = {"turret_fire_stop", nullptr, 1};
    def->loopFireSound = &loop;
    def->stopFireSound = &stop;
    std::string error;
    Run(0, &error);
    ASSERT_EQ(error, "");
    const gentity *entity = GameHarness_FindClass("misc_turret");
    ASSERT_NE(entity, nullptr);
    // The entity holds its turret record as an untyped pointer, so the cast is right only for an
    // entity that was spawned as a turret.
    const TurretRecord *record = static_cast<const TurretRecord *>(entity->turret);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(GameHarness_Configstring(CS_SOUND_ALIASES + record->loopFireSound), "turret_fire_loop");
    EXPECT_EQ(GameHarness_Configstring(CS_SOUND_ALIASES + record->stopFireSound), "turret_fire_stop");
    // The definition was given no player versions of the two sounds, so both fields stay 0, the
    // value for no sound.
    EXPECT_EQ(record->loopFireSoundPlayer, 0);
    EXPECT_EQ(record->stopFireSoundPlayer, 0);
}
} // namespace

// ---------------------------------------------------------------------------
// Animation queries on a tree of the test script, built by the level's start:
// a primitive animation of 30 frames at 30 per second with notes "fire"
// (twice) and "end", and a blend node.

#include "animation/xanim.h"
#include "tests/support/xfile_writer.h"

namespace
{
TEST_F(ScrSpawn, AnimationLengthsAndNoteTracks)
{
    // The blend node has no length of its own, so asking for one is an error, but asking it for
    // notes is not: it has none. "211" is two times found, the first before the second, and the
    // first above zero. "1100" is the four answers in the order of the calls.
    const std::vector<ScrCallCase> cases = {
        {"out(getanimlength(%fire_anim));", "1;", ""},
        {"getanimlength(%blend);", "", "non-primitive animation has no concept of length"},
        {"getanimlength(5);", "", "type int is not an anim"},
        {"out(animhasnotetrack(%fire_anim, \"fire\"), animhasnotetrack(%fire_anim, \"end\"), "
         "animhasnotetrack(%fire_anim, \"reload\"), animhasnotetrack(%blend, \"fire\"));",
         "1100;", ""},
        {"t = getnotetracktimes(%fire_anim, \"fire\"); out(t.size, t[0] < t[1], t[0] > 0);", "211;", ""},
        {"out(getnotetracktimes(%fire_anim, \"reload\").size, getnotetracktimes(%blend, \"fire\").size);", "00;", ""},
    };
    XAnimTest fire;
    // 31 frames have 30 steps between them, and at 30 per second these last the one second the
    // first row expects.
    fire.frames = 31;
    fire.framerate = 30;
    // The two "fire" notes lie at steps 6 and 18 of 30, so their times differ and neither is zero.
    // The last note sits on the final frame.
    fire.notes = {{"fire", 6}, {"fire", 18}, {"end", 30}};
    // No script names the blend node's animations: the node keeps "void".
    const std::vector<FsTestZipEntry> files = {
        {"animtrees/test.atr", "fire_anim\nblend\n{\n  walk_anim\n  run_anim\n}\n"},
        {"xanim/fire_anim", XAnimTest_File(fire)},
        {"xanim/void", XAnimTest_File(XAnimTest{})},
    };
    // The program's start gives the script its tree services.
    XAnim_RegisterScriptTreeServices();
    // The #using_animtree line goes ahead of the cases, so that names such as %fire_anim are
    // looked up in the test tree when the scripts compile.
    ASSERT_EQ(Start(cases, "", "#using_animtree(\"test\");\n", files), "");
    RunTable(cases);
}
} // namespace
