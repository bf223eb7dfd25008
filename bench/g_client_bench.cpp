// Server game client paths on the step's hot path, each beside its reference
// in the same run:
//  - G_UpdateHudElemsToClient for 64 clients over a full pool of 1024
//    elements (mixed owners and teams), against a memcpy of the records the
//    copy can deliver (64 clients x 62 hudelems): "ratio" counter, goal <= 8;
//    argument 0 a mixed pool, 1 a sparse one (each client sees 16, spread);
//  - 64 clients' thinks and the game frame of one 50 ms step on the sample
//    room: p50 and p99 of the step's cost in ms, and p99 as a share of the
//    50 ms step ("p99_of_step").
#include "server_game/g_client.h"
#include "server_game/g_hudelem.h"

#include "tests/support/g_game_harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

GameHarness s_harness;
bool s_started;

void StartLevel()
{
    if (s_started)
        return;
    s_started = true;
    std::string error;
    s_harness.maxClients = MAX_GAME_CLIENTS;
    if (!GameHarness_StartRoom(&s_harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error))
        abort();
    for (int i = 0; i < MAX_GAME_CLIENTS; ++i)
    {
        GameHarness_Connect(&s_harness, i, ("Bot" + std::to_string(i)).c_str());
        GameHarness_Begin(&s_harness, i);
        GameHarness_Spawn(&s_harness, i, -400.0f + (i % 8) * 100.0f, -400.0f + (i / 8) * 100.0f, 10.0f, 0.0f);
        g_clients[i].sess.cs.team = 1 + (i & 1);
    }
}

// Mixed (0): a quarter for everybody, a quarter per team, the rest owned by
// single clients. Sparse (1): every element owned by one client, 16 each
// spread over the pool, so each client's walk crosses the whole pool.
// Archived and current mixed in both.
void FillHudPool(int layout)
{
    HudElem_FreeAll();
    for (int i = 0; i < HUDELEM_POOL_SIZE; ++i)
    {
        const int kind = layout == 1 ? 3 : (i & 3);
        const int owner = kind == 3 ? (i >> 2) % MAX_GAME_CLIENTS : HUDELEM_CLIENT_ALL;
        const int team = kind == 1 ? TEAM_AXIS : (kind == 2 ? TEAM_ALLIES : 0);
        GameHudElem *e = HudElem_Alloc(owner, team);
        e->archived = (i >> 3) & 1;
        e->elem.value = static_cast<float>(i);
    }
}

void BM_HudElemsToClients(benchmark::State &state)
{
    StartLevel();
    FillHudPool(static_cast<int>(state.range(0)));
    static hudelem source[MAX_GAME_CLIENTS][MAX_HUDELEMS_ARCHIVAL + MAX_HUDELEMS_CURRENT];
    static hudelem floor[MAX_GAME_CLIENTS][MAX_HUDELEMS_ARCHIVAL + MAX_HUDELEMS_CURRENT];
    double copyNs = 0.0;
    double floorNs = 0.0;
    long rounds = 0;
    for (auto _ : state)
    {
        const auto a = Clock::now();
        for (int c = 0; c < MAX_GAME_CLIENTS; ++c)
            G_UpdateHudElemsToClient(&g_clients[c], c, HUDELEM_LIST_ARCHIVAL | HUDELEM_LIST_CURRENT);
        const auto b = Clock::now();
        for (int c = 0; c < MAX_GAME_CLIENTS; ++c)
            memcpy(floor[c], source[c], sizeof(floor[c]));
        benchmark::ClobberMemory();
        const auto d = Clock::now();
        copyNs += std::chrono::duration<double, std::nano>(b - a).count();
        floorNs += std::chrono::duration<double, std::nano>(d - b).count();
        ++rounds;
    }
    benchmark::DoNotOptimize(g_clients[5].ps.hud.current[3].value);
    state.counters["copy_us"] = copyNs / rounds / 1000.0;
    state.counters["memcpy_us"] = floorNs / rounds / 1000.0;
    state.counters["ratio"] = copyNs / floorNs;
    state.counters["share_of_step_pct"] = copyNs / rounds / 50e6 * 100.0;
}
BENCHMARK(BM_HudElemsToClients)->Arg(0)->Arg(1)->Iterations(2000);

void BM_ClientThinksPerStep(benchmark::State &state)
{
    StartLevel();
    HudElem_FreeAll();
    std::vector<double> stepMs;
    int tick = 0;
    for (auto _ : state)
    {
        const auto a = Clock::now();
        for (int c = 0; c < MAX_GAME_CLIENTS; ++c)
        {
            g_clients[c].ps.velocity[0] = (tick & 16) ? 150.0f : -150.0f;
            UserCmd cmd = GameHarness_Command(&s_harness, (tick & 3) == 0 ? 0x1 : 0, 127, (c & 1) ? 127 : -127);
            cmd.serverTime = s_harness.time + 50;
            GameHarness_Think(&s_harness, c, cmd);
        }
        GameHarness_Frame(&s_harness, 50);
        const auto b = Clock::now();
        stepMs.push_back(std::chrono::duration<double, std::milli>(b - a).count());
        ++tick;
    }
    std::sort(stepMs.begin(), stepMs.end());
    const double p50 = stepMs[stepMs.size() / 2];
    const double p99 = stepMs[std::min(stepMs.size() - 1, stepMs.size() * 99 / 100)];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["step_ms"] = 50.0;
    state.counters["p99_of_step"] = p99 / 50.0;
}
BENCHMARK(BM_ClientThinksPerStep)->Iterations(2000)->Unit(benchmark::kMicrosecond);
} // namespace
