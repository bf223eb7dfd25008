// The short call and return of the run loop (internal to scr_vm.cpp): a
// script call with one int argument of a function whose code opens with its
// one parameter, the return of a called function whose thread ends plainly
// (one local holding no reference, no other holder, no endon), and such a
// return straight into the next short call of its caller, which the ending
// thread's entries serve. Each leaves the machine exactly as the plain
// instructions do (the same entries made and freed in the same order, the
// same free lists, buckets and counts); the run loop takes the plain path
// whenever anything else holds.
#pragma once

#include "script/scr_vm_internal.h"

// The opcode a short callee's code opens with and the kind of the return
// slot a short return finds: ScrOp_DeclareParam and SCR_CODEPOS, or, with the
// short paths off, values no code and no slot holds (the tests that hold the
// short paths against the plain ones switch them off; the checks cost
// nothing more than the constants they stand for).
extern unsigned g_scrShortCallOpener;
extern int g_scrShortReturnSlot;
void Scr_SetShortCalls(bool on);

// The name of the one parameter a function's code opens with (its
// declaration, then the check that no further argument was passed), or
// false when it opens otherwise.
[[gnu::always_inline]] inline bool Scr_CallOpensWithOneParam(const uint8_t *code, ScrVarName *name)
{
    if (code[0] != g_scrShortCallOpener || code[3] != ScrOp_CheckParamsDone)
        return false;
    *name = Scr_ReadCodeU16(code + 1);
    return true;
}

// Room for a short call whose callee needs `need` stack slots above the two
// its argument mark and argument would take: the call depth, the stack, an
// object for the callee's thread, a child and a local-stack slot for its
// parameter. Anything short of these fails on the plain path.
[[gnu::always_inline]] inline bool Scr_ShortCallFits(const ScrValue *top, int need)
{
    const ScrVmState &vm = g_scrVm;
    return vm.depth < SCR_VM_CALL_DEPTH_LIMIT && top + 2 + need < vm.stack + SCR_VM_STACK_SIZE - 1 &&
           g_scrObjects[0].nextFree && g_scrChildren[0].next && vm.localTop < SCR_VM_LOCAL_STACK_SIZE;
}

// The callee's thread object, its frame and its parameter holding the int
// arg, as the call, the declaration and the parameters' check make them.
// returnPos is the caller's code position after the call.
inline void Scr_EnterShortCall(ScrVarName name, int32_t arg, ScrCodePos returnPos)
{
    ScrVmState &vm = g_scrVm;
    const ScrVarId self = g_scrObjects[vm.thread].kindData;
    Scr_AddRefToObject(self);
    const ScrVarId thread = Scr_NewObject(SCR_CHILD_THREAD, self, vm.thread);
    ScrVmFrame &caller = vm.frames[vm.depth];
    caller.pos = returnPos;
    caller.localCount = static_cast<uint16_t>(vm.localCount);
    ++vm.depth;
    vm.frames[vm.depth].thread = thread;
    vm.thread = thread;
    const ScrVarId id = Scr_NewVariable(thread, name);
    ScrChildEntry &c = g_scrChildren[id];
    c.value.i = arg;
    c.typeWord |= SCR_INT;
    Scr_PushLocalId(id);
    vm.localCount = 1;
}

// An int operand of a short call's argument: the constant k, or the local at
// place (below the end of the caller's locals) when it holds an int.
inline bool Scr_ShortCallOperand(bool constant, ScrChildEntry *const *callerLocals, int place, int32_t k,
                                 int32_t *out)
{
    if (constant)
    {
        *out = k;
        return true;
    }
    const ScrChildEntry &c = *callerLocals[place];
    if ((c.typeWord & SCR_VAR_TYPE_MASK) != SCR_INT)
        return false;
    *out = c.value.i;
    return true;
}

// The running called function's thread as it ends, when its end is plain:
// only the machine holds the object; its one child is its one local, holding
// no reference, at the head of its bucket; no endon is registered anywhere;
// its self keeps two other holders at least. Returns the local's bucket head
// then, else nullptr (the general end).
[[gnu::always_inline]] inline uint16_t *Scr_PlainCalledThreadBucket(ScrVarId thread)
{
    const ScrVmState &vm = g_scrVm;
    const ScrObjectEntry &t = g_scrObjects[thread];
    const ScrVarId c = t.lastChild;
    // One child and one local: the local is that child.
    if (t.refCount != 0 || c == 0 || t.firstChild != c || vm.localCount != 1)
        return nullptr;
    const ScrChildEntry &e = g_scrChildren[c];
    if (Scr_IsCountedKind(static_cast<int>(e.typeWord & SCR_VAR_TYPE_MASK)))
        return nullptr;
    uint16_t *head = &g_scrBucketHead[Scr_Bucket(thread, e.typeWord >> 8)];
    if (*head != c || (vm.endonMap && g_scrObjects[vm.endonMap].lastChild) || g_scrObjects[t.kindData].refCount < 2)
        return nullptr;
    return head;
}

// The plain end of a called thread (head from Scr_PlainCalledThreadBucket):
// the local out of its bucket and freed, the self's reference dropped, the
// object freed, as the kill and the release after it leave them.
[[gnu::always_inline]] inline void Scr_EndPlainCalledThread(ScrVarId thread, uint16_t *head)
{
    ScrObjectEntry &t = g_scrObjects[thread];
    const ScrVarId c = t.lastChild;
    *head = g_scrChildren[c].hashNext;
    Scr_PushFreeChild(c);
    --g_scrObjects[t.kindData].refCount;
    t.kindData = 0;
    Scr_FreeObjectEntry(thread);
}

// A plain ending thread serving the short call its caller makes next, with
// the same self and a parameter of its local's name: ending the thread and
// making the next one would free its entries and take the very same ones
// back with the same contents, the self's count and every free list and
// bucket as they were.
[[gnu::always_inline]] inline bool Scr_PlainCalledThreadServes(ScrVarId thread, ScrVarName name)
{
    const ScrObjectEntry &t = g_scrObjects[thread];
    return (g_scrChildren[t.lastChild].typeWord >> 8) == name &&
           t.kindData == g_scrObjects[Scr_ParentThread(thread)].kindData;
}
