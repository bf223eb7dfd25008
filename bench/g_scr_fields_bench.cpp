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

const char *const kScript = R"(
main()
{
    level.benchStruct = spawnstruct();
    level.benchStruct.x = 1;
    level.benchEnt = getent("probe", "targetname");
    level.benchHud = newhudelem();
    level thread loopStruct();
    level thread loopOrigin();
    level thread loopHealth();
    level thread loopScore();
    level thread loopAlpha();
}

loopStruct()
{
    for (;;)
    {
        level waittill("b_struct");
        s = level.benchStruct;
        for (i = 0; i < 100000; i++)
            s.x = s.x;
    }
}

loopOrigin()
{
    for (;;)
    {
        level waittill("b_origin");
        e = level.benchEnt;
        for (i = 0; i < 100000; i++)
            e.origin = e.origin;
    }
}

loopHealth()
{
    for (;;)
    {
        level waittill("b_health");
        e = level.benchEnt;
        for (i = 0; i < 100000; i++)
            e.health = e.health;
    }
}

loopScore()
{
    for (;;)
    {
        level waittill("b_score");
        p = level.benchPlayer;
        for (i = 0; i < 100000; i++)
            p.score = p.score;
    }
}

loopAlpha()
{
    for (;;)
    {
        level waittill("b_alpha");
        h = level.benchHud;
        for (i = 0; i < 100000; i++)
            h.alpha = h.alpha;
    }
}
)";

GameHarness s_harness;
bool s_started;

void StartLevel()
{
    if (s_started)
        return;
    s_started = true;
    GameHarness_SetGameScripts(
        {{"maps/mp/gametypes/war.gsc", kScript},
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
