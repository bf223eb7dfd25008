// Self checks of entity methods, weapon and animation queries and script
// spawning; see g_scr_common.h.
#include "server_game/g_scr_common.h"

#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_player.h"
#include "server_game/g_spawn.h"
#include "server_game/g_turret.h"
#include "server_game/g_vehicle.h"

#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "player/bg_weapons.h"
#include "script/scr_animtree.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>

namespace
{
// Gives scripts access to entities, weapons, animations and spawning. Entity methods first pass
// their reference through GScr_GetEntity or GScr_GetPlayerEntity, which raise an error and return
// null when the reference does not suit. The built-ins read and check their parameters, and
// results go back through the Scr_PushResult calls. Spawning follows a fixed order: all parameters
// are read before SpawnScriptEntity takes an entity, and the new entity is pushed as the result
// only at the end. After a failed read callers simply return, because the error is already
// pending.
gentity *PlayerParam(int index)
{
    gentity *entity = Scr_GetEntityParam(index);
    if (entity && entity->client)
        return entity;
    Scr_ParamError(index, "Owner entity is not a player");
    return nullptr;
}

// The primitive animation of an animation value, null for a blend node.
const XAnim *AnimOfParam(const XAnimTreeDef **outDef, int *outEntry)
{
    const uint32_t value = Scr_ReadFirstParamAnim();
    int entry = 0;
    // The entry number is passed out even when no tree is found, so it has a meaning only together
    // with a non-null definition.
    const XAnimTreeDef *def = Scr_AnimTreeDefOfValue(SCR_SERVER_ANIM_USER, value, &entry);
    *outDef = def && entry < static_cast<int>(def->size) ? def : nullptr;
    *outEntry = entry;
    if (!*outDef)
        return nullptr;
    const XAnimEntry &e = def->entries[entry];
    // An entry with children is a blend node, for which u.anim is not read; only a childless entry
    // yields an animation.
    return e.numChildren ? nullptr : e.u.anim;
}

// The animation and note name of the note-track queries; false after an error.
struct NoteQuery
{
    const XAnimTreeDef *def;
    int entry;
    // Null for a blend node, which is not an error: ReadNoteQuery still returns true, and the
    // callers must test this field before using def.
    const XAnim *anim;
    ScrStringId name;
};

bool ReadNoteQuery(NoteQuery *query)
{
    // Both parameters are read before the single error test, so the query may be used only when
    // true comes back.
    query->anim = AnimOfParam(&query->def, &query->entry);
    query->name = Scr_ReadParamStringId(1);
    return !Scr_PendingError();
}

// Takes an entity for a script spawn: class name, origin and spawn flags.
gentity *SpawnScriptEntity(ScrStringId classname, const float *origin, int spawnflags)
{
    gentity *entity = G_Spawn();
    Scr_SetString(&entity->classname, classname);
    G_SetEntityOrigin(entity, origin);
    entity->spawnflags = spawnflags;
    return entity;
}

// spawn and spawnplane: a failed spawn frees its entity before the error.
void RaiseSpawnFailure(gentity *entity, ScrStringId classname)
{
    const char *name = Scr_StringText(classname);
    // The name is copied before the entity is released, so the error text does not depend on a
    // string that the release may give up; a name over 255 characters is cut.
    char text[256];
    I_strncpyz(text, sizeof(text), name ? name : "");
    G_ReleaseEntity(entity);
    Scr_Error("unable to spawn \"%s\" entity", text);
}

// Reads class name, origin and optional flags from consecutive parameters beginning at first. With
// first = 1 the origin is parameter 2 and the flags parameter 3, read only when at least 4
// parameters were passed; otherwise the flags are 0.
bool ReadSpawnParams(int first, ScrStringId *classname, float *origin, int *spawnflags)
{
    *classname = Scr_ReadParamStringId(first);
    if (Scr_PendingError() || !GScr_ReadFiniteVector(first + 1, origin))
        return false;
    *spawnflags = Scr_ParamCount() > first + 2 ? Scr_ReadParamInt(first + 2) : 0;
    return !Scr_PendingError();
}
} // namespace

// ---------------------------------------------------------------------------
// Self checks and placement vectors

gentity *GScr_GetEntity(uint32_t entref)
{
    // The class in the upper 16 bits must be checked first, because the lower 16 bits are an index
    // into g_entities only for this class.
    if ((entref >> 16) != SCR_CLASS_ENTITY)
    {
        Scr_ErrorNoParamf("not an entity");
        return nullptr;
    }
    return &g_entities[entref & 0xFFFF];
}

gentity *GScr_GetPlayerEntity(uint32_t entref)
{
    gentity *entity = GScr_GetEntity(entref);
    if (!entity)
        return nullptr;
    if (!entity->client)
    {
        // Names that are not set have id 0 and get a substitute text, so the message below has a
        // string for each %s.
        const char *classname = entity->classname ? Scr_StringText(entity->classname) : "";
        const char *targetname = entity->targetname ? Scr_StringText(entity->targetname) : "<undefined>";
        Scr_ErrorNoParamf("only valid on players; called on entity %i at %.0f %.0f %.0f classname %s targetname %s\n",
                          G_EntityNumber(entity), entity->currentOrigin[0], entity->currentOrigin[1],
                          entity->currentOrigin[2], classname, targetname);
        return nullptr;
    }
    return entity;
}

// Reads a vector and refuses NaN and infinite components. On false an error has been raised and
// out may already hold the rejected values, so it must not be used.
bool GScr_ReadFiniteVector(int index, float *out)
{
    Scr_ReadParamVector(index, out);
    if (Scr_PendingError())
        return false;
    if (Vec3_IsFinite(out))
        return true;
    Scr_ParamError(index, "non-finite vector");
    return false;
}

// ---------------------------------------------------------------------------
// Weapon queries

void GScr_getweaponmodel()
{
    const char *name = Scr_ReadParamString(0);
    const int weapon = G_ScriptWeaponByName(name);
    if (!weapon)
    {
        // An empty name and "none" in any case are accepted quietly; other unknown names print a
        // warning. All of them yield an empty string rather than a script error.
        if (name[0] && I_CompareNoCase(name, "none"))
            Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "unknown weapon '%s' in getWeaponModel\n", name);
        Scr_PushResultString("");
        return;
    }
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    int variant = 0;
    if (Scr_ParamCount() == 2)
    {
        const int index = Scr_ReadParamInt(1);
        // A variant that is out of range or has no model falls back to variant 0 without a
        // message.
        if (index >= 0 && index < WEAPON_MODEL_VARIANTS && def->worldModel[index])
            variant = index;
    }
    const XModel *model = def->worldModel[variant];
    // Variant 0 itself may lack a model, which gives an empty string.
    Scr_PushResultString(model && model->name ? model->name : "");
}

void ScrCmd_getammocount(uint32_t entref)
{
    gentity *self = GScr_GetPlayerEntity(entref);
    if (!self)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    if (!weapon)
    {
        Scr_PushResultInt(0);
        return;
    }
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    const PlayerState *ps = &self->client->ps;
    int count = 0;
    // Clip and reserve are added up, 30 in the clip and 90 in reserve giving 120; an index outside
    // the player state's arrays adds nothing.
    if (def->clipIndex >= 0 && def->clipIndex < MAX_PS_WEAPONS)
        count += ps->ammoclip[def->clipIndex];
    if (def->ammoIndex >= 0 && def->ammoIndex < MAX_PS_WEAPONS)
        count += ps->ammo[def->ammoIndex];
    Scr_PushResultInt(count);
}

void ScrCmd_setmovespeedscale(uint32_t entref)
{
    gentity *self = GScr_GetPlayerEntity(entref);
    if (!self)
        return;
    const float scale = Scr_ReadParamFloat(0);
    if (Scr_PendingError())
        return;
    // This has to precede the clamp below, which would let positive infinity through and turn NaN
    // into 0.
    if (!std::isfinite(scale))
    {
        Scr_ParamError(0, "non-finite move speed scale");
        return;
    }
    // Negative scales become 0, so -0.5 stops the player while 1.5 is stored unchanged.
    self->client->sess.moveSpeedScale = scale > 0.0f ? scale : 0.0f;
}

void GScr_precacheturret()
{
    if (!level.initializing)
    {
        Scr_Error("precacheTurret must be called before any wait statements in the level script\n");
        return;
    }
    // The call is made for the lookup alone: its result is dropped, and an unknown name is not
    // reported at this point.
    G_ScriptWeaponByName(Scr_ReadParamString(0));
}

// ---------------------------------------------------------------------------
// Animation queries

void GScr_getanimlength()
{
    const XAnimTreeDef *def;
    int entry;
    const XAnim *anim = AnimOfParam(&def, &entry);
    // A failed read also leaves anim null, so the pending error is tested first to keep the second
    // message for real blend nodes.
    if (Scr_PendingError())
        return;
    if (!anim)
    {
        Scr_ParamError(0, "non-primitive animation has no concept of length");
        return;
    }
    // Frames divided by frame rate: 45 frames at 30 per second give 1.5. A rate of 0 or less gives
    // 0 instead of a division by zero.
    Scr_PushResultFloat(anim->framerate > 0.0f ? static_cast<float>(anim->numframes) / anim->framerate : 0.0f);
}

// A blend node has no note tracks of its own: 0 and an empty array.
void GScr_animhasnotetrack()
{
    NoteQuery query;
    // A non-null anim implies a non-null def, since AnimOfParam returns an animation only from a
    // valid definition; the && therefore guards both.
    if (ReadNoteQuery(&query))
        Scr_PushResultInt(query.anim && XAnim_HasNotetrack(query.entry, query.def, query.name));
}

void GScr_getnotetracktimes()
{
    NoteQuery query;
    if (!ReadNoteQuery(&query))
        return;
    // The array must be on the result stack before the times are added, because
    // XAnim_AddNotetrackTimesToArray is given no array and appends to that one.
    Scr_PushResultNewArray();
    if (query.anim)
        XAnim_AddNotetrackTimesToArray(query.entry, query.def, query.name);
}

void GScr_getbrushmodelcenter()
{
    const gentity *entity = Scr_GetEntityArg(0);
    if (!entity)
        return;
    float center[3];
    for (int i = 0; i < 3; ++i)
        center[i] = (entity->absmin[i] + entity->absmax[i]) * 0.5f;
    // The midpoint of the entity's absolute bounds, not its origin: bounds of -16 and 48 on an
    // axis give 16.
    Scr_PushResultVector(center);
}

// ---------------------------------------------------------------------------
// Spawning

void GScr_spawn()
{
    ScrStringId classname;
    float origin[3];
    int spawnflags;
    if (!ReadSpawnParams(0, &classname, origin, &spawnflags))
        return;
    gentity *entity = SpawnScriptEntity(classname, origin, spawnflags);
    // The spawn function runs with class name, origin and flags already set on the entity.
    if (!G_CallSpawnEntity(entity))
    {
        RaiseSpawnFailure(entity, classname);
        return;
    }
    Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, G_EntityNumber(entity)));
}

void GScr_spawnplane()
{
    gentity *owner = PlayerParam(0);
    if (!owner)
        return;
    ScrStringId classname;
    float origin[3];
    int spawnflags;
    if (!ReadSpawnParams(1, &classname, origin, &spawnflags))
        return;
    gentity *entity = SpawnScriptEntity(classname, origin, spawnflags);
    const bool spawned = G_CallSpawnEntity(entity) != 0;
    // Type and owner are written after the spawn function has run, so they replace whatever it put
    // in these fields.
    entity->state.eType = ET_PLANE;
    // Owner and team share one number: owner 5 with team 2 gives 5 * 4 + 2 = 22, from which 22 / 4
    // = 5 and 22 % 4 = 2 come back. This works only while team values stay below 4.
    entity->state.lerp.u.vehicle.teamAndOwnerIndex = G_EntityNumber(owner) * 4 + owner->client->sess.cs.team;
    if (!spawned)
    {
        RaiseSpawnFailure(entity, classname);
        return;
    }
    Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, G_EntityNumber(entity)));
}

void GScr_spawnturret()
{
    const ScrStringId classname = Scr_ReadParamStringId(0);
    float origin[3];
    if (Scr_PendingError() || !GScr_ReadFiniteVector(1, origin))
        return;
    const char *weaponName = Scr_ReadParamString(2);
    if (Scr_PendingError())
        return;
    // A known weapon that is no turret is refused before an entity is taken,
    // so the error leaves no entity behind.
    const int weapon = G_ScriptWeaponByName(weaponName);
    // Weapon 0 means the name is unknown; it is not refused by this test, and the name goes on to
    // G_SpawnTurret.
    if (weapon && BG_GetWeaponDef(weapon)->weaponClass != WEAPCLASS_TURRET)
    {
        Scr_ErrorNoParamf(G_NOT_A_TURRET_WEAPON, weaponName);
        return;
    }
    gentity *entity = SpawnScriptEntity(classname, origin, 0);
    G_SpawnTurret(entity, weaponName);
    Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, G_EntityNumber(entity)));
}

void GScr_spawnhelicopter()
{
    gentity *owner = PlayerParam(0);
    if (!owner)
        return;
    float origin[3];
    float angles[3];
    // The || stops at the first bad vector, so a faulty origin is reported without reading the
    // angles.
    if (!GScr_ReadFiniteVector(1, origin) || !GScr_ReadFiniteVector(2, angles))
        return;
    const char *vehicleType = Scr_ReadParamString(3);
    const char *modelName = Scr_ReadParamString(4);
    if (Scr_PendingError())
        return;
    // The model is looked up before an entity is taken, so a model that was
    // never precached raises its error without leaving a helicopter behind.
    G_ModelIndex(modelName);
    // G_ModelIndex is called for its error alone; the index is dropped and the spawn below is
    // given the name again.
    if (Scr_PendingError())
        return;
    // The class name is the level's constant: the spawn, which drops when no
    // entity is free, finds no reference of this call to give back.
    gentity *entity = SpawnScriptEntity(G_ConstScriptString(G_CONST_SCRIPT_VEHICLE), origin, 0);
    // Origin and angles are in place before G_SpawnHelicopter runs, so it can start from the final
    // placement.
    G_SetEntityAngles(entity, angles);
    G_SpawnHelicopter(entity, owner, vehicleType, modelName);
    Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, G_EntityNumber(entity)));
}
