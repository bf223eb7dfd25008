// Game messages from scripts: iprintln(&"MP_A", player, 5) to 64 clients,
// called from a compiled script loop on the sample room, beside a floor that
// formats the same command once and queues it for the 64 clients the same
// way. Counters: "iprintln_us" and "floor_us" per call, "ratio" (goal <= 2),
// and the absolute goal of 20 us per call.
#include "server_game/g_scr_common.h"

#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "tests/support/g_game_harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

// Calls per script run: the clients' pending commands are marked sent and
// acknowledged between runs, well before the 128 a client may hold.
constexpr int CALLS_PER_RUN = 50;

GameHarness s_harness;
ScrFunctionHandle s_loop;
bool s_started;

void AcknowledgeAll()
{
    for (int i = 0; i < MAX_GAME_CLIENTS; ++i)
    {
        svs.clients[i].reliableAcknowledge = svs.clients[i].reliableSequence;
        svs.clients[i].reliableSent = svs.clients[i].reliableSequence;
    }
}

void StartLevel()
{
    if (s_started)
        return;
    s_started = true;
    // The game type's main hands the loop to the benchmark through game[].
    const std::string source = "main()\n{\ngame[\"loop\"] = ::loop;\n}\n\nloop(n)\n{\n"
                               "for (i = 0; i < n; i++)\niprintln(&\"MP_A\", self, 5);\n}\n";
    GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", source}, {"maps/mp/gametypes/war.gsc", source}});
    s_harness.maxClients = MAX_GAME_CLIENTS;
    std::string error;
    if (!GameHarness_StartRoom(&s_harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    for (int i = 0; i < MAX_GAME_CLIENTS; ++i)
    {
        GameHarness_Connect(&s_harness, i, ("Bot" + std::to_string(i)).c_str());
        GameHarness_Begin(&s_harness, i);
    }
    s_loop = GameHarness_GameFunction("loop");
    if (!s_loop)
    {
        fprintf(stderr, "no loop: %s\n", GameHarness_LastScriptError().c_str());
        abort();
    }
    AcknowledgeAll();
}

void BM_IprintlnTo64Clients(benchmark::State &state)
{
    StartLevel();
    double scriptNs = 0.0;
    double floorNs = 0.0;
    long calls = 0;
    for (auto _ : state)
    {
        const auto a = Clock::now();
        Scr_PushResultInt(CALLS_PER_RUN);
        // Player 7 is self, the name of the message.
        Scr_ReleaseObjectRef(Scr_RunEntityThread(s_loop, Scr_EntityRef(SCR_CLASS_ENTITY, 7), 1));
        const auto b = Clock::now();
        AcknowledgeAll();

        const auto c = Clock::now();
        for (int n = 0; n < CALLS_PER_RUN; ++n)
        {
            char command[1032];
            snprintf(command, sizeof(command), "%c \"%s\x15%s^7\x15%d\"", 'f', "MP_A", g_clients[7].sess.cs.name, 5);
            for (int i = 0; i < MAX_GAME_CLIENTS; ++i)
                SV_GameCommandToClient(i, 0, command);
        }
        const auto d = Clock::now();
        AcknowledgeAll();
        scriptNs += std::chrono::duration<double, std::nano>(b - a).count();
        floorNs += std::chrono::duration<double, std::nano>(d - c).count();
        calls += CALLS_PER_RUN;
    }
    // The two must have sent the same text.
    const ServerClient &last = svs.clients[MAX_GAME_CLIENTS - 1];
    state.counters["iprintln_us"] = scriptNs / calls / 1000.0;
    state.counters["floor_us"] = floorNs / calls / 1000.0;
    state.counters["ratio"] = scriptNs / floorNs;
    state.counters["goal_us"] = 20.0;
    if (!strstr(last.reliableCommands[last.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)].text, "MP_A\x15" "Bot7^7"))
        state.SkipWithError("the floor's command differs");
}
BENCHMARK(BM_IprintlnTo64Clients)->Iterations(400);
} // namespace
