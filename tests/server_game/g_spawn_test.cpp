// Map entity spawning: block parsing and its limits, G_NewString, field
// application (models, brush models, vectors), the spawn tables and the
// world settings.
#include "server_game/g_spawn.h"

#include "server/sv_local.h"
#include "server_game/g_scr_conststrings.h"
#include "tests/support/engine_env.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
// Builds a whole server level for a test without a map file. A test writes entity blocks as text,
// Spawn runs the entity pass over them and hands back the drop message, and the test then reads
// the global entity array, level and the config strings, which Slot turns back into text. Those
// globals outlive a test, so SetUp clears or fills them again and TearDown gives the strings back
// before the services stop.
class GameSpawn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(32 * 1024 * 1024);
        memset(&level, 0, sizeof(level));
        // Has to follow the memset, which would wipe both this pointer and the initializing flag.
        // The flag stays 1 for the whole test, as model names are registered while a level starts.
        level.clients = g_clients;
        level.initializing = 1;
        SV_ClearConfigstrings();
        SV_InitConfigstrings();
        G_ClearEntityHandles();
        // The class names come from the constant strings, which the game's
        // start interns in this test's string table.
        G_InitScriptConstStrings();
        G_InitEntities();
        G_RegisterGameDvars();
    }
    void TearDown() override
    {
        // The slots hold script strings of this test's string table, which
        // the next test's start begins afresh.
        SV_ClearConfigstrings();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
    }

    // Runs the entity pass over text; the error text when it drops.
    std::string Spawn(const std::string &text)
    {
        // The parser gets a bare pointer, while callers pass temporaries. The member keeps the
        // text alive after Spawn returns.
        m_text = text;
        G_SetEntityParseText(m_text.c_str());
        std::string error;
        // A pass that does not drop leaves error empty, which is why tests compare the result with
        // "" for success.
        EngineEnv_Guarded([] { SpawnEntities(); }, &error);
        return error;
    }

    static std::string Slot(int index) { return Scr_StringText(SV_ConfigstringId(index)); }

    std::string m_text;
};

// The first block must be the worldspawn, so tests about other entities put this one in front.
const char WORLD[] = "{\n\"classname\" \"worldspawn\"\n}\n";

TEST_F(GameSpawn, BlockLimits)
{
    std::string block = "{\n";
    for (int i = 0; i < MAX_SPAWN_VARS; ++i)
        block += "\"k" + std::to_string(i) + "\" \"v\"\n";
    // The limit counts by block: the world's own pair does not use up one of the 64. Keys k0 to
    // k63 fit, and k64 is the 65th pair.
    EXPECT_EQ(Spawn(WORLD + block + "}\n"), "") << "64 pairs parse";
    EXPECT_NE(Spawn(WORLD + block + "\"k64\" \"v\"\n}\n").find("G_ParseSpawnVars: MAX_SPAWN_VARS"), std::string::npos);

    // Keys and values of 2048 bytes with their zeros fit; one more does not
    // (tokens are cut at 1023 characters, so the text is spread over pairs).
    auto filled = [](int last) {
        std::string b = "{\n\"classname\" \"x\"\n"; // 10 + 2 bytes
        for (int i = 0; i < 4; ++i)
            b += "\"a\" \"" + std::string(499, 'v') + "\"\n"; // 4 x 502 bytes
        // The sum so far is 12 + 4 x 502 = 2020 bytes. Key "b" adds 2 and the value last + 1, so
        // 25 gives exactly 2048 and 26 gives 2049. Repeated "a" keys take room each time, and six
        // pairs stay well under the pair limit, so only the byte limit can trip.
        return b + "\"b\" \"" + std::string(static_cast<size_t>(last), 'w') + "\"\n}\n";
    };
    EXPECT_EQ(Spawn(WORLD + filled(25)), "");
    EXPECT_NE(Spawn(WORLD + filled(26)).find("G_AddSpawnVarToken: MAX_SPAWN_VARS"), std::string::npos);
}

TEST_F(GameSpawn, MalformedTextDropsWithItsMessage)
{
    const struct
    {
        std::string text;
        const char *message;
    } cases[] = {
        {"", "SpawnEntities: no entities"},
        {"\"classname\" \"worldspawn\"", "G_ParseSpawnVars: found classname when expecting {"},
        {"{\n\"classname\" \"worldspawn\"\n", "G_ParseSpawnVars: EOF without closing brace"},
        {"{\n\"classname\" }\n", "G_ParseSpawnVars: closing brace without data"},
        {"{\n\"classname\" \"info_notnull\"\n}\n", "SP_worldspawn: The first entity isn't 'worldspawn'"},
    };
    for (const auto &c : cases)
        EXPECT_NE(Spawn(c.text).find(c.message), std::string::npos) << c.text;
}

TEST_F(GameSpawn, NewStringTurnsEscapes)
{
    // In the text itself, backslash and n become a newline. A backslash before another character
    // stays and that character is lost, so a\qb gives a\b. A backslash at the very end has nothing
    // to pair with and stays.
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {{"a\\nb", "a\nb"}, {"a\\qb", "a\\b"}, {"ab\\", "ab\\"}, {"plain", "plain"}};
    for (const auto &c : cases)
    {
        const ScrStringId id = G_NewString(c.in);
        EXPECT_STREQ(Scr_StringText(id), c.out) << c.in;
        Scr_ReleaseString(id);
    }
    std::string error;
    // The length counts the closing zero: 16384 characters make 16385 and drop, while one
    // character fewer makes 16384 and fits.
    EXPECT_FALSE(EngineEnv_Guarded([] { G_NewString(std::string(MAX_NEW_STRING, 'x').c_str()); }, &error));
    EXPECT_NE(error.find("G_NewString: len = 16385 > 16384"), std::string::npos) << error;
    EXPECT_TRUE(EngineEnv_Guarded([] { Scr_ReleaseString(G_NewString(std::string(MAX_NEW_STRING - 1, 'x').c_str())); },
                                  &error))
        << "a string that fits exactly: " << error;
}

TEST_F(GameSpawn, FieldsOfABlockFillTheEntity)
{
    // Four backslashes in the literal are two in the map text, the escaped form of a single one.
    ASSERT_EQ(Spawn(std::string(WORLD) +
                    "{\n\"classname\" \"mp_dm_spawn\"\n\"origin\" \"10 20\"\n\"angles\" \"0 90 0\"\n"
                    "\"targetname\" \"spot\"\n\"count\" \"3\"\n\"model\" \"*12\"\n\"unknown\" \"x\"\n}\n"
                    "{\n\"classname\" \"script_model\"\n\"model\" \"XMODEL/tree\"\n}\n"
                    "{\n\"classname\" \"script_model\"\n\"model\" \"xmodel\\\\bush\"\n}\n"),
              "");
    // Blocks after the world take slots in text order from here; the world has its own slot,
    // ENTITYNUM_WORLD.
    gentity &spot = g_entities[ENTITYNUM_FIRST_SPAWNED];
    EXPECT_TRUE(spot.inUse);
    EXPECT_STREQ(Scr_StringText(spot.classname), "mp_dm_spawn") << "a class with no spawn function stays";
    EXPECT_FLOAT_EQ(spot.currentOrigin[1], 20);
    EXPECT_FLOAT_EQ(spot.currentOrigin[2], 0) << "missing components are 0";
    // The origin and angles go to the trajectory bases as well as to the current values.
    EXPECT_FLOAT_EQ(spot.state.lerp.pos.trBase[0], 10);
    EXPECT_FLOAT_EQ(spot.state.lerp.apos.trBase[1], 90);
    EXPECT_STREQ(Scr_StringText(spot.targetname), "spot");
    EXPECT_EQ(spot.count, 3);
    EXPECT_EQ(spot.state.index, 12);
    EXPECT_EQ(spot.model, 0) << "a brush model leaves the model index alone";

    gentity &tree = g_entities[ENTITYNUM_FIRST_SPAWNED + 1];
    // Index 0 means no model, so it must be ruled out before the index is used to pick a config
    // string.
    ASSERT_NE(tree.model, 0);
    EXPECT_EQ(Slot(CS_MODELS + tree.model), "tree");
    gentity &bush = g_entities[ENTITYNUM_FIRST_SPAWNED + 2];
    ASSERT_NE(bush.model, 0);
    EXPECT_EQ(Slot(CS_MODELS + bush.model), "bush") << "the prefix goes with either slash";
}

TEST_F(GameSpawn, StructsAndDynamicEntitiesSpawnNothingHere)
{
    ASSERT_EQ(Spawn(std::string(WORLD) + "{\n\"classname\" \"script_struct\"\n}\n{\n\"classname\" \"dyn_crate\"\n}\n"), "");
    EXPECT_EQ(level.num_entities, ENTITYNUM_FIRST_SPAWNED);
    ASSERT_EQ(Spawn(std::string(WORLD) + "{\n\"classname\" \"dynamo\"\n}\n"), "");
    EXPECT_EQ(level.num_entities, ENTITYNUM_FIRST_SPAWNED + 1) << "only the dyn_ prefix is the effects code's";

    gentity *e = G_Spawn();
    Scr_SetString(&e->classname, Scr_InternText("trigger_multiple"));
    // Scr_SetString takes a reference of its own, so the one from Scr_InternText is given back
    // here.
    Scr_ReleaseString(e->classname);
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(G_CallSpawnEntity(e), 0);
    EngineEnv_StopPrintCollect();
    EXPECT_NE(EngineEnv_Printed().find("trigger_multiple cannot be spawned dynamically\n"), std::string::npos);
    Scr_SetString(&e->classname, Scr_InternText("script_origin"));
    Scr_ReleaseString(e->classname);
    EXPECT_EQ(G_CallSpawnEntity(e), 1);
    gentity *unnamed = G_Spawn();
    // A fresh entity already carries the class "noclass", so it must be cleared to reach the NULL
    // classname branch.
    Scr_SetString(&unnamed->classname, 0);
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(G_CallSpawnEntity(unnamed), 0);
    EngineEnv_StopPrintCollect();
    EXPECT_NE(EngineEnv_Printed().find("G_CallSpawnEntity: NULL classname\n"), std::string::npos);
}

TEST_F(GameSpawn, WorldSettings)
{
    // The message of the day comes from this dvar and not from the world block, so it is set
    // before the pass runs.
    Dvar_AssignStringByName("g_motd", "Welcome");
    ASSERT_EQ(Spawn("{\n\"classname\" \"WorldSpawn\"\n\"message\" \"Sample\"\n\"ambienttrack\" \"amb_test\"\n"
                    "\"northyaw\" \"90\"\n\"gravity\" \"600\"\n\"spawnflags\" \"5\"\n}\n"),
              "");
    EXPECT_EQ(Slot(CS_GAME_NAME), "vlm");
    EXPECT_EQ(Slot(CS_MAP_MESSAGE), "Sample");
    EXPECT_EQ(Slot(CS_AMBIENT), "n\\amb_test");
    EXPECT_EQ(Slot(CS_MOTD), "Welcome");
    EXPECT_EQ(Slot(CS_NORTHYAW), "90");
    // North is the unit vector of the yaw: 90 degrees gives (0, 1). The cosine is not exactly 0 in
    // floating point, hence the tolerance.
    EXPECT_NEAR(level.compassNorth[0], 0, 1e-6);
    EXPECT_NEAR(level.compassNorth[1], 1, 1e-6);
    EXPECT_FLOAT_EQ(g_gravity->current.value, 600);
    const gentity &world = g_entities[ENTITYNUM_WORLD];
    EXPECT_TRUE(world.inUse);
    EXPECT_EQ(world.spawnflags, 5);
    EXPECT_STREQ(Scr_StringText(world.classname), "worldspawn");

    // A second pass without the keys must put the defaults back, so that nothing of the earlier
    // world block lingers.
    ASSERT_EQ(Spawn(WORLD), "");
    EXPECT_EQ(Slot(CS_NORTHYAW), "0");
    EXPECT_FLOAT_EQ(level.compassNorth[0], 1);
    EXPECT_EQ(Slot(CS_AMBIENT), "");
}

TEST_F(GameSpawn, FindSpawnVarAndVectorText)
{
    m_text = "{\n\"Origin\" \"1 2 3\"\n\"origin\" \"4 5 6\"\n}\n";
    G_SetEntityParseText(m_text.c_str());
    ASSERT_EQ(G_ParseSpawnVars(&g_spawnVars), 1);
    const char *value;
    EXPECT_EQ(G_FindSpawnVar(&g_spawnVars, "ORIGIN", "x", &value), 1);
    EXPECT_STREQ(value, "1 2 3") << "the first pair wins, keys without case";
    // A missing key returns 0 but still fills value with the given default.
    EXPECT_EQ(G_FindSpawnVar(&g_spawnVars, "angles", "0 0 0", &value), 0);
    EXPECT_STREQ(value, "0 0 0");
    // The end of the text between blocks returns 0 and is no error, unlike an end inside a block.
    EXPECT_EQ(G_ParseSpawnVars(&g_spawnVars), 0);

    // Components are cut toward zero, so -2.9 gives -2 and not -3; one too large for an int prints
    // as 0.
    const float v[3] = {1.9f, -2.9f, 1e20f};
    EXPECT_STREQ(G_VectorToString(v), "(1 -2 0)");
    // The last value is 2^31 - 128, the largest float below 2^31. An int could hold -2^31, yet it
    // prints as 0 too.
    const float edge[3] = {2147483648.0f, -2147483648.0f, 2147483520.0f};
    EXPECT_STREQ(G_VectorToString(edge), "(0 0 2147483520)") << "2^31 is out of range at either sign";
}
} // namespace
