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

} // namespace
