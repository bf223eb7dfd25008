// Model and hit-box traces: rays against the per-bone hit boxes of a model
// instance (priority by hit class before distance), against the collision
// triangles of its models moved with their bones, and against one model's
// collision triangles (static models and entities of the collision world).
#include "animation/dobj.h"
#include "animation/xmodel.h"

#include "collision/cm_public.h"
#include "universal/com_math.h"
#include "universal/com_memory.h"

#include <cmath>
#include <cstring>

// Barycentric slack: hits this far outside a triangle's edges still count.
constexpr float XMODEL_TRI_EDGE_EPSILON = 0.001f;
// A hit stops this far (in plane distance) in front of the triangle.
constexpr float XMODEL_TRACE_BACKOFF = 0.125f;

// Priority of every hit class when the caller gives no table.
constexpr uint8_t XMODEL_DEFAULT_PRIORITY = 2;

// The named data table hands back untyped memory, so the XMODEL_DATA_MODEL tag in the lookup is
// what makes the cast to XModel valid.
const XModel *XModel_FindAsset(const char *name)
{
    return static_cast<const XModel *>(Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, XMODEL_DATA_MODEL));
}

// ---------------------------------------------------------------------------
// Bone frames

static void BoneMatrix_Axes(const BoneMatrix *m, float *fwd, float *left, float *up)
{
    // The quaternion is stored x, y, z, w, and transWeight has to be 2 divided by its squared
    // length for the three axes to come out as unit vectors. A quarter turn about z, (0, 0,
    // 0.7071, 0.7071) with weight 2, gives fwd (0, 1, 0), left (-1, 0, 0) and up (0, 0, 1).
    const float *q = m->quat;
    const float s = m->transWeight;
    fwd[0] = 1 - s * (q[1] * q[1] + q[2] * q[2]);
    fwd[1] = s * (q[0] * q[1] + q[2] * q[3]);
    fwd[2] = s * (q[0] * q[2] - q[1] * q[3]);
    left[0] = s * (q[0] * q[1] - q[2] * q[3]);
    left[1] = 1 - s * (q[0] * q[0] + q[2] * q[2]);
    left[2] = s * (q[1] * q[2] + q[0] * q[3]);
    up[0] = s * (q[0] * q[2] + q[1] * q[3]);
    up[1] = s * (q[1] * q[2] - q[0] * q[3]);
    up[2] = 1 - s * (q[0] * q[0] + q[1] * q[1]);
}

// The components of v weigh the three axes, so v counts as a row vector. The result is written
// while v is still being read, so out must not be the same array as v.
static void BoneMatrix_Rotate(const BoneMatrix *m, const float *v, float *out)
{
    float fwd[3], left[3], up[3];
    BoneMatrix_Axes(m, fwd, left, up);
    for (int i = 0; i < 3; ++i)
        out[i] = v[0] * fwd[i] + v[1] * left[i] + v[2] * up[i];
}

// Projecting onto the axes applies the transpose, which undoes BoneMatrix_Rotate only while the
// axes are perpendicular unit vectors. Here too out must not be the same array as v.
static void BoneMatrix_InverseRotate(const BoneMatrix *m, const float *v, float *out)
{
    float fwd[3], left[3], up[3];
    BoneMatrix_Axes(m, fwd, left, up);
    out[0] = Vec3_Dot(v, fwd);
    out[1] = Vec3_Dot(v, left);
    out[2] = Vec3_Dot(v, up);
}

// Rotates first, then moves by the bone's translation. The rotated point goes through a temporary,
// so point and out may be the same array.
void BoneMatrix_TransformPoint(const BoneMatrix *m, const float *point, float *out)
{
    float r[3];
    BoneMatrix_Rotate(m, point, r);
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] + m->trans[i];
}

// Undoes BoneMatrix_TransformPoint in reverse order: the translation comes off before the rotation
// is inverted. The difference is held in a local array, so out may overwrite point.
void BoneMatrix_InverseTransformPoint(const BoneMatrix *m, const float *point, float *out)
{
    const float d[3] = {point[0] - m->trans[0], point[1] - m->trans[1], point[2] - m->trans[2]};
    BoneMatrix_InverseRotate(m, d, out);
}

// ---------------------------------------------------------------------------
// Hit boxes

static bool DObj_IgnoresCollision(const DObj *obj, int model)
{
    // One bit per model of the instance: bit 2 set takes model 2 out of the hit-box code.
    return (obj->ignoreCollision >> model) & 1;
}

// Marks the bones whose matrices DObj_TraceHitBoxes may read. The tests for ignored models,
// missing bone info, zero radius and hidden parts are the same in both functions; change them
// together, or the trace could read a matrix that was not asked for here.
void DObj_PrepareHitBoxParts(const DObj *obj, PartMask *outMask)
{
    *outMask = PartMask{};
    // Runs on across the models, while b restarts for each. With 20 bones in model 0, bone 3 of
    // model 1 is bone 23 in the masks. Ignored models must still advance it.
    int bone = 0;
    for (int m = 0; m < obj->numModels; ++m)
    {
        const XModel *model = DObj_GetModel(obj, m);
        for (int b = 0; b < model->numBones; ++b, ++bone)
        {
            if (!DObj_IgnoresCollision(obj, m) && model->boneInfo && model->boneInfo[b].radiusSquared != 0.0f &&
                !PartMask_Has(obj->hiddenPartBits, bone))
                PartMask_Set(*outMask, bone);
        }
    }
    // Comes last because it extends the finished selection by the ancestors of the bones set
    // above.
    DObj_CompleteAncestorMask(obj, outMask);
}

// The bone a duplicated bone copies (pairs in bone order), or -1.
static int DObj_PairTarget(const uint8_t *pairs, int bone)
{
    // The list is byte pairs of bone numbers plus one, ended by a zero byte, which is why bone
    // numbers are shifted. The bytes 6, 3, 0 say that bone 5 copies bone 2. A null list finds
    // nothing.
    for (const uint8_t *pair = pairs; pairs && pair[0]; pair += 2)
    {
        if (pair[0] == bone + 1)
            return pair[1] - 1;
    }
    return -1;
}

// What XModel_ClipToBox learned about a segment, in the space of the box's bone.
struct HitBoxClip
{
    // Fraction of the segment at which it enters the box; stays 0 when it starts inside.
    float enter;
    // Axis of the face entered through, or -1 when no face was crossed inwards.
    int axis;
    // -1 for the face at the lower bound, 1 for the one at the upper bound; multiplied with the
    // bone's axis it gives the outward normal.
    float sign;
    bool startInside;
    bool endInside;
};

// Clips the local segment against the box: false on a miss.
static bool XModel_ClipToBox(const float *s, const float *e, const float (*bounds)[3], float leave, HitBoxClip *clip)
{
    // Assumes a start inside and no face crossed; the loop below takes back what does not hold.
    // The parameter leave begins as the fraction the caller wants beaten and shrinks to the
    // earliest exit.
    clip->enter = 0.0f;
    clip->axis = -1;
    clip->sign = 0.0f;
    clip->startInside = true;
    clip->endInside = true;
    for (int side = 0; side < 2; ++side)
    {
        const float sign = side ? 1.0f : -1.0f;
        for (int i = 0; i < 3; ++i)
        {
            // a and b are the distances of start and end outside this face, positive meaning
            // outside. A point exactly on a face counts as inside.
            const float plane = bounds[side][i];
            const float a = sign * (s[i] - plane);
            const float b = sign * (e[i] - plane);
            if (a > 0.0f)
                clip->startInside = false;
            if (b > 0.0f)
                clip->endInside = false;
            // Both ends lie outside the same face, so the segment cannot reach the box.
            if (a > 0.0f && b > 0.0f)
                return false;
            if (a > 0.0f)
            {
                // Here a is positive and b is not, so the divisor cannot be zero. For x from -10
                // to 10 and a box from -2 to 2, the lower face has a = 8 and b = -12, giving an
                // entry at 8 / 20 = 0.4; the upper face later gives the exit at 0.6.
                const float f = a / (a - b);
                if (f > clip->enter)
                {
                    clip->enter = f;
                    clip->axis = i;
                    clip->sign = sign;
                }
                if (clip->enter >= leave)
                    return false;
            }
            else if (b > 0.0f)
            {
                // The segment goes out through this face. One that starts on the face and heads
                // outwards gets f = 0 and is reported as a miss by the test below.
                const float f = a / (a - b);
                if (f < leave)
                    leave = f;
                if (clip->enter >= leave)
                    return false;
            }
        }
    }
    return true;
}

// On entry hit->fraction is the limit a hit has to beat, so the caller must set it. Without a hit
// it stays as it was, while the other fields are cleared. A box of higher priority replaces a
// nearer one of lower priority; between equals the nearer wins.
void DObj_TraceHitBoxes(const DObj *obj, const float *start, const float *end, const uint8_t *priorities,
                        DObjTraceHit *hit)
{
    hit->surfaceFlags = 0;
    hit->normal[0] = hit->normal[1] = hit->normal[2] = 0.0f;
    hit->modelIndex = 0;
    hit->partName = 0;
    hit->partGroup = 0;
    const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const float lengthSq = Vec3_Dot(d, d);
    const BoneMatrix *mat = obj->skel.mat;
    // A segment without length would divide by zero in the sphere test, and without bone matrices
    // there are no boxes to place.
    if (lengthSq == 0.0f || !mat)
        return;
    // Classes below priority 2 cannot be hit: 0 excludes a class, and 1 makes the bone take over
    // another bone's class first.
    int best = 2;
    // Kept apart because hit->fraction shrinks with each hit. After a priority 2 hit at 0.3, a
    // priority 3 box entered at 0.5 must still win, so it is measured against this limit.
    const float limit = hit->fraction;
    const uint8_t *pairs = nullptr;
    // The string's data starts with a part mask; the byte pairs read by DObj_PairTarget follow it.
    if (DObj_HasDuplicates(obj))
        pairs = reinterpret_cast<const uint8_t *>(Scr_StringText(obj->duplicatePartsId)) + sizeof(PartMask);
    auto priorityOf = [&](int cls) { return priorities ? priorities[cls] : XMODEL_DEFAULT_PRIORITY; };

    // Final class per instance bone, read back by later bones that inherit. Bones that are
    // inherited from must come earlier in the order, and the instance may not have more than
    // DOBJ_MAX_BONES bones.
    uint8_t classes[DOBJ_MAX_BONES];
    int hitBone = -1, hitAxis = 0;
    float hitSign = 0.0f;
    int n = 0;
    for (int m = 0; m < obj->numModels; ++m)
    {
        const XModel *model = DObj_GetModel(obj, m);
        const int first = n;
        const bool ignored = DObj_IgnoresCollision(obj, m);
        for (int b = 0; b < model->numBones; ++b, ++n)
        {
            int cls = model->partClassification ? model->partClassification[b] : 0;
            int priority = priorityOf(cls);
            if (priority == 1)
            {
                // The class is inherited from the duplicated bone if there is one, else from the
                // parent within the model, else from the bone the model hangs on. parentList
                // starts at the first non-root bone and holds distances back: a 2 at bone 12 means
                // bone 10.
                const int target = DObj_PairTarget(pairs, n);
                if (target >= 0)
                    cls = classes[target];
                else if (b >= model->numRootBones)
                    cls = classes[n - model->parentList[b - model->numRootBones]];
                else
                {
                    const int parent = DObj_GetModelParent(obj, m);
                    cls = parent == DOBJ_NO_PARENT ? 0 : classes[parent];
                }
                priority = priorityOf(cls);
            }
            // Stored before any skip, since bones of ignored, hidden or boxless parts can still
            // pass their class on.
            classes[n] = static_cast<uint8_t>(cls);
            if (ignored || !model->boneInfo)
                continue;
            const XBoneInfo *box = &model->boneInfo[b];
            if (box->radiusSquared == 0.0f || PartMask_Has(obj->hiddenPartBits, n) || priority < best)
                continue;

            // One set of axes serves the centre and both ends.
            float fwd[3], left[3], up[3];
            BoneMatrix_Axes(&mat[n], fwd, left, up);
            const float *o = box->offset, *bt = mat[n].trans;
            const float c[3] = {o[0] * fwd[0] + o[1] * left[0] + o[2] * up[0] + bt[0],
                                o[0] * fwd[1] + o[1] * left[1] + o[2] * up[1] + bt[1],
                                o[0] * fwd[2] + o[1] * left[2] + o[2] * up[2] + bt[2]};
            const float v[3] = {start[0] - c[0], start[1] - c[1], start[2] - c[2]};
            // Fraction of the segment's point closest to the box's centre, clamped to the segment.
            // The bounding sphere around the centre is a cheap test before the box itself.
            float t = -Vec3_Dot(v, d) / lengthSq;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            const float w[3] = {v[0] + t * d[0], v[1] + t * d[1], v[2] + t * d[2]};
            const float q = box->radiusSquared - Vec3_Dot(w, w);
            // Written as a negation so that a NaN is rejected as well.
            if (!(q > 0.0f))
                continue;
            // The subtraction gives the earliest fraction at which the sphere can be entered. From
            // (-10, 3, 0) to (10, 3, 0) with squared radius 25 around the origin, t = 0.5, q = 16
            // and the entry is 0.5 - 0.2 = 0.3. Only equal priorities may be dropped by distance.
            if (priority == best && hit->fraction <= t - std::sqrt(q / lengthSq))
                continue;

            // The same result as BoneMatrix_InverseTransformPoint, done by hand to reuse the axes
            // already computed.
            const float rs[3] = {start[0] - bt[0], start[1] - bt[1], start[2] - bt[2]};
            const float re[3] = {end[0] - bt[0], end[1] - bt[1], end[2] - bt[2]};
            const float ls[3] = {Vec3_Dot(rs, fwd), Vec3_Dot(rs, left), Vec3_Dot(rs, up)};
            const float le[3] = {Vec3_Dot(re, fwd), Vec3_Dot(re, left), Vec3_Dot(re, up)};
            HitBoxClip clip;
            if (!XModel_ClipToBox(ls, le, box->bounds, priority == best ? hit->fraction : limit, &clip))
                continue;
            if (clip.startInside)
            {
                // A box around the start counts only if it also holds the end and the movement
                // heads, in x and y, towards the origin of the space start is given in. This ends
                // the trace at fraction 0, whatever was found before. Other boxes around the start
                // are passed over.
                if (clip.endInside && start[0] * d[0] + start[1] * d[1] < 0.0f)
                {
                    hit->fraction = 0.0f;
                    hit->modelIndex = static_cast<uint16_t>(m);
                    hit->partName = model->boneNames[b];
                    hit->partGroup = static_cast<uint16_t>(cls);
                    const float length2D = std::sqrt(start[0] * start[0] + start[1] * start[1]);
                    const float inv = length2D > 0.0f ? 1.0f / length2D : 0.0f;
                    // Points from the origin to the start, flattened: start (3, 4, 50) gives (0.6,
                    // 0.8, 0).
                    hit->normal[0] = start[0] * inv;
                    hit->normal[1] = start[1] * inv;
                    hit->normal[2] = 0.0f;
                    return;
                }
                continue;
            }
            if (priority == best && !(clip.enter < hit->fraction))
                continue;
            hit->fraction = clip.enter;
            hit->modelIndex = static_cast<uint16_t>(m);
            hit->partName = model->boneNames[b];
            hit->partGroup = static_cast<uint16_t>(cls);
            // Only bone, axis and sign are kept, as a later box may replace this one; the normal
            // is worked out once, after the loop.
            hitBone = n;
            hitAxis = clip.axis;
            hitSign = clip.sign;
            best = priority;
        }
        (void)first;
    }
    if (hitBone >= 0)
    {
        float fwd[3], left[3], up[3];
        BoneMatrix_Axes(&mat[hitBone], fwd, left, up);
        const float *axis = hitAxis == 0 ? fwd : (hitAxis == 1 ? left : up);
        for (int i = 0; i < 3; ++i)
            hit->normal[i] = axis[i] * hitSign;
    }
}

// ---------------------------------------------------------------------------
// Collision triangles

static bool XModel_RayTouchesBox(const float *start, const float *end, const float *mins, const float *maxs)
{
    // Compares the segment's own bounding box with the given one. A diagonal segment can pass this
    // and still miss, so true only means that the exact test is worth doing.
    for (int i = 0; i < 3; ++i)
    {
        const float lo = start[i] < end[i] ? start[i] : end[i];
        const float hi = start[i] < end[i] ? end[i] : start[i];
        if (hi < mins[i] || lo > maxs[i])
            return false;
    }
    return true;
}

// The triangles of one surface crossed from their front side before the
// result's fraction; true when one was taken (the result holds it).
static bool XModel_TraceSurfaceTriangles(const XModelCollSurf *surf, const float *start, const float *end,
                                         TraceResult *result)
{
    bool taken = false;
    for (int t = 0; t < surf->numCollTris; ++t)
    {
        const XModelCollTri *tri = &surf->collTris[t];
        const float dEnd = Vec3_Dot(tri->plane, end) - tri->plane[3];
        // An end on or before the plane, or a start on or behind it, is no crossing from the
        // front. Past both tests dStart is positive and dEnd negative, so the division below is by
        // a positive number.
        if (dEnd >= 0.0f)
            continue;
        const float dStart = Vec3_Dot(tri->plane, start) - tri->plane[3];
        if (dStart <= 0.0f)
            continue;
        const float across = dStart - dEnd;
        // With dStart = 10 and dEnd = -10 the plane is crossed at 0.5, but the hit is reported at
        // 9.875 / 20 = 0.49375. A start closer than the backoff would give a negative fraction,
        // hence the clamp.
        float f = (dStart - XMODEL_TRACE_BACKOFF) / across;
        if (f < 0.0f)
            f = 0.0f;
        if (!(f < result->fraction))
            continue;
        // The edge tests need the true crossing point, not the one moved back.
        const float along = dStart / across;
        const float p[3] = {start[0] + (end[0] - start[0]) * along, start[1] + (end[1] - start[1]) * along,
                            start[2] + (end[2] - start[2]) * along};
        // s is the weight of the triangle's second corner and u that of the third; the point is
        // inside when both are at least 0 and their sum is at most 1.
        const float s = Vec3_Dot(tri->svec, p) - tri->svec[3];
        if (s < -XMODEL_TRI_EDGE_EPSILON || s > 1.0f + XMODEL_TRI_EDGE_EPSILON)
            continue;
        const float u = Vec3_Dot(tri->tvec, p) - tri->tvec[3];
        if (u < -XMODEL_TRI_EDGE_EPSILON || s + u > 1.0f + XMODEL_TRI_EDGE_EPSILON)
            continue;
        result->fraction = f;
        result->allSolid = 0;
        result->startSolid = 0;
        result->surfaceFlags = surf->surfFlags;
        result->contents = surf->contents;
        Vec3_Copy(tri->plane, result->normal);
        taken = true;
    }
    return taken;
}

// Returns the model's own index of the bone hit, or -1. The segment must be in the space the
// triangles are stored in, and result->fraction must hold the limit on entry.
int XModel_TraceCollision(const float *start, const float *end, TraceResult *result, const XModel *model,
                          int contentsMask)
{
    if (model->collLod < 0 || !model->collSurfs)
        return -1;
    int bone = -1;
    for (int s = 0; s < model->numCollSurfs; ++s)
    {
        const XModelCollSurf *surf = &model->collSurfs[s];
        if (!(surf->contents & contentsMask) || !XModel_RayTouchesBox(start, end, surf->mins, surf->maxs))
            continue;
        // A surface is taken only if it beats the fraction so far, so the last one taken is the
        // nearest.
        if (XModel_TraceSurfaceTriangles(surf, start, end, result))
            bone = surf->boneIdx;
    }
    return bone;
}

// Encloses the turned boxes of the surfaces, not their triangles, so the bounds can be larger than
// needed. When it returns 0, mins and maxs are left untouched.
int XModel_GetRotatedCollisionBounds(const float (*axis)[3], float *mins, float *maxs, const XModel *model)
{
    if (!model->numCollSurfs || !model->collSurfs)
        return 0;
    for (int i = 0; i < 3; ++i)
    {
        // Inverted extremes, so that the first corner replaces both.
        mins[i] = 3.0e38f;
        maxs[i] = -3.0e38f;
    }
    for (int s = 0; s < model->numCollSurfs; ++s)
    {
        const XModelCollSurf *surf = &model->collSurfs[s];
        for (int corner = 0; corner < 8; ++corner)
        {
            // The bits of corner choose the upper or lower bound per axis: corner 5 is upper x,
            // lower y, upper z.
            const float p[3] = {(corner & 1) ? surf->maxs[0] : surf->mins[0], (corner & 2) ? surf->maxs[1] : surf->mins[1],
                                (corner & 4) ? surf->maxs[2] : surf->mins[2]};
            for (int j = 0; j < 3; ++j)
            {
                const float v = p[0] * axis[0][j] + p[1] * axis[1][j] + p[2] * axis[2][j];
                mins[j] = v < mins[j] ? v : mins[j];
                maxs[j] = v > maxs[j] ? v : maxs[j];
            }
        }
    }
    return 1;
}

// Precomputes what XModel_TraceSurfaceTriangles reads: the plane and two vectors that turn a point
// into corner weights. The order of a, b and c decides the front side, the one the normal of (b -
// a) x (c - a) points to.
void XModel_BuildCollisionTriangle(const float *a, const float *b, const float *c, XModelCollTri *out)
{
    float e1[3], e2[3], n[3];
    Vec3_Subtract(b, a, e1);
    Vec3_Subtract(c, a, e2);
    Vec3_Cross(e1, e2, n);
    const float areaSq = Vec3_Dot(n, n);
    const float length = std::sqrt(areaSq);
    *out = XModelCollTri{};
    // A triangle without area stays all zero. The trace then finds a distance of 0 for the end
    // point and skips it.
    if (areaSq == 0.0f)
        return;
    for (int i = 0; i < 3; ++i)
        out->plane[i] = n[i] / length;
    out->plane[3] = Vec3_Dot(out->plane, a);
    float sv[3], tv[3];
    // With a at the origin, b = (4, 0, 0) and c = (0, 2, 0), n is (0, 0, 8) and areaSq 64. svec
    // becomes (0.25, 0, 0) and tvec (0, 0.5, 0), so s is 1 at b and u is 1 at c.
    Vec3_Cross(e2, n, sv);
    Vec3_Cross(n, e1, tv);
    for (int i = 0; i < 3; ++i)
    {
        out->svec[i] = sv[i] / areaSq;
        out->tvec[i] = tv[i] / areaSq;
    }
    // These offsets make both weights 0 at corner a.
    out->svec[3] = Vec3_Dot(out->svec, a);
    out->tvec[3] = Vec3_Dot(out->tvec, a);
}

// ---------------------------------------------------------------------------
// Model collision of an instance

// Visits the collision surfaces of the instance's models whose contents meet
// the mask and whose bone is shown: fn(model index, model, surface, bone).
template <typename Fn>
static void DObj_ForEachCollisionSurface(const DObj *obj, int contentsMask, Fn &&fn)
{
    int first = 0;
    for (int m = 0; m < obj->numModels; ++m)
    {
        const XModel *model = DObj_GetModel(obj, m);
        for (int s = 0; model->collLod >= 0 && s < model->numCollSurfs; ++s)
        {
            const XModelCollSurf *surf = &model->collSurfs[s];
            // Surfaces name bones within their model; adding first gives the instance's number.
            // The check against numBones keeps a bad index away from the masks and matrices.
            const int bone = first + surf->boneIdx;
            if ((surf->contents & contentsMask) && bone < obj->numBones && !PartMask_Has(obj->hiddenPartBits, bone))
                fn(m, model, surf, bone);
        }
        // Has to run for models without collision too, or the bones of the models after them would
        // be numbered wrongly.
        first += model->numBones;
    }
}

// Uses the same visitor as DObj_TraceModelCollision, so with an equal contentsMask it marks the
// bones that trace will read, plus their ancestors.
void DObj_PrepareModelParts(PartMask *mask, const DObj *obj, int contentsMask)
{
    *mask = PartMask{};
    DObj_ForEachCollisionSurface(obj, contentsMask, [&](int, const XModel *, const XModelCollSurf *, int bone) {
        PartMask_Set(*mask, bone);
    });
    DObj_CompleteAncestorMask(obj, mask);
}

// Compares bytes, not values: 0.0 and -0.0 count as different, which only costs the caller a
// needless transform.
static bool BoneMatrix_SamePose(const BoneMatrix *a, const BoneMatrix *b)
{
    return memcmp(a->quat, b->quat, sizeof(a->quat)) == 0 && memcmp(a->trans, b->trans, sizeof(a->trans)) == 0;
}

// hit->fraction is the limit on entry. On a miss modelIndex and partName are not written, unlike
// in DObj_TraceHitBoxes.
void DObj_TraceModelCollision(const DObj *obj, const float *start, const float *end, int contentsMask,
                              DObjTraceHit *hit)
{
    TraceResult result;
    CM_ClearTraceResult(&result);
    // Set after the clear so that the caller's limit is the one that counts.
    result.fraction = hit->fraction;
    int hitModel = -1, hitLocalBone = 0;
    const BoneMatrix *hitPose = nullptr, *hitBase = nullptr;
    DObj_ForEachCollisionSurface(obj, contentsMask, [&](int m, const XModel *model, const XModelCollSurf *surf,
                                                        int bone) {
        float ls[3], le[3];
        Vec3_Copy(start, ls);
        Vec3_Copy(end, le);
        const BoneMatrix *base = &model->baseMat[surf->boneIdx];
        // Without bone matrices the triangles are traced where they are stored.
        const BoneMatrix *pose = obj->skel.mat ? &obj->skel.mat[bone] : nullptr;
        const bool moved = pose && !BoneMatrix_SamePose(pose, base);
        if (moved)
        {
            // Into the base pose the triangles are stored in.
            float p[3];
            // Moving the segment is cheaper than moving the triangles, and a rigid motion keeps
            // fractions valid. With the base at z = 10 and the pose at z = 30, a start at z = 35
            // is 5 in the bone's space and is traced from z = 15.
            BoneMatrix_InverseTransformPoint(pose, start, p);
            BoneMatrix_TransformPoint(base, p, ls);
            BoneMatrix_InverseTransformPoint(pose, end, p);
            BoneMatrix_TransformPoint(base, p, le);
        }
        if (XModel_RayTouchesBox(ls, le, surf->mins, surf->maxs) &&
            XModel_TraceSurfaceTriangles(surf, ls, le, &result))
        {
            // Overwritten by each nearer surface, so after the visit these describe the closest
            // hit.
            hitModel = m;
            hitLocalBone = surf->boneIdx;
            hitPose = moved ? pose : nullptr;
            hitBase = base;
        }
    });
    hit->fraction = result.fraction;
    hit->surfaceFlags = result.surfaceFlags;
    hit->partGroup = 0;
    if (hitModel < 0)
    {
        Vec3_Copy(result.normal, hit->normal);
        return;
    }
    // The triangle's normal is in the base pose: turn it the way the bone
    // turned, into the instance's frame.
    if (hitPose)
    {
        float local[3];
        // Out of the base pose first, then into the current one. A normal is a direction, so the
        // translations are left out.
        BoneMatrix_InverseRotate(hitBase, result.normal, local);
        BoneMatrix_Rotate(hitPose, local, hit->normal);
    }
    else
        Vec3_Copy(result.normal, hit->normal);
    const XModel *model = DObj_GetModel(obj, hitModel);
    hit->modelIndex = static_cast<uint16_t>(hitModel);
    hit->partName = model->boneNames[hitLocalBone];
}
