// The server's services over the game entities' model instances: model
// loading for the game, bone lookup by name, bounds from the instance's
// radius, the developer print of an instance and the drawing of its bone
// collision boxes.
#include "server/sv_local.h"

#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "client/client.h"
#include "collision/cm_world.h"
#include "server/sv_skel.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <cstddef>

XModel *SV_LoadXModelByName(const char *name)
{
    if (Dvar_ReadBoolByName("useFastFile"))
        return XModel_GetAsset(name);
    return XModel_Register(name, SV_AllocXModelMemory);
}

namespace
{
// The world queries' view of the same instances (collision/cm_world.h): hit
// boxes and model collision of animated entities.
bool SV_WorldHasInstance(int entityNum)
{
    return Com_LookupServerDObj(entityNum) != nullptr;
}

float SV_WorldInstanceRadius(int entityNum)
{
    const DObj *obj = Com_LookupServerDObj(entityNum);
    return obj ? obj->radius : 0.0f;
}

bool SV_WorldInstanceHasContents(int entityNum, int contentsMask)
{
    const DObj *obj = Com_LookupServerDObj(entityNum);
    return obj && DObj_HasModelContents(obj, contentsMask);
}

// The bones the trace reads: those with hit boxes, or those the model
// collision of the mask needs.
void SV_WorldCalcSkeleton(int entityNum, bool modelCollision, int contentsMask)
{
    DObj *obj = Com_LookupServerDObj(entityNum);
    if (!obj)
        return;
    PartMask parts = {};
    if (modelCollision)
        DObj_PrepareModelParts(&parts, obj, contentsMask);
    else
        DObj_PrepareHitBoxParts(obj, &parts);
    if (const auto calc = SV_Game()->calcEntitySkeleton)
        calc(entityNum, &parts);
    else if (!SV_PrepareSkeletonForBones(&parts, obj))
        DObj_ComputeSkeletonParts(obj, &parts);
}

DObjTraceHit SV_ToInstanceHit(const WorldModelHit &hit)
{
    DObjTraceHit out = {};
    out.fraction = hit.fraction;
    out.surfaceFlags = hit.surfaceFlags;
    Vec3_Copy(hit.normal, out.normal);
    out.modelIndex = hit.modelIndex;
    out.partName = hit.partName;
    out.partGroup = hit.partGroup;
    return out;
}

void SV_FromInstanceHit(const DObjTraceHit &hit, WorldModelHit *out)
{
    out->fraction = hit.fraction;
    out->surfaceFlags = hit.surfaceFlags;
    Vec3_Copy(hit.normal, out->normal);
    out->modelIndex = hit.modelIndex;
    out->partName = hit.partName;
    out->partGroup = hit.partGroup;
}

// A trace of the entity's instance with the hit to beat handed in and the
// nearer hit handed back; nothing without an instance.
template <typename Trace>
void SV_TraceInstance(int entityNum, WorldModelHit *hit, Trace trace)
{
    const DObj *obj = Com_LookupServerDObj(entityNum);
    if (!obj)
        return;
    DObjTraceHit traced = SV_ToInstanceHit(*hit);
    trace(obj, &traced);
    SV_FromInstanceHit(traced, hit);
}

void SV_WorldTraceHitBoxes(int entityNum, const Vec3 start, const Vec3 end, const uint8_t *partPriorities,
                           WorldModelHit *hit)
{
    SV_TraceInstance(entityNum, hit, [&](const DObj *obj, DObjTraceHit *traced) {
        DObj_TraceHitBoxes(obj, start, end, partPriorities, traced);
    });
}

void SV_WorldTraceModelCollision(int entityNum, const Vec3 start, const Vec3 end, int contentsMask,
                                 WorldModelHit *hit)
{
    SV_TraceInstance(entityNum, hit, [&](const DObj *obj, DObjTraceHit *traced) {
        DObj_TraceModelCollision(obj, start, end, contentsMask, traced);
    });
}

const WorldEntityModels s_worldEntityModels = {SV_WorldHasInstance,         SV_WorldInstanceRadius,
                                               SV_WorldInstanceHasContents, SV_WorldCalcSkeleton,
                                               SV_WorldTraceHitBoxes,       SV_WorldTraceModelCollision};
} // namespace

const WorldEntityModels *SV_WorldEntityModels()
{
    return &s_worldEntityModels;
}

int SV_EntityHasModelInstance(const SvSharedEntity *ent)
{
    return Com_LookupServerDObj(ent->s.number) != nullptr;
}

int SV_EntityBoneIndex(const SvSharedEntity *ent, ScrStringId boneName)
{
    const DObj *obj = Com_LookupServerDObj(ent->s.number);
    if (!obj)
        return -1;
    // The cache byte starts beyond every bone, so the lookup searches.
    uint8_t bone = 254;
    if (!DObj_FindBoneCached(obj, boneName, &bone))
        return -1;
    return bone;
}

void SV_EntityModelBounds(const SvSharedEntity *ent, float *mins, float *maxs)
{
    const DObj *obj = Com_LookupServerDObj(ent->s.number);
    if (!obj)
    {
        // No instance: an empty box, and a word to the developer.
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "SV_EntityModelBounds: entity %i has no model instance\n",
                            ent->s.number);
        for (int i = 0; i < 3; i++)
            mins[i] = maxs[i] = 0.0f;
        return;
    }
    const float r = obj->radius;
    for (int i = 0; i < 3; i++)
    {
        mins[i] = -r;
        maxs[i] = r;
    }
}

void SV_PrintEntityModel(const SvSharedEntity *ent)
{
    if (!Dvar_ReadIntByName("developer"))
        return;
    const DObj *obj = Com_LookupServerDObj(ent->s.number);
    if (!obj)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "no model.\n");
        return;
    }
    DObj_Dump(obj);
}

static_assert(sizeof(SvBoneMatrix) == sizeof(BoneMatrix) && offsetof(SvBoneMatrix, trans) == offsetof(BoneMatrix, trans),
              "the server reads the instances' bone matrices as its own");

void SV_DrawEntityBoneBoxes(const SvSharedEntity *ent)
{
    DObj *obj = Com_LookupServerDObj(ent->s.number);
    // Lines go to the local client's server list; without one nothing is drawn.
    if (!obj || !CL_DebugLinesAvailable())
        return;
    const XBoneInfo *boxes[DOBJ_MAX_BONES] = {};
    DObj_ListPartCollisionInfo(obj, boxes);
    PartMask all = {};
    for (int bone = 0; bone < obj->numBones; ++bone)
        PartMask_Set(all, bone);
    if (!SV_PrepareSkeletonForBones(&all, obj))
        DObj_ComputeSkeletonParts(obj, &all);

    float axis[3][3];
    Axis_FromAngles(ent->r.currentAngles, axis);
    static const float white[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    for (int bone = 0; bone < obj->numBones; ++bone)
    {
        // Bones of hidden parts are not drawn.
        if (!boxes[bone] || PartMask_Has(obj->hiddenPartBits, bone))
            continue;
        float lines[12][2][3];
        SV_BoneBoxLines(reinterpret_cast<const SvBoneMatrix *>(&obj->skel.mat[bone]), boxes[bone]->bounds[0],
                        boxes[bone]->bounds[1], axis, ent->r.currentOrigin, lines);
        for (const auto &line : lines)
        {
            if (!CL_AppendDebugLineEntry(line[0], line[1], white, 0, 0))
                return;
        }
    }
}
