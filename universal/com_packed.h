// Packed number forms and small memory helpers: unit vectors in 32 bits (the
// vertex normal and tangent format), pairs of 16-bit floats, bulk fills and
// copies, and the local calendar time.
#pragma once

#include "universal/com_math.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// Stored format (vertex data): byte 0 x, byte 1 y, byte 2 z, byte 3 scale s.
// Each component decodes to (byte - 127) * (s + 192) / 32385.
union PackedUnitVec
{
    uint32_t packed;
    uint8_t array[4];
};

PackedUnitVec Normal_PackToDword(const Vec3 v);
void Normal_UnpackFromDword(PackedUnitVec packed, Vec3 out);

// Stored format: a half is sign (bit 15), exponent bias 15 (bits 10..14),
// 10-bit mantissa; every non-zero code is normal (exponent 0 is 2^-15 and 31 an
// ordinary exponent, largest 131008), no infinities or NaNs; code 0 is zero.
// Two halfs share a word: the first value in the upper 16 bits.
uint32_t Half_Pack2(const float values[2]);
void Half_Unpack2(uint32_t word, float out[2]);
uint16_t Half_Pack(float value);
float Half_Unpack(uint16_t code);

void Mem_FillDwords(void *dest, uint32_t value, size_t count);
void Mem_FillBytes(void *dest, int value, size_t count);
// Non-overlapping buffers: the first min(count, 4096) source bytes are touched
// one per 32 ahead of the copy, which then runs in 32-byte blocks.
void Mem_CopyBlock(void *dest, const void *src, size_t count);

// Seconds since 1970; with out, the local-time fields of that moment.
time_t Com_LocalCalendarTime(struct tm *out);
