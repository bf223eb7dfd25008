// Placeholder models until the model system lands: a fixed table of named
// models, each with at most one collision box, and a ray trace against that
// box. Everything the collision world asks of a model is answered here, so
// the real model code replaces this one file.
#include "animation/xmodel.h"

#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstring>

namespace
{

// Placeholder models a test or tool may define at once.
constexpr int MAX_PLACEHOLDER_MODELS = 64;
constexpr int PLACEHOLDER_NAME_SIZE = 64;

struct PlaceholderModel
{
    char name[PLACEHOLDER_NAME_SIZE];
    XModel model;
};

PlaceholderModel s_models[MAX_PLACEHOLDER_MODELS];
int s_modelCount;
const XModel s_defaultModel = {"default", 0, false, {0, 0, 0}, {0, 0, 0}};

PlaceholderModel *FindModel(const char *name)
{
    for (int i = 0; i < s_modelCount; i++)
    {
        if (!I_CompareNoCase(s_models[i].name, name))
            return &s_models[i];
    }
    return nullptr;
}

} // namespace

void XModel_DefinePlaceholder(const char *name, const Vec3 mins, const Vec3 maxs, int contents)
{
    PlaceholderModel *entry = FindModel(name);
    if (!entry)
    {
        if (s_modelCount == MAX_PLACEHOLDER_MODELS)
            return;
        entry = &s_models[s_modelCount++];
    }
    I_strncpyz(entry->name, sizeof(entry->name), name);
    entry->model.name = entry->name;
    entry->model.contents = contents;
    entry->model.hasCollision = true;
    Vec3_Copy(mins, entry->model.collisionMins);
    Vec3_Copy(maxs, entry->model.collisionMaxs);
}

void XModel_ClearPlaceholders()
{
    s_modelCount = 0;
}

const XModel *XModel_Register(const char *name, XModelAllocator, XModelAllocator)
{
    if (const PlaceholderModel *entry = FindModel(name))
        return &entry->model;
    Com_PrintErrorChannel(CON_CHANNEL_ERROR, "ERROR: Cannot find xmodel '%s'.\n", name);
    return &s_defaultModel;
}

const XModel *XModel_FindAsset(const char *name)
{
    // No model assets are loaded from zones in this build.
    const PlaceholderModel *entry = FindModel(name);
    return entry ? &entry->model : nullptr;
}

int XModel_GetRotatedCollisionBounds(const Mat33 axis, Vec3 mins, Vec3 maxs, const XModel *model)
{
    if (!model->hasCollision)
        return 0;
    // Each world axis gathers the rows' extents (points are row vectors).
    for (int j = 0; j < 3; j++)
    {
        float centre = 0.0f, extent = 0.0f;
        for (int i = 0; i < 3; i++)
        {
            const float c = (model->collisionMins[i] + model->collisionMaxs[i]) * 0.5f;
            const float h = (model->collisionMaxs[i] - model->collisionMins[i]) * 0.5f;
            centre += c * axis[i][j];
            extent += h * std::fabs(axis[i][j]);
        }
        mins[j] = centre - extent;
        maxs[j] = centre + extent;
    }
    return 1;
}

int XModel_TraceCollision(const Vec3 start, const Vec3 end, TraceResult *result, const XModel *model,
                          int contentsMask)
{
    if (!model->hasCollision || !(model->contents & contentsMask))
        return -1;
    float enter = -1.0f, leave = 1.0f;
    int enterAxis = -1;
    float enterSign = 0.0f;
    for (int i = 0; i < 3; i++)
    {
        const float d = end[i] - start[i];
        const float lo = model->collisionMins[i], hi = model->collisionMaxs[i];
        if (d == 0.0f)
        {
            if (start[i] < lo || start[i] > hi)
                return -1;
            continue;
        }
        float t0 = (lo - start[i]) / d, t1 = (hi - start[i]) / d;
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
        leave = Float_Min(leave, t1);
        if (enter > leave)
            return -1;
    }
    // A ray that starts inside the box does not hit it.
    if (enterAxis < 0 || enter < 0.0f || enter >= result->fraction)
        return -1;
    Vec3 delta;
    Vec3_Subtract(end, start, delta);
    const float length = Vec3_Length(delta);
    result->fraction = Float_Max(enter - (length > 0.0f ? CM_SURFACE_CLIP_EPSILON / length : 0.0f), 0.0f);
    Vec3_Clear(result->normal);
    result->normal[enterAxis] = enterSign;
    result->surfaceFlags = 0;
    result->contents = model->contents;
    result->allSolid = 0;
    result->startSolid = 0;
    return 0;
}
