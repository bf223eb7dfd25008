// Missile attractors and repulsors: up to 32 points (fixed, or following an
// entity) that scripts place to bend destabilised rockets toward or away
// from them, the script functions that create and delete them, the release
// of an entity's slots when it is freed, and the debug drawing. Also the
// rocket method that sets a guided rocket's target.
#include "server_game/g_missile.h"

#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "server_game/g_misc.h"
#include "server_game/g_spawn.h"
#include "universal/com_math.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstring>

namespace
{
// One table serves every attractor and repulsor. A slot's index is the number scripts hold, and
// inUse decides whether the rest of the slot means anything: a cleared slot has entityNumber 0,
// which is also a real entity number, so inUse has to be tested first.
MissileAttractor s_attractors[MAX_MISSILE_ATTRACTORS];

// Shared body of the four script functions. Script arguments are the entity or the origin, then
// strength, then maxDist; the new slot's index is the script's result.
void G_CreateAttractor(bool isAttractor, bool onEntity)
{
    // Checking for room first means that a -1 from G_AddMissileAttractor further down can only
    // stand for a bad maxDist, which is what its error text says.
    if (G_FindFreeAttractorSlot() < 0)
    {
        Scr_Error("%s", va("Ran out of attractor/repulsors.  Max allowed: %i", MAX_MISSILE_ATTRACTORS));
        return;
    }
    gentity *entity = nullptr;
    float origin[3] = {0.0f, 0.0f, 0.0f};
    if (onEntity)
    {
        entity = Scr_GetEntityArg(0);
        if (!entity)
            return;
    }
    else
    {
        Scr_ReadParamVector(0, origin);
    }
    const float strength = Scr_ReadParamFloat(1);
    const float maxDist = Scr_ReadParamFloat(2);
    const int index = G_AddMissileAttractor(isAttractor, entity, origin, strength, maxDist);
    // This code is negative too, so it has to be tested before the general index < 0 case, or a
    // bad strength would be reported as a bad maxDist.
    if (index == MISSILE_ATTRACTOR_BAD_STRENGTH)
    {
        Scr_ParamError(1, "strength must be a finite number");
        return;
    }
    if (index < 0)
    {
        Scr_ParamError(2, "maxDist must be greater than zero");
        return;
    }
    Scr_PushResultInt(index);
}
} // namespace

void G_ClearMissileAttractors()
{
    memset(s_attractors, 0, sizeof(s_attractors));
}

// The slot and maxDist are checked before strength, so when both values are bad the caller gets
// -1. Nothing is written to the table until all checks have passed.
int G_AddMissileAttractor(bool isAttractor, gentity *entity, const float *origin, float strength, float maxDist)
{
    const int index = G_FindFreeAttractorSlot();
    // NaN is refused with the rest: the steering divides by it.
    if (index < 0 || !(maxDist > 0.0f))
        return -1;
    // A strength of NaN or infinity would turn the rockets' velocity into NaN.
    if (!std::isfinite(strength))
        return MISSILE_ATTRACTOR_BAD_STRENGTH;
    MissileAttractor &slot = s_attractors[index];
    slot.isAttractor = isAttractor ? 1 : 0;
    // ENTITYNUM_NONE marks a fixed point. With an entity the stored origin goes unused, because
    // G_AttractorPoint reads the entity's position instead.
    slot.entityNumber = entity ? G_EntityNumber(entity) : ENTITYNUM_NONE;
    Vec3_Copy(origin, slot.origin);
    slot.strength = strength;
    slot.maxDist = maxDist;
    if (entity)
        entity->flags |= FL_MISSILE_ATTRACTOR;
    slot.inUse = 1;
    return index;
}

// Freed slots are handed out again, lowest first, so a number kept after its deletion may later
// name a different point.
int G_FindFreeAttractorSlot()
{
    for (int i = 0; i < MAX_MISSILE_ATTRACTORS; ++i)
        if (!s_attractors[i].inUse)
            return i;
    return -1;
}

const MissileAttractor *G_MissileAttractorSlot(int index)
{
    // A free slot is returned as well, so callers have to look at inUse; null means only that the
    // index is out of range.
    return index >= 0 && index < MAX_MISSILE_ATTRACTORS ? &s_attractors[index] : nullptr;
}

void G_ReleaseEntityAttractors(gentity *entity)
{
    const int number = G_EntityNumber(entity);
    // The loop runs through the whole table because one entity can hold several slots.
    for (MissileAttractor &slot : s_attractors)
        if (slot.inUse && slot.entityNumber == number)
            slot = MissileAttractor{};
}

// The point of a slot: its entity's origin or its fixed origin.
static const float *G_AttractorPoint(const MissileAttractor &slot)
{
    // Reading the position at each call is what makes the point follow a moving entity.
    if (slot.entityNumber >= 0 && slot.entityNumber < ENTITYNUM_NONE)
        return g_entities[slot.entityNumber].currentOrigin;
    return slot.origin;
}

// Adds up a sideways force from each slot ahead of the rocket, applies the sum for one 0.05 s
// step, then rescales the velocity to the weapon's projectileSpeed, so the points bend the path
// without speeding the rocket up.
void G_ApplyMissileAttractors(gentity *missile)
{
    Trajectory &pos = missile->state.lerp.pos;
    float v[3];
    Vec3_Copy(pos.trDelta, v);
    if (Vec3_NormalizeAndLength(v) < 0.00001f)
        return;
    const float speed = static_cast<float>(BG_GetWeaponDef(missile->state.weapon)->projectileSpeed);
    // Summed and applied in double: the strongest slots, together or on a
    // rocket's velocity, overflow a float and would stop the rocket or
    // turn its velocity into NaN.
    double sum[3] = {0.0, 0.0, 0.0};
    for (const MissileAttractor &slot : s_attractors)
    {
        if (!slot.inUse)
            continue;
        float d[3];
        Vec3_Subtract(G_AttractorPoint(slot), pos.trBase, d);
        // Distance to the point measured along the flight direction. Points beside or behind the
        // rocket are skipped, which also keeps the divisions by along below from meeting zero.
        const float along = Vec3_Dot(v, d);
        if (along <= 0.0f)
            continue;
        float lat[3];
        Vec3_MultiplyAdd(d, -along, v, lat);
        float length = Vec3_Length(lat);
        float w[3];
        // The point lies dead ahead, so there is no sideways direction. An attractor needs no
        // correction; a repulsor takes straight down, which its negative force turns into an
        // upward push.
        if (length < 0.00001f)
        {
            if (slot.isAttractor)
                continue;
            Vec3_Set(w, 0.0f, 0.0f, -1.0f);
        }
        else
        {
            Vec3_Scale(lat, 1.0f / length, w);
        }
        // A repulsor above the flight line would press the rocket down. Treating it as dead ahead
        // and below gives the full upward push instead, so with a positive strength no repulsor
        // drives a rocket downward.
        if (!slot.isAttractor && w[2] > 0.0f)
        {
            Vec3_Set(w, 0.0f, 0.0f, -1.0f);
            length = 0.0f;
        }
        // A point at no finite distance (NaN, or too far to measure) would
        // turn the velocity into NaN, whatever maxDist allows.
        const float dist = Vec3_Length(d);
        if (!std::isfinite(dist) || dist > slot.maxDist)
            continue;
        // Maps the angle off the flight line to 0 (dead ahead) up to nearly 1 (abeam). With length
        // equal to along, e is 0.5; strength 2000, maxDist 1000 and dist 250 give a falloff of
        // 1500, so an attractor pulls with 750 and a repulsor with -750, pushing hardest when dead
        // ahead.
        const float e = std::atan(length / along) * 0.6366203f;
        const float falloff = (1.0f - dist / slot.maxDist) * slot.strength;
        float force = slot.isAttractor ? falloff * e : falloff * (e - 1.0f);
        // Caps the pull at what points the rocket straight at the attractor within one step, so it
        // can't swing past. At speed 1000 with length 50 and along 500 the cap is 2000, which over
        // 0.05 s adds 100 sideways: the same 1 to 10 slope as the point.
        if (slot.isAttractor)
            force = Float_Min(speed * length / along * 20.0f, force);
        for (int i = 0; i < 3; ++i)
            sum[i] += static_cast<double>(w[i]) * force;
    }
    // Without a net force the velocity keeps its present length; it is not rescaled to
    // projectileSpeed.
    if (sum[0] == 0.0 && sum[1] == 0.0 && sum[2] == 0.0)
        return;
    double velocity[3];
    for (int i = 0; i < 3; ++i)
        velocity[i] = pos.trDelta[i] + sum[i] * 0.05;
    const double length =
        std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
    const double scale = length > 0.0 ? speed / length : 0.0;
    for (int i = 0; i < 3; ++i)
        pos.trDelta[i] = static_cast<float>(velocity[i] * scale);
    // The orientation is taken from the new velocity so the rocket keeps facing the way it flies.
    float angles[3];
    Vec3_ToAngles(pos.trDelta, angles);
    Vec3_Copy(angles, missile->state.lerp.apos.trBase);
}

void G_DrawMissileAttractors()
{
    static const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    static const float yellow[4] = {1.0f, 0.7f, 0.0f, 1.0f};
    for (const MissileAttractor &slot : s_attractors)
    {
        if (!slot.inUse)
            continue;
        const float *point = G_AttractorPoint(slot);
        // Three 10 unit lines through the point, one along each axis, form a cross.
        for (int axis = 0; axis < 3; ++axis)
        {
            float from[3], to[3];
            Vec3_Copy(point, from);
            Vec3_Copy(point, to);
            from[axis] -= 5.0f;
            to[axis] += 5.0f;
            G_DebugLine(from, to, slot.isAttractor ? green : yellow, 0, 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Script functions

void GScr_missile_createattractorent()
{
    G_CreateAttractor(true, true);
}

void GScr_missile_createattractororigin()
{
    G_CreateAttractor(true, false);
}

void GScr_missile_createrepulsorent()
{
    G_CreateAttractor(false, true);
}

void GScr_missile_createrepulsororigin()
{
    G_CreateAttractor(false, false);
}

void GScr_missile_deleteattractor()
{
    const int index = Scr_ReadParamInt(0);
    // The range check guards the write below. Deleting a slot that is already free just clears it
    // again.
    if (index < 0 || index >= MAX_MISSILE_ATTRACTORS)
    {
        Scr_ParamError(0, "Invalid attractor or repulsor");
        return;
    }
    s_attractors[index] = MissileAttractor{};
}

void ScrCmd_missile_settarget(uint32_t entref)
{
    // The low 16 bits are the entity number; a reference with any higher bit set is refused.
    if ((entref >> 16) != 0 || (entref & 0xFFFF) >= MAX_GENTITIES)
    {
        Scr_ErrorNoParamf("not an entity");
        return;
    }
    gentity *self = &g_entities[entref & 0xFFFF];
    gentity *target = nullptr;
    // A missing or undefined first argument is allowed and leaves the target null.
    if (Scr_ParamCount() >= 1 && Scr_ParamValueType(0) != SCR_UNDEFINED)
    {
        target = Scr_GetEntityArg(0);
        if (!target)
            return;
    }
    // Must come before the writes below: kindData is a byte block whose meaning depends on the
    // kind of entity, so storing missile data in another kind would overwrite that entity's own
    // data.
    if (!self->classname || strcmp(Scr_StringText(self->classname), "rocket") != 0)
    {
        Scr_ErrorNoParamf("Entity %i is not a rocket\n", G_EntityNumber(self));
        return;
    }
    G_SetEntityHandle(&self->guidanceTarget, target);
    // The whole block is read, changed and written back, so the rocket's other missile data
    // survives.
    MissileKindData data = G_MissileData(self);
    if (Scr_ParamCount() >= 2)
    {
        if (Scr_ParamValueType(1) != SCR_VECTOR)
        {
            Scr_ParamError(1, "type %s is not a vector", Scr_TypeName(Scr_ParamValueType(1)));
            return;
        }
        Scr_ReadParamVector(1, data.targetOffset);
    }
    else
    {
        // Leaving out the offset drops one set by an earlier call.
        Vec3_Clear(data.targetOffset);
    }
    G_SetMissileData(self, data);
}
