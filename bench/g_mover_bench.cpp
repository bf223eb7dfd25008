// The mover push at its worst: a 400-unit lift carrying 20 players, and
// (argument 1) one 200-unit body on it pressed against the ceiling that can
// be moved nowhere, so every frame runs the whole free-spot search and undoes
// the push. Argument 0, the same lift and players without the body, is the
// reference in the same run. Counters: "ms_per_frame" (goal <= 2 ms with the
// body) and "stuck_tests" per mover frame.
#include "server_game/g_mover.h"

#include "tests/support/g_game_harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
GameHarness s_harness;
gentity *s_lift;
gentity *s_body;

void StartLevel()
{
    if (s_lift)
        return;
    BspTestMap map = BspTest_InlineModel();
    map.brushes.back() = BspTestBrush{{-200.0f, -200.0f, 0.0f}, {200.0f, 200.0f, 16.0f}, 0, {}};
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                   "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n";
    std::string error;
    if (!GameHarness_StartWithRoomLights(&s_harness, map, &error))
        abort();
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_SCRIPTMOVER)
            s_lift = &g_entities[i];
    }
    if (!s_lift)
        abort();
    for (int i = 0; i < 20; ++i)
    {
        const std::string name = "Rider" + std::to_string(i);
        if (!GameHarness_Connect(&s_harness, i, name.c_str()).empty())
            abort();
        GameHarness_Begin(&s_harness, i);
        GameHarness_Spawn(&s_harness, i, 0.0f, 0.0f, 16.125f, 0.0f);
    }
    s_body = G_Spawn();
    s_body->physicsItem = 1;
    s_body->contents = 0x2000000;
    s_body->clipMask = 0x811;
    const float mins[3] = {-100.0f, -100.0f, 0.0f};
    const float maxs[3] = {100.0f, 100.0f, 239.85f};
    Vec3_Copy(mins, s_body->mins);
    Vec3_Copy(maxs, s_body->maxs);
}

// The lift at the floor with the riders standing on it.
void PlaceRiders()
{
    s_lift->state.lerp.pos.trType = TR_STATIONARY;
    G_SetEntityOrigin(s_lift, (const float[3]){0.0f, 0.0f, 0.0f});
    const int liftNumber = G_EntityNumber(s_lift);
    for (int i = 0; i < 20; ++i)
    {
        const float origin[3] = {-180.0f + 40.0f * static_cast<float>(i % 5), 30.0f + 40.0f * static_cast<float>(i / 5),
                                 16.125f};
        G_SetEntityOrigin(&g_entities[i], origin);
        Vec3_Copy(origin, g_clients[i].ps.origin);
        g_entities[i].state.groundEntityNum = liftNumber;
        g_clients[i].ps.groundEntityNum = liftNumber;
        G_LinkEntity(&g_entities[i]);
    }
    const float origin[3] = {0.0f, -95.0f, 16.125f};
    G_SetEntityOrigin(s_body, origin);
    s_body->state.groundEntityNum = liftNumber;
}

void BM_LiftPush(benchmark::State &state)
{
    StartLevel();
    PlaceRiders();
    if (state.range(0) != 0)
        G_LinkEntity(s_body);
    else
        G_UnlinkEntity(s_body);
    // A lift that rises 1 unit a second (0.05 a frame).
    const float goal[3] = {0.0f, 0.0f, 100.0f};
    G_MoverMoveTo(s_lift, goal, 100.0f, 0.0f, 0.0f);
    long frames = 0;
    double seconds = 0.0;
    G_ClearMoverStuckTestCount();
    for (auto _ : state)
    {
        if (s_lift->state.lerp.pos.trType == TR_STATIONARY)
            G_MoverMoveTo(s_lift, s_lift->currentOrigin[2] > 50.0f ? (const float[3]){0.0f, 0.0f, 0.0f} : goal, 100.0f,
                          0.0f, 0.0f);
        level.previousTime = level.time;
        level.time += 50;
        level.framenum++;
        const auto start = std::chrono::steady_clock::now();
        G_MoverFrame(s_lift);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames++;
    }
    state.counters["ms_per_frame"] = 1000.0 * seconds / static_cast<double>(frames);
    state.counters["stuck_tests"] = static_cast<double>(G_MoverStuckTestCount()) / static_cast<double>(frames);
    state.counters["lift_z"] = s_lift->currentOrigin[2];
}
BENCHMARK(BM_LiftPush)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace
