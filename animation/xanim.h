// Models and skeletal animation: models, animations and animation trees, the
// pool of animated model instances (DObj) and their skeletons. This header is
// the animation system's face to the common services, and holds the animation
// files (XAnim) and their loader.
#pragma once

#include "universal/com_shared.h"
#include "universal/com_memory.h"
#include "script/scr_string.h"

#include <cstdint>

struct DObj;

// Resets the animation info pool (start-up and every level clear).
void XAnim_InitInfoPool();
// Gives the script compiler the services it builds script animation trees
// with (at start-up, with the info pool).
void XAnim_RegisterScriptTreeServices();
// The notify text "end", interned by the info pool's start.
ScrStringId XAnim_EndNotifyString();
// Forgets the kept "end" text, for a process that started its script strings
// over (the kept id then names nothing): the next info pool start interns it
// anew.
void XAnim_ForgetEndNotifyString();
// After an instance is built with a tree that already played, the bone maps of
// the tree's animation leaves follow the instance's new bone numbering.
void XAnim_RebuildTreeBoneMaps(DObj *obj);
// Empties the model instance pool and the entity-to-instance maps.
void Com_ResetDObjPool();
// Destroys every live model instance (the level clear, before the shared
// strings they use are released).
void Com_DestroyAllDObjs();
// Before zone assets unload or relink, instances drop their model pointers;
// afterwards they are rebuilt from their models.
void Com_ReleaseAllDObjModels();
void Com_RebuildAllDObjs();

// Model instances share one interned 17-byte all-zero script string as their
// empty duplicate-part table: interned at start-up and at each level clear,
// released when level data is cleared.
ScrStringId DObj_InternEmptyPartMask();
void DObj_ReleaseEmptyPartMask();
ScrStringId DObj_EmptyPartMaskString();

// ---------------------------------------------------------------------------
// Animation files

// Stored format version of "xanim/%s" files.
constexpr int XANIM_VERSION = 17;
// Key frame numbers fit a byte up to this many key frames.
constexpr int XANIM_BYTE_FRAME_LIMIT = 256;
// numBones and the category counts are bytes.
constexpr int XANIM_MAX_BONES = 255;
// notifyCount is a byte and holds the final "end" notetrack too.
constexpr int XANIM_MAX_NOTETRACKS = 254;
// Tracks with at least this many keys beyond the first keep a coarse table
// (every 256th frame) in 16-bit frame mode.
constexpr int XANIM_COARSE_TABLE_KEYS = 64;
// The temporary arena of one load (it grows past this for long tracks).
constexpr int XANIM_LOAD_ARENA_SIZE = 0x20000;

// Bone categories: rotation 0..4, translation 5..8.
enum XAnimBoneCategory
{
    XANIM_ROT_NONE = 0,
    XANIM_ROT_2D = 1,
    XANIM_ROT_FULL = 2,
    XANIM_ROT_2D_CONST = 3,
    XANIM_ROT_FULL_CONST = 4,
    XANIM_TRANS_BYTE = 5,
    XANIM_TRANS_SHORT = 6,
    XANIM_TRANS_CONST = 7,
    XANIM_TRANS_NONE = 8,
    XANIM_CATEGORY_COUNT = 9,
};

struct XAnimNotifyInfo
{
    ScrStringId name;
    float time; // 0..1
};

// Root-motion translation: one key (frame0) or keys with their frame list.
struct XAnimDeltaTrans
{
    uint16_t size;       // key count - 1
    uint8_t smallTrans;  // keys are bytes, else 16-bit
    float mins[3];       // one key: its value
    float sizeVec[3];    // divided by 255 or 65535 already
    void *frames;        // size + 1 keys of 3 components
    void *indices;       // size + 1 frame numbers (bytes or 16-bit by frame mode)
};

// Root-motion rotation about the vertical axis: z, w pairs.
struct XAnimDeltaQuat
{
    uint16_t size;       // key count - 1
    int16_t frame0[2];   // one key
    int16_t (*frames)[2];
    void *indices;
};

struct XAnimDeltaPart
{
    XAnimDeltaTrans *trans;
    XAnimDeltaQuat *quat;
};

// Where each bone's tracks lie in an animation's streams, so the skeleton
// code reaches the bones a request needs without walking the others, and one
// key search serves every track of a frame list. Built from the streams by
// the loader; records without one are evaluated by walking the streams.
struct XAnimFrameList
{
    uint32_t at;      // first frame number in its stream
    uint16_t keys;    // key count (2 or more)
    uint8_t stream;   // XAnimFrameStream
};

enum XAnimFrameStream : uint8_t
{
    XANIM_FRAMES_BYTE = 0,   // dataByte
    XANIM_FRAMES_SHORT = 1,  // dataShort (short tracks in 16-bit frame mode)
    XANIM_FRAMES_INDEX = 2,  // indices (long tracks in 16-bit frame mode)
};

// No translation track names the bone: it adds no translation weight.
constexpr uint8_t XANIM_TRANS_ABSENT = XANIM_CATEGORY_COUNT;

struct XAnimBoneTracks
{
    uint8_t rot;          // rotation category
    uint8_t trans;        // translation category or XANIM_TRANS_ABSENT
    uint16_t rotFrames;   // frame list of an animated rotation
    uint16_t transFrames; // frame list of an animated translation
    uint16_t transInts;   // mins and size, or the constant, in dataInt
    uint32_t rotKeys;     // keys in randomDataShort, a constant in dataShort
    uint32_t transKeys;   // keys in randomDataByte (8-bit) or randomDataShort
};

struct XAnimTrackIndex
{
    const XAnimBoneTracks *bones; // numBones, in animation bone order
    const XAnimFrameList *frameLists;
    uint16_t frameListCount;      // distinct frame lists: at most two per bone
};

struct XAnim
{
    const char *name;
    uint16_t dataByteCount;
    uint16_t dataShortCount;
    uint16_t dataIntCount;
    uint16_t randomDataByteCount;
    uint16_t randomDataIntCount; // always 0
    uint16_t numframes;
    uint8_t looping;
    uint8_t delta;
    uint8_t boneCount[XANIM_CATEGORY_COUNT];
    uint8_t numBones;
    uint8_t notifyCount;
    uint8_t assetType;
    uint8_t isDefault;
    uint32_t randomDataShortCount;
    uint32_t indexCount;
    float framerate;
    float frequency;
    ScrStringId *names;
    uint8_t *dataByte;
    int16_t *dataShort;
    float *dataInt;
    int16_t *randomDataShort;
    uint8_t *randomDataByte;
    int *randomDataInt;
    uint16_t *indices;
    XAnimNotifyInfo *notify;
    XAnimDeltaPart *deltaPart;
    const XAnimTrackIndex *trackIndex; // not stored in zones: built when loaded
};

// Loads "xanim/<name>" into permanent memory from the allocator; none (with
// the message printed on the "anim" channel) when the file is missing, empty,
// out of date or corrupt.
XAnim *XAnimLoadFile(const char *name, HunkAllocator allocator);
// The same from bytes already in memory (the file's name for the messages).
XAnim *XAnim_LoadFromBuffer(const char *name, const void *data, int size, HunkAllocator allocator);
// The animation registered under the name (named data kind 6), or none.
XAnim *XAnim_FindLoaded(const char *name);
// The registered animation, else loaded and registered (its name is the
// registered copy); none when it cannot be loaded.
XAnim *XAnim_LoadAndRegister(const char *name, HunkAllocator allocator);
// Registers a loaded animation under the name; one whose registration fails
// gives back the references of its names.
void XAnim_Register(XAnim *anim, const char *name, HunkAllocator allocator);
// Drops one reference of every bone and notetrack name (the release of a
// registered animation's memory).
void XAnim_ReleaseStrings(XAnim *anim);
// A copy of the record with a reference added to every name.
XAnim *XAnim_CloneDefault(const XAnim *source, HunkAllocator allocator);
// The track index of an animation's streams from the allocator; none when
// the streams do not hold what the counts say (the walk then reads them).
const XAnimTrackIndex *XAnim_BuildTrackIndex(const XAnim *anim, HunkAllocator allocator);
// What is wrong with a record that was not made by the file loader (one from
// a zone, taken as it lies): null when every array its counts name is there
// and evaluating it reads nothing past them, else what is wrong, to follow
// its name in a message. A good record gets its track index from the
// allocator, by the same walk.
const char *XAnim_CheckRecord(XAnim *anim, HunkAllocator allocator);
// True when a translation of mins and a range (size null for a constant)
// stands only for finite numbers up to its largest key (255 or 65535).
bool XAnim_TranslationIsFinite(const float *mins, const float *size, float largestKey);

// ---------------------------------------------------------------------------
// Animation trees

// The process-wide pool of playing entries; node 0 heads the free ring.
constexpr int XANIM_INFO_POOL_SIZE = 4096;
// Entries of the notify list one advance collects.
constexpr int XANIM_MAX_NOTIFIES = 128;
// Goal weights below this count as 0.
constexpr float XANIM_MIN_GOAL_WEIGHT = 0.001f;

// Blend node flags.
enum XAnimBlendFlags : uint16_t
{
    XANIM_SYNC_LOOPING = 0x1,
    XANIM_SYNC_NONLOOPING = 0x2,
    XANIM_SYNC_ROOT = 0x4,
    XANIM_ADDITIVE = 0x10,
};

struct XAnimBlendInfo
{
    uint16_t flags;
    uint16_t firstChild;
};

// The second word of an entry: a leaf's animation or a blend node's flags and
// children.
union XAnimEntryWord
{
    XAnim *anim;
    XAnimBlendInfo blend;
};

struct XAnimEntry
{
    uint16_t numChildren; // 0: a leaf
    uint16_t parent;
    XAnimEntryWord u;
};

struct XAnimTreeDef
{
    const char *name;          // kept only with names kept
    uint32_t size;
    const char **entryNames;   // kept only with names kept
    XAnimEntry *entries;
};

// A tree definition played for one model instance: only the entries that
// play have nodes; root is the node of entry 0 (0 while nothing plays).
struct XAnimInstance
{
    XAnimTreeDef *anims;
    uint16_t root;
};

struct XAnimInfo
{
    uint16_t notifyId;
    uint16_t prev;
    uint16_t next;
    uint16_t firstChild;
    uint16_t parent;
    uint16_t animIndex;
    ScrStringId boneMap;     // leaves only
    XAnimEntryWord u;
    float time;
    float oldTime;
    uint16_t cycleCount;
    uint16_t oldCycleCount;
    float goalTime;
    float goalWeight;
    float weight;
    float rate;
};

struct XAnimNotify
{
    const char *name;
    uint32_t notifyId;
    float fraction;
};

// Phase of a synchronised group handed down the weight pass.
struct XAnimSyncTime
{
    float time;
    uint16_t cycleCount;
};

// The pool is one array: XAnim_Info(0) + node is XAnim_Info(node).
XAnimInfo *XAnim_Info(int node);
// Nodes in use (the pool's size less one less the free ring).
int XAnim_InfoNodesInUse();

// Building definitions.
XAnimTreeDef *XAnim_AllocTreeDef(const char *name, uint32_t size, HunkAllocator allocator);
void XAnim_SetTreeBlendNode(int numChildren, XAnimTreeDef *def, int index, const char *name, int firstChild,
                            int flags);
void XAnim_SetTreeLeaf(const char *name, XAnimTreeDef *def, int index);
// Sets a leaf to an animation already in hand (trees built by code).
void XAnim_SetTreeLeafAnim(XAnim *anim, XAnimTreeDef *def, int index, const char *name);
XAnim *XAnim_FindOrLoad(const char *name, HunkAllocator allocator);
void XAnim_SetupSyncNodes(XAnimTreeDef *def, int index);
// The kind-2 release of a definition lying in released hunk memory.
void XAnim_ClearTreeDefNames(void *def);

// Instances and nodes.
void XAnim_FreeInfoTree(XAnimInstance *inst, int node);
void XAnim_CloneInstance(XAnimInstance *dst, const XAnimInstance *src);
void XAnim_CopySubtree(const XAnimInstance *src, XAnimInstance *dst, int node, int parent);
int XAnim_FindInfoNode(const XAnimInstance *inst, int animIndex, int start);

// Blending: times in seconds.
int XAnim_BlendToWeight(int entry, DObj *obj, float goalWeight, float goalTime, float rate, int notifyId,
                        bool restart);
int XAnim_BlendToWeightRaiseParents(int entry, DObj *obj, float goalWeight, float goalTime, float rate,
                                    int notifyId, bool restart);
int XAnim_BlendToWeightExclusive(int entry, DObj *obj, float goalWeight, float goalTime, float rate);
void XAnim_FadeOutAnim(int entry, XAnimInstance *inst, float blendTime);
void XAnim_FadeOutChildren(int entry, XAnimInstance *inst, float blendTime);
void XAnim_FadeOutInfoTree(XAnimInstance *inst, int node, float blendTime, bool full);
void XAnim_JumpToTime(int entry, XAnimInstance *inst, float time);

// Advancing.
void XAnim_AdvanceTreeTime(DObj *obj, float dt, bool notify);
bool XAnim_UpdateWeights(DObj *obj, int node, const XAnimSyncTime *sync, float dt, bool advancing, bool *moving);
// The time pass of one entity's tree with notifies: the notify list is
// cleared first and then holds that entity's notetracks (answers false).
bool XAnim_AdvanceTimeWithNotifies(DObj *obj, float dt);
void XAnim_ClearNotifies();
int XAnim_NotifyCount();
const XAnimNotify *XAnim_Notifies();

// Queries.
float XAnim_GetTime(int entry, const XAnimInstance *inst);
float XAnim_GetWeight(int entry, const XAnimInstance *inst);
bool XAnim_IsFinished(int entry, const XAnimInstance *inst);
int XAnim_GetLengthMsec(const XAnim *anim);
bool XAnim_IsLooped(int entry, const XAnimTreeDef *def);
bool XAnim_HasNotetrack(int entry, const XAnimTreeDef *def, ScrStringId name);
void XAnim_AddNotetrackTimesToArray(int entry, const XAnimTreeDef *def, ScrStringId name);
const char *XAnim_DescribeEntry(const XAnimTreeDef *def, int entry);
void XAnim_DisplayTree(const DObj *obj, char *buffer, int size, const char *prefix);
void XAnim_PrintTree(const DObj *obj);

// ---------------------------------------------------------------------------
// Root motion

struct RootMotionDelta
{
    float rot[2];   // z, w
    float weight;
    float trans[3];
};

void XAnim_RootMotionAt(int entry, const XAnimTreeDef *def, float *outTrans, float *outRot, float time);
void XAnim_RootMotionBetween(int entry, const XAnimTreeDef *def, float *outTrans, float *outRot, float time0,
                             float time1);
void XAnim_RootMotionOfSubtree(int entry, const DObj *obj, float *outRot, float *outTrans);
void XAnim_RootMotionOfTree(const DObj *obj, float *outTrans, float *outRot);

// 1 / sqrt(x) by the bit-trick estimate with one Newton step: the length
// scaling of blended rotations.
inline float XAnim_InvSqrt(float x)
{
    uint32_t bits;
    __builtin_memcpy(&bits, &x, sizeof(bits));
    bits = 0x5F3759DFu - (bits >> 1);
    float y;
    __builtin_memcpy(&y, &bits, sizeof(y));
    return y * (1.5f - 0.5f * x * y * y);
}

// The key pair of a track of keys frame numbers at frame ft (see the key
// search of the skeleton code): key index i with frames[i] <= ft < frames[i+1],
// clamped to the track's ends; *fraction is where ft lies between them.
int XAnim_FindKey(const void *frames, bool shortFrames, int keys, float ft, float t, float *fraction);
