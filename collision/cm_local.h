// Internals of the collision world shared by its source files: the sweep
// record of one trace and the walks the trace and test files call in each
// other.
#pragma once

#include "collision/cm_public.h"

#include <cmath>

// One trace, built on the caller's stack.
struct TraceSweep
{
    Vec3 start; // box centre at start and end (the caller's points plus the box's centre offset)
    Vec3 end;
    Vec3 invDelta; // per axis 1 / (start - end), 0 where they are equal
    Vec3 delta;    // end - start
    float deltaLen;
    float deltaLenSq;
    Vec3 midpoint;
    Vec3 halfDelta;
    Vec3 halfDeltaAbs;
    Vec3 size;      // half-extents of the box
    Vec3 bounds[2]; // box around the whole sweep
    int contents;
    uint8_t isPoint;
    uint8_t axialCullOnly;
    float radius;   // min(size.x, size.z): the capsule's radius
    float offsetZ;  // size.z - radius: half the height of its straight part
    Vec3 radiusOffset;
    float boundingRadius;
    TraceThreadData threadInfo;
};

// The part of a sweep that reaches a tree node.
struct SweepPoint
{
    Vec3 point;
    float fraction;
};

// Below this |t2 - t1| a node plane is crossed near parallel: the whole
// remaining sweep goes to both children (2^-21).
constexpr float CM_PARALLEL_EPSILON = 4.7683716e-07f;

// A box met by a sweep taken as a vertical capsule, as the sweep itself is:
// end spheres of radius min(half x, half z), their centres offsetZ above and
// below the box's centre.
struct BoxCapsule
{
    Vec3 centre;
    float radius;
    float offsetZ;
};

// Loading (cm_load.cpp)
// The world's leaf contents as taken when the map loaded.
struct WorldLeafContents
{
    const CollisionLeaf *leafs; // the leaves they were taken from
    uint32_t leafCount;
    int contents;
};
extern WorldLeafContents cm_worldLeafContents;
// Every contents bit of the world's leaves (brushes and terrain); all bits
// while the map in use is not the one they were taken from. A world trace or
// test whose mask misses it meets nothing. Inline: the world trace's early
// return reads it on every trace.
inline int CM_WorldLeafContents()
{
    const WorldLeafContents &taken = cm_worldLeafContents;
    return taken.leafs == cm.leafs && taken.leafCount == cm.leafCount ? taken.contents : -1;
}

// Traces (cm_trace.cpp)
void CM_SweepThroughBrush(const TraceSweep *tw, const CollisionBrush *brush, TraceResult *result);
void CM_BoxAsCapsule(const CollisionBrush *box, BoxCapsule *out);
// The calling thread's scratch box, taken as a capsule, against the sweep.
void CM_TraceCapsuleThroughBox(const TraceSweep *tw, TraceResult *result);

// Position tests (cm_test.cpp)
void CM_TestInWorld(const TraceSweep *tw, TraceResult *result);
bool CM_TestInLeafBrushes(const CollisionLeaf *leaf, const TraceSweep *tw, TraceResult *result);
void CM_TestPositionInBrush(const TraceSweep *tw, const CollisionBrush *brush, TraceResult *result);
void CM_TestCapsuleInBox(TraceResult *result, const TraceSweep *tw);
// Leaves under a box into list (at most capacity); returns the count.
int CM_CollectBoxLeaves(const Vec3 mins, const Vec3 maxs, int *list, int capacity, bool *overflowed, int *lastLeaf);

// Terrain (cm_terrain.cpp)
// Separating-axis test of the sweep, widened by the swept shape, against a
// terrain tree's box.
bool CM_TraceMissesAabb(const Vec3 origin, const Vec3 halfSize, const TraceSweep *tw);
void CM_TestInLeafTerrain(const TraceSweep *tw, const CollisionLeaf *leaf, TraceResult *result);
void CM_SweepThroughTerrainTree(const CollisionAabbTree *tree, const TraceSweep *tw, TraceResult *result);

// Sweeps shared by the box and sight traces (cm_trace.cpp)
// Slab test of the segment against the box grown by widen on every side
// (the capsule's reach): narrows [enter, leave] to the part inside and
// answers whether any is left.
bool CM_ClipSegmentToBox(const Vec3 mins, const Vec3 maxs, const Vec3 widen, const SweptSegment *segment,
                         float *enter, float *leave);
// Fills everything but threadInfo; returns whether start and end differ.
bool CM_BuildSweep(TraceSweep *tw, const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                   int contentsMask);
// Bumps the calling thread's check counter and copies its record into the sweep.
void CM_TakeThreadRecord(TraceSweep *tw);
// The side CM_SweepSplit says the sweep starts on, without the fractions: 1
// when it runs towards the split's upper side, 0 when it runs the other way
// or along the split.
inline int CM_SweepSplitSide(float t1, float t2)
{
    return t2 - t1 > CM_PARALLEL_EPSILON ? 1 : 0;
}
// Where a sweep from t1 to t2 off a split, widened by offset, crosses it: the
// side it starts on, frac where it leaves that side and frac2 where it enters
// the other (both clamped).
inline int CM_SweepSplit(float t1, float t2, float offset, float *frac, float *frac2)
{
    const float d = t2 - t1;
    const int side = CM_SweepSplitSide(t1, t2);
    if (std::fabs(d) <= CM_PARALLEL_EPSILON)
    {
        *frac2 = 1.0f;
        *frac = 0.0f;
    }
    else
    {
        const float t = d >= 0.0f ? -t1 : t1;
        const float inv = 1.0f / std::fabs(d);
        *frac = (t - offset) * inv;
        *frac2 = (t + offset) * inv;
    }
    if (*frac2 > 1.0f)
        *frac2 = 1.0f;
    if (*frac < 0.0f)
        *frac = 0.0f;
    return side;
}
// The per-axis reach of the swept shape (box half size or capsule radius).
inline float CM_SweepExtent(const TraceSweep *tw, int axis)
{
    return Float_Max(tw->size[axis], tw->radiusOffset[axis]);
}

// Distances of p1 and p2 from a BSP node's plane; returns how far off the
// plane the swept shape reaches (one coordinate on axial planes).
inline float CM_NodePlaneDistances(const TraceSweep *tw, const CollisionPlane *plane, const Vec3 p1, const Vec3 p2,
                                   float *t1, float *t2)
{
    if (plane->type < PLANE_NON_AXIAL)
    {
        *t1 = p1[plane->type] - plane->dist;
        *t2 = p2[plane->type] - plane->dist;
        return CM_SweepExtent(tw, plane->type) + CM_SURFACE_CLIP_EPSILON;
    }
    *t1 = Vec3_Dot(plane->normal, p1) - plane->dist;
    *t2 = Vec3_Dot(plane->normal, p2) - plane->dist;
    return tw->isPoint ? CM_SURFACE_CLIP_EPSILON : tw->boundingRadius + CM_SURFACE_CLIP_EPSILON;
}

// A trace into a placed model: start and end moved by the box's centre
// offset and taken relative to origin, and the box centred on them.
void CM_CentreBoxAtOrigin(const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs, const Vec3 origin,
                          Vec3 localStart, Vec3 localEnd, Vec3 boxMins, Vec3 boxMaxs);

// The brush of a handle's model as this thread sees it (the thread's box copy
// for the scratch box).
const CollisionSubmodel *CM_ThreadModelForHandle(const TraceThreadData *thread, CollisionModelId handle);
