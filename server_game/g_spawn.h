// Map entity spawning and script field access: the spawn variables of one
// block of the map's entity text, the spawn tables by classname, the entity
// field table, and the generic typed fields that the entity, client and hud
// element field tables share.
#pragma once

#include "script/scr_variable.h"
#include "server_game/g_local.h"

// Pairs per block and the text they are kept in (keys and values with their
// zeros); the limits of a map's entity block.
constexpr int MAX_SPAWN_VARS = 64;
constexpr int SPAWN_VARS_TEXT_SIZE = 2048;
// The longest text G_NewString interns, with its zero.
constexpr int MAX_NEW_STRING = 16384;

struct SpawnVars
{
    uint8_t valid; // 1 after a block was parsed completely (spawn functions run from the map)
    int count;
    const char *pairs[MAX_SPAWN_VARS][2]; // key, value: into text
    int used;
    char text[SPAWN_VARS_TEXT_SIZE];
};

extern SpawnVars g_spawnVars;

// Field types of the entity, client and hud element field tables.
enum ScriptFieldType
{
    F_INT = 0,
    F_FLOAT = 1,
    F_TEXT = 2,
    F_SCRIPT_STRING = 3,
    F_VECTOR = 4,
    F_ENTITY = 5,
    F_ENTHANDLE = 6,
    F_VECTOR_YAW = 7,
    F_OBJECT = 8,
    F_MODEL = 9,
};

typedef void (*EntityFieldSetter)(gentity *entity, int offset);

struct EntityFieldDef
{
    const char *name;
    int offset;
    int type;
    EntityFieldSetter setter; // null: the generic write
};

constexpr int ENTITY_FIELD_COUNT = 10;
extern const EntityFieldDef g_entityFields[ENTITY_FIELD_COUNT];
// Field ids with both bits set are client fields.
constexpr int CLIENT_FIELD_BITS = 0xC000;

typedef void (*SpawnFunc)(gentity *entity);

// The entity pass of a level start; the struct pass after its scripts load.
void SpawnEntities();
void G_SpawnScriptStructs();
// The parse position back at the start of the map's entity text, or at text.
void G_ResetEntityParsePoint();
void G_SetEntityParseText(const char *text);

int G_ParseSpawnVars(SpawnVars *vars);
int G_FindSpawnVar(const SpawnVars *vars, const char *key, const char *defaultValue, const char **out);
void G_ApplySpawnField(const char *key, const char *value, gentity *entity);
void G_ParseSpawnFields(const SpawnVars *vars, gentity *entity);
void G_CallSpawn();
int G_CallSpawnEntity(gentity *entity);
ScrStringId G_NewString(const char *text);
// "(%i %i %i)" truncated toward zero; eight results stay valid at once.
const char *G_VectorToString(const float *v);

// Script field access.
void G_AddEntityScriptFields();
int Scr_SetEntityField(int fieldId, int entityNumber);
void Scr_GetEntityField(int fieldId, int entityNumber);
void Scr_SetGenericField(int type, uint8_t *base, int offset);
void Scr_GetGenericField(int type, uint8_t *base, int offset);
void Scr_PushEntity(gentity *entity);
// The entity of a parameter; null when it is none (Scr_GetEntityParam, which
// like every parameter read raises for a parameter not passed) or with the
// error "not an entity" raised, a missing parameter included
// (Scr_GetEntityArg).
gentity *Scr_GetEntityParam(int index);
gentity *Scr_GetEntityArg(int index);
// The script functions getent and getentarray.
void GScr_GetEnt();
void GScr_GetEntArray();
