// Connectionless requests: the dispatcher of out-of-band packets, the reply
// limits that keep the server from amplifying spoofed requests, and the
// handshake that brings a client into a slot (challenges, connect, the stats
// upload), with the server-made test clients that take the same road.
//
// Connectionless packet (stored format, as every peer speaks it):
//   int32  -1                      four 0xFF bytes
//   text   one command line        ended by a newline or the packet's end
//   "stats" only, after its line:  int16 qport, byte packet index, data
#include "server/sv_local.h"

#include "universal/cmd.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"
#include "win32/sys_net.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int PROTOCOL_VERSION = 6;                // wire: the "protocol" key of a connect
static const char PROTOCOL_VERSION_TEXT[] = "1.7"; // shown to clients of another version
constexpr int MAX_CHALLENGES = 1024;
constexpr int CHALLENGE_YOUNG_MSEC = 5000;         // a pending challenge this young is never reused
constexpr int GUID_LENGTH = 32;                    // wire: 32 hexadecimal digits
constexpr int STATS_PACKET_BYTES = 1240;           // packets 0..5 carry this, packet 6 the rest
constexpr int STAT_BYTE_COUNT = 2000;              // byte stats after the 4-byte header
constexpr int STAT_INT_LAST = 3498;                // 32-bit stats from 2000 below this
constexpr int STAT_HEADER_BYTES = 4;

// ---------------------------------------------------------------------------
// Reply limits
//
// Every reply to a connectionless request is limited per source address (its
// IPv4 host, whatever the port: a spoofer picks ports at will) and globally
// per kind, so a flood of forged requests costs little and sends little.
// Over a limit the request gets no reply and no print.

constexpr int LIMIT_BUCKETS = 4096;                // addresses tracked, by hash
constexpr int LIMIT_FORGET_MSEC = 10000;           // an address unseen this long starts afresh

struct ReplyLimitKindInfo
{
    const char *name;
    int addressMsec;  // one reply of the kind per address per this
    int perSecond;    // global replies of the kind per second
};

// A getstatus reply can be about 2.8 KB: 36 a second keep it near 100 KB/s.
static const ReplyLimitKindInfo s_limitKinds[SV_LIMIT_COUNT] = {
    {"getstatus", 500, 36},    {"getinfo", 500, 100},      {"getchallenge", 500, 200},
    {"connect", 500, 200},     {"disconnect", 500, 200},   {"stats warning", 500, 1},
    {"reconnect print", 1000, 200},
};

struct ReplyLimitEntry
{
    uint32_t host;
    int lastSeen;
    int lastReply[SV_LIMIT_COUNT];
    bool used;
};

struct ReplyBudget
{
    int windowStart;
    int count;
};

static ReplyLimitEntry s_limitEntries[LIMIT_BUCKETS];
static ReplyBudget s_budgets[SV_LIMIT_COUNT];

static uint32_t SV_AddressHost(const NetAddress *from)
{
    uint32_t host;
    memcpy(&host, from->ip, sizeof(host));
    return host ^ static_cast<uint32_t>(from->type) << 28;
}

static bool SV_TakeGlobalBudget(int kind, int now)
{
    ReplyBudget *budget = &s_budgets[kind];
    if (Sys_MsecDiff(now, budget->windowStart) >= 1000 || Sys_MsecDiff(now, budget->windowStart) < 0)
    {
        budget->windowStart = now;
        budget->count = 0;
    }
    if (budget->count >= s_limitKinds[kind].perSecond)
        return false;
    budget->count++;
    return true;
}

bool SV_AllowReply(const NetAddress *from, int kind)
{
    // The machine's own programs and test clients are never limited.
    if (from->type == NA_LOOPBACK || from->type == NA_BOT)
        return true;
    const int now = Sys_ElapsedMsec();
    const uint32_t host = SV_AddressHost(from);
    uint32_t hash = host * 2654435761u;
    ReplyLimitEntry *entry = &s_limitEntries[(hash >> 20) & (LIMIT_BUCKETS - 1)];
    if (!entry->used || entry->host != host || Sys_MsecDiff(now, entry->lastSeen) > LIMIT_FORGET_MSEC)
    {
        memset(entry, 0, sizeof(*entry));
        entry->used = true;
        entry->host = host;
        for (int &last : entry->lastReply)
            last = Sys_MsecAfter(now, -LIMIT_FORGET_MSEC);
    }
    entry->lastSeen = now;
    if (Sys_MsecDiff(now, entry->lastReply[kind]) < s_limitKinds[kind].addressMsec)
        return false;
    if (!SV_TakeGlobalBudget(kind, now))
        return false;
    entry->lastReply[kind] = now;
    return true;
}

// ---------------------------------------------------------------------------
// Challenges

struct ChallengeEntry
{
    NetAddress adr;
    int challenge;
    int time;
    int pingStart;
    int firstTime;
    int pingTime;
    int connected;
    char guid[GUID_LENGTH + 1];
    int madeMsec;   // ms clock when made (the young-entry rule)
    int inUse;      // handed out and not cleared since
};

static ChallengeEntry s_challenges[MAX_CHALLENGES];
static uint16_t s_testClientCounter;

void SV_ClearChallenges()
{
    memset(s_challenges, 0, sizeof(s_challenges));
    memset(s_limitEntries, 0, sizeof(s_limitEntries));
    memset(s_budgets, 0, sizeof(s_budgets));
}

// Challenges come from the system's random source: the C library's
// generator is reseeded from the clock at every map and can be guessed. A
// sandbox can refuse the call for good: then, rather than asking forever,
// the C library's draws mixed with the server time are the challenge.
static int SV_RandomChallenge()
{
    int value = 0;
    for (;;)
    {
        const ssize_t got = getrandom(&value, sizeof(value), 0);
        if (got == static_cast<ssize_t>(sizeof(value)))
            return value;
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    return (((rand() & 0x7FFF) << 16) ^ (rand() & 0x7FFF)) ^ svs.time;
}

// A GUID is 32 hexadecimal digits; anything else counts as none.
static void SV_CopyGuid(char *dest, const char *text)
{
    dest[0] = 0;
    if (SV_IsValidGuid(text))
        memcpy(dest, text, GUID_LENGTH + 1);
}

static void SV_SendText(const NetAddress *to, const char *text)
{
    NET_SendConnectionlessText(NS_SERVER, to, text);
}

void SV_GetChallenge(const NetAddress *from)
{
    const int now = Sys_ElapsedMsec();
    ChallengeEntry *found = nullptr;
    ChallengeEntry *oldest = nullptr;
    for (ChallengeEntry &entry : s_challenges)
    {
        if (entry.inUse && !entry.connected && NET_AddressesEqual(&entry.adr, from))
        {
            found = &entry;
            break;
        }
        // A pending handshake that is still young survives a flood of new addresses.
        const bool young = entry.inUse && !entry.connected &&
                           Sys_MsecDiff(now, entry.madeMsec) < CHALLENGE_YOUNG_MSEC;
        if (young)
            continue;
        if (!oldest || entry.time < oldest->time)
            oldest = &entry;
    }
    if (!found)
    {
        if (!oldest)
            return;  // every entry is young: the client asks again
        found = oldest;
        found->challenge = SV_RandomChallenge();
        found->adr = *from;
        found->firstTime = svs.time;
        found->time = svs.time;
        found->pingTime = 0;
        found->connected = 0;
        found->madeMsec = now;
        found->inUse = 1;
    }

    char guid[GUID_LENGTH + 1];
    SV_CopyGuid(guid, Cmd_SvArgc() > 2 ? Cmd_SvArg(2) : "");
    if (guid[0] && SV_IsGuidPermanentlyBanned(guid))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "rejected connection from permanently banned GUID \"%s\"\n", guid);
        SV_SendText(&found->adr, "error\n\x15You are permanently banned from this server");
        memset(found, 0, sizeof(*found));
        return;
    }
    if (guid[0] && SV_IsGuidTempBanned(guid))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "rejected connection from temporarily banned GUID \"%s\"\n", guid);
        SV_SendText(&found->adr, "error\n\x15You are temporarily banned from this server");
        memset(found, 0, sizeof(*found));
        return;
    }
    memcpy(found->guid, guid, sizeof(found->guid));
    found->pingStart = svs.time;
    SV_SendText(&found->adr, va("challengeResponse %i", found->challenge));
}

void SV_ReleaseChallengeForAddress(const NetAddress *from)
{
    for (ChallengeEntry &entry : s_challenges)
    {
        if (entry.inUse && NET_AddressesEqual(&entry.adr, from))
        {
            entry.connected = 0;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Connect

static bool SV_IsSlotOfAddress(const ServerClient *cl, const NetAddress *from, int qport)
{
    return NET_CompareBaseAdrSigned(from, &cl->netchan.peer) == 0 &&
           (cl->netchan.qport == qport || cl->netchan.peer.port == from->port);
}

static void SV_DirectConnectWithUserinfo(const NetAddress *from, const char *text)
{
    char userinfo[MAX_INFO_STRING];
    I_strncpyz(userinfo, sizeof(userinfo), text);
    Com_PrintDevChannel(CON_CHANNEL_SERVER, "SV_DirectConnect()\n");

    const int protocol = atoi(Info_ValueForKey(userinfo, "protocol"));
    if (protocol != PROTOCOL_VERSION)
    {
        SV_SendText(from, va("error\nEXE_SERVER_IS_DIFFERENT_VER\x15%s\n", PROTOCOL_VERSION_TEXT));
        Com_PrintChannel(CON_CHANNEL_SERVER, "    rejected connect from protocol version %i (should be %i)\n", protocol,
                         PROTOCOL_VERSION);
        return;
    }
    const int challenge = atoi(Info_ValueForKey(userinfo, "challenge"));
    const int qport = atoi(Info_ValueForKey(userinfo, "qport")) & 0xFFFF;

    const int reconnectMsec = Dvar_ReadIntByName("sv_reconnectlimit") * 1000;
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        const ServerClient *cl = &svs.clients[i];
        // A slot never used since it was cleared has no address to compare.
        if ((cl->state == CS_FREE && cl->lastConnectTime == 0) || !SV_IsSlotOfAddress(cl, from, qport))
            continue;
        if (svs.time - cl->lastConnectTime < reconnectMsec)
        {
            if (SV_AllowReply(from, SV_LIMIT_RECONNECT_PRINT))
                Com_PrintChannel(CON_CHANNEL_SERVER, "%s:reconnect rejected : too soon\n", NET_FormatAddress(from));
            return;
        }
        break;
    }

    char guid[GUID_LENGTH + 1] = "";
    ChallengeEntry *entry = nullptr;
    if (from->type != NA_LOOPBACK && from->type != NA_BOT)
    {
        for (ChallengeEntry &candidate : s_challenges)
        {
            if (candidate.inUse && NET_AddressesEqual(&candidate.adr, from) &&
                candidate.challenge == challenge)
            {
                entry = &candidate;
                break;
            }
        }
        if (!entry)
        {
            SV_SendText(from, "error\nEXE_BAD_CHALLENGE");
            return;
        }
        memcpy(guid, entry->guid, sizeof(guid));
        int ping = entry->pingTime;
        if (ping == 0)
        {
            ping = svs.time - entry->pingStart;
            entry->pingTime = ping;
        }
        const int index = static_cast<int>(entry - s_challenges);
        Com_PrintChannel(CON_CHANNEL_SERVER, "Client %i connecting with %i challenge ping from %s\n", index, ping,
                         NET_FormatAddress(from));
        entry->connected = 1;
        if (!NET_IsOnLocalSubnet(from))
        {
            const int minPing = Dvar_ReadIntByName("sv_minPing");
            const int maxPing = Dvar_ReadIntByName("sv_maxPing");
            if (minPing && ping < minPing)
            {
                SV_SendText(from, "error\nEXE_ERR_HIGH_PING_ONLY");
                Com_PrintChannel(CON_CHANNEL_SERVER, "Client %i rejected on a too low ping\n", index);
                return;
            }
            if (maxPing && ping > maxPing)
            {
                SV_SendText(from, "error\nEXE_ERR_LOW_PING_ONLY");
                Com_PrintChannel(CON_CHANNEL_SERVER, "Client %i rejected on a too high ping: %i\n", index, ping);
                return;
            }
        }
    }

    int slot = -1;
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE || !SV_IsSlotOfAddress(cl, from, qport))
            continue;
        Com_PrintChannel(CON_CHANNEL_SERVER, "%s:reconnect. same qport: %i, same port: %i\n", NET_FormatAddress(from),
                         cl->netchan.qport == qport ? 1 : 0, cl->netchan.peer.port == from->port ? 1 : 0);
        if (cl->state >= CS_CONNECTED)
            SV_FreeClient(cl);
        slot = i;
        break;
    }
    if (slot < 0)
    {
        // The private slots open only to a password that was set.
        const char *privatePassword = Dvar_ReadStringByName("sv_privatePassword");
        const bool privateOk =
            privatePassword[0] && strcmp(Info_ValueForKey(userinfo, "password"), privatePassword) == 0;
        const int first = privateOk ? 0 : Dvar_ReadIntByName("sv_privateClients");
        for (int i = first; i < SV_MaxClients(); i++)
        {
            if (svs.clients[i].state == CS_FREE)
            {
                slot = i;
                break;
            }
        }
        if (slot < 0)
        {
            SV_SendText(from, "error\nEXE_SERVERISFULL");
            Com_PrintChannel(CON_CHANNEL_SERVER, "Rejected a connection.\n");
            return;
        }
    }

    if (!guid[0])
        Com_PrintChannel(CON_CHANNEL_SERVER, "Connecting player #%i has an unknown GUID\n", slot);
    const char *refusal = nullptr;
    if (!SV_ConnectClientToSlot(slot, from, qport, challenge, guid, userinfo, &refusal))
    {
        svs.clients[slot].state = CS_FREE;
        SV_SendText(from, va("error\n%s", refusal));
        Com_PrintChannel(CON_CHANNEL_SERVER, "Game rejected a connection: %s.\n", refusal);
        return;
    }
    if (SV_Game()->applyClientUserinfo)
        SV_Game()->applyClientUserinfo(slot);
    if (entry)
        entry->pingTime = 0;
    SV_SendText(from, va("connectResponse %s", Dvar_ReadStringByName("fs_game")));

    const int count = SV_CountConnectedClients();
    if (count == 1 || count == SV_MaxClients())
        svs.nextHeartbeatTime = INT32_MIN;
}

void SV_DirectConnect(const NetAddress *from)
{
    SV_DirectConnectWithUserinfo(from, Cmd_SvArgc() > 1 ? Cmd_SvArg(1) : "");
}

// ---------------------------------------------------------------------------
// Stats

void SV_ReceiveStats(const NetAddress *from, MsgBuffer *msg)
{
    const int qport = MSG_GetInt16(msg) & 0xFFFF;
    const int index = MSG_GetByte(msg);
    if (msg->overflowed)
        return;
    ServerClient *cl = nullptr;
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *candidate = &svs.clients[i];
        if (candidate->state != CS_FREE && NET_CompareBaseAdrSigned(from, &candidate->netchan.peer) == 0 &&
            candidate->netchan.qport == qport)
        {
            cl = candidate;
            break;
        }
    }
    if (!cl)
    {
        if (SV_AllowReply(from, SV_LIMIT_STATS_WARNING))
            Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                    "Received stats packet from unknown remote client %u.%u.%u.%u\n", from->ip[0],
                                    from->ip[1], from->ip[2], from->ip[3]);
        return;
    }
    // The client uploads only while connecting; later ones can only be forged.
    if (cl->state != CS_CONNECTED)
        return;
    if (index < 0 || index >= STATS_PACKET_COUNT)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Invalid stat packet %i of stats data\n", index);
        return;
    }
    Com_PrintChannel(CON_CHANNEL_SERVER, "Received packet %i of stats data\n", index);
    const int offset = STATS_PACKET_BYTES * index;
    int size = STATS_BLOCK_SIZE - offset;
    if (size > STATS_PACKET_BYTES)
        size = STATS_PACKET_BYTES;
    // A short block is not counted: the client sends it again.
    if (msg->length - msg->readPos >= size)
    {
        MSG_GetData(msg, cl->stats + offset, size);
        cl->statPacketsReceived |= static_cast<uint8_t>(1 << index);
    }
    cl->lastPacketTime = svs.time;
    SV_SendText(from, va("statResponse %i", ~cl->statPacketsReceived & STATS_ALL_RECEIVED));
}

// Where a stat lies in a slot's block, and its width (1 or 4 bytes); null
// for an index that stores nothing (3498 and 3499 among them).
static uint8_t *SV_ClientStatCell(int clientNum, int index, int *width)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return nullptr;
    uint8_t *stats = svs.clients[clientNum].stats;
    if (index >= 0 && index < STAT_BYTE_COUNT)
    {
        *width = 1;
        return stats + STAT_HEADER_BYTES + index;
    }
    if (index >= STAT_BYTE_COUNT && index < STAT_INT_LAST)
    {
        *width = 4;
        return stats + STAT_HEADER_BYTES + STAT_BYTE_COUNT + 4 * (index - STAT_BYTE_COUNT);
    }
    return nullptr;
}

int SV_GetClientStat(int clientNum, int index)
{
    int width = 0;
    const uint8_t *cell = SV_ClientStatCell(clientNum, index, &width);
    if (!cell)
        return 0;
    if (width == 1)
        return *cell;
    int value;
    memcpy(&value, cell, sizeof(value));
    return value;
}

void SV_SetClientStat(int clientNum, int index, int value)
{
    int width = 0;
    uint8_t *cell = SV_ClientStatCell(clientNum, index, &width);
    if (!cell)
        return;
    if (width == 1)
    {
        if (*cell == static_cast<uint8_t>(value))
            return;
        *cell = static_cast<uint8_t>(value);
    }
    else
    {
        int old;
        memcpy(&old, cell, sizeof(old));
        if (old == value)
            return;
        memcpy(cell, &value, sizeof(value));
    }
    SV_QueueServerCommand(&svs.clients[clientNum], SV_CMD_RELIABLE, "%c %i %i", 'N', index, value);
}

// ---------------------------------------------------------------------------
// Test clients

void SV_BeginTestClient(ServerClient *cl)
{
    memset(cl->stats, 0, sizeof(cl->stats));
    cl->statPacketsReceived = STATS_ALL_RECEIVED;
    cl->state = CS_CLIENTLOADING;
    cl->gamestateMessageNum = cl->netchan.outSequence;
    const UserCmd nullCmd = {};
    SV_ClientEnterWorld(cl, &nullCmd);
}

SvSharedEntity *SV_AddTestClient()
{
    bool free = false;
    for (int i = 0; i < SV_MaxClients() && !free; i++)
        free = svs.clients[i].state == CS_FREE;
    if (!free)
        return nullptr;

    char userinfo[MAX_INFO_STRING];
    snprintf(userinfo, sizeof(userinfo),
             "\\cg_predictItems\\1\\color\\4\\head\\default\\model\\multi\\snaps\\20\\rate\\5000\\name\\bot%d"
             "\\protocol\\%d\\qport\\%d",
             s_testClientCounter, PROTOCOL_VERSION, s_testClientCounter + 1);
    NetAddress adr = {};
    adr.type = NA_BOT;
    adr.port = s_testClientCounter;
    s_testClientCounter++;
    SV_DirectConnectWithUserinfo(&adr, userinfo);

    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED || cl->netchan.peer.type != NA_BOT || cl->netchan.peer.port != adr.port)
            continue;
        cl->testClient = 1;
        SV_BeginTestClient(cl);
        return cl->gentity;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The dispatcher

// With "net_profile" on, every packet that reaches the dispatcher counts in
// the server's out-of-band profile, as its replies do.
static void SV_ProfileConnectionlessPacket(const MsgBuffer *msg)
{
    NetProfileInfo *profile = NET_OutOfBandProfile(NS_SERVER);
    NET_ProfileSyncState(profile);
    if (profile->enabled)
        NET_ProfileAddPacket(&profile->receive, msg->length, 0);
}

void SV_ConnectionlessPacket(const NetAddress *from, MsgBuffer *msg)
{
    msg->readPos = 0;
    msg->bitPos = 0;
    MSG_GetInt32(msg);
    SV_ProfileConnectionlessPacket(msg);
    char line[MAX_STRING_CHARS];
    I_strncpyz(line, sizeof(line), MSG_GetLine(msg));
    Cmd_SvTokenize(line);
    const char *name = Cmd_SvArg(0);
    if (Dvar_ReadBoolByName("sv_packet_info"))
        Com_PrintChannel(CON_CHANNEL_SERVER, "SV packet %s : %s\n", NET_FormatAddress(from), name);

    if (I_CompareNoCase(name, "getstatus") == 0)
    {
        if (SV_AllowReply(from, SV_LIMIT_GETSTATUS))
            SVC_Status(from);
    }
    else if (I_CompareNoCase(name, "v") == 0)
        SV_VoicePacket(from, msg);
    else if (I_CompareNoCase(name, "getinfo") == 0)
    {
        if (SV_AllowReply(from, SV_LIMIT_GETINFO))
            SVC_Info(from);
    }
    else if (I_CompareNoCase(name, "getchallenge") == 0)
    {
        if (SV_AllowReply(from, SV_LIMIT_GETCHALLENGE))
            SV_GetChallenge(from);
    }
    else if (I_CompareNoCase(name, "connect") == 0)
    {
        if (SV_AllowReply(from, SV_LIMIT_CONNECT))
            SV_DirectConnect(from);
    }
    else if (I_CompareNoCase(name, "stats") == 0)
        SV_ReceiveStats(from, msg);
    else if (I_CompareNoCase(name, "rcon") == 0)
        SVC_RemoteCommand(from, msg);
    Cmd_SvEndTokenizing();
}
