// Asset lookups among 30,000 registered assets (localized texts and raw files,
// the kinds with native records), hits by exact and by other-case names.
#include "database/db_registry.h"

#include "script/scr_string.h"
#include "tests/support/engine_env.h"
#include "universal/dvar.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int LOCALIZE_ASSETS = 6000;
constexpr int RAWFILE_ASSETS = 1000;

struct Registered
{
    std::deque<std::string> texts;
    std::deque<LocalizeEntry> localizes;
    std::deque<RawFile> rawFiles;
    std::vector<std::pair<int, std::string>> names; // (type, name) of every asset
};

// The registry holds 30,000 entries: native text assets, plus stand-in
// records of the bulk kinds (sounds, animations, materials, images): zeroed
// records large enough for any native record the registry copies, named
// through the registry's own name setter of each kind.
struct Opaque
{
    alignas(16) uint8_t bytes[4096];
};

Registered &Assets()
{
    static Registered *r = [] {
        EngineEnv_StartCommonServices();
        DB_ResetRegistry();
        DB_SetZoneSlot(1, "common_mp", 4);
        DB_SetLoadingZone(1);
        auto *made = new Registered;
        static std::deque<Opaque> opaque;
        auto keep = [made](std::string text) -> const char * {
            made->texts.push_back(std::move(text));
            return made->texts.back().c_str();
        };
        for (int i = 0; i < LOCALIZE_ASSETS; ++i)
        {
            made->localizes.push_back({keep("text"), keep("MENU_STRING_" + std::to_string(i))});
            AssetHeader h;
            h.localize = &made->localizes.back();
            DB_RegisterLoadedAsset(ASSET_TYPE_LOCALIZE_ENTRY, h);
            made->names.push_back({ASSET_TYPE_LOCALIZE_ENTRY, made->localizes.back().name});
        }
        for (int i = 0; i < RAWFILE_ASSETS; ++i)
        {
            made->rawFiles.push_back({keep("maps/mp/gametypes/_file" + std::to_string(i) + ".gsc"), 0, keep("")});
            AssetHeader h;
            h.rawfile = &made->rawFiles.back();
            DB_RegisterLoadedAsset(ASSET_TYPE_RAWFILE, h);
            made->names.push_back({ASSET_TYPE_RAWFILE, made->rawFiles.back().name});
        }
        const struct
        {
            int type;
            int count;
            const char *prefix;
        } bulk[] = {{ASSET_TYPE_SOUND, 13000, "weap_fire_"},
                    {ASSET_TYPE_XANIMPARTS, 4000, "pb_stand_"},
                    {ASSET_TYPE_MATERIAL, 2000, "mtl_wall_"},
                    {ASSET_TYPE_IMAGE, 2000, "~img_wall_"},
                    {ASSET_TYPE_XMODEL, 1000, "com_barrel_"},
                    {ASSET_TYPE_LOADED_SOUND, 1000, "sound/weapons/"}};
        for (const auto &b : bulk)
        {
            for (int i = 0; i < b.count; ++i)
            {
                opaque.emplace_back();
                const char *name = keep(b.prefix + std::to_string(i));
                AssetHeader h;
                h.data = &opaque.back();
                DB_SetAssetName(b.type, h, name);
                DB_RegisterLoadedAsset(b.type, h);
                made->names.push_back({b.type, name});
            }
        }
        std::shuffle(made->names.begin(), made->names.end(), std::mt19937(7));
        return made;
    }();
    return *r;
}
} // namespace

static void BM_ResolveAssetHeader(benchmark::State &state)
{
    Registered &r = Assets();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto &entry = r.names[i++ % r.names.size()];
        benchmark::DoNotOptimize(DB_ResolveAssetHeader(entry.first, entry.second.c_str()));
    }
    state.counters["assets"] = static_cast<double>(r.names.size());
}
BENCHMARK(BM_ResolveAssetHeader);

static void BM_ResolveAssetHeaderOtherCase(benchmark::State &state)
{
    Registered &r = Assets();
    std::vector<std::string> upper;
    for (const auto &entry : r.names)
    {
        std::string u = entry.second;
        for (char &c : u)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        upper.push_back(u);
    }
    size_t i = 0;
    for (auto _ : state)
    {
        const size_t k = i++ % r.names.size();
        benchmark::DoNotOptimize(DB_ResolveAssetHeader(r.names[k].first, upper[k].c_str()));
    }
}
BENCHMARK(BM_ResolveAssetHeaderOtherCase);

// The same lookups over a working set of 256 names (a frame's worth of hot
// assets): the cost without cache misses on the registry's tables.
static void BM_ResolveAssetHeaderHotSet(benchmark::State &state)
{
    Registered &r = Assets();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto &entry = r.names[i++ & 255];
        benchmark::DoNotOptimize(DB_ResolveAssetHeader(entry.first, entry.second.c_str()));
    }
}
BENCHMARK(BM_ResolveAssetHeaderHotSet);
