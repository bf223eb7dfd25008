// Model collision as the collision world uses it, until model traces land: a
// model's collision surfaces count as the one box their bounds make, traced
// as a slab test. Everything here is replaced by the model trace code.
#include "animation/xmodel.h"

#include "collision/cm_public.h"
#include "universal/com_math.h"
#include "universal/com_memory.h"

#include <cmath>

const XModel *XModel_FindAsset(const char *name)
{
    return static_cast<const XModel *>(Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, XMODEL_DATA_MODEL));
}

// The box of a model's collision surfaces; false without collision.
static bool XModel_CollisionBox(const XModel *model, float *mins, float *maxs)
{
    if (!model->numCollSurfs || !model->collSurfs)
        return false;
    for (int i = 0; i < 3; i++)
    {
        mins[i] = model->collSurfs[0].mins[i];
        maxs[i] = model->collSurfs[0].maxs[i];
    }
    for (int s = 1; s < model->numCollSurfs; s++)
        for (int i = 0; i < 3; i++)
        {
            mins[i] = std::fmin(mins[i], model->collSurfs[s].mins[i]);
            maxs[i] = std::fmax(maxs[i], model->collSurfs[s].maxs[i]);
        }
    return true;
}

int XModel_GetRotatedCollisionBounds(const float (*axis)[3], float *mins, float *maxs, const XModel *model)
{
    float boxMins[3], boxMaxs[3];
    if (!XModel_CollisionBox(model, boxMins, boxMaxs))
        return 0;
    // Each world axis gathers the rows' extents (points are row vectors).
    for (int j = 0; j < 3; j++)
    {
        float centre = 0.0f, extent = 0.0f;
        for (int i = 0; i < 3; i++)
        {
            const float c = (boxMins[i] + boxMaxs[i]) * 0.5f;
            const float h = (boxMaxs[i] - boxMins[i]) * 0.5f;
            centre += c * axis[i][j];
            extent += h * std::fabs(axis[i][j]);
        }
        mins[j] = centre - extent;
        maxs[j] = centre + extent;
    }
    return 1;
}

int XModel_TraceCollision(const float *start, const float *end, TraceResult *result, const XModel *model,
                          int contentsMask)
{
    float lo[3], hi[3];
    if (!XModel_CollisionBox(model, lo, hi) || !(model->contents & contentsMask))
        return -1;
    float enter = -1.0f, leave = 1.0f;
    int enterAxis = -1;
    float enterSign = 0.0f;
    for (int i = 0; i < 3; i++)
    {
        const float d = end[i] - start[i];
        if (d == 0.0f)
        {
            if (start[i] < lo[i] || start[i] > hi[i])
                return -1;
            continue;
        }
        float t0 = (lo[i] - start[i]) / d, t1 = (hi[i] - start[i]) / d;
        float sign = -1.0f;
        if (t0 > t1)
        {
            const float t = t0;
            t0 = t1;
            t1 = t;
            sign = 1.0f;
        }
        if (t0 > enter)
        {
            enter = t0;
            enterAxis = i;
            enterSign = sign;
        }
        leave = std::fmin(leave, t1);
        if (enter > leave)
            return -1;
    }
    // A ray that starts inside the box does not hit it.
    if (enterAxis < 0 || enter < 0.0f || enter >= result->fraction)
        return -1;
    const float delta[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const float length = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    result->fraction = std::fmax(enter - (length > 0.0f ? CM_SURFACE_CLIP_EPSILON / length : 0.0f), 0.0f);
    result->normal[0] = result->normal[1] = result->normal[2] = 0.0f;
    result->normal[enterAxis] = enterSign;
    result->surfaceFlags = 0;
    result->contents = model->contents;
    result->allSolid = 0;
    result->startSolid = 0;
    return 0;
}
