// The entity model-instance pool: 2048 records shared by the client and the
// server halves of the process, found through two maps by entity number, and
// brought through zone changes and level clears.
#include "animation/dobj.h"

#include "universal/com_error.h"
#include "universal/com_memory.h"

#include <cstring>

struct DObjPool
{
    DObj objs[DOBJ_POOL_SIZE];
    uint8_t inUse[DOBJ_POOL_SIZE];
    // 1 while the slot's record is in its released form (a zone change).
    uint8_t released[DOBJ_POOL_SIZE];
    int freeCount;
    int lastSlot;
    uint16_t clientMap[DOBJ_CLIENT_MAP_SIZE];
    uint16_t serverMap[DOBJ_SERVER_MAP_SIZE];
    bool initialised;
};

static DObjPool s_pool = {{}, {}, {}, DOBJ_POOL_SIZE - 1, 1, {}, {}, false};

// The shared empty duplicate table: an empty PartMask and the terminator.
static ScrStringId s_emptyPartMask;

ScrStringId DObj_InternEmptyPartMask()
{
    static const char zeros[DOBJ_DUPLICATE_TABLE_BASE] = {};
    if (!s_emptyPartMask)
        s_emptyPartMask = Scr_InternString(zeros, 0, DOBJ_DUPLICATE_TABLE_BASE);
    return s_emptyPartMask;
}

void DObj_ReleaseEmptyPartMask()
{
    if (s_emptyPartMask)
        Scr_ReleaseString(s_emptyPartMask);
    s_emptyPartMask = 0;
}

ScrStringId DObj_EmptyPartMaskString()
{
    return s_emptyPartMask;
}

int Com_AllocDObjSlot()
{
    int slot = 0;
    for (int i = s_pool.lastSlot + 1; i < DOBJ_POOL_SIZE && !slot; ++i)
    {
        if (!s_pool.inUse[i])
            slot = i;
    }
    for (int i = 1; i <= s_pool.lastSlot && !slot; ++i)
    {
        if (!s_pool.inUse[i])
            slot = i;
    }
    if (!slot)
        return 0;
    s_pool.lastSlot = slot;
    s_pool.inUse[slot] = 1;
    --s_pool.freeCount;
    return slot;
}

static void Com_FreeDObjSlot(uint16_t *entry)
{
    const int slot = *entry;
    if (!slot)
        return;
    ++s_pool.freeCount;
    s_pool.inUse[slot] = 0;
    *entry = 0;
    // A record freed while zones change (an error between the release and
    // the rebuild) gives back what its released form keeps.
    if (s_pool.released[slot])
    {
        s_pool.released[slot] = 0;
        DObj_DiscardReleased(&s_pool.objs[slot]);
    }
    else
        DObj_Destroy(&s_pool.objs[slot]);
}

static DObj *Com_BuildDObj(uint16_t *entry, const DObjModel *models, int numModels, XAnimInstance *tree, int entnum)
{
    // A build over a live entry replaces it: the old record would stay taken
    // forever otherwise.
    Com_FreeDObjSlot(entry);
    const int slot = Com_AllocDObjSlot();
    if (!slot)
        Com_Error(ERR_DROP, "\x15No free DObjs");
    *entry = static_cast<uint16_t>(slot);
    DObj *obj = &s_pool.objs[slot];
    DObj_Create(obj, models, numModels, tree, entnum);
    if (s_pool.freeCount == 0)
        Com_Error(ERR_DROP, "\x15No free DObjs");
    return obj;
}

DObj *Com_BuildClientDObj(const DObjModel *models, int numModels, XAnimInstance *tree, int entnum)
{
    if (entnum < 0 || entnum >= DOBJ_CLIENT_MAP_SIZE)
        Com_Error(ERR_DROP, "\x15" "Com_BuildClientDObj: bad entity number %d", entnum);
    return Com_BuildDObj(&s_pool.clientMap[entnum], models, numModels, tree, 0);
}

DObj *Com_BuildServerDObj(int entnum, const DObjModel *models, int numModels, XAnimInstance *tree)
{
    if (entnum < 0 || entnum >= DOBJ_SERVER_MAP_SIZE)
        Com_Error(ERR_DROP, "\x15" "Com_BuildServerDObj: bad entity number %d", entnum);
    return Com_BuildDObj(&s_pool.serverMap[entnum], models, numModels, tree, entnum + 1);
}

DObj *Com_LookupClientDObj(int entnum)
{
    if (entnum < 0 || entnum >= DOBJ_CLIENT_MAP_SIZE || !s_pool.clientMap[entnum])
        return nullptr;
    return &s_pool.objs[s_pool.clientMap[entnum]];
}

DObj *Com_LookupServerDObj(int entnum)
{
    if (entnum < 0 || entnum >= DOBJ_SERVER_MAP_SIZE || !s_pool.serverMap[entnum])
        return nullptr;
    return &s_pool.objs[s_pool.serverMap[entnum]];
}

void Com_FreeClientDObj(int entnum)
{
    if (entnum >= 0 && entnum < DOBJ_CLIENT_MAP_SIZE)
        Com_FreeDObjSlot(&s_pool.clientMap[entnum]);
}

void Com_FreeServerDObj(int entnum)
{
    if (entnum >= 0 && entnum < DOBJ_SERVER_MAP_SIZE)
        Com_FreeDObjSlot(&s_pool.serverMap[entnum]);
}

// A released record holds its saved form where the skeleton was: it is left be.
static void Com_InvalidateSkeletons(const uint16_t *map, int count)
{
    for (int entnum = 0; entnum < count; entnum++)
    {
        const uint16_t slot = map[entnum];
        if (slot && !s_pool.released[slot])
            DObj_ClearSkeleton(&s_pool.objs[slot]);
    }
}

void Com_InvalidateClientSkeletons()
{
    Com_InvalidateSkeletons(s_pool.clientMap, DOBJ_CLIENT_MAP_SIZE);
}

void Com_InvalidateServerSkeletons()
{
    Com_InvalidateSkeletons(s_pool.serverMap, DOBJ_SERVER_MAP_SIZE);
}

void Com_ResetDObjPool()
{
    memset(s_pool.inUse, 0, sizeof(s_pool.inUse));
    memset(s_pool.released, 0, sizeof(s_pool.released));
    s_pool.freeCount = DOBJ_POOL_SIZE - 1;
    memset(s_pool.clientMap, 0, sizeof(s_pool.clientMap));
    memset(s_pool.serverMap, 0, sizeof(s_pool.serverMap));
    s_pool.lastSlot = 1;
    s_pool.initialised = true;
}

void Com_DestroyAllDObjs()
{
    for (uint16_t &entry : s_pool.clientMap)
        Com_FreeDObjSlot(&entry);
    for (uint16_t &entry : s_pool.serverMap)
        Com_FreeDObjSlot(&entry);
}

// Client map entries in order, then server map entries.
static void Com_ForEachMappedSlot(void (*fn)(int slot))
{
    for (uint16_t slot : s_pool.clientMap)
    {
        if (slot)
            fn(slot);
    }
    for (uint16_t slot : s_pool.serverMap)
    {
        if (slot)
            fn(slot);
    }
}

static void Com_ReleaseDObjSlot(int slot)
{
    if (s_pool.released[slot])
        return;
    DObj_ReleaseForZoneChange(&s_pool.objs[slot]);
    s_pool.released[slot] = 1;
}

// Only released records are rebuilt: one built while zones changed is live.
static void Com_RebuildDObjSlot(int slot)
{
    if (!s_pool.released[slot])
        return;
    s_pool.released[slot] = 0;
    DObj_RebuildAfterZoneChange(&s_pool.objs[slot]);
}

void Com_ReleaseAllDObjModels()
{
    Com_ForEachMappedSlot(Com_ReleaseDObjSlot);
}

void Com_RebuildAllDObjs()
{
    Com_ForEachMappedSlot(Com_RebuildDObjSlot);
}

int Com_FreeDObjCount()
{
    return s_pool.freeCount;
}

int Com_DObjSlotOfClient(int entnum)
{
    return entnum >= 0 && entnum < DOBJ_CLIENT_MAP_SIZE ? s_pool.clientMap[entnum] : 0;
}

int Com_DObjSlotOfServer(int entnum)
{
    return entnum >= 0 && entnum < DOBJ_SERVER_MAP_SIZE ? s_pool.serverMap[entnum] : 0;
}
