// Script parse tree: the node arena and the node and list constructors.
#include "script/scr_parsetree.h"

#include "universal/com_memory.h"

#include <cassert>
#include <cstddef>

// Carves the parse tree's nodes, lists and list elements from one module-wide arena.
// Scr_InitAllocNode must run before any constructor, and Scr_ShutdownAllocNode drops all those
// records together, so pointers to them die with it. Lists are chains of elements that grow at the
// tail or at the head.
static UserHunk *s_nodeArena;

// Static rather than in the arena, so it outlives every compile; being shared, it must not be
// modified.
static ScrParseNode s_nullNode = {SCR_NODE_NULL, 0, {}};

ScrParseNode *Scr_NullNode()
{
    return &s_nullNode;
}

void Scr_InitAllocNode()
{
    if (s_nodeArena)
        Scr_ShutdownAllocNode();
    s_nodeArena = Hunk_CreateUserArena(SCR_NODE_ARENA_BLOCK_SIZE, "Scr_InitAllocNode", false, 0);
}

void Scr_ShutdownAllocNode()
{
    if (!s_nodeArena)
        return;
    Hunk_DestroyUserArena(s_nodeArena);
    // Cleared so that a second shutdown does nothing and Scr_NodeArenaOpen reports false.
    s_nodeArena = nullptr;
}

bool Scr_NodeArenaOpen()
{
    return s_nodeArena != nullptr;
}

static void *Scr_AllocNodeBytes(size_t size)
{
    assert(s_nodeArena && "nodes are made only while the node arena is open");
    return Hunk_UserAlloc(s_nodeArena, static_cast<int>(size), alignof(ScrParseNode *));
}

ScrParseNode *Scr_NewNode(int kind, int wordCount, const ScrNodeWord *words)
{
    assert(wordCount >= 0 && wordCount <= 8);
    // Room for one word is kept even when wordCount is 0, so w[0] can be read; with 8-byte words,
    // three words take 8 + 24 = 32 bytes.
    const size_t size = offsetof(ScrParseNode, w) + sizeof(ScrNodeWord) * static_cast<size_t>(wordCount > 0 ? wordCount : 1);
    ScrParseNode *node = static_cast<ScrParseNode *>(Scr_AllocNodeBytes(size));
    node->kind = kind;
    node->wordCount = wordCount;
    for (int i = 0; i < wordCount; ++i)
        node->w[i] = words[i];
    if (wordCount == 0)
        node->w[0].block = nullptr;
    return node;
}

static ScrListElem *Scr_NewListElem(ScrNodeWord value, int pos)
{
    ScrListElem *e = static_cast<ScrListElem *>(Scr_AllocNodeBytes(sizeof(ScrListElem)));
    e->value = value;
    e->pos = pos;
    e->next = nullptr;
    return e;
}

ScrNodeList *Scr_ListNew(ScrNodeWord firstValue, int pos)
{
    ScrNodeList *list = static_cast<ScrNodeList *>(Scr_AllocNodeBytes(sizeof(ScrNodeList)));
    list->first = Scr_NewListElem(firstValue, pos);
    // last starts at the dummy, so Scr_ListAppend needs no empty-list case.
    list->last = list->first;
    return list;
}

void Scr_ListAppend(ScrNodeList *list, ScrNodeWord value, int pos)
{
    ScrListElem *e = Scr_NewListElem(value, pos);
    list->last->next = e;
    list->last = e;
}

ScrPrependList *Scr_PrependListNew()
{
    ScrPrependList *cell = static_cast<ScrPrependList *>(Scr_AllocNodeBytes(sizeof(ScrPrependList)));
    cell->first = nullptr;
    return cell;
}

void Scr_ListPrepend(ScrNodeWord value, int pos, ScrPrependList *cell)
{
    ScrListElem *e = Scr_NewListElem(value, pos);
    // Linking before the old head reverses the order: adding a, b, c leaves c, b, a.
    e->next = cell->first;
    cell->first = e;
}

int Scr_ListCount(const ScrNodeList *list)
{
    // Counting starts past the dummy, so a list fresh from Scr_ListNew gives 0.
    int n = 0;
    for (const ScrListElem *e = Scr_ListFirstItem(list); e; e = e->next)
        ++n;
    return n;
}

int Scr_PrependCount(const ScrPrependList *list)
{
    int n = 0;
    for (const ScrListElem *e = list->first; e; e = e->next)
        ++n;
    return n;
}
