// Models: the skeleton, levels of detail, hit boxes and collision surfaces of
// a model (XModel), loaded from loose files or taken from zones, and the cache
// that lets every user of a name share one record. A missing model becomes the
// default model, so a lookup by name always answers a model.
#pragma once

#include "universal/com_shared.h"
#include "universal/com_memory.h"
#include "script/scr_string.h"

#include <cstdint>

#include <emmintrin.h>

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
    // Per bone: itself and its ancestors, from the loaded skeleton; null for
    // records that come without (the skeleton code walks the parent list).
    const PartMask *ancestors;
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
    PartMask *ancestors; // per bone: itself and its ancestors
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
// What is wrong with a record that was not made by the file loader (one from
// a zone, taken as it lies): null when its arrays are there for their counts
// and the indices in it name bones and surfaces it has, else what is wrong,
// to follow its name in a message.
const char *XModel_CheckRecord(const XModel *model);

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
// Lanes are summed in the order of the scalar products written beside them,
// so the result is the same to the bit as the textbook form.
[[gnu::always_inline]] inline void BoneMatrix_CombineWithParent(const BoneMatrix *parent, const float *localQuat, const float *localTrans,
                                         BoneMatrix *out)
{
    const __m128 p = _mm_loadu_ps(parent->quat);
    const __m128 l = _mm_loadu_ps(localQuat);
    const __m128 p0 = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)), p1 = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 p2 = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)), p3 = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
    // q0 = p3 l0 + p0 l3 + p1 l2 - p2 l1    q1 = p3 l1 - p0 l2 + p1 l3 + p2 l0
    // q2 = p3 l2 + p0 l1 - p1 l0 + p2 l3    q3 = p3 l3 - p0 l0 - p1 l1 - p2 l2
    // (a difference is the sum with the negated product: the same bits).
    __m128 q = _mm_mul_ps(p3, l);
    q = _mm_add_ps(q, _mm_xor_ps(_mm_mul_ps(p0, _mm_shuffle_ps(l, l, _MM_SHUFFLE(0, 1, 2, 3))),
                                 _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f)));
    q = _mm_add_ps(q, _mm_xor_ps(_mm_mul_ps(p1, _mm_shuffle_ps(l, l, _MM_SHUFFLE(1, 0, 3, 2))),
                                 _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f)));
    q = _mm_add_ps(q, _mm_xor_ps(_mm_mul_ps(p2, _mm_shuffle_ps(l, l, _MM_SHUFFLE(2, 3, 0, 1))),
                                 _mm_setr_ps(-0.0f, 0.0f, 0.0f, -0.0f)));
    const __m128 squares = _mm_mul_ps(q, q);
    float lengthSq = _mm_cvtss_f32(squares);
    lengthSq += _mm_cvtss_f32(_mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1)));
    lengthSq += _mm_cvtss_f32(_mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 2, 2, 2)));
    lengthSq += _mm_cvtss_f32(_mm_shuffle_ps(squares, squares, _MM_SHUFFLE(3, 3, 3, 3)));
    // The parent's axes, lane i of each:
    //   fwd  = 1 - s (p1 p1 + p2 p2), s (p0 p1 + p2 p3), s (p0 p2 - p1 p3)
    //   left = s (p0 p1 - p2 p3), 1 - s (p0 p0 + p2 p2), s (p1 p2 + p0 p3)
    //   up   = s (p0 p2 + p1 p3), s (p1 p2 - p0 p3), 1 - s (p0 p0 + p1 p1)
    const __m128 s = _mm_set1_ps(parent->transWeight);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 first = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
    const __m128 second = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0));
    const __m128 third = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
    auto axis = [&](__m128 a0, __m128 a1, __m128 b0, __m128 b1, __m128 sign, __m128 diagonal) {
        const __m128 v = _mm_mul_ps(s, _mm_add_ps(_mm_mul_ps(a0, a1), _mm_xor_ps(_mm_mul_ps(b0, b1), sign)));
        return _mm_or_ps(_mm_and_ps(diagonal, _mm_sub_ps(one, v)), _mm_andnot_ps(diagonal, v));
    };
    const __m128 fwd = axis(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 1)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 2, 1, 1)),
                            _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 1, 2, 2)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 3, 3, 2)),
                            _mm_setr_ps(0.0f, 0.0f, -0.0f, 0.0f), first);
    const __m128 left = axis(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 1, 0, 0)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 2, 0, 1)),
                             _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 2, 2)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 3, 2, 3)),
                             _mm_setr_ps(-0.0f, 0.0f, 0.0f, 0.0f), second);
    const __m128 up = axis(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 1, 0)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 2, 2)),
                           _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 1, 0, 1)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 1, 3, 3)),
                           _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f), third);
    // t = lt0 fwd + lt1 left + lt2 up + the parent's translation.
    __m128 t = _mm_mul_ps(_mm_set1_ps(localTrans[0]), fwd);
    t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(localTrans[1]), left));
    t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(localTrans[2]), up));
    t = _mm_add_ps(t, _mm_loadu_ps(parent->trans));
    _mm_storeu_ps(out->quat, q);
    if (lengthSq == 0.0f)
    {
        out->quat[3] = 1.0f;
        lengthSq = 1.0f;
    }
    // The fourth lane becomes transWeight.
    const __m128 weight = _mm_set_ss(2.0f / lengthSq);
    t = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), t),
                  _mm_shuffle_ps(weight, weight, _MM_SHUFFLE(0, 1, 1, 1)));
    _mm_storeu_ps(out->trans, t);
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
