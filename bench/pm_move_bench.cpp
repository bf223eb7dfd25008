// The player move on a map of about 2000 brushes. The move is trace-bound, so
// its reference is its own traces: a scripted 60-second command stream
// (running, strafing, turning, stairs, jumps, crouch and prone, 16 ms
// commands) is run once recording every trace it makes, then the move and the
// replay of those traces alone are timed in turn.
//   MoveVsTraces: move_ms, replay_ms, ratio (goal <= 1.5), traces_per_step.
//   ServerFrame: 64 players x 3 commands of one 50 ms frame; frame_us and
//   share_pct of the 50 ms step (goal <= 2).
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "tests/support/pm_test_world.h"
#include "universal/com_memory.h"
#include "universal/net_fields.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int kBrushes = 2000;
constexpr int kCommandMsec = 16;
constexpr int kScriptCommands = 60 * 1000 / kCommandMsec;

struct RecordedTrace
{
    float start[3], end[3], mins[3], maxs[3];
    int pass;
    int mask;
};

std::vector<RecordedTrace> s_recorded;
bool s_recording = false;
long s_steps = 0;

void RecordingTrace(TraceResult *result, const float start[3], const float mins[3], const float maxs[3],
                    const float end[3], int pass, int mask)
{
    if (s_recording)
    {
        RecordedTrace r;
        memcpy(r.start, start, sizeof(r.start));
        memcpy(r.end, end, sizeof(r.end));
        memcpy(r.mins, mins, sizeof(r.mins));
        memcpy(r.maxs, maxs, sizeof(r.maxs));
        r.pass = pass;
        r.mask = mask;
        s_recorded.push_back(r);
    }
    PmTestWorld_Trace(result, start, mins, maxs, end, pass, mask);
}

void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    PmTestWorld_StartProcess(PmTestWorld_BrushField(kBrushes, 2008), 256 * 1024 * 1024);
    PM_SetSideRow(PM_SIDE_SERVER, RecordingTrace, nullptr);
    PM_SetSideRow(PM_SIDE_CLIENT, PmTestWorld_Trace, nullptr);
    started = true;
}

PlayerState StartState(float x, float y)
{
    PlayerState ps;
    PmTestWorld_StandingPlayer(&ps, x, y, 0.0f);
    ps.groundEntityNum = ENTITYNUM_NONE;
    return ps;
}

// Command i of the script: two-second phases of running, strafing, running
// backwards, crouching and going prone, a jump every second, a slow turn.
UserCmd ScriptCommand(int i, int serverTime)
{
    UserCmd cmd = {};
    cmd.serverTime = serverTime;
    const int phase = (i * kCommandMsec / 2000) % 6;
    cmd.moveForward = phase == 3 ? -127 : phase == 1 ? 0 : 127;
    cmd.moveRight = phase == 1 || phase == 2 ? 127 : 0;
    if ((i * kCommandMsec) % 1000 < kCommandMsec && phase != 4 && phase != 5)
        cmd.buttons |= 0x400; // jump
    if (phase == 4)
        cmd.buttons |= 0x200; // crouch
    if (phase == 5)
        cmd.buttons |= 0x100; // prone
    // Mostly along the stairs (+x), sweeping 60 degrees either way.
    const int yawCode = static_cast<int>((static_cast<float>((i % 1200) - 600) * 0.1f) / 360.0f * 65536.0f);
    cmd.angles[1] = yawCode & 0xFFFF;
    return cmd;
}

void RunScript(PlayerState *ps)
{
    PlayerMoveContext pm = {};
    pm.ps = ps;
    pm.side = PM_SIDE_SERVER;
    int serverTime = ps->commandTime;
    for (int i = 0; i < kScriptCommands; i++)
    {
        serverTime += kCommandMsec;
        pm.contentsMask = MASK_PLAYERSOLID;
        pm.cmd = ScriptCommand(i, serverTime);
        PM_RunPlayerMove(&pm);
        pm.previousCmd = pm.cmd;
        s_steps++;
    }
}

float ReplayTraces()
{
    float sink = 0.0f;
    for (const RecordedTrace &r : s_recorded)
    {
        TraceResult result;
        CM_ClearTraceResult(&result);
        PmTestWorld_Trace(&result, r.start, r.mins, r.maxs, r.end, r.pass, r.mask);
        sink += result.fraction;
    }
    return sink;
}

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void MoveVsTraces(benchmark::State &state)
{
    StartOnce();
    // Record once; the recorded run must equal every timed run.
    s_recorded.clear();
    s_recording = true;
    PlayerState recorded = StartState(-64.0f, 0.0f);
    RunScript(&recorded);
    s_recording = false;

    std::vector<double> moveMs, replayMs;
    for (auto _ : state)
    {
        PlayerState ps = StartState(-64.0f, 0.0f);
        auto t0 = std::chrono::steady_clock::now();
        RunScript(&ps);
        moveMs.push_back(MsSince(t0));
        if (memcmp(&ps, &recorded, sizeof(ps)) != 0)
        {
            state.SkipWithError("the move is not reproducible");
            return;
        }
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReplayTraces());
        replayMs.push_back(MsSince(t0));
    }
    std::sort(moveMs.begin(), moveMs.end());
    std::sort(replayMs.begin(), replayMs.end());
    const double move = moveMs[moveMs.size() / 2];
    const double replay = replayMs[replayMs.size() / 2];
    state.counters["move_ms"] = move;
    state.counters["move_p99_ms"] = moveMs[moveMs.size() * 99 / 100];
    state.counters["replay_ms"] = replay;
    state.counters["ratio"] = move / replay;
    state.counters["traces_per_step"] = static_cast<double>(s_recorded.size()) / kScriptCommands;
    state.counters["distance"] = std::sqrt(recorded.origin[0] * recorded.origin[0] + recorded.origin[1] * recorded.origin[1]);
}
BENCHMARK(MoveVsTraces)->Unit(benchmark::kMillisecond)->Iterations(40);

void ServerFrame(benchmark::State &state)
{
    StartOnce();
    constexpr int kPlayers = 64;
    PlayerState players[kPlayers];
    PlayerMoveContext contexts[kPlayers];
    for (int p = 0; p < kPlayers; p++)
    {
        players[p] = StartState(-3000.0f + 90.0f * static_cast<float>(p), -2000.0f + 60.0f * static_cast<float>(p % 8));
        players[p].clientNum = p;
        contexts[p] = PlayerMoveContext{};
        contexts[p].ps = &players[p];
        contexts[p].side = PM_SIDE_SERVER;
    }
    const int msec[3] = {16, 17, 17};
    int frame = 0;
    std::vector<double> frameUs;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < kPlayers; p++)
        {
            PlayerMoveContext *pm = &contexts[p];
            for (int c = 0; c < 3; c++)
            {
                pm->contentsMask = MASK_PLAYERSOLID;
                pm->cmd = ScriptCommand(frame * 3 + c + p * 97, players[p].commandTime + msec[c]);
                PM_RunPlayerMove(pm);
                pm->previousCmd = pm->cmd;
            }
        }
        frameUs.push_back(MsSince(t0) * 1000.0);
        frame++;
    }
    std::sort(frameUs.begin(), frameUs.end());
    const double median = frameUs[frameUs.size() / 2];
    state.counters["frame_us"] = median;
    state.counters["frame_p99_us"] = frameUs[frameUs.size() * 99 / 100];
    state.counters["share_pct"] = median / 50000.0 * 100.0;
}
BENCHMARK(ServerFrame)->Unit(benchmark::kMicrosecond)->Iterations(600);

} // namespace
