// Triggers on the room with inline model 1 ([-32, 32]^2 x [0, 64]) through
// the game harness: spawn shapes and flags, hurt timing, damage-trigger
// filters and accounts, path hits, and the "trigger" notifies they queue.
#include "server_game/g_trigger.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_main.h"

#include "tests/server_game/g_level_fixture.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class GameTriggers : public GameInlineModelTest
{
protected:
    static gentity *First(const char *classname)
    {
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        {
            if (g_entities[i].inUse && g_entities[i].classname &&
                !strcmp(Scr_StringText(g_entities[i].classname), classname))
                return &g_entities[i];
        }
        return nullptr;
    }
    // Two one-shot damage triggers ("wait" 0, deleted when they fire): one
    // with an account of 100, then one with a threshold of 50.
    void StartAccountAndThreshold(gentity **accumulating, gentity **threshold)
    {
        ASSERT_EQ(Start("{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"accumulate\" \"100\"\n\"wait\" \"0\"\n}\n"
                        "{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"threshold\" \"50\"\n\"wait\" \"0\"\n}\n"),
                  "");
        *accumulating = First("trigger_damage");
        ASSERT_NE(*accumulating, nullptr);
        *threshold = *accumulating + 1;
        ASSERT_TRUE((*threshold)->inUse);
    }
};

TEST_F(GameTriggers, SpawnShapesAndFlags)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*1\"\n\"wait\" \"-1\"\n\"spawnflags\" \"3\"\n}\n"
                    "{\n\"classname\" \"trigger_radius\"\n\"radius\" \"64\"\n\"height\" \"128\"\n\"wait\" \"0.5\"\n}\n"
                    "{\n\"classname\" \"trigger_disk\"\n\"radius\" \"64\"\n}\n"
                    "{\n\"classname\" \"trigger_lookat\"\n\"model\" \"*1\"\n}\n"),
              "");
    gentity *multiple = First("trigger_multiple");
    ASSERT_NE(multiple, nullptr);
    EXPECT_EQ(multiple->spawnflags & 0x10, 0x10) << "wait -1 makes it one-shot";
    EXPECT_EQ(multiple->contents, 0x40000000 | 0x40000 | 0x80000);
    EXPECT_EQ(multiple->svFlags, SVF_NOCLIENT);
    EXPECT_EQ(multiple->state.lerp.eFlags & 0x21, 0x21);
    EXPECT_TRUE(multiple->linked);
    EXPECT_GE(multiple->maxs[2], 64.0f) << "the brush model's bounds";

    gentity *radius = First("trigger_radius");
    ASSERT_NE(radius, nullptr);
    EXPECT_EQ(radius->spawnflags & 0x10, 0);
    EXPECT_EQ(radius->svFlags, SVF_NOCLIENT | SVF_CYLINDER);
    EXPECT_EQ(radius->mins[0], -64.0f);
    EXPECT_EQ(radius->mins[2], 0.0f);
    EXPECT_EQ(radius->maxs[2], 128.0f);
    gentity *disk = First("trigger_disk");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->mins[0], -128.0f);
    EXPECT_EQ(disk->maxs[2], 100000.0f);
    gentity *lookat = First("trigger_lookat");
    ASSERT_NE(lookat, nullptr);
    EXPECT_EQ(lookat->contents, 0x20000000);
}

TEST_F(GameTriggers, InvalidBrushModelAndMissingRadius)
{
    EngineEnv_StartPrintCollect();
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*7\"\n}\n"), "");
    EngineEnv_StopPrintCollect();
    EXPECT_NE(EngineEnv_Printed().find("because the brush model is invalid."), std::string::npos);
    EXPECT_EQ(First("trigger_hurt"), nullptr);
    GameHarness_Stop(&harness);
    EXPECT_NE(Start("{\n\"classname\" \"trigger_radius\"\n\"height\" \"10\"\n}\n").find("radius not specified"),
              std::string::npos);
}

TEST_F(GameTriggers, HurtTimingAndToggle)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*1\"\n}\n"), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Victim"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    gentity *player = &g_entities[0];
    player->takeDamage = 1;
    gentity *hurt = First("trigger_hurt");
    ASSERT_NE(hurt, nullptr);
    EXPECT_EQ(hurt->dmg, 5);
    EXPECT_EQ(hurt->handler, ENT_HANDLER_TRIGGER_HURT_TOUCH);
    const int start = player->health;
    entityHandlers[hurt->handler].touch(hurt, player, 1);
    entityHandlers[hurt->handler].touch(hurt, player, 1);
    EXPECT_EQ(player->health, start - 5) << "at most every 50 ms";
    GameHarness_Frame(&harness, 50);
    entityHandlers[hurt->handler].touch(hurt, player, 1);
    EXPECT_EQ(player->health, start - 10);
    entityHandlers[hurt->handler].use(hurt, player, player);
    EXPECT_EQ(hurt->handler, ENT_HANDLER_TRIGGER_HURT);
    EXPECT_EQ(entityHandlers[hurt->handler].touch, nullptr) << "off";
}

TEST_F(GameTriggers, DamageFiltersTable)
{
    gentity trigger = {};
    const struct
    {
        int flags;
        int mod;
        bool accepted;
    } cases[] = {
        {0x1, MOD_PISTOL_BULLET, false}, {0x1, MOD_RIFLE_BULLET, true},      {0x4, MOD_PROJECTILE, false},
        {0x8, MOD_EXPLOSIVE, false},      {0x10, MOD_GRENADE, true},          {0x10, MOD_GRENADE_SPLASH, false},
        {0x20, MOD_MELEE, false},         {0x100, MOD_FALLING, false},        {0x100, MOD_CRUSH, false},
        {0x100, MOD_RIFLE_BULLET, true},  {0x1FF, MOD_HEAD_SHOT, true},       {0x1FF, MOD_IMPACT, true},
        {0x100, MOD_TRIGGER_HURT, false}, {0x100, MOD_EXPLOSIVE, true},       {0x100, MOD_UNKNOWN, false},
    };
    for (const auto &c : cases)
    {
        trigger.spawnflags = c.flags;
        EXPECT_EQ(G_DamageTriggerAccepts(&trigger, c.mod), c.accepted) << c.flags << " " << c.mod;
    }
}

// A one-shot damage trigger ("wait" 0) is deleted when it fires: that shows
// each reaction (the "trigger" notifies need running level scripts).
TEST_F(GameTriggers, DamageAccountsAndPathHits)
{
    gentity *accumulating = nullptr;
    gentity *threshold = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAccountAndThreshold(&accumulating, &threshold));
    EXPECT_EQ(accumulating->spawnflags & 0x200, 0x200);
    EXPECT_EQ(accumulating->health, DAMAGE_TRIGGER_HEALTH);
    EXPECT_EQ(accumulating->contents, TRIGGER_DEFAULT_CONTENTS);
    gentity *world = &g_entities[ENTITYNUM_WORLD];
    const float start[3] = {-100, 0, 30};
    const float end[3] = {100, 0, 30};
    G_CheckDamageTriggersOnPath(world, start, end, 40, MOD_RIFLE_BULLET);
    G_CheckDamageTriggersOnPath(world, start, end, 40, MOD_RIFLE_BULLET);
    EXPECT_TRUE(accumulating->inUse);
    EXPECT_EQ(accumulating->health, DAMAGE_TRIGGER_HEALTH - 80) << "path hits lower the account";
    EXPECT_TRUE(threshold->inUse) << "hits of 40 stay below the threshold";
    EXPECT_EQ(threshold->health, DAMAGE_TRIGGER_HEALTH);
    G_CheckDamageTriggersOnPath(world, start, end, 30, MOD_RIFLE_BULLET);
    EXPECT_FALSE(accumulating->inUse) << "the third hit fires (110 of 100)";
    EXPECT_TRUE(threshold->inUse);

    const float miss[3] = {-100, 500, 30};
    const float missEnd[3] = {100, 500, 30};
    G_CheckDamageTriggersOnPath(world, miss, missEnd, 60, MOD_RIFLE_BULLET);
    EXPECT_TRUE(threshold->inUse) << "a path beside it does not hit";
    G_CheckDamageTriggersOnMissilePath(world, start, end, 60, MOD_RIFLE_BULLET);
    EXPECT_TRUE(threshold->inUse) << "missile paths need flag 0x4000";
    G_CheckDamageTriggersOnPath(world, start, end, 60, MOD_RIFLE_BULLET);
    EXPECT_FALSE(threshold->inUse);
}

// A hit of exactly the threshold fires, as does the hit that brings the
// account to exactly its sum; one short of either does not.
TEST_F(GameTriggers, DamageTriggersFireExactlyAtTheirThresholdAndAccount)
{
    gentity *accumulating = nullptr;
    gentity *threshold = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAccountAndThreshold(&accumulating, &threshold));
    threshold->flags |= FL_MISSILE_DAMAGE_TRIGGER; // only the threshold trigger takes missile paths
    gentity *world = &g_entities[ENTITYNUM_WORLD];
    const float start[3] = {-100, 0, 30};
    const float end[3] = {100, 0, 30};
    G_CheckDamageTriggersOnMissilePath(world, start, end, 49, MOD_RIFLE_BULLET);
    EXPECT_TRUE(threshold->inUse) << "49 of 50";
    G_CheckDamageTriggersOnMissilePath(world, start, end, 50, MOD_RIFLE_BULLET);
    EXPECT_FALSE(threshold->inUse) << "50 of 50";

    G_CheckDamageTriggersOnPath(world, start, end, 60, MOD_RIFLE_BULLET);
    G_CheckDamageTriggersOnPath(world, start, end, 39, MOD_RIFLE_BULLET);
    EXPECT_TRUE(accumulating->inUse) << "99 of 100";
    G_CheckDamageTriggersOnPath(world, start, end, 1, MOD_RIFLE_BULLET);
    EXPECT_FALSE(accumulating->inUse) << "100 of 100";
}

// A script woken by one trigger's "damage" may fire another bullet at once
// (a vehicle's weapon): the inner path check must not change which triggers
// the outer path goes on to hit.
TEST_F(GameTriggers, ADamageTriggerWaiterFiringAgainLeavesTheOuterPathWhole)
{
    std::string blocks;
    for (const char *origin : {"0 0 0", "200 0 0", "400 0 0"})
        blocks += std::string("{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"origin\" \"") + origin +
                  "\"\n}\n";
    ASSERT_EQ(Start(blocks), "");
    gentity *first = First("trigger_damage");
    ASSERT_NE(first, nullptr);
    static int s_first;
    static std::vector<int> s_hits;
    s_first = G_EntityNumber(first);
    s_hits.clear();
    G_SetScriptEventHook([](int entityNumber, const char *name, int, const char *, const char *) {
        if (strcmp(name, "damage"))
            return;
        s_hits.push_back(entityNumber);
        if (entityNumber != s_first)
            return;
        const float innerStart[3] = {150, 0, 30};
        const float innerEnd[3] = {500, 0, 30};
        G_CheckDamageTriggersOnPath(&g_entities[ENTITYNUM_WORLD], innerStart, innerEnd, 5, MOD_RIFLE_BULLET);
    });
    const float start[3] = {-100, 0, 30};
    const float end[3] = {500, 0, 30};
    G_CheckDamageTriggersOnPath(&g_entities[ENTITYNUM_WORLD], start, end, 5, MOD_RIFLE_BULLET);
    G_SetScriptEventHook(nullptr);
    std::vector<int> sorted = s_hits;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<int> expected = {s_first, s_first + 1, s_first + 1, s_first + 2, s_first + 2};
    EXPECT_EQ(sorted, expected) << "each trigger once per path that crosses it";
}
} // namespace

namespace
{
// The frame's touch test skips a player in noclip from the moment the flag
// is set, before the end of a frame has made noclip his move type.
TEST_F(GameTriggers, TheFrameTouchSkipsANoclipPlayer)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*1\"\n}\n"), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Ghost"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    g_clients[0].sess.sessionState = SESS_STATE_PLAYING;
    g_clients[0].ps.pm_type = PM_NORMAL;
    const std::string touched = "0 touch " + std::to_string(G_EntityNumber(First("trigger_multiple")));
    const auto frameTouches = [&] {
        GameHarness_TakeEvents(&harness);
        GameHarness_Frame(&harness, 50);
        const std::vector<std::string> events = GameHarness_TakeEvents(&harness);
        return std::find(events.begin(), events.end(), touched) != events.end();
    };
    g_clients[0].noclip = 1;
    EXPECT_FALSE(frameTouches());
    // Out of noclip, the end of the next frame gives the normal move type
    // back; the frame after touches again.
    g_clients[0].noclip = 0;
    frameTouches();
    EXPECT_TRUE(frameTouches());
}
} // namespace

namespace
{
// Hurt and look-at triggers take their own contents after the brush model's:
// the frame's touch test and area queries find them by those.
TEST_F(GameTriggers, HurtAndLookAtTriggersAreFoundByTheirContents)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*1\"\n}\n"
                    "{\n\"classname\" \"trigger_lookat\"\n\"model\" \"*1\"\n}\n"),
              "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Victim"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    g_clients[0].sess.sessionState = SESS_STATE_PLAYING;
    g_clients[0].ps.pm_type = PM_NORMAL;
    gentity *player = &g_entities[0];
    player->takeDamage = 1;
    const int start = player->health;
    GameHarness_Frame(&harness, 50);
    EXPECT_EQ(player->health, start - 5) << "the player stands in the hurt trigger";

    static int list[MAX_GENTITIES];
    const float mins[3] = {-10, -10, 0};
    const float maxs[3] = {10, 10, 10};
    ASSERT_EQ(G_AreaEntities(mins, maxs, list, MAX_GENTITIES, 0x20000000), 1);
    EXPECT_EQ(list[0], G_EntityNumber(First("trigger_lookat")));
}
} // namespace

namespace
{
// The use of a damage trigger compares its map numbers without overflow,
// whatever the map gives.
TEST_F(GameTriggers, DamageTriggerUseTakesAnyAccount)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"threshold\" \"10\"\n"
                    "\"accumulate\" \"2147483647\"\n\"wait\" \"0\"\n}\n"),
              "");
    gentity *trigger = First("trigger_damage");
    ASSERT_NE(trigger, nullptr);
    entityHandlers[trigger->handler].use(trigger, &g_entities[ENTITYNUM_WORLD], &g_entities[ENTITYNUM_WORLD]);
    EXPECT_TRUE(trigger->inUse) << "the account is far from full";
}

// A use fires a damage trigger whose account (plus the use itself) reaches
// its threshold, and one whose account is already full; one short waits.
TEST_F(GameTriggers, DamageTriggerUseAtTheEdgesOfItsNumbers)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"threshold\" \"10\"\n"
                    "\"accumulate\" \"8\"\n\"wait\" \"0\"\n}\n"
                    "{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"threshold\" \"10\"\n"
                    "\"accumulate\" \"9\"\n\"wait\" \"0\"\n}\n"),
              "");
    gentity *shortOne = First("trigger_damage");
    ASSERT_NE(shortOne, nullptr);
    gentity *reaching = shortOne + 1;
    gentity *world = &g_entities[ENTITYNUM_WORLD];
    entityHandlers[shortOne->handler].use(shortOne, world, world);
    EXPECT_TRUE(shortOne->inUse) << "8 + 1 of 10";
    // The account of 9 must be taken before the use fires it.
    reaching->health = DAMAGE_TRIGGER_HEALTH - 8;
    entityHandlers[reaching->handler].use(reaching, world, world);
    EXPECT_TRUE(reaching->inUse) << "8 taken of an account of 9";
    reaching->health = DAMAGE_TRIGGER_HEALTH - 9;
    entityHandlers[reaching->handler].use(reaching, world, world);
    EXPECT_FALSE(reaching->inUse) << "9 + 1 of 10, the account full";
}
} // namespace

namespace
{
// Hurt triggers by their spawn flags, touched by hand at a chosen level time
// (the player stands away from them, so the frame never touches them): the
// damage of each touch, the pause before the next, and whether one hurt
// switches the trigger off.
TEST_F(GameTriggers, HurtTriggersBySpawnFlags)
{
    const struct
    {
        int flags;
        const char *dmg;
        int damage;
        int pause;
        bool offAfterOne;
    } cases[] = {
        {0x0, "0", 5, 50, false}, {0x10, "12", 12, 1000, false}, {0x20, "7", 7, 50, true}, {0x30, "3", 3, 1000, true}};
    std::string blocks;
    for (const auto &c : cases)
        blocks += std::string("{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*1\"\n\"spawnflags\" \"") +
                  std::to_string(c.flags) + "\"\n\"dmg\" \"" + c.dmg + "\"\n}\n";
    ASSERT_EQ(Start(blocks), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Victim"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, -300, 0, 0, 0);
    gentity *player = &g_entities[0];
    player->takeDamage = 1;
    gentity *hurt = First("trigger_hurt");
    ASSERT_NE(hurt, nullptr);
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.flags);
        ASSERT_TRUE(hurt->inUse);
        ASSERT_EQ(hurt->handler, ENT_HANDLER_TRIGGER_HURT_TOUCH);
        player->health = 100;
        const int queued = G_PendingTriggerNotifyCount();
        entityHandlers[hurt->handler].touch(hurt, player, 1);
        EXPECT_EQ(player->health, 100 - c.damage);
        EXPECT_EQ(G_PendingTriggerNotifyCount(), queued + 1) << "each hurt queues a trigger notify";
        if (c.offAfterOne)
        {
            EXPECT_EQ(hurt->handler, ENT_HANDLER_TRIGGER_HURT);
            EXPECT_EQ(entityHandlers[hurt->handler].touch, nullptr);
        }
        else
        {
            level.time += c.pause - 1;
            entityHandlers[hurt->handler].touch(hurt, player, 1);
            EXPECT_EQ(player->health, 100 - c.damage) << "within the pause";
            level.time += 1;
            entityHandlers[hurt->handler].touch(hurt, player, 1);
            EXPECT_EQ(player->health, 100 - 2 * c.damage) << "at the end of the pause";
            EXPECT_EQ(hurt->handler, ENT_HANDLER_TRIGGER_HURT_TOUCH);
        }
        level.time += 2000;
        ++hurt;
    }
}

// A hurt trigger placed off (spawn flag 1) is switched on by a use; a touch
// of something that takes no damage neither hurts, queues nor starts the
// pause.
TEST_F(GameTriggers, AHurtTriggerStartsOffAndPassesOverWhatTakesNoDamage)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*1\"\n\"spawnflags\" \"1\"\n}\n"), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Victim"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, -300, 0, 0, 0);
    gentity *player = &g_entities[0];
    gentity *hurt = First("trigger_hurt");
    ASSERT_NE(hurt, nullptr);
    EXPECT_EQ(hurt->handler, ENT_HANDLER_TRIGGER_HURT);
    EXPECT_EQ(hurt->contents, TRIGGER_DEFAULT_CONTENTS);
    entityHandlers[hurt->handler].use(hurt, player, player);
    ASSERT_EQ(hurt->handler, ENT_HANDLER_TRIGGER_HURT_TOUCH);
    player->takeDamage = 0;
    player->health = 100;
    const int queued = G_PendingTriggerNotifyCount();
    entityHandlers[hurt->handler].touch(hurt, player, 1);
    EXPECT_EQ(player->health, 100);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), queued);
    player->takeDamage = 1;
    entityHandlers[hurt->handler].touch(hurt, player, 1);
    EXPECT_EQ(player->health, 95) << "the untouched pause lets the first real hurt through";
}

// A repeating touch trigger queues a notify for every touch and stays; a
// trigger_once (or a "wait" 0 trigger_multiple) is deleted by its first.
TEST_F(GameTriggers, TouchTriggersQueueAndOneShotsGo)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*1\"\n}\n"
                    "{\n\"classname\" \"trigger_once\"\n\"model\" \"*1\"\n}\n"
                    "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*1\"\n\"wait\" \"0\"\n}\n"),
              "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Toucher"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, -300, 0, 0, 0);
    gentity *player = &g_entities[0];
    gentity *repeating = First("trigger_multiple");
    gentity *once = First("trigger_once");
    ASSERT_NE(repeating, nullptr);
    ASSERT_NE(once, nullptr);
    gentity *waitZero = repeating + 2;
    ASSERT_TRUE(waitZero->inUse);
    EXPECT_EQ(once->spawnflags & 0x10, 0x10);
    EXPECT_EQ(once->contents, 0x40000000);
    const int queued = G_PendingTriggerNotifyCount();
    for (int i = 0; i < 2; ++i)
        entityHandlers[repeating->handler].touch(repeating, player, 1);
    EXPECT_TRUE(repeating->inUse);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), queued + 2);
    for (gentity *oneShot : {once, waitZero})
    {
        entityHandlers[oneShot->handler].touch(oneShot, player, 1);
        EXPECT_FALSE(oneShot->inUse) << "the delete script ran";
    }
    EXPECT_EQ(G_PendingTriggerNotifyCount(), queued + 4) << "a one-shot still notifies";
    GameHarness_Frame(&harness, 50);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), 0);
}

// Hits through the damage code (pain, and die for a hit above the account's
// start): a trigger without an account fires on every accepted hit and never
// dies; an accumulating one fires when its sum is reached; a filtered means
// of death does nothing.
TEST_F(GameTriggers, DamageCodeHitsReachTheDamageTriggers)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"spawnflags\" \"32\"\n}\n"
                    "{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"accumulate\" \"100\"\n}\n"),
              "");
    gentity *plain = First("trigger_damage");
    ASSERT_NE(plain, nullptr);
    gentity *accumulating = plain + 1;
    ASSERT_TRUE(accumulating->inUse);
    gentity *world = &g_entities[ENTITYNUM_WORLD];
    int queued = G_PendingTriggerNotifyCount();
    for (const int damage : {10, 50000, 40000})
    {
        G_ApplyDamage(plain, world, world, nullptr, nullptr, damage, 0, MOD_RIFLE_BULLET, -1, 0, 0);
        EXPECT_TRUE(plain->inUse) << damage;
        EXPECT_EQ(plain->health, DAMAGE_TRIGGER_HEALTH) << damage;
        EXPECT_EQ(plain->takeDamage, 1) << damage;
        EXPECT_EQ(G_PendingTriggerNotifyCount(), ++queued) << damage;
    }
    G_ApplyDamage(plain, world, world, nullptr, nullptr, 30, 0, MOD_MELEE, -1, 0, 0);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), queued) << "spawn flag 0x20 ignores melee";
    EXPECT_EQ(plain->health, DAMAGE_TRIGGER_HEALTH);

    for (const int damage : {40, 40})
        G_ApplyDamage(accumulating, world, world, nullptr, nullptr, damage, 0, MOD_MELEE, -1, 0, 0);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), queued);
    EXPECT_EQ(accumulating->health, DAMAGE_TRIGGER_HEALTH - 80);
    G_ApplyDamage(accumulating, world, world, nullptr, nullptr, 30, 0, MOD_MELEE, -1, 0, 0);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), queued + 1) << "110 of 100";
    EXPECT_EQ(accumulating->health, DAMAGE_TRIGGER_HEALTH) << "a new account";
}
} // namespace

namespace
{
// The level script waits on a damage trigger, recording its damage notifies'
// parameters, and on 300 script origins, counting their trigger notifies (a
// notify wakes a waiter once until its thread has run again, so each counts
// one per frame).
const char kTriggerWaiters[] = R"(
main()
{
    game["triggers"] = 0;
    game["damage"] = "";
    d = getent("damaged", "targetname");
    d thread recordDamage();
    for (i = 0; i < 300; i++)
    {
        e = spawn("script_origin", (0, 0, 0));
        e thread countTriggers();
    }
}

countTriggers()
{
    for (;;)
    {
        self waittill("trigger", other);
        game["triggers"] = game["triggers"] + 1;
    }
}

recordDamage()
{
    for (;;)
    {
        self waittill("damage", amount, attacker, dir, point, mod);
        game["damage"] = game["damage"] + amount + " " + attacker getentitynumber() + " " + dir + " " + point +
            " " + mod + ";";
    }
}
)";

class GameTriggerScripts : public GameTriggers
{
protected:
    std::string StartWaiters()
    {
        GameHarness_SetGameScripts({{"maps/mp/mp_test.gsc", kTriggerWaiters}});
        return Start("{\n\"classname\" \"trigger_damage\"\n\"model\" \"*1\"\n\"targetname\" \"damaged\"\n}\n");
    }
};

// 300 notifies in one frame: the first 256 wait in the queue for the frame,
// the other 44 are sent at once; none is lost.
TEST_F(GameTriggerScripts, AFullNotifyQueueSendsAtOnce)
{
    ASSERT_EQ(StartWaiters(), "");
    ASSERT_EQ(GameHarness_GameValue("triggers"), "0") << GameHarness_LastScriptError();
    std::vector<gentity *> waiters;
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].classname &&
            !strcmp(Scr_StringText(g_entities[i].classname), "script_origin"))
            waiters.push_back(&g_entities[i]);
    }
    ASSERT_EQ(waiters.size(), 300u);
    gentity *other = First("trigger_damage");
    for (gentity *waiter : waiters)
        G_QueueTriggerNotify(waiter, other);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), 256);
    GameHarness_Frame(&harness, 50);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), 0);
    EXPECT_EQ(GameHarness_GameValue("triggers"), "300");
}

// A path through a damage trigger sends "damage" with the damage, the
// attacker, the unit direction of the path, a zero point and the means of
// death's name; a path the filter refuses still sends it.
TEST_F(GameTriggerScripts, APathHitSendsTheDamageNotify)
{
    ASSERT_EQ(StartWaiters(), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Shooter"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, -300, 0, 0, 0);
    gentity *damaged = First("trigger_damage");
    ASSERT_NE(damaged, nullptr);
    damaged->spawnflags |= 0x20; // no melee
    const float start[3] = {0, -100, 30};
    const float end[3] = {0, 100, 30};
    G_CheckDamageTriggersOnPath(&g_entities[0], start, end, 35, MOD_RIFLE_BULLET);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), 1);
    GameHarness_Frame(&harness, 50);
    G_CheckDamageTriggersOnPath(&g_entities[0], end, start, 20, MOD_MELEE);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), 0) << "the refused hit queues no trigger notify";
    GameHarness_Frame(&harness, 50);
    EXPECT_EQ(GameHarness_GameValue("damage"),
              "35 0 (0, 1, 0) (0, 0, 0) MOD_RIFLE_BULLET;20 0 (0, -1, 0) (0, 0, 0) MOD_MELEE;")
        << GameHarness_LastScriptError();
}
} // namespace

namespace
{
// What the frame's touch test finds of the radius and disk shapes: a
// trigger_radius touches a player whose box reaches into its cylinder; a
// trigger_disk touches the ring between its radius (plus half the player's
// box) and the edge of its bounds, not its middle.
TEST_F(GameTriggers, RadiusAndDiskTriggersTouchByTheirShapes)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_radius\"\n\"radius\" \"64\"\n\"height\" \"128\"\n"
                    "\"origin\" \"-250 0 0\"\n}\n"
                    "{\n\"classname\" \"trigger_disk\"\n\"radius\" \"64\"\n\"origin\" \"250 0 0\"\n}\n"),
              "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Toucher"), "");
    GameHarness_Begin(&harness, 0);
    const int radius = G_EntityNumber(First("trigger_radius"));
    const int disk = G_EntityNumber(First("trigger_disk"));
    const struct
    {
        float x;
        int touched; // entity number, -1 none
    } cases[] = {{-250, radius}, {-250 + 78, radius}, {-250 - 78, radius}, {-250 + 80, -1},
                 {250, -1},      {250 + 100, disk},   {250 - 100, disk},   {250 + 200, -1}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.x);
        GameHarness_Spawn(&harness, 0, c.x, 0, 0, 0);
        g_clients[0].sess.sessionState = SESS_STATE_PLAYING;
        g_clients[0].ps.pm_type = PM_NORMAL;
        GameHarness_TakeEvents(&harness);
        GameHarness_Frame(&harness, 50);
        int found = -1;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
        {
            for (const int trigger : {radius, disk})
            {
                if (e == "0 touch " + std::to_string(trigger))
                    found = trigger;
            }
        }
        EXPECT_EQ(found, c.touched);
    }
}
} // namespace

namespace
{
// A hurt trigger's damage reaches the player damage callback with the
// trigger as inflictor and attacker and the trigger-hurt means of death.
TEST_F(GameTriggers, AHurtReachesThePlayerDamageCallbackAsTriggerHurt)
{
    std::string callbacks = GameHarness_DefaultGameScripts()["maps/mp/gametypes/_callbacksetup.gsc"];
    const std::string finish = "{\n    self finishplayerdamage(";
    ASSERT_NE(callbacks.find(finish), std::string::npos);
    callbacks.replace(callbacks.find(finish), finish.size(),
                      "{\n    game[\"hurt\"] = iDamage + \" \" + eInflictor getentitynumber() + \" \" + "
                      "eAttacker getentitynumber() + \" \" + sMeansOfDeath;\n    self finishplayerdamage(");
    GameHarness_SetGameScripts({{"maps/mp/gametypes/_callbacksetup.gsc", callbacks}});
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*1\"\n\"dmg\" \"9\"\n}\n"), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Victim"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, -300, 0, 0, 0);
    gentity *player = &g_entities[0];
    player->takeDamage = 1;
    gentity *hurt = First("trigger_hurt");
    ASSERT_NE(hurt, nullptr);
    const int health = player->health;
    entityHandlers[hurt->handler].touch(hurt, player, 1);
    const std::string number = std::to_string(G_EntityNumber(hurt));
    EXPECT_EQ(GameHarness_GameValue("hurt"), "9 " + number + " " + number + " MOD_TRIGGER_HURT")
        << GameHarness_LastScriptError();
    EXPECT_EQ(player->health, health - 9);
}
} // namespace
