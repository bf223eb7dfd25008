// Client slots: the five connection states and the transitions between them
// (connect, game state, enter world, drop, zombie time-out), the user info of
// a slot, and the per-connection persistent script objects.
#include "server/sv_local.h"

#include "database/localize.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_net.h"

#include <cstdlib>
#include <cstring>

// Rates and snapshot intervals of the user info.
constexpr int RATE_DEFAULT = 5000;
constexpr int RATE_MIN = 1000;
constexpr int RATE_MAX = 90000;
// Above RATE_MAX, so no client reaches this value by asking for it in its user info.
constexpr int RATE_LAN = 99999;          // a local-network client of a listen or LAN server
constexpr int SNAPS_MAX = 30;            // snapshots per second a client may ask for
// Equal to 20 snapshots a second, used when the client names no "snaps".
constexpr int SNAPSHOT_MSEC_DEFAULT = 50;
constexpr int VOICE_MIN_RATE = 5000;     // below this rate a client takes no voice

// The slot number is the distance from the start of svs.clients, so cl must point into that array
// and not at a copy.
int SV_ClientNum(const ServerClient *cl)
{
    return static_cast<int>(cl - svs.clients);
}

bool SV_IsLocalClient(const ServerClient *cl)
{
    return cl->netchan.peer.type == NA_LOOPBACK;
}

bool SV_IsTestClient(const ServerClient *cl)
{
    return cl->netchan.peer.type == NA_BOT;
}

// Depends on the order of the states: free and zombie slots rank below CS_CONNECTED and aren't
// counted.
int SV_CountConnectedClients()
{
    int count = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            count++;
    return count;
}

// ---------------------------------------------------------------------------
// User info

// Names reach quoted reliable commands, status replies and the ban file:
// control bytes (the localization markers 0x14 and 0x15 among them), DEL and
// the double quote are dropped. Colour codes stay.
void SV_CleanName(char *dest, int size, const char *src)
{
    int length = 0;
    for (; *src && length < size - 1; src++)
    {
        // Without the unsigned cast, letters from 0x80 up could be negative, fall below 0x20 and
        // be dropped as control bytes.
        const unsigned char c = static_cast<unsigned char>(*src);
        if (c < 0x20 || c == 0x7F || c == '"')
            continue;
        // Only kept characters use up room, so dropped ones don't shorten the name.
        dest[length++] = static_cast<char>(c);
    }
    dest[length] = 0;
}

// Stores the text and the cleaned name only. The rate, snapshot interval and voice setting keep
// their old values until SV_UserinfoChanged is called. An empty text clears the name.
void SV_SetUserinfo(int clientNum, const char *text)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        Com_Error(ERR_DROP, "\x15SV_SetUserinfo: bad index %i\n", clientNum);
    ServerClient *cl = &svs.clients[clientNum];
    I_strncpyz(cl->userinfo, sizeof(cl->userinfo), text);
    SV_CleanName(cl->name, sizeof(cl->name), Info_ValueForKey(cl->userinfo, "name"));
}

void SV_UserinfoChanged(ServerClient *cl)
{
    SV_CleanName(cl->name, sizeof(cl->name), Info_ValueForKey(cl->userinfo, "name"));

    const bool lan = NET_IsOnLocalSubnet(&cl->netchan.peer);
    const char *value = Info_ValueForKey(cl->userinfo, "rate");
    // The LAN rate needs both a client on the local subnet and a server whose com_dedicated isn't
    // 2. The client's own "rate" is then ignored.
    if (!lan || SV_DvarInt(com_dedicated, 0) == 2)
    {
        if (!value[0])
            cl->rate = RATE_DEFAULT;
        else
        {
            // Text that isn't a number converts to 0 and is raised to RATE_MIN, while a missing
            // "rate" gets the higher RATE_DEFAULT.
            cl->rate = atoi(value);
            if (cl->rate < RATE_MIN)
                cl->rate = RATE_MIN;
            else if (cl->rate > RATE_MAX)
                cl->rate = RATE_MAX;
        }
    }
    else
    {
        cl->rate = RATE_LAN;
    }

    value = Info_ValueForKey(cl->userinfo, "snaps");
    if (!value[0])
        cl->snapshotMsec = SNAPSHOT_MSEC_DEFAULT;
    else
    {
        // The wish becomes an interval in whole milliseconds: 20 gives 50, and 60 is capped to 30
        // and gives 33. Zero, negative or non-numeric text gives one snapshot a second, which also
        // keeps the division away from zero.
        int snaps = atoi(value);
        if (snaps < 1)
            cl->snapshotMsec = 1000;
        else
            cl->snapshotMsec = 1000 / (snaps < SNAPS_MAX ? snaps : SNAPS_MAX);
    }

    cl->sendVoice = atoi(Info_ValueForKey(cl->userinfo, "cl_voice")) > 0 ? 1 : 0;
    // Has to come after the rate is settled, because a low rate overrides the client's wish for
    // voice.
    if (cl->rate < VOICE_MIN_RATE)
        cl->sendVoice = 0;
    value = Info_ValueForKey(cl->userinfo, "cl_wwwDownload");
    cl->download.wwwOk = value[0] && atoi(value) != 0;
}

// Returns a pointer into the slot, not a copy, so the text changes when the slot is reused.
const char *SV_GetClientGuid(int clientNum)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return "";
    return svs.clients[clientNum].guid;
}

// ---------------------------------------------------------------------------
// Persistent script objects

void SV_ResetScriptPersIds()
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        // Free and zombie slots hold no id to renew: SV_FreeClient has already released it and set
        // it to 0.
        if (cl->state < CS_CONNECTED)
            continue;
        SV_ReleaseScriptPersId(cl->scriptPersId);
        cl->scriptPersId = SV_AllocScriptPersId();
    }
}

// ---------------------------------------------------------------------------
// Transitions

bool SV_ConnectClientToSlot(int clientNum, const NetAddress *from, int qport, int challenge, const char *guid,
                            const char *userinfo, const char **refusal)
{
    // Wipes the whole slot, so it must come before the channel is opened. A former occupant must
    // already have been freed, or its script id would be lost without release. clientNum isn't
    // checked here.
    ServerClient *cl = &svs.clients[clientNum];
    memset(cl, 0, sizeof(*cl));
    Netchan_Open(&cl->netchan, NS_SERVER, from, qport, cl->netchanOutgoingBuffer, sizeof(cl->netchanOutgoingBuffer),
                 cl->netchanFragmentBuffer, sizeof(cl->netchanFragmentBuffer));
    cl->gentity = SV_GentityNum(clientNum);
    cl->scriptPersId = SV_AllocScriptPersId();
    cl->challenge = challenge;
    I_strncpyz(cl->guid, sizeof(cl->guid), guid ? guid : "");
    I_strncpyz(cl->userinfo, sizeof(cl->userinfo), userinfo ? userinfo : "");
    SV_CleanName(cl->name, sizeof(cl->name), Info_ValueForKey(cl->userinfo, "name"));
    cl->sendVoice = 1;
    cl->voicePacketCount = 0;
    SV_ResetVoiceBudget(clientNum);

    // A non-null result is the refusal text, and a game without the callback accepts everyone. The
    // id is allocated earlier because the game receives it in this call.
    const char *denied = SV_Game()->connectClient ? SV_Game()->connectClient(clientNum, cl->scriptPersId) : nullptr;
    if (refusal)
        *refusal = denied;
    if (denied)
    {
        // A refused client never reaches SV_FreeClient, so its id has to be given back here.
        SV_ReleaseScriptPersId(cl->scriptPersId);
        cl->scriptPersId = 0;
        return false;
    }

    Com_PrintDevChannel(CON_CHANNEL_SERVER, "Going from CS_FREE to CS_CONNECTED for %s (num %i guid \"%s\")\n",
                        cl->name, clientNum, cl->guid);
    // Set only after the game has accepted, so a refused slot never counts as connected.
    cl->state = CS_CONNECTED;
    cl->lastPacketTime = svs.time;
    cl->lastConnectTime = svs.time;
    cl->nextSnapshotTime = svs.time;
    SV_UserinfoChanged(cl);
    cl->gamestateMessageNum = -1;
    return true;
}

// Releases what the slot holds but leaves its state and network channel alone, which lets
// SV_DropClient still send to the client afterwards. The game is told first, while the user info
// and script id are still there.
void SV_FreeClient(ServerClient *cl)
{
    SV_CloseDownload(cl);
    if (sv.state == SS_GAME && SV_Game()->disconnectClient)
        SV_Game()->disconnectClient(SV_ClientNum(cl));
    SV_SetUserinfo(SV_ClientNum(cl), "");
    SV_ReleaseScriptPersId(cl->scriptPersId);
    cl->scriptPersId = 0;
}

// Frees the occupied slots without the notices of SV_DropClient and without changing their states.
void SV_FreeAllClients()
{
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            SV_FreeClient(&svs.clients[i]);
}

void SV_DropClient(ServerClient *cl, const char *reason)
{
    // A slot that is already a zombie has been freed, so a second drop must not release it again
    // or repeat the notices.
    if (cl->state == CS_ZOMBIE)
        return;
    const int clientNum = SV_ClientNum(cl);
    const int oldState = cl->state;
    // The notices below name the player: keep the name the free clears.
    char name[sizeof(cl->name)];
    I_strncpyz(name, sizeof(name), cl->name);
    char why[MAX_STRING_CHARS];
    I_strncpyz(why, sizeof(why), reason ? reason : "");

    cl->pendingDropReason = nullptr;
    Com_PrintDevChannel(CON_CHANNEL_SERVER, "Going to CS_ZOMBIE from %i for %s\n", oldState, name);
    SV_FreeClient(cl);
    cl->state = CS_ZOMBIE;

    if (!cl->gentity)
        SV_ReleaseChallengeForAddress(&cl->netchan.peer);

    bool localized = false;
    if (Dvar_ReadBoolByName("loc_translate") && strlen(why) >= 2)
        localized = Loc_Lookup(why) != nullptr;

    // The other players see a plain disconnect as EXE_LEFTGAME. The log line and the message to
    // the client itself keep the original reason.
    const char *visible = I_CompareNoCase(why, "EXE_DISCONNECTED") == 0 ? "EXE_LEFTGAME" : why;
    SV_QueueServerCommand(nullptr, SV_CMD_CAN_IGNORE, "%c \"\x15%s^7 %s%s\"", 'e', name, localized ? "\x14" : "",
                          visible);
    Com_PrintDevChannel(CON_CHANNEL_SERVER, "%i:%s %s\n", clientNum, name, why);
    SV_QueueServerCommand(nullptr, SV_CMD_RELIABLE, "%c %d", 'K', clientNum);

    // Decided by the old state, since the slot is a zombie by now. A client that hadn't entered
    // the world gets a connectionless packet, an active one a reliable command.
    if (oldState != CS_ACTIVE)
        NET_SendConnectionlessText(NS_SERVER, &cl->netchan.peer, va("disconnect %s", why));
    else if (localized)
        SV_QueueServerCommand(cl, SV_CMD_RELIABLE, "%c \"%s\"", 'w', why);
    else
        SV_QueueServerCommand(cl, SV_CMD_RELIABLE, "%c \"%s^7 %s\"", 'w', name, why);

    // Counted after the slot became a zombie, so the last player to leave brings it to 0 and makes
    // a heartbeat due at once.
    if (SV_CountConnectedClients() == 0)
        svs.nextHeartbeatTime = INT32_MIN;
}

void SV_ClientEnterWorld(ServerClient *cl, const UserCmd *cmd)
{
    const int clientNum = SV_ClientNum(cl);
    Com_PrintDevChannel(CON_CHANNEL_SERVER, "Going from CS_CLIENTLOADING to CS_ACTIVE for %s\n", cl->name);
    cl->state = CS_ACTIVE;
    cl->gentity = SV_GentityNum(clientNum);
    if (cl->gentity)
        cl->gentity->s.number = clientNum;
    // No earlier snapshot exists to serve as a delta base, so the first one has to be sent whole.
    cl->deltaMessage = -1;
    cl->nextSnapshotTime = svs.time;
    cl->lastUsercmd = *cmd;

    uint8_t *gameClient = SV_GameClientNum(clientNum);
    if (gameClient)
    {
        int connected = GAME_CLIENT_CONNECTED;
        // The field is reached through an offset because its place in the game's client structure
        // is known only at run time. memcpy makes no demand on its alignment.
        memcpy(gameClient + sv.clientLayout.connectedOffset, &connected, sizeof(connected));
        reinterpret_cast<PlayerState *>(gameClient)->pm_type = PM_TYPE_INTERMISSION_START;
    }
    // Comes last, so the game's begin code finds the slot active, the entity numbered and the
    // connected mark set.
    if (SV_Game()->beginClient)
        SV_Game()->beginClient(clientNum);
    // The game's begin sends the player's script object its "begin" notify.
}
