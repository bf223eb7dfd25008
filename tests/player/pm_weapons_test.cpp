// The weapon state machine as timelines of states and events per command, and
// aiming down the sight, held breath and aim spread.
#include "tests/player/weapon_test_fixture.h"

#include "player/bg_animscript.h"
#include "universal/dvar.h"

#include <cmath>
#include <map>

namespace
{

constexpr int ATTACK = 0x1;
constexpr int MELEE = 0x4;
constexpr int RELOAD = 0x10;
constexpr int HOLD_BREATH = 0x2000;
constexpr int FRAG = 0x4000;
constexpr int NIGHTVISION = 0x40000;

class PmWeapons : public WeaponTest
{
protected:
    void SetUp() override
    {
        WeaponTest::SetUp();
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("test_rifle_mp"),
            WeaponFile_Rifle("test_single_mp", {{"fireType", "Single Shot"}}),
            WeaponFile_Rifle("test_burst_mp", {{"fireType", "3-Round Burst"}}),
            WeaponFile_Rifle("test_bolt_mp", {{"boltAction", "1"}, {"rechamberTime", "1"}, {"rechamberBoltTime", "0.5"},
                                              {"clipSize", "5"}}),
            WeaponFile_Rifle("test_shotgun_mp",
                             {{"segmentedReload", "1"}, {"reloadStartTime", "0.5"}, {"reloadStartAdd", "0"},
                              {"reloadAmmoAdd", "1"}, {"reloadTime", "0.5"}, {"reloadAddTime", "0.3"},
                              {"reloadEndTime", "0.5"}, {"clipSize", "4"}}),
            WeaponFile_Rifle("test_pistol_mp", {{"weaponClass", "pistol"}}),
            WeaponFile_Rifle("test_nopartial_mp", {{"noPartialReload", "1"}, {"clipSize", "6"}, {"reloadAmmoAdd", "2"}}),
            WeaponFile_Rifle("test_gl_a_mp", {{"altWeapon", "test_gl_b_mp"}, {"altDropTime", "0.2"}, {"altRaiseTime", "0.3"}}),
            WeaponFile_Rifle("test_gl_b_mp", {{"altWeapon", "test_gl_a_mp"}}),
            WeaponFile_Rifle("test_scope_mp", {{"adsOverlayReticle", "crosshair"}}),
            {"test_frag_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"offhandClass", "Frag Grenade"},
              {"inventoryType", "offhand"}, {"clipSize", "1"}, {"maxAmmo", "3"}, {"ammoName", "frag"},
              {"clipName", "frag"}, {"fuseTime", "3.5"}, {"holdFireTime", "0.2"}, {"fireTime", "0.5"},
              {"fireDelay", "0.1"}}},
            {"test_cook_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"offhandClass", "Smoke Grenade"},
              {"inventoryType", "offhand"}, {"clipSize", "1"}, {"maxAmmo", "3"}, {"ammoName", "cook"},
              {"clipName", "cook"}, {"fuseTime", "0.3"}, {"holdFireTime", "0.1"}, {"cookOffHold", "1"}}},
            // Weapon files may hold any time: these read as the smallest int.
            WeaponFile_Rifle("test_negtime_mp", {{"fireTime", "-3000000"}}),
            WeaponFile_Rifle("test_negdelay_mp", {{"fireDelay", "-3000000"}}),
            WeaponFile_Rifle("test_delay_mp", {{"fireDelay", "0.1"}}),
            WeaponFile_Rifle("test_adsfire_mp", {{"adsFire", "1"}, {"adsTransInTime", "0.2"}}),
            {"test_c4_mp",
             {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"hasDetonator", "1"}, {"clipSize", "1"},
              {"maxAmmo", "2"}, {"ammoName", "c4"}, {"clipName", "c4"}, {"detonateTime", "0.5"},
              {"detonateDelay", "0.1"}}},
        });
        const std::vector<std::string> names = {"test_rifle_mp", "test_single_mp", "test_burst_mp", "test_bolt_mp",
                                                "test_shotgun_mp", "test_pistol_mp", "test_gl_a_mp", "test_scope_mp",
                                                "test_frag_mp", "test_cook_mp", "test_c4_mp", "test_negtime_mp",
                                                "test_negdelay_mp", "test_delay_mp", "test_adsfire_mp", "test_nopartial_mp"};
        const std::vector<int> n = WeaponTest_Register(names);
        for (size_t i = 0; i < names.size(); i++)
            number[names[i]] = n[i];
    }
    int W(const std::string &name) { return number.at(name); }
    std::map<std::string, int> number;
};

TEST_F(PmWeapons, FullAutoFiresEveryFireTime)
{
    const int rifle = W("test_rifle_mp");
    PlayerState ps = Holding(rifle);
    Driver d(&ps);
    d.Hold(ATTACK, 20); // one second
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 10);
    EXPECT_EQ(Clip(ps, rifle), 20);
    EXPECT_EQ(ps.weaponstate, 5);
    d.Step(0);
    d.Step(0);
    EXPECT_EQ(ps.weaponstate, 0);
    // The last round: the last-shot event, then the reload starts on its own.
    ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 1;
    d.events.clear();
    d.Hold(ATTACK, 3);
    EXPECT_EQ(d.events[0], EV_FIRE_WEAPON_LASTSHOT);
    EXPECT_EQ(ps.weaponstate, 7);
}

TEST_F(PmWeapons, SingleShotAndBurst)
{
    const int single = W("test_single_mp");
    PlayerState ps = Holding(single);
    Driver d(&ps);
    d.Hold(ATTACK, 10);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 1);
    EXPECT_EQ(ps.weaponstate, 0);
    EXPECT_EQ(ps.weaponTime, 1); // held until the button is released
    d.Step(0);
    d.Step(ATTACK);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 2);

    const int burst = W("test_burst_mp");
    PlayerState bs = Holding(burst);
    Driver b(&bs);
    b.Step(ATTACK);
    b.Hold(0, 8); // released after the first shot: the burst goes on
    EXPECT_EQ(b.Count(EV_FIRE_WEAPON), 3);
    EXPECT_EQ(Clip(bs, burst), 27);
    // After the third shot the cooldown ("player_burstFireCooldown" 0.2 s).
    PlayerState cs = Holding(burst);
    Driver c(&cs);
    c.Step(ATTACK);
    int cooldown = 0;
    for (int i = 0; i < 60 && !cooldown; i++)
    {
        c.Step(0, 10);
        if (c.Count(EV_FIRE_WEAPON) == 3 && cs.weaponstate == 0)
            cooldown = cs.weaponTime;
    }
    EXPECT_EQ(cooldown, 200);
}

// A timer set from a weapon file's most negative time has run out: counting it
// down does not wrap it round to weeks.
TEST_F(PmWeapons, TimersFromTheMostNegativeTimesRunOut)
{
    const int w = W("test_negtime_mp");
    PlayerState ps = Holding(w);
    Driver d(&ps);
    d.Hold(ATTACK, 4);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 4);
    EXPECT_LE(ps.weaponTime, 0);

    // A fast rate with a multiplier of 0 takes the larger timer as the step,
    // here the most negative int (its negation does not fit an int).
    Dvar_AssignFloatByName("perk_weapRateMultiplier", 0);
    PlayerState fs = Holding(w);
    fs.perks |= 0x8;
    fs.weaponstate = 5;
    fs.weaponTime = fs.weaponDelay = INT32_MIN;
    Driver f(&fs);
    f.Step(0);
    EXPECT_EQ(fs.weaponTime, 0);
    EXPECT_EQ(fs.weaponDelay, 0);
}

// The shot of a pull comes when its fire delay has run out, once per pull.
TEST_F(PmWeapons, AFireDelayDelaysTheShot)
{
    const int w = W("test_delay_mp"); // fire delay 100 ms, fire time 100 ms
    PlayerState ps = Holding(w);
    Driver d(&ps);
    d.Step(ATTACK);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 0);
    EXPECT_EQ(ps.weaponstate, 5);
    d.Step(ATTACK);
    d.Step(0); // the delay runs out: the pull fires though the button is up
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 1);
    EXPECT_EQ(Clip(ps, w), 29);
    d.Hold(0, 4);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 1);
    // Held: each pull waits out its delay, and the next pull starts in the
    // command after the shot, so a shot every third command.
    d.Hold(ATTACK, 18);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 7);

    const int negative = W("test_negdelay_mp");
    PlayerState ns = Holding(negative);
    Driver n(&ns);
    n.Hold(ATTACK, 4);
    EXPECT_GE(n.Count(EV_FIRE_WEAPON), 2);

    // Fired from the hip, a sight-fire weapon's shot waits for the sight.
    const int adsFire = W("test_adsfire_mp");
    PlayerState as = Holding(adsFire);
    Driver a(&as);
    int shotAt = 0;
    for (int i = 1; i <= 8 && !shotAt; i++)
        if (!a.Step(ATTACK).empty() && a.Count(EV_FIRE_WEAPON))
            shotAt = i;
    EXPECT_EQ(shotAt, 5);
    EXPECT_EQ(as.fWeaponPosFrac, 1.0f);
}

TEST_F(PmWeapons, ReloadFromEmptyInItsEventOrder)
{
    const int rifle = W("test_rifle_mp");
    PlayerState ps = Holding(rifle, 90);
    ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 0;
    Driver d(&ps);
    d.Step(0);
    EXPECT_EQ(ps.weaponstate, 7);
    EXPECT_EQ(d.events, (std::vector<int>{EV_RESET_ADS, EV_RELOAD_START_NOTIFY, EV_RELOAD_FROM_EMPTY}));
    EXPECT_EQ(ps.weapAnim & ~WEAPON_ANIM_TOGGLE, 14);
    d.Hold(0, 29);
    EXPECT_EQ(Clip(ps, rifle), 0);
    d.Step(0); // 1.5 s: the ammo moves when reloadAddTime has passed
    EXPECT_EQ(Clip(ps, rifle), 30);
    EXPECT_EQ(Reserve(ps, rifle), 60);
    EXPECT_EQ(d.events.back(), EV_RELOAD_ADDAMMO);
    EXPECT_EQ(ps.weaponstate, 7);
    d.Hold(0, 20);
    EXPECT_EQ(ps.weaponstate, 0);
    // A full clip does not reload; a part-empty one does on request.
    d.events.clear();
    d.Step(RELOAD);
    EXPECT_EQ(ps.weaponstate, 0);
    ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 10;
    d.Step(RELOAD);
    EXPECT_EQ(ps.weaponstate, 7);
    EXPECT_EQ(d.events.back(), EV_RELOAD);
}

// A weapon without partial reloads reloads only when a whole load of rounds
// fits: room for exactly one load is enough, one round less is not.
TEST_F(PmWeapons, NoPartialReloadWaitsForRoomForAWholeLoad)
{
    const int w = W("test_nopartial_mp");
    for (const int clip : {4, 5})
    {
        SCOPED_TRACE(clip);
        PlayerState ps = Holding(w);
        ps.ammoclip[BG_GetWeaponDef(w)->clipIndex] = clip;
        Driver d(&ps);
        d.Step(RELOAD);
        EXPECT_EQ(d.Count(EV_RELOAD_START_NOTIFY), clip == 4 ? 1 : 0);
    }
}

TEST_F(PmWeapons, SegmentedReloadShellByShell)
{
    const int shotgun = W("test_shotgun_mp");
    PlayerState ps = Holding(shotgun, 10);
    ps.ammoclip[BG_GetWeaponDef(shotgun)->clipIndex] = 1;
    Driver d(&ps);
    d.Step(RELOAD);
    EXPECT_EQ(ps.weaponstate, 9);
    EXPECT_EQ(d.events.back(), EV_RELOAD_START);
    // A fresh attack press before 40% of the start has passed: the shells go on.
    d.Step(ATTACK);
    EXPECT_EQ(ps.weaponstate, 9);
    d.Hold(0, 60);
    EXPECT_EQ(Clip(ps, shotgun), 4);
    EXPECT_EQ(Reserve(ps, shotgun), 7);
    EXPECT_EQ(d.Count(EV_RELOAD_ADDAMMO), 3);
    EXPECT_EQ(d.Count(EV_RELOAD_END), 1);
    EXPECT_EQ(ps.weaponstate, 0);
}

TEST_F(PmWeapons, BoltActionRechambers)
{
    const int bolt = W("test_bolt_mp");
    PlayerState ps = Holding(bolt);
    Driver d(&ps);
    d.Step(ATTACK);
    EXPECT_EQ(d.events, (std::vector<int>{EV_FIRE_WEAPON}));
    d.Hold(0, 4);
    EXPECT_EQ(ps.weaponstate, 6);
    EXPECT_EQ(d.events.back(), EV_RECHAMBER_WEAPON);
    d.Hold(0, 30);
    EXPECT_EQ(d.Count(EV_EJECT_BRASS), 1);
    EXPECT_EQ(ps.weaponstate, 0);
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weaponrechamber, bolt));
}

// The bolt's delay running out is no trigger pull: a bolt that ends its delay
// and its time in one command (a fast rate of fire with a multiplier of 0 gives
// the whole action at once) goes back to idle without a shot.
TEST_F(PmWeapons, TheEndOfTheBoltFiresNothing)
{
    const int bolt = W("test_bolt_mp");
    PlayerState ps = Holding(bolt);
    ps.perks |= 0x8;
    Dvar_AssignFloatByName("perk_weapRateMultiplier", 0);
    Driver d(&ps);
    d.Step(ATTACK);
    d.Hold(0, 2);
    EXPECT_EQ(ps.weaponstate, 6);
    d.Step(0);
    EXPECT_EQ(d.Count(EV_EJECT_BRASS), 1);
    EXPECT_EQ(d.Count(EV_FIRE_WEAPON), 1);
    EXPECT_EQ(Clip(ps, bolt), 4);
    EXPECT_EQ(ps.weaponstate, 0);
}

TEST_F(PmWeapons, ChangesRaisesAndAlternates)
{
    const int rifle = W("test_rifle_mp"), pistol = W("test_pistol_mp");
    PlayerState ps = Holding(rifle);
    BG_SetWeaponBit(ps.weapons, pistol);
    ps.ammoclip[BG_GetWeaponDef(pistol)->clipIndex] = 30;
    Driver d(&ps);
    d.Step(0, 50, pistol);
    EXPECT_EQ(ps.weaponstate, 4); // a pistol makes the change quick
    EXPECT_EQ(d.events.back(), EV_PUTAWAY_WEAPON);
    d.Hold(0, 5, 50, pistol);
    EXPECT_EQ(ps.weapon, pistol);
    EXPECT_EQ(ps.weaponstate, 1);
    EXPECT_EQ(d.events.back(), EV_FIRST_RAISE_WEAPON);
    EXPECT_EQ(ps.aimSpreadScale, 255.0f);
    d.Hold(0, 30, 50, pistol);
    EXPECT_EQ(ps.weaponstate, 0);

    // Asking for the weapon in hand again while lowering cancels the change:
    // the lowering ends without a raise.
    d.Step(0, 50, rifle);
    EXPECT_EQ(ps.weaponstate, 3);
    d.events.clear();
    d.Hold(0, 12, 50, pistol);
    EXPECT_EQ(ps.weaponstate, 0);
    EXPECT_EQ(ps.weapon, pistol);
    EXPECT_EQ(d.Count(EV_RAISE_WEAPON) + d.Count(EV_FIRST_RAISE_WEAPON), 0);

    // The alternate mode: EV_WEAPON_ALT, and at least half of the spread kept.
    const int glA = W("test_gl_a_mp");
    const int glB = BG_GetWeaponDef(glA)->altWeaponIndex;
    PlayerState gs = Holding(glA);
    BG_SetWeaponBit(gs.weapons, glB);
    BG_SetWeaponBit(gs.weaponold, glB);
    Driver g(&gs);
    g.Step(0, 50, glB);
    EXPECT_EQ(g.events, (std::vector<int>{EV_WEAPON_ALT}));
    EXPECT_EQ(gs.weaponstate, 3);
    g.Hold(0, 4, 50, glB);
    EXPECT_EQ(gs.weapon, glB);
    EXPECT_EQ(gs.weaponstate, 2);
    EXPECT_EQ(gs.aimSpreadScale, 128.0f);
    EXPECT_EQ(g.Count(EV_RAISE_WEAPON) + g.Count(EV_FIRST_RAISE_WEAPON), 0);
}

// The weapon and offhand numbers of a command come from the client: a number
// the player does not own, or that no weapon was registered under, changes
// nothing; a weapon taken from the hand is put away.
TEST_F(PmWeapons, WeaponNumbersTheStateDoesNotOwnAreRefused)
{
    const int rifle = W("test_rifle_mp"), pistol = W("test_pistol_mp"), frag = W("test_frag_mp");
    const int unregistered = BG_GetNumWeapons() + 1;
    for (const int asked : {pistol, unregistered, 127, 255})
    {
        SCOPED_TRACE(asked);
        PlayerState ps = Holding(rifle);
        if (asked == unregistered)
            BG_SetWeaponBit(ps.weapons, unregistered); // a bit past the table does not make it owned
        Driver d(&ps);
        d.Hold(0, 3, 50, asked);
        EXPECT_EQ(ps.weapon, rifle);
        EXPECT_EQ(ps.weaponstate, 0);
        EXPECT_EQ(d.Count(EV_PUTAWAY_WEAPON), 0);
    }

    // A change begun towards an owned weapon ends on the number the command
    // carries when the lowering is done: one not owned leaves the hands empty.
    {
        PlayerState ps = Holding(rifle);
        BG_SetWeaponBit(ps.weapons, pistol);
        Driver d(&ps);
        d.Step(0, 50, pistol);
        EXPECT_EQ(ps.weaponstate, 4);
        d.Hold(0, 5, 50, W("test_scope_mp"));
        EXPECT_EQ(ps.weapon, 0);
    }

    // The weapon in hand taken away: it goes down, towards no weapon.
    {
        PlayerState ps = Holding(rifle);
        BG_ClearWeaponBit(ps.weapons, rifle);
        Driver d(&ps);
        d.Hold(0, 10, 50, rifle);
        EXPECT_EQ(ps.weapon, 0);
    }

    // The offhand number is taken only for an owned weapon.
    {
        PlayerState ps = Holding(rifle);
        Driver d(&ps);
        d.Step(0, 50, rifle, frag);
        EXPECT_EQ(ps.offHandIndex, 0);
        BG_SetWeaponBit(ps.weapons, frag);
        d.Step(0, 50, rifle, frag);
        EXPECT_EQ(ps.offHandIndex, frag);
        d.Step(0, 50, rifle, 255);
        EXPECT_EQ(ps.offHandIndex, frag);
    }

    // The clip of the active weapon, for the firing flag: none for no weapon
    // or a number past the table, whatever the clip slots hold.
    PlayerState ps = Holding(rifle);
    EXPECT_EQ(BG_ActiveWeaponClipAmmo(&ps), BG_GetWeaponDef(rifle)->clipSize);
    for (int &clip : ps.ammoclip)
        clip = 7;
    for (const int held : {0, unregistered})
    {
        ps.weapon = held;
        EXPECT_EQ(BG_ActiveWeaponClipAmmo(&ps), 0) << held;
    }
    // Nor does a number past the table reload.
    ps.weapon = unregistered;
    Driver d(&ps);
    d.Step(RELOAD, 50, unregistered);
    EXPECT_EQ(d.Count(EV_RELOAD_START_NOTIFY), 0);
}

TEST_F(PmWeapons, MeleeSwingAndHit)
{
    const int rifle = W("test_rifle_mp");
    PlayerState ps = Holding(rifle);
    Driver d(&ps);
    d.Step(MELEE);
    EXPECT_EQ(ps.weaponstate, 12);
    EXPECT_EQ(d.events, (std::vector<int>{EV_MELEE_SWIPE}));
    d.Hold(MELEE, 4); // held: no second swing
    EXPECT_EQ(d.events, (std::vector<int>{EV_MELEE_SWIPE, EV_FIRE_MELEE}));
    EXPECT_EQ(ps.weaponstate, 13);
    d.Hold(0, 10);
    EXPECT_EQ(ps.weaponstate, 0);
}

TEST_F(PmWeapons, OffhandThrowAndCook)
{
    const int rifle = W("test_rifle_mp"), frag = W("test_frag_mp");
    PlayerState ps = Holding(rifle);
    BG_SetWeaponBit(ps.weapons, frag);
    ps.ammoclip[BG_GetWeaponDef(frag)->clipIndex] = 1;
    ps.ammo[BG_GetWeaponDef(frag)->ammoIndex] = 2;
    Driver d(&ps);
    d.Step(FRAG);
    EXPECT_EQ(ps.weaponstate, 15);
    EXPECT_EQ(ps.offHandIndex, frag);
    d.Hold(FRAG, 12);
    EXPECT_EQ(ps.weaponstate, 18); // held: the grenade waits in the hand
    EXPECT_EQ(ps.grenadeTimeLeft, 3500); // without cookOffHold the fuse does not run
    d.Hold(0, 20);
    EXPECT_EQ(ps.weaponstate, 0);
    const std::vector<int> order = {EV_SWITCH_OFFHAND, EV_RESET_ADS, EV_PREP_OFFHAND, EV_USE_OFFHAND};
    std::vector<int> seen;
    for (int e : d.events)
        if (e == EV_SWITCH_OFFHAND || e == EV_RESET_ADS || e == EV_PREP_OFFHAND || e == EV_USE_OFFHAND)
            seen.push_back(e);
    EXPECT_EQ(seen, order);
    EXPECT_EQ(Clip(ps, frag), 0);
    EXPECT_EQ(ps.weapFlags & 0x2, 0);

    // No grenade left of the class: the empty event and the hint.
    d.events.clear();
    ps.ammo[BG_GetWeaponDef(frag)->ammoIndex] = 0;
    d.Step(FRAG);
    EXPECT_EQ(d.events, (std::vector<int>{EV_EMPTY_OFFHAND, EV_NO_FRAG_GRENADE_HINT}));

    // A grenade with cookOffHold goes off in the hand.
    const int cook = W("test_cook_mp");
    PlayerState cs = Holding(rifle);
    cs.offhandSecondary = 0;
    BG_SetWeaponBit(cs.weapons, cook);
    cs.ammoclip[BG_GetWeaponDef(cook)->clipIndex] = 1;
    Driver c(&cs);
    c.Hold(0x8000, 20);
    EXPECT_EQ(c.Count(EV_GRENADE_SUICIDE), 1);
    EXPECT_EQ(cs.grenadeTimeLeft, -1);
}

TEST_F(PmWeapons, AnimConditionsFollowTheOffhandWhileItIsOut)
{
    static PlayerAnimContext context;
    context = PlayerAnimContext{};
    BG_SetPlayerAnimContext(&context);
    const int rifle = W("test_rifle_mp"), frag = W("test_frag_mp");
    PlayerState ps = Holding(rifle);
    BG_SetWeaponBit(ps.weapons, frag);
    PlayerMoveContext pm = {};
    pm.ps = &ps;
    const uint64_t &weaponClass = context.clientInfo[0].conditions[ANIM_COND_WEAPONCLASS];
    PM_UpdateAnimConditions(&pm);
    EXPECT_EQ(weaponClass, 1ull << WEAPCLASS_RIFLE);
    ps.offHandIndex = frag;
    ps.weapFlags |= 0x2;
    PM_UpdateAnimConditions(&pm);
    EXPECT_EQ(weaponClass, 1ull << WEAPCLASS_GRENADE);
    BG_SetPlayerAnimContext(nullptr);
}

TEST_F(PmWeapons, DetonatorSprintNightVisionAndDeath)
{
    const int c4 = W("test_c4_mp");
    PlayerState ps = Holding(c4);
    Driver d(&ps);
    d.Step(ATTACK);
    EXPECT_EQ(ps.weaponstate, 21);
    d.Hold(0, 3);
    EXPECT_EQ(d.Count(EV_DETONATE), 1);
    d.Hold(0, 10);
    EXPECT_EQ(ps.weaponstate, 0);

    const int rifle = W("test_rifle_mp");
    PlayerState ss = Holding(rifle);
    Driver s(&ss);
    // Without sprint times the pose changes within the step.
    ss.pm_flags |= PMF_SPRINTING;
    s.Step(0);
    EXPECT_EQ(ss.weaponstate, 23);
    EXPECT_EQ(ss.weapAnim & ~WEAPON_ANIM_TOGGLE, 24);
    s.Step(ATTACK);
    EXPECT_EQ(s.Count(EV_FIRE_WEAPON), 0); // no shot while sprinting
    ss.pm_flags &= ~PMF_SPRINTING;
    s.Step(0);
    EXPECT_EQ(ss.weaponstate, 0);

    s.events.clear();
    s.Step(NIGHTVISION);
    s.Step(NIGHTVISION);
    s.Step(0);
    s.Step(NIGHTVISION);
    EXPECT_EQ(s.events, (std::vector<int>{EV_NIGHTVISION_WEAR, EV_NIGHTVISION_REMOVE}));

    ss.pm_type = PM_DEAD;
    s.Step(ATTACK);
    EXPECT_EQ(ss.weapon, 0);
}

// ---------------------------------------------------------------------------
// Aiming, breath and spread

TEST_F(PmWeapons, AimDownTheSightAndTheExitDelay)
{
    const int rifle = W("test_rifle_mp");
    PlayerState ps = Holding(rifle);
    Driver d(&ps);
    for (int i = 0; i < 6; i++)
    {
        ps.pm_flags |= PMF_SIGHT_AIMING;
        d.Step(0);
    }
    EXPECT_EQ(ps.fWeaponPosFrac, 1.0f); // adsTransInTime 0.3 s
    Dvar_AssignIntByName("player_adsExitDelay", 200);
    ps.pm_flags &= ~PMF_SIGHT_AIMING;
    d.Hold(0, 4);
    EXPECT_EQ(ps.fWeaponPosFrac, 1.0f);
    d.Step(0);
    d.Step(0);
    EXPECT_LT(ps.fWeaponPosFrac, 1.0f);
    // A weapon file's most negative sight transition time keeps the sight down
    // for the whole reload, as any time below the reload's does.
    WeaponDef *rifleDef = BG_GetWeaponDef(rifle);
    const int transTime = rifleDef->adsReloadTransTime;
    rifleDef->adsReloadTransTime = INT32_MIN;
    PlayerMoveContext pm = {};
    pm.ps = &ps;
    PlayerMoveLocal pml = {};
    pml.frameMsec = 50;
    ps.weaponstate = 7;
    ps.weaponTime = 1000;
    ps.fWeaponPosFrac = 0.5f;
    ps.pm_flags |= PMF_SIGHT_AIMING;
    PM_UpdateAimFraction(&pm, &pml);
    EXPECT_LT(ps.fWeaponPosFrac, 0.5f);
    rifleDef->adsReloadTransTime = transTime;
    ps.weaponstate = 0;
    ps.weaponTime = 0;
    ps.pm_flags &= ~PMF_SIGHT_AIMING;
    // Aiming fully adds no spread for a shot.
    ps.fWeaponPosFrac = 1.0f;
    ps.aimSpreadScale = 10.0f;
    PM_AddFireSpread(&ps);
    EXPECT_EQ(ps.aimSpreadScale, 10.0f);
    ps.fWeaponPosFrac = 0.0f;
    PM_AddFireSpread(&ps);
    EXPECT_EQ(ps.aimSpreadScale, 10.0f + 0.25f * 255.0f);
    // A weapon file's negative or NaN fire add keeps the spread in its range.
    WeaponDef *slot = BG_GetWeaponDef(rifle);
    const float fireAdd = slot->hipSpreadFireAdd;
    for (const float add : {-1.0f, NAN})
    {
        slot->hipSpreadFireAdd = add;
        ps.aimSpreadScale = 10.0f;
        PM_AddFireSpread(&ps);
        EXPECT_EQ(ps.aimSpreadScale, 0.0f) << add;
    }
    slot->hipSpreadFireAdd = fireAdd;
}

TEST_F(PmWeapons, HeldBreathRunsOutAndRecovers)
{
    const int scope = W("test_scope_mp");
    PlayerState ps = Holding(scope);
    ps.fWeaponPosFrac = 1.0f;
    Driver d(&ps);
    const int hold = static_cast<int>(Dvar_ReadFloatByName("player_breath_hold_time") * 1000.0f);
    const int gasp = static_cast<int>(Dvar_ReadFloatByName("player_breath_gasp_time") * 1000.0f);
    int held = 0;
    ps.pm_flags |= PMF_SIGHT_AIMING;
    d.Step(HOLD_BREATH);
    while (ps.weapFlags & 0x4)
    {
        held += 50;
        ps.pm_flags |= PMF_SIGHT_AIMING;
        d.Step(HOLD_BREATH);
    }
    EXPECT_EQ(held, hold);
    EXPECT_EQ(ps.holdBreathTimer, hold + gasp); // out of breath
    ps.pm_flags |= PMF_SIGHT_AIMING;
    d.Step(HOLD_BREATH);
    EXPECT_EQ(ps.weapFlags & 0x4, 0); // no new hold before all breath is back

    // The perk's extra breath may be as large as any float: the hold is then
    // as long as an int allows, not wrapped round to none.
    Dvar_AssignFloatByName("perk_extraBreath", 1.0e30f);
    ps.perks |= 0x10;
    ps.holdBreathTimer = 0;
    ps.pm_flags |= PMF_SIGHT_AIMING;
    d.Step(HOLD_BREATH);
    EXPECT_NE(ps.weapFlags & 0x4, 0);
    EXPECT_EQ(ps.holdBreathTimer, 50);
}

TEST_F(PmWeapons, SpreadRangeAndDecay)
{
    const int rifle = W("test_rifle_mp");
    const WeaponDef *def = BG_GetWeaponDef(rifle);
    PlayerState ps = Holding(rifle);
    float lo, hi;
    ps.viewHeightCurrent = 50.0f; // halfway between crouching and standing
    BG_GetHipSpreadForStance(def, &ps, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, 1.75f);
    EXPECT_FLOAT_EQ(hi, 7.0f);
    ps.viewHeightCurrent = 11.0f;
    BG_GetHipSpreadForStance(def, &ps, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, 1.0f);
    EXPECT_FLOAT_EQ(hi, 4.0f);
    // The accuracy perk scales a fixed override as it scales the stance range.
    Dvar_AssignFloatByName("perk_weapSpreadMultiplier", 0.5f);
    ps.perks = 0x2;
    BG_GetHipSpreadForStance(def, &ps, &lo, &hi);
    EXPECT_FLOAT_EQ(hi, 2.0f);
    ps.spreadOverrideState = 2;
    ps.spreadOverride = 6;
    BG_GetHipSpreadForStance(def, &ps, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, 3.0f);
    EXPECT_FLOAT_EQ(hi, 3.0f);
    ps.perks = 0;
    ps.spreadOverrideState = 0;

    PlayerMoveContext pm = {};
    pm.ps = &ps;
    PlayerMoveLocal pml = {};
    pml.frameMsec = 50;
    pml.frameSeconds = 0.05f;
    ps.aimSpreadScale = 255.0f;
    PM_UpdateAimSpread(&pm, &pml);
    EXPECT_FLOAT_EQ(ps.aimSpreadScale, 255.0f - 0.05f * 255.0f);
    // A spread override on a weapon whose hip bounds are equal ends instead of
    // turning the spread into NaN; a speed of 0 adds no move term.
    WeaponDef flat = *def;
    WeaponDef *slot = BG_GetWeaponDef(rifle);
    slot->hipSpreadMax = slot->hipSpreadStandMin;
    slot->hipSpreadMoveAdd = 5.0f;
    ps.spreadOverrideState = 1;
    ps.spreadOverride = 4;
    ps.speed = 0;
    ps.velocity[0] = 200.0f;
    pm.cmd.moveForward = 127;
    PM_UpdateAimSpread(&pm, &pml);
    EXPECT_TRUE(std::isfinite(ps.aimSpreadScale));
    EXPECT_EQ(ps.spreadOverrideState, 0);
    *slot = flat;
    slot->hipSpreadDecayRate = 0.0f;
    PM_UpdateAimSpread(&pm, &pml);
    EXPECT_EQ(ps.aimSpreadScale, 0.0f);
    // A shot's add stops at the ceiling of 255.
    slot->hipSpreadFireAdd = 2.0f;
    ps.fWeaponPosFrac = 0.0f;
    ps.aimSpreadScale = 200.0f;
    PM_AddFireSpread(&ps);
    EXPECT_EQ(ps.aimSpreadScale, 255.0f);
    *slot = flat;
}

} // namespace
