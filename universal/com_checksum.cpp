// CRC-32 and MD4.
#include "universal/com_checksum.h"

#include <cstring>

// ---------------------------------------------------------------------------
// CRC-32: computed bit by bit. Callers checksum short arrays (pack CRC lists,
// stats buffers, map lumps) once per load, so a table buys nothing here.

uint32_t Crc32_Update(uint32_t previous, const void *bytes, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    // Inverting here undoes the inversion at the return, so a chained call resumes the raw
    // register. A fresh 0 becomes all ones, which makes leading zero bytes change the result.
    uint32_t crc = ~previous;
    for (size_t i = 0; i < length; i++)
    {
        crc ^= p[i];
        // Low bit first: the bit shifted out decides whether the reflected polynomial is folded
        // in, so eight turns consume the byte just XORed in.
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// ---------------------------------------------------------------------------
// MD4: three rounds of 16 steps over 64-byte blocks of little-endian words.

static inline uint32_t Rotl(uint32_t x, int n)
{
    // n must stay within 1..31, since a shift by 32 is undefined; the round tables pass 3 to 19.
    return (x << n) | (x >> (32 - n));
}

static inline uint32_t ReadLE32(const uint8_t *p)
{
    // Each byte is widened before its shift; promoted to plain int, a byte of 0x80 or more shifted
    // by 24 would reach the sign bit. Bytes 01 02 03 04 give 0x04030201 on a host of either byte
    // order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static inline void WriteLE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

static void MD4_Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = ReadLE32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

#define MD4_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD4_G(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
// Reads the local array x. The callers rotate the roles of a, b, c and d from step to step, so no
// values have to be moved between the variables.
#define MD4_STEP(f, a, b, c, d, k, s, t) (a) = Rotl((a) + f((b), (c), (d)) + x[k] + (t), (s))

    static const int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i += 4)
    {
        MD4_STEP(MD4_F, a, b, c, d, i + 0, r1[0], 0u);
        MD4_STEP(MD4_F, d, a, b, c, i + 1, r1[1], 0u);
        MD4_STEP(MD4_F, c, d, a, b, i + 2, r1[2], 0u);
        MD4_STEP(MD4_F, b, c, d, a, i + 3, r1[3], 0u);
    }
    static const int r2[4] = {3, 5, 9, 13};
    // Takes the words column by column: 0, 4, 8, 12, then 1, 5, 9, 13, and so on.
    for (int i = 0; i < 4; i++)
    {
        MD4_STEP(MD4_G, a, b, c, d, i + 0, r2[0], 0x5A827999u);
        MD4_STEP(MD4_G, d, a, b, c, i + 4, r2[1], 0x5A827999u);
        MD4_STEP(MD4_G, c, d, a, b, i + 8, r2[2], 0x5A827999u);
        MD4_STEP(MD4_G, b, c, d, a, i + 12, r2[3], 0x5A827999u);
    }
    // Bit-reversed order: with the offsets 0, 8, 4, 12 below, the words run 0, 8, 4, 12, 2, 10, 6,
    // 14, 1, 9, 5, 13, 3, 11, 7, 15.
    static const int order3[4] = {0, 2, 1, 3};
    static const int r3[4] = {3, 9, 11, 15};
    for (int j = 0; j < 4; j++)
    {
        int i = order3[j];
        MD4_STEP(MD4_H, a, b, c, d, i + 0, r3[0], 0x6ED9EBA1u);
        MD4_STEP(MD4_H, d, a, b, c, i + 8, r3[1], 0x6ED9EBA1u);
        MD4_STEP(MD4_H, c, d, a, b, i + 4, r3[2], 0x6ED9EBA1u);
        MD4_STEP(MD4_H, b, c, d, a, i + 12, r3[3], 0x6ED9EBA1u);
    }

#undef MD4_F
#undef MD4_G
#undef MD4_H
#undef MD4_STEP

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD4_Init(MD4Context *context)
{
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->count[0] = context->count[1] = 0;
    memset(context->buffer, 0, sizeof(context->buffer));
}

void MD4_Update(MD4Context *context, const void *bytes, size_t length)
{
    const uint8_t *input = static_cast<const uint8_t *>(bytes);
    // Bytes already waiting in the buffer, 0 to 63. This must be read before count is advanced
    // below.
    uint32_t index = (context->count[0] >> 3) & 0x3F;

    uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + (uint64_t(length) << 3);
    context->count[0] = uint32_t(bits);
    context->count[1] = uint32_t(bits >> 32);

    size_t partLen = 64 - index;
    size_t i = 0;
    // With 60 bytes waiting and 70 arriving, 4 complete the buffer, 64 are hashed straight from
    // the input and the last 2 are kept. Shorter input skips to the copy.
    if (length >= partLen)
    {
        memcpy(context->buffer + index, input, partLen);
        MD4_Transform(context->state, context->buffer);
        for (i = partLen; i + 63 < length; i += 64)
            MD4_Transform(context->state, input + i);
        index = 0;
    }
    memcpy(context->buffer + index, input + i, length - i);
}

void MD4_Final(uint8_t digest[MD4_DIGEST_SIZE], MD4Context *context)
{
    // The length is saved first because the padding goes through MD4_Update, which adds to count.
    uint8_t bits[8];
    WriteLE32(bits, context->count[0]);
    WriteLE32(bits + 4, context->count[1]);

    static const uint8_t padding[64] = {0x80};
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes that complete the last
    // block. 55 waiting bytes take 1 byte of padding; 56 take 64, the whole array.
    uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD4_Update(context, padding, padLen);
    MD4_Update(context, bits, 8);

    for (int i = 0; i < 4; i++)
        WriteLE32(digest + 4 * i, context->state[i]);
    // The zeroed state is not a valid start, so the context needs MD4_Init before it is used
    // again.
    memset(context, 0, sizeof(*context));
}

void MD4_DigestWithPrefix(const void *bytes, size_t length, uint32_t prefix, uint8_t digest[MD4_DIGEST_SIZE])
{
    uint8_t prefixBytes[4];
    WriteLE32(prefixBytes, prefix);
    MD4Context context;
    MD4_Init(&context);
    MD4_Update(&context, prefixBytes, 4);
    MD4_Update(&context, bytes, length);
    MD4_Final(digest, &context);
}
