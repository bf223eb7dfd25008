// Weapon files, the registry and its pools, the ammo and inventory queries,
// the item-grab test and the bullet penetration table.
#include "tests/player/weapon_test_fixture.h"
#include "tests/support/xfile_writer.h"
#include "tests/support/zone_writer.h"

#include "animation/xmodel.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "script/scr_string.h"
#include "universal/com_error.h"
#include "universal/dvar.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>

namespace
{

using Keys = WeaponFileKeys;

// Builds a weapon file from just the given pairs. WeaponFile_Rifle also supplies pairs of its own:
// a rifle file that names no class still registers as WEAPCLASS_RIFLE. Use Named where those extra
// pairs would get in the way.
WeaponTestFile Named(const std::string &name, const Keys &keys)
{
    return {name, keys};
}

// Adds nothing to WeaponTest. The tests differ in the files they need, so each starts the file
// system and the registry itself; BgAmmo below does both in its SetUp.
class BgWeapons : public WeaponTest
{
};

TEST_F(BgWeapons, RegistersByNameOnceWithTheDefaultAsFallback)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp")});
    // Names are compared without regard to case, so the two spellings of the rifle share number 1.
    // The empty name and "none" give the reserved number 0. A name without a file still uses up a
    // number: ghost_mp becomes 2 with the default weapon's values but keeps its own internalName.
    const std::vector<int> n = WeaponTest_Register({"", "none", "NONE", "test_rifle_mp", "TEST_Rifle_MP", "ghost_mp"});
    EXPECT_EQ(n, (std::vector<int>{0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(BG_GetNumWeapons(), 2);
    const WeaponDef *ghost = BG_GetWeaponDef(2);
    EXPECT_STREQ(ghost->internalName, "ghost_mp");
    EXPECT_STREQ(ghost->displayName, "Default");
    EXPECT_NE(EngineEnv_Printed().find("WARNING: Could not load weapon file 'weapons/mp/ghost_mp'"), std::string::npos);
    EXPECT_EQ(BG_FindRegisteredWeapon("Ghost_MP"), 2);
    EXPECT_EQ(BG_WeaponIndexForDef(ghost), 2);
    // Numbers from the network outside the registry answer "none".
    for (int outside : {-1, 3, 127, 128, 100000})
        EXPECT_STREQ(BG_GetWeaponDef(outside)->internalName, "none") << outside;
    // An item index holds the weapon number in its remainder by 128. Here 1 + 128 * 15 is 1921,
    // and 1921 % 128 is 1, the registered rifle. Index 3 stands for weapon 3, which is not
    // registered, and MAX_WEAPON_ITEMS lies just past the range.
    EXPECT_EQ(BG_WeaponItemRegistered(1 + 128 * 15), 1);
    EXPECT_EQ(BG_WeaponItemRegistered(3), 0);
    EXPECT_EQ(BG_WeaponItemRegistered(MAX_WEAPON_ITEMS), 0);

    // Words of the enumerated keys: none past a list or past the kinds.
    EXPECT_STREQ(BG_WeaponEnumWord(WEAPON_KIND_dpadIconRatio, 2), "4:1");
    EXPECT_EQ(BG_WeaponEnumWord(WEAPON_KIND_dpadIconRatio, 3), nullptr);
    EXPECT_EQ(BG_WeaponEnumWord(WEAPON_FIELD_TYPE_COUNT, 0), nullptr);
    EXPECT_STREQ(BG_GetPlayerAnimTypeName(BG_GetPlayerAnimTypeCount() - 1), "explosive");
    EXPECT_EQ(BG_GetPlayerAnimTypeName(BG_GetPlayerAnimTypeCount()), nullptr);
    ASSERT_NE(BG_GetWeaponItemByName("test_rifle_mp"), nullptr);
    // The lookup answers with a pointer to the item's index rather than the index itself, so null
    // can stand for "no item", as it does for "none".
    EXPECT_EQ(*BG_GetWeaponItemByName("test_rifle_mp"), 1);
    EXPECT_EQ(BG_GetWeaponItemByName("none"), nullptr);
}

TEST_F(BgWeapons, FieldsOfEveryKind)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle(
        "test_rifle_mp", {{"minDamageRange", "0"}, {"maxDamageRange", "0"}, {"reloadTime", "1.001"},
                          {"fireDelay", "0.7"}, {"parallelCeramicBounce", "0.25"},
                          {"perpendicularCeramicBounce", "0.75"}, {"locHead", "1.5"}, {"locGun", "0.5"},
                          {"gunModel", ""}, {"fireType", "3-round burst"}, {"reloadEndAnim", "reload_end"},
                          {"hideTags", "tag_clip TAG_Scope"}, {"notetrackSoundMap", "clipout snd_out clipin snd_in"},
                          {"ammoName", "Mixed_Case"}, {"adsTransInTime", "0"}, {"boltAction", "7"}})});
    WeaponTest_Register({"test_rifle_mp"});
    const WeaponDef *def = BG_GetWeaponDef(1);
    // A range of 0 counts as not given. The two defaults differ by 0.125, and floats of this size
    // are 0.0625 apart, so both values are held exactly and can be compared with EXPECT_EQ.
    EXPECT_EQ(def->minDamageRange, 999999.125f);
    EXPECT_EQ(def->maxDamageRange, 999999.0f);
    // Times are written in seconds and kept in whole milliseconds, so 1.001 becomes 1001. The 0.7
    // matters because the nearest float lies a little below it: cutting the product off instead of
    // rounding it could give 699.
    EXPECT_EQ(def->reloadTime, 1001);
    EXPECT_EQ(def->fireDelay, 700);
    EXPECT_EQ(def->parallelBounce[SurfaceTypeFromName("ceramic")], 0.25f);
    EXPECT_EQ(def->perpendicularBounce[SurfaceTypeFromName("ceramic")], 0.75f);
    // The multipliers are indexed by hit location, where the head is 2 and the gun 18. Reordering
    // the locations would break these two lines, while the bounce checks above look their surface
    // up by name.
    EXPECT_EQ(def->locationDamageMultipliers[2], 1.5f);
    EXPECT_EQ(def->locationDamageMultipliers[18], 0.5f);
    EXPECT_EQ(def->fireType, WEAPON_FIRETYPE_BURSTFIRE3);
    EXPECT_EQ(def->weaponClass, WEAPCLASS_RIFLE);
    EXPECT_EQ(def->playerAnimType, 4); // "autorifle" in the type list
    EXPECT_STREQ(def->szXAnims[12], "reload_end");
    // An animation key that was left out reads as an empty string and not as null, so code that
    // walks szXAnims may test the first character without a null check.
    EXPECT_STREQ(def->szXAnims[1], "");
    EXPECT_STREQ(Scr_StringText(def->hideTags[1]), "tag_scope");
    EXPECT_EQ(def->hideTags[2], 0);
    // The map is a flat list of words taken in pairs, note first and sound second. "clipout
    // snd_out clipin snd_in" therefore puts clipin and snd_in at index 1 of the two parallel
    // arrays.
    EXPECT_STREQ(Scr_StringText(def->notetrackSoundMapKeys[1]), "clipin");
    EXPECT_STREQ(Scr_StringText(def->notetrackSoundMapValues[1]), "snd_in");
    EXPECT_STREQ(def->ammoName, "mixed_case");
    // A rate is one divided by the time in milliseconds. A time of 0 has no such rate and is taken
    // as 300 ms, which gives 1 / 300 = 0.0033333334.
    EXPECT_EQ(def->adsTransInRate, 0.0033333334f);
    EXPECT_EQ(def->adsTransOutRate, 1.0f / 200.0f);
    // A flag key is stored as 0 or 1, so the 7 in the file is not kept as a number.
    EXPECT_EQ(def->boltAction, 1);
    // -1 means the weapon belongs to no shared cap. It cannot be 0 or a positive number, since the
    // real groups are told apart by such indexes.
    EXPECT_EQ(def->sharedAmmoCapIndex, -1);
}

// Damage ranges that are not positive numbers are taken as not given; an
// infinite one is a range like any other.
TEST_F(BgWeapons, DamageRangesThatAreNotPositiveTakeTheDefaults)
{
    // Each text is given to both keys of one weapon. The "250.5" row shows that the 0.125 gap
    // belongs to the defaults alone, as a given minimum is stored unchanged. The infinite row can
    // be compared with EXPECT_EQ because infinity equals itself, which a NaN would not.
    const struct
    {
        const char *text;
        float maxRange;
        float minRange;
    } cases[] = {
        {"nan", 999999.0f, 999999.125f},
        {"-nan", 999999.0f, 999999.125f},
        {"-inf", 999999.0f, 999999.125f},
        {"-1", 999999.0f, 999999.125f},
        {"inf", INFINITY, INFINITY},
        {"250.5", 250.5f, 250.5f},
    };
    std::vector<WeaponTestFile> files;
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(cases); i++)
    {
        names.push_back("range" + std::to_string(i) + "_mp");
        files.push_back(
            WeaponFile_Rifle(names.back(), {{"maxDamageRange", cases[i].text}, {"minDamageRange", cases[i].text}}));
    }
    WeaponTest_StartFileSystem(files);
    ASSERT_EQ(RegisterError(names), "");
    for (size_t i = 0; i < std::size(cases); i++)
    {
        // Weapons are numbered in the order they were registered, starting at 1 because 0 is
        // "none", so row i of the table is weapon i + 1.
        const WeaponDef *def = BG_GetWeaponDef(static_cast<int>(i) + 1);
        EXPECT_EQ(def->maxDamageRange, cases[i].maxRange) << cases[i].text;
        EXPECT_EQ(def->minDamageRange, cases[i].minRange) << cases[i].text;
    }
}

// The first pair of a key wins; unknown keys are passed over; an empty value
// leaves the field as a missing key would.
TEST_F(BgWeapons, RepeatedUnknownAndEmptyKeys)
{
    // The body is the word WEAPONFILE followed by key and value pairs set apart by backslashes.
    // The two backslashes after maxAmmo enclose an empty value, and the text ends right after the
    // one behind weaponClass, so an empty value at the very end is covered as well.
    WeaponTest_StartFileSystem(
        {}, {{"weapons/mp/keys_mp", "WEAPONFILE\\displayName\\First\\clipSize\\12\\displayName\\Second"
                                    "\\noSuchKey\\7\\clipSize\\40\\maxAmmo\\\\fireType\\Single Shot"
                                    "\\weaponClass\\"}});
    WeaponTest_Register({"keys_mp"});
    const WeaponDef *def = BG_GetWeaponDef(1);
    EXPECT_STREQ(def->displayName, "First");
    EXPECT_EQ(def->clipSize, 12);
    EXPECT_EQ(def->maxAmmo, 0);
    EXPECT_EQ(def->fireType, WEAPON_FIRETYPE_SINGLESHOT);
    EXPECT_EQ(def->weaponClass, WEAPCLASS_RIFLE) << "an empty value leaves 0";
}

// Registration calls back once per weapon, the alternate's first since it
// registers inside its primary; a weapon may name itself or a weapon without
// a file as its alternate.
std::vector<int> s_registered;
// Notes the numbers in the order of the calls. The list is shared by the whole process, so a test
// has to clear it before the registrations it wants to look at.
void RecordRegistered(int weapon)
{
    s_registered.push_back(weapon);
}

TEST_F(BgWeapons, RegistrationCallsBackAlternatesFirst)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("a_mp", {{"altWeapon", "b_mp"}}),
                                WeaponFile_Rifle("b_mp", {{"altWeapon", "A_MP"}}),
                                WeaponFile_Rifle("self_mp", {{"altWeapon", "self_mp"}}),
                                WeaponFile_Rifle("lost_alt_mp", {{"altWeapon", "ghost_mp"}})});
    WeaponTest_Register({});
    s_registered.clear();
    // a_mp takes number 1 before its alternate is looked for. b_mp then becomes 2 and finds A_MP
    // already registered, which ends the recursion. b_mp finishes first, so the callbacks arrive
    // as 2, 1.
    EXPECT_EQ(BG_GetOrRegisterWeapon("a_mp", RecordRegistered), 1);
    EXPECT_EQ(s_registered, (std::vector<int>{2, 1}));
    EXPECT_EQ(BG_GetOrRegisterWeapon("A_mp", RecordRegistered), 1) << "found again: no callback";
    EXPECT_EQ(BG_GetOrRegisterWeapon("none", RecordRegistered), 0);
    EXPECT_EQ(s_registered.size(), 2u);
    EXPECT_EQ(BG_GetWeaponDef(1)->altWeaponIndex, 2);
    EXPECT_EQ(BG_GetWeaponDef(2)->altWeaponIndex, 1);

    // The weapon has its number before its alternate is looked up, so the search for self_mp finds
    // weapon 3 itself and does not register it again.
    EXPECT_EQ(BG_GetOrRegisterWeapon("self_mp", RecordRegistered), 3);
    EXPECT_EQ(BG_GetWeaponDef(3)->altWeaponIndex, 3);
    // lost_alt_mp becomes 4 and its alternate, which has no file, becomes 5 as a copy of the
    // default. The inner registration finishes first, so the list gains 5 and then 4.
    EXPECT_EQ(BG_GetOrRegisterWeapon("lost_alt_mp", RecordRegistered), 4);
    EXPECT_EQ(BG_GetWeaponDef(4)->altWeaponIndex, 5);
    EXPECT_STREQ(BG_GetWeaponDef(5)->internalName, "ghost_mp");
    EXPECT_STREQ(BG_GetWeaponDef(5)->displayName, "Default");
    EXPECT_EQ(s_registered, (std::vector<int>{2, 1, 3, 5, 4}));

    // Taking a weapon that is its own alternate ends.
    PlayerState ps = Holding(3);
    // Taking a weapon goes on to its alternates. Here the chain leads straight back to weapon 3,
    // so a walk that did not notice the weapon was already gone would never return.
    EXPECT_TRUE(BG_TakePlayerWeapon(&ps, 3, true));
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weapons, 3));
}

// A body of exactly length bytes: the display name, then short pairs.
std::string BodyOfLength(size_t length)
{
    // The length must be at least 17: 14 bytes for the display name pair and 3 for the start of
    // the last pair. With less, the unsigned subtraction below would wrap. The loop stops once 24
    // bytes or fewer remain and a numbered pair is only a few bytes long, so there is room left
    // for the last pair, whose value fills up the exact rest.
    std::string body = "\\displayName\\F";
    for (int i = 0; body.size() + 24 < length; i++)
        body += "\\k" + std::to_string(i) + "\\1";
    body += "\\z\\";
    body += std::string(length - body.size(), 'x');
    return body;
}

TEST_F(BgWeapons, MalformedFilesFallBackToTheDefault)
{
    // A name whose path does not fit is not cut to the name of another file.
    const std::string cut(MAX_OSPATH - 1 - static_cast<int>(strlen("weapons/mp/")), 'x');
    // "weapons/mp/" and cut together have MAX_OSPATH - 1 characters, the longest path that still
    // leaves room for the terminator. Three more do not fit, and cutting them off would give
    // exactly the path of the file with the display name "Cut", so a wrong read would show up in
    // displayName.
    const std::string tooLong = cut + "_mp";
    const std::string tooLongWarning = "Could not load weapon file 'weapons/mp/" + tooLong + "'";
    // The limit counts the body without the leading word. The refused file has 10250 bytes, 10 of
    // them the word, so its body of 10240 is already too long, and the file one byte shorter is
    // read.
    WeaponTest_StartFileSystem({}, {{"weapons/mp/" + cut, "WEAPONFILE\\displayName\\Cut"},
                                    {"weapons/mp/long_mp", "WEAPONFILE" + BodyOfLength(WEAPON_FILE_BODY_LIMIT)},
                                    {"weapons/mp/fits_mp", "WEAPONFILE" + BodyOfLength(WEAPON_FILE_BODY_LIMIT - 1)},
                                    {"weapons/mp/plain_mp", "NOTAWEAPON\\displayName\\P"},
                                    {"weapons/mp/short_mp", "WEAP"},
                                    {"weapons/mp/quote_mp", "WEAPONFILE\\displayName\\a\"b"},
                                    {"weapons/mp/semi_mp", "WEAPONFILE\\displayName\\a;quit"}});
    // The order of the rows matters. short_mp has to come after fits_mp, so that a reader
    // comparing more bytes than the short file has would meet the remains of a file that did begin
    // with the word.
    const struct
    {
        const char *name;
        const char *warning; // "" when the file is read
        const char *display;
    } cases[] = {
        {"long_mp", "\"weapons/mp/long_mp\" Is too long of a weapon file to parse (fileLength = 10250 identifierLength = 10)", "Default"},
        {"fits_mp", "", "F"},
        // Shorter than the word, read after a file that began with it.
        {"short_mp", "\"weapons/mp/short_mp\" does not appear to be a weapon file", "Default"},
        {"plain_mp", "\"weapons/mp/plain_mp\" does not appear to be a weapon file", "Default"},
        {"quote_mp", "\"weapons/mp/quote_mp\" is not a valid weapon file", "Default"},
        {"semi_mp", "\"weapons/mp/semi_mp\" is not a valid weapon file", "Default"},
        {"../../etc/passwd", "Could not load weapon file", "Default"},
        {tooLong.c_str(), tooLongWarning.c_str(), "Default"},
        {cut.c_str(), "", "Cut"},
    };
    WeaponTest_Register({});
    for (const auto &c : cases)
    {
        // The collected text is emptied for each row, otherwise a warning printed for an earlier
        // file could satisfy the search.
        EngineEnv_ClearPrinted();
        const int n = BG_GetOrRegisterWeapon(c.name, nullptr);
        // A refused file still yields a usable weapon: it gets a number other than 0 and its own
        // internalName, and only the values come from the default. Rows without a warning are told
        // apart by their display name alone.
        ASSERT_NE(n, 0) << c.name;
        const WeaponDef *def = BG_GetWeaponDef(n);
        EXPECT_STREQ(def->internalName, c.name);
        if (c.warning[0])
        {
            EXPECT_NE(EngineEnv_Printed().find(c.warning), std::string::npos) << c.name << EngineEnv_Printed();
        }
        EXPECT_STREQ(def->displayName, c.display) << c.name;
    }
}

TEST_F(BgWeapons, BadValuesStopTheGameWithTheirMessage)
{
    // Each row gives the keys that spoil an otherwise good rifle and a part of the expected error.
    // The numeric rows sit close to their limits where they can, such as 15001 against 15000 and
    // -0.001 against 0. The list rows hold one entry too many: nine tags for 8 places and
    // seventeen pairs for 16.
    const struct
    {
        Keys keys;
        const char *message;
    } cases[] = {
        {{{"weaponType", "laser"}}, "Unknown weapon type \"laser\" in \"bad_mp\""},
        {{{"weaponClass", "sword"}}, "Unknown weapon class \"sword\" in \"bad_mp\""},
        {{{"fireType", "Burst"}}, "Unknown weapon fire type \"Burst\" in \"bad_mp\""},
        {{{"penetrateType", "huge"}}, "Unknown penetration type \"huge\" in \"bad_mp\""},
        {{{"offhandClass", "Rock"}}, "Unknown offhand class \"Rock\" in \"bad_mp\""},
        {{{"playerAnimType", "dance"}}, "Unknown playerAnimType \"dance\" in \"bad_mp\""},
        {{{"hudIconRatio", "3:1"}}, "Unknown icon ratio type \"3:1\" in \"bad_mp\""},
        {{{"stickiness", "glue"}}, "Unknown weapon stickiness \"glue\" in \"bad_mp\""},
        {{{"hideTags", "a b c d e f g h i"}}, "maximum hide tags (i) exceeded: 8 > 8"},
        {{{"notetrackSoundMap", "a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9 j 10 k 11 l 12 m 13 n 14 o 15 p 16 q 17"}},
         "Max notetrack-to-sound mappings (16) exceeded with entry \"q\"."},
        {{{"notetrackSoundMap", std::string(63, 'n') + " snd"}},
         "is too long (length 63/63)"},
        {{{"enemyCrosshairRange", "15001"}}, "Enemy crosshair ranges should be less than 15000.000000"},
        {{{"weaponType", "projectile"}, {"projectileSpeed", "0"}}, "Projectile speed for WeapType bad_mp must be greater than 0.0"},
        {{{"weaponType", "projectile"}, {"projectileSpeed", "100"}, {"destabilizationCurvatureMax", "1e9"}},
         "Destabilization angle for for WeapType bad_mp must be between 0 and 45 degrees"},
        {{{"weaponType", "projectile"}, {"projectileSpeed", "100"}, {"destabilizationCurvatureMax", "-0.001"}},
         "Destabilization angle for for WeapType bad_mp must be between 0 and 45 degrees"},
        {{{"weaponType", "projectile"}, {"projectileSpeed", "100"}, {"destabilizationRateTime", "-0.001"}},
         "Destabilization rate time for for WeapType bad_mp must be non-negative"},
        // A "nan" from the file fails the range checks as well.
        {{{"enemyCrosshairRange", "nan"}}, "Enemy crosshair ranges should be less than 15000.000000"},
        {{{"weaponType", "projectile"}, {"projectileSpeed", "100"}, {"destabilizationCurvatureMax", "nan"}},
         "Destabilization angle for for WeapType bad_mp must be between 0 and 45 degrees"},
        {{{"weaponType", "projectile"}, {"projectileSpeed", "100"}, {"destabilizationRateTime", "nan"}},
         "Destabilization rate time for for WeapType bad_mp must be non-negative"},
        {{{"altWeapon", "none"}}, "could not find altWeapon 'none' for weapon 'bad_mp'"},
        {{{"offhandClass", "Frag Grenade"}}, "[bad_mp] Only grenades are currently supported for off hand use"},
        {{{"weaponType", "grenade"}, {"inventoryType", "offhand"}}, "[bad_mp] No offhand class set"},
    };
    std::vector<WeaponTestFile> files;
    int i = 0;
    for (const auto &c : cases)
    {
        // The counter gives each row a weapon of its own, such as bad3_mp. It is set back to 0
        // before the second loop, which has to build the same names in the same order to find the
        // files.
        const std::string name = "bad" + std::to_string(i++) + "_mp";
        Keys keys = c.keys;
        keys.push_back({"displayName", name});
        files.push_back(WeaponFile_Rifle(name, keys));
    }
    WeaponTest_StartFileSystem(files);
    i = 0;
    for (const auto &c : cases)
    {
        const std::string name = "bad" + std::to_string(i++) + "_mp";
        std::string message = c.message;
        // The expected texts are written with "bad_mp" and adapted to the row's real name. The
        // loop ends because the new name does not contain the old one: in bad3_mp the digit
        // separates "bad" from "_mp".
        for (size_t at; (at = message.find("bad_mp")) != std::string::npos;)
            message.replace(at, 6, name);
        const std::string error = RegisterError({name});
        EXPECT_NE(error.find(message), std::string::npos) << message << " / " << error;
    }
}

// A weapon file that stops once its reader took references on its strings,
// by a drop error or by a refusal the default weapon stands in for, gives
// each back; one the registry took holds them until the shutdown's release,
// which gives them back once.
TEST_F(BgWeapons, AWeaponFileThatFailsGivesBackTheStringsItTook)
{
    // Both lists are one entry longer than the reader accepts. The error therefore comes at the
    // last entry, when references on the earlier words have already been taken and have to be
    // given back.
    std::string tags, pairs;
    for (int i = 0; i < WEAPON_HIDE_TAG_COUNT + 1; i++)
        tags += " tag_held" + std::to_string(i);
    for (int i = 0; i < WEAPON_NOTETRACK_SOUND_PAIRS + 1; i++)
        pairs += " held_note" + std::to_string(i) + " held_sound" + std::to_string(i);
    const struct
    {
        Keys keys; // before the held strings' keys: the first of a key wins
        const char *message; // "" for a refusal
        bool registers;
    } cases[] = {
        // While the strings are read.
        {{{"hideTags", tags}}, "maximum hide tags", false},
        {{{"notetrackSoundMap", pairs}}, "Max notetrack-to-sound mappings", false},
        {{{"notetrackSoundMap", "held_note0 held_sound0 " + std::string(63, 'n') + " snd"}}, "is too long", false},
        // After them: the values' checks, then registration.
        {{{"enemyCrosshairRange", "15001"}}, "Enemy crosshair ranges", false},
        {{{"offhandClass", "Frag Grenade"}}, "Only grenades", false},
        // Refused: a missing model, accuracy graph or yaw step.
        {{{"worldModel", "no_such_model"}}, "", false},
        {{{"aiVsAiAccuracyGraph", "no_such.accu"}}, "", false},
        {{{"weaponClass", "turret"}}, "", false},
        // Registered before its alternate was looked for.
        {{{"altWeapon", "none"}}, "could not find altWeapon", true},
    };
    // These keys are appended after a row's own. The first pair of a key wins, so they fill in
    // hideTags or notetrackSoundMap only where the row does not set them. TAG_Held1 is written in
    // mixed case because the reader interns the words in lower case.
    const Keys held = {{"hideTags", "tag_held0 TAG_Held1"}, {"notetrackSoundMap", "held_note0 held_sound0"}};
    std::vector<WeaponTestFile> files;
    for (size_t i = 0; i < std::size(cases); i++)
    {
        Keys keys = cases[i].keys;
        keys.insert(keys.end(), held.begin(), held.end());
        files.push_back(WeaponFile_Rifle("held" + std::to_string(i) + "_mp", keys));
    }
    WeaponTest_StartFileSystem(files);
    for (size_t i = 0; i < std::size(cases); i++)
    {
        const auto &c = cases[i];
        const std::string name = "held" + std::to_string(i) + "_mp";
        SCOPED_TRACE(name);
        // One reference of the test's own on every word the file's string
        // keys hold, as the reader interns them.
        std::vector<ScrStringId> words;
        for (const char *key : {"hideTags", "notetrackSoundMap"})
        {
            // Takes the first pair of the key, the one the weapon reader uses, so the words
            // counted are those the file really makes it intern. A key that is missing here would
            // leave first at the end of the list, so both keys have to be present in every file,
            // which the appended ones ensure.
            const auto first = std::find_if(files[i].keys.begin(), files[i].keys.end(),
                                            [key](const auto &pair) { return pair.first == key; });
            std::istringstream in(first->second);
            // Interning adds one reference that belongs to the test and keeps the string alive, so
            // its count can still be asked for after the weapon has given up its own. A word
            // listed twice would be counted twice, so the words within one file have to differ.
            for (std::string word; in >> word;)
                words.push_back(Scr_InternLowerText(word.c_str()));
        }
        Sys_AdvanceTestClock(1000);
        // Com_Guarded only reports that a drop error happened. The recovery is left to the end of
        // the loop, because the strings have to be released while the weapon definitions still
        // exist.
        const bool loaded = Com_Guarded([&] { WeaponTest_Register({name}); });
        if (c.message[0])
        {
            ASSERT_FALSE(loaded);
            EXPECT_NE(std::string(Com_ErrorMessage()).find(c.message), std::string::npos) << Com_ErrorMessage();
        }
        else
        {
            ASSERT_TRUE(loaded) << Com_ErrorMessage();
            EXPECT_STREQ(BG_GetWeaponDef(BG_FindRegisteredWeapon(name.c_str()))->displayName, "Default");
        }
        // One reference is the test's own. A second one is right only for the altWeapon row, where
        // the weapon was already in the registry when the error came. In the refused rows the
        // default weapon took the place of the file, so nothing else may hold the words.
        for (ScrStringId id : words)
            EXPECT_EQ(Scr_StringRefCount(id), c.registers ? 2 : 1) << Scr_StringText(id);
        // The game's shutdown, which the drop runs before its recovery gives
        // the hunk back.
        BG_ReleaseWeaponDefStrings();
        // The definitions go once their strings have been released, so that a later release cannot
        // give the same references back a second time.
        BG_ClearWeaponDefs();
        if (!loaded)
            Com_RecoverFromError();
        // Back to the test's single reference in every row. A higher count would be a leak and a
        // lower one a double release. Dropping that last reference lets the next row, which uses
        // many of the same words, start from nothing.
        for (ScrStringId id : words)
        {
            EXPECT_EQ(Scr_StringRefCount(id), 1) << Scr_StringText(id);
            Scr_ReleaseString(id);
        }
    }
}

TEST_F(BgWeapons, NotesWithoutSoundAndLongTimesOnlyWarn)
{
    // 32.767 s is 32767 ms, the largest value a signed 16-bit number can hold, and 32.768 s is the
    // first that does not fit. The note "clipout" stands alone at the end of its map and so has no
    // sound to go with it.
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp", {{"notetrackSoundMap", "clipout"}, {"reloadTime", "40"}}),
                                WeaponFile_Rifle("longest_mp", {{"reloadTime", "32.767"}}),
                                WeaponFile_Rifle("too_long_mp", {{"reloadTime", "32.768"}})});
    EXPECT_EQ(RegisterError({"test_rifle_mp"}), "");
    EXPECT_NE(EngineEnv_Printed().find("notetrack 'clipout' doesn't have a corresponding sound"), std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("reloadTime of 40000 ms"), std::string::npos);
    // The longest time that survives the network is no warning.
    EngineEnv_ClearPrinted();
    EXPECT_EQ(RegisterError({"longest_mp", "too_long_mp"}), "");
    // Two weapons were registered since the text was cleared, and a count of exactly 1 shows that
    // the one at the limit kept quiet. Without the clearing, the warning about the 40 s reload
    // would be counted too.
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "do not survive the network"), 1);
    EXPECT_NE(EngineEnv_Printed().find("'too_long_mp' has reloadTime of 32768 ms"), std::string::npos);
}

TEST_F(BgWeapons, PoolsCapsAndAlternateChains)
{
    WeaponTest_StartFileSystem({
        WeaponFile_Rifle("a_mp", {{"ammoName", "shared"}, {"sharedAmmoCapName", "Cap"}, {"sharedAmmoCap", "90"}}),
        WeaponFile_Rifle("b_mp", {{"ammoName", "SHARED"}, {"sharedAmmoCapName", "cap"}, {"sharedAmmoCap", "90"}}),
        WeaponFile_Rifle("c_mp", {{"sharedAmmoCapName", "CAP"}, {"sharedAmmoCap", "120"}}),
        WeaponFile_Rifle("gl_a_mp", {{"altWeapon", "gl_b_mp"}}),
        WeaponFile_Rifle("gl_b_mp", {{"altWeapon", "gl_a_mp"}}),
    });
    // c_mp is left out on purpose: its cap of 120 contradicts the 90 of a_mp and would stop the
    // registration. Pool and cap names are compared without regard to case, so "shared" and
    // "SHARED" are one pool, and "Cap" and "cap" one group.
    const std::vector<int> n = WeaponTest_Register({"a_mp", "b_mp", "gl_a_mp"});
    const WeaponDef *a = BG_GetWeaponDef(n[0]);
    const WeaponDef *b = BG_GetWeaponDef(n[1]);
    EXPECT_EQ(a->ammoIndex, b->ammoIndex);
    EXPECT_EQ(a->sharedAmmoCapIndex, 1);
    EXPECT_EQ(b->sharedAmmoCapIndex, 1);
    // Sharing the reserve ammunition does not mean sharing the loaded rounds, as clips have an
    // index of their own.
    EXPECT_NE(a->clipIndex, b->clipIndex);
    // The chain registers its partner first; the partner points back.
    const WeaponDef *glA = BG_GetWeaponDef(n[2]);
    // Three names were asked for but four weapons exist, because gl_a_mp brings in its alternate
    // gl_b_mp. The numbers are 1 and 2 for a_mp and b_mp, 3 for gl_a_mp and 4 for gl_b_mp.
    EXPECT_EQ(BG_GetNumWeapons(), 4);
    EXPECT_EQ(glA->altWeaponIndex, BG_FindRegisteredWeapon("gl_b_mp"));
    EXPECT_EQ(BG_GetWeaponDef(glA->altWeaponIndex)->altWeaponIndex, n[2]);
    const std::string error = RegisterError({"a_mp", "c_mp"});
    EXPECT_NE(error.find("Shared ammo cap mismatch for \"CAP\" shared ammo cap: 'c_mp\" set it to 120, but \"a_mp\" "
                         "already set it to 90."),
              std::string::npos)
        << error;

    // A refresh rebuilds the lists and keeps the numbers.
    WeaponTest_Register({"a_mp", "b_mp", "gl_a_mp"});
    // Weapon 3 is gl_a_mp. Its clip index depends on the weapons entered before it, so it could
    // change if the rebuild went through them in another order. Players' clip counts are indexed
    // by this number, so it has to stay the same.
    const int before = BG_GetWeaponDef(3)->clipIndex;
    BG_RefreshAllWeaponDefs();
    EXPECT_EQ(BG_GetNumWeapons(), 4);
    EXPECT_EQ(BG_GetWeaponDef(3)->clipIndex, before);
    EXPECT_EQ(BG_GetWeaponDef(2)->sharedAmmoCapIndex, 1);
}

// The bounce sound cache outlives a level, but not the hunk it lives in: after
// a drop error's level clear a new prefix is looked up among live entries only.
TEST_F(BgWeapons, TheBounceSoundCacheGoesWithTheLevelClear)
{
    std::vector<WeaponTestFile> files = {WeaponFile_Rifle("grenade_a_mp", {{"bounceSound", "grenade_bounce"}}),
                                         WeaponFile_Rifle("grenade_b_mp", {{"bounceSound", "other_bounce"}})};
    std::vector<std::string> names;
    // Enough weapons before it that the first level's prefix lies on pages the
    // clear gives back.
    for (int i = 0; i < 40; i++)
    {
        names.push_back("w" + std::to_string(i) + "_mp");
        files.push_back(Named(names.back(), {{"displayName", names.back()}}));
    }
    names.push_back("grenade_a_mp");
    WeaponTest_StartFileSystem(files);
    EXPECT_EQ(RegisterError(names), "");
    Com_ClearLevelData();
    // grenade_b_mp comes first so that its new prefix is compared with whatever the cache still
    // holds from the level before. Its file was not registered in that level but had to be among
    // the files from the start, since the file system is started only once.
    EXPECT_EQ(RegisterError({"grenade_b_mp", "grenade_a_mp"}), "");
    // The two prefixes differ, so the lists must too. Equal pointers would mean that one weapon
    // had been handed the other's cached entry.
    EXPECT_NE(BG_GetWeaponDef(1)->bounceSound, BG_GetWeaponDef(2)->bounceSound);
}

TEST_F(BgWeapons, TheHundredAndTwentyEighthWeaponIsRefused)
{
    std::vector<WeaponTestFile> files;
    std::vector<std::string> names;
    // Makes 128 files, w0_mp to w127_mp. "none" occupies number 0, so only 127 can be registered.
    // The last name is taken off the list but its file stays, so the refusal further down comes
    // from the limit and not from a missing file.
    for (int i = 0; i < MAX_WEAPONS; i++)
    {
        names.push_back("w" + std::to_string(i) + "_mp");
        files.push_back(Named(names.back(), {{"displayName", names.back()}}));
    }
    WeaponTest_StartFileSystem(files);
    names.pop_back();
    EXPECT_EQ(RegisterError(names), "");
    EXPECT_EQ(BG_GetNumWeapons(), MAX_WEAPONS - 1);
    std::string error;
    // Adds the weapon to the registry that is already full. The call is guarded because the limit
    // raises a drop error, whose text ends up in error.
    EngineEnv_Guarded([&] { BG_GetOrRegisterWeapon("w127_mp", nullptr); }, &error);
    EXPECT_NE(error.find("exceeded the limit of 127 weapons"), std::string::npos) << error;
}

// Sixteen bounce-sound prefixes fit the cache; a seventeenth stops the game.
TEST_F(BgWeapons, TheSeventeenthBounceSoundPrefixIsRefused)
{
    std::vector<WeaponTestFile> files;
    std::vector<std::string> names;
    // The <= makes one weapon more than the cache has places. As before, the last name is held
    // back until the others have been registered without an error.
    for (int i = 0; i <= WEAPON_BOUNCE_SOUND_LISTS; i++)
    {
        names.push_back("b" + std::to_string(i) + "_mp");
        files.push_back(WeaponFile_Rifle(names.back(), {{"bounceSound", "bounce" + std::to_string(i)}}));
    }
    WeaponTest_StartFileSystem(files);
    const std::string last = names.back();
    names.pop_back();
    EXPECT_EQ(RegisterError(names), "");
    std::string error;
    EngineEnv_Guarded([&] { BG_GetOrRegisterWeapon(last.c_str(), nullptr); }, &error);
    EXPECT_EQ(error, "Exceeded MAX_SURFACE_TYPE_SOUND_LISTS (16)");
}

// The player animation type list holds 64 names; a 65th stops the game.
std::string AnimTypesOfCount(int count)
{
    // The added names carry their own index, because the loop starts at 9, right behind the nine
    // standard ones. With a count of 64 the last name is therefore type63. A count below nine
    // still gives the nine names.
    std::string types = WeaponFile_AnimTypesText(); // nine names
    for (int i = 9; i < count; i++)
        types += "type" + std::to_string(i) + "\n";
    return types;
}

TEST_F(BgWeapons, SixtyFourPlayerAnimTypesAreRead)
{
    WeaponTest_StartFileSystem({}, {{"mp/playeranimtypes.txt", AnimTypesOfCount(PLAYER_ANIM_TYPE_LIMIT)}});
    EXPECT_EQ(RegisterError({}), "");
    EXPECT_EQ(BG_GetPlayerAnimTypeCount(), PLAYER_ANIM_TYPE_LIMIT);
    EXPECT_STREQ(BG_GetPlayerAnimTypeName(PLAYER_ANIM_TYPE_LIMIT - 1), "type63");
    EXPECT_EQ(BG_GetPlayerAnimTypeName(PLAYER_ANIM_TYPE_LIMIT), nullptr);
}

TEST_F(BgWeapons, TheSixtyFifthPlayerAnimTypeIsRefused)
{
    WeaponTest_StartFileSystem({}, {{"mp/playeranimtypes.txt", AnimTypesOfCount(PLAYER_ANIM_TYPE_LIMIT + 1)}});
    EXPECT_EQ(RegisterError({}), "Player anim type array size exceeded");
}

// ---------------------------------------------------------------------------
// Ammo and inventory queries

class BgAmmo : public WeaponTest
{
protected:
    // Registers nine weapons from seven names, since gl_a_mp brings in gl_b_mp and gl_c_mp while
    // it is being registered. That makes them 7 and 8, and frag_mp is 9, so the tests take the
    // numbers from n instead of counting the files.
    void SetUp() override
    {
        WeaponTest::SetUp();
        WeaponTest_StartFileSystem({
            WeaponFile_Rifle("r1_mp", {{"ammoName", "rifle"}, {"maxAmmo", "90"}}),
            WeaponFile_Rifle("r2_mp", {{"ammoName", "rifle"}, {"maxAmmo", "60"}}),
            WeaponFile_Rifle("capped_mp", {{"ammoName", "rifle"}, {"sharedAmmoCapName", "group"}, {"sharedAmmoCap", "150"}}),
            WeaponFile_Rifle("capped2_mp", {{"ammoName", "other"}, {"sharedAmmoCapName", "group"}, {"sharedAmmoCap", "150"}}),
            WeaponFile_Rifle("launcher_mp", {{"clipOnly", "1"}, {"clipSize", "3"}}),
            WeaponFile_Rifle("gl_a_mp", {{"altWeapon", "gl_b_mp"}}),
            WeaponFile_Rifle("gl_b_mp", {{"altWeapon", "gl_c_mp"}}),
            WeaponFile_Rifle("gl_c_mp", {}),
            Named("frag_mp", {{"weaponType", "grenade"}, {"offhandClass", "Frag Grenade"}, {"inventoryType", "offhand"},
                              {"clipSize", "1"}, {"maxAmmo", "3"}, {"ammoName", "frag"}, {"clipName", "frag"}}),
        });
        n = WeaponTest_Register({"r1_mp", "r2_mp", "capped_mp", "capped2_mp", "launcher_mp", "gl_a_mp", "frag_mp"});
        ps = Holding(0);
    }
    // Weapon numbers in the order of the names registered in SetUp: r1, r2, capped, capped2,
    // launcher, gl_a, frag. Inserting a name there shifts the indexes used in the tests below.
    std::vector<int> n;
    PlayerState ps = {};
    // Sets the ownership bit only. The weapon gets no ammunition and is not put in the player's
    // hand.
    void Own(int w) { BG_SetWeaponBit(ps.weapons, w); }
    // Returns the pool itself and not a copy. r1, r2 and capped all use the ammunition "rifle", so
    // writing through any one of them changes the count for the other two.
    int &AmmoOf(int w) { return ps.ammo[BG_GetWeaponDef(w)->ammoIndex]; }
};

TEST_F(BgAmmo, CapacityAndRoom)
{
    const int r1 = n[0], r2 = n[1], capped = n[2], capped2 = n[3], launcher = n[4];
    EXPECT_EQ(BG_GetAmmoCapacity(capped, &ps, 0), 150); // the group's cap, owned or not
    // A clip-only weapon has no reserve, so its capacity is its clip size of 3.
    EXPECT_EQ(BG_GetAmmoCapacity(launcher, &ps, 0), 3);
    // Outside a shared cap, the capacity is the sum over the weapons the player owns on that
    // ammunition. None is owned yet, so it is 0, and the room with 20 rounds in the pool is 0 - 20
    // = -20. Callers have to expect a negative room.
    EXPECT_EQ(BG_GetAmmoCapacity(r1, &ps, 0), 0);
    AmmoOf(r1) = 20;
    EXPECT_EQ(BG_GetAmmoRoom(&ps, r1), -20);
    Own(r1);
    Own(r2);
    // r1 and r2 add up: 90 + 60 = 150. The last argument names a weapon to leave out, so without
    // r2 the result on the next line is 90.
    EXPECT_EQ(BG_GetAmmoCapacity(r1, &ps, 0), 150);
    EXPECT_EQ(BG_GetAmmoCapacity(r1, &ps, r2), 90);
    Own(capped);
    EXPECT_EQ(BG_GetAmmoCapacity(r1, &ps, 0), 150);
    // One pool shared by two members of the group counts once.
    Own(capped2);
    ps.ammo[BG_GetWeaponDef(capped2)->ammoIndex] = 30;
    EXPECT_EQ(BG_GetAmmoRoom(&ps, capped), 150 - 20 - 30);
    // The total covers the pools of the whole group, 20 rounds of "rifle" and 30 of "other",
    // although the question is asked for one member. This is the sum taken from the cap of 150
    // above.
    EXPECT_EQ(BG_GetReserveAmmoTotal(capped, &ps), 50);
    EXPECT_EQ(BG_GetAmmoPlusClip(r1, &ps), 20);
    EXPECT_TRUE(BG_OwnsWeaponWithSameAmmo(capped, &ps));
    EXPECT_EQ(BG_CountPrimaryWeapons(&ps), 4);
    EXPECT_FALSE(BG_OwnsRegisteredWeapon(BG_GetNumWeapons() + 1, &ps));
    // The bit alone does not make a weapon owned: the number has to be registered too. Bits can be
    // set for numbers past the last weapon, here 10 and 100, and the query must not look up a
    // definition for them.
    BG_SetWeaponBit(ps.weapons, BG_GetNumWeapons() + 1);
    EXPECT_FALSE(BG_OwnsRegisteredWeapon(BG_GetNumWeapons() + 1, &ps));
    BG_SetWeaponBit(ps.weapons, 100);
    EXPECT_FALSE(BG_OwnsRegisteredWeapon(100, &ps));
    EXPECT_FALSE(BG_OwnsRegisteredWeapon(-1, &ps));
}

TEST_F(BgAmmo, TakingAWeaponDropsSurplusAndItsAlternates)
{
    const int r1 = n[0], r2 = n[1], glA = n[5];
    Own(r1);
    Own(r2);
    // With r1 and r2 owned the pool may hold 150. Taking r2 lowers that to 90, so 30 of the 120
    // rounds are lost, and taking r1 leaves no owner and an empty pool. Taking r2 a second time
    // answers false because it is no longer owned.
    AmmoOf(r1) = 120;
    ps.weapon = r2;
    EXPECT_TRUE(BG_TakePlayerWeapon(&ps, r2, true));
    EXPECT_EQ(AmmoOf(r1), 90);
    EXPECT_EQ(ps.weapon, 0);
    EXPECT_FALSE(BG_TakePlayerWeapon(&ps, r2, true));
    EXPECT_TRUE(BG_TakePlayerWeapon(&ps, r1, true));
    EXPECT_EQ(AmmoOf(r1), 0);

    const int glB = BG_GetWeaponDef(glA)->altWeaponIndex;
    const int glC = BG_GetWeaponDef(glB)->altWeaponIndex;
    Own(glA);
    Own(glB);
    Own(glC);
    ps.weapon = glB;
    // Only gl_a_mp is named, but the chain is followed through gl_b_mp to gl_c_mp, which has no
    // alternate and ends it. The bits of both are cleared even though the last argument is false.
    BG_TakePlayerWeapon(&ps, glA, false);
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weapons, glB));
    EXPECT_FALSE(BG_PlayerHasWeaponBit(ps.weapons, glC));
    EXPECT_EQ(ps.weapon, glB); // only the weapon taken leaves the hand
}

TEST_F(BgAmmo, OffhandsAndTheItemGrab)
{
    const int frag = n[6], r1 = n[0];
    Own(frag);
    EXPECT_EQ(BG_FirstOffhandOfClass(&ps, OFFHAND_FRAG), frag);
    // Owning the grenade is enough for the first query, while this one also wants ammunition, and
    // the pool is empty. The answer 0 means no weapon. A grenade waiting to be thrown back counts
    // as ammunition, so with time left the same query finds the frag.
    EXPECT_EQ(BG_FirstOffhandWithAmmo(&ps, OFFHAND_FRAG), 0);
    ps.throwBackGrenadeTimeLeft = 100;
    EXPECT_EQ(BG_FirstOffhandWithAmmo(&ps, OFFHAND_FRAG), frag);

    EntityState item = {};
    item.clientNum = 5;
    // 385 in total, which is weapon 1 by its remainder. The client number is set to 5 because an
    // item that carries the player's own number is turned down.
    item.index = r1 + 128 * 3;
    EXPECT_TRUE(BG_CanItemBeGrabbed(&item, &ps, false));
    EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &ps, true)); // no weapon on its ammo
    Own(r1);
    // Owning the weapon turns both answers round. With false, the item is wanted for the weapon,
    // which the player now has. With true, it is wanted for its ammunition, which needs an owned
    // weapon that uses it and room in the pool.
    EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &ps, false));
    EXPECT_TRUE(BG_CanItemBeGrabbed(&item, &ps, true));
    EXPECT_TRUE(BG_PlayerHasRoomForAllAmmoTypesOfEnt(&ps, &item));
    // The player's own dropped item is not grabbed back.
    item.clientNum = ps.clientNum;
    EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &ps, true));
    item.clientNum = 5;
    // Numbers no weapon was registered under, the first past the table among them.
    for (const int index : {120, BG_GetNumWeapons() + 1, BG_GetNumWeapons() + 1 + 128 * 15})
    {
        // 120, 10 and 1930 are valid item indexes whose weapon numbers, 120 and 10, are not
        // registered. They are answered with false, whereas an index outside the range stops the
        // game.
        item.index = index;
        EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &ps, false)) << index;
        EXPECT_FALSE(BG_CanItemBeGrabbed(&item, &ps, true)) << index;
        EXPECT_FALSE(BG_PlayerHasRoomForAllAmmoTypesOfEnt(&ps, &item)) << index;
    }
    // Indexes outside 1..2047 stop the game with their message.
    for (const int index : {2048, 0, -1})
    {
        item.index = index;
        std::string error;
        EngineEnv_Guarded([&] { BG_CanItemBeGrabbed(&item, &ps, false); }, &error);
        EXPECT_NE(error.find("BG_CanItemBeGrabbed: index out of range (index is " + std::to_string(index) +
                             ", eType is 0)"),
                  std::string::npos)
            << error;
        // Emptied so that the second check cannot pass on the message left by the first call.
        error.clear();
        EngineEnv_Guarded([&] { BG_PlayerHasRoomForAllAmmoTypesOfEnt(&ps, &item); }, &error);
        EXPECT_NE(error.find("BG_PlayerHasRoomForAllAmmoTypesOfEnt: index out of range"), std::string::npos) << error;
    }
}

// Weapon files may give any clip size and maximum, and scripts may fill a pool
// up to them: the sums saturate instead of wrapping round to a negative count.
TEST_F(BgWeapons, AmmoSumsOfHugeCountsSaturate)
{
    // Two billion fits a 32-bit int, whose largest value is 2147483647, but twice that does not:
    // the sum would wrap round to -294967296.
    constexpr int big = 2000000000;
    WeaponTest_StartFileSystem({
        WeaponFile_Rifle("h1_mp", {{"ammoName", "huge"}, {"maxAmmo", "2000000000"}, {"clipSize", "2000000000"}}),
        WeaponFile_Rifle("h2_mp", {{"ammoName", "huge"}, {"maxAmmo", "2000000000"}}),
        WeaponFile_Rifle("neg_mp", {{"ammoName", "low"}, {"clipName", "deep"}, {"clipOnly", "1"},
                                    {"clipSize", "-2000000000"}}),
        WeaponFile_Rifle("deep_mp", {{"ammoName", "low2"}, {"clipName", "deep"}, {"clipOnly", "1"},
                                     {"clipSize", "2000000000"}}),
        WeaponFile_Rifle("g1_mp", {{"ammoName", "g1"}, {"sharedAmmoCapName", "g"}, {"sharedAmmoCap", "10"}}),
        WeaponFile_Rifle("g2_mp", {{"ammoName", "g2"}, {"sharedAmmoCapName", "g"}, {"sharedAmmoCap", "10"}}),
    });
    const std::vector<int> n = WeaponTest_Register({"h1_mp", "h2_mp", "neg_mp", "deep_mp", "g1_mp", "g2_mp"});
    PlayerState ps = {};
    for (int w : n)
        BG_SetWeaponBit(ps.weapons, w);
    const WeaponDef *h1 = BG_GetWeaponDef(n[0]);
    ps.ammo[h1->ammoIndex] = big;
    ps.ammoclip[h1->clipIndex] = big;
    EXPECT_EQ(BG_GetAmmoCapacity(n[0], &ps, 0), INT32_MAX);
    EXPECT_EQ(BG_GetAmmoPlusClip(n[0], &ps), INT32_MAX);
    // The capacity is already held at the largest int, so the room is 2147483647 - 2000000000 =
    // 147483647.
    EXPECT_EQ(BG_GetAmmoRoom(&ps, n[0]), INT32_MAX - big);

    // neg_mp and deep_mp share the clip "deep" but give it different sizes. For neg_mp the
    // capacity is -2000000000, and taking off the 2000000000 rounds loaded through deep_mp would
    // go below the smallest int, so the result stays at INT32_MIN.
    ps.ammoclip[BG_GetWeaponDef(n[3])->clipIndex] = big;
    EXPECT_EQ(BG_GetAmmoRoom(&ps, n[2]), INT32_MIN);

    ps.ammo[BG_GetWeaponDef(n[4])->ammoIndex] = big;
    ps.ammo[BG_GetWeaponDef(n[5])->ammoIndex] = big;
    EXPECT_EQ(BG_GetReserveAmmoTotal(n[4], &ps), INT32_MAX);
    // The cap of 10 is reduced by the saturated total and not by the true four billion. 10 -
    // 2147483647 still fits an int, so this step needs no limit of its own.
    EXPECT_EQ(BG_GetAmmoRoom(&ps, n[4]), 10 - INT32_MAX);
}

// ---------------------------------------------------------------------------
// Bullet penetration

TEST_F(BgWeapons, PenetrationTableAndPathsPastHits)
{
    // An entry's key joins the penetration type and the surface. The weapon is "small", so the
    // medium_metal and large_paintedmetal entries must not affect it, and none_mp, which gives no
    // type, goes through nothing.
    WeaponTest_StartFileSystem(
        {WeaponFile_Rifle("small_mp", {{"penetrateType", "small"}}), WeaponFile_Rifle("none_mp", {})},
        {{"info/bullet_penetration_mp",
          "BULLET_PEN_TABLE\\small_default\\1\\small_wood\\4\\medium_metal\\6\\large_paintedmetal\\12"
          "\\small_metal\\1e999"}}); // an overflowing depth goes through nothing
    WeaponTest_Register({"small_mp", "none_mp"});
    BG_LoadPenetrationTable();
    const WeaponDef *small = BG_GetWeaponDef(1);
    EXPECT_EQ(BG_GetPenetrationDepth(SurfaceTypeFromName("wood"), small), 4.0f);
    // Surface type 0 stops the bullet although the table gives small_default a depth of 1. Numbers
    // past the surface types, such as 99 below, also answer 0 instead of reading outside the
    // table.
    EXPECT_EQ(BG_GetPenetrationDepth(0, small), 0.0f);
    EXPECT_EQ(BG_GetPenetrationDepth(SurfaceTypeFromName("metal"), small), 0.0f);
    EXPECT_EQ(BG_GetPenetrationDepth(SurfaceTypeFromName("wood"), BG_GetWeaponDef(2)), 0.0f);
    EXPECT_EQ(BG_GetPenetrationDepth(99, small), 0.0f);
    BG_LoadPenetrationTable(); // once per process: no second read
    EXPECT_EQ(FS_LoadedFileCount(), 0);

    // The path starts again behind the surface by the given depth divided by the cosine of the
    // impact angle: 0.135 / 0.2 = 0.675. The factor is limited to 8, so a cosine of 0.1 gives 1.08
    // instead of 1.35, and such a flat hit also reports false.
    const struct
    {
        float cosine;
        bool through;
        float behind;
    } cases[] = {{1.0f, true, 0.135f}, {0.2f, true, 0.675f}, {0.1f, false, 0.135f * 8.0f}};
    for (const auto &c : cases)
    {
        TraceResult hit = {};
        hit.hitType = 2;
        // The bullet flies along +x, so this normal faces it and their product is -cosine. The z
        // part only brings the normal to length one.
        hit.normal[0] = -c.cosine;
        hit.normal[2] = std::sqrt(1.0f - c.cosine * c.cosine);
        BulletPath path = {};
        path.dir[0] = 1.0f;
        const Vec3 at = {100.0f, 0.0f, 0.0f};
        EXPECT_EQ(BG_ResolveBulletTraceHit(&hit, at, &path, 0.135f), c.through) << c.cosine;
        EXPECT_NEAR(path.start[0] - 100.0f, c.behind, 1e-4f) << c.cosine;
        EXPECT_EQ(path.ignoreEntityNum, 1022);
    }
    TraceResult player = {};
    player.hitType = 1;
    player.hitId = 7;
    BulletPath path = {};
    const Vec3 at = {5.0f, 6.0f, 7.0f};
    // With hitType 1 the path goes on from the point of the hit, and the entity number from hitId
    // is stored so that the next trace passes over it. The surface hits above leave 1022 there
    // instead.
    EXPECT_TRUE(BG_ResolveBulletTraceHit(&player, at, &path, 0.135f));
    EXPECT_EQ(path.ignoreEntityNum, 7);
    EXPECT_EQ(path.start[1], 6.0f);
}

} // namespace

namespace
{

// The installation's weapons (data/packs/qz_00) all load and register.
TEST_F(BgWeapons, TheInstalledWeaponsLoad)
{
    std::string root = __FILE__;
    // Cuts the path of this source file down to the project's root, so the test does not depend on
    // the working directory. The compiler has to be given a path containing "/tests/player/" with
    // forward slashes: if the text is not found, the position is npos and resize throws.
    root.resize(root.rfind("/tests/player/"));
    const std::string pack = root + "/data/packs/qz_00/";
    // The order fixes the weapon numbers used below: the default weapon is 1, the rifle 2 and the
    // binoculars 11. The ten that follow the default also have to cover the ten weapon classes
    // once each.
    const char *const names[] = {"defaultweapon_mp", "vl_rifle_mp", "vl_mg_mp", "vl_smg_mp",
                                 "vl_shotgun_mp", "vl_pistol_mp", "vl_frag_grenade_mp", "vl_launcher_mp",
                                 "vl_turret_mp", "vl_nonplayer_mp", "vl_binoculars_mp"};
    std::vector<FsTestZipEntry> entries;
    for (const char *name : names)
        entries.push_back({std::string("weapons/mp/") + name, FsTest_ReadFile(pack + "weapons/mp/" + name)});
    for (const char *file : {"mp/playeranimtypes.txt", "info/bullet_penetration_mp"})
        entries.push_back({file, FsTest_ReadFile(pack + file)});
    // The gun and world models the sample level's pack brings.
    for (FsTestZipEntry &model : XModelTest_InstalledWeaponModelFiles())
        entries.push_back(std::move(model));
    WeaponTest_StartFileSystem({}, entries);
    std::vector<std::string> all(std::begin(names), std::end(names));
    EXPECT_EQ(RegisterError(all), "");
    EXPECT_EQ(BG_GetNumWeapons(), 11);
    // The rifle's gun and world models are the files above (tag_origin,
    // tag_weapon, tag_flash), not the default model a bad file leaves.
    const WeaponDef *rifle = BG_GetWeaponDef(2);
    ASSERT_NE(rifle->gunModel[0], nullptr);
    ASSERT_NE(rifle->worldModel[0], nullptr);
    EXPECT_EQ(rifle->gunModel[0]->numBones, 3);
    EXPECT_EQ(rifle->worldModel[0]->numBones, 3);
    std::vector<int> classes;
    // Starts at 2 because weapon 1 is the default itself. Another weapon showing the default's
    // display name would mean that its file had been refused, which prints a warning but raises no
    // error, so the empty RegisterError above does not rule it out.
    for (int w = 2; w <= 11; w++)
    {
        EXPECT_STRNE(BG_GetWeaponDef(w)->displayName, "WEAPON_DEFAULTWEAPON") << names[w - 1];
        classes.push_back(BG_GetWeaponDef(w)->weaponClass);
    }
    std::sort(classes.begin(), classes.end());
    // Sorted, the ten classes must be exactly 0 to 9, so a class that is missing and one that is
    // used twice both fail here.
    EXPECT_EQ(classes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    BG_LoadPenetrationTable();
    EXPECT_GT(BG_GetPenetrationDepth(SurfaceTypeFromName("wood"), BG_GetWeaponDef(2)), 0.0f);
}

} // namespace

// A zone's definition may leave any text null; registered, it reads as a
// weapon file that leaves the keys out.
TEST_F(BgWeapons, AZoneWeaponWithoutTextsRegisters)
{
    ZoneWriter w;
    // The asset list announces what the zone holds, and the assets have to be written afterwards
    // in the same order. Here it is a single weapon of which only the name is filled in.
    w.Begin({""}, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
    ZwWeapon bare;
    bare.name = "bare_mp";
    w.Weapon(bare);
    const std::string zone = w.Finish();
    DB_SetLinkNow(true);
    ASSERT_TRUE(Com_Guarded([&] {
        DB_LoadZoneFromMemory("bare_zone", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << Com_ErrorMessage();
    // With this dvar on, the weapon is looked up among the loaded zones. There is no loose file
    // called bare_mp in this test, so it could not come from anywhere else.
    Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    int index = 0;
    std::string error;
    EngineEnv_Guarded([&] { index = BG_GetOrRegisterWeapon("bare_mp", nullptr); }, &error);
    EXPECT_EQ(error, "");
    ASSERT_GT(index, 0);
    const WeaponDef *def = BG_GetWeaponDef(index);
    EXPECT_STREQ(def->internalName, "bare_mp");
    // Registration has put empty strings in place of the null texts, so code that uses a
    // definition may compare or print them without a check. The list takes in a slot of szXAnims
    // as well as the single fields.
    for (const char *text : {def->displayName, def->ammoName, def->clipName, def->sharedAmmoCapName, def->altWeapon,
                             def->script, def->szXAnims[1]})
        EXPECT_STREQ(text, "");
    EXPECT_EQ(def->altWeaponIndex, 0);
    EngineEnv_Guarded([] { DB_UnloadAllZones(); }, &error);
}

// A zone's weapons get what a weapon file's get: ammunition and clip names
// lower-cased, so one ammunition is one pool whatever its case, and a text
// holding '"' or ';' refused, as the file holding one is.
TEST_F(BgWeapons, AZoneWeaponsTextsAreTreatedAsAWeaponFilesBody)
{
    // The registry starts from the zones' "none" and animation types.
    auto zoneOf = [](const std::vector<ZwWeapon> &weapons, bool withRegistryBase) {
        ZoneWriter w;
        // The bool counts as 0 or 1 and makes room for the extra "none" weapon. The raw file is
        // then put at the front, so the list runs raw file, "none", weapons, which is the order in
        // which they are written below.
        std::vector<ZwAsset> assets(weapons.size() + withRegistryBase, {ASSET_TYPE_WEAPON, ZW_FOLLOWS});
        if (withRegistryBase)
            assets.insert(assets.begin(), {ASSET_TYPE_RAWFILE, ZW_FOLLOWS});
        w.Begin({""}, assets);
        if (withRegistryBase)
        {
            w.RawFile("mp/playeranimtypes.txt", "rifle\n", 6);
            ZwWeapon none;
            none.name = "none";
            w.Weapon(none);
        }
        for (const ZwWeapon &weapon : weapons)
            w.Weapon(weapon);
        return w.Finish();
    };
    auto load = [](const char *name, const std::string &zone) {
        std::string error;
        EngineEnv_Guarded(
            [&] {
                DB_LoadZoneFromMemory(name, 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
            },
            &error);
        return error;
    };
    ZwWeapon upper;
    upper.name = "upper_mp";
    // Each text is given by its byte offset in the weapon definition: 804 is read back below as
    // ammoName and 812 as clipName. The offsets follow the layout of the structure, so moving a
    // field would break this table.
    upper.texts = {{804, "SHARED"}, {812, "Clip"}};
    ZwWeapon lower;
    lower.name = "lower_mp";
    lower.texts = {{804, "shared"}, {812, "clip"}};
    DB_SetLinkNow(true);
    ASSERT_EQ(load("case_zone", zoneOf({upper, lower}, true)), "");
    Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    std::vector<int> n;
    std::string error;
    EngineEnv_Guarded([&] { n = WeaponTest_Register({"upper_mp", "lower_mp"}); }, &error);
    ASSERT_EQ(error, "");
    const WeaponDef *a = BG_GetWeaponDef(n[0]);
    const WeaponDef *b = BG_GetWeaponDef(n[1]);
    EXPECT_STREQ(a->ammoName, "shared");
    EXPECT_STREQ(a->clipName, "clip");
    EXPECT_EQ(a->ammoIndex, b->ammoIndex);
    EXPECT_EQ(a->clipIndex, b->clipIndex);

    struct BadText
    {
        int offset;
        const char *text;
        const char *field;
    };
    // The rows cover a quote, a semicolon and both together, in a hint text, the display name and
    // one of the animation names. The last column is the word by which the error names the field.
    const BadText cases[] = {{2012, "Press \"F\"", "useHintString"},
                             {4, "WEAPON;quit", "displayName"},
                             {84, "idle\";", "view-model animation"}};
    for (const BadText &c : cases)
    {
        SCOPED_TRACE(c.field);
        ZwWeapon bad;
        bad.name = "bad_mp";
        bad.texts = {{c.offset, c.text}};
        // The weapon is refused while the zone loads, before anything asks to register it. It must
        // not stay behind as an asset either, and the rows all use the same weapon and zone name.
        // The base assets are left out because the registry has already started.
        error = load("bad_zone", zoneOf({bad}, false));
        EXPECT_NE(error.find(std::string("weapon 'bad_mp' has a '\"' or ';' in its ") + c.field), std::string::npos)
            << error;
        EXPECT_FALSE(DB_FindAssetEntry(ASSET_TYPE_WEAPON, "bad_mp"));
    }
    // The zone's "none" leaves this scale at 0 while the built-in one has 1.75, so the value tells
    // which of the two the registry is using.
    EXPECT_EQ(BG_GetWeaponDef(0)->sprintDurationScale, 0.0f) << "the zone's \"none\"";
    // The registry holds definitions that belong to the zones, so it has to be emptied before they
    // are unloaded, or weapon 0 would point to memory that is gone.
    BG_ClearWeaponDefs();
    EngineEnv_Guarded([] { DB_UnloadAllZones(); }, &error);
    // Emptied before its zones went, the registry holds nothing of theirs:
    // until the next map start "none" is the built-in one.
    EXPECT_EQ(BG_GetWeaponDef(0)->sprintDurationScale, 1.75f);
}

TEST_F(BgWeapons, TurretWeaponsNeedAPositiveYawVariantStep)
{
    // The step is checked for turrets only, so the rifle with 0 loads. 1e999 overflows to
    // infinity, which is positive but still refused, so the value has to be finite as well.
    WeaponTest_StartFileSystem({WeaponFile_Rifle("mg_good_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "45"}}),
                                WeaponFile_Rifle("mg_zero_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "0"}}),
                                WeaponFile_Rifle("rifle_zero_mp", {{"animHorRotateInc", "0"}}),
                                WeaponFile_Rifle("mg_endless_mp", {{"weaponClass", "turret"}, {"animHorRotateInc", "1e999"}})});
    WeaponTest_Register({});
    const struct
    {
        const char *name;
        bool loads;
    } cases[] = {{"mg_good_mp", true}, {"mg_zero_mp", false}, {"rifle_zero_mp", true}, {"mg_endless_mp", false}};
    for (const auto &c : cases)
    {
        EngineEnv_ClearPrinted();
        const WeaponDef *def = BG_GetWeaponDef(BG_GetOrRegisterWeapon(c.name, nullptr));
        // Recognizes the fall-back by the first letter of "Default". The weapon files of this test
        // therefore must not have a display name that begins with D.
        EXPECT_EQ(def->displayName[0] != 'D', c.loads) << c.name << " " << def->displayName;
        // The warning has to appear exactly when the weapon is refused, so the two that load must
        // not print it.
        EXPECT_EQ(EngineEnv_Printed().find("needs a positive animHorRotateInc") != std::string::npos, !c.loads)
            << c.name;
    }
}
