// The script interpreter: the dispatch loop over the byte code, calls, returns
// and thread starts, the error guard with its recovery, the infinite-loop stop,
// native thread starts and the runtime error report.
#include "script/scr_vm_internal.h"

#include "script/scr_vm_call.h"
#include "script/scr_vm_exec.h"
#include "script/scr_vm_array.h"

#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_memorytree.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_main.h"

#include <cstdio>
#include <cstring>

unsigned g_scrShortCallOpener = ScrOp_DeclareParam;
int g_scrShortReturnSlot = SCR_CODEPOS;

void Scr_SetShortCalls(bool on)
{
    g_scrShortCallOpener = on ? ScrOp_DeclareParam : 0x100;
    g_scrShortReturnSlot = on ? SCR_CODEPOS : SCR_TYPE_COUNT;
}

ScrVmState g_scrVm;

// The developer switches (kept apart from the machine state: a state reset
// must not forget them).
static bool s_developerCode;
static bool s_developerScript;
static bool s_developer;
static bool s_animTreeCheck;

// The code arena and the shared end position: one ScrOp_End outside it.
static const uint8_t *s_codeBase;
static uint32_t s_codeSize;
static const uint8_t s_endCode[2] = {ScrOp_End, ScrOp_End};

// Stack needs of functions as the compiler measured them, by code offset.
// Sized for every function of a level's scripts with room to keep probes short.
constexpr int SCR_NEED_TABLE_BITS = 15;
constexpr int SCR_NEED_TABLE_SIZE = 1 << SCR_NEED_TABLE_BITS;
static uint32_t s_needKeys[SCR_NEED_TABLE_SIZE]; // offset + 1; 0 = empty
static uint16_t s_needSlots[SCR_NEED_TABLE_SIZE];
// The last function looked up (offset + 1; 0 = none): calls mostly repeat.
static uint32_t s_lastNeedKey;
static int s_lastNeed;

// Built-in call table: the compiler adds a row for every built-in it calls.
constexpr int SCR_MAX_BUILTIN_CALLS = 1024;
struct ScrBuiltinCall
{
    ScrBuiltinHandler function;
    ScrBuiltinMethodHandler method;
};
static ScrBuiltinCall s_builtinCalls[SCR_MAX_BUILTIN_CALLS];
static int s_builtinCallCount;

static char s_lastRuntimeError[SCR_VM_ERROR_BUFFER];

// The script error guard's unwind: private to this file, caught only by the
// interpreter's guard in Scr_ExecuteCode.
struct ScrErrorUnwind
{
};

// Operand bytes of each opcode (ScrOp_Switch and ScrOp_EndSwitch count only
// their first operand); the recovery steps over them.
const uint8_t g_scrOperandSize[ScrOp_Count] = {
    0, 0, 0, 0, 1, 1, 2, 2, 4, 4, 2, 2, 12, 0, 0, 0, 0, 0, 0, 4,  // 0-19
    0, 4, 2, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 2,   // 20-39
    2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 1, 0, 0, 0, 1, 2, 0, 2, 2,   // 40-59
    0, 1, 2, 2, 2, 2, 2, 2, 3, 2, 2, 2, 2, 2, 2, 3, 0, 0, 0, 4,   // 60-79
    4, 0, 4, 0, 8, 4, 8, 4, 0, 0, 1, 0, 0, 0, 2, 2, 2, 2, 4, 2,   // 80-99
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,   // 100-119
    0, 0, 0, 0, 4, 2, 0, 0, 0, 8, 2, 2, 2, 1, 1,                  // 120-134
};

// ---------------------------------------------------------------------------
// Switches, code arena, tables

void Scr_SetDeveloperFlags(bool developerCode, bool developerScript, bool developer)
{
    s_developerCode = developerCode;
    s_developerScript = developerScript;
    s_developer = developer;
    g_scrVm.debug = developerCode;
    g_scrVm.developer = developer;
}

bool Scr_DeveloperCodeEnabled()
{
    return s_developerCode;
}

bool Scr_DeveloperScriptEnabled()
{
    return s_developerScript;
}

bool Scr_DeveloperEnabled()
{
    return s_developer;
}

void Scr_SetAnimTreeCheck(bool check)
{
    s_animTreeCheck = check;
}

bool Scr_AnimTreeCheck()
{
    return s_animTreeCheck;
}

void Scr_ReleaseStartupStrings() {}

void Scr_SetCodeArena(const uint8_t *base, uint32_t size)
{
    s_codeBase = base;
    s_codeSize = size;
    Scr_ExecCodeChanged();
}

const uint8_t *Scr_CodeBase()
{
    return s_codeBase;
}

uint32_t Scr_CodeSize()
{
    return s_codeSize;
}

const uint8_t *Scr_CodePointer(ScrCodePos pos)
{
    if (pos >= SCR_CODEPOS_END && pos < SCR_CODEPOS_END + 2)
        return s_endCode + (pos - SCR_CODEPOS_END);
    if (g_scrExecDirty)
        Scr_ExecCodeRefresh();
    return g_scrExecBase + pos;
}

ScrCodePos Scr_CodeOffset(const uint8_t *p)
{
    if (p >= s_endCode && p <= s_endCode + 2)
        return SCR_CODEPOS_END + static_cast<ScrCodePos>(p - s_endCode);
    return static_cast<ScrCodePos>(p - g_scrExecBase);
}

// The arena's bytes at a position of the running copy: the operands the
// loading pass patches after the code was made (call targets, function
// pointers, animation references) are read there.
static inline const uint8_t *Scr_ArenaBytes(const uint8_t *p)
{
    return s_codeBase + (p - g_scrExecBase);
}

static inline uint32_t Scr_NeedHash(uint32_t key)
{
    return (key * 2654435761u) >> (32 - SCR_NEED_TABLE_BITS);
}

void Scr_SetFunctionStackNeed(ScrFunctionHandle function, int slots)
{
    s_lastNeedKey = 0;
    uint32_t h = Scr_NeedHash(function + 1);
    for (int probes = 0; probes < SCR_NEED_TABLE_SIZE; ++probes)
    {
        if (s_needKeys[h] == 0 || s_needKeys[h] == function + 1)
        {
            s_needKeys[h] = function + 1;
            s_needSlots[h] = static_cast<uint16_t>(slots < 0 ? 0 : slots > 0xFFFF ? 0xFFFF : slots);
            return;
        }
        h = (h + 1) & (SCR_NEED_TABLE_SIZE - 1);
    }
}

void Scr_ClearFunctionStackNeeds()
{
    memset(s_needKeys, 0, sizeof s_needKeys);
    s_lastNeedKey = 0;
}

int Scr_FunctionStackNeed(ScrCodePos function)
{
    if (function + 1 == s_lastNeedKey)
        return s_lastNeed;
    int need = SCR_VM_DEFAULT_NEED;
    for (uint32_t h = Scr_NeedHash(function + 1); s_needKeys[h]; h = (h + 1) & (SCR_NEED_TABLE_SIZE - 1))
        if (s_needKeys[h] == function + 1)
        {
            need = s_needSlots[h];
            break;
        }
    s_lastNeedKey = function + 1;
    s_lastNeed = need;
    return need;
}

void Scr_CollectFunctionStarts(std::vector<uint32_t> *out)
{
    for (uint32_t key : s_needKeys)
        if (key)
            out->push_back(key - 1);
}

int Scr_AddBuiltinCall(ScrBuiltinHandler function, ScrBuiltinMethodHandler method)
{
    for (int i = 0; i < s_builtinCallCount; ++i)
        if (s_builtinCalls[i].function == function && s_builtinCalls[i].method == method)
            return i;
    if (s_builtinCallCount == SCR_MAX_BUILTIN_CALLS)
        Com_Error(ERR_FATAL, "SCR_FUNC_TABLE_SIZE exceeded");
    s_builtinCalls[s_builtinCallCount] = ScrBuiltinCall{function, method};
    return s_builtinCallCount++;
}

void Scr_ClearBuiltinCalls()
{
    s_builtinCallCount = 0;
}

// ---------------------------------------------------------------------------
// State

void Scr_InitVmState()
{
    ScrVmState &vm = g_scrVm;
    if (vm.scratch)
        Scr_FreeAnonVariable(vm.scratch);
    memset(&vm, 0, offsetof(ScrVmState, errorBuffer));
    vm.errorBuffer[0] = 0;
    vm.stack[0].type = SCR_CODEPOS;
    vm.stack[0].u.u = 0;
    vm.top = vm.stack;
    vm.startTop = vm.stack;
    vm.paramTop = vm.stack;
    vm.blamed = -1;
    vm.guardIndex = -1;
    vm.debug = s_developerCode;
    vm.developer = s_developer;
    vm.scratch = Scr_AllocAnonVariable();
}

void Scr_InitVariables()
{
    Scr_InitVariablePools();
    g_scrVm.scratch = 0;
    Scr_InitVmState();
    Scr_ResetClassDefs();
}

// A drop ended the level from inside a run: the values on the stack, from the
// base to the top of the innermost run (or of its built-in call in progress,
// whose arguments and results lie on the parameter top), still hold their
// references. The lent slots get their kinds back first.
// Objects need nothing: the variable reset that follows frees them all.
void Scr_ReleaseDroppedStack()
{
    ScrVmState &vm = g_scrVm;
    Scr_ReturnLentSlotsAbove(0);
    ScrValue *top = vm.top;
    const bool inBuiltin = vm.opcode >= ScrOp_CallBuiltin0 && vm.opcode <= ScrOp_CallBuiltinMethod;
    if (inBuiltin && vm.paramTop > top)
        top = vm.paramTop;
    for (ScrValue *v = vm.stack + 1; v <= top; ++v)
    {
        if (v->type >= SCR_STRING && v->type <= SCR_VECTOR)
            Scr_ReleaseStringOrVector(v->type, v->u);
        v->type = SCR_UNDEFINED;
    }
}

// A drop with no script call in progress unwound native code that had pushed
// values it had not handed over yet (the arguments of a notification whose
// match failed in developer mode, of a thread start or a notify whose pushes
// ran out of strings): they lie from the base to the parameter top. No reset
// follows at depth 0, so every kind is released.
void Scr_ReleaseNativePushes()
{
    ScrVmState &vm = g_scrVm;
    Scr_ReturnLentSlotsAbove(0);
    for (ScrValue *v = vm.stack + 1; v <= vm.paramTop; ++v)
    {
        Scr_ReleaseValue(*v);
        v->type = SCR_UNDEFINED;
    }
    vm.paramTop = vm.stack;
    vm.paramCount = 0;
    vm.pushedCount = 0;
}

int Scr_CallDepth()
{
    return g_scrVm.depth;
}

void Scr_ResetLoopTimer()
{
    g_scrVm.lastWaitTime = Sys_ElapsedMsec();
}

bool Scr_LevelScriptsActive()
{
    return g_scrVm.timeArray != 0 && !g_scrVm.pendingError;
}

ScrVarId Scr_ScratchObject()
{
    Scr_ClearVariableValue(g_scrVm.scratch);
    return Scr_GetOrCreateStruct(g_scrVm.scratch);
}

void Scr_StackOverflowFatal()
{
    Com_FatalExit("%s", "Internal script stack overflow");
}

// ---------------------------------------------------------------------------
// Errors

void Scr_SetErrorMessage(const char *text)
{
    ScrVmState &vm = g_scrVm;
    if (vm.pendingError)
        return;
    snprintf(vm.errorBuffer, sizeof vm.errorBuffer, "%s", text);
    vm.pendingError = vm.errorBuffer;
}

const char *Scr_PendingError()
{
    return g_scrVm.pendingError;
}

void Scr_ClearPendingError()
{
    g_scrVm.pendingError = nullptr;
    g_scrVm.blamed = -1;
}

void Scr_SetBlamedParam(int param)
{
    g_scrVm.blamed = param;
}

int Scr_BlamedParam()
{
    return g_scrVm.blamed;
}

void Scr_SetTerminalError()
{
    g_scrVm.terminal = true;
}

void Scr_SetNoJump(bool inNotify)
{
    g_scrVm.inNotify = inNotify;
}

void Scr_SetLoadingNoJump(bool loading)
{
    g_scrVm.loading = loading;
}

void Scr_SetLevelStartup(bool startup)
{
    g_scrVm.levelStartup = startup;
}

bool Scr_LevelStartup()
{
    return g_scrVm.levelStartup;
}

void Scr_ClearLastRuntimeError()
{
    s_lastRuntimeError[0] = 0;
}

const char *Scr_LastRuntimeError()
{
    return s_lastRuntimeError;
}

bool Scr_IsScriptThread()
{
    const int thread = Sys_GetThreadIndex();
    return thread == THREAD_MAIN || thread == THREAD_NONE;
}

bool Scr_ErrorGuardActive()
{
    return Scr_IsScriptThread() && g_scrVm.depth != 0 && g_scrVm.guardIndex >= 0;
}

void Scr_ThrowPendingError()
{
    ScrVmState &vm = g_scrVm;
    const char *message = vm.pendingError ? vm.pendingError : "";
    if (vm.inNotify || vm.loading)
    {
        if (vm.terminal)
            Com_FatalExit("%s", message);
        return;
    }
    if (vm.debug && vm.levelStartup)
        vm.terminal = true;
    if (vm.depth != 0 && vm.guardIndex >= 0)
        throw ScrErrorUnwind{};
    Com_FatalExit("%s", message);
}

// Scr_PrintCodePos lives with the debug positions (scr_debug.cpp).

static void Scr_PrintRuntimeError(int channel, ScrCodePos pos, int entryIndex, const char *message)
{
    const ScrVmState &vm = g_scrVm;
    Com_PrintErrorChannel(channel, "\n******* script runtime error *******\n%s: ", message);
    Scr_PrintCodePos(channel, pos, entryIndex);
    if (vm.depth != 0)
    {
        for (int d = vm.depth - 1; d >= 1; --d)
        {
            Com_PrintChannel(channel, "called from:\n");
            Scr_PrintCodePos(channel, vm.frames[d].pos, vm.frames[d].thread == 0 ? 1 : 0);
        }
        Com_PrintChannel(channel, "started from:\n");
        Scr_PrintCodePos(channel, vm.frames[0].pos, 1);
    }
    Com_PrintErrorChannel(channel, "************************************\n");
}

void Scr_RaiseRuntimeError(ScrCodePos pos, int entryIndex, const char *message)
{
    const ScrVmState &vm = g_scrVm;
    snprintf(s_lastRuntimeError, sizeof s_lastRuntimeError, "%s", message);
    if (!vm.debug && !vm.terminal)
        return;
    const bool loud = vm.developer || vm.terminal;
    Scr_PrintRuntimeError(loud ? CON_CHANNEL_PARSERSCRIPT : CON_CHANNEL_LOGFILE_ONLY, pos, entryIndex, message);
    if (loud)
        Com_Error(vm.terminal ? ERR_SCRIPT_DROP : ERR_SCRIPT, "\x15script runtime error\n(see console for details)\n%s%s%s",
                  message, "", "");
}

static const char *Scr_ValueKindName(const ScrValue *v)
{
    if (v->type == SCR_OBJECT)
        return Scr_TypeName(Scr_ObjectType(static_cast<ScrVarId>(v->u.u)));
    return Scr_TypeName(v->type);
}

// ---------------------------------------------------------------------------
// Calls

static const char *const SCR_STACK_OVERFLOW = "script stack overflow (too many embedded function calls)";

// The call-depth limit, and the callee's recorded stack need against the room
// left: nested calls can never run the value stack over.
static bool Scr_CallFits(ScrCodePos function)
{
    const ScrVmState &vm = g_scrVm;
    if (vm.depth >= SCR_VM_CALL_DEPTH_LIMIT)
        return false;
    return vm.top + Scr_FunctionStackNeed(function) < vm.stack + SCR_VM_STACK_SIZE - 1;
}

static void Scr_EnterFunction(ScrCodePos function, ScrVarId thread, const uint8_t *returnPc)
{
    ScrVmState &vm = g_scrVm;
    vm.frames[vm.depth].pos = Scr_CodeOffset(returnPc);
    vm.frames[vm.depth].localCount = static_cast<uint16_t>(vm.localCount);
    ++vm.depth;
    vm.frames[vm.depth].thread = thread;
    vm.localCount = 0;
    vm.thread = thread;
    vm.pc = Scr_CodePointer(function);
}

// A script call: self is the callee's self with its reference.
static void Scr_CallFunction(ScrCodePos function, ScrVarId self, const uint8_t *returnPc)
{
    ScrVmState &vm = g_scrVm;
    const ScrVarId thread = Scr_NewObject(SCR_CHILD_THREAD, self, vm.thread);
    Scr_EnterFunction(function, thread, returnPc);
}

static void Scr_StartScriptThread(ScrCodePos function, ScrVarId self, int argCount, const uint8_t *returnPc)
{
    ScrVmState &vm = g_scrVm;
    const ScrVarId thread = Scr_NewObject(SCR_THREAD, self, 0);
    ScrVmFrame &f = vm.frames[vm.depth];
    f.startTop = vm.startTop;
    vm.startTop = vm.top - argCount;
    f.top = vm.startTop;
    Scr_LendSlot(vm.startTop);
    ++vm.threadNesting;
    Scr_EnterFunction(function, thread, returnPc);
}

static inline ScrVarId Scr_CurrentSelf()
{
    return g_scrObjects[g_scrVm.thread].kindData;
}

// Self as the owner of a field: an array self (or any kind from the array on)
// is the error "%s is not an object".
static ScrVarId Scr_SelfObject()
{
    const ScrVarId self = Scr_CurrentSelf();
    if (Scr_ObjectType(self) >= SCR_ARRAY)
        Scr_Error("%s is not an object", Scr_TypeName(Scr_ObjectType(self)));
    return self;
}

// The owner of a level, anim, self or object field opcode, given as its place
// in its group of four; the object form keeps the object selected before.
static void Scr_SelectFieldOwner(int form)
{
    static_assert(ScrOp_PushAnimField == ScrOp_PushLevelField + 1 && ScrOp_PushSelfField == ScrOp_PushLevelField + 2 &&
                      ScrOp_PushObjectField == ScrOp_PushLevelField + 3,
                  "push field forms: level, anim, self, object");
    static_assert(ScrOp_RefAnimField == ScrOp_RefLevelField + 1 && ScrOp_RefSelfField == ScrOp_RefLevelField + 2 &&
                      ScrOp_RefObjectField == ScrOp_RefLevelField + 3,
                  "reference field forms: level, anim, self, object");
    ScrVmState &vm = g_scrVm;
    if (form == 0)
        vm.currentObject = vm.levelObject;
    else if (form == 1)
        vm.currentObject = vm.animObject;
    else if (form == 2)
        vm.currentObject = Scr_SelfObject();
}

static void Scr_PopAndRelease(int count)
{
    ScrVmState &vm = g_scrVm;
    for (int i = 0; i < count; ++i)
    {
        Scr_ReleaseValue(*vm.top);
        --vm.top;
    }
}

// Pops and releases down to the slot of kind `kind`, which stays on top.
static void Scr_PopDownTo(int kind)
{
    ScrVmState &vm = g_scrVm;
    while (vm.top->type != kind && vm.top > vm.stack)
    {
        Scr_ReleaseValue(*vm.top);
        --vm.top;
    }
}

// ---------------------------------------------------------------------------
// Built-in calls

static void Scr_CallBuiltin(int argCount, int index, bool method)
{
    ScrVmState &vm = g_scrVm;
    vm.paramCount = argCount;
    vm.frames[vm.depth].pos = Scr_CodeOffset(vm.pc);
    const ScrBuiltinCall call = index < s_builtinCallCount ? s_builtinCalls[index] : ScrBuiltinCall{nullptr, nullptr};
    if (!method)
    {
        vm.paramTop = vm.top;
        if (call.function)
            call.function();
    }
    else
    {
        vm.paramTop = vm.top - 1;
        const ScrValue object = *vm.top;
        if (object.type != SCR_OBJECT || Scr_ObjectType(static_cast<ScrVarId>(object.u.u)) != SCR_ENTITY)
        {
            const char *kind = Scr_ValueKindName(&object);
            char text[SCR_VM_ERROR_BUFFER];
            snprintf(text, sizeof text, "%s is not an entity", kind);
            Scr_ReleaseValue(object);
            vm.top->type = SCR_UNDEFINED;
            Scr_ThrowErrorNoParam(text);
            return;
        }
        const ScrVarId id = static_cast<ScrVarId>(object.u.u);
        const uint32_t entityRef = ((g_scrObjects[id].typeWord >> 8) << 16) | g_scrObjects[id].kindData;
        Scr_ReleaseObjectRef(id);
        vm.top->type = SCR_UNDEFINED;
        if (call.method)
            call.method(entityRef);
    }
    Scr_ForceLoopClockRead();
    vm.pc = Scr_CodePointer(vm.frames[vm.depth].pos);
    vm.top = vm.paramTop;
    if (vm.paramCount)
    {
        Scr_DropParams();
        vm.top = vm.paramTop;
    }
    if (vm.pushedCount == 0)
    {
        ++vm.top;
        vm.top->type = SCR_UNDEFINED;
    }
    else
    {
        vm.pushedCount = 0;
    }
}

// ---------------------------------------------------------------------------
// Switch

static bool Scr_SwitchKey(ScrValue *v, uint32_t *key)
{
    if (v->type == SCR_STRING)
    {
        *key = v->u.u;
        Scr_ReleaseString(static_cast<ScrStringId>(v->u.u));
        v->type = SCR_UNDEFINED;
        return true;
    }
    if (v->type == SCR_INT)
    {
        if (v->u.i < SCR_MIN_ARRAY_INDEX || v->u.i > SCR_MAX_ARRAY_INDEX)
        {
            Scr_Error("switch index %d out of range", v->u.i);
            return false;
        }
        *key = Scr_IntKeyName(v->u.i);
        return true;
    }
    Scr_Error("cannot switch on %s", Scr_TypeName(v->type));
    return false;
}

// The target of a switch table for a key; key 0 looks only for the default.
static const uint8_t *Scr_SwitchTarget(const uint8_t *table, uint32_t key, bool matchKey)
{
    const uint16_t n = Scr_ReadCodeU16(table);
    const uint8_t *entry = table + 2;
    uint32_t lastKey = 1;
    for (int i = 0; i < n; ++i, entry += 8)
    {
        lastKey = Scr_ReadCodeU32(entry);
        if (matchKey && lastKey == key)
            return Scr_CodePointer(Scr_ReadCodeU32(entry + 4));
    }
    if (n && lastKey == 0)
        return Scr_CodePointer(Scr_ReadCodeU32(entry - 4));
    return entry;
}

// ---------------------------------------------------------------------------
// Error recovery: the failing instruction is completed in a neutral way so the
// stack stays consistent, and execution goes on after it.

static void Scr_ErrorRecovery()
{
    ScrVmState &vm = g_scrVm;
    const int op = vm.opcode;
    int blamed = vm.blamed;
    if ((op >= ScrOp_RefLocal0Element && op <= ScrOp_ClearElement) || op == ScrOp_RefLocalByName)
    {
        if (blamed < 0)
            blamed = 1;
    }
    else if (op == ScrOp_PushSelfField || op == ScrOp_PushObjectField || op == ScrOp_ClearObjectField ||
             op == ScrOp_SetRef || op == ScrOp_SetSelfField || op == ScrOp_Increment || op == ScrOp_Decrement)
    {
        blamed = 0;
    }
    else if (op >= ScrOp_CallBuiltin0 && op <= ScrOp_CallBuiltin)
    {
        if (blamed > 0)
            blamed = vm.paramCount - blamed + 1;
    }
    else if (op >= ScrOp_CallBuiltinMethod0 && op <= ScrOp_CallBuiltinMethod)
    {
        if (blamed > 0)
            blamed = vm.paramCount - blamed + 2;
        else if (blamed < 0)
            blamed = 1;
    }
    Scr_RaiseRuntimeError(Scr_CodeOffset(vm.pc), blamed, vm.pendingError ? vm.pendingError : "");
    vm.pendingError = nullptr;
    vm.blamed = -1;

    const uint8_t *operands = vm.opPos;
    if (op < ScrOp_Count)
        vm.pc = operands + g_scrOperandSize[op];
    switch (op)
    {
    case ScrOp_PushLocalElement:
    case ScrOp_PushElement:
        vm.top->type = SCR_UNDEFINED;
        break;
    case ScrOp_RefLocal0Element:
    case ScrOp_RefLocalElement:
    case ScrOp_RefElement:
    case ScrOp_RefLocalByName:
        Scr_ClearVariableValue(vm.scratch);
        vm.target = vm.scratch;
        vm.fieldMark = false;
        if (op != ScrOp_RefLocalByName)
            Scr_PopAndRelease(1);
        break;
    case ScrOp_ClearElement:
    case ScrOp_Wait:
        Scr_PopAndRelease(1);
        break;
    case ScrOp_SelectSelf:
        vm.currentObject = Scr_ScratchObject();
        break;
    case ScrOp_PushSelfField:
    case ScrOp_PushObjectField:
        vm.top->type = SCR_UNDEFINED;
        break;
    case ScrOp_RefSelfField:
    case ScrOp_RefObjectField:
        Scr_ClearVariableValue(vm.scratch);
        vm.target = vm.scratch;
        vm.fieldMark = false;
        break;
    case ScrOp_ClearObjectField:
        vm.paramCount = 0;
        break;
    case ScrOp_CheckParamsDone:
        Scr_PopDownTo(SCR_PRECODEPOS);
        vm.top->type = SCR_CODEPOS;
        break;
    case ScrOp_SetRef:
    case ScrOp_SetSelfField:
        Scr_PopAndRelease(1);
        vm.paramCount = 0;
        break;
    case ScrOp_CallBuiltin0:
    case ScrOp_CallBuiltin1:
    case ScrOp_CallBuiltin2:
    case ScrOp_CallBuiltin3:
    case ScrOp_CallBuiltin4:
    case ScrOp_CallBuiltin5:
    case ScrOp_CallBuiltin:
    case ScrOp_CallBuiltinMethod0:
    case ScrOp_CallBuiltinMethod1:
    case ScrOp_CallBuiltinMethod2:
    case ScrOp_CallBuiltinMethod3:
    case ScrOp_CallBuiltinMethod4:
    case ScrOp_CallBuiltinMethod5:
    case ScrOp_CallBuiltinMethod:
        Scr_DropParams();
        // A value the handler pushed before it failed is not its result.
        for (; vm.pushedCount > 0; --vm.pushedCount)
        {
            Scr_ReleaseValue(*vm.paramTop);
            --vm.paramTop;
        }
        vm.top = vm.paramTop + 1;
        vm.top->type = SCR_UNDEFINED;
        vm.pushedCount = 0;
        break;
    case ScrOp_CallNoArgs:
    case ScrOp_Call:
    case ScrOp_CallPointer:
    case ScrOp_CallMethod:
    case ScrOp_CallMethodPointer:
        Scr_PopDownTo(SCR_PRECODEPOS);
        vm.top->type = SCR_UNDEFINED;
        break;
    case ScrOp_Thread:
    case ScrOp_ThreadPointer:
    case ScrOp_MethodThread:
    case ScrOp_MethodThreadPointer: {
        const uint32_t k = Scr_ReadCodeU32(operands + (op == ScrOp_Thread || op == ScrOp_MethodThread ? 4 : 0));
        Scr_PopAndRelease(static_cast<int>(k));
        ++vm.top;
        vm.top->type = SCR_UNDEFINED;
        break;
    }
    case ScrOp_SelectTopObject:
        vm.currentObject = Scr_ScratchObject();
        --vm.top;
        break;
    case ScrOp_SelectLocalObject:
        vm.currentObject = Scr_ScratchObject();
        break;
    case ScrOp_JumpIfFalse:
    case ScrOp_JumpIfTrue:
    case ScrOp_JumpIfFalseKeep:
    case ScrOp_JumpIfTrueKeep:
        --vm.top;
        break;
    case ScrOp_JumpBack:
        vm.pc = operands + 2 - Scr_ReadCodeU16(operands);
        break;
    case ScrOp_WaitTillMatch:
    case ScrOp_WaitTill:
    case ScrOp_EndOn:
        Scr_PopAndRelease(2);
        break;
    case ScrOp_Notify:
        Scr_PopDownTo(SCR_PRECODEPOS);
        --vm.top;
        break;
    case ScrOp_Switch: {
        const uint8_t *table = operands + 4 + Scr_ReadCodeI32(operands);
        vm.pc = Scr_SwitchTarget(table, 0, false);
        Scr_PopAndRelease(1);
        break;
    }
    default:
        if (op >= ScrOp_BitOr && op <= ScrOp_Modulus)
            --vm.top;
        break;
    }
}

// ---------------------------------------------------------------------------
// Dispatch loop

// Ends every function of the running thread after the infinite-loop stop;
// returns with the thread at its root's return slot, ready to leave.
static void Scr_KillRunningThread()
{
    ScrVmState &vm = g_scrVm;
    for (;;)
    {
        const ScrVarId parent = Scr_ParentThread(vm.thread);
        Scr_KillThreadObject(vm.thread);
        vm.localTop -= vm.localCount;
        Scr_PopDownTo(SCR_CODEPOS);
        --vm.depth;
        if (!parent)
        {
            (vm.top + 1)->type = SCR_UNDEFINED;
            return;
        }
        Scr_ReleaseObjectRef(vm.thread);
        vm.pc = Scr_CodePointer(vm.frames[vm.depth].pos);
        vm.localCount = vm.frames[vm.depth].localCount;
        vm.thread = parent;
        --vm.top;
    }
}

static void Scr_PrintCallStack(int channel)
{
    const ScrVmState &vm = g_scrVm;
    Scr_PrintCodePos(channel, Scr_CodeOffset(vm.pc), 0);
    for (int d = vm.depth - 1; d >= 1; --d)
    {
        Com_PrintChannel(channel, "called from:\n");
        Scr_PrintCodePos(channel, vm.frames[d].pos, vm.frames[d].thread == 0 ? 1 : 0);
    }
    Com_PrintChannel(channel, "started from:\n");
    Scr_PrintCodePos(channel, vm.frames[0].pos, 1);
}

// The infinite-loop check, at backward jumps and at calls past the depth
// limit (a recursion in two branches overflows at every level and would run
// about 2^31 calls without a backward jump). Once the thread has run 2.5 s
// since the last wait: during the level's start a warning; otherwise the
// running thread is ended (true: it is ready to leave), or in developer mode
// a terminal error.
static bool Scr_RunawayThreadKilled()
{
    ScrVmState &vm = g_scrVm;
    if (Sys_MsecDiff(Sys_ElapsedMsec(), vm.lastWaitTime) < SCR_VM_LOOP_TIMEOUT_MSEC)
        return false;
    if (vm.levelStartup)
    {
        Com_PrintWarningChannel(CON_CHANNEL_PARSERSCRIPT, "script runtime warning: potential infinite loop in script.\n");
        Scr_PrintCallStack(CON_CHANNEL_PARSERSCRIPT);
        Scr_ResetLoopTimer();
        return false;
    }
    if (!vm.developer)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT,
                              "script runtime error: potential infinite loop in script - killing thread.\n");
        Scr_PrintCallStack(CON_CHANNEL_PARSERSCRIPT);
        Scr_ResetLoopTimer();
        Scr_KillRunningThread();
        return true;
    }
    Scr_PrintScriptThreads();
    vm.terminal = true;
    Scr_ThrowError("potential infinite loop in script");
    return false;
}

// The thread leaves the interpreter (finished or suspended). Returns true
// when the run ends; otherwise its starter continues.
static bool Scr_LeaveThread(bool keepResult)
{
    ScrVmState &vm = g_scrVm;
    if (!keepResult)
        (vm.startTop + 1)->type = SCR_UNDEFINED;
    if (vm.threadNesting == 0)
        return true;
    --vm.threadNesting;
    Scr_ReleaseObjectRef(vm.thread);
    const ScrVmFrame &f = vm.frames[vm.depth];
    vm.pc = Scr_CodePointer(f.pos);
    vm.thread = f.thread;
    vm.localCount = f.localCount;
    vm.top = f.top;
    vm.startTop = f.startTop;
    Scr_ReturnLentSlot();
    ++vm.top;
    return false;
}

static inline void Scr_Push(const ScrValue &v)
{
    *++g_scrVm.top = v;
}

// The hot local-variable paths, with the counted kinds left to the general code.
static inline void Scr_PushVariable(ScrVarId id)
{
    const ScrChildEntry &c = g_scrChildren[id];
    ScrValue *t = ++g_scrVm.top;
    t->u = c.value;
    t->type = static_cast<int32_t>(c.typeWord & SCR_VAR_TYPE_MASK);
    if (Scr_IsCountedKind(t->type))
        Scr_AddRefToValue(t->type, t->u);
}

static inline void Scr_StoreVariable(ScrVarId id, const ScrValue *value)
{
    ScrChildEntry &c = g_scrChildren[id];
    if (!Scr_IsCountedKind(static_cast<int>(c.typeWord & SCR_VAR_TYPE_MASK)))
    {
        c.value = value->u;
        c.typeWord = (c.typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(value->type);
        return;
    }
    Scr_AssignVariable(id, value);
}

static inline void Scr_PushInt(int32_t i)
{
    ScrValue *t = ++g_scrVm.top;
    t->u.i = i;
    t->type = SCR_INT;
}

// +, -, * and < of two ints in place (the arithmetic wraps, done unsigned);
// every other pair of kinds through the operator table.
template <int OP>
static inline void Scr_BinaryOperatorInline()
{
    ScrVmState &vm = g_scrVm;
    ScrValue *left = vm.top - 1;
    if (vm.top->type == SCR_INT && left->type == SCR_INT)
    {
        if constexpr (OP == ScrOp_Add)
            left->u.u += vm.top->u.u;
        else if constexpr (OP == ScrOp_Subtract)
            left->u.u -= vm.top->u.u;
        else if constexpr (OP == ScrOp_Multiply)
            left->u.u *= vm.top->u.u;
        else
        {
            static_assert(OP == ScrOp_Less, "inline operators: +, -, *, <");
            left->u.i = left->u.i < vm.top->u.i;
        }
    }
    else
    {
        Scr_ApplyBinaryOperator(OP, left, vm.top);
    }
    --vm.top;
}

// What an instruction run outside the loop tells it.
enum ScrStep
{
    SCR_STEP_NEXT,  // go on at vm.pc
    SCR_STEP_LEAVE, // the run ends with the current thread
    SCR_STEP_HALT,  // the run ends with no thread
};

// One instruction of any kind, on the machine record: vm.pc lies just after
// its opcode, vm.opcode and vm.opPos are set, vm.top is the stack top. The
// loop runs the common instructions inline and every other one here.
static ScrStep Scr_ExecuteSlowOp(int op)
{
    ScrVmState &vm = g_scrVm;
    switch (op)
    {
    case ScrOp_End:
    case ScrOp_Return: {
        const ScrVarId parent = Scr_ParentThread(vm.thread);
        Scr_KillThreadObject(vm.thread);
        vm.localTop -= vm.localCount;
        ScrValue result{{0}, SCR_UNDEFINED};
        if (op == ScrOp_Return)
        {
            result = *vm.top;
            --vm.top;
        }
        Scr_PopDownTo(SCR_CODEPOS);
        --vm.depth;
        if (parent)
        {
            *vm.top = result;
            Scr_ReleaseObjectRef(vm.thread);
            vm.pc = Scr_CodePointer(vm.frames[vm.depth].pos);
            vm.localCount = vm.frames[vm.depth].localCount;
            vm.thread = parent;
            break;
        }
        *(vm.top + 1) = result;
        if (Scr_LeaveThread(true))
            return SCR_STEP_LEAVE;
        break;
    }
    case ScrOp_PushUndefined:
        (++vm.top)->type = SCR_UNDEFINED;
        break;
    case ScrOp_PushZero:
        Scr_PushInt(0);
        break;
    case ScrOp_PushByte:
        Scr_PushInt(*vm.pc++);
        break;
    case ScrOp_PushNegByte:
        Scr_PushInt(-static_cast<int>(*vm.pc++));
        break;
    case ScrOp_PushUShort:
        Scr_PushInt(Scr_ReadCodeU16(vm.pc));
        vm.pc += 2;
        break;
    case ScrOp_PushNegUShort:
        Scr_PushInt(-static_cast<int>(Scr_ReadCodeU16(vm.pc)));
        vm.pc += 2;
        break;
    case ScrOp_PushInt:
        Scr_PushInt(Scr_ReadCodeI32(vm.pc));
        vm.pc += 4;
        break;
    case ScrOp_PushFloat: {
        ScrValue *t = ++vm.top;
        t->u.f = Scr_ReadCodeF32(vm.pc);
        t->type = SCR_FLOAT;
        vm.pc += 4;
        break;
    }
    case ScrOp_PushString:
    case ScrOp_PushLocString: {
        const ScrStringId s = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        Scr_AddStringRef(s);
        ScrValue *t = ++vm.top;
        t->u.u = s;
        t->type = op == ScrOp_PushString ? SCR_STRING : SCR_LOCALIZED_STRING;
        break;
    }
    case ScrOp_PushVector: {
        ScrValue *t = ++vm.top;
        t->u.u = SCR_CONST_VECTOR_BIT | Scr_CodeOffset(vm.pc);
        t->type = SCR_VECTOR;
        vm.pc += 12;
        break;
    }
    case ScrOp_SelectLevel:
        vm.currentObject = vm.levelObject;
        break;
    case ScrOp_SelectAnim:
        vm.currentObject = vm.animObject;
        break;
    case ScrOp_PushSelf: {
        const ScrVarId self = Scr_CurrentSelf();
        Scr_AddRefToObject(self);
        Scr_Push(ScrValue{{self}, SCR_OBJECT});
        break;
    }
    case ScrOp_PushLevel:
    case ScrOp_PushAnim: {
        const ScrVarId object = op == ScrOp_PushLevel ? vm.levelObject : vm.animObject;
        Scr_AddRefToObject(object);
        Scr_Push(ScrValue{{object}, SCR_OBJECT});
        break;
    }
    case ScrOp_PushGame:
        if (vm.gameVariable)
            Scr_Push(Scr_ReadVariable(vm.gameVariable));
        else
            (++vm.top)->type = SCR_UNDEFINED;
        break;
    case ScrOp_PushAnimation:
        Scr_Push(ScrValue{{Scr_ReadCodeU32(Scr_ArenaBytes(vm.pc))}, SCR_ANIMATION});
        vm.pc += 4;
        break;
    case ScrOp_RefGame:
        vm.target = vm.gameVariable ? vm.gameVariable : vm.scratch;
        vm.fieldMark = false;
        break;
    case ScrOp_PushFunction:
        Scr_Push(ScrValue{{Scr_ReadCodeU32(Scr_ArenaBytes(vm.pc))}, SCR_FUNCTION});
        vm.pc += 4;
        break;
    case ScrOp_PushNewArray:
        Scr_Push(ScrValue{{Scr_NewArray()}, SCR_OBJECT});
        break;
    case ScrOp_SelectSelf:
        vm.currentObject = Scr_SelfObject();
        break;

    // Locals
    case ScrOp_DeclareLocal:
    case ScrOp_DeclareParam: {
        const ScrVarName name = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        if (vm.localTop >= SCR_VM_LOCAL_STACK_SIZE)
            Scr_ThrowTerminalError("exceeded maximum number of script variables");
        Scr_PushLocalId(Scr_NewVariable(vm.thread, name));
        ++vm.localCount;
        if (op == ScrOp_DeclareParam && vm.top->type != SCR_PRECODEPOS)
        {
            Scr_AssignVariable(Scr_LocalId(0), vm.top);
            --vm.top;
        }
        break;
    }
    case ScrOp_DropLocals: {
        const int k = *vm.pc++;
        for (int i = 0; i < k && vm.localCount > 0; ++i)
        {
            Scr_RemoveChild(vm.thread, vm.localIds[--vm.localTop]);
            --vm.localCount;
        }
        break;
    }
    case ScrOp_PushLocal0:
    case ScrOp_PushLocal1:
    case ScrOp_PushLocal2:
    case ScrOp_PushLocal3:
    case ScrOp_PushLocal4:
    case ScrOp_PushLocal5:
        Scr_PushVariable(Scr_LocalId(op - ScrOp_PushLocal0));
        break;
    case ScrOp_PushLocal:
        Scr_PushVariable(Scr_LocalId(*vm.pc++));
        break;
    case ScrOp_PushLocalElement:
    case ScrOp_PushElement: {
        if (op == ScrOp_PushLocalElement)
            Scr_Push(Scr_ReadVariable(Scr_LocalId(*vm.pc++)));
        ScrValue *container = vm.top;
        --vm.top;
        Scr_EvalArrayRead(container, vm.top);
        *vm.top = *container;
        break;
    }
    case ScrOp_RefLocal0Element:
    case ScrOp_RefLocalElement:
    case ScrOp_RefElement: {
        ScrVarId slot = vm.target;
        if (op == ScrOp_RefLocal0Element)
            slot = Scr_LocalId(0);
        else if (op == ScrOp_RefLocalElement)
            slot = Scr_LocalId(*vm.pc++);
        const ScrVarId array = Scr_ArrayObjectForWrite(slot);
        vm.currentObject = array;
        ScrVarName name = 0;
        if (vm.top->type == SCR_INT)
        {
            if (vm.top->u.i < SCR_MIN_ARRAY_INDEX || vm.top->u.i > SCR_MAX_ARRAY_INDEX)
                Scr_Error("array index %d out of range", vm.top->u.i);
            name = Scr_IntKeyName(vm.top->u.i);
        }
        else if (vm.top->type == SCR_STRING)
        {
            name = vm.top->u.u;
        }
        else
        {
            Scr_Error("%s is not an array index", Scr_TypeName(vm.top->type));
        }
        vm.target = Scr_GetOrCreateVariable(array, name);
        vm.fieldMark = false;
        Scr_PopAndRelease(1);
        break;
    }
    case ScrOp_ClearElement:
        Scr_ClearArrayEntry(vm.target, vm.top);
        --vm.top;
        break;

    // Fields
    case ScrOp_PushLevelField:
    case ScrOp_PushAnimField:
    case ScrOp_PushSelfField:
    case ScrOp_PushObjectField: {
        const ScrVarName name = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        (++vm.top)->type = SCR_UNDEFINED;
        Scr_SelectFieldOwner(op - ScrOp_PushLevelField);
        *vm.top = Scr_ReadField(vm.currentObject, name);
        break;
    }
    case ScrOp_RefLevelField:
    case ScrOp_RefAnimField:
    case ScrOp_RefSelfField:
    case ScrOp_RefObjectField: {
        const ScrVarName name = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        Scr_SelectFieldOwner(op - ScrOp_RefLevelField);
        vm.target = Scr_FieldVariableForWrite(vm.currentObject, name);
        // No slot means the entity's game field, which takes undefined too.
        vm.fieldMark = vm.target != 0;
        break;
    }
    case ScrOp_ClearObjectField: {
        const ScrVarName name = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        Scr_ClearField(vm.currentObject, name);
        break;
    }
    case ScrOp_SetLevelField:
    case ScrOp_SetAnimField: {
        const ScrVarName name = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        const ScrVarId object = op == ScrOp_SetLevelField ? vm.levelObject : vm.animObject;
        Scr_AssignVariable(Scr_GetOrCreateVariable(object, name), vm.top);
        --vm.top;
        break;
    }
    case ScrOp_SetSelfField:
    case ScrOp_SetRef: {
        if (op == ScrOp_SetSelfField)
        {
            const ScrVarName name = Scr_ReadCodeU16(vm.pc);
            vm.pc += 2;
            const ScrVarId self = Scr_SelfObject();
            vm.currentObject = self;
            vm.target = Scr_FieldVariableForWrite(self, name);
            vm.fieldMark = vm.target != 0;
        }
        if (vm.fieldMark && vm.top->type == SCR_UNDEFINED)
        {
            if (vm.target)
                Scr_RemoveChild(vm.currentObject, vm.target);
            vm.target = 0;
        }
        else if (vm.target)
        {
            Scr_StoreVariable(vm.target, vm.top);
        }
        else if (!Scr_AssignPendingEntityField(vm.top))
        {
            Scr_ReleaseValue(*vm.top);
        }
        --vm.top;
        break;
    }
    case ScrOp_SelectTopObject:
        vm.currentObject = Scr_ObjectForFieldAccess(vm.top, vm.scratch);
        --vm.top;
        break;
    case ScrOp_SelectLocalObject:
        vm.currentObject = Scr_ToFieldObject(Scr_LocalId(*vm.pc));
        ++vm.pc;
        break;

    // Parameters
    case ScrOp_TakeParam0:
    case ScrOp_TakeParam: {
        const int i = op == ScrOp_TakeParam ? *vm.pc++ : 0;
        if (vm.top->type != SCR_PRECODEPOS)
        {
            Scr_AssignVariable(Scr_LocalId(i), vm.top);
            --vm.top;
        }
        break;
    }
    case ScrOp_TakeWaitArg: {
        const int i = *vm.pc++;
        if (vm.top->type != SCR_CODEPOS)
        {
            Scr_AssignVariable(Scr_LocalId(i), vm.top);
            --vm.top;
        }
        else
        {
            Scr_ClearVariableValue(Scr_LocalId(i));
        }
        break;
    }
    case ScrOp_DropWaitArgs:
        Scr_PopDownTo(SCR_CODEPOS);
        break;
    case ScrOp_CheckParamsDone:
        if (vm.top->type != SCR_PRECODEPOS)
            Scr_ThrowError("function called with too many parameters");
        vm.top->type = SCR_CODEPOS;
        break;
    case ScrOp_RefLocal0:
    case ScrOp_RefLocal:
        vm.target = Scr_LocalId(op == ScrOp_RefLocal ? *vm.pc++ : 0);
        vm.fieldMark = false;
        break;
    case ScrOp_SetLocal0:
    case ScrOp_SetLocal:
        Scr_StoreVariable(Scr_LocalId(op == ScrOp_SetLocal ? *vm.pc++ : 0), vm.top);
        --vm.top;
        break;

    // Built-ins
    case ScrOp_CallBuiltin0:
    case ScrOp_CallBuiltin1:
    case ScrOp_CallBuiltin2:
    case ScrOp_CallBuiltin3:
    case ScrOp_CallBuiltin4:
    case ScrOp_CallBuiltin5:
    case ScrOp_CallBuiltin:
    case ScrOp_CallBuiltinMethod0:
    case ScrOp_CallBuiltinMethod1:
    case ScrOp_CallBuiltinMethod2:
    case ScrOp_CallBuiltinMethod3:
    case ScrOp_CallBuiltinMethod4:
    case ScrOp_CallBuiltinMethod5:
    case ScrOp_CallBuiltinMethod: {
        // Each group: six forms for 0..5 arguments, then the form with a
        // u8 argument count before the index.
        static_assert(ScrOp_CallBuiltin == ScrOp_CallBuiltin0 + 6 && ScrOp_CallBuiltinMethod0 == ScrOp_CallBuiltin + 1 &&
                          ScrOp_CallBuiltinMethod == ScrOp_CallBuiltinMethod0 + 6,
                      "built-in call forms");
        const bool method = op >= ScrOp_CallBuiltinMethod0;
        int k = op - (method ? ScrOp_CallBuiltinMethod0 : ScrOp_CallBuiltin0);
        if (k == 6)
            k = *vm.pc++;
        const int index = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        Scr_CallBuiltin(k, index, method);
        break;
    }

    // Waits: the thread is archived and leaves.
    case ScrOp_Wait:
    case ScrOp_WaitTillFrameEnd:
    case ScrOp_WaitTillMatch:
    case ScrOp_WaitTill:
        if (op == ScrOp_Wait)
            Scr_OpWait();
        else if (op == ScrOp_WaitTillFrameEnd)
            Scr_OpWaitTillFrameEnd();
        else
            Scr_OpWaitTill();
        if (Scr_LeaveThread(false))
            return SCR_STEP_LEAVE;
        break;
    case ScrOp_Notify:
        Scr_OpNotify();
        break;
    case ScrOp_EndOn:
        Scr_OpEndOn();
        break;
    case ScrOp_PushArgMark:
    case ScrOp_PushNotifyMark:
        (++vm.top)->type = SCR_PRECODEPOS;
        break;

    // Script calls
    case ScrOp_CallNoArgs:
    case ScrOp_Call: {
        if (op == ScrOp_CallNoArgs)
            (++vm.top)->type = SCR_PRECODEPOS;
        const ScrCodePos f = Scr_ReadCodeU32(Scr_ArenaBytes(vm.pc));
        if (!Scr_CallFits(f))
        {
            if (Scr_RunawayThreadKilled())
                return Scr_LeaveThread(false) ? SCR_STEP_LEAVE : SCR_STEP_NEXT;
            Scr_ThrowError(SCR_STACK_OVERFLOW);
        }
        const ScrVarId self = Scr_CurrentSelf();
        Scr_AddRefToObject(self);
        Scr_CallFunction(f, self, vm.pc + 4);
        break;
    }
    case ScrOp_CallPointer:
    case ScrOp_CallMethodPointer:
    case ScrOp_CallMethod: {
        ScrCodePos f;
        ScrValue *objectSlot = vm.top;
        if (op == ScrOp_CallMethod)
        {
            f = Scr_ReadCodeU32(Scr_ArenaBytes(vm.pc));
        }
        else
        {
            if (vm.top->type != SCR_FUNCTION)
                Scr_Error("%s is not a function pointer", Scr_ValueKindName(vm.top));
            f = vm.top->u.u;
            objectSlot = vm.top - 1;
        }
        ScrVarId self;
        if (op == ScrOp_CallPointer)
        {
            self = Scr_CurrentSelf();
            if (!Scr_CallFits(f))
                Scr_ParamError(0, "%s", SCR_STACK_OVERFLOW);
            Scr_AddRefToObject(self);
            --vm.top;
        }
        else
        {
            if (objectSlot->type != SCR_OBJECT)
                Scr_ParamError(op == ScrOp_CallMethod ? 0 : 1, "%s is not an object", Scr_TypeName(objectSlot->type));
            if (!Scr_CallFits(f))
                Scr_ParamError(0, "%s", SCR_STACK_OVERFLOW);
            self = static_cast<ScrVarId>(objectSlot->u.u);
            vm.top = objectSlot - 1;
        }
        Scr_CallFunction(f, self, vm.pc + (op == ScrOp_CallMethod ? 4 : 0));
        break;
    }
    case ScrOp_Thread:
    case ScrOp_ThreadPointer:
    case ScrOp_MethodThread:
    case ScrOp_MethodThreadPointer: {
        ScrCodePos f = 0;
        int k;
        const uint8_t *next;
        if (op == ScrOp_Thread || op == ScrOp_MethodThread)
        {
            f = Scr_ReadCodeU32(Scr_ArenaBytes(vm.pc));
            k = static_cast<int>(Scr_ReadCodeU32(vm.pc + 4));
            next = vm.pc + 8;
        }
        else
        {
            k = static_cast<int>(Scr_ReadCodeU32(vm.pc));
            next = vm.pc + 4;
            const ScrValue fn = *vm.top;
            --vm.top;
            if (fn.type != SCR_FUNCTION)
            {
                Scr_ReleaseValue(fn);
                if (op == ScrOp_MethodThreadPointer)
                    Scr_PopAndRelease(1);
                Scr_Error("%s is not a function pointer", Scr_TypeName(fn.type));
            }
            f = fn.u.u;
        }
        ScrVarId self;
        if (op == ScrOp_MethodThread || op == ScrOp_MethodThreadPointer)
        {
            const ScrValue object = *vm.top;
            --vm.top;
            if (object.type != SCR_OBJECT)
            {
                Scr_ReleaseValue(object);
                Scr_ParamError(0, "%s is not an object", Scr_TypeName(object.type));
            }
            self = static_cast<ScrVarId>(object.u.u);
            if (!Scr_CallFits(f))
            {
                Scr_ReleaseObjectRef(self);
                Scr_ParamError(0, "%s", SCR_STACK_OVERFLOW);
            }
        }
        else
        {
            if (!Scr_CallFits(f))
            {
                if (op == ScrOp_ThreadPointer)
                    Scr_ParamError(0, "%s", SCR_STACK_OVERFLOW);
                Scr_ThrowError(SCR_STACK_OVERFLOW);
            }
            self = Scr_CurrentSelf();
            Scr_AddRefToObject(self);
        }
        Scr_StartScriptThread(f, self, k, next);
        break;
    }
    case ScrOp_Pop:
        Scr_ReleaseValue(*vm.top);
        --vm.top;
        break;

    // Conditions and jumps
    case ScrOp_CastBool:
        Scr_CastToBool(vm.top);
        break;
    case ScrOp_Not:
        Scr_CastToBool(vm.top);
        vm.top->u.i = vm.top->u.i == 0;
        break;
    case ScrOp_Complement:
        Scr_BitNotOperator(vm.top);
        break;
    case ScrOp_JumpIfFalse:
    case ScrOp_JumpIfTrue: {
        if (vm.top->type != SCR_INT)
            Scr_CastToBool(vm.top);
        const bool value = vm.top->u.i != 0;
        --vm.top;
        const uint16_t d = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        if (value == (op == ScrOp_JumpIfTrue))
            vm.pc += d;
        break;
    }
    case ScrOp_JumpIfFalseKeep:
    case ScrOp_JumpIfTrueKeep: {
        Scr_CastToBool(vm.top);
        const bool value = vm.top->u.i != 0;
        const uint16_t d = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        if (value == (op == ScrOp_JumpIfTrueKeep))
            vm.pc += d;
        else
            --vm.top;
        break;
    }
    case ScrOp_Jump:
        vm.pc += 4 + Scr_ReadCodeI32(vm.pc);
        break;
    case ScrOp_JumpBack: {
        const uint8_t *target = vm.pc + 2 - Scr_ReadCodeU16(vm.pc);
        if (--vm.loopCheckCountdown > 0) [[likely]]
        {
            vm.pc = target;
            break;
        }
        vm.loopCheckCountdown = SCR_VM_LOOP_CHECK_INTERVAL;
        if (Scr_RunawayThreadKilled())
            return Scr_LeaveThread(false) ? SCR_STEP_LEAVE : SCR_STEP_NEXT;
        vm.pc = target;
        break;
    }
    case ScrOp_Increment:
    case ScrOp_Decrement: {
        ScrVarId pendingObject;
        ScrVarName pendingName;
        if (!vm.target && Scr_PendingEntityField(&pendingObject, &pendingName))
        {
            // A field of an entity that is no script variable: the game's.
            Scr_Push(Scr_ReadVariableOrEntityField(0));
            if (vm.top->type != SCR_INT)
            {
                Scr_ClearPendingEntityField();
                Scr_Error(op == ScrOp_Increment ? "++ must be applied to an int (applied to %s)"
                                                 : "-- must be applied to an int (applied to %s)",
                           Scr_TypeName(vm.top->type));
            }
            vm.top->u.u += op == ScrOp_Increment ? 1u : 0xFFFFFFFFu;
            Scr_AssignPendingEntityField(vm.top);
            --vm.top;
            ++vm.pc; // the ScrOp_SetRef that follows
            break;
        }
        const ScrVarId slot = vm.target ? vm.target : vm.scratch;
        if (Scr_ChildType(slot) == SCR_INT && vm.pc[0] == ScrOp_SetRef)
        {
            g_scrChildren[slot].value.u += op == ScrOp_Increment ? 1u : 0xFFFFFFFFu;
            ++vm.pc; // the ScrOp_SetRef that follows
            break;
        }
        Scr_PushVariable(slot);
        if (vm.top->type != SCR_INT)
            Scr_Error(op == ScrOp_Increment ? "++ must be applied to an int (applied to %s)"
                                             : "-- must be applied to an int (applied to %s)",
                       Scr_TypeName(vm.top->type));
        vm.top->u.u += op == ScrOp_Increment ? 1u : 0xFFFFFFFFu;
        Scr_AssignVariable(vm.target ? vm.target : vm.scratch, vm.top);
        --vm.top;
        ++vm.pc; // the ScrOp_SetRef that follows
        break;
    }

    // Operators, with the all-int cases inline.
    case ScrOp_Add:
        Scr_BinaryOperatorInline<ScrOp_Add>();
        break;
    case ScrOp_Subtract:
        Scr_BinaryOperatorInline<ScrOp_Subtract>();
        break;
    case ScrOp_Multiply:
        Scr_BinaryOperatorInline<ScrOp_Multiply>();
        break;
    case ScrOp_Less:
        Scr_BinaryOperatorInline<ScrOp_Less>();
        break;
    case ScrOp_BitOr:
    case ScrOp_BitXor:
    case ScrOp_BitAnd:
    case ScrOp_Equal:
    case ScrOp_NotEqual:
    case ScrOp_Greater:
    case ScrOp_LessEqual:
    case ScrOp_GreaterEqual:
    case ScrOp_ShiftLeft:
    case ScrOp_ShiftRight:
    case ScrOp_Divide:
    case ScrOp_Modulus:
        Scr_ApplyBinaryOperator(op, vm.top - 1, vm.top);
        --vm.top;
        break;
    case ScrOp_Size:
        Scr_SizeOperator(vm.top);
        break;
    case ScrOp_MakeVector:
        vm.top -= 2;
        Scr_BuildVector(vm.top);
        break;

    // Switch
    case ScrOp_Switch: {
        const uint8_t *table = vm.pc + 4 + Scr_ReadCodeI32(vm.pc);
        uint32_t key = 0;
        Scr_SwitchKey(vm.top, &key);
        --vm.top;
        vm.pc = Scr_SwitchTarget(table, key, true);
        break;
    }
    case ScrOp_EndSwitch:
        vm.pc += 2 + 8 * Scr_ReadCodeU16(vm.pc);
        break;

    // Developer and debugger opcodes
    case ScrOp_Nop:
        break;
    case ScrOp_Halt:
        return SCR_STEP_HALT;
    case ScrOp_PushEntityObject: {
        const uint32_t classNum = Scr_ReadCodeU32(vm.pc);
        const uint32_t entnum = Scr_ReadCodeU32(vm.pc + 4);
        vm.pc += 8;
        const ScrVarId id = classNum < SCR_CLASS_COUNT ? Scr_FindEntityObjectId(static_cast<int>(classNum), static_cast<int>(entnum)) : 0;
        if (!id)
        {
            (++vm.top)->type = SCR_UNDEFINED;
            Scr_ThrowError("unknown object");
            break;
        }
        Scr_AddRefToObject(id);
        Scr_Push(ScrValue{{id}, SCR_OBJECT});
        break;
    }
    case ScrOp_PushObjectId: {
        const ScrVarId id = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        if (id == 0 || id >= SCR_OBJECT_POOL_SIZE || (g_scrObjects[id].typeWord & SCR_VAR_STATE_MASK) == 0)
        {
            (++vm.top)->type = SCR_UNDEFINED;
            Scr_ThrowError("unknown object");
        }
        Scr_AddRefToObject(id);
        Scr_Push(ScrValue{{id}, SCR_OBJECT});
        break;
    }
    case ScrOp_PushLocalByName: {
        const ScrVarName name = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        Scr_Push(Scr_ReadField(vm.thread, name));
        break;
    }
    case ScrOp_RefLocalByName: {
        const ScrVarName name = Scr_ReadCodeU16(vm.pc);
        vm.pc += 2;
        const ScrVarId id = Scr_FindVariable(vm.thread, name);
        if (!id)
            Scr_ThrowError("cannot create a new local variable in the debugger");
        vm.target = id;
        vm.fieldMark = false;
        break;
    }
    case ScrOp_Skip1:
    case ScrOp_Skip1b:
        ++vm.pc;
        break;
    default:
        break;
    }
    return SCR_STEP_NEXT;
}

// An int that the instruction at p pushes: a local holding an int, a byte
// constant or zero, with the instruction's length. False for anything else.
[[gnu::always_inline]] static inline bool Scr_PeekIntPush(const uint8_t *p, ScrChildEntry *const *locals, int32_t *value,
                                                          int *length)
{
    const unsigned op = p[0];
    const ScrChildEntry *c;
    if (op - ScrOp_PushLocal0 <= static_cast<unsigned>(ScrOp_PushLocal5 - ScrOp_PushLocal0))
    {
        c = locals[-1 - static_cast<int>(op - ScrOp_PushLocal0)];
        *length = 1;
    }
    else if (op == ScrOp_PushLocal)
    {
        c = locals[-1 - p[1]];
        *length = 2;
    }
    else if (op == ScrOp_PushByte)
    {
        *value = p[1];
        *length = 2;
        return true;
    }
    else if (op == ScrOp_PushZero)
    {
        *value = 0;
        *length = 1;
        return true;
    }
    else
    {
        return false;
    }
    if ((c->typeWord & SCR_VAR_TYPE_MASK) != SCR_INT)
        return false;
    *value = c->value.i;
    return true;
}

// The result of a binary operator on two ints, for the operators that cannot
// fail on them (the arithmetic wraps, done unsigned). False for the others.
// The comparisons read one bit of a mask by the order of a and b: no jump
// table, as every fused step holds several of these.
[[gnu::always_inline]] static inline bool Scr_IntBinary(unsigned op, int32_t a, int32_t b, int32_t *result)
{
    static_assert(ScrOp_NotEqual == ScrOp_Equal + 1 && ScrOp_Less == ScrOp_Equal + 2 && ScrOp_Greater == ScrOp_Equal + 3 &&
                      ScrOp_LessEqual == ScrOp_Equal + 4 && ScrOp_GreaterEqual == ScrOp_Equal + 5,
                  "comparison opcodes: ==, !=, <, >, <=, >=");
    // Bit 0: a < b, bit 1: a == b, bit 2: a > b.
    static const uint8_t s_compareMask[6] = {2, 5, 1, 4, 3, 6};
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    if (op == ScrOp_Add)
        *result = static_cast<int32_t>(ua + ub);
    else if (op == ScrOp_Subtract)
        *result = static_cast<int32_t>(ua - ub);
    else if (op == ScrOp_Multiply)
        *result = static_cast<int32_t>(ua * ub);
    else if (op - ScrOp_Equal <= static_cast<unsigned>(ScrOp_GreaterEqual - ScrOp_Equal))
        *result = (s_compareMask[op - ScrOp_Equal] >> (a < b ? 0 : a == b ? 1 : 2)) & 1;
    else
        return false;
    return true;
}

// The kind a variable holds, as the shapes test it.
[[gnu::always_inline]] static inline bool Scr_HoldsInt(const ScrChildEntry &c)
{
    return (c.typeWord & SCR_VAR_TYPE_MASK) == SCR_INT;
}

[[gnu::always_inline]] static inline bool Scr_HoldsCounted(const ScrChildEntry &c)
{
    return Scr_IsCountedKind(static_cast<int>(c.typeWord & SCR_VAR_TYPE_MASK));
}

// The int entry under an int key of the array a local holds, or 0 when the
// local holds no array, the key lies outside the indices or the entry is
// missing or holds something else.
[[gnu::always_inline]] static inline ScrVarId Scr_IntEntryOfLocalArray(const ScrChildEntry &c, int32_t key)
{
    const ScrVarId array = static_cast<ScrVarId>(c.value.u);
    if ((c.typeWord & SCR_VAR_TYPE_MASK) != SCR_OBJECT || Scr_ObjectType(array) != SCR_ARRAY ||
        key < SCR_MIN_ARRAY_INDEX || key > SCR_MAX_ARRAY_INDEX)
        return 0;
    const ScrVarId entry = Scr_FindVariable(array, Scr_IntKeyName(key));
    return entry && Scr_HoldsInt(g_scrChildren[entry]) ? entry : 0;
}

// The result of an operator that cannot fail on two ints (the shapes hold
// no other).
[[gnu::always_inline]] static inline int32_t Scr_IntOperator(unsigned op, int32_t a, int32_t b)
{
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    switch (op)
    {
    case ScrOp_Add:
        return static_cast<int32_t>(ua + ub);
    case ScrOp_Subtract:
        return static_cast<int32_t>(ua - ub);
    case ScrOp_Multiply:
        return static_cast<int32_t>(ua * ub);
    case ScrOp_Equal:
        return a == b;
    case ScrOp_NotEqual:
        return a != b;
    case ScrOp_Less:
        return a < b;
    case ScrOp_Greater:
        return a > b;
    case ScrOp_LessEqual:
        return a <= b;
    default:
        return a >= b;
    }
}

// +, - or * of two ints (wrapping, done unsigned).
[[gnu::always_inline]] static inline int32_t Scr_ArithOperator(unsigned op, int32_t a, int32_t b)
{
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    const uint32_t r = op == ScrOp_Add ? ua + ub : op == ScrOp_Subtract ? ua - ub : ua * ub;
    return static_cast<int32_t>(r);
}

// Whether a compare jump is taken: its mask's bit for the order of a and b.
[[gnu::always_inline]] static inline bool Scr_CompareTaken(unsigned mask, int32_t a, int32_t b)
{
    return (mask >> ((a >= b) + (a > b))) & 1;
}

// A conditional jump on the comparison of an int local with an int push, at
// p: true when all of it holds ints, with *next the code it continues at.
[[gnu::always_inline]] static inline bool Scr_TryCompareJump(const uint8_t *p, ScrChildEntry *const *locals,
                                                             const uint8_t **next)
{
    const unsigned op = p[0];
    const ScrChildEntry *c;
    int length;
    if (op - ScrOp_PushLocal0 <= static_cast<unsigned>(ScrOp_PushLocal5 - ScrOp_PushLocal0))
    {
        c = locals[-1 - static_cast<int>(op - ScrOp_PushLocal0)];
        length = 1;
    }
    else if (op == ScrOp_PushLocal)
    {
        c = locals[-1 - p[1]];
        length = 2;
    }
    else
    {
        return false;
    }
    if ((c->typeWord & SCR_VAR_TYPE_MASK) != SCR_INT)
        return false;
    p += length;
    int32_t right;
    if (!Scr_PeekIntPush(p, locals, &right, &length))
        return false;
    p += length;
    const unsigned compare = p[0];
    const unsigned jump = p[1];
    if (compare < ScrOp_Equal || compare > ScrOp_GreaterEqual || (jump != ScrOp_JumpIfFalse && jump != ScrOp_JumpIfTrue))
        return false;
    int32_t result;
    Scr_IntBinary(compare, c->value.i, right, &result);
    *next = p + 4;
    if ((result != 0) == (jump == ScrOp_JumpIfTrue))
        *next += Scr_ReadCodeU16(p + 2);
    return true;
}

// Runs the byte code until the run ends. Returns the thread object that was
// current when the run ended, 0 after ScrOp_Halt.
//
// Threaded dispatch: each handler ends by reading the next opcode and jumping
// through the table. The code pointer, the stack top, the end of the
// running function's local entries and the loop check's countdown live in
// locals; SCR_SAVE writes them to the machine record before anything that
// reads it or may raise an error (the recovery reads vm.opcode, vm.opPos and
// vm.top), SCR_RELOAD reads them back after anything that may have moved them.
//
// The code runs from the execution copy (scr_vm_exec.*): the first byte of
// each common shape of compiled code is a private opcode there, whose
// operands were decoded when the copy was made. Each runs its shape as one
// step when the operands are of the kinds it needs (ints, mostly), and its
// first plain instruction otherwise: int expressions of locals and constants
// under one or two operators, pushed, stored, returned or tested by their
// jump; a loop's step with its back jump and int condition; moves between
// locals; int-keyed reads and stores of local arrays; a call with one int
// argument; a returned local or constant. The plain handlers still join the
// int shapes they meet while running (code entered in a shape's middle,
// shapes over other kinds). A call with one int argument of a function
// opening with its one parameter places the argument in the parameter
// directly, and a called thread ending plainly is freed in place, or serves
// its caller's next such call as it stands (scr_vm_call.h). Calls, returns,
// declarations, string constants and int-keyed elements of local arrays run
// inline too; everything else goes through Scr_ExecuteSlowOp.
// (No straight-line vectorising under g++: it pairs the stores of the saved
// state and then builds that pair at every dispatch. No cross-jumping: each
// handler keeps its own dispatch jump.)
#if defined(__GNUC__) && !defined(__clang__)
#define SCR_LOOP_ATTRIBUTES [[gnu::optimize("no-tree-slp-vectorize", "no-crossjumping")]]
#else
#define SCR_LOOP_ATTRIBUTES
#endif
SCR_LOOP_ATTRIBUTES static ScrVarId Scr_RunLoop()
{
    ScrVmState &vm = g_scrVm;
    static const void *s_dispatch[256];
    static const void *s_advance[SCR_EXEC_DISTANCE_COUNT];
    static const void *s_back[SCR_EXEC_DISTANCE_COUNT];
    if (!s_dispatch[ScrOp_Halt])
    {
        for (const void *&d : s_dispatch)
            d = &&op_skip;
        for (int i = 0; i < ScrOp_Count; ++i)
            s_dispatch[i] = &&op_slow;
        s_dispatch[ScrOp_PushUndefined] = &&op_push_undefined;
        s_dispatch[ScrOp_PushZero] = &&op_push_zero;
        s_dispatch[ScrOp_PushByte] = &&op_push_byte;
        s_dispatch[ScrOp_PushNegByte] = &&op_push_neg_byte;
        s_dispatch[ScrOp_PushUShort] = &&op_push_ushort;
        s_dispatch[ScrOp_PushNegUShort] = &&op_push_neg_ushort;
        s_dispatch[ScrOp_PushInt] = &&op_push_int;
        s_dispatch[ScrOp_PushString] = &&op_push_string;
        s_dispatch[ScrOp_PushLocString] = &&op_push_string;
        for (int i = ScrOp_PushLocal0; i <= ScrOp_PushLocal5; ++i)
            s_dispatch[i] = &&op_push_local_n;
        s_dispatch[ScrOp_PushLocal] = &&op_push_local;
        s_dispatch[ScrOp_SetLocal0] = &&op_set_local0;
        s_dispatch[ScrOp_SetLocal] = &&op_set_local;
        s_dispatch[ScrOp_RefLocal0] = &&op_ref_local0;
        s_dispatch[ScrOp_RefLocal] = &&op_ref_local;
        s_dispatch[ScrOp_PushArgMark] = &&op_push_mark;
        s_dispatch[ScrOp_PushNotifyMark] = &&op_push_mark;
        s_dispatch[ScrOp_CheckParamsDone] = &&op_check_params_done;
        s_dispatch[ScrOp_Pop] = &&op_pop;
        s_dispatch[ScrOp_JumpIfFalse] = &&op_jump_if;
        s_dispatch[ScrOp_JumpIfTrue] = &&op_jump_if;
        s_dispatch[ScrOp_Jump] = &&op_jump;
        s_dispatch[ScrOp_JumpBack] = &&op_jump_back;
        for (int i : {ScrOp_Add, ScrOp_Subtract, ScrOp_Multiply, ScrOp_Less, ScrOp_Greater, ScrOp_LessEqual,
                      ScrOp_GreaterEqual, ScrOp_Equal, ScrOp_NotEqual})
            s_dispatch[i] = &&op_binary;
        s_dispatch[ScrOp_Nop] = &&op_skip;
        s_dispatch[ScrOp_DeclareLocal] = &&op_declare;
        s_dispatch[ScrOp_DeclareParam] = &&op_declare;
        s_dispatch[ScrOp_CallNoArgs] = &&op_call;
        s_dispatch[ScrOp_Call] = &&op_call;
        s_dispatch[ScrOp_End] = &&op_return;
        s_dispatch[ScrOp_Return] = &&op_return;
        s_dispatch[ScrOp_PushLocalElement] = &&op_push_local_element;
        s_dispatch[ScrOp_RefLocal0Element] = &&op_ref_local0_element;
        s_dispatch[ScrOp_RefLocalElement] = &&op_ref_local_element;
        s_dispatch[ScrExec_IntExpr] = &&op_exec_int_expr;
        s_advance[0] = &&op_skip;
        s_back[0] = &&op_skip;
#define SCR_DISTANCE_ROW(k) s_advance[k] = &&exec_advance_##k, s_back[k] = &&exec_back_##k;
        SCR_EXEC_DISTANCES(SCR_DISTANCE_ROW)
#undef SCR_DISTANCE_ROW
        s_dispatch[ScrExec_CompareJumpLL] = &&op_exec_compare_jump_ll;
        s_dispatch[ScrExec_CompareJumpLK] = &&op_exec_compare_jump_lk;
        s_dispatch[ScrExec_ArithStoreLL] = &&op_exec_arith_store_ll;
        s_dispatch[ScrExec_ArithStoreLK] = &&op_exec_arith_store_lk;
        s_dispatch[ScrExec_ArithStore2] = &&op_exec_arith_store2;
        s_dispatch[ScrExec_Step] = &&op_exec_step;
        s_dispatch[ScrExec_StepLoopLL] = &&op_exec_step_loop_ll;
        s_dispatch[ScrExec_StepLoopLK] = &&op_exec_step_loop_lk;
        s_dispatch[ScrExec_ArithStoreLLK] = &&op_exec_arith_store_llk;
        s_dispatch[ScrExec_ArithStoreStepLL] = &&op_exec_arith_store_step_ll;
        s_dispatch[ScrExec_ArithStoreStepLK] = &&op_exec_arith_store_step_lk;
        s_dispatch[ScrExec_ElementReadStore] = &&op_exec_element_read_store;
        s_dispatch[ScrExec_CallIntArg] = &&op_exec_call_int_arg;
        s_dispatch[ScrExec_ReturnValue] = &&op_exec_return_value;
        s_dispatch[ScrExec_Move] = &&op_exec_move;
        s_dispatch[ScrExec_ElementRead] = &&op_exec_element_read;
        s_dispatch[ScrExec_ElementStore] = &&op_exec_element_store;
        s_dispatch[ScrExec_StepLessLL] = &&op_exec_step_less_ll;
        s_dispatch[ScrExec_ElementStoreStepLess] = &&op_exec_element_store_step_less;
        s_dispatch[ScrExec_ElementReadAddStepLess] = &&op_exec_element_read_add_step_less;
        s_dispatch[ScrExec_ArithStoreStepLess] = &&op_exec_arith_store_step_less;
        s_dispatch[ScrExec_AddMulStoreStepLess] = &&op_exec_add_mul_store_step_less;
        s_dispatch[ScrExec_ElementStoreLoop] = &&op_exec_element_store_loop;
        s_dispatch[ScrExec_ElementReadAddLoop] = &&op_exec_element_read_add_loop;
        s_dispatch[ScrExec_AddMulStoreLoop] = &&op_exec_add_mul_store_loop;
    }

    const uint8_t *pc;
    ScrValue *top;
    ScrChildEntry *const *locals; // one past the entry of the newest local
    unsigned op;
    int index;
    int32_t result = 0;   // of an int step
    const uint8_t *resume; // where the code goes on after a fused step
    uint16_t *bucketHead;  // of the one local of a called thread ending plainly
    const ScrExecShape *shape; // of the running private opcode
    const ScrExecEntry *ent;       // its index entry
    int countdown;                 // back jumps left before the loop check

#define SCR_SAVE(operands)                                                                                             \
    (vm.opcode = static_cast<int>(op), vm.opPos = (operands), vm.pc = pc, vm.top = top,                                \
     vm.loopCheckCountdown = countdown)
#define SCR_RELOAD()                                                                                                   \
    (pc = vm.pc, top = vm.top, locals = vm.localEntries + vm.localTop, countdown = vm.loopCheckCountdown)
#define SCR_NEXT()                                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        op = *pc++;                                                                                                    \
        goto *s_dispatch[op];                                                                                          \
    } while (0)

    SCR_RELOAD();
    SCR_NEXT();

op_skip:
    SCR_NEXT();

op_slow:
    SCR_SAVE(pc);
    switch (Scr_ExecuteSlowOp(static_cast<int>(op)))
    {
    case SCR_STEP_NEXT:
        break;
    case SCR_STEP_LEAVE:
        return vm.thread;
    case SCR_STEP_HALT:
        return 0;
    }
    SCR_RELOAD();
    SCR_NEXT();

op_push_undefined:
    (++top)->type = SCR_UNDEFINED;
    SCR_NEXT();
op_push_zero:
    ++top;
    top->u.i = 0;
    top->type = SCR_INT;
    SCR_NEXT();
op_push_byte:
    ++top;
    top->u.i = *pc++;
    top->type = SCR_INT;
    SCR_NEXT();
op_push_neg_byte:
    ++top;
    top->u.i = -static_cast<int>(*pc++);
    top->type = SCR_INT;
    SCR_NEXT();
op_push_ushort:
    ++top;
    top->u.i = Scr_ReadCodeU16(pc);
    top->type = SCR_INT;
    pc += 2;
    SCR_NEXT();
op_push_neg_ushort:
    ++top;
    top->u.i = -static_cast<int>(Scr_ReadCodeU16(pc));
    top->type = SCR_INT;
    pc += 2;
    SCR_NEXT();
op_push_int:
    ++top;
    top->u.i = Scr_ReadCodeI32(pc);
    top->type = SCR_INT;
    pc += 4;
    SCR_NEXT();

op_push_string:
{
    const ScrStringId id = Scr_ReadCodeU16(pc);
    pc += 2;
    Scr_AddStringRef(id);
    ++top;
    top->u.u = id;
    top->type = op == ScrOp_PushString ? SCR_STRING : SCR_LOCALIZED_STRING;
    SCR_NEXT();
}

op_push_local_n:
    index = static_cast<int>(op - ScrOp_PushLocal0);
    goto push_local;
op_push_local:
    index = *pc++;
push_local:
{
    const ScrChildEntry &c = *locals[-1 - index];
    const int type = static_cast<int>(c.typeWord & SCR_VAR_TYPE_MASK);
    if (type == SCR_INT)
    {
        // "a op b" and "a op2 (b op1 c)" with int pushes for b and c.
        const int32_t a = c.value.i;
        int32_t b;
        int length;
        if (Scr_PeekIntPush(pc, locals, &b, &length))
        {
            resume = pc + length;
            int32_t d;
            if (Scr_IntBinary(resume[0], a, b, &result))
            {
                ++resume;
                goto int_result;
            }
            if (Scr_PeekIntPush(resume, locals, &d, &length) && Scr_IntBinary(resume[length], b, d, &result) &&
                Scr_IntBinary(resume[length + 1], a, result, &result))
            {
                resume += length + 2;
                goto int_result;
            }
        }
    }
    // A move to a local whose old value holds no reference: the value goes
    // straight across, with the holder the push would have added.
    if (pc[0] == ScrOp_SetLocal0 || pc[0] == ScrOp_SetLocal)
    {
        ScrChildEntry &to = *locals[-1 - (pc[0] == ScrOp_SetLocal ? pc[1] : 0)];
        if (!Scr_IsCountedKind(static_cast<int>(to.typeWord & SCR_VAR_TYPE_MASK)))
        {
            if (Scr_IsCountedKind(type))
                Scr_AddRefToValue(type, c.value);
            to.value = c.value;
            to.typeWord = (to.typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(type);
            pc += pc[0] == ScrOp_SetLocal ? 2 : 1;
            SCR_NEXT();
        }
    }
    ++top;
    top->u = c.value;
    top->type = type;
    if (Scr_IsCountedKind(type))
        Scr_AddRefToValue(type, top->u);
    SCR_NEXT();
}

// An int result of the step that ends at resume: the condition of a
// conditional jump that follows, stored to a local whose old value holds no
// reference when a store follows, else pushed.
int_result:
{
    const unsigned next = resume[0];
    if (next == ScrOp_JumpIfFalse || next == ScrOp_JumpIfTrue)
    {
        pc = resume + 3;
        if ((result != 0) == (next == ScrOp_JumpIfTrue))
            pc += Scr_ReadCodeU16(resume + 1);
        SCR_NEXT();
    }
    if (next == ScrOp_SetLocal0 || next == ScrOp_SetLocal)
    {
        const int i = next == ScrOp_SetLocal ? resume[1] : 0;
        ScrChildEntry &c = *locals[-1 - i];
        if (!Scr_IsCountedKind(static_cast<int>(c.typeWord & SCR_VAR_TYPE_MASK)))
        {
            c.value.i = result;
            c.typeWord = (c.typeWord & ~SCR_VAR_TYPE_MASK) | SCR_INT;
            pc = resume + (next == ScrOp_SetLocal ? 2 : 1);
            SCR_NEXT();
        }
    }
    ++top;
    top->u.i = result;
    top->type = SCR_INT;
    pc = resume;
    if (next == ScrOp_Return)
    {
        op = next;
        ++pc;
        goto op_return;
    }
    SCR_NEXT();
}

op_set_local0:
    index = 0;
    goto set_local;
op_set_local:
    index = *pc++;
set_local:
{
    const ScrVarId id = Scr_LocalEntryId(locals[-1 - index]);
    ScrChildEntry &c = g_scrChildren[id];
    if (!Scr_IsCountedKind(static_cast<int>(c.typeWord & SCR_VAR_TYPE_MASK)))
    {
        c.value = top->u;
        c.typeWord = (c.typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(top->type);
    }
    else
    {
        SCR_SAVE(pc);
        Scr_AssignVariable(id, top);
    }
    --top;
    SCR_NEXT();
}

op_ref_local0:
    index = 0;
    goto ref_local;
op_ref_local:
    index = *pc++;
ref_local:
{
    const ScrVarId id = Scr_LocalEntryId(locals[-1 - index]);
    // The increment or decrement of an int local, with the store after it
    // (the target register means nothing after the store).
    if ((pc[0] == ScrOp_Increment || pc[0] == ScrOp_Decrement) && pc[1] == ScrOp_SetRef &&
        Scr_ChildType(id) == SCR_INT)
    {
        g_scrChildren[id].value.u += pc[0] == ScrOp_Increment ? 1u : 0xFFFFFFFFu;
        pc += 2;
        // The step of a loop: the back jump and the loop's condition follow.
        if (pc[0] == ScrOp_JumpBack)
        {
            op = ScrOp_JumpBack;
            ++pc;
            goto op_jump_back;
        }
        SCR_NEXT();
    }
    vm.target = id;
    vm.fieldMark = false;
    SCR_NEXT();
}

op_push_mark:
    (++top)->type = SCR_PRECODEPOS;
    SCR_NEXT();

op_check_params_done:
    if (top->type != SCR_PRECODEPOS)
        goto op_slow;
    top->type = SCR_CODEPOS;
    SCR_NEXT();

op_pop:
    if (Scr_IsCountedKind(top->type))
    {
        SCR_SAVE(pc);
        Scr_ReleaseValue(*top);
    }
    --top;
    SCR_NEXT();

op_jump_if:
    if (top->type != SCR_INT)
        goto op_slow;
    {
        const bool value = top->u.i != 0;
        --top;
        const uint16_t d = Scr_ReadCodeU16(pc);
        pc += 2;
        if (value == (op == ScrOp_JumpIfTrue))
            pc += d;
    }
    SCR_NEXT();

op_jump:
    pc += 4 + Scr_ReadCodeI32(pc);
    SCR_NEXT();

op_jump_back:
    // The infinite-loop check reads the clock once every so many back jumps.
    if (--countdown <= 0)
        goto op_slow;
    pc = pc + 2 - Scr_ReadCodeU16(pc);
    if (Scr_TryCompareJump(pc, locals, &resume))
        pc = resume;
    SCR_NEXT();

op_binary:
{
    ScrValue *left = top - 1;
    if (top->type == SCR_INT && left->type == SCR_INT && Scr_IntBinary(op, left->u.i, top->u.i, &result))
    {
        top = left - 1;
        resume = pc;
        goto int_result;
    }
    SCR_SAVE(pc);
    Scr_ApplyBinaryOperator(static_cast<int>(op), left, top);
    top = left;
    SCR_NEXT();
}

op_declare:
{
    // A new local (a parameter takes its argument when one was passed).
    // Running out of room or of variables fails on the plain path.
    if (vm.localTop >= SCR_VM_LOCAL_STACK_SIZE || !g_scrChildren[0].next)
        goto op_slow;
    const ScrVarName name = Scr_ReadCodeU16(pc);
    pc += 2;
    const ScrVarId id = Scr_NewVariable(vm.thread, name);
    Scr_PushLocalId(id);
    ++vm.localCount;
    locals = vm.localEntries + vm.localTop;
    if (op == ScrOp_DeclareParam && top->type != SCR_PRECODEPOS)
    {
        // The new variable is undefined: the argument's reference moves in.
        ScrChildEntry &c = g_scrChildren[id];
        c.value = top->u;
        c.typeWord = (c.typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(top->type);
        --top;
    }
    if (pc[0] == ScrOp_CheckParamsDone && top->type == SCR_PRECODEPOS)
    {
        top->type = SCR_CODEPOS;
        ++pc;
    }
    SCR_NEXT();
}

op_call:
{
    // A script call from a function of this thread; self is the caller's.
    const ScrCodePos f = Scr_ReadCodeU32(Scr_ArenaBytes(pc));
    const int need = f + 1 == s_lastNeedKey ? s_lastNeed : Scr_FunctionStackNeed(f);
    // Too deep, no stack room or no object left for the thread: the plain
    // path fails.
    if (vm.depth >= SCR_VM_CALL_DEPTH_LIMIT ||
        top + (op == ScrOp_CallNoArgs) + need >= vm.stack + SCR_VM_STACK_SIZE - 1 || !g_scrObjects[0].nextFree)
        goto op_slow;
    if (op == ScrOp_CallNoArgs)
        (++top)->type = SCR_PRECODEPOS;
    const ScrVarId self = Scr_CurrentSelf();
    Scr_AddRefToObject(self);
    const ScrVarId thread = Scr_NewObject(SCR_CHILD_THREAD, self, vm.thread);
    ScrVmFrame &caller = vm.frames[vm.depth];
    caller.pos = static_cast<ScrCodePos>(pc + 4 - g_scrExecBase); // calls lie in the arena
    caller.localCount = static_cast<uint16_t>(vm.localCount);
    ++vm.depth;
    vm.frames[vm.depth].thread = thread;
    vm.localCount = 0;
    vm.thread = thread;
    pc = g_scrExecBase + f; // a script function lies in the arena
    SCR_NEXT();
}

op_return:
{
    // The end of a called function: its result replaces the return slot and
    // the caller goes on. The end of a thread's first function leaves.
    if (Scr_ObjectType(vm.thread) != SCR_CHILD_THREAD)
        goto op_slow;
    // The result (if any) right above the return slot (nothing else to pop)
    // and a thread ending plainly: it ends in place.
    if ((top - (op == ScrOp_Return))->type != g_scrShortReturnSlot)
        goto return_plain;
    bucketHead = Scr_PlainCalledThreadBucket(vm.thread);
    if (!bucketHead)
        goto return_plain;
    const ScrCodePos back = vm.frames[vm.depth - 1].pos;
    if (back < SCR_CODEPOS_END && g_scrExecBase[back] == ScrExec_CallIntArg)
        goto return_into_call;
}
return_free:
{
    // A thread ending plainly: its one local and its object freed in place.
    const ScrVarId thread = vm.thread;
    const ScrVarId parent = Scr_ParentThread(thread);
    ScrValue *slot = top - (op == ScrOp_Return);
    *slot = op == ScrOp_Return ? *top : ScrValue{{0}, SCR_UNDEFINED};
    top = slot;
    Scr_EndPlainCalledThread(thread, bucketHead);
    --vm.localTop;
    --vm.depth;
    const ScrVmFrame &caller = vm.frames[vm.depth];
    pc = caller.pos < SCR_CODEPOS_END ? g_scrExecBase + caller.pos : Scr_CodePointer(caller.pos);
    vm.localCount = caller.localCount;
    vm.thread = parent;
    locals = vm.localEntries + vm.localTop;
    // "return f(a) + f(b)": the sum of two ints returned at once.
    if (pc[0] == ScrOp_Add && pc[1] == ScrOp_Return && top->type == SCR_INT && (top - 1)->type == SCR_INT)
    {
        (top - 1)->u.u += top->u.u;
        --top;
        pc += 2;
        op = ScrOp_Return;
        goto op_return;
    }
    SCR_NEXT();
}
return_plain:
{
    SCR_SAVE(pc);
    const ScrVarId thread = vm.thread;
    const ScrVarId parent = Scr_ParentThread(thread);
    Scr_KillThreadObject(thread);
    vm.localTop -= vm.localCount;
    ScrValue value{{0}, SCR_UNDEFINED};
    if (op == ScrOp_Return)
        value = *top--;
    while (top->type != SCR_CODEPOS && top > vm.stack)
    {
        Scr_ReleaseValue(*top);
        --top;
    }
    --vm.depth;
    *top = value;
    Scr_ReleaseObjectRef(thread);
    const ScrVmFrame &caller = vm.frames[vm.depth];
    pc = caller.pos < SCR_CODEPOS_END ? g_scrExecBase + caller.pos : Scr_CodePointer(caller.pos);
    vm.localCount = caller.localCount;
    vm.thread = parent;
    locals = vm.localEntries + vm.localTop;
    SCR_NEXT();
}

op_push_local_element:
{
    // An int key of an array local: the entry's value, or undefined. The
    // array keeps its count (the plain path adds a holder and drops it).
    const ScrChildEntry &c = *locals[-1 - pc[0]];
    if ((c.typeWord & SCR_VAR_TYPE_MASK) != SCR_OBJECT || top->type != SCR_INT ||
        Scr_ObjectType(static_cast<ScrVarId>(c.value.u)) != SCR_ARRAY || top->u.i < SCR_MIN_ARRAY_INDEX ||
        top->u.i > SCR_MAX_ARRAY_INDEX)
        goto op_slow;
    const ScrVarId entry = Scr_FindVariable(static_cast<ScrVarId>(c.value.u), Scr_IntKeyName(top->u.i));
    if (entry)
    {
        const ScrChildEntry &e = g_scrChildren[entry];
        top->u = e.value;
        top->type = static_cast<int32_t>(e.typeWord & SCR_VAR_TYPE_MASK);
        if (Scr_IsCountedKind(top->type))
            Scr_AddRefToValue(top->type, top->u);
    }
    else
    {
        top->type = SCR_UNDEFINED;
    }
    ++pc;
    SCR_NEXT();
}

op_ref_local0_element:
    index = 0;
    goto ref_local_element;
op_ref_local_element:
    index = pc[0];
ref_local_element:
{
    // An int key of an array local that no one else holds: the entry as the
    // target, and the store that usually follows.
    const ScrChildEntry &c = *locals[-1 - index];
    const ScrVarId array = static_cast<ScrVarId>(c.value.u);
    if ((c.typeWord & SCR_VAR_TYPE_MASK) != SCR_OBJECT || top->type != SCR_INT ||
        Scr_ObjectType(array) != SCR_ARRAY || g_scrObjects[array].refCount != 0 ||
        top->u.i < SCR_MIN_ARRAY_INDEX || top->u.i > SCR_MAX_ARRAY_INDEX)
        goto op_slow;
    SCR_SAVE(pc);
    const ScrVarId slot = Scr_GetOrCreateVariable(array, Scr_IntKeyName(top->u.i));
    vm.currentObject = array;
    vm.target = slot;
    vm.fieldMark = false;
    --top;
    pc += op == ScrOp_RefLocalElement;
    if (pc[0] == ScrOp_SetRef)
    {
        ScrChildEntry &e = g_scrChildren[slot];
        if (!Scr_IsCountedKind(static_cast<int>(e.typeWord & SCR_VAR_TYPE_MASK)))
        {
            e.value = top->u;
            e.typeWord = (e.typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(top->type);
        }
        else
        {
            Scr_AssignVariable(slot, top);
        }
        --top;
        ++pc;
    }
    SCR_NEXT();
}

// Private opcodes of the execution copy: each runs a shape decoded when the
// copy was made, in one step, when its operands are of the kinds the shape
// needs; otherwise the shape's first instruction runs plainly (its operand
// bytes follow in the copy unchanged) and the rest after it. A byte in code
// the copy could not walk holds no shape and is skipped.
#define SCR_SHAPE_AT(p)                                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        ent = reinterpret_cast<const ScrExecEntry *>(g_scrExecIndexBias +                                              \
                                                     sizeof(ScrExecEntry) * reinterpret_cast<uintptr_t>(p));           \
        shape = reinterpret_cast<const ScrExecShape *>(reinterpret_cast<const char *>(g_scrExecShapes) + ent->shape);  \
    } while (0)
#define SCR_SHAPE()                                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        SCR_SHAPE_AT(pc - 1);                                                                                          \
        if (!ent->shape)                                                                                               \
            SCR_NEXT();                                                                                                \
    } while (0)
// An int operand: a constant, or a local holding an int.
#define SCR_SHAPE_INT(flag, place, constant, out)                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        if (shape->flags & (flag))                                                                                     \
            (out) = (constant);                                                                                        \
        else                                                                                                           \
        {                                                                                                              \
            const ScrChildEntry &e_ = *locals[(place)];                                                                \
            if ((e_.typeWord & SCR_VAR_TYPE_MASK) != SCR_INT)                                                          \
                goto exec_fallback;                                                                                    \
            (out) = e_.value.i;                                                                                        \
        }                                                                                                              \
    } while (0)
// An operand pushed as its plain instruction pushes it.
#define SCR_SHAPE_PUSH(flag, place, constant)                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        ++top;                                                                                                         \
        if (shape->flags & (flag))                                                                                     \
        {                                                                                                              \
            top->u.i = (constant);                                                                                     \
            top->type = SCR_INT;                                                                                       \
        }                                                                                                              \
        else                                                                                                           \
        {                                                                                                              \
            const ScrChildEntry &e_ = *locals[(place)];                                                                \
            top->u = e_.value;                                                                                         \
            top->type = static_cast<int32_t>(e_.typeWord & SCR_VAR_TYPE_MASK);                                         \
            if (Scr_IsCountedKind(top->type))                                                                          \
                Scr_AddRefToValue(top->type, top->u);                                                                  \
        }                                                                                                              \
    } while (0)

// The code after a shape, at a distance the index entry holds: through a
// table of one step per distance, so the new position is the old one plus a
// constant behind a predicted jump, never waiting for the entry's read.
#define SCR_ADVANCE() goto *s_advance[ent->next]
#define SCR_ADVANCE_STEP(k)                                                                                            \
    exec_advance_##k : pc += (k)-1;                                                                                    \
    SCR_NEXT();
    SCR_EXEC_DISTANCES(SCR_ADVANCE_STEP)
#undef SCR_ADVANCE_STEP
// The same backwards, from the byte after a step's first to the body of
// its loop.
#define SCR_BACK_STEP(k)                                                                                               \
    exec_back_##k : pc -= (k);                                                                                         \
    SCR_NEXT();
    SCR_EXEC_DISTANCES(SCR_BACK_STEP)
#undef SCR_BACK_STEP

exec_fallback:
    op = shape->op;
    goto *s_dispatch[op];

op_exec_int_expr:
{
    SCR_SHAPE();
    int32_t a, b;
    SCR_SHAPE_INT(SCR_SHAPE_CONST_A, ent->la, shape->ka, a);
    SCR_SHAPE_INT(SCR_SHAPE_CONST_B, ent->lb, shape->kb, b);
    if (!shape->op2) [[likely]]
    {
        result = Scr_IntOperator(ent->op1, a, b);
        goto exec_sink;
    }
    int32_t c;
    SCR_SHAPE_INT(SCR_SHAPE_CONST_C, shape->lc, shape->kc, c);
    if (ent->flags & SCR_SHAPE_LEFT)
        result = Scr_IntOperator(shape->op2, Scr_IntOperator(ent->op1, a, b), c);
    else
        result = Scr_IntOperator(shape->op2, a, Scr_IntOperator(ent->op1, b, c));
    goto exec_sink;
}

// The int result of a shape, to its sink.
exec_sink:
{
    const uint8_t *start = pc - 1;
    const unsigned sink = shape->sink;
    if (sink >= SCR_SINK_JUMP_FALSE)
    {
        if ((result != 0) == (sink == SCR_SINK_JUMP_TRUE))
        {
            pc = start + ent->next + ent->jump;
            SCR_NEXT();
        }
        SCR_ADVANCE();
    }
    if (sink == SCR_SINK_STORE)
    {
        ScrChildEntry &d = *locals[ent->ldst];
        if (!Scr_HoldsCounted(d))
        {
            Scr_SetInt(d, result);
            SCR_ADVANCE();
        }
    }
    ++top;
    top->u.i = result;
    top->type = SCR_INT;
    pc = start + shape->sinkAt;
    if (sink == SCR_SINK_RETURN)
    {
        op = ScrOp_Return;
        ++pc;
        goto op_return;
    }
    SCR_NEXT();
}

// A step, and a loop step with its int condition: the condition read from
// the step's own row and its locals from the index entry, so the body or the
// exit follows at a distance known from the step alone.
// Each kind has its own handler, so none asks which it is. A condition on
// the stepped local itself (the usual loop) takes the new value as it was
// written rather than reading it back.
#define SCR_EXEC_STEP(kind)                                                                                            \
    {                                                                                                                  \
        SCR_SHAPE();                                                                                                   \
        SCR_EXEC_STEP_BODY(kind)                                                                                       \
    }
#define SCR_EXEC_STEP_BODY(kind)                                                                                       \
    {                                                                                                                  \
        ScrChildEntry &e = *locals[ent->la];                                                                           \
        if (!Scr_HoldsInt(e))                                                                                          \
            goto exec_fallback;                                                                                        \
        const int32_t stepped = static_cast<int32_t>(e.value.u + static_cast<uint32_t>(shape->ka));                   \
        e.value.i = stepped;                                                                                           \
        if (!ent->jump)                                                                                                \
            SCR_ADVANCE();                                                                                             \
        /* The back jump, with the infinite-loop check's count. */                                                     \
        if (--countdown <= 0)                                                                                          \
        {                                                                                                              \
            op = ScrOp_JumpBack;                                                                                       \
            pc += ent->next - 3;                                                                                       \
            goto op_slow;                                                                                              \
        }                                                                                                              \
        if ((kind) != ScrExec_Step)                                                                                    \
        {                                                                                                              \
            int32_t x = stepped;                                                                                       \
            bool ints = true;                                                                                          \
            if (ent->lb != ent->la)                                                                                    \
            {                                                                                                          \
                const ScrChildEntry &xe = *locals[ent->lb];                                                            \
                ints = Scr_HoldsInt(xe);                                                                               \
                x = xe.value.i;                                                                                        \
            }                                                                                                          \
            int32_t y = shape->condK;                                                                                  \
            if ((kind) == ScrExec_StepLoopLL)                                                                          \
            {                                                                                                          \
                const ScrChildEntry &c = *locals[ent->ldst];                                                           \
                ints = ints && Scr_HoldsInt(c);                                                                        \
                y = c.value.i;                                                                                         \
            }                                                                                                          \
            if (ints)                                                                                                  \
            {                                                                                                          \
                if (Scr_CompareTaken(shape->condMask, x, y))                                                           \
                {                                                                                                      \
                    pc += shape->exitAhead;                                                                            \
                    SCR_NEXT();                                                                                        \
                }                                                                                                      \
                const unsigned back = shape->bodyBack;                                                                 \
                if (back < SCR_EXEC_DISTANCE_COUNT)                                                                    \
                    goto *s_back[back];                                                                                \
                pc -= back;                                                                                            \
                SCR_NEXT();                                                                                            \
            }                                                                                                          \
        }                                                                                                              \
        /* At the back jump's target. */                                                                               \
        pc += ent->next - 1 - ent->jump;                                                                               \
        SCR_NEXT();                                                                                                    \
    }
op_exec_step:
    SCR_EXEC_STEP(ScrExec_Step)
op_exec_step_loop_ll:
    SCR_SHAPE();
exec_step_loop_ll_body:
    SCR_EXEC_STEP_BODY(ScrExec_StepLoopLL)
op_exec_step_loop_lk:
    SCR_SHAPE();
exec_step_loop_lk_body:
    SCR_EXEC_STEP_BODY(ScrExec_StepLoopLK)
#undef SCR_EXEC_STEP
#undef SCR_EXEC_STEP_BODY

op_exec_compare_jump_ll:
{
    SCR_SHAPE();
    const ScrChildEntry &x = *locals[ent->la];
    const ScrChildEntry &y = *locals[ent->lb];
    if (!Scr_HoldsInt(x) || !Scr_HoldsInt(y))
        goto exec_fallback;
    // Two ways on, not one computed: the jump is predicted, never waited for.
    if (Scr_CompareTaken(shape->jumpMask, x.value.i, y.value.i))
    {
        pc += ent->next - 1 + ent->jump;
        SCR_NEXT();
    }
    SCR_ADVANCE();
}

op_exec_compare_jump_lk:
{
    SCR_SHAPE();
    const ScrChildEntry &x = *locals[ent->la];
    if (!Scr_HoldsInt(x))
        goto exec_fallback;
    if (Scr_CompareTaken(shape->jumpMask, x.value.i, shape->kb))
    {
        pc += ent->next - 1 + ent->jump;
        SCR_NEXT();
    }
    SCR_ADVANCE();
}

// Arithmetic stored to a local whose old value holds no reference (else the
// plain instructions run): of two locals, or of two locals and a constant.
// One handler per kind, from one body.
#define SCR_EXEC_ARITH_STORE_LL(kind, then)                                                                            \
    {                                                                                                                  \
        SCR_SHAPE();                                                                                                   \
        const ScrChildEntry &x = *locals[ent->la];                                                                     \
        const ScrChildEntry &y = *locals[ent->lb];                                                                     \
        ScrChildEntry &d = *locals[ent->ldst];                                                                         \
        if (!Scr_HoldsInt(x) || !Scr_HoldsInt(y) || Scr_HoldsCounted(d))                                               \
            goto exec_fallback;                                                                                        \
        Scr_SetInt(d, (kind) == ScrExec_ArithStoreLL                                                                   \
                          ? Scr_ArithOperator(ent->op1, x.value.i, y.value.i)                                          \
                          : Scr_ArithOperator(shape->op2, x.value.i,                                                   \
                                              Scr_ArithOperator(ent->op1, y.value.i, shape->kc)));                     \
        then;                                                                                                          \
    }
op_exec_arith_store_ll:
    SCR_EXEC_ARITH_STORE_LL(ScrExec_ArithStoreLL, SCR_ADVANCE())
op_exec_arith_store_llk:
    SCR_EXEC_ARITH_STORE_LL(ScrExec_ArithStoreLLK, SCR_ADVANCE())
// The same store, then the loop step right after it: pc moves to the byte
// after the step's first and the step's index entry is the store's length
// further on, exactly where the step's own handler would find them.
#define SCR_EXEC_STORE_THEN_STEP(body)                                                                                 \
    {                                                                                                                  \
        const unsigned n = ent->next;                                                                                  \
        pc += n;                                                                                                       \
        ent += n;                                                                                                      \
        shape = reinterpret_cast<const ScrExecShape *>(reinterpret_cast<const char *>(g_scrExecShapes) + ent->shape);  \
        goto body;                                                                                                     \
    }
op_exec_arith_store_step_ll:
    SCR_EXEC_ARITH_STORE_LL(ScrExec_ArithStoreLLK, SCR_EXEC_STORE_THEN_STEP(exec_step_loop_ll_body))
op_exec_arith_store_step_lk:
    SCR_EXEC_ARITH_STORE_LL(ScrExec_ArithStoreLLK, SCR_EXEC_STORE_THEN_STEP(exec_step_loop_lk_body))
op_exec_arith_store_step_less:
    SCR_EXEC_ARITH_STORE_LL(ScrExec_ArithStoreLLK, SCR_EXEC_STORE_THEN_STEP(exec_step_less_ll_body))
#undef SCR_EXEC_STORE_THEN_STEP
#undef SCR_EXEC_ARITH_STORE_LL

op_exec_arith_store_lk:
{
    SCR_SHAPE();
    const ScrChildEntry &x = *locals[ent->la];
    ScrChildEntry &d = *locals[ent->ldst];
    if (!Scr_HoldsInt(x) || Scr_HoldsCounted(d))
        goto exec_fallback;
    Scr_SetInt(d, Scr_ArithOperator(ent->op1, x.value.i, shape->kb));
    SCR_ADVANCE();
}

op_exec_arith_store2:
{
    SCR_SHAPE();
    const ScrChildEntry &x = *locals[ent->la];
    ScrChildEntry &d = *locals[ent->ldst];
    if (!Scr_HoldsInt(x) || Scr_HoldsCounted(d))
        goto exec_fallback;
    int32_t b, c;
    SCR_SHAPE_INT(SCR_SHAPE_CONST_B, ent->lb, shape->kb, b);
    SCR_SHAPE_INT(SCR_SHAPE_CONST_C, shape->lc, shape->kc, c);
    const int32_t a = x.value.i;
    Scr_SetInt(d, ent->flags & SCR_SHAPE_LEFT ? Scr_ArithOperator(shape->op2, Scr_ArithOperator(ent->op1, a, b), c)
                                              : Scr_ArithOperator(shape->op2, a, Scr_ArithOperator(ent->op1, b, c)));
    SCR_ADVANCE();
}

op_exec_move:
{
    SCR_SHAPE();
    // The value goes straight across when the old one holds no reference,
    // with the holder the push would have added.
    const ScrChildEntry &from = *locals[ent->la];
    ScrChildEntry &to = *locals[ent->ldst];
    if (Scr_HoldsCounted(to))
        goto exec_fallback;
    const int type = static_cast<int>(from.typeWord & SCR_VAR_TYPE_MASK);
    if (Scr_IsCountedKind(type))
        Scr_AddRefToValue(type, from.value);
    to.value = from.value;
    to.typeWord = (to.typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(type);
    SCR_ADVANCE();
}

op_exec_element_read:
{
    // An int entry of a local array under an int key, under an operator
    // with an int.
    SCR_SHAPE();
    int32_t a, key;
    SCR_SHAPE_INT(SCR_SHAPE_CONST_A, ent->la, shape->ka, a);
    SCR_SHAPE_INT(SCR_SHAPE_CONST_B, ent->lb, shape->kb, key);
    const ScrVarId entry = Scr_IntEntryOfLocalArray(*locals[-1 - shape->arr], key);
    if (!entry)
        goto exec_fallback;
    result = Scr_IntOperator(ent->op1, a, g_scrChildren[entry].value.i);
    goto exec_sink;
}

op_exec_element_read_store:
{
    SCR_SHAPE();
    const ScrChildEntry &x = *locals[ent->la];
    const ScrChildEntry &k = *locals[ent->lb];
    ScrChildEntry &d = *locals[ent->ldst];
    if (!Scr_HoldsInt(x) || !Scr_HoldsInt(k) || Scr_HoldsCounted(d))
        goto exec_fallback;
    const ScrVarId entry = Scr_IntEntryOfLocalArray(*locals[-1 - shape->arr], k.value.i);
    if (!entry)
        goto exec_fallback;
    Scr_SetInt(d, Scr_ArithOperator(ent->op1, x.value.i, g_scrChildren[entry].value.i));
    SCR_ADVANCE();
}

op_exec_call_int_arg:
{
    // The mark and the int argument, then the call as its plain opcode
    // makes it.
    SCR_SHAPE();
    int32_t a, b;
    SCR_SHAPE_INT(SCR_SHAPE_CONST_A, ent->la, shape->ka, a);
    SCR_SHAPE_INT(SCR_SHAPE_CONST_B, ent->lb, shape->kb, b);
    const int32_t arg = Scr_ArithOperator(ent->op1, a, b);
    pc += shape->sinkAt;
    {
        // A callee opening with its one parameter: the argument goes straight
        // into the parameter, the mark straight to the return slot.
        const ScrCodePos f = Scr_ReadCodeU32(Scr_ArenaBytes(pc));
        const uint8_t *callee = g_scrExecBase + f; // a script function lies in the arena
        ScrVarName name;
        if (Scr_CallOpensWithOneParam(callee, &name) &&
            Scr_ShortCallFits(top, f + 1 == s_lastNeedKey ? s_lastNeed : Scr_FunctionStackNeed(f)))
        {
            Scr_EnterShortCall(name, arg, static_cast<ScrCodePos>(pc + 4 - g_scrExecBase));
            (++top)->type = SCR_CODEPOS;
            locals = vm.localEntries + vm.localTop;
            pc = callee + 4;
            result = arg;
            goto enter_short_callee;
        }
    }
    (++top)->type = SCR_PRECODEPOS;
    ++top;
    top->u.i = arg;
    top->type = SCR_INT;
    op = ScrOp_Call;
    goto op_call;
}

// A return whose caller goes on with a short call (a call with one int
// argument, of a function opening with its one parameter): when the ending
// thread's object and parameter are what that call would make again, they
// serve it as they are, with the new argument. Ending the thread and making
// the next would free them and take the very same entries back unchanged.
return_into_call:
{
    ScrVmFrame &caller = vm.frames[vm.depth - 1];
    const uint8_t *next = g_scrExecBase + caller.pos;
    SCR_SHAPE_AT(next);
    // The caller's locals lie under the callee's one.
    int32_t a, b;
    if (!Scr_ShortCallOperand(shape->flags & SCR_SHAPE_CONST_A, locals - 1, ent->la, shape->ka, &a) ||
        !Scr_ShortCallOperand(shape->flags & SCR_SHAPE_CONST_B, locals - 1, ent->lb, shape->kb, &b))
        goto return_free;
    const uint8_t *call = next + 1 + shape->sinkAt; // the call's operand
    const ScrCodePos f = Scr_ReadCodeU32(Scr_ArenaBytes(call));
    const uint8_t *callee = g_scrExecBase + f; // a script function lies in the arena
    ScrVarName name;
    ScrValue *slot = top - (op == ScrOp_Return);
    if (!Scr_CallOpensWithOneParam(callee, &name) || !Scr_PlainCalledThreadServes(vm.thread, name) ||
        slot + 2 + (f + 1 == s_lastNeedKey ? s_lastNeed : Scr_FunctionStackNeed(f)) >= vm.stack + SCR_VM_STACK_SIZE - 1)
        goto return_free;
    *slot = op == ScrOp_Return ? *top : ScrValue{{0}, SCR_UNDEFINED};
    result = Scr_ArithOperator(ent->op1, a, b);
    Scr_SetInt(*locals[-1], result);
    top = slot + 1;
    top->type = SCR_CODEPOS;
    caller.pos = static_cast<ScrCodePos>(call + 4 - g_scrExecBase);
    pc = callee + 4;
    goto enter_short_callee;
}

// A short callee's code, its int parameter in result: a test of the
// parameter against a constant that opens it ("if (n < 2)") runs on the
// argument as it was placed.
enter_short_callee:
    if (*pc == ScrExec_CompareJumpLK)
    {
        SCR_SHAPE_AT(pc);
        if (ent->shape && ent->la == -1)
        {
            pc += ent->next;
            if (Scr_CompareTaken(shape->jumpMask, result, shape->kb))
                pc += ent->jump;
            SCR_NEXT();
        }
    }
    SCR_NEXT();

op_exec_return_value:
{
    SCR_SHAPE();
    SCR_SHAPE_PUSH(SCR_SHAPE_CONST_A, ent->la, shape->ka);
    pc += shape->sinkAt;
    op = ScrOp_Return;
    goto op_return;
}

op_exec_element_store:
{
    SCR_SHAPE();
    // An int stored under an int key of a local array that no one else
    // holds, over an entry that holds no reference: straight into the entry,
    // the target left as the element reference leaves it. Only while a free
    // child is left, so finding or making the entry cannot fail.
    const uint8_t *start = pc - 1;
    if (start[ent->next] == ScrOp_SetRef && g_scrChildren[0].next)
    {
        int32_t value, key;
        SCR_SHAPE_INT(SCR_SHAPE_CONST_A, ent->la, shape->ka, value);
        SCR_SHAPE_INT(SCR_SHAPE_CONST_B, ent->lb, shape->kb, key);
        const ScrChildEntry &c = *locals[-1 - shape->arr];
        const ScrVarId array = static_cast<ScrVarId>(c.value.u);
        if ((c.typeWord & SCR_VAR_TYPE_MASK) == SCR_OBJECT && Scr_ObjectType(array) == SCR_ARRAY &&
            g_scrObjects[array].refCount == 0 && key >= SCR_MIN_ARRAY_INDEX && key <= SCR_MAX_ARRAY_INDEX)
        {
            const ScrVarId slot = Scr_GetOrCreateVariable(array, Scr_IntKeyName(key));
            ScrChildEntry &e = g_scrChildren[slot];
            if (!Scr_HoldsCounted(e))
            {
                Scr_SetInt(e, value);
                vm.currentObject = array;
                vm.target = slot;
                vm.fieldMark = false;
                pc = start + ent->next + 1;
                SCR_NEXT();
            }
        }
    }
    // The value and key pushes, then the element reference and its store.
    SCR_SHAPE_PUSH(SCR_SHAPE_CONST_A, ent->la, shape->ka);
    SCR_SHAPE_PUSH(SCR_SHAPE_CONST_B, ent->lb, shape->kb);
    pc += shape->sinkAt;
    op = shape->op2;
    index = shape->arr;
    goto ref_local_element;
}

// The counting loop: "i++" while "i < n", both locals holding ints, and the
// array and arithmetic shapes that run straight into it. The step's entry
// holds everything the usual way round needs, so its row is read only on
// the way out of the loop. A loop whose whole body is one such shape runs
// whole iterations in a kernel of scr_vm_array.cpp when every local it names
// holds an int (the array local an array) as it starts, else through the
// fused handler.
// The step, at pc one past its first byte with its own index entry;
// `below` runs when the loop goes on.
#define SCR_EXEC_STEP_LESS(below)                                                                                      \
    {                                                                                                                  \
        ScrChildEntry &e_ = *locals[ent->la];                                                                          \
        if (!Scr_HoldsInt(e_))                                                                                         \
        {                                                                                                              \
            SCR_SHAPE_AT(pc - 1);                                                                                      \
            goto exec_fallback;                                                                                        \
        }                                                                                                              \
        const int32_t stepped_ = static_cast<int32_t>(e_.value.u + 1u);                                                \
        e_.value.i = stepped_;                                                                                         \
        /* The back jump, with the infinite-loop check's count. */                                                     \
        if (--countdown <= 0)                                                                                          \
        {                                                                                                              \
            op = ScrOp_JumpBack;                                                                                       \
            pc += ent->next - 3;                                                                                       \
            goto op_slow;                                                                                              \
        }                                                                                                              \
        const ScrChildEntry &bound_ = *locals[ent->ldst];                                                              \
        if (!Scr_HoldsInt(bound_))                                                                                     \
        {                                                                                                              \
            /* At the back jump's target: the condition runs plainly. */                                               \
            pc += ent->next - 1 - ent->jump;                                                                           \
            SCR_NEXT();                                                                                                \
        }                                                                                                              \
        if (stepped_ < bound_.value.i)                                                                                 \
            below;                                                                                                     \
        SCR_SHAPE_AT(pc - 1);                                                                                          \
        pc += shape->exitAhead;                                                                                        \
        SCR_NEXT();                                                                                                    \
    }
// From a fused shape to the step `length` bytes further on.
#define SCR_EXEC_ON_TO_STEP_LESS(length)                                                                               \
    {                                                                                                                  \
        const unsigned n_ = (length);                                                                                  \
        pc += n_;                                                                                                      \
        ent += n_;                                                                                                     \
        goto exec_step_less_ll_body;                                                                                   \
    }
// After a loop kernel of scr_vm_array.cpp, at the body's start with its
// entry: the body's handler when the kernel could not run it, else on as the
// step that ran last goes on (the step lies `length` bytes on).
#define SCR_EXEC_LOOP_STOPPED(r, length, body)                                                                         \
    {                                                                                                                  \
        countdown = (r).countdown;                                                                                     \
        if ((r).stop == SCR_LOOP_BODY)                                                                                 \
            goto body;                                                                                                 \
        const unsigned n_ = (length);                                                                                  \
        pc += n_;                                                                                                      \
        ent += n_;                                                                                                     \
        if ((r).stop == SCR_LOOP_CHECK)                                                                                \
        {                                                                                                              \
            op = ScrOp_JumpBack;                                                                                       \
            pc += ent->next - 3;                                                                                       \
            goto op_slow;                                                                                              \
        }                                                                                                              \
        SCR_SHAPE_AT(pc - 1);                                                                                          \
        pc += shape->exitAhead;                                                                                        \
        SCR_NEXT();                                                                                                    \
    }

op_exec_step_less_ll:
    SCR_SHAPE_AT(pc - 1);
    if (!ent->shape)
        SCR_NEXT();
exec_step_less_ll_body:
    SCR_EXEC_STEP_LESS(goto *s_back[ent->lb])

// arr[key] = value of three locals, an int under an int key of an unshared
// array over an entry that holds no reference (any other case: the element
// store's own handler), then `then` past the SetRef.
#define SCR_EXEC_ELEMENT_STORE(then)                                                                                   \
    {                                                                                                                  \
        const ScrChildEntry &v = *locals[ent->la];                                                                     \
        const ScrChildEntry &k = *locals[ent->lb];                                                                     \
        const ScrChildEntry &c = *locals[-1 - static_cast<int>(ent->jump)];                                            \
        const ScrVarId array = static_cast<ScrVarId>(c.value.u);                                                       \
        const int32_t key = k.value.i;                                                                                 \
        if (!Scr_HoldsInt(v) || !Scr_HoldsInt(k) || (c.typeWord & SCR_VAR_TYPE_MASK) != SCR_OBJECT ||                 \
            !g_scrChildren[0].next || key < SCR_MIN_ARRAY_INDEX || key > SCR_MAX_ARRAY_INDEX)                          \
            goto op_exec_element_store;                                                                                \
        const ScrObjectEntry &o = g_scrObjects[array];                                                                 \
        if ((o.typeWord & SCR_VAR_TYPE_MASK) != SCR_ARRAY || o.refCount != 0)                                          \
            goto op_exec_element_store;                                                                                \
        const ScrVarId slot = Scr_StoreIntElement(array, Scr_IntKeyName(key), v.value.i);                              \
        if (!slot)                                                                                                     \
            goto op_exec_element_store;                                                                                \
        vm.currentObject = array;                                                                                      \
        vm.target = slot;                                                                                              \
        vm.fieldMark = false;                                                                                          \
        then;                                                                                                          \
    }
op_exec_element_store_step_less:
    SCR_SHAPE_AT(pc - 1);
    if (!ent->shape)
        SCR_NEXT();
exec_element_store_step_less:
    SCR_EXEC_ELEMENT_STORE(SCR_EXEC_ON_TO_STEP_LESS(ent->next + 1u))
op_exec_element_store_loop:
    SCR_SHAPE_AT(pc - 1);
    if (!ent->shape)
        SCR_NEXT();
    {
        // Every local an int and the array unshared: whole iterations in
        // the kernel.
        const ScrExecEntry *const step = ent + ent->next + 1;
        ScrChildEntry &counter = *locals[step->la];
        const ScrChildEntry &bound = *locals[step->ldst];
        const ScrChildEntry &v = *locals[ent->la];
        const ScrChildEntry &k = *locals[ent->lb];
        const ScrChildEntry &c = *locals[-1 - static_cast<int>(ent->jump)];
        const ScrVarId array = static_cast<ScrVarId>(c.value.u);
        if (Scr_HoldsInt(counter) && Scr_HoldsInt(bound) && Scr_HoldsInt(v) && Scr_HoldsInt(k) &&
            (c.typeWord & SCR_VAR_TYPE_MASK) == SCR_OBJECT && Scr_ObjectType(array) == SCR_ARRAY &&
            g_scrObjects[array].refCount == 0)
        {
            ScrVarId slot = 0;
            const ScrLoopResult r =
                Scr_RunFillLoop(ScrLoopLocals{&counter, &bound, nullptr, &v, &k, array, 0}, countdown, &slot);
            if (slot)
            {
                vm.currentObject = array;
                vm.target = slot;
                vm.fieldMark = false;
            }
            SCR_EXEC_LOOP_STOPPED(r, ent->next + 1u, op_exec_element_store)
        }
    }
    goto exec_element_store_step_less;
#undef SCR_EXEC_ELEMENT_STORE

// sum = sum + arr[key] of four locals, ints, then `then`.
#define SCR_EXEC_ELEMENT_READ_ADD(then)                                                                                \
    {                                                                                                                  \
        const ScrChildEntry &x = *locals[ent->la];                                                                     \
        const ScrChildEntry &k = *locals[ent->lb];                                                                     \
        ScrChildEntry &d = *locals[ent->ldst];                                                                         \
        const ScrVarId entry =                                                                                         \
            Scr_HoldsInt(x) && Scr_HoldsInt(k) && !Scr_HoldsCounted(d)                                                 \
                ? Scr_IntEntryOfLocalArray(*locals[-1 - static_cast<int>(ent->jump)], k.value.i)                       \
                : 0;                                                                                                   \
        if (!entry)                                                                                                    \
        {                                                                                                              \
            SCR_SHAPE_AT(pc - 1);                                                                                      \
            goto exec_fallback;                                                                                        \
        }                                                                                                              \
        Scr_SetInt(d, static_cast<int32_t>(x.value.u + g_scrChildren[entry].value.u));                                \
        then;                                                                                                          \
    }
op_exec_element_read_add_step_less:
    SCR_SHAPE_AT(pc - 1);
    if (!ent->shape)
        SCR_NEXT();
exec_element_read_add_step_less:
    SCR_EXEC_ELEMENT_READ_ADD(SCR_EXEC_ON_TO_STEP_LESS(ent->next))
op_exec_element_read_add_loop:
    SCR_SHAPE_AT(pc - 1);
    if (!ent->shape)
        SCR_NEXT();
    {
        const ScrExecEntry *const step = ent + ent->next;
        ScrChildEntry &counter = *locals[step->la];
        const ScrChildEntry &bound = *locals[step->ldst];
        const ScrChildEntry &x = *locals[ent->la];
        const ScrChildEntry &k = *locals[ent->lb];
        ScrChildEntry &d = *locals[ent->ldst];
        const ScrChildEntry &c = *locals[-1 - static_cast<int>(ent->jump)];
        const ScrVarId array = static_cast<ScrVarId>(c.value.u);
        if (Scr_HoldsInt(counter) && Scr_HoldsInt(bound) && Scr_HoldsInt(x) && Scr_HoldsInt(k) &&
            !Scr_HoldsCounted(d) && (c.typeWord & SCR_VAR_TYPE_MASK) == SCR_OBJECT &&
            Scr_ObjectType(array) == SCR_ARRAY)
        {
            const ScrLoopResult r =
                Scr_RunSumElementLoop(ScrLoopLocals{&counter, &bound, &d, &x, &k, array, 0}, countdown);
            SCR_EXEC_LOOP_STOPPED(r, ent->next, exec_element_read_add_step_less)
        }
    }
    goto exec_element_read_add_step_less;
#undef SCR_EXEC_ELEMENT_READ_ADD

// d = a + b * k of three locals and a constant, ints, then `then`. The
// shape's row stays the body's through the step.
#define SCR_EXEC_ADD_MUL_STORE(then)                                                                                   \
    {                                                                                                                  \
        const ScrChildEntry &x = *locals[ent->la];                                                                     \
        const ScrChildEntry &y = *locals[ent->lb];                                                                     \
        ScrChildEntry &d = *locals[ent->ldst];                                                                         \
        if (!Scr_HoldsInt(x) || !Scr_HoldsInt(y) || Scr_HoldsCounted(d))                                               \
        {                                                                                                              \
            SCR_SHAPE_AT(pc - 1);                                                                                      \
            goto exec_fallback;                                                                                        \
        }                                                                                                              \
        Scr_SetInt(d, static_cast<int32_t>(x.value.u + y.value.u * static_cast<uint32_t>(shape->kc)));                 \
        then;                                                                                                          \
    }
op_exec_add_mul_store_step_less:
    SCR_SHAPE();
exec_add_mul_store_step_less:
    SCR_EXEC_ADD_MUL_STORE(SCR_EXEC_ON_TO_STEP_LESS(ent->next))
op_exec_add_mul_store_loop:
    SCR_SHAPE();
    {
        const ScrExecEntry *const step = ent + ent->next;
        ScrChildEntry &counter = *locals[step->la];
        const ScrChildEntry &bound = *locals[step->ldst];
        const ScrChildEntry &x = *locals[ent->la];
        const ScrChildEntry &y = *locals[ent->lb];
        ScrChildEntry &d = *locals[ent->ldst];
        if (Scr_HoldsInt(counter) && Scr_HoldsInt(bound) && Scr_HoldsInt(x) && Scr_HoldsInt(y) &&
            !Scr_HoldsCounted(d))
        {
            const ScrLoopResult r =
                Scr_RunSumProductLoop(ScrLoopLocals{&counter, &bound, &d, &x, &y, 0, shape->kc}, countdown);
            SCR_EXEC_LOOP_STOPPED(r, ent->next, exec_add_mul_store_step_less)
        }
    }
    goto exec_add_mul_store_step_less;
#undef SCR_EXEC_ADD_MUL_STORE
#undef SCR_EXEC_ON_TO_STEP_LESS
#undef SCR_EXEC_STEP_LESS
#undef SCR_EXEC_LOOP_STOPPED

#undef SCR_SHAPE
#undef SCR_ADVANCE
#undef SCR_SHAPE_AT
#undef SCR_SHAPE_INT
#undef SCR_SHAPE_PUSH
#undef SCR_SAVE
#undef SCR_RELOAD
#undef SCR_LOOP_ATTRIBUTES
#undef SCR_NEXT
}


namespace
{
// Holds one guard for a run of the interpreter, released however it ends.
struct ScrGuardHold
{
    ScrGuardHold()
    {
        if (g_scrVm.guardIndex + 1 >= SCR_VM_GUARD_COUNT)
            Com_FatalExit("%s", "script error guards exhausted");
        ++g_scrVm.guardIndex;
    }
    ~ScrGuardHold() { --g_scrVm.guardIndex; }
    ScrGuardHold(const ScrGuardHold &) = delete;
    ScrGuardHold &operator=(const ScrGuardHold &) = delete;
};
} // namespace

// The recovery runs under this run's guard as the interpreter does: it can
// raise an error of its own (a scratch object when no variable is free), and
// that must end the level as any terminal error does, not leave the run with
// nothing to catch it.
ScrVarId Scr_ExecuteCode()
{
    ScrGuardHold guard;
    bool recovering = false;
    for (;;)
    {
        Scr_ForceLoopClockRead();
        try
        {
            if (recovering)
            {
                Scr_ErrorRecovery();
                recovering = false;
            }
            const ScrVarId result = Scr_RunLoop();
            // The run this one nests in resumes after an unknown time.
            Scr_ForceLoopClockRead();
            return result;
        }
        catch (const ScrErrorUnwind &)
        {
            // An error while recovering from one is terminal: recovering
            // again from the same instruction could only fail again.
            if (recovering)
                Scr_SetTerminalError();
            recovering = true;
        }
    }
}

// ---------------------------------------------------------------------------
// Native thread starts

ScrVarId Scr_StartThread(ScrVarId thread, ScrCodePos position, int argCount)
{
    ScrVmState &vm = g_scrVm;
    Scr_DropParams();
    // A built-in that starts a thread may still fail after it: the recovery
    // must find the built-in's call, not the last opcode the thread ran.
    const uint8_t *savedPc = vm.pc;
    const int savedOpcode = vm.opcode;
    const uint8_t *savedOpPos = vm.opPos;
    const ScrVarId savedThread = vm.thread;
    const int savedLocalCount = vm.localCount;
    ScrValue *savedTop = vm.top;
    ScrValue *savedStartTop = vm.startTop;
    const int savedNesting = vm.threadNesting;
    vm.pushedCount -= argCount;
    const int remaining = vm.pushedCount;
    ScrValue *base = vm.paramTop - argCount;

    if (vm.depth > SCR_VM_NATIVE_DEPTH_LIMIT ||
        vm.paramTop + Scr_FunctionStackNeed(position) >= vm.stack + SCR_VM_STACK_SIZE - 1)
    {
        Scr_KillThreadObject(thread);
        // Emptied as they go: in developer mode the report below drops the
        // level, and the drop gives back what the built-in's slots hold.
        for (int i = 0; i < argCount; ++i)
        {
            Scr_ReleaseValue(*vm.paramTop);
            vm.paramTop->type = SCR_UNDEFINED;
            --vm.paramTop;
        }
        ++vm.paramTop;
        vm.paramTop->type = SCR_UNDEFINED;
        ++vm.pushedCount;
        const bool hadPending = vm.pendingError != nullptr;
        Scr_RaiseRuntimeError(position, 0, SCR_STACK_OVERFLOW);
        if (!hadPending)
            vm.pendingError = nullptr;
        return thread;
    }

    vm.thread = thread;
    vm.startTop = base;
    const bool separated = vm.depth != 0;
    if (separated)
    {
        vm.frames[vm.depth].pos = Scr_CodeOffset(vm.pc);
        ++vm.depth;
        vm.frames[vm.depth].thread = 0;
    }
    vm.frames[vm.depth].pos = position;
    ++vm.depth;
    vm.frames[vm.depth].thread = thread;
    const int lentMark = vm.lentCount;
    Scr_LendSlot(base);
    vm.pushedCount = 0;
    vm.top = vm.paramTop;
    vm.pc = Scr_CodePointer(position);
    vm.localCount = 0;
    vm.threadNesting = 0;

    const ScrVarId result = Scr_ExecuteCode();

    vm.pc = savedPc;
    vm.opcode = savedOpcode;
    vm.opPos = savedOpPos;
    vm.thread = savedThread;
    vm.localCount = savedLocalCount;
    vm.top = savedTop;
    vm.startTop = savedStartTop;
    vm.threadNesting = savedNesting;
    Scr_ReturnLentSlotsAbove(lentMark);
    vm.pushedCount = remaining + 1;
    vm.paramTop = base + 1;
    Scr_ClearVariableValue(vm.scratch);
    if (separated)
        --vm.depth;
    return result;
}

static ScrVarId Scr_RunThreadOn(ScrFunctionHandle handle, ScrVarId self, int argCount)
{
    ScrVmState &vm = g_scrVm;
    if (vm.depth == 0)
        Scr_ResetLoopTimer();
    Scr_AddRefToObject(self);
    const ScrVarId thread = Scr_NewObject(SCR_THREAD, self, 0);
    Scr_StartThread(thread, handle, argCount);
    return thread;
}

static void Scr_PopThreadResult()
{
    ScrVmState &vm = g_scrVm;
    Scr_ReleaseValue(*vm.paramTop);
    vm.paramTop->type = SCR_UNDEFINED;
    --vm.paramTop;
    --vm.pushedCount;
}

ScrVarId Scr_RunLevelThread(ScrFunctionHandle handle)
{
    const ScrVarId thread = Scr_RunThreadOn(handle, g_scrVm.levelObject, 0);
    Scr_PopThreadResult();
    return thread;
}

ScrVarId Scr_RunLevelThreadForObject(ScrFunctionHandle handle)
{
    const ScrVarId thread = Scr_RunThreadOn(handle, g_scrVm.levelObject, 0);
    ScrVarId object = 0;
    if (g_scrVm.paramTop->type == SCR_OBJECT)
    {
        object = static_cast<ScrVarId>(g_scrVm.paramTop->u.u);
        Scr_AddRefToObject(object);
    }
    Scr_PopThreadResult();
    Scr_ReleaseObjectRef(thread);
    return object;
}

ScrVarId Scr_RunObjectThread(ScrFunctionHandle handle, ScrVarId self, int argCount)
{
    const ScrVarId thread = Scr_RunThreadOn(handle, self, argCount);
    Scr_PopThreadResult();
    return thread;
}

void Scr_RunLevelThreadNoId(ScrFunctionHandle handle)
{
    ScrVmState &vm = g_scrVm;
    const ScrVarId thread = Scr_RunThreadOn(handle, vm.levelObject, 0);
    Scr_ReleaseObjectRef(thread);
    ++vm.paramCount;
    --vm.pushedCount;
}
