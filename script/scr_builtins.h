// Built-in function interface: how native handlers read the arguments of a
// script call, push their result (or the arguments of a thread start or a
// notify), and raise script runtime errors. Argument 0 is the first argument
// of the call and sits on top; reads come before pushes.
#pragma once

#include "script/scr_variable.h"
#include "universal/com_shared.h"

int Scr_ParamCount();
ScrValue *Scr_ParamTop();
int Scr_ParamValueType(int index);
int Scr_ParamObjectType(int index);
const char *Scr_FirstParamTypeName();

int Scr_ReadParamInt(int index);
float Scr_ReadParamFloat(int index);
ScrStringId Scr_ReadParamStringId(int index);
const char *Scr_ReadParamString(int index);
ScrStringId Scr_ReadParamLowerStringId(int index);
const char *Scr_ReadParamDebugText(int index);
ScrStringId Scr_ReadParamLocStringId(int index);
void Scr_ReadParamVector(int index, float *out);
uint32_t Scr_ReadParamEntityRef(int index);
ScrVarId Scr_ReadFirstParamObject();
uint32_t Scr_ReadFirstParamAnim();

void Scr_PushResultUndefined();
void Scr_PushResultInt(int value);
void Scr_PushResultFloat(float value);
void Scr_PushResultObject(ScrVarId object);
void Scr_PushResultString(const char *text);
void Scr_PushResultLocString(const char *text);
void Scr_PushResultStringId(ScrStringId id);
void Scr_PushResultVector(const float *v);
// An animation value: the tree's index in its user's list in the high 16
// bits, the tree entry in the low 16.
void Scr_PushResultAnim(uint32_t value);
void Scr_PushResultNewArray();
void Scr_PushResultNewStruct(); // the "spawnstruct" result
void Scr_AppendResultToArray();
void Scr_SetResultArrayEntry(ScrStringId name);

void Scr_DropParams();

// Raisers: the message stands only when none is pending.
void Scr_ThrowError(const char *text);
void Scr_ThrowParamError(int index, const char *text);
void Scr_ThrowErrorNoParam(const char *text);
void Scr_ThrowTerminalError(const char *text);
// Formatted forms for handlers: Scr_Error keeps the blamed parameter,
// Scr_ParamError blames argument index, Scr_ErrorNoParamf blames none.
void Scr_Error(const char *fmt, ...) PRINTF_LIKE(1, 2);
void Scr_ParamError(int index, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Scr_ErrorNoParamf(const char *fmt, ...) PRINTF_LIKE(1, 2);
// Internal to the machine: the pushed-value count.
int Scr_PushedCount();
void Scr_SetPushedCount(int count);
void Scr_SetParamState(ScrValue *top, int count);
