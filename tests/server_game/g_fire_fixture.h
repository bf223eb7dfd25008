// The fixture of the weapon fire tests: the box room with extra brushes of
// chosen materials (wood, glass, unpenetrable steel, sky), a set of weapons
// registered after the start, damageable boxes and players to shoot at, and
// the event entities the shots left.
#pragma once

#include "server_game/g_bullet.h"
#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "server_game/g_weapon_fire.h"

#include "player/bg_weapons.h"
#include "server/sv_local.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/weapon_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Materials after the standard three (solid, clip, water).
constexpr int MAT_WOOD = 3;    // surface type 21
constexpr int MAT_GLASS = 4;   // surface type 9, glass contents
constexpr int MAT_STEEL = 5;   // surface type 13, "nopenetrate"
constexpr int MAT_SKY = 6;
constexpr int MAT_NOIMPACT = 7; // surface flag 0x10

struct FireTestBox
{
    float mins[3];
    float maxs[3];
    int material;
};

// Every damage the game hands to scripts, and a test's own reaction to it.
inline std::vector<GameDamageEvent> g_fireTestDamage;
inline void (*g_fireTestOnDamage)(const GameDamageEvent *event);

class GameFireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_fireTestDamage.clear();
        g_fireTestOnDamage = nullptr;
        G_SetDamageEventHook(RecordDamage);
    }
    void TearDown() override
    {
        G_SetDamageEventHook(nullptr);
        GameHarness_Stop(&harness);
    }
    static void RecordDamage(const GameDamageEvent *event)
    {
        g_fireTestDamage.push_back(*event);
        if (g_fireTestOnDamage)
            g_fireTestOnDamage(event);
    }
    // The damage handed for an entity (notifies and the player callback).
    static int Damaged(const gentity *entity)
    {
        int total = 0;
        for (const GameDamageEvent &event : g_fireTestDamage)
            if (event.entity == G_EntityNumber(entity) && event.kind != GDE_PLAYER_KILLED)
                total += event.damage;
        return total;
    }

    // The room with the boxes; weapons: rifle (rifle bullets, 50 to 30 over
    // 1000 to 2000, medium penetration), pistol, shotgun (8 pellets to 500),
    // frag (grenade), launcher (projectile grenade), rocket, binoculars.
    void Start(const std::vector<FireTestBox> &boxes, const std::vector<FsTestZipEntry> &extraFiles = {})
    {
        std::vector<FsTestZipEntry> files = extraFiles;
        for (const WeaponTestFile &weapon : Weapons())
            files.push_back({"weapons/mp/" + weapon.name, WeaponFile_Text(weapon.keys)});
        // A body whose one bone (a neck, for damage unscaled) reaches 40
        // units to the player's left, 30 up: a hit box well outside his box.
        XPartsTest reach;
        reach.roots = {"tag_origin"};
        reach.bones = {{"j_reach", 0, {0, 40, 30}, {0, 0, 0}, HITLOC_NECK}};
        for (const FsTestZipEntry &file : XModelTest_OneTriangleModelFiles("fire_reach_body", reach, 50.0f))
            files.push_back(file);
        GameHarness_AddPackFiles(files);
        BspTestMap map = BspTest_BoxRoom();
        map.materials.push_back({"wood", 21 << 20, 0x1});
        map.materials.push_back({"glass", 9 << 20, 0x10});
        map.materials.push_back({"steel", (13 << 20) | 0x100, 0x1});
        map.materials.push_back({"sky", 0x4, 0x1});
        map.materials.push_back({"noimpact", 0x10, 0x1});
        for (const FireTestBox &box : boxes)
            map.brushes.push_back({{box.mins[0], box.mins[1], box.mins[2]},
                                   {box.maxs[0], box.maxs[1], box.maxs[2]},
                                   box.material,
                                   {}});
        map.worldBrushCount = static_cast<int>(map.brushes.size());
        if (woodTerrain)
        {
            // A one-sided wooden floor at z 64 over [-128, 128]^2.
            const std::vector<float> heights(9, 64.0f);
            BspTest_AddTerrainPatch(map, -128, -128, 128, 2, 2, heights, terrainMaterial, false);
            map.worldTerrainTreeCount = 1;
        }
        // Inline models *1, *2 ... after the world's brushes, for the
        // entities of entityText.
        for (const FireTestBox &box : inlineModels)
        {
            map.models.push_back({static_cast<int>(map.brushes.size()), 1});
            map.brushes.push_back({{box.mins[0], box.mins[1], box.mins[2]},
                                   {box.maxs[0], box.maxs[1], box.maxs[2]},
                                   box.material,
                                   {}});
        }
        map.entities += entityText;
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
        BG_AllowWeaponRegistration(true);
        rifle = BG_GetOrRegisterWeapon("rifle_mp", nullptr);
        pistol = BG_GetOrRegisterWeapon("pistol_mp", nullptr);
        shotgun = BG_GetOrRegisterWeapon("shotgun_mp", nullptr);
        frag = BG_GetOrRegisterWeapon("frag_mp", nullptr);
        launcher = BG_GetOrRegisterWeapon("launcher_mp", nullptr);
        rocket = BG_GetOrRegisterWeapon("rocket_mp", nullptr);
        binoculars = BG_GetOrRegisterWeapon("binoculars_mp", nullptr);
        BG_AllowWeaponRegistration(false);
        ASSERT_GT(binoculars, 0);
        BG_ParsePenetrationTable("\\medium_wood\\16\\medium_metal\\16\\medium_glass\\4");
        SetDvar("sv_clientSideBullets", "0");
    }

    // As code sets it: cheat and read-only protections do not apply.
    static void SetDvar(const char *name, const char *text)
    {
        Dvar_AssignTextByName(name, text, DVAR_SOURCE_INTERNAL);
    }

    static std::vector<WeaponTestFile> Weapons()
    {
        const WeaponFileKeys grenade = {{"weaponType", "grenade"}, {"weaponClass", "grenade"},
                                        {"offhandClass", "Frag Grenade"}, {"inventoryType", "offhand"}, {"timedDetonation", "1"},
                                        {"clipSize", "1"}, {"maxAmmo", "3"}, {"fuseTime", "3.5"},
                                        {"aifuseTime", "2"}, {"projectileSpeed", "600"},
                                        {"projectileSpeedUp", "100"}, {"ammoName", "frag"}, {"clipName", "frag"}};
        return {
            WeaponFile_Rifle("rifle_mp", {{"rifleBullet", "1"}, {"penetrateType", "medium"}, {"damage", "50"},
                                          {"minDamage", "30"}, {"maxDamageRange", "1000"},
                                          {"minDamageRange", "2000"}, {"adsSpread", "0.5"}}),
            WeaponFile_Rifle("pistol_mp", {{"weaponClass", "pistol"}, {"damage", "20"}, {"minDamage", "20"}}),
            WeaponFile_Rifle("shotgun_mp", {{"weaponClass", "spread"}, {"shotCount", "8"}, {"damage", "10"},
                                            {"minDamage", "5"}, {"maxDamageRange", "200"},
                                            {"minDamageRange", "500"}}),
            {"frag_mp", grenade},
            WeaponFile_Rifle("launcher_mp", {{"weaponType", "projectile"}, {"weaponClass", "grenade"},
                                             {"projectileSpeed", "1000"}, {"projectileSpeedUp", "50"}}),
            WeaponFile_Rifle("rocket_mp", {{"weaponType", "projectile"}, {"weaponClass", "rocketlauncher"},
                                           {"projectileSpeed", "1000"}}),
            WeaponFile_Rifle("binoculars_mp", {{"weaponType", "binoculars"}, {"weaponClass", "item"}}),
        };
    }

    // A damageable box of half-size 16 standing on the floor at (x, y).
    gentity *Target(float x, float y, int health = 1000)
    {
        gentity *entity = G_Spawn();
        entity->takeDamage = 1;
        entity->health = health;
        entity->contents = 0x1;
        const float mins[3] = {-16, -16, 0};
        const float maxs[3] = {16, 16, 64};
        Vec3_Copy(mins, entity->mins);
        Vec3_Copy(maxs, entity->maxs);
        const float origin[3] = {x, y, 0};
        G_SetEntityOrigin(entity, origin);
        G_LinkEntity(entity);
        return entity;
    }

    gentity *Player(int slot, float x, float y, float yaw, int team = TEAM_FREE)
    {
        GameHarness_Connect(&harness, slot, ("p" + std::to_string(slot)).c_str());
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, x, y, 0, yaw);
        gentity *player = &g_entities[slot];
        player->takeDamage = 1;
        player->client->sess.cs.team = team;
        return player;
    }

    // A context at a point looking along +x.
    WeaponFireContext Context(int weapon, float x, float y, float z)
    {
        WeaponFireContext context = {};
        Vec3_Set(context.forward, 1, 0, 0);
        Vec3_Set(context.right, 0, -1, 0);
        Vec3_Set(context.up, 0, 0, 1);
        Vec3_Set(context.origin, x, y, z);
        context.weapon = BG_GetWeaponDef(weapon);
        return context;
    }

    // The event entities of one kind in use.
    static std::vector<gentity *> Events(int event)
    {
        std::vector<gentity *> out;
        for (int i = 0; i < level.num_entities; ++i)
            if (g_entities[i].inUse && g_entities[i].state.eType == ET_EVENTS + event)
                out.push_back(&g_entities[i]);
        return out;
    }

    bool woodTerrain = false; // set before Start
    std::vector<FireTestBox> inlineModels; // set before Start
    std::string entityText;                // set before Start
    int terrainMaterial = MAT_WOOD; // of that floor
    GameHarness harness;
    int rifle = 0, pistol = 0, shotgun = 0, frag = 0, launcher = 0, rocket = 0, binoculars = 0;
};
