// The weapon state machine's rarer transitions: weapons that must go down
// (taken away, lowered, on a ladder), reloads cut short or hurried, waiting
// auto-reloads, grenades thrown from the hand and the offhand's other roads,
// knife melee, firing without ammo and the weapons a change takes away.
#include "tests/player/weapon_test_fixture.h"

#include "universal/dvar.h"

#include <map>

namespace
{

constexpr int ATTACK = 0x1;
constexpr int MELEE = 0x4;
constexpr int RELOAD = 0x10;
constexpr int FRAG = 0x4000;
constexpr int SPECIAL = 0x8000;

class PmWeaponStates : public WeaponTest
{
protected:
    void SetUp() override
    {
        WeaponTest::SetUp();
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("st_rifle_mp"),
            WeaponFile_Rifle("st_pistol_mp", {{"weaponClass", "pistol"}}),
            WeaponFile_Rifle("st_shotgun_mp",
                             {{"segmentedReload", "1"}, {"reloadStartTime", "0.5"}, {"reloadStartAdd", "0"},
                              {"reloadAmmoAdd", "1"}, {"reloadTime", "0.5"}, {"reloadEmptyTime", "0.5"},
                              {"reloadAddTime", "0.3"}, {"reloadEndTime", "0.5"}, {"clipSize", "4"}}),
            WeaponFile_Rifle("st_launcher_mp", {{"clipOnly", "1"}, {"clipSize", "3"}}),
            WeaponFile_Rifle("st_burst_mp", {{"fireType", "3-Round Burst"}}),
            WeaponFile_Rifle("st_bolt_mp", {{"boltAction", "1"}, {"rechamberTime", "1"}, {"rechamberBoltTime", "0.5"},
                                            {"clipSize", "5"}}),
            {"st_holdhand_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"clipSize", "1"}, {"maxAmmo", "3"},
              {"ammoName", "stholdhand"}, {"clipName", "stholdhand"}, {"fuseTime", "1"}, {"holdFireTime", "0.5"},
              {"fireTime", "0.5"}, {"reloadTime", "0.5"}, {"holdButtonToThrow", "1"}, {"cookOffHold", "1"}}},
            {"st_c4_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"hasDetonator", "1"}, {"clipSize", "1"},
              {"maxAmmo", "2"}, {"ammoName", "stc4"}, {"clipName", "stc4"}, {"fireTime", "0.5"},
              {"reloadTime", "0.5"}, {"detonateTime", "0.5"}, {"detonateDelay", "0.1"}}},
            WeaponFile_Rifle("st_mg_mp", {{"freezeMovementWhenFiring", "1"}}),
            {"st_cook_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"offhandClass", "Smoke Grenade"},
              {"inventoryType", "offhand"}, {"clipSize", "1"}, {"maxAmmo", "3"}, {"ammoName", "stcook"},
              {"clipName", "stcook"}, {"fuseTime", "0.3"}, {"holdFireTime", "0.1"}, {"cookOffHold", "1"}}},
            WeaponFile_Rifle("st_smg_mp", {{"emptyDropTime", "0.3"}, {"emptyRaiseTime", "0.4"}}),
            WeaponFile_Rifle("st_instant_mp", {{"reloadTime", "0"}, {"reloadEmptyTime", "0"}, {"reloadAddTime", "0"}}),
            {"st_frag_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"offhandClass", "Frag Grenade"},
              {"inventoryType", "offhand"}, {"clipSize", "1"}, {"maxAmmo", "3"}, {"ammoName", "stfrag"},
              {"clipName", "stfrag"}, {"fuseTime", "3.5"}, {"holdFireTime", "0.2"}, {"fireTime", "0.5"},
              {"fireDelay", "0.1"}}},
            {"st_flash_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"offhandClass", "Flash Grenade"},
              {"inventoryType", "offhand"}, {"clipSize", "1"}, {"maxAmmo", "2"}, {"ammoName", "stflash"},
              {"clipName", "stflash"}, {"fuseTime", "2"}, {"holdFireTime", "0.2"}, {"fireTime", "0.5"},
              {"fireDelay", "0.1"}, {"holdButtonToThrow", "1"}}},
            {"st_hand_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"clipSize", "1"}, {"maxAmmo", "3"},
              {"ammoName", "sthand"}, {"clipName", "sthand"}, {"fuseTime", "3.5"}, {"holdFireTime", "0.2"},
              {"fireTime", "0.5"}}},
        });
        const std::vector<std::string> names = {"st_rifle_mp", "st_pistol_mp", "st_shotgun_mp", "st_launcher_mp",
                                                "st_burst_mp", "st_frag_mp",   "st_flash_mp",   "st_hand_mp",  "st_instant_mp",
                                                "st_bolt_mp",  "st_smg_mp",    "st_holdhand_mp", "st_c4_mp",
                                                "st_mg_mp",    "st_cook_mp"};
        const std::vector<int> n = WeaponTest_Register(names);
        for (size_t i = 0; i < names.size(); i++)
            number[names[i]] = n[i];
    }
    int W(const std::string &name) { return number.at(name); }
    std::map<std::string, int> number;

    // The parameter of the newest event e queued, or -1.
    static int ParmOf(const PlayerState &ps, int event)
    {
        for (int back = 1; back <= 4; back++)
        {
            const int slot = (ps.eventSequence - back) & 3;
            if (ps.events[slot] == event)
                return ps.eventParms[slot];
        }
        return -1;
    }
    void Give(PlayerState &ps, int w, int clip, int reserve)
    {
        BG_SetWeaponBit(ps.weapons, w);
        ps.ammoclip[BG_GetWeaponDef(w)->clipIndex] = clip;
        ps.ammo[BG_GetWeaponDef(w)->ammoIndex] = reserve;
    }
};

// A weapon taken from the player goes down to no weapon, whatever the command
// asks for meanwhile (the weapon in hand, another one not owned) and under the
// control lock: it is never fired again.
TEST_F(PmWeaponStates, AWeaponTakenAwayGoesDownAndFiresNoMore)
{
    const int rifle = W("st_rifle_mp"), pistol = W("st_pistol_mp");
    struct Case
    {
        const char *name;
        bool askOther;
        int pmFlags;
    } cases[] = {
        {"asks for the taken weapon", false, 0},
        {"asks for another weapon not owned", true, 0},
        {"asks for another weapon under the control lock", true, PMF_FROZEN},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerState ps = Holding(rifle);
        ps.pm_flags |= c.pmFlags;
        BG_ClearWeaponBit(ps.weapons, rifle);
        Driver d(&ps);
        d.Hold(ATTACK, 20, 50, c.askOther ? pistol : rifle);
        EXPECT_EQ(ps.weapon, 0);
        EXPECT_EQ(d.Count(EV_FIRE_WEAPON) + d.Count(EV_FIRE_WEAPON_LASTSHOT), 0);
        EXPECT_EQ(Clip(ps, rifle), 30);
    }
}

// The lowered flag and a ladder put the weapon away (the ladder quickly) and
// keep it down, with no shot and no offhand throw; the weapon comes back up
// when they end.
TEST_F(PmWeaponStates, LoweredOrOnALadderTheWeaponStaysDown)
{
    const int rifle = W("st_rifle_mp"), frag = W("st_frag_mp");
    struct Case
    {
        const char *name;
        int weapFlags, pmFlags, lowering, anim;
    } cases[] = {
        {"lowered", 0x80, 0, 3, 10},
        {"on a ladder", 0, PMF_LADDER, 4, 19},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerState ps = Holding(rifle);
        Give(ps, frag, 1, 2);
        ps.weapFlags |= c.weapFlags;
        ps.pm_flags |= c.pmFlags;
        Driver d(&ps);
        d.Step(ATTACK);
        EXPECT_EQ(ps.weaponstate, c.lowering);
        EXPECT_EQ(ps.weapAnim & ~WEAPON_ANIM_TOGGLE, c.anim);
        EXPECT_EQ(d.events, (std::vector<int>{EV_PUTAWAY_WEAPON}));
        d.Hold(ATTACK, 20);
        EXPECT_EQ(ps.weapon, 0);
        EXPECT_EQ(ps.weaponstate, 0);
        EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 0);
        if (c.weapFlags)
        {
            d.Step(FRAG, 50, rifle);
            EXPECT_EQ(d.Count(EV_SWITCH_OFFHAND), 0);
        }
        // Back up: the weapon the command names is raised again.
        ps.weapFlags &= ~c.weapFlags;
        ps.pm_flags &= ~c.pmFlags;
        d.events.clear();
        d.Step(0, 50, rifle); // no weapon to lower: the raise starts in the same command
        EXPECT_EQ(ps.weapon, rifle);
        EXPECT_EQ(ps.weaponstate, 1);
        EXPECT_EQ(ps.weaponTime, 500);
        d.Hold(0, 12, 50, rifle);
        EXPECT_EQ(ps.weaponstate, 0);
        d.Step(ATTACK, 50, rifle);
        EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 1);
    }
}

// A change cuts a reload short: the reload's sound is stopped (the parameter
// names the state left), no ammo moves, and the new weapon comes up.
TEST_F(PmWeaponStates, AChangeCutsAReloadShort)
{
    const int rifle = W("st_rifle_mp"), shotgun = W("st_shotgun_mp"), pistol = W("st_pistol_mp");
    struct Case
    {
        int weapon, state;
    } cases[] = {{rifle, 7}, {shotgun, 9}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.state);
        PlayerState ps = Holding(c.weapon);
        Give(ps, pistol, 30, 90);
        BG_SetWeaponBit(ps.weaponold, pistol);
        ps.ammoclip[BG_GetWeaponDef(c.weapon)->clipIndex] = 2;
        Driver d(&ps);
        d.Step(RELOAD);
        EXPECT_EQ(ps.weaponstate, c.state);
        d.Step(0);
        d.events.clear();
        d.Step(0, 50, pistol);
        ASSERT_EQ(d.events, (std::vector<int>{EV_STOP_WEAPON_SOUND, EV_PUTAWAY_WEAPON}));
        EXPECT_EQ(ParmOf(ps, EV_STOP_WEAPON_SOUND), c.state);
        EXPECT_EQ(ps.weaponDelay, 0);
        d.Hold(0, 40, 50, pistol);
        EXPECT_EQ(ps.weapon, pistol);
        EXPECT_EQ(ps.weaponstate, 0);
        EXPECT_EQ(Clip(ps, c.weapon), 2);
        EXPECT_EQ(d.Count(EV_RELOAD_ADDAMMO), 0);
    }
}

// A fresh attack press stops a shell-by-shell reload: during the start, once
// 40% of it has passed, after the start (loading one shell only into an empty
// tube); during a shell, after that shell.
TEST_F(PmWeaponStates, AnAttackPressStopsASegmentedReload)
{
    const int shotgun = W("st_shotgun_mp");
    struct Case
    {
        const char *name;
        int clip, waitBeforePress, clipAfter;
    } cases[] = {
        {"in the start, loaded", 1, 4, 1},
        {"in the start, empty", 0, 4, 1},
        {"in the first shell", 1, 12, 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerState ps = Holding(shotgun, 10);
        ps.ammoclip[BG_GetWeaponDef(shotgun)->clipIndex] = c.clip;
        Driver d(&ps);
        d.Step(RELOAD);
        EXPECT_EQ(ps.weaponstate, 9);
        d.Hold(0, c.waitBeforePress);
        d.Step(ATTACK);
        EXPECT_EQ(ps.weaponstate, c.waitBeforePress < 10 ? 10 : 8);
        d.Hold(0, 60);
        EXPECT_EQ(ps.weaponstate, 0);
        EXPECT_EQ(Clip(ps, shotgun), c.clipAfter);
        EXPECT_EQ(Reserve(ps, shotgun), 10 - (c.clipAfter - c.clip));
        EXPECT_EQ(d.Count(EV_RELOAD_END), 1);
        EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 0);
    }
}

// An empty clip with ammo in reserve reloads by itself, but not while a shot's
// time runs or in the sprint pose; a reload asked for in the sprint pose starts.
TEST_F(PmWeaponStates, TheEmptyClipReloadWaitsForTheShotAndTheSprint)
{
    const int rifle = W("st_rifle_mp");
    struct Case
    {
        const char *name;
        int state, weaponTime, pmFlags, buttons;
        bool reloadsAtOnce;
    } cases[] = {
        {"idle", 0, 0, 0, 0, true},
        {"firing", 5, 100, 0, 0, false},
        {"sprinting", 23, 0, PMF_SPRINTING, 0, false},
        {"sprinting, reload asked", 23, 0, PMF_SPRINTING, RELOAD, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerState ps = Holding(rifle);
        ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 0;
        ps.weaponstate = c.state;
        ps.weaponTime = c.weaponTime;
        ps.pm_flags |= c.pmFlags;
        Driver d(&ps);
        d.Step(c.buttons);
        EXPECT_EQ(d.Count(EV_RELOAD_START_NOTIFY), c.reloadsAtOnce ? 1 : 0);
        EXPECT_EQ(ps.weaponstate == 7, c.reloadsAtOnce);
        if (c.reloadsAtOnce)
            continue;
        d.Hold(0, 3);
        EXPECT_EQ(d.Count(EV_RELOAD_START_NOTIFY), c.pmFlags ? 0 : 1);
        ps.pm_flags &= ~PMF_SPRINTING;
        d.Hold(0, 3);
        EXPECT_EQ(d.Count(EV_RELOAD_START_NOTIFY), 1);
        EXPECT_EQ(ps.weaponstate, 7);
    }
}

// The fast-reload perk divides the reload's clock: the ammo comes and the
// reload ends in the multiplier's share of the time, at once for 0.
TEST_F(PmWeaponStates, TheFastReloadPerkHurriesTheReload)
{
    const int rifle = W("st_rifle_mp"); // reload 2 s, ammo after 1.5 s
    struct Case
    {
        float multiplier;
        int perks, ammoStep, idleStep;
    } cases[] = {{0.5f, 0, 30, 40}, {0.5f, 0x4, 15, 20}, {0.25f, 0x4, 8, 10}, {0.0f, 0x4, 1, 1}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.multiplier << " perks " << c.perks);
        Dvar_AssignFloatByName("perk_weapReloadMultiplier", c.multiplier);
        PlayerState ps = Holding(rifle);
        ps.perks = c.perks;
        ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 10;
        Driver d(&ps);
        d.Step(RELOAD);
        ASSERT_EQ(ps.weaponstate, 7);
        int ammoStep = 0, idleStep = 0;
        for (int i = 1; i <= 60 && !idleStep; i++)
        {
            d.Step(0);
            if (!ammoStep && Clip(ps, rifle) == 30)
                ammoStep = i;
            if (ps.weaponstate == 0)
                idleStep = i;
        }
        EXPECT_EQ(ammoStep, c.ammoStep);
        EXPECT_EQ(idleStep, c.idleStep);
    }
}

// A reload without time (a weapon file's times of 0) moves its ammo in the
// next command and ends: it does not start over and over with nothing loaded.
TEST_F(PmWeaponStates, AReloadWithoutTimeLoadsAndEnds)
{
    const int instant = W("st_instant_mp");
    for (const int clip : {10, 0})
    {
        SCOPED_TRACE(clip);
        PlayerState ps = Holding(instant, 90);
        ps.ammoclip[BG_GetWeaponDef(instant)->clipIndex] = clip;
        Driver d(&ps);
        d.Step(clip ? RELOAD : 0);
        EXPECT_EQ(ps.weaponstate, 7);
        d.Hold(0, 5);
        EXPECT_EQ(Clip(ps, instant), 30);
        EXPECT_EQ(Reserve(ps, instant), 90 - (30 - clip));
        EXPECT_EQ(ps.weaponstate, 0);
        EXPECT_EQ(d.Count(EV_RELOAD_START_NOTIFY), 1);
        EXPECT_EQ(d.Count(EV_RELOAD_ADDAMMO), 1);
    }
}

// A grenade in hand: the pull starts its fuse, the held button keeps it in
// the hand, the release throws it; the empty clip then reloads from reserve.
TEST_F(PmWeaponStates, AGrenadeInHandIsPulledHeldAndThrown)
{
    const int hand = W("st_hand_mp");
    PlayerState ps = Holding(hand, 2);
    Driver d(&ps);
    d.Step(ATTACK);
    EXPECT_EQ(d.events, (std::vector<int>{EV_PULLBACK_WEAPON}));
    EXPECT_EQ(ParmOf(ps, EV_PULLBACK_WEAPON), hand);
    EXPECT_EQ(ps.grenadeTimeLeft, 3500);
    EXPECT_EQ(ps.weaponstate, 5);
    EXPECT_EQ(ps.weapAnim & ~WEAPON_ANIM_TOGGLE, 26);
    d.Hold(ATTACK, 20);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON) + d.Count(EV_FIRE_WEAPON_LASTSHOT), 0);
    EXPECT_EQ(Clip(ps, hand), 1);
    d.Step(0);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON_LASTSHOT), 1);
    EXPECT_EQ(d.Count(EV_NOAMMO), 0);
    EXPECT_EQ(Clip(ps, hand), 0);
    EXPECT_EQ(ps.weaponTime, 500);
    d.Hold(0, 80);
    EXPECT_EQ(d.Count(EV_PULLBACK_WEAPON), 1);
    EXPECT_EQ(Clip(ps, hand), 1);
    EXPECT_EQ(Reserve(ps, hand), 1);
    EXPECT_EQ(ps.weaponstate, 0);
}

// Firing on an empty clip with no reserve: the no-ammo event and a half-second
// pause between tries; the last round with no reserve says so after the shot;
// a grenade keeps quiet.
TEST_F(PmWeaponStates, FiringWithoutAmmo)
{
    const int rifle = W("st_rifle_mp"), hand = W("st_hand_mp");
    struct Case
    {
        const char *name;
        int weapon, clip;
        std::vector<int> firstStep;
        int noAmmoInASecond;
    } cases[] = {
        {"empty rifle", rifle, 0, {EV_NOAMMO}, 2},
        {"last round", rifle, 1, {EV_FIRE_WEAPON_LASTSHOT, EV_NOAMMO}, 3},
        {"empty grenade", hand, 0, {}, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerState ps = Holding(c.weapon, 0);
        ps.ammoclip[BG_GetWeaponDef(c.weapon)->clipIndex] = c.clip;
        Driver d(&ps);
        EXPECT_EQ(d.Step(ATTACK), c.firstStep);
        EXPECT_EQ(ps.weaponstate == 7, false);
        d.Hold(ATTACK, 19);
        EXPECT_EQ(d.Count(EV_NOAMMO), c.noAmmoInASecond);
        EXPECT_EQ(Clip(ps, c.weapon), 0);
    }
}

// A knife melee re-raises the weapon after its follow-through; a melee press
// during a reload cuts the reload short without moving ammo.
TEST_F(PmWeaponStates, KnifeMeleeReraisesAndMeleeCutsAReload)
{
    const int rifle = W("st_rifle_mp");
    static char knife;
    WeaponDef *def = BG_GetWeaponDef(rifle);
    def->knifeModel = reinterpret_cast<XModel *>(&knife);
    PlayerState ps = Holding(rifle);
    Driver d(&ps);
    d.Step(MELEE);
    EXPECT_EQ(ps.weaponstate, 12);
    int reraise = 0;
    for (int i = 0; i < 20 && !reraise; i++)
    {
        d.Step(0);
        if (ps.weaponstate == 14)
            reraise = ps.weaponTime;
    }
    EXPECT_EQ(reraise, 250); // quickRaiseTime
    EXPECT_EQ(ps.weapAnim & ~WEAPON_ANIM_TOGGLE, 20);
    d.Hold(0, 5);
    EXPECT_EQ(ps.weaponstate, 0);
    EXPECT_EQ(d.events, (std::vector<int>{EV_MELEE_SWIPE, EV_FIRE_MELEE}));
    def->knifeModel = nullptr;

    PlayerState rs = Holding(rifle);
    rs.ammoclip[def->clipIndex] = 10;
    Driver r(&rs);
    r.Step(RELOAD);
    r.Hold(0, 5);
    EXPECT_EQ(rs.weaponstate, 7);
    r.Step(MELEE);
    EXPECT_EQ(rs.weaponstate, 12);
    r.Hold(0, 40);
    EXPECT_EQ(rs.weaponstate, 0);
    EXPECT_EQ(Clip(rs, rifle), 10);
    EXPECT_EQ(r.Count(EV_RELOAD_ADDAMMO), 0);
}

// The offhand's other roads: straight to the pin without a weapon in hand
// (unless a usable entity is under the cursor); a thrown-back grenade, which
// plays the catch, takes no round and lights no fuse; no throw while sprinting.
TEST_F(PmWeaponStates, OffhandWithoutAWeaponThrowBackAndSprint)
{
    const int rifle = W("st_rifle_mp"), frag = W("st_frag_mp");
    {
        PlayerState ps = Holding(0);
        Give(ps, frag, 1, 0);
        Driver d(&ps);
        d.Step(FRAG);
        EXPECT_EQ(ps.weaponstate, 16);
        EXPECT_EQ(d.events, (std::vector<int>{EV_SWITCH_OFFHAND, EV_PREP_OFFHAND}));
        EXPECT_EQ(ps.weapFlags & 0x2, 0x2);
        d.Hold(0, 30);
        EXPECT_EQ(d.Count(EV_USE_OFFHAND), 1);
        EXPECT_EQ(Clip(ps, frag), 0);
        EXPECT_EQ(ps.weaponstate, 0);
        EXPECT_EQ(ps.weapFlags & 0x2, 0);

        PlayerState hs = Holding(0);
        Give(hs, frag, 1, 0);
        hs.cursorHintEntIndex = 70;
        Driver h(&hs);
        h.Step(FRAG);
        EXPECT_EQ(hs.weaponstate, 15);
        EXPECT_EQ(hs.weaponTime, 100);
    }
    {
        PlayerState ps = Holding(rifle);
        Give(ps, frag, 0, 0);
        ps.throwBackGrenadeTimeLeft = 2000;
        Driver d(&ps);
        d.Step(FRAG);
        EXPECT_EQ(ps.weaponstate, 15);
        ps.throwBackGrenadeOwner = 5; // set by the game when it sees the switch
        d.Hold(FRAG, 10);
        EXPECT_EQ(ps.weaponstate, 18);
        EXPECT_EQ(ps.grenadeTimeLeft, 0);
        EXPECT_EQ(d.Count(EV_PREP_OFFHAND), 0);
        d.Hold(0, 20);
        EXPECT_EQ(d.Count(EV_USE_OFFHAND), 1);
        EXPECT_EQ(d.Count(EV_EMPTY_OFFHAND), 0);
        EXPECT_EQ(Clip(ps, frag), 0);
        EXPECT_EQ(ps.throwBackGrenadeOwner, 1023);
        EXPECT_EQ(ps.throwBackGrenadeTimeLeft, 0);
        EXPECT_EQ(ps.weaponstate, 0);
    }
    {
        PlayerState ps = Holding(rifle);
        Give(ps, frag, 1, 0);
        ps.pm_flags |= PMF_SPRINTING;
        Driver d(&ps);
        d.Hold(FRAG, 5);
        EXPECT_EQ(d.Count(EV_SWITCH_OFFHAND), 0);
        EXPECT_EQ(Clip(ps, frag), 1);
    }
}

// A hold-to-throw grenade let go of while its pin is being pulled is put back:
// the weapon comes up again with the grenade still in the pouch.
TEST_F(PmWeaponStates, AHoldToThrowGrenadeLetGoOfIsPutBack)
{
    const int rifle = W("st_rifle_mp"), flash = W("st_flash_mp");
    PlayerState ps = Holding(rifle);
    Give(ps, flash, 1, 0);
    ps.offhandSecondary = 1;
    Driver d(&ps);
    d.Hold(SPECIAL, 6); // the 0.25 s quick drop, then the pin
    EXPECT_EQ(ps.weaponstate, 16);
    d.Step(0);
    d.Step(0);
    EXPECT_EQ(ps.weaponstate, 20);
    d.Hold(0, 10);
    EXPECT_EQ(ps.weaponstate, 0);
    EXPECT_EQ(d.Count(EV_USE_OFFHAND), 0);
    EXPECT_EQ(Clip(ps, flash), 1);
    EXPECT_EQ(ps.weapFlags & 0x2, 0);
}

// After the last shot of a burst the weapon waits "player_burstFireCooldown";
// a cooldown of 0 still holds it for a millisecond.
TEST_F(PmWeaponStates, TheBurstCooldownOfZeroIsOneMillisecond)
{
    const int burst = W("st_burst_mp");
    Dvar_AssignFloatByName("player_burstFireCooldown", 0);
    PlayerState ps = Holding(burst);
    Driver d(&ps);
    d.Step(ATTACK);
    int cooldown = -1;
    for (int i = 0; i < 60 && cooldown < 0; i++)
    {
        d.Step(0, 10);
        if (d.Count(EV_FIRE_WEAPON) == 3 && ps.weaponstate == 0)
            cooldown = ps.weaponTime;
    }
    EXPECT_EQ(cooldown, 1);
}

// A clip-only weapon left with no ammo is taken away once the change from it
// is done; one with a round left stays.
TEST_F(PmWeaponStates, AnEmptiedClipOnlyWeaponIsTakenAfterTheChange)
{
    const int launcher = W("st_launcher_mp"), rifle = W("st_rifle_mp");
    for (const int clip : {0, 1})
    {
        SCOPED_TRACE(clip);
        PlayerState ps = Holding(launcher, 0);
        ps.ammoclip[BG_GetWeaponDef(launcher)->clipIndex] = clip;
        Give(ps, rifle, 30, 90);
        Driver d(&ps);
        d.Hold(0, 20, 50, rifle);
        EXPECT_EQ(ps.weapon, rifle);
        EXPECT_EQ(BG_PlayerHasWeaponBit(ps.weapons, launcher), clip != 0);
    }
}

// How a change puts the weapon down and brings the next one up, by the
// player's condition: the animation, the time and the raise event.
TEST_F(PmWeaponStates, HowAChangeLowersAndRaises)
{
    const int rifle = W("st_rifle_mp"), smg = W("st_smg_mp");
    struct Case
    {
        const char *name;
        int from, fromClip, toClip, pmFlags, mantleFlags;
        bool raisedBefore;
        int lowering, dropAnim, dropTime, raiseAnim, raiseTime, raiseEvent;
    } cases[] = {
        {"plain", rifle, 30, 30, 0, 0, true, 3, 10, 500, 11, 500, EV_RAISE_WEAPON},
        {"first raise", rifle, 30, 30, 0, 0, false, 3, 10, 500, 12, 1000, EV_FIRST_RAISE_WEAPON},
        {"quick for a mantle", rifle, 30, 30, 0, 0x10, true, 4, 19, 250, 20, 250, EV_RAISE_WEAPON},
        {"from an empty clip", smg, 0, 30, 0, 0, true, 3, 21, 300, 11, 500, EV_RAISE_WEAPON},
        {"to an empty clip", rifle, 30, 0, 0, 0, true, 3, 10, 500, 22, 400, EV_RAISE_WEAPON},
        // Sprinting, the weapon goes down in the sprint pose's animation.
        {"sprinting", rifle, 30, 30, PMF_SPRINTING, 0, true, 3, 23, 500, 11, 500, EV_RAISE_WEAPON},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const int to = c.from == rifle ? smg : rifle;
        PlayerState ps = Holding(c.from, 0);
        ps.ammoclip[BG_GetWeaponDef(c.from)->clipIndex] = c.fromClip;
        Give(ps, to, c.toClip, 0);
        if (c.raisedBefore)
            BG_SetWeaponBit(ps.weaponold, to);
        ps.pm_flags |= c.pmFlags | PMF_PRONE;
        ps.mantleState.flags = c.mantleFlags;
        Driver d(&ps);
        d.Step(0, 50, to);
        EXPECT_EQ(ps.weaponstate, c.lowering);
        EXPECT_EQ(ps.weapAnim & ~WEAPON_ANIM_TOGGLE, c.dropAnim);
        EXPECT_EQ(ps.weaponTime, c.dropTime);
        EXPECT_NE(ps.pm_flags & PMF_PRONEMOVE_OVERRIDDEN, 0); // the prone lock
        EXPECT_EQ(d.events, (std::vector<int>{EV_PUTAWAY_WEAPON}));
        ps.pm_flags &= ~(PMF_SPRINTING | PMF_PRONEMOVE_OVERRIDDEN);
        d.Hold(0, c.dropTime / 50, 50, to);
        EXPECT_EQ(ps.weapon, to);
        EXPECT_EQ(ps.weaponstate, 1);
        EXPECT_EQ(ps.weapAnim & ~WEAPON_ANIM_TOGGLE, c.raiseAnim);
        EXPECT_EQ(ps.weaponTime, c.raiseTime);
        EXPECT_EQ(d.events.back(), c.raiseEvent);
        EXPECT_TRUE(BG_PlayerHasWeaponBit(ps.weaponold, to));
    }
}

// A bolt-action weapon that must still be rechambered when its reload begins
// works the bolt inside the reload: the brass comes out at the bolt time, the
// rounds at the reload's own ammo time, and no separate rechamber follows.
TEST_F(PmWeaponStates, ABoltPendingAtTheReloadIsWorkedInsideIt)
{
    const int bolt = W("st_bolt_mp"); // empty reload 2.5 s, ammo at 1.5 s, bolt 0.5 s
    PlayerState ps = Holding(bolt);
    ps.ammoclip[BG_GetWeaponDef(bolt)->clipIndex] = 1;
    Driver d(&ps);
    d.Step(ATTACK);
    EXPECT_TRUE(BG_PlayerHasWeaponBit(ps.weaponrechamber, bolt));
    int reloadAt = 0, brassAt = 0, ammoAt = 0, idleAt = 0;
    for (int i = 1; i <= 80 && !idleAt; i++)
    {
        const std::vector<int> e = d.Step(0);
        for (int ev : e)
        {
            if (ev == EV_RELOAD_FROM_EMPTY)
                reloadAt = i;
            if (ev == EV_EJECT_BRASS)
                brassAt = i;
            if (ev == EV_RELOAD_ADDAMMO)
                ammoAt = i;
        }
        if (reloadAt && ps.weaponstate == 0)
            idleAt = i;
    }
    ASSERT_NE(reloadAt, 0);
    EXPECT_EQ(brassAt - reloadAt, 10);
    EXPECT_EQ(ammoAt - reloadAt, 30);
    EXPECT_EQ(idleAt - reloadAt, 50);
    EXPECT_EQ(d.Count(EV_EJECT_BRASS), 1);
    EXPECT_EQ(d.Count(EV_RECHAMBER_WEAPON), 0);
    EXPECT_EQ(Clip(ps, bolt), 5);
    EXPECT_EQ(Reserve(ps, bolt), 85);
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weaponrechamber, bolt));
}

// A hold-to-throw grenade in the main hand is thrown once its hold time has
// passed with the button down; let go of before, it is put back, and its fuse
// no longer runs: it neither goes off in the hand later nor counts as live.
TEST_F(PmWeaponStates, AHoldToThrowGrenadeInHandLetGoOfIsDefused)
{
    const int hand = W("st_holdhand_mp"); // fuse 1 s, cooking in the hand; hold 0.5 s
    {
        PlayerState ps = Holding(hand, 2);
        Driver d(&ps);
        d.Hold(ATTACK, 12);
        EXPECT_EQ(d.Count(EV_FIRE_WEAPON_LASTSHOT), 1);
        EXPECT_EQ(d.Count(EV_GRENADE_SUICIDE), 0);
    }
    PlayerState ps = Holding(hand, 2);
    Driver d(&ps);
    d.Hold(ATTACK, 3);
    EXPECT_GT(ps.grenadeTimeLeft, 0);
    d.Step(0);
    EXPECT_EQ(ps.weaponstate, 0);
    EXPECT_EQ(ps.grenadeTimeLeft, 0);
    d.Hold(0, 40);
    EXPECT_EQ(d.Count(EV_GRENADE_SUICIDE), 0);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON) + d.Count(EV_FIRE_WEAPON_LASTSHOT), 0);
    EXPECT_EQ(Clip(ps, hand), 1);
}

// A burst runs to its end: a change, a reload or an offhand throw asked for
// during it waits until its last shot.
TEST_F(PmWeaponStates, NothingCutsABurstShort)
{
    const int burst = W("st_burst_mp"), pistol = W("st_pistol_mp"), frag = W("st_frag_mp");
    struct Case
    {
        const char *name;
        int buttons, weapon, afterEvent;
    } cases[] = {
        {"a change", 0, 1, EV_PUTAWAY_WEAPON},
        {"a reload", RELOAD, 0, EV_RELOAD_START_NOTIFY},
        {"an offhand throw", FRAG, 0, EV_SWITCH_OFFHAND},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerState ps = Holding(burst);
        Give(ps, pistol, 30, 0);
        Give(ps, frag, 1, 0);
        ps.ammoclip[BG_GetWeaponDef(burst)->clipIndex] = 10;
        Driver d(&ps);
        d.Step(ATTACK);
        const int asked = c.weapon ? pistol : burst;
        int shotsBefore = -1;
        for (int i = 0; i < 12 && shotsBefore < 0; i++)
        {
            d.Step(c.buttons, 50, asked);
            if (d.Count(c.afterEvent))
                shotsBefore = d.Count(EV_FIRE_WEAPON);
        }
        EXPECT_EQ(shotsBefore, 3);
        EXPECT_EQ(Clip(ps, burst), 7);
    }
}

// A detonator weapon is thrown with the detonate button and fires its charge
// with the attack button; an empty one says nothing of ammo.
TEST_F(PmWeaponStates, ADetonatorIsThrownWithDetonateAndFiredWithAttack)
{
    const int c4 = W("st_c4_mp");
    PlayerState ps = Holding(c4, 1);
    Driver d(&ps);
    d.Step(0x80000);
    EXPECT_EQ(d.Count(EV_PULLBACK_WEAPON), 1);
    d.Hold(0, 25);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON_LASTSHOT), 1);
    EXPECT_EQ(d.Count(EV_NOAMMO), 0);
    EXPECT_EQ(Clip(ps, c4), 1); // reloaded from the reserve
    EXPECT_EQ(Reserve(ps, c4), 0);
    EXPECT_EQ(ps.weaponstate, 0);
    d.Step(ATTACK);
    EXPECT_EQ(ps.weaponstate, 21);
    EXPECT_EQ(ps.weapAnim & ~WEAPON_ANIM_TOGGLE, 27);
    d.Hold(0, 12);
    EXPECT_EQ(d.Count(EV_DETONATE), 1);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON) + d.Count(EV_FIRE_WEAPON_LASTSHOT), 1);
    EXPECT_EQ(ps.weaponstate, 0);
    EXPECT_EQ(Clip(ps, c4), 1);
    // The last charge thrown with nothing left: no ammo event.
    d.Step(0x80000);
    d.Hold(0, 25);
    EXPECT_EQ(Clip(ps, c4), 0);
    EXPECT_EQ(d.Count(EV_NOAMMO), 0);
}

// The use-hold lock stops the whole weapon step (its timers too); a weapon
// that freezes its firer does not fire in the air.
TEST_F(PmWeaponStates, TheUseLockAndFiringInTheAir)
{
    const int rifle = W("st_rifle_mp"), mg = W("st_mg_mp");
    PlayerState ps = Holding(rifle);
    ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 10;
    Driver d(&ps);
    d.Step(RELOAD);
    const int left = ps.weaponTime;
    ps.pm_flags |= PMF_FROZEN_USE;
    d.Hold(ATTACK | RELOAD, 10);
    EXPECT_EQ(ps.weaponTime, left);
    EXPECT_EQ(ps.weaponstate, 7);
    ps.pm_flags &= ~PMF_FROZEN_USE;

    PlayerState ms = Holding(mg);
    ms.groundEntityNum = 1023;
    Driver m(&ms);
    m.Hold(ATTACK, 5);
    EXPECT_EQ(m.Count(EV_FIRE_WEAPON), 0);
    ms.groundEntityNum = ENTITYNUM_WORLD;
    m.Step(ATTACK);
    EXPECT_EQ(m.Count(EV_FIRE_WEAPON), 1);
}

// A grenade cooked too long goes off in the hand: the event names the offhand
// weapon, and a round is taken only from the player's own grenade, not from a
// thrown-back one.
TEST_F(PmWeaponStates, AGrenadeGoesOffInTheHand)
{
    const int rifle = W("st_rifle_mp"), cook = W("st_cook_mp");
    for (const bool thrownBack : {false, true})
    {
        SCOPED_TRACE(thrownBack);
        PlayerState ps = Holding(rifle);
        Give(ps, cook, 1, 1);
        ps.weapFlags |= 0x2;
        ps.offHandIndex = cook;
        ps.weaponstate = 18;
        ps.grenadeTimeLeft = 120;
        ps.throwBackGrenadeOwner = thrownBack ? 7 : 1023;
        Driver d(&ps);
        d.Hold(SPECIAL, 2);
        EXPECT_EQ(d.Count(EV_GRENADE_SUICIDE), 0);
        EXPECT_EQ(d.Step(SPECIAL), (std::vector<int>{EV_GRENADE_SUICIDE}));
        EXPECT_EQ(ParmOf(ps, EV_GRENADE_SUICIDE), cook);
        EXPECT_EQ(ps.grenadeTimeLeft, -1);
        EXPECT_EQ(Clip(ps, cook), thrownBack ? 1 : 0);
        d.Hold(SPECIAL, 5);
        EXPECT_EQ(d.Count(EV_GRENADE_SUICIDE), 1);
    }
}

// A second grenade asked for while the weapon comes back up after a throw
// goes straight to the pin, without lowering the weapon again.
TEST_F(PmWeaponStates, ASecondThrowDuringTheReraiseSkipsTheLowering)
{
    const int rifle = W("st_rifle_mp"), frag = W("st_frag_mp");
    PlayerState ps = Holding(rifle);
    Give(ps, frag, 1, 0);
    const int second = W("st_cook_mp");
    Give(ps, second, 1, 0);
    Driver d(&ps);
    d.Step(FRAG);
    int reraiseAt = 0;
    for (int i = 1; i <= 40 && !reraiseAt; i++)
    {
        d.Step(0);
        if (ps.weaponstate == 20)
            reraiseAt = i;
    }
    ASSERT_NE(reraiseAt, 0);
    d.events.clear();
    d.Step(SPECIAL);
    EXPECT_EQ(d.events, (std::vector<int>{EV_SWITCH_OFFHAND, EV_PREP_OFFHAND}));
    EXPECT_EQ(ps.weaponstate, 16);
    EXPECT_EQ(ps.offHandIndex, second);
    d.Hold(0, 20);
    EXPECT_EQ(d.Count(EV_USE_OFFHAND), 1);
    EXPECT_EQ(Clip(ps, frag), 0);
    EXPECT_EQ(Clip(ps, second), 0);
    EXPECT_EQ(ps.weaponstate, 0);
}

} // namespace
