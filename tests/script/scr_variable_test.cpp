// The variable table itself: children sharing a hash bucket, both ends of the
// sibling list, reuse of freed entries, the keys and counts arrays keep, and a
// thread object's locals going when it is killed.
#include "script/scr_string.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
class ScrVariable : public ::testing::Test
{
protected:
    int stringsBefore = 0;
    int objectsBefore = 0;
    int childrenBefore = 0; // the machine's own scratch variable

    void SetUp() override
    {
        Scr_InitStrings();
        Scr_InitVariables();
        stringsBefore = Scr_StringCount();
        objectsBefore = Scr_ObjectsInUse();
        childrenBefore = Scr_ChildrenInUse();
    }

    int Objects() const { return Scr_ObjectsInUse() - objectsBefore; }
    int Children() const { return Scr_ChildrenInUse() - childrenBefore; }

    void TearDown() override
    {
        EXPECT_EQ(Objects(), 0);
        EXPECT_EQ(Children(), 0);
        EXPECT_EQ(Scr_StringCount(), stringsBefore);
        Scr_ShutdownStrings();
    }
};

void SetInt(ScrVarId slot, int v)
{
    const ScrValue value{{static_cast<uint32_t>(v)}, SCR_INT};
    Scr_AssignVariable(slot, &value);
}

// The children of an object, first to last, checked against the links the
// other way.
std::vector<ScrVarId> ChildList(ScrVarId object)
{
    std::vector<ScrVarId> forward;
    for (ScrVarId c = Scr_FirstChildId(object); c; c = g_scrChildren[c].next)
        forward.push_back(c);
    std::vector<ScrVarId> backward;
    for (ScrVarId c = Scr_LastChildId(object); c; c = g_scrChildren[c].prev)
        backward.push_back(c);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    return forward;
}

// The name under parent that hashes with name under other: the bucket is
// (name * 101 + parent) mod 65533, and 101 * 12328 = 1 mod 65533.
ScrVarName CollidingName(ScrVarName name, ScrVarId parent, ScrVarId other)
{
    const int64_t shift = (static_cast<int64_t>(parent) - other) % SCR_CHILD_BUCKETS + SCR_CHILD_BUCKETS;
    return static_cast<ScrVarName>((name + shift * 12328 % SCR_CHILD_BUCKETS) % SCR_CHILD_BUCKETS);
}

TEST_F(ScrVariable, ChildrenSharingABucketAreFoundAndRemovedInAnyOrder)
{
    ASSERT_EQ(101u * 12328u % SCR_CHILD_BUCKETS, 1u);
    // Int keys 65,533 apart share a bucket; a struct's field is put into the
    // same bucket, so the parent decides too.
    const int keys[3] = {5, 5 + SCR_CHILD_BUCKETS, 5 + 2 * SCR_CHILD_BUCKETS};
    int order[3] = {0, 1, 2};
    do
    {
        const ScrVarId array = Scr_NewArray();
        const ScrVarId other = Scr_NewStruct();
        const ScrVarName otherName = CollidingName(Scr_IntKeyName(keys[0]), array, other);
        ASSERT_EQ(Scr_Bucket(other, otherName), Scr_Bucket(array, Scr_IntKeyName(keys[0])));
        ASSERT_EQ(Scr_Bucket(array, Scr_IntKeyName(keys[2])), Scr_Bucket(array, Scr_IntKeyName(keys[0])));
        SetInt(Scr_NewVariable(other, otherName), -1);
        for (int i = 0; i < 3; ++i)
            SetInt(Scr_GetIntKeyVariable(array, keys[i]), i);
        bool gone[3] = {false, false, false};
        for (const int k : order)
        {
            Scr_RemoveVariable(array, Scr_IntKeyName(keys[k]));
            gone[k] = true;
            int left = 0;
            for (int i = 0; i < 3; ++i)
            {
                const ScrVarId id = Scr_FindVariable(array, Scr_IntKeyName(keys[i]));
                EXPECT_EQ(id == 0, gone[i]) << "key " << keys[i];
                if (id)
                {
                    EXPECT_EQ(g_scrChildren[id].value.i, i);
                    ++left;
                }
            }
            EXPECT_EQ(g_scrObjects[array].kindData, left);
            EXPECT_EQ(static_cast<int>(ChildList(array).size()), left);
            const ScrVarId field = Scr_FindVariable(other, otherName);
            ASSERT_NE(field, 0);
            EXPECT_EQ(g_scrChildren[field].value.i, -1);
        }
        Scr_ReleaseObjectRef(array);
        Scr_ReleaseObjectRef(other);
        EXPECT_EQ(Children(), 0);
    } while (std::next_permutation(order, order + 3));
}

TEST_F(ScrVariable, BothEndsKeepTheSiblingOrder)
{
    const ScrVarId s = Scr_NewStruct();
    const ScrVarId b = Scr_NewVariableFirst(s, 2); // into an empty object
    const ScrVarId c = Scr_NewVariable(s, 3);
    const ScrVarId a = Scr_NewVariableFirst(s, 1);
    const ScrVarId d = Scr_NewVariable(s, 4);
    EXPECT_EQ(ChildList(s), (std::vector<ScrVarId>{a, b, c, d}));
    Scr_RemoveVariable(s, 2);
    EXPECT_EQ(ChildList(s), (std::vector<ScrVarId>{a, c, d}));
    Scr_RemoveVariable(s, 1);
    Scr_RemoveVariable(s, 4);
    EXPECT_EQ(ChildList(s), (std::vector<ScrVarId>{c}));
    const ScrVarId z = Scr_NewVariableFirst(s, 9);
    EXPECT_EQ(ChildList(s), (std::vector<ScrVarId>{z, c}));
    EXPECT_EQ(Scr_FindVariable(s, 9), z);
    EXPECT_EQ(Scr_FindVariable(s, 3), c);
    Scr_ReleaseObjectRef(s);
}

TEST_F(ScrVariable, FreedEntriesAreTakenAgainFirst)
{
    const ScrVarId s = Scr_NewStruct();
    const ScrVarId x = Scr_NewVariable(s, 1);
    Scr_RemoveVariable(s, 1);
    EXPECT_EQ(Scr_NewVariable(s, 2), x);
    // Cleared newest first, so the oldest child is freed last and reused first.
    const ScrVarId y = Scr_NewVariable(s, 3);
    Scr_ClearObject(s);
    EXPECT_EQ(Scr_ObjectChildCount(s), 0);
    EXPECT_EQ(Scr_NewVariable(s, 4), x);
    EXPECT_EQ(Scr_NewVariable(s, 5), y);
    Scr_ReleaseObjectRef(s);
    EXPECT_EQ(Scr_NewStruct(), s);
    Scr_ReleaseObjectRef(s);
}

TEST_F(ScrVariable, ArraysHoldTheirKeysUntilTheEntriesGo)
{
    const ScrStringId key = Scr_InternText("velmora_key");
    const int keyCount = Scr_StringRefCount(key);
    const ScrVarId held = Scr_NewStruct();
    const ScrVarId array = Scr_NewArray();
    SetInt(Scr_GetOrCreateVariable(array, key), 1);
    SetInt(Scr_GetOrCreateObjectKeyVariable(array, held), 2);
    SetInt(Scr_GetIntKeyVariable(array, 7), 3);
    EXPECT_EQ(Scr_StringRefCount(key), keyCount + 1);
    EXPECT_EQ(Scr_ObjectRefCount(held), 1);
    EXPECT_EQ(g_scrObjects[array].kindData, 3);
    // A nested array holding the same keys, freed with its holder.
    const ScrVarId nested = Scr_GetOrCreateArray(Scr_GetIntKeyVariable(array, 8));
    SetInt(Scr_GetOrCreateVariable(nested, key), 4);
    SetInt(Scr_GetOrCreateObjectKeyVariable(nested, held), 5);
    EXPECT_EQ(Scr_StringRefCount(key), keyCount + 2);
    EXPECT_EQ(Scr_ObjectRefCount(held), 2);

    Scr_RemoveVariable(array, key);
    EXPECT_EQ(Scr_StringRefCount(key), keyCount + 1);
    EXPECT_EQ(g_scrObjects[array].kindData, 3);
    Scr_ReleaseObjectRef(array);
    EXPECT_EQ(Scr_StringRefCount(key), keyCount);
    EXPECT_EQ(Scr_ObjectRefCount(held), 0);
    EXPECT_EQ(Objects(), 1);
    EXPECT_EQ(Children(), 0);
    Scr_ReleaseObjectRef(held);
    Scr_ReleaseString(key);
}

TEST_F(ScrVariable, AKilledThreadReleasesItsLocalsAndSelf)
{
    const ScrStringId text = Scr_InternText("velmora_local");
    const int textCount = Scr_StringRefCount(text);
    const ScrVarId self = Scr_NewStruct();
    const ScrVarId held = Scr_NewArray();
    Scr_AddRefToObject(self); // the thread's reference
    const ScrVarId thread = Scr_NewObject(SCR_THREAD, self, 0);
    Scr_AddStringRef(text);
    const ScrValue values[3] = {{{text}, SCR_STRING}, {{held}, SCR_OBJECT}, {{7}, SCR_INT}};
    for (int i = 0; i < 3; ++i)
        Scr_AssignVariable(Scr_NewVariable(thread, static_cast<ScrVarName>(10 + i)), &values[i]);
    EXPECT_EQ(Scr_StringRefCount(text), textCount + 1);
    Scr_KillThreadObject(thread);
    EXPECT_EQ(Scr_ObjectType(thread), SCR_REMOVED_THREAD);
    EXPECT_EQ(Scr_ObjectChildCount(thread), 0);
    EXPECT_EQ(Children(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Scr_FindVariable(thread, static_cast<ScrVarName>(10 + i)), 0);
    EXPECT_EQ(Scr_StringRefCount(text), textCount);
    EXPECT_EQ(Scr_ObjectRefCount(self), 0);
    EXPECT_EQ(Objects(), 2); // the thread and self; the array went
    Scr_ReleaseObjectRef(thread);
    Scr_ReleaseObjectRef(self);
    Scr_ReleaseString(text);
}
// The room check says yes to exactly what is free, objects and children
// alike, and no to one more.
TEST_F(ScrVariable, RoomForExactlyWhatIsFree)
{
    const int objects = SCR_OBJECT_POOL_SIZE - 1 - Scr_ObjectsInUse();
    const int children = SCR_CHILD_POOL_SIZE - 1 - Scr_ChildrenInUse();
    EXPECT_TRUE(Scr_HasFreeVariables(objects, children));
    EXPECT_FALSE(Scr_HasFreeVariables(objects + 1, 0));
    EXPECT_FALSE(Scr_HasFreeVariables(0, children + 1));
    // A kind past the table of type names has none of them.
    EXPECT_STREQ(Scr_TypeName(SCR_TYPE_COUNT - 1), "removed thread");
    EXPECT_STREQ(Scr_TypeName(SCR_TYPE_COUNT), "unknown");
    EXPECT_STREQ(Scr_TypeName(-1), "unknown");
}

} // namespace
