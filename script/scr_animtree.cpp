// Animation trees: references, tree files, pruning and building.
#include "script/scr_animtree.h"

#include "script/scr_debug.h"
#include "script/scr_parser.h"
#include "script/scr_vm.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/dvar.h"
#include "universal/com_parse.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A parsed node: its children in file order (name, child node or null for a
// leaf) and its property bits.
struct ScrAnimNode
{
    struct Child
    {
        ScrStringId name;
        std::unique_ptr<ScrAnimNode> node; // null: a leaf
        // Set while parsing on a name nothing keeps. It only takes effect on a leaf, which goes
        // when the next item or the end of its level is reached; a block that keeps a child has it
        // cleared.
        bool droppable;
    };
    std::vector<Child> children;
    int properties = 0;
};

// One tree shared by all users that name it. References must be added before Scr_LoadAnimTree
// builds the tree: a built tree is skipped there, so a site added later would keep its unresolved
// contents.
struct ScrAnimTree
{
    ScrStringId name = 0;
    // True until the build has patched the sites. It marks the tree as done even when no
    // definition could be allocated and built stays null.
    bool hasReferences = true;
    // Sites of each referenced name, in the order they were added.
    std::map<ScrStringId, std::vector<uint8_t *>> references;
    XAnimTreeDef *built = nullptr;
};

// A deque, because the registry and the user lists hold plain pointers into it, and emplace_back
// on a deque leaves existing elements where they are.
static std::deque<ScrAnimTree> s_trees;
static std::map<ScrStringId, ScrAnimTree *> s_registry;
// Position i of a list is tree index i + 1, so that 0 can mean no tree.
static std::vector<ScrAnimTree *> s_userTrees[SCR_ANIM_USERS];
static ScrAnimTreeServices s_services;

void Scr_SetAnimTreeServices(const ScrAnimTreeServices *services)
{
    s_services = services ? *services : ScrAnimTreeServices{};
}

void Scr_ResetAnimTrees()
{
    // All three go together: the registry and the lists would otherwise point at destroyed trees.
    s_trees.clear();
    s_registry.clear();
    for (auto &list : s_userTrees)
        list.clear();
}

void Scr_ClearAnimTreeUser(int user)
{
    // The trees themselves stay registered. The user number is not checked here; it must be below
    // SCR_ANIM_USERS.
    s_userTrees[user].clear();
}

int Scr_AnimTreeCount(int user)
{
    return static_cast<int>(s_userTrees[user].size());
}

ScrAnimTree *Scr_UseAnimTree(int user, const char *name, int *index)
{
    char canonical[1024];
    Scr_CanonicalFilename(name, canonical);
    // Tree and referenced names outlive the loading pass: the trees are built
    // after it, so the loaded code holds them.
    const ScrStringId id = Scr_InternString(canonical, SCR_STRING_USER_SCRIPT, static_cast<int>(strlen(canonical)) + 1);
    std::vector<ScrAnimTree *> &list = s_userTrees[user];
    auto it = s_registry.find(id);
    if (it == s_registry.end())
    {
        // Only a tree new to the registry is listed, at the end. With 127 trees listed, the next
        // new one is an error, so indices run from 1 to 127.
        if (static_cast<int>(list.size()) >= SCR_MAX_ANIM_TREES)
            Com_Error(ERR_DROP, "\x15too many anim trees");
        s_trees.emplace_back();
        ScrAnimTree *tree = &s_trees.back();
        tree->name = id;
        s_registry[id] = tree;
        list.push_back(tree);
        *index = static_cast<int>(list.size());
        return tree;
    }
    *index = 0;
    // A known tree is looked up in this user's list but not added to it, so the index stays 0 when
    // another user brought the tree in.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == it->second)
            *index = static_cast<int>(i + 1);
    return it->second;
}

ScrAnimTree *Scr_UsingAnimTreeDirective(int user, const char *name, int sourcePos, int *index)
{
    if (!Scr_IsIdentifier(name))
        Scr_CompileError(sourcePos, "bad anim tree name");
    return Scr_UseAnimTree(user, name, index);
}

void Scr_AddAnimReference(ScrAnimTree *tree, ScrStringId animName, uint8_t *site)
{
    // The map keeps the name's id until the build, which may come after the loading strings are
    // released, so the name gets the script user too.
    Scr_AddStringUser(SCR_STRING_USER_SCRIPT, animName);
    tree->references[animName].push_back(site);
}

void Scr_AddPlayerAnimReference(const char *animName, int user, uint8_t *site)
{
    int index;
    ScrAnimTree *tree = Scr_UseAnimTree(user, "multiplayer", &index);
    Scr_AddAnimReference(tree, Scr_InternLowerString(animName, SCR_STRING_USER_LOADING, static_cast<int>(strlen(animName)) + 1),
                         site);
}

XAnimTreeDef *Scr_FindPlayerAnimTree()
{
    // Looks the text up without interning it. The result is null both when no tree of that name is
    // registered and when it is registered but not built yet.
    const ScrStringId id = Scr_FindStringIdOfText("multiplayer");
    auto it = id ? s_registry.find(id) : s_registry.end();
    return it == s_registry.end() ? nullptr : it->second->built;
}

// ---------------------------------------------------------------------------
// Tree files

static const char *const s_propertyNames[4] = {"loopsync", "nonloopsync", "complete", "additive"};
// Runs parallel to s_propertyNames: the index of a matched word picks its bit here.
static const int s_propertyBits[4] = {SCR_ANIM_LOOPSYNC, SCR_ANIM_NONLOOPSYNC, SCR_ANIM_COMPLETE, SCR_ANIM_ADDITIVE};

struct ScrAnimParse
{
    const char *start;
    const char *text;
    ScrAnimTree *tree;
    int depth; // blocks open: each is one more level of the parse's recursion
};

// Ends the session and raises the compile error at the parse position.
static void Scr_AnimTreeError(ScrAnimParse *p, const char *message)
{
    // The error position is an offset from the start of the text; once the text pointer is null it
    // is the text's full length. The parse code relies on this function not returning:
    // Scr_ReadAnimProperties would otherwise index past its tables after an unknown word.
    const int pos = static_cast<int>((p->text ? Com_ParsePosition() : p->start + strlen(p->start)) - p->start);
    Com_EndParseSession();
    Scr_CompileError(pos, "%s", message);
}

static bool Scr_AnimNameIsReferenced(ScrAnimParse *p, ScrStringId name)
{
    return p->tree->references.count(name) != 0;
}

static int Scr_ReadAnimProperties(ScrAnimParse *p)
{
    // Reads words up to the end of the line and combines their bits: "loopsync complete" gives 0x1
    // | 0x8 = 0x9. A line with no words after the colon gives 0.
    int bits = 0;
    for (;;)
    {
        const char *word = Com_ReadTokenOnLine(&p->text);
        if (!word[0])
            return bits;
        int i = 0;
        while (i < 4 && strcmp(word, s_propertyNames[i]))
            ++i;
        if (i == 4)
            Scr_AnimTreeError(p, "unknown anim property");
        bits |= s_propertyBits[i];
    }
}

static void Scr_RemoveDroppableLeaf(ScrAnimNode *node)
{
    // Whether a name is a leaf is known only once the token after it has been read, so an
    // unreferenced one is pushed first and taken out here. Only the last child can be in that
    // state, since this runs before each push and at the end of the level.
    if (!node->children.empty() && node->children.back().droppable && !node->children.back().node)
        node->children.pop_back();
}

static ScrAnimNode::Child *Scr_FindChild(ScrAnimNode *node, ScrStringId name)
{
    for (auto &c : node->children)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Parses the items of one node up to "}" (nested) or the end of the text.
static void Scr_ParseAnimNode(ScrAnimParse *p, ScrAnimNode *node, bool keepLevel, bool loop, bool keepAll, bool nested)
{
    // keepLevel asks for a filler leaf when nothing survives, loop chooses which filler, keepAll
    // exempts everything below from pruning, and nested says whether "}" or the end of the text
    // closes the level.
    for (;;)
    {
        const char *token = Com_ReadToken(&p->text);
        if (!token[0])
        {
            if (nested)
                Scr_AnimTreeError(p, "unexpected end of file");
            break;
        }
        if (!strcmp(token, "}"))
        {
            if (!nested)
                Scr_AnimTreeError(p, "bad token");
            if (Com_ReadTokenOnLine(&p->text)[0])
                Scr_AnimTreeError(p, "token not allowed after '}'");
            break;
        }
        // A block's brace is consumed together with its name further down, so one met here has no
        // name before it.
        if (!strcmp(token, "{"))
            Scr_AnimTreeError(p, "no animation specified for this block");
        if (!Scr_IsIdentifier(token))
            Scr_AnimTreeError(p, "bad token");
        Scr_RemoveDroppableLeaf(node);
        const ScrStringId name = Scr_InternLowerString(token, SCR_STRING_USER_LOADING, static_cast<int>(strlen(token)) + 1);
        // Compares siblings only. The same referenced name at two places in the tree is caught
        // later by Scr_ResolveAnimName.
        if (Scr_FindChild(node, name))
            Scr_AnimTreeError(p, "duplicate animation");
        // Kept are names under a complete block, names the scripts refer to, and all names while
        // Scr_AnimTreeCheck() holds.
        const bool droppable = !keepAll && !Scr_AnimNameIsReferenced(p, name) && !Scr_AnimTreeCheck();
        node->children.push_back(ScrAnimNode::Child{name, nullptr, droppable});
        int properties = 0;
        bool hasProperties = false;
        // Only ":" and properties may follow a name on its line, so the opening brace has to stand
        // on a later line: "name {" ends in "bad token".
        const char *rest = Com_ReadTokenOnLine(&p->text);
        if (rest[0])
        {
            if (Scr_IsIdentifier(rest))
                Scr_AnimTreeError(p, "FIXME: aliases not yet implemented");
            if (strcmp(rest, ":"))
                Scr_AnimTreeError(p, "bad token");
            properties = Scr_ReadAnimProperties(p);
            hasProperties = true;
        }
        const char *next = Com_ReadToken(&p->text);
        if (strcmp(next, "{"))
        {
            if (hasProperties)
                Scr_AnimTreeError(p, "properties cannot be applied to primitive animations");
            // The token belongs to the next item or closes this level, so it is handed back for
            // the next round of the loop.
            if (next[0])
                UngetToken();
            continue;
        }
        if (Com_ReadTokenOnLine(&p->text)[0])
            Scr_AnimTreeError(p, "token not allowed after '{'");
        // A tree file may come with a mod: blocks nested without end would
        // run the parse out of stack. Script source has the same bound.
        if (++p->depth > SCR_PARSE_MAX_NESTING)
            Scr_AnimTreeError(p, "anim tree nested too deeply");
        const size_t at = node->children.size() - 1;
        auto child = std::make_unique<ScrAnimNode>();
        child->properties = properties;
        // A block that is itself kept must not end up empty, hence keepLevel. "complete" keeps all
        // descendants, but only if the block is kept in its own right; on an unreferenced block
        // the children are still pruned one by one.
        Scr_ParseAnimNode(p, child.get(), !droppable, (properties & SCR_ANIM_LOOPSYNC) != 0,
                          keepAll || ((properties & SCR_ANIM_COMPLETE) && !droppable), true);
        --p->depth;
        // Only a droppable block can come back empty, as any other gets a filler leaf. If just one
        // name inside is referenced, the block stays as the path to it and is no longer droppable.
        if (child->children.empty())
            node->children.erase(node->children.begin() + static_cast<long>(at));
        else
        {
            node->children[at].node = std::move(child);
            node->children[at].droppable = false;
        }
    }
    Scr_RemoveDroppableLeaf(node);
    if (keepLevel && node->children.empty())
    {
        const char *leaf = loop ? "void_loop" : "void";
        node->children.push_back(ScrAnimNode::Child{
            Scr_InternString(leaf, SCR_STRING_USER_LOADING, static_cast<int>(strlen(leaf)) + 1), nullptr, false});
    }
}

static void Scr_AnimTreeParse(const char *text, ScrAnimNode *root, ScrAnimTree *tree)
{
    ScrAnimParse p{text, text, tree, 0};
    Com_BeginParseSession("Scr_AnimTreeParse");
    // The root keeps its level, so a file whose names are all pruned still yields one "void" leaf,
    // and its count is 2 rather than 0.
    Scr_ParseAnimNode(&p, root, true, false, false, false);
    Com_EndParseSession();
}

// ---------------------------------------------------------------------------
// Building

// With fast files the animations come with the zones; otherwise every leaf is
// loaded now so that a missing file is reported while the scripts load.
static bool Scr_UseFastFileForAnims()
{
    return com_useFastFile && com_useFastFile->current.enabled;
}

static int Scr_CountAnimEntries(const ScrAnimNode *node)
{
    // A leaf counts 1 and a block counts itself plus its contents. Root items a and b, with c and
    // d inside b, give 1 + 1 + (1 + 2) = 5, the entries 0 to 4 that the build fills. The two must
    // agree, since the definition is allocated from this count.
    int n = 0;
    for (const auto &c : node->children)
        n += c.node ? Scr_CountAnimEntries(c.node.get()) : 1;
    return n ? n + 1 : 0;
}

static void Scr_LoadAnimLeaves(const ScrAnimNode *node, XAnimAllocator alloc)
{
    for (const auto &c : node->children)
    {
        if (c.node)
            Scr_LoadAnimLeaves(c.node.get(), alloc);
        else if (s_services.findOrLoad)
            s_services.findOrLoad(Scr_StringText(c.name), alloc);
    }
}

static void Scr_ResolveAnimName(ScrAnimTree *tree, ScrStringId name, int listIndex, int entry)
{
    auto it = tree->references.find(name);
    if (it == tree->references.end())
        return;
    // An empty site list means the name was already resolved at another entry, so a second match
    // would make the value ambiguous.
    if (it->second.empty())
        Com_Error(ERR_DROP, "\x15" "duplicate animation '%s' in 'animtrees/%s.atr'", Scr_StringText(name),
                  Scr_StringText(tree->name));
    // Tree index 2 and entry 5 give 0x00020005; Scr_AnimTreeDefOfValue splits it the same way.
    // memcpy writes it because a site need not be aligned.
    const uint32_t value = (static_cast<uint32_t>(listIndex) << 16) | static_cast<uint32_t>(entry);
    for (uint8_t *site : it->second)
        memcpy(site, &value, 4);
    // The key stays with an empty list as the mark of a resolved name, for the duplicate test
    // above and the undefined test in Scr_LoadAnimTree.
    it->second.clear();
}

static int Scr_BuildAnimTreeNode(const ScrAnimNode *node, XAnimTreeDef *def, int firstChild, const char *nodeName,
                                 int nodeIndex, ScrAnimTree *tree, int listIndex, int flags)
{
    const int n = static_cast<int>(node->children.size());
    if (s_services.setTreeBlendNode)
        s_services.setTreeBlendNode(def, nodeIndex, nodeName, firstChild, n, flags);
    int index = firstChild;
    // Direct children take consecutive entries from firstChild; the contents of nested blocks
    // follow from nextFree on. With a and b { c d } at the root, b gets 1, a gets 2, d gets 3 and
    // c gets 4.
    int nextFree = firstChild + n;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int i = n - 1; i >= 0; --i)
        {
            const auto &c = node->children[static_cast<size_t>(i)];
            const bool additive = c.node && (c.node->properties & SCR_ANIM_ADDITIVE);
            // The first pass places leaves and non-additive blocks, the second the additive
            // blocks, so additive children come last. Within each pass the file order is reversed.
            if ((pass == 0) == additive)
                continue;
            if (!c.node)
            {
                if (s_services.setTreeLeaf)
                    s_services.setTreeLeaf(def, index, Scr_StringText(c.name));
            }
            else
                nextFree = Scr_BuildAnimTreeNode(c.node.get(), def, nextFree, Scr_StringText(c.name), index, tree, listIndex,
                                                 c.node->properties);
            Scr_ResolveAnimName(tree, c.name, listIndex, index);
            ++index;
        }
    }
    return nextFree;
}

void Scr_LoadAnimTree(int user, int index, XAnimAllocator alloc)
{
    // Index 0, given for a tree the user has not listed, is ignored here.
    if (index < 1 || index > Scr_AnimTreeCount(user))
        return;
    ScrAnimTree *tree = s_userTrees[user][static_cast<size_t>(index - 1)];
    if (tree->built || !tree->hasReferences)
        return;
    char path[1100];
    snprintf(path, sizeof path, "animtrees/%s.atr", Scr_StringText(tree->name));
    const char *text = Scr_ReadAnimTreeSource(path);
    ScrAnimNode root;
    if (text)
        Scr_AnimTreeParse(text, &root, tree);
    const int count = Scr_CountAnimEntries(&root);
    if (!text || count == 0)
        Com_Error(ERR_DROP, "unknown anim tree '%s'", Scr_StringText(tree->name));
    // More entries would spill into the tree bits of the values that name them.
    if (count > SCR_MAX_ANIM_TREE_ENTRIES)
        Com_Error(ERR_DROP, "anim tree '%s' has more than %d entries", Scr_StringText(tree->name),
                  SCR_MAX_ANIM_TREE_ENTRIES);
    XAnimTreeDef *def = s_services.allocTreeDef ? s_services.allocTreeDef(Scr_StringText(tree->name), count, alloc) : nullptr;
    const ScrStringId rootName = Scr_FindStringIdOfText("root");
    // "root" can be referenced like any animation and names entry 0. The recursion resolves
    // children only, so it is handled here.
    if (rootName)
        Scr_ResolveAnimName(tree, rootName, index, 0);
    if (!Scr_UseFastFileForAnims())
        Scr_LoadAnimLeaves(&root, alloc);
    Scr_BuildAnimTreeNode(&root, def, 1, "root", 0, tree, index, 0);
    // After the build a list that still has sites belongs to a name the tree file does not define.
    // If its first site lies in the script code, the error can point at that code position; other
    // sites get the plain error.
    for (auto &r : tree->references)
    {
        if (r.second.empty())
            continue;
        const uint8_t *site = r.second.front();
        const uint8_t *base = Scr_CodeBase();
        if (base && site >= base && site < base + Scr_CodeSize())
            Scr_CompileErrorAtCodePos(static_cast<ScrCodePos>(site - base), "animation '%s' not defined in anim tree '%s'",
                                      Scr_StringText(r.first), Scr_StringText(tree->name));
        Com_Error(ERR_DROP, "animation '%s' not defined in anim tree '%s'", Scr_StringText(r.first),
                  Scr_StringText(tree->name));
    }
    tree->references.clear();
    tree->hasReferences = false;
    tree->built = def;
    // Comes last, when every entry of the definition has been set.
    if (def && s_services.finishTreeDef)
        s_services.finishTreeDef(def, 0);
}

void Scr_PreloadAnimTrees(int user, XAnimAllocator alloc)
{
    for (int i = 1; i <= Scr_AnimTreeCount(user); ++i)
        Scr_LoadAnimTree(user, i, alloc);
}

XAnimTreeDef *Scr_AnimTreeDefOfValue(int user, uint32_t value, int *entry)
{
    const int index = static_cast<int>(value >> 16);
    *entry = static_cast<int>(value & 0xFFFF);
    // The entry is written even when null is returned, and it is not compared with the tree's
    // entry count. A value of 0 has tree index 0 and so names no tree.
    if (user < 0 || user >= SCR_ANIM_USERS || index < 1 || index > Scr_AnimTreeCount(user))
        return nullptr;
    XAnimTreeDef *def = s_userTrees[user][static_cast<size_t>(index - 1)]->built;
    return def;
}

const char *Scr_DescribeAnimation(int user, uint32_t value)
{
    int entry;
    const XAnimTreeDef *def = Scr_AnimTreeDefOfValue(user, value, &entry);
    if (!def || !s_services.describeEntry)
        return nullptr;
    return s_services.describeEntry(def, entry);
}
