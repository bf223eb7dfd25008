// Script compiler back end: code emission with constant folding and opcode
// fusion, block analysis of locals, expressions, calls, statements, the
// compile of a file with its links, and the loading pass that drives it.
#include "script/scr_compiler.h"

#include "script/scr_animtree.h"
#include "script/scr_bytecode.h"
#include "script/scr_builtins.h"
#include "script/scr_canonical.h"
#include "script/scr_debug.h"
#include "script/scr_parser.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

// ---------------------------------------------------------------------------
// Function tables and the pass

// A pending function operand: where its 32-bit placeholder sits and whether
// developer code referenced it.
struct ScrPendingSite
{
    // An offset from the code base; Scr_ResolveRecord overwrites the four bytes there once the
    // function's position is known.
    uint32_t at;
    bool developer;
};

// A record appears at the first mention of a function, whether that is a call or the definition.
// Pass 1 of Scr_CompileFile sets the definition, and hasCode follows once the body is being
// compiled, so a record can be defined and still have no position. References met in that state
// wait in sites.
struct ScrFunctionRecord
{
    int definition = SCR_UNDEFINED; // SCR_CODEPOS, SCR_DEVELOPER_CODEPOS or SCR_INCLUDE_CODEPOS
    uint32_t codePos = 0;
    bool hasCode = false;
    ScrStringId sourceFile = 0; // the file whose code holds the definition
    std::vector<ScrPendingSite> sites;
};

// The functions of one file by name. Code holds pointers to tables and references to records while
// others are added; the deque of tables and the map of records both leave existing elements where
// they are when they grow.
struct ScrFileTable
{
    ScrStringId name = 0;
    std::map<ScrStringId, ScrFunctionRecord> functions;
};

// One file named by an include or by a file::function reference. The position is kept so that a
// missing script can be reported at the place that asked for it.
struct ScrLoadEntry
{
    ScrStringId name;
    bool include;
    int pos;
};

// State that outlives the compile of a single file. Scr_FinishLoadScripts empties the tables and
// the built-in caches, but the arena stays until Scr_ReleaseScripts because the finished byte code
// lives in it.
struct ScrLoadState
{
    bool open = false;
    bool animTreePassOpen = false;
    UserHunk *arena = nullptr;
    uint8_t *codeBase = nullptr;
    // The end of the code after the last compiled file; Scr_LookupFunctionHandle rejects positions
    // at or beyond it.
    uint32_t codeSize = 0;
    // Taken from codeSize when an animation tree pass closes while this is still 0.
    uint32_t codeEnd = 0;
    // Tables live for the pass; a table's handle is its index + 1.
    std::deque<ScrFileTable> tables;
    std::map<ScrStringId, int> tableOfFile;   // file name -> table index
    std::map<ScrStringId, bool> compiledFiles; // present from the load's start; true once compiled
    // Misses are kept too, as a null handler, so an unknown name is looked up once per pass.
    std::map<ScrStringId, std::pair<ScrBuiltinHandler, bool>> functionCache;
    std::map<ScrStringId, std::pair<ScrBuiltinMethodHandler, bool>> methodCache;
};
static ScrLoadState s_load;

static ScrGetFunctionFn s_getFunction;
static ScrGetMethodFn s_getMethod;

void Scr_SetBuiltinTables(ScrGetFunctionFn getFunction, ScrGetMethodFn getMethod)
{
    s_getFunction = getFunction;
    s_getMethod = getMethod;
}

// ---------------------------------------------------------------------------
// Blocks

struct ScrBlock
{
    // 0 while control can still run on past the block, otherwise the ScrAbort value that says how
    // it leaves.
    int abortLevel;
    // The number of leading slots that a declare opcode has been emitted for. Slots below it exist
    // at run time at this point of the code.
    int createdCount;
    // The number of leading slots shared with the enclosing block, which is also the count the
    // block goes back to when it is left.
    int inheritedCount;
    // The number of names the analysis found. It can be larger than createdCount, as locals are
    // declared at their first use.
    int slotCount;
    // Bit i stands for names[i], so a slot index has to stay below 64.
    uint64_t initialised;
    // In order of declaration, oldest first. Operands count the other way, from the newest: with
    // three locals created, slot 0 is operand 2.
    ScrStringId names[SCR_LOCAL_VAR_STACK_SIZE];
};

// The order of the values matters, because joining two paths takes the smaller one. An arm that
// breaks (2) beside an arm that returns (3) gives 2, and an arm that runs on (0) keeps the whole
// construct at 0.
enum ScrAbort
{
    SCR_ABORT_NONE = 0,
    SCR_ABORT_CONTINUE = 1,
    SCR_ABORT_BREAK = 2,
    SCR_ABORT_RETURN = 3,
};

// ---------------------------------------------------------------------------
// Compile state of one file

struct ScrPendingConstant
{
    // Owns a reference when it is a string or a vector, until the constant is emitted, folded or
    // released.
    ScrValue value;
    int pos;
};

// A forward jump whose target is not known yet. The distance counts from base: with base 100 and
// target 130 the operand becomes 30.
struct ScrJumpPatch
{
    uint32_t at;   // operand offset
    uint32_t base; // offset after the operand
    bool wide;     // 32-bit (ScrOp_Jump)
};

// One row of the case table while the switch is being compiled; the source position is there for
// the duplicate case message.
struct ScrCaseEntry
{
    uint32_t key;
    uint32_t codePos;
    int pos;
};

struct ScrCompileState
{
    // emission
    int64_t lastOp = -1;
    // The opcode before the last one, needed to recognise an argument mark followed by a push of
    // self. In both fields -1 means that nothing may be rewritten.
    int64_t prevOp = -1;
    // Operand stack values in use at this point of the code; 0 where a statement starts.
    int depth = 0;
    int maxDepth = 0;
    // The deepest stack seen at a built-in call, arguments included. It weighs more than maxDepth
    // in the limit check of Scr_CompileFunction.
    int maxBuiltinDepth = 0;
    ScrPendingConstant pending[SCR_VALUE_STACK_SIZE];
    // Constants wait here until the next opcode, so that an operator can still fold them instead
    // of emitting code.
    int pendingCount = 0;
    int developerMode = 0; // 0 normal, 1 developer kept, 2 developer discarded
    bool inDevRegion = false;
    // The tree of the last "#using_animtree" and its index in the user's list.
    ScrAnimTree *animTree = nullptr;
    int animTreeIndex = 0;
    bool firstNormalFunction = true;
    bool firstDeveloperFunction = true;
    // the file
    ScrFileTable *table = nullptr;
    ScrStringId fileName = 0;
    ScrStringId sourceName = 0; // "name.gsc", for messages
    std::vector<ScrLoadEntry> *loadList = nullptr;
    // Where this file's share of the common load list begins; entries before it belong to the
    // files that are waiting for this one.
    int loadListStart = 0;
    std::deque<ScrBlock> blocks;
    // control flow of the innermost construct
    ScrBlock *breakBlock = nullptr;
    ScrBlock *continueBlock = nullptr;
    bool breakAllowed = false;
    bool continueAllowed = false;
    std::vector<ScrJumpPatch> *breakJumps = nullptr;
    std::vector<ScrJumpPatch> *continueJumps = nullptr;
    // Null inside a loop with a tested condition: what follows such a loop can be reached without
    // a break, so its breaks prove nothing about initialised locals.
    std::vector<ScrBlock *> *breakExits = nullptr;
    std::vector<ScrBlock *> *continueExits = nullptr;
    std::vector<ScrCaseEntry> *cases = nullptr;
    // analysis of the innermost construct
    std::vector<ScrBlock *> *analyseBreakExits = nullptr;
    std::vector<ScrBlock *> *analyseContinueExits = nullptr;
    bool analyseInLoop = false;
    bool analyseInSwitch = false;
};
static ScrCompileState s_c;

// ---------------------------------------------------------------------------
// Code emission

// Bytes above the last opcode where an opcode is expected are skipped.
constexpr uint8_t SCR_CODE_FILLER = 0xFF;

// The offset holds only while the arena's current block is the one codeBase points into.
static uint32_t Scr_CodeHere()
{
    return static_cast<uint32_t>(s_load.arena->current->position - reinterpret_cast<char *>(s_load.codeBase));
}

static uint8_t *Scr_CodeAt(uint32_t offset)
{
    return s_load.codeBase + offset;
}

static void Scr_EmitBytes(const void *p, int n)
{
    // Alignment 1 packs the bytes without gaps, as the operand readers expect.
    void *dst = Hunk_UserAlloc(s_load.arena, n, 1);
    memcpy(dst, p, static_cast<size_t>(n));
}

static void Scr_EmitByte(uint8_t v)
{
    Scr_EmitBytes(&v, 1);
}
static void Scr_EmitShort(uint16_t v)
{
    Scr_EmitBytes(&v, 2);
}
static void Scr_EmitInt(int32_t v)
{
    Scr_EmitBytes(&v, 4);
}
static void Scr_EmitFloatOperand(float v)
{
    Scr_EmitBytes(&v, 4);
}

// Moves the code arena back to an earlier position (discarded developer code).
static void Scr_SetCodeHere(uint32_t offset)
{
    s_load.arena->current->position = reinterpret_cast<char *>(s_load.codeBase + offset);
    // The last opcodes may lie in the part just given up, so they must not be fused with what is
    // written next.
    s_c.lastOp = s_c.prevOp = -1;
}

// A jump may land here: nothing before this point may be rewritten any more.
static void Scr_EmitBarrier()
{
    s_c.lastOp = s_c.prevOp = -1;
}

static void Scr_AddPos(int pos, uint32_t kind)
{
    Scr_AddOpcodePos(pos, kind);
}

static void Scr_FlushConstants();

static void Scr_SetLastOp(uint32_t at)
{
    s_c.prevOp = s_c.lastOp;
    s_c.lastOp = at;
    g_scrDebugEmit.lastOpcodePos = at;
}

static uint8_t Scr_LastOpcode()
{
    // 0xFF is above the last opcode number, so no fusion rule matches it.
    return s_c.lastOp >= 0 ? *Scr_CodeAt(static_cast<uint32_t>(s_c.lastOp)) : 0xFF;
}

// Rewrites the last opcode in place; the operands it had stay after it.
static void Scr_RewriteLast(uint8_t op, bool dropPos)
{
    *Scr_CodeAt(static_cast<uint32_t>(s_c.lastOp)) = op;
    if (dropPos)
        Scr_RemoveOpcodePos();
}

// A push of a local (PushLocal d, or PushLocal0..5) becomes `into` with the
// local's index byte.
static bool Scr_FuseLocalPush(uint8_t last, uint8_t into, bool dropPos)
{
    // The general push already has its index byte, so changing the opcode is enough. The short
    // forms have none: ScrOp_PushLocal2 is 26, and 26 - 24 supplies the missing operand 2. That
    // byte lands in the right place because the short push was the last thing written.
    if (last == ScrOp_PushLocal)
    {
        Scr_RewriteLast(into, dropPos);
        return true;
    }
    if (last >= ScrOp_PushLocal0 && last <= ScrOp_PushLocal5)
    {
        Scr_RewriteLast(into, dropPos);
        Scr_EmitByte(static_cast<uint8_t>(last - ScrOp_PushLocal0));
        return true;
    }
    return false;
}

// The fusion rules: true when the requested opcode was folded into the last one.
static bool Scr_FuseOpcode(uint8_t op)
{
    // After a barrier there is no last opcode, so code on the two sides of a jump target is not
    // merged.
    if (s_c.lastOp < 0)
        return false;
    const uint8_t last = Scr_LastOpcode();
    switch (op)
    {
    case ScrOp_PushElement:
        return Scr_FuseLocalPush(last, ScrOp_PushLocalElement, true);
    case ScrOp_RefElement:
        // The newest local has an element form without an index byte. ScrOp_RefLocal keeps the
        // byte that already follows it.
        if (last == ScrOp_RefLocal0)
        {
            Scr_RewriteLast(ScrOp_RefLocal0Element, true);
            return true;
        }
        if (last == ScrOp_RefLocal)
        {
            Scr_RewriteLast(ScrOp_RefLocalElement, true);
            return true;
        }
        return false;
    case ScrOp_PushObjectField:
    case ScrOp_RefObjectField: {
        const bool push = op == ScrOp_PushObjectField;
        // The select opcode and the field opcode become one, and the caller then writes the field
        // name right behind it. For level.x this leaves one opcode and its name instead of two
        // opcodes and a name.
        if (last == ScrOp_SelectLevel)
            Scr_RewriteLast(push ? ScrOp_PushLevelField : ScrOp_RefLevelField, false);
        else if (last == ScrOp_SelectAnim)
            Scr_RewriteLast(push ? ScrOp_PushAnimField : ScrOp_RefAnimField, false);
        else if (last == ScrOp_SelectSelf)
            Scr_RewriteLast(push ? ScrOp_PushSelfField : ScrOp_RefSelfField, false);
        else
            return false;
        return true;
    }
    case ScrOp_TakeParam0:
        // The name written after the declaration stays as the operand of the combined opcode.
        if (last != ScrOp_DeclareLocal)
            return false;
        Scr_RewriteLast(ScrOp_DeclareParam, false);
        return true;
    case ScrOp_SetRef: {
        // The two tables are read in parallel: entry i of the first turns into entry i of the
        // second, so they must be kept in the same order.
        static const uint8_t from[] = {ScrOp_RefLevelField, ScrOp_RefAnimField, ScrOp_RefSelfField, ScrOp_RefLocal0,
                                       ScrOp_RefLocal};
        static const uint8_t to[] = {ScrOp_SetLevelField, ScrOp_SetAnimField, ScrOp_SetSelfField, ScrOp_SetLocal0,
                                     ScrOp_SetLocal};
        for (size_t i = 0; i < sizeof from; ++i)
            if (last == from[i])
            {
                Scr_RewriteLast(to[i], true);
                return true;
            }
        return false;
    }
    case ScrOp_Call:
        // If the argument mark is the last opcode, nothing was pushed after it and the call has no
        // arguments.
        if (last != ScrOp_PushArgMark)
            return false;
        Scr_RewriteLast(ScrOp_CallNoArgs, false);
        return true;
    case ScrOp_CallMethod:
        if (last != ScrOp_PushSelf)
            return false;
        // A call on self without arguments: mark, self, call. With the mark at 40 and self at 41,
        // the code goes back to 41 and byte 40 becomes ScrOp_CallNoArgs. The mark's offset is
        // saved first because Scr_SetCodeHere forgets both opcodes, and the adjacency test makes
        // sure nothing lies between them.
        if (s_c.prevOp >= 0 && *Scr_CodeAt(static_cast<uint32_t>(s_c.prevOp)) == ScrOp_PushArgMark &&
            s_c.prevOp + 1 == s_c.lastOp)
        {
            Scr_RemoveOpcodePos();
            const uint32_t mark = static_cast<uint32_t>(s_c.prevOp);
            Scr_SetCodeHere(static_cast<uint32_t>(s_c.lastOp));
            *Scr_CodeAt(mark) = ScrOp_CallNoArgs;
            s_c.lastOp = mark;
            g_scrDebugEmit.lastOpcodePos = mark;
            return true;
        }
        // With arguments the push of self is turned into the plain call in place, so the mark and
        // the arguments before it stay as they are.
        Scr_RewriteLast(ScrOp_Call, true);
        return true;
    case ScrOp_MethodThread:
        if (last != ScrOp_PushSelf)
            return false;
        Scr_RewriteLast(ScrOp_Thread, true);
        return true;
    case ScrOp_SelectTopObject:
        return Scr_FuseLocalPush(last, ScrOp_SelectLocalObject, false);
    case ScrOp_JumpIfFalse:
        // Testing a negated value for false is the same as testing the value for true, so the
        // negation is dropped.
        if (last != ScrOp_Not)
            return false;
        Scr_RewriteLast(ScrOp_JumpIfTrue, true);
        return true;
    default:
        return false;
    }
}

enum ScrCallKind
{
    SCR_CALL_NONE = 0,
    SCR_CALL_BUILTIN = 1,
};

static void Scr_EmitOpcode(uint8_t op, int stackChange, int callKind)
{
    // Queued constants come earlier in source order, so they have to reach the stack before this
    // opcode acts on it.
    Scr_FlushConstants();
    // Read before the depth changes: an opcode emitted on an empty operand stack starts a
    // statement.
    g_scrDebugEmit.statement = s_c.depth == 0;
    // A built-in's stack need counts the arguments on the stack at the call.
    if (callKind == SCR_CALL_BUILTIN && s_c.depth > s_c.maxBuiltinDepth)
        s_c.maxBuiltinDepth = s_c.depth;
    s_c.depth += stackChange;
    if (s_c.depth > s_c.maxDepth)
        s_c.maxDepth = s_c.depth;
    // The depth has been counted by now, so a fused opcode costs the same as a separate one. The
    // caller still writes its operands after either outcome.
    if (Scr_FuseOpcode(op))
        return;
    const uint32_t at = Scr_CodeHere();
    Scr_EmitByte(op);
    Scr_SetLastOp(at);
}

static void Scr_EmitName(ScrStringId name)
{
    // Discarded code writes a zero of the same size and uses up no canonical id, so the ids do not
    // depend on code that is thrown away.
    if (s_c.developerMode == 2)
    {
        Scr_EmitShort(0);
        return;
    }
    // Scr_CanonicalNameId takes over a reference, and the parse tree needs to keep its own.
    Scr_AddStringRef(name);
    Scr_EmitShort(Scr_CanonicalNameId(name));
}

static void Scr_EmitCodeString(ScrStringId id)
{
    Scr_EmitShort(id);
    // Registers the string for the script user, whose strings are released together with the byte
    // code in Scr_ReleaseScripts. Discarded code must not leave a string behind.
    if (s_c.developerMode != 2)
        Scr_AddStringUser(SCR_STRING_USER_SCRIPT, id);
}

// Picks the shortest form and stores negative numbers by magnitude: 200 takes one operand byte,
// -300 the negative 16-bit form with 300, and 70000 the full 32-bit form. Zero has an opcode of
// its own with no operand.
static void Scr_EmitInteger(int v, int pos)
{
    if (v == 0)
        Scr_EmitOpcode(ScrOp_PushZero, 1, 0);
    else if (v > 0 && v <= 255)
    {
        Scr_EmitOpcode(ScrOp_PushByte, 1, 0);
        Scr_EmitByte(static_cast<uint8_t>(v));
    }
    else if (v < 0 && v >= -255)
    {
        Scr_EmitOpcode(ScrOp_PushNegByte, 1, 0);
        Scr_EmitByte(static_cast<uint8_t>(-v));
    }
    else if (v > 0 && v <= 65535)
    {
        Scr_EmitOpcode(ScrOp_PushUShort, 1, 0);
        Scr_EmitShort(static_cast<uint16_t>(v));
    }
    else if (v < 0 && v >= -65535)
    {
        Scr_EmitOpcode(ScrOp_PushNegUShort, 1, 0);
        Scr_EmitShort(static_cast<uint16_t>(-v));
    }
    else
    {
        Scr_EmitOpcode(ScrOp_PushInt, 1, 0);
        Scr_EmitInt(v);
    }
    Scr_AddPos(pos, 0);
}

static void Scr_EmitFloat(float f, int pos)
{
    Scr_EmitOpcode(ScrOp_PushFloat, 1, 0);
    Scr_EmitFloatOperand(f);
    Scr_AddPos(pos, 0);
}

// Emits one constant in its push form; the constant's references go with it.
static void Scr_EmitConstantValue(const ScrPendingConstant &c)
{
    switch (c.value.type)
    {
    case SCR_UNDEFINED:
        Scr_EmitOpcode(ScrOp_PushUndefined, 1, 0);
        Scr_AddPos(c.pos, 0);
        break;
    case SCR_INT:
        Scr_EmitInteger(c.value.u.i, c.pos);
        break;
    case SCR_FLOAT:
        Scr_EmitFloat(c.value.u.f, c.pos);
        break;
    case SCR_STRING:
    case SCR_LOCALIZED_STRING:
        Scr_EmitOpcode(c.value.type == SCR_STRING ? ScrOp_PushString : ScrOp_PushLocString, 1, 0);
        // The code's own claim on the string is registered before the constant's reference is
        // released, so the string does not lose its last holder in between.
        Scr_EmitCodeString(static_cast<ScrStringId>(c.value.u.u));
        Scr_AddPos(c.pos, 0);
        Scr_ReleaseString(static_cast<ScrStringId>(c.value.u.u));
        break;
    case SCR_VECTOR: {
        // The machine reads the three floats in place: they start on a
        // 4-byte boundary, after filler bytes it skips.
        while ((Scr_CodeHere() + 1) % 4)
            Scr_EmitByte(SCR_CODE_FILLER);
        // The filler put the opcode one byte before a multiple of 4: from offset 101 two filler
        // bytes lead to the opcode at 103 and the floats at 104. This needs an empty constant
        // queue, as a flush inside Scr_EmitOpcode would write bytes after the filler.
        Scr_EmitOpcode(ScrOp_PushVector, 1, 0);
        const float *v = Scr_VectorFloats(c.value.u.u);
        Scr_EmitBytes(v, 12);
        Scr_AddPos(c.pos, 0);
        Scr_ReleaseVector(c.value.u.u);
        break;
    }
    default:
        Scr_ReleaseValue(c.value);
        break;
    }
}

static void Scr_FlushConstants()
{
    if (!s_c.pendingCount)
        return;
    const int n = s_c.pendingCount;
    // Cleared before the loop because emitting a constant goes through Scr_EmitOpcode, which calls
    // this function again; with the old count it would start over on the same constants.
    s_c.pendingCount = 0;
    for (int i = 0; i < n; ++i)
        Scr_EmitConstantValue(s_c.pending[i]);
}

static void Scr_PushConstant(const ScrPendingConstant &c)
{
    if (s_c.pendingCount == SCR_VALUE_STACK_SIZE)
    {
        // The constant that finds the queue full is not in it: the error
        // gives back what it holds here.
        Scr_ReleaseValue(c.value);
        Scr_CompileError(c.pos, "VALUE_STACK_SIZE exceeded");
    }
    s_c.pending[s_c.pendingCount++] = c;
}

static void Scr_FlushConstant(const ScrPendingConstant &c)
{
    // Constants queued earlier belong below this one on the stack, so they go out first.
    Scr_FlushConstants();
    Scr_EmitConstantValue(c);
}

// A compile error ends the pass with constants still queued: the strings and
// vectors they hold are given back rather than kept for ever.
static void Scr_ReleasePendingConstants()
{
    for (int i = 0; i < s_c.pendingCount; ++i)
        Scr_ReleaseValue(s_c.pending[i].value);
    s_c.pendingCount = 0;
}

// Conditional jumps and loops carry 16-bit distances: a body longer than that
// cannot be encoded.
static const char *const SCR_JUMP_TOO_FAR = "\x15script code too large: a jump exceeds 65535 bytes";

// Jumps with placeholders.
static ScrJumpPatch Scr_EmitJump(uint8_t op, int pos)
{
    Scr_EmitOpcode(op, op == ScrOp_JumpIfFalse ? -1 : 0, 0);
    // Read back from the code because the request may have been fused: a jump on false after a
    // negation is now a jump on true, still with a 16-bit operand.
    const bool wide = Scr_LastOpcode() == ScrOp_Jump;
    const uint32_t at = Scr_CodeHere();
    if (wide)
        Scr_EmitInt(0);
    else
        Scr_EmitShort(0);
    Scr_AddPos(pos, 0);
    return ScrJumpPatch{at, Scr_CodeHere(), wide};
}

static void Scr_PatchJump(const ScrJumpPatch &j, uint32_t target)
{
    // With the operand at 101 and base 103, a target of 150 stores 47.
    const int32_t d = static_cast<int32_t>(target - j.base);
    if (j.wide)
        memcpy(Scr_CodeAt(j.at), &d, 4);
    else
    {
        if (d > 0xFFFF)
            Com_Error(ERR_DROP, "%s", SCR_JUMP_TOO_FAR);
        const uint16_t s = static_cast<uint16_t>(d);
        memcpy(Scr_CodeAt(j.at), &s, 2);
    }
}

static void Scr_PatchJumpHere(const ScrJumpPatch &j)
{
    // Constants still queued belong to the path that falls through, so they are emitted before the
    // landing point is taken.
    Scr_FlushConstants();
    Scr_PatchJump(j, Scr_CodeHere());
    Scr_EmitBarrier();
}

static void Scr_EmitJumpBack(uint32_t target, int pos)
{
    Scr_EmitOpcode(ScrOp_JumpBack, 0, 0);
    // The distance counts from the byte after the operand, hence the 2. With the operand at 501
    // and the target at 400 it is 103, and 503 - 103 is 400 again.
    if (Scr_CodeHere() + 2 - target > 0xFFFF)
        Com_Error(ERR_DROP, "%s", SCR_JUMP_TOO_FAR);
    const uint16_t d = static_cast<uint16_t>(Scr_CodeHere() + 2 - target);
    Scr_EmitShort(d);
    Scr_AddPos(pos, 0);
}

// ---------------------------------------------------------------------------
// Block analysis

static ScrBlock *Scr_NewBlock()
{
    // The deque keeps earlier blocks in place, so the pointers stored in parse nodes and exit
    // lists stay valid until Scr_CompileFile clears it.
    s_c.blocks.emplace_back();
    ScrBlock *b = &s_c.blocks.back();
    memset(b, 0, sizeof *b);
    return b;
}

// The child knows the parent's names and starts with no abort of its own, so even code behind a
// return gets analysed and has a block for the code generation.
static ScrBlock *Scr_CopyBlockForAnalysis(const ScrBlock *parent)
{
    ScrBlock *b = Scr_NewBlock();
    *b = *parent;
    b->abortLevel = 0;
    return b;
}

static int Scr_SlotOf(const ScrBlock *b, ScrStringId name)
{
    for (int i = 0; i < b->slotCount; ++i)
        if (b->names[i] == name)
            return i;
    return -1;
}

static void Scr_AddSlot(ScrBlock *b, ScrStringId name)
{
    if (Scr_SlotOf(b, name) >= 0)
        return;
    if (b->slotCount == SCR_LOCAL_VAR_STACK_SIZE)
        Com_Error(ERR_DROP, "LOCAL_VAR_STACK_SIZE exceeded");
    b->names[b->slotCount++] = name;
}

// Gives the children the parent's slot numbering. With parent a, b and child a, c, b the child
// becomes a, b, c with two inherited slots. It has to run after the names of the children have
// been merged into the parent, as later additions would not be in the order.
static void Scr_AlignBlocks(ScrBlock *const *children, int n, const ScrBlock *parent)
{
    for (int c = 0; c < n; ++c)
    {
        ScrBlock *child = children[c];
        for (int i = 0; i < parent->slotCount; ++i)
            Scr_AddSlot(child, parent->names[i]);
        // The parent's names first, in its order, then the child's own.
        ScrStringId names[SCR_LOCAL_VAR_STACK_SIZE];
        int n2 = 0;
        for (int i = 0; i < parent->slotCount; ++i)
            names[n2++] = parent->names[i];
        for (int i = 0; i < child->slotCount; ++i)
            if (Scr_SlotOf(parent, child->names[i]) < 0)
                names[n2++] = child->names[i];
        memcpy(child->names, names, sizeof(ScrStringId) * static_cast<size_t>(n2));
        child->slotCount = n2;
        child->inheritedCount = parent->slotCount;
    }
}

// Moves a name up to the parent when every given path has it. If both arms of an if set x, x
// belongs to the enclosing block and outlives the arms; if one arm alone sets it, it stays local
// to that arm. A parent that has already aborted takes no names.
static void Scr_MergeNames(ScrBlock *parent, ScrBlock *const *children, int n)
{
    if (parent->abortLevel || n == 0)
        return;
    for (int i = 0; i < children[0]->slotCount; ++i)
    {
        const ScrStringId name = children[0]->names[i];
        bool all = true;
        for (int c = 1; c < n && all; ++c)
            all = Scr_SlotOf(children[c], name) >= 0;
        if (all)
            Scr_AddSlot(parent, name);
    }
}

// The local a target names: a plain local, or the local holding the array.
static ScrStringId Scr_TargetLocalName(const ScrParseNode *v)
{
    // For a[i][j] the loop walks down to a, which the assignment may have to create. For a field
    // target such as o.f[i] it returns 0, because no local comes into being.
    for (;;)
    {
        if (v->kind == SCR_NODE_LOCAL_VARIABLE)
            return static_cast<ScrStringId>(v->w[0].u);
        if (v->kind == SCR_NODE_ARRAY_ELEMENT)
        {
            const ScrParseNode *a = v->w[0].node;
            if (a->kind != SCR_NODE_VARIABLE_VALUE)
                return 0;
            v = a->w[0].node;
            continue;
        }
        return 0;
    }
}

static bool Scr_CompileConstantPrimary(ScrParseNode *p, ScrPendingConstant *out);

static bool Scr_AnalyseConstant(ScrParseNode *e, ScrValue *out);

// A parenthesised list of constants: one item, or three numbers as a vector.
static bool Scr_AnalyseConstantList(ScrParseNode *p, ScrValue *out)
{
    const int count = Scr_PrependCount(p->w[0].prepend);
    if (count == 1)
        return Scr_AnalyseConstant(p->w[0].prepend->first->value.node, out);
    if (count != 3)
        return false;
    // Source order is the reverse of the list.
    float v[3];
    ScrListElem *e = p->w[0].prepend->first;
    // For (1, 2, 3) the list begins with 3, which goes to v[2]. An item is released before its
    // type is judged, so leaving early holds on to nothing.
    for (int i = 2; i >= 0; --i, e = e->next)
    {
        ScrValue item;
        if (!Scr_AnalyseConstant(e->value.node, &item))
            return false;
        const bool number = item.type == SCR_INT || item.type == SCR_FLOAT;
        v[i] = item.type == SCR_INT ? static_cast<float>(item.u.i) : item.u.f;
        Scr_ReleaseValue(item);
        if (!number)
            return false;
    }
    out->type = SCR_VECTOR;
    out->u.u = Scr_NewVector(v);
    return true;
}

// The value of an expression made only of constants, folded as the code
// generation folds it; false when some part of it is not a constant.
static bool Scr_AnalyseConstant(ScrParseNode *e, ScrValue *out)
{
    // Emits no code, so the analysis can ask before code generation starts. On true the caller
    // owns the reference in *out; on false there is nothing to release.
    switch (e->kind)
    {
    case SCR_NODE_EXPRESSION:
    case SCR_NODE_PRIMARY_EXPRESSION:
        return Scr_AnalyseConstant(e->w[0].node, out);
    case SCR_NODE_PAREN_LIST:
        return Scr_AnalyseConstantList(e, out);
    case SCR_NODE_BINARY: {
        ScrValue left, right;
        if (!Scr_AnalyseConstant(e->w[0].node, &left))
            return false;
        if (!Scr_AnalyseConstant(e->w[1].node, &right))
        {
            Scr_ReleaseValue(left);
            return false;
        }
        // A failing operation is left to the code generation to report.
        Scr_ApplyBinaryOperator(e->w[2].i, &left, &right);
        if (Scr_PendingError())
        {
            // The error is cleared so that it does not surface here; the expression simply counts
            // as not constant.
            Scr_ClearPendingError();
            Scr_ReleaseValue(left);
            return false;
        }
        *out = left;
        return true;
    }
    default: {
        ScrPendingConstant c;
        if (!Scr_CompileConstantPrimary(e, &c))
            return false;
        *out = c.value;
        return true;
    }
    }
}

// A condition the code generation finds to be a non-zero number: absent, or
// a constant expression whose value is a non-zero int or float.
static bool Scr_IsAlwaysTrue(ScrParseNode *cond)
{
    // Must agree with Scr_CompileLoopCondition. The analysis uses the answer to decide whether the
    // names at the breaks move up to the enclosing block, and the code generation makes the same
    // choice for the initialised bits. A constant string counts as not always true here and gets a
    // run-time test there.
    if (cond->kind == SCR_NODE_NULL)
        return true;
    ScrValue v;
    if (!Scr_AnalyseConstant(cond, &v))
        return false;
    const bool nonZero = (v.type == SCR_INT && v.u.i != 0) || (v.type == SCR_FLOAT && v.u.f != 0);
    Scr_ReleaseValue(v);
    return nonZero;
}

static void Scr_AnalyseStatement(ScrParseNode *s, ScrBlock *b);

static void Scr_AnalyseList(ScrNodeList *list, ScrBlock *b)
{
    for (ScrListElem *e = Scr_ListFirstItem(list); e; e = e->next)
        Scr_AnalyseStatement(e->value.node, b);
}

static void Scr_RecordExit(std::vector<ScrBlock *> *list, ScrBlock *b)
{
    // A null list means that the innermost construct does not care about this kind of exit.
    if (!list)
        return;
    if (static_cast<int>(list->size()) >= SCR_MAX_SWITCH_CASES)
        Com_Error(ERR_DROP, "MAX_SWITCH_CASES exceeded");
    list->push_back(b);
}

static void Scr_AnalyseLoop(ScrParseNode *cond, ScrParseNode *body, ScrParseNode *step, ScrBlock *b, ScrNodeWord *slot,
                            ScrNodeWord *stepSlot)
{
    const bool alwaysTrue = Scr_IsAlwaysTrue(cond);
    ScrBlock *loop = Scr_CopyBlockForAnalysis(b);
    // Stored in the loop's parse node, where the code generation picks it up.
    slot->block = loop;
    std::vector<ScrBlock *> breaks, continues;
    std::vector<ScrBlock *> *savedBreaks = s_c.analyseBreakExits, *savedContinues = s_c.analyseContinueExits;
    const bool savedLoop = s_c.analyseInLoop, savedSwitch = s_c.analyseInSwitch;
    // With a real condition the loop can end without a break, so names set before a break cannot
    // be relied on behind the loop and are not collected.
    s_c.analyseBreakExits = alwaysTrue ? &breaks : nullptr;
    s_c.analyseContinueExits = &continues;
    s_c.analyseInLoop = true;
    // A break in the body now belongs to this loop, even when the loop itself stands inside a
    // switch.
    s_c.analyseInSwitch = false;
    Scr_AnalyseStatement(body, loop);
    // Running off the end of the body leads to the next round just as a continue does.
    if (!loop->abortLevel)
        Scr_RecordExit(&continues, loop);
    s_c.analyseBreakExits = savedBreaks;
    s_c.analyseContinueExits = savedContinues;
    s_c.analyseInLoop = savedLoop;
    s_c.analyseInSwitch = savedSwitch;
    // One exit at a time, so a name on a single path is enough to move up. A local set in the body
    // and carried to the next round thereby becomes the enclosing block's, and Scr_CompileLoop can
    // declare it once before the loop start.
    for (ScrBlock *e : continues)
        Scr_MergeNames(b, &e, 1);
    ScrBlock *stepBlock = nullptr;
    if (stepSlot)
    {
        // Copied after the merge above, so that the step knows the locals the body passes on.
        stepBlock = Scr_CopyBlockForAnalysis(b);
        stepSlot->block = stepBlock;
        if (step->kind != SCR_NODE_NULL)
            Scr_AnalyseStatement(step, stepBlock);
        Scr_MergeNames(b, &stepBlock, 1);
    }
    // These exits are merged together, so a name moves up only if it is present at each break.
    if (alwaysTrue && !breaks.empty())
        Scr_MergeNames(b, breaks.data(), static_cast<int>(breaks.size()));
    // Comes last because the merges may have added names to the enclosing block.
    Scr_AlignBlocks(&loop, 1, b);
    if (stepBlock)
        Scr_AlignBlocks(&stepBlock, 1, b);
}

static void Scr_AnalyseSwitch(ScrParseNode *s, ScrBlock *b)
{
    std::vector<ScrBlock *> exits, all;
    std::vector<ScrBlock *> *savedBreaks = s_c.analyseBreakExits;
    const bool savedSwitch = s_c.analyseInSwitch;
    // Every "break" leaves the switch, a nested one (in an "if" of a case)
    // as much as one that ends a case.
    s_c.analyseBreakExits = &exits;
    s_c.analyseInSwitch = true;
    // Starts at the highest level, so that the first case ending in a return or continue can lower
    // it.
    int minimum = SCR_ABORT_RETURN;
    bool hasDefault = false;
    ScrBlock *current = nullptr;
    for (ScrListElem *e = Scr_ListFirstItem(s->w[1].list); e; e = e->next)
    {
        ScrParseNode *st = e->value.node;
        if (st->kind == SCR_NODE_CASE || st->kind == SCR_NODE_DEFAULT)
        {
            if (st->kind == SCR_NODE_DEFAULT)
                hasDefault = true;
            // A case falling into the next label keeps its block.
            if (!current || current->abortLevel)
            {
                current = Scr_CopyBlockForAnalysis(b);
                all.push_back(current);
            }
            st->w[st->kind == SCR_NODE_CASE ? 2 : 1].block = current;
            continue;
        }
        if (!current)
            continue; // "missing case statement" is reported by the code generation
        const int before = current->abortLevel;
        Scr_AnalyseStatement(st, current);
        // A break ends the case but control goes on behind the switch, so the block's level
        // returns to 0. A return or continue keeps its level and counts for the minimum. Either
        // way the statements that follow need a new label.
        if (!before && current->abortLevel)
        {
            if (current->abortLevel == SCR_ABORT_BREAK)
            {
                current->abortLevel = 0;
                current = nullptr;
            }
            else if (current->abortLevel < minimum)
                minimum = current->abortLevel;
            if (current && current->abortLevel)
                current = nullptr;
        }
    }
    s_c.analyseBreakExits = savedBreaks;
    s_c.analyseInSwitch = savedSwitch;
    // Without a default the value may match no case, so names set in the cases are not passed to
    // the enclosing block.
    if (!hasDefault)
    {
        Scr_AlignBlocks(all.data(), static_cast<int>(all.size()), b);
        return;
    }
    // The last case may run off the end of the switch without a break, which is one more way out.
    if (current && !current->abortLevel)
        Scr_RecordExit(&exits, current);
    // A block that had already aborted (dead code after a "return") gets no
    // names from the exits, as after any other construct.
    if (!b->abortLevel)
        b->abortLevel = exits.empty() ? minimum : 0;
    if (!exits.empty())
        Scr_MergeNames(b, exits.data(), static_cast<int>(exits.size()));
    Scr_AlignBlocks(all.data(), static_cast<int>(all.size()), b);
}

static void Scr_AnalyseStatement(ScrParseNode *s, ScrBlock *b)
{
    switch (s->kind)
    {
    case SCR_NODE_ASSIGNMENT:
    case SCR_NODE_INCREMENT:
    case SCR_NODE_DECREMENT:
    case SCR_NODE_COMPOUND_ASSIGNMENT: {
        // Code behind a return, break or continue adds no names. Scr_FindLocal then misses the
        // name and reports the code as unreachable.
        if (b->abortLevel)
            return;
        const ScrStringId name = Scr_TargetLocalName(s->w[0].node);
        if (name)
            Scr_AddSlot(b, name);
        return;
    }
    case SCR_NODE_WAITTILL: {
        if (b->abortLevel)
            return;
        // The first item is the notify's name; the items after it are locals that receive the
        // values passed along.
        ScrListElem *e = Scr_ListFirstItem(s->w[1].list);
        for (e = e ? e->next : nullptr; e; e = e->next)
            Scr_AddSlot(b, static_cast<ScrStringId>(e->value.u));
        return;
    }
    case SCR_NODE_RETURN:
    case SCR_NODE_RETURN_VALUE:
        if (!b->abortLevel)
            b->abortLevel = SCR_ABORT_RETURN;
        return;
    case SCR_NODE_BREAK:
        // Outside a loop or switch nothing is recorded; Scr_CompileStatement reports the illegal
        // break.
        if (!b->abortLevel && (s_c.analyseInLoop || s_c.analyseInSwitch))
        {
            Scr_RecordExit(s_c.analyseBreakExits, b);
            b->abortLevel = SCR_ABORT_BREAK;
        }
        return;
    case SCR_NODE_CONTINUE:
        if (!b->abortLevel && s_c.analyseInLoop)
        {
            Scr_RecordExit(s_c.analyseContinueExits, b);
            b->abortLevel = SCR_ABORT_CONTINUE;
        }
        return;
    case SCR_NODE_STATEMENT_BLOCK:
        Scr_AnalyseList(s->w[0].list, b);
        return;
    // The condition may be false, so names set in the body stay in the body's block and are not
    // merged.
    case SCR_NODE_IF: {
        ScrBlock *c = Scr_CopyBlockForAnalysis(b);
        s->w[3].block = c;
        Scr_AnalyseStatement(s->w[1].node, c);
        Scr_AlignBlocks(&c, 1, b);
        return;
    }
    case SCR_NODE_IF_ELSE: {
        ScrBlock *t = Scr_CopyBlockForAnalysis(b);
        ScrBlock *e = Scr_CopyBlockForAnalysis(b);
        s->w[5].block = t;
        s->w[6].block = e;
        Scr_AnalyseStatement(s->w[1].node, t);
        Scr_AnalyseStatement(s->w[2].node, e);
        // This is 0 unless both arms abort. A return (3) beside a continue (1) gives 1.
        if (!b->abortLevel)
            b->abortLevel = std::min(t->abortLevel, e->abortLevel);
        // Only arms that run on take part: in "if (c) x = 1; else return;" x reaches the code
        // behind and so moves up. An arm that aborts is not reordered here; Scr_CopyBlock later
        // puts the shared names in their slots.
        ScrBlock *through[2];
        int n = 0;
        if (!t->abortLevel)
            through[n++] = t;
        if (!e->abortLevel)
            through[n++] = e;
        Scr_MergeNames(b, through, n);
        Scr_AlignBlocks(through, n, b);
        return;
    }
    case SCR_NODE_WHILE:
        Scr_AnalyseLoop(s->w[0].node, s->w[1].node, nullptr, b, &s->w[4], nullptr);
        return;
    case SCR_NODE_FOR:
        // The start statement belongs to the enclosing block, so its local still exists after the
        // loop.
        if (s->w[0].node->kind != SCR_NODE_NULL)
            Scr_AnalyseStatement(s->w[0].node, b);
        Scr_AnalyseLoop(s->w[1].node, s->w[3].node, s->w[2].node, b, &s->w[6], &s->w[7]);
        return;
    case SCR_NODE_SWITCH:
        Scr_AnalyseSwitch(s, b);
        return;
    // Names first used in a developer block stay inside it, so the code around it has the same
    // locals whether the block is kept or discarded.
    case SCR_NODE_DEVELOPER_BLOCK: {
        ScrBlock *c = Scr_CopyBlockForAnalysis(b);
        s->w[2].block = c;
        Scr_AnalyseList(s->w[0].list, c);
        Scr_AlignBlocks(&c, 1, b);
        return;
    }
    default:
        return;
    }
}

static ScrBlock *Scr_AnalyseFunction(ScrParseNode *def)
{
    ScrBlock *b = Scr_NewBlock();
    // Parameters take the first slots in order, so parameter i is slot i; Scr_CompileFunction
    // relies on this.
    for (ScrListElem *e = Scr_ListFirstItem(def->w[1].list); e; e = e->next)
    {
        const ScrStringId name = static_cast<ScrStringId>(e->value.u);
        if (b->slotCount == SCR_LOCAL_VAR_STACK_SIZE)
            Com_Error(ERR_DROP, "LOCAL_VAR_STACK_SIZE exceeded");
        b->names[b->slotCount++] = name;
    }
    s_c.analyseBreakExits = s_c.analyseContinueExits = nullptr;
    s_c.analyseInLoop = s_c.analyseInSwitch = false;
    Scr_AnalyseList(def->w[2].list, b);
    def->w[5].block = b;
    return b;
}

// ---------------------------------------------------------------------------
// Block operations of code generation

static void Scr_DeclareSlot(ScrBlock *b)
{
    // Declares the next slot in order. Slots cannot be skipped, because an operand is worked out
    // from the slot's index and the number created.
    Scr_EmitOpcode(ScrOp_DeclareLocal, 0, 0);
    Scr_EmitName(b->names[b->createdCount]);
    ++b->createdCount;
}

static void Scr_CopyBlock(ScrBlock *child, const ScrBlock *parent)
{
    // Every local the parent has declared by now is shared with the child:
    // the child drops back to this count at its exits, never below it.
    child->inheritedCount = std::max(child->inheritedCount, parent->createdCount);
    const int n = child->inheritedCount;
    for (int i = 0; i < n && i < parent->slotCount; ++i)
    {
        const int at = Scr_SlotOf(child, parent->names[i]);
        // The displaced name moves to where the wanted one was: parent a, b with child b, a, c
        // gives a, b, c after one swap.
        if (at >= 0 && at != i)
            std::swap(child->names[at], child->names[i]);
        else if (at < 0)
        {
            // The child never saw the name: it takes the parent's slot.
            if (child->slotCount == SCR_LOCAL_VAR_STACK_SIZE)
                Com_Error(ERR_DROP, "LOCAL_VAR_STACK_SIZE exceeded");
            child->names[child->slotCount++] = child->names[i];
            child->names[i] = parent->names[i];
        }
    }
    // The child's own locals do not exist yet, even where a case label takes
    // over the block of the case that fell into it.
    const uint64_t mask = n >= 64 ? ~0ull : ((1ull << n) - 1);
    child->initialised = parent->initialised & mask;
    child->createdCount = parent->createdCount;
    child->abortLevel = 0;
}

// A child from which every path comes back to the parent as it was (an "if"
// without "else", a developer block, the cases of a switch without
// "default"): it keeps exactly the locals the parent has declared.
static void Scr_CopyBlockKeepingParent(ScrBlock *child, const ScrBlock *parent)
{
    Scr_CopyBlock(child, parent);
    // Lowers the count that Scr_CopyBlock may have left higher, so that anything the child
    // declares beyond the parent's present locals is dropped at its end.
    child->inheritedCount = parent->createdCount;
}

// Works out what is certain where several paths meet. The parent gets the smallest local count
// among the exits, and a local is newly marked initialised only if every exit has it so: masks
// 0111 and 0101 with three locals give 0101. No code is emitted; the exits must already have
// brought their locals to these counts. With no exits the parent stays unchanged.
static void Scr_IntersectInit(ScrBlock *const *children, int n, ScrBlock *parent)
{
    if (n == 0)
        return;
    int created = children[0]->inheritedCount;
    for (int c = 1; c < n; ++c)
        created = std::min(created, children[c]->inheritedCount);
    parent->createdCount = created;
    uint64_t common = ~0ull;
    for (int c = 0; c < n; ++c)
        common &= children[c]->initialised;
    // A shift by 64 is undefined in C++, so a full count gets its own case. Three locals give the
    // mask 7.
    const uint64_t mask = created >= 64 ? ~0ull : ((1ull << created) - 1);
    parent->initialised |= common & mask;
}

// Declares the locals a loop shares with the enclosing block, so that they
// exist before the first iteration and every path into the loop start and
// out of the loop has the same locals. The loop's own locals (used only on
// paths that leave it by "break" or "return") are declared as they are used.
static void Scr_DeclarePending(ScrBlock *b)
{
    // Scr_DeclareSlot raises the count by one each time, so this ends with exactly the shared
    // locals declared.
    while (b->createdCount < b->inheritedCount)
        Scr_DeclareSlot(b);
}

// Leaves the block with the given count of locals, as the code it goes on to
// expects: drops the locals above it, and declares those a path reaches the
// point without (a case that fell through from a label that had fewer).
static void Scr_MatchLocals(ScrBlock *b, int count)
{
    // A block that has aborted already brought its locals in line before its jump. Callers that
    // emit such a jump must therefore call this before they set abortLevel.
    if (b->abortLevel)
        return;
    while (b->createdCount < count)
        Scr_DeclareSlot(b);
    // With five locals created and three wanted, one opcode drops two.
    if (b->createdCount != count)
    {
        Scr_EmitOpcode(ScrOp_DropLocals, 0, 0);
        Scr_EmitByte(static_cast<uint8_t>(b->createdCount - count));
        b->createdCount = count;
    }
}

static void Scr_DropBlockLocals(const ScrBlock *outer, ScrBlock *b)
{
    // Both arguments are the same block at a normal end. For a break or continue from a nested
    // block, outer is the block of the construct being left.
    Scr_MatchLocals(b, outer->inheritedCount);
}

// A block as it leaves a construct by "break" or "continue": its initialised
// slots at that point, and the locals left at the jump's target.
static ScrBlock *Scr_ExitSnapshot(const ScrBlock *b, int count)
{
    // A copy, because the live block goes on changing and may be taken over by the next case
    // label.
    ScrBlock *exit = Scr_NewBlock();
    *exit = *b;
    exit->inheritedCount = count;
    return exit;
}

enum ScrLocalUse
{
    SCR_LOCAL_READ,
    SCR_LOCAL_ASSIGN,
    // Needs an initialised local like a read, since the old value is used.
    SCR_LOCAL_INCREMENT,
};

// Finds a local and returns its operand, counted from the newest. Slots are declared on the way up
// to the one wanted: with one created and slot 3 asked for, slots 1, 2 and 3 are declared and the
// result is 0. The call may thus emit code, so the operand must be asked for before the opcode
// that uses it.
static int Scr_FindLocal(ScrStringId name, int pos, ScrLocalUse use, ScrBlock *b)
{
    if (!b)
        Scr_CompileError(pos, "unreachable code");
    for (int i = 0; i < b->slotCount; ++i)
    {
        if (i == b->createdCount)
            Scr_DeclareSlot(b);
        if (b->names[i] != name)
            continue;
        if (!(b->initialised & (1ull << i)))
        {
            if (use != SCR_LOCAL_ASSIGN)
                Scr_CompileError(pos, "uninitialised variable '%s'", Scr_StringText(name));
            b->initialised |= 1ull << i;
        }
        return b->createdCount - i - 1;
    }
    if (use != SCR_LOCAL_ASSIGN)
        Scr_CompileError(pos, "uninitialised variable '%s'", Scr_StringText(name));
    // An assignment whose name the analysis did not record stands behind a return, break or
    // continue.
    Scr_CompileError(pos, "unreachable code");
    return 0;
}

// ---------------------------------------------------------------------------
// Expressions

static bool Scr_CompileExpression(ScrParseNode *e, ScrBlock *b, ScrPendingConstant *out);
static void Scr_CompileCall(ScrParseNode *call, bool statement, ScrBlock *b);
static void Scr_EmitExpression(ScrParseNode *e, ScrBlock *b);

// The source position of a value node: its last word for the nodes that end
// with their position; a call's value has the position of its "(", held by
// the call node.
static int Scr_NodePos(const ScrParseNode *n)
{
    if (n->kind == SCR_NODE_CALL_VALUE)
    {
        const ScrParseNode *call = n->w[0].node;
        return call->kind == SCR_NODE_METHOD_CALL ? call->w[4].i : call->w[2].i;
    }
    return n->wordCount ? n->w[n->wordCount - 1].i : 0;
}

static bool Scr_CompileConstantPrimary(ScrParseNode *p, ScrPendingConstant *out)
{
    out->value.u.u = 0;
    switch (p->kind)
    {
    case SCR_NODE_INTEGER:
        out->value.type = SCR_INT;
        out->value.u.i = p->w[0].i;
        out->pos = p->w[1].i;
        return true;
    case SCR_NODE_NEG_INTEGER:
        out->value.type = SCR_INT;
        // Negated as unsigned, because negating the lowest int as a signed number would overflow.
        out->value.u.i = static_cast<int32_t>(0u - static_cast<uint32_t>(p->w[0].i));
        out->pos = p->w[1].i;
        return true;
    case SCR_NODE_FLOAT:
        out->value.type = SCR_FLOAT;
        out->value.u.f = p->w[0].f;
        out->pos = p->w[1].i;
        return true;
    case SCR_NODE_NEG_FLOAT:
        out->value.type = SCR_FLOAT;
        out->value.u.f = -p->w[0].f;
        out->pos = p->w[1].i;
        return true;
    case SCR_NODE_STRING:
    case SCR_NODE_LOC_STRING:
        out->value.type = p->kind == SCR_NODE_STRING ? SCR_STRING : SCR_LOCALIZED_STRING;
        out->value.u.u = p->w[0].u;
        // The constant gets a reference of its own, separate from the one the parse tree holds.
        Scr_AddStringRef(static_cast<ScrStringId>(p->w[0].u));
        out->pos = p->w[1].i;
        return true;
    case SCR_NODE_UNDEFINED:
        out->value.type = SCR_UNDEFINED;
        out->pos = p->w[0].i;
        return true;
    case SCR_NODE_FALSE:
    case SCR_NODE_TRUE:
        out->value.type = SCR_INT;
        out->value.u.i = p->kind == SCR_NODE_TRUE;
        out->pos = p->w[0].i;
        return true;
    default:
        return false;
    }
}

// A parenthesised list: one item is that item; three numeric constants fold to
// a vector; three other items are emitted and made a vector.
static bool Scr_CompileParenList(ScrParseNode *p, ScrBlock *b, ScrPendingConstant *out)
{
    // With three items, leading constants are queued. If a later item turns out to be code, its
    // first opcode flushes them in source order, so (1, 2, x) pushes 1, 2 and x and then makes the
    // vector. With three constants the two queued ones are taken back and a single vector constant
    // results.
    const int count = Scr_PrependCount(p->w[0].prepend);
    if (count == 1)
        return Scr_CompileExpression(p->w[0].prepend->first->value.node, b, out);
    if (count != 3)
        Scr_CompileError(p->w[1].i, "expression list must have 1 or 3 parameters");
    // Source order is the reverse of the list.
    ScrListElem *items[3];
    ScrListElem *e = p->w[0].prepend->first;
    for (int i = 2; i >= 0; --i, e = e->next)
        items[i] = e;
    ScrPendingConstant parts[3];
    for (int i = 0; i < 3; ++i)
    {
        if (!Scr_CompileExpression(items[i]->value.node, b, &parts[i]))
        {
            // This item is code (the queued constants were flushed before
            // it); the rest are emitted as they come.
            for (int k = i + 1; k < 3; ++k)
                Scr_EmitExpression(items[k]->value.node, b);
            break;
        }
        if (i < 2)
        {
            Scr_PushConstant(parts[i]);
            continue;
        }
        // Three constants: one vector when each is a number.
        s_c.pendingCount -= 2;
        float v[3];
        for (int k = 0; k < 3; ++k)
        {
            if (parts[k].value.type == SCR_INT)
                v[k] = static_cast<float>(parts[k].value.u.i);
            else if (parts[k].value.type == SCR_FLOAT)
                v[k] = parts[k].value.u.f;
            else
            {
                // The name is fetched first, and all three items are released before the error,
                // because the error ends the compile.
                const char *name = Scr_TypeName(parts[k].value.type);
                for (int r = 0; r < 3; ++r)
                    Scr_ReleaseValue(parts[r].value);
                Scr_CompileError(parts[k].pos, "type %s is not a float", name);
            }
        }
        out->value.type = SCR_VECTOR;
        out->value.u.u = Scr_NewVector(v);
        out->pos = p->w[1].i;
        return true;
    }
    // Takes three values and leaves one, hence -2.
    Scr_EmitOpcode(ScrOp_MakeVector, -2, 0);
    Scr_AddPos(p->w[1].i, 0);
    return false;
}

// Emits a value, flushing a constant at once.
static void Scr_EmitExpression(ScrParseNode *e, ScrBlock *b)
{
    ScrPendingConstant c;
    if (Scr_CompileExpression(e, b, &c))
        Scr_FlushConstant(c);
}

static void Scr_CompileFunctionOperand(ScrParseNode *fn, int pos);
static void Scr_CompileObject(ScrParseNode *p, ScrBlock *b);
static bool Scr_CompilePrimary(ScrParseNode *p, ScrBlock *b, ScrPendingConstant *out);

// Emits a primary's value (the object of a method call, wait or notify).
static void Scr_EmitPrimary(ScrParseNode *p, ScrBlock *b)
{
    ScrPendingConstant c;
    if (Scr_CompilePrimary(p, b, &c))
        Scr_FlushConstant(c);
}

static void Scr_CompileVariableRef(ScrParseNode *v, ScrBlock *b, ScrLocalUse use);

// o.f: the object, then the field opcode with the name.
static void Scr_CompileFieldOp(ScrParseNode *v, ScrBlock *b, uint8_t op, int stackChange)
{
    Scr_CompileObject(v->w[0].node, b);
    Scr_EmitOpcode(op, stackChange, 0);
    Scr_EmitName(static_cast<ScrStringId>(v->w[1].u));
    Scr_AddPos(v->w[2].i, 0);
}

// a[i] as a target (a reference or a clear): the index, the array as a
// target, then the element opcode.
static void Scr_CompileElementOp(ScrParseNode *v, ScrBlock *b, ScrLocalUse use, uint8_t op)
{
    // The index goes on the stack before the array is referenced. For a[i][j] this pushes j, then
    // i, then references a and applies the element opcode twice, each taking one index.
    Scr_EmitExpression(v->w[1].node, b);
    ScrParseNode *a = v->w[0].node;
    // An assignment to an element may create the array, so the local need not be initialised. An
    // increment reads the old element, so it must be.
    if (a->kind == SCR_NODE_VARIABLE_VALUE)
        Scr_CompileVariableRef(a->w[0].node, b, use == SCR_LOCAL_INCREMENT ? SCR_LOCAL_READ : SCR_LOCAL_ASSIGN);
    else if (a->kind == SCR_NODE_GAME)
    {
        Scr_EmitOpcode(ScrOp_RefGame, 0, 0);
        Scr_AddPos(a->w[0].i, 0);
    }
    else
        Scr_CompileError(v->w[2].i, "not an lvalue");
    Scr_EmitOpcode(op, -1, 0);
    Scr_AddPos(v->w[3].i, 0);
}

static void Scr_CompileVariableValue(ScrParseNode *v, ScrBlock *b)
{
    switch (v->kind)
    {
    case SCR_NODE_LOCAL_VARIABLE: {
        const int d = Scr_FindLocal(static_cast<ScrStringId>(v->w[0].u), v->w[1].i, SCR_LOCAL_READ, b);
        // The six newest locals have one-byte pushes; older ones need the index byte.
        if (d <= 5)
            Scr_EmitOpcode(static_cast<uint8_t>(ScrOp_PushLocal0 + d), 1, 0);
        else
        {
            Scr_EmitOpcode(ScrOp_PushLocal, 1, 0);
            Scr_EmitByte(static_cast<uint8_t>(d));
        }
        Scr_AddPos(v->w[1].i, 0);
        return;
    }
    case SCR_NODE_ARRAY_ELEMENT:
        // The array is pushed after the index, so a plain local array is the last opcode and
        // Scr_FuseOpcode can turn the pair into ScrOp_PushLocalElement.
        Scr_EmitExpression(v->w[1].node, b);
        Scr_EmitExpression(v->w[0].node, b);
        Scr_EmitOpcode(ScrOp_PushElement, -1, 0);
        Scr_AddPos(v->w[3].i, 0);
        return;
    case SCR_NODE_FIELD:
        Scr_CompileFieldOp(v, b, ScrOp_PushObjectField, 1);
        return;
    case SCR_NODE_SELF_FIELD:
        Scr_CompileError(v->w[1].i, "self field can only be used in the script debugger");
        return;
    case SCR_NODE_DEBUGGER_VARIABLE:
        Scr_CompileError(v->w[1].i, "$ can only be used in the script debugger");
        return;
    default:
        Scr_CompileError(Scr_NodePos(v), "not an object");
    }
}

// The object of a field access becomes the current object.
static void Scr_CompileObject(ScrParseNode *p, ScrBlock *b)
{
    // Self, level and anim become the current object without touching the stack. Other objects are
    // pushed first and then taken off again by ScrOp_SelectTopObject.
    switch (p->kind)
    {
    case SCR_NODE_SELF:
        Scr_EmitOpcode(ScrOp_SelectSelf, 0, 0);
        Scr_AddPos(p->w[0].i, 0);
        return;
    case SCR_NODE_LEVEL:
        Scr_EmitOpcode(ScrOp_SelectLevel, 0, 0);
        Scr_AddPos(p->w[0].i, 0);
        return;
    case SCR_NODE_ANIM:
        Scr_EmitOpcode(ScrOp_SelectAnim, 0, 0);
        Scr_AddPos(p->w[0].i, 0);
        return;
    case SCR_NODE_VARIABLE_VALUE:
        Scr_CompileVariableValue(p->w[0].node, b);
        break;
    case SCR_NODE_CALL_VALUE:
        Scr_CompileCall(p->w[0].node, false, b);
        break;
    case SCR_NODE_PAREN_LIST:
        // Parentheses around a single primary are looked through, so (self).x compiles like
        // self.x.
        if (Scr_PrependCount(p->w[0].prepend) == 1)
        {
            ScrParseNode *item = p->w[0].prepend->first->value.node;
            if (item->kind == SCR_NODE_PRIMARY_EXPRESSION)
            {
                Scr_CompileObject(item->w[0].node, b);
                return;
            }
        }
        Scr_CompileError(p->w[1].i, "not an object");
        return;
    default:
        Scr_CompileError(Scr_NodePos(p), "not an object");
        return;
    }
    Scr_EmitOpcode(ScrOp_SelectTopObject, -1, 0);
    Scr_AddPos(Scr_NodePos(p), 0);
}

// Returns true with a constant in *out and no code for it, or false with the value on the stack. A
// caller that ignores a true result loses the value and its reference.
static bool Scr_CompilePrimary(ScrParseNode *p, ScrBlock *b, ScrPendingConstant *out)
{
    if (Scr_CompileConstantPrimary(p, out))
        return true;
    switch (p->kind)
    {
    case SCR_NODE_SELF:
        Scr_EmitOpcode(ScrOp_PushSelf, 1, 0);
        break;
    case SCR_NODE_LEVEL:
        Scr_EmitOpcode(ScrOp_PushLevel, 1, 0);
        break;
    case SCR_NODE_GAME:
        Scr_EmitOpcode(ScrOp_PushGame, 1, 0);
        break;
    case SCR_NODE_ANIM:
        Scr_EmitOpcode(ScrOp_PushAnim, 1, 0);
        break;
    case SCR_NODE_EMPTY_ARRAY:
        Scr_EmitOpcode(ScrOp_PushNewArray, 1, 0);
        break;
    case SCR_NODE_SIZE:
        Scr_EmitExpression(p->w[0].node, b);
        Scr_EmitOpcode(ScrOp_Size, 0, 0);
        Scr_AddPos(p->w[1].i, 0);
        return false;
    case SCR_NODE_VARIABLE_VALUE:
        Scr_CompileVariableValue(p->w[0].node, b);
        return false;
    case SCR_NODE_CALL_VALUE:
        Scr_CompileCall(p->w[0].node, false, b);
        return false;
    case SCR_NODE_PAREN_LIST:
        return Scr_CompileParenList(p, b, out);
    case SCR_NODE_FUNCTION:
        Scr_EmitOpcode(ScrOp_PushFunction, 1, 0);
        Scr_CompileFunctionOperand(p->w[0].node, p->w[1].i);
        Scr_AddPos(p->w[1].i, SCR_POS_FUNCTION);
        return false;
    case SCR_NODE_ANIMATION: {
        if (!s_c.animTree)
            Scr_CompileError(p->w[1].i, "#using_animtree was not specified");
        Scr_EmitOpcode(ScrOp_PushAnimation, 1, 0);
        // The operand's address is handed to the animation tree together with the animation's
        // name, so the -1 can be replaced. Discarded code registers nothing, as later code reuses
        // its bytes.
        const uint32_t at = Scr_CodeHere();
        Scr_EmitInt(-1);
        if (s_c.developerMode != 2)
            Scr_AddAnimReference(s_c.animTree, static_cast<ScrStringId>(p->w[0].u), Scr_CodeAt(at));
        Scr_AddPos(p->w[1].i, 0);
        return false;
    }
    case SCR_NODE_ANIMTREE:
        if (!s_c.animTree)
            Scr_CompileError(p->w[0].i, "#using_animtree was not specified");
        // The tree is known while compiling, so its index is an ordinary int constant and can be
        // folded.
        out->value.type = SCR_INT;
        out->value.u.i = s_c.animTreeIndex;
        out->pos = p->w[0].i;
        return true;
    case SCR_NODE_BREAKON:
        Scr_CompileError(p->w[2].i, "illegal function name");
        return false;
    default:
        Scr_CompileError(Scr_NodePos(p), "not an object");
        return false;
    }
    Scr_AddPos(Scr_NodePos(p), 0);
    return false;
}

static bool Scr_IsNumberValue(const ScrValue &v)
{
    return v.type == SCR_INT || v.type == SCR_FLOAT;
}

// Returns true with *out set when the expression is a constant.
static bool Scr_CompileExpression(ScrParseNode *e, ScrBlock *b, ScrPendingConstant *out)
{
    switch (e->kind)
    {
    case SCR_NODE_PRIMARY_EXPRESSION:
        return Scr_CompilePrimary(e->w[0].node, b, out);
    case SCR_NODE_EXPRESSION:
        return Scr_CompileExpression(e->w[0].node, b, out);
    case SCR_NODE_BINARY: {
        ScrPendingConstant left, right;
        const int op = e->w[2].i;
        const bool leftConst = Scr_CompileExpression(e->w[0].node, b, &left);
        // Queued rather than emitted, so that it can still be folded with the right side.
        if (leftConst)
            Scr_PushConstant(left);
        const int queued = s_c.pendingCount;
        const bool rightConst = Scr_CompileExpression(e->w[1].node, b, &right);
        // An unchanged queue length shows that the right side emitted nothing, as an opcode would
        // have flushed the left constant. So 1 + 2 folds to 3 without code, while in 1 + x the
        // push of x sends the 1 out first.
        if (leftConst && rightConst && s_c.pendingCount == queued)
        {
            --s_c.pendingCount;
            // The loading pass does not unwind on errors: the operator's error
            // stays pending and becomes the compile error.
            Scr_ApplyBinaryOperator(op, &left.value, &right.value);
            if (const char *error = Scr_PendingError())
            {
                // The text is copied because clearing the error may also clear the message it
                // points to.
                char message[SCR_VM_ERROR_BUFFER];
                strncpy(message, error, sizeof message - 1);
                message[sizeof message - 1] = 0;
                Scr_ClearPendingError();
                Scr_ReleaseValue(left.value);
                Scr_CompileError(e->w[3].i, "%s", message);
            }
            out->value = left.value;
            out->pos = e->w[3].i;
            return true;
        }
        if (rightConst)
            Scr_FlushConstant(right);
        // The operator number from the parser is the opcode itself, so the two numberings must
        // stay the same.
        Scr_EmitOpcode(static_cast<uint8_t>(op), -1, 0);
        Scr_AddPos(e->w[3].i, 0);
        return false;
    }
    case SCR_NODE_OR:
    case SCR_NODE_AND: {
        // Both paths end with one value: a taken jump keeps the left one, and falling through
        // removes it before the right one is pushed. That is why the depth goes down by 1 at the
        // jump and up again with the right side.
        Scr_EmitExpression(e->w[0].node, b);
        const uint8_t op = e->kind == SCR_NODE_OR ? ScrOp_JumpIfTrueKeep : ScrOp_JumpIfFalseKeep;
        Scr_EmitOpcode(op, -1, 0);
        const uint32_t at = Scr_CodeHere();
        Scr_EmitShort(0);
        Scr_AddPos(e->w[4].i, 0);
        const uint32_t base = Scr_CodeHere();
        Scr_EmitExpression(e->w[1].node, b);
        Scr_EmitOpcode(ScrOp_CastBool, 0, 0);
        Scr_AddPos(e->w[3].i, 0);
        // The landing point is behind the conversion to bool, which therefore applies to the right
        // side.
        Scr_PatchJump(ScrJumpPatch{at, base, false}, Scr_CodeHere());
        Scr_EmitBarrier();
        return false;
    }
    case SCR_NODE_NOT:
    case SCR_NODE_COMPLEMENT:
        Scr_EmitExpression(e->w[0].node, b);
        Scr_EmitOpcode(e->kind == SCR_NODE_NOT ? ScrOp_Not : ScrOp_Complement, 0, 0);
        Scr_AddPos(e->w[1].i, 0);
        return false;
    default:
        // Primaries stand for themselves where an expression is expected.
        return Scr_CompilePrimary(e, b, out);
    }
}

// Assignment targets.
static void Scr_CompileVariableRef(ScrParseNode *v, ScrBlock *b, ScrLocalUse use)
{
    switch (v->kind)
    {
    case SCR_NODE_LOCAL_VARIABLE: {
        const int d = Scr_FindLocal(static_cast<ScrStringId>(v->w[0].u), v->w[1].i, use, b);
        // The newest local has a form of its own without an index byte. Neither form changes the
        // stack depth.
        if (d == 0)
            Scr_EmitOpcode(ScrOp_RefLocal0, 0, 0);
        else
        {
            Scr_EmitOpcode(ScrOp_RefLocal, 0, 0);
            Scr_EmitByte(static_cast<uint8_t>(d));
        }
        Scr_AddPos(v->w[1].i, 0);
        return;
    }
    case SCR_NODE_ARRAY_ELEMENT:
        Scr_CompileElementOp(v, b, use, ScrOp_RefElement);
        return;
    case SCR_NODE_FIELD:
        Scr_CompileFieldOp(v, b, ScrOp_RefObjectField, 0);
        return;
    case SCR_NODE_SELF_FIELD:
    case SCR_NODE_DEBUGGER_VARIABLE:
        Scr_CompileError(Scr_NodePos(v), "$ and self field can only be used in the script debugger");
        return;
    default:
        Scr_CompileError(Scr_NodePos(v), "not an lvalue");
    }
}

static bool Scr_IsUndefinedLiteral(const ScrParseNode *e)
{
    return e->kind == SCR_NODE_PRIMARY_EXPRESSION && e->w[0].node->kind == SCR_NODE_UNDEFINED;
}

static void Scr_CompileAssignment(ScrParseNode *s, ScrBlock *b)
{
    ScrParseNode *v = s->w[0].node;
    ScrParseNode *e = s->w[1].node;
    // Assigning the literal undefined to an element or a field uses a clear opcode and pushes no
    // value. A plain local takes the normal path below.
    if (Scr_IsUndefinedLiteral(e) && (v->kind == SCR_NODE_ARRAY_ELEMENT || v->kind == SCR_NODE_FIELD))
    {
        if (v->kind == SCR_NODE_ARRAY_ELEMENT)
            Scr_CompileElementOp(v, b, SCR_LOCAL_ASSIGN, ScrOp_ClearElement);
        else
            Scr_CompileFieldOp(v, b, ScrOp_ClearObjectField, 0);
        return;
    }
    // The value comes before the target, so in x = x + 1 the read of x is checked before the
    // assignment marks it as initialised.
    Scr_EmitExpression(e, b);
    Scr_CompileVariableRef(v, b, SCR_LOCAL_ASSIGN);
    Scr_EmitOpcode(ScrOp_SetRef, -1, 0);
    Scr_AddPos(s->w[2].i, 0);
}


// ---------------------------------------------------------------------------
// Function operands and calls

static ScrFileTable *Scr_TableOfHandle(uint32_t handle)
{
    // Handles are index + 1, which leaves 0 free to mean no table.
    return handle ? &s_load.tables[handle - 1] : nullptr;
}

// Makes the table on first mention, which may be well before the file is loaded; references to its
// functions can then wait in it.
static uint32_t Scr_GetFileTable(ScrStringId name)
{
    auto it = s_load.tableOfFile.find(name);
    if (it != s_load.tableOfFile.end())
        return static_cast<uint32_t>(it->second + 1);
    s_load.tables.emplace_back();
    s_load.tables.back().name = name;
    const int index = static_cast<int>(s_load.tables.size()) - 1;
    s_load.tableOfFile[name] = index;
    return static_cast<uint32_t>(index + 1);
}

static uint32_t Scr_AddLoadEntry(ScrStringId name, int pos, bool include)
{
    // The list is shared by the whole chain of files being loaded, so the limit counts the shares
    // of the waiting files as well.
    if (static_cast<int>(s_c.loadList->size()) >= SCR_MAX_PRECACHE_ENTRIES)
        Com_Error(ERR_DROP, "MAX_PRECACHE_ENTRIES exceeded");
    s_c.loadList->push_back(ScrLoadEntry{name, include, pos});
    return Scr_GetFileTable(name);
}

static void Scr_AddPendingSite(ScrFunctionRecord *r, uint32_t at)
{
    // The operand of discarded code will be overwritten by other code, so it must not be patched
    // later.
    if (s_c.developerMode == 2)
        return;
    r->sites.push_back(ScrPendingSite{at, s_c.developerMode != 0});
}

// Each path that does not raise an error writes exactly four bytes: the position if it is known,
// else a placeholder. The placeholder is 0 for a function named without a file and 1 for
// file::function, a difference Scr_ResolveRecord uses when it links functions that came in through
// an include.
static void Scr_CompileFunctionOperand(ScrParseNode *fn, int pos)
{
    const uint32_t at = Scr_CodeHere();
    if (fn->kind == SCR_NODE_LOCAL_FUNCTION)
    {
        // The index operator makes an empty record if the name is new. If nothing defines it by
        // link time, the waiting site raises "unknown function".
        ScrFunctionRecord &r = s_c.table->functions[static_cast<ScrStringId>(fn->w[0].u)];
        Scr_EmitInt(0);
        Scr_AddPendingSite(&r, at);
        return;
    }
    // file::f
    char canonical[1024];
    Scr_CanonicalFilename(Scr_StringText(static_cast<ScrStringId>(fn->w[0].u)), canonical);
    const ScrStringId file = Scr_InternString(canonical, SCR_STRING_USER_LOADING, static_cast<int>(strlen(canonical)) + 1);
    const ScrStringId name = static_cast<ScrStringId>(fn->w[1].u);
    if (s_c.developerMode == 2)
    {
        Scr_EmitInt(1);
        return;
    }
    ScrFileTable *t = Scr_TableOfHandle(Scr_AddLoadEntry(file, pos, false));
    auto compiled = s_load.compiledFiles.find(file);
    const bool done = compiled != s_load.compiledFiles.end() && compiled->second;
    auto it = t->functions.find(name);
    // A file that has finished compiling gets no further definitions, so a function it lacks now
    // is an error at once.
    if (done && (it == t->functions.end() || it->second.definition == SCR_UNDEFINED ||
                 it->second.definition == SCR_INCLUDE_CODEPOS))
        Scr_CompileError(pos, "unknown function");
    ScrFunctionRecord &r = t->functions[name];
    if (r.definition == SCR_INCLUDE_CODEPOS)
        Scr_CompileError(pos, "unknown function");
    // The body has been started or finished, so its position can be written directly and no site
    // is needed.
    if (r.definition != SCR_UNDEFINED && r.hasCode)
    {
        if (r.definition == SCR_DEVELOPER_CODEPOS && s_c.developerMode == 0)
            Scr_CompileError(pos, "normal script cannot reference a function in a /# ... #/ comment");
        Scr_EmitInt(static_cast<int32_t>(r.codePos));
        return;
    }
    Scr_EmitInt(1);
    // The site waits in the other file's table and is filled in when that file is linked.
    Scr_AddPendingSite(&r, at);
}

static bool Scr_FileDefines(ScrStringId name)
{
    // A record alone proves nothing, since a mere call creates one; it needs a definition.
    // Functions from includes are added after the file's code is compiled, so they do not count
    // here.
    auto it = s_c.table->functions.find(name);
    return it != s_c.table->functions.end() && it->second.definition != SCR_UNDEFINED;
}

// Looks a built-in up through the caches: 0 when none; *developer set.
static int Scr_FindBuiltin(ScrStringId name, bool method, bool *developer)
{
    const char *text = Scr_StringText(name);
    if (method)
    {
        auto it = s_load.methodCache.find(name);
        if (it == s_load.methodCache.end())
        {
            bool dev = false;
            ScrBuiltinMethodHandler h = s_getMethod ? s_getMethod(&text, &dev) : nullptr;
            it = s_load.methodCache.emplace(name, std::make_pair(h, dev)).first;
        }
        *developer = it->second.second;
        // The index is raised by one so that 0 can mean not found; Scr_CompileCall takes the one
        // off again.
        return it->second.first ? Scr_AddBuiltinCall(nullptr, it->second.first) + 1 : 0;
    }
    auto it = s_load.functionCache.find(name);
    if (it == s_load.functionCache.end())
    {
        bool dev = false;
        ScrBuiltinHandler h = s_getFunction ? s_getFunction(&text, &dev) : nullptr;
        it = s_load.functionCache.emplace(name, std::make_pair(h, dev)).first;
    }
    *developer = it->second.second;
    return it->second.first ? Scr_AddBuiltinCall(it->second.first, nullptr) + 1 : 0;
}

static void Scr_EmitArguments(ScrPrependList *args, ScrBlock *b)
{
    // The list runs from the last argument to the first, so the first argument ends up on top,
    // where Scr_ParamSlot expects index 0.
    for (ScrListElem *e = args->first; e; e = e->next)
        Scr_EmitExpression(e->value.node, b);
}

static void Scr_RecordArgumentPositions(ScrPrependList *args)
{
    if (!Scr_DeveloperCodeEnabled())
        return;
    for (ScrListElem *e = args->first; e; e = e->next)
        Scr_AddPos(e->pos, 0);
}

static void Scr_CompileDeveloperStatement(ScrParseNode *call, ScrBlock *b);

static void Scr_CompileCallTail(ScrParseNode *object, ScrParseNode *head, ScrPrependList *args, int callPos,
                                bool statement, ScrBlock *b)
{
    const int argc = Scr_PrependCount(args);
    const bool thread = head->kind == SCR_NODE_THREAD_CALL_HEAD;
    ScrParseNode *callee = head->w[0].node;
    const bool pointer = callee->kind == SCR_NODE_FUNCTION_POINTER;
    const bool method = object != nullptr;
    // The object goes above the arguments and a function pointer above the object.
    if (method)
        Scr_EmitPrimary(object, b);
    if (pointer)
        Scr_EmitExpression(callee->w[0].node, b);
    uint8_t op;
    if (thread)
        op = pointer ? (method ? ScrOp_MethodThreadPointer : ScrOp_ThreadPointer) : (method ? ScrOp_MethodThread : ScrOp_Thread);
    else
        op = pointer ? (method ? ScrOp_CallMethodPointer : ScrOp_CallPointer) : (method ? ScrOp_CallMethod : ScrOp_Call);
    // Stack: the call takes its arguments (and mark, object, pointer) and leaves a value.
    int change;
    // A script call with two arguments on an object has pushed mark, two arguments and object; the
    // change of -3 leaves one result. A thread start has no mark, so the same case gives -2.
    if (thread)
        change = -argc - (method ? 1 : 0) - (pointer ? 1 : 0) + 1;
    else
        change = -argc - 1 - (method ? 1 : 0) - (pointer ? 1 : 0) + 1;
    Scr_EmitOpcode(op, change, 0);
    if (!pointer)
        Scr_CompileFunctionOperand(callee->w[0].node, callPos);
    if (thread)
        Scr_EmitInt(argc);
    Scr_AddPos(callPos, SCR_POS_FUNCTION);
    Scr_RecordArgumentPositions(args);
    if (statement)
        Scr_EmitOpcode(ScrOp_Pop, -1, 0);
}

static void Scr_CompileCall(ScrParseNode *call, bool statement, ScrBlock *b)
{
    ScrParseNode *object = nullptr;
    ScrParseNode *head;
    ScrPrependList *args;
    int callPos;
    int objectPos = 0;
    if (call->kind == SCR_NODE_METHOD_CALL)
    {
        object = call->w[0].node;
        head = call->w[1].node;
        args = call->w[2].prepend;
        objectPos = call->w[3].i;
        callPos = call->w[4].i;
    }
    else
    {
        head = call->w[0].node;
        args = call->w[1].prepend;
        callPos = call->w[2].i;
    }
    const int argc = Scr_PrependCount(args);
    if (argc > SCR_MAX_CALL_ARGUMENTS)
        Scr_CompileError(callPos, "parameter count exceeds 256");
    const bool thread = head->kind == SCR_NODE_THREAD_CALL_HEAD;
    ScrParseNode *callee = head->w[0].node;
    const bool pointer = callee->kind == SCR_NODE_FUNCTION_POINTER;
    ScrParseNode *fn = pointer ? nullptr : callee->w[0].node;
    const bool method = object != nullptr;

    // Only a plain call by name can reach a built-in, and a function defined in the file itself
    // takes precedence over a built-in of the same name.
    if (!thread && !pointer && fn->kind == SCR_NODE_LOCAL_FUNCTION && !Scr_FileDefines(static_cast<ScrStringId>(fn->w[0].u)))
    {
        bool developer = false;
        const int index = Scr_FindBuiltin(static_cast<ScrStringId>(fn->w[0].u), method, &developer);
        if (index)
        {
            // A developer built-in called from normal code is compiled as developer code and so
            // disappears when developer script is off. A result that is used cannot disappear, so
            // that case is an error. The nested compile has developerMode set and does not come
            // back into this branch.
            if (developer && s_c.developerMode == 0)
            {
                if (!statement)
                    Scr_CompileError(callPos,
                                     "return value of developer command can not be accessed if not in a /# ... #/ comment");
                Scr_CompileDeveloperStatement(call, b);
                return;
            }
            Scr_EmitArguments(args, b);
            if (method)
            Scr_EmitPrimary(object, b);
            const uint8_t base = method ? ScrOp_CallBuiltinMethod0 : ScrOp_CallBuiltin0;
            const uint8_t wide = method ? ScrOp_CallBuiltinMethod : ScrOp_CallBuiltin;
            // A function takes its arguments and leaves a result, a method takes its object as
            // well: with two arguments the changes are -1 and -2.
            const int change = method ? -argc : 1 - argc;
            // Up to five arguments the count is part of the opcode, e.g. ScrOp_CallBuiltin0 + 3;
            // beyond that it follows as a byte.
            if (argc <= 5)
                Scr_EmitOpcode(static_cast<uint8_t>(base + argc), change, SCR_CALL_BUILTIN);
            else
            {
                Scr_EmitOpcode(wide, change, SCR_CALL_BUILTIN);
                Scr_EmitByte(static_cast<uint8_t>(argc));
            }
            Scr_EmitShort(static_cast<uint16_t>(index - 1));
            Scr_AddPos(callPos, SCR_POS_BUILTIN);
            // A method's entity is the position after the call's own, before
            // the arguments: an error the machine blames on the entity, or on
            // an argument counted past it, finds its own position there.
            if (method && Scr_DeveloperCodeEnabled())
                Scr_AddPos(objectPos, 0);
            Scr_RecordArgumentPositions(args);
            if (statement)
                Scr_EmitOpcode(ScrOp_Pop, -1, 0);
            return;
        }
    }
    if (!thread)
    {
        // Placed before the arguments; it marks where this call's arguments begin. Scr_FuseOpcode
        // removes it again when there are none.
        Scr_EmitOpcode(ScrOp_PushArgMark, 1, 0);
        Scr_AddPos(callPos, 0);
    }
    Scr_EmitArguments(args, b);
    Scr_CompileCallTail(object, head, args, callPos, statement, b);
}

// ---------------------------------------------------------------------------
// Statements

static void Scr_CompileStatement(ScrParseNode *s, ScrBlock *b, bool last);

static bool Scr_IsLastInList(ScrListElem *e)
{
    // Developer blocks at the end do not count when they are going to be discarded, so the
    // statement before them is still treated as the last.
    for (e = e->next; e; e = e->next)
        if (e->value.node->kind != SCR_NODE_DEVELOPER_BLOCK || Scr_DeveloperScriptEnabled())
            return false;
    return true;
}

static void Scr_CompileStatementList(ScrNodeList *list, ScrBlock *b, bool last)
{
    for (ScrListElem *e = Scr_ListFirstItem(list); e; e = e->next)
        Scr_CompileStatement(e->value.node, b, last && Scr_IsLastInList(e));
}

// Compiles code as developer code: kept in mode 1, checked and discarded in mode 2.
template <typename Fn>
static void Scr_CompileAsDeveloper(Fn &&fn)
{
    // Runs fn with developerMode set and puts the old mode back. When developer script is off, the
    // code is still compiled so that its errors show, and then the write position and the stack
    // depth return to where they were.
    const int savedMode = s_c.developerMode;
    const bool keep = Scr_DeveloperScriptEnabled();
    const uint32_t start = Scr_CodeHere();
    s_c.developerMode = keep ? 1 : 2;
    const bool savedDiscard = g_scrDebugEmit.discardDeveloperCode;
    const int savedDepth = s_c.depth;
    if (!keep)
        g_scrDebugEmit.discardDeveloperCode = true;
    fn();
    // Flushed while the developer mode still applies, so that leftover constants are kept or
    // discarded with the rest.
    Scr_FlushConstants();
    s_c.developerMode = savedMode;
    g_scrDebugEmit.discardDeveloperCode = savedDiscard;
    if (!keep)
    {
        Scr_SetCodeHere(start);
        s_c.depth = savedDepth;
    }
    // The code before and after the developer part must not be fused with it.
    Scr_EmitBarrier();
}

static void Scr_CompileDeveloperStatement(ScrParseNode *call, ScrBlock *b)
{
    // Already inside developer code, so the call needs no wrapping of its own.
    if (s_c.developerMode)
    {
        Scr_CompileCall(call, true, b);
        return;
    }
    // Kept developer code declares its locals in the block itself; discarded
    // code works on a copy so that nothing it declares is remembered.
    ScrBlock *copy = Scr_NewBlock();
    *copy = *b;
    ScrBlock *target = Scr_DeveloperScriptEnabled() ? b : copy;
    Scr_CompileAsDeveloper([&] { Scr_CompileCall(call, true, target); });
}

static void Scr_EmitEnd(int pos)
{
    Scr_EmitOpcode(ScrOp_End, 0, 0);
    Scr_AddPos(pos, 0);
}

// Loop bodies and switches keep these; a new construct saves and restores them.
struct ScrFlowSave
{
    ScrBlock *breakBlock, *continueBlock;
    bool breakAllowed, continueAllowed;
    std::vector<ScrJumpPatch> *breakJumps, *continueJumps;
    std::vector<ScrBlock *> *breakExits, *continueExits;
};

static ScrFlowSave Scr_SaveFlow()
{
    return ScrFlowSave{s_c.breakBlock, s_c.continueBlock, s_c.breakAllowed, s_c.continueAllowed, s_c.breakJumps,
                       s_c.continueJumps, s_c.breakExits, s_c.continueExits};
}

static void Scr_RestoreFlow(const ScrFlowSave &f)
{
    s_c.breakBlock = f.breakBlock;
    s_c.continueBlock = f.continueBlock;
    s_c.breakAllowed = f.breakAllowed;
    s_c.continueAllowed = f.continueAllowed;
    s_c.breakJumps = f.breakJumps;
    s_c.continueJumps = f.continueJumps;
    s_c.breakExits = f.breakExits;
    s_c.continueExits = f.continueExits;
}

// The condition of a loop: false when it is always true (no test emitted).
static bool Scr_CompileLoopCondition(ScrParseNode *cond, ScrBlock *b, int pos, ScrJumpPatch *jump)
{
    if (cond->kind == SCR_NODE_NULL)
        return false;
    ScrPendingConstant c;
    if (Scr_CompileExpression(cond, b, &c))
    {
        if (Scr_IsNumberValue(c.value))
        {
            // A constant number needs no test: zero is rejected because the body could not run,
            // and other values make the loop endless. Numbers hold no reference, so there is
            // nothing to release.
            const bool zero = c.value.type == SCR_INT ? c.value.u.i == 0 : c.value.u.f == 0;
            if (zero)
                Scr_CompileError(pos, "conditional expression cannot be always false");
            return false;
        }
        Scr_FlushConstant(c);
    }
    *jump = Scr_EmitJump(ScrOp_JumpIfFalse, pos);
    return true;
}

// Lays out condition, body, step, jump back and exit in that order. Shared locals are declared
// before the loop start, and every way back to it restores the same count, because the code at the
// start was compiled for one set of slots.
static void Scr_CompileLoop(ScrParseNode *cond, ScrParseNode *body, ScrParseNode *step, int condPos, int loopPos,
                            ScrBlock *b, ScrBlock *loop, ScrBlock *stepBlock)
{
    Scr_CopyBlock(loop, b);
    Scr_DeclarePending(loop);
    // The shared locals belong to the enclosing block and outlive the loop, so its count moves
    // along.
    b->createdCount = loop->createdCount;
    if (stepBlock)
        Scr_CopyBlock(stepBlock, b);
    Scr_FlushConstants();
    const uint32_t start = Scr_CodeHere();
    // The jump back lands here, so the condition must not be fused with the code before the loop.
    Scr_EmitBarrier();
    ScrJumpPatch condJump{};
    const bool tested = Scr_CompileLoopCondition(cond, loop, condPos, &condJump);
    const ScrFlowSave saved = Scr_SaveFlow();
    std::vector<ScrJumpPatch> breaks, continues;
    std::vector<ScrBlock *> breakExits, continueExits;
    s_c.breakJumps = &breaks;
    s_c.continueJumps = &continues;
    // With a tested condition the loop may end before any local in it was set, so its breaks give
    // no guarantee and are not recorded.
    s_c.breakExits = tested ? nullptr : &breakExits;
    s_c.continueExits = &continueExits;
    s_c.breakAllowed = s_c.continueAllowed = true;
    s_c.breakBlock = s_c.continueBlock = loop;
    Scr_CompileStatement(body, loop, false);
    // Every way back to the loop start has the locals the loop started with.
    Scr_MatchLocals(loop, loop->inheritedCount);
    // Reaching the end of the body counts as one more way into the step.
    if (!loop->abortLevel)
        continueExits.push_back(loop);
    // Restored before the step is compiled, so that the step no longer counts as part of the body.
    Scr_RestoreFlow(saved);
    for (const ScrJumpPatch &j : continues)
        Scr_PatchJumpHere(j);
    if (stepBlock)
    {
        // The step may read a local the body has set, provided that every path into the step has
        // set it.
        Scr_IntersectInit(continueExits.data(), static_cast<int>(continueExits.size()), stepBlock);
        if (step->kind != SCR_NODE_NULL)
            Scr_CompileStatement(step, stepBlock, false);
        Scr_MatchLocals(stepBlock, loop->inheritedCount);
    }
    Scr_EmitJumpBack(start, loopPos);
    if (body->kind == SCR_NODE_STATEMENT_BLOCK)
        Scr_AddPos(body->w[2].i, SCR_POS_STATEMENT);
    Scr_FlushConstants();
    if (tested)
        Scr_PatchJumpHere(condJump);
    for (const ScrJumpPatch &j : breaks)
        Scr_PatchJumpHere(j);
    Scr_EmitBarrier();
    // An endless loop is left by break alone, so what all breaks have initialised is certain
    // behind it. After "while (1) { x = 1; break; }" x can be read; with a tested condition the
    // same read is an error.
    if (!tested)
        Scr_IntersectInit(breakExits.data(), static_cast<int>(breakExits.size()), b);
}

static uint32_t Scr_CaseKey(ScrParseNode *label, int pos)
{
    ScrParseNode *v = label->w[0].node;
    if (v->kind == SCR_NODE_INTEGER)
    {
        const int value = v->w[0].i;
        if (value < SCR_MIN_ARRAY_INDEX || value > SCR_MAX_ARRAY_INDEX)
            Scr_CompileError(pos, "case index %d out of range", value);
        // Integer and string labels share one table, so integers are mapped to keys as array
        // indexes are: 3 becomes 0x800003.
        return Scr_IntKeyName(value);
    }
    if (v->kind == SCR_NODE_STRING)
    {
        // The case table holds the string's id, so the string is registered for the script user
        // like a string operand.
        if (s_c.developerMode != 2)
            Scr_AddStringUser(SCR_STRING_USER_SCRIPT, static_cast<ScrStringId>(v->w[0].u));
        return v->w[0].u;
    }
    Scr_CompileError(pos, "case expression must be an int or string");
    return 0;
}

static bool Scr_SwitchHasDefault(ScrNodeList *list)
{
    for (ScrListElem *e = Scr_ListFirstItem(list); e; e = e->next)
        if (e->value.node->kind == SCR_NODE_DEFAULT)
            return true;
    return false;
}

static void Scr_CompileSwitch(ScrParseNode *s, ScrBlock *b, bool last)
{
    // Without a "default" the switch can jump past every case: the cases
    // then come back with the locals the switch started with.
    const bool withDefault = Scr_SwitchHasDefault(s->w[1].list);
    Scr_EmitExpression(s->w[0].node, b);
    Scr_EmitOpcode(ScrOp_Switch, -1, 0);
    // The distance to the case table goes here once the cases have been compiled.
    const uint32_t switchOperand = Scr_CodeHere();
    Scr_EmitInt(0);
    Scr_AddPos(s->w[2].i, 0);
    const ScrFlowSave saved = Scr_SaveFlow();
    std::vector<ScrJumpPatch> breaks;
    std::vector<ScrBlock *> breakExits;
    std::vector<ScrCaseEntry> cases;
    s_c.breakJumps = &breaks;
    s_c.breakExits = &breakExits;
    // No break is allowed until a label has opened a case.
    s_c.breakAllowed = false;
    ScrBlock *current = nullptr;
    // The lowest abort level of the cases that end in "return" or "continue".
    int minimum = SCR_ABORT_RETURN;
    for (ScrListElem *e = Scr_ListFirstItem(s->w[1].list); e; e = e->next)
    {
        ScrParseNode *st = e->value.node;
        if (st->kind == SCR_NODE_CASE || st->kind == SCR_NODE_DEFAULT)
        {
            // Falling into the label, the open case keeps only what the
            // switch's jump to the label has.
            if (current)
                Scr_MatchLocals(current, b->createdCount);
            ScrBlock *c = static_cast<ScrBlock *>(st->w[st->kind == SCR_NODE_CASE ? 2 : 1].block);
            if (withDefault)
                Scr_CopyBlock(c, b);
            else
                Scr_CopyBlockKeepingParent(c, b);
            current = c;
            s_c.breakAllowed = true;
            s_c.breakBlock = c;
            // The switch jumps to this point, so queued constants go out before it and nothing
            // earlier may be rewritten.
            Scr_FlushConstants();
            Scr_EmitBarrier();
            const int pos = st->kind == SCR_NODE_CASE ? st->w[1].i : st->w[0].i;
            // The default label has key 0, which sorts behind the other keys.
            const uint32_t key = st->kind == SCR_NODE_CASE ? Scr_CaseKey(st, pos) : 0;
            if (s_c.developerMode != 2)
            {
                if (static_cast<int>(cases.size()) >= SCR_MAX_SWITCH_CASES)
                    Com_Error(ERR_DROP, "MAX_SWITCH_CASES exceeded");
                cases.push_back(ScrCaseEntry{key, Scr_CodeHere(), pos});
            }
            continue;
        }
        // Statement nodes do not all end with a position (some end with a
        // block slot or hold none): the list keeps where each one starts.
        if (!current)
            Scr_CompileError(e->pos, "missing case statement");
        Scr_CompileStatement(st, current, last && Scr_IsLastInList(e));
        // After a break, return or continue no case is open, and a further statement without a
        // label is an error.
        if (current->abortLevel)
        {
            if (current->abortLevel != SCR_ABORT_BREAK)
                minimum = std::min(minimum, current->abortLevel);
            current = nullptr;
            s_c.breakAllowed = false;
        }
    }
    if (current)
    {
        // The last case runs on into the end of the switch, so it leaves with the same local count
        // as the cases that break.
        Scr_DropBlockLocals(current, current);
        if (withDefault)
            breakExits.push_back(current);
    }
    if (withDefault)
    {
        Scr_IntersectInit(breakExits.data(), static_cast<int>(breakExits.size()), b);
        // As the analysis found: with no way out but "return" or "continue",
        // what follows the switch is not reached.
        if (breakExits.empty() && !b->abortLevel)
            b->abortLevel = minimum;
    }
    Scr_RestoreFlow(saved);
    Scr_EmitOpcode(ScrOp_EndSwitch, 0, 0);
    const uint32_t countAt = Scr_CodeHere();
    Scr_EmitShort(static_cast<uint16_t>(cases.size()));
    // Counts from the byte after the operand to the case count: with the operand at 201 and the
    // count at 300 it is 300 - 205 = 95.
    const int32_t d = static_cast<int32_t>(countAt - (switchOperand + 4));
    memcpy(Scr_CodeAt(switchOperand), &d, 4);
    // Descending keys put the default last and bring equal keys together, so the check below can
    // compare neighbours. The sort is stable, so the later of two equal labels is the one
    // reported. Two defaults share key 0 and are caught the same way.
    std::stable_sort(cases.begin(), cases.end(), [](const ScrCaseEntry &a, const ScrCaseEntry &c) { return a.key > c.key; });
    for (size_t i = 1; i < cases.size(); ++i)
        if (cases[i].key == cases[i - 1].key)
            Scr_CompileError(cases[i].pos, "duplicate case expression");
    for (const ScrCaseEntry &c : cases)
    {
        Scr_EmitInt(static_cast<int32_t>(c.key));
        Scr_EmitInt(static_cast<int32_t>(c.codePos));
    }
    Scr_EmitBarrier();
    // The breaks land behind the table, while a last case without a break runs into
    // ScrOp_EndSwitch itself.
    for (const ScrJumpPatch &j : breaks)
        Scr_PatchJumpHere(j);
}

static void Scr_CompileStatement(ScrParseNode *s, ScrBlock *b, bool last)
{
    switch (s->kind)
    {
    case SCR_NODE_ASSIGNMENT:
        Scr_CompileAssignment(s, b);
        return;
    case SCR_NODE_COMPOUND_ASSIGNMENT:
        // The target's value first: it must be initialised.
        Scr_CompileVariableValue(s->w[0].node, b);
        Scr_EmitExpression(s->w[1].node, b);
        Scr_EmitOpcode(static_cast<uint8_t>(s->w[2].i), -1, 0);
        Scr_AddPos(s->w[3].i, 0);
        Scr_CompileVariableRef(s->w[0].node, b, SCR_LOCAL_ASSIGN);
        Scr_EmitOpcode(ScrOp_SetRef, -1, 0);
        Scr_AddPos(s->w[3].i, 0);
        return;
    case SCR_NODE_INCREMENT:
    case SCR_NODE_DECREMENT:
        Scr_CompileVariableRef(s->w[0].node, b, SCR_LOCAL_INCREMENT);
        Scr_EmitOpcode(s->kind == SCR_NODE_INCREMENT ? ScrOp_Increment : ScrOp_Decrement, 1, 0);
        Scr_AddPos(s->w[1].i, 0);
        // The byte the machine skips after the increment.
        Scr_EmitByte(ScrOp_SetRef);
        // The increment was counted as pushing one value, so that maxDepth includes the room it
        // needs; the statement itself leaves nothing on the stack.
        s_c.depth -= 1;
        return;
    case SCR_NODE_CALL_STATEMENT:
        Scr_CompileCall(s->w[0].node, true, b);
        return;
    case SCR_NODE_RETURN_VALUE:
        Scr_EmitExpression(s->w[0].node, b);
        Scr_EmitOpcode(ScrOp_Return, -1, 0);
        Scr_AddPos(s->w[1].i, 0);
        // The first abort of a block stands; a later one is in code that is not reached.
        if (!b->abortLevel)
            b->abortLevel = SCR_ABORT_RETURN;
        return;
    case SCR_NODE_RETURN:
        Scr_EmitEnd(s->w[0].i);
        if (!b->abortLevel)
            b->abortLevel = SCR_ABORT_RETURN;
        return;
    case SCR_NODE_WAIT:
        Scr_EmitExpression(s->w[0].node, b);
        Scr_EmitOpcode(ScrOp_Wait, -1, 0);
        Scr_AddPos(s->w[2].i, 0);
        return;
    case SCR_NODE_WAITTILLFRAMEEND:
        Scr_EmitOpcode(ScrOp_WaitTillFrameEnd, 0, 0);
        Scr_AddPos(s->w[0].i, 0);
        return;
    case SCR_NODE_WAITTILL: {
        ScrListElem *e = Scr_ListFirstItem(s->w[1].list);
        Scr_EmitExpression(e->value.node, b);
        Scr_EmitPrimary(s->w[0].node, b);
        Scr_EmitOpcode(ScrOp_WaitTill, -2, 0);
        Scr_AddPos(s->w[3].i, 0);
        for (e = e->next; e; e = e->next)
        {
            // Looking up the local may emit its declaration, so this has to come before the opcode
            // that stores into it.
            const int d = Scr_FindLocal(static_cast<ScrStringId>(e->value.u), e->pos, SCR_LOCAL_ASSIGN, b);
            Scr_EmitOpcode(ScrOp_TakeWaitArg, 0, 0);
            Scr_EmitByte(static_cast<uint8_t>(d));
            Scr_AddPos(e->pos, 0);
        }
        Scr_EmitOpcode(ScrOp_DropWaitArgs, 0, 0);
        Scr_AddPos(s->w[3].i, 0);
        return;
    }
    case SCR_NODE_WAITTILLMATCH: {
        ScrListElem *name = Scr_ListFirstItem(s->w[1].list);
        // The opcode counts the match values in a byte, as a call its arguments.
        if (Scr_ListCount(s->w[1].list) - 1 > SCR_MAX_CALL_ARGUMENTS)
            Scr_CompileError(s->w[3].i, "parameter count exceeds 256");
        int count = 0;
        for (ScrListElem *e = name->next; e; e = e->next, ++count)
            Scr_EmitExpression(e->value.node, b);
        Scr_EmitExpression(name->value.node, b);
        Scr_EmitPrimary(s->w[0].node, b);
        // Takes the match values, the name and the object: two match values make it -4.
        Scr_EmitOpcode(ScrOp_WaitTillMatch, -2 - count, 0);
        Scr_EmitByte(static_cast<uint8_t>(count));
        Scr_AddPos(s->w[3].i, 0);
        Scr_EmitOpcode(ScrOp_DropWaitArgs, 0, 0);
        return;
    }
    case SCR_NODE_NOTIFY: {
        Scr_EmitOpcode(ScrOp_PushNotifyMark, 1, 0);
        Scr_AddPos(s->w[3].i, 0);
        const int count = Scr_PrependCount(s->w[1].prepend);
        Scr_EmitArguments(s->w[1].prepend, b);
        Scr_EmitPrimary(s->w[0].node, b);
        // Takes the mark, the arguments and the object, hence two more than the argument count.
        Scr_EmitOpcode(ScrOp_Notify, -count - 2, 0);
        Scr_AddPos(s->w[3].i, SCR_POS_NOTIFY);
        return;
    }
    case SCR_NODE_ENDON: {
        Scr_EmitExpression(s->w[1].node, b);
        Scr_EmitPrimary(s->w[0].node, b);
        Scr_EmitOpcode(ScrOp_EndOn, -2, 0);
        Scr_AddPos(s->w[3].i, 0);
        return;
    }
    case SCR_NODE_PROF_BEGIN:
    case SCR_NODE_PROF_END:
        // With developer script off these statements leave no trace in the code.
        if (Scr_DeveloperScriptEnabled())
        {
            Scr_EmitOpcode(s->kind == SCR_NODE_PROF_BEGIN ? ScrOp_Skip1 : ScrOp_Skip1b, 0, 0);
            Scr_EmitByte(0);
        }
        return;
    case SCR_NODE_BREAKPOINT:
    case SCR_NODE_NULL:
        return;
    case SCR_NODE_STATEMENT_BLOCK:
        Scr_CompileStatementList(s->w[0].list, b, last);
        return;
    case SCR_NODE_CASE:
        // Scr_CompileSwitch handles the labels directly in its list, so a label that arrives here
        // is outside a switch or nested in another statement.
        Scr_CompileError(s->w[1].i, "illegal case statement");
        return;
    case SCR_NODE_DEFAULT:
        Scr_CompileError(s->w[0].i, "illegal default statement");
        return;
    case SCR_NODE_IF: {
        ScrBlock *c = static_cast<ScrBlock *>(s->w[3].block);
        Scr_EmitExpression(s->w[0].node, b);
        const ScrJumpPatch j = Scr_EmitJump(ScrOp_JumpIfFalse, s->w[2].i);
        // The copy is made after the condition, which may have declared locals in the enclosing
        // block that the body must know about.
        Scr_CopyBlockKeepingParent(c, b);
        Scr_CompileStatement(s->w[1].node, c, last);
        // Nothing follows the last statement of a function, so the code ends here instead of
        // dropping locals first.
        if (last)
            Scr_EmitEnd(s->w[2].i);
        else
            Scr_DropBlockLocals(c, c);
        Scr_PatchJumpHere(j);
        return;
    }
    case SCR_NODE_IF_ELSE: {
        ScrBlock *t = static_cast<ScrBlock *>(s->w[5].block);
        ScrBlock *e = static_cast<ScrBlock *>(s->w[6].block);
        Scr_EmitExpression(s->w[0].node, b);
        const ScrJumpPatch j = Scr_EmitJump(ScrOp_JumpIfFalse, s->w[3].i);
        Scr_CopyBlock(t, b);
        Scr_CompileStatement(s->w[1].node, t, last);
        // Both arms are brought to the same local count, since the code behind them is compiled
        // once for either.
        Scr_DropBlockLocals(t, t);
        ScrJumpPatch over{};
        if (!last)
            over = Scr_EmitJump(ScrOp_Jump, s->w[4].i);
        else
            Scr_EmitEnd(s->w[4].i);
        Scr_PatchJumpHere(j);
        // Copied from the enclosing block, which the first arm has not changed, so the else arm
        // starts from the state at the condition.
        Scr_CopyBlock(e, b);
        Scr_CompileStatement(s->w[2].node, e, last);
        if (!last)
            Scr_DropBlockLocals(e, e);
        else
            Scr_EmitEnd(s->w[4].i);
        if (!last)
            Scr_PatchJumpHere(over);
        ScrBlock *through[2];
        int n = 0;
        if (!t->abortLevel)
            through[n++] = t;
        if (!e->abortLevel)
            through[n++] = e;
        Scr_IntersectInit(through, n, b);
        if (!b->abortLevel && t->abortLevel && e->abortLevel)
            b->abortLevel = std::min(t->abortLevel, e->abortLevel);
        return;
    }
    case SCR_NODE_WHILE:
        Scr_CompileLoop(s->w[0].node, s->w[1].node, nullptr, s->w[2].i, s->w[3].i, b, static_cast<ScrBlock *>(s->w[4].block),
                        nullptr);
        return;
    case SCR_NODE_FOR:
        if (s->w[0].node->kind != SCR_NODE_NULL)
            Scr_CompileStatement(s->w[0].node, b, false);
        Scr_CompileLoop(s->w[1].node, s->w[3].node, s->w[2].node, s->w[4].i, s->w[5].i, b,
                        static_cast<ScrBlock *>(s->w[6].block), static_cast<ScrBlock *>(s->w[7].block));
        return;
    case SCR_NODE_SWITCH:
        Scr_CompileSwitch(s, b, last);
        return;
    case SCR_NODE_BREAK:
        // A break in a block that has already been left is reported as well, so dead code cannot
        // add a jump.
        if (!s_c.breakAllowed || b->abortLevel)
            Scr_CompileError(s->w[0].i, "illegal break statement");
        // Drops the locals the target does not have. This must come before abortLevel is set,
        // since Scr_MatchLocals does nothing for an aborted block.
        Scr_DropBlockLocals(s_c.breakBlock, b);
        if (s_c.breakExits)
        {
            if (static_cast<int>(s_c.breakExits->size()) >= SCR_MAX_SWITCH_CASES)
                Com_Error(ERR_DROP, "MAX_SWITCH_CASES exceeded");
            s_c.breakExits->push_back(Scr_ExitSnapshot(b, s_c.breakBlock->inheritedCount));
        }
        b->abortLevel = SCR_ABORT_BREAK;
        {
            const ScrJumpPatch j = Scr_EmitJump(ScrOp_Jump, s->w[0].i);
            // A jump in discarded code must not be patched later, because other code will occupy
            // its bytes by then.
            if (s_c.developerMode != 2)
                s_c.breakJumps->push_back(j);
        }
        return;
    case SCR_NODE_CONTINUE:
        if (!s_c.continueAllowed || b->abortLevel)
            Scr_CompileError(s->w[0].i, "illegal continue statement");
        if (static_cast<int>(s_c.continueExits->size()) >= SCR_MAX_SWITCH_CASES)
            Com_Error(ERR_DROP, "MAX_SWITCH_CASES exceeded");
        // The target is the innermost loop's block even from within a switch, since a switch
        // leaves continueBlock alone.
        Scr_DropBlockLocals(s_c.continueBlock, b);
        s_c.continueExits->push_back(Scr_ExitSnapshot(b, s_c.continueBlock->inheritedCount));
        b->abortLevel = SCR_ABORT_CONTINUE;
        {
            const ScrJumpPatch j = Scr_EmitJump(ScrOp_Jump, s->w[0].i);
            if (s_c.developerMode != 2)
                s_c.continueJumps->push_back(j);
        }
        return;
    case SCR_NODE_DEVELOPER_BLOCK: {
        if (s_c.developerMode)
            Scr_CompileError(s->w[1].i, "cannot recurse /#");
        ScrBlock *c = static_cast<ScrBlock *>(s->w[2].block);
        // The copy, the statements and the drop of the locals all run in developer mode, so
        // discarding the code takes the whole block away and leaves the enclosing block's counts
        // as they were.
        Scr_CompileAsDeveloper([&] {
            Scr_CopyBlockKeepingParent(c, b);
            Scr_CompileStatementList(s->w[0].list, c, false);
            Scr_DropBlockLocals(c, c);
        });
        return;
    }
    default:
        Scr_CompileError(Scr_NodePos(s), "bad statement");
    }
}

// ---------------------------------------------------------------------------
// Functions and files

static void Scr_DefineFunction(ScrFunctionRecord *r, ScrStringId name, int pos, int definition)
{
    // A record that exists without a definition is fine: another file has referred to the function
    // already, and the sites waiting in it are kept.
    if (r->definition != SCR_UNDEFINED)
    {
        if (r->hasCode)
            Scr_CompileError(pos, "function '%s' already defined in '%s'", Scr_StringText(name),
                             Scr_StringText(r->sourceFile));
        Scr_CompileError(pos, "function '%s' already defined", Scr_StringText(name));
    }
    r->definition = definition;
    r->codePos = 0;
    r->hasCode = false;
}

static void Scr_CompileFunction(ScrParseNode *def)
{
    // Nothing of the previous function's loops or switches may be visible in this one.
    s_c.breakJumps = s_c.continueJumps = nullptr;
    s_c.breakExits = s_c.continueExits = nullptr;
    s_c.breakAllowed = s_c.continueAllowed = false;
    s_c.breakBlock = nullptr;
    // Normal and developer functions each have a flag, so discarding the developer code does not
    // take away the opening bytes of the normal code.
    bool &first = s_c.developerMode ? s_c.firstDeveloperFunction : s_c.firstNormalFunction;
    if (first)
    {
        first = false;
        s_c.depth = 0;
        // An end opcode precedes the first function of each kind in a file. One effect is that no
        // function starts at code offset 0, which Scr_LookupFunctionHandle returns for not found.
        Scr_EmitOpcode(ScrOp_End, 0, 0);
        Scr_AddPos(0, 0);
        Scr_AddPos(SCR_SOURCEPOS_FUNCTION_END, 0);
    }
    Scr_FlushConstants();
    Scr_EmitBarrier();
    const ScrStringId name = static_cast<ScrStringId>(def->w[0].u);
    const uint32_t start = Scr_CodeHere();
    ScrFunctionRecord &r = s_c.table->functions[name];
    // A function that is discarded leaves no position behind, so nothing can link to it.
    if (s_c.developerMode != 2)
    {
        r.codePos = start;
        r.hasCode = true;
        r.sourceFile = s_c.sourceName;
    }
    if (s_c.developerMode != 2)
        Scr_SetFunctionStartPos(def->w[3].i);
    s_c.depth = s_c.maxDepth = s_c.maxBuiltinDepth = 0;
    ScrBlock *b = static_cast<ScrBlock *>(def->w[5].block);
    // Parameters: declared in order, each taking its argument.
    const int params = Scr_ListCount(def->w[1].list);
    for (int i = 0; i < params; ++i)
    {
        // Parameters count as initialised from the start, even when the call passes fewer
        // arguments. The declaration and the take are fused into ScrOp_DeclareParam with the name
        // as its operand.
        b->initialised |= 1ull << i;
        Scr_EmitOpcode(ScrOp_DeclareLocal, 0, 0);
        Scr_EmitName(b->names[i]);
        ++b->createdCount;
        Scr_EmitOpcode(ScrOp_TakeParam0, 0, 0);
    }
    Scr_EmitOpcode(ScrOp_CheckParamsDone, 0, 0);
    Scr_AddPos(def->w[3].i, 0);
    Scr_CompileStatementList(def->w[2].list, b, true);
    // Emitted even after a return, so control cannot run past the end of the body into the next
    // function.
    Scr_EmitEnd(def->w[4].i);
    Scr_AddPos(SCR_SOURCEPOS_FUNCTION_END, 0);
    // Built-in call depth is weighted by 32: a depth of 4 at a built-in call and 10 overall give 4
    // * 32 + 10 = 138, which must be below the limit.
    if (s_c.maxBuiltinDepth * 32 + s_c.maxDepth >= SCR_OPERAND_STACK_LIMIT)
        Scr_CompileError(def->w[3].i, "function exceeds operand stack size");
    if (s_c.developerMode != 2)
        Scr_SetFunctionStackNeed(start, s_c.maxDepth + 1);
}

// Link errors are reported at the placeholder's position: like the machine's
// positions it lies after the opcode's first byte, so it maps back to the
// call's own source position.
static void Scr_ResolveRecord(ScrFunctionRecord *r, bool farAllowed)
{
    // Writes the function's position into the operands that were waiting for it. The checks run
    // per site because they depend on the caller: a developer function may be called from
    // developer code but not from normal code.
    for (const ScrPendingSite &site : r->sites)
    {
        int32_t placeholder;
        memcpy(&placeholder, Scr_CodeAt(site.at), 4);
        if (r->definition == SCR_DEVELOPER_CODEPOS && !site.developer)
            Scr_CompileErrorAtCodePos(site.at, "normal script cannot reference a function in a /# ... #/ comment");
        if (r->definition == SCR_UNDEFINED || !r->hasCode)
            Scr_CompileErrorAtCodePos(site.at, "unknown function");
        // For functions brought in by an include, a placeholder of 1 means that some file asked
        // for them as file::function. The file does not define them itself, so the reference is
        // refused.
        if (!farAllowed && placeholder == 1)
            Scr_CompileErrorAtCodePos(site.at, "unknown function");
        const int32_t pos = static_cast<int32_t>(r->codePos);
        memcpy(Scr_CodeAt(site.at), &pos, 4);
    }
    // The operands now hold positions instead of placeholders, so they must not be looked at a
    // second time.
    r->sites.clear();
}

static uint32_t Scr_LoadScriptFile(const char *name, std::vector<ScrLoadEntry> *loadList);

// Compiles one parsed file and then the files it names. Its own code is complete before the others
// load, so files that refer to each other find definitions and positions in place. Links come
// last, when the named files have been through this function or are waiting further up the chain.
static void Scr_CompileFile(ScrParseNode *root, ScrFileTable *table, ScrStringId fileName, ScrStringId sourceName,
                            std::vector<ScrLoadEntry> *loadList)
{
    s_c.sourceName = sourceName;
    s_c.developerMode = 0;
    s_c.inDevRegion = false;
    s_c.animTree = nullptr;
    s_c.animTreeIndex = 0;
    s_c.table = table;
    s_c.fileName = fileName;
    s_c.loadList = loadList;
    s_c.loadListStart = static_cast<int>(loadList->size());
    s_c.pendingCount = 0;
    // Checks the number of file::function references up front, before any code of this file is
    // emitted.
    if (s_c.loadListStart + Scr_ParseFarFunctionCount() > SCR_MAX_PRECACHE_ENTRIES)
        Com_Error(ERR_DROP, "MAX_PRECACHE_ENTRIES exceeded");
    // Includes.
    for (ScrListElem *e = Scr_ListFirstItem(root->w[0].list); e; e = e->next)
    {
        ScrParseNode *inc = e->value.node;
        char canonical[1024];
        Scr_CanonicalFilename(Scr_StringText(static_cast<ScrStringId>(inc->w[0].u)), canonical);
        const ScrStringId id = Scr_InternString(canonical, SCR_STRING_USER_LOADING, static_cast<int>(strlen(canonical)) + 1);
        Scr_AddLoadEntry(id, inc->w[1].i, true);
    }
    // Pass 1: definitions.
    ScrNodeList *defs = root->w[1].list;
    // Definitions are collected before code so that a call to a function further down is
    // recognised as the file's own and not looked up as a built-in.
    bool region = false;
    int regionPos = 0;
    for (ScrListElem *e = Scr_ListFirstItem(defs); e; e = e->next)
    {
        ScrParseNode *d = e->value.node;
        if (d->kind == SCR_NODE_DEV_REGION_BEGIN)
        {
            if (region)
                Scr_CompileError(d->w[0].i, "cannot recurse /#");
            region = true;
            regionPos = d->w[0].i;
        }
        else if (d->kind == SCR_NODE_DEV_REGION_END)
        {
            if (!region)
                Scr_CompileError(d->w[0].i, "#/ has no matching /#");
            region = false;
        }
        else if (d->kind == SCR_NODE_FUNCTION_DEF)
        {
            const ScrStringId name = static_cast<ScrStringId>(d->w[0].u);
            if (!region)
                Scr_DefineFunction(&table->functions[name], name, d->w[3].i, SCR_CODEPOS);
            else if (Scr_DeveloperScriptEnabled())
                Scr_DefineFunction(&table->functions[name], name, d->w[3].i, SCR_DEVELOPER_CODEPOS);
        }
    }
    if (region)
        Scr_CompileError(regionPos, "/# has no matching #/");
    // Pass 2: code.
    s_c.firstNormalFunction = s_c.firstDeveloperFunction = true;
    for (ScrListElem *e = Scr_ListFirstItem(defs); e; e = e->next)
    {
        ScrParseNode *d = e->value.node;
        if (d->kind == SCR_NODE_USING_ANIMTREE)
        {
            if (region)
                Scr_CompileError(d->w[1].i, "cannot put #using_animtree inside /# ... #/ comment");
            // Applies to the functions that follow it, until the next such directive.
            s_c.animTree = Scr_UsingAnimTreeDirective(1, Scr_StringText(static_cast<ScrStringId>(d->w[0].u)), d->w[2].i,
                                                      &s_c.animTreeIndex);
            continue;
        }
        if (d->kind == SCR_NODE_DEV_REGION_BEGIN)
        {
            region = true;
            continue;
        }
        if (d->kind == SCR_NODE_DEV_REGION_END)
        {
            region = false;
            continue;
        }
        if (d->kind != SCR_NODE_FUNCTION_DEF)
            continue;
        // Runs directly before the code of each function, which finds its block in the
        // definition's node.
        Scr_AnalyseFunction(d);
        if (!region)
        {
            s_c.developerMode = 0;
            Scr_CompileFunction(d);
            continue;
        }
        Scr_CompileAsDeveloper([&] { Scr_CompileFunction(d); });
        s_c.developerMode = 0;
    }
    Scr_FlushConstants();
    s_load.codeSize = Scr_CodeHere();
    Scr_SetCodeArena(s_load.codeBase, s_load.codeSize);
    // The parse tree goes before the named files load, because each of them opens a node arena of
    // its own. No parse node may be used below this line, and the blocks the nodes pointed to are
    // cleared with them.
    Scr_ShutdownAllocNode();
    s_c.blocks.clear();

    // The files this one names.
    std::vector<ScrLoadEntry> share(loadList->begin() + s_c.loadListStart, loadList->end());
    // The share was copied above because nested compiles append to the list and cut it back again.
    const size_t shareStart = static_cast<size_t>(s_c.loadListStart);
    const ScrStringId ownName = fileName;
    const uint32_t ownHandle = Scr_GetFileTable(ownName);
    const int ownBuffer = Scr_CurrentSourceBuffer();
    for (const ScrLoadEntry &entry : share)
    {
        // Returns at once for a file that is already compiled or still in progress.
        const uint32_t loaded = Scr_LoadScriptFile(Scr_StringText(entry.name), loadList);
        // The nested compile used the per-file state: this file's comes back.
        Scr_SetCurrentSourceBuffer(ownBuffer);
        // The tree selection is not among these: Scr_LoadScriptFile saves and restores it.
        s_c.table = Scr_TableOfHandle(ownHandle);
        s_c.fileName = ownName;
        s_c.sourceName = sourceName;
        s_c.loadList = loadList;
        if (!loaded)
            Scr_CompileError(entry.pos, "Could not find script '%s'", Scr_StringText(entry.name));
    }
    ScrFileTable *own = Scr_TableOfHandle(ownHandle);
    std::vector<ScrStringId> includes;
    for (const ScrLoadEntry &entry : share)
    {
        if (!entry.include)
            continue;
        // Names are compared in canonical form, so two spellings of the same file count as a
        // duplicate.
        if (std::find(includes.begin(), includes.end(), entry.name) != includes.end())
            Scr_CompileError(entry.pos, "Duplicate #include");
        includes.push_back(entry.name);
        ScrFileTable *inc = Scr_TableOfHandle(Scr_GetFileTable(entry.name));
        for (auto &f : inc->functions)
        {
            // Passes on what the included file defines itself; records made by a mere reference
            // are skipped.
            if (f.second.definition != SCR_CODEPOS && f.second.definition != SCR_DEVELOPER_CODEPOS)
                continue;
            ScrFunctionRecord &mine = own->functions[f.first];
            // Two includes that define the same function clash here, as does an include with a
            // function of this file.
            if (mine.definition != SCR_UNDEFINED)
                Scr_CompileError(entry.pos, "function '%s' already defined in '%s'", Scr_StringText(f.first),
                                 Scr_StringText(mine.sourceFile ? mine.sourceFile : s_c.sourceName));
            mine.definition = SCR_INCLUDE_CODEPOS;
            mine.codePos = f.second.codePos;
            mine.hasCode = f.second.hasCode;
            mine.sourceFile = f.second.sourceFile;
            // Calls in this file that waited for the included function are filled in now.
            Scr_ResolveRecord(&mine, false);
        }
    }
    for (auto it = own->functions.begin(); it != own->functions.end();)
    {
        // The borrowed records are removed again, so a file that includes this one does not
        // receive functions this one merely included.
        if (it->second.definition == SCR_INCLUDE_CODEPOS)
        {
            it = own->functions.erase(it);
            continue;
        }
        // What remains is the file's own. A record without a definition passes if nothing waits on
        // it and otherwise raises an error at the call.
        Scr_ResolveRecord(&it->second, true);
        ++it;
    }
    s_load.compiledFiles[ownName] = true;
    // The file's share of the load list ends with its compile.
    loadList->resize(shareStart);
}

// ---------------------------------------------------------------------------
// The loading pass

static uint32_t Scr_LoadScriptFile(const char *name, std::vector<ScrLoadEntry> *loadList)
{
    char canonical[1024];
    Scr_CanonicalFilename(name, canonical);
    const ScrStringId id = Scr_InternString(canonical, SCR_STRING_USER_LOADING, static_cast<int>(strlen(canonical)) + 1);
    // Known files are not compiled twice. With files that include each other, the second request
    // finds the entry and returns the table, whose code is already in place.
    if (s_load.compiledFiles.count(id))
    {
        auto it = s_load.tableOfFile.find(id);
        return it == s_load.tableOfFile.end() ? 0 : static_cast<uint32_t>(it->second + 1);
    }
    // Entered before the compile starts, so that a file reached again through its own references
    // is not started a second time. It turns true at the end of Scr_CompileFile.
    s_load.compiledFiles[id] = false;
    char path[1100];
    snprintf(path, sizeof path, "%s.gsc", canonical);
    const char *text = Scr_ReadScriptSource(path, Scr_CodeHere());
    if (!text)
        return 0;
    const ScrStringId sourceName = Scr_InternString(path, SCR_STRING_USER_LOADING, static_cast<int>(strlen(path)) + 1);
    // The including file's tree selection comes back after this file.
    ScrAnimTree *const savedTree = s_c.animTree;
    // A nested file may select another tree and Scr_CompileFile resets the selection, so it is
    // kept across the call.
    const int savedTreeIndex = s_c.animTreeIndex;
    Scr_InitAllocNode();
    Scr_SetParseUserBits(SCR_STRING_USER_LOADING);
    Scr_SetParseText(text);
    ScrParseNode *root = nullptr;
    Scr_ParseScriptText(&root);
    const uint32_t handle = Scr_GetFileTable(id);
    Scr_CompileFile(root, Scr_TableOfHandle(handle), id, sourceName, loadList);
    s_c.animTree = savedTree;
    s_c.animTreeIndex = savedTreeIndex;
    return handle;
}

void Scr_BeginLoadScripts()
{
    // Code of an earlier pass is freed before new code is written, so positions from that pass are
    // no longer valid.
    if (s_load.arena)
        Scr_ReleaseScripts();
    // A drop error in an earlier compile left its parse tree behind.
    if (Scr_NodeArenaOpen())
        Scr_ShutdownAllocNode();
    s_load.open = true;
    Scr_SetLoadingNoJump(true);
    // Whether scripts came from disk is a property of this pass's scripts.
    Scr_ClearImpureScripts();
    Scr_InitDebugInfo();
    s_load.tables.clear();
    s_load.tableOfFile.clear();
    s_load.compiledFiles.clear();
    s_load.functionCache.clear();
    s_load.methodCache.clear();
    s_load.arena = Hunk_CreateUserArena(SCR_CODE_ARENA_SIZE, "Scr_BeginLoadScripts", true, 0);
    // Offsets are measured from here, the first byte the fresh arena will hand out.
    s_load.codeBase = reinterpret_cast<uint8_t *>(s_load.arena->current->position);
    s_load.codeSize = 0;
    s_load.codeEnd = 0;
    Scr_SetCodeArena(s_load.codeBase, 0);
    // Canonical ids start over, which is possible because the code that held the old ones has been
    // released.
    Scr_ClearCanonicalNames();
    Scr_ClearBuiltinCalls();
    Scr_ClearFunctionStackNeeds();
    // Clears everything a compile that ended in an error may have left, such as developer mode,
    // depth or pointers to lists that no longer exist.
    s_c = ScrCompileState();
    g_scrDebugEmit = ScrDebugEmitState{0, false, false};
    Scr_ResetAnimTrees();
    Scr_OpenAnimTreePass(1);
}

uint32_t Scr_LoadScriptByName(const char *name)
{
    // One list serves this file and the files it leads to; each compile removes its own share at
    // the end.
    std::vector<ScrLoadEntry> loadList;
    loadList.reserve(SCR_MAX_PRECACHE_ENTRIES);
    return Scr_LoadScriptFile(name, &loadList);
}

ScrFunctionHandle Scr_LookupFunctionHandle(const char *fileName, const char *functionName)
{
    char canonical[1024];
    Scr_CanonicalFilename(fileName, canonical);
    // Both names are only searched for, not interned, so asking for a function that does not exist
    // adds no string.
    const ScrStringId file = Scr_FindStringIdOfText(canonical);
    const ScrStringId name = Scr_FindLowerStringId(functionName);
    if (!file || !name)
        return 0;
    // The tables are emptied by Scr_FinishLoadScripts, so handles must be fetched while the pass
    // is open; afterwards the result is 0.
    auto t = s_load.tableOfFile.find(file);
    if (t == s_load.tableOfFile.end())
        return 0;
    const ScrFileTable &table = s_load.tables[static_cast<size_t>(t->second)];
    auto f = table.functions.find(name);
    // Only normal functions qualify. A developer function gives 0 even when its code was kept.
    if (f == table.functions.end() || f->second.definition != SCR_CODEPOS || !f->second.hasCode ||
        f->second.codePos >= s_load.codeSize)
        return 0;
    return f->second.codePos;
}

void Scr_FinishLoadScripts()
{
    // Comes first because an error in the middle of an expression may have left constants with
    // references in the queue.
    Scr_ReleasePendingConstants();
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    s_load.open = false;
    Scr_SetLoadingNoJump(false);
    // The code and its arena stay; only what was needed for compiling and linking goes.
    s_load.tables.clear();
    s_load.tableOfFile.clear();
    s_load.compiledFiles.clear();
    s_load.functionCache.clear();
    s_load.methodCache.clear();
}

void Scr_OpenAnimTreePass(int user)
{
    Scr_ClearAnimTreeUser(user);
    // The selected tree may belong to the list just cleared, so the selection is reset with it.
    s_c.animTree = nullptr;
    s_c.animTreeIndex = 0;
    s_load.animTreePassOpen = true;
    s_c.developerMode = 0;
}

void Scr_CloseAnimTreePass()
{
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    // Recorded at the first close after code was loaded; a later close leaves the value alone.
    if (s_load.arena && !s_load.codeEnd)
        s_load.codeEnd = s_load.codeSize;
    s_load.animTreePassOpen = false;
}

void Scr_ReleaseScripts()
{
    // Open passes are closed first, while the state they tidy up still exists.
    if (s_load.open)
        Scr_FinishLoadScripts();
    if (s_load.animTreePassOpen)
        Scr_CloseAnimTreePass();
    Scr_ReleaseUserStrings(SCR_STRING_USER_SCRIPT);
    Scr_ShutdownDebugInfo();
    if (s_load.arena)
        Hunk_DestroyUserArena(s_load.arena);
    // With the arena pointer null, Scr_BeginLoadScripts sees that there is nothing to release.
    s_load.arena = nullptr;
    s_load.codeBase = nullptr;
    s_load.codeSize = s_load.codeEnd = 0;
    // The registered code range is withdrawn too, since the memory behind it is gone.
    Scr_SetCodeArena(nullptr, 0);
    Scr_ClearFunctionStackNeeds();
    Scr_ClearBuiltinCalls();
    Scr_ResetAnimTrees();
}

bool Scr_LoadingPassOpen()
{
    return s_load.open;
}

uint32_t Scr_CompiledCodeSize()
{
    return s_load.codeSize;
}
