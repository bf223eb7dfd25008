// The execution copy of the code arena (internal to the script virtual
// machine). The machine runs a private copy of the byte code in which the
// first byte of each recognised instruction shape is replaced by a private
// opcode whose operands were decoded once, when the copy was made. Offsets in
// the copy equal offsets in the arena, so every saved, reported or awaited
// code position means the same in both; anything that reads code for its
// meaning (constants, debug positions, animation references, patched call
// targets) reads the arena itself. The copy costs one byte and one 16-byte
// index entry per byte of the arena, and a row per shape.
#pragma once

#include "script/scr_bytecode.h"

#include <cstdint>
#include <vector>

// Private opcodes: values above the last opcode of the byte code, which the
// byte-code rules skip. Only the copy holds them.
enum ScrExecOpcode : uint8_t
{
    ScrExec_First = 136,
    // An int expression: a local or constant under one operator with a local
    // or constant, or under two ("a + b * 3"); its result tested by the jump,
    // stored to a local, returned or pushed.
    ScrExec_IntExpr = ScrExec_First,
    // The same, specialised: an int comparison of two locals, or of a local
    // with a constant, tested by its conditional jump; an add, subtract or
    // multiply of two locals or a local and a constant (one operator), or
    // of three operands (two), stored to a local.
    ScrExec_CompareJumpLL,
    ScrExec_CompareJumpLK,
    ScrExec_ArithStoreLL,
    ScrExec_ArithStoreLK,
    ScrExec_ArithStore2,
    // local++ / local-- with its store, and the loop's back jump after it.
    ScrExec_Step,
    // A local moved to another local.
    ScrExec_Move,
    // An int-keyed read of a local array, its value added to ("a + b[i]")
    // and stored or pushed.
    ScrExec_ElementRead,
    // An int-keyed store of a local or constant into a local array.
    ScrExec_ElementStore,
    // A call with one int argument made by an add, subtract or multiply
    // ("f(n - 1)"), from its argument mark to the call.
    ScrExec_CallIntArg,
    // A local or a constant returned.
    ScrExec_ReturnValue,
    // A step whose loop condition compares its int with a local's (LL) or a
    // constant (LK): the condition's locals in the index entry (lb, ldst).
    ScrExec_StepLoopLL,
    ScrExec_StepLoopLK,
    // Arithmetic of two locals and a constant, a op2 (b op1 kc), stored to a
    // local.
    ScrExec_ArithStoreLLK,
    // An element read of two locals, a op1 arr[b], stored to a local.
    ScrExec_ElementReadStore,
    // An ArithStoreLLK followed directly by a loop step (StepLoopLL or LK):
    // the store, then the step's own handler with the step's index entry,
    // which lies the store's length further on. The step keeps its own
    // opcode, so a jump to it runs it alone.
    ScrExec_ArithStoreStepLL,
    ScrExec_ArithStoreStepLK,
    // A StepLoopLL of the counting loop: local++, then the loop goes on
    // while that local is below another local. Index entry: la the stepped
    // local, ldst the bound, lb the distance back to the body (below
    // SCR_EXEC_DISTANCE_COUNT), jump and next as a Step's.
    ScrExec_StepLessLL,
    // The same fused to the shape before it, which runs straight on into
    // the step's handler (the step keeps its own opcode): an element store
    // of a local int under a local key with its SetRef (ElementStore), an
    // element read added to a local and stored (ElementReadStore with op1
    // an add), and an ArithStoreLLK, general or an add of a multiply
    // ("sum + i * 3"). The element shapes keep their array local's index in
    // the index entry's jump.
    ScrExec_ElementStoreStepLess,
    ScrExec_ElementReadAddStepLess,
    ScrExec_ArithStoreStepLess,
    ScrExec_AddMulStoreStepLess,
    // The same three when the step's loop body is that shape alone: whole
    // iterations run in a loop kernel (scr_vm_array.h).
    ScrExec_ElementStoreLoop,
    ScrExec_ElementReadAddLoop,
    ScrExec_AddMulStoreLoop,
    ScrExec_Last,
    // Where an opcode is expected, every byte above the last opcode of the
    // byte code is this one in the copy.
    ScrExec_Skip = 255,
};

// What ends an int result.
enum ScrExecSink : uint8_t
{
    SCR_SINK_PUSH,       // pushed; the code goes on after the shape
    SCR_SINK_STORE,      // stored to local dst (pushed when its old value holds a reference)
    SCR_SINK_RETURN,     // pushed, then the function returns
    SCR_SINK_JUMP_FALSE, // tested by a JumpIfFalse of distance jump
    SCR_SINK_JUMP_TRUE,  // tested by a JumpIfTrue of distance jump
};

// Operand flags of a shape.
enum : uint8_t
{
    SCR_SHAPE_CONST_A = 1, // operand a is the constant ka, not a local
    SCR_SHAPE_CONST_B = 2,
    SCR_SHAPE_CONST_C = 4,
    SCR_SHAPE_LEFT = 8, // two operators: (a op1 b) op2 c, else a op2 (b op1 c)
};

// One decoded shape, found from its code offset. Operands a, b and c are
// locals (la = -1 - the local's index: its place below the newest local's
// end) unless flagged as constants.
//   IntExpr:      a op1 b, or two operators over a, b and c; then the sink.
//   Step:         local a += ka; jump != 0: the back jump of that distance
//                 ends at next. thenKind: the private opcode of the shape at
//                 the jump's target (the loop's condition, an int
//                 expression) that runs with the step; 0 for none. A step
//                 whose condition compares ints is a StepLoop, its
//                 condition's locals also in lb and ldst.
//   Move:         local a to local dst.
//   ElementRead:  a op1 arr[b]; then the sink (ElementReadStore: a and b
//                 locals, stored to local dst).
//   ArithStoreLLK: a op2 (b op1 kc) stored to local dst.
//   ElementStore: arr[b] = a, through the element reference opcode op2 at
//                 sinkAt.
//   CallIntArg:   the argument a op1 b, then the ScrOp_Call at sinkAt.
//   ReturnValue:  a, then the ScrOp_Return at sinkAt.
struct ScrExecShape
{
    uint8_t op; // the arena's opcode at the shape's first byte
    uint8_t flags;
    uint8_t sink;
    uint8_t op1, op2;
    uint8_t arr; // the array local's index
    int16_t la, lb, lc, ldst;
    uint16_t sinkAt; // offset of the sink instruction from the shape's start
    uint16_t next;   // offset of the instruction after the shape
    uint16_t jump;
    uint8_t jumpMask; // compare jumps: bit (a < b ? 0 : a == b ? 1 : 2) set when the jump is taken
    uint8_t thenKind; // a step: the private opcode of its condition
    int32_t ka, kb, kc;
    // A step whose condition compares ints (thenKind a compare jump): the
    // condition's operands and mask, and where the loop goes on from the
    // byte after the step's first: back to the body, or on to the exit.
    int16_t condA, condB;
    int32_t condK;
    uint8_t condMask;
    uint16_t bodyBack;
    int32_t exitAhead;
};

// Marks the arena changed: the copy is made again before code runs.
void Scr_ExecCodeChanged();
// Makes the copy when the arena changed since it was made.
void Scr_ExecCodeRefresh();

extern bool g_scrExecDirty;
extern uint8_t *g_scrExecBase;            // the copy (nullptr: no arena)
// By code offset, the shape that starts there (shape 0: none): its row in
// the shape table by byte offset (the table's first row is no shape), and
// copies of the row's fields every handler reads first. The operands'
// places and the code position after the shape come with one read, so
// neither waits for the row.
struct ScrExecEntry
{
    uint32_t shape;
    uint16_t next, jump;
    int16_t la, lb, ldst;
    uint8_t op1, flags;
};
static_assert(sizeof(ScrExecEntry) == 16, "one index entry: 16 bytes");
// The distances the machine steps by a table (1 to 63): a shape ends (next)
// fewer bytes than SCR_EXEC_DISTANCE_COUNT after its start.
#define SCR_EXEC_DISTANCES(X)                                                                                          \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20)     \
        X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38)    \
            X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55)      \
                X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63)
constexpr int SCR_EXEC_DISTANCE_COUNT = 64;
extern ScrExecEntry *g_scrExecIndex;
// The index entry of a code pointer p of the copy lies at g_scrExecIndexBias +
// sizeof(ScrExecEntry) * p (unsigned arithmetic).
extern uintptr_t g_scrExecIndexBias;
extern ScrExecShape *g_scrExecShapes;

// Operand bytes of each opcode (ScrOp_Switch and ScrOp_EndSwitch count only
// their first operand).
extern const uint8_t g_scrOperandSize[ScrOp_Count];

// Bytes of the instruction at p (a byte above the last opcode is one), or 0
// when it does not fit before end.
int Scr_InstructionLength(const uint8_t *p, const uint8_t *end);

// Adds the code offset of every function the stack-need table knows.
void Scr_CollectFunctionStarts(std::vector<uint32_t> *out);
