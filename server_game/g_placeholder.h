// What the server game calls of parts of the program not built yet, each with
// the least behaviour the game needs, in one place per subsystem. Each goes
// when the real code lands.
#pragma once

#include "script/scr_string.h"

struct gentity;
struct GameClient;
struct XModel;

// Server: game data registration, config strings (slots 0..2441 hold interned
// script strings; from 821 on through the lower-case path).
void SV_LocateGameData(gentity *entities, int entitySize, int entityCount, GameClient *clients, int clientSize);
void SV_SetConfigstring(int index, const char *text);
ScrStringId SV_ConfigstringId(int index);
// All slots' ids at once (2442 entries), for scans of whole ranges.
const ScrStringId *SV_ConfigstringIds();
// Collision world: linking into the area tree.
void SV_PlaceEntityInWorld(gentity *entity);
void SV_RemoveEntityFromWorld(gentity *entity);

// Common services: the constant config-string table.
int Com_FindConstConfigString(const char *text);
int Com_ConstConfigStringSlot(int row);
bool Com_IsConstConfigStringSlot(int slot);

// Script language: entity objects, class fields and the script-declared
// fields of entities and structs.
void Scr_DetachEntityObject(int objectClass, int entityNumber);
uint16_t Scr_EntityObjectId(int objectClass, int entityNumber);
void Scr_AddClassField(int objectClass, const char *name, int index);
int Scr_EntityFieldIndexByName(const char *name);
void Scr_SetDeclaredEntityField(int entityNumber, const char *key, const char *value);
void Scr_SetDeclaredStructField(uint16_t object, const char *key, const char *value);

// Game script built-ins: the constant script strings the game uses by name.
enum GameConstString
{
    G_CONST_NOCLASS,     // "noclass"
    G_CONST_TEMP_ENTITY, // "tempEntity"
    G_CONST_WORLDSPAWN,  // "worldspawn"

    G_CONST_COUNT
};
ScrStringId G_ConstScriptString(GameConstString which);

// Game script built-ins: the struct script of the code scripts, the client
// field table.
enum GameStructScript
{
    GSCR_STRUCT_INIT,   // "initstructs": true when it ran
    GSCR_STRUCT_CREATE, // "createstruct": the new struct's object
};
uint16_t G_RunStructScript(GameStructScript which);
void G_AddClientScriptFields();
int Scr_SetClientField(GameClient *client, int field);
void Scr_GetClientField(GameClient *client, int field);

// Models: the server's model load for a model index.
XModel *G_LoadServerModel(const char *name);

// Shared player code: its dvars, weapons by name for map items.
void BG_RegisterSharedDvars();
int G_FindItemWeapon(const char *name, bool registerIt);

// Server game Parts of later issues: tag links and attached models, turrets,
// vehicles and helicopters, corpses, missiles.
void G_EntityUnlinkTags(gentity *entity);
void G_FreeEntityModelInstance(gentity *entity);
void G_FreeTurret(gentity *entity);
void G_FreeVehicle(gentity *entity);
void G_FreeCorpse(gentity *entity);
void Missile_RemoveAttractorsOf(gentity *entity);
void G_HeliRegisterDvars();
void G_VehicleRegisterDvars();
void G_RegisterMissileDvars();
void G_RegisterMissileDebugDvars();
void G_SpawnItem(gentity *entity, int weapon);
// Spawn functions of classes whose Parts come later: the entity stays as
// spawned, carrying its fields.
void SP_info_notnull(gentity *entity);
void SP_trigger_radius(gentity *entity);
void SP_script_model(gentity *entity);
void SP_script_origin(gentity *entity);
void SP_script_vehicle_collmap(gentity *entity);
void SP_trigger_use(gentity *entity);
void SP_trigger_use_touch(gentity *entity);
void SP_trigger_multiple(gentity *entity);
void SP_trigger_disk(gentity *entity);
void SP_trigger_hurt(gentity *entity);
void SP_trigger_once(gentity *entity);
void SP_trigger_damage(gentity *entity);
void SP_trigger_lookat(gentity *entity);
void SP_light(gentity *entity);
void SP_turret(gentity *entity);
void SP_script_brushmodel(gentity *entity);
void SP_script_vehicle(gentity *entity);
