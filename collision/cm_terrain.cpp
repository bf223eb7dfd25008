// Terrain collision: the triangle partitions under a leaf's bounding-box
// trees. The trace capsule is swept against the triangles' faces, edges and
// vertices and the partitions' vertical borders; the walkable-edge bits decide
// whether an edge hit can be stood on. Position tests ask whether the capsule
// overlaps a triangle. Each partition is tested at most once per trace, by the
// stamps in the calling thread's trace record.
#include "collision/cm_local.h"

#include <cfloat>

namespace
{

// Surface gap terrain keeps from a trace, as brushes do.
constexpr float kEpsilon = CM_SURFACE_CLIP_EPSILON;

// The corners point straight into the map's shared vertex array, so a Triangle costs nothing to
// build and must not outlive those vertices.
struct Triangle
{
    const float *v[3]; // A, B, C
};

Triangle CM_TerrainTriangle(int tri)
{
    // The triangle number counts across the whole map, with three 16-bit vertex indices for each;
    // triangle 4 reads entries 12, 13 and 14.
    const uint16_t *index = &cm.triIndices[3 * tri];
    return {{cm.verts[index[0]], cm.verts[index[1]], cm.verts[index[2]]}};
}

// Edge k of triangle tri: 0 the edge B-C, 1 A-C, 2 A-B.
bool CM_TerrainEdgeIsWalkable(int tri, int edge)
{
    // The bits are packed three to a triangle with no padding, so a triangle's bits can straddle
    // two bytes. Triangle 5, edge 1 is bit 16: byte 2, lowest bit.
    const int bit = 3 * tri + edge;
    return (cm.triEdgeIsWalkable[bit >> 3] >> (bit & 7)) & 1;
}

// (A - C) x (A - B): the face normal, unnormalised.
void CM_TriangleNormal(const Triangle &t, Vec3 out)
{
    // The order of the corners decides which side is the front, and the sweeps ignore triangles
    // approached from behind. With A (0,0,0), B (1,0,0) and C (0,1,0) the result is (0,0,-1). Its
    // length is twice the area, so it is zero for a degenerate triangle.
    Vec3 ac, ab;
    Vec3_Subtract(t.v[0], t.v[2], ac);
    Vec3_Subtract(t.v[0], t.v[1], ab);
    Vec3_Cross(ac, ab, out);
}

// Whether p (on or near the triangle's plane) lies inside it: the three edge
// products share one sign, whichever way the triangle winds.
bool CM_PointInTriangle(const Triangle &t, const Vec3 normal, const Vec3 p)
{
    // Only the signs matter, so the normal need not be unit length. A zero normal would make all
    // three products zero and let any point pass; callers therefore drop degenerate triangles
    // first.
    float sides[3];
    for (int i = 0; i < 3; i++)
    {
        const float *a = t.v[i];
        const float *b = t.v[(i + 1) % 3];
        Vec3 edge, toPoint, cross;
        Vec3_Subtract(b, a, edge);
        Vec3_Subtract(p, a, toPoint);
        Vec3_Cross(edge, toPoint, cross);
        sides[i] = Vec3_Dot(cross, normal);
    }
    // Zero satisfies both signs, so a point exactly on an edge or corner counts as inside and two
    // triangles sharing an edge leave no crack between them.
    return (sides[0] >= 0.0f && sides[1] >= 0.0f && sides[2] >= 0.0f) ||
           (sides[0] <= 0.0f && sides[1] <= 0.0f && sides[2] <= 0.0f);
}

// The point of the triangle nearest p (vertex, edge or face region).
void CM_ClosestPointOnTriangle(const Triangle &t, const Vec3 p, Vec3 out)
{
    const float *a = t.v[0], *b = t.v[1], *c = t.v[2];
    Vec3 ab, ac, ap;
    Vec3_Subtract(b, a, ab);
    Vec3_Subtract(c, a, ac);
    Vec3_Subtract(p, a, ap);
    // The six dot products d1 to d6 place p along AB and AC as seen from A, B and C. The regions
    // are tried corners before the edges that meet there, and each later test relies on the
    // earlier ones having failed.
    const float d1 = Vec3_Dot(ab, ap), d2 = Vec3_Dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
    {
        Vec3_Copy(a, out);
        return;
    }
    Vec3 bp;
    Vec3_Subtract(p, b, bp);
    const float d3 = Vec3_Dot(ab, bp), d4 = Vec3_Dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3)
    {
        Vec3_Copy(b, out);
        return;
    }
    // vc, vb and va are the unnormalised weights of C, B and A for p's projection. A weight that
    // is zero or negative means p lies on or beyond the edge opposite that corner.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
    {
        // d1 - d3 equals the squared length of AB, so the quotient is the position along the edge.
        // With A (0,0,0), B (4,0,0), C (0,4,0) and p (1,-2,0), d1 is 4 and d3 is -12, giving 4 /
        // 16 = 0.25 and the point (1,0,0).
        Vec3_MultiplyAdd(a, d1 / (d1 - d3), ab, out);
        return;
    }
    Vec3 cp;
    Vec3_Subtract(p, c, cp);
    const float d5 = Vec3_Dot(ab, cp), d6 = Vec3_Dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
    {
        Vec3_Copy(c, out);
        return;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
    {
        Vec3_MultiplyAdd(a, d2 / (d2 - d6), ac, out);
        return;
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
    {
        Vec3 bc;
        Vec3_Subtract(c, b, bc);
        // The two terms of the divisor add up to the squared length of BC, so this is again a
        // position from 0 at B to 1 at C.
        Vec3_MultiplyAdd(b, (d4 - d3) / ((d4 - d3) + (d5 - d6)), bc, out);
        return;
    }
    // Inside the face the weights are scaled to sum to one. A's share is never added by itself:
    // starting from A and moving along AB and AC leaves it implied.
    const float denom = 1.0f / (va + vb + vc);
    Vec3 q;
    Vec3_MultiplyAdd(a, vb * denom, ab, q);
    Vec3_MultiplyAdd(q, vc * denom, ac, out);
}

// Squared distance between the segments p1-q1 and p2-q2.
float CM_SegmentSegmentDistanceSq(const Vec3 p1, const Vec3 q1, const Vec3 p2, const Vec3 q2)
{
    Vec3 d1, d2, r;
    Vec3_Subtract(q1, p1, d1);
    Vec3_Subtract(q2, p2, d2);
    Vec3_Subtract(p1, p2, r);
    const float a = Vec3_Dot(d1, d1), e = Vec3_Dot(d2, d2), f = Vec3_Dot(d2, r);
    float s, t;
    // a and e are squared lengths. Segments too short to divide by are treated as points, which
    // leaves one parameter, or none, to solve for.
    if (a <= FLT_EPSILON && e <= FLT_EPSILON)
        return Vec3_Dot(r, r);
    if (a <= FLT_EPSILON)
    {
        s = 0.0f;
        t = Float_Clamp(f / e, 0.0f, 1.0f);
    }
    else
    {
        const float c = Vec3_Dot(d1, r);
        if (e <= FLT_EPSILON)
        {
            t = 0.0f;
            s = Float_Clamp(-c / a, 0.0f, 1.0f);
        }
        else
        {
            const float b = Vec3_Dot(d1, d2);
            const float denom = a * e - b * b;
            // A zero denominator means the segments are parallel; any s then serves as a start,
            // and t is worked out from it below.
            s = denom != 0.0f ? Float_Clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
            t = (b * s + f) / e;
            // s was best for the unclamped t, so once t is clamped to an end s must be solved
            // again for that end. For (0,0,0)-(10,0,0) against (4,1,0)-(4,5,0), t comes out at
            // -0.25, is clamped to 0, and s is recomputed as 40 / 100 = 0.4, giving a squared
            // distance of 1.
            if (t < 0.0f)
            {
                t = 0.0f;
                s = Float_Clamp(-c / a, 0.0f, 1.0f);
            }
            else if (t > 1.0f)
            {
                t = 1.0f;
                s = Float_Clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    Vec3 c1, c2;
    Vec3_MultiplyAdd(p1, s, d1, c1);
    Vec3_MultiplyAdd(p2, t, d2, c2);
    return Vec3_SquaredDistance(c1, c2);
}

// Whether the segment a-b comes closer to the triangle than the radius. The nearest approach is a
// crossing of the face, an end of the segment above the face, or the segment against an edge, and
// these are tried in that order. A distance of exactly the radius is not near.
bool CM_SegmentNearTriangle(const Triangle &t, const Vec3 a, const Vec3 b, float radiusSq)
{
    Vec3 normal;
    CM_TriangleNormal(t, normal);
    // A degenerate triangle has no plane to measure from, so it skips the face tests and is judged
    // by its edges alone.
    if (Vec3_NormalizeAndLength(normal) > 0.0f)
    {
        const float da = Vec3_Dot(normal, a) - Vec3_Dot(normal, t.v[0]);
        const float db = Vec3_Dot(normal, b) - Vec3_Dot(normal, t.v[0]);
        if ((da < 0.0f && db > 0.0f) || (da > 0.0f && db < 0.0f))
        {
            Vec3 along, crossing;
            Vec3_Subtract(b, a, along);
            // da and db are signed plane distances of opposite sign, so the quotient lies between
            // 0 and 1. With da = 2 and db = -6 the crossing is a quarter of the way from a to b.
            Vec3_MultiplyAdd(a, da / (da - db), along, crossing);
            if (CM_PointInTriangle(t, normal, crossing))
                return true;
        }
        else if (da * da >= radiusSq && db * db >= radiusSq)
            return false;
        const float *ends[2] = {a, b};
        const float dists[2] = {da, db};
        for (int i = 0; i < 2; i++)
        {
            if (dists[i] * dists[i] >= radiusSq)
                continue;
            Vec3 projected;
            // The normal has unit length by now, so stepping back by the signed distance lands on
            // the plane.
            Vec3_MultiplyAdd(ends[i], -dists[i], normal, projected);
            if (CM_PointInTriangle(t, normal, projected))
                return true;
        }
    }
    for (int i = 0; i < 3; i++)
    {
        if (CM_SegmentSegmentDistanceSq(a, b, t.v[i], t.v[(i + 1) % 3]) < radiusSq)
            return true;
    }
    return false;
}

// Writes to the result only on an overlap, and then leaves surface flags, contents and material to
// CM_TestInLeafTerrain, which knows the tree's material. Merely touching at the radius is not an
// overlap, so a bare point (radius and offsetZ both 0) never tests solid here.
bool CM_TestCapsuleInTriangle(const Triangle &t, const TraceSweep *tw, TraceResult *result)
{
    const float radiusSq = tw->radius * tw->radius;
    bool overlap;
    if (tw->offsetZ == 0.0f)
    {
        Vec3 nearest;
        CM_ClosestPointOnTriangle(t, tw->start, nearest);
        overlap = Vec3_SquaredDistance(nearest, tw->start) < radiusSq;
    }
    else
    {
        // offsetZ is the distance from the capsule's middle to either sphere centre; the capsule
        // is all points within the radius of the line joining them.
        const Vec3 top = {tw->start[0], tw->start[1], tw->start[2] + tw->offsetZ};
        const Vec3 bottom = {tw->start[0], tw->start[1], tw->start[2] - tw->offsetZ};
        overlap = CM_SegmentNearTriangle(t, top, bottom, radiusSq);
    }
    if (!overlap)
        return false;
    result->fraction = 0.0f;
    result->allSolid = 1;
    result->startSolid = 1;
    return true;
}

// Whether the partition is still to be tested by this trace; stamps it.
bool CM_TakePartition(const TraceSweep *tw, uint32_t partition)
{
    // Several trees can name the same partition. The stamp skips the repeats without a clearing
    // pass, which holds only while checkCount differs from one trace to the next using this stamp
    // array.
    uint32_t *stamp = &tw->threadInfo.partitionCheckStamps[partition];
    if (*stamp == tw->threadInfo.checkCount)
        return false;
    *stamp = tw->threadInfo.checkCount;
    return true;
}

// Walks the tree until one triangle overlaps. A node whose box is missed returns before its
// partition is stamped, so another tree that reaches the same partition can still test it.
void CM_TestInAabbTree(const TraceSweep *tw, const CollisionAabbTree *tree, TraceResult *result)
{
    if (CM_TraceMissesAabb(tree->origin, tree->halfSize, tw))
        return;
    if (tree->childCount)
    {
        // firstChildOrPartition has two meanings: with children it is the index of the first of a
        // consecutive run of nodes, without them it is a partition number. One overlap settles a
        // position test, so the siblings stop at startSolid.
        for (int i = 0; i < tree->childCount && !result->startSolid; i++)
            CM_TestInAabbTree(tw, &cm.aabbTrees[tree->firstChildOrPartition + i], result);
        return;
    }
    if (!CM_TakePartition(tw, tree->firstChildOrPartition))
        return;
    const CollisionPartition *partition = &cm.partitions[tree->firstChildOrPartition];
    for (int i = 0; i < partition->triCount; i++)
    {
        if (CM_TestCapsuleInTriangle(CM_TerrainTriangle(partition->firstTri + i), tw, result))
            return;
    }
}

// ---------------------------------------------------------------------------
// Sweeps

void CM_SetTerrainHit(TraceResult *result, float fraction, const Vec3 normal, bool walkable)
{
    // startSolid is left alone: callers set it separately, because a hit at fraction 0 may be
    // inside the surface gap without being inside the solid.
    result->fraction = fraction;
    Vec3_Copy(normal, result->normal);
    result->walkable = walkable ? 1 : 0;
}

// Sweep of a point, for traces with isPoint set. It hits triangles from the front only and, unlike
// the capsule path, puts the hit on the plane itself with no surface gap.
void CM_TraceRayThroughTriangle(const TraceSweep *tw, const Triangle &t, TraceResult *result)
{
    Vec3 normal;
    CM_TriangleNormal(t, normal);
    const float approach = Vec3_Dot(tw->delta, normal);
    if (approach >= 0.0f)
        return;
    Vec3 toPlane;
    Vec3_Subtract(t.v[0], tw->start, toPlane);
    const float a = Vec3_Dot(normal, toPlane);
    // A positive a means the start is behind the face. Both a and approach are negative for a real
    // hit, so the second test rejects, without dividing, a hit no earlier than the one already
    // held; a tie keeps the old one.
    if (a > 0.0f || a <= approach * result->fraction)
        return;
    // The normal's length cancels out here, so it need not be normalised before a hit is certain.
    // With delta (0,0,-10), normal (0,0,2) and a start 4 above the plane, approach is -20, a is -8
    // and f is 0.4.
    const float f = a / approach;
    Vec3 hit;
    Vec3_MultiplyAdd(tw->start, f, tw->delta, hit);
    if (!CM_PointInTriangle(t, normal, hit))
        return;
    Vec3_NormalizeAndLength(normal);
    CM_SetTerrainHit(result, f, normal, false);
}

// Sweeps the sphere as a point against a sphere of radius plus gap around the vertex. The caller
// passes in whether the vertex is walkable, since that comes from the edges that led here.
void CM_TraceSphereThroughVertex(const Vec3 vertex, const Vec3 centre, TraceResult *result, const TraceSweep *tw,
                                 bool walkable)
{
    const float r = tw->radius + kEpsilon;
    Vec3 v;
    Vec3_Subtract(centre, vertex, v);
    const float b = Vec3_Dot(tw->delta, v);
    // Moving away or sideways cannot bring the sphere closer. This also catches a centre exactly
    // on the vertex, where b is 0 and no normal could be formed.
    if (b >= 0.0f)
        return;
    const float lengthSq = Vec3_LengthSq(v);
    // Already within the grown radius: the move is blocked at once, but it is solid only inside
    // the true radius. A capsule resting in the gap is stopped and not reported as stuck.
    if (lengthSq <= r * r)
    {
        Vec3 normal;
        Vec3_NormalizeCopy(v, normal);
        CM_SetTerrainHit(result, 0.0f, normal, walkable);
        if (lengthSq < tw->radius * tw->radius)
            result->startSolid = 1;
        return;
    }
    const float disc = b * b - (lengthSq - r * r) * tw->deltaLenSq;
    // Besides true misses this drops sweeps that barely graze the vertex: with b = -10 the
    // discriminant must reach 0.1. As b is not zero, it also keeps the square root's argument
    // positive.
    if (disc < 0.001f * b * b)
        return;
    const float f = (-b - std::sqrt(disc)) / tw->deltaLenSq;
    if (f >= result->fraction)
        return;
    Vec3 normal;
    // The vector from the vertex to the sphere's centre at contact, whose length is r up to
    // rounding.
    Vec3_MultiplyAdd(v, f, tw->delta, normal);
    Vec3_Scale(normal, 1.0f / r, normal);
    // One Newton step towards unit length.
    Vec3_Scale(normal, (3.0f - Vec3_LengthSq(normal)) * 0.5f, normal);
    CM_SetTerrainHit(result, f, normal, walkable);
}

// How CM_TraceSphereThroughEdge ended. The two PAST values leave the result untouched and tell the
// caller which end vertex to try with CM_TraceSphereThroughVertex.
enum EdgeSweep
{
    EDGE_HIT = 0,
    EDGE_MISSED = 1,
    EDGE_PAST_START = 2, // the contact lies beyond the edge's first end
    EDGE_PAST_END = 3,   // or beyond its second
};

// The sphere of the capsule at centre against the cylinder of radius
// radius + 0.125 around the edge from edgeStart along edge. Sets only
// fraction, normal and startSolid; the caller decides walkable.
EdgeSweep CM_TraceSphereThroughEdge(const Vec3 edgeStart, const Vec3 centre, const Vec3 edge, TraceResult *result,
                                    const TraceSweep *tw)
{
    const float edgeLengthSq = Vec3_LengthSq(edge);
    // An edge of no length has no direction to build the axis from.
    if (edgeLengthSq == 0.0f)
        return EDGE_MISSED;
    const float invEdgeLength = 1.0f / std::sqrt(edgeLengthSq);
    Vec3 axis;
    Vec3_Scale(edge, invEdgeLength, axis);
    const float edgeLength = edgeLengthSq * invEdgeLength;
    const float r = tw->radius + kEpsilon;

    Vec3 v, vPerp, dPerp;
    Vec3_Subtract(centre, edgeStart, v);
    const float along = Vec3_Dot(v, axis);
    // Removing the part along the edge from both the offset and the move turns the cylinder into a
    // circle, so the rest is the same quadratic as at a vertex.
    Vec3_MultiplyAdd(v, -along, axis, vPerp);
    Vec3_MultiplyAdd(tw->delta, -Vec3_Dot(tw->delta, axis), axis, dPerp);
    const float b = Vec3_Dot(dPerp, vPerp);
    if (b >= 0.0f)
        return EDGE_MISSED;
    const float vPerpSq = Vec3_LengthSq(vPerp);
    // Starting inside the grown cylinder, so the position along the edge is judged at the start
    // and not at a later contact.
    if (vPerpSq <= r * r)
    {
        if (along < 0.0f)
            return EDGE_PAST_START;
        if (along > edgeLength)
            return EDGE_PAST_END;
        Vec3 normal;
        Vec3_NormalizeCopy(vPerp, normal);
        result->fraction = 0.0f;
        Vec3_Copy(normal, result->normal);
        if (vPerpSq < tw->radius * tw->radius)
            result->startSolid = 1;
        return EDGE_HIT;
    }
    const float a = Vec3_LengthSq(dPerp);
    const float disc = b * b - a * (vPerpSq - r * r);
    // As at a vertex, a sweep that only grazes the cylinder goes by.
    if (a == 0.0f || disc < 0.001f * b * b)
        return EDGE_MISSED;
    const float f = (-b - std::sqrt(disc)) / a;
    if (f >= result->fraction)
        return EDGE_MISSED;
    // The place on the edge at the moment of contact, moving with the sweep. On an edge 10 long,
    // starting at 2 with 20 of movement along it and f = 0.5, the contact is at 12, past the end.
    const float contactAlong = along + f * Vec3_Dot(tw->delta, axis);
    if (contactAlong < 0.0f)
        return EDGE_PAST_START;
    if (contactAlong > edgeLength)
        return EDGE_PAST_END;
    result->fraction = Float_Max(f, 0.0f);
    Vec3_MultiplyAdd(vPerp, f, dPerp, result->normal);
    Vec3_Scale(result->normal, 1.0f / r, result->normal);
    return EDGE_HIT;
}

// Finds where the leading sphere would touch the face's plane. If that point is inside the
// triangle the face is hit; otherwise the edges it lies beyond are swept, and lastly a single
// vertex.
void CM_TraceCapsuleThroughTriangle(const TraceSweep *tw, int tri, TraceResult *result)
{
    const Triangle t = CM_TerrainTriangle(tri);
    Vec3 normal;
    CM_TriangleNormal(t, normal);
    if (Vec3_NormalizeAndLength(normal) == 0.0f)
        return;
    const float approach = Vec3_Dot(tw->delta, normal);
    if (approach >= 0.0f)
        return;
    // The sphere that can reach the face first.
    Vec3 centre;
    Vec3_Copy(tw->start, centre);
    // An upward or vertical face is met by the lower sphere, a downward one by the upper. The edge
    // and vertex sweeps below use this same sphere.
    centre[2] += normal[2] >= 0.0f ? -tw->offsetZ : tw->offsetZ;

    Vec3 toCentre;
    Vec3_Subtract(centre, t.v[0], toCentre);
    const float centreDist = Vec3_Dot(normal, toCentre);
    // The gap between the sphere's surface and the plane; negative means the sphere already
    // reaches through it.
    const float k = centreDist - tw->radius;
    float f;
    bool startSolid = false;
    Vec3 contact;
    if (k < 0.0f)
    {
        if (centreDist * centreDist >= tw->radius * tw->radius)
            return; // wholly behind the face
        // With the sphere across the plane there is no time of touch, so the centre's own
        // projection stands in as the contact point.
        Vec3_MultiplyAdd(centre, -centreDist, normal, contact);
        f = 0.0f;
        startSolid = true;
    }
    else
    {
        // f stops short by the surface gap, while the contact point below uses the full distance
        // to the plane. With radius 15, centreDist 20 and approach -10, k is 5: f is 4.875 / 10 =
        // 0.4875, and the contact is taken at 0.5. A start within the gap makes f negative, hence
        // the clamp when it is stored.
        f = (k - kEpsilon) / -approach;
        if (f >= result->fraction)
            return;
        Vec3_MultiplyAdd(centre, -tw->radius, normal, contact);
        Vec3_MultiplyAdd(contact, k / -approach, tw->delta, contact);
    }

    // Edges in order A-B, A-C, B-C with their walkable-bit numbers.
    struct Edge
    {
        int from, to, other, bit;
    };
    // The walkable bit's number is also that of the corner opposite the edge, in line with
    // CM_TerrainEdgeIsWalkable.
    static const Edge edges[3] = {{0, 1, 2, 2}, {0, 2, 1, 1}, {1, 2, 0, 0}};
    bool crossed = false;
    const float *vertex = nullptr;
    bool vertexWalkable = true;
    for (const Edge &e : edges)
    {
        const float *p = t.v[e.from], *q = t.v[e.to], *o = t.v[e.other];
        Vec3 edge, toContact, toOther, c1, c2;
        Vec3_Subtract(q, p, edge);
        Vec3_Subtract(contact, p, toContact);
        Vec3_Subtract(o, p, toOther);
        Vec3_Cross(edge, toContact, c1);
        Vec3_Cross(edge, toOther, c2);
        // The contact and the opposite corner are on the same side of the edge when the two cross
        // products agree. A contact exactly on the edge counts as inside.
        if (Vec3_Dot(c1, c2) >= 0.0f)
            continue; // inside this edge
        crossed = true;
        const bool walkable = CM_TerrainEdgeIsWalkable(tri, e.bit);
        const EdgeSweep sweep = CM_TraceSphereThroughEdge(p, centre, edge, result, tw);
        if (sweep == EDGE_HIT)
        {
            result->walkable = walkable ? 1 : 0;
            return;
        }
        // Near a corner the contact can lie beyond two edges. The vertex named last is the one
        // swept, and it is walkable only if all the edges that ran past an end were.
        if (sweep == EDGE_PAST_START || sweep == EDGE_PAST_END)
        {
            vertex = sweep == EDGE_PAST_START ? p : q;
            vertexWalkable = vertexWalkable && walkable;
        }
    }
    if (!crossed)
    {
        // The contact is inside all three edges, so this is the face itself. Walkable stays 0, as
        // that flag is set from edge bits alone.
        CM_SetTerrainHit(result, Float_Max(f, 0.0f), normal, false);
        if (startSolid)
            result->startSolid = 1;
        return;
    }
    // With no vertex named, the crossed edges were plain misses and the result stays as it was.
    if (vertex)
        CM_TraceSphereThroughVertex(vertex, centre, result, tw, vertexWalkable);
}

// A border is a line in plan, nx*x + ny*y = dist, with a height of zBase + zSlope*s at distance s
// along it. The capsule is stopped by that sloping line, not by a wall of any depth: one passing
// wholly above or below it is let through.
void CM_TraceCapsuleThroughBorder(TraceResult *result, const CollisionBorder *border, const TraceSweep *tw)
{
    const float nx = border->distEq[0], ny = border->distEq[1], dist = border->distEq[2];
    const float d = nx * tw->delta[0] + ny * tw->delta[1];
    if (d >= 0.0f)
        return;
    const float r = tw->radius + kEpsilon;
    const float e = nx * tw->start[0] + ny * tw->start[1] - dist;
    // The time at which the capsule's side reaches the line. With e = 25, r = 15.125 and d = -20
    // it is 0.49375. A start already closer than r gives a negative f, accepted as long as it
    // reaches back no more than r along the path.
    float f = (r - e) / d;
    if (f >= result->fraction || f * tw->deltaLen < -r)
        return;
    Vec3 contact;
    Vec3_MultiplyAdd(tw->start, f, tw->delta, contact);
    // Distance along the border from its first end, measured in the direction (ny, -nx).
    float s = ny * contact[0] - nx * contact[1] - border->start;
    const Vec3 wallNormal = {nx, ny, 0.0f};
    if (s < 0.0f || s > border->length)
    {
        // Past an end of the wall: its end is a vertical line.
        const float endS = s < 0.0f ? 0.0f : border->length;
        const float param = border->start + endS;
        // Turns a distance along the line back into x and y. With normal (1,0), dist 100 and param
        // 5 the point is (100,-5), and the formula for s gives 5 again.
        const float ex = nx * dist + param * ny, ey = ny * dist - param * nx;
        const float vx = tw->start[0] - ex, vy = tw->start[1] - ey;
        const float b = vx * tw->delta[0] + vy * tw->delta[1];
        if (b >= 0.0f)
            return;
        const float vSq = vx * vx + vy * vy;
        if (vSq < r * r)
        {
            const float top = border->zBase + border->zSlope * endS;
            if (std::fabs(tw->start[2] - top) <= tw->offsetZ)
            {
                CM_SetTerrainHit(result, 0.0f, wallNormal, false);
                if (vSq < tw->radius * tw->radius)
                    result->startSolid = 1;
                return;
            }
            // The top's end within reach of an end sphere: tried from the
            // start as below. (A capsule stopped there by a sweep from
            // outside the circle starts its next move inside it, and must
            // not then pass through the end it was stopped at.)
            f = 0.0f;
            Vec3_Copy(tw->start, contact);
        }
        else
        {
            const float a = tw->delta[0] * tw->delta[0] + tw->delta[1] * tw->delta[1];
            const float disc = b * b - a * (vSq - r * r);
            if (a == 0.0f || disc < 0.0f)
                return;
            f = (-b - std::sqrt(disc)) / a;
            // Written as a negated test so that a value that is not a number is turned away too.
            if (!(f > 0.0f && f < result->fraction))
                return;
            Vec3_MultiplyAdd(tw->start, f, tw->delta, contact);
        }
        s = endS;
    }
    else
        f = Float_Max(f, 0.0f);

    // Height of the border's line relative to the capsule's middle at contact. Within offsetZ
    // either way it meets the straight side, and the wall normal applies.
    const float h = border->zBase + border->zSlope * s - contact[2];
    if (h >= -tw->offsetZ && h <= tw->offsetZ)
    {
        CM_SetTerrainHit(result, f, wallNormal, false);
        return;
    }
    float raise;
    if (h > tw->offsetZ && h < tw->offsetZ + tw->radius)
        raise = tw->offsetZ;
    else if (h < -tw->offsetZ && h > -tw->offsetZ - tw->radius)
        raise = -tw->offsetZ;
    else
        return;
    // The wall's top edge against the end sphere nearest it.
    const Vec3 edgeStart = {nx * dist + border->start * ny, ny * dist - border->start * nx, border->zBase};
    // Runs the same way as s grows, so EDGE_PAST_START and EDGE_PAST_END match the border's two
    // ends.
    const Vec3 edge = {ny * border->length, -nx * border->length, border->zSlope * border->length};
    Vec3 centre;
    Vec3_Copy(tw->start, centre);
    centre[2] += raise;
    const EdgeSweep sweep = CM_TraceSphereThroughEdge(edgeStart, centre, edge, result, tw);
    if (sweep == EDGE_HIT)
        result->walkable = 0;
    else if (sweep == EDGE_PAST_START || sweep == EDGE_PAST_END)
    {
        Vec3 vertex;
        if (sweep == EDGE_PAST_START)
            Vec3_Copy(edgeStart, vertex);
        else
            Vec3_Add(edgeStart, edge, vertex);
        CM_TraceSphereThroughVertex(vertex, centre, result, tw, false);
    }
}

// Unlike the position test this does not stop at a first hit: a later triangle may be nearer, and
// each hit lowers the fraction the next ones must beat.
void CM_SweepThroughTerrainNode(const TraceSweep *tw, const CollisionAabbTree *tree, TraceResult *result)
{
    if (CM_TraceMissesAabb(tree->origin, tree->halfSize, tw))
        return;
    if (tree->childCount)
    {
        for (int i = 0; i < tree->childCount; i++)
            CM_SweepThroughTerrainNode(tw, &cm.aabbTrees[tree->firstChildOrPartition + i], result);
        return;
    }
    if (!CM_TakePartition(tw, tree->firstChildOrPartition))
        return;
    const CollisionPartition *partition = &cm.partitions[tree->firstChildOrPartition];
    if (tw->isPoint)
    {
        for (int i = 0; i < partition->triCount; i++)
            CM_TraceRayThroughTriangle(tw, CM_TerrainTriangle(partition->firstTri + i), result);
        return;
    }
    for (int i = 0; i < partition->triCount; i++)
        CM_TraceCapsuleThroughTriangle(tw, partition->firstTri + i, result);
    // Borders face sideways, so a purely vertical move can never approach one. A capsule without a
    // straight part, a plain sphere, is not tested against them either.
    if ((tw->delta[0] != 0.0f || tw->delta[1] != 0.0f) && tw->offsetZ != 0.0f)
    {
        for (int i = 0; i < partition->borderCount; i++)
            CM_TraceCapsuleThroughBorder(result, &partition->borders[i], tw);
    }
}

} // namespace

// Separating-axis test of the swept box around the trace against a node's box. True proves a miss;
// false means only that the contents must be looked at. Boxes that just touch are kept.
bool CM_TraceMissesAabb(const Vec3 origin, const Vec3 halfSize, const TraceSweep *tw)
{
    Vec3 d, e;
    for (int i = 0; i < 3; i++)
    {
        d[i] = tw->midpoint[i] - origin[i];
        // The capsule's reach, which on y can pass the box's half size.
        e[i] = halfSize[i] + Float_Max(tw->size[i], tw->radiusOffset[i]);
        if (std::fabs(d[i]) > tw->halfDeltaAbs[i] + e[i])
            return true;
    }
    if (tw->axialCullOnly)
        return false;
    const float *h = tw->halfDelta, *ha = tw->halfDeltaAbs;
    // The remaining axes are the sweep's direction crossed with x, y and z; they reject boxes
    // beside a diagonal sweep that the axial tests let through.
    if (std::fabs(h[1] * d[2] - h[2] * d[1]) > e[1] * ha[2] + e[2] * ha[1])
        return true;
    if (std::fabs(h[2] * d[0] - h[0] * d[2]) > e[2] * ha[0] + e[0] * ha[2])
        return true;
    // With halfDelta (40,40,0), d (30,-30,0) and e of 5 on x and y, both axes pass since 30 is
    // under 45, but here 2400 exceeds 400 and the box is culled.
    if (std::fabs(h[0] * d[1] - h[1] * d[0]) > e[0] * ha[1] + e[1] * ha[0])
        return true;
    return false;
}

// Expects a result that is not yet allSolid, as CM_TestInWorld ensures; otherwise the first
// matching tree would have its material recorded without having been hit.
void CM_TestInLeafTerrain(const TraceSweep *tw, const CollisionLeaf *leaf, TraceResult *result)
{
    for (int i = 0; i < leaf->collAabbCount; i++)
    {
        const CollisionAabbTree *tree = &cm.aabbTrees[leaf->firstCollAabbIndex + i];
        const CollisionMaterial *material = &cm.materials[tree->materialIndex];
        if (!(material->contentFlags & tw->contents))
            continue;
        CM_TestInAabbTree(tw, tree, result);
        if (result->allSolid)
        {
            result->surfaceFlags = material->surfaceFlags;
            result->contents = material->contentFlags;
            result->material = material;
            return;
        }
    }
}

void CM_SweepThroughTerrainTree(const CollisionAabbTree *tree, const TraceSweep *tw, TraceResult *result)
{
    const CollisionMaterial *material = &cm.materials[tree->materialIndex];
    if (!(material->contentFlags & tw->contents))
        return;
    // The node and triangle code knows nothing of materials, so a hit is recognised by comparing
    // the result before and after the walk.
    const float oldFraction = result->fraction;
    const uint8_t oldStartSolid = result->startSolid;
    CM_SweepThroughTerrainNode(tw, tree, result);
    if (result->fraction < oldFraction || result->startSolid != oldStartSolid)
    {
        result->surfaceFlags = material->surfaceFlags;
        result->contents = material->contentFlags;
        result->material = material;
    }
}
