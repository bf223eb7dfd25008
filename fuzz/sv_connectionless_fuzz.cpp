// Connectionless datagrams from any IPv4 address against a server with four
// connected slots: the dispatcher, challenges, connect, the stats upload and
// the reply limits. The first four bytes pick the sender's address (and a
// little of the clock); the rest follows the four 0xFF bytes. With bit 7 of
// the first byte the sender is the machine itself (loopback), which needs no
// challenge: a fuzzer cannot guess the random one a remote connect must
// repeat, so the connect's own checks are reached that way. Bit 2 of the
// first byte turns the voice relay on. A slot taken by a connect is freed
// again so that the table stays full of targets.
#include "server/sv_local.h"
#include "tests/support/sv_game_stub.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstring>
#include <vector>

static void PlaceClients()
{
    for (int i = 0; i < 4; i++)
    {
        if (svs.clients[i].state >= CS_CONNECTED)
            continue;
        NetAddress peer = {};
        peer.type = NA_IP;
        peer.ip[0] = 10;
        peer.ip[3] = static_cast<uint8_t>(i + 1);
        peer.port = static_cast<uint16_t>(1000 + i);
        SV_ConnectClientToSlot(i, &peer, 100 + i, 0x1234 + i, "", "\\name\\slot\\rate\\25000", nullptr);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        Sys_UseTestClock(1000);
        SvTestEnv_Start(false);
        Dvar_AssignIntByName("developer", 0);
        SvTestEnv_SpawnMap("mp_fuzz");
    }
    if (size < 4)
        return 0;
    PlaceClients();
    // Freed as the server frees a slot (its script identity given back), so
    // that a long run of connects does not use up the script variables.
    for (int i = 4; i < SV_MAX_CLIENTS; i++)
    {
        if (svs.clients[i].state == CS_FREE)
            continue;
        if (svs.clients[i].state >= CS_CONNECTED)
            SV_FreeClient(&svs.clients[i]);
        memset(&svs.clients[i], 0, sizeof(svs.clients[i]));
    }

    NetAddress from = {};
    from.type = data[0] & 0x80 ? NA_LOOPBACK : NA_IP;
    from.ip[0] = 10;
    from.ip[1] = 0;
    from.ip[2] = data[0] & 3;
    from.ip[3] = data[1] & 7;
    from.port = static_cast<uint16_t>(1000 + (data[2] & 7));
    Sys_AdvanceTestClock(data[3]);
    Dvar_AssignBoolByName("sv_voice", (data[0] & 4) != 0);

    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    const size_t length = 4 + (size - 4 > buffer.size() - 4 ? buffer.size() - 4 : size - 4);
    memset(buffer.data(), 0xFF, 4);
    memcpy(buffer.data() + 4, data + 4, length - 4);
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer.data(), static_cast<int>(buffer.size()));
    msg.length = static_cast<int>(length);
    SV_HandlePacket(&from, &msg);
    return 0;
}
