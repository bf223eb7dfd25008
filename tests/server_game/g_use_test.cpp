// Use triggers, the hint a player is shown and the use button with its hold
// time, on the room with inline model 1 ([-32, 32]^2 x [0, 64]).
#include "server_game/g_use.h"

#include "server_game/g_client.h"

#include "player/bg_weapons.h"
#include "server_game/g_missile.h"

#include "tests/server_game/g_level_fixture.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
class GameUse : public GameInlineModelTest
{
protected:
    static gentity *UseTrigger()
    {
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        {
            if (g_entities[i].inUse && g_entities[i].handler == ENT_HANDLER_TRIGGER_USE)
                return &g_entities[i];
        }
        return nullptr;
    }
    gentity *Player()
    {
        EXPECT_EQ(GameHarness_Connect(&harness, 0, "User"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, -100, 0, 0, 0);
        return &g_entities[0];
    }
};

const char kUseTrigger[] = "{\n\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n\"cursorhint\" \"hint_activate\"\n"
                           "\"hintstring\" \"Press to open\"\n}\n";

TEST_F(GameUse, UseTriggerSetUpAndHint)
{
    ASSERT_EQ(Start(kUseTrigger), "");
    gentity *trigger = UseTrigger();
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->contents, USE_TRIGGER_CONTENTS);
    EXPECT_EQ(trigger->handler, ENT_HANDLER_TRIGGER_USE);
    EXPECT_EQ(trigger->state.un2, 2);
    EXPECT_EQ(trigger->state.un1.value, 0);
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS), "Press to open");

    gentity *player = Player();
    PlayerState &ps = player->client->ps;
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps.cursorHintEntIndex, G_EntityNumber(trigger));
    EXPECT_EQ(ps.cursorHint, 2);
    EXPECT_EQ(ps.cursorHintString, 0);
    EXPECT_TRUE(trigger->flags & FL_USE_HINT_TARGET);

    G_SetUseTriggerUser(trigger, 5);
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps.cursorHint, 0) << "a trigger for another client is passed over";
    G_SetUseTriggerUser(trigger, ENTITYNUM_NONE);

    G_SetEntityOrigin(player, (const float[3]){-400, 0, 0});
    player->client->ps.origin[0] = -400;
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps.cursorHint, 0) << "out of reach";
}

TEST_F(GameUse, TapAndHold)
{
    ASSERT_EQ(Start(kUseTrigger), "");
    gentity *trigger = UseTrigger();
    ASSERT_NE(trigger, nullptr);
    gentity *player = Player();
    GameClient *client = player->client;
    Dvar_AssignTextByName("g_useholdtime", "500", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("g_useholdspawndelay", "0", DVAR_SOURCE_INTERNAL);
    G_UpdateClientUseHint(player);
    GameHarness_TakeEvents(&harness);

    client->latchedButtons = 0x20;
    client->buttons = 0x20;
    G_HandleClientUse(player);
    EXPECT_EQ(G_EntityHandleTarget(&client->useTarget), trigger);
    client->latchedButtons = 0;
    client->oldButtons = 0x20;
    client->buttons = 0;
    G_HandleClientUse(player);
    EXPECT_EQ(client->ps.weapFlags & 0x1, 0x1) << "a tap hands the press to the weapon";
    EXPECT_FALSE(G_EntityHandleIsSet(&client->useTarget));

    client->latchedButtons = 0x20;
    client->buttons = 0x20;
    client->oldButtons = 0;
    G_HandleClientUse(player);
    client->latchedButtons = 0;
    client->oldButtons = 0x20;
    level.time += 499;
    G_HandleClientUse(player);
    EXPECT_TRUE(G_EntityHandleIsSet(&client->useTarget)) << "not held long enough";
    level.time += 1;
    G_HandleClientUse(player);
    EXPECT_FALSE(G_EntityHandleIsSet(&client->useTarget));
    bool triggered = false;
    for (const std::string &e : GameHarness_TakeEvents(&harness))
        triggered |= e.rfind(std::to_string(G_EntityNumber(trigger)) + " trigger", 0) == 0;
    EXPECT_TRUE(triggered);

    // While the weapon is in states 15 to 20 a press takes no use target;
    // the state after them does.
    G_UpdateClientUseHint(player);
    ASSERT_EQ(client->ps.cursorHintEntIndex, G_EntityNumber(trigger));
    for (const int state : {20, 21})
    {
        client->ps.weaponstate = state;
        client->latchedButtons = 0x20;
        client->buttons = 0x20;
        client->oldButtons = 0;
        G_HandleClientUse(player);
        EXPECT_EQ(G_EntityHandleTarget(&client->useTarget), state == 20 ? nullptr : trigger) << state;
    }
}

// A live grenade is offered for throwing back out to the inner radius (in
// the plane), up to the indicator speed and out to the outer radius (from
// the eye), each edge included; the grenade already hinted is kept out to
// the outer radius.
TEST_F(GameUse, AGrenadeAtTheThrowBackEdgesIsStillShown)
{
    ASSERT_EQ(Start(""), "");
    gentity *player = Player();
    PlayerState &ps = player->client->ps;
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_GT(weapon, 0);
    WeaponDef *def = BG_GetWeaponDef(weapon);
    const WeaponDef saved = *def;
    def->weaponType = WEAPTYPE_GRENADE;
    def->offhandClass = OFFHAND_FRAG;
    const char *const dvars[] = {"player_throwbackInnerRadius", "player_throwbackOuterRadius",
                                 "bg_maxGrenadeIndicatorSpeed"};
    std::string before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = Dvar_ReadTextByName(dvars[i]);
    // At the eye's height the distance from the eye is the distance in x.
    float eye[3];
    G_GetPlayerViewOrigin(&ps, eye);
    const struct
    {
        float dx, speed;
        const char *outer;
        bool shown;
        bool hinted = false; // the hint entity already
    } cases[] = {{90, 100, "160", true},  {91, 100, "160", false},       {60, 100, "160", true},
                 {60, 101, "160", false}, {80, 100, "80", true},         {80, 100, "79.5", false},
                 // Once hinted it stays hinted out to the outer radius.
                 {100, 100, "160", true, true}, {160, 100, "160", true, true}, {161, 100, "160", false, true},
                 {100, 101, "160", false, true}};
    Dvar_AssignTextByName(dvars[0], "90", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName(dvars[2], "100", DVAR_SOURCE_INTERNAL);
    for (const auto &c : cases)
    {
        Dvar_AssignTextByName(dvars[1], c.outer, DVAR_SOURCE_INTERNAL);
        ps.cursorHintEntIndex = ENTITYNUM_NONE;
        const float at[3] = {eye[0] + c.dx, eye[1], eye[2]};
        const float velocity[3] = {0, c.speed, 0};
        gentity *grenade = G_LaunchGrenade(nullptr, at, velocity, weapon, 0, false, 3500);
        G_LinkEntity(grenade); // as its first frame does
        if (c.hinted)
            ps.cursorHintEntIndex = G_EntityNumber(grenade);
        G_UpdateClientUseHint(player);
        EXPECT_EQ(ps.cursorHint, c.shown ? weapon % 128 + 4 : 0)
            << c.dx << " " << c.speed << " " << c.outer << " " << c.hinted;
        G_ReleaseEntity(grenade);
    }
    *def = saved;
    for (int i = 0; i < 3; ++i)
        Dvar_AssignTextByName(dvars[i], before[i].c_str(), DVAR_SOURCE_INTERNAL);
}

// An empty "hintstring" key is no hint string: the slot it would take is
// the next new text's.
TEST_F(GameUse, AnEmptyHintStringKeyTakesNoSlot)
{
    ASSERT_EQ(Start("{\n\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n\"hintstring\" \"\"\n}\n" +
                    std::string(kUseTrigger)),
              "");
    gentity *empty = UseTrigger();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->state.un1.value, HINT_STRING_NONE);
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS), "Press to open");
}

TEST_F(GameUse, TooManyHintStrings)
{
    std::string blocks;
    for (int i = 0; i < 33; ++i)
        blocks += "{\n\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n\"hintstring\" \"hint " + std::to_string(i) +
                  "\"\n}\n";
    EXPECT_NE(Start(blocks).find("Too many different hintstring key values on trigger_use entities. Max allowed is 32"),
              std::string::npos);
}
} // namespace

namespace
{
// Two use triggers and a touch trigger around a player at (-100, 0, 0):
// "ahead" at the room's middle (+x), "aside" in +y; the touch trigger is
// moved under the player when a case wants it.
class GameUseChoice : public GameUse
{
protected:
    void StartChoice()
    {
        ASSERT_EQ(Start("{\n\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n\"targetname\" \"ahead\"\n}\n"
                        "{\n\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n\"targetname\" \"aside\"\n"
                        "\"origin\" \"-100 90 0\"\n}\n"
                        "{\n\"classname\" \"trigger_use_touch\"\n\"model\" \"*1\"\n\"origin\" \"-100 -600 0\"\n}\n"),
                  "");
        ahead = UseTrigger();
        ASSERT_NE(ahead, nullptr);
        aside = ahead + 1;
        touch = ahead + 2;
        ASSERT_TRUE(aside->inUse);
        ASSERT_TRUE(touch->inUse);
        player = Player();
    }
    void Face(float yaw)
    {
        player->client->ps.viewangles[0] = 0;
        player->client->ps.viewangles[1] = yaw;
    }
    void PlaceTouch(float x, float y)
    {
        const float at[3] = {x, y, 0};
        G_SetEntityOrigin(touch, at);
        G_LinkEntity(touch);
    }

    gentity *ahead = nullptr;
    gentity *aside = nullptr;
    gentity *touch = nullptr;
    gentity *player = nullptr;
};

// The trigger nearer the view direction wins; a touch trigger the player
// stands in comes before both, whichever way he looks.
TEST_F(GameUseChoice, TheViewDirectionAndTheTouchTriggerOrderTheCandidates)
{
    ASSERT_NO_FATAL_FAILURE(StartChoice());
    static UsableEntity list[MAX_USABLE_ENTITIES];
    const struct
    {
        float yaw;
        bool touching;
        int first; // 0 ahead, 1 aside, 2 touch
        int count;
    } cases[] = {{0, false, 0, 2}, {90, false, 1, 2}, {0, true, 2, 3}, {90, true, 2, 3}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.touching);
        Face(c.yaw);
        PlaceTouch(c.touching ? -110.0f : -100.0f, c.touching ? 0.0f : -600.0f);
        ASSERT_EQ(G_FindUsableEntities(player, list, ENTITYNUM_NONE), c.count);
        gentity *const expected[] = {ahead, aside, touch};
        EXPECT_EQ(list[0].entity, expected[c.first]);
        for (int i = 1; i < c.count; ++i)
            EXPECT_LE(list[i - 1].score, list[i].score) << "best first";
        G_UpdateClientUseHint(player);
        EXPECT_EQ(player->client->ps.cursorHintEntIndex, G_EntityNumber(expected[c.first]));
        EXPECT_EQ(player->client->ps.cursorHint, 1) << "a use trigger without a cursorhint key shows 1";
    }
}

// A use trigger the player may not use (another team, another client) is
// passed over for the next one; a trigger of his team or claimed by him is
// shown.
TEST_F(GameUseChoice, ATriggerForAnotherTeamOrClientPassesToTheNext)
{
    ASSERT_NO_FATAL_FAILURE(StartChoice());
    Face(0);
    PlayerState &ps = player->client->ps;
    const int team = player->client->sess.cs.team;
    const struct
    {
        int team;
        int user;
        gentity *shown;
    } cases[] = {{0, ENTITYNUM_NONE, ahead}, {team + 1, ENTITYNUM_NONE, aside}, {team, ENTITYNUM_NONE, ahead},
                 {0, 3, aside},              {0, 0, ahead},                      {team, 0, ahead}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.team << " " << c.user);
        ahead->team = c.team;
        G_SetUseTriggerUser(ahead, c.user);
        G_UpdateClientUseHint(player);
        EXPECT_EQ(ps.cursorHintEntIndex, G_EntityNumber(c.shown));
        EXPECT_EQ(ps.cursorHint, 1);
    }
}

// What the player's state allows: the hint fields after a hint pass, with a
// use trigger in front of him and a stale hint entity from before.
TEST_F(GameUse, TheHintFollowsThePlayersState)
{
    ASSERT_EQ(Start(kUseTrigger), "");
    gentity *trigger = UseTrigger();
    ASSERT_NE(trigger, nullptr);
    gentity *player = Player();
    PlayerState &ps = player->client->ps;
    const int number = G_EntityNumber(trigger);
    constexpr int kStale = 77;
    const struct
    {
        const char *what;
        int health, pmFlags, pmType, weaponState, un2;
        int hint, entity;
    } cases[] = {
        {"shown", 100, 0, PM_NORMAL, 0, 2, 2, number},
        {"dead", 0, 0, PM_NORMAL, 0, 2, 0, kStale},
        {"pm_flags 0x4", 100, 0x4, PM_NORMAL, 0, 2, 0, kStale},
        {"pm_flags 0x8000", 100, 0x8000, PM_NORMAL, 0, 2, 0, kStale},
        {"weapon state 15", 100, 0, PM_NORMAL, 15, 2, 0, kStale},
        {"weapon state 19", 100, 0, PM_NORMAL, 19, 2, 0, kStale},
        {"weapon state 20", 100, 0, PM_NORMAL, 20, 2, 2, number},
        {"last stand", 100, 0, PM_LASTSTAND, 0, 2, 0, ENTITYNUM_NONE},
        {"no icon", 100, 0, PM_NORMAL, 0, 0, 0, ENTITYNUM_NONE},
        {"inherit", 100, 0, PM_NORMAL, 0, CURSOR_HINT_INHERIT, CURSOR_HINT_INHERIT, number},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        player->health = c.health;
        ps.pm_flags = c.pmFlags;
        ps.pm_type = c.pmType;
        ps.weaponstate = c.weaponState;
        trigger->state.un2 = c.un2;
        ps.cursorHint = 9;
        ps.cursorHintEntIndex = kStale;
        G_UpdateClientUseHint(player);
        EXPECT_EQ(ps.cursorHint, c.hint);
        EXPECT_EQ(ps.cursorHintEntIndex, c.entity);
        if (c.entity == number)
        {
            EXPECT_EQ(ps.cursorHintString, 0);
        }
    }
    // A grenade's throw-back time left stays only while it has an owner.
    for (const int owner : {ENTITYNUM_NONE, 0})
    {
        ps.throwBackGrenadeOwner = owner;
        ps.throwBackGrenadeTimeLeft = 500;
        G_UpdateClientUseHint(player);
        EXPECT_EQ(ps.throwBackGrenadeTimeLeft, owner == ENTITYNUM_NONE ? 0 : 500) << owner;
    }
}

// The "cursorhint" key: the four names and HINT_INHERIT in any case, any
// other text (or none) the plain hint 1.
TEST_F(GameUse, CursorHintKeys)
{
    const struct
    {
        const char *key;
        int un2;
    } cases[] = {{"HINT_NOICON", 1}, {"hint_activate", 2}, {"Hint_Health", 3}, {"HINT_FRIENDLY", 4},
                 {"HINT_INHERIT", -1}, {"hint_inherit", -1}, {"HINT_OTHER", 1}, {"", 1}};
    std::string blocks;
    for (const auto &c : cases)
        blocks += std::string("{\n\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n\"cursorhint\" \"") + c.key +
                  "\"\n}\n";
    blocks += "{\n\"classname\" \"trigger_use_touch\"\n\"model\" \"*1\"\n}\n";
    ASSERT_EQ(Start(blocks), "");
    gentity *trigger = UseTrigger();
    ASSERT_NE(trigger, nullptr);
    for (const auto &c : cases)
    {
        ASSERT_TRUE(trigger->inUse);
        EXPECT_EQ(trigger->state.un2, c.un2) << c.key;
        EXPECT_EQ(trigger->state.un1.value, HINT_STRING_NONE);
        ++trigger;
    }
    EXPECT_EQ(trigger->state.un2, 1) << "no key";
    EXPECT_EQ(trigger->handler, ENT_HANDLER_TRIGGER_USE);
    EXPECT_EQ(trigger->contents, USE_TRIGGER_CONTENTS);
    EXPECT_EQ(trigger->svFlags, SVF_NOCLIENT);
    EXPECT_EQ(trigger->state.lerp.eFlags & 0x1, 0x1);
}

// A press while operating something takes no use target: it sets the
// operator state (2 while mounted, else 0) and hands nothing to the weapon.
// A held use waits for the spawn delay as well as the hold time.
TEST_F(GameUse, APressWhileOperatingAndTheSpawnDelay)
{
    ASSERT_EQ(Start(kUseTrigger), "");
    gentity *trigger = UseTrigger();
    ASSERT_NE(trigger, nullptr);
    gentity *player = Player();
    GameClient *client = player->client;
    G_UpdateClientUseHint(player);
    ASSERT_EQ(client->ps.cursorHintEntIndex, G_EntityNumber(trigger));
    for (const int eFlags : {0x100, 0})
    {
        player->active = 1;
        client->ps.eFlags = eFlags;
        client->ps.weapFlags = 0;
        client->latchedButtons = 0x20;
        client->buttons = 0x20;
        client->oldButtons = 0;
        G_HandleClientUse(player);
        EXPECT_EQ(player->active, eFlags ? 2 : 0) << eFlags;
        EXPECT_FALSE(G_EntityHandleIsSet(&client->useTarget)) << eFlags;
        EXPECT_EQ(client->ps.weapFlags & 0x1, 0) << eFlags;
    }
    player->active = 0;

    const std::string delayBefore = Dvar_ReadTextByName("g_useholdspawndelay");
    Dvar_AssignTextByName("g_useholdtime", "0", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("g_useholdspawndelay", "1000", DVAR_SOURCE_INTERNAL);
    client->spawnTime = level.time;
    G_UpdateClientUseHint(player);
    GameHarness_TakeEvents(&harness);
    client->latchedButtons = 0x20;
    client->buttons = 0x20;
    client->oldButtons = 0;
    G_HandleClientUse(player);
    client->latchedButtons = 0;
    client->oldButtons = 0x20;
    level.time += 999;
    G_HandleClientUse(player);
    EXPECT_TRUE(G_EntityHandleIsSet(&client->useTarget)) << "within the spawn delay";
    level.time += 1;
    G_HandleClientUse(player);
    EXPECT_FALSE(G_EntityHandleIsSet(&client->useTarget));
    const std::string used = std::to_string(G_EntityNumber(trigger)) + " trigger 0";
    bool triggered = false;
    for (const std::string &e : GameHarness_TakeEvents(&harness))
        triggered |= e.rfind(used, 0) == 0;
    EXPECT_TRUE(triggered) << used;
    Dvar_AssignTextByName("g_useholdspawndelay", delayBefore.c_str(), DVAR_SOURCE_INTERNAL);
}
} // namespace

namespace
{
// A weapon item in front of a player whose use trigger is close behind him
// (a use trigger's bonus outweighs most of the angle): shown while the
// player lacks it; once he carries it, it is no candidate and the trigger
// is shown instead.
TEST_F(GameUse, ACarriedWeaponItemPassesToTheTriggerBehind)
{
    ASSERT_EQ(Start(std::string(kUseTrigger) +
                    "{\n\"classname\" \"weapon_defaultweapon_mp\"\n\"origin\" \"-150 0 20\"\n}\n"),
              "");
    gentity *trigger = UseTrigger();
    ASSERT_NE(trigger, nullptr);
    gentity *item = GameHarness_FindClass("weapon_defaultweapon_mp");
    ASSERT_NE(item, nullptr);
    const int weapon = item->state.index % 128;
    ASSERT_GT(weapon, 0);
    gentity *player = Player();
    PlayerState &ps = player->client->ps;
    ps.viewangles[0] = 0;
    ps.viewangles[1] = 180;
    // The item's middle 50 units ahead of the eye.
    float eye[3];
    G_GetPlayerViewOrigin(&ps, eye);
    float at[3];
    for (int i = 0; i < 3; ++i)
        at[i] = eye[i] - (item->absmin[i] + item->absmax[i]) * 0.5f + item->currentOrigin[i];
    at[0] -= 50.0f;
    G_SetEntityOrigin(item, at);
    G_LinkEntity(item);
    for (const bool carried : {false, true})
    {
        memset(ps.weapons, 0, sizeof(ps.weapons));
        if (carried)
            ps.weapons[weapon >> 5] |= 1u << (weapon & 31);
        ps.weapon = carried ? weapon : 0;
        G_UpdateClientUseHint(player);
        EXPECT_EQ(ps.cursorHintEntIndex, G_EntityNumber(carried ? trigger : item)) << carried;
        EXPECT_EQ(ps.cursorHint, carried ? 2 : weapon + 4) << carried;
    }
}
} // namespace
