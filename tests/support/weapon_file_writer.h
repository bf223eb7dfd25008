// Test fixtures of the weapon code: weapon files ("WEAPONFILE" and a
// backslash-separated body) written in code, a pack of them with the player
// animation type list and the penetration table, and the registry built over
// that pack.
#pragma once

#include "tests/support/fs_zip_writer.h"

#include <string>
#include <utility>
#include <vector>

using WeaponFileKeys = std::vector<std::pair<std::string, std::string>>;

struct WeaponTestFile
{
    std::string name; // the weapon's name: the file is "weapons/mp/<name>"
    WeaponFileKeys keys;
};

// "WEAPONFILE\key\value\key\value..." in the given order.
std::string WeaponFile_Text(const WeaponFileKeys &keys);
// A working default weapon ("defaultweapon_mp") and the player animation types.
WeaponTestFile WeaponFile_Default();
std::string WeaponFile_AnimTypesText();
// A small rifle (bullet, full auto, clip 30, max ammo 90) for the given name;
// extra keys are appended and the first of a key wins, so put overrides first.
WeaponTestFile WeaponFile_Rifle(const std::string &name, const WeaponFileKeys &overrides = {});

// Enters a temporary folder, writes "main/qz_weapons_test.qzd" holding the files
// (the default weapon and "mp/playeranimtypes.txt" unless given) plus extra
// entries, and starts the file system over it. The hunk must be up.
void WeaponTest_StartFileSystem(const std::vector<WeaponTestFile> &files,
                                const std::vector<FsTestZipEntry> &extra = {});
// BG_ClearWeaponDefs and BG_InitWeaponDefs, then registers each name in order;
// the numbers, in that order.
std::vector<int> WeaponTest_Register(const std::vector<std::string> &names);
