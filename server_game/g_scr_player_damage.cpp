// Player methods of damage, death, respawn and bodies; see g_scr_player.h.
#include "server_game/g_scr_player.h"

#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_corpse.h"
#include "server_game/g_local.h"
#include "server_game/g_spawn.h"

#include "player/bg_public.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "script/scr_entity.h"
#include "universal/com_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The toggle bit is the one flag a body does not take from the player: PlayerCmd_cloneplayer masks
// it out of the player's flags and keeps the value the body entity already had.
constexpr int EF_TELEPORT_TOGGLE = 0x2;
constexpr int EF_CLONE_BODY = 0x20000;
constexpr int EF_CLONE_ANIMATING = 0x80000;
constexpr int CLONE_CLIP_MASK = 0x10001;
// A falling body has one bit more than a resting one, 0x4000. G_PlayerCloneThink drops it by
// storing the resting value whole.
constexpr int CLONE_CONTENTS = 0x4004000;
constexpr int CLONE_RESTING_CONTENTS = 0x4000000;
constexpr uint8_t CLONE_SERVER_FLAGS = 0x2;
constexpr int SUICIDE_DAMAGE = 100000;

// An entity parameter, or the world for anything else.
gentity *EntityParamOrWorld(int index)
{
    // A null entity becomes the world, so the damage call always gets a real inflictor and
    // attacker.
    gentity *entity = Scr_GetEntityParam(index);
    return entity ? entity : &g_entities[ENTITYNUM_WORLD];
}

// A vector parameter when defined; false when undefined. The hit's point
// places event entities and its direction pushes the player: a non-finite
// component raises the error.
bool OptionalVectorParam(int index, float *out)
{
    // When this returns false, out is left unwritten; the caller must look at the result before it
    // uses the vector.
    if (Scr_ParamValueType(index) == SCR_UNDEFINED)
        return false;
    Scr_ReadParamVector(index, out);
    // The result is still true after this error, so the caller has to test Scr_PendingError before
    // it uses the vector.
    if (!Scr_PendingError() && !Vec3_IsFinite(out))
        Scr_ParamError(index, "non-finite vector");
    return true;
}

// An exact, case-sensitive search. A name that matches nothing gives HITLOC_NONE without a script
// error, unlike an unknown means of death.
int HitLocationForName(const char *name)
{
    for (int i = 0; i < HITLOC_COUNT; ++i)
    {
        if (!strcmp(G_HitLocationName(i), name))
            return i;
    }
    return HITLOC_NONE;
}

float LoweredTo(float value, float most)
{
    return value > most ? most : value;
}
} // namespace

// Ends the falling phase that PlayerCmd_cloneplayer began. It sets no further nextThink, so this
// function does not schedule itself again.
void G_PlayerCloneThink(gentity *body)
{
    body->state.lerp.eFlags &= ~EF_CLONE_ANIMATING;
    body->contents = CLONE_RESTING_CONTENTS;
    body->svFlags = 0;
}

void G_InitPlayerCloneHandlers()
{
    // An entity's handler field picks its row in this table. PlayerCmd_cloneplayer stores only the
    // row number, so the row must be filled before a body's think falls due.
    entityHandlers[ENT_HANDLER_PLAYER_CLONE].think = G_PlayerCloneThink;
    // A player in last stand has no health left and runs on the dead row
    // until its lethal hit; the death itself ignores players already dead.
    entityHandlers[ENT_HANDLER_CLIENT].die = G_HandlePlayerDeath;
    entityHandlers[ENT_HANDLER_CLIENT_DEAD].die = G_HandlePlayerDeath;
}

// Parameters 0 to 9 are inflictor, attacker, damage, damage flags, means of death, weapon, point,
// direction, hit location and time offset. They are all read and checked before the player is
// touched.
void PlayerCmd_finishplayerdamage(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    GameClient *client = player->client;
    // During last stand a hit is dropped silently, before any parameter is read. With an end time
    // of 5000, a hit at 4999 is ignored and one at 5000 goes on.
    if (client->lastStand && level.time < client->lastStandEndTime)
        return;
    // Damage is read ahead of the other parameters so that a hit of 0 or less ends here without an
    // error, whatever the others hold.
    const int damage = Scr_ReadParamInt(2);
    if (damage < 1)
        return;
    gentity *inflictor = EntityParamOrWorld(0);
    gentity *attacker = EntityParamOrWorld(1);
    const int dflags = Scr_ReadParamInt(3);
    const char *modName = Scr_ReadParamString(4);
    const int meansOfDeath = G_MeansOfDeathForText(modName);
    if (meansOfDeath < 0)
    {
        Scr_ParamError(4, "Unknown means of death \"%s\"\n", modName);
        return;
    }
    // Weapon 0 is accepted here and passed on; G_ScriptWeaponNameError is not called.
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(5));
    float point[3];
    float direction[3];
    const bool hasPoint = OptionalVectorParam(6, point);
    const bool hasDirection = OptionalVectorParam(7, direction);
    const int hitLocation = HitLocationForName(Scr_ReadParamString(8));
    const int timeOffset = Scr_ReadParamInt(9);
    if (Scr_PendingError())
        return;
    // Both dead move types: a body takes no more player damage.
    if (client->ps.pm_type >= PM_DEAD)
    {
        Scr_Error("Trying to do damage to a client that is already dead");
        return;
    }
    // An undefined point or direction goes on as null, because its local array was never filled.
    G_FinishPlayerDamage(player, inflictor, attacker, damage, dflags, meansOfDeath, weapon, hasPoint ? point : nullptr,
                         hasDirection ? direction : nullptr, hitLocation, timeOffset);
}

void PlayerCmd_suicide(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    player->flags &= ~(FL_GODMODE | FL_DEMI_GODMODE);
    // The death handler is called directly, not through the damage path, so health is brought to 0
    // here first, in the entity and in the player state alike.
    player->health = 0;
    player->client->ps.stats[0] = 0;
    G_HandlePlayerDeath(player, player, player, SUICIDE_DAMAGE, MOD_SUICIDE, 0, nullptr, HITLOC_NONE, 0);
}

void PlayerCmd_spawn(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    float origin[3];
    float angles[3];
    Scr_ReadParamVector(0, origin);
    Scr_ReadParamVector(1, angles);
    if (Scr_PendingError())
        return;
    for (int i = 0; i < 3; ++i)
    {
        // Components are tested in pairs, so the first bad pair decides the blame, and the origin
        // wins within a pair. Origin (0, 0, nan) with angles (inf, 0, 0) blames parameter 1, since
        // the first pair already fails on the angles.
        if (!std::isfinite(origin[i]) || !std::isfinite(angles[i]))
        {
            Scr_ParamError(std::isfinite(origin[i]) ? 1 : 0, "non-finite vector");
            return;
        }
    }
    G_SpawnClient(player, origin, angles);
}

void PlayerCmd_cloneplayer(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // Read and checked before a body is taken from the queue, so a bad parameter uses up no body.
    const int duration = Scr_ReadParamInt(0);
    if (Scr_PendingError())
        return;
    const PlayerState *ps = &player->client->ps;
    gentity *body = G_TakeBodyQueueEntity();

    EntityState &state = body->state;
    state.clientNum = ps->clientNum;
    // With player flags 0x2 and body flags 0, the result is 0xA0000: the player's toggle is gone
    // and the two body flags are set. Copying the player's toggle could flip the bit on the body
    // entity.
    state.lerp.eFlags = (ps->eFlags & ~EF_TELEPORT_TOGGLE) | (state.lerp.eFlags & EF_TELEPORT_TOGGLE) |
                        EF_CLONE_BODY | EF_CLONE_ANIMATING;
    const float most = g_clonePlayerMaxVelocity ? g_clonePlayerMaxVelocity->current.value : 80.0f;
    Trajectory &pos = state.lerp.pos;
    pos.trType = TR_GRAVITY;
    pos.trTime = level.time;
    pos.trDuration = 0;
    Vec3_Copy(ps->origin, pos.trBase);
    pos.trDelta[0] = LoweredTo(ps->velocity[0], most);
    pos.trDelta[1] = LoweredTo(ps->velocity[1], most);
    // The vertical speed is not limited, so a body keeps the full rise or fall of the player.
    pos.trDelta[2] = ps->velocity[2];
    Trajectory &apos = state.lerp.apos;
    apos.trType = TR_STATIONARY;
    apos.trTime = 0;
    apos.trDuration = 0;
    Vec3_Copy(player->currentAngles, apos.trBase);
    Vec3_Clear(apos.trDelta);
    Vec3_Copy(ps->origin, body->currentOrigin);
    Vec3_Copy(player->currentAngles, body->currentAngles);
    state.eType = ET_PLAYER_CORPSE;
    body->physicsItem = 1;

    // The body's record with the player's animation state.
    const int recordIndex = G_TakeCorpseRecord(player);
    CorpseRecord &record = g_corpseRecords[recordIndex];
    record.entityNum = G_EntityNumber(body);
    record.cloneTime = level.time;
    record.falling = 1;
    G_CorpseTakePlayerAnims(recordIndex, player);

    // The body starts without ground even if the player stood on some, in line with the gravity
    // trajectory and the falling mark in its record.
    state.groundEntityNum = ENTITYNUM_NONE;
    body->svFlags = CLONE_SERVER_FLAGS;
    Vec3_Copy(player->mins, body->mins);
    Vec3_Copy(player->maxs, body->maxs);
    state.legsAnim = ps->legsAnim;
    state.torsoAnim = ps->torsoAnim;
    body->clipMask = CLONE_CLIP_MASK;
    body->contents = CLONE_CONTENTS;
    // Linking comes after origin, bounds and contents are set, because it enters the entity into
    // the world by them.
    G_LinkEntity(body);

    // Any script duration: a time already past rests at the next frame (a
    // next think of 0 or less would mean none), the longest never wraps.
    const long long restTime = static_cast<long long>(level.time) + duration;
    // The sum is made in 64 bits and then clamped. At level time 10000, a duration of 3000 gives
    // 13000, -20000 gives 1, and 2147483647 gives 2147483647 instead of a wrapped negative time.
    body->nextThink = static_cast<int>(std::clamp<long long>(restTime, 1, INT32_MAX));
    body->handler = ENT_HANDLER_PLAYER_CLONE;
    Scr_PushResultObject(Scr_EntityObjectId(0, G_EntityNumber(body)));
}
