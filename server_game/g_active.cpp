// The client think: each user command of a client runs the shared player
// move on the server and the game applies what it produced (entity state,
// events, touches, inactivity). Also the client's part of the game frame, its
// end of frame, trigger touches, the compass pick and the snapshot copy.
#include "server_game/g_scr_player.h"
#include "server_game/g_vehicle.h"
#include "server_game/g_client.h"
#include "server_game/g_cmds.h"
#include "server_game/g_combat.h"
#include "server_game/g_use.h"

#include "player/bg_weapons.h"
#include "player/pm_local.h"
#include "server/sv_game.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_missile.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_turret.h"
#include "server_game/g_weapon_fire.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
// Move types the think sets.
constexpr int PMT_NORMAL = 0;
constexpr int PMT_FROZEN = 1;
constexpr int PMT_NOCLIP = 2;
constexpr int PMT_UFO = 3;
constexpr int PMT_SPECTATOR = 4;
constexpr int PMT_INTERMISSION = 5;
constexpr int PMT_LASTSTAND = 6;
// This number and those above it count as dead: G_ClientThinkCommand picks the clip mask with a
// less-than test and G_DamageFeedback stops on greater-or-equal, so a move type for a living
// player needs a lower number.
constexpr int PMT_DEAD = 7;
constexpr int PMT_DEAD_FROZEN = 8;

// Buttons the think reads.
constexpr int BUTTONS_HOLD = 0x28;         // use and reload: held across a spawn
constexpr int BUTTONS_ACTIVITY = 0x401;    // attack, jump
// The bits that stay in the client's button fields while it selects a location. Neither the
// confirm nor the cancel bit is among them.
constexpr int BUTTONS_LOCATION_KEEP = 0x1300;
constexpr int BUTTON_LOCATION_CONFIRM = 0x10000;
constexpr int BUTTON_LOCATION_CANCEL = 0x20000;

// The events the server game acts on are the shared ones (player/bg_public.h);
// the landing pains are a range of them.
constexpr int EV_LANDING_PAIN_FIRST = 106;
constexpr int EV_LANDING_PAIN_LAST = 134;
constexpr int DAMAGE_NO_PROTECTION = 0x20;

// The event ring of a player state (4 slots) and how far back and ahead of
// the current sequence an old one may lie.
constexpr int EVENT_RING = 4;
constexpr int EVENT_AHEAD_WINDOW = 64;
constexpr int EVENT_SEQUENCE_WRAP = 256;

// Trigger contents and the touch list.
constexpr int TRIGGER_CONTENTS = 0x405c0008;
constexpr int MAX_TOUCH_CANDIDATES = 1024;

// An archive step of the spectator's search.
constexpr int ARCHIVE_SEARCH_STEP_MSEC = 50;

// A null dvar gives the fallback. The integer member is read without a look at the dvar's type, so
// this suits integer dvars only.
int G_DvarInt(const Dvar *dvar, int fallback)
{
    return dvar ? dvar->current.integer : fallback;
}

// A null dvar counts as off.
bool G_DvarOn(const Dvar *dvar)
{
    return dvar && dvar->current.enabled;
}
} // namespace

// Zero contents leave a noclip, ufo or dead client without a solid body. G_FinishClientFrame
// stores the result in the entity, and G_PlayerPushable reads it there, so such clients are not
// pushed apart from others either.
int G_ClientContents(const GameClient *client)
{
    if (client->noclip || client->ufo || client->sess.sessionState == SESS_STATE_DEAD)
        return 0;
    return CONTENTS_BODY;
}

// ---------------------------------------------------------------------------
// Entry points of the server

void G_ClampClientCommandTime(int clientNum, int serverTime)
{
    GameClient *client = &g_clients[clientNum];
    // Only the lower end is limited here. The stored time does not run backwards as long as it is
    // not ahead of the level: a command older than the stored one leaves it as it is.
    if (serverTime < level.time - CLIENT_CMD_BEHIND_MSEC)
        serverTime = level.time - CLIENT_CMD_BEHIND_MSEC;
    // A stored time ahead of the level is stale (a restarted level): it gives way.
    if (serverTime >= client->antilagTime || client->antilagTime > level.time)
        client->antilagTime = serverTime;
}

// Stores the command and, unless g_synchronousClients is on, runs it at once. With that dvar on
// the command only waits in sess.cmd, and G_RunClientFrame runs it once per frame instead.
void G_RunClientThink(int clientNum, const UserCmd *cmd)
{
    gentity *entity = &g_entities[clientNum];
    GameClient *client = entity->client;
    if (!client)
        return;
    // The previous command has to be saved before it is overwritten: the move gets it as
    // previousCmd.
    client->sess.oldcmd = client->sess.cmd;
    client->sess.cmd = *cmd;
    // G_FinishClientFrame compares this with level.time and sets an entity flag once more than
    // 1000 ms have passed without a command.
    client->lastCmdTime = level.time;
    G_SetupServerAnimContext();
    // The stored command is passed, not the caller's const one, because the think may change its
    // serverTime. The limited time is then also what the next call keeps as oldcmd.
    if (!G_DvarOn(g_synchronousClients))
        G_ClientThinkCommand(&client->sess.cmd, entity);
    G_ClearCurrentAnimContext();
}

// Gives the client's own player state, or a zeroed one and 0 when flag 0x4 is not set.
// G_FinishClientFrame sets that flag for a client in play; the spectator's end of frame and a
// taken archived state clear it.
int G_CopyClientStateForSnapshot(int clientNum, PlayerState *out)
{
    const PlayerState &ps = g_clients[clientNum].ps;
    if (!(ps.otherFlags & 0x4))
    {
        memset(out, 0, sizeof(*out));
        return 0;
    }
    // The archive keeps the archival elements; the current ones are the live
    // client's own and are not kept.
    memcpy(out, &ps, sizeof(*out));
    // The walk ends at the first element of type 0, so it relies on the used elements standing at
    // the front without gaps.
    for (int i = 0; i < MAX_HUDELEMS_CURRENT && out->hud.current[i].type; ++i)
        memset(&out->hud.current[i], 0, sizeof(out->hud.current[i]));
    return 1;
}

// ---------------------------------------------------------------------------
// Inactivity

int G_InactivityDeadline(int seconds)
{
    // Any limit the dvar takes: one past the clock's range means never.
    return Double_ToIntSaturated(static_cast<double>(level.time) + seconds * 1000.0);
}

// Renews the deadline on movement, attack or jump, then warns or drops by it. When dropped comes
// back true the client has been dropped, and the caller must not go on with the command.
void G_CheckClientInactivity(gentity *entity, const UserCmd *cmd, bool *dropped)
{
    GameClient *client = entity->client;
    *dropped = false;
    const int seconds = G_DvarInt(g_inactivity, 0);
    if (seconds <= 0)
    {
        // Without a limit each command moves the deadline a minute ahead, so that a limit set
        // later starts from a recent deadline and not from one long past.
        client->inactivityTime = level.time + 60000;
        client->inactivityWarning = 0;
        return;
    }
    if (cmd->moveForward || cmd->moveRight || (cmd->buttons & BUTTONS_ACTIVITY))
    {
        client->inactivityTime = G_InactivityDeadline(seconds);
        client->inactivityWarning = 0;
    }
    // Tested after the deadline is renewed: a local client's times stay current, but it is neither
    // warned nor dropped.
    if (client->sess.localClient)
        return;
    if (level.time > client->inactivityTime)
    {
        SV_GameDropClient(G_EntityNumber(entity), "GAME_DROPPEDFORINACTIVITY");
        *dropped = true;
        return;
    }
    // The flag limits the warning to one per idle spell, since activity clears it above. If the
    // limit is shorter than INACTIVITY_WARNING_MSEC, the warning window is already open when the
    // deadline is set.
    if (level.time > client->inactivityTime - INACTIVITY_WARNING_MSEC && !client->inactivityWarning)
    {
        client->inactivityWarning = 1;
        SV_GameCommandToClient(G_EntityNumber(entity), 0, "c \"GAME_INACTIVEDROPWARNING\"");
    }
}

// ---------------------------------------------------------------------------
// Events

int G_FallDamage(int parameter, int maxHealth)
{
    // The parameter is a percentage of the maximum health: 50 with a maximum of 200 gives 100.
    // From 100 on the result is 11/10 of the maximum, 220 for 200, which is more than full health.
    if (parameter <= 0)
        return 0;
    // Wide: scripts may give a player any maximum health, and a share of it
    // must not wrap into no damage at all.
    const int64_t damage = parameter < 100 ? static_cast<int64_t>(parameter) * maxHealth / 100
                                           : static_cast<int64_t>(maxHealth) * 11 / 10;
    return damage > INT_MAX ? INT_MAX : static_cast<int>(damage);
}

// The old sequence is first unwrapped (it may lie up to 64 ahead, from
// before a wrap of the 8-bit count), then held to the ring's 4 slots.
int G_ClientEventWindowStart(int oldSequence, int currentSequence)
{
    // For example, old 254 and current 2: 254 is above 2 + 64, so it becomes -2, and the caller
    // runs the events -2 to 1, the last four.
    if (oldSequence > currentSequence + EVENT_AHEAD_WINDOW)
        oldSequence -= EVENT_SEQUENCE_WRAP;
    // Older events have been overwritten in the ring: with old 3 and current 10 the start is 6,
    // and the events 3 to 5 are skipped.
    if (oldSequence < currentSequence - EVENT_RING)
        oldSequence = currentSequence - EVENT_RING;
    return oldSequence;
}

// Runs the game's side of the events that were added since oldEventSequence, which must be read
// before the move. The loop compares with the live sequence, so an event that a handler adds on
// the way is run as well.
void G_RunClientEvents(gentity *entity, int oldEventSequence)
{
    GameClient *client = entity->client;
    PlayerState *ps = &client->ps;
    const int number = G_EntityNumber(entity);
    // With g_antilag on, shots and melee are worked out for the time that G_ClampClientCommandTime
    // stored for this client, otherwise for the current level time.
    const int shotTime = G_DvarOn(g_antilag) ? client->antilagTime : level.time;
    for (int i = G_ClientEventWindowStart(oldEventSequence, ps->eventSequence); i < ps->eventSequence; ++i)
    {
        // The mask needs a ring size that is a power of two. It also finds the right slot for a
        // start below zero: -2 & 3 is 2, the same slot as 254 & 3.
        const int event = ps->events[i & (EVENT_RING - 1)];
        const int parm = ps->eventParms[i & (EVENT_RING - 1)];
        switch (event)
        {
        case EV_RELOAD_START_NOTIFY:
            Scr_NotifyEntityNamed(number, "reload_start", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
            break;
        case EV_RELOAD_ADDAMMO:
            Scr_NotifyEntityNamed(number, "reload", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
            break;
        case EV_PULLBACK_WEAPON:
        case EV_PREP_OFFHAND:
            Scr_NotifyEntityNamed(number, "grenade_pullback", SCR_NOTIFY_NO_ENTITY, BG_WeaponName(parm), nullptr);
            break;
        case EV_FIRE_WEAPON:
        case EV_FIRE_WEAPON_LASTSHOT:
        case EV_FIRE_WEAPON_MG42:
            G_PlayerFireWeapon(entity, shotTime);
            break;
        case EV_FIRE_MELEE:
            G_PlayerMelee(entity, shotTime);
            break;
        case EV_USE_OFFHAND:
            G_PlayerUseOffhand(entity);
            break;
        case EV_SWITCH_OFFHAND:
            // The switch counts as a throw-back only while the time left on such a grenade is not
            // zero.
            if (ps->throwBackGrenadeTimeLeft)
                G_CheckGrenadeThrowBack(entity, parm);
            break;
        case EV_GRENADE_SUICIDE:
            if (!(entity->flags & (FL_GODMODE | FL_DEMI_GODMODE)))
            {
                // Health and its copy in the player state are zeroed before the death is handled,
                // since this path kills directly and does not go through G_ApplyDamage.
                entity->health = 0;
                ps->stats[0] = 0;
                // A thrown-back grenade kills by its owner, even when the
                // owner is the player itself.
                const int ownerNum = ps->throwBackGrenadeOwner;
                const bool noOwner = ownerNum == ENTITYNUM_NONE;
                // With no owner the player counts as its own killer and the death is a suicide.
                // The mask keeps any other owner number inside the entity table.
                gentity *owner = noOwner ? entity : &g_entities[ownerNum & (MAX_GENTITIES - 1)];
                G_HandlePlayerDeath(entity, owner, owner, 100000, noOwner ? MOD_SUICIDE : MOD_GRENADE, parm, nullptr,
                                    0, 0);
            }
            break;
        case EV_DETONATE:
            Scr_NotifyEntityNamed(number, "detonate", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
            break;
        default:
            // Landing events come as a range of numbers, so they are matched here and not by a
            // case. The parameter is the damage percentage for G_FallDamage, and an entity that is
            // no longer of type ET_PLAYER takes no fall damage.
            if (event >= EV_LANDING_PAIN_FIRST && event <= EV_LANDING_PAIN_LAST && entity->state.eType == ET_PLAYER)
            {
                const int damage = G_FallDamage(parm, client->sess.maxHealth);
                if (damage > 0)
                    G_ApplyDamage(entity, nullptr, nullptr, nullptr, nullptr, damage, DAMAGE_NO_PROTECTION,
                                  MOD_FALLING, 0, 0, 0);
            }
            break;
        }
        // A script notify, a shot or a death may have freed the entity, and its remaining events
        // must then not run. The caller compares the reuse count as well, which also catches a
        // slot that was freed and taken again.
        if (!entity->inUse)
            return;
    }
}

// ---------------------------------------------------------------------------
// Touches

// Each entity of the move's touch list once: the notifies, then both touch
// handlers.
static void G_HandleClientImpacts(gentity *entity, const PlayerMoveContext *pm)
{
    const int number = G_EntityNumber(entity);
    // Remembered so that G_SameEntity can tell this entity from another one put into the same slot
    // while scripts or handlers ran.
    const int reuse = entity->reuseCount;
    for (int i = 0; i < pm->touchCount; ++i)
    {
        const int touched = pm->touchEntities[i];
        bool seen = false;
        // The move may list the same entity several times. Earlier entries are searched, so that
        // only the first one sends notifies and calls handlers.
        for (int j = 0; j < i && !seen; ++j)
            seen = pm->touchEntities[j] == touched;
        if (seen || touched < 0 || touched >= MAX_GENTITIES)
            continue;
        gentity *other = &g_entities[touched];
        if (G_LevelScriptsActive())
        {
            Scr_NotifyEntityNamed(number, "touch", touched, nullptr, nullptr);
            Scr_NotifyEntityNamed(touched, "touch", number, nullptr, nullptr);
        }
        // The scripts may have freed either.
        if (!G_SameEntity(entity, reuse) || !other->inUse)
            return;
        // The touched entity's handler runs first. The handler is looked up after the notifies, so
        // a change they made to it takes effect here.
        if (const EntityTouchFunc touch = entityHandlers[other->handler].touch)
            touch(other, entity, 1);
        // The handler just called may have freed the player, whose own touch handler comes next.
        if (!G_SameEntity(entity, reuse))
            return;
        if (const EntityTouchFunc touch = entityHandlers[entity->handler].touch)
            touch(entity, other, 1);
    }
}

// Finds triggers in two steps: a wide area query around the linked bounds, then an exact test for
// each candidate at the player state's origin. Only normal and frozen move types touch triggers,
// which leaves out the dead, spectators, noclip, ufo and last stand.
void G_TouchTriggersForClient(gentity *player)
{
    GameClient *client = player->client;
    if (!client || (client->ps.pm_type != PMT_NORMAL && client->ps.pm_type != PMT_FROZEN))
        return;
    float mins[3];
    float maxs[3];
    for (int i = 0; i < 3; ++i)
    {
        // The margin only widens the search for candidates. The test that decides uses the
        // player's box without it.
        mins[i] = player->absmin[i] - TRIGGER_TOUCH_MARGIN;
        maxs[i] = player->absmax[i] + TRIGGER_TOUCH_MARGIN;
    }
    // One list serves all calls, so only one call may be walking it at a time.
    static int touchList[MAX_TOUCH_CANDIDATES];
    const int count = G_AreaEntities(mins, maxs, touchList, MAX_TOUCH_CANDIDATES, TRIGGER_CONTENTS);
    float boxMins[3];
    float boxMaxs[3];
    // The box stands at the player state's origin, while absmin and absmax above come from the
    // last time the entity was linked.
    Vec3_Add(client->ps.origin, player->mins, boxMins);
    Vec3_Add(client->ps.origin, player->maxs, boxMaxs);
    const int number = G_EntityNumber(player);
    const int reuse = player->reuseCount;
    for (int i = 0; i < count; ++i)
    {
        gentity *hit = &g_entities[touchList[i]];
        // Checked for each candidate, because a handler or script run for an earlier one may have
        // freed it since the query.
        if (!hit->inUse || hit == player)
            continue;
        const EntityTouchFunc touch = entityHandlers[hit->handler].touch;
        // Without a touch handler on either side the pair is passed over entirely, script notifies
        // included.
        if (!touch && !entityHandlers[player->handler].touch)
            continue;
        // Items have their own reach test against the player state; everything else must really
        // meet the player's box.
        if (hit->state.eType == ET_ITEM)
        {
            if (!BG_PlayerTouchesItem(&player->client->ps, &hit->state, level.time))
                continue;
        }
        else if (!SV_EntityTouchesBox(G_SharedEntity(hit), boxMins, boxMaxs))
        {
            continue;
        }
        if (G_LevelScriptsActive())
        {
            Scr_NotifyEntityNamed(touchList[i], "touch", number, nullptr, nullptr);
            Scr_NotifyEntityNamed(number, "touch", touchList[i], nullptr, nullptr);
        }
        if (!G_SameEntity(player, reuse))
            return;
        // The notifies may have freed the trigger, hence the second inUse test. Only the trigger's
        // handler is called here, whereas G_HandleClientImpacts calls both sides.
        if (touch && hit->inUse)
            touch(hit, player, 1);
        if (!G_SameEntity(player, reuse))
            return;
    }
}

void G_TouchTriggers(gentity *player)
{
    G_TouchTriggersForClient(player);
}

// ---------------------------------------------------------------------------
// The spectator

bool G_TeamMayBeWatched(const GameClient *client, int team)
{
    // A set restriction bit forbids its team. Any other team value, spectators among them, may not
    // be watched, so an archived state of a spectator is refused too.
    switch (team)
    {
    case TEAM_FREE:
        return !(client->sess.spectateRestrictions & SPECTATE_NO_TEAM_FREE);
    case TEAM_AXIS:
        return !(client->sess.spectateRestrictions & SPECTATE_NO_AXIS);
    case TEAM_ALLIES:
        return !(client->sess.spectateRestrictions & SPECTATE_NO_ALLIES);
    default:
        return false;
    }
}

// Runs a spectator's command: buttons first choose whom to follow, and only a client that shows
// its own state then flies with the shared move.
static void G_SpectatorThink(gentity *entity, UserCmd *cmd)
{
    GameClient *client = entity->client;
    client->oldButtons = client->buttons;
    client->buttons = cmd->buttons;
    // Presses add up over all commands of a frame, and G_FinishClientFrame clears them at its end.
    client->buttonsSinceLastFrame |= client->buttons & ~client->oldButtons;
    const bool freeLook = !(client->sess.spectateRestrictions & SPECTATE_NO_FREELOOK);
    // The exclusive-or reacts to both press and release of bit 0x4. A client that has a
    // spectatorClient set or may not look freely cannot leave this way.
    if (client->sess.spectatorClient < 0 && freeLook && client->sess.followClient >= 0 &&
        ((client->buttons ^ client->oldButtons) & 0x4))
        G_LeaveFollowMode(entity);
    const int pressed = client->buttons & ~client->oldButtons;
    if (pressed & 0x1)
        G_FollowCycle(entity, 1);
    else if (pressed & 0x800)
        G_FollowCycle(entity, -1);
    // G_TakeArchivedState sets this bit when the player state is a copy of the watched client's.
    // Moving it here would change that copy and not a position of the spectator's own.
    if (client->ps.otherFlags & 0x2)
        return;
    client->ps.pm_type = PMT_SPECTATOR;
    // Where free look is forbidden the move still runs, but at speed 0, so the commands do not
    // carry the spectator around.
    client->ps.speed = freeLook ? 400 : 0;
    PlayerMoveContext pm = {};
    pm.ps = &client->ps;
    pm.cmd = *cmd;
    pm.previousCmd = client->sess.oldcmd;
    pm.contentsMask = 0x800811;
    pm.side = 1;
    PM_RunPlayerMove(&pm);
    // The origin follows the move, but the entity stays unlinked, so the trace through the linked
    // entities does not meet the spectator.
    Vec3_Copy(client->ps.origin, entity->currentOrigin);
    G_UnlinkEntity(entity);
}

// ---------------------------------------------------------------------------
// The mantle blocker: while a player climbs over an edge, an invisible solid
// box at the top keeps others from taking the spot.

constexpr int CONTENTS_PLAYER_BLOCK = 0x10000;

// The blocker's only think: it frees the entity when the lifetime set at the spawn is over.
static void G_MantleBlockerThink(gentity *self)
{
    G_ReleaseEntity(self);
}

// The origin is the move's final position, not where the player is now, so the spot is taken while
// the climb still runs. The box has the player's own size.
gentity *G_SpawnMantleBlocker(gentity *player, const float *origin, int delayMsec)
{
    gentity *blocker = G_Spawn();
    G_SetEntityHandle(&blocker->launcher, player);
    // With the player as its owner, a trace that passes the player and ignores its children leaves
    // the box out, so the climber is not stopped by its own blocker.
    G_SetEntityHandle(&blocker->owner, player);
    blocker->svFlags = SVF_NOCLIENT | SVF_CYLINDER;
    blocker->state.eType = ET_INVISIBLE;
    blocker->handler = ENT_HANDLER_PLAYER_BLOCK;
    blocker->contents = CONTENTS_PLAYER_BLOCK;
    blocker->clipMask = CONTENTS_PLAYER_BLOCK;
    Vec3_Copy(player->mins, blocker->mins);
    Vec3_Copy(player->maxs, blocker->maxs);
    G_SetEntityOrigin(blocker, origin);
    // Contents, size and origin have to be set before this, because placing an entity computes its
    // bounds from them and unlinks one without contents.
    G_LinkEntity(blocker);
    // The box outlasts the climb by the buffer: with level.time 10000, a buffer of 500 and a delay
    // of 800 it is freed at 11300.
    blocker->nextThink = level.time + G_DvarInt(g_mantleBlockTimeBuffer, 500) + delayMsec;
    return blocker;
}

// Fills the handler table entries that are set from here. This has to happen before a blocker's
// think comes due, as the blocker holds only a handler number.
void G_InitClientHandlers()
{
    entityHandlers[ENT_HANDLER_PLAYER_BLOCK].think = G_MantleBlockerThink;
    G_InitPlayerAnimHandlers();
}

// ---------------------------------------------------------------------------
// The command

// The camera's angle offset from the view angles (damage kick, scoped idle
// sway and bob), advanced over the command as the client advances it, so that
// the server aims where the player sees: weapon fire adds its pitch and yaw.
static void G_AdvanceViewMotion(GameClient *client, int time, int msec)
{
    ClientViewMotion &motion = client->viewMotion;
    ViewOffsetMotion m = {};
    m.ps = &client->ps;
    m.damageTime = client->lastDamageTime;
    m.time = time;
    m.damageKickPitch = client->damageKickPitch;
    m.damageKickRoll = client->damageKickRoll;
    m.xyspeed = BG_GetPlayerSpeedXY(&client->ps);
    m.frametime = static_cast<float>(msec) * 0.001f;
    m.idleScale = motion.idleScale;
    // The idle time is passed by address and advances in place, while the idle scale is a value
    // and has to be copied back after the call to carry on in the next command.
    m.idleTime = &motion.idleTime;
    BG_CalcWeaponViewOffset(&m, motion.viewOffset);
    motion.idleScale = m.idleScale;
    client->fireViewOffset[0] = motion.viewOffset[0];
    client->fireViewOffset[1] = motion.viewOffset[1];
}

// The entity state from the player state, snapped; with "g_smoothClients" the
// snapped position extrapolates along the velocity for 50 ms, so that clients
// draw it smoothly.
static void G_BuildClientEntityState(gentity *entity)
{
    PlayerState *ps = &entity->client->ps;
    // This rewrites the entity state from the player state, so anything meant to differ from it,
    // such as the trajectory below or the flag in G_FinishClientFrame, has to be set afterwards.
    BG_FillEntityStateFromPlayer(ps, &entity->state, true, G_PlayerStateEventHook);
    if (!G_DvarOn(g_smoothClients))
        return;
    Trajectory &pos = entity->state.lerp.pos;
    pos.trType = TR_LINEAR_STOP;
    Vec3_Copy(ps->velocity, pos.trDelta);
    pos.trTime = level.time;
    pos.trDuration = 50;
}

// Runs one command of a connected client: limit its time, handle buttons and location selection,
// move, then apply the events, touches and use. Script and handlers can free the player on the
// way, so the entity is checked after the steps that run them.
void G_ClientThinkCommand(UserCmd *cmd, gentity *entity)
{
    GameClient *client = entity->client;
    if (!client || client->sess.connected != CON_CONNECTED)
        return;
    PlayerState *ps = &client->ps;
    const int number = G_EntityNumber(entity);

    // The limits are written into the command itself, so that the move, the view motion and the
    // stored command agree on the time.
    if (cmd->serverTime > level.time + CLIENT_CMD_AHEAD_MSEC)
        cmd->serverTime = level.time + CLIENT_CMD_AHEAD_MSEC;
    if (cmd->serverTime < level.time - CLIENT_CMD_BEHIND_MSEC)
        cmd->serverTime = level.time - CLIENT_CMD_BEHIND_MSEC;
    int msec = cmd->serverTime - ps->commandTime;
    // A command that is no newer than the last move is ignored. The exception is a player state
    // taken from another client: its command time says nothing about this client's commands.
    if (msec < 1 && ps->clientNum == number)
        return;
    // msec goes to the view motion only, while the move works from the command time, so both are
    // limited separately. With a limit of 200, a command at 5000 after one at 4500 gives 200 here
    // and 4800 as the command time below.
    if (msec > CLIENT_MAX_MOVE_MSEC)
        msec = CLIENT_MAX_MOVE_MSEC;
    // The move covers at most 200 ms: an older command time moves up.
    if (cmd->serverTime - ps->commandTime > CLIENT_MAX_MOVE_MSEC)
        ps->commandTime = cmd->serverTime - CLIENT_MAX_MOVE_MSEC;

    // In intermission only the buttons are tracked, so presses can still be read while nothing
    // moves.
    if (client->sess.sessionState == SESS_STATE_INTERMISSION)
    {
        client->oldButtons = client->buttons;
        client->buttons = cmd->buttons;
        client->buttonsSinceLastFrame |= client->buttons & ~client->oldButtons;
        return;
    }
    if (client->sess.sessionState == SESS_STATE_SPECTATOR)
    {
        G_SpectatorThink(entity, cmd);
        return;
    }

    // Spectators and clients in intermission have returned by now, so their deadline is neither
    // renewed nor tested here.
    bool dropped = false;
    G_CheckClientInactivity(entity, cmd, &dropped);
    if (dropped)
        return;

    client->oldButtons = client->buttons;
    // Without the mark, use and reload are dropped from the old buttons, so they count as freshly
    // pressed in each command while held: 0x8 held twice is latched twice. With the mark set the
    // old bit stays, and a button that was already down is not latched until it is released.
    if (!client->useHoldMark)
        client->oldButtons &= ~BUTTONS_HOLD;
    client->buttons = cmd->buttons;
    // Releasing both buttons ends the mark, and from the next press on they work as usual.
    if (!(client->buttons & BUTTONS_HOLD))
        client->useHoldMark = 0;
    client->latchedButtons = client->buttons & ~client->oldButtons;
    client->buttonsSinceLastFrame |= client->latchedButtons;

    if (ps->locationSelectionInfo)
    {
        if (client->buttonsSinceLastFrame & BUTTON_LOCATION_CONFIRM)
        {
            // A selected value of -128 gives 0 and 127 gives 1, the two edges of the compass map.
            const float u = (cmd->selectedLocation[0] + 128) / 255.0f;
            const float v = (cmd->selectedLocation[1] + 128) / 255.0f;
            const float a = level.compassMapWorldSize[0] * u;
            const float b = level.compassMapWorldSize[1] * v;
            const float nx = level.compassNorth[0];
            const float ny = level.compassNorth[1];
            // Steps from the map's upper left corner along its width, at a right angle to north,
            // and down its height, against north. With north (0, 1), a = 500 and b = 250 the point
            // is the corner plus (500, -250).
            const float point[3] = {level.compassMapUpperLeft[0] + a * ny - b * nx,
                                    level.compassMapUpperLeft[1] - a * nx - b * ny, 0.0f};
            Scr_NotifyEntityVector(number, "confirm_location", point);
        }
        else if (client->buttonsSinceLastFrame & BUTTON_LOCATION_CANCEL)
        {
            Scr_NotifyEntityNamed(number, "cancel_location", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
        }
        // Confirm and cancel have been handled, and these masks take them and the other buttons
        // out of the client's fields, so that the use code further down does not act on them. The
        // command itself is not masked.
        client->buttons &= BUTTONS_LOCATION_KEEP;
        client->latchedButtons &= BUTTONS_LOCATION_KEEP;
        client->buttonsSinceLastFrame &= BUTTONS_LOCATION_KEEP;
    }

    G_CheckMeleeCharge(entity, cmd);
    PlayerMoveContext pm = {};
    pm.ps = ps;
    // The context holds a copy: a change to the command made after this line does not reach the
    // move.
    pm.cmd = *cmd;
    pm.previousCmd = client->sess.oldcmd;
    pm.contentsMask = ps->pm_type < PMT_DEAD ? CLIENT_CLIP_MASK : CLIENT_DEAD_CLIP_MASK;
    pm.side = 1;
    Vec3_Copy(ps->origin, client->oldOrigin);
    ps->speed = G_DvarInt(g_speed, 190);
    // Runs before the move, so it sees the speed the command starts with, and before the events,
    // because weapon fire adds the offsets it stores.
    G_AdvanceViewMotion(client, cmd->serverTime, msec > 0 ? msec : 0);
    if (ps->shellshockTime + ps->shellshockDuration <= cmd->serverTime)
        ps->pm_flags &= ~0x10000;

    // Has to be read before the move, which adds events. The difference afterwards tells which
    // ones are new.
    const int oldEventSequence = ps->eventSequence;
    PM_RunPlayerMove(&pm);
    if (pm.mantleJustStarted)
        G_SpawnMantleBlocker(entity, pm.mantleFinalPos, pm.mantleLength);

    if (ps->eventSequence != oldEventSequence)
    {
        entity->eventTime = level.time;
        entity->serverEventTime = level.time;
    }
    // The state and the bounds are brought up to date before the events, whose handlers may fire
    // weapons or kill this player and work on the entity.
    G_BuildClientEntityState(entity);
    Vec3_Copy(pm.mins, entity->mins);
    Vec3_Copy(pm.maxs, entity->maxs);
    const int reuse = entity->reuseCount;
    G_RunClientEvents(entity, oldEventSequence);
    if (!G_SameEntity(entity, reuse))
        return;
    // The origin is copied before linking, since the link takes its bounds from the entity and not
    // from the player state.
    Vec3_Copy(ps->origin, entity->currentOrigin);
    G_LinkEntity(entity);
    // The entity turns only in yaw, so looking up or down does not tilt the body.
    entity->currentAngles[0] = 0.0f;
    entity->currentAngles[1] = ps->viewangles[1];
    entity->currentAngles[2] = 0.0f;
    G_HandleClientImpacts(entity, &pm);
    if (!G_SameEntity(entity, reuse))
        return;
    // Handlers run since the first check can have added events of their own, and these renew the
    // event time too.
    if (ps->eventSequence != oldEventSequence)
        entity->eventTime = level.time;
    G_HandleClientUse(entity);
}

// ---------------------------------------------------------------------------
// The client's part of the frame

void G_RunClientFrame(gentity *entity)
{
    GameClient *client = entity->client;
    // In synchronous mode the last stored command runs once per frame. Its time is set to
    // level.time, so the move covers the time up to this frame even if no new command came.
    if (G_DvarOn(g_synchronousClients))
    {
        client->sess.cmd.serverTime = level.time;
        G_ClientThinkCommand(&client->sess.cmd, entity);
    }
    if (client->noclip)
        return;
    if (!entity->tagLink)
    {
        // Once the tag link is gone the frozen types go back to their free counterparts. Other
        // move types are left alone.
        if (client->ps.pm_type == PMT_FROZEN)
            client->ps.pm_type = PMT_NORMAL;
        else if (client->ps.pm_type == PMT_DEAD_FROZEN)
            client->ps.pm_type = PMT_DEAD;
        return;
    }
    client->ps.pm_type = client->sess.sessionState == SESS_STATE_DEAD ? PMT_DEAD_FROZEN : PMT_FROZEN;
    G_FollowTag(entity);
    // The tag places the player anew in each frame, so the trajectories carry no motion of their
    // own that could be added to it.
    for (Trajectory *tr : {&entity->state.lerp.pos, &entity->state.lerp.apos})
    {
        tr->trType = 1;
        tr->trTime = 0;
        tr->trDuration = 0;
        Vec3_Clear(tr->trDelta);
    }
    G_LinkEntity(entity);
    // The copy runs the other way than in G_ClientThinkCommand: while linked to a tag the entity's
    // origin leads and the player state follows.
    Vec3_Copy(entity->currentOrigin, client->ps.origin);
}

// Turns the damage collected in damageBlood into aim spread, a view kick and the direction bytes,
// then empties it. Each hit or group of hits in a frame therefore gives one feedback.
void G_DamageFeedback(gentity *entity)
{
    GameClient *client = entity->client;
    PlayerState *ps = &client->ps;
    if (ps->pm_type >= PMT_DEAD)
        return;
    if (level.time - client->lastDamageTime > 500)
        ps->damageCount = 0;
    if (client->damageBlood <= 0 || client->sess.maxHealth <= 0)
        return;
    // Wide: the pending amount may be as large as an int holds.
    const int64_t scaled = static_cast<int64_t>(client->damageBlood) * 100 / client->sess.maxHealth;
    // The damage as a percentage of maximum health: 30 of 150 gives 20. It is cut off at 127.
    const int count = scaled > 127 ? 127 : static_cast<int>(scaled);
    ps->aimSpreadScale += static_cast<float>(count);
    if (ps->aimSpreadScale > 255.0f)
        ps->aimSpreadScale = 255.0f;
    float kick = static_cast<float>(count) * Dvar_ReadFloatByName("bg_viewKickScale");
    const float kickMin = Dvar_ReadFloatByName("bg_viewKickMin");
    const float kickMax = Dvar_ReadFloatByName("bg_viewKickMax");
    kick = Float_Clamp(kick, kickMin, kickMax);
    // Damage without a direction sets both bytes to 255 and kicks the view straight up or down,
    // without roll.
    if (client->damageFromWorld)
    {
        ps->damagePitch = 255;
        ps->damageYaw = 255;
        client->damageKickRoll = 0.0f;
        client->damageKickPitch = -kick;
        client->damageFromWorld = 0;
    }
    else
    {
        float forward[3];
        float right[3];
        Angles_ToVectors(ps->viewangles, forward, right, nullptr);
        // The direction is split along the view axes: along right it gives a roll of -kick and no
        // pitch, along forward a pitch of kick and no roll.
        client->damageKickRoll = -kick * Vec3_Dot(client->damageFrom, right);
        client->damageKickPitch = kick * Vec3_Dot(client->damageFrom, forward);
        float angles[3];
        Vec3_ToAngles(client->damageFrom, angles);
        // Truncated and held to a byte: a yaw just under 360 stays 255.
        ps->damagePitch = static_cast<int>(Angle_Wrap360(angles[0]) * 256.0f / 360.0f) & 0xFF;
        // A turn has 256 steps: 90 degrees gives 64.
        ps->damageYaw = static_cast<int>(Angle_Wrap360(angles[1]) * 256.0f / 360.0f) & 0xFF;
    }
    // The counter changes with each feedback, so two equal hits in a row can still be told apart.
    ps->damageEvent++;
    ps->damageCount = count;
    client->lastDamageTime = level.time - 20;
    client->damageBlood = 0;
}

// Noclip, ufo and dead clients have no contents and fail here, as do clients that show another
// player's state.
static bool G_PlayerPushable(const gentity *e)
{
    return e->inUse && e->client && (e->client->ps.otherFlags & 0x4) &&
           e->client->sess.sessionState == SESS_STATE_PLAYING && (e->contents & (CONTENTS_BODY | 0x4000000));
}

// One pair of overlapping players per frame is pushed apart.
static void G_PushOverlappingPlayers(gentity *entity)
{
    if (!G_PlayerPushable(entity))
        return;
    GameClient *client = entity->client;
    for (int i = 0; i < level.maxclients; ++i)
    {
        gentity *other = &g_entities[i];
        if (other == entity || !G_PlayerPushable(other) || other->health <= 0)
            continue;
        const float *a = client->ps.origin;
        const float *b = other->client->ps.origin;
        // Players who stand one above the other without overlapping in height are left alone.
        if (a[2] + entity->mins[2] > b[2] + other->maxs[2] || a[2] + entity->maxs[2] < b[2] + other->mins[2])
            continue;
        float dir[3] = {b[0] - a[0], b[1] - a[1], 0.0f};
        // The normalizing call returns the length the vector had before, which serves as the
        // distance. The limit is the sum of both half widths, so 15 and 15 give 30.
        const float distance = Vec2_Normalize(dir) ;
        if (distance > entity->maxs[0] + other->maxs[0])
            continue;
        // A little noise varies the push direction. Two players on exactly the same spot have no
        // direction at all, and the noise gives them one; should it come out as zero as well, the
        // x axis is used.
        dir[0] += Rand_FloatRange(-0.01f, 0.01f);
        dir[1] += Rand_FloatRange(-0.01f, 0.01f);
        if (Vec2_Normalize(dir) == 0.0f)
            dir[0] = 1.0f;
        const float eject = static_cast<float>(G_DvarInt(g_playerCollisionEjectSpeed, 25));
        PlayerState &pa = client->ps;
        PlayerState &pb = other->client->ps;
        const float speedA = std::hypot(pa.velocity[0], pa.velocity[1]);
        const float speedB = std::hypot(pb.velocity[0], pb.velocity[1]);
        const bool still = speedA == 0.0f && speedB == 0.0f;
        // Only a player who is moving gets the eject speed. If the first moves and the second
        // stands, the first is sent back and the second's horizontal velocity stays 0.
        const float pushA = still ? speedA : (speedA > 0.0f ? eject : speedA);
        const float pushB = still ? speedB : (speedB > 0.0f ? eject : speedB);
        // The horizontal velocity is replaced, not added to, so repeated pushes do not build up
        // speed. The vertical part is kept.
        pb.velocity[0] = dir[0] * pushB;
        pb.velocity[1] = dir[1] * pushB;
        pa.velocity[0] = -dir[0] * pushA;
        pa.velocity[1] = -dir[1] * pushA;
        pa.pm_time = pb.pm_time = 300;
        pa.pm_flags |= 0x80;
        pb.pm_flags |= 0x80;
        return;
    }
}

// Bits 0-5 the player, 6-14 and 15-23 the horizontal offset (scaled down
// together until both axes lie in -1022..1024, then (offset + 2) / 4 + 255),
// 24-31 the yaw in 256 steps a turn.
int G_PackCompassPick(int clientNum, float dx, float dy, float yaw)
{
    float offset[2] = {std::trunc(dx + 0.5f), std::trunc(dy + 0.5f)};
    float scale = 1.0f;
    // One factor for both axes keeps the direction. An offset of (2048, 100) gets the scale 0.5
    // and becomes (1024, 50), packed as 511 and 268.
    for (float v : offset)
    {
        if (v > 1024.0f)
            scale = Float_Min(scale, 1024.0f / v);
        else if (v < -1022.0f)
            scale = Float_Min(scale, -1022.0f / v);
    }
    int packed[2];
    for (int k = 0; k < 2; ++k)
    {
        const float scaled = offset[k] * scale;
        // Holds the value to the range again, because the scaling may round just past it. The ends
        // -1022 and 1024 pack to 0 and 511, exactly what 9 bits hold.
        const int v = scaled < -1022.0f ? -1022 : (scaled > 1024.0f ? 1024 : static_cast<int>(scaled));
        packed[k] = ((v + 2) / 4 + 255) & 0x1FF;
    }
    const int yawByte = static_cast<int>(Angle_Wrap360(yaw) * 0.7111111f) & 0xFF;
    // The yaw is shifted as unsigned, since a byte of 128 or more reaches the sign bit of an int.
    return (clientNum & 0x3F) | (packed[0] << 6) | (packed[1] << 15) | static_cast<int>(static_cast<unsigned>(yawByte) << 24);
}

// Picks one player per call for the compass, in turn: the search starts behind the last pick and
// goes round all client slots, coming to the last pick at the end. Returns 0 when there is none to
// show.
int G_SelectCompassPlayer(gentity *entity, const float *viewOrigin)
{
    GameClient *client = entity->client;
    const int team = client->sess.cs.team;
    if (team == TEAM_SPECTATOR)
        return 0;
    const bool enemies = G_DvarOn(g_compassShowEnemies) || level.teamHasRadar[team & 3] || client->hasRadar;
    // Without teams there are no mates to show, so only a view of enemies leaves anything to pick.
    if (team == TEAM_FREE && !enemies)
        return 0;
    const int start = client->lastCompassPick == ENTITYNUM_NONE ? 0 : client->lastCompassPick + 1;
    for (int step = 0; step < MAX_GAME_CLIENTS; ++step)
    {
        const int i = (start + step) % MAX_GAME_CLIENTS;
        const gentity *other = &g_entities[i];
        if (other == entity || !other->inUse || !other->client ||
            other->client->sess.sessionState != SESS_STATE_PLAYING)
            continue;
        if (!enemies && other->client->sess.cs.team != team)
            continue;
        // Players who can be seen from the view point are passed over; the pick goes to those out
        // of sight.
        if (SV_EntityVisibleFromPoint(viewOrigin, i))
            continue;
        return G_PackCompassPick(i, other->client->ps.origin[0] - viewOrigin[0],
                                 other->client->ps.origin[1] - viewOrigin[1], other->client->ps.viewangles[1]);
    }
    return 0;
}

// The model and attachment indices come from the entity; a change of any of
// them tells the caller to rebuild the player's model instance.
bool G_UpdateClientInfo(gentity *entity)
{
    GameClient *client = entity->client;
    ClientState &cs = client->sess.cs;
    // Each field is compared before it is overwritten, otherwise a change could not be noticed.
    bool changed = cs.modelindex != entity->model;
    cs.modelindex = entity->model;
    for (int slot = 0; slot < 6; ++slot)
    {
        int model = 0;
        int tag = 0;
        // An empty slot is written as model 0 and tag 0, so taking an attachment off counts as a
        // change too.
        if (entity->attachModels[slot])
        {
            model = entity->attachModels[slot];
            if (entity->attachTags[slot])
                tag = G_FindConfigstringIndex(Scr_StringText(entity->attachTags[slot]), CS_PLAYER_ATTACH_TAGS,
                                              MAX_PLAYER_ATTACH_TAGS, true, nullptr);
        }
        changed = changed || cs.attachModelIndex[slot] != model || cs.attachTagIndex[slot] != tag;
        cs.attachModelIndex[slot] = model;
        cs.attachTagIndex[slot] = tag;
    }
    gentity *vehicle = G_EntityHandleTarget(&entity->owner);
    if ((client->ps.pm_flags & 0x100000) && vehicle)
    {
        cs.attachedVehEntNum = G_EntityNumber(vehicle);
        const int slot = G_VehicleRideSlotOfPlayer(vehicle, G_EntityNumber(entity));
        if (slot < 0)
            Com_Error(ERR_DROP, "VehicleGetPlayerRideSlot(): player ent #%i was not using vehicle.\n",
                      G_EntityNumber(entity));
        cs.attachedVehSlotIndex = slot;
    }
    else
    {
        if (client->ps.pm_flags & 0x100000)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "G_UpdateClientInfo(): Veh attached, but no ownerNum\n");
        cs.attachedVehEntNum = ENTITYNUM_NONE;
        cs.attachedVehSlotIndex = 0;
    }
    // The call stands on the left so that it runs even when a change has already been found.
    return G_UpdateAnimClientNames(entity) || changed;
}

// Out of the world: not sent, not hit, not solid, not drawn.
static void G_TakeOutOfWorld(gentity *entity)
{
    entity->svFlags = static_cast<uint8_t>((entity->svFlags | SVF_NOCLIENT) & ~SVF_HITBOXES);
    entity->takeDamage = 0;
    entity->contents = 0;
    entity->state.eType = ET_INVISIBLE;
    entity->client->ps.viewmodelIndex = 0;
}

static void G_IntermissionFreeze(gentity *entity)
{
    GameClient *client = entity->client;
    G_TakeOutOfWorld(entity);
    client->ps.otherFlags &= ~0x1c;
    client->ps.eFlags &= ~0x200040;
    client->ps.pm_type = PMT_INTERMISSION;
    SV_SetConfigstring(4, va("%i", level.teamScores[0]));
    SV_SetConfigstring(5, va("%i", level.teamScores[1]));
}

// Takes over an archived state of the watched client; false when none may be shown.
// msecBack is the sum of two times that scripts set to any value: held to the
// int's range, a far one reaches as far back as the archive holds.
static bool G_TakeArchivedState(gentity *entity, int clientNum, int64_t msecBackWide)
{
    const int msecBack = msecBackWide > INT_MAX   ? INT_MAX
                         : msecBackWide < INT_MIN ? INT_MIN
                                                  : static_cast<int>(msecBackWide);
    GameClient *client = entity->client;
    PlayerState ps;
    ClientState cs;
    // The team tested is the one in the archived state, not the watched client's present one.
    if (!SV_GetArchivedClientInfo(clientNum, msecBack, &ps, &cs) || !G_TeamMayBeWatched(client, cs.team))
        return false;
    // The whole player state is replaced below, so this one flag of the viewer is carried over by
    // hand.
    const int ownFlag = client->ps.eFlags & 0x100000;
    client->ps = ps;
    client->ps.eFlags = (client->ps.eFlags & ~0x100000) | ownFlag;
    // The copied state brought the watched client's elements along; they are filled again for the
    // viewer.
    G_UpdateHudElemsToClient(client, G_EntityNumber(entity), HUDELEM_LIST_CURRENT);
    // Marks the state as another client's: G_CopyClientStateForSnapshot then gives nothing for it,
    // G_SpectatorThink does not move it and G_ResetClientStat3 leaves its stat alone.
    client->ps.otherFlags = (client->ps.otherFlags & ~0x4) | 0x2;
    return true;
}

// Shows the client in spectatorClient if one is set, else the followed client, else the
// spectator's own free view.
static void G_SpectatorEndFrame(gentity *entity)
{
    GameClient *client = entity->client;
    G_TakeOutOfWorld(entity);
    client->ps.otherFlags &= ~0x4;
    client->fireViewOffset[0] = client->fireViewOffset[1] = 0.0f;
    Vec3_Clear(client->viewMotion.viewOffset);
    const bool freeLookForbidden = (client->sess.spectateRestrictions & SPECTATE_NO_FREELOOK) != 0;

    bool taken = false;
    if (client->sess.spectatorClient >= 0)
    {
        client->sess.followClient = client->sess.spectatorClient;
        if (client->sess.archiveTime < 0)
            client->sess.archiveTime = 0;
        // The search never reaches further back than the archive holds: a
        // script's archive time in seconds can be any size.
        const int depth = SV_ArchiveDepthMsec();
        if (client->sess.archiveTime > depth)
            client->sess.archiveTime = depth;
        for (;;)
        {
            if (G_TakeArchivedState(entity, client->sess.spectatorClient,
                                    static_cast<int64_t>(client->sess.archiveTime) - client->sess.psOffsetTime))
            {
                client->ps.killCamEntity = client->sess.killCamEntity < 0 ? ENTITYNUM_NONE : client->sess.killCamEntity;
                taken = true;
                break;
            }
            // At time 0 there is nothing newer to try, so the watched client is given up and the
            // code below goes on without one.
            if (client->sess.archiveTime <= 0)
            {
                client->sess.spectatorClient = -1;
                client->sess.killCamEntity = -1;
                client->sess.followClient = -1;
                break;
            }
            // Each failed try moves closer to the present: 120 becomes 70, then 20, then 0, which
            // is tried once before giving up.
            client->sess.archiveTime -= ARCHIVE_SEARCH_STEP_MSEC;
            if (client->sess.archiveTime < 0)
                client->sess.archiveTime = 0;
        }
    }
    // A spectator who may not look freely and follows nobody is given someone to follow first.
    if (!taken && client->sess.followClient < 0 && freeLookForbidden)
        G_FollowCycle(entity, 1);
    if (!taken)
    {
        if (client->sess.followClient >= 0 &&
            G_TakeArchivedState(entity, client->sess.followClient,
                                static_cast<int64_t>(client->sess.psOffsetTime) + client->sess.archiveTime))
            taken = true;
        else
            G_LeaveFollowMode(entity);
    }
    if (taken)
    {
        // The bits 0x18 keep three cases apart: neither for a client set in spectatorClient, both
        // where free look is forbidden, and 0x8 alone for a spectator who may also leave.
        if (client->sess.spectatorClient >= 0)
            client->ps.otherFlags &= ~0x18;
        else if (freeLookForbidden)
            client->ps.otherFlags |= 0x18;
        else
            client->ps.otherFlags = (client->ps.otherFlags | 0x8) & ~0x10;
        return;
    }
    client->ps.otherFlags &= ~0x10;
    if (G_TeamMayBeWatched(client, TEAM_FREE) || G_TeamMayBeWatched(client, TEAM_AXIS) ||
        G_TeamMayBeWatched(client, TEAM_ALLIES))
        client->ps.otherFlags |= 0x8;
    else
        client->ps.otherFlags &= ~0x8;
}

// Settles the client's state after the frame: intermission and spectators go their own way, and a
// playing or dead client gets its flags, contents, move type, feedback, entity state, compass pick
// and animation, in an order where later steps use earlier ones.
void G_FinishClientFrame(gentity *entity)
{
    GameClient *client = entity->client;
    PlayerState *ps = &client->ps;
    // A default for all cases. A client drawn as a player gets its own handler near the end.
    entity->handler = ENT_HANDLER_CLIENT_SPECTATOR;
    ps->deltaTime = 0;
    // Rounded and held to the int's range: the dvar reaches the largest float.
    ps->gravity = Double_ToIntSaturated(std::round(g_gravity ? g_gravity->current.value : 800.0f));
    ps->moveSpeedScaleMultiplier = client->sess.moveSpeedScale;
    if (client->freezeControls)
        ps->pm_flags |= 0x800;
    else
        ps->pm_flags &= ~0x800;
    G_UpdateClientInfo(entity);

    if (client->sess.connected == CON_CONNECTED)
    {
        if (client->sess.sessionState == SESS_STATE_INTERMISSION)
            G_IntermissionFreeze(entity);
        else if (client->sess.sessionState == SESS_STATE_SPECTATOR)
            G_SpectatorEndFrame(entity);
        else if (ps->clientNum != G_EntityNumber(entity))
        {
            const float angles[3] = {0.0f, ps->viewangles[1], 0.0f};
            const float origin[3] = {ps->origin[0], ps->origin[1], ps->origin[2]};
            G_SpawnClient(entity, origin, angles);
        }
        else
        {
            // Sets up a living player first; the branch for the dead below takes the sending, hit
            // boxes and damage back.
            entity->svFlags = static_cast<uint8_t>((entity->svFlags & ~SVF_NOCLIENT) | SVF_HITBOXES);
            entity->takeDamage = 1;
            ps->otherFlags = (ps->otherFlags & ~0x18) | 0x4;
            ps->viewmodelIndex = client->sess.viewModelIndex;
            entity->contents = G_ClientContents(client);
            if (level.time >= client->flashEndTime)
                ps->eFlags &= ~0x400000;
            // The move type is chosen again in each frame, and the order decides: noclip and ufo
            // win over death, and death over last stand.
            if (client->noclip)
                ps->pm_type = PMT_NOCLIP;
            else if (client->ufo)
                ps->pm_type = PMT_UFO;
            else if (client->sess.sessionState == SESS_STATE_DEAD)
            {
                ps->pm_type = entity->tagLink ? PMT_DEAD_FROZEN : PMT_DEAD;
                entity->svFlags = static_cast<uint8_t>((entity->svFlags | SVF_NOCLIENT) & ~SVF_HITBOXES);
                entity->takeDamage = 0;
            }
            else if (client->lastStand)
                ps->pm_type = PMT_LASTSTAND;
            else
                ps->pm_type = entity->tagLink ? PMT_FROZEN : PMT_NORMAL;
            client->currentAimSpreadScale = ps->aimSpreadScale / 255.0f;
            G_UpdateClientUseHint(entity);
            G_DamageFeedback(entity);
            // Copied before the entity state is rebuilt from the player state.
            ps->stats[0] = entity->health;
            entity->state.loopSound = 0;
            ps->radarEnabled = level.teamHasRadar[client->sess.cs.team & 3] || client->hasRadar;
            G_BuildClientEntityState(entity);
            // Marked after the rebuild, which takes the flags from the player state.
            if (level.time - client->lastCmdTime > 1000)
                entity->state.lerp.eFlags |= 0x80;
            else
                entity->state.lerp.eFlags &= ~0x80;
            if (entity->health > 0)
                G_PushOverlappingPlayers(entity);
            float viewOrigin[3];
            G_GetPlayerViewOrigin(ps, viewOrigin);
            ps->iCompassPlayerInfo = G_SelectCompassPlayer(entity, viewOrigin);
            // The low six bits of the pick are the client number, kept as the place where the next
            // search starts.
            client->lastCompassPick = ps->iCompassPlayerInfo ? (ps->iCompassPlayerInfo & 0x3F) : ENTITYNUM_NONE;
            // The picked player's flag 0x400000 is passed on as 0x800000 in the viewer's flags.
            // The client pointer can be used directly because the search passes over entities
            // without one.
            if (client->lastCompassPick != ENTITYNUM_NONE &&
                (g_entities[client->lastCompassPick].client->ps.eFlags & 0x400000))
                ps->eFlags |= 0x800000;
            else
                ps->eFlags &= ~0x800000;
            if (entity->state.eType == ET_PLAYER)
            {
                entity->handler = entity->health > 0 ? ENT_HANDLER_CLIENT : ENT_HANDLER_CLIENT_DEAD;
                G_UpdatePlayerAnimation(entity);
                if ((ps->otherFlags & 0x4) && (ps->eFlags & 0x300) && ps->viewlocked_entNum >= 0 &&
                    ps->viewlocked_entNum < ENTITYNUM_WORLD && g_entities[ps->viewlocked_entNum].turret)
                    G_RunUsedTurret(&g_entities[ps->viewlocked_entNum]);
            }
        }
    }
    // Cleared last and for every client that comes here, so the presses of the next frame start
    // from nothing.
    client->buttonsSinceLastFrame = 0;
}

void G_ClientEndFrame(gentity *entity)
{
    G_FinishClientFrame(entity);
}

void G_UpdateClientStats()
{
    G_ResetClientStat3();
}

void G_ResetClientStat3()
{
    // Keeps the work to once per level time: a second call in the same frame returns at once.
    static int lastTime = -1;
    if (level.time == lastTime)
        return;
    lastTime = level.time;
    for (int i = 0; i < level.maxclients; ++i)
    {
        gentity &e = g_entities[i];
        // A state copied from a watched client keeps the value it came with.
        if (e.inUse && e.client && !(e.client->ps.otherFlags & 0x2))
            e.client->ps.stats[3] = -1;
    }
}
