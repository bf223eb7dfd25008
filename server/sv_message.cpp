// Server-to-client messages: the framing of every sequenced message (the last
// executed client command in clear, the rest Huffman-coded and scrambled), the
// reliable commands it carries, the game state, the snapshot writer, the
// message pass of a server step and the rate that schedules the next message.
//
// Message body (inside the net channel; stored format, little-endian):
//   int32  lastClientCommand           never coded, never scrambled
//   ops    (bytes and bit groups by the message layer's stream rule):
//     4 svc_serverCommand  int32 sequence, string
//     1 svc_gamestate      int32 reliableSequence
//     2 svc_configstring   int16 count, per string: bit 1 (previous + 1) or
//                          bit 0 + 12-bit index, large string
//     3 svc_baseline       entity delta against zero, forced
//     6 svc_snapshot       int32 time, byte delta number, byte flags,
//                          player state, entities (ending 1023), clients
//                          (ending a 0 bit), nops
//     5 svc_download       (the downloads' forms)
//     7 svc_EOF            int32 slot, int32 checksum feed after the game
//                          state part; alone it ends every message
#include "server/sv_local.h"

#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/huffman.h"
#include "win32/sys_net.h"

#include <cstring>

// Messages larger than this are never built: the recovery keeps the
// rebuilt message below it.
constexpr int SV_RECOVERY_LIMIT = SV_MSG_BUFFER_SIZE - 1;
constexpr int SV_RATE_BYTES_CAP = 1500;
constexpr int SV_RATE_OVERHEAD = 48;      // packet header bytes counted against the rate
constexpr int SV_MIN_RATE = 1000;
constexpr int SV_NOT_ACTIVE_WAIT = 1000;  // ms between messages to a client that is not playing
constexpr int SV_MAX_BACKOFF = 8;

// One message is built at a time: snapshots and commands in one buffer, game
// states in another, and the coded output in a third.
static uint8_t s_messageBuffer[SV_MSG_BUFFER_SIZE];
static uint8_t s_gamestateBuffer[SV_MSG_BUFFER_SIZE];
static uint8_t s_compressedBuffer[SV_MSG_BUFFER_SIZE];
// The slots the current message pass sends to.
static bool s_sendThisPass[SV_MAX_CLIENTS];

uint8_t *SV_MessageStorage()
{
    return s_messageBuffer;
}

// ---------------------------------------------------------------------------
// Scrambling

// The key changes with every byte by the text's characters (shifted left on
// odd bytes); an empty text leaves it constant and nothing past a terminator
// is read.
//
// The change of byte i is text[i mod L] << (i & 1), which repeats every
// lcm(L, 2) bytes; the key is the starting key XOR the running XOR of the
// changes, so it repeats every 2 * lcm(L, 2) bytes (the second period flips
// by the XOR of the first, and two flips cancel). That stream is built once
// and applied eight bytes at a time.
void SV_ScrambleBytes(uint8_t *data, int length, int key, const char *text)
{
    if (length <= 0)
        return;
    const int textLength = static_cast<int>(strnlen(text, MAX_STRING_CHARS));
    const int changePeriod = textLength == 0 ? 1 : (textLength % 2 ? 2 * textLength : textLength);
    // A multiple of the key's period, at least one word long.
    int period = textLength == 0 ? 8 : 2 * changePeriod;
    while (period < 8)
        period *= 2;
    // The stream, followed by its first 8 bytes again for the word loads.
    uint8_t stream[4 * MAX_STRING_CHARS + 8];
    int k = key & 0xFF;
    for (int i = 0, j = 0; i < period && i < length; i++)
    {
        if (textLength)
        {
            k = (k ^ (static_cast<uint8_t>(text[j]) << (i & 1))) & 0xFF;
            if (++j == textLength)
                j = 0;
        }
        stream[i] = static_cast<uint8_t>(k);
    }
    if (length <= period)
    {
        for (int i = 0; i < length; i++)
            data[i] ^= stream[i];
        return;
    }
    memcpy(stream + period, stream, 8);
    int pos = 0;
    int i = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t word;
        uint64_t keys;
        memcpy(&word, data + i, 8);
        memcpy(&keys, stream + pos, 8);
        word ^= keys;
        memcpy(data + i, &word, 8);
        pos += 8;
        if (pos >= period)
            pos -= period;
    }
    for (; i < length; i++)
    {
        data[i] ^= stream[pos];
        if (++pos == period)
            pos = 0;
    }
}

void SV_Netchan_Encode(ServerClient *cl, uint8_t *data, int length)
{
    const int key = (cl->challenge ^ cl->netchan.outSequence) & 0xFF;
    SV_ScrambleBytes(data, length, key, cl->lastClientCommandString);
}

void SV_Netchan_Decode(ServerClient *cl, uint8_t *data, int length, int key)
{
    const char *text = cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)].text;
    SV_ScrambleBytes(data, length, key & 0xFF, text);
}

// ---------------------------------------------------------------------------
// Reliable commands in a message

// The oldest sequence worth writing: at most the ring behind the newest.
static int64_t SV_FirstUnackedCommand(const ServerClient *cl)
{
    int64_t first = static_cast<int64_t>(cl->reliableAcknowledge) + 1;
    const int64_t oldest = static_cast<int64_t>(cl->reliableSequence) - (MAX_RELIABLE_COMMANDS - 1);
    return first < oldest ? oldest : first;
}

void SV_UpdateServerCommandsToClient(ServerClient *cl, MsgBuffer *msg)
{
    const int64_t first = SV_FirstUnackedCommand(cl);
    if (SV_DvarBool(sv_debugReliableCmds, false) && cl->reliableSequence - first >= 1)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Client %s has the following un-ack'd reliable commands:\n", cl->name);
        for (int64_t seq = first; seq <= cl->reliableSequence; seq++)
            Com_PrintChannel(CON_CHANNEL_SERVER, "%i: %s\n", static_cast<int>(seq - first),
                             cl->reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)].text);
    }
    for (int64_t seq = first; seq <= cl->reliableSequence; seq++)
    {
        MSG_PutByte(msg, svc_serverCommand);
        MSG_PutInt32(msg, static_cast<int>(seq));
        MSG_WriteString(msg, cl->reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)].text);
    }
    cl->reliableSent = cl->reliableSequence;
}

void SV_BeginClientMessage(ServerClient *cl, MsgBuffer *msg)
{
    MSG_InitBuffer(msg, s_messageBuffer, sizeof(s_messageBuffer));
    msg->lastEntityRef = -1;
    MSG_PutInt32(msg, cl->lastClientCommand);
    if (cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE)
        SV_UpdateServerCommandsToClient(cl, msg);
}

// ---------------------------------------------------------------------------
// Sending

// Bytes of this step's messages, for the "sv_showAverageBPS" statistics.
constexpr int BPS_WINDOW = 20;
struct StepByteCounts
{
    int bytes;
    int uncompressed;
    int clients;
};
static StepByteCounts s_stepBytes;
static StepByteCounts s_bpsWindow[BPS_WINDOW];
static int s_bpsSteps;
static int s_bpsPeak;
static int s_bpsUncompressedPeak;
static double s_bpsRatioSum;
static int s_bpsRatioCount;

// One line every 20 steps that sent anything: averages over the window, the
// peaks and the compression ratio of the window and of every printed window.
static void SV_ShowAverageBps()
{
    if (!Dvar_ReadBoolByName("sv_showAverageBPS") || s_stepBytes.clients == 0)
        return;
    s_bpsWindow[s_bpsSteps % BPS_WINDOW] = s_stepBytes;
    if (s_stepBytes.bytes > s_bpsPeak)
        s_bpsPeak = s_stepBytes.bytes;
    if (s_stepBytes.uncompressed > s_bpsUncompressedPeak)
        s_bpsUncompressedPeak = s_stepBytes.uncompressed;
    if (++s_bpsSteps % BPS_WINDOW != 0)
        return;
    double bytes = 0.0;
    double uncompressed = 0.0;
    double perClient = 0.0;
    for (const StepByteCounts &step : s_bpsWindow)
    {
        bytes += step.bytes;
        uncompressed += step.uncompressed;
        perClient += step.clients ? static_cast<double>(step.bytes) / step.clients : 0.0;
    }
    const double ratio = uncompressed > 0.0 ? (1.0 - bytes / uncompressed) * 100.0 : 0.0;
    s_bpsRatioSum += ratio;
    s_bpsRatioCount++;
    Com_PrintChannel(CON_CHANNEL_SERVER, "bpspc(%2.0f) bps(%2.0f) pk(%i) ubps(%2.0f) upk(%i) cr(%2.2f) acr(%2.2f)\n",
                     perClient / BPS_WINDOW, bytes / BPS_WINDOW, s_bpsPeak, uncompressed / BPS_WINDOW,
                     s_bpsUncompressedPeak, ratio, s_bpsRatioSum / s_bpsRatioCount);
}

// Codes, scrambles and transmits a built message; returns its length, or -1
// when the coded message is longer than a message may be (nothing is sent).
static int SV_TransmitMessage(MsgBuffer *msg, ServerClient *cl)
{
    if (msg->length < 4)
        return 0;
    memcpy(s_compressedBuffer, msg->data, 4);
    const int coded = Huff_EncodeBlock(msg->data + 4, msg->length - 4, s_compressedBuffer + 4,
                                       static_cast<int>(sizeof(s_compressedBuffer)) - 4);
    if (coded < 0)
        return -1;
    SV_Netchan_Encode(cl, s_compressedBuffer + 4, coded);
    const int length = 4 + coded;
    s_stepBytes.bytes += length;
    s_stepBytes.uncompressed += msg->length;
    Netchan_Transmit(&cl->netchan, length, s_compressedBuffer);
    return length;
}

int SV_RateMsec(const ServerClient *cl, int messageSize)
{
    if (messageSize > SV_RATE_BYTES_CAP)
        messageSize = SV_RATE_BYTES_CAP;
    int rate = cl->rate;
    int maxRate = SV_DvarInt(sv_maxRate, 0);
    if (maxRate)
    {
        if (maxRate < SV_MIN_RATE)
            maxRate = SV_MIN_RATE;
        if (rate > maxRate)
            rate = maxRate;
    }
    if (rate <= 0)
        rate = SV_MIN_RATE;
    const int msec = (messageSize + SV_RATE_OVERHEAD) * 1000 / rate;
    if (SV_DvarBool(sv_debugRate, false))
        Com_PrintChannel(CON_CHANNEL_SERVER, "It would take %ims to send %i bytes to client %s (rate %i)\n", msec,
                         messageSize, cl->name, cl->rate);
    return msec;
}

// A message that cannot be coded into a message's room reaches the client in
// no form: the client is dropped as for an overflow that cannot be mended.
// Its messages as a zombie carry the same commands: they are tried once a
// second.
static void SV_MessageDoesNotFit(ServerClient *cl)
{
    cl->nextSnapshotTime = svs.time + SV_NOT_ACTIVE_WAIT;
    if (cl->state == CS_ZOMBIE)
        return;
    Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: client disconnected for msg overflow: %s\n", cl->name);
    NET_SendConnectionlessText(NS_SERVER, &cl->netchan.peer, "disconnect");
    SV_DropClient(cl, "EXE_SERVERMESSAGEOVERFLOW");
}

void SV_SendMessageToClient(MsgBuffer *msg, ServerClient *cl)
{
    const int sequence = cl->netchan.outSequence;
    const int length = SV_TransmitMessage(msg, cl);
    if (length < 0)
    {
        SV_MessageDoesNotFit(cl);
        return;
    }

    if (cl->pendingDropReason)
        SV_DropClient(cl, cl->pendingDropReason);

    ClientFrame *frame = &cl->frames[sequence & PACKET_MASK];
    frame->messageSize = length;
    frame->messageSent = SV_Milliseconds();
    frame->messageAcked = -1;

    if (cl->state == CS_ACTIVE && cl->deltaMessage >= 0 &&
        static_cast<int64_t>(cl->netchan.outSequence) - cl->deltaMessage > PACKET_BACKUP - 4)
    {
        // The client stopped acknowledging: space the messages out at random.
        const int range = 1 << cl->snapshotBackoff;
        cl->nextSnapshotTime = svs.time + cl->snapshotMsec * (Rand_SharedDraw() % range);
        if (cl->snapshotBackoff < SV_MAX_BACKOFF)
            cl->snapshotBackoff++;
        return;
    }
    cl->snapshotBackoff = 0;
    if (SV_IsLocalClient(cl) || NET_IsOnLocalSubnet(&cl->netchan.peer))
    {
        cl->nextSnapshotTime = svs.time - 1;
        return;
    }
    const int rateMsec = SV_RateMsec(cl, length);
    int delay;
    if (rateMsec < cl->snapshotMsec)
    {
        cl->rateDelayed = 0;
        delay = cl->snapshotMsec;
    }
    else
    {
        cl->rateDelayed = 1;
        delay = rateMsec;
    }
    if (cl->state != CS_ACTIVE && !SV_DownloadInProgress(cl) && delay < SV_NOT_ACTIVE_WAIT)
        delay = SV_NOT_ACTIVE_WAIT;
    cl->nextSnapshotTime = svs.time + delay;
}

// ---------------------------------------------------------------------------
// The game state

// A client without stats asks for the game state with every packet it sends;
// it is asked for its stats at most once a second, the message interval of a
// client that is not playing.
static void SV_RequestStats(ServerClient *cl)
{
    if (svs.time < cl->nextStatsRequestTime && cl->nextStatsRequestTime - svs.time <= SV_NOT_ACTIVE_WAIT)
        return;
    cl->nextStatsRequestTime = svs.time + SV_NOT_ACTIVE_WAIT;
    NET_SendConnectionlessText(NS_SERVER, &cl->netchan.peer, "requeststats\n");
}

void SV_SendClientGameState(ServerClient *cl)
{
    // A new message would cut the fragments still to send: the game state
    // waits for a message pass after they have gone out.
    if (cl->netchan.fragmentsPending)
    {
        cl->gamestateResendPending = 1;
        return;
    }
    if (cl->statPacketsReceived != STATS_ALL_RECEIVED)
    {
        if (cl->testClient)
        {
            memset(cl->stats, 0, sizeof(cl->stats));
            cl->statPacketsReceived = STATS_ALL_RECEIVED;
        }
        else
        {
            if (cl->statPacketsReceived == 0)
                SV_RequestStats(cl);
            return;
        }
    }

    Com_PrintDevChannel(CON_CHANNEL_SERVER, "SV_SendClientGameState() for %s\n", cl->name);
    Com_PrintDevChannel(CON_CHANNEL_SERVER, "Going from CS_CONNECTED to CS_CLIENTLOADING for %s\n", cl->name);
    cl->state = CS_CLIENTLOADING;
    cl->pureAuthentic = PURE_UNCHECKED;
    cl->gamestateMessageNum = cl->netchan.outSequence;

    MsgBuffer msg;
    MSG_InitBuffer(&msg, s_gamestateBuffer, sizeof(s_gamestateBuffer));
    msg.lastEntityRef = -1;
    MSG_PutInt32(&msg, cl->lastClientCommand);
    SV_UpdateServerCommandsToClient(cl, &msg);

    MSG_PutByte(&msg, svc_gamestate);
    MSG_PutInt32(&msg, cl->reliableSequence);

    MSG_PutByte(&msg, svc_configstring);
    int count = 0;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (SV_ConfigstringDiffersFromDefault(i))
            count++;
    MSG_PutInt16(&msg, count);
    int previous = -1;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    {
        if (!SV_ConfigstringDiffersFromDefault(i))
            continue;
        if (i == previous + 1)
            MSG_PutOneBit(&msg);
        else
        {
            MSG_PutZeroBit(&msg);
            MSG_PutBits(&msg, i, CONFIGSTRING_INDEX_BITS);
        }
        MSG_WriteStringLarge(&msg, SV_ConfigstringText(i));
        previous = i;
    }

    static const EntityState nullState = {};
    for (int i = 0; i < MAX_GENTITIES; i++)
    {
        const EntityState *base = &sv.svEntities[i].baseline.s;
        if (!base->number)
            continue;
        MSG_PutByte(&msg, svc_baseline);
        // Baselines travel before the client knows any server time: coded at time 0.
        MSG_PutEntityDelta(&msg, 0, &nullState, base, true);
    }

    MSG_PutByte(&msg, svc_EOF);
    MSG_PutInt32(&msg, SV_ClientNum(cl));
    MSG_PutInt32(&msg, sv.checksumFeed);
    MSG_PutByte(&msg, svc_EOF);

    if (msg.overflowed)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: gamestate overflowed for %s\n", cl->name);
        SV_DropClient(cl, "EXE_SERVERMESSAGEOVERFLOW");
        return;
    }
    Com_PrintDevChannel(CON_CHANNEL_SERVER, "Sending %i bytes in gamestate to client: %i\n", msg.length,
                        SV_ClientNum(cl));
    SV_SendMessageToClient(&msg, cl);
}

// ---------------------------------------------------------------------------
// Snapshots

static void SV_WriteClientList(const ClientFrame *from, const ClientFrame *to, MsgBuffer *msg)
{
    const int fromCount = from ? from->numClients : 0;
    int oldIndex = 0;
    int newIndex = 0;
    msg->lastEntityRef = -1;
    while (oldIndex < fromCount || newIndex < to->numClients)
    {
        const ClientState *newCs = newIndex < to->numClients ? SV_SnapshotClient(to->firstClient + newIndex) : nullptr;
        const ClientState *oldCs = oldIndex < fromCount ? SV_SnapshotClient(from->firstClient + oldIndex) : nullptr;
        const int newNum = newCs ? newCs->clientIndex : 9999;
        const int oldNum = oldCs ? oldCs->clientIndex : 9999;
        if (newNum == oldNum)
        {
            MSG_PutClientStateDelta(msg, svs.time, oldCs, newCs, false);
            oldIndex++;
            newIndex++;
        }
        else if (newNum < oldNum)
        {
            MSG_PutClientStateDelta(msg, svs.time, nullptr, newCs, true);
            newIndex++;
        }
        else
        {
            MSG_PutClientStateDelta(msg, svs.time, oldCs, nullptr, true);
            oldIndex++;
        }
    }
    MSG_PutZeroBit(msg);
}

void SV_WriteSnapshotToClient(ServerClient *cl, MsgBuffer *msg)
{
    ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    frame->serverTime = svs.time;

    const ClientFrame *oldFrame = nullptr;
    int lastFrame = 0;
    const int64_t age = static_cast<int64_t>(cl->netchan.outSequence) - cl->deltaMessage;
    if (cl->deltaMessage <= 0 || cl->state != CS_ACTIVE)
    {
    }
    else if (age >= MAX_DELTA_AGE)
    {
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "%s: Delta request from out of date packet.\n", cl->name);
    }
    else
    {
        oldFrame = &cl->frames[cl->deltaMessage & PACKET_MASK];
        lastFrame = static_cast<int>(age);
        if (oldFrame->firstEntity < svs.nextSnapshotEntities - NUM_SNAPSHOT_ENTITIES)
        {
            Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                    "%s: Delta request from out of date entities - delta against entity %i, oldest is "
                                    "%i, current is %i.  Their old snapshot had %i entities in it\n",
                                    cl->name, static_cast<int>(oldFrame->firstEntity),
                                    static_cast<int>(svs.nextSnapshotEntities - NUM_SNAPSHOT_ENTITIES),
                                    static_cast<int>(svs.nextSnapshotEntities), oldFrame->numEntities);
            oldFrame = nullptr;
            lastFrame = 0;
        }
        else if (oldFrame->firstClient < svs.nextSnapshotClients - svs.numSnapshotClients)
        {
            Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                    "%s: Delta request from out of date clients - delta against client %i, oldest is "
                                    "%i, current is %i.  Their old snapshot had %i clients in it\n",
                                    cl->name, static_cast<int>(oldFrame->firstClient),
                                    static_cast<int>(svs.nextSnapshotClients - svs.numSnapshotClients),
                                    static_cast<int>(svs.nextSnapshotClients), oldFrame->numClients);
            oldFrame = nullptr;
            lastFrame = 0;
        }
    }

    if (cl->state == CS_ACTIVE)
        cl->sentActive = 1;
    else if (cl->state != CS_ZOMBIE)
        cl->sentActive = 0;
    int flags = svs.snapFlagServerBit;
    if (cl->rateDelayed)
        flags |= SNAPFLAG_RATE_DELAYED;
    if (!cl->sentActive)
        flags |= SNAPFLAG_NOT_ACTIVE;

    MSG_PutByte(msg, svc_snapshot);
    MSG_PutInt32(msg, svs.time);
    MSG_PutByte(msg, lastFrame);
    MSG_PutByte(msg, flags);

    PlayerStateSnapInfo snapInfo = {};
    snapInfo.noPrediction = 0;
    snapInfo.archiveEnabled = SV_DvarBool(sv_clientArchive, true) ? 1 : 0;
    memcpy(snapInfo.predictedOrigin, cl->viewOrigin, sizeof(snapInfo.predictedOrigin));
    snapInfo.predictedCommandTime = cl->viewOriginTime;
    MSG_PutPlayerStateDelta(msg, &snapInfo, svs.time, oldFrame ? &oldFrame->ps : nullptr, &frame->ps);

    SV_WriteEntityList(oldFrame, frame, msg);
    SV_WriteClientList(oldFrame, frame, msg);

    // Padding only while it fits: a huge "sv_padPackets" never loops past the buffer.
    const int pad = SV_DvarInt(sv_padPackets, 0);
    for (int i = 0; i < pad && msg->length < msg->maxsize; i++)
        MSG_PutByte(msg, svc_nop);
}

// Rebuilds an overflowed message with as many pending commands as fit.
static bool SV_RecoverOverflowedMessage(ServerClient *cl, MsgBuffer *msg)
{
    const int clientNum = SV_ClientNum(cl);
    Com_PrintChannel(CON_CHANNEL_SERVER, "-- Unacknowledged Server Commands for client %i:%s --\n", clientNum,
                     cl->name);
    const int64_t first = SV_FirstUnackedCommand(cl);
    for (int64_t seq = first; seq <= cl->reliableSequence; seq++)
    {
        const ReliableCommand *entry = &cl->reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)];
        Com_PrintChannel(CON_CHANNEL_SERVER, "cmd %5d: %8d: %s\n", static_cast<int>(seq), entry->time, entry->text);
    }
    Com_PrintChannel(CON_CHANNEL_SERVER, "-----------------------------------------------------\n");

    MSG_InitBuffer(msg, s_messageBuffer, sizeof(s_messageBuffer));
    MSG_PutInt32(msg, cl->lastClientCommand);
    int size = 4;
    for (int64_t seq = first; seq <= cl->reliableSequence; seq++)
    {
        const char *text = cl->reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)].text;
        const int needed = 6 + static_cast<int>(strlen(text));
        if (size + needed >= SV_RECOVERY_LIMIT)
            break;
        MSG_PutByte(msg, svc_serverCommand);
        MSG_PutInt32(msg, static_cast<int>(seq));
        MSG_WriteString(msg, text);
        size += needed;
        if (seq > cl->reliableSent)
            cl->reliableSent = static_cast<int>(seq);
    }
    MSG_PutByte(msg, svc_EOF);
    return !msg->overflowed;
}

// Finishes the message of a due client and sends it.
static void SV_FinishAndSendMessage(ServerClient *cl, MsgBuffer *msg)
{
    const bool playing = cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE;
    if (cl->state != CS_ZOMBIE)
        SV_WriteDownloadToClient(cl, msg);
    MSG_PutByte(msg, svc_EOF);
    if (msg->overflowed)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: msg overflowed for %s, trying to recover\n", cl->name);
        if (!playing || !SV_RecoverOverflowedMessage(cl, msg))
        {
            Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: client disconnected for msg overflow: %s\n",
                                    cl->name);
            NET_SendConnectionlessText(NS_SERVER, &cl->netchan.peer, "disconnect");
            SV_DropClient(cl, "EXE_SERVERMESSAGEOVERFLOW");
            return;
        }
    }
    SV_SendMessageToClient(msg, cl);
}

// Sends the next fragment of the client's last message; the frame after a
// message that is through starts empty.
static void SV_SendNextFragment(ServerClient *cl)
{
    Netchan_SendNextFragment(&cl->netchan);
    if (cl->netchan.fragmentsPending)
        return;
    ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    frame->numEntities = 0;
    frame->numClients = 0;
    frame->firstEntity = svs.nextSnapshotEntities;
    frame->firstClient = svs.nextSnapshotClients;
}

void SV_FlushFragments(ServerClient *cl)
{
    while (cl->netchan.fragmentsPending)
        SV_SendNextFragment(cl);
}

void SV_SendClientSnapshot(ServerClient *cl)
{
    MsgBuffer msg;
    SV_BeginClientMessage(cl, &msg);
    if (cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE)
        SV_WriteSnapshotToClient(cl, &msg);
    SV_FinishAndSendMessage(cl, &msg);
}

void SV_SendClientMessages()
{
    s_stepBytes = {};
    SV_ServeDeferredGameStates();
    SV_BeginSharedEntityBodies(svs.time);
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        s_sendThisPass[i] = false;
        // Nothing reaches a test client: no message is built for it.
        if (cl->state == CS_FREE || cl->testClient || cl->nextSnapshotTime > svs.time)
            continue;
        // A due client counts as sent to, by a fragment or by a new message.
        s_stepBytes.clients++;
        if (cl->netchan.fragmentsPending)
        {
            cl->nextSnapshotTime =
                svs.time + SV_RateMsec(cl, cl->netchan.pendingLength - cl->netchan.pendingFragmentStart);
            SV_SendNextFragment(cl);
            continue;
        }
        s_sendThisPass[i] = true;
        if (cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE)
            SV_BuildClientSnapshot(cl);
    }
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        if (!s_sendThisPass[i])
            continue;
        SV_SendClientSnapshot(&svs.clients[i]);
        SV_SendClientVoiceData(&svs.clients[i]);
    }
    SV_EndSharedEntityBodies();
    SV_ShowAverageBps();
    SV_ArchiveSnapshot();
}
