// The per-leaf brush trees of the collision loader against the same trees
// built by scanning the whole list for every split candidate: node for node
// (axis, counts, contents, the bits of dist and range, child offsets, leaf
// ranges) and the final brush order, on random and adversarial brush sets.
#include "tests/collision/cm_test_fixture.h"
#include "tests/support/cm_brushtree_oracle.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <numeric>
#include <sstream>

namespace
{

class CmBrushTree : public CollisionTest
{
};

// The writer's generator: a fixed sequence for a seed.
struct Lcg
{
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    float Pick(const std::vector<float> &values)
    {
        return values[static_cast<size_t>(Below(static_cast<int>(values.size())))];
    }
};

// A map whose leaf 0 lists the given entries of its brushes.
BspTestMap OneLeafMap(std::vector<BspTestBrush> brushes, std::vector<int> list)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    map.brushes = std::move(brushes);
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    map.leafBrushes = std::move(list);
    map.leaves.push_back({0, static_cast<int>(map.leafBrushes.size())});
    return map;
}

std::vector<int> InOrder(int count)
{
    std::vector<int> list(static_cast<size_t>(count));
    std::iota(list.begin(), list.end(), 0);
    return list;
}

// count boxes with integer corners in [-range, range], sides 1 to size.
std::vector<BspTestBrush> RandomBoxes(Lcg &rng, int count, int range, int size)
{
    std::vector<BspTestBrush> brushes;
    for (int i = 0; i < count; i++)
    {
        BspTestBrush brush{{}, {}, rng.Below(3), {}};
        for (int axis = 0; axis < 3; axis++)
        {
            brush.mins[axis] = static_cast<float>(rng.Below(2 * range + 1) - range);
            brush.maxs[axis] = brush.mins[axis] + static_cast<float>(1 + rng.Below(size));
        }
        brushes.push_back(brush);
    }
    return brushes;
}

// count brushes whose bounds are each drawn from values: flat and inverted
// ones come with the rest.
std::vector<BspTestBrush> DrawnBrushes(Lcg &rng, int count, const std::vector<float> &values)
{
    std::vector<BspTestBrush> brushes;
    for (int i = 0; i < count; i++)
    {
        BspTestBrush brush{{}, {}, rng.Below(3), {}};
        for (int axis = 0; axis < 3; axis++)
        {
            brush.mins[axis] = rng.Pick(values);
            brush.maxs[axis] = rng.Pick(values);
        }
        brushes.push_back(brush);
    }
    return brushes;
}

std::vector<int> Shuffled(Lcg &rng, std::vector<int> list)
{
    for (size_t i = list.size() - 1; i > 0; i--)
        std::swap(list[i], list[static_cast<size_t>(rng.Below(static_cast<int>(i) + 1))]);
    return list;
}

BspTestMap RandomBoxesMap(Lcg &rng) { return OneLeafMap(RandomBoxes(rng, 400, 1024, 256), InOrder(400)); }

BspTestMap ThousandsOfBoxesMap(Lcg &rng) { return OneLeafMap(RandomBoxes(rng, 2500, 4096, 128), InOrder(2500)); }

BspTestMap IdenticalBrushesMap(Lcg &rng)
{
    std::vector<BspTestBrush> brushes = RandomBoxes(rng, 60, 64, 32);
    brushes.resize(260, brushes[0]);
    return OneLeafMap(brushes, Shuffled(rng, InOrder(260)));
}

BspTestMap RepeatedEntriesMap(Lcg &rng)
{
    std::vector<int> list;
    for (int i = 0; i < 300; i++)
        list.push_back(rng.Below(100));
    return OneLeafMap(RandomBoxes(rng, 100, 128, 64), list);
}

BspTestMap FlatAndInvertedMap(Lcg &rng)
{
    std::vector<float> values;
    for (int v = 0; v <= 32; v += 4)
        values.push_back(static_cast<float>(v));
    std::vector<BspTestBrush> brushes = DrawnBrushes(rng, 200, values);
    std::vector<BspTestBrush> boxes = RandomBoxes(rng, 200, 32, 8);
    brushes.insert(brushes.end(), boxes.begin(), boxes.end());
    return OneLeafMap(brushes, InOrder(400));
}

// Cubes of 16 on a grid, sharing faces, and slabs across them.
BspTestMap CoincidentFacesMap(Lcg &rng)
{
    std::vector<BspTestBrush> brushes;
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            for (int z = 0; z < 4; z++)
                brushes.push_back({{16.0f * x, 16.0f * y, 16.0f * z}, {16.0f * x + 16, 16.0f * y + 16, 16.0f * z + 16},
                                   (x + y + z) % 3, {}});
    for (int i = 0; i < 20; i++)
    {
        const float at = 16.0f * static_cast<float>(rng.Below(8));
        brushes.push_back({{at, 0, 0}, {at + 32, 128, 64}, 1, {}});
    }
    return OneLeafMap(brushes, InOrder(static_cast<int>(brushes.size())));
}

// Bounds of -0 and 0 side by side: the scan keeps the first listed of equal
// extremes, and the midpoint of -0 and -0 is -0.
BspTestMap SignedZerosMap(Lcg &rng)
{
    return OneLeafMap(DrawnBrushes(rng, 400, {-2, -1, -0.0f, 0.0f, 1, 2}), InOrder(400));
}

// The largest and smallest finite floats: midpoints and gaps overflow.
BspTestMap HugeCoordinatesMap(Lcg &rng)
{
    const std::vector<float> values = {-FLT_MAX, -3e38f, -1e30f, -FLT_TRUE_MIN, -0.0f, 0.0f,
                                       FLT_TRUE_MIN, FLT_MIN, 1e30f, 3e38f, FLT_MAX};
    std::vector<BspTestBrush> brushes = DrawnBrushes(rng, 300, values);
    for (BspTestBrush &brush : brushes)
        for (int axis = 0; axis < 3; axis++)
            if (brush.mins[axis] > brush.maxs[axis] && rng.Below(2))
                std::swap(brush.mins[axis], brush.maxs[axis]);
    return OneLeafMap(brushes, InOrder(300));
}

// Boxes inside boxes, which no split separates, beside groups that split.
BspTestMap NestedAndApartMap(Lcg &rng)
{
    std::vector<BspTestBrush> brushes;
    for (int i = 1; i <= 60; i++)
        brushes.push_back({{-8.0f * i, -8.0f * i, -8.0f * i}, {8.0f * i, 8.0f * i, 8.0f * i}, i % 3, {}});
    for (BspTestBrush &box : RandomBoxes(rng, 120, 256, 16))
    {
        box.mins[0] += 2000;
        box.maxs[0] += 2000;
        brushes.push_back(box);
    }
    return OneLeafMap(brushes, InOrder(static_cast<int>(brushes.size())));
}

// Three rows of boxes growing by half at each step, one row along each axis:
// each split takes a few boxes off the end of a row, so the tree reaches the
// depth at which the build stops splitting.
BspTestMap DeepRowsMap(Lcg &rng)
{
    std::vector<BspTestBrush> brushes;
    for (int axis = 0; axis < 3; axis++)
        for (float at = 1; at < 1e38f; at *= 1.5f)
        {
            BspTestBrush brush{{0, 0, 0}, {1, 1, 1}, axis, {}};
            brush.mins[axis] = at;
            brush.maxs[axis] = at * 1.01f;
            brushes.push_back(brush);
        }
    return OneLeafMap(brushes, Shuffled(rng, InOrder(static_cast<int>(brushes.size()))));
}

std::string Bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    std::ostringstream out;
    out << f << " (0x" << std::hex << bits << ")";
    return out.str();
}

// Levels of the tree from node k of nodes down.
int TreeDepth(const std::vector<LeafBrushNode> &nodes, size_t k)
{
    const LeafBrushNode &node = nodes[k];
    if (!node.childOffset[0] && !node.childOffset[1])
        return 1;
    int depth = std::max(TreeDepth(nodes, k + node.childOffset[0]), TreeDepth(nodes, k + node.childOffset[1]));
    if (node.leafBrushCount == -1)
        depth = std::max(depth, TreeDepth(nodes, k + 1));
    return depth + 1;
}

// The first difference between the loaded tree at root over list and the
// reference tree over its own list, or "" when they are the same.
std::string TreeDifference(int root, const uint16_t *list, const std::vector<LeafBrushNode> &want,
                           const uint16_t *wantList, int count)
{
    if (static_cast<size_t>(root) + want.size() > cm.leafBrushNodeCount)
        return "the loaded tree is shorter than the reference";
    for (size_t k = 0; k < want.size(); k++)
    {
        const LeafBrushNode &got = cm.leafBrushNodes[static_cast<size_t>(root) + k];
        const LeafBrushNode &ref = want[k];
        std::ostringstream at;
        at << "node " << k << ": ";
        if (got.axis != ref.axis || got.leafBrushCount != ref.leafBrushCount || got.contents != ref.contents)
            return at.str() + "axis, brush count or contents differ";
        if (got.childOffset[0] != ref.childOffset[0] || got.childOffset[1] != ref.childOffset[1])
            return at.str() + "child offsets differ";
        if (std::memcmp(&got.range, &ref.range, sizeof(float)) != 0)
            return at.str() + "range " + Bits(got.range) + " != " + Bits(ref.range);
        const bool leaf = !ref.childOffset[0] && !ref.childOffset[1];
        if (leaf && got.brushes - list != ref.brushes - wantList)
            return at.str() + "the leaf's brushes start elsewhere";
        if (!leaf && std::memcmp(&got.dist, &ref.dist, sizeof(float)) != 0)
            return at.str() + "dist " + Bits(got.dist) + " != " + Bits(ref.dist);
    }
    if (std::memcmp(list, wantList, sizeof(uint16_t) * static_cast<size_t>(count)) != 0)
        return "the brush lists end in different orders";
    return "";
}

TEST_F(CmBrushTree, EveryNodeMatchesTheTreeOfAFullScan)
{
    using MakeMap = BspTestMap (*)(Lcg &);
    const struct
    {
        const char *name;
        MakeMap make;
        int depth; // of the tree when it is to be checked, else 0
    } cases[] = {
        {"random boxes", RandomBoxesMap, 0},
        {"thousands of boxes", ThousandsOfBoxesMap, 0},
        {"identical brushes", IdenticalBrushesMap, 0},
        {"repeated entries", RepeatedEntriesMap, 0},
        {"flat and inverted brushes", FlatAndInvertedMap, 0},
        {"coincident faces", CoincidentFacesMap, 0},
        {"signed zeros", SignedZerosMap, 0},
        {"huge coordinates", HugeCoordinatesMap, 0},
        {"nested and apart", NestedAndApartMap, 0},
        {"deep rows", DeepRowsMap, 129}, // the root, then 128 levels of splits
    };
    for (const auto &c : cases)
    {
        for (uint32_t seed : {1u, 2u, 3u})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            Lcg rng{seed};
            const BspTestMap map = c.make(rng);
            ASSERT_TRUE(Load(map)) << error;
            ASSERT_NE(cm.leafs[0].leafBrushNode, 0);
            const int count = static_cast<int>(map.leafBrushes.size());
            std::vector<uint16_t> wantList(map.leafBrushes.begin(), map.leafBrushes.end());
            const std::vector<LeafBrushNode> want = CmTest_BuildLeafBrushTreeByScan(wantList.data(), count);
            EXPECT_EQ(TreeDifference(cm.leafs[0].leafBrushNode, cm.leafBrushes, want, wantList.data(), count), "");
            // The dummy, this tree and the scratch box's node: nothing else.
            EXPECT_EQ(cm.leafBrushNodeCount, want.size() + 2);
            if (c.depth)
            {
                EXPECT_EQ(TreeDepth(want, 0), c.depth);
            }
            cm.isInUse = 0; // let the next case load under the same name
        }
    }
}

TEST_F(CmBrushTree, ALeafOfEveryBrushAMapMayHaveLoads)
{
    Lcg rng{7};
    const int count = 65535;
    ASSERT_TRUE(Load(OneLeafMap(RandomBoxes(rng, count, 8192, 256), InOrder(count)))) << error;
    const int root = cm.leafs[0].leafBrushNode;
    ASSERT_NE(root, 0);
    EXPECT_EQ(cm.leafBrushNodes[root].leafBrushCount, -1); // split, with brushes across the split
    // The build reorders the list: still every brush once.
    std::vector<uint16_t> list(cm.leafBrushes, cm.leafBrushes + count);
    std::sort(list.begin(), list.end());
    for (int i = 0; i < count; i++)
        ASSERT_EQ(list[static_cast<size_t>(i)], i);
    int held = 0;
    for (uint32_t k = static_cast<uint32_t>(root); k + 1 < cm.leafBrushNodeCount; k++)
        if (cm.leafBrushNodes[k].leafBrushCount > 0)
            held += cm.leafBrushNodes[k].leafBrushCount;
    EXPECT_EQ(held, count);
}

TEST_F(CmBrushTree, TooManyBrushesThatNoSplitSeparatesAreRefused)
{
    BspTestMap map = OneLeafMap({{{0, 0, 0}, {10, 10, 10}, 0, {}}}, std::vector<int>(SHRT_MAX + 1, 0));
    EXPECT_FALSE(Load(map));
    EXPECT_NE(error.find("CMod_PartionLeafBrushes_r: leafBrushCount exceeded"), std::string::npos) << error;
    map.leafBrushes.pop_back();
    map.leaves[0].leafBrushCount = SHRT_MAX;
    EXPECT_TRUE(Load(map)) << error;
}

} // namespace
