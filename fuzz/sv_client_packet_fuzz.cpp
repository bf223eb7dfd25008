// Sequenced packets from a client in a slot: the clear header, the channel,
// the descramble, the Huffman body, reliable client commands and user moves,
// then the message pass that answers them. The first byte picks the header
// form (valid acknowledgements or the fuzzer's own); the slot is put back when
// a packet dropped it.
#include "server/sv_local.h"
#include "tests/support/sv_game_stub.h"
#include "universal/com_main.h"
#include "universal/dvar.h"

#include <cstring>
#include <vector>

static NetAddress s_peer;
static int s_sequence = 1;

static void PlaceClient()
{
    s_peer = {};
    s_peer.type = NA_LOOPBACK;
    SV_ConnectClientToSlot(0, &s_peer, 77, 0x1234, "", "\\name\\fuzz\\rate\\25000", nullptr);
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    s_sequence = 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        SvTestEnv_Start(false);
        Dvar_AssignIntByName("developer", 0);
        SvTestEnv_SpawnMap("mp_fuzz");
        PlaceClient();
    }
    if (size < 1)
        return 0;
    ServerClient *cl = &svs.clients[0];
    if (cl->state < CS_CONNECTED)
        PlaceClient();

    std::vector<uint8_t> packet(6 + size + 9);
    const uint32_t sequence = static_cast<uint32_t>(s_sequence++);
    memcpy(packet.data(), &sequence, 4);
    const uint16_t qport = 77;
    memcpy(packet.data() + 4, &qport, 2);
    size_t length = 6;
    if (data[0] & 1)
    {
        // A header the windows accept, so that the body is reached.
        packet[length++] = static_cast<uint8_t>(data[0] & 2 ? sv.serverId : sv.serverId + 0x10);
        const int messageAck = cl->netchan.outSequence - 1;
        memcpy(packet.data() + length, &messageAck, 4);
        memcpy(packet.data() + length + 4, &cl->reliableSequence, 4);
        length += 8;
    }
    memcpy(packet.data() + length, data + 1, size - 1);
    length += size - 1;

    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    memcpy(buffer.data(), packet.data(), length > buffer.size() ? buffer.size() : length);
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer.data(), static_cast<int>(buffer.size()));
    msg.length = static_cast<int>(length > buffer.size() ? buffer.size() : length);
    SV_HandlePacket(&s_peer, &msg);
    if (data[0] & 4)
        SV_Tick(50);
    // The loopback queue towards the client is never read here.
    MsgBuffer drain;
    NetAddress from;
    MSG_InitBuffer(&drain, buffer.data(), static_cast<int>(buffer.size()));
    while (NET_TakeLoopbackPacket(NS_CLIENT1, &from, &drain))
        MSG_InitBuffer(&drain, buffer.data(), static_cast<int>(buffer.size()));
    return 0;
}
