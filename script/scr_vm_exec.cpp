// The execution copy of the code arena: made when the arena changed and code
// is about to run; every instruction walked once, its shapes decoded.
#include "script/scr_vm_exec.h"

#include "script/scr_vm_internal.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Builds a runnable copy of the byte code where the first opcode of a recognised instruction
// sequence gives way to a private one, with its operands decoded into a shape record and an index
// entry. A change of the arena only sets the flag below; the refresh then copies the code, checks
// that it walks cleanly, and recognises shapes from low to high offsets. Later passes join shapes
// to the loop step that follows them and rely on opcodes written by earlier passes, so their order
// matters. Offsets in the copy equal offsets in the arena, and operand bytes stay unchanged.
bool g_scrExecDirty;
uint8_t *g_scrExecBase;
ScrExecEntry *g_scrExecIndex;
uintptr_t g_scrExecIndexBias;
// Points into the storage of s_shapes, which may move while records are added, so the refresh sets
// it only after the last one.
ScrExecShape *g_scrExecShapes;

static uint32_t s_execCapacity;
// Record 0 is blank, so a shape offset of 0 in an index entry means none.
static std::vector<ScrExecShape> s_shapes;

void Scr_ExecCodeChanged()
{
    g_scrExecDirty = true;
}

int Scr_InstructionLength(const uint8_t *p, const uint8_t *end)
{
    if (p >= end)
        return 0;
    const unsigned op = p[0];
    int n;
    // An unknown opcode counts as one byte, so the walk can go on past it and the refresh can turn
    // it into ScrExec_Skip.
    if (op >= ScrOp_Count)
        n = 1;
    else if (op == ScrOp_EndSwitch)
        n = end - p >= 3 ? 3 + 8 * Scr_ReadCodeU16(p + 1) : 1 << 30;
    else
        n = 1 + g_scrOperandSize[op];
    // A ScrOp_EndSwitch with a count of 2 takes 3 + 8 * 2 = 19 bytes. With its count cut off it
    // gets a length the code left cannot hold, and so 0.
    return n <= end - p ? n : 0;
}

// ---------------------------------------------------------------------------
// Shape recognition

// An instruction that pushes a local (its index) or an int constant.
struct ScrExecSource
{
    bool isConst;
    uint8_t local;
    int32_t k;
    int length;
};

static bool Scr_ReadSource(const uint8_t *p, const uint8_t *end, ScrExecSource *s)
{
    const int n = Scr_InstructionLength(p, end);
    if (!n)
        return false;
    const unsigned op = p[0];
    s->isConst = true;
    s->local = 0;
    s->length = n;
    if (op >= ScrOp_PushLocal0 && op <= ScrOp_PushLocal5)
    {
        s->isConst = false;
        s->local = static_cast<uint8_t>(op - ScrOp_PushLocal0);
        return true;
    }
    switch (op)
    {
    case ScrOp_PushLocal:
        s->isConst = false;
        s->local = p[1];
        return true;
    case ScrOp_PushZero:
        s->k = 0;
        return true;
    case ScrOp_PushByte:
        s->k = p[1];
        return true;
    case ScrOp_PushNegByte:
        s->k = -static_cast<int32_t>(p[1]);
        return true;
    case ScrOp_PushUShort:
        s->k = Scr_ReadCodeU16(p + 1);
        return true;
    case ScrOp_PushNegUShort:
        s->k = -static_cast<int32_t>(Scr_ReadCodeU16(p + 1));
        return true;
    case ScrOp_PushInt:
        s->k = Scr_ReadCodeI32(p + 1);
        return true;
    default:
        return false;
    }
}

// The operators that cannot fail on two ints.
static bool Scr_IsIntOperator(unsigned op)
{
    return op == ScrOp_Add || op == ScrOp_Subtract || op == ScrOp_Multiply ||
           (op >= ScrOp_Equal && op <= ScrOp_GreaterEqual);
}

static int16_t Scr_LocalPlace(int index)
{
    // Places count back from the end of the running function's locals: index 0 gives -1 and index
    // 3 gives -4.
    return static_cast<int16_t>(-1 - index);
}

static void Scr_SetOperand(ScrExecShape *s, int which, const ScrExecSource &src)
{
    int16_t *local = which == 0 ? &s->la : which == 1 ? &s->lb : &s->lc;
    int32_t *k = which == 0 ? &s->ka : which == 1 ? &s->kb : &s->kc;
    *local = Scr_LocalPlace(src.local);
    *k = src.isConst ? src.k : 0;
    // The three constant flags must be neighbouring bits, A lowest, for this shift. A constant
    // leaves its local place at -1, so the flag has to be tested before the place is used.
    if (src.isConst)
        s->flags |= static_cast<uint8_t>(SCR_SHAPE_CONST_A << which);
}

// The sink of an int result at q; false when q ends the code.
static bool Scr_ReadSink(const uint8_t *start, const uint8_t *q, const uint8_t *end, ScrExecShape *s)
{
    const int n = Scr_InstructionLength(q, end);
    // The margin of 8 keeps sinkAt plus the length of a jump, store or return inside 16 bits.
    if (!n || q - start > 0xFFFF - 8)
        return false;
    s->sinkAt = static_cast<uint16_t>(q - start);
    // By default the result is pushed and execution resumes at the instruction found here, which
    // is not part of the shape.
    s->next = s->sinkAt;
    s->sink = SCR_SINK_PUSH;
    switch (q[0])
    {
    case ScrOp_JumpIfFalse:
    case ScrOp_JumpIfTrue:
        s->sink = q[0] == ScrOp_JumpIfFalse ? SCR_SINK_JUMP_FALSE : SCR_SINK_JUMP_TRUE;
        s->jump = Scr_ReadCodeU16(q + 1);
        s->next = static_cast<uint16_t>(s->sinkAt + n);
        break;
    case ScrOp_SetLocal0:
    case ScrOp_SetLocal:
        s->sink = SCR_SINK_STORE;
        s->ldst = Scr_LocalPlace(q[0] == ScrOp_SetLocal ? q[1] : 0);
        s->next = static_cast<uint16_t>(s->sinkAt + n);
        break;
    case ScrOp_Return:
        s->sink = SCR_SINK_RETURN;
        s->next = static_cast<uint16_t>(s->sinkAt + n);
        break;
    default:
        break;
    }
    return true;
}

static bool Scr_IsArithmetic(unsigned op)
{
    return op == ScrOp_Add || op == ScrOp_Subtract || op == ScrOp_Multiply;
}

// The specialised form of an int expression, if it has one.
static uint8_t Scr_SpecialiseIntExpr(ScrExecShape *s)
{
    const bool constA = s->flags & SCR_SHAPE_CONST_A;
    const bool constB = s->flags & SCR_SHAPE_CONST_B;
    if (constA)
        return ScrExec_IntExpr;
    if (!s->op2 && s->op1 >= ScrOp_Equal && s->op1 <= ScrOp_GreaterEqual &&
        (s->sink == SCR_SINK_JUMP_FALSE || s->sink == SCR_SINK_JUMP_TRUE))
    {
        // Bit 0: a < b, bit 1: a == b, bit 2: a > b.
        static const uint8_t s_compareMask[6] = {2, 5, 1, 4, 3, 6};
        const uint8_t mask = s_compareMask[s->op1 - ScrOp_Equal];
        // The mask names the outcomes that jump. For i < n before a jump on false, the table gives
        // 1 and the inversion 6: jump when equal or above.
        s->jumpMask = s->sink == SCR_SINK_JUMP_TRUE ? mask : static_cast<uint8_t>(~mask & 7);
        return constB ? ScrExec_CompareJumpLK : ScrExec_CompareJumpLL;
    }
    if (s->sink != SCR_SINK_STORE || !Scr_IsArithmetic(s->op1))
        return ScrExec_IntExpr;
    if (!s->op2)
        return constB ? ScrExec_ArithStoreLK : ScrExec_ArithStoreLL;
    if (!Scr_IsArithmetic(s->op2))
        return ScrExec_IntExpr;
    const bool constC = s->flags & SCR_SHAPE_CONST_C;
    // The LLK form is a op2 (b op1 c) with two locals and a constant, such as d = x + y * 3. The
    // grouping flag must be clear because (x + y) * 3 has the same operands.
    return !constB && constC && !(s->flags & SCR_SHAPE_LEFT) ? ScrExec_ArithStoreLLK : ScrExec_ArithStore2;
}

// The shape that starts at p, if any: its private opcode, 0 for none.
static uint8_t Scr_RecogniseShape(const uint8_t *p, const uint8_t *end, ScrExecShape *s)
{
    *s = ScrExecShape{};
    s->op = p[0];
    const unsigned op = p[0];

    // local++ / local--, and the loop's back jump.
    if (op == ScrOp_RefLocal0 || op == ScrOp_RefLocal)
    {
        const int n = Scr_InstructionLength(p, end);
        if (!n || end - p < n + 2)
            return 0;
        const uint8_t *q = p + n;
        if ((q[0] != ScrOp_Increment && q[0] != ScrOp_Decrement) || q[1] != ScrOp_SetRef)
            return 0;
        s->la = Scr_LocalPlace(op == ScrOp_RefLocal ? p[1] : 0);
        s->ka = q[0] == ScrOp_Increment ? 1 : -1;
        q += 2;
        s->next = static_cast<uint16_t>(q - p);
        // A zero distance is left out of the shape, since a jump of 0 stands for no back jump. The
        // step then ends before the jump.
        if (end - q >= 3 && q[0] == ScrOp_JumpBack && Scr_ReadCodeU16(q + 1) != 0)
        {
            s->jump = Scr_ReadCodeU16(q + 1);
            s->next = static_cast<uint16_t>(q + 3 - p);
        }
        return ScrExec_Step;
    }

    ScrExecSource x, y, z;
    // f(a op b): the argument mark, one int operator, the call.
    if (op == ScrOp_PushArgMark)
    {
        const uint8_t *q = p + 1;
        if (!Scr_ReadSource(q, end, &x) || !Scr_ReadSource(q + x.length, end, &y))
            return 0;
        q += x.length + y.length;
        if (end - q < 5 || !Scr_IsArithmetic(q[0]) || q[1] != ScrOp_Call)
            return 0;
        Scr_SetOperand(s, 0, x);
        Scr_SetOperand(s, 1, y);
        s->op1 = q[0];
        s->sinkAt = static_cast<uint16_t>(q + 1 - p);
        s->next = static_cast<uint16_t>(s->sinkAt + 5);
        return ScrExec_CallIntArg;
    }
    if (!Scr_ReadSource(p, end, &x))
        return 0;
    const uint8_t *q = p + x.length;
    if (q < end && q[0] == ScrOp_Return)
    {
        Scr_SetOperand(s, 0, x);
        s->sinkAt = static_cast<uint16_t>(x.length);
        s->next = static_cast<uint16_t>(x.length + 1);
        return ScrExec_ReturnValue;
    }
    if (!Scr_ReadSource(q, end, &y))
    {
        // A move from one local to another.
        if (x.isConst || q >= end || (q[0] != ScrOp_SetLocal0 && q[0] != ScrOp_SetLocal) ||
            !Scr_InstructionLength(q, end))
            return 0;
        s->la = Scr_LocalPlace(x.local);
        s->ldst = Scr_LocalPlace(q[0] == ScrOp_SetLocal ? q[1] : 0);
        s->next = static_cast<uint16_t>(q - p + (q[0] == ScrOp_SetLocal ? 2 : 1));
        return ScrExec_Move;
    }
    q += y.length;
    if (q >= end)
        return 0;
    Scr_SetOperand(s, 0, x);
    Scr_SetOperand(s, 1, y);

    // Array elements of a local array with a key pushed by y.
    if (q[0] == ScrOp_PushLocalElement && end - q >= 3 && Scr_IsIntOperator(q[2]))
    {
        // arr keeps the plain local index, unlike the operands, which hold negative places.
        s->arr = q[1];
        s->op1 = q[2];
        if (!Scr_ReadSink(p, q + 3, end, s))
            return 0;
        return !(s->flags & (SCR_SHAPE_CONST_A | SCR_SHAPE_CONST_B)) && s->sink == SCR_SINK_STORE &&
                       Scr_IsArithmetic(s->op1)
                   ? ScrExec_ElementReadStore
                   : ScrExec_ElementRead;
    }
    if ((q[0] == ScrOp_RefLocal0Element || q[0] == ScrOp_RefLocalElement) && Scr_InstructionLength(q, end))
    {
        s->arr = q[0] == ScrOp_RefLocalElement ? q[1] : 0;
        s->op2 = q[0];
        s->sinkAt = static_cast<uint16_t>(q - p);
        // The shape stops after the element reference, with x as the value and y as the key. A
        // SetRef after it remains its own instruction, which the fusing pass looks for at next.
        s->next = static_cast<uint16_t>(s->sinkAt + Scr_InstructionLength(q, end));
        return ScrExec_ElementStore;
    }

    if (Scr_IsIntOperator(q[0]))
    {
        // a op1 b, perhaps then c op2: (a op1 b) op2 c.
        s->op1 = q[0];
        ++q;
        // The third operand belongs to the shape only when an operator follows it. In the order a,
        // b, add, c, call, the push of c is the sink position and the sum is simply pushed.
        if (Scr_ReadSource(q, end, &z) && q + z.length < end && Scr_IsIntOperator(q[z.length]))
        {
            Scr_SetOperand(s, 2, z);
            s->op2 = q[z.length];
            s->flags |= SCR_SHAPE_LEFT;
            q += z.length + 1;
        }
        return Scr_ReadSink(p, q, end, s) ? Scr_SpecialiseIntExpr(s) : 0;
    }
    // a op2 (b op1 c).
    if (!Scr_ReadSource(q, end, &z))
        return 0;
    q += z.length;
    if (end - q < 2 || !Scr_IsIntOperator(q[0]) || !Scr_IsIntOperator(q[1]))
        return 0;
    Scr_SetOperand(s, 2, z);
    // Pushes of x, y and 3 followed by multiply and add read as x + y * 3: op1 is the inner
    // operator, op2 the outer.
    s->op1 = q[0];
    s->op2 = q[1];
    return Scr_ReadSink(p, q + 2, end, s) ? Scr_SpecialiseIntExpr(s) : 0;
}

// ---------------------------------------------------------------------------
// The copy

// Walks the instructions of the code: marks their starts and checks that
// every jump and every function lands on one. False when the code does not
// walk cleanly (hand-made code): the copy then holds no shapes.
static bool Scr_WalkCode(const uint8_t *code, uint32_t size, std::vector<uint8_t> *starts)
{
    // One mark more than there are bytes: a jump to the very end is allowed, because the copy
    // holds a ScrOp_End there.
    starts->assign(size + 1, 0);
    (*starts)[size] = 1;
    std::vector<uint32_t> targets;
    const uint8_t *end = code + size;
    for (const uint8_t *p = code; p < end;)
    {
        const int n = Scr_InstructionLength(p, end);
        if (!n)
            return false;
        (*starts)[p - code] = 1;
        const int64_t at = p - code;
        switch (p[0])
        {
        case ScrOp_JumpIfFalse:
        case ScrOp_JumpIfTrue:
        case ScrOp_JumpIfFalseKeep:
        case ScrOp_JumpIfTrueKeep:
            targets.push_back(static_cast<uint32_t>(at + 3 + Scr_ReadCodeU16(p + 1)));
            break;
        case ScrOp_Jump: {
            const int64_t t = at + 5 + Scr_ReadCodeI32(p + 1);
            if (t < 0)
                return false;
            targets.push_back(static_cast<uint32_t>(t));
            break;
        }
        case ScrOp_JumpBack: {
            const int64_t t = at + 3 - Scr_ReadCodeU16(p + 1);
            if (t < 0)
                return false;
            targets.push_back(static_cast<uint32_t>(t));
            break;
        }
        default:
            break;
        }
        p += n;
    }
    // A jump between two starts would take replaced opcodes for operand bytes, so a single bad
    // target rejects all shapes.
    for (uint32_t t : targets)
        if (t > size || !(*starts)[t])
            return false;
    targets.clear();
    Scr_CollectFunctionStarts(&targets);
    for (uint32_t t : targets)
        if (t < size && !(*starts)[t])
            return false;
    return true;
}

// The counting loop's step ("i++" while "i < n", two locals) gets its own
// handler, and the element store or read just before it runs on into it.
static void Scr_ExecFuseCountingLoops(uint32_t size)
{
    const uint8_t *code = Scr_CodeBase();
    // This visits operand bytes too. One that happens to equal the opcode has a zero entry and
    // leads to blank record 0, whose ka of 0 fails the test below.
    for (uint32_t at = 0; at < size; ++at)
    {
        if (g_scrExecBase[at] != ScrExec_StepLoopLL)
            continue;
        ScrExecEntry &e = g_scrExecIndex[at];
        const ScrExecShape &step = s_shapes[e.shape / sizeof(ScrExecShape)];
        // Bit 0 clear: the loop goes on while the stepped local is below.
        constexpr uint8_t SCR_EXIT_UNLESS_BELOW = 6;
        // The step must add 1 to the local that the condition has on its left, and the way back to
        // the body must fit the entry.
        if (step.ka != 1 || step.condA != step.la || step.condMask != SCR_EXIT_UNLESS_BELOW || step.bodyBack == 0 ||
            step.bodyBack >= SCR_EXEC_DISTANCE_COUNT)
            continue;
        g_scrExecBase[at] = ScrExec_StepLessLL;
        // lb held the place of the condition's left local. That equals la here, so the field is
        // free for the distance to the body.
        e.lb = static_cast<int16_t>(step.bodyBack);
    }
    // Needs the loop above to be complete: a body lies before its step, so a single pass from low
    // offsets would meet the body first.
    for (uint32_t at = 0; at < size; ++at)
    {
        const uint8_t kind = g_scrExecBase[at];
        if (kind != ScrExec_ElementStore && kind != ScrExec_ElementReadStore)
            continue;
        ScrExecEntry &e = g_scrExecIndex[at];
        const ScrExecShape &shape = s_shapes[e.shape / sizeof(ScrExecShape)];
        if (kind == ScrExec_ElementStore)
        {
            // Both operands locals, the store right after the reference.
            const uint32_t setRef = at + e.next;
            if ((shape.flags & (SCR_SHAPE_CONST_A | SCR_SHAPE_CONST_B)) || setRef + 1 >= size ||
                code[setRef] != ScrOp_SetRef || g_scrExecBase[setRef + 1] != ScrExec_StepLessLL)
                continue;
            g_scrExecBase[at] = ScrExec_ElementStoreStepLess;
        }
        else
        {
            const uint32_t step = at + e.next;
            if (shape.op1 != ScrOp_Add || step >= size || g_scrExecBase[step] != ScrExec_StepLessLL)
                continue;
            g_scrExecBase[at] = ScrExec_ElementReadAddStepLess;
        }
        // A storing shape uses no jump distance, so the field carries the array's local index.
        e.jump = shape.arr;
    }
}

// A shape fused to its counting loop's step that is the loop's whole body:
// the step's way back lands on the shape itself.
static void Scr_ExecFuseLoopBodies(uint32_t size)
{
    for (uint32_t at = 0; at < size; ++at)
    {
        const uint8_t kind = g_scrExecBase[at];
        uint8_t loop;
        uint32_t step = at + g_scrExecIndex[at].next;
        if (kind == ScrExec_ElementStoreStepLess)
        {
            loop = ScrExec_ElementStoreLoop;
            ++step; // past the SetRef
        }
        else if (kind == ScrExec_ElementReadAddStepLess)
            loop = ScrExec_ElementReadAddLoop;
        else if (kind == ScrExec_AddMulStoreStepLess)
            loop = ScrExec_AddMulStoreLoop;
        else
            continue;
        // Adding 1 matches the base from which the distance was measured. A shape at 40 with its
        // step at 47 and a distance of 8 gives 47 + 1 - 8 = 40: the body is this shape alone.
        if (step < size && g_scrExecBase[step] == ScrExec_StepLessLL &&
            step + 1 - static_cast<uint32_t>(g_scrExecIndex[step].lb) == at)
            g_scrExecBase[at] = loop;
    }
}

void Scr_ExecCodeRefresh()
{
    g_scrExecDirty = false;
    const uint8_t *code = Scr_CodeBase();
    const uint32_t size = code ? Scr_CodeSize() : 0;
    // With a copy but no code the rest still runs and leaves just the ScrOp_End.
    if (!code && !g_scrExecBase)
        return;
    if (size + 1 > s_execCapacity)
    {
        // The copy is made once a loading pass is over, and again only when
        // the arena changed: no room ahead is kept.
        constexpr uint32_t SCR_EXEC_GRAIN = 4096;
        // Rounds size + 1 up to the grain: 4095 gives 4096, and 4096 gives 8192, since the final
        // ScrOp_End needs a byte.
        const uint32_t capacity = (size + SCR_EXEC_GRAIN) / SCR_EXEC_GRAIN * SCR_EXEC_GRAIN;
        // A position of the machine held in the old copy moves with it.
        const uint8_t *old = g_scrExecBase;
        // Worked out before realloc, which may free the old block and leave pc pointing into it.
        const bool pcInCopy = old && g_scrVm.pc >= old && g_scrVm.pc < old + s_execCapacity;
        const size_t pcOffset = pcInCopy ? static_cast<size_t>(g_scrVm.pc - old) : 0;
        uint8_t *base = static_cast<uint8_t *>(realloc(g_scrExecBase, capacity));
        ScrExecEntry *index = static_cast<ScrExecEntry *>(realloc(g_scrExecIndex, capacity * sizeof(ScrExecEntry)));
        if (!base || !index)
            abort();
        g_scrExecBase = base;
        g_scrExecIndex = index;
        s_execCapacity = capacity;
        if (pcInCopy)
            g_scrVm.pc = base + pcOffset;
    }
    if (size)
        memcpy(g_scrExecBase, code, size);
    memset(g_scrExecIndex, 0, (size + 1) * sizeof(ScrExecEntry));
    g_scrExecBase[size] = ScrOp_End;
    s_shapes.assign(1, ScrExecShape{});
    std::vector<uint8_t> starts;
    if (size && Scr_WalkCode(code, size, &starts))
    {
        const uint8_t *end = code + size;
        // Low to high offsets matter: a loop's condition has to be in the index before the step
        // that jumps back to it is reached.
        for (uint32_t at = 0; at < size; ++at)
        {
            if (!starts[at])
                continue;
            if (code[at] >= ScrOp_Count)
            {
                g_scrExecBase[at] = ScrExec_Skip;
                continue;
            }
            ScrExecShape shape;
            // Reads the arena, not the copy, whose earlier bytes may be replaced already. Starts
            // inside a longer shape can get shapes of their own, which serve jumps that land
            // there.
            const uint8_t kind = Scr_RecogniseShape(code + at, end, &shape);
            if (!kind || shape.next >= SCR_EXEC_DISTANCE_COUNT || shape.next == 0)
                continue;
            // The loop's condition at a step's back jump target runs
            // with the step.
            if (kind == ScrExec_Step && shape.jump && shape.jump <= at + shape.next)
            {
                const uint32_t target = at + shape.next - shape.jump;
                const uint8_t condition = g_scrExecBase[target];
                const ScrExecEntry &c = g_scrExecIndex[target];
                if ((condition == ScrExec_CompareJumpLL || condition == ScrExec_CompareJumpLK) && c.shape)
                {
                    const ScrExecShape &cond = s_shapes[c.shape / sizeof(ScrExecShape)];
                    // Distances count from the byte after the step's opcode. With a condition at
                    // 100 of length 7 that jumps 20 ahead, and the step at 120, from is 121, body
                    // 107 and bodyBack 14, and the exit at 127 gives exitAhead 6.
                    const int64_t from = static_cast<int64_t>(at) + 1;
                    const int64_t body = static_cast<int64_t>(target) + cond.next;
                    shape.thenKind = condition;
                    shape.condA = cond.la;
                    shape.condB = cond.lb;
                    shape.condK = cond.kb;
                    shape.condMask = cond.jumpMask;
                    shape.bodyBack = static_cast<uint16_t>(from - body);
                    shape.exitAhead = static_cast<int32_t>(body + cond.jump - from);
                    // The casts above may have cut a distance that does not fit or does not lead
                    // back, so such a step drops its condition and keeps the plain ScrExec_Step
                    // opcode.
                    if (body >= from || from - body > 0xFFFF)
                        shape.thenKind = 0;
                }
            }
            uint8_t opcode = kind;
            if (kind == ScrExec_Step && shape.thenKind)
            {
                // The condition's locals ride in the index entry.
                opcode = shape.thenKind == ScrExec_CompareJumpLL ? ScrExec_StepLoopLL : ScrExec_StepLoopLK;
                shape.lb = shape.condA;
                shape.ldst = shape.condB;
            }
            ScrExecEntry &entry = g_scrExecIndex[at];
            entry.shape = static_cast<uint32_t>(s_shapes.size() * sizeof(ScrExecShape));
            entry.next = shape.next;
            entry.jump = shape.jump;
            entry.la = shape.la;
            entry.lb = shape.lb;
            entry.ldst = shape.ldst;
            entry.op1 = shape.op1;
            entry.flags = shape.flags;
            s_shapes.push_back(shape);
            g_scrExecBase[at] = opcode;
        }
    }
    // Must come first: the next pass looks for the ScrExec_StepLessLL opcodes written here.
    Scr_ExecFuseCountingLoops(size);
    // An arithmetic store that runs straight into a loop step hands over to
    // the step without a dispatch of its own.
    for (uint32_t at = 0; at < size; ++at)
    {
        if (g_scrExecBase[at] != ScrExec_ArithStoreLLK)
            continue;
        const uint32_t step = at + g_scrExecIndex[at].next;
        if (step >= size)
            continue;
        // Multiply inside and add outside make d = x + y * c, the one arithmetic store that can
        // later become a whole-loop shape.
        if (g_scrExecBase[step] == ScrExec_StepLessLL)
            g_scrExecBase[at] = s_shapes[g_scrExecIndex[at].shape / sizeof(ScrExecShape)].op2 == ScrOp_Add &&
                                        g_scrExecIndex[at].op1 == ScrOp_Multiply
                                    ? ScrExec_AddMulStoreStepLess
                                    : ScrExec_ArithStoreStepLess;
        else if (g_scrExecBase[step] == ScrExec_StepLoopLL)
            g_scrExecBase[at] = ScrExec_ArithStoreStepLL;
        else if (g_scrExecBase[step] == ScrExec_StepLoopLK)
            g_scrExecBase[at] = ScrExec_ArithStoreStepLK;
    }
    // Runs last, since it looks for the fused opcodes of both passes before it.
    Scr_ExecFuseLoopBodies(size);
    g_scrExecShapes = s_shapes.data();
    // The bias plus sizeof(ScrExecEntry) times a code address gives that byte's entry without
    // subtracting the base first: for base + 5 it is entry 5. It has to be recomputed whenever
    // either block moves.
    g_scrExecIndexBias =
        reinterpret_cast<uintptr_t>(g_scrExecIndex) - sizeof(ScrExecEntry) * reinterpret_cast<uintptr_t>(g_scrExecBase);
}
