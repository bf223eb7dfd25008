// Least behaviour for what the server game calls of parts not built yet; see
// g_placeholder.h. The server game's own entry points that the rest of the
// program calls come first.
#include "server_game/g_placeholder.h"

#include "script/scr_entity.h"
#include "server_game/g_local.h"
#include "server_game/g_main.h"
#include "server_game/g_spawn.h"

#include "universal/com_string.h"

#include <cstring>

bool G_TryConsoleCommand()
{
    return false;
}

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

// ---------------------------------------------------------------------------
// Models: no model is loaded; the index and its config string still hold.

void G_SetupServerAnimContext() {}
void G_SetServerAnimTime(int, int) {}
void G_ClearCurrentAnimContext() {}
bool G_EntityHasModelInstance(gentity *)
{
    return false;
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
void G_LoadPenetrationTable() {}

// ---------------------------------------------------------------------------
// Server game Parts of later issues: nothing to release or declare.

void G_EntityUnlinkTags(gentity *) {}
void G_FreeEntityModelInstance(gentity *) {}
void G_FreeTurret(gentity *entity)
{
    entity->turret = nullptr;
}
void G_FreeVehicle(gentity *entity)
{
    entity->vehicle = nullptr;
}
void G_FreeCorpse(gentity *) {}
void Missile_RemoveAttractorsOf(gentity *) {}
void G_HeliRegisterDvars() {}
void G_VehicleRegisterDvars() {}
void G_RegisterMissileDvars() {}
void G_RegisterMissileDebugDvars() {}
void G_SpawnItem(gentity *, int) {}
void G_SetupWeaponDef() {}
void G_ProcessIPBans() {}
void G_LoadHitLocationDamageTable() {}
void G_ResetVehiclesAndTurrets(bool) {}
void G_AttachAllVehicleCollmaps() {}
void G_SetFogConfigString() {}
void G_ClearMissileAttractors() {}
void G_ResetCorpses() {}
void G_UpdateItemConfigStrings() {}
void G_TouchTriggers(gentity *) {}
gentity *G_TagLinkParent(gentity *)
{
    return nullptr;
}
void G_FollowTag(gentity *) {}
// Entities of kinds whose frames come later still think.
void G_MissileFrame(gentity *entity)
{
    G_RunEntityThink(entity);
}
void G_ItemFrame(gentity *entity)
{
    G_RunEntityThink(entity);
}
void G_CorpsePhysicsFrame(gentity *) {}
void G_CorpseAnimFrame(gentity *) {}
void G_MoverFrame(gentity *entity)
{
    G_RunEntityThink(entity);
}
void G_RunClientFrame(gentity *) {}
void G_ClientEndFrame(gentity *) {}
void G_UpdateHudElemsToClient(gentity *) {}
void G_UpdateClientStats() {}
void G_CheckVote() {}
void G_SendScoreboard(gentity *) {}
void G_DrawEntityInfo() {}
void HudElem_FreeAll() {}
void SP_info_notnull(gentity *) {}
void SP_trigger_radius(gentity *) {}
void SP_script_model(gentity *) {}
void SP_script_origin(gentity *) {}
void SP_script_vehicle_collmap(gentity *) {}
void SP_trigger_use(gentity *) {}
void SP_trigger_use_touch(gentity *) {}
void SP_trigger_multiple(gentity *) {}
void SP_trigger_disk(gentity *) {}
void SP_trigger_hurt(gentity *) {}
void SP_trigger_once(gentity *) {}
void SP_trigger_damage(gentity *) {}
void SP_trigger_lookat(gentity *) {}
void SP_light(gentity *) {}
void SP_turret(gentity *) {}
void SP_script_brushmodel(gentity *) {}
void SP_script_vehicle(gentity *) {}
