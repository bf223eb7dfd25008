// Player weapon and ammunition methods run from a compiled script.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_weapons.h"
#include "script/scr_string.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"

#include <algorithm>

namespace
{
const char *const kScript = R"(
give()
{
    self giveweapon("rifle_mp");
    println(self getweaponammoclip("rifle_mp"), " ", self getweaponammostock("rifle_mp"));
    println(self getweaponammoclip("gl_mp"), " ", self getweaponammostock("gl_mp"));
    self giveweapon("rifle_mp");
    println(self hasweapon("rifle_mp"), self hasweapon("gl_mp"), self hasweapon("spare_mp"));
    self giveweapon("spare_mp");
    println(self hasweapon("spare_mp"));
}
givevariant()
{
    self giveweapon("rifle_mp", 3);
}
givenegativevariant()
{
    self giveweapon("rifle_mp", -1);
}
lastweapon()
{
    self giveweapon("rpg_mp");
    list = self getweaponslist();
    println(self hasweapon("rpg_mp"), " ", list.size, " ", list[0]);
    self takeallweapons();
    println(self hasweapon("rpg_mp"));
}
negativestock()
{
    self giveweapon("rifle_mp");
    self setweaponammostock("rifle_mp", -5);
    println(self getweaponammostock("rifle_mp"));
}
nomaxammo()
{
    self giveweapon("rifle_mp");
    println(self getfractionmaxammo("rifle_mp"));
}
ammo()
{
    self giveweapon("rifle_mp");
    println(self getfractionmaxammo("frag_grenade_mp"), " ", self getfractionstartammo("rifle_mp"));
    self setweaponammoclip("rifle_mp", -5);
    println(self getweaponammoclip("rifle_mp"));
    self setweaponammoclip("rifle_mp", 500);
    println(self getweaponammoclip("rifle_mp"));
    println(self setweaponammoclip("nothing_mp", 5));
    self setweaponammostock("rifle_mp", 1000);
    println(self getweaponammostock("rifle_mp"), " ", self getfractionmaxammo("rifle_mp"));
    self setweaponammostock("rifle_mp", 0);
    println(self getfractionstartammo("rifle_mp"), " ", self anyammoforweaponmodes("rifle_mp"));
    self setweaponammoclip("rifle_mp", 0);
    self setweaponammoclip("gl_mp", 0);
    println(self anyammoforweaponmodes("rifle_mp"));
    self givestartammo("rifle_mp");
    println(self getweaponammoclip("rifle_mp"), " ", self getweaponammostock("rifle_mp"));
    self givemaxammo("rifle_mp");
    println(self getweaponammostock("rifle_mp"));
    self giveweapon("rpg_mp");
    self setweaponammostock("rpg_mp", 7);
    println(self getweaponammoclip("rpg_mp"));
}
switching()
{
    self giveweapon("rifle_mp");
    println(self switchtoweapon("rifle_mp"), self switchtoweapon("rpg_mp"), self switchtooffhand("frag_grenade_mp"));
    self setspawnweapon("rifle_mp");
    println(self getcurrentweapon(), " ", self getcurrentoffhand());
    self giveweapon("frag_grenade_mp");
    println(self getcurrentoffhand());
    list = self getweaponslist();
    println(list.size, " ", list[0], " ", list[1], " ", list[2]);
    list = self getweaponslistprimaries();
    println(list.size, " ", list[0]);
    self takeweapon("rifle_mp");
    println(self hasweapon("rifle_mp"), self hasweapon("gl_mp"), self hasweapon("frag_grenade_mp"));
    self takeallweapons();
    println(self hasweapon("frag_grenade_mp"), " ", self getcurrentweapon());
}
unknownswitch()
{
    self switchtoweapon("nothing_mp");
}
nonenotvalid()
{
    self anyammoforweaponmodes("NONE");
}
notprecached()
{
    self anyammoforweaponmodes("spare_mp");
}
slots()
{
    self setactionslot(1, "weapon", "rifle_mp");
    self setactionslot(2, "ALTMODE");
    self setactionslot(3, "nightvision");
    self setactionslot(4, "");
}
badslot()
{
    self setactionslot(5, "weapon", "rifle_mp");
}
slotzero()
{
    self setactionslot(0, "weapon", "rifle_mp");
}
badoption()
{
    self setactionslot(1, "altweapon");
}
badslotweapon()
{
    self setactionslot(1, "weapon", "spare_mp");
}
secondary()
{
    println(self getoffhandsecondaryclass());
    self setoffhandsecondaryclass("flash");
    println(self getoffhandsecondaryclass());
    self setoffhandsecondaryclass("smoke");
    println(self getoffhandsecondaryclass());
}
badsecondary()
{
    self setoffhandsecondaryclass("frag");
}
nosecondary()
{
    self setoffhandsecondaryclass();
}
drop()
{
    self giveweapon("rifle_mp");
    item = self dropitem("rifle_mp");
    println(self hasweapon("rifle_mp"), " ", getentnum(item) >= 72);
}
notaplayer()
{
    getplayer(1022) giveweapon("rifle_mp");
}
hudself()
{
    newhudelem() giveweapon("rifle_mp");
}
held()
{
    println(self getcurrentweapon(), " ", self getcurrentoffhand());
}
equip()
{
    self giveweapon("rifle_mp");
    self giveweapon("frag_grenade_mp");
    self setspawnweapon("rifle_mp");
}
givenothing()
{
    self giveweapon("nothing_mp");
    self giveweapon("");
    self giveweapon("none", 2);
    self giveweapon("rpg_mp");
    println(self hasweapon("rpg_mp"), self hasweapon("none"), self hasweapon(""));
}
oddcounts()
{
    self giveweapon("rifle_mp");
    self giveweapon("rpg_mp");
    self setweaponammoclip("rifle_mp", 2147483647);
    self setweaponammostock("rifle_mp", 2147483647);
    println(self getweaponammoclip("rifle_mp"), " ", self getweaponammostock("rifle_mp"));
    self setweaponammostock("rifle_mp", -2147483647);
    self setweaponammostock("rpg_mp", -3);
    println(self getweaponammostock("rifle_mp"), " ", self getweaponammoclip("rpg_mp"));
    self setweaponammostock("rpg_mp", 1);
    println(self getweaponammoclip("rpg_mp"), " ", self getweaponammostock("nothing_mp"), " ",
            self getweaponammoclip("nothing_mp"), " ", self getfractionstartammo("nothing_mp"));
    self setweaponammostock("nothing_mp", 5);
}
startfromreserve()
{
    self giveweapon("rifle_mp");
    self setweaponammostock("rifle_mp", 90);
    self setweaponammoclip("rifle_mp", 0);
    self givestartammo("rifle_mp");
    println(self getweaponammoclip("rifle_mp"), " ", self getweaponammostock("rifle_mp"));
    self givemaxammo("rifle_mp");
    println(self getweaponammostock("rifle_mp"));
}
notowned()
{
    self givestartammo("rpg_mp");
    self givemaxammo("rpg_mp");
    self setspawnweapon("rpg_mp");
    println(self getweaponammoclip("rpg_mp"), " ", self getweaponammostock("rpg_mp"), " ",
            self getcurrentweapon(), " ", isdefined(self dropitem("rpg_mp")), isdefined(self dropitem("nothing_mp")));
}
)";

class PlayerWeaponMethods : public PlayerMethodTest
{
protected:
    void SetUp() override { ASSERT_EQ(Start(kScript), ""); }
    size_t CommandCount(int slot) { return GameHarness_ReliableCommands(slot).size(); }
    std::vector<std::string> CommandsSince(int slot, size_t count)
    {
        const std::vector<std::string> all = GameHarness_ReliableCommands(slot);
        return std::vector<std::string>(all.begin() + static_cast<long>(count), all.end());
    }
};

TEST_F(PlayerWeaponMethods, GiveFillsTheClipFromTheStartAmmoAndSendsOneFlash)
{
    const size_t before = CommandCount(0);
    EXPECT_EQ(Run("give"), "30 30\n1 0\n110\n0\n");
    EXPECT_EQ(error, "");
    // The second give of an owned weapon sends nothing; the unregistered one
    // is no weapon once the level has started.
    EXPECT_EQ(CommandsSince(0, before), std::vector<std::string>{"J \"1\""});
    EXPECT_EQ(BG_FindRegisteredWeapon("spare_mp"), 0);
}

// A negative variant is no variant either: it would index before the
// weapon's model list.
TEST_F(PlayerWeaponMethods, AModelVariantWithoutAGunModelGivesModelZero)
{
    PlayerState &ps = g_clients[0].ps;
    for (const char *function : {"givevariant", "givenegativevariant"})
    {
        BG_TakePlayerWeapon(&ps, rifle, true);
        Run(function);
        EXPECT_EQ(error, "") << function;
        EXPECT_TRUE(BG_PlayerHasWeaponBit(ps.weapons, rifle)) << function;
        EXPECT_EQ(ps.weaponModels[rifle], 0) << function;
    }
}

// The weapon registered last is a weapon like the others: owned, listed and
// taken.
TEST_F(PlayerWeaponMethods, TheLastRegisteredWeaponIsOwnedListedAndTaken)
{
    ASSERT_EQ(rpg, BG_GetNumWeapons());
    EXPECT_EQ(Run("lastweapon"), "1 1 rpg_mp\n0\n");
    EXPECT_EQ(error, "");
}

TEST_F(PlayerWeaponMethods, ANegativeStockEmptiesTheReserveAndNoMaximumReadsAsFull)
{
    EXPECT_EQ(Run("negativestock"), "0\n");
    EXPECT_EQ(error, "");
    // A weapon file without a maximum has nothing to measure the reserve
    // against.
    BG_GetWeaponDef(rifle)->maxAmmo = 0;
    EXPECT_EQ(Run("nomaxammo"), "1\n");
    EXPECT_EQ(error, "");
}

TEST_F(PlayerWeaponMethods, AmmoSettersClampAndFractionsReadTheReserve)
{
    EXPECT_EQ(Run("ammo"), "1 0.5\n"   // not owned; 30 of 60 in the reserve
                           "0\n30\n0\n" // -5 empties, 500 fills, an unknown name gives 0
                           "90 1\n"     // the reserve stops at the capacity
                           "0 1\n"      // an empty reserve; the clip and the launcher still hold ammo
                           "0\n"
                           "30 30\n"    // start ammo tops the reserve up and fills the clip
                           "90\n"
                           "2\n");      // a clip-only weapon's stock is its clip
    EXPECT_EQ(error, "");
}

TEST_F(PlayerWeaponMethods, SwitchingListsAndTaking)
{
    const size_t before = CommandCount(0);
    EXPECT_EQ(Run("switching"), "100\nrifle_mp none\nfrag_grenade_mp\n3 rifle_mp gl_mp frag_grenade_mp\n"
                                "1 rifle_mp\n001\n0 none\n");
    EXPECT_EQ(error, "");
    const std::vector<std::string> sent = CommandsSince(0, before);
    // The server folds an unsent select into the next one of its kind.
    EXPECT_EQ(sent, (std::vector<std::string>{"J \"1\"", "a " + std::to_string(rifle), "C " + std::to_string(grenade),
                                              "J \"1\""}));
    EXPECT_TRUE(BG_PlayerHasWeaponBit(g_clients[0].ps.weaponold, rifle));
}

TEST_F(PlayerWeaponMethods, NameErrorsAndSlots)
{
    const struct
    {
        const char *function;
        const char *error;
    } cases[] = {
        {"unknownswitch", "unknown weapon 'nothing_mp'"},
        {"nonenotvalid", "Weapon name \"NONE\" is not valid.\n"},
        {"notprecached",
         "Unknown weapon name \"spare_mp\": script may need to call PreCacheItem(\"spare_mp\") during level init.\n"},
        {"badslot", "Invalid slot (5) given, expecting 1 - 4\n"},
        {"slotzero", "Invalid slot (0) given, expecting 1 - 4\n"},
        {"badoption", "Invalid option: expected \"weapon\", \"altweapon\", or \"nightvision\".\n"},
        {"badslotweapon", "Unknown weapon name \"spare_mp\".\n"},
        {"badsecondary", "Must specify either 'smoke' or 'flash' class to set secondary offhand to.\n"},
        {"nosecondary", "Incorrect number of parameters.\n"},
        {"notaplayer", "entity 1022 is not a player"},
        {"hudself", "not an entity"},
    };
    for (const auto &c : cases)
    {
        Run(c.function);
        EXPECT_EQ(error, c.error) << c.function;
    }
    Run("slots");
    EXPECT_EQ(error, "");
    const PlayerState &ps = g_clients[0].ps;
    EXPECT_EQ(ps.actionSlotType[0], 1);
    EXPECT_EQ(ps.actionSlotParam[0], rifle);
    EXPECT_EQ(ps.actionSlotType[1], 2);
    EXPECT_EQ(ps.actionSlotType[2], 3);
    EXPECT_EQ(ps.actionSlotType[3], 0);
}

TEST_F(PlayerWeaponMethods, SecondaryOffhandClassAndDrop)
{
    EXPECT_EQ(Run("secondary"), "smoke\nflash\nsmoke\n");
    // The default tag is the game's constant name: a drop takes no
    // reference on it that it does not give back.
    const ScrStringId tag = G_ConstScriptString(G_CONST_TAG_WEAPON_RIGHT);
    const int references = Scr_StringRefCount(tag);
    EXPECT_EQ(Run("drop"), "0 1\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Scr_StringRefCount(tag), references);
}
} // namespace

namespace
{
// Only a playing player holds a weapon for the scripts: the dead, the
// spectators and the intermission read "none" whatever the state keeps.
TEST_F(PlayerWeaponMethods, OnlyAPlayingPlayerHoldsAWeapon)
{
    Run("equip");
    ASSERT_EQ(error, "");
    EXPECT_EQ(g_clients[0].ps.weaponstate, 0);
    EXPECT_EQ(Run("held"), "rifle_mp frag_grenade_mp\n");
    for (const int state : {SESS_STATE_DEAD, SESS_STATE_SPECTATOR, SESS_STATE_INTERMISSION})
    {
        g_clients[0].sess.sessionState = state;
        EXPECT_EQ(Run("held"), "none none\n") << state;
        EXPECT_EQ(error, "");
    }
    g_clients[0].sess.sessionState = SESS_STATE_PLAYING;
}

// Names that find no weapon, and classes no player carries, give nothing
// and send nothing.
TEST_F(PlayerWeaponMethods, NothingIsGivenForNoWeaponOrATurretClass)
{
    for (const int weaponClass : {WEAPCLASS_TURRET, WEAPCLASS_NON_PLAYER})
    {
        BG_GetWeaponDef(rpg)->weaponClass = weaponClass;
        const size_t before = CommandCount(0);
        EXPECT_EQ(Run("givenothing"), "000\n") << weaponClass;
        EXPECT_EQ(error, "") << weaponClass;
        EXPECT_TRUE(CommandsSince(0, before).empty()) << weaponClass;
    }
}

// Counts from either end of the integers stop at the clip and the
// capacity, or at 0; a clip-only weapon's stock is its clip.
TEST_F(PlayerWeaponMethods, ExtremeAmmoCountsStopAtTheClipTheCapacityOrZero)
{
    EXPECT_EQ(Run("oddcounts"), "30 90\n0 0\n1 0 0 1\n");
    EXPECT_EQ(error, "");
}

// A weapon that lacks no start ammunition has its clip filled from its
// reserve; the maximum then tops the reserve up again.
TEST_F(PlayerWeaponMethods, StartAmmoFillsTheClipFromAFullReserve)
{
    EXPECT_EQ(Run("startfromreserve"), "30 60\n90\n");
    EXPECT_EQ(error, "");
}

// Ammunition, the spawn weapon and drops of a weapon the player lacks do
// nothing; a drop of an unknown name gives undefined.
TEST_F(PlayerWeaponMethods, AWeaponNotOwnedIsNeitherFilledNorSelectedNorDropped)
{
    const size_t before = CommandCount(0);
    const int entities = level.num_entities;
    EXPECT_EQ(Run("notowned"), "0 0 none 00\n");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(CommandsSince(0, before).empty());
    EXPECT_EQ(level.num_entities, entities);
}

TEST_F(PlayerWeaponMethods, FireEventsKeepTheServersViewKick)
{
    WeaponDef *def = BG_GetWeaponDef(rifle);
    def->hipViewKickPitchMin = def->hipViewKickPitchMax = 2.0f;
    def->hipViewKickYawMin = def->hipViewKickYawMax = 1.0f;
    GameClient &client = g_clients[0];
    client.ps.weapon = rifle;
    G_PlayerStateEventHook(0, EV_RELOAD);
    EXPECT_EQ(client.fireKick.viewKick[0], 0.0f);
    G_PlayerStateEventHook(0, EV_FIRE_WEAPON);
    EXPECT_FLOAT_EQ(client.fireKick.viewKick[0], -2.0f);
    EXPECT_FLOAT_EQ(client.fireKick.viewKick[1], 1.0f);
    G_PlayerStateEventHook(MAX_GAME_CLIENTS, EV_FIRE_WEAPON); // no such client: nothing
    G_PlayerStateEventHook(-1, EV_FIRE_WEAPON);
    // The last shot and the mounted gun kick as well.
    for (const int event : {EV_FIRE_WEAPON_LASTSHOT, EV_FIRE_WEAPON_MG42})
    {
        client.fireKick.viewKick[0] = client.fireKick.viewKick[1] = 0.0f;
        G_PlayerStateEventHook(0, event);
        EXPECT_FLOAT_EQ(client.fireKick.viewKick[0], -2.0f) << event;
    }
}
} // namespace
