// Freeing an object's children: those that release nothing go in one run,
// the others one at a time, and the pools end as single removals from the
// last end leave them (the free list in the same order, buckets still
// holding other parents' children).
#include "script/scr_string.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class ScrVariableClear : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Scr_InitStrings();
        Scr_InitVariables();
        childrenBefore = Scr_ChildrenInUse();
        objectsBefore = Scr_ObjectsInUse();
    }
    void TearDown() override { Scr_ShutdownStrings(); }
    int childrenBefore = 0;
    int objectsBefore = 0;
};

void SetInt(ScrVarId slot, int v)
{
    const ScrValue value{{static_cast<uint32_t>(v)}, SCR_INT};
    Scr_AssignVariable(slot, &value);
}

// The first n entries of the child free list.
std::vector<ScrVarId> FreeList(size_t n)
{
    std::vector<ScrVarId> out;
    for (ScrVarId id = g_scrChildren[0].next; id && out.size() < n; id = g_scrChildren[id].next)
        out.push_back(id);
    return out;
}

// The name under parent that hashes with name under other (101 * 12328 = 1
// mod 65533).
ScrVarName CollidingName(ScrVarName name, ScrVarId parent, ScrVarId other)
{
    const int64_t shift = (static_cast<int64_t>(parent) - other) % SCR_CHILD_BUCKETS + SCR_CHILD_BUCKETS;
    return static_cast<ScrVarName>((name + shift * 12328 % SCR_CHILD_BUCKETS) % SCR_CHILD_BUCKETS);
}

TEST_F(ScrVariableClear, AnArrayFreesItsEntriesInTheOrderOfSingleRemovals)
{
    const ScrStringId key = Scr_InternText("velmora_clear_key");
    const ScrStringId text = Scr_InternText("velmora_clear_text");
    const ScrVarId other = Scr_NewStruct();
    const ScrVarId array = Scr_NewArray();
    std::vector<ScrVarId> c;
    c.push_back(Scr_GetIntKeyVariable(array, 0));
    c.push_back(Scr_GetIntKeyVariable(array, 1));
    c.push_back(Scr_GetIntKeyVariable(array, 2));
    c.push_back(Scr_GetIntKeyVariable(array, 3));
    c.push_back(Scr_GetOrCreateVariable(array, key));
    c.push_back(Scr_GetIntKeyVariable(array, -5));
    c.push_back(Scr_GetIntKeyVariable(array, 6));
    SetInt(c[0], 10);
    SetInt(c[1], 11);
    Scr_AddStringRef(text);
    const ScrValue s{{text}, SCR_STRING};
    Scr_AssignVariable(c[2], &s);
    const ScrVarId nested = Scr_GetOrCreateArray(c[3]);
    const ScrVarId n0 = Scr_GetIntKeyVariable(nested, 0);
    const ScrVarId n1 = Scr_GetIntKeyVariable(nested, 1);
    SetInt(n0, 1);
    SetInt(n1, 2);
    SetInt(c[4], 14);
    SetInt(c[5], 15);
    SetInt(c[6], 16);
    // Another parent's child made after c[5] in its bucket: c[5] is not the
    // bucket's head when it goes.
    const ScrVarName shared = CollidingName(Scr_IntKeyName(-5), array, other);
    const ScrVarId neighbour = Scr_NewVariable(other, shared);
    SetInt(neighbour, 99);
    const ScrVarId oldHead = g_scrChildren[0].next;

    Scr_ReleaseObjectRef(array);
    // c[6], c[5] in one run; the counted key c[4], the nested array c[3]
    // with its entries; the string c[2]; then c[1], c[0].
    const std::vector<ScrVarId> expected = {c[0], c[1], c[2], n0, n1, c[3], c[4], c[5], c[6], oldHead};
    EXPECT_EQ(FreeList(expected.size()), expected);
    for (ScrVarId id : expected)
    {
        if (id == oldHead)
            continue;
        EXPECT_EQ(g_scrChildren[id].typeWord, SCR_VAR_FREE) << id;
    }
    EXPECT_EQ(Scr_FindVariable(other, shared), neighbour);
    EXPECT_EQ(Scr_ChildValueNoRef(neighbour).u.i, 99);
    EXPECT_EQ(Scr_ChildrenInUse() - childrenBefore, 1);
    EXPECT_EQ(Scr_ObjectsInUse() - objectsBefore, 1);
    Scr_ReleaseObjectRef(other);
    EXPECT_EQ(Scr_ChildrenInUse(), childrenBefore);
    EXPECT_EQ(Scr_ObjectsInUse(), objectsBefore);
    Scr_ReleaseString(key);
    Scr_ReleaseString(text);
}

// A struct cleared in place keeps working: a run stopped by a child that
// holds a reference leaves the rest linked, and new children link after.
TEST_F(ScrVariableClear, AClearedStructTakesNewChildren)
{
    const ScrVarId s = Scr_NewStruct();
    const ScrVarId inner = Scr_NewStruct();
    const ScrVarId a = Scr_NewVariable(s, 1);
    const ScrVarId b = Scr_NewVariable(s, 2);
    const ScrValue v{{inner}, SCR_OBJECT};
    Scr_AssignVariable(b, &v);
    SetInt(Scr_NewVariable(s, 3), 3);
    SetInt(Scr_NewVariable(s, 4), 4);
    SetInt(a, 1);
    Scr_ClearObject(s);
    EXPECT_EQ(Scr_FirstChildId(s), 0);
    EXPECT_EQ(Scr_LastChildId(s), 0);
    EXPECT_EQ(Scr_ObjectsInUse() - objectsBefore, 1);
    const ScrVarId x = Scr_NewVariable(s, 5);
    const ScrVarId y = Scr_NewVariable(s, 6);
    EXPECT_EQ(x, a);
    EXPECT_EQ(Scr_FirstChildId(s), x);
    EXPECT_EQ(Scr_LastChildId(s), y);
    EXPECT_EQ(g_scrChildren[x].next, y);
    EXPECT_EQ(g_scrChildren[y].prev, x);
    EXPECT_EQ(Scr_FindVariable(s, 1), 0);
    EXPECT_EQ(Scr_FindVariable(s, 6), y);
    Scr_ReleaseObjectRef(s);
    EXPECT_EQ(Scr_ChildrenInUse(), childrenBefore);
    EXPECT_EQ(Scr_ObjectsInUse(), objectsBefore);
}

} // namespace
