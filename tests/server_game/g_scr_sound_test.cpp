// Sound, music and ambient built-ins called from compiled scripts: the sound
// events and whom they reach, looping sounds, the music and fade commands
// every client gets, and the ambient slot.
#include "tests/server_game/g_scr_fixture.h"

#include "player/bg_public.h"
#include "universal/com_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

namespace
{
// Script lines making a float too large for any int and one that is not a
// number, for the bodies below.
#define MAKE_INF "inf = 100000.0; inf = inf * inf * inf * inf * inf * inf * inf * inf * inf; "
// An infinity minus itself is NaN, so this builds on the lines above. Each factor there is 1e5, so
// eight of them already pass the float limit of about 3.4e38. Both macros end in a space, because
// a row joins them to its script text by literal concatenation.
#define MAKE_NAN MAKE_INF "nan = inf - inf; "

// entnum(e): the entity's number.
void TestEntityNumber()
{
    // The low 16 bits of the reference are the entity's number. The tests print it with out() and
    // then index g_entities with it.
    Scr_PushResultInt(static_cast<int>(Scr_ReadParamEntityRef(0) & 0xFFFF));
}

// Finds what a script call did by comparing the entities in use before and after it, since a sound
// event is itself an entity that the call spawns.
class ScrSound : public GameScriptTest
{
protected:
    // Registered here so that the name is known before a test's Start compiles scripts that call
    // entnum.
    void SetUp() override { AddFunction("entnum", TestEntityNumber); }

    // The entities in use now.
    static std::set<int> InUse()
    {
        std::set<int> numbers;
        // Walks the whole array, so a new entity is found wherever its slot lies.
        for (int i = 0; i < MAX_GENTITIES; ++i)
        {
            if (g_entities[i].inUse)
                numbers.insert(i);
        }
        return numbers;
    }

    // Runs case index and gives the one entity it spawned (null for none or
    // several), with its error.
    gentity *RunForEvent(size_t index, std::string *error)
    {
        // The snapshot has to come before the run. Entities left by earlier cases, such as the
        // events of earlier rows, are then not taken for this case's own.
        const std::set<int> before = InUse();
        Run(index, error);
        gentity *spawned = nullptr;
        for (int number : InUse())
        {
            if (before.count(number))
                continue;
            // With two new entities there is no telling which is the event, so the result is null
            // and a caller that expects an event fails its check.
            if (spawned)
                return nullptr;
            spawned = &g_entities[number];
        }
        return spawned;
    }

    static std::string SoundAliasOf(const gentity *event)
    {
        // eventParm is an index counted from CS_SOUND_ALIASES, not a config string number, so the
        // base is added before the lookup.
        return GameHarness_Configstring(CS_SOUND_ALIASES + event->state.eventParm);
    }

    // Clients 0..3: two of the axis, one of the allies, one spectator.
    void AddTeams()
    {
        const char *names[] = {"Axis0", "Axis1", "Allies2", "Spec3"};
        // The expected masks depend on this order: "axis" means clients 0 and 1, "allies" means
        // client 2, and client 3 should be reached by neither.
        const int teams[] = {TEAM_AXIS, TEAM_AXIS, TEAM_ALLIES, TEAM_SPECTATOR};
        for (int i = 0; i < 4; ++i)
        {
            AddPlayer(i, names[i]);
            // The team is written straight into the session after AddPlayer has set the client up,
            // so no team change runs through the game.
            g_clients[i].sess.cs.team = teams[i];
        }
    }
};

// The mask words with only the given clients let through.
std::vector<uint32_t> MaskAllBut(std::initializer_list<int> clients)
{
    // A set bit withholds the event from that client, so the words start full and the named bits
    // are cleared. MaskAllBut({1}) gives 0xFFFFFFFD and 0xFFFFFFFF. Client 33 would be bit 1 of
    // the second word, as 33 >> 5 is 1 and 33 & 31 is 1.
    std::vector<uint32_t> mask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int c : clients)
        mask[c >> 5] &= ~(1u << (c & 31));
    return mask;
}
} // namespace

// Many of the failing rows still expect an event: the sound is spawned before the later arguments
// are checked, and it then keeps the mask 0, 0 that withholds it from nobody. Only the call on a
// plain struct fails early enough to spawn nothing.
TEST_F(ScrSound, SoundEventsCarryTheAliasAndReachWhomTheyName)
{
    struct Row
    {
        ScrCallCase call; // an error's %i is the number of level.e
        int event;        // 0: nothing spawned
        const char *alias;
        // Compared word for word with the event's clientMask. A row without an event leaves it
        // empty, which is fine because the loop moves on before reading it.
        std::vector<uint32_t> mask;
    };
    // In the team rows the third argument is a player to leave out: "axis" without client 0 leaves
    // client 1. Leaving client 0 out of "allies" changes nothing, since he is not on that team, so
    // client 2 still hears it.
    const std::vector<Row> rows = {
        {{"level.e playsound(\"snd_a\");", "", ""}, EV_SOUND_ALIAS, "snd_a", {0, 0}},
        {{"level.e playsoundasmaster(\"snd_b\");", "", ""}, EV_SOUND_ALIAS_AS_MASTER, "snd_b", {0, 0}},
        // The count is checked once the sound is on its way.
        {{"level.e playsound(\"snd_a\", 2);", "", "playsound has 2 parameters.  There should be exactly one."},
         EV_SOUND_ALIAS, "snd_a", {0, 0}},
        {{"level.e playsoundasmaster(\"snd_b\", 2, 3);", "",
          "playsoundasmaster has 3 parameters.  There should be exactly one."},
         EV_SOUND_ALIAS_AS_MASTER, "snd_b", {0, 0}},
        {{"level.e playsoundtoteam(\"snd_c\", \"axis\", getentbynum(0));", "", ""}, EV_SOUND_ALIAS, "snd_c",
         MaskAllBut({1})},
        {{"level.e playsoundtoteam(\"snd_c\", \"axis\");", "", ""}, EV_SOUND_ALIAS, "snd_c", MaskAllBut({0, 1})},
        {{"level.e playsoundtoteam(\"snd_c\", \"allies\", getentbynum(0));", "", ""}, EV_SOUND_ALIAS, "snd_c",
         MaskAllBut({2})},
        {{"level.e playsoundtoteam(\"snd_c\", \"spectator\");", "",
          "Illegal team string 'spectator'. Must be allies, or axis."},
         EV_SOUND_ALIAS, "snd_c", {0, 0}},
        {{"level.e playsoundtoteam(\"snd_c\", \"axis\", level.e);", "", "entity %i is not a player"},
         EV_SOUND_ALIAS, "snd_c", {0, 0}},
        {{"level.e playsoundtoplayer(\"snd_d\", getentbynum(2));", "", ""}, EV_SOUND_ALIAS, "snd_d",
         MaskAllBut({2})},
        {{"level.e playsoundtoplayer(\"snd_d\", level.e);", "", "entity %i is not a player"}, EV_SOUND_ALIAS,
         "snd_d", {0, 0}},
        {{"level.e playsoundtoplayer(\"snd_d\", 5);", "", "not an entity"}, EV_SOUND_ALIAS, "snd_d", {0, 0}},
        {{"level playsound(\"snd_a\");", "", "struct is not an entity"}, 0, "", {}},
    };
    // Case 0 makes the entity that the later cases share through level.e. Its fractional origin,
    // one part of it negative, is there for the origin checks at the end of the loop.
    std::vector<ScrCallCase> cases = {{"level.e = spawn(\"script_origin\", (10.75, -20.5, 30)); "
                                       "out(entnum(level.e));",
                                       "", ""}};
    for (const Row &row : rows)
        cases.push_back(row.call);
    ASSERT_EQ(Start(cases), "");
    AddTeams();
    std::string error;
    const std::string printed = Run(0, &error);
    ASSERT_EQ(error, "");
    // The output is the number followed by a semicolon, and stoi stops at the first character that
    // is not a digit.
    const int number = std::stoi(printed);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row &row = rows[i];
        // Row i is case i + 1, because case 0 was the spawn.
        gentity *event = RunForEvent(i + 1, &error);
        // The entity's number is known only at run time, so the expected text is formatted here.
        // Texts without %i ignore the extra argument.
        EXPECT_EQ(error, va(row.call.error, number)) << row.call.body;
        if (!row.event)
        {
            EXPECT_EQ(event, nullptr) << row.call.body;
            continue;
        }
        ASSERT_NE(event, nullptr) << row.call.body;
        // An event entity has no type of its own: the event's number is added to ET_EVENTS, and
        // the sum is its eType.
        EXPECT_EQ(event->state.eType, ET_EVENTS + row.event) << row.call.body;
        EXPECT_EQ(SoundAliasOf(event), row.alias) << row.call.body;
        EXPECT_TRUE(event->svFlags & SVF_BROADCAST) << row.call.body;
        EXPECT_EQ(event->clientMask[0], row.mask[0]) << row.call.body;
        EXPECT_EQ(event->clientMask[1], row.mask[1]) << row.call.body;
        // The fraction is dropped toward zero: 10.75 becomes 10 and -20.5 becomes -20, where
        // rounding down would give -21.
        EXPECT_EQ(event->currentOrigin[0], 10.0f) << "events stand on whole units";
        EXPECT_EQ(event->currentOrigin[1], -20.0f);
        EXPECT_EQ(event->currentOrigin[2], 30.0f);
    }
}

TEST_F(ScrSound, LoopingSoundsAreSentToAllUntilAfterTheirStop)
{
    // The two cases share level.e, so they have to run in this order.
    const std::vector<ScrCallCase> cases = {
        {"level.e = spawn(\"script_origin\", (0, 0, 0)); level.e playloopsound(\"loop_a\"); "
         "out(entnum(level.e));",
         "", ""},
        {"level.e stoploopsound();", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    std::string error;
    const std::string printed = Run(0, &error);
    ASSERT_EQ(error, "");
    // A reference and not a copy, so the checks after the second run read the entity's new state.
    const gentity &e = g_entities[std::stoi(printed)];
    EXPECT_EQ(GameHarness_Configstring(CS_SOUND_ALIASES + e.state.loopSound), "loop_a");
    // While the sound loops the broadcast has no end time, which -1 stands for.
    EXPECT_EQ(e.broadcastTime, -1);
    GameHarness_Frame(&harness);
    Run(1, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(e.state.loopSound, 0);
    // The stop replaces the -1 with a time 300 ms ahead. The entity is still broadcast for that
    // long, so clients out of its sight also get the state in which loopSound is 0.
    EXPECT_EQ(e.broadcastTime, level.time + 300);
}

TEST_F(ScrSound, MusicAndFadeCommandsReachEveryClient)
{
    // Fade times are given in seconds and sent as whole milliseconds, cut toward zero: 0.0004
    // gives 0 and -0.0019 gives -1. Values too large for an int stop at its limits. musicstop
    // refuses a negative time or NaN, while soundfade takes both and sends NaN as 0, but refuses a
    // volume that is not finite.
    const std::vector<ScrCallCase> cases = {
        {"musicplay(\"mus_a\");", "", "", "o mus_a 1"},
        {"musicstop();", "", "", "p 0"},
        {"musicstop(0.0004);", "", "", "p 0"},
        {"musicstop(2.5);", "", "", "p 2500"},
        {"musicstop(-0.01);", "", "musicStop: fade time must be >= 0\n"},
        {(MAKE_NAN "musicstop(nan);"), "", "musicStop: fade time must be >= 0\n"},
        {(MAKE_INF "musicstop(inf);"), "", "", "p 2147483647"},
        {"musicstop(1, 2);", "", "USAGE: musicStop([fadetime]);\n"},
        {"soundfade(0.5, 1.25);", "", "", "q 0.500000 1250\n"},
        {"soundfade(1);", "", "", "q 1.000000 0\n"},
        {"soundfade(0.5, -0.0019);", "", "", "q 0.500000 -1\n"},
        {(MAKE_NAN "soundfade(0.5, nan);"), "", "", "q 0.500000 0\n"},
        {(MAKE_INF "soundfade(0.5, 0 - inf);"), "", "", "q 0.500000 -2147483648\n"},
        {(MAKE_NAN "soundfade(nan, 1);"), "", "non-finite volume"},
        {(MAKE_INF "soundfade(inf);"), "", "non-finite volume"},
        {"out(soundexists(\"mus_a\"));", "0;", ""},
        // A name longer than a command is cut, not a reason to drop the level.
        {"s = \"\"; for (i = 0; i < 1100; i++) s = s + \"x\"; musicplay(s); ambientplay(s);", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    AddPlayer(1, "Bob");
    // An unsent command of the same kind is replaced, so the newest is last.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::string error;
        EXPECT_EQ(Run(i, &error), cases[i].output) << cases[i].body;
        EXPECT_EQ(error, cases[i].error) << cases[i].body;
        // Rows that fail, and those that send nothing worth comparing, give no command. The newest
        // command may then still be an earlier row's, so it is not looked at.
        if (cases[i].command)
        {
            EXPECT_EQ(GameHarness_ReliableCommands(0).back(), cases[i].command) << cases[i].body;
        }
    }
    // Both clients got the cut music command (the ambient slot's pieces followed it).
    for (int slot = 0; slot < 2; ++slot)
    {
        // The whole list is searched, since the same case also called ambientplay after the music.
        // The prefix "o xx" cannot match the first row's "o mus_a 1".
        const std::vector<std::string> sent = GameHarness_ReliableCommands(slot);
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string &c) { return c.rfind("o xx", 0) == 0; }))
            << slot;
    }
    EXPECT_TRUE(GameHarness_ReliableCommands(2).empty()) << "a free slot is sent nothing";
}

TEST_F(ScrSound, AmbientSoundSetsItsSlotWithTheFadeEnd)
{
    struct Row
    {
        ScrCallCase call;
        // A fade of 2.5 seconds is 2500 here.
        int fadeEnd; // ms after the level time; INT_MAX: saturated
        const char *slot; // the slot's text with %i for the fade end
    };
    // The rows run in order on one slot. A failing call must leave it untouched, so each row after
    // the infinite fade still expects amb_c with the saturated time. A stop writes only the time
    // and drops the name.
    const std::vector<Row> rows = {
        {{"ambientplay(\"amb_a\", 2.5);", "", ""}, 2500, "n\\amb_a\\t\\%i"},
        {{"ambientplay(\"amb_b\");", "", ""}, 0, "n\\amb_b\\t\\%i"},
        {{"ambientstop(0.5004);", "", ""}, 500, "t\\%i"},
        {{"ambientstop();", "", ""}, 0, "t\\%i"},
        {{(MAKE_INF "ambientplay(\"amb_c\", inf);"), "", ""}, INT_MAX, "n\\amb_c\\t\\%i"},
        {{"ambientplay(\"\");", "", "ambientPlay: alias name cannot be the empty string... use stop or fade version\n"},
         INT_MAX, "n\\amb_c\\t\\%i"},
        {{"ambientplay(\"amb_d\", -1);", "", "ambientPlay: fade time must be >= 0\n"}, INT_MAX, "n\\amb_c\\t\\%i"},
        {{(MAKE_NAN "ambientplay(\"amb_d\", nan);"), "", "ambientPlay: fade time must be >= 0\n"}, INT_MAX,
         "n\\amb_c\\t\\%i"},
        {{"ambientplay();", "", "USAGE: ambientPlay(alias_name, <fadetime>);\n"}, INT_MAX, "n\\amb_c\\t\\%i"},
        {{"ambientplay(\"amb_d\", 1, 2);", "", "USAGE: ambientPlay(alias_name, <fadetime>);\n"}, INT_MAX,
         "n\\amb_c\\t\\%i"},
        {{"ambientstop(-1);", "", "ambientStop: fade time must be >= 0\n"}, INT_MAX, "n\\amb_c\\t\\%i"},
        {{"ambientstop(1, 2);", "", "USAGE: ambientStop(<fadetime>);\n"}, INT_MAX, "n\\amb_c\\t\\%i"},
    };
    std::vector<ScrCallCase> cases;
    for (const Row &row : rows)
        cases.push_back(row.call);
    ASSERT_EQ(Start(cases), "");
    for (size_t i = 0; i < rows.size(); ++i)
    {
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, rows[i].call.error) << rows[i].call.body;
        // The saturated end is compared as it is, because adding INT_MAX to a positive level time
        // would overflow.
        const int fadeEnd = rows[i].fadeEnd == INT_MAX ? INT_MAX : level.time + rows[i].fadeEnd;
        EXPECT_EQ(GameHarness_Configstring(CS_AMBIENT), va(rows[i].slot, fadeEnd)) << rows[i].call.body;
    }
}
