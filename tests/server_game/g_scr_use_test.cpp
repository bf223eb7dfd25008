// Use-trigger and damage-trigger methods called from compiled scripts: cursor
// hints with the printed list, shared and overflowing hint-string slots, the
// trigger team, the look-at rule as the use search sees it, claims by two
// clients, and grenade touch damage.
#include "server_game/g_use.h"

#include "tests/server_game/g_scr_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Takes the entity from parameter 0 of the running call. The low 16 bits of the reference are the
// index into g_entities; nothing here checks the reference, so the cases pass the probes real
// entities only.
gentity *EntityArg()
{
    return &g_entities[Scr_ReadParamEntityRef(0) & 0xFFFF];
}

// hint(e), hintstr(e), team(e), claim(e), grenadedamage(e): what the
// methods set in the trigger.
void TestHint()
{
    // The number of the cursor hint: 2 after HINT_ACTIVATE, 3 after HINT_HEALTH, 4 after
    // HINT_FRIENDLY and -1 after HINT_INHERIT.
    Scr_PushResultInt(EntityArg()->state.un2);
}
void TestHintString()
{
    // The hint-string slot, counted from CS_HINTSTRINGS; 255 means that the trigger has no text.
    Scr_PushResultInt(EntityArg()->state.un1.value);
}
void TestTeam()
{
    // 0 is none, 1 axis and 2 allies.
    Scr_PushResultInt(EntityArg()->team);
}
void TestClaim()
{
    // The number of the client holding the claim, or 1023 when nobody holds it.
    Scr_PushResultInt(G_UseTriggerUser(EntityArg()));
}
void TestGrenadeDamage()
{
    // Reduced to 1 or 0, so that the expected output does not depend on which bit the flag is.
    Scr_PushResultInt((EntityArg()->flags & FL_MISSILE_DAMAGE_TRIGGER) ? 1 : 0);
}

// All three entities use the inline model "*1", which is why SetUp asks for withInlineModel before
// any level starts.
const char kTriggers[] = "{\n\"classname\" \"trigger_use\"\n\"targetname\" \"use\"\n\"model\" \"*1\"\n}\n"
                         "{\n\"classname\" \"trigger_use_touch\"\n\"targetname\" \"touch\"\n\"model\" \"*1\"\n}\n"
                         "{\n\"classname\" \"trigger_damage\"\n\"targetname\" \"dmg\"\n\"model\" \"*1\"\n}\n";

// The three triggers and both players as locals of every case.
const char kLocals[] = "t = getent(\"use\", \"targetname\"); u = getent(\"touch\", \"targetname\"); "
                       "d = getent(\"dmg\", \"targetname\"); p0 = getentbynum(0); p1 = getentbynum(1); ";

// Each test starts one level and runs its cases in order on the same three triggers, so a case
// sees what the earlier ones set, and later cases often check that a refused call changed nothing.
class ScrUse : public GameScriptTest
{
protected:
    void SetUp() override
    {
        withInlineModel = true;
        AddFunction("hint", TestHint);
        AddFunction("hintstr", TestHintString);
        AddFunction("team", TestTeam);
        AddFunction("claim", TestClaim);
        AddFunction("grenadedamage", TestGrenadeDamage);
    }

    // Starts the level with kLocals in front of every body, two players in.
    void StartWithLocals(const std::vector<ScrCallCase> &cases)
    {
        table = cases;
        for (const ScrCallCase &c : cases)
            bodies.push_back(std::string(kLocals) + c.body);
        // The pointers are taken only once bodies is complete: a push_back may move the strings
        // and leave an earlier c_str() dangling.
        for (size_t i = 0; i < table.size(); ++i)
            table[i].body = bodies[i].c_str();
        ASSERT_EQ(Start(table, kTriggers), "");
        AddPlayer(0, "Alice");
        AddPlayer(1, "Bob");
        // Recording is turned on after the level start and both joins, since CursorHints compares
        // the whole recorded text.
        RecordPrints();
    }
    // For tests with nothing to do between start and run. TeamsAndLookAt calls the two halves
    // itself, because it must place a player and search before the table runs.
    void RunWithLocals(const std::vector<ScrCallCase> &cases)
    {
        StartWithLocals(cases);
        RunTable(table);
    }

    // Owns the text that the bodies in table point to, so it must stay unchanged while the table
    // is in use.
    std::vector<std::string> bodies;
    std::vector<ScrCallCase> table;
};

TEST_F(ScrUse, CursorHints)
{
    // Hint names match in any letter case. HINT_INHERIT is taken by both use triggers but refused
    // by the damage trigger, which still answers 4 afterwards. Values in one out call are joined
    // without a separator, so "-1-1;" is -1 twice.
    RunWithLocals({
        {"t setcursorhint(\"hint_activate\"); out(hint(t));", "2;", ""},
        {"u setcursorhint(\"HINT_INHERIT\"); t setcursorhint(\"hint_inherit\"); out(hint(u), hint(t));", "-1-1;", ""},
        {"d setcursorhint(\"HINT_FRIENDLY\"); out(hint(d));", "4;", ""},
        {"d setcursorhint(\"HINT_INHERIT\");", "",
         "HINT_INHERIT is not a valid hint type. See above for list of valid hint types\n"},
        {"out(hint(d)); t setcursorhint(\"HINT_OTHER\");", "4;",
         "HINT_OTHER is not a valid hint type. See above for list of valid hint types\n"},
    });
    const std::string list = "23:HINT_NOICON\n23:HINT_ACTIVATE\n23:HINT_HEALTH\n23:HINT_FRIENDLY\n";
    // Two refused names print two lists. The first comes from the damage trigger and omits
    // HINT_INHERIT; the second comes from the trigger_use and has it.
    EXPECT_EQ(scrfixture::g_printed, "23:List of valid hint type strings\n" + list +
                                         "23:List of valid hint type strings\n"
                                         "23:HINT_INHERIT (for trigger_use or trigger_use_touch entities only)\n" +
                                         list);
}

TEST_F(ScrUse, HintStringsShareSlots)
{
    // Equal texts share a slot: "Open" is 0 on both triggers, "Close" takes 1, and the text built
    // from two arguments takes 2. An empty text sets 255.
    RunWithLocals({
        {"t sethintstring(\"Open\"); u sethintstring(\"Open\"); out(hintstr(t), hintstr(u));", "00;", ""},
        {"u sethintstring(\"Close\"); out(hintstr(u)); u sethintstring(\"\"); out(hintstr(u));", "1;255;", ""},
        {"t sethintstring(\"Open \", 2); out(hintstr(t));", "2;", ""},
        // An empty localized text keeps no slot: it shows nothing.
        {"u sethintstring(&\"\"); out(hintstr(u));", "255;", ""},
        {"d sethintstring(\"Open\");", "",
         "The setHintString command only works on trigger_use or trigger_use_touch entities.\n"},
    });
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS), "\x15Open");
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \x15 escape. "Close" is still in its slot although the only trigger using it was cleared, so
    // clearing a trigger does not free the slot.
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS + 1), "\x15" "Close");
    // Each argument gets a \x15 of its own, the number 2 included.
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS + 2), "\x15Open \x15" "2");
}

// The longest hint text fills a slot whole, so that a second trigger with it
// shares the slot; one byte more is refused.
TEST_F(ScrUse, TheLongestHintText)
{
    // 1022 letters and the leading \x15 make 1023 characters, or 1024 with the terminating zero.
    // The refused call leaves the second trigger on slot 0.
    RunWithLocals({
        {"s = \"\"; for (i = 0; i < 1022; i++) s = s + \"a\"; t sethintstring(s); u sethintstring(s); "
         "out(hintstr(t), hintstr(u)); u sethintstring(s + \"b\");",
         "00;", "Hint String is too long. Max length is 1024\n"},
        {"out(hintstr(u));", "0;", ""},
    });
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS), "\x15" + std::string(1022, 'a'));
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS + 1), "");
}

TEST_F(ScrUse, The33rdHintStringOverflows)
{
    // The loop fills slots 0 to 31. With the table full, "text 7" still works because it is found
    // in slot 7; only a new text raises the error, and the trigger then stays on 7.
    RunWithLocals({
        {"for (i = 0; i < 32; i++) t sethintstring(\"text \" + i); out(hintstr(t)); t sethintstring(\"text 7\"); "
         "out(hintstr(t)); t sethintstring(\"one more\");",
         "31;7;", "Too many different hintstring values. Max allowed is 32 different strings"},
        {"out(hintstr(t));", "7;", ""},
    });
}

TEST_F(ScrUse, TeamsAndLookAt)
{
    // Unlike hint names, team names must match in case: "Axis" is refused and the trigger stays on
    // allies, 2. The last case sets the look-at rule that the search below depends on.
    StartWithLocals({
        {"t setteamfortrigger(\"axis\"); out(team(t)); t setteamfortrigger(\"allies\"); out(team(t)); "
         "t setteamfortrigger(\"none\"); out(team(t));",
         "1;2;0;", ""},
        {"u setteamfortrigger(\"allies\"); u setteamfortrigger(\"Axis\");", "",
         "setteamfortrigger: invalid team used must be allies, axis or none"},
        {"out(team(u)); d setteamfortrigger(\"axis\");", "2;",
         "setteamfortrigger: trigger entity must be of type trigger_use or trigger_use_touch"},
        {"u usetriggerrequirelookat();", "",
         "The UseTriggerRequireLookAt command only works on trigger_use entities.\n"},
        {"t usetriggerrequirelookat();", "", ""},
    });
    // Facing away within reach: only the look-at rule takes the trigger out of the search.
    gentity *player = &g_entities[0];
    GameHarness_Spawn(&harness, 0, -60.0f, 0.0f, 0.0f, 180.0f);
    UsableEntity list[MAX_USABLE_ENTITIES];
    // An assertion that stops the test, since list[0] is read next. It also proves that the
    // trigger can be found from here before the rule is set.
    ASSERT_EQ(G_FindUsableEntities(player, list, ENTITYNUM_NONE), 1);
    EXPECT_EQ(list[0].entity, GameHarness_FindClass("trigger_use"));
    RunTable(table);
    // The first case left the trigger on team none, as it began, so the team cannot be what hides
    // it now.
    EXPECT_EQ(G_FindUsableEntities(player, list, ENTITYNUM_NONE), 0);
}

TEST_F(ScrUse, ClaimsByTwoClients)
{
    // The first claim wins: the second player's claim is ignored without an error, and a repeated
    // claim by the holder changes nothing. Only the holder's clientreleasetrigger frees the
    // trigger, while releaseclaimedtrigger is called on the trigger itself and clears the claim
    // without naming a client.
    RunWithLocals({
        {"out(claim(t)); p0 clientclaimtrigger(t); p1 clientclaimtrigger(t); p0 clientclaimtrigger(t); out(claim(t));",
         "1023;0;", ""},
        {"p1 clientreleasetrigger(t); out(claim(t)); p0 clientreleasetrigger(t); out(claim(t));", "0;1023;", ""},
        {"p1 clientclaimtrigger(u); u releaseclaimedtrigger(); out(claim(u));", "1023;", ""},
        {"t clientclaimtrigger(u);", "", "clientclaimtrigger: claimer must be a client."},
        {"p0 clientclaimtrigger(d);", "",
         "clientclaimtrigger: trigger entity must be of type trigger_use or trigger_use_touch"},
        {"d clientreleasetrigger(t);", "", "clientreleasetrigger: releaser must be a client."},
        {"p0 clientreleasetrigger(p1);", "",
         "clientreleasetrigger: trigger entity must be of type trigger_use or trigger_use_touch"},
        {"d releaseclaimedtrigger();", "",
         "releaseclaimedtrigger: trigger entity must be of type trigger_use or trigger_use_touch"},
    });
}

TEST_F(ScrUse, GrenadeTouchDamage)
{
    // Both methods accept the damage trigger only and raise the same error on either kind of use
    // trigger.
    RunWithLocals({
        {"d enablegrenadetouchdamage(); out(grenadedamage(d)); d disablegrenadetouchdamage(); out(grenadedamage(d));",
         "1;0;", ""},
        {"t enablegrenadetouchdamage();", "", "Currently on supported on damage triggers"},
        {"u disablegrenadetouchdamage();", "", "Currently on supported on damage triggers"},
    });
}
// Odd arguments: a refused call leaves the trigger as it was, and a release
// never made, or made by a client that does not hold the claim, keeps it.
TEST_F(ScrUse, OddArgumentsLeaveTheTriggerAsItWas)
{
    // The first case sets hint 3, slot 0 and team 1 before its last call fails; the error does not
    // undo them. The final "3010;" reads hint 3, slot 0, team 1 and claim 0, the claim made by
    // player 0 that player 1 could not release.
    RunWithLocals({
        {"t setcursorhint(\"HINT_HEALTH\"); t sethintstring(\"Keep\"); t setteamfortrigger(\"axis\"); "
         "t setcursorhint();",
         "", "parameter 1 does not exist"},
        {"t setcursorhint(2);", "", "2 is not a valid hint type. See above for list of valid hint types\n"},
        {"t sethintstring();", "", "parameter 1 does not exist"},
        {"t sethintstring(getentbynum(1022));", "", "Entity is not a player"},
        {"t setteamfortrigger();", "", "parameter 1 does not exist"},
        {"t setteamfortrigger(2);", "", "setteamfortrigger: invalid team used must be allies, axis or none"},
        {"p0 clientreleasetrigger(t); out(claim(t)); p0 clientclaimtrigger(t); p1 clientreleasetrigger(t); "
         "out(claim(t));",
         "1023;0;", ""},
        {"p1 clientclaimtrigger();", "", "not an entity"},
        {"p1 clientclaimtrigger(5);", "", "not an entity"},
        {"p1 clientclaimtrigger(newhudelem());", "", "not an entity"},
        {"p1 clientreleasetrigger(undefined);", "", "not an entity"},
        {"newhudelem() setcursorhint(\"HINT_NOICON\");", "", "not an entity"},
        {"newhudelem() clientclaimtrigger(t);", "", "not an entity"},
        {"out(hint(t), hintstr(t), team(t), claim(t));", "3010;", ""},
    });
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS), "\x15Keep");
    // No refused sethintstring call reached a slot.
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS + 1), "");
}
} // namespace
