// Server world queries: entities placed in and removed from the area tree,
// traces and sight tests through the world and the linked entities, and the
// contents at a point. Main thread only (the server frame).
#include "server/sv_world.h"

#include <cstddef>

#include "server/sv_game.h"

#include "universal/com_error.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

// The game's entities start with the server's shared record; the world
// queries read the same bytes as WorldEntity.
static_assert(offsetof(WorldEntity, s) == offsetof(SvSharedEntity, s), "world entity layout");
static_assert(offsetof(WorldEntity, linked) == offsetof(SvSharedEntity, r.linked), "world entity layout");
static_assert(offsetof(WorldEntity, svFlags) == offsetof(SvSharedEntity, r.svFlags), "world entity layout");
static_assert(offsetof(WorldEntity, clientMask) == offsetof(SvSharedEntity, r.clientMask), "world entity layout");
static_assert(offsetof(WorldEntity, mins) == offsetof(SvSharedEntity, r.mins), "world entity layout");
static_assert(offsetof(WorldEntity, contents) == offsetof(SvSharedEntity, r.contents), "world entity layout");
static_assert(offsetof(WorldEntity, absmin) == offsetof(SvSharedEntity, r.absmin), "world entity layout");
static_assert(offsetof(WorldEntity, currentOrigin) == offsetof(SvSharedEntity, r.currentOrigin), "world entity layout");
static_assert(offsetof(WorldEntity, currentAngles) == offsetof(SvSharedEntity, r.currentAngles), "world entity layout");
static_assert(offsetof(WorldEntity, ownerNum) == offsetof(SvSharedEntity, r.ownerNum), "world entity layout");
static_assert(offsetof(WorldEntity, solid) == offsetof(SvSharedEntity, r.solid), "world entity layout");
static_assert(sizeof(WorldEntity) == sizeof(SvSharedEntity), "world entity layout");

namespace
{

// The hit box of animated entities tested by their constant box.
const Vec3 kHitBoxMins = {-64.0f, -64.0f, -32.0f};
const Vec3 kHitBoxMaxs = {64.0f, 64.0f, 72.0f};
const Vec3 kZero = {0.0f, 0.0f, 0.0f};

WorldServerEntity *SV_ServerEntityFor(const WorldEntity *ent)
{
    if (!ent || ent->s.number < 0 || ent->s.number >= MAX_GENTITIES || ent->s.number >= CM_WorldEntityTable()->count)
        Com_Error(ERR_DROP, "\x15" "SV_SvEntityForGentity: bad gEnt");
    return CM_WorldServerEntity(ent->s.number);
}

// Truncated toward zero and kept within 1..255, deciding in float so that no
// NaN or huge size reaches the integer conversion.
int SV_PackSolidByte(float v)
{
    if (!(v >= 1.0f))
        return 1;
    if (v >= 255.0f)
        return 255;
    return static_cast<int>(v);
}

int SV_PackedSolid(const WorldEntity *ent)
{
    if (ent->bmodel)
        return SOLID_BMODEL;
    if (!(ent->contents & SOLID_SIZE_CONTENTS))
        return 0;
    const int x = SV_PackSolidByte(ent->maxs[0]);
    const int zd = SV_PackSolidByte(1.0f - ent->mins[2]);
    const int zu = SV_PackSolidByte(ent->maxs[2] + 32.0f);
    return x | zd << 8 | zu << 16;
}

// Angles within 0.001 of a whole degree become it.
void SV_SnapAngles(Vec3 angles)
{
    for (int i = 0; i < 3; i++)
    {
        if (angles[i] == 0.0f)
        {
            angles[i] = 0.0f; // as the rounding below would (-0 too)
            continue;
        }
        const float r = std::nearbyint(angles[i] + 9.3132257e-10f); // 2^-30
        if ((r - angles[i]) * (r - angles[i]) < 1.0000001e-6f)
            angles[i] = r;
    }
}

void SV_AbsoluteBounds(WorldEntity *ent)
{
    const float *origin = ent->currentOrigin;
    const float *angles = ent->currentAngles;
    const bool turned = angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f;
    if (ent->bmodel && turned && angles[0] == 0.0f && angles[2] == 0.0f)
    {
        // Turned about z only: the vertical bounds hold.
        const float x = Float_Max(std::fabs(ent->mins[0]), std::fabs(ent->maxs[0]));
        const float y = Float_Max(std::fabs(ent->mins[1]), std::fabs(ent->maxs[1]));
        const float r = std::sqrt(x * x + y * y);
        for (int i = 0; i < 2; i++)
        {
            ent->absmin[i] = origin[i] - r;
            ent->absmax[i] = origin[i] + r;
        }
        ent->absmin[2] = origin[2] + ent->mins[2];
        ent->absmax[2] = origin[2] + ent->maxs[2];
    }
    else if (ent->bmodel && turned)
    {
        Vec3 extent;
        for (int i = 0; i < 3; i++)
            extent[i] = Float_Max(std::fabs(ent->mins[i]), std::fabs(ent->maxs[i]));
        const float r = Vec3_Length(extent);
        for (int i = 0; i < 3; i++)
        {
            ent->absmin[i] = origin[i] - r;
            ent->absmax[i] = origin[i] + r;
        }
    }
    else
    {
        Vec3_Add(origin, ent->mins, ent->absmin);
        Vec3_Add(origin, ent->maxs, ent->absmax);
    }
    for (int i = 0; i < 3; i++)
    {
        ent->absmin[i] -= 1.0f;
        ent->absmax[i] += 1.0f;
    }
}

void SV_GatherClusters(const WorldEntity *ent, WorldServerEntity *sv, bool *touchesLeaf)
{
    int leaves[MAX_CM_LEAVES_TOUCHED];
    int lastLeaf = 0;
    const int count = CM_LeavesTouchingBox(ent->absmin, ent->absmax, leaves, &lastLeaf, nullptr);
    *touchesLeaf = count > 0;
    for (int i = 0; i < count; i++)
    {
        const int cluster = cm.leafs[leaves[i]].cluster;
        if (cluster == -1)
            continue;
        if (sv->numClusters == MAX_ENTITY_CLUSTERS)
        {
            // More than fit: the last one met stands for the rest.
            sv->lastCluster = cm.leafs[lastLeaf].cluster;
            return;
        }
        sv->clusternums[sv->numClusters++] = cluster;
    }
}

const WorldEntityModels *SV_Models()
{
    return CM_WorldEntityTable()->models;
}

bool SV_HasModelInstance(int entityNum)
{
    const WorldEntityModels *models = SV_Models();
    return models && models->hasInstance && models->hasInstance(entityNum);
}

float SV_ModelRadius(int entityNum)
{
    const WorldEntityModels *models = SV_Models();
    return models && models->radius ? models->radius(entityNum) : 0.0f;
}

const float *SV_ClipAngles(const WorldEntity *ent)
{
    return ent->bmodel ? ent->currentAngles : kZero;
}

// The pass entity, entities it owns and entities its owner owns (only when it
// has one: an entity without an owner is no sibling of another).
bool SV_BoxTraceSkips(const WorldEntity *ent, const AreaClip *clip)
{
    if (clip->passEntityNum == CM_ENTITY_NONE)
        return false;
    if (ent->s.number == clip->passEntityNum)
        return true;
    if (!ent->ownerNum)
        return false;
    const int owner = ent->ownerNum - 1;
    return owner == clip->passEntityNum || (clip->passOwnerNum != -1 && owner == clip->passOwnerNum);
}

bool SV_LineTraceSkips(const WorldEntity *ent, const AreaClip *clip)
{
    if (clip->passEntityNum == CM_ENTITY_NONE)
        return false;
    const int owner = ent->ownerNum ? ent->ownerNum - 1 : -1;
    if (clip->ignoreSelf && ent->s.number == clip->passEntityNum)
        return true;
    if (clip->ignoreOwner && clip->passOwnerNum != -1 && ent->s.number == clip->passOwnerNum)
        return true;
    if (clip->ignoreSiblings && clip->passOwnerNum != -1 && owner == clip->passOwnerNum &&
        ent->s.number != clip->passEntityNum)
        return true;
    return clip->ignoreChildren && owner != -1 && owner == clip->passEntityNum;
}

// Sight tests skip both pass entities and what either owns.
bool SV_SightSkips(const WorldEntity *ent, const AreaClip *clip)
{
    const int passes[2] = {clip->passEntityNum, clip->passEntityNum2};
    for (int pass : passes)
    {
        if (pass == CM_ENTITY_NONE)
            continue;
        if (ent->s.number == pass || (ent->ownerNum && ent->ownerNum - 1 == pass))
            return true;
    }
    return false;
}

// Whether the entity is hit-tested through its animated model.
bool SV_UsesHitBoxes(const WorldEntity *ent, const AreaClip *clip)
{
    if (!clip->useHitBoxes)
        return false;
    const bool constantBox = (ent->svFlags & SVF_HITBOX_CONSTANT) && clip->partPriorities;
    if (!constantBox && !(ent->svFlags & SVF_HITBOX_MODEL))
        return false;
    return SV_HasModelInstance(ent->s.number);
}

// The hit-box path of the point tests. Returns whether it beat hit->fraction
// (the fraction to beat on entry), with the normal in world space.
bool SV_TraceEntityModel(const WorldEntity *ent, const AreaClip *clip, WorldModelHit *hit)
{
    const WorldEntityModels *models = SV_Models();
    const bool modelCollision = ent->svFlags & SVF_HITBOX_MODEL;
    if (modelCollision && (!models->hasContents || !models->hasContents(ent->s.number, clip->contentsMask)))
        return false;
    Vec3 mins, maxs;
    SV_ModelHitBounds(ent, mins, maxs);
    if (CM_TraceMissesBounds(mins, maxs, &clip->segment, hit->fraction))
        return false;
    Mat33 axis;
    Axis_FromAngles(ent->currentAngles, axis);
    Vec3 s, e, localStart, localEnd;
    Vec3_Subtract(clip->segment.start, ent->currentOrigin, s);
    Vec3_Subtract(clip->segment.end, ent->currentOrigin, e);
    Mat33_TransformVec3(axis, s, localStart);
    Mat33_TransformVec3(axis, e, localEnd);
    if (models->calcSkeleton)
        models->calcSkeleton(ent->s.number, modelCollision, clip->contentsMask);
    const float before = hit->fraction;
    if (modelCollision)
    {
        if (models->traceModelCollision)
            models->traceModelCollision(ent->s.number, localStart, localEnd, clip->contentsMask, hit);
    }
    else if (models->traceHitBoxes)
        models->traceHitBoxes(ent->s.number, localStart, localEnd, clip->partPriorities, hit);
    if (!(hit->fraction < before))
        return false;
    Vec3 n;
    Vec3_Copy(hit->normal, n);
    for (int j = 0; j < 3; j++)
        hit->normal[j] = n[0] * axis[0][j] + n[1] * axis[1][j] + n[2] * axis[2][j];
    return true;
}

void SV_SetEntityHit(const WorldEntity *ent, TraceResult *result)
{
    result->hitType = TRACE_HITTYPE_ENTITY;
    result->hitId = static_cast<uint16_t>(ent->s.number);
}

void SV_BoxTraceEntity(const EntityAreaLink *, int entityNum, const AreaClip *clip, TraceResult *result)
{
    const WorldEntity *ent = CM_WorldEntity(entityNum);
    if (!(ent->contents & clip->contentsMask) || SV_BoxTraceSkips(ent, clip))
        return;
    Vec3 mins, maxs;
    Vec3_Add(ent->absmin, clip->mins, mins);
    Vec3_Add(ent->absmax, clip->maxs, maxs);
    if (CM_TraceMissesBounds(mins, maxs, &clip->segment, result->fraction))
        return;
    const float before = result->fraction;
    CM_TraceBoxInPlacedModel(result, clip->segment.start, clip->segment.end, clip->mins, clip->maxs,
                             SV_CollisionModelOfEntity(ent), clip->contentsMask, ent->currentOrigin,
                             SV_ClipAngles(ent));
    if (result->fraction < before)
        SV_SetEntityHit(ent, result);
}

void SV_LineTraceEntity(const EntityAreaLink *link, int entityNum, const AreaClip *clip, TraceResult *result)
{
    const WorldEntity *ent = CM_WorldEntity(entityNum);
    if (!(ent->contents & clip->contentsMask) || SV_LineTraceSkips(ent, clip))
        return;
    if (SV_UsesHitBoxes(ent, clip))
    {
        WorldModelHit hit{};
        hit.fraction = result->fraction;
        if (!SV_TraceEntityModel(ent, clip, &hit))
            return;
        result->fraction = hit.fraction;
        result->partName = hit.partName;
        result->surfaceFlags = hit.surfaceFlags;
        result->modelIndex = hit.modelIndex;
        result->partGroup = hit.partGroup;
        Vec3_Copy(hit.normal, result->normal);
        result->walkable = hit.normal[2] >= 0.7f;
    }
    else
    {
        if (!(clip->contentsMask & link->linkContents))
            return;
        if (CM_TraceMissesBounds(ent->absmin, ent->absmax, &clip->segment, result->fraction))
            return;
        const float before = result->fraction;
        CM_TraceBoxInPlacedModel(result, clip->segment.start, clip->segment.end, kZero, kZero,
                                 SV_CollisionModelOfEntity(ent), clip->contentsMask, ent->currentOrigin,
                                 SV_ClipAngles(ent));
        if (!(result->fraction < before))
            return;
        result->modelIndex = 0;
        result->partName = 0;
        result->partGroup = 0;
    }
    SV_SetEntityHit(ent, result);
    result->contents = ent->contents;
    result->material = nullptr;
}

int SV_BoxSightEntity(const EntityAreaLink *, int entityNum, const AreaClip *clip)
{
    const WorldEntity *ent = CM_WorldEntity(entityNum);
    if (!(ent->contents & clip->contentsMask) || SV_SightSkips(ent, clip))
        return 0;
    return CM_SightTraceInPlacedModel(ent->currentOrigin, clip->segment.start, clip->segment.end, clip->mins,
                                      clip->maxs, SV_CollisionModelOfEntity(ent), clip->contentsMask,
                                      SV_ClipAngles(ent))
               ? -1
               : 0;
}

int SV_LineSightEntity(const EntityAreaLink *, int entityNum, const AreaClip *clip)
{
    const WorldEntity *ent = CM_WorldEntity(entityNum);
    if (!(ent->contents & clip->contentsMask) || SV_SightSkips(ent, clip))
        return 0;
    if (SV_UsesHitBoxes(ent, clip))
    {
        WorldModelHit hit{};
        hit.fraction = 1.0f;
        return SV_TraceEntityModel(ent, clip, &hit) ? -1 : 0;
    }
    return CM_SightTraceInPlacedModel(ent->currentOrigin, clip->segment.start, clip->segment.end, kZero, kZero,
                                      SV_CollisionModelOfEntity(ent), clip->contentsMask, SV_ClipAngles(ent))
               ? -1
               : 0;
}

bool SV_IsPointBox(const Vec3 mins, const Vec3 maxs)
{
    return (maxs[0] - mins[0]) + (maxs[1] - mins[1]) + (maxs[2] - mins[2]) == 0.0f;
}

// The clip record of a box walk: the box centred on the segment. The clip's
// own vectors are stored four floats wide, in order, each store's fourth
// float landing where the next vector starts (the last is extents, written
// in three).
void SV_SetupBoxClip(AreaClip *clip, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end)
{
    static_assert(offsetof(AreaClip, segment.end) == offsetof(AreaClip, segment.start) + 12 &&
                  offsetof(AreaClip, segment.invDelta) == offsetof(AreaClip, segment.end) + 12 &&
                  offsetof(AreaClip, mins) == offsetof(AreaClip, segment.invDelta) + 12 &&
                  offsetof(AreaClip, maxs) == offsetof(AreaClip, mins) + 12 &&
                  offsetof(AreaClip, extents) == offsetof(AreaClip, maxs) + 12);
    const __m128 lo = Vec3_Lanes(mins), hi = Vec3_Lanes(maxs);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 h = _mm_mul_ps(_mm_sub_ps(hi, lo), half);
    const __m128 centre = _mm_mul_ps(_mm_add_ps(hi, lo), half);
    const __m128 s = _mm_add_ps(Vec3_Lanes(start), centre), e = _mm_add_ps(Vec3_Lanes(end), centre);
    // CM_SetTraceInverseDelta's sums on the registers (reading the ends back
    // across two stores would wait for them): 1 / (start - end) on the axes
    // that move, 0 on the others (and on the fourth lane, 0 in both).
    const __m128 d = _mm_sub_ps(s, e);
    const __m128 inverse = Vec3_InverseLanes(d, _mm_cmpeq_ps(d, _mm_setzero_ps()));
    _mm_storeu_ps(clip->segment.start, s);
    _mm_storeu_ps(clip->segment.end, e);
    _mm_storeu_ps(clip->segment.invDelta, inverse);
    _mm_storeu_ps(clip->mins, _mm_xor_ps(h, _mm_set1_ps(-0.0f)));
    _mm_storeu_ps(clip->maxs, h);
    const __m128 extents = _mm_add_ps(h, _mm_set1_ps(1.0f));
    _mm_storel_pi(reinterpret_cast<__m64 *>(clip->extents), extents);
    _mm_store_ss(&clip->extents[2], _mm_movehl_ps(extents, extents));
}

void SV_SetupLineClip(AreaClip *clip, const Vec3 start, const Vec3 end)
{
    Vec3_Copy(start, clip->segment.start);
    Vec3_Copy(end, clip->segment.end);
    CM_SetTraceInverseDelta(&clip->segment);
}

// The walks' skipEntity for a pass entity: the entity of that number when it
// carries that number (the filters compare the number an entity carries).
int SV_SkippedEntity(int passEntityNum)
{
    if (passEntityNum < 0 || passEntityNum == CM_ENTITY_NONE || passEntityNum >= CM_WorldEntityTable()->count)
        return 0;
    return CM_WorldEntity(passEntityNum)->s.number == passEntityNum ? passEntityNum + 1 : 0;
}

// The filter's part of a sight test's clip record, member by member (no
// clearing of the whole record first); the segment and the box are the
// caller's.
void SV_SetupSightClip(AreaClip *clip, int passEntity1, int passEntity2, int contentsMask, bool useHitBoxes)
{
    clip->passEntityNum = passEntity1;
    clip->passOwnerNum = -1;
    clip->passEntityNum2 = passEntity2;
    clip->skipEntity = SV_SkippedEntity(passEntity1);
    clip->contentsMask = contentsMask;
    clip->ignoreSelf = 0;
    clip->ignoreOwner = 0;
    clip->ignoreSiblings = 0;
    clip->ignoreChildren = 0;
    clip->useHitBoxes = useHitBoxes;
    clip->partPriorities = nullptr;
}

// A point's clip record: the segment and an empty box.
void SV_SetupPointClip(AreaClip *clip, const Vec3 start, const Vec3 end)
{
    SV_SetupLineClip(clip, start, end);
    Vec3_Clear(clip->mins);
    Vec3_Clear(clip->maxs);
    Vec3_Clear(clip->extents);
}

} // namespace

void SV_PlaceEntityInWorld(WorldEntity *ent)
{
    WorldServerEntity *sv = SV_ServerEntityFor(ent);
    ent->solid = SV_PackedSolid(ent);
    SV_SnapAngles(ent->currentAngles);
    SV_AbsoluteBounds(ent);

    sv->numClusters = 0;
    sv->lastCluster = 0;
    if (!(ent->svFlags & SVF_NO_CLUSTERS))
    {
        bool touchesLeaf = false;
        SV_GatherClusters(ent, sv, &touchesLeaf);
        if (!touchesLeaf)
        {
            CM_UnlinkFromAreaTree(&sv->link);
            return;
        }
    }
    ent->linked = 1;
    if (!ent->contents)
    {
        CM_UnlinkFromAreaTree(&sv->link);
        return;
    }

    const CollisionModelId model = SV_CollisionModelOfEntity(ent);
    Vec3 mins, maxs;
    Vec3_Copy(ent->absmin, mins);
    Vec3_Copy(ent->absmax, maxs);
    if ((ent->svFlags & (SVF_HITBOX_CONSTANT | SVF_HITBOX_MODEL)) && SV_HasModelInstance(ent->s.number))
    {
        if (ent->svFlags & SVF_HITBOX_CONSTANT)
        {
            Vec3_Add(ent->currentOrigin, kHitBoxMins, mins);
            Vec3_Add(ent->currentOrigin, kHitBoxMaxs, maxs);
        }
        else
        {
            const float r = SV_ModelRadius(ent->s.number);
            for (int i = 0; i < 2; i++)
            {
                mins[i] = ent->currentOrigin[i] - r;
                maxs[i] = ent->currentOrigin[i] + r;
            }
        }
    }
    CM_LinkIntoAreaTree(model, &sv->link, mins, maxs);
}

void SV_RemoveEntityFromWorld(WorldEntity *ent)
{
    WorldServerEntity *sv = SV_ServerEntityFor(ent);
    ent->linked = 0;
    CM_UnlinkFromAreaTree(&sv->link);
}

void SV_ModelHitBounds(const WorldEntity *ent, Vec3 mins, Vec3 maxs)
{
    if (ent->svFlags & SVF_HITBOX_MODEL)
    {
        const float r = SV_ModelRadius(ent->s.number);
        for (int i = 0; i < 3; i++)
        {
            mins[i] = ent->currentOrigin[i] - r;
            maxs[i] = ent->currentOrigin[i] + r;
        }
        return;
    }
    Vec3_Add(ent->currentOrigin, kHitBoxMins, mins);
    Vec3_Add(ent->currentOrigin, kHitBoxMaxs, maxs);
}

void SV_InitTraceFilter(TraceFilter *filter, int passEntityNum)
{
    filter->passEntityNum = passEntityNum;
    filter->passOwnerNum = -1;
    if (passEntityNum != CM_ENTITY_NONE && passEntityNum >= 0 && passEntityNum < CM_WorldEntityTable()->count)
    {
        const WorldEntity *pass = CM_WorldEntity(passEntityNum);
        if (pass->ownerNum)
            filter->passOwnerNum = pass->ownerNum - 1;
    }
    filter->ignoreSelf = 1;
    filter->ignoreOwner = 0;
    filter->ignoreSiblings = 1;
    filter->ignoreChildren = 1;
}

CollisionModelId SV_CollisionModelOfEntity(const WorldEntity *ent)
{
    if (ent->bmodel)
        return ent->s.index;
    return CM_SetupScratchBox(ent->mins, ent->maxs, ent->contents);
}

namespace
{

// Every linked entity in number order, as the walk would test them.
void SV_TestAllLinkedEntities(const AreaClip *clip, TraceResult *result, AreaEntityTraceFn test, bool box)
{
    const int count = CM_WorldEntityTable()->count;
    for (int i = 0; i < count; i++)
    {
        const EntityAreaLink *link = &CM_WorldServerEntity(i)->link;
        if (link->node && (!box || (link->linkContents & clip->contentsMask)))
            test(link, i, clip, result);
    }
}

// The filter's part of the clip record; the rest is the caller's.
void SV_SetupClipFilter(AreaClip *clip, const TraceFilter *filter, int contentsMask)
{
    clip->passEntityNum = filter->passEntityNum;
    clip->passOwnerNum = filter->passOwnerNum;
    clip->passEntityNum2 = CM_ENTITY_NONE;
    clip->skipEntity = SV_SkippedEntity(filter->passEntityNum);
    clip->contentsMask = contentsMask;
    clip->ignoreSelf = filter->ignoreSelf;
    clip->ignoreOwner = filter->ignoreOwner;
    clip->ignoreSiblings = filter->ignoreSiblings;
    clip->ignoreChildren = filter->ignoreChildren;
    clip->useHitBoxes = 0;
    clip->partPriorities = nullptr;
}

// Both public traces in one body, each its own copy (no flag tested per
// trace, no call between the two layers).
template <bool everyEntity>
[[gnu::always_inline]] inline void SV_TraceThroughWorld(TraceResult *result, const Vec3 start, const Vec3 mins,
                                                        const Vec3 maxs, const Vec3 end, const TraceFilter *filter,
                                                        int contentsMask, bool useHitBoxes,
                                                        const uint8_t *partPriorities, bool traceStaticModels)
{
    CM_ClearTraceResult(result);
    CM_TraceBoxInModel(result, start, end, mins, maxs, 0, contentsMask);
    if (result->fraction == 1.0f)
    {
        result->hitType = TRACE_HITTYPE_NONE;
        result->hitId = 0;
    }
    else
    {
        result->hitType = TRACE_HITTYPE_ENTITY;
        result->hitId = CM_ENTITY_WORLD;
    }
    if (result->fraction == 0.0f)
        return;

    // Every member is written below: no clearing of the whole record first.
    AreaClip clip;
    SV_SetupClipFilter(&clip, filter, contentsMask);
    if (!SV_IsPointBox(mins, maxs))
    {
        SV_SetupBoxClip(&clip, start, mins, maxs, end);
        if (everyEntity)
            SV_TestAllLinkedEntities(&clip, result, SV_BoxTraceEntity, true);
        else
            CM_BoxTraceLinkedEntities(&clip, result, SV_BoxTraceEntity);
        return;
    }
    if (traceStaticModels)
    {
        CM_LineTraceStaticModels(start, end, contentsMask, result);
        if (result->fraction == 0.0f)
            return;
    }
    SV_SetupPointClip(&clip, start, end);
    if (!clip.ignoreSelf)
        clip.skipEntity = 0; // the line filter keeps the pass entity
    clip.useHitBoxes = useHitBoxes;
    clip.partPriorities = partPriorities;
    if (everyEntity)
        SV_TestAllLinkedEntities(&clip, result, SV_LineTraceEntity, false);
    else
        CM_LineTraceLinkedEntities(&clip, result, SV_LineTraceEntity);
}

} // namespace

void SV_TraceBoxThroughWorld(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end,
                             const TraceFilter *filter, int contentsMask, bool useHitBoxes,
                             const uint8_t *partPriorities, bool traceStaticModels)
{
    SV_TraceThroughWorld<false>(result, start, mins, maxs, end, filter, contentsMask, useHitBoxes, partPriorities,
                                traceStaticModels);
}

void SV_TraceBoxThroughAllEntities(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                                   const Vec3 end, const TraceFilter *filter, int contentsMask, bool useHitBoxes,
                                   const uint8_t *partPriorities, bool traceStaticModels)
{
    SV_TraceThroughWorld<true>(result, start, mins, maxs, end, filter, contentsMask, useHitBoxes, partPriorities,
                               traceStaticModels);
}

int SV_BoxSightPathClear(const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, int passEntity1,
                         int passEntity2, int contentsMask, bool useHitBoxes, bool testStaticModels)
{
    if (CM_SightTraceInModel(mins, 0, start, end, maxs, 0, contentsMask))
        return 0;
    if (testStaticModels && !CM_LineSightStaticModels(start, end, contentsMask))
        return 0;
    AreaClip clip;
    SV_SetupSightClip(&clip, passEntity1, passEntity2, contentsMask, useHitBoxes);
    if (SV_IsPointBox(mins, maxs))
    {
        if (!(contentsMask & CM_AreaTreeEntityContents()))
            return 1;
        SV_SetupPointClip(&clip, start, end);
        return CM_LineSightLinkedEntities(&clip, start, end, AREA_TREE_ROOT, SV_LineSightEntity) ? 0 : 1;
    }
    SV_SetupBoxClip(&clip, start, mins, maxs, end);
    return CM_BoxSightLinkedEntities(&clip, SV_BoxSightEntity) ? 0 : 1;
}

int SV_PointSightBlocked(const Vec3 start, const Vec3 end, int *hint, int passEntity1, int passEntity2,
                         int contentsMask)
{
    *hint = CM_SightTraceInModel(kZero, *hint, start, end, kZero, 0, contentsMask);
    if (!*hint && (contentsMask & CM_AreaTreeEntityContents()))
    {
        AreaClip clip;
        SV_SetupSightClip(&clip, passEntity1, passEntity2, contentsMask, false);
        SV_SetupPointClip(&clip, start, end);
        *hint = CM_LineSightLinkedEntities(&clip, start, end, AREA_TREE_ROOT, SV_LineSightEntity);
    }
    return *hint;
}

int SV_SampleContents(const Vec3 point, int contentsMask)
{
    int contents = CM_PointContentsInModel(point, 0);
    int list[MAX_SAMPLED_ENTITIES];
    AreaEntityQuery query{point, point, list, 0, MAX_SAMPLED_ENTITIES, contentsMask};
    CM_AreaEntities(AREA_TREE_ROOT, &query);
    for (int i = 0; i < query.count; i++)
    {
        const WorldEntity *ent = CM_WorldEntity(list[i]);
        contents |= CM_PointContentsInPlacedModel(point, SV_CollisionModelOfEntity(ent), ent->currentOrigin,
                                                  ent->currentAngles);
    }
    return contents & contentsMask;
}

// ---------------------------------------------------------------------------
// Placings saved and put back

namespace
{
// The blocks a placing is saved and compared in: the entity's bounds to its
// angles, the link's contents and bounds, the server record's clusters.
constexpr size_t kBodyBytes = offsetof(WorldEntity, currentAngles) + sizeof(Vec3) - offsetof(WorldEntity, mins);
constexpr size_t kLinkBytes = offsetof(EntityAreaLink, linkMaxs) + sizeof(float[2]) - offsetof(EntityAreaLink, linkContents);
constexpr size_t kClusterBytes =
    offsetof(WorldServerEntity, lastCluster) + sizeof(int32_t) - offsetof(WorldServerEntity, numClusters);

static_assert(offsetof(WorldPlacing, maxs) - offsetof(WorldPlacing, mins) ==
                  offsetof(WorldEntity, maxs) - offsetof(WorldEntity, mins) &&
              offsetof(WorldPlacing, contents) - offsetof(WorldPlacing, mins) ==
                  offsetof(WorldEntity, contents) - offsetof(WorldEntity, mins) &&
              offsetof(WorldPlacing, absmin) - offsetof(WorldPlacing, mins) ==
                  offsetof(WorldEntity, absmin) - offsetof(WorldEntity, mins) &&
              offsetof(WorldPlacing, absmax) - offsetof(WorldPlacing, mins) ==
                  offsetof(WorldEntity, absmax) - offsetof(WorldEntity, mins) &&
              offsetof(WorldPlacing, origin) - offsetof(WorldPlacing, mins) ==
                  offsetof(WorldEntity, currentOrigin) - offsetof(WorldEntity, mins) &&
              offsetof(WorldPlacing, angles) - offsetof(WorldPlacing, mins) ==
                  offsetof(WorldEntity, currentAngles) - offsetof(WorldEntity, mins),
              "a placing's bounds to angles lie as the entity's");
static_assert(offsetof(WorldPlacing, linkMins) - offsetof(WorldPlacing, linkContents) ==
                      offsetof(EntityAreaLink, linkMins) - offsetof(EntityAreaLink, linkContents) &&
                  offsetof(WorldPlacing, linkMaxs) - offsetof(WorldPlacing, linkContents) ==
                      offsetof(EntityAreaLink, linkMaxs) - offsetof(EntityAreaLink, linkContents),
              "a placing's link bounds lie as the link's");
static_assert(offsetof(WorldPlacing, clusternums) - offsetof(WorldPlacing, numClusters) ==
                      offsetof(WorldServerEntity, clusternums) - offsetof(WorldServerEntity, numClusters) &&
                  offsetof(WorldPlacing, lastCluster) - offsetof(WorldPlacing, numClusters) ==
                      offsetof(WorldServerEntity, lastCluster) - offsetof(WorldServerEntity, numClusters),
              "a placing's clusters lie as the server record's");

// Bit for bit: what placing writes is what a placing again would write.
// Read eight bytes at a time and compared in registers.
template <size_t Bytes>
bool SV_SameBlock(const void *a, const void *b)
{
    const auto *p = static_cast<const unsigned char *>(a);
    const auto *q = static_cast<const unsigned char *>(b);
    uint64_t differ = 0;
    size_t i = 0;
    for (; i + 8 <= Bytes; i += 8)
    {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        differ |= x ^ y;
    }
    if constexpr (Bytes % 8 >= 4)
    {
        uint32_t x;
        uint32_t y;
        std::memcpy(&x, p + i, 4);
        std::memcpy(&y, q + i, 4);
        differ |= x ^ y;
    }
    static_assert(Bytes % 4 == 0, "whole words");
    return differ == 0;
}

// The same 32-bit words (floats or ints) bit for bit, compared in registers.
bool SV_SameWords(const void *a, const void *b, int count)
{
    const auto *p = static_cast<const unsigned char *>(a);
    const auto *q = static_cast<const unsigned char *>(b);
    uint32_t differ = 0;
    for (int i = 0; i < count; i++)
    {
        uint32_t x;
        uint32_t y;
        std::memcpy(&x, p + 4 * i, 4);
        std::memcpy(&y, q + 4 * i, 4);
        differ |= x ^ y;
    }
    return differ == 0;
}

// Whether the entity and its server record hold what placing wrote into
// placing, read in place. Clusters past the listed ones are not compared.
bool SV_StillPlaced(const WorldEntity *ent, const WorldServerEntity *sv, const WorldPlacing &placing)
{
    if (ent->linked != placing.linked || ent->bmodel != placing.bmodel || ent->svFlags != placing.svFlags ||
        ent->s.index != placing.modelIndex || ent->solid != placing.solid || sv->link.node != placing.node ||
        sv->numClusters != placing.numClusters || sv->lastCluster != placing.lastCluster)
        return false;
    if (!SV_SameBlock<kBodyBytes>(ent->mins, placing.mins) ||
        !SV_SameBlock<kLinkBytes>(&sv->link.linkContents, &placing.linkContents))
        return false;
    const int clusters = placing.numClusters > 0 && placing.numClusters <= MAX_ENTITY_CLUSTERS ? placing.numClusters : 0;
    return SV_SameWords(sv->clusternums, placing.clusternums, clusters);
}

// The x and y bounds the entity is linked into the area tree with, as
// SV_PlaceEntityInWorld works them out from its absolute bounds.
void SV_LinkBounds(const WorldEntity *ent, float *mins, float *maxs)
{
    for (int i = 0; i < 2; i++)
    {
        mins[i] = ent->absmin[i];
        maxs[i] = ent->absmax[i];
    }
    if (!(ent->svFlags & (SVF_HITBOX_CONSTANT | SVF_HITBOX_MODEL)) || !SV_HasModelInstance(ent->s.number))
        return;
    const float r = ent->svFlags & SVF_HITBOX_CONSTANT ? 0.0f : SV_ModelRadius(ent->s.number);
    for (int i = 0; i < 2; i++)
    {
        mins[i] = ent->svFlags & SVF_HITBOX_CONSTANT ? ent->currentOrigin[i] + kHitBoxMins[i] : ent->currentOrigin[i] - r;
        maxs[i] = ent->svFlags & SVF_HITBOX_CONSTANT ? ent->currentOrigin[i] + kHitBoxMaxs[i] : ent->currentOrigin[i] + r;
    }
}

// Whether before's clusters are the ones gathering gives for its bounds now.
// Only placing writes the absolute bounds, and it gathers from them unless
// the entity gathers none: clusters listed prove they were gathered from
// those bounds (and that a leaf was touched). An entity that gathers none
// has none; an empty list of one that gathers could be either, and is
// gathered again.
bool SV_ClustersHold(const WorldEntity *ent, const WorldPlacing &before)
{
    if (ent->svFlags & SVF_NO_CLUSTERS)
        return before.numClusters == 0 && before.lastCluster == 0;
    return before.numClusters > 0;
}
} // namespace

void SV_SavePlacing(const WorldEntity *ent, WorldPlacing *placing)
{
    const WorldServerEntity *sv = SV_ServerEntityFor(ent);
    placing->linked = ent->linked;
    placing->bmodel = ent->bmodel;
    placing->svFlags = ent->svFlags;
    placing->modelIndex = ent->s.index;
    placing->solid = ent->solid;
    std::memcpy(placing->mins, ent->mins, kBodyBytes);
    placing->node = sv->link.node;
    std::memcpy(&placing->linkContents, &sv->link.linkContents, kLinkBytes);
    std::memcpy(&placing->numClusters, &sv->numClusters, kClusterBytes);
}

bool SV_PlaceEntityBack(WorldEntity *ent, const WorldPlacing *before, const WorldPlacing *after)
{
    WorldServerEntity *sv = SV_ServerEntityFor(ent);
    // Still as the last placing left it, linked in a node of the number it
    // stood in.
    bool back = SV_StillPlaced(ent, sv, *after);
    Vec3_Copy(before->origin, ent->currentOrigin);
    back = back && after->linked && after->node && after->node == before->node &&
                before->linked && before->linkContents == after->linkContents && SV_ClustersHold(ent, *before);
    if (back)
    {
        // What placing there works out, against what was saved there. The
        // angles were snapped by the last placing: snapping again keeps them.
        SV_AbsoluteBounds(ent);
        float linkMins[2];
        float linkMaxs[2];
        SV_LinkBounds(ent, linkMins, linkMaxs);
        back = SV_PackedSolid(ent) == before->solid && SV_SameWords(ent->absmin, before->absmin, 3) &&
               SV_SameWords(ent->absmax, before->absmax, 3) && SV_SameWords(linkMins, before->linkMins, 2) &&
               SV_SameWords(linkMaxs, before->linkMaxs, 2) &&
               CM_AreaNodeHolds(after->node, linkMins, linkMaxs);
    }
    if (!back)
    {
        SV_PlaceEntityInWorld(ent);
        return false;
    }
    // The node (the one he stood in, or one made again under its number
    // since) takes those bounds and its masks hold his contents: the link
    // only takes its bounds back.
    std::memcpy(&sv->link.linkContents, &before->linkContents, kLinkBytes);
    std::memcpy(&sv->numClusters, &before->numClusters, kClusterBytes);
    return true;
}
