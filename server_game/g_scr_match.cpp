// Match state, scores, messages, level control, votes and server
// administration for the game scripts; see g_scr_math.h.
#include "server_game/g_scr_math.h"

#include "server_game/g_client.h"
#include "server_game/g_cmds.h"
#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_gametypes.h"
#include "server_game/g_scr_player.h"
#include "server_game/g_spawn.h"

#include "database/db_zone.h"
#include "player/bg_public.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "universal/cmd.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstring>

namespace
{
constexpr int MESSAGE_SIZE = 1024;
// A message command: the letter, the quoted message and " 2" around it. A
// full message does not fit va(); the queued copy keeps 1023 characters.
constexpr int MESSAGE_COMMAND_SIZE = MESSAGE_SIZE + 8;
constexpr int SCRIPT_DVAR_RESERVE = 256;

enum LevelExitState
{
    EXIT_NONE,
    EXIT_MAP_RESTART,
    EXIT_MAP,
    EXIT_LEVEL,
};

// The text as it may stand inside a quoted command argument: a double quote
// would end the argument early, so it becomes an apostrophe, and a final
// backslash would escape the closing quote.
void CopyQuotable(const char *text, char *out, int size)
{
    int i = 0;
    for (; text[i] && i < size - 1; ++i)
        out[i] = text[i] == '"' ? '\'' : text[i];
    out[i] = 0;
    I_DropTrailingBackslashes(out);
}

// The entity of an argument that must be a player.
gentity *PlayerArg(int index)
{
    gentity *entity = Scr_GetEntityArg(index);
    if (entity && !entity->client)
    {
        Scr_ParamError(index, "entity %i is not a player", G_EntityNumber(entity));
        return nullptr;
    }
    return entity;
}

// "axis" 1 or "allies" 2 for the team-score functions; 0 with the error
// raised for any other name.
int ScoreTeamArg(int index)
{
    const char *name = Scr_ReadParamString(index);
    if (!strcmp(name, "axis"))
        return TEAM_AXIS;
    if (!strcmp(name, "allies"))
        return TEAM_ALLIES;
    Scr_ParamError(index, "Illegal team string '%s'. Must be allies, or axis.", name);
    return 0;
}

void SetWinner(const char *value)
{
    char info[MAX_STRING_CHARS];
    SV_GetConfigstring(CS_GAME_INFO, info, sizeof(info));
    if (!I_CompareNoCase(Info_ValueForKey(info, "winner"), value))
        return;
    Info_SetValueForKey(info, "winner", value);
    SV_SetConfigstring(CS_GAME_INFO, info);
}

// The raise of a second level change in one frame; false when one is queued.
bool CheckNoExit()
{
    if (level.exitState == EXIT_NONE)
        return true;
    Scr_Error(level.exitState == EXIT_MAP_RESTART ? "map_restart already called" : "exitlevel already called");
    return false;
}

// The keep-data argument is read before the state is set: a bad one raises
// with the level still free to change, where a set state with no command
// queued would refuse every later level change of the scripts. False with
// the error raised.
bool SetExit(int state, int keepParm)
{
    const int keep = Scr_ParamCount() > keepParm ? Scr_ReadParamInt(keepParm) : 0;
    if (Scr_PendingError())
        return false;
    level.exitState = state;
    level.keepPersistentData = keep;
    SV_SetKeepPersistentData(level.keepPersistentData != 0);
    return true;
}

int ServerId()
{
    return Dvar_LookupByName("sv_serverId") ? Dvar_ReadIntByName("sv_serverId") : 0;
}

void SetVoteTimeString(int time)
{
    SV_SetConfigstring(CS_VOTE_TIME, va("%i %i", time, ServerId()));
}

// A plain map word the server's map command will load: its BSP without fast
// files; with them its zone, or a user map's zone when a mod runs. A map the
// command then refused would leave the level's exit state set, and every
// later level change of the scripts would fail.
bool ScriptMapLoads(const char *name)
{
    if (!G_IsSafeMapName(name))
        return false;
    if (!Dvar_ReadBoolByName("useFastFile"))
        return SV_MapFileExists(name);
    return DB_ZoneFileExists(name, ZONE_LOCATION_LANGUAGE) ||
           (Dvar_ReadStringByName("fs_game")[0] && DB_ZoneFileExists(name, ZONE_LOCATION_USERMAP));
}

// The server republishes its key/value dvars at its next frame, so a dvar
// made public during the level reaches the clients then, not at the next map.
void MarkPublishedDvarsChanged()
{
    dvarChangedFlags |= DVAR_CONFIGSTRING;
}

void SetVoteCountStrings(int yes)
{
    SV_SetConfigstring(CS_VOTE_YES, va("%i", yes));
    SV_SetConfigstring(CS_VOTE_NO, va("%i", g_vote.voteNo));
}
} // namespace

// ---------------------------------------------------------------------------
// Match state and scores

void GScr_logprint()
{
    char line[GAME_LOG_LINE];
    int length = 0;
    line[0] = 0;
    for (int i = 0; i < Scr_ParamCount(); ++i)
    {
        const char *text = Scr_ReadParamString(i);
        const int add = static_cast<int>(strlen(text));
        if (length + add > GAME_LOG_LINE - 1)
            break;
        memcpy(line + length, text, static_cast<size_t>(add) + 1);
        length += add;
    }
    G_WriteGameLogText(line);
}

void GScr_worldentnumber()
{
    Scr_PushResultInt(ENTITYNUM_WORLD);
}

void GScr_getstarttime()
{
    Scr_PushResultInt(level.startTime);
}

void GScr_obituary()
{
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(2));
    const int meansOfDeath = G_MeansOfDeathForName(3);
    // Clients read the victim as a client number: any other entity would be
    // out of their range.
    gentity *victim = PlayerArg(0);
    if (meansOfDeath < 0 || !victim)
        return;
    int attacker = ENTITYNUM_WORLD;
    if (Scr_ParamValueType(1) == SCR_OBJECT && Scr_ParamObjectType(1) == SCR_ENTITY)
        attacker = G_EntityNumber(Scr_GetEntityArg(1));
    const float origin[3] = {};
    gentity *event = G_SpawnEventEntity(origin, EV_OBITUARY);
    event->state.otherEntityNum = G_EntityNumber(victim);
    event->state.attackerEntityNum = attacker;
    event->svFlags = SVF_BROADCAST;
    switch (meansOfDeath)
    {
    case MOD_IMPACT:
    case MOD_MELEE:
    case MOD_HEAD_SHOT:
    case MOD_SUICIDE:
    case MOD_FALLING:
    case MOD_CRUSH:
        event->state.eventParm = meansOfDeath | 0x80;
        break;
    default:
        event->state.eventParm = weapon;
        break;
    }
}

void GScr_isplayer()
{
    const gentity *entity = Scr_GetEntityParam(0);
    Scr_PushResultInt(entity && entity->client ? 1 : 0);
}

void GScr_isplayernumber()
{
    const int number = Scr_ReadParamInt(0);
    Scr_PushResultInt(number >= 0 && number < MAX_GAME_CLIENTS ? 1 : 0);
}

void GScr_setwinningplayer()
{
    gentity *player = PlayerArg(0);
    if (player)
        SetWinner(va("%i", G_EntityNumber(player) + 1));
}

void GScr_setwinningteam()
{
    const char *team = Scr_ReadParamString(0);
    int winner;
    if (!strcmp(team, "allies"))
        winner = -2;
    else if (!strcmp(team, "axis"))
        winner = -1;
    else if (!strcmp(team, "none"))
        winner = 0;
    else
    {
        Scr_ParamError(0, "Illegal team string '%s'. Must be allies, axis, or none.", team);
        return;
    }
    SetWinner(va("%i", winner));
}

void GScr_announcement()
{
    char message[MESSAGE_SIZE];
    Scr_ConstructMessageString(0, Scr_ParamCount() - 1, "Announcement", message, sizeof(message));
    if (Scr_PendingError())
        return;
    I_DropTrailingBackslashes(message);
    char command[MESSAGE_COMMAND_SIZE];
    snprintf(command, sizeof(command), "%c \"%s\" 2", 'c', message);
    GScr_CommandToEveryClient(0, command);
}

void GScr_clientannouncement()
{
    gentity *player = Scr_GetEntityArg(0);
    if (!player)
        return;
    char message[MESSAGE_SIZE];
    Scr_ConstructMessageString(1, Scr_ParamCount() - 1, "Announcement", message, sizeof(message));
    if (Scr_PendingError())
        return;
    I_DropTrailingBackslashes(message);
    char command[MESSAGE_COMMAND_SIZE];
    snprintf(command, sizeof(command), "%c \"%s\" 2", 'c', message);
    SV_GameCommandToClient(G_EntityNumber(player), 0, command);
}

void GScr_getteamscore()
{
    const int team = ScoreTeamArg(0);
    if (team)
        Scr_PushResultInt(level.teamScores[team == TEAM_AXIS ? 0 : 1]);
}

void GScr_setteamscore()
{
    const int team = ScoreTeamArg(0);
    if (!team)
        return;
    const int score = Scr_ReadParamInt(1);
    level.teamScores[team == TEAM_AXIS ? 0 : 1] = score;
    GScr_CommandToEveryClient(0, va("%c %i", team == TEAM_AXIS ? 'G' : 'H', score));
    level.scoreboardDirty = 1;
}

void GScr_setclientnamemode()
{
    const char *mode = Scr_ReadParamString(0);
    if (!strcmp(mode, "auto_change"))
        level.manualNameMode = 0;
    else if (!strcmp(mode, "manual_change"))
        level.manualNameMode = 1;
    else
        Scr_Error("Unknown mode");
}

void GScr_updateclientnames()
{
    if (level.manualNameMode != 1)
    {
        Scr_Error("Only works in [manual_change] mode");
        return;
    }
    for (int i = 0; i < level.maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        GameClient &client = g_clients[i];
        if (client.sess.connected != CON_CONNECTED || !strcmp(client.sess.pendingName, client.sess.cs.name))
            continue;
        I_strncpyz(client.sess.cs.name, sizeof(client.sess.cs.name), client.sess.pendingName);
        G_ApplyClientUserinfo(i);
    }
}

void GScr_getteamplayersalive()
{
    const int team = ScoreTeamArg(0);
    if (!team)
        return;
    int alive = 0;
    for (int i = 0; i < level.maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        const gentity &entity = g_entities[i];
        if (entity.inUse && entity.client && entity.client->sess.cs.team == team && entity.health > 0)
            ++alive;
    }
    Scr_PushResultInt(alive);
}

void GScr_allclientsprint()
{
    if (!Scr_ParamCount())
        return;
    char text[MESSAGE_SIZE];
    CopyQuotable(Scr_ReadParamString(0), text, sizeof(text));
    char command[MESSAGE_COMMAND_SIZE];
    snprintf(command, sizeof(command), "%c \"%s\"", 'e', text);
    GScr_CommandToEveryClient(0, command);
}

void GScr_clientprint()
{
    if (!Scr_ParamCount())
        return;
    gentity *player = Scr_GetEntityArg(0);
    if (!player)
        return;
    char text[MESSAGE_SIZE];
    CopyQuotable(Scr_ReadParamString(1), text, sizeof(text));
    char command[MESSAGE_COMMAND_SIZE];
    snprintf(command, sizeof(command), "%c \"%s\"", 'e', text);
    SV_GameCommandToClient(G_EntityNumber(player), 0, command);
}

// ---------------------------------------------------------------------------
// Level control

void GScr_map_restart()
{
    if (!CheckNoExit())
        return;
    if (!SetExit(EXIT_MAP_RESTART, 0))
        return;
    Cbuf_AddText(0, "fast_restart\n");
}

// The name reaches the command buffer, so only a checked map word that names
// a map the server can load is taken; any other name is ignored as a missing
// map is.
void GScr_map()
{
    const char *name = Scr_ReadParamString(0);
    if (!ScriptMapLoads(name))
        return;
    if (level.exitState != EXIT_NONE)
    {
        Scr_Error(level.exitState == EXIT_MAP ? "map already called" : "exitlevel already called");
        return;
    }
    if (!SetExit(EXIT_MAP, 1))
        return;
    Cbuf_AddText(0, va("map %s\n", name));
}

void GScr_exitlevel()
{
    if (!CheckNoExit())
        return;
    if (!SetExit(EXIT_LEVEL, 0))
        return;
    ExitLevel();
}

void GScr_addtestclient()
{
    SvSharedEntity *entity = SV_AddTestClient();
    if (entity)
        Scr_PushEntity(&g_entities[entity->s.number]);
}

void GScr_makedvarserverinfo()
{
    const char *name = Scr_ReadParamString(0);
    if (!Dvar_NameIsValid(name))
    {
        Scr_ParamError(0, "Dvar %s has an invalid dvar name", name);
        return;
    }
    if (Dvar *dvar = Dvar_LookupByName(name))
    {
        // A password is never published.
        if (!(dvar->flags & (DVAR_SECRET | DVAR_CONFIGSTRING)))
        {
            dvar->flags |= DVAR_CONFIGSTRING;
            MarkPublishedDvarsChanged();
        }
        return;
    }
    char value[MESSAGE_SIZE];
    if (Scr_ParamValueType(1) == SCR_LOCALIZED_STRING)
    {
        Scr_ConstructMessageString(1, Scr_ParamCount() - 1, "Dvar Value", value, sizeof(value));
        if (Scr_PendingError())
            return;
    }
    else
        I_strncpyz(value, sizeof(value), Scr_ReadParamString(1));
    for (char *c = value; *c; ++c)
    {
        if (*c == '"' || static_cast<unsigned char>(*c) == 0x92)
            *c = '\'';
    }
    // Scripts never use up the records the code's own declarations need.
    if (Dvar_Count() >= DVAR_MAX_COUNT - SCRIPT_DVAR_RESERVE)
    {
        Scr_Error("too many dvars");
        return;
    }
    Dvar_DeclareString(name, value, DVAR_CONFIGSTRING | DVAR_EXTERNAL, "Script defined user info dvar");
    MarkPublishedDvarsChanged();
}

void GScr_mapexists()
{
    if (!Scr_ParamCount())
        return;
    const char *name = Scr_ReadParamString(0);
    Scr_PushResultInt(ScriptMapLoads(name) ? 1 : 0);
}

void GScr_isvalidgametype()
{
    if (!Scr_ParamCount())
        return;
    Scr_PushResultInt(Scr_FindGametypeInfo(Scr_ReadParamString(0)) ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Votes

void GScr_setvotestring()
{
    if (!Scr_ParamCount())
        return;
    SV_SetConfigstring(CS_VOTE_STRING, Scr_ReadParamString(0));
    SetVoteTimeString(g_vote.voteTime);
    SetVoteCountStrings(g_vote.voteYes);
}

void GScr_setvotetime()
{
    if (!Scr_ParamCount())
        return;
    SetVoteTimeString(Scr_ReadParamInt(0));
    SetVoteCountStrings(g_vote.voteYes);
}

void GScr_setvoteyescount()
{
    if (!Scr_ParamCount())
        return;
    SetVoteCountStrings(Scr_ReadParamInt(0));
}

void GScr_setvotenocount()
{
    if (!Scr_ParamCount())
        return;
    SV_SetConfigstring(CS_VOTE_NO, va("%i", Scr_ReadParamInt(0)));
}

// ---------------------------------------------------------------------------
// Server administration

void GScr_kick()
{
    if (Scr_ParamCount())
        Cbuf_AddText(0, va("tempBanClient %i\n", Scr_ReadParamInt(0)));
}

void GScr_ban()
{
    if (Scr_ParamCount())
        Cbuf_AddText(0, va("banClient %i\n", Scr_ReadParamInt(0)));
}
