// The installation's common zone from its packs (see the header).
#include "tests/support/zone_installation.h"

#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "database/db_registry.h"
#include "player/bg_weapons.h"
#include "tests/support/engine_env.h"
#include "tests/support/zone_writer.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

namespace
{

namespace fs = std::filesystem;

// Every entry of a pack, its name and (when wanted) its bytes.
void VisitPack(const std::string &pack, const std::function<bool(const std::string &)> &wanted,
               const std::function<void(const std::string &, const std::string &)> &visit)
{
    // A pack that cannot be opened yields no visits and no error, so to the caller it looks like
    // an empty one.
    unzFile zip = unzOpen(pack.c_str());
    if (!zip)
        return;
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip))
    {
        char name[256];
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        const std::string entry = name;
        // The open is tested last, so an entry is opened only after it has passed the other
        // checks. Folder entries, which end in a slash, are dropped here.
        if (entry.empty() || entry.back() == '/' || !wanted(entry) || unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        std::string data(info.uncompressed_size, '\0');
        // An empty entry skips the read and counts as 0 bytes, which matches its size, so it is
        // still visited. A short or failed read does not match and the entry is passed over.
        const int got = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
        unzCloseCurrentFile(zip);
        if (got == static_cast<int>(data.size()))
            visit(entry, data);
    }
    unzClose(zip);
}

// The names of a pack's entries right below a folder ("xmodel/", ...), sorted.
std::vector<std::string> PackNames(const std::string &pack, const std::string &folder)
{
    std::vector<std::string> names;
    VisitPack(
        pack,
        [&](const std::string &entry) {
            // Accepts "xmodel/crate" but not "xmodel/props/crate", since a further slash means a
            // deeper folder.
            return entry.compare(0, folder.size(), folder) == 0 && entry.find('/', folder.size()) == std::string::npos;
        },
        [&](const std::string &entry, const std::string &) { names.push_back(entry.substr(folder.size())); });
    // Sorting makes the load order, and with it the order of the zone's assets, independent of how
    // the pack was put together.
    std::sort(names.begin(), names.end());
    return names;
}

// Allocator handed to the model and animation loaders. What they allocate through it lives in the
// hunk, so the pointers gathered in ZoneTestAssets are good only while that hunk memory stands.
void *AllocAssetMemory(int size)
{
    return Hunk_AllocAlign(size, 32);
}

// Context for ModelSlot: the slot each model was written at, by its name in the asset list.
struct ModelSlots
{
    std::map<std::string, uint32_t> slots;
};

// Called back by the weapon writer to turn a model pointer into its slot. A null model, one
// without a name and one that was not written all give 0.
uint32_t ModelSlot(const XModel *model, void *context)
{
    const auto &slots = static_cast<ModelSlots *>(context)->slots;
    const auto at = model && model->name ? slots.find(model->name) : slots.end();
    return at == slots.end() ? 0 : at->second;
}

} // namespace

void ZoneTest_AddPackRawFiles(const std::string &pack, std::vector<std::pair<std::string, std::string>> *files)
{
    // Entries under these folders are left out of the raw files. The match is on the prefix with
    // its slash, so "maps/mp/a" is dropped while "mapshots/a" is kept.
    static const char *const assetFolders[] = {"xmodel/", "xmodelparts/", "xmodelsurfs/", "xanim/", "weapons/",
                                               "maps/"};
    VisitPack(
        pack,
        [](const std::string &entry) {
            for (const char *folder : assetFolders)
                if (entry.compare(0, strlen(folder), folder) == 0)
                    return false;
            return true;
        },
        [&](const std::string &entry, const std::string &data) { files->emplace_back(entry, data); });
}

bool ZoneTest_LoadPackAssets(const std::vector<std::string> &packs, ZoneTestAssets *assets, std::string *error)
{
    // The temporary folder is entered before the relative "main" is made in it. The packs are
    // copied there before the file system starts, each under its bare file name, so two packs with
    // the same file name would overwrite one another.
    EngineEnv_EnterTempFolder();
    fs::create_directories("main");
    for (const std::string &pack : packs)
        fs::copy_file(pack, "main/" + fs::path(pack).filename().string(), fs::copy_options::overwrite_existing);
    EngineEnv_StartFileSystem();
    // Models load as a dedicated server loads them: without surfaces.
    com_dedicated = Dvar_DeclareInt("dedicated", 1, 0, 2, DVAR_NOFLAG, "Dedicated server");

    EngineEnv_StartPrintCollect();
    const bool ok = EngineEnv_Guarded(
        [&] {
            for (const std::string &pack : packs)
            {
                // The pack supplies just the names; the loader then finds the file through the
                // file system. A null result is not listed.
                for (const std::string &name : PackNames(pack, "xmodel/"))
                    if (const XModel *model = XModel_Register(name.c_str(), AllocAssetMemory))
                        assets->models.push_back({name, model});
                for (const std::string &name : PackNames(pack, "xanim/"))
                    if (const XAnim *anim = XAnimLoadFile(name.c_str(), AllocAssetMemory))
                        assets->anims.push_back({name, anim});
            }
            // Weapons name their player animation type by its place in the list.
            BG_ClearWeaponDefs();
            BG_InitWeaponDefs();
            // Slot 0: the "none" definition the game takes from the zone.
            assets->weapons.push_back({"none", BG_GetWeaponDef(0)});
            // Runs after the animation loop has gone through every pack, so the weapon files are
            // read with the models and animations already loaded.
            for (const std::string &pack : packs)
                for (const std::string &name : PackNames(pack, "weapons/mp/"))
                    if (const WeaponDef *weapon = BG_LoadWeaponDefFile(name.c_str()))
                        assets->weapons.push_back({name, weapon});
            // The defaults, where the packs bring none: the engine's own
            // default model, the first animation.
            auto named = [](const auto &list, const char *name) {
                for (const auto &entry : list)
                    if (entry.first == name)
                        return true;
                return false;
            };
            // Static because the asset list keeps a pointer to it after this function returns.
            static XModel defaultModel;
            XModel_MakeDefault(&defaultModel);
            if (!named(assets->models, "void"))
                assets->models.push_back({"void", &defaultModel});
            // The same animation is listed a second time under another name. That works because
            // ZoneTest_CommonZone takes the name from the list, not from the record. Without
            // animations no such entry is added.
            if (!assets->anims.empty() && !named(assets->anims, "void"))
                assets->anims.push_back({"void", assets->anims.front().second});
        },
        error);
    EngineEnv_StopPrintCollect();
    // A file a loader refused (a model or animation it calls corrupt is left
    // out) is an error of the packs.
    const std::string printed = EngineEnv_Printed();
    // The guard catches errors that abort the load; this search catches those that were merely
    // printed. It is skipped when the guard failed, so that the error it reported is not
    // overwritten.
    if (ok && printed.find("ERROR") != std::string::npos)
    {
        *error = printed;
        return false;
    }
    return ok;
}

std::string ZoneTest_CommonZone(const std::vector<std::pair<std::string, std::string>> &files,
                                const ZoneTestAssets &assets)
{
    // The empty string goes first so that index 0, which ZwStringIndex also gives for a zero id,
    // reads as no text.
    std::vector<std::string> strings = {""};
    // The table must be complete before Begin receives it, as the records written later hold
    // indices into it.
    for (const auto &model : assets.models)
        ZwAddModelStrings(strings, *model.second);
    for (const auto &anim : assets.anims)
        ZwAddAnimStrings(strings, *anim.second);
    // The list has to name the assets in the order the loops below write them: raw files, models,
    // animations, weapons. Two files and three models put the first animation at place 5.
    std::vector<ZwAsset> list(files.size(), ZwAsset{ASSET_TYPE_RAWFILE, ZW_FOLLOWS});
    // Models are marked as aliases, matching the true passed to XModelOf, because weapons refer
    // back to them by slot.
    list.insert(list.end(), assets.models.size(), ZwAsset{ASSET_TYPE_XMODEL, ZW_ALIAS});
    list.insert(list.end(), assets.anims.size(), ZwAsset{ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS});
    list.insert(list.end(), assets.weapons.size(), ZwAsset{ASSET_TYPE_WEAPON, ZW_FOLLOWS});
    ZoneWriter writer;
    writer.Begin(strings, list);
    for (const auto &file : files)
        writer.RawFile(file.first, file.second, static_cast<int>(file.second.size()));
    ModelSlots slots;
    for (const auto &model : assets.models)
        slots.slots[model.first] = writer.XModelOf(*model.second, strings, model.first, true);
    for (const auto &anim : assets.anims)
        writer.XAnimOf(*anim.second, strings, anim.first);
    // Weapons come last: ModelSlot looks up slots that exist only once the models have been
    // written.
    for (const auto &weapon : assets.weapons)
        writer.WeaponOf(*weapon.second, weapon.first, ModelSlot, &slots);
    return writer.Finish();
}
