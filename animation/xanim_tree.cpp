// Animation trees: the definitions built by scripts, player animations and
// weapons; the pool of playing nodes; blending toward goal weights; the
// weight and time passes with synchronised groups and notetracks.
#include "animation/dobj.h"
#include "animation/xanim.h"

#include "database/db_registry.h"
#include "script/scr_builtins.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <atomic>
#include <cmath>
#include <cstring>

// Plays trees of blended animations on model instances. A definition (XAnimTreeDef) is a flat
// array of entries, and each playing entry gets a node in the shared pool s_info, linked by 16-bit
// index into its instance's tree. The blend functions find or create nodes and set goal weights. A
// step then runs the weight pass, which moves weights toward their goals and copies time to
// oldTime, and after it the time pass, which steps times from oldTime, frees faded nodes and fills
// the shared notetrack list. That order matters, because the time pass starts from the oldTime the
// weight pass left. XAnim_InitInfoPool must run before a node is taken, since it builds the free
// list.
static XAnimInfo s_info[XANIM_INFO_POOL_SIZE];
static ScrStringId s_endNotify;
static bool s_keepNames;

// Notetracks reached in the current step, ordered by fraction. The one list serves all instances,
// so its contents must be read before the next time pass clears it.
static XAnimNotify s_notify[XANIM_MAX_NOTIFIES];
static int s_notifyCount;
static bool s_notifyOverflowed;

// Non-looping times stop here for one step before they reach 1.
constexpr float XANIM_ALMOST_END = 0.9999999f;

XAnimInfo *XAnim_Info(int node)
{
    return &s_info[node];
}

// Slot 0 is not a playing node: it heads a circular list of the free slots, which is why index 0
// can mean "none" elsewhere. Resetting the pool drops nodes without releasing their bone maps or
// clearing the roots of instances, so trees should be freed beforehand.
void XAnim_InitInfoPool()
{
    for (int i = 0; i < XANIM_INFO_POOL_SIZE; ++i)
    {
        s_info[i] = XAnimInfo{};
        // Adding the pool size before taking the remainder keeps the value from going negative:
        // slot 0 gets the last slot as its previous one, and the last slot gets 0 as its next.
        s_info[i].prev = static_cast<uint16_t>((i + XANIM_INFO_POOL_SIZE - 1) % XANIM_INFO_POOL_SIZE);
        s_info[i].next = static_cast<uint16_t>((i + 1) % XANIM_INFO_POOL_SIZE);
    }
    // The id survives repeated initialisation, so the string is interned again only after
    // XAnim_ForgetEndNotifyString. Length 4 counts the terminator.
    if (!s_endNotify)
        s_endNotify = Scr_InternString("end", 0, 4);
    s_keepNames = Dvar_LookupByName("developer") && Dvar_ReadIntByName("developer") != 0;
    s_notifyCount = 0;
    XAnim_RegisterScriptTreeServices();
}

ScrStringId XAnim_EndNotifyString()
{
    return s_endNotify;
}

// Drops the id without releasing a reference; the next XAnim_InitInfoPool then interns the string
// afresh.
void XAnim_ForgetEndNotifyString()
{
    s_endNotify = 0;
}

// Walks the free list and subtracts its length from the usable slots, leaving out the head slot 0.
// A pool just initialised has every usable slot free and gives 0. The bound on the count ends the
// walk even if the links do not lead back to 0.
int XAnim_InfoNodesInUse()
{
    int free = 0;
    for (int n = s_info[0].next; n != 0 && free < XANIM_INFO_POOL_SIZE; n = s_info[n].next)
        ++free;
    return XANIM_INFO_POOL_SIZE - 1 - free;
}

// A nonzero bone map is what marks a leaf. XAnim_MakeBoneMap interns a map even for a null
// animation, so a leaf without an animation is still told apart from a blend node, whose map is 0.
// The test decides which member of the union u may be read.
static bool XAnim_IsLeafNode(const XAnimInfo *info)
{
    return info->boneMap != 0;
}

// ---------------------------------------------------------------------------
// Definitions

static const char *XAnim_CopyName(const char *name, HunkAllocator allocator)
{
    if (!name)
        return nullptr;
    const size_t length = strlen(name) + 1;
    char *copy = static_cast<char *>(allocator(static_cast<int>(length)));
    memcpy(copy, name, length);
    return copy;
}

// Called back through the hunk's named data when the memory holding the names goes. With both
// pointers null, XAnim_DescribeEntry falls back to the animation's own name or the entry number.
void XAnim_ClearTreeDefNames(void *data)
{
    XAnimTreeDef *def = static_cast<XAnimTreeDef *>(data);
    def->name = nullptr;
    def->entryNames = nullptr;
}

// The caller fills the entries afterwards. Until then each one is zeroed and reads as a leaf with
// no animation and parent 0. Names are kept only when the developer dvar was set at pool
// initialisation.
XAnimTreeDef *XAnim_AllocTreeDef(const char *name, uint32_t size, HunkAllocator allocator)
{
    XAnimTreeDef *def = static_cast<XAnimTreeDef *>(allocator(sizeof(XAnimTreeDef)));
    def->size = size;
    // The extra byte keeps the request above zero for a definition of size 0.
    def->entries = static_cast<XAnimEntry *>(allocator(static_cast<int>(size * sizeof(XAnimEntry)) + 1));
    memset(def->entries, 0, size * sizeof(XAnimEntry));
    def->name = nullptr;
    def->entryNames = nullptr;
    if (s_keepNames)
    {
        def->name = XAnim_CopyName(name, allocator);
        def->entryNames = static_cast<const char **>(allocator(static_cast<int>(size * sizeof(char *)) + 1));
        memset(def->entryNames, 0, size * sizeof(char *));
        // A definition in hunk memory forgets its names when that memory goes.
        if (Hunk_IsActive() && name && (allocator == Hunk_Alloc || allocator == XModel_AllocHunk))
        {
            Hunk_SetNamedDataReleaser(HUNK_DATA_ANIMTREE, XAnim_ClearTreeDefNames);
            Hunk_AddNamedData(name, HUNK_DATA_ANIMTREE, def, allocator);
        }
    }
    return def;
}

// The copy comes from Hunk_Alloc whatever allocator built the definition, so nothing is kept while
// the hunk is inactive.
static void XAnim_KeepEntryName(XAnimTreeDef *def, int index, const char *name)
{
    if (def->entryNames && name && Hunk_IsActive())
        def->entryNames[index] = XAnim_CopyName(name, Hunk_Alloc);
}

// Children must occupy consecutive entries: firstChild 4 with 3 children claims entries 4, 5 and 6
// and writes this index as their parent. Parents are set only here, so a node's ancestors must be
// set before it for the additive check below to see them.
void XAnim_SetTreeBlendNode(int numChildren, XAnimTreeDef *def, int index, const char *name, int firstChild,
                            int flags)
{
    XAnimEntry *entry = &def->entries[index];
    entry->numChildren = static_cast<uint16_t>(numChildren);
    entry->u.blend.flags = static_cast<uint16_t>(flags);
    entry->u.blend.firstChild = static_cast<uint16_t>(firstChild);
    for (int c = 0; c < numChildren; ++c)
        def->entries[firstChild + c].parent = static_cast<uint16_t>(index);
    if (numChildren && (flags & XANIM_ADDITIVE))
    {
        // Climbs the parent links and stops on reaching entry 0, or on coming back to this index,
        // which would otherwise loop without end.
        for (int a = entry->parent; a != 0 && a != index; a = def->entries[a].parent)
        {
            if (def->entries[a].numChildren && (def->entries[a].u.blend.flags & XANIM_ADDITIVE))
                Com_Error(ERR_DROP, "Do not nest additives");
        }
    }
    XAnim_KeepEntryName(def, index, name);
}

static XAnim *XAnim_LookUp(const char *name)
{
    if (Dvar_ReadBoolByName("useFastFile"))
        return static_cast<XAnim *>(DB_ResolveAssetHeader(ASSET_TYPE_XANIMPARTS, name).data);
    return XAnim_FindLoaded(name);
}

// Without fast files an unknown name is an error. With them a null animation is stored, and
// XAnim_IsMissing reports it later.
void XAnim_SetTreeLeaf(const char *name, XAnimTreeDef *def, int index)
{
    XAnim *anim = XAnim_LookUp(name);
    if (!anim && !Dvar_ReadBoolByName("useFastFile"))
        Com_Error(ERR_DROP, "Cannot find xanim '%s'", name);
    XAnim_SetTreeLeafAnim(anim, def, index, name);
}

void XAnim_SetTreeLeafAnim(XAnim *anim, XAnimTreeDef *def, int index, const char *name)
{
    // A child count of 0 is what makes the union hold an animation rather than blend data, so the
    // two assignments belong together.
    def->entries[index].numChildren = 0;
    def->entries[index].u.anim = anim;
    XAnim_KeepEntryName(def, index, name);
}

// Tries the loaded animations first, then the file, then a copy of "void". Whatever results is
// registered under the requested name, so a missing animation is warned about once and found by
// later lookups.
XAnim *XAnim_FindOrLoad(const char *name, HunkAllocator allocator)
{
    if (XAnim *found = XAnim_LookUp(name))
        return found;
    XAnim *anim = XAnimLoadFile(name, allocator);
    if (!anim)
    {
        Com_PrintChannel(CON_CHANNEL_ANIM, "WARNING: Couldn't find xanim '%s', using default xanim '%s' instead\n",
                         name, "void");
        XAnim *fallback = XAnim_LookUp("void");
        if (!fallback)
        {
            fallback = XAnim_LoadAndRegister("void", allocator);
            if (!fallback)
                Com_Error(ERR_DROP, "Cannot find xanim '%s'.", "void");
        }
        // Works on a copy because isDefault and the new name must not land on the shared "void"
        // animation.
        anim = XAnim_CloneDefault(fallback, allocator);
        anim->isDefault = 1;
    }
    XAnim_Register(anim, name, allocator);
    return anim;
}

// A leaf's animation is missing when it is none, when the asset database has
// no asset of its name (fast files), or when it is a stand-in copy of "void".
static bool XAnim_IsMissing(const XAnim *anim)
{
    if (!anim)
        return true;
    // In fast-file mode an animation without a name cannot be asked about and counts as present.
    if (Dvar_ReadBoolByName("useFastFile"))
        return anim->name && DB_IsAssetUnavailable(ASSET_TYPE_XANIMPARTS, anim->name);
    return anim->isDefault != 0;
}

// Prefers the kept script name, marked in colour when its animation is missing. Without kept names
// a leaf gives its animation's name, or an empty text if it has none, and a blend node gives its
// number, such as "7".
const char *XAnim_DescribeEntry(const XAnimTreeDef *def, int entry)
{
    const XAnimEntry *e = &def->entries[entry];
    if (def->entryNames && def->entryNames[entry])
    {
        if (!e->numChildren && XAnim_IsMissing(e->u.anim))
            return va("^3%s (missing)", def->entryNames[entry]);
        return def->entryNames[entry];
    }
    if (!e->numChildren)
        return e->u.anim && e->u.anim->name ? e->u.anim->name : "";
    return va("%i", entry);
}

// Follows first children down and counts the steps. The number goes into the error text, to help
// find an unnamed node by a leaf below it.
static int XAnim_LevelsToLeaf(const XAnimTreeDef *def, int entry)
{
    int levels = 0;
    while (def->entries[entry].numChildren)
    {
        entry = def->entries[entry].u.blend.firstChild;
        ++levels;
    }
    return levels;
}

// Spreads the group's sync kind to the blend nodes below the root and checks that the leaves loop,
// or do not loop, to match. A nested blend node that already carries a sync flag is an error, as
// one group has a single clock.
static void XAnim_CheckSyncChildren(XAnimTreeDef *def, int index, bool looping)
{
    const XAnimEntry *node = &def->entries[index];
    for (int c = node->u.blend.firstChild; c < node->u.blend.firstChild + node->numChildren; ++c)
    {
        XAnimEntry *child = &def->entries[c];
        if (child->numChildren)
        {
            if (child->u.blend.flags & (XANIM_SYNC_LOOPING | XANIM_SYNC_NONLOOPING))
                Com_Error(ERR_DROP, "duplicate specification of animation sync in '%s', %d nodes above '%s'",
                          def->name ? def->name : "", XAnim_LevelsToLeaf(def, c), XAnim_DescribeEntry(def, c));
            child->u.blend.flags |= looping ? XANIM_SYNC_LOOPING : XANIM_SYNC_NONLOOPING;
            XAnim_CheckSyncChildren(def, c, looping);
            continue;
        }
        if (child->u.anim && (child->u.anim->looping != 0) == looping)
            continue;
        // A missing leaf is replaced by "void_loop" in both kinds of group, without comparing its
        // looping flag.
        if (XAnim_IsMissing(child->u.anim))
        {
            XAnim *voidLoop = XAnim_LookUp("void_loop");
            if (!voidLoop && !Dvar_ReadBoolByName("useFastFile"))
                voidLoop = XAnim_LoadAndRegister("void_loop", Hunk_Alloc);
            if (!voidLoop)
                Com_Error(ERR_DROP, "Cannot find 'xanim/%s'.\nThis is a default xanim file that you should have.\n",
                          "void_loop");
            child->u.anim = voidLoop;
            continue;
        }
        Com_Error(ERR_DROP,
                  looping ? "animation '%s' in '%s' cannot be sync looping and nonlooping"
                          : "animation '%s' in '%s' cannot be sync nonlooping and looping",
                  XAnim_DescribeEntry(def, c), def->name ? def->name : "");
    }
}

// Searches downward for the topmost node of each synchronised group and marks it XANIM_SYNC_ROOT.
// The search stops there, because XAnim_CheckSyncChildren handles everything below. Run it once
// per definition: a second run would find the flags the first one spread to nested blend nodes and
// raise the duplicate error.
void XAnim_SetupSyncNodes(XAnimTreeDef *def, int index)
{
    XAnimEntry *entry = &def->entries[index];
    if (!entry->numChildren)
        return;
    const int sync = entry->u.blend.flags & (XANIM_SYNC_LOOPING | XANIM_SYNC_NONLOOPING);
    if (!sync)
    {
        for (int c = entry->u.blend.firstChild; c < entry->u.blend.firstChild + entry->numChildren; ++c)
            XAnim_SetupSyncNodes(def, c);
        return;
    }
    if (sync == (XANIM_SYNC_LOOPING | XANIM_SYNC_NONLOOPING))
        Com_Error(ERR_DROP, "animation cannot be sync looping and sync nonlooping");
    entry->u.blend.flags |= XANIM_SYNC_ROOT;
    XAnim_CheckSyncChildren(def, index, sync == XANIM_SYNC_LOOPING);
}

// ---------------------------------------------------------------------------
// Nodes

// A bone map is interned with its mask, its bone count n and n bone bytes
// (and the 0 after them); it is given back with that length, as zero bytes
// inside a long map would cut its measured length short.
static int XAnim_BoneMapLength(ScrStringId map)
{
    // The count byte right after the mask gives the length. An animation with 3 bones has 16 + 1 +
    // 3 + 1 = 21 bytes, which must equal the n + 18 used when the map was interned.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(Scr_StringText(map));
    return static_cast<int>(sizeof(PartMask)) + 1 + bytes[sizeof(PartMask)] + 1;
}

static void XAnim_ReleaseBoneMap(ScrStringId map)
{
    if (map)
        Scr_ReleaseStringOfLength(map, XAnim_BoneMapLength(map));
}

// The bone map of an animation over the instance's bones: a mask of the
// bones it drives, its bone count and the instance bone of every animation
// bone (127 when the instance has none of that name).
static ScrStringId XAnim_MakeBoneMap(const DObj *obj, const XAnim *anim)
{
    struct Slot
    {
        ScrStringId name;
        uint8_t bone;
    };
    // An open-addressed table from bone name to instance bone, with name 0 marking an empty slot.
    // Names 0x105 and 0x205 both start at slot 5, so the second goes to slot 6.
    Slot hash[256] = {};
    int bone = 0;
    for (int m = 0; m < obj->numModels; ++m)
    {
        const XModel *model = DObj_GetModel(obj, m);
        // The bone number runs on across models, so a bone of the second model is numbered after
        // all bones of the first.
        for (int b = 0; b < model->numBones; ++b, ++bone)
        {
            const ScrStringId name = model->boneNames[b];
            int slot = name & 0xff;
            for (int probe = 0; probe < 256 && hash[slot].name; ++probe)
                slot = (slot + 1) & 0xff;
            // Names are not compared on insertion. If two models share a bone name, the earlier
            // bone sits nearer the start slot and is the one found below. With all slots taken,
            // further bones are left out.
            if (!hash[slot].name)
                hash[slot] = {name, static_cast<uint8_t>(bone)};
        }
    }
    uint8_t bytes[sizeof(PartMask) + 1 + XANIM_MAX_BONES + 1 + 1] = {};
    PartMask mask = {};
    // A null animation has zero bones but still yields a map, which XAnim_IsLeafNode depends on.
    const int n = anim ? anim->numBones : 0;
    bytes[sizeof(PartMask)] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i)
    {
        const ScrStringId name = anim->names[i];
        int slot = name & 0xff;
        // A bone the instance lacks keeps this last number and sets no bit in the mask.
        uint8_t found = DOBJ_MAX_BONES - 1;
        for (int probe = 0; probe < 256 && hash[slot].name; ++probe)
        {
            if (hash[slot].name == name)
            {
                found = hash[slot].bone;
                PartMask_Set(mask, found);
                break;
            }
            slot = (slot + 1) & 0xff;
        }
        bytes[sizeof(PartMask) + 1 + i] = found;
    }
    // The mask is copied in last because the loop above fills it bone by bone.
    memcpy(bytes, &mask, sizeof(mask));
    // The interned length counts a terminating 0 after the n + 17 bytes.
    return Scr_InternString(reinterpret_cast<const char *>(bytes), 0, n + 18);
}

// The node takes over the caller's reference of boneMap (0: none), also when
// the pool is full and the node is refused.
static int XAnim_AllocInfoNode(XAnimInstance *inst, ScrStringId boneMap, int entry, int parent, bool insertAfter)
{
    // Takes the first free slot. Getting the head slot 0 itself means the list is empty.
    const int node = s_info[0].next;
    if (node == 0)
    {
        XAnim_ReleaseBoneMap(boneMap);
        Com_Error(ERR_DROP, "exceeded maximum number of anim info");
    }
    XAnimInfo *info = &s_info[node];
    // The free list is circular, so unlinking needs no special case for its first or last slot.
    s_info[info->prev].next = info->next;
    s_info[info->next].prev = info->prev;

    const XAnimEntry *e = &inst->anims->entries[entry];
    *info = XAnimInfo{};
    info->animIndex = static_cast<uint16_t>(entry);
    info->parent = static_cast<uint16_t>(parent);
    info->boneMap = boneMap;
    // The union is copied from the definition, so the node carries its own animation pointer or
    // blend flags.
    info->u = e->u;

    int *head = nullptr;
    int rootHead = inst->root;
    int parentHead = parent ? s_info[parent].firstChild : 0;
    int first = parent ? parentHead : rootHead;
    int prev = 0;
    int at = first;
    // Siblings stay sorted by entry number, which puts copies of one entry side by side. Inserting
    // entry 5 among 3, 5, 5, 8 goes before the first 5, or after the second when insertAfter is
    // set. Going before makes the newest copy the one a search meets first.
    while (at)
    {
        const int index = s_info[at].animIndex;
        if (insertAfter ? index > entry : index >= entry)
            break;
        prev = at;
        at = s_info[at].next;
    }
    (void)head;
    info->prev = static_cast<uint16_t>(prev);
    info->next = static_cast<uint16_t>(at);
    if (at)
        s_info[at].prev = static_cast<uint16_t>(node);
    // With no previous sibling the node becomes the head of its list, so the parent's firstChild,
    // or the instance's root at the top level, has to be moved to it.
    if (prev)
        s_info[prev].next = static_cast<uint16_t>(node);
    else if (parent)
        s_info[parent].firstChild = static_cast<uint16_t>(node);
    else
        inst->root = static_cast<uint16_t>(node);
    return node;
}

// Returns one node to the pool. Its children must be gone already, since nothing else would link
// to them. Afterwards its next link belongs to the free list, so a loop that may free nodes has to
// read the next sibling first.
static void XAnim_FreeNodeOnly(XAnimInstance *inst, int node)
{
    XAnimInfo *info = &s_info[node];
    if (XAnim_IsLeafNode(info))
        XAnim_ReleaseBoneMap(info->boneMap);
    if (info->prev)
        s_info[info->prev].next = info->next;
    else if (info->parent)
        s_info[info->parent].firstChild = info->next;
    else if (inst->root == node)
        inst->root = info->next;
    if (info->next)
        s_info[info->next].prev = info->prev;
    *info = XAnimInfo{};
    info->prev = 0;
    info->next = s_info[0].next;
    // The old first free slot is linked back before the head is overwritten below. On an empty
    // list that slot is the head itself, and the same lines still close the circle.
    s_info[s_info[0].next].prev = static_cast<uint16_t>(node);
    s_info[0].next = static_cast<uint16_t>(node);
}

void XAnim_FreeInfoTree(XAnimInstance *inst, int node)
{
    if (!node)
        return;
    // Freeing a child moves firstChild on to the next one, so the loop ends once the list is
    // empty.
    while (s_info[node].firstChild)
        XAnim_FreeInfoTree(inst, s_info[node].firstChild);
    XAnim_FreeNodeOnly(inst, node);
}

// Searches depth first from start, or from the root when start is 0, and gives 0 if the entry is
// not playing there.
int XAnim_FindInfoNode(const XAnimInstance *inst, int animIndex, int start)
{
    if (!start)
        start = inst->root;
    if (!start)
        return 0;
    if (s_info[start].animIndex == animIndex)
        return start;
    int previousIndex = -1;
    for (int c = s_info[start].firstChild; c; c = s_info[c].next)
    {
        const int index = s_info[c].animIndex;
        // Copies of an entry are adjacent, so comparing with the previous sibling is enough to
        // search just the first copy of each.
        if (index != previousIndex)
        {
            if (const int found = XAnim_FindInfoNode(inst, animIndex, c))
                return found;
        }
        previousIndex = index;
    }
    return 0;
}

// The node of an entry's nearest playing copy, found along the entry's
// ancestors (cheaper than the full search, same answer).
static int XAnim_FindEntryNode(const XAnimInstance *inst, int entry)
{
    if (!inst || !inst->root)
        return 0;
    if (entry == 0)
        return inst->root;
    // Finds the parent's node first, then looks among its children. For an entry 9 under 2 under 0
    // it resolves the root, then 2, then 9. A missing ancestor means the entry is not playing.
    const int parentNode = XAnim_FindEntryNode(inst, inst->anims->entries[entry].parent);
    if (!parentNode)
        return 0;
    for (int c = s_info[parentNode].firstChild; c; c = s_info[c].next)
    {
        if (s_info[c].animIndex == entry)
            return c;
        // Siblings are sorted, so a larger number ends the search.
        if (s_info[c].animIndex > entry)
            break;
    }
    return 0;
}

static void XAnim_SetNodeDefaults(XAnimInfo *info, float goalWeight, float weight, float rate)
{
    info->goalWeight = goalWeight;
    info->weight = weight;
    info->rate = rate;
}

// Declared ahead because this function and XAnim_CreateNode call each other while building missing
// ancestors.
static int XAnim_EnsureNode(DObj *obj, int entry);

// Makes a new node even when the entry already has one, but reuses ancestors that are playing. A
// new leaf gets a bone map built against this instance; a blend node gets 0.
static int XAnim_CreateNode(DObj *obj, int entry)
{
    XAnimInstance *inst = obj->tree;
    if (entry == 0)
        return XAnim_AllocInfoNode(inst, 0, 0, 0, false);
    const int parent = XAnim_EnsureNode(obj, inst->anims->entries[entry].parent);
    const XAnimEntry *e = &inst->anims->entries[entry];
    const ScrStringId map = e->numChildren ? 0 : XAnim_MakeBoneMap(obj, e->u.anim);
    return XAnim_AllocInfoNode(inst, map, entry, parent, false);
}

static int XAnim_EnsureNode(DObj *obj, int entry)
{
    XAnimInstance *inst = obj->tree;
    if (entry == 0)
    {
        // The root starts at full weight, goal and rate, so it does not scale down what plays
        // below it.
        if (inst->root)
            return inst->root;
        const int root = XAnim_CreateNode(obj, 0);
        XAnim_SetNodeDefaults(&s_info[root], 1.0f, 1.0f, 1.0f);
        return root;
    }
    const int parent = XAnim_EnsureNode(obj, inst->anims->entries[entry].parent);
    for (int c = s_info[parent].firstChild; c; c = s_info[c].next)
    {
        if (s_info[c].animIndex == entry)
            return c;
    }
    return XAnim_CreateNode(obj, entry);
}

// A fresh node for a blender: times, cycles, goals, rate and notify id zero.
static int XAnim_CreateBlendNode(DObj *obj, int entry)
{
    const int node = XAnim_CreateNode(obj, entry);
    XAnimInfo *info = &s_info[node];
    info->time = info->oldTime = 0.0f;
    info->cycleCount = info->oldCycleCount = 0;
    info->goalTime = info->goalWeight = info->rate = 0.0f;
    info->notifyId = 0;
    return node;
}

// Bone maps hold bone numbers of the instance, so they must be rebuilt when its set of bones
// changes. Pool nodes do not record their instance, hence the walk over the whole pool and up to
// each leaf's top node.
void XAnim_RebuildTreeBoneMaps(DObj *obj)
{
    if (!obj->tree)
        return;
    for (int n = 1; n < XANIM_INFO_POOL_SIZE; ++n)
    {
        XAnimInfo *info = &s_info[n];
        if (!XAnim_IsLeafNode(info))
            continue;
        // Nodes of this instance: walk up to a root that is the instance's.
        int top = n;
        while (s_info[top].parent)
            top = s_info[top].parent;
        bool mine = false;
        for (int r = obj->tree->root; r; r = s_info[r].next)
            mine |= r == top;
        if (!mine)
            continue;
        const ScrStringId old = info->boneMap;
        // The new map is interned before the old one is released, so a map that comes out the same
        // keeps a reference throughout.
        info->boneMap = XAnim_MakeBoneMap(obj, info->u.anim);
        XAnim_ReleaseBoneMap(old);
    }
}

// ---------------------------------------------------------------------------
// Copies

// Copies the subtree of src's node under dst's parent (0: as dst's root),
// before the nodes already there; times, cycles and weights are kept when
// keepState, else zero.
static int XAnim_CopyNodes(const XAnimInstance *src, XAnimInstance *dst, int node, int parent, bool keepState)
{
    (void)src;
    const XAnimInfo *from = &s_info[node];
    // The new node takes over a reference, so one is added for it here; otherwise two nodes would
    // release the same one.
    if (from->boneMap)
        Scr_AddStringRef(from->boneMap);
    const int copy = XAnim_AllocInfoNode(dst, from->boneMap, from->animIndex, parent, false);
    XAnimInfo *to = &s_info[copy];
    to->u = from->u;
    to->goalWeight = from->goalWeight;
    to->goalTime = from->goalTime;
    to->rate = from->rate;
    to->notifyId = from->notifyId;
    if (keepState)
    {
        to->time = from->time;
        to->oldTime = from->oldTime;
        to->cycleCount = from->cycleCount;
        to->oldCycleCount = from->oldCycleCount;
        to->weight = from->weight;
    }
    // Children in order: each goes before the later ones already copied, so
    // copy the last first.
    int last = 0;
    for (int c = from->firstChild; c; c = s_info[c].next)
        last = c;
    for (int c = last; c; c = s_info[c].prev)
        XAnim_CopyNodes(src, dst, c, copy, keepState);
    return copy;
}

void XAnim_CopySubtree(const XAnimInstance *src, XAnimInstance *dst, int node, int parent)
{
    XAnim_CopyNodes(src, dst, node, parent, true);
}

// Empties dst before copying, so dst and src must be different instances. Times, cycles and
// weights come along, and the clone continues where src stands.
void XAnim_CloneInstance(XAnimInstance *dst, const XAnimInstance *src)
{
    while (dst->root)
        XAnim_FreeInfoTree(dst, dst->root);
    dst->anims = src->anims;
    if (src->root)
        XAnim_CopyNodes(src, dst, src->root, 0, true);
}

// ---------------------------------------------------------------------------
// Blending

static void XAnim_SetBlendParams(XAnimInfo *info, float w, float t, float r, int notifyId)
{
    // The root entry is held at weight 1 and rate 1 whatever is asked, so the tree as a whole
    // cannot be faded or slowed here.
    if (info->animIndex == 0)
    {
        w = 1.0f;
        t = 0.0f;
        r = 1.0f;
    }
    if (t != 0.0f)
    {
        // A weight of exactly 0 makes the passes treat a node as idle and free it, so a fade-in
        // starts at a thousandth of its goal.
        if (info->weight == 0.0f)
            info->weight = w * 0.001f;
        const float d = info->weight - w;
        // Takes the new time if the weight is already at the goal, or if weight and old goal lie
        // on the same side of it. Otherwise the shorter of the remaining and new times is kept, so
        // repeating a request does not keep restarting the blend.
        if (d == 0.0f || d * (info->goalWeight - w) > 0.0f)
            info->goalTime = t;
        else
            info->goalTime = std::fmin(info->goalTime, t);
        if (w != 0.0f)
        {
            // The time must at least cover the share of the change still to go. At weight 0.5 with
            // 0.1 left, asking again for goal 1 over 0.4 first keeps 0.1, then raises it to 0.4 *
            // 0.5 / 1 = 0.2. A goal of 0 skips this.
            const float scaled = info->weight <= w ? t * (w - info->weight) / w : t * (info->weight - w) / info->weight;
            info->goalTime = std::fmax(info->goalTime, scaled);
        }
    }
    else
    {
        info->weight = w;
        info->goalTime = 0.0f;
    }
    info->goalWeight = w;
    info->rate = r;
    info->notifyId = static_cast<uint16_t>(notifyId);
}

static void XAnim_ResetSubtreeTimes(int node)
{
    XAnimInfo *info = &s_info[node];
    info->time = info->oldTime = 0.0f;
    info->cycleCount = info->oldCycleCount = 0;
    for (int c = info->firstChild; c; c = s_info[c].next)
        XAnim_ResetSubtreeTimes(c);
}

static void XAnim_RestartSubtree(XAnimInstance *inst, int node, float blendTime)
{
    XAnimInfo *info = &s_info[node];
    // Nothing to do at the very start, nor just below when the last step wrapped to a new cycle.
    if (info->time == 0.0f && info->cycleCount == 0)
        return;
    if (info->cycleCount != info->oldCycleCount)
        return;
    if (blendTime != 0.0f && info->weight != 0.0f)
    {
        // A visible subtree is not snapped back. A copy with zero times and weights takes its
        // place and the old one fades out. The copy lands before the old node, so
        // XAnim_FindEntryNode finds the copy, and node numbers held by callers must be looked up
        // again.
        const int copy = XAnim_CopyNodes(inst, inst, node, info->parent, false);
        (void)copy;
        XAnim_FadeOutInfoTree(inst, node, blendTime, true);
        return;
    }
    XAnim_ResetSubtreeTimes(node);
}

// Members of a synchronised group share one time, so restarting one of them restarts the group
// from its sync root. Outside a group only a leaf restarts; a plain blend node is left alone.
static int XAnim_RestartOnBlend(XAnimInstance *inst, int node, int entry, float blendTime)
{
    for (int a = node; a; a = s_info[a].parent)
    {
        const XAnimEntry *e = &inst->anims->entries[s_info[a].animIndex];
        if (e->numChildren && (e->u.blend.flags & XANIM_SYNC_ROOT))
        {
            XAnim_RestartSubtree(inst, a, blendTime);
            return XAnim_FindEntryNode(inst, entry);
        }
    }
    if (XAnim_IsLeafNode(&s_info[node]))
        XAnim_RestartSubtree(inst, node, blendTime);
    return XAnim_FindEntryNode(inst, entry);
}

static float XAnim_CleanGoal(float w)
{
    return w < XANIM_MIN_GOAL_WEIGHT ? 0.0f : w;
}

// The entry's node for a blender; 0 when nothing is to be done.
static int XAnim_BlendNode(int entry, DObj *obj, float w, float t, bool restart, bool createForZero)
{
    XAnimInstance *inst = obj->tree;
    int node = XAnim_FindEntryNode(inst, entry);
    if (node)
    {
        if (restart)
            node = XAnim_RestartOnBlend(inst, node, entry, t);
        if (node)
            return node;
    }
    // Fading an entry that is not playing to 0 needs no node, unless the caller depends on getting
    // one.
    if (w == 0.0f && !createForZero)
        return 0;
    return XAnim_CreateBlendNode(obj, entry);
}

// Sets the goal of this entry alone. Ancestors keep their goals, so one at goal 0 still hides the
// entry. The result is 0 in all cases.
int XAnim_BlendToWeight(int entry, DObj *obj, float goalWeight, float goalTime, float rate, int notifyId,
                        bool restart)
{
    goalWeight = XAnim_CleanGoal(goalWeight);
    const int node = XAnim_BlendNode(entry, obj, goalWeight, goalTime, restart, false);
    if (node)
        XAnim_SetBlendParams(&s_info[node], goalWeight, goalTime, rate, notifyId);
    return 0;
}

int XAnim_BlendToWeightRaiseParents(int entry, DObj *obj, float goalWeight, float goalTime, float rate,
                                    int notifyId, bool restart)
{
    goalWeight = XAnim_CleanGoal(goalWeight);
    // createForZero guarantees a node here, which is why the result is used without a test.
    const int node = XAnim_BlendNode(entry, obj, goalWeight, goalTime, restart, true);
    XAnim_SetBlendParams(&s_info[node], goalWeight, goalTime, rate, notifyId);
    for (int a = s_info[node].parent; a; a = s_info[a].parent)
    {
        // Only ancestors on their way to 0 are raised; one with a goal of its own keeps it.
        if (s_info[a].goalWeight == 0.0f)
            XAnim_SetBlendParams(&s_info[a], 1.0f, goalTime, 1.0f, 0);
    }
    return 0;
}

static void XAnim_FadeOutSiblings(int node, float w, float t)
{
    const XAnimInfo *self = &s_info[node];
    const int first = self->parent ? s_info[self->parent].firstChild : node;
    float largest = std::fabs(w - self->weight);
    for (int s = first; s; s = s_info[s].next)
    {
        if (s != node)
            largest = std::fmax(largest, s_info[s].weight);
    }
    // Scales the fade by the largest weight change among the siblings. With t 0.2, this node going
    // from 0.5 to 1 and a sibling at 0.5, the largest is 0.5 and the fade takes 0.1.
    const float fade = t * largest;
    for (int s = first; s; s = s_info[s].next)
    {
        if (s == node)
            continue;
        XAnimInfo *sibling = &s_info[s];
        // A sibling already fading and due to finish sooner keeps its shorter time. Older copies
        // of the same entry are siblings too and fade along with the rest.
        if (!(sibling->goalWeight == 0.0f && sibling->goalTime <= fade))
            sibling->goalTime = fade;
        sibling->goalWeight = 0.0f;
        if (fade == 0.0f)
            sibling->weight = 0.0f;
    }
}

int XAnim_BlendToWeightExclusive(int entry, DObj *obj, float goalWeight, float goalTime, float rate)
{
    goalWeight = XAnim_CleanGoal(goalWeight);
    int node = XAnim_FindEntryNode(obj->tree, entry);
    if (!node)
        node = XAnim_CreateBlendNode(obj, entry);
    // Siblings come first because their fade time is worked out from this node's weight before
    // XAnim_SetBlendParams changes it.
    XAnim_FadeOutSiblings(node, goalWeight, goalTime);
    XAnim_SetBlendParams(&s_info[node], goalWeight, goalTime, rate, 0);
    // Repeats the exclusion at each level below the root entry, so the branch leading to this
    // entry is what remains once the fades end.
    for (int a = s_info[node].parent; a && s_info[a].animIndex != 0; a = s_info[a].parent)
    {
        XAnim_FadeOutSiblings(a, 1.0f, goalTime);
        XAnim_SetBlendParams(&s_info[a], 1.0f, goalTime, 1.0f, 0);
    }
    return 0;
}

// Sets goals to 0 throughout the subtree and leaves freeing to the time pass. With full set,
// blendTime replaces the remaining time; otherwise a node already fading keeps whichever time is
// shorter.
void XAnim_FadeOutInfoTree(XAnimInstance *inst, int node, float blendTime, bool full)
{
    XAnimInfo *info = &s_info[node];
    if (info->goalWeight != 0.0f || full)
        info->goalTime = blendTime;
    else
        info->goalTime = std::fmin(info->goalTime, blendTime);
    info->goalWeight = 0.0f;
    if (blendTime == 0.0f)
        info->weight = 0.0f;
    int previousIndex = -1;
    for (int c = info->firstChild; c; c = s_info[c].next)
    {
        // Just the first copy of each entry gets the full treatment. Among children 4, 4, 7 the
        // second 4 is an older copy and may finish its earlier fade sooner.
        XAnim_FadeOutInfoTree(inst, c, blendTime, full && s_info[c].animIndex != previousIndex);
        previousIndex = s_info[c].animIndex;
    }
}

void XAnim_FadeOutAnim(int entry, XAnimInstance *inst, float blendTime)
{
    if (const int node = XAnim_FindEntryNode(inst, entry))
        XAnim_FadeOutInfoTree(inst, node, blendTime, true);
}

// Works from the definition's child range, and children that are not playing are skipped by
// XAnim_FadeOutAnim. Unlike that function, this one needs a non-null instance.
void XAnim_FadeOutChildren(int entry, XAnimInstance *inst, float blendTime)
{
    const XAnimEntry *e = &inst->anims->entries[entry];
    if (!e->numChildren || !XAnim_FindEntryNode(inst, entry))
        return;
    for (int c = e->u.blend.firstChild; c < e->u.blend.firstChild + e->numChildren; ++c)
        XAnim_FadeOutAnim(c, inst, blendTime);
}

void XAnim_JumpToTime(int entry, XAnimInstance *inst, float time)
{
    if (const int node = XAnim_FindEntryNode(inst, entry))
    {
        // Moving oldTime too keeps notetracks in the skipped span from being reported. In a
        // synchronised group the sync root is the node to move, as a child is set back to the
        // group's time in the next step.
        s_info[node].time = s_info[node].oldTime = time;
        s_info[node].cycleCount = s_info[node].oldCycleCount = 0;
    }
}

// ---------------------------------------------------------------------------
// The weight pass

static float XAnim_Frequency(const XAnimInfo *info)
{
    return info->u.anim ? info->u.anim->frequency : 0.0f;
}

static bool XAnim_IsSyncRoot(const XAnimInfo *info)
{
    // The leaf test comes first because a leaf's union holds an animation pointer, not flags.
    return !XAnim_IsLeafNode(info) && (info->u.blend.flags & XANIM_SYNC_ROOT);
}

static bool XAnim_UpdateNodeWeights(XAnimInstance *inst, int node, const XAnimSyncTime *sync, float dt,
                                    bool advancing)
{
    XAnimInfo *info = &s_info[node];
    // Moves the weight linearly. From 0 to goal 1 with 0.2 left, a step of 0.05 gives 0.25 and
    // leaves 0.15, and the next gives 0.25 + 0.75 * 0.05 / 0.15 = 0.5. A step that covers the
    // remaining time, or a node that is not advancing, lands on the goal.
    if (advancing && info->goalTime > dt)
    {
        info->weight += (info->goalWeight - info->weight) * dt / info->goalTime;
        if (info->weight < 0.000001f)
            info->weight = info->goalWeight * 0.001f;
        info->goalTime -= dt;
    }
    else
    {
        info->weight = info->goalWeight;
        info->goalTime = 0.0f;
    }
    // Children below a node without weight are not advancing, so their own blends jump straight to
    // their goals.
    const bool active = advancing && info->weight != 0.0f;
    bool moving = false;
    if (XAnim_IsLeafNode(info))
        moving = XAnim_Frequency(info) != 0.0f;
    else
    {
        XAnimSyncTime own = {info->time, info->cycleCount};
        // Below a sync root the children compare against its time instead of the one handed down
        // from above.
        const XAnimSyncTime *record = XAnim_IsSyncRoot(info) ? &own : sync;
        for (int c = info->firstChild; c;)
        {
            const int next = s_info[c].next;
            // The operator does not short-circuit, so the remaining children are still visited
            // once one of them moves.
            moving |= XAnim_UpdateNodeWeights(inst, c, record, dt, active);
            c = next;
        }
    }
    info = &s_info[node];
    if (active && moving)
    {
        // Fixes the start of the coming step; the time pass computes new times from these values.
        info->oldTime = info->time;
        info->oldCycleCount = info->cycleCount;
        return true;
    }
    // An idle sync root is rewound with its subtree, while other idle nodes take the time in sync.
    // XAnim_AdvanceTreeTime passes zero there, so idle nodes outside a group go back to the start.
    // sync must not be null.
    if (XAnim_IsSyncRoot(info))
        XAnim_RestartSubtree(inst, node, 0.0f);
    else if (info->time != sync->time || info->cycleCount != sync->cycleCount)
    {
        info->time = sync->time;
        info->cycleCount = sync->cycleCount;
    }
    info->oldTime = info->time;
    info->oldCycleCount = info->cycleCount;
    return false;
}

bool XAnim_UpdateWeights(DObj *obj, int node, const XAnimSyncTime *sync, float dt, bool advancing, bool *moving)
{
    const bool result = XAnim_UpdateNodeWeights(obj->tree, node, sync, dt, advancing);
    if (moving)
        *moving = result;
    return result;
}

// ---------------------------------------------------------------------------
// The time pass

void XAnim_ClearNotifies()
{
    s_notifyCount = 0;
    s_notifyOverflowed = false;
}

int XAnim_NotifyCount()
{
    return s_notifyCount;
}

const XAnimNotify *XAnim_Notifies()
{
    return s_notify;
}

static void XAnim_AddNotify(const char *name, int notifyId, float fraction)
{
    // Once the list is full, further notetracks are dropped, with one warning until
    // XAnim_ClearNotifies resets the flag.
    if (s_notifyCount == XANIM_MAX_NOTIFIES)
    {
        if (!s_notifyOverflowed)
            Com_PrintDevChannel(CON_CHANNEL_ANIM, "WARNING: more than %d notetracks in one step; '%s' dropped\n",
                                XANIM_MAX_NOTIFIES, name);
        s_notifyOverflowed = true;
        return;
    }
    int at = s_notifyCount;
    // Insertion keeps fractions ascending: 0.5 goes between 0.2 and 0.7. Equal fractions keep the
    // order they were added in.
    while (at > 0 && s_notify[at - 1].fraction > fraction)
    {
        s_notify[at] = s_notify[at - 1];
        --at;
    }
    s_notify[at] = {name, static_cast<uint32_t>(notifyId), fraction};
    ++s_notifyCount;
}

// Gives how far into the step the time t was reached, from 0 to 1. From 0.25 to 0.75 with s 0.5, a
// note at 0.5 gives 0.5. After a wrap from 0.75 to 0.25, a note at 0 gives (1 + 0 - 0.75) / 0.5 =
// 0.5. s must not be 0.
static float XAnim_NotetrackFraction(float t0, float t1, float s, float t)
{
    if (t0 == 1.0f)
        return 1.0f;
    if (t0 > t1)
    {
        if (t < t1)
            return (1.0f + t - t0) / s;
    }
    else if (t >= t1 && t1 != 1.0f)
        return 1.0f;
    if (t >= t0)
        return (t - t0) / s;
    return 1.0f;
}

static void XAnim_CollectNotetracks(const XAnimInfo *info, float s)
{
    if (!info->notifyId)
        return;
    const float t0 = info->oldTime, t1 = info->time;
    const char *endName = Scr_StringText(s_endNotify);
    // A node already standing at 1 before the step reports "end" on each such step.
    if (t0 == 1.0f)
    {
        XAnim_AddNotify(endName, info->notifyId, 1.0f);
        return;
    }
    if (!XAnim_IsLeafNode(info))
    {
        // A blend node has no notetracks of its own, so it reports just "end", when its time wraps
        // or reaches 1.
        if (t0 > t1 || t1 == 1.0f)
            XAnim_AddNotify(endName, info->notifyId, XAnim_NotetrackFraction(t0, t1, s, 1.0f));
        return;
    }
    const XAnim *anim = info->u.anim;
    if (!anim || !anim->notify)
        return;
    const int count = anim->notifyCount;
    int k = 0;
    // Relies on the notes being sorted by time. The span includes its start and excludes its end,
    // so a note exactly at t1 is left for the next step and not reported twice.
    while (k < count && anim->notify[k].time < t0)
        ++k;
    auto add = [&](int n) {
        XAnim_AddNotify(Scr_StringText(anim->notify[n].name), info->notifyId,
                        XAnim_NotetrackFraction(t0, t1, s, anim->notify[n].time));
    };
    if (t0 <= t1)
    {
        for (int n = k; n < count; ++n)
        {
            // At time 1 no later step would pick up the rest, so notes up to and including 1 are
            // reported now.
            if (t1 != 1.0f && anim->notify[n].time >= t1)
                break;
            add(n);
        }
        return;
    }
    // A wrapped step covers two spans. From 0.8 to 0.2 with notes at 0.1, 0.5 and 0.9, this loop
    // adds 0.9 and the next one adds 0.1.
    for (int n = k; n < count; ++n)
        add(n);
    for (int n = 0; n < count && anim->notify[n].time < t1; ++n)
        add(n);
}

// The time reached from oldTime by a step s: wrapped (whole cycles counted)
// or held at the end. Crafted rates cost one step however large they are.
static float XAnim_StepTime(float oldTime, float s, bool looping, int *cycles)
{
    float next = oldTime + s;
    if (next < 1.0f)
        return next;
    if (looping)
    {
        // A step to 2.3 counts two cycles and leaves 0.3. The count is reduced modulo 65536,
        // matching the 16-bit cycle counter and keeping the conversion to int in range.
        const float whole = std::floor(next);
        next -= whole;
        *cycles += whole < 65536.0f ? static_cast<int>(whole) : static_cast<int>(std::fmod(whole, 65536.0f));
        if (next >= 1.0f)
            next = 0.0f;
        return next;
    }
    // From 0.95 a step of 0.1 gives 0.9999999, and the step after it gives 1.
    return oldTime - XANIM_ALMOST_END < 0.0f ? XANIM_ALMOST_END : 1.0f;
}

static float XAnim_FiniteRate(float rate)
{
    return std::isfinite(rate) ? rate : 0.0f;
}

// Applies the stepped time unless it goes backward; false when it did.
static bool XAnim_TakeStep(XAnimInfo *info, float s, bool looping)
{
    int cycles = info->cycleCount;
    const float next = XAnim_StepTime(info->oldTime, s, looping, &cycles);
    // The cycle difference allows for a wrap. From 0.9 to 0.1 with one more cycle, 0.8 is not
    // above 1 and the step is taken. From 0.5 to 0.4 in the same cycle, 0.1 is above 0 and it is
    // refused, so a negative rate does not play backward.
    if (info->time - next > static_cast<float>(cycles - info->cycleCount))
        return false;
    info->time = next;
    info->cycleCount = static_cast<uint16_t>(cycles);
    return true;
}

// Works from the leaves up. A node goes only if it has no children left, its goal is 0, and it or
// a node above it has no weight, or the caller passed keep as false. A node still due to fade in
// therefore survives, as do its ancestors.
static void XAnim_FreeZeroWeightNodes(XAnimInstance *inst, int node, bool keep)
{
    XAnimInfo *info = &s_info[node];
    if (info->weight == 0.0f)
        keep = false;
    for (int c = info->firstChild; c;)
    {
        const int next = s_info[c].next;
        XAnim_FreeZeroWeightNodes(inst, c, keep);
        c = next;
    }
    info = &s_info[node];
    if (!info->firstChild && !keep && info->goalWeight == 0.0f)
        XAnim_FreeNodeOnly(inst, node);
}

static float XAnim_GroupFrequency(const XAnimInfo *info)
{
    if (XAnim_IsLeafNode(info))
        return XAnim_Frequency(info);
    float sum = 0.0f, weights = 0.0f;
    for (int c = info->firstChild; c; c = s_info[c].next)
    {
        const XAnimInfo *child = &s_info[c];
        if (child->weight == 0.0f)
            continue;
        const float f = XAnim_GroupFrequency(child);
        if (f == 0.0f)
            continue;
        sum += child->weight * f * XAnim_FiniteRate(child->rate);
        weights += child->weight;
    }
    return weights != 0.0f ? sum / weights : 0.0f;
}

// The sync root's time before and after a step, handed down so that the whole group takes the same
// values.
struct XAnimGroupTime
{
    float time, oldTime;
    uint16_t cycleCount, oldCycleCount;
    float step;
};

// A node without weight is freed with its zero subtree (false); a fading one
// reports no notetracks.
static bool XAnim_EnterTimePass(XAnimInstance *inst, int node, bool *notify)
{
    const XAnimInfo *info = &s_info[node];
    if (info->weight == 0.0f)
    {
        // The node may be gone after this, so callers return at once on false.
        XAnim_FreeZeroWeightNodes(inst, node, false);
        return false;
    }
    if (info->goalWeight == 0.0f)
        *notify = false;
    return true;
}

static void XAnim_AdvanceSyncChild(XAnimInstance *inst, int node, bool notify, const XAnimGroupTime *group)
{
    if (!XAnim_EnterTimePass(inst, node, &notify))
        return;
    XAnimInfo *info = &s_info[node];
    // A child that joined late or was moved on its own is first put at the group's start, so its
    // notetracks cover the same span as the group's. Its own rate is not applied here; it already
    // counted in XAnim_GroupFrequency.
    if (info->oldTime != group->oldTime || info->oldCycleCount != group->oldCycleCount)
    {
        info->time = info->oldTime = group->oldTime;
        info->cycleCount = info->oldCycleCount = group->oldCycleCount;
    }
    info->time = group->time;
    info->cycleCount = group->cycleCount;
    if (notify)
        XAnim_CollectNotetracks(info, group->step);
    for (int c = info->firstChild; c;)
    {
        const int next = s_info[c].next;
        XAnim_AdvanceSyncChild(inst, c, notify, group);
        c = next;
    }
}

// Handles three kinds of node. A leaf steps its own time, a plain blend node only scales the step
// for its children, and a sync root steps one time for its whole group. notify is passed by value,
// so silencing a fading node also silences what lies below it.
static void XAnim_AdvanceNodeTime(XAnimInstance *inst, int node, float dt, bool notify)
{
    if (!XAnim_EnterTimePass(inst, node, &notify))
        return;
    XAnimInfo *info = &s_info[node];
    const float rate = XAnim_FiniteRate(info->rate);
    float step;
    if (XAnim_IsLeafNode(info))
    {
        // At rate 1 and frequency 0.5, a dt of 0.05 moves the time by 0.025.
        step = rate * XAnim_Frequency(info) * dt;
        if (!std::isfinite(step))
            step = 0.0f;
        // A nonzero step implies an animation, since XAnim_Frequency gives 0 without one, so
        // reading looping here is valid.
        if (step != 0.0f && XAnim_TakeStep(info, step, info->u.anim->looping != 0) && notify)
            XAnim_CollectNotetracks(info, step);
    }
    else if (!(info->u.blend.flags & XANIM_SYNC_ROOT))
    {
        // Rates multiply down the tree: with rate 2 here, children receive 0.1 for a dt of 0.05.
        step = dt * rate;
        if (!std::isfinite(step))
            step = 0.0f;
        if (step != 0.0f)
        {
            for (int c = info->firstChild; c;)
            {
                const int next = s_info[c].next;
                XAnim_AdvanceNodeTime(inst, c, step, notify);
                c = next;
            }
        }
    }
    else
    {
        step = XAnim_GroupFrequency(info) * rate * dt;
        if (!std::isfinite(step))
            step = 0.0f;
        if (step != 0.0f)
        {
            if (XAnim_TakeStep(info, step, !(info->u.blend.flags & XANIM_SYNC_NONLOOPING)) && notify)
                XAnim_CollectNotetracks(info, step);
            const XAnimGroupTime group = {info->time, info->oldTime, info->cycleCount, info->oldCycleCount, step};
            for (int c = info->firstChild; c;)
            {
                const int next = s_info[c].next;
                XAnim_AdvanceSyncChild(inst, c, notify, &group);
                c = next;
            }
        }
    }
    // With no step the children were not visited above, so those that have faded out are freed
    // here. This node has weight and stays.
    if (step == 0.0f)
        XAnim_FreeZeroWeightNodes(inst, node, true);
}

void XAnim_AdvanceTreeTime(DObj *obj, float dt, bool notify)
{
    // Cleared before the early return, so an instance without a tree leaves an empty list and not
    // that of the previous instance.
    XAnim_ClearNotifies();
    XAnimInstance *inst = obj->tree;
    if (!inst || !inst->root)
        return;
    const XAnimSyncTime sync = {0.0f, 0};
    XAnim_UpdateNodeWeights(inst, inst->root, &sync, dt, true);
    if (inst->root)
        XAnim_AdvanceNodeTime(inst, inst->root, dt, notify);
}

// The server runs this per entity: the list starts empty for each, so the
// caller hands that entity exactly its own notetracks.
bool XAnim_AdvanceTimeWithNotifies(DObj *obj, float dt)
{
    XAnim_ClearNotifies();
    XAnimInstance *inst = obj->tree;
    // Runs the time pass alone. Weights must have been updated beforehand with
    // XAnim_UpdateWeights, as times are computed from the oldTime set there. The result is false
    // in all cases; the notetracks are read through XAnim_Notifies.
    if (inst && inst->root)
        XAnim_AdvanceNodeTime(inst, inst->root, dt, true);
    return false;
}

// ---------------------------------------------------------------------------
// Queries

float XAnim_GetTime(int entry, const XAnimInstance *inst)
{
    const int node = XAnim_FindEntryNode(inst, entry);
    return node ? s_info[node].time : 0.0f;
}

float XAnim_GetWeight(int entry, const XAnimInstance *inst)
{
    const int node = XAnim_FindEntryNode(inst, entry);
    return node ? s_info[node].weight : 0.0f;
}

bool XAnim_IsFinished(int entry, const XAnimInstance *inst)
{
    if (!inst || !inst->root)
        return true;
    const int node = XAnim_FindEntryNode(inst, entry);
    if (!node)
        return true;
    const XAnimInfo *info = &s_info[node];
    // A looping animation counts as finished in a step in which it wrapped. The cycle test catches
    // a wrap that ends past its start: 0.2 plus 1.1 gives 0.3, later than 0.2 but one cycle on.
    return info->oldTime > info->time || info->time == 1.0f || info->oldCycleCount < info->cycleCount;
}

int XAnim_GetLengthMsec(const XAnim *anim)
{
    // Written as a negated comparison so that a NaN frame rate is refused as well as zero and
    // negative ones.
    if (!anim || !(anim->framerate > 0.0f))
        return 0;
    const double msec = static_cast<double>(anim->numframes) / anim->framerate * 1000.0;
    // 30 frames at 30 per second give 1000. The limit is needed because converting a double too
    // large for int is undefined.
    return msec < 2147483647.0 ? static_cast<int>(msec) : 2147483647;
}

bool XAnim_IsLooped(int entry, const XAnimTreeDef *def)
{
    const XAnimEntry *e = &def->entries[entry];
    if (!e->numChildren)
        return e->u.anim && e->u.anim->looping;
    // A blend node counts as looped only through its sync flag, so a plain one gives false even if
    // its leaves loop.
    return (e->u.blend.flags & XANIM_SYNC_LOOPING) != 0;
}

bool XAnim_HasNotetrack(int entry, const XAnimTreeDef *def, ScrStringId name)
{
    const XAnimEntry *e = &def->entries[entry];
    if (e->numChildren || !e->u.anim || !e->u.anim->notify)
        return false;
    for (int n = 0; n < e->u.anim->notifyCount; ++n)
    {
        if (e->u.anim->notify[n].name == name)
            return true;
    }
    return false;
}

// Adds one value for each matching note, in stored order. A blend node, or an animation without
// that note, pushes nothing.
void XAnim_AddNotetrackTimesToArray(int entry, const XAnimTreeDef *def, ScrStringId name)
{
    const XAnimEntry *e = &def->entries[entry];
    if (e->numChildren || !e->u.anim || !e->u.anim->notify)
        return;
    for (int n = 0; n < e->u.anim->notifyCount; ++n)
    {
        if (e->u.anim->notify[n].name != name)
            continue;
        Scr_PushResultFloat(e->u.anim->notify[n].time);
        Scr_AppendResultToArray();
    }
}

static void XAnim_DisplayNode(const XAnimInstance *inst, int node, int depth, char *buffer, int size, int *pos)
{
    const XAnimInfo *info = &s_info[node];
    char indent[64];
    const int spaces = depth < 63 ? depth : 63;
    memset(indent, ' ', static_cast<size_t>(spaces));
    indent[spaces] = 0;
    // Colours tell the state of the blend: "^0" for no weight, "^4" for rising, "^1" for falling,
    // and none once the goal is reached.
    const char *colour = info->weight == 0.0f           ? "^0"
                         : info->weight < info->goalWeight ? "^4"
                         : info->weight > info->goalWeight ? "^1"
                                                           : "";
    char name[512];
    I_FormatToBuffer(name, sizeof(name), "%s%s", colour, XAnim_DescribeEntry(inst->anims, info->animIndex));
    if (XAnim_IsLeafNode(info))
    {
        const float frequency = XAnim_Frequency(info);
        // A negative difference means the time wrapped, so 0.9 to 0.1 counts as 0.2. Dividing by
        // the frequency turns it back from a share of the cycle into elapsed time.
        float delta = info->time - info->oldTime;
        if (delta < 0.0f)
            delta += 1.0f;
        I_FormatAppend(buffer, size, pos, "%s%s: (weight) %.2f -> %.2f, (time) %.2f -> %.2f, (realtimedelta) %.2f\n",
                       indent, name, info->weight, info->goalWeight, info->oldTime, info->time,
                       frequency != 0.0f ? delta / frequency : 0.0f);
    }
    else if (info->u.blend.flags & XANIM_SYNC_ROOT)
        I_FormatAppend(buffer, size, pos, "%s%s: (weight) %.2f -> %.2f, (time) %.2f -> %.2f\n", indent, name,
                       info->weight, info->goalWeight, info->oldTime, info->time);
    else
        I_FormatAppend(buffer, size, pos, "%s%s: (weight) %.2f -> %.2f\n", indent, name, info->weight, info->goalWeight);
    for (int c = info->firstChild; c; c = s_info[c].next)
        XAnim_DisplayNode(inst, c, depth + 1, buffer, size, pos);
}

// Writes the tree as indented text, one line per node, parents before children. buffer must have
// room for at least one character, as it is emptied first.
void XAnim_DisplayTree(const DObj *obj, char *buffer, int size, const char *prefix)
{
    buffer[0] = 0;
    int at = 0;
    int *pos = &at;
    if (!obj->tree || !obj->tree->root)
    {
        I_FormatAppend(buffer, size, pos, "%sNO TREE\n", prefix);
        return;
    }
    I_FormatAppend(buffer, size, pos, "%s", prefix);
    XAnim_DisplayNode(obj->tree, obj->tree->root, 0, buffer, size, pos);
    I_FormatAppend(buffer, size, pos, "\n");
}

void XAnim_PrintTree(const DObj *obj)
{
    char buffer[2048];
    XAnim_DisplayTree(obj, buffer, sizeof(buffer), "");
    Com_PrintChannel(CON_CHANNEL_ANIM, "%s", buffer);
}
