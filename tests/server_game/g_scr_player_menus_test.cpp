// Player menus, client dvars, scores, rank and sound methods run from a
// compiled script: the reliable commands they send to the player's client.
#include "tests/server_game/g_scr_player_fixture.h"

#include "server/sv_local.h"
#include "server_game/g_scr_precache.h"
#include "universal/cmd.h"

#include <vector>

namespace
{
// Plays small script functions on a player and compares the commands queued for his client. Run
// starts a function with the player of a slot as self and returns its println output, error holds
// the runtime error, and Sent takes the commands queued since it was last called. Taking empties
// the queue, so a test that writes config strings first calls Sent once and drops the result. In
// dvarends the raw literal is closed for a moment so that an ordinary literal can supply the byte
// 0x92; inside the raw one the escape would stay four characters.
const char *const kScript = R"(
menu()
{
    println(self openmenu("team_select"));
}
menunomouse()
{
    println(self openmenunomouse("class_select"));
}
close()
{
    self closemenu();
    self closeingamemenu();
}
badmenu()
{
    self openmenu("never_precached");
}
emptymenu()
{
    println(self openmenu(""));
}
dvar()
{
    self setclientdvar("ui_text", "say \"hi\"\\");
}
dvarends()
{
    self setclientdvar("ui_end", "it)" "\x92" R"(s\\\\");
}
locdvar()
{
    self setclientdvar("ui_loc", &"MP_WELCOME");
}
locmessage()
{
    self setclientdvar("ui_msg", &"MP_SCORE", 5);
}
longdvar()
{
    s = "";
    for (i = 0; i < 200; i++)
        s = s + "0123456789";
    self setclientdvar("ui_long", s);
}
baddvar()
{
    self setclientdvar("bad name", "1");
}
dvars()
{
    self setclientdvars("a", "1\\", "b", "x\"y", "c", 3);
}
dvarsnone()
{
    self setclientdvars();
}
longdvars()
{
    s = "";
    for (i = 0; i < 100; i++)
        s = s + "0123456789";
    self setclientdvars("a", s, "b", s);
}
dvarsodd()
{
    self setclientdvars("a", "1", "b");
}
scores()
{
    self updatescores();
    self updatedmscores();
}
rank()
{
    self setrank(255, 255);
}
rank256()
{
    self setrank(256);
}
rankneg()
{
    self setrank(-1);
}
prestige()
{
    self setrank(7, 300);
}
prestige256()
{
    self setrank(8, 256);
}
reverb()
{
    self setreverb("snd_enveffectsprio_level", "stoneroom");
    self deactivatereverb("snd_enveffectsprio_shellshock", 1.5);
    self setchannelvolumes("snd_channelvolprio_pain", "never_loaded", 0.25);
    self setchannelvolumes("snd_channelvolprio_shellshock", "DEFAULT");
    self setchannelvolumes("snd_channelvolprio_shellshock", "Last_Shock");
    self deactivatechannelvolumes("snd_channelvolprio_holdbreath");
    self playlocalsound("mp_ping");
    self stoplocalsound("mp_ping");
}
badreverb()
{
    self setreverb("snd_enveffectsprio_level");
}
badpriority()
{
    self setreverb("level", "stoneroom", 1, 0.5, 0);
}
badvolume()
{
    self deactivatechannelvolumes("snd_enveffectsprio_level", 1);
}
inf()
{
    x = 100000.0;
    return x * x * x * x * x * x * x * x * x;
}
nanfade()
{
    self setreverb("snd_enveffectsprio_level", "stoneroom", 1, 0.5, inf() * 0);
}
infwet()
{
    self setreverb("snd_enveffectsprio_level", "stoneroom", 1, inf());
}
infdry()
{
    self setreverb("snd_enveffectsprio_level", "stoneroom", 0 - inf());
}
nandeactivate()
{
    self deactivatereverb("snd_enveffectsprio_level", inf() * 0);
}
infvolumes()
{
    self setchannelvolumes("snd_channelvolprio_pain", "", inf());
}
nanvolumesoff()
{
    self deactivatechannelvolumes("snd_channelvolprio_pain", inf() * 0);
}
)";

class PlayerMenuMethods : public PlayerMethodTest
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so a script that does not load is
    // reported here and not as a string of wrong commands.
    void SetUp() override { ASSERT_EQ(Start(kScript), ""); }
    std::vector<std::string> Sent(int slot = 0) { return TakeSent(slot); }
    // The arguments of a command as the client's tokenizer splits them.
    static std::vector<std::string> Tokens(const std::string &text)
    {
        // The arguments live in the tokenizer's own state, so they are copied into strings before
        // Cmd_EndTokenizing closes what Cmd_Tokenize opened.
        Cmd_Tokenize(text.c_str());
        std::vector<std::string> out;
        for (int i = 0; i < Cmd_Argc(); ++i)
            out.push_back(Cmd_GetArg(i));
        Cmd_EndTokenizing();
        return out;
    }
};

TEST_F(PlayerMenuMethods, MenusByTheirPrecachedPosition)
{
    // Menu names are looked up in the config strings from 1970 on, and the command carries the
    // offset: 1970 is menu 0, 1971 is menu 1.
    SV_SetConfigstring(1970, "team_select");
    SV_SetConfigstring(1971, "class_select");
    Sent();
    EXPECT_EQ(Run("menu"), "1\n");
    EXPECT_EQ(Sent(), std::vector<std::string>{"t 0"});
    EXPECT_EQ(Run("menunomouse"), "1\n");
    // The same command as openmenu with a second argument, 1, for the variant without a mouse.
    EXPECT_EQ(Sent(), std::vector<std::string>{"t 1 1"});
    Run("close");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"u", "L"}));
    Run("badmenu");
    EXPECT_EQ(error, "Menu 'never_precached' was not precached\n");
    // An empty name is no error: it names the first free menu slot, as the
    // precache lookup gives it.
    EXPECT_EQ(Run("emptymenu"), "1\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Sent(), std::vector<std::string>{"t 2"});
    EXPECT_EQ(G_GetMenuIndex(""), 2);
    // A client that is still connecting is sent no menu, and the script learns it from the return
    // value 0.
    g_clients[0].sess.connected = CON_CONNECTING;
    EXPECT_EQ(Run("menu"), "0\n");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PlayerMenuMethods, ClientDvarValuesCannotBreakOutOfTheirQuotes)
{
    Run("dvar");
    EXPECT_EQ(error, "");
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The value travels between double quotes, so its own double quotes turn into single ones, and
    // the backslash at its end is dropped so that it cannot stand before the closing quote.
    EXPECT_EQ(sent[0], "v ui_text \"say 'hi'\"");
    // The 0x92 apostrophe becomes a plain one, and every trailing backslash
    // goes, not only the last.
    Run("dvarends");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Sent(), std::vector<std::string>{"v ui_end \"it's\""});
    Run("locdvar");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Sent(), std::vector<std::string>{"v ui_loc \"MP_WELCOME\""});
    // A localized value with further pieces is their message.
    Run("locmessage");
    EXPECT_EQ(error, "");
    // The literal is split after \x15 because a hex escape takes in all the hex digits that
    // follow: written together, the 5 would become part of the escape.
    EXPECT_EQ(Sent(), std::vector<std::string>{"v ui_msg \"MP_SCORE\x15" "5\""});
    Run("longdvar");
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The value is cut at 1023 characters; the reliable command keeps 1023
    // characters of the whole, so the value runs to its end.
    EXPECT_EQ(Tokens(sent[0]).at(2).size(), 1023u - std::string("v ui_long \"").size());
    // A space in the name would split it into two arguments, so the name is refused and no command
    // goes out.
    Run("baddvar");
    EXPECT_EQ(error, "Dvar bad name has an invalid dvar name");
    EXPECT_TRUE(Sent().empty());

    Run("dvars");
    EXPECT_EQ(error, "");
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The quoting rules hold for each pair: the value 1 loses its trailing backslash, the inner
    // quote of x"y becomes single, and the integer 3 arrives as text.
    EXPECT_EQ(Tokens(sent[0]), (std::vector<std::string>{"v", "a", "1", "b", "x'y", "c", "3"}));
    Run("dvarsnone");
    // Zero is an even number of parameters, so the command goes out with no pairs in it.
    EXPECT_EQ(Sent(), std::vector<std::string>{"v"});
    // The pairs share one command of at most 1023 characters: the second
    // value is cut where the command ends.
    Run("longdvars");
    EXPECT_EQ(error, "");
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    std::string value;
    for (int i = 0; i < 100; ++i)
        value += "0123456789";
    // Counted out: 5 characters up to the first value, 1000 of value, 5 up to the second value,
    // which leaves 13 of the 1023. The closing quote is lost with the rest.
    EXPECT_EQ(sent[0], "v a \"" + value + "\" b \"" + value.substr(0, 13));
    Run("dvarsodd");
    EXPECT_EQ(error, "Not enough parameters to setclientdvar() - must be an even number of parameters (dvar, value, "
                     "dvar, value, etc.)\n");
}

TEST_F(PlayerMenuMethods, ScoresForTheTeamsAndTheBestOtherPlayer)
{
    level.teamScores[0] = 7; // axis
    level.teamScores[1] = 3; // allies
    g_clients[0].sess.score = 5;
    g_clients[1].sess.score = 9;
    level.numConnectedClients = 2;
    // The scores are set by hand, so the ranking must be too, best first: slot 1 with 9 points,
    // then slot 0 with 5.
    level.sortedClients[0] = 1;
    level.sortedClients[1] = 0;
    Run("scores");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"H 3", "G 7", "I 0 5", "I 1 9"}));
    // The leader: its own line, then the second.
    Run("scores", 1);
    EXPECT_EQ(Sent(1), (std::vector<std::string>{"H 3", "G 7", "I 1 9", "I 0 5"}));
    // Alone: only its own line.
    level.numConnectedClients = 1;
    level.sortedClients[0] = 0;
    Run("scores");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"H 3", "G 7", "I 0 5"}));
}

TEST_F(PlayerMenuMethods, RankAndPrestigeLimits)
{
    // 255 is the highest value accepted for both numbers; the calls after it probe the first value
    // beyond each limit and a negative rank.
    Run("rank");
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_clients[0].sess.cs.rank, 255);
    EXPECT_EQ(g_clients[0].sess.cs.prestige, 255);
    Run("rank256");
    EXPECT_EQ(error, "'256' is an illegal rank value.  Must be less than 256.\n");
    Run("rankneg");
    EXPECT_EQ(error, "'-1' is an illegal rank value.  Must be less than 256.\n");
    EXPECT_EQ(g_clients[0].sess.cs.rank, 255);
    Run("prestige"); // the rank is kept when the prestige fails
    EXPECT_EQ(error, "'300' is an illegal prestige value.  Must be less than 256.\n");
    // The rank is stored before the prestige is checked, so a call that raises an error can still
    // have changed the player: 7 has replaced 255.
    EXPECT_EQ(g_clients[0].sess.cs.rank, 7);
    EXPECT_EQ(g_clients[0].sess.cs.prestige, 255);
    Run("prestige256");
    EXPECT_EQ(error, "'256' is an illegal prestige value.  Must be less than 256.\n");
    EXPECT_EQ(g_clients[0].sess.cs.prestige, 255);
}

TEST_F(PlayerMenuMethods, SoundCommandsAndTheirErrors)
{
    // Shell shock names are numbered from config string 1954, so 1956 is 2 and 1969 is 15. The
    // script writes them as "DEFAULT" and "Last_Shock", which shows that the lookup ignores case.
    SV_SetConfigstring(1956, "default"); // shell shock 2
    SV_SetConfigstring(1969, "last_shock"); // shell shock 15, the last
    Sent();
    Run("reverb");
    EXPECT_EQ(error, "");
    std::vector<std::string> sent;
    for (const std::string &text : Sent())
    {
        if (text[0] != 'd') // the new alias's config string
            sent.push_back(text);
    }
    ASSERT_EQ(sent.size(), 8u);
    // The script gave just a priority and a room, so the rest are defaults: dry level 1, wet level
    // 0.5, fade time 0.
    EXPECT_EQ(sent[0], "r 1 \"stoneroom\" 1 0.5 0");
    EXPECT_EQ(sent[1], "D 2 1.5");
    // A shell shock name that was never loaded is no error; it is sent as index 0.
    EXPECT_EQ(sent[2], "E 2 0 0.25");
    EXPECT_EQ(sent[3], "E 3 2 0");
    EXPECT_EQ(sent[4], "E 3 15 0");
    EXPECT_EQ(sent[5], "F 1 0");
    // The number after "s " is an index into the sound alias config strings, which start at 1342.
    // It is read back from there because the test does not fix which index a new alias gets.
    const std::string alias = GameHarness_Configstring(1342 + std::stoi(sent[6].substr(2)));
    EXPECT_EQ(alias, "mp_ping");
    EXPECT_EQ(sent[6][0], 's');
    // Stopping must name the same index as playing, so the two commands differ in their letter
    // alone.
    EXPECT_EQ(sent[7], "k" + sent[6].substr(1));

    Run("badreverb");
    EXPECT_EQ(error.substr(0, 27), "USAGE: player setReverb(\"pr");
    Run("badpriority");
    EXPECT_EQ(error, "priority must be 'snd_enveffectsprio_level' or 'snd_enveffectsprio_shellshock'\n");
    Run("badvolume");
    // A reverb priority is no channel volume priority: the two groups of names are kept apart.
    EXPECT_EQ(error, "priority must be 'snd_channelvolprio_holdbreath', 'snd_channelvolprio_pain', or "
                     "'snd_channelvolprio_shellshock'\n");
    EXPECT_TRUE(Sent().empty());
}

// The levels and fade times travel as text: a non-finite one would reach the
// client as "inf" or "nan", so it is refused and nothing is sent.
TEST_F(PlayerMenuMethods, SoundLevelsAndFadeTimesMustBeFinite)
{
    // The script's inf() multiplies 100000 nine times, 1e45, which is beyond the largest 32-bit
    // float of about 3.4e38 and gives infinity. Infinity times 0 is NaN, and 0 minus infinity
    // covers the negative side.
    const struct
    {
        const char *function;
        const char *error;
    } cases[] = {
        {"nanfade", "non-finite fade time"},     {"infwet", "non-finite wet level"},
        {"infdry", "non-finite dry level"},      {"nandeactivate", "non-finite fade time"},
        {"infvolumes", "non-finite fade time"}, {"nanvolumesoff", "non-finite fade time"},
    };
    // Empties what the joining players queued; otherwise the first case would find commands that
    // are not its own.
    Sent();
    for (const auto &c : cases)
    {
        Run(c.function);
        EXPECT_EQ(error, c.error) << c.function;
        EXPECT_TRUE(Sent().empty()) << c.function;
    }
}
} // namespace
