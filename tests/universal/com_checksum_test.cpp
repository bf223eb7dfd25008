// CRC-32 and MD4 against their published check values, and the FFT against a
// direct evaluation of the transform.
#include "universal/com_checksum.h"
#include "universal/com_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// The function takes and returns finished CRC values, so the result of one call is the starting
// value of the next and 0 starts a new sum.
TEST(Crc32, CheckValuesAndContinuation)
{
    EXPECT_EQ(Crc32_Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32_Update(0, "", 0), 0u);
    // No bytes must leave any running value as it was. An inversion done on entry but not undone
    // on exit would show here.
    EXPECT_EQ(Crc32_Update(0xDEADBEEFu, "", 0), 0xDEADBEEFu);
    EXPECT_EQ(Crc32_Update(0, "a", 1), 0xE8B7BE43u);
    // The lengths are passed explicitly, since the zero bytes would end a C string at once. Bytes
    // of 0xff would expose a table index made from a signed char.
    const std::string zeros(32, '\0'), ones(32, '\xff');
    EXPECT_EQ(Crc32_Update(0, zeros.data(), zeros.size()), 0x190A55ADu);
    EXPECT_EQ(Crc32_Update(0, ones.data(), ones.size()), 0xFF6CAB0Bu);
    const char *text = "The quick brown fox jumps over the lazy dog";
    const size_t length = strlen(text);
    EXPECT_EQ(Crc32_Update(0, text, length), 0x414FA339u);
    // The splits at 0 and at the full length make one of the two pieces empty.
    for (size_t split = 0; split <= length; split++)
        EXPECT_EQ(Crc32_Update(Crc32_Update(0, text, split), text + split, length - split), 0x414FA339u) << split;
}

// Runs the whole Init, Update, Final sequence on one text and returns the digest as lower-case
// hex, the form the expected values are written in.
static std::string Md4Hex(const std::string &text)
{
    MD4Context context;
    MD4_Init(&context);
    MD4_Update(&context, text.data(), text.size());
    uint8_t digest[MD4_DIGEST_SIZE];
    MD4_Final(digest, &context);
    char hex[33];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands in hex[32], which is why the buffer holds 33.
    for (int i = 0; i < MD4_DIGEST_SIZE; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

TEST(Md4, Rfc1320TestSuite)
{
    static const struct
    {
        const char *input;
        const char *digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    // The last two inputs, of 62 and 80 characters, are the ones that need more than one 64-byte
    // block.
    for (const auto &c : cases)
        EXPECT_EQ(Md4Hex(c.input), c.digest) << c.input;
}

// Lengths at the padding's edges: 55 bytes leave room for the length in the
// last block, 56 and 120 need a block of padding of their own, 64 and 128
// end on a block.
TEST(Md4, PaddingEdges)
{
    // Padding adds one marker byte and an eight-byte length: 55 + 9 fills a block of 64 exactly,
    // while 56 + 9 spills into another. 120 is 64 + 56 and spills in the same way.
    static const struct
    {
        size_t length;
        const char *digest;
    } cases[] = {
        {55, "92f32bb82c95ad10e8f87ae58ab06807"},
        {56, "374d5f08103b7092c83b4626ebceffab"},
        {64, "b1abf956a5ae6f3221e5fe85e300fbb0"},
        {120, "d8f9adfc41ec43552619606c70cfd287"},
        {128, "7c087dd92a6743e09f3763a6d99c9d26"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Md4Hex(std::string(c.length, 'x')), c.digest) << c.length;
}

TEST(Md4, PieceByPieceAndPrefix)
{
    const std::string text(1000, 'x');
    MD4Context whole, pieces;
    MD4_Init(&whole);
    MD4_Update(&whole, text.data(), text.size());
    MD4_Init(&pieces);
    // 37 does not divide 64, so pieces straddle the block edges: the second one finishes the first
    // block with 27 bytes and carries 10 over. 27 pieces cover 999 bytes and the last is a single
    // byte.
    for (size_t i = 0; i < text.size(); i += 37)
        MD4_Update(&pieces, text.data() + i, std::min<size_t>(37, text.size() - i));
    uint8_t a[MD4_DIGEST_SIZE], b[MD4_DIGEST_SIZE];
    MD4_Final(a, &whole);
    MD4_Final(b, &pieces);
    EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);

    // The prefix is hashed as four little-endian bytes in front of the buffer.
    uint8_t prefixed[MD4_DIGEST_SIZE];
    // The prefix is 0x64636261, whose lowest byte is 'a', so the hashed bytes are "abcd" followed
    // by "bc".
    MD4_DigestWithPrefix("bc", 2, 0x00000061u | 0x62u << 8 | 0x63u << 16 | 0x64u << 24, prefixed);
    MD4Context direct;
    MD4_Init(&direct);
    MD4_Update(&direct, "abcdbc", 6);
    uint8_t expected[MD4_DIGEST_SIZE];
    MD4_Final(expected, &direct);
    EXPECT_EQ(memcmp(prefixed, expected, sizeof(expected)), 0);
}

TEST(Fft, MatchesDirectTransformForEverySize)
{
    FFTComplex twiddles[FFT_TABLE_SIZE];
    int bitReverse[FFT_TABLE_SIZE];
    // The tables are filled once and serve every transform size in the loop below.
    FFT_InitTables(twiddles, bitReverse);
    // Indices are reversed over eight bits: 00000001 becomes 10000000, or 128, and 00000011
    // becomes 11000000, or 192.
    EXPECT_EQ(bitReverse[1], 128);
    EXPECT_EQ(bitReverse[3], 192);
    // Entry 64 is a quarter turn with positive sign. In floating point cos(M_PI / 2) is a tiny
    // number and not 0, and EXPECT_FLOAT_EQ allows almost no slack near zero, so the expected
    // value is computed the same way.
    EXPECT_FLOAT_EQ(twiddles[64].re, 0.0f + static_cast<float>(cos(M_PI / 2)));
    EXPECT_FLOAT_EQ(twiddles[64].im, 1.0f);

    for (int k = FFT_MIN_LOG2; k <= FFT_MAX_LOG2; k++)
    {
        const int n = 1 << k;
        // Complex points are stored as pairs, real part at 2 * i and imaginary part at 2 * i + 1,
        // hence twice the table size. The transform works in place, so the input is kept apart in
        // double precision.
        float data[2 * FFT_TABLE_SIZE];
        double input[2 * FFT_TABLE_SIZE];
        for (int i = 0; i < 2 * n; i++)
        {
            input[i] = sin(i * 0.37 + k) + 0.25 * cos(i * 1.91);
            data[i] = static_cast<float>(input[i]);
        }
        FFT_Transform(data, k, bitReverse, twiddles);
        double worst = 0.0;
        for (int m = 0; m < n; m++)
        {
            // Sums the definition directly, with no division by n, so the transform must return
            // unscaled results as well.
            double re = 0.0, im = 0.0;
            for (int j = 0; j < n; j++)
            {
                const double angle = 2.0 * M_PI * j * m / n; // positive exponent
                re += input[2 * j] * cos(angle) - input[2 * j + 1] * sin(angle);
                im += input[2 * j] * sin(angle) + input[2 * j + 1] * cos(angle);
            }
            worst = std::max(worst, std::max(fabs(re - data[2 * m]), fabs(im - data[2 * m + 1])));
        }
        // The allowed error grows with n because each output is a sum of n terms: a size of 64
        // would be allowed 0.064.
        EXPECT_LT(worst, 1e-3 * n) << "N = " << n;
    }
}

} // namespace
