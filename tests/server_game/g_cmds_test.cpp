// Client commands, chat, the scoreboard, voting and the IP filter on the real
// server through the game harness: commands as remote clients send them,
// through the real tokenizer, replies read back from the clients' reliable
// commands.
#include "server_game/g_cmds.h"

#include "animation/xmodel.h"
#include "player/bg_weapons.h"
#include "server_game/g_items.h"
#include "server_game/g_weapon.h"
#include "tests/support/weapon_file_writer.h"

#include "server/sv_game.h"
#include "server_game/g_client.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_gametypes.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/scr_print_capture.h"
#include "universal/cmd.h"
#include "universal/com_math.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Adds four players, already in the game, to the base fixture. The slot numbers and names are part
// of what the tests compare, such as "Alpha" in a chat line and "(1)Bravo" in a kick vote, so
// changing the order of the names breaks them.
class GameCommands : public GameCommandsTest
{
protected:
    void SetUp() override
    {
        // Must come first, because the connects below use the harness of the base fixture.
        GameCommandsTest::SetUp();
        for (int i = 0; i < 4; ++i)
        {
            // An empty string means the client was let in; a refusal returns its reason, such as
            // the GAME_BANNED seen in the IP filter test.
            ASSERT_EQ(GameHarness_Connect(&harness, i, names[i]), "");
            GameHarness_Begin(&harness, i);
            GameHarness_Spawn(&harness, i, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        // Puts the marks behind the joins, so that what the four clients were sent while entering
        // is not counted by a test's first Sent.
        MarkAll();
    }
    // The last scoreboard a client was sent: an unsent one is replaced in
    // its place by the next.
    static std::string LastScoreboard(int slot)
    {
        // Walks the client's whole list of reliable commands from the newest back, so commands
        // sent after the board do not hide it.
        const std::vector<std::string> all = GameHarness_ReliableCommands(slot);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
        {
            // rfind with position 0 can only match at the start, so this is a prefix test: a "b "
            // inside the text of another command does not count.
            if (it->rfind("b ", 0) == 0)
                return *it;
        }
        // No board gives an empty string, which fails the callers' prefix checks as a normal test
        // failure instead of reading past an empty list.
        return "";
    }
    static void Cheats(bool on) { Dvar_AssignBoolByName("sv_cheats", on); }

    // Indexed by client slot.
    const char *names[4] = {"Alpha", "Bravo", "Charlie", "Delta"};
};

std::string Reply(const char *key)
{
    // Builds the complete reliable command, not only the key, so an EXPECT_EQ also proves the
    // letter, the blank and both quotes: GAME_GODMODE_ON becomes e "GAME_GODMODE_ON".
    return std::string("e \"") + key + "\"";
}
std::string Reply(const char *key, const char *argument)
{
    // The byte 0x15 stands between the key and the literal argument. It is a string literal of its
    // own, so an argument that starts with a hex digit cannot be read as part of the escape.
    return std::string("e \"") + key + "\x15" + argument + "\"";
}

// A well formed game command: letter, blank, one quoted text with no quote,
// line break or control byte inside but the key bytes.
bool WellFormed(const std::string &command)
{
    // The length test guards the indexing after it. Four characters is the shortest form, h "" for
    // example; with three, the same quote would pass as both the opening and the closing one.
    if (command.size() < 4 || command[1] != ' ' || command[2] != '"' || command.back() != '"')
        return false;
    // Runs from the character after the opening quote to the one before the closing quote. Writing
    // i + 1 < size() avoids a subtraction on an unsigned size.
    for (size_t i = 3; i + 1 < command.size(); ++i)
    {
        // Without the cast a byte of 0x80 or more could be negative where char is signed, and
        // would then fail the test for values below 0x20 although such bytes are accepted.
        const unsigned char c = static_cast<unsigned char>(command[i]);
        if (c == '"' || c == 0x7F || (c < 0x20 && c != 0x14 && c != 0x15))
            return false;
    }
    return true;
}

// The steps build on each other: the toggles flip the state left by the line before, so "GOD"
// followed by "god" must answer on and then off. The upper case form shows that the command name
// is matched without regard to case.
TEST_F(GameCommands, CheatRuleAndToggles)
{
    Cheats(false);
    EXPECT_EQ(Command(0, "god"), Reply("GAME_CHEATSNOTENABLED"));
    EXPECT_EQ(Command(0, "setviewpos 0 0 0"), Reply("GAME_CHEATSNOTENABLED"));
    Cheats(true);
    EXPECT_EQ(Command(0, "GOD"), Reply("GAME_GODMODE_ON"));
    EXPECT_EQ(Command(0, "god"), Reply("GAME_GODMODE_OFF"));
    EXPECT_EQ(Command(0, "demigod"), Reply("GAME_DEMI_GODMODE_ON"));
    // The reply alone could be right while the flag was not set, so the flag itself is read too.
    EXPECT_EQ(g_entities[0].flags & FL_DEMI_GODMODE, FL_DEMI_GODMODE);
    EXPECT_EQ(Command(0, "notarget"), Reply("GAME_NOTARGETON"));
    EXPECT_EQ(Command(0, "noclip"), Reply("GAME_NOCLIPON"));
    EXPECT_EQ(g_clients[0].noclip, 1);
    EXPECT_EQ(Command(0, "ufo"), Reply("GAME_UFOON"));
    // Only the health is set to zero and the session state is left alone: health is enough for the
    // "must be alive" refusal.
    g_entities[1].health = 0;
    EXPECT_EQ(Command(1, "god"), Reply("GAME_MUSTBEALIVECOMMAND"));
    // Three words are one coordinate short. Too few and too many words give the same usage reply.
    EXPECT_EQ(Command(0, "setviewpos 1 2"), Reply("GAME_USAGE", ": setviewpos x y z yaw"));
    EXPECT_EQ(Command(0, "setviewpos 1 2 3 4 5 6"), Reply("GAME_USAGE", ": setviewpos x y z yaw")) << "seven words";

    // The entity count is a cheat too: nothing at all without cheats.
    for (const bool cheats : {false, true})
    {
        Cheats(cheats);
        EngineEnv_StartPrintCollect();
        GameHarness_ClientCommand(&harness, 0, "entitycount");
        EngineEnv_StopPrintCollect();
        // With cheats the text must be the first thing printed, at position 0; without them find
        // gives npos, so the one comparison covers both rounds of the loop.
        EXPECT_EQ(EngineEnv_Printed().find("entity count = "), cheats ? 0u : std::string::npos) << EngineEnv_Printed();
    }
}

TEST_F(GameCommands, SetViewPosTakesFiniteNumbersOnly)
{
    Cheats(true);
    gentity *e = &g_entities[0];
    // A valid command first gives a yaw of 90 that differs from the spawn's 0, so a refused
    // command that still wrote a 0 would be noticed below.
    GameHarness_ClientCommand(&harness, 0, "setviewpos 0 0 0 90");
    EXPECT_FLOAT_EQ(g_clients[0].ps.viewangles[1], 90.0f);
    EXPECT_FLOAT_EQ(g_clients[0].ps.viewangles[0], 0.0f);
    // Copied after the valid move and before the bad ones; each refused command must leave exactly
    // this position.
    const float origin[3] = {e->currentOrigin[0], e->currentOrigin[1], e->currentOrigin[2]};
    // The bad number sits in a different word each time: x, y, the yaw and the word after it.
    // 1e999 does not spell infinity but is past the range of a double and becomes infinite when
    // read.
    for (const char *text :
         {"setviewpos nan 0 0", "setviewpos 0 1e999 0", "setviewpos 0 0 0 inf", "setviewpos 0 0 0 0 -nan"})
    {
        EXPECT_EQ(Command(0, text), Reply("GAME_USAGE", ": setviewpos x y z yaw")) << text;
        // Compared exactly, not within a tolerance: a refused command must not write the position
        // at all.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(e->currentOrigin[i], origin[i]) << text;
        EXPECT_FLOAT_EQ(g_clients[0].ps.viewangles[1], 90.0f) << text;
    }
    // A position past the int range is still told as numbers.
    e->currentOrigin[0] = 1e30f;
    // 1e30 is held to 2147483647, the largest int. The other two coordinates are cut toward zero,
    // as the int cast here does.
    EXPECT_EQ(Command(0, "where"), std::string("e \"\x15(2147483647 ") + std::to_string(static_cast<int>(origin[1])) +
                                       " " + std::to_string(static_cast<int>(origin[2])) + ")\n\"");
}

// A player killing itself keeps the integer part of its own yaw as its dead
// view yaw; a typed yaw past the int's range is taken within one turn, the
// same direction, rather than converted out of range.
TEST_F(GameCommands, KillKeepsATypedYawOfAnySize)
{
    Cheats(true);
    const struct
    {
        const char *yaw;
        // The expected value has to start from the float, not from the typed decimal. The float
        // nearest to 2e13 is 19999999655936, which leaves 296 after whole turns of 360, while the
        // exact 2e13 would leave 200. For -30.5 the fraction is cut toward zero, giving -30.
        int stat;
    } cases[] = {{"-30.5", -30}, {"2e13", static_cast<int>(std::fmod(2e13f, 360.0f))}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.yaw);
        // The round before ended with the player dead, so each yaw needs a fresh spawn.
        GameHarness_Spawn(&harness, 0, 0.0f, 0.0f, 0.0f, 0.0f);
        // The view has to be turned before the kill, since the dying player's yaw at that moment
        // is what is stored.
        GameHarness_ClientCommand(&harness, 0, (std::string("setviewpos 0 0 0 ") + c.yaw).c_str());
        GameHarness_ClientCommand(&harness, 0, "kill");
        EXPECT_EQ(g_entities[0].health, 0);
        EXPECT_EQ(g_clients[0].ps.stats[1], c.stat);
    }
}

TEST_F(GameCommands, GiveTakeAndKill)
{
    Cheats(true);
    gentity *e = &g_entities[0];
    // Starting at 40 keeps the sum under the maximum of 100, so 90 proves that the amount is added
    // rather than assigned or capped.
    e->health = 40;
    GameHarness_ClientCommand(&harness, 0, "give health 50");
    EXPECT_EQ(e->health, 90);
    GameHarness_ClientCommand(&harness, 0, "give healthpack");
    EXPECT_EQ(e->health, 100) << "no amount restores the maximum";
    GameHarness_ClientCommand(&harness, 0, "take health 1000");
    // Taking stops at 1: the cheat can weaken a player but not kill one.
    EXPECT_EQ(e->health, 1);
    // The player state holds its own copy of the health in stats[0], which has to follow the
    // entity's.
    EXPECT_EQ(g_clients[0].ps.stats[0], 1);
    // Amounts as large as a number holds saturate the health.
    GameHarness_ClientCommand(&harness, 0, "give health 2147483647");
    // 1 + 2147483647 does not fit an int; the result is held at the top rather than turning
    // negative.
    EXPECT_EQ(e->health, INT_MAX);
    GameHarness_ClientCommand(&harness, 0, "take health -2147483648");
    // Taking a negative amount adds. Negating -2147483648 does not fit an int either, and the
    // health has to stay at its upper end.
    EXPECT_EQ(e->health, INT_MAX);
    GameHarness_ClientCommand(&harness, 0, "take health 2147483647");
    // 2147483647 - 2147483647 is 0, which the lower limit raises to 1.
    EXPECT_EQ(e->health, 1);
    // A typed amount past the int's range is held to its end, not wrapped
    // round to a small one (2^32 + 1 would read as 1).
    e->health = 100;
    // A wrapped amount of 1 would leave 99 here instead of the lower limit.
    GameHarness_ClientCommand(&harness, 0, "take health 4294967297");
    EXPECT_EQ(e->health, 1);
    // This is 2^32 + 50; wrapped round to 50 it would give 51 instead of the largest int.
    GameHarness_ClientCommand(&harness, 0, "give health 4294967346");
    EXPECT_EQ(e->health, INT_MAX);
    e->health = 100;

    // Only the session state says dead while the health stays 100, which shows that kill looks at
    // the state for this refusal.
    g_clients[1].sess.sessionState = SESS_STATE_DEAD;
    GameHarness_ClientCommand(&harness, 1, "kill");
    EXPECT_EQ(g_entities[1].health, 100) << "a dead player cannot kill itself";
    // The two flags are set together because kill has to drop both for the death to go through.
    e->flags = FL_GODMODE | FL_DEMI_GODMODE;
    GameHarness_ClientCommand(&harness, 0, "kill");
    EXPECT_EQ(e->flags & (FL_GODMODE | FL_DEMI_GODMODE), 0);
    EXPECT_EQ(e->health, 0);
    EXPECT_EQ(g_clients[0].ps.pm_type, PM_DEAD) << "the player died (the session state is the game type's)";
}

// The cheat inventory commands on a player holding two weapons of their own
// ammunition, with two offhand grenades registered besides.
class GameInventoryCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const WeaponFileKeys offhand = {{"weaponType", "grenade"}, {"weaponClass", "grenade"},
                                        {"inventoryType", "offhand"}, {"clipSize", "1"},
                                        {"maxAmmo", "2"},             {"fuseTime", "3"}};
        // Both grenades copy the shared keys and put their own in front. Separate ammunition and
        // clip names keep their counts apart from each other.
        WeaponFileKeys smoke = offhand;
        smoke.insert(smoke.begin(), {{"offhandClass", "Smoke Grenade"}, {"ammoName", "smoke"}, {"clipName", "smoke"}});
        WeaponFileKeys flash = offhand;
        flash.insert(flash.begin(), {{"offhandClass", "Flash Grenade"}, {"ammoName", "flash"}, {"clipName", "flash"}});
        // The weapon files go into the pack before the level starts, so that the weapon lookups
        // below can find them.
        for (const WeaponTestFile &file : {WeaponFile_Rifle("rifle_mp"), WeaponFile_Rifle("smg_mp"),
                                           WeaponTestFile{"smoke_mp", smoke}, WeaponTestFile{"flash_mp", flash}})
            GameHarness_AddPackFiles({{"weapons/mp/" + file.name, WeaponFile_Text(file.keys)}});
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Cheater"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, 0.0f, 0.0f, 0.125f, 0.0f);
        ps = &g_clients[0].ps;
        // The model name is registered while the level is marked as initializing, and the mark is
        // taken off again so that the commands run as they do in play.
        level.initializing = 1;
        G_ModelIndex("item_test_model");
        level.initializing = 0;
        // Static because the weapon definitions keep a pointer to it after SetUp has returned; a
        // local model would leave them dangling.
        static XModel model = [] {
            XModel m = {};
            m.name = "item_test_model";
            return m;
        }();
        for (const char *name : {"rifle_mp", "smg_mp", "smoke_mp", "flash_mp"})
        {
            // Looking the weapon up by name with this call is also what makes it known; 0 means no
            // weapon. The plain lookups by name after the loop depend on it.
            const int weapon = G_FindItemWeapon(name, true);
            ASSERT_NE(weapon, 0) << name;
            // Both model slots get the model whose name was registered above, since the test's
            // weapon files bring no model of their own into the room.
            BG_GetWeaponDef(weapon)->gunModel[0] = &model;
            BG_GetWeaponDef(weapon)->worldModel[0] = &model;
        }
        rifle = BG_FindRegisteredWeapon("rifle_mp");
        smg = BG_FindRegisteredWeapon("smg_mp");
        Dvar_AssignBoolByName("sv_cheats", true);
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    // The player holds the rifle and the smg with these counts.
    void Hold(int rifleReserve, int rifleClip, int smgReserve, int smgClip)
    {
        for (const int weapon : {rifle, smg})
        {
            // Hold is called again for each table row, and a weapon kept from the row before must
            // not be given twice: the result 1 checked below is that of a weapon newly handed
            // over.
            if (!BG_PlayerHasWeaponBit(ps->weapons, weapon))
            {
                ASSERT_EQ(G_GivePlayerWeapon(weapon, ps, 0), 1);
            }
        }
        // The counts are written after the weapons are given, so they are the exact starting point
        // whatever the giving put there.
        Ammo(rifle) = rifleReserve;
        Clip(rifle) = rifleClip;
        Ammo(smg) = smgReserve;
        Clip(smg) = smgClip;
        // The current weapon decides which one "ammo" with an amount refers to, so the tables
        // count on the rifle being in hand.
        ps->weapon = rifle;
    }
    // Returns a reference, so that tests can both set and read the count. The place in the array
    // comes from the weapon's definition and is not the weapon number; the clip below works the
    // same way with its own index.
    int &Ammo(int weapon) { return ps->ammo[BG_GetWeaponDef(weapon)->ammoIndex]; }
    int &Clip(int weapon) { return ps->ammoclip[BG_GetWeaponDef(weapon)->clipIndex]; }
    void Run(const std::string &text) { GameHarness_ClientCommand(&harness, 0, text.c_str()); }

    GameHarness harness;
    // Points into g_clients for slot 0; set in SetUp once the player has spawned.
    PlayerState *ps = nullptr;
    int rifle = 0;
    int smg = 0;
};

// Ammunition taken comes out of the reserve first and the clip after; "ammo"
// is the current weapon's, "allammo" every weapon's; no amount clears all.
TEST_F(GameInventoryCommands, TakeAmmoEmptiesTheReserveBeforeTheClip)
{
    // With "take ammo 15" the rifle's reserve of 10 goes first and the remaining 5 come out of the
    // clip: 30 becomes 25. With 45 from both weapons the rifle's 40 are used up, and the smg loses
    // its 20 and 25 of its clip, leaving 5. Without an amount "take ammo" empties both weapons,
    // while "take allammo" changes nothing.
    const struct
    {
        const char *command;
        int rifleReserve, rifleClip, smgReserve, smgClip; // after, from 10 30 20 30
    } cases[] = {
        {"take ammo 5", 5, 30, 20, 30},    {"take ammo 15", 0, 25, 20, 30}, {"take ammo 100", 0, 0, 20, 30},
        {"take ammo", 0, 0, 0, 0},         {"take allammo 15", 0, 25, 5, 30}, {"take allammo", 10, 30, 20, 30},
        {"take ALLAMMO 45", 0, 0, 0, 5},   {"take all", 0, 0, 0, 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.command);
        // Puts the counts back to the row's starting point, including after a row that took them
        // to zero.
        Hold(10, 30, 20, 30);
        Run(c.command);
        EXPECT_EQ(Ammo(rifle), c.rifleReserve);
        EXPECT_EQ(Clip(rifle), c.rifleClip);
        EXPECT_EQ(Ammo(smg), c.smgReserve);
        EXPECT_EQ(Clip(smg), c.smgClip);
    }
}

// Taking the weapons leaves the player empty-handed and tells the client so
// once; giving them hands every registered weapon back.
TEST_F(GameInventoryCommands, TakeAndGiveWeapons)
{
    Hold(10, 30, 20, 30);
    // The list of reliable commands keeps growing, so the test compares its length with the one
    // before the command.
    const size_t before = GameHarness_ReliableCommands(0).size();
    Run("take weapons");
    for (const int weapon : {rifle, smg})
        EXPECT_FALSE(BG_PlayerHasWeaponBit(ps->weapons, weapon)) << weapon;
    EXPECT_EQ(ps->weapon, 0);
    std::vector<std::string> sent = GameHarness_ReliableCommands(0);
    // Two weapons were taken but one command is sent, for the hand that is now empty.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), "a 0");
    Run("take weapons");
    EXPECT_EQ(GameHarness_ReliableCommands(0).size(), before + 1) << "nothing held: nothing sent";

    Run("give weapons");
    for (const char *name : {"rifle_mp", "smg_mp", "smoke_mp", "flash_mp"})
        EXPECT_TRUE(BG_PlayerHasWeaponBit(ps->weapons, BG_FindRegisteredWeapon(name))) << name;

    // "all": health, weapons and full ammunition; "take all" the reverse.
    g_entities[0].health = 5;
    // Health and ammunition are lowered first, so that both have to be raised by "give all".
    Ammo(rifle) = 0;
    Run("give all");
    EXPECT_EQ(g_entities[0].health, g_clients[0].sess.maxHealth);
    EXPECT_EQ(Ammo(rifle), 90) << "998 held to the weapon's capacity";
    EXPECT_EQ(Ammo(smg), 90);
    Run("take all");
    // "take all" ends at the same lower limit of 1 as "take health".
    EXPECT_EQ(g_entities[0].health, 1);
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps->weapons, rifle));
}

TEST_F(GameInventoryCommands, GiveAmmoAndOffhandGrenades)
{
    // Starting at 10 and 20, an amount of 7 gives 17 for the rifle alone or 17 and 27 for both,
    // and 500 is held to the capacity of 90. Without an amount "give ammo" fills both weapons,
    // while "give allammo" changes nothing.
    const struct
    {
        const char *command;
        int rifleReserve, smgReserve; // after, from 10 and 20
    } cases[] = {
        {"give ammo 7", 17, 20}, {"give allammo 7", 17, 27}, {"give allammo", 10, 20}, {"give ammo", 90, 90},
        {"give Ammo 500", 90, 20},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.command);
        // The clips stay at 30 for both weapons; only the reserves are compared, since giving goes
        // there.
        Hold(10, 30, 20, 30);
        Run(c.command);
        EXPECT_EQ(Ammo(rifle), c.rifleReserve);
        EXPECT_EQ(Ammo(smg), c.smgReserve);
    }
    // A flash grenade selects the flash as the secondary offhand, a smoke the
    // smoke.
    ps->offhandSecondary = 0;
    Run("give flash_mp");
    EXPECT_EQ(ps->offhandSecondary, 1);
    EXPECT_TRUE(BG_PlayerHasWeaponBit(ps->weapons, BG_FindRegisteredWeapon("flash_mp")));
    Run("give smoke_mp");
    EXPECT_EQ(ps->offhandSecondary, 0);
    EXPECT_TRUE(BG_PlayerHasWeaponBit(ps->weapons, BG_FindRegisteredWeapon("smoke_mp")));
    EXPECT_FALSE(GameHarness_FindClass("weapon_smoke_mp")) << "the item is gone";
}

TEST(GameItemNames, PathPartsRefused)
{
    EXPECT_TRUE(G_IsSafeItemName("mp5_mp"));
    // Both kinds of separator are refused, as are two dots in a row without a separator, a line
    // break and the delete byte.
    for (const char *bad : {"../x", "a/b", "a\\b", "a..b", "x\ny", "x\x7F"})
        EXPECT_FALSE(G_IsSafeItemName(bad)) << bad;
}

TEST_F(GameCommands, UnknownCommandAndWhere)
{
    EXPECT_EQ(Command(0, "frobnicate"), Reply("GAME_UNKNOWNCLIENTCOMMAND", "frobnicate"));
    const std::string longName(300, 'x');
    // The name is echoed with its first 63 characters, so an overlong word cannot fill the reply.
    EXPECT_EQ(Command(0, longName.c_str()), Reply("GAME_UNKNOWNCLIENTCOMMAND", std::string(63, 'x').c_str()));
    // Inside the quotes are an escaped quote and the byte 0x01. Unlike chat, which puts another
    // character in their place, the echoed command name simply loses them: a, quote, b, 0x01 comes
    // back as "ab".
    EXPECT_EQ(Command(0, "\"a\\\"b\x01\""), Reply("GAME_UNKNOWNCLIENTCOMMAND", "ab"));
    EXPECT_EQ(Command(0, "\"c\x7F\x1F\""), Reply("GAME_UNKNOWNCLIENTCOMMAND", "c"));
    g_entities[0].currentOrigin[0] = 12.7f;
    g_entities[0].currentOrigin[2] = -3.2f;
    // Coordinates are cut toward zero, not rounded: 12.7 gives 12 and -3.2 gives -3.
    EXPECT_EQ(Command(0, "where"), "e \"\x15(12 0 -3)\n\"");
    g_clients[0].ps.pm_type = PM_INTERMISSION;
    EXPECT_EQ(Command(0, "frobnicate"), "") << "intermission refuses silently";
    EXPECT_EQ(Command(0, "god"), "");
    // The score command is handled before the intermission check, the commands above after it.
    EXPECT_EQ(Command(0, "score").rfind("b ", 0), 0u) << "the scoreboard is still sent in intermission";
}

// A spectator cycles through the players, skipping itself, unless a script
// holds its view on one (client 0 included).
TEST_F(GameCommands, FollowCycling)
{
    GameHarness_Frame(&harness);
    ClientSession &sess = g_clients[0].sess;
    sess.sessionState = SESS_STATE_SPECTATOR;
    // Slot 0 is a real client and -1 means no hold, so a test for values above zero would miss
    // this case.
    sess.spectatorClient = 0;
    EXPECT_FALSE(G_FollowCycle(&g_entities[0], 1));
    EXPECT_EQ(sess.followClient, -1);
    sess.spectatorClient = -1;
    ASSERT_TRUE(G_FollowCycle(&g_entities[0], -1));
    EXPECT_EQ(sess.followClient, 3) << "back from slot 0 wraps to the last";
    GameHarness_ClientCommand(&harness, 0, "follownext");
    // From slot 3 the next step wraps round to slot 0, the spectator itself, which is passed over
    // for slot 1.
    EXPECT_EQ(sess.followClient, 1) << "past the last slots, skipping itself";
}

// Leaving follow mode hands back the spectator's own view: when it was
// watching through another player's state it is put a little behind and above
// the eye it watched from, held off the walls by a small box, looking 15
// degrees further down, with the borrowed state's marks gone.
TEST_F(GameCommands, LeavingFollowModePlacesTheSpectatorBehindTheView)
{
    // The first row has free space behind the view, the second has the wall in the way, and the
    // third was not watching through anyone, so its player state must stay as it is.
    const struct
    {
        float x;      // where the watched player stood; the room's inner wall is x = -512
        bool watched; // through the other player's state (otherFlags 0x2)
    } cases[] = {{0.0f, true}, {-480.0f, true}, {0.0f, false}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "x " << c.x << (c.watched ? " watched" : " free"));
        gentity *e = &g_entities[0];
        GameClient *client = &g_clients[0];
        PlayerState &ps = client->ps;
        const float origin[3] = {c.x, 0.0f, 0.0f};
        // The player state and the entity each hold a position; both start out equal, so the later
        // comparison shows that both were moved.
        Vec3_Copy(origin, ps.origin);
        Vec3_Copy(origin, e->currentOrigin);
        ps.viewangles[0] = 10.0f;
        ps.viewangles[1] = 0.0f; // looking along +x
        ps.viewangles[2] = 0.0f;
        // Each flag word mixes bits that must go with one that must stay: 0x8 stays here, 0x1 in
        // eFlags, and 0x2 in both pm_flags and weapFlags. Clearing a whole word would fail as
        // surely as clearing nothing.
        ps.otherFlags = c.watched ? 0x2 | 0x8 : 0x8;
        ps.eFlags = 0x300 | 0x1;
        ps.pm_flags = 0x10010 | 0x2;
        ps.weapFlags = 0x40 | 0x2;
        ps.viewlocked = 1;
        ps.viewlocked_entNum = 900; // a free slot: no turret seat to look from
        // The borrowed state carries the watched player's number; afterwards it has to be 0 again,
        // the spectator's own slot.
        ps.clientNum = 2;
        ps.fWeaponPosFrac = 0.5f;
        ps.shellshockIndex = 3;
        ps.shellshockTime = 100;
        ps.shellshockDuration = 200;
        client->sess.sessionState = SESS_STATE_SPECTATOR;
        client->sess.spectatorClient = 2;
        client->sess.killCamEntity = 80;
        client->sess.followClient = 2;
        float eye[3];
        // The eye must be read before leaving, because the call moves the origin it is worked out
        // from.
        G_GetPlayerViewOrigin(&ps, eye);

        G_LeaveFollowMode(e);
        EXPECT_EQ(client->sess.spectatorClient, -1);
        EXPECT_EQ(client->sess.killCamEntity, -1);
        EXPECT_EQ(client->sess.followClient, -1);
        // The session fields above are reset either way; the view is only moved when it was
        // borrowed.
        if (!c.watched)
        {
            EXPECT_EQ(ps.origin[0], c.x) << "a free spectator stays where it is";
            EXPECT_EQ(ps.eFlags, 0x300 | 0x1);
            EXPECT_EQ(ps.clientNum, 2);
            continue;
        }
        // forward (cos 10, 0, -sin 10), up (sin 10, 0, cos 10)
        const float pitch = 10.0f * static_cast<float>(M_PI) / 180.0f;
        // 40 units back along the view and 10 along its up direction. At a pitch of 10 degrees
        // that is about -39.4 + 1.7 = -37.7 in x and 6.9 + 9.8 = 16.8 in z; y does not change
        // because the yaw is 0.
        const float wanted[3] = {eye[0] - 40.0f * std::cos(pitch) + 10.0f * std::sin(pitch), eye[1],
                                 eye[2] + 40.0f * std::sin(pitch) + 10.0f * std::cos(pitch)};
        if (c.x == 0.0f)
        {
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(ps.origin[i], wanted[i], 0.01f) << i;
        }
        else
        {
            // From x = -480 the wanted place is near -517.7, behind the wall at -512. The box
            // reaches 8 units from its centre, so the centre stops near -504.
            EXPECT_GT(ps.origin[0], -512.0f + 8.0f - 0.5f) << "the box stays off the wall";
            EXPECT_LT(ps.origin[0], -512.0f + 8.0f + 0.5f);
            EXPECT_GT(ps.origin[0], wanted[0]);
        }
        // The entity's position and the trajectory sent to clients must agree with the player
        // state, with no speed left over, or the spectator would be shown somewhere else.
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(e->currentOrigin[i], ps.origin[i]) << i;
            EXPECT_EQ(e->state.lerp.pos.trBase[i], ps.origin[i]) << i;
            EXPECT_EQ(e->state.lerp.pos.trDelta[i], 0.0f) << i;
        }
        EXPECT_EQ(e->state.lerp.pos.trType, 0);
        // The watched pitch of 10 plus the 15 degrees further down.
        EXPECT_FLOAT_EQ(ps.viewangles[0], 25.0f);
        EXPECT_FLOAT_EQ(ps.viewangles[1], 0.0f);
        EXPECT_EQ(e->currentAngles[0], 0.0f) << "no tag parent: the body stands upright";
        EXPECT_EQ(ps.otherFlags, 0x8);
        EXPECT_EQ(ps.eFlags, 0x1);
        EXPECT_EQ(ps.pm_flags, 0x2);
        EXPECT_EQ(ps.weapFlags, 0x2);
        EXPECT_EQ(ps.viewlocked, 0);
        EXPECT_EQ(ps.viewlocked_entNum, ENTITYNUM_NONE);
        EXPECT_EQ(ps.clientNum, 0);
        EXPECT_EQ(ps.fWeaponPosFrac, 0.0f);
        EXPECT_EQ(ps.shellshockIndex, 0);
        EXPECT_EQ(ps.shellshockTime, 0);
        EXPECT_EQ(ps.shellshockDuration, 0);
    }
}

TEST_F(GameCommands, JoinArgsDropsWordsPastTheBuffer)
{
    const std::string word(600, 'w');
    Cmd_SvTokenize(("say " + word + " " + word + " end").c_str());
    // The second long word would bring the text to 600 + 1 + 600 characters and is left out whole.
    // "end" would still fit but is missing too: joining stops at the first word that does not fit,
    // it does not skip it.
    EXPECT_EQ(std::string(G_JoinArgs(1)), word);
    // Starting past the last word gives an empty string, not a null pointer.
    EXPECT_STREQ(G_JoinArgs(5), "");
    // Each Cmd_SvTokenize is paired with an end before the next one starts.
    Cmd_SvEndTokenizing();
    // 1022 characters joined are kept; a word that would make 1023 is not.
    for (const int last : {421, 422})
    {
        Cmd_SvTokenize(("say " + word + " " + std::string(static_cast<size_t>(last), 'v')).c_str());
        // With its blank, the word of 421 gives 600 + 1 + 421 = 1022, which is kept. One character
        // more makes 1023, and only the first 600 remain.
        EXPECT_EQ(strlen(G_JoinArgs(1)), last == 421 ? 1022u : 600u) << last;
        Cmd_SvEndTokenizing();
    }
}

TEST_F(GameCommands, MenuResponse)
{
    GameHarness_TakeEvents(&harness);
    // A response names the server id it was meant for, so the id has to be read from the running
    // server rather than written into the test.
    const std::string id = std::to_string(Dvar_ReadIntByName("sv_serverId"));
    GameHarness_ClientCommand(&harness, 0, ("mr " + id + " 40 accept").c_str());
    GameHarness_ClientCommand(&harness, 0, "mr 99999 1 stale");
    GameHarness_ClientCommand(&harness, 0, "mr 1");
    const std::vector<std::string> events = GameHarness_TakeEvents(&harness);
    // Three commands give two events: the good one and, for the one with too few words, one that
    // says "bad". The response with another server id is dropped without an event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("menuresponse"), std::string::npos);
    EXPECT_NE(events[0].find("40"), std::string::npos);
    EXPECT_NE(events[0].find("accept"), std::string::npos);
    EXPECT_NE(events[1].find("bad"), std::string::npos);

    // A number names a menu only in range: digits past the int's range are
    // the text as given, not the menu they would wrap round to.
    SV_SetConfigstring(1970 + 8, "teammenu");
    GameHarness_ClientCommand(&harness, 0, ("mr " + id + " 8 pick").c_str());
    // This is 2^32 + 8, which would wrap round to menu 8. The next command does the same with the
    // server id and must give no event.
    GameHarness_ClientCommand(&harness, 0, ("mr " + id + " 4294967304 pick").c_str());
    GameHarness_ClientCommand(&harness, 0, ("mr " + std::to_string(4294967296LL + Dvar_ReadIntByName("sv_serverId")) +
                                            " 8 forged").c_str());
    const std::vector<std::string> numbered = GameHarness_TakeEvents(&harness);
    ASSERT_EQ(numbered.size(), 2u);
    EXPECT_NE(numbered[0].find("teammenu"), std::string::npos) << numbered[0];
    EXPECT_EQ(numbered[1].find("teammenu"), std::string::npos) << numbered[1];
    EXPECT_NE(numbered[1].find("4294967304"), std::string::npos) << numbered[1];

    // Menus 0 to 31 only, written as digits; a fifth word makes the
    // response bad.
    SV_SetConfigstring(1970 + 31, "lastmenu");
    // Index 32 is filled on purpose: reading one past the last menu would show this text instead
    // of the typed number.
    SV_SetConfigstring(1970 + 32, "notamenu");
    const struct
    {
        // The typed words after the id, a text the event must contain, and one it must not
        // contain, or null when there is nothing to rule out.
        const char *words;
        const char *seen;
        const char *unseen;
    } edges[] = {
        {" 31 pick", "lastmenu", nullptr},
        {" 32 pick", "32", "notamenu"},
        {" +8 pick", "+8", "teammenu"},
        {" 8 pick extra", "bad", "teammenu"},
    };
    for (const auto &e : edges)
    {
        GameHarness_ClientCommand(&harness, 0, ("mr " + id + e.words).c_str());
        const std::vector<std::string> got = GameHarness_TakeEvents(&harness);
        ASSERT_EQ(got.size(), 1u) << e.words;
        EXPECT_NE(got[0].find(e.seen), std::string::npos) << e.words << ": " << got[0];
        if (e.unseen)
        {
            EXPECT_EQ(got[0].find(e.unseen), std::string::npos) << e.words << ": " << got[0];
        }
    }

    // The menu response comes after "score": refused in intermission.
    g_clients[0].ps.pm_type = PM_INTERMISSION;
    GameHarness_ClientCommand(&harness, 0, ("mr " + id + " 40 accept").c_str());
    EXPECT_TRUE(GameHarness_TakeEvents(&harness).empty());
}

TEST_F(GameCommands, ChatReachesClientsSanitisedAndCut)
{
    GameHarness_ClientCommand(&harness, 0, "say");
    EXPECT_TRUE(Sent(1).empty()) << "say without words sends nothing";

    const std::string text(300, 'c');
    GameHarness_ClientCommand(&harness, 0, ("say " + text).c_str());
    const std::vector<std::string> got = Sent(1);
    ASSERT_EQ(got.size(), 1u);
    // The literal is split before the name because A is a hex digit and would otherwise be taken
    // into the escape. Of the 300 characters said, 149 are shown.
    EXPECT_EQ(got[0], "h \"\x15\x15" "Alpha^7: ^7" + std::string(149, 'c') + "\"");
    // The log line is not cut: it holds the 300 characters that the clients see shortened.
    EXPECT_NE(GameHarness_GameLog().find(";0;Alpha;" + text + "\n"), std::string::npos)
        << "logged whole: " << GameHarness_GameLog();

    MarkAll();
    // The line break could start a log line of its own and the quote could end the text early. The
    // break and the control bytes become blanks, the quote an apostrophe.
    GameHarness_ClientCommand(&harness, 0, "say \"x\nsay;forged\\\"q\x1b[2J\x15KEY\"");
    const std::vector<std::string> forged = Sent(2);
    ASSERT_EQ(forged.size(), 1u);
    EXPECT_TRUE(WellFormed(forged[0])) << forged[0];
    EXPECT_NE(forged[0].find("x say;forged'q [2J KEY"), std::string::npos) << forged[0];
    EXPECT_EQ(GameHarness_GameLog().find("\nsay;forged"), std::string::npos);

    // The last control byte and the delete byte are blanked too.
    GameHarness_ClientCommand(&harness, 0, "say \"a\x1F" "b\x7F" "c\"");
    const std::vector<std::string> edges = Sent(2);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_NE(edges[0].find("^7a b c\""), std::string::npos) << edges[0];
}

// A backslash before the closing quote would make the client's tokenizer
// read that quote as part of the text; the cut at the length limit can leave
// one there too.
TEST_F(GameCommands, ChatEndingInABackslashKeepsItsClosingQuote)
{
    struct Case
    {
        // The words as typed and the text a client must end up with. Closing backslashes are
        // dropped, two of them as well as one, while a backslash inside the text stays.
        std::string said;
        std::string shown;
    };
    // One short of the limit, so the backslash put after it is character number CHAT_SENT_CHARS
    // and "tail" lies beyond. Once cut, the text would end in that backslash, and only the c's may
    // be shown.
    const std::string cut(CHAT_SENT_CHARS - 1, 'c');
    const std::vector<Case> cases = {
        {"path c:\\", "path c:"},
        {"two\\\\", "two"},
        {"a\\b", "a\\b"},
        {cut + "\\tail", cut},
    };
    for (const Case &c : cases)
    {
        MarkAll();
        GameHarness_ClientCommand(&harness, 0, ("say " + c.said).c_str());
        const std::vector<std::string> got = Sent(1);
        ASSERT_EQ(got.size(), 1u) << c.said;
        // Reads the command back the way a client does: two words mean that the closing quote
        // still closed the text.
        Cmd_Tokenize(got[0].c_str());
        EXPECT_EQ(Cmd_Argc(), 2) << got[0];
        EXPECT_EQ(std::string(Cmd_GetArg(1)), "\x15\x15" "Alpha^7: ^7" + c.shown) << got[0];
        Cmd_EndTokenizing();
    }
    EXPECT_NE(GameHarness_GameLog().find(";0;Alpha;path c:\\\n"), std::string::npos) << "logged as said";
}

TEST_F(GameCommands, DeadAndTeamChat)
{
    Dvar_AssignBoolByName("g_deadChat", false);
    // Slots 0 and 1 are dead, 2 and 3 alive, so both sides have a listener for each line.
    g_clients[0].sess.sessionState = SESS_STATE_DEAD;
    g_clients[1].sess.sessionState = SESS_STATE_DEAD;
    GameHarness_ClientCommand(&harness, 0, "say hi");
    EXPECT_EQ(Sent(1).size(), 1u) << "dead reach dead";
    EXPECT_TRUE(Sent(2).empty()) << "dead do not reach the living";
    MarkAll();
    GameHarness_ClientCommand(&harness, 2, "say hi");
    EXPECT_EQ(Sent(0).size(), 1u) << "the living reach everybody";
    EXPECT_EQ(Sent(3).size(), 1u);

    // Without a team, team chat goes to all as "say".
    GameHarness_ClientCommand(&harness, 2, "say_team open");
    const std::vector<std::string> got = Sent(3);
    ASSERT_EQ(got.size(), 1u);
    // The command letter tells the two kinds of chat apart: h for a line to everybody, i for one
    // to the team.
    EXPECT_EQ(got[0][0], 'h');
    EXPECT_NE(got[0].find("^7open"), std::string::npos);

    g_clients[2].sess.cs.team = TEAM_AXIS;
    g_clients[3].sess.cs.team = TEAM_AXIS;
    g_clients[1].sess.cs.team = TEAM_ALLIES;
    MarkAll();
    GameHarness_ClientCommand(&harness, 2, "say_team push");
    EXPECT_TRUE(Sent(1).empty());
    const std::vector<std::string> team = Sent(3);
    ASSERT_EQ(team.size(), 1u);
    // The first seven characters are the letter, a blank, the quote, two 0x15 bytes and the colour
    // code ^8; the text has the colour ^5 where open chat has ^7.
    EXPECT_EQ(team[0].substr(0, 7), "i \"\x15\x15^8");
    EXPECT_NE(team[0].find("^5push"), std::string::npos);
    EXPECT_NE(GameHarness_GameLog().find("sayteam;" + std::string(SV_GetClientGuid(2)) + ";2;Charlie;push\n"), std::string::npos) << GameHarness_GameLog();
}

// A team's chat reaches its own team only, a spectator's line says so, and a
// client still connecting gets no chat.
TEST_F(GameCommands, ChatOfTeamsSpectatorsAndToConnectingClients)
{
    // GameHarness_Begin is left out on purpose, which keeps this client in the connecting state.
    ASSERT_EQ(GameHarness_Connect(&harness, 4, "Echo"), "");
    g_clients[1].sess.cs.team = TEAM_ALLIES;
    g_clients[2].sess.cs.team = TEAM_ALLIES;
    g_clients[3].sess.cs.team = TEAM_SPECTATOR;
    MarkAll();
    GameHarness_ClientCommand(&harness, 1, "say_team hold");
    const std::vector<std::string> team = Sent(2);
    ASSERT_EQ(team.size(), 1u);
    EXPECT_EQ(team[0][0], 'i');
    // Client 0 has no team and client 3 is a spectator; neither belongs to the caller's team.
    EXPECT_TRUE(Sent(0).empty());
    EXPECT_TRUE(Sent(3).empty());

    GameHarness_ClientCommand(&harness, 3, "say watching");
    const std::vector<std::string> spectator = Sent(0);
    ASSERT_EQ(spectator.size(), 1u);
    EXPECT_EQ(spectator[0].rfind("h \"\x15\x15(\x14GAME_SPECTATOR\x15)Delta^7: ", 0), 0u) << spectator[0];
    EXPECT_TRUE(Sent(4).empty()) << "not to a client still connecting";
}

TEST_F(GameCommands, Scoreboard)
{
    g_clients[1].sess.score = 7;
    g_clients[1].sess.kills = 3;
    // The scores were written straight into the sessions, so the sorted list the board is built
    // from has to be made again.
    G_SortConnectedClients();
    const std::string board = Command(0, "score");
    EXPECT_EQ(board.rfind("b 4 0 0 ", 0), 0u) << board;
    // An entry starts with the slot, the score and the ping: here slot 1, score 7, ping 0. The
    // kills of 3 come sixth, and the last two numbers already belong to the next entry.
    EXPECT_NE(board.find(" 1 7 0 0 0 3 0 0 0"), std::string::npos) << "the best first: " << board;

    // A client still connecting shows ping -1.
    ASSERT_EQ(GameHarness_Connect(&harness, 4, "Echo"), "");
    GameHarness_ClientCommand(&harness, 0, "score");
    // The second board may have replaced the first in its place in the list, so the newest board
    // is looked up rather than the newest command.
    const std::string later = LastScoreboard(0);
    EXPECT_EQ(later.rfind("b 5 ", 0), 0u) << later;
    EXPECT_NE(later.find(" 4 0 -1 0 0 0 0"), std::string::npos) << later;
}

// Entries past what the board can carry are dropped with an error; the board
// goes out with those that fit. One reliable command carries 1023 characters,
// less than the list's own 1400: that is the limit that counts.
TEST_F(GameCommands, ScoreboardDropsTheEntriesThatDoNotFit)
{
    ClientSession &sess = g_clients[1].sess;
    // INT_MIN has 11 characters, the longest an int can print. An entry is seven numbers with a
    // blank before each: 4 * 11 + 3 * 1 + 7 = 54 characters.
    sess.score = sess.deaths = sess.kills = sess.assists = INT_MIN;
    // The list is filled by hand with the same client forty times, so a long board needs no forty
    // connections.
    level.numConnectedClients = 40;
    for (int i = 0; i < level.numConnectedClients; ++i)
        level.sortedClients[i] = 1;
    ScrPrintCapture capture;
    G_SendScoreboardMessage(&g_entities[0]);
    // "b 40 0 0 0" and 18 entries of 54 characters make 982; the 19th would
    // make 1036.
    EXPECT_TRUE(capture.Contains("Scoreboard message too large: 1026\n")) << capture.text;
    const std::string board = Sent(0).back();
    // The count in the head is that of the entries sent, not the 40 listed; a client reading 40
    // would look for numbers that are not there.
    EXPECT_EQ(board.rfind("b 18 ", 0), 0u) << board.substr(0, 8);

    // 18 entries of 54 characters and one of 41 fill the command's 1023
    // exactly; one character more and the last is dropped.
    ClientSession &last = g_clients[2].sess;
    // Two numbers of 11 characters, one of 8, four of one character and seven blanks make 41. With
    // the head of 10 and 18 * 54 = 972, that gives 1023; the nine-digit number makes it 1024.
    last.score = last.deaths = INT_MIN;
    last.kills = 0;
    level.numConnectedClients = 19;
    level.sortedClients[18] = 2;
    for (const int assists : {12345678, 123456789})
    {
        last.assists = assists;
        G_SendScoreboardMessage(&g_entities[0]);
        const std::string full = LastScoreboard(0);
        EXPECT_EQ(full.rfind(assists == 12345678 ? "b 19 " : "b 18 ", 0), 0u) << full.substr(0, 8);
        if (assists == 12345678)
        {
            EXPECT_EQ(full.size(), 1023u);
        }
    }
}

// ---------------------------------------------------------------------------
// Voting

TEST(GameVoteRules, YesWordsAndRounding)
{
    const struct
    {
        const char *word;
        bool yes;
    } words[] = {{"yes", true}, {"y", true}, {"Yes", false}, {"1", false}, {"x1", true}, {"nY", true}, {"", false}};
    // A word counts as yes with a small y in front or with Y or 1 as its second character, as "nY"
    // and "x1" show. "Yes" has neither and counts as no, which the vote tests below make use of.
    for (const auto &w : words)
        EXPECT_EQ(G_VoteWordIsYes(w.word), w.yes) << w.word;
    EXPECT_FALSE(G_TimedOutVotePasses(6, 2, 1, 0.5f));
    EXPECT_TRUE(G_TimedOutVotePasses(6, 3, 1, 0.5f));
    EXPECT_FALSE(G_TimedOutVotePasses(6, 2, 0, 1.0f));
    EXPECT_TRUE(G_TimedOutVotePasses(6, 2, 1, 0.0f));
    EXPECT_FALSE(G_TimedOutVotePasses(5, 2, 2, 0.0f)) << "a tie fails";
    EXPECT_FALSE(G_TimedOutVotePasses(6, 2, 1, 0.1f)) << "0.3 of a weighted abstention counts as one";
}

TEST(GameVoteRules, MapNames)
{
    const std::string longest(63, 'm');
    for (const char *good : {"mp_crash", "mp-1.v2", "A", longest.c_str()})
        EXPECT_TRUE(G_IsSafeMapName(good)) << good;
    const std::string longName(64, 'm');
    // Map names end up inside console command text, so blanks, quotes, semicolons and line breaks
    // are refused along with path parts. 64 characters is one more than the longest name accepted
    // above.
    for (const char *bad : {"", "..", "mp/x", "mp\\x", "a b", "x\ny", "x\"", "x;y", "$x", longName.c_str()})
        EXPECT_FALSE(G_IsSafeMapName(bad)) << bad;
}

TEST_F(GameCommands, VotePassesByMajorityAndRunsLater)
{
    Dvar_AssignBoolByName("g_allowVote", true);
    Dvar_AssignBoolByName("g_oldVoting", true);
    EXPECT_EQ(Command(0, "vote yes"), Reply("GAME_NOVOTEINPROGRESS"));
    GameHarness_ClientCommand(&harness, 0, "callvote map_restart");
    EXPECT_EQ(Sent(1).back(), Reply("GAME_CALLEDAVOTE", "Alpha"));
    // The vote stores the console command to run, which need not be the word the player typed; the
    // clients are shown the text in the configstring instead.
    EXPECT_STREQ(g_vote.voteString, "fast_restart");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), "GAME_VOTE_MAPRESTART");
    // Calling a vote also casts the caller's yes, which is why client 0 is refused a second vote
    // just below.
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_YES), "1");
    EXPECT_EQ(Command(0, "vote yes"), Reply("GAME_VOTEALREADYCAST"));
    EXPECT_EQ(Command(1, "callvote map_rotate"), Reply("GAME_VOTEALREADYINPROGRESS"));
    EXPECT_EQ(Command(1, "vote y"), Reply("GAME_VOTECAST"));    GameHarness_Frame(&harness);
    EXPECT_NE(g_vote.voteTime, 0) << "2 of 4 is no majority";
    // The capital Y makes this a no vote, as the count of no votes in the next check shows.
    EXPECT_EQ(Command(2, "vote Yes"), Reply("GAME_VOTECAST"));
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_NO), "1");
    GameHarness_Frame(&harness);
    EXPECT_NE(g_vote.voteTime, 0) << "1 no of 4 cannot fail the vote yet";
    EXPECT_EQ(Command(3, "vote x1"), Reply("GAME_VOTECAST"));
    GameHarness_Frame(&harness);
    // Three yes votes of four are more than half, so the vote ends at this frame without waiting
    // for its time.
    EXPECT_EQ(g_vote.voteTime, 0);
    EXPECT_EQ(Sent(2).back(), Reply("GAME_VOTEPASSED"));
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_TIME), "");
    // Passing only sets the time at which the command is to run; it is not run in the same frame.
    EXPECT_NE(g_vote.voteExecuteTime, 0);
}

TEST_F(GameCommands, VoteFailsAndRefusals)
{
    Dvar_AssignBoolByName("g_allowVote", false);
    EXPECT_EQ(Command(0, "callvote map_restart"), Reply("GAME_VOTINGNOTENABLED"));
    Dvar_AssignBoolByName("g_allowVote", true);
    Dvar_AssignBoolByName("g_oldVoting", true);
    EXPECT_EQ(Command(0, "callvote \"map_restart;quit\""), Reply("GAME_INVALIDVOTESTRING"));
    EXPECT_EQ(Command(0, "callvote frob"),
              Reply("GAME_VOTECOMMANDSARE",
                    " map_restart, map_rotate, map <mapname>, g_gametype <typename>, typemap <typename> <mapname>, "
                    "kick <player>, clientkick <clientnum>, tempBanUser <player>, tempBanClient <clientNum>"));
    EXPECT_EQ(Command(0, "callvote clientkick 05x"), Reply("GAME_CLIENTNOTONSERVER"));
    EXPECT_EQ(Command(0, "callvote clientkick x"), Reply("GAME_CLIENTNOTONSERVER"));
    // This is 2^32 + 1, which would wrap round to the player in slot 1.
    EXPECT_EQ(Command(0, "callvote clientkick 4294967297"), Reply("GAME_CLIENTNOTONSERVER")) << "not slot 1";
    EXPECT_EQ(Command(0, "callvote kick Nobody"), Reply("GAME_CLIENTNOTONSERVER"));
    EXPECT_EQ(Command(0, "callvote g_gametype nosuchtype"), Reply("GAME_INVALIDGAMETYPE"));
    g_clients[3].sess.cs.team = TEAM_SPECTATOR;
    EXPECT_EQ(Command(3, "callvote map_restart"), Reply("GAME_NOSPECTATORCALLVOTE"));
    // None of the refusals above may have started a vote; one left running would also get the next
    // call refused.
    EXPECT_EQ(g_vote.voteTime, 0);

    GameHarness_ClientCommand(&harness, 0, "callvote tempBanUser bravo");
    // The name is matched without regard to case and replaced by the slot number, so no text typed
    // by a player goes into the command.
    EXPECT_STREQ(g_vote.voteString, "tempBanClient \"1\"");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), "GAME_VOTE_KICK\x15(1)Bravo");
    GameHarness_ClientCommand(&harness, 1, "vote no");
    GameHarness_ClientCommand(&harness, 2, "vote no");
    GameHarness_Frame(&harness);
    MarkAll();
    // Client 3 is still a spectator and does not count. With two no votes of three the yes votes
    // can no longer win, so the vote ends early.
    EXPECT_EQ(g_vote.voteTime, 0) << "3 voters: 2 no fail";
    EXPECT_EQ(g_vote.voteExecuteTime, 0);
}

TEST_F(GameCommands, GameTypeVotesShowTheDisplayName)
{
    Dvar_AssignBoolByName("g_allowVote", true);
    Dvar_AssignBoolByName("g_oldVoting", true);
    // The list is cut down to one known type, so that the result does not depend on which types
    // the level has loaded.
    g_gameTypes.count = 1;
    snprintf(g_gameTypes.types[0].name, GAMETYPE_NAME_SIZE, "koth");
    snprintf(g_gameTypes.types[0].description, GAMETYPE_NAME_SIZE, "Headquarters");
    GameHarness_ClientCommand(&harness, 0, "callvote g_gametype KOTH");
    // The typed KOTH finds "koth" without regard to case. The command keeps the typed form, while
    // the clients are shown the display name.
    EXPECT_STREQ(g_vote.voteString, "g_gametype KOTH; map_restart");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), "GAME_VOTE_GAMETYPE\x14Headquarters");
}

// Two listed clients may vote, a caller has three votes, a spectator none.
TEST_F(GameCommands, VoteCallLimits)
{
    Dvar_AssignBoolByName("g_allowVote", true);
    Dvar_AssignBoolByName("g_oldVoting", true);
    // The count is written directly to reach the refusal with four players still connected.
    level.numConnectedClients = 1;
    EXPECT_EQ(Command(0, "callvote map_restart"), Reply("GAME_VOTINGNOTENOUGHPLAYERS"));
    g_clients[0].sess.voteCount = MAX_VOTES_CALLED;
    level.numConnectedClients = 2;
    EXPECT_EQ(Command(0, "callvote map_restart"), Reply("GAME_MAXVOTESCALLED"));
    // One below the limit: the call that follows is the last one allowed and brings the count up
    // to it.
    g_clients[0].sess.voteCount = MAX_VOTES_CALLED - 1;
    GameHarness_ClientCommand(&harness, 0, "callvote map_restart");
    EXPECT_NE(g_vote.voteTime, 0) << "two clients and the third vote";
    EXPECT_EQ(g_clients[0].sess.voteCount, MAX_VOTES_CALLED);
    g_clients[3].sess.cs.team = TEAM_SPECTATOR;
    EXPECT_EQ(Command(3, "vote yes"), Reply("GAME_NOSPECTATORVOTE"));
    // Only the caller's own yes is counted; the refused spectator has added nothing to either
    // side.
    EXPECT_EQ(g_vote.voteYes + g_vote.voteNo, 1);
    // Builds the list again, since its count was overwritten above.
    G_SortConnectedClients();
}

TEST_F(GameCommands, VoteKindsAndTheirTargets)
{
    Dvar_AssignBoolByName("g_allowVote", true);
    Dvar_AssignBoolByName("g_oldVoting", true);
    // A second player whose name differs from "Bravo" only in case, so that a name vote has two
    // candidates.
    ASSERT_EQ(GameHarness_Connect(&harness, 5, "BRAVO"), "");
    GameHarness_Begin(&harness, 5);
    g_gameTypes.count = 2;
    // The first type is the one being played, which lets the typemap row name the current type and
    // map together and be refused as no change.
    snprintf(g_gameTypes.types[0].name, GAMETYPE_NAME_SIZE, "%s", g_gametype->current.string);
    snprintf(g_gameTypes.types[1].name, GAMETYPE_NAME_SIZE, "koth");
    snprintf(g_gameTypes.types[1].description, GAMETYPE_NAME_SIZE, "Headquarters");
    const std::string map = Dvar_ReadStringByName("mapname");
    const std::string sameTypeMap = std::string("callvote typemap ") + g_gametype->current.string + " " + map;
    const std::string newType = "callvote typemap koth " + map;
    const struct
    {
        std::string words;
        const char *voteString; // null: refused with the reply
        std::string reply;
    } cases[] = {
        {"callvote kick bravo", "clientkick \"5\"", ""}, // the last of the same name
        {"callvote TEMPBANUSER Bravo", "tempBanClient \"5\"", ""},
        {"callvote clientkick -1", nullptr, Reply("GAME_CLIENTNOTONSERVER")},
        {sameTypeMap, nullptr, Reply("GAME_TYPEMAP_NOCHANGE")},
        {newType, "g_gametype koth; map_restart", ""},
    };
    for (const auto &c : cases)
    {
        // A vote left over from the row before would get the next call refused as already in
        // progress.
        G_ClearVote();
        const std::string reply = Command(0, c.words.c_str());
        if (c.voteString)
        {
            EXPECT_STREQ(g_vote.voteString, c.voteString) << c.words;
            EXPECT_NE(g_vote.voteTime, 0) << c.words;
        }
        else
        {
            EXPECT_EQ(reply, c.reply) << c.words;
            EXPECT_EQ(g_vote.voteTime, 0) << c.words;
        }
    }
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), "GAME_VOTE_GAMETYPE\x14Headquarters");
}

// A vote ends at its end time; a passed vote runs after its delay, as a
// whole line, or at once when the next vote is called.
TEST_F(GameCommands, VoteTimesAndThePassedCommand)
{
    Dvar_AssignBoolByName("g_allowVote", true);
    Dvar_AssignBoolByName("g_oldVoting", true);
    GameHarness_ClientCommand(&harness, 0, "callvote map_restart");
    // The vote has run out once the level time reaches this value; being equal is enough.
    g_vote.voteTime = level.time;
    G_UpdateVote();
    EXPECT_EQ(g_vote.voteTime, 0);

    // Reading the console text also takes it away, so this drops what was there before the checks
    // start.
    GameLevel_TakeConsoleText();
    // The delay ends differently from the vote itself: a time equal to the level time still waits,
    // and one millisecond later the command runs.
    g_vote.voteExecuteTime = level.time;
    G_UpdateVote();
    EXPECT_EQ(GameLevel_TakeConsoleText(), "");
    g_vote.voteExecuteTime = level.time - 1;
    G_UpdateVote();
    EXPECT_EQ(GameLevel_TakeConsoleText(), "fast_restart\n");
    EXPECT_EQ(g_vote.voteExecuteTime, 0);

    snprintf(g_vote.voteString, VOTE_STRING_SIZE, "map_rotate");
    // A passed vote still waiting for its time. Calling the next vote must run it at once, because
    // the new command takes over the same string.
    g_vote.voteExecuteTime = level.time + 1000;
    GameHarness_ClientCommand(&harness, 1, "callvote map_restart");
    EXPECT_EQ(GameLevel_TakeConsoleText(), "map_rotate\n");
    EXPECT_EQ(g_vote.voteExecuteTime, 0);
    EXPECT_STREQ(g_vote.voteString, "fast_restart");
}

TEST_F(GameCommands, HostileVoteWordsNeverReachTheCommandBuffer)
{
    Dvar_AssignBoolByName("g_allowVote", true);
    Dvar_AssignBoolByName("g_oldVoting", true);
    Dvar_AssignBoolByName("useFastFile", true);
    // The words try to break out of the command text with line breaks, quotes, path parts, format
    // signs and key bytes. "mp_missing" is the exception: a proper name for which no map exists.
    const char *hostile[] = {
        "callvote map \"mp_x\nquit\"",       "callvote map \"mp_x\rquit\"",  "callvote map \"..\\..\\x\"",
        "callvote map \"mp_x\\\" quit\"",    "callvote map mp_missing",       "callvote typemap dm \"a\nb\"",
        "callvote g_gametype \"dm\nquit\"", "callvote map %s%s%n",           "callvote kick \"\x15\x14\"",
    };
    for (const char *text : hostile)
    {
        GameHarness_ClientCommand(&harness, 0, text);
        EXPECT_EQ(g_vote.voteTime, 0) << text;
        // Some refusals may repeat the typed words, so the replies have to be well formed too.
        for (const std::string &reply : Sent(0))
            EXPECT_TRUE(WellFormed(reply)) << reply;
    }
    const std::string word(1023, 'm');
    GameHarness_ClientCommand(&harness, 0, ("callvote map " + word).c_str());
    EXPECT_EQ(g_vote.voteTime, 0);
}

// ---------------------------------------------------------------------------
// IP filter and console commands

void Console(const char *line)
{
    // The command takes its words from the tokenizer, which must therefore be filled first and
    // released afterwards. A true result means that the command belongs to the game, not that its
    // arguments were accepted: "addip bad" passes here too.
    Cmd_Tokenize(line);
    EXPECT_TRUE(G_ConsoleCommand()) << line;
    Cmd_EndTokenizing();
}

TEST_F(GameCommands, IPFilterParseTable)
{
    const struct
    {
        const char *text;
        bool ok;
        // The first number goes into the lowest byte: 192 is 0xC0 and 168 is 0xA8, which gives
        // 0xA8C0. A part that is 0 or left out matches any number and has no mask bits, so "0"
        // matches every address.
        uint32_t mask;
        uint32_t compare;
    } cases[] = {
        {"192.168.0.0", true, 0x0000FFFF, 0x0000A8C0},
        {"10", true, 0x000000FF, 0x0000000A},
        {"255.255.255.255", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"0", true, 0, 0},
        {"1.2.3.260", false, 0, 0},
        {"1.2.3.256", false, 0, 0},
        {"1.2.3.0004", false, 0, 0},
        {"99999999999999", false, 0, 0},
        {"a.1", false, 0, 0},
        {"1..2", false, 0, 0},
    };
    for (const auto &c : cases)
    {
        IPFilter filter;
        EXPECT_EQ(G_ParseIPFilterText(c.text, &filter), c.ok) << c.text;
        // The filter has no starting value, so its fields are only read when the text was
        // accepted.
        if (c.ok)
        {
            EXPECT_EQ(filter.mask, c.mask) << c.text;
            EXPECT_EQ(filter.compare, c.compare) << c.text;
        }
    }
}

TEST_F(GameCommands, IPFilterPersistsAndRefusesConnects)
{
    Console("addip 192.168.0.0");
    // A blank follows each filter, the last one included. Reading the list back depends on that,
    // as the lost last word further down shows.
    EXPECT_STREQ(Dvar_ReadStringByName("g_banIPs"), "192.168.0.0 ");
    Console("addip 255.255.255.255");
    Console("addip bad");
    EXPECT_STREQ(Dvar_ReadStringByName("g_banIPs"), "192.168.0.0 255.255.255.255 ");
    EXPECT_TRUE(G_IsAddressFiltered("255.255.255.255:28960"));
    // Only the first two numbers are compared, and the port after the colon plays no part; 192.169
    // in the next line differs in the second number.
    EXPECT_TRUE(G_IsAddressFiltered("192.168.7.1:1"));
    EXPECT_FALSE(G_IsAddressFiltered("192.169.7.1:1"));
    EXPECT_FALSE(G_IsAddressFiltered("loopback"));

    // Read back at the next level: written text is a fixed point.
    G_ReadIPFilterList();
    EXPECT_STREQ(Dvar_ReadStringByName("g_banIPs"), "192.168.0.0 255.255.255.255 ");
    Dvar_AssignTextByName("g_banIPs", "10.0.0.1 10.0.0.2", DVAR_SOURCE_INTERNAL);
    G_ReadIPFilterList();
    EXPECT_STREQ(Dvar_ReadStringByName("g_banIPs"), "10.0.0.1 ") << "a last word without a blank is lost";

    Console("removeip 10.0.0.1");
    EXPECT_STREQ(Dvar_ReadStringByName("g_banIPs"), "");
    Console("addip 127");
    // The harness client comes from an address starting with 127, so the filter turns it away with
    // a reason instead of the empty string.
    EXPECT_EQ(GameHarness_Connect(&harness, 5, "Banned"), "GAME_BANNED");
    Console("removeip 127");
    EXPECT_EQ(GameHarness_Connect(&harness, 5, "Welcome"), "");

    // Tokenized by hand because Console expects the command to be handled.
    Cmd_Tokenize("unknowncmd");
    EXPECT_FALSE(G_ConsoleCommand());
    Cmd_EndTokenizing();
}

TEST_F(GameCommands, IPFilterFullList)
{
    EngineEnv_StartPrintCollect();
    // Splitting i into two numbers gives each filter a text of its own even past 255.
    for (int i = 0; i < MAX_IP_FILTERS; ++i)
        G_AddIPFilter(("1." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str());
    EXPECT_EQ(G_IPFilterCount(), MAX_IP_FILTERS);
    G_AddIPFilter("2");
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    EXPECT_NE(printed.find("IP filter list is full\n"), std::string::npos);
    // The saved text runs out before the slots do, so both messages appear while the list is
    // filled.
    EXPECT_NE(printed.find("cannot hold every filter"), std::string::npos);
}

// The saved list holds 1023 characters: a list of exactly that survives
// whole; a filter taking it to 1024 is reported lost. A freed slot is taken
// again before the list grows.
TEST_F(GameCommands, IPFilterTextEdgeAndFreedSlots)
{
    EngineEnv_StartPrintCollect();
    // Each of these takes 15 characters and a blank, so 63 of them make 1008. The shorter filter
    // ending in 99 takes 15 with its blank and brings the text to exactly 1023.
    for (int i = 0; i < 63; ++i)
        G_AddIPFilter(("255.255.255." + std::to_string(100 + i)).c_str());
    G_AddIPFilter("255.255.255.99");
    EXPECT_EQ(strlen(Dvar_ReadStringByName("g_banIPs")), 1023u);
    EXPECT_EQ(EngineEnv_Printed().find("cannot hold"), std::string::npos);
    Console("removeip 255.255.255.99");
    G_AddIPFilter("255.255.255.200");
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    EXPECT_EQ(G_IPFilterCount(), 64) << "the freed slot is taken again";
    EXPECT_NE(printed.find("g_banIPs cannot hold every filter: 1 will not survive the next level\n"), std::string::npos)
        << printed;
    // The new filter needs 16 characters where the removed one needed 15, which would make 1024.
    // It works in this level but is left out of the saved text, which stays at 63 * 16 = 1008.
    EXPECT_EQ(strlen(Dvar_ReadStringByName("g_banIPs")), 1008u);
}

TEST_F(GameCommands, IPFilterCommandsAndAddressForms)
{
    EngineEnv_StartPrintCollect();
    Console("addip");
    // A filter for every address is accepted, but with a message saying so, and it still takes a
    // slot.
    Console("addip 0");
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    EXPECT_NE(printed.find("Usage:  addip <ip-mask>\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Bad filter address"), std::string::npos) << printed;
    EXPECT_NE(printed.find("filter matches every address\n"), std::string::npos) << printed;
    EXPECT_EQ(G_IPFilterCount(), 1);

    // Has to go before the address checks, or it would match each of them and hide what the next
    // filter does.
    Console("removeip 0");
    Console("addip 10.1");
    const struct
    {
        const char *address;
        bool filtered;
    } addresses[] = {
        {"10.1.2.3", true}, {"10.1.2.3:28960", true}, {"10.1.2.3x", false}, {"10.1.2", false}, {"10.1.256.3", false},
    };
    // An address needs four numbers up to 255, with nothing behind them but a port. Text that is
    // not an address matches no filter, even if it begins with 10.1.
    for (const auto &a : addresses)
        EXPECT_EQ(G_IsAddressFiltered(a.address), a.filtered) << a.address;
}

TEST_F(GameCommands, DedicatedSayReachesEveryClient)
{
    // On a server that is not dedicated the command is left for others to handle, so the result is
    // false and Console cannot be used here.
    Cmd_Tokenize("say not dedicated");
    EXPECT_FALSE(G_ConsoleCommand()) << "a listen server's say is not the game's";
    Cmd_EndTokenizing();
    Dvar_AssignTextByName("dedicated", "1", DVAR_SOURCE_INTERNAL);
    Console("say hello all");
    EXPECT_EQ(Sent(2).back(), Reply("GAME_SERVER", ": hello all"));
    Console("say \"key\x14" "bytes\"");
    // The byte 0x14 would start a key inside the text, so it is sent as a blank. The literal is
    // split because b is a hex digit.
    EXPECT_EQ(Sent(2).back(), Reply("GAME_SERVER", ": key bytes"));
}
} // namespace
