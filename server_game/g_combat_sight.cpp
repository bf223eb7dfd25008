// Sight tests in bulk: many segments inside one region (the reach of a use
// search, the points of an exposure test) share one area query that finds
// the linked entities able to block any of them, and one look at the world's
// brushes and placed static models there. A segment that meets none of their
// bounds is clear without a trace, one that ends inside a box brush it came
// from outside of is blocked without one; the others cost their world trace
// and the few entities of the list. Either way the answer is
// G_SightTracePassed's. A blast gathers once for its whole reach and narrows
// that for each target while nothing has been linked, unlinked or spawned in
// between.
#include "server_game/g_combat.h"

#include "server/sv_game.h"
#include "server_game/g_misc.h"
#include "universal/com_math.h"
#include "animation/xmodel.h"
#include "collision/cm_public.h"
#include "collision/cm_world.h"

#include <algorithm>
#include <cmath>

namespace
{
// Contents of a linked entity that block sight beside the world trace.
constexpr int SIGHT_ENTITY_CONTENTS = 0x2000000 | 0x4000000 | 0x1;
// The segment test's own slack around an entity's bounds.
constexpr float SIGHT_BOUNDS_SLACK = 1.0f;
// The list's number of static model i: below every brush number.
constexpr int STATIC_MODEL_BOUNDS = -1;
// Room around a brush's bounds: a trace hits a brush only where it comes
// within the surface epsilon of all six of its bounding planes (twice that
// leaves room for rounding).
constexpr float SIGHT_BRUSH_SLACK = 2.0f * CM_SURFACE_CLIP_EPSILON;

bool BoxesMeet(const float *minsA, const float *maxsA, const float *minsB, const float *maxsB, float slack)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (minsA[axis] - slack > maxsB[axis] || maxsA[axis] + slack < minsB[axis])
            return false;
    }
    return true;
}

void AddWorldBounds(SightBlockers *blockers, int brush, const float *mins, const float *maxs, bool isBox)
{
    if (blockers->worldCount == SIGHT_WORLD_BOUNDS)
    {
        blockers->worldUnbounded = true;
        return;
    }
    Vec3_Copy(mins, blockers->worldMins[blockers->worldCount]);
    Vec3_Copy(maxs, blockers->worldMaxs[blockers->worldCount]);
    blockers->worldIsBox[blockers->worldCount] = isBox;
    blockers->worldBrush[blockers->worldCount] = brush;
    ++blockers->worldCount;
}

// A brush lies in every leaf it crosses: it is listed once.
bool HasWorldBrush(const SightBlockers *blockers, int brush)
{
    for (int i = 0; i < blockers->worldCount; ++i)
    {
        if (blockers->worldBrush[i] == brush)
            return true;
    }
    return false;
}

// The brushes under a leaf's brush-tree node that have the mask and come
// near the gathered box, walked as the traces walk the tree.
void GatherLeafBrushes(SightBlockers *blockers, const LeafBrushNode *node, int depth)
{
    while (!blockers->worldUnbounded)
    {
        if (depth > 64)
        {
            blockers->worldUnbounded = true;
            return;
        }
        if (!(node->contents & blockers->contentsMask))
            return;
        if (node->leafBrushCount > 0)
        {
            for (int i = 0; i < node->leafBrushCount; ++i)
            {
                const int number = node->brushes[i];
                const CollisionBrush *brush = &cm.brushes[number];
                if ((brush->contents & blockers->contentsMask) &&
                    BoxesMeet(brush->mins, brush->maxs, blockers->mins, blockers->maxs, SIGHT_BRUSH_SLACK) &&
                    !HasWorldBrush(blockers, number))
                    AddWorldBounds(blockers, number, brush->mins, brush->maxs, brush->sideCount == 0);
            }
            return;
        }
        if (node->leafBrushCount < 0)
            GatherLeafBrushes(blockers, node + 1, depth + 1);
        if (!node->childOffset[0] || !node->childOffset[1])
        {
            // An empty leaf has no children; anything else the walk cannot
            // read is left to the traces.
            if (node->leafBrushCount != 0 || node->childOffset[0] || node->childOffset[1])
                blockers->worldUnbounded = true;
            return;
        }
        GatherLeafBrushes(blockers, node + node->childOffset[0], depth + 1);
        node += node->childOffset[1];
        ++depth;
    }
}

// The map's placed models block the world's sight test as its brushes do.
// Their traces look only inside their bounds: those, grown for rounding, go
// in the list as brushes that are not boxes (a segment near one is traced).
void GatherStaticModelBounds(SightBlockers *blockers)
{
    for (uint32_t i = 0; i < cm.staticModelCount && !blockers->worldUnbounded; ++i)
    {
        const CollisionStaticModel &placed = cm.staticModels[i];
        if (!placed.model || !(placed.model->contents & blockers->contentsMask))
            continue;
        float mins[3];
        float maxs[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            mins[axis] = placed.absmin[axis] - SIGHT_BOUNDS_SLACK;
            maxs[axis] = placed.absmax[axis] + SIGHT_BOUNDS_SLACK;
        }
        if (BoxesMeet(mins, maxs, blockers->mins, blockers->maxs, SIGHT_BRUSH_SLACK))
            AddWorldBounds(blockers, STATIC_MODEL_BOUNDS - static_cast<int>(i), mins, maxs, false);
    }
}

void GatherWorldBounds(SightBlockers *blockers)
{
    blockers->worldUnbounded = false;
    blockers->worldCount = 0;
    if (!cm.nodes)
        return; // no world to trace
    float mins[3];
    float maxs[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        mins[axis] = blockers->mins[axis] - SIGHT_BRUSH_SLACK;
        maxs[axis] = blockers->maxs[axis] + SIGHT_BRUSH_SLACK;
    }
    int leaves[MAX_CM_LEAVES_TOUCHED];
    int lastLeaf = 0;
    bool overflowed = false;
    const int count = CM_LeavesTouchingBox(mins, maxs, leaves, &lastLeaf, &overflowed);
    if (overflowed)
    {
        blockers->worldUnbounded = true;
        return;
    }
    for (int i = 0; i < count && !blockers->worldUnbounded; ++i)
    {
        const CollisionLeaf *leaf = &cm.leafs[leaves[i]];
        if (leaf->terrainContents & blockers->contentsMask)
            blockers->worldUnbounded = true;
        else if ((leaf->brushContents & blockers->contentsMask) && leaf->leafBrushNode)
            GatherLeafBrushes(blockers, &cm.leafBrushNodes[leaf->leafBrushNode], 0);
    }
    GatherStaticModelBounds(blockers);
}

// Lists the entity when it is linked, has contents of the mask and its
// bounds come near the gathered box.
void KeepIfBlocking(SightBlockers *blockers, int number)
{
    const gentity &e = g_entities[number];
    if (!e.inUse || !e.linked || !(e.contents & blockers->contentsMask))
        return;
    if (BoxesMeet(blockers->mins, blockers->maxs, e.absmin, e.absmax, SIGHT_BOUNDS_SLACK + 1.0f))
        blockers->list[blockers->count++] = static_cast<uint16_t>(number);
}

// Whether a point sweep stays outside one of the box's faces all the way, as
// the brush sweep decides before anything else: then that brush cannot stop
// it, however close the segment comes.
bool PointSweepOffBoxFace(const float *start, const float *end, const float *mins, const float *maxs)
{
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2])
        return false; // a position test, not a sweep
    for (int axis = 0; axis < 3; ++axis)
    {
        const float below1 = (start[axis] - mins[axis]) * -1.0f;
        const float below2 = (end[axis] - mins[axis]) * -1.0f;
        const float above1 = start[axis] - maxs[axis];
        const float above2 = end[axis] - maxs[axis];
        if (below1 > 0.0f && (below2 >= below1 || below2 >= CM_SURFACE_CLIP_EPSILON))
            return true;
        if (above1 > 0.0f && (above2 >= above1 || above2 >= CM_SURFACE_CLIP_EPSILON))
            return true;
    }
    return false;
}

// Coordinates inside this keep the brush sweep's entry fraction of a segment
// ending in a box clear of 1 by far more than its rounding.
constexpr float SIGHT_EXACT_REACH = 65536.0f;

// Whether a point sweep from outside a box brush ends inside it or on its
// surface: the brush sweep then always reports a hit before the end, so the
// sight is blocked whatever else the trace meets.
bool PointSweepEndsInBox(const float *start, const float *end, const float *mins, const float *maxs)
{
    bool startOutside = false;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!(std::fabs(start[axis]) < SIGHT_EXACT_REACH && std::fabs(end[axis]) < SIGHT_EXACT_REACH))
            return false;
        if (!(end[axis] >= mins[axis] && end[axis] <= maxs[axis]))
            return false;
        startOutside |= (start[axis] - mins[axis]) * -1.0f > 0.0f || start[axis] - maxs[axis] > 0.0f;
    }
    return startOutside;
}

// The three slabs at once: the same divisions as one axis at a time, an axis
// that barely moves tested by where it starts, and a slab bound that comes
// out not a number taking no part (as the comparisons of a scalar pass
// ignore it).
bool SegmentNearBoxLanes(__m128 s, __m128 d, float length, const float *mins, const float *maxs, float slack)
{
    const __m128 grow = _mm_set1_ps(slack);
    const __m128 lo = _mm_sub_ps(Vec3_Lanes(mins), grow);
    const __m128 hi = _mm_add_ps(Vec3_Lanes(maxs), grow);
    const __m128 still = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), d), _mm_set1_ps(1e-6f));
    if (_mm_movemask_ps(_mm_and_ps(still, _mm_or_ps(_mm_cmplt_ps(s, lo), _mm_cmpgt_ps(s, hi)))) & 7)
        return false;
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 divisor = _mm_or_ps(_mm_andnot_ps(still, d), _mm_and_ps(still, one));
    const __m128 t0 = _mm_div_ps(_mm_sub_ps(lo, s), divisor);
    const __m128 t1 = _mm_div_ps(_mm_sub_ps(hi, s), divisor);
    const __m128 swap = _mm_cmpgt_ps(t0, t1);
    __m128 in = _mm_or_ps(_mm_and_ps(swap, t1), _mm_andnot_ps(swap, t0));
    __m128 out = _mm_or_ps(_mm_and_ps(swap, t0), _mm_andnot_ps(swap, t1));
    // The fourth lane never moves: it takes no part either.
    const __m128 skipIn = _mm_or_ps(still, _mm_cmpunord_ps(in, in));
    const __m128 skipOut = _mm_or_ps(still, _mm_cmpunord_ps(out, out));
    in = _mm_or_ps(_mm_andnot_ps(skipIn, in), _mm_and_ps(skipIn, _mm_set1_ps(-INFINITY)));
    out = _mm_or_ps(_mm_andnot_ps(skipOut, out), _mm_and_ps(skipOut, _mm_set1_ps(INFINITY)));
    in = _mm_max_ps(in, _mm_movehl_ps(in, in));
    out = _mm_min_ps(out, _mm_movehl_ps(out, out));
    const float enter = std::max(0.0f, std::max(_mm_cvtss_f32(in), _mm_cvtss_f32(_mm_shuffle_ps(in, in, 1))));
    // (length first: a length not a number leaves nothing out, as in one
    // axis at a time.)
    const float leave = std::min(length, std::min(_mm_cvtss_f32(out), _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1))));
    return !(enter > leave);
}

bool SegmentNearBox(const float *start, const float *end, const float *mins, const float *maxs, float slack)
{
    const __m128 s = Vec3_Lanes(start);
    return SegmentNearBoxLanes(s, _mm_sub_ps(Vec3_Lanes(end), s), 1.0f, mins, maxs, slack);
}

// True when nothing gathered comes near the segment, so no trace can hit.
// Only the trace's own pass entity is left out: the world trace meets the
// second skipped one.
bool SegmentClearOfGathered(const SightBlockers *blockers, const float *start, const float *end, int skipEntity)
{
    if (blockers->worldUnbounded)
        return false;
    for (int i = 0; i < blockers->worldCount; ++i)
    {
        if (SegmentNearBox(start, end, blockers->worldMins[i], blockers->worldMaxs[i], SIGHT_BRUSH_SLACK) &&
            !PointSweepOffBoxFace(start, end, blockers->worldMins[i], blockers->worldMaxs[i]))
            return false;
    }
    for (int k = 0; k < blockers->count; ++k)
    {
        const int i = blockers->list[k];
        if (i == skipEntity)
            continue;
        const gentity &e = g_entities[i];
        if (SegmentNearBox(start, end, e.absmin, e.absmax, SIGHT_BOUNDS_SLACK + 1.0f))
            return false;
    }
    return true;
}
} // namespace

bool G_SegmentNearBox(const float *start, const float *delta, float length, const float *mins, const float *maxs,
                      float slack)
{
    return SegmentNearBoxLanes(Vec3_Lanes(start), Vec3_Lanes(delta), length, mins, maxs, slack);
}

void G_GatherSightBlockers(SightBlockers *blockers, const float *mins, const float *maxs, int contentsMask)
{
    Vec3_Copy(mins, blockers->mins);
    Vec3_Copy(maxs, blockers->maxs);
    blockers->contentsMask = contentsMask;
    blockers->count = 0;
    GatherWorldBounds(blockers);
    blockers->linkChanges = G_EntityLinkChanges();
    // The world trace meets linked entities of any contents of the mask, the
    // sight test's own pass those of the blocking kinds: with none of those
    // asked for, both are gathered all the same (the bounds test needs them).
    // The area query takes every linked entity near the box whatever contents
    // it was linked with (a script may have changed them since): the
    // entities' own fields decide.
    float near[2][3];
    for (int axis = 0; axis < 3; ++axis)
    {
        near[0][axis] = mins[axis] - (SIGHT_BOUNDS_SLACK + 2.0f);
        near[1][axis] = maxs[axis] + (SIGHT_BOUNDS_SLACK + 2.0f);
    }
    int listed[MAX_GENTITIES];
    const int count = G_AreaEntities(near[0], near[1], listed, MAX_GENTITIES, -1);
    for (int k = 0; k < count; ++k)
        KeepIfBlocking(blockers, listed[k]);
}

void G_NarrowSightBlockers(SightBlockers *blockers, const SightBlockers *wide, const float *mins, const float *maxs)
{
    bool inside = !wide->worldUnbounded && wide->linkChanges == G_EntityLinkChanges();
    for (int axis = 0; axis < 3 && inside; ++axis)
        inside = mins[axis] >= wide->mins[axis] && maxs[axis] <= wide->maxs[axis];
    if (!inside)
    {
        G_GatherSightBlockers(blockers, mins, maxs, wide->contentsMask);
        return;
    }
    Vec3_Copy(mins, blockers->mins);
    Vec3_Copy(maxs, blockers->maxs);
    blockers->contentsMask = wide->contentsMask;
    blockers->linkChanges = wide->linkChanges;
    blockers->worldUnbounded = false;
    blockers->worldCount = 0;
    for (int i = 0; i < wide->worldCount; ++i)
    {
        if (BoxesMeet(wide->worldMins[i], wide->worldMaxs[i], mins, maxs, SIGHT_BRUSH_SLACK))
            AddWorldBounds(blockers, wide->worldBrush[i], wide->worldMins[i], wide->worldMaxs[i], wide->worldIsBox[i]);
    }
    blockers->count = 0;
    for (int k = 0; k < wide->count; ++k)
        KeepIfBlocking(blockers, wide->list[k]);
}

bool G_SightPassedAmong(const SightBlockers *blockers, const float *start, const float *end, int skipEntity,
                        int skipEntity2)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        // Outside the gathered region the list may miss a blocker.
        if (!(start[axis] >= blockers->mins[axis] && start[axis] <= blockers->maxs[axis] &&
              end[axis] >= blockers->mins[axis] && end[axis] <= blockers->maxs[axis]))
            return G_SightTracePassed(start, end, skipEntity, skipEntity2, blockers->contentsMask);
    }
    if (SegmentClearOfGathered(blockers, start, end, skipEntity))
        return true;
    if (!blockers->worldUnbounded)
    {
        for (int i = 0; i < blockers->worldCount; ++i)
        {
            if (blockers->worldIsBox[i] &&
                PointSweepEndsInBox(start, end, blockers->worldMins[i], blockers->worldMaxs[i]))
                return false;
        }
    }
    if (G_SightBlockedByWorld(start, end, blockers->contentsMask))
        return false;
    if (!(blockers->contentsMask & SIGHT_ENTITY_CONTENTS))
        return true;
    for (int k = 0; k < blockers->count; ++k)
    {
        const int i = blockers->list[k];
        if (i == skipEntity || i == skipEntity2)
            continue;
        if (SV_SegmentHitsEntity(start, end, i))
            return false;
    }
    return true;
}
