// Static models: the "misc_model" entities of the map's entity text, kept
// with their placement and an inverse scaled rotation so that rays can be
// traced through the model's own collision in model space.
#include "collision/cm_local.h"
#include "collision/cm_world.h"

#include "animation/xmodel.h"
#include "database/db_bsp.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_parse.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstring>

namespace
{

// The keys of one entity block, gathered in whatever order they appear and judged only once the
// block is complete.
struct StaticModelSpawn
{
    bool hasClassname;
    bool isStaticModel;
    char model[ENTITY_TOKEN_SIZE];
    Vec3 origin;
    Vec3 angles;
    float scale;
};

// Handed to XModel_Register so that models loaded from here take their memory from the hunk.
void *CM_StaticModelAlloc(int size)
{
    return Hunk_AllocAlign(size, 32);
}

// Called by the entity reader for a key and its value, with the spawn as context. Keys not named
// here are ignored.
void CM_TakeStaticModelKey(const char *key, const char *value, void *context)
{
    StaticModelSpawn *spawn = static_cast<StaticModelSpawn *>(context);
    if (!I_CompareNoCase(key, "classname"))
    {
        // The first classname is the one the map's entity text keeps or
        // drops the block by; later ones do not count.
        if (!spawn->hasClassname)
            spawn->isStaticModel = !I_CompareNoCase(value, "misc_model");
        spawn->hasClassname = true;
    }
    else if (!I_CompareNoCase(key, "model"))
    {
        const char *name = value;
        // Drops a leading folder, so "xmodel/tree" becomes "tree". The seventh character is looked
        // at only after the first six matched, so a short value is not read past its end.
        if (!I_CompareNoCaseN(value, "xmodel", 6) && (value[6] == '/' || value[6] == '\\'))
            name = value + 7;
        I_strncpyz(spawn->model, sizeof(spawn->model), name);
    }
    else if (!I_CompareNoCase(key, "origin"))
        sscanf(value, "%f %f %f", &spawn->origin[0], &spawn->origin[1], &spawn->origin[2]);
    else if (!I_CompareNoCase(key, "angles"))
        sscanf(value, "%f %f %f", &spawn->angles[0], &spawn->angles[1], &spawn->angles[2]);
    else if (!I_CompareNoCase(key, "modelscale"))
        spawn->scale = I_atof(value);
}

// Reads the next entity block's keys; false at the end of the text.
bool CM_ReadStaticModelSpawn(const char **text, StaticModelSpawn *spawn)
{
    *spawn = StaticModelSpawn{};
    // A block without a modelscale key keeps its natural size; left at zero, it would be refused
    // as an error.
    spawn->scale = 1.0f;
    return Com_ReadEntityBlock(text, CM_TakeStaticModelKey, spawn);
}

// Fills one entry from a spawn. False means the model was not found, and the entry is then
// untouched, so the caller can use it for the next one.
bool CM_CreateStaticModel(const Vec3 angles, const char *name, const Vec3 origin, CollisionStaticModel *entry,
                          float scale)
{
    if (!name[0])
        Com_Error(ERR_DROP, "\x15" "Missing model name at %.0f %.0f %.0f", origin[0], origin[1], origin[2]);
    // The inverse axis below divides by the scale.
    if (scale == 0.0f)
        Com_Error(ERR_DROP, "\x15" "Static model [%s] has scale of 0.0", name);
    // An infinite or undefined scale would poison the axis and the bounds.
    if (!std::isfinite(scale))
        Com_Error(ERR_DROP, "\x15" "Static model [%s] has a scale that is not a number", name);
    const XModel *model = Dvar_ReadBoolByName("useFastFile")
                              ? XModel_FindAsset(name)
                              : XModel_Register(name, CM_StaticModelAlloc);
    if (!model)
        return false;
    *entry = CollisionStaticModel{};
    entry->model = model;
    Vec3_Copy(origin, entry->origin);
    Mat33 axis;
    Axis_FromAngles(angles, axis);
    Mat33 scaledAxis;
    for (int i = 0; i < 3; i++)
    {
        for (int j = 0; j < 3; j++)
        {
            // The inverse of a rotation is its transpose, and the inverse of a scale is its
            // reciprocal, so the transposed axis over the scale undoes both at once.
            entry->invScaledAxis[i][j] = axis[j][i] / scale;
            scaledAxis[i][j] = axis[i][j] * scale;
        }
    }
    if (XModel_GetRotatedCollisionBounds(scaledAxis, entry->absmin, entry->absmax, model))
    {
        // The bounds are computed about the model's own origin and are moved to its place in the
        // world here.
        Vec3_Add(entry->absmin, origin, entry->absmin);
        Vec3_Add(entry->absmax, origin, entry->absmax);
    }
    return true;
}

// point - origin into model space: the row vector times invScaledAxis.
void CM_StaticModelLocalPoint(const CollisionStaticModel *sm, const Vec3 point, Vec3 out)
{
    // With no rotation and a scale of 2, a point 10 units from the origin along x comes out at 5.
    Vec3 d;
    Vec3_Subtract(point, sm->origin, d);
    for (int i = 0; i < 3; i++)
        out[i] = d[0] * sm->invScaledAxis[0][i] + d[1] * sm->invScaledAxis[1][i] + d[2] * sm->invScaledAxis[2][i];
}

} // namespace

// Reads the entity text twice: once to count the static models, so that one array of the right
// size can be allocated, and once to fill it.
void CM_LoadStaticModels()
{
    int length = 0;
    const char *text = static_cast<const char *>(Com_BspLumpBytes(LUMP_ENTITIES, &length));
    // The parser stops at the terminator, so text without one inside the lump is not read at all.
    if (!text || !memchr(text, 0, static_cast<size_t>(length)))
        return;

    Com_BeginParseSession("CM_LoadStaticModels");
    StaticModelSpawn spawn;
    int64_t count = 0;
    const char *cursor = text;
    while (CM_ReadStaticModelSpawn(&cursor, &spawn))
    {
        if (spawn.isStaticModel)
            count++;
    }
    Com_EndParseSession();
    if (!count)
        return;
    // Checked before the allocation, whose size is narrowed to an int.
    if (count > MAX_STATIC_MODELS)
        Com_Error(ERR_DROP, "\x15" "CM_LoadStaticModels: %lli static models are more than %i",
                  static_cast<long long>(count), MAX_STATIC_MODELS);

    // Room is made for every counted spawn, including those whose model later turns out to be
    // missing.
    cm.staticModels = static_cast<CollisionStaticModel *>(
        Hunk_AllocAlign(static_cast<int>(sizeof(CollisionStaticModel) * static_cast<size_t>(count)), 32));
    // Serves as both the write index and the final count, so it has to start at zero and grow only
    // with finished entries.
    cm.staticModelCount = 0;
    Com_BeginParseSession("CM_LoadStaticModels");
    cursor = text;
    while (CM_ReadStaticModelSpawn(&cursor, &spawn))
    {
        // The second pass reads what the first counted; it never writes past it.
        if (!spawn.isStaticModel || cm.staticModelCount >= static_cast<uint32_t>(count))
            continue;
        // A missing model does not advance the count. The next spawn takes its slot, and the list
        // has no holes.
        if (CM_CreateStaticModel(spawn.angles, spawn.model, spawn.origin, &cm.staticModels[cm.staticModelCount],
                                 spawn.scale))
            cm.staticModelCount++;
    }
    Com_EndParseSession();
}

// Traces a ray, not a box, in the model's space. The fraction needs no conversion back, because
// moving, rotating and scaling keep the proportions along a line.
void CM_TraceStaticModel(const CollisionStaticModel *staticModel, TraceResult *result, const Vec3 start,
                         const Vec3 end, int contentsMask)
{
    Vec3 localStart, localEnd;
    CM_StaticModelLocalPoint(staticModel, start, localStart);
    CM_StaticModelLocalPoint(staticModel, end, localEnd);
    // A negative return is a miss, and the hit fields below are then left alone.
    if (XModel_TraceCollision(localStart, localEnd, result, staticModel->model, contentsMask) < 0)
        return;
    // The hit is reported as the world entity, so the result does not tell which static model was
    // struck.
    result->hitType = TRACE_HITTYPE_ENTITY;
    result->hitId = CM_ENTITY_WORLD;
    Vec3 n;
    Vec3_Copy(result->normal, n);
    for (int j = 0; j < 3; j++)
    {
        // Turns the normal back to world space. Points use the columns of invScaledAxis, while the
        // normal uses its rows. The copy in n is needed because result->normal is overwritten
        // component by component.
        result->normal[j] = n[0] * staticModel->invScaledAxis[j][0] + n[1] * staticModel->invScaledAxis[j][1] +
                            n[2] * staticModel->invScaledAxis[j][2];
    }
    // The inverse axis still carries the scale: at scale 2 a unit normal comes out 0.5 long.
    Vec3_NormalizeAndLength(result->normal);
}

// Returns 1 when the line is clear and 0 when the model blocks it, the reverse of the sight traces
// through brushes, where zero means clear.
int CM_SightStaticModel(const CollisionStaticModel *staticModel, const Vec3 start, const Vec3 end, int contentsMask)
{
    Vec3 localStart, localEnd;
    CM_StaticModelLocalPoint(staticModel, start, localStart);
    CM_StaticModelLocalPoint(staticModel, end, localEnd);
    TraceResult result;
    CM_ClearTraceResult(&result);
    return XModel_TraceCollision(localStart, localEnd, &result, staticModel->model, contentsMask) < 0 ? 1 : 0;
}
