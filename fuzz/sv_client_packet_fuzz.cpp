// Sequenced packets from a client in a slot: the clear header, the channel,
// the descramble, the Huffman body, reliable client commands and user moves,
// then the message pass that answers them. The first byte picks the form:
//   bit 0  a header the windows accept (else the fuzzer's own header bytes)
//   bit 1  the current server id (else one from before a map change)
//   bit 2  a server frame after the packet
//   bit 3  with bit 0, the body as the client writes it before coding: text
//          lines up to the first zero byte, each a reliable client command
//          numbered after the last one the slot ran, then the rest as raw
//          bits; the target codes and scrambles it as a client does, so the
//          commands and moves themselves are reached
//          without bit 0, a fragment: the sequence carries the fragment
//          bit and stays that of the input before, so that a run of inputs
//          is one message's fragments; the fuzzer's bytes (start, length,
//          bytes) follow the port
//   bit 4  the slot enters the world first (its game state sent), so that
//          moves are run and the game's commands dispatched
//   bit 5  the packet comes from another port of the slot's host
//   bit 6  the packet comes from a host that has no slot
//   bit 7  the slot is a remote client (an IPv4 address: flood limits and
//          the remote rules apply) rather than the machine's own
// The slot is put back when a packet dropped it or its kind changes.
#include "server/sv_local.h"
#include "tests/support/sv_game_stub.h"
#include "universal/com_main.h"
#include "universal/dvar.h"
#include "universal/huffman.h"
#include "universal/msg.h"

#include <cstring>
#include <string>
#include <vector>

static NetAddress s_peer;
static int s_sequence = 1;

static void PlaceClient(bool remote)
{
    s_peer = {};
    s_peer.type = remote ? NA_IP : NA_LOOPBACK;
    if (remote)
    {
        s_peer.ip[0] = 10;
        s_peer.ip[3] = 1;
        s_peer.port = 2000;
    }
    SV_ConnectClientToSlot(0, &s_peer, 77, 0x1234, "", "\\name\\fuzz\\rate\\25000", nullptr);
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    s_sequence = 1;
}

static void EnterWorld(ServerClient *cl)
{
    if (cl->state == CS_CONNECTED)
        SV_SendClientGameState(cl);
    if (cl->state == CS_CLIENTLOADING)
    {
        const UserCmd cmd = {};
        SV_ClientEnterWorld(cl, &cmd);
    }
}

// The coded body of a plain-form input: the client's commands, the raw bits,
// the end op; Huffman-coded after the 9 clear bytes and scrambled with the
// key the server will use. Returns the coded length.
static size_t WritePlainBody(ServerClient *cl, uint8_t serverIdByte, const uint8_t *data, size_t size, uint8_t *out,
                             size_t outSize)
{
    static uint8_t body[SV_CLIENT_PACKET_SIZE];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, body, sizeof(body));
    const int messageAck = cl->netchan.outSequence - 1;
    const int reliableAck = cl->reliableSequence;
    MSG_PutByte(&msg, serverIdByte);
    MSG_PutInt32(&msg, messageAck);
    MSG_PutInt32(&msg, reliableAck);
    const uint8_t *zero = static_cast<const uint8_t *>(memchr(data, 0, size));
    const size_t textLength = zero ? static_cast<size_t>(zero - data) : size;
    const std::string text(reinterpret_cast<const char *>(data), textLength);
    int sequence = cl->lastClientCommand;
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        MSG_PutBits(&msg, clc_clientCommand, 3);
        MSG_PutInt32(&msg, ++sequence);
        MSG_WriteString(&msg, text.substr(start, end - start).c_str());
        start = end + 1;
    }
    for (size_t i = zero ? textLength + 1 : size; i < size; i++)
        MSG_PutBits(&msg, data[i], 8);
    MSG_PutBits(&msg, clc_EOF, 3);
    if (msg.overflowed || outSize < 9)
        return 0;
    memcpy(out, body, 9);
    const int coded = Huff_EncodeBlock(body + 9, msg.length - 9, out + 9, static_cast<int>(outSize - 9));
    if (coded <= 0)
        return 0;
    const int key = cl->challenge ^ messageAck ^ serverIdByte;
    SV_ScrambleBytes(out + 9, coded, key & 0xFF,
                     cl->reliableCommands[reliableAck & (MAX_RELIABLE_COMMANDS - 1)].text);
    return 9 + static_cast<size_t>(coded);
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
        PlaceClient(false);
    }
    if (size < 1)
        return 0;
    ServerClient *cl = &svs.clients[0];
    const bool remote = data[0] & 0x80;
    if (cl->state >= CS_CONNECTED && (s_peer.type == NA_IP) != remote)
    {
        // Freed as the server frees a slot, so nothing of it is left behind.
        SV_FreeClient(cl);
        cl->state = CS_FREE;
    }
    if (cl->state < CS_CONNECTED)
        PlaceClient(remote);
    if (data[0] & 0x10)
        EnterWorld(cl);

    static std::vector<uint8_t> packet(MAX_MSGLEN);
    const bool fragment = (data[0] & 9) == 8;
    const uint32_t sequence = fragment ? static_cast<uint32_t>(s_sequence) | 0x80000000u
                                       : static_cast<uint32_t>(s_sequence++);
    memcpy(packet.data(), &sequence, 4);
    const uint16_t qport = 77;
    memcpy(packet.data() + 4, &qport, 2);
    size_t length = 6;
    const uint8_t serverIdByte = static_cast<uint8_t>(data[0] & 2 ? sv.serverId : sv.serverId + 0x10);
    if ((data[0] & 9) == 9)
    {
        const size_t coded = WritePlainBody(cl, serverIdByte, data + 1, size - 1, packet.data() + length,
                                            packet.size() - length);
        if (coded == 0)
            return 0;
        length += coded;
    }
    else
    {
        if (data[0] & 1)
        {
            // A header the windows accept, so that the body is reached.
            packet[length++] = serverIdByte;
            const int messageAck = cl->netchan.outSequence - 1;
            memcpy(packet.data() + length, &messageAck, 4);
            memcpy(packet.data() + length + 4, &cl->reliableSequence, 4);
            length += 8;
        }
        const size_t body = size - 1 < packet.size() - length ? size - 1 : packet.size() - length;
        memcpy(packet.data() + length, data + 1, body);
        length += body;
    }

    MsgBuffer msg;
    MSG_InitBuffer(&msg, packet.data(), static_cast<int>(packet.size()));
    msg.length = static_cast<int>(length);
    NetAddress from = s_peer;
    if (data[0] & 0x20)
        from.port++;
    if (data[0] & 0x40)
        from.ip[2] = 7;
    SV_HandlePacket(&from, &msg);
    if (data[0] & 4)
        SV_Tick(50);
    // The loopback queue towards the client is never read here.
    static std::vector<uint8_t> drainBuffer(MAX_MSGLEN);
    MsgBuffer drain;
    MSG_InitBuffer(&drain, drainBuffer.data(), static_cast<int>(drainBuffer.size()));
    while (NET_TakeLoopbackPacket(NS_CLIENT1, &from, &drain))
        MSG_InitBuffer(&drain, drainBuffer.data(), static_cast<int>(drainBuffer.size()));
    return 0;
}
