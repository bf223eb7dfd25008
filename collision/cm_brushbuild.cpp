// Brushes built from nothing but their planes: clean and snap the planes,
// intersect them into corners, add the missing axial bounding planes, and
// walk each plane's corners into a convex face loop that names the plane
// across every edge.
#include "collision/cm_physcollmap.h"

#include "universal/com_print.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// Plane clean-up tolerances.
static constexpr float BUILD_NORMAL_LENGTH_EPSILON = 0.002f;  // |length^2 - 1|
static constexpr float BUILD_SAME_NORMAL_EPSILON = 1.0000001e-6f; // squared difference per component
static constexpr float BUILD_SAME_DIST_EPSILON = 0.001f;
// Corners: the grid they snap to, how close they must be to snap, and how
// far in front of a plane a corner may lie and still count as behind it.
static constexpr float BUILD_CORNER_GRID = 0.25f;
static constexpr float BUILD_CORNER_SNAP_EPSILON = 0.01f;
static constexpr float BUILD_CORNER_PLANE_EPSILON = 0.01f;
// Smallest projected area (twice a triangle's) a face loop must reach.
static constexpr float BUILD_FACE_AREA_EPSILON = 0.001f;

// ---------------------------------------------------------------------------
// Planes

void CM_SnapPlane(CollisionPlane *plane)
{
    for (int i = 0; i < 3; i++)
    {
        const float n = plane->normal[i];
        if (std::fabs(n - 1.0f) < 1e-7f || std::fabs(n + 1.0f) < 1e-7f)
        {
            const float sign = n > 0.0f ? 1.0f : -1.0f;
            Vec3_Clear(plane->normal);
            plane->normal[i] = sign;
            break;
        }
    }
    const float rounded = std::floor(plane->dist + 0.5f);
    if (std::fabs(rounded - plane->dist) < 0.001f)
        plane->dist = rounded;
}

static bool CM_SameNormal(const Vec3 a, const Vec3 b, float sign)
{
    for (int i = 0; i < 3; i++)
    {
        const float d = a[i] - sign * b[i];
        if (d * d > BUILD_SAME_NORMAL_EPSILON)
            return false;
    }
    return true;
}

// Removes degenerate and repeated planes in place; -1 when two planes face
// away from each other with nothing between them.
static int CM_CleanBrushPlanes(CollisionPlane *planes, int count, const char *name, int brushIndex)
{
    int kept = 0;
    for (int i = 0; i < count; i++)
    {
        const CollisionPlane &plane = planes[i];
        // Non-finite values fail the length test too, so nothing below sees them.
        const float lengthSq = Vec3_LengthSq(plane.normal);
        if (!(std::fabs(lengthSq - 1.0f) < BUILD_NORMAL_LENGTH_EPSILON) || !std::isfinite(plane.dist))
        {
            Com_PrintWarningChannel(CON_CHANNEL_ANIM, "Collmap for %s, Brush %i: degenerate plane\n", name,
                                    brushIndex);
            continue;
        }
        bool drop = false;
        for (int j = 0; j < kept; j++)
        {
            if (CM_SameNormal(plane.normal, planes[j].normal, 1.0f) &&
                std::fabs(plane.dist - planes[j].dist) < BUILD_SAME_DIST_EPSILON)
            {
                drop = true;
                break;
            }
            if (CM_SameNormal(plane.normal, planes[j].normal, -1.0f) && plane.dist <= -planes[j].dist)
            {
                Com_PrintWarningChannel(CON_CHANNEL_ANIM, "Map %s, Brush %i: mirrored plane\n", name, brushIndex);
                return -1;
            }
        }
        if (!drop)
            planes[kept++] = plane;
    }
    return kept;
}

// ---------------------------------------------------------------------------
// Corners

// Moves each coordinate onto the corner grid when it is that close, and keeps
// the result only when it still lies on its three planes as well as before
// (or within the snap tolerance).
static void CM_SnapCorner(Vec3 point, const CollisionPlane *planes[3])
{
    Vec3 snapped;
    for (int i = 0; i < 3; i++)
    {
        // Rounded as floats (halves up), so huge coordinates stay defined.
        const float grid = std::floor(point[i] / BUILD_CORNER_GRID + 9.3132257e-10f + 0.5f) * BUILD_CORNER_GRID;
        snapped[i] = std::fabs(grid - point[i]) <= BUILD_CORNER_SNAP_EPSILON ? grid : point[i];
    }
    const float before = Planes_LargestDistance(point, planes);
    if (Planes_LargestDistance(snapped, planes) < Float_Max(BUILD_CORNER_SNAP_EPSILON, before))
        Vec3_Copy(snapped, point);
}

// Every plane triple's intersection that lies inside the others; -1 when
// there are too many, or when one lies past the float range: the tests
// against the other planes cannot place an infinite point (0 x infinity is
// no number), and a kept one would make the brush's bounds infinite.
static int CM_BrushCorners(const CollisionPlane *planes, int count, BrushBuildCorner *corners, const char *name,
                           int brushIndex)
{
    int cornerCount = 0;
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            for (int k = j + 1; k < count; k++)
            {
                const CollisionPlane *triple[3] = {&planes[i], &planes[j], &planes[k]};
                Vec3 point;
                if (!Planes_Intersect3(triple, point))
                    continue;
                if (!Vec3_IsFinite(point))
                {
                    Com_PrintErrorChannel(CON_CHANNEL_ANIM,
                                          "Collmap for %s, Brush %i: planes meet past the float range\n", name,
                                          brushIndex);
                    return -1;
                }
                CM_SnapCorner(point, triple);
                bool inside = true;
                for (int m = 0; m < count && inside; m++)
                    if (m != i && m != j && m != k &&
                        Vec3_Dot(planes[m].normal, point) - planes[m].dist > BUILD_CORNER_PLANE_EPSILON)
                        inside = false;
                if (!inside)
                    continue;
                if (cornerCount + 1 >= MAX_BUILD_CORNERS)
                {
                    Com_PrintErrorChannel(CON_CHANNEL_ANIM,
                                          "More than %i points from plane intersections on %i-sided brush.  "
                                          "Simplify the collision geometry.\n",
                                          MAX_BUILD_CORNERS, count);
                    return -1;
                }
                BrushBuildCorner &corner = corners[cornerCount++];
                Vec3_Copy(point, corner.position);
                corner.planes[0] = i;
                corner.planes[1] = j;
                corner.planes[2] = k;
            }
    return cornerCount;
}

// Puts a plane of normal +/- each axis at 2 * axis + (sign > 0), appending the
// bounding plane where the brush has none.
static int CM_AddAxialBrushPlanes(CollisionPlane *planes, int count, const Vec3 mins, const Vec3 maxs,
                                  const char *name, int brushIndex)
{
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++)
        {
            const float sign = side ? 1.0f : -1.0f;
            const int position = 2 * axis + side;
            int found = -1;
            for (int i = position; i < count; i++)
                if (planes[i].normal[axis] == sign)
                {
                    found = i;
                    break;
                }
            if (found < 0)
            {
                if (count == MAX_BUILD_SIDES)
                {
                    Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: MAX_BUILD_SIDES for physics collmap %s, Brush %i\n",
                                          name, brushIndex);
                    return -1;
                }
                CollisionPlane &added = planes[count];
                memset(&added, 0, sizeof(added));
                added.normal[axis] = sign;
                added.dist = side ? maxs[axis] : -mins[axis];
                found = count++;
            }
            const CollisionPlane swap = planes[position];
            planes[position] = planes[found];
            planes[found] = swap;
        }
    return count;
}

// ---------------------------------------------------------------------------
// Face loops

struct FaceVertex
{
    Vec3 position;
    uint32_t planeBits; // every plane of the corners merged into this point
    float angle;
};

static bool CM_SamePoint(const Vec3 a, const Vec3 b)
{
    return Vec3_NearlyEqual(a, b, CM_BUILD_POINT_EPSILON);
}

// Distinct corners on plane q.
static int CM_PlanePointCount(const BrushBuildCorner *corners, int cornerCount, int q)
{
    Vec3 points[MAX_BUILD_FACE_EDGES + 1];
    int count = 0;
    for (int c = 0; c < cornerCount && count <= MAX_BUILD_FACE_EDGES; c++)
    {
        const BrushBuildCorner &corner = corners[c];
        if (corner.planes[0] != q && corner.planes[1] != q && corner.planes[2] != q)
            continue;
        int i = 0;
        while (i < count && !CM_SamePoint(points[i], corner.position))
            i++;
        if (i == count)
            Vec3_Copy(corner.position, points[count++]);
    }
    return count;
}

// The plane across an edge among those both its ends lie on: usually one.
// A plane that only touches the brush along the edge loses to the face that
// meets it there (more corners), then the lower index wins.
static uint8_t CM_EdgePlane(const BrushBuildCorner *corners, int cornerCount, uint32_t candidates)
{
    int best = __builtin_ctz(candidates);
    candidates &= candidates - 1;
    if (!candidates)
        return static_cast<uint8_t>(best);
    int bestPoints = CM_PlanePointCount(corners, cornerCount, best);
    for (; candidates; candidates &= candidates - 1)
    {
        const int q = __builtin_ctz(candidates);
        const int points = CM_PlanePointCount(corners, cornerCount, q);
        if (points > bestPoints)
        {
            best = q;
            bestPoints = points;
        }
    }
    return static_cast<uint8_t>(best);
}

// Corners closer than this (squared) stand for one corner where more than
// three planes nearly meet.
static constexpr float BUILD_CROWDED_CORNER_DISTANCE_SQ = 1.0f;

static void CM_RemoveFaceVertex(FaceVertex *vertices, int *count, int index)
{
    for (int i = index; i + 1 < *count; i++)
        vertices[i] = vertices[i + 1];
    (*count)--;
}

static bool CM_SharesEdgePlane(const FaceVertex &a, const FaceVertex &b, uint32_t self)
{
    return (a.planeBits & b.planeBits & ~self) != 0;
}

static bool CM_NamesANeighbourTwice(const BrushFaceAdjacency &loop)
{
    uint32_t seen = 0;
    for (int i = 0; i < loop.count; i++)
    {
        if (seen & (1u << loop.planes[i]))
            return true;
        seen |= 1u << loop.planes[i];
    }
    return false;
}

static bool CM_LoopIsLinked(const FaceVertex *vertices, int count, uint32_t self)
{
    for (int i = 0; i < count; i++)
        if (!CM_SharesEdgePlane(vertices[i], vertices[(i + 1) % count], self))
            return false;
    return true;
}

// Two neighbours a little apart (a crowded corner split in two, or sorted the
// wrong way round by their angles) when the loop breaks between them and its
// neighbours: the one whose planes the other holds too adds no edge and goes;
// a pair that links up with its neighbours only the other way round swaps.
static bool CM_MendBrokenCrowdedPair(FaceVertex *vertices, int *count, uint32_t self)
{
    const int n = *count;
    if (CM_LoopIsLinked(vertices, n, self))
        return false;
    for (int i = 0; i < n; i++)
    {
        const int j = (i + 1) % n;
        if (Vec3_SquaredDistance(vertices[i].position, vertices[j].position) >= BUILD_CROWDED_CORNER_DISTANCE_SQ)
            continue;
        const uint32_t a = vertices[i].planeBits, b = vertices[j].planeBits;
        if ((a & b) == a || (a & b) == b)
        {
            CM_RemoveFaceVertex(vertices, count, (a & b) == a ? i : j);
            return true;
        }
    }
    for (int i = 0; i < n; i++)
    {
        const int j = (i + 1) % n;
        if (Vec3_SquaredDistance(vertices[i].position, vertices[j].position) >= BUILD_CROWDED_CORNER_DISTANCE_SQ)
            continue;
        const FaceVertex &prev = vertices[(i + n - 1) % n], &next = vertices[(j + 1) % n];
        const bool linked = CM_SharesEdgePlane(prev, vertices[i], self) && CM_SharesEdgePlane(vertices[j], next, self);
        if (!linked && CM_SharesEdgePlane(prev, vertices[j], self) && CM_SharesEdgePlane(vertices[i], next, self))
        {
            const FaceVertex swap = vertices[i];
            vertices[i] = vertices[j];
            vertices[j] = swap;
            return true;
        }
    }
    return false;
}

// One step of clearing a crowded edge; false when there is nothing to clear.
// Where more than three planes nearly meet, the corners of their triples lie
// a little apart. Two neighbours with no plane in common are such a pair: the
// one whose other neighbour does share a plane across it goes. Three corners
// in a row on one other plane lie on one edge: the middle one goes.
static bool CM_DropCrowdedCorner(FaceVertex *vertices, int *count, uint32_t self)
{
    const int n = *count;
    for (int i = 0; i < n; i++)
    {
        const int j = (i + 1) % n;
        if (vertices[i].planeBits & vertices[j].planeBits & ~self)
            continue;
        if (Vec3_SquaredDistance(vertices[i].position, vertices[j].position) >= BUILD_CROWDED_CORNER_DISTANCE_SQ)
            continue;
        const int prev = (i + n - 1) % n;
        const int next = (j + 1) % n;
        if (vertices[prev].planeBits & vertices[j].planeBits & ~self)
        {
            CM_RemoveFaceVertex(vertices, count, i);
            return true;
        }
        if (vertices[i].planeBits & vertices[next].planeBits & ~self)
        {
            CM_RemoveFaceVertex(vertices, count, j);
            return true;
        }
    }
    for (int i = 0; i < n; i++)
    {
        const uint32_t line = vertices[(i + n - 1) % n].planeBits & vertices[(i + 1) % n].planeBits;
        if (line & vertices[i].planeBits & ~self)
        {
            CM_RemoveFaceVertex(vertices, count, i);
            return true;
        }
    }
    return false;
}

// The corners on the plane, merged into distinct points and ordered around
// the face counter-clockwise seen from outside. Each edge's plane is one the
// corners at both its ends lie on, once crowded corners are dropped. Any chain
// through the corners that follows the brush's edges is this loop, so the hull
// order is the kept loop: convex, and no other has a longer perimeter.
bool CM_BuildFaceAdjacency(const BrushBuildCorner *corners, int cornerCount, const CollisionPlane *planes, int plane,
                           BrushFaceAdjacency *adjacency)
{
    static thread_local FaceVertex vertices[MAX_BUILD_CORNERS];
    static thread_local FaceVertex sorted[MAX_BUILD_CORNERS];
    int vertexCount = 0;
    int onFace = 0;
    for (int c = 0; c < cornerCount; c++)
    {
        const BrushBuildCorner &corner = corners[c];
        if (corner.planes[0] != plane && corner.planes[1] != plane && corner.planes[2] != plane)
            continue;
        if (++onFace > MAX_BUILD_CORNERS)
            return false;
        const uint32_t bits = (1u << corner.planes[0]) | (1u << corner.planes[1]) | (1u << corner.planes[2]);
        int v = 0;
        while (v < vertexCount && !CM_SamePoint(vertices[v].position, corner.position))
            v++;
        if (v == vertexCount)
        {
            Vec3_Copy(corner.position, vertices[v].position);
            vertices[v].planeBits = 0;
            vertexCount++;
        }
        vertices[v].planeBits |= bits;
    }
    if (vertexCount < 3)
        return false;

    const float *normal = planes[plane].normal;
    Vec3 centre = {0.0f, 0.0f, 0.0f};
    for (int v = 0; v < vertexCount; v++)
        Vec3_Add(centre, vertices[v].position, centre);
    Vec3_Scale(centre, 1.0f / static_cast<float>(vertexCount), centre);
    Vec3 u, w;
    Vec3_Perpendicular(normal, u);
    Vec3_Cross(normal, u, w); // u x w = normal: rising angles turn counter-clockwise
    for (int v = 0; v < vertexCount; v++)
    {
        Vec3 d;
        Vec3_Subtract(vertices[v].position, centre, d);
        vertices[v].angle = std::atan2(Vec3_Dot(d, w), Vec3_Dot(d, u));
    }
    // Insertion sort: stays in bounds whatever the comparisons say.
    for (int i = 1; i < vertexCount; i++)
    {
        const FaceVertex moving = vertices[i];
        int j = i - 1;
        while (j >= 0 && vertices[j].angle > moving.angle)
        {
            vertices[j + 1] = vertices[j];
            j--;
        }
        vertices[j + 1] = moving;
    }
    memcpy(sorted, vertices, vertexCount * sizeof(FaceVertex));

    const uint32_t self = 1u << plane;
    const int sortedCount = vertexCount;
    while (vertexCount > 3 && CM_DropCrowdedCorner(vertices, &vertexCount, self))
        continue;
    const bool restarted = !CM_LoopIsLinked(vertices, vertexCount, self);
    if (restarted)
    {
        // The loop does not close (clearing the crowd can drop the corner of
        // a pair that links it): start again from the sorted corners, putting
        // right the pairs that break it first.
        memcpy(vertices, sorted, sortedCount * sizeof(FaceVertex));
        vertexCount = sortedCount;
        // Each step drops a corner or swaps a pair; the bound stops pairs that
        // could swap back and forth (a loop left open is no face below).
        for (int step = 0; step < 2 * sortedCount && vertexCount > 3 &&
                           (CM_MendBrokenCrowdedPair(vertices, &vertexCount, self) ||
                            CM_DropCrowdedCorner(vertices, &vertexCount, self));
             step++)
            continue;
    }
    if (vertexCount > MAX_BUILD_FACE_EDGES)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ERROR, "Brush face has too many edges");
        return false;
    }
    BrushFaceAdjacency loop;
    loop.count = vertexCount;
    for (int v = 0; v < vertexCount; v++)
    {
        const uint32_t shared = vertices[v].planeBits & vertices[(v + 1) % vertexCount].planeBits & ~self;
        if (!shared)
            return false;
        loop.planes[v] = CM_EdgePlane(corners, cornerCount, shared);
    }
    // A loop put right that names a neighbour twice is still no face.
    if (restarted && CM_NamesANeighbourTwice(loop))
        return false;

    // The loop must span an area; its orientation is checked on the triangle
    // that spans the most.
    float largest = 0.0f;
    Vec3 best = {0.0f, 0.0f, 0.0f};
    for (int a = 0; a < vertexCount; a++)
        for (int b = a + 1; b < vertexCount; b++)
            for (int c = b + 1; c < vertexCount; c++)
            {
                Vec3 ab, ac, cross;
                Vec3_Subtract(vertices[b].position, vertices[a].position, ab);
                Vec3_Subtract(vertices[c].position, vertices[a].position, ac);
                Vec3_Cross(ab, ac, cross);
                const float area = std::fabs(Vec3_Dot(normal, cross));
                if (area > largest)
                {
                    largest = area;
                    Vec3_Copy(cross, best);
                }
            }
    if (!(largest >= BUILD_FACE_AREA_EPSILON))
        return false;
    if (Vec3_Dot(best, normal) < 0.0f)
        for (int i = 0, j = loop.count - 1; i < j; i++, j--)
        {
            const uint8_t t = loop.planes[i];
            loop.planes[i] = loop.planes[j];
            loop.planes[j] = t;
        }
    *adjacency = loop;
    return true;
}

// ---------------------------------------------------------------------------
// The whole brush

bool CM_BuildCollisionBrush(CollisionPlane *planes, int planeCount, const char *name, int brushIndex,
                            HunkAllocator allocator, CollisionBrush **brush)
{
    static thread_local BrushBuildCorner corners[MAX_BUILD_CORNERS];
    if (planeCount > MAX_BUILD_SIDES)
        return false;
    int count = CM_CleanBrushPlanes(planes, planeCount, name, brushIndex);
    if (count < 0)
        return false;
    int cornerCount = CM_BrushCorners(planes, count, corners, name, brushIndex);
    // No corner, no volume: no face can come of it, and the bounding planes
    // would stand at the float range's ends.
    if (cornerCount <= 0)
        return false;
    Vec3 mins, maxs;
    Bounds_Clear(mins, maxs);
    for (int c = 0; c < cornerCount; c++)
        Bounds_AddPoint(corners[c].position, mins, maxs);

    count = CM_AddAxialBrushPlanes(planes, count, mins, maxs, name, brushIndex);
    if (count < 0)
        return false;
    cornerCount = CM_BrushCorners(planes, count, corners, name, brushIndex);
    if (cornerCount < 0)
        return false;

    BrushFaceAdjacency faces[MAX_BUILD_SIDES];
    int totalEdges = 0;
    for (int p = 0; p < count; p++)
    {
        if (!CM_BuildFaceAdjacency(corners, cornerCount, planes, p, &faces[p]))
            faces[p].count = 0;
        totalEdges += faces[p].count;
    }
    if (!totalEdges)
        return false;

    CollisionBrush *built = static_cast<CollisionBrush *>(allocator(sizeof(CollisionBrush)));
    CollisionPlane *ownPlanes = static_cast<CollisionPlane *>(allocator(count * sizeof(CollisionPlane)));
    CollisionBrushSide *sides =
        count > 6 ? static_cast<CollisionBrushSide *>(allocator((count - 6) * sizeof(CollisionBrushSide))) : nullptr;
    uint8_t *edges = static_cast<uint8_t *>(allocator(totalEdges));
    memset(built, 0, sizeof(*built));

    Bounds_Clear(built->mins, built->maxs);
    for (int c = 0; c < cornerCount; c++)
        Bounds_AddPoint(corners[c].position, built->mins, built->maxs);
    built->contents = 0;
    built->sideCount = static_cast<uint32_t>(count - 6);
    built->sides = sides;
    built->baseAdjacentSide = edges;
    built->totalEdgeCount = totalEdges;
    built->planes = ownPlanes;

    int offset = 0;
    for (int p = 0; p < count; p++)
    {
        memset(&ownPlanes[p], 0, sizeof(ownPlanes[p]));
        Vec3_Copy(planes[p].normal, ownPlanes[p].normal);
        ownPlanes[p].dist = planes[p].dist;
        memcpy(edges + offset, faces[p].planes, faces[p].count);
        if (p < 6)
        {
            built->edgeCount[p & 1][p >> 1] = static_cast<uint8_t>(faces[p].count);
            built->firstAdjacentSideOffsets[p & 1][p >> 1] = static_cast<int16_t>(offset);
        }
        else
        {
            CollisionBrushSide &side = sides[p - 6];
            memset(&side, 0, sizeof(side));
            side.plane = &ownPlanes[p];
            side.materialNum = 0;
            side.edgeCount = static_cast<uint8_t>(faces[p].count);
            side.firstAdjacentSideOffset = static_cast<int16_t>(offset);
        }
        offset += faces[p].count;
    }
    *brush = built;
    return true;
}
