// bullettrace from a script: 10^4 calls per run of a trace that hits the
// box room's floor, beside the same trace made directly (the trace filter
// and SV_TraceBoxThroughWorld) with the same result array built in C++
// through the script variables, in the same run, batch by batch. Counters:
// "script_ns" and "direct_ns" per trace and "ratio" (goal <= 1.2).
#include "script/scr_string.h"
#include "script/scr_vm.h"
#include "server/sv_world.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"
#include "tests/support/g_game_harness.h"
#include "universal/com_math.h"
#include "universal/com_string.h"
#include "universal/surfaceflags.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int ITERATIONS = 10000;
constexpr int BULLET_CONTENTS_WITH_CHARACTERS = 0x2806831;
const Vec3 kStart = {0.0f, 0.0f, 100.0f};
const Vec3 kEnd = {0.0f, 0.0f, -100.0f};
const Vec3 kPointBox = {0.0f, 0.0f, 0.0f};

// The game type: a thread that runs the loop of ITERATIONS calls at each notify.
std::string BenchScript()
{
    return "main()\n{\n    level thread loop();\n}\n\nloop()\n{\n    for (;;)\n    {\n"
           "        level waittill(\"b_trace\");\n        for (i = 0; i < " +
           std::to_string(ITERATIONS) +
           "; i++)\n            t = bullettrace((0, 0, 100), (0, 0, -100), 1, undefined);\n    }\n}\n";
}

GameHarness s_harness;
bool s_started;

void StartLevel()
{
    if (s_started)
        return;
    s_started = true;
    GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", BenchScript()}});
    std::string error;
    if (!GameHarness_StartRoom(&s_harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error))
        abort();
}

void SetEntry(ScrVarId array, GameConstString key, int type, ScrPayload payload)
{
    const ScrValue value = {payload, type};
    Scr_AssignVariable(Scr_GetOrCreateVariable(array, G_ConstScriptString(key)), &value);
}

ScrPayload VectorPayload(const float *v)
{
    ScrPayload payload;
    payload.u = Scr_NewVector(v);
    return payload;
}

// The array bullettrace returns for a hit of the world, made entry by entry.
void BuildResultArray(const TraceResult &trace)
{
    const ScrVarId array = Scr_NewArray();
    ScrPayload payload;
    payload.f = trace.fraction;
    SetEntry(array, G_CONST_FRACTION, SCR_FLOAT, payload);
    Vec3 position;
    Vec3_Lerp(kStart, kEnd, trace.fraction, position);
    SetEntry(array, G_CONST_POSITION, SCR_VECTOR, VectorPayload(position));
    payload.u = 0;
    SetEntry(array, G_CONST_ENTITY, SCR_UNDEFINED, payload);
    SetEntry(array, G_CONST_NORMAL, SCR_VECTOR, VectorPayload(trace.normal));
    const char *surface = SurfaceTypeName(Surf_TypeFromFlags(trace.surfaceFlags));
    payload.u = Scr_InternString(surface, 0, static_cast<int>(strlen(surface)) + 1);
    SetEntry(array, G_CONST_SURFACETYPE, SCR_STRING, payload);
    Scr_ReleaseObjectRef(array);
}

// One batch of each, timed in ns per trace.
double ScriptBatchNs(ScrStringId notify)
{
    const auto a = Clock::now();
    Scr_NotifyObject(Scr_LevelObject(), notify, 0);
    Scr_RunCurrentTime();
    return std::chrono::duration<double, std::nano>(Clock::now() - a).count() / ITERATIONS;
}

double DirectBatchNs()
{
    const auto a = Clock::now();
    for (int i = 0; i < ITERATIONS; ++i)
    {
        TraceFilter filter;
        SV_InitTraceFilter(&filter, ENTITYNUM_NONE);
        TraceResult trace;
        SV_TraceBoxThroughWorld(&trace, kStart, kPointBox, kPointBox, kEnd, &filter, BULLET_CONTENTS_WITH_CHARACTERS,
                                false, nullptr, false);
        BuildResultArray(trace);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - a).count() / ITERATIONS;
}

// The two batches by turns, so that both see the same machine; the counters
// are the medians over the runs.
void BM_BulletTraceScriptAgainstDirect(benchmark::State &state)
{
    StartLevel();
    const ScrStringId id = Scr_InternText("b_trace");
    std::vector<double> script, direct;
    for (auto _ : state)
    {
        script.push_back(ScriptBatchNs(id));
        direct.push_back(DirectBatchNs());
    }
    Scr_ReleaseString(id);
    const auto median = [](std::vector<double> &v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double scriptNs = median(script), directNs = median(direct);
    state.counters["script_ns"] = scriptNs;
    state.counters["direct_ns"] = directNs;
    state.counters["ratio"] = scriptNs / directNs;
    state.counters["goal"] = 1.2;
    state.SetItemsProcessed(state.iterations() * ITERATIONS * 2);
}
} // namespace

BENCHMARK(BM_BulletTraceScriptAgainstDirect)->Iterations(60)->Unit(benchmark::kMillisecond);
