// Radius damage among many damageable entities: the area query against a
// brute-force pass over every slot, with the same damage list.
#include "server_game/g_combat.h"

#include "server_game/g_local.h"
#include "tests/support/g_game_harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
std::vector<int> s_hits;

void RecordHit(const GameDamageEvent *event)
{
    if (event->kind == GDE_NOTIFY_DAMAGE)
        s_hits.push_back(event->entity * 10000 + event->damage);
}

// The same damage without the area query: every slot is looked at.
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
        const float exposure = G_EntityExposureFraction(nullptr, origin, &entity, -1.0f, nullptr, 0x802011);
        if (!(exposure > 0.0f))
            continue;
        float dir[3];
        Vec3_Subtract(entity.currentOrigin, origin, dir);
        dir[2] += 24.0f;
        G_ApplyDamage(&entity, nullptr, attacker, dir, origin, static_cast<int>(exposure * damage), DFLAGS_RADIUS,
                      MOD_EXPLOSIVE, 0, HITLOC_NONE, 0);
    }
}

void BM_RadiusDamage(benchmark::State &state)
{
    // The level starts once per process: the benchmark runs this more than once.
    static GameHarness harness;
    static std::string error;
    static const bool started = GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error);
    static bool populated = false;
    if (!started)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    // 164 damageable boxes over the room (the players' share among them).
    for (int i = 0; i < 164 && !populated; ++i)
    {
        gentity *entity = G_Spawn();
        entity->takeDamage = 1;
        entity->health = 1 << 30;
        entity->contents = 0x4;
        const float mins[3] = {-16, -16, 0};
        const float maxs[3] = {16, 16, 64};
        Vec3_Copy(mins, entity->mins);
        Vec3_Copy(maxs, entity->maxs);
        const float origin[3] = {-480.0f + 70.0f * (i % 14), -480.0f + 80.0f * (i / 14), 16.0f};
        G_SetEntityOrigin(entity, origin);
        G_LinkEntity(entity);
    }
    populated = true;
    G_SetDamageEventHook(RecordHit);
    gentity *attacker = &g_entities[ENTITYNUM_WORLD];
    const float origin[3] = {40, 20, 40};

    s_hits.clear();
    BruteForceRadiusDamage(origin, attacker, 200, 20, 256);
    std::vector<int> expected = s_hits;
    s_hits.clear();
    G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 20, 256, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0);
    std::sort(expected.begin(), expected.end());
    std::sort(s_hits.begin(), s_hits.end());
    if (expected != s_hits || expected.empty())
        state.SkipWithError("the two passes disagree");

    double fast = 0, brute = 0;
    for (auto _ : state)
    {
        s_hits.clear();
        auto t0 = std::chrono::steady_clock::now();
        G_ApplyRadiusDamage(origin, nullptr, attacker, 200, 20, 256, -1, nullptr, nullptr, MOD_EXPLOSIVE, 0);
        auto t1 = std::chrono::steady_clock::now();
        BruteForceRadiusDamage(origin, attacker, 200, 20, 256);
        auto t2 = std::chrono::steady_clock::now();
        fast += std::chrono::duration<double>(t1 - t0).count();
        brute += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["hits"] = static_cast<double>(expected.size());
    state.counters["brute_over_area"] = fast > 0 ? brute / fast : 0;
    G_SetDamageEventHook(nullptr);
}
} // namespace

BENCHMARK(BM_RadiusDamage)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
