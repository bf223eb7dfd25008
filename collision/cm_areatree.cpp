// The entity area tree: a 2D (x, y) partition of the world with two children
// per node, built on demand from a fixed pool as entities and static models
// are linked. Each node keeps the contents of everything linked at or below
// it, so queries skip whole subtrees whose contents miss their mask. Items
// lie in the deepest node whose split they do not straddle; lists are kept in
// ascending order of entity number (or static model index). A segment walk
// from the root goes straight to the deepest node whose bounds hold the whole
// sweep (a grid over the world names a likely one, every node keeps its path
// from the root and which nodes on it hold items) and visits on the way only
// the nodes that hold items: what a descent node by node would visit. A
// short sweep crossing a split high in the tree goes instead along the paths
// of the cells it covers, to the nodes holding items on them.
#include "collision/cm_local.h"
#include "collision/cm_world.h"

#include "animation/xmodel.h"
#include "universal/com_print.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{

// 32 bytes on 32-byte boundaries: a descent reads one cache line per node.
struct alignas(32) AreaTreeNode
{
    int32_t staticModelContents; // XModel contents of the static models at or below
    int32_t entityContents;      // game contents of the entities at or below
    int32_t entityClipContents;  // contents of those entities' clip models
    float dist;
    uint16_t firstEntity;         // entity number + 1, 0 none
    uint16_t firstStaticModel;    // static model index + 1, 0 none
    uint16_t children[2];         // 0 items above dist, 1 items below; 0 none
    uint16_t parent;              // 0 for the root; while free, the next free node
    uint8_t axis;                 // 0 x, 1 y
    uint8_t pad;
    int32_t ownClipContents;      // clip contents of the entities linked here
};
static_assert(sizeof(AreaTreeNode) == 32, "area node layout");

struct Region2D
{
    float mins[2];
    float maxs[2];
};

// What a node's place in the tree says, kept beside the nodes for relinks:
// the splits above it ask of the items in it x and y bounds above lo and
// below hi (infinite where no split bounds that side), and a descent from the
// root reaches it with region narrowed to region.
struct AreaNodePlace
{
    float lo[2];
    float hi[2];
    Region2D region;
};

// The nodes from the root down to a node (itself last), as far as they fit,
// fixed when the node is made (a node keeps its parent while it lives); which
// of the nodes above it (bit = depth) have entities or static models linked
// in them; and the bounds (lo x, lo y, hi x, hi y of their places) of the last
// two nodes on the path, so that a walk tries them without reading more.
constexpr int AREA_PATH_MAX = 13;
struct alignas(64) AreaNodePath
{
    uint16_t nodes[AREA_PATH_MAX];
    uint8_t count;
    uint8_t depth;
    uint16_t entitiesAbove;
    uint16_t staticModelsAbove;
    float lastBounds[2][4]; // [0] nodes[count - 1], [1] nodes[count - 2] (the root's again when alone)
};
static_assert(sizeof(AreaNodePath) == 64, "area path layout");

// A grid over the world's x/y bounds (a power of two of cells on each axis,
// at most this many) naming for each cell the deepest node whose place holds
// the whole cell: the path a walk starting in the cell takes. Kept exact as
// nodes are made and freed (each node notes the cells wholly within it), so
// that every node whose place meets a point of a cell is on the path of the
// cell's node or below that node, across a split of it that crosses the
// cell.
constexpr int AREA_CELLS_MAX = 128;
constexpr float AREA_CELL_TARGET_EXTENT = 256; // half the smallest split region

struct AreaTree
{
    Vec3 worldMins;
    Vec3 worldMaxs;
    int cellCount[2];
    uint16_t freeHead;
    // Set once a node's entity mask may hold bits its parent's lacks (an
    // entity whose contents changed since it was linked, moved down by a
    // redistribution); until then every node's masks include its children's.
    bool childMasksMayExceed;
    // The grid in four lanes (x, y, x, y): the world's least corner, cells
    // per unit and the last cell.
    alignas(16) float cellLanes[3][4];
    // A cell's width along each axis in doubles, where the cell edges (the
    // world's least corner plus a multiple of its extent over a power of
    // two) come out exact.
    double cellWidth[2];
    AreaTreeNode nodes[MAX_AREA_TREE_NODES]; // 0 the dummy, 1 the root
    AreaNodePlace places[MAX_AREA_TREE_NODES];
    AreaNodePath paths[MAX_AREA_TREE_NODES];
    uint16_t cells[AREA_CELLS_MAX * AREA_CELLS_MAX]; // row by row along y
    uint8_t itemsMarked[MAX_AREA_TREE_NODES]; // 1 entities, 2 static models: as marked below the node
    // The cells lying wholly within each node's bounds (x first, x last, y
    // first, y last; the lasts one past), fixed when the node is made.
    uint8_t cellRanges[MAX_AREA_TREE_NODES][4];
};
static_assert(AREA_CELLS_MAX <= UINT8_MAX, "cell ranges fit a byte");

AreaTree s_tree;
AreaCellPaths s_cellPaths = AREA_CELL_PATHS_HIGH;

// x, y and z of a vector into the first three lanes (the fourth is 0), one
// float at a time: for a vector just written float by float, which a wider
// read (Vec3_Lanes) would have to wait for.
inline __m128 CM_LoadFreshVec3(const float *v)
{
    return _mm_movelh_ps(_mm_unpacklo_ps(_mm_load_ss(v), _mm_load_ss(v + 1)), _mm_load_ss(v + 2));
}

EntityAreaLink *CM_LinkOf(int entityNum)
{
    return &CM_WorldServerEntity(entityNum)->link;
}

// The axis a node over the region would split (the longer one); false when
// the region is too small to split.
bool CM_AreaNodeSplit(const Region2D &region, int *axis)
{
    *axis = region.maxs[1] - region.mins[1] >= region.maxs[0] - region.mins[0] ? 1 : 0;
    return region.maxs[*axis] - region.mins[*axis] > AREA_NODE_MIN_EXTENT;
}

// The region of a node's child on one side (0 above the split, 1 below), as
// a descent narrows it.
Region2D CM_ChildRegion(const AreaTreeNode *node, const Region2D &region, int side)
{
    Region2D child = region;
    if (side == 0)
        child.mins[node->axis] = node->dist;
    else
        child.maxs[node->axis] = node->dist;
    return child;
}

int CM_AllocAreaNode(const Region2D &region)
{
    int axis;
    if (!s_tree.freeHead || !CM_AreaNodeSplit(region, &axis))
        return 0;
    const int index = s_tree.freeHead;
    AreaTreeNode *node = &s_tree.nodes[index];
    s_tree.freeHead = node->parent;
    *node = AreaTreeNode{};
    node->axis = static_cast<uint8_t>(axis);
    node->dist = (region.mins[axis] + region.maxs[axis]) * 0.5f;
    return index;
}

// The cells of four lanes of x, y, x, y (clamped to the grid; NaN gives the
// first).
inline __m128i CM_AreaCellLanes(__m128 lanes)
{
    const __m128 grid = _mm_mul_ps(_mm_sub_ps(lanes, _mm_load_ps(s_tree.cellLanes[0])), _mm_load_ps(s_tree.cellLanes[1]));
    // (max gives its second operand, 0, for NaN.)
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(grid, _mm_setzero_ps()), _mm_load_ps(s_tree.cellLanes[2])));
}

// The cell holding the point, x and y in the first two lanes.
inline int CM_AreaCellOf(__m128 point)
{
    const __m128i cell = CM_AreaCellLanes(point);
    return _mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 1)) * s_tree.cellCount[0] + _mm_cvtsi128_si32(cell);
}

// Where a cell starts along the axis (exact).
inline double CM_AreaCellEdge(int axis, int cell)
{
    return s_tree.worldMins[axis] + cell * s_tree.cellWidth[axis];
}

// The cells lying wholly within lo..hi on one axis: [*first, *last). In
// doubles, where the edges and the bounds are exact and the quotients round
// to the right side of a whole number, so that no cell reaching past the
// bounds counts as within them.
void CM_AreaCellRange(int axis, float lo, float hi, int *first, int *last)
{
    const double count = s_tree.cellCount[axis];
    const double width = s_tree.cellWidth[axis];
    double a = 0.0, b = 0.0;
    if (width > 0.0)
    {
        a = std::ceil((static_cast<double>(lo) - s_tree.worldMins[axis]) / width);
        b = std::floor((static_cast<double>(hi) - s_tree.worldMins[axis]) / width);
    }
    a = a >= 0.0 ? (a <= count ? a : count) : 0.0;
    b = b >= 0.0 ? (b <= count ? b : count) : 0.0;
    *first = static_cast<int>(a);
    *last = static_cast<int>(b);
}

// Fixes the cells lying wholly within the node's bounds.
void CM_NoteAreaCellRange(int node)
{
    const AreaNodePlace *place = &s_tree.places[node];
    int range[4];
    CM_AreaCellRange(0, place->lo[0], place->hi[0], &range[0], &range[1]);
    CM_AreaCellRange(1, place->lo[1], place->hi[1], &range[2], &range[3]);
    for (int i = 0; i < 4; i++)
        s_tree.cellRanges[node][i] = static_cast<uint8_t>(range[i]);
}

// Cells within the node's bounds that name from now name to.
void CM_RemapAreaCells(int node, int from, int to)
{
    const uint8_t *range = s_tree.cellRanges[node];
    const int x0 = range[0], x1 = range[1], y0 = range[2], y1 = range[3];
    for (int y = y0; y < y1; y++)
    {
        uint16_t *row = &s_tree.cells[y * s_tree.cellCount[0]];
        for (int x = x0; x < x1; x++)
        {
            if (row[x] == from)
                row[x] = static_cast<uint16_t>(to);
        }
    }
}

// Copies the bounds of the path's last two nodes into it.
void CM_NoteLastBounds(AreaNodePath *path)
{
    static_assert(offsetof(AreaNodePlace, hi) == offsetof(AreaNodePlace, lo) + 2 * sizeof(float), "place bounds");
    for (int i = 0; i < 2; i++)
    {
        const AreaNodePlace *place = &s_tree.places[path->nodes[path->count - 1 - (path->count > 1 ? i : 0)]];
        memcpy(path->lastBounds[i], place->lo, sizeof(path->lastBounds[i]));
    }
}

// Whether CM_AllocAreaNode would give a node for the region.
bool CM_CanAllocAreaNode(const Region2D &region)
{
    int axis;
    return s_tree.freeHead && CM_AreaNodeSplit(region, &axis);
}

// Brings the marks of the nodes below up to date with whether the node has
// entities and static models linked in it.
void CM_NoteAreaNodeItems(int index)
{
    const AreaTreeNode *node = &s_tree.nodes[index];
    const int items = (node->firstEntity ? 1 : 0) | (node->firstStaticModel ? 2 : 0);
    const int changed = items ^ s_tree.itemsMarked[index];
    const int depth = s_tree.paths[index].depth;
    if (!changed)
        return;
    s_tree.itemsMarked[index] = static_cast<uint8_t>(items);
    if (depth >= 16)
        return;
    const uint16_t bit = static_cast<uint16_t>(1u << depth);
    uint16_t stack[MAX_AREA_TREE_NODES];
    int count = 0;
    for (int side = 0; side < 2; side++)
    {
        if (node->children[side])
            stack[count++] = node->children[side];
    }
    while (count)
    {
        const int below = stack[--count];
        AreaNodePath *path = &s_tree.paths[below];
        uint16_t *masks[2] = {&path->entitiesAbove, &path->staticModelsAbove};
        for (int kind = 0; kind < 2; kind++)
        {
            if (changed & (1 << kind))
                *masks[kind] = static_cast<uint16_t>(items & (1 << kind) ? *masks[kind] | bit : *masks[kind] & ~bit);
        }
        for (int side = 0; side < 2; side++)
        {
            if (const int child = s_tree.nodes[below].children[side])
                stack[count++] = static_cast<uint16_t>(child);
        }
    }
}

// The clip contents of the entities linked in the node, after some left it.
void CM_RecountOwnClipContents(AreaTreeNode *node)
{
    int contents = 0;
    for (uint16_t e = node->firstEntity; e; e = CM_LinkOf(e - 1)->next)
        contents |= CM_LinkOf(e - 1)->linkContents;
    node->ownClipContents = contents;
}

// Inserts the entity (its link contents set) in the node's list.
void CM_InsertEntity(AreaTreeNode *node, int entityNum)
{
    node->ownClipContents |= CM_LinkOf(entityNum)->linkContents;
    uint16_t *slot = &node->firstEntity;
    while (*slot && *slot - 1 < entityNum)
        slot = &CM_LinkOf(*slot - 1)->next;
    CM_LinkOf(entityNum)->next = *slot;
    *slot = static_cast<uint16_t>(entityNum + 1);
    CM_NoteAreaNodeItems(static_cast<int>(node - s_tree.nodes));
}

void CM_InsertStaticModel(AreaTreeNode *node, int index)
{
    uint16_t *slot = &node->firstStaticModel;
    while (*slot && *slot - 1 < index)
        slot = &cm.staticModels[*slot - 1].nextInAreaNode;
    cm.staticModels[index].nextInAreaNode = *slot;
    *slot = static_cast<uint16_t>(index + 1);
    CM_NoteAreaNodeItems(static_cast<int>(node - s_tree.nodes));
}

// The side of the node's split an item with these bounds lies wholly on
// (0 above, 1 below); -1 when it straddles.
int CM_SideForBounds(const AreaTreeNode *node, const float *mins, const float *maxs)
{
    if (mins[node->axis] > node->dist)
        return 0;
    if (maxs[node->axis] < node->dist)
        return 1;
    return -1;
}

// The child an item with these bounds belongs in, creating it with the
// region when missing; -1 when it straddles the split or no node can be had.
int CM_ChildForBounds(int nodeIndex, const float *mins, const float *maxs, const Region2D &region)
{
    AreaTreeNode *node = &s_tree.nodes[nodeIndex];
    const int side = CM_SideForBounds(node, mins, maxs);
    if (side < 0)
        return -1;
    if (!node->children[side])
    {
        const int child = CM_AllocAreaNode(region);
        if (!child)
            return -1;
        node = &s_tree.nodes[nodeIndex];
        node->children[side] = static_cast<uint16_t>(child);
        s_tree.nodes[child].parent = static_cast<uint16_t>(nodeIndex);
        const AreaNodePlace *parentPlace = &s_tree.places[nodeIndex];
        AreaNodePlace *place = &s_tree.places[child];
        *place = *parentPlace;
        if (side == 0)
            place->lo[node->axis] = Float_Max(place->lo[node->axis], node->dist);
        else
            place->hi[node->axis] = Float_Min(place->hi[node->axis], node->dist);
        place->region = CM_ChildRegion(node, parentPlace->region, side);
        AreaNodePath *path = &s_tree.paths[child];
        *path = s_tree.paths[nodeIndex];
        if (path->count < AREA_PATH_MAX)
            path->nodes[path->count++] = static_cast<uint16_t>(child);
        if (path->depth < 16)
        {
            const uint16_t bit = static_cast<uint16_t>(1u << path->depth);
            if (s_tree.itemsMarked[nodeIndex] & 1)
                path->entitiesAbove |= bit;
            if (s_tree.itemsMarked[nodeIndex] & 2)
                path->staticModelsAbove |= bit;
        }
        if (path->depth < UINT8_MAX)
            path->depth++;
        CM_NoteLastBounds(path);
        s_tree.itemsMarked[child] = 0;
        CM_NoteAreaCellRange(child);
        CM_RemapAreaCells(child, nodeIndex, child);
    }
    return node->children[side];
}

void CM_RedistributeAreaNode(int nodeIndex, const Region2D &region)
{
    AreaTreeNode *node = &s_tree.nodes[nodeIndex];
    if (!node->children[0] && !node->children[1] && !CM_CanAllocAreaNode(region))
        return; // no child to go to: everything stays
    uint16_t *slot = &node->firstEntity;
    while (*slot)
    {
        const int entityNum = *slot - 1;
        EntityAreaLink *link = CM_LinkOf(entityNum);
        const int child = CM_ChildForBounds(nodeIndex, link->linkMins, link->linkMaxs, region);
        if (child < 0)
        {
            slot = &link->next;
            continue;
        }
        *slot = link->next;
        AreaTreeNode *target = &s_tree.nodes[child];
        CM_InsertEntity(target, entityNum);
        link->node = static_cast<uint16_t>(child);
        const int contents = CM_WorldEntity(entityNum)->contents;
        if (contents & ~s_tree.nodes[nodeIndex].entityContents)
            s_tree.childMasksMayExceed = true;
        target->entityContents |= contents;
        target->entityClipContents |= link->linkContents;
    }
    slot = &s_tree.nodes[nodeIndex].firstStaticModel;
    while (*slot)
    {
        const int index = *slot - 1;
        CollisionStaticModel *sm = &cm.staticModels[index];
        const int child = CM_ChildForBounds(nodeIndex, sm->absmin, sm->absmax, region);
        if (child < 0)
        {
            slot = &sm->nextInAreaNode;
            continue;
        }
        *slot = sm->nextInAreaNode;
        CM_InsertStaticModel(&s_tree.nodes[child], index);
        s_tree.nodes[child].staticModelContents |= sm->model->contents;
    }
    CM_RecountOwnClipContents(&s_tree.nodes[nodeIndex]);
    CM_NoteAreaNodeItems(nodeIndex);
}

// Descends from the root with the item's x/y bounds, ORing the masks into
// every node passed; returns the node reached, with the region narrowed to
// it (or to the missing child's side) and whether a missing child stopped it.
int CM_DescendAreaTree(const float *mins, const float *maxs, int entityContents, int clipContents,
                       int staticContents, Region2D *region, bool *stoppedAtMissingChild)
{
    for (int i = 0; i < 2; i++)
    {
        region->mins[i] = s_tree.worldMins[i];
        region->maxs[i] = s_tree.worldMaxs[i];
    }
    *stoppedAtMissingChild = false;
    int index = AREA_TREE_ROOT;
    for (;;)
    {
        AreaTreeNode *node = &s_tree.nodes[index];
        node->entityContents |= entityContents;
        node->entityClipContents |= clipContents;
        node->staticModelContents |= staticContents;
        int child;
        if (mins[node->axis] > node->dist)
        {
            region->mins[node->axis] = node->dist;
            child = node->children[0];
        }
        else if (maxs[node->axis] < node->dist)
        {
            region->maxs[node->axis] = node->dist;
            child = node->children[1];
        }
        else
            return index;
        if (!child)
        {
            *stoppedAtMissingChild = true;
            return index;
        }
        index = child;
    }
}

// Whether linking the entity again with these bounds and contents would
// leave the tree as it is, read from the entity's node and the masks above it
// without a descent: the splits above still send the bounds to its node;
// at the node they straddle the split, or the child they fit is missing,
// cannot be made and the node has no other child (so that its
// redistribution would move nothing); no clip contents are dropped; and the
// masks up to the root hold the contents already. Writes nothing.
bool CM_LinkStaysPut(const EntityAreaLink *link, const float *mins, const float *maxs, int entityContents,
                     int clipContents)
{
    if (!link->node || (link->linkContents & ~clipContents))
        return false;
    const int index = link->node;
    const AreaTreeNode *node = &s_tree.nodes[index];
    const AreaNodePlace *place = &s_tree.places[index];
    // (Inverted bounds could meet both a split's tests: they take the slow way.)
    for (int i = 0; i < 2; i++)
    {
        if (!(mins[i] > place->lo[i] && maxs[i] < place->hi[i] && mins[i] <= maxs[i]))
            return false;
    }
    const int side = CM_SideForBounds(node, mins, maxs);
    if (side >= 0 && (node->children[0] || node->children[1] ||
                      CM_CanAllocAreaNode(CM_ChildRegion(node, place->region, side))))
        return false;
    // The masks above hold what this node's do unless the tree says otherwise.
    for (int i = index; i; i = s_tree.childMasksMayExceed ? s_tree.nodes[i].parent : 0)
    {
        if ((s_tree.nodes[i].entityContents & entityContents) != entityContents ||
            (s_tree.nodes[i].entityClipContents & clipContents) != clipContents)
            return false;
    }
    return true;
}

bool CM_AreaNodeIsEmpty(const AreaTreeNode *node)
{
    return !node->firstEntity && !node->firstStaticModel && !node->children[0] && !node->children[1];
}

// ---------------------------------------------------------------------------
// Segment walks

// A sweep point as four lanes: x, y, z and the fraction.
static_assert(sizeof(SweepPoint) == 4 * sizeof(float) && offsetof(SweepPoint, fraction) == 3 * sizeof(float),
              "a sweep point fills four lanes");
inline __m128 CM_LoadSweepPoint(const SweepPoint *point)
{
    return _mm_loadu_ps(reinterpret_cast<const float *>(point));
}
inline void CM_StoreSweepPoint(SweepPoint *point, __m128 lanes)
{
    _mm_storeu_ps(reinterpret_cast<float *>(point), lanes);
}

inline bool CM_AreaNodeHasChildren(int index)
{
    return s_tree.nodes[index].children[0] | s_tree.nodes[index].children[1];
}

// A walk's visit of a node with no children (0 none): what the descent below
// does there.
template <typename Walk>
inline bool CM_VisitAreaLeaf(Walk &walk, int index)
{
    if (!index)
        return false;
    const AreaTreeNode *node = &s_tree.nodes[index];
    return walk.Enters(node) && walk.Visit(node);
}

// One descent for every walk: Walk says which nodes it enters, tests what is
// linked in them (true: stop, a blocker was found), names the reach of the
// swept shape per axis (0 for points) and the fraction past which a
// fraction-carrying walk need not go.
// The points carry x, y, z and the fraction in that order; p1 comes in a
// register and p2 in memory written whole, so that neither is read back in
// parts of what was written in other parts (which would stall every call).
template <typename Walk>
bool CM_WalkAreaTree(Walk &walk, int index, __m128 p1, const SweepPoint *p2)
{
    const __m128 p2v = CM_LoadSweepPoint(p2);
    while (index)
    {
        const AreaTreeNode *node = &s_tree.nodes[index];
        if (!walk.Enters(node))
            return false;
        if (walk.Visit(node))
            return true;
        if (!CM_AreaNodeHasChildren(index))
            return false; // nothing below, whichever side the sweep takes
        const int axis = node->axis;
        float p1Lanes[4];
        _mm_storeu_ps(p1Lanes, p1);
        const float t1 = p1Lanes[axis] - node->dist;
        const float t2 = p2->point[axis] - node->dist;
        const float reach = walk.Reach(axis);
        // Wholly above the split, or wholly below it: one child.
        const bool above = Float_Min(t1, t2) >= reach;
        const bool below = Float_Max(t1, t2) <= -reach;
        if (above | below)
        {
            index = walk.Child(node, !above);
            continue;
        }
        if (p1Lanes[3] >= walk.Fraction())
            return false;
        // A child with nothing below is only visited: the part of the sweep
        // that reaches it decides nothing there.
        const int side = CM_SweepSplitSide(t1, t2);
        const int first = walk.Child(node, side);
        const int second = walk.Child(node, 1 - side);
        if (!CM_AreaNodeHasChildren(first) && !CM_AreaNodeHasChildren(second))
            return CM_VisitAreaLeaf(walk, first) || CM_VisitAreaLeaf(walk, second);
        float frac, frac2;
        CM_SweepSplit(t1, t2, reach, &frac, &frac2);
        // Points and fractions alike: p1 + (p2 - p1) * frac.
        const __m128 along = _mm_sub_ps(p2v, p1);
        if (CM_AreaNodeHasChildren(first))
        {
            SweepPoint mid;
            CM_StoreSweepPoint(&mid, _mm_add_ps(p1, _mm_mul_ps(along, _mm_set1_ps(frac2))));
            if (CM_WalkAreaTree(walk, first, p1, &mid))
                return true;
        }
        else if (CM_VisitAreaLeaf(walk, first))
            return true;
        p1 = _mm_add_ps(p1, _mm_mul_ps(along, _mm_set1_ps(frac)));
        index = second;
    }
    return false;
}

// The sweep's x and y as the walk's split tests read them: the least and
// greatest of its two ends (lo x, lo y, hi x, hi y) and the walk's reach
// (x, y, x, y).
struct SweepSpan
{
    __m128 ends;
    __m128 reach;
};

// Whether every split above the node sends the whole sweep to the node's
// side, by the walk's own test (t = end - dist against the reach): t only
// grows as dist falls and as the end grows, so the nearest bound on each side
// and the sweep's least or greatest end decide for all. Above: min t >=
// reach; below: max t <= -reach (taken as -t >= reach, the same sum negated)
// and not above.
inline bool CM_SweepStaysWithin(const SweepSpan &span, const float *placeBounds)
{
    const __m128 bounds = _mm_loadu_ps(placeBounds); // lo x, lo y, hi x, hi y
    // span lo - place lo, place hi - span hi
    const __m128 room = _mm_sub_ps(_mm_shuffle_ps(span.ends, bounds, _MM_SHUFFLE(3, 2, 1, 0)),
                                   _mm_shuffle_ps(bounds, span.ends, _MM_SHUFFLE(3, 2, 1, 0)));
    // span lo - place hi
    const __m128 across = _mm_sub_ps(span.ends, _mm_shuffle_ps(bounds, bounds, _MM_SHUFFLE(3, 2, 3, 2)));
    const int inside = _mm_movemask_ps(_mm_cmpge_ps(room, span.reach)) |
                       (_mm_movemask_ps(_mm_cmplt_ps(across, span.reach)) & 3) << 4;
    return inside == 0x3f;
}

// How many nodes from the root the two paths share (at least the root).
inline int CM_CommonPathLength(const AreaNodePath *a, const AreaNodePath *b)
{
    static_assert(offsetof(AreaNodePath, nodes) == 0 && AREA_PATH_MAX <= 16, "a path's nodes fill two rows");
    const __m128i *rowsA = reinterpret_cast<const __m128i *>(a), *rowsB = reinterpret_cast<const __m128i *>(b);
    const unsigned same =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(rowsA), _mm_load_si128(rowsB)))) |
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(rowsA + 1), _mm_load_si128(rowsB + 1))))
            << 16;
    const int length = __builtin_ctz(~same | 0x80000000u) / 2;
    return std::min(length, std::min<int>(a->count, b->count));
}

// Whether a walk down both paths (sharing their first nodes) comes to a's
// nodes first: where the paths part, the side the sweep starts on is taken
// first (CM_WalkAreaTree's order); a path that ends there comes first.
inline bool CM_PathComesFirst(const AreaNodePath *a, const AreaNodePath *b, int shared, const float *start,
                              const float *end)
{
    if (shared >= a->count)
        return true;
    if (shared >= b->count)
        return false;
    const AreaTreeNode *node = &s_tree.nodes[a->nodes[shared - 1]];
    const int side = CM_SweepSplitSide(start[node->axis] - node->dist, end[node->axis] - node->dist);
    return node->children[side] == a->nodes[shared];
}

// A node a short sweep's cells name, and which sides of its split the part
// of the sweep's bounds in those cells reaches (1 above, 2 below).
struct CellNode
{
    const AreaNodePath *path;
    int reach;
};

// The sides of the node's split that have a child (1 above, 2 below).
inline int CM_ChildSides(const AreaTreeNode *node)
{
    return (node->children[0] ? 1 : 0) | (node->children[1] ? 2 : 0);
}

// The sides of the node's split with a child that the part of a sweep's
// bounds (lo x, lo y, hi x, hi y) in one of the cells it covers reaches: the
// bounds cut, along an axis they cross into a second cell, at the edge
// between the two (exact in doubles, as CM_AreaCellRange has it; the cell
// below ends short of it, the one above starts on it). Above when an item
// above the split (least bound past it) can hold a point of the part, below
// when one below can.
inline int CM_PartReach(const AreaTreeNode *node, const float *bounds, const int *across, const double *edges,
                        bool highX, bool highY)
{
    const int axis = node->axis;
    const bool high = axis ? highY : highX;
    const double lo = across[axis] && high ? edges[axis] : bounds[axis];
    const double hi = across[axis] && !high ? edges[axis] : bounds[2 + axis];
    return ((hi > node->dist ? 1 : 0) | (lo < node->dist ? 2 : 0)) & CM_ChildSides(node);
}

// Whether the cells a sweep's bounds cover name two nodes across one line:
// two cells that do, or four whose rows (or columns) name the same two. In
// those four the parts in a column (a row) join into the bounds cut along x
// (y) alone: for a node named twice, the part below the other line reaches
// down to it and the part above it up from it, so together they reach what
// the bounds uncut there reach. The axes to cut along in cut.
inline bool CM_TwoNodesAcrossOneLine(const uint16_t *named, const int *across, int *cut)
{
    cut[0] = across[0];
    cut[1] = across[1];
    if (across[0] & across[1])
    {
        if ((named[0] == named[2]) & (named[1] == named[3]))
            cut[1] = 0;
        else if ((named[0] == named[1]) & (named[2] == named[3]))
            cut[0] = 0;
    }
    return cut[0] + cut[1] == 1;
}

// A short sweep. A cell names the deepest node holding it wholly, so every
// node whose place meets a point of the cell lies on that node's path or
// below it, across a split of it that crosses the cell. So the walk visits,
// on the paths of the cells that the sweep's x/y bounds cover (widened by
// its reach and a unit more: a point just beside a split may round into the
// cell across it), the nodes that hold items and that it enters, each path
// below where it parts from the one before, the side the sweep starts on
// first; and below a path's last node it walks as usual into each child on
// a side that the bounds' part in the node's cells reach. 1 when a visit
// stops the walk, 0 when none does; -1, before any visit, when the bounds
// cover more than two cells along an axis, none, or are not finite, or a
// path is too long for its record: then the walk goes from the root.
template <typename Walk>
int CM_WalkCellPaths(Walk &walk, const SweepSpan &span, __m128 p1, const SweepPoint *p2)
{
    const __m128 margin = _mm_add_ps(span.reach, _mm_set1_ps(1.0f));
    const __m128 bounds = _mm_add_ps(span.ends, _mm_xor_ps(margin, _mm_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f)));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), bounds);
    if (_mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX))) != 0xf)
        return -1; // (not a number fails too)
    alignas(16) int range[4]; // lo x, lo y, hi x, hi y
    _mm_store_si128(reinterpret_cast<__m128i *>(range), CM_AreaCellLanes(bounds));
    const int across[2] = {range[2] - range[0], range[3] - range[1]};
    // (Bounds turned inside out by a box with mins past maxs go too.)
    if (static_cast<unsigned>(across[0]) > 1 || static_cast<unsigned>(across[1]) > 1)
        return -1;
    alignas(16) float lanes[4]; // lo x, lo y, hi x, hi y
    _mm_store_ps(lanes, bounds);
    alignas(16) float start[4];
    _mm_store_ps(start, p1);
    const float *end = p2->point;
    const uint16_t *rowLo = &s_tree.cells[range[1] * s_tree.cellCount[0]];
    const uint16_t *rowHi = &s_tree.cells[range[3] * s_tree.cellCount[0]];
    const uint16_t named[4] = {rowLo[range[0]], rowLo[range[2]], rowHi[range[0]], rowHi[range[2]]};
    CellNode found[4];
    int count = 0;
    int adjacent[3]; // how many nodes each path shares with the next
    int cut[2]; // the axes along which the bounds are cut into parts
    const double edges[2] = {CM_AreaCellEdge(0, range[2]), CM_AreaCellEdge(1, range[3])};
    if ((named[0] == named[1]) & (named[0] == named[2]) & (named[0] == named[3]))
    {
        const AreaTreeNode *node = &s_tree.nodes[named[0]];
        const int whole[2] = {0, 0}; // (the bounds uncut)
        found[0] = {&s_tree.paths[named[0]], CM_PartReach(node, lanes, whole, edges, false, false)};
        count = 1;
        if (found[0].path->count <= found[0].path->depth)
            return -1;
    }
    else if (CM_TwoNodesAcrossOneLine(named, across, cut))
    {
        // Two cells across one line, naming two nodes (a row or a column
        // names its cells twice).
        const int second = cut[0] ? 1 : 2;
        const AreaNodePath *a = &s_tree.paths[named[0]], *b = &s_tree.paths[named[second]];
        if ((a->count <= a->depth) | (b->count <= b->depth))
            return -1;
        const CellNode low = {a, CM_PartReach(&s_tree.nodes[named[0]], lanes, cut, edges, false, false)};
        const CellNode high = {b, CM_PartReach(&s_tree.nodes[named[second]], lanes, cut, edges, true, true)};
        adjacent[0] = CM_CommonPathLength(a, b);
        const bool lowFirst = CM_PathComesFirst(a, b, adjacent[0], start, end);
        found[0] = lowFirst ? low : high;
        found[1] = lowFirst ? high : low;
        count = 2;
    }
    else
    {
        for (int i = 0; i < 4; i++)
        {
            const AreaTreeNode *node = &s_tree.nodes[named[i]];
            const int reach = CM_PartReach(node, lanes, across, edges, i & 1, i >> 1);
            const AreaNodePath *path = &s_tree.paths[named[i]];
            int at = 0;
            while (at < count && found[at].path != path)
                at++;
            if (at < count)
            {
                found[at].reach |= reach;
                continue;
            }
            if (path->count <= path->depth)
                return -1;
            at = count++;
            for (; at > 0 && CM_PathComesFirst(path, found[at - 1].path,
                                               CM_CommonPathLength(path, found[at - 1].path), start, end);
                 at--)
                found[at] = found[at - 1];
            found[at] = {path, reach};
        }
        for (int i = 0; i + 1 < count; i++)
            adjacent[i] = CM_CommonPathLength(found[i].path, found[i + 1].path);
    }
    // A node walked below takes in the nodes of the paths through it (they
    // follow it in the order): its walk goes to their sides too, and they
    // are left out. In the walk's order, what a path shares with a later one
    // is the least of what each path between shares with the next.
    int shared[4] = {0, 0, 0, 0}; // with the path before that is kept
    int kept = 0;
    int run = 0; // what the last path kept shares with found[i]
    for (int i = 0; i < count; i++)
    {
        if (kept)
            shared[kept] = run;
        const AreaNodePath *path = found[i].path;
        const AreaTreeNode *last = &s_tree.nodes[path->nodes[path->count - 1]];
        CellNode &node = found[kept++] = found[i];
        run = i + 1 < count ? adjacent[i] : 0;
        if (!node.reach)
            continue;
        for (; i + 1 < count && run == path->count; i++)
        {
            node.reach |= last->children[0] == found[i + 1].path->nodes[path->count] ? 1 : 2;
            if (i + 2 < count)
                run = std::min(run, adjacent[i + 1]);
        }
    }
    count = kept;
    for (int i = 0; i < count; i++)
    {
        const AreaNodePath *path = found[i].path;
        const int depth = path->count - 1;
        const int index = path->nodes[depth];
        const AreaTreeNode *last = &s_tree.nodes[index];
        // Every mask above holds a node's: entered there, entered all the
        // way down (the root is entered by its own test).
        if (!(depth ? walk.Reaches(last) : walk.Enters(last)))
        {
            // Not entered down to the last node: the nodes above it that are.
            for (unsigned items = walk.ItemsAbove(path) & (~0u << shared[i]); items; items &= items - 1)
            {
                const int at = __builtin_ctz(items);
                const AreaTreeNode *node = &s_tree.nodes[path->nodes[at]];
                if (!(at ? walk.Reaches(node) : walk.Enters(node)))
                    break;
                if (walk.Visit(node))
                    return 1;
            }
            continue;
        }
        for (unsigned items = walk.ItemsAbove(path) & (~0u << shared[i]); items; items &= items - 1)
        {
            if (walk.Visit(&s_tree.nodes[path->nodes[__builtin_ctz(items)]]))
                return 1;
        }
        if (walk.HasItems(last) && walk.Visit(last))
            return 1;
        if (const int reach = found[i].reach)
        {
            const int axis = last->axis;
            const int first = CM_SweepSplitSide(start[axis] - last->dist, end[axis] - last->dist);
            for (int side = first, n = 0; n < 2; n++, side = 1 - side)
            {
                // reach bit 1 is child 0's side, bit 2 child 1's
                if ((reach & (1 << side)) && walk.Child(last, side) &&
                    CM_WalkAreaTree(walk, walk.Child(last, side), p1, p2))
                    return 1;
            }
        }
    }
    return 0;
}

template <typename Walk>
bool CM_WalkSegment(Walk &walk, const Vec3 start, const Vec3 end, float endFraction, int root = AREA_TREE_ROOT)
{
    const __m128 p1 = CM_LoadFreshVec3(start); // fraction 0
    SweepPoint p2;
    CM_StoreSweepPoint(&p2, _mm_setr_ps(end[0], end[1], end[2], endFraction));
    int index = root;
    if (root == AREA_TREE_ROOT && s_tree.cellCount[0])
    {
        // (A tree never cleared has no grid and everything in its root.)
        // The walk follows one child at every split above the deepest node
        // on the start cell's path whose bounds hold the whole sweep: there
        // it starts, after the entities linked above it are visited.
        SweepSpan span;
        span.ends = _mm_setr_ps(Float_Min(start[0], end[0]), Float_Min(start[1], end[1]), Float_Max(start[0], end[0]),
                                Float_Max(start[1], end[1]));
        span.reach = _mm_setr_ps(walk.Reach(0), walk.Reach(1), walk.Reach(0), walk.Reach(1));
        const AreaNodePath *path = &s_tree.paths[s_tree.cells[CM_AreaCellOf(p1)]];
        // Staying within a node means staying within all above it: try the
        // deepest two (short sweeps), then halve what is left (long ones).
        int lo = 0, hi = path->count - 1; // the root always holds the sweep
        bool deep = false;
        if (hi > 0)
        {
            const bool deepest = CM_SweepStaysWithin(span, path->lastBounds[0]);
            const bool next = CM_SweepStaysWithin(span, path->lastBounds[1]);
            deep = deepest | next;
            lo = deepest ? hi : next ? hi - 1 : 0;
            hi = deep ? lo : hi - 2;
        }
        // A short sweep leaving both crosses a split higher up, below which
        // the walk would go down both sides: the paths of its cells lead
        // straight to what it meets.
        if (s_cellPaths != AREA_CELL_PATHS_OFF && !s_tree.childMasksMayExceed &&
            (s_cellPaths == AREA_CELL_PATHS_ALWAYS || (!deep && path->count > 1)))
        {
            const int stopped = CM_WalkCellPaths(walk, span, p1, &p2);
            if (stopped >= 0)
                return stopped != 0;
        }
        while (lo < hi)
        {
            const int mid = (lo + hi + 1) / 2;
            if (CM_SweepStaysWithin(span, s_tree.places[path->nodes[mid]].lo))
                lo = mid;
            else
                hi = mid - 1;
        }
        const int depth = lo;
        const int target = path->nodes[depth];
        if (!s_tree.childMasksMayExceed && walk.Reaches(&s_tree.nodes[target]))
        {
            // Every mask above holds the target's: the walk enters each node
            // above, and finds something only in those with items (the
            // target's own path is the start of this one).
            for (unsigned above = walk.ItemsAbove(path) & ((1u << depth) - 1); above; above &= above - 1)
            {
                if (walk.Visit(&s_tree.nodes[path->nodes[__builtin_ctz(above)]]))
                    return true;
            }
            // A target with nothing below (most short sweeps end there):
            // entered, visited, done.
            if (!CM_AreaNodeHasChildren(target))
                return walk.HasItems(&s_tree.nodes[target]) && walk.Visit(&s_tree.nodes[target]);
        }
        else
        {
            for (int i = 0; i < depth; i++)
            {
                const AreaTreeNode *node = &s_tree.nodes[path->nodes[i]];
                const int next = path->nodes[i + 1];
                assert(node->children[0] == next || node->children[1] == next);
                if (!walk.Enters(node))
                    return false;
                if (walk.HasItems(node) && walk.Visit(node))
                    return true;
                if (walk.Child(node, node->children[1] == next) != next)
                    return false;
            }
        }
        index = target;
    }
    return CM_WalkAreaTree(walk, index, p1, &p2);
}

// Entity walks: the trace walks and the box sight walk enter a node when the
// mask meets both of its entity masks.
struct EntityWalkBase
{
    const AreaClip *clip;
    bool Enters(const AreaTreeNode *node) const
    {
        return (node->entityContents & clip->contentsMask) && (node->entityClipContents & clip->contentsMask);
    }
    // Whether a walk down to the node enters it and every node above, when
    // the masks above hold the node's.
    bool Reaches(const AreaTreeNode *node) const { return Enters(node); }
    bool HasItems(const AreaTreeNode *node) const { return node->firstEntity; }
    unsigned ItemsAbove(const AreaNodePath *path) const { return path->entitiesAbove; }
    int Child(const AreaTreeNode *node, int side) const { return node->children[side]; }
};

template <bool box>
struct TraceEntityWalk : EntityWalkBase
{
    TraceResult *result;
    AreaEntityTraceFn test;
    // The box sweep's ends and the clip box, x y z in the first three lanes.
    __m128 start4, end4, mins4, maxs4;
    void Prepare()
    {
        start4 = CM_LoadFreshVec3(clip->segment.start);
        end4 = CM_LoadFreshVec3(clip->segment.end);
        mins4 = CM_LoadFreshVec3(clip->mins);
        maxs4 = CM_LoadFreshVec3(clip->maxs);
    }
    // Whether both ends of the box sweep lie beyond one face of the entity's
    // bounds widened by the box: the first thing the box test rejects, by
    // the same sums, so the walk leaves out what it would throw away.
    bool SweepPassesBy(int entityNum) const
    {
        const WorldEntity *ent = CM_WorldEntity(entityNum);
        const __m128 lo = _mm_add_ps(Vec3_Lanes(ent->absmin), mins4);
        const __m128 hi = _mm_add_ps(Vec3_Lanes(ent->absmax), maxs4);
        const __m128 below = _mm_and_ps(_mm_cmplt_ps(start4, lo), _mm_cmplt_ps(end4, lo));
        const __m128 above = _mm_and_ps(_mm_cmpgt_ps(start4, hi), _mm_cmpgt_ps(end4, hi));
        return _mm_movemask_ps(_mm_or_ps(below, above)) & 7;
    }
    float Reach(int axis) const { return box ? clip->extents[axis] : 0.0f; }
    float Fraction() const { return result->fraction; }
    bool Visit(const AreaTreeNode *node) const
    {
        unsigned e = node->firstEntity;
        if (box)
            e = node->ownClipContents & clip->contentsMask ? e : 0u; // none here would be tested
        const unsigned skip = static_cast<unsigned>(clip->skipEntity);
        while (e)
        {
            const EntityAreaLink *link = CM_LinkOf(static_cast<int>(e) - 1);
            if (box ? (((link->linkContents & clip->contentsMask) != 0) & (e != skip) &
                       !SweepPassesBy(static_cast<int>(e) - 1))
                    : e != skip)
                test(link, static_cast<int>(e) - 1, clip, result);
            e = link->next;
        }
        return false;
    }
};

struct SightEntityWalk : EntityWalkBase
{
    AreaEntitySightFn test;
    bool box;
    int blocked = 0;
    float Reach(int axis) const { return box ? clip->extents[axis] : 0.0f; }
    float Fraction() const { return FLT_MAX; }
    bool Visit(const AreaTreeNode *node)
    {
        for (uint16_t e = node->firstEntity; e;)
        {
            const EntityAreaLink *link = CM_LinkOf(e - 1);
            if ((!box || (link->linkContents & clip->contentsMask)) && e != clip->skipEntity)
            {
                if ((blocked = test(link, e - 1, clip)) != 0)
                    return true;
            }
            e = link->next;
        }
        return false;
    }
};

// The point sight walk enters by the clip mask and goes into a child only
// when the child's entity mask meets the query.
struct LineSightEntityWalk : SightEntityWalk
{
    bool Enters(const AreaTreeNode *node) const { return node->entityClipContents & clip->contentsMask; }
    bool Reaches(const AreaTreeNode *node) const { return Enters(node) && (node->entityContents & clip->contentsMask); }
    int Child(const AreaTreeNode *node, int side) const
    {
        const int child = node->children[side];
        return child && (s_tree.nodes[child].entityContents & clip->contentsMask) ? child : 0;
    }
};

struct StaticModelWalk
{
    SweptSegment segment;
    int contentsMask;
    TraceResult *result; // null for sight
    bool Enters(const AreaTreeNode *node) const { return node->staticModelContents & contentsMask; }
    bool Reaches(const AreaTreeNode *node) const { return Enters(node); }
    bool HasItems(const AreaTreeNode *node) const { return node->firstStaticModel; }
    unsigned ItemsAbove(const AreaNodePath *path) const { return path->staticModelsAbove; }
    int Child(const AreaTreeNode *node, int side) const { return node->children[side]; }
    float Reach(int) const { return 0.0f; }
    float Fraction() const { return result ? result->fraction : FLT_MAX; }
    bool Visit(const AreaTreeNode *node) const
    {
        for (uint16_t s = node->firstStaticModel; s;)
        {
            const CollisionStaticModel *sm = &cm.staticModels[s - 1];
            s = sm->nextInAreaNode;
            if (!(sm->model->contents & contentsMask))
                continue;
            if (CM_TraceMissesBounds(sm->absmin, sm->absmax, &segment, result ? result->fraction : 1.0f))
                continue;
            if (result)
                CM_TraceStaticModel(sm, result, segment.start, segment.end, contentsMask);
            else if (!CM_SightStaticModel(sm, segment.start, segment.end, contentsMask))
                return true;
        }
        return false;
    }
};

StaticModelWalk CM_StaticModelWalk(const Vec3 start, const Vec3 end, int contentsMask, TraceResult *result)
{
    StaticModelWalk walk;
    Vec3_Copy(start, walk.segment.start);
    Vec3_Copy(end, walk.segment.end);
    CM_SetTraceInverseDelta(&walk.segment);
    walk.contentsMask = contentsMask;
    walk.result = result;
    return walk;
}

} // namespace

// ---------------------------------------------------------------------------
// The entity table

WorldEntityTable cm_entityTable;

void CM_SetWorldEntityTable(const WorldEntityTable *table)
{
    cm_entityTable = table ? *table : WorldEntityTable{};
    assert(cm_entityTable.count <= MAX_GENTITIES);
}

int CM_EntityNumForLink(const EntityAreaLink *link)
{
    const ptrdiff_t offset = reinterpret_cast<const char *>(link) -
                             reinterpret_cast<const char *>(&cm_entityTable.serverEntities->link);
    return static_cast<int>(offset / static_cast<ptrdiff_t>(cm_entityTable.serverEntityStride));
}

// ---------------------------------------------------------------------------
// Linking

void CM_ClearEntityAreaTree()
{
    memset(&s_tree, 0, sizeof(s_tree));
}

void CM_InitEntityAreaTree()
{
    CM_ClearEntityAreaTree();
    const CollisionSubmodel *world = cm.submodelCount ? &cm.submodels[0] : CM_ThreadTraceData()->boxModel;
    Vec3_Copy(world->mins, s_tree.worldMins);
    Vec3_Copy(world->maxs, s_tree.worldMaxs);
    AreaTreeNode *root = &s_tree.nodes[AREA_TREE_ROOT];
    const float *mins = s_tree.worldMins, *maxs = s_tree.worldMaxs;
    root->axis = maxs[1] - mins[1] >= maxs[0] - mins[0] ? 1 : 0;
    root->dist = (mins[root->axis] + maxs[root->axis]) * 0.5f;
    AreaNodePlace *place = &s_tree.places[AREA_TREE_ROOT];
    for (int i = 0; i < 2; i++)
    {
        place->lo[i] = -INFINITY;
        place->hi[i] = INFINITY;
        place->region.mins[i] = mins[i];
        place->region.maxs[i] = maxs[i];
    }
    s_tree.paths[AREA_TREE_ROOT].nodes[0] = AREA_TREE_ROOT;
    s_tree.paths[AREA_TREE_ROOT].count = 1;
    CM_NoteLastBounds(&s_tree.paths[AREA_TREE_ROOT]);
    for (int i = 0; i < 2; i++)
    {
        const float extent = maxs[i] - mins[i];
        int count = 1;
        while (count < AREA_CELLS_MAX && extent > AREA_CELL_TARGET_EXTENT * static_cast<float>(count))
            count *= 2;
        // (In doubles: a world wider than the largest float has an infinite
        // float extent, which would give no cells per unit and put every
        // point in the first cell.)
        const double wide = static_cast<double>(maxs[i]) - mins[i];
        s_tree.cellCount[i] = count;
        s_tree.cellWidth[i] = wide / count;
        const float scale = wide > 0.0 ? static_cast<float>(count / wide) : 0.0f; // cells per unit
        for (int lane = i; lane < 4; lane += 2)
        {
            s_tree.cellLanes[0][lane] = mins[i];
            s_tree.cellLanes[1][lane] = scale;
            s_tree.cellLanes[2][lane] = static_cast<float>(count - 1);
        }
    }
    for (uint16_t &cell : s_tree.cells)
        cell = AREA_TREE_ROOT;
    for (int i = 2; i < MAX_AREA_TREE_NODES - 1; i++)
        s_tree.nodes[i].parent = static_cast<uint16_t>(i + 1);
    s_tree.freeHead = 2;
}

namespace
{

// Records the contents and x/y bounds the entity is linked with; its node's
// own mask takes the contents (which hold any it had).
void CM_RecordLink(EntityAreaLink *link, int modelContents, const Vec3 absmin, const Vec3 absmax)
{
    link->linkContents = modelContents;
    for (int i = 0; i < 2; i++)
    {
        link->linkMins[i] = absmin[i];
        link->linkMaxs[i] = absmax[i];
    }
    if (link->node)
        s_tree.nodes[link->node].ownClipContents |= modelContents;
}

} // namespace

void CM_LinkIntoAreaTree(CollisionModelId model, EntityAreaLink *link, const Vec3 absmin, const Vec3 absmax)
{
    const CollisionLeaf *leaf = &CM_ModelForHandle(model)->leaf;
    const int modelContents = leaf->brushContents | leaf->terrainContents;
    if (!modelContents)
    {
        CM_UnlinkFromAreaTree(link);
        return;
    }
    const int entityNum = CM_EntityNumForLink(link);
    const int entityContents = CM_WorldEntity(entityNum)->contents;
    if (CM_LinkStaysPut(link, absmin, absmax, entityContents, modelContents))
    {
        CM_RecordLink(link, modelContents, absmin, absmax);
        return;
    }
    for (;;)
    {
        Region2D region;
        bool stoppedAtMissingChild;
        const int index =
            CM_DescendAreaTree(absmin, absmax, entityContents, modelContents, 0, &region, &stoppedAtMissingChild);
        if (link->node == index && !(link->linkContents & ~modelContents))
        {
            CM_RecordLink(link, modelContents, absmin, absmax);
            if (stoppedAtMissingChild)
                CM_RedistributeAreaNode(index, region);
            return;
        }
        if (link->node)
        {
            // An unlink that frees no node leaves the descent's node, region
            // and missing child as they were; only the masks it lowered on
            // the way up need the contents again.
            const uint16_t freeHead = s_tree.freeHead;
            CM_UnlinkFromAreaTree(link);
            if (s_tree.freeHead != freeHead)
                continue;
            for (int i = index; i; i = s_tree.nodes[i].parent)
            {
                s_tree.nodes[i].entityContents |= entityContents;
                s_tree.nodes[i].entityClipContents |= modelContents;
            }
        }
        link->node = static_cast<uint16_t>(index);
        CM_RecordLink(link, modelContents, absmin, absmax);
        CM_InsertEntity(&s_tree.nodes[index], entityNum);
        CM_RedistributeAreaNode(index, region);
        return;
    }
}

void CM_UnlinkFromAreaTree(EntityAreaLink *link)
{
    int index = link->node;
    if (!index)
        return;
    link->node = 0;
    const uint16_t self = static_cast<uint16_t>(CM_EntityNumForLink(link) + 1);
    for (uint16_t *slot = &s_tree.nodes[index].firstEntity; *slot; slot = &CM_LinkOf(*slot - 1)->next)
    {
        if (*slot == self)
        {
            *slot = link->next;
            break;
        }
    }
    link->next = 0;
    CM_RecountOwnClipContents(&s_tree.nodes[index]);
    CM_NoteAreaNodeItems(index);

    // Return emptied nodes to the pool, from the bottom up; the root stays.
    for (;;)
    {
        AreaTreeNode *node = &s_tree.nodes[index];
        if (!CM_AreaNodeIsEmpty(node))
            break;
        node->entityContents = 0;
        node->entityClipContents = 0;
        const int parent = node->parent;
        if (!parent)
            break;
        AreaTreeNode *parentNode = &s_tree.nodes[parent];
        for (int side = 0; side < 2; side++)
        {
            if (parentNode->children[side] == index)
                parentNode->children[side] = 0;
        }
        CM_RemapAreaCells(index, index, parent);
        node->parent = s_tree.freeHead;
        s_tree.freeHead = static_cast<uint16_t>(index);
        index = parent;
    }

    // The masks from there up (static model masks are never lowered).
    for (; index; index = s_tree.nodes[index].parent)
    {
        AreaTreeNode *node = &s_tree.nodes[index];
        int contents = 0, clipContents = 0;
        for (int side = 0; side < 2; side++)
        {
            if (const int child = node->children[side])
            {
                contents |= s_tree.nodes[child].entityContents;
                clipContents |= s_tree.nodes[child].entityClipContents;
            }
        }
        for (uint16_t e = node->firstEntity; e; e = CM_LinkOf(e - 1)->next)
        {
            contents |= CM_WorldEntity(e - 1)->contents;
            clipContents |= CM_LinkOf(e - 1)->linkContents;
        }
        node->entityContents = contents;
        node->entityClipContents = clipContents;
    }
}

void CM_LinkStaticModel(CollisionStaticModel *staticModel)
{
    Region2D region;
    bool stoppedAtMissingChild;
    const int index = CM_DescendAreaTree(staticModel->absmin, staticModel->absmax, 0, 0, staticModel->model->contents,
                                         &region, &stoppedAtMissingChild);
    CM_InsertStaticModel(&s_tree.nodes[index], static_cast<int>(staticModel - cm.staticModels));
    CM_RedistributeAreaNode(index, region);
}

void CM_LinkAllStaticModels()
{
    for (uint32_t i = 0; i < cm.staticModelCount; i++)
    {
        if (cm.staticModels[i].model->contents)
            CM_LinkStaticModel(&cm.staticModels[i]);
    }
}

// ---------------------------------------------------------------------------
// Queries

void CM_AreaEntities(int index, AreaEntityQuery *query)
{
    while (index)
    {
        const AreaTreeNode *node = &s_tree.nodes[index];
        if (!(node->entityContents & query->contentsMask))
            return;
        for (uint16_t e = node->firstEntity; e; e = CM_LinkOf(e - 1)->next)
        {
            const WorldEntity *ent = CM_WorldEntity(e - 1);
            if (!(ent->contents & query->contentsMask))
                continue;
            bool overlaps = true;
            for (int i = 0; i < 3 && overlaps; i++)
                overlaps = ent->absmin[i] <= query->maxs[i] && ent->absmax[i] >= query->mins[i];
            if (!overlaps)
                continue;
            if (query->count == query->maxCount)
            {
                Com_PrintDevChannel(CON_CHANNEL_SYSTEM, "CM_AreaEntities: MAXCOUNT\n");
                return;
            }
            query->list[query->count++] = e - 1;
        }
        const int axis = node->axis;
        if (node->dist < query->maxs[axis] && node->dist > query->mins[axis])
        {
            CM_AreaEntities(node->children[0], query);
            index = node->children[1];
        }
        else if (node->dist < query->maxs[axis])
            index = node->children[0];
        else if (node->dist > query->mins[axis])
            index = node->children[1];
        else
            return;
    }
}

int CM_AreaTreeEntityContents()
{
    return s_tree.nodes[AREA_TREE_ROOT].entityContents;
}

void CM_LineTraceStaticModels(const Vec3 start, const Vec3 end, int contentsMask, TraceResult *result)
{
    StaticModelWalk walk = CM_StaticModelWalk(start, end, contentsMask, result);
    CM_WalkSegment(walk, start, end, 1.0f);
}

int CM_LineSightStaticModels(const Vec3 start, const Vec3 end, int contentsMask)
{
    StaticModelWalk walk = CM_StaticModelWalk(start, end, contentsMask, nullptr);
    return CM_WalkSegment(walk, start, end, 1.0f) ? 0 : 1;
}

namespace
{

template <bool box>
void CM_TraceLinkedEntities(const AreaClip *clip, TraceResult *result, AreaEntityTraceFn test)
{
    TraceEntityWalk<box> walk;
    walk.clip = clip;
    walk.result = result;
    walk.test = test;
    if constexpr (box)
        walk.Prepare();
    CM_WalkSegment(walk, clip->segment.start, clip->segment.end, 1.0f);
}

} // namespace

void CM_BoxTraceLinkedEntities(const AreaClip *clip, TraceResult *result, AreaEntityTraceFn test)
{
    CM_TraceLinkedEntities<true>(clip, result, test);
}

void CM_LineTraceLinkedEntities(const AreaClip *clip, TraceResult *result, AreaEntityTraceFn test)
{
    CM_TraceLinkedEntities<false>(clip, result, test);
}

int CM_BoxSightLinkedEntities(const AreaClip *clip, AreaEntitySightFn test)
{
    SightEntityWalk walk;
    walk.clip = clip;
    walk.test = test;
    walk.box = true;
    CM_WalkSegment(walk, clip->segment.start, clip->segment.end, 1.0f);
    return walk.blocked;
}

int CM_LineSightLinkedEntities(const AreaClip *clip, const Vec3 start, const Vec3 end, int node,
                               AreaEntitySightFn test)
{
    LineSightEntityWalk walk;
    walk.clip = clip;
    walk.test = test;
    walk.box = false;
    CM_WalkSegment(walk, start, end, 1.0f, node);
    return walk.blocked;
}

void CM_SetAreaCellPaths(AreaCellPaths use)
{
    s_cellPaths = use;
}

// ---------------------------------------------------------------------------
// Whether a node can hold bounds

bool CM_AreaNodeHolds(int node, const float *mins, const float *maxs)
{
    // Every query looks at the root's entities.
    if (node == AREA_TREE_ROOT)
        return true;
    if (node < AREA_TREE_ROOT || node >= MAX_AREA_TREE_NODES)
        return false;
    const AreaNodePlace *place = &s_tree.places[node];
    for (int i = 0; i < 2; i++)
    {
        if (!(mins[i] > place->lo[i] && maxs[i] < place->hi[i] && mins[i] <= maxs[i]))
            return false;
    }
    return true;
}
