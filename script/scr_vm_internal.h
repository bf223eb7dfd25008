// Internal to the script virtual machine (scr_vm.cpp, scr_threads.cpp,
// scr_builtins.cpp): the machine state record and the helpers they share.
// Nothing outside script/scr_*.cpp includes this.
#pragma once

#include "script/scr_bytecode.h"
#include "script/scr_vm.h"

#include <cassert>

// One call frame. frames[d].thread is the thread object of the function that
// runs at depth d; frames[d].pos holds that function's return position into
// it while it calls out (or the position of its running built-in call).
struct ScrVmFrame
{
    ScrCodePos pos;
    ScrVarId thread;
    uint16_t localCount;
    ScrValue *top;      // thread start: the borrowed slot below the arguments
    ScrValue *startTop; // thread start: the starter's thread stack base
};

// A value slot lent as the argument mark of a thread start (from a script or
// from native code) or of a notification from native code, with the kind of
// the value it holds meanwhile. Lending nests with the runs and the thread
// starts, so each lent slot is given back before the one lent before it.
struct ScrLentSlot
{
    ScrValue *slot;
    int32_t type;
};
// Every thread start lends one slot and adds at least one frame, so the frames
// bound them; a native notification runs no script, so at most one more is
// lent on top of them.
constexpr int SCR_VM_LENT_SLOTS = SCR_VM_MAX_DEPTH + 2;

struct ScrVmState
{
    const uint8_t *pc;
    const uint8_t *opPos; // the byte after the running opcode (recovery reads it)
    ScrValue *top;
    ScrValue *startTop;
    ScrVarId thread;
    int localCount;
    int opcode;
    int depth;
    int threadNesting;
    int localTop;
    // Built-in parameter state.
    ScrValue *paramTop;
    int paramCount;
    int pushedCount;
    // Registers of the field and element opcodes.
    ScrVarId currentObject;
    ScrVarId target;
    bool fieldMark;
    // Error state.
    const char *pendingError;
    int blamed;
    bool terminal;
    bool developer;
    bool debug;
    bool inNotify;
    bool loading;
    bool levelStartup;
    int guardIndex;
    int lastWaitTime;
    // Back jumps left before the infinite-loop check reads the clock again;
    // Scr_ForceLoopClockRead makes the next back jump read it.
    int loopCheckCountdown;
    // Special objects.
    ScrVarId levelObject;
    ScrVarId animObject;
    ScrVarId gameVariable;
    ScrVarId timeArray;
    ScrVarId endonMap;
    ScrVarId scratch;
    int time;
    int lentCount;
    char errorBuffer[SCR_VM_ERROR_BUFFER];
    uint16_t localIds[SCR_VM_LOCAL_STACK_SIZE];
    // The same locals' entries, so the run loop reaches a local in one read.
    ScrChildEntry *localEntries[SCR_VM_LOCAL_STACK_SIZE];
    ScrVmFrame frames[SCR_VM_MAX_DEPTH + 1];
    ScrLentSlot lent[SCR_VM_LENT_SLOTS];
    ScrValue stack[SCR_VM_STACK_SIZE];
};

extern ScrVmState g_scrVm;

// Lends a slot as an argument mark; Scr_ReturnLentSlot gives the innermost
// lent slot its kind back. The kinds are kept in the machine record, not by
// the lender, so that the shutdown after a drop from inside a run still
// finds what every slot of the stack holds.
inline void Scr_LendSlot(ScrValue *slot)
{
    ScrVmState &vm = g_scrVm;
    assert(vm.lentCount < SCR_VM_LENT_SLOTS && "lent slots are bounded by the frames");
    vm.lent[vm.lentCount++] = ScrLentSlot{slot, slot->type};
    slot->type = SCR_PRECODEPOS;
}

inline void Scr_ReturnLentSlot()
{
    ScrVmState &vm = g_scrVm;
    const ScrLentSlot &l = vm.lent[--vm.lentCount];
    l.slot->type = l.type;
}

// Gives back every slot lent after the first `mark` ones, innermost first:
// a native run that ended with threads it started still on top (ScrOp_Halt),
// and the level's end after a drop that unwound the lenders.
inline void Scr_ReturnLentSlotsAbove(int mark)
{
    while (g_scrVm.lentCount > mark)
        Scr_ReturnLentSlot();
}

// Time may have passed outside the running loop's byte code (a run started or
// ended, a built-in ran): the next back jump reads the clock. Between such
// events the clock is read once every SCR_VM_LOOP_CHECK_INTERVAL back jumps.
inline void Scr_ForceLoopClockRead()
{
    g_scrVm.loopCheckCountdown = 0;
}

// The shutdown after a drop from inside a run gives back what the value
// stack still holds (scr_vm.cpp).
void Scr_ReleaseDroppedStack();
// The shutdown at call depth 0 gives back what native code pushed and a drop
// left on the stack (scr_vm.cpp).
void Scr_ReleaseNativePushes();

const uint8_t *Scr_CodePointer(ScrCodePos pos);
ScrCodePos Scr_CodeOffset(const uint8_t *p);
int Scr_FunctionStackNeed(ScrCodePos function);
[[noreturn]] void Scr_StackOverflowFatal();

// Local variable i of the running function (0 = the newest). The compiler
// only names locals the function declared.
inline ScrVarId Scr_LocalId(int i)
{
    assert(i < g_scrVm.localCount && "a local index names a declared local");
    return g_scrVm.localIds[g_scrVm.localTop - 1 - i];
}

// A local pushed on the local stack (its caller checked the room).
inline void Scr_PushLocalId(ScrVarId id)
{
    g_scrVm.localEntries[g_scrVm.localTop] = &g_scrChildren[id];
    g_scrVm.localIds[g_scrVm.localTop++] = id;
}

// The id of a local from its entry.
inline ScrVarId Scr_LocalEntryId(const ScrChildEntry *entry)
{
    return static_cast<ScrVarId>(entry - g_scrChildren);
}

// Wait and notification opcodes (scr_threads.cpp). The waits return once the
// thread is archived and registered; the interpreter then lets it leave.
void Scr_OpWait();
void Scr_OpWaitTillFrameEnd();
void Scr_OpWaitTill();
void Scr_OpNotify();
void Scr_OpEndOn();
void Scr_KillEndonsOf(ScrVarId thread);
