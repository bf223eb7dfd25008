// BSP files written in code for the collision and BSP tests and benchmarks.
#include "tests/support/bsp_writer.h"

#include "database/db_bsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Builds BSP files as byte strings from maps described in plain structures. The Put helpers append
// little-endian values; BspTest_MapLumps builds a node tree over the world brushes and writes the
// map's arrays as lumps, and BspTest_BuildFile puts a header around them. The ready-made maps fill
// such a structure with brushes, a model or terrain. The map's arrays refer to each other by
// index, so the helpers append to them and do not reorder them.
void BspTest_PutU32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void BspTest_PutI32(std::string &out, int32_t v)
{
    BspTest_PutU32(out, static_cast<uint32_t>(v));
}

void BspTest_PutI16(std::string &out, int16_t v)
{
    // The unsigned cast keeps the bit pattern and makes the shift bring in zeros: -2 becomes
    // 0xFFFE and is written as FE FF.
    const uint16_t u = static_cast<uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

void BspTest_PutF32(std::string &out, float v)
{
    uint32_t bits;
    // Copies the float's bits unchanged, 1.0f giving 0x3F800000; a cast would convert the value to
    // an integer instead.
    memcpy(&bits, &v, sizeof(bits));
    BspTest_PutU32(out, bits);
}

// Wraps lumps in one of two layouts. Up to BSP_LAST_TABLE_VERSION the header is a table of lengths
// and offsets indexed by lump number. Later versions carry a count and a list of number and length
// pairs without offsets, so the data must follow in list order. In both, the padding to four bytes
// is left out of the recorded length.
std::string BspTest_BuildFile(uint32_t version, const std::vector<BspTestLump> &lumps)
{
    std::string out = "IBSP";
    BspTest_PutU32(out, version);
    if (version > BSP_LAST_TABLE_VERSION)
    {
        BspTest_PutU32(out, static_cast<uint32_t>(lumps.size()));
        for (const BspTestLump &lump : lumps)
        {
            BspTest_PutU32(out, static_cast<uint32_t>(lump.number));
            BspTest_PutU32(out, static_cast<uint32_t>(lump.bytes.size()));
        }
        for (const BspTestLump &lump : lumps)
        {
            out += lump.bytes;
            // The header is 12 bytes plus 8 per lump, so padding the whole string to a multiple of
            // four aligns each lump too: a 5-byte lump takes up 8 bytes.
            while (out.size() % 4)
                out.push_back(0);
        }
        return out;
    }
    const int count = Com_BspTableLumpCount(version);
    std::vector<uint32_t> offsets(static_cast<size_t>(count), 0), lengths(static_cast<size_t>(count), 0);
    std::string data;
    // Offsets count from the start of the file: 8 bytes of magic and version, then 8 bytes per
    // table slot. Ten slots would put the data at 88.
    const size_t base = 8 + 8 * static_cast<size_t>(count);
    for (const BspTestLump &lump : lumps)
    {
        // A number outside the table has no slot, so its lump is dropped. When a number is given
        // twice, both blocks of bytes are written but the slot points to the later one.
        if (lump.number < 0 || lump.number >= count)
            continue;
        offsets[static_cast<size_t>(lump.number)] = static_cast<uint32_t>(base + data.size());
        lengths[static_cast<size_t>(lump.number)] = static_cast<uint32_t>(lump.bytes.size());
        data += lump.bytes;
        while (data.size() % 4)
            data.push_back(0);
    }
    for (int i = 0; i < count; i++)
    {
        // Length goes before offset. A slot that no lump filled is zero in both.
        BspTest_PutU32(out, lengths[static_cast<size_t>(i)]);
        BspTest_PutU32(out, offsets[static_cast<size_t>(i)]);
    }
    return out + data;
}

// Returns the index of an equal plane, or appends a new one. The comparison is exact, so planes
// that differ by rounding stay apart. Indices handed out earlier stay valid because new planes go
// at the end.
int BspTest_AddPlane(BspTestMap &map, float nx, float ny, float nz, float dist)
{
    for (size_t i = 0; i < map.planes.size(); i++)
    {
        const std::vector<float> &p = map.planes[i];
        if (p[0] == nx && p[1] == ny && p[2] == nz && p[3] == dist)
            return static_cast<int>(i);
    }
    map.planes.push_back({nx, ny, nz, dist});
    return static_cast<int>(map.planes.size()) - 1;
}

namespace
{

// State shared by the recursion. leaves and leafClusters grow in step, one entry each per leaf,
// while map gains the planes of the splits.
struct TreeBuild
{
    BspTestMap *map;
    // A child of zero or more is a node index; leaf i is stored as -1 - i, so leaf 0 is -1 and
    // leaf 2 is -3.
    std::vector<int32_t> nodes; // plane, child0, child1 per node
    std::vector<std::vector<int>> leaves;
    std::vector<int> leafClusters; // with rooms: each leaf's cluster, -1 for none
};

bool ClusterOverlaps(const BspTestCluster &c, const float mins[3], const float maxs[3])
{
    // Strict on both sides, so boxes that merely share a face do not overlap. After a split on a
    // room's face, the part outside that room therefore no longer counts it, which lets the
    // recursion end.
    for (int i = 0; i < 3; i++)
        if (!(c.maxs[i] > mins[i] && c.mins[i] < maxs[i]))
            return false;
    return true;
}

// The rooms overlapping a region.
std::vector<int> ClustersIn(const BspTestMap &map, const float mins[3], const float maxs[3])
{
    std::vector<int> found;
    for (size_t c = 0; c < map.clusters.size(); c++)
        if (ClusterOverlaps(map.clusters[c], mins, maxs))
            found.push_back(static_cast<int>(c));
    return found;
}

// A face of a room to split the region on: one that separates two rooms in
// it (disjoint boxes always have one, strictly inside the region), else a
// face of the one room that lies inside the region, so that the room's
// leaves hold nothing of the space around it.
bool ClusterSplit(const BspTestMap &map, const std::vector<int> &rooms, const float mins[3], const float maxs[3],
                  int *axis, float *split)
{
    for (int a : rooms)
        for (int b : rooms)
            for (int i = 0; i < 3; i++)
                if (a != b && map.clusters[static_cast<size_t>(a)].maxs[i] <= map.clusters[static_cast<size_t>(b)].mins[i])
                {
                    *axis = i;
                    *split = map.clusters[static_cast<size_t>(a)].maxs[i];
                    return true;
                }
    // With no room there is nothing to cut out. Two or more rooms get here when no axis separates
    // any pair of them, that is, when they overlap.
    if (rooms.size() != 1)
        return false;
    const BspTestCluster &room = map.clusters[static_cast<size_t>(rooms[0])];
    for (int i = 0; i < 3; i++)
    {
        *axis = i;
        // The comma expression stores the split and returns true. A face on the region's border is
        // skipped, as cutting there would not shrink the region. A room from 0 to 64 in a region
        // from -100 to 100 is cut at 0 first and then, in the front part, at 64.
        if (room.mins[i] > mins[i])
            return *split = room.mins[i], true;
        if (room.maxs[i] < maxs[i])
            return *split = room.maxs[i], true;
    }
    return false;
}

// Divides a region into nodes and leaves and returns the value its parent stores as a child. Room
// faces come first, whatever the depth or brush count, since a leaf carries a single cluster.
// After that the brushes are split about a median centre until the list is short enough, the depth
// reaches 24 or a cut gains nothing.
int BuildTree_r(TreeBuild &build, const std::vector<int> &list, const float mins[3], const float maxs[3], int depth)
{
    const std::vector<int> rooms = ClustersIn(*build.map, mins, maxs);
    const auto makeLeaf = [&]() {
        build.leaves.push_back(list);
        build.leafClusters.push_back(rooms.empty() ? -1 : rooms[0]);
        // The size is read after the push, so the first leaf gives -1 and cannot be confused with
        // node 0.
        return -static_cast<int>(build.leaves.size());
    };
    int axis = 0;
    float split = 0;
    const bool roomSplit = ClusterSplit(*build.map, rooms, mins, maxs, &axis, &split);
    if (!roomSplit)
    {
        if (static_cast<int>(list.size()) <= build.map->leafBrushLimit || depth >= 24)
            return makeLeaf();
        for (int i = 1; i < 3; i++)
            if (maxs[i] - mins[i] > maxs[axis] - mins[axis])
                axis = i;
        std::vector<float> centres;
        for (int b : list)
        {
            const BspTestBrush &brush = build.map->brushes[static_cast<size_t>(b)];
            centres.push_back((brush.mins[axis] + brush.maxs[axis]) * 0.5f);
        }
        // Only the middle value is needed, so a full sort is not. Centres 1, 2.5 and 7 give 2.5,
        // which the next line rounds down to 2.
        std::nth_element(centres.begin(), centres.begin() + static_cast<long>(centres.size() / 2), centres.end());
        split = std::floor(centres[centres.size() / 2]);
        // A cut on the border or outside it would hand one child the whole region again.
        if (!(split > mins[axis] && split < maxs[axis]))
            return makeLeaf();
    }
    std::vector<int> front, back;
    for (int b : list)
    {
        const BspTestBrush &brush = build.map->brushes[static_cast<size_t>(b)];
        // Both tests include equality, so a brush that crosses or just touches the plane goes into
        // both lists. With a split at 16, a brush from 0 to 16 is in front and in back.
        if (brush.maxs[axis] >= split)
            front.push_back(b);
        if (brush.mins[axis] <= split)
            back.push_back(b);
    }
    // When both children would get the full list, cutting does not thin it out. A room split goes
    // on regardless, because it is there to divide the space and not the brushes.
    if (front.size() == list.size() && back.size() == list.size() && !roomSplit)
        return makeLeaf();
    float normal[3] = {0, 0, 0};
    normal[axis] = 1.0f;
    const int plane = BspTest_AddPlane(*build.map, normal[0], normal[1], normal[2], split);
    const int node = static_cast<int>(build.nodes.size() / 3);
    // The node takes its place before the recursion, so a parent precedes its children and the
    // root is node 0. The children are filled in afterwards by index, since the recursive calls
    // grow this vector.
    build.nodes.insert(build.nodes.end(), {plane, 0, 0});
    float childMins[3], childMaxs[3];
    memcpy(childMins, mins, sizeof(childMins));
    memcpy(childMaxs, maxs, sizeof(childMaxs));
    // Child 0 is the side the normal points to, from split up to maxs; child 1 runs from mins to
    // split.
    childMins[axis] = split;
    const int child0 = BuildTree_r(build, front, childMins, maxs, depth + 1);
    childMins[axis] = mins[axis];
    childMaxs[axis] = split;
    const int child1 = BuildTree_r(build, back, mins, childMaxs, depth + 1);
    build.nodes[static_cast<size_t>(node) * 3 + 1] = child0;
    build.nodes[static_cast<size_t>(node) * 3 + 2] = child1;
    return node;
}

void PutVec3(std::string &out, const float v[3])
{
    for (int i = 0; i < 3; i++)
        BspTest_PutF32(out, v[i]);
}

} // namespace

// Writes one record per light, 128 bytes from version 17 on and 96 before. The type is byte 0 in
// the newer layout and byte 3 in the older one.
std::string BspTest_PrimaryLightLump(uint32_t version, const std::vector<BspTestLight> &lights)
{
    std::string out;
    const bool modern = version >= 17;
    const size_t recordSize = modern ? 128 : 96;
    for (const BspTestLight &light : lights)
    {
        std::string r;
        if (modern)
        {
            r.push_back(static_cast<char>(light.type));
            r.push_back(static_cast<char>(light.canUseShadowMap));
            r.append(2, 0);
        }
        else
        {
            r.append(3, 0);
            r.push_back(static_cast<char>(light.type));
        }
        PutVec3(r, light.color);
        PutVec3(r, light.dir);
        PutVec3(r, light.origin);
        BspTest_PutF32(r, light.radius);
        BspTest_PutF32(r, light.cosHalfFovOuter);
        BspTest_PutF32(r, light.cosHalfFovInner);
        r.push_back(static_cast<char>(light.exponent));
        r.append(3, 0);
        if (modern)
        {
            BspTest_PutF32(r, light.rotationLimit);
            BspTest_PutF32(r, light.translationLimit);
        }
        // The name gets what is left of the record: 64 bytes after 64 bytes of fields in the newer
        // layout, 40 after 56 in the older one. A longer name is cut and a shorter one is filled
        // up with zeros.
        r += light.defName.substr(0, recordSize - r.size());
        r.resize(recordSize, 0);
        out += r;
    }
    return out;
}

// The hand-made leaves under one node on the plane x = 0; their brush lists
// are the map's own, written after the (empty) lists of the built leaves.
void BuildHandLeaves(TreeBuild &build)
{
    BspTestMap &map = *build.map;
    const int plane = BspTest_AddPlane(map, 1, 0, 0, 0);
    // The children -1 and -2 are leaves 0 and 1, so two leaves must exist even if the map gives
    // one. Further leaves are written, but no node leads to them.
    build.nodes = {plane, -1, -2};
    build.leaves.assign(std::max<size_t>(map.leaves.size(), 2), {});
    build.leafClusters.assign(build.leaves.size(), -1);
    map.leaves.resize(build.leaves.size(), BspTestLeaf{0, 0});
}

// Works on a copy, because building the tree adds planes and hand-made leaves may be filled up to
// two; the caller's map stays as it was.
std::vector<BspTestLump> BspTest_MapLumps(const BspTestMap &mapIn, uint32_t version)
{
    BspTestMap map = mapIn;
    std::vector<BspTestLump> lumps;

    std::string materials;
    for (const BspTestMaterial &m : map.materials)
    {
        // Cut to 63 characters and then filled to 64, so the name ends in at least one zero. With
        // the two flag words a record is 72 bytes.
        std::string name = m.name.substr(0, 63);
        name.resize(64, 0);
        materials += name;
        BspTest_PutI32(materials, m.surfaceFlags);
        BspTest_PutI32(materials, m.contents);
    }

    // The tree first: it adds its own axial planes.
    TreeBuild build;
    build.map = &map;
    std::vector<int> world;
    // Inverted bounds: the first brush replaces both ends, wherever it lies.
    float worldMins[3] = {1e30f, 1e30f, 1e30f}, worldMaxs[3] = {-1e30f, -1e30f, -1e30f};
    for (int b = 0; b < map.worldBrushCount; b++)
    {
        world.push_back(b);
        for (int i = 0; i < 3; i++)
        {
            worldMins[i] = std::min(worldMins[i], map.brushes[static_cast<size_t>(b)].mins[i]);
            worldMaxs[i] = std::max(worldMaxs[i], map.brushes[static_cast<size_t>(b)].maxs[i]);
        }
    }
    if (world.empty())
    {
        // Without world brushes the inverted bounds would remain, so they collapse to the origin.
        for (int i = 0; i < 3; i++)
            worldMins[i] = worldMaxs[i] = 0.0f;
    }
    const int root = map.leaves.empty() ? BuildTree_r(build, world, worldMins, worldMaxs, 0) : 0;
    if (!map.leaves.empty())
        BuildHandLeaves(build);
    else if (root < 0)
    {
        // A map needs a node: everything lies in front of a plane far below.
        const int plane = BspTest_AddPlane(map, 0, 0, 1, -65536.0f);
        // The tree was a single leaf, -1, which stays in front of the plane. The empty leaf added
        // here becomes -2, behind it.
        build.leaves.push_back({});
        build.leafClusters.push_back(-1);
        build.nodes = {plane, root, -static_cast<int>(build.leaves.size())};
    }

    std::string planes;
    for (const std::vector<float> &p : map.planes)
        for (float f : p)
            BspTest_PutF32(planes, f);

    std::string brushes, sides, edgeCounts;
    for (const BspTestBrush &brush : map.brushes)
    {
        BspTest_PutI16(brushes, static_cast<int16_t>(6 + brush.sides.size()));
        BspTest_PutI16(brushes, static_cast<int16_t>(brush.material));
        for (int axis = 0; axis < 3; axis++)
        {
            // An axial side holds a float distance where an extra side holds a plane index, and
            // nothing in the record marks the difference. Position does: six axial sides in the
            // order -x, +x, -y, +y, -z, +z, then the extra ones.
            BspTest_PutF32(sides, brush.mins[axis]);
            BspTest_PutI32(sides, brush.material);
            BspTest_PutF32(sides, brush.maxs[axis]);
            BspTest_PutI32(sides, brush.material);
        }
        for (const BspTestSide &side : brush.sides)
        {
            BspTest_PutI32(sides, side.plane);
            BspTest_PutI32(sides, side.material);
        }
        edgeCounts.append(6 + brush.sides.size(), 0);
    }

    std::string nodes;
    for (size_t i = 0; i < build.nodes.size(); i += 3)
    {
        BspTest_PutI32(nodes, build.nodes[i]);
        BspTest_PutI32(nodes, build.nodes[i + 1]);
        BspTest_PutI32(nodes, build.nodes[i + 2]);
        nodes.append(24, 0);
    }

    std::string leafs, leafBrushes;
    int leafBrushCount = 0;
    for (size_t i = 0; i < build.leaves.size(); i++)
    {
        // With rooms a leaf carries the cluster noted for it, or -1. With visibility alone each
        // leaf is its own cluster, and otherwise all share cluster 0.
        const int cluster = !map.clusters.empty() ? build.leafClusters[i] : map.withVisibility ? static_cast<int>(i) : 0;
        const bool byHand = !map.leaves.empty();
        const int count = byHand ? map.leaves[i].leafBrushCount : static_cast<int>(build.leaves[i].size());
        BspTest_PutI32(leafs, cluster);
        // Before version 15 a leaf has one more field here and a tail of 12 bytes instead of 4,
        // which makes 36 bytes a record against 24.
        if (version < 15)
            BspTest_PutI32(leafs, 0);
        BspTest_PutI32(leafs, 0); // firstCollAabbIndex
        // Terrain is not divided among the leaves: each one names the whole range of world trees,
        // starting at 0.
        BspTest_PutI32(leafs, map.worldTerrainTreeCount);
        // Built leaves start at the running total, so lists of 2, 3 and 1 brushes start at 0, 2
        // and 5. Hand-made leaves bring their own range, written as given.
        BspTest_PutI32(leafs, byHand ? map.leaves[i].firstLeafBrush : leafBrushCount);
        BspTest_PutI32(leafs, count);
        leafs.append(version < 15 ? 12 : 4, 0);
        for (int b : build.leaves[i])
            BspTest_PutI32(leafBrushes, b);
        leafBrushCount += count;
    }
    for (int b : map.leafBrushes)
        BspTest_PutI32(leafBrushes, b);

    std::string models;
    // The arguments name the brushes before the trees, but the 48-byte record stores the tree
    // range first.
    const auto putModel = [&](const float *mins, const float *maxs, int first, int count, int firstTree,
                              int treeCount) {
        PutVec3(models, mins);
        PutVec3(models, maxs);
        models.append(8, 0);
        BspTest_PutI32(models, firstTree);
        BspTest_PutI32(models, treeCount);
        BspTest_PutI32(models, first);
        BspTest_PutI32(models, count);
    };
    // The world is model 0, so the map's own models are numbered from 1.
    putModel(worldMins, worldMaxs, 0, map.worldBrushCount, 0, map.worldTerrainTreeCount);
    for (const BspTestModel &model : map.models)
    {
        float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
        // A hostile model's range may run outside the map's arrays: its bounds
        // come from the elements that are there.
        for (int b = std::max(model.firstBrush, 0);
             b < model.firstBrush + model.brushCount && b < static_cast<int>(map.brushes.size()); b++)
            for (int i = 0; i < 3; i++)
            {
                mins[i] = std::min(mins[i], map.brushes[static_cast<size_t>(b)].mins[i]);
                maxs[i] = std::max(maxs[i], map.brushes[static_cast<size_t>(b)].maxs[i]);
            }
        for (int t = std::max(model.firstTerrainTree, 0); t < model.firstTerrainTree + model.terrainTreeCount &&
                                                            t < static_cast<int>(map.terrainTrees.size());
             t++)
            for (int i = 0; i < 3; i++)
            {
                const BspTestTerrainTree &tree = map.terrainTrees[static_cast<size_t>(t)];
                mins[i] = std::min(mins[i], tree.origin[i] - tree.halfSize[i]);
                maxs[i] = std::max(maxs[i], tree.origin[i] + tree.halfSize[i]);
            }
        putModel(mins, maxs, model.firstBrush, model.brushCount, model.firstTerrainTree, model.terrainTreeCount);
    }

    std::string verts, tris, borders, partitions, trees;
    for (const std::vector<float> &v : map.terrainVerts)
        PutVec3(verts, v.data());
    for (uint16_t index : map.terrainTris)
    {
        tris.push_back(static_cast<char>(index & 0xFF));
        tris.push_back(static_cast<char>(index >> 8));
    }
    for (const BspTestBorder &b : map.borders)
    {
        PutVec3(borders, b.distEq);
        for (float f : {b.zBase, b.zSlope, b.start, b.length})
            BspTest_PutF32(borders, f);
    }
    for (const BspTestPartition &p : map.partitions)
    {
        partitions.append(2, 0);
        // Each count has a single byte, so a partition can hold up to 255 triangles and 255
        // borders.
        partitions.push_back(static_cast<char>(p.triCount));
        partitions.push_back(static_cast<char>(p.borderCount));
        BspTest_PutI32(partitions, p.firstTri);
        BspTest_PutI32(partitions, p.firstBorder);
    }
    for (const BspTestTerrainTree &t : map.terrainTrees)
    {
        PutVec3(trees, t.origin);
        PutVec3(trees, t.halfSize);
        BspTest_PutI16(trees, static_cast<int16_t>(t.material));
        BspTest_PutI16(trees, static_cast<int16_t>(t.childCount));
        BspTest_PutU32(trees, t.firstChildOrPartition);
    }

    lumps.push_back({LUMP_MATERIALS, materials});
    lumps.push_back({LUMP_PLANES, planes});
    lumps.push_back({LUMP_BRUSHSIDES, sides});
    lumps.push_back({LUMP_BRUSHSIDE_EDGECOUNTS, edgeCounts});
    lumps.push_back({LUMP_BRUSHES, brushes});
    lumps.push_back({LUMP_NODES, nodes});
    lumps.push_back({LUMP_LEAFS, leafs});
    lumps.push_back({LUMP_LEAFBRUSHES, leafBrushes});
    lumps.push_back({LUMP_MODELS, models});
    if (!map.terrainTrees.empty())
    {
        lumps.push_back({LUMP_COLLISIONVERTS, verts});
        lumps.push_back({LUMP_COLLISIONTRIS, tris});
        lumps.push_back({LUMP_COLLISIONEDGEWALKABLE,
                         std::string(map.walkableEdges.begin(), map.walkableEdges.end())});
        lumps.push_back({LUMP_COLLISIONBORDERS, borders});
        lumps.push_back({LUMP_COLLISIONPARTITIONS, partitions});
        lumps.push_back({LUMP_COLLISIONAABBS, trees});
    }
    if (!map.clusters.empty() || map.withVisibility)
    {
        // Rooms: each sees itself and its list. Else every leaf is a cluster
        // that cannot see the next one.
        const bool rooms = !map.clusters.empty();
        const int clusters = static_cast<int>(rooms ? map.clusters.size() : build.leaves.size());
        // Rounds a row up to a multiple of 8 bytes, one bit per cluster: 1 to 64 clusters take 8
        // bytes, 65 take 16.
        const int rowBytes = ((clusters + 63) >> 3) & ~7;
        std::string vis;
        BspTest_PutI32(vis, clusters);
        BspTest_PutI32(vis, rowBytes);
        for (int c = 0; c < clusters; c++)
        {
            std::string row(static_cast<size_t>(rowBytes), static_cast<char>(rooms ? 0 : 0xFF));
            if (rooms)
            {
                std::vector<int> sees = map.clusters[static_cast<size_t>(c)].sees;
                // A room sees itself without having to list itself. Listed numbers that match no
                // room are passed over, which keeps the write inside the row.
                sees.push_back(c);
                for (int other : sees)
                    if (other >= 0 && other < clusters)
                        row[static_cast<size_t>(other >> 3)] |= static_cast<char>(1 << (other & 7));
            }
            else
            {
                // Wraps round, so the last cluster cannot see the first. There are at least two
                // leaves by now, so a cluster does not hide itself. With 10 clusters, row 8 hides
                // cluster 9 and its byte 1 becomes 0xFD.
                const int hidden = (c + 1) % clusters;
                row[static_cast<size_t>(hidden >> 3)] = static_cast<char>(0xFF & ~(1 << (hidden & 7)));
            }
            vis += row;
        }
        lumps.push_back({LUMP_VISIBILITY, vis});
    }
    std::string entities = map.entities;
    // The closing zero belongs to the lump and counts in its length.
    entities.push_back(0);
    lumps.push_back({LUMP_ENTITIES, entities});
    if (version >= 15 && !map.lights.empty())
        lumps.push_back({LUMP_PRIMARY_LIGHTS, BspTest_PrimaryLightLump(version, map.lights)});
    return lumps;
}

// Both steps need the same version, as it decides the record layouts as well as the header.
std::string BspTest_MapFile(const BspTestMap &map, uint32_t version)
{
    return BspTest_BuildFile(version, BspTest_MapLumps(map, version));
}

// ---------------------------------------------------------------------------
// Ready-made maps

void BspTest_AddStandardMaterials(BspTestMap &map)
{
    // Brushes name materials by position, and the maps below use 0 for solid and 1 for clip, so
    // these go into an empty list and keep this order.
    map.materials.push_back({"solid", 0x100000, 0x1});
    map.materials.push_back({"clip", 0, 0x10000});
    map.materials.push_back({"water", 0x200000, 0x20});
}

static void AddBox(BspTestMap &map, float x0, float y0, float z0, float x1, float y1, float z1, int material)
{
    BspTestBrush brush{{x0, y0, z0}, {x1, y1, z1}, material, {}};
    map.brushes.push_back(brush);
}

// A closed room, 1024 by 1024 by 256 inside, with walls 16 thick. The x walls run the full outer
// depth and the y walls fit between them, so the brushes meet without overlapping.
BspTestMap BspTest_BoxRoom()
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    AddBox(map, -528, -528, -16, 528, 528, 0, 0);   // floor
    AddBox(map, -528, -528, 256, 528, 528, 272, 0); // ceiling
    AddBox(map, -528, -528, 0, -512, 528, 256, 0);  // -x wall
    AddBox(map, 512, -528, 0, 528, 528, 256, 0);    // +x wall
    AddBox(map, -512, -528, 0, 512, -512, 256, 0);  // -y wall
    AddBox(map, -512, 512, 0, 512, 528, 256, 0);    // +y wall
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    // Six brushes exceed this limit, so the tree gets real splits instead of a single leaf.
    map.leafBrushLimit = 2;
    return map;
}

BspTestMap BspTest_Ramp()
{
    BspTestMap map = BspTest_BoxRoom();
    const float s = 1.0f / std::sqrt(5.0f);
    // The plane -x + 2z = 0, scaled to unit length by the root of 5. The surface rises from z = 0
    // at x = 0 to z = 128 at x = 256, the top edge of the box it cuts.
    const int plane = BspTest_AddPlane(map, -s, 0.0f, 2.0f * s, 0.0f);
    BspTestBrush ramp{{0, -64, 0}, {256, 64, 128}, 0, {{plane, 0}}};
    map.brushes.push_back(ramp);
    // Counted again so that the ramp joins the world.
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    return map;
}

BspTestMap BspTest_InlineModel()
{
    BspTestMap map = BspTest_BoxRoom();
    AddBox(map, -32, -32, 0, 32, 32, 64, 0);
    // The box was added after the world was counted, so it is brush 6 and belongs to this model
    // alone; worldBrushCount stays at 6.
    map.models.push_back({map.worldBrushCount, 1});
    return map;
}

BspTestMap BspTest_RandomBrushes(int count, uint32_t seed)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    // Seed 0 is replaced by 1, so both give the same map. The same count and seed repeat the same
    // brushes.
    uint32_t state = seed ? seed : 1;
    const auto next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits over 2 to the power 24 give a fraction from 0 to just under 1, which a
        // float holds exactly.
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    const float bevel = 1.0f / std::sqrt(2.0f);
    for (int i = 0; i < count; i++)
    {
        // Each value has its own declarator, which fixes the order of the draws. Reordering them
        // or adding one changes every map made from a given seed.
        const float x = std::floor(next(-4096, 4096)), y = std::floor(next(-4096, 4096)), z = std::floor(next(0, 1024));
        const float sx = std::floor(next(8, 128)), sy = std::floor(next(8, 128)), sz = std::floor(next(8, 128));
        BspTestBrush brush{{x, y, z}, {x + sx, y + sy, z + sz}, i % 7 == 0 ? 1 : 0, {}};
        if (i % 5 == 0)
        {
            // Cut the +x +y edge: the plane passes a quarter of the way in from the corner.
            const float d = bevel * (x + sx + y + sy) - bevel * 0.25f * std::min(sx, sy);
            // For a box of 40 by 80 at the origin the corner sum is 120 and a quarter of the
            // shorter side is 10. The plane is then x + y = 110, which cuts 10 units off each side
            // at the corner.
            brush.sides.push_back({BspTest_AddPlane(map, bevel, bevel, 0.0f, d), 0});
        }
        map.brushes.push_back(brush);
    }
    map.worldBrushCount = count;
    return map;
}

// ---------------------------------------------------------------------------
// Terrain

namespace
{

void SetTreeBounds(BspTestTerrainTree &tree, const float mins[3], const float maxs[3])
{
    for (int i = 0; i < 3; i++)
    {
        // A little slack: the bounds only cull.
        tree.origin[i] = (mins[i] + maxs[i]) * 0.5f;
        // Flat terrain would otherwise have no height at all: with both bounds at 64 the half size
        // becomes 1.
        tree.halfSize[i] = (maxs[i] - mins[i]) * 0.5f + 1.0f;
    }
}

void AddToBounds(const float *p, float mins[3], float maxs[3])
{
    for (int i = 0; i < 3; i++)
    {
        mins[i] = std::min(mins[i], p[i]);
        maxs[i] = std::max(maxs[i], p[i]);
    }
}

void SetWalkable(BspTestMap &map, int tri, bool walkable)
{
    // Three bits per triangle, rounded up to whole bytes: 8 triangles have 24 indices and take 3
    // bytes. The triangles must be in the map before this call, or their bits may lie past the
    // end.
    map.walkableEdges.resize((3 * map.terrainTris.size() / 3 + 7) / 8, 0);
    for (int k = 0; k < 3; k++)
    {
        const int bit = 3 * tri + k;
        // Bits are set here but not cleared; a triangle that is not walkable relies on the zeros
        // from the resize.
        if (walkable)
            map.walkableEdges[static_cast<size_t>(bit >> 3)] |= static_cast<uint8_t>(1 << (bit & 7));
    }
}

} // namespace

// Adds one partition and a childless tree around it, and returns the tree's index. The triangles,
// vertices and borders it names must be in the map already, since the bounds are taken from them.
int BspTest_AddTerrainPartitionTree(BspTestMap &map, int firstTri, int triCount, int firstBorder, int borderCount,
                                    int material)
{
    float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
    for (int t = firstTri; t < firstTri + triCount; t++)
        for (int k = 0; k < 3; k++)
            AddToBounds(map.terrainVerts[map.terrainTris[static_cast<size_t>(3 * t + k)]].data(), mins, maxs);
    for (int b = firstBorder; b < firstBorder + borderCount; b++)
    {
        const BspTestBorder &border = map.borders[static_cast<size_t>(b)];
        for (float s : {border.start, border.start + border.length})
        {
            // An end of the border: distEq[2] along the normal, then s along the normal turned by
            // a quarter. With distEq (1, 0, 32) and s = 10 this is x = 32, y = -10. The height is
            // zBase at start and changes by zSlope per unit.
            const float p[3] = {border.distEq[0] * border.distEq[2] + s * border.distEq[1],
                                border.distEq[1] * border.distEq[2] - s * border.distEq[0],
                                border.zBase + border.zSlope * (s - border.start)};
            AddToBounds(p, mins, maxs);
        }
    }
    map.partitions.push_back({firstTri, triCount, firstBorder, borderCount});
    BspTestTerrainTree tree{};
    SetTreeBounds(tree, mins, maxs);
    tree.material = material;
    tree.childCount = 0;
    tree.firstChildOrPartition = static_cast<uint32_t>(map.partitions.size() - 1);
    map.terrainTrees.push_back(tree);
    return static_cast<int>(map.terrainTrees.size()) - 1;
}

// Adds a grid of cells as one parent tree with a child per row, and returns the parent's index.
// heights needs (cellsX + 1) * (cellsY + 1) values, x running fastest. A row becomes one partition
// of 2 * cellsX triangles, so the byte-sized count limits cellsX to 127.
int BspTest_AddTerrainPatch(BspTestMap &map, float x0, float y0, float cell, int cellsX, int cellsY,
                            const std::vector<float> &heights, int material, bool walkable)
{
    const int firstVert = static_cast<int>(map.terrainVerts.size());
    for (int j = 0; j <= cellsY; j++)
        for (int i = 0; i <= cellsX; i++)
            map.terrainVerts.push_back(
                {x0 + cell * static_cast<float>(i), y0 + cell * static_cast<float>(j),
                 heights[static_cast<size_t>((cellsX + 1) * j + i)]});
    // Indices are 16 bits wide, so all terrain vertices of a map together must fit in 65536.
    const auto vert = [&](int i, int j) { return static_cast<uint16_t>(firstVert + (cellsX + 1) * j + i); };

    const int root = static_cast<int>(map.terrainTrees.size());
    // The parent's place is taken before the rows are added, which puts the rows side by side from
    // root + 1, as a first child and a count require.
    map.terrainTrees.push_back({});
    float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
    for (int j = 0; j < cellsY; j++)
    {
        const int firstTri = static_cast<int>(map.terrainTris.size() / 3);
        for (int i = 0; i < cellsX; i++)
        {
            // Wound so that the face normal (A - C) x (A - B) points up.
            map.terrainTris.insert(map.terrainTris.end(), {vert(i, j), vert(i + 1, j + 1), vert(i + 1, j)});
            map.terrainTris.insert(map.terrainTris.end(), {vert(i, j), vert(i, j + 1), vert(i + 1, j + 1)});
        }
        const int triCount = 2 * cellsX;
        for (int t = firstTri; t < firstTri + triCount; t++)
            SetWalkable(map, t, walkable);
        const int tree = BspTest_AddTerrainPartitionTree(map, firstTri, triCount, 0, 0, material);
        const BspTestTerrainTree &row = map.terrainTrees[static_cast<size_t>(tree)];
        for (int i = 0; i < 3; i++)
        {
            // Takes in the row's slack as well, and the parent adds its own. For a patch flat at
            // 64 the rows reach from 63 to 65 and the parent from 62 to 66.
            mins[i] = std::min(mins[i], row.origin[i] - row.halfSize[i]);
            maxs[i] = std::max(maxs[i], row.origin[i] + row.halfSize[i]);
        }
    }
    // Looked up by index after the loop, because adding rows may have moved the array.
    BspTestTerrainTree &top = map.terrainTrees[static_cast<size_t>(root)];
    SetTreeBounds(top, mins, maxs);
    top.material = material;
    top.childCount = cellsY;
    top.firstChildOrPartition = static_cast<uint32_t>(root + 1);
    return root;
}

BspTestMap BspTest_TerrainRoom()
{
    BspTestMap map = BspTest_BoxRoom();
    // Two by two cells need three by three heights.
    const std::vector<float> heights(9, 64.0f);
    BspTest_AddTerrainPatch(map, -128, -128, 128, 2, 2, heights, 0, false);
    // The patch added three trees, but only the parent at 0 is a world tree; the two rows are
    // reached through it.
    map.worldTerrainTreeCount = 1;
    return map;
}
