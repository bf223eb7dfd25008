// G_FindUsableEntities with 200 usable entities around a player, beside a
// brute-force scoring of all 1024 slots (the same reach, score and sight
// rules, no area query) in the same run: "ratio" = brute force / search, goal
// >= 5; "same" = 1 when both give the same ordered list.
#include "server_game/g_client.h"
#include "server_game/g_misc.h"
#include "server_game/g_use.h"

#include "tests/support/g_game_harness.h"
#include "universal/com_math.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

// The harness, the started flag and the player pointer are shared by the whole process. StartLevel
// fills them once, and BruteForce and the benchmark only read the level it built.
GameHarness s_harness;
bool s_started;
gentity *s_player;

void StartLevel()
{
    // Later calls return here, so the 200 boxes are spawned once however often the benchmark
    // function is entered.
    if (s_started)
        return;
    s_started = true;
    std::string error;
    if (!GameHarness_StartRoom(&s_harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error))
        abort();
    GameHarness_Connect(&s_harness, 0, "User");
    GameHarness_Begin(&s_harness, 0);
    GameHarness_Spawn(&s_harness, 0, 0.0f, 0.0f, 10.0f, 0.0f);
    s_player = &g_entities[0];
    const ScrStringId classname = Scr_InternText("trigger_use");
    // 200 usable boxes around the player, and filler entities elsewhere.
    for (int i = 0; i < 200; ++i)
    {
        gentity *e = G_Spawn();
        e->classname = classname;
        // The boxes form a 20 by 10 grid, 9 units apart, all at height 20. For i = 45 the column
        // is 5 and the row is 2, which gives x = -45 and y = -27.
        const float origin[3] = {-90.0f + (i % 20) * 9.0f, -45.0f + (i / 20) * 9.0f, 20.0f};
        G_SetEntityOrigin(e, origin);
        const float mins[3] = {-2, -2, -2};
        const float maxs[3] = {2, 2, 2};
        Vec3_Copy(mins, e->mins);
        Vec3_Copy(maxs, e->maxs);
        e->contents = USE_TRIGGER_CONTENTS;
        e->handler = ENT_HANDLER_TRIGGER_USE;
        G_SetUseTriggerUser(e, ENTITYNUM_NONE);
        // Linking comes last, once origin, bounds and contents are final. BruteForce skips slots
        // that are not linked and reads absmin and absmax, which nothing here writes directly.
        G_LinkEntity(e);
    }
    // The fillers stand more than 400 units from the player, beyond the 128 reach. They raise the
    // number of slots in use without adding a candidate.
    while (level.num_entities < ENTITYNUM_WORLD - 1)
    {
        gentity *e = G_Spawn();
        const float origin[3] = {300.0f, 300.0f, 20.0f};
        G_SetEntityOrigin(e, origin);
        G_LinkEntity(e);
    }
}

// Every slot scored as the search scores use triggers.
int BruteForce(UsableEntity *list)
{
    const PlayerState *ps = &s_player->client->ps;
    float eye[3];
    G_GetPlayerViewOrigin(ps, eye);
    const float view[3] = {ps->viewangles[0], ps->viewangles[1], 0.0f};
    float forward[3];
    Angles_ToVectors(view, forward, nullptr, nullptr);
    int count = 0;
    for (int n = 0; n < MAX_GENTITIES; ++n)
    {
        gentity *e = &g_entities[n];
        if (!e->inUse || e == s_player || !e->linked || !(e->contents & USE_TRIGGER_CONTENTS))
            continue;
        float centre[3];
        for (int i = 0; i < 3; ++i)
            centre[i] = (e->absmin[i] + e->absmax[i]) * 0.5f;
        float dir[3];
        Vec3_Subtract(centre, eye, dir);
        // The call also turns dir into a unit vector, so the dot product below is the cosine of
        // the angle to the view.
        const float dist = Vec3_NormalizeAndLength(dir);
        if (dist > 128.0f)
            continue;
        const float dot = Vec3_Dot(dir, forward);
        // This reduces to dist - 128 - 128 * dot, and lower is better. At distance 60 a box
        // straight ahead scores -196, one at the side -68 and one behind 60.
        float score = (1.0f - (dot + 1.0f) * 0.5f) * 256.0f - 256.0f + dist;
        // Visible boxes score at most 128, so adding 10000 puts every blocked box after them while
        // keeping the order among blocked ones.
        if (!G_SightTracePassed(eye, centre, 0, ENTITYNUM_NONE, 0x11))
            score += 10000.0f;
        list[count++] = {e, score};
    }
    std::sort(list, list + count, [](const UsableEntity &a, const UsableEntity &b) { return a.score < b.score; });
    return count;
}

void BM_FindUsableEntities(benchmark::State &state)
{
    StartLevel();
    static UsableEntity found[MAX_USABLE_ENTITIES];
    static UsableEntity brute[MAX_USABLE_ENTITIES];
    double searchNs = 0.0;
    double bruteNs = 0.0;
    long rounds = 0;
    bool same = true;
    for (auto _ : state)
    {
        const auto a = Clock::now();
        const int count = G_FindUsableEntities(s_player, found, ENTITYNUM_NONE);
        const auto b = Clock::now();
        const int bruteCount = BruteForce(brute);
        const auto c = Clock::now();
        benchmark::DoNotOptimize(count);
        same = same && count == bruteCount;
        // std::sort leaves the order of equal scores open, so a different entity at the same place
        // still passes when the scores match. Once same turns false it stays false for the run.
        for (int i = 0; same && i < count; ++i)
            same = found[i].entity == brute[i].entity || found[i].score == brute[i].score;
        searchNs += std::chrono::duration<double, std::nano>(b - a).count();
        bruteNs += std::chrono::duration<double, std::nano>(c - b).count();
        ++rounds;
    }
    state.counters["search_us"] = searchNs / rounds / 1000.0;
    state.counters["brute_us"] = bruteNs / rounds / 1000.0;
    state.counters["ratio"] = bruteNs / searchNs;
    state.counters["same"] = same ? 1 : 0;
}
BENCHMARK(BM_FindUsableEntities)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
