// The voice relay: connectionless "v" packets from clients, the choice of who
// hears each piece (the game's for players in the game, everyone who takes
// voice for players still loading), the 40-entry queue of each listener and
// the one packet a listener is sent after each of its messages. The server
// never decodes voice: pieces are opaque.
//
// Incoming (after the four 0xFF bytes and the "v" line):
//   int16 qport, uint8 count, then count x { uint8 size (1..255), size bytes }
// Outgoing (connectionless, to the listener):
//   "v" and its terminator, uint8 count (1..40),
//   then count x { uint8 talker, uint8 size, size bytes }
#include "server/sv_local.h"

#include "universal/com_print.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstring>

// A talker's budget: one talker must not multiply its bandwidth by the number
// of listeners at will. Twice what the encoder makes at its best quality.
constexpr int VOICE_BUDGET_BYTES_PER_SECOND = 8192;
constexpr int VOICE_BUDGET_BURST = 2048;
// Pieces of one packet that are looked at; the rest are dropped.
constexpr int VOICE_PIECES_PER_PACKET = MAX_VOICE_PACKETS;
// A piece goes out with a one-byte size: 255 at most.
constexpr int VOICE_PIECE_MAX = 255;
constexpr int VOICE_SCRATCH_SIZE = 131072;

struct VoiceBudget
{
    int tokens;     // bytes the talker may still send
    int lastTime;   // platform ms of the last refill
    int started;
};

static VoiceBudget s_voiceBudgets[SV_MAX_CLIENTS];

// Takes size bytes from the talker's budget; false when it has not enough.
static bool SV_SpendVoiceBudget(int talker, int size)
{
    VoiceBudget *budget = &s_voiceBudgets[talker];
    const int now = SV_Milliseconds();
    if (!budget->started || Sys_MsecDiff(now, budget->lastTime) < 0)
    {
        budget->started = 1;
        budget->tokens = VOICE_BUDGET_BURST;
        budget->lastTime = now;
    }
    const long long elapsed = Sys_MsecDiff(now, budget->lastTime);
    const long long refill = elapsed * VOICE_BUDGET_BYTES_PER_SECOND / 1000;
    if (refill > 0)
    {
        const long long tokens = budget->tokens + refill;
        budget->tokens = tokens > VOICE_BUDGET_BURST ? VOICE_BUDGET_BURST : static_cast<int>(tokens);
        budget->lastTime = now;
    }
    if (size > budget->tokens)
        return false;
    budget->tokens -= size;
    return true;
}

void SV_ResetVoiceBudget(int clientNum)
{
    if (clientNum >= 0 && clientNum < SV_MAX_CLIENTS)
        s_voiceBudgets[clientNum] = VoiceBudget{};
}

void SV_QueueVoicePacket(int listenerNum, const uint8_t *data, int size, int talkerNum)
{
    if (listenerNum < 0 || listenerNum >= SV_MaxClients() || size < 1 || size > VOICE_PIECE_MAX)
        return;
    ServerClient *listener = &svs.clients[listenerNum];
    if (listener->voicePacketCount >= MAX_VOICE_PACKETS || listener->voicePacketCount < 0)
        return;
    VoicePacket *entry = &listener->voicePackets[listener->voicePacketCount++];
    entry->talker = static_cast<uint8_t>(talkerNum);
    entry->size = size;
    memcpy(entry->data, data, static_cast<size_t>(size));
}

bool SV_ClientAcceptsVoiceFrom(int listenerNum, int talkerNum)
{
    if (listenerNum < 0 || listenerNum >= SV_MaxClients() || talkerNum < 0 || talkerNum >= SV_MAX_CLIENTS)
        return false;
    const ServerClient *listener = &svs.clients[listenerNum];
    return listener->sendVoice && !listener->muteList[talkerNum];
}

// Everyone else in a slot who takes voice and has not muted the talker.
static void SV_RelayToEveryone(int talker, const uint8_t *data, int size)
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        const ServerClient *listener = &svs.clients[i];
        if (i == talker || listener->state < CS_CONNECTED || listener->muteList[talker] || !listener->sendVoice)
            continue;
        SV_QueueVoicePacket(i, data, size, talker);
    }
}

// Reads the pieces of a packet and hands each within the budget to relay.
// Stops at a bad size and at the end of the data.
static void SV_ReadVoicePieces(ServerClient *cl, MsgBuffer *msg, bool inGame)
{
    if (!Dvar_ReadBoolByName("sv_voice"))
        return;
    const int talker = SV_ClientNum(cl);
    int count = MSG_GetByte(msg);
    if (count > VOICE_PIECES_PER_PACKET)
        count = VOICE_PIECES_PER_PACKET;
    for (int i = 0; i < count; i++)
    {
        const int size = MSG_GetByte(msg);
        if (size < 1 || size > MAX_VOICE_PACKET_DATA)
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "Received invalid voice packet of size %i from %s\n", size, cl->name);
            return;
        }
        uint8_t data[MAX_VOICE_PACKET_DATA];
        MSG_GetData(msg, data, size);
        if (msg->overflowed)
            return;
        // A 256-byte piece cannot go out with its one-byte size: dropped as
        // from a full queue.
        if (size > VOICE_PIECE_MAX || !SV_SpendVoiceBudget(talker, size))
            continue;
        if (inGame && SV_Game()->selectVoiceListeners)
            SV_Game()->selectVoiceListeners(talker, data, size);
        else
            SV_RelayToEveryone(talker, data, size);
    }
}

void SV_UserVoice(ServerClient *cl, MsgBuffer *msg)
{
    SV_ReadVoicePieces(cl, msg, true);
}

void SV_PreGameUserVoice(ServerClient *cl, MsgBuffer *msg)
{
    SV_ReadVoicePieces(cl, msg, false);
}

void SV_VoicePacket(const NetAddress *from, MsgBuffer *msg)
{
    const int qport = MSG_GetInt16(msg) & 0xFFFF;
    if (msg->overflowed)
        return;
    // The slot of the address and qport; a voice packet never moves a slot
    // to another port.
    ServerClient *cl = nullptr;
    for (int i = 0; i < SV_MaxClients() && !cl; i++)
    {
        ServerClient *candidate = &svs.clients[i];
        if (candidate->state != CS_FREE && candidate->netchan.qport == qport &&
            NET_CompareBaseAdrSigned(from, &candidate->netchan.peer) == 0)
            cl = candidate;
    }
    if (!cl || cl->state == CS_ZOMBIE)
        return;
    cl->lastPacketTime = svs.time;
    if (cl->state == CS_ACTIVE)
        SV_UserVoice(cl, msg);
    else
        SV_PreGameUserVoice(cl, msg);
}

void SV_SendClientVoiceData(ServerClient *cl)
{
    if (cl->state != CS_ACTIVE || cl->voicePacketCount <= 0)
        return;
    static uint8_t scratch[VOICE_SCRATCH_SIZE];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, scratch, sizeof(scratch));
    MSG_WriteString(&msg, "v");
    MSG_PutByte(&msg, cl->voicePacketCount);
    for (int i = 0; i < cl->voicePacketCount; i++)
    {
        const VoicePacket *entry = &cl->voicePackets[i];
        MSG_PutByte(&msg, entry->talker);
        MSG_PutByte(&msg, entry->size);
        MSG_PutData(&msg, entry->data, entry->size);
    }
    if (msg.overflowed)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: voice msg overflowed for %s\n", cl->name);
        return;
    }
    NET_SendConnectionlessVoice(NS_SERVER, &cl->netchan.peer, msg.data, msg.length);
    cl->voicePacketCount = 0;
}
