// The move step: splitting a command into steps, move types and their
// branches, control locks, the melee charge, the velocity fix-up, the
// shellshock flag, commands in wire form, and determinism of a whole stream.
#include "tests/player/pm_test_fixture.h"
#include "player/bg_weapons.h"
#include "tests/support/weapon_file_writer.h"

#include <climits>
#include <cmath>

namespace
{

class PmMove : public PlayerMoveTest
{
};

// Counts the traces of the side table; the two ground traces of a step are
// the ones that span exactly 0.5 units down.
int s_groundTraces;
int s_allTraces;
void CountingTrace(TraceResult *result, const float start[3], const float mins[3], const float maxs[3],
                   const float end[3], int pass, int mask)
{
    s_allTraces++;
    if (start[0] == end[0] && start[1] == end[1] && start[2] - end[2] == 0.5f)
        s_groundTraces++;
    PmTestWorld_Trace(result, start, mins, maxs, end, pass, mask);
}

TEST_F(PmMove, CommandsAreCutIntoStepsOfAtMost66Milliseconds)
{
    PM_SetSideRow(PM_SIDE_SERVER, CountingTrace, nullptr);
    const struct
    {
        int ahead;
        int steps;
    } rows[] = {
        {5000, 16}, // capped at 1000 ms: 15 of 66 and one of 10
        {2000, 16},
        {1001, 16},
        {1000, 16},
        {66, 1},
        {67, 2},
        {1, 1},
        {0, 0},
        {-5, 0},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.ahead);
        PlayerState ps = Standing();
        ps.pm_time = 5000; // counts the milliseconds really run
        PlayerMoveContext pm = Context(&ps);
        pm.cmd = Cmd(ps.commandTime + row.ahead);
        s_groundTraces = s_allTraces = 0;
        PM_RunPlayerMove(&pm);
        EXPECT_EQ(s_groundTraces, 2 * row.steps);
        EXPECT_EQ(ps.pm_time, 5000 - (row.ahead < 0 ? 0 : row.ahead > 1000 ? 1000 : row.ahead));
        EXPECT_EQ(ps.commandTime, row.ahead > 0 ? 1000 + row.ahead : 1000);
        if (row.ahead <= 0)
        {
            EXPECT_EQ(s_allTraces, 0);
        }
    }
}

TEST_F(PmMove, ControlLocksKeepOnlyTheirButtons)
{
    const struct
    {
        int pmFlags;
        int buttons;
        int expected;
        bool stopped;
    } rows[] = {
        {PMF_FROZEN, 0xFFFF, 0x1300, true},
        {PMF_FROZEN_USE, 0xFFFF & ~BUTTON_JUMP, 0x1301, true},
        {0, BUTTON_VEHICLE | 0xFFFF, 0x101b02, false},
        {0, BUTTON_ATTACK | BUTTON_JUMP, BUTTON_ATTACK | BUTTON_JUMP, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.pmFlags);
        PlayerState ps = Standing();
        ps.pm_flags = row.pmFlags;
        ps.velocity[0] = 100.0f;
        PlayerMoveContext pm = Context(&ps);
        pm.cmd = Cmd(ps.commandTime + 50, 127, 127, row.buttons);
        PM_RunPlayerMove(&pm);
        EXPECT_EQ(pm.cmd.buttons, row.expected);
        if (row.expected & BUTTON_VEHICLE)
        {
            EXPECT_TRUE(ps.eFlags & EF_VEHICLE_BUTTON);
        }
        if (row.stopped || (row.buttons & BUTTON_VEHICLE))
        {
            EXPECT_EQ(pm.cmd.moveForward, 0);
            EXPECT_EQ(pm.cmd.moveRight, 0);
        }
        if (row.stopped)
        {
            EXPECT_EQ(ps.velocity[0], 0.0f);
        }
    }
}

// A weapon that freezes its firer: while it is firing the lean and jump
// buttons (0x4c0) are dropped, the stick is cleared and the player stops;
// idle, or with a weapon that does not freeze, the player runs.
TEST_F(PmMove, AFreezingWeaponStopsItsFirer)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp"),
                                WeaponFile_Rifle("test_minigun_mp", {{"freezeMovementWhenFiring", "1"}})});
    const std::vector<int> weapons = WeaponTest_Register({"test_rifle_mp", "test_minigun_mp"});
    const struct
    {
        const char *what;
        int weapon;
        int weaponstate;
        bool frozen;
    } rows[] = {
        {"minigun firing", weapons[1], WEAPON_FIRING, true},
        {"minigun idle", weapons[1], 0, false},
        {"rifle firing", weapons[0], WEAPON_FIRING, false},
    };
    const int buttons = BUTTON_ATTACK | BUTTON_LEAN_LEFT | BUTTON_LEAN_RIGHT | BUTTON_JUMP | BUTTON_ADS;
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.weapon = row.weapon;
        BG_SetWeaponBit(ps.weapons, row.weapon);
        ps.ammoclip[BG_GetWeaponDef(row.weapon)->clipIndex] = 50;
        ps.weaponstate = row.weaponstate;
        ps.weaponTime = 1000;
        ps.velocity[0] = 150.0f;
        PlayerMoveContext pm = Context(&ps);
        pm.cmd = Cmd(ps.commandTime + 50, 127, 0, buttons);
        pm.cmd.weapon = static_cast<uint8_t>(row.weapon);
        PM_RunPlayerMove(&pm);
        if (row.frozen)
        {
            EXPECT_EQ(pm.cmd.buttons, buttons & ~0x4c0);
            EXPECT_EQ(pm.cmd.moveForward, 0);
            EXPECT_EQ(ps.origin[0], 0.0f);
            EXPECT_EQ(ps.velocity[0], 0.0f);
        }
        else
        {
            EXPECT_EQ(pm.cmd.buttons & 0x4c0, 0x4c0);
            EXPECT_GT(ps.origin[0], 1.0f);
        }
    }
}

TEST_F(PmMove, UseLockIsDroppedOnceItsButtonsAreUp)
{
    PlayerState ps = Standing();
    ps.pm_flags = PMF_FROZEN_USE;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 0, 0, BUTTON_ATTACK);
    EXPECT_TRUE(ps.pm_flags & PMF_FROZEN_USE);
    Step(&pm, 50);
    EXPECT_FALSE(ps.pm_flags & PMF_FROZEN_USE);
}

TEST_F(PmMove, MoveTypes)
{
    // Frozen: held in place, not on the ground.
    {
        PlayerState ps = Standing();
        ps.pm_type = PM_FROZEN;
        ps.velocity[0] = 100;
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 5, 127);
        EXPECT_EQ(ps.origin[0], 0.0f);
        EXPECT_EQ(ps.velocity[0], 0.0f);
        EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
    }
    // Noclip: through the wall at three times the speed.
    {
        PlayerState ps = Standing(PM_LANE_WALL);
        ps.pm_type = PM_NOCLIP;
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 40, 127);
        EXPECT_GT(ps.origin[0], 200.0f);
        EXPECT_NEAR(Vec3_Length(ps.velocity), 3 * 190.0f, 1.0f);
    }
    // Spectator: flies without gravity, stopped by the wall (its box is 8
    // wide), rises with the up button.
    {
        PlayerState ps = Standing(PM_LANE_WALL, 0.0f, 40.0f);
        ps.pm_type = PM_SPECTATOR;
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 20, 127);
        EXPECT_LT(ps.origin[0], 12.0f);
        EXPECT_NEAR(ps.origin[2], 40.125f, 1e-3);
        Hold(&pm, 10, 0, 0, BUTTON_LEAN_RIGHT);
        EXPECT_GT(ps.origin[2], 100.0f);
    }
    // Intermission: nothing moves, the view does not turn.
    {
        PlayerState ps = Standing();
        ps.pm_type = PM_INTERMISSION;
        ps.velocity[0] = 50;
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 5, 127, 0, 0, 90.0f);
        EXPECT_EQ(ps.origin[0], 0.0f);
        EXPECT_EQ(ps.viewangles[1], 0.0f);
    }
    // Dead: no stick input, the body slides to rest.
    {
        PlayerState ps = Standing();
        ps.pm_type = PM_DEAD;
        ps.velocity[0] = 300;
        PlayerMoveContext pm = Context(&ps);
        EXPECT_EQ(pm.contentsMask, MASK_DEADSOLID);
        Hold(&pm, 40, 127, 0, 0, 90.0f);
        EXPECT_GT(ps.origin[0], 10.0f);
        EXPECT_EQ(ps.velocity[0], 0.0f);
        EXPECT_EQ(ps.viewangles[1], 0.0f);
    }
}

// Mounted on a turret: no movement whatever the stick, the weapon put at
// rest with its animation restarted (the toggle bit flips), the offhand and
// prone lock dropped. A dead mounted body keeps its animation. Last stand
// leaves the turret and runs the full move without stick input.
TEST_F(PmMove, MountedPlayersStayAndLastStandLeavesTheTurret)
{
    for (const int type : {PM_NORMAL, PM_DEAD})
    {
        SCOPED_TRACE(type);
        PlayerState ps = Standing();
        ps.pm_type = type;
        ps.eFlags |= 0x100;
        ps.velocity[0] = 150.0f;
        ps.weaponstate = 3;
        ps.weaponTime = 120;
        ps.weaponDelay = 40;
        ps.weapFlags = 0x2;
        ps.weapAnim = 0x205;
        ps.pm_flags |= PMF_LADDER;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50, 127, 127);
        EXPECT_EQ(ps.origin[0], 0.0f);
        EXPECT_EQ(ps.velocity[0], 0.0f);
        EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
        EXPECT_EQ(ps.weaponstate, 0);
        EXPECT_EQ(ps.weaponTime, 0);
        EXPECT_EQ(ps.weaponDelay, 0);
        EXPECT_EQ(ps.weapFlags & 0x2, 0);
        EXPECT_EQ(ps.pm_flags & PMF_LADDER, 0);
        EXPECT_TRUE(ps.pm_flags & PMF_LADDER_FALL);
        EXPECT_EQ(ps.eFlags & 0x300, 0x100);
        EXPECT_EQ(ps.weapAnim, type == PM_NORMAL ? 0 : 0x205);
        if (type == PM_NORMAL)
        {
            Step(&pm, 50);
            EXPECT_EQ(ps.weapAnim, 0x200);
        }
    }

    PlayerState ps = Standing();
    ps.pm_type = PM_LASTSTAND;
    ps.eFlags |= 0x300;
    ps.weaponstate = 3;
    PlayerMoveContext pm = Context(&ps);
    Hold(&pm, 4, 127, 127);
    EXPECT_EQ(ps.eFlags & 0x300, 0);
    EXPECT_EQ(ps.origin[0], 0.0f); // no stick input
    EXPECT_NE(ps.groundEntityNum, ENTITYNUM_NONE); // the full move found the floor
}

// Command times at the ends of the int range: no step overflows, the times
// land exactly on the command's, and no more than a second is run.
TEST_F(PmMove, CommandTimesAtTheEndsOfTheRange)
{
    PM_SetSideRow(PM_SIDE_SERVER, CountingTrace, nullptr);
    const struct
    {
        int commandTime;
        int serverTime;
        int steps;
        int runMsec;
    } rows[] = {
        {INT_MAX - 100, INT_MAX, 2, 100},
        {INT_MIN, INT_MAX, 16, 1000},
        {INT_MIN, INT_MIN + 66, 1, 66},
        {-500, 500, 16, 1000},
        {INT_MAX, INT_MIN, 0, 0},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.commandTime << " -> " << row.serverTime);
        PlayerState ps = Standing();
        ps.commandTime = row.commandTime;
        ps.pm_time = 5000;
        PlayerMoveContext pm = Context(&ps);
        pm.cmd = Cmd(row.serverTime, 127);
        s_groundTraces = 0;
        PM_RunPlayerMove(&pm);
        EXPECT_EQ(s_groundTraces, 2 * row.steps);
        EXPECT_EQ(ps.pm_time, 5000 - row.runMsec);
        EXPECT_EQ(ps.commandTime, row.steps ? row.serverTime : row.commandTime);
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(ps.origin[k]) && std::isfinite(ps.velocity[k]));
    }
}

// The sight flag 0x40: set on the step when a living, not prone player holds
// the aim button with aiming permitted (0x10), except while the weapon is in
// states 7 to 11; cleared on any step where one of these fails.
TEST_F(PmMove, SightFlagFollowsTheAimButtonAndTheWeaponState)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp")});
    const int rifle = WeaponTest_Register({"test_rifle_mp"})[0];
    const struct
    {
        const char *what;
        int weaponstate;
        int pmType;
        bool prone;
        int buttons;
        bool sight;
    } rows[] = {
        {"idle, aim held", 0, PM_NORMAL, false, BUTTON_ADS, true},
        {"state 6", 6, PM_NORMAL, false, BUTTON_ADS, true},
        {"state 7", 7, PM_NORMAL, false, BUTTON_ADS, false},
        {"state 9", 9, PM_NORMAL, false, BUTTON_ADS, false},
        {"state 11", 11, PM_NORMAL, false, BUTTON_ADS, false},
        {"no aim button", 0, PM_NORMAL, false, 0, false},
        {"prone", 0, PM_NORMAL, true, BUTTON_ADS | BUTTON_PRONE, false},
        {"dead", 0, PM_DEAD, false, BUTTON_ADS, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = row.prone ? Prone(PM_LANE_OPEN) : Standing();
        ps.pm_type = row.pmType;
        ps.weapon = rifle;
        BG_SetWeaponBit(ps.weapons, rifle);
        ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 5;
        ps.otherFlags = 0x4; // aiming down the sight is allowed
        ps.weaponstate = row.weaponstate;
        ps.weaponTime = 1000; // the state holds through the step
        ps.pm_flags |= PMF_ADS; // a stale flag is cleared
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 16, 0, 0, row.buttons);
        EXPECT_EQ((ps.pm_flags & PMF_ADS) != 0, row.sight);
        if (row.weaponstate >= 7 && row.weaponstate <= 11)
        {
            EXPECT_TRUE(ps.pm_flags & PMF_SIGHT_AIMING); // aiming itself was permitted
        }
    }
}

// The dead are not stopped by living players: the move drops them from the
// trace mask even when the caller passed the living one. The living stop.
TEST_F(PmMove, DeadBodiesSlideThroughLivingPlayers)
{
    for (const int type : {PM_DEAD, PM_NORMAL})
    {
        SCOPED_TRACE(type);
        PlayerState ps = Standing();
        const Vec3 mins = {40, -15 + ps.origin[1], 0}, maxs = {70, 15 + ps.origin[1], 70};
        PmTestWorld_ClearBoxes();
        PmTestWorld_AddBox(5, mins, maxs, CONTENTS_BODY);
        ps.pm_type = type;
        ps.velocity[0] = 400.0f;
        PlayerMoveContext pm = Context(&ps);
        pm.contentsMask = MASK_PLAYERSOLID; // the caller's living mask
        Step(&pm, 50);
        Step(&pm, 50);
        Step(&pm, 50);
        if (type == PM_DEAD)
        {
            EXPECT_EQ(pm.contentsMask & CONTENTS_BODY, 0);
            EXPECT_GT(ps.origin[0], 40.0f);
        }
        else
        {
            EXPECT_EQ(pm.contentsMask & CONTENTS_BODY, CONTENTS_BODY);
            EXPECT_LE(ps.origin[0], 40.0f - 15.0f + 0.2f);
        }
    }
}

// Every move type that does not walk leaves a ladder it was on: the ladder
// flag becomes the left-a-ladder flag (last stand then runs the full move,
// whose ground trace on the floor clears that flag again).
TEST_F(PmMove, MoveTypesThatDoNotWalkLeaveTheLadder)
{
    for (const int type : {PM_FROZEN, PM_NOCLIP, PM_FASTNOCLIP, PM_SPECTATOR, PM_INTERMISSION, PM_LASTSTAND,
                           PM_DEAD_FROZEN})
    {
        SCOPED_TRACE(type);
        PlayerState ps = Standing();
        ps.pm_type = type;
        ps.pm_flags |= PMF_LADDER;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 16);
        EXPECT_EQ(ps.pm_flags & PMF_LADDER, 0);
        EXPECT_EQ((ps.pm_flags & PMF_LADDER_FALL) != 0, type != PM_LASTSTAND);
    }
}

TEST_F(PmMove, MeleeChargeLaunchesAlongItsYawAndEnds)
{
    PlayerState ps = Standing();
    PlayerMoveContext pm = Context(&ps);
    pm.cmd = Cmd(ps.commandTime + 50, 0, 0, 0, 90.0f);
    pm.cmd.meleeChargeDist = 64;
    pm.cmd.meleeChargeYaw = 90.0f;
    PM_StartMeleeCharge(&pm);
    EXPECT_TRUE(ps.pm_flags & PMF_MELEE_CHARGE);
    EXPECT_EQ(ps.meleeChargeDist, 64);

    // First step: speed sqrt(2 x 64 x 1200) = 391.9 along +y for (int)(391.9 / 1200 x 1000) = 326 ms.
    PM_RunPlayerMove(&pm);
    pm.previousCmd = pm.cmd;
    EXPECT_EQ(ps.meleeChargeTime, 326 - 50);
    EXPECT_GT(ps.origin[1] - PmTestWorld_LaneY(PM_LANE_OPEN), 10.0f);
    EXPECT_LE(std::fabs(ps.velocity[0]), 1.0f);
    Hold(&pm, 6, 0, 0, 0, 90.0f);
    EXPECT_FALSE(ps.pm_flags & PMF_MELEE_CHARGE);
    EXPECT_EQ(ps.meleeChargeDist, 0);

    // No distance: no charge.
    pm.cmd.meleeChargeDist = 0;
    PM_StartMeleeCharge(&pm);
    EXPECT_FALSE(ps.pm_flags & PMF_MELEE_CHARGE);
}

TEST_F(PmMove, MeleeChargeDistanceIsHeldToTheAutomaticMeleeReach)
{
    // With cheats on the command's whole byte is taken.
    for (const bool cheats : {false, true})
    {
        SCOPED_TRACE(cheats);
        Dvar_AssignBoolByName("sv_cheats", cheats);
        PlayerState ps = Standing();
        PlayerMoveContext pm = Context(&ps);
        pm.cmd = Cmd(ps.commandTime + 16);
        pm.cmd.meleeChargeDist = 255;
        PM_StartMeleeCharge(&pm);
        EXPECT_EQ(ps.meleeChargeDist, cheats ? 255 : 128);
        PM_RunPlayerMove(&pm);
        // sqrt(2 x 128 x 1200) = 554.3 for 461 ms.
        if (!cheats)
        {
            EXPECT_EQ(ps.meleeChargeTime, 461 - 16);
        }
    }
    Dvar_AssignBoolByName("sv_cheats", false);
}

TEST_F(PmMove, MeleeChargeEdges)
{
    // A stored distance out of the byte's range is held to it: past 255 it
    // launches as 255 (782.3 units a second for 651 ms); below 0 it launches
    // nothing and the step is an ordinary walk.
    PlayerState walker = Standing();
    PlayerMoveContext pw = Context(&walker);
    Step(&pw, 16, 127);
    for (const int stored : {1000, -5})
    {
        SCOPED_TRACE(stored);
        PlayerState ps = Standing();
        ps.pm_flags |= PMF_MELEE_CHARGE;
        ps.meleeChargeDist = stored;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 16);
        if (stored > 0)
        {
            EXPECT_EQ(ps.meleeChargeTime, 651 - 16);
        }
        else
        {
            EXPECT_FALSE(ps.pm_flags & PMF_MELEE_CHARGE);
            EXPECT_EQ(ps.origin[0], walker.origin[0]);
        }
    }

    // The charge ends on the step its time runs out on, not one later (a
    // charge time of 0 would launch it again).
    for (const int left : {16, 17})
    {
        SCOPED_TRACE(left);
        PlayerState ps = Standing();
        ps.pm_flags |= PMF_MELEE_CHARGE;
        ps.meleeChargeDist = 64;
        ps.meleeChargeTime = left;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 16);
        EXPECT_EQ((ps.pm_flags & PMF_MELEE_CHARGE) != 0, left > 16);
        EXPECT_EQ(ps.meleeChargeTime, left - 16);
    }
}

TEST_F(PmMove, VelocityIsWholeAfterEveryStepAndFollowsABlockedMove)
{
    PlayerState ps = Standing(PM_LANE_WALL);
    PlayerMoveContext pm = Context(&ps);
    for (int i = 0; i < 30; i++)
    {
        Step(&pm, 16 + i % 7, 127, i % 3 - 1);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(ps.velocity[k], std::nearbyint(ps.velocity[k]));
    }
    // Against the wall the velocity into it is what the box really moved: none.
    EXPECT_LE(std::fabs(ps.velocity[0]), 1.0f);
}

TEST_F(PmMove, ShellshockFlagClearsWhenTheShockHasRunOut)
{
    PlayerState ps = Standing();
    ps.pm_flags = PMF_SHELLSHOCKED;
    ps.shellshockTime = 900;
    ps.shellshockDuration = 200;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50); // 1050 < 1100
    EXPECT_TRUE(ps.pm_flags & PMF_SHELLSHOCKED);
    Step(&pm, 50); // 1100
    EXPECT_FALSE(ps.pm_flags & PMF_SHELLSHOCKED);
}

TEST_F(PmMove, CommandsRunInTheirWireForm)
{
    // Any push above 10 is a full push; 10 and less is none.
    PlayerState a = Standing(), b = Standing(), c = Standing(), d = Standing();
    PlayerMoveContext pa = Context(&a), pb = Context(&b), pc = Context(&c), pd = Context(&d);
    Hold(&pa, 10, 50, -11);
    Hold(&pb, 10, 127, -127);
    Hold(&pc, 10, 10, 5);
    Hold(&pd, 10);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(memcmp(&c, &d, sizeof(c)), 0);
}

TEST_F(PmMove, BackwardsFlagAndFiringFlag)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp")});
    const int rifle = WeaponTest_Register({"test_rifle_mp"})[0];
    const int clip = BG_GetWeaponDef(rifle)->clipIndex;
    PlayerState ps = Standing();
    ps.weapon = rifle;
    BG_SetWeaponBit(ps.weapons, rifle);
    ps.ammoclip[clip] = 5;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, -127, 0, BUTTON_ATTACK);
    EXPECT_TRUE(ps.pm_flags & PMF_BACKWARDS_RUN);
    EXPECT_TRUE(ps.eFlags & EF_FIRING);
    Step(&pm, 50, 0, 127);
    EXPECT_FALSE(ps.pm_flags & PMF_BACKWARDS_RUN);
    EXPECT_FALSE(ps.eFlags & EF_FIRING);
    ps.ammoclip[clip] = 0;
    Step(&pm, 50, 0, 0, BUTTON_ATTACK);
    EXPECT_FALSE(ps.eFlags & EF_FIRING);

    // A dead player holding the trigger with rounds in the clip shows no fire.
    ps.ammoclip[clip] = 5;
    ps.pm_type = PM_DEAD;
    Step(&pm, 50, 0, 0, BUTTON_ATTACK);
    EXPECT_FALSE(ps.eFlags & EF_FIRING);
}

// The firing flag 0x40 of eFlags: the trigger held with rounds in the clip,
// the weapon idle or firing, neither in intermission nor in the use lock.
TEST_F(PmMove, FiringFlagNeedsAnIdleOrFiringWeaponAndNoLock)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp")});
    const int rifle = WeaponTest_Register({"test_rifle_mp"})[0];
    const struct
    {
        const char *what;
        int weaponstate;
        int pmType;
        int pmFlags;
        bool firing;
    } rows[] = {
        {"idle", 0, PM_NORMAL, 0, true},
        {"firing", WEAPON_FIRING, PM_NORMAL, 0, true},
        {"state 3", 3, PM_NORMAL, 0, false},
        {"state 6", 6, PM_NORMAL, 0, false},
        {"intermission", 0, PM_INTERMISSION, 0, false},
        {"use lock", 0, PM_NORMAL, PMF_FROZEN_USE, false},
        {"frozen controls", 0, PM_NORMAL, PMF_FROZEN, false}, // the lock drops the trigger
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.pm_type = row.pmType;
        ps.pm_flags = row.pmFlags;
        ps.eFlags |= EF_FIRING; // a stale flag is cleared
        ps.weapon = rifle;
        BG_SetWeaponBit(ps.weapons, rifle);
        ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 5;
        ps.weaponstate = row.weaponstate;
        ps.weaponTime = 1000;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 16, 0, 0, BUTTON_ATTACK);
        EXPECT_EQ((ps.eFlags & EF_FIRING) != 0, row.firing);
    }
}

// A scripted minute-long mix: running, strafing, turning, stairs, jumps,
// crouch and prone, in commands of 9 to 40 ms.
void RunScript(PlayerState *ps, int side)
{
    PlayerMoveContext pm = PlayerMoveTest::Context(ps, side);
    for (int i = 0; i < 400; i++)
    {
        const int forward = (i / 40) % 3 == 2 ? -127 : 127;
        const int right = (i / 25) % 3 - 1;
        int buttons = 0;
        if (i % 37 == 0)
            buttons |= BUTTON_JUMP;
        if ((i / 60) % 5 == 3)
            buttons |= BUTTON_CROUCH;
        if ((i / 60) % 5 == 4)
            buttons |= BUTTON_PRONE;
        PlayerMoveTest::Step(&pm, 9 + (i * 7) % 32, forward, right * 127, buttons, static_cast<float>((i * 3) % 360));
    }
}

TEST_F(PmMove, TheSameStreamGivesTheSameBitsOnBothSides)
{
    PlayerState first = Standing(PM_LANE_STAIR_16, -100.0f);
    PlayerState second = first;
    PlayerState client = first;
    RunScript(&first, PM_SIDE_SERVER);
    RunScript(&second, PM_SIDE_SERVER);
    RunScript(&client, PM_SIDE_CLIENT);
    EXPECT_EQ(memcmp(&first, &second, sizeof(first)), 0);
    EXPECT_EQ(memcmp(&first, &client, sizeof(first)), 0);
    // The script did move the player.
    EXPECT_GT(Vec3_Length(first.origin), 100.0f);
}


TEST_F(PmMove, RunningThroughFoliageMakesItsSound)
{
    PlayerState ps = Standing(PM_LANE_FOLIAGE, -90.0f);
    PlayerMoveContext pm = Context(&ps);
    int sounds = 0;
    for (int i = 0; i < 16; i++)
    {
        const int before = ps.eventSequence;
        Step(&pm, 50, 127);
        for (int seq = before; seq != ps.eventSequence; seq = (seq + 1) & 0xFF)
            sounds += ps.events[seq & 3] == EV_FOLIAGE_SOUND;
    }
    // At 190 units per second the interval is 1500 - 1000 x 150 / 140 capped: 500 ms.
    EXPECT_GE(sounds, 1);
    EXPECT_LE(sounds, 2);
    EXPECT_GT(ps.foliageSoundTime, 1000);

    PlayerState open = Standing(PM_LANE_OPEN);
    PlayerMoveContext po = Context(&open);
    for (int i = 0; i < 16; i++)
    {
        const int before = open.eventSequence;
        Step(&po, 50, 127);
        for (int seq = before; seq != open.eventSequence; seq = (seq + 1) & 0xFF)
            EXPECT_NE(open.events[seq & 3], EV_FOLIAGE_SOUND);
    }
}

TEST_F(PmMove, EyeOriginIsRaisedLeanedAndKeptAboveTheFeet)
{
    PlayerState ps = Standing();
    ps.viewHeightCurrent = 60.0f;
    Vec3 eye;
    BG_CalcPlayerEyeOrigin(ps.commandTime, eye, &ps);
    EXPECT_FLOAT_EQ(eye[2], ps.origin[2] + 60.0f);
    ps.leanf = 1.0f;
    BG_CalcPlayerEyeOrigin(ps.commandTime, eye, &ps);
    EXPECT_NEAR(eye[1] - ps.origin[1], -20.0f * std::cos(16.0f * static_cast<float>(M_PI) / 180.0f), 1e-3);
    ps.leanf = 0.0f;
    ps.viewHeightCurrent = 2.0f;
    BG_CalcPlayerEyeOrigin(ps.commandTime, eye, &ps);
    EXPECT_FLOAT_EQ(eye[2], ps.origin[2] + 8.0f);

    // Walking at 100 units a second a quarter into the bob cycle, facing +x:
    // the standing bob (amplitude 0.007 per unit of speed both ways, under
    // "bg_bobMax") raises the eye and moves it along the right vector, -y.
    ps.viewHeightCurrent = 60.0f;
    ps.viewangles[0] = ps.viewangles[1] = ps.viewangles[2] = 0.0f;
    ps.velocity[0] = 100.0f;
    ps.velocity[1] = ps.velocity[2] = 0.0f;
    ps.bobCycle = 64;
    const double pi = 3.14159265358979323846;
    const double c = 64.0 / 255.0 * 2.0 * pi + 2.0 * pi;
    const double vertical = (std::sin(2.0 * c) + 0.2 * std::sin(4.0 * c + pi / 2.0)) * 0.75 * 0.7;
    const double horizontal = std::sin(c) * 0.7;
    BG_CalcPlayerEyeOrigin(ps.commandTime, eye, &ps);
    EXPECT_NEAR(eye[2] - ps.origin[2], 60.0 + vertical, 1e-4);
    EXPECT_NEAR(eye[1] - ps.origin[1], -horizontal, 1e-4);
    EXPECT_NEAR(eye[0] - ps.origin[0], 0.0, 1e-4);

    // On a ladder the bob follows the climb once 500 ms have passed since the
    // jump at the time asked for (the server asks at the level time), whatever
    // the command time.
    ps.pm_flags |= PMF_LADDER;
    ps.velocity[0] = 0.0f;
    ps.velocity[2] = 100.0f;
    ps.jumpTime = ps.commandTime - 100;
    BG_CalcPlayerEyeOrigin(ps.commandTime, eye, &ps);
    EXPECT_FLOAT_EQ(eye[2], ps.origin[2] + 60.0f);
    BG_CalcPlayerEyeOrigin(ps.commandTime + 400, eye, &ps);
    EXPECT_NEAR(eye[2] - ps.origin[2], 60.0 + vertical, 1e-4);
}

TEST_F(PmMove, TimersRunOutAndClearTheirFlags)
{
    PlayerState ps = Standing();
    ps.pm_flags = PMF_TIME_HARDLANDING | PMF_JUMPING;
    ps.pm_time = 120;
    ps.jumpOriginZ = 5.0f;
    ps.legsTimer = 70;
    ps.torsoTimer = 30;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50);
    EXPECT_EQ(ps.pm_time, 70);
    EXPECT_EQ(ps.legsTimer, 20);
    EXPECT_EQ(ps.torsoTimer, 0);
    EXPECT_TRUE(ps.pm_flags & PMF_TIME_HARDLANDING);
    Step(&pm, 50);
    Step(&pm, 50);
    EXPECT_EQ(ps.pm_time, 0);
    EXPECT_EQ(ps.pm_flags & (PMF_TIME_HARDLANDING | PMF_JUMPING), 0);
    EXPECT_EQ(ps.jumpOriginZ, 0.0f);

    // A timer that runs out exactly at the end of a step clears its flag on
    // that step: left at 0 with the flag, nothing would ever clear it.
    ps.pm_flags = PMF_TIME_KNOCKBACK;
    ps.pm_time = 30;
    Step(&pm, 30);
    EXPECT_EQ(ps.pm_time, 0);
    EXPECT_FALSE(ps.pm_flags & PMF_TIME_KNOCKBACK);
}

TEST_F(PmMove, ProneAimLockHoldsUntilTheStickIsPushedFurther)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp")});
    const int rifle = WeaponTest_Register({"test_rifle_mp"})[0];
    PlayerState ps = Standing();
    ps.weapon = rifle;
    BG_SetWeaponBit(ps.weapons, rifle);
    ps.otherFlags = 0x4; // aiming down the sight is allowed
    ps.viewHeightTarget = PM_VIEWHEIGHT_PRONE;
    ps.pm_flags = PMF_PRONE | PMF_PRONEMOVE_OVERRIDDEN | PMF_SIGHT_AIMING;
    ps.weaponstate = 5; // firing: may not leave the sights
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 127, 0, BUTTON_PRONE | BUTTON_ADS);
    EXPECT_TRUE(ps.pm_flags & PMF_PRONEMOVE_OVERRIDDEN);
    EXPECT_EQ(ps.origin[0], 0.0f);
    ps.weaponstate = 0;
    Step(&pm, 50, 0, 0, BUTTON_PRONE | BUTTON_ADS);
    Step(&pm, 50, 127, 0, BUTTON_PRONE);
    EXPECT_FALSE(ps.pm_flags & PMF_PRONEMOVE_OVERRIDDEN);
    ASSERT_EQ(ps.eventSequence, 1);
    EXPECT_EQ(ps.events[0], EV_RESET_ADS);

    // The previous command is read in its wire form too: a push of 50 is a
    // full push, so a full push after it is no further push.
    PlayerState held = Standing();
    held.weapon = rifle;
    BG_SetWeaponBit(held.weapons, rifle);
    held.otherFlags = 0x4;
    held.viewHeightTarget = PM_VIEWHEIGHT_PRONE;
    held.pm_flags = PMF_PRONE | PMF_PRONEMOVE_OVERRIDDEN | PMF_SIGHT_AIMING;
    PlayerMoveContext ph = Context(&held);
    ph.previousCmd = Cmd(held.commandTime, 50, 0, BUTTON_PRONE | BUTTON_ADS);
    ph.previousCmd.weapon = static_cast<uint8_t>(rifle);
    ph.cmd = Cmd(held.commandTime + 50, 127, 0, BUTTON_PRONE);
    ph.cmd.weapon = static_cast<uint8_t>(rifle);
    PM_RunPlayerMove(&ph);
    EXPECT_TRUE(held.pm_flags & PMF_PRONEMOVE_OVERRIDDEN);
}

// The prone aim lock 0x200 without a stick push: it is dropped when aiming
// is off and the weapon is in state 0 to 4 or 7, and whenever the player is
// not prone; otherwise it holds.
TEST_F(PmMove, ProneAimLockDropsWhenAimingStopsInAQuietState)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp")});
    const int rifle = WeaponTest_Register({"test_rifle_mp"})[0];
    const struct
    {
        int weaponstate;
        bool prone;
        bool kept;
    } rows[] = {
        {0, true, false}, {4, true, false}, {7, true, false}, {5, true, true},
        {6, true, true},  {8, true, true},  {0, false, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << "state " << row.weaponstate << (row.prone ? " prone" : " standing"));
        PlayerState ps = row.prone ? Prone(PM_LANE_OPEN) : Standing();
        ps.weapon = rifle;
        BG_SetWeaponBit(ps.weapons, rifle);
        ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 5;
        ps.weaponstate = row.weaponstate;
        ps.weaponTime = 1000;
        ps.pm_flags |= PMF_PRONEMOVE_OVERRIDDEN;
        PlayerMoveContext pm = Context(&ps);
        pm.previousCmd = Cmd(ps.commandTime, 0, 0, row.prone ? BUTTON_PRONE : 0);
        const int before = ps.eventSequence;
        Step(&pm, 16, 0, 0, row.prone ? BUTTON_PRONE : 0);
        EXPECT_EQ((ps.pm_flags & PMF_PRONEMOVE_OVERRIDDEN) != 0, row.kept);
        for (const auto &event : EventsSince(ps, before))
            EXPECT_NE(event.first, EV_RESET_ADS); // no push, no reset
    }
}

// The side table holds two rows; other numbers are ignored when set and
// folded onto the two when read.
TEST_F(PmMove, SideNumbersOutsideTheTableTouchNoRow)
{
    const PlayerSideRow server = *PM_GetSideRow(PM_SIDE_SERVER), client = *PM_GetSideRow(PM_SIDE_CLIENT);
    PM_SetSideRow(PM_SIDE_COUNT, nullptr, nullptr);
    PM_SetSideRow(-1, nullptr, nullptr);
    EXPECT_EQ(PM_GetSideRow(PM_SIDE_SERVER)->trace, server.trace);
    EXPECT_EQ(PM_GetSideRow(PM_SIDE_CLIENT)->trace, client.trace);
    EXPECT_EQ(PM_GetSideRow(2), PM_GetSideRow(0));
    EXPECT_EQ(PM_GetSideRow(3), PM_GetSideRow(1));
    EXPECT_EQ(PM_GetSideRow(255), PM_GetSideRow(1));
}

TEST_F(PmMove, FoliageSoundsKeepTheirIntervalsToTheMillisecond)
{
    // At rest the last sound's time is forgotten once the reset interval (500)
    // has passed.
    for (const int ago : {500, 499})
    {
        SCOPED_TRACE(ago);
        PlayerState ps = Standing(PM_LANE_FOLIAGE, -90.0f);
        ps.foliageSoundTime = ps.commandTime + 50 - ago;
        const int before = ps.foliageSoundTime;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50);
        EXPECT_EQ(ps.foliageSoundTime, ago >= 500 ? 0 : before);
    }
    // Faster than the upper speed the sound comes every 500 ms, not sooner.
    for (const int ago : {500, 499})
    {
        SCOPED_TRACE(ago);
        PlayerState ps = Standing(PM_LANE_FOLIAGE, -90.0f);
        ps.velocity[0] = 250.0f;
        ps.foliageSoundTime = ps.commandTime + 50 - ago;
        PlayerMoveContext pm = Context(&ps);
        const int before = ps.eventSequence;
        Step(&pm, 50, 127);
        ASSERT_GT(pm.horizontalSpeed, 180.0f);
        int sounds = 0;
        for (const auto &event : EventsSince(ps, before))
            sounds += event.first == EV_FOLIAGE_SOUND;
        EXPECT_EQ(sounds, ago >= 500 ? 1 : 0);
    }
    // Equal speed bounds make any speed at them fast: a player at rest with
    // both at 0 keeps the fast interval.
    SetFloat("bg_foliagesnd_minspeed", 0.0f);
    SetFloat("bg_foliagesnd_maxspeed", 0.0f);
    PlayerState ps = Standing(PM_LANE_FOLIAGE, -90.0f);
    ps.foliageSoundTime = ps.commandTime + 50 - 100;
    PlayerMoveContext pm = Context(&ps);
    const int before = ps.eventSequence;
    Step(&pm, 50);
    EXPECT_TRUE(EventsSince(ps, before).empty());
}

// The foliage test box is the player's, three quarters as wide and nine
// tenths as high: foliage that only the full box would reach is not heard.
TEST_F(PmMove, FoliageIsTestedWithTheNarrowedLowerBox)
{
    const struct
    {
        const char *what;
        float x;
        bool sound;
    } rows[] = {
        {"above the head from 66", 350.0f, false},
        {"above the head from 60", 550.0f, true},
        {"beside from 13", 750.0f, false},
        {"beside from 10", 950.0f, true},
        {"open floor between", 450.0f, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing(PM_LANE_FOLIAGE, row.x);
        ps.velocity[0] = 250.0f;
        PlayerMoveContext pm = Context(&ps);
        const int before = ps.eventSequence;
        Step(&pm, 16, 127);
        ASSERT_EQ(pm.maxs[2], 70.0f);
        int sounds = 0;
        for (const auto &event : EventsSince(ps, before))
            sounds += event.first == EV_FOLIAGE_SOUND;
        EXPECT_EQ(sounds, row.sound ? 1 : 0);
    }
}

// The foliage intervals at the ends of their ranges: the largest never runs
// out (no wrap of the time sums into the past), 0 sounds on every step.
TEST_F(PmMove, FoliageIntervalsAtTheirLimits)
{
    const struct
    {
        int interval;
        bool moving;
        bool sound;
        bool reset;
    } rows[] = {
        {INT_MAX, true, false, false},
        {INT_MAX, false, false, false},
        {0, true, true, false},
        {0, false, false, true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.interval << (row.moving ? " moving" : " at rest"));
        Dvar_AssignInt(Dvar_LookupByName("bg_foliagesnd_slowinterval"), row.interval);
        Dvar_AssignInt(Dvar_LookupByName("bg_foliagesnd_fastinterval"), row.interval);
        Dvar_AssignInt(Dvar_LookupByName("bg_foliagesnd_resetinterval"), row.interval);
        PlayerState ps = Standing(PM_LANE_FOLIAGE, -90.0f);
        ps.commandTime = 100000;
        ps.foliageSoundTime = ps.commandTime - 10;
        if (row.moving)
            ps.velocity[0] = 250.0f;
        PlayerMoveContext pm = Context(&ps);
        const int before = ps.eventSequence;
        Step(&pm, 16, row.moving ? 127 : 0);
        int sounds = 0;
        for (const auto &event : EventsSince(ps, before))
            sounds += event.first == EV_FOLIAGE_SOUND;
        EXPECT_EQ(sounds, row.sound ? 1 : 0);
        if (row.sound)
        {
            EXPECT_EQ(ps.foliageSoundTime, ps.commandTime);
        }
        else
        {
            EXPECT_EQ(ps.foliageSoundTime, row.reset ? 0 : 100000 - 10);
        }
    }
}

} // namespace
