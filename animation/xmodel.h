// Models as the collision world uses them: a model is found by name, has the
// OR of its collision contents, world bounds of its collision under a scaled
// rotation, and a ray trace through its collision in its own space.
//
// This build's models are placeholders until the model system lands (see
// xmodel_placeholder.cpp): each is a name, its contents and at most one
// collision box, defined by XModel_DefinePlaceholder.
#pragma once

#include "collision/cm_public.h"

struct XModel
{
    const char *name;
    int32_t contents;     // OR of the contents of its collision
    bool hasCollision;
    Vec3 collisionMins;   // its one collision box, model space
    Vec3 collisionMaxs;
};

typedef void *(*XModelAllocator)(int size);

// The model of that name, loaded on first use. A missing model prints
// "ERROR: Cannot find xmodel '%s'.\n" and gives the default model (no
// collision, no contents).
const XModel *XModel_Register(const char *name, XModelAllocator allocator, XModelAllocator allocator2);
// The model of that name among the loaded fast-file assets, null when none.
const XModel *XModel_FindAsset(const char *name);
// World-axis bounds of the model's collision under axis (rows, scaled);
// returns 0 and leaves the bounds alone when the model has no collision.
int XModel_GetRotatedCollisionBounds(const Mat33 axis, Vec3 mins, Vec3 maxs, const XModel *model);
// Traces the ray start-end (model space) through the collision whose contents
// meet the mask: the part index hit, or -1. On a hit sets fraction (moved back
// 0.125 units along the approach, never below 0), normal (model space),
// surfaceFlags and contents, and clears allSolid and startSolid.
int XModel_TraceCollision(const Vec3 start, const Vec3 end, TraceResult *result, const XModel *model,
                          int contentsMask);

// Placeholder models: defines (or redefines) a model with one collision box.
void XModel_DefinePlaceholder(const char *name, const Vec3 mins, const Vec3 maxs, int contents);
void XModel_ClearPlaceholders();
