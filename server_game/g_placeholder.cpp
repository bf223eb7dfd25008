// Least behaviour for what the server game calls of the renderer; see
// g_placeholder.h.
#include "server_game/g_placeholder.h"

#include "database/db_zone.h"

void G_LoadCommonZone()
{
    if (!DB_IsZoneLoaded(G_COMMON_ZONE) && DB_ZoneFileExists(G_COMMON_ZONE, ZONE_LOCATION_LANGUAGE))
    {
        const ZoneLoadRequest request = {G_COMMON_ZONE, 0x4, 0};
        DB_LoadZones(&request, 1, 1);
        DB_SyncLoaderResults();
    }
}
