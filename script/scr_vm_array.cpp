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
    // A new entry: the array counts it; an int key holds nothing.
    const ScrVarId id = Scr_TakeFreeChild();
    ScrObjectEntry &p = g_scrObjects[array];
    const ScrVarId last = p.lastChild;
    ScrPayload v;
    v.i = value;
    g_scrChildren[id] = ScrChildEntry{v, SCR_VAR_CHAINED | SCR_INT | (name << 8), array, head, 0, last};
    g_scrBucketHead[bucket] = id;
    ++p.kindData;
    if (last)
        g_scrChildren[last].next = id;
    else
        p.firstChild = id;
    p.lastChild = id;
    return id;
}
