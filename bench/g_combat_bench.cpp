// Radius damage among 64 players and 100 damageable entities: the area query
// with the batched sight tests of the exposure test, against a brute-force
// pass over all 1024 slots that runs the exposure test's sight tests one by
// one, each a full sight trace; both must give the same damage list.
// "brute_over_area" = brute force / G_ApplyRadiusDamage (goal >= 5).
#include "server_game/g_combat.h"

#include "server_game/g_client.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "tests/support/g_game_harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr int RADIUS_CONTENTS = 0x802011;

std::vector<int> s_hits;
int s_solidEvery;

void RecordHit(const GameDamageEvent *event)
{
    if (event->kind == GDE_NOTIFY_DAMAGE || event->kind == GDE_PLAYER_DAMAGE)
        s_hits.push_back(event->entity * 10000 + event->damage);
}

// The exposure test's five points, each through its own sight trace.
float PlainExposure(const float *origin, gentity *target)
{
    float points[5][3];
    const int number = G_EntityNumber(target);
    if (G_EntityExposurePoints(origin, target, points))
    {
        int clear = 0;
        for (const auto &point : points)
            clear += G_SightTracePassed(origin, point, ENTITYNUM_NONE, number, RADIUS_CONTENTS);
        return G_ExposureOfClearPoints(clear);
    }
    for (const auto &point : points)
    {
        if (G_SightTracePassed(origin, point, ENTITYNUM_NONE, number, RADIUS_CONTENTS))
            return 1.0f;
    }
    return 0.0f;
}

// The same damage without the area query or the batching: every slot is
// looked at, every point traced on its own.
void BruteForceRadiusDamage(const float *origin, gentity *attacker, float maxDamage, float minDamage, float radius)
{
    for (gentity &entity : g_entities)
    {
        if (!entity.inUse || !entity.takeDamage || !entity.linked)
            continue;
        const float distSq = G_EntityDistanceSquaredToPoint(&entity, origin);
        if (!(distSq < radius * radius))
            continue;
        const float damage = minDamage + (1.0f - std::sqrt(distSq) / radius) * (maxDamage - minDamage);
        const float exposure = PlainExposure(origin, &entity);
        if (!(exposure > 0.0f))
            continue;
        float dir[3];
        Vec3_Subtract(entity.currentOrigin, origin, dir);
        dir[2] += 24.0f;
        G_ApplyDamage(&entity, nullptr, attacker, dir, origin, static_cast<int>(exposure * damage), DFLAGS_RADIUS,
                      MOD_EXPLOSIVE, 0, HITLOC_NONE, 0);
    }
}

bool StartLevel(GameHarness *harness, std::string *error)
{
    if (const char *every = std::getenv("VELMORA_BENCH_SOLID_EVERY"))
        s_solidEvery = std::atoi(every);
    harness->maxClients = 64;
    if (!GameHarness_StartRoom(harness, "{\n\"classname\" \"worldspawn\"\n}\n", error))
        return false;
    // 64 players in a grid around the blast, some of them behind solid boxes.
    for (int slot = 0; slot < 64; ++slot)
    {
        GameHarness_Connect(harness, slot, ("p" + std::to_string(slot)).c_str());
        GameHarness_Begin(harness, slot);
        GameHarness_Spawn(harness, slot, -300.0f + 80.0f * static_cast<float>(slot % 8),
                          -300.0f + 80.0f * static_cast<float>(slot / 8), 0, 0);
        g_entities[slot].takeDamage = 1;
        g_entities[slot].health = 1 << 30;
    }
    // 100 damageable boxes, none blocking sight (VELMORA_BENCH_SOLID_EVERY=n
    // makes every n-th one solid).
    for (int i = 0; i < 100; ++i)
    {
        gentity *entity = G_Spawn();
        entity->takeDamage = 1;
        entity->health = 1 << 30;
        entity->contents = s_solidEvery && i % s_solidEvery == 0 ? 0x1 : 0x4;
        const float mins[3] = {-12, -12, 0};
        const float maxs[3] = {12, 12, 48};
        Vec3_Copy(mins, entity->mins);
        Vec3_Copy(maxs, entity->maxs);
        const float origin[3] = {-460.0f + 92.0f * static_cast<float>(i % 10) + 46.0f,
                                 -460.0f + 92.0f * static_cast<float>(i / 10) + 6.0f, 16.0f};
        G_SetEntityOrigin(entity, origin);
        G_LinkEntity(entity);
    }
    return true;
}

void BM_RadiusDamage(benchmark::State &state)
{
    // The level starts once per process: the benchmark runs this more than once.
    static GameHarness harness;
    static std::string error;
    static const bool started = StartLevel(&harness, &error);
    if (!started)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    G_SetDamageEventHook(RecordHit);
    gentity *attacker = &g_entities[ENTITYNUM_WORLD];
    const float origin[3] = {40, 20, 40};
    const float radius = 320;

    s_hits.clear();
    BruteForceRadiusDamage(origin, attacker, 200, 20, radius);
    std::vector<int> expected = s_hits;
    s_hits.clear();
    G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 20, radius, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0);
    std::sort(expected.begin(), expected.end());
    std::sort(s_hits.begin(), s_hits.end());
    if (expected != s_hits || expected.empty())
        state.SkipWithError("the two passes disagree");
    int players = 0;
    for (int hit : expected)
        players += hit / 10000 < 64;

    double fast = 0, brute = 0;
    for (auto _ : state)
    {
        s_hits.clear();
        auto t0 = std::chrono::steady_clock::now();
        G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 20, radius, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0);
        auto t1 = std::chrono::steady_clock::now();
        BruteForceRadiusDamage(origin, attacker, 200, 20, radius);
        auto t2 = std::chrono::steady_clock::now();
        fast += std::chrono::duration<double>(t1 - t0).count();
        brute += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["hits"] = static_cast<double>(expected.size());
    state.counters["player_hits"] = players;
    state.counters["brute_over_area"] = fast > 0 ? brute / fast : 0;
    G_SetDamageEventHook(nullptr);
}
} // namespace

BENCHMARK(BM_RadiusDamage)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
