// Turrets: the arc test and the user checks, mounting with its view clamp
// and stance bits, the idle gun's return and its rest pitch, following a
// link, fire timing by fire type, a shot's frame and a launcher's rocket, the
// loop and stop sounds, dismounting (also when the turret is freed or its
// user leaves), and map turrets' keys and errors.
#include "server_game/g_turret.h"

#include "player/bg_weapons.h"
#include "server_game/g_client.h"
#include "server_game/g_items.h"
#include "server_game/g_missile.h"
#include "server_game/g_taglink.h"
#include "server_game/g_use.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/weapon_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

// The turret's stance decides the mounted bits: prone alone, crouch alone,
// both standing; the other bit a user brought along is cleared.
TEST_F(GameTurret, MountedBitsFollowTheTurretsStance)
{
    const struct
    {
        int stance, before, after;
    } cases[] = {{2, 0x200, 0x100}, {1, 0x100, 0x200}, {0, 0, 0x300}};
    for (const auto &c : cases)
    {
        record->stance = c.stance;
        g_clients[0].ps.eFlags = (g_clients[0].ps.eFlags & ~0x300) | c.before;
        Mount();
        EXPECT_EQ(g_clients[0].ps.eFlags & 0x300, c.after) << c.stance;
        G_TurretDismountUser(turret);
        EXPECT_EQ(g_clients[0].ps.eFlags & 0x300, 0) << c.stance;
    }
}

// Leaving gives the user back the stance he mounted in, with its view height
// and the event that forces it on his client.
TEST_F(GameTurret, LeavingForcesTheStanceHeMountedIn)
{
    const struct
    {
        int pmFlags, viewHeight, event;
    } cases[] = {{0x1, 11, EV_STANCE_FORCE_PRONE}, {0x2, 40, EV_STANCE_FORCE_CROUCH}, {0x0, 60, EV_STANCE_FORCE_STAND}};
    PlayerState &ps = g_clients[0].ps;
    for (const auto &c : cases)
    {
        ps.pm_flags = (ps.pm_flags & ~0x3) | c.pmFlags;
        Mount();
        ps.pm_flags = (ps.pm_flags & ~0x3) | (c.pmFlags == 0x1 ? 0x2 : 0x1); // changed while mounted
        G_TurretDismountUser(turret);
        EXPECT_EQ(ps.pm_flags & 0x3, c.pmFlags) << c.event;
        EXPECT_EQ(ps.viewHeightTarget, c.viewHeight) << c.event;
        EXPECT_EQ(ps.events[(ps.eventSequence - 1) & 3], c.event);
        EXPECT_EQ(record->prevStance, -1) << c.event;
    }
}

// The user's frame lets him go when he asked to leave, when he is no longer
// playing or when he went into last stand; otherwise he stays on the gun.
TEST_F(GameTurret, TheUsersFrameLetsHimGoWhenHeCannotUseIt)
{
    const struct
    {
        const char *what;
        int active, sessionState, pmType;
        bool stays;
    } cases[] = {
        {"playing", 1, SESS_STATE_PLAYING, PM_NORMAL, true},
        {"asked to leave", 2, SESS_STATE_PLAYING, PM_NORMAL, false},
        {"dead", 1, SESS_STATE_DEAD, PM_NORMAL, false},
        {"in last stand", 1, SESS_STATE_PLAYING, PM_LASTSTAND, false},
    };
    GameClient &client = g_clients[0];
    for (const auto &c : cases)
    {
        Mount();
        player->active = c.active;
        client.sess.sessionState = c.sessionState;
        client.ps.pm_type = c.pmType;
        G_RunUsedTurret(turret);
        EXPECT_EQ(turret->active, c.stays ? 1 : 0) << c.what;
        EXPECT_EQ(G_EntityHandleTarget(&turret->owner), c.stays ? player : nullptr) << c.what;
        EXPECT_EQ(client.ps.eFlags & 0x300, c.stays ? 0x300 : 0) << c.what;
        EXPECT_EQ(client.ps.viewlocked_entNum, c.stays ? G_EntityNumber(turret) : ENTITYNUM_NONE) << c.what;
        client.sess.sessionState = SESS_STATE_PLAYING;
        client.ps.pm_type = PM_NORMAL;
        if (c.stays)
            G_TurretDismountUser(turret);
    }
}

// The first frame after mounting snaps the gun once (the teleport bit
// toggles); a shot's frame marks the turret as fired, locks the view as
// firing and tells the clients who fired; the next frame clears both. Frozen
// controls hold the fire.
TEST_F(GameTurret, AShotsFrameIsMarkedAndFrozenControlsHoldTheFire)
{
    Mount();
    const int toggle = turret->state.lerp.eFlags & 0x2;
    g_clients[0].ps.pm_flags |= 0x800;
    EXPECT_EQ(Fire(4, true), 0);
    EXPECT_NE(turret->state.lerp.eFlags & 0x2, toggle) << "snapped once";
    EXPECT_EQ(record->triggerHeld, 0);

    g_clients[0].ps.pm_flags &= ~0x800;
    const int sequence = turret->state.eventSequence;
    EXPECT_EQ(Fire(1, true), 1);
    EXPECT_NE(turret->state.lerp.eFlags & 0x2, toggle) << "no second snap";
    EXPECT_EQ(g_clients[0].ps.viewlocked, 2);
    EXPECT_EQ(record->loopSoundTimeLeft, 3 * 120);
    ASSERT_EQ(turret->state.eventSequence, (sequence + 1) & 0xFF);
    EXPECT_EQ(turret->state.events[sequence & 3], EV_FIRE_WEAPON_MG42);
    EXPECT_EQ(turret->state.eventParms[sequence & 3], G_EntityNumber(player));
    EXPECT_EQ(Fire(1, true), 0);
    EXPECT_EQ(g_clients[0].ps.viewlocked, 1);
}

// A user who leaves the game frees his turret: it is no longer active, has
// no owner, takes the next player and swings its gun back while idle.
TEST_F(GameTurret, AUserWhoLeavesTheGameFreesTheTurret)
{
    record->dropPitch = 0.0f;
    g_clients[0].ps.viewangles[1] = 30.0f;
    Mount();
    ASSERT_EQ(G_TurretGunAngles(turret)[1], 30.0f);
    GameHarness_ClientCommand(&harness, 0, "disconnect");
    ASSERT_FALSE(player->inUse);
    EXPECT_EQ(turret->active, 0);
    EXPECT_EQ(G_EntityHandleTarget(&turret->owner), nullptr);
    G_TurretIdleThink(turret);
    EXPECT_FLOAT_EQ(G_TurretGunAngles(turret)[1], 20.0f);

    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Next"), "");
    GameHarness_Begin(&harness, 1);
    GameHarness_Spawn(&harness, 1, -40.0f, 0.0f, 0.125f, 0.0f);
    g_clients[1].ps.groundEntityNum = ENTITYNUM_WORLD;
    ASSERT_TRUE(G_TurretAcceptsUser(turret, &g_entities[1]));
    G_TurretUse(turret, &g_entities[1], &g_entities[1]);
    EXPECT_EQ(G_EntityHandleTarget(&turret->owner), &g_entities[1]);
    EXPECT_EQ(g_clients[1].ps.viewlocked_entNum, G_EntityNumber(turret));
}

// A launcher turret's rocket belongs to the turret, starts on the user's
// line of sight as far out as the muzzle (the turret's origin, the fixture
// having no model), and gives the user no push-back.
TEST_F(GameTurret, ALaunchersRocketBelongsToTheTurretAndStartsOnTheSightLine)
{
    weapon->weaponType = WEAPTYPE_PROJECTILE;
    weapon->offhandClass = OFFHAND_NONE;
    weapon->projectileSpeed = 1000;
    weapon->projExplosionType = PROJEXP_ROCKET;
    weapon->projImpactExplode = 1;
    weapon->projectileLifetime = 10.0f;
    weapon->damage = 0;
    g_clients[0].ps.viewangles[0] = 10.0f;
    g_clients[0].ps.viewangles[1] = 20.0f;
    Mount();
    Vec3_Clear(g_clients[0].ps.velocity);
    float eye[3];
    G_GetPlayerViewOrigin(&g_clients[0].ps, eye);
    ASSERT_EQ(Fire(1, true), 1);
    gentity *rocket = nullptr;
    for (int i = 0; i < level.num_entities; ++i)
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_MISSILE)
            rocket = &g_entities[i];
    ASSERT_NE(rocket, nullptr);
    EXPECT_EQ(G_EntityHandleTarget(&rocket->owner), turret);
    float forward[3], start[3];
    Angles_ToVectors(g_clients[0].ps.viewangles, forward, nullptr, nullptr);
    Vec3_Subtract(rocket->state.lerp.pos.trBase, eye, start);
    EXPECT_NEAR(Vec3_Length(start), Vec3_PointDistance(turret->currentOrigin, eye), 0.01f);
    Vec3_NormalizeAndLength(start);
    EXPECT_GT(Vec3_Dot(start, forward), 0.9999f);
    EXPECT_TRUE(Vec3_Equal(g_clients[0].ps.velocity, (const float[3]){0.0f, 0.0f, 0.0f}));
}

// A turret linked to another entity follows it on its think, mounted or
// not; only the idle one swings its gun back.
TEST_F(GameTurret, ATurretFollowsWhatItIsLinkedToMountedOrNot)
{
    record->dropPitch = 0.0f;
    gentity *parent = G_Spawn();
    G_SetEntityOrigin(parent, (const float[3]){0.0f, 0.0f, 0.0f});
    ASSERT_EQ(G_LinkToTag(turret, parent, 0), 1);
    G_StoreTagOffset(turret);
    const struct
    {
        bool mounted;
        float parentX, gunYaw;
    } cases[] = {{false, 30.0f, 20.0f}, {true, 60.0f, 30.0f}};
    for (const auto &c : cases)
    {
        if (c.mounted)
        {
            const float behind[3] = {-10.0f, 0.0f, 0.125f};
            G_SetEntityOrigin(player, behind);
            g_clients[0].ps.viewangles[1] = 30.0f;
            Mount();
        }
        else
            G_TurretGunAngles(turret)[1] = 30.0f;
        const float to[3] = {c.parentX, 0.0f, 0.0f};
        G_SetEntityOrigin(parent, to);
        G_TurretIdleThink(turret);
        EXPECT_NEAR(turret->currentOrigin[0], c.parentX, 1e-4f) << c.mounted;
        EXPECT_FLOAT_EQ(G_TurretGunAngles(turret)[1], c.gunYaw) << c.mounted;
    }
}

// After a shot the loop sound plays for 3 x fireTime counted down in 50 ms
// frames, and the frame that brings the count to 0 or below ends it with the
// stop sound's event: 360 ms are seven frames, 300 ms five (the sixth lands
// on 0). A weapon without a stop sound plays that last frame too and ends
// quietly on the next.
TEST_F(GameTurret, TheLoopSoundLastsThreeFireTimesThenStopsOnce)
{
    const struct
    {
        int fireTime, stopSound, loopFrames;
    } cases[] = {{120, 4, 7}, {100, 4, 5}, {120, 0, 8}, {100, 0, 6}};
    for (const auto &c : cases)
    {
        weapon->fireTime = c.fireTime;
        record->stopFireSound = static_cast<uint8_t>(c.stopSound);
        record->loopSoundTimeLeft = 0;
        record->fireTimeLeft = 0;
        Mount();
        ASSERT_EQ(Fire(1, true), 1);
        EXPECT_EQ(record->loopSoundTimeLeft, 3 * c.fireTime);
        G_TurretDismountUser(turret);
        // Leaving silenced it; as the shot left it, the idle think plays it out.
        record->loopSoundTimeLeft = 3 * c.fireTime;
        int loops = 0, stops = 0, lastLoop = 0;
        for (int i = 1; i <= 12; ++i)
        {
            const int before = turret->state.eventSequence;
            G_TurretIdleThink(turret);
            if (turret->state.loopSound == 3)
            {
                ++loops;
                lastLoop = i;
            }
            if (turret->state.eventSequence != before)
            {
                ++stops;
                EXPECT_EQ(turret->state.events[before & 3], EV_SOUND_ALIAS);
                EXPECT_EQ(turret->state.eventParms[before & 3], 4);
                EXPECT_EQ(i, c.loopFrames + 1) << "the stop comes with the frame that ends the loop";
            }
        }
        EXPECT_EQ(loops, c.loopFrames) << c.fireTime << " " << c.stopSound;
        EXPECT_EQ(lastLoop, c.loopFrames) << c.fireTime << " " << c.stopSound;
        EXPECT_EQ(stops, c.stopSound ? 1 : 0) << c.fireTime << " " << c.stopSound;
        EXPECT_EQ(turret->state.lerp.eFlags & 0x40, 0) << "the idle think clears the fired mark";
    }
}

// The idle gun swings back at 10 degrees a think on each axis, from either
// side, toward the rest pitch and yaw 0.
TEST_F(GameTurret, AnIdleGunSwingsBackOnBothAxesFromEitherSide)
{
    record->dropPitch = -20.0f;
    const struct
    {
        float pitch, yaw;
        float after[3][2];
    } cases[] = {
        {0.0f, -25.0f, {{-10.0f, -15.0f}, {-20.0f, -5.0f}, {-20.0f, 0.0f}}},
        {-45.0f, 12.0f, {{-35.0f, 2.0f}, {-25.0f, 0.0f}, {-20.0f, 0.0f}}},
    };
    for (const auto &c : cases)
    {
        G_TurretGunAngles(turret)[0] = c.pitch;
        G_TurretGunAngles(turret)[1] = c.yaw;
        for (const auto &a : c.after)
        {
            G_TurretIdleThink(turret);
            EXPECT_FLOAT_EQ(G_TurretGunAngles(turret)[0], a[0]) << c.pitch << " " << c.yaw;
            EXPECT_FLOAT_EQ(G_TurretGunAngles(turret)[1], a[1]) << c.pitch << " " << c.yaw;
        }
    }
}

// The arc test measures from the middle of an uneven arc: right arc 10 and
// left arc 50 give a 60-degree arc centred 20 to the left, within which the
// user must stand behind the gun.
TEST_F(GameTurret, AnUnevenArcIsMeasuredFromItsMiddle)
{
    record->yawMin = -10.0f;
    record->yawMax = 50.0f;
    const struct
    {
        float degreesLeft;
        bool accepted;
    } cases[] = {{20.0f, true},  {45.0f, true},  {48.0f, true},   {-8.0f, true},
                 {52.0f, false}, {55.0f, false}, {-12.0f, false}, {-15.0f, false}};
    for (const auto &c : cases)
    {
        // Behind the gun: at the turret's back, turned by the angle.
        const float r = c.degreesLeft * static_cast<float>(M_PI / 180.0);
        const float at[3] = {-40.0f * std::cos(r), -40.0f * std::sin(r), 0.125f};
        G_SetEntityOrigin(player, at);
        EXPECT_EQ(G_TurretUserWithinArc(turret, player), c.accepted) << c.degreesLeft;
    }
}

// Mounting points the gun along the user's view held to the arcs, relative
// to the turret's own angles; the view clamp is centred on the arcs.
TEST_F(GameTurret, MountingHoldsTheGunToTheArcsAroundTheTurretsAngles)
{
    const struct
    {
        float turretYaw, viewPitch, viewYaw;
        float gunPitch, gunYaw, clampBaseYaw;
    } cases[] = {
        {0.0f, 40.0f, 0.0f, 20.0f, 0.0f, 0.0f},     // down past the bottom arc
        {0.0f, -50.0f, 0.0f, -30.0f, 0.0f, 0.0f},   // up past the top arc
        {0.0f, 10.0f, -20.0f, 10.0f, -20.0f, 0.0f}, // within both
        {90.0f, 0.0f, 120.0f, 0.0f, 30.0f, 90.0f},  // relative to a turned turret
        {90.0f, 0.0f, -60.0f, 0.0f, -45.0f, 90.0f}, // 150 to its right, held to 45
    };
    PlayerState &ps = g_clients[0].ps;
    for (const auto &c : cases)
    {
        turret->currentAngles[1] = c.turretYaw;
        // Behind the turret, whichever way it faces.
        const float r = c.turretYaw * static_cast<float>(M_PI / 180.0);
        const float at[3] = {-40.0f * std::cos(r), -40.0f * std::sin(r), 0.125f};
        G_SetEntityOrigin(player, at);
        ps.viewangles[0] = c.viewPitch;
        ps.viewangles[1] = c.viewYaw;
        Mount();
        EXPECT_NEAR(G_TurretGunAngles(turret)[0], c.gunPitch, 1e-4f) << c.viewPitch << " " << c.viewYaw;
        EXPECT_NEAR(G_TurretGunAngles(turret)[1], c.gunYaw, 1e-4f) << c.viewPitch << " " << c.viewYaw;
        EXPECT_NEAR(ps.viewAngleClampBase[1], c.clampBaseYaw, 1e-4f);
        EXPECT_NEAR(ps.viewAngleClampRange[1], 45.0f, 1e-4f);
        // Pitch arcs -30..20: 25 either side of a middle 5 degrees up.
        EXPECT_NEAR(ps.viewAngleClampBase[0], 355.0f, 1e-4f);
        EXPECT_NEAR(ps.viewAngleClampRange[0], 25.0f, 1e-4f);
        G_TurretDismountUser(turret);
    }
}

// A map turret whose model has "tag_aim" and "tag_butt" rests at the first
// pitch (in 3-degree steps up from level) at which the butt reaches the
// floor; without either tag, or when the butt never reaches, it stays at -90.
// The idle gun then swings there at 10 degrees a think.
TEST(TurretSpawn, TheRestPitchIsWhereTheButtMeetsTheFloor)
{
    std::vector<FsTestZipEntry> files;
    const auto model = [&](const std::string &name, std::vector<XPartsTestBone> bones) {
        XPartsTest parts;
        parts.roots = {"tag_origin"};
        parts.bones = bones;
        const std::vector<FsTestZipEntry> more = XModelTest_OneTriangleModelFiles(name, parts, 40.0f);
        files.insert(files.end(), more.begin(), more.end());
    };
    // The aim 20 above the floor and the butt 30 behind it: sin(p) x 30
    // passes 20 first at 42 degrees.
    model("mg_rest_long", {{"tag_aim", 0, {0, 0, 20}, {0, 0, 0}, 1}, {"tag_butt", 0, {-30, 0, 20}, {0, 0, 0}, 1}});
    // The butt also 10 below the aim: 30 sin(p) + 10 cos(p) passes 20 at 21.
    model("mg_rest_low", {{"tag_aim", 0, {0, 0, 20}, {0, 0, 0}, 1}, {"tag_butt", 0, {-30, 0, 10}, {0, 0, 0}, 1}});
    model("mg_rest_short", {{"tag_aim", 0, {0, 0, 20}, {0, 0, 0}, 1}, {"tag_butt", 0, {-10, 0, 20}, {0, 0, 0}, 1}});
    model("mg_rest_nobutt", {{"tag_aim", 0, {0, 0, 20}, {0, 0, 0}, 1}});
    const WeaponTestFile gun = WeaponFile_Rifle("mg_rest_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "45"}});
    files.push_back({"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)});
    GameHarness_AddPackFiles(files);
    const struct
    {
        const char *model;
        float dropPitch;
    } cases[] = {{"mg_rest_long", -42.0f}, {"mg_rest_low", -21.0f}, {"mg_rest_short", -90.0f},
                 {"mg_rest_nobutt", -90.0f}};
    std::string map = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (const auto &c : cases)
        map += std::string("{\n\"classname\" \"misc_turret\"\n\"weaponinfo\" \"mg_rest_mp\"\n\"origin\" \"0 0 0\"\n") +
               "\"model\" \"" + c.model + "\"\n}\n";
    GameHarness harness;
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, map.c_str(), &error)) << error;
    for (int i = 0; i < 12; ++i)
        GameHarness_Frame(&harness);
    int found = 0;
    for (int i = 0; i < level.num_entities; ++i)
    {
        gentity *turret = &g_entities[i];
        if (!turret->inUse || !G_TurretRecord(turret))
            continue;
        ASSERT_LT(found, 4);
        const auto &c = cases[found++];
        EXPECT_EQ(turret->handler, ENT_HANDLER_TURRET) << c.model;
        EXPECT_NEAR(G_TurretRecord(turret)->dropPitch, c.dropPitch, 1e-3f) << c.model;
        EXPECT_NEAR(G_TurretGunAngles(turret)[0], c.dropPitch, 1e-3f) << c.model;
    }
    EXPECT_EQ(found, 4);
    GameHarness_Stop(&harness);
}

// A map turret's damage from its "damage" key (below 0 is 0), else the
// weapon's; its health 100 unless the map gave one.
TEST(TurretSpawn, DamageAndHealthFromTheKeysOrTheirDefaults)
{
    const WeaponTestFile gun = WeaponFile_Rifle("mg_damage_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "45"}, {"damage", "33"}});
    GameHarness_AddPackFiles({{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)}});
    const struct
    {
        const char *keys;
        int dmg, health;
    } cases[] = {{"", 33, 100}, {"\"damage\" \"-5\"\n", 0, 100}, {"\"damage\" \"25\"\n\"health\" \"40\"\n", 25, 40}};
    std::string map = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (const auto &c : cases)
        map += std::string("{\n\"classname\" \"misc_turret\"\n\"weaponinfo\" \"mg_damage_mp\"\n") + c.keys + "}\n";
    GameHarness harness;
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, map.c_str(), &error)) << error;
    int found = 0;
    for (int i = 0; i < level.num_entities; ++i)
    {
        const gentity *turret = &g_entities[i];
        if (!turret->inUse || !turret->turret)
            continue;
        ASSERT_LT(found, 3);
        const auto &c = cases[found++];
        EXPECT_EQ(turret->dmg, c.dmg) << c.keys;
        EXPECT_EQ(turret->health, c.health) << c.keys;
        EXPECT_EQ(turret->takeDamage, 0) << c.keys;
    }
    EXPECT_EQ(found, 3);
    GameHarness_Stop(&harness);
}

// Map turrets the game cannot make drop the map with their messages.
TEST(TurretSpawn, MapTurretsThatCannotBeMadeDropTheMap)
{
    const WeaponTestFile gun = WeaponFile_Rifle("mg_many_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "45"}});
    std::string many;
    for (int i = 0; i < 33; ++i)
        many += "{\n\"classname\" \"misc_mg42\"\n\"weaponinfo\" \"mg_many_mp\"\n}\n";
    const struct
    {
        std::string entities;
        const char *error;
    } cases[] = {
        {"{\n\"classname\" \"misc_turret\"\n}\n", "no weaponinfo specified for turret"},
        {"{\n\"classname\" \"misc_turret\"\n\"weaponinfo\" \"none\"\n}\n", "bad weaponinfo 'none' specified for turret"},
        {many, "G_SpawnTurret: max number of turrets (32) exceeded"},
    };
    for (const auto &c : cases)
    {
        GameHarness_AddPackFiles({{"weapons/mp/" + gun.name, WeaponFile_Text(gun.keys)}});
        GameHarness harness;
        std::string error;
        const std::string map = "{\n\"classname\" \"worldspawn\"\n}\n" + c.entities;
        EXPECT_FALSE(GameHarness_StartRoom(&harness, map.c_str(), &error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        GameHarness_Stop(&harness);
    }
}

} // namespace
