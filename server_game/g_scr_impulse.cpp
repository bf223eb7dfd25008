// Physics pushes, radius damage and earthquakes for the game scripts. The
// pushes and earthquakes are event entities the clients act on; the damage is
// the server game's radius damage. The handlers are declared with the
// built-in tables.
#include "server_game/g_scr_builtins.h"

#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_math.h"
#include "server_game/g_scr_player.h"
#include "server_game/g_spawn.h"

#include "player/bg_public.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "universal/com_print.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The outer radius of a physics push travels in eventParm, which crosses the
// wire as its low byte: larger radii would wrap, so they are sent as this.
constexpr uint32_t MAX_WIRE_RADIUS = 255;

// The words of an event entity's anonymous lerp data carry floats bit for bit.
void SetEventFloat(gentity *event, int word, float value)
{
    memcpy(&event->state.lerp.u.anonymous.data[word], &value, sizeof(value));
}

uint32_t WireOuterRadius(uint32_t outer)
{
    if (outer <= MAX_WIRE_RADIUS)
        return outer;
    Com_PrintDevChannel(CON_CHANNEL_SCRIPT, "WARNING: physics push outer radius %u is sent as %u\n", outer,
                        MAX_WIRE_RADIUS);
    return MAX_WIRE_RADIUS;
}

// The event of a physics push at argument 0 with the outer radius of
// argument 1 and the inner radius of argument 2; null after an error. The
// outer radius is compared as an unsigned number, so a negative one is large.
// The radius errors come after the event is spawned with both radii: it is
// sent as it stands, a refused non-finite inner radius as 0.
gentity *SpawnPhysicsPush(int event, int paramCount)
{
    if (Scr_ParamCount() != paramCount)
    {
        Scr_Error("Incorrect number of parameters");
        return nullptr;
    }
    float point[3];
    if (!GScr_ReadFiniteVector(0, point))
        return nullptr;
    gentity *push = G_SpawnEventEntity(point, event);
    const uint32_t outer = static_cast<uint32_t>(Scr_ReadParamInt(1));
    push->state.eventParm = static_cast<int>(WireOuterRadius(outer));
    const float inner = Scr_ReadParamFloat(2);
    SetEventFloat(push, 0, std::isfinite(inner) ? inner : 0.0f);
    if (Scr_PendingError())
        return nullptr;
    if (!(inner >= 0.0f))
    {
        Scr_ParamError(2, "Radius is negative");
        return nullptr;
    }
    if (static_cast<float>(outer) < inner)
    {
        Scr_Error("Inner radius is outside the outer radius");
        return nullptr;
    }
    return push;
}

// The magnitude, like the jolt's impulse, must be finite: the clients' physics
// would carry NaN or infinity into every body the push reaches.
void PhysicsExplosion(int event)
{
    gentity *push = SpawnPhysicsPush(event, 4);
    if (!push)
        return;
    const float magnitude = Scr_ReadParamFloat(3);
    if (Scr_PendingError())
        return;
    if (!std::isfinite(magnitude))
    {
        Scr_ParamError(3, "non-finite magnitude");
        return;
    }
    SetEventFloat(push, 1, magnitude);
}

bool ParamDefined(int index)
{
    return Scr_ParamCount() > index && Scr_ParamValueType(index) != SCR_UNDEFINED;
}

// Players are passed by only while a script's radius damage runs under the
// script's setting; the flag is cleared however the damage ends, since every
// other blast (grenades, rockets) hits players.
struct ScriptRadiusDamageScope
{
    ScriptRadiusDamageScope() { G_SetPlayerIgnoreRadiusDamage(level.playerIgnoreRadiusDamage != 0); }
    ~ScriptRadiusDamageScope() { G_SetPlayerIgnoreRadiusDamage(false); }
    ScriptRadiusDamageScope(const ScriptRadiusDamageScope &) = delete;
    ScriptRadiusDamageScope &operator=(const ScriptRadiusDamageScope &) = delete;
};

// origin, range, damage at the centre and at the edge, then the optional
// attacker (the world), means of death (explosive) and weapon name (none).
// The inflictor, when there is one, is left out of the damage.
void RadiusDamage(gentity *inflictor)
{
    float origin[3];
    Scr_ReadParamVector(0, origin);
    const float range = Scr_ReadParamFloat(1);
    const float maxDamage = Scr_ReadParamFloat(2);
    const float minDamage = Scr_ReadParamFloat(3);
    gentity *attacker = &g_entities[ENTITYNUM_WORLD];
    if (ParamDefined(4))
        attacker = Scr_GetEntityArg(4);
    const int meansOfDeath = ParamDefined(5) ? G_MeansOfDeathForName(5) : MOD_EXPLOSIVE;
    const int weapon = ParamDefined(6) ? G_ScriptWeaponByName(Scr_ReadParamString(6)) : -1;
    if (Scr_PendingError() || !attacker || meansOfDeath < 0)
        return;
    const ScriptRadiusDamageScope scope;
    G_ApplyRadiusDamage(origin, inflictor, attacker, maxDamage, minDamage, range, 1.0f, nullptr, inflictor,
                        meansOfDeath, weapon);
}
} // namespace

void GScr_physicsexplosionsphere()
{
    PhysicsExplosion(EV_PHYS_EXPLOSION_SPHERE);
}

void GScr_physicsexplosioncylinder()
{
    PhysicsExplosion(EV_PHYS_EXPLOSION_CYLINDER);
}

// The impulse is never sent as all zero: a zero vector becomes the smallest
// normal float in x.
void GScr_physicsjolt()
{
    gentity *push = SpawnPhysicsPush(EV_PHYS_EXPLOSION_JOLT, 4);
    if (!push)
        return;
    float impulse[3];
    if (!GScr_ReadFiniteVector(3, impulse))
        return;
    if (impulse[0] == 0.0f && impulse[1] == 0.0f && impulse[2] == 0.0f)
        impulse[0] = FLT_MIN;
    for (int axis = 0; axis < 3; ++axis)
        SetEventFloat(push, 1 + axis, impulse[axis]);
}

// The displacements, like the magnitude, must be finite.
void GScr_physicsjitter()
{
    gentity *push = SpawnPhysicsPush(EV_PHYS_JITTER, 5);
    if (!push)
        return;
    const float minimum = Scr_ReadParamFloat(3);
    const float maximum = Scr_ReadParamFloat(4);
    if (Scr_PendingError())
        return;
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
    {
        Scr_ParamError(std::isfinite(minimum) ? 4 : 3, "non-finite jitter");
        return;
    }
    SetEventFloat(push, 1, minimum);
    SetEventFloat(push, 2, maximum);
    if (maximum < minimum)
        Scr_Error("Maximum jitter is less than minimum jitter");
}

void GScr_radiusdamage()
{
    RadiusDamage(nullptr);
}

void ScrCmd_radiusdamage(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (self)
        RadiusDamage(self);
}

void GScr_setplayerignoreradiusdamage()
{
    level.playerIgnoreRadiusDamage = Scr_ReadParamInt(0);
}

// scale, duration in seconds (sent in whole milliseconds), source point and
// radius.
void GScr_earthquake()
{
    const float scale = Scr_ReadParamFloat(0);
    const int duration = G_ScriptFloatToInt(G_ScriptSecondsToMsec(Scr_ReadParamFloat(1)));
    float source[3];
    if (!GScr_ReadFiniteVector(2, source))
        return;
    const float radius = Scr_ReadParamFloat(3);
    if (Scr_PendingError())
        return;
    if (!(scale > 0.0f))
    {
        Scr_ParamError(0, "Scale must be greater than 0");
        return;
    }
    // The clients' shake grows with the scale: an infinite one has no bound.
    if (!std::isfinite(scale))
    {
        Scr_ParamError(0, "non-finite scale");
        return;
    }
    if (duration < 1)
    {
        Scr_ParamError(1, "duration must be greater than 0");
        return;
    }
    if (!(radius > 0.0f))
    {
        Scr_ParamError(3, "Radius must be greater than 0");
        return;
    }
    gentity *quake = G_SpawnEventEntity(source, EV_EARTHQUAKE);
    SetEventFloat(quake, 0, scale);
    SetEventFloat(quake, 1, radius);
    quake->state.lerp.u.anonymous.data[2] = duration;
}
