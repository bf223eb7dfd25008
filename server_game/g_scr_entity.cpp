// Entity methods that read and change single entities: touching tests, the
// model and contents, health as a fraction, visibility to all or one client,
// small behaviour flags, the stance and movement state of players, ragdolls
// and corpses, the ammunition of weapon items, turret arcs and spawn points.
// Each changes the entity directly; the snapshots send what changed.
#include "server_game/g_scr_common.h"

#include "server_game/g_corpse.h"
#include "server_game/g_items.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_missile.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_math.h"
#include "server_game/g_scr_player.h"
#include "server_game/g_spawn.h"
#include "server_game/g_taglink.h"
#include "server_game/g_turret.h"

#include "animation/xanim.h"
#include "collision/cm_public.h"
#include "player/bg_weapons.h"
#include "script/scr_animtree.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>

namespace
{
// eFlags bits scripts set (hidden is EF_NODRAW).
constexpr int EF_AIM_ASSIST_TARGET = 0x800;
constexpr int EF_LASER_ON = 0x4000;

// Trajectory kinds of a ragdoll: from an interpolated one, from a falling
// one, and from any other.
constexpr int TR_RAGDOLL_FROM_INTERPOLATE = 11;
constexpr int TR_RAGDOLL_FROM_GRAVITY = 10;
constexpr int TR_RAGDOLL = 9;

// The animation bit that marks a restarted animation, not part of its number.
constexpr int ANIM_TOGGLE_BIT = 0x200;
// The standing player box a spawn point must hold, what stops it, and how
// far it is raised before it drops to the ground.
const float kSpawnMins[3] = {-15.0f, -15.0f, 0.0f};
const float kSpawnMaxs[3] = {15.0f, 15.0f, 70.0f};
constexpr int SPAWN_POINT_CONTENTS = 0x2810011;
constexpr float SPAWN_RISE = 128.0f;
constexpr float SPAWN_DROP = 262144.0f;

bool HasSolidShape(const gentity *entity)
{
    return entity->isBrushModel || (entity->svFlags & (SVF_CYLINDER | SVF_DISK));
}

void SetEffectFlag(uint32_t entref, int bit, bool on)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (on)
        self->state.lerp.eFlags |= bit;
    else
        self->state.lerp.eFlags &= ~bit;
}

// Self when it has a client, else null after the script error.
gentity *ClientSelf(uint32_t entref, const char *error)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return nullptr;
    if (!self->client)
    {
        Scr_Error("%s", error);
        return nullptr;
    }
    return self;
}

void PushMoveFlag(uint32_t entref, int bit)
{
    if (gentity *player = G_ScriptPlayerSelf(entref))
        Scr_PushResultInt((player->client->ps.pm_flags & bit) ? 1 : 0);
}

gentity *BrushModelSelf(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return nullptr;
    if (!self->isBrushModel)
    {
        Scr_Error("Currently only supported on entities with brush models");
        return nullptr;
    }
    return self;
}

int RagdollTrajectory(int type)
{
    if (type == TR_INTERPOLATE)
        return TR_RAGDOLL_FROM_INTERPOLATE;
    if (type == TR_GRAVITY)
        return TR_RAGDOLL_FROM_GRAVITY;
    return TR_RAGDOLL;
}

// The index in the server game's tree list of the tree an instance plays,
// found from the last entry down; 0 when the list does not hold it.
int AnimTreeIndex(const XAnimInstance *instance)
{
    const XAnimTreeDef *def = instance ? instance->anims : nullptr;
    if (!def)
        return 0;
    for (int index = Scr_AnimTreeCount(SCR_SERVER_ANIM_USER); index > 0; --index)
    {
        int entry = 0;
        if (Scr_AnimTreeDefOfValue(SCR_SERVER_ANIM_USER, static_cast<uint32_t>(index) << 16, &entry) == def)
            return index;
    }
    return 0;
}

// The weapon of an item slot's index, 0 for none or one not registered.
int RegisteredWeapon(int itemIndex)
{
    const int weapon = itemIndex % MAX_WEAPONS;
    return weapon > 0 && weapon <= BG_GetNumWeapons() ? weapon : 0;
}

// An ammunition count argument; -1 after the script error.
int AmmoCountParam(int index)
{
    const int count = Scr_ReadParamInt(index);
    if (Scr_PendingError())
        return -1;
    if (count < 0)
    {
        Scr_ParamError(index, "Ammo count must not be negative");
        return -1;
    }
    return count;
}

TurretRecord *TurretSelf(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return nullptr;
    TurretRecord *turret = self->turret ? G_TurretRecord(self) : nullptr;
    if (!turret)
        Scr_Error("entity is not a turret");
    return turret;
}

// An arc limit in degrees, with the signs and limits of the map's arcs.
void SetTurretArc(uint32_t entref, float TurretRecord::*limit, bool minimum)
{
    TurretRecord *turret = TurretSelf(entref);
    if (!turret)
        return;
    const float degrees = Scr_ReadParamFloat(0);
    if (Scr_PendingError())
        return;
    turret->*limit = G_TurretArcLimit(degrees, minimum);
}

void TraceSpawnBox(TraceResult *trace, const float *start, const float *end, int skip)
{
    G_TraceBox(trace, start, kSpawnMins, kSpawnMaxs, end, skip, SPAWN_POINT_CONTENTS);
}
} // namespace

// ---------------------------------------------------------------------------
// Touching, model and contents

void ScrCmd_istouching(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    gentity *other = Scr_GetEntityArg(0);
    if (!other)
        return;
    // A brush or a cylinder is tested against the other entity's box.
    gentity *boxOwner = self;
    gentity *tested = other;
    if (HasSolidShape(self))
    {
        if (HasSolidShape(other))
        {
            Scr_Error("istouching cannot be called on 2 brush/cylinder entities");
            return;
        }
        boxOwner = other;
        tested = self;
    }
    Vec3 mins;
    Vec3 maxs;
    Vec3_Add(boxOwner->currentOrigin, boxOwner->mins, mins);
    Vec3_Add(boxOwner->currentOrigin, boxOwner->maxs, maxs);
    Bounds_PadHeightToWidth(mins, maxs);
    Scr_PushResultInt(SV_EntityTouchesBox(G_SharedEntity(tested), mins, maxs));
}

void ScrCmd_setmodel(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    const int model = name[0] ? G_ModelIndex(name) : 0;
    if (Scr_PendingError())
        return;
    self->model = static_cast<uint16_t>(model);
    G_UpdateEntityModelInstance(self);
    G_LinkEntity(self);
}

void ScrCmd_setcontents(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const int contents = Scr_ReadParamInt(0);
    if (Scr_PendingError())
        return;
    const int old = self->contents;
    self->contents = contents;
    G_LinkEntity(self);
    Scr_PushResultInt(old);
}

void ScrCmd_getentitynumber(uint32_t entref)
{
    if (gentity *self = GScr_GetEntity(entref))
        Scr_PushResultInt(G_EntityNumber(self));
}

// ---------------------------------------------------------------------------
// Health

void ScrCmd_getnormalhealth(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (!self->client)
    {
        Scr_PushResultFloat(static_cast<float>(self->health));
        return;
    }
    // A player without a maximum has no fraction of it.
    const int maxHealth = self->client->sess.maxHealth;
    Scr_PushResultFloat(self->health && maxHealth > 0 ? static_cast<float>(self->health) / maxHealth : 0.0f);
}

void ScrCmd_setnormalhealth(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    float fraction = Scr_ReadParamFloat(0);
    if (Scr_PendingError())
        return;
    if (fraction > 1.0f)
        fraction = 1.0f;
    int health = 0;
    if (self->client)
    {
        health = G_ScriptFloatToInt(std::round(fraction * static_cast<float>(self->client->sess.maxHealth)));
        SV_GameCommandToClient(G_EntityNumber(self), 0, va("%c \"%i\"", 'J', 0));
    }
    else if (self->maxHealth)
    {
        health = G_ScriptFloatToInt(fraction * static_cast<float>(self->maxHealth));
    }
    else
    {
        health = G_ScriptFloatToInt(fraction);
    }
    if (health <= 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT, "ERROR: Cannot setnormalhealth to 0 or below.\n");
        return;
    }
    self->health = health;
    if (PlayerState *ps = G_EntityPlayerState(self))
        ps->stats[0] = health;
}

// ---------------------------------------------------------------------------
// Visibility and effect flags

void ScrCmd_show(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    self->state.lerp.eFlags &= ~EF_NODRAW;
    self->clientMask[0] = 0;
    self->clientMask[1] = 0;
}

void ScrCmd_hide(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    self->state.lerp.eFlags |= EF_NODRAW;
    self->clientMask[0] = ~0u;
    self->clientMask[1] = ~0u;
}

void ScrCmd_showtoplayer(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    gentity *player = Scr_GetEntityArg(0);
    if (!player)
        return;
    const int clientNum = G_EntityNumber(player);
    if (clientNum >= MAX_GAME_CLIENTS)
    {
        Scr_Error("showToClient error: param must be a client entity\n");
        return;
    }
    self->state.lerp.eFlags &= ~EF_NODRAW;
    self->clientMask[clientNum >> 5] &= ~(1u << (clientNum & 31));
}

void ScrCmd_laseron(uint32_t entref)
{
    SetEffectFlag(entref, EF_LASER_ON, true);
}

void ScrCmd_laseroff(uint32_t entref)
{
    SetEffectFlag(entref, EF_LASER_ON, false);
}

void ScrCmd_enableaimassist(uint32_t entref)
{
    if (gentity *self = BrushModelSelf(entref))
        self->state.lerp.eFlags |= EF_AIM_ASSIST_TARGET;
}

void ScrCmd_disableaimassist(uint32_t entref)
{
    if (gentity *self = BrushModelSelf(entref))
        self->state.lerp.eFlags &= ~EF_AIM_ASSIST_TARGET;
}

void ScrCmd_setstablemissile(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (self->state.eType != ET_PLAYER)
    {
        Scr_Error("Type should be a player");
        return;
    }
    const int stable = Scr_ReadParamInt(0);
    if (Scr_PendingError())
        return;
    if (stable)
        self->flags |= FL_STABLE_MISSILE;
    else
        self->flags &= ~FL_STABLE_MISSILE;
}

// ---------------------------------------------------------------------------
// Players' stance and movement

void ScrCmd_getstance(uint32_t entref)
{
    gentity *player = ClientSelf(entref, "GetStance is only defined for players.");
    if (!player)
        return;
    const int flags = player->client->ps.pm_flags;
    GameConstString stance = G_CONST_STAND;
    if (flags & PMF_PRONE)
        stance = G_CONST_PRONE;
    else if (flags & PMF_DUCKED)
        stance = G_CONST_CROUCH;
    Scr_PushResultStringId(G_ConstScriptString(stance));
}

void ScrCmd_isonladder(uint32_t entref)
{
    PushMoveFlag(entref, PMF_LADDER);
}

void ScrCmd_ismantling(uint32_t entref)
{
    PushMoveFlag(entref, PMF_MANTLE);
}

// ---------------------------------------------------------------------------
// Ragdolls and corpses

void ScrCmd_startragdoll(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    // The argument of older scripts is read and has no effect.
    if (Scr_ParamCount() > 0)
        Scr_ReadParamInt(0);
    if (Scr_PendingError())
        return;
    Trajectory &pos = self->state.lerp.pos;
    Trajectory &apos = self->state.lerp.apos;
    pos.trType = RagdollTrajectory(pos.trType);
    apos.trType = RagdollTrajectory(apos.trType);
}

void ScrCmd_isragdoll(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const int type = self->state.lerp.pos.trType;
    Scr_PushResultInt(type >= TR_RAGDOLL && type <= TR_RAGDOLL_FROM_INTERPOLATE ? 1 : 0);
}

void ScrCmd_getcorpseanim(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (self->state.eType != ET_PLAYER_CORPSE)
    {
        Scr_Error("Only valid on player corpses");
        return;
    }
    const CorpseRecord *record = G_CorpseRecordOf(self);
    if (!record)
        record = &g_corpseRecords[0];
    const uint32_t anim = static_cast<uint32_t>(self->state.legsAnim & ~ANIM_TOGGLE_BIT) & 0xFFFF;
    Scr_PushResultAnim((static_cast<uint32_t>(AnimTreeIndex(record->animTree)) << 16) | anim);
}

// ---------------------------------------------------------------------------
// Weapon items, turrets and spawn points

void ScrCmd_itemweaponsetammo(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (self->state.eType != ET_ITEM)
    {
        Scr_Error("Entity is not an item.");
        return;
    }
    if (!RegisteredWeapon(self->state.index))
    {
        Scr_Error("Item entity is not a weapon.");
        return;
    }
    int clip = AmmoCountParam(0);
    if (clip < 0)
        return;
    const int stock = AmmoCountParam(1);
    if (stock < 0)
        return;
    const int slotIndex = Scr_ParamCount() > 2 ? Scr_ReadParamInt(2) : 0;
    if (Scr_PendingError())
        return;
    if (slotIndex < 0 || slotIndex >= ITEM_SLOT_COUNT)
    {
        Scr_ParamError(2, "Value out of range.  Allowed values: 0 to %i", ITEM_SLOT_COUNT - 1);
        return;
    }
    ItemSlot &slot = G_ItemSlots(self)[slotIndex];
    const int weapon = RegisteredWeapon(slot.itemIndex);
    if (!weapon)
        return;
    const int clipSize = BG_GetWeaponDef(weapon)->clipSize;
    if (clip > clipSize)
        clip = clipSize;
    slot.reserve = stock;
    slot.clip = clip;
}

void ScrCmd_setrightarc(uint32_t entref)
{
    SetTurretArc(entref, &TurretRecord::yawMin, true);
}

void ScrCmd_setleftarc(uint32_t entref)
{
    SetTurretArc(entref, &TurretRecord::yawMax, false);
}

void ScrCmd_settoparc(uint32_t entref)
{
    SetTurretArc(entref, &TurretRecord::pitchMin, true);
}

void ScrCmd_setbottomarc(uint32_t entref)
{
    SetTurretArc(entref, &TurretRecord::pitchMax, false);
}

// Raises self up to 128 units, drops it onto what lies below in a standing
// player's box and leaves it there at rest; the entity or the world it lands
// on is marked as supporting others.
void ScrCmd_placespawnpoint(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const int number = G_EntityNumber(self);
    TraceResult trace;
    Vec3 raised;
    Vec3 end;
    Vec3_Copy(self->currentOrigin, end);
    end[2] += SPAWN_RISE;
    TraceSpawnBox(&trace, self->currentOrigin, end, number);
    Vec3_Lerp(self->currentOrigin, end, trace.fraction, raised);

    Vec3 spot;
    Vec3_Copy(raised, end);
    end[2] -= SPAWN_DROP;
    TraceSpawnBox(&trace, raised, end, number);
    Vec3_Lerp(raised, end, trace.fraction, spot);
    const int ground = CM_TraceHitEntityNum(&trace);
    self->state.groundEntityNum = ground;
    if (ground != ENTITYNUM_NONE)
        g_entities[ground].flags |= FL_SUPPORTS_OTHERS;

    TraceSpawnBox(&trace, spot, spot, number);
    if (trace.startSolid)
        Com_PrintWarningChannel(CON_CHANNEL_PARSERSCRIPT,
                                "WARNING: Spawn point entity %i is in solid at (%i, %i, %i)\n", number,
                                G_ScriptFloatToInt(spot[0]), G_ScriptFloatToInt(spot[1]), G_ScriptFloatToInt(spot[2]));
    G_SetEntityOrigin(self, spot);
}
