// Test data of the vehicle code: vehicle files ("VEHICLEFILE" and a
// backslash-separated body) written in code, the models they name (bones as
// tags: four wheels, the three seats, body, turret, barrel and flash tags),
// and the set the game harness installs.
#pragma once

#include "tests/support/fs_zip_writer.h"

#include <string>
#include <utility>
#include <vector>

using VehicleFileKeys = std::vector<std::pair<std::string, std::string>>;

// "VEHICLEFILE\key\value..." in the given order.
std::string VehicleFile_Text(const VehicleFileKeys &keys);
// The keys of the test jeep ("4 wheel", maxSpeed 10, collisionDamage 80,
// collisionSpeed 10, suspensionTravel 8, six sounds); extra keys go first.
VehicleFileKeys VehicleFile_JeepKeys(const VehicleFileKeys &overrides = {});
// A helicopter ("Helicopter", quad barrels, a turret of 90 degrees per second).
VehicleFileKeys VehicleFile_HeliKeys();

// A model whose bones (all children of "tag_origin") are the given tags at
// the given model-space points: "xmodel/<name>" with its parts and surfaces.
struct VehicleTestTag
{
    std::string name;
    float origin[3];
};
std::vector<FsTestZipEntry> VehicleTest_ModelFiles(const std::string &name, const std::vector<VehicleTestTag> &tags,
                                                   float radius);
// The jeep's tags: wheels at (+-40, +-30, 0), seats, body, turret, barrel,
// "tag_flash" and "tag_flash_11".
std::vector<VehicleTestTag> VehicleTest_JeepTags();

// What the game harness installs: "vehicles/test_jeep", "test_tank",
// "test_heli", "defaultvehicle_mp", "bad_type", "long_snd", "veh_00" ..
// "veh_32", and the models "test_jeep", "defaultvehicle_mp", "test_heli" and
// "jeep_no_wheel" (without its back right wheel).
std::vector<FsTestZipEntry> VehicleTest_HarnessFiles();
