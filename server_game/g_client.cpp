// Game clients: a client's connect, entry into the game, spawn, userinfo and
// disconnect, its view angles, the eye position, voice listeners, and the
// sorted list of connected clients the scoreboard and voting read.
#include "server_game/g_client.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_cmds.h"

#include "server/sv_game.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_turret.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// Names

// A player's name as it may be shown and sent: leading blanks and colour
// codes go, runs of blanks keep three, control bytes go (a name reaches vote
// texts and the log, where 0x14/0x15 would inject localization keys and a
// newline would forge a line), at most 15 characters, never empty.
void G_CleanClientName(const char *in, char *out, int outSize)
{
    // The smaller of the two bounds wins, so a caller with a short buffer gets a shorter name and
    // one slot is left for the terminator.
    const int limit = std::min(outSize - 1, MAX_CLIENT_NAME - 1);
    int length = 0;
    int blanks = 0;
    for (const char *p = in; *p && length < limit; ++p)
    {
        // Tested as unsigned: as a negative char, a byte above 0x7F would compare below 0x20 and
        // be dropped as a control byte.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '^')
        {
            // The caret and the character after it go together, so "^1Bob" gives "Bob". A caret
            // that ends the text goes alone, because skipping past it would step over the
            // terminator.
            if (p[1])
                ++p;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            continue;
        if (c == ' ')
        {
            // A leading blank is skipped before it is counted. Otherwise the fourth and later
            // blanks of a run are dropped. Colour codes and control bytes do not reset the count,
            // so blanks on both sides of a code are one run.
            if (length == 0 || ++blanks > 3)
                continue;
        }
        else
        {
            blanks = 0;
        }
        out[length++] = static_cast<char>(c);
    }
    out[length] = 0;
    if (!length)
        I_strncpyz(out, outSize, "UnnamedPlayer");
}

// ---------------------------------------------------------------------------
// Userinfo

void G_ApplyClientUserinfo(int clientNum)
{
    gentity *entity = &g_entities[clientNum];
    GameClient *client = entity->client;
    if (!client)
        return;
    char userinfo[MAX_INFO_STRING];
    SV_GetUserinfo(clientNum, userinfo, sizeof(userinfo));
    // A userinfo holding a quote or a semicolon is replaced whole, so the other keys go with it
    // and the player is called "badinfo".
    if (strchr(userinfo, '"') || strchr(userinfo, ';'))
        I_strncpyz(userinfo, sizeof(userinfo), "\\name\\badinfo");

    // G_ConnectClient reads this flag right after calling here, to decide whether its admission
    // checks apply.
    client->sess.localClient = SV_IsClientLocalAddress(clientNum) ? 1 : 0;
    client->sess.predictItems = atoi(Info_ValueForKey(userinfo, "cg_predictItems")) != 0;

    char name[MAX_CLIENT_NAME];
    G_CleanClientName(Info_ValueForKey(userinfo, "name"), name, sizeof(name));
    // The pending name follows the userinfo in every case. The visible name is held back only for
    // a connected client in manual name mode, so a client still connecting gets its name at once
    // in either mode.
    I_strncpyz(client->sess.pendingName, sizeof(client->sess.pendingName), name);
    if (!(level.manualNameMode && client->sess.connected == CON_CONNECTED))
        I_strncpyz(client->sess.cs.name, sizeof(client->sess.cs.name), name);
}

// ---------------------------------------------------------------------------
// Connect, begin, disconnect

static void G_ReleaseUseTarget(GameClient *client)
{
    // Run this before a client record is cleared: the memset would wipe the handle without passing
    // through G_SetEntityHandle.
    G_SetEntityHandle(&client->useTarget, nullptr);
}

// A refused client never entered the game: its entity is freed and its
// record left disconnected, so that no sort lists it as connecting.
static const char *G_RefuseClient(gentity *entity, GameClient *client, const char *reason)
{
    G_ReleaseEntity(entity);
    client->sess.connected = CON_DISCONNECTED;
    memset(&client->sess.cs, 0, sizeof(client->sess.cs));
    return reason;
}

// Resets the slot, reads the userinfo, applies the admission checks and only then tells the
// scripts. A refused client therefore never reaches the connect callback, and each refusal goes
// out through G_RefuseClient.
const char *G_ConnectClient(int clientNum, uint16_t scriptPersId)
{
    gentity *entity = &g_entities[clientNum];
    // Taken from the array, since the entity's own client pointer is only set further down.
    GameClient *client = &g_clients[clientNum];
    G_ReleaseUseTarget(client);
    memset(client, 0, sizeof(*client));
    G_ResetAnimClientInfo(clientNum);

    client->sess.connected = CON_CONNECTING;
    client->sess.pers = scriptPersId;
    client->sess.cs.team = TEAM_FREE;
    client->sess.sessionState = SESS_STATE_SPECTATOR;
    // Zero is a valid client number, so the cleared record would read as following client 0. These
    // fields need -1 to mean nobody.
    client->sess.followClient = -1;
    client->sess.spectatorClient = -1;
    client->sess.killCamEntity = -1;
    client->lastCompassPick = ENTITYNUM_NONE;

    G_PrepareEntitySlot(entity);
    entity->handler = ENT_HANDLER_NULL;
    entity->client = client;
    entity->state.clientNum = clientNum;
    // The memset left both speed factors at 0, so they are set to the neutral 1.
    client->sess.moveSpeedScale = 1.0f;
    client->ps.moveSpeedScaleMultiplier = 1.0f;
    client->sess.cs.clientIndex = clientNum;
    client->ps.clientNum = clientNum;

    G_ApplyClientUserinfo(clientNum);

    // A local client skips the ban, the password and the developer check. For the others the ban
    // is tested first, so a banned client with a wrong password is told of the ban.
    if (!client->sess.localClient)
    {
        char userinfo[MAX_INFO_STRING];
        SV_GetUserinfo(clientNum, userinfo, sizeof(userinfo));
        if (G_IsAddressFiltered(SV_GetClientAddressText(clientNum)))
            return G_RefuseClient(entity, client, "GAME_BANNED");
        // An empty password, or "none" in any letter case, leaves the server open. Any other
        // password must match the client's exactly, letter case included.
        const char *password = g_password ? g_password->current.string : "";
        if (password[0] && I_CompareNoCase(password, "none") != 0 &&
            strcmp(password, Info_ValueForKey(userinfo, "password")) != 0)
            return G_RefuseClient(entity, client, "GAME_INVALIDPASSWORD");
        if (Dvar_ReadIntByName("developer"))
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "Clients can't connect if the server is in developer mode\n");
            return G_RefuseClient(entity, client, "GAME_INVALIDSERVER");
        }
    }

    // Scripts see the client while it is still connecting. The sort follows, so a team or score
    // set in the callback counts in the list.
    G_RunPlayerCallback(GCB_PLAYER_CONNECT, clientNum);
    G_SortConnectedClients();
    return nullptr;
}

// Moves a client from connecting to connected. The sort has to be repeated because connected
// clients go ahead of connecting ones and only connected ones count as voters. Scripts waiting on
// "begin" are notified last, after the list is up to date.
void G_BeginClient(int clientNum)
{
    GameClient *client = &g_clients[clientNum];
    client->sess.connected = CON_CONNECTED;
    client->ps.pm_type = PM_TYPE_INTERMISSION_START;
    G_SortConnectedClients();
    Scr_NotifyEntityNamed(clientNum, "begin", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
}

// Undoes a connection in stages: scripts are told while the client's data is still in place, then
// what refers to the client is detached, and at the end the record is marked disconnected and the
// list rebuilt. An entity without a client is ignored.
void G_DisconnectClient(int clientNum)
{
    gentity *entity = &g_entities[clientNum];
    GameClient *client = entity->client;
    if (!client)
        return;
    // Read once, so that the menu response and the disconnect callback are either both sent or
    // both skipped.
    const bool scripts = G_LevelScriptsActive();
    if (scripts)
        Scr_NotifyEntityNamed(clientNum, "menuresponse", SCR_NOTIFY_NO_ENTITY, "-1", "disconnect");
    // Spectators watching this client are released before its record is cleared, so none is left
    // following an empty slot.
    for (int i = 0; i < level.maxclients; ++i)
    {
        GameClient &other = g_clients[i];
        if (other.sess.connected == CON_CONNECTED && other.sess.sessionState == SESS_STATE_SPECTATOR &&
            other.sess.followClient == clientNum)
            G_LeaveFollowMode(&g_entities[i]);
    }
    HudElem_FreeForClient(clientNum);
    G_VoteClientLeft(clientNum);
    if (scripts)
        G_RunPlayerCallback(GCB_PLAYER_DISCONNECT, clientNum);
    // The entity may already be free by now. The client pointer was read at the top, so the writes
    // below do not depend on what the release does to the entity.
    if (entity->inUse)
        G_ReleaseEntity(entity);
    G_ReleaseUseTarget(client);
    // This must come before the sort, which leaves out only clients marked disconnected.
    client->sess.connected = CON_DISCONNECTED;
    memset(&client->sess.cs, 0, sizeof(client->sess.cs));
    G_ResetAnimClientInfo(clientNum);
    G_SortConnectedClients();
}

// ---------------------------------------------------------------------------
// Spawn

void G_SpawnClient(gentity *entity, const float *origin, const float *angles)
{
    GameClient *client = entity->client;
    if (!client)
        return;
    const int number = G_EntityNumber(entity);
    if (number >= MAX_GENTITIES)
        Com_Error(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    // The entity comes off its turret, its tag links and the world while its old state is still
    // there; the lines below overwrite that state.
    G_ClientLeaveTurret(entity);
    G_EntityUnlinkTags(entity);
    G_UnlinkEntity(entity);

    entity->state.groundEntityNum = ENTITYNUM_NONE;
    Scr_SetString(&entity->classname, G_ConstScriptString(G_CONST_PLAYER));
    entity->svFlags = SVF_NOCLIENT;
    entity->clipMask = CLIENT_CLIP_MASK;
    entity->contents = G_ClientContents(client);
    entity->handler = ENT_HANDLER_CLIENT_SPECTATOR;
    // Attractors a script gave the player stay his: the mark is how freeing
    // his entity finds them.
    entity->flags = 0x1000 | (entity->flags & FL_MISSILE_ATTRACTOR);
    // The box is 30 wide and 70 high with its bottom at 0, so the entity's origin lies at the
    // player's feet.
    const float mins[3] = {-15.0f, -15.0f, 0.0f};
    const float maxs[3] = {15.0f, 15.0f, 70.0f};
    Vec3_Copy(mins, entity->mins);
    Vec3_Copy(maxs, entity->maxs);

    // The record is cleared; what a respawn keeps comes back.
    const ClientSession savedSession = client->sess;
    // These values lie outside the session, so each needs its own copy to survive the memset.
    const int savedFlags = client->ps.eFlags;
    const int savedSpawnCount = client->ps.stats[4];
    const int savedAntilag = client->antilagTime;
    G_ReleaseUseTarget(client);
    memset(client, 0, sizeof(*client));
    client->sess = savedSession;
    client->antilagTime = savedAntilag;
    // Of the old flags only 0x100000 and 0x2 survive, and 0x2 is flipped, so it differs from one
    // spawn to the next. For example 0x100302 becomes 0x100000, and the spawn after that gives
    // 0x100002.
    client->ps.eFlags = (savedFlags & 0x100002) ^ 0x2;
    // Has to follow the restored session, since maximum health is kept there and the player state
    // was just cleared.
    client->ps.stats[2] = client->sess.maxHealth;
    client->ps.stats[4] = savedSpawnCount + 1;
    client->sess.cs.attachedVehEntNum = ENTITYNUM_NONE;
    client->ps.clientNum = number;
    client->ps.viewlocked_entNum = ENTITYNUM_NONE;
    // The restored session brings back the old follow target, so it is reset again here.
    client->sess.followClient = -1;
    client->lastCompassPick = ENTITYNUM_NONE;

    // The latest command must be in the session before the view angles are set, because
    // G_SetClientViewAngles measures its offsets against the command's angles.
    SV_GetClientUsercmd(number, &client->sess.cmd);
    client->ps.viewHeightCurrent = 60.0f;
    client->ps.viewHeightTarget = 60;
    client->ps.viewHeightLerpTime = 0;
    client->ps.dofNearBlur = 6.0f;
    client->ps.dofFarBlur = 1.8f;
    client->ps.spreadOverride = 0;
    client->ps.spreadOverrideState = 0;
    client->ps.throwBackGrenadeTimeLeft = 0;
    client->ps.throwBackGrenadeOwner = ENTITYNUM_NONE;
    client->ps.groundEntityNum = ENTITYNUM_NONE;

    for (int i = 0; i < 3; ++i)
    {
        // The trajectory base, the entity and the player state each hold the position, and all
        // three must agree.
        entity->state.lerp.pos.trBase[i] = origin[i];
        entity->state.lerp.pos.trDelta[i] = 0.0f;
        entity->currentOrigin[i] = origin[i];
        client->ps.origin[i] = origin[i];
    }
    client->ps.pm_flags |= 0x400;
    G_SetClientViewAngles(entity, angles);

    client->buttons = client->sess.cmd.buttons;
    client->inactivityTime = G_InactivityDeadline(g_inactivity ? g_inactivity->current.integer : 0);
    client->spawnTime = level.time;
    client->sess.cmd.serverTime = level.time;
    // The first command starts 100 ms behind the level time: at level time 5000 the command is
    // stamped 5000 and the player state 4900, which leaves the think below 100 ms to move through.
    client->ps.commandTime = level.time - 100;
    // The mark covers just the two calls below and has to be cleared after them, or later thinks
    // would count as part of a spawn.
    level.spawningClient = 1;
    G_FinishClientFrame(entity);
    G_ClientThinkCommand(&client->sess.cmd, entity);
    level.spawningClient = 0;
    // Copied last, so the entity state takes in what the think changed in the player state.
    BG_FillEntityStateFromPlayer(&client->ps, &entity->state, true, nullptr);
}

// ---------------------------------------------------------------------------
// View angles and the eye

static float G_ClampAngleWithin(float angle, float centre, float range)
{
    // The signed difference makes the test work across the 360 degree wrap. Angle 200 around
    // centre 10 with range 85 differs by -170, so the result is 10 - 85 = -75. An angle of 350
    // differs by -20 and is returned unchanged.
    const float delta = Angle_Delta180(angle, centre);
    if (delta > range)
        return centre + range;
    if (delta < -range)
        return centre - range;
    return angle;
}

// Sets the view by changing the offset between the player's command angles and his view, since the
// command angles come from the client. The entity must have a client.
void G_SetClientViewAngles(gentity *entity, const float *angles)
{
    GameClient *client = entity->client;
    PlayerState *ps = &client->ps;
    float wanted[3] = {angles[0], angles[1], angles[2]};
    // A prone player's yaw and pitch are held near the directions his body lies in. Either bit of
    // 0x300 lifts the limit.
    if ((ps->pm_flags & 0x1) && !(ps->eFlags & 0x300))
    {
        const Dvar *yawCap = Dvar_LookupByName("bg_prone_yawcap");
        wanted[1] = G_ClampAngleWithin(wanted[1], ps->proneDirection, yawCap ? yawCap->current.value : 85.0f);
        wanted[0] = G_ClampAngleWithin(wanted[0], ps->proneTorsoPitch, 45.0f);
    }
    for (int i = 0; i < 3; ++i)
    {
        // Command angles are 16 bit fractions of a turn: 16384 is 90 degrees, and a wanted angle
        // of 100 then stores an offset of 10. The mask folds negative values into range, so -16384
        // reads as 270.
        const float commandAngle = static_cast<float>(client->sess.cmd.angles[i] & 0xFFFF) * (360.0f / 65536.0f);
        ps->delta_angles[i] = Angle_Delta180(wanted[i], commandAngle);
        entity->currentAngles[i] = wanted[i];
        ps->viewangles[i] = wanted[i];
    }
}

void G_GetPlayerViewOrigin(const PlayerState *ps, float *origin)
{
    // A player on a turret looks from the gun's seat; a turret without a
    // model has no seat, and the player keeps his own eye.
    const int turretNum = ps->viewlocked_entNum;
    // The range test comes before the array access, so ENTITYNUM_NONE or a negative number never
    // indexes the entities.
    if ((ps->eFlags & EF_MOUNTED) && turretNum >= 0 && turretNum < ENTITYNUM_WORLD &&
        G_EntityHasModelInstance(&g_entities[turretNum]))
    {
        // A turret that has a model must have this tag; without it the level is dropped.
        if (!G_TurretTagWorldOrigin(&g_entities[turretNum], "tag_player", origin))
            Com_Error(ERR_DROP, "G_GetPlayerViewOrigin: Couldn't find [tag_player] on turret\n");
        return;
    }
    BG_CalcPlayerEyeOrigin(level.time, origin, ps);
}

// ---------------------------------------------------------------------------
// Teams and the sorted list

bool G_OnSameTeam(const gentity *a, const gentity *b)
{
    // Players without a team are never team mates, not even of each other, and an entity without a
    // client is on no one's side.
    return a->client && b->client && a->client->sess.cs.team != TEAM_FREE &&
           a->client->sess.cs.team == b->client->sess.cs.team;
}

// Connected before connecting, spectators last by number, others by score
// (higher first) then deaths (fewer first); ties go by client number so the
// scoreboard and the "last connected" picks are the same on every build.
static bool G_SortsBefore(int a, int b)
{
    const ClientSession &ca = g_clients[a].sess;
    const ClientSession &cb = g_clients[b].sess;
    // Exactly one of the two is connecting here, so a goes first when that one is b.
    if ((ca.connected == CON_CONNECTING) != (cb.connected == CON_CONNECTING))
        return cb.connected == CON_CONNECTING;
    const bool sa = ca.cs.team == TEAM_SPECTATOR;
    const bool sb = cb.cs.team == TEAM_SPECTATOR;
    if (sa != sb)
        return sb;
    // Spectators skip the score and go by number alone. For the others, 10 points with 3 deaths
    // goes ahead of 10 points with 5.
    if (!sa)
    {
        if (ca.score != cb.score)
            return ca.score > cb.score;
        if (ca.deaths != cb.deaths)
            return ca.deaths < cb.deaths;
    }
    // A client compared with itself gives false, which std::sort requires. Distinct numbers never
    // tie, so the unstable sort still has just one possible result.
    return a < b;
}

// Rebuilds the list and both counts from scratch. It has to run after a change to a client's
// connection, team, score or deaths for the order to show it.
void G_SortConnectedClients()
{
    level.numConnectedClients = 0;
    level.numVotingClients = 0;
    for (int i = 0; i < level.maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        const ClientSession &sess = g_clients[i].sess;
        if (sess.connected == CON_DISCONNECTED)
            continue;
        // Connecting clients are listed too, but the voter count below takes only connected ones
        // outside the spectator team. Players without a team count as voters.
        level.sortedClients[level.numConnectedClients++] = i;
        if (sess.connected == CON_CONNECTED && sess.cs.team != TEAM_SPECTATOR)
            ++level.numVotingClients;
    }
    std::sort(level.sortedClients, level.sortedClients + level.numConnectedClients, G_SortsBefore);
    level.scoreboardDirty = 1;
}

// ---------------------------------------------------------------------------
// Voice

void G_SelectVoiceListeners(gentity *talker, bool *listens)
{
    GameClient *talking = talker->client;
    if (!talking)
        return;
    // The talk time is stamped even when nobody turns out to hear the talker.
    talking->lastTalkTime = level.time;
    const bool global = g_voiceGlobal && g_voiceGlobal->current.enabled;
    const bool deadChat = g_voiceDeadChat && g_voiceDeadChat->current.enabled;
    const bool localEcho = g_voiceLocalEcho && g_voiceLocalEcho->current.enabled;
    const float parabolicRadius = Dvar_ReadFloatByName("perk_parabolicRadius");
    const float parabolicAngle = Dvar_ReadFloatByName("perk_parabolicAngle");
    for (int i = 0; i < level.maxclients; ++i)
    {
        // Every slot starts as not listening, so each continue below is a refusal.
        listens[i] = false;
        gentity *listener = &g_entities[i];
        GameClient *hearing = listener->client;
        if (!listener->inUse || !hearing)
            continue;
        // The team test falls away for global voice, for a listener in intermission and for a
        // talker without a team. Otherwise a listener on another team needs the perk tested below.
        if (!global && hearing->sess.sessionState != SESS_STATE_INTERMISSION && talking->sess.cs.team != TEAM_FREE &&
            talking->sess.cs.team != hearing->sess.cs.team)
        {
            bool parabolic = false;
            if (hearing->ps.perks & 0x200)
            {
                float delta[3];
                Vec3_Subtract(talking->ps.origin, hearing->ps.origin, delta);
                const float distance = Vec3_Length(delta);
                if (distance <= parabolicRadius)
                {
                    float forward[3];
                    Angles_ToVectors(hearing->ps.viewangles, forward, nullptr, nullptr);
                    // The cosine of the angle between the listener's view and the talker. At
                    // distance 0 there is no direction to divide out, so the talker counts as
                    // straight ahead.
                    const float cosine = distance > 0.0f ? Vec3_Dot(delta, forward) / distance : 1.0f;
                    // The angle is measured to each side of the view. With 60 the limit is 0.5, so
                    // a talker 45 degrees off (0.71) is heard and one 70 degrees off (0.34) is
                    // not.
                    parabolic = cosine >= std::cos(parabolicAngle * static_cast<float>(M_PI) / 180.0f);
                }
            }
            if (!parabolic)
                continue;
        }
        // Passing the team test is not enough: both must be in the same session state, or one of
        // them dead with dead chat on. A playing talker is not heard by a spectator.
        const bool sameState = talking->sess.sessionState == hearing->sess.sessionState;
        const bool eitherDead = talking->sess.sessionState == SESS_STATE_DEAD ||
                                hearing->sess.sessionState == SESS_STATE_DEAD;
        if (!sameState && !(eitherDead && deadChat))
            continue;
        if (listener == talker && !localEcho)
            continue;
        listens[i] = SV_ClientAcceptsVoiceFrom(i, G_EntityNumber(talker));
    }
}
