// The server game's dvars: the client-count bound, the dedicated lock and the
// read-only fog values.
#include "server_game/g_local.h"

#include "tests/support/engine_env.h"

#include <gtest/gtest.h>

namespace
{
class GameDvars : public ::testing::Test
{
protected:
    void SetUp() override { EngineEnv_StartCommonServices(); }
    void TearDown() override { EngineEnv_StopCommonServices(); }
};

TEST_F(GameDvars, ServerClientCountIsBoundByTheMenuCount)
{
    Dvar_DeclareInt("ui_maxclients", 18, 1, 64, DVAR_NOFLAG, "");
    G_RegisterGameDvars();
    EXPECT_EQ(g_maxclients->domain.integer.max, 18);
    Dvar_SetFromConsole("sv_maxclients", "12");
    EXPECT_EQ(g_maxclients->latched.integer, 12);
    Dvar_SetFromConsole("sv_maxclients", "30");
    EXPECT_EQ(g_maxclients->latched.integer, 12) << "above the menu count is refused";
    EXPECT_STREQ(Dvar_LookupByName("gamename")->current.string, "Velmora 4");
    EXPECT_EQ(g_gametype->flags & (DVAR_SERVERINFO | DVAR_LATCHED), DVAR_SERVERINFO | DVAR_LATCHED);
}

TEST_F(GameDvars, ADedicatedServerCannotBeSwitched)
{
    static const char *const names[] = {"listen server", "dedicated LAN server", "dedicated internet server",
                                        nullptr};
    Dvar_SetFromText(Dvar_DeclareEnum("dedicated", 0, DVAR_LATCHED, "", names), "1", DVAR_SOURCE_INTERNAL);
    G_RegisterGameDvars();
    EXPECT_EQ(g_dedicated->current.integer, 1);
    EXPECT_TRUE(g_dedicated->flags & DVAR_READONLY);
    Dvar_SetFromConsole("dedicated", "0");
    EXPECT_EQ(g_dedicated->current.integer, 1);
    EXPECT_EQ(g_dedicated->latched.integer, 1) << "a running dedicated server refuses later sets";
}

TEST_F(GameDvars, AListenServerKeepsDedicatedLatched)
{
    G_RegisterGameDvars();
    EXPECT_EQ(g_dedicated->current.integer, 0);
    EXPECT_FALSE(g_dedicated->flags & DVAR_READONLY);
    EXPECT_TRUE(g_dedicated->flags & DVAR_LATCHED);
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
    ASSERT_NE(color, nullptr);
    EXPECT_TRUE(color->flags & DVAR_CONFIGSTRING);
    EXPECT_NE(Dvar_LookupByName("g_TeamColor_Free"), nullptr);
    EXPECT_EQ(g_speed->current.integer, 190);
    EXPECT_FLOAT_EQ(g_gravity->current.value, 800);
}
} // namespace
