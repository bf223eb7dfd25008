// The weapon queries called from a compiled game-type script on the harness
// level: each answer read from a weapon file of the test's own, the names
// of weapon types, classes and inventory types, and the name errors of
// weapons never precached.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_weapons.h"
#include "server_game/g_items.h"
#include "server_game/g_local.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/weapon_file_writer.h"

#include <string>
#include <vector>

namespace
{
// One line per weapon: every answer in the order of the functions below.
const char *const kScript = R"(
describe(name)
{
    println(weaponclipsize(name), " ", weaponstartammo(name), " ", weaponmaxammo(name), " ", weaponfiretime(name),
            " ", weaponissemiauto(name), " ", weaponisboltaction(name), " ", isweaponcliponly(name), " ",
            isweapondetonationtimed(name), " ", weapontype(name), " ", weaponclass(name), " ",
            weaponinventorytype(name), " ", weaponaltweaponname(name));
}
all()
{
    describe("rifle_mp");
    describe("GL_MP");
    describe("rpg_mp");
    describe("bolt_mp");
    describe("timed_mp");
    describe("bino_mp");
}
unknownquiet()
{
    println(weaponclass("spare_mp"), " ", weaponfiretime("spare_mp"), " ", isweaponcliponly("spare_mp"), " ",
            isweapondetonationtimed("spare_mp"), " ", weaponclass(""), " ", weaponfiretime("none"));
}
spare()
{
    println(weaponclipsize("spare_mp"));
}
clipnone() { weaponclipsize("None"); }
clipspare() { weaponclipsize("spare_mp"); }
semispare() { weaponissemiauto("spare_mp"); }
boltspare() { weaponisboltaction("spare_mp"); }
typespare() { weapontype("spare_mp"); }
inventoryspare() { weaponinventorytype("spare_mp"); }
startspare() { weaponstartammo("spare_mp"); }
maxspare() { weaponmaxammo("spare_mp"); }
altspare() { weaponaltweaponname("spare_mp"); }
clipundefined() { weaponclipsize(undefined); }
words() { println("[", weapontype("bolt_mp"), "|", weaponclass("bolt_mp"), "|", weaponinventorytype("bolt_mp"), "]"); }
)";

// Adds three weapons to the harness level and registers them, but leaves spare_mp unregistered,
// which the quiet, error and level-init tests rely on.
class WeaponQueries : public PlayerMethodTest
{
protected:
    void SetUp() override
    {
        // Clip 1, start 2 and maximum 3 all differ, so an answer taken from the wrong key would
        // show. Likewise the fire time of 0.25 cannot be mistaken for the fuse time of 3.5.
        const WeaponFileKeys timed = {{"weaponType", "grenade"}, {"weaponClass", "grenade"},
                                      {"offhandClass", "Frag Grenade"}, {"inventoryType", "offhand"},
                                      {"timedDetonation", "1"}, {"clipSize", "1"}, {"maxAmmo", "3"},
                                      {"startAmmo", "2"}, {"fuseTime", "3.5"}, {"fireTime", "0.25"},
                                      {"ammoName", "timed"}, {"clipName", "timed"}};
        // The keys given here override those of the standard test rifle; what they leave alone
        // shows up as clip 30, start 30 and maximum 90 in the answers.
        const std::vector<WeaponTestFile> weapons = {
            WeaponFile_Rifle("bolt_mp", {{"boltAction", "1"}, {"fireType", "Single Shot"}, {"weaponClass", "spread"},
                                         {"fireTime", "1.2"}}),
            {"timed_mp", timed},
            WeaponFile_Rifle("bino_mp", {{"weaponType", "binoculars"}, {"weaponClass", "item"},
                                         {"inventoryType", "item"}, {"fireType", "2-Round Burst"}}),
        };
        std::vector<FsTestZipEntry> files;
        for (const WeaponTestFile &weapon : weapons)
            files.push_back({"weapons/mp/" + weapon.name, WeaponFile_Text(weapon.keys)});
        // The files must be in place before Start, and the registration below reads them.
        GameHarness_AddPackFiles(files);
        ASSERT_EQ(Start(kScript), "");
        // A weapon can be registered by name while the level is initializing. The flag is cleared
        // again afterwards, so that queries in the tests meet an unregistered weapon as a running
        // level would.
        level.initializing = 1;
        for (const char *name : {"bolt_mp", "timed_mp", "bino_mp"})
            ASSERT_GT(G_FindItemWeapon(name, true), 0) << name;
        level.initializing = 0;
    }
};

TEST_F(WeaponQueries, AnswersComeFromTheWeaponFile)
{
    // The columns follow describe: clip, start ammo, maximum ammo, fire time, semi-automatic, bolt
    // action, clip only, timed detonation, type, class, inventory type and alternate weapon.
    // "GL_MP" finds gl_mp, so names match in any case. bolt_mp answers 1 to both semi-automatic
    // and bolt action, since the two come from separate keys, and the burst fire of bino_mp does
    // not count as semi-automatic.
    EXPECT_EQ(Run("all"),
              "30 60 90 0.1 0 0 0 0 bullet rifle primary gl_mp\n"
              "1 1 2 0.1 0 0 0 0 bullet rifle altmode rifle_mp\n"
              "2 2 2 0.1 0 0 1 0 bullet rifle primary none\n"
              "30 30 90 1.2 1 1 0 0 bullet spread primary none\n"
              "1 2 3 0.25 0 0 0 1 grenade grenade offhand none\n"
              "30 30 90 0.1 0 0 0 0 binoculars item item none\n");
    EXPECT_EQ(error, "");
}

TEST_F(WeaponQueries, QuietFormsAnswerForAWeaponNeverPrecached)
{
    // These four queries answer "none" or 0 where the others raise an error.
    EXPECT_EQ(Run("unknownquiet"), "none 0 0 0 none 0\n");
    EXPECT_EQ(error, "");
}

TEST_F(WeaponQueries, OtherFormsRaiseTheNameError)
{
    // The message repeats the name twice, so both places are checked.
    const std::string unknown =
        "Unknown weapon name \"spare_mp\": script may need to call PreCacheItem(\"spare_mp\") during level init.\n";
    // "None" has its own message, which keeps the script's spelling, and undefined fails in the
    // cast to string before any weapon is looked up.
    const struct
    {
        const char *function;
        std::string error;
    } cases[] = {
        {"clipnone", "Weapon name \"None\" is not valid.\n"},
        {"clipspare", unknown},
        {"semispare", unknown},
        {"boltspare", unknown},
        {"typespare", unknown},
        {"inventoryspare", unknown},
        {"startspare", unknown},
        {"maxspare", unknown},
        {"altspare", unknown},
        {"clipundefined", "cannot cast undefined to string"},
    };
    // All cases run on one level, so each also shows that the error before it did not stop the
    // script system.
    for (const auto &c : cases)
    {
        EXPECT_EQ(Run(c.function), "") << c.function;
        EXPECT_EQ(error, c.error) << c.function;
    }
}

// Only a damaged zone record holds a value outside a word list; it reads as
// no word.
TEST_F(WeaponQueries, AValueOutsideItsWordListReadsAsEmpty)
{
    // Edits the registered definition in place, which is the one the queries read.
    WeaponDef *def = BG_GetWeaponDef(BG_FindRegisteredWeapon("bolt_mp"));
    // Values past the end of a list and one below zero, so that both bounds of the lookup are
    // tested.
    def->weaponType = 99;
    def->weaponClass = -1;
    def->inventoryType = 1000;
    EXPECT_EQ(Run("words"), "[||]\n");
    EXPECT_EQ(error, "");
}

TEST_F(WeaponQueries, DuringLevelInitTheQueryRegistersTheWeapon)
{
    // Without this check, a weapon that was already registered would let the test pass without
    // proving anything.
    ASSERT_EQ(BG_FindRegisteredWeapon("spare_mp"), 0);
    level.initializing = 1;
    // The same query outside level init is the clipspare case above, which raises the name error.
    EXPECT_EQ(Run("spare"), "30\n");
    level.initializing = 0;
    EXPECT_EQ(error, "");
    // The registration outlasts the query and the end of level init.
    EXPECT_GT(BG_FindRegisteredWeapon("spare_mp"), 0);
}
} // namespace
