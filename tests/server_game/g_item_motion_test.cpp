// Item motion in a level made for it: weapons falling onto the floor, a steep
// slope, into a "nodrop" volume, against walls and a low shelf, inside solid,
// and riding a script mover that goes up, sideways and down and is then
// removed.
#include "server_game/g_items.h"

#include "animation/xmodel.h"
#include "player/bg_weapons.h"
#include "server/sv_world.h"
#include "server_game/g_misc.h"
#include "server_game/g_mover.h"
#include "server_game/g_spawn.h"
#include "server_game/g_weapon.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/com_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
constexpr int kNoDropContents = static_cast<int>(0x80000000u);

// The box room ([-512, 512]^2 x [0, 256]) with:
// - inline model 1, a block [-32, 32]^2 x [0, 64] that the map makes a script mover;
// - a steep slope z = 2 (x - 200) over x in [200, 300], y in [-64, 64] (normal z 0.447);
// - a "nodrop" volume [-300, -200] x [200, 300] x [0, 64] (not solid);
// - a shelf [-400, -300] x [-400, -300] x [40, 56] hanging in the air.
BspTestMap ItemMotionMap()
{
    BspTestMap map = BspTest_BoxRoom();
    map.materials.push_back({"nodrop", 0, kNoDropContents});
    const int nodrop = static_cast<int>(map.materials.size()) - 1;
    const float s = 1.0f / std::sqrt(5.0f);
    const int slope = BspTest_AddPlane(map, -2.0f * s, 0.0f, s, -400.0f * s);
    map.brushes.push_back({{200, -64, 0}, {300, 64, 200}, 0, {{slope, 0}}});
    map.brushes.push_back({{-300, 200, 0}, {-200, 300, 64}, nodrop, {}});
    map.brushes.push_back({{-400, -400, 40}, {-300, -300, 56}, 0, {}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    map.brushes.push_back({{-32, -32, 0}, {32, 32, 64}, 0, {}});
    map.models.push_back({map.worldBrushCount, 1});
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                   "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n"
                   "{\n\"classname\" \"weapon_smg_mp\"\n\"origin\" \"100 300 120\"\n\"spawnflags\" \"1\"\n}\n"
                   "{\n\"classname\" \"weapon_rifle_mp\"\n\"origin\" \"-320 -320 50\"\n\"targetname\" \"embedded\"\n}\n";
    return map;
}

class GameItemMotion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const WeaponTestFile rifle = WeaponFile_Rifle("rifle_mp", {{"dropAmmoMin", "10"}, {"dropAmmoMax", "10"}});
        const WeaponTestFile smg = WeaponFile_Rifle("smg_mp", {{"weaponClass", "smg"}});
        const WeaponTestFile carbine = WeaponFile_Rifle("carbine_mp");
        GameHarness_AddPackFiles({{"weapons/mp/" + rifle.name, WeaponFile_Text(rifle.keys)},
                                  {"weapons/mp/" + smg.name, WeaponFile_Text(smg.keys)},
                                  {"weapons/mp/" + carbine.name, WeaponFile_Text(carbine.keys)}});
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, ItemMotionMap(), &error)) << error;
        mover = GameHarness_FindClass("script_brushmodel");
        ASSERT_TRUE(mover);
        weapon = G_FindItemWeapon("rifle_mp", true);
        ASSERT_NE(weapon, 0);
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    gentity *Drop(float x, float y, float z, float vx = 0, float vy = 0, float vz = 0)
    {
        const float origin[3] = {x, y, z}, velocity[3] = {vx, vy, vz}, angles[3] = {0, 0, 0};
        return G_SpawnDroppedItem(weapon, origin, angles, velocity, ITEM_NO_DROPPER);
    }
    // Frames until the item rests or is gone; false when neither happened.
    bool Settle(gentity *item, int reuse, int frames = 100)
    {
        for (int i = 0; i < frames; ++i)
        {
            GameHarness_Frame(&harness, 50);
            if (!G_SameEntity(item, reuse) || item->state.lerp.pos.trType == TR_STATIONARY)
                return true;
        }
        return false;
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            GameHarness_Frame(&harness, 50);
    }

    GameHarness harness;
    gentity *mover = nullptr;
    int weapon = 0;
};

TEST_F(GameItemMotion, ItemsComeToRestOrAreRemovedWhereTheyLand)
{
    const struct
    {
        const char *what;
        float start[3];
        float velocity[3];
        bool kept;
        float rest[3]; // where it rests (the box's bottom 1/8 above the surface), within 0.2 units
    } cases[] = {
        {"the floor", {-100, 100, 40}, {0, 0, 0}, true, {-100, 100, 1.125f}},
        {"a shelf in the air", {-350, -350, 100}, {0, 0, 0}, true, {-350, -350, 57.125f}},
        {"the nodrop volume", {-250, 250, 100}, {0, 0, 0}, false, {}},
        // Steep (normal z below 0.5): one slide step down along it (not where
        // it first touched, x 250 z 102.5), and it lies there.
        {"a steep slope", {250, 0, 150}, {0, 0, 0}, true, {248.7f, 0, 102.16f}},
        {"thrown up under the shelf", {-350, -350, 30}, {0, 0, 200}, true, {-350, -350, 1.125f}},
        {"thrown at the +x wall", {500, -300, 60}, {400, 0, 0}, true, {510.875f, -300, 1.125f}},
        {"inside the +x wall", {520, 0, 100}, {0, 0, 0}, false, {}},
    };
    for (const auto &c : cases)
    {
        gentity *item = Drop(c.start[0], c.start[1], c.start[2], c.velocity[0], c.velocity[1], c.velocity[2]);
        const int reuse = item->reuseCount;
        if (!Settle(item, reuse))
        {
            ADD_FAILURE() << c.what << ": still moving at " << item->currentOrigin[0] << " " << item->currentOrigin[1]
                          << " " << item->currentOrigin[2] << " kind " << item->state.lerp.pos.trType << " ground "
                          << item->state.groundEntityNum;
            G_ReleaseEntity(item);
            continue;
        }
        const bool kept = G_SameEntity(item, reuse);
        EXPECT_EQ(kept, c.kept) << c.what;
        if (!kept || !c.kept)
            continue;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(item->currentOrigin[i], c.rest[i], 0.2f) << c.what << " axis " << i;
        EXPECT_EQ(item->state.groundEntityNum, ENTITYNUM_WORLD) << c.what;
        TraceResult trace;
        G_TraceBox(&trace, item->currentOrigin, item->mins, item->maxs, item->currentOrigin, G_EntityNumber(item),
                   ITEM_DEFAULT_CLIP_MASK);
        EXPECT_FALSE(trace.startSolid) << c.what << ": rests outside solid";
        EXPECT_NEAR(item->currentAngles[2], 90.0f, 0.5f) << c.what << ": lies on its side";
        G_ReleaseEntity(item);
    }
}

// An item resting on a mover rides it up, sideways and down, and is never
// lost on the way; when the mover is removed it falls to the floor.
TEST_F(GameItemMotion, AnItemRidesAMoverAndFallsWhenItGoes)
{
    gentity *item = Drop(10, 0, 100);
    const int reuse = item->reuseCount;
    ASSERT_TRUE(Settle(item, reuse));
    ASSERT_TRUE(G_SameEntity(item, reuse));
    EXPECT_EQ(item->state.groundEntityNum, G_EntityNumber(mover));
    EXPECT_NEAR(item->currentOrigin[2], 65.0f, 0.2f);

    const struct
    {
        const char *what;
        float goal[3];
        float rest[3];
    } moves[] = {
        {"up", {0, 0, 100}, {10, 0, 165}},
        {"sideways", {-100, 0, 100}, {-90, 0, 165}},
        {"down", {-100, 0, 0}, {-90, 0, 65}},
    };
    for (const auto &m : moves)
    {
        G_MoverMoveTo(mover, m.goal, 1.0f, 0.0f, 0.0f);
        Frames(30);
        ASSERT_TRUE(G_SameEntity(item, reuse)) << m.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(item->currentOrigin[i], m.rest[i], 1.5f) << m.what << " axis " << i;
        EXPECT_EQ(item->state.groundEntityNum, G_EntityNumber(mover)) << m.what;
        EXPECT_EQ(item->state.lerp.pos.trType, TR_STATIONARY) << m.what;
    }

    G_ReleaseEntity(mover);
    ASSERT_TRUE(Settle(item, reuse)) << "falls once its ground is gone";
    ASSERT_TRUE(G_SameEntity(item, reuse));
    EXPECT_NEAR(item->currentOrigin[2], 1.0f, 0.2f);
    EXPECT_EQ(item->state.groundEntityNum, ENTITYNUM_WORLD);
}

// A player in slot 1 (slot 0 stays empty) with two primaries takes a weapon
// hanging in the air: the weapon he gives up takes its place but does not
// hang, it falls to the floor.
TEST_F(GameItemMotion, AWeaponSwappedForAHangingOneFalls)
{
    gentity *hanging = GameHarness_FindClass("weapon_smg_mp");
    ASSERT_TRUE(hanging);
    Frames(3);
    ASSERT_NEAR(hanging->currentOrigin[2], 120.0f, 0.01f);
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Taker"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, 100.0f, 260.0f, 0.125f, 0.0f);
    gentity *player = &g_entities[1];
    PlayerState *ps = &g_clients[1].ps;
    const int smg = G_FindItemWeapon("smg_mp", false);
    const int carbine = G_FindItemWeapon("carbine_mp", true);
    ASSERT_TRUE(smg && carbine);
    // Model loading is the models' own: one small model serves as every gun.
    static XModel gun = [] {
        XModel m = {};
        m.name = "item_test_gun";
        return m;
    }();
    memset(ps->weapons, 0, sizeof(ps->weapons));
    for (int w : {weapon, carbine, smg})
        BG_GetWeaponDef(w)->gunModel[0] = &gun;
    for (int w : {weapon, carbine})
        ASSERT_EQ(G_GivePlayerWeapon(w, ps, 0), 1);
    ps->ammoclip[BG_GetWeaponDef(weapon)->clipIndex] = 30;
    ps->weapon = weapon;
    G_ItemTouch(hanging, player, 0);
    ASSERT_TRUE(BG_PlayerHasWeaponBit(ps->weapons, smg));
    gentity *dropped = G_EntityHandleTarget(&level.droppedWeapons[0]);
    ASSERT_TRUE(dropped);
    EXPECT_STREQ(Scr_StringText(dropped->classname), "weapon_rifle_mp");
    EXPECT_NEAR(dropped->currentOrigin[2], 120.0f, 0.01f);
    const int reuse = dropped->reuseCount;
    Frames(40);
    ASSERT_TRUE(G_SameEntity(dropped, reuse));
    EXPECT_NEAR(dropped->currentOrigin[2], 1.0f, 0.2f);
    EXPECT_EQ(dropped->state.lerp.pos.trType, TR_STATIONARY);
}

// A map weapon placed inside the shelf starts in solid; 15 units lower it is
// free, so after its wait it drops from there to the floor in place of
// being removed.
TEST_F(GameItemMotion, AMapWeaponInsideAThinShelfDropsFromBelowIt)
{
    gentity *item = GameHarness_FindClass("weapon_rifle_mp");
    ASSERT_TRUE(item);
    ASSERT_STREQ(Scr_StringText(item->targetname), "embedded");
    Frames(3);
    ASSERT_TRUE(item->inUse);
    EXPECT_EQ(item->handler, ENT_HANDLER_ITEM);
    EXPECT_NEAR(item->currentOrigin[2], 1.0f, 0.2f);
    EXPECT_EQ(item->state.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(item->state.lerp.pos.trType, TR_STATIONARY);

    // The same with a client in slot 0 (as over a restart, when clients are
    // back before the map's weapons are placed): the weapon waits as well.
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Zero"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 100.0f, 260.0f, 0.125f, 0.0f);
    Frames(2);
    gentity *again = G_Spawn();
    const float at[3] = {-320, -320, 50};
    G_SetEntityOrigin(again, at);
    g_spawnVars.valid = 1; // as the map's entity pass spawns it
    G_SpawnWeaponItem(weapon, again);
    g_spawnVars.valid = 0;
    const int reuse = again->reuseCount;
    Frames(1);
    ASSERT_TRUE(G_SameEntity(again, reuse));
    EXPECT_NEAR(again->currentOrigin[2], 50.0f, 0.01f) << "waits where the map put it";
    Frames(3);
    ASSERT_TRUE(G_SameEntity(again, reuse));
    EXPECT_NEAR(again->currentOrigin[2], 1.0f, 0.2f);
    EXPECT_EQ(again->state.groundEntityNum, ENTITYNUM_WORLD);
}

// A mover running into an item on the floor shoves it ahead along the floor:
// never inside the mover, never lost, at rest on the world when it stops.
TEST_F(GameItemMotion, AMoverShovesAnItemAlongTheFloor)
{
    gentity *item = Drop(60, 0, 10);
    const int reuse = item->reuseCount;
    ASSERT_TRUE(Settle(item, reuse));
    const float goal[3] = {100, 0, 0};
    G_MoverMoveTo(mover, goal, 1.0f, 0.0f, 0.0f);
    Frames(30);
    ASSERT_TRUE(G_SameEntity(item, reuse));
    // The mover's block reaches 32 past its origin.
    EXPECT_GE(item->currentOrigin[0] + item->mins[0], mover->currentOrigin[0] + 32.0f) << "ahead of the face";
    EXPECT_LT(item->currentOrigin[0], 140.0f);
    EXPECT_NEAR(item->currentOrigin[2], 1.0f, 0.2f);
    EXPECT_EQ(item->state.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(item->state.lerp.pos.trType, TR_STATIONARY);
}
} // namespace
