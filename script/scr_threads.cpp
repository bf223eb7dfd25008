// Script threads, waits and notifications: saving a waiting thread's stack,
// the time array and the notify tables, endon registrations, waking and
// ending threads, and the level objects that hold it all.
#include "script/scr_vm_internal.h"

#include "script/scr_builtins.h"
#include "script/scr_memorytree.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "win32/sys_clock.h"

#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Saved stack, a memory-tree block (in memory only, never stored):
//   offset  width  field
//   0       u32    code position where the thread resumes
//   4       u16    n, number of saved values
//   6       u16    block size in bytes asked for at creation (11 + 5 n)
//   8       u16    thread object of the innermost function
//   10      u8     low byte of the script time at suspension
//   11      5 n    values from the bottom up: {u8 kind; u32 payload}
constexpr int SCR_STACK_HEADER = 11;
constexpr int SCR_STACK_ENTRY = 5;
// A wait of this many ticks or more (838,860.75 s) is refused.
constexpr uint32_t SCR_MAX_WAIT_TICKS = 16777215;

struct ScrStackHeader
{
    ScrCodePos pos;
    uint16_t count;
    uint16_t size;
    uint16_t thread;
    uint8_t time;
};

static uint8_t *Scr_StackBytes(uint32_t index)
{
    return static_cast<uint8_t *>(MT_NodePointer(index & 0xFFFF));
}

static ScrStackHeader Scr_ReadStackHeader(uint32_t index)
{
    const uint8_t *b = Scr_StackBytes(index);
    ScrStackHeader h;
    memcpy(&h.pos, b, 4);
    memcpy(&h.count, b + 4, 2);
    memcpy(&h.size, b + 6, 2);
    memcpy(&h.thread, b + 8, 2);
    h.time = b[10];
    return h;
}

static void Scr_WriteStackHeader(uint32_t index, const ScrStackHeader &h)
{
    uint8_t *b = Scr_StackBytes(index);
    memcpy(b, &h.pos, 4);
    memcpy(b + 4, &h.count, 2);
    memcpy(b + 6, &h.size, 2);
    memcpy(b + 8, &h.thread, 2);
    b[10] = h.time;
}

static ScrValue Scr_ReadStackEntry(uint32_t index, int i)
{
    const uint8_t *e = Scr_StackBytes(index) + SCR_STACK_HEADER + SCR_STACK_ENTRY * i;
    ScrValue v;
    v.type = e[0];
    memcpy(&v.u.u, e + 1, 4);
    return v;
}

static void Scr_WriteStackEntry(uint32_t index, int i, const ScrValue &v)
{
    uint8_t *e = Scr_StackBytes(index) + SCR_STACK_HEADER + SCR_STACK_ENTRY * i;
    e[0] = static_cast<uint8_t>(v.type);
    memcpy(e + 1, &v.u.u, 4);
}

static void Scr_FreeStackBlock(uint32_t index)
{
    const ScrStackHeader h = Scr_ReadStackHeader(index);
    MT_ReleaseIndex(h.size, static_cast<uint16_t>(index));
}

static inline void Scr_SetObjectKind(ScrVarId id, int kind, uint32_t nameBits)
{
    uint32_t &w = g_scrObjects[id].typeWord;
    w = (w & SCR_VAR_STATE_MASK) | static_cast<uint32_t>(kind) | (nameBits << 8);
}

static inline void Scr_SetObjectKindKeepName(ScrVarId id, int kind)
{
    uint32_t &w = g_scrObjects[id].typeWord;
    w = (w & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(kind);
}

static inline uint32_t Scr_ObjectNameBits(ScrVarId id)
{
    return g_scrObjects[id].typeWord >> 8;
}

static inline ScrVarId Scr_ChildObject(ScrVarId child)
{
    return static_cast<ScrVarId>(g_scrChildren[child].value.u);
}

static void Scr_SetChildValue(ScrVarId child, int type, uint32_t payload)
{
    ScrValue v;
    v.type = type;
    v.u.u = payload;
    Scr_AssignVariable(child, &v);
}

// A waiting thread stops holding its event string when it leaves kind 15.
static void Scr_DropWaitEvent(ScrVarId root)
{
    if (Scr_ObjectType(root) == SCR_NOTIFY_THREAD)
    {
        const uint32_t event = Scr_ObjectNameBits(root);
        if (event)
            Scr_ReleaseString(static_cast<ScrStringId>(event));
        Scr_SetObjectKind(root, SCR_NOTIFY_THREAD, 0);
    }
}

// ---------------------------------------------------------------------------
// Level objects

void Scr_InitLevelObjects()
{
    ScrVmState &vm = g_scrVm;
    vm.timeArray = Scr_NewStruct();
    vm.endonMap = Scr_NewArray();
    vm.levelObject = Scr_NewStruct();
    vm.animObject = Scr_NewStruct();
    vm.time = 0;
    vm.guardIndex = -1;
}

ScrVarId Scr_LevelObject()
{
    return g_scrVm.levelObject;
}

ScrVarId Scr_AnimObject()
{
    return g_scrVm.animObject;
}

ScrVarId Scr_GameVariable()
{
    return g_scrVm.gameVariable;
}

void Scr_SetGameVariable(ScrVarId slot)
{
    g_scrVm.gameVariable = slot;
}

int Scr_VmTime()
{
    return g_scrVm.time;
}

void Scr_SetVmTime(int time)
{
    g_scrVm.time = time & SCR_VM_TIME_MASK;
}

// ---------------------------------------------------------------------------
// Suspending and resuming

// Pops the wait's operands (their references move to the caller's
// registration), then saves the running thread's stack above its base; the
// thread object becomes the root, with one reference held for the
// registration. The block is taken first: when the memory tree runs out, the
// operands are still on the stack.
static uint32_t Scr_ArchiveStack(int operands)
{
    ScrVmState &vm = g_scrVm;
    const int n = static_cast<int>(vm.top - vm.startTop) - operands;
    const int size = SCR_STACK_HEADER + SCR_STACK_ENTRY * n;
    const uint32_t index = MT_AllocIndex(size);
    vm.top -= operands;
    ScrStackHeader h;
    h.pos = Scr_CodeOffset(vm.pc);
    h.count = static_cast<uint16_t>(n);
    h.size = static_cast<uint16_t>(size);
    h.thread = vm.thread;
    h.time = static_cast<uint8_t>(vm.time);
    Scr_WriteStackHeader(index, h);
    vm.localTop -= vm.localCount;
    for (int i = n - 1; i >= 0; --i)
    {
        ScrValue v = vm.startTop[1 + i];
        if (v.type == SCR_CODEPOS)
        {
            --vm.depth;
            v.u.u = vm.frames[vm.depth].pos;
            vm.localTop -= vm.frames[vm.depth].localCount;
            vm.thread = Scr_ParentThread(vm.thread);
        }
        Scr_WriteStackEntry(index, i, v);
    }
    --vm.depth;
    Scr_AddRefToObject(vm.thread);
    return index;
}

static void Scr_PushThreadLocals(ScrVarId thread, uint16_t *count)
{
    ScrVmState &vm = g_scrVm;
    int n = 0;
    for (ScrVarId c = Scr_FirstChildId(thread); c; c = g_scrChildren[c].next)
    {
        if (vm.localTop >= SCR_VM_LOCAL_STACK_SIZE)
            Scr_ThrowTerminalError("exceeded maximum number of script variables");
        Scr_PushLocalId(c);
        ++n;
    }
    *count = static_cast<uint16_t>(n);
}

static void Scr_UnarchiveStack(uint32_t index, ScrVarId root)
{
    ScrVmState &vm = g_scrVm;
    const ScrStackHeader h = Scr_ReadStackHeader(index);
    const int firstDepth = vm.depth + 1;
    vm.frames[vm.depth].pos = h.pos;
    ++vm.depth;
    vm.top = vm.startTop;
    for (int i = 0; i < h.count; ++i)
    {
        const ScrValue v = Scr_ReadStackEntry(index, i);
        ++vm.top;
        vm.top->type = v.type;
        if (v.type == SCR_CODEPOS)
        {
            vm.frames[vm.depth].pos = v.u.u;
            ++vm.depth;
        }
        else
        {
            vm.top->u = v.u;
        }
    }
    vm.pc = Scr_CodePointer(h.pos);
    Scr_SetObjectKindKeepName(root, SCR_THREAD);
    vm.thread = h.thread;
    vm.frames[vm.depth].thread = h.thread;
    for (int d = vm.depth - 1; d >= firstDepth; --d)
        vm.frames[d].thread = Scr_ParentThread(vm.frames[d + 1].thread);
    for (int d = firstDepth; d < vm.depth; ++d)
        Scr_PushThreadLocals(vm.frames[d].thread, &vm.frames[d].localCount);
    uint16_t count;
    Scr_PushThreadLocals(vm.thread, &count);
    vm.localCount = count;
    if (h.time != static_cast<uint8_t>(vm.time))
        Scr_ResetLoopTimer();
    Scr_FreeStackBlock(index);
}

// The entry of the time array for a due time (created as an array).
static ScrVarId Scr_TimeEntry(uint32_t due)
{
    const ScrVarId slot = Scr_GetOrCreateVariable(g_scrVm.timeArray, due);
    return Scr_GetOrCreateArray(slot);
}

static void Scr_QueueAt(uint32_t due, ScrVarId root, uint32_t stack, bool first)
{
    const ScrVarId entry = Scr_TimeEntry(due);
    const ScrVarId child = first ? Scr_NewVariableFirst(entry, SCR_NAME_OBJECT_BASE + root)
                                 : Scr_NewVariable(entry, SCR_NAME_OBJECT_BASE + root);
    Scr_SetChildValue(child, SCR_STACK, stack);
    Scr_SetObjectKind(root, SCR_TIME_THREAD, due);
}

// A wait registers its thread once its stack is saved: the saved block would
// be lost if the variables ran out half way through the registration, so the
// room it takes is made sure of before anything changes. What getting the
// array under `name` of `parent` takes: a child unless it is there, an array
// unless it holds one. Returns the array when it is there.
static ScrVarId Scr_CountArrayChild(ScrVarId parent, ScrVarName name, int *objects, int *children)
{
    const ScrVarId slot = parent ? Scr_FindVariable(parent, name) : 0;
    if (!slot)
        ++*children;
    if (!slot || Scr_ChildType(slot) == SCR_UNDEFINED)
        ++*objects;
    return slot && Scr_ChildType(slot) == SCR_OBJECT ? Scr_ChildObject(slot) : 0;
}

// The most a registration can take is checked first, so the exact count (its
// lookups) runs only when the pools are nearly full.
static void Scr_EnsureRoomToQueue(uint32_t due)
{
    if (Scr_HasFreeVariables(1, 2))
        return;
    int objects = 0;
    int children = 1; // the thread's entry
    Scr_CountArrayChild(g_scrVm.timeArray, due, &objects, &children);
    Scr_EnsureFreeVariables(objects, children);
}

static void Scr_EnsureRoomToListen(ScrVarId object, ScrStringId event, ScrVarId thread)
{
    if (Scr_HasFreeVariables(3, 5))
        return;
    const ScrVarId self = g_scrObjects[Scr_RootThread(thread)].kindData;
    int objects = 0;
    int children = 2; // the listener and its endon-map entry
    const ScrVarId table = Scr_CountArrayChild(object, SCR_NAME_NOTIFY_TABLE, &objects, &children);
    Scr_CountArrayChild(table, event, &objects, &children);
    Scr_CountArrayChild(g_scrVm.endonMap, SCR_NAME_OBJECT_BASE + self, &objects, &children);
    Scr_EnsureFreeVariables(objects, children);
}

void Scr_OpWait()
{
    ScrVmState &vm = g_scrVm;
    const ScrValue v = *vm.top;
    uint32_t ticks;
    if (v.type == SCR_FLOAT)
    {
        // Computed in double and range-checked before any conversion, so a
        // NaN, an infinity or a huge value is refused, never converted.
        const double seconds = v.u.f;
        if (seconds < 0.0)
        {
            Scr_ThrowError("negative wait is not allowed");
            return;
        }
        const double scaled = std::floor(seconds * 20.0 + 9.313225746154785e-10 + 0.5);
        if (!(scaled < static_cast<double>(SCR_MAX_WAIT_TICKS)))
        {
            Scr_ThrowParamError(1, "wait is too long");
            return;
        }
        ticks = static_cast<uint32_t>(scaled);
        if (ticks == 0 && seconds > 0.0)
            ticks = 1;
    }
    else if (v.type == SCR_INT)
    {
        const int64_t scaled = static_cast<int64_t>(v.u.i) * 20;
        if (scaled < 0)
        {
            Scr_ThrowParamError(1, "negative wait is not allowed");
            return;
        }
        if (scaled >= SCR_MAX_WAIT_TICKS)
        {
            Scr_ThrowParamError(1, "wait is too long");
            return;
        }
        ticks = static_cast<uint32_t>(scaled);
    }
    else
    {
        char text[SCR_VM_ERROR_BUFFER];
        snprintf(text, sizeof text, "type %s is not a float", Scr_TypeName(v.type));
        Scr_ThrowParamError(1, text);
        return;
    }
    if (ticks)
        Scr_ResetLoopTimer();
    const uint32_t due = (static_cast<uint32_t>(vm.time) + ticks) & SCR_VM_TIME_MASK;
    Scr_EnsureRoomToQueue(due);
    const uint32_t stack = Scr_ArchiveStack(1);
    Scr_QueueAt(due, vm.thread, stack, false);
}

void Scr_OpWaitTillFrameEnd()
{
    ScrVmState &vm = g_scrVm;
    Scr_EnsureRoomToQueue(static_cast<uint32_t>(vm.time));
    const uint32_t stack = Scr_ArchiveStack(0);
    Scr_QueueAt(static_cast<uint32_t>(vm.time), vm.thread, stack, true);
}

static bool Scr_IsNotifyObject(const ScrValue *v)
{
    return v->type == SCR_OBJECT && Scr_ObjectType(static_cast<ScrVarId>(v->u.u)) < SCR_ARRAY;
}

static const char *Scr_KindName(const ScrValue *v)
{
    if (v->type == SCR_OBJECT)
        return Scr_TypeName(Scr_ObjectType(static_cast<ScrVarId>(v->u.u)));
    return Scr_TypeName(v->type);
}

// The listener array of (object, event), created as needed.
static ScrVarId Scr_ListenerArray(ScrVarId object, ScrStringId event)
{
    const ScrVarId table = Scr_GetOrCreateArray(Scr_GetOrCreateVariable(object, SCR_NAME_NOTIFY_TABLE));
    return Scr_GetOrCreateArray(Scr_GetOrCreateVariable(table, event));
}

// The endon-map array under key k, created as needed.
static ScrVarId Scr_EndonArray(ScrVarId k)
{
    return Scr_GetOrCreateArray(Scr_GetOrCreateVariable(g_scrVm.endonMap, SCR_NAME_OBJECT_BASE + k));
}

// The operands of waittill, endon and notify: the object on top, the event
// string under it. A wrong object blames objectParam; a wrong event raises
// eventError, blaming eventParam (none when it is negative). False when the
// error returned instead of unwinding.
static bool Scr_NotifyOperands(int objectParam, int eventParam, const char *eventError, ScrVarId *object,
                               ScrStringId *event)
{
    const ScrValue *top = g_scrVm.top;
    if (!Scr_IsNotifyObject(top))
    {
        char text[SCR_VM_ERROR_BUFFER];
        snprintf(text, sizeof text, "%s is not an object", Scr_KindName(top));
        Scr_ThrowParamError(objectParam, text);
        return false;
    }
    if (top[-1].type != SCR_STRING)
    {
        if (eventParam < 0)
            Scr_ThrowError(eventError);
        else
            Scr_ThrowParamError(eventParam, eventError);
        return false;
    }
    *object = static_cast<ScrVarId>(top->u.u);
    *event = static_cast<ScrStringId>(top[-1].u.u);
    return true;
}

void Scr_OpWaitTill()
{
    ScrVmState &vm = g_scrVm;
    ScrVarId object;
    ScrStringId event;
    if (!Scr_NotifyOperands(1, 2, "first parameter of waittill must evaluate to a string", &object, &event))
        return;
    Scr_EnsureRoomToListen(object, event, vm.thread);
    const uint32_t stack = Scr_ArchiveStack(2);
    const ScrVarId root = vm.thread;
    const ScrVarId listeners = Scr_ListenerArray(object, event);
    Scr_SetChildValue(Scr_NewVariable(listeners, SCR_NAME_OBJECT_BASE + root), SCR_STACK, stack);
    const ScrVarId self = g_scrObjects[root].kindData;
    Scr_SetChildValue(Scr_NewVariable(Scr_EndonArray(self), SCR_NAME_OBJECT_BASE + root), SCR_OBJECT, object);
    Scr_SetObjectKind(root, SCR_NOTIFY_THREAD, event);
}

void Scr_OpEndOn()
{
    ScrVmState &vm = g_scrVm;
    ScrVarId object;
    ScrStringId event;
    if (!Scr_NotifyOperands(0, -1, "first parameter of endon must evaluate to a string", &object, &event))
        return;
    const ScrVarId t = vm.thread;
    Scr_AddRefToObject(t);
    const ScrVarId record = Scr_NewObject(SCR_NOTIFY_THREAD, t, 0);
    Scr_NewVariable(Scr_ListenerArray(object, event), SCR_NAME_OBJECT_BASE + record);
    Scr_ReleaseObjectRef(record);
    Scr_SetChildValue(Scr_NewVariable(Scr_EndonArray(t), SCR_NAME_OBJECT_BASE + record), SCR_OBJECT, object);
    Scr_SetObjectKind(record, SCR_NOTIFY_THREAD, event);
    vm.top -= 2;
}

void Scr_OpNotify()
{
    ScrVmState &vm = g_scrVm;
    ScrVarId object;
    ScrStringId event;
    if (!Scr_NotifyOperands(1, 0, "first parameter of notify must evaluate to a string", &object, &event))
        return;
    // The object and the event stay on the stack while the notification is
    // delivered: a drop from inside it finds their references there.
    vm.frames[vm.depth].pos = Scr_CodeOffset(vm.pc);
    Scr_NotifyCore(object, event, vm.top - 2);
    vm.pc = Scr_CodePointer(vm.frames[vm.depth].pos);
    vm.top -= 2;
    Scr_ReleaseObjectRef(object);
    Scr_ReleaseString(event);
    while (vm.top->type != SCR_PRECODEPOS && vm.top > vm.stack)
    {
        Scr_ReleaseValue(*vm.top);
        --vm.top;
    }
    --vm.top;
}

// ---------------------------------------------------------------------------
// Notify tables

// Removes listener child c of (object, event), then the event entry and the
// table when they became empty.
static void Scr_RemoveListener(ScrVarId object, ScrStringId event, ScrVarName listenerName)
{
    const ScrVarId tableSlot = Scr_FindVariable(object, SCR_NAME_NOTIFY_TABLE);
    if (!tableSlot)
        return;
    const ScrVarId table = Scr_ChildObject(tableSlot);
    const ScrVarId eventSlot = Scr_FindVariable(table, event);
    if (!eventSlot)
        return;
    const ScrVarId listeners = Scr_ChildObject(eventSlot);
    Scr_RemoveVariableIfPresent(listeners, listenerName);
    if (!Scr_LastChildId(listeners))
        Scr_RemoveChild(table, eventSlot);
    if (!Scr_LastChildId(table))
        Scr_RemoveChild(object, tableSlot);
}

// Removes (listener + 0x10000) from the endon-map array under key k, and the
// array when it became empty.
static void Scr_RemoveEndonEntry(ScrVarId k, ScrVarId listener)
{
    if (!g_scrVm.endonMap)
        return;
    const ScrVarId slot = Scr_FindVariable(g_scrVm.endonMap, SCR_NAME_OBJECT_BASE + k);
    if (!slot)
        return;
    const ScrVarId array = Scr_ChildObject(slot);
    Scr_RemoveVariableIfPresent(array, SCR_NAME_OBJECT_BASE + listener);
    if (!Scr_LastChildId(array))
        Scr_RemoveChild(g_scrVm.endonMap, slot);
}

void Scr_RemoveListenerOf(ScrVarId object, ScrVarId listener)
{
    Scr_RemoveListener(object, static_cast<ScrStringId>(Scr_ObjectNameBits(listener)), SCR_NAME_OBJECT_BASE + listener);
}

// A waittillmatch comparison raised an error: it is reported and cleared, and
// the listener is skipped. In developer mode the report drops the level,
// which unwinds past the notification: the error is cleared and the
// notification's in-notify mark and its hold on the listeners are given back
// before the report, so nothing of this notification outlives the drop. The
// listener being compared keeps the listeners in their object's table.
static void Scr_ReportMatchError(ScrCodePos pos, int blamed, ScrVarId listeners, bool wasInNotify)
{
    ScrVmState &vm = g_scrVm;
    char message[SCR_VM_ERROR_BUFFER];
    snprintf(message, sizeof message, "%s", vm.pendingError);
    Scr_ClearPendingError();
    vm.inNotify = wasInNotify;
    Scr_ReleaseObjectRef(listeners);
    Scr_RaiseRuntimeError(pos, blamed, message);
    Scr_AddRefToObject(listeners);
    vm.inNotify = true;
}

// Whether a waittillmatch listener's match values equal the notify arguments.
static bool Scr_MatchNotifyArgs(uint32_t stack, ScrValue *argsTop, ScrVarId listeners, bool wasInNotify)
{
    ScrVmState &vm = g_scrVm;
    const ScrStackHeader h = Scr_ReadStackHeader(stack);
    // The compiler counts up to 255 match values in this byte: read as a
    // signed byte, 128 and more would compare nothing and match anything.
    const int m = *Scr_CodePointer(h.pos);
    ScrValue *arg = argsTop;
    for (int i = 0; i < m; ++i, --arg)
    {
        const int entry = h.count - m + i;
        if (entry < 0)
            return false;
        ScrValue saved = Scr_ReadStackEntry(stack, entry);
        if (saved.type == SCR_PRECODEPOS)
            return true;
        if (arg->type == SCR_PRECODEPOS)
            return false;
        ScrValue a = *arg;
        Scr_AddRefToValue(a.type, a.u);
        Scr_AddRefToValue(saved.type, saved.u);
        Scr_EqualityOperator(&a, &saved);
        if (vm.pendingError)
        {
            Scr_ReportMatchError(h.pos, (m - (m - i)) + 3, listeners, wasInNotify);
            return false;
        }
        if (a.type != SCR_INT || a.u.i == 0)
            return false;
    }
    return true;
}

// Whether n saved values fit the value stack on resume, as slots 1..n above
// the base. The innermost function's recorded need fits as well: it was
// checked against the stack when the function was called, from a return
// slot at least as high as the one it gets back (a resumed stack always
// starts at the base slot), and the values it had pushed when it waited are
// within that need. Only appended notify arguments can add to them, and
// Scr_NotifyCore refuses arguments that do not fit.
static bool Scr_SavedStackFits(int n)
{
    return n < SCR_VM_STACK_SIZE - 1;
}

static int Scr_NotifyArgCount(const ScrValue *argsTop)
{
    int a = 0;
    for (const ScrValue *v = argsTop; v->type != SCR_PRECODEPOS && v > g_scrVm.stack; --v)
        ++a;
    return a;
}

// The block size a saved stack of n values asks for.
static int Scr_SavedStackSize(int n)
{
    return SCR_STACK_HEADER + SCR_STACK_ENTRY * n;
}

// Whether appending a arguments to a saved stack of that header needs a
// larger block.
static bool Scr_AppendGrowsStack(const ScrStackHeader &h, int a)
{
    return a != 0 && MT_GetSize(Scr_SavedStackSize(h.count + a)) != MT_GetSize(h.size);
}

// Appends the notify arguments (first argument on top) to a saved stack;
// returns the block's index, which changes when the block had to grow: the
// caller took the larger block (`grown`) beforehand. The caller has checked
// that the values fit.
static uint32_t Scr_AppendNotifyArgs(uint32_t stack, ScrValue *argsTop, uint32_t grown)
{
    const int a = Scr_NotifyArgCount(argsTop);
    if (a == 0)
        return stack;
    ScrStackHeader h = Scr_ReadStackHeader(stack);
    const int newCount = h.count + a;
    assert(Scr_SavedStackFits(newCount));
    const int newSize = Scr_SavedStackSize(newCount);
    uint32_t index = stack;
    if (Scr_AppendGrowsStack(h, a))
    {
        assert(grown && "the caller took the larger block for these arguments");
        index = grown;
        memcpy(Scr_StackBytes(index), Scr_StackBytes(stack), SCR_STACK_HEADER + SCR_STACK_ENTRY * h.count);
        MT_ReleaseIndex(h.size, static_cast<uint16_t>(stack));
        h.size = static_cast<uint16_t>(newSize);
    }
    for (int i = 0; i < a; ++i)
    {
        const ScrValue &v = argsTop[-(a - 1) + i];
        Scr_AddRefToValue(v.type, v.u);
        Scr_WriteStackEntry(index, h.count + i, v);
    }
    h.count = static_cast<uint16_t>(newCount);
    Scr_WriteStackHeader(index, h);
    return index;
}

// The arguments of a notification would not fit the saved stack of a thread
// it wakes: that thread could never resume. Nothing has changed yet; the
// script ends with the terminal error and the thread dump, as for the other
// stack overflows.
[[noreturn]] static void Scr_NotifyOverflow(ScrVarId listeners, bool wasInNotify)
{
    Scr_ReleaseObjectRef(listeners);
    g_scrVm.inNotify = wasInNotify;
    Scr_ThrowTerminalError("script stack overflow (too many embedded function calls)");
    // A terminal error unwinds into the script's guard or ends the process;
    // should it ever return, the process still ends here.
    Com_FatalExit("%s", "script stack overflow (too many embedded function calls)");
}

// Waking a listener takes variables for its time entry and, when the
// arguments outgrow its saved stack's block, a larger block. Both are taken
// or made sure of before anything of the listener changes, with the
// in-notify mark lowered and the hold on the listeners given back meanwhile
// (the listener keeps them in their object's table), so that running out is
// the terminal error that ends the level from inside the script call, not
// the end of the process, and the saved stack stays registered where the
// shutdown finds it. Returns the larger block, or 0 when none is needed.
static uint32_t Scr_TakeRoomToWake(const ScrStackHeader &h, int argCount, ScrVarId listeners, bool wasInNotify)
{
    ScrVmState &vm = g_scrVm;
    const bool grows = Scr_AppendGrowsStack(h, argCount);
    if (!grows && Scr_HasFreeVariables(1, 2))
        return 0;
    vm.inNotify = wasInNotify;
    Scr_ReleaseObjectRef(listeners);
    Scr_EnsureRoomToQueue(static_cast<uint32_t>(vm.time));
    const uint32_t grown = grows ? MT_AllocIndex(Scr_SavedStackSize(h.count + argCount)) : 0;
    Scr_AddRefToObject(listeners);
    vm.inNotify = true;
    return grown;
}

void Scr_NotifyCore(ScrVarId object, ScrStringId event, ScrValue *argsTop)
{
    ScrVmState &vm = g_scrVm;
    const ScrVarId tableSlot = Scr_FindVariable(object, SCR_NAME_NOTIFY_TABLE);
    if (!tableSlot || Scr_ChildType(tableSlot) != SCR_OBJECT)
        return;
    const ScrVarId eventSlot = Scr_FindVariable(Scr_ChildObject(tableSlot), event);
    if (!eventSlot)
        return;
    const ScrVarId listeners = Scr_ChildObject(eventSlot);
    Scr_AddRefToObject(listeners);
    const bool wasInNotify = vm.inNotify;
    vm.inNotify = true;
    const int argCount = Scr_NotifyArgCount(argsTop);
    ScrVarId c = Scr_FirstChildId(listeners);
    while (c)
    {
        const ScrVarId x = static_cast<ScrVarId>(Scr_ChildName(c) - SCR_NAME_OBJECT_BASE);
        const ScrVarId k = g_scrObjects[x].kindData;
        if (Scr_ChildType(c) != SCR_STACK)
        {
            // An endon record: the function that registered it ends.
            Scr_AddRefToObject(x);
            Scr_RemoveListener(object, event, SCR_NAME_OBJECT_BASE + x);
            Scr_DropWaitEvent(x);
            Scr_SetObjectKindKeepName(x, SCR_REMOVED_THREAD);
            const ScrVarId t = k;
            g_scrObjects[x].kindData = 0;
            Scr_RemoveEndonEntry(t, x);
            Scr_ReleaseObjectRef(x);
            Scr_EndThread(t);
            Scr_ReleaseObjectRef(t);
            c = Scr_FirstChildId(listeners);
            continue;
        }
        uint32_t stack = g_scrChildren[c].value.u;
        const ScrStackHeader h = Scr_ReadStackHeader(stack);
        const uint8_t *resume = Scr_CodePointer(h.pos);
        const bool match = h.pos > 0 && h.pos < SCR_CODEPOS_END && resume[-1] == ScrOp_WaitTillMatch;
        if (match && !Scr_MatchNotifyArgs(stack, argsTop, listeners, wasInNotify))
        {
            c = g_scrChildren[c].next;
            continue;
        }
        if (!Scr_SavedStackFits(h.count + argCount))
            Scr_NotifyOverflow(listeners, wasInNotify);
        const uint32_t grown = Scr_TakeRoomToWake(h, argCount, listeners, wasInNotify);
        if (match)
        {
            ScrStackHeader moved = h;
            moved.pos = h.pos + 1;
            Scr_WriteStackHeader(stack, moved);
        }
        // Wake: move the saved stack into the current time's entry.
        g_scrChildren[c].typeWord &= ~SCR_VAR_TYPE_MASK; // the stack now belongs to the time entry
        const ScrVarId entry = Scr_TimeEntry(static_cast<uint32_t>(vm.time));
        const ScrVarId queued = Scr_NewVariable(entry, SCR_NAME_OBJECT_BASE + x);
        Scr_RemoveListener(object, event, SCR_NAME_OBJECT_BASE + x);
        Scr_RemoveEndonEntry(k, x);
        Scr_DropWaitEvent(x);
        Scr_SetObjectKind(x, SCR_TIME_THREAD, static_cast<uint32_t>(vm.time));
        stack = Scr_AppendNotifyArgs(stack, argsTop, grown);
        Scr_SetChildValue(queued, SCR_STACK, stack);
        c = Scr_FirstChildId(listeners);
    }
    Scr_ReleaseObjectRef(listeners);
    vm.inNotify = wasInNotify;
}

void Scr_NotifyObject(ScrVarId object, ScrStringId event, int argCount)
{
    ScrVmState &vm = g_scrVm;
    Scr_DropParams();
    vm.pushedCount -= argCount;
    const int remaining = vm.pushedCount;
    ScrValue *base = vm.paramTop - argCount;
    Scr_LendSlot(base);
    vm.pushedCount = 0;
    Scr_NotifyCore(object, event, vm.paramTop);
    Scr_ReturnLentSlot();
    for (int i = 0; i < argCount; ++i)
    {
        Scr_ReleaseValue(*vm.paramTop);
        vm.paramTop->type = SCR_UNDEFINED;
        --vm.paramTop;
    }
    vm.pushedCount = remaining;
}

// ---------------------------------------------------------------------------
// Running due threads

static void Scr_EndThreadStack(uint32_t stack, ScrVarId root);

// Threads that keep queuing themselves for the current time (a wait of 0 or
// waittillframeend, then a new thread or a notify) run in one pass without
// a backward jump, so the loop check of the running code never sees them.
// Once the pass has run as long as a loop may, the next thread to resume
// there ends instead, as a looping thread does (during the level's start
// the pass is only warned of).
static bool Scr_PassRunsTooLong(ScrCodePos pos)
{
    ScrVmState &vm = g_scrVm;
    if (Sys_MsecDiff(Sys_ElapsedMsec(), vm.lastWaitTime) < SCR_VM_LOOP_TIMEOUT_MSEC)
        return false;
    Scr_ResetLoopTimer();
    if (vm.levelStartup)
    {
        Com_PrintWarningChannel(CON_CHANNEL_PARSERSCRIPT, "script runtime warning: potential infinite loop in script.\n");
        Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, pos, 0);
        return false;
    }
    Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT,
                          "script runtime error: potential infinite loop in script - killing thread.\n");
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, pos, 0);
    return true;
}

static void Scr_RunTimeEntry(ScrVarId entry)
{
    ScrVmState &vm = g_scrVm;
    Scr_ResetLoopTimer();
    vm.startTop = vm.stack;
    Scr_AddRefToObject(entry);
    vm.threadNesting = 0;
    while (ScrVarId c = Scr_LastChildId(entry))
    {
        const ScrVarId root = static_cast<ScrVarId>(Scr_ChildName(c) - SCR_NAME_OBJECT_BASE);
        const uint32_t stack = g_scrChildren[c].value.u;
        g_scrChildren[c].typeWord &= ~SCR_VAR_TYPE_MASK;
        Scr_AddRefToObject(root);
        Scr_RemoveChild(entry, c);
        Scr_ReleaseObjectRef(root);
        const ScrStackHeader h = Scr_ReadStackHeader(stack);
        if (h.time == static_cast<uint8_t>(vm.time) && Scr_PassRunsTooLong(h.pos))
        {
            Scr_SetObjectKindKeepName(root, SCR_THREAD);
            Scr_EndThreadStack(stack, root);
            continue;
        }
        if (!Scr_SavedStackFits(h.count))
        {
            // Only a damaged stack gets here: waits and notifications never
            // save more than fits. The thread ends with the error report.
            Scr_SetObjectKindKeepName(root, SCR_THREAD);
            Scr_RaiseRuntimeError(h.pos, 0, "script stack overflow (too many embedded function calls)");
            Scr_EndThreadStack(stack, root);
            continue;
        }
        Scr_UnarchiveStack(stack, root);
        const ScrVarId done = Scr_ExecuteCode();
        if (done)
            Scr_ReleaseObjectRef(done);
        Scr_ReleaseValue(vm.stack[1]);
        vm.stack[1].type = SCR_UNDEFINED;
        vm.startTop = vm.stack;
    }
    Scr_ReleaseObjectRef(entry);
    Scr_ClearVariableValue(vm.scratch);
    vm.paramTop = vm.stack;
}

void Scr_RunCurrentTime()
{
    ScrVmState &vm = g_scrVm;
    if (!vm.timeArray)
        return;
    const ScrVarId slot = Scr_FindVariable(vm.timeArray, static_cast<uint32_t>(vm.time));
    if (!slot)
        return;
    Scr_RunTimeEntry(Scr_ChildObject(slot));
    Scr_RemoveVariableIfPresent(vm.timeArray, static_cast<uint32_t>(vm.time));
}

void Scr_AdvanceTime()
{
    Scr_RunCurrentTime();
    g_scrVm.time = (g_scrVm.time + 1) & SCR_VM_TIME_MASK;
}

// ---------------------------------------------------------------------------
// Ending threads

// Ends every function of a saved stack and the root (no function to stop at).
static void Scr_EndThreadStack(uint32_t stack, ScrVarId root)
{
    const ScrStackHeader h = Scr_ReadStackHeader(stack);
    ScrVarId current = h.thread;
    for (int i = h.count - 1; i >= 0; --i)
    {
        const ScrValue v = Scr_ReadStackEntry(stack, i);
        if (v.type == SCR_CODEPOS)
        {
            const ScrVarId parent = Scr_ParentThread(current);
            Scr_KillThreadObject(current);
            Scr_ReleaseObjectRef(current);
            current = parent;
        }
        else
        {
            Scr_ReleaseValue(v);
        }
    }
    Scr_KillThreadObject(root);
    Scr_ReleaseObjectRef(root);
    Scr_FreeStackBlock(stack);
}

// Unwinds a saved stack up to the function of thread object t: that call
// returns undefined and the thread resumes in its caller, due now. Without t
// among its functions the whole thread ends.
static void Scr_UnwindArchivedStack(uint32_t stack, ScrVarId t, ScrVarId root)
{
    ScrVmState &vm = g_scrVm;
    ScrStackHeader h = Scr_ReadStackHeader(stack);
    ScrVarId current = h.thread;
    for (int i = h.count - 1; i >= 0; --i)
    {
        ScrValue v = Scr_ReadStackEntry(stack, i);
        if (v.type != SCR_CODEPOS)
        {
            Scr_ReleaseValue(v);
            continue;
        }
        const ScrVarId parent = Scr_ParentThread(current);
        const bool stop = current == t;
        Scr_KillThreadObject(current);
        Scr_ReleaseObjectRef(current);
        current = parent;
        if (stop)
        {
            const ScrValue undefined{{0}, SCR_UNDEFINED};
            Scr_WriteStackEntry(stack, i, undefined);
            h.pos = v.u.u;
            h.count = static_cast<uint16_t>(i + 1);
            h.thread = parent;
            Scr_WriteStackHeader(stack, h);
            Scr_QueueAt(static_cast<uint32_t>(vm.time), root, stack, false);
            return;
        }
    }
    Scr_KillThreadObject(root);
    Scr_ReleaseObjectRef(root);
    Scr_FreeStackBlock(stack);
}

static bool Scr_HasEndonEntry(ScrVarId thread)
{
    return g_scrVm.endonMap && Scr_FindVariable(g_scrVm.endonMap, SCR_NAME_OBJECT_BASE + thread) != 0;
}

// A waiting thread whose object goes away: its functions end, except that the
// first one (from the innermost) still holding endon registrations is kept as
// a parked stack, so that those registrations still end it when they fire.
static void Scr_KillArchivedStack(ScrVarId root, uint32_t stack, bool parkedOnly)
{
    ScrStackHeader h = Scr_ReadStackHeader(stack);
    ScrVarId current = h.thread;
    for (int i = h.count; i >= 0; --i)
    {
        const bool frameEnd = i == 0 || Scr_ReadStackEntry(stack, i - 1).type == SCR_CODEPOS;
        if (i > 0 && !frameEnd)
        {
            Scr_ReleaseValue(Scr_ReadStackEntry(stack, i - 1));
            continue;
        }
        if (Scr_HasEndonEntry(current))
        {
            h.count = static_cast<uint16_t>(i);
            h.thread = current;
            Scr_ClearThreadObject(current);
            // Clearing the root's locals also took its parked stack child
            // (a stack value releases nothing): it is stored again, or the
            // thread could never be ended and its block would be lost.
            if (parkedOnly && current == root)
                Scr_SetChildValue(Scr_GetOrCreateVariable(root, SCR_NAME_PARKED_STACK), SCR_STACK, stack);
            if (!parkedOnly)
            {
                Scr_DropWaitEvent(root);
                Scr_SetObjectKind(root, SCR_NOTIFY_THREAD, 0);
                h.pos = 0;
                Scr_WriteStackHeader(stack, h);
                Scr_SetChildValue(Scr_GetOrCreateVariable(root, SCR_NAME_PARKED_STACK), SCR_STACK, stack);
            }
            else
            {
                Scr_WriteStackHeader(stack, h);
            }
            return;
        }
        if (i == 0)
            break;
        const ScrVarId parent = Scr_ParentThread(current);
        Scr_KillThreadObject(current);
        Scr_ReleaseObjectRef(current);
        current = parent;
    }
    if (parkedOnly)
    {
        const ScrVarId parked = Scr_FindVariable(root, SCR_NAME_PARKED_STACK);
        if (parked)
        {
            g_scrChildren[parked].typeWord &= ~SCR_VAR_TYPE_MASK;
            Scr_RemoveChild(root, parked);
        }
    }
    Scr_DropWaitEvent(root);
    Scr_KillThreadObject(root);
    Scr_ReleaseObjectRef(root);
    Scr_FreeStackBlock(stack);
}

// Redirects the running frames of thread object t (and those it called in the
// same thread) to the shared end position.
static void Scr_KillRunningFrames(ScrVarId t)
{
    ScrVmState &vm = g_scrVm;
    int d = vm.depth;
    while (d >= 1 && vm.frames[d].thread != t)
        --d;
    if (d < 1)
        return;
    int stop = vm.depth + 1;
    for (int j = d + 1; j <= vm.depth; ++j)
    {
        const ScrVarId th = vm.frames[j].thread;
        if (th == 0 || Scr_ObjectType(th) != SCR_CHILD_THREAD)
        {
            stop = j;
            break;
        }
    }
    for (int j = d; j < stop && j <= vm.depth; ++j)
        vm.frames[j].pos = SCR_CODEPOS_END;
}

// The object a waiting root is registered on, from the endon map.
static ScrVarId Scr_WaitObjectOf(ScrVarId root)
{
    const ScrVarId self = g_scrObjects[root].kindData;
    if (!g_scrVm.endonMap)
        return 0;
    const ScrVarId slot = Scr_FindVariable(g_scrVm.endonMap, SCR_NAME_OBJECT_BASE + self);
    if (!slot)
        return 0;
    const ScrVarId entry = Scr_FindVariable(Scr_ChildObject(slot), SCR_NAME_OBJECT_BASE + root);
    return entry ? Scr_ChildObject(entry) : 0;
}

// Takes a waiting root off its object's notify table and the endon map; the
// saved stack is returned (0 when none was found).
static uint32_t Scr_UnregisterWaiter(ScrVarId root)
{
    const ScrStringId event = static_cast<ScrStringId>(Scr_ObjectNameBits(root));
    const ScrVarId object = Scr_WaitObjectOf(root);
    uint32_t stack = 0;
    if (object)
    {
        const ScrVarId tableSlot = Scr_FindVariable(object, SCR_NAME_NOTIFY_TABLE);
        const ScrVarId eventSlot = tableSlot ? Scr_FindVariable(Scr_ChildObject(tableSlot), event) : 0;
        const ScrVarId child = eventSlot ? Scr_FindVariable(Scr_ChildObject(eventSlot), SCR_NAME_OBJECT_BASE + root) : 0;
        if (child)
        {
            stack = g_scrChildren[child].value.u;
            g_scrChildren[child].typeWord &= ~SCR_VAR_TYPE_MASK;
        }
        Scr_AddRefToObject(object);
        Scr_RemoveListener(object, event, SCR_NAME_OBJECT_BASE + root);
        Scr_RemoveEndonEntry(g_scrObjects[root].kindData, root);
        Scr_ReleaseObjectRef(object);
    }
    return stack;
}

void Scr_EndThread(ScrVarId t)
{
    ScrVmState &vm = g_scrVm;
    const ScrVarId root = Scr_RootThread(t);
    switch (Scr_ObjectType(root))
    {
    case SCR_THREAD:
        Scr_KillRunningFrames(t);
        return;
    case SCR_TIME_THREAD: {
        const uint32_t due = Scr_ObjectNameBits(root);
        Scr_SetObjectKind(root, SCR_THREAD, 0);
        const ScrVarId entrySlot = Scr_FindVariable(vm.timeArray, due);
        if (!entrySlot)
            return;
        const ScrVarId entry = Scr_ChildObject(entrySlot);
        const ScrVarId child = Scr_FindVariable(entry, SCR_NAME_OBJECT_BASE + root);
        if (!child)
            return;
        const uint32_t stack = g_scrChildren[child].value.u;
        g_scrChildren[child].typeWord &= ~SCR_VAR_TYPE_MASK;
        Scr_AddRefToObject(root);
        Scr_RemoveChild(entry, child);
        if (!Scr_LastChildId(entry) && due != static_cast<uint32_t>(vm.time))
            Scr_RemoveChild(vm.timeArray, entrySlot);
        Scr_ReleaseObjectRef(root);
        Scr_UnwindArchivedStack(stack, t, root);
        return;
    }
    case SCR_NOTIFY_THREAD: {
        uint32_t stack = 0;
        if (Scr_ObjectNameBits(root) == 0)
        {
            const ScrVarId parked = Scr_FindVariable(root, SCR_NAME_PARKED_STACK);
            if (!parked)
                return;
            stack = g_scrChildren[parked].value.u;
            g_scrChildren[parked].typeWord &= ~SCR_VAR_TYPE_MASK;
            Scr_RemoveChild(root, parked);
        }
        else
        {
            stack = Scr_UnregisterWaiter(root);
            Scr_DropWaitEvent(root);
            if (!stack)
                return;
        }
        Scr_SetObjectKind(root, SCR_THREAD, 0);
        Scr_UnwindArchivedStack(stack, t, root);
        return;
    }
    default:
        return;
    }
}

void Scr_TerminateObjectListeners(ScrVarId object)
{
    for (;;)
    {
        const ScrVarId tableSlot = Scr_FindVariable(object, SCR_NAME_NOTIFY_TABLE);
        if (!tableSlot)
            return;
        const ScrVarId table = Scr_ChildObject(tableSlot);
        const ScrVarId eventSlot = Scr_LastChildId(table);
        if (!eventSlot)
        {
            Scr_RemoveChild(object, tableSlot);
            return;
        }
        const ScrStringId event = static_cast<ScrStringId>(Scr_ChildName(eventSlot));
        const ScrVarId listeners = Scr_ChildObject(eventSlot);
        const ScrVarId c = Scr_LastChildId(listeners);
        if (!c)
        {
            Scr_RemoveChild(table, eventSlot);
            continue;
        }
        const ScrVarId x = static_cast<ScrVarId>(Scr_ChildName(c) - SCR_NAME_OBJECT_BASE);
        if (Scr_ChildType(c) == SCR_STACK)
        {
            Scr_AddRefToObject(x);
            const uint32_t stack = Scr_UnregisterWaiter(x);
            Scr_ReleaseObjectRef(x);
            if (stack)
                Scr_KillArchivedStack(x, stack, false);
            continue;
        }
        // An endon record: dropped; a parked stack of its thread goes too.
        Scr_AddRefToObject(x);
        const ScrVarId t = g_scrObjects[x].kindData;
        Scr_RemoveListener(object, event, SCR_NAME_OBJECT_BASE + x);
        Scr_RemoveEndonEntry(t, x);
        const ScrVarId root = Scr_RootThread(t);
        const ScrVarId parked = Scr_FindVariable(root, SCR_NAME_PARKED_STACK);
        if (parked)
            Scr_KillArchivedStack(root, g_scrChildren[parked].value.u, true);
        g_scrObjects[x].kindData = 0;
        Scr_DropWaitEvent(x);
            Scr_SetObjectKindKeepName(x, SCR_REMOVED_THREAD);
        Scr_ReleaseObjectRef(t);
        Scr_ReleaseObjectRef(x);
    }
}

void Scr_KillEndonsOf(ScrVarId thread)
{
    ScrVmState &vm = g_scrVm;
    // Most functions end with no endon anywhere: no lookup then.
    if (!vm.endonMap || !Scr_LastChildId(vm.endonMap))
        return;
    const ScrVarId slot = Scr_FindVariable(vm.endonMap, SCR_NAME_OBJECT_BASE + thread);
    if (!slot)
        return;
    const ScrVarId array = Scr_ChildObject(slot);
    Scr_AddRefToObject(array);
    while (ScrVarId c = Scr_LastChildId(array))
    {
        const ScrVarId listener = static_cast<ScrVarId>(Scr_ChildName(c) - SCR_NAME_OBJECT_BASE);
        const ScrVarId object = Scr_ChildObject(c);
        if (Scr_ObjectType(listener) != SCR_NOTIFY_THREAD || g_scrObjects[listener].kindData != thread)
        {
            // A waiting thread whose self is this object: it keeps waiting.
            break;
        }
        Scr_AddRefToObject(listener);
        Scr_RemoveListenerOf(object, listener);
        const ScrVarId self = g_scrObjects[listener].kindData;
        g_scrObjects[listener].kindData = 0;
        Scr_DropWaitEvent(listener);
        Scr_SetObjectKindKeepName(listener, SCR_REMOVED_THREAD);
        Scr_RemoveChild(array, c);
        if (self)
            Scr_ReleaseObjectRef(self);
        Scr_ReleaseObjectRef(listener);
    }
    const bool empty = !Scr_LastChildId(array);
    Scr_ReleaseObjectRef(array);
    if (empty)
        Scr_RemoveVariableIfPresent(vm.endonMap, SCR_NAME_OBJECT_BASE + thread);
}

// ---------------------------------------------------------------------------
// Shutdown

static void Scr_FreeLevelObject(ScrVarId *id)
{
    if (!*id)
        return;
    Scr_AddRefToObject(*id);
    Scr_ClearObject(*id);
    Scr_ReleaseObjectRef(*id);
    Scr_ReleaseObjectRef(*id);
    *id = 0;
}

static void Scr_FreeStructsAndRemovedEntities()
{
    for (int id = 1; id < SCR_OBJECT_POOL_SIZE; ++id)
    {
        const ScrObjectEntry &e = g_scrObjects[id];
        if ((e.typeWord & SCR_VAR_STATE_MASK) == 0)
            continue;
        const int kind = static_cast<int>(e.typeWord & SCR_VAR_TYPE_MASK);
        if (kind != SCR_STRUCT && kind != SCR_REMOVED_ENTITY)
            continue;
        const ScrVarId object = static_cast<ScrVarId>(id);
        Scr_TerminateObjectListeners(object);
        Scr_AddRefToObject(object);
        Scr_ClearObject(object);
        Scr_ReleaseEmptyObjectRef(object);
    }
}

void Scr_ShutdownLevelObjects(bool freeGame)
{
    ScrVmState &vm = g_scrVm;
    if (vm.gameVariable)
    {
        if (freeGame)
        {
            Scr_FreeAnonVariable(vm.gameVariable);
            vm.gameVariable = 0;
        }
        else if (Scr_ChildType(vm.gameVariable) == SCR_OBJECT &&
                 !Scr_StripArrayForUnload(Scr_ChildObject(vm.gameVariable)))
        {
            Scr_ClearVariableValue(vm.gameVariable);
        }
    }
    const int savedDepth = vm.depth;
    // From inside a script call (a drop unwound it): the values the
    // interrupted runs left on the stack go first, as the drop left them.
    // A drop can also unwind native code at depth 0 (a notification, the
    // pushes before it): the slot it lent gets its kind back and the values
    // it pushed are released.
    if (savedDepth != 0)
        Scr_ReleaseDroppedStack();
    else
        Scr_ReleaseNativePushes();
    vm.depth = 0;
    if (vm.timeArray)
    {
        while (ScrVarId entrySlot = Scr_LastChildId(vm.timeArray))
        {
            const ScrVarId entry = Scr_ChildObject(entrySlot);
            Scr_AddRefToObject(entry);
            while (ScrVarId c = Scr_LastChildId(entry))
            {
                const ScrVarId root = static_cast<ScrVarId>(Scr_ChildName(c) - SCR_NAME_OBJECT_BASE);
                const uint32_t stack = g_scrChildren[c].value.u;
                g_scrChildren[c].typeWord &= ~SCR_VAR_TYPE_MASK;
                Scr_AddRefToObject(root);
                Scr_RemoveChild(entry, c);
                Scr_ReleaseObjectRef(root);
                Scr_SetObjectKind(root, SCR_THREAD, 0);
                Scr_UnwindArchivedStack(stack, root, root);
            }
            Scr_ReleaseObjectRef(entry);
            Scr_RemoveVariableIfPresent(vm.timeArray, Scr_ChildName(entrySlot));
        }
    }
    if (vm.endonMap)
    {
        while (ScrVarId slot = Scr_LastChildId(vm.endonMap))
        {
            const ScrVarId array = Scr_ChildObject(slot);
            const ScrVarId last = Scr_LastChildId(array);
            if (last && Scr_ChildType(last) == SCR_OBJECT)
            {
                const ScrVarId object = Scr_ChildObject(last);
                Scr_AddRefToObject(object);
                Scr_TerminateObjectListeners(object);
                Scr_ReleaseObjectRef(object);
            }
            if (Scr_LastChildId(vm.endonMap) == slot && Scr_LastChildId(array) == last)
                Scr_RemoveChild(vm.endonMap, slot); // nothing more to end under this key
        }
    }
    Scr_FreeLevelObject(&vm.levelObject);
    Scr_FreeLevelObject(&vm.animObject);
    Scr_FreeLevelObject(&vm.timeArray);
    if (vm.endonMap)
    {
        Scr_ReleaseObjectRef(vm.endonMap);
        vm.endonMap = 0;
    }
    Scr_FreeStructsAndRemovedEntities();
    vm.depth = savedDepth;
    if (savedDepth != 0)
    {
        // The running frames' locals, what only they reach, the fields of
        // entity objects and the like are still in use: the reset wipes them,
        // so the strings and vectors they hold are given back first.
        Scr_ReleaseCountedValues();
        Scr_InitVariables();
    }
}
