// Vehicles per server step: (argument 0) 8 driven ground vehicles circling
// the room, (argument 1) 8 helicopters, half flying between two goals and
// half in free flight; the vehicle pool holds 8, so the two kinds run apart.
// Counters: "us_per_step" and "share_of_step", the time against the 50 ms
// step of "sv_fps" 20 (goal: both kinds together <= 1% of the step).
#include "server_game/g_vehicle.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "tests/support/g_game_harness.h"
#include "universal/com_math.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
// All of this lives for the whole process. s_kind tells which vehicles s_vehicles holds now, with
// -1 before any level is started.
GameHarness s_harness;
gentity *s_vehicles[MAX_VEHICLES];
int s_kind = -1;
constexpr double STEP_SECONDS = 0.05;

void SpawnHelicopters();

void StartLevel(int kind)
{
    if (s_kind == kind)
        return;
    // A level is already running, so only its vehicles are swapped. This path spawns helicopters
    // whatever kind asks for, and so depends on the jeep run coming first.
    if (s_kind >= 0)
    {
        // One level per process: the jeeps and their drivers make room for
        // the helicopters.
        for (gentity *&e : s_vehicles)
        {
            G_ReleaseEntity(e);
            e = nullptr;
        }
        s_kind = kind;
        SpawnHelicopters();
        return;
    }
    s_kind = kind;
    BspTestMap map = BspTest_InlineModel();
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    if (kind == 0)
    {
        for (int i = 0; i < MAX_VEHICLES; ++i)
        {
            // Two rows of four: x runs over -300, -100, 100 and 300, and y is -200 or 200. Vehicle
            // 6 stands at x = 100, y = 200.
            const float x = -300.0f + 200.0f * static_cast<float>(i % 4);
            const float y = -200.0f + 400.0f * static_cast<float>(i / 4);
            entities += "{\n\"classname\" \"script_vehicle_mp\"\n\"vehicletype\" \"test_jeep\"\n\"model\" "
                        "\"test_jeep\"\n\"spawnflags\" \"1\"\n\"origin\" \"" +
                        std::to_string(x) + " " + std::to_string(y) + " 0\"\n}\n";
        }
        // The collision map entity carries the same "test_jeep" name as the vehicles and takes its
        // shape from inline model 1 of the test map.
        entities += "{\n\"classname\" \"script_vehicle_collmap\"\n\"targetname\" \"test_jeep\"\n\"model\" \"*1\"\n}\n";
    }
    map.entities = entities;
    std::string error;
    if (!GameHarness_StartWithRoomLights(&s_harness, map, &error))
        abort();
    GameHarness_Frame(&s_harness);
    int n = 0;
    if (kind == 0)
    {
        // The jeeps came from the entity string, so their slots are found by scanning for a
        // vehicle record. The measuring loop uses each pointer without a null test, so the scan
        // has to fill s_vehicles.
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities && n < MAX_VEHICLES; ++i)
        {
            if (g_entities[i].inUse && g_entities[i].vehicle)
                s_vehicles[n++] = &g_entities[i];
        }
        for (int i = 0; i < n; ++i)
        {
            const std::string name = "Driver" + std::to_string(i);
            // A non-empty return is treated as a refusal. Client i also owns entity slot i, which
            // is why g_entities[i] is the driver of vehicle i below.
            if (!GameHarness_Connect(&s_harness, i, name.c_str()).empty())
                abort();
            GameHarness_Begin(&s_harness, i);
            const float *at = s_vehicles[i]->currentOrigin;
            GameHarness_Spawn(&s_harness, i, at[0] + 10.0f, at[1] + 15.0f, 10.0f, 0.0f);
            G_VehicleUse(s_vehicles[i], &g_entities[i], &g_entities[i]);
            // Full throttle, the view a little left: a wide circle.
            UserCmd cmd = GameHarness_Command(&s_harness, 0, 127, 0);
            // Command angles are 16-bit fractions of a turn: 8 degrees become 8 * 65536 / 360, cut
            // to 1456.
            cmd.angles[1] = static_cast<int>(8.0f * 65536.0f / 360.0f);
            // The command is stored once and nothing in this file replaces it, so the jeeps keep
            // the same throttle and view through the run.
            g_entities[i].client->sess.cmd = cmd;
        }
    }
    else
        SpawnHelicopters();
}

void SpawnHelicopters()
{
    // Runs either on a fresh level or after the jeeps were released, and refills s_vehicles from
    // index 0. The initializing flag is raised only while the spawns run.
    int n = 0;
    {
        level.initializing = 1;
        for (int i = 0; i < MAX_VEHICLES; ++i)
        {
            gentity *e = G_Spawn();
            e->classname = Scr_InternText("script_vehicle");
            // The helicopters hang in a row at height 300, 80 units apart, from x = -300 to x =
            // 260.
            const float origin[3] = {-300.0f + 80.0f * static_cast<float>(i), 0.0f, 300.0f};
            G_SetEntityOrigin(e, origin);
            G_SpawnHelicopter(e, nullptr, "test_heli", "test_heli");
            ScriptVehicle *veh = G_VehicleRecord(e);
            // Even indices get a goal 300 units along y and a fixed point for the turret. Odd ones
            // get only a starting velocity, and the missing goal flag is how Refresh tells them
            // apart.
            if (i % 2 == 0)
            {
                veh->goalSpeed = 20.0f * VEHICLE_MPH_TO_UPS;
                veh->accel = veh->decel = 10.0f * VEHICLE_MPH_TO_UPS;
                Vec3_Set(veh->goalPosition, origin[0], 300.0f, 300.0f);
                veh->stopAtGoal = 0;
                veh->flags |= VEH_FLAG_HAS_GOAL;
                veh->goalState = VEH_GOAL_MOVING;
                veh->hasTurretTarget = 1;
                veh->turretTargetEnt = ENTITYNUM_NONE;
                Vec3_Set(veh->turretTargetPos, 0.0f, -400.0f, 0.0f);
            }
            else
                Vec3_Set(veh->phys.vel, 0.0f, 150.0f, 0.0f);
            s_vehicles[n++] = e;
        }
        level.initializing = 0;
    }
}

// Keeps the vehicles inside the room: circling jeeps are put back at their
// start now and then, helicopters turn their goals around.
void Refresh(int kind, int step)
{
    // Both tests require kind 1, so a jeep run passes through without any change. Every 40 steps,
    // 2 seconds of game time, a goal at y = 300 moves to -300 or back, and a free flyer's velocity
    // is reversed.
    for (gentity *e : s_vehicles)
    {
        ScriptVehicle *veh = G_VehicleRecord(e);
        if (kind == 1 && (veh->flags & VEH_FLAG_HAS_GOAL) && step % 40 == 0)
            veh->goalPosition[1] = -veh->goalPosition[1];
        if (kind == 1 && !(veh->flags & VEH_FLAG_HAS_GOAL) && step % 40 == 0)
            Vec3_Scale(veh->phys.vel, -1.0f, veh->phys.vel);
    }
}

void BM_VehiclesPerStep(benchmark::State &state)
{
    const int kind = static_cast<int>(state.range(0));
    StartLevel(kind);
    int step = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // Refresh runs before the clock starts, so turning the goals is not counted as vehicle
        // time. The pre-increment makes the first step 1, and the first turn comes at step 40.
        Refresh(kind, ++step);
        const auto start = std::chrono::steady_clock::now();
        for (gentity *e : s_vehicles)
        {
            if (kind == 0)
                G_VehicleThink(e);
            else
                G_HelicopterThink(e);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The level clock is moved by hand because no server frame runs in this loop. Without it
        // each think would see the same time again; the 50 ms matches STEP_SECONDS.
        level.previousTime = level.time;
        level.time += 50;
    }
    const double perStep = seconds / static_cast<double>(state.iterations());
    state.counters["us_per_step"] = perStep * 1e6;
    // Both values are in seconds, so the result is a fraction: 100 us per step gives 0.0001 / 0.05
    // = 0.002, or 0.2 percent.
    state.counters["share_of_step"] = perStep / STEP_SECONDS;
}
// Jeeps (0) must be registered before helicopters (1), because StartLevel can only switch in that
// direction. The fixed count gives both kinds 4000 steps, 200 seconds of game time.
BENCHMARK(BM_VehiclesPerStep)->Arg(0)->Arg(1)->Iterations(4000);
} // namespace

BENCHMARK_MAIN();
