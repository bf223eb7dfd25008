// Int elements of arrays for the machine's array shapes.
#include "script/scr_vm_array.h"

// Stores ints under int keys of script arrays and runs whole iterations of three one-statement
// counting loops directly on the locals. The fill loop stores through the function below; the sum
// loops read an element or multiply by a constant and write their local in place. After a body the
// shared step raises the counter, lowers the countdown and then, if any countdown is left,
// compares the bound. A loop returns with the remaining countdown when the step ends it or the
// next body needs the general handler.
ScrVarId Scr_StoreIntElement(ScrVarId array, ScrVarName name, int32_t value)
{
    const uint32_t bucket = Scr_Bucket(array, name);
    if (const ScrVarId found = Scr_FindChildInBucket(bucket, array, name))
    {
        ScrChildEntry &c = g_scrChildren[found];
        // Overwriting a counted kind would lose the reference it holds; the 0 makes the fill loop
        // leave this iteration to the body's own handler.
        if (Scr_IsCountedKind(static_cast<int>(c.typeWord & SCR_VAR_TYPE_MASK)))
            return 0;
        Scr_SetInt(c, value);
        return found;
    }
    const uint16_t head = g_scrBucketHead[bucket];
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
        // The free child is asked for even when the key may exist already, because the store takes
        // one unchecked.
        if (!Scr_IsArrayIndex(key) || !g_scrChildren[0].next)
            return {SCR_LOOP_BODY, countdown};
        const ScrVarId slot = Scr_StoreIntElement(l.array, Scr_IntKeyName(key), l.x->value.i);
        if (!slot)
            return {SCR_LOOP_BODY, countdown};
        *lastSlot = slot;
        // With counter 4, bound 5 and countdown 1 the step gives 5 and 0 and returns
        // SCR_LOOP_CHECK, because the countdown is tested before the bound.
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
        const ScrVarId id = Scr_FindVariable(l.array, Scr_IntKeyName(key));
        if (!id || (g_scrChildren[id].typeWord & SCR_VAR_TYPE_MASK) != SCR_INT)
            return {SCR_LOOP_BODY, countdown};
        // Adding as unsigned makes overflow wrap: 2147483647 + 1 stores -2147483648.
        Scr_SetInt(*l.dst, static_cast<int32_t>(l.x->value.u + g_scrChildren[id].value.u));
        SCR_LOOP_STEP();
    }
}

ScrLoopResult Scr_RunSumProductLoop(const ScrLoopLocals &l, int countdown)
{
    const uint32_t factor = static_cast<uint32_t>(l.factor);
    for (;;)
    {
        // No lookup can fail here, so this loop ends at the step alone. The product wraps like the
        // sum: x 10, y 3 and factor -2 store 4.
        Scr_SetInt(*l.dst, static_cast<int32_t>(l.x->value.u + l.y->value.u * factor));
        SCR_LOOP_STEP();
    }
}
#undef SCR_LOOP_STEP
