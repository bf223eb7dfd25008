// The built-in tables and their lookups, the shared routines, and the
// constant script strings.
#include "server_game/g_scr_builtins.h"

#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"
#include "tests/server_game/g_scr_fixture.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(GameBuiltinTables, FunctionLookupIsExactAndReportsTheDeveloperFlag)
{
    struct Case
    {
        const char *name;
        bool found;
        bool developer;
    };
    const Case cases[] = {
        {"gettime", true, false}, {"GetTime", false, true}, {"print", true, true},
        {"getentbynum", true, true}, {"tablelookup", true, false}, {"nosuchfunction", false, true},
    };
    for (const Case &c : cases)
    {
        const std::string copy = c.name;
        const char *name = copy.c_str();
        bool developer = true; // a miss leaves it as the caller set it
        const ScrBuiltinHandler handler = Scr_GetFunction(&name, &developer);
        EXPECT_EQ(handler != nullptr, c.found) << c.name;
        EXPECT_EQ(developer, c.developer) << c.name;
        // A hit hands back the table's own spelling.
        EXPECT_EQ(name != copy.c_str(), c.found) << c.name;
        EXPECT_STREQ(name, c.name);
    }
}

TEST(GameBuiltinTables, MethodChainAndDuplicates)
{
    bool developer = true;
    const char *name = "devaddpitch";
    EXPECT_EQ(Scr_GetMethod(&name, &developer), Scr_EmptyMethod);
    EXPECT_FALSE(developer) << "only the global and entity tables report the flag";

    name = "nosuchmethod";
    developer = true;
    EXPECT_EQ(Scr_GetMethod(&name, &developer), nullptr);
    EXPECT_FALSE(developer);

    // iprintln: a global function without self, a player method on an object.
    name = "iprintln";
    EXPECT_EQ(Scr_GetFunction(&name, &developer), GScr_iprintln);
    name = "iprintln";
    EXPECT_EQ(Scr_GetMethod(&name, &developer), PlayerCmd_iprintln);
    name = "radiusdamage";
    EXPECT_EQ(Scr_GetMethod(&name, &developer), ScrCmd_radiusdamage);

    name = "weaponfiretime";
    EXPECT_EQ(Scr_GetFunction(&name, &developer), GScr_weaponfiretime);

    // The shared routines.
    for (const char *empty : {"logstring", "precacherumble", "openfile", "endlobby"})
    {
        name = empty;
        EXPECT_EQ(Scr_GetFunction(&name, &developer), Scr_EmptyFunction) << empty;
    }
    for (const char *zero : {"getassignedteam", "issplitscreen"})
    {
        name = zero;
        EXPECT_EQ(Scr_GetFunction(&name, &developer), Scr_ConstZeroFunction) << zero;
    }
    name = "buttonpressed";
    EXPECT_EQ(Scr_GetMethod(&name, &developer), Scr_ConstZeroMethod);
    name = "logstring";
    EXPECT_EQ(Scr_GetMethod(&name, &developer), Scr_EmptyMethod);
    // Every method table is reached through the chain, and a hit hands back
    // the table's own spelling.
    for (const char *method : {"giveweapon", "moveto", "settext", "setspeed", "attach", "itemweaponsetammo"})
    {
        const std::string copy = method;
        name = copy.c_str();
        EXPECT_NE(Scr_GetMethod(&name, &developer), nullptr) << method;
        EXPECT_NE(name, copy.c_str()) << method;
        EXPECT_STREQ(name, method);
    }
}

namespace
{
class GameBuiltinScripts : public ::testing::Test
{
protected:
    void TearDown() override { GameHarness_Stop(&harness); }
    GameHarness harness;
};
} // namespace

TEST_F(GameBuiltinScripts, SharedRoutinesAndStubsUnderTheLevel)
{
    GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", R"(
main()
{
    game["empty"] = logstring(1, "two", (3, 4, 5));
    game["zero"] = getassignedteam() + issplitscreen();
    s = spawnstruct();
    s.x = 7;
    game["struct"] = s.x;
    resettimeout();
    game["before"] = 1;
    objective_add(16, "active");
    game["after"] = 1;
}
)"}});
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
    EXPECT_EQ(GameHarness_GameValue("empty"), "undefined");
    EXPECT_EQ(GameHarness_GameValue("zero"), "0");
    EXPECT_EQ(GameHarness_GameValue("struct"), "7");
    EXPECT_EQ(GameHarness_GameValue("before"), "1");
    EXPECT_EQ(GameHarness_GameValue("after"), "1") << "outside developer mode the script goes on";
    EXPECT_EQ(GameHarness_LastScriptError(), "index 16 is an illegal objective index. Valid indexes are 0 to 15\n");
}

TEST_F(GameBuiltinScripts, ConstantStringsShareTheScriptsIds)
{
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
    EXPECT_EQ(G_ConstScriptString(G_CONST_ALLIES), Scr_FindStringIdOfText("allies"));
    EXPECT_NE(G_ConstScriptString(G_CONST_ALLIES), Scr_FindStringIdOfText("Allies"));
    EXPECT_EQ(G_ConstScriptString(G_CONST_J_HEAD), G_ConstScriptString(G_CONST_J_HEAD_2));
    EXPECT_STREQ(Scr_StringText(G_ConstScriptString(G_CONST_EMPTY)), "");
    EXPECT_STREQ(Scr_StringText(G_ConstScriptString(G_CONST_TAG_GUNNER_POV)), "tag_gunner_pov");
    EXPECT_STREQ(Scr_StringText(G_MeansOfDeathConstString(0)), "MOD_UNKNOWN");
    EXPECT_STREQ(Scr_StringText(G_MeansOfDeathConstString(15)), "MOD_IMPACT");
    EXPECT_EQ(G_MeansOfDeathConstString(16), 0);
    EXPECT_EQ(G_MeansOfDeathConstString(-1), 0);
}

TEST_F(GameBuiltinScripts, DeleteFreesAnEntityButNeverAPlayer)
{
    GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", R"(
main()
{
    getent("probe", "targetname") delete();
    game["gone"] = getentarray("probe", "targetname").size;
}
)"},
                                {"maps/mp/gametypes/_callbacksetup.gsc",
                                 "CodeCallback_StartGameType(){}\nCodeCallback_PlayerConnect()\n{\n    self delete();\n}\n"
                                 "CodeCallback_PlayerDisconnect(){}\nCodeCallback_PlayerDamage(a,b,c,d,e,f,g,h,i,j){}\n"
                                 "CodeCallback_PlayerKilled(a,b,c,d,e,f,g,h,i){}\n"
                                 "CodeCallback_PlayerLastStand(a,b,c,d,e,f,g,h,i){}\n"}});
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness,
                                      "{\n\"classname\" \"worldspawn\"\n}\n"
                                      "{\n\"classname\" \"script_origin\"\n\"targetname\" \"probe\"\n}\n",
                                      &error))
        << error;
    EXPECT_EQ(GameHarness_GameValue("gone"), "0");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "alice"), "");
    EXPECT_EQ(GameHarness_LastScriptError(), "Cannot delete a client entity");
}

namespace
{
using GameBuiltinObjects = GameScriptTest;
} // namespace

// A method called on an object of another kind is refused before it reaches
// the wrong record, and delete spares the world.
TEST_F(GameBuiltinObjects, MethodsRefuseObjectsOfAnotherKind)
{
    const std::vector<ScrCallCase> cases = {
        // Player 0's number also names the first hud element.
        {"h = newhudelem(); getentbynum(0) settext(\"x\");", "", "not a hud element"},
        // The first hud element's number is no entity to free: player 0 stays.
        {"newhudelem() delete(); out(isdefined(getentbynum(0)));", "1;", "not an entity"},
        {"getentbynum(1022) delete(); out(isdefined(getentbynum(1022)));", "1;", "Cannot delete the world entity"},
        // A hud element reaching the entity tables through the method chain
        // names no entity, though its number is player 0's.
        {"newhudelem() giveweapon(\"x\");", "", "not an entity"},
        {"newhudelem() moveto((0, 0, 64), 1);", "", "not an entity"},
        {"newhudelem() setspeed(5);", "", "not an entity"},
        {"newhudelem() attach(\"x\");", "", "not an entity"},
        {"getentbynum(1022) moveto((0, 0, 64), 1);", "",
         "entity 1022 is not a script_brushmodel, script_model, script_origin, or light"},
        // The shared routines take any object and any arguments.
        {"h = newhudelem(); h devaddpitch(5); h logstring(1, 2); out(h buttonpressed(\"use\"));", "0;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    RunTable(cases);
    EXPECT_TRUE(g_entities[0].inUse);
}

// The flag the lookups report reaches the compiler of the game scripts: the
// result of a developer-only global is refused outside a developer block,
// while the mover's developer rows, which the chain reports as ordinary, may
// be used anywhere.
TEST_F(GameBuiltinScripts, DeveloperFlagsReachTheCompiler)
{
    GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", R"(
main()
{
    m = spawn("script_model", (0, 0, 0));
    game["dev"] = m devaddpitch(5);
    game["ran"] = 1;
}
)"}});
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
    EXPECT_EQ(GameHarness_GameValue("ran"), "1");
    EXPECT_EQ(GameHarness_GameValue("dev"), "undefined");
    GameHarness_Stop(&harness);

    GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", R"(
main()
{
    game["dev"] = getentbynum(0);
}
)"}});
    error.clear();
    EXPECT_FALSE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error));
    EXPECT_NE(error.find("return value of developer command can not be accessed if not in a /# ... #/ comment"),
              std::string::npos)
        << error;
}
