// Least behaviour for what the server game calls of parts not built yet; see
// g_placeholder.h. The server game's own entry points that the rest of the
// program calls come first.
#include "server_game/g_placeholder.h"

#include "script/scr_entity.h"
#include "animation/dobj.h"
#include "server_game/g_local.h"
#include "server_game/g_main.h"
#include "server_game/g_spawn.h"

#include "collision/cm_public.h"
#include "script/scr_vm.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "player/bg_weapons.h"
#include "server/sv_local.h"
#include "universal/com_error.h"
#include "universal/com_string.h"
#include "universal/net_chan.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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

void G_LoadCommonZone()
{
    if (!DB_IsZoneLoaded(G_COMMON_ZONE) && DB_ZoneFileExists(G_COMMON_ZONE, ZONE_LOCATION_LANGUAGE))
    {
        const ZoneLoadRequest request = {G_COMMON_ZONE, 0x4, 0};
        DB_LoadZones(&request, 1, 1);
        DB_SyncLoaderResults();
    }
}

bool G_MapFileExists(const char *name)
{
    char path[MAX_QPATH];
    snprintf(path, sizeof(path), "maps/mp/%s.d3dbsp", name);
    return name[0] && !strstr(name, "..") && FS_ReadFile(path, nullptr) >= 0;
}

// ---------------------------------------------------------------------------
// Shared player code: weapon names.

// The registry's name ("none" for 0 and numbers outside it).
const char *BG_WeaponName(int weapon)
{
    const char *name = BG_GetWeaponDef(weapon)->internalName;
    return name && name[0] ? name : "none";
}
