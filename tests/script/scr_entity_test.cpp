// Arrays, fields and entity objects: array reads, writes and their errors,
// sizes, key lists, stripping, deep copies; fields of level, plain objects and
// entity objects; the game's fields through a small entity table of the
// test's own; detaching and freeing entity objects; native entity threads and
// notifies; the spawn-key files.
#include "script/scr_builtins.h"
#include "script/scr_canonical.h"
#include "script/scr_entity.h"
#include "script/scr_memorytree.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_print_capture.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
std::string g_log;

void Bi_Log()
{
    g_log += Scr_ReadParamDebugText(0);
    g_log += ";";
}

// keys(a): the keys of an array.
void Bi_Keys()
{
    Scr_PushArrayKeys(Scr_ReadFirstParamObject());
}

// The game's entity table: field 0 "health" (an int the game keeps), field 1
// "targetname" (left to script variables: the setter does not handle it),
// field 2 "list" (an array the game holds), field 3 "made" (a fresh array on
// every read).
struct TestEntity
{
    int health;
    ScrVarId list;
};
TestEntity g_entities[8];

enum
{
    FIELD_HEALTH,
    FIELD_TARGETNAME,
    FIELD_LIST,
    FIELD_MADE,
};

void GetEntityField(int index, int entnum)
{
    TestEntity &e = g_entities[entnum];
    if (index == FIELD_HEALTH)
        Scr_PushResultInt(e.health);
    else if (index == FIELD_LIST && e.list)
        Scr_PushResultObject(e.list);
    else if (index == FIELD_MADE)
        Scr_PushResultNewArray();
}

int SetEntityField(int index, int entnum)
{
    TestEntity &e = g_entities[entnum];
    if (index != FIELD_HEALTH)
        return 0;
    e.health = Scr_ParamValueType(0) == SCR_UNDEFINED ? -1 : Scr_ReadParamInt(0);
    return 1;
}

const ScrEntityGame kGame = {GetEntityField, SetEntityField, nullptr, nullptr};

// Registers a game field under the assembler's name id of the name.
void AddTestField(const char *name, int index)
{
    const ScrVarId table = g_scrClassDefs[SCR_CLASS_ENTITY].fieldTable;
    const ScrValue v{{static_cast<uint32_t>(index)}, SCR_INT};
    Scr_AssignVariable(Scr_GetOrCreateVariable(table, Scr_IntKeyName(ScrAsm_NameId(name))), &v);
}

class ScrEntity : public ::testing::Test
{
protected:
    ScrAssembly code;
    int stringsBefore = 0;
    int nodesBefore = 0;

    void SetUp() override
    {
        Sys_UseTestClock(1000);
        Scr_InitStrings();
        Scr_SetDeveloperFlags(false, false, false);
        Scr_InitVariables();
        Scr_ClearBuiltinCalls();
        Scr_ClearFunctionStackNeeds();
        ScrAsm_ClearBuiltins();
        ScrAsm_AddBuiltin("log", Bi_Log);
        ScrAsm_AddBuiltin("keys", Bi_Keys);
        g_log.clear();
        stringsBefore = Scr_StringCount();
        nodesBefore = ScrAsm_FreeTreeNodes();
        for (TestEntity &e : g_entities)
            e = TestEntity{100, 0};
        Scr_InitLevelObjects();
        Scr_InitClassArrays();
        Scr_SetEntityGame(&kGame);
        AddTestField("health", FIELD_HEALTH);
        AddTestField("targetname", FIELD_TARGETNAME);
        AddTestField("list", FIELD_LIST);
        AddTestField("made", FIELD_MADE);
    }

    void TearDown() override
    {
        for (TestEntity &e : g_entities)
            if (e.list)
                Scr_ReleaseObjectRef(e.list);
        Scr_FreeDetachedEntities();
        Scr_ShutdownClassArrays();
        Scr_ShutdownLevelObjects(true);
        Scr_SetEntityGame(nullptr);
        Scr_SetLoadingNoJump(false);
        ScrAsm_Release(&code);
        EXPECT_EQ(Scr_ObjectsInUse(), 0);
        EXPECT_EQ(Scr_ChildrenInUse(), 1);
        EXPECT_EQ(Scr_StringCount(), stringsBefore);
        EXPECT_EQ(ScrAsm_FreeTreeNodes(), nodesBefore);
        Sys_UseRealClock();
    }

    void Load(const char *source)
    {
        ASSERT_TRUE(ScrAsm_Assemble(source, &code)) << code.error;
        ScrAsm_Load(code);
    }

    void Run(const char *function = "main")
    {
        Scr_ReleaseObjectRef(Scr_RunLevelThread(ScrAsm_Function(code, function)));
    }

    void RunOnEntity(int entnum, const char *function = "main")
    {
        Scr_ReleaseObjectRef(Scr_RunEntityThread(ScrAsm_Function(code, function), Scr_EntityRef(SCR_CLASS_ENTITY, entnum), 0));
    }
};

// ---------------------------------------------------------------------------
// Arrays

TEST_F(ScrEntity, ArrayElementsSizesAndDeletion)
{
    Load(R"(
func main
    DeclareLocal a
    CheckParamsDone
    PushByte 10
    PushByte 0
    RefLocal0Element
    SetRef
    PushString "x"
    PushString "key"
    RefLocal0Element
    SetRef
    PushInt 8388607
    PushInt 8388607
    RefLocal0Element
    SetRef
    PushLocal0
    Size
    CallBuiltin1 log
    Pop
    PushString "key"
    PushLocalElement 0
    CallBuiltin1 log
    Pop
    PushString "key"
    RefLocal0
    ClearElement
    PushLocal0
    Size
    CallBuiltin1 log
    Pop
    PushByte 1
    PushString "abc"
    PushElement
    CallBuiltin1 log
    Pop
    PushByte 2
    PushVector 1 2 3.5
    PushElement
    CallBuiltin1 log
    Pop
    PushString ""
    Size
    CallBuiltin1 log
    Pop
    PushLocal0
    CallBuiltin1 keys
    CallBuiltin1 log
    Pop
    PushNewArray
    Size
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    // An automatic array: entries 0, "key", 8388607; deleting "key" by undefined.
    EXPECT_EQ(g_log, "3;x;2;b;3.5;0;array;0;");
}

// The first and last int keys are keys like any other, on the write and on
// the read path (one step outside each is refused below).
TEST_F(ScrEntity, TheOuterArrayIndicesAreKeys)
{
    Load(R"(
func main
    DeclareLocal a
    DeclareLocal b
    CheckParamsDone
    PushByte 3
    PushInt 8388607
    RefLocalElement 1
    SetRef
    PushInt 8388607
    PushLocalElement 1
    CallBuiltin1 log
    Pop
    PushByte 1
    PushInt -8290304
    RefLocal0Element
    SetRef
    PushByte 2
    PushInt 8388607
    RefLocal0Element
    SetRef
    PushInt -8290304
    PushLocalElement 0
    CallBuiltin1 log
    Pop
    PushInt 8388607
    PushLocal0
    PushElement
    CallBuiltin1 log
    Pop
    PushLocal0
    CallBuiltin1 keys
    Size
    CallBuiltin1 log
    Pop
    PushInt -8290304
    RefLocal0
    ClearElement
    PushLocal0
    Size
    CallBuiltin1 log
    Pop
    End
)");
    Scr_ClearLastRuntimeError();
    Run();
    EXPECT_EQ(g_log, "3;1;2;2;1;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "");
}

struct ArrayErrorRow
{
    const char *code;
    const char *message;
};

TEST_F(ScrEntity, ArrayErrorsHaveTheirTexts)
{
    const ArrayErrorRow rows[] = {
        {"PushByte 0\n PushInt -8290305\n RefLocal0Element\n SetRef", "array index -8290305 out of range"},
        {"PushByte 0\n PushInt 8388608\n RefLocal0Element\n SetRef", "array index 8388608 out of range"},
        {"PushNewArray\n SetLocal0\n PushInt 8388608\n PushLocal0\n PushElement", "array index 8388608 out of range"},
        {"PushNewArray\n SetLocal0\n PushInt -8290305\n PushLocal0\n PushElement", "array index -8290305 out of range"},
        {"PushLevel\n SetLocal0\n PushByte 1\n PushByte 0\n RefLocal0Element\n SetRef", "struct is not an array"},
        {"PushNewArray\n SetLocal0\n PushByte 1\n SelectLocalObject 0\n RefObjectField f\n SetRef",
         "array is not a field object"},
        {"PushByte 3\n PushString \"abc\"\n PushElement", "string index 3 out of range"},
        {"PushInt -1\n PushString \"abc\"\n PushElement", "string index -1 out of range"},
        {"PushByte 3\n PushVector 1 2 3\n PushElement", "vector index 3 out of range"},
        {"PushInt -1\n PushVector 1 2 3\n PushElement", "vector index -1 out of range"},
        {"PushFloat 1\n PushString \"abc\"\n PushElement", "float is not a string index"},
        {"PushByte 0\n PushByte 5\n PushElement", "int is not an array, string, or vector"},
        {"PushLevel\n PushNewArray\n PushElement", "object is not an array index"},
        {"PushByte 0\n PushLevel\n PushElement", "struct is not an array"},
        {"PushByte 1\n PushNewArray\n SelectTopObject\n RefObjectField f\n SetRef", "array is not a field object"},
        {"PushString \"abc\"\n SetLocal0\n PushByte 1\n PushByte 0\n RefLocal0Element\n SetRef",
         "string characters cannot be individually changed"},
        {"PushVector 1 2 3\n SetLocal0\n PushByte 1\n PushByte 0\n RefLocal0Element\n SetRef",
         "vector components cannot be individually changed"},
        {"PushByte 0\n RefLocal0\n ClearElement", "undefined is not an array"},
        {"PushFloat 1\n Size", "size cannot be applied to float"},
        {"PushNewArray\n SetLocal0\n PushByte 0\n PushLocal0\n PushElement\n Pop\n PushLevel\n Size\n CallBuiltin1 log\n "
         "Pop\n PushFloat 1\n PushLocalElement 0",
         "float is not an array index"},
    };
    for (const ArrayErrorRow &row : rows)
    {
        SCOPED_TRACE(row.code);
        g_log.clear();
        ScrAsm_Release(&code);
        Load((std::string("func main\n DeclareLocal a\n CheckParamsDone\n") + row.code + "\n Pop\n End\n").c_str());
        Run();
        EXPECT_STREQ(Scr_LastRuntimeError(), row.message);
    }
    // The size of a structure is 1 (logged by the last row before its error).
    EXPECT_EQ(g_log, "1;");

    // Arrays take no fields (reached only from native code: the field
    // opcodes select objects below the array kind).
    Scr_SetLoadingNoJump(true);
    const ScrVarId a = Scr_NewArray();
    EXPECT_EQ(Scr_FieldVariableForWrite(a, ScrAsm_NameId("f")), 0);
    EXPECT_STREQ(Scr_PendingError(), "cannot set field of array");
    Scr_ClearPendingError();
    Scr_ReleaseObjectRef(a);
}

TEST_F(ScrEntity, KeysComeNewestFirst)
{
    const ScrVarId a = Scr_NewArray();
    const ScrValue one{{1}, SCR_INT};
    Scr_AssignVariable(Scr_GetIntKeyVariable(a, 7), &one);
    const ScrStringId key = Scr_InternText("b");
    Scr_AssignVariable(Scr_GetOrCreateVariable(a, key), &one);
    Scr_ReleaseString(key);
    Scr_AssignVariable(Scr_GetIntKeyVariable(a, -3), &one);
    Scr_SetParamState(Scr_ParamTop(), 0);
    Scr_PushArrayKeys(a);
    const ScrVarId keys = static_cast<ScrVarId>(Scr_ParamTop()->u.u);
    std::string order;
    for (ScrVarId c = Scr_FirstChildId(keys); c; c = g_scrChildren[c].next)
    {
        const ScrValue v = Scr_ChildValueNoRef(c);
        order += v.type == SCR_INT ? std::to_string(v.u.i) : Scr_StringText(static_cast<ScrStringId>(v.u.u));
        order += ",";
    }
    EXPECT_EQ(order, "-3,b,7,");
    Scr_ReleaseObjectRef(keys);
    Scr_SetParamState(Scr_ParamTop() - 1, 0);
    Scr_SetPushedCount(0);
    Scr_ReleaseObjectRef(a);
}

TEST_F(ScrEntity, StrippingKeepsNestedArraysAndDropsObjectsAndCode)
{
    const ScrVarId root = Scr_NewArray();
    const ScrVarId nested = Scr_NewArray();
    const ScrValue s1{{Scr_NewStruct()}, SCR_OBJECT};
    const ScrValue s2{{Scr_NewStruct()}, SCR_OBJECT};
    const ScrValue fn{{12}, SCR_FUNCTION};
    const ScrValue n{{5}, SCR_INT};
    const ScrValue nestedValue{{nested}, SCR_OBJECT};
    Scr_AssignVariable(Scr_GetIntKeyVariable(root, 0), &s1);
    Scr_AssignVariable(Scr_GetIntKeyVariable(root, 1), &fn);
    Scr_AssignVariable(Scr_GetIntKeyVariable(root, 2), &nestedValue);
    Scr_AssignVariable(Scr_GetIntKeyVariable(root, 3), &n);
    Scr_AssignVariable(Scr_GetIntKeyVariable(nested, 0), &s2);
    Scr_AssignVariable(Scr_GetIntKeyVariable(nested, 1), &n);
    // An animation names an entry of a tree the unload takes away.
    const ScrValue anim{{(1u << 16) | 1u}, SCR_ANIMATION};
    Scr_AssignVariable(Scr_GetIntKeyVariable(nested, 2), &anim);
    EXPECT_EQ(Scr_StripArrayForUnload(root), 1);
    EXPECT_EQ(Scr_ObjectChildCount(root), 2);   // the nested array and the int
    EXPECT_EQ(Scr_ObjectChildCount(nested), 1); // the int
    const ScrVarId plain = Scr_NewStruct();
    EXPECT_EQ(Scr_StripArrayForUnload(plain), 0);
    Scr_ReleaseObjectRef(plain);
    Scr_ReleaseObjectRef(root);
}

// A script can make each array hold the next one twice: the strip looks at
// each array once however many paths lead to it.
TEST_F(ScrEntity, ArraysSharedAlongManyPathsAreStrippedOnce)
{
    const ScrVarId root = Scr_NewArray();
    ScrVarId current = root;
    const ScrValue fn{{12}, SCR_FUNCTION};
    for (int i = 0; i < 60; ++i)
    {
        const ScrVarId next = Scr_NewArray();
        const ScrValue v{{next}, SCR_OBJECT};
        Scr_AssignVariable(Scr_GetIntKeyVariable(current, 0), &v);
        Scr_AddRefToObject(next);
        Scr_AssignVariable(Scr_GetIntKeyVariable(current, 1), &v);
        Scr_AssignVariable(Scr_GetIntKeyVariable(current, 2), &fn);
        current = next;
    }
    Scr_AssignVariable(Scr_GetIntKeyVariable(current, 0), &fn);
    EXPECT_EQ(Scr_StripArrayForUnload(root), 1);
    EXPECT_EQ(Scr_ObjectChildCount(root), 2);
    EXPECT_EQ(Scr_ObjectChildCount(current), 0);
    Scr_ReleaseObjectRef(root);
}

TEST_F(ScrEntity, DeepArraysCopyStripAndMeasureWithoutRecursion)
{
    // A chain 15,000 arrays deep, then a copy of it: deep for arrays.
    const ScrVarId root = Scr_NewArray();
    ScrVarId current = root;
    for (int i = 0; i < 15000; ++i)
    {
        const ScrVarId next = Scr_NewArray();
        const ScrValue v{{next}, SCR_OBJECT};
        Scr_AssignVariable(Scr_GetIntKeyVariable(current, 0), &v);
        current = next;
    }
    const int before = Scr_ObjectsInUse();
    const ScrVarId copy = Scr_NewArray();
    Scr_CopyArrayEntries(root, copy);
    EXPECT_EQ(Scr_ObjectsInUse() - before, 15001);
    EXPECT_EQ(Scr_StripArrayForUnload(copy), 1);
    EXPECT_EQ(Scr_ObjectVarUsage(root), 2 * 15000 + 1);
    Scr_ReleaseObjectRef(copy);
    Scr_ReleaseObjectRef(root);
}

// Sixty levels of arrays each holding the level below twice: 2^60 paths to
// the bottom, which a script builds in a few lines. Each level measures
// 1 + 2 * (1 + below / 2), so level k gives 2 + 3k, found in one walk.
TEST_F(ScrEntity, ArraysSharedAlongManyPathsAreMeasuredOnce)
{
    ScrVarId current = Scr_NewArray();
    const ScrValue one{{1}, SCR_INT};
    Scr_AssignVariable(Scr_GetIntKeyVariable(current, 0), &one);
    for (int level = 1; level <= 60; ++level)
    {
        const ScrVarId above = Scr_NewArray();
        for (int key = 0; key < 2; ++key)
        {
            Scr_AddRefToObject(current);
            const ScrValue v{{current}, SCR_OBJECT};
            Scr_AssignVariable(Scr_GetIntKeyVariable(above, key), &v);
        }
        Scr_ReleaseObjectRef(current);
        current = above;
    }
    EXPECT_EQ(Scr_ObjectVarUsage(current), 2 + 3 * 60);
    Scr_ReleaseObjectRef(current);
}

// ---------------------------------------------------------------------------
// Entity objects and game fields

TEST_F(ScrEntity, EntityObjectsComeFromTheEntityArray)
{
    const ScrVarId a = Scr_EntityObjectId(SCR_CLASS_ENTITY, 5);
    EXPECT_EQ(Scr_EntityObjectId(SCR_CLASS_ENTITY, 5), a);
    EXPECT_EQ(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 5), a);
    EXPECT_EQ(Scr_FindEntityObjectId(SCR_CLASS_HUDELEM, 5), 0);
    EXPECT_EQ(Scr_ObjectType(a), SCR_ENTITY);
    EXPECT_EQ(g_scrObjects[a].kindData, 5);
    const ScrVarId hud = Scr_EntityObjectId(SCR_CLASS_HUDELEM, 5);
    EXPECT_EQ(g_scrObjects[hud].typeWord >> 8, static_cast<uint32_t>(SCR_CLASS_HUDELEM));

    // Pushing an entity object; an entity without one is an unknown object.
    Load(R"(
func main
    CheckParamsDone
    PushEntityObject 0 5
    CallBuiltin1 log
    Pop
    PushEntityObject 0 6
    Pop
    End
)");
    Run();
    EXPECT_EQ(g_log, "entity;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "unknown object");

    // The last script holder of an entity object without fields frees it; one
    // with fields stays, held by the entity array.
    Scr_AddRefToObject(a);
    Scr_ReleaseObjectRef(a);
    EXPECT_EQ(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 5), 0);
    const ScrVarId b = Scr_EntityObjectId(SCR_CLASS_ENTITY, 5);
    const ScrValue one{{1}, SCR_INT};
    Scr_AssignVariable(Scr_GetOrCreateVariable(b, ScrAsm_NameId("mine")), &one);
    Scr_AddRefToObject(b);
    Scr_ReleaseObjectRef(b);
    EXPECT_EQ(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 5), b);

    // The thread dump counts each class's entity objects and their usage.
    ScrPrintCapture capture;
    Scr_PrintScriptThreads();
    const std::string &dump = capture.Stop();
    EXPECT_NE(dump.find("ent type 'entity'... count: 1, var usage: 2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ent type 'hudelem'... count: 1, var usage: 1\n"), std::string::npos) << dump;
}

TEST_F(ScrEntity, GameFieldsGoThroughTheGameAndOthersBecomeVariables)
{
    Load(R"(
func main
    CheckParamsDone
    PushByte 50
    SetSelfField health
    PushSelfField health
    CallBuiltin1 log
    Pop
    RefSelfField health
    Increment
    SetRef
    PushSelfField health
    CallBuiltin1 log
    Pop
    PushString "x"
    SetSelfField other
    PushSelfField other
    CallBuiltin1 log
    Pop
    PushString "t"
    SetSelfField targetname
    PushSelfField targetname
    CallBuiltin1 log
    Pop
    SelectSelf
    ClearObjectField other
    PushSelfField other
    CallBuiltin1 log
    Pop
    PushByte 9
    PushByte 0
    RefSelfField list
    RefElement
    SetRef
    End
func clear
    CheckParamsDone
    SelectSelf
    ClearObjectField health
    PushFloat 1
    SetSelfField health
    End
)");
    g_entities[3].list = Scr_NewArray();
    RunOnEntity(3);
    EXPECT_EQ(g_log, "50;51;x;t;undefined;");
    EXPECT_EQ(g_entities[3].health, 51);
    // The game's own array was changed in place.
    const ScrVarId entry = Scr_FindVariable(g_entities[3].list, Scr_IntKeyName(0));
    ASSERT_NE(entry, 0);
    EXPECT_EQ(Scr_ChildValueNoRef(entry).u.i, 9);
    // The entity object keeps its script fields ("targetname"): it stays.
    EXPECT_NE(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 3), 0);

    // Clearing a game field gives the game undefined; a wrong kind is the
    // game's error to raise.
    RunOnEntity(3, "clear");
    EXPECT_EQ(g_entities[3].health, -1);
    EXPECT_STREQ(Scr_LastRuntimeError(), "type float is not an int");
}

// A setter that refuses the value's kind raises its error; the value is
// still released (a leaked string or vector fails the fixture's counts).
// Undefined stored to a game field reaches the game's setter (as through
// the assignment opcode); to a field that is neither a game field nor a
// variable it stores nothing.
TEST_F(ScrEntity, UndefinedStoredToAGameFieldGoesToTheGame)
{
    Load(R"(
func main
    CheckParamsDone
    PushUndefined
    SetSelfField health
    PushUndefined
    SetSelfField other
    End
func byref
    CheckParamsDone
    PushUndefined
    RefSelfField health
    SetRef
    End
)");
    Scr_ClearLastRuntimeError();
    RunOnEntity(3);
    EXPECT_EQ(g_entities[3].health, -1);
    EXPECT_STREQ(Scr_LastRuntimeError(), "");
    EXPECT_EQ(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 3), 0);
    RunOnEntity(4, "byref");
    EXPECT_EQ(g_entities[4].health, -1);
}

TEST_F(ScrEntity, AGameFieldSetterErrorReleasesTheValue)
{
    Load(R"(
func main
    CheckParamsDone
    PushString "x"
    PushString "y"
    Add
    SetSelfField health
    PushFloat 1
    PushFloat 2
    PushFloat 3
    MakeVector
    SetSelfField health
    End
)");
    const int nodes = ScrAsm_FreeTreeNodes();
    RunOnEntity(3);
    EXPECT_STREQ(Scr_LastRuntimeError(), "type vector is not an int");
    EXPECT_EQ(g_entities[3].health, 100);
    EXPECT_EQ(ScrAsm_FreeTreeNodes(), nodes);
}

// ++ and -- of a game field that holds no int are refused with their
// messages: the game's array keeps its count, a fresh one goes, and the
// thread goes on after the step.
TEST_F(ScrEntity, StepsOfAGameFieldThatHoldsNoIntAreRefused)
{
    Load(R"(
func main
    CheckParamsDone
    RefSelfField list
    Increment
    SetRef
    PushString "on"
    CallBuiltin1 log
    Pop
    End
func made
    CheckParamsDone
    RefSelfField made
    Decrement
    SetRef
    End
)");
    g_entities[2].list = Scr_NewArray();
    const int objects = Scr_ObjectsInUse();
    RunOnEntity(2);
    EXPECT_STREQ(Scr_LastRuntimeError(), "++ must be applied to an int (applied to object)");
    EXPECT_EQ(g_log, "on;"); // the thread goes on past the step
    RunOnEntity(2, "made");
    EXPECT_STREQ(Scr_LastRuntimeError(), "-- must be applied to an int (applied to object)");
    EXPECT_EQ(Scr_ObjectsInUse(), objects);
    EXPECT_EQ(Scr_ObjectRefCount(g_entities[2].list), 0);
}

TEST_F(ScrEntity, ArraysOfGameFieldsTheGameDoesNotKeepAreReadOnly)
{
    Load(R"(
func main
    CheckParamsDone
    PushByte 9
    PushByte 0
    RefSelfField made
    RefElement
    SetRef
    End
func shared
    DeclareLocal copy
    CheckParamsDone
    PushSelfField list
    SetLocal0
    PushByte 9
    PushByte 0
    RefSelfField list
    RefElement
    SetRef
    End
func write
    CheckParamsDone
    PushByte 4
    PushByte 0
    RefLocal0Element
    SetRef
    End
)");
    RunOnEntity(1);
    EXPECT_STREQ(Scr_LastRuntimeError(), "read-only array cannot be changed");
    // Read into a local, the game's array comes as a copy, so the game still
    // holds its array alone and the write through the field changes it.
    g_entities[1].list = Scr_NewArray();
    RunOnEntity(1, "shared");
    EXPECT_EQ(Scr_ObjectChildCount(g_entities[1].list), 1);
}

TEST_F(ScrEntity, DetachedEntitiesAreFreedAndEndTheirWaits)
{
    Load(R"(
func main
    CheckParamsDone
    PushSelf
    SetLevelField keep
    PushString "never"
    PushSelf
    WaitTill
    PushString "woke"
    CallBuiltin1 log
    Pop
    End
)");
    RunOnEntity(2);
    const ScrVarId object = Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 2);
    ASSERT_NE(object, 0);
    Scr_DetachEntityObject(SCR_CLASS_ENTITY, 2);
    EXPECT_EQ(Scr_ObjectType(object), SCR_REMOVED_ENTITY);
    EXPECT_EQ(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 2), 0);
    // A new entity in the slot gets a new object.
    EXPECT_NE(Scr_EntityObjectId(SCR_CLASS_ENTITY, 2), object);
    Scr_FreeDetachedEntities();
    Scr_ShutdownLevelObjects(true);
    Scr_InitLevelObjects();
    EXPECT_EQ(g_log, "");
    // Without the allow-detach flag nothing happens.
    const ScrVarId kept = Scr_EntityObjectId(SCR_CLASS_ENTITY, 4);
    Scr_SetAllowDetach(false);
    Scr_DetachEntityObject(SCR_CLASS_ENTITY, 4);
    Scr_SetAllowDetach(true);
    EXPECT_EQ(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, 4), kept);
}

TEST_F(ScrEntity, NativeNotifiesAndThreadsOfEntities)
{
    Load(R"(
func main
    DeclareLocal a
    CheckParamsDone
    PushString "go"
    PushSelf
    WaitTill
    TakeWaitArg 0
    DropWaitArgs
    PushLocal0
    CallBuiltin1 log
    Pop
    End
)");
    RunOnEntity(6);
    Scr_SetParamState(Scr_ParamTop(), 0);
    const ScrStringId go = Scr_InternText("go");
    Scr_PushResultInt(77);
    Scr_NotifyEntityByNumber(6, SCR_CLASS_ENTITY, go, 1);
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "77;");
    // An entity without an object: nobody listens, the arguments go.
    Scr_PushResultString("lost");
    Scr_NotifyEntityByNumber(7, SCR_CLASS_ENTITY, go, 1);
    EXPECT_EQ(Scr_PushedCount(), 0);
    Scr_ReleaseString(go);
}

TEST_F(ScrEntity, ClassFieldsByCanonicalIdAndByName)
{
    Scr_ClearCanonicalNames();
    Scr_AddClassField(SCR_CLASS_ENTITY, "origin", 11);
    Scr_AddClassField(SCR_CLASS_HUDELEM, "alpha", 12);
    EXPECT_EQ(Scr_EntityFieldIndexByName("origin"), 11);
    EXPECT_EQ(Scr_EntityFieldIndexByName("alpha"), -1); // a hud element field
    EXPECT_EQ(Scr_EntityFieldIndexByName("nothing"), -1);
    const ScrVarId e = Scr_EntityObjectId(SCR_CLASS_ENTITY, 0);
    EXPECT_EQ(Scr_GameFieldIndex(e, Scr_CanonicalNameIdOfText("origin")), 11);
    Scr_ShutdownClassArrays();
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    Scr_InitClassArrays();
}

// ---------------------------------------------------------------------------
// Spawn keys

class ScrFieldKeys : public ::testing::Test
{
protected:
    std::string error;
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(16 * 1024 * 1024);
        EngineEnv_StartFileSystem();
        Scr_ClearCanonicalNames();
    }
    void TearDown() override
    {
        Scr_ClearFieldKeys();
        Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
        EngineEnv_StopCommonServices();
        Hunk_Shutdown();
        Sys_UseRealClock();
    }
    static void Write(const std::string &path, const std::string &text)
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

TEST_F(ScrFieldKeys, KeysFilesListTypedKeysAndReportTheirErrors)
{
    // Loose files of the base game are refused; the players folder is read.
    const std::string folder = EngineEnv_EnterTempFolder() + "/players/keys";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    Write(folder + "/a.txt", "int Count\nstring targetname\n");
    Write(folder + "/b.txt", "vector origin float speed\n");
    ASSERT_TRUE(EngineEnv_Guarded([] { Scr_AddFieldsFromFolder("keys", "txt"); }, &error)) << error;
    int type = 0;
    EXPECT_NE(Scr_FindFieldKey("COUNT", &type), 0);
    EXPECT_EQ(type, SCR_INT);
    EXPECT_NE(Scr_FindFieldKey("origin", &type), 0);
    EXPECT_EQ(type, SCR_VECTOR);
    EXPECT_NE(Scr_FindFieldKey("speed", &type), 0);
    EXPECT_EQ(type, SCR_FLOAT);
    EXPECT_EQ(Scr_FindFieldKey("missing", &type), 0);

    struct Row
    {
        const char *text;
        const char *message;
    };
    const Row rows[] = {
        {"int other\nfloat Other\n", "duplicate key 'other' in 'keys/c.txt'"},
        // A key another file defined: the file read later is named.
        {"float SPEED\n", "duplicate key 'speed' in 'keys/c.txt'"},
        {"bool flag\n", "unknown type 'bool' in 'keys/c.txt'"},
        {"string\n", "missing field name in 'keys/c.txt'"},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.text);
        Write(folder + "/c.txt", row.text);
        EXPECT_FALSE(EngineEnv_Guarded([] { Scr_AddFieldsFromFolder("keys", "txt"); }, &error));
        EXPECT_EQ(error, std::string("\x15") + row.message);
    }
    EXPECT_FALSE(EngineEnv_Guarded([] { Scr_AddFieldsFromKeysFile("keys", "txt"); }, &error));
    EXPECT_EQ(error, "\x15" "cannot find 'keys/keys.txt'");
}

} // namespace
