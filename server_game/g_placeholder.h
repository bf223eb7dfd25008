// What the server game calls of parts of the program not built yet, each with
// the least behaviour the game needs, in one place per subsystem. Each goes
// when the real code lands.
#pragma once

#include "script/scr_string.h"
#include "server_game/g_combat.h"
#include "server_game/g_taglink.h"
#include "server_game/g_weapon.h"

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
// Runs the level script "main" of "codescripts/delete" with the entity as
// self (the one-shot triggers' end).
void G_RunDeleteScript(gentity *entity);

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

// Server game code still to come: model instances, items, vehicles and
// helicopters, missiles.
void G_FreeEntityModelInstance(gentity *entity);
void G_FreeVehicle(gentity *entity);
void Missile_RemoveAttractorsOf(gentity *entity);
void G_HeliRegisterDvars();
void G_VehicleRegisterDvars();
void G_RegisterMissileDvars();
void G_RegisterMissileDebugDvars();
void G_SpawnItem(gentity *entity, int weapon);
void G_ResetVehiclesAndTurrets(bool restart);
void G_AttachAllVehicleCollmaps();
void G_ClearMissileAttractors();
void G_UpdateItemConfigStrings();
// The model-space origin of a tag of the entity's model; false without one.
bool G_EntityTagLocalOrigin(gentity *entity, const char *tag, float *origin);
// Weapon fire: a turret's shot from its "tag_flash" along its user's view.
void G_FireTurretShot(gentity *turret, gentity *user, float spread);
struct SoundAliasList;
// Sound: the name of an alias list (the weapon's loop and stop sounds).
const char *SND_AliasListName(const SoundAliasList *list);
void G_MissileFrame(gentity *entity);
void G_ItemFrame(gentity *entity);
void G_DrawEntityInfo();
// Spawn functions of classes whose code comes later: the entity stays as
// spawned, carrying its fields.
void SP_script_vehicle_collmap(gentity *entity);
void SP_script_vehicle(gentity *entity);
// Helicopters: a script's new helicopter with its owner, vehicle type and
// model; until they come it is a vehicle entity that shows the model.
void G_SpawnHelicopter(gentity *entity, gentity *owner, const char *vehicleType, const char *modelName);

// ---------------------------------------------------------------------------
// Services the client code of the game needs from parts not built yet.

#include "universal/net_fields.h"
#include "universal/usercmd.h"

struct TraceResult;

// Server: the per-client data the game reads (userinfo, address, the latest
// command, the snapshot archive) and the drop with a reason.
void SV_GetUserinfo(int clientNum, char *buffer, int size);
bool SV_IsClientLocalAddress(int clientNum); // loopback or a local (type 0) address
// The slot's address as text ("a.b.c.d:port"), "" for a bad slot.
const char *SV_GetClientAddressText(int clientNum);
// The server's measure of the client's ping.
int SV_GameClientPing(int clientNum);
void SV_GetClientUsercmd(int clientNum, UserCmd *cmd);
void SV_GameDropClient(int clientNum, const char *reason);
// The archived player and client state of a client at a time back; false when
// the archive holds none.
bool SV_GetArchivedClientInfo(int clientNum, int msecBack, PlayerState *ps, ClientState *cs);
// How far back the snapshot archive reaches (ms).
int SV_ArchiveDepthMsec();

bool G_MapFileExists(const char *name);
// Game script built-ins: whether a game type of that name is loaded.
bool G_IsGameTypeLoaded(const char *name);

// Script language: notifies on an entity's object with text parameters or an
// entity parameter, and the player callbacks. A hook (tests) sees each.
enum GamePlayerCallback
{
    GCB_PLAYER_CONNECT,    // "CodeCallback_PlayerConnect"
    GCB_PLAYER_DISCONNECT, // "CodeCallback_PlayerDisconnect"
};
constexpr int SCR_NOTIFY_NO_ENTITY = -1;
void Scr_NotifyEntityNamed(int entityNumber, const char *name, int paramEntity, const char *param0,
                           const char *param1);
void Scr_NotifyEntityVector(int entityNumber, const char *name, const float *point);
void G_RunPlayerCallback(GamePlayerCallback which, int entityNumber);
typedef void (*GameScriptEventHook)(int entityNumber, const char *name, int paramEntity, const char *param0,
                                    const char *param1);
void G_SetScriptEventHook(GameScriptEventHook hook);
// Whether the level's scripts run (until entity objects exist, a set hook
// counts as running scripts).
bool G_LevelScriptsActive();
// Shared player code: weapon names (the weapon registry comes later).
const char *BG_WeaponName(int weapon);

void G_PlayerFireWeapon(gentity *entity, int shotTime);
void G_PlayerMelee(gentity *entity, int shotTime);
void G_PlayerUseOffhand(gentity *entity);
// A frag grenade held for throwing back: its touch runs as if the player
// touched it (missiles).
void G_CheckGrenadeThrowBack(gentity *player, int weapon);
void G_UpdatePlayerAnimation(gentity *entity);
