// The installation's common zone from its packs: every model, animation and
// weapon the packs hold, read by the engine's loose-file loaders as a
// dedicated server reads them, with the defaults the asset database falls
// back on ("void" model and animation, "defaultweapon_mp"), the "none"
// weapon, and the packs' other files as raw files. The build's tool and the tests share it.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct WeaponDef;
struct XAnim;
struct XModel;

struct ZoneTestAssets
{
    std::vector<std::pair<std::string, const XModel *>> models;
    std::vector<std::pair<std::string, const XAnim *>> anims;
    std::vector<std::pair<std::string, const WeaponDef *>> weapons;
};

// The files of a pack the game reads as raw files: all but the models,
// animations, weapons and levels, which are assets of their own.
void ZoneTest_AddPackRawFiles(const std::string &pack, std::vector<std::pair<std::string, std::string>> *files);
// Loads the packs' assets on a file system over a temporary copy of them.
// Runs on the common services and a hunk the caller started; the records live
// in the hunk. False with the reason when a load fails or a loader refused a
// file of the packs.
bool ZoneTest_LoadPackAssets(const std::vector<std::string> &packs, ZoneTestAssets *assets, std::string *error);
// The zone: the raw files, then the models, animations and weapons.
std::string ZoneTest_CommonZone(const std::vector<std::pair<std::string, std::string>> &files,
                                const ZoneTestAssets &assets);
