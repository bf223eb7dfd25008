// The per-leaf brush tree by a scan of the list for every split candidate.
#include "tests/support/cm_brushtree_oracle.h"

#include "universal/com_error.h"
#include "universal/com_math.h"

#include <cfloat>
#include <climits>

namespace
{

// The loader's depth at which a tree stops splitting.
constexpr int MAX_DEPTH = 128;

// Set only while CmTest_BuildLeafBrushTreeByScan runs, so two builds must not overlap.
std::vector<LeafBrushNode> *s_nodes;

// Returns an index, not a pointer, because a later push_back may move the array.
int AppendNode()
{
    LeafBrushNode node{};
    node.dist = -FLT_MAX;
    s_nodes->push_back(node);
    return static_cast<int>(s_nodes->size()) - 1;
}

// Rates a candidate plane and moves value to the middle of the gap between the two groups it
// separates. With x ranges [0, 10] twice and [20, 30] twice, candidate 10 becomes 15 and scores 1
// * min(20 - 0, 30 - 10) = 20.
float ScoreSplit(int axis, float *value, const uint16_t *list, int count, const Vec3 mins, const Vec3 maxs)
{
    // Counts start at -1, so a side needs two brushes before n is positive. An empty side leaves
    // FLT_MAX in the midpoint, but the score is then 0 and the caller drops the value.
    int above = -1, below = -1;
    float smallestMin = FLT_MAX, largestMax = -FLT_MAX;
    for (int i = 0; i < count; i++)
    {
        const CollisionBrush *brush = &cm.brushes[list[i]];
        if (*value <= brush->mins[axis])
        {
            above++;
            smallestMin = Float_Min(smallestMin, brush->mins[axis]);
        }
        else if (*value >= brush->maxs[axis])
        {
            below++;
            largestMax = Float_Max(largestMax, brush->maxs[axis]);
        }
    }
    *value = (smallestMin + largestMax) * 0.5f;
    const int n = above < below ? above : below;
    if (n <= 0)
        return 0.0f;
    // The second factor is the smaller of the lengths by which the two children's bounds shrink.
    return static_cast<float>(n) * Float_Min(smallestMin - mins[axis], maxs[axis] - largestMax);
}

// The node keeps a pointer into the caller's list, so that list must outlive the tree and keep its
// order.
int SetLeafNode(int nodeIndex, uint16_t *list, int count)
{
    if (count > SHRT_MAX)
        Com_Error(ERR_DROP, "\x15" "CMod_PartionLeafBrushes_r: leafBrushCount exceeded");
    int contents = 0;
    for (int i = 0; i < count; i++)
        contents |= cm.brushes[list[i]].contents;
    LeafBrushNode *node = &(*s_nodes)[static_cast<size_t>(nodeIndex)];
    node->leafBrushCount = static_cast<int16_t>(count);
    node->contents = contents;
    node->brushes = list;
    return nodeIndex;
}

// Builds the subtree for list[0, count) and returns its root index. The list is reordered in place
// to straddling, above, below, so each child owns a contiguous run.
int Partition_r(uint16_t *list, int count, const Vec3 mins, const Vec3 maxs, int depth)
{
    const int nodeIndex = AppendNode();
    if (depth >= MAX_DEPTH)
        return SetLeafNode(nodeIndex, list, count);

    float bestScore = 0.0f, bestValue = 0.0f;
    int bestAxis = 0;
    for (int axis = 0; axis < 3; axis++)
    {
        for (int i = 0; i < count; i++)
        {
            const CollisionBrush *brush = &cm.brushes[list[i]];
            for (int side = 0; side < 2; side++)
            {
                float value = side ? brush->maxs[axis] : brush->mins[axis];
                const float score = ScoreSplit(axis, &value, list, count, mins, maxs);
                // The strict comparison keeps the first of equal candidates: lower axis, then list
                // order, then mins before maxs.
                if (score > bestScore)
                {
                    bestScore = score;
                    bestAxis = axis;
                    bestValue = value;
                }
            }
        }
    }
    if (!(bestScore > 0.0f))
        return SetLeafNode(nodeIndex, list, count);

    const int axis = bestAxis;
    const float dist = bestValue;
    // Counted again because dist is now the midpoint: a brush [9, 12] straddles candidate 10 but
    // lies below 15.
    int straddling = 0, above = 0, below = 0;
    for (int i = 0; i < count; i++)
    {
        const CollisionBrush *brush = &cm.brushes[list[i]];
        if (brush->mins[axis] < dist && dist < brush->maxs[axis])
            straddling++;
        else if (brush->mins[axis] >= dist)
            above++;
        else if (brush->maxs[axis] <= dist)
            below++;
    }
    if (straddling == count || above == count || below == count)
        return SetLeafNode(nodeIndex, list, count);
    // The loops below overwrite list, and the recursive calls reorder parts of it, so they read
    // from this copy.
    const std::vector<uint16_t> copy(list, list + count);

    int written = 0;
    for (int i = 0; i < count; i++)
    {
        const CollisionBrush *brush = &cm.brushes[copy[static_cast<size_t>(i)]];
        if (brush->mins[axis] < dist && dist < brush->maxs[axis])
            list[written++] = copy[static_cast<size_t>(i)];
    }
    int contents = 0;
    int16_t leafBrushCount = 0;
    if (written)
    {
        // This child is appended next, at nodeIndex + 1, so it needs no stored offset; a count of
        // -1 marks its presence.
        const int child = Partition_r(list, written, mins, maxs, depth + 1);
        leafBrushCount = -1;
        contents = (*s_nodes)[static_cast<size_t>(child)].contents;
    }

    float range = FLT_MAX;
    uint16_t childOffset[2] = {};
    for (int side = 0; side < 2; side++)
    {
        const int first = written;
        for (int i = 0; i < count; i++)
        {
            const CollisionBrush *brush = &cm.brushes[copy[static_cast<size_t>(i)]];
            // A flat brush lying exactly on dist satisfies both side tests; side 0 takes it, so it
            // is listed once.
            const bool inSide0 = brush->mins[axis] >= dist;
            const bool inSide = side == 0 ? inSide0 : !inSide0 && brush->maxs[axis] <= dist;
            if (!inSide)
                continue;
            const float gap = side == 0 ? brush->mins[axis] - dist : dist - brush->maxs[axis];
            // Range carries over from side 0 to side 1 and ends as the smallest gap on either
            // side. The bounds of side 1 may therefore be looser than its brushes, but never cut
            // into them.
            range = Float_Min(range, gap);
            list[written++] = copy[static_cast<size_t>(i)];
        }
        Vec3 childMins, childMaxs;
        Vec3_Copy(mins, childMins);
        Vec3_Copy(maxs, childMaxs);
        if (side == 0)
            childMins[axis] = dist + range;
        else
            childMaxs[axis] = dist - range;
        const int child = Partition_r(list + first, written - first, childMins, childMaxs, depth + 1);
        // Offsets are relative to this node and must fit 16 bits.
        if (child - nodeIndex > 0xFFFF)
            Com_Error(ERR_DROP, "\x15" "CMod_PartionLeafBrushes_r: child exceeded");
        childOffset[side] = static_cast<uint16_t>(child - nodeIndex);
        contents |= (*s_nodes)[static_cast<size_t>(child)].contents;
    }

    // Fetched only after the recursion, whose appends could have left an earlier pointer dangling.
    LeafBrushNode *node = &(*s_nodes)[static_cast<size_t>(nodeIndex)];
    node->axis = static_cast<uint8_t>(axis);
    node->leafBrushCount = leafBrushCount;
    node->contents = contents;
    node->dist = dist;
    node->range = range;
    node->childOffset[0] = childOffset[0];
    node->childOffset[1] = childOffset[1];
    return nodeIndex;
}

} // namespace

// The root is node 0, and an empty list gives an empty vector. The list is reordered, and the
// returned leaves point into it.
std::vector<LeafBrushNode> CmTest_BuildLeafBrushTreeByScan(uint16_t *list, int count)
{
    std::vector<LeafBrushNode> nodes;
    if (!count)
        return nodes;
    Vec3 mins, maxs;
    Bounds_Clear(mins, maxs);
    for (int i = 0; i < count; i++)
        Bounds_AddBounds(cm.brushes[list[i]].mins, cm.brushes[list[i]].maxs, mins, maxs);
    s_nodes = &nodes;
    Partition_r(list, count, mins, maxs, 0);
    s_nodes = nullptr;
    return nodes;
}
