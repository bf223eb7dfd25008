// Entity handles: references to game entities that clear themselves when the
// entity is freed. Each entity keeps a circular list of the nodes of the
// handles that name it; freeing the entity zeroes them all and gives the whole
// ring back to the free list in one step.
#include "server_game/g_local.h"

#include "universal/com_error.h"

namespace
{
struct EntHandleNode
{
    EntHandle *handle; // the handle this node belongs to
    uint16_t next;     // ring of one entity
    uint16_t prev;
};

// Node 0 is never used: a handle's node field of 0 means it has none.
EntHandleNode s_nodes[ENT_HANDLE_COUNT];
uint16_t s_listHeads[MAX_GENTITIES];
// Free node indices; the last one is handed out first.
uint16_t s_freeNodes[ENT_HANDLE_COUNT - 1];
int s_freeCount;

inline void G_PushFreeNode(uint16_t node)
{
    s_freeNodes[s_freeCount++] = node;
}
} // namespace

void G_ClearEntityHandles()
{
    for (EntHandleNode &node : s_nodes)
        node = {nullptr, 0, 0};
    // Node 1 first, then 2, and so on.
    s_freeCount = 0;
    for (int i = ENT_HANDLE_COUNT - 1; i >= 1; --i)
        G_PushFreeNode(static_cast<uint16_t>(i));
    for (uint16_t &head : s_listHeads)
        head = 0;
}

uint16_t *G_EntityHandleListHead(int entityNumber)
{
    return &s_listHeads[entityNumber];
}

// Whether a handle's node field names a node in use.
static inline bool G_NodeInUse(uint16_t node)
{
    // A node already given back is left alone: pushing it twice would hand
    // it to two handles.
    return node && node < ENT_HANDLE_COUNT && s_nodes[node].handle;
}

// Takes a node out of its entity's ring.
static inline void G_SpliceOutNode(uint16_t node, uint16_t *listHead)
{
    EntHandleNode &n = s_nodes[node];
    if (*listHead == node)
        *listHead = n.next == node ? 0 : n.next;
    s_nodes[n.prev].next = n.next;
    s_nodes[n.next].prev = n.prev;
}

void G_UnlinkEntityHandleNode(uint16_t node, uint16_t *listHead)
{
    if (!G_NodeInUse(node)) [[unlikely]]
        return;
    G_SpliceOutNode(node, listHead);
    s_nodes[node].handle = nullptr;
    G_PushFreeNode(node);
}

[[noreturn, gnu::cold]] static void G_EntityHandlesExhausted()
{
    Com_Error(ERR_DROP, "ENT_HANDLE_COUNT exceeded - increase size");
    __builtin_unreachable(); // a drop error never returns
}

// Puts a node for handle into an entity's ring: alone as its head, or right
// after the head.
static inline void G_InsertNode(uint16_t node, EntHandle *handle, uint16_t *listHead)
{
    EntHandleNode &n = s_nodes[node];
    n.handle = handle;
    if (!*listHead)
    {
        n.next = n.prev = node;
        *listHead = node;
        return;
    }
    EntHandleNode &head = s_nodes[*listHead];
    n.prev = *listHead;
    n.next = head.next;
    s_nodes[head.next].prev = node;
    head.next = node;
}

// Inlined into G_SetEntityHandle, the path every handle change takes.
static inline uint16_t G_LinkNode(EntHandle *handle, uint16_t *listHead)
{
    if (!s_freeCount) [[unlikely]]
        G_EntityHandlesExhausted();
    const uint16_t node = s_freeNodes[--s_freeCount];
    G_InsertNode(node, handle, listHead);
    return node;
}

uint16_t G_LinkEntityHandleNode(EntHandle *handle, uint16_t *listHead)
{
    return G_LinkNode(handle, listHead);
}

void G_SetEntityHandle(EntHandle *handle, gentity *entity)
{
    const uint16_t number = entity ? static_cast<uint16_t>(G_EntityNumber(entity) + 1) : 0;
    if (handle->number == number)
        return;
    if (handle->number && entity && G_NodeInUse(handle->node))
    {
        // Retargeted: the node given back would be the next one taken, so
        // it moves straight from the old ring to the new one.
        G_SpliceOutNode(handle->node, &s_listHeads[handle->number - 1]);
        G_InsertNode(handle->node, handle, &s_listHeads[number - 1]);
        handle->number = number;
        return;
    }
    if (handle->number)
        G_UnlinkEntityHandleNode(handle->node, &s_listHeads[handle->number - 1]);
    if (!entity)
    {
        *handle = {0, 0};
        return;
    }
    handle->node = G_LinkNode(handle, &s_listHeads[number - 1]);
    handle->number = number;
}

gentity *G_EntityHandleTarget(const EntHandle *handle)
{
    return handle->number ? &g_entities[handle->number - 1] : nullptr;
}

bool G_EntityHandleIsSet(const EntHandle *handle)
{
    return handle->number != 0;
}

void G_ReleaseAllEntityHandles(uint16_t *listHead)
{
    const uint16_t first = *listHead;
    if (!first)
        return;
    *listHead = 0;
    // From the ring's last node back to its first, so the first ends on top.
    uint16_t node = s_nodes[first].prev;
    for (;;)
    {
        EntHandleNode &n = s_nodes[node];
        *n.handle = {0, 0};
        n.handle = nullptr;
        G_PushFreeNode(node);
        if (node == first)
            break;
        node = n.prev;
    }
}

int G_FreeEntityHandleCount()
{
    return s_freeCount;
}
