// Message buffer: the bit/byte stream rule, overflow rules, end-of-data values,
// split storage, string mappings and angle codes.

#include "universal/msg.h"

#include "tests/support/scr_print_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct MsgFixture
{
    uint8_t storage[16384];
    MsgBuffer msg;

    explicit MsgFixture(int size = 16384)
    {
        memset(storage, 0xCC, sizeof(storage));
        MSG_InitBuffer(&msg, storage, size);
    }

    // Turns the written bytes into readable ones from the start.
    void Rewind()
    {
        msg.readPos = 0;
        msg.bitPos = 0;
    }
};

TEST(Msg, BitByteBitSharesTheFirstByte)
{
    MsgFixture f;
    MSG_PutOneBit(&f.msg);
    MSG_PutByte(&f.msg, 0xAB);
    MSG_PutOneBit(&f.msg);
    ASSERT_EQ(f.msg.length, 2);
    EXPECT_EQ(f.storage[0], 0x03);  // bits at positions 0 and 1
    EXPECT_EQ(f.storage[1], 0xAB);

    f.Rewind();
    EXPECT_EQ(MSG_GetBit(&f.msg), 1);
    EXPECT_EQ(MSG_GetByte(&f.msg), 0xAB);
    EXPECT_EQ(MSG_GetBit(&f.msg), 1);
    EXPECT_EQ(f.msg.overflowed, 0);
}

TEST(Msg, GroupsAreLeastSignificantFirstAndCrossBytes)
{
    MsgFixture f;
    MSG_PutBits(&f.msg, 0x5, 3);       // 101
    MSG_PutInt16(&f.msg, 0x1234);      // lands after the bit byte
    MSG_PutBits(&f.msg, 0x3FF, 10);    // 5 bits fill byte 0, 5 go to a new byte
    MSG_PutInt32(&f.msg, -2);
    MSG_PutBits(&f.msg, -1, 32);       // 3 bits fill byte 3, 29 take 4 new bytes
    ASSERT_EQ(f.msg.length, 1 + 2 + 1 + 4 + 4);
    EXPECT_EQ(f.storage[0], 0x5 | (0x1F << 3));
    EXPECT_EQ(f.storage[1], 0x34);
    EXPECT_EQ(f.storage[2], 0x12);
    EXPECT_EQ(f.storage[3], 0xFF);  // 5 bits of the group, then 3 of the last one

    f.Rewind();
    EXPECT_EQ(MSG_GetBits(&f.msg, 3), 5);
    EXPECT_EQ(MSG_GetInt16(&f.msg), 0x1234);
    EXPECT_EQ(MSG_GetBits(&f.msg, 10), 0x3FF);
    EXPECT_EQ(MSG_GetInt32(&f.msg), -2);
    EXPECT_EQ(MSG_GetBits(&f.msg, 32), -1);
    EXPECT_EQ(f.msg.overflowed, 0);
}

TEST(Msg, RandomInterleavingRoundTrips)
{
    MsgFixture f;
    uint32_t seed = 12345;
    auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    struct Op { int kind; int width; int value; };
    Op ops[2000];
    for (Op &op : ops)
    {
        op.kind = static_cast<int>(next() % 4);
        op.width = 1 + static_cast<int>(next() % 32);
        op.value = static_cast<int>(next() * 2654435761u);
        switch (op.kind)
        {
        case 0: MSG_PutBits(&f.msg, op.value, op.width); break;
        case 1: MSG_PutByte(&f.msg, op.value); break;
        case 2: MSG_PutInt16(&f.msg, op.value); break;
        default: MSG_PutInt32(&f.msg, op.value); break;
        }
    }
    ASSERT_EQ(f.msg.overflowed, 0);
    f.Rewind();
    for (const Op &op : ops)
    {
        switch (op.kind)
        {
        case 0:
        {
            const uint32_t mask = op.width == 32 ? 0xFFFFFFFFu : (1u << op.width) - 1;
            EXPECT_EQ(static_cast<uint32_t>(MSG_GetBits(&f.msg, op.width)), static_cast<uint32_t>(op.value) & mask);
            break;
        }
        case 1: EXPECT_EQ(MSG_GetByte(&f.msg), op.value & 0xFF); break;
        case 2: EXPECT_EQ(MSG_GetInt16(&f.msg), static_cast<int16_t>(op.value)); break;
        default: EXPECT_EQ(MSG_GetInt32(&f.msg), op.value); break;
        }
    }
    EXPECT_EQ(f.msg.overflowed, 0);
}

TEST(Msg, WritesThatDoNotFitWriteNothing)
{
    MsgFixture f(8);
    MSG_PutByte(&f.msg, 1);
    MSG_PutByte(&f.msg, 2);
    MSG_PutOneBit(&f.msg);             // claims byte 2
    MSG_PutInt16(&f.msg, 0);           // bytes 3, 4: 3 free bytes remain
    ASSERT_EQ(f.msg.length, 5);
    MSG_PutBits(&f.msg, 1, 1);         // PutBits wants 4 free bytes whatever n is
    EXPECT_EQ(f.msg.overflowed, 1);
    EXPECT_EQ(f.msg.length, 5);
    f.msg.overflowed = 0;
    MSG_PutOneBit(&f.msg);             // fits in the current bit byte
    EXPECT_EQ(f.msg.overflowed, 0);
    EXPECT_EQ(f.storage[2], 0x03);
    MSG_PutBits(&f.msg, 0, 0);         // n = 0 checks nothing
    EXPECT_EQ(f.msg.overflowed, 0);

    MSG_PutInt32(&f.msg, 7);
    EXPECT_EQ(f.msg.overflowed, 1);
    EXPECT_EQ(f.msg.length, 5);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    MSG_PutData(&f.msg, bytes, 4);
    EXPECT_EQ(f.msg.length, 5);
    MSG_PutData(&f.msg, bytes, 3);
    EXPECT_EQ(f.msg.length, 8);
    MSG_PutByte(&f.msg, 9);
    EXPECT_EQ(f.msg.length, 8);
    MSG_WriteString(&f.msg, "");
    EXPECT_EQ(f.msg.length, 8);
}

// Each writer at the edge of the buffer: with one byte too few free it sets
// the overflow and touches nothing, and with exactly its room it fits.
TEST(Msg, EveryWriterAtTheEdgeOfItsRoom)
{
    struct Case
    {
        const char *what;
        int room;  // free bytes the write needs
        void (*write)(MsgBuffer *);
    } cases[] = {
        {"a bit opening a byte", 1, [](MsgBuffer *m) { MSG_PutOneBit(m); }},
        {"a zero bit opening a byte", 1, [](MsgBuffer *m) { MSG_PutZeroBit(m); }},
        {"a bit group", 4, [](MsgBuffer *m) { MSG_PutBits(m, 0x1FF, 9); }},
        {"a byte", 1, [](MsgBuffer *m) { MSG_PutByte(m, 0x55); }},
        {"a 16-bit value", 2, [](MsgBuffer *m) { MSG_PutInt16(m, 0x1234); }},
        {"a 32-bit value", 4, [](MsgBuffer *m) { MSG_PutInt32(m, 0x12345678); }},
        {"a block", 5, [](MsgBuffer *m) { MSG_PutData(m, "abcde", 5); }},
        {"a string", 4, [](MsgBuffer *m) { MSG_WriteString(m, "abc"); }},
    };
    for (const Case &c : cases)
    {
        for (int room : {c.room - 1, c.room})
        {
            MsgFixture f(8 + room);
            MSG_PutData(&f.msg, "01234567", 8);
            c.write(&f.msg);
            if (room < c.room)
            {
                EXPECT_EQ(f.msg.overflowed, 1) << c.what;
                EXPECT_EQ(f.msg.length, 8) << c.what;
            }
            else
            {
                EXPECT_EQ(f.msg.overflowed, 0) << c.what;
                EXPECT_LE(f.msg.length, 8 + room) << c.what;
            }
            EXPECT_EQ(f.storage[8 + room], 0xCC) << c.what << ": wrote past the buffer";
        }
    }
}

TEST(Msg, EveryReaderAtTheEndOfData)
{
    MsgFixture f;
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(MSG_GetBits(&f.msg, 5), -1);
    EXPECT_EQ(MSG_GetBit(&f.msg), -1);
    EXPECT_EQ(MSG_GetByte(&f.msg), -1);
    EXPECT_EQ(MSG_GetInt16(&f.msg), -1);
    EXPECT_EQ(MSG_GetInt32(&f.msg), -1);
    EXPECT_FLOAT_EQ(MSG_GetAngle16(&f.msg), -0.0054931640625f);
    EXPECT_EQ(MSG_GetKeyedByte(&f.msg, 0x1234), (0x1234 ^ 0xFF) & 0xFF);
    EXPECT_STREQ(MSG_GetString(&f.msg), "");
    EXPECT_STREQ(MSG_GetStringLarge(&f.msg), "");
    EXPECT_STREQ(MSG_GetLine(&f.msg), "");
    MSG_GetData(&f.msg, out, 4);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(f.msg.overflowed, 1);
    EXPECT_EQ(f.msg.readPos, 0);

    // A 2-byte value with one byte left consumes nothing.
    MsgFixture g;
    MSG_PutByte(&g.msg, 0x42);
    EXPECT_EQ(MSG_GetInt16(&g.msg), -1);
    g.msg.overflowed = 0;
    EXPECT_EQ(MSG_GetByte(&g.msg), 0x42);

    // A block one byte longer than what is left consumes nothing either.
    MsgFixture h;
    MSG_PutData(&h.msg, "xyz", 3);
    uint8_t block[4] = {};
    MSG_GetData(&h.msg, block, 4);
    EXPECT_EQ(h.msg.overflowed, 1);
    EXPECT_EQ(h.msg.readPos, 0);
    for (uint8_t b : block)
        EXPECT_EQ(b, 0xFF);
    h.msg.overflowed = 0;
    MSG_GetData(&h.msg, block, 3);
    EXPECT_EQ(h.msg.overflowed, 0);
    EXPECT_EQ(memcmp(block, "xyz", 3), 0);
}

TEST(Msg, SplitDataContinuesTheReadableBytes)
{
    MsgFixture f;
    MSG_PutByte(&f.msg, 1);
    MSG_PutByte(&f.msg, 2);
    const uint8_t split[5] = {3, 4, 5, 6, 7};
    f.msg.splitData = split;
    f.msg.splitSize = 5;
    EXPECT_EQ(MSG_GetByte(&f.msg), 1);
    uint8_t out[3];
    MSG_GetData(&f.msg, out, 3);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(MSG_GetInt16(&f.msg), 5 | (6 << 8));
    EXPECT_EQ(MSG_GetBits(&f.msg, 8), 7);
    EXPECT_EQ(f.msg.overflowed, 0);
    EXPECT_EQ(MSG_GetBit(&f.msg), -1);

    // Single bytes and bits step from the last stored byte to the first split one.
    MsgFixture g;
    MSG_PutByte(&g.msg, 0x81);
    g.msg.splitData = split;
    g.msg.splitSize = 1;
    EXPECT_EQ(MSG_GetBits(&g.msg, 8), 0x81);
    EXPECT_EQ(MSG_GetByte(&g.msg), 3);
    g.msg.readPos = 1;
    g.msg.bitPos = 0;
    EXPECT_EQ(MSG_GetBit(&g.msg), 1);  // 3 = 0b11, least significant first
    EXPECT_EQ(MSG_GetBit(&g.msg), 1);
    EXPECT_EQ(MSG_GetBit(&g.msg), 0);
    EXPECT_EQ(g.msg.overflowed, 0);
}

// A tape replays the bit groups and bytes it recorded, with the same room
// rules, on a buffer of any size; past MSG_TAPE_MAX_OPS operations the tape
// says it is incomplete. (A multi-byte value is taped byte by byte, so on a
// buffer too small for it a replay may place its first bytes.)
TEST(Msg, TapesReplayTheirWritesOnAnyBuffer)
{
    auto writeAll = [](MsgBuffer *m) {
        MSG_PutBits(m, 0x5, 3);
        MSG_PutByte(m, 0xA1);
        MSG_PutBits(m, 0x3FF, 10);
        MSG_PutByte(m, 0x34);
        MSG_PutByte(m, 0x12);
        MSG_PutBits(m, 0x1, 1);
        MSG_PutByte(m, 0xB2);
        MSG_PutBits(m, -1, 32);
        MSG_PutByte(m, 0xC3);
    };
    std::unique_ptr<MsgTape> tape(new MsgTape);
    MsgFixture recorded;
    MSG_BeginTape(&recorded.msg, tape.get());
    writeAll(&recorded.msg);
    MSG_EndTape();
    ASSERT_EQ(tape->overflowed, 0);
    for (int size = 0; size <= recorded.msg.length + 4; size++)
    {
        MsgFixture direct(size);
        writeAll(&direct.msg);
        MsgFixture replayed(size);
        MSG_ReplayTape(&replayed.msg, tape->ops, tape->count);
        EXPECT_EQ(replayed.msg.overflowed, direct.msg.overflowed) << size;
        ASSERT_EQ(replayed.msg.length, direct.msg.length) << size;
        EXPECT_EQ(memcmp(replayed.storage, direct.storage, static_cast<size_t>(size) + 1), 0) << size;
    }

    MsgFixture many;
    MSG_BeginTape(&many.msg, tape.get());
    for (int i = 0; i <= MSG_TAPE_MAX_OPS; i++)
        MSG_PutByte(&many.msg, i);
    MSG_EndTape();
    EXPECT_EQ(tape->overflowed, 1);
    EXPECT_EQ(tape->count, MSG_TAPE_MAX_OPS);
}

TEST(Msg, StringMappings)
{
    const std::string text = std::string("it") + static_cast<char>(146) + "s 100% done";
    struct Case
    {
        const char *(*reader)(MsgBuffer *);
        const char *expected;
    } cases[] = {
        {MSG_GetString, "it's 100% done"},
        {MSG_GetStringLarge, "it's 100. done"},
        {MSG_GetLine, "it's 100. done"},
    };
    for (const Case &c : cases)
    {
        MsgFixture f;
        MSG_WriteString(&f.msg, text.c_str());
        EXPECT_EQ(f.storage[2], '\'');  // 146 travels as the apostrophe
        EXPECT_STREQ(c.reader(&f.msg), c.expected);
        EXPECT_EQ(f.msg.readPos, f.msg.length);
    }

    MsgFixture line;
    MSG_PutData(&line.msg, "one\ntwo", 8);
    EXPECT_STREQ(MSG_GetLine(&line.msg), "one");
    EXPECT_STREQ(MSG_GetLine(&line.msg), "two");
}

TEST(Msg, LongStrings)
{
    MsgFixture f;
    const std::string max(1023, 'a');
    const std::string tooLong(1024, 'b');
    MSG_WriteString(&f.msg, max.c_str());
    EXPECT_EQ(f.msg.length, 1024);
    MSG_WriteString(&f.msg, tooLong.c_str());  // arrives empty, with a warning
    EXPECT_EQ(f.msg.length, 1025);
    EXPECT_EQ(MSG_GetString(&f.msg), max);
    EXPECT_STREQ(MSG_GetString(&f.msg), "");

    // A reader consumes a string longer than its buffer and keeps the head.
    MsgFixture g;
    const std::string big(3000, 'c');
    MSG_WriteStringLarge(&g.msg, big.c_str());
    MSG_PutByte(&g.msg, 0x77);
    const char *read = MSG_GetString(&g.msg);
    EXPECT_EQ(strlen(read), 1023u);
    EXPECT_EQ(MSG_GetByte(&g.msg), 0x77);

    MsgFixture h;
    const std::string bigTooLong(8192, 'd');
    MSG_WriteStringLarge(&h.msg, bigTooLong.c_str());
    EXPECT_EQ(h.msg.length, 1);
}

// A text too long for its writer goes out empty with a warning naming the
// limit; one character less goes out whole and silently.
TEST(Msg, OverlongStringsWarn)
{
    struct Case
    {
        void (*write)(MsgBuffer *, const char *);
        int limit;
        const char *warning;
    } cases[] = {
        {MSG_WriteString, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS\n"},
        {MSG_WriteStringLarge, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING\n"},
    };
    for (const Case &c : cases)
    {
        for (const int length : {c.limit - 1, c.limit})
        {
            MsgFixture f;
            const std::string text(static_cast<size_t>(length), 'e');
            ScrPrintCapture capture;
            c.write(&f.msg, text.c_str());
            EXPECT_EQ(capture.Stop(), length < c.limit ? "" : c.warning) << length;
            EXPECT_EQ(f.msg.length, length < c.limit ? length + 1 : 1) << length;
            EXPECT_EQ(f.msg.overflowed, 0) << length;
        }
    }
}

TEST(Msg, KeyedWriters)
{
    MsgFixture f;
    MSG_PutKeyedDeltaBits(&f.msg, 0x55, 3, 3, 7);
    MSG_PutKeyedDeltaBits(&f.msg, 0x55, 3, 9, 7);
    MSG_PutKeyedDeltaByte(&f.msg, 0x55, 0x101, 0x201);  // low bytes equal
    MSG_PutKeyedDeltaByte(&f.msg, 0x55, 1, 2);
    MSG_PutKeyedDeltaInt16(&f.msg, 0x1234, 0x10000, 0x20000);  // low 16 bits equal
    MSG_PutKeyedDeltaInt16(&f.msg, 0x1234, 1, 2);
    f.Rewind();
    EXPECT_EQ(MSG_GetBit(&f.msg), 0);
    EXPECT_EQ(MSG_GetBit(&f.msg), 1);
    EXPECT_EQ(MSG_GetBits(&f.msg, 7), (0x55 ^ 9) & 0x7F);
    EXPECT_EQ(MSG_GetBit(&f.msg), 0);
    EXPECT_EQ(MSG_GetBit(&f.msg), 1);
    EXPECT_EQ(MSG_GetKeyedByte(&f.msg, 0x55), 2);
    EXPECT_EQ(MSG_GetBit(&f.msg), 0);
    EXPECT_EQ(MSG_GetBit(&f.msg), 1);
    EXPECT_EQ(MSG_GetInt16(&f.msg) ^ 0x1234, 2);
}

TEST(Msg, AngleCodes)
{
    for (int code = 0; code < 65536; code++)
        ASSERT_EQ(MSG_AngleToCode16(MSG_CodeToAngle16(code)), code);
    struct Case { float degrees; int code; } cases[] = {
        {0.0f, 0}, {90.0f, 16384}, {-90.0f, 49152}, {360.0f, 0}, {720.5f, MSG_AngleToCode16(0.5f)},
        {359.999f, 0}, {NAN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {1e30f, MSG_AngleToCode16(std::fmod(1e30f, 360.0f))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MSG_AngleToCode16(c.degrees), c.code) << c.degrees;

    MsgFixture f;
    MSG_PutAngle16(&f.msg, 90.0f);
    MSG_PutAngle16(&f.msg, 270.0f);
    EXPECT_FLOAT_EQ(MSG_GetAngle16(&f.msg), 90.0f);
    EXPECT_FLOAT_EQ(MSG_GetAngle16(&f.msg), -90.0f);  // the reader is signed
}

// A packet cut short inside a value: each reader that runs off the end says
// so (-1, or the text read so far) and sets the overflow, also when some of
// its bits or bytes were there, and a string cut before its terminator keeps
// what arrived.
TEST(Msg, ReadsCutShortByTheEnd)
{
    struct Case
    {
        const char *what;
        std::vector<uint8_t> bytes;
        int (*read)(MsgBuffer *);  // returns the value read
        int expected;
    } cases[] = {
        {"12 bits from one byte", {0xAB}, [](MsgBuffer *m) { return MSG_GetBits(m, 12); }, -1},
        {"a group past the bit byte", {0xFF},
         [](MsgBuffer *m) { MSG_GetBits(m, 6); return MSG_GetBits(m, 4); }, -1},
        {"a bit past the bit byte", {0x01},
         [](MsgBuffer *m) { MSG_GetBits(m, 8); return MSG_GetBit(m); }, -1},
        {"32 bits from three bytes", {1, 2, 3}, [](MsgBuffer *m) { return MSG_GetInt32(m); }, -1},
        {"a byte after bits took the last byte", {0x05},
         [](MsgBuffer *m) { MSG_GetBit(m); return MSG_GetByte(m); }, -1},
        {"a string without its terminator", {'a', 'b', 'c'},
         [](MsgBuffer *m) { return strcmp(MSG_GetString(m), "abc") == 0 ? 1 : 0; }, 1},
        {"a large string without its terminator", {'a', '%'},
         [](MsgBuffer *m) { return strcmp(MSG_GetStringLarge(m), "a.") == 0 ? 1 : 0; }, 1},
        {"a line without its end", {'x', 'y'},
         [](MsgBuffer *m) { return strcmp(MSG_GetLine(m), "xy") == 0 ? 1 : 0; }, 1},
    };
    for (const Case &c : cases)
    {
        MsgFixture f;
        MSG_PutData(&f.msg, c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(c.read(&f.msg), c.expected) << c.what;
        EXPECT_EQ(f.msg.overflowed, 1) << c.what;
        EXPECT_LE(f.msg.readPos, f.msg.length) << c.what;
    }
}

} // namespace
