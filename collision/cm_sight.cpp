// Sight traces: whether the swept capsule is blocked between two points, and
// by what. They walk the box trace's structures with its capsule but keep no
// fraction or surface, use no surface gap against brushes, and stop at the
// first blocker. The result can come back as a hint: the brush that blocked
// last time is tried first.
#include "collision/cm_local.h"
#include "collision/cm_world.h"

namespace
{

// Narrows the interval of sweep fractions spent inside the brush, starting from the whole sweep at
// 0 to 1: first by the bounds, then by each sloped side. The brush blocks when some interval
// survives.
int CM_SightThroughBrush(const TraceSweep *tw, const CollisionBrush *brush)
{
    float enter = 0.0f, leave = 1.0f;
    // The cast needs TraceSweep to begin with the same start, end and invDelta members as
    // SweptSegment.
    if (!CM_ClipSegmentToBox(brush->mins, brush->maxs, tw->radiusOffset, reinterpret_cast<const SweptSegment *>(tw),
                             &enter, &leave))
        return SIGHT_CLEAR;
    for (uint32_t i = 0; i < brush->sideCount; i++)
    {
        const CollisionPlane *plane = brush->sides[i].plane;
        // The side moves out by the capsule's radius and by its vertical offset along the normal,
        // so the centre line can be tested alone. With radius 15, offsetZ 20 and a normal z of
        // 0.6, it moves 15 + 12 = 27 units.
        const float dist = plane->dist + tw->radius + std::fabs(plane->normal[2] * tw->offsetZ);
        const float d1 = Vec3_Dot(tw->start, plane->normal) - dist;
        const float d2 = Vec3_Dot(tw->end, plane->normal) - dist;
        if (d1 > 0.0f)
        {
            if (d2 > 0.0f)
                return SIGHT_CLEAR;
            // The sweep goes in through this side: d1 = 6 and d2 = -2 give f = 0.75. The latest
            // entry over all sides counts.
            const float f = d1 / (d1 - d2);
            if (f > enter)
            {
                if (f >= leave)
                    return SIGHT_CLEAR;
                enter = f;
            }
        }
        else if (d2 > 0.0f)
        {
            // Here the sweep goes out: d1 = -2 and d2 = 6 give f = 0.25, and the earliest exit
            // counts. A start exactly on the plane gives 0, which is not past enter, so a sweep
            // moving off a face is clear.
            const float f = d1 / (d1 - d2);
            if (f < leave)
            {
                if (f <= enter)
                    return SIGHT_CLEAR;
                leave = f;
            }
        }
    }
    // One is added so that brush 0 still differs from SIGHT_CLEAR, which callers test as false.
    // The same number works as a hint.
    return static_cast<int>(brush - cm.brushes) + 1;
}

// Recurses for the first part of a split segment and loops for the rest. p1 and p2 only steer the
// walk; the brush tests use the whole sweep in tw.
int CM_SightThroughBrushTree(const TraceSweep *tw, const LeafBrushNode *node, const Vec3 p1In, const Vec3 p2)
{
    Vec3 p1;
    Vec3_Copy(p1In, p1);
    // A node's contents combine those of every brush below it, so a subtree with nothing in the
    // mask is dropped here.
    while (node->contents & tw->contents)
    {
        if (node->leafBrushCount > 0)
        {
            for (int i = 0; i < node->leafBrushCount; i++)
            {
                const CollisionBrush *brush = &cm.brushes[node->brushes[i]];
                if (!(brush->contents & tw->contents))
                    continue;
                if (const int hit = CM_SightThroughBrush(tw, brush))
                    return hit;
            }
            return SIGHT_CLEAR;
        }
        if (node->leafBrushCount < 0)
        {
            // Straddling brushes belong to neither child, so their subtree, stored right after
            // this node, is tried before the split is looked at.
            if (const int hit = CM_SightThroughBrushTree(tw, node + 1, p1, p2))
                return hit;
        }
        if (node->leafBrushCount == 0 && !node->childOffset[0])
            return SIGHT_CLEAR; // an empty leaf
        const int axis = node->axis;
        const float t1 = p1[axis] - node->dist;
        const float t2 = p2[axis] - node->dist;
        // range is the empty gap beside the split, so a gap wider than the sweep makes offset
        // negative: an extent of 15 with a range of 20 gives -4.875.
        const float offset = CM_SweepExtent(tw, axis) + CM_SURFACE_CLIP_EPSILON - node->range;
        const float tMin = Float_Min(t1, t2), tMax = Float_Max(t1, t2);
        if (tMin >= offset)
        {
            // Both tests can hold only when offset is not positive. With offset -4.875, distances
            // 2 and -3 stay inside the gap and reach neither child.
            if (tMax <= -offset)
                return SIGHT_CLEAR;
            node += node->childOffset[0];
        }
        else if (tMax <= -offset)
            node += node->childOffset[1];
        else
        {
            float frac, frac2;
            const int side = CM_SweepSplit(t1, t2, offset, &frac, &frac2);
            Vec3 mid, next;
            // The first part ends at frac2 and the second begins at frac. Both points must be
            // taken before p1 is overwritten below.
            Vec3_Lerp(p1, p2, frac2, mid);
            Vec3_Lerp(p1, p2, frac, next);
            if (const int hit = CM_SightThroughBrushTree(tw, node + node->childOffset[side], p1, mid))
                return hit;
            Vec3_Copy(next, p1);
            node += node->childOffset[1 - side];
        }
    }
    return SIGHT_CLEAR;
}

int CM_SightThroughLeafBrushes(const TraceSweep *tw, const CollisionLeaf *leaf)
{
    if (!leaf->leafBrushNode)
        return SIGHT_CLEAR;
    Vec3 mins, maxs;
    for (int i = 0; i < 3; i++)
    {
        // Growing the leaf by the sweep's extents lets the bounds test treat the capsule as a
        // plain segment.
        mins[i] = leaf->mins[i] - CM_SweepExtent(tw, i);
        maxs[i] = leaf->maxs[i] + CM_SweepExtent(tw, i);
    }
    if (CM_TraceMissesBounds(mins, maxs, reinterpret_cast<const SweptSegment *>(tw), 1.0f))
        return SIGHT_CLEAR;
    return CM_SightThroughBrushTree(tw, &cm.leafBrushNodes[leaf->leafBrushNode], tw->start, tw->end);
}

// Brushes are tried before terrain, and either is skipped when the leaf holds none of the wanted
// contents.
int CM_SightThroughLeaf(const TraceSweep *tw, const CollisionLeaf *leaf)
{
    if (tw->contents & leaf->brushContents)
    {
        if (const int hit = CM_SightThroughLeafBrushes(tw, leaf))
            return hit;
    }
    if (!(tw->contents & leaf->terrainContents))
        return SIGHT_CLEAR;
    // The terrain walk is the box trace's, into a result kept here.
    TraceResult result;
    CM_ClearTraceResult(&result);
    for (int i = 0; i < leaf->collAabbCount; i++)
    {
        const CollisionAabbTree *tree = &cm.aabbTrees[leaf->firstCollAabbIndex + i];
        CM_SweepThroughTerrainTree(tree, tw, &result);
        // Terrain hits are numbered after the brushes: with 100 brushes, tree 0 returns 101. Such
        // a number fails the hint's range check in CM_SightTraceInModel, so passing it back does
        // no harm. startSolid is tested too, since a sweep may begin inside without lowering the
        // fraction.
        if (result.fraction != 1.0f || result.startSolid)
            return cm.brushCount + leaf->firstCollAabbIndex + i + 1;
    }
    return SIGHT_CLEAR;
}

int CM_SightThroughNodes(const TraceSweep *tw, int nodeNum, const Vec3 p1In, const Vec3 p2)
{
    Vec3 p1;
    Vec3_Copy(p1In, p1);
    for (;;)
    {
        // Negative children are leaves: -1 is leaf 0 and -5 is leaf 4.
        if (nodeNum < 0)
            return CM_SightThroughLeaf(tw, &cm.leafs[-1 - nodeNum]);
        const CollisionNode *node = &cm.nodes[nodeNum];
        float t1, t2;
        const float offset = CM_NodePlaneDistances(tw, node->plane, p1, p2, &t1, &t2);
        if (Float_Min(t1, t2) >= offset)
        {
            nodeNum = node->children[0];
            continue;
        }
        if (Float_Max(t1, t2) <= -offset)
        {
            nodeNum = node->children[1];
            continue;
        }
        float frac, frac2;
        const int side = CM_SweepSplit(t1, t2, offset, &frac, &frac2);
        Vec3 mid, next;
        Vec3_Lerp(p1, p2, frac2, mid);
        Vec3_Lerp(p1, p2, frac, next);
        // A clear first part only means the walk goes on with the other child from next to p2.
        if (const int hit = CM_SightThroughNodes(tw, node->children[side], p1, mid))
            return hit;
        Vec3_Copy(next, p1);
        nodeNum = node->children[1 - side];
    }
}

// The box trace's capsule-against-box walk, asked only whether it meets the
// box before the sweep's end.
int CM_SightTraceCapsuleThroughBox(const TraceSweep *tw)
{
    TraceResult result;
    CM_ClearTraceResult(&result);
    CM_TraceCapsuleThroughBox(tw, &result);
    return result.fraction < 1.0f || result.startSolid ? SIGHT_BLOCKED_BY_BOX : SIGHT_CLEAR;
}

} // namespace

// Returns SIGHT_CLEAR or a nonzero blocker number. Note the parameter order: the hint and both end
// points stand between mins and maxs.
int CM_SightTraceInModel(const Vec3 mins, int hint, const Vec3 start, const Vec3 end, const Vec3 maxs,
                         CollisionModelId model, int contentsMask)
{
    TraceSweep tw;
    CM_BuildSweep(&tw, start, end, mins, maxs, contentsMask);
    // Has to come before the scratch box is read through tw.threadInfo.
    CM_TakeThreadRecord(&tw);
    // Every handle outside the submodels lands here, negative ones included, and is traced against
    // the thread's scratch box.
    if (model < 0 || static_cast<uint32_t>(model) >= cm.submodelCount)
    {
        if (!(contentsMask & tw.threadInfo.box->contents))
            return SIGHT_CLEAR;
        return CM_SightTraceCapsuleThroughBox(&tw);
    }
    // An inline model has a single leaf of its own, so no node walk is needed.
    if (model != 0)
        return CM_SightThroughLeaf(&tw, &cm.submodels[model].leaf);
    if (!cm.nodes)
        return SIGHT_CLEAR;
    // The hint brush counts only when the query could see it at all.
    if (hint > 0 && hint <= cm.brushCount && (cm.brushes[hint - 1].contents & contentsMask))
    {
        // A hint that no longer blocks costs one brush test, and the full walk follows.
        if (const int hit = CM_SightThroughBrush(&tw, &cm.brushes[hint - 1]))
            return hit;
    }
    return CM_SightThroughNodes(&tw, 0, tw.start, tw.end);
}

int CM_SightTraceInPlacedModel(const Vec3 origin, const Vec3 start, const Vec3 end, const Vec3 mins,
                               const Vec3 maxs, CollisionModelId model, int contentsMask, const Vec3 angles)
{
    Vec3 s, e, boxMins, boxMaxs;
    CM_CentreBoxAtOrigin(start, end, mins, maxs, origin, s, e, boxMins, boxMaxs);
    if (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f)
    {
        Mat33 axis;
        Axis_FromAngles(angles, axis);
        // The rotation goes through a temporary so that its input is not overwritten while it is
        // still being read.
        Vec3 rotated;
        Mat33_TransformVec3(axis, s, rotated);
        Vec3_Copy(rotated, s);
        Mat33_TransformVec3(axis, e, rotated);
        Vec3_Copy(rotated, e);
    }
    // Only the end points were rotated; the box keeps its axes. No hint is passed on.
    return CM_SightTraceInModel(boxMins, 0, s, e, boxMaxs, model, contentsMask);
}
