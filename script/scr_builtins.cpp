// Built-in function interface: argument readers, result pushes and the error
// raisers that native handlers use. Argument i is i slots below the parameter
// top; every push first drops the arguments not yet consumed.
#include "script/scr_builtins.h"

#include "script/scr_vm_internal.h"
#include "win32/sys_main.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Gives native handlers access to the machine's value stack through the shared g_scrVm state.
// Readers index down from paramTop and leave the arguments in place, though the string readers
// convert a slot where it lies. Pushes go through Scr_PushSlot, which releases the remaining
// arguments before the first result goes in, so a handler must finish reading before it pushes.
// Raisers record a blamed parameter and a message, then hand over to Scr_ThrowPendingError;
// because that call may return, the readers also have a fallback value.
int Scr_ParamCount()
{
    return g_scrVm.paramCount;
}

ScrValue *Scr_ParamTop()
{
    return g_scrVm.paramTop;
}

int Scr_PushedCount()
{
    return g_scrVm.pushedCount;
}

void Scr_SetPushedCount(int count)
{
    g_scrVm.pushedCount = count;
}

// The top and the count belong together: Scr_ParamSlot checks an index against the count and then
// subtracts it from the top, so changing one alone makes the readers look at the wrong slots.
void Scr_SetParamState(ScrValue *top, int count)
{
    g_scrVm.paramTop = top;
    g_scrVm.paramCount = count;
}

// ---------------------------------------------------------------------------
// Raising errors

void Scr_ThrowError(const char *text)
{
    Scr_SetErrorMessage(text);
    Scr_ThrowPendingError();
}

// The blamed parameter is stored counting from 1, so argument 0 becomes 1. It is set only when no
// error is pending, so that a second error does not move the blame away from the first.
void Scr_ThrowParamError(int index, const char *text)
{
    if (!Scr_PendingError())
        Scr_SetBlamedParam(index + 1);
    Scr_SetErrorMessage(text);
    Scr_ThrowPendingError();
}

void Scr_ThrowErrorNoParam(const char *text)
{
    // -1 means that no parameter is to blame; Scr_ReadParamStringId tests for it as a value below
    // 0.
    if (!Scr_PendingError())
        Scr_SetBlamedParam(-1);
    Scr_SetErrorMessage(text);
    Scr_ThrowPendingError();
}

void Scr_ThrowTerminalError(const char *text)
{
    Scr_PrintScriptThreads();
    Scr_SetTerminalError();
    Scr_SetErrorMessage(text);
    Scr_ThrowPendingError();
}

void Scr_Error(const char *fmt, ...)
{
    char text[SCR_VM_ERROR_BUFFER];
    va_list args;
    // The text is cut to the buffer if it is too long, and va_end comes before the raise, which
    // need not return.
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Scr_ThrowError(text);
}

void Scr_ParamError(int index, const char *fmt, ...)
{
    char text[SCR_VM_ERROR_BUFFER];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Scr_ThrowParamError(index, text);
}

// ---------------------------------------------------------------------------
// Reading arguments

// The slot of argument i; raises "parameter %d does not exist" past the count
// (nullptr when the error returns).
static ScrValue *Scr_ParamSlot(int index)
{
    // With two arguments, index 0 is the top slot and index 1 the one below it; index 2 raises
    // "parameter 3 does not exist".
    if (index < 0 || index >= g_scrVm.paramCount)
    {
        Scr_ErrorNoParamf("parameter %d does not exist", index + 1);
        return nullptr;
    }
    return g_scrVm.paramTop - index;
}

void Scr_ErrorNoParamf(const char *fmt, ...)
{
    char text[SCR_VM_ERROR_BUFFER];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Scr_ThrowErrorNoParam(text);
}

static const char *Scr_SlotKindName(const ScrValue *v)
{
    if (v->type == SCR_OBJECT)
        return Scr_TypeName(Scr_ObjectType(static_cast<ScrVarId>(v->u.u)));
    return Scr_TypeName(v->type);
}

int Scr_ParamValueType(int index)
{
    const ScrValue *v = Scr_ParamSlot(index);
    return v ? v->type : SCR_UNDEFINED;
}

int Scr_ParamObjectType(int index)
{
    const ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return 0;
    if (v->type != SCR_OBJECT)
    {
        Scr_ParamError(index, "type %s is not an object", Scr_TypeName(v->type));
        return 0;
    }
    return Scr_ObjectType(static_cast<ScrVarId>(v->u.u));
}

const char *Scr_FirstParamTypeName()
{
    const ScrValue *v = Scr_ParamSlot(0);
    return v ? Scr_TypeName(v->type) : "";
}

int Scr_ReadParamInt(int index)
{
    const ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return 0;
    if (v->type != SCR_INT)
    {
        Scr_ParamError(index, "type %s is not an int", Scr_TypeName(v->type));
        return 0;
    }
    return v->u.i;
}

float Scr_ReadParamFloat(int index)
{
    const ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return 0.0f;
    if (v->type == SCR_FLOAT)
        return v->u.f;
    // An int is accepted as a float, while Scr_ReadParamInt does not take a float.
    if (v->type == SCR_INT)
        return static_cast<float>(v->u.i);
    Scr_ParamError(index, "type %s is not a float", Scr_TypeName(v->type));
    return 0.0f;
}

// Converts the argument to a string in its own slot. The id returned is still owned by that slot,
// so it must be given its own reference if it is needed after the arguments are dropped.
ScrStringId Scr_ReadParamStringId(int index)
{
    ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return 0;
    if (!Scr_CastToString(v))
    {
        // A cast that already blamed a certain parameter keeps that blame; otherwise this argument
        // gets it.
        if (!Scr_PendingError() || Scr_BlamedParam() < 0)
            Scr_SetBlamedParam(index + 1);
        Scr_ThrowPendingError();
        return 0;
    }
    return static_cast<ScrStringId>(v->u.u);
}

const char *Scr_ReadParamString(int index)
{
    const ScrStringId id = Scr_ReadParamStringId(index);
    return id ? Scr_StringText(id) : "";
}

ScrStringId Scr_ReadParamLowerStringId(int index)
{
    const ScrStringId id = Scr_ReadParamStringId(index);
    if (!id)
        return 0;
    const char *text = Scr_StringText(id);
    const size_t length = strlen(text);
    // The limit includes the terminating zero, which the copy below also takes by running to i <=
    // length.
    if (length + 1 > static_cast<size_t>(SCR_MAX_LOWER_STRING_LENGTH))
    {
        char message[SCR_VM_ERROR_BUFFER];
        snprintf(message, sizeof message, "max string length exceeded: \"%.960s\"", text);
        Scr_ThrowParamError(index, message);
        return 0;
    }
    char lower[SCR_MAX_LOWER_STRING_LENGTH];
    for (size_t i = 0; i <= length; ++i)
        lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    // The new string's reference goes into the slot and the old one is released, so the slot still
    // owns exactly one string.
    const ScrStringId lowerId = Scr_InternString(lower, 0, static_cast<int>(length + 1));
    ScrValue *v = g_scrVm.paramTop - index;
    v->u.u = lowerId;
    Scr_ReleaseString(id);
    return lowerId;
}

const char *Scr_ReadParamDebugText(int index)
{
    ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return "";
    Scr_CastToDebugString(v);
    return v->u.u ? Scr_StringText(static_cast<ScrStringId>(v->u.u)) : "";
}

ScrStringId Scr_ReadParamLocStringId(int index)
{
    const ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return 0;
    if (v->type != SCR_LOCALIZED_STRING)
    {
        Scr_ParamError(index, "type %s is not a localized string", Scr_TypeName(v->type));
        return 0;
    }
    return static_cast<ScrStringId>(v->u.u);
}

void Scr_ReadParamVector(int index, float *out)
{
    const ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return;
    if (v->type != SCR_VECTOR)
    {
        Scr_ParamError(index, "type %s is not a vector", Scr_TypeName(v->type));
        return;
    }
    memcpy(out, Scr_VectorFloats(v->u.u), 3 * sizeof(float));
}

uint32_t Scr_ReadParamEntityRef(int index)
{
    const ScrValue *v = Scr_ParamSlot(index);
    if (!v)
        return 0;
    if (v->type != SCR_OBJECT || Scr_ObjectType(static_cast<ScrVarId>(v->u.u)) != SCR_ENTITY)
    {
        Scr_ParamError(index, "type %s is not an entity", Scr_SlotKindName(v));
        return 0;
    }
    const ScrObjectEntry &e = g_scrObjects[v->u.u];
    // The bits of typeWord above its low 8 go to the upper half and kindData to the lower: 0x0312
    // with kindData 5 gives 0x00030005.
    return ((e.typeWord >> 8) << 16) | e.kindData;
}

ScrVarId Scr_ReadFirstParamObject()
{
    const ScrValue *v = Scr_ParamSlot(0);
    if (!v)
        return 0;
    if (v->type != SCR_OBJECT)
    {
        Scr_ParamError(0, "type %s is not an object", Scr_TypeName(v->type));
        return 0;
    }
    return static_cast<ScrVarId>(v->u.u);
}

uint32_t Scr_ReadFirstParamAnim()
{
    ScrValue *v = Scr_ParamSlot(0);
    if (!v)
        return 0;
    if (v->type != SCR_ANIMATION)
    {
        // This message replaces any pending one.
        char text[SCR_VM_ERROR_BUFFER];
        // The text is built first because it needs the type; the slot then becomes undefined so
        // that dropping the arguments does not release the value again.
        snprintf(text, sizeof text, "type %s is not an anim", Scr_TypeName(v->type));
        Scr_ReleaseValue(*v);
        v->type = SCR_UNDEFINED;
        Scr_ClearPendingError();
        Scr_ThrowParamError(0, text);
        return 0;
    }
    return v->u.u;
}

// ---------------------------------------------------------------------------
// Pushing results

void Scr_DropParams()
{
    // Releases from the top down and ends with paramTop just below the former arguments, so the
    // first result takes the slot of the last argument.
    ScrVmState &vm = g_scrVm;
    while (vm.paramCount)
    {
        Scr_ReleaseValue(*vm.paramTop);
        vm.paramTop->type = SCR_UNDEFINED;
        --vm.paramTop;
        --vm.paramCount;
    }
}

// Only the first push finds arguments to drop. The slot returned holds old contents, so the caller
// must set both payload and type.
static ScrValue *Scr_PushSlot()
{
    ScrVmState &vm = g_scrVm;
    Scr_DropParams();
    if (vm.paramTop >= vm.stack + SCR_VM_STACK_SIZE - 1)
        Scr_StackOverflowFatal();
    ++vm.paramTop;
    ++vm.pushedCount;
    return vm.paramTop;
}

void Scr_PushResultUndefined()
{
    Scr_PushSlot()->type = SCR_UNDEFINED;
}

void Scr_PushResultInt(int value)
{
    ScrValue *v = Scr_PushSlot();
    v->u.i = value;
    v->type = SCR_INT;
}

void Scr_PushResultFloat(float value)
{
    ScrValue *v = Scr_PushSlot();
    v->u.f = value;
    v->type = SCR_FLOAT;
}

// Pushes a counted value whose reference the caller has already taken.
static void Scr_PushResultCounted(uint32_t payload, ScrValueType type)
{
    ScrValue *v = Scr_PushSlot();
    v->u.u = payload;
    v->type = type;
}

void Scr_PushResultObject(ScrVarId object)
{
    // The reference is taken before the push drops the arguments, since one of them may be what
    // keeps the object alive.
    Scr_AddRefToObject(object);
    Scr_PushResultCounted(object, SCR_OBJECT);
}

void Scr_PushResultString(const char *text)
{
    // Interning happens before the arguments are dropped, so the text may belong to one of them.
    Scr_PushResultCounted(Scr_InternString(text, 0, static_cast<int>(strlen(text)) + 1), SCR_STRING);
}

void Scr_PushResultLocString(const char *text)
{
    Scr_PushResultCounted(Scr_InternString(text, 0, static_cast<int>(strlen(text)) + 1), SCR_LOCALIZED_STRING);
}

void Scr_PushResultStringId(ScrStringId id)
{
    Scr_AddStringRef(id);
    Scr_PushResultCounted(id, SCR_STRING);
}

void Scr_PushResultVector(const float *vec)
{
    Scr_PushResultCounted(Scr_NewVector(vec), SCR_VECTOR);
}

void Scr_PushResultAnim(uint32_t value)
{
    ScrValue *v = Scr_PushSlot();
    v->u.u = value;
    v->type = SCR_ANIMATION;
}

void Scr_PushResultNewArray()
{
    Scr_PushResultCounted(Scr_NewArray(), SCR_OBJECT);
}

void Scr_PushResultNewStruct()
{
    Scr_PushResultCounted(Scr_NewStruct(), SCR_OBJECT);
}

// Expects the array just below the value on top and folds the two into one result: a pushed count
// of 2 becomes 1. The value's reference moves to the array entry, which is why its slot is marked
// undefined without a release.
static void Scr_AppendToResultArray(ScrVarName name, bool integerKey)
{
    ScrVmState &vm = g_scrVm;
    ScrValue *value = vm.paramTop;
    ScrValue *array = vm.paramTop - 1;
    const ScrVarId id = static_cast<ScrVarId>(array->u.u);
    // The next integer key comes from the array object's own kindData, so the name passed in is
    // ignored here.
    if (integerKey)
        name = Scr_IntKeyName(g_scrObjects[id].kindData);
    const ScrVarId entry = Scr_GetOrCreateVariable(id, name);
    Scr_AssignVariable(entry, value);
    value->type = SCR_UNDEFINED;
    --vm.paramTop;
    --vm.pushedCount;
}

void Scr_AppendResultToArray()
{
    Scr_AppendToResultArray(0, true);
}

void Scr_SetResultArrayEntry(ScrStringId name)
{
    Scr_AppendToResultArray(name, false);
}
