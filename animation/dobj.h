// Model instances (DObj): one to 32 models laid end to end into one bone
// numbering, with the duplicate-part table of melded models, the per-frame
// skeleton state and the bone masks; and the process-wide pool of instances
// that client and server entities find by entity number.
#pragma once

#include "animation/xanim.h"
#include "animation/xmodel.h"

#include <cstdint>

// Limits of one instance: numModels, numBones and duplicatePartsSize are
// bytes, ignoreCollision has one bit per model; a table of 17 + 2 x pairs
// bytes keeps its size in a byte.
constexpr int DOBJ_MAX_MODELS = 32;
constexpr int DOBJ_MAX_BONES = 128;
constexpr int DOBJ_MAX_DUPLICATE_PAIRS = 119;
// Bytes of a duplicate table without pairs: a PartMask and the terminator.
constexpr int DOBJ_DUPLICATE_TABLE_BASE = 17;
// modelParents entry of a model hanging from nothing.
constexpr uint8_t DOBJ_NO_PARENT = 255;
// Cache byte of a bone lookup that found nothing.
constexpr uint8_t DOBJ_BONE_MISSING = 255;

// The pool: slot 0 means no record, so 2047 records can be handed out.
constexpr int DOBJ_POOL_SIZE = 2048;
// Client entity numbers: 1024 entities and the client game's own instances.
constexpr int DOBJ_CLIENT_MAP_SIZE = 1152;
constexpr int DOBJ_SERVER_MAP_SIZE = 1024;

struct XAnimInstance; // the animation tree instance (animation trees)

struct DObjModel
{
    XModel *model;
    ScrStringId boneName; // attach bone in an earlier model; 0 or "" melds
    uint8_t ignoreCollision;
};

struct DObjSkeleton
{
    PartMask localPartBits;   // local pose stored in mat
    PartMask controlPartBits; // rotation set by a bone controller
    PartMask modelPartBits;   // model-space matrix complete
    int timeStamp;            // skeleton-memory generation of mat
    BoneMatrix *mat;          // numBones entries handed by the caller
};

struct DObj
{
    XAnimInstance *tree;
    ScrStringId duplicatePartsId;
    uint16_t entnum;           // server entity + 1; 0 on the client
    uint8_t duplicatePartsSize;
    uint8_t numModels;
    uint8_t numBones;
    uint32_t ignoreCollision;  // bit i: model i
    int locked;                // claimed (std::atomic_ref) by the client game while it computes
    DObjSkeleton skel;
    float radius;
    PartMask hiddenPartBits;
    // Block of the script memory tree: numModels model pointers, then
    // numModels bytes of modelParents.
    uint8_t *models;
};

// ---------------------------------------------------------------------------
// Instances

void DObj_Create(DObj *obj, const DObjModel *models, int numModels, XAnimInstance *tree, int entnum);
void DObj_Destroy(DObj *obj);
// Zone changes: the record keeps its creation arguments and is rebuilt from
// whatever its model pointers then hold.
void DObj_ReleaseForZoneChange(DObj *obj);
void DObj_RebuildAfterZoneChange(DObj *obj);
// Frees a released record that is not to be rebuilt: its kept models block
// and the attach-bone names it holds go back.
void DObj_DiscardReleased(DObj *obj);
void DObj_SaveModelList(const DObj *obj, DObjModel *outModels, int *outNumModels, XAnimInstance **outTree,
                        int *outEntnum);
// The melding steps of creation, and the radius sum (the server's own model
// update runs them on its slot).
void DObj_MeldModels(DObj *obj, const DObjModel *models, int numModels);
void DObj_SumModelRadii(DObj *obj);

XModel *DObj_GetModel(const DObj *obj, int index);
int DObj_GetModelParent(const DObj *obj, int index);
// The shared empty duplicate table is this id (no reference held by records).
bool DObj_HasDuplicates(const DObj *obj);

// Bone lookup by name through a cache byte (255: known missing).
bool DObj_FindBoneCached(const DObj *obj, ScrStringId name, uint8_t *cache);
bool DObj_FindBoneInModelCached(const DObj *obj, const char *modelName, ScrStringId name, uint8_t *cache);
const char *DObj_BoneNameOfIndex(const DObj *obj, int bone);

void DObj_GetBoneChainMask(const DObj *obj, int bone, PartMask *outMask);
void DObj_CompleteAncestorMask(const DObj *obj, PartMask *mask);
void DObj_GetBoneBaseMatrix(const DObj *obj, int bone, BoneMatrix *outMatrix);

// Bone controllers; bones at or past the bone count are ignored.
void DObj_SetBoneAngles(int bone, DObj *obj, const float *angles);
void DObj_OverrideBoneRotation(int bone, DObj *obj, const PartMask *neededMask, const float *angles);
void DObj_SetControlBoneAngles(const float *angles, int bone, DObj *obj, const PartMask *neededMask,
                               const float *translation);
void DObj_SetBoneMatrixFromAngles(int bone, DObj *obj, const float *translation, const float *angles);
void Quat_FromAngles(const float *angles, float *outQuat);

// Levels of detail over the models (-1: not drawn).
void DObj_ChooseModelLods(const float *origin, const DObj *obj, float scale, int8_t *outLods);
int DObj_CountLodSurfaces(const DObj *obj, const int8_t *lods, PartMask *outMask);

// Per instance bone, its model's collision record; none for a model without any.
void DObj_ListPartCollisionInfo(const DObj *obj, const XBoneInfo **out);
bool DObj_HasModelContents(const DObj *obj, int contentsMask);
void DObj_GetRootModelBounds(const DObj *obj, float *outMins, float *outMaxs);
bool DObj_AnyModelMissing(const DObj *obj);
void DObj_ClearSkeleton(DObj *obj);

void DObj_Dump(const DObj *obj);
void DObj_DumpModelBones(const DObjModel *models, int numModels);

// ---------------------------------------------------------------------------
// Skeletons

// Fills the model-space matrices of the needed bones (and their ancestors)
// that are not done yet in this skeleton generation; mat must be handed out.
void DObj_ComputeSkeletonParts(DObj *obj, const PartMask *neededMask);
// Base-pose skeleton of the masked bones into out (numBones matrices).
void DObj_ComputeBasePoseParts(const PartMask *mask, const DObj *obj, BoneMatrix *out);
// Local base pose: roots identity, masked non-root bones their stored rotation.
void DObj_FillBasePose(BoneMatrix *out, const DObj *obj, const PartMask *mask);
// One thread computes one skeleton at a time: a claim that fails means
// another thread holds it.
bool DObj_TryClaimSkeleton(DObj *obj);
void DObj_ReleaseSkeleton(DObj *obj);

// ---------------------------------------------------------------------------
// Traces

// A hit of a trace against an instance's hit boxes or model collision.
struct DObjTraceHit
{
    float fraction; // in: the largest accepted; out: the hit's
    int surfaceFlags;
    float normal[3];
    uint16_t modelIndex;
    uint16_t partName;
    uint16_t partGroup;
    uint16_t pad;
};

void DObj_PrepareHitBoxParts(const DObj *obj, PartMask *outMask);
// start, end in model space; priorities: 256 bytes by hit class (null: every
// class has priority 2).
void DObj_TraceHitBoxes(const DObj *obj, const float *start, const float *end, const uint8_t *priorities,
                        DObjTraceHit *hit);
void DObj_PrepareModelParts(PartMask *mask, const DObj *obj, int contentsMask);
void DObj_TraceModelCollision(const DObj *obj, const float *start, const float *end, int contentsMask,
                              DObjTraceHit *hit);
void BoneMatrix_InverseTransformPoint(const BoneMatrix *m, const float *point, float *out);
void BoneMatrix_TransformPoint(const BoneMatrix *m, const float *point, float *out);

// ---------------------------------------------------------------------------
// The pool

int Com_AllocDObjSlot();
DObj *Com_BuildClientDObj(const DObjModel *models, int numModels, XAnimInstance *tree, int entnum);
DObj *Com_BuildServerDObj(int entnum, const DObjModel *models, int numModels, XAnimInstance *tree);
DObj *Com_LookupClientDObj(int entnum);
DObj *Com_LookupServerDObj(int entnum);
void Com_FreeClientDObj(int entnum);
void Com_FreeServerDObj(int entnum);
void Com_InvalidateClientSkeletons();
void Com_InvalidateServerSkeletons();
// Inspection, for the tests and the memory report.
int Com_FreeDObjCount();
int Com_DObjSlotOfClient(int entnum);
int Com_DObjSlotOfServer(int entnum);

// ---------------------------------------------------------------------------
// Per-frame skeleton memory

// One side's (server or client) skeleton memory: a range handed out in
// 16-byte steps to instances, stamped with a generation that is never 0. A
// record whose timeStamp differs from the generation holds stale memory.
struct DObjSkelMemory
{
    uint8_t *base;
    int size;
    int used;
    int generation;
};
void DObjSkel_InitMemory(DObjSkelMemory *memory, void *base, int size);
// A new generation (skipping 0): every record handed out before is stale.
void DObjSkel_NextGeneration(DObjSkelMemory *memory);
// 1 when nothing is to be computed (the needed bones are complete in this
// generation, or no room was left: *exhausted is then set); 0 when the caller
// computes now into obj's matrices.
int DObjSkel_Prepare(DObjSkelMemory *memory, DObj *obj, const PartMask *needed, bool *exhausted);
// The mask of one bone; false (and an empty mask) outside 0..127.
bool PartMask_OfBone(int bone, PartMask *out);
