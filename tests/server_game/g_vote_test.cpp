// Voting, chat lines and the scoreboard, and the game's console commands on
// the real server through the game harness: commands as remote clients send
// them, replies and config strings read back as the clients get them.
#include "server_game/g_cmds.h"

#include "server/sv_game.h"
#include "server_game/g_client.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_gametypes.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/scr_print_capture.h"
#include "universal/cmd.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char *const kNames[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};
constexpr int kPlayers = 6;

// Six players in the box room, voting on; a second level file "mp_other" is
// served so that map votes have a map that exists besides the running one.
class GameVote : public GameCommandsTest
{
protected:
    void SetUp() override
    {
        GameHarness_ServeMap("mp_other", BspTest_InlineModel());
        GameCommandsTest::SetUp();
        if (HasFatalFailure())
            return;
        for (int i = 0; i < kPlayers; ++i)
        {
            ASSERT_EQ(GameHarness_Connect(&harness, i, kNames[i]), "");
            GameHarness_Begin(&harness, i);
            GameHarness_Spawn(&harness, i, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        Dvar_AssignBoolByName("g_allowVote", true);
        Dvar_AssignBoolByName("g_oldVoting", true);
        Dvar_AssignBoolByName("useFastFile", false);
        MarkAll();
    }
    // A fresh start for the next vote: none running or pending, every
    // player's three calls back.
    void ResetVoting()
    {
        G_ClearVote();
        SV_SetConfigstring(CS_VOTE_TIME, "");
        for (int i = 0; i < kPlayers; ++i)
        {
            g_clients[i].sess.voteCount = 0;
            g_clients[i].ps.eFlags &= ~EF_VOTED;
        }
        GameLevel_TakeConsoleText();
        MarkAll();
    }
    // Puts the players from slot `voters` on into the spectator team: they
    // no longer count as voters.
    void Voters(int voters)
    {
        for (int i = 0; i < kPlayers; ++i)
            g_clients[i].sess.cs.team = i < voters ? TEAM_FREE : TEAM_SPECTATOR;
        G_SortConnectedClients();
        ASSERT_EQ(level.numVotingClients, voters);
    }
    // Known game types: the running one and "koth" shown as "Headquarters".
    static void GameTypes()
    {
        g_gameTypes.count = 2;
        snprintf(g_gameTypes.types[0].name, GAMETYPE_NAME_SIZE, "%s", g_gametype->current.string);
        snprintf(g_gameTypes.types[0].description, GAMETYPE_NAME_SIZE, "Current");
        snprintf(g_gameTypes.types[1].name, GAMETYPE_NAME_SIZE, "koth");
        snprintf(g_gameTypes.types[1].description, GAMETYPE_NAME_SIZE, "Headquarters");
    }

};

std::string Reply(const char *key)
{
    return std::string("e \"") + key + "\"";
}
std::string Reply(const char *key, const std::string &argument)
{
    return std::string("e \"") + key + "\x15" + argument + "\"";
}

// While the vote runs it ends early once the yes votes reach a majority of
// the voters, or once the no votes make one impossible.
TEST_F(GameVote, MajorityEndsTheVoteEarly)
{
    enum Outcome
    {
        RUNNING,
        PASSED,
        FAILED
    };
    const struct
    {
        int voters, yes, no; // yes counts the caller
        Outcome outcome;
    } cases[] = {
        {5, 3, 0, PASSED}, {5, 2, 2, RUNNING}, {5, 1, 3, FAILED}, {5, 2, 3, FAILED}, {5, 1, 2, RUNNING},
        {4, 3, 0, PASSED}, {4, 2, 1, RUNNING}, {4, 1, 2, FAILED}, {4, 2, 2, FAILED}, {2, 1, 0, RUNNING},
        {2, 2, 0, PASSED}, {2, 1, 1, FAILED},  {6, 3, 2, RUNNING}, {6, 4, 0, PASSED}, {6, 1, 3, FAILED},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.voters << " voters, " << c.yes << " yes, " << c.no << " no");
        ResetVoting();
        Voters(c.voters);
        ASSERT_EQ(Command(0, "callvote map_restart"), Reply("GAME_CALLEDAVOTE", "Alpha"));
        int voter = 1;
        for (int i = 1; i < c.yes; ++i)
            EXPECT_EQ(Command(voter++, "vote yes"), Reply("GAME_VOTECAST"));
        for (int i = 0; i < c.no; ++i)
            EXPECT_EQ(Command(voter++, "vote no"), Reply("GAME_VOTECAST"));
        EXPECT_EQ(GameHarness_Configstring(CS_VOTE_YES), std::to_string(c.yes));
        EXPECT_EQ(GameHarness_Configstring(CS_VOTE_NO), std::to_string(c.no));
        GameHarness_Frame(&harness);
        const std::vector<std::string> told = Sent(voter - 1);
        switch (c.outcome)
        {
        case RUNNING:
            EXPECT_NE(g_vote.voteTime, 0);
            EXPECT_NE(GameHarness_Configstring(CS_VOTE_TIME), "");
            EXPECT_TRUE(told.empty());
            break;
        case PASSED:
            EXPECT_EQ(g_vote.voteTime, 0);
            EXPECT_EQ(g_vote.voteExecuteTime, level.time + VOTE_EXECUTE_DELAY_MSEC);
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.back(), Reply("GAME_VOTEPASSED"));
            EXPECT_EQ(GameHarness_Configstring(CS_VOTE_TIME), "");
            break;
        case FAILED:
            EXPECT_EQ(g_vote.voteTime, 0);
            EXPECT_EQ(g_vote.voteExecuteTime, 0);
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.back(), Reply("GAME_VOTEFAILED"));
            EXPECT_EQ(GameHarness_Configstring(CS_VOTE_TIME), "");
            break;
        }
    }
}

// At its end time the abstentions count against the vote by their weight;
// a passed vote's command runs once, 3 seconds later, on the console.
TEST_F(GameVote, TimedOutVoteWeighsTheAbstentions)
{
    const struct
    {
        int yes, no;
        float weight;
        bool passes;
    } cases[] = {
        {2, 1, 0.5f, false}, // 3 abstaining weigh 2: 2 is not above 3
        {3, 1, 0.5f, true},  // 2 abstaining weigh 1: 3 is above 2
        {3, 1, 1.0f, false}, // 2 abstaining weigh 2
        {2, 1, 0.0f, true},  // abstentions not counted
        {3, 2, 0.0f, true},
        {2, 2, 0.0f, false}, // a tie fails
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.yes << " yes, " << c.no << " no, weight " << c.weight);
        ResetVoting();
        Voters(6);
        Dvar_AssignFloatByName("g_voteAbstainWeight", c.weight);
        GameHarness_ClientCommand(&harness, 0, "callvote map_restart");
        ASSERT_NE(g_vote.voteTime, 0);
        const int end = g_vote.voteTime;
        EXPECT_EQ(GameHarness_Configstring(CS_VOTE_TIME),
                  std::to_string(end) + " " + std::to_string(Dvar_ReadIntByName("sv_serverId")));
        int voter = 1;
        for (int i = 1; i < c.yes; ++i)
            GameHarness_ClientCommand(&harness, voter++, "vote yes");
        for (int i = 0; i < c.no; ++i)
            GameHarness_ClientCommand(&harness, voter++, "vote no");
        GameHarness_Frame(&harness, end - level.time - 50);
        ASSERT_NE(g_vote.voteTime, 0) << "still running 50 ms before its end";
        MarkAll();
        GameHarness_Frame(&harness, 50);
        EXPECT_EQ(g_vote.voteTime, 0) << "ended at its end time";
        const std::vector<std::string> told = Sent(5);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], Reply(c.passes ? "GAME_VOTEPASSED" : "GAME_VOTEFAILED"));
        // A passed command runs after the delay, once; a failed one never.
        GameHarness_Frame(&harness, VOTE_EXECUTE_DELAY_MSEC);
        EXPECT_EQ(GameLevel_TakeConsoleText(), "") << "not before the delay has passed";
        GameHarness_Frame(&harness, 50);
        EXPECT_EQ(GameLevel_TakeConsoleText(), c.passes ? "fast_restart\n" : "");
        GameHarness_Frame(&harness, 50);
        EXPECT_EQ(GameLevel_TakeConsoleText(), "");
    }
    Dvar_AssignFloatByName("g_voteAbstainWeight", 0.5f);
}

// A kick or ban vote names a slot. When the player it names leaves, the vote
// ends, running or passed and waiting: whoever takes the slot next is not
// the one voted on. Another player leaving, or anyone leaving a vote of
// another kind, changes nothing.
TEST_F(GameVote, AKickVoteEndsWhenItsPlayerLeaves)
{
    const struct
    {
        const char *call;
        int leaving;
        bool passFirst;
        bool ends;
        const char *command; // what runs after the delay when it passed
    } cases[] = {
        {"callvote clientkick 4", 4, false, true, ""},
        {"callvote kick echo", 4, true, true, ""},
        {"callvote tempBanClient 4", 4, true, true, ""},
        {"callvote clientkick 4", 3, true, false, "clientkick \"4\"\n"},
        {"callvote map_restart", 4, true, false, "fast_restart\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.call << ", slot " << c.leaving << " leaves"
                                        << (c.passFirst ? " after it passed" : " while it runs"));
        ResetVoting();
        Voters(5);
        ASSERT_EQ(Command(0, c.call), Reply("GAME_CALLEDAVOTE", "Alpha"));
        if (c.passFirst)
        {
            for (int voter = 1; voter < 3; ++voter)
                GameHarness_ClientCommand(&harness, voter, "vote yes");
            GameHarness_Frame(&harness);
            ASSERT_NE(g_vote.voteExecuteTime, 0);
        }
        MarkAll();
        G_DisconnectClient(c.leaving);
        const std::vector<std::string> told = Sent(0);
        if (c.ends && !c.passFirst)
        {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0], Reply("GAME_VOTEFAILED"));
            EXPECT_EQ(GameHarness_Configstring(CS_VOTE_TIME), "");
        }
        else
            EXPECT_TRUE(told.empty());
        EXPECT_EQ(g_vote.voteTime == 0 && g_vote.voteExecuteTime == 0, c.ends);
        GameHarness_Frame(&harness, VOTE_DURATION_MSEC + VOTE_EXECUTE_DELAY_MSEC + 100);
        EXPECT_EQ(GameLevel_TakeConsoleText(), c.command);
        // The slot comes back for the next case.
        ASSERT_EQ(GameHarness_Connect(&harness, c.leaving, kNames[c.leaving]), "");
        GameHarness_Begin(&harness, c.leaving);
        GameHarness_Spawn(&harness, c.leaving, 0.0f, 0.0f, 0.0f, 0.0f);
    }
}

// Each call starts the marks anew: who voted in the last vote votes again,
// the new caller has voted.
TEST_F(GameVote, EveryCallClearsTheVotedMarks)
{
    Voters(6);
    GameHarness_ClientCommand(&harness, 0, "callvote map_restart");
    GameHarness_ClientCommand(&harness, 1, "vote no");
    EXPECT_EQ(Command(1, "vote yes"), Reply("GAME_VOTEALREADYCAST"));
    EXPECT_EQ(g_vote.voteNo, 1) << "a second vote is not counted";
    g_vote.voteTime = level.time; // ends (fails) at the next frame
    GameHarness_Frame(&harness);
    ASSERT_EQ(g_vote.voteTime, 0);

    ASSERT_EQ(Command(2, "callvote map_rotate"), Reply("GAME_CALLEDAVOTE", "Charlie"));
    EXPECT_EQ(g_clients[2].sess.voteCount, 1);
    EXPECT_EQ(Command(2, "vote yes"), Reply("GAME_VOTEALREADYCAST")) << "the caller has voted";
    EXPECT_EQ(Command(1, "vote yes"), Reply("GAME_VOTECAST"));
    EXPECT_EQ(Command(0, "vote no"), Reply("GAME_VOTECAST"));
    EXPECT_EQ(g_vote.voteYes, 2);
    EXPECT_EQ(g_vote.voteNo, 1);
    EXPECT_EQ(g_clients[0].sess.voteCount, 1);
}

// The frame settles votes only while the built-in voting is on: with script
// voting neither a vote past its end nor a passed command moves.
TEST_F(GameVote, OnlyBuiltInVotingSettlesVotes)
{
    Voters(6);
    GameHarness_ClientCommand(&harness, 0, "callvote map_restart");
    ASSERT_NE(g_vote.voteTime, 0);
    Dvar_AssignBoolByName("g_oldVoting", false);
    GameHarness_Frame(&harness, VOTE_DURATION_MSEC + 50);
    EXPECT_NE(g_vote.voteTime, 0) << "not settled while off";
    Dvar_AssignBoolByName("g_oldVoting", true);
    GameHarness_Frame(&harness);
    EXPECT_EQ(g_vote.voteTime, 0);

    snprintf(g_vote.voteString, VOTE_STRING_SIZE, "map_rotate");
    g_vote.voteExecuteTime = level.time;
    GameLevel_TakeConsoleText();
    Dvar_AssignBoolByName("g_oldVoting", false);
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameLevel_TakeConsoleText(), "");
    Dvar_AssignBoolByName("g_oldVoting", true);
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameLevel_TakeConsoleText(), "map_rotate\n");
}

// Every kind of vote: the command that runs when it passes and what the
// clients show, or the reply of a refused call (no vote starts then).
TEST_F(GameVote, VoteKindsBuildTheirCommandAndDisplay)
{
    GameTypes();
    const std::string current = g_gametype->current.string;
    const std::string running = Dvar_ReadStringByName("mapname");
    ASSERT_NE(running, "mp_other");
    const std::string noMap = "e \"\x15the server doesn't have that map\"";
    const struct
    {
        std::string words;
        std::string command; // "" when refused
        std::string display; // the reply when refused
    } cases[] = {
        {"map_restart", "fast_restart", "GAME_VOTE_MAPRESTART"},
        {"MAP_Rotate", "MAP_Rotate", "GAME_VOTE_NEXTMAP"},
        {"map mp_other", "map mp_other", "GAME_VOTE_MAP\x15mp_other"},
        {"Map " + running, "Map " + running, "GAME_VOTE_MAP\x15" + running},
        {"map mp_missing", "", noMap},
        {"map", "", Reply("GAME_INVALIDVOTESTRING")},
        {"g_gametype koth", "g_gametype koth; map_restart", "GAME_VOTE_GAMETYPE\x14Headquarters"},
        {"g_gametype nosuch", "", Reply("GAME_INVALIDGAMETYPE")},
        {"typemap koth mp_other", "g_gametype koth; map mp_other",
         "GAME_VOTE_GAMETYPE\x14Headquarters\x15 - \x14GAME_VOTE_MAP\x15mp_other"},
        {"typemap koth " + running, "g_gametype koth; map_restart", "GAME_VOTE_GAMETYPE\x14Headquarters"},
        {"typemap " + current + " mp_other", "map mp_other", "GAME_VOTE_MAP\x15mp_other"},
        {"typemap " + current + " " + running, "", Reply("GAME_TYPEMAP_NOCHANGE")},
        {"typemap nosuch mp_other", "", Reply("GAME_INVALIDGAMETYPE")},
        {"typemap koth mp_missing", "", noMap},
        {"kick charlie", "clientkick \"2\"", "GAME_VOTE_KICK\x15(2)Charlie"},
        {"tempBanUser DELTA", "tempBanClient \"3\"", "GAME_VOTE_KICK\x15(3)Delta"},
        {"clientkick 4", "clientkick \"4\"", "GAME_VOTE_KICK\x15(4)Echo"},
        {"tempbanclient 0", "tempBanClient \"0\"", "GAME_VOTE_KICK\x15(0)Alpha"},
        {"clientkick 6", "", Reply("GAME_CLIENTNOTONSERVER")}, // an empty slot
        {"clientkick 64", "", Reply("GAME_CLIENTNOTONSERVER")},
        {"clientkick \"\"", "", Reply("GAME_CLIENTNOTONSERVER")},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.words);
        ResetVoting();
        const std::string reply = Command(1, "callvote " + c.words);
        if (c.command.empty())
        {
            EXPECT_EQ(reply, c.display);
            EXPECT_EQ(g_vote.voteTime, 0);
            EXPECT_EQ(g_clients[1].sess.voteCount, 0) << "a refused call costs nothing";
            EXPECT_TRUE(Sent(0).empty()) << "nobody else is told";
            continue;
        }
        EXPECT_EQ(reply, Reply("GAME_CALLEDAVOTE", "Bravo"));
        EXPECT_STREQ(g_vote.voteString, c.command.c_str());
        EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), c.display);
        EXPECT_EQ(GameHarness_Configstring(CS_VOTE_YES), "1");
        EXPECT_EQ(GameHarness_Configstring(CS_VOTE_NO), "0");
        EXPECT_EQ(g_vote.voteTime, level.time + VOTE_DURATION_MSEC);
    }
}

// A kick by name matches the name without its colour codes, the last
// connected player of that name; a player still connecting is no target.
TEST_F(GameVote, KickByNameMatchesTheNameWithoutColours)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 6, "Fox"), "");
    GameHarness_Begin(&harness, 6);
    // Connect takes colour codes out of a userinfo name; a name set in
    // place may still carry them.
    snprintf(g_clients[6].sess.cs.name, sizeof(g_clients[6].sess.cs.name), "^1Red^7Fox");
    ASSERT_EQ(GameHarness_Connect(&harness, 7, "redfox"), ""); // still connecting
    const struct
    {
        const char *words;
        const char *command;
    } cases[] = {
        {"kick redfox", "clientkick \"6\""},
        {"kick REDFOX", "clientkick \"6\""},
        {"kick ^1Red^7Fox", nullptr}, // the typed word keeps its codes
        {"kick red", nullptr},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.words);
        ResetVoting();
        const std::string reply = Command(0, std::string("callvote ") + c.words);
        if (c.command)
        {
            EXPECT_STREQ(g_vote.voteString, c.command);
            EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), "GAME_VOTE_KICK\x15(6)^1Red^7Fox");
        }
        else
        {
            EXPECT_EQ(reply, Reply("GAME_CLIENTNOTONSERVER"));
        }
    }
    ResetVoting();
    EXPECT_EQ(Command(0, "callvote clientkick 7"), Reply("GAME_CLIENTNOTONSERVER")) << "still connecting";
}

// With script voting the game checks only what keeps the words safe and
// hands the rest to the scripts: no kinds, no counts, no spectator rule.
TEST_F(GameVote, ScriptVotingOnlyForwards)
{
    Dvar_AssignBoolByName("g_oldVoting", false);
    g_clients[3].sess.cs.team = TEAM_SPECTATOR;
    g_clients[3].sess.voteCount = MAX_VOTES_CALLED;
    GameHarness_TakeEvents(&harness);
    const struct
    {
        int slot;
        const char *text;
        const char *event; // null: no notify
        const char *reply; // null: no reply
    } cases[] = {
        {3, "callvote frob a b", "3 call_vote frob a", nullptr},
        {3, "callvote map \"x;quit\"", nullptr, "GAME_INVALIDVOTESTRING"},
        {1, "vote yes", "1 vote yes", nullptr},
        {3, "vote y", "3 vote yes", nullptr},
        {1, "vote yes", "1 vote yes", nullptr}, // no voted mark either
        {2, "vote Yes", "2 vote no", nullptr},
        {2, "vote x1", "2 vote yes", nullptr},
        {2, "vote", "2 vote no", nullptr},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string reply = Command(c.slot, c.text);
        const std::vector<std::string> events = GameHarness_TakeEvents(&harness);
        if (c.event)
        {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].rfind(c.event, 0), 0u) << events[0];
        }
        else
        {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_EQ(reply, c.reply ? Reply(c.reply) : std::string());
    }
    EXPECT_EQ(g_vote.voteTime, 0);
    EXPECT_EQ(g_vote.voteYes + g_vote.voteNo, 0);
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_YES), "");
    // Voting off and too few players still refuse.
    Dvar_AssignBoolByName("g_allowVote", false);
    EXPECT_EQ(Command(1, "callvote frob"), Reply("GAME_VOTINGNOTENABLED"));
    EXPECT_TRUE(GameHarness_TakeEvents(&harness).empty());
}

// ---------------------------------------------------------------------------
// Chat lines

// One line as each receiver gets it: the team colour seen from the
// receiver's side, the dead mark, the team's location in team chat, the
// chat colour; the line is logged once with the speaker's GUID.
TEST_F(GameVote, ChatLinesAsEachReceiverSeesThem)
{
    Dvar_AssignBoolByName("g_deadChat", true);
    Dvar_AssignTextByName("g_TeamName_Allies", "MY_ALLIES", DVAR_SOURCE_INTERNAL);
    const int teams[kPlayers] = {TEAM_AXIS, TEAM_AXIS, TEAM_ALLIES, TEAM_ALLIES, TEAM_FREE, TEAM_SPECTATOR};
    for (int i = 0; i < kPlayers; ++i)
        g_clients[i].sess.cs.team = teams[i];
    g_clients[1].sess.sessionState = SESS_STATE_DEAD;
    g_clients[5].sess.sessionState = SESS_STATE_SPECTATOR;
    const std::string none = "-";
    const struct
    {
        int speaker;
        const char *text;
        std::string got[kPlayers]; // "-": nothing
    } cases[] = {
        {0, "say hi",
         {"h \"\x15\x15^8Alpha^7: ^7hi\"", "h \"\x15\x15^8Alpha^7: ^7hi\"", "h \"\x15\x15^9Alpha^7: ^7hi\"",
          "h \"\x15\x15^9Alpha^7: ^7hi\"", "h \"\x15\x15^9Alpha^7: ^7hi\"", "h \"\x15\x15^9Alpha^7: ^7hi\""}},
        {1, "say down",
         {"h \"\x15\x15^8(\x14GAME_DEAD\x15)Bravo^7: ^7down\"", "h \"\x15\x15^8(\x14GAME_DEAD\x15)Bravo^7: ^7down\"",
          "h \"\x15\x15^9(\x14GAME_DEAD\x15)Bravo^7: ^7down\"", "h \"\x15\x15^9(\x14GAME_DEAD\x15)Bravo^7: ^7down\"",
          "h \"\x15\x15^9(\x14GAME_DEAD\x15)Bravo^7: ^7down\"", "h \"\x15\x15^9(\x14GAME_DEAD\x15)Bravo^7: ^7down\""}},
        {4, "say free",
         {"h \"\x15\x15" "Echo^7: ^7free\"", "h \"\x15\x15" "Echo^7: ^7free\"", "h \"\x15\x15" "Echo^7: ^7free\"",
          "h \"\x15\x15" "Echo^7: ^7free\"", "h \"\x15\x15" "Echo^7: ^7free\"", "h \"\x15\x15" "Echo^7: ^7free\""}},
        {0, "say_team go",
         {"i \"\x15\x15^8(\x14GAME_AXIS\x15)Alpha^7: ^5go\"", "i \"\x15\x15^8(\x14GAME_AXIS\x15)Alpha^7: ^5go\"", none,
          none, none, none}},
        {3, "say_team left flank",
         {none, none, "i \"\x15\x15^8(\x14MY_ALLIES\x15)Delta^7: ^5left flank\"",
          "i \"\x15\x15^8(\x14MY_ALLIES\x15)Delta^7: ^5left flank\"", none, none}},
        {1, "say_team dead",
         {"i \"\x15\x15^8(\x14GAME_DEAD\x15)(\x14GAME_AXIS\x15)Bravo^7: ^5dead\"",
          "i \"\x15\x15^8(\x14GAME_DEAD\x15)(\x14GAME_AXIS\x15)Bravo^7: ^5dead\"", none, none, none, none}},
        {5, "say_team watching",
         {"h \"\x15\x15(\x14GAME_SPECTATOR\x15)Foxtrot^7: ^7watching\"",
          "h \"\x15\x15(\x14GAME_SPECTATOR\x15)Foxtrot^7: ^7watching\"",
          "h \"\x15\x15(\x14GAME_SPECTATOR\x15)Foxtrot^7: ^7watching\"",
          "h \"\x15\x15(\x14GAME_SPECTATOR\x15)Foxtrot^7: ^7watching\"",
          "h \"\x15\x15(\x14GAME_SPECTATOR\x15)Foxtrot^7: ^7watching\"",
          "h \"\x15\x15(\x14GAME_SPECTATOR\x15)Foxtrot^7: ^7watching\""}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        MarkAll();
        GameHarness_ClientCommand(&harness, c.speaker, c.text);
        for (int i = 0; i < kPlayers; ++i)
        {
            const std::vector<std::string> got = Sent(i);
            if (c.got[i] == none)
            {
                EXPECT_TRUE(got.empty()) << "receiver " << i;
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << "receiver " << i;
            EXPECT_EQ(got[0], c.got[i]) << "receiver " << i;
        }
    }
    const std::string log = GameHarness_GameLog();
    const std::string guid = SV_GetClientGuid(1);
    EXPECT_NE(log.find("say;" + guid + ";1;Bravo;down\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sayteam;" + std::string(SV_GetClientGuid(3)) + ";3;Delta;left flank\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" say;" + std::string(SV_GetClientGuid(5)) + ";5;Foxtrot;watching\n"), std::string::npos)
        << "a team chat without a team is logged as say: " << log;

    // A dedicated server shows the line on its console too.
    Dvar_AssignTextByName("dedicated", "1", DVAR_SOURCE_INTERNAL);
    EngineEnv_StartPrintCollect();
    GameHarness_ClientCommand(&harness, 0, "say console");
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    EXPECT_NE(printed.find("Alphaconsole\n"), std::string::npos) << printed;
}

// A script's chat message keeps the marks of its localized references and
// plain pieces for the clients to read; a player's typed text has them
// blanked. Either way no quote or line break gets through.
TEST_F(GameVote, ScriptChatKeepsItsLocalizationMarks)
{
    const struct
    {
        bool script;
        const char *text;
        const char *shown;
    } cases[] = {
        {true, "MP_A\x14MP_B", "MP_A\x14MP_B"},
        {true, "\x15hello\x15" "5", "\x15hello\x15" "5"},
        {true, "MP_A\x15" "Bravo^7", "MP_A\x15" "Bravo^7"},
        {true, "a\"b\nc\x7F" "d\x16", "a'b c d "},
        {false, "say \"MP_A\x14MP_B\x15x\"", "MP_A MP_B x"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        MarkAll();
        if (c.script)
            G_BroadcastChat(c.text, &g_entities[0], CHAT_MODE_ALL);
        else
            GameHarness_ClientCommand(&harness, 0, c.text);
        const std::vector<std::string> got = Sent(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::string("h \"\x15\x15" "Alpha^7: ^7") + c.shown + "\"");
    }
    EXPECT_NE(GameHarness_GameLog().find(";0;Alpha;MP_A\x14MP_B\n"), std::string::npos) << "logged with its marks";
}

// ---------------------------------------------------------------------------
// Scoreboard

// The limit the board shows: the game type's score limit, or its round limit
// where that is missing or 0; a text dvar is read as a number.
TEST_F(GameVote, ScoreboardShowsTheScoreOrRoundLimit)
{
    const std::string type = g_gametype->current.string;
    const std::string scoreLimit = "scr_" + type + "_scorelimit";
    const std::string roundLimit = "scr_" + type + "_roundlimit";
    level.teamScores[0] = 7;  // axis
    level.teamScores[1] = 11; // allies
    auto limit = [&]() {
        GameHarness_ClientCommand(&harness, 0, "score");
        std::string board;
        for (const std::string &c : GameHarness_ReliableCommands(0))
        {
            if (c.rfind("b ", 0) == 0)
                board = c;
        }
        const std::string head = "b " + std::to_string(kPlayers) + " 7 11 ";
        EXPECT_EQ(board.rfind(head, 0), 0u) << board;
        return board.substr(head.size(), board.find(' ', head.size()) - head.size());
    };
    if (!Dvar_LookupByName(scoreLimit.c_str()) && !Dvar_LookupByName(roundLimit.c_str()))
    {
        EXPECT_EQ(limit(), "0") << "neither dvar";
    }
    Dvar_DeclareString(roundLimit.c_str(), "4", DVAR_NOFLAG, "round limit");
    Dvar_AssignTextByName(roundLimit.c_str(), "4", DVAR_SOURCE_INTERNAL);
    if (!Dvar_LookupByName(scoreLimit.c_str()))
    {
        EXPECT_EQ(limit(), "4") << "no score limit";
    }
    Dvar_DeclareInt(scoreLimit.c_str(), 0, 0, 1000, DVAR_NOFLAG, "score limit");
    Dvar_AssignIntByName(scoreLimit.c_str(), 0);
    EXPECT_EQ(limit(), "4") << "a score limit of 0";
    Dvar_AssignIntByName(scoreLimit.c_str(), 150);
    EXPECT_EQ(limit(), "150");
}

// The board reaches the client whole: a reliable command carries 1023
// characters, and a board cut there would read as phantom entries of client 0
// and a last entry with its numbers cut short. Entries that would take it past
// that are dropped, with the error, and the count says what was sent.
TEST_F(GameVote, ScoreboardReachesTheClientWhole)
{
    const std::string scoreLimit = std::string("scr_") + g_gametype->current.string + "_scorelimit";
    if (!Dvar_LookupByName(scoreLimit.c_str()))
        Dvar_DeclareInt(scoreLimit.c_str(), 0, 0, 1000, DVAR_NOFLAG, "score limit");
    const struct
    {
        const char *what;
        int listed;     // entries listed
        int value;      // score, deaths, kills and assists of every player
        int teamScore;  // both teams
        int limit;
        int sent;       // entries on the board
    } cases[] = {
        {"six small", 6, 7, 0, 0, 6},
        {"64 of a long match", 64, 1500, 4000, 100, 38},
        {"64 at the int's end", 64, INT_MIN, INT_MIN, 999, 18},
        {"26 that fill the list's 1400", 26, INT_MIN, 0, 0, 18},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < kPlayers; ++i)
        {
            ClientSession &sess = g_clients[i].sess;
            sess.score = sess.deaths = sess.kills = sess.assists = c.value;
        }
        level.numConnectedClients = c.listed;
        for (int i = 0; i < c.listed; ++i)
            level.sortedClients[i] = i % kPlayers;
        level.teamScores[0] = level.teamScores[1] = c.teamScore;
        Dvar_AssignIntByName(scoreLimit.c_str(), c.limit);
        ScrPrintCapture capture;
        G_SendScoreboardMessage(&g_entities[0]);
        capture.Stop();
        std::string board;
        for (const std::string &command : GameHarness_ReliableCommands(0))
        {
            if (command.rfind("b ", 0) == 0)
                board = command;
        }
        EXPECT_LE(board.size(), static_cast<size_t>(MAX_STRING_CHARS - 1));
        Cmd_Tokenize(board.c_str());
        const int argc = Cmd_Argc();
        const int count = atoi(Cmd_GetArg(1));
        EXPECT_EQ(count, c.sent);
        EXPECT_EQ(argc, 5 + 7 * count) << "every entry whole: " << board.substr(board.size() > 40 ? board.size() - 40 : 0);
        if (argc == 5 + 7 * count && count > 0)
        {
            EXPECT_EQ(atoi(Cmd_GetArg(argc - 1)), c.value) << "the last entry's assists are not cut";
            EXPECT_EQ(atoi(Cmd_GetArg(4)), c.limit);
        }
        Cmd_EndTokenizing();
        const bool dropped = c.sent < c.listed;
        EXPECT_EQ(capture.text.find("Scoreboard message too large: ") != std::string::npos, dropped) << capture.text;
        EXPECT_EQ(capture.text.find("Reliable command is too long"), std::string::npos) << capture.text;
    }
    G_SortConnectedClients();
}

// ---------------------------------------------------------------------------
// The game's console commands

std::string ConsolePrint(const char *line)
{
    EngineEnv_StartPrintCollect();
    Cmd_Tokenize(line);
    EXPECT_TRUE(G_ConsoleCommand()) << line;
    Cmd_EndTokenizing();
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    return printed;
}

TEST_F(GameVote, RemoveIPAndListIP)
{
    ConsolePrint("addip 10.1");
    ConsolePrint("ADDIP 172.16.5");
    EXPECT_STREQ(Dvar_ReadStringByName("g_banIPs"), "10.1.0.0 172.16.5.0 ");
    const struct
    {
        const char *line;
        const char *printed;
        const char *banned; // g_banIPs after it
    } cases[] = {
        {"removeip", "Usage:  sv removeip <ip-mask>\n", "10.1.0.0 172.16.5.0 "},
        {"removeip 10.1.0.1", "Didn't find 10.1.0.1.\n", "10.1.0.0 172.16.5.0 "},
        {"removeip 10", "Didn't find 10.\n", "10.1.0.0 172.16.5.0 "}, // another mask
        {"removeip x.1", "Bad filter address: x.1\n", "10.1.0.0 172.16.5.0 "},
        {"removeip 10.1.0.0", "Removed.\n", "172.16.5.0 "}, // the same mask and compare
        {"removeip 10.1", "Didn't find 10.1.\n", "172.16.5.0 "},
        {"RemoveIP 172.16.5", "Removed.\n", ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.line);
        const std::string printed = ConsolePrint(c.line);
        EXPECT_EQ(printed, c.printed);
        EXPECT_STREQ(Dvar_ReadStringByName("g_banIPs"), c.banned);
    }
    EXPECT_FALSE(G_IsAddressFiltered("10.1.2.3:1"));
    EXPECT_FALSE(G_IsAddressFiltered("172.16.5.9:1"));

    // "listip" has the console print the dvar, ahead of what is queued.
    Cbuf_AddText(0, "queued\n");
    ConsolePrint("listip");
    std::string text = GameLevel_TakeConsoleText();
    text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == '\n' && b == '\n'; }),
               text.end());
    EXPECT_EQ(text, "g_banIPs\nqueued\n");
}

// Every entity in use from slot 1 on: number, type name and classname.
TEST_F(GameVote, EntityListNamesTheEntitiesInUse)
{
    gentity *named = G_Spawn();
    named->classname = Scr_InternText("script_origin");
    gentity *unnamed = G_Spawn();
    unnamed->classname = 0;
    const int freed = G_EntityNumber(G_Spawn());
    G_ReleaseEntity(&g_entities[freed]);
    const std::string printed = ConsolePrint("entitylist");
    char line[64];
    snprintf(line, sizeof(line), "%3i: '%s', 'script_origin'\n", G_EntityNumber(named),
             EntityTypeName(named->state.eType));
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    snprintf(line, sizeof(line), "\n%3i: '%s'\n", G_EntityNumber(unnamed), EntityTypeName(unnamed->state.eType));
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    snprintf(line, sizeof(line), "\n%3i: ", freed);
    EXPECT_EQ(printed.find(line), std::string::npos) << "a freed slot is not listed";
    EXPECT_EQ(printed.find("  0: "), std::string::npos) << "the list starts at slot 1";
    snprintf(line, sizeof(line), "%3i: ", 1);
    EXPECT_EQ(printed.rfind(line, 0), 0u) << printed.substr(0, 40);
}

// A reply whose text ends in a backslash would have the client's tokenizer
// read the closing quote as part of the text: the unknown command's echo and
// the console's "say" end in none.
TEST_F(GameVote, RepliesEndingInABackslashKeepTheirClosingQuote)
{
    Dvar_AssignTextByName("dedicated", "1", DVAR_SOURCE_INTERNAL);
    const struct
    {
        bool console;
        const char *line;
        const char *key;
        const char *shown;
    } cases[] = {
        {false, "frob\\", "GAME_UNKNOWNCLIENTCOMMAND", "frob"},
        {false, "frob\\\\", "GAME_UNKNOWNCLIENTCOMMAND", "frob"},
        {false, "a\\b", "GAME_UNKNOWNCLIENTCOMMAND", "a\\b"},
        {true, "say c:\\", "GAME_SERVER", ": c:"},
        {true, "say two \\\\", "GAME_SERVER", ": two "},
        {true, "say a\\b", "GAME_SERVER", ": a\\b"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.line);
        MarkAll();
        if (c.console)
        {
            Cmd_Tokenize(c.line);
            EXPECT_TRUE(G_ConsoleCommand());
            Cmd_EndTokenizing();
        }
        else
        {
            GameHarness_ClientCommand(&harness, 1, c.line);
        }
        const std::vector<std::string> got = Sent(1);
        ASSERT_EQ(got.size(), 1u);
        Cmd_Tokenize(got[0].c_str());
        EXPECT_EQ(Cmd_Argc(), 2) << got[0];
        EXPECT_EQ(std::string(Cmd_GetArg(1)), std::string(c.key) + "\x15" + c.shown) << got[0];
        Cmd_EndTokenizing();
    }
    // A console say past what a reply holds is cut, its closing quote kept.
    const std::string longText(1100, 's');
    MarkAll();
    Cmd_Tokenize(("say " + longText).c_str());
    EXPECT_TRUE(G_ConsoleCommand());
    Cmd_EndTokenizing();
    const std::vector<std::string> got = Sent(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), static_cast<size_t>(MAX_STRING_CHARS - 1));
    EXPECT_EQ(got[0].back(), '"');
    EXPECT_EQ(got[0].rfind("e \"GAME_SERVER\x15: sss", 0), 0u);
}
} // namespace
