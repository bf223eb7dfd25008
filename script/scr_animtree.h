// Animation trees: the animation names loaded script code refers to through
// "#using_animtree" and %name, the tree files "animtrees/%s.atr" that define
// them, pruned to what is used and built into tree definitions of the
// animation system, and the reference sites patched with the resolved
// values. Owns the tree registry and the per-user tree lists.
#pragma once

#include "script/scr_string.h"

#include <cstdint>

// What the trees need of the animation system: the tree definition is its
// record, opaque here. The animation system registers these when it is up;
// tests register their own.
struct XAnimTreeDef;
typedef void *(*XAnimAllocator)(int size);
struct ScrAnimTreeServices
{
    XAnimTreeDef *(*allocTreeDef)(const char *name, int entryCount, XAnimAllocator alloc);
    void (*setTreeBlendNode)(XAnimTreeDef *def, int index, const char *name, int firstChild, int childCount, int flags);
    void (*setTreeLeaf)(XAnimTreeDef *def, int index, const char *animName);
    void (*finishTreeDef)(XAnimTreeDef *def, int unused);
    void *(*findOrLoad)(const char *animName, XAnimAllocator alloc);
    const char *(*describeEntry)(const XAnimTreeDef *def, int entry);
};
void Scr_SetAnimTreeServices(const ScrAnimTreeServices *services);

// Property bits of blend nodes (the animation system reads them).
enum ScrAnimProperty : int
{
    SCR_ANIM_LOOPSYNC = 0x1,
    SCR_ANIM_NONLOOPSYNC = 0x2,
    SCR_ANIM_COMPLETE = 0x8,
    SCR_ANIM_ADDITIVE = 0x10,
};

// Trees of one user (0 client game, 1 server game): indices 1..127.
constexpr int SCR_MAX_ANIM_TREES = 127;
// Entries of one tree: an animation value keeps the entry in its low 16 bits.
constexpr int SCR_MAX_ANIM_TREE_ENTRIES = 0x10000;
constexpr int SCR_ANIM_USERS = 2;

struct ScrAnimTree;

// Registry lifetime: reset when a loading pass begins, gone when scripts are freed.
void Scr_ResetAnimTrees();
// Clears one user's list (the start of its animation-tree pass).
void Scr_ClearAnimTreeUser(int user);
int Scr_AnimTreeCount(int user);

// The tree's references; *index its position in the user's list (0 when the
// user has not listed a tree the registry knows).
ScrAnimTree *Scr_UseAnimTree(int user, const char *name, int *index);
// "#using_animtree": a compile error for a name that is not an identifier.
ScrAnimTree *Scr_UsingAnimTreeDirective(int user, const char *name, int sourcePos, int *index);
// Adds a site (a 32-bit word the resolved value is written to).
void Scr_AddAnimReference(ScrAnimTree *tree, ScrStringId animName, uint8_t *site);
void Scr_AddPlayerAnimReference(const char *animName, int user, uint8_t *site);
XAnimTreeDef *Scr_FindPlayerAnimTree();
// Builds tree index of the user (once): every site gets its value.
void Scr_LoadAnimTree(int user, int index, XAnimAllocator alloc);
void Scr_PreloadAnimTrees(int user, XAnimAllocator alloc);
// The built tree and the entry an animation value names (the user's tree list
// index in the high 16 bits, the entry in the low); null when there is none.
XAnimTreeDef *Scr_AnimTreeDefOfValue(int user, uint32_t value, int *entry);
// The display text of the entry an animation value names; null when its tree
// is not built or the animation system gave no way to describe it.
const char *Scr_DescribeAnimation(int user, uint32_t value);
