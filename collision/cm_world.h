// The collision world's queries beyond one model: sight traces (blocked or
// clear, with a hint of what blocked last time), the map's static models, and
// the entity area tree, a 2D partition of the world into which the server
// links game entities and the map links its static models once. Owns the
// area tree and the table through which it reaches the game's entities.
#pragma once

#include "collision/cm_public.h"
#include "universal/net_fields.h" // MAX_GENTITIES

#include <cstddef>

struct XModel;

// ---------------------------------------------------------------------------
// Limits

constexpr int MAX_AREA_TREE_NODES = 1024;    // node 0 the dummy, node 1 the root
constexpr float AREA_NODE_MIN_EXTENT = 512;  // a region this small is not split further
constexpr int MAX_STATIC_MODELS = 65535;     // indices + 1 are stored in 16 bits
constexpr int MAX_ENTITY_CLUSTERS = 16;      // clusters kept per placed entity
constexpr int MAX_SAMPLED_ENTITIES = 1024;   // SV_SampleContents looks at this many

// Sight results: 0 clear; 1 .. brushCount the brush (index + 1) that blocked;
// above brushCount a terrain tree (brushCount + tree index + 1); -1 the
// scratch box. Callers other than the hint test for nonzero.
constexpr int SIGHT_CLEAR = 0;
constexpr int SIGHT_BLOCKED_BY_BOX = -1;

// ---------------------------------------------------------------------------
// Sight traces

int CM_SightTraceInModel(const Vec3 mins, int hint, const Vec3 start, const Vec3 end, const Vec3 maxs,
                         CollisionModelId model, int contentsMask);
int CM_SightTraceInPlacedModel(const Vec3 origin, const Vec3 start, const Vec3 end, const Vec3 mins,
                               const Vec3 maxs, CollisionModelId model, int contentsMask, const Vec3 angles);

// ---------------------------------------------------------------------------
// Static models: the map's placed props ("misc_model"), traced in model space.

struct CollisionStaticModel
{
    uint16_t nextInAreaNode; // index + 1 of the next static model in the same area node, 0 ends
    const XModel *model;
    Vec3 origin;
    float invScaledAxis[3][3]; // transpose of the rotation, divided by the scale
    Vec3 absmin;
    Vec3 absmax;
};

// Reads the "misc_model" entities of the BSP being loaded into the map's list.
void CM_LoadStaticModels();
// A ray trace into one static model; a hit counts as the world (entity 1022).
void CM_TraceStaticModel(const CollisionStaticModel *staticModel, TraceResult *result, const Vec3 start,
                         const Vec3 end, int contentsMask);
// 1 when the ray is clear, 0 when it hits.
int CM_SightStaticModel(const CollisionStaticModel *staticModel, const Vec3 start, const Vec3 end, int contentsMask);

// ---------------------------------------------------------------------------
// Entities as the collision world sees them. The game's entity records and
// the server's records of them hold these; the area tree and the world
// queries reach them through the table below, indexed by entity number.

// Held by each entity's server record.
struct EntityAreaLink
{
    uint16_t node;        // area node it is linked in, 0 = not linked
    uint16_t next;        // entity number + 1 of the next in that node, 0 ends
    int32_t linkContents; // contents of the clip model it was linked with
    float linkMins[2];    // its x and y bounds when linked
    float linkMaxs[2];
};

// What the world queries read and write of a game entity: the start of every
// game entity record, in the layout the server reads too (SvSharedEntity):
// the networked state (its number, and for a brush-model entity the inline
// model in index), then the shared link fields.
struct WorldEntity
{
    EntityState s;
    uint8_t linked;
    uint8_t bmodel;               // a brush-model entity (s.index names its inline model)
    uint8_t svFlags;              // SVF_ bits below
    uint8_t pad;
    int32_t clientMask[2];
    int32_t broadcastTime;
    Vec3 mins;                    // relative to the origin
    Vec3 maxs;
    int32_t contents;
    Vec3 absmin;
    Vec3 absmax;
    Vec3 currentOrigin;
    Vec3 currentAngles;
    uint16_t ownerNum;            // owner entity number + 1, 0 none
    int32_t solid;                // packed solid size (SV_PlaceEntityInWorld)
};

// svFlags bits the world queries read.
constexpr uint8_t SVF_HITBOX_CONSTANT = 0x02;   // hit tests use the constant hit box
constexpr uint8_t SVF_HITBOX_MODEL = 0x04;      // hit tests use the model's radius and collision
constexpr uint8_t SVF_NO_CLUSTERS = 0x19;       // any of these: the entity gathers no clusters

// The server's record of an entity, as far as the world queries use it.
struct WorldServerEntity
{
    EntityAreaLink link;
    int32_t numClusters;
    int32_t clusternums[MAX_ENTITY_CLUSTERS];
    int32_t lastCluster;
};

// A hit of an entity's animated model (hit boxes or model collision), in the
// entity's frame. fraction is in: the fraction to beat.
struct WorldModelHit
{
    float fraction;
    int32_t surfaceFlags;
    Vec3 normal;
    uint16_t modelIndex;
    uint16_t partName;
    uint16_t partGroup;
};

// Services of the entities' server model instances (the model system and the
// game's skeleton update). Any member may be null: no entity has that.
struct WorldEntityModels
{
    bool (*hasInstance)(int entityNum);
    float (*radius)(int entityNum);
    bool (*hasContents)(int entityNum, int contentsMask);
    // Brings the skeleton up to date with the parts the trace needs.
    void (*calcSkeleton)(int entityNum, bool modelCollision, int contentsMask);
    void (*traceHitBoxes)(int entityNum, const Vec3 start, const Vec3 end, const uint8_t *partPriorities,
                          WorldModelHit *hit);
    void (*traceModelCollision)(int entityNum, const Vec3 start, const Vec3 end, int contentsMask,
                                WorldModelHit *hit);
};

// Entity n is at entities + n * entityStride bytes (and likewise its server
// record), so both may sit inside larger records.
struct WorldEntityTable
{
    WorldEntity *entities;
    size_t entityStride;
    WorldServerEntity *serverEntities;
    size_t serverEntityStride;
    int count; // at most MAX_GENTITIES
    const WorldEntityModels *models;
};

void CM_SetWorldEntityTable(const WorldEntityTable *table);
// The table in use (module state of the area tree; read it through these).
extern WorldEntityTable cm_entityTable;
inline const WorldEntityTable *CM_WorldEntityTable()
{
    return &cm_entityTable;
}
inline WorldEntity *CM_WorldEntity(int entityNum)
{
    return reinterpret_cast<WorldEntity *>(reinterpret_cast<char *>(cm_entityTable.entities) +
                                           static_cast<size_t>(entityNum) * cm_entityTable.entityStride);
}
inline WorldServerEntity *CM_WorldServerEntity(int entityNum)
{
    return reinterpret_cast<WorldServerEntity *>(reinterpret_cast<char *>(cm_entityTable.serverEntities) +
                                                 static_cast<size_t>(entityNum) * cm_entityTable.serverEntityStride);
}
int CM_EntityNumForLink(const EntityAreaLink *link);

// ---------------------------------------------------------------------------
// The entity area tree

// Clears the tree over the world's bounds (map start on the server, map load
// on a client without a local server).
void CM_InitEntityAreaTree();
// Empties the tree as before the first map, with no grid and no free nodes
// (the map's unload: its links name the level's entities and static models).
void CM_ClearEntityAreaTree();
// Links the entity whose server record holds link, with its clip model and
// bounds (x and y are used); a clip model with no contents unlinks it.
void CM_LinkIntoAreaTree(CollisionModelId model, EntityAreaLink *link, const Vec3 absmin, const Vec3 absmax);
void CM_UnlinkFromAreaTree(EntityAreaLink *link);
void CM_LinkStaticModel(CollisionStaticModel *staticModel);
// Links every static model whose model has contents.
void CM_LinkAllStaticModels();

struct AreaEntityQuery
{
    const float *mins;
    const float *maxs;
    int *list;
    int count; // in/out
    int maxCount;
    int contentsMask;
};
constexpr int AREA_TREE_ROOT = 1;
// Appends the entities whose game contents meet the mask and whose absolute
// bounds touch the box; callers start at AREA_TREE_ROOT.
void CM_AreaEntities(int node, AreaEntityQuery *query);

// What the segment walks over entities carry: the segment, the box clip and
// the filter of the world query that started them.
struct AreaClip
{
    SweptSegment segment; // start and end (box centre), inverse deltas
    Vec3 mins;            // the clip box, centred: -h and +h
    Vec3 maxs;
    Vec3 extents;         // the walk's reach on each axis: h + 1
    int passEntityNum;
    int passOwnerNum;
    int passEntityNum2;   // sight tests: a second entity to ignore (1023 none)
    // Entity number + 1 of an entity the walks leave out before its test, 0
    // none: only one the test would skip anyway (the pass entity, which a
    // moving box starts inside and so never passes by).
    int skipEntity;
    int contentsMask;
    uint8_t ignoreSelf;
    uint8_t ignoreOwner;
    uint8_t ignoreSiblings;
    uint8_t ignoreChildren;
    uint8_t useHitBoxes;
    const uint8_t *partPriorities;
};

// Per-entity tests the walks call (the server world queries provide them),
// with the entity's link and its number.
typedef void (*AreaEntityTraceFn)(const EntityAreaLink *link, int entityNum, const AreaClip *clip,
                                  TraceResult *result);
typedef int (*AreaEntitySightFn)(const EntityAreaLink *link, int entityNum, const AreaClip *clip); // nonzero: blocked

void CM_LineTraceStaticModels(const Vec3 start, const Vec3 end, int contentsMask, TraceResult *result);
int CM_LineSightStaticModels(const Vec3 start, const Vec3 end, int contentsMask); // 1 clear, 0 blocked
void CM_BoxTraceLinkedEntities(const AreaClip *clip, TraceResult *result, AreaEntityTraceFn test);
void CM_LineTraceLinkedEntities(const AreaClip *clip, TraceResult *result, AreaEntityTraceFn test);
int CM_BoxSightLinkedEntities(const AreaClip *clip, AreaEntitySightFn test);
int CM_LineSightLinkedEntities(const AreaClip *clip, const Vec3 start, const Vec3 end, int node,
                               AreaEntitySightFn test);
// The root's masks (the world queries skip the walks when they miss).
int CM_AreaTreeEntityContents();
// For tests: which walks of short sweeps go along the paths of the cells
// they cover instead of node by node from their start node (the same
// results): none, those crossing a split high in the tree (as in play), or
// every one.
enum AreaCellPaths
{
    AREA_CELL_PATHS_OFF,
    AREA_CELL_PATHS_HIGH,
    AREA_CELL_PATHS_ALWAYS,
};
void CM_SetAreaCellPaths(AreaCellPaths use);
// Whether an entity linked in an area node with these x and y bounds is
// found by every query that meets them: the root, or a node the splits above
// send such bounds to.
bool CM_AreaNodeHolds(int node, const float *mins, const float *maxs);
