// The script virtual machine: runs the byte code of the code arena on one value
// stack with call frames, a local-variable stack, the error guard and its
// recovery, cooperative threads with waits and notifications, and the value
// operators and casts. Owns the machine state, the level objects and the
// developer switches the compiler and the machine read.
#pragma once

#include "universal/com_shared.h"
#include "script/scr_variable.h"

#include <cstdint>

// Start-up of the variable store and the machine state.
void Scr_InitVariables();
void Scr_InitVmState();
// The three developer switches: compiled developer code ("developer" or
// "logfile"), developer script comments ("developer_script"), and developer
// mode ("developer").
void Scr_SetDeveloperFlags(bool developerCode, bool developerScript, bool developer);
bool Scr_DeveloperCodeEnabled();
bool Scr_DeveloperScriptEnabled();
bool Scr_DeveloperEnabled();
// "com_animCheck": the animation trees check themselves.
void Scr_SetAnimTreeCheck(bool check);
bool Scr_AnimTreeCheck();
// The quit releases the two script strings the start-up holds.
void Scr_ReleaseStartupStrings();

// ---------------------------------------------------------------------------
// Limits of the machine. All state is static: these sizes are the machine.
// Value slots; slot 0 is the base every top-level run starts from. The compiler
// rejects a function whose own need exceeds it; nested calls are checked.
constexpr int SCR_VM_STACK_SIZE = 2048;
// Ids of the locals of every function on the frame stack at once.
constexpr int SCR_VM_LOCAL_STACK_SIZE = 2048;
// Call frames: a saved stack records at most 32 positions (the thread dump
// relies on it), so script calls stop at depth 31 and native starts at 30.
constexpr int SCR_VM_MAX_DEPTH = 32;
constexpr int SCR_VM_CALL_DEPTH_LIMIT = 31;
constexpr int SCR_VM_NATIVE_DEPTH_LIMIT = 29;
// One guard per nested run of the interpreter; runs nest at most once per frame.
constexpr int SCR_VM_GUARD_COUNT = 33;
// A message keeps at most 1,023 characters and its 0.
constexpr int SCR_VM_ERROR_BUFFER = 1024;
// A thread running this long without waiting is taken for an infinite loop.
constexpr int SCR_VM_LOOP_TIMEOUT_MSEC = 2500;
// Back jumps between two readings of the clock by that check. A reading costs
// about as much as a whole pass of a tight loop (some 35 ns); 256 such passes
// take some 15 us, which is all the stop can come late. The first back jump
// after a built-in call, or after a run starts or ends, reads it always.
constexpr int SCR_VM_LOOP_CHECK_INTERVAL = 256;
// Script time is a 24-bit tick counter (20 ticks per second): it wraps.
constexpr int SCR_VM_TIME_MASK = 0xFFFFFF;

// A code position is an offset from the code arena's base. Offset 0 is never
// code ("not found", a frozen thread); SCR_CODEPOS_END is the shared end
// position, one ScrOp_End outside the arena.
typedef uint32_t ScrCodePos;
typedef uint32_t ScrFunctionHandle;
constexpr ScrCodePos SCR_CODEPOS_END = 0xFFFFFFF0u;

// The code arena: the compiler (or a test's assembler) hands the machine the
// loaded byte code. The machine never writes to it.
void Scr_SetCodeArena(const uint8_t *base, uint32_t size);
const uint8_t *Scr_CodeBase();
uint32_t Scr_CodeSize();
// Highest number of value slots a function may use above its return slot, as
// the compiler measured it; each call and thread start checks it against the
// room left on the stack. Functions with no record count SCR_VM_DEFAULT_NEED.
constexpr int SCR_VM_DEFAULT_NEED = 64;
void Scr_SetFunctionStackNeed(ScrFunctionHandle function, int slots);
void Scr_ClearFunctionStackNeeds();

// Built-in call table: byte-code index operands name its entries.
typedef void (*ScrBuiltinHandler)();
typedef void (*ScrBuiltinMethodHandler)(uint32_t entityRef);
int Scr_AddBuiltinCall(ScrBuiltinHandler function, ScrBuiltinMethodHandler method);
void Scr_ClearBuiltinCalls();

// ---------------------------------------------------------------------------
// Execution
ScrVarId Scr_ExecuteCode();
ScrVarId Scr_StartThread(ScrVarId thread, ScrCodePos position, int argCount);
ScrVarId Scr_RunLevelThread(ScrFunctionHandle handle);
// Runs the function on the level object and gives the object it returned (a
// reference the caller releases; 0 when it returned no object); the thread
// is released.
ScrVarId Scr_RunLevelThreadForObject(ScrFunctionHandle handle);
ScrVarId Scr_RunObjectThread(ScrFunctionHandle handle, ScrVarId self, int argCount);
void Scr_RunLevelThreadNoId(ScrFunctionHandle handle);
bool Scr_LevelScriptsActive();
ScrVarId Scr_ScratchObject();
void Scr_ResetLoopTimer();
int Scr_CallDepth();

// ---------------------------------------------------------------------------
// Errors. The message is copied only when none is pending (the first error of
// an instruction wins). With a guard the error unwinds to the interpreter's
// recovery; in a notify comparison or while scripts load nothing unwinds and
// the raising function returns to a caller that checks the pending error.
void Scr_SetErrorMessage(const char *text);
void Scr_ThrowPendingError();
const char *Scr_PendingError(); // nullptr when none
void Scr_ClearPendingError();
void Scr_SetBlamedParam(int param);
int Scr_BlamedParam();
void Scr_SetTerminalError();
void Scr_SetNoJump(bool inNotify);
void Scr_SetLoadingNoJump(bool loading);
// The level start-up flag: set by the game's initialisation, cleared at the
// end of each server step.
void Scr_SetLevelStartup(bool startup);
bool Scr_LevelStartup();
// The machine and its variable table belong to the main thread (a test
// program's own threads, which have no slot, stand for it): only there may the
// thread dump read the table or a script error unwind.
bool Scr_IsScriptThread();
// True on the script thread while a script runs under an armed guard: a
// terminal error raised now ends the running script, not the process.
bool Scr_ErrorGuardActive();
// The runtime error report (without debug positions it prints "@ offset").
void Scr_RaiseRuntimeError(ScrCodePos pos, int entryIndex, const char *message);
void Scr_PrintCodePos(int channel, ScrCodePos pos, int entryIndex);
// The message of the last runtime error the recovery reported, printed or not.
const char *Scr_LastRuntimeError();
void Scr_ClearLastRuntimeError();

// ---------------------------------------------------------------------------
// Operators and casts: in place on the left record, consuming the right.
void Scr_ApplyBinaryOperator(int opcode, ScrValue *left, ScrValue *right);
void Scr_EqualityOperator(ScrValue *left, ScrValue *right);
void Scr_LessOperator(ScrValue *left, ScrValue *right);
void Scr_GreaterOperator(ScrValue *left, ScrValue *right);
void Scr_BitNotOperator(ScrValue *value);
void Scr_CastToBool(ScrValue *value);
bool Scr_CastToString(ScrValue *value);
void Scr_CastToDebugString(ScrValue *value);
void Scr_BuildVector(ScrValue *low); // low, low + 1, low + 2
void Scr_TypeMismatchError(ScrValue *left, ScrValue *right);

// ---------------------------------------------------------------------------
// Threads, waits and notifications
void Scr_InitLevelObjects();
void Scr_ShutdownLevelObjects(bool freeGame);
ScrVarId Scr_LevelObject();
ScrVarId Scr_AnimObject();
ScrVarId Scr_GameVariable(); // the anonymous variable of "game"; 0 when none
void Scr_SetGameVariable(ScrVarId slot);
int Scr_VmTime();
void Scr_SetVmTime(int time);
void Scr_RunCurrentTime();
void Scr_AdvanceTime(); // runs the current time, then time + 1 (mod 2^24)
void Scr_NotifyCore(ScrVarId object, ScrStringId event, ScrValue *argsTop);
void Scr_NotifyObject(ScrVarId object, ScrStringId event, int argCount);
void Scr_EndThread(ScrVarId thread);
void Scr_TerminateObjectListeners(ScrVarId object);
void Scr_RemoveListenerOf(ScrVarId object, ScrVarId listener);
