// The server game's dvars: the client-count bound, the dedicated lock, the
// read-only fog values and the host settings' defaults, ranges and flags.
#include "server_game/g_local.h"

#include "tests/support/engine_env.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

namespace
{
// Each test runs between a start and a stop of the common services, and G_RegisterGameDvars is the
// call under test. What a test declares or sets before that call decides the result: the
// client-count bound and the dedicated lock both depend on dvars that already exist by then. After
// it, the tests read the dvars through the game's global pointers or by name, and send console
// sets to see which are refused and which are latched. The last test checks a table of expected
// rows against the registered defaults, ranges and flags.
class GameDvars : public ::testing::Test
{
protected:
    void SetUp() override { EngineEnv_StartCommonServices(); }
    void TearDown() override { EngineEnv_StopCommonServices(); }
};

TEST_F(GameDvars, ServerClientCountIsBoundByTheMenuCount)
{
    // This must come before the registration, which takes the dvar's value, 18, and not its own
    // maximum of 64, as the upper bound of sv_maxclients.
    Dvar_DeclareInt("ui_maxclients", 18, 1, 64, DVAR_NOFLAG, "");
    G_RegisterGameDvars();
    EXPECT_EQ(g_maxclients->domain.integer.max, 18);
    // The dvar is latched, so an accepted console set shows in latched; that is why the checks
    // read this field and not current.
    Dvar_SetFromConsole("sv_maxclients", "12");
    EXPECT_EQ(g_maxclients->latched.integer, 12);
    // 30 would pass the usual bound of 32, so only the menu's 18 can refuse it. The refused set
    // leaves 12 standing and is not clamped to 18.
    Dvar_SetFromConsole("sv_maxclients", "30");
    EXPECT_EQ(g_maxclients->latched.integer, 12) << "above the menu count is refused";
    EXPECT_STREQ(Dvar_LookupByName("gamename")->current.string, "Velmora 4");
    // Masking before comparing demands both bits and ignores others the dvar may carry.
    EXPECT_EQ(g_gametype->flags & (DVAR_SERVERINFO | DVAR_LATCHED), DVAR_SERVERINFO | DVAR_LATCHED);
}

TEST_F(GameDvars, ADedicatedServerCannotBeSwitched)
{
    // The null pointer ends the list of names; the "1" set below is an index into it, the LAN
    // server.
    static const char *const names[] = {"listen server", "dedicated LAN server", "dedicated internet server",
                                        nullptr};
    // The dvar holds 1 before the game registers it, and that is what brings the read-only flag.
    // The listen server test registers without this step and gets no such flag.
    Dvar_SetFromText(Dvar_DeclareEnum("dedicated", 0, DVAR_LATCHED, "", names), "1", DVAR_SOURCE_INTERNAL);
    G_RegisterGameDvars();
    EXPECT_EQ(g_dedicated->current.integer, 1);
    EXPECT_TRUE(g_dedicated->flags & DVAR_READONLY);
    Dvar_SetFromConsole("dedicated", "0");
    EXPECT_EQ(g_dedicated->current.integer, 1);
    // Latched is checked as well as current, because a value left there would be a pending change
    // even though the current one looks untouched.
    EXPECT_EQ(g_dedicated->latched.integer, 1) << "a running dedicated server refuses later sets";
}

TEST_F(GameDvars, AListenServerKeepsDedicatedLatched)
{
    G_RegisterGameDvars();
    EXPECT_EQ(g_dedicated->current.integer, 0);
    EXPECT_FALSE(g_dedicated->flags & DVAR_READONLY);
    EXPECT_TRUE(g_dedicated->flags & DVAR_LATCHED);
    // This is the same kind of console set that the read-only flag refuses on a dedicated server.
    // Here it is accepted but held back: current stays 0 while 2 waits in latched.
    Dvar_SetFromConsole("dedicated", "2");
    EXPECT_EQ(g_dedicated->current.integer, 0);
    EXPECT_EQ(g_dedicated->latched.integer, 2) << "a listen server takes the set as a latched value";
}

TEST_F(GameDvars, FogValuesAreReadOnlyCheatsAndTablesComplete)
{
    G_RegisterGameDvars();
    EXPECT_EQ(g_fogColorReadOnly->flags & (DVAR_READONLY | DVAR_CHEAT | DVAR_FLAG_1000),
              DVAR_READONLY | DVAR_CHEAT | DVAR_FLAG_1000);
    EXPECT_FLOAT_EQ(g_fogHalfDistReadOnly->current.value, 0.1f);
    const Dvar *color = Dvar_LookupByName("g_ScoresColor_Axis");
    // An assertion and not an expectation, since the next line reads through the pointer.
    ASSERT_NE(color, nullptr);
    EXPECT_TRUE(color->flags & DVAR_CONFIGSTRING);
    EXPECT_NE(Dvar_LookupByName("g_TeamColor_Free"), nullptr);
    EXPECT_EQ(g_speed->current.integer, 190);
    EXPECT_FLOAT_EQ(g_gravity->current.value, 800);
}
// The dvars a server host sets most: their types, defaults, ranges and the
// flags that decide where they are saved, sent and when they take effect.
TEST_F(GameDvars, HostSettingsHaveTheirDefaultsRangesAndFlags)
{
    // Nothing is declared beforehand, so ui_maxclients gets its own default of 32, and the
    // sv_maxclients row below expects 32 as its maximum for that reason.
    G_RegisterGameDvars();
    constexpr uint16_t A = DVAR_ARCHIVE, S = DVAR_SERVERINFO, Y = DVAR_SYSTEMINFO, L = DVAR_LATCHED,
                       R = DVAR_READONLY, C = DVAR_CHEAT;
    // Only these eight flags are compared. A row with 0, such as g_gravity, demands that none of
    // them is set; a flag outside the mask does not fail a row.
    constexpr uint16_t LETTERS = A | S | Y | L | R | C | DVAR_CONFIGSTRING | DVAR_FLAG_1000;
    // Fills the columns a type does not use; the switch below never reads them for that type.
    constexpr double NONE = 0;
    const struct
    {
        const char *name;
        DvarType type;
        // Double holds both INT_MAX and FLT_MAX exactly. A float column would round INT_MAX up to
        // 2147483648, which no longer fits the cast back to int.
        double def, min, max; // ranges of int and float dvars only
        const char *text;     // default of a string dvar
        uint16_t flags;
    } rows[] = {
        {"g_gametype", DVAR_TYPE_STRING, NONE, NONE, NONE, "war", S | L},
        {"ui_maxclients", DVAR_TYPE_INT, 32, 1, 64, nullptr, A | S | L},
        {"sv_maxclients", DVAR_TYPE_INT, 32, 1, 32, nullptr, A | S | L},
        {"g_synchronousClients", DVAR_TYPE_BOOL, 0, NONE, NONE, nullptr, Y},
        {"g_log", DVAR_TYPE_STRING, NONE, NONE, NONE, "games_mp.log", A},
        {"g_logSync", DVAR_TYPE_BOOL, 0, NONE, NONE, nullptr, A},
        {"g_banIPs", DVAR_TYPE_STRING, NONE, NONE, NONE, "", A},
        {"g_gravity", DVAR_TYPE_FLOAT, 800, 1, FLT_MAX, nullptr, 0},
        {"g_knockback", DVAR_TYPE_FLOAT, 1000, -FLT_MAX, FLT_MAX, nullptr, 0},
        {"g_maxDroppedWeapons", DVAR_TYPE_INT, 16, 2, 32, nullptr, 0},
        {"g_inactivity", DVAR_TYPE_INT, 0, 0, INT_MAX, nullptr, 0},
        {"g_debugBullets", DVAR_TYPE_INT, 0, -3, 6, nullptr, C},
        {"bullet_penetrationEnabled", DVAR_TYPE_BOOL, 1, NONE, NONE, nullptr, C},
        {"g_playerCollisionEjectSpeed", DVAR_TYPE_INT, 25, 0, 32000, nullptr, A},
        {"g_dropUpSpeedRand", DVAR_TYPE_FLOAT, 5, 0, 1000, nullptr, A},
        {"g_allowVote", DVAR_TYPE_BOOL, 1, NONE, NONE, nullptr, 0},
        {"g_deadChat", DVAR_TYPE_BOOL, 0, NONE, NONE, nullptr, A},
        {"g_voiceChatTalkingDuration", DVAR_TYPE_INT, 500, 0, 10000, nullptr, A},
        {"g_antilag", DVAR_TYPE_BOOL, 1, NONE, NONE, nullptr, R},
        {"g_oldVoting", DVAR_TYPE_BOOL, 1, NONE, NONE, nullptr, A},
        {"g_voteAbstainWeight", DVAR_TYPE_FLOAT, 0.5, 0, 1, nullptr, A},
        {"g_friendlyfireDist", DVAR_TYPE_FLOAT, 256, 0, 15000, nullptr, C},
        {"g_compassShowEnemies", DVAR_TYPE_BOOL, 0, NONE, NONE, nullptr, S | C},
        {"g_dumpAnims", DVAR_TYPE_INT, -1, -1, 1023, nullptr, C},
        {"g_useholdtime", DVAR_TYPE_INT, 0, 0, INT_MAX, nullptr, 0},
        {"g_useholdspawndelay", DVAR_TYPE_INT, 500, 0, 1000, nullptr, A | C},
        {"g_redCrosshairs", DVAR_TYPE_BOOL, 1, NONE, NONE, nullptr, A | L},
        {"g_mantleBlockTimeBuffer", DVAR_TYPE_INT, 500, 0, 60000, nullptr, C},
        {"g_TeamName_Axis", DVAR_TYPE_STRING, NONE, NONE, NONE, "GAME_AXIS", DVAR_CONFIGSTRING},
    };
    for (const auto &r : rows)
    {
        const Dvar *dvar = Dvar_LookupByName(r.name);
        // A missing dvar ends the test here, since the lines below read through the pointer. The
        // other checks let the loop go on, so one run can report several wrong rows, each by name.
        ASSERT_NE(dvar, nullptr) << r.name;
        EXPECT_EQ(dvar->type, r.type) << r.name;
        EXPECT_EQ(dvar->flags & LETTERS, r.flags) << r.name;
        switch (r.type)
        {
        case DVAR_TYPE_BOOL:
            // The checks read reset, the default, and not the current value.
            EXPECT_EQ(dvar->reset.enabled, r.def != 0) << r.name;
            break;
        case DVAR_TYPE_INT:
            EXPECT_EQ(dvar->reset.integer, static_cast<int>(r.def)) << r.name;
            EXPECT_EQ(dvar->domain.integer.min, static_cast<int>(r.min)) << r.name;
            EXPECT_EQ(dvar->domain.integer.max, static_cast<int>(r.max)) << r.name;
            break;
        case DVAR_TYPE_FLOAT:
            // Exact comparison works because the expected double is narrowed to float first, the
            // type the dvar holds.
            EXPECT_EQ(dvar->reset.value, static_cast<float>(r.def)) << r.name;
            EXPECT_EQ(dvar->domain.value.min, static_cast<float>(r.min)) << r.name;
            EXPECT_EQ(dvar->domain.value.max, static_cast<float>(r.max)) << r.name;
            break;
        // String rows end here, the one type in the table without a case of its own.
        default:
            EXPECT_STREQ(dvar->reset.string, r.text) << r.name;
            break;
        }
    }
    // A colour the scoreboard reads, held as bytes: (0.09, 0.46, 0.07, 1).
    const Dvar *allies = Dvar_LookupByName("g_ScoresColor_Allies");
    ASSERT_NE(allies, nullptr);
    EXPECT_EQ(allies->type, DVAR_TYPE_COLOR);
    // 0.09 x 255 is 22.95, so the tolerance of 1 accepts both 22 and 23, whichever way the
    // conversion rounds.
    EXPECT_NEAR(allies->reset.color[0], 0.09 * 255, 1);
    EXPECT_NEAR(allies->reset.color[1], 0.46 * 255, 1);
    EXPECT_EQ(allies->reset.color[3], 255);
    EXPECT_EQ(allies->flags & LETTERS, DVAR_CONFIGSTRING);
}
} // namespace
