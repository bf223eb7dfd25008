// The collision world: the level's collision map (planes, brushes, the BSP
// tree, leaves with their brush trees, inline brush models, terrain data,
// visibility and the entity text), loaded once per level from the BSP lumps or
// the fast-file asset, and the box traces, position tests and point-contents
// queries run against it. Owns the one CollisionMap and the per-thread trace
// records of the main, render and two worker threads.
#pragma once

#include "universal/com_math.h"
#include "universal/surfaceflags.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Limits (the map's indices are stored in 16 bits)

constexpr int MAX_CM_PLANES = 65536;
constexpr int MAX_CM_BRUSHES = 65535;       // brush indices are u16 and one spare brush follows
constexpr int MAX_CM_SUBMODELS = 4095;      // handle 4095 is the scratch box
constexpr int CM_BOX_MODEL_HANDLE = 4095;
constexpr int MAX_CM_TRACE_THREADS = 4;     // main, render back end, two workers
constexpr int MAX_CM_LEAVES_TOUCHED = 128;  // CM_LeavesTouchingBox
constexpr int MAX_CM_TEST_LEAVES = 1024;    // leaves a position test gathers
// Gap every brush face keeps from a trace: traces stop this far short.
constexpr float CM_SURFACE_CLIP_EPSILON = 0.125f;
// The world entity and "no entity" as trace hits report them.
constexpr int CM_ENTITY_WORLD = 1022;
constexpr int CM_ENTITY_NONE = 1023;

// 0 the world, 1 .. submodelCount - 1 inline models, 4095 the scratch box.
typedef int CollisionModelId;

// ---------------------------------------------------------------------------
// The collision map. Field order binds the fast-file layout as well.

typedef GeomPlane CollisionPlane;

struct CollisionMaterial // 72 bytes, identical to the file record
{
    char name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};
static_assert(sizeof(CollisionMaterial) == 72);

struct CollisionBrushSide
{
    CollisionPlane *plane;
    int32_t materialNum;
    int16_t firstAdjacentSideOffset;
    uint8_t edgeCount;
};

struct CollisionBrush
{
    Vec3 mins;
    int32_t contents;
    Vec3 maxs;
    uint32_t sideCount;            // non-axial sides only
    CollisionBrushSide *sides;     // null when there are none
    int16_t axialMaterialNum[2][3]; // [0][axis] the min side, [1][axis] the max side
    uint8_t *baseAdjacentSide;
    int16_t firstAdjacentSideOffsets[2][3];
    uint8_t edgeCount[2][3];
    int32_t totalEdgeCount;        // brushes built from physics collision maps only
    CollisionPlane *planes;        // likewise
};

struct CollisionNode
{
    CollisionPlane *plane;
    int16_t children[2]; // negative: leaf -1 - child
};

struct CollisionLeaf
{
    uint16_t firstCollAabbIndex;
    uint16_t collAabbCount;
    int32_t brushContents;
    int32_t terrainContents;
    Vec3 mins; // brush bounds widened by 0.125
    Vec3 maxs;
    int32_t leafBrushNode; // 0: no brushes
    int16_t cluster;
};

// Per-leaf brush tree nodes, one array; children lie forward of their parent.
struct LeafBrushNode
{
    uint8_t axis;
    int16_t leafBrushCount; // > 0 a leaf of that many brushes; -1 the straddling subtree follows
    int32_t contents;       // OR of every brush below
    union
    {
        const uint16_t *brushes; // leaf
        float dist;              // inner node
    };
    float range;             // smallest gap between the split and the brushes of either child
    uint16_t childOffset[2]; // index distance to child 0 (min >= dist) and child 1 (max <= dist)
};

struct CollisionSubmodel
{
    Vec3 mins; // the file bounds widened by 1
    Vec3 maxs;
    float radius;
    CollisionLeaf leaf;
};

struct CollisionAabbTree // 32 bytes, identical to the file record
{
    Vec3 origin;
    Vec3 halfSize;
    uint16_t materialIndex;
    uint16_t childCount;
    uint32_t firstChildOrPartition; // first child tree when childCount > 0, else a partition
};
static_assert(sizeof(CollisionAabbTree) == 32);

struct CollisionBorder // 28 bytes, identical to the file record
{
    float distEq[3];
    float zBase;
    float zSlope;
    float start;
    float length;
};
static_assert(sizeof(CollisionBorder) == 28);

struct CollisionPartition
{
    uint8_t triCount;
    uint8_t borderCount;
    int32_t firstTri;
    CollisionBorder *borders;
};

struct MapEntityString
{
    const char *name;
    const char *entityString;
    int32_t numEntityChars; // with the final terminator
};

struct CollisionStaticModel; // static models (their own module)

// The dynamic entities' share of the map (owned by the effects).
struct CollisionDynEntBlock
{
    uint16_t dynEntCount[2];
    void *dynEntDefList[2];
    void *dynEntPoseList[2];
    void *dynEntClientList[2];
    void *dynEntCollList[2];
};

struct CollisionMap
{
    const char *name;
    int32_t isInUse;
    uint32_t planeCount;
    CollisionPlane *planes;
    uint32_t staticModelCount;
    CollisionStaticModel *staticModels;
    uint32_t materialCount;
    CollisionMaterial *materials;
    uint32_t brushSideCount;
    CollisionBrushSide *brushSides;
    uint32_t brushEdgeCount;
    uint8_t *brushEdges;
    uint32_t nodeCount;
    CollisionNode *nodes;
    uint32_t leafCount;
    CollisionLeaf *leafs;
    uint32_t leafBrushNodeCount;
    LeafBrushNode *leafBrushNodes;
    uint32_t leafBrushCount;
    uint16_t *leafBrushes;
    uint32_t leafSurfaceCount;
    int32_t *leafSurfaces;
    uint32_t vertCount;
    Vec3 *verts;
    uint32_t triCount;
    uint16_t *triIndices;
    uint8_t *triEdgeIsWalkable;
    uint32_t borderCount;
    CollisionBorder *borders;
    uint32_t partitionCount;
    CollisionPartition *partitions;
    uint32_t aabbTreeCount;
    CollisionAabbTree *aabbTrees;
    uint32_t submodelCount;
    CollisionSubmodel *submodels;
    uint16_t brushCount;
    CollisionBrush *brushes; // brushCount + 1: the last is the box brush
    int32_t clusterCount;
    int32_t clusterBytes;
    uint8_t *visibility;
    int32_t vised;
    MapEntityString *mapEnts;
    CollisionBrush *boxBrush;
    CollisionSubmodel boxModel;
    CollisionDynEntBlock dynEnts;
    uint32_t checksum;
};

extern CollisionMap cm;

// One per thread that traces. Cache-line aligned: the workers write theirs
// while the main thread writes its own.
struct alignas(64) TraceThreadData
{
    uint32_t checkCount;            // bumped by each trace; wraps, clearing the stamps
    uint32_t *partitionCheckStamps; // partitionCount entries
    CollisionBrush *box;            // this thread's copy of the box brush
    CollisionSubmodel *boxModel;    // and of the box model
};

// ---------------------------------------------------------------------------
// Trace results

enum TraceHitType
{
    TRACE_HITTYPE_NONE = 0,
    TRACE_HITTYPE_ENTITY = 1,
    TRACE_HITTYPE_DYNENT_MODEL = 2, // counts as the world
    TRACE_HITTYPE_DYNENT_BRUSH = 3, // counts as the world
};

// The caller fills it before a trace: fraction 1 and the rest zero, unless it
// combines several traces into one result.
struct TraceResult
{
    float fraction; // 1: no hit
    Vec3 normal;
    int32_t surfaceFlags;
    int32_t contents;
    const CollisionMaterial *material;
    int32_t hitType;
    uint16_t hitId;
    uint16_t modelIndex;
    uint16_t partName;
    uint16_t partGroup;
    uint8_t allSolid;
    uint8_t startSolid;
    uint8_t walkable;
};

inline void CM_ClearTraceResult(TraceResult *result)
{
    *result = TraceResult{};
    result->fraction = 1.0f;
}

// The first three members of a sweep: what the segment utilities read.
struct SweptSegment
{
    Vec3 start;
    Vec3 end;
    Vec3 invDelta;
};

// ---------------------------------------------------------------------------
// Loading

// Loads the map (asset "col_map_mp" with "useFastFile", else the BSP lumps of
// the file the caller read with Com_ReadBspFile) and writes its checksum.
void CM_LoadMap(const char *name, uint32_t *checksum);
void CM_LoadMapFromBsp(const char *name);
// Forgets the loaded map: the level's memory (the hunk, or the zone it came
// from) is going, so nothing may point into it and the next load of any name
// starts from scratch. The hunk's level clear and its shutdown call it.
void CM_UnloadMap();
void CM_ResetThreadTraceData(int index);
// The calling thread's record (a programming error on a thread with no slot).
TraceThreadData *CM_ThreadTraceData();

void CM_GetSubmodelExtents(CollisionModelId handle, Vec3 mins, Vec3 maxs);
const CollisionSubmodel *CM_ModelForHandle(CollisionModelId handle);
// Shapes the calling thread's scratch box; returns its handle (4095).
CollisionModelId CM_SetupScratchBox(const Vec3 mins, const Vec3 maxs, int contents);
const uint8_t *CM_ClusterVisibility(int cluster);
const char *CM_EntityString();

// ---------------------------------------------------------------------------
// Traces

void CM_TraceBoxInModel(TraceResult *result, const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                        CollisionModelId model, int contentsMask);
void CM_TraceBoxInPlacedModel(TraceResult *result, const Vec3 start, const Vec3 end, const Vec3 mins,
                              const Vec3 maxs, CollisionModelId model, int contentsMask, const Vec3 origin,
                              const Vec3 angles);
void CM_TraceBoxInRotatedModel(const Mat33 matrix, const Vec3 origin, TraceResult *result, const Vec3 start,
                               const Vec3 end, const Vec3 mins, const Vec3 maxs, CollisionModelId model,
                               int contentsMask);
// The checking form of a world trace: every brush of the map, no tree. Gives
// the same result as CM_TraceBoxInModel on model 0 (tests and benchmarks).
void CM_TraceBoxThroughAllBrushes(TraceResult *result, const Vec3 start, const Vec3 end, const Vec3 mins,
                                  const Vec3 maxs, int contentsMask);
int CM_TraceHitEntityNum(const TraceResult *result);

void CM_SetTraceInverseDelta(SweptSegment *segment);
bool CM_TraceMissesBounds(const Vec3 mins, const Vec3 maxs, const SweptSegment *segment, float maxFraction);
bool CM_TraceMissesSphere(const SweptSegment *segment, const Vec3 centre, float radius);

// ---------------------------------------------------------------------------
// Point contents and leaves

int CM_LeafIndexAtPoint(const Vec3 point);
int CM_PointContentsInModel(const Vec3 point, CollisionModelId model);
int CM_PointContentsInPlacedModel(const Vec3 point, CollisionModelId model, const Vec3 origin, const Vec3 angles);
// Up to 128 leaf indices; lastLeaf is the last met with a cluster (0 when none).
int CM_LeavesTouchingBox(const Vec3 mins, const Vec3 maxs, int *list, int *lastLeaf, bool *overflowed);
