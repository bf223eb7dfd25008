// Aiming down the sight, held breath and aim spread case by case: who may
// aim and how the prone aim lock is taken, the breath a shot costs, the scope
// leaving on damage, and the spread rising by turning, moving and jumping and
// falling by time and stance.
#include "tests/player/weapon_test_fixture.h"

#include "universal/dvar.h"

#include <cmath>

namespace
{

// Button bits as they stand in cmd.buttons. Cancel on its own resets the aim with either weapon,
// but with a scope it does nothing while the breath bit is down as well, so the two are also
// tested together.
constexpr int CANCEL_ADS = 0x2;
constexpr int HOLD_BREATH = 0x2000;

// Holds two weapons whose files differ only in the overlay key, so a different result between them
// comes from the scope. Tests edit the registered WeaponDef in place through BG_GetWeaponDef, so
// each one that does so keeps a copy and writes it back.
class PmAim : public WeaponTest
{
protected:
    void SetUp() override
    {
        WeaponTest::SetUp();
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("test_rifle_mp"),
            WeaponFile_Rifle("test_scope_mp", {{"adsOverlayReticle", "crosshair"}}),
        });
        // The indexes come back in the order of the names given, so this list and the two
        // assignments below must change together.
        const std::vector<int> n = WeaponTest_Register({"test_rifle_mp", "test_scope_mp"});
        rifle = n[0];
        scope = n[1];
    }

    // Builds the per-step values for tests that call one PM_ function directly instead of running
    // a whole move. The seconds are derived from the milliseconds so the two cannot disagree: 50
    // gives 0.05. Both ground fields follow the one argument.
    static PlayerMoveLocal Local(int msec = 50, bool nearGround = true)
    {
        PlayerMoveLocal pml = {};
        pml.frameMsec = msec;
        pml.frameSeconds = static_cast<float>(msec) * 0.001f;
        pml.onGround = pml.nearGround = nearGround ? 1 : 0;
        return pml;
    }

    int rifle = 0, scope = 0;
};

// The aim request of one step: whether pm_flags gets the aiming bit and the
// prone aim lock, and whether the sight was reset.
TEST_F(PmAim, WhoMayAimAndTheProneAimLock)
{
    // Each value names one change made to the player or the weapon in the switch below; NONE
    // leaves the state as Holding gives it.
    enum Setup
    {
        NONE,
        PRONE,
        NO_ADS_ALLOWED,
        MOUNTED,
        NO_ADS_FLAG,
        MELEE_STATE,
        RAISING_STATE,
        SCOPE_UP,
        EMPTY_NO_ADS_WHEN_EMPTY,
    };
    // The first row is the plain case that aims. Most of the others change one thing from it, so a
    // failing row points to the single condition that decides it.
    const struct
    {
        const char *what;
        bool scoped;
        int setup;
        int pmType;
        bool nearGround;
        int buttons, previousButtons;
        int forward;
        int expectedFlags; // of 0x10 | 0x200
        bool reset;
    } rows[] = {
        {"standing", false, NONE, PM_NORMAL, true, BUTTON_ADS, 0, 0, PMF_SIGHT_AIMING, false},
        {"last stand", false, NONE, PM_LASTSTAND, true, BUTTON_ADS, 0, 0, PMF_SIGHT_AIMING, false},
        {"frozen near the ground", false, NONE, PM_FROZEN, true, BUTTON_ADS, 0, 0, 0, false},
        {"frozen in the air", false, NONE, PM_FROZEN, false, BUTTON_ADS, 0, 0, PMF_SIGHT_AIMING, false},
        {"noclip", false, NONE, PM_NOCLIP, true, BUTTON_ADS, 0, 0, 0, false},
        {"dead", false, NONE, PM_DEAD, true, BUTTON_ADS, 0, 0, 0, false},
        {"not allowed by the game", false, NO_ADS_ALLOWED, PM_NORMAL, true, BUTTON_ADS, 0, 0, 0, false},
        {"mounted", false, MOUNTED, PM_NORMAL, true, BUTTON_ADS, 0, 0, 0, false},
        {"the no-aim weapon flag", false, NO_ADS_FLAG, PM_NORMAL, true, BUTTON_ADS, 0, 0, 0, false},
        {"in a melee swing", false, MELEE_STATE, PM_NORMAL, true, BUTTON_ADS, 0, 0, 0, false},
        {"raising", false, RAISING_STATE, PM_NORMAL, true, BUTTON_ADS, 0, 0, 0, false},
        {"an empty clip of a weapon that will not aim empty", false, EMPTY_NO_ADS_WHEN_EMPTY, PM_NORMAL, true,
         BUTTON_ADS, 0, 0, 0, false},
        {"cancel without a scope", false, NONE, PM_NORMAL, true, BUTTON_ADS | CANCEL_ADS, 0, 0, 0, true},
        {"cancel with a scope, no breath held", true, NONE, PM_NORMAL, true, BUTTON_ADS | CANCEL_ADS, 0, 0, 0, true},
        {"cancel with a scope while holding breath", true, NONE, PM_NORMAL, true,
         BUTTON_ADS | CANCEL_ADS | HOLD_BREATH, 0, 0, PMF_SIGHT_AIMING, false},
        {"prone, still: the aim lock", false, PRONE, PM_NORMAL, true, BUTTON_ADS, BUTTON_ADS, 0,
         PMF_SIGHT_AIMING | PMF_PRONEMOVE_OVERRIDDEN, false},
        {"prone, a fresh press while moving: the aim lock", false, PRONE, PM_NORMAL, true, BUTTON_ADS, 0, 127,
         PMF_SIGHT_AIMING | PMF_PRONEMOVE_OVERRIDDEN, false},
        {"prone, held while moving: nothing", false, PRONE, PM_NORMAL, true, BUTTON_ADS, BUTTON_ADS, 127, 0, false},
        {"prone, the scope up while moving: aiming, no lock", true, SCOPE_UP, PM_NORMAL, true, BUTTON_ADS,
         BUTTON_ADS, 127, PMF_SIGHT_AIMING, false},
        {"no button", false, NONE, PM_NORMAL, true, 0, 0, 0, 0, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        const int w = row.scoped ? scope : rifle;
        PlayerState ps = Holding(w);
        WeaponDef *def = BG_GetWeaponDef(w);
        // Rows share the registered definition, so it is copied here and put back right after the
        // call. Otherwise the empty-clip row would leave noAdsWhenMagEmpty set for the rows after
        // it.
        const WeaponDef saved = *def;
        ps.pm_type = row.pmType;
        // Starting with the bit set means that a row expecting 0 proves the step took it away, not
        // just that it was never set.
        ps.pm_flags = PMF_SIGHT_AIMING; // cleared every step
        switch (row.setup)
        {
        case PRONE:
            ps.pm_flags |= PMF_PRONE;
            break;
        case SCOPE_UP:
            ps.pm_flags |= PMF_PRONE;
            // A scope that is already part way up is what lets this row keep aiming while crawling
            // with the button held; the unscoped prone row with the same input gets no flag at
            // all.
            ps.fWeaponPosFrac = 0.5f;
            break;
        case NO_ADS_ALLOWED:
            // Permission to aim is carried in otherFlags. The rows that leave the field alone can
            // aim, so clearing it whole is enough to withdraw the permission.
            ps.otherFlags = 0;
            break;
        case MOUNTED:
            ps.eFlags = 0x100;
            break;
        case NO_ADS_FLAG:
            ps.weapFlags = 0x20;
            break;
        case MELEE_STATE:
            ps.weaponstate = 12;
            break;
        case RAISING_STATE:
            ps.weaponstate = 1;
            break;
        case EMPTY_NO_ADS_WHEN_EMPTY:
            // Both halves are needed, the weapon key and a clip of 0. The clip is looked up by the
            // weapon's clipIndex, not by the weapon's own number.
            def->noAdsWhenMagEmpty = true;
            ps.ammoclip[def->clipIndex] = 0;
            break;
        }
        PlayerMoveContext pm = {};
        pm.ps = &ps;
        pm.cmd.buttons = row.buttons;
        pm.cmd.moveForward = static_cast<int8_t>(row.forward);
        pm.previousCmd.buttons = row.previousButtons;
        PlayerMoveLocal pml = Local(50, row.nearGround);
        // The sequence number before the call is also the number of the next event, so it later
        // finds the slot that a new event was written to.
        const int before = ps.eventSequence;
        PM_UpdateAimRequest(&pm, &pml);
        *def = saved;
        // Only these two bits are compared, since PMF_PRONE, put in by the setup, may still be
        // set.
        EXPECT_EQ(ps.pm_flags & (PMF_SIGHT_AIMING | PMF_PRONEMOVE_OVERRIDDEN), row.expectedFlags);
        // Events sit in a ring of four slots: with a sequence of 6 the next one lands in slot 6 &
        // 3 = 2. The sequence must have moved as well, because an unchanged slot could still hold
        // an older event.
        const bool reset = ps.eventSequence != before && ps.events[before & 3] == EV_RESET_ADS;
        EXPECT_EQ(reset, row.reset);
    }
}

// Damage knocks a scope out of the sight at once when the server asks for it;
// an open sight stays up.
TEST_F(PmAim, DamageExitsOnlyAScope)
{
    Dvar_AssignBoolByName("player_scopeExitOnDamage", true);
    for (const bool scoped : {false, true})
    {
        SCOPED_TRACE(scoped);
        PlayerState ps = Holding(scoped ? scope : rifle);
        ps.fWeaponPosFrac = 1.0f;
        // The aiming bit keeps the open sight at 1 through the step, so any fall in the fraction
        // must come from the damage.
        ps.pm_flags |= PMF_SIGHT_AIMING;
        ps.damageCount = 10;
        // A pending exit delay is set so that the scoped case can show the exit clears it instead
        // of waiting for it.
        ps.adsDelayTime = 5000;
        PlayerMoveContext pm = {};
        pm.ps = &ps;
        PlayerMoveLocal pml = Local();
        const int before = ps.eventSequence;
        PM_UpdateAimFraction(&pm, &pml);
        // An ordinary step lowers the rifle's sight by only a quarter, so a scope at exactly 0
        // after one step was dropped at once, not eased out.
        EXPECT_EQ(ps.fWeaponPosFrac, scoped ? 0.0f : 1.0f);
        EXPECT_EQ(ps.eventSequence != before, scoped);
        if (scoped)
        {
            EXPECT_EQ(ps.events[before & 3], EV_RESET_ADS);
            EXPECT_EQ(ps.adsDelayTime, 0);
            EXPECT_FALSE(ps.pm_flags & PMF_SIGHT_AIMING);
        }
    }
}

// A shot through a scope costs breath, never past the whole hold, and ends the
// hold; from the hip or with an open sight it costs nothing.
TEST_F(PmAim, AShotCostsBreathOnlyThroughAFullyRaisedScope)
{
    // One second per shot makes the sums plain: a timer of 100 goes to 100 + 1000 = 1100.
    Dvar_AssignFloatByName("player_breath_fire_delay", 1.0f);
    // The setting is in seconds and the timer in milliseconds. It is read rather than written out
    // here, so the rows follow its value. At hold - 200 a shot would reach hold + 800 and is cut
    // to hold; at hold + 500 the timer is already past the limit and must not be pulled back down.
    const int hold = static_cast<int>(Dvar_ReadFloatByName("player_breath_hold_time") * 1000.0f);
    const struct
    {
        const char *what;
        bool scoped;
        float frac;
        int timer, expected;
        bool flagCleared;
    } rows[] = {
        {"early in the hold", true, 1.0f, 100, 1100, true},
        {"near its end: held at the whole hold", true, 1.0f, hold - 200, hold, true},
        {"out of breath: no change", true, 1.0f, hold + 500, hold + 500, true},
        {"a scope not fully raised", true, 0.99f, 100, 100, false},
        {"an open sight", false, 1.0f, 100, 100, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Holding(row.scoped ? scope : rifle);
        ps.fWeaponPosFrac = row.frac;
        ps.holdBreathTimer = row.timer;
        // Bit 0x4 marks a breath being held. It is set first so that a shot that ends the hold can
        // be told from one that leaves it alone.
        ps.weapFlags |= 0x4;
        PM_ExtendBreathOnFire(&ps);
        EXPECT_EQ(ps.holdBreathTimer, row.expected);
        EXPECT_EQ((ps.weapFlags & 0x4) == 0, row.flagCleared);
    }
}

// The scope's sway factor eases to 0 while the breath is held and rises above
// 1 while the player gasps, scaled by how far the scope is raised.
TEST_F(PmAim, TheSwayFactorFallsWhileHoldingAndRisesWhileGasping)
{
    PlayerState ps = Holding(scope);
    ps.fWeaponPosFrac = 1.0f;
    Driver d(&ps);
    // Only the breath button is passed to Step, and the aim request drops the aiming bit when the
    // aim button is up, so the bit is set again before each step.
    for (int i = 0; i < 40; i++)
    {
        ps.pm_flags |= PMF_SIGHT_AIMING;
        d.Step(HOLD_BREATH);
    }
    // An assertion that stops the test: if the hold never began, the release checked below would
    // prove nothing.
    ASSERT_NE(ps.weapFlags & 0x4, 0);
    EXPECT_LT(ps.holdBreathScale, 0.2f);
    // Let go: the factor rises towards the gasp target above 1.
    ps.holdBreathTimer = 5000;
    for (int i = 0; i < 10; i++)
    {
        ps.pm_flags |= PMF_SIGHT_AIMING;
        d.Step(0);
    }
    EXPECT_EQ(ps.weapFlags & 0x4, 0);
    // The factor was under 0.2 when the breath was let go, so passing 1.5 shows it climbing beyond
    // the normal 1 and not just returning to it.
    EXPECT_GT(ps.holdBreathScale, 1.5f);
    EXPECT_TRUE(std::isfinite(ps.holdBreathScale));
}

// One 50 ms step of the spread from 100 on a weapon with a decay of 2 (0.5
// crouched, 0.25 prone), a turn add of 1 and a move add of 0.5.
TEST_F(PmAim, TheSpreadRisesByTurningMovingAndJumpingAndFallsByStance)
{
    // The spread runs from 0 to 255, so a rate of 1 moves it by 0.05 x 255 = 12.75 in a step.
    // Standing still at a decay of 2 gives 100 - 25.5 = 74.5.
    const float k = 0.05f * 255.0f; // a rate of 1 for one step
    const struct
    {
        const char *what;
        int eFlags;
        bool inAir;
        int pmType;
        float frac;
        // The difference must be taken in 16 bits: from 65530 to 6 is a turn of 12 units, about
        // 0.066 degrees, not nearly a full circle back.
        int yawBefore, yawNow; // command angles, 16-bit
        int forward;
        float speedX;
        // A rise replaces the decay in that step and is not netted against it: the 10 degree turn
        // expects about 100 + 25.5, with no 2k taken off. Moving adds speed x 0.5 / 190, so 100
        // units a second give about 103.36. At a fraction of 1 neither turning nor moving adds
        // anything.
        float expected;
    } rows[] = {
        {"standing still", 0, false, PM_NORMAL, 0, 0, 0, 0, 0, 100 - 2 * k},
        {"crouched", EF_CROUCHING, false, PM_NORMAL, 0, 0, 0, 0, 0, 100 - 1 * k},
        {"prone", EF_PRONE, false, PM_NORMAL, 0, 0, 0, 0, 0, 100 - 0.5f * k},
        {"in the air", 0, true, PM_NORMAL, 0, 0, 0, 0, 0, 100 + 2.56f * k},
        {"aimed in the air: half the decay", 0, true, PM_NORMAL, 1, 0, 0, 0, 0, 100 - 1 * k},
        {"a frozen move type in the air counts as on the ground", 0, true, PM_FROZEN, 0, 0, 0, 0, 0, 100 - 2 * k},
        // 10 degrees in 0.05 s: 10 x 0.01 x 1 / 0.05 = 2.
        {"turning 10 degrees", 0, false, PM_NORMAL, 0, 0, 1820, 0, 0, 100 + 2 * (1820 * 360.0f / 65536) * 0.1f * k},
        {"turning across the 16-bit wrap", 0, false, PM_NORMAL, 0, 65530, 6,
         0, 0, 100 + (12 * 360.0f / 65536) * 0.01f / 0.05f * k},
        {"turning while fully aimed", 0, false, PM_NORMAL, 1, 0, 1820, 0, 0, 100 - 2 * k},
        {"moving", 0, false, PM_NORMAL, 0, 0, 0, 127, 100, 100 + 100 * 0.5f / 190 * k},
        {"moving below the speed threshold", 0, false, PM_NORMAL, 0, 0, 0, 127, 10, 100 - 2 * k},
        {"sliding without the stick", 0, false, PM_NORMAL, 0, 0, 0, 0, 100, 100 - 2 * k},
        {"moving while fully aimed", 0, false, PM_NORMAL, 1, 0, 0, 127, 100, 100 - 2 * k},
    };
    WeaponDef *def = BG_GetWeaponDef(rifle);
    const WeaponDef saved = *def;
    // The weapon's own keys are replaced so that the sums in the rows rest on numbers given here.
    // The crouched and prone values are the full decay rates for those stances, not factors on the
    // 2.
    def->hipSpreadDecayRate = 2.0f;
    def->hipSpreadDuckedDecay = 0.5f;
    def->hipSpreadProneDecay = 0.25f;
    def->hipSpreadTurnAdd = 1.0f;
    def->hipSpreadMoveAdd = 0.5f;
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Holding(rifle);
        ps.eFlags = row.eFlags;
        ps.pm_type = row.pmType;
        ps.fWeaponPosFrac = row.frac;
        if (row.inAir)
            ps.groundEntityNum = ENTITYNUM_NONE;
        ps.velocity[0] = row.speedX;
        ps.aimSpreadScale = 100.0f;
        PlayerMoveContext pm = {};
        pm.ps = &ps;
        pm.previousCmd.angles[1] = row.yawBefore;
        pm.cmd.angles[1] = row.yawNow;
        pm.cmd.moveForward = static_cast<int8_t>(row.forward);
        // The ground fields stay set even for the rows in the air, so those rows depend on
        // groundEntityNum alone.
        PlayerMoveLocal pml = Local();
        PM_UpdateAimSpread(&pm, &pml);
        EXPECT_NEAR(ps.aimSpreadScale, row.expected, 0.01f);
    }
    *def = saved;
}

// A fading spread override decays by the override's place in the weapon's
// range and ends once the scaled spread drops under the top; a fixed one
// leaves the decay alone.
TEST_F(PmAim, AFadingOverrideDecaysByItsRatioUntilItEnds)
{
    // The weapon's keys are left as registered here, which give a decay rate of 1, so a step
    // without an override takes off 12.75.
    const float k = 0.05f * 255.0f;
    const struct
    {
        const char *what;
        int eFlags;
        int overrideValue;
        // The ratio is (override - min) / (max - min), and the decay is divided by it. For 5 in
        // 2..8 it is 0.5: 100 - 25.5 = 74.5, and 74.5 x 0.5 = 37.25 is under 255, so the override
        // ends and the scaled value is kept. For 20 it is 3: 95.75 x 3 = 287.25 is still over 255,
        // so the unscaled 95.75 stays and the fade goes on.
        float expected;
        int expectedState;
    } rows[] = {
        // Standing 2..8: an override of 5 has ratio 0.5; (100 - 2k) x 0.5.
        {"standing, inside the range: ends at once", 0, 5, (100 - 1 / 0.5f * k) * 0.5f, 0},
        // Ratio 3: 100 - k / 3 stays, as 3 times it is above 255.
        {"standing, far above the range: keeps fading", 0, 20, 100 - k / 3, 1},
        // Crouched 1.5..6: ratio 3.5 / 4.5.
        {"crouched, from the crouched range", EF_CROUCHING, 5,
         (100 - 1 / (3.5f / 4.5f) * k) * (3.5f / 4.5f), 0},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Holding(rifle);
        ps.eFlags = row.eFlags;
        ps.aimSpreadScale = 100.0f;
        // State 1 is the fading override and 2 the fixed one; 0 means that none is left.
        ps.spreadOverrideState = 1;
        ps.spreadOverride = row.overrideValue;
        PlayerMoveContext pm = {};
        pm.ps = &ps;
        PlayerMoveLocal pml = Local();
        PM_UpdateAimSpread(&pm, &pml);
        EXPECT_NEAR(ps.aimSpreadScale, row.expected, 0.01f);
        EXPECT_EQ(ps.spreadOverrideState, row.expectedState);
    }
    // The fixed override of 3 lies inside the range, where a fading one would end at once. Here
    // the spread falls by the plain 12.75 to 87.25 and the state does not change.
    PlayerState fixed = Holding(rifle);
    fixed.aimSpreadScale = 100.0f;
    fixed.spreadOverrideState = 2;
    fixed.spreadOverride = 3;
    PlayerMoveContext pm = {};
    pm.ps = &fixed;
    PlayerMoveLocal pml = Local();
    PM_UpdateAimSpread(&pm, &pml);
    EXPECT_NEAR(fixed.aimSpreadScale, 100 - k, 0.01f);
    EXPECT_EQ(fixed.spreadOverrideState, 2);
}

// One 50 ms step of the sight fraction (in by 1/6, out by 1/4 a step) by the
// weapon state, the weapon's keys and the exit delay of 200 ms.
TEST_F(PmAim, TheSightFractionByStateKeysAndTheExitDelay)
{
    // The values are separate bits, so a row can join them, as the closing reload does with
    // SEGMENTED | TRANS_300.
    enum Keys
    {
        PLAIN = 0,
        SEGMENTED = 1,
        RECHAMBER_ADS = 2,
        ADS_FIRE = 4,
        NO_SIGHT = 8,
        TRANS_300 = 16,
    };
    const struct
    {
        const char *what;
        int keys;
        // For reloads weaponTime is the time left, weighed against the weapon's transition time.
        // With 500 left and a transition of 0 the sight goes down; with 200 left and a transition
        // of 300 it may rise again.
        int state, weaponTime, weaponDelay;
        bool aiming, mounted;
        float frac;
        // The delay is a server time, not a length, and 0 means none is set. Letting go at 1000
        // with a 200 ms delay stores 1200; the sight holds at 1150 and starts down at 1200 itself.
        int delayBefore, serverTime;
        // A step in adds 1/6 and a step out takes 1/4, so 0.5 becomes about 0.667 or 0.25. Being
        // mounted or having no sight skips the easing and gives 0 straight away.
        float expected;
        int delayAfter;
    } rows[] = {
        {"aiming in", PLAIN, 0, 0, 0, true, false, 0.0f, 0, 1000, 1 / 6.0f, 0},
        {"let go part way: out at once", PLAIN, 0, 0, 0, false, false, 0.5f, 0, 1000, 0.25f, 0},
        {"let go at full: held, the delay set", PLAIN, 0, 0, 0, false, false, 1.0f, 0, 1000, 1.0f, 1200},
        {"the delay running", PLAIN, 0, 0, 0, false, false, 1.0f, 1200, 1150, 1.0f, 1200},
        {"the delay reached", PLAIN, 0, 0, 0, false, false, 1.0f, 1200, 1200, 0.75f, 0},
        {"aiming again inside the delay clears it", PLAIN, 0, 0, 0, true, false, 1.0f, 1200, 1100, 1.0f, 0},
        {"a reload in its sight transition", PLAIN, 7, 500, 0, true, false, 0.5f, 0, 1000, 0.25f, 0},
        {"a reload past its sight transition", TRANS_300, 7, 200, 0, true, false, 0.5f, 0, 1000, 0.5f + 1 / 6.0f, 0},
        {"a segmented reload opening", SEGMENTED, 9, 0, 0, true, false, 0.5f, 0, 1000, 0.25f, 0},
        {"a segmented reload closing in its transition", SEGMENTED, 11, 500, 0, true, false, 0.5f, 0, 1000, 0.25f,
         0},
        {"a segmented reload closing past it", SEGMENTED | TRANS_300, 11, 200, 0, true, false, 0.5f, 0, 1000,
         0.5f + 1 / 6.0f, 0},
        {"a plain weapon's closing state keeps the sight", PLAIN, 11, 500, 0, true, false, 0.5f, 0, 1000,
         0.5f + 1 / 6.0f, 0},
        {"working the bolt", PLAIN, 6, 300, 0, true, false, 0.5f, 0, 1000, 0.25f, 0},
        {"working the bolt in the sight", RECHAMBER_ADS, 6, 300, 0, true, false, 0.5f, 0, 1000, 0.5f + 1 / 6.0f, 0},
        {"firing from the sight while the delay runs", ADS_FIRE, 5, 100, 50, false, false, 0.5f, 0, 1000,
         0.5f + 1 / 6.0f, 0},
        {"firing from the sight once the delay ran", ADS_FIRE, 5, 100, 0, false, false, 0.5f, 0, 1000, 0.25f, 0},
        {"mounted", PLAIN, 0, 0, 0, true, true, 0.5f, 1200, 1000, 0.0f, 0},
        {"no sight", NO_SIGHT, 0, 0, 0, true, false, 0.5f, 1200, 1000, 0.0f, 0},
    };
    Dvar_AssignIntByName("player_adsExitDelay", 200);
    WeaponDef *def = BG_GetWeaponDef(rifle);
    const WeaponDef saved = *def;
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        *def = saved;
        // The definition has just been put back to the saved copy, and each key is then written
        // whether its bit is set or not, so no row inherits a key from the one before.
        def->segmentedReload = (row.keys & SEGMENTED) != 0;
        def->rechamberWhileAds = (row.keys & RECHAMBER_ADS) != 0;
        def->adsFire = (row.keys & ADS_FIRE) != 0;
        // This bit works the other way round from the rest: setting NO_SIGHT turns aimDownSight
        // off.
        def->aimDownSight = (row.keys & NO_SIGHT) == 0;
        def->adsReloadTransTime = (row.keys & TRANS_300) ? 300 : 0;
        PlayerState ps = Holding(rifle);
        ps.weaponstate = row.state;
        ps.weaponTime = row.weaponTime;
        ps.weaponDelay = row.weaponDelay;
        if (row.aiming)
            ps.pm_flags |= PMF_SIGHT_AIMING;
        if (row.mounted)
            ps.eFlags = 0x100;
        ps.fWeaponPosFrac = row.frac;
        ps.adsDelayTime = row.delayBefore;
        PlayerMoveContext pm = {};
        pm.ps = &ps;
        // Two clocks are at work: the server time decides whether the exit delay has run out,
        // while the 50 ms from Local sets how far the sight moves.
        pm.cmd.serverTime = row.serverTime;
        PlayerMoveLocal pml = Local();
        PM_UpdateAimFraction(&pm, &pml);
        EXPECT_NEAR(ps.fWeaponPosFrac, row.expected, 1e-5f);
        // Checked in each row because the delay must also be cleared when the player aims again,
        // is mounted or has no sight; a stale time could otherwise hold the sight up later.
        EXPECT_EQ(ps.adsDelayTime, row.delayAfter);
    }
    *def = saved;
}

} // namespace
