// The parts of hosting this build does not have yet, each with the least
// behaviour the slots, messages and frame rely on, replaced when its own
// module lands:
// - map spawn and shutdown: a map "starts" with empty config strings and no
//   world, and stops by dropping every slot;
// - the connectionless requests (getchallenge, connect, stats, status, rcon):
//   none is answered; a client is put into a slot with SV_ConnectClientToSlot;
// - client packets: the header windows, the descramble, reliable client
//   commands ("userinfo", "disconnect", the rest to the game) and user moves;
// - snapshot contents: the player state, every linked entity the flags allow
//   (no visibility test) and every connected client's state;
// - the archive and test-client input;
// - the map commands;
// - services of subsystems not landed: the constant config-string table
//   (empty), the script level-running flag, the perk table of the shared
//   player logic.
#include "server/sv_local.h"

#include "server/sv_world.h"

#include "script/scr_string.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/huffman.h"
#include "win32/sys_clock.h"

#include <cstdlib>
#include <cstring>

constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int CLIENT_COMMAND_AHEAD_LIMIT = 20000;  // ms a user command may lie ahead of the server
constexpr int MESSAGE_ACK_WINDOW = 4096;           // messages back an acknowledgement may name
constexpr int MAP_WARMUP_MSEC = 300;               // the three warm-up frames of a map start

// ---------------------------------------------------------------------------
// Map spawn and shutdown

// Clears the per-map state; the game's registered arrays stay.
static void SV_ClearMapState()
{
    SV_ClearConfigstrings();
    uint8_t *gentities = sv.gentities;
    const int gentitySize = sv.gentitySize;
    const int numEntities = sv.numEntities;
    uint8_t *gameClients = sv.gameClients;
    const int gameClientSize = sv.gameClientSize;
    const SvGameClientLayout layout = sv.clientLayout;
    memset(&sv, 0, sizeof(sv));
    sv.gentities = gentities;
    sv.gentitySize = gentitySize;
    sv.numEntities = numEntities;
    sv.gameClients = gameClients;
    sv.gameClientSize = gameClientSize;
    sv.clientLayout = layout;
}

void SV_SpawnServer(const char *mapname)
{
    if (sv.state == SS_GAME && SV_Game()->shutdownGame)
        SV_Game()->shutdownGame(0);
    const int oldServerId = sv.serverId;
    SV_ClearMapState();
    sv.state = SS_LOADING;
    svs.initialized = 1;
    svs.snapFlagServerBit ^= SNAPFLAG_SERVERCOUNT;
    svs.numSnapshotClients = NUM_SNAPSHOT_CLIENTS;
    SV_InitConfigstrings();

    Dvar_AssignStringByName("mapname", mapname);
    // A new map's id differs from the last one above its low 4 bits (those
    // mark a fast restart).
    sv.serverId = Sys_ElapsedMsec();
    if (((sv.serverId ^ oldServerId) & 0xF0) == 0)
        sv.serverId += 0x10;
    Dvar_AssignIntByName("sv_serverid", sv.serverId);
    sv.checksumFeed = ((rand() & 0x7FFF) << 16) ^ (rand() & 0x7FFF) ^ Sys_ElapsedMsec();
    svs.time += MAP_WARMUP_MSEC;
    Dvar_AssignBoolByName("sv_running", true);

    SV_StartSkeletonGeneration();
    CM_InitEntityAreaTree();
    CM_LinkAllStaticModels();
    if (SV_Game()->initGame)
        SV_Game()->initGame(svs.time, Sys_ElapsedMsec(), 0, 0);

    // Slots that played the last map are asked again and load the new one.
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        const char *denied = SV_Game()->connectClient ? SV_Game()->connectClient(i, cl->scriptPersId) : nullptr;
        if (denied)
            SV_DropClient(cl, denied);
        else
        {
            cl->state = CS_CONNECTED;
            cl->gamestateMessageNum = -1;
        }
    }

    sv.state = SS_GAME;
    SV_SetServerinfoConfigstrings();
    SV_SetSysteminfoConfigstring();
    Dvar_PublishConfigValues(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, DVAR_CONFIGSTRING);
}

void SV_ShutdownGameProgs()
{
    if (sv.state == SS_GAME && SV_Game()->shutdownGame)
        SV_Game()->shutdownGame(0);
}

void SV_StopServer(const char *reason)
{
    if (!svs.initialized && sv.state == SS_DEAD)
        return;
    // The final message: the drop notice, sent at once to those still there.
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        const bool active = cl->state == CS_ACTIVE;
        SV_DropClient(cl, reason && reason[0] ? reason : "EXE_SERVERQUIT");
        if (active && !cl->testClient)
            SV_SendClientSnapshot(cl);
    }
    svs.nextHeartbeatTime = INT32_MIN;
    SV_MasterHeartbeat("flatline");
    SV_ShutdownGameProgs();
    SV_ClearMapState();
    SV_ClearBans();
    memset(svs.clients, 0, sizeof(svs.clients));
    svs.initialized = 0;
    svs.time = 0;
    svs.nextSnapshotEntities = 0;
    svs.nextSnapshotClients = 0;
    Dvar_AssignBoolByName("sv_running", false);
}

void SV_RunPendingGameFrame() {}

bool SV_HasPendingGameFrame()
{
    return false;
}

void SV_ReleaseChallengeForAddress(const NetAddress *) {}
void SV_ArchiveSnapshot() {}
void SV_BotFrame() {}
void SV_ClearLevelRunning() {}

// ---------------------------------------------------------------------------
// Services of other subsystems

int BG_GetPerkIndex(const char *name)
{
    static const char *const perks[PERK_COUNT] = {
        "specialty_gpsjammer",       "specialty_bulletaccuracy",  "specialty_fastreload",
        "specialty_rof",             "specialty_holdbreath",      "specialty_bulletpenetration",
        "specialty_grenadepulldeath", "specialty_pistoldeath",    "specialty_quieter",
        "specialty_parabolic",       "specialty_longersprint",    "specialty_detectexplosive",
        "specialty_explosivedamage", "specialty_exposeenemy",     "specialty_bulletdamage",
        "specialty_extraammo",       "specialty_twoprimaries",    "specialty_armorvest",
        "specialty_fraggrenade",     "specialty_specialgrenade",
    };
    for (int i = 0; i < PERK_COUNT; i++)
        if (!strcmp(perks[i], name))
            return i;
    return PERK_COUNT;
}

int SV_FindConstConfigstring(const char *)
{
    return -1;
}

const char *SV_ConstConfigstring(int)
{
    return nullptr;
}

void SV_LinkEntityForGame(SvSharedEntity *ent)
{
    SV_PlaceEntityInWorld(reinterpret_cast<WorldEntity *>(ent));
}

// ---------------------------------------------------------------------------
// Snapshot contents

void SV_BuildClientSnapshot(ServerClient *cl)
{
    ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    frame->numEntities = 0;
    frame->numClients = 0;
    if (!cl->gentity || cl->state == CS_ZOMBIE)
        return;
    frame->firstEntity = svs.nextSnapshotEntities;
    frame->firstClient = svs.nextSnapshotClients;
    if (sv.state != SS_GAME)
        return;
    const int clientNum = SV_ClientNum(cl);
    const PlayerState *ps = SV_GameClientPlayerState(clientNum);
    if (ps)
        frame->ps = *ps;

    for (int e = 0; e < sv.numEntities && e < MAX_GENTITIES; e++)
    {
        const SvSharedEntity *ent = SV_GentityNum(e);
        if (e == clientNum || !ent->r.linked)
            continue;
        if (ent->r.broadcastTime == 0 &&
            ((ent->r.svFlags & SVF_NOCLIENT) || (ent->r.clientMask[clientNum >> 5] & (1 << (clientNum & 31)))))
            continue;
        svs.snapshotEntities[svs.nextSnapshotEntities % NUM_SNAPSHOT_ENTITIES] = ent->s;
        svs.nextSnapshotEntities++;
        frame->numEntities++;
    }
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        if (svs.clients[i].state < CS_CONNECTED)
            continue;
        const ClientState *cs = SV_GameClientState(i);
        if (!cs)
            continue;
        svs.snapshotClients[svs.nextSnapshotClients % svs.numSnapshotClients] = *cs;
        if (cs->clientIndex == i)
        {
            svs.nextSnapshotClients++;
            frame->numClients++;
        }
    }
}

// ---------------------------------------------------------------------------
// Client packets

static void SV_ClientThink(ServerClient *cl, const UserCmd *cmd)
{
    if (cmd->serverTime > svs.time + CLIENT_COMMAND_AHEAD_LIMIT)
    {
        Com_PrintErrorChannel(CON_CHANNEL_SERVER, "Invalid command time %i from client %s, current server time is %i",
                              cmd->serverTime, cl->name, svs.time);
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

static void SV_UserMove(ServerClient *cl, MsgBuffer *msg, bool delta)
{
    cl->deltaMessage = delta ? cl->messageAcknowledge : -1;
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
        previous = cmds[i];
    }
    for (int i = 0; i < 3; i++)
    {
        const int bits = MSG_GetInt32(msg);
        memcpy(&cl->viewOrigin[i], &bits, sizeof(bits));
    }
    cl->viewOriginTime = MSG_GetInt32(msg);
    if (msg->overflowed)
        return;

    ClientFrame *frame = &cl->frames[cl->messageAcknowledge & PACKET_MASK];
    if (frame->messageAcked == -1)
        frame->messageAcked = SV_Milliseconds();

    if (cl->state == CS_CLIENTLOADING)
        SV_ClientEnterWorld(cl, &cmds[0]);
    if (cl->state != CS_ACTIVE)
    {
        cl->deltaMessage = -1;
        return;
    }
    for (int i = 0; i < count; i++)
        if (cmds[i].serverTime <= cmds[count - 1].serverTime && cmds[i].serverTime > cl->lastUsercmd.serverTime)
            SV_ClientThink(cl, &cmds[i]);
}

// Reliable client commands; returns the first op that is not a command, or -1
// when the slot was dropped or a command was lost.
static int SV_ParseClientCommands(ServerClient *cl, MsgBuffer *msg, bool olderId)
{
    for (;;)
    {
        const int op = MSG_GetBits(msg, 3);
        if (op != clc_clientCommand)
            return op;
        const int seq = MSG_GetInt32(msg);
        const char *text = MSG_GetString(msg);
        if (msg->overflowed)
            return -1;
        if (seq <= cl->lastClientCommand)
            continue;
        if (seq > cl->lastClientCommand + 1)
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "Client %s lost %i clientCommands\n", cl->name,
                             seq - cl->lastClientCommand + 1);
            SV_DropClient(cl, "EXE_LOSTRELIABLECOMMANDS");
            return -1;
        }
        char line[MAX_STRING_CHARS];
        I_strncpyz(line, sizeof(line), text);
        Cmd_SvTokenize(line);
        const char *name = Cmd_SvArg(0);
        if (strcmp(name, "disconnect") == 0)
            SV_DropClient(cl, "EXE_DISCONNECTED");
        else if (!olderId && strcmp(name, "userinfo") == 0)
        {
            I_strncpyz(cl->userinfo, sizeof(cl->userinfo), Cmd_SvArg(1));
            SV_UserinfoChanged(cl);
            if (SV_Game()->applyClientUserinfo)
                SV_Game()->applyClientUserinfo(SV_ClientNum(cl));
        }
        else if (!olderId && sv.state == SS_GAME && SV_Game()->dispatchClientCommand)
            SV_Game()->dispatchClientCommand(SV_ClientNum(cl));
        Cmd_SvEndTokenizing();
        cl->lastClientCommand = seq;
        I_strncpyz(cl->lastClientCommandString, sizeof(cl->lastClientCommandString), line);
        if (cl->state == CS_ZOMBIE)
            return -1;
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

    if (cl->serverIdAck == (sv.serverId & 0xFF))
    {
        const int op = SV_ParseClientCommands(cl, &msg, false);
        if (op == clc_move || op == clc_moveNoDelta)
            SV_UserMove(cl, &msg, op == clc_move);
        else if (op >= 0 && op != clc_EOF)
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
    SV_ParseClientCommands(cl, &msg, true);
    if (cl->state == CS_CONNECTED || cl->messageAcknowledge > cl->gamestateMessageNum)
    {
        if (cl->state >= CS_CONNECTED)
        {
            Com_PrintDevChannel(CON_CHANNEL_SERVER, "%s : dropped gamestate, resending\n", cl->name);
            SV_SendClientGameState(cl);
        }
    }
}

static ServerClient *SV_FindClientForPacket(const NetAddress *from, int qport)
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_FREE && NET_CompareBaseAdrSigned(from, &cl->netchan.peer) == 0 &&
            cl->netchan.qport == (qport & 0xFFFF))
            return cl;
    }
    return nullptr;
}

void SV_HandlePacket(const NetAddress *from, MsgBuffer *msg)
{
    if (NET_IsOutOfBand(msg->data, msg->length))
        return;
    SV_StartSkeletonGeneration();
    msg->readPos = 0;
    msg->bitPos = 0;
    MSG_GetInt32(msg);
    const int qport = MSG_GetInt16(msg) & 0xFFFF;
    if (msg->overflowed)
        return;
    ServerClient *cl = SV_FindClientForPacket(from, qport);
    if (!cl)
    {
        NET_SendConnectionlessText(NS_SERVER, from, "disconnect");
        return;
    }
    // The clear header is checked before the channel sees the packet, so a
    // forged one changes nothing of the slot.
    if (msg->length >= 15 && !(msg->data[3] & 0x80))
    {
        int messageAck;
        int reliableAck;
        memcpy(&messageAck, msg->data + 7, 4);
        memcpy(&reliableAck, msg->data + 11, 4);
        const int64_t out = cl->netchan.outSequence;
        if (messageAck <= out - MESSAGE_ACK_WINDOW || messageAck >= out ||
            reliableAck < static_cast<int64_t>(cl->reliableSequence) - (MAX_RELIABLE_COMMANDS - 1) ||
            reliableAck > cl->reliableSequence)
            return;
    }
    if (!Netchan_AcceptPacket(&cl->netchan, msg))
        return;
    if (cl->netchan.peer.port != from->port)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "SV_ReadPackets: fixing up a translated port\n");
        cl->netchan.peer.port = from->port;
    }

    cl->serverIdAck = MSG_GetByte(msg);
    cl->messageAcknowledge = MSG_GetInt32(msg);
    if (cl->messageAcknowledge < 0)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Invalid reliableAcknowledge message from %s - reliableAcknowledge is %i\n",
                         cl->name, cl->reliableAcknowledge);
        return;
    }
    const int reliableAck = MSG_GetInt32(msg);
    if (msg->overflowed)
        return;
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
