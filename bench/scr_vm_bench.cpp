// Script virtual machine speed, in hand-assembled byte code: loop arithmetic,
// recursive calls, string concatenation, array fill and read, and wait/notify
// round trips. Items are the operations named by each benchmark.
#include "script/scr_vm.h"

#include "script/scr_builtins.h"
#include "tests/support/scr_assembler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace
{
const char *const s_source = R"(
func loop
    DeclareParam n
    CheckParamsDone
    DeclareLocal i
    DeclareLocal sum
    PushZero
    SetLocal 1
    PushZero
    SetLocal0
top:
    PushLocal 1
    PushLocal 2
    Less
    JumpIfFalse done
    PushLocal0
    PushLocal 1
    PushByte 3
    Multiply
    Add
    SetLocal0
    RefLocal 1
    Increment
    SetRef
    JumpBack top
done:
    PushLocal0
    Return

func fib
    DeclareParam n
    CheckParamsDone
    PushLocal0
    PushByte 2
    Less
    JumpIfFalse recurse
    PushLocal0
    Return
recurse:
    PushArgMark
    PushLocal0
    PushByte 1
    Subtract
    Call fib
    PushArgMark
    PushLocal0
    PushByte 2
    Subtract
    Call fib
    Add
    Return

func concat
    DeclareParam n
    CheckParamsDone
    DeclareLocal i
    DeclareLocal s
    PushZero
    SetLocal 1
ctop:
    PushLocal 1
    PushLocal 2
    Less
    JumpIfFalse cdone
    PushString "item"
    PushLocal 1
    Add
    SetLocal0
    RefLocal 1
    Increment
    SetRef
    JumpBack ctop
cdone:
    End

func arrays
    DeclareParam n
    CheckParamsDone
    DeclareLocal i
    DeclareLocal a
    DeclareLocal sum
    PushNewArray
    SetLocal 1
    PushZero
    SetLocal 2
    PushZero
    SetLocal0
fill:
    PushLocal 2
    PushLocal 3
    Less
    JumpIfFalse readstart
    PushLocal 2
    PushLocal 2
    RefLocalElement 1
    SetRef
    RefLocal 2
    Increment
    SetRef
    JumpBack fill
readstart:
    PushZero
    SetLocal 2
read:
    PushLocal 2
    PushLocal 3
    Less
    JumpIfFalse adone
    PushLocal0
    PushLocal 2
    PushLocalElement 1
    Add
    SetLocal0
    RefLocal 2
    Increment
    SetRef
    JumpBack read
adone:
    PushLocal0
    Return

func waiter
    CheckParamsDone
wtop:
    PushString "ping"
    PushLevel
    WaitTill
    DropWaitArgs
    JumpBack wtop
)";

struct BenchVm
{
    ScrAssembly code;

    BenchVm()
    {
        Scr_InitStrings();
        Scr_InitVariables();
        Scr_InitLevelObjects();
        if (!ScrAsm_Assemble(s_source, &code))
        {
            fprintf(stderr, "%s\n", code.error.c_str());
            abort();
        }
        ScrAsm_Load(code);
    }
    ~BenchVm()
    {
        Scr_ShutdownLevelObjects(true);
        ScrAsm_Release(&code);
    }
    BenchVm(const BenchVm &) = delete;
    BenchVm &operator=(const BenchVm &) = delete;

    void Run(const char *function, int n)
    {
        Scr_PushResultInt(n);
        Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, function), Scr_LevelObject(), 1));
    }
};

// Items: loop iterations (compare, multiply, add, store, increment, jump).
void BM_LoopArithmetic(benchmark::State &state)
{
    BenchVm vm;
    const int n = 100000;
    for (auto _ : state)
        vm.Run("loop", n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoopArithmetic);

// Items: script calls of fib (21,891 calls for fib(20)).
void BM_RecursiveCalls(benchmark::State &state)
{
    BenchVm vm;
    for (auto _ : state)
        vm.Run("fib", 20);
    state.SetItemsProcessed(state.iterations() * 21891);
}
BENCHMARK(BM_RecursiveCalls);

// Items: concatenations of a string and an int (a cast and a new string).
void BM_StringConcatenation(benchmark::State &state)
{
    BenchVm vm;
    const int n = 10000;
    for (auto _ : state)
        vm.Run("concat", n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StringConcatenation);

// Items: element writes plus element reads.
void BM_ArrayFillRead(benchmark::State &state)
{
    BenchVm vm;
    const int n = 10000;
    for (auto _ : state)
        vm.Run("arrays", n);
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_ArrayFillRead);

// Items: round trips: a notify wakes the waiting thread, which runs and waits again.
void BM_WaitNotifyRoundTrip(benchmark::State &state)
{
    BenchVm vm;
    Scr_ReleaseObjectRef(Scr_RunLevelThread(ScrAsm_Function(vm.code, "waiter")));
    const ScrStringId ping = Scr_InternText("ping");
    for (auto _ : state)
    {
        Scr_NotifyObject(Scr_LevelObject(), ping, 0);
        Scr_RunCurrentTime();
    }
    Scr_ReleaseString(ping);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaitNotifyRoundTrip);
} // namespace
