// bullettrace from a script: 10^4 calls per run of a trace that hits the
// box room's floor, beside the same trace made directly (the trace filter
// and SV_TraceBoxThroughWorld) with the same result array built in C++
// through the script variables, in the same run. Goal: the script call
// <= 1.2x the direct one. Items are traces.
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

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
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

void BM_ScriptBulletTrace(benchmark::State &state)
{
    StartLevel();
    const ScrStringId id = Scr_InternText("b_trace");
    for (auto _ : state)
    {
        Scr_NotifyObject(Scr_LevelObject(), id, 0);
        Scr_RunCurrentTime();
    }
    Scr_ReleaseString(id);
    state.SetItemsProcessed(state.iterations() * ITERATIONS);
}

void BM_DirectBulletTrace(benchmark::State &state)
{
    StartLevel();
    for (auto _ : state)
    {
        for (int i = 0; i < ITERATIONS; ++i)
        {
            TraceFilter filter;
            SV_InitTraceFilter(&filter, ENTITYNUM_NONE);
            TraceResult trace;
            SV_TraceBoxThroughWorld(&trace, kStart, kPointBox, kPointBox, kEnd, &filter,
                                    BULLET_CONTENTS_WITH_CHARACTERS, false, nullptr, false);
            BuildResultArray(trace);
        }
    }
    state.SetItemsProcessed(state.iterations() * ITERATIONS);
}
} // namespace

BENCHMARK(BM_ScriptBulletTrace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectBulletTrace)->Unit(benchmark::kMillisecond);
