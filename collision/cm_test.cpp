// Position tests (a trace whose start equals its end), point contents and the
// leaves under a box.
#include "collision/cm_local.h"

namespace
{

// State shared by one walk of the node tree. count never passes capacity, and the box and list
// belong to the caller.
struct LeafCollection
{
    const float *mins;
    const float *maxs;
    int *list;
    int capacity;
    int count;
    bool overflowed;
    int lastLeaf;
};

// Recurses only where the box straddles a plane, and there only into the front child; the back
// child and one-sided steps reuse the loop, which keeps the stack shallow.
void CM_CollectBoxLeaves_r(LeafCollection *query, int nodeNum)
{
    for (;;)
    {
        if (nodeNum < 0)
        {
            // Leaves are stored as negative child numbers, offset by one so that leaf 0 can be
            // told from node 0: -1 is leaf 0, -6 is leaf 5.
            const int leafNum = -1 - nodeNum;
            // Done before the capacity check, so lastLeaf goes on being updated after the list is
            // full. Leaves with cluster -1 are still listed but never become lastLeaf.
            if (cm.leafs[leafNum].cluster != -1)
                query->lastLeaf = leafNum;
            if (query->count >= query->capacity)
            {
                query->overflowed = true;
                return;
            }
            query->list[query->count++] = leafNum;
            return;
        }
        const CollisionNode *node = &cm.nodes[nodeNum];
        const CollisionPlane *plane = node->plane;
        int sides;
        if (plane->type < PLANE_NON_AXIAL)
        {
            // Plane_BoxSides' axial case, without the call: most node planes are axial.
            sides = query->maxs[plane->type] >= plane->dist ? 1 : 0;
            // Bit 1 is the front side and bit 2 the back. A box from -4 to 10 against dist 0 gives
            // 3, both sides; one whose low face lies exactly on the plane is in front only.
            if (query->mins[plane->type] < plane->dist)
                sides |= 2;
        }
        else
            sides = Plane_BoxSides(query->mins, query->maxs, plane);
        if (sides == 1)
            nodeNum = node->children[0];
        else if (sides == 2)
            nodeNum = node->children[1];
        else
        {
            CM_CollectBoxLeaves_r(query, node->children[0]);
            nodeNum = node->children[1];
        }
    }
}

// A positive leafBrushCount is a leaf with that many brushes; a negative one is a split that also
// has brushes of its own in the subtree at node + 1; zero is a plain split or an empty leaf. Child
// offsets are relative to the current node.
void CM_TestInBrushTree(const TraceSweep *tw, const LeafBrushNode *node, TraceResult *result)
{
    // A node's contents mask is checked before anything below it, so a subtree without wanted
    // contents is skipped whole.
    while (node->contents & tw->contents)
    {
        if (node->leafBrushCount > 0)
        {
            for (int i = 0; i < node->leafBrushCount; i++)
            {
                const CollisionBrush *brush = &cm.brushes[node->brushes[i]];
                if (brush->contents & tw->contents)
                {
                    CM_TestPositionInBrush(tw, brush, result);
                    if (result->allSolid)
                        return;
                }
            }
            return;
        }
        if (node->leafBrushCount < 0)
        {
            CM_TestInBrushTree(tw, node + 1, result);
            if (result->allSolid)
                return;
        }
        if (node->leafBrushCount == 0 && !node->childOffset[0])
            return;
        const int axis = node->axis;
        // Child 0 is the side above dist and child 1 the side below. Bounds that touch or span
        // dist visit both, the first by recursion and the second by the loop.
        if (node->dist < tw->bounds[0][axis])
            node += node->childOffset[0];
        else if (node->dist <= tw->bounds[1][axis])
        {
            CM_TestInBrushTree(tw, node + node->childOffset[0], result);
            if (result->allSolid)
                return;
            node += node->childOffset[1];
        }
        else
            node += node->childOffset[1];
    }
}

// The bounding box is checked first as the cheap way out, and the side planes then cut it down.
// Points on a surface count as inside.
bool CM_PointInBrush(const Vec3 point, const CollisionBrush *brush)
{
    for (int i = 0; i < 3; i++)
    {
        if (point[i] < brush->mins[i] || point[i] > brush->maxs[i])
            return false;
    }
    for (uint32_t i = 0; i < brush->sideCount; i++)
    {
        const CollisionPlane *plane = brush->sides[i].plane;
        if (Vec3_Dot(plane->normal, point) > plane->dist)
            return false;
    }
    return true;
}

// Merges the contents of all brushes found to hold the point, so unlike the capsule test it does
// not stop at the first.
int CM_PointContentsInLeafBrushNode(const Vec3 point, const LeafBrushNode *node)
{
    int contents = 0;
    for (;;)
    {
        if (node->leafBrushCount > 0)
        {
            for (int i = 0; i < node->leafBrushCount; i++)
            {
                const CollisionBrush *brush = &cm.brushes[node->brushes[i]];
                if (CM_PointInBrush(point, brush))
                    contents |= brush->contents;
            }
            return contents;
        }
        if (node->leafBrushCount < 0)
            contents |= CM_PointContentsInLeafBrushNode(point, node + 1);
        if (!node->childOffset[0])
            return contents; // an empty leaf
        // A point follows one side only, and one exactly at dist goes to child 1.
        node += node->dist >= point[node->axis] ? node->childOffset[1] : node->childOffset[0];
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Position tests

int CM_CollectBoxLeaves(const Vec3 mins, const Vec3 maxs, int *list, int capacity, bool *overflowed, int *lastLeaf)
{
    // The return value is the number of leaves stored, not the number touched; overflowed tells
    // the two apart. With no node tree loaded the count and lastLeaf are both 0.
    LeafCollection query{mins, maxs, list, capacity, 0, false, 0};
    if (cm.nodes)
        CM_CollectBoxLeaves_r(&query, 0);
    if (overflowed)
        *overflowed = query.overflowed;
    if (lastLeaf)
        *lastLeaf = query.lastLeaf;
    return query.count;
}

int CM_LeavesTouchingBox(const Vec3 mins, const Vec3 maxs, int *list, int *lastLeaf, bool *overflowed)
{
    // The list must have room for MAX_CM_LEAVES_TOUCHED entries, as no capacity is passed in.
    return CM_CollectBoxLeaves(mins, maxs, list, MAX_CM_LEAVES_TOUCHED, overflowed, lastLeaf);
}

void CM_TestInWorld(const TraceSweep *tw, TraceResult *result)
{
    if (result->allSolid)
        return;
    Vec3 mins, maxs;
    for (int i = 0; i < 3; i++)
    {
        // The box covers the whole capsule plus one unit on each side, so leaves that it only just
        // touches are gathered as well.
        const float extent = Float_Max(tw->size[i], tw->radiusOffset[i]);
        mins[i] = tw->start[i] - extent - 1.0f;
        maxs[i] = tw->start[i] + extent + 1.0f;
    }
    int leaves[MAX_CM_TEST_LEAVES];
    const int count = CM_CollectBoxLeaves(mins, maxs, leaves, MAX_CM_TEST_LEAVES, nullptr, nullptr);
    for (int i = 0; i < count && !result->allSolid; i++)
    {
        const CollisionLeaf *leaf = &cm.leafs[leaves[i]];
        // The leaf's content masks spare the walk where nothing wanted is inside. Brushes go
        // first, and a solid result from them leaves the terrain untested.
        if ((tw->contents & leaf->brushContents) && CM_TestInLeafBrushes(leaf, tw, result))
            break;
        if (tw->contents & leaf->terrainContents)
            CM_TestInLeafTerrain(tw, leaf, result);
    }
}

// Node 0 stands for a leaf without brushes. Bounds that merely touch the leaf's box are treated as
// outside it.
bool CM_TestInLeafBrushes(const CollisionLeaf *leaf, const TraceSweep *tw, TraceResult *result)
{
    if (!leaf->leafBrushNode)
        return false;
    for (int i = 0; i < 3; i++)
    {
        if (leaf->mins[i] >= tw->bounds[1][i] || leaf->maxs[i] <= tw->bounds[0][i])
            return false;
    }
    CM_TestInBrushTree(tw, &cm.leafBrushNodes[leaf->leafBrushNode], result);
    return result->allSolid;
}

// The capsule overlaps unless one of the brush's box faces or side planes separates them. The box
// faces are tested separately because the side list is not relied on to include them.
void CM_TestPositionInBrush(const TraceSweep *tw, const CollisionBrush *brush, TraceResult *result)
{
    for (int i = 0; i < 3; i++)
    {
        if (brush->maxs[i] <= tw->bounds[0][i] || brush->mins[i] >= tw->bounds[1][i])
            return;
    }
    for (uint32_t i = 0; i < brush->sideCount; i++)
    {
        const CollisionPlane *plane = brush->sides[i].plane;
        // Pushes the plane out by the capsule's reach, so its middle can be tested as a point. For
        // a floor at height 0 with radius 15 and offsetZ 20 the limit is 35; a vertical wall moves
        // by the radius alone.
        const float dist = plane->dist + tw->radius + std::fabs(plane->normal[2] * tw->offsetZ);
        if (Vec3_Dot(plane->normal, tw->start) - dist > 0.0f)
            return;
    }
    result->fraction = 0.0f;
    result->startSolid = 1;
    result->allSolid = 1;
    result->contents = brush->contents;
    result->surfaceFlags = 0;
}

// Treats the thread's box as an upright capsule too. Two upright capsules are nearest either
// between end spheres or, where their straight parts share a height, straight across, so these two
// tests cover all cases.
void CM_TestCapsuleInBox(TraceResult *result, const TraceSweep *tw)
{
    const CollisionBrush *box = tw->threadInfo.box;
    BoxCapsule capsule;
    CM_BoxAsCapsule(box, &capsule);
    const float *centre = capsule.centre;
    const float boxOffsetZ = capsule.offsetZ;
    const float reach = tw->radius + capsule.radius;

    bool overlap = false;
    // Pairs of sphere centres of the two capsules.
    for (int a = -1; a <= 1 && !overlap; a += 2)
    {
        for (int b = -1; b <= 1 && !overlap; b += 2)
        {
            const Vec3 p = {tw->start[0], tw->start[1], tw->start[2] + a * tw->offsetZ};
            const Vec3 q = {centre[0], centre[1], centre[2] + b * boxOffsetZ};
            overlap = Vec3_SquaredDistance(p, q) < reach * reach;
        }
    }
    if (!overlap)
    {
        // The straight parts side by side.
        const float low = Float_Max(tw->start[2] - tw->offsetZ, centre[2] - boxOffsetZ);
        const float high = Float_Min(tw->start[2] + tw->offsetZ, centre[2] + boxOffsetZ);
        const float dx = tw->start[0] - centre[0], dy = tw->start[1] - centre[1];
        // With sphere centres spanning heights 0 to 40 and 30 to 70, the shared stretch is 30 to
        // 40 and the distance in plan decides.
        overlap = low <= high && dx * dx + dy * dy < reach * reach;
    }
    if (!overlap)
        return;
    result->fraction = 0.0f;
    result->startSolid = 1;
    result->allSolid = 1;
    result->surfaceFlags = 0;
    result->contents = box->contents;
}

// ---------------------------------------------------------------------------
// Point contents

int CM_LeafIndexAtPoint(const Vec3 point)
{
    if (!cm.nodes)
        return 0;
    int nodeNum = 0;
    while (nodeNum >= 0)
    {
        const CollisionNode *node = &cm.nodes[nodeNum];
        const CollisionPlane *plane = node->plane;
        const float d = plane->type < PLANE_NON_AXIAL ? point[plane->type] - plane->dist
                                                       : Vec3_Dot(plane->normal, point) - plane->dist;
        // A point exactly on the plane goes to the front child, so the walk always ends in one
        // leaf.
        nodeNum = d >= 0.0f ? node->children[0] : node->children[1];
    }
    return -1 - nodeNum;
}

int CM_PointContentsInModel(const Vec3 point, CollisionModelId model)
{
    // A number outside the submodel range means the calling thread's box, which has no tree and is
    // tested as a single brush.
    if (model < 0 || static_cast<uint32_t>(model) >= cm.submodelCount)
    {
        // The scratch box: the thread's own brush, not the map's shared one.
        const TraceThreadData *thread = CM_ThreadTraceData();
        if (!thread->box)
            return 0;
        return CM_PointInBrush(point, thread->box) ? thread->box->contents : 0;
    }
    // Model 0 is the world, whose leaf is found by walking the nodes; other models carry one leaf
    // of their own.
    const CollisionLeaf *leaf = model == 0 ? (cm.leafs ? &cm.leafs[CM_LeafIndexAtPoint(point)] : nullptr)
                                           : &cm.submodels[model].leaf;
    if (!leaf || !leaf->leafBrushNode)
        return 0;
    for (int i = 0; i < 3; i++)
    {
        // The comparison is strict, so a point on the leaf's boundary has no contents, though a
        // point on a brush's surface does.
        if (!(point[i] > leaf->mins[i] && point[i] < leaf->maxs[i]))
            return 0;
    }
    return CM_PointContentsInLeafBrushNode(point, &cm.leafBrushNodes[leaf->leafBrushNode]);
}

// Moves the point into the model's space instead of moving the model's brushes. The origin must be
// taken off before the rotation, since the model turns about its own origin.
int CM_PointContentsInPlacedModel(const Vec3 point, CollisionModelId model, const Vec3 origin, const Vec3 angles)
{
    Vec3 local;
    Vec3_Subtract(point, origin, local);
    if (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f)
    {
        Mat33 axis;
        Axis_FromAngles(angles, axis);
        Vec3 rotated;
        Mat33_TransformVec3(axis, local, rotated);
        Vec3_Copy(rotated, local);
    }
    return CM_PointContentsInModel(local, model);
}
