// Huffman code: the pinned code table, round trips and the decoder's bounds.

#include "universal/huffman.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

uint32_t NextRandom(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Every peer must build the identical code: a change of this checksum breaks
// the wire.
TEST(Huffman, CodeTableIsPinned)
{
    uint32_t sum = 2166136261u;
    int totalLength = 0;
    for (int symbol = 0; symbol <= 256; symbol++)
    {
        uint32_t bits;
        int length;
        Huff_GetCode(symbol, &bits, &length);
        ASSERT_GT(length, 0);
        ASSERT_LE(length, 32);
        totalLength += length;
        sum = (sum ^ bits) * 16777619u;
        sum = (sum ^ static_cast<uint32_t>(length)) * 16777619u;
    }
    EXPECT_EQ(sum, 3265058576u) << "code checksum";
    EXPECT_EQ(totalLength, 2193) << "sum of code lengths";
    EXPECT_EQ(Huff_MaxCodeLength(), 11);
}

TEST(Huffman, CodesArePrefixFree)
{
    for (int a = 0; a <= 256; a++)
    {
        uint32_t bitsA;
        int lenA;
        Huff_GetCode(a, &bitsA, &lenA);
        for (int b = 0; b <= 256; b++)
        {
            if (a == b)
                continue;
            uint32_t bitsB;
            int lenB;
            Huff_GetCode(b, &bitsB, &lenB);
            if (lenA <= lenB)
            {
                const uint32_t mask = lenA == 32 ? 0xFFFFFFFFu : (1u << lenA) - 1;
                ASSERT_NE(bitsA, bitsB & mask) << a << " is a prefix of " << b;
            }
        }
    }
}

TEST(Huffman, EmptyBlock)
{
    uint8_t in[1] = {0};
    uint8_t out[16];
    EXPECT_EQ(Huff_EncodeBlock(in, 0, out, sizeof(out)), 0);
    EXPECT_EQ(Huff_DecodeBlock(out, 0, in, sizeof(in)), 0);
}

TEST(Huffman, RoundTrips)
{
    uint32_t seed = 99;
    std::vector<uint8_t> in;
    std::vector<uint8_t> encoded;
    std::vector<uint8_t> decoded;
    for (int round = 0; round < 300; round++)
    {
        const int length = 1 + static_cast<int>(NextRandom(seed) % 1400);
        in.assign(static_cast<size_t>(length), 0);
        const int style = round % 3;  // all zero, random, text-like
        for (int i = 0; i < length; i++)
        {
            if (style == 1)
                in[i] = static_cast<uint8_t>(NextRandom(seed));
            else if (style == 2)
                in[i] = static_cast<uint8_t>('a' + NextRandom(seed) % 26);
        }
        encoded.assign(static_cast<size_t>(length) * 4 + 8, 0);
        const int encodedSize = Huff_EncodeBlock(in.data(), length, encoded.data(), static_cast<int>(encoded.size()));
        ASSERT_GT(encodedSize, 0);
        decoded.assign(static_cast<size_t>(length) + 64, 0);
        // Decoded from a copy of just the coded bytes, so that the sanitizer
        // sees any read past them.
        const std::vector<uint8_t> exact(encoded.begin(), encoded.begin() + encodedSize);
        const int decodedSize = Huff_DecodeBlock(exact.data(), encodedSize, decoded.data(), static_cast<int>(decoded.size()));
        // Padding bits of the last byte may decode as extra symbols.
        ASSERT_GE(decodedSize, length);
        ASSERT_LT(decodedSize, length + 8);
        ASSERT_EQ(memcmp(in.data(), decoded.data(), static_cast<size_t>(length)), 0) << "round " << round;
    }
}

// The encoder's output is the codes laid down one bit at a time, whatever
// room the output has: exactly enough (the last bytes take the careful path),
// plenty, or one byte short.
TEST(Huffman, EncodeMatchesTheCodeTableBitByBit)
{
    uint32_t seed = 7;
    for (int round = 0; round < 200; round++)
    {
        const int length = static_cast<int>(NextRandom(seed) % 300);
        std::vector<uint8_t> in(static_cast<size_t>(length));
        for (uint8_t &b : in)
            b = static_cast<uint8_t>(round % 2 ? NextRandom(seed) : NextRandom(seed) % 4);
        std::vector<uint8_t> expected;
        int bit = 0;
        for (uint8_t symbol : in)
        {
            uint32_t code;
            int codeLength;
            Huff_GetCode(symbol, &code, &codeLength);
            for (int k = 0; k < codeLength; k++, bit++)
            {
                if ((bit & 7) == 0)
                    expected.push_back(0);
                expected.back() |= static_cast<uint8_t>(((code >> k) & 1) << (bit & 7));
            }
        }
        const int size = static_cast<int>(expected.size());
        for (int room : {size, size + 64})
        {
            std::vector<uint8_t> out(static_cast<size_t>(room) + 1, 0xAB);
            ASSERT_EQ(Huff_EncodeBlock(in.data(), length, out.data(), room), size) << round;
            ASSERT_EQ(memcmp(out.data(), expected.data(), static_cast<size_t>(size)), 0) << round;
            ASSERT_EQ(out[static_cast<size_t>(room)], 0xAB) << "wrote past its room";
        }
        if (size > 0)
        {
            std::vector<uint8_t> out(static_cast<size_t>(size));
            EXPECT_EQ(Huff_EncodeBlock(in.data(), length, out.data(), size - 1), -1) << round;
        }
    }
}

TEST(Huffman, EncodeRefusesASmallOutput)
{
    uint8_t in[100];
    memset(in, 200, sizeof(in));
    uint8_t out[10];
    EXPECT_EQ(Huff_EncodeBlock(in, sizeof(in), out, sizeof(out)), -1);
}

TEST(Huffman, DecodeStopsWhenTheOutputIsFull)
{
    uint8_t in[500];
    memset(in, 0, sizeof(in));
    uint8_t encoded[2048];
    const int encodedSize = Huff_EncodeBlock(in, sizeof(in), encoded, sizeof(encoded));
    ASSERT_GT(encodedSize, 0);
    uint8_t out[100];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Huff_DecodeBlock(encoded, encodedSize, out, 100), -1);
}

// A full output with only the last byte's padding left is a whole block; with
// a whole byte or more left the block does not fit. Nothing lands past the
// output either way.
TEST(Huffman, DecodeIntoAnOutputThatFillsUp)
{
    int eightBit = -1;
    for (int symbol = 0; symbol < 256 && eightBit < 0; symbol++)
    {
        uint32_t bits;
        int length;
        Huff_GetCode(symbol, &bits, &length);
        if (length == 8)
            eightBit = symbol;
    }
    ASSERT_GE(eightBit, 0);
    std::vector<uint8_t> in(20, static_cast<uint8_t>(eightBit));
    uint8_t encoded[64];
    ASSERT_EQ(Huff_EncodeBlock(in.data(), 20, encoded, sizeof(encoded)), 20);  // one byte a symbol
    struct Case
    {
        int codedBytes;
        int outSize;
        int result;
    } cases[] = {
        {20, 20, 20},
        {20, 19, -1},  // exactly one whole byte left over
        {20, 18, -1},
        {20, 21, 20},
    };
    for (const Case &c : cases)
    {
        std::vector<uint8_t> out(static_cast<size_t>(c.outSize) + 1, 0xEE);
        EXPECT_EQ(Huff_DecodeBlock(encoded, c.codedBytes, out.data(), c.outSize), c.result) << c.outSize;
        EXPECT_EQ(out[static_cast<size_t>(c.outSize)], 0xEE) << c.outSize << ": wrote past the output";
    }

    // Symbols outside the 257 of the code have none.
    for (int symbol : {-1, 257})
    {
        uint32_t bits = 1;
        int length = 1;
        Huff_GetCode(symbol, &bits, &length);
        EXPECT_EQ(length, 0) << symbol;
        EXPECT_EQ(bits, 0u) << symbol;
    }
}

TEST(Huffman, DecodeDropsACodeCutOffByTheEnd)
{
    // Find the longest code and send only its first byte: the decoder must not
    // read the missing bits, and it emits nothing for the cut symbol.
    int longest = 0;
    int longestLength = 0;
    for (int symbol = 0; symbol < 256; symbol++)
    {
        uint32_t bits;
        int length;
        Huff_GetCode(symbol, &bits, &length);
        if (length > longestLength)
        {
            longest = symbol;
            longestLength = length;
        }
    }
    ASSERT_GT(longestLength, 8);
    const uint8_t in[1] = {static_cast<uint8_t>(longest)};
    uint8_t encoded[8];
    const int encodedSize = Huff_EncodeBlock(in, 1, encoded, sizeof(encoded));
    ASSERT_GE(encodedSize, 2);
    // A heap copy of just one byte so that the sanitizer sees any over-read.
    std::vector<uint8_t> cut(encoded, encoded + 1);
    uint8_t out[16];
    const int decoded = Huff_DecodeBlock(cut.data(), 1, out, sizeof(out));
    // The first byte of a code holds no whole code (the code is prefix-free).
    EXPECT_EQ(decoded, 0);
}

} // namespace
