// Zones: fast-file zones loaded on the database thread into the asset pools,
// handed to the main thread when done, and unloaded by name or all at once.
// This header is the zone loader's face to the common services.
#pragma once

#include "universal/com_shared.h"

// One zone to load: its name and the allocation flags its memory is kept by.
struct ZoneLoadRequest
{
    const char *name;
    int allocFlags;
    int freeFlags;
};

// Zone allocation flags of the zones the common services queue.
constexpr int ZONE_FLAG_UI = 0x8; // the front end's menus ("ui_mp")

// The database thread's body (thread slot "Database").
void DB_ThreadBody(int threadIndex);
// Queues zones for the database thread; sync waits until they are loaded.
void DB_LoadZones(const ZoneLoadRequest *requests, int count, int sync);
// Links the zones the database thread finished (main thread, start of a frame).
void DB_SyncLoaderResults();
// Waits until the database thread is idle, then links what it loaded.
void DB_FinishPendingLoads();
void DB_UnloadAllZones();
// Load progress of the zone being loaded, 0 to 1.
float DB_LoadProgressFraction();
