// The player fields of scripts; see g_scr_fields.h.
#include "server_game/g_scr_fields.h"

#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "server/sv_local.h"
#include "server_game/g_client.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_precache.h"
#include "server_game/g_spawn.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
// Connects a script's reads and writes of player fields to the GameClient, its entity and its
// player state. Scr_SetClientField and Scr_GetClientField take a row index of g_clientFields and
// call that row's accessor, or fall back to a generic access by type and offset where the accessor
// is null. Setters take the new value from script parameter 0 and getters push the script's
// result. G_AddClientScriptFields registers the rows under their index, so table order, registered
// id and dispatch have to agree.
constexpr int EF_INTERMISSION_TOGGLE = 0x2;

// The client must be an element of g_clients: its position there is also its entity number, so
// g_clients + 3 gives g_entities[3].
gentity *ClientEntity(GameClient *client)
{
    return &g_entities[client - g_clients];
}

// Fills the setter column of rows that scripts may not write. A null there would mean a generic
// write instead, which for "name" would land at offset 0 of GameClient.
void ReadOnlyField(GameClient *, const ClientFieldDef *field)
{
    Scr_Error("player field %s is read-only", field->name);
}

void GetName(GameClient *client, const ClientFieldDef *)
{
    // One byte longer than the session's array, so a name that fills the array without a
    // terminator still ends inside the buffer.
    char name[sizeof(client->sess.cs.name) + 1];
    memcpy(name, client->sess.cs.name, sizeof(client->sess.cs.name));
    name[sizeof(client->sess.cs.name)] = 0;
    Scr_PushResultString(name);
}

// A string parameter's text for a message ("" for the empty id).
const char *ParamText(ScrStringId id)
{
    return id ? Scr_StringText(id) : "";
}

void SetSessionTeam(GameClient *client, const ClientFieldDef *)
{
    const ScrStringId id = Scr_ReadParamStringId(0);
    int team;
    if (id == G_ConstScriptString(G_CONST_AXIS))
        team = TEAM_AXIS;
    else if (id == G_ConstScriptString(G_CONST_ALLIES))
        team = TEAM_ALLIES;
    else if (id == G_ConstScriptString(G_CONST_SPECTATOR))
        team = TEAM_SPECTATOR;
    else if (id == G_ConstScriptString(G_CONST_NONE))
        team = TEAM_FREE;
    else
    {
        Scr_Error("'%s' is an illegal sessionteam string. Must be allies, axis, none, or spectator.", ParamText(id));
        // Leaves with the old team kept; going on would store a team that no branch assigned.
        return;
    }
    // Stored before the userinfo and sorting calls below, so that they run with the new team in
    // the session.
    client->sess.cs.team = team;
    const int index = static_cast<int>(client - level.clients);
    if (index < 0 || index >= MAX_GAME_CLIENTS)
    {
        Scr_Error("client is not pointing to the level.clients array");
        return;
    }
    G_ApplyClientUserinfo(index);
    G_SortConnectedClients();
}

// Reverse of the team setters, shared by sessionteam and headiconteam. TEAM_FREE and any unlisted
// number come out as "none", so a result is pushed in every case.
ScrStringId TeamName(int team)
{
    switch (team)
    {
    case TEAM_AXIS:
        return G_ConstScriptString(G_CONST_AXIS);
    case TEAM_ALLIES:
        return G_ConstScriptString(G_CONST_ALLIES);
    case TEAM_SPECTATOR:
        return G_ConstScriptString(G_CONST_SPECTATOR);
    default:
        return G_ConstScriptString(G_CONST_NONE);
    }
}

void GetSessionTeam(GameClient *client, const ClientFieldDef *)
{
    Scr_PushResultStringId(TeamName(client->sess.cs.team));
}

// The position in this array is the stored state number, for setter and getter alike, so the order
// must match the SESS_STATE_ constants.
const GameConstString kSessionStates[4] = {G_CONST_PLAYING, G_CONST_DEAD, G_CONST_SPECTATOR, G_CONST_INTERMISSION};

void SetSessionState(GameClient *client, const ClientFieldDef *)
{
    const ScrStringId id = Scr_ReadParamStringId(0);
    for (int state = 0; state < 4; ++state)
    {
        if (id != G_ConstScriptString(kSessionStates[state]))
            continue;
        client->sess.sessionState = state;
        // The bit is flipped, not set, so it marks a new assignment and not the state itself: two
        // assignments of "intermission" in a row take it from 0 to 2 and back to 0.
        if (state == SESS_STATE_INTERMISSION)
            client->ps.eFlags ^= EF_INTERMISSION_TOGGLE;
        return;
    }
    Scr_Error("'%s' is an illegal sessionstate string. Must be playing, dead, spectator, or intermission.",
              ParamText(id));
}

void GetSessionState(GameClient *client, const ClientFieldDef *)
{
    const int state = client->sess.sessionState;
    // A state outside the four names pushes no result, which also keeps the array index in range.
    if (state >= 0 && state < 4)
        Scr_PushResultStringId(G_ConstScriptString(kSessionStates[state]));
}

// Keeps the session's maximum, the two player stats and the entity's health in step. Current
// health is only ever lowered: with health 100 a maximum of 50 makes it 50, while health 30 under
// a maximum of 200 stays 30. Values below 1 are stored as 1.
void SetMaxHealth(GameClient *client, const ClientFieldDef *)
{
    int value = Scr_ReadParamInt(0);
    if (value < 1)
        value = 1;
    client->sess.maxHealth = value;
    if (client->ps.stats[0] > value)
        client->ps.stats[0] = value;
    // Runs even when nothing was lowered, so the entity's health always ends equal to the player
    // state's.
    ClientEntity(client)->health = client->ps.stats[0];
    client->ps.stats[2] = value;
}

void SetScore(GameClient *client, const ClientFieldDef *)
{
    client->sess.score = Scr_ReadParamInt(0);
    // The order of clients is refreshed at once. Deaths, kills and assists have no setter, so
    // writing them does not sort.
    G_SortConnectedClients();
}

void SetStatusIcon(GameClient *client, const ClientFieldDef *)
{
    client->sess.statusIcon = G_GetStatusIconIndex(Scr_ReadParamString(0));
}

// Turns a stored icon index back into its name. Indices count from 1 because 0 means no icon, so
// index 1 is the config string at first itself, and index 0 reads as an empty string.
void PushIconName(int first, int index)
{
    if (!index)
    {
        Scr_PushResultString("");
        return;
    }
    const ScrStringId id = SV_ConfigstringId(first + index - 1);
    Scr_PushResultString(id ? Scr_StringText(id) : "");
}

void GetStatusIcon(GameClient *client, const ClientFieldDef *)
{
    PushIconName(CS_STATUS_ICONS, client->sess.statusIcon);
}

void SetHeadIcon(GameClient *client, const ClientFieldDef *)
{
    ClientEntity(client)->state.iHeadIcon = G_GetHeadIconIndex(Scr_ReadParamString(0));
}

void GetHeadIcon(GameClient *client, const ClientFieldDef *)
{
    const int index = ClientEntity(client)->state.iHeadIcon;
    // The upper bound is inclusive because indices count from 1: MAX_HEAD_ICONS stands for the
    // last slot, first + MAX_HEAD_ICONS - 1.
    if (index >= 0 && index <= MAX_HEAD_ICONS)
        PushIconName(CS_HEAD_ICONS, index);
}

void SetHeadIconTeam(GameClient *client, const ClientFieldDef *)
{
    const ScrStringId id = Scr_ReadParamStringId(0);
    int team;
    if (id == G_ConstScriptString(G_CONST_NONE))
        team = TEAM_FREE;
    else if (id == G_ConstScriptString(G_CONST_ALLIES))
        team = TEAM_ALLIES;
    else if (id == G_ConstScriptString(G_CONST_AXIS))
        team = TEAM_AXIS;
    else if (id == G_ConstScriptString(G_CONST_SPECTATOR))
        team = TEAM_SPECTATOR;
    else
    {
        Scr_Error("'%s' is an illegal head icon team string. Must be none, allies, axis, or spectator.",
                  ParamText(id));
        return;
    }
    ClientEntity(client)->state.iHeadIconTeam = team;
}

void GetHeadIconTeam(GameClient *client, const ClientFieldDef *)
{
    Scr_PushResultStringId(TeamName(ClientEntity(client)->state.iHeadIconTeam));
}

void SetSpectatorClient(GameClient *client, const ClientFieldDef *)
{
    const int value = Scr_ReadParamInt(0);
    // -1 is accepted besides the client numbers 0 to MAX_GAME_CLIENTS - 1; a refused value leaves
    // the earlier one in place.
    if (value < -1 || value >= MAX_GAME_CLIENTS)
    {
        Scr_Error("spectatorclient can only be set to -1, or a valid client number");
        return;
    }
    client->sess.spectatorClient = value;
}

void SetKillCamEntity(GameClient *client, const ClientFieldDef *)
{
    const int value = Scr_ReadParamInt(0);
    if (value < -1 || value >= MAX_GENTITIES)
    {
        Scr_Error("killcamentity can only be set to -1, or a valid entity number");
        return;
    }
    client->sess.killCamEntity = value;
}

// Scripts see seconds as a float while the session holds whole milliseconds, so this row needs
// both accessors: the generic F_FLOAT path would treat the integer's bits as a float.
void SetArchiveTime(GameClient *client, const ClientFieldDef *)
{
    client->sess.archiveTime = G_ArchiveTimeFromSeconds(Scr_ReadParamFloat(0));
}

void GetArchiveTime(GameClient *client, const ClientFieldDef *)
{
    Scr_PushResultFloat(G_ArchiveTimeToSeconds(client->sess.archiveTime));
}

void SetPsOffsetTime(GameClient *client, const ClientFieldDef *)
{
    client->sess.psOffsetTime = Scr_ReadParamInt(0);
}

void GetPsOffsetTime(GameClient *client, const ClientFieldDef *)
{
    Scr_PushResultInt(client->sess.psOffsetTime);
}

void GetPers(GameClient *client, const ClientFieldDef *)
{
    // Without a pers object nothing is pushed.
    if (client->sess.pers)
        Scr_PushResultObject(client->sess.pers);
}
} // namespace

// A row's index is its field id, so "sessionteam" in row 1 is registered as 1 | CLIENT_FIELD_BITS.
// Rows with offset 0 need both accessors, since a null one would send the generic access to the
// start of GameClient. A new row also needs CLIENT_FIELD_COUNT raised.
const ClientFieldDef g_clientFields[CLIENT_FIELD_COUNT] = {
    {"name", 0, F_TEXT, ReadOnlyField, GetName},
    {"sessionteam", 0, F_SCRIPT_STRING, SetSessionTeam, GetSessionTeam},
    {"sessionstate", 0, F_SCRIPT_STRING, SetSessionState, GetSessionState},
    {"maxhealth", offsetof(GameClient, sess.maxHealth), F_INT, SetMaxHealth, nullptr},
    {"score", offsetof(GameClient, sess.score), F_INT, SetScore, nullptr},
    {"deaths", offsetof(GameClient, sess.deaths), F_INT, nullptr, nullptr},
    {"statusicon", 0, F_SCRIPT_STRING, SetStatusIcon, GetStatusIcon},
    {"headicon", 0, F_SCRIPT_STRING, SetHeadIcon, GetHeadIcon},
    {"headiconteam", 0, F_SCRIPT_STRING, SetHeadIconTeam, GetHeadIconTeam},
    {"kills", offsetof(GameClient, sess.kills), F_INT, nullptr, nullptr},
    {"assists", offsetof(GameClient, sess.assists), F_INT, nullptr, nullptr},
    {"hasradar", offsetof(GameClient, hasRadar), F_INT, nullptr, nullptr},
    {"spectatorclient", offsetof(GameClient, sess.spectatorClient), F_INT, SetSpectatorClient, nullptr},
    {"killcamentity", offsetof(GameClient, sess.killCamEntity), F_INT, SetKillCamEntity, nullptr},
    {"archivetime", offsetof(GameClient, sess.archiveTime), F_FLOAT, SetArchiveTime, GetArchiveTime},
    {"psoffsettime", offsetof(GameClient, sess.psOffsetTime), F_INT, SetPsOffsetTime, GetPsOffsetTime},
    {"pers", offsetof(GameClient, sess.pers), F_OBJECT, ReadOnlyField, GetPers},
};

// Seconds are multiplied in float and truncated (0.7 s is 700 ms); NaN is
// 0 and values outside the integer range saturate.
int G_ArchiveTimeFromSeconds(float seconds)
{
    const float msec = seconds * 1000.0f;
    // Tested first because NaN fails both comparisons below and would reach the cast, where the
    // conversion is undefined.
    if (std::isnan(msec))
        return 0;
    // Floats just below 2^31 are 128 apart, so 2147483520 is the last one under it. From there up
    // the result is the largest int, and whatever reaches the cast fits.
    if (msec >= 2147483520.0f)
        return 2147483647;
    if (msec <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<int>(msec);
}

float G_ArchiveTimeToSeconds(int msec)
{
    // The product is formed in double and rounded to float once, so 700 gives the float nearest to
    // 0.7.
    return static_cast<float>(msec * 0.001);
}

void G_AddClientScriptFields()
{
    // The OR acts as an addition only while the row numbers, now 0 to 16, stay clear of the bits
    // in CLIENT_FIELD_BITS.
    for (int i = 0; i < CLIENT_FIELD_COUNT; ++i)
        Scr_AddClassField(SCR_CLASS_ENTITY, g_clientFields[i].name, i | CLIENT_FIELD_BITS);
}

// Expects the bare row number, with CLIENT_FIELD_BITS already removed. Returns 0 without a script
// error for a number outside the table, and 1 otherwise, even when the setter refused the value.
int Scr_SetClientField(GameClient *client, int field)
{
    if (field < 0 || field >= CLIENT_FIELD_COUNT)
        return 0;
    const ClientFieldDef &def = g_clientFields[field];
    if (def.setter)
        def.setter(client, &def);
    else
        Scr_SetGenericField(def.type, reinterpret_cast<uint8_t *>(client), def.offset);
    return 1;
}

void Scr_GetClientField(GameClient *client, int field)
{
    // An unknown field pushes no result and raises no error.
    if (field < 0 || field >= CLIENT_FIELD_COUNT)
        return;
    const ClientFieldDef &def = g_clientFields[field];
    if (def.getter)
        def.getter(client, &def);
    else
        Scr_GetGenericField(def.type, reinterpret_cast<uint8_t *>(client), def.offset);
}
