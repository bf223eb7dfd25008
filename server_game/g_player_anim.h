// The server game's side of the shared player animation: its animation
// context and the callbacks the shared code builds player model instances
// with, the "multiplayer" tree built from the script's animation tree, the
// tree instances of the 64 clients and the 8 corpses, the per-frame update of
// a player's animation record and model, the player's bone controllers, and
// the skeleton of an entity's model instance computed with its controllers.
#pragma once

#include "player/bg_animscript.h"
#include "animation/xmodel.h"
#include "server_game/g_local.h"

PlayerAnimContext *G_ServerAnimContext();
AnimClientInfo *G_AnimClientInfo(int clientNum);
// The tree instance of corpse record i (0..7).
XAnimInstance *G_CorpseAnimTree(int record);

// Makes the server's context current (and gives it its callbacks); sets its
// times for a frame (and makes it current); clears the current context.
void G_SetupServerAnimContext();
void G_SetServerAnimTime(int time, int frametime);
void G_ClearCurrentAnimContext();

// The level's player animations from "mp/playeranim.script" and the tree
// instances of the client and corpse records.
void G_LoadPlayerAnimations();
void G_CreatePlayerAnimTrees();
// The scripts' trees go (the level's end with its scripts): the instances
// and the mantle set are forgotten.
void G_FreePlayerAnimTrees();
void G_LoadMantleAnims();

void G_InitPlayerAnimHandlers();
// A client slot taken or left: its record starts empty (its tree instance
// stays, playing nothing).
void G_ResetAnimClientInfo(int clientNum);
// The client's animation record takes the entity's model and attachment
// names; true (and the record's model marked for a rebuild) when one of them
// changed.
bool G_UpdateAnimClientNames(gentity *entity);
// A player entity's end of frame: angles, lean and movement direction into
// its record, its model instance set up, its animations advanced.
void G_UpdatePlayerAnimation(gentity *entity);
void G_UpdatePlayerBoneControllers(const gentity *entity, int *boneMask);

// The needed bones of the entity's model instance in this skeleton
// generation, its controller run first when they are computed now.
void G_ComputeEntitySkeleton(gentity *entity, DObj *obj, const PartMask *needed);
// The model-space pose of a bone of the entity's model instance (its
// controllers applied first): false without an instance or that bone.
bool G_EntityTagLocalMatrix(gentity *entity, const char *tag, float (*axis)[3], float *origin);
bool G_EntityTagLocalOrigin(gentity *entity, const char *tag, float *origin);
// The same by bone index (no name search): false without an instance or
// that bone.
bool G_EntityBoneLocalMatrix(gentity *entity, int bone, float (*axis)[3], float *origin);
// The same tag in the world, at the entity's current origin and angles.
bool G_GetEntityTagWorldMatrix(const char *tag, gentity *entity, float (*axis)[3], float *origin);
// Axis rows (forward, left, up) of a computed bone matrix.
void G_BoneMatrixAxis(const BoneMatrix *m, float (*axis)[3]);
