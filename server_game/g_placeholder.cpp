// Least behaviour for what the server game calls of parts not built yet; see
// g_placeholder.h. The server game's own entry points that the rest of the
// program calls come first.
#include "server_game/g_placeholder.h"

#include "server_game/g_local.h"
#include "server_game/g_main.h"

#include <cstring>

bool G_TryConsoleCommand()
{
    return false;
}

void GScr_ReleaseTagCache() {}

// ---------------------------------------------------------------------------
// Server: game data and config strings

namespace
{
constexpr int PLACEHOLDER_CONFIGSTRINGS = 2442;
ScrStringId s_configstrings[PLACEHOLDER_CONFIGSTRINGS];
ScrStringId s_constStrings[G_CONST_COUNT];
} // namespace

void SV_LocateGameData(gentity *, int, int, GameClient *, int) {}

void SV_SetConfigstring(int index, const char *text)
{
    if (index < 0 || index >= PLACEHOLDER_CONFIGSTRINGS)
        return;
    const char *t = text ? text : "";
    const ScrStringId id = index < CS_AMBIENT ? Scr_InternText(t) : Scr_InternLowerText(t);
    if (s_configstrings[index])
        Scr_ReleaseString(s_configstrings[index]);
    s_configstrings[index] = id;
}

const ScrStringId *SV_ConfigstringIds()
{
    return s_configstrings;
}

ScrStringId SV_ConfigstringId(int index)
{
    return index >= 0 && index < PLACEHOLDER_CONFIGSTRINGS ? s_configstrings[index] : 0;
}

// ---------------------------------------------------------------------------
// Collision world: the entity is marked linked, nothing more.

void SV_PlaceEntityInWorld(gentity *entity)
{
    entity->linked = 1;
}

void SV_RemoveEntityFromWorld(gentity *entity)
{
    entity->linked = 0;
}

// ---------------------------------------------------------------------------
// Common services: no constant config strings.

int Com_FindConstConfigString(const char *)
{
    return -1;
}

int Com_ConstConfigStringSlot(int)
{
    return -1;
}

bool Com_IsConstConfigStringSlot(int)
{
    return false;
}

// ---------------------------------------------------------------------------
// Script language: entities have no script objects yet.

void Scr_DetachEntityObject(int, int) {}

// ---------------------------------------------------------------------------
// Game script built-ins

ScrStringId G_ConstScriptString(GameConstString which)
{
    static const char *const names[G_CONST_COUNT] = {"noclass", "tempEntity"};
    if (!s_constStrings[which])
        s_constStrings[which] = Scr_InternText(names[which]);
    return s_constStrings[which];
}

// ---------------------------------------------------------------------------
// Models: no model is loaded; the index and its config string still hold.

XModel *G_LoadServerModel(const char *)
{
    return nullptr;
}

// ---------------------------------------------------------------------------
// Shared player code

void BG_RegisterSharedDvars() {}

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
