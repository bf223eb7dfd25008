// Int elements of arrays for the machine's array shapes.
#include "script/scr_vm_array.h"

ScrVarId Scr_StoreIntElement(ScrVarId array, ScrVarName name, int32_t value)
{
    const uint32_t bucket = Scr_Bucket(array, name);
    const uint16_t head = g_scrBucketHead[bucket];
    for (ScrVarId id = head; id; id = g_scrChildren[id].hashNext)
    {
        ScrChildEntry &c = g_scrChildren[id];
        if (c.parent != array || (c.typeWord >> 8) != name)
            continue;
        const uint32_t word = c.typeWord;
        if (Scr_IsCountedKind(static_cast<int>(word & SCR_VAR_TYPE_MASK)))
            return 0;
        c.value.i = value;
        c.typeWord = (word & ~SCR_VAR_TYPE_MASK) | SCR_INT;
        return id;
    }
    // A new entry: the array counts it; an int key holds nothing. This is
    // Scr_NewVariableInBucket for an array and an int key with the value
    // written in the same store: through that function the fill loop costs
    // 17 instructions more per entry.
    const ScrVarId id = Scr_TakeFreeChild();
    ScrObjectEntry &p = g_scrObjects[array];
    const ScrVarId last = p.lastChild;
    ScrPayload v;
    v.i = value;
    g_scrChildren[id] = ScrChildEntry{v, SCR_VAR_CHAINED | SCR_INT | (name << 8), array, head, 0, last};
    g_scrBucketHead[bucket] = id;
    ++p.kindData;
    Scr_LinkLastChild(p, last, id);
    return id;
}

// ---------------------------------------------------------------------------
// Counting loops

// The step after a body: the counter, the countdown, the bound.
#define SCR_LOOP_STEP()                                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        const int32_t stepped = static_cast<int32_t>(l.counter->value.u + 1u);                                        \
        l.counter->value.i = stepped;                                                                                  \
        if (--countdown <= 0)                                                                                          \
            return {SCR_LOOP_CHECK, countdown};                                                                        \
        if (!(stepped < l.bound->value.i))                                                                             \
            return {SCR_LOOP_EXIT, countdown};                                                                         \
    } while (0)

static inline bool Scr_IsArrayIndex(int32_t key)
{
    return key >= SCR_MIN_ARRAY_INDEX && key <= SCR_MAX_ARRAY_INDEX;
}

ScrLoopResult Scr_RunFillLoop(const ScrLoopLocals &l, int countdown, ScrVarId *lastSlot)
{
    for (;;)
    {
        const int32_t key = l.y->value.i;
        if (!Scr_IsArrayIndex(key) || !g_scrChildren[0].next)
            return {SCR_LOOP_BODY, countdown};
        const ScrVarId slot = Scr_StoreIntElement(l.array, Scr_IntKeyName(key), l.x->value.i);
        if (!slot)
            return {SCR_LOOP_BODY, countdown};
        *lastSlot = slot;
        SCR_LOOP_STEP();
    }
}

ScrLoopResult Scr_RunSumElementLoop(const ScrLoopLocals &l, int countdown)
{
    for (;;)
    {
        const int32_t key = l.y->value.i;
        if (!Scr_IsArrayIndex(key))
            return {SCR_LOOP_BODY, countdown};
        const ScrVarName name = Scr_IntKeyName(key);
        ScrVarId id = g_scrBucketHead[Scr_Bucket(l.array, name)];
        while (id && (g_scrChildren[id].parent != l.array || (g_scrChildren[id].typeWord >> 8) != name))
            id = g_scrChildren[id].hashNext;
        if (!id || (g_scrChildren[id].typeWord & SCR_VAR_TYPE_MASK) != SCR_INT)
            return {SCR_LOOP_BODY, countdown};
        const uint32_t sum = l.x->value.u + g_scrChildren[id].value.u;
        l.dst->value.u = sum;
        l.dst->typeWord = (l.dst->typeWord & ~SCR_VAR_TYPE_MASK) | SCR_INT;
        SCR_LOOP_STEP();
    }
}

ScrLoopResult Scr_RunSumProductLoop(const ScrLoopLocals &l, int countdown)
{
    const uint32_t factor = static_cast<uint32_t>(l.factor);
    for (;;)
    {
        const uint32_t sum = l.x->value.u + l.y->value.u * factor;
        l.dst->value.u = sum;
        l.dst->typeWord = (l.dst->typeWord & ~SCR_VAR_TYPE_MASK) | SCR_INT;
        SCR_LOOP_STEP();
    }
}
#undef SCR_LOOP_STEP
