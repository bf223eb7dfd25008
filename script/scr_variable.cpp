// Script variables and objects: the two pools, hashing of children, value and
// object reference counts, thread objects, arrays with copy on write, fields of
// plain objects, and the thread dump printed when the table runs out.
#include "script/scr_variable.h"

#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_memorytree.h"
#include "script/scr_vm.h"
#include "script/scr_vm_internal.h"
#include "universal/com_error.h"
#include "universal/com_print.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ScrObjectEntry g_scrObjects[SCR_OBJECT_POOL_SIZE];
ScrChildEntry g_scrChildren[SCR_CHILD_POOL_SIZE];

uint16_t g_scrBucketHead[SCR_CHILD_BUCKETS + 1];
int g_scrObjectsInUse;
int g_scrChildrenInUse;

// Objects whose last holder went away and whose children are still to be
// cleared, linked through nextFree. Releasing through this list instead of
// recursing keeps the native stack flat however deep the structures nest.
static ScrVarId s_dyingHead;
static bool s_draining;

const char *const g_scrTypeNames[SCR_TYPE_COUNT] = {
    "undefined", "object", "string", "localized string", "vector", "float", "int", "codepos",
    "precodepos", "function", "stack", "animation", "developer codepos", "include codepos", "thread",
    "thread", "thread", "thread", "struct", "removed entity", "entity", "array", "removed thread",
};

const char *Scr_TypeName(int type)
{
    if (type < 0 || type >= SCR_TYPE_COUNT)
        return "unknown";
    return g_scrTypeNames[type];
}

[[noreturn]] void Scr_VariablesExhausted()
{
    Scr_ThrowTerminalError("exceeded maximum number of script variables");
    // Unreachable: a terminal error either unwinds or ends the process.
    Com_FatalExit("%s", "exceeded maximum number of script variables");
}

// ---------------------------------------------------------------------------
// Pools

void Scr_InitVariableRange(int first, int end)
{
    if (end == SCR_OBJECT_POOL_SIZE)
    {
        for (int i = first; i < end; ++i)
            {
            g_scrObjects[i] = ScrObjectEntry{};
            g_scrObjects[i].nextFree = static_cast<uint16_t>(i + 1 < end ? i + 1 : 0);
        }
        g_scrObjects[0] = ScrObjectEntry{};
        g_scrObjects[0].nextFree = static_cast<uint16_t>(first);
        g_scrObjectsInUse = 0;
    }
    else
    {
        for (int i = first; i < end; ++i)
        {
            g_scrChildren[i] = ScrChildEntry{};
            g_scrChildren[i].next = static_cast<uint16_t>(i + 1 < end ? i + 1 : 0);
        }
        g_scrChildren[0] = ScrChildEntry{};
        g_scrChildren[0].next = static_cast<uint16_t>(first);
        memset(g_scrBucketHead, 0, sizeof g_scrBucketHead);
        g_scrChildrenInUse = 0;
    }
}

void Scr_InitVariablePools()
{
    Scr_InitVariableRange(1, SCR_OBJECT_POOL_SIZE);
    Scr_InitVariableRange(1, SCR_CHILD_POOL_SIZE);
    s_dyingHead = 0;
    s_draining = false;
}

void Scr_ReleaseCountedValues()
{
    for (int id = 1; id < SCR_CHILD_POOL_SIZE; ++id)
    {
        ScrChildEntry &c = g_scrChildren[id];
        if ((c.typeWord & SCR_VAR_STATE_MASK) == SCR_VAR_FREE)
            continue;
        const int type = static_cast<int>(c.typeWord & SCR_VAR_TYPE_MASK);
        if (type >= SCR_STRING && type <= SCR_VECTOR)
            Scr_ReleaseStringOrVector(type, c.value);
        c.typeWord &= ~SCR_VAR_TYPE_MASK;
        // Anonymous variables have no parent and no key.
        const ScrVarName name = c.typeWord >> 8;
        const ScrObjectEntry &p = g_scrObjects[c.parent];
        if ((c.typeWord & SCR_VAR_STATE_MASK) == SCR_VAR_CHAINED && name < SCR_NAME_OBJECT_BASE &&
            (p.typeWord & SCR_VAR_TYPE_MASK) == SCR_ARRAY)
            Scr_ReleaseString(static_cast<ScrStringId>(name));
    }
}

bool Scr_HasFreeVariables(int objects, int children)
{
    return SCR_OBJECT_POOL_SIZE - 1 - g_scrObjectsInUse >= objects &&
           SCR_CHILD_POOL_SIZE - 1 - g_scrChildrenInUse >= children;
}

void Scr_EnsureFreeVariables(int objects, int children)
{
    if (!Scr_HasFreeVariables(objects, children))
        Scr_VariablesExhausted();
}

int Scr_ObjectsInUse()
{
    return g_scrObjectsInUse;
}

int Scr_ChildrenInUse()
{
    return g_scrChildrenInUse;
}

ScrVarId Scr_NewArray()
{
    return Scr_NewObject(SCR_ARRAY, 0, 0);
}

ScrVarId Scr_NewStruct()
{
    return Scr_NewObject(SCR_STRUCT, 0, 0);
}

ScrVarId Scr_AllocAnonVariable()
{
    const ScrVarId id = Scr_TakeFreeChild();
    g_scrChildren[id] = ScrChildEntry{{0}, SCR_VAR_EXTERNAL, 0, 0, 0, 0};
    return id;
}

void Scr_FreeAnonVariable(ScrVarId slot)
{
    const ScrValue v = Scr_ChildValueNoRef(slot);
    g_scrChildren[slot].typeWord = SCR_VAR_EXTERNAL;
    Scr_ReleaseValue(v);
    Scr_PushFreeChild(slot);
}

// Arrays count their entries and hold a reference to every string and object
// key.
void Scr_AddArrayKeyRef(ScrVarName name)
{
    if (name < SCR_NAME_OBJECT_BASE)
        Scr_AddStringRef(static_cast<ScrStringId>(name));
    else
        Scr_AddRefToObject(static_cast<ScrVarId>(name - SCR_NAME_OBJECT_BASE));
}

void Scr_ReleaseArrayKeyRef(ScrVarName name)
{
    if (name < SCR_NAME_OBJECT_BASE)
        Scr_ReleaseString(static_cast<ScrStringId>(name));
    else
        Scr_ReleaseObjectRef(static_cast<ScrVarId>(name - SCR_NAME_OBJECT_BASE));
}

ScrVarId Scr_NewVariableFirst(ScrVarId parent, ScrVarName name)
{
    // Made at the last end, then moved to the first.
    const ScrVarId id = Scr_NewVariable(parent, name);
    ScrObjectEntry &p = g_scrObjects[parent];
    const ScrVarId prev = g_scrChildren[id].prev;
    if (!prev)
        return id;
    g_scrChildren[prev].next = 0;
    p.lastChild = prev;
    g_scrChildren[id].prev = 0;
    g_scrChildren[id].next = p.firstChild;
    g_scrChildren[p.firstChild].prev = id;
    p.firstChild = id;
    return id;
}

ScrVarId Scr_GetOrCreateObjectKeyVariable(ScrVarId parent, ScrVarId object)
{
    return Scr_GetOrCreateVariable(parent, SCR_NAME_OBJECT_BASE + object);
}

void Scr_UnhashBehindHead(uint16_t *head, ScrVarId id)
{
    uint16_t *link = head;
    while (*link && *link != id)
        link = &g_scrChildren[*link].hashNext;
    assert(*link == id && "a hashed child is in its bucket");
    if (*link)
        *link = g_scrChildren[id].hashNext;
}

void Scr_RemoveVariable(ScrVarId parent, ScrVarName name)
{
    const ScrVarId id = Scr_FindVariable(parent, name);
    if (id)
        Scr_RemoveChild(parent, id);
}

void Scr_RemoveVariableIfPresent(ScrVarId parent, ScrVarName name)
{
    Scr_RemoveVariable(parent, name);
}

// A child already out of its sibling list leaves its bucket and its array's
// count, goes to the free list, then its value is released: the releases see
// a consistent parent. Thread objects are never arrays.
template <bool MaybeArray>
[[gnu::always_inline]] static inline void Scr_FreeUnlinkedChild(ScrVarId parent, ScrVarId id)
{
    const ScrChildEntry &c = g_scrChildren[id];
    const ScrPayload value = c.value;
    const uint32_t word = c.typeWord;
    const ScrVarName name = word >> 8;
    Scr_UnhashChild(parent, id, name);
    ScrObjectEntry &p = g_scrObjects[parent];
    if (MaybeArray && (p.typeWord & SCR_VAR_TYPE_MASK) == SCR_ARRAY)
    {
        --p.kindData;
        if (Scr_KeyIsCounted(name))
            Scr_ReleaseArrayKeyRef(name);
    }
    Scr_PushFreeChild(id);
    Scr_ReleaseValue(static_cast<int>(word & SCR_VAR_TYPE_MASK), value);
}

void Scr_RemoveChild(ScrVarId parent, ScrVarId id)
{
    const ScrChildEntry &c = g_scrChildren[id];
    ScrObjectEntry &p = g_scrObjects[parent];
    const ScrVarId prev = c.prev;
    const ScrVarId next = c.next;
    if (prev)
        g_scrChildren[prev].next = next;
    else
        p.firstChild = next;
    if (next)
        g_scrChildren[next].prev = prev;
    else
        p.lastChild = prev;
    Scr_FreeUnlinkedChild<true>(parent, id);
}

// Objects are cleared newest first, which also finds most children at the
// head of their buckets.
template <bool MaybeArray>
[[gnu::always_inline]] static inline void Scr_RemoveLastChild(ScrVarId parent, ScrVarId id)
{
    ScrObjectEntry &p = g_scrObjects[parent];
    const ScrVarId prev = g_scrChildren[id].prev;
    p.lastChild = prev;
    if (prev)
        g_scrChildren[prev].next = 0;
    else
        p.firstChild = 0;
    Scr_FreeUnlinkedChild<MaybeArray>(parent, id);
}

// From the last end, every child that holds no reference under a key that
// holds none (the entries of an int array, most locals), in one tight run:
// their releases do nothing, so nothing can look at the object between two
// of them. The entries leave their buckets and reach the free list in the
// order single removals would take, so the pools end exactly as they would:
// a freed entry's sibling link is its free-list link either way, and only
// the child the run stops at keeps a sibling link to clear. Stops at the
// first child whose removal releases something.
static void Scr_FreePlainChildrenFromLast(ScrVarId object)
{
    ScrObjectEntry &p = g_scrObjects[object];
    ScrVarId id = p.lastChild;
    ScrVarId freeHead = g_scrChildren[0].next;
    int freed = 0;
    while (id)
    {
        ScrChildEntry &c = g_scrChildren[id];
        const uint32_t word = c.typeWord;
        const ScrVarName name = word >> 8;
        if (Scr_IsCountedKind(static_cast<int>(word & SCR_VAR_TYPE_MASK)) || Scr_KeyIsCounted(name))
            break;
        Scr_UnhashChild(object, id, name);
        const ScrVarId prev = c.prev;
        c.typeWord = SCR_VAR_FREE;
        c.next = freeHead;
        freeHead = id;
        ++freed;
        id = prev;
    }
    if (!freed)
        return;
    g_scrChildren[0].next = freeHead;
    g_scrChildrenInUse -= freed;
    p.lastChild = id;
    if (id)
        g_scrChildren[id].next = 0;
    else
        p.firstChild = 0;
    if ((p.typeWord & SCR_VAR_TYPE_MASK) == SCR_ARRAY)
        p.kindData = static_cast<uint16_t>(p.kindData - freed);
}

// One child at a time: the objects cleared in place (threads, entities)
// hold a few.
template <bool MaybeArray>
[[gnu::always_inline]] static inline void Scr_ClearChildren(ScrVarId object)
{
    while (const ScrVarId last = g_scrObjects[object].lastChild)
        Scr_RemoveLastChild<MaybeArray>(object, last);
}

void Scr_ClearObject(ScrVarId object)
{
    Scr_ClearChildren<true>(object);
}

ScrVarId Scr_FirstChildId(ScrVarId object)
{
    return g_scrObjects[object].firstChild;
}

ScrVarId Scr_LastChildId(ScrVarId object)
{
    return g_scrObjects[object].lastChild;
}

int Scr_ObjectChildCount(ScrVarId object)
{
    int n = 0;
    for (ScrVarId c = g_scrObjects[object].firstChild; c; c = g_scrChildren[c].next)
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Values

static ScrVectorBlock *Scr_VectorBlock(uint32_t vector)
{
    return static_cast<ScrVectorBlock *>(MT_NodePointer(vector & 0xFFFF));
}

const float *Scr_VectorFloats(uint32_t vector)
{
    if (vector & SCR_CONST_VECTOR_BIT)
        return reinterpret_cast<const float *>(Scr_CodeBase() + (vector & ~SCR_CONST_VECTOR_BIT));
    return Scr_VectorBlock(vector)->v;
}

static uint32_t Scr_VectorCount(const ScrVectorBlock *b)
{
    return b->refCount[0] | (b->refCount[1] << 8) | (static_cast<uint32_t>(b->refCount[2]) << 16);
}

static void Scr_SetVectorCount(ScrVectorBlock *b, uint32_t count)
{
    assert(count <= SCR_VECTOR_MAX_COUNT);
    b->refCount[0] = static_cast<uint8_t>(count);
    b->refCount[1] = static_cast<uint8_t>(count >> 8);
    b->refCount[2] = static_cast<uint8_t>(count >> 16);
}

uint32_t Scr_NewVector(const float *v)
{
    const uint16_t index = MT_AllocIndex(sizeof(ScrVectorBlock));
    ScrVectorBlock *b = Scr_VectorBlock(index);
    Scr_SetVectorCount(b, 0);
    b->constant = 0;
    memcpy(b->v, v, sizeof b->v);
    return index;
}

void Scr_AddRefToVector(uint32_t vector)
{
    if (vector & SCR_CONST_VECTOR_BIT)
        return;
    ScrVectorBlock *b = Scr_VectorBlock(vector);
    Scr_SetVectorCount(b, Scr_VectorCount(b) + 1);
}

void Scr_ReleaseVector(uint32_t vector)
{
    if (vector & SCR_CONST_VECTOR_BIT)
        return;
    ScrVectorBlock *b = Scr_VectorBlock(vector);
    if (const uint32_t count = Scr_VectorCount(b))
        Scr_SetVectorCount(b, count - 1);
    else
        MT_ReleaseIndex(sizeof(ScrVectorBlock), static_cast<uint16_t>(vector));
}

int Scr_VectorRefCount(uint32_t vector)
{
    return (vector & SCR_CONST_VECTOR_BIT) ? -1 : static_cast<int>(Scr_VectorCount(Scr_VectorBlock(vector)));
}

void Scr_AddRefToStringOrVector(int type, ScrPayload u)
{
    switch (type)
    {
    case SCR_STRING:
    case SCR_LOCALIZED_STRING:
        Scr_AddStringRef(static_cast<ScrStringId>(u.u));
        break;
    case SCR_VECTOR:
        Scr_AddRefToVector(u.u);
        break;
    default:
        break;
    }
}

void Scr_ReleaseStringOrVector(int type, ScrPayload u)
{
    switch (type)
    {
    case SCR_STRING:
    case SCR_LOCALIZED_STRING:
        Scr_ReleaseString(static_cast<ScrStringId>(u.u));
        break;
    case SCR_VECTOR:
        Scr_ReleaseVector(u.u);
        break;
    default:
        break;
    }
}

void Scr_ClearVariableValue(ScrVarId slot)
{
    const ScrValue old = Scr_ChildValueNoRef(slot);
    g_scrChildren[slot].typeWord &= ~SCR_VAR_TYPE_MASK;
    g_scrChildren[slot].value.u = 0;
    Scr_ReleaseValue(old);
}

static ScrVarId Scr_GetOrCreateObjectOfKind(ScrVarId slot, int kind)
{
    if (Scr_ChildType(slot) == SCR_UNDEFINED)
    {
        const ScrVarId id = Scr_NewObject(kind, 0, 0);
        g_scrChildren[slot].value.u = id;
        g_scrChildren[slot].typeWord = (g_scrChildren[slot].typeWord & ~SCR_VAR_TYPE_MASK) | SCR_OBJECT;
        return id;
    }
    return static_cast<ScrVarId>(g_scrChildren[slot].value.u);
}

ScrVarId Scr_GetOrCreateStruct(ScrVarId slot)
{
    return Scr_GetOrCreateObjectOfKind(slot, SCR_STRUCT);
}

ScrVarId Scr_GetOrCreateArray(ScrVarId slot)
{
    return Scr_GetOrCreateObjectOfKind(slot, SCR_ARRAY);
}

// ---------------------------------------------------------------------------
// Objects

int Scr_ObjectRefCount(ScrVarId object)
{
    return g_scrObjects[object].refCount;
}

static void Scr_DrainDyingObjects()
{
    s_draining = true;
    while (s_dyingHead)
    {
        const ScrVarId id = s_dyingHead;
        ScrObjectEntry &e = g_scrObjects[id];
        if (e.lastChild)
        {
            // Children that release nothing go in one run; then one child
            // at a time: its release may queue more objects, which are
            // handled by this same loop.
            Scr_FreePlainChildrenFromLast(id);
            if (const ScrVarId last = e.lastChild)
                Scr_RemoveLastChild<true>(id, last);
            continue;
        }
        s_dyingHead = e.nextFree;
        Scr_FreeObjectEntry(id);
    }
    s_draining = false;
}

void Scr_ReleaseLastObjectRef(ScrVarId object)
{
    ScrObjectEntry &e = g_scrObjects[object];
    if (e.refCount)
    {
        // Only the entity array is left holding an entity object without
        // fields: it goes (a later use makes a new one).
        if (--e.refCount == 0 && !e.lastChild && (e.typeWord & SCR_VAR_TYPE_MASK) == SCR_ENTITY)
            Scr_DetachUnheldEntityObject(object);
        return;
    }
    if (!e.lastChild)
    {
        Scr_FreeObjectEntry(object);
        return;
    }
    // The count stays at one extra holder while the children are cleared, so
    // a child that refers back to the object does not free it twice.
    e.refCount = 1;
    e.nextFree = s_dyingHead;
    s_dyingHead = object;
    if (!s_draining)
        Scr_DrainDyingObjects();
}

void Scr_ReleaseEmptyObjectRef(ScrVarId object)
{
    if (g_scrObjects[object].refCount)
        --g_scrObjects[object].refCount;
    else
        Scr_FreeObjectEntry(object);
}

ScrVarId Scr_RootThread(ScrVarId thread)
{
    while (Scr_ObjectType(thread) == SCR_CHILD_THREAD)
        thread = static_cast<ScrVarId>(g_scrObjects[thread].typeWord >> 8);
    return thread;
}

void Scr_ClearThreadObject(ScrVarId thread)
{
    Scr_ClearObject(thread);
    const ScrVarId self = g_scrObjects[thread].kindData;
    const ScrVarId level = Scr_LevelObject();
    Scr_AddRefToObject(level);
    g_scrObjects[thread].kindData = level;
    Scr_ReleaseObjectRef(self);
}

// Endon registrations of a dying thread object (scr_threads.cpp).
void Scr_KillEndonsOf(ScrVarId thread);

void Scr_KillThreadObject(ScrVarId thread)
{
    // Every call ends here: its locals go in one pass, newest first.
    assert(Scr_ObjectType(thread) != SCR_ARRAY);
    Scr_ClearChildren<false>(thread);
    const ScrVarId self = g_scrObjects[thread].kindData;
    g_scrObjects[thread].kindData = 0;
    if (self)
        Scr_ReleaseObjectRef(self);
    // Most functions end while no endon is registered anywhere.
    if (g_scrVm.endonMap && g_scrObjects[g_scrVm.endonMap].lastChild)
        Scr_KillEndonsOf(thread);
    g_scrObjects[thread].typeWord = (g_scrObjects[thread].typeWord & ~SCR_VAR_TYPE_MASK) | SCR_REMOVED_THREAD;
}

// ---------------------------------------------------------------------------
// Arrays

// The name of an array key. A bad key is released and made undefined and the
// error text is left in text (false). A string key's reference is released.
static bool Scr_ArrayKeyNameOrText(ScrValue *key, ScrVarName *name, char *text, int size)
{
    if (key->type == SCR_INT)
    {
        if (key->u.i < SCR_MIN_ARRAY_INDEX || key->u.i > SCR_MAX_ARRAY_INDEX)
        {
            snprintf(text, static_cast<size_t>(size), "array index %d out of range", key->u.i);
            key->type = SCR_UNDEFINED;
            return false;
        }
        *name = Scr_IntKeyName(key->u.i);
        return true;
    }
    if (key->type == SCR_STRING)
    {
        *name = key->u.u;
        Scr_ReleaseString(static_cast<ScrStringId>(key->u.u));
        key->type = SCR_UNDEFINED;
        return true;
    }
    snprintf(text, static_cast<size_t>(size), "%s is not an array index", Scr_TypeName(key->type));
    Scr_ReleaseValue(*key);
    key->type = SCR_UNDEFINED;
    return false;
}

static bool Scr_ArrayKeyName(ScrValue *key, ScrVarName *name)
{
    char text[128];
    if (Scr_ArrayKeyNameOrText(key, name, text, sizeof text))
        return true;
    Scr_ThrowError(text);
    return false;
}

ScrVarId Scr_FindArrayEntry(ScrVarId array, ScrValue *key)
{
    ScrVarName name;
    if (!Scr_ArrayKeyName(key, &name))
        return 0;
    return Scr_FindVariable(array, name);
}

static void Scr_ObjectKindName(const ScrValue *v, char *out, int size)
{
    snprintf(out, static_cast<size_t>(size), "%s",
             v->type == SCR_OBJECT ? Scr_TypeName(Scr_ObjectType(static_cast<ScrVarId>(v->u.u))) : Scr_TypeName(v->type));
}

void Scr_EvalArrayRead(ScrValue *container, ScrValue *index)
{
    const ScrValue c = *container;
    container->type = SCR_UNDEFINED;
    switch (c.type)
    {
    case SCR_OBJECT: {
        const ScrVarId id = static_cast<ScrVarId>(c.u.u);
        if (Scr_ObjectType(id) != SCR_ARRAY)
        {
            const char *kind = Scr_TypeName(Scr_ObjectType(id));
            Scr_ReleaseValue(*index);
            index->type = SCR_UNDEFINED;
            Scr_ReleaseObjectRef(id);
            Scr_ParamError(0, "%s is not an array", kind);
            return;
        }
        ScrVarName name;
        char text[128];
        if (!Scr_ArrayKeyNameOrText(index, &name, text, sizeof text))
        {
            Scr_ReleaseObjectRef(id);
            Scr_ThrowError(text);
            return;
        }
        const ScrVarId entry = Scr_FindVariable(id, name);
        if (entry)
            *container = Scr_ReadVariable(entry);
        Scr_ReleaseObjectRef(id);
        return;
    }
    case SCR_STRING: {
        const ScrStringId s = static_cast<ScrStringId>(c.u.u);
        if (index->type != SCR_INT)
        {
            const char *kind = Scr_TypeName(index->type);
            Scr_ReleaseValue(*index);
            index->type = SCR_UNDEFINED;
            Scr_ReleaseString(s);
            Scr_Error("%s is not a string index", kind);
            return;
        }
        const char *text = Scr_StringText(s);
        const int length = static_cast<int>(strlen(text));
        if (index->u.i < 0 || index->u.i >= length)
        {
            const int i = index->u.i;
            Scr_ReleaseString(s);
            Scr_Error("string index %d out of range", i);
            return;
        }
        const char one[2] = {text[index->u.i], 0};
        // The container slot lies above the stack's top, where a drop from
        // inside the intern would not find the string: it goes first.
        Scr_ReleaseString(s);
        container->u.u = Scr_InternString(one, 0, 2);
        container->type = SCR_STRING;
        return;
    }
    case SCR_VECTOR: {
        if (index->type != SCR_INT)
        {
            const char *kind = Scr_TypeName(index->type);
            Scr_ReleaseValue(*index);
            index->type = SCR_UNDEFINED;
            Scr_ReleaseVector(c.u.u);
            Scr_Error("%s is not a vector index", kind);
            return;
        }
        if (static_cast<uint32_t>(index->u.i) > 2)
        {
            const int i = index->u.i;
            Scr_ReleaseVector(c.u.u);
            Scr_Error("vector index %d out of range", i);
            return;
        }
        // A constant vector's floats lie unaligned in the code.
        memcpy(&container->u.f, reinterpret_cast<const char *>(Scr_VectorFloats(c.u.u)) + 4 * index->u.i, 4);
        container->type = SCR_FLOAT;
        Scr_ReleaseVector(c.u.u);
        return;
    }
    default: {
        const char *kind = Scr_TypeName(c.type);
        Scr_ReleaseValue(c);
        Scr_ReleaseValue(*index);
        index->type = SCR_UNDEFINED;
        Scr_ParamError(0, "%s is not an array, string, or vector", kind);
        return;
    }
    }
}

// The array of an entity's pending field for writing: a game field's array
// is changed in place when the game holds it alone; any other field becomes a
// script variable.
static ScrVarId Scr_PendingEntityArrayForWrite()
{
    ScrVarId object;
    ScrVarName name;
    if (!Scr_PendingEntityField(&object, &name))
    {
        Scr_ParamError(0, "%s is not an array", "undefined");
        return 0;
    }
    Scr_ClearPendingEntityField();
    const ScrValue v = Scr_ReadGameField(object, name);
    if (v.type == SCR_OBJECT)
    {
        const ScrVarId id = static_cast<ScrVarId>(v.u.u);
        const int kind = Scr_ObjectType(id);
        // Held by nobody else: the game made it for this read. Held by the
        // game and a script variable too: the copy could not be stored back.
        // Either way the writes would be lost.
        const bool alone = g_scrObjects[id].refCount == 1;
        const bool fresh = g_scrObjects[id].refCount == 0;
        Scr_ReleaseObjectRef(id);
        if (kind == SCR_ARRAY && alone)
            return id;
        if (kind == SCR_ARRAY || fresh)
            Scr_ParamError(0, "%s", "read-only array cannot be changed");
        else
            Scr_ParamError(0, "%s is not an array", Scr_TypeName(kind));
        return 0;
    }
    if (v.type != SCR_UNDEFINED)
    {
        Scr_ReleaseValue(v);
        if (v.type == SCR_STRING)
            Scr_ParamError(0, "%s", "string characters cannot be individually changed");
        else if (v.type == SCR_VECTOR)
            Scr_ParamError(0, "%s", "vector components cannot be individually changed");
        else
            Scr_ParamError(0, "%s is not an array", Scr_TypeName(v.type));
        return 0;
    }
    return Scr_ArrayObjectForWrite(Scr_GetOrCreateVariable(object, name));
}

ScrVarId Scr_ArrayObjectForWrite(ScrVarId slot)
{
    if (slot == 0)
        return Scr_PendingEntityArrayForWrite();
    ScrChildEntry &c = g_scrChildren[slot];
    const int type = Scr_ChildType(slot);
    if (type == SCR_UNDEFINED)
        return Scr_GetOrCreateArray(slot);
    if (type == SCR_OBJECT)
    {
        const ScrVarId id = static_cast<ScrVarId>(c.value.u);
        if (Scr_ObjectType(id) != SCR_ARRAY)
        {
            Scr_ParamError(0, "%s is not an array", Scr_TypeName(Scr_ObjectType(id)));
            return 0;
        }
        if (g_scrObjects[id].refCount == 0)
            return id;
        // Shared: this holder gets its own copy.
        --g_scrObjects[id].refCount;
        const ScrVarId copy = Scr_NewArray();
        c.value.u = copy;
        Scr_CopyArrayEntries(id, copy);
        return copy;
    }
    if (type == SCR_STRING)
        Scr_ParamError(0, "%s", "string characters cannot be individually changed");
    else if (type == SCR_VECTOR)
        Scr_ParamError(0, "%s", "vector components cannot be individually changed");
    else
        Scr_ParamError(0, "%s is not an array", Scr_TypeName(type));
    return 0;
}

void Scr_ClearArrayEntry(ScrVarId slot, ScrValue *key)
{
    ScrVarId pendingObject;
    ScrVarName pendingName;
    const bool pendingPlainField = slot == 0 && Scr_PendingEntityField(&pendingObject, &pendingName) &&
                                   Scr_GameFieldIndex(pendingObject, pendingName) < 0;
    if (pendingPlainField)
        Scr_ClearPendingEntityField();
    if ((slot && Scr_ChildType(slot) == SCR_UNDEFINED) || pendingPlainField)
    {
        Scr_ReleaseValue(*key);
        key->type = SCR_UNDEFINED;
        Scr_ParamError(0, "%s is not an array", "undefined");
        return;
    }
    const ScrVarId array = Scr_ArrayObjectForWrite(slot);
    if (!array)
    {
        Scr_ReleaseValue(*key);
        key->type = SCR_UNDEFINED;
        return;
    }
    ScrVarName name;
    if (Scr_ArrayKeyName(key, &name))
        Scr_RemoveVariableIfPresent(array, name);
}

void Scr_SizeOperator(ScrValue *value)
{
    if (value->type == SCR_OBJECT)
    {
        const ScrVarId id = static_cast<ScrVarId>(value->u.u);
        value->u.i = Scr_ObjectType(id) == SCR_ARRAY ? g_scrObjects[id].kindData : 1;
        value->type = SCR_INT;
        Scr_ReleaseObjectRef(id);
        return;
    }
    if (value->type == SCR_STRING)
    {
        const ScrStringId s = static_cast<ScrStringId>(value->u.u);
        value->u.i = static_cast<int>(strlen(Scr_StringText(s)));
        value->type = SCR_INT;
        Scr_ReleaseString(s);
        return;
    }
    const char *kind = Scr_TypeName(value->type);
    Scr_ReleaseValue(*value);
    value->type = SCR_UNDEFINED;
    Scr_Error("size cannot be applied to %s", kind);
}

// Walks over nested arrays keep their pending arrays here instead of on the
// native stack. Every pending array is a distinct live object (a copy's new
// destination, or an array not yet visited), so the object pool bounds it.
static ScrVarId s_walkStack[2 * SCR_OBJECT_POOL_SIZE];

void Scr_CopyArrayEntries(ScrVarId source, ScrVarId destination)
{
    int depth = 0;
    s_walkStack[depth++] = source;
    s_walkStack[depth++] = destination;
    while (depth)
    {
        const ScrVarId to = s_walkStack[--depth];
        const ScrVarId from = s_walkStack[--depth];
        for (ScrVarId c = g_scrObjects[from].lastChild; c; c = g_scrChildren[c].prev)
        {
            const ScrVarId d = Scr_GetOrCreateVariable(to, Scr_ChildName(c));
            ScrValue v = Scr_ChildValueNoRef(c);
            if (v.type == SCR_OBJECT && Scr_ObjectType(static_cast<ScrVarId>(v.u.u)) == SCR_ARRAY)
            {
                // Nested arrays are copied too, once this array is done.
                const ScrVarId nested = Scr_NewArray();
                s_walkStack[depth++] = static_cast<ScrVarId>(v.u.u);
                s_walkStack[depth++] = nested;
                v.u.u = nested;
            }
            else
            {
                Scr_AddRefToValue(v.type, v.u);
            }
            Scr_AssignVariable(d, &v);
        }
    }
}

// Arrays met by one walk, so that an array shared in many places is looked at
// once.
static uint32_t s_walkSeen[SCR_OBJECT_POOL_SIZE / 32];

int Scr_StripArrayForUnload(ScrVarId object)
{
    if (Scr_ObjectType(object) != SCR_ARRAY)
        return 0;
    memset(s_walkSeen, 0, sizeof s_walkSeen);
    int depth = 0;
    s_walkStack[depth++] = object;
    s_walkSeen[object >> 5] |= 1u << (object & 31);
    while (depth)
    {
        const ScrVarId array = s_walkStack[--depth];
        ScrVarId c = g_scrObjects[array].lastChild;
        while (c)
        {
            // Removing c releases values of other objects only: its
            // neighbours stay.
            const ScrVarId previous = g_scrChildren[c].prev;
            const int type = Scr_ChildType(c);
            bool remove = type >= SCR_CODEPOS && type <= SCR_ANIMATION;
            if (type == SCR_OBJECT)
            {
                const ScrVarId o = static_cast<ScrVarId>(g_scrChildren[c].value.u);
                remove = Scr_ObjectType(o) != SCR_ARRAY;
                if (!remove && !(s_walkSeen[o >> 5] & (1u << (o & 31))))
                {
                    s_walkSeen[o >> 5] |= 1u << (o & 31);
                    s_walkStack[depth++] = o;
                }
            }
            if (remove)
                Scr_RemoveChild(array, c);
            c = previous;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Fields

ScrVarId Scr_FieldVariableForWrite(ScrVarId object, ScrVarName name)
{
    Scr_ClearPendingEntityField();
    const int kind = Scr_ObjectType(object);
    if (kind >= SCR_THREAD && kind <= SCR_STRUCT)
        return Scr_GetOrCreateVariable(object, name);
    if (kind == SCR_ENTITY)
    {
        // Not a script variable (yet): perhaps one of the game's fields.
        if (const ScrVarId id = Scr_FindVariable(object, name))
            return id;
        Scr_SetPendingEntityField(object, name);
        return 0;
    }
    Scr_Error("cannot set field of %s", Scr_TypeName(kind));
    return 0;
}

ScrValue Scr_ReadField(ScrVarId object, ScrVarName name)
{
    const ScrVarId id = Scr_FindVariable(object, name);
    if (id)
        return Scr_ReadVariable(id);
    if (Scr_ObjectType(object) == SCR_ENTITY)
        return Scr_ReadEntityField(object, name);
    return ScrValue{{0}, SCR_UNDEFINED};
}

void Scr_ClearField(ScrVarId object, ScrVarName name)
{
    if (const ScrVarId id = Scr_FindVariable(object, name))
    {
        Scr_RemoveChild(object, id);
        return;
    }
    if (Scr_ObjectType(object) != SCR_ENTITY)
        return;
    const int index = Scr_GameFieldIndex(object, name);
    if (index < 0)
        return;
    ScrValue undefinedValue{{0}, SCR_UNDEFINED};
    Scr_SetEntityField(static_cast<int>((g_scrObjects[object].typeWord >> 8) & 0xFF), g_scrObjects[object].kindData, index,
                       &undefinedValue);
}

ScrVarId Scr_ToFieldObject(ScrVarId slot)
{
    const ScrValue v = Scr_ChildValueNoRef(slot);
    if (v.type == SCR_OBJECT && Scr_ObjectType(static_cast<ScrVarId>(v.u.u)) < SCR_ARRAY)
        return static_cast<ScrVarId>(v.u.u);
    char kind[32];
    Scr_ObjectKindName(&v, kind, sizeof kind);
    Scr_Error("%s is not a field object", kind);
    return 0;
}

ScrVarId Scr_ObjectForFieldAccess(ScrValue *value, ScrVarId scratch)
{
    if (value->type == SCR_OBJECT && Scr_ObjectType(static_cast<ScrVarId>(value->u.u)) < SCR_ARRAY)
    {
        Scr_AssignVariable(scratch, value);
        value->type = SCR_UNDEFINED;
        return static_cast<ScrVarId>(g_scrChildren[scratch].value.u);
    }
    char kind[32];
    Scr_ObjectKindName(value, kind, sizeof kind);
    Scr_ReleaseValue(*value);
    value->type = SCR_UNDEFINED;
    Scr_Error("%s is not a field object", kind);
    return 0;
}

// ---------------------------------------------------------------------------
// Diagnostics

// Usage of the arrays one measure has finished, by object id: an array held
// in many places (each level of nested arrays holding the one below twice)
// is walked once, so the measure takes time in the number of entries, not in
// the number of paths to them. Valid while its stamp is the measure's.
static float s_usageOf[SCR_OBJECT_POOL_SIZE];
static uint32_t s_usageStamp[SCR_OBJECT_POOL_SIZE];
static uint32_t s_usageMeasure;

// An array whose usage is being summed, with the child to look at next.
struct ScrUsageFrame
{
    ScrVarId object;
    ScrVarId child;
    float usage;
};
static ScrUsageFrame s_usageFrames[SCR_OBJECT_POOL_SIZE];

int Scr_ObjectVarUsage(ScrVarId object)
{
    // 1 + for each child 1, plus a held array's usage shared among its
    // holders, without recursion. An array still being summed adds nothing
    // where it is met again.
    if (++s_usageMeasure == 0)
    {
        memset(s_usageStamp, 0, sizeof s_usageStamp);
        s_usageMeasure = 1;
    }
    int depth = 0;
    s_usageFrames[depth++] = ScrUsageFrame{object, g_scrObjects[object].firstChild, 1.0f};
    s_usageStamp[object] = s_usageMeasure;
    s_usageOf[object] = -1.0f;
    for (;;)
    {
        ScrUsageFrame &f = s_usageFrames[depth - 1];
        if (!f.child)
        {
            const float usage = f.usage;
            s_usageOf[f.object] = usage;
            if (--depth == 0)
                return static_cast<int>(usage);
            s_usageFrames[depth - 1].usage += usage / static_cast<float>(g_scrObjects[f.object].refCount + 1);
            continue;
        }
        const ScrVarId c = f.child;
        f.child = g_scrChildren[c].next;
        f.usage += 1.0f;
        if (Scr_ChildType(c) != SCR_OBJECT)
            continue;
        const ScrVarId held = static_cast<ScrVarId>(g_scrChildren[c].value.u);
        if (Scr_ObjectType(held) != SCR_ARRAY)
            continue;
        if (s_usageStamp[held] != s_usageMeasure)
        {
            s_usageStamp[held] = s_usageMeasure;
            s_usageOf[held] = -1.0f;
            s_usageFrames[depth++] = ScrUsageFrame{held, g_scrObjects[held].firstChild, 1.0f};
        }
        else if (s_usageOf[held] >= 0.0f)
        {
            f.usage += s_usageOf[held] / static_cast<float>(g_scrObjects[held].refCount + 1);
        }
    }
}

// Thread dump: every waiting thread's resume position and the return
// positions saved with it, equal stacks grouped, so that a leak of threads or
// variables can be traced to the code that makes them.
constexpr int SCR_DUMP_MAX_POSITIONS = 32; // the call-depth limit keeps stacks below this

struct ScrThreadDumpRecord
{
    ScrCodePos positions[SCR_DUMP_MAX_POSITIONS];
    int count;
    float varUsage;
    float endonUsage;
};

static float Scr_EndonUsage(ScrVarId thread)
{
    if (!g_scrVm.endonMap)
        return 0.0f;
    const ScrVarId slot = Scr_FindVariable(g_scrVm.endonMap, SCR_NAME_OBJECT_BASE + thread);
    if (!slot || Scr_ChildType(slot) != SCR_OBJECT)
        return 0.0f;
    return static_cast<float>(Scr_ObjectVarUsage(static_cast<ScrVarId>(g_scrChildren[slot].value.u)));
}

static void Scr_FillDumpRecord(const uint8_t *block, ScrThreadDumpRecord *r)
{
    ScrCodePos pos;
    uint16_t n;
    uint16_t thread;
    memcpy(&pos, block, 4);
    memcpy(&n, block + 4, 2);
    memcpy(&thread, block + 8, 2);
    r->count = 0;
    r->positions[r->count++] = pos;
    r->varUsage = thread ? static_cast<float>(Scr_ObjectVarUsage(thread)) : 0.0f;
    r->endonUsage = thread ? Scr_EndonUsage(thread) : 0.0f;
    ScrVarId current = thread;
    for (int i = n - 1; i >= 0; --i)
    {
        const uint8_t *entry = block + 11 + 5 * i;
        uint32_t payload;
        memcpy(&payload, entry + 1, 4);
        if (entry[0] == SCR_CODEPOS)
        {
            if (r->count < SCR_DUMP_MAX_POSITIONS)
                r->positions[r->count++] = payload;
            current = current ? Scr_ParentThread(current) : 0;
            if (current)
            {
                r->varUsage += static_cast<float>(Scr_ObjectVarUsage(current));
                r->endonUsage += Scr_EndonUsage(current);
            }
        }
        else if (entry[0] == SCR_OBJECT && Scr_ObjectType(static_cast<ScrVarId>(payload)) == SCR_ARRAY)
        {
            const ScrVarId array = static_cast<ScrVarId>(payload);
            r->varUsage += static_cast<float>(Scr_ObjectVarUsage(array)) / static_cast<float>(g_scrObjects[array].refCount + 1);
        }
    }
}

static int Scr_CompareThreadStacks(const void *a, const void *b)
{
    const ScrThreadDumpRecord *x = static_cast<const ScrThreadDumpRecord *>(a);
    const ScrThreadDumpRecord *y = static_cast<const ScrThreadDumpRecord *>(b);
    const int shorter = x->count < y->count ? x->count : y->count;
    for (int i = 0; i < shorter; ++i)
        if (x->positions[i] != y->positions[i])
            return x->positions[i] < y->positions[i] ? -1 : 1;
    return x->count - y->count;
}

static bool Scr_SameThreadStack(const ScrThreadDumpRecord &a, const ScrThreadDumpRecord &b)
{
    return Scr_CompareThreadStacks(&a, &b) == 0;
}

void Scr_PrintScriptThreads()
{
    int stacks = 0;
    for (int id = 1; id < SCR_CHILD_POOL_SIZE; ++id)
        if ((g_scrChildren[id].typeWord & SCR_VAR_STATE_MASK) != SCR_VAR_FREE && Scr_ChildType(id) == SCR_STACK)
            ++stacks;
    ScrThreadDumpRecord *records =
        static_cast<ScrThreadDumpRecord *>(malloc(sizeof(ScrThreadDumpRecord) * static_cast<size_t>(stacks ? stacks : 1)));
    if (!records)
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "Cannot dump script threads: out of memory\n");
        return;
    }
    int count = 0;
    for (int id = 1; id < SCR_CHILD_POOL_SIZE && count < stacks; ++id)
    {
        if ((g_scrChildren[id].typeWord & SCR_VAR_STATE_MASK) == SCR_VAR_FREE || Scr_ChildType(id) != SCR_STACK)
            continue;
        Scr_FillDumpRecord(static_cast<const uint8_t *>(MT_NodePointer(g_scrChildren[id].value.u & 0xFFFF)), &records[count++]);
    }
    qsort(records, static_cast<size_t>(count), sizeof(ScrThreadDumpRecord), Scr_CompareThreadStacks);
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "********************************\n");
    float totalVar = 0.0f;
    float totalEndon = 0.0f;
    for (int i = 0; i < count;)
    {
        int j = i;
        float var = 0.0f;
        float endon = 0.0f;
        while (j < count && Scr_SameThreadStack(records[i], records[j]))
        {
            var += records[j].varUsage;
            endon += records[j].endonUsage;
            ++j;
        }
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "count: %d, var usage: %d, endon usage: %d\n", j - i,
                         static_cast<int>(var), static_cast<int>(endon));
        for (int k = 0; k < records[i].count; ++k)
        {
            if (k)
                Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "called from:\n");
            Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, records[i].positions[k], 0);
        }
        totalVar += var;
        totalEndon += endon;
        i = j;
    }
    free(records);
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "********************************\n");
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "var usage: %d, endon usage: %d\n", static_cast<int>(totalVar),
                     static_cast<int>(totalEndon));
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "\n");
    for (const ScrClassDef &c : g_scrClassDefs)
    {
        if (!c.entityArray)
            continue;
        int entries = 0;
        int usage = 0;
        for (ScrVarId e = g_scrObjects[c.entityArray].firstChild; e; e = g_scrChildren[e].next)
        {
            ++entries;
            if (Scr_ChildType(e) == SCR_OBJECT)
                usage += Scr_ObjectVarUsage(static_cast<ScrVarId>(g_scrChildren[e].value.u));
        }
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "ent type '%s'... count: %d, var usage: %d\n", c.name, entries, usage);
    }
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "********************************\n");
}
