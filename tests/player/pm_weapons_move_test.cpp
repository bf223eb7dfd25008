// The weapon step inside the whole move: both sides produce the same weapon
// state from the same commands, and a dead player keeps no weapon.
#include "tests/player/pm_test_fixture.h"

#include "player/bg_weapons.h"
#include "tests/support/weapon_file_writer.h"

namespace
{

// Runs one deterministic command script over two copies of the same starting player state, one per
// side, then compares the weapon fields exactly. The server copy is afterwards marked dead and
// stepped once more with attack held.
class PmWeaponsMove : public PlayerMoveTest
{
};

// Each button follows its own period in i, so presses overlap in changing combinations, yet both
// calls get identical input as long as their states advance alike.
void RunWeaponScript(PlayerState *ps, int side, int rifle)
{
    PlayerMoveContext pm = PlayerMoveTest::Context(ps, side);
    for (int i = 0; i < 200; i++)
    {
        int buttons = 0;
        if ((i / 15) % 3 == 0)
            buttons |= BUTTON_ATTACK;
        if (i % 47 == 0)
            buttons |= 0x10; // reload
        if (i % 61 == 0)
            buttons |= 0x4; // melee
        if ((i / 30) % 4 == 1)
            buttons |= BUTTON_ADS;
        // Steps run from 9 to 48 ms: i = 0 gives 9, i = 5 gives 44, i = 6 wraps to 11.
        pm.cmd = PlayerMoveTest::Cmd(ps->commandTime + 9 + (i * 7) % 40, (i / 20) % 2 ? 127 : 0, 0, buttons,
                                     static_cast<float>(i % 90));
        pm.cmd.weapon = static_cast<uint8_t>(rifle);
        // Must follow the last field write, so the move sees the whole command in wire form.
        Usercmd_ToWireForm(&pm.cmd);
        PM_RunPlayerMove(&pm);
        pm.previousCmd = pm.cmd;
    }
}

TEST_F(PmWeaponsMove, BothSidesAgreeAndTheDeadHoldNothing)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp")});
    const int rifle = WeaponTest_Register({"test_rifle_mp"})[0];
    const WeaponDef *def = BG_GetWeaponDef(rifle);
    PlayerState server = Standing();
    server.weapon = rifle;
    server.otherFlags = 0x4;
    BG_SetWeaponBit(server.weapons, rifle);
    server.ammoclip[def->clipIndex] = 30;
    server.ammo[def->ammoIndex] = 90;
    // Copied only after the setup is complete, so both runs start equal.
    PlayerState client = server;
    RunWeaponScript(&server, PM_SIDE_SERVER, rifle);
    RunWeaponScript(&client, PM_SIDE_CLIENT, rifle);
    // Reloading only shifts rounds between reserve and clip, so a sum below 30 + 90 proves shots
    // were fired and the comparisons below aren't between idle weapons.
    EXPECT_LT(server.ammoclip[def->clipIndex] + server.ammo[def->ammoIndex], 120); // it fired
    EXPECT_EQ(server.weaponstate, client.weaponstate);
    EXPECT_EQ(server.weaponTime, client.weaponTime);
    EXPECT_EQ(server.weaponDelay, client.weaponDelay);
    EXPECT_EQ(server.weapAnim, client.weapAnim);
    EXPECT_EQ(server.ammoclip[def->clipIndex], client.ammoclip[def->clipIndex]);
    EXPECT_EQ(server.ammo[def->ammoIndex], client.ammo[def->ammoIndex]);
    EXPECT_EQ(server.fWeaponPosFrac, client.fWeaponPosFrac);
    EXPECT_EQ(server.aimSpreadScale, client.aimSpreadScale);
    EXPECT_EQ(server.eventSequence, client.eventSequence);
    EXPECT_TRUE(server.aimSpreadScale >= 0.0f && server.aimSpreadScale <= 255.0f);

    server.pm_type = PM_DEAD;
    PlayerMoveContext pm = Context(&server);
    Step(&pm, 50, 0, 0, BUTTON_ATTACK);
    EXPECT_EQ(server.weapon, 0);
}

} // namespace
