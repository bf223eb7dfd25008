// Script byte code: the contract between the compiler, which writes it into the
// code arena, and the virtual machine, which runs it. One opcode byte, then its
// operands, little-endian and unaligned. The numbers are binding.
#pragma once

#include <cstdint>
#include <cstring>

// Operand kinds: u8, u16, i32/u32, f32, name (u16 canonical name id), string
// (u16 ScrStringId), index (u16 into the built-in call table), local (u8; 0 is
// the newest local), pos (u32 offset from the code arena's base).
//
// Jumps: the forward jumps carry a u16 distance from the byte after the
// operand; ScrOp_Jump an i32; ScrOp_JumpBack a u16 subtracted from the byte
// after the operand. Bytes above ScrOp_Skip1b where an opcode is expected are
// skipped.
//
// Switch case table, written right after ScrOp_EndSwitch's u16 count n:
//   n x { u32 key; u32 target position }
// A key is a string id, or (v - 0x800000) mod 2^24 for an integer case v; key
// 0 marks the default, which is the last entry when present.
enum ScrOpcode : uint8_t
{
    ScrOp_End = 0,
    ScrOp_Return = 1,
    ScrOp_PushUndefined = 2,
    ScrOp_PushZero = 3,
    ScrOp_PushByte = 4,
    ScrOp_PushNegByte = 5,
    ScrOp_PushUShort = 6,
    ScrOp_PushNegUShort = 7,
    ScrOp_PushInt = 8,
    ScrOp_PushFloat = 9,
    ScrOp_PushString = 10,
    ScrOp_PushLocString = 11,
    ScrOp_PushVector = 12,
    ScrOp_SelectLevel = 13,
    ScrOp_SelectAnim = 14,
    ScrOp_PushSelf = 15,
    ScrOp_PushLevel = 16,
    ScrOp_PushGame = 17,
    ScrOp_PushAnim = 18,
    ScrOp_PushAnimation = 19,
    ScrOp_RefGame = 20,
    ScrOp_PushFunction = 21,
    ScrOp_DeclareLocal = 22,
    ScrOp_DropLocals = 23,
    ScrOp_PushLocal0 = 24,
    ScrOp_PushLocal1 = 25,
    ScrOp_PushLocal2 = 26,
    ScrOp_PushLocal3 = 27,
    ScrOp_PushLocal4 = 28,
    ScrOp_PushLocal5 = 29,
    ScrOp_PushLocal = 30,
    ScrOp_PushLocalElement = 31,
    ScrOp_PushElement = 32,
    ScrOp_RefLocal0Element = 33,
    ScrOp_RefLocalElement = 34,
    ScrOp_RefElement = 35,
    ScrOp_ClearElement = 36,
    ScrOp_PushNewArray = 37,
    ScrOp_SelectSelf = 38,
    ScrOp_PushLevelField = 39,
    ScrOp_PushAnimField = 40,
    ScrOp_PushSelfField = 41,
    ScrOp_PushObjectField = 42,
    ScrOp_RefLevelField = 43,
    ScrOp_RefAnimField = 44,
    ScrOp_RefSelfField = 45,
    ScrOp_RefObjectField = 46,
    ScrOp_ClearObjectField = 47,
    ScrOp_DeclareParam = 48,
    ScrOp_TakeParam0 = 49,
    ScrOp_TakeParam = 50,
    ScrOp_TakeWaitArg = 51,
    ScrOp_DropWaitArgs = 52,
    ScrOp_CheckParamsDone = 53,
    ScrOp_RefLocal0 = 54,
    ScrOp_RefLocal = 55,
    ScrOp_SetLevelField = 56,
    ScrOp_SetRef = 57,
    ScrOp_SetAnimField = 58,
    ScrOp_SetSelfField = 59,
    ScrOp_SetLocal0 = 60,
    ScrOp_SetLocal = 61,
    ScrOp_CallBuiltin0 = 62,
    ScrOp_CallBuiltin1 = 63,
    ScrOp_CallBuiltin2 = 64,
    ScrOp_CallBuiltin3 = 65,
    ScrOp_CallBuiltin4 = 66,
    ScrOp_CallBuiltin5 = 67,
    ScrOp_CallBuiltin = 68,
    ScrOp_CallBuiltinMethod0 = 69,
    ScrOp_CallBuiltinMethod1 = 70,
    ScrOp_CallBuiltinMethod2 = 71,
    ScrOp_CallBuiltinMethod3 = 72,
    ScrOp_CallBuiltinMethod4 = 73,
    ScrOp_CallBuiltinMethod5 = 74,
    ScrOp_CallBuiltinMethod = 75,
    ScrOp_Wait = 76,
    ScrOp_WaitTillFrameEnd = 77,
    ScrOp_PushArgMark = 78,
    ScrOp_CallNoArgs = 79,
    ScrOp_Call = 80,
    ScrOp_CallPointer = 81,
    ScrOp_CallMethod = 82,
    ScrOp_CallMethodPointer = 83,
    ScrOp_Thread = 84,
    ScrOp_ThreadPointer = 85,
    ScrOp_MethodThread = 86,
    ScrOp_MethodThreadPointer = 87,
    ScrOp_Pop = 88,
    ScrOp_SelectTopObject = 89,
    ScrOp_SelectLocalObject = 90,
    ScrOp_CastBool = 91,
    ScrOp_Not = 92,
    ScrOp_Complement = 93,
    ScrOp_JumpIfFalse = 94,
    ScrOp_JumpIfTrue = 95,
    ScrOp_JumpIfFalseKeep = 96,
    ScrOp_JumpIfTrueKeep = 97,
    ScrOp_Jump = 98,
    ScrOp_JumpBack = 99,
    ScrOp_Increment = 100,
    ScrOp_Decrement = 101,
    ScrOp_BitOr = 102,
    ScrOp_BitXor = 103,
    ScrOp_BitAnd = 104,
    ScrOp_Equal = 105,
    ScrOp_NotEqual = 106,
    ScrOp_Less = 107,
    ScrOp_Greater = 108,
    ScrOp_LessEqual = 109,
    ScrOp_GreaterEqual = 110,
    ScrOp_ShiftLeft = 111,
    ScrOp_ShiftRight = 112,
    ScrOp_Add = 113,
    ScrOp_Subtract = 114,
    ScrOp_Multiply = 115,
    ScrOp_Divide = 116,
    ScrOp_Modulus = 117,
    ScrOp_Size = 118,
    ScrOp_WaitTillMatch = 119,
    ScrOp_WaitTill = 120,
    ScrOp_Notify = 121,
    ScrOp_EndOn = 122,
    ScrOp_PushNotifyMark = 123,
    ScrOp_Switch = 124,
    ScrOp_EndSwitch = 125,
    ScrOp_MakeVector = 126,
    ScrOp_Nop = 127,
    ScrOp_Halt = 128,
    ScrOp_PushEntityObject = 129,
    ScrOp_PushObjectId = 130,
    ScrOp_PushLocalByName = 131,
    ScrOp_RefLocalByName = 132,
    ScrOp_Skip1 = 133,
    ScrOp_Skip1b = 134,
    ScrOp_Count = 135,
};

// Operand readers: the code is byte-packed, so every read goes through memcpy.
template <typename T>
inline T Scr_ReadCode(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline uint16_t Scr_ReadCodeU16(const uint8_t *p) { return Scr_ReadCode<uint16_t>(p); }
inline uint32_t Scr_ReadCodeU32(const uint8_t *p) { return Scr_ReadCode<uint32_t>(p); }
inline int32_t Scr_ReadCodeI32(const uint8_t *p) { return Scr_ReadCode<int32_t>(p); }
inline float Scr_ReadCodeF32(const uint8_t *p) { return Scr_ReadCode<float>(p); }
