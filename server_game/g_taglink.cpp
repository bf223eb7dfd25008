// Entities linked to other entities; see g_taglink.h.
#include "server_game/g_taglink.h"

#include "server_game/g_client.h"
#include "server_game/g_local.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_vehicle.h"

#include "server/sv_game.h"
#include "universal/com_string.h"

#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "player/pm_public.h"
#include "script/scr_memorytree.h"
#include "universal/com_math.h"

#include <cstring>

// Keeps child entities attached to a bone or the origin of a parent, and manages the extra models
// hung on an entity along with its model instance. A link is filled in two steps: G_LinkToTag
// creates it with an empty offset, then G_StoreTagOffset or G_SetTagOffset fills that offset,
// after which G_FollowTag can place the child. Siblings form a singly linked list that starts at
// the parent's firstTagChild and runs through the links themselves. Changing a model or attachment
// rebuilds the instance, which in turn resolves the children's bone indices again or unlinks
// children whose tag is gone.
struct TagLink
{
    gentity *parent;
    gentity *nextSibling;
    ScrStringId tagName; // 0: the parent's origin
    int boneIndex;       // -1: none
    float offset[4][3];  // axis rows and origin relative to the tag
};

namespace
{
constexpr int PM_NORMAL_LINKED = 1;

// Pins a trajectory to one value: start time, duration and delta are zeroed, so no motion from an
// earlier trajectory survives. The type differs by caller, 0 when unlinking and 1 while following
// a tag.
void SetStationary(Trajectory *tr, const float *base, int type)
{
    tr->trType = type;
    tr->trTime = 0;
    tr->trDuration = 0;
    Vec3_Copy(base, tr->trBase);
    Vec3_Clear(tr->trDelta);
}
} // namespace

// Uses the bone's base matrix, without the current pose; G_EntityBonePosedWorldTransform is the
// posed counterpart. On false, axis and origin are left unwritten.
bool G_EntityBoneLocalTransform(const gentity *entity, int bone, float axis[3][3], float *origin)
{
    const DObj *obj = Com_LookupServerDObj(G_EntityNumber(entity));
    if (!obj || bone < 0 || bone >= obj->numBones)
        return false;
    BoneMatrix m;
    DObj_GetBoneBaseMatrix(obj, bone, &m);
    Quat_ToAxisAnyLength(m.quat, axis);
    Vec3_Copy(m.trans, origin);
    return true;
}

// A model-space transform placed at the entity's origin and angles.
static void G_EntityLocalToWorld(const gentity *entity, const float local[3][3], const float *at, float axis[3][3],
                                 float *origin)
{
    float frame[3][3];
    Axis_FromAngles(entity->currentAngles, frame);
    // The offset is walked along the entity's own axis rows, not the world axes: origin =
    // currentOrigin + at[0]*frame[0] + at[1]*frame[1] + at[2]*frame[2].
    Vec3_Copy(entity->currentOrigin, origin);
    for (int i = 0; i < 3; ++i)
        Vec3_MultiplyAdd(origin, at[i], frame[i], origin);
    for (int i = 0; i < 3; ++i)
    {
        // Each bone row is a mix of the entity's rows. A local row of (0, 1, 0) yields frame[1]
        // unchanged.
        for (int j = 0; j < 3; ++j)
            axis[i][j] = local[i][0] * frame[0][j] + local[i][1] * frame[1][j] + local[i][2] * frame[2][j];
    }
}

bool G_EntityBoneWorldTransform(const gentity *entity, int bone, float axis[3][3], float *origin)
{
    float local[3][3], at[3];
    if (!G_EntityBoneLocalTransform(entity, bone, local, at))
        return false;
    G_EntityLocalToWorld(entity, local, at, axis, origin);
    return true;
}

bool G_EntityBonePosedWorldTransform(gentity *entity, int bone, float axis[3][3], float *origin)
{
    float local[3][3], at[3];
    // A boneIndex of -1, used for links without a tag, fails here, and that sends
    // G_GetTagWorldTransform to the parent's own frame.
    if (bone < 0 || !G_EntityBoneLocalMatrix(entity, bone, local, at))
        return false;
    G_EntityLocalToWorld(entity, local, at, axis, origin);
    return true;
}

// The entity must be linked, since tagLink is read without a check; the callers here return early
// when it is null.
void G_GetTagWorldTransform(const gentity *entity, float axis[3][3], float *origin)
{
    // A tag is a bone of the parent's model instance as posed this frame (its
    // animations and controllers applied); without one the tag is the
    // parent's own frame.
    gentity *parent = entity->tagLink->parent;
    if (G_EntityBonePosedWorldTransform(parent, entity->tagLink->boneIndex, axis, origin))
        return;
    Axis_FromAngles(parent->currentAngles, axis);
    Vec3_Copy(parent->currentOrigin, origin);
}

void G_SetTagOffset(gentity *entity, const float axis[3][3], const float *origin)
{
    TagLink *link = entity->tagLink;
    if (!link)
        return;
    for (int i = 0; i < 3; ++i)
    {
        Vec3_Copy(axis[i], link->offset[i]);
        link->offset[3][i] = origin[i];
    }
}

int G_LinkToTag(gentity *entity, gentity *parent, ScrStringId tagName)
{
    if (!parent || parent == entity)
        return 0;
    // Tags are bones of the parent's model instance.
    if (tagName && !G_EntityHasModelInstance(parent))
        return 0;
    // The bone is resolved before anything is changed, so a refused call leaves an existing link
    // of the entity intact.
    const int bone = tagName ? SV_EntityBoneIndex(G_SharedEntity(parent), tagName) : -1;
    if (tagName && bone < 0)
        return 0;
    // Walks up the chain of parents and refuses a link that would close a loop. If A already hangs
    // on B, linking B to A starts at A, finds its parent is B, and returns 0.
    for (const gentity *up = parent; up && up->tagLink; up = up->tagLink->parent)
    {
        if (up->tagLink->parent == entity)
            return 0;
    }

    // An entity has at most one parent, so the old link goes first, with its place in the old
    // parent's list and its string reference.
    G_UnlinkFromTag(entity);
    const uint16_t index = MT_AllocIndex(sizeof(TagLink));
    auto *link = static_cast<TagLink *>(MT_NodePointer(index));
    // The offset starts as all zeros, axis rows included, which is not a usable rotation. It has
    // to be set before G_FollowTag runs on this entity.
    std::memset(link, 0, sizeof(*link));
    link->parent = parent;
    link->tagName = tagName;
    // The link holds its own reference on the tag name, given back in G_UnlinkFromTag.
    if (tagName)
        Scr_AddStringRef(tagName);
    link->boneIndex = bone;
    // New children go to the head of the list, so the latest one linked comes first.
    link->nextSibling = parent->firstTagChild;
    parent->firstTagChild = entity;
    entity->tagLink = link;
    // Linked players use a separate movement type, and G_UnlinkFromTag maps each back to its
    // unlinked partner. Other movement types pass through both functions unchanged.
    if (entity->client)
    {
        PlayerState *ps = &entity->client->ps;
        if (ps->pm_type == PM_NORMAL)
            ps->pm_type = PM_NORMAL_LINKED;
        else if (ps->pm_type == PM_DEAD)
            ps->pm_type = PM_DEAD_FROZEN;
    }
    return 1;
}

void G_UnlinkFromTag(gentity *entity)
{
    TagLink *link = entity->tagLink;
    if (!link)
        return;
    // Freezes the entity where the parent last carried it, so it stays there once the link is
    // gone.
    SetStationary(&entity->state.lerp.pos, entity->currentOrigin, 0);
    SetStationary(&entity->state.lerp.apos, entity->currentAngles, 0);
    // A player keeps his pitch and yaw but loses any roll taken over from the tag. The body's
    // pitch is cleared separately, after the view angles are set.
    if (entity->client)
    {
        const PlayerState *ps = &entity->client->ps;
        const float view[3] = {ps->viewangles[0], ps->viewangles[1], 0.0f};
        G_SetClientViewAngles(entity, view);
        entity->currentAngles[0] = 0.0f;
    }
    // Copied out because the vehicle check at the end runs after the link's memory has been
    // released.
    gentity *parent = link->parent;
    // Walking by the address of the pointer lets the first child and later ones be removed the
    // same way. This has to happen before tagLink is cleared, because the sibling pointer lives in
    // the link.
    gentity **slot = &link->parent->firstTagChild;
    while (*slot && *slot != entity)
        slot = &(*slot)->tagLink->nextSibling;
    if (*slot)
        *slot = link->nextSibling;
    entity->tagLink = nullptr;
    if (entity->client)
    {
        PlayerState *ps = &entity->client->ps;
        if (ps->pm_type == PM_NORMAL_LINKED)
            ps->pm_type = PM_NORMAL;
        else if (ps->pm_type == PM_DEAD_FROZEN)
            ps->pm_type = PM_DEAD;
    }
    if (link->tagName)
        Scr_ReleaseString(link->tagName);
    // The memory goes back with the same size it was allocated with, and only after the tag name
    // has been read from it.
    MT_ReleaseIndex(sizeof(TagLink), MT_NodeIndex(link));
    // A rider leaving his vehicle gets off its seat. Only riders: a player a
    // script linked to a vehicle is no rider.
    if (entity->client && parent->vehicle && (entity->client->ps.pm_flags & PMF_VEHICLE_ATTACHED))
        G_VehUnlinkPlayer(parent, entity);
}

void G_StoreTagOffset(gentity *entity)
{
    TagLink *link = entity->tagLink;
    if (!link)
        return;
    float tagAxis[3][3];
    float tagOrigin[3];
    G_GetTagWorldTransform(entity, tagAxis, tagOrigin);
    float axis[3][3];
    Axis_FromAngles(entity->currentAngles, axis);
    // The child's frame in the tag's: rows projected on the tag's rows.
    float delta[3];
    Vec3_Subtract(entity->currentOrigin, tagOrigin, delta);
    // This is the inverse of G_FollowTag: a dot product with each tag row undoes the rotation
    // because the rows are perpendicular unit vectors. With tagAxis[0] = (0, 1, 0) and delta = (0,
    // 10, 0), offset[3][0] becomes 10.
    for (int i = 0; i < 3; ++i)
    {
        link->offset[3][i] = Vec3_Dot(delta, tagAxis[i]);
        for (int j = 0; j < 3; ++j)
            link->offset[i][j] = Vec3_Dot(axis[i], tagAxis[j]);
    }
}

// Here the offset is given as angles relative to the tag. Zero angles give the identity axis, so
// the child takes on the tag's orientation.
void G_SetTagOffset(gentity *entity, const float *originOffset, const float *anglesOffset)
{
    TagLink *link = entity->tagLink;
    if (!link)
        return;
    float axis[3][3];
    Axis_FromAngles(anglesOffset, axis);
    for (int i = 0; i < 3; ++i)
    {
        Vec3_Copy(axis[i], link->offset[i]);
        link->offset[3][i] = originOffset[i];
    }
}

void G_FollowTag(gentity *entity)
{
    TagLink *link = entity->tagLink;
    if (!link)
        return;
    float tagAxis[3][3];
    float tagOrigin[3];
    G_GetTagWorldTransform(entity, tagAxis, tagOrigin);
    float axis[3][3];
    float origin[3];
    Vec3_Copy(tagOrigin, origin);
    // Rebuilds the world frame from the stored offset. With the tag at (100, 0, 0), tagAxis[0] =
    // (0, 1, 0) and an origin offset of (10, 0, 0), the child lands at (100, 10, 0).
    for (int i = 0; i < 3; ++i)
    {
        Vec3_MultiplyAdd(origin, link->offset[3][i], tagAxis[i], origin);
        for (int j = 0; j < 3; ++j)
            axis[i][j] = link->offset[i][0] * tagAxis[0][j] + link->offset[i][1] * tagAxis[1][j] +
                         link->offset[i][2] * tagAxis[2][j];
    }
    Vec3_Copy(origin, entity->currentOrigin);
    Angles_FromAxis(axis, entity->currentAngles);
    SetStationary(&entity->state.lerp.pos, entity->currentOrigin, 1);
    SetStationary(&entity->state.lerp.apos, entity->currentAngles, 1);
    // Linked into the world again after the move, once currentOrigin and currentAngles hold the
    // new placement.
    G_LinkEntity(entity);
}

gentity *G_TagLinkParent(gentity *entity)
{
    return entity->tagLink ? entity->tagLink->parent : nullptr;
}

// A freed or respawned entity leaves its parent and lets its children go.
void G_EntityUnlinkTags(gentity *entity)
{
    G_UnlinkFromTag(entity);
    // Each unlink takes the head off the list, so the head is read afresh on every pass until none
    // is left.
    while (entity->firstTagChild)
        G_UnlinkFromTag(entity->firstTagChild);
}

// ---------------------------------------------------------------------------
// Attached models

int G_AttachModel(gentity *entity, const char *modelName, ScrStringId tagName, bool ignoreCollision)
{
    // Used slots are kept contiguous from 0, so the first empty one is also the end of the list. A
    // full list returns 0 with nothing changed.
    int slot = 0;
    while (slot < ENTITY_ATTACH_COUNT && entity->attachModels[slot])
        ++slot;
    if (slot == ENTITY_ATTACH_COUNT)
        return 0;
    const int model = G_ModelIndex(modelName);
    if (!model)
        return 0;
    entity->attachModels[slot] = static_cast<uint16_t>(model);
    // The new reference is taken before the slot's old one is released, so a tag name that is the
    // same in both does not lose its last reference in between.
    if (tagName)
        Scr_AddStringRef(tagName);
    if (entity->attachTags[slot])
        Scr_ReleaseString(entity->attachTags[slot]);
    entity->attachTags[slot] = tagName;
    // One bit per slot, so slot 2 is bit value 4. The bit is also cleared explicitly, so the
    // slot's earlier setting cannot carry over.
    if (ignoreCollision)
        entity->attachIgnoreCollisionMask |= 1u << slot;
    else
        entity->attachIgnoreCollisionMask &= ~(1u << slot);
    G_UpdateEntityModelInstance(entity);
    return 1;
}

int G_RemoveAttachedModel(const char *modelName, gentity *entity, ScrStringId tagName)
{
    if (!modelName[0])
        return 0;
    char lower[MAX_QPATH];
    I_strncpyz(lower, sizeof(lower), modelName);
    I_ToLowerInPlace(lower);
    if (!Scr_FindStringIdOfText(lower))
        return 0;
    for (int slot = 0; slot < ENTITY_ATTACH_COUNT && entity->attachModels[slot]; ++slot)
    {
        // Both tag and model name must match, as the same model may be attached to several tags.
        // Only the first match is removed.
        if (entity->attachTags[slot] != tagName)
            continue;
        char name[MAX_QPATH];
        SV_GetConfigstring(CS_MODELS + entity->attachModels[slot], name, sizeof(name));
        if (I_CompareNoCase(name, lower))
            continue;
        if (entity->attachTags[slot])
            Scr_ReleaseString(entity->attachTags[slot]);
        // Later slots move down by one to close the gap, taking their tag references along, so no
        // counts change here. Removing slot 0 with mask 0b110 copies bits 1 and 2 down, and
        // clearing the last bit leaves 0b011.
        int last = slot;
        for (; last + 1 < ENTITY_ATTACH_COUNT && entity->attachModels[last + 1]; ++last)
        {
            entity->attachModels[last] = entity->attachModels[last + 1];
            entity->attachTags[last] = entity->attachTags[last + 1];
            const uint32_t next = (entity->attachIgnoreCollisionMask >> (last + 1)) & 1u;
            entity->attachIgnoreCollisionMask = (entity->attachIgnoreCollisionMask & ~(1u << last)) | (next << last);
        }
        entity->attachModels[last] = 0;
        entity->attachTags[last] = 0;
        entity->attachIgnoreCollisionMask &= ~(1u << last);
        G_UpdateEntityModelInstance(entity);
        return 1;
    }
    return 0;
}

void G_DetachAllModels(gentity *entity)
{
    for (int slot = 0; slot < ENTITY_ATTACH_COUNT; ++slot)
    {
        if (entity->attachTags[slot])
            Scr_ReleaseString(entity->attachTags[slot]);
        entity->attachModels[slot] = 0;
        entity->attachTags[slot] = 0;
    }
    // The instance is rebuilt once, after all slots are empty, leaving just the entity's own
    // model.
    entity->attachIgnoreCollisionMask = 0;
    G_UpdateEntityModelInstance(entity);
}

// ---------------------------------------------------------------------------
// The model instance

int G_UpdateTagChildren(gentity *parent, bool recompute)
{
    const bool hasInstance = Com_LookupServerDObj(G_EntityNumber(parent)) != nullptr;
    int kept = 0;
    for (gentity *child = parent->firstTagChild; child;)
    {
        TagLink *link = child->tagLink;
        // Read before the child may be unlinked, since that releases the link holding the pointer.
        gentity *next = link ? link->nextSibling : nullptr;
        if (!link)
            break;
        if (!link->tagName)
        {
            link->boneIndex = -1;
            ++kept;
        }
        else
        {
            const int bone = recompute && hasInstance ? SV_EntityBoneIndex(G_SharedEntity(parent), link->tagName) : -1;
            if (bone >= 0)
            {
                link->boneIndex = bone;
                ++kept;
            }
            else
            {
                G_UnlinkFromTag(child);
            }
        }
        child = next;
    }
    return kept;
}

int G_UpdateEntityModelInstance(gentity *entity)
{
    if (entity->client)
        return 0; // player bodies belong to the player animation
    const int number = G_EntityNumber(entity);
    // The old instance is dropped even when no new one can be built, so an entity whose model is
    // missing ends up without one.
    Com_FreeServerDObj(number);
    auto *model = static_cast<XModel *>(G_CachedModel(entity->model));
    if (!model)
    {
        G_UpdateTagChildren(entity, false);
        return 0;
    }
    DObjModel models[1 + ENTITY_ATTACH_COUNT] = {};
    int count = 0;
    // Entry 0 is the entity's own model; attachments follow it with their tag as the bone name.
    models[count++].model = model;
    for (int slot = 0; slot < ENTITY_ATTACH_COUNT && entity->attachModels[slot]; ++slot)
    {
        auto *attached = static_cast<XModel *>(G_CachedModel(entity->attachModels[slot]));
        // An attachment whose model is not available is skipped, so a part's position in the array
        // can be lower than its slot number.
        if (!attached)
            continue;
        DObjModel &part = models[count++];
        part.model = attached;
        part.boneName = entity->attachTags[slot];
        part.ignoreCollision = (entity->attachIgnoreCollisionMask >> slot) & 1u;
    }
    // The model number is mirrored into the entity state, in a field that depends on the entity
    // type. Types not listed keep their state as it is.
    switch (entity->state.eType)
    {
    case ET_GENERAL:
    case ET_SCRIPTMOVER:
    case ET_MG42:
    case ET_PLANE:
        entity->state.index = entity->model;
        break;
    case ET_HELICOPTER:
    case ET_VEHICLE:
        entity->state.un2 = entity->model;
        break;
    default:
        break;
    }
    DObj *obj = Com_BuildServerDObj(number, models, count, nullptr);
    // A new instance needs the entity's hidden parts copied in again, or parts hidden earlier
    // would not carry over.
    if (obj)
    {
        for (int i = 0; i < 4; ++i)
            obj->hiddenPartBits.words[i] = entity->state.partBits[i];
    }
    // Must come after the build: bone indices belong to the instance, and the new one may number
    // its bones differently.
    G_UpdateTagChildren(entity, true);
    return obj ? 1 : 0;
}

int G_ModelCollisionBounds(int modelIndex, float *mins, float *maxs)
{
    const auto *model = static_cast<const XModel *>(G_CachedModel(modelIndex));
    if (!model)
        return 0;
    // With no rotation applied, the bounds come out along the model's own axes. If the model is
    // missing, mins and maxs are not written.
    static const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return XModel_GetRotatedCollisionBounds(identity, mins, maxs, model);
}

bool G_EntityHasModelInstance(gentity *entity)
{
    // Clients count as having an instance without a lookup, because theirs is managed by the
    // player animation.
    return entity->client != nullptr || SV_EntityHasModelInstance(G_SharedEntity(entity));
}

void G_FreeEntityModelInstance(gentity *entity)
{
    // Only the instance is freed. Children stay linked with the bone index they had;
    // G_UpdateTagChildren is what refreshes or unlinks them.
    Com_FreeServerDObj(G_EntityNumber(entity));
}
