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
// the eye), each edge included.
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
    } cases[] = {{90, 100, "160", true}, {91, 100, "160", false}, {60, 100, "160", true},
                 {60, 101, "160", false}, {80, 100, "80", true},   {80, 100, "79.5", false}};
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
        G_UpdateClientUseHint(player);
        EXPECT_EQ(ps.cursorHint, c.shown ? weapon % 128 + 4 : 0) << c.dx << " " << c.speed << " " << c.outer;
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
