// Weapon items: map weapons dropping to the floor, pickup by touch (ammo
// only) and by use (the weapon, with a swap at two primaries), dropped
// weapons and the dropped-weapon limit, the ammunition arithmetic, the item
// config strings and the "give" command.
#include "server_game/g_items.h"

#include "animation/xmodel.h"
#include "player/bg_weapons.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_use.h"
#include "server_game/g_weapon.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/scr_print_capture.h"
#include "tests/support/weapon_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
WeaponTestFile Primary(const std::string &name, const WeaponFileKeys &more = {})
{
    WeaponFileKeys keys = more;
    keys.insert(keys.end(), {{"dropAmmoMin", "10"}, {"dropAmmoMax", "10"}});
    return WeaponFile_Rifle(name, keys);
}

void AddWeapon(const WeaponTestFile &file)
{
    GameHarness_AddPackFiles({{"weapons/mp/" + file.name, WeaponFile_Text(file.keys)}});
}

class GameItems : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddWeapon(Primary("rifle_mp"));
        AddWeapon(Primary("smg_mp", {{"weaponClass", "smg"}}));
        AddWeapon(Primary("carbine_mp", {{"ammoName", "rifle_mp_ammo"}})); // shares the rifle's ammunition
        AddWeapon(Primary("empty_mp", {{"dropAmmoMin", "-1"}, {"dropAmmoMax", "-1"}}));
        AddWeapon(Primary("single_mp", {{"clipSize", "1"}, {"dropAmmoMin", "5"}, {"dropAmmoMax", "5"}}));
        AddWeapon(Primary("noclip_mp", {{"clipSize", "-1"}, {"dropAmmoMin", "5"}, {"dropAmmoMax", "5"}}));
        AddWeapon(Primary("wide_mp", {{"dropAmmoMin", "-2147483648"}, {"dropAmmoMax", "2147483647"}}));
        const WeaponFileKeys offhand = {{"weaponType", "grenade"}, {"weaponClass", "grenade"},
                                        {"inventoryType", "offhand"}, {"clipSize", "1"}, {"maxAmmo", "2"},
                                        {"fuseTime", "3"}};
        WeaponFileKeys smoke = offhand;
        smoke.insert(smoke.begin(), {{"offhandClass", "Smoke Grenade"}, {"ammoName", "smoke"}, {"clipName", "smoke"}});
        WeaponFileKeys flash = offhand;
        flash.insert(flash.begin(), {{"offhandClass", "Flash Grenade"}, {"ammoName", "flash"}, {"clipName", "flash"}});
        AddWeapon({"smoke_mp", smoke});
        AddWeapon({"flash_mp", flash});
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    // The room with the map's weapons after the world, one client spawned at
    // the centre.
    void Start(const std::string &blocks = "")
    {
        std::string error;
        const std::string text = "{\n\"classname\" \"worldspawn\"\n}\n" + blocks;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, text.c_str(), &error)) << error;
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Picker"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, 0.0f, 0.0f, 0.125f, 0.0f);
        player = &g_entities[0];
        ps = &g_clients[0].ps;
        // The test's one model, precached as the level start does.
        level.initializing = 1;
        G_ModelIndex("item_test_model");
        level.initializing = 0;
    }
    // The weapon registered as the level would; model loading is the
    // models' own, so one small model serves as every gun and world model.
    int Weapon(const char *name)
    {
        static XModel model = [] {
            XModel m = {};
            m.name = "item_test_model";
            return m;
        }();
        const int weapon = G_FindItemWeapon(name, true);
        EXPECT_NE(weapon, 0) << name;
        WeaponDef *def = BG_GetWeaponDef(weapon);
        def->gunModel[0] = &model;
        def->worldModel[0] = &model;
        return weapon;
    }
    // A weapon item lying at a point, as the "give" command spawns one.
    gentity *ItemAt(int weapon, float x, float y)
    {
        gentity *item = G_Spawn();
        const float at[3] = {x, y, 1.0f};
        G_SetEntityOrigin(item, at);
        G_SpawnWeaponItem(weapon, item);
        return item;
    }
    int Reserve(int weapon) { return ps->ammo[BG_GetWeaponDef(weapon)->ammoIndex]; }
    int Clip(int weapon) { return ps->ammoclip[BG_GetWeaponDef(weapon)->clipIndex]; }
    void Give(int weapon, int reserve, int clip)
    {
        ASSERT_EQ(G_GivePlayerWeapon(weapon, ps, 0), 1);
        ps->ammo[BG_GetWeaponDef(weapon)->ammoIndex] = reserve;
        ps->ammoclip[BG_GetWeaponDef(weapon)->clipIndex] = clip;
    }
    bool Owns(int weapon) { return BG_PlayerHasWeaponBit(ps->weapons, weapon); }
    std::string Messages()
    {
        std::string all;
        for (const std::string &command : GameHarness_ReliableCommands(0))
            all += command + "\n";
        return all;
    }

    GameHarness harness;
    gentity *player = nullptr;
    PlayerState *ps = nullptr;
};

TEST_F(GameItems, AMapWeaponDropsToTheFloorAndLiesOnItsSide)
{
    Start("{\n\"classname\" \"weapon_rifle_mp\"\n\"origin\" \"200 0 40\"\n}\n"
          "{\n\"classname\" \"weapon_smg_mp\"\n\"origin\" \"-200 0 40\"\n\"spawnflags\" \"1\"\n}\n");
    gentity *rifle = GameHarness_FindClass("weapon_rifle_mp");
    gentity *hanging = GameHarness_FindClass("weapon_smg_mp");
    ASSERT_TRUE(rifle && hanging);
    GameHarness_Frame(&harness, 50);
    GameHarness_Frame(&harness, 100);
    EXPECT_EQ(rifle->handler, ENT_HANDLER_ITEM);
    EXPECT_NEAR(rifle->currentOrigin[2], 1.0f, 0.2f); // the box's bottom on the floor
    EXPECT_NEAR(rifle->currentAngles[2], 90.0f, 0.01f);
    EXPECT_EQ(rifle->state.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_NEAR(hanging->currentOrigin[2], 40.0f, 0.01f); // suspended
    EXPECT_EQ(rifle->contents, ITEM_CONTENTS);
    EXPECT_EQ(rifle->state.clientNum, ITEM_NO_DROPPER);
    const ItemSlot &slot = G_ItemSlots(rifle)[0];
    EXPECT_EQ(slot.reserve + slot.clip, 10); // dropAmmoMin = dropAmmoMax = 10

    // The level's weapons in the two item config strings.
    const std::string list = GameHarness_Configstring(CS_WEAPON_LIST);
    EXPECT_NE(list.find("rifle_mp"), std::string::npos) << list;
    EXPECT_NE(list.find("smg_mp"), std::string::npos) << list;
    const std::string bits = GameHarness_Configstring(CS_ITEMS_REGISTERED);
    ASSERT_EQ(bits.size(), 32u) << bits;
    EXPECT_TRUE(std::stoi(bits.substr(0, 1), nullptr, 16) & 1) << bits; // item 0 is always marked
    const int weapon = G_FindItemWeapon("rifle_mp", false);
    EXPECT_TRUE((std::stoi(bits.substr(weapon / 4, 1), nullptr, 16) >> (weapon % 4)) & 1) << bits;
}

TEST_F(GameItems, AMapWeaponInSolidIsRemoved)
{
    // Inside the 16-thick wall at x = 512: 15 units lower is inside it too.
    ScrPrintCapture capture;
    Start("{\n\"classname\" \"weapon_rifle_mp\"\n\"origin\" \"520 0 100\"\n}\n");
    GameHarness_Frame(&harness, 150);
    EXPECT_FALSE(GameHarness_FindClass("weapon_rifle_mp"));
    EXPECT_NE(capture.Stop().find("FinishSpawningItem: weapon_rifle_mp startsolid at (520 0 100)"), std::string::npos);
}

TEST_F(GameItems, RandomAmmoOfMapWeapons)
{
    Start();
    gentity *empty = ItemAt(Weapon("empty_mp"), 50, 0);
    EXPECT_EQ(G_ItemSlots(empty)[0].reserve, 0);
    EXPECT_EQ(G_ItemSlots(empty)[0].clip, 0);
    gentity *single = ItemAt(Weapon("single_mp"), 60, 0);
    EXPECT_EQ(G_ItemSlots(single)[0].clip, 1);
    EXPECT_EQ(G_ItemSlots(single)[0].reserve, 4);
    // A clip size of -1 and the widest range a weapon file can give: no
    // division by zero, no overflow, and the counts stay as drawn.
    gentity *noClip = ItemAt(Weapon("noclip_mp"), 70, 0);
    EXPECT_EQ(G_ItemSlots(noClip)[0].clip, 0);
    EXPECT_EQ(G_ItemSlots(noClip)[0].reserve, 5);
    gentity *wide = ItemAt(Weapon("wide_mp"), 80, 0);
    EXPECT_GE(G_ItemSlots(wide)[0].reserve, 0);
    EXPECT_GE(G_ItemSlots(wide)[0].clip, 0);
}

TEST_F(GameItems, WalkingOverTakesAmmoOnlyOfCarriedWeapons)
{
    Start();
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp"), carbine = Weapon("carbine_mp");
    // Neither the weapon nor its ammunition: nothing happens, the item stays.
    gentity *stranger = ItemAt(smg, 10, 0);
    G_ItemTouch(stranger, player, 1);
    EXPECT_TRUE(stranger->inUse);
    EXPECT_FALSE(Owns(smg));

    // The carried weapon: reserve and clip are taken and the item is spent.
    Give(rifle, 0, 0);
    gentity *same = ItemAt(rifle, 10, 0);
    G_ItemSlots(same)[0] = {20, 5, rifle};
    G_ItemTouch(same, player, 1);
    EXPECT_FALSE(same->inUse);
    EXPECT_EQ(Reserve(rifle), 25);

    // A weapon that only shares the ammunition: the reserve only, the item stays.
    gentity *sharing = ItemAt(carbine, 10, 0);
    G_ItemSlots(sharing)[0] = {7, 9, carbine};
    G_ItemTouch(sharing, player, 1);
    EXPECT_TRUE(sharing->inUse);
    EXPECT_EQ(Reserve(rifle), 32);
    EXPECT_EQ(G_ItemSlots(sharing)[0].reserve, 0);
    EXPECT_EQ(G_ItemSlots(sharing)[0].clip, 9);
    EXPECT_FALSE(Owns(carbine));
}

// What a pickup tells: the refusal messages, the ammunition prints, the
// pickup event with the weapon as its parameter, and the game log line; a
// dead player and one taken while a client is being spawned take nothing.
TEST_F(GameItems, APickupReportsWhatWasTaken)
{
    Start();
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp");
    Dvar_AssignBoolByName("pickupPrints", true);
    Give(rifle, 0, 0);
    ps->weapon = rifle;
    const std::string guid = SV_GetClientGuid(0) ? SV_GetClientGuid(0) : "";
    const struct
    {
        const char *what;
        int weapon;
        int ammoOnly;
        int health;
        bool spawning;
        bool weaponLowered;
        const char *message; // a part of the messages, "" for none
        bool taken;          // an event and a log line
    } cases[] = {
        {"walks over his rifle", rifle, 1, 100, false, false, "f \"GAME_PICKUP_AMMO\x14rifle_mp\"", true},
        {"uses his rifle", rifle, 0, 100, false, false, "f \"GAME_PICKUP_CANTCARRYMOREAMMO\x14rifle_mp\"", false},
        {"uses an smg, weapon lowered", smg, 0, 100, false, true, "f \"GAME_CANT_GET_PRIMARY_WEAP_MESSAGE\"", false},
        {"walks over an smg", smg, 1, 100, false, false, "", false},
        {"dead", rifle, 1, 0, false, false, "", false},
        {"while a client is being spawned", rifle, 1, 100, true, false, "", false},
    };
    for (const auto &c : cases)
    {
        ps->ammo[BG_GetWeaponDef(rifle)->ammoIndex] = 0;
        player->health = c.health;
        level.spawningClient = c.spawning ? 1 : 0;
        ps->weapFlags = c.weaponLowered ? 0x80 : 0; // the weapon lowered
        const int sequence = ps->eventSequence;
        const size_t logged = GameHarness_GameLog().size();
        const int sent = svs.clients[0].reliableSequence;
        gentity *item = ItemAt(c.weapon, 10, 0);
        G_ItemSlots(item)[0] = {20, 5, c.weapon};
        G_ItemTouch(item, player, c.ammoOnly);
        level.spawningClient = 0;
        std::string messages;
        for (int i = sent + 1; i <= svs.clients[0].reliableSequence; ++i)
            messages += svs.clients[0].reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)].text + std::string("\n");
        if (c.message[0])
        {
            EXPECT_NE(messages.find(c.message), std::string::npos) << c.what << ": " << messages;
        }
        else
        {
            EXPECT_EQ(messages.find("f \""), std::string::npos) << c.what << ": " << messages;
        }
        const std::string log = GameHarness_GameLog().substr(logged);
        if (c.taken)
        {
            EXPECT_FALSE(item->inUse) << c.what;
            EXPECT_EQ(Reserve(rifle), 25) << c.what;
            ASSERT_EQ(ps->eventSequence, (sequence + 1) & 0xFF) << c.what;
            EXPECT_EQ(ps->events[sequence & 3], EV_ITEM_PICKUP) << c.what;
            EXPECT_EQ(ps->eventParms[sequence & 3], rifle) << c.what;
            EXPECT_NE(log.find("Weapon;" + guid + ";0;Picker;rifle_mp\n"), std::string::npos) << c.what << ": " << log;
        }
        else
        {
            EXPECT_TRUE(item->inUse) << c.what;
            EXPECT_EQ(Reserve(rifle), 0) << c.what;
            EXPECT_EQ(ps->eventSequence, sequence) << c.what;
            EXPECT_EQ(log.find("Weapon;"), std::string::npos) << c.what << ": " << log;
            G_ReleaseEntity(item);
        }
    }
}

// A live grenade on the ground is taken by use only: the taker gets the ammo
// pickup event, the grenade "trigger" (with the taker) and then "death", and
// it is gone; walking over it leaves it.
TEST_F(GameItems, ALiveGrenadeIsPickedUpByUse)
{
    AddWeapon({"frag_mp", {{"weaponType", "grenade"}, {"weaponClass", "grenade"}, {"inventoryType", "offhand"},
                           {"offhandClass", "Frag Grenade"}, {"ammoName", "frag"}, {"clipName", "frag"},
                           {"clipSize", "1"}, {"maxAmmo", "2"}, {"fuseTime", "3"}}});
    Start();
    const int frag = Weapon("frag_mp");
    static std::vector<std::string> notifies;
    notifies.clear();
    G_SetScriptEventHook([](int entityNumber, const char *name, int paramEntity, const char *, const char *) {
        if (entityNumber >= ENTITYNUM_FIRST_SPAWNED)
            notifies.push_back(std::string(name) + " " + std::to_string(paramEntity));
    });
    gentity *grenade = G_Spawn();
    grenade->state.eType = ET_MISSILE;
    grenade->state.index = frag;
    grenade->state.clientNum = ITEM_NO_DROPPER;
    grenade->handler = ENT_HANDLER_GRENADE;
    const int sequence = ps->eventSequence;
    G_ItemTouch(grenade, player, 1);
    EXPECT_TRUE(grenade->inUse) << "walking over it";
    EXPECT_TRUE(notifies.empty());
    G_ItemTouch(grenade, player, 0);
    G_SetScriptEventHook(nullptr);
    EXPECT_FALSE(grenade->inUse);
    const std::vector<std::string> expected = {"trigger 0", "death " + std::to_string(SCR_NOTIFY_NO_ENTITY)};
    EXPECT_EQ(notifies, expected);
    ASSERT_EQ(ps->eventSequence, (sequence + 1) & 0xFF);
    EXPECT_EQ(ps->events[sequence & 3], EV_AMMO_PICKUP);
    EXPECT_EQ(ps->eventParms[sequence & 3], frag);
    EXPECT_FALSE(Owns(frag)) << "the grenade is not the player's weapon";
}

TEST_F(GameItems, UsingTakesTheWeaponAndSwapsAtTwoPrimaries)
{
    Start();
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp"), single = Weapon("single_mp");
    gentity *first = ItemAt(rifle, 10, 0);
    G_ItemSlots(first)[0] = {40, -1, rifle}; // -1: the clip is filled from the reserve
    G_ItemTouch(first, player, 0);
    EXPECT_FALSE(first->inUse);
    ASSERT_TRUE(Owns(rifle));
    EXPECT_EQ(Clip(rifle), 30);
    EXPECT_EQ(Reserve(rifle), 10);
    EXPECT_NE(Messages().find("a " + std::to_string(rifle)), std::string::npos) << Messages();

    Give(smg, 10, 10);
    ps->weapon = rifle;
    gentity *third = ItemAt(single, -30, 20);
    G_ItemTouch(third, player, 0);
    EXPECT_FALSE(third->inUse);
    EXPECT_TRUE(Owns(single));
    EXPECT_FALSE(Owns(rifle));
    // The rifle lies where the item lay, with its clip and the reserve no other weapon holds.
    gentity *dropped = GameHarness_FindClass("weapon_rifle_mp");
    ASSERT_TRUE(dropped);
    EXPECT_NEAR(dropped->currentOrigin[0], -30.0f, 0.01f);
    EXPECT_NEAR(dropped->currentOrigin[1], 20.0f, 0.01f);
    EXPECT_EQ(G_ItemSlots(dropped)[0].clip, 30);
    EXPECT_EQ(G_ItemSlots(dropped)[0].reserve, 10);

    // With no primary in the hands there is nothing to swap.
    ps->weapon = 0;
    gentity *fourth = ItemAt(rifle, 10, 0);
    G_ItemTouch(fourth, player, 0);
    EXPECT_TRUE(fourth->inUse);
    EXPECT_NE(Messages().find("GAME_CANT_GET_PRIMARY_WEAP_MESSAGE"), std::string::npos);

    // In the middle of a switch (the hands name a weapon not carried) a
    // primary is not taken, even with room for it.
    BG_TakePlayerWeapon(ps, single, false);
    ASSERT_EQ(BG_CountPrimaryWeapons(ps), 1);
    ps->weapon = rifle;
    G_ItemTouch(fourth, player, 0);
    EXPECT_TRUE(fourth->inUse);
    EXPECT_FALSE(Owns(rifle));
}

// A swap hands back what the new weapon can use of the dropped weapon's
// reserve, out of the dropped item; the picked-up item is not given twice.
TEST_F(GameItems, ASwapGivesBackTheDroppedWeaponsUsableReserve)
{
    Start();
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp"), carbine = Weapon("carbine_mp");
    Give(smg, 10, 10);
    Give(rifle, 20, 30);
    ps->weapon = rifle;
    gentity *item = ItemAt(carbine, -30, 20);
    G_ItemSlots(item)[0] = {5, 10, carbine};
    G_ItemTouch(item, player, 0);
    ASSERT_TRUE(Owns(carbine));
    EXPECT_EQ(Clip(carbine), 10);
    EXPECT_EQ(Reserve(carbine), 25); // 5 from the item, 20 back from the dropped rifle
    gentity *dropped = GameHarness_FindClass("weapon_rifle_mp");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(G_ItemSlots(dropped)[0].reserve, 0);
    EXPECT_EQ(G_ItemSlots(dropped)[0].clip, 30);
}

// The taken item's "trigger" names the player and the weapon item dropped in
// exchange (the entity, so a waiter can follow it).
TEST_F(GameItems, ATakenItemsTriggerNamesTheDroppedItem)
{
    Start();
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp"), carbine = Weapon("carbine_mp");
    Give(smg, 10, 10);
    Give(rifle, 20, 30);
    ps->weapon = rifle;
    gentity *item = ItemAt(carbine, -30, 20);
    static std::vector<std::string> triggers;
    triggers.clear();
    G_SetScriptEventHook([](int entityNumber, const char *name, int paramEntity, const char *param0, const char *) {
        if (!strcmp(name, "trigger"))
            triggers.push_back(std::to_string(entityNumber) + " " + std::to_string(paramEntity) + " " +
                               (param0 ? param0 : "undefined"));
    });
    G_ItemTouch(item, player, 0);
    gentity *dropped = GameHarness_FindClass("weapon_rifle_mp");
    ASSERT_TRUE(dropped);
    G_SetScriptEventHook(nullptr);
    const std::vector<std::string> expected = {
        std::to_string(G_EntityNumber(item)) + " 0 " + std::to_string(G_EntityNumber(dropped)),
    };
    EXPECT_EQ(triggers, expected);
}

// A level script waiting on the item receives the dropped item itself.
TEST_F(GameItems, AScriptWaitingOnTheTakenItemGetsTheDroppedItem)
{
    GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", R"(
main()
{
    thread watch();
}

watch()
{
    item = getent("pickme", "targetname");
    item waittill("trigger", player, dropped);
    game["taker"] = player getentitynumber();
    game["dropped"] = dropped.classname;
}
)"}});
    Start("{\n\"classname\" \"weapon_carbine_mp\"\n\"targetname\" \"pickme\"\n\"origin\" \"-30 20 40\"\n}\n");
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp");
    Give(smg, 10, 10);
    Give(rifle, 20, 30);
    ps->weapon = rifle;
    gentity *item = GameHarness_FindClass("weapon_carbine_mp");
    ASSERT_TRUE(item);
    G_ItemTouch(item, player, 0);
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameHarness_GameValue("taker"), "0") << GameHarness_LastScriptError();
    EXPECT_EQ(GameHarness_GameValue("dropped"), "weapon_rifle_mp") << GameHarness_LastScriptError();
}

// A script waiting on the item's "trigger" may delete it; the player still
// gets the command to select the weapon taken.
TEST_F(GameItems, AnItemFreedByItsTriggerWaiterStillSelectsTheWeapon)
{
    Start();
    const int rifle = Weapon("rifle_mp");
    gentity *item = ItemAt(rifle, 10, 0);
    G_SetScriptEventHook([](int entityNumber, const char *name, int, const char *, const char *) {
        if (!strcmp(name, "trigger") && g_entities[entityNumber].inUse)
            G_ReleaseEntity(&g_entities[entityNumber]);
    });
    G_ItemTouch(item, player, 0);
    G_SetScriptEventHook(nullptr);
    EXPECT_FALSE(item->inUse);
    EXPECT_TRUE(Owns(rifle));
    EXPECT_NE(Messages().find("a " + std::to_string(rifle)), std::string::npos) << Messages();
}

TEST_F(GameItems, AWeaponItemHintsOnlyWhatCanBeTaken)
{
    Start();
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp"), single = Weapon("single_mp");
    const int smoke = Weapon("smoke_mp");
    gentity *item = ItemAt(rifle, 40, 0);
    EXPECT_TRUE(G_EntityHasModelInstance(item));
    const struct
    {
        std::vector<int> carried;
        int inHand;
        bool hinted;
    } cases[] = {
        {{smg}, smg, true},
        {{smg, single}, smg, true},     // the one in the hands is swapped
        {{smg, smoke}, smoke, true},     // one primary: the rifle is added
        {{smg, single, smoke}, smoke, false}, // two primaries and none in the hands
        {{rifle}, rifle, false},         // already carried
    };
    for (const auto &c : cases)
    {
        memset(ps->weapons, 0, sizeof(ps->weapons));
        for (int weapon : c.carried)
            Give(weapon, 10, 10);
        ps->weapon = c.inHand;
        G_UpdateClientUseHint(player);
        EXPECT_EQ(ps->cursorHint, c.hinted ? rifle + 4 : 0) << c.carried.size() << " " << c.inHand;
        if (c.hinted)
        {
            EXPECT_EQ(ps->cursorHintEntIndex, G_EntityNumber(item));
        }
    }
    // The player's own dropped weapon cannot be grabbed yet: no hint.
    memset(ps->weapons, 0, sizeof(ps->weapons));
    Give(smg, 10, 10);
    ps->weapon = smg;
    item->state.clientNum = 0;
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps->cursorHint, 0) << "the dropper's own weapon";

    // The weapon registered last is hinted like any other.
    const int newest = Weapon("carbine_mp");
    ASSERT_EQ(newest, BG_GetNumWeapons());
    gentity *newestItem = ItemAt(newest, 40, 0);
    G_UpdateClientUseHint(player);
    EXPECT_EQ(ps->cursorHint, newest + 4);
    EXPECT_EQ(ps->cursorHintEntIndex, G_EntityNumber(newestItem));
}

TEST_F(GameItems, AMissingWorldModelShowsTheDefaultWeapon)
{
    Start();
    const float mins[3] = {-4, -4, -4}, maxs[3] = {4, 4, 4};
    XModelTest_DefineBoxModel("defaultweapon", mins, maxs, 1);
    XModelTest_DefineBoxModel("found_gun_world", mins, maxs, 1);
    // The weapon file's world models as the weapon loader left them.
    const int rifle = Weapon("rifle_mp");
    static XModel lostModel = {}, foundModel = {};
    lostModel.name = "lost_gun_world";
    foundModel.name = "found_gun_world";
    WeaponDef *def = BG_GetWeaponDef(rifle);
    def->worldModel[0] = &lostModel;
    def->worldModel[1] = &foundModel;
    level.initializing = 1;
    G_RegisterWeaponForGame(rifle);
    level.initializing = 0;
    const int lost = G_ModelIndex("lost_gun_world");
    const int found = G_ModelIndex("found_gun_world");
    ASSERT_TRUE(lost > 0 && found > 0);
    // The index keeps its name and shows the default weapon, also to later loads by that name.
    EXPECT_EQ(GameHarness_Configstring(CS_MODELS + lost), "lost_gun_world");
    XModel *shown = SV_LoadXModelByName("defaultweapon");
    EXPECT_EQ(G_CachedModel(lost), shown);
    EXPECT_EQ(SV_LoadXModelByName("lost_gun_world"), shown);
    EXPECT_FALSE(G_ModelIsMissing(lost));
    EXPECT_EQ(G_CachedModel(found), SV_LoadXModelByName("found_gun_world"));
    EXPECT_NE(G_CachedModel(found), shown);
}

TEST_F(GameItems, SmokeAndFlashGoOnlyToTheirSecondaryOffhand)
{
    Start();
    const int smoke = Weapon("smoke_mp"), flash = Weapon("flash_mp");
    ps->offhandSecondary = 0;
    gentity *f = ItemAt(flash, 10, 0);
    G_ItemTouch(f, player, 0);
    EXPECT_TRUE(f->inUse);
    EXPECT_FALSE(Owns(flash));
    gentity *s = ItemAt(smoke, 10, 0);
    G_ItemTouch(s, player, 0);
    EXPECT_FALSE(s->inUse);
    EXPECT_TRUE(Owns(smoke));
    // An offhand grenade taken is not selected into the hands.
    EXPECT_EQ(Messages().find("a " + std::to_string(smoke) + "\n"), std::string::npos) << Messages();
}

TEST_F(GameItems, ADroppedWeaponFliesLandsAndWaitsASecondForItsDropper)
{
    Start();
    const int rifle = Weapon("rifle_mp"), smg = Weapon("smg_mp");
    Give(rifle, 50, 12);
    Give(smg, 0, 0);
    gentity *item = Drop_Weapon(player, rifle, 0, 0);
    ASSERT_TRUE(item);
    EXPECT_FALSE(Owns(rifle));
    EXPECT_EQ(item->state.clientNum, 0);
    EXPECT_EQ(G_ItemSlots(item)[0].reserve, 50);
    EXPECT_EQ(G_ItemSlots(item)[0].clip, 12);
    EXPECT_EQ(item->state.lerp.pos.trType, TR_GRAVITY);
    // The dropper cannot take it back at once, and gets no refusal message.
    G_ItemTouch(item, player, 0);
    EXPECT_TRUE(item->inUse);
    EXPECT_EQ(Messages().find("GAME_"), std::string::npos) << Messages();
    for (int i = 0; i < 30; ++i)
        GameHarness_Frame(&harness, 50);
    ASSERT_TRUE(item->inUse);
    EXPECT_EQ(item->state.clientNum, ITEM_NO_DROPPER);
    EXPECT_EQ(item->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_NEAR(item->currentOrigin[2], 1.0f, 0.2f);
    G_ItemTouch(item, player, 0);
    EXPECT_FALSE(item->inUse);
    EXPECT_TRUE(Owns(rifle));

    // Nothing worth dropping: the weapon is only taken away.
    ASSERT_TRUE(Owns(smg));
    EXPECT_EQ(Drop_Weapon(player, smg, 0, 0), nullptr);
    EXPECT_FALSE(Owns(smg));
}

// A drop from a tag starts at the tag's place in the world: turned with the
// player, not against him.
TEST_F(GameItems, AWeaponDroppedFromATagLeavesFromTheTagOfATurnedPlayer)
{
    std::map<std::string, std::string> files;
    for (const FsTestZipEntry &file : XModelTest_InstalledWeaponModelFiles())
        files[file.name] = file.data;
    GameHarness_SetGameScripts(files);
    Start();
    GameHarness_Spawn(&harness, 0, 0.0f, 0.0f, 0.125f, 90.0f);
    level.initializing = 1;
    player->model = static_cast<uint16_t>(G_ModelIndex("vl_weapon_world"));
    level.initializing = 0;
    // The player's model instance follows his model at the end of a frame.
    GameHarness_Frame(&harness, 50);
    const int rifle = Weapon("rifle_mp");
    Give(rifle, 50, 12);
    const ScrStringId tag = Scr_FindStringIdOfText("tag_flash");
    ASSERT_NE(tag, 0u);
    gentity *item = Drop_Weapon(player, rifle, 0, tag);
    ASSERT_TRUE(item);
    // tag_flash lies 24 forward and 2 up of the model's origin; facing +y.
    EXPECT_NEAR(item->currentOrigin[0], player->currentOrigin[0], 0.01f);
    EXPECT_NEAR(item->currentOrigin[1], player->currentOrigin[1] + 24.0f, 0.01f);
    EXPECT_NEAR(item->currentOrigin[2], player->currentOrigin[2] + 2.0f, 0.01f);
}

TEST_F(GameItems, TheDroppedWeaponLimitFreesTheFarthestWeapon)
{
    Start();
    Dvar_AssignIntByName("g_maxDroppedWeapons", 2);
    const int rifle = Weapon("rifle_mp");
    const float velocity[3] = {0, 0, 0};
    const float angles[3] = {0, 0, 0};
    const float near[3] = {50, 0, 1}, far[3] = {400, 0, 1}, next[3] = {80, 0, 1};
    gentity *a = G_SpawnDroppedItem(rifle, near, angles, velocity, ITEM_NO_DROPPER);
    gentity *b = G_SpawnDroppedItem(rifle, far, angles, velocity, ITEM_NO_DROPPER);
    const int reuseA = a->reuseCount, reuseB = b->reuseCount;
    gentity *c = G_SpawnDroppedItem(rifle, next, angles, velocity, ITEM_NO_DROPPER);
    EXPECT_TRUE(c->inUse);
    EXPECT_TRUE(a->inUse && a->reuseCount == reuseA);
    EXPECT_FALSE(b->inUse && b->reuseCount == reuseB);

    // Weapons being picked up are never chosen: the farthest one left goes.
    a->flags |= FL_ITEM_PICKUP_IN_PROGRESS;
    const int reuseC = c->reuseCount;
    G_SpawnDroppedItem(rifle, far, angles, velocity, ITEM_NO_DROPPER);
    EXPECT_TRUE(a->inUse && a->reuseCount == reuseA);
    EXPECT_FALSE(c->inUse && c->reuseCount == reuseC);

    // With every slot under pickup or exempt, the fallback still never takes
    // an item being picked up.
    gentity *d = G_EntityHandleTarget(&level.droppedWeapons[0]) == a ? G_EntityHandleTarget(&level.droppedWeapons[1])
                                                                      : G_EntityHandleTarget(&level.droppedWeapons[0]);
    ASSERT_TRUE(d);
    BG_GetWeaponDef(rifle)->avoidDropCleanup = 1;
    const int reuseD = d->reuseCount;
    G_SpawnDroppedItem(rifle, far, angles, velocity, ITEM_NO_DROPPER);
    EXPECT_TRUE(a->inUse && a->reuseCount == reuseA);
    EXPECT_FALSE(d->inUse && d->reuseCount == reuseD);
    d = G_SpawnDroppedItem(rifle, far, angles, velocity, ITEM_NO_DROPPER);
    d->flags |= FL_ITEM_PICKUP_IN_PROGRESS;
    EXPECT_TRUE(G_SpawnDroppedItem(rifle, far, angles, velocity, ITEM_NO_DROPPER)->inUse);
    EXPECT_TRUE(a->inUse && a->reuseCount == reuseA);
    EXPECT_TRUE(d->inUse);
}

// The limit measures from playing clients only: a spectator beside the far
// weapon does not keep it.
TEST_F(GameItems, TheDroppedWeaponLimitLooksOnlyAtPlayingClients)
{
    Start();
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "Watcher"), "");
    GameHarness_Begin(&harness, 1);
    gentity *watcher = &g_entities[1];
    ASSERT_NE(watcher->client->sess.sessionState, SESS_STATE_PLAYING);
    Dvar_AssignIntByName("g_maxDroppedWeapons", 2);
    const int rifle = Weapon("rifle_mp");
    const float velocity[3] = {0, 0, 0}, angles[3] = {0, 0, 0};
    const float near[3] = {50, 0, 1}, far[3] = {400, 0, 1}, next[3] = {80, 0, 1};
    const float watching[3] = {400, 5, 1};
    G_SetEntityOrigin(watcher, watching);
    gentity *a = G_SpawnDroppedItem(rifle, near, angles, velocity, ITEM_NO_DROPPER);
    gentity *b = G_SpawnDroppedItem(rifle, far, angles, velocity, ITEM_NO_DROPPER);
    const int reuseA = a->reuseCount, reuseB = b->reuseCount;
    G_SpawnDroppedItem(rifle, next, angles, velocity, ITEM_NO_DROPPER);
    EXPECT_TRUE(G_SameEntity(a, reuseA));
    EXPECT_FALSE(G_SameEntity(b, reuseB)) << "the spectator beside it does not count";
}

TEST_F(GameItems, AmmoArithmetic)
{
    Start();
    const int rifle = Weapon("rifle_mp");
    // Not owned, no shared ammunition: nothing.
    EXPECT_EQ(G_AddWeaponAmmo(ps, rifle, 0, 10, false), 0);
    Give(rifle, 80, 25);
    // The reserve is capped at maxAmmo 90; the gain is what went in.
    EXPECT_EQ(G_AddWeaponAmmo(ps, rifle, 0, 20, false), 10);
    EXPECT_EQ(Reserve(rifle), 90);
    // A clip fill moves what the clip lacks out of the reserve.
    EXPECT_EQ(G_AddWeaponAmmo(ps, rifle, 0, 0, true), 0);
    EXPECT_EQ(Clip(rifle), 30);
    EXPECT_EQ(Reserve(rifle), 85);
    // One over the cap is cut back; a negative count takes at most the reserve.
    EXPECT_EQ(G_AddWeaponAmmo(ps, rifle, 0, 6, false), 5);
    EXPECT_EQ(Reserve(rifle), 90);
    EXPECT_EQ(G_AddWeaponAmmo(ps, rifle, 0, -91, false), -90);
    EXPECT_EQ(Reserve(rifle), 0);
    // A clip one over its size is cut back to it.
    ps->ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 31;
    EXPECT_EQ(G_AddWeaponAmmo(ps, rifle, 0, 0, false), -1);
    EXPECT_EQ(Clip(rifle), 30);
    // A clip fill takes no more than the reserve holds, when one short too.
    ps->ammoclip[BG_GetWeaponDef(rifle)->clipIndex] = 25;
    ps->ammo[BG_GetWeaponDef(rifle)->ammoIndex] = 4;
    G_FillClipFromReserve(rifle, ps);
    EXPECT_EQ(Clip(rifle), 29);
    EXPECT_EQ(Reserve(rifle), 0);
    ps->weapon = rifle;
    EXPECT_EQ(G_CurrentPrimaryWeapon(ps), rifle);
}

// Under a shared cap the reserve gained is cut to the group's room, not only
// to the weapon's own capacity.
TEST_F(GameItems, AmmoUnderASharedCap)
{
    AddWeapon(Primary("capa_mp", {{"ammoName", "capa"}, {"sharedAmmoCapName", "cap"}, {"sharedAmmoCap", "100"}}));
    AddWeapon(Primary("capb_mp", {{"ammoName", "capb"}, {"sharedAmmoCapName", "cap"}, {"sharedAmmoCap", "100"}}));
    Start();
    const int a = Weapon("capa_mp"), b = Weapon("capb_mp");
    Give(a, 60, 0);
    Give(b, 30, 0);
    EXPECT_EQ(G_AddWeaponAmmo(ps, a, 0, 50, false), 10);
    EXPECT_EQ(Reserve(a), 70);
    EXPECT_EQ(Reserve(b), 30);
    EXPECT_EQ(G_AddWeaponAmmo(ps, b, 0, 5, false), 0) << "the group is full";
    EXPECT_EQ(Reserve(b), 30);
}

// Dropping the alternate mode drops the weapon it belongs to, both slots
// filled; an alternate mode that names no weapon drops nothing.
TEST_F(GameItems, DroppingAnAlternateModeDropsItsWeapon)
{
    AddWeapon(Primary("glrifle_mp", {{"altWeapon", "gl_mp"}}));
    AddWeapon(Primary("gl_mp", {{"inventoryType", "altmode"}, {"altWeapon", "glrifle_mp"}, {"ammoName", "gl"},
                                {"clipName", "gl"}, {"clipSize", "1"}, {"maxAmmo", "3"}}));
    AddWeapon(Primary("orphan_mp", {{"inventoryType", "altmode"}, {"ammoName", "orphan"}, {"clipName", "orphan"}}));
    Start();
    const int rifle = Weapon("glrifle_mp"), gl = Weapon("gl_mp"), orphan = Weapon("orphan_mp");
    Give(rifle, 50, 12); // its alternate mode comes with it
    ASSERT_TRUE(Owns(gl));
    ps->ammo[BG_GetWeaponDef(gl)->ammoIndex] = 2;
    ps->ammoclip[BG_GetWeaponDef(gl)->clipIndex] = 1;
    Give(orphan, 5, 5);
    ps->weapon = gl;
    gentity *item = Drop_Weapon(player, gl, 0, 0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->state.index, rifle);
    EXPECT_STREQ(Scr_StringText(item->classname), "weapon_glrifle_mp");
    EXPECT_FALSE(Owns(rifle));
    EXPECT_FALSE(Owns(gl));
    const ItemSlot &first = G_ItemSlots(item)[0], &second = G_ItemSlots(item)[1];
    EXPECT_EQ(first.itemIndex, rifle);
    EXPECT_EQ(first.reserve, 50);
    EXPECT_EQ(first.clip, 12);
    EXPECT_EQ(second.itemIndex, gl);
    EXPECT_EQ(second.reserve, 2);
    EXPECT_EQ(second.clip, 1);

    // A map item of the weapon draws the alternate mode's ammunition too
    // (dropAmmo 10, clip size 1).
    gentity *placed = ItemAt(rifle, 30, 0);
    EXPECT_EQ(G_ItemSlots(placed)[1].itemIndex, gl);
    EXPECT_EQ(G_ItemSlots(placed)[1].clip, 1);
    EXPECT_EQ(G_ItemSlots(placed)[1].reserve, 9);

    ScrPrintCapture capture;
    EXPECT_EQ(Drop_Weapon(player, orphan, 0, 0), nullptr);
    EXPECT_NE(capture.Stop().find("Drop_Weapon(): Trying to drop alt-type weapon, \"orphan_mp\", but it has no "
                                  "corresponding altWeapon set.\n"),
              std::string::npos);
    EXPECT_TRUE(Owns(orphan));
}

// A weapon's use and drop hints take hint-string slots, shared with other
// weapons of the same text; a hint with no slot left drops the level.
TEST_F(GameItems, WeaponHintsTakeHintStringSlots)
{
    AddWeapon(Primary("hinted_mp", {{"useHintString", "PICK_UP_HINTED"}, {"dropHintString", "DROP_HINTED"}}));
    AddWeapon(Primary("same_mp", {{"useHintString", "PICK_UP_HINTED"}}));
    AddWeapon(Primary("late_mp", {{"useHintString", "PICK_UP_LATE"}}));
    Start();
    const int hinted = Weapon("hinted_mp"), same = Weapon("same_mp");
    const int use = G_WeaponHintStringSlot(hinted, false), drop = G_WeaponHintStringSlot(hinted, true);
    ASSERT_NE(use, HINT_STRING_NONE);
    ASSERT_NE(drop, HINT_STRING_NONE);
    EXPECT_NE(use, drop);
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS + use), "PICK_UP_HINTED");
    EXPECT_EQ(GameHarness_Configstring(CS_HINTSTRINGS + drop), "DROP_HINTED");
    EXPECT_EQ(G_WeaponHintStringSlot(same, false), use);
    EXPECT_EQ(G_WeaponHintStringSlot(same, true), HINT_STRING_NONE);

    int slot = 0;
    for (int i = 0; i < MAX_HINTSTRINGS; ++i)
        G_HintStringIndex(("FILLER_" + std::to_string(i)).c_str(), &slot);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { G_FindItemWeapon("late_mp", true); }, &error));
    EXPECT_NE(error.find("Too many different hintstring values on weapons. Max allowed is 32 different strings"),
              std::string::npos)
        << error;
}

// A thrown weapon leaves from the middle of the thrower's box, forward along
// his yaw at the forward speed and up at the base speed (no random parts).
TEST_F(GameItems, AThrownWeaponLeavesForwardFromTheMiddle)
{
    Start();
    const int rifle = Weapon("rifle_mp");
    Dvar_AssignFloatByName("g_dropForwardSpeed", 40);
    Dvar_AssignFloatByName("g_dropUpSpeedBase", 30);
    Dvar_AssignFloatByName("g_dropUpSpeedRand", 0);
    Dvar_AssignFloatByName("g_dropHorzSpeedRand", 0);
    for (const float yaw : {0.0f, 90.0f, 225.0f})
    {
        player->currentAngles[1] = yaw;
        gentity *item = G_ThrowItemFromEntity(player, rifle, 0);
        const Trajectory &pos = item->state.lerp.pos;
        EXPECT_EQ(pos.trType, TR_GRAVITY);
        const float radians = yaw * 3.14159265f / 180.0f;
        EXPECT_NEAR(pos.trDelta[0], 40 * std::cos(radians), 0.01f) << yaw;
        EXPECT_NEAR(pos.trDelta[1], 40 * std::sin(radians), 0.01f) << yaw;
        EXPECT_NEAR(pos.trDelta[2], 30, 0.01f) << yaw;
        EXPECT_NEAR(pos.trBase[2], player->currentOrigin[2] + (player->maxs[2] - player->mins[2]) / 2, 0.01f);
        EXPECT_NEAR(item->currentAngles[1], yaw, 0.01f);
        EXPECT_EQ(item->state.clientNum, 0) << "the thrower";
        EXPECT_EQ(item->flags, FL_DROPPED_ITEM);
        G_ReleaseEntity(item);
    }
}

// A weapon file may allow the whole int range for clip and reserve: walking
// over a full dropped item of it fills the player, it takes nothing away.
TEST_F(GameItems, AnItemWithCountsAtTheIntLimitFillsThePlayer)
{
    AddWeapon(Primary("huge_mp", {{"clipSize", "2147483647"}, {"maxAmmo", "2147483647"}}));
    Start();
    const int huge = Weapon("huge_mp");
    Give(huge, 5, 0);
    gentity *item = ItemAt(huge, 10, 0);
    G_ItemSlots(item)[0] = {2147483647, 2147483647, huge};
    G_ItemTouch(item, player, 1);
    EXPECT_EQ(Reserve(huge), 2147483647);
    EXPECT_FALSE(item->inUse);
}

TEST_F(GameItems, TheGiveCommandHandsOverAWeaponItem)
{
    Start();
    Dvar_AssignBoolByName("sv_cheats", true);
    const int smg = Weapon("smg_mp");
    GameHarness_ClientCommand(&harness, 0, "give smg_mp");
    EXPECT_TRUE(Owns(smg));
    EXPECT_EQ(Reserve(smg) + Clip(smg), 10);
    EXPECT_FALSE(GameHarness_FindClass("weapon_smg_mp")); // the item is gone
    // A name with no weapon file gives nothing and registers nothing.
    const int registered = BG_GetNumWeapons();
    GameHarness_ClientCommand(&harness, 0, "give nosuchweapon_mp");
    EXPECT_EQ(BG_GetNumWeapons(), registered);
    // One with a weapon file is registered (handed over as above).
    ASSERT_EQ(BG_FindRegisteredWeapon("rifle_mp"), 0);
    GameHarness_ClientCommand(&harness, 0, "give rifle_mp");
    EXPECT_NE(BG_FindRegisteredWeapon("rifle_mp"), 0);
    EXPECT_EQ(BG_GetNumWeapons(), registered + 1);
    // Amounts at the ends of the int range neither overflow nor go past the caps.
    ps->weapon = smg;
    GameHarness_ClientCommand(&harness, 0, "give ammo 2147483647");
    EXPECT_EQ(Reserve(smg), 90);
    // A negative amount empties the reserve at most.
    GameHarness_ClientCommand(&harness, 0, "give ammo -100");
    EXPECT_EQ(Reserve(smg), 0);
    GameHarness_ClientCommand(&harness, 0, "give ammo 90");
    GameHarness_ClientCommand(&harness, 0, "take ammo -2147483648");
    GameHarness_ClientCommand(&harness, 0, "take ammo 2147483647");
    EXPECT_EQ(Reserve(smg), 0);
    GameHarness_ClientCommand(&harness, 0, "take ammo 2147483647");
    EXPECT_EQ(Clip(smg), 0);
    GameHarness_ClientCommand(&harness, 0, "take weapons");
    EXPECT_FALSE(Owns(smg));
    GameHarness_ClientCommand(&harness, 0, "give weapons");
    EXPECT_TRUE(Owns(smg));
}
} // namespace
