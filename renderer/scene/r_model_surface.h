// The renderer's side of model surfaces as the model loader and the model
// instances use it: the surface record of a model LOD, its reader from an
// "xmodelsurfs" file, the copy of its vertex positions, and the view distance
// and LOD ramps that choose levels of detail.
#pragma once

#include "animation/xmodel.h"

#include <cstdint>

struct XFileReader;

// A model vertex: 32 bytes whose first three floats are the position.
struct XSurfaceVertex
{
    float xyz[3];
    float binormalSign;
    uint32_t color;
    uint32_t texCoord;
    uint32_t normal;
    uint32_t tangent;
};
static_assert(sizeof(XSurfaceVertex) == 32, "model vertices are 32 bytes");

// The triangle tree of one rigid vertex run (XSurfaceCollisionTree) is the
// model traces' record (animation/xmodel.h).

// A run of vertices that follow one bone.
struct XRigidVertList
{
    uint16_t boneOffset;   // bone index x 64
    uint16_t vertCount;
    uint16_t triOffset;
    uint16_t triCount;
    XSurfaceCollisionTree *collisionTree;
};

struct XSurface
{
    uint8_t tileMode;      // the file's header byte
    uint8_t deformed;      // skinned: vertices carry bone weights
    uint16_t vertCount;
    uint16_t triCount;     // even after loading
    uint8_t zoneHandle;    // zone slot (1..32) of a surface that came from a zone, else 0
    uint8_t pad;
    uint16_t baseTriIndex; // first triangle within its LOD (running sum, the model loader)
    uint16_t baseVertIndex;
    uint16_t *triIndices;  // 3 per triangle
    int16_t blendVertCount[4]; // vertices blended from 1, 2, 3 and 4 bones
    uint16_t *vertsBlend;      // their bone and weight words (1, 3, 5 and 7 per vertex)
    XSurfaceVertex *verts;
    uint32_t vertListCount;
    XRigidVertList *vertList;
    PartMask partBits;     // bones the surface uses, in model numbering
};

// Reads one surface from the reader's position into surf with the loader's
// allocator; false when the bytes break the format (the reader is failed).
bool R_ReadModelSurface(XFileReader *reader, XModel *model, XSurface *surf, HunkAllocator allocator);
// The vertex positions of the surface, 3 floats each, into out.
void R_CopySurfaceVertexPositions(const XSurface *surf, float (*out)[3]);

// Distance from the origin of the view being drawn.
float R_DistanceFromViewOrigin(const float *point);
// The view origin LOD choice measures from (set by the scene each frame).
void R_SetLodViewOrigin(const float *origin);

// LOD ramps by ramp type (0 rigid models, 1 skinned models): the distance
// used for a LOD choice is distance x scale + bias.
constexpr int R_LOD_RAMP_COUNT = 2;
struct LodRamp
{
    float scale;
    float bias;
};
extern LodRamp g_lodRamps[R_LOD_RAMP_COUNT];

// A model for the field parser of definition files (weapon files): from the
// asset database with fast files, else the model cache on the hunk.
XModel *R_LoadXModelByName(const char *name);
