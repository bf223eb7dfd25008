// Match state, scores, messages, level control, votes and server
// administration called from a compiled game-type script on the harness
// level with two players: what reaches the clients, the config strings,
// the game log and the command buffer.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_public.h"
#include "server_game/g_cmds.h"
#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "tests/support/fs_zip_writer.h"
#include "script/scr_builtins.h"
#include "universal/cmd.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <string>
#include <vector>

namespace
{
// Set before each run of obitmod, so one compiled script function can cover the whole table of
// means of death.
std::string s_modName;

// modname(): the means of death the test case gives.
void Tb_ModName()
{
    Scr_PushResultString(s_modName.c_str());
}

// Raw text, so the backslashes reach the script compiler as written: "\n" becomes a newline there,
// and "1\\" becomes the digit and one backslash. The tests start these functions by name. println
// adds no separators of its own, so neighbouring results run together in the expected texts.
const char *const kScript = R"(
logthree()
{
    s = "";
    for (i = 0; i < 500; i++)
        s = s + "x";
    logprint("A" + s, "B" + s, "C" + s);
    logprint("  short ", 5, "\n");
}
logfull()
{
    s = "";
    for (i = 0; i < 510; i++)
        s = s + "y";
    logprint("D" + s, "E" + s + "y");
    logprint("F" + s + "y", "G" + s + "y");
}
world()
{
    println(worldentnumber(), " ", getstarttime(), " ", getassignedteam(self), issplitscreen());
}
players()
{
    println(isplayer(self), isplayer(level), isplayer(5), isplayer(undefined), isplayernumber(-1),
            isplayernumber(0), isplayernumber(63), isplayernumber(64));
}
obitheadshot()
{
    obituary(self, undefined, "rifle_mp", "MOD_HEAD_SHOT");
}
obitrifle()
{
    obituary(self, getplayer(1), "rifle_mp", "MOD_RIFLE_BULLET");
}
obitworld()
{
    obituary(getplayer(1022), self, "rifle_mp", "MOD_RIFLE_BULLET");
}
obitmod()
{
    obituary(self, self, "rifle_mp", modname());
}
obitbadmod()
{
    obituary(self, self, "rifle_mp", "MOD_NOTHING");
}
winplayer()
{
    setwinningplayer(self);
}
winworld()
{
    setwinningplayer(getplayer(1022));
}
winallies()
{
    setwinningteam("allies");
}
winaxis()
{
    setwinningteam("axis");
}
winbad()
{
    setwinningteam("spectator");
}
scores()
{
    setteamscore("axis", 5);
    setteamscore("allies", 7);
    println(getteamscore("axis"), getteamscore("allies"));
}
badscore()
{
    getteamscore("none");
}
alive()
{
    println(getteamplayersalive("axis"), getteamplayersalive("allies"));
}
badalive()
{
    getteamplayersalive("spectator");
}
namesauto()
{
    setclientnamemode("auto_change");
    updateclientnames();
}
namesmanual()
{
    setclientnamemode("manual_change");
    updateclientnames();
}
namesbad()
{
    setclientnamemode("sometimes");
}
notentity1()
{
    obituary(5, self, "rifle_mp", "MOD_RIFLE_BULLET");
}
notentity2()
{
    clientprint(5, "x");
}
notentity3()
{
    setwinningplayer("x");
}
notentity4()
{
    clientannouncement(level, "x");
}
prints()
{
    allclientsprint("hi \"there\"");
    clientprint(self, "just you");
    allclientsprint();
    clientprint();
}
printnonplayer()
{
    e = spawn("script_origin", (0, 0, 0));
    clientprint(e, "x");
    clientannouncement(e, "y");
}
longtexts()
{
    s = "";
    for (i = 0; i < 1020; i++)
        s = s + "1";
    announcement(s);
    clientannouncement(self, s);
    allclientsprint(s + "22");
    clientprint(self, s + "22");
}
backslashes()
{
    announcement("1\\");
    allclientsprint("2\\\\");
}
)";

// Compiles the script anew for each test. In the tests, Run returns what the script printed, and
// error holds what it raised, empty when nothing was.
class ScriptMatch : public PlayerMethodTest
{
protected:
    void SetUp() override
    {
        // Registered before Start, because the script compiled there calls modname() by name.
        GameHarness_AddTestFunction("modname", Tb_ModName);
        ASSERT_EQ(Start(kScript), "");
    }
    // One value out of the game info config string, copied into a string of its own so that it
    // does not depend on the lookup's buffer.
    std::string Info(const char *key)
    {
        return Info_ValueForKey(GameHarness_Configstring(CS_GAME_INFO).c_str(), key);
    }
};

// Finds an event entity by its type, which is ET_EVENTS plus the event number. With several of the
// same event in use, the highest slot wins, which need not be the newest, so a caller that needs a
// certain one must release the others first. Returns null when there is none.
gentity *LastEventEntity(int event)
{
    gentity *found = nullptr;
    // Starts past the client slots and stops before the world's entity, since temporary events
    // take neither.
    for (int i = MAX_GAME_CLIENTS; i < ENTITYNUM_WORLD; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_EVENTS + event)
            found = &g_entities[i];
    }
    return found;
}

TEST_F(ScriptMatch, LogWorldAndPlayerTests)
{
    Run("logthree");
    EXPECT_EQ(error, "");
    // Each piece is a letter and 500 characters, 501 in all. Two make 1002 and fit, while a third
    // would make 1503. No newline ends this text, so the next entry follows it directly, and the
    // two spaces in the search are the start of that entry.
    const std::string log = GameHarness_GameLog();
    EXPECT_NE(log.find("A" + std::string(500, 'x') + "B" + std::string(500, 'x') + "  "), std::string::npos)
        << "only the first two fit the line";
    EXPECT_EQ(log.find("C" + std::string(500, 'x')), std::string::npos);
    EXPECT_NE(log.find(" short 5\n"), std::string::npos);
    // Pieces of 1023 characters fill the text with its terminator; one more
    // and the last piece is left out. (The log line's time stamp then cuts
    // the end of a full text.)
    Run("logfull");
    EXPECT_EQ(error, "");
    const std::string full = GameHarness_GameLog();
    // 511 and 512 characters make exactly 1023, so the E piece is kept.
    EXPECT_NE(full.find("D" + std::string(510, 'y') + "E"), std::string::npos);
    EXPECT_NE(full.find("F" + std::string(511, 'y')), std::string::npos);
    // 512 and 512 make 1024, one too many. The G piece is dropped whole, not shortened to fit.
    EXPECT_EQ(full.find("F" + std::string(511, 'y') + "G"), std::string::npos);

    EXPECT_EQ(Run("world"), "1022 " + std::to_string(level.startTime) + " 00\n");
    // Read digit by digit: only self is a player, while level, a number and undefined give 0
    // without raising. Of the numbers -1, 0, 63 and 64, only 0 and 63 are in range.
    EXPECT_EQ(Run("players"), "10000110\n");
}

TEST_F(ScriptMatch, Obituaries)
{
    Run("obitheadshot");
    EXPECT_EQ(error, "");
    gentity *event = LastEventEntity(EV_OBITUARY);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->state.otherEntityNum, 0);
    // The script passed undefined as the attacker, which is sent as the world.
    EXPECT_EQ(event->state.attackerEntityNum, ENTITYNUM_WORLD);
    // The 0x80 bit tells the clients that the low bits are a means of death and not a weapon
    // number.
    EXPECT_EQ(event->state.eventParm, MOD_HEAD_SHOT | 0x80);
    // Broadcast, so the death is reported to clients that are nowhere near it.
    EXPECT_EQ(event->svFlags, SVF_BROADCAST);
    EXPECT_EQ(event->state.lerp.pos.trBase[0], 0.0f);

    Run("obitrifle");
    event = LastEventEntity(EV_OBITUARY);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->state.attackerEntityNum, 1);
    // A bullet death carries the plain weapon number. Together with attacker 1, this tells the
    // event from the head shot's, which had the world and the flag.
    EXPECT_EQ(event->state.eventParm, rifle);

    // A victim without a client would be out of every client's range.
    Run("obitworld");
    EXPECT_EQ(error, "entity 1022 is not a player");
    Run("obitbadmod");
    EXPECT_EQ(error, "Unknown means of death \"MOD_NOTHING\"\n");
}

// Deaths the clients name without a weapon send the means of death with
// 0x80; every other sends the weapon.
TEST_F(ScriptMatch, ObituaryParameterByMeansOfDeath)
{
    // The flagged rows come first. The others show that even deaths such as MOD_TRIGGER_HURT,
    // where a weapon says little, still send the weapon the script named.
    const struct
    {
        const char *name;
        int mod;
        bool flagged;
    } cases[] = {
        {"MOD_IMPACT", MOD_IMPACT, true},        {"MOD_MELEE", MOD_MELEE, true},
        {"MOD_HEAD_SHOT", MOD_HEAD_SHOT, true},  {"MOD_SUICIDE", MOD_SUICIDE, true},
        {"MOD_FALLING", MOD_FALLING, true},      {"MOD_CRUSH", MOD_CRUSH, true},
        {"MOD_UNKNOWN", MOD_UNKNOWN, false},     {"MOD_PISTOL_BULLET", MOD_PISTOL_BULLET, false},
        {"MOD_GRENADE_SPLASH", MOD_GRENADE_SPLASH, false}, {"MOD_TELEFRAG", MOD_TELEFRAG, false},
        {"MOD_TRIGGER_HURT", MOD_TRIGGER_HURT, false},     {"MOD_EXPLOSIVE", MOD_EXPLOSIVE, false},
    };
    for (const auto &c : cases)
    {
        // Clears the events of earlier rows. Otherwise a row that made no event could find its
        // predecessor's, and two unflagged rows would look alike because both send the rifle.
        for (int i = MAX_GAME_CLIENTS; i < ENTITYNUM_WORLD; ++i)
        {
            if (g_entities[i].inUse && g_entities[i].state.eType == static_cast<int>(ET_EVENTS) + EV_OBITUARY)
                G_ReleaseEntity(&g_entities[i]);
        }
        s_modName = c.name;
        Run("obitmod");
        EXPECT_EQ(error, "") << c.name;
        const gentity *event = LastEventEntity(EV_OBITUARY);
        ASSERT_NE(event, nullptr) << c.name;
        EXPECT_EQ(event->state.eventParm, c.flagged ? (c.mod | 0x80) : rifle) << c.name;
        // The script passes self as both victim and attacker, so entity 0 must be named even for a
        // suicide or a fall.
        EXPECT_EQ(event->state.attackerEntityNum, 0) << c.name;
    }
}

TEST_F(ScriptMatch, ArgumentsThatAreNoEntitiesRaise)
{
    // The bad values are a number, a number, a string and the level object, which is an object but
    // not an entity.
    for (const char *function : {"notentity1", "notentity2", "notentity3", "notentity4"})
    {
        Run(function);
        EXPECT_EQ(error, "not an entity") << function;
    }
    // The argument is refused before anything happens: no message is queued for the first player
    // and no obituary event exists.
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{});
    EXPECT_EQ(LastEventEntity(EV_OBITUARY), nullptr);
}

TEST_F(ScriptMatch, WinnerIsWrittenOnlyWhenItChanges)
{
    // The rows run in order on one level, so each starts from the winner the last one left. A
    // player is written as the entity number plus one, so player 0 gives 1. The teams are
    // negative: -2 for allies and -1 for axis. The two failing rows therefore expect the -1 that
    // winaxis wrote.
    struct Case
    {
        const char *function;
        const char *winner;
        const char *error;
    } cases[] = {
        {"winplayer", "1", ""},
        {"winallies", "-2", ""},
        {"winaxis", "-1", ""},
        {"winworld", "-1", "entity 1022 is not a player"},
        {"winbad", "-1", "Illegal team string 'spectator'. Must be allies, axis, or none."},
    };
    for (const Case &c : cases)
    {
        Run(c.function);
        EXPECT_EQ(error, c.error) << c.function;
        EXPECT_EQ(Info("winner"), c.winner) << c.function;
    }
    // The same winner again leaves the slot alone: a text set behind the
    // scripts' back stays.
    SV_SetConfigstring(CS_GAME_INFO, "\\winner\\-1\\probe\\1");
    Run("winaxis");
    // The scripts never write the probe key, so its survival shows that the string was not rebuilt
    // from nothing.
    EXPECT_EQ(Info("probe"), "1");
    EXPECT_EQ(GameHarness_Configstring(CS_GAME_INFO), "\\winner\\-1\\probe\\1") << "not even reordered";
    // A winner that does change replaces its own key only, and the probe stays beside it.
    Run("winplayer");
    EXPECT_EQ(Info("winner"), "1");
    EXPECT_EQ(Info("probe"), "1");
}

TEST_F(ScriptMatch, TeamScoresPlayersAliveNamesAndPrints)
{
    // Two scores side by side, 5 for axis and 7 for allies, not fifty-seven.
    EXPECT_EQ(Run("scores"), "57\n");
    // Index 0 is axis and index 1 is allies.
    EXPECT_EQ(level.teamScores[0], 5);
    EXPECT_EQ(level.teamScores[1], 7);
    // Each change goes to both clients as its own command, G for axis and H for allies, in the
    // order the script set them.
    for (int slot = 0; slot < 2; ++slot)
        EXPECT_EQ(TakeSent(slot), (std::vector<std::string>{"G 5", "H 7"})) << slot;
    EXPECT_NE(level.scoreboardDirty, 0);
    Run("badscore");
    EXPECT_EQ(error, "Illegal team string 'none'. Must be allies, or axis.");

    g_clients[0].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_AXIS;
    // Two alive on axis and none on allies. After one player's health drops to 0 the text is "10",
    // one and none.
    EXPECT_EQ(Run("alive"), "20\n");
    g_entities[1].health = 0;
    EXPECT_EQ(Run("alive"), "10\n");
    Run("badalive");
    EXPECT_EQ(error, "Illegal team string 'spectator'. Must be allies, or axis.");

    // Setting the automatic mode is accepted; it is updateclientnames that then raises.
    Run("namesauto");
    EXPECT_EQ(error, "Only works in [manual_change] mode");
    Run("namesbad");
    EXPECT_EQ(error, "Unknown mode");
    // A requested name waits in pendingName until updateclientnames copies it to the name in use.
    I_strncpyz(g_clients[0].sess.pendingName, sizeof(g_clients[0].sess.pendingName), "renamed");
    Run("namesmanual");
    EXPECT_EQ(error, "");
    EXPECT_STREQ(g_clients[0].sess.cs.name, "renamed");
    EXPECT_STREQ(g_clients[1].sess.cs.name, "two");
    // The compare is exact, so a change of case is a change; a client not
    // fully connected keeps its name.
    I_strncpyz(g_clients[0].sess.pendingName, sizeof(g_clients[0].sess.pendingName), "Renamed");
    I_strncpyz(g_clients[1].sess.pendingName, sizeof(g_clients[1].sess.pendingName), "later");
    // The pending name "later" differs from "two", so only the connection state can keep this
    // client from being renamed.
    g_clients[1].sess.connected = CON_CONNECTING;
    Run("namesmanual");
    EXPECT_EQ(error, "");
    EXPECT_STREQ(g_clients[0].sess.cs.name, "Renamed");
    EXPECT_STREQ(g_clients[1].sess.cs.name, "two");
    g_clients[1].sess.connected = CON_CONNECTED;

    // Empties both queues, so the exact lists below hold nothing from the steps before.
    TakeSent(0);
    TakeSent(1);
    Run("prints");
    EXPECT_EQ(error, "");
    // Double quotes become single ones, because the text is itself sent between double quotes. The
    // two calls without arguments at the end of the script add no message and raise nothing.
    EXPECT_EQ(TakeSent(0), (std::vector<std::string>{"e \"hi 'there'\"", "e \"just you\""}));
    EXPECT_EQ(TakeSent(1), (std::vector<std::string>{"e \"hi 'there'\""}));

    // An entity past the client slots is nobody's: nothing is queued and
    // nothing raised.
    Run("printnonplayer");
    EXPECT_EQ(error, "");
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{});
    EXPECT_EQ(TakeSent(1), std::vector<std::string>{});
}

// A message as long as its buffer allows is sent, not turned into a level
// drop by the command around it; the queued copy keeps 1023 characters.
TEST_F(ScriptMatch, LongMessagesAreSentCut)
{
    TakeSent(0);
    TakeSent(1);
    Run("longtexts");
    EXPECT_EQ(error, "");
    // The command, space, quote and \x15 take 4 characters, which leaves 1019 of the 1020 ones.
    // The closing quote and what follows it are cut off.
    const std::string announced = "c \"\x15" + std::string(1019, '1');
    // Only 3 characters come first here, so all 1020 ones fit and the two final 2s are lost.
    const std::string printed = "e \"" + std::string(1020, '1');
    EXPECT_EQ(TakeSent(0), (std::vector<std::string>{announced, announced, printed, printed}));
    // The second player gets only the two messages meant for everyone.
    EXPECT_EQ(TakeSent(1), (std::vector<std::string>{announced, printed}));

    // A final backslash would escape the closing quote and take " 2" into
    // the message.
    Run("backslashes");
    EXPECT_EQ(error, "");
    // However many backslashes end the text, all are dropped: one in the first message, two in the
    // second. The literal is split after \x15 because the 1 would otherwise be read as a further
    // hex digit.
    EXPECT_EQ(TakeSent(1), (std::vector<std::string>{"c \"\x15" "1\" 2", "e \"2\""}));
}
} // namespace
