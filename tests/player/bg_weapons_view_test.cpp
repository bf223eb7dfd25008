// View-model motion and kick: fire kick, bob, tilt, damage kick, the gun-kick
// spring and the turn sway.
#include "tests/player/weapon_test_fixture.h"

#include <cmath>
#include <limits>

namespace
{

class BgWeaponView : public WeaponTest
{
protected:
    void SetUp() override
    {
        WeaponTest::SetUp();
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("ads_mp", {{"hipViewKickPitchMin", "2"}, {"hipViewKickPitchMax", "2"},
                                        {"hipViewKickYawMin", "1"}, {"hipViewKickYawMax", "1"},
                                        {"hipGunKickPitchMin", "40"}, {"hipGunKickPitchMax", "40"},
                                        {"hipGunKickReducedKickPercent", "50"}, {"hipGunKickAccel", "800"},
                                        {"hipGunKickSpeedMax", "2000"}, {"hipGunKickSpeedDecay", "16"},
                                        {"hipGunKickStaticDecay", "40"}, {"gunMaxPitch", "6"}, {"gunMaxYaw", "6"},
                                        {"swayMaxAngle", "30"}, {"swayLerpSpeed", "6"}, {"swayYawScale", "0.5"}}),
            WeaponFile_Rifle("hip_mp", {{"aimDownSight", "0"}}),
        });
        const std::vector<int> n = WeaponTest_Register({"ads_mp", "hip_mp"});
        ads = n[0];
        hip = n[1];
    }
    int ads = 0, hip = 0;
};

TEST_F(BgWeaponView, FireKickIsScaledOnlyWhileTheKickIsRestricted)
{
    PlayerState ps = Holding(ads);
    float view[3], vel[2] = {0, 0};
    BG_CalcFireKickAngles(&ps, view, vel);
    EXPECT_FLOAT_EQ(view[0], -2.0f);
    EXPECT_FLOAT_EQ(view[1], 1.0f);
    EXPECT_FLOAT_EQ(view[2], -0.5f);
    EXPECT_FLOAT_EQ(vel[0], 40.0f);
    ps.weaponRestrictKickTime = 100;
    BG_CalcFireKickAngles(&ps, view, vel);
    EXPECT_FLOAT_EQ(view[0], -1.0f);
    EXPECT_FLOAT_EQ(vel[0], 60.0f);
}

TEST_F(BgWeaponView, GunKickSpringSettlesAndIgnoresBadFrames)
{
    int idle = 0;
    PlayerState ps = Holding(ads);
    ViewModelMotion m = {};
    m.ps = &ps;
    m.idleTime = &idle;
    m.gunKickVel[0] = 200.0f;
    float angles[3];
    m.frametime = 0.05f;
    BG_CalcWeaponViewAngles(angles, &m);
    EXPECT_GT(m.gunKickPos[0], 0.0f);
    for (int i = 0; i < 100; i++)
        BG_CalcWeaponViewAngles(angles, &m);
    EXPECT_EQ(m.gunKickPos[0], 0.0f);
    EXPECT_EQ(m.gunKickVel[0], 0.0f);
    // Non-finite frame times are skipped; a 5-second hitch is cut short.
    m.gunKickVel[0] = 200.0f;
    for (float frame : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        m.frametime = frame;
        BG_CalcWeaponViewAngles(angles, &m);
        EXPECT_EQ(m.gunKickVel[0], 200.0f);
    }
    m.frametime = 5.0f;
    BG_CalcWeaponViewAngles(angles, &m);
    EXPECT_TRUE(std::isfinite(m.gunKickPos[0]));

    // Without aimDownSight the spring's velocity never shows.
    PlayerState hs = Holding(hip);
    m.ps = &hs;
    m.frametime = 0.05f;
    m.gunKickVel[0] = 500.0f;
    m.gunKickPos[0] = 0.0f;
    BG_CalcWeaponViewAngles(angles, &m);
    EXPECT_EQ(m.gunKickPos[0], 0.0f);
}

TEST_F(BgWeaponView, BobDamageKickAndTilt)
{
    // The bob's roll part is never positive (no idle sway, tilt or kick here).
    int idle = 0;
    PlayerState as = Holding(ads);
    for (int cycle = 0; cycle < 256; cycle += 5)
    {
        as.bobCycle = cycle;
        ViewModelMotion bob = {};
        bob.ps = &as;
        bob.idleTime = &idle;
        bob.xyspeed = 200.0f;
        float angles[3];
        BG_CalcWeaponViewAngles(angles, &bob);
        EXPECT_LE(angles[2], 0.0f) << cycle;
    }
    PlayerState ps = Holding(hip);
    ViewModelMotion m = {};
    m.ps = &ps;
    m.idleTime = &idle;
    m.frametime = 0.0f;
    float base[3], kicked[3];
    m.time = 10000;
    BG_CalcWeaponViewAngles(base, &m);
    m.damageTime = m.time - 50;
    m.damageKickPitch = 10.0f;
    BG_CalcWeaponViewAngles(kicked, &m);
    EXPECT_NE(kicked[0], base[0]);
    m.damageTime = m.time - 250; // 500 x (0.5 + 0.5 f) at the hip
    BG_CalcWeaponViewAngles(kicked, &m);
    EXPECT_FLOAT_EQ(kicked[0], base[0]);

    ViewOffsetMotion o = {};
    o.ps = &ps;
    o.idleTime = &idle;
    o.time = 10000;
    o.damageTime = 9600;
    o.damageKickPitch = 10.0f;
    float off[3];
    BG_CalcWeaponViewOffset(&o, off);
    EXPECT_GT(off[0], 0.0f);
    o.damageTime = 9500;
    BG_CalcWeaponViewOffset(&o, off);
    EXPECT_EQ(off[0], 0.0f);

    // A zero player speed gives no tilt rather than a division by zero.
    ps.speed = 0;
    m.damageTime = 0;
    m.xyspeed = 300.0f;
    m.frametime = 0.05f;
    BG_CalcWeaponViewAngles(kicked, &m);
    EXPECT_EQ(m.tilt[0], 0.0f);
    EXPECT_TRUE(std::isfinite(kicked[0]));
}

TEST_F(BgWeaponView, TurnSway)
{
    PlayerState ps = Holding(ads);
    float last[3] = {0, 0, 0}, offset[3] = {0, 0, 0}, sway[2] = {0, 0};
    ps.viewangles[1] = 10.0f;
    BG_CalcWeaponSway(last, &ps, offset, sway, 1.0f, 0);
    EXPECT_EQ(last[1], 0.0f); // a zero msec changes nothing
    BG_CalcWeaponSway(last, &ps, offset, sway, 1.0f, 50);
    EXPECT_EQ(last[1], 10.0f);
    EXPECT_GT(sway[1], 0.0f);
}

// The moving tilt reaches its target in one frame here (a fast rate): its
// target scales with the speed above the minimum and with 1 - f, is 0 during
// a reload, and shows in full at the hip, by 1 - 2f below f 0.5, not above.
TEST_F(BgWeaponView, TheMovingTiltByAimSpeedAndReload)
{
    const struct
    {
        const char *what;
        float frac;
        int weaponState;
        float xyspeed;
        float expectedTilt, expectedShown;
    } rows[] = {
        {"at the hip, full speed", 0.0f, 0, 190.0f, 10.0f, 10.0f},
        {"at the hip, half speed", 0.0f, 0, 95.0f, 5.0f, 5.0f},
        {"at the hip, still", 0.0f, 0, 0.0f, 0.0f, 0.0f},
        {"a quarter aimed", 0.25f, 0, 190.0f, 7.5f, 3.75f},
        {"half aimed", 0.5f, 0, 190.0f, 5.0f, 0.0f},
        {"reloading", 0.0f, 7, 190.0f, 0.0f, 0.0f},
    };
    WeaponDef *def = BG_GetWeaponDef(hip);
    const WeaponDef saved = *def;
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Holding(hip);
        ps.fWeaponPosFrac = row.frac;
        ps.weaponstate = row.weaponState;
        // The pitch with and without the tilt: the same idle clock and bob.
        float shown[2];
        for (int withTilt = 0; withTilt < 2; withTilt++)
        {
            def->standRotP = withTilt ? 10.0f : 0.0f;
            def->standRotMinSpeed = 0.0f;
            def->posRotRate = 100.0f;
            int idle = 0;
            ViewModelMotion m = {};
            m.ps = &ps;
            m.idleTime = &idle;
            m.frametime = 0.05f;
            m.xyspeed = row.xyspeed;
            float angles[3];
            BG_CalcWeaponViewAngles(angles, &m);
            shown[withTilt] = angles[0];
            if (withTilt)
            {
                EXPECT_NEAR(m.tilt[0], row.expectedTilt, 1e-4f);
            }
        }
        EXPECT_NEAR(shown[1] - shown[0], row.expectedShown, 1e-4f);
    }
    *def = saved;
}

// A weapon without a sight and no idle amount still sways, by 80 at speed 1;
// with a sight the hip and sight amounts are blended by f, and a scope takes
// the view model's sway away as it rises.
TEST_F(BgWeaponView, IdleSwayAmounts)
{
    WeaponDef *hipDef = BG_GetWeaponDef(hip);
    const WeaponDef savedHip = *hipDef;
    hipDef->hipIdleAmount = 0.0f;
    hipDef->hipIdleSpeed = 5.0f;
    PlayerState ps = Holding(hip);
    int idle = 0;
    ViewModelMotion m = {};
    m.ps = &ps;
    m.idleTime = &idle;
    m.idleScale = 1.0f;
    m.frametime = 1.0f;
    float angles[3];
    BG_CalcWeaponViewAngles(angles, &m);
    EXPECT_EQ(idle, 1000); // speed 1, not the file's 5
    EXPECT_NEAR(angles[1], std::sin(1000 * 0.0007f) * 80.0f * 0.01f, 1e-4f);
    *hipDef = savedHip;

    // The idle clock moves by the blended speed.
    WeaponDef *adsDef = BG_GetWeaponDef(ads);
    const WeaponDef savedAds = *adsDef;
    adsDef->hipIdleSpeed = 1.0f;
    adsDef->adsIdleSpeed = 3.0f;
    PlayerState as = Holding(ads);
    as.fWeaponPosFrac = 0.5f;
    idle = 0;
    m.ps = &as;
    BG_CalcWeaponViewAngles(angles, &m);
    EXPECT_EQ(idle, 2000);
    *adsDef = savedAds;
}

// The turn sway measures the turn the short way round the wrap of the yaw;
// a partly raised scope leaves it (and the last view) alone.
TEST_F(BgWeaponView, TheTurnSwayAcrossTheWrapAndUnderAScope)
{
    PlayerState ps = Holding(ads);
    float last[3] = {0, 359.0f, 0}, offset[3] = {0, 0, 0}, sway[2] = {0, 0};
    ps.viewangles[1] = 1.0f; // a turn of 2 to the left, not 358 to the right
    BG_CalcWeaponSway(last, &ps, offset, sway, 1.0f, 50);
    EXPECT_GT(sway[1], 0.0f);
    EXPECT_LT(sway[1], 1.0f);

    WeaponDef *def = BG_GetWeaponDef(ads);
    const WeaponDef saved = *def;
    def->adsOverlayReticle = 1;
    ps.fWeaponPosFrac = 0.3f;
    const float before[2] = {sway[0], sway[1]};
    ps.viewangles[1] = 40.0f;
    BG_CalcWeaponSway(last, &ps, offset, sway, 1.0f, 50);
    EXPECT_EQ(last[1], 1.0f);
    EXPECT_EQ(sway[1], before[1]);
    *def = saved;
}

// Through a raised scope the camera's idle sway runs at the breath's pace
// (none while the breath is held fully) and the damage kicks are scaled by
// the sight, the view model's rise and fall keeping their hip-to-sight length.
TEST_F(BgWeaponView, ScopedSwayFollowsTheBreathAndKicksScaleBySight)
{
    WeaponDef *def = BG_GetWeaponDef(ads);
    const WeaponDef saved = *def;
    def->adsIdleAmount = 50.0f;
    def->adsIdleSpeed = 2.0f;
    def->adsViewBobMult = 0.0f;
    PlayerState ps = Holding(ads);
    ps.fWeaponPosFrac = 1.0f;
    for (const bool scoped : {false, true})
    {
        SCOPED_TRACE(scoped);
        def->adsOverlayReticle = scoped ? 1 : 0;
        for (const float breath : {0.0f, 0.5f})
        {
            ps.holdBreathScale = breath;
            int idle = 0;
            ViewOffsetMotion o = {};
            o.ps = &ps;
            o.idleTime = &idle;
            o.idleScale = 1.0f;
            o.frametime = 0.1f;
            float off[3];
            BG_CalcWeaponViewOffset(&o, off);
            const int clock = scoped ? static_cast<int>(0.1f * breath * 1000.0f * 2.0f) : 0;
            EXPECT_EQ(idle, clock) << breath;
            EXPECT_NEAR(off[1], scoped ? std::sin(clock * 0.0007f) * breath * 50.0f * 0.01f : 0.0f, 1e-5f) << breath;
        }
        // The camera's kick 50 ms in: 0.75 of the way up, by 0.5 (0.75 scoped).
        ViewOffsetMotion o = {};
        o.ps = &ps;
        o.time = 10000;
        o.damageTime = 9950;
        o.damageKickPitch = 8.0f;
        float off[3];
        BG_CalcWeaponViewOffset(&o, off);
        EXPECT_NEAR(off[0], 0.75f * (scoped ? 0.75f : 0.5f) * 8.0f, 1e-4f);

        // The view model's kick at the top of its 100 ms rise, by 0.5 of 1
        // (0.25 scoped); without the scope, k is 0.75 at 50 ms.
        for (const int dt : {50, 100})
        {
            int idle = 0;
            ViewModelMotion m = {};
            m.ps = &ps;
            m.idleTime = &idle;
            m.time = 10000;
            float base[3], kicked[3];
            BG_CalcWeaponViewAngles(base, &m);
            idle = 0;
            m.damageTime = m.time - dt;
            m.damageKickPitch = 8.0f;
            BG_CalcWeaponViewAngles(kicked, &m);
            const float k = dt == 50 ? 0.75f : 1.0f;
            EXPECT_NEAR(kicked[0] - base[0], k * (scoped ? 0.25f : 1.0f) * 8.0f * 0.5f, 1e-4f) << dt;
        }
    }
    *def = saved;
}

// The view kick takes the sight keys only fully aimed, the gun kick as soon
// as the sight starts to rise; a restricted kick scales both by the reduced
// percent of the sight keys only when fully aimed.
TEST_F(BgWeaponView, FireKickKeysByTheSightFraction)
{
    WeaponDef *def = BG_GetWeaponDef(ads);
    const WeaponDef saved = *def;
    def->adsViewKickPitchMin = def->adsViewKickPitchMax = 4.0f;
    def->adsViewKickYawMin = def->adsViewKickYawMax = 3.0f;
    def->adsGunKickPitchMin = def->adsGunKickPitchMax = 10.0f;
    def->adsGunKickYawMin = def->adsGunKickYawMax = 0.0f;
    def->adsGunKickReducedKickPercent = 25.0f;
    const struct
    {
        float frac;
        int restrict;
        float viewPitch, viewYaw, gunPitch;
    } rows[] = {
        {0.0f, 0, -2.0f, 1.0f, 40.0f},   {0.5f, 0, -2.0f, 1.0f, 10.0f},  {1.0f, 0, -4.0f, 3.0f, 10.0f},
        {1.0f, 50, -1.0f, 0.75f, 2.5f},  {0.5f, 50, -1.0f, 0.5f, 5.0f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.frac << " " << row.restrict);
        PlayerState ps = Holding(ads);
        ps.fWeaponPosFrac = row.frac;
        ps.weaponRestrictKickTime = row.restrict;
        float view[3], vel[2] = {0, 0};
        BG_CalcFireKickAngles(&ps, view, vel);
        EXPECT_FLOAT_EQ(view[0], row.viewPitch);
        EXPECT_FLOAT_EQ(view[1], row.viewYaw);
        EXPECT_FLOAT_EQ(view[2], -0.5f * row.viewYaw);
        EXPECT_FLOAT_EQ(vel[0], row.gunPitch);
    }
    *def = saved;
}

} // namespace
