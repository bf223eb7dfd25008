// Player weapon fire: bullets from the player's eye with the stance's
// spread, grenades thrown and launched with the thrower's motion, rockets
// with their push-back, melee swings and their events, turret shots, the
// weapon accuracy files and the grenades a dying player drops.
#include "tests/server_game/g_fire_fixture.h"

#include "server_game/g_player_anim.h"
#include "server_game/g_vehicle.h"
#include "server_game/g_weapon_fire.h"
#include "server_game/g_weapon.h"
#include "tests/support/engine_env.h"
#include "universal/com_math.h"

#include <string>

namespace
{
// A grenade, launcher, rocket and missile the stub launches are the newest
// missile entities.
gentity *NewestMissile()
{
    for (int i = level.num_entities - 1; i >= ENTITYNUM_FIRST_SPAWNED; --i)
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_MISSILE)
            return &g_entities[i];
    return nullptr;
}

std::string AccuracyText(int count, int knots, float lastX)
{
    std::string text = "WEAPONACCUFILE\n" + std::to_string(count) + "\n";
    for (int i = 0; i < knots; ++i)
        text += std::to_string(i + 1 == knots ? lastX : 0.05f * static_cast<float>(i)) + " 0.5\n";
    return text;
}

class GameWeaponFire : public GameFireTest
{
protected:
    gentity *Shooter(int weapon)
    {
        gentity *player = Player(0, -400, 0, 0);
        player->state.weapon = weapon;
        player->client->ps.weapon = weapon;
        return player;
    }
};

TEST_F(GameWeaponFire, ThePlayersShotComesFromTheEyeAndNotifies)
{
    Start({});
    gentity *shooter = Shooter(rifle);
    gentity *target = Target(0, 0);
    // Eye height 60 standing: the box from 0 to 64 is in the line.
    shooter->client->currentAimSpreadScale = 0.0f;
    BG_GetWeaponDef(rifle)->hipSpreadStandMin = 0.0f;
    GameHarness_TakeEvents(&harness);
    G_PlayerFireWeapon(shooter, level.time);
    EXPECT_EQ(Damaged(target), 50);
    bool fired = false;
    for (const std::string &line : GameHarness_TakeEvents(&harness))
        fired |= line == "0 weapon_fired";
    EXPECT_TRUE(fired);

    // Mounted on a turret in use, the hand weapon stays silent.
    g_fireTestDamage.clear();
    shooter->client->ps.eFlags |= 0x300;
    shooter->active = 1;
    G_PlayerFireWeapon(shooter, level.time);
    G_PlayerMelee(shooter, level.time);
    EXPECT_TRUE(g_fireTestDamage.empty());
    EXPECT_TRUE(GameHarness_TakeEvents(&harness).empty());
}

TEST_F(GameWeaponFire, TheAttackAndMeleeButtonsActThroughTheClientThink)
{
    Start({});
    gentity *shooter = Shooter(rifle);
    PlayerState *ps = &shooter->client->ps;
    WeaponDef *def = BG_GetWeaponDef(rifle);
    def->hipSpreadStandMin = def->hipSpreadMax = 0.0f;
    BG_SetWeaponBit(ps->weapons, rifle);
    ps->ammoclip[def->clipIndex] = 30;
    ps->ammo[def->ammoIndex] = 90;
    gentity *target = Target(0, 0);
    GameHarness_TakeEvents(&harness);
    for (int i = 0; i < 40 && Damaged(target) == 0; ++i)
    {
        GameHarness_Frame(&harness, 50);
        UserCmd cmd = GameHarness_Command(&harness, 0x1);
        cmd.weapon = static_cast<uint8_t>(rifle);
        GameHarness_Think(&harness, 0, cmd);
    }
    EXPECT_EQ(Damaged(target), 50);
    EXPECT_LT(ps->ammoclip[def->clipIndex], 30);

    // The melee button swings at a player close ahead.
    gentity *victim = Player(1, -360, 0, 0);
    for (int i = 0; i < 40 && Damaged(victim) == 0; ++i)
    {
        GameHarness_Frame(&harness, 50);
        UserCmd cmd = GameHarness_Command(&harness, i & 1 ? 0x4 : 0);
        cmd.weapon = static_cast<uint8_t>(rifle);
        GameHarness_Think(&harness, 0, cmd);
    }
    EXPECT_GE(Damaged(victim), 100);
}

TEST_F(GameWeaponFire, SpreadRunsFromTheStanceMinimumOrAdsSpreadToTheMaximum)
{
    Start({});
    gentity *shooter = Shooter(rifle);
    // A wall of targets 1000 ahead: the shot's lateral offset shows the spread.
    struct Case
    {
        float scale;
        float adsFrac;
        float spread; // rifle: hip stand 2 to 8, ads 0.5
    };
    const Case cases[] = {{0.0f, 0.0f, 2.0f}, {1.0f, 0.0f, 8.0f}, {0.5f, 0.0f, 5.0f},
                          {0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 8.0f}, {0.0f, 0.99f, 2.0f}};
    // A shot time whose random point lies well out in the cone tells the spreads apart.
    for (int i = 0; i < 100; ++i)
    {
        float x;
        float y;
        G_RandomConeDirection(level.time, &x, &y);
        if (std::hypot(x, y) > 0.5f)
            break;
        GameHarness_Frame(&harness, 50);
    }
    SetDvar("bullet_penetrationEnabled", "0");
    for (const Case &c : cases)
    {
        shooter->client->currentAimSpreadScale = c.scale;
        shooter->client->ps.fWeaponPosFrac = c.adsFrac;
        WeaponFireContext context;
        G_BuildPlayerFireContext(shooter, BG_GetWeaponDef(rifle), &context);
        for (gentity *event : Events(EV_BULLET_HIT))
            G_ReleaseEntity(event);
        G_PlayerFireWeapon(shooter, level.time);
        const std::vector<gentity *> events = Events(EV_BULLET_HIT);
        ASSERT_EQ(events.size(), 1u);
        // The impact lies on the line the expected spread gives (event
        // positions are whole units).
        float dir[3];
        float end[3];
        G_BulletEndPosition(dir, end, level.time, c.spread, &context, 8192);
        float e[3];
        Vec3_Subtract(events[0]->currentOrigin, context.origin, e);
        float off[3];
        Vec3_MultiplyAdd(e, -Vec3_Dot(e, dir), dir, off);
        EXPECT_LT(Vec3_Length(off), 2.0f) << c.spread;
    }
}

TEST_F(GameWeaponFire, AWeaponOfNoFiringTypeIsAnError)
{
    Start({});
    gentity *shooter = Shooter(binoculars);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { G_PlayerFireWeapon(shooter, level.time); }, &error));
    EXPECT_NE(error.find("Unknown weapon type 3 for binoculars_mp"), std::string::npos) << error;
}

TEST_F(GameWeaponFire, GrenadesCarryTheThrowersMotionAlongTheThrow)
{
    Start({});
    gentity *thrower = Shooter(frag);
    thrower->client->ps.weaponModels[frag] = 3;
    thrower->client->ps.offHandIndex = frag;
    // Standing, running forward (faster) and backward (slower).
    for (const float velocityX : {0.0f, 200.0f, -200.0f})
    {
        Vec3_Set(thrower->client->ps.velocity, velocityX, 0, 0);
        thrower->client->ps.viewangles[0] = 0.0f;
        G_PlayerUseOffhand(thrower);
        gentity *grenade = NewestMissile();
        ASSERT_NE(grenade, nullptr);
        EXPECT_EQ(grenade->state.weapon, frag);
        EXPECT_EQ(grenade->state.weaponModel, 3);
        EXPECT_EQ(grenade->nextThink, level.time + 3500); // the player's fuse
        const float speed = std::sqrt(600.0f * 600.0f + 100.0f * 100.0f);
        const float along = velocityX * 600.0f / speed;
        EXPECT_NEAR(grenade->state.lerp.pos.trDelta[0], 600.0f + along * 600.0f / speed, 0.01f);
        EXPECT_NEAR(grenade->state.lerp.pos.trDelta[2], 100.0f + along * 100.0f / speed, 0.01f);
        G_ReleaseEntity(grenade);
    }
    // Without a client the thrower's AI fuse applies and nothing is inherited.
    gentity *owner = Target(0, 0);
    const WeaponFireContext context = Context(frag, 0, 0, 40);
    gentity *grenade = G_ThrowGrenade(&context, owner, frag, 0);
    ASSERT_NE(grenade, nullptr);
    EXPECT_EQ(grenade->nextThink, level.time + 2000);
    EXPECT_FLOAT_EQ(grenade->state.lerp.pos.trDelta[0], 600.0f);
}

// A grenade's forward speed is added along the level part of the throw, at
// full strength whatever the pitch; thrown straight up there is no level
// part and nothing is added (no NaN from the zero length).
TEST_F(GameWeaponFire, TheForwardSpeedOfAThrowIsAddedAlongTheLevel)
{
    Start({});
    BG_GetWeaponDef(frag)->projectileSpeedForward = 300;
    gentity *owner = Target(0, 0);
    struct Case
    {
        float pitch; // degrees up
        float x;     // the launch velocity's level part
        float z;
    };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {{0, 900, 100}, {45, 600 * s + 300, 600 * s + 100}, {90, 0, 700}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pitch);
        WeaponFireContext context = Context(frag, 0, 0, 100);
        const float r = c.pitch * 3.14159265f / 180.0f;
        Vec3_Set(context.forward, c.pitch == 90 ? 0.0f : std::cos(r), 0, std::sin(r));
        gentity *grenade = G_ThrowGrenade(&context, owner, frag, 0);
        ASSERT_NE(grenade, nullptr);
        // The fast normalize is within a few thousandths of unit length;
        // the trajectory's speeds are whole units.
        EXPECT_NEAR(grenade->state.lerp.pos.trDelta[0], c.x, 1.5f);
        EXPECT_NEAR(grenade->state.lerp.pos.trDelta[1], 0.0f, 0.01f);
        EXPECT_NEAR(grenade->state.lerp.pos.trDelta[2], c.z, 1.0f);
        G_ReleaseEntity(grenade);
    }
}

TEST_F(GameWeaponFire, LaunchedGrenadesAndRockets)
{
    Start({});
    gentity *shooter = Shooter(launcher);
    G_PlayerFireWeapon(shooter, level.time);
    gentity *grenade = NewestMissile();
    ASSERT_NE(grenade, nullptr);
    EXPECT_TRUE(grenade->flags & 0x20000);
    EXPECT_FLOAT_EQ(grenade->state.lerp.pos.trDelta[0], 1000.0f);
    EXPECT_FLOAT_EQ(grenade->state.lerp.pos.trDelta[2], 50.0f);

    shooter->state.weapon = rocket;
    BG_GetWeaponDef(rocket)->hipSpreadStandMin = 0.0f;
    shooter->client->currentAimSpreadScale = 0.0f;
    Vec3_Clear(shooter->client->ps.velocity);
    G_PlayerFireWeapon(shooter, level.time);
    gentity *missile = NewestMissile();
    ASSERT_NE(missile, grenade);
    EXPECT_NEAR(missile->state.lerp.pos.trDelta[0], 1000.0f, 0.01f); // straight along the view at spread 0
    EXPECT_FLOAT_EQ(shooter->client->ps.velocity[0], -64.0f);         // pushed back
    EXPECT_EQ(G_EntityHandleTarget(&missile->owner), shooter);

    // A rocket of an owner without a client pushes nobody.
    gentity *turret = Target(0, 0);
    const WeaponFireContext context = Context(rocket, 0, 0, 40);
    static const float zero[3] = {0, 0, 0};
    ASSERT_NE(G_FireRocket(&context, turret, rocket, 0.0f, zero, nullptr, zero), nullptr);
    EXPECT_FLOAT_EQ(shooter->client->ps.velocity[0], -64.0f);
}

TEST_F(GameWeaponFire, AVehiclesRocketLeavesWithTheVehiclesVelocity)
{
    Start({});
    gentity *heli = G_Spawn();
    heli->classname = Scr_InternText("script_vehicle");
    G_SetEntityOrigin(heli, (const float[3]){0.0f, 0.0f, 128.0f});
    level.initializing = 1;
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([&] { G_SpawnHelicopter(heli, nullptr, "test_heli", "test_heli"); }, &error))
        << error;
    level.initializing = 0;
    Vec3_Set(G_VehicleRecord(heli)->phys.vel, 200.0f, 0.0f, 50.0f);
    const float frame[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    const float origin[3] = {60.0f, 0.0f, 108.0f};
    const float zero[3] = {0, 0, 0};
    gentity *missile = G_FireVehicleWeapon(heli, heli, rocket, frame, origin, 0.0f, nullptr, zero);
    ASSERT_NE(missile, nullptr);
    EXPECT_NEAR(missile->state.lerp.pos.trDelta[0], 1200.0f, 0.01f);
    EXPECT_NEAR(missile->state.lerp.pos.trDelta[2], 50.0f, 0.01f);
}

TEST_F(GameWeaponFire, MeleeHitsWithinRangeForItsDamageAndLeavesEvents)
{
    Start({});
    gentity *attacker = Player(0, -100, 0, 0);
    attacker->state.weapon = rifle;
    gentity *victim = Player(1, -30, 0, 0);
    GameHarness_TakeEvents(&harness);
    const int sequence = attacker->client->ps.eventSequence;
    G_PlayerMelee(attacker, level.time);
    ASSERT_EQ(g_fireTestDamage.size(), 1u);
    EXPECT_EQ(g_fireTestDamage[0].meansOfDeath, MOD_MELEE);
    EXPECT_GE(g_fireTestDamage[0].damage, 100);
    EXPECT_LE(g_fireTestDamage[0].damage, 104);
    EXPECT_EQ(Events(EV_MELEE_HIT).size(), 1u);
    EXPECT_EQ(Events(EV_MELEE_HIT)[0]->state.otherEntityNum, 1);
    EXPECT_EQ(attacker->client->ps.events[sequence & 3], EV_MELEE_BLOOD);

    // Damage varies by 0 to 4 over many swings.
    int low = 1000;
    int high = 0;
    for (int i = 0; i < 200; ++i)
    {
        g_fireTestDamage.clear();
        G_PlayerMelee(attacker, level.time);
        ASSERT_EQ(g_fireTestDamage.size(), 1u);
        low = std::min(low, g_fireTestDamage[0].damage);
        high = std::max(high, g_fireTestDamage[0].damage);
        for (gentity *event : Events(EV_MELEE_HIT))
            G_ReleaseEntity(event);
    }
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 104);

    // Out of reach (64) nothing is hit; a box that takes no damage is a miss event.
    g_fireTestDamage.clear();
    G_UnlinkEntity(victim);
    gentity *crate = Target(0, 0);
    crate->takeDamage = 0;
    G_PlayerMelee(attacker, level.time);
    EXPECT_TRUE(g_fireTestDamage.empty());
    EXPECT_TRUE(Events(EV_MELEE_MISS).empty());
    const float closer[3] = {-40, 0, 0};
    G_UnlinkEntity(attacker);
    G_SetEntityOrigin(attacker, closer);
    Vec3_Copy(closer, attacker->client->ps.origin);
    G_LinkEntity(attacker);
    G_PlayerMelee(attacker, level.time);
    EXPECT_TRUE(g_fireTestDamage.empty());
    ASSERT_EQ(Events(EV_MELEE_MISS).size(), 1u);
    EXPECT_EQ(Events(EV_MELEE_MISS)[0]->state.otherEntityNum, G_EntityNumber(crate));
}

TEST_F(GameWeaponFire, AMeleeWithoutWidthOrHeightTracesOneRay)
{
    Start({});
    gentity *attacker = Player(0, -100, 0, 0);
    attacker->state.weapon = rifle;
    // A thin post beside the line: only the side rays reach it.
    gentity *post = Target(-50, 0);
    const float mins[3] = {-2, 4, 0};
    const float maxs[3] = {2, 12, 100};
    G_UnlinkEntity(post);
    Vec3_Copy(mins, post->mins);
    Vec3_Copy(maxs, post->maxs);
    G_LinkEntity(post);
    WeaponFireContext context;
    context.weapon = BG_GetWeaponDef(rifle);
    G_GetPlayerViewOrigin(&attacker->client->ps, context.origin);
    Angles_ToVectors(attacker->client->ps.viewangles, context.forward, context.right, context.up);
    EXPECT_EQ(G_MeleeHitEntity(attacker, &context, 64, 0, 0), nullptr);
    EXPECT_EQ(G_MeleeHitEntity(attacker, &context, 64, 10, 10), post);
}

TEST_F(GameWeaponFire, ATurretShotGoesAlongItsUsersView)
{
    Start({});
    gentity *user = Player(0, -400, 0, 0);
    gentity *turret = Target(-380, 0);
    turret->contents = 0;
    G_LinkEntity(turret);
    turret->state.weapon = pistol;
    gentity *target = Target(0, 0);
    G_FireTurretShot(turret, user, 0.0f);
    EXPECT_EQ(Damaged(target), 20);
    ASSERT_FALSE(g_fireTestDamage.empty());
    EXPECT_EQ(g_fireTestDamage[0].attacker, 0); // credited to the user
}

TEST_F(GameWeaponFire, LivingEnemies)
{
    Start({});
    gentity *a = Player(0, -100, 0, 0, TEAM_AXIS);
    gentity *b = Player(1, 100, 0, 0, TEAM_ALLIES);
    gentity *box = Target(0, 200);
    EXPECT_EQ(G_IsLivingEnemyPlayer(b, a), 1);
    EXPECT_EQ(G_IsLivingEnemyPlayer(a, a), 0);
    EXPECT_EQ(G_IsLivingEnemyPlayer(box, a), 0);
    b->client->sess.cs.team = TEAM_AXIS;
    EXPECT_EQ(G_IsLivingEnemyPlayer(b, a), 0);
    b->client->sess.cs.team = TEAM_ALLIES;
    b->client->ps.pm_type = PM_DEAD;
    EXPECT_EQ(G_IsLivingEnemyPlayer(b, a), 0);
    b->client->ps.pm_type = 0;
    b->takeDamage = 0;
    EXPECT_EQ(G_IsLivingEnemyPlayer(b, a), 0);

    float v[3] = {3, 4, 7};
    Vec2_FastNormalize(v);
    EXPECT_NEAR(v[0], 0.6f, 2e-3f);
    EXPECT_NEAR(v[1], 0.8f, 2e-3f);
    EXPECT_FLOAT_EQ(v[2], 7.0f);
}

TEST_F(GameWeaponFire, AMeleeChargeNeedsALivingOpponentAlongItsYaw)
{
    Start({});
    gentity *attacker = Player(0, 0, 0, 0, TEAM_AXIS);
    gentity *enemy = Player(1, 150, 0, 0, TEAM_ALLIES);
    struct Case
    {
        float yaw;
        int distance;
        int enemyTeam;
        bool kept;
    };
    const Case cases[] = {
        {0, 100, TEAM_ALLIES, true},    // 150 ahead: within 100 + the melee range
        {10, 100, TEAM_ALLIES, true},   // a little off the yaw
        {180, 100, TEAM_ALLIES, false}, // behind
        {90, 100, TEAM_ALLIES, false},  // beside
        {0, 50, TEAM_ALLIES, false},    // out of reach
        {0, 100, TEAM_AXIS, false},     // a teammate
    };
    for (const Case &c : cases)
    {
        enemy->client->sess.cs.team = c.enemyTeam;
        UserCmd cmd = GameHarness_Command(&harness);
        cmd.meleeChargeYaw = c.yaw;
        cmd.meleeChargeDist = static_cast<uint8_t>(c.distance);
        G_CheckMeleeCharge(attacker, &cmd);
        EXPECT_EQ(cmd.meleeChargeDist, c.kept ? c.distance : 0) << c.yaw << " " << c.distance;
    }
    enemy->client->sess.cs.team = TEAM_ALLIES;
    enemy->client->ps.pm_type = PM_DEAD;
    UserCmd cmd = GameHarness_Command(&harness);
    cmd.meleeChargeDist = 100;
    G_CheckMeleeCharge(attacker, &cmd);
    EXPECT_EQ(cmd.meleeChargeDist, 0); // the dead are no target

    // The reach and the side room are inclusive: on each edge, and one past it.
    enemy->client->ps.pm_type = PM_NORMAL;
    const float reach = 100.0f + bgDvars.player_meleeRange->current.value;
    const struct
    {
        float x, y;
        bool kept;
    } edges[] = {{reach, 0, true}, {reach + 1, 0, false}, {100, 64, true}, {100, 65, false}};
    for (const auto &e : edges)
    {
        enemy->currentOrigin[0] = attacker->currentOrigin[0] + e.x;
        enemy->currentOrigin[1] = attacker->currentOrigin[1] + e.y;
        UserCmd edge = GameHarness_Command(&harness);
        edge.meleeChargeYaw = 0.0f;
        edge.meleeChargeDist = 100;
        G_CheckMeleeCharge(attacker, &edge);
        EXPECT_EQ(edge.meleeChargeDist, e.kept ? 100 : 0) << e.x << " " << e.y;
    }
}

TEST_F(GameWeaponFire, ADyingPlayerDropsHisCookedGrenade)
{
    Start({});
    gentity *player = Shooter(frag);
    player->client->ps.grenadeTimeLeft = 1200;
    player->client->ps.weaponModels[frag] = 2;
    G_DropLiveGrenadesOnDeath(player, MOD_RIFLE_BULLET);
    gentity *grenade = NewestMissile();
    ASSERT_NE(grenade, nullptr);
    EXPECT_EQ(grenade->state.weapon, frag);
    EXPECT_EQ(grenade->state.weaponModel, 2);
    EXPECT_EQ(grenade->nextThink, level.time + 1200);
    EXPECT_FLOAT_EQ(grenade->currentOrigin[2], player->currentOrigin[2] + 40.0f);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_LE(std::fabs(grenade->state.lerp.pos.trDelta[axis]), 160.0f);
    G_ReleaseEntity(grenade);
    player->client->ps.grenadeTimeLeft = 0;
    G_DropLiveGrenadesOnDeath(player, MOD_RIFLE_BULLET);
    EXPECT_EQ(NewestMissile(), nullptr);

    // The perk drops its grenade with the full fuse, except at a suicide.
    player->client->ps.perks = 1 << PERK_GRENADEPULLDEATH;
    SetDvar("perk_grenadeDeath", "frag_mp");
    G_DropLiveGrenadesOnDeath(player, MOD_SUICIDE);
    EXPECT_EQ(NewestMissile(), nullptr);
    AnimClientInfo *anim = G_AnimClientInfo(player->client->ps.clientNum);
    anim->conditions[ANIM_COND_PERK] = ~0ull;
    G_SetupServerAnimContext();
    G_DropLiveGrenadesOnDeath(player, MOD_RIFLE_BULLET);
    G_ClearCurrentAnimContext();
    grenade = NewestMissile();
    ASSERT_NE(grenade, nullptr);
    EXPECT_EQ(grenade->nextThink, level.time + 3500);
    // The body holds the pulled grenade: the perk condition's whole 64-bit
    // value is GRENADEDEATH (2), for the death animation chosen next.
    EXPECT_EQ(anim->conditions[ANIM_COND_PERK], 2u);
    G_ReleaseEntity(grenade);

    // A perk naming no registered weapon drops nothing.
    SetDvar("perk_grenadeDeath", "no_such_weapon_mp");
    G_DropLiveGrenadesOnDeath(player, MOD_RIFLE_BULLET);
    EXPECT_EQ(NewestMissile(), nullptr);
    player->client->ps.perks = 0;

    // A cooked offhand grenade is the one dropped, whatever weapon is up.
    player->client->ps.weapon = 0;
    player->client->ps.offHandIndex = frag;
    player->client->ps.weapFlags |= 0x2;
    player->client->ps.grenadeTimeLeft = 800;
    G_DropLiveGrenadesOnDeath(player, MOD_RIFLE_BULLET);
    grenade = NewestMissile();
    ASSERT_NE(grenade, nullptr);
    EXPECT_EQ(grenade->state.weapon, frag);
    EXPECT_EQ(grenade->nextThink, level.time + 800);
}

TEST(GameWeaponAccuracy, GraphTextsAreCheckedForCountAndRange)
{
    EngineEnv_StartCommonServices();
    struct Case
    {
        int count;
        int knots;
        float lastX;
        bool ok;
    };
    const Case cases[] = {
        {15, 15, 1.0f, true},  // the most there may be
        {16, 16, 1.0f, false}, // one too many
        {4, 4, 0.9f, false},   // the range must end at 1
        {5, 4, 1.0f, false},   // fewer than the count
        {0, 0, 1.0f, false},   // no knot at all
        {1, 1, 1.0f, true},
    };
    for (const Case &c : cases)
    {
        const std::string text = AccuracyText(c.count, c.knots, c.lastX).substr(14);
        float knots[16][2] = {};
        int count = -1;
        EXPECT_EQ(G_ParseWeaponAccuracyGraph(text.c_str(), "test", knots, &count), c.ok) << c.count << " " << c.knots;
        if (c.ok)
        {
            EXPECT_EQ(count, c.knots);
            EXPECT_FLOAT_EQ(knots[c.knots - 1][0], 1.0f);
            EXPECT_FLOAT_EQ(knots[c.knots - 1][1], 0.5f);
        }
    }
    float knots[16][2] = {};
    int count = -1;
    EXPECT_TRUE(G_ParseWeaponAccuracyGraph("2 0 0.25 1 1 }", "test", knots, &count));
    EXPECT_EQ(count, 2);
    // A last knot without its y value is no knot, whatever ends the list.
    EXPECT_FALSE(G_ParseWeaponAccuracyGraph("2 0 0.25 1", "test", knots, &count));
    EXPECT_FALSE(G_ParseWeaponAccuracyGraph("2 0 0.25 1 }", "test", knots, &count));
}

// A refused graph says why, on the server's console, under its file's path.
TEST(GameWeaponAccuracy, RefusedGraphsSayWhy)
{
    EngineEnv_StartCommonServices();
    const std::string sixteen = AccuracyText(16, 16, 1.0f).substr(14);
    const std::string fifteenThenX = AccuracyText(15, 15, 1.0f).substr(14) + " 1";
    const struct
    {
        std::string text;
        const char *printed;
    } cases[] = {
        {sixteen, "WARNING: \"g.accu\" has too many graph knots\n"},
        {fifteenThenX, "WARNING: \"g.accu\" has too many graph knots\n"}, // the x of a 16th knot
        {"3 0 0.5 1 0.5", "\"g.accu\" Error in parsing an ai weapon accuracy file\n"},
        {"", "\"g.accu\" Error in parsing an ai weapon accuracy file\n"},
        {"} 1 0.5", "\"g.accu\" Error in parsing an ai weapon accuracy file\n"},
        {"one 1 0.5", "\"g.accu\" Error in parsing an ai weapon accuracy file\n"},
        {"2 0 0.5 0.9 0.5", "\"g.accu\" Range must be 0.0 to 1.0\n"},
        {"2 1 0.5 0.5 0.5", "\"g.accu\" Range must be 0.0 to 1.0\n"}, // out of order, ends below 1
        {"1 nan 0.5", "\"g.accu\" Range must be 0.0 to 1.0\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        float knots[16][2] = {};
        int count = -1;
        EngineEnv_StartPrintCollect();
        EXPECT_FALSE(G_ParseWeaponAccuracyGraph(c.text.c_str(), "g.accu", knots, &count));
        const std::string printed = EngineEnv_Printed();
        EngineEnv_StopPrintCollect();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(count, -1) << "a refused graph gives no count";
    }
    EngineEnv_StopCommonServices();
}

TEST_F(GameWeaponFire, AccuracyFilesAreReadForBulletAndProjectileWeaponsOnly)
{
    // After the tag the graph has a buffer of 8192: 8191 characters and its end fit.
    std::string longest = AccuracyText(3, 3, 1.0f);
    longest.append(14 + 8191 - longest.size(), ' ');
    const std::string longText = longest + " ";
    Start({}, {{"accuracy/aivsai/good.accu", AccuracyText(3, 3, 1.0f)},
               {"accuracy/aivsai/bad_tag.accu", "WEAPONFILE\n1\n1 1\n"},
               {"accuracy/aivsai/long.accu", longText},
               {"accuracy/aivsai/longest.accu", longest},
               {"accuracy/aivsai/short.accu", "WEAPON"}});
    struct Case
    {
        const char *name;
        int weapon;
        bool ok;
        int count;
        const char *printed; // the warning a refused file prints
    };
    const char *const missing = "WARNING: Could not load ai weapon accuracy file 'accuracy/aivsai/missing.accu'\n";
    const char *const notOne = "\" does not appear to be an ai weapon accuracy file\n";
    const char *const tooLong =
        "WARNING: \"accuracy/aivsai/long.accu\" Is too long of an ai weapon accuracy file to parse\n";
    const Case cases[] = {
        {"good.accu", rifle, true, 3, ""},         {"good.accu", rocket, true, 3, ""},
        {"missing.accu", rifle, false, 0, missing}, {"missing.accu", frag, true, 0, ""},
        {"", rifle, true, 0, ""},                  {"bad_tag.accu", rifle, false, 0, notOne},
        {"long.accu", rifle, false, 0, tooLong},   {"short.accu", rifle, false, 0, notOne},
        {"longest.accu", rifle, true, 3, ""},
    };
    for (const Case &c : cases)
    {
        float knots[16][2] = {};
        int count = -1;
        EngineEnv_StartPrintCollect();
        EXPECT_EQ(G_ReadWeaponAccuracyFile(c.name, BG_GetWeaponDef(c.weapon), "aivsai", knots, &count), c.ok)
            << c.name;
        const std::string printed = EngineEnv_Printed();
        EngineEnv_StopPrintCollect();
        EXPECT_EQ(count, c.count) << c.name;
        if (*c.printed)
        {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << c.name << ": " << printed;
        }
        else
        {
            EXPECT_EQ(printed.find("WARNING"), std::string::npos) << c.name << ": " << printed;
        }
    }

    // A weapon naming the graph gets its knots at load.
    WeaponDef *def = BG_GetWeaponDef(rifle);
    def->aiVsAiAccuracyGraph = "good.accu";
    ASSERT_TRUE(G_LoadWeaponAccuracyGraphs(def));
    EXPECT_EQ(def->accuracyGraphKnotCount[0], 3);
    EXPECT_EQ(def->accuracyGraphKnots[0], def->baseAccuracyGraphKnots[0]);
    EXPECT_FLOAT_EQ(def->accuracyGraphKnots[0][2][0], 1.0f);
    EXPECT_EQ(def->accuracyGraphKnotCount[1], 0);
    def->aiVsPlayerAccuracyGraph = "missing.accu";
    EXPECT_FALSE(G_LoadWeaponAccuracyGraphs(def));
}
} // namespace
