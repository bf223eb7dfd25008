// Writes the common zone: every file of a source folder as a raw file named
// by its path below the folder, in sorted order; then, from the packs given,
// every model, animation and weapon as the engine's loose-file loaders of a
// dedicated server read them, and the defaults the asset database falls back
// on ("void" model and animation, "defaultweapon_mp").
//   gametype_zone <source folder> <output zone file> [<pack> ...]
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "database/db_registry.h"
#include "database/fs.h"
#include "player/bg_weapons.h"
#include "tests/support/engine_env.h"
#include "tests/support/zone_writer.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The entry names of a pack below a folder ("xmodel/", ...), sorted.
std::vector<std::string> PackEntries(const std::string &pack, const std::string &folder)
{
    std::vector<std::string> names;
    unzFile zip = unzOpen(pack.c_str());
    if (!zip)
        return names;
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip))
    {
        char name[256];
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        const std::string entry = name;
        if (entry.size() > folder.size() && entry.compare(0, folder.size(), folder) == 0 &&
            entry.find('/', folder.size()) == std::string::npos)
            names.push_back(entry.substr(folder.size()));
    }
    unzClose(zip);
    std::sort(names.begin(), names.end());
    return names;
}

// The files of a pack the game reads as raw files: all but the models,
// animations, weapons and levels, which are assets of their own.
void AddPackRawFiles(const std::string &pack, std::vector<std::pair<std::string, std::string>> *files)
{
    static const char *const assetFolders[] = {"xmodel/", "xmodelparts/", "xmodelsurfs/", "xanim/", "weapons/",
                                               "maps/"};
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
        bool asset = entry.empty() || entry.back() == '/';
        for (const char *folder : assetFolders)
            asset = asset || entry.compare(0, strlen(folder), folder) == 0;
        if (asset || unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        std::string data(info.uncompressed_size, '\0');
        const int got = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
        unzCloseCurrentFile(zip);
        if (got == static_cast<int>(data.size()))
            files->emplace_back(entry, data);
    }
    unzClose(zip);
}

void *AllocAssetMemory(int size)
{
    return Hunk_AllocAlign(size, 32);
}

struct Assets
{
    std::vector<std::pair<std::string, const XModel *>> models;
    std::vector<std::pair<std::string, const XAnim *>> anims;
    std::vector<std::pair<std::string, const WeaponDef *>> weapons;
    std::map<std::string, uint32_t> modelSlots;
};

uint32_t ModelSlot(const XModel *model, void *context)
{
    const auto &slots = static_cast<Assets *>(context)->modelSlots;
    const auto at = model && model->name ? slots.find(model->name) : slots.end();
    return at == slots.end() ? 0 : at->second;
}

// Loads what the packs hold through the engine, on a file system over a
// temporary copy of them. False (with the error printed) when one fails.
bool LoadAssets(const std::vector<std::string> &packs, Assets *assets)
{
    EngineEnv_EnterTempFolder();
    fs::create_directories("main");
    for (size_t i = 0; i < packs.size(); ++i)
        fs::copy_file(packs[i], "main/" + fs::path(packs[i]).filename().string(),
                      fs::copy_options::overwrite_existing);
    EngineEnv_StartFileSystem();
    com_dedicated = Dvar_DeclareInt("dedicated", 1, 0, 2, DVAR_NOFLAG, "Dedicated server");

    std::string error;
    EngineEnv_StartPrintCollect();
    const bool ok = EngineEnv_Guarded(
        [&] {
            for (const std::string &pack : packs)
            {
                for (const std::string &name : PackEntries(pack, "xmodel/"))
                    if (const XModel *model = XModel_Register(name.c_str(), AllocAssetMemory))
                        assets->models.push_back({name, model});
                for (const std::string &name : PackEntries(pack, "xanim/"))
                    if (const XAnim *anim = XAnimLoadFile(name.c_str(), AllocAssetMemory))
                        assets->anims.push_back({name, anim});
            }
            // Weapons name their player animation type by its place in the list.
            BG_ClearWeaponDefs();
            BG_InitWeaponDefs();
            for (const std::string &pack : packs)
            {
                for (const std::string &name : PackEntries(pack, "weapons/mp/"))
                    if (const WeaponDef *weapon = BG_LoadWeaponDefFile(name.c_str()))
                        assets->weapons.push_back({name, weapon});
            }
            // The defaults: the engine's own default model, the first animation.
            static XModel defaultModel;
            XModel_MakeDefault(&defaultModel);
            assets->models.push_back({"void", &defaultModel});
            if (!assets->anims.empty())
                assets->anims.push_back({"void", assets->anims.front().second});
        },
        &error);
    EngineEnv_StopPrintCollect();
    // What the loaders refused (a model or animation file they call corrupt
    // is left out) is an error of the build's data.
    const std::string printed = EngineEnv_Printed();
    const bool refused = printed.find("ERROR") != std::string::npos;
    if (!ok || refused)
        fprintf(stderr, "%sgametype_zone: %s\n", printed.c_str(), ok ? "the packs hold bad files" : error.c_str());
    return ok && !refused;
}

std::string CommonZone(const std::vector<std::pair<std::string, std::string>> &files, Assets &assets)
{
    std::vector<std::string> strings = {""};
    for (const auto &model : assets.models)
        ZwAddModelStrings(strings, *model.second);
    for (const auto &anim : assets.anims)
        ZwAddAnimStrings(strings, *anim.second);
    std::vector<ZwAsset> list(files.size(), ZwAsset{ASSET_TYPE_RAWFILE, ZW_FOLLOWS});
    list.insert(list.end(), assets.models.size(), ZwAsset{ASSET_TYPE_XMODEL, ZW_ALIAS});
    list.insert(list.end(), assets.anims.size(), ZwAsset{ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS});
    list.insert(list.end(), assets.weapons.size(), ZwAsset{ASSET_TYPE_WEAPON, ZW_FOLLOWS});
    ZoneWriter writer;
    writer.Begin(strings, list);
    for (const auto &file : files)
        writer.RawFile(file.first, file.second, static_cast<int>(file.second.size()));
    for (const auto &model : assets.models)
        assets.modelSlots[model.first] = writer.XModelOf(*model.second, strings, model.first, true);
    for (const auto &anim : assets.anims)
        writer.XAnimOf(*anim.second, strings, anim.first);
    for (const auto &weapon : assets.weapons)
        writer.WeaponOf(*weapon.second, weapon.first, ModelSlot, &assets);
    return writer.Finish();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: gametype_zone <source folder> <output zone file> [<pack> ...]\n");
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]);
    const std::string output = fs::absolute(argv[2]).string();
    std::vector<std::string> packs;
    for (int i = 3; i < argc; ++i)
        packs.push_back(fs::absolute(argv[i]).string());

    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error))
    {
        if (it->is_regular_file())
            names.push_back(fs::relative(it->path(), source).generic_string());
    }
    if (error || names.empty())
    {
        fprintf(stderr, "gametype_zone: nothing to write from %s\n", argv[1]);
        return 1;
    }
    std::sort(names.begin(), names.end());

    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string &name : names)
    {
        std::ifstream in(source / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files.emplace_back(name, text.str());
    }

    for (const std::string &pack : packs)
        AddPackRawFiles(pack, &files);

    EngineEnv_StartCommonServices();
    Hunk_SetupSized(64 * 1024 * 1024);
    Assets assets;
    const bool loaded = packs.empty() || LoadAssets(packs, &assets);
    const std::string zone = loaded ? CommonZone(files, assets) : std::string();
    Hunk_Shutdown();
    EngineEnv_StopCommonServices();
    if (!loaded)
        return 1;
    if (!ZoneTest_WriteFile(output, zone))
    {
        fprintf(stderr, "gametype_zone: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
