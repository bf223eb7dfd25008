// What the server game calls of parts of the program not built yet, each with
// the least behaviour the game needs, in one place per subsystem. Each goes
// when the real code lands.
#pragma once

#include "script/scr_string.h"

struct gentity;
struct GameClient;
struct XModel;


// Script language: the script-declared fields of entities and structs.
void Scr_SetDeclaredEntityField(int entityNumber, const char *key, const char *value);
void Scr_SetDeclaredStructField(uint16_t object, const char *key, const char *value);
// "weapon_change" with the weapon's name.
void Scr_NotifyPlayerWeaponChange(int entityNumber, int weapon);

// Game script built-ins: the constant script strings the game uses by name.
enum GameConstString
{
    G_CONST_NOCLASS,     // "noclass"
    G_CONST_TEMP_ENTITY, // "tempEntity"
    G_CONST_WORLDSPAWN,  // "worldspawn"
    G_CONST_BEGIN_FIRING,
    G_CONST_END_FIRING,
    G_CONST_NIGHT_VISION_ON,
    G_CONST_NIGHT_VISION_OFF,
    G_CONST_SPRINT_BEGIN,
    G_CONST_SPRINT_END,
    G_CONST_TRIGGER,
    G_CONST_WEAPON_CHANGE,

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
void G_InitScriptConstStrings();
// The code scripts, the game-type and level scripts with their callbacks, the
// player animations and their trees (a level start that is not a restart).
void G_LoadGameScriptsAndAnims();
// The script level objects, the struct pass and the level's start threads.
void G_StartLevelScripts();
void G_ShutdownLevelScripts(bool freeScripts);
void G_AddClientScriptFields();
int Scr_SetClientField(GameClient *client, int field);
void Scr_GetClientField(GameClient *client, int field);

// Models: the server's model load for a model index, the server animation
// context of the shared animation code, and the animations of entities.
void G_SetupServerAnimContext();
void G_SetServerAnimTime(int time, int frametime);
void G_ClearCurrentAnimContext();
bool G_EntityHasModelInstance(gentity *entity);
void G_UpdateEntityAnimWeights(gentity *entity, float seconds);
bool G_AdvanceEntityAnimWithNotifies(gentity *entity, float seconds);
void G_DumpEntityAnims();

// Shared player code: weapons by name for map items.
int G_FindItemWeapon(const char *name, bool registerIt);
void G_LoadMantleAnims();
void G_LoadPenetrationTable();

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
void G_SetupWeaponDef();
void G_ProcessIPBans();
void G_LoadHitLocationDamageTable();
void G_ResetVehiclesAndTurrets(bool restart);
void G_AttachAllVehicleCollmaps();
void G_SetFogConfigString();
void G_ClearMissileAttractors();
void G_ResetCorpses();
void G_UpdateItemConfigStrings();
void G_TouchTriggers(gentity *player);
gentity *G_TagLinkParent(gentity *entity);
void G_FollowTag(gentity *entity);
void G_MissileFrame(gentity *entity);
void G_ItemFrame(gentity *entity);
void G_CorpsePhysicsFrame(gentity *entity);
void G_CorpseAnimFrame(gentity *entity);
void G_MoverFrame(gentity *entity);
void G_RunClientFrame(gentity *entity);
void G_ClientEndFrame(gentity *entity);
void G_UpdateHudElemsToClient(gentity *entity);
void G_UpdateClientStats();
void G_CheckVote();
void G_SendScoreboard(gentity *entity);
void G_DrawEntityInfo();
void HudElem_FreeAll();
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
