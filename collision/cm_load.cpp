// Loading the collision map from the BSP lumps (or the fast-file asset), the
// per-leaf brush trees, the scratch box and the per-thread trace records.
//
// Stored formats of the lumps read here (little-endian, see database/db_bsp.h
// for the lump numbers):
//
//   lump  record  layout
//   0     72      char name[64], i32 surfaceFlags, i32 contentFlags
//   4     16      f32 normal[3], f32 dist
//   5     8       u32 value (f32 distance for the six axial sides, else a plane index), i32 material
//   6     1       u8 edge count per brush side
//   7     1       u8 adjacent side numbers
//   8     4       i16 side count, i16 material
//   27    36      i32 plane, i32 children[2], 24 bytes not used
//   28    24      i32 cluster, firstCollAabb, collAabbCount, firstLeafBrush, leafBrushCount, unused
//         36      (version 14 and earlier) i32 cluster, unused, firstCollAabb, collAabbCount,
//                 firstLeafBrush, leafBrushCount, 3 x unused
//   29    4       i32 brush index
//   30    4       i32 leaf surface
//   31    12      f32 vertex[3]
//   32    2       u16 vertex index (3 per triangle)
//   33    1       walkable-edge bits
//   34    28      f32 distEq[3], zBase, zSlope, start, length
//   35    12      2 bytes unused, u8 triCount, u8 borderCount, i32 firstTri, i32 firstBorder
//   36    32      f32 origin[3], f32 halfSize[3], u16 material, u16 childCount, u32 child or partition
//   37    48      f32 mins[3], f32 maxs[3], 8 bytes unused, i32 firstCollAabb, collAabbCount,
//                 firstBrush, brushCount
//   38    any     i32 clusterCount, i32 clusterBytes, then clusterCount rows of clusterBytes
//   39    any     the entity text, zero-terminated
//
// Every count and index read from a lump is checked before use; a bad map is a
// drop error that names the lump, and the next load starts from a cleared map.
#include "collision/cm_local.h"
#include "collision/cm_world.h"

#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "effects/fx.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

CollisionMap cm;
WorldLeafContents cm_worldLeafContents;

namespace
{

TraceThreadData s_traceThreadData[MAX_CM_TRACE_THREADS];
// Each thread's scratch box copies on cache lines of their own: every entity
// test of a world trace rewrites them, on all tracing threads at once.
struct alignas(64) ThreadBoxCopies
{
    CollisionBrush box;
    CollisionSubmodel model;
};
ThreadBoxCopies s_threadBoxes[MAX_CM_TRACE_THREADS];
// Each thread's partition stamps, kept from map to map and grown when a map
// has more partitions: with fast files the hunk is not reset at a map change,
// so a new hunk block at each load would pile up there for as long as the
// server runs. Pages of their own: every tracing thread writes its stamps.
struct PartitionStampStore
{
    uint32_t *stamps;
    size_t bytes;
};
PartitionStampStore s_partitionStamps[MAX_CM_TRACE_THREADS];

void CM_TakeWorldLeafContents()
{
    WorldLeafContents taken{cm.leafs, cm.leafCount, 0};
    for (uint32_t i = 0; i < cm.leafCount; i++)
        taken.contents |= cm.leafs[i].brushContents | cm.leafs[i].terrainContents;
    cm_worldLeafContents = taken;
}

// The brush-tree nodes being built; index 0 is the all-zero dummy.
std::vector<LeafBrushNode> s_buildNodes;

// Depth at which a per-leaf brush tree stops splitting and keeps the rest of
// its brushes in one leaf node. A sound split halves the work, so real maps
// stay far below it; it bounds the build's recursion and the traces' walk
// (each level is a stack frame in both) whatever the map's brushes look like.
constexpr int CM_LEAF_BRUSH_TREE_MAX_DEPTH = 128;

// Leaf brush entries that the copies of overlapping leaf lists may add to the
// map's own: many times any real map's whole list, and a bound that a small
// file naming long overlapping ranges from many leaves cannot push past.
constexpr int64_t CM_MAX_COPIED_LEAF_BRUSHES = 0x400000;

// Deepest nesting of terrain trees a map may have. Balanced trees over the
// most triangles a map can hold stay far below it; it bounds the recursion
// of the terrain walks whatever the file says.
constexpr int CM_TERRAIN_TREE_MAX_DEPTH = 128;

// Deepest nesting of BSP nodes a map may have. The world's walks (traces,
// sight traces, leaf collection) recurse once per level, so the bound keeps
// their stack well under a megabyte even in a checked build, while real
// maps' trees, some tens of levels deep and rarely past a few hundred, stay
// far below it. A node chain as long as 16-bit children allow would need
// megabytes.
constexpr int CM_NODE_TREE_MAX_DEPTH = 1024;

// The check that links, added parent to child with parents first, form a
// forest of bounded depth: each node has at most one parent and lies at most
// maxDepth below its root (roots at depth 0), so a walk that recurses once per
// level ends and visits each node once.
enum ForestLink
{
    FOREST_LINK_OK,
    FOREST_LINK_SECOND_PARENT,
    FOREST_LINK_TOO_DEEP,
};

struct ForestCheck
{
    std::vector<uint16_t> depth; // 0 for a root
    std::vector<uint8_t> hasParent;
    int maxDepth;
};

ForestCheck CMod_StartForestCheck(size_t count, int maxDepth)
{
    return ForestCheck{std::vector<uint16_t>(count, 0), std::vector<uint8_t>(count, 0), maxDepth};
}

ForestLink CMod_LinkInForest(ForestCheck *check, size_t parent, size_t child)
{
    if (check->hasParent[child])
        return FOREST_LINK_SECOND_PARENT;
    if (check->depth[parent] + 1 > check->maxDepth)
        return FOREST_LINK_TOO_DEEP;
    check->hasParent[child] = 1;
    check->depth[child] = static_cast<uint16_t>(check->depth[parent] + 1);
    return FOREST_LINK_OK;
}

// Contents bits no loaded map material keeps.
constexpr int CM_STRIPPED_CONTENTS = CONTENTS_NONCOLLIDING | CONTENTS_LOOKAT_TRIGGER;

// Entity classes the game never spawns from the map.
const char *const s_droppedEntityClasses[] = {
    "misc_model", "misc_prefab", "dyn_brushmodel", "dyn_model", "reflection_probe", "info_null", "func_group",
};

int32_t ReadI32(const uint8_t *p)
{
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

uint32_t ReadU32(const uint8_t *p)
{
    return static_cast<uint32_t>(ReadI32(p));
}

int16_t ReadI16(const uint8_t *p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

uint16_t ReadU16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

float ReadF32(const uint8_t *p)
{
    const uint32_t bits = ReadU32(p);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

const uint8_t *Lump(int lump, int elementSize, int *count)
{
    return static_cast<const uint8_t *>(Com_BspLumpElements(lump, elementSize, count));
}

template <typename T>
T *CM_Alloc(size_t count)
{
    const size_t bytes = sizeof(T) * (count ? count : 1);
    if (bytes > static_cast<size_t>(HUNK_MAX_REQUEST))
        Com_Error(ERR_DROP, "\x15" "CMod_LoadLumps: %zu bytes of collision data are too many", bytes);
    return static_cast<T *>(Hunk_AllocAlign(static_cast<int>(bytes), 32));
}

// The terrain's sweeps and the brush trees' sorts take the file's floats as
// they are: a NaN or infinity there comes out as a NaN fraction or normal.
bool CMod_AllFinite(const float *values, int count)
{
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// start + count within [0, limit], in 64-bit arithmetic.
bool RangeFits(int64_t start, int64_t count, int64_t limit)
{
    return start >= 0 && count >= 0 && start + count <= limit;
}

// ---------------------------------------------------------------------------
// Materials and planes

void CMod_LoadMaterials()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_MATERIALS, 72, &count);
    if (!count)
        Com_Error(ERR_DROP, "\x15" "Map with no materials");
    // One spare record in front of index 0.
    CollisionMaterial *materials = CM_Alloc<CollisionMaterial>(static_cast<size_t>(count) + 1) + 1;
    for (int i = 0; i < count; i++, in += 72)
    {
        if (!memchr(in, 0, 64))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadMaterials: material %i has an unterminated name (lump %i)", i,
                      LUMP_MATERIALS);
        memcpy(materials[i].name, in, 64);
        materials[i].surfaceFlags = ReadI32(in + 64);
        materials[i].contentFlags = ReadI32(in + 68) & ~CM_STRIPPED_CONTENTS;
    }
    cm.materialCount = static_cast<uint32_t>(count);
    cm.materials = materials;
}

void CMod_LoadPlanes()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_PLANES, 16, &count);
    if (!count)
        Com_Error(ERR_DROP, "\x15" "Map with no planes");
    if (count > MAX_CM_PLANES)
        Com_Error(ERR_DROP, "\x15" "Number of planes exceeds %i", MAX_CM_PLANES);
    CollisionPlane *planes = CM_Alloc<CollisionPlane>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++, in += 16)
    {
        CollisionPlane *plane = &planes[i];
        for (int j = 0; j < 3; j++)
            plane->normal[j] = ReadF32(in + 4 * j);
        plane->dist = ReadF32(in + 12);
        if (!std::isfinite(plane->normal[0]) || !std::isfinite(plane->normal[1]) ||
            !std::isfinite(plane->normal[2]) || !std::isfinite(plane->dist))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadPlanes: plane %i is not finite (lump %i)", i, LUMP_PLANES);
        Plane_SetTypeAndSignBits(plane);
    }
    cm.planeCount = static_cast<uint32_t>(count);
    cm.planes = planes;
}

// ---------------------------------------------------------------------------
// Brushes

int CMod_CheckedMaterial(int materialNum)
{
    if (materialNum < 0 || static_cast<uint32_t>(materialNum) >= cm.materialCount)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: bad materialNum: %i", materialNum);
    return materialNum;
}

void CMod_LoadBrushes()
{
    int brushCount = 0, sideCount = 0, edgeCountCount = 0, edgeCount = 0;
    const uint8_t *brushIn = Lump(LUMP_BRUSHES, 4, &brushCount);
    const uint8_t *sideIn = Lump(LUMP_BRUSHSIDES, 8, &sideCount);
    const uint8_t *edgeCountIn = Lump(LUMP_BRUSHSIDE_EDGECOUNTS, 1, &edgeCountCount);
    const uint8_t *edgeIn = Lump(LUMP_BRUSHEDGES, 1, &edgeCount);

    if (edgeCountCount != sideCount)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: bad number of side edge counts: %i != %i", edgeCountCount,
                  sideCount);
    if (brushCount > MAX_CM_BRUSHES)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: cm.numBrushes exceeded");
    const int64_t nonAxialCount = static_cast<int64_t>(sideCount) - 6 * static_cast<int64_t>(brushCount);
    if (nonAxialCount < 0)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: %i sides are too few for %i brushes (lump %i)", sideCount,
                  brushCount, LUMP_BRUSHSIDES);

    cm.brushEdgeCount = static_cast<uint32_t>(edgeCount);
    cm.brushEdges = CM_Alloc<uint8_t>(static_cast<size_t>(edgeCount));
    if (edgeCount)
        memcpy(cm.brushEdges, edgeIn, static_cast<size_t>(edgeCount));
    cm.brushSideCount = static_cast<uint32_t>(nonAxialCount);
    cm.brushSides = CM_Alloc<CollisionBrushSide>(static_cast<size_t>(nonAxialCount));
    cm.brushCount = static_cast<uint16_t>(brushCount);
    cm.brushes = CM_Alloc<CollisionBrush>(static_cast<size_t>(brushCount) + 1);

    int fileSide = 0;     // next record of the side lump
    int nonAxialSide = 0; // next CollisionBrushSide
    int64_t edgePosition = 0;
    for (int b = 0; b < brushCount; b++, brushIn += 4)
    {
        CollisionBrush *brush = &cm.brushes[b];
        const int fileSideCount = ReadI16(brushIn);
        const int materialNum = CMod_CheckedMaterial(ReadI16(brushIn + 2));
        brush->contents = cm.materials[materialNum].contentFlags;
        // The non-axial sides are sized for six sides per brush: a brush with
        // more must leave at least six for each brush after it.
        if (fileSideCount < 6 || !RangeFits(fileSide, fileSideCount, sideCount) ||
            fileSideCount - 6 > nonAxialCount - nonAxialSide)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: brush %i has a bad side count %i (lump %i)", b,
                      fileSideCount, LUMP_BRUSHES);
        brush->sideCount = static_cast<uint32_t>(fileSideCount - 6);
        brush->sides = brush->sideCount ? &cm.brushSides[nonAxialSide] : nullptr;
        brush->baseAdjacentSide = cm.brushEdges + edgePosition;
        int edgeOffset = 0;
        for (int s = 0; s < fileSideCount; s++, fileSide++)
        {
            const uint8_t *side = sideIn + 8 * static_cast<size_t>(fileSide);
            const int sideMaterial = CMod_CheckedMaterial(ReadI32(side + 4));
            const uint8_t sideEdges = edgeCountIn[fileSide];
            if (edgeOffset > SHRT_MAX)
                Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: maximum edge offset exceeded");
            if (s < 6)
            {
                const int axis = s >> 1;
                const int isMax = s & 1;
                const float distance = ReadF32(side);
                if (!std::isfinite(distance))
                    Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: brush %i has a bad axial distance (lump %i)", b,
                              LUMP_BRUSHSIDES);
                if (isMax)
                    brush->maxs[axis] = distance;
                else
                    brush->mins[axis] = distance;
                if (sideMaterial > SHRT_MAX)
                    Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: axialMaterialNum exceeded");
                brush->axialMaterialNum[isMax][axis] = static_cast<int16_t>(sideMaterial);
                brush->firstAdjacentSideOffsets[isMax][axis] = static_cast<int16_t>(edgeOffset);
                brush->edgeCount[isMax][axis] = sideEdges;
            }
            else
            {
                const uint32_t planeIndex = ReadU32(side);
                if (planeIndex >= cm.planeCount)
                    Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: brush %i side %i has bad plane %u (lump %i)", b, s,
                              planeIndex, LUMP_BRUSHSIDES);
                CollisionBrushSide *out = &cm.brushSides[nonAxialSide++];
                out->plane = &cm.planes[planeIndex];
                out->materialNum = sideMaterial;
                out->firstAdjacentSideOffset = static_cast<int16_t>(edgeOffset);
                out->edgeCount = sideEdges;
            }
            edgeOffset += sideEdges;
        }
        edgePosition += edgeOffset;
        if (edgePosition > edgeCount)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadBrushes: brush %i edges run past lump %i", b, LUMP_BRUSHEDGES);
    }
}

void CMod_LoadLeafBrushes()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_LEAFBRUSHES, 4, &count);
    // One spare entry past the end: the scratch box's brush list.
    uint16_t *out = CM_Alloc<uint16_t>(static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; i++, in += 4)
    {
        const int32_t index = ReadI32(in);
        if (index < 0 || index > 0xFFFF)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadLeafBrushes: brushIndex exceeded");
        if (index >= cm.brushCount)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadLeafBrushes: brush %i of %i past the brushes (lump %i)", index,
                      cm.brushCount, LUMP_LEAFBRUSHES);
        out[i] = static_cast<uint16_t>(index);
    }
    cm.leafBrushCount = static_cast<uint32_t>(count);
    cm.leafBrushes = out;
}

void CMod_LoadTerrainTrees()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_COLLISIONAABBS, 32, &count);
    CollisionAabbTree *trees = CM_Alloc<CollisionAabbTree>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++, in += 32)
    {
        CollisionAabbTree *tree = &trees[i];
        for (int j = 0; j < 3; j++)
        {
            tree->origin[j] = ReadF32(in + 4 * j);
            tree->halfSize[j] = ReadF32(in + 12 + 4 * j);
        }
        tree->materialIndex = ReadU16(in + 24);
        tree->childCount = ReadU16(in + 26);
        tree->firstChildOrPartition = ReadU32(in + 28);
        if (!CMod_AllFinite(tree->origin, 3) || !CMod_AllFinite(tree->halfSize, 3))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadTerrainTrees: tree %i has bad bounds (lump %i)", i,
                      LUMP_COLLISIONAABBS);
        if (tree->materialIndex >= cm.materialCount)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadTerrainTrees: tree %i has bad material %i (lump %i)", i,
                      tree->materialIndex, LUMP_COLLISIONAABBS);
        // Children lie after their parent, so a walk down always ends.
        if (tree->childCount &&
            (tree->firstChildOrPartition <= static_cast<uint32_t>(i) ||
             !RangeFits(tree->firstChildOrPartition, tree->childCount, count)))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadTerrainTrees: tree %i has bad children (lump %i)", i,
                      LUMP_COLLISIONAABBS);
    }
    // The trees must form a forest of bounded depth: the walks recurse once
    // per level and visit a shared subtree once per parent.
    ForestCheck forest = CMod_StartForestCheck(static_cast<size_t>(count), CM_TERRAIN_TREE_MAX_DEPTH);
    for (int i = 0; i < count; i++)
    {
        const CollisionAabbTree *tree = &trees[i];
        for (uint32_t c = tree->firstChildOrPartition; c < tree->firstChildOrPartition + tree->childCount; c++)
        {
            const ForestLink link = CMod_LinkInForest(&forest, static_cast<size_t>(i), c);
            if (link == FOREST_LINK_SECOND_PARENT)
                Com_Error(ERR_DROP, "\x15" "CMod_LoadTerrainTrees: tree %u has two parents (lump %i)", c,
                          LUMP_COLLISIONAABBS);
            if (link == FOREST_LINK_TOO_DEEP)
                Com_Error(ERR_DROP, "\x15" "CMod_LoadTerrainTrees: trees nest more than %i deep (lump %i)",
                          CM_TERRAIN_TREE_MAX_DEPTH, LUMP_COLLISIONAABBS);
        }
    }
    cm.aabbTreeCount = static_cast<uint32_t>(count);
    cm.aabbTrees = trees;
}

struct FileLeaf
{
    int32_t cluster, firstCollAabbIndex, collAabbCount, firstLeafBrush, leafBrushCount;
};

int CMod_LeafRecordSize()
{
    return Com_BspVersion() >= 15 ? 24 : 36;
}

FileLeaf CMod_ReadLeaf(const uint8_t *in)
{
    FileLeaf leaf;
    leaf.cluster = ReadI32(in);
    const int base = Com_BspVersion() >= 15 ? 4 : 8;
    leaf.firstCollAabbIndex = ReadI32(in + base);
    leaf.collAabbCount = ReadI32(in + base + 4);
    leaf.firstLeafBrush = ReadI32(in + base + 8);
    leaf.leafBrushCount = ReadI32(in + base + 12);
    return leaf;
}

void CMod_LoadLeafs()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_LEAFS, CMod_LeafRecordSize(), &count);
    if (!count)
        Com_Error(ERR_DROP, "\x15" "Map with no leafs");
    CollisionLeaf *leafs = CM_Alloc<CollisionLeaf>(static_cast<size_t>(count));
    int clusterCount = 0;
    for (int i = 0; i < count; i++, in += CMod_LeafRecordSize())
    {
        const FileLeaf file = CMod_ReadLeaf(in);
        if (file.cluster < SHRT_MIN || file.cluster > SHRT_MAX)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadLeafs: cluster exceeded");
        if (file.firstCollAabbIndex < 0 || file.firstCollAabbIndex > 0xFFFF)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadLeafs: firstCollAabbIndex exceeded");
        if (file.collAabbCount < 0 || file.collAabbCount > 0xFFFF)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadLeafs: collAabbCount exceeded");
        if (!RangeFits(file.firstCollAabbIndex, file.collAabbCount, cm.aabbTreeCount))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadLeafs: leaf %i terrain trees out of range (lump %i)", i, LUMP_LEAFS);
        if (!RangeFits(file.firstLeafBrush, file.leafBrushCount, cm.leafBrushCount))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadLeafs: leaf %i brushes out of range (lump %i)", i, LUMP_LEAFS);
        leafs[i].cluster = static_cast<int16_t>(file.cluster);
        leafs[i].firstCollAabbIndex = static_cast<uint16_t>(file.firstCollAabbIndex);
        leafs[i].collAabbCount = static_cast<uint16_t>(file.collAabbCount);
        if (file.cluster + 1 > clusterCount)
            clusterCount = file.cluster + 1;
    }
    cm.leafCount = static_cast<uint32_t>(count);
    cm.leafs = leafs;
    cm.clusterCount = clusterCount;
}

struct FileSubmodel
{
    Vec3 mins, maxs;
    int32_t firstCollAabbIndex, collAabbCount, firstBrush, brushCount;
};

FileSubmodel CMod_ReadSubmodel(const uint8_t *in)
{
    FileSubmodel model;
    for (int j = 0; j < 3; j++)
    {
        model.mins[j] = ReadF32(in + 4 * j);
        model.maxs[j] = ReadF32(in + 12 + 4 * j);
    }
    model.firstCollAabbIndex = ReadI32(in + 32);
    model.collAabbCount = ReadI32(in + 36);
    model.firstBrush = ReadI32(in + 40);
    model.brushCount = ReadI32(in + 44);
    return model;
}

void CMod_LoadSubmodels()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_MODELS, 48, &count);
    if (!count)
        Com_Error(ERR_DROP, "\x15" "Map with no brush models (should at least have the world model)");
    if (count > MAX_CM_SUBMODELS)
        Com_Error(ERR_DROP, "\x15" "MAX_SUBMODELS exceeded");
    CollisionSubmodel *models = CM_Alloc<CollisionSubmodel>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++, in += 48)
    {
        const FileSubmodel file = CMod_ReadSubmodel(in);
        CollisionSubmodel *model = &models[i];
        Vec3 extent;
        for (int j = 0; j < 3; j++)
        {
            if (!std::isfinite(file.mins[j]) || !std::isfinite(file.maxs[j]))
                Com_Error(ERR_DROP, "\x15" "CMod_LoadSubmodels: model %i has bad bounds (lump %i)", i, LUMP_MODELS);
            model->mins[j] = file.mins[j] - 1.0f;
            model->maxs[j] = file.maxs[j] + 1.0f;
            extent[j] = Float_Max(std::fabs(model->mins[j]), std::fabs(model->maxs[j]));
        }
        model->radius = Vec3_Length(extent);
        if (i == 0)
            continue;
        if (file.collAabbCount < 0 || file.collAabbCount > 0xFFFF)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadSubmodels: collAabbCount exceeded");
        if (file.firstCollAabbIndex < 0 || file.firstCollAabbIndex > 0xFFFF)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadSubmodels: firstCollAabbIndex exceeded");
        if (!RangeFits(file.firstCollAabbIndex, file.collAabbCount, cm.aabbTreeCount))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadSubmodels: model %i terrain trees out of range (lump %i)", i,
                      LUMP_MODELS);
        if (!RangeFits(file.firstBrush, file.brushCount, cm.brushCount))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadSubmodels: model %i brushes out of range (lump %i)", i, LUMP_MODELS);
        model->leaf.collAabbCount = static_cast<uint16_t>(file.collAabbCount);
        model->leaf.firstCollAabbIndex = static_cast<uint16_t>(file.firstCollAabbIndex);
    }
    cm.submodelCount = static_cast<uint32_t>(count);
    cm.submodels = models;
}

// ---------------------------------------------------------------------------
// Per-leaf brush trees

int CMod_AppendNode()
{
    LeafBrushNode node{};
    node.dist = -FLT_MAX;
    s_buildNodes.push_back(node);
    return static_cast<int>(s_buildNodes.size()) - 1;
}

// One bound of a listed brush on the split axis and the brush's place in the
// list. A scan of the list in order keeps the first of several equal extremes
// (0 and -0 compare equal), so equal bounds are told apart by that place.
struct SplitBound
{
    float value;
    int order;
};

bool CMod_IsSmallerBound(const SplitBound &a, const SplitBound &b)
{
    return a.value < b.value || (a.value == b.value && a.order < b.order);
}

bool CMod_IsLargerBound(const SplitBound &a, const SplitBound &b)
{
    return a.value > b.value || (a.value == b.value && a.order < b.order);
}

// A listed brush's bounds on the split axis.
struct SplitEntry
{
    float min;
    float max;
    int order;
};

struct SplitCandidate
{
    float score;
    float value; // the candidate moved to the middle of the gap it found
};

// The tree's brushes sorted on each axis by min and by max. A node's entries
// lie at its place in the tree's list and their order is their place in the
// node's list; a split carves its children's entries out of its own keeping
// the sort, so a tree is sorted once. The loader takes only finite bounds, so
// the sort is total.
struct SortedLeafBrushes
{
    std::vector<SplitEntry> byMin[3], byMax[3];
    std::vector<int> places;      // where a split moves each brush of the node's list
    std::vector<SplitEntry> copy; // a split's scratch
};

SortedLeafBrushes s_sorted;

// A node's brushes on one axis, so that each split candidate is scored from
// its places in the two sorted orders instead of by a scan of the list. A
// split at v has above it the brushes with v <= min and below it the others
// with max <= v: the brushes with min < max whose max is <= v, and the flat or
// inverted ones (min >= max) whose min is < v. The extremes have one entry
// more, for no brush: FLT_MAX and -FLT_MAX, where the scan of a list starts.
//   byMin, byMax           the node's count entries by min, by max;
//   smallestMinFrom[k]     the smallest min of byMin[k..];
//   flatBefore[p]          the flat and inverted brushes in byMin[..p), and
//   flatLargestMax[p]      the largest max among them;
//   solidBefore[p]         the other brushes in byMax[..p), and
//   solidLargestMax[p]     the largest max among them;
//   candidates[2i + side]  the split at list brush i's min (side 0) or max.
struct SplitAxisTables
{
    const SplitEntry *byMin, *byMax;
    size_t count;
    std::vector<SplitBound> smallestMinFrom;
    std::vector<int> flatBefore, solidBefore;
    std::vector<SplitBound> flatLargestMax, solidLargestMax;
    std::vector<SplitCandidate> candidates;
};

SplitAxisTables s_split;

bool CMod_IsFlatOrInverted(const SplitEntry &entry) { return !(entry.min < entry.max); }

// Sorts the entries of the tree's list on every axis.
void CMod_SortLeafBrushes(const uint16_t *list, int count)
{
    const size_t n = static_cast<size_t>(count);
    for (int axis = 0; axis < 3; axis++)
    {
        std::vector<SplitEntry> &byMin = s_sorted.byMin[axis];
        std::vector<SplitEntry> &byMax = s_sorted.byMax[axis];
        byMin.resize(n);
        for (int i = 0; i < count; i++)
        {
            const CollisionBrush *brush = &cm.brushes[list[i]];
            assert(std::isfinite(brush->mins[axis]) && std::isfinite(brush->maxs[axis]));
            byMin[static_cast<size_t>(i)] = {brush->mins[axis], brush->maxs[axis], i};
        }
        byMax = byMin;
        std::sort(byMin.begin(), byMin.end(), [](const SplitEntry &a, const SplitEntry &b) { return a.min < b.min; });
        std::sort(byMax.begin(), byMax.end(), [](const SplitEntry &a, const SplitEntry &b) { return a.max < b.max; });
    }
    s_sorted.places.resize(n);
    s_sorted.copy.resize(n);
}

// The running count and largest max of the entries that are flat or inverted
// (flat set) or are not (flat clear).
void CMod_FillLargestMaxBefore(const SplitEntry *sorted, size_t count, bool flat, std::vector<int> *before,
                               std::vector<SplitBound> *largest)
{
    before->assign(count + 1, 0);
    largest->assign(count + 1, SplitBound{-FLT_MAX, INT_MAX});
    for (size_t k = 0; k < count; k++)
    {
        const SplitBound max = {sorted[k].max, sorted[k].order};
        const bool counted = CMod_IsFlatOrInverted(sorted[k]) == flat;
        (*before)[k + 1] = (*before)[k] + (counted ? 1 : 0);
        (*largest)[k + 1] = counted && CMod_IsLargerBound(max, (*largest)[k]) ? max : (*largest)[k];
    }
}

// The tables of the node of count brushes at place `at` of the tree's list.
void CMod_FillSplitAxisTables(int axis, int at, int count)
{
    SplitAxisTables &t = s_split;
    const size_t n = static_cast<size_t>(count);
    t.byMin = s_sorted.byMin[axis].data() + at;
    t.byMax = s_sorted.byMax[axis].data() + at;
    t.count = n;
    t.smallestMinFrom.resize(n + 1);
    t.smallestMinFrom[n] = {FLT_MAX, INT_MAX};
    for (size_t k = n; k-- > 0;)
    {
        const SplitBound min = {t.byMin[k].min, t.byMin[k].order};
        t.smallestMinFrom[k] = CMod_IsSmallerBound(min, t.smallestMinFrom[k + 1]) ? min : t.smallestMinFrom[k + 1];
    }
    CMod_FillLargestMaxBefore(t.byMin, n, true, &t.flatBefore, &t.flatLargestMax);
    CMod_FillLargestMaxBefore(t.byMax, n, false, &t.solidBefore, &t.solidLargestMax);
    t.candidates.resize(2 * n);
}

// The split at value, from its places in the tables: byMin[..minsBelow) have
// min < value and byMax[..maxsUpTo) have max <= value. value becomes the middle
// of the smallest min above and the largest max below; the score is the
// smaller side's count less one times the smaller gap to the node's bounds,
// 0 when either side holds fewer than two brushes.
float CMod_ScoreLeafBrushSplit(int axis, float *value, size_t minsBelow, size_t maxsUpTo, const Vec3 mins,
                               const Vec3 maxs)
{
    const SplitAxisTables &t = s_split;
    const int above = static_cast<int>(t.count - minsBelow);
    const int below = t.flatBefore[minsBelow] + t.solidBefore[maxsUpTo];
    const float smallestMin = t.smallestMinFrom[minsBelow].value;
    const SplitBound &flat = t.flatLargestMax[minsBelow];
    const SplitBound &solid = t.solidLargestMax[maxsUpTo];
    const float largestMax = (CMod_IsLargerBound(flat, solid) ? flat : solid).value;
    *value = (smallestMin + largestMax) * 0.5f;
    const int n = (above < below ? above : below) - 1;
    if (n <= 0)
        return 0.0f;
    return static_cast<float>(n) * Float_Min(smallestMin - mins[axis], maxs[axis] - largestMax);
}

// Scores the splits at every min, then at every max, in value order. Equal
// values (0 and -0 among them) split alike, so each run of them is scored
// once, and the place in the other order only moves forward.
void CMod_ScoreSplitCandidates(int axis, const Vec3 mins, const Vec3 maxs)
{
    SplitAxisTables &t = s_split;
    const size_t count = t.count;
    size_t maxsUpTo = 0;
    for (size_t k = 0; k < count;)
    {
        const float value = t.byMin[k].min;
        size_t end = k + 1;
        while (end < count && t.byMin[end].min == value)
            end++;
        while (maxsUpTo < count && t.byMax[maxsUpTo].max <= value)
            maxsUpTo++;
        SplitCandidate split = {0.0f, value};
        split.score = CMod_ScoreLeafBrushSplit(axis, &split.value, k, maxsUpTo, mins, maxs);
        for (; k < end; k++)
            t.candidates[2 * static_cast<size_t>(t.byMin[k].order)] = split;
    }
    size_t minsBelow = 0;
    for (size_t k = 0; k < count;)
    {
        const float value = t.byMax[k].max;
        size_t end = k + 1;
        while (end < count && t.byMax[end].max == value)
            end++;
        while (minsBelow < count && t.byMin[minsBelow].min < value)
            minsBelow++;
        SplitCandidate split = {0.0f, value};
        split.score = CMod_ScoreLeafBrushSplit(axis, &split.value, minsBelow, end, mins, maxs);
        for (; k < end; k++)
            t.candidates[2 * static_cast<size_t>(t.byMax[k].order) + 1] = split;
    }
}

// Makes the node a leaf that holds the brushes of the list.
int CMod_SetLeafBrushNode(int nodeIndex, uint16_t *list, int count)
{
    if (count > SHRT_MAX)
        Com_Error(ERR_DROP, "\x15" "CMod_PartionLeafBrushes_r: leafBrushCount exceeded");
    int contents = 0;
    for (int i = 0; i < count; i++)
        contents |= cm.brushes[list[i]].contents;
    LeafBrushNode *node = &s_buildNodes[static_cast<size_t>(nodeIndex)];
    node->leafBrushCount = static_cast<int16_t>(count);
    node->contents = contents;
    node->brushes = list;
    return nodeIndex;
}

// The parts of a split at dist: 0 the brushes across it (min < dist < max),
// 1 side 0 (min >= dist), 2 side 1 (max <= dist). A brush belongs to one part
// only, even a flat or inverted one.
int CMod_SplitPart(const CollisionBrush *brush, int axis, float dist)
{
    if (brush->mins[axis] < dist && dist < brush->maxs[axis])
        return 0;
    return brush->mins[axis] >= dist ? 1 : 2;
}

// Moves each part's sorted entries of the node into the part's place, keeping
// their sort, with their order now their place in the part.
void CMod_SplitSortedEntries(SplitEntry *sorted, int count, const int partStart[3])
{
    int cursor[3] = {partStart[0], partStart[1], partStart[2]};
    for (int k = 0; k < count; k++)
    {
        SplitEntry entry = sorted[k];
        const int place = s_sorted.places[static_cast<size_t>(entry.order)];
        const int part = place >= partStart[2] ? 2 : place >= partStart[1] ? 1 : 0;
        entry.order = place - partStart[part];
        s_sorted.copy[static_cast<size_t>(cursor[part]++)] = entry;
    }
    std::copy(s_sorted.copy.begin(), s_sorted.copy.begin() + count, sorted);
}

// Rewrites the node's list (at place `at` of the tree's list) as its parts in
// turn, each in list order, and its sorted entries to match; partStart gets
// where each part starts.
void CMod_SplitLeafBrushList(uint16_t *list, int at, int count, int axis, float dist, int partStart[3])
{
    const std::vector<uint16_t> copy(list, list + count);
    int written = 0;
    for (int part = 0; part < 3; part++)
    {
        partStart[part] = written;
        for (int i = 0; i < count; i++)
        {
            if (CMod_SplitPart(&cm.brushes[copy[static_cast<size_t>(i)]], axis, dist) != part)
                continue;
            s_sorted.places[static_cast<size_t>(i)] = written;
            list[written++] = copy[static_cast<size_t>(i)];
        }
    }
    for (int a = 0; a < 3; a++)
    {
        CMod_SplitSortedEntries(s_sorted.byMin[a].data() + at, count, partStart);
        CMod_SplitSortedEntries(s_sorted.byMax[a].data() + at, count, partStart);
    }
}

// The brushes of list, at place `at` of the tree's list whose entries are
// sorted, become the node's subtree.
int CMod_PartionLeafBrushes_r(uint16_t *list, int at, int count, const Vec3 mins, const Vec3 maxs, int depth)
{
    const int nodeIndex = CMod_AppendNode();
    if (depth >= CM_LEAF_BRUSH_TREE_MAX_DEPTH)
        return CMod_SetLeafBrushNode(nodeIndex, list, count);

    float bestScore = 0.0f, bestValue = 0.0f;
    int bestAxis = 0;
    for (int axis = 0; axis < 3; axis++)
    {
        CMod_FillSplitAxisTables(axis, at, count);
        CMod_ScoreSplitCandidates(axis, mins, maxs);
        // In list order, each brush's min before its max: the first best wins.
        for (const SplitCandidate &split : s_split.candidates)
        {
            if (split.score > bestScore)
            {
                bestScore = split.score;
                bestAxis = axis;
                bestValue = split.value;
            }
        }
    }

    if (!(bestScore > 0.0f))
        return CMod_SetLeafBrushNode(nodeIndex, list, count);

    const int axis = bestAxis;
    const float dist = bestValue;
    // Every part of a split must be smaller than the list, or the recursion
    // never ends: an inverted brush (mins above maxs) is scored below the
    // split by its maxs yet placed above it by its mins.
    int partCount[3] = {};
    for (int i = 0; i < count; i++)
        partCount[CMod_SplitPart(&cm.brushes[list[i]], axis, dist)]++;
    if (partCount[0] == count || partCount[1] == count || partCount[2] == count)
        return CMod_SetLeafBrushNode(nodeIndex, list, count);
    int partStart[3];
    CMod_SplitLeafBrushList(list, at, count, axis, dist, partStart);

    // Straddling brushes first, as the subtree that starts at the next node.
    int contents = 0;
    int16_t leafBrushCount = 0;
    if (partCount[0])
    {
        const int child = CMod_PartionLeafBrushes_r(list, at, partCount[0], mins, maxs, depth + 1);
        leafBrushCount = -1;
        contents = s_buildNodes[static_cast<size_t>(child)].contents;
    }

    float range = FLT_MAX;
    uint16_t childOffset[2] = {};
    for (int side = 0; side < 2; side++)
    {
        const int first = partStart[side + 1];
        const int sideCount = partCount[side + 1];
        for (int i = first; i < first + sideCount; i++)
        {
            const CollisionBrush *brush = &cm.brushes[list[i]];
            const float gap = side == 0 ? brush->mins[axis] - dist : dist - brush->maxs[axis];
            range = Float_Min(range, gap);
        }
        Vec3 childMins, childMaxs;
        Vec3_Copy(mins, childMins);
        Vec3_Copy(maxs, childMaxs);
        if (side == 0)
            childMins[axis] = dist + range;
        else
            childMaxs[axis] = dist - range;
        const int child =
            CMod_PartionLeafBrushes_r(list + first, at + first, sideCount, childMins, childMaxs, depth + 1);
        if (child - nodeIndex > 0xFFFF)
            Com_Error(ERR_DROP, "\x15" "CMod_PartionLeafBrushes_r: child exceeded");
        childOffset[side] = static_cast<uint16_t>(child - nodeIndex);
        contents |= s_buildNodes[static_cast<size_t>(child)].contents;
    }

    LeafBrushNode *node = &s_buildNodes[static_cast<size_t>(nodeIndex)];
    node->axis = static_cast<uint8_t>(axis);
    node->leafBrushCount = leafBrushCount;
    node->contents = contents;
    node->dist = dist;
    node->range = range;
    node->childOffset[0] = childOffset[0];
    node->childOffset[1] = childOffset[1];
    return nodeIndex;
}

void CMod_BuildLeafBrushTree(CollisionLeaf *leaf, int count, uint16_t *list)
{
    if (!count)
        return;
    Vec3 mins, maxs;
    Bounds_Clear(mins, maxs);
    for (int i = 0; i < count; i++)
        Bounds_AddBounds(cm.brushes[list[i]].mins, cm.brushes[list[i]].maxs, mins, maxs);
    for (int j = 0; j < 3; j++)
    {
        leaf->mins[j] = mins[j] - CM_SURFACE_CLIP_EPSILON;
        leaf->maxs[j] = maxs[j] + CM_SURFACE_CLIP_EPSILON;
    }
    CMod_SortLeafBrushes(list, count);
    leaf->leafBrushNode = CMod_PartionLeafBrushes_r(list, 0, count, mins, maxs, 0);
}

int CMod_LeafTerrainContents(const CollisionLeaf *leaf)
{
    int contents = 0;
    for (int i = 0; i < leaf->collAabbCount; i++)
        contents |= cm.materials[cm.aabbTrees[leaf->firstCollAabbIndex + i].materialIndex].contentFlags;
    return contents;
}

void CMod_SetLeafContents(CollisionLeaf *leaf, const uint16_t *list, int count)
{
    int brushContents = 0;
    for (int i = 0; i < count; i++)
        brushContents |= cm.brushes[list[i]].contents;
    leaf->brushContents = brushContents;
    leaf->terrainContents = CMod_LeafTerrainContents(leaf);
}

// A leaf or model whose brush range is the same as an earlier one's takes
// that one's finished tree: the same list gives the same tree, and a file
// naming one long list many times is built once. Its terrain is its own.
void CMod_ShareLeafBrushTree(CollisionLeaf *leaf, const CollisionLeaf &from)
{
    leaf->brushContents = from.brushContents;
    leaf->terrainContents = CMod_LeafTerrainContents(leaf);
    Vec3_Copy(from.mins, leaf->mins);
    Vec3_Copy(from.maxs, leaf->maxs);
    leaf->leafBrushNode = from.leafBrushNode;
}

// Remembers the first of several leaves or models with one brush range:
// -1 for a range not seen before, else the index of the one that named it.
int CMod_EarlierWithRange(std::unordered_map<uint64_t, int> *seen, int32_t first, int32_t count, int index)
{
    const uint64_t range = (static_cast<uint64_t>(static_cast<uint32_t>(first)) << 32) | static_cast<uint32_t>(count);
    const auto [entry, isNew] = seen->emplace(range, index);
    return isNew ? -1 : entry->second;
}

// Where a leaf's tree comes from. A tree's nodes point into the list it is
// built on, and the build reorders that list in place: a leaf whose range
// takes entries another leaf's tree is built on gets a copy of its entries
// (after the map's own), so that no build moves entries under another
// leaf's finished tree.
struct LeafTreeSource
{
    int sharesLeaf;  // an earlier leaf with the same range, or -1
    int64_t listAt;  // where the leaf's list starts in the leaf brush array
};

// The file's entries followed by the copies the leaves need.
void CMod_AppendLeafBrushCopies(const std::vector<FileLeaf> &files, const std::vector<LeafTreeSource> &sources,
                                int64_t copiedEntries)
{
    const int64_t ownCount = cm.leafBrushCount;
    // One spare entry past the end: the scratch box's brush list.
    uint16_t *out = CM_Alloc<uint16_t>(static_cast<size_t>(ownCount + copiedEntries) + 1);
    memcpy(out, cm.leafBrushes, sizeof(uint16_t) * static_cast<size_t>(ownCount));
    for (size_t i = 0; i < files.size(); i++)
        if (sources[i].listAt >= ownCount)
            memcpy(out + sources[i].listAt, cm.leafBrushes + files[i].firstLeafBrush,
                   sizeof(uint16_t) * static_cast<size_t>(files[i].leafBrushCount));
    cm.leafBrushes = out;
    cm.leafBrushCount = static_cast<uint32_t>(ownCount + copiedEntries);
}

// Each leaf's tree source; the copies the leaves need are appended to the
// leaf brush array before any tree is built.
std::vector<LeafTreeSource> CMod_PlaceLeafBrushLists(const std::vector<FileLeaf> &files)
{
    std::vector<LeafTreeSource> sources(files.size());
    std::vector<uint8_t> builtOn(cm.leafBrushCount, 0);
    std::unordered_map<uint64_t, int> seen;
    int64_t copiedEntries = 0;
    for (size_t i = 0; i < files.size(); i++)
    {
        const FileLeaf &file = files[i];
        sources[i] = {-1, file.firstLeafBrush};
        if (!file.leafBrushCount)
            continue;
        sources[i].sharesLeaf =
            CMod_EarlierWithRange(&seen, file.firstLeafBrush, file.leafBrushCount, static_cast<int>(i));
        if (sources[i].sharesLeaf >= 0)
            continue;
        uint8_t *entries = builtOn.data() + file.firstLeafBrush;
        if (!memchr(entries, 1, static_cast<size_t>(file.leafBrushCount)))
        {
            memset(entries, 1, static_cast<size_t>(file.leafBrushCount));
            continue;
        }
        sources[i].listAt = cm.leafBrushCount + copiedEntries;
        copiedEntries += file.leafBrushCount;
        if (copiedEntries > CM_MAX_COPIED_LEAF_BRUSHES)
            Com_Error(ERR_DROP,
                      "\x15" "CMod_LoadBrushTreeNodes: leaves sharing brushes need more than %i copied leaf brushes "
                      "(lump %i)",
                      static_cast<int>(CM_MAX_COPIED_LEAF_BRUSHES), LUMP_LEAFS);
    }
    if (copiedEntries)
        CMod_AppendLeafBrushCopies(files, sources, copiedEntries);
    return sources;
}

void CMod_LoadBrushTreeNodes()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_LEAFS, CMod_LeafRecordSize(), &count);
    std::vector<FileLeaf> files;
    files.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; i++, in += CMod_LeafRecordSize())
        files.push_back(CMod_ReadLeaf(in));
    const std::vector<LeafTreeSource> sources = CMod_PlaceLeafBrushLists(files);
    for (int i = 0; i < count; i++)
    {
        CollisionLeaf *leaf = &cm.leafs[i];
        const LeafTreeSource &source = sources[static_cast<size_t>(i)];
        if (source.sharesLeaf >= 0)
        {
            CMod_ShareLeafBrushTree(leaf, cm.leafs[source.sharesLeaf]);
            continue;
        }
        uint16_t *list = cm.leafBrushes + source.listAt;
        CMod_SetLeafContents(leaf, list, files[static_cast<size_t>(i)].leafBrushCount);
        CMod_BuildLeafBrushTree(leaf, files[static_cast<size_t>(i)].leafBrushCount, list);
    }
}

void CMod_LoadSubmodelBrushNodes()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_MODELS, 48, &count);
    std::unordered_map<uint64_t, int> seen;
    for (int i = 1; i < count; i++)
    {
        const FileSubmodel file = CMod_ReadSubmodel(in + 48 * static_cast<size_t>(i));
        CollisionSubmodel *model = &cm.submodels[i];
        const int earlier = file.brushCount ? CMod_EarlierWithRange(&seen, file.firstBrush, file.brushCount, i) : -1;
        if (earlier >= 0)
        {
            CMod_ShareLeafBrushTree(&model->leaf, cm.submodels[earlier].leaf);
            continue;
        }
        uint16_t *list = CM_Alloc<uint16_t>(static_cast<size_t>(file.brushCount));
        for (int b = 0; b < file.brushCount; b++)
        {
            if (file.firstBrush + b > 0xFFFF)
                Com_Error(ERR_DROP, "\x15" "CMod_LoadSubmodelBrushNodes: leafBrushes exceeded");
            list[b] = static_cast<uint16_t>(file.firstBrush + b);
        }
        CMod_SetLeafContents(&model->leaf, list, file.brushCount);
        CMod_BuildLeafBrushTree(&model->leaf, file.brushCount, list);
    }
}

void CM_InitScratchBox()
{
    CollisionBrush *box = &cm.brushes[cm.brushCount];
    *box = CollisionBrush{};
    box->contents = -1;
    for (int side = 0; side < 2; side++)
        for (int axis = 0; axis < 3; axis++)
            box->axialMaterialNum[side][axis] = -1;
    cm.boxBrush = box;

    CollisionLeaf *leaf = &cm.boxModel.leaf;
    *leaf = CollisionLeaf{};
    leaf->brushContents = -1;
    leaf->terrainContents = 0;
    Vec3_Set(leaf->mins, FLT_MAX, FLT_MAX, FLT_MAX);
    Vec3_Set(leaf->maxs, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    cm.leafBrushes[cm.leafBrushCount] = cm.brushCount;
    const int nodeIndex = CMod_AppendNode();
    LeafBrushNode *node = &s_buildNodes[static_cast<size_t>(nodeIndex)];
    node->leafBrushCount = 1;
    node->contents = 0;
    node->brushes = &cm.leafBrushes[cm.leafBrushCount];
    leaf->leafBrushNode = nodeIndex;
}

void CMod_LoadBrushRelated()
{
    CMod_LoadBrushes();
    CMod_LoadLeafBrushes();
    CMod_LoadTerrainTrees();
    CMod_LoadLeafs();
    CMod_LoadSubmodels();

    s_buildNodes.clear();
    s_buildNodes.push_back(LeafBrushNode{}); // index 0: the dummy that means "no brushes"
    CMod_LoadBrushTreeNodes();
    CMod_LoadSubmodelBrushNodes();
    CM_InitScratchBox();

    cm.leafBrushNodeCount = static_cast<uint32_t>(s_buildNodes.size());
    cm.leafBrushNodes = CM_Alloc<LeafBrushNode>(s_buildNodes.size());
    memcpy(static_cast<void *>(cm.leafBrushNodes), s_buildNodes.data(), sizeof(LeafBrushNode) * s_buildNodes.size());
    std::vector<LeafBrushNode>().swap(s_buildNodes);
    s_split = SplitAxisTables{};
    s_sorted = SortedLeafBrushes{};
}

// ---------------------------------------------------------------------------
// The BSP tree, terrain, visibility and entities

// Each node has at most one parent and the nodes nest at most
// CM_NODE_TREE_MAX_DEPTH deep, so a walk from any node, which recurses once
// per level, ends and visits each node once. Children are known to lie after
// their parent, so a parent's depth is final before its children are seen.
bool CMod_NodesFormTree(const CollisionMap &m)
{
    // CM_NODE_TREE_MAX_DEPTH counts the root as the first level.
    ForestCheck forest = CMod_StartForestCheck(m.nodeCount, CM_NODE_TREE_MAX_DEPTH - 1);
    for (uint32_t i = 0; i < m.nodeCount; i++)
    {
        for (const int16_t child : m.nodes[i].children)
        {
            if (child >= 0 && CMod_LinkInForest(&forest, i, static_cast<size_t>(child)) != FOREST_LINK_OK)
                return false;
        }
    }
    return true;
}

void CMod_LoadNodes()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_NODES, 36, &count);
    if (!count)
        Com_Error(ERR_DROP, "\x15" "Map has no nodes");
    CollisionNode *nodes = CM_Alloc<CollisionNode>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++, in += 36)
    {
        const uint32_t planeIndex = ReadU32(in);
        if (planeIndex >= cm.planeCount)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadNodes: node %i has bad plane %u (lump %i)", i, planeIndex, LUMP_NODES);
        nodes[i].plane = &cm.planes[planeIndex];
        for (int c = 0; c < 2; c++)
        {
            const int32_t child = ReadI32(in + 4 + 4 * c);
            if (child < SHRT_MIN || child > SHRT_MAX)
                Com_Error(ERR_DROP, "\x15" "CMod_LoadNodes: children exceeded");
            // A child that is not after its parent could lead a walk round in a circle.
            if (child >= 0 && (child <= i || child >= count))
                Com_Error(ERR_DROP, "\x15" "CMod_LoadNodes: node %i has bad child %i (lump %i)", i, child, LUMP_NODES);
            if (child < 0 && -1 - child >= static_cast<int>(cm.leafCount))
                Com_Error(ERR_DROP, "\x15" "CMod_LoadNodes: node %i has bad leaf %i (lump %i)", i, -1 - child,
                          LUMP_NODES);
            nodes[i].children[c] = static_cast<int16_t>(child);
        }
    }
    cm.nodeCount = static_cast<uint32_t>(count);
    cm.nodes = nodes;
    if (!CMod_NodesFormTree(cm))
        Com_Error(ERR_DROP, "\x15" "CMod_LoadNodes: nodes do not form a tree at most %i deep (lump %i)",
                  CM_NODE_TREE_MAX_DEPTH, LUMP_NODES);
}

void CMod_LoadTerrain()
{
    int count = 0;
    const uint8_t *in = Lump(LUMP_LEAFSURFACES, 4, &count);
    cm.leafSurfaceCount = static_cast<uint32_t>(count);
    cm.leafSurfaces = CM_Alloc<int32_t>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        cm.leafSurfaces[i] = ReadI32(in + 4 * static_cast<size_t>(i));

    in = Lump(LUMP_COLLISIONVERTS, 12, &count);
    cm.vertCount = static_cast<uint32_t>(count);
    cm.verts = CM_Alloc<Vec3>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
    {
        for (int j = 0; j < 3; j++)
            cm.verts[i][j] = ReadF32(in + 12 * static_cast<size_t>(i) + 4 * j);
        if (!CMod_AllFinite(cm.verts[i], 3))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadCollisionVerts: vertex %i is not finite (lump %i)", i,
                      LUMP_COLLISIONVERTS);
    }

    in = Lump(LUMP_COLLISIONTRIS, 2, &count);
    cm.triCount = static_cast<uint32_t>(count / 3);
    cm.triIndices = CM_Alloc<uint16_t>(static_cast<size_t>(cm.triCount) * 3);
    for (uint32_t i = 0; i < cm.triCount * 3; i++)
    {
        cm.triIndices[i] = ReadU16(in + 2 * static_cast<size_t>(i));
        if (cm.triIndices[i] >= cm.vertCount)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadCollisionTriangles: index %u past %u vertices (lump %i)",
                      cm.triIndices[i], cm.vertCount, LUMP_COLLISIONTRIS);
    }

    in = Lump(LUMP_COLLISIONEDGEWALKABLE, 1, &count);
    // One bit per triangle edge; bits a short lump leaves out read as not
    // walkable (the hunk is zero-filled).
    const size_t walkableBytes = (3 * static_cast<size_t>(cm.triCount) + 7) / 8;
    cm.triEdgeIsWalkable = CM_Alloc<uint8_t>(std::max(static_cast<size_t>(count), walkableBytes));
    if (count)
        memcpy(cm.triEdgeIsWalkable, in, static_cast<size_t>(count));

    in = Lump(LUMP_COLLISIONBORDERS, 28, &count);
    cm.borderCount = static_cast<uint32_t>(count);
    cm.borders = CM_Alloc<CollisionBorder>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
    {
        float *out = &cm.borders[i].distEq[0];
        for (int j = 0; j < 7; j++)
            out[j] = ReadF32(in + 28 * static_cast<size_t>(i) + 4 * j);
        if (!CMod_AllFinite(out, 7))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadCollisionBorders: border %i is not finite (lump %i)", i,
                      LUMP_COLLISIONBORDERS);
    }

    in = Lump(LUMP_COLLISIONPARTITIONS, 12, &count);
    cm.partitionCount = static_cast<uint32_t>(count);
    cm.partitions = CM_Alloc<CollisionPartition>(static_cast<size_t>(count));
    for (int i = 0; i < count; i++, in += 12)
    {
        CollisionPartition *partition = &cm.partitions[i];
        partition->triCount = in[2];
        partition->borderCount = in[3];
        partition->firstTri = ReadI32(in + 4);
        const int32_t firstBorder = ReadI32(in + 8);
        if (!RangeFits(partition->firstTri, partition->triCount, cm.triCount))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadCollisionPartitions: partition %i triangles out of range (lump %i)", i,
                      LUMP_COLLISIONPARTITIONS);
        if (!RangeFits(firstBorder, partition->borderCount, cm.borderCount))
            Com_Error(ERR_DROP, "\x15" "CMod_LoadCollisionPartitions: partition %i borders out of range (lump %i)", i,
                      LUMP_COLLISIONPARTITIONS);
        partition->borders = cm.borders + firstBorder;
    }

    // The tree leaves name partitions, which are loaded only now.
    for (uint32_t i = 0; i < cm.aabbTreeCount; i++)
    {
        const CollisionAabbTree *tree = &cm.aabbTrees[i];
        if (!tree->childCount && tree->firstChildOrPartition >= cm.partitionCount)
            Com_Error(ERR_DROP, "\x15" "CMod_LoadTerrainTrees: tree %u has bad partition %u (lump %i)", i,
                      tree->firstChildOrPartition, LUMP_COLLISIONAABBS);
    }
}

void CMod_LoadVisibility()
{
    int length = 0;
    const uint8_t *in = static_cast<const uint8_t *>(Com_BspLumpBytes(LUMP_VISIBILITY, &length));
    if (!length)
    {
        cm.vised = 0;
        cm.clusterBytes = ((cm.clusterCount + 63) >> 3) & ~7;
        cm.clusterCount = 1;
        cm.visibility = CM_Alloc<uint8_t>(static_cast<size_t>(cm.clusterBytes));
        memset(cm.visibility, 0xFF, static_cast<size_t>(cm.clusterBytes));
        return;
    }
    if (length < 8)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadVisibility: truncated visibility (lump %i)", LUMP_VISIBILITY);
    const int32_t clusterCount = ReadI32(in);
    const int32_t clusterBytes = ReadI32(in + 4);
    if (clusterCount < 0 || clusterBytes < 0 ||
        8 + static_cast<int64_t>(clusterCount) * clusterBytes > static_cast<int64_t>(length) ||
        static_cast<int64_t>(clusterBytes) * 8 < clusterCount)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadVisibility: %i rows of %i bytes do not fit (lump %i)", clusterCount,
                  clusterBytes, LUMP_VISIBILITY);
    if (clusterCount < cm.clusterCount)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadVisibility: leaves name %i clusters, visibility has %i (lump %i)",
                  cm.clusterCount, clusterCount, LUMP_VISIBILITY);
    cm.vised = 1;
    cm.clusterCount = clusterCount;
    cm.clusterBytes = clusterBytes;
    // One extra all-visible row answers clusters outside the map.
    const size_t rows = static_cast<size_t>(clusterCount) * static_cast<size_t>(clusterBytes);
    cm.visibility = CM_Alloc<uint8_t>(rows + static_cast<size_t>(clusterBytes));
    memcpy(cm.visibility, in + 8, rows);
    memset(cm.visibility + rows, 0xFF, static_cast<size_t>(clusterBytes));
}

// The entity text tokenizer: quoted strings and braces. Returns false at the end.
bool CMod_EntityToken(const char **cursor, const char *end, const char **token, int *tokenLength, bool *quoted)
{
    *quoted = false;
    const char *p = *cursor;
    while (p < end && *p && static_cast<unsigned char>(*p) <= ' ')
        p++;
    if (p >= end || !*p)
    {
        *cursor = p;
        return false;
    }
    if (*p == '{' || *p == '}')
    {
        *token = p;
        *tokenLength = 1;
        *cursor = p + 1;
        return true;
    }
    if (*p != '"')
        Com_Error(ERR_DROP, "\x15" "CMod_LoadEntityText: unexpected text in the entities (lump %i)", LUMP_ENTITIES);
    const char *start = ++p;
    while (p < end && *p && *p != '"')
        p++;
    if (p >= end || *p != '"')
        Com_Error(ERR_DROP, "\x15" "CMod_LoadEntityText: unterminated string in the entities (lump %i)",
                  LUMP_ENTITIES);
    *token = start;
    *tokenLength = static_cast<int>(p - start);
    *cursor = p + 1;
    *quoted = true;
    return true;
}

bool CMod_TokenIs(const char *token, int length, const char *text)
{
    return static_cast<int>(strlen(text)) == length && I_CompareNoCaseN(token, text, length) == 0;
}

bool CMod_EntityIsDropped(const char *classname, int classLength, bool hasPrimaryLightKey)
{
    for (const char *dropped : s_droppedEntityClasses)
    {
        if (CMod_TokenIs(classname, classLength, dropped))
            return true;
    }
    return CMod_TokenIs(classname, classLength, "light") && !hasPrimaryLightKey;
}

void CMod_LoadEntityText(const char *name)
{
    int length = 0;
    const char *text = static_cast<const char *>(Com_BspLumpBytes(LUMP_ENTITIES, &length));
    const char *end = text ? static_cast<const char *>(memchr(text, 0, static_cast<size_t>(length))) : nullptr;
    if (text && !end)
        Com_Error(ERR_DROP, "\x15" "CMod_LoadEntityText: entity text is not terminated (lump %i)", LUMP_ENTITIES);
    // Every kept block is at least "{}" and gains one line end.
    char *out = CM_Alloc<char>(static_cast<size_t>(length) * 2 + 2);
    int written = 0;
    const char *cursor = text;
    const char *token = nullptr;
    int tokenLength = 0;
    bool quoted = false;
    while (text && CMod_EntityToken(&cursor, end, &token, &tokenLength, &quoted))
    {
        if (quoted || *token != '{')
            Com_Error(ERR_DROP, "\x15" "CMod_LoadEntityText: found %.*s when expecting { (lump %i)", tokenLength,
                      token, LUMP_ENTITIES);
        const char *blockStart = token;
        // The game spawns a block by its first "classname"; later ones do not count.
        const char *classname = nullptr;
        int classLength = 0;
        bool hasPrimaryLightKey = false;
        for (;;)
        {
            if (!CMod_EntityToken(&cursor, end, &token, &tokenLength, &quoted))
                Com_Error(ERR_DROP, "\x15" "CMod_LoadEntityText: EOF without closing brace (lump %i)", LUMP_ENTITIES);
            if (!quoted && *token == '}')
                break;
            if (!quoted)
                Com_Error(ERR_DROP, "\x15" "CMod_LoadEntityText: found { inside an entity (lump %i)", LUMP_ENTITIES);
            const char *key = token;
            const int keyLength = tokenLength;
            if (!CMod_EntityToken(&cursor, end, &token, &tokenLength, &quoted) || !quoted)
                Com_Error(ERR_DROP, "\x15" "CMod_LoadEntityText: key without a value (lump %i)", LUMP_ENTITIES);
            if (!classname && CMod_TokenIs(key, keyLength, "classname"))
            {
                classname = token;
                classLength = tokenLength;
            }
            else if (CMod_TokenIs(key, keyLength, "pl#"))
                hasPrimaryLightKey = true;
        }
        if (classname && CMod_EntityIsDropped(classname, classLength, hasPrimaryLightKey))
            continue;
        const int blockLength = static_cast<int>(cursor - blockStart);
        memcpy(out + written, blockStart, static_cast<size_t>(blockLength));
        written += blockLength;
        out[written++] = '\n';
    }
    out[written] = 0;
    MapEntityString *ents = CM_Alloc<MapEntityString>(1);
    char *nameCopy = CM_Alloc<char>(strlen(name) + 1);
    memcpy(nameCopy, name, strlen(name) + 1);
    ents->name = nameCopy;
    ents->entityString = out;
    ents->numEntityChars = written + 1;
    cm.mapEnts = ents;
}

void CMod_LoadLumps(const char *name)
{
    cm = CollisionMap{};
    char *nameCopy = CM_Alloc<char>(strlen(name) + 1);
    memcpy(nameCopy, name, strlen(name) + 1);
    cm.name = nameCopy;

    CMod_LoadMaterials();
    CMod_LoadPlanes();
    CMod_LoadBrushRelated();
    CMod_LoadNodes();
    CMod_LoadTerrain();
    CMod_LoadVisibility();
    CMod_LoadEntityText(name);
    cm.checksum = 0;
    CM_TakeWorldLeafContents();
}

template <typename T>
bool CMod_InArray(const T *p, const T *base, uint64_t count, uint64_t span = 1)
{
    return p && base && p >= base && static_cast<uint64_t>(p - base) + span <= count;
}

// As the level-file loader builds them: within a brush tree each node has at
// most one parent and the trees nest at most CM_LEAF_BRUSH_TREE_MAX_DEPTH
// deep, so a walk, which recurses once per level, visits each node once. The
// node links are checked already and lie forward.
bool CMod_BrushTreesAreTrees(const CollisionMap &m)
{
    ForestCheck forest = CMod_StartForestCheck(m.leafBrushNodeCount, CM_LEAF_BRUSH_TREE_MAX_DEPTH);
    auto link = [&](uint32_t parent, uint32_t child) {
        return CMod_LinkInForest(&forest, parent, child) == FOREST_LINK_OK;
    };
    for (uint32_t i = 0; i < m.leafBrushNodeCount; i++)
    {
        const LeafBrushNode &node = m.leafBrushNodes[i];
        if (node.leafBrushCount > 0)
            continue;
        if (node.leafBrushCount < 0 && !link(i, i + 1))
            return false;
        if (node.leafBrushCount == 0 && !node.childOffset[0])
            continue;
        for (const uint16_t offset : node.childOffset)
            if (!link(i, i + offset))
                return false;
    }
    return true;
}

// The brush lists that the trees of the map's leaves and models reach name
// brushes of the map's array. Only the scratch box's own tree may name the
// index past it, which in a zone's map is no brush. The node links are
// checked already; children lie forward, so each node is visited once.
bool CMod_ReachedBrushListsInMap(const CollisionMap &m)
{
    std::vector<uint8_t> reached(m.leafBrushNodeCount, 0);
    auto reach = [&reached](int32_t root) {
        if (root)
            reached[static_cast<size_t>(root)] = 1;
    };
    for (uint32_t i = 0; i < m.leafCount; i++)
        reach(m.leafs[i].leafBrushNode);
    for (uint32_t i = 0; i < m.submodelCount; i++)
        reach(m.submodels[i].leaf.leafBrushNode);
    for (uint32_t i = 0; i < m.leafBrushNodeCount; i++)
    {
        if (!reached[i])
            continue;
        const LeafBrushNode &node = m.leafBrushNodes[i];
        if (node.leafBrushCount > 0)
        {
            for (int k = 0; k < node.leafBrushCount; k++)
                if (node.brushes[k] >= m.brushCount)
                    return false;
            continue;
        }
        if (node.leafBrushCount < 0)
            reached[i + 1] = 1;
        if (node.leafBrushCount == 0 && !node.childOffset[0])
            continue;
        for (const uint16_t offset : node.childOffset)
            reached[i + offset] = 1;
    }
    return true;
}

// As the level-file loader requires of its trees: each tree has at most one
// parent and they nest at most CM_TERRAIN_TREE_MAX_DEPTH deep, so the walks,
// which recurse once per level, end and visit each tree once. Children are
// known to lie after their parent.
bool CMod_TerrainTreesFormForest(const CollisionMap &m)
{
    ForestCheck forest = CMod_StartForestCheck(m.aabbTreeCount, CM_TERRAIN_TREE_MAX_DEPTH);
    for (uint32_t i = 0; i < m.aabbTreeCount; i++)
    {
        const CollisionAabbTree &tree = m.aabbTrees[i];
        for (uint32_t c = tree.firstChildOrPartition; tree.childCount && c < tree.firstChildOrPartition + tree.childCount;
             c++)
        {
            if (CMod_LinkInForest(&forest, i, c) != FOREST_LINK_OK)
                return false;
        }
    }
    return true;
}

// The visibility rows the leaves' clusters are looked up in, and the bits of
// those rows, are there. A zone's visibility holds only the map's own rows:
// unlike the level file's it has no extra row for clusters outside the map.
// Without visibility a map has one row, the first, for every cluster.
bool CMod_LeafClustersInVisibility(const CollisionMap &m)
{
    if (!m.visibility)
        return true; // no row: every cluster is seen as hidden
    const int64_t rows = m.vised ? m.clusterCount : std::min<int64_t>(m.clusterCount, 1);
    const int64_t bits = static_cast<int64_t>(m.clusterBytes) * 8;
    for (uint32_t i = 0; i < m.leafCount; i++)
    {
        const int cluster = m.leafs[i].cluster;
        if (cluster >= 0 && ((m.vised ? cluster : 0) >= rows || cluster >= bits))
            return false;
    }
    return true;
}

// The numbers a zone's collision map uses to reach into its own arrays, as
// the level-file loader checks them: a zone that holds a damaged map is
// refused before any trace can follow one out of its array.
const char *CMod_BadZoneReference(const CollisionMap &m)
{
    // A zone may store a null pointer whatever the count beside it says.
    const std::pair<const void *, uint64_t> arrays[] = {
        {m.planes, m.planeCount},         {m.staticModels, m.staticModelCount}, {m.materials, m.materialCount},
        {m.brushSides, m.brushSideCount}, {m.brushEdges, m.brushEdgeCount},     {m.nodes, m.nodeCount},
        {m.leafs, m.leafCount},           {m.leafBrushNodes, m.leafBrushNodeCount},
        {m.leafBrushes, m.leafBrushCount}, {m.leafSurfaces, m.leafSurfaceCount}, {m.verts, m.vertCount},
        {m.triIndices, m.triCount},       {m.triEdgeIsWalkable, m.triCount},    {m.borders, m.borderCount},
        {m.partitions, m.partitionCount}, {m.aabbTrees, m.aabbTreeCount},       {m.submodels, m.submodelCount},
        {m.brushes, m.brushCount},
    };
    for (const auto &array : arrays)
        if (array.second && !array.first)
            return "a counted array's data";
    // The world's walks start at node 0 whenever the node array is there, and
    // a point test without nodes reads leaf 0 whenever the leaf array is: an
    // array a zone placed empty has neither.
    if (m.nodes && !m.nodeCount)
        return "the root node";
    if (!m.nodes && m.leafs && !m.leafCount)
        return "the first leaf";
    // The area tree links static models by index + 1 in 16 bits, and linking
    // one reads its model: the level-file loader keeps only the static models
    // whose model it found.
    if (m.staticModelCount > MAX_STATIC_MODELS)
        return "the static models' count";
    for (uint32_t i = 0; i < m.staticModelCount; i++)
        if (!m.staticModels[i].model)
            return "a static model's model";
    for (uint32_t i = 0; i < m.nodeCount; i++)
    {
        const CollisionNode &node = m.nodes[i];
        if (!CMod_InArray(node.plane, m.planes, m.planeCount))
            return "a node's plane";
        // A child not after its parent could lead a walk round in a circle.
        for (const int16_t child : node.children)
            if (child >= 0 ? static_cast<uint32_t>(child) <= i || static_cast<uint32_t>(child) >= m.nodeCount
                           : static_cast<uint32_t>(-1 - child) >= m.leafCount)
                return "a node's child";
    }
    if (!CMod_NodesFormTree(m))
        return "a node's child";
    auto leafOk = [&m](const CollisionLeaf &leaf) {
        return static_cast<uint64_t>(leaf.firstCollAabbIndex) + leaf.collAabbCount <= m.aabbTreeCount &&
               leaf.leafBrushNode >= 0 && (leaf.leafBrushNode == 0 || static_cast<uint32_t>(leaf.leafBrushNode) < m.leafBrushNodeCount);
    };
    for (uint32_t i = 0; i < m.leafCount; i++)
        if (!leafOk(m.leafs[i]))
            return "a leaf's terrain or brush tree";
    for (uint32_t i = 0; i < m.submodelCount; i++)
        if (!leafOk(m.submodels[i].leaf))
            return "a model's terrain or brush tree";
    for (uint32_t i = 0; i < m.leafBrushNodeCount; i++)
    {
        const LeafBrushNode &node = m.leafBrushNodes[i];
        if (node.leafBrushCount > 0)
        {
            if (!CMod_InArray(node.brushes, m.leafBrushes, m.leafBrushCount, node.leafBrushCount))
                return "a brush tree leaf's brushes";
            continue;
        }
        if (node.leafBrushCount < 0 && i + 1 >= m.leafBrushNodeCount)
            return "a brush tree's straddling subtree";
        if (node.leafBrushCount == 0 && !node.childOffset[0])
            continue;
        if (node.axis >= 3)
            return "a brush tree node's axis";
        for (const uint16_t offset : node.childOffset)
            if (offset == 0 || i + offset >= m.leafBrushNodeCount)
                return "a brush tree node's child";
    }
    if (!CMod_BrushTreesAreTrees(m))
        return "a brush tree node's child";
    if (!CMod_ReachedBrushListsInMap(m))
        return "a brush tree leaf's brushes";
    for (uint32_t i = 0; i < m.leafBrushCount; i++)
        if (m.leafBrushes[i] > m.brushCount) // brushCount itself: the scratch box
            return "a leaf's brush";
    for (uint32_t i = 0; i < m.brushCount; i++)
    {
        const CollisionBrush &brush = m.brushes[i];
        for (const auto &sideMaterials : brush.axialMaterialNum)
            for (const int16_t material : sideMaterials)
                if (material < -1 || (material >= 0 && static_cast<uint32_t>(material) >= m.materialCount))
                    return "a brush's material";
        if (brush.sideCount && !CMod_InArray(brush.sides, m.brushSides, m.brushSideCount, brush.sideCount))
            return "a brush's sides";
    }
    // The scratch box's sides are tested when a point is tested against it:
    // a lone side that followed it, or sides of the map's array.
    if (const CollisionBrush *box = m.boxBrush; box && box->sideCount)
    {
        if (!box->sides || (box->sideCount == 1 ? !box->sides->plane
                                                : !CMod_InArray(box->sides, m.brushSides, m.brushSideCount, box->sideCount)))
            return "the box brush's sides";
    }
    for (uint32_t i = 0; i < m.brushSideCount; i++)
    {
        const CollisionBrushSide &side = m.brushSides[i];
        if (!CMod_InArray(side.plane, m.planes, m.planeCount))
            return "a brush side's plane";
        if (side.materialNum < -1 || (side.materialNum >= 0 && static_cast<uint32_t>(side.materialNum) >= m.materialCount))
            return "a brush side's material";
    }
    for (uint32_t i = 0; i < m.aabbTreeCount; i++)
    {
        const CollisionAabbTree &tree = m.aabbTrees[i];
        if (tree.materialIndex >= m.materialCount)
            return "a terrain tree's material";
        if (tree.childCount ? tree.firstChildOrPartition <= i ||
                                  static_cast<uint64_t>(tree.firstChildOrPartition) + tree.childCount > m.aabbTreeCount
                            : tree.firstChildOrPartition >= m.partitionCount)
            return "a terrain tree's children";
    }
    if (!CMod_TerrainTreesFormForest(m))
        return "a terrain tree's children";
    for (uint32_t i = 0; i < m.partitionCount; i++)
    {
        const CollisionPartition &partition = m.partitions[i];
        if (partition.firstTri < 0 || static_cast<uint64_t>(partition.firstTri) + partition.triCount > m.triCount)
            return "a terrain partition's triangles";
        if (partition.borderCount && !CMod_InArray(partition.borders, m.borders, m.borderCount, partition.borderCount))
            return "a terrain partition's borders";
    }
    for (uint64_t i = 0; i < 3ull * m.triCount; i++)
        if (m.triIndices[i] >= m.vertCount)
            return "a terrain triangle's vertex";
    if (!CMod_LeafClustersInVisibility(m))
        return "a leaf's cluster";
    return nullptr;
}

void CM_LoadMapFromFastFile(const char *name)
{
    const AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_CLIPMAP_PVS, name);
    if (!header.data || header.data == &cm)
        return;
    const CollisionMap &stored = *static_cast<const CollisionMap *>(header.data);
    if (const char *bad = CMod_BadZoneReference(stored))
        Com_Error(ERR_DROP, "\x15" "CM_LoadMap: %s of '%s' lies outside the map", bad, name);
    memcpy(static_cast<void *>(&cm), header.data, sizeof(cm));
}

} // namespace

// ---------------------------------------------------------------------------
// Public entry points

void CM_LoadMapFromBsp(const char *name)
{
    if (cm.isInUse && cm.name && !I_CompareNoCase(cm.name, name))
        return;
    const BspFileView *view = Com_GetBspView();
    if (!Com_IsBspLoaded() || I_CompareNoCase(view->name, name) != 0)
        Com_ReadBspFile(name);
    CMod_LoadLumps(name);
    CM_LoadStaticModels();
    DynEnt_LoadEntities();
}

void CM_LoadMap(const char *name, uint32_t *checksum)
{
    if (!name || !name[0])
        Com_Error(ERR_DROP, "\x15" "CM_LoadMap: NULL name");
    if (Dvar_ReadBoolByName("useFastFile"))
        CM_LoadMapFromFastFile(name);
    else
        CM_LoadMapFromBsp(name);
    for (int i = 0; i < MAX_CM_TRACE_THREADS; i++)
        CM_ResetThreadTraceData(i);
    CM_TakeWorldLeafContents();
    cm.isInUse = 1;
    if (checksum)
        *checksum = cm.checksum;
}

void CM_UnloadMap()
{
    cm = CollisionMap{};
    cm_worldLeafContents = WorldLeafContents{};
    CM_ClearEntityAreaTree();
    // No map, no stamps to write; the stores stay for the next. The box
    // copies are the records' own, but they still hold the map's scratch box:
    // zeroed, as before any map, no trace meets them until the next map gives
    // them its box.
    for (TraceThreadData &record : s_traceThreadData)
    {
        record.checkCount = 0;
        record.partitionCheckStamps = nullptr;
    }
    for (ThreadBoxCopies &copies : s_threadBoxes)
        copies = ThreadBoxCopies{};
}

// The store holds a zeroed stamp for every partition of the loaded map.
static uint32_t *CM_ClearedPartitionStamps(PartitionStampStore *store)
{
    const size_t bytes = sizeof(uint32_t) * (cm.partitionCount ? cm.partitionCount : 1);
    if (store->bytes < bytes)
    {
        Com_FreeCommittedBlock(store->stamps, store->bytes);
        store->stamps = static_cast<uint32_t *>(Com_AllocCommittedBlock(bytes));
        store->bytes = bytes;
    }
    memset(store->stamps, 0, bytes);
    return store->stamps;
}

void CM_ResetThreadTraceData(int index)
{
    assert(index >= 0 && index < MAX_CM_TRACE_THREADS);
    TraceThreadData *record = &s_traceThreadData[index];
    record->checkCount = 0;
    record->partitionCheckStamps = CM_ClearedPartitionStamps(&s_partitionStamps[index]);
    if (cm.boxBrush)
        s_threadBoxes[index].box = *cm.boxBrush;
    s_threadBoxes[index].model = cm.boxModel;
    record->box = &s_threadBoxes[index].box;
    record->boxModel = &s_threadBoxes[index].model;
    if (ThreadData *thread = Sys_GetThreadDataForSlot(static_cast<ThreadIndex>(index)))
        thread->trace = record;
}

TraceThreadData *CM_ThreadTraceData()
{
    const int index = Sys_GetThreadIndex();
    // Only the main, render and worker threads trace: anything else is a
    // programming error, caught here in debug builds.
    assert(index >= 0 && index < MAX_CM_TRACE_THREADS);
    if (index < 0 || index >= MAX_CM_TRACE_THREADS)
        Com_Error(ERR_FATAL, "\x15" "CM_ThreadTraceData: thread %i has no trace record", index);
    TraceThreadData *record = &s_traceThreadData[index];
    if (!record->box)
    {
        // No map yet: the thread's zeroed box copies (contents 0, so no trace meets them).
        record->box = &s_threadBoxes[index].box;
        record->boxModel = &s_threadBoxes[index].model;
    }
    return record;
}

const CollisionSubmodel *CM_ThreadModelForHandle(const TraceThreadData *thread, CollisionModelId handle)
{
    if (handle >= 0 && static_cast<uint32_t>(handle) < cm.submodelCount)
        return &cm.submodels[handle];
    return thread->boxModel ? thread->boxModel : &cm.boxModel;
}

const CollisionSubmodel *CM_ModelForHandle(CollisionModelId handle)
{
    return CM_ThreadModelForHandle(CM_ThreadTraceData(), handle);
}

void CM_GetSubmodelExtents(CollisionModelId handle, Vec3 mins, Vec3 maxs)
{
    const CollisionSubmodel *model = CM_ModelForHandle(handle);
    Vec3_Copy(model->mins, mins);
    Vec3_Copy(model->maxs, maxs);
}

CollisionModelId CM_SetupScratchBox(const Vec3 mins, const Vec3 maxs, int contents)
{
    TraceThreadData *thread = CM_ThreadTraceData();
    Vec3_Copy(mins, thread->boxModel->mins);
    Vec3_Copy(maxs, thread->boxModel->maxs);
    Vec3_Copy(mins, thread->box->mins);
    Vec3_Copy(maxs, thread->box->maxs);
    thread->box->contents = contents;
    return CM_BOX_MODEL_HANDLE;
}

const uint8_t *CM_ClusterVisibility(int cluster)
{
    if (!cm.vised || !cm.visibility)
        return cm.visibility;
    if (cluster < 0 || cluster >= cm.clusterCount)
        return cm.visibility + static_cast<size_t>(cm.clusterCount) * static_cast<size_t>(cm.clusterBytes);
    return cm.visibility + static_cast<size_t>(cluster) * static_cast<size_t>(cm.clusterBytes);
}

const char *CM_EntityString()
{
    return cm.mapEnts ? cm.mapEnts->entityString : "";
}
