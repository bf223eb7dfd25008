// Weapons given to players: refusals, alternate chains, the offhand slot.
#include "server_game/g_weapon.h"

#include "animation/xmodel.h"
#include "server_game/g_items.h"
#include "server_game/g_local.h"
#include "server/sv_local.h"

#include "tests/player/weapon_test_fixture.h"
#include "tests/server_game/g_level_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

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
        WeaponFileKeys fragC = frag;
        fragC.insert(fragC.begin(), {{"ammoName", "frag_c"}, {"clipName", "frag_c"}});
        WeaponFileKeys smoke = frag;
        smoke.insert(smoke.begin(), {{"offhandClass", "Smoke Grenade"}, {"ammoName", "smoke"}, {"clipName", "smoke"}});
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("rifle_mp", {{"altWeapon", "gl_mp"}}),
            WeaponFile_Rifle("gl_mp", {{"altWeapon", "rifle_mp"}}),
            WeaponFile_Rifle("mg_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "45"}}),
            {"frag_a_mp", fragA},
            {"frag_b_mp", fragB},
            {"frag_c_mp", fragC},
            {"smoke_mp", smoke},
            // Three alternates, the last leading back to the second.
            WeaponFile_Rifle("chain_a_mp", {{"altWeapon", "chain_b_mp"}}),
            WeaponFile_Rifle("chain_b_mp", {{"altWeapon", "chain_c_mp"}}),
            WeaponFile_Rifle("chain_c_mp", {{"altWeapon", "chain_b_mp"}}),
            WeaponFile_Rifle("npc_mp", {{"weaponClass", "non-player"}}),
            WeaponFile_Rifle("item_mp", {{"weaponClass", "item"}, {"altWeapon", "gl_mp"}}),
        });
        const std::vector<int> n =
            WeaponTest_Register({"rifle_mp", "gl_mp", "mg_mp", "frag_a_mp", "frag_b_mp", "frag_c_mp", "smoke_mp",
                                 "chain_a_mp", "chain_b_mp", "chain_c_mp", "npc_mp", "item_mp"});
        rifle = n[0];
        gl = n[1];
        mg = n[2];
        fragA_ = n[3];
        fragB_ = n[4];
        fragC_ = n[5];
        smoke_ = n[6];
        chainA = n[7];
        chainB = n[8];
        chainC = n[9];
        npc = n[10];
        item = n[11];
        // Model loading is the models' own: any model serves as the gun model.
        static int dummyModel;
        for (int w : n)
            BG_GetWeaponDef(w)->gunModel[0] = reinterpret_cast<XModel *>(&dummyModel);
        ps.clientNum = 63; // outside the (absent) server's clients: no command goes out
    }

    int &Clip(PlayerState &p, int weapon) { return p.ammoclip[BG_GetWeaponDef(weapon)->clipIndex]; }

    PlayerState ps = {};
    int rifle = 0, gl = 0, mg = 0, fragA_ = 0, fragB_ = 0, fragC_ = 0, smoke_ = 0;
    int chainA = 0, chainB = 0, chainC = 0, npc = 0, item = 0;
};

TEST_F(GameGiveWeapon, RefusalsChangeNothing)
{
    EXPECT_EQ(G_GivePlayerWeapon(mg, &ps, 0), 0); // turrets are not carried
    EXPECT_EQ(G_GivePlayerWeapon(npc, &ps, 0), 0); // nor the weapons of non-players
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

TEST_F(GameGiveWeapon, EveryAlternateNotYetOwnedComesWithTheVariant)
{
    BG_GetWeaponDef(chainA)->gunModel[1] = BG_GetWeaponDef(chainA)->gunModel[0];
    EXPECT_EQ(G_GivePlayerWeapon(chainA, &ps, 1), 1);
    for (const int w : {chainA, chainB, chainC})
    {
        EXPECT_TRUE(BG_PlayerHasWeaponBit(ps.weapons, w)) << w;
        EXPECT_EQ(ps.weaponModels[w], 1) << w;
    }

    // The chain stops at an owned alternate and leaves its variant alone.
    PlayerState owner = {};
    owner.clientNum = 63;
    BG_SetWeaponBit(owner.weapons, chainC);
    owner.weaponModels[chainC] = 2;
    EXPECT_EQ(G_GivePlayerWeapon(chainA, &owner, 1), 1);
    EXPECT_TRUE(BG_PlayerHasWeaponBit(owner.weapons, chainB));
    EXPECT_EQ(owner.weaponModels[chainB], 1);
    EXPECT_EQ(owner.weaponModels[chainC], 2);

    // The alternate given alone brings the weapon it is the alternate of.
    PlayerState launcher = {};
    launcher.clientNum = 63;
    EXPECT_EQ(G_GivePlayerWeapon(gl, &launcher, 0), 1);
    EXPECT_TRUE(BG_PlayerHasWeaponBit(launcher.weapons, rifle));

    // An item is only the item: no alternate, no offhand.
    PlayerState carrier = {};
    carrier.clientNum = 63;
    BG_SetWeaponBit(carrier.weaponold, item);
    EXPECT_EQ(G_GivePlayerWeapon(item, &carrier, 0), 1);
    EXPECT_TRUE(BG_PlayerHasWeaponBit(carrier.weapons, item));
    EXPECT_FALSE(BG_PlayerHasWeaponBit(carrier.weaponold, item));
    EXPECT_FALSE(BG_PlayerHasWeaponBit(carrier.weapons, gl));
    EXPECT_EQ(carrier.offHandIndex, 0);
}

// An empty offhand gives way to the first owned grenade of its own class that
// still has ammunition, and to the new grenade when there is none.
TEST_F(GameGiveWeapon, AnEmptyOffhandGivesWayToALoadedGrenadeOfItsClass)
{
    const struct
    {
        bool fragCLoaded;
        bool smokeLoaded;
        int expected; // 0: frag_c_mp, 1: the new frag_b_mp
    } cases[] = {{true, true, 0}, {true, false, 0}, {false, true, 1}, {false, false, 1}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fragCLoaded << c.smokeLoaded);
        PlayerState p = {};
        p.clientNum = 63;
        BG_SetWeaponBit(p.weapons, fragA_);
        p.offHandIndex = fragA_; // owned and empty
        BG_SetWeaponBit(p.weapons, fragC_);
        Clip(p, fragC_) = c.fragCLoaded;
        BG_SetWeaponBit(p.weapons, smoke_);
        Clip(p, smoke_) = c.smokeLoaded;
        EXPECT_EQ(G_GivePlayerWeapon(fragB_, &p, 0), 1);
        EXPECT_EQ(p.offHandIndex, c.expected ? fragB_ : fragC_);
    }
}

// A listen server's client side builds the registry before the game starts:
// the game neither builds it again nor empties it at its shutdown.
TEST_F(GameGiveWeapon, ARegistryBuiltBeforeTheGameIsNeitherRebuiltNorEmptied)
{
    const int count = BG_GetNumWeapons();
    const WeaponDef *def = BG_GetWeaponDef(rifle);
    level.initializing = 1;
    G_SetupWeaponDef();
    level.initializing = 0;
    EXPECT_EQ(BG_GetNumWeapons(), count);
    EXPECT_EQ(BG_GetWeaponDef(rifle), def);
    EXPECT_EQ(BG_FindRegisteredWeapon("defaultweapon_mp"), 0) << "nothing is registered";
    G_ShutdownWeaponDef();
    EXPECT_EQ(BG_GetNumWeapons(), count);
    EXPECT_EQ(BG_GetWeaponDef(rifle), def);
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

// The offhand slot of a connected player: the client is told each time the
// slot takes a grenade, and only then.
class GameGiveOffhandCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WeaponFileKeys frag = {{"weaponType", "grenade"}, {"weaponClass", "grenade"},
                               {"offhandClass", "Frag Grenade"}, {"inventoryType", "offhand"},
                               {"clipSize", "1"}, {"maxAmmo", "3"}, {"fuseTime", "3.5"}};
        for (const char *name : {"frag_a", "frag_b"})
        {
            WeaponFileKeys keys = frag;
            keys.insert(keys.begin(), {{"ammoName", name}, {"clipName", name}});
            GameHarness_AddPackFiles({{std::string("weapons/mp/") + name + "_mp", WeaponFile_Text(keys)}});
        }
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Thrower"), "");
        ASSERT_EQ(GameHarness_Connect(&harness, 1, "Other"), "");
        static XModel model = [] {
            XModel m = {};
            m.name = "item_test_model";
            return m;
        }();
        for (const char *name : {"frag_a_mp", "frag_b_mp"})
        {
            const int weapon = G_FindItemWeapon(name, true);
            ASSERT_NE(weapon, 0) << name;
            BG_GetWeaponDef(weapon)->gunModel[0] = &model;
        }
        fragA = BG_FindRegisteredWeapon("frag_a_mp");
        fragB = BG_FindRegisteredWeapon("frag_b_mp");
        ps = &g_clients[0].ps;
        ps->clientNum = 0;
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    // The newest offhand-select command queued for a client, "" for none. An
    // unsent one is replaced by the next (the server merges them), so the
    // newest is what the client will select.
    static std::string LastSelect(int slot)
    {
        const std::vector<std::string> all = GameHarness_ReliableCommands(slot);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
        {
            if (it->rfind("C ", 0) == 0)
                return *it;
        }
        return "";
    }
    static int Sequence(int slot) { return svs.clients[slot].reliableSequence; }

    GameHarness harness;
    PlayerState *ps = nullptr;
    int fragA = 0, fragB = 0;
};

TEST_F(GameGiveOffhandCommand, TheClientIsToldWhenTheSlotTakesAGrenade)
{
    ASSERT_EQ(LastSelect(0), "");
    ASSERT_EQ(G_GivePlayerWeapon(fragA, ps, 0), 1);
    EXPECT_EQ(LastSelect(0), "C " + std::to_string(fragA)) << "the first grenade";
    ps->ammoclip[BG_GetWeaponDef(fragA)->clipIndex] = 1;
    const int sequence = Sequence(0);
    ASSERT_EQ(G_GivePlayerWeapon(fragB, ps, 0), 1);
    EXPECT_EQ(Sequence(0), sequence) << "a loaded offhand stays: nothing is sent";
    EXPECT_EQ(LastSelect(0), "C " + std::to_string(fragA));

    BG_ClearWeaponBit(ps->weapons, fragB);
    ps->ammoclip[BG_GetWeaponDef(fragA)->clipIndex] = 0;
    ASSERT_EQ(G_GivePlayerWeapon(fragB, ps, 0), 1);
    EXPECT_EQ(ps->offHandIndex, fragB);
    EXPECT_EQ(LastSelect(0), "C " + std::to_string(fragB)) << "an empty one gives way";
    EXPECT_EQ(LastSelect(1), "") << "only the player is told";
}
} // namespace
