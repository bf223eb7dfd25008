// The triangles of one vertex list of a model surface whose collision-tree
// leaves overlap a box, walked breadth first through small rings of pending
// work. Trees come from files: every index is checked against its table and
// the walk visits at most the tree's node count, so a cyclic tree ends.
// When the ring of node ranges is full, its oldest range is walked at once,
// depth first on a stack of its own, so no ring ever has to take more than it
// holds and the walk never nests deeper than its rings' chain.
#include "animation/xmodel.h"

#include "renderer/scene/r_model_surface.h"

#include <cmath>

constexpr int XSURF_NODE_RING = 64;
constexpr int XSURF_SMALL_RING = 4;
// Node ranges pending in a depth-first walk of a range taken out of the full
// node ring: a tree needs about its height times its children per node; a
// malformed tree that needs more ends the walk.
constexpr int XSURF_NODE_STACK = 256;
constexpr float XSURF_QUANT_LIMIT = 1000000.0f;

struct XSurfRange
{
    int first;
    int count;
};

template <typename T, int N>
struct XSurfRing
{
    T items[N];
    int head = 0;
    int count = 0;
    bool Full() const { return count == N; }
    void Push(const T &item) { items[(head + count++) % N] = item; }
    T Pop()
    {
        const T item = items[head];
        head = (head + 1) % N;
        --count;
        return item;
    }
};

struct XSurfWalk
{
    const XSurface *surf;
    const XRigidVertList *list;
    const XSurfaceCollisionTree *tree;
    int qmins[3];
    int qmaxs[3];
    XModelTriangleCallback callback;
    void *user;
    uint32_t visited;
    bool stopped;
    bool broken;
    XSurfRing<XSurfRange, XSURF_NODE_RING> nodes;
    XSurfRing<XSurfRange, XSURF_SMALL_RING> leaves;
    XSurfRing<XSurfRange, XSURF_SMALL_RING> triRanges;
    XSurfRing<int, XSURF_SMALL_RING> tris;
};

static bool XSurf_Going(const XSurfWalk *w)
{
    return !w->stopped && !w->broken;
}

static void XSurf_Triangle(XSurfWalk *w, int tri)
{
    const XSurface *surf = w->surf;
    const uint16_t *v = &surf->triIndices[tri * 3];
    if (v[0] >= surf->vertCount || v[1] >= surf->vertCount || v[2] >= surf->vertCount)
        return;
    if (!w->callback(w->user, &surf->verts[v[0]], &surf->verts[v[1]], &surf->verts[v[2]]))
        w->stopped = true;
}

// Each push into a ring of four makes room first by processing the ring's
// oldest entry (which feeds only the rings after it).
template <typename Ring, typename Item, typename Fn>
static void XSurf_Push(XSurfWalk *w, Ring &ring, const Item &item, Fn &&process)
{
    if (ring.Full())
        process(w, ring.Pop());
    if (XSurf_Going(w))
        ring.Push(item);
}

static void XSurf_ProcessTriangle(XSurfWalk *w, int tri)
{
    XSurf_Triangle(w, tri);
}

static void XSurf_ProcessTriRange(XSurfWalk *w, XSurfRange range)
{
    for (int t = range.first; t < range.first + range.count && XSurf_Going(w); ++t)
    {
        if (t < w->surf->triCount)
            XSurf_Push(w, w->tris, t, XSurf_ProcessTriangle);
    }
}

static void XSurf_ProcessLeafRange(XSurfWalk *w, XSurfRange range)
{
    const XSurfaceCollisionTree *tree = w->tree;
    if (range.first < 0 || static_cast<uint32_t>(range.first + range.count) > tree->leafCount)
        return;
    for (int l = range.first; l < range.first + range.count && XSurf_Going(w); ++l)
    {
        const int entry = tree->leafs[l].triangleBeginIndex;
        // Leaf values count from the vertex list's first triangle.
        const XSurfRange tris = entry < 0x8000 ? XSurfRange{entry + w->list->triOffset, 1}
                                               : XSurfRange{entry - 0x8000 + w->list->triOffset, 2};
        XSurf_Push(w, w->triRanges, tris, XSurf_ProcessTriRange);
    }
}

// Tests the nodes of a range against the box: an overlapping leaf range joins
// the leaf ring, the children of an overlapping inner node go to takeChildren.
template <typename Fn>
static void XSurf_TestNodes(XSurfWalk *w, XSurfRange range, Fn &&takeChildren)
{
    const XSurfaceCollisionTree *tree = w->tree;
    if (range.first < 0 || static_cast<uint32_t>(range.first + range.count) > tree->nodeCount)
        return;
    for (int n = range.first; n < range.first + range.count && XSurf_Going(w); ++n)
    {
        if (++w->visited > tree->nodeCount)
        {
            w->broken = true;
            return;
        }
        const XSurfaceCollisionNode *node = &tree->nodes[n];
        bool overlaps = true;
        for (int i = 0; i < 3; ++i)
        {
            if (w->qmaxs[i] < node->mins[i] || node->maxs[i] < w->qmins[i])
                overlaps = false;
        }
        if (!overlaps)
            continue;
        if (node->childCount >= 0x8000)
            XSurf_Push(w, w->leaves, XSurfRange{node->childBeginIndex, node->childCount - 0x8000},
                       XSurf_ProcessLeafRange);
        else if (node->childCount)
            takeChildren(XSurfRange{node->childBeginIndex, node->childCount});
    }
}

// The whole subtree of a range, depth first.
static void XSurf_WalkNodeRangeAtOnce(XSurfWalk *w, XSurfRange range)
{
    XSurfRange stack[XSURF_NODE_STACK];
    int pending = 0;
    stack[pending++] = range;
    while (pending && XSurf_Going(w))
    {
        XSurf_TestNodes(w, stack[--pending], [&](XSurfRange children) {
            if (pending == XSURF_NODE_STACK)
                w->broken = true;
            else
                stack[pending++] = children;
        });
    }
}

static void XSurf_ProcessNodeRange(XSurfWalk *w, XSurfRange range)
{
    XSurf_TestNodes(w, range, [&](XSurfRange children) {
        if (w->nodes.Full())
            XSurf_WalkNodeRangeAtOnce(w, w->nodes.Pop());
        if (XSurf_Going(w))
            w->nodes.Push(children);
    });
}

static int XSurf_Quantise(float value, float trans, float scale, float bias)
{
    float q = (value + trans) * scale + bias;
    if (!(q >= -XSURF_QUANT_LIMIT))
        q = -XSURF_QUANT_LIMIT;
    if (q > XSURF_QUANT_LIMIT)
        q = XSURF_QUANT_LIMIT;
    return static_cast<int>(q);
}

bool XModel_SurfaceTrianglesInBox(const XSurface *surf, int vertListIndex, const float *mins, const float *maxs,
                                  XModelTriangleCallback callback, void *user)
{
    if (!surf || vertListIndex < 0 || static_cast<uint32_t>(vertListIndex) >= surf->vertListCount)
        return true;
    const XRigidVertList *list = &surf->vertList[vertListIndex];
    const XSurfaceCollisionTree *tree = list->collisionTree;
    if (!tree || !tree->nodeCount)
        return true;
    XSurfWalk walk = {};
    XSurfWalk *w = &walk;
    w->surf = surf;
    w->list = list;
    w->tree = tree;
    w->callback = callback;
    w->user = user;
    for (int i = 0; i < 3; ++i)
    {
        w->qmins[i] = XSurf_Quantise(mins[i], tree->trans[i], tree->scale[i], -0.5f);
        w->qmaxs[i] = XSurf_Quantise(maxs[i], tree->trans[i], tree->scale[i], 0.5f);
    }
    w->nodes.Push(XSurfRange{0, 1});
    while (w->nodes.count && XSurf_Going(w))
        XSurf_ProcessNodeRange(w, w->nodes.Pop());
    while (w->leaves.count && XSurf_Going(w))
        XSurf_ProcessLeafRange(w, w->leaves.Pop());
    while (w->triRanges.count && XSurf_Going(w))
        XSurf_ProcessTriRange(w, w->triRanges.Pop());
    while (w->tris.count && XSurf_Going(w))
        XSurf_ProcessTriangle(w, w->tris.Pop());
    return !w->stopped;
}
