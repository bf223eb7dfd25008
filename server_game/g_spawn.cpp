// Map entity spawning: the spawn variables of one block of the map's entity
// text, the world settings, the spawn tables by classname, the entity field
// table and the generic typed field access that the entity, client and hud
// element field tables share, and the script look-ups getent and getentarray.
#include "server_game/g_vehicle.h"
#include "server_game/g_spawn.h"

#include "collision/cm_public.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_items.h"
#include "server_game/g_misc.h"
#include "server_game/g_mover.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_fields.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_turret.h"
#include "server_game/g_trigger.h"
#include "server_game/g_use.h"
#include "universal/com_error.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds one entity block at a time. The pairs point into the record's own text buffer, so a key or
// value taken from it is good until the next G_ParseSpawnVars call, which starts filling that
// buffer from the front again.
SpawnVars g_spawnVars;

namespace
{
// The parse position in the map's entity text, and the last position that
// was not the end (both go back to the start after each pass).
const char *s_entityParsePoint;
const char *s_lastEntityParsePoint;
} // namespace

// ---------------------------------------------------------------------------
// The entity field table: the order is the script field index.

static void G_SetEntityOriginField(gentity *entity, int offset);
static void G_SetEntityAnglesField(gentity *entity, int offset);
static void G_SetEntityHealthField(gentity *entity, int offset);
static void G_ReadOnlyEntityField(gentity *entity, int offset);

// A null setter sends a script write through Scr_SetGenericField. The setters guard script writes
// alone: G_ApplySpawnField stores map values straight at the offset, which is how classname, model
// and spawnflags get their values although scripts may not set them.
const EntityFieldDef g_entityFields[ENTITY_FIELD_COUNT] = {
    {"classname", offsetof(gentity, classname), F_SCRIPT_STRING, G_ReadOnlyEntityField},
    {"origin", offsetof(gentity, currentOrigin), F_VECTOR, G_SetEntityOriginField},
    {"model", offsetof(gentity, model), F_MODEL, G_ReadOnlyEntityField},
    {"spawnflags", offsetof(gentity, spawnflags), F_INT, G_ReadOnlyEntityField},
    {"target", offsetof(gentity, target), F_SCRIPT_STRING, nullptr},
    {"targetname", offsetof(gentity, targetname), F_SCRIPT_STRING, nullptr},
    {"count", offsetof(gentity, count), F_INT, nullptr},
    {"health", offsetof(gentity, health), F_INT, G_SetEntityHealthField},
    {"dmg", offsetof(gentity, dmg), F_INT, nullptr},
    {"angles", offsetof(gentity, currentAngles), F_VECTOR, G_SetEntityAnglesField},
};

// Raises the script error and leaves the field as it was. Scr_SetEntityField still returns 1 in
// this case, since the field exists and its setter ran.
static void G_ReadOnlyEntityField(gentity *, int)
{
    Scr_Error("Tried to set a read only entity field");
}

// Goes through G_SetEntityOrigin rather than storing at the offset. A vector that
// GScr_ReadFiniteVector refuses leaves the entity where it was.
static void G_SetEntityOriginField(gentity *entity, int)
{
    float origin[3];
    if (!GScr_ReadFiniteVector(0, origin))
        return;
    G_SetEntityOrigin(entity, origin);
    // A linked entity has to be linked again at its new place; one that was not linked stays that
    // way.
    if (entity->linked)
        G_LinkEntity(entity);
}

static void G_SetEntityAnglesField(gentity *entity, int)
{
    float angles[3];
    Scr_ReadParamVector(0, angles);
    G_SetEntityAngles(entity, angles);
}

// A player's health is mirrored into stats[0] of his player state, and his maxHealth is left
// alone. For other entities the written value becomes the new maximum too, so setting 250 gives
// health 250 and maxHealth 250.
static void G_SetEntityHealthField(gentity *entity, int)
{
    entity->health = Scr_ReadParamInt(0);
    if (PlayerState *ps = G_EntityPlayerState(entity))
        ps->stats[0] = entity->health;
    else
        entity->maxHealth = entity->health;
}

// ---------------------------------------------------------------------------
// Spawn variables

static const char *G_AddSpawnVarToken(SpawnVars *vars, const char *token)
{
    // The length excludes the terminator, so the bound and the advance both add 1. Storing
    // "classname" and then "light" in an empty record takes 10 and 6 bytes and leaves used at 16.
    const int length = static_cast<int>(strlen(token));
    if (vars->used + length + 1 > SPAWN_VARS_TEXT_SIZE)
        Com_Error(ERR_DROP, "G_AddSpawnVarToken: MAX_SPAWN_VARS");
    char *copy = vars->text + vars->used;
    memcpy(copy, token, static_cast<size_t>(length) + 1);
    vars->used += length + 1;
    return copy;
}

// The next token of the entity text, or null at its end.
static const char *G_ReadEntityToken()
{
    const char *token = Com_ReadToken(&s_entityParsePoint);
    // The end is told by the parse position turning null, not by an empty token, so a quoted empty
    // value in the map text is still a token.
    if (!s_entityParsePoint)
        return nullptr;
    s_lastEntityParsePoint = s_entityParsePoint;
    return token;
}

// Reads one block in braces and returns 1, or returns 0 when the text ends before a block starts.
// An empty block also returns 1, with count 0. Text that ends inside a block is an error that
// drops the level.
int G_ParseSpawnVars(SpawnVars *vars)
{
    // Resetting used along with count reuses the whole text buffer for each block. The record is
    // marked valid again only after the closing brace was read.
    vars->valid = 0;
    vars->count = 0;
    vars->used = 0;
    const char *token = G_ReadEntityToken();
    if (!token)
        return 0;
    if (token[0] != '{')
        Com_Error(ERR_DROP, "G_ParseSpawnVars: found %s when expecting {", token);
    for (;;)
    {
        const char *key = G_ReadEntityToken();
        if (!key)
            Com_Error(ERR_DROP, "G_ParseSpawnVars: EOF without closing brace");
        if (key[0] == '}')
            break;
        // The key is copied before the value is read, because the next token read may reuse the
        // storage the key pointer refers to.
        char keyCopy[MAX_TOKEN_CHARS];
        I_strncpyz(keyCopy, sizeof(keyCopy), key);
        const char *value = G_ReadEntityToken();
        if (!value)
            Com_Error(ERR_DROP, "G_ParseSpawnVars: EOF without closing brace");
        // A brace here means a key without a value. Without this test the brace would be stored as
        // the value and the next block would be read into this one.
        if (value[0] == '}')
            Com_Error(ERR_DROP, "G_ParseSpawnVars: closing brace without data");
        // Tested before the pair is stored, so a block may hold exactly MAX_SPAWN_VARS pairs and
        // one more raises the error.
        if (vars->count == MAX_SPAWN_VARS)
            Com_Error(ERR_DROP, "G_ParseSpawnVars: MAX_SPAWN_VARS");
        vars->pairs[vars->count][0] = G_AddSpawnVarToken(vars, keyCopy);
        vars->pairs[vars->count][1] = G_AddSpawnVarToken(vars, value);
        vars->count++;
    }
    vars->valid = 1;
    return 1;
}

// Ignores case and takes the first match, whereas G_ParseSpawnFields applies all pairs in order,
// so for a repeated key the last one stays in the entity. Returns 1 if the key was found;
// otherwise 0, with the caller's default in out.
int G_FindSpawnVar(const SpawnVars *vars, const char *key, const char *defaultValue, const char **out)
{
    for (int i = 0; i < vars->count; ++i)
    {
        if (!I_CompareNoCase(vars->pairs[i][0], key))
        {
            *out = vars->pairs[i][1];
            return 1;
        }
    }
    *out = defaultValue;
    return 0;
}

// Needed before another pass over the map text, since reading to the end leaves the parse position
// null.
void G_ResetEntityParsePoint()
{
    s_entityParsePoint = CM_EntityString();
    s_lastEntityParsePoint = s_entityParsePoint;
}

// Puts other text in place of the map's for one pass: SpawnEntities and G_SpawnScriptStructs both
// finish by going back to the map's own text. The pointer is kept and the text is not copied, so
// it must stay alive until that pass is over.
void G_SetEntityParseText(const char *text)
{
    s_entityParsePoint = text;
    s_lastEntityParsePoint = text;
}

// Interns the text after turning a backslash followed by n into a newline. The caller gets a
// string reference to release, as G_ApplySpawnField does.
ScrStringId G_NewString(const char *text)
{
    const int length = static_cast<int>(strlen(text));
    // Checking the input length is enough for the copy as well, because an escape turns two
    // characters into one and the output never grows.
    if (length + 1 > MAX_NEW_STRING)
        Com_Error(ERR_DROP, "G_NewString: len = %i > %i\n", length + 1, MAX_NEW_STRING);
    char copy[MAX_NEW_STRING];
    int out = 0;
    for (int i = 0; i < length; ++i)
    {
        // A backslash that is the last character has nothing to pair with and is copied as it
        // stands.
        if (text[i] == '\\' && i + 1 < length)
        {
            ++i;
            copy[out++] = text[i] == 'n' ? '\n' : '\\';
        }
        else
        {
            copy[out++] = text[i];
        }
    }
    copy[out] = 0;
    return Scr_InternText(copy);
}

// The result lives in one of eight buffers per thread, used in turn. Up to eight results can be
// used together, for example in one print call; the ninth call overwrites the first.
const char *G_VectorToString(const float *v)
{
    static thread_local char buffers[8][32];
    static thread_local int next;
    char *buffer = buffers[next];
    next = (next + 1) & 7;
    // Truncation toward zero; components beyond int range cannot be placed.
    auto whole = [](float f) {
        // Converting a float outside the int range is undefined in C++, so such a component gives
        // 0. The test is negated so that NaN, which fails both comparisons, gives 0 too.
        if (!(f > -2147483648.0f && f < 2147483648.0f))
            return 0;
        return static_cast<int>(f);
    };
    snprintf(buffer, sizeof(buffers[0]), "(%i %i %i)", whole(v[0]), whole(v[1]), whole(v[2]));
    return buffer;
}

// ---------------------------------------------------------------------------
// Applying spawn fields

static void G_ReadVector(const char *text, float *out)
{
    // Cleared first because sscanf leaves the components it cannot read untouched: "10 20" gives
    // 10, 20, 0, and text without numbers gives the zero vector.
    out[0] = out[1] = out[2] = 0;
    sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]);
}

static void G_ApplyModelField(gentity *entity, const char *value)
{
    // A name such as "*12" refers to a model by number: 12 goes into state.index and the model
    // field is not touched.
    if (value[0] == '*')
    {
        entity->state.index = atoi(value + 1) & 0xFFFF;
        return;
    }
    // A leading "xmodel/" or "xmodel\" is dropped, 7 characters with the separator, before the
    // name is looked up. If nothing is left, the model index is 0.
    const char *rest = value;
    if (!I_CompareNoCaseN(rest, "xmodel", 6) && (rest[6] == '/' || rest[6] == '\\'))
        rest += 7;
    entity->model = static_cast<uint16_t>(rest[0] ? G_ModelIndex(rest) : 0);
}

// Stores one map key in the entity. Names are compared without case, and a key that is not in the
// field table is passed on to the fields declared by scripts.
void G_ApplySpawnField(const char *key, const char *value, gentity *entity)
{
    for (const EntityFieldDef &field : g_entityFields)
    {
        if (I_CompareNoCase(field.name, key))
            continue;
        uint8_t *at = reinterpret_cast<uint8_t *>(entity) + field.offset;
        switch (field.type)
        {
        case F_INT:
            *reinterpret_cast<int *>(at) = atoi(value);
            break;
        case F_FLOAT:
            *reinterpret_cast<float *>(at) = static_cast<float>(atof(value));
            break;
        case F_SCRIPT_STRING:
        {
            ScrStringId *slot = reinterpret_cast<ScrStringId *>(at);
            const ScrStringId id = G_NewString(value);
            Scr_SetString(slot, id);
            // Scr_SetString has put the id in the slot by now, so the reference that came from
            // G_NewString is given back; keeping it would leak one reference per spawned string.
            Scr_ReleaseString(id);
            break;
        }
        case F_VECTOR:
            G_ReadVector(value, reinterpret_cast<float *>(at));
            break;
        case F_MODEL:
            G_ApplyModelField(entity, value);
            break;
        default:
            break;
        }
        return;
    }
    Scr_SetDeclaredEntityField(G_EntityNumber(entity), key, value);
}

void G_ParseSpawnFields(const SpawnVars *vars, gentity *entity)
{
    for (int i = 0; i < vars->count; ++i)
        G_ApplySpawnField(vars->pairs[i][0], vars->pairs[i][1], entity);
    // The loop wrote origin and angles straight into the current values. Passing them through the
    // setters afterwards brings the rest of the entity's position state in line, and it is done
    // once, after all keys, so their order does not matter.
    G_SetEntityOrigin(entity, entity->currentOrigin);
    G_SetEntityAngles(entity, entity->currentAngles);
}

// ---------------------------------------------------------------------------
// Spawn tables: exact, case-sensitive classnames.

namespace
{
struct SpawnFunctionDef
{
    const char *classname;
    SpawnFunc spawn;
};

// Classes scripts may spawn as well as maps.
const SpawnFunctionDef s_dynamicSpawns[] = {
    {"info_notnull", SP_info_notnull},
    {"info_notnull_big", SP_info_notnull},
    {"trigger_radius", SP_trigger_radius},
    {"script_model", SP_script_model},
    {"script_origin", SP_script_origin},
    {"script_vehicle_collmap", SP_script_vehicle_collmap},
};
static_assert(sizeof(s_dynamicSpawns) / sizeof(s_dynamicSpawns[0]) == 6, "six dynamic classes");

// Classes only maps place.
const SpawnFunctionDef s_mapSpawns[] = {
    {"trigger_use", SP_trigger_use},
    {"trigger_use_touch", SP_trigger_use_touch},
    {"trigger_multiple", SP_trigger_multiple},
    {"trigger_disk", SP_trigger_disk},
    {"trigger_hurt", SP_trigger_hurt},
    {"trigger_once", SP_trigger_once},
    {"trigger_damage", SP_trigger_damage},
    {"trigger_lookat", SP_trigger_lookat},
    {"light", SP_light},
    {"misc_mg42", SP_misc_mg42},
    {"misc_turret", SP_misc_mg42},
    {"script_brushmodel", SP_script_brushmodel},
    {"script_struct", G_ReleaseEntity}, // spawns nothing: the struct pass reads these
    {"script_vehicle_mp", SP_script_vehicle},
};
static_assert(sizeof(s_mapSpawns) / sizeof(s_mapSpawns[0]) == 14, "fourteen map classes");

// Returns the row and not the function, so that the caller can tell an unknown class (null) from a
// known one and compare the row's function before calling it.
const SpawnFunctionDef *G_FindSpawnFunction(const SpawnFunctionDef *table, int count, const char *classname)
{
    for (int i = 0; i < count; ++i)
    {
        if (!strcmp(table[i].classname, classname))
            return &table[i];
    }
    return nullptr;
}

// Takes the row count from the array type, so a table can grow without a count to keep in step
// here.
template <size_t N> const SpawnFunctionDef *G_FindIn(const SpawnFunctionDef (&table)[N], const char *classname)
{
    return G_FindSpawnFunction(table, static_cast<int>(N), classname);
}
} // namespace

// A "weapon_" classname: the weapon's item, true when it was spawned.
static bool G_CallSpawnWeaponItem(const char *classname, gentity *entity, const SpawnVars *vars)
{
    if (strncmp(classname, "weapon_", 7))
        return false;
    // The weapon is looked up before an entity is made, so an unknown name takes no entity slot
    // and the caller goes on to its spawn tables.
    const int weapon = G_FindItemWeapon(classname + 7, level.initializing != 0);
    if (!weapon)
        return false;
    // The map pass comes without an entity and has one made from the spawn variables.
    // G_CallSpawnEntity brings its own entity and passes null variables, which are not read in
    // that case.
    if (!entity)
    {
        entity = G_Spawn();
        G_ParseSpawnFields(vars, entity);
    }
    G_SpawnWeaponItem(weapon, entity);
    return true;
}

// Spawns the block held in g_spawnVars: first as a weapon item, then from the dynamic table, then
// from the map table.
void G_CallSpawn()
{
    const char *classname;
    G_FindSpawnVar(&g_spawnVars, "classname", "", &classname);
    // Dynamic entities of the map are loaded by the effects code.
    if (!strncmp(classname, "dyn_", 4))
        return;
    if (G_CallSpawnWeaponItem(classname, nullptr, &g_spawnVars))
        return;
    const SpawnFunctionDef *def = G_FindIn(s_dynamicSpawns, classname);
    if (!def)
        def = G_FindIn(s_mapSpawns, classname);
    // The release function in the table serves as a mark for a class without an entity. Returning
    // here avoids taking a slot just to free it again.
    if (def && def->spawn == G_ReleaseEntity)
        return;
    // An unknown classname still gets an entity with its fields filled in; it merely has no spawn
    // function run. The fields are set first because the spawn functions work from them.
    gentity *entity = G_Spawn();
    G_ParseSpawnFields(&g_spawnVars, entity);
    if (def)
        def->spawn(entity);
}

// Spawns an entity whose classname and fields the caller has already set. Returns 1 on success. On
// 0 the entity has not been released here and remains the caller's to deal with.
int G_CallSpawnEntity(gentity *entity)
{
    if (!entity->classname)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "G_CallSpawnEntity: NULL classname\n");
        return 0;
    }
    const char *classname = Scr_StringText(entity->classname);
    if (G_CallSpawnWeaponItem(classname, entity, nullptr))
        return 1;
    // The map table is deliberately not searched: a class such as "light" is refused here though a
    // map may place it.
    const SpawnFunctionDef *def = G_FindIn(s_dynamicSpawns, classname);
    if (!def)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "%s cannot be spawned dynamically\n", classname);
        return 0;
    }
    def->spawn(entity);
    return 1;
}

// ---------------------------------------------------------------------------
// The world settings and the entity pass

static void SP_worldspawn()
{
    const char *text;
    G_FindSpawnVar(&g_spawnVars, "classname", "", &text);
    // The block must come first because it supplies the level's settings before other entities
    // spawn. Case is ignored here, unlike in the spawn tables.
    if (I_CompareNoCase(text, "worldspawn"))
        Com_Error(ERR_DROP, "SP_worldspawn: The first entity isn't 'worldspawn'");
    SV_SetConfigstring(CS_GAME_NAME, "vlm");

    G_FindSpawnVar(&g_spawnVars, "ambienttrack", "", &text);
    SV_SetConfigstring(CS_AMBIENT, text[0] ? va("n\\%s", text) : "");
    G_FindSpawnVar(&g_spawnVars, "message", "", &text);
    SV_SetConfigstring(CS_MAP_MESSAGE, text);
    SV_SetConfigstring(CS_MOTD, g_motd ? g_motd->current.string : "");
    // The default is written when the map names no gravity, so a value left from an earlier map
    // does not carry over.
    G_FindSpawnVar(&g_spawnVars, "gravity", "800", &text);
    if (g_gravity)
        Dvar_AssignFloat(const_cast<Dvar *>(g_gravity), static_cast<float>(atof(text)));

    G_FindSpawnVar(&g_spawnVars, "northyaw", "", &text);
    if (text[0])
    {
        SV_SetConfigstring(CS_NORTHYAW, text);
        // The yaw is in degrees and becomes a unit direction: 90 gives about (0, 1). A map without
        // the key gets (1, 0), the same direction as yaw 0.
        const double yaw = atof(text) * (M_PI / 180.0);
        level.compassNorth[0] = static_cast<float>(cos(yaw));
        level.compassNorth[1] = static_cast<float>(sin(yaw));
    }
    else
    {
        SV_SetConfigstring(CS_NORTHYAW, "0");
        level.compassNorth[0] = 1;
        level.compassNorth[1] = 0;
    }

    // The world has a fixed slot and does not come from G_Spawn, so its number, classname and
    // in-use mark are set by hand. Of the block's keys, spawnflags alone is copied into the
    // entity.
    gentity *world = &g_entities[ENTITYNUM_WORLD];
    G_FindSpawnVar(&g_spawnVars, "spawnflags", "0", &text);
    world->spawnflags = atoi(text);
    world->state.number = ENTITYNUM_WORLD;
    Scr_SetString(&world->classname, G_ConstScriptString(G_CONST_WORLDSPAWN));
    world->inUse = 1;
}

// Expects the parse position at the start of the text. The first block goes to the world and the
// others to G_CallSpawn; the final reset lets G_SpawnScriptStructs read the same text again.
void SpawnEntities()
{
    if (!G_ParseSpawnVars(&g_spawnVars))
        Com_Error(ERR_DROP, "SpawnEntities: no entities");
    SP_worldspawn();
    while (G_ParseSpawnVars(&g_spawnVars))
        G_CallSpawn();
    G_ResetEntityParsePoint();
}

// A second pass over the entity text that picks out the script_struct blocks, which G_CallSpawn
// skipped, and builds a script object from each.
void G_SpawnScriptStructs()
{
    // If the init script yields nothing, no structs are made, but the parse position is still put
    // back as on the normal way out.
    if (!G_RunStructScript(GSCR_STRUCT_INIT))
    {
        G_ResetEntityParsePoint();
        return;
    }
    while (G_ParseSpawnVars(&g_spawnVars))
    {
        const char *classname;
        G_FindSpawnVar(&g_spawnVars, "classname", "", &classname);
        if (strcmp(classname, "script_struct"))
            continue;
        const ScrVarId object = G_RunStructScript(GSCR_STRUCT_CREATE);
        if (!object)
            continue;
        // All pairs are offered, classname included, and the script's declared struct fields
        // decide what becomes of them.
        for (int i = 0; i < g_spawnVars.count; ++i)
            Scr_SetDeclaredStructField(object, g_spawnVars.pairs[i][0], g_spawnVars.pairs[i][1]);
        // The reference is held until the fields are set, so the object cannot go away in between,
        // and is then given up.
        Scr_ReleaseObjectRef(object);
    }
    G_ResetEntityParsePoint();
}

// ---------------------------------------------------------------------------
// Generic typed fields

void Scr_SetGenericField(int type, uint8_t *base, int offset)
{
    uint8_t *at = base + offset;
    switch (type)
    {
    case F_INT:
        *reinterpret_cast<int *>(at) = Scr_ReadParamInt(0);
        break;
    case F_FLOAT:
        *reinterpret_cast<float *>(at) = Scr_ReadParamFloat(0);
        break;
    case F_SCRIPT_STRING:
    {
        ScrStringId *slot = reinterpret_cast<ScrStringId *>(at);
        // A script clears a string field by assigning undefined, which is stored as id 0; the
        // getter pushes nothing for that id.
        Scr_SetString(slot, Scr_ParamValueType(0) == SCR_UNDEFINED ? 0 : Scr_ReadParamStringId(0));
        break;
    }
    case F_VECTOR:
        Scr_ReadParamVector(0, reinterpret_cast<float *>(at));
        break;
    case F_ENTITY:
        *reinterpret_cast<gentity **>(at) = Scr_GetEntityArg(0);
        break;
    case F_ENTHANDLE:
        // On a bad argument Scr_GetEntityArg raises the error and returns null, so the handle is
        // then set to no entity.
        G_SetEntityHandle(reinterpret_cast<EntHandle *>(at), Scr_GetEntityArg(0));
        break;
    case F_VECTOR_YAW:
    {
        // The field keeps just the yaw, the middle component: writing (10, 90, 5) stores 90, and
        // reading it back gives (0, 90, 0).
        float v[3];
        Scr_ReadParamVector(0, v);
        *reinterpret_cast<float *>(at) = v[1];
        break;
    }
    default: // text, objects and models have no generic write
        break;
    }
}

void Scr_GetGenericField(int type, uint8_t *base, int offset)
{
    uint8_t *at = base + offset;
    switch (type)
    {
    case F_INT:
        Scr_PushResultInt(*reinterpret_cast<int *>(at));
        break;
    case F_FLOAT:
        Scr_PushResultFloat(*reinterpret_cast<float *>(at));
        break;
    case F_TEXT:
        Scr_PushResultString(reinterpret_cast<const char *>(at));
        break;
    case F_SCRIPT_STRING:
        // An unset string pushes no result at all, rather than an empty string; the two entity
        // types below do the same for null.
        if (const ScrStringId id = *reinterpret_cast<ScrStringId *>(at))
            Scr_PushResultStringId(id);
        break;
    case F_VECTOR:
        Scr_PushResultVector(reinterpret_cast<float *>(at));
        break;
    case F_ENTITY:
        if (gentity *e = *reinterpret_cast<gentity **>(at))
            Scr_PushEntity(e);
        break;
    case F_ENTHANDLE:
        if (gentity *e = G_EntityHandleTarget(reinterpret_cast<EntHandle *>(at)))
            Scr_PushEntity(e);
        break;
    case F_VECTOR_YAW:
    {
        const float v[3] = {0, *reinterpret_cast<float *>(at), 0};
        Scr_PushResultVector(v);
        break;
    }
    case F_OBJECT:
        Scr_PushResultObject(*reinterpret_cast<ScrVarId *>(at));
        break;
    case F_MODEL:
    {
        // The field stores a 16-bit model index, and the name is found in the configstring at
        // CS_MODELS plus that index. Index 0 means no model and reads as "".
        const int index = *reinterpret_cast<uint16_t *>(at);
        const ScrStringId id = index ? SV_ConfigstringId(CS_MODELS + index) : 0;
        Scr_PushResultString(id ? Scr_StringText(id) : "");
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Field dispatch and entity arguments

void Scr_PushEntity(gentity *entity)
{
    // Scripts are given an object id made from the entity's number, not a pointer.
    Scr_PushResultObject(Scr_EntityObjectId(0, G_EntityNumber(entity)));
}

// ScrEntityGame passes the field first and the element second, while the hud element functions
// take them the other way round. This and the next function swap them.
static void Scr_GetHudElemFieldEntry(int field, int entry)
{
    Scr_GetHudElemField(entry, field);
}

static void Scr_SetHudElemFieldEntry(int field, int entry)
{
    Scr_SetHudElemField(entry, field);
}

// The script language reaches the entity and hud element fields through these.
static const ScrEntityGame s_scriptEntityFields = {Scr_GetEntityField, Scr_SetEntityField, Scr_GetHudElemFieldEntry,
                                                   Scr_SetHudElemFieldEntry};

void G_AddEntityScriptFields()
{
    // The table is static because its address is handed over here and must stay good while scripts
    // run.
    Scr_SetEntityGame(&s_scriptEntityFields);
}

// Returns 0 when there is no such field, or when a client field is asked of an entity without a
// client; otherwise 1, or the result of Scr_SetClientField. The entity number is used as an index
// directly, so the caller must pass one within g_entities.
int Scr_SetEntityField(int fieldId, int entityNumber)
{
    gentity *entity = &g_entities[entityNumber];
    // Client fields share the id space with entity fields and are marked by these bits. They must
    // be sorted out before the range test below, and the bits are stripped to get the client
    // table's own index.
    if ((fieldId & CLIENT_FIELD_BITS) == CLIENT_FIELD_BITS)
    {
        if (!entity->client)
            return 0;
        return Scr_SetClientField(entity->client, fieldId & ~CLIENT_FIELD_BITS);
    }
    if (fieldId < 0 || fieldId >= ENTITY_FIELD_COUNT)
        return 0;
    const EntityFieldDef &field = g_entityFields[fieldId];
    if (field.setter)
        field.setter(entity, field.offset);
    else
        Scr_SetGenericField(field.type, reinterpret_cast<uint8_t *>(entity), field.offset);
    return 1;
}

// Follows the same dispatch as the setter, but an unknown field or an absent client simply pushes
// no result.
void Scr_GetEntityField(int fieldId, int entityNumber)
{
    gentity *entity = &g_entities[entityNumber];
    if ((fieldId & CLIENT_FIELD_BITS) == CLIENT_FIELD_BITS)
    {
        if (entity->client)
            Scr_GetClientField(entity->client, fieldId & ~CLIENT_FIELD_BITS);
        return;
    }
    if (fieldId < 0 || fieldId >= ENTITY_FIELD_COUNT)
        return;
    const EntityFieldDef &field = g_entityFields[fieldId];
    Scr_GetGenericField(field.type, reinterpret_cast<uint8_t *>(entity), field.offset);
}

// Returns null without raising an error, for callers to whom a non-entity is acceptable;
// Scr_GetEntityArg is the variant that raises one.
gentity *Scr_GetEntityParam(int index)
{
    if (Scr_ParamValueType(index) != SCR_OBJECT || Scr_ParamObjectType(index) != SCR_ENTITY)
        return nullptr;
    // The reference has its class in the upper 16 bits and its number in the lower 16. An object
    // of another class is refused, as its number would pick an unrelated entity.
    const uint32_t ref = Scr_ReadParamEntityRef(index);
    if ((ref >> 16) != SCR_CLASS_ENTITY || (ref & 0xFFFF) >= MAX_GENTITIES)
        return nullptr;
    return &g_entities[ref & 0xFFFF];
}

gentity *Scr_GetEntityArg(int index)
{
    // The count is tested first so that a missing argument is reported as "not an entity" without
    // being read.
    gentity *entity = index < Scr_ParamCount() ? Scr_GetEntityParam(index) : nullptr;
    if (!entity)
        Scr_ParamError(index, "not an entity");
    return entity;
}

// The entity-table row of a key usable by getent: a registered entity field of
// type script string; -1 for anything else.
static int G_StringFieldRow(ScrStringId key)
{
    const int id = Scr_EntityFieldIndexByName(Scr_StringText(key));
    if (id < 0 || id >= ENTITY_FIELD_COUNT)
        return -1;
    // The type test matters because G_EntityFieldHolds reads the field as a string id:
    // "targetname" gives its row, while "origin" gives -1.
    return g_entityFields[id].type == F_SCRIPT_STRING ? id : -1;
}

static bool G_EntityFieldHolds(const gentity &e, int row, ScrStringId value)
{
    // Strings are interned, so comparing ids compares the texts, case included.
    return *reinterpret_cast<const ScrStringId *>(reinterpret_cast<const uint8_t *>(&e) + g_entityFields[row].offset) ==
           value;
}

void GScr_GetEnt()
{
    // The value comes first and the key second, as in getent("door1", "targetname").
    const ScrStringId value = Scr_ReadParamStringId(0);
    const int row = G_StringFieldRow(Scr_ReadParamStringId(1));
    if (row < 0)
        return;
    gentity *found = nullptr;
    // The scan does not stop at the first match, since it must find out whether a second one
    // exists. No match pushes no result.
    for (int i = 0; i < level.num_entities; ++i)
    {
        if (!g_entities[i].inUse || !G_EntityFieldHolds(g_entities[i], row, value))
            continue;
        if (found)
            Scr_Error("getent used with more than one entity");
        found = &g_entities[i];
    }
    if (found)
        Scr_PushEntity(found);
}

// Without arguments it returns all entities in use, otherwise those whose field holds the value.
// No match gives an empty array, but a key that is not a string field gives no result at all.
void GScr_GetEntArray()
{
    if (Scr_ParamCount() > 0)
    {
        const ScrStringId value = Scr_ReadParamStringId(0);
        const int row = G_StringFieldRow(Scr_ReadParamStringId(1));
        if (row < 0)
            return;
        Scr_PushResultNewArray();
        for (int i = 0; i < level.num_entities; ++i)
        {
            if (g_entities[i].inUse && G_EntityFieldHolds(g_entities[i], row, value))
            {
                // Each entity is pushed on top of the array and then moved into it by the append,
                // so the array must be pushed before the loop and the two calls must stay paired.
                Scr_PushEntity(&g_entities[i]);
                Scr_AppendResultToArray();
            }
        }
        return;
    }
    Scr_PushResultNewArray();
    for (int i = 0; i < level.num_entities; ++i)
    {
        if (g_entities[i].inUse)
        {
            Scr_PushEntity(&g_entities[i]);
            Scr_AppendResultToArray();
        }
    }
}
