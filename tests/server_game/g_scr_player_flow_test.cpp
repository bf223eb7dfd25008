// The project's deathmatch played by two harness clients through the player
// methods: connect and spawn with the loadout, a hit the game type's damage
// callback passes on through finishplayerdamage, the kill, the body cloned,
// the respawn after the wait.
#include "tests/server_game/g_level_fixture.h"

#include "player/bg_public.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server_game/g_combat.h"
#include "server_game/g_corpse.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/scr_harness.h"
#include "universal/cmd.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
std::string ReadSource(const std::string &path)
{
    std::ifstream in(ScrHarness_SourcePath(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shipped game type, as the level load finds it.
std::map<std::string, std::string> ShippedGameType()
{
    namespace fs = std::filesystem;
    const fs::path root = ScrHarness_SourcePath("data/packs/qz_01");
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
    {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).generic_string()] =
                ReadSource("data/packs/qz_01/" + fs::relative(entry.path(), root).generic_string());
    }
    return files;
}

// A shipped weapon file without its gun and world models: the harness has no
// model files (the installation's come from the sample level's pack), and the
// test gives the registered weapons a stand-in gun model.
std::string WithoutModels(std::string text)
{
    for (const char *key : {"\\gunModel\\", "\\worldModel\\"})
    {
        const size_t at = text.find(key);
        if (at == std::string::npos)
            continue;
        const size_t valueEnd = text.find('\\', at + strlen(key));
        text.erase(at, (valueEnd == std::string::npos ? text.size() : valueEnd) - at);
    }
    return text;
}

class Deathmatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shipped rifle and pistol beside the harness's definition files.
        GameHarness_AddPackFiles({{"weapons/mp/vl_rifle_mp", WithoutModels(ReadSource("data/packs/qz_00/weapons/mp/vl_rifle_mp"))},
                                  {"weapons/mp/vl_pistol_mp", WithoutModels(ReadSource("data/packs/qz_00/weapons/mp/vl_pistol_mp"))}});
        GameHarness_SetGameScripts(ShippedGameType());
        harness.gametype = "dm";
        const int scoreLimit = ScoreLimit();
        harness.declareDvars = [scoreLimit] { Dvar_DeclareInt("scr_dm_scorelimit", scoreLimit, 0, 100, 0, "score limit"); };
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness,
                                          "{\n\"classname\" \"worldspawn\"\n}\n"
                                          "{\n\"classname\" \"mp_dm_spawn\"\n\"origin\" \"0 0 0\"\n}\n",
                                          &error))
            << error;
        ASSERT_STREQ(Dvar_ReadStringByName("g_gametype"), "dm");
        ASSERT_EQ(GameHarness_LastScriptError(), "");
        rifle = BG_FindRegisteredWeapon("vl_rifle_mp");
        ASSERT_GT(rifle, 0);
        // Model loading is the models' own: any model serves as the gun model.
        static int dummyModel;
        for (int w = 1; w <= BG_GetNumWeapons(); ++w)
            BG_GetWeaponDef(w)->gunModel[0] = reinterpret_cast<XModel *>(&dummyModel);
    }
    void TearDown() override
    {
        GameHarness_Stop(&harness);
        Cbuf_ClearClientBuffer(0);
    }
    virtual int ScoreLimit() const { return 0; }

    void Join(int slot, const char *name)
    {
        ASSERT_EQ(GameHarness_Connect(&harness, slot, name), "");
        GameHarness_Begin(&harness, slot);
        GameHarness_Frame(&harness);
    }
    void Shoot(int victim, int shooter, int damage)
    {
        const float dir[3] = {-1.0f, 0.0f, 0.0f};
        const float point[3] = {0.0f, 0.0f, 40.0f};
        G_ApplyDamage(&g_entities[victim], &g_entities[shooter], &g_entities[shooter], dir, point, damage, 0,
                      MOD_RIFLE_BULLET, rifle, HITLOC_TORSO_UPPER, 0);
    }
    // Level frames of 50 ms; each runs the scripts' time on.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            GameHarness_Frame(&harness);
    }

    GameHarness harness;
    int rifle = 0;
};

TEST_F(Deathmatch, ConnectSpawnHitKillCloneRespawn)
{
    Join(0, "alice");
    Join(1, "bob");
    for (int slot = 0; slot < 2; ++slot)
    {
        const GameClient &client = g_clients[slot];
        EXPECT_EQ(client.sess.sessionState, SESS_STATE_PLAYING) << slot;
        EXPECT_EQ(client.ps.weapon, rifle) << slot;
        EXPECT_TRUE(BG_PlayerHasWeaponBit(client.ps.weapons, BG_FindRegisteredWeapon("vl_pistol_mp")));
        EXPECT_GT(client.ps.ammoclip[BG_GetWeaponDef(rifle)->clipIndex], 0);
        EXPECT_EQ(g_entities[slot].health, 100);
        EXPECT_EQ(g_entities[slot].handler, ENT_HANDLER_CLIENT);
    }
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    const int spawnCount = g_clients[0].ps.stats[4];

    // bob hits alice: the callback passes the hit on, knockback and all.
    Shoot(0, 1, 30);
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_LT(g_entities[0].health, 100);
    EXPECT_GT(g_entities[0].health, 0);
    EXPECT_LT(g_clients[0].ps.velocity[0], 0.0f);
    EXPECT_GT(g_clients[0].damageBlood, 0);

    // The kill: alice dies, bob scores, alice's body lies in the body queue.
    Shoot(0, 1, 200);
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
    EXPECT_EQ(g_clients[0].sess.sessionState, SESS_STATE_DEAD);
    EXPECT_EQ(g_clients[0].sess.deaths, 1);
    EXPECT_EQ(g_clients[1].sess.score, 1);
    gentity *body = nullptr;
    for (int i = MAX_GAME_CLIENTS; i < ENTITYNUM_FIRST_SPAWNED; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_PLAYER_CORPSE)
            body = &g_entities[i];
    }
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->state.clientNum, 0);
    EXPECT_NE(G_CorpseRecordOf(body), nullptr);
    // Everybody hears of it: alice killed by bob.
    const gentity *obituary = nullptr;
    for (int i = MAX_GAME_CLIENTS; i < ENTITYNUM_WORLD; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_EVENTS + static_cast<int>(EV_OBITUARY))
            obituary = &g_entities[i];
    }
    ASSERT_NE(obituary, nullptr);
    EXPECT_EQ(obituary->state.otherEntityNum, 0);
    EXPECT_EQ(obituary->state.attackerEntityNum, 1);
    EXPECT_EQ(obituary->state.eventParm, rifle);
    // A dead player takes no more damage.
    Shoot(0, 1, 50);
    EXPECT_EQ(g_clients[1].sess.score, 1);

    // The respawn after the game type's delay (3 s: 60 frames).
    Frames(58);
    EXPECT_EQ(g_clients[0].sess.sessionState, SESS_STATE_DEAD);
    Frames(3);
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_EQ(g_clients[0].sess.sessionState, SESS_STATE_PLAYING);
    EXPECT_EQ(g_clients[0].ps.stats[4], spawnCount + 1);
    EXPECT_LT(g_clients[0].ps.pm_type, PM_DEAD);
    EXPECT_EQ(g_entities[0].health, 100);
    EXPECT_EQ(g_clients[0].ps.weapon, rifle);
    EXPECT_EQ(g_entities[0].handler, ENT_HANDLER_CLIENT);
    // The body stays, resting once its death animation has played.
    EXPECT_TRUE(body->inUse);
    EXPECT_EQ(body->state.lerp.eFlags & 0x80000, 0);
}

// A match of one point: the kill ends it, the killer wins, and after the
// intermission the level exits to the next map of the rotation.
class DeathmatchToOne : public Deathmatch
{
protected:
    int ScoreLimit() const override { return 1; }
};

TEST_F(DeathmatchToOne, TheFirstKillWinsAndTheLevelExits)
{
    Join(0, "alice");
    Join(1, "bob");
    Cbuf_ClearClientBuffer(0);
    Shoot(0, 1, 200);
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_EQ(g_clients[1].sess.score, 1);
    EXPECT_STREQ(Info_ValueForKey(GameHarness_Configstring(CS_GAME_INFO).c_str(), "winner"), "2");
    Frames(199);
    EXPECT_EQ(level.exitState, 0);
    Frames(2);
    EXPECT_EQ(GameHarness_LastScriptError(), "");
    EXPECT_EQ(level.exitState, 3);
    EXPECT_EQ(GameLevel_TakeConsoleText(), "map_rotate\n");
    // The dead player's respawn waits for a match that no longer runs.
    EXPECT_NE(g_clients[0].sess.sessionState, SESS_STATE_PLAYING);
}
} // namespace
