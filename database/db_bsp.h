// BSP file access: the level's ".d3dbsp" file held whole in memory for the lump
// readers of the collision world, the renderer and the dynamic entities, the
// developer rewrite of one lump, and the level's primary lights turned into the
// common map record. Owns the one BspFileView and the CommonMapData record.
#pragma once

#include "script/scr_string.h"

#include "universal/com_math.h"

#include <cstdint>

// Versions this program reads. Versions up to BSP_LAST_TABLE_VERSION carry a
// fixed lump table; later ones a lump directory.
constexpr uint32_t BSP_MIN_VERSION = 6;
constexpr uint32_t BSP_LAST_TABLE_VERSION = 18;
constexpr uint32_t BSP_MAX_VERSION = 22;

// Lump numbers (stored in the files).
enum BspLump
{
    LUMP_MATERIALS = 0,
    LUMP_PLANES = 4,
    LUMP_BRUSHSIDES = 5,
    LUMP_BRUSHSIDE_EDGECOUNTS = 6,
    LUMP_BRUSHEDGES = 7,
    LUMP_BRUSHES = 8,
    LUMP_NODES = 27,
    LUMP_LEAFS = 28,
    LUMP_LEAFBRUSHES = 29,
    LUMP_LEAFSURFACES = 30,
    LUMP_COLLISIONVERTS = 31,
    LUMP_COLLISIONTRIS = 32,
    LUMP_COLLISIONEDGEWALKABLE = 33,
    LUMP_COLLISIONBORDERS = 34,
    LUMP_COLLISIONPARTITIONS = 35,
    LUMP_COLLISIONAABBS = 36,
    LUMP_MODELS = 37,
    LUMP_VISIBILITY = 38,
    LUMP_ENTITIES = 39,
    LUMP_PATHCONNECTIONS = 40,
    LUMP_REFLECTION_PROBES = 41, // the lump Com_SaveBspLump replaces
    LUMP_PRIMARY_LIGHTS = 43,
};

// Lumps in the fixed table of an old-layout file (versions 6 to 18).
int Com_BspTableLumpCount(uint32_t version);

constexpr int BSP_NAME_SIZE = 64;

struct BspFileView
{
    uint8_t *data;       // the whole file (owned by the view)
    int32_t size;
    uint32_t checksum;   // CRC-32 of the whole file
    char name[BSP_NAME_SIZE]; // empty when no file is loaded
    uint32_t version;
};

// The one view of the program.
const BspFileView *Com_GetBspView();
bool Com_IsBspLoaded();
uint32_t Com_BspVersion();

// Loads the view through the file system: "EXE_ERR_COULDNT_LOAD" (missing or
// short) or "EXE_ERR_WRONG_MAP_VERSION_NUM" (bad magic, version or table),
// both kind 1 with the name.
void Com_ReadBspFile(const char *name);
// The same checks on bytes already in memory (tools, tests, fuzzing); the
// view keeps its own copy.
void Com_ReadBspFromBuffer(const char *name, const void *bytes, int size);
// Frees the data and clears the name (map unload, error recovery).
void Com_UnloadBsp();

// Pointer to the lump's elements, or null with count 0 when the lump is absent
// or empty. A lump reaching past the file or not a whole number of elements
// is a kind-1 error naming the lump.
const void *Com_BspLumpElements(int lumpNumber, int elementSize, int *count);
// The raw bytes of a lump (length 0 and null when absent).
const void *Com_BspLumpBytes(int lumpNumber, int *length);

// Rewrites the loaded file (lump-directory layout only) with the reflection
// probe lump replaced by (data, length), or dropped when length is 0; then
// frees the view.
void Com_SaveBspLump(const void *data, int length);

// ---------------------------------------------------------------------------
// Primary lights and the common map record (asset type com_map)

struct PrimaryLight
{
    uint8_t type;            // 0, 1: no cone and no definition; 3 counts as omni
    uint8_t canUseShadowMap;
    uint8_t exponent;
    Vec3 color;
    Vec3 dir;
    Vec3 origin;
    float radius;
    float cosHalfFovOuter;
    float cosHalfFovInner;
    float cosHalfFovExpanded;
    float rotationLimit;     // a cosine
    float translationLimit;
    const char *defName;
};

struct CommonMapData
{
    const char *name;
    int32_t isInUse;
    uint32_t primaryLightCount;
    PrimaryLight *primaryLights;
};

// The single-player game's share of a map (asset type game_map_sp): its path
// nodes and their search trees. The node fields belong to the game; what the
// zone fixes is their size, the five script strings of a node and its links.
struct MapNode
{
    uint8_t head[6];
    ScrStringId strings[5];
    uint8_t body[46];
    uint16_t linkCount;
    uint8_t *links; // linkCount 12-byte links
    uint8_t tail[60];
};

struct MapNodeTree
{
    int32_t axis; // negative: a leaf
    float dist;
    union
    {
        struct
        {
            int32_t nodeCount;
            uint16_t *nodes;
        } leaf;
        MapNodeTree *child[2];
    } u;
};

struct GameMapSp
{
    const char *name;
    int32_t nodeCount;
    MapNode *nodes;
    uint8_t *nodeDynamic; // 16 bytes per node, zero at load
    int32_t spare;
    uint16_t *nodeLinkA;  // one per node
    uint16_t *nodeLinkB;  // one per node
    int32_t visBytes;
    uint8_t *vis;
    int32_t treeCount;
    MapNodeTree *trees;
};

// The multiplayer game's share of a map (asset type game_map_mp): its name.
struct GameMapMp
{
    const char *name;
};

// Without fast files: the primary lights of the loaded view ("no primary lights
// in bsp" when there are fewer than two).
CommonMapData *Com_LoadWorld(const char *name);
// With fast files: the com_map asset of that name.
CommonMapData *Com_GetWorld(const char *name);
CommonMapData *Com_GetCommonMapData();
// With fast files the level's lights are those of its zone's com_map record
// (none when the zone has none); they stay the zone's.
void Com_UseZoneWorld(const char *name);
// Forgets the level's lights: they lie in the level's hunk memory or zone.
void Com_UnloadWorld();

bool Com_PrimaryLightAffectsPoint(const PrimaryLight *light, const Vec3 point);
float Com_CosOfAngleSum(float cosA, float cosB);
