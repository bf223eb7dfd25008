// Game-type files through the game-type list: arbitrary bytes become a
// folder of game-type scripts with their description files (file-system
// path) or the index raw file with descriptions in a zone (fast-file path).
// At most 32 records; every name and description is terminated, at most 63
// characters, the names lower case and safe for the vote string.
#include "database/db_zone.h"
#include "database/fs.h"
#include "server_game/g_scr_gametypes.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/dvar.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Pieces of the input split at zero bytes.
std::vector<std::string> Pieces(const uint8_t *data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            out.emplace_back();
        else
            out.back() += static_cast<char>(data[i]);
    }
    return out;
}

void CheckList()
{
    if (g_gameTypes.count < 0 || g_gameTypes.count > MAX_GAMETYPES)
        __builtin_trap();
    for (int i = 0; i < g_gameTypes.count; ++i)
    {
        const GameTypeInfo &info = g_gameTypes.types[i];
        if (!memchr(info.name, 0, sizeof(info.name)) || !memchr(info.description, 0, sizeof(info.description)))
            __builtin_trap();
        for (const char *c = info.name; *c; ++c)
        {
            if ((*c >= 'A' && *c <= 'Z') || *c == ';' || *c == '"' || *c == '\\' || static_cast<unsigned char>(*c) <= ' ')
                __builtin_trap();
        }
        if (!Scr_FindGametypeInfo(info.name))
            __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Dvar *fastFile = nullptr;
    if (!fastFile)
    {
        EngineEnv_StartFuzzing();
        EngineEnv_StartFileSystem();
        fastFile = const_cast<Dvar *>(Dvar_DeclareBool("useFastFile", false, DVAR_NOFLAG, ""));
        EngineEnv_StartPrintCollect();
    }
    if (size < 1 || size > 16384)
        return 0;
    EngineEnv_ClearPrinted();
    const bool zone = data[0] & 1;
    // Names and descriptions alternate after the first piece.
    const std::vector<std::string> pieces = Pieces(data + 1, size - 1);
    if (zone)
    {
        std::vector<std::pair<std::string, std::string>> files = {{"maps/mp/gametypes/_gametypes.txt", pieces[0]}};
        for (size_t i = 1; i + 1 < pieces.size() && i < 80; i += 2)
            files.emplace_back("maps/mp/gametypes/" + pieces[i] + ".txt", pieces[i + 1]);
        const std::string bytes = ZoneTest_RawFileZone(files);
        EngineEnv_FuzzGuarded([&] {
            DB_LoadZoneFromMemory("gametypes_fuzz", 4, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        });
        Dvar_AssignBoolByName("useFastFile", true);
        GScr_LoadGameTypeList();
        CheckList();
        // Unloaded by its flags, as a level change unloads its zones.
        const ZoneLoadRequest unload{nullptr, 0, 4};
        EngineEnv_FuzzGuarded([&] { DB_LoadZones(&unload, 1, 0); });
        return 0;
    }
    std::vector<FsTestZipEntry> files;
    for (size_t i = 0; i + 1 < pieces.size() && i < 80; i += 2)
    {
        files.push_back({"maps/mp/gametypes/" + pieces[i] + ".gsc", ""});
        files.push_back({"maps/mp/gametypes/" + pieces[i] + ".txt", pieces[i + 1]});
    }
    if (!FsTest_WriteZip("main/qz_fuzz.qzd", files))
        return 0;
    FS_ShutdownFileSystem();
    FS_Startup("main");
    Dvar_AssignBoolByName("useFastFile", false);
    GScr_LoadGameTypeList();
    CheckList();
    return 0;
}
