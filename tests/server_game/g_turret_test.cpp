// Turrets: the arc test and the user checks, mounting with its view clamp,
// the idle gun's return, fire timing by fire type, the loop and stop sounds,
// and dismounting (also when the turret is freed).
#include "server_game/g_turret.h"

#include "player/bg_weapons.h"
#include "server_game/g_client.h"
#include "server_game/g_items.h"
#include "server_game/g_use.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
class GameTurret : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Gunner"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, -40.0f, 0.0f, 0.125f, 0.0f);
        player = &g_entities[0];
        g_clients[0].ps.groundEntityNum = ENTITYNUM_WORLD;
        // The turret's weapon: slot 0's record stands in for a turret weapon file.
        weapon = BG_GetWeaponDef(0);
        saved = *weapon;
        weapon->fireTime = 120;
        weapon->fireType = 0;
        turret = G_Spawn();
        turret->turret = &g_turrets[0];
        g_turrets[0] = TurretRecord{};
        record = &g_turrets[0];
        record->inUse = 1;
        record->yawMin = -45.0f;
        record->yawMax = 45.0f;
        record->pitchMin = -30.0f;
        record->pitchMax = 20.0f;
        record->prevStance = -1;
        record->loopFireSound = 3;
        record->stopFireSound = 4;
        turret->state.eType = ET_MG42;
        turret->handler = ENT_HANDLER_TURRET;
        turret->nextThink = level.time + TURRET_STEP_MSEC;
    }
    void TearDown() override
    {
        if (weapon)
            *weapon = saved;
        GameHarness_Stop(&harness);
    }
    void Mount()
    {
        ASSERT_TRUE(G_TurretAcceptsUser(turret, player));
        G_TurretUse(turret, player, player);
    }
    int Fire(int frames, bool held)
    {
        int shots = 0;
        for (int i = 0; i < frames; ++i)
        {
            g_clients[0].buttons = held ? 1 : 0;
            G_TurretUserFrame(player, turret);
            shots += (turret->state.lerp.eFlags & 0x40) ? 1 : 0;
        }
        return shots;
    }

    GameHarness harness;
    gentity *player = nullptr;
    gentity *turret = nullptr;
    TurretRecord *record = nullptr;
    WeaponDef *weapon = nullptr;
    WeaponDef saved{};
};

TEST_F(GameTurret, UsersWithinTheArcOnTheGroundWithoutAGrenade)
{
    const struct
    {
        float degreesOff;
        bool accepted;
    } cases[] = {{0.0f, true}, {40.0f, true}, {-40.0f, true}, {50.0f, false}, {180.0f, false}};
    for (const auto &c : cases)
    {
        const float r = c.degreesOff * static_cast<float>(M_PI / 180.0);
        const float at[3] = {-40.0f * std::cos(r), -40.0f * std::sin(r), 0.125f};
        G_SetEntityOrigin(player, at);
        EXPECT_EQ(G_TurretUserWithinArc(turret, player), c.accepted) << c.degreesOff;
    }
    G_SetEntityOrigin(player, (const float[3]){-40.0f, 0.0f, 0.125f});
    EXPECT_TRUE(G_TurretAcceptsUser(turret, player));
    g_clients[0].ps.grenadeTimeLeft = 500;
    EXPECT_FALSE(G_TurretAcceptsUser(turret, player));
    g_clients[0].ps.grenadeTimeLeft = 0;
    g_clients[0].ps.groundEntityNum = ENTITYNUM_NONE;
    EXPECT_FALSE(G_TurretAcceptsUser(turret, player));
}

TEST_F(GameTurret, ViewClampKeepsWideArcsAroundTheGun)
{
    const struct
    {
        float turretYaw, arcMin, arcMax, base, range;
    } cases[] = {
        {0.0f, -45.0f, 45.0f, 0.0f, 45.0f},
        {90.0f, -90.0f, 90.0f, 90.0f, 90.0f},   // 180 in all: still centred on the gun
        {0.0f, -180.0f, 180.0f, 0.0f, 180.0f},  // all round
        {350.0f, -10.0f, 30.0f, 0.0f, 20.0f},
    };
    for (const auto &c : cases)
    {
        float base, range;
        G_TurretViewClamp(c.turretYaw, c.arcMin, c.arcMax, &base, &range);
        EXPECT_NEAR(base, c.base, 0.001f) << c.turretYaw << " " << c.arcMax;
        EXPECT_NEAR(range, c.range, 0.001f);
    }
}

TEST_F(GameTurret, MountingLocksTheViewAndLeavingRestoresTheStance)
{
    g_clients[0].ps.pm_flags |= 0x2; // crouched
    g_clients[0].ps.viewangles[1] = 60.0f;
    Mount();
    const PlayerState &ps = g_clients[0].ps;
    EXPECT_EQ(ps.viewlocked, 1);
    EXPECT_EQ(ps.viewlocked_entNum, G_EntityNumber(turret));
    EXPECT_EQ(ps.eFlags & 0x300, 0x300);
    EXPECT_EQ(turret->active, 1);
    EXPECT_EQ(G_TurretGunAngles(turret)[1], 45.0f); // held to the left arc
    EXPECT_FALSE(G_TurretAcceptsUser(turret, player));

    G_SetEntityOrigin(player, (const float[3]){-30.0f, 5.0f, 0.125f});
    G_TurretDismountUser(turret);
    EXPECT_EQ(ps.eFlags & 0x300, 0);
    EXPECT_EQ(ps.viewlocked, 0);
    EXPECT_EQ(ps.viewlocked_entNum, ENTITYNUM_NONE);
    EXPECT_EQ(ps.pm_flags & 0x3, 0x2);
    EXPECT_EQ(ps.viewHeightTarget, 40);
    EXPECT_NEAR(player->currentOrigin[0], -40.0f, 0.01f);
    EXPECT_EQ(turret->active, 0);
    EXPECT_EQ(G_EntityHandleTarget(&turret->owner), nullptr);
}

TEST_F(GameTurret, FireTimingByFireType)
{
    Mount();
    // Full auto, fireTime 120 counted down in 50 ms steps: a shot every 150 ms.
    EXPECT_EQ(Fire(9, true), 3);
    // The loop sound lasts 3 x 120 ms after the last shot, then the stop sound once.
    Fire(1, false);
    int stops = 0;
    int loops = 0;
    for (int i = 0; i < 12; ++i)
    {
        const int before = turret->state.eventSequence;
        G_TurretLoopSoundFrame(turret);
        loops += turret->state.loopSound == 3;
        stops += turret->state.eventSequence != before;
    }
    EXPECT_EQ(stops, 1);
    EXPECT_GE(loops, 5);

    // Single shot: one per press.
    weapon->fireType = 1;
    Fire(3, false);
    EXPECT_EQ(Fire(10, true), 1);
    Fire(1, false);
    EXPECT_EQ(Fire(1, true), 1);
}

TEST_F(GameTurret, AnIdleGunSwingsBackTenDegreesAStep)
{
    record->dropPitch = 0.0f;
    G_TurretGunAngles(turret)[1] = 25.0f;
    const float expected[] = {15.0f, 5.0f, 0.0f};
    for (float yaw : expected)
    {
        G_TurretIdleThink(turret);
        EXPECT_FLOAT_EQ(G_TurretGunAngles(turret)[1], yaw);
    }
}

TEST(TurretPlacement, YawVariants)
{
    const float nan = std::nanf("");
    const struct
    {
        float yaw, inc;
        int k;
        float frac;
    } cases[] = {
        {0.0f, 45.0f, 1, 0.5f}, {22.5f, 45.0f, 2, 0.0f}, {40.0f, 45.0f, 2, 0.0f},
        {-67.5f, 45.0f, 0, 0.0f}, {-90.0f, 45.0f, 0, 0.0f}, {nan, 45.0f, 1, 0.0f},
        {10.0f, 0.0f, 1, 0.0f}, {10.0f, -5.0f, 1, 0.0f},
    };
    for (const auto &c : cases)
    {
        int k = -1;
        float frac = -1.0f;
        G_TurretYawVariant(c.yaw, c.inc, 3, &k, &frac);
        EXPECT_EQ(k, c.k) << c.yaw << " " << c.inc;
        EXPECT_NEAR(frac, c.frac, 1e-5f) << c.yaw << " " << c.inc;
    }
}

TEST(TurretPlacement, HeightVariants)
{
    // Root heights by child; the visit runs from the last child to the first.
    const float heights[3] = {-10.0f, -20.0f, -40.0f};
    const struct
    {
        float target;
        int child, previous;
        float weight;
    } cases[] = {
        {-50.0f, 2, -1, 1.0f}, // the last child already reaches it
        {-25.0f, 1, 2, 0.75f}, // between -40 and -20: 0.75 to the higher
        {-5.0f, 0, -1, 1.0f},  // none reaches it: the first child alone
    };
    for (const auto &c : cases)
    {
        int child, previous;
        float weight;
        G_TurretHeightVariant(heights, 3, c.target, &child, &previous, &weight);
        EXPECT_EQ(child, c.child) << c.target;
        EXPECT_EQ(previous, c.previous) << c.target;
        EXPECT_NEAR(weight, c.weight, 1e-5f) << c.target;
    }
}

TEST_F(GameTurret, FreeingAUsedTurretDismountsFirst)
{
    Mount();
    G_ReleaseEntity(turret);
    EXPECT_EQ(g_clients[0].ps.eFlags & 0x300, 0);
    EXPECT_EQ(player->active, 0);
    EXPECT_EQ(record->inUse, 0);
}

// What the damage of the turret's shot frees, as a script woken by the
// damage notify may.
gentity *g_freedByTheShot = nullptr;
void FreeOnPain(gentity *, gentity *, int, const float *, int, const float *, int, int)
{
    G_ReleaseEntity(g_freedByTheShot);
}

TEST_F(GameTurret, AShotWhoseDamageFreesTheTurretEndsItsFrame)
{
    weapon->weaponType = WEAPTYPE_BULLET;
    weapon->damage = 10;
    gentity *target = G_Spawn();
    target->takeDamage = 1;
    target->health = 1000;
    target->contents = 1;
    Vec3_Set(target->mins, -16.0f, -16.0f, -64.0f);
    Vec3_Set(target->maxs, 16.0f, 16.0f, 64.0f);
    G_SetEntityOrigin(target, (const float[3]){150.0f, 0.0f, 40.0f});
    G_LinkEntity(target);
    const EntityPainFunc savedPain = entityHandlers[target->handler].pain;
    entityHandlers[target->handler].pain = FreeOnPain;
    g_freedByTheShot = turret;
    Mount();
    g_clients[0].buttons = 1;
    G_RunUsedTurret(turret);
    entityHandlers[target->handler].pain = savedPain;
    EXPECT_FALSE(turret->inUse);
    EXPECT_EQ(g_clients[0].ps.eFlags & 0x300, 0);
    EXPECT_EQ(player->active, 0);
    EXPECT_EQ(target->health, 990);
}

// A user who turns spectator leaves the world without his turret's frame; his
// next spawn still gives the turret back.
TEST_F(GameTurret, ASpectatorsNextSpawnGivesHisTurretBack)
{
    Mount();
    g_clients[0].sess.sessionState = SESS_STATE_SPECTATOR;
    G_FinishClientFrame(player);
    EXPECT_EQ(g_clients[0].ps.otherFlags & 0x4, 0);
    g_clients[0].sess.sessionState = SESS_STATE_PLAYING;
    GameHarness_Spawn(&harness, 0, -40.0f, 0.0f, 0.125f, 0.0f);
    EXPECT_EQ(turret->active, 0);
    EXPECT_EQ(G_EntityHandleTarget(&turret->owner), nullptr);
    EXPECT_EQ(player->active, 0);
}

// A script's "useby" reaches the use slot without the use test: a turret
// already in use keeps its user, and a user already on a turret stays on it.
TEST_F(GameTurret, UseRefusesATakenTurretAndABusyUser)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Second"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, -40.0f, 10.0f, 0.125f, 0.0f);
    gentity *second = &g_entities[1];
    Mount();
    G_TurretUse(turret, second, second);
    EXPECT_EQ(G_EntityHandleTarget(&turret->owner), player);
    EXPECT_EQ(second->active, 0);
    EXPECT_EQ(g_clients[1].ps.eFlags & 0x300, 0);

    gentity *other = G_Spawn();
    other->turret = &g_turrets[1];
    g_turrets[1] = TurretRecord{};
    g_turrets[1].inUse = 1;
    g_turrets[1].prevStance = -1;
    other->state.eType = ET_MG42;
    G_TurretUse(other, player, player);
    EXPECT_EQ(other->active, 0);
    EXPECT_EQ(G_EntityHandleTarget(&other->owner), nullptr);
    EXPECT_EQ(g_clients[0].ps.viewlocked_entNum, G_EntityNumber(turret));
}

// A map turret's arcs from its keys: a negative arc is cut to 0 and one that
// reads as NaN is 0 too, so the gun and the user's view stay held; a NaN
// spread is no spread.
TEST(TurretSpawn, MapArcsAreCutToTheirSignsAndNaNIsZero)
{
    const WeaponTestFile gun =
        WeaponFile_Rifle("mg_arcs_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "45"}});
    GameHarness_AddPackFiles({{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)}});
    GameHarness harness;
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness,
                                      "{\n\"classname\" \"worldspawn\"\n}\n"
                                      "{\n\"classname\" \"misc_turret\"\n\"weaponinfo\" \"mg_arcs_mp\"\n"
                                      "\"rightarc\" \"nan\"\n\"leftarc\" \"-10\"\n\"toparc\" \"nan\"\n"
                                      "\"bottomarc\" \"30\"\n\"playerSpread\" \"nan\"\n}\n",
                                      &error))
        << error;
    gentity *turret = GameHarness_FindClass("misc_turret");
    ASSERT_NE(turret, nullptr);
    const TurretRecord *record = G_TurretRecord(turret);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->yawMin, 0.0f);
    EXPECT_EQ(record->yawMax, 0.0f);
    EXPECT_EQ(record->pitchMin, 0.0f);
    EXPECT_EQ(record->pitchMax, 30.0f);
    EXPECT_EQ(record->playerSpread, 0.0f);
    GameHarness_Stop(&harness);
}

// A map turret naming a weapon that is no turret weapon drops the map with the
// script error's text: no script is running to take the error.
TEST(TurretSpawn, AMapTurretWithAnotherWeaponDropsTheMap)
{
    const WeaponTestFile rifle = WeaponFile_Rifle("not_a_turret_mp", {});
    GameHarness_AddPackFiles({{"weapons/mp/" + rifle.name, WeaponFile_Text(rifle.keys)}});
    GameHarness harness;
    std::string error;
    EXPECT_FALSE(GameHarness_StartRoom(&harness,
                                       "{\n\"classname\" \"worldspawn\"\n}\n"
                                       "{\n\"classname\" \"misc_turret\"\n\"weaponinfo\" \"not_a_turret_mp\"\n}\n",
                                       &error));
    EXPECT_NE(error.find("weapon 'not_a_turret_mp' isn't a turret"), std::string::npos) << error;
    GameHarness_Stop(&harness);
}

// The turret as the use code finds it: linked, solid to use, with a weapon
// whose files give the mount and leave hints.
class GameTurretUse : public GameTurret
{
protected:
    void SetUp() override
    {
        const WeaponTestFile gun = WeaponFile_Rifle(
            "mg_test_mp", {{"useHintString", "Press to mount"}, {"dropHintString", "Press to leave"}});
        GameHarness_AddPackFiles({{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)}});
        GameTurret::SetUp();
        gunWeapon = G_FindItemWeapon("mg_test_mp", true);
        ASSERT_NE(gunWeapon, 0);
        turret->state.weapon = gunWeapon;
        turret->contents = 0x200004;
        Vec3_Set(turret->mins, -32.0f, -32.0f, 0.0f);
        Vec3_Set(turret->maxs, 32.0f, 32.0f, 56.0f);
        G_LinkEntity(turret);
        Dvar_AssignTextByName("g_useholdtime", "0", DVAR_SOURCE_INTERNAL);
        Dvar_AssignTextByName("g_useholdspawndelay", "0", DVAR_SOURCE_INTERNAL);
    }
    int Slot(const char *text)
    {
        int slot = -1;
        EXPECT_TRUE(G_HintStringIndex(text, &slot));
        return slot;
    }
    void PressUse()
    {
        g_clients[0].latchedButtons = 0x20;
        g_clients[0].buttons = 0x20;
        G_HandleClientUse(player);
        g_clients[0].latchedButtons = 0;
        g_clients[0].oldButtons = 0x20;
    }
    int gunWeapon = 0;
};

TEST_F(GameTurretUse, TheHintShowsTheGunOnlyToAnAcceptedUser)
{
    PlayerState &ps = g_clients[0].ps;
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps.cursorHintEntIndex, G_EntityNumber(turret));
    EXPECT_EQ(ps.cursorHint, gunWeapon + 4);
    EXPECT_EQ(ps.cursorHintString, Slot("Press to mount"));
    EXPECT_TRUE(turret->flags & FL_USE_HINT_TARGET);

    ps.grenadeTimeLeft = 300; // cooking a grenade: passed over
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps.cursorHint, 0);
    ps.grenadeTimeLeft = 0;

    G_SetEntityOrigin(player, (const float[3]){40.0f, 0.0f, 0.125f}); // in front of the gun
    ps.origin[0] = 40.0f;
    ps.viewangles[1] = 180.0f;
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps.cursorHint, 0);
}

TEST_F(GameTurretUse, UseMountsAndTheMountedHintShowsHowToLeave)
{
    PlayerState &ps = g_clients[0].ps;
    G_UpdateClientUseHint(player);
    PressUse();
    ASSERT_EQ(player->active, 1);
    EXPECT_EQ(turret->active, 1);
    EXPECT_EQ(G_EntityHandleTarget(&turret->owner), player);
    EXPECT_FALSE(G_EntityHandleIsSet(&g_clients[0].useTarget));

    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps.cursorHintEntIndex, ENTITYNUM_NONE);
    EXPECT_EQ(ps.cursorHint, gunWeapon + 4);
    EXPECT_EQ(ps.cursorHintString, Slot("Press to leave"));

    // The next press asks him to leave; the turret's frame lets him go.
    g_clients[0].buttons = 0;
    G_HandleClientUse(player);
    PressUse();
    EXPECT_EQ(player->active, 2);
    G_RunUsedTurret(turret);
    EXPECT_EQ(player->active, 0);
    EXPECT_EQ(turret->active, 0);
}

TEST_F(GameTurretUse, AUserRefusedDuringTheHoldIsNotMounted)
{
    G_UpdateClientUseHint(player);
    ASSERT_EQ(g_clients[0].ps.cursorHintEntIndex, G_EntityNumber(turret));
    // Between the hint and the use he jumped.
    g_clients[0].ps.groundEntityNum = ENTITYNUM_NONE;
    G_UseEntity(turret, player);
    EXPECT_EQ(player->active, 0);
    EXPECT_EQ(turret->active, 0);
    EXPECT_FALSE(G_EntityHandleIsSet(&g_clients[0].useTarget));

    // Another user took it meanwhile.
    g_clients[0].ps.groundEntityNum = ENTITYNUM_WORLD;
    turret->active = 1;
    G_UseEntity(turret, player);
    EXPECT_EQ(player->active, 0);
}
} // namespace
