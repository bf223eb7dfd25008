// One trigger pull of a penetrating rifle among 64 walking players: with
// anti-lag (the players the shot can reach moved back to where the archive
// had them 200 ms earlier and put back) against the same pull without it,
// side by side; and the pull inside a rewind and restore of all 64.
#include "server_game/g_bullet.h"

#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "player/bg_weapons.h"
#include "server/sv_local.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/dvar.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
// Receives the damage events of the benchmark's shots and does nothing with them.
void IgnoreDamage(const GameDamageEvent *) {}

// Unlinks the player before the move and links him again after it, so the world's entity links
// match the new position. The origin is written to both the player state and the entity, which
// must agree.
void PlacePlayer(gentity *player, float x, float y)
{
    const float origin[3] = {x, y, 0};
    G_UnlinkEntity(player);
    Vec3_Copy(origin, player->client->ps.origin);
    G_SetEntityOrigin(player, origin);
    G_LinkEntity(player);
}

// 64 players over the room, walking: the archive holds each a little
// further back along his way.
bool StartLevel(GameHarness *harness, int *weapon, std::string *error)
{
    // The weapon file has to be in the pack before the room starts, as does the client limit
    // below.
    GameHarness_AddPackFiles({{"weapons/mp/rifle_mp",
                               WeaponFile_Text(WeaponFile_Rifle("rifle_mp", {{"rifleBullet", "1"},
                                                                             {"penetrateType", "medium"},
                                                                             {"damage", "50"}})
                                                   .keys)}});
    harness->maxClients = 64;
    if (!GameHarness_StartRoom(harness, "{\n\"classname\" \"worldspawn\"\n}\n", error))
        return false;
    // Registration is open for this one call and closed again straight after.
    BG_AllowWeaponRegistration(true);
    *weapon = BG_GetOrRegisterWeapon("rifle_mp", nullptr);
    BG_AllowWeaponRegistration(false);
    BG_ParsePenetrationTable("\\medium_flesh\\8\\medium_bark\\4");
    for (int slot = 0; slot < 64; ++slot)
    {
        GameHarness_Connect(harness, slot, ("p" + std::to_string(slot)).c_str());
        GameHarness_Begin(harness, slot);
        GameHarness_Spawn(harness, slot, 0, 0, 0, 0);
        g_entities[slot].takeDamage = 1;
    }
    // Ten steps of 50 ms archive about half a second of walking, enough to look 200 ms back.
    // Players stand 105 units apart in eight rows of eight and move 4 units in x per step, so 200
    // ms earlier is 16 units back.
    for (int step = 0; step < 10; ++step)
    {
        for (int slot = 0; slot < 64; ++slot)
            PlacePlayer(&g_entities[slot], -420.0f + 105.0f * static_cast<float>(slot % 8) + 4.0f * step,
                        -420.0f + 105.0f * static_cast<float>(slot / 8));
        GameHarness_Frame(harness, 50);
        SV_ArchiveSnapshot();
    }
    return *weapon > 0;
}

// Starts the level once and keeps it in statics, because the library may call this function
// several times with different iteration counts. Before the loop it checks that a full rewind
// moves all 64 players and counts those the shot's line can reach. Each iteration then times the
// parts of the rewind, the pull inside a full rewind, and the pull with and without anti-lag.
void BM_TriggerPullAntilag(benchmark::State &state)
{
    static GameHarness harness;
    static std::string error;
    static int weapon = 0;
    static const bool started = StartLevel(&harness, &weapon, &error);
    if (!started)
    {
        state.SkipWithError(error.empty() ? "no level" : error.c_str());
        return;
    }
    G_SetDamageEventHook(IgnoreDamage);
    gentity *shooter = &g_entities[0];
    WeaponFireContext context = {};
    // Aims along the diagonal of the grid from the corner player, slot 0. Slots 9, 18 and so on up
    // to 63 stand on that line, each 105 units further in x and in y.
    Vec3_Set(context.forward, 0.7071f, 0.7071f, 0);
    Vec3_Set(context.right, 0.7071f, -0.7071f, 0);
    Vec3_Set(context.up, 0, 0, 1);
    Vec3_Set(context.origin, shooter->currentOrigin[0], shooter->currentOrigin[1], 60);
    context.weapon = BG_GetWeaponDef(weapon);
    const int shotTime = level.time - 200;

    // The rewind really moves every player.
    AntilagSaveArea save;
    Dvar_AssignTextByName("g_antilag", "1", DVAR_SOURCE_INTERNAL);
    G_AntilagRewindClients(shotTime, &save);
    int moved = 0;
    for (uint8_t m : save.moved)
        moved += m;
    // Puts the players back at once, so the next rewind starts from their present positions.
    G_AntilagRestoreClients(&save);
    if (moved != 64)
        state.SkipWithError("not every player was rewound");
    // Those the pull itself moves: the players along its bullet's line.
    float dir[3];
    float end[3];
    // Fills dir, which the reach test below needs as the line of the shot.
    G_BulletEndPosition(dir, end, shotTime, 2.0f, &context, 8192);
    G_AntilagRewindClientsNear(shotTime, &save, context.origin, dir, 8192, 0.0f, 0.0f);
    int near = 0;
    for (uint8_t m : save.moved)
        near += m;
    G_AntilagRestoreClients(&save);

    double with = 0, without = 0, all = 0, rewind = 0, archive = 0, rewindNone = 0;
    // A start far above the room, pointing up with a length of zero, gives a line that no player
    // is near.
    const float high[3] = {0, 0, 100000};
    const float up[3] = {0, 0, 1};
    uint8_t playing[64];
    for (int i = 0; i < 64; ++i)
        playing[i] = 1;
    float origins[64][3];
    uint8_t found[64];
    for (auto _ : state)
    {
        // The parts of the anti-lag cost: the rewind and restore alone, and
        // the archive lookup inside it.
        Dvar_AssignTextByName("g_antilag", "1", DVAR_SOURCE_INTERNAL);
        auto r0 = std::chrono::steady_clock::now();
        G_AntilagRewindClientsNear(shotTime, &save, context.origin, dir, 8192, 0.0f, 0.0f);
        G_AntilagRestoreClients(&save);
        auto r1 = std::chrono::steady_clock::now();
        // Asks for all 64 players, whatever the shot can reach, so this time belongs to a full
        // lookup.
        SV_GetArchivedClientOrigins(shotTime, 64, playing, origins, found);
        auto r2 = std::chrono::steady_clock::now();
        // A reach that meets no one: what looking at the 64 costs alone.
        G_AntilagRewindClientsNear(shotTime, &save, high, up, 0.0f, 0.0f, 0.0f);
        G_AntilagRestoreClients(&save);
        auto r3 = std::chrono::steady_clock::now();
        rewind += std::chrono::duration<double>(r1 - r0).count();
        archive += std::chrono::duration<double>(r2 - r1).count();
        rewindNone += std::chrono::duration<double>(r3 - r2).count();

        // The rewind of every player around the same pull (the form that
        // moves all 64 whatever the shot can reach).
        Dvar_AssignTextByName("g_antilag", "1", DVAR_SOURCE_INTERNAL);
        auto a0 = std::chrono::steady_clock::now();
        G_AntilagRewindClients(shotTime, &save);
        // The players are already rewound here, so anti-lag is switched off to keep G_BulletFire
        // from rewinding them a second time. It is switched on again before the restore.
        Dvar_AssignTextByName("g_antilag", "0", DVAR_SOURCE_INTERNAL);
        G_BulletFire(shooter, 2.0f, &context, shooter, shotTime);
        Dvar_AssignTextByName("g_antilag", "1", DVAR_SOURCE_INTERNAL);
        G_AntilagRestoreClients(&save);
        auto a1 = std::chrono::steady_clock::now();
        all += std::chrono::duration<double>(a1 - a0).count();

        Dvar_AssignTextByName("g_antilag", "1", DVAR_SOURCE_INTERNAL);
        auto t0 = std::chrono::steady_clock::now();
        G_BulletFire(shooter, 2.0f, &context, shooter, shotTime);
        auto t1 = std::chrono::steady_clock::now();
        Dvar_AssignTextByName("g_antilag", "0", DVAR_SOURCE_INTERNAL);
        G_BulletFire(shooter, 2.0f, &context, shooter, shotTime);
        auto t2 = std::chrono::steady_clock::now();
        with += std::chrono::duration<double>(t1 - t0).count();
        without += std::chrono::duration<double>(t2 - t1).count();
        // Only the pull with anti-lag becomes the benchmark's own time; the other measurements
        // appear as counters.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["rewound"] = moved;
    state.counters["in_reach"] = near;
    // Falls back to 1 when no iteration ran, so the divisions below stay defined.
    const double iterations = state.iterations() ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["us_rewind_restore"] = rewind * 1e6 / iterations;
    state.counters["us_archive"] = archive * 1e6 / iterations;
    state.counters["us_rewind_none_in_reach"] = rewindNone * 1e6 / iterations;
    state.counters["us_without"] = state.iterations() ? without * 1e6 / static_cast<double>(state.iterations()) : 0;
    // A pull of 30 us with anti-lag against 20 us without gives 1.5.
    state.counters["with_over_without"] = without > 0 ? with / without : 0;
    state.counters["all64_over_without"] = without > 0 ? all / without : 0;
    // Removes the hook, so IgnoreDamage is in place only while this benchmark runs.
    G_SetDamageEventHook(nullptr);
}
} // namespace

// UseManualTime makes the library take the time passed to SetIterationTime instead of timing the
// whole loop body, which also holds the side measurements.
BENCHMARK(BM_TriggerPullAntilag)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Defines main() for the program, so no other file linked into it may define one.
BENCHMARK_MAIN();
