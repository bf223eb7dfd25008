// The level frame on the real game: what a player's state change notifies
// (once per change), a tag-linked child run after its parent, the objectives
// each team is shown, the scoreboards of players at the intermission, event
// entities unlinked after their time, and the hud elements a team, one
// player or everybody is sent, freed with their player.
#include "server_game/g_main.h"

#include "player/bg_weapons.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_taglink.h"
#include "tests/server_game/g_scr_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Watchers record the notifies a player gets in game["seen"].
constexpr const char *kWatchers = R"(
watch(name)
{
    for (;;)
    {
        self waittill(name);
        game["seen"] = game["seen"] + name + ";";
    }
}
watchweapon()
{
    for (;;)
    {
        self waittill("weapon_change", weapon);
        game["seen"] = game["seen"] + "weapon_change " + weapon + ";";
    }
}
)";

class GameFrame : public GameScriptTest
{
protected:
    // The level with the watcher functions and client 0 in the world.
    void StartWithPlayer(const std::vector<ScrCallCase> &cases)
    {
        ASSERT_EQ(Start(cases, "", kWatchers), "");
        AddPlayer(0, "watched");
    }
    // Runs a case that must end well.
    void RunOk(size_t index)
    {
        std::string error;
        Run(index, &error);
        ASSERT_EQ(error, "") << index;
    }
};

// Each of the four watched states notifies on its change only, not in every
// frame it holds; firing counts only while alive.
TEST_F(GameFrame, PlayerStateChangesNotifyOncePerChange)
{
    ASSERT_NO_FATAL_FAILURE(StartWithPlayer({
        {"p = getentbynum(0); game[\"seen\"] = \"\"; p thread watch(\"begin_firing\"); "
         "p thread watch(\"end_firing\"); p thread watch(\"night_vision_on\"); p thread watch(\"night_vision_off\"); "
         "p thread watch(\"sprint_begin\"); p thread watch(\"sprint_end\"); p thread watchweapon();",
         "", ""},
        {"game[\"seen\"] = \"\";", "", ""},
    }));
    ASSERT_NO_FATAL_FAILURE(RunOk(0));
    GameHarness_Frame(&harness);
    auto seen = [&] {
        const std::string text = GameHarness_GameValue("seen");
        RunOk(1);
        return text;
    };
    seen();
    PlayerState &ps = g_clients[0].ps;
    const struct
    {
        const char *what;
        void (*change)(PlayerState &);
        const char *notified;
    } steps[] = {
        {"fire", [](PlayerState &p) { p.weaponstate = WEAPON_STATE_FIRING; }, "begin_firing;"},
        {"keep firing", [](PlayerState &) {}, ""},
        {"stop", [](PlayerState &p) { p.weaponstate = 0; }, "end_firing;"},
        {"fire while dead",
         [](PlayerState &p) {
             p.weaponstate = WEAPON_STATE_FIRING;
             p.pm_type = PM_DEAD;
         },
         ""},
        {"alive again", [](PlayerState &p) { p.pm_type = PM_NORMAL; }, "begin_firing;"},
        {"stop again", [](PlayerState &p) { p.weaponstate = 0; }, "end_firing;"},
        {"night vision", [](PlayerState &p) { p.weapFlags |= WEAPON_FLAG_NIGHT_VISION; }, "night_vision_on;"},
        {"keep it", [](PlayerState &) {}, ""},
        {"off", [](PlayerState &p) { p.weapFlags &= ~WEAPON_FLAG_NIGHT_VISION; }, "night_vision_off;"},
        {"sprint",
         [](PlayerState &p) {
             p.sprintState.lastSprintStart = 4000;
             p.sprintState.lastSprintEnd = 3000;
         },
         "sprint_begin;"},
        {"keep sprinting", [](PlayerState &) {}, ""},
        {"sprint end", [](PlayerState &p) { p.sprintState.lastSprintEnd = 4500; }, "sprint_end;"},
        {"a start of 0 is none",
         [](PlayerState &p) {
             p.sprintState.lastSprintStart = 0;
             p.sprintState.lastSprintEnd = -5;
         },
         ""},
    };
    for (const auto &step : steps)
    {
        step.change(ps);
        GameHarness_Frame(&harness);
        EXPECT_EQ(seen(), step.notified) << step.what;
    }

    // A weapon change names the new weapon, once.
    g_clients[0].lastWeapon = ps.weapon + 1;
    GameHarness_Frame(&harness);
    const char *name = BG_GetWeaponDef(ps.weapon)->internalName;
    EXPECT_EQ(seen(), std::string("weapon_change ") + (name ? name : "") + ";");
    GameHarness_Frame(&harness);
    EXPECT_EQ(seen(), "") << "an unchanged weapon says nothing";
}

std::string s_runs;
void ParentThink(gentity *entity)
{
    s_runs += "p";
    entity->nextThink = level.time; // again in the next frame, and in this one if it ran twice
    float origin[3] = {entity->currentOrigin[0] + 10.0f, entity->currentOrigin[1], entity->currentOrigin[2]};
    G_SetEntityOrigin(entity, origin);
}
void ChildThink(gentity *entity)
{
    s_runs += "c";
    entity->nextThink = level.time;
}

// A child linked to a parent of a higher slot runs after it in the same
// frame (so it stands where the parent is now, not where it was), and
// neither runs twice; an item so linked follows its tag and thinks too,
// rather than falling as a dropped one.
TEST_F(GameFrame, ATagLinkedChildRunsAfterItsParentOnce)
{
    ASSERT_EQ(Start({}), "");
    const EntityHandlerRow saved[2] = {entityHandlers[ENT_HANDLER_PLAYER_CLONE],
                                       entityHandlers[ENT_HANDLER_PLAYER_BLOCK]};
    entityHandlers[ENT_HANDLER_PLAYER_CLONE].think = ChildThink;
    entityHandlers[ENT_HANDLER_PLAYER_BLOCK].think = ParentThink;
    for (const int type : {ET_GENERAL, ET_ITEM})
    {
        gentity *child = G_Spawn();
        gentity *parent = G_Spawn();
        ASSERT_LT(G_EntityNumber(child), G_EntityNumber(parent));
        child->state.eType = type;
        const float at[3] = {0, 0, 40};
        G_SetEntityOrigin(parent, at);
        const float above[3] = {0, 0, 60};
        G_SetEntityOrigin(child, above);
        ASSERT_EQ(G_LinkToTag(child, parent, 0), 1);
        G_StoreTagOffset(child);
        child->handler = ENT_HANDLER_PLAYER_CLONE;
        parent->handler = ENT_HANDLER_PLAYER_BLOCK;
        child->nextThink = parent->nextThink = level.time + 1;
        s_runs.clear();
        for (int frame = 1; frame <= 3; ++frame)
        {
            GameHarness_Frame(&harness);
            EXPECT_EQ(parent->currentOrigin[0], 10.0f * frame) << type;
            EXPECT_EQ(child->currentOrigin[0], parent->currentOrigin[0])
                << "the child follows within the frame " << frame << ", type " << type;
            EXPECT_EQ(child->currentOrigin[2], 60.0f) << type;
        }
        EXPECT_EQ(s_runs, "pcpcpc") << type;
        G_ReleaseEntity(child);
        G_ReleaseEntity(parent);
    }
    entityHandlers[ENT_HANDLER_PLAYER_CLONE] = saved[0];
    entityHandlers[ENT_HANDLER_PLAYER_BLOCK] = saved[1];
}

// A player sees the objectives of every team and of its own; another team's
// and unused ones arrive as state 0.
TEST_F(GameFrame, ObjectivesAreShownByTeam)
{
    ASSERT_EQ(Start({}), "");
    AddPlayer(0, "axis");
    AddPlayer(1, "allies");
    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_ALLIES;
    level.objectives[0] = {1, {1, 2, 3}, 80, 0, 4};
    level.objectives[1] = {2, {4, 5, 6}, 81, TEAM_AXIS, 5};
    level.objectives[2] = {0, {7, 8, 9}, 82, 0, 6};
    GameHarness_Frame(&harness);
    const ObjectiveState *axis = g_clients[0].ps.objectives;
    const ObjectiveState *allies = g_clients[1].ps.objectives;
    EXPECT_EQ(memcmp(&axis[0], &level.objectives[0], sizeof(ObjectiveState)), 0) << "every team's, whole";
    EXPECT_EQ(memcmp(&allies[0], &level.objectives[0], sizeof(ObjectiveState)), 0);
    EXPECT_EQ(memcmp(&axis[1], &level.objectives[1], sizeof(ObjectiveState)), 0) << "its own team's";
    EXPECT_EQ(allies[1].state, 0) << "the other team's objective is hidden";
    EXPECT_EQ(axis[2].state, 0);
    level.objectives[1].state = 0;
    GameHarness_Frame(&harness);
    EXPECT_EQ(axis[1].state, 0) << "an objective turned off goes off";
}

// A dirty scoreboard goes, once, to the players at the intermission only.
TEST_F(GameFrame, PendingScoreboardsReachIntermissionPlayersOnce)
{
    ASSERT_EQ(Start({}), "");
    AddPlayer(0, "at intermission");
    AddPlayer(1, "playing");
    GameHarness_Frame(&harness);
    auto boards = [](int slot) {
        int count = 0;
        for (const std::string &c : GameHarness_ReliableCommands(slot))
            count += c.rfind("b ", 0) == 0;
        return count;
    };
    const int before[2] = {boards(0), boards(1)};
    g_clients[0].sess.sessionState = SESS_STATE_INTERMISSION;
    g_clients[0].ps.pm_type = PM_INTERMISSION;
    level.scoreboardDirty = 1;
    GameHarness_Frame(&harness);
    EXPECT_EQ(level.scoreboardDirty, 0);
    EXPECT_EQ(boards(0), before[0] + 1);
    EXPECT_EQ(boards(1), before[1]) << "a player in the match asks for it";
    GameHarness_Frame(&harness);
    EXPECT_EQ(boards(0), before[0] + 1) << "nothing changed, nothing sent";
}

// An entity marked to be unlinked after its event leaves the world 300 ms
// after it, stays in use, and is not unlinked again.
TEST_F(GameFrame, UnlinkAfterEventKeepsTheEntity)
{
    ASSERT_EQ(Start({}), "");
    gentity *e = G_Spawn();
    e->mins[0] = e->mins[1] = e->mins[2] = -4;
    e->maxs[0] = e->maxs[1] = e->maxs[2] = 4;
    G_LinkEntity(e);
    e->unlinkAfterEvent = 1;
    e->eventTime = level.time;
    for (int t = 50; t <= 300; t += 50)
        GameHarness_Frame(&harness);
    EXPECT_TRUE(e->linked) << "300 ms is not past the event";
    GameHarness_Frame(&harness, 1);
    EXPECT_FALSE(e->linked);
    EXPECT_TRUE(e->inUse);
    EXPECT_EQ(e->unlinkAfterEvent, 0);
    G_LinkEntity(e);
    GameHarness_Frame(&harness);
    EXPECT_TRUE(e->linked) << "linked again, it stays";
    G_ReleaseEntity(e);
}

// Through the frame: each player is sent the elements for everybody, for
// its team and its own; a player's own elements go when it leaves, with
// "death" to their threads.
TEST_F(GameFrame, HudElementsReachTheirAudienceAndLeaveWithTheirPlayer)
{
    const char *functions = "waitdeath(key)\n{\nself waittill(\"death\");\ngame[key] = 1;\n}\n";
    ASSERT_EQ(Start({{"a = newhudelem(); a.x = 1; t = newteamhudelem(\"allies\"); t.x = 2; "
                      "o = newclienthudelem(getentbynum(1)); o.x = 3; o.archived = 0; o thread waitdeath(\"own\");",
                      "", ""}},
                    "", functions),
              "");
    AddPlayer(0, "axis");
    AddPlayer(1, "allies");
    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_ALLIES;
    std::string error;
    Run(0, &error);
    ASSERT_EQ(error, "");
    GameHarness_Frame(&harness);
    auto shown = [](int slot) {
        std::string out;
        for (const hudelem &e : g_clients[slot].ps.hud.archival)
        {
            if (e.type)
                out += "a" + std::to_string(static_cast<int>(e.x));
        }
        for (const hudelem &e : g_clients[slot].ps.hud.current)
        {
            if (e.type)
                out += "c" + std::to_string(static_cast<int>(e.x));
        }
        return out;
    };
    EXPECT_EQ(shown(0), "a1");
    EXPECT_EQ(shown(1), "a1a2c3");

    GameHarness_ClientCommand(&harness, 1, "disconnect");
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameHarness_GameValue("own"), "1") << "the element's threads hear its end";
    int inUse = 0;
    for (const GameHudElem &e : g_hudElems)
        inUse += e.elem.type != HE_TYPE_FREE;
    EXPECT_EQ(inUse, 2) << "the elements for everybody and for the team stay";
}
} // namespace
