// The player fields of scripts with their checks, and the precache lists
// with their "not precached" lookups, run from test game-type scripts.
#include "player/bg_public.h"
#include "server_game/g_client.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_scr_fields.h"
#include "server_game/g_scr_precache.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Writes fields and fills precache lists from test scripts, then checks the values read back, the
// last script error and the resulting config strings. The field tables run their statements in the
// connect callback, where self is the player alice, and hand a result out through game["r"]. The
// precache tests run the main function of a game type instead, and the remaining level tests look
// directly at entities and clients after some frames. A run follows one order: set the scripts,
// start the room, connect players if needed, read the results, and stop the harness last.
const char *const kRoom = "{\n\"classname\" \"worldspawn\"\n}\n"
                          "{\n\"classname\" \"script_origin\"\n\"targetname\" \"probe\"\n}\n";

// The callback set-up with the connect callback's body given.
std::string CallbacksWithConnect(const std::string &body)
{
    // The precaches run at the start of the game type, before a player connects, so icon_a, head_a
    // and LOC_A are known when the statements run. The given body becomes the whole connect
    // callback, and the callbacks after it are left empty.
    return "CodeCallback_StartGameType()\n{\n    precachestatusicon(\"icon_a\");\n"
           "    precacheheadicon(\"head_a\");\n    precachestring(&\"LOC_A\");\n}\n"
           "CodeCallback_PlayerConnect()\n{\n" +
           body +
           "\n}\n"
           "CodeCallback_PlayerDisconnect(){}\nCodeCallback_PlayerDamage(a,b,c,d,e,f,g,h,i,j){}\n"
           "CodeCallback_PlayerKilled(a,b,c,d,e,f,g,h,i){}\nCodeCallback_PlayerLastStand(a,b,c,d,e,f,g,h,i){}\n";
}

// What one run leaves behind. The value reads undefined when the statements never store game["r"],
// and it stays empty when the level did not start.
struct Outcome
{
    std::string value; // game["r"]
    std::string error; // the last script error
};

// A level whose first player's connect runs the statements.
Outcome RunOnConnect(const std::string &statements)
{
    // A new level is started for each call, so fields, precached names and errors do not carry
    // over from one case to the next.
    GameHarness harness;
    GameHarness_SetGameScripts({{"maps/mp/gametypes/_callbacksetup.gsc", CallbacksWithConnect(statements)}});
    std::string error;
    Outcome out;
    // A failed start is returned as an error with its own prefix, so the comparison in the test
    // fails and shows the reason.
    if (!GameHarness_StartRoom(&harness, kRoom, &error))
        out.error = "start: " + error;
    else
    {
        GameHarness_Connect(&harness, 0, "alice");
        // Both results are read while the level is still running, before the harness is stopped
        // below.
        out.value = GameHarness_GameValue("r");
        out.error = GameHarness_LastScriptError();
    }
    // Reached after a failed start too, so each call cleans up before the next one begins.
    GameHarness_Stop(&harness);
    return out;
}
} // namespace

TEST(GameScriptFields, PlayerFieldsCheckAndConvert)
{
    struct Case
    {
        const char *statements;
        const char *value;
        const char *error;
    };
    // An error does not end the statements: after the refused write to name, the first row still
    // reads alice. The limits are tested from both sides: spectatorclient takes -1 to 63,
    // killcamentity -1 to 1023, and maxhealth is raised from 0 to 1. An archive time of 0.0004
    // seconds is less than a millisecond and reads back as 0. The head icon loop adds 14 names to
    // head_a, filling 15 slots. Seven factors of a million make 1e42, beyond the range of float,
    // so the origin keeps (1, 2, 3).
    const Case cases[] = {
        {"self.name = \"x\"; game[\"r\"] = self.name;", "alice", "player field name is read-only"},
        {"self.pers = 1;", "undefined", "player field pers is read-only"},
        {"self.maxhealth = 0; game[\"r\"] = self.maxhealth;", "1", ""},
        // A maximum below the health brings the health down to it.
        {"self.maxhealth = 100; self.health = 80; self.maxhealth = 30; game[\"r\"] = self.health;", "30", ""},
        {"self.score = 5; game[\"r\"] = self.score;", "5", ""},
        {"self.spectatorclient = 63; self.spectatorclient = -1; game[\"r\"] = self.spectatorclient;", "-1", ""},
        {"self.spectatorclient = 64;", "undefined", "spectatorclient can only be set to -1, or a valid client number"},
        {"self.spectatorclient = -2;", "undefined", "spectatorclient can only be set to -1, or a valid client number"},
        {"self.killcamentity = 1023; game[\"r\"] = self.killcamentity;", "1023", ""},
        {"self.killcamentity = 1024;", "undefined", "killcamentity can only be set to -1, or a valid entity number"},
        {"self.killcamentity = 5; self.killcamentity = -1; game[\"r\"] = self.killcamentity;", "-1", ""},
        {"self.killcamentity = -2;", "undefined", "killcamentity can only be set to -1, or a valid entity number"},
        {"self.archivetime = 1.5; game[\"r\"] = self.archivetime;", "1.5", ""},
        {"self.archivetime = 0.0004; game[\"r\"] = self.archivetime;", "0", ""},
        {"self.headiconteam = \"spectator\"; game[\"r\"] = self.headiconteam;", "spectator", ""},
        {"self.headiconteam = \"bogus\";", "undefined",
         "'bogus' is an illegal head icon team string. Must be none, allies, axis, or spectator."},
        {"self.sessionteam = \"axis\"; game[\"r\"] = self.sessionteam;", "axis", ""},
        {"self.sessionteam = \"Axis\";", "undefined",
         "'Axis' is an illegal sessionteam string. Must be allies, axis, none, or spectator."},
        {"self.sessionstate = \"intermission\"; game[\"r\"] = self.sessionstate;", "intermission", ""},
        {"self.sessionstate = \"gone\";", "undefined",
         "'gone' is an illegal sessionstate string. Must be playing, dead, spectator, or intermission."},
        {"self.statusicon = \"ICON_A\"; game[\"r\"] = self.statusicon;", "icon_a", ""},
        {"self.statusicon = \"nothere\";", "undefined", "Status icon 'nothere' was not precached\n"},
        {"self.headicon = \"head_a\"; game[\"r\"] = self.headicon;", "head_a", ""},
        {"self.headicon = \"\"; game[\"r\"] = self.headicon;", "", ""},
        // The last of the 15 head icon slots reads back too.
        {"for (i = 1; i < 15; i++) precacheheadicon(\"head_\" + i); self.headicon = \"head_14\"; "
         "game[\"r\"] = self.headicon;",
         "head_14", ""},
        // Hud element fields reach the hud element record.
        {"h = newhudelem(); h.x = 12; game[\"r\"] = h.x;", "12", ""},
        {"h = newhudelem(); h.alignx = \"CENTER\"; game[\"r\"] = h.alignx;", "center", ""},
        // The label takes a localized string; settext builds its text from a
        // localized string, a plain string or a number.
        {"h = newhudelem(); h.label = &\"LOC_A\"; game[\"r\"] = h.label;", "1", ""},
        {"h = newhudelem(); h.label = \"LOC_A\";", "undefined", "type string is not a localized string"},
        {"h = newhudelem(); h settext(&\"LOC_A\"); h clearalltextafterhudelem(); game[\"r\"] = 1;", "1", ""},
        {"h = newhudelem(); h settext(7); h clearalltextafterhudelem(); game[\"r\"] = 1;", "1", ""},
        {"h = newhudelem(); s = \"\"; for (i = 0; i < 1100; i++) s += \"x\"; h settext(s);",
         "undefined", "Hud Elem String is too long. Max length is 1024\n"},
        // A position that is not finite never reaches the world.
        {"e = getent(\"probe\", \"targetname\"); e.origin = (1, 2, 3); big = 1000000.0; "
         "big = big * big * big * big * big * big * big; e.origin = (big, 0, 0); game[\"r\"] = e.origin;",
         "(1, 2, 3)", "non-finite vector"},
        // An entity without a client keeps such a name as a script field.
        {"e = getent(\"probe\", \"targetname\"); e.sessionteam = \"x\"; game[\"r\"] = e.sessionteam;", "x", ""},
    };
    for (const Case &c : cases)
    {
        const Outcome out = RunOnConnect(c.statements);
        // The statements are added to the failure message because the rows have no names of their
        // own.
        EXPECT_EQ(out.value, c.value) << c.statements;
        EXPECT_EQ(out.error, c.error) << c.statements;
    }
}

TEST(GameScriptFields, ArchiveTimeConversions)
{
    // The nearest float to 0.7 lies slightly below it, so cutting the exact product would give
    // 699; the conversion must still arrive at 700.
    EXPECT_EQ(G_ArchiveTimeFromSeconds(0.7f), 700);
    EXPECT_EQ(G_ArchiveTimeFromSeconds(1.5f), 1500);
    // Converting a float outside the range of int is undefined in C++, so values too large or too
    // small are held at the limits, and a value that is not a number becomes 0.
    EXPECT_EQ(G_ArchiveTimeFromSeconds(1e30f), 2147483647);
    // The lowest int is written as a subtraction because 2147483648 itself does not fit in an int.
    EXPECT_EQ(G_ArchiveTimeFromSeconds(-1e30f), -2147483647 - 1);
    EXPECT_EQ(G_ArchiveTimeFromSeconds(__builtin_nanf("")), 0);
    EXPECT_FLOAT_EQ(G_ArchiveTimeToSeconds(1500), 1.5f);
}

namespace
{
// Starts a level whose game type script is given by the test, so precaching can be tried during
// main and after it.
class GamePrecache : public ::testing::Test
{
protected:
    // Stopping here also covers a test that an ASSERT ends early.
    void TearDown() override { GameHarness_Stop(&harness); }
    std::string Start(const std::string &warMain)
    {
        GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", warMain}});
        std::string error;
        // Returns empty text on success, so a test that compares it with an empty string prints
        // the start error when it fails.
        return GameHarness_StartRoom(&harness, kRoom, &error) ? "" : error;
    }
    GameHarness harness;
};
} // namespace

TEST_F(GamePrecache, FixedListsFillAndReportDuplicatesAndOverflow)
{
    // The loop asks for 33 menus against a limit of 32, so menu0 to menu31 are stored and menu32
    // raises the error. The calls after the loop still run, which is what allows one script to
    // check the other lists as well.
    ASSERT_EQ(Start(R"(
main()
{
    for (i = 0; i < 33; i++)
        precachemenu("menu" + i);
    precachestatusicon("Icon");
    precachestatusicon("ICON");
    precacheshader("Foo/BAR");
    precachestring(&"");
}
)"),
              "");
    EXPECT_EQ(GameHarness_Configstring(CS_MENUS), "menu0");
    EXPECT_EQ(GameHarness_Configstring(CS_MENUS + 31), "menu31");
    // This is the last error of the run, so neither the repeated status icon nor the empty string
    // may raise one after it.
    EXPECT_EQ(GameHarness_LastScriptError(), "Too many menus precached. Max allowed menus is 32");
    EXPECT_EQ(GameHarness_Configstring(CS_STATUS_ICONS), "icon"); // these slots keep lower case
    EXPECT_EQ(GameHarness_Configstring(CS_STATUS_ICONS + 1), "") << "a duplicate differing in case";
    // The slot is not assumed, because the level may list other materials too; the loop just looks
    // for the lowered name in any slot from 1 on.
    bool lowered = false;
    for (int i = 1; i < MAX_MATERIALS; ++i)
        lowered |= GameHarness_Configstring(CS_MATERIALS + i) == "foo/bar";
    EXPECT_TRUE(lowered);
    for (int i = 1; i < MAX_LOCALIZED_STRINGS; ++i)
        EXPECT_EQ(GameHarness_Configstring(CS_LOCALIZED_STRINGS + i), "") << "an empty string takes no slot";
}

// A name longer than a slot's read buffer is compared by its cut text; the
// precaches neither fail nor read past the buffer.
TEST_F(GamePrecache, FixedListsTakeNamesLongerThanTheReadBuffer)
{
    // Doubling a single letter 11 times gives 2^11 = 2048 characters. The second call must
    // recognise the name although the stored text is cut when it is read back for the comparison.
    ASSERT_EQ(Start(R"(
main()
{
    name = "m";
    for (i = 0; i < 11; i++)
        name = name + name;
    precacheheadicon(name);
    precacheheadicon(name);
    precacheheadicon("");
}
)"),
              "");
    // The comparison covers 1023 characters, which is what a buffer of 1024 holds besides its
    // terminator.
    EXPECT_EQ(GameHarness_Configstring(CS_HEAD_ICONS).substr(0, 1023), std::string(1023, 'm'));
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_EQ(G_GetHeadIconIndex(""), 0);
}

TEST_F(GamePrecache, IndexedListsOnlyWhileTheLevelInitializes)
{
    // The unknown weapon does not stop main, which goes on to set the item value and start the
    // thread. After the wait, precachemodel raises an error, but the thread still continues to the
    // menu, so one run covers both kinds of list.
    ASSERT_EQ(Start(R"(
main()
{
    precacheitem("nosuchweapon");
    game["item"] = 1;
    level thread later();
}

later()
{
    wait 0.05;
    precachemodel("xmodel/anything");
    game["model"] = 1;
    precachemenu("late_menu");
}
)"),
              "");
    EXPECT_EQ(GameHarness_GameValue("item"), "1");
    // The level start's warm-up frames ran the thread past its wait.
    EXPECT_EQ(GameHarness_GameValue("model"), "1");
    // The late model call comes after the weapon call, so its message is the one left to read, and
    // the menu precached after it adds no error.
    EXPECT_EQ(GameHarness_LastScriptError(),
              "precacheModel must be called before any wait statements in the gametype or level script\n");
    EXPECT_EQ(GameHarness_Configstring(CS_MENUS), "late_menu") << "fixed lists take names at any time";
}

// A shader name must fit the material name buffer with its terminator; a
// longer one would be cut into another name.
TEST_F(GamePrecache, AShaderNameMustFitTheMaterialBuffer)
{
    // 63 letters and a terminator fill a buffer of 64. Adding one more letter makes 64, which
    // leaves no room for the terminator and is refused.
    ASSERT_EQ(Start(R"(
main()
{
    s = "";
    for (i = 0; i < 63; i++)
        s = s + "m";
    precacheshader(s);
    precacheshader(s + "n");
}
)"),
              "");
    EXPECT_EQ(GameHarness_LastScriptError(), "material name too long");
    // Counts the slots that hold exactly the 63 letters, so the accepted name must be stored whole
    // and just once.
    int longest = 0;
    for (int i = 1; i < MAX_MATERIALS; ++i)
        longest += GameHarness_Configstring(CS_MATERIALS + i) == std::string(63, 'm');
    EXPECT_EQ(longest, 1);
}

TEST_F(GamePrecache, LookupsOfNamesNotPrecached)
{
    // One menu and one head icon are enough to show that the two lists number their entries
    // differently.
    ASSERT_EQ(Start("main()\n{\n    precachemenu(\"m\");\n    precacheheadicon(\"h\");\n}\n"), "");
    // Head icon numbers begin at 1 because 0 stands for no icon, while the first menu has number
    // 0. Looking up H finds h, so case is ignored.
    EXPECT_EQ(G_GetHeadIconIndex(""), 0);
    EXPECT_EQ(G_GetHeadIconIndex("H"), 1);
    EXPECT_EQ(G_GetMenuIndex("m"), 0);
    EXPECT_EQ(G_GetMenuIndex(""), 1) << "the first empty menu slot";
}

// The entity rows: a value of the wrong type is refused and the field keeps
// what it held; a string row takes undefined as a clear and any other value
// as its text; health reaches a player's state and another entity's maximum.
TEST(GameScriptFields, EntityFieldsRefuseWrongTypesAndKeepTheirValue)
{
    struct Case
    {
        const char *statements;
        const char *value;
        const char *error;
    };
    // Put before each row, so that e is the plain script_origin from the room, even in rows that
    // use only self.
    const char *probe = "e = getent(\"probe\", \"targetname\"); ";
    // Integer fields refuse a float instead of cutting it, so dmg stays 4 after 2.75, while the
    // float field archivetime accepts the integer 2. The string field target turns 7 into text.
    // The first row reads undefined because it never stores a result, not because the field was
    // cleared. For a player, health and maxhealth stay separate and print 60 100.
    const Case cases[] = {
        {"e.count = 3; e.count = \"x\";", "undefined", "type string is not an int"},
        {"e.count = 3; e.count = (1, 2, 3); game[\"r\"] = e.count;", "3", "type vector is not an int"},
        {"e.dmg = 4; e.dmg = 2.75; game[\"r\"] = e.dmg;", "4", "type float is not an int"},
        {"e.origin = (1, 2, 3); e.origin = 5; game[\"r\"] = e.origin;", "(1, 2, 3)", "type int is not a vector"},
        {"e.angles = (0, 90, 0); e.angles = \"x\"; game[\"r\"] = e.angles;", "(0, 90, 0)", "type string is not a vector"},
        {"e.target = 7; game[\"r\"] = e.target;", "7", ""},
        {"e.target = \"t\"; e.target = undefined; game[\"r\"] = isdefined(e.target);", "0", ""},
        {"self.score = 4; self.score = \"lots\"; game[\"r\"] = self.score;", "4", "type string is not an int"},
        {"self.archivetime = 2; game[\"r\"] = self.archivetime;", "2", ""},
        {"self.archivetime = \"x\";", "undefined", "type string is not a float"},
        {"self.spectatorclient = \"x\";", "undefined", "type string is not an int"},
        {"self.sessionteam = 3;", "undefined",
         "'3' is an illegal sessionteam string. Must be allies, axis, none, or spectator."},
        {"self.sessionstate = \"\";", "undefined",
         "'' is an illegal sessionstate string. Must be playing, dead, spectator, or intermission."},
        {"self.headiconteam = \"axis\"; game[\"r\"] = self.headiconteam;", "axis", ""},
        {"self.headiconteam = \"none\"; game[\"r\"] = self.headiconteam;", "none", ""},
        {"self.sessionteam = \"none\"; game[\"r\"] = self.sessionteam;", "none", ""},
        {"self.sessionteam = \"spectator\"; game[\"r\"] = self.sessionteam;", "spectator", ""},
        {"self.sessionstate = \"dead\"; game[\"r\"] = self.sessionstate;", "dead", ""},
        {"self.deaths = 2; self.kills = 3; self.assists = 4; self.hasradar = 1; "
         "game[\"r\"] = self.deaths + \" \" + self.kills + \" \" + self.assists + \" \" + self.hasradar;",
         "2 3 4 1", ""},
        {"self.psoffsettime = -40; game[\"r\"] = self.psoffsettime;", "-40", ""},
        // A player's health is its state's; its maximum is a field of its own.
        {"self.maxhealth = 100; self.health = 60; game[\"r\"] = self.health + \" \" + self.maxhealth;", "60 100", ""},
        {"self.statusicon = \"\"; game[\"r\"] = self.statusicon;", "", ""},
        {"self.headicon = \"nothere\";", "undefined", "Head icon 'nothere' was not precached\n"},
        {"game[\"r\"] = isdefined(self.pers);", "1", ""},
    };
    for (const Case &c : cases)
    {
        const std::string statements = std::string(probe) + c.statements;
        const Outcome out = RunOnConnect(statements);
        EXPECT_EQ(out.value, c.value) << c.statements;
        EXPECT_EQ(out.error, c.error) << c.statements;
    }
}

// Setting origin or angles stops the entity's motion where it is put: a
// mover told to go somewhere and then placed stays placed, and a linked
// trigger is found at its new place. Health on a plain entity is also its
// maximum.
TEST(GameScriptFields, OriginAndAnglesStopTheMotionAndRelink)
{
    // This room has its own blocks because the test needs a mover to set in motion and a trigger
    // whose bounds can be checked, neither of which is in the shared room.
    const char *room = "{\n\"classname\" \"worldspawn\"\n}\n"
                       "{\n\"classname\" \"script_model\"\n\"targetname\" \"mover\"\n}\n"
                       "{\n\"classname\" \"trigger_radius\"\n\"targetname\" \"zone\"\n\"radius\" \"16\"\n"
                       "\"height\" \"16\"\n}\n";
    GameHarness harness;
    // The order within the body is the point of the test: moveto and rotateyaw start motions of
    // one second, and the writes to origin and angles then have to cancel them.
    GameHarness_SetGameScripts({{"maps/mp/gametypes/_callbacksetup.gsc",
                                 CallbacksWithConnect(
                                     "m = getent(\"mover\", \"targetname\");\n"
                                     "m moveto((500, 0, 0), 1);\n m rotateyaw(180, 1);\n"
                                     "m.origin = (10, 20, 30);\n m.angles = (0, 45, 0);\n"
                                     "m.health = 70;\n"
                                     "z = getent(\"zone\", \"targetname\");\n z.origin = (300, 0, 0);\n")}});
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, room, &error)) << error;
    GameHarness_Connect(&harness, 0, "alice");
    ASSERT_EQ(GameHarness_LastScriptError(), "");
    // The frames give a motion that was not cancelled time to show, as it would carry the mover
    // from (10, 20, 30) towards (500, 0, 0).
    for (int i = 0; i < 10; ++i)
        GameHarness_Frame(&harness);
    gentity *mover = GameHarness_FindClass("script_model");
    gentity *zone = GameHarness_FindClass("trigger_radius");
    ASSERT_NE(mover, nullptr);
    ASSERT_NE(zone, nullptr);
    // These refer to the live entity state, so the checks below see it as it is after the ten
    // frames.
    const Trajectory &pos = mover->state.lerp.pos;
    const Trajectory &apos = mover->state.lerp.apos;
    EXPECT_EQ(pos.trType, TR_STATIONARY);
    EXPECT_EQ(apos.trType, TR_STATIONARY);
    // Time, duration and delta must be cleared along with the type, so that nothing of the old
    // motion is left in the trajectory.
    EXPECT_EQ(pos.trTime, 0);
    EXPECT_EQ(pos.trDuration, 0);
    EXPECT_EQ(pos.trDelta[0], 0.0f);
    EXPECT_EQ(apos.trDelta[1], 0.0f);
    EXPECT_EQ(mover->currentOrigin[0], 10.0f);
    EXPECT_EQ(mover->currentOrigin[1], 20.0f);
    EXPECT_EQ(mover->currentOrigin[2], 30.0f);
    // The trajectory base must agree with the current origin, since a stationary trajectory is
    // evaluated from its base.
    EXPECT_EQ(pos.trBase[0], 10.0f);
    EXPECT_EQ(mover->currentAngles[1], 45.0f);
    EXPECT_EQ(apos.trBase[1], 45.0f);
    EXPECT_EQ(mover->health, 70);
    // Writing health on an entity that is not a player sets its maximum too, so one write of 70
    // appears in both fields.
    EXPECT_EQ(mover->maxHealth, 70);
    // The trigger was linked where it spawned; it is linked again around
    // its new origin.
    EXPECT_TRUE(zone->linked);
    // With a radius of 16 the linked bounds should reach to about 284 and 316 on the x axis. The
    // check asks only that they enclose 300, which bounds left at the old place would not.
    EXPECT_LE(zone->absmin[0], 300.0f);
    EXPECT_GE(zone->absmax[0], 300.0f);
    GameHarness_Stop(&harness);
}

// A score or a team set by a script re-sorts the connected clients at once:
// the higher score leads, a spectator goes last and stops counting as a
// playing client.
TEST(GameScriptFields, ScoreAndSessionTeamResortTheClients)
{
    // The connect callback starts a thread that waits for votes, so the test can choose when a
    // script writes a field. The word score sets the score and any other word makes the player a
    // spectator; the loop keeps the thread waiting for the second vote.
    const std::string callbacks =
        "CodeCallback_StartGameType(){}\n"
        "CodeCallback_PlayerConnect()\n{\n    self thread orders();\n}\n"
        "orders()\n{\n    for (;;)\n    {\n        self waittill(\"vote\", v);\n"
        "        if (v == \"score\")\n            self.score = 50;\n"
        "        else\n            self.sessionteam = \"spectator\";\n    }\n}\n"
        "CodeCallback_PlayerDisconnect(){}\nCodeCallback_PlayerDamage(a,b,c,d,e,f,g,h,i,j){}\n"
        "CodeCallback_PlayerKilled(a,b,c,d,e,f,g,h,i){}\nCodeCallback_PlayerLastStand(a,b,c,d,e,f,g,h,i){}\n";
    GameHarness harness;
    GameHarness_SetGameScripts({{"maps/mp/gametypes/_callbacksetup.gsc", callbacks}});
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, kRoom, &error)) << error;
    GameHarness_Connect(&harness, 0, "alice");
    GameHarness_Connect(&harness, 1, "bob");
    GameHarness_Begin(&harness, 0);
    GameHarness_Begin(&harness, 1);
    // These teams are written directly and not through a script field, so the sort has to be
    // called by hand. Both scores are equal at this point, and client 0 comes first.
    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_AXIS;
    G_SortConnectedClients();
    ASSERT_EQ(level.numConnectedClients, 2);
    ASSERT_EQ(level.sortedClients[0], 0);
    ASSERT_EQ(level.numVotingClients, 2);

    // The vote wakes the waiting thread, and the frame after it gives the script time to finish
    // before the order is read. No sort is called here, so the new order must come from the field
    // write itself.
    Scr_PlayerVote(&g_entities[1], "score");
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_EQ(g_clients[1].sess.score, 50);
    EXPECT_EQ(level.sortedClients[0], 1);

    // Bob keeps his 50 points but must still fall behind Alice, because being a spectator counts
    // before the score. The number of voting clients drops from 2 to 1.
    Scr_PlayerVote(&g_entities[1], "team");
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_EQ(g_clients[1].sess.cs.team, TEAM_SPECTATOR);
    EXPECT_EQ(level.sortedClients[0], 0);
    EXPECT_EQ(level.numVotingClients, 1);
    GameHarness_Stop(&harness);
}
