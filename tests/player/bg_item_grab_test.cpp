// The item-grab test of weapon items: who may never grab, the offhand slot
// rules, the thrown-back grenade, the alternate weapon and the ammo-only
// grab, and the room for every ammo type of an item.
#include "tests/player/weapon_test_fixture.h"

namespace
{

class BgItemGrab : public WeaponTest
{
protected:
    void SetUp() override
    {
        WeaponTest::SetUp();
        const WeaponFileKeys grenade = {{"weaponType", "grenade"}, {"inventoryType", "offhand"}, {"clipSize", "1"},
                                        {"maxAmmo", "3"}};
        auto offhand = [&](const char *name, const char *cls, const char *ammo) {
            WeaponFileKeys keys = grenade;
            keys.push_back({"offhandClass", cls});
            keys.push_back({"ammoName", ammo});
            keys.push_back({"clipName", ammo});
            return WeaponTestFile{name, keys};
        };
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("r1_mp", {{"ammoName", "rifle"}, {"maxAmmo", "90"}}),
            WeaponFile_Rifle("r2_mp", {{"ammoName", "rifle"}, {"maxAmmo", "60"}}),
            WeaponFile_Rifle("gun_mp", {{"ammoName", "gun"}, {"maxAmmo", "30"}, {"altWeapon", "gun_gl_mp"}}),
            WeaponFile_Rifle("gun_gl_mp", {{"ammoName", "gl"}, {"clipName", "gl"}, {"maxAmmo", "2"}}),
            offhand("frag_mp", "Frag Grenade", "frag"),
            offhand("smoke_mp", "Smoke Grenade", "smoke"),
            offhand("flash_mp", "Flash Grenade", "flash"),
        });
        const std::vector<int> n =
            WeaponTest_Register({"r1_mp", "r2_mp", "gun_mp", "frag_mp", "smoke_mp", "flash_mp"});
        r1 = n[0];
        r2 = n[1];
        gun = n[2];
        frag = n[3];
        smoke = n[4];
        flash = n[5];
        gl = BG_GetWeaponDef(gun)->altWeaponIndex;
        ASSERT_NE(gl, 0);
        ps = Holding(0);
        ps.clientNum = 2;
    }

    EntityState Item(int weapon, int eType = ET_ITEM) const
    {
        EntityState item = {};
        item.eType = eType;
        item.index = weapon + 128 * 2;
        item.clientNum = 7;
        return item;
    }
    void Own(int w) { BG_SetWeaponBit(ps.weapons, w); }
    int &AmmoOf(int w) { return ps.ammo[BG_GetWeaponDef(w)->ammoIndex]; }

    int r1 = 0, r2 = 0, gun = 0, gl = 0, frag = 0, smoke = 0, flash = 0;
    PlayerState ps = {};
};

TEST_F(BgItemGrab, LoweredWeaponsTheDropperAndVehicleRidersNeverGrab)
{
    const EntityState item = Item(r1);
    ASSERT_TRUE(BG_CanItemBeGrabbed(&item, &ps, false));
    PlayerState lowered = ps;
    lowered.weapFlags |= 0x80;
    EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &lowered, false));
    PlayerState riding = ps;
    riding.pm_flags |= PMF_VEHICLE_ATTACHED;
    EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &riding, false));
    PlayerState dropper = ps;
    dropper.clientNum = item.clientNum;
    EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &dropper, false));
}

TEST_F(BgItemGrab, OffhandSlotsAndTheThrownBackGrenade)
{
    // weapon, secondary offhand slot, owned, entity type -> grabbable
    const struct
    {
        const char *what;
        int weapon;
        int secondary;
        bool owned;
        int eType;
        bool grabbable;
    } cases[] = {
        {"flash in the flash slot", 0, 1, false, ET_ITEM, true},
        {"flash in the smoke slot", 0, 0, false, ET_ITEM, false},
        {"smoke in the smoke slot", 1, 0, false, ET_ITEM, true},
        {"smoke in the flash slot", 1, 1, false, ET_ITEM, false},
        {"frag item owned", 2, 0, true, ET_ITEM, false},
        {"frag missile owned", 2, 0, true, ET_MISSILE, true}, // thrown back
        {"frag missile, flash slot", 2, 1, true, ET_MISSILE, true},
        {"smoke missile owned", 1, 0, true, ET_MISSILE, false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        const int weapon = c.weapon == 0 ? flash : c.weapon == 1 ? smoke : frag;
        PlayerState p = ps;
        p.offhandSecondary = c.secondary;
        if (c.owned)
            BG_SetWeaponBit(p.weapons, weapon);
        const EntityState item = Item(weapon, c.eType);
        EXPECT_EQ(BG_CanItemBeGrabbed(&item, &p, false), c.grabbable);
    }
}

TEST_F(BgItemGrab, AmmoOnlyGrabsNeedTheAmmoAndRoomForIt)
{
    const EntityState rifle = Item(r1);
    // Neither the weapon nor one on its ammo: no ammo grab.
    EXPECT_FALSE(BG_CanItemBeGrabbed(&rifle, &ps, true));
    // Another weapon on the same ammo with room: the ammo is taken.
    Own(r2);
    EXPECT_TRUE(BG_CanItemBeGrabbed(&rifle, &ps, true));
    const EntityState second = Item(r2);
    EXPECT_FALSE(BG_CanItemBeGrabbed(&second, &ps, false)); // owned: no weapon grab
    // Full: no room on any weapon of that ammo.
    AmmoOf(r2) = BG_GetAmmoCapacity(r2, &ps, 0);
    EXPECT_FALSE(BG_CanItemBeGrabbed(&rifle, &ps, true));

    // The alternate weapon is tried when the weapon itself fails: a player who
    // owns the gun but not its launcher grabs the item for the launcher.
    const EntityState gunItem = Item(gun);
    Own(gun);
    EXPECT_TRUE(BG_CanItemBeGrabbed(&gunItem, &ps, false));
    Own(gl);
    EXPECT_FALSE(BG_CanItemBeGrabbed(&gunItem, &ps, false));
}

TEST_F(BgItemGrab, RoomForAllAmmoTypesCountsTheAlternateWeapon)
{
    const EntityState gunItem = Item(gun);
    Own(gun);
    Own(gl);
    EXPECT_TRUE(BG_PlayerHasRoomForAllAmmoTypesOfEnt(&ps, &gunItem));
    AmmoOf(gl) = BG_GetAmmoCapacity(gl, &ps, 0); // the launcher is full
    EXPECT_FALSE(BG_PlayerHasRoomForAllAmmoTypesOfEnt(&ps, &gunItem));
    AmmoOf(gl) = 0;
    AmmoOf(gun) = BG_GetAmmoCapacity(gun, &ps, 0); // the gun is full
    EXPECT_FALSE(BG_PlayerHasRoomForAllAmmoTypesOfEnt(&ps, &gunItem));
    const EntityState none = Item(0);
    EXPECT_FALSE(BG_PlayerHasRoomForAllAmmoTypesOfEnt(&ps, &none));
}

} // namespace
