// Weapon files and registries for tests.
#include "tests/support/weapon_file_writer.h"

#include "player/bg_weapons.h"
#include "tests/support/engine_env.h"

#include <sys/stat.h>

// Turns weapon descriptions into a zip the engine's file system can load, then registers weapons
// from it. WeaponTest_StartFileSystem collects the files, fills in a default weapon and animation
// list where none is given, and starts the file system; WeaponTest_Register comes after it. Keys
// are written in list order, duplicates included.
std::string WeaponFile_Text(const WeaponFileKeys &keys)
{
    std::string text = "WEAPONFILE";
    for (const auto &[key, value] : keys)
        text += "\\" + key + "\\" + value;
    return text;
}

WeaponTestFile WeaponFile_Default()
{
    // The name must stay equal to the one WeaponTest_StartFileSystem looks for when it decides
    // whether to add this weapon.
    return {"defaultweapon_mp",
            {{"displayName", "Default"}, {"weaponType", "bullet"}, {"weaponClass", "rifle"},
             {"fireType", "Full Auto"}, {"playerAnimType", "smg"}, {"clipSize", "10"}, {"maxAmmo", "20"},
             {"ammoName", "default_ammo"}, {"clipName", "default_clip"}, {"fireTime", "0.1"}}};
}

std::string WeaponFile_AnimTypesText()
{
    // One name per line; "smg" and "autorifle" have to be among them, as the two built-in weapons
    // use them.
    return "none\nother\npistol\nsmg\nautorifle\nmg\nsniper\nrocketlauncher\nexplosive\n";
}

WeaponTestFile WeaponFile_Rifle(const std::string &name, const WeaponFileKeys &overrides)
{
    // Overrides come first and the base keys are kept behind them. Ammo and clip names derive from
    // the weapon's name, so two rifles differ in both unless overridden.
    WeaponFileKeys keys = overrides;
    const WeaponFileKeys base = {
        {"displayName", name}, {"weaponType", "bullet"}, {"weaponClass", "rifle"}, {"fireType", "Full Auto"},
        {"playerAnimType", "autorifle"}, {"clipSize", "30"}, {"maxAmmo", "90"}, {"startAmmo", "30"},
        {"ammoName", name + "_ammo"}, {"clipName", name + "_clip"}, {"fireTime", "0.1"}, {"reloadTime", "2"},
        {"reloadEmptyTime", "2.5"}, {"reloadAddTime", "1.5"}, {"raiseTime", "0.5"}, {"dropTime", "0.5"},
        {"quickRaiseTime", "0.25"}, {"quickDropTime", "0.25"}, {"firstRaiseTime", "1"}, {"adsTransInTime", "0.3"},
        {"adsTransOutTime", "0.2"}, {"aimDownSight", "1"}, {"hipSpreadStandMin", "2"}, {"hipSpreadDuckedMin", "1.5"},
        {"hipSpreadProneMin", "1"}, {"hipSpreadMax", "8"}, {"hipSpreadDuckedMax", "6"}, {"hipSpreadProneMax", "4"},
        {"hipSpreadDecayRate", "1"}, {"hipSpreadFireAdd", "0.25"}, {"hipSpreadDuckedDecay", "1"},
        {"hipSpreadProneDecay", "1"}, {"meleeDamage", "100"}, {"meleeTime", "0.5"}, {"meleeDelay", "0.2"}};
    keys.insert(keys.end(), base.begin(), base.end());
    return {name, keys};
}

void WeaponTest_StartFileSystem(const std::vector<WeaponTestFile> &files, const std::vector<FsTestZipEntry> &extra)
{
    EngineEnv_EnterTempFolder();
    // A relative path, so the temporary folder has to be entered first; the zip below is written
    // into this directory.
    mkdir("main", 0755);
    std::vector<FsTestZipEntry> entries;
    bool haveDefault = false, haveTypes = false;
    for (const WeaponTestFile &file : files)
    {
        entries.push_back({"weapons/mp/" + file.name, WeaponFile_Text(file.keys)});
        haveDefault |= file.name == "defaultweapon_mp";
    }
    // The animation list counts as given when extra holds this exact path.
    for (const FsTestZipEntry &entry : extra)
        haveTypes |= entry.name == "mp/playeranimtypes.txt";
    if (!haveDefault)
    {
        const WeaponTestFile def = WeaponFile_Default();
        entries.push_back({"weapons/mp/" + def.name, WeaponFile_Text(def.keys)});
    }
    if (!haveTypes)
        entries.push_back({"mp/playeranimtypes.txt", WeaponFile_AnimTypesText()});
    entries.insert(entries.end(), extra.begin(), extra.end());
    // The zip is written before the file system starts, so that it is there when the start looks
    // for packs.
    FsTest_WriteZip("main/qz_weapons_test.qzd", entries);
    EngineEnv_StartFileSystem();
}

std::vector<int> WeaponTest_Register(const std::vector<std::string> &names)
{
    // Clearing first keeps registrations of an earlier test from affecting the numbers.
    BG_ClearWeaponDefs();
    BG_InitWeaponDefs();
    std::vector<int> numbers;
    // One number per name, in the same order; a repeated name gets its own entry.
    for (const std::string &name : names)
        numbers.push_back(BG_GetOrRegisterWeapon(name.c_str(), nullptr));
    return numbers;
}
