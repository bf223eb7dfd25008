// Weapons given to players: refusals, alternate chains, the offhand slot.
#include "server_game/g_weapon.h"

#include "tests/player/weapon_test_fixture.h"
#include "tests/server_game/g_level_fixture.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace
{
class GameGiveWeapon : public WeaponTest
{
protected:
    void SetUp() override
    {
        WeaponTest::SetUp();
        const WeaponFileKeys frag = {{"weaponType", "grenade"}, {"weaponClass", "grenade"},
                                     {"offhandClass", "Frag Grenade"}, {"inventoryType", "offhand"},
                                     {"clipSize", "1"}, {"maxAmmo", "3"}, {"fuseTime", "3.5"}};
        WeaponFileKeys fragA = frag;
        fragA.insert(fragA.begin(), {{"ammoName", "frag_a"}, {"clipName", "frag_a"}});
        WeaponFileKeys fragB = frag;
        fragB.insert(fragB.begin(), {{"ammoName", "frag_b"}, {"clipName", "frag_b"}});
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("rifle_mp", {{"altWeapon", "gl_mp"}}),
            WeaponFile_Rifle("gl_mp", {{"altWeapon", "rifle_mp"}}),
            WeaponFile_Rifle("mg_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "45"}}),
            {"frag_a_mp", fragA},
            {"frag_b_mp", fragB},
        });
        const std::vector<int> n = WeaponTest_Register({"rifle_mp", "gl_mp", "mg_mp", "frag_a_mp", "frag_b_mp"});
        rifle = n[0];
        gl = n[1];
        mg = n[2];
        fragA_ = n[3];
        fragB_ = n[4];
        // Model loading is the models' own: any model serves as the gun model.
        static int dummyModel;
        for (int w : n)
            BG_GetWeaponDef(w)->gunModel[0] = reinterpret_cast<XModel *>(&dummyModel);
        ps.clientNum = 63; // outside the (absent) server's clients: no command goes out
    }

    PlayerState ps = {};
    int rifle = 0, gl = 0, mg = 0, fragA_ = 0, fragB_ = 0;
};

TEST_F(GameGiveWeapon, RefusalsChangeNothing)
{
    EXPECT_EQ(G_GivePlayerWeapon(mg, &ps, 0), 0); // turrets are not carried
    EXPECT_EQ(G_GivePlayerWeapon(rifle, &ps, 1), 0); // no gun model for variant 1
    // No such variant, though the models after the gun models are there.
    BG_GetWeaponDef(rifle)->worldModel[0] = BG_GetWeaponDef(rifle)->gunModel[0];
    for (const int variant : {-1, WEAPON_MODEL_VARIANTS})
        EXPECT_EQ(G_GivePlayerWeapon(rifle, &ps, variant), 0) << variant;
    EXPECT_EQ(G_GivePlayerWeapon(BG_GetNumWeapons() + 1, &ps, 0), 0);
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weapons, rifle));
    EXPECT_EQ(G_GivePlayerWeapon(rifle, &ps, 0), 1);
    ps.weaponModels[rifle] = 0;
    BG_GetWeaponDef(rifle)->gunModel[2] = BG_GetWeaponDef(rifle)->gunModel[0];
    EXPECT_EQ(G_GivePlayerWeapon(rifle, &ps, 2), 0); // already owned: the variant stays
    EXPECT_EQ(ps.weaponModels[rifle], 0);
    EXPECT_EQ(G_GivePlayerWeapon(0, &ps, 0), 0);
}

TEST_F(GameGiveWeapon, TheAlternateComesWithTheRifleAndTheChainStopsAtOwned)
{
    BG_SetWeaponBit(ps.weaponold, rifle);
    BG_SetWeaponBit(ps.weaponrechamber, rifle);
    EXPECT_EQ(G_GivePlayerWeapon(rifle, &ps, 0), 1);
    EXPECT_TRUE(BG_PlayerHasWeaponBit(ps.weapons, rifle));
    EXPECT_TRUE(BG_PlayerHasWeaponBit(ps.weapons, gl));
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weaponold, rifle));
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weaponrechamber, rifle));
}

TEST_F(GameGiveWeapon, ASecondGrenadeLeavesALoadedOffhandAlone)
{
    EXPECT_EQ(G_GivePlayerWeapon(fragA_, &ps, 0), 1);
    EXPECT_EQ(ps.offHandIndex, fragA_);
    ps.ammoclip[BG_GetWeaponDef(fragA_)->clipIndex] = 1;
    EXPECT_EQ(G_GivePlayerWeapon(fragB_, &ps, 0), 1);
    EXPECT_EQ(ps.offHandIndex, fragA_);

    // An empty offhand gives way to the new grenade.
    PlayerState empty = {};
    empty.clientNum = 63;
    EXPECT_EQ(G_GivePlayerWeapon(fragA_, &empty, 0), 1);
    EXPECT_EQ(G_GivePlayerWeapon(fragB_, &empty, 0), 1);
    EXPECT_EQ(empty.offHandIndex, fragB_);
}

using GameSelectCommands = GameLevelTest;

TEST_F(GameSelectCommands, OneClientOrEveryConnectedOne)
{
    GameHarness_Connect(&harness, 0, "a");
    GameHarness_Connect(&harness, 1, "b");
    const auto has = [](int slot, const std::string &text) {
        const std::vector<std::string> commands = GameHarness_ReliableCommands(slot);
        return std::find(commands.begin(), commands.end(), text) != commands.end();
    };
    G_SendWeaponSelectCommand(3, 1);
    G_SendOffhandSelectCommand(4, -1);
    G_SendWeaponSelectCommand(5, 64); // no such client
    EXPECT_FALSE(has(0, "a 3"));
    EXPECT_TRUE(has(1, "a 3"));
    EXPECT_TRUE(has(0, "C 4"));
    EXPECT_TRUE(has(1, "C 4"));
    EXPECT_FALSE(has(0, "a 5"));
}
} // namespace
