// Value operators and casts: the binary operators of the byte code, the bit
// complement, the casts to boolean and to string, vector construction and the
// text forms of error messages. Every operator works in place: the left record
// receives the result and the right one is consumed.
#include "script/scr_animtree.h"
#include "script/scr_bytecode.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

// Longest text a concatenation may make, with its 0.
constexpr int SCR_MAX_CONCAT = 8192;
// Two floats closer than this compare equal.
constexpr float SCR_FLOAT_EPSILON = 9.99999997e-07f;

// Overwrites the payload and type without releasing what the record held, so a caller whose record
// owns a string, vector or object must save or release that handle first. The argument may read
// the same record, as in a->u.f < b->u.f, because it is evaluated before the write.
static inline void Scr_SetInt(ScrValue *v, int32_t i)
{
    v->u.i = i;
    v->type = SCR_INT;
}

static inline void Scr_SetFloat(ScrValue *v, float f)
{
    v->u.f = f;
    v->type = SCR_FLOAT;
}

// Stores a handle made by Scr_NewVector over the old payload. Callers that already hold a vector
// in v keep its handle aside and release it afterwards.
static void Scr_SetNewVector(ScrValue *v, const float *f)
{
    v->u.u = Scr_NewVector(f);
    v->type = SCR_VECTOR;
}

// Consumes both operands: on each path the two records are released and left undefined before the
// throw, so a later drop of the stack does not release them a second time. Callers must return at
// once and not touch the operands again.
void Scr_TypeMismatchError(ScrValue *left, ScrValue *right)
{
    // An error that is already pending is raised as it stands; no mismatch text is built over it.
    if (Scr_PendingError())
    {
        Scr_ReleaseValue(*left);
        Scr_ReleaseValue(*right);
        left->type = SCR_UNDEFINED;
        right->type = SCR_UNDEFINED;
        Scr_ThrowPendingError();
        return;
    }
    // The type names have to be taken first, because the two casts below turn both records into
    // strings.
    const char *leftType = Scr_TypeName(left->type);
    const char *rightType = Scr_TypeName(right->type);
    Scr_CastToDebugString(left);
    Scr_CastToDebugString(right);
    char text[SCR_VM_ERROR_BUFFER];
    snprintf(text, sizeof text, "pair '%s' and '%s' has unmatching types '%s' and '%s'",
             Scr_StringText(static_cast<ScrStringId>(left->u.u)), Scr_StringText(static_cast<ScrStringId>(right->u.u)),
             leftType, rightType);
    // The message is already copied into the local buffer, so the strings it quotes can go before
    // the throw.
    Scr_ReleaseValue(*left);
    Scr_ReleaseValue(*right);
    left->type = SCR_UNDEFINED;
    right->type = SCR_UNDEFINED;
    Scr_ThrowError(text);
}

// A number as a vector with that value in all three components.
static void Scr_NumberToVector(ScrValue *v)
{
    // Callers pass an int or a float; anything that is not an int is read as a float. The int 2
    // becomes (2, 2, 2), which lets vector * 2 run as a component-wise product.
    const float f = v->type == SCR_INT ? static_cast<float>(v->u.i) : v->u.f;
    const float three[3] = {f, f, f};
    Scr_SetNewVector(v, three);
}

// false when the operands cannot be brought to one type (the error is raised).
static bool Scr_PromoteNumeric(ScrValue *a, ScrValue *b)
{
    // Equal types pass here even when no operator accepts them, such as two objects, so each
    // caller still needs a default case that rejects the type.
    if (a->type == b->type)
        return true;
    // A mixed int and float pair is worked out in float, so ints beyond 2^24 may be rounded:
    // 16777217 becomes 16777216.
    if (a->type == SCR_INT && b->type == SCR_FLOAT)
        Scr_SetFloat(a, static_cast<float>(a->u.i));
    else if (a->type == SCR_FLOAT && b->type == SCR_INT)
        Scr_SetFloat(b, static_cast<float>(b->u.i));
    else if (a->type == SCR_VECTOR && (b->type == SCR_FLOAT || b->type == SCR_INT))
        Scr_NumberToVector(b);
    else if (b->type == SCR_VECTOR && (a->type == SCR_FLOAT || a->type == SCR_INT))
        Scr_NumberToVector(a);
    else
    {
        // The error has consumed both records, which is why callers leave without a result when
        // false comes back.
        Scr_TypeMismatchError(a, b);
        return false;
    }
    return true;
}

// Addition has its own promotion: a string turns the other operand into text, and a vector plus a
// number is a mismatch here, although subtraction and multiplication allow that pair.
static bool Scr_PromoteForAdd(ScrValue *a, ScrValue *b)
{
    if (a->type == b->type)
        return true;
    // Sorting the pair by type code halves the cases below. It relies on SCR_STRING being less
    // than the codes of vector, float and int, and on SCR_FLOAT being less than SCR_INT; with
    // another order these pairs would end in the mismatch error.
    ScrValue *low = a->type < b->type ? a : b;
    ScrValue *high = low == a ? b : a;
    if (low->type == SCR_STRING && (high->type == SCR_VECTOR || high->type == SCR_FLOAT || high->type == SCR_INT))
    {
        // The result needs no check, since vector, float and int are cases for which
        // Scr_CastToString returns true.
        Scr_CastToString(high);
        return true;
    }
    if (low->type == SCR_FLOAT && high->type == SCR_INT)
    {
        Scr_SetFloat(high, static_cast<float>(high->u.i));
        return true;
    }
    Scr_TypeMismatchError(a, b);
    return false;
}

// op 0 adds, 1 subtracts and any other value multiplies component by component. The result lands
// in a; b still shows its old handle and type after its vector is released, so the caller must
// treat b as used up.
static void Scr_VectorOp(ScrValue *a, ScrValue *b, int op)
{
    const float *x = Scr_VectorFloats(a->u.u);
    const float *y = Scr_VectorFloats(b->u.u);
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = op == 0 ? x[i] + y[i] : op == 1 ? x[i] - y[i] : x[i] * y[i];
    // Both handles are saved before Scr_SetNewVector overwrites the one in a; without the copy the
    // old left vector could not be released.
    const uint32_t va = a->u.u;
    const uint32_t vb = b->u.u;
    Scr_SetNewVector(a, r);
    Scr_ReleaseVector(va);
    Scr_ReleaseVector(vb);
}

// Leaves the int 0 or 1 in a and consumes b. After a type error a is undefined and not an int, and
// the "not equal" case in Scr_ApplyBinaryOperator tests for that.
void Scr_EqualityOperator(ScrValue *a, ScrValue *b)
{
    if (!Scr_PromoteNumeric(a, b))
        return;
    int result;
    switch (a->type)
    {
    case SCR_UNDEFINED:
        // Two undefined values are equal. Undefined against another type does not get this far, as
        // the promotion above rejects it.
        result = 1;
        break;
    case SCR_OBJECT:
        // Objects are equal when they are the same object; contents are not compared. The ids are
        // compared before the references are given back.
        result = a->u.u == b->u.u;
        Scr_ReleaseObjectRef(static_cast<ScrVarId>(a->u.u));
        Scr_ReleaseObjectRef(static_cast<ScrVarId>(b->u.u));
        break;
    case SCR_STRING:
    case SCR_LOCALIZED_STRING:
        // Strings are interned, so comparing ids compares texts. A plain string against a
        // localized one differs in type and has already failed in the promotion.
        result = a->u.u == b->u.u;
        Scr_ReleaseString(static_cast<ScrStringId>(a->u.u));
        Scr_ReleaseString(static_cast<ScrStringId>(b->u.u));
        break;
    case SCR_VECTOR: {
        const float *x = Scr_VectorFloats(a->u.u);
        const float *y = Scr_VectorFloats(b->u.u);
        // Vector components are compared exactly, without the tolerance used for single floats
        // below.
        result = x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
        Scr_ReleaseVector(a->u.u);
        Scr_ReleaseVector(b->u.u);
        break;
    }
    case SCR_FLOAT:
        // The tolerance is absolute. From 16 upwards neighbouring floats lie at least 2^-19 (about
        // 1.9e-6) apart, more than the epsilon, so there the test amounts to exact equality.
        result = std::fabs(a->u.f - b->u.f) < SCR_FLOAT_EPSILON;
        break;
    case SCR_INT:
    case SCR_FUNCTION:
    case SCR_ANIMATION:
        // Plain 32-bit payloads: this case releases nothing.
        result = a->u.u == b->u.u;
        break;
    default:
        Scr_TypeMismatchError(a, b);
        return;
    }
    Scr_SetInt(a, result);
}

// Orders two numbers and leaves 0 or 1 in a. There is no tolerance here, so 1.0 and 1.0000005 are
// equal to Scr_EqualityOperator and yet the first is also less than the second.
void Scr_LessOperator(ScrValue *a, ScrValue *b)
{
    if (!Scr_PromoteNumeric(a, b))
        return;
    if (a->type == SCR_FLOAT)
        Scr_SetInt(a, a->u.f < b->u.f);
    else if (a->type == SCR_INT)
        Scr_SetInt(a, a->u.i < b->u.i);
    else
        Scr_TypeMismatchError(a, b);
}

// Mirror of Scr_LessOperator; "less or equal" is computed as the negation of this result.
void Scr_GreaterOperator(ScrValue *a, ScrValue *b)
{
    if (!Scr_PromoteNumeric(a, b))
        return;
    if (a->type == SCR_FLOAT)
        Scr_SetInt(a, a->u.f > b->u.f);
    else if (a->type == SCR_INT)
        Scr_SetInt(a, a->u.i > b->u.i);
    else
        Scr_TypeMismatchError(a, b);
}

// a becomes the string of ta then tb; the strings the texts belong to (0 for
// none) are released. Past the longest concatenation both records become
// undefined and the error is raised.
static void Scr_JoinTexts(ScrValue *a, ScrValue *b, const char *ta, const char *tb, ScrStringId ownA, ScrStringId ownB)
{
    const size_t la = strlen(ta);
    const size_t lb = strlen(tb);
    // The 1 is for the closing 0: lengths 4096 and 4095 need exactly 8192 bytes and fit, 4096 and
    // 4096 need 8193 and fail.
    if (la + lb + 1 > SCR_MAX_CONCAT)
    {
        char text[SCR_VM_ERROR_BUFFER];
        // The message is formatted while the strings are still held, because ta and tb may point
        // into them; snprintf cuts long texts to the buffer.
        snprintf(text, sizeof text, "cannot concat \"%s\" and \"%s\" - max string length exceeded", ta, tb);
        Scr_ReleaseString(ownA);
        Scr_ReleaseString(ownB);
        a->type = SCR_UNDEFINED;
        b->type = SCR_UNDEFINED;
        Scr_ThrowError(text);
        return;
    }
    char joined[SCR_MAX_CONCAT];
    memcpy(joined, ta, la);
    // Copying lb + 1 bytes brings along the closing 0 of tb.
    memcpy(joined + la, tb, lb + 1);
    // The result is interned before the operands are released. When one text is empty the result
    // is the other operand's own string, and this order keeps it alive throughout.
    a->u.u = Scr_InternString(joined, 0, static_cast<int>(la + lb + 1));
    a->type = SCR_STRING;
    Scr_ReleaseString(ownA);
    Scr_ReleaseString(ownB);
}

// A string and an int: the int's text goes straight into the joined text,
// with no string of its own to make and drop. The result and the errors are
// those of the cast and the join.
static void Scr_AddStringAndInt(ScrValue *a, ScrValue *b)
{
    // Remembers which side was the string, since the order of the texts matters: 5 + "a" gives
    // "5a" and "a" + 5 gives "a5".
    const bool stringFirst = a->type == SCR_STRING;
    const ScrStringId id = static_cast<ScrStringId>((stringFirst ? a : b)->u.u);
    // Large enough for the longest int, "-2147483648", which takes 11 characters and the 0.
    // to_chars writes no terminator, so one byte is held back for it.
    char digits[16];
    *std::to_chars(digits, digits + sizeof digits - 1, (stringFirst ? b : a)->u.i).ptr = 0;
    if (stringFirst)
        Scr_JoinTexts(a, b, Scr_StringText(id), digits, id, 0);
    else
        Scr_JoinTexts(a, b, digits, Scr_StringText(id), 0, id);
}

// The string and int pair is taken first as a shortcut; other mixed pairs go through
// Scr_PromoteForAdd, after which both records have one type.
static void Scr_AddOperator(ScrValue *a, ScrValue *b)
{
    if ((a->type == SCR_STRING && b->type == SCR_INT) || (a->type == SCR_INT && b->type == SCR_STRING))
    {
        Scr_AddStringAndInt(a, b);
        return;
    }
    if (!Scr_PromoteForAdd(a, b))
        return;
    switch (a->type)
    {
    case SCR_INT:
        // Added as unsigned so that overflow wraps: 2147483647 + 1 gives -2147483648.
        a->u.u += b->u.u;
        return;
    case SCR_FLOAT:
        a->u.f += b->u.f;
        return;
    case SCR_VECTOR:
        Scr_VectorOp(a, b, 0);
        return;
    case SCR_STRING: {
        const ScrStringId sa = static_cast<ScrStringId>(a->u.u);
        const ScrStringId sb = static_cast<ScrStringId>(b->u.u);
        // When both operands are the same string, each record still holds its own reference, and
        // Scr_JoinTexts releases one for each.
        Scr_JoinTexts(a, b, Scr_StringText(sa), Scr_StringText(sb), sa, sb);
        return;
    }
    // Equal types without a sum arrive here, for instance two undefined values, two objects or two
    // localized strings.
    default:
        Scr_TypeMismatchError(a, b);
        return;
    }
}

// op is 1 for subtraction and 2 for multiplication, the same codes Scr_VectorOp uses, so it can be
// handed on unchanged.
static void Scr_ArithmeticOperator(ScrValue *a, ScrValue *b, int op)
{
    if (!Scr_PromoteNumeric(a, b))
        return;
    switch (a->type)
    {
    case SCR_INT:
        // Wrap-around arithmetic, done unsigned so that overflow is defined.
        a->u.u = op == 1 ? a->u.u - b->u.u : a->u.u * b->u.u;
        return;
    case SCR_FLOAT:
        a->u.f = op == 1 ? a->u.f - b->u.f : a->u.f * b->u.f;
        return;
    case SCR_VECTOR:
        Scr_VectorOp(a, b, op);
        return;
    default:
        Scr_TypeMismatchError(a, b);
        return;
    }
}

// Dividing two ints gives a float: 7 / 2 is 3.5, and 6 / 3 is 2.0 rather than the int 2.
static void Scr_DivideOperator(ScrValue *a, ScrValue *b)
{
    if (!Scr_PromoteNumeric(a, b))
        return;
    switch (a->type)
    {
    case SCR_VECTOR: {
        const float *x = Scr_VectorFloats(a->u.u);
        const float *y = Scr_VectorFloats(b->u.u);
        float r[3] = {0, 0, 0};
        // One zero component in the divisor fails the whole division; r then stays (0, 0, 0), so a
        // holds a valid vector when the error is raised.
        const bool zero = y[0] == 0.0f || y[1] == 0.0f || y[2] == 0.0f;
        if (!zero)
            for (int i = 0; i < 3; ++i)
                r[i] = x[i] / y[i];
        // Both operands keep their vectors until the result is made; the
        // right one is then emptied, as a drop from the error below gives
        // back what the stack holds up to it.
        const uint32_t va = a->u.u;
        const uint32_t vb = b->u.u;
        Scr_SetNewVector(a, r);
        Scr_ReleaseVector(va);
        Scr_ReleaseVector(vb);
        b->type = SCR_UNDEFINED;
        if (zero)
            Scr_ThrowError("divide by 0");
        return;
    }
    case SCR_FLOAT:
        if (b->u.f == 0.0f)
        {
            // The result is set before the error is raised, so a is a well-formed number whatever
            // the error does next.
            Scr_SetFloat(a, 0.0f);
            Scr_ThrowError("divide by 0");
            return;
        }
        a->u.f /= b->u.f;
        return;
    case SCR_INT:
        if (b->u.i == 0)
        {
            Scr_SetFloat(a, 0.0f);
            Scr_ThrowError("divide by 0");
            return;
        }
        Scr_SetFloat(a, static_cast<float>(a->u.i) / static_cast<float>(b->u.i));
        return;
    default:
        Scr_TypeMismatchError(a, b);
        return;
    }
}

// Takes two ints and does no promotion, so 5 % 2.0 is a type mismatch. The sign follows the left
// operand, as in C++: -7 % 3 is -1.
static void Scr_ModOperator(ScrValue *a, ScrValue *b)
{
    if (a->type != SCR_INT || b->type != SCR_INT)
    {
        Scr_TypeMismatchError(a, b);
        return;
    }
    if (b->u.i == 0)
    {
        Scr_SetInt(a, 0);
        Scr_ThrowError("divide by 0");
        return;
    }
    // INT_MIN % -1 overflows the quotient; its remainder is 0.
    a->u.i = b->u.i == -1 ? 0 : a->u.i % b->u.i;
}

static void Scr_IntOperator(ScrValue *a, ScrValue *b, int opcode)
{
    if (a->type != SCR_INT || b->type != SCR_INT)
    {
        Scr_TypeMismatchError(a, b);
        return;
    }
    switch (opcode)
    {
    case ScrOp_BitOr:
        a->u.u |= b->u.u;
        break;
    case ScrOp_BitXor:
        a->u.u ^= b->u.u;
        break;
    case ScrOp_BitAnd:
        a->u.u &= b->u.u;
        break;
    case ScrOp_ShiftLeft:
        // The count is masked to 0..31, since a shift by 32 or more is undefined in C++; a shift
        // by 33 therefore moves by 1.
        a->u.u <<= (b->u.u & 31);
        break;
    case ScrOp_ShiftRight:
        a->u.i >>= (b->u.u & 31); // arithmetic: the sign bit is copied in
        break;
    default:
        break;
    }
}

// Entry point for both plain binary operators and compound assignments, whose opcodes come from
// the same set. The result or an undefined value is left in a, and b is consumed.
void Scr_ApplyBinaryOperator(int opcode, ScrValue *a, ScrValue *b)
{
    switch (opcode)
    {
    case ScrOp_BitOr:
    case ScrOp_BitXor:
    case ScrOp_BitAnd:
    case ScrOp_ShiftLeft:
    case ScrOp_ShiftRight:
        Scr_IntOperator(a, b, opcode);
        return;
    case ScrOp_Equal:
        Scr_EqualityOperator(a, b);
        return;
    case ScrOp_NotEqual:
        Scr_EqualityOperator(a, b);
        // Invert only a real result: after a type error a is undefined and its payload means
        // nothing.
        if (a->type == SCR_INT)
            a->u.i = a->u.i == 0;
        return;
    case ScrOp_Less:
        Scr_LessOperator(a, b);
        return;
    case ScrOp_Greater:
        Scr_GreaterOperator(a, b);
        return;
    case ScrOp_LessEqual:
        // a <= b is evaluated as not (a > b), again leaving a failed comparison alone.
        Scr_GreaterOperator(a, b);
        if (a->type == SCR_INT)
            a->u.i = a->u.i == 0;
        return;
    case ScrOp_GreaterEqual:
        Scr_LessOperator(a, b);
        if (a->type == SCR_INT)
            a->u.i = a->u.i == 0;
        return;
    case ScrOp_Add:
        Scr_AddOperator(a, b);
        return;
    case ScrOp_Subtract:
        Scr_ArithmeticOperator(a, b, 1);
        return;
    case ScrOp_Multiply:
        Scr_ArithmeticOperator(a, b, 2);
        return;
    case ScrOp_Divide:
        Scr_DivideOperator(a, b);
        return;
    case ScrOp_Modulus:
        Scr_ModOperator(a, b);
        return;
    default:
        Scr_TypeMismatchError(a, b);
        return;
    }
}

// Flips the bits of an int in place, so ~5 is -6. Another type is released and made undefined
// before the error is raised.
void Scr_BitNotOperator(ScrValue *v)
{
    if (v->type == SCR_INT)
    {
        v->u.u = ~v->u.u;
        return;
    }
    const char *kind = Scr_TypeName(v->type);
    Scr_ReleaseValue(*v);
    v->type = SCR_UNDEFINED;
    Scr_Error("~ cannot be applied to \"%s\"", kind);
}

// There is no separate boolean type: the result is the int 0 or 1. Types other than int and float
// are errors, so strings, vectors and undefined have no truth value.
void Scr_CastToBool(ScrValue *v)
{
    if (v->type == SCR_INT)
    {
        v->u.i = v->u.i != 0;
        return;
    }
    if (v->type == SCR_FLOAT)
    {
        Scr_SetInt(v, v->u.f != 0.0f);
        return;
    }
    const char *kind = Scr_TypeName(v->type);
    Scr_ReleaseValue(*v);
    v->type = SCR_UNDEFINED;
    Scr_Error("cannot cast %s to bool", kind);
}

// Reports failure differently from Scr_CastToBool: it records the message, empties the record and
// returns false, leaving the caller to act on it.
bool Scr_CastToString(ScrValue *v)
{
    switch (v->type)
    {
    case SCR_STRING:
        return true;
    case SCR_INT:
        v->u.u = Scr_InternInt(v->u.i);
        v->type = SCR_STRING;
        return true;
    case SCR_FLOAT:
        v->u.u = Scr_InternFloat(v->u.f);
        v->type = SCR_STRING;
        return true;
    case SCR_VECTOR: {
        // The old handle is kept because the next line reads the floats and overwrites the payload
        // in one step; the vector is released once its text exists.
        const uint32_t vec = v->u.u;
        v->u.u = Scr_InternVector(Scr_VectorFloats(vec));
        v->type = SCR_STRING;
        Scr_ReleaseVector(vec);
        return true;
    }
    default: {
        char text[SCR_VM_ERROR_BUFFER];
        snprintf(text, sizeof text, "cannot cast %s to string", Scr_TypeName(v->type));
        Scr_SetErrorMessage(text);
        Scr_ReleaseValue(*v);
        v->type = SCR_UNDEFINED;
        return false;
    }
    }
}

// Gives each type some text, falling back on the type's name, so that an error message can be
// written even for values that Scr_CastToString refuses.
void Scr_CastToDebugString(ScrValue *v)
{
    // The copy keeps the old handle while v is overwritten; it is released at the end, after the
    // new text has been made.
    const ScrValue old = *v;
    switch (old.type)
    {
    case SCR_OBJECT:
        v->u.u = Scr_InternText(Scr_TypeName(Scr_ObjectType(static_cast<ScrVarId>(old.u.u))));
        break;
    case SCR_STRING:
    case SCR_INT:
    case SCR_FLOAT:
    case SCR_VECTOR:
        // Scr_CastToString releases the old vector itself, so this path returns early; going on to
        // the release at the end would drop it twice.
        Scr_CastToString(v);
        return;
    case SCR_LOCALIZED_STRING:
        // Changing the type is enough: the handle and its reference carry over unchanged.
        v->type = SCR_STRING;
        return;
    case SCR_ANIMATION: {
        // Compiled scripts name the trees of the server game's list (user 1).
        const char *text = Scr_DescribeAnimation(1, old.u.u);
        v->u.u = Scr_InternText(text ? text : Scr_TypeName(old.type));
        break;
    }
    default:
        v->u.u = Scr_InternText(Scr_TypeName(old.type));
        break;
    }
    v->type = SCR_STRING;
    Scr_ReleaseValue(old);
}

// The first component is the deepest of the three (the compiler pushes them
// first to last).
void Scr_BuildVector(ScrValue *low)
{
    float v[3];
    // Runs from the top record down, so with two bad components the later one is named in the
    // error.
    for (int i = 2; i >= 0; --i)
    {
        ScrValue *c = low + i;
        if (c->type == SCR_FLOAT)
            v[i] = c->u.f;
        else if (c->type == SCR_INT)
            v[i] = static_cast<float>(c->u.i);
        else
        {
            const char *kind = Scr_TypeName(c->type);
            // The three records are emptied before the error, so none of them is released again
            // when the stack is dropped.
            for (int j = 0; j < 3; ++j)
            {
                Scr_ReleaseValue(low[j]);
                low[j].type = SCR_UNDEFINED;
            }
            char text[SCR_VM_ERROR_BUFFER];
            snprintf(text, sizeof text, "type %s is not a float", kind);
            Scr_ThrowParamError(i, text);
            return;
        }
    }
    // The result goes into the deepest record. The other two hold plain numbers by now and need no
    // release.
    Scr_SetNewVector(low, v);
}
