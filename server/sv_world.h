// The server's collision services over game entities: placing an entity in
// the world (packed solid size, absolute bounds, visibility clusters and its
// area-tree link), removing it, box and point traces through the world and
// the linked entities with a filter of entities to ignore, sight tests and the
// contents at a point. (The segment-against-one-entity test is the server's,
// with its other services to the game.) The entities
// are reached through the collision world's entity table (cm_world.h).
#pragma once

#include "collision/cm_world.h"

// Which entities a world trace ignores.
struct TraceFilter
{
    int32_t passEntityNum;  // 1023 = none
    int32_t passOwnerNum;   // its owner's number, -1 when none
    uint8_t ignoreSelf;     // skip the pass entity (default 1)
    uint8_t ignoreOwner;    // skip its owner (default 0)
    uint8_t ignoreSiblings; // skip other entities with the same owner (default 1)
    uint8_t ignoreChildren; // skip entities it owns (default 1)
};

// Contents bits that give an entity a packed solid size (players, solids).
constexpr int SOLID_SIZE_CONTENTS = 0x2000001;
// Packed solid of a brush-model entity.
constexpr int SOLID_BMODEL = 0xFFFFFF;

// Computes the packed solid, absolute bounds and clusters and links the
// entity (or unlinks it when it has no contents or touches no leaf).
void SV_PlaceEntityInWorld(WorldEntity *ent);
void SV_RemoveEntityFromWorld(WorldEntity *ent);
// The box outside which a trace cannot hit an entity it tests through the
// entity's animated model: the model's radius around the origin for model
// collision, else the constant hit-box box.
void SV_ModelHitBounds(const WorldEntity *ent, Vec3 mins, Vec3 maxs);
void SV_InitTraceFilter(TraceFilter *filter, int passEntityNum);
// The inline model of a brush-model entity, else the calling thread's
// scratch box shaped to the entity.
CollisionModelId SV_CollisionModelOfEntity(const WorldEntity *ent);

// The world, then the linked entities (and, for a point trace, the static
// models when asked). A world hit reports entity 1022, an entity hit its number.
void SV_TraceBoxThroughWorld(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end,
                             const TraceFilter *filter, int contentsMask, bool useHitBoxes,
                             const uint8_t *partPriorities, bool traceStaticModels);
// The checking form: the same world trace, then every linked entity in
// number order without the area tree. Gives what SV_TraceBoxThroughWorld
// gives (tests and benchmarks).
void SV_TraceBoxThroughAllEntities(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                                   const Vec3 end, const TraceFilter *filter, int contentsMask, bool useHitBoxes,
                                   const uint8_t *partPriorities, bool traceStaticModels);
// 1 clear, 0 blocked.
int SV_BoxSightPathClear(const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, int passEntity1,
                         int passEntity2, int contentsMask, bool useHitBoxes, bool testStaticModels);
// The hint is read as the world sight hint and receives the new sight result
// (0 clear), which is also returned.
int SV_PointSightBlocked(const Vec3 start, const Vec3 end, int *hint, int passEntity1, int passEntity2,
                         int contentsMask);
// Contents at a point of the world and the entities there, ANDed with the mask.
int SV_SampleContents(const Vec3 point, int contentsMask);

// ---------------------------------------------------------------------------
// An entity's placing saved and put back: what SV_PlaceEntityInWorld leaves
// in the entity and its server record, so that an entity moved away for a
// moment (the game's anti-lag) goes back to where it stood without being
// placed again.
struct WorldPlacing
{
    uint8_t linked;
    uint8_t bmodel;
    uint8_t svFlags;
    int32_t modelIndex; // s.index
    int32_t solid;
    // mins to angles in the entity's own order (contents between maxs and
    // absmin), saved and compared as one block.
    Vec3 mins;
    Vec3 maxs;
    int32_t contents;
    Vec3 absmin;
    Vec3 absmax;
    Vec3 origin;
    Vec3 angles;
    uint16_t node; // the link, without its place in the node's list
    int32_t linkContents;
    float linkMins[2];
    float linkMaxs[2];
    // In the server record's order, likewise.
    int32_t numClusters;
    int32_t clusternums[MAX_ENTITY_CLUSTERS];
    int32_t lastCluster;
};

void SV_SavePlacing(const WorldEntity *ent, WorldPlacing *placing);
// Moves the entity back to before's origin, placed there as
// SV_PlaceEntityInWorld places it. before was saved where it stood, after
// once it was placed elsewhere since. When the entity is still as after
// left it, in an area node of the number before had that takes before's
// bounds, and before is what placing at that origin gives, before's bounds,
// clusters and link bounds are put back; otherwise it is placed in full.
// True for the first.
bool SV_PlaceEntityBack(WorldEntity *ent, const WorldPlacing *before, const WorldPlacing *after);
