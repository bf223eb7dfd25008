// Entities linked to other entities: a child follows its parent's origin (or
// a tag of its parent's model) at the offset it had when linked.
#pragma once

#include "script/scr_string.h"

struct gentity;

// 1 when linked. Refuses a link to itself, a loop, and a tag the parent's
// model does not have; a refused link leaves the old one as it was.
int G_LinkToTag(gentity *entity, gentity *parent, ScrStringId tagName);
void G_UnlinkFromTag(gentity *entity);
// Right after a link: keep the current place relative to the parent.
void G_StoreTagOffset(gentity *entity);
// Right after a link: the given place (origin and angles) in the tag's frame.
void G_SetTagOffset(gentity *entity, const float *originOffset, const float *anglesOffset);
// Each frame: the child's place from its parent's.
void G_FollowTag(gentity *entity);
gentity *G_TagLinkParent(gentity *entity);
// A freed or respawned entity leaves its parent and lets its children go.
void G_EntityUnlinkTags(gentity *entity);
// The tag's axis (rows forward, left, up) and origin in the world, with the
// parent's animations and controllers of this frame applied.
void G_GetTagWorldTransform(const gentity *entity, float axis[3][3], float *origin);
// A link's place relative to its tag, set outright (riders of vehicles).
void G_SetTagOffset(gentity *entity, const float axis[3][3], const float *origin);
// A bone of the entity's model instance in its base pose: in the model's
// frame, and in the world at the entity's place. False without an instance
// or such a bone.
bool G_EntityBoneLocalTransform(const gentity *entity, int bone, float axis[3][3], float *origin);
bool G_EntityBoneWorldTransform(const gentity *entity, int bone, float axis[3][3], float *origin);
// The same bone as posed this frame (animations and controllers applied), in
// the world. False without an instance or such a bone.
bool G_EntityBonePosedWorldTransform(gentity *entity, int bone, float axis[3][3], float *origin);

// Attached models by slot: 1 when one was attached or removed; the model
// instance is rebuilt to show them.
int G_AttachModel(gentity *entity, const char *modelName, ScrStringId tagName, bool ignoreCollision);
int G_RemoveAttachedModel(const char *modelName, gentity *entity, ScrStringId tagName);
void G_DetachAllModels(gentity *entity);

// Rebuilds the entity's model instance from its model and attachments (not
// for players, whose bodies the player animation builds): 1 when one was
// built. Tag children whose tag the new model lacks are unlinked in place.
int G_UpdateEntityModelInstance(gentity *entity);
// The collision bounds of a model index's model, unturned: 1 when the model
// has collision, else 0 with the bounds left alone.
int G_ModelCollisionBounds(int modelIndex, float *mins, float *maxs);
// Whether the entity has a model instance. A player counts as having his
// body until scripts can give players their models ("setmodel").
bool G_EntityHasModelInstance(gentity *entity);
// Frees the entity's model instance, if any.
void G_FreeEntityModelInstance(gentity *entity);
// Re-finds the tags of the entity's tag children (recompute) or unlinks
// those linked to a tag; the count of children still linked.
int G_UpdateTagChildren(gentity *parent, bool recompute);
