// Physics collision maps: the hand-made collision shape of a model, a small
// text map "phys_collmaps/<model>.map" of one entity whose geoms are convex
// brushes (planes through three points), oriented boxes and cylinders; and the
// building of a brush from nothing but its planes into a CollisionBrush with
// bounds, axial sides first and each side's neighbours across its edges.
// Everything of a result comes from the allocator the caller hands in.
#pragma once

#include "collision/cm_public.h"
#include "universal/com_memory.h"

// ---------------------------------------------------------------------------
// Limits of a brush built from planes (fixed scratch arrays; nothing is
// allocated before the finished brush)

constexpr int MAX_BUILD_SIDES = 32;          // planes of one brush, axial ones included
constexpr int MAX_BUILD_CORNERS = 1024;      // plane-triple intersections kept
constexpr int MAX_BUILD_FACE_EDGES = 12;     // edges of one face
// Corners closer than this on every axis are one point.
constexpr float CM_BUILD_POINT_EPSILON = 0.01f;

// The collision map file's format version.
constexpr int PHYS_COLLMAP_VERSION = 4;
// The path buffer of "phys_collmaps/%s.map".
constexpr int PHYS_COLLMAP_PATH_SIZE = 1024;

struct BrushBuildCorner
{
    Vec3 position;
    int planes[3]; // the planes meeting there, ascending
};

// One face loop: the plane across each edge, in loop order (counter-clockwise
// seen from outside the face).
struct BrushFaceAdjacency
{
    int count;
    uint8_t planes[MAX_BUILD_FACE_EDGES];
};

// An axis within 1e-7 becomes exact; then a distance within 0.001 of a whole
// number becomes it.
void CM_SnapPlane(CollisionPlane *plane);
// Builds the brush of planes[0 .. planeCount) (planeCount <= MAX_BUILD_SIDES;
// the list is reordered and completed in place, so it holds MAX_BUILD_SIDES).
// name and brushIndex name the brush in the messages. False on failure, with
// *brush untouched.
bool CM_BuildCollisionBrush(CollisionPlane *planes, int planeCount, const char *name, int brushIndex,
                            HunkAllocator allocator, CollisionBrush **brush);
// The face loop of planes[plane] over the corners; false when the face has no
// usable loop (fewer than 3 distinct corners, more than 12 edges, no area).
bool CM_BuildFaceAdjacency(const BrushBuildCorner *corners, int cornerCount, const CollisionPlane *planes,
                           int plane, BrushFaceAdjacency *adjacency);

// ---------------------------------------------------------------------------
// The map

enum PhysicsGeomType
{
    PHYS_GEOM_BRUSH = 0,
    PHYS_GEOM_BOX = 1,
    PHYS_GEOM_CYLINDER = 4,
};

struct PhysicsCollGeom
{
    CollisionBrush *brush; // brushes only
    int32_t type;          // PhysicsGeomType
    Mat33 axis;            // a cylinder's direction is row 0
    Vec3 origin;
    float half0; // box: half sizes along the rows; cylinder: half length
    float half1; // cylinder: radius
    float half2;
};

struct PhysicsCollisionMap
{
    int32_t geomCount;
    PhysicsCollGeom *geoms;
    Vec3 massCentre;      // filled by the physics' mass computation
    Vec3 inertiaMoments;
    Vec3 inertiaProducts;
};

// Reads "phys_collmaps/<name>.map"; null when it is missing or bad (every bad
// file is reported on the "anim" channel). Names holding ".." or starting
// with a slash are refused.
PhysicsCollisionMap *CM_LoadPhysicsCollMap(const char *name, HunkAllocator allocator);
// The two passes over a file's text (tests and the loader).
int CM_CountPhysicsCollMapGeoms(const char *text, const char *fileName);
PhysicsCollisionMap *ParsePhysicsCollMap(const char *text, const char *fileName, int geomCount,
                                         HunkAllocator allocator);
// Checks and skips one key/value pair whose key was read: false (with an
// error print) for a key or value ending in a backslash, holding a line break
// or a double quote.
bool SkipEpair(const char *key, const char **text);
// True when the box point -/+ halfSize touches any geom of the map.
bool CM_PhysCollMapCellTouches(const PhysicsCollisionMap *map, const Vec3 point, const Vec3 halfSize);
void CM_PhysCollGeomBounds(const PhysicsCollGeom *geom, Vec3 mins, Vec3 maxs);
