// Models: the skeleton, levels of detail, hit boxes and collision surfaces of
// a model (XModel), loaded from loose files or taken from zones, and the cache
// that lets every user of a name share one record. A missing model becomes the
// default model, so a lookup by name always answers a model.
#pragma once

#include "universal/com_shared.h"
#include "universal/com_memory.h"
#include "script/scr_string.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Limits

// A model's skeleton: the bone number must stay below 128 so that a model
// alone fits a model instance, whose bone count and masks stop at 128.
constexpr int XMODEL_MAX_BONES = 127;
// Levels of detail a model file names.
constexpr int XMODEL_MAX_LODS = 4;
// numsurfs is a byte: surfaces over all levels of detail.
constexpr int XMODEL_MAX_SURFS = 255;
// Path buffers of the loaders (model, skeleton, surface, pieces and animation
// files): longer names are refused.
constexpr int XMODEL_MAX_PATH = 64;
// A piece name of a pieces file is kept in a buffer of this size.
constexpr int XMODEL_MAX_PIECE_NAME = 64;
// A LOD whose distance is 0 in its file is used up to this distance.
constexpr float XMODEL_LOD_DISTANCE_UNLIMITED = 1000000.0f;

// Stored format versions: files of another version are refused.
constexpr int XMODEL_VERSION = 25;       // "xmodel", "xmodelparts", "xmodelsurfs"
constexpr int XMODEL_PIECES_VERSION = 1; // "xmodelpieces"

// Named-data kinds of the loose-file caches (see com_memory.h).
constexpr int XMODEL_DATA_SURFS = HUNK_DATA_XMODEL_SURFS;
constexpr int XMODEL_DATA_PARTS = HUNK_DATA_SCRIPT_STRINGS;
constexpr int XMODEL_DATA_MODEL = HUNK_DATA_MODEL;
constexpr int XMODEL_DATA_PIECES = HUNK_DATA_XMODEL_PIECES;

// ---------------------------------------------------------------------------
// Records shared by the model code, the model instances and the renderer

// A set of bones of one model instance: bone b is the bit 0x80000000 >> (b & 31)
// of word b >> 5 (bone 0 is the top bit of word 0).
struct PartMask
{
    uint32_t words[4];
};

inline bool PartMask_Has(const PartMask &mask, int bone)
{
    return (mask.words[bone >> 5] & (0x80000000u >> (bone & 31))) != 0;
}
inline void PartMask_Set(PartMask &mask, int bone)
{
    mask.words[bone >> 5] |= 0x80000000u >> (bone & 31);
}

// The pose of one bone. transWeight is 2 / |quat|^2 once the bone is complete
// in model space (0 while a local pose is stored); quaternions are not
// renormalised, every consumer scales by transWeight instead.
struct BoneMatrix
{
    float quat[4]; // x, y, z, w
    float trans[3];
    float transWeight;
};

struct XSurface;    // the renderer's surface record (renderer/scene/r_model_surface.h)
struct Material;    // renderer/device/r_material.h
struct PhysPreset;  // physics/phys_preset.h
struct PhysicsCollisionMap; // collision/cm_physcollmap.h
typedef PhysicsCollisionMap PhysGeomList;

struct XModelLodInfo
{
    float dist;          // used while the (ramped) distance is below this
    uint16_t numsurfs;
    uint16_t surfIndex;  // first surface of the LOD in XModel::surfs
    PartMask partBits;   // bones its surfaces use
    uint8_t lod;
    uint8_t smcIndex;    // 0 for loose models
};

// Collision triangle: s = svec . p - svec[3], t = tvec . p - tvec[3] are the
// barycentric coordinates of a point p of the triangle's plane.
struct XModelCollTri
{
    float plane[4];
    float svec[4];
    float tvec[4];
};

struct XModelCollSurf
{
    XModelCollTri *collTris;
    int numCollTris;
    float mins[3]; // widened by XMODEL_COLL_SURF_MARGIN at load
    float maxs[3];
    int boneIdx;   // a bone of the model (checked at load)
    int contents;
    int surfFlags;
};
constexpr float XMODEL_COLL_SURF_MARGIN = 0.001f;

// Hit box of a bone in the bone's frame; radiusSquared 0 = no hit box.
struct XBoneInfo
{
    float bounds[2][3];
    float offset[3];
    float radiusSquared;
};

struct XModel
{
    const char *name;
    uint8_t numBones;
    uint8_t numRootBones; // roots come first
    uint8_t numsurfs;
    uint8_t lodRampType;  // 1 when a surface is skinned
    ScrStringId *boneNames;
    uint8_t *parentList;  // per non-root bone: bone - parent (at least 1)
    int16_t *quats;       // per non-root bone: x, y, z, w (/ 32767), relative to its parent
    float *trans;         // per non-root bone: 3 floats relative to its parent
    uint8_t *partClassification;
    BoneMatrix *baseMat;  // model-space base pose of every bone
    XSurface *surfs;
    Material **materialHandles;
    XModelLodInfo lodInfo[XMODEL_MAX_LODS];
    XModelCollSurf *collSurfs;
    int numCollSurfs;
    int contents;
    XBoneInfo *boneInfo;
    float radius;
    float mins[3];
    float maxs[3];
    int16_t numLods;
    int16_t collLod;      // negative: no collision
    int memUsage;
    uint8_t flags;
    uint8_t bad;          // 1 for a default model
    uint8_t lightingLod;  // 0 for loose models
    PhysPreset *physPreset;
    PhysGeomList *physGeoms;
};

// The skeleton of an "xmodelparts" file (named-data kind 4). It starts with a
// count byte and the 16-bit ids of the bone names (native order, unaligned),
// which is the layout the hunk's release of kind 4 reads to drop one
// reference of each name; the aligned copy below is what models use.
struct XModelParts
{
    uint8_t nameCount;
    uint8_t nameIds[2 * XMODEL_MAX_BONES];
    uint8_t numBones;
    uint8_t numRootBones;
    ScrStringId *boneNames;
    uint8_t *parentList;
    int16_t *quats;
    float *trans;
    uint8_t *partClassification;
    BoneMatrix *baseMat;
};

// The surfaces of one "xmodelsurfs" file (named-data kind 3).
struct XModelSurfs
{
    XSurface *surfs;
    PartMask partBits;
    int numsurfs;
};

struct XModelPiece
{
    XModel *model;
    float offset[3];
};

struct XModelPieces
{
    const char *name;
    int numpieces;
    XModelPiece *pieces;
};

// ---------------------------------------------------------------------------
// Loading and the cache

// The model of that name: cached, else loaded and cached, else the default
// model cached under the name ("ERROR: Cannot find xmodel '%s'.").
XModel *XModel_Register(const char *name, HunkAllocator allocator);
// With fast files the asset database's model; else XModel_Register on the hunk.
XModel *XModel_GetAsset(const char *name);
// A loaded model or none (the messages say why).
XModel *XModel_Load(const char *name, HunkAllocator allocator);
XModelParts *XModel_LoadParts(const char *name, HunkAllocator allocator);
XModelSurfs *XModel_LoadSurfaces(const char *name, XModel *model, HunkAllocator allocator, int expectedCount,
                                 const char *modelName);
XModelPieces *XModel_LoadPieces(const char *name);
// The one-bone "DEFAULT" model with its bad flag set.
void XModel_MakeDefault(XModel *model);

// The first LOD whose distance is beyond the given one, or -1.
int XModel_PickLodByDistance(const XModel *model, float distance);
// Bounds of LOD 0's vertex positions turned by axes (3x3, rows).
void XModel_GetBounds(const XModel *model, const float (*axes)[3], float *mins, float *maxs);

// Permanent hunk memory, 32-byte aligned: the allocator of models loaded on
// demand (pieces, the model lookup of weapon files).
void *XModel_AllocHunk(int size);

// ---------------------------------------------------------------------------
// Poses

// Rebuilds w of a unit quaternion stored as 16-bit x, y, z (scale 32767); the
// sum of squares is taken in 64 bits, and 0 when it leaves nothing for w.
int16_t XModel_RebuildQuatW(int x, int y, int z);
// Combines a local pose with its parent's completed model pose:
// rotation parent (x) local, transWeight 2 / |q|^2 (a zero quaternion becomes
// w = 1), translation = local translation turned by the parent's axes plus the
// parent's translation.
// (Inline: the skeleton code runs it for every bone of every frame.)
inline void BoneMatrix_CombineWithParent(const BoneMatrix *parent, const float *localQuat, const float *localTrans,
                                         BoneMatrix *out)
{
    const float *p = parent->quat, *l = localQuat;
    const float q[4] = {p[3] * l[0] + p[0] * l[3] + p[1] * l[2] - p[2] * l[1],
                        p[3] * l[1] - p[0] * l[2] + p[1] * l[3] + p[2] * l[0],
                        p[3] * l[2] + p[0] * l[1] - p[1] * l[0] + p[2] * l[3],
                        p[3] * l[3] - p[0] * l[0] - p[1] * l[1] - p[2] * l[2]};
    float lengthSq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    const float s = parent->transWeight;
    const float fwd[3] = {1 - s * (p[1] * p[1] + p[2] * p[2]), s * (p[0] * p[1] + p[2] * p[3]),
                          s * (p[0] * p[2] - p[1] * p[3])};
    const float left[3] = {s * (p[0] * p[1] - p[2] * p[3]), 1 - s * (p[0] * p[0] + p[2] * p[2]),
                           s * (p[1] * p[2] + p[0] * p[3])};
    const float up[3] = {s * (p[0] * p[2] + p[1] * p[3]), s * (p[1] * p[2] - p[0] * p[3]),
                         1 - s * (p[0] * p[0] + p[1] * p[1])};
    float t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = localTrans[0] * fwd[i] + localTrans[1] * left[i] + localTrans[2] * up[i] + parent->trans[i];
    for (int i = 0; i < 4; ++i)
        out->quat[i] = q[i];
    if (lengthSq == 0.0f)
    {
        out->quat[3] = 1.0f;
        lengthSq = 1.0f;
    }
    for (int i = 0; i < 3; ++i)
        out->trans[i] = t[i];
    out->transWeight = 2.0f / lengthSq;
}
// The identity pose of a root bone (transWeight 2).
void BoneMatrix_SetRootIdentity(BoneMatrix *out);

// ---------------------------------------------------------------------------
// What the collision world asks of a model (static models and entities).

// The model of that name among the loaded models, null when none.
const XModel *XModel_FindAsset(const char *name);
// World-axis bounds of the eight corners of every collision surface box under
// axis (rows, scaled); returns 0 and leaves the bounds alone when the model has
// no collision surfaces.
int XModel_GetRotatedCollisionBounds(const float (*axis)[3], float *mins, float *maxs, const XModel *model);
// Traces the ray start-end (model space) through the collision triangles whose
// surface contents meet the mask, crossed from their front: the bone of the
// surface hit, or -1. On a hit sets fraction (moved back 0.125 units of plane
// distance, never below 0), normal (model space), surfaceFlags and contents,
// and clears allSolid and startSolid.
struct TraceResult;
int XModel_TraceCollision(const float *start, const float *end, TraceResult *result, const XModel *model,
                          int contentsMask);
// The collision triangle a, b, c (counter-clockwise seen from its front).
void XModel_BuildCollisionTriangle(const float *a, const float *b, const float *c, XModelCollTri *out);

// ---------------------------------------------------------------------------
// Triangles of a model surface near a point (impact marks)

// The bounding-volume tree over the triangles of one vertex list of a
// surface, in quantised units: (c + trans) x scale.
struct XSurfaceCollisionNode
{
    uint16_t mins[3];
    uint16_t maxs[3];
    uint16_t childBeginIndex;
    uint16_t childCount; // 0x8000 and more: a leaf range of childCount - 0x8000
};

struct XSurfaceCollisionLeaf
{
    uint16_t triangleBeginIndex; // 0x8000 and more: two triangles
};

struct XSurfaceCollisionTree
{
    float trans[3];
    float scale[3];
    uint32_t nodeCount;
    XSurfaceCollisionNode *nodes;
    uint32_t leafCount;
    XSurfaceCollisionLeaf *leafs;
};

struct XSurfaceVertex;
typedef bool (*XModelTriangleCallback)(void *user, const XSurfaceVertex *a, const XSurfaceVertex *b,
                                       const XSurfaceVertex *c);
// Hands every triangle of the vertex list whose tree leaf overlaps the box to
// the callback; false when the callback stopped the walk.
bool XModel_SurfaceTrianglesInBox(const XSurface *surf, int vertListIndex, const float *mins, const float *maxs,
                                  XModelTriangleCallback callback, void *user);
