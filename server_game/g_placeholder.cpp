// Least behaviour for what the server game calls of parts not built yet; see
// g_placeholder.h. The server game's own entry points that the rest of the
// program calls come first.
#include "server_game/g_placeholder.h"

#include "script/scr_entity.h"
#include "server_game/g_local.h"
#include "server_game/g_main.h"
#include "server_game/g_spawn.h"

#include "collision/cm_public.h"
#include "script/scr_vm.h"
#include "database/fs.h"
#include "player/bg_weapons.h"
#include "server/sv_local.h"
#include "universal/com_error.h"
#include "universal/com_string.h"
#include "universal/net_chan.h"

#include <cmath>
#include <cstdio>
#include <cstring>

void GScr_ReleaseTagCache() {}

namespace
{
ScrStringId s_constStrings[G_CONST_COUNT];
} // namespace

// ---------------------------------------------------------------------------
// Script language: the script-declared fields of entities and structs,
// and the notifies the game raises.

void Scr_SetDeclaredEntityField(int, const char *, const char *) {}
void Scr_SetDeclaredStructField(uint16_t, const char *, const char *) {}
// The weapon's name comes with the weapon registry; until then the notify
// goes without it.
void Scr_NotifyPlayerWeaponChange(int entityNumber, int)
{
    Scr_NotifyEntityByNumber(entityNumber, 0, G_ConstScriptString(G_CONST_WEAPON_CHANGE), 0);
}

// ---------------------------------------------------------------------------
// Game script built-ins

ScrStringId G_ConstScriptString(GameConstString which)
{
    static const char *const names[G_CONST_COUNT] = {
        "noclass",          "tempEntity",        "worldspawn", "begin_firing", "end_firing", "night_vision_on",
        "night_vision_off", "sprint_begin",      "sprint_end", "trigger",      "weapon_change"};
    if (!s_constStrings[which])
        s_constStrings[which] = Scr_InternText(names[which]);
    return s_constStrings[which];
}

// No code scripts are loaded: the struct pass finds no struct script.
uint16_t G_RunStructScript(GameStructScript)
{
    return 0;
}

void G_AddClientScriptFields() {}
void G_InitScriptConstStrings() {}
void G_LoadGameScriptsAndAnims() {}
// No scripts: the struct pass runs (and finds no struct script).
void G_StartLevelScripts()
{
    G_SpawnScriptStructs();
}
void G_ShutdownLevelScripts(bool) {}

int Scr_SetClientField(GameClient *, int)
{
    return 0;
}

void Scr_GetClientField(GameClient *, int) {}

// What "codescripts/delete" does to its self.
void G_RunDeleteScript(gentity *entity)
{
    if (entity->inUse)
        G_ReleaseEntity(entity);
}

// ---------------------------------------------------------------------------
// Models: no model is loaded; the index and its config string still hold.

void G_SetupServerAnimContext() {}
void G_SetServerAnimTime(int, int) {}
void G_ClearCurrentAnimContext() {}
// A player's body is set up with the player; other entities get theirs with
// the model instances.
bool G_EntityHasModelInstance(gentity *entity)
{
    return entity->client != nullptr;
}
void G_UpdateEntityAnimWeights(gentity *, float) {}
bool G_AdvanceEntityAnimWithNotifies(gentity *, float)
{
    return false;
}
void G_DumpEntityAnims() {}

// ---------------------------------------------------------------------------
// Shared player code

// No weapons are registered: "weapon_" classnames spawn as plain entities.
int G_FindItemWeapon(const char *, bool)
{
    return 0;
}
void G_LoadMantleAnims() {}

// ---------------------------------------------------------------------------
// Server game code still to come: nothing to release or declare.

void G_FreeEntityModelInstance(gentity *) {}
void G_FreeVehicle(gentity *entity)
{
    entity->vehicle = nullptr;
}
void Missile_RemoveAttractorsOf(gentity *) {}
void G_HeliRegisterDvars() {}
void G_VehicleRegisterDvars() {}
void G_RegisterMissileDvars() {}
void G_RegisterMissileDebugDvars() {}
void G_SpawnItem(gentity *, int) {}
void G_ResetVehiclesAndTurrets(bool) {}
void G_AttachAllVehicleCollmaps() {}
void G_ClearMissileAttractors() {}
void G_UpdateItemConfigStrings() {}
bool G_EntityTagLocalOrigin(gentity *, const char *, float *)
{
    return false;
}
void G_FireTurretShot(gentity *, gentity *, float) {}
const char *SND_AliasListName(const SoundAliasList *)
{
    return nullptr;
}
// Entities of kinds whose frames come later still think.
void G_MissileFrame(gentity *entity)
{
    G_RunEntityThink(entity);
}
void G_ItemFrame(gentity *entity)
{
    G_RunEntityThink(entity);
}
void G_DrawEntityInfo() {}
void SP_script_vehicle_collmap(gentity *) {}
void SP_script_vehicle(gentity *) {}
void G_SpawnHelicopter(gentity *entity, gentity *owner, const char *, const char *modelName)
{
    G_SetEntityHandle(&entity->owner, owner);
    entity->model = static_cast<uint16_t>(G_ModelIndex(modelName));
    entity->state.index = entity->model;
    G_LinkEntity(entity);
}

// ---------------------------------------------------------------------------
// Server: the per-client data of the slots.

void SV_GetUserinfo(int clientNum, char *buffer, int size)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        Com_Error(ERR_DROP, "SV_GetUserinfo: bad index %i\n", clientNum);
    I_strncpyz(buffer, size, svs.clients[clientNum].userinfo);
}

bool SV_IsClientLocalAddress(int clientNum)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return false;
    const int type = svs.clients[clientNum].netchan.peer.type;
    return type == NA_LOOPBACK || type == NA_BOT;
}

const char *SV_GetClientAddressText(int clientNum)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return "";
    return NET_FormatAddress(&svs.clients[clientNum].netchan.peer);
}

int SV_GameClientPing(int clientNum)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return 0;
    return svs.clients[clientNum].ping;
}

void SV_GetClientUsercmd(int clientNum, UserCmd *cmd)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
    {
        *cmd = UserCmd{};
        return;
    }
    *cmd = svs.clients[clientNum].lastUsercmd;
}

void SV_GameDropClient(int clientNum, const char *reason)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return;
    SV_DropClient(&svs.clients[clientNum], reason);
}

// The server keeps no archive yet.
bool SV_GetArchivedClientInfo(int, int, PlayerState *, ClientState *)
{
    return false;
}

int SV_ArchiveDepthMsec()
{
    return 0;
}

bool G_MapFileExists(const char *name)
{
    char path[MAX_QPATH];
    snprintf(path, sizeof(path), "maps/mp/%s.d3dbsp", name);
    return name[0] && !strstr(name, "..") && FS_ReadFile(path, nullptr) >= 0;
}

// No game-type scripts are loaded: the current "g_gametype" is the one there is.
bool G_IsGameTypeLoaded(const char *name)
{
    return g_gametype && !I_CompareNoCase(name, g_gametype->current.string);
}

// ---------------------------------------------------------------------------
// Script language: notifies and callbacks reach only the hook.

namespace
{
GameScriptEventHook s_scriptEventHook;
}

void G_SetScriptEventHook(GameScriptEventHook hook)
{
    s_scriptEventHook = hook;
}

bool G_LevelScriptsActive()
{
    return Scr_LevelScriptsActive() || s_scriptEventHook != nullptr;
}

void Scr_NotifyEntityNamed(int entityNumber, const char *name, int paramEntity, const char *param0,
                           const char *param1)
{
    if (s_scriptEventHook)
        s_scriptEventHook(entityNumber, name, paramEntity, param0, param1);
}

void Scr_NotifyEntityVector(int entityNumber, const char *name, const float *point)
{
    if (s_scriptEventHook)
        s_scriptEventHook(entityNumber, name, SCR_NOTIFY_NO_ENTITY, va("%g %g %g", point[0], point[1], point[2]),
                          nullptr);
}

void G_RunPlayerCallback(GamePlayerCallback which, int entityNumber)
{
    static const char *const names[] = {"CodeCallback_PlayerConnect", "CodeCallback_PlayerDisconnect"};
    if (s_scriptEventHook)
        s_scriptEventHook(entityNumber, names[which], SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Shared player code: the move advances the command time and moves the
// player by its velocity, nothing more.

// The registry's name ("none" for 0 and numbers outside it).
const char *BG_WeaponName(int weapon)
{
    const char *name = BG_GetWeaponDef(weapon)->internalName;
    return name && name[0] ? name : "none";
}

// ---------------------------------------------------------------------------
// Server game code still to come

// Weapon fire, melee and offhand use come with the weapon fire code.
void G_PlayerFireWeapon(gentity *, int) {}
void G_PlayerMelee(gentity *, int) {}
void G_PlayerUseOffhand(gentity *) {}
void G_CheckGrenadeThrowBack(gentity *, int) {}
void G_UpdatePlayerAnimation(gentity *) {}

