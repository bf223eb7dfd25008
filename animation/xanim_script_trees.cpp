// The animation trees of game scripts ("#using_animtree", "%name"): the script
// compiler lays a tree file out and builds the definition through these
// services, which it is given at start-up.
#include "animation/xanim.h"

#include "script/scr_animtree.h"

// A pass given no allocator (a compile that only checks the tree) builds no
// definition; the other services then see none and do nothing.
static XAnimTreeDef *XAnim_ScriptAllocTreeDef(const char *name, int entryCount, XAnimAllocator alloc)
{
    if (!alloc || entryCount <= 0)
        return nullptr;
    return XAnim_AllocTreeDef(name, static_cast<uint32_t>(entryCount), alloc);
}

static void XAnim_ScriptSetTreeBlendNode(XAnimTreeDef *def, int index, const char *name, int firstChild,
                                         int childCount, int flags)
{
    if (def)
        XAnim_SetTreeBlendNode(childCount, def, index, name, firstChild, flags);
}

static void XAnim_ScriptSetTreeLeaf(XAnimTreeDef *def, int index, const char *animName)
{
    if (def)
        XAnim_SetTreeLeaf(animName, def, index);
}

// A finished definition gets its sync groups from the root down.
static void XAnim_ScriptFinishTreeDef(XAnimTreeDef *def, int)
{
    if (def)
        XAnim_SetupSyncNodes(def, 0);
}

static void *XAnim_ScriptFindOrLoad(const char *animName, XAnimAllocator alloc)
{
    return alloc ? XAnim_FindOrLoad(animName, alloc) : nullptr;
}

// The text an animation value prints as; null for an entry the tree lacks.
static const char *XAnim_ScriptDescribeEntry(const XAnimTreeDef *def, int entry)
{
    if (entry < 0 || static_cast<uint32_t>(entry) >= def->size)
        return nullptr;
    return XAnim_DescribeEntry(def, entry);
}

void XAnim_RegisterScriptTreeServices()
{
    static const ScrAnimTreeServices services = {
        XAnim_ScriptAllocTreeDef, XAnim_ScriptSetTreeBlendNode, XAnim_ScriptSetTreeLeaf,
        XAnim_ScriptFinishTreeDef, XAnim_ScriptFindOrLoad, XAnim_ScriptDescribeEntry,
    };
    Scr_SetAnimTreeServices(&services);
}
