// Script variables and objects: the value kinds, the value record, the
// variable table (an object pool and a child pool, each with its own free
// list), children hashed by (parent, name), reference counting, arrays with
// copy on write and the fields of plain objects. Owns every script object.
#pragma once

#include "script/scr_string.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Value kinds. Codes 0-13 are value kinds (stack slots and child variables);
// 14-22 are object kinds (only in the type word of an object).
enum ScrValueType : int
{
    SCR_UNDEFINED = 0,
    SCR_OBJECT = 1,
    SCR_STRING = 2,
    SCR_LOCALIZED_STRING = 3,
    SCR_VECTOR = 4,
    SCR_FLOAT = 5,
    SCR_INT = 6,
    SCR_CODEPOS = 7,    // a return slot: the caller's code position
    SCR_PRECODEPOS = 8, // the argument mark
    SCR_FUNCTION = 9,
    SCR_STACK = 10, // a saved thread stack
    SCR_ANIMATION = 11,
    SCR_DEVELOPER_CODEPOS = 12,
    SCR_INCLUDE_CODEPOS = 13,
    SCR_THREAD = 14,        // running or ready
    SCR_NOTIFY_THREAD = 15, // waiting for a notification; endon record; parked
    SCR_TIME_THREAD = 16,   // waiting for a time
    SCR_CHILD_THREAD = 17,  // locals of a called function; parent in the name bits
    SCR_STRUCT = 18,
    SCR_REMOVED_ENTITY = 19,
    SCR_ENTITY = 20,
    SCR_ARRAY = 21,
    SCR_REMOVED_THREAD = 22,
    SCR_TYPE_COUNT = 23,
};

// The names messages print, indexed by kind.
extern const char *const g_scrTypeNames[SCR_TYPE_COUNT];
const char *Scr_TypeName(int type); // "unknown" outside the table

// Payload of a value. Every kind keeps its payload in 32 bits:
// - object: object id; string kinds: ScrStringId;
// - vector: the memory-tree node index of its ScrVector block, or, for a
//   constant of loaded code, SCR_CONST_VECTOR_BIT | the code offset of the
//   three inline floats;
// - code positions and functions: offsets from the code arena's base;
// - saved stack: the memory-tree node index of the saved block.
union ScrPayload
{
    uint32_t u;
    int32_t i;
    float f;
};

// 8 bytes: the unit of the value stack and of built-in parameters.
struct ScrValue
{
    ScrPayload u;
    int32_t type;
};
static_assert(sizeof(ScrValue) == 8, "a value is 8 bytes");

constexpr uint32_t SCR_CONST_VECTOR_BIT = 0x80000000u;

// ScrVector: a 16-byte memory-tree block: the count of holders minus one in
// 24 bits (0 = one holder), the constant byte, then three floats. 24 bits
// hold more holders than can exist (every child variable, every value stack
// slot and every saved-stack entry the memory tree can hold together), so
// the count never wraps; 16 bits did, at 65,536 holders.
struct ScrVectorBlock
{
    uint8_t refCount[3]; // little-endian
    uint8_t constant;
    float v[3];
};
constexpr uint32_t SCR_VECTOR_MAX_COUNT = 0xFFFFFF;
static_assert(sizeof(ScrVectorBlock) == 16, "a vector block is 16 bytes");

// ---------------------------------------------------------------------------
// Variable table limits. Ids are 16 bits; 0 means none in both pools.
constexpr int SCR_OBJECT_POOL_SIZE = 32768; // ids 1..32,767; entry 0 heads the free list
constexpr int SCR_CHILD_POOL_SIZE = 65534;  // ids 1..65,533; entry 0 heads the free list
constexpr int SCR_CHILD_BUCKETS = 65533;    // buckets 1..65,533

typedef uint16_t ScrVarId;
typedef uint32_t ScrVarName; // 24 bits

// State bits of a type word (bits 5-6).
constexpr uint32_t SCR_VAR_FREE = 0x00;
constexpr uint32_t SCR_VAR_CHAINED = 0x20; // a hashed child
constexpr uint32_t SCR_VAR_EXTERNAL = 0x60; // objects in use, anonymous children
constexpr uint32_t SCR_VAR_STATE_MASK = 0x60;
constexpr uint32_t SCR_VAR_TYPE_MASK = 0x1F;

// Names of children (24 bits).
constexpr uint32_t SCR_NAME_OBJECT_BASE = 0x10000;  // object keys: id + 0x10000
constexpr uint32_t SCR_NAME_INT_BASE = 0x800000;    // integer keys: v + 0x800000 mod 2^24
constexpr uint32_t SCR_NAME_NOTIFY_TABLE = 0x18000; // an object's notify table
constexpr uint32_t SCR_NAME_PARKED_STACK = 0x18001; // a thread root's parked stack
constexpr int SCR_MIN_ARRAY_INDEX = -8290304;
constexpr int SCR_MAX_ARRAY_INDEX = 8388607;

inline ScrVarName Scr_IntKeyName(int v)
{
    return (static_cast<uint32_t>(v) + SCR_NAME_INT_BASE) & 0xFFFFFFu;
}
inline int Scr_IntOfKeyName(ScrVarName name)
{
    return static_cast<int>(name) - static_cast<int>(SCR_NAME_INT_BASE);
}

// An object entry: holders minus one in refCount, then the kind data (entry
// count of an array, entity number of an entity, self of a thread, 0 for a
// struct). The type word holds kind, state and the name bits (class of an
// entity, parent of a child thread, event or due time of a waiting thread).
// The count is 32 bits: one object can have more than 65,535 holders (child
// variables, stack values and the entries of saved stacks together).
struct ScrObjectEntry
{
    uint32_t refCount;
    uint32_t typeWord;
    uint16_t kindData;
    uint16_t firstChild;
    uint16_t lastChild;
    uint16_t nextFree;
};
static_assert(sizeof(ScrObjectEntry) == 16, "object entries are 16 bytes");

// A child entry: its value, its type word (kind, state, name << 8), its
// parent, the next member of its hash bucket, and its siblings in order of
// creation (next towards the last end). A child id is also its slot: ids of
// children never move, so holders may keep them.
struct ScrChildEntry
{
    ScrPayload value;
    uint32_t typeWord;
    uint16_t parent;
    uint16_t hashNext;
    uint16_t next;
    uint16_t prev;
};
static_assert(sizeof(ScrChildEntry) == 16, "child entries are 16 bytes");

extern ScrObjectEntry g_scrObjects[SCR_OBJECT_POOL_SIZE];
extern ScrChildEntry g_scrChildren[SCR_CHILD_POOL_SIZE];

inline int Scr_ObjectType(ScrVarId id)
{
    return static_cast<int>(g_scrObjects[id].typeWord & SCR_VAR_TYPE_MASK);
}
inline int Scr_ChildType(ScrVarId id)
{
    return static_cast<int>(g_scrChildren[id].typeWord & SCR_VAR_TYPE_MASK);
}
inline ScrVarName Scr_ChildName(ScrVarId id)
{
    return g_scrChildren[id].typeWord >> 8;
}
inline ScrValue Scr_ChildValueNoRef(ScrVarId id)
{
    ScrValue v;
    v.u = g_scrChildren[id].value;
    v.type = Scr_ChildType(id);
    return v;
}

// ---------------------------------------------------------------------------
// Pools and hashing. The paths the machine runs for every call, local and
// array element (allocating and freeing entries, finding, hashing and
// unhashing children) are inline below.
void Scr_InitVariableRange(int first, int end);
inline ScrVarId Scr_AllocObjectId();
inline ScrVarId Scr_NewObject(int kind, uint16_t kindData, uint32_t nameBits); // count 0
ScrVarId Scr_NewArray();
ScrVarId Scr_NewStruct();
ScrVarId Scr_AllocAnonVariable();
void Scr_FreeAnonVariable(ScrVarId slot);
inline ScrVarId Scr_FindVariable(ScrVarId parent, ScrVarName name);
inline ScrVarId Scr_NewVariable(ScrVarId parent, ScrVarName name); // at the last end
ScrVarId Scr_NewVariableFirst(ScrVarId parent, ScrVarName name);   // at the first end
inline ScrVarId Scr_GetOrCreateVariable(ScrVarId parent, ScrVarName name);
inline ScrVarId Scr_GetIntKeyVariable(ScrVarId parent, int key);
ScrVarId Scr_GetOrCreateObjectKeyVariable(ScrVarId parent, ScrVarId object);
void Scr_RemoveVariable(ScrVarId parent, ScrVarName name); // must exist
void Scr_RemoveVariableIfPresent(ScrVarId parent, ScrVarName name);
void Scr_RemoveChild(ScrVarId parent, ScrVarId child); // unhash and free
void Scr_ClearObject(ScrVarId object);
ScrVarId Scr_FirstChildId(ScrVarId object);
ScrVarId Scr_LastChildId(ScrVarId object);
int Scr_ObjectChildCount(ScrVarId object);

// ---------------------------------------------------------------------------
// Values
inline void Scr_AddRefToValue(int type, ScrPayload u);
inline void Scr_ReleaseValue(int type, ScrPayload u);
inline void Scr_ReleaseValue(const ScrValue &v)
{
    Scr_ReleaseValue(v.type, v.u);
}
uint32_t Scr_NewVector(const float *v); // count 0, not constant
void Scr_ReleaseVector(uint32_t vector);
void Scr_AddRefToVector(uint32_t vector);
const float *Scr_VectorFloats(uint32_t vector);
int Scr_VectorRefCount(uint32_t vector); // holders minus one; -1 for constants
inline ScrValue Scr_ReadVariable(ScrVarId slot); // one reference added
inline void Scr_AssignVariable(ScrVarId slot, const ScrValue *value); // the reference moves in
void Scr_ClearVariableValue(ScrVarId slot);
ScrVarId Scr_GetOrCreateStruct(ScrVarId slot);
ScrVarId Scr_GetOrCreateArray(ScrVarId slot);

// ---------------------------------------------------------------------------
// Objects
inline void Scr_AddRefToObject(ScrVarId object);
inline void Scr_ReleaseObjectRef(ScrVarId object);
void Scr_ReleaseEmptyObjectRef(ScrVarId object);
int Scr_ObjectRefCount(ScrVarId object);
inline ScrVarId Scr_ParentThread(ScrVarId thread);
ScrVarId Scr_RootThread(ScrVarId thread);
void Scr_ClearThreadObject(ScrVarId thread);
void Scr_KillThreadObject(ScrVarId thread);

// ---------------------------------------------------------------------------
// Arrays and fields of plain objects
ScrVarId Scr_FindArrayEntry(ScrVarId array, ScrValue *key); // consumes a string key
void Scr_EvalArrayRead(ScrValue *container, ScrValue *index); // result in *container
ScrVarId Scr_ArrayObjectForWrite(ScrVarId slot);
void Scr_ClearArrayEntry(ScrVarId slot, ScrValue *key);
void Scr_SizeOperator(ScrValue *value);
void Scr_CopyArrayEntries(ScrVarId source, ScrVarId destination);
int Scr_StripArrayForUnload(ScrVarId object);
ScrVarId Scr_FieldVariableForWrite(ScrVarId object, ScrVarName name);
ScrValue Scr_ReadField(ScrVarId object, ScrVarName name);
void Scr_ClearField(ScrVarId object, ScrVarName name);
ScrVarId Scr_ToFieldObject(ScrVarId slot);
ScrVarId Scr_ObjectForFieldAccess(ScrValue *value, ScrVarId scratch);

// ---------------------------------------------------------------------------
// Diagnostics and start-up
void Scr_PrintScriptThreads();
int Scr_ObjectVarUsage(ScrVarId object);
// Pool usage, for the tests that check every pool is empty again.
int Scr_ObjectsInUse();
int Scr_ChildrenInUse();
void Scr_InitVariablePools(); // rebuilds both free lists (start-up)
// Before a reset of the pools that finds variables still in use: every
// string and vector they hold (their values, and the string keys of array
// entries) is given back, once. Objects are not released: the reset frees
// them.
void Scr_ReleaseCountedValues();
// Whether that many objects and children can still be taken.
bool Scr_HasFreeVariables(int objects, int children);
// Raises the terminal error of a full table, as an allocation that finds
// its pool empty does, unless that many objects and children can still be
// taken: for a step that must not run out half way.
void Scr_EnsureFreeVariables(int objects, int children);

// ---------------------------------------------------------------------------
// The inline paths. What they share with scr_variable.cpp is below; nothing
// else uses it.

extern uint16_t g_scrBucketHead[SCR_CHILD_BUCKETS + 1]; // bucket 0 unused
extern int g_scrObjectsInUse;
extern int g_scrChildrenInUse;

[[noreturn]] void Scr_VariablesExhausted();
void Scr_UnhashBehindHead(uint16_t *head, ScrVarId child); // the child is not the bucket's head
void Scr_AddArrayKeyRef(ScrVarName name);     // a string or object key
void Scr_ReleaseArrayKeyRef(ScrVarName name); // a string or object key
void Scr_ReleaseLastObjectRef(ScrVarId object); // count 1, or count 0 with children
void Scr_AddRefToStringOrVector(int type, ScrPayload u);
void Scr_ReleaseStringOrVector(int type, ScrPayload u);

inline uint32_t Scr_Bucket(ScrVarId parent, ScrVarName name)
{
    return (name * 101u + parent) % SCR_CHILD_BUCKETS + 1;
}

// The kinds whose values hold a reference: objects, strings and vectors.
inline bool Scr_IsCountedKind(int type)
{
    return static_cast<unsigned>(type - SCR_OBJECT) <= static_cast<unsigned>(SCR_VECTOR - SCR_OBJECT);
}

// An int stored over a value that holds no reference. An int over an int
// (the usual case in a loop) leaves the type word alone.
[[gnu::always_inline]] inline void Scr_SetInt(ScrChildEntry &c, int32_t value)
{
    const uint32_t word = c.typeWord;
    c.value.i = value;
    if ((word & SCR_VAR_TYPE_MASK) != SCR_INT) [[unlikely]]
        c.typeWord = (word & ~SCR_VAR_TYPE_MASK) | SCR_INT;
}

// Only string and object keys hold a reference (int keys lie above them).
inline bool Scr_KeyIsCounted(ScrVarName name)
{
    return name < SCR_NAME_NOTIFY_TABLE;
}

inline ScrVarId Scr_AllocObjectId()
{
    const ScrVarId id = g_scrObjects[0].nextFree;
    if (id == 0)
        Scr_VariablesExhausted();
    g_scrObjects[0].nextFree = g_scrObjects[id].nextFree;
    g_scrObjects[id] = ScrObjectEntry{};
    ++g_scrObjectsInUse;
    return id;
}

inline ScrVarId Scr_NewObject(int kind, uint16_t kindData, uint32_t nameBits)
{
    const ScrVarId id = g_scrObjects[0].nextFree;
    if (id == 0)
        Scr_VariablesExhausted();
    ScrObjectEntry &e = g_scrObjects[id];
    g_scrObjects[0].nextFree = e.nextFree;
    e = ScrObjectEntry{0, SCR_VAR_EXTERNAL | static_cast<uint32_t>(kind) | (nameBits << 8), kindData, 0, 0, 0};
    ++g_scrObjectsInUse;
    return id;
}

// Pushed at the head, so the entry freed last is the next one taken.
inline void Scr_FreeObjectEntry(ScrVarId id)
{
    ScrObjectEntry &e = g_scrObjects[id];
    e.typeWord = 0;
    e.firstChild = 0;
    e.lastChild = 0;
    e.nextFree = g_scrObjects[0].nextFree;
    g_scrObjects[0].nextFree = id;
    --g_scrObjectsInUse;
}

inline ScrVarId Scr_TakeFreeChild()
{
    const ScrVarId id = g_scrChildren[0].next;
    if (id == 0)
        Scr_VariablesExhausted();
    g_scrChildren[0].next = g_scrChildren[id].next;
    ++g_scrChildrenInUse;
    return id;
}

inline void Scr_PushFreeChild(ScrVarId id)
{
    g_scrChildren[id].typeWord = SCR_VAR_FREE;
    g_scrChildren[id].next = g_scrChildren[0].next;
    g_scrChildren[0].next = id;
    --g_scrChildrenInUse;
}

inline ScrVarId Scr_FindChildInBucket(uint32_t bucket, ScrVarId parent, ScrVarName name)
{
    for (ScrVarId id = g_scrBucketHead[bucket]; id; id = g_scrChildren[id].hashNext)
    {
        const ScrChildEntry &c = g_scrChildren[id];
        if (c.parent == parent && (c.typeWord >> 8) == name)
            return id;
    }
    return 0;
}

inline ScrVarId Scr_FindVariable(ScrVarId parent, ScrVarName name)
{
    return Scr_FindChildInBucket(Scr_Bucket(parent, name), parent, name);
}

// Puts child id, made with last as its prev, at the last end of p's sibling
// list.
inline void Scr_LinkLastChild(ScrObjectEntry &p, ScrVarId last, ScrVarId id)
{
    if (last)
        g_scrChildren[last].next = id;
    else
        p.firstChild = id;
    p.lastChild = id;
}

// A new undefined child at the last end of its parent, at the head of its
// bucket. An array counts it and holds its key.
inline ScrVarId Scr_NewVariableInBucket(uint32_t bucket, ScrVarId parent, ScrVarName name)
{
    const ScrVarId id = Scr_TakeFreeChild();
    ScrObjectEntry &p = g_scrObjects[parent];
    const ScrVarId last = p.lastChild;
    g_scrChildren[id] = ScrChildEntry{{0}, SCR_VAR_CHAINED | (name << 8), parent, g_scrBucketHead[bucket], 0, last};
    g_scrBucketHead[bucket] = id;
    if ((p.typeWord & SCR_VAR_TYPE_MASK) == SCR_ARRAY)
    {
        ++p.kindData;
        if (Scr_KeyIsCounted(name))
            Scr_AddArrayKeyRef(name);
    }
    Scr_LinkLastChild(p, last, id);
    return id;
}

inline ScrVarId Scr_NewVariable(ScrVarId parent, ScrVarName name)
{
    return Scr_NewVariableInBucket(Scr_Bucket(parent, name), parent, name);
}

inline ScrVarId Scr_GetOrCreateVariable(ScrVarId parent, ScrVarName name)
{
    const uint32_t bucket = Scr_Bucket(parent, name);
    const ScrVarId id = Scr_FindChildInBucket(bucket, parent, name);
    return id ? id : Scr_NewVariableInBucket(bucket, parent, name);
}

inline ScrVarId Scr_GetIntKeyVariable(ScrVarId parent, int key)
{
    return Scr_GetOrCreateVariable(parent, Scr_IntKeyName(key));
}

// Out of its bucket. A child is pushed at its bucket's head when made and
// children mostly go newest first (locals of a returning function, entries
// of a dying array), so the head is the usual case.
inline void Scr_UnhashChild(ScrVarId parent, ScrVarId id, ScrVarName name)
{
    uint16_t *head = &g_scrBucketHead[Scr_Bucket(parent, name)];
    if (*head == id)
        *head = g_scrChildren[id].hashNext;
    else
        Scr_UnhashBehindHead(head, id);
}

inline void Scr_AddRefToObject(ScrVarId object)
{
    ++g_scrObjects[object].refCount;
}

inline void Scr_ReleaseObjectRef(ScrVarId object)
{
    ScrObjectEntry &e = g_scrObjects[object];
    if (e.refCount > 1)
        --e.refCount;
    else if (e.refCount == 0 && !e.lastChild)
        Scr_FreeObjectEntry(object);
    else
        Scr_ReleaseLastObjectRef(object);
}

// Objects, strings and vectors are counted; saved stacks are owned by the
// variable that holds them; the other kinds hold nothing.
inline void Scr_AddRefToValue(int type, ScrPayload u)
{
    if (type == SCR_OBJECT)
        ++g_scrObjects[u.u].refCount;
    else if (type >= SCR_STRING && type <= SCR_VECTOR)
        Scr_AddRefToStringOrVector(type, u);
}

inline void Scr_ReleaseValue(int type, ScrPayload u)
{
    if (type == SCR_OBJECT)
        Scr_ReleaseObjectRef(static_cast<ScrVarId>(u.u));
    else if (type >= SCR_STRING && type <= SCR_VECTOR)
        Scr_ReleaseStringOrVector(type, u);
}

inline ScrValue Scr_ReadVariable(ScrVarId slot)
{
    const ScrValue v = Scr_ChildValueNoRef(slot);
    Scr_AddRefToValue(v.type, v.u);
    return v;
}

inline void Scr_AssignVariable(ScrVarId slot, const ScrValue *value)
{
    ScrChildEntry &c = g_scrChildren[slot];
    const ScrValue old = Scr_ChildValueNoRef(slot);
    c.value = value->u;
    c.typeWord = (c.typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(value->type);
    Scr_ReleaseValue(old);
}

inline ScrVarId Scr_ParentThread(ScrVarId thread)
{
    const uint32_t word = g_scrObjects[thread].typeWord;
    return (word & SCR_VAR_TYPE_MASK) == SCR_CHILD_THREAD ? static_cast<ScrVarId>(word >> 8) : 0;
}
