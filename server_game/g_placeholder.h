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

// Script language: entity objects.
void Scr_DetachEntityObject(int objectClass, int entityNumber);

// Game script built-ins: the constant script strings the game uses by name.
enum GameConstString
{
    G_CONST_NOCLASS,     // "noclass"
    G_CONST_TEMP_ENTITY, // "tempEntity"

    G_CONST_COUNT
};
ScrStringId G_ConstScriptString(GameConstString which);

// Models: the server's model load for a model index.
XModel *G_LoadServerModel(const char *name);

// Shared player code: its dvars.
void BG_RegisterSharedDvars();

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
