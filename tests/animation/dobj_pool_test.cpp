#include "tests/animation/anim_test_fixture.h"

#include "script/scr_memorytree.h"
#include "script/scr_string.h"
#include "universal/com_error.h"

#include <vector>

class DObjPoolTest : public AnimTest
{
protected:
    void SetUp() override
    {
        AnimTest::SetUp();
        WriteModel("m", ChainParts({"root"}, {"a"}));
        models[0] = {Model("m"), 0, 0};
    }

    DObjModel models[1];
};

TEST_F(DObjPoolTest, SlotsAreHandedOutAfterTheLastOne)
{
    Com_BuildClientDObj(models, 1, nullptr, 10);
    Com_BuildClientDObj(models, 1, nullptr, 11);
    Com_BuildServerDObj(12, models, 1, nullptr);
    EXPECT_EQ(Com_DObjSlotOfClient(10), 2);
    EXPECT_EQ(Com_DObjSlotOfClient(11), 3);
    EXPECT_EQ(Com_DObjSlotOfServer(12), 4);
    EXPECT_EQ(Com_LookupServerDObj(12)->entnum, 13);
    EXPECT_EQ(Com_LookupClientDObj(10)->entnum, 0);
    EXPECT_EQ(Com_LookupServerDObj(13), nullptr);
    EXPECT_EQ(Com_LookupServerDObj(5000), nullptr);
    Com_FreeClientDObj(11);
    Com_FreeClientDObj(11); // nothing there any more
    EXPECT_EQ(Com_FreeDObjCount(), 2047 - 2);
    Com_BuildClientDObj(models, 1, nullptr, 11);
    EXPECT_EQ(Com_DObjSlotOfClient(11), 5); // not the freed slot 3
    // A build over an occupied entry frees the old record first.
    Com_BuildClientDObj(models, 1, nullptr, 11);
    EXPECT_EQ(Com_DObjSlotOfClient(11), 6);
    EXPECT_EQ(Com_FreeDObjCount(), 2047 - 3);
    // Client numbers reach 1151, server numbers 1023.
    EXPECT_NE(Com_BuildClientDObj(models, 1, nullptr, 1151), nullptr);
    EXPECT_FALSE(Guard([&] { Com_BuildClientDObj(models, 1, nullptr, 1152); }));
    EXPECT_NE(error.find("Com_BuildClientDObj: bad entity number 1152"), std::string::npos);
    EXPECT_FALSE(Guard([&] { Com_BuildServerDObj(1024, models, 1, nullptr); }));
    EXPECT_FALSE(Guard([&] { Com_BuildServerDObj(-1, models, 1, nullptr); }));
}

TEST_F(DObjPoolTest, TheLastFreeSlotRaisesNoFreeDObjs)
{
    for (int i = 0; i < 1024; ++i)
        Com_BuildServerDObj(i, models, 1, nullptr);
    for (int i = 0; i < 1022; ++i)
        Com_BuildClientDObj(models, 1, nullptr, i);
    EXPECT_EQ(Com_FreeDObjCount(), 1); // 2046 builds are quiet
    EXPECT_EQ(Com_DObjSlotOfClient(1021), 2047);
    Sys_AdvanceTestClock(1000);
    EXPECT_FALSE(Com_Guarded([&] { Com_BuildClientDObj(models, 1, nullptr, 1100); }));
    EXPECT_NE(std::string(Com_ErrorMessage()).find("No free DObjs"), std::string::npos);
    EXPECT_EQ(Com_DObjSlotOfClient(1100), 1); // the wrapped scan took slot 1; the record stays
    // The recovery clears the level: every record goes.
    Com_RecoverFromError();
    EXPECT_EQ(Com_FreeDObjCount(), 2047);
    EXPECT_EQ(Com_DObjSlotOfClient(1100), 0);
}

TEST_F(DObjPoolTest, LevelClearDestroysEveryRecordBeforeTheSharedTable)
{
    WriteModel("twin", ChainParts({"root"}, {"a"}));
    DObjModel pair[2] = {models[0], {Model("twin"), 0, 0}};
    DObj *melded = Com_BuildClientDObj(pair, 2, nullptr, 1);
    const ScrStringId table = melded->duplicatePartsId;
    ASSERT_NE(table, DObj_EmptyPartMaskString());
    Com_BuildServerDObj(3, models, 1, nullptr);
    // The level clear's order: records, then the shared table, then the pool.
    Com_DestroyAllDObjs();
    EXPECT_EQ(Scr_StringRefCount(table), 0);
    DObj_ReleaseEmptyPartMask();
    DObj_InternEmptyPartMask();
    Com_ResetDObjPool();
    EXPECT_EQ(Com_FreeDObjCount(), 2047);
    EXPECT_EQ(Com_LookupServerDObj(3), nullptr);
    Com_BuildClientDObj(models, 1, nullptr, 1);
    EXPECT_EQ(Com_DObjSlotOfClient(1), 2);
}

TEST_F(DObjPoolTest, InvalidateClearsClientSkeletons)
{
    DObj *client = Com_BuildClientDObj(models, 1, nullptr, 1);
    DObj *server = Com_BuildServerDObj(1, models, 1, nullptr);
    client->skel.timeStamp = 7;
    server->skel.timeStamp = 7;
    PartMask_Set(client->skel.modelPartBits, 0);
    Com_InvalidateClientSkeletons();
    EXPECT_EQ(client->skel.timeStamp, 0);
    EXPECT_EQ(client->skel.modelPartBits.words[0], 0u);
    EXPECT_EQ(server->skel.timeStamp, 7);
}

// Free blocks of every bucket of the script memory tree.
static std::vector<int> MemoryTreeCensus()
{
    std::vector<int> census;
    for (int bucket = 0; bucket < MT_BUCKET_COUNT; ++bucket)
        census.push_back(MT_CountFreeBlocks(bucket));
    return census;
}

TEST_F(DObjPoolTest, RecordsFreedOrBuiltWhileZonesChangeAreHandledByTheirForm)
{
    WriteModel("gun", ChainParts({"grip"}, {}));
    const ScrStringId attach = Name("a");
    const int refs = Scr_StringRefCount(attach);
    DObjModel attached[2] = {models[0], {Model("gun"), attach, 0}};
    const std::vector<int> census = MemoryTreeCensus();
    Com_BuildServerDObj(3, attached, 2, nullptr);
    // An error between the release and the rebuild clears the level: the
    // released record gives back its models block and the name it holds.
    Com_ReleaseAllDObjModels();
    Com_DestroyAllDObjs();
    EXPECT_EQ(Scr_StringRefCount(attach), refs);
    EXPECT_EQ(MemoryTreeCensus(), census);

    // A record built while zones change is live: the rebuild leaves it be,
    // and an invalidation leaves the released ones be.
    DObj *old = Com_BuildClientDObj(attached, 2, nullptr, 3);
    Com_ReleaseAllDObjModels();
    DObj *fresh = Com_BuildClientDObj(models, 1, nullptr, 5);
    Com_InvalidateClientSkeletons();
    Com_RebuildAllDObjs();
    EXPECT_EQ(fresh->numModels, 1);
    EXPECT_EQ(DObj_GetModel(fresh, 0), models[0].model);
    EXPECT_EQ(old->numModels, 2);
    EXPECT_EQ(DObj_GetModelParent(old, 1), 1);
    Com_DestroyAllDObjs();
    EXPECT_EQ(Scr_StringRefCount(attach), refs);
    EXPECT_EQ(MemoryTreeCensus(), census);
}
// The client map lies just before the server map: an entity number one past
// either map finds, frees and reports nothing of its neighbour.
TEST_F(DObjPoolTest, EntityNumbersPastTheMapsReachNothing)
{
    DObj *server = Com_BuildServerDObj(0, models, 1, nullptr);
    const int slot = Com_DObjSlotOfServer(0);
    ASSERT_NE(slot, 0);
    for (int entnum : {-1, DOBJ_CLIENT_MAP_SIZE})
    {
        EXPECT_EQ(Com_LookupClientDObj(entnum), nullptr) << entnum;
        EXPECT_EQ(Com_DObjSlotOfClient(entnum), 0) << entnum;
        Com_FreeClientDObj(entnum);
    }
    for (int entnum : {-1, DOBJ_SERVER_MAP_SIZE})
    {
        EXPECT_EQ(Com_LookupServerDObj(entnum), nullptr) << entnum;
        EXPECT_EQ(Com_DObjSlotOfServer(entnum), 0) << entnum;
        Com_FreeServerDObj(entnum);
    }
    EXPECT_EQ(Com_LookupServerDObj(0), server);
    EXPECT_EQ(Com_DObjSlotOfServer(0), slot);
}
