// Field access from scripts: 10^5 reads and writes per run of e.origin,
// e.health (entity fields), p.score (a player field) and h.alpha (a hud
// element field), beside the same loop over a script struct's field s.x in
// the same run. Goals: entity and player fields <= 1.5x the struct field,
// hud fields <= 2x. Items are field accesses (a read and a write count two).
#include "script/scr_vm.h"
#include "tests/support/g_game_harness.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
constexpr int ITERATIONS = 100000;

struct FieldLoop
{
    const char *event;  // the level notify that runs the loop once
    const char *holder; // the level field holding the object
    const char *field;
};
const FieldLoop kLoops[] = {
    {"b_struct", "benchStruct", "x"},  {"b_origin", "benchEnt", "origin"}, {"b_health", "benchEnt", "health"},
    {"b_score", "benchPlayer", "score"}, {"b_alpha", "benchHud", "alpha"},
};

// The game type: the objects, then one thread per field that runs its loop
// of ITERATIONS reads and writes at each notify.
std::string BenchScript()
{
    std::string main = "main()\n{\n    level.benchStruct = spawnstruct();\n    level.benchStruct.x = 1;\n"
                       "    level.benchEnt = getent(\"probe\", \"targetname\");\n"
                       "    level.benchHud = newhudelem();\n";
    std::string loops;
    for (const FieldLoop &loop : kLoops)
    {
        main += std::string("    level thread loop_") + loop.event + "();\n";
        loops += std::string("\nloop_") + loop.event + "()\n{\n    for (;;)\n    {\n        level waittill(\"" +
                 loop.event + "\");\n        o = level." + loop.holder + ";\n        for (i = 0; i < " +
                 std::to_string(ITERATIONS) + "; i++)\n            o." + loop.field + " = o." + loop.field +
                 ";\n    }\n}\n";
    }
    return main + "}\n" + loops;
}

GameHarness s_harness;
bool s_started;

void StartLevel()
{
    if (s_started)
        return;
    s_started = true;
    GameHarness_SetGameScripts(
        {{"maps/mp/gametypes/war.gsc", BenchScript()},
         {"maps/mp/gametypes/_callbacksetup.gsc",
          "CodeCallback_StartGameType(){}\nCodeCallback_PlayerConnect()\n{\n    level.benchPlayer = self;\n}\n"
          "CodeCallback_PlayerDisconnect(){}\nCodeCallback_PlayerDamage(a,b,c,d,e,f,g,h,i,j){}\n"
          "CodeCallback_PlayerKilled(a,b,c,d,e,f,g,h,i){}\nCodeCallback_PlayerLastStand(a,b,c,d,e,f,g,h,i){}\n"}});
    std::string error;
    if (!GameHarness_StartRoom(&s_harness,
                               "{\n\"classname\" \"worldspawn\"\n}\n"
                               "{\n\"classname\" \"script_origin\"\n\"targetname\" \"probe\"\n}\n",
                               &error))
        abort();
    GameHarness_Connect(&s_harness, 0, "bench");
}

void RunLoop(benchmark::State &state, const char *event)
{
    StartLevel();
    const ScrStringId id = Scr_InternText(event);
    for (auto _ : state)
    {
        Scr_NotifyObject(Scr_LevelObject(), id, 0);
        Scr_RunCurrentTime();
    }
    Scr_ReleaseString(id);
    state.SetItemsProcessed(state.iterations() * ITERATIONS * 2);
}

void BM_StructField(benchmark::State &state)
{
    RunLoop(state, "b_struct");
}
void BM_EntityOrigin(benchmark::State &state)
{
    RunLoop(state, "b_origin");
}
void BM_EntityHealth(benchmark::State &state)
{
    RunLoop(state, "b_health");
}
void BM_PlayerScore(benchmark::State &state)
{
    RunLoop(state, "b_score");
}
void BM_HudAlpha(benchmark::State &state)
{
    RunLoop(state, "b_alpha");
}
} // namespace

BENCHMARK(BM_StructField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntityOrigin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntityHealth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerScore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HudAlpha)->Unit(benchmark::kMillisecond);
