// Box traces: a vertical capsule made from the box is swept through the BSP
// tree, the leaves' brush trees and the brushes, stopping 0.125 units short of
// the first surface it reaches. No allocation: all state is on the stack or in
// the calling thread's trace record.
#include "collision/cm_local.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>

// The material a brush side names. The box brush's sides name -1, which has
// no record of its own in a map from a zone: it is a blank material.
static const CollisionMaterial *CM_SideMaterial(int materialNum)
{
    static const CollisionMaterial s_boxMaterial = {};
    if (!cm.materials)
        return nullptr;
    if (materialNum < 0 || static_cast<uint32_t>(materialNum) >= cm.materialCount)
        return &s_boxMaterial;
    return &cm.materials[materialNum];
}

namespace
{

void SweepPoint_Lerp(const SweepPoint *p1, const SweepPoint *p2, float frac, SweepPoint *out)
{
    Vec3_Lerp(p1->point, p2->point, frac, out->point);
    out->fraction = p1->fraction + (p2->fraction - p1->fraction) * frac;
}

// The sweep's ends and reach in registers, once for the brushes of a leaf.
// Three floats at a time: each lies within one store of CM_BuildSweep's.
struct SweepLanes
{
    __m128 start, end, reach;
};

// x, y and z of a record's vector that more of the record follows, read
// four floats wide with the fourth (the next member's) cleared.
inline __m128 CM_LoadVec3InRecord(const float *v)
{
    return _mm_and_ps(_mm_loadu_ps(v), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
}

SweepLanes CM_SweepLanes(const TraceSweep *tw)
{
    return {Vec3_Lanes(tw->start), Vec3_Lanes(tw->end), Vec3_Lanes(tw->radiusOffset)};
}

// Whether the sweep stays outside one of the brush's six axial faces all the
// way (the face loop of CM_SweepIntoBrush would return there or earlier
// without a hit), taken for all six at once, three axes to a register: most
// brushes a trace reaches are missed so, and deciding face by face costs a
// mispredicted branch on most of them. The sums are the face loop's own,
// bit for bit.
inline bool CM_SweepClearOfBrushFaces(const SweepLanes &lanes, const CollisionBrush *brush)
{
    static_assert(offsetof(CollisionBrush, maxs) + 16 <= sizeof(CollisionBrush));
    const __m128 mins = CM_LoadVec3InRecord(brush->mins);
    const __m128 maxs = CM_LoadVec3InRecord(brush->maxs);
    const __m128 negate = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 epsilon = _mm_set1_ps(CM_SURFACE_CLIP_EPSILON);
    const __m128 below1 = _mm_sub_ps(_mm_xor_ps(_mm_sub_ps(lanes.start, mins), negate), lanes.reach);
    const __m128 below2 = _mm_sub_ps(_mm_xor_ps(_mm_sub_ps(lanes.end, mins), negate), lanes.reach);
    const __m128 above1 = _mm_sub_ps(_mm_sub_ps(lanes.start, maxs), lanes.reach);
    const __m128 above2 = _mm_sub_ps(_mm_sub_ps(lanes.end, maxs), lanes.reach);
    // d1 > 0 and d2 >= min(d1, epsilon).
    const __m128 clearBelow = _mm_and_ps(_mm_cmpgt_ps(below1, zero), _mm_or_ps(_mm_cmpge_ps(below2, below1),
                                                                                 _mm_cmpge_ps(below2, epsilon)));
    const __m128 clearAbove = _mm_and_ps(_mm_cmpgt_ps(above1, zero), _mm_or_ps(_mm_cmpge_ps(above2, above1),
                                                                                 _mm_cmpge_ps(above2, epsilon)));
    return (_mm_movemask_ps(_mm_or_ps(clearBelow, clearAbove)) & 7) != 0;
}

// The brush test past the pre-test.
void CM_SweepIntoBrush(const TraceSweep *tw, const CollisionBrush *brush, TraceResult *result);

// p1 comes by value (in registers): a copy from memory just written field by
// field would stall on every call.
void CM_SweepThroughBrushTree(const TraceSweep *tw, const LeafBrushNode *node, SweepPoint p1, const SweepPoint *p2,
                              TraceResult *result)
{
    for (;;)
    {
        if (!(node->contents & tw->contents))
            return;
        if (node->leafBrushCount > 0)
        {
            const SweepLanes lanes = CM_SweepLanes(tw);
            for (int i = 0; i < node->leafBrushCount; i++)
            {
                const CollisionBrush *brush = &cm.brushes[node->brushes[i]];
                if ((brush->contents & tw->contents) && !CM_SweepClearOfBrushFaces(lanes, brush))
                    CM_SweepIntoBrush(tw, brush, result);
            }
            return;
        }
        if (node->leafBrushCount < 0)
            CM_SweepThroughBrushTree(tw, node + 1, p1, p2, result);
        if (node->leafBrushCount == 0 && !node->childOffset[0])
            return; // an empty leaf

        const int axis = node->axis;
        const float t1 = p1.point[axis] - node->dist;
        const float t2 = p2->point[axis] - node->dist;
        const float offset = CM_SweepExtent(tw, axis) + CM_SURFACE_CLIP_EPSILON - node->range;
        const float tMin = Float_Min(t1, t2), tMax = Float_Max(t1, t2);
        if (tMin < offset && tMax > -offset)
        {
            if (result->fraction <= p1.fraction)
                return;
            float frac, frac2;
            const int side = CM_SweepSplit(t1, t2, offset, &frac, &frac2);
            SweepPoint mid;
            SweepPoint_Lerp(&p1, p2, frac2, &mid);
            SweepPoint next;
            SweepPoint_Lerp(&p1, p2, frac, &next);
            CM_SweepThroughBrushTree(tw, node + node->childOffset[side], p1, &mid, result);
            p1 = next;
            node += node->childOffset[1 - side];
        }
        else if (tMin >= offset)
        {
            if (tMax <= -offset)
                return;
            node += node->childOffset[0];
        }
        else
            node += node->childOffset[1];
    }
}

// The largest of the three low lanes.
float CM_MaxOfXyz(__m128 v)
{
    const __m128 m = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_movehl_ps(v, v)));
}

float CM_MinOfXyz(__m128 v)
{
    const __m128 m = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)));
    return _mm_cvtss_f32(_mm_min_ss(m, _mm_movehl_ps(v, v)));
}

// CM_TraceMissesBounds of the sweep against the leaf's bounds widened by the
// sweep's reach, all six faces at once with the same sums. Face by face, a
// face the sweep enters fails against the least exit met so far (and
// maxFraction), one it leaves by against the greatest entry so far (and 0),
// and an entry or exit that is not a number is passed over: whatever the
// order, that fails exactly when some entry is at or past some exit, which
// is what is tested here, the greatest entry against the least exit.
bool CM_SweepMissesLeaf(const TraceSweep *tw, const CollisionLeaf *leaf, float maxFraction)
{
    static_assert(offsetof(CollisionLeaf, maxs) == offsetof(CollisionLeaf, mins) + 12 &&
                  offsetof(CollisionLeaf, leafBrushNode) == offsetof(CollisionLeaf, maxs) + 12);
    // The leaf's bounds four wide (the fourth float cleared: it is the next
    // member's), the sweep's members three floats at a time.
    const __m128 reach = _mm_max_ps(Vec3_Lanes(tw->radiusOffset), Vec3_Lanes(tw->size));
    const __m128 lo = _mm_sub_ps(CM_LoadVec3InRecord(leaf->mins), reach);
    const __m128 hi = _mm_add_ps(CM_LoadVec3InRecord(leaf->maxs), reach);
    const __m128 start = Vec3_Lanes(tw->start);
    const __m128 end = Vec3_Lanes(tw->end);
    const __m128 inverse = Vec3_Lanes(tw->invDelta);
    const __m128 negate = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    // Below the mins faces d = -(p - lo) (the fraction (p - lo) / delta);
    // above the maxs faces d = p - hi.
    const __m128 startLo = _mm_sub_ps(start, lo), startHi = _mm_sub_ps(start, hi);
    const __m128 d1Lo = _mm_xor_ps(startLo, negate), d2Lo = _mm_xor_ps(_mm_sub_ps(end, lo), negate);
    const __m128 d1Hi = startHi, d2Hi = _mm_sub_ps(end, hi);
    const __m128 fLo = _mm_mul_ps(startLo, inverse), fHi = _mm_mul_ps(startHi, inverse);
    const __m128 out1Lo = _mm_cmpgt_ps(d1Lo, zero), out2Lo = _mm_cmpgt_ps(d2Lo, zero);
    const __m128 out1Hi = _mm_cmpgt_ps(d1Hi, zero), out2Hi = _mm_cmpgt_ps(d2Hi, zero);
    // Both ends outside one face.
    if (_mm_movemask_ps(_mm_or_ps(_mm_and_ps(out1Lo, out2Lo), _mm_and_ps(out1Hi, out2Hi))) & 7)
        return true;
    const __m128 numberLo = _mm_cmpord_ps(fLo, fLo), numberHi = _mm_cmpord_ps(fHi, fHi);
    const __m128 minusInf = _mm_set1_ps(-INFINITY), plusInf = _mm_set1_ps(INFINITY);
    // Entries where the start is outside (the end then inside), exits where
    // only the end is; the rest give -inf and +inf.
    const __m128 enterLo = _mm_and_ps(out1Lo, numberLo), enterHi = _mm_and_ps(out1Hi, numberHi);
    const __m128 leaveLo = _mm_andnot_ps(out1Lo, _mm_and_ps(out2Lo, numberLo));
    const __m128 leaveHi = _mm_andnot_ps(out1Hi, _mm_and_ps(out2Hi, numberHi));
    const __m128 entries = _mm_max_ps(_mm_or_ps(_mm_and_ps(enterLo, fLo), _mm_andnot_ps(enterLo, minusInf)),
                                      _mm_or_ps(_mm_and_ps(enterHi, fHi), _mm_andnot_ps(enterHi, minusInf)));
    const __m128 exits = _mm_min_ps(_mm_or_ps(_mm_and_ps(leaveLo, fLo), _mm_andnot_ps(leaveLo, plusInf)),
                                    _mm_or_ps(_mm_and_ps(leaveHi, fHi), _mm_andnot_ps(leaveHi, plusInf)));
    const float enter = CM_MaxOfXyz(entries), leave = CM_MinOfXyz(exits);
    return enter >= maxFraction || enter >= leave || 0.0f >= leave;
}

// Returns whether the fraction became 0.
bool CM_SweepThroughLeafBrushes(const TraceSweep *tw, const CollisionLeaf *leaf, TraceResult *result)
{
    if (!leaf->leafBrushNode)
        return false;
    if (CM_SweepMissesLeaf(tw, leaf, result->fraction))
        return false;
    SweepPoint p1, p2;
    Vec3_Copy(tw->start, p1.point);
    p1.fraction = 0.0f;
    Vec3_Copy(tw->end, p2.point);
    p2.fraction = result->fraction;
    CM_SweepThroughBrushTree(tw, &cm.leafBrushNodes[leaf->leafBrushNode], p1, &p2, result);
    return result->fraction == 0.0f;
}

void CM_SweepThroughLeaf(const TraceSweep *tw, const CollisionLeaf *leaf, TraceResult *result)
{
    if (result->fraction == 0.0f)
        return;
    if (tw->contents & leaf->brushContents)
    {
        if (CM_SweepThroughLeafBrushes(tw, leaf, result))
            return;
    }
    if (tw->contents & leaf->terrainContents)
    {
        for (int i = 0; i < leaf->collAabbCount && result->fraction != 0.0f; i++)
            CM_SweepThroughTerrainTree(&cm.aabbTrees[leaf->firstCollAabbIndex + i], tw, result);
    }
}

void CM_SweepThroughNodes(const TraceSweep *tw, int nodeNum, SweepPoint p1, const SweepPoint *p2,
                          TraceResult *result)
{
    for (;;)
    {
        if (nodeNum < 0)
        {
            CM_SweepThroughLeaf(tw, &cm.leafs[-1 - nodeNum], result);
            return;
        }
        const CollisionNode *node = &cm.nodes[nodeNum];
        float t1, t2;
        const float offset = CM_NodePlaneDistances(tw, node->plane, p1.point, p2->point, &t1, &t2);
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
        if (result->fraction <= p1.fraction)
            return;
        float frac, frac2;
        const int side = CM_SweepSplit(t1, t2, offset, &frac, &frac2);
        SweepPoint mid, next;
        SweepPoint_Lerp(&p1, p2, frac2, &mid);
        SweepPoint_Lerp(&p1, p2, frac, &next);
        CM_SweepThroughNodes(tw, node->children[side], p1, &mid, result);
        p1 = next;
        nodeNum = node->children[1 - side];
    }
}

// ---------------------------------------------------------------------------
// The scratch box as a capsule

void CM_SetBoxHit(const TraceSweep *tw, TraceResult *result, float fraction, const Vec3 normal)
{
    result->fraction = Float_Max(fraction, 0.0f);
    Vec3_Copy(normal, result->normal);
    result->contents = tw->threadInfo.box->contents;
    result->surfaceFlags = 0;
    result->material = nullptr;
    result->walkable = 0;
}

void CM_SetBoxStartSolid(const TraceSweep *tw, TraceResult *result, const Vec3 normal, bool allSolid)
{
    result->startSolid = 1;
    if (allSolid)
        result->allSolid = 1;
    CM_SetBoxHit(tw, result, 0.0f, normal);
}

// Returns whether the sweep hit (or started in) the sphere.
bool CM_TraceSphereThroughSphere(const TraceSweep *tw, const Vec3 start, const Vec3 end, const Vec3 centre,
                                 float radius, TraceResult *result)
{
    Vec3 v;
    Vec3_Subtract(start, centre, v);
    const float k = Vec3_LengthSq(v) - radius * radius;
    if (k <= 0.0f)
    {
        Vec3 normal;
        Vec3_NormalizeCopy(v, normal);
        CM_SetBoxStartSolid(tw, result, normal, Vec3_SquaredDistance(end, centre) <= radius * radius);
        return true;
    }
    const float b = Vec3_Dot(tw->delta, v);
    const float discriminant = b * b - tw->deltaLenSq * k;
    if (b >= 0.0f || discriminant < 0.0f)
        return false;
    const float contact = (-b - std::sqrt(discriminant)) / tw->deltaLenSq;
    // The epsilon moves the hit 0.125 units back along the sweep.
    const float f = contact + CM_SURFACE_CLIP_EPSILON * Vec3_Length(v) / b;
    if (!(f < result->fraction))
        return false;
    // The normal at the point of contact.
    Vec3 normal;
    Vec3_MultiplyAdd(v, contact, tw->delta, normal);
    Vec3_NormalizeAndLength(normal);
    CM_SetBoxHit(tw, result, f, normal);
    return true;
}

bool CM_TraceCylinderThroughCylinder(const TraceSweep *tw, const Vec3 centre, float radius, float halfHeight,
                                     TraceResult *result)
{
    const float vx = tw->start[0] - centre[0], vy = tw->start[1] - centre[1];
    const float k = vx * vx + vy * vy - radius * radius;
    if (k <= 0.0f)
    {
        if (std::fabs(tw->start[2] - centre[2]) > halfHeight)
            return false;
        const float ex = tw->end[0] - centre[0], ey = tw->end[1] - centre[1];
        const bool endInside =
            ex * ex + ey * ey <= radius * radius && std::fabs(tw->end[2] - centre[2]) <= halfHeight;
        Vec3 normal = {vx, vy, 0.0f};
        Vec3_NormalizeAndLength(normal);
        CM_SetBoxStartSolid(tw, result, normal, endInside);
        return true;
    }
    const float a = tw->delta[0] * tw->delta[0] + tw->delta[1] * tw->delta[1];
    const float b = tw->delta[0] * vx + tw->delta[1] * vy;
    const float discriminant = b * b - a * k;
    if (a == 0.0f || b >= 0.0f || discriminant < 0.0f)
        return false;
    const float contact = (-b - std::sqrt(discriminant)) / a;
    const float f = contact + CM_SURFACE_CLIP_EPSILON * std::sqrt(vx * vx + vy * vy) / b;
    if (!(f < result->fraction))
        return false;
    if (std::fabs(tw->start[2] + tw->delta[2] * contact - centre[2]) > halfHeight)
        return false;
    Vec3 normal = {vx + tw->delta[0] * contact, vy + tw->delta[1] * contact, 0.0f};
    Vec3_NormalizeAndLength(normal);
    CM_SetBoxHit(tw, result, f, normal);
    return true;
}

} // namespace

void CM_TraceCapsuleThroughBox(const TraceSweep *tw, TraceResult *result)
{
    const CollisionBrush *box = tw->threadInfo.box;
    Vec3 widenedMins, widenedMaxs;
    for (int i = 0; i < 3; i++)
    {
        widenedMins[i] = box->mins[i] - 1.0f;
        widenedMaxs[i] = box->maxs[i] + 1.0f;
    }
    if (!Bounds_Overlap(tw->bounds[0], tw->bounds[1], widenedMins, widenedMaxs))
        return;

    BoxCapsule capsule;
    CM_BoxAsCapsule(box, &capsule);
    const float *centre = capsule.centre;
    const float boxRadius = capsule.radius;
    const float boxOffsetZ = capsule.offsetZ;
    const float top = centre[2] + boxOffsetZ;
    const float bottom = centre[2] - boxOffsetZ;
    const float radius = tw->radius + boxRadius;
    const Vec3 topCentre = {centre[0], centre[1], top};
    const Vec3 bottomCentre = {centre[0], centre[1], bottom};

    Vec3 lowerStart, lowerEnd, upperStart, upperEnd;
    Vec3_Copy(tw->start, lowerStart);
    Vec3_Copy(tw->end, lowerEnd);
    Vec3_Copy(tw->start, upperStart);
    Vec3_Copy(tw->end, upperEnd);
    lowerStart[2] -= tw->offsetZ;
    lowerEnd[2] -= tw->offsetZ;
    upperStart[2] += tw->offsetZ;
    upperEnd[2] += tw->offsetZ;

    if (lowerStart[2] > top)
    {
        if (CM_TraceSphereThroughSphere(tw, lowerStart, lowerEnd, topCentre, radius, result) || tw->delta[2] >= 0.0f)
            return;
    }
    if (upperStart[2] < bottom)
    {
        if (CM_TraceSphereThroughSphere(tw, upperStart, upperEnd, bottomCentre, radius, result) ||
            tw->delta[2] <= 0.0f)
            return;
    }
    if (CM_TraceCylinderThroughCylinder(tw, centre, radius, boxOffsetZ + tw->offsetZ, result))
        return;
    if (lowerEnd[2] > top && lowerStart[2] <= top)
        CM_TraceSphereThroughSphere(tw, lowerStart, lowerEnd, topCentre, radius, result);
    else if (upperEnd[2] < bottom && upperStart[2] >= bottom)
        CM_TraceSphereThroughSphere(tw, upperStart, upperEnd, bottomCentre, radius, result);
}

// ---------------------------------------------------------------------------
// Building the sweep

// The per-axis members are worked out three lanes at once and stored four
// floats wide in the order they lie in the record, each store's fourth float
// landing on a member written after it.
bool CM_BuildSweep(TraceSweep *tw, const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                   int contentsMask)
{
    static_assert(offsetof(TraceSweep, end) == 12 && offsetof(TraceSweep, invDelta) == 24 &&
                  offsetof(TraceSweep, delta) == 36 && offsetof(TraceSweep, deltaLen) == 48 &&
                  offsetof(TraceSweep, midpoint) == 56 && offsetof(TraceSweep, halfDelta) == 68 &&
                  offsetof(TraceSweep, halfDeltaAbs) == 80 && offsetof(TraceSweep, size) == 92 &&
                  offsetof(TraceSweep, bounds) == 104 && offsetof(TraceSweep, contents) == 128);
    const __m128 lo = Vec3_Lanes(mins), hi = Vec3_Lanes(maxs);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 offset = _mm_mul_ps(_mm_add_ps(lo, hi), half);
    const __m128 size = _mm_sub_ps(hi, offset);
    const __m128 s = _mm_add_ps(Vec3_Lanes(start), offset);
    const __m128 e = _mm_add_ps(Vec3_Lanes(end), offset);
    const __m128 delta = _mm_sub_ps(e, s);
    const __m128 halfDelta = _mm_mul_ps(delta, half);
    // 1 / (start - end) on the axes that move, 0 on the others.
    const __m128 still = _mm_cmpeq_ps(s, e);
    const __m128 invDelta = Vec3_InverseLanes(_mm_sub_ps(s, e), still);
    _mm_storeu_ps(tw->start, s);
    _mm_storeu_ps(tw->end, e);
    _mm_storeu_ps(tw->invDelta, invDelta);
    _mm_storeu_ps(tw->delta, delta);
    _mm_storeu_ps(tw->midpoint, _mm_mul_ps(_mm_add_ps(s, e), half));
    _mm_storeu_ps(tw->halfDelta, halfDelta);
    _mm_storeu_ps(tw->halfDeltaAbs, _mm_andnot_ps(_mm_set1_ps(-0.0f), halfDelta));
    _mm_storeu_ps(tw->size, size);
    const bool moving = (_mm_movemask_ps(still) & 7) != 7;

    tw->deltaLenSq = Vec3_LengthSq(tw->delta);
    tw->deltaLen = std::sqrt(tw->deltaLenSq);
    tw->radius = Float_Min(tw->size[0], tw->size[2]);
    tw->offsetZ = tw->size[2] - tw->radius;
    // Float_Min(a, b) is b < a ? b : a: minps with the operands swapped.
    const __m128 radius = _mm_set1_ps(tw->radius);
    _mm_storeu_ps(tw->bounds[0], _mm_sub_ps(_mm_min_ps(e, s), radius));
    _mm_storeu_ps(tw->bounds[1], _mm_add_ps(_mm_max_ps(e, s), radius));
    tw->contents = contentsMask;
    tw->bounds[0][2] -= tw->offsetZ;
    tw->bounds[1][2] += tw->offsetZ;
    float volume = 1.0f;
    for (int i = 0; i < 3; i++)
        volume *= tw->bounds[1][i] - tw->bounds[0][i];
    tw->axialCullOnly = volume < 16.0f * tw->size[0] * tw->size[1] * tw->size[2] * tw->deltaLen;
    // Every size component, so that an inverted box is never taken for a point.
    tw->isPoint = tw->size[0] == 0.0f && tw->size[1] == 0.0f && tw->size[2] == 0.0f;
    // Four wide (the fourth on boundingRadius, written after).
    static_assert(offsetof(TraceSweep, boundingRadius) == offsetof(TraceSweep, radiusOffset) + 12);
    _mm_storeu_ps(tw->radiusOffset, _mm_setr_ps(tw->radius, tw->radius, tw->radius + tw->offsetZ, 0.0f));
    tw->boundingRadius = Vec3_Length(tw->size);
    return moving;
}

void CM_TakeThreadRecord(TraceSweep *tw)
{
    TraceThreadData *thread = CM_ThreadTraceData();
    thread->checkCount++;
    if (thread->checkCount == 0)
    {
        // The counter wrapped: old stamps could match again.
        if (thread->partitionCheckStamps)
            memset(thread->partitionCheckStamps, 0, sizeof(uint32_t) * cm.partitionCount);
        thread->checkCount = 1;
    }
    tw->threadInfo = *thread;
}

void CM_BoxAsCapsule(const CollisionBrush *box, BoxCapsule *out)
{
    Vec3 half;
    for (int i = 0; i < 3; i++)
    {
        out->centre[i] = (box->mins[i] + box->maxs[i]) * 0.5f;
        half[i] = box->maxs[i] - out->centre[i];
    }
    out->radius = Float_Min(half[0], half[2]);
    out->offsetZ = half[2] - out->radius;
}

// ---------------------------------------------------------------------------
// Brushes

void CM_SweepThroughBrush(const TraceSweep *tw, const CollisionBrush *brush, TraceResult *result)
{
    if (!CM_SweepClearOfBrushFaces(CM_SweepLanes(tw), brush))
        CM_SweepIntoBrush(tw, brush, result);
}

namespace
{

void CM_SweepIntoBrush(const TraceSweep *tw, const CollisionBrush *brush, TraceResult *result)
{
    float enterFrac = 0.0f;
    float leaveFrac = result->fraction;
    int leadAxial = -1; // 0..5: axis + 3 * isMax
    const CollisionBrushSide *leadSide = nullptr;
    bool getOut = true;

    for (int face = 0; face < 6; face++)
    {
        const int isMax = face / 3;
        const int axis = face % 3;
        const float sign = isMax ? 1.0f : -1.0f;
        const float bound = isMax ? brush->maxs[axis] : brush->mins[axis];
        const float d1 = (tw->start[axis] - bound) * sign - tw->radiusOffset[axis];
        const float d2 = (tw->end[axis] - bound) * sign - tw->radiusOffset[axis];
        if (d1 > 0.0f)
        {
            if (d2 >= Float_Min(d1, CM_SURFACE_CLIP_EPSILON))
                return;
            const float f = (d1 - CM_SURFACE_CLIP_EPSILON) * tw->invDelta[axis] * sign;
            if (leaveFrac <= f)
                return;
            if (d2 > 0.0f)
                getOut = false;
            if (f > enterFrac)
            {
                enterFrac = f;
                leadAxial = face;
            }
            else if (leadAxial < 0)
                leadAxial = face;
        }
        else if (d2 > 0.0f)
        {
            const float f = d1 * tw->invDelta[axis] * sign;
            if (f <= enterFrac)
                return;
            getOut = false;
            if (f < leaveFrac)
                leaveFrac = f;
        }
    }

    for (uint32_t i = 0; i < brush->sideCount; i++)
    {
        const CollisionBrushSide *side = &brush->sides[i];
        const CollisionPlane *plane = side->plane;
        const float dist = plane->dist + tw->radius + std::fabs(plane->normal[2] * tw->offsetZ);
        const float d1 = Vec3_Dot(tw->start, plane->normal) - dist;
        const float d2 = Vec3_Dot(tw->end, plane->normal) - dist;
        if (d1 > 0.0f)
        {
            if (d2 >= Float_Min(d1, CM_SURFACE_CLIP_EPSILON))
                return;
            const float f = (d1 - CM_SURFACE_CLIP_EPSILON) / (d1 - d2);
            if (leaveFrac <= f)
                return;
            if (d2 > 0.0f)
                getOut = false;
            if (f > enterFrac)
            {
                enterFrac = f;
                leadSide = side;
                leadAxial = -1;
                if (leaveFrac <= enterFrac)
                    return;
            }
            else if (leadAxial < 0 && !leadSide)
                leadSide = side;
        }
        else if (d2 > 0.0f)
        {
            const float f = d1 / (d1 - d2);
            if (f <= enterFrac)
                return;
            getOut = false;
            if (f < leaveFrac)
                leaveFrac = f;
        }
    }

    if (leadAxial >= 0 || leadSide)
    {
        result->contents = brush->contents;
        result->fraction = enterFrac;
        int materialNum;
        if (leadSide)
        {
            Vec3_Copy(leadSide->plane->normal, result->normal);
            materialNum = leadSide->materialNum;
        }
        else
        {
            const int isMax = leadAxial / 3;
            const int axis = leadAxial % 3;
            Vec3_Clear(result->normal);
            result->normal[axis] = isMax ? 1.0f : -1.0f;
            materialNum = brush->axialMaterialNum[isMax][axis];
        }
        const CollisionMaterial *material = CM_SideMaterial(materialNum);
        result->material = material;
        result->surfaceFlags = material ? material->surfaceFlags : 0;
        result->walkable = 0;
        return;
    }
    result->startSolid = 1;
    if (getOut)
    {
        result->fraction = 0.0f;
        result->allSolid = 1;
        result->surfaceFlags = 0;
        result->contents = brush->contents;
    }
    else if (result->fraction >= 1.0f)
    {
        // A brush the sweep starts in and leaves tells what it starts in
        // only while nothing is hit: it must not relabel the surface of a
        // hit, whichever brush was tested first.
        result->contents = brush->contents;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Public traces

namespace
{

// The trace itself, kept out of line so that a world trace the mask rules
// out returns without setting up its large frame.
[[gnu::noinline]] void CM_SweepBoxInModel(TraceResult *result, const Vec3 start, const Vec3 end, const Vec3 mins,
                                          const Vec3 maxs, CollisionModelId model, int contentsMask)
{
    TraceSweep tw;
    const bool moving = CM_BuildSweep(&tw, start, end, mins, maxs, contentsMask);
    CM_TakeThreadRecord(&tw);
    const bool isBox = model < 0 || static_cast<uint32_t>(model) >= cm.submodelCount;

    if (moving)
    {
        if (model == 0)
        {
            if (cm.nodes)
            {
                SweepPoint p1, p2;
                Vec3_Copy(tw.start, p1.point);
                p1.fraction = 0.0f;
                Vec3_Copy(tw.end, p2.point);
                p2.fraction = result->fraction;
                CM_SweepThroughNodes(&tw, 0, p1, &p2, result);
            }
        }
        else if (isBox)
        {
            if (contentsMask & tw.threadInfo.box->contents)
                CM_TraceCapsuleThroughBox(&tw, result);
        }
        else
            CM_SweepThroughLeaf(&tw, &cm.submodels[model].leaf, result);
    }
    else
    {
        tw.isPoint = 0;
        if (model == 0)
        {
            if (cm.nodes)
                CM_TestInWorld(&tw, result);
        }
        else if (isBox)
        {
            if (contentsMask & tw.threadInfo.box->contents)
                CM_TestCapsuleInBox(result, &tw);
        }
        else if (!result->allSolid)
        {
            const CollisionLeaf *leaf = &cm.submodels[model].leaf;
            if (contentsMask & leaf->brushContents)
                CM_TestInLeafBrushes(leaf, &tw, result);
            if (!result->allSolid && (contentsMask & leaf->terrainContents))
                CM_TestInLeafTerrain(&tw, leaf, result);
        }
    }

    if (!result->walkable && !result->startSolid)
        result->walkable = result->normal[2] >= 0.7f;
}

} // namespace

void CM_TraceBoxInModel(TraceResult *result, const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                        CollisionModelId model, int contentsMask)
{
    if (model == 0 && !(contentsMask & CM_WorldLeafContents()))
    {
        // Nothing in the world has those contents.
        if (!result->walkable && !result->startSolid)
            result->walkable = result->normal[2] >= 0.7f;
        return;
    }
    CM_SweepBoxInModel(result, start, end, mins, maxs, model, contentsMask);
}

void CM_TraceBoxThroughAllBrushes(TraceResult *result, const Vec3 start, const Vec3 end, const Vec3 mins,
                                  const Vec3 maxs, int contentsMask)
{
    TraceSweep tw;
    const bool moving = CM_BuildSweep(&tw, start, end, mins, maxs, contentsMask);
    CM_TakeThreadRecord(&tw);
    if (!moving)
        tw.isPoint = 0;
    // The world's brushes are the ones its leaves list; testing one twice
    // changes nothing.
    for (uint32_t i = 0; i < cm.leafBrushCount; i++)
    {
        const CollisionBrush *brush = &cm.brushes[cm.leafBrushes[i]];
        if (!(brush->contents & contentsMask))
            continue;
        if (moving)
        {
            if (result->fraction == 0.0f)
                break;
            CM_SweepThroughBrush(&tw, brush, result);
        }
        else
        {
            if (result->allSolid)
                break;
            CM_TestPositionInBrush(&tw, brush, result);
        }
    }
    if (!result->walkable && !result->startSolid)
        result->walkable = result->normal[2] >= 0.7f;
}

void CM_CentreBoxAtOrigin(const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs, const Vec3 origin,
                          Vec3 localStart, Vec3 localEnd, Vec3 boxMins, Vec3 boxMaxs)
{
    for (int i = 0; i < 3; i++)
    {
        const float offset = (mins[i] + maxs[i]) * 0.5f;
        localStart[i] = start[i] + offset - origin[i];
        localEnd[i] = end[i] + offset - origin[i];
        boxMins[i] = mins[i] - offset;
        boxMaxs[i] = maxs[i] - offset;
    }
}

void CM_TraceBoxInPlacedModel(TraceResult *result, const Vec3 start, const Vec3 end, const Vec3 mins,
                              const Vec3 maxs, CollisionModelId model, int contentsMask, const Vec3 origin,
                              const Vec3 angles)
{
    if (angles[0] == 0.0f && angles[1] == 0.0f && angles[2] == 0.0f)
    {
        Vec3 localStart, localEnd, boxMins, boxMaxs;
        CM_CentreBoxAtOrigin(start, end, mins, maxs, origin, localStart, localEnd, boxMins, boxMaxs);
        CM_TraceBoxInModel(result, localStart, localEnd, boxMins, boxMaxs, model, contentsMask);
        return;
    }
    Mat33 matrix;
    Axis_FromAngles(angles, matrix);
    CM_TraceBoxInRotatedModel(matrix, origin, result, start, end, mins, maxs, model, contentsMask);
}

void CM_TraceBoxInRotatedModel(const Mat33 matrix, const Vec3 origin, TraceResult *result, const Vec3 start,
                               const Vec3 end, const Vec3 mins, const Vec3 maxs, CollisionModelId model,
                               int contentsMask)
{
    Vec3 s, e, boxMins, boxMaxs;
    CM_CentreBoxAtOrigin(start, end, mins, maxs, origin, s, e, boxMins, boxMaxs);
    Vec3 localStart, localEnd;
    Mat33_TransformVec3(matrix, s, localStart);
    Mat33_TransformVec3(matrix, e, localEnd);
    const float oldFraction = result->fraction;
    CM_TraceBoxInModel(result, localStart, localEnd, boxMins, boxMaxs, model, contentsMask);
    if (result->fraction < oldFraction)
    {
        Vec3 n;
        Vec3_Copy(result->normal, n);
        for (int j = 0; j < 3; j++)
            result->normal[j] = n[0] * matrix[0][j] + n[1] * matrix[1][j] + n[2] * matrix[2][j];
        // The sweep judged the hit surface by its normal in model space; what
        // can be stood on is a matter of the world's up.
        if (!result->startSolid)
            result->walkable = result->normal[2] >= 0.7f;
    }
}

int CM_TraceHitEntityNum(const TraceResult *result)
{
    if (result->hitType == TRACE_HITTYPE_ENTITY)
        return result->hitId;
    if (result->hitType == TRACE_HITTYPE_DYNENT_MODEL || result->hitType == TRACE_HITTYPE_DYNENT_BRUSH)
        return CM_ENTITY_WORLD;
    return CM_ENTITY_NONE;
}

// ---------------------------------------------------------------------------
// Segment utilities

void CM_SetTraceInverseDelta(SweptSegment *segment)
{
    // All three divided at once; the still axes divide by 1 and are cleared
    // after, so no branch depends on which axes move. The differences are
    // taken one by one: callers have just written the ends float by float,
    // and a load four floats wide across those stores would wait for them.
    const __m128 d = _mm_setr_ps(segment->start[0] - segment->end[0], segment->start[1] - segment->end[1],
                                 segment->start[2] - segment->end[2], 0.0f);
    const __m128 inverse = Vec3_InverseLanes(d, _mm_cmpeq_ps(d, _mm_setzero_ps()));
    _mm_storel_pi(reinterpret_cast<__m64 *>(segment->invDelta), inverse);
    _mm_store_ss(&segment->invDelta[2], _mm_movehl_ps(inverse, inverse));
}

bool CM_ClipSegmentToBox(const Vec3 mins, const Vec3 maxs, const Vec3 widen, const SweptSegment *segment,
                         float *enter, float *leave)
{
    for (int face = 0; face < 6; face++)
    {
        const int axis = face % 3;
        const float sign = face < 3 ? -1.0f : 1.0f;
        const float bound = face < 3 ? mins[axis] : maxs[axis];
        const float d1 = (segment->start[axis] - bound) * sign - widen[axis];
        const float d2 = (segment->end[axis] - bound) * sign - widen[axis];
        if (d1 > 0.0f)
        {
            if (d2 > 0.0f)
                return false;
            const float f = d1 * sign * segment->invDelta[axis];
            if (f >= *leave)
                return false;
            *enter = Float_Max(*enter, f);
        }
        else if (d2 > 0.0f)
        {
            const float f = d1 * sign * segment->invDelta[axis];
            if (f <= *enter)
                return false;
            *leave = Float_Min(*leave, f);
        }
    }
    return true;
}

bool CM_TraceMissesBounds(const Vec3 mins, const Vec3 maxs, const SweptSegment *segment, float maxFraction)
{
    static const Vec3 none = {0.0f, 0.0f, 0.0f};
    float enter = 0.0f, leave = maxFraction;
    return !CM_ClipSegmentToBox(mins, maxs, none, segment, &enter, &leave);
}

bool CM_TraceMissesSphere(const SweptSegment *segment, const Vec3 centre, float radius)
{
    Vec3 along, toCentre;
    Vec3_Subtract(segment->end, segment->start, along);
    Vec3_Subtract(centre, segment->start, toCentre);
    float lengthSq = Vec3_LengthSq(along);
    if (lengthSq == 0.0f)
        lengthSq = 1.0f;
    const float t = Float_Clamp(Vec3_Dot(toCentre, along) / lengthSq, 0.0f, 1.0f);
    Vec3 nearest;
    Vec3_MultiplyAdd(segment->start, t, along, nearest);
    return Vec3_SquaredDistance(nearest, centre) >= radius * radius;
}

