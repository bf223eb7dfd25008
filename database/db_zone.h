// Zones: fast-file zones loaded on the database thread into the asset pools,
// handed to the main thread when done, and unloaded by name or all at once.
// Owns the 32 zone slots, the load order, the load queue and the database
// thread's body. This header is the zone loader's face to the rest of the
// program.
#pragma once

#include "universal/com_shared.h"

#include <cstddef>
#include <cstdint>

// One zone to load: its name and the allocation flags its memory is kept by.
// A null name only unloads (the zones sharing a bit with freeFlags).
struct ZoneLoadRequest
{
    const char *name;
    int allocFlags;
    int freeFlags;
};

// Zone allocation flags of the zones the common services queue.
constexpr int ZONE_FLAG_UI = 0x8; // the front end's menus ("ui_mp")
// Bit 8 of a zone's flags asks for the progress estimate; bit 64 marks the mod zone.
constexpr int ZONE_FLAG_PROGRESS = 0x8;
constexpr int ZONE_FLAG_MOD = 0x40;

// Usable zone slots are 1..32 (0 means none); loaded and queued zones
// together never pass this.
constexpr int ZONE_MAX_ZONES = 32;
// Zones one DB_LoadZones call may name.
constexpr int ZONE_MAX_QUEUED = 8;
// Zone names are kept in 64 bytes (63 characters).
constexpr int ZONE_NAME_SIZE = 64;
// The pure lists of loaded zones are cut to this many characters.
constexpr int ZONE_LIST_MAX_CHARS = 2079;

// Where a zone file lives.
enum ZoneLocation
{
    ZONE_LOCATION_LANGUAGE = 0, // <program folder>/zone/<language>/<name>.ff
    ZONE_LOCATION_MOD = 1,      // <program folder>/<fs_game>/<name>.ff
    ZONE_LOCATION_USERMAP = 2,  // <program folder>/usermaps/<map>/<name>.ff
};

// The database thread's body (thread slot "Database").
void DB_ThreadBody(int threadIndex);
// Queues zones for the database thread after unloading what freeFlags name;
// sync waits until they are loaded and linked. Without a running database
// thread the zones load on the calling thread.
void DB_LoadZones(const ZoneLoadRequest *requests, int count, int sync);
// Loads one zone on the calling thread once the database thread is idle,
// its assets linked at once. A missing or damaged file raises its error on
// the caller, which may survive it (a server whose map zone is bad stays
// up); the failed zone leaves nothing behind.
void DB_LoadZoneNow(const char *name, int flags);
// Links the zones the database thread finished (main thread, start of a frame).
void DB_SyncLoaderResults();
// Waits until the database thread is idle, then links what it loaded.
void DB_FinishPendingLoads();
void DB_UnloadAllZones();
// Load progress of the zone being loaded, 0 to 1.
float DB_LoadProgressFraction();

// Loads one zone on the calling thread (the database thread's step for each
// queued zone). False when a "_load" zone or "mp_patch" is missing.
bool DB_LoadZone(const char *name, int flags);
// Loads a zone from bytes in memory on the calling thread (fuzzing, tools).
// A caller that survives a failed load should load with the registry's
// link-now set, so that nothing of the failed zone waits in the copy list.
void DB_LoadZoneFromMemory(const char *name, int flags, const uint8_t *bytes, size_t size);

// Device loss and reset: the zones' vertex and index buffers.
void DB_ReleaseZoneGpuBuffers();
void DB_RestoreZoneGpuBuffers();

// The pure lists of the loaded zones (each its own buffer, at most
// ZONE_LIST_MAX_CHARS characters).
const char *DB_ZoneChecksumList();
const char *DB_ZoneNameList();

bool DB_ZoneFileExists(const char *name, int location);
int DB_ZoneFileSize(const char *name, int location);
bool DB_ModFastFileExists();
void DB_MountUserMapFolder(const char *mapName);
void DB_ReloadModZone();

// True when a name may name a zone or map: no separators, no "..", not empty,
// shorter than ZONE_NAME_SIZE. Names from outside (servers, map lists) pass
// through this before they reach a path.
bool DB_IsValidZoneName(const char *name);
// The loaded zones (newest last) and their count.
int DB_LoadedZoneCount();
const char *DB_LoadedZoneName(int order);
bool DB_IsZoneLoaded(const char *name);

// Test hook: the folder zone paths start from instead of the program's
// folder (null restores the program's folder).
void DB_SetZoneRootFolder(const char *folder);
// Test hook: with false, zones load on the calling thread as when the
// database thread never started (a started one then waits, unused, until
// this is true again).
void DB_UseDatabaseThreadForTests(bool use);
