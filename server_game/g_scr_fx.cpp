// Script built-ins of effects: effect names take config-string slots, and
// playing one spawns an event entity, adds an event to an entity or makes an
// effect entity that is sent to every client. The clients run the effects.
#include "server_game/g_scr_builtins.h"

#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_missile.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_math.h"
#include "server_game/g_spawn.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_math.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Effect-on-tag keys "%02d%s" (effect index, tag) take the slots after the
// effect names.
constexpr int CS_EFFECT_TAGS = CS_SCRIPT_RANGE_A;
constexpr int MAX_EFFECT_TAGS = MAX_SCRIPT_RANGE_A;

// An effect without directions points straight down.
constexpr float FX_DEFAULT_PITCH = 270.0f;

// The grenade explosion finds the surface it lies on below the point it is
// raised to: contents of solids, player clips and water (0x811).
constexpr float GRENADE_EFFECT_RAISE = 1.0f;
constexpr float GRENADE_EFFECT_PROBE = 17.0f;
constexpr int GRENADE_EFFECT_MASK = 0x811;

// The texts of a direction error of one built-in.
struct DirectionErrors
{
    const char *zeroForward;
    const char *zeroUp;
};

const DirectionErrors s_playFxErrors = {"playFx called with (0 0 0) forward direction",
                                        "playFx called with (0 0 0) up direction"};
const DirectionErrors s_spawnFxErrors = {"spawnFx called with (0 0 0) forward direction",
                                         "spawnFx called with (0 0 0) up direction"};
const DirectionErrors s_loopedFxErrors = {"playLoopedFx called with (0 0 0) forward direction",
                                          "playLoopedFx called with (0 0 0) up direction"};

bool ParamCountWithin(int least, int most)
{
    const int count = Scr_ParamCount();
    if (count >= least && count <= most)
        return true;
    Scr_Error("Incorrect number of parameters");
    return false;
}

// Raises message blamed on parameter index, followed by the effect's name
// (an index that names no effect slot has none).
void RaiseEffectError(int index, const char *message, int effect)
{
    char name[MAX_STRING_CHARS] = "not successfully loaded";
    if (effect > 0 && effect < MAX_EFFECT_NAMES)
        SV_GetConfigstring(CS_EFFECT_NAMES + effect, name, sizeof(name));
    Scr_ParamError(index, "%s (effect = %s)\n", message, name);
}

// A unit direction of parameter index; false after an error (a zero vector
// raises message with the effect). The length is taken in double, where the
// squares of finite floats neither overflow nor vanish, so a huge or a tiny
// direction keeps its way.
bool ReadDirection(int index, const char *message, int effect, float *out)
{
    if (!GScr_ReadFiniteVector(index, out))
        return false;
    const double v[3] = {out[0], out[1], out[2]};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0)
    {
        RaiseEffectError(index, message, effect);
        return false;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(v[i] / length);
    return true;
}

// The angles of an effect from its optional forward and up parameters: none
// points down, forward alone gives its angles, and with up as well the axis
// is forward, left and up made perpendicular to forward. Up is read before
// forward, so a call where both are bad names up. False after an error.
bool ReadOrientation(int forwardIndex, int upIndex, const DirectionErrors &errors, int effect, float *angles)
{
    const int count = Scr_ParamCount();
    if (count <= forwardIndex)
    {
        Vec3_Set(angles, FX_DEFAULT_PITCH, 0.0f, 0.0f);
        return true;
    }
    const bool hasUp = count > upIndex;
    float up[3];
    if (hasUp && !ReadDirection(upIndex, errors.zeroUp, effect, up))
        return false;
    Mat33 axis;
    if (!ReadDirection(forwardIndex, errors.zeroForward, effect, axis[0]))
        return false;
    if (!hasUp)
    {
        Vec3_ToAngles(axis[0], angles);
        return true;
    }
    Vec3_MultiplyAdd(up, -Vec3_Dot(up, axis[0]), axis[0], axis[2]);
    if (Vec3_NormalizeAndLength(axis[2]) == 0.0f)
    {
        Scr_Error("forward and up vectors are the same direction or exact opposite directions");
        return false;
    }
    Vec3_Cross(axis[2], axis[0], axis[1]);
    Angles_FromAxis(axis, angles);
    return true;
}

// The effect index of parameter 0 as the entity state carries it.
int EffectParam()
{
    return Scr_ReadParamInt(0) & 0xFF;
}

// An effect entity at a point, sent to every client.
gentity *SpawnEffectEntity(int type, int effect, const float *point, const float *angles)
{
    gentity *entity = G_Spawn();
    entity->state.eType = type;
    entity->svFlags |= SVF_BROADCAST;
    entity->state.un1.value = effect;
    G_SetEntityOrigin(entity, point);
    G_SetEntityAngles(entity, angles);
    return entity;
}

// The arguments of playfx and spawnfx: effect, point, then the optional
// forward and up directions; false with the error raised.
bool ReadEffectPlacement(const DirectionErrors &errors, int *effect, float *point, float *angles)
{
    if (!ParamCountWithin(2, 4))
        return false;
    *effect = EffectParam();
    return !Scr_PendingError() && GScr_ReadFiniteVector(1, point) && ReadOrientation(2, 3, errors, *effect, angles);
}
} // namespace

// ---------------------------------------------------------------------------
// Loading effects

void GScr_loadfx()
{
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    if (!strncmp(name, "fx/", 3))
    {
        Scr_ParamError(0, "effect name should start after the 'fx' folder.");
        return;
    }
    const int index = G_FindConfigstringIndex(name, CS_EFFECT_NAMES, MAX_EFFECT_NAMES, level.initializing != 0,
                                              "effect");
    if (Scr_PendingError())
        return;
    if (!index && !level.initializing)
    {
        Scr_Error("loadFx must be called before any wait statements in the level script, or on an already loaded "
                  "effect\n");
        return;
    }
    Scr_PushResultInt(index);
}

// ---------------------------------------------------------------------------
// Playing effects

void GScr_playfx()
{
    int effect;
    float point[3];
    float angles[3];
    if (!ReadEffectPlacement(s_playFxErrors, &effect, point, angles))
        return;
    gentity *event = G_SpawnEventEntity(point, EV_PLAY_FX);
    event->state.eventParm = effect;
    G_SetEntityAngles(event, angles);
}

void GScr_playfxontag()
{
    if (Scr_ParamCount() != 3)
    {
        Scr_Error("Incorrect number of parameters");
        return;
    }
    const int effect = Scr_ReadParamInt(0);
    if (Scr_PendingError())
        return;
    if (effect <= 0 || effect >= MAX_EFFECT_NAMES)
    {
        Scr_ParamError(0, "effect id %i is invalid\n", effect);
        return;
    }
    gentity *entity = Scr_GetEntityArg(1);
    if (!entity)
        return;
    if (!entity->model)
    {
        Scr_ParamError(1, "cannot play fx on entity with no model");
        return;
    }
    const ScrStringId tagId = Scr_ReadParamLowerStringId(2);
    if (Scr_PendingError())
        return;
    const char *tag = Scr_StringText(tagId);
    if (strchr(tag, '"'))
    {
        Scr_ParamError(2, "cannot use \" characters in tag names\n");
        return;
    }
    if (SV_EntityBoneIndex(G_SharedEntity(entity), tagId) < 0)
    {
        char model[MAX_STRING_CHARS] = "";
        if (entity->model < MAX_MODELS)
            SV_GetConfigstring(CS_MODELS + entity->model, model, sizeof(model));
        SV_PrintEntityModel(G_SharedEntity(entity));
        Scr_ParamError(2, "tag '%s' does not exist on entity with model '%s'", tag, model);
        return;
    }
    char key[MAX_STRING_CHARS];
    snprintf(key, sizeof(key), "%02d%s", effect, tag);
    const int slot = G_FindConfigstringIndex(key, CS_EFFECT_TAGS, MAX_EFFECT_TAGS, true, nullptr);
    G_QueueEntityEvent(entity, EV_PLAY_FX_ON_TAG, slot);
}

void GScr_playloopedfx()
{
    if (!ParamCountWithin(3, 6))
        return;
    const int effect = EffectParam();
    float angles[3];
    if (Scr_PendingError() || !ReadOrientation(4, 5, s_loopedFxErrors, effect, angles))
        return;
    const float cullDist = Scr_ParamCount() > 3 ? Scr_ReadParamFloat(3) : 0.0f;
    float point[3];
    if (Scr_PendingError() || !GScr_ReadFiniteVector(2, point))
        return;
    const double period = G_ScriptSecondsToMsec(Scr_ReadParamFloat(1));
    if (Scr_PendingError())
        return;
    if (!(period >= 1.0))
    {
        RaiseEffectError(1, "playLoopedFx called with repeat < 0.001 seconds", effect);
        return;
    }
    gentity *entity = SpawnEffectEntity(ET_LOOP_FX, effect, point, angles);
    entity->state.lerp.u.loopFx.cullDist = cullDist;
    entity->state.lerp.u.loopFx.period = G_ScriptFloatToInt(period);
    G_LinkEntity(entity);
    Scr_PushEntity(entity);
}

void GScr_spawnfx()
{
    int effect;
    float point[3];
    float angles[3];
    if (!ReadEffectPlacement(s_spawnFxErrors, &effect, point, angles))
        return;
    gentity *entity = SpawnEffectEntity(ET_FX, effect, point, angles);
    G_LinkEntity(entity);
    Scr_PushEntity(entity);
}

void GScr_triggerfx()
{
    if (!ParamCountWithin(1, 2))
        return;
    gentity *entity = Scr_GetEntityArg(0);
    if (!entity)
        return;
    if (entity->state.eType != ET_FX)
    {
        Scr_ParamError(0, "entity wasn't created with 'newFx'");
        return;
    }
    int time = level.time;
    if (Scr_ParamCount() > 1)
    {
        const float seconds = Scr_ReadParamFloat(1);
        if (Scr_PendingError())
            return;
        time = G_ScriptFloatToInt(G_ScriptSecondsToMsec(seconds));
    }
    entity->state.time2 = time;
}

// ---------------------------------------------------------------------------
// Explosions

void GScr_grenadeexplosioneffect()
{
    float point[3];
    if (!GScr_ReadFiniteVector(0, point))
        return;
    const float raised[3] = {point[0], point[1], point[2] + GRENADE_EFFECT_RAISE};
    const float below[3] = {raised[0], raised[1], raised[2] - GRENADE_EFFECT_PROBE};
    static const float up[3] = {0.0f, 0.0f, 1.0f};
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    gentity *event = G_SpawnEventEntity(raised, EV_GRENADE_EXPLODE);
    event->state.eventParm = Vec3_NearestDirIndex(up);
    TraceResult trace;
    G_TraceBox(&trace, raised, zero, zero, below, ENTITYNUM_NONE, GRENADE_EFFECT_MASK);
    event->state.surfType = trace.fraction < 1.0f ? G_TraceSurfaceType(&trace) : 0;
}
