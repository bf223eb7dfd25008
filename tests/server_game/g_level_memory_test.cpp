// The game's level data in the hunk: what a level start takes from the high
// end goes back when the level ends for good, so a server changing maps for
// ever holds the same high memory at each level, from zones as from packs; a
// fast restart keeps it, and the level plays after each change.
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "script/scr_string.h"
#include "server/sv_local.h"
#include "server_game/g_local.h"
#include "server_game/g_weapon_fire.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/weapon_file_writer.h"
#include "tests/support/zone_installation.h"
#include "tests/support/zone_writer.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_math.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const char *const kWorld = "{\n\"classname\" \"worldspawn\"\n}\n";
// Both game types register the rifle at each level start, as a game's class
// scripts do (from zones the server may fall back on "dm").
const char *const kGameTypeMain = "main()\n{\n    precacheitem(\"rifle_mp\");\n}\n";

// The mantle set as its animations move: the installation has none, and
// from zones a missing one would stand in for each.
int MantleDuration(int)
{
    return 300;
}

void MantleTranslation(int anim, float fraction, Vec3 out)
{
    if (anim >= 8)
        Vec3_Set(out, 31.0f, 0.0f, -18.0f);
    else
        Vec3_Set(out, 16.0f, 0.0f, 57.0f - 6.0f * static_cast<float>(anim - 1));
    Vec3_Scale(out, fraction, out);
}

const MantleAnimSource kMantleSource = {MantleDuration, MantleTranslation};

class GameLevelMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Mantle_SetAnimSource(&kMantleSource);
    }
    void TearDown() override
    {
        Mantle_SetAnimSource(nullptr);
        if (SV_GetServerState() != SS_DEAD)
            SV_StopServer("EXE_SERVERQUIT");
        if (com_useFastFile)
            Dvar_AssignBoolByName("useFastFile", false);
        com_useFastFile = nullptr;
        CM_UnloadMap();
        DB_SetZoneRootFolder(nullptr);
        GameHarness_Stop(&harness);
        if (!root.empty())
            std::filesystem::remove_all(root);
    }

    // The harness level from packs, with the rifle, its accuracy graphs and
    // bounce sounds, and the "none" weapon's graphs: a level start that reads
    // weapon files copies all of these into the hunk.
    void StartFromPacks()
    {
        const std::string graph = "WEAPONACCUFILE\n\n2\n0 0.25\n1 0.75\n";
        GameHarness_AddPackFiles({
            {"weapons/mp/rifle_mp",
             WeaponFile_Text(WeaponFile_Rifle("rifle_mp", {{"aiVsAiAccuracyGraph", "rifle.accu"},
                                                           {"aiVsPlayerAccuracyGraph", "rifle.accu"},
                                                           {"bounceSound", "rifle_bounce"},
                                                           {"hideTags", "tag_levelmem_clip"},
                                                           {"notetrackSoundMap", "levelmem_key levelmem_sound"}})
                                 .keys)},
            {"accuracy/aivsai/rifle.accu", graph},
            {"accuracy/aivsplayer/rifle.accu", graph},
            {"accuracy/aivsai/noweapon.accu", graph},
            {"accuracy/aivsplayer/noweapon.accu", graph},
        });
        GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", kGameTypeMain},
                                    {"maps/mp/gametypes/war.gsc", kGameTypeMain}});
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, kWorld, &error)) << error;
        ASSERT_GT(BG_FindRegisteredWeapon("rifle_mp"), 0);
    }

    static BspTestMap Room()
    {
        BspTestMap map = BspTest_BoxRoom();
        map.entities = kWorld;
        map.lights.resize(2);
        return map;
    }

    // The same installation from zones: a common zone with the packs' files
    // and the game scripts as raw files and the running level's weapons as
    // records, loaded for good, and a map zone per map in the zone folder.
    // The loose level stops first: its collision map gives way to the maps'.
    void SwitchToZones(const std::vector<std::string> &maps)
    {
        std::vector<std::pair<std::string, std::string>> files;
        ZoneTest_AddPackRawFiles("main/qz_game_harness.qzd", &files);
        for (const auto &[path, text] : GameHarness_DefaultGameScripts())
        {
            const bool gameType = path == "maps/mp/gametypes/dm.gsc" || path == "maps/mp/gametypes/war.gsc";
            files.emplace_back(path, gameType ? kGameTypeMain : text);
        }
        files.emplace_back("zizezed/keys.txt", "string script_label\n");
        ZoneTestAssets assets;
        for (const char *name : {"defaultweapon_mp", "rifle_mp"})
            assets.weapons.push_back({name, BG_GetWeaponDef(BG_FindRegisteredWeapon(name))});
        const std::string common = ZoneTest_CommonZone(files, assets);
        SV_StopServer("EXE_SERVERKILLED");

        root = (std::filesystem::temp_directory_path() / ("g_level_memory_" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(root);
        DB_SetZoneRootFolder(root.c_str());
        const std::string bsp = BspTest_MapFile(Room());
        for (const std::string &name : maps)
        {
            const std::string path = "maps/mp/" + name + ".d3dbsp";
            std::string zone, error;
            ASSERT_TRUE(EngineEnv_Guarded(
                [&] {
                    CM_UnloadMap();
                    Com_UnloadBsp();
                    Com_ReadBspFromBuffer(path.c_str(), bsp.data(), static_cast<int>(bsp.size()));
                    CM_LoadMap(path.c_str(), nullptr);
                    zone = ZoneTest_MapZone(cm, {{"maps/mp/" + name + ".gsc", "main()\n{\n}\n"}});
                },
                &error))
                << error;
            ASSERT_TRUE(ZoneTest_WriteFile(root + "/zone/english/" + name + ".ff", zone));
        }
        CM_UnloadMap();
        Com_UnloadBsp();
        DB_SetLinkNow(true);
        std::string error;
        ASSERT_TRUE(EngineEnv_Guarded(
            [&] {
                DB_LoadZoneFromMemory("harness_common", 4, reinterpret_cast<const uint8_t *>(common.data()),
                                      common.size());
            },
            &error))
            << error;
        DB_SetLinkNow(false);
        com_useFastFile = Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
        Dvar_AssignBoolByName("useFastFile", true);
    }

    static std::string Run(const std::string &line)
    {
        std::string error;
        EngineEnv_Guarded([&] { Cmd_RunCommandLine(0, line.c_str()); }, &error);
        return error;
    }

    static int HighPermanent()
    {
        int low = 0, high = 0;
        Hunk_GetPermanentUse(&low, &high);
        return high;
    }

    // A player joins the running level and fires the rifle. From its file the
    // level start copied the rifle's accuracy graphs into the hunk: they are
    // whole (the zone's record carries none).
    void Play(const std::string &step)
    {
        SCOPED_TRACE(step);
        ASSERT_EQ(SV_GetServerState(), SS_GAME);
        const int rifle = BG_FindRegisteredWeapon("rifle_mp");
        ASSERT_GT(rifle, 0) << GameHarness_LastScriptError();
        const WeaponDef *def = BG_GetWeaponDef(rifle);
        if (!BG_WeaponsComeFromAssets())
        {
            for (int g = 0; g < 2; ++g)
            {
                ASSERT_EQ(def->accuracyGraphKnotCount[g], 2);
                EXPECT_EQ(def->accuracyGraphKnots[g][1][0], 1.0f);
                EXPECT_EQ(def->accuracyGraphKnots[g][1][1], 0.75f);
            }
            // The file's strings are held once: each level that read the
            // file gave its references back.
            for (ScrStringId id : {def->hideTags[0], def->notetrackSoundMapKeys[0], def->notetrackSoundMapValues[0]})
            {
                ASSERT_NE(id, 0);
                EXPECT_EQ(Scr_StringRefCount(id), 1) << Scr_StringText(id);
            }
        }
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "alice"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
        gentity *shooter = &g_entities[0];
        shooter->state.weapon = rifle;
        shooter->client->ps.weapon = rifle;
        GameHarness_TakeEvents(&harness);
        G_PlayerFireWeapon(shooter, level.time);
        bool fired = false;
        for (const std::string &line : GameHarness_TakeEvents(&harness))
            fired |= line == "0 weapon_fired";
        EXPECT_TRUE(fired);
        harness.time = level.time;
        GameHarness_Frame(&harness);
    }

    // Map changes, a fast and a full restart, a stop and a new map: each
    // level holds the high memory the first one held.
    void ChangeMapsAndExpectTheSameHighMemory()
    {
        ASSERT_EQ(Run("map mp_a"), "");
        const int levelHigh = HighPermanent();
        Play("mp_a");
        const std::pair<const char *, const char *> steps[] = {
            {"map mp_b", "mp_b"}, {"map mp_a", "mp_a"},    {"fast_restart", "mp_a"},
            {"map mp_b", "mp_b"}, {"map_restart", "mp_b"}, {"map mp_a", "mp_a"},
        };
        for (const auto &[line, map] : steps)
        {
            ASSERT_EQ(Run(line), "") << line;
            EXPECT_STREQ(Dvar_ReadStringByName("mapname"), map) << line;
            EXPECT_EQ(HighPermanent(), levelHigh) << line;
            Play(line);
        }
        SV_StopServer("EXE_SERVERKILLED");
        // Between levels a weapon query still answers "none", and reads
        // nothing into the hunk.
        EXPECT_STREQ(BG_WeaponName(0), "none");
        ASSERT_EQ(Run("map mp_b"), "");
        EXPECT_EQ(HighPermanent(), levelHigh) << "a new map after the server stopped";
        Play("map mp_b after a stop");
    }

    GameHarness harness;
    std::string root;
};

TEST_F(GameLevelMemory, WithFastFilesEachLevelGivesItsGameDataBack)
{
    StartFromPacks();
    SwitchToZones({"mp_a", "mp_b"});
    ChangeMapsAndExpectTheSameHighMemory();
}

// With a mod the weapons come from their files at each level start, from
// zones too: the bounce sound lists cached at one level are not read at the next.
TEST_F(GameLevelMemory, WithFastFilesAndAModEachLevelReadsItsWeaponFilesAgain)
{
    StartFromPacks();
    SwitchToZones({"mp_a", "mp_b"});
    Dvar_AssignTextByName("fs_game", "mods/levelmem", DVAR_SOURCE_INTERNAL);
    ChangeMapsAndExpectTheSameHighMemory();
}

TEST_F(GameLevelMemory, FromPacksEachLevelGivesItsDataBack)
{
    GameHarness_ServeMap("mp_a", Room());
    GameHarness_ServeMap("mp_b", Room());
    StartFromPacks();
    ChangeMapsAndExpectTheSameHighMemory();
}

// A level start that stops at a weapon file part-way read ends with the drop
// error; once the game ended, as the server's recovery ends it, neither that
// file nor the weapon registered before it holds any of its strings.
TEST_F(GameLevelMemory, ALevelStartStoppedByAWeaponFileHoldsNoneOfItsStrings)
{
    std::string tags = "tag_levelmem_clip";
    for (int i = 0; i < WEAPON_HIDE_TAG_COUNT; i++)
        tags += " tag_levelmem_broken" + std::to_string(i);
    GameHarness_AddPackFiles({
        {"weapons/mp/rifle_mp", WeaponFile_Text(WeaponFile_Rifle("rifle_mp", {{"hideTags", "tag_levelmem_clip"}}).keys)},
        {"weapons/mp/broken_mp", WeaponFile_Text(WeaponFile_Rifle("broken_mp", {{"hideTags", tags}}).keys)},
    });
    const char *const precache = "main()\n{\n    precacheitem(\"rifle_mp\");\n    precacheitem(\"broken_mp\");\n}\n";
    GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", precache}, {"maps/mp/gametypes/war.gsc", precache}});
    std::string error;
    ASSERT_FALSE(GameHarness_StartRoom(&harness, kWorld, &error));
    EXPECT_NE(error.find("maximum hide tags"), std::string::npos) << error;
    SV_StopServer("EXE_SERVERKILLED");
    std::istringstream in(tags);
    for (std::string tag; in >> tag;)
        EXPECT_EQ(Scr_FindStringIdOfText(tag.c_str()), 0) << tag;
}

} // namespace
