// Answers to programs that are not connected: the browsers' "getstatus" and
// "getinfo" (the connectionless dispatcher keeps their reply limits: a
// 13-byte request must not draw kilobytes at will towards a forged source),
// and the master server: its address, the heartbeats and the game-complete
// report. No
// master is named by default, so nothing leaves the machine until the
// operator sets "masterServerName".
#include "server/sv_local.h"

#include "database/fs.h"
#include "database/fs_server.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <arpa/inet.h>

#include <cstring>

constexpr int STATUS_PLAYER_TEXT_SIZE = 131072; // the player lines of a status reply
constexpr int STATUS_REPLY_CHARS = 8191;
constexpr int INFO_REPLY_CHARS = 1023;
constexpr int MASTER_PORT_DEFAULT = 20810;
constexpr int HEARTBEAT_MSEC = 180000;          // 3 minutes between heartbeats
constexpr int INFO_PROTOCOL = 6;
// The browsers send a short word and the master a number. A longer one
// would not fit the reply beside the keys: each key it pushes out prints a
// refusal carrying the whole info string, kilobytes of log for anyone's
// one datagram, so such a request is not answered.
constexpr int CHALLENGE_CHARS_MAX = 128;

// ---------------------------------------------------------------------------
// Status and info

bool SV_IsModded()
{
    if (!SV_DvarBool(sv_pure, true) || Dvar_ReadStringByName("fs_game")[0])
        return true;
    char names[FS_PACK_LIST_SIZE];
    I_strncpyz(names, sizeof(names), Dvar_ReadStringByName("sv_referencedQzdNames"));
    for (char *token = strtok(names, " "); token; token = strtok(nullptr, " "))
        if (!FS_IsStockPackName(token))
            return true;
    return false;
}

// The info and player lines of the status and game-complete replies; the
// browsers' status also learns whether the server has a password and is
// modded.
static void SV_BuildStatus(const char *challenge, bool browserKeys, char *info, char *players, int playersSize)
{
    I_strncpyz(info, MAX_INFO_STRING, Dvar_BuildInfoString(DVAR_SERVERINFO | DVAR_SCRIPTINFO));
    Info_SetValueForKey(info, "challenge", challenge);
    if (const Dvar *fsRestrict = Dvar_LookupByName("fs_restrict"); fsRestrict && fsRestrict->current.enabled)
        Info_SetValueForKey(info, "sv_keywords", va("demo %s", Dvar_ReadStringByName("sv_keywords")));

    int used = 0;
    players[0] = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        char line[MAX_STRING_CHARS];
        const int length =
            I_FormatToBuffer(line, sizeof(line), "%i %i \"%s\"\n", SV_ClientScore(i), cl->ping, cl->name);
        if (used + length >= playersSize)
            break;
        memcpy(players + used, line, static_cast<size_t>(length) + 1);
        used += length;
    }
    if (!browserKeys)
        return;
    Info_SetValueForKey(info, "pswrd", Dvar_ReadStringByName("g_password")[0] ? "1" : "0");
    Info_SetValueForKey(info, "mod", SV_IsModded() ? "1" : "0");
}

static bool SV_ChallengeFits(const char *challenge)
{
    return strlen(challenge) <= CHALLENGE_CHARS_MAX;
}

// "<head>\n<info>\n<player lines>" to an address, the challenge from argument 1.
static void SV_SendStatus(const NetAddress *to, const char *head, bool browserKeys)
{
    static char players[STATUS_PLAYER_TEXT_SIZE];
    char info[MAX_INFO_STRING];
    SV_BuildStatus(Cmd_SvArg(1), browserKeys, info, players, sizeof(players));
    char reply[STATUS_REPLY_CHARS + 1];
    I_FormatToBuffer(reply, sizeof(reply), "%s\n%s\n%s", head, info, players);
    NET_SendConnectionlessText(NS_SERVER, to, reply);
}

void SVC_Status(const NetAddress *from)
{
    if (!SV_ChallengeFits(Cmd_SvArg(1)))
        return;
    SV_SendStatus(from, "statusResponse", true);
}

void SVC_GameCompleteStatus(const NetAddress *to)
{
    SV_SendStatus(to, "gameCompleteStatus", false);
}

// Adds an integer key when the dvar exists and is non-zero.
static void SV_InfoFromDvarIfSet(char *info, const char *key, const char *dvarName)
{
    const Dvar *dvar = Dvar_LookupByName(dvarName);
    if (!dvar)
        return;
    const int value = Dvar_ReadIntByName(dvarName);
    if (value)
        Info_SetValueForKey(info, key, va("%i", value));
}

void SVC_Info(const NetAddress *from)
{
    if (!SV_ChallengeFits(Cmd_SvArg(1)))
        return;
    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "challenge", Cmd_SvArg(1));
    Info_SetValueForKey(info, "protocol", va("%i", INFO_PROTOCOL));
    Info_SetValueForKey(info, "hostname", Dvar_ReadStringByName("sv_hostname"));
    Info_SetValueForKey(info, "mapname", Dvar_ReadStringByName("mapname"));

    const int privateClients = Dvar_ReadIntByName("sv_privateClients");
    int clients = 0;
    int privateUsed = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        if (svs.clients[i].state < CS_CONNECTED)
            continue;
        clients++;
        if (i < privateClients)
            privateUsed++;
    }
    if (clients)
        Info_SetValueForKey(info, "clients", va("%i", clients));
    const int slots = SV_DvarInt(sv_maxclients, 1) - privateClients + privateUsed;
    if (slots > 0)
        Info_SetValueForKey(info, "sv_maxclients", va("%i", slots));
    Info_SetValueForKey(info, "gametype", Dvar_ReadStringByName("g_gametype"));
    if (SV_DvarBool(sv_pure, true) || FS_PureListCount() > 0)
        Info_SetValueForKey(info, "pure", "1");
    if (const int minPing = Dvar_ReadIntByName("sv_minPing"))
        Info_SetValueForKey(info, "minPing", va("%i", minPing));
    if (const int maxPing = Dvar_ReadIntByName("sv_maxPing"))
        Info_SetValueForKey(info, "maxPing", va("%i", maxPing));
    if (const char *game = Dvar_ReadStringByName("fs_game"); game[0])
        Info_SetValueForKey(info, "game", game);
    if (Dvar_ReadBoolByName("sv_disableClientConsole"))
        Info_SetValueForKey(info, "con_disabled", "1");
    if (Dvar_ReadStringByName("g_password")[0])
        Info_SetValueForKey(info, "pswrd", "1");
    SV_InfoFromDvarIfSet(info, "ff", "scr_team_fftype");
    SV_InfoFromDvarIfSet(info, "kc", "scr_game_allowkillcam");
    SV_InfoFromDvarIfSet(info, "hc", "scr_hardcore");
    SV_InfoFromDvarIfSet(info, "od", "scr_oldschool");
    Info_SetValueForKey(info, "hw", SV_DvarInt(com_dedicated, 0) ? "2" : "6");
    Info_SetValueForKey(info, "mod", SV_IsModded() ? "1" : "0");
    Info_SetValueForKey(info, "voice", Dvar_ReadBoolByName("sv_voice") ? "1" : "0");

    char reply[INFO_REPLY_CHARS + 1];
    I_FormatToBuffer(reply, sizeof(reply), "infoResponse\n%s", info);
    NET_SendConnectionlessText(NS_SERVER, from, reply);
}

// ---------------------------------------------------------------------------
// The master server

struct MasterState
{
    char host[MAX_STRING_CHARS];  // the host name the address was resolved from
    NetAddress address;
    bool resolved;
    bool offAnnounced;            // "no master server set" was printed
};

static MasterState s_master;

static const char *SV_MasterHostName()
{
    return Dvar_ReadStringByName("masterServerName");
}

static int SV_MasterPortDefault()
{
    const int port = Dvar_ReadIntByName("masterPort");
    return port > 0 ? port : MASTER_PORT_DEFAULT;
}

void SV_ClearMasterAddress()
{
    s_master = MasterState{};
}

bool SV_MasterAddress(NetAddress *out)
{
    const char *host = SV_MasterHostName();
    if (!host[0])
        return false;
    if (strcmp(host, s_master.host) != 0)
    {
        s_master.resolved = false;
        I_strncpyz(s_master.host, sizeof(s_master.host), host);
    }
    if (!s_master.resolved)
    {
        // A failed resolution is tried again at the next heartbeat.
        Com_PrintChannel(CON_CHANNEL_SERVER, "Resolving %s\n", host);
        char text[MAX_STRING_CHARS];
        if (strchr(host, ':'))
            I_strncpyz(text, sizeof(text), host);
        else
            I_FormatToBuffer(text, sizeof(text), "%s:%i", host, SV_MasterPortDefault());
        NetAddress address;
        if (!NET_ParseAddress(text, &address) || address.type != NA_IP)
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "Couldn't resolve address: %s\n", host);
            return false;
        }
        s_master.address = address;
        s_master.resolved = true;
        Com_PrintChannel(CON_CHANNEL_SERVER, "%s resolved to %i.%i.%i.%i:%i\n", host, address.ip[0], address.ip[1],
                         address.ip[2], address.ip[3], ntohs(address.port));
    }
    *out = s_master.address;
    return true;
}

void SV_MasterHeartbeat(const char *gameWord)
{
    // Only an internet server is listed.
    if (SV_DvarInt(com_dedicated, 0) != 2)
        return;
    if (svs.nextHeartbeatTime != INT32_MIN && svs.time < svs.nextHeartbeatTime)
        return;
    svs.nextHeartbeatTime = svs.time + HEARTBEAT_MSEC;
    if (!SV_MasterHostName()[0])
    {
        if (!s_master.offAnnounced)
            Com_PrintChannel(CON_CHANNEL_SERVER, "no master server set: heartbeats off\n");
        s_master.offAnnounced = true;
        return;
    }
    NetAddress master;
    if (!SV_MasterAddress(&master))
        return;
    Com_PrintChannel(CON_CHANNEL_SERVER, "Sending heartbeat to %s\n", SV_MasterHostName());
    NET_SendConnectionlessText(NS_SERVER, &master, va("heartbeat %s\n", gameWord));
}
