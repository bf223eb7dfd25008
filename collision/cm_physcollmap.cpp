// Physics collision maps: "phys_collmaps/<model>.map" read into a list of
// brush, box and cylinder geoms with their bounds and mass properties.
//
// The text (tokens of the shared tokenizer, keywords compared exactly):
//
//   qzmap 4
//   {                                   the one entity
//     "key" "value"                     key/value pairs
//     { physics_box {
//         r0x r0y r0z                   axis rows
//         r1x r1y r1z
//         r2x r2y r2z ox oy oz hx hy hz origin and half sizes
//     } }
//     { physics_cylinder {
//         dx dy dz ox oy oz length radius
//     } }
//     {                                 a brush
//       layer "name"                    optional
//       contents ... ;                  optional, then toolFlags ... ; optional
//       ( x y z ) ( x y z ) ( x y z ) ...   one plane a line, at most 32
//     }
//   }
#include "collision/cm_physcollmap.h"

#include "database/fs.h"
#include "physics/phys.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

// Box axes further than this from orthonormal (length^2 from 1, dot products
// from 0) are refused: the physics takes the rows as a rotation.
static constexpr float COLLMAP_AXIS_EPSILON = 0.002f;
// The most geoms whose array one allocation can hold.
static constexpr int MAX_PHYS_COLLMAP_GEOMS = static_cast<int>(INT_MAX / sizeof(PhysicsCollGeom));

// The tokenizer session of one pass, ended on every way out.
struct CollMapSession
{
    explicit CollMapSession(const char *fileName) { Com_BeginParseSession(fileName); }
    ~CollMapSession() { Com_EndParseSession(); }
    CollMapSession(const CollMapSession &) = delete;
    CollMapSession &operator=(const CollMapSession &) = delete;
};

static bool CM_TextEnded(const char *const *text, const char *token)
{
    return !token[0] && !*text;
}

static void CM_CollMapError(const char *fmt, const char *fileName)
{
    Com_PrintErrorChannel(CON_CHANNEL_ANIM, fmt, fileName);
}

// "qzmap" and the version, then everything up to the entity's "{".
static bool CM_ReadCollMapHeader(const char **text, const char *fileName)
{
    if (strcmp(Com_ReadToken(text), "qzmap"))
    {
        CM_CollMapError("ERROR: '%s' is missing 'qzmap' version specification\n", fileName);
        return false;
    }
    const char *version = Com_ReadToken(text);
    if (I_atoi(version) != PHYS_COLLMAP_VERSION)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: '%s' is version '%s'; should be version '%i'\n", fileName,
                              version, PHYS_COLLMAP_VERSION);
        return false;
    }
    for (;;)
    {
        const char *token = Com_ReadToken(text);
        if (CM_TextEnded(text, token))
            return true; // no entity: the passes find no geoms or no closing brace
        if (!strcmp(token, "{"))
            return true;
    }
}

// Skips a braced body whose "{" was read, nested braces included.
static void CM_SkipCollMapBlock(const char **text)
{
    for (int depth = 1; depth > 0;)
    {
        const char *token = Com_ReadToken(text);
        if (CM_TextEnded(text, token))
            return;
        if (!strcmp(token, "{"))
            depth++;
        else if (!strcmp(token, "}"))
            depth--;
    }
}

int CM_CountPhysicsCollMapGeoms(const char *text, const char *fileName)
{
    CollMapSession session(fileName);
    if (!CM_ReadCollMapHeader(&text, fileName))
        return 0;
    int count = 0;
    for (;;)
    {
        const char *token = Com_ReadToken(&text);
        if (CM_TextEnded(&text, token) || !strcmp(token, "}"))
            return count;
        if (strcmp(token, "{"))
        {
            Com_ReadTokenOnLine(&text); // a key's value
            continue;
        }
        token = Com_ReadToken(&text);
        if (strcmp(token, "curve") && strcmp(token, "mesh"))
            count++;
        if (!strcmp(token, "}"))
            continue; // an empty brush
        if (!strcmp(token, "{"))
            CM_SkipCollMapBlock(&text); // a brush body opening with a brace
        CM_SkipCollMapBlock(&text);
    }
}

// ---------------------------------------------------------------------------
// Key/value pairs and brush keys

static bool CM_EpairTextRefused(const char *text, const char *what)
{
    const size_t length = strlen(text);
    // The tokenizer gives a backslash at the end only when one was meant.
    if (length && text[length - 1] == '\\')
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "SkipEpair: %s '%s' ends with a '\\'\n", what, text);
        return true;
    }
    if (strchr(text, '\n') || strchr(text, '\r'))
    {
        if (!strcmp(what, "key"))
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "SkipEpair: key '%s' contains a newline character\n", text);
        else
            Com_PrintErrorChannel(CON_CHANNEL_ANIM,
                                  "SkipEpair: value '%s' contains a newline character (use of '\\' at end of value?)\n",
                                  text);
        return true;
    }
    if (strchr(text, '"'))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "SkipEpair: %s '%s' contains a \" character, will cause parsing errors\n",
                              what, text);
        return true;
    }
    return false;
}

bool SkipEpair(const char *key, const char **text)
{
    if (CM_EpairTextRefused(key, "key"))
        return false;
    char value[MAX_TOKEN_CHARS];
    I_strncpyz(value, sizeof(value), Com_ReadTokenOnLine(text));
    return !CM_EpairTextRefused(value, "value");
}

// An optional "key ... ;" line of a brush.
static bool CM_SkipCollMapKey(const char **text, const char *key)
{
    if (strcmp(Com_ReadToken(text), key))
    {
        UngetToken();
        return true;
    }
    for (;;)
    {
        const char *token = Com_ReadTokenOnLine(text);
        if (!token[0])
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "missing token for '%s'", key);
            return false;
        }
        const size_t length = strlen(token);
        if (token[length - 1] == ';') // ";" alone or closing the last word
            return true;
    }
}

// ---------------------------------------------------------------------------
// Geoms

static void CM_ReadFloats(const char **text, float *out, int count)
{
    for (int i = 0; i < count; i++)
        out[i] = static_cast<float>(I_strtod(Com_ReadToken(text), nullptr));
}

static bool CM_CollMapSizesValid(const float *sizes, int count, const char *fileName, int geomIndex)
{
    for (int i = 0; i < count; i++)
        if (!(sizes[i] >= 0.0f) || !std::isfinite(sizes[i]))
        {
            Com_PrintWarningChannel(CON_CHANNEL_ANIM, "WARNING: '%s' geom %i has a negative or invalid size\n",
                                    fileName, geomIndex);
            return false;
        }
    return true;
}

// The directions, axes and origins ahead of the sizes: a NaN or infinity
// there makes the bounds, and so the mass properties, no number.
static bool CM_CollMapPlacementFinite(const float *values, int count, const char *fileName, int geomIndex)
{
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
        {
            Com_PrintWarningChannel(CON_CHANNEL_ANIM,
                                    "WARNING: '%s' geom %i has a direction or origin that is not a number\n", fileName,
                                    geomIndex);
            return false;
        }
    return true;
}

// "{", count numbers and "}"; the sizes among them (from sizesAt on) must not
// be negative, and every number must be finite.
static bool CM_ReadCollMapShape(const char **text, const char *shape, float *values, int count, int sizesAt,
                                const char *fileName, int geomIndex)
{
    if (strcmp(Com_ReadToken(text), "{"))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "Expecting '{' while parsing physics %s", shape);
        return false;
    }
    CM_ReadFloats(text, values, count);
    return MatchToken(text, "}", true) &&
           CM_CollMapSizesValid(values + sizesAt, count - sizesAt, fileName, geomIndex) &&
           CM_CollMapPlacementFinite(values, sizesAt, fileName, geomIndex);
}

static bool CM_ParseCollMapCylinder(const char **text, const char *fileName, int geomIndex, PhysicsCollGeom *geom)
{
    float values[8]; // direction, origin, length, radius
    if (!CM_ReadCollMapShape(text, "cylinder", values, 8, 6, fileName, geomIndex))
        return false;
    Vec3 angles;
    Vec3_ToAngles(values, angles);
    Axis_FromAngles(angles, geom->axis);
    Vec3_Copy(values + 3, geom->origin);
    geom->half0 = values[6] * 0.5f;
    geom->half1 = values[7];
    geom->type = PHYS_GEOM_CYLINDER;
    return true;
}

static bool CM_ParseCollMapBox(const char **text, const char *fileName, int geomIndex, PhysicsCollGeom *geom)
{
    float values[15]; // three axis rows, origin, half sizes
    if (!CM_ReadCollMapShape(text, "box", values, 15, 12, fileName, geomIndex))
        return false;
    for (int i = 0; i < 3; i++)
        for (int j = i; j < 3; j++)
        {
            const float dot = Vec3_Dot(values + 3 * i, values + 3 * j);
            if (!(std::fabs(dot - (i == j ? 1.0f : 0.0f)) < COLLMAP_AXIS_EPSILON))
            {
                Com_PrintWarningChannel(CON_CHANNEL_ANIM, "WARNING: '%s' geom %i has box axes that are not orthonormal\n",
                                        fileName, geomIndex);
                return false;
            }
        }
    memcpy(geom->axis, values, sizeof(geom->axis));
    Vec3_Copy(values + 9, geom->origin);
    geom->half0 = values[12];
    geom->half1 = values[13];
    geom->half2 = values[14];
    geom->type = PHYS_GEOM_BOX;
    return true;
}

// "(" x y z ")"; a malformed point is the tokenizer's parse warning.
static bool CM_ReadCollMapPoint(const char **text, Vec3 out)
{
    if (!MatchToken(text, "(", true))
        return false;
    CM_ReadFloats(text, out, 3);
    return MatchToken(text, ")", true);
}

static bool CM_ParseCollMapBrush(const char **text, const char *fileName, int geomIndex, CollisionBrush **brush,
                                 HunkAllocator allocator)
{
    if (!strcmp(Com_ReadToken(text), "layer"))
        Com_ReadTokenOnLine(text);
    else
        UngetToken();
    if (!CM_SkipCollMapKey(text, "contents") || !CM_SkipCollMapKey(text, "toolFlags"))
        return false;

    CollisionPlane planes[MAX_BUILD_SIDES];
    int planeCount = 0;
    for (;;)
    {
        const char *token = Com_ReadToken(text);
        if (CM_TextEnded(text, token))
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: ParsePhysicsCollMap: EOF without closing brace");
            return false;
        }
        if (!strcmp(token, "}"))
            break;
        if (planeCount == MAX_BUILD_SIDES)
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM,
                                  "ERROR: MAX_BUILD_SIDES (%i) -- brush too many sides.  Simplify the collision "
                                  "geometry.",
                                  MAX_BUILD_SIDES);
            return false;
        }
        UngetToken();
        Vec3 points[3];
        for (Vec3 &point : points)
            if (!CM_ReadCollMapPoint(text, point))
                return false;
        CollisionPlane &plane = planes[planeCount++];
        // The order second, third, first points the normal out of the brush.
        // Points on one line give no plane: a zero normal, which the brush
        // build drops as degenerate.
        if (!Plane_FromPoints(points[1], points[2], points[0], &plane))
            memset(&plane, 0, sizeof(plane));
        CM_SnapPlane(&plane);
        Com_SkipToLineEnd(text);
    }
    return CM_BuildCollisionBrush(planes, planeCount, fileName, geomIndex, allocator, brush);
}

// One geom whose "{" was read; false fails the map.
static bool CM_ParseCollMapGeom(const char **text, const char *fileName, int geomIndex, PhysicsCollGeom *geom,
                                HunkAllocator allocator)
{
    const char *token = Com_ReadToken(text);
    if (!strcmp(token, "curve"))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: cannot have curves in collision maps");
        return false;
    }
    if (!strcmp(token, "mesh"))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: cannot have patch terrain in collision maps");
        return false;
    }
    if (!strcmp(token, "physics_cylinder"))
        return CM_ParseCollMapCylinder(text, fileName, geomIndex, geom) && MatchToken(text, "}", true);
    if (!strcmp(token, "physics_box"))
        return CM_ParseCollMapBox(text, fileName, geomIndex, geom) && MatchToken(text, "}", true);
    UngetToken();
    geom->type = PHYS_GEOM_BRUSH;
    return CM_ParseCollMapBrush(text, fileName, geomIndex, &geom->brush, allocator);
}

PhysicsCollisionMap *ParsePhysicsCollMap(const char *text, const char *fileName, int geomCount,
                                         HunkAllocator allocator)
{
    CollMapSession session(fileName);
    if (geomCount <= 0 || !CM_ReadCollMapHeader(&text, fileName))
        return nullptr;
    if (geomCount > MAX_PHYS_COLLMAP_GEOMS)
    {
        // The geom array's size would not fit the allocator's request.
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: physics collmap '%s' has too many geoms (%i)\n", fileName,
                              geomCount);
        return nullptr;
    }
    PhysicsCollisionMap *map = static_cast<PhysicsCollisionMap *>(allocator(sizeof(PhysicsCollisionMap)));
    memset(map, 0, sizeof(*map));
    map->geoms = static_cast<PhysicsCollGeom *>(allocator(geomCount * static_cast<int>(sizeof(PhysicsCollGeom))));
    memset(map->geoms, 0, geomCount * sizeof(PhysicsCollGeom));

    int parsed = 0;
    while (parsed < geomCount)
    {
        const char *token = Com_ReadToken(&text);
        if (CM_TextEnded(&text, token))
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: ParsePhysicsCollMap: EOF without closing brace");
            return nullptr;
        }
        if (!strcmp(token, "}"))
            break;
        if (strcmp(token, "{"))
        {
            char key[MAX_TOKEN_CHARS];
            I_strncpyz(key, sizeof(key), token);
            if (!SkipEpair(key, &text))
                return nullptr;
            continue;
        }
        if (!CM_ParseCollMapGeom(&text, fileName, parsed, &map->geoms[parsed], allocator))
            return nullptr;
        parsed++;
    }
    // What was read, which a text the counting pass saw differently may make
    // fewer than the count.
    map->geomCount = parsed;
    if (!parsed)
        return nullptr;

    Vec3 mins, maxs;
    Bounds_Clear(mins, maxs);
    for (int i = 0; i < parsed; i++)
    {
        Vec3 geomMins, geomMaxs;
        CM_PhysCollGeomBounds(&map->geoms[i], geomMins, geomMaxs);
        Bounds_AddBounds(geomMins, geomMaxs, mins, maxs);
    }
    // The mass cells divide the span: finite numbers whose span is not
    // (geoms near both ends of the float range) would sample at infinities.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(maxs[i] - mins[i]))
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: physics collmap '%s' spans past the float range\n",
                                  fileName);
            return nullptr;
        }
    PhysCollMap_ComputeMassProperties(maxs, mins, map);
    return map;
}

// ---------------------------------------------------------------------------
// Loading

// Model names are game paths: nothing that leaves the collision map folder.
static bool CM_CollMapNameAllowed(const char *name)
{
    if (name[0] == '/' || name[0] == '\\')
        return false;
    return !strstr(name, "..") && !strstr(name, "::");
}

PhysicsCollisionMap *CM_LoadPhysicsCollMap(const char *name, HunkAllocator allocator)
{
    if (!CM_CollMapNameAllowed(name))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: physics collmap name '%s' is not allowed\n", name);
        return nullptr;
    }
    char fileName[PHYS_COLLMAP_PATH_SIZE];
    if (I_FormatToBuffer(fileName, sizeof(fileName), "phys_collmaps/%s.map", name) < 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: filename '%s' too long\n", name);
        return nullptr;
    }
    void *buffer;
    int length = FS_ReadFile(fileName, &buffer);
    if (length < 0)
        return nullptr;
    if (length == 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: physics collmap '%s' has 0 length\n", fileName);
        FS_ReleaseFileBuffer(buffer);
        return nullptr;
    }
    const int geomCount = CM_CountPhysicsCollMapGeoms(static_cast<const char *>(buffer), fileName);
    FS_ReleaseFileBuffer(buffer);
    if (!geomCount)
        return nullptr;

    length = FS_ReadFile(fileName, &buffer);
    if (length <= 0)
    {
        if (length == 0)
            FS_ReleaseFileBuffer(buffer);
        return nullptr;
    }
    PhysicsCollisionMap *map = ParsePhysicsCollMap(static_cast<const char *>(buffer), fileName, geomCount, allocator);
    FS_ReleaseFileBuffer(buffer);
    return map;
}

// ---------------------------------------------------------------------------
// Queries

// |h.x n.x| + |h.y n.y| + |h.z n.z|: how far a box of half size h reaches along n.
static float CM_BoxReach(const Vec3 halfSize, const Vec3 n)
{
    return std::fabs(halfSize[0] * n[0]) + std::fabs(halfSize[1] * n[1]) + std::fabs(halfSize[2] * n[2]);
}

static bool CM_CellTouchesGeom(const PhysicsCollGeom *geom, const Vec3 p, const Vec3 h)
{
    switch (geom->type)
    {
    case PHYS_GEOM_BRUSH:
    {
        const CollisionBrush *brush = geom->brush;
        if (!brush)
            return false;
        for (int i = 0; i < 3; i++)
            if (brush->mins[i] >= p[i] + h[i] || brush->maxs[i] <= p[i] - h[i])
                return false;
        for (uint32_t s = 0; s < brush->sideCount; s++)
        {
            const CollisionPlane *plane = brush->sides[s].plane;
            if (Vec3_Dot(plane->normal, p) - plane->dist - CM_BoxReach(h, plane->normal) >= 0.0f)
                return false;
        }
        return true;
    }
    case PHYS_GEOM_BOX:
    {
        const float halves[3] = {geom->half0, geom->half1, geom->half2};
        for (int k = 0; k < 3; k++)
        {
            const float *row = geom->axis[k];
            if (std::fabs(Vec3_Dot(row, p) - Vec3_Dot(row, geom->origin)) - halves[k] - CM_BoxReach(h, row) >= 0.0f)
                return false;
        }
        return true;
    }
    case PHYS_GEOM_CYLINDER:
        for (int i = 0; i < 3; i++)
        {
            const float a = Float_Min(std::fabs(geom->axis[0][i]), 1.0f);
            if (std::fabs(p[i] - geom->origin[i]) - h[i] - (std::sqrt(1.0f - a * a) * geom->half1 + a * geom->half0) >=
                0.0f)
                return false;
        }
        return true;
    default:
        return false;
    }
}

bool CM_PhysCollMapCellTouches(const PhysicsCollisionMap *map, const Vec3 point, const Vec3 halfSize)
{
    for (int i = 0; i < map->geomCount; i++)
        if (CM_CellTouchesGeom(&map->geoms[i], point, halfSize))
            return true;
    return false;
}

void CM_PhysCollGeomBounds(const PhysicsCollGeom *geom, Vec3 mins, Vec3 maxs)
{
    if (geom->type == PHYS_GEOM_BRUSH && geom->brush)
    {
        Vec3_Copy(geom->brush->mins, mins);
        Vec3_Copy(geom->brush->maxs, maxs);
        return;
    }
    Vec3 extent = {0.0f, 0.0f, 0.0f};
    if (geom->type == PHYS_GEOM_BOX || geom->type == PHYS_GEOM_CYLINDER)
    {
        const float h0 = geom->half0;
        const float h1 = geom->half1;
        const float h2 = geom->type == PHYS_GEOM_CYLINDER ? geom->half1 : geom->half2;
        for (int i = 0; i < 3; i++)
            extent[i] = std::fabs(h0 * geom->axis[0][i]) + std::fabs(h1 * geom->axis[1][i]) +
                        std::fabs(h2 * geom->axis[2][i]);
    }
    Vec3_Subtract(geom->origin, extent, mins);
    Vec3_Add(geom->origin, extent, maxs);
}
