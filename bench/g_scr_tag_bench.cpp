// gettagorigin from a compiled script loop on the sample room: 64 models of a
// 40-bone chain with "tag_flash" at its end. Each run starts a new frame (a
// new skeleton generation and level time) and asks every model for its tag
// once, each call a miss of the tag cache that computes the bone chain; then
// it asks the last model 64 times, each call a hit. Counters: "uncached_ns"
// and "cached_ns" per call, and "ratio" (goal >= 50).
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server_game/g_local.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/xfile_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int MODEL_COUNT = 64;
constexpr int CHAIN_BONES = 39; // below the root

GameHarness s_harness;
ScrFunctionHandle s_uncached;
ScrFunctionHandle s_cached;
bool s_started;

std::vector<FsTestZipEntry> ChainModelFiles()
{
    XPartsTest parts;
    parts.roots = {"tag_origin"};
    for (int i = 1; i <= CHAIN_BONES; ++i)
    {
        const std::string name = i == CHAIN_BONES ? "tag_flash" : "j" + std::to_string(i);
        parts.bones.push_back({name, i - 1, {4, 0, 1}, {0, 0, 1000}, 1});
    }
    XModelTest model;
    model.lods[0] = {1000.0f, "bench_chain_lod0", {"body"}};
    model.hitBoxBones = CHAIN_BONES + 1;
    XSurfTest surf;
    surf.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 1}};
    surf.triangles = {0, 1, 2};
    return {{"xmodel/bench_chain", XModelTest_File(model)},
            {"xmodelparts/bench_chain_lod0", XPartsTest_File(parts)},
            {"xmodelsurfs/bench_chain_lod0", XSurfsTest_File({surf})}};
}

// The two loops differ only in which model they ask.
std::string BenchScript()
{
    const std::string loop = "(k)\n{\nents = level.ents;\nn = ents.size;\nfor (j = 0; j < n; j++)\n";
    return "main()\n{\ngame[\"setup\"] = ::setup;\ngame[\"uncached\"] = ::uncached;\ngame[\"cached\"] = "
           "::cached;\n}\n\nsetup()\n{\nlevel.ents = getentarray(\"bench\", \"targetname\");\n}\n\nuncached" +
           loop +
           "ents[j] gettagorigin(\"tag_flash\");\n}\n\ncached" + loop + "ents[k] gettagorigin(\"tag_flash\");\n}\n";
}

std::string EntityText()
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (int i = 0; i < MODEL_COUNT; ++i)
        text += "{\n\"classname\" \"script_model\"\n\"model\" \"bench_chain\"\n\"targetname\" \"bench\"\n\"origin\" \"" +
                std::to_string(i * 8) + " 0 0\"\n}\n";
    return text;
}

void StartLevel()
{
    if (s_started)
        return;
    s_started = true;
    GameHarness_AddPackFiles(ChainModelFiles());
    const std::string source = BenchScript();
    GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", source}, {"maps/mp/gametypes/war.gsc", source}});
    std::string error;
    if (!GameHarness_StartRoom(&s_harness, EntityText().c_str(), &error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    const ScrFunctionHandle setup = GameHarness_GameFunction("setup");
    if (setup)
        Scr_ReleaseObjectRef(Scr_RunLevelThread(setup));
    s_uncached = GameHarness_GameFunction("uncached");
    s_cached = GameHarness_GameFunction("cached");
    if (!s_uncached || !s_cached)
    {
        fprintf(stderr, "no loops: %s\n", GameHarness_LastScriptError().c_str());
        abort();
    }
}

double RunLoopNs(ScrFunctionHandle loop, int k)
{
    const auto a = Clock::now();
    Scr_PushResultInt(k);
    Scr_ReleaseObjectRef(Scr_RunEntityThread(loop, Scr_EntityRef(SCR_CLASS_ENTITY, ENTITYNUM_WORLD), 1));
    const auto b = Clock::now();
    return std::chrono::duration<double, std::nano>(b - a).count();
}

void BM_GetTagOriginCachedAndUncached(benchmark::State &state)
{
    StartLevel();
    double uncachedNs = 0.0;
    double cachedNs = 0.0;
    long calls = 0;
    for (auto _ : state)
    {
        level.time += 50;
        SV_StartSkeletonGeneration();
        uncachedNs += RunLoopNs(s_uncached, 0);
        cachedNs += RunLoopNs(s_cached, MODEL_COUNT - 1);
        calls += MODEL_COUNT;
    }
    if (!GameHarness_LastScriptError().empty())
        state.SkipWithError(GameHarness_LastScriptError().c_str());
    state.counters["uncached_ns"] = uncachedNs / calls;
    state.counters["cached_ns"] = cachedNs / calls;
    state.counters["ratio"] = uncachedNs / cachedNs;
    state.counters["goal"] = 50.0;
}
BENCHMARK(BM_GetTagOriginCachedAndUncached)->Iterations(2000);
} // namespace
