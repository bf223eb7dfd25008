// Vehicle test data; see vehicle_file_writer.h.
#include "tests/support/vehicle_file_writer.h"

#include "tests/support/xfile_writer.h"

#include <cstdio>

// Builds vehicle test data in memory and returns it as zip entries for the caller to install. Key
// lists become the text of vehicle files, tag lists become small models of three files each, and
// VehicleTest_HarnessFiles joins both into one set. Keys are written in list order with duplicates
// kept, so the order of a list decides which value a first-match reader finds.
std::string VehicleFile_Text(const VehicleFileKeys &keys)
{
    std::string text = "VEHICLEFILE";
    for (const auto &[key, value] : keys)
        text += "\\" + key + "\\" + value;
    return text;
}

VehicleFileKeys VehicleFile_JeepKeys(const VehicleFileKeys &overrides)
{
    // Overrides go in front and the base keys are not filtered, so a tank's text holds "type"
    // twice, "tank" before "4 wheel". The override takes effect for a reader that stops at the
    // first match.
    VehicleFileKeys keys = overrides;
    const VehicleFileKeys base = {
        {"type", "4 wheel"},          {"steerWheels", "1"},         {"texureScroll", "1"},
        {"texureScrollScale", "1"},   {"bulletDamage", "0"},        {"armorPiercingDamage", "1"},
        {"grenadeDamage", "1"},       {"projectileDamage", "1"},    {"projectileSplashDamage", "0"},
        {"heavyExplosiveDamage", "1"}, {"maxSpeed", "10"},          {"accel", "5"},
        {"collisionDamage", "80"},    {"collisionSpeed", "10"},     {"suspensionTravel", "8"},
        {"maxBodyPitch", "5"},        {"maxBodyRoll", "4"},         {"lowIdleSnd", "jeep_idle_low"},
        {"highIdleSnd", "jeep_idle_high"}, {"lowEngineSnd", "jeep_engine_low"},
        {"highEngineSnd", "jeep_engine_high"}, {"turretSpinSnd", "jeep_turret_spin"},
        {"turretStopSnd", "jeep_turret_stop"}, {"engineSndSpeed", "30"}};
    keys.insert(keys.end(), base.begin(), base.end());
    return keys;
}

VehicleFileKeys VehicleFile_HeliKeys()
{
    // The list has no sound names, unlike the jeep's, and takes no overrides; a variant has to
    // edit the returned list.
    return {{"type", "Helicopter"},          {"quadBarrel", "1"},          {"bulletDamage", "1"},
            {"accel", "20"},                 {"maxSpeed", "100"},          {"turretRotRate", "90"},
            {"turretHorizSpanLeft", "60"},   {"turretHorizSpanRight", "60"}, {"turretVertSpanUp", "20"},
            {"turretVertSpanDown", "45"},    {"engineSndSpeed", "60"}};
}

std::vector<FsTestZipEntry> VehicleTest_ModelFiles(const std::string &name, const std::vector<VehicleTestTag> &tags,
                                                   float radius)
{
    XPartsTest parts;
    parts.roots = {"tag_origin"};
    // Every tag hangs directly off bone 0, "tag_origin", so its origin can be given in model space
    // without adding up parents.
    for (const VehicleTestTag &tag : tags)
        parts.bones.push_back({tag.name, 0, {tag.origin[0], tag.origin[1], tag.origin[2]}, {0, 0, 0}, 1});
    XModelTest model;
    model.radius = radius;
    // One more than the tags, for the root bone: the jeep's 12 tags give 13.
    model.hitBoxBones = static_cast<int>(tags.size()) + 1;
    // The LOD name has to match the file names under xmodelparts and xmodelsurfs below, or the
    // model would refer to files that are not in the set.
    model.lods[0] = {1000.0f, name + "_lod0", {"body"}};
    XSurfTest surf;
    // A single triangle is the whole surface; what varies between these models is the tags and the
    // radius.
    surf.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    surf.triangles = {0, 1, 2};
    return {{"xmodel/" + name, XModelTest_File(model)},
            {"xmodelparts/" + name + "_lod0", XPartsTest_File(parts)},
            {"xmodelsurfs/" + name + "_lod0", XSurfsTest_File({surf})}};
}

std::vector<VehicleTestTag> VehicleTest_JeepTags()
{
    // The order matters: VehicleTest_HarnessFiles drops a wheel by its position in this list.
    return {{"tag_wheel_front_left", {40, 30, 0}}, {"tag_wheel_front_right", {40, -30, 0}},
            {"tag_wheel_back_left", {-40, 30, 0}}, {"tag_wheel_back_right", {-40, -30, 0}},
            {"tag_driver", {10, 15, 40}},          {"tag_passenger", {10, -15, 40}},
            {"tag_gunner", {-20, 0, 60}},          {"tag_body", {0, 0, 20}},
            {"tag_turret", {-20, 0, 60}},          {"tag_barrel", {-10, 0, 60}},
            {"tag_flash", {30, 0, 60}},            {"tag_flash_11", {30, 5, 60}}};
}

std::vector<FsTestZipEntry> VehicleTest_HarnessFiles()
{
    // Six named files. The tank and "long_snd" are the jeep with one key put in front, the latter
    // a sound name of 100 characters, while "bad_type" has no key but its type.
    std::vector<FsTestZipEntry> files = {
        {"vehicles/test_jeep", VehicleFile_Text(VehicleFile_JeepKeys())},
        {"vehicles/test_tank", VehicleFile_Text(VehicleFile_JeepKeys({{"type", "tank"}}))},
        {"vehicles/test_heli", VehicleFile_Text(VehicleFile_HeliKeys())},
        {"vehicles/defaultvehicle_mp", VehicleFile_Text(VehicleFile_JeepKeys())},
        {"vehicles/bad_type", VehicleFile_Text({{"type", "hovercraft"}})},
        {"vehicles/long_snd", VehicleFile_Text(VehicleFile_JeepKeys({{"lowIdleSnd", std::string(100, 's')}}))},
    };
    // The bound is inclusive, so this adds 33 files, "veh_00" to "veh_32", and brings the vehicle
    // files to 39.
    for (int i = 0; i <= 32; ++i)
    {
        char name[32];
        snprintf(name, sizeof(name), "vehicles/veh_%02d", i);
        files.push_back({name, VehicleFile_Text({{"type", "boat"}})});
    }
    auto add = [&files](const std::vector<FsTestZipEntry> &more) { files.insert(files.end(), more.begin(), more.end()); };
    add(VehicleTest_ModelFiles("test_jeep", VehicleTest_JeepTags(), 60.0f));
    add(VehicleTest_ModelFiles("defaultvehicle_mp", VehicleTest_JeepTags(), 60.0f));
    std::vector<VehicleTestTag> noWheel = VehicleTest_JeepTags();
    // Index 3 is "tag_wheel_back_right". Adding or moving an entry before it in
    // VehicleTest_JeepTags would remove a different tag.
    noWheel.erase(noWheel.begin() + 3);
    add(VehicleTest_ModelFiles("jeep_no_wheel", noWheel, 60.0f));
    // Four flash tags mirrored in pairs across y, at 10 and -10 and at 20 and -20, and no wheel
    // tags.
    add(VehicleTest_ModelFiles("test_heli",
                               {{"tag_driver", {20, 0, 0}}, {"tag_barrel", {40, 0, -20}}, {"tag_flash", {60, 10, -20}},
                                {"tag_flash_11", {60, -10, -20}}, {"tag_flash_2", {60, 20, -20}},
                                {"tag_flash_22", {60, -20, -20}}},
                               80.0f));
    return files;
}
