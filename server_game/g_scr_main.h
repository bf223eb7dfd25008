// Game script loading and the code callbacks: the code scripts, the
// game-type script with its six callbacks and the level script are compiled
// in one loading pass with the script fields; the level start runs their
// entry points, and the game calls the callbacks and notifies of its events.
#pragma once

#include "script/scr_vm.h"

#include <cstdint>

struct gentity;
struct GameDamageEvent;

enum GameCallback
{
    GCB_START_GAME_TYPE,   // "CodeCallback_StartGameType"
    GCB_PLAYER_CONNECT,    // "CodeCallback_PlayerConnect"
    GCB_PLAYER_DISCONNECT, // "CodeCallback_PlayerDisconnect"
    GCB_PLAYER_DAMAGE,     // "CodeCallback_PlayerDamage"
    GCB_PLAYER_KILLED,     // "CodeCallback_PlayerKilled"
    GCB_PLAYER_LAST_STAND, // "CodeCallback_PlayerLastStand"
    GCB_COUNT
};
typedef GameCallback GamePlayerCallback;

// The loading pass (a level start that is not a restart) and its steps.
void GScr_LoadScripts();
void GScr_LoadGameTypeScript();
void GScr_LoadLevelScript();
void GScr_LoadFields();
void GScr_FreeScripts();
// Whether the loaded scripts hold this callback (0 handle when not loaded).
ScrFunctionHandle GScr_CallbackHandle(GameCallback which);

// What the server game calls: loading (with the player animations and the
// animation trees the scripts name), the level's script objects and start
// threads, and their shutdown.
void G_LoadGameScriptsAndAnims();
void G_StartLevelScripts();
void G_ShutdownLevelScripts(bool freeScripts);

// The struct script of the code scripts.
enum GameStructScript
{
    GSCR_STRUCT_INIT,   // "initstructs": 1 when it ran
    GSCR_STRUCT_CREATE, // "createstruct": the new struct's object, with a reference the caller releases
};
uint16_t G_RunStructScript(GameStructScript which);
// Runs "main" of "codescripts/delete" with the entity as self.
void G_RunDeleteScript(gentity *entity);

// The callbacks with their argument lists (entities may be null, vectors
// null, means of death and hit location numbers).
void Scr_PlayerDamage(gentity *self, gentity *inflictor, gentity *attacker, int damage, int damageFlags,
                      int meansOfDeath, int weapon, const float *point, const float *direction, int hitLocation,
                      int timeOffset);
void Scr_PlayerKilled(gentity *self, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath, int weapon,
                      const float *direction, int hitLocation, int timeOffset, int deathAnimDuration);
void Scr_PlayerLastStand(gentity *self, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath,
                         int weapon, const float *direction, int hitLocation, int timeOffset);
void G_RunPlayerCallback(GameCallback which, int entityNumber);
void Scr_VoteCalled(gentity *player, const char *text1, const char *text2, const char *text3);
void Scr_PlayerVote(gentity *player, const char *text);
// The damage events of the combat code reaching the scripts: the two player
// callbacks and the "damage" and "flashbang" notifies.
void G_ScriptDamageEvent(const GameDamageEvent &event);

// Notifies on an entity's object: an entity parameter (SCR_NOTIFY_NO_ENTITY
// for none) and up to two texts, received by the script in that order.
constexpr int SCR_NOTIFY_NO_ENTITY = -1;
void Scr_NotifyEntityNamed(int entityNumber, const char *name, int paramEntity, const char *param0,
                           const char *param1);
// A damage trigger hit on a path: damage, attacker, direction, the zero point
// and the means of death's name.
void Scr_NotifyTriggerDamage(int entityNumber, gentity *attacker, int damage, const float *dir, int meansOfDeath);
void Scr_NotifyEntityVector(int entityNumber, const char *name, const float *point);
// A notify with two vectors, received by the script in that order.
void Scr_NotifyEntityTwoVectors(int entityNumber, const char *name, const float *first, const float *second);
// "projectile_impact" on a missile's launcher: the weapon's name, the point
// of the explosion and its radius.
void Scr_NotifyProjectileImpact(int launcherNumber, const char *weaponName, const float *point, int radius);
// "grenade danger" on a player near a grenade: the grenade, its launcher
// (undefined when gone) and the weapon's name.
void Scr_NotifyGrenadeDanger(int playerNumber, gentity *grenade, gentity *launcher, const char *weaponName);
// "trigger" on a weapon item taken: the player, then the weapon item the
// player dropped in exchange (undefined without one).
void Scr_NotifyItemTrigger(int itemNumber, gentity *player, gentity *dropped);
// "weapon_change" with the weapon's name.
void Scr_NotifyPlayerWeaponChange(int entityNumber, int weapon);
// A test observer of every notify and callback (beside the scripts).
typedef void (*GameScriptEventHook)(int entityNumber, const char *name, int paramEntity, const char *param0,
                                    const char *param1);
void G_SetScriptEventHook(GameScriptEventHook hook);
// Whether the level's scripts run (a set observer counts as running scripts).
bool G_LevelScriptsActive();

// Spawn keys of the map for scripts: script-declared entity fields and the
// keys of "script_struct" records, typed by the "zizezed" key files.
void Scr_SetDeclaredEntityField(int entityNumber, const char *key, const char *value);
void Scr_SetDeclaredStructField(uint16_t object, const char *key, const char *value);
