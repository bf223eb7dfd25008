// The server's message pass: 64 playing clients, each due a snapshot every
// step; building (visibility, ring copies) and coding (entity and client
// deltas, the player state, Huffman, scramble), with the entity states, the
// visibility walks and the entity bodies shared across clients, beside the
// same passes built and coded per client. Clients acknowledge different past
// steps, as they do over real links. The budget is 10% of the 50 ms step:
// 5 ms at p99 with 1023 moving entities, 1 ms with 256 entities a quarter of
// them moving. Both ways start from the same world and must produce the same
// bytes; the bytes are hashed in runs of their own, so the timed runs do
// nothing but the server's work.
#include "server/sv_local.h"
#include "tests/support/sv_game_stub.h"
#include "universal/dvar.h"
#include "universal/huffman.h"
#include "win32/sys_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <vector>

namespace
{

constexpr int CLIENTS = 64;
constexpr int WARMUP_PASSES = 4;
constexpr int MEASURED_PASSES = 200;

struct PassResult
{
    std::vector<double> msec;
    uint64_t hash = 1469598103934665603ull;
};

void StartWorld(int entities)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        Sys_UseTestClock(1000);
        SvTestEnv_Start(false);
        Dvar_AssignIntByName("developer", 0);
    }
    if (SV_GetServerState() != SS_DEAD)
        SV_StopServer("EXE_SERVERQUIT");
    svs.snapFlagServerBit = 0;
    SvGameStub_Install();
    SvTestEnv_SpawnMap("mp_bench");
    SvGameStub *stub = SvGameStub_Get();
    for (int e = 0; e < entities + 1 && e < MAX_GENTITIES; e++)
    {
        SvSharedEntity *ent = &stub->entities[e].shared;
        ent->r.linked = 1;
        ent->s.eType = e < CLIENTS ? 1 : 0;
        ent->s.lerp.pos.trBase[0] = static_cast<float>(e * 16);
        ent->s.lerp.pos.trBase[1] = static_cast<float>((e * 7) % 300);
    }
    for (int i = 0; i < CLIENTS; i++)
    {
        NetAddress peer = {};
        peer.type = NA_IP;
        peer.ip[0] = 10;
        peer.ip[3] = static_cast<uint8_t>(i + 1);
        SV_ConnectClientToSlot(i, &peer, 100 + i, 0x1000 + i, "", "\\name\\bench\\rate\\25000", nullptr);
        stub->clients[i].cs.clientIndex = i;
        stub->clients[i].ps.clientNum = i;
        const UserCmd cmd = {};
        SV_ClientEnterWorld(&svs.clients[i], &cmd);
    }
}

void MoveWorld(int entities, int moving, int pass)
{
    SvGameStub *stub = SvGameStub_Get();
    for (int e = 0; e < moving && e < entities; e++)
    {
        EntityState *s = &stub->entities[1 + e].shared.s;
        s->lerp.pos.trBase[0] += 3.0f;
        s->lerp.pos.trBase[2] = static_cast<float>((pass * 5 + e) % 64);
        s->lerp.apos.trBase[1] = static_cast<float>((pass * 11 + e) % 360);
    }
    for (int i = 0; i < CLIENTS; i++)
        stub->clients[i].ps.origin[0] = static_cast<float>(pass * 2 + i);
}

double ThreadCpuMsec()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One message pass without the socket: build every snapshot, then write,
// code and scramble every message. Returns the thread's CPU time in ms (a
// loaded machine preempts the run). With a hash the messages are hashed into
// it, and the time means nothing.
double RunPass(uint64_t *hash)
{
    static uint8_t coded[SV_MSG_BUFFER_SIZE];
    const double start = ThreadCpuMsec();
    SV_BeginSharedEntityBodies(svs.time);
    for (int i = 0; i < CLIENTS; i++)
        SV_BuildClientSnapshot(&svs.clients[i]);
    for (int i = 0; i < CLIENTS; i++)
    {
        ServerClient *cl = &svs.clients[i];
        MsgBuffer msg;
        SV_BeginClientMessage(cl, &msg);
        SV_WriteSnapshotToClient(cl, &msg);
        MSG_PutByte(&msg, svc_EOF);
        if (hash)
            for (int b = 0; b < msg.length; b++)
                *hash = (*hash ^ msg.data[b]) * 1099511628211ull;
        const int length = Huff_EncodeBlock(msg.data + 4, msg.length - 4, coded, sizeof(coded));
        if (length > 0)
            SV_Netchan_Encode(cl, coded, length);
        if (hash)
            for (int b = 0; b < length; b++)
                *hash = (*hash ^ coded[b]) * 1099511628211ull;
        benchmark::DoNotOptimize(coded[0]);
        cl->netchan.outSequence++;
    }
    SV_EndSharedEntityBodies();
    return ThreadCpuMsec() - start;
}

// Runs the passes from a fresh world: timed, or hashed (the same passes,
// for the check that both ways give the same bytes).
PassResult RunWorld(bool shared, int entities, int moving, bool hashed)
{
    SV_SetSharedEntityBodies(shared);
    StartWorld(entities);
    PassResult result;
    for (int pass = 0; pass < WARMUP_PASSES + MEASURED_PASSES; pass++)
    {
        svs.time += 50;
        MoveWorld(entities, moving, pass);
        // Bases spread over the last three messages; one client in eight
        // asks for a full snapshot.
        for (int i = 0; i < CLIENTS; i++)
        {
            ServerClient *cl = &svs.clients[i];
            const int back = 1 + (i + pass) % 3;
            cl->deltaMessage = (i % 8 == 0 || cl->netchan.outSequence - back < 1) ? -1 : cl->netchan.outSequence - back;
        }
        const double msec = RunPass(hashed ? &result.hash : nullptr);
        if (pass >= WARMUP_PASSES)
            result.msec.push_back(msec);
    }
    std::sort(result.msec.begin(), result.msec.end());
    return result;
}

double Percentile(const std::vector<double> &sorted, double p)
{
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

void BM_MessagePass(benchmark::State &state)
{
    const int entities = static_cast<int>(state.range(0));
    const int moving = static_cast<int>(state.range(1));
    const double budget = static_cast<double>(state.range(2));
    PassResult sharedRun;
    PassResult directRun;
    uint64_t sharedHash = 0;
    uint64_t directHash = 1;
    for (auto _ : state)
    {
        sharedRun = RunWorld(true, entities, moving, false);
        directRun = RunWorld(false, entities, moving, false);
        sharedHash = RunWorld(true, entities, moving, true).hash;
        directHash = RunWorld(false, entities, moving, true).hash;
    }
    SV_SetSharedEntityBodies(true);
    state.counters["shared_p50_ms"] = Percentile(sharedRun.msec, 0.50);
    state.counters["shared_p99_ms"] = Percentile(sharedRun.msec, 0.99);
    state.counters["per_client_p50_ms"] = Percentile(directRun.msec, 0.50);
    state.counters["per_client_p99_ms"] = Percentile(directRun.msec, 0.99);
    state.counters["speedup_p99"] = Percentile(directRun.msec, 0.99) / Percentile(sharedRun.msec, 0.99);
    state.counters["budget_ms"] = budget;
    state.counters["within_budget"] = Percentile(sharedRun.msec, 0.99) <= budget ? 1 : 0;
    state.counters["byte_identical"] = sharedHash == directHash ? 1 : 0;
}
// {entities, moving, budget in ms}
BENCHMARK(BM_MessagePass)->Args({1023, 1023, 5})->Args({256, 64, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
