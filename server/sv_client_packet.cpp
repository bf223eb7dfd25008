// Client packets: every datagram on the server socket enters here; sequenced
// ones find their slot, pass the clear-header windows and the channel, are
// descrambled and Huffman-decoded, and carry reliable client commands (the
// fixed command table, flood protection, ordering) and user commands (the
// movement input that drives the game). Also the pure check and the test
// clients' input of each step.
//
// Client packet (stored format, little-endian; the client's own layout):
//   int32  sequence                (bit 31: fragment)   net channel
//   int16  qport                                        net channel
//   byte   server id & 0xFF        clear
//   int32  messageAcknowledge      clear
//   int32  reliableAcknowledge     clear
//   ...    Huffman-coded, scrambled body:
//          3-bit op 2 (command): int32 sequence, string; repeated
//          3-bit op 0/1 (move, delta/no delta): byte count, keyed user
//          commands, 3 x float32 view origin, int32 view origin time
//          3-bit op 3: end
#include "server/sv_local.h"

#include "database/fs.h"
#include "universal/cmd.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/huffman.h"
#include "win32/sys_net.h"

#include <algorithm>
#include <vector>
#include <cstdlib>
#include <cstring>

constexpr int MAX_PACKET_USERCMDS = 32;            // wire: moves in one packet
constexpr int CLIENT_COMMAND_AHEAD_LIMIT = 20000;  // ms a user command may lie ahead of the server
constexpr int MESSAGE_ACK_WINDOW = 4096;           // messages back an acknowledgement may name
constexpr int CLIENT_HEADER_BYTES = 15;            // sequence, qport, id, both acknowledgements
constexpr int FLOOD_WINDOW_MSEC = 800;
constexpr int MAX_COMMANDS_PER_PACKET = 32;        // the rest come again with the next packet
constexpr int GAMESTATE_RESEND_MSEC = 1000;
constexpr int THINK_WARNING_MSEC = 1000;
constexpr int MAX_PURE_CHECKSUMS = 1024;

// ---------------------------------------------------------------------------
// The pure check

static bool SV_ServerPackChecksums(std::vector<int32_t> *out)
{
    out->clear();
    for (const SearchPath *sp = FS_SearchPaths(); sp && static_cast<int>(out->size()) < MAX_PURE_CHECKSUMS;
         sp = sp->next)
        if (sp->pack)
            out->push_back(sp->pack->checksum);
    std::sort(out->begin(), out->end());
    return !out->empty();
}

// "cp @ checksum ... check": true when the client proved the server's packs.
// At least one checksum must come before the check value.
static bool SV_VerifyPaks(int argc)
{
    if (argc < 4 || strcmp(Cmd_SvArg(1), "@") != 0)
        return false;
    std::vector<int32_t> server;
    SV_ServerPackChecksums(&server);
    std::vector<int32_t> sent;
    for (int i = 2; i < argc - 1; i++)
        sent.push_back(static_cast<int32_t>(strtoul(Cmd_SvArg(i), nullptr, 10)));
    int32_t expected = static_cast<int32_t>(sent.size()) ^ sv.checksumFeed;
    for (int32_t c : sent)
        expected ^= c;
    const int32_t check = static_cast<int32_t>(strtoul(Cmd_SvArg(argc - 1), nullptr, 10));
    std::vector<int32_t> sorted = sent;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return false;
    for (int32_t c : sorted)
        if (!std::binary_search(server.begin(), server.end(), c))
            return false;
    return check == expected;
}

// A pure server without packs of its own has nothing a client could prove.
static bool SV_PureChecksApply()
{
    if (!SV_DvarBool(sv_pure, true))
        return false;
    std::vector<int32_t> server;
    return SV_ServerPackChecksums(&server);
}

// ---------------------------------------------------------------------------
// The client command table

static void SV_UserinfoCommand(ServerClient *cl)
{
    I_strncpyz(cl->userinfo, sizeof(cl->userinfo), Cmd_SvArg(1));
    SV_UserinfoChanged(cl);
    if (SV_Game()->applyClientUserinfo)
        SV_Game()->applyClientUserinfo(SV_ClientNum(cl));
}

static void SV_DisconnectCommand(ServerClient *cl)
{
    SV_DropClient(cl, "EXE_DISCONNECTED");
}

static void SV_PureCommand(ServerClient *cl)
{
    cl->pureAuthentic = SV_VerifyPaks(Cmd_SvArgc()) ? PURE_PASSED : PURE_FAILED;
}

static void SV_ResetPureCommand(ServerClient *cl)
{
    cl->pureAuthentic = PURE_UNCHECKED;
}

static void SV_SetMute(ServerClient *cl, uint8_t value, const char *error)
{
    const int other = I_atoiSaturated(Cmd_SvArg(1));
    if (other < 0 || other >= SV_MAX_CLIENTS)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, error, other);
        return;
    }
    cl->muteList[other] = value;
}

static void SV_MuteCommand(ServerClient *cl)
{
    SV_SetMute(cl, 1, "Invalid mute client %i\n");
}

static void SV_UnmuteCommand(ServerClient *cl)
{
    SV_SetMute(cl, 0, "Invalid unmute client %i\n");
}

struct ClientCommandDef
{
    const char *name;
    void (*handler)(ServerClient *cl);
    bool olderId;   // runs for a packet from an older server id
};

static const ClientCommandDef s_clientCommands[] = {
    {"userinfo", SV_UserinfoCommand, false},
    {"disconnect", SV_DisconnectCommand, true},
    {"cp", SV_PureCommand, false},
    {"vdr", SV_ResetPureCommand, false},
    {"download", SV_BeginDownload_f, false},
    {"nextdl", SV_NextDownload_f, false},
    {"stopdl", SV_StopDownload_f, false},
    {"donedl", SV_DoneDownload_f, false},
    {"retransdl", SV_RetransmitDownload_f, false},
    {"wwwdl", SV_WWWDownload_f, false},
    {"muteplayer", SV_MuteCommand, false},
    {"unmuteplayer", SV_UnmuteCommand, false},
};

void SV_ExecuteClientCommand(ServerClient *cl, const char *text, bool clientOk, bool olderId)
{
    char line[MAX_STRING_CHARS];
    I_strncpyz(line, sizeof(line), text);
    Cmd_SvTokenize(line);
    const char *name = Cmd_SvArg(0);
    bool matched = false;
    for (const ClientCommandDef &def : s_clientCommands)
    {
        if (strcmp(name, def.name) != 0)
            continue;
        matched = true;
        if (!olderId || def.olderId)
            def.handler(cl);
        break;
    }
    if (!matched && clientOk && sv.state == SS_GAME && SV_Game()->dispatchClientCommand)
        SV_Game()->dispatchClientCommand(SV_ClientNum(cl));
    Cmd_SvEndTokenizing();
}

// ---------------------------------------------------------------------------
// Reliable client commands

static bool SV_FloodExempt(const char *text)
{
    return strncmp(text, "team ", 5) == 0 || strncmp(text, "score", 5) == 0 || strncmp(text, "mr ", 3) == 0;
}

enum ClientCommandResult
{
    CMD_DONE,       // executed or already executed
    CMD_DEFERRED,   // beyond this packet's share: comes again
    CMD_FAILED,     // the slot was dropped
};

static ClientCommandResult SV_ClientCommand(ServerClient *cl, MsgBuffer *msg, bool olderId, int *executed)
{
    const int seq = MSG_GetInt32(msg);
    char text[MAX_STRING_CHARS];
    I_strncpyz(text, sizeof(text), MSG_GetString(msg));
    if (msg->overflowed)
        return CMD_FAILED;
    if (seq <= cl->lastClientCommand)
        return CMD_DONE;
    if (SV_DvarBool(sv_showCommands, false))
        Com_PrintChannel(CON_CHANNEL_SERVER, "clientCommand: %i : %s\n", seq, text);
    const int64_t ahead = static_cast<int64_t>(seq) - cl->lastClientCommand;
    if (ahead > 1)
    {
        // Any sequence may come: the count is taken in 64 bits and shown as 32.
        Com_PrintChannel(CON_CHANNEL_SERVER, "Client %s lost %i clientCommands\n", cl->name,
                         static_cast<int>(ahead + 1));
        SV_DropClient(cl, "EXE_LOSTRELIABLECOMMANDS");
        return CMD_FAILED;
    }
    if (*executed >= MAX_COMMANDS_PER_PACKET)
        return CMD_DEFERRED;
    (*executed)++;

    const int floodLimit = SV_DvarInt(sv_floodProtect, 4);
    const bool flood = floodLimit && cl->state == CS_ACTIVE && !SV_IsLocalClient(cl) && !SV_FloodExempt(text);
    bool clientOk = true;
    if (olderId || (flood && cl->floodCommandsLeft == 0 && svs.time < cl->nextReliableTime))
    {
        clientOk = false;
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "client text ignored for %s: %s\n", cl->name, text);
    }
    if (flood)
    {
        if (svs.time < cl->nextReliableTime)
            cl->floodCommandsLeft = cl->floodCommandsLeft > 0 ? cl->floodCommandsLeft - 1 : 0;
        else
            cl->floodCommandsLeft = floodLimit - 1;
        cl->nextReliableTime = svs.time + FLOOD_WINDOW_MSEC;
    }
    SV_ExecuteClientCommand(cl, text, clientOk, olderId);
    cl->lastClientCommand = seq;
    I_strncpyz(cl->lastClientCommandString, sizeof(cl->lastClientCommandString), text);
    return CMD_DONE;
}

// Returns the first op that is not a command, or -1 when the slot was dropped.
static int SV_ParseClientCommands(ServerClient *cl, MsgBuffer *msg, bool olderId)
{
    int executed = 0;
    for (;;)
    {
        const int op = MSG_GetBits(msg, 3);
        if (msg->overflowed)
            return clc_EOF;
        if (op != clc_clientCommand)
            return op;
        const ClientCommandResult result = SV_ClientCommand(cl, msg, olderId, &executed);
        if (result == CMD_FAILED || cl->state == CS_ZOMBIE)
            return -1;
        if (result == CMD_DEFERRED)
            return clc_EOF;
    }
}

// ---------------------------------------------------------------------------
// User commands

void SV_ClientThink(ServerClient *cl, const UserCmd *cmd)
{
    if (cmd->serverTime > svs.time + CLIENT_COMMAND_AHEAD_LIMIT)
    {
        if (svs.time >= cl->nextThinkWarningTime || cl->nextThinkWarningTime - svs.time > THINK_WARNING_MSEC)
        {
            cl->nextThinkWarningTime = svs.time + THINK_WARNING_MSEC;
            Com_PrintErrorChannel(CON_CHANNEL_SERVER,
                                  "Invalid command time %i from client %s, current server time is %i", cmd->serverTime,
                                  cl->name, svs.time);
        }
        return;
    }
    cl->lastUsercmd = *cmd;
    if (cl->state != CS_ACTIVE)
        return;
    const int clientNum = SV_ClientNum(cl);
    if (SV_Game()->clampClientCommandTime)
        SV_Game()->clampClientCommandTime(clientNum);
    if (SV_Game()->runClientThink)
        SV_Game()->runClientThink(clientNum, cmd);
}

static bool SV_PlayerHoldsWeapon(const PlayerState *ps, int weapon)
{
    if (weapon == 0)
        return true;
    if (weapon < 0 || weapon >= USERCMD_WEAPON_LIMIT)
        return false;
    return (ps->weapons[weapon >> 5] & (1u << (weapon & 31))) != 0;
}

static void SV_UserMove(ServerClient *cl, MsgBuffer *msg, bool delta)
{
    cl->deltaMessage = delta ? cl->messageAcknowledge : -1;
    if (static_cast<int64_t>(cl->reliableSequence) - cl->reliableAcknowledge >= MAX_RELIABLE_COMMANDS)
        return;
    const int count = MSG_GetByte(msg);
    if (msg->overflowed || count < 1)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "cmdCount < 1\n");
        return;
    }
    if (count > MAX_PACKET_USERCMDS)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "cmdCount > MAX_PACKET_USERCMDS\n");
        return;
    }
    const char *ackText = cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)].text;
    const int key = Str_HashForCommandKey(ackText) ^ cl->messageAcknowledge ^ sv.checksumFeed;
    UserCmd cmds[MAX_PACKET_USERCMDS];
    UserCmd previous = {};
    const PlayerState *ps = SV_GameClientPlayerState(SV_ClientNum(cl));
    if (ps)
        Usercmd_BuildFromPlayerState(&previous, ps);
    for (int i = 0; i < count; i++)
    {
        MSG_ReadDeltaUsercmdKey(msg, key, &previous, &cmds[i]);
        if (ps && !SV_PlayerHoldsWeapon(ps, cmds[i].weapon))
            cmds[i].weapon = static_cast<uint8_t>(ps->weapon);
        if (ps && !SV_PlayerHoldsWeapon(ps, cmds[i].offHandIndex))
            cmds[i].offHandIndex = static_cast<uint8_t>(ps->offHandIndex);
        previous = cmds[i];
    }
    float viewOrigin[3];
    for (float &v : viewOrigin)
    {
        const int bits = MSG_GetInt32(msg);
        memcpy(&v, &bits, sizeof(bits));
    }
    const int viewOriginTime = MSG_GetInt32(msg);
    if (msg->overflowed)
        return;
    memcpy(cl->viewOrigin, viewOrigin, sizeof(viewOrigin));
    cl->viewOriginTime = viewOriginTime;

    // Only a message the frame ring still holds is timed: the frame of an
    // older one now belongs to a newer message, sent and not acknowledged,
    // and would be given a ping it never had.
    if (static_cast<int64_t>(cl->netchan.outSequence) - cl->messageAcknowledge <= PACKET_BACKUP)
    {
        ClientFrame *frame = &cl->frames[cl->messageAcknowledge & PACKET_MASK];
        if (frame->messageAcked == -1)
            frame->messageAcked = SV_Milliseconds();
    }

    if (cl->state == CS_CLIENTLOADING)
        SV_ClientEnterWorld(cl, &cmds[0]);
    if (cl->pureAuthentic == PURE_UNCHECKED && SV_PureChecksApply())
    {
        SV_DropClient(cl, "EXE_CANNOTVALIDATEPURECLIENT");
        return;
    }
    if (cl->state != CS_ACTIVE)
    {
        cl->deltaMessage = -1;
        return;
    }
    for (int i = 0; i < count; i++)
        if (cmds[i].serverTime <= cmds[count - 1].serverTime && cmds[i].serverTime > cl->lastUsercmd.serverTime)
            SV_ClientThink(cl, &cmds[i]);
}

// ---------------------------------------------------------------------------
// The message body

// One game state per window per slot; a request inside it is served when the
// window ends, so a truly lost game state still comes. lost: the client asked
// again for one it never got (printed for developers).
void SV_ResendGameState(ServerClient *cl, bool lost)
{
    if (svs.time < cl->nextGamestateTime && cl->nextGamestateTime - svs.time <= GAMESTATE_RESEND_MSEC)
    {
        cl->gamestateResendPending = 1;
        return;
    }
    cl->gamestateResendPending = 0;
    if (lost)
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "%s : dropped gamestate, resending\n", cl->name);
    const int before = cl->gamestateMessageNum;
    // One held back by a fragmented message still going out stays pending
    // (SV_SendClientGameState marks it): a "donedl" is not asked again.
    SV_SendClientGameState(cl);
    // The window opens with a game state sent, not with a request for stats.
    if (cl->gamestateMessageNum != before)
        cl->nextGamestateTime = svs.time + GAMESTATE_RESEND_MSEC;
}

void SV_ServeDeferredGameStates()
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->gamestateResendPending && cl->state >= CS_CONNECTED && svs.time >= cl->nextGamestateTime)
            SV_ResendGameState(cl, true);
    }
}

void SV_ExecuteClientMessage(ServerClient *cl, MsgBuffer *packet)
{
    static uint8_t decoded[SV_CLIENT_PACKET_SIZE];
    const int length = Huff_DecodeBlock(packet->data + packet->readPos, packet->length - packet->readPos, decoded,
                                        sizeof(decoded));
    if (length < 0)
        return;
    MsgBuffer msg;
    MSG_InitBuffer(&msg, decoded, sizeof(decoded));
    msg.length = length;

    if (cl->serverIdAck == (sv.serverId & 0xFF) || SV_DownloadInProgress(cl))
    {
        const int op = SV_ParseClientCommands(cl, &msg, false);
        if (op < 0)
            return;
        if (cl->pureAuthentic == PURE_FAILED && cl->state >= CS_ACTIVE && SV_PureChecksApply())
        {
            // One last message while still playing, then the slot is a zombie.
            cl->nextSnapshotTime = -1;
            SV_DropClient(cl, "EXE_UNPURECLIENTDETECTED");
            cl->state = CS_ACTIVE;
            SV_FlushFragments(cl);
            SV_BuildClientSnapshot(cl);
            SV_SendClientSnapshot(cl);
            cl->state = CS_ZOMBIE;
            return;
        }
        if (op == clc_move || op == clc_moveNoDelta)
            SV_UserMove(cl, &msg, op == clc_move);
        else if (op != clc_EOF)
            Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: bad command byte %i for client %i\n", op,
                                    SV_ClientNum(cl));
        return;
    }
    // Only the low 4 bits differ: a fast restart; a loading slot enters with
    // its last command.
    if (((cl->serverIdAck ^ sv.serverId) & 0xF0) == 0)
    {
        if (cl->state == CS_CLIENTLOADING)
            SV_ClientEnterWorld(cl, &cl->lastUsercmd);
        return;
    }
    if (SV_ParseClientCommands(cl, &msg, true) < 0)
        return;
    // A fresh slot has never had a game state: its first packet asks for it.
    if (cl->state == CS_CONNECTED || cl->messageAcknowledge > cl->gamestateMessageNum)
        SV_ResendGameState(cl, true);
}

// ---------------------------------------------------------------------------
// Packet entry

static ServerClient *SV_ReadPackets(const NetAddress *from, int qport)
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_FREE && NET_CompareBaseAdrSigned(from, &cl->netchan.peer) == 0 &&
            cl->netchan.qport == qport)
            return cl;
    }
    return nullptr;
}

// The clear header (from the server-id byte on) must name messages and
// commands the server sent, before the channel or the slot keep anything of
// the packet.
static bool SV_HeaderInWindows(const ServerClient *cl, const uint8_t *header, int available)
{
    if (available < CLIENT_HEADER_BYTES - 6)
        return false;
    int messageAck;
    int reliableAck;
    memcpy(&messageAck, header + 1, 4);
    memcpy(&reliableAck, header + 5, 4);
    const int64_t out = cl->netchan.outSequence;
    if (messageAck <= out - MESSAGE_ACK_WINDOW || messageAck >= out)
        return false;
    return reliableAck >= static_cast<int64_t>(cl->reliableSequence) - (MAX_RELIABLE_COMMANDS - 1) &&
           reliableAck <= cl->reliableSequence;
}

// A whole packet is checked as it came (one too short for the header is no
// client's); a fragment once it is reassembled.
static bool SV_ClearHeaderInWindows(const ServerClient *cl, const MsgBuffer *msg)
{
    if (msg->data[3] & 0x80)
        return true;
    return SV_HeaderInWindows(cl, msg->data + 6, msg->length - 6);
}

void SV_HandlePacket(const NetAddress *from, MsgBuffer *msg)
{
    // A packet that came through the SOCKS relay starts after the relay's
    // header, where the receive left the read position: what follows is read
    // from the start of the buffer.
    if (msg->readPos > 0 && msg->readPos <= msg->length)
    {
        memmove(msg->data, msg->data + msg->readPos, static_cast<size_t>(msg->length - msg->readPos));
        msg->length -= msg->readPos;
        msg->readPos = 0;
    }
    if (NET_IsOutOfBand(msg->data, msg->length))
    {
        SV_ConnectionlessPacket(from, msg);
        return;
    }
    SV_StartSkeletonGeneration();
    msg->readPos = 0;
    msg->bitPos = 0;
    MSG_GetInt32(msg);
    const int qport = MSG_GetInt16(msg) & 0xFFFF;
    if (msg->overflowed)
        return;
    ServerClient *cl = SV_ReadPackets(from, qport);
    if (!cl)
    {
        if (SV_AllowReply(from, SV_LIMIT_DISCONNECT))
            NET_SendConnectionlessText(NS_SERVER, from, "disconnect");
        return;
    }
    if (!SV_ClearHeaderInWindows(cl, msg))
        return;
    const bool fragment = msg->data[3] & 0x80;
    const int inSequence = cl->netchan.inSequence;
    const int dropped = cl->netchan.dropped;
    if (!Netchan_AcceptPacket(&cl->netchan, msg))
        return;
    // A forged last fragment must not move the channel's sequence or the
    // slot's port: the client's own packets would be refused from then on.
    if (fragment && !SV_HeaderInWindows(cl, msg->data + msg->readPos, msg->length - msg->readPos))
    {
        cl->netchan.inSequence = inSequence;
        cl->netchan.dropped = dropped;
        return;
    }
    // The port moves only with a packet the channel accepted.
    if (cl->netchan.peer.port != from->port)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "SV_ReadPackets: fixing up a translated port\n");
        cl->netchan.peer.port = from->port;
    }

    cl->serverIdAck = MSG_GetByte(msg);
    const int messageAck = MSG_GetInt32(msg);
    if (messageAck < 0)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Invalid reliableAcknowledge message from %s - reliableAcknowledge is %i\n",
                         cl->name, cl->reliableAcknowledge);
        return;
    }
    const int reliableAck = MSG_GetInt32(msg);
    if (msg->overflowed)
        return;
    // The header checks before the channel took the packet (and, for a
    // reassembled one, just above) looked at these same values; they are held
    // here again as the fields are read.
    const int64_t out = cl->netchan.outSequence;
    if (messageAck <= out - MESSAGE_ACK_WINDOW || messageAck >= out)
        return;
    cl->messageAcknowledge = messageAck;
    if (static_cast<int64_t>(cl->reliableSequence) - reliableAck >= MAX_RELIABLE_COMMANDS ||
        reliableAck > cl->reliableSequence)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER,
                         "Out of range reliableAcknowledge message from %s - cl->reliableSequence is %i, "
                         "reliableAcknowledge is %i\n",
                         cl->name, cl->reliableSequence, reliableAck);
        cl->reliableAcknowledge = cl->reliableSequence;
        return;
    }
    cl->reliableAcknowledge = reliableAck;
    const int key = cl->challenge ^ cl->messageAcknowledge ^ cl->serverIdAck;
    SV_Netchan_Decode(cl, msg->data + msg->readPos, msg->length - msg->readPos, key);
    if (cl->state == CS_ZOMBIE)
        return;
    cl->lastPacketTime = svs.time;
    SV_ExecuteClientMessage(cl, msg);
}

// ---------------------------------------------------------------------------
// Test clients' input

static float SV_Random01()
{
    return static_cast<float>(rand() & 0x7FFF) / 32768.0f;
}

static int SV_RandomMove()
{
    if (SV_Random01() < 0.33f)
        return 127;
    return SV_Random01() < 0.5f ? -127 : 0;
}

void SV_BotFrame()
{
    SV_StartSkeletonGeneration();
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE || cl->netchan.peer.type != NA_BOT || !cl->gentity)
            continue;
        const PlayerState *ps = SV_GameClientPlayerState(i);
        UserCmd cmd = {};
        cmd.serverTime = svs.time;
        if (ps)
            cmd.weapon = static_cast<uint8_t>(ps->weapon);
        const uint8_t *gameClient = SV_GameClientNum(i);
        int archiveTime = 0;
        if (gameClient)
            memcpy(&archiveTime, gameClient + sv.clientLayout.archiveTimeOffset, sizeof(archiveTime));
        if (archiveTime == 0)
        {
            if (SV_Random01() < 0.5f && SV_DvarBool(sv_botsPressAttackBtn, true))
                cmd.buttons |= 0x1;
            if (SV_Random01() < 0.5f)
                cmd.buttons |= 0x28;
            cmd.moveForward = static_cast<int8_t>(SV_RandomMove());
            cmd.moveRight = static_cast<int8_t>(SV_RandomMove());
            for (int &angle : cmd.angles)
                if (SV_Random01() < 0.33f)
                    angle = static_cast<int>((2.0f * SV_Random01() - 1.0f) * 360.0f);
        }
        cl->deltaMessage = cl->netchan.outSequence - 1;
        SV_ClientThink(cl, &cmd);
    }
}
