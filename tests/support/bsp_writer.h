// Test fixtures of the collision world: BSP files written in code, either from
// raw lumps (the lump-directory layout of versions 19 to 22 or the fixed table
// of versions 6 to 18) or from a small map description whose BSP tree, leaves
// and leaf brush lists the writer builds itself. Ready-made maps: a box room, a
// room with a bevelled ramp, a room with an inline model, and random brush
// fields for the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BspTestLump
{
    int number;
    std::string bytes;
};

// The whole file: the directory layout for versions 19 and above, else the
// fixed table (lumps the version's table cannot hold are left out).
std::string BspTest_BuildFile(uint32_t version, const std::vector<BspTestLump> &lumps);

struct BspTestMaterial
{
    std::string name;
    int surfaceFlags;
    int contents;
};

struct BspTestSide // a non-axial side
{
    int plane;
    int material;
};

struct BspTestBrush
{
    float mins[3];
    float maxs[3];
    int material;
    std::vector<BspTestSide> sides;
};

// A leaf given by hand: its range of the map's leaf brush list.
struct BspTestLeaf
{
    int firstLeafBrush;
    int leafBrushCount;
};

struct BspTestModel // an inline model: a range of the brushes after the world's
{
    int firstBrush;
    int brushCount;
    int firstTerrainTree = 0; // and of the terrain trees
    int terrainTreeCount = 0;
};

// Terrain: triangles over shared vertices, grouped in partitions (with
// optional vertical borders) that the leaves of bounding-box trees name.
struct BspTestTerrainTree
{
    float origin[3];
    float halfSize[3];
    int material;
    int childCount;               // > 0: children follow at firstChildOrPartition
    uint32_t firstChildOrPartition;
};

struct BspTestPartition
{
    int firstTri;
    int triCount;
    int firstBorder;
    int borderCount;
};

struct BspTestBorder
{
    float distEq[3]; // horizontal line n . (x, y) = d
    float zBase, zSlope, start, length;
};

struct BspTestLight
{
    int type;
    int canUseShadowMap;
    int exponent;
    float color[3], dir[3], origin[3];
    float radius, cosHalfFovOuter, cosHalfFovInner;
    float rotationLimit, translationLimit;
    std::string defName;
};

// A room of a map with visibility by rooms: the leaves inside its box are
// its cluster, and it sees the rooms listed (and itself).
struct BspTestCluster
{
    float mins[3];
    float maxs[3];
    std::vector<int> sees;
};

struct BspTestMap
{
    std::vector<BspTestMaterial> materials;
    std::vector<std::vector<float>> planes; // {nx, ny, nz, dist}
    std::vector<BspTestBrush> brushes;      // the world's first
    int worldBrushCount = 0;
    std::vector<BspTestModel> models;
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    bool withVisibility = false;
    // Non-empty: the tree first splits on the rooms' faces, each leaf inside a
    // room is that room's cluster, every other leaf has none (-1), and the
    // visibility rows are the rooms' lists (withVisibility is then ignored).
    std::vector<BspTestCluster> clusters;
    std::vector<BspTestLight> lights;        // written for versions 15 and above
    int leafBrushLimit = 8;                  // brushes per BSP leaf before it splits
    std::vector<std::vector<float>> terrainVerts; // {x, y, z}
    std::vector<uint16_t> terrainTris;            // 3 vertex indices per triangle
    std::vector<uint8_t> walkableEdges;           // bit 3t + k: edge k of triangle t
    std::vector<BspTestBorder> borders;
    std::vector<BspTestPartition> partitions;
    std::vector<BspTestTerrainTree> terrainTrees;
    int worldTerrainTreeCount = 0; // trees [0, n) are listed by every world leaf
    // Non-empty: these leaves and this leaf brush list in place of the ones
    // the writer builds, under one node on the plane x = 0 with leaf 0 in
    // front and leaf 1 behind (further leaves are reached by no node).
    std::vector<BspTestLeaf> leaves;
    std::vector<int> leafBrushes;
};

int BspTest_AddPlane(BspTestMap &map, float nx, float ny, float nz, float dist);
// Lumps of the map: materials, planes, brushes, sides, edge counts, nodes,
// leaves, leaf brushes, models, visibility, entities and primary lights.
std::vector<BspTestLump> BspTest_MapLumps(const BspTestMap &map, uint32_t version);
std::string BspTest_MapFile(const BspTestMap &map, uint32_t version = 22);
// The primary-light lump of a version (96-byte records for 15 and 16, else 128).
std::string BspTest_PrimaryLightLump(uint32_t version, const std::vector<BspTestLight> &lights);

// Material 0 "solid" (contents 1, surface flags 0x100000), 1 "clip"
// (contents 0x10000), 2 "water" (contents 0x20, surface flags 0x200000).
void BspTest_AddStandardMaterials(BspTestMap &map);
// Floor, ceiling and four walls, 16 thick, around [-512, 512]^2 x [0, 256].
BspTestMap BspTest_BoxRoom();
// The room with a ramp brush [0, 256] x [-64, 64] x [0, 128] cut by the
// slope z = x / 2 (normal (-1, 0, 2) / sqrt 5).
BspTestMap BspTest_Ramp();
// The room with inline model 1: one brush [-32, 32] x [-32, 32] x [0, 64].
BspTestMap BspTest_InlineModel();
// A heightfield patch of cellsX x cellsY cells of size cell from (x0, y0),
// heights[(cellsX + 1) * j + i] at each corner, two triangles per cell, one
// partition per row of cells and one tree per row under a root tree. Every
// edge is walkable when walkable is set. Returns the root tree's index.
int BspTest_AddTerrainPatch(BspTestMap &map, float x0, float y0, float cell, int cellsX, int cellsY,
                            const std::vector<float> &heights, int material, bool walkable);
// A tree over one new partition of the given triangles and borders (already
// in the map's arrays); returns the tree's index.
int BspTest_AddTerrainPartitionTree(BspTestMap &map, int firstTri, int triCount, int firstBorder, int borderCount,
                                    int material);
// The room with a flat terrain patch at z = 64 over [-128, 128]^2 listed by
// the world's leaves.
BspTestMap BspTest_TerrainRoom();
// count random solid and clip brushes (a fifth with a bevel side) in
// [-4096, 4096]^2 x [0, 1024], from seed.
BspTestMap BspTest_RandomBrushes(int count, uint32_t seed);

// Little-endian appenders shared by tests that craft lumps by hand.
void BspTest_PutU32(std::string &out, uint32_t v);
void BspTest_PutI32(std::string &out, int32_t v);
void BspTest_PutI16(std::string &out, int16_t v);
void BspTest_PutF32(std::string &out, float v);
