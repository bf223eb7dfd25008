// Packed unit vectors, half floats and the memory helpers.
#include "universal/com_packed.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Packed unit vectors

static float Normal_DecodeFactor(int scale)
{
    // Scale byte 63 gives 255 / 32385 = 1/127, so bytes 0 to 254 span -1 to 1. Smaller scale bytes
    // give finer steps over a shorter range.
    return static_cast<float>(scale + 192) / 32385.0f;
}

void Normal_UnpackFromDword(PackedUnitVec packed, Vec3 out)
{
    const float f = Normal_DecodeFactor(packed.array[3]);
    for (int i = 0; i < 3; i++)
        out[i] = static_cast<float>(static_cast<int>(packed.array[i]) - 127) * f;
}

// Tries up to 256 scale bytes and decodes each candidate with Normal_UnpackFromDword, so the
// choice rests on what a reader gets back. The smallest direction error wins, and the length error
// breaks ties.
PackedUnitVec Normal_PackToDword(const Vec3 v)
{
    Vec3 n;
    Vec3_NormalizeCopy(v, n);
    PackedUnitVec best{};
    bool found = false;
    float bestDotError = 0.0f, bestLengthError = 0.0f;
    for (int s = 0; s < 256; s++)
    {
        const float f = 32385.0f / static_cast<float>(s + 192);
        PackedUnitVec candidate;
        // Adding 127.5 before the cut to int rounds to the nearest step around byte 127. At small
        // scales a component can leave the byte range and wrap: for (1, 0, 0) at scale 0, x gives
        // 296, is stored as 40, decodes to about -0.52 and fails the length test.
        for (int i = 0; i < 3; i++)
            candidate.array[i] = static_cast<uint8_t>(static_cast<int>(n[i] * f + 127.5f));
        candidate.array[3] = static_cast<uint8_t>(s);
        Vec3 d;
        Normal_UnpackFromDword(candidate, d);
        const float length = Vec3_NormalizeAndLength(d);
        const float lengthError = std::fabs(length - 1.0f);
        // Written as a negation so that a NaN length is rejected too.
        if (!(lengthError < 0.001f))
            continue;
        const float dotError = std::fabs(Vec3_Dot(d, n) - 1.0f);
        if (!found || dotError < bestDotError || (dotError == bestDotError && lengthError < bestLengthError))
        {
            found = true;
            best = candidate;
            bestDotError = dotError;
            bestLengthError = lengthError;
            if (dotError == 0.0f && lengthError == 0.0f)
                break;
        }
    }
    if (!found)
        best.packed = 0;
    return best;
}

// ---------------------------------------------------------------------------
// Half floats

uint16_t Half_Pack(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Drops the low 13 mantissa bits, so values round toward zero. For 1.0 (0x3F800000) e is
    // 0x1FC00 and the code 0x3C00.
    const uint32_t e = (bits >> 13) & 0x3FFFFu;
    uint32_t magnitude;
    // Magnitudes from 131008 up, infinities and NaNs included, take the largest code with their
    // sign. The lower limit includes 2^-15 itself, whose code would be 0.
    if (e >= 0x23FFFu)
        magnitude = 0x7FFFu;
    else if (e <= 0x1C000u)
        return 0; // zero (either sign) and everything too small
    else
        magnitude = (e & 0x3FFFu) | ((bits >> 16) & 0x4000u);
    return static_cast<uint16_t>(sign | magnitude);
}

float Half_Unpack(uint16_t code)
{
    // Without this case code 0 would decode to 2^-15.
    if (code == 0)
        return 0.0f;
    const uint32_t bits = (((code & 0x7FFFu) << 13) + 0x38000000u) | ((code & 0x8000u) << 16);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

uint32_t Half_Pack2(const float values[2])
{
    return (static_cast<uint32_t>(Half_Pack(values[0])) << 16) | Half_Pack(values[1]);
}

void Half_Unpack2(uint32_t word, float out[2])
{
    out[0] = Half_Unpack(static_cast<uint16_t>(word >> 16));
    out[1] = Half_Unpack(static_cast<uint16_t>(word & 0xFFFFu));
}

// ---------------------------------------------------------------------------
// Memory helpers

void Mem_FillDwords(void *dest, uint32_t value, size_t count)
{
    // Copying through memcpy lets dest have any alignment; count is in dwords, not bytes.
    uint8_t *out = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < count; i++)
        memcpy(out + i * 4, &value, 4);
}

void Mem_FillBytes(void *dest, int value, size_t count)
{
    uint8_t *out = static_cast<uint8_t *>(dest);
    const uint8_t b = static_cast<uint8_t>(value);
    if (count > 7)
    {
        // The product repeats the byte: 0xAB becomes 0xABABABAB. For count 10, two words cover 8
        // bytes and the last loop writes 2.
        const uint32_t word = 0x01010101u * b;
        const size_t words = count / 4;
        Mem_FillDwords(out, word, words);
        out += words * 4;
        count -= words * 4;
    }
    for (size_t i = 0; i < count; i++)
        out[i] = b;
}

void Mem_CopyBlock(void *dest, const void *src, size_t count)
{
    if (count == 0)
        return;
    // volatile keeps these reads from being optimised away, since their values are unused.
    const volatile uint8_t *touch = static_cast<const uint8_t *>(src);
    const size_t ahead = count < 4096 ? count : 4096;
    for (size_t i = 0; i < ahead; i += 32)
        (void)touch[i];
    uint8_t *out = static_cast<uint8_t *>(dest);
    const uint8_t *in = static_cast<const uint8_t *>(src);
    const size_t blocks = count / 32;
    for (size_t i = 0; i < blocks; i++)
        memcpy(out + i * 32, in + i * 32, 32);
    // The tail: for count 100 the blocks move 96 bytes and this moves 4.
    memcpy(out + blocks * 32, in + blocks * 32, count - blocks * 32);
}

time_t Com_LocalCalendarTime(struct tm *out)
{
    const time_t now = time(nullptr);
    if (out)
        localtime_r(&now, out);
    return now;
}
