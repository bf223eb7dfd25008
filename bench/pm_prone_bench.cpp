// The prone worst case: a prone player turning 90 degrees in one 66 ms step
// with a wall 20 units behind, so that neither the turn nor the body at its
// own direction fits and the view is walked back a degree at a time. Its
// reference, run beside it, is a standing player's running step on the same
// map.
//   ProneTurnVsStanding: prone_us, standing_us, ratio (goal <= 60), and
//   prone_traces and standing_traces per step; prone_us goal < 250.
#include "player/pm_public.h"
#include "tests/support/pm_test_world.h"
#include "universal/net_fields.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{

long s_traces = 0;

void CountingTrace(TraceResult *result, const float start[3], const float mins[3], const float maxs[3],
                   const float end[3], int pass, int mask)
{
    s_traces++;
    PmTestWorld_Trace(result, start, mins, maxs, end, pass, mask);
}

void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    PmTestWorld_StartProcess(PmTestWorld_MoveMap(), 64 * 1024 * 1024);
    PM_SetSideRow(PM_SIDE_SERVER, CountingTrace, nullptr);
    started = true;
}

PlayerState ProneAgainstWall()
{
    PlayerState ps;
    PmTestWorld_StandingPlayer(&ps, 0.0f, PmTestWorld_LaneY(PM_LANE_WALL), 0.0f);
    ps.viewHeightTarget = 11;
    ps.viewHeightCurrent = 11.0f;
    ps.pm_flags = 0x1; // prone
    ps.eFlags = 0x8;
    ps.proneDirection = 180.0f; // the body lies towards the wall at x = 20
    ps.viewangles[1] = 180.0f;
    return ps;
}

PlayerState RunningOnOpenFloor()
{
    PlayerState ps;
    PmTestWorld_StandingPlayer(&ps, -500.0f, PmTestWorld_LaneY(PM_LANE_OPEN), 0.0f);
    ps.velocity[0] = 190.0f;
    return ps;
}

UserCmd Command(const PlayerState &ps, int forward, int buttons, float yaw)
{
    UserCmd cmd = {};
    cmd.serverTime = ps.commandTime + 66;
    cmd.moveForward = static_cast<int8_t>(forward);
    cmd.buttons = buttons;
    cmd.angles[1] = static_cast<int>(yaw / 360.0f * 65536.0f) & 0xFFFF;
    return cmd;
}

// Runs one step from a fresh copy of start; returns the traces it made.
long RunStep(const PlayerState &start, int forward, int buttons, float yaw, PlayerState *out)
{
    *out = start;
    PlayerMoveContext pm = {};
    pm.ps = out;
    pm.side = PM_SIDE_SERVER;
    pm.contentsMask = MASK_PLAYERSOLID;
    pm.cmd = Command(start, forward, buttons, yaw);
    pm.previousCmd = pm.cmd;
    pm.previousCmd.serverTime = start.commandTime;
    const long before = s_traces;
    PM_RunPlayerMove(&pm);
    return s_traces - before;
}

double MedianUs(const PlayerState &start, int forward, int buttons, float yaw, int repeats)
{
    std::vector<double> us;
    PlayerState out;
    for (int r = 0; r < 15; r++)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; i++)
        {
            RunStep(start, forward, buttons, yaw, &out);
            benchmark::DoNotOptimize(out.viewangles[1]);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                     repeats);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

void ProneTurnVsStanding(benchmark::State &state)
{
    StartOnce();
    const PlayerState prone = ProneAgainstWall();
    const PlayerState standing = RunningOnOpenFloor();
    PlayerState proneOut, standingOut, again;
    const long proneTraces = RunStep(prone, 0, 0x100, 270.0f, &proneOut);
    const long standingTraces = RunStep(standing, 127, 0, 0.0f, &standingOut);
    RunStep(prone, 0, 0x100, 270.0f, &again);
    if (memcmp(&proneOut, &again, sizeof(again)) != 0 || !(proneOut.pm_flags & 0x1000))
    {
        state.SkipWithError("the prone turn is not reproducible or not blocked");
        return;
    }
    double proneUs = 0.0, standingUs = 0.0;
    for (auto _ : state)
    {
        proneUs = MedianUs(prone, 0, 0x100, 270.0f, 200);
        standingUs = MedianUs(standing, 127, 0, 0.0f, 2000);
    }
    state.counters["prone_us"] = proneUs;
    state.counters["standing_us"] = standingUs;
    state.counters["ratio"] = proneUs / standingUs;
    state.counters["prone_traces"] = static_cast<double>(proneTraces);
    state.counters["standing_traces"] = static_cast<double>(standingTraces);
}
BENCHMARK(ProneTurnVsStanding)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
