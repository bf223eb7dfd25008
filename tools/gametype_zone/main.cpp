// Writes the common zone: every file of a source folder as a raw file named
// by its path below the folder, in sorted order; then, from the packs given,
// their other files as raw files and every model, animation and weapon as the
// engine's loose-file loaders of a dedicated server read them, with the
// defaults the asset database falls back on.
//   gametype_zone <source folder> <output zone file> [<pack> ...]
#include "tests/support/engine_env.h"
#include "tests/support/zone_installation.h"
#include "tests/support/zone_writer.h"
#include "universal/com_memory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: gametype_zone <source folder> <output zone file> [<pack> ...]\n");
        return 2;
    }
    namespace fs = std::filesystem;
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
        ZoneTest_AddPackRawFiles(pack, &files);

    EngineEnv_StartCommonServices();
    Hunk_SetupSized(64 * 1024 * 1024);
    ZoneTestAssets assets;
    std::string why;
    const bool loaded = packs.empty() || ZoneTest_LoadPackAssets(packs, &assets, &why);
    const std::string zone = loaded ? ZoneTest_CommonZone(files, assets) : std::string();
    Hunk_Shutdown();
    EngineEnv_StopCommonServices();
    if (!loaded)
    {
        fprintf(stderr, "%s\ngametype_zone: the packs' assets do not load\n", why.c_str());
        return 1;
    }
    if (!ZoneTest_WriteFile(output, zone))
    {
        fprintf(stderr, "gametype_zone: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
