// Memory files: the packed-run layout read back, round trips of segments
// plain and deflated with strings and the archive routine, the out-of-room
// and corrupted-file failures under both overflow choices, and files whose
// stored lengths lie.
#include "universal/com_memfile.h"

#include "tests/support/engine_env.h"
#include "universal/com_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

class MemFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        EngineEnv_StartPrintCollect();
    }
    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        MemFile_BindCurrent(nullptr);
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    template <typename Fn>
    bool Guard(Fn &&fn)
    {
        return EngineEnv_Guarded(fn, &error);
    }

    // A stored file of one plain segment holding these packed bytes.
    static std::vector<uint8_t> PlainFile(const std::vector<uint8_t> &packed)
    {
        std::vector<uint8_t> file(4 + packed.size());
        const uint32_t length = static_cast<uint32_t>(file.size());
        memcpy(file.data(), &length, 4);
        memcpy(file.data() + 4, packed.data(), packed.size());
        return file;
    }

    // Writes the pieces as one segment each, then reads them all back.
    void RoundTrip(const std::vector<std::vector<uint8_t>> &pieces, bool compress)
    {
        std::vector<uint8_t> buffer(1 << 20);
        MemFile mf;
        ASSERT_TRUE(Guard([&] {
            MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), compress);
            for (size_t i = 0; i < pieces.size(); i++)
            {
                if (i)
                    MemFile_StartSegment(&mf, static_cast<int>(i));
                MemFile_PutBytes(&mf, static_cast<int>(pieces[i].size()), pieces[i].data());
            }
            MemFile_StartSegment(&mf, -1);
        })) << error;
        ASSERT_FALSE(mf.overflowed);
        ASSERT_GT(mf.size, 0);
        ASSERT_TRUE(Guard([&] {
            MemFile_BeginRead(&mf, buffer.data(), mf.size, compress);
            for (const auto &piece : pieces)
            {
                std::vector<uint8_t> back(piece.size(), 0xCD);
                MemFile_GetBytes(&mf, static_cast<int>(back.size()), back.data());
                EXPECT_EQ(back, piece);
            }
        })) << error;
        // Nothing is left after the last segment.
        uint8_t extra;
        EXPECT_FALSE(Guard([&] { MemFile_GetBytes(&mf, 1, &extra); }));
        EXPECT_EQ(error, "Trying to read corrupted file");
    }

    // Prints of the text other than the error report's "ERROR: " line (which
    // can come out after the print that followed it).
    static int PlainPrints(const std::string &text)
    {
        const std::string printed = EngineEnv_Printed();
        return EngineEnv_CountOccurrences(printed, text) - EngineEnv_CountOccurrences(printed, "ERROR: " + text);
    }

    std::string error;
};

TEST_F(MemFileTest, PackedRunsReadBack)
{
    const struct
    {
        std::vector<uint8_t> packed;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{2, 1, 2, 3}, {1, 2, 3}},
        {{67, 7}, {7, 0, 0, 0, 0}},
        {{0x80 | 0, 9, 8}, {9, 8, 0}},
    };
    for (const auto &c : cases)
    {
        std::vector<uint8_t> file = PlainFile(c.packed);
        MemFile mf;
        std::vector<uint8_t> back(c.bytes.size());
        ASSERT_TRUE(Guard([&] {
            MemFile_BeginRead(&mf, file.data(), static_cast<int>(file.size()), false);
            MemFile_GetBytes(&mf, static_cast<int>(back.size()), back.data());
        })) << error;
        EXPECT_EQ(back, c.bytes);
    }
    // 255: three literals, then 64 zeros.
    std::vector<uint8_t> file = PlainFile({255, 4, 5, 6});
    std::vector<uint8_t> expected = {4, 5, 6};
    expected.resize(67, 0);
    std::vector<uint8_t> back(67, 0xEE);
    MemFile mf;
    ASSERT_TRUE(Guard([&] {
        MemFile_BeginRead(&mf, file.data(), static_cast<int>(file.size()), false);
        MemFile_GetBytes(&mf, 67, back.data());
    }));
    EXPECT_EQ(back, expected);
}

// The writer's packing is the stored format: zeros after one to three
// literals become a zero run, a zero run holds at most 64 zeros.
TEST_F(MemFileTest, WrittenRunsKeepTheStoredPacking)
{
    std::vector<uint8_t> zeros65 = {5};
    zeros65.resize(66, 0);
    const struct
    {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> packed;
    } cases[] = {
        {{1, 2, 3, 0, 7}, {0xC0, 1, 2, 3, 0, 7}},
        {{1, 2, 3, 4, 0, 7}, {5, 1, 2, 3, 4, 0, 7}}, // a lone zero after four literals stays one
        {zeros65, {0x7F, 5, 0, 0}},
    };
    for (const auto &c : cases)
    {
        std::vector<uint8_t> buffer(256);
        MemFile mf;
        ASSERT_TRUE(Guard([&] {
            MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), false);
            MemFile_PutBytes(&mf, static_cast<int>(c.bytes.size()), c.bytes.data());
            MemFile_StartSegment(&mf, -1);
        })) << error;
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4, buffer.begin() + mf.size), c.packed);
    }
}

TEST_F(MemFileTest, RoundTripsPlainAndCompressed)
{
    std::mt19937 rng(21);
    std::vector<std::vector<uint8_t>> pieces;
    pieces.push_back({});
    pieces.push_back({0});
    pieces.push_back({0, 0, 0, 0, 0, 0, 0, 0, 1});
    pieces.push_back(std::vector<uint8_t>(1000, 0));
    std::vector<uint8_t> mixed(50000);
    for (auto &b : mixed)
        b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0; // zero runs of every length
    pieces.push_back(mixed);
    std::vector<uint8_t> noise(70000);
    for (auto &b : noise)
        b = static_cast<uint8_t>(rng());
    pieces.push_back(noise);
    std::vector<uint8_t> literalsThenZeros;
    for (int i = 0; i < 300; i++)
        literalsThenZeros.push_back(i % 7 ? static_cast<uint8_t>(i) : 0);
    literalsThenZeros.insert(literalsThenZeros.end(), 130, 0);
    pieces.push_back(literalsThenZeros);
    for (bool compress : {false, true})
    {
        SCOPED_TRACE(compress);
        RoundTrip(pieces, compress);
        RoundTrip({mixed}, compress);
        // Empty segments in a row, between data and at the start.
        RoundTrip({{}, {}, {1, 2}, {}, {}, {}, {3}}, compress);
    }
}

TEST_F(MemFileTest, StringsAndTheArchiveRoutine)
{
    struct State
    {
        int health;
        float speed;
        char name[16];
    };
    for (bool compress : {false, true})
    {
        std::vector<uint8_t> buffer(4096);
        State state = {100, 1.5f, "axis"};
        MemFile mf;
        ASSERT_TRUE(Guard([&] {
            MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), compress);
            MemFile_BindCurrent(&mf);
            MemFile_PutString(&mf, "mp_crash");
            MemFile_ArchiveCurrent(sizeof(state), &state); // one code path writes ...
            MemFile_PutString(&mf, "");
            MemFile_StartSegment(&mf, -1);
        })) << error;

        State restored = {};
        std::string map, empty;
        ASSERT_TRUE(Guard([&] {
            MemFile_BeginRead(&mf, buffer.data(), mf.size, compress);
            EXPECT_EQ(MemFile_Current(), &mf);
            map = MemFile_GetString(&mf);
            MemFile_ArchiveData(&mf, sizeof(restored), &restored); // ... and reads
            empty = MemFile_GetString(&mf);
        })) << error;
        EXPECT_EQ(map, "mp_crash");
        EXPECT_EQ(empty, "");
        EXPECT_EQ(memcmp(&state, &restored, sizeof(state)), 0);
    }
}

TEST_F(MemFileTest, OutOfRoom)
{
    std::vector<uint8_t> buffer(200);
    MemFile mf;
    // Fewer than 69 free bytes refuses the segment before any data.
    EXPECT_FALSE(Guard([&] { MemFile_InitForWriting(&mf, buffer.data(), 68, false); }));
    EXPECT_EQ(error, "MemFile_StartSegment: Out of memory");
    EXPECT_TRUE(Guard([&] { MemFile_InitForWriting(&mf, buffer.data(), 69, false); }));

    // Each run written leaves room for a full run after it: 64 literals need
    // their slot, their run and 65 bytes more.
    const std::vector<uint8_t> literals(64, 0x11);
    EXPECT_TRUE(Guard([&] {
        MemFile_InitForWriting(&mf, buffer.data(), 4 + 65 + 65, false);
        MemFile_PutBytes(&mf, 64, literals.data());
        MemFile_StartSegment(&mf, -1);
    })) << error;
    EXPECT_FALSE(Guard([&] {
        MemFile_InitForWriting(&mf, buffer.data(), 4 + 65 + 64, false);
        MemFile_PutBytes(&mf, 64, literals.data());
    }));
    EXPECT_EQ(error, "MemFile_EndSegment: Out of memory");

    std::vector<uint8_t> noise(1000);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<uint8_t>(i * 7 + 1);
    for (bool compress : {false, true})
    {
        SCOPED_TRACE(compress);
        // As an error ...
        EXPECT_FALSE(Guard([&] {
            MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), compress);
            MemFile_PutBytes(&mf, static_cast<int>(noise.size()), noise.data());
            MemFile_StartSegment(&mf, -1);
        }));
        EXPECT_EQ(error, "MemFile_EndSegment: Out of memory");
        // ... or as a print and the sticky flag.
        EngineEnv_ClearPrinted();
        ASSERT_TRUE(Guard([&] {
            MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), compress);
            mf.errorOnOverflow = 0;
            MemFile_PutBytes(&mf, static_cast<int>(noise.size()), noise.data());
            MemFile_PutString(&mf, "after");
            MemFile_StartSegment(&mf, 1);
            MemFile_StartSegment(&mf, -1);
        }));
        EXPECT_TRUE(mf.overflowed);
        EXPECT_EQ(PlainPrints("MemFile_EndSegment: Out of memory"), 1);
    }
    // A compressed file that fits after deflating is fine in a small buffer.
    std::vector<uint8_t> zeros(100000, 0);
    ASSERT_TRUE(Guard([&] {
        MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), true);
        MemFile_PutBytes(&mf, static_cast<int>(zeros.size()), zeros.data());
        MemFile_StartSegment(&mf, -1);
    })) << error;
    EXPECT_LT(mf.size, 200);
}

TEST_F(MemFileTest, CorruptedAndLyingFiles)
{
    std::vector<uint8_t> buffer(4096);
    MemFile mf;
    ASSERT_TRUE(Guard([&] {
        MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), false);
        MemFile_PutString(&mf, "hello");
        MemFile_StartSegment(&mf, -1);
    }));
    const int size = mf.size;

    const auto setLength = [](std::vector<uint8_t> file, uint32_t length) {
        memcpy(file.data(), &length, 4);
        return file;
    };
    const std::vector<uint8_t> good(buffer.begin(), buffer.begin() + size);
    const std::vector<std::vector<uint8_t>> bad = {
        setLength(good, 0),          // shorter than its own slot
        setLength(good, 3),
        setLength(good, size + 1),   // past the data
        setLength(good, 0xFFFFFFFFu),
        setLength(good, 5),          // a truncated segment: the run's literals are missing
        {1, 2},                      // not even a slot
        {1, 2, 3},
    };
    // Read as plain and as deflated segments: neither reads outside the file.
    for (const bool compressed : {false, true})
    {
        for (const auto &file : bad)
        {
            // The error choice ...
            EXPECT_FALSE(Guard([&] {
                MemFile_BeginRead(&mf, file.data(), static_cast<int>(file.size()), compressed);
                MemFile_GetString(&mf);
            }));
            EXPECT_EQ(error, "Trying to read corrupted file");
            // ... and the print choice.
            EngineEnv_ClearPrinted();
            std::string text = "x";
            ASSERT_TRUE(Guard([&] {
                MemFile_BeginRead(&mf, file.data(), static_cast<int>(file.size()), compressed);
                mf.errorOnOverflow = 0;
                text = MemFile_GetString(&mf);
            }));
            EXPECT_EQ(text, "");
            EXPECT_TRUE(mf.overflowed);
            EXPECT_EQ(PlainPrints("Trying to read corrupted file"), 1);
        }
    }

    // Three bytes after the last segment are too few for another length slot
    // (the file is sized exactly, so a read past it is a read outside it).
    std::vector<uint8_t> trailing(good.size() + 3, 0);
    memcpy(trailing.data(), good.data(), good.size());
    EXPECT_FALSE(Guard([&] {
        MemFile_BeginRead(&mf, trailing.data(), static_cast<int>(trailing.size()), false);
        EXPECT_STREQ(MemFile_GetString(&mf), "hello");
        uint8_t extra;
        MemFile_GetBytes(&mf, 1, &extra);
    }));
    EXPECT_EQ(error, "Trying to read corrupted file");

    // A deflated segment cut short whose length is below its own slot: the
    // stream is not read on past the file's end.
    std::vector<uint8_t> deflated(4096);
    const std::string words(2000, 'w');
    ASSERT_TRUE(Guard([&] {
        MemFile_InitForWriting(&mf, deflated.data(), static_cast<int>(deflated.size()), true);
        for (int i = 0; i < 20; i++)
            MemFile_PutString(&mf, (words + std::to_string(i)).c_str());
        MemFile_StartSegment(&mf, -1);
    }));
    std::vector<uint8_t> cutShort(static_cast<size_t>(mf.size) / 2);
    memcpy(cutShort.data(), deflated.data(), cutShort.size());
    for (const uint32_t length : {0u, 3u})
    {
        memcpy(cutShort.data(), &length, 4);
        EXPECT_FALSE(Guard([&] {
            MemFile_BeginRead(&mf, cutShort.data(), static_cast<int>(cutShort.size()), true);
            MemFile_GetString(&mf);
        }));
        EXPECT_EQ(error, "Trying to read corrupted file");
    }

    // The wrong compressed flag.
    EXPECT_FALSE(Guard([&] {
        MemFile_BeginRead(&mf, good.data(), size, true);
        MemFile_GetString(&mf);
    }));
    EXPECT_EQ(error, "Trying to read corrupted file");

    // A string that does not end within the string buffer, under both choices.
    std::vector<uint8_t> big(20000);
    const std::string longText(9000, 'a');
    ASSERT_TRUE(Guard([&] {
        MemFile_InitForWriting(&mf, big.data(), static_cast<int>(big.size()), false);
        MemFile_PutString(&mf, longText.c_str());
        MemFile_StartSegment(&mf, -1);
    }));
    const int bigSize = mf.size;
    EXPECT_FALSE(Guard([&] {
        MemFile_BeginRead(&mf, big.data(), bigSize, false);
        MemFile_GetString(&mf);
    }));
    EXPECT_EQ(error, "Trying to read corrupted file");
    std::string text = "x";
    ASSERT_TRUE(Guard([&] {
        MemFile_BeginRead(&mf, big.data(), bigSize, false);
        mf.errorOnOverflow = 0;
        text = MemFile_GetString(&mf);
        text += MemFile_GetString(&mf); // sticky: nothing more is read
    }));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(mf.overflowed);
}

TEST_F(MemFileTest, DamagedDeflateStream)
{
    std::vector<uint8_t> buffer(8192);
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 13);
    MemFile mf;
    ASSERT_TRUE(Guard([&] {
        MemFile_InitForWriting(&mf, buffer.data(), static_cast<int>(buffer.size()), true);
        MemFile_PutBytes(&mf, static_cast<int>(data.size()), data.data());
        MemFile_StartSegment(&mf, -1);
    }));
    const int size = mf.size;
    for (int at : {4, 5, size / 2, size - 2})
    {
        std::vector<uint8_t> file(buffer.begin(), buffer.begin() + size);
        file[at] ^= 0x55;
        std::vector<uint8_t> back(data.size());
        bool intact = false;
        Guard([&] {
            MemFile_BeginRead(&mf, file.data(), size, true);
            mf.errorOnOverflow = 0;
            MemFile_GetBytes(&mf, static_cast<int>(back.size()), back.data());
            intact = !mf.overflowed;
        });
        // Either the damage is caught or (rarely, inside stored data) the
        // bytes differ; never a crash or a read outside the file.
        if (intact)
        {
            EXPECT_NE(back, data) << at;
        }
    }
}

// The packer, the unpacker and the compressor are shared: a file dropped in
// the middle of a run (the caller gave up on it) leaves nothing that the
// next file writes or reads.
TEST_F(MemFileTest, AbandonedFileLeavesNothingForTheNext)
{
    const std::vector<uint8_t> first = {9, 9, 9, 0, 0, 0, 7, 7, 7, 7, 7};
    const std::vector<uint8_t> second = {1, 2, 3, 4, 5, 0, 0, 0, 0, 6};
    for (bool compress : {false, true})
    {
        SCOPED_TRACE(compress);
        std::vector<uint8_t> bufA(4096), bufB(4096);
        MemFile a, b;
        ASSERT_TRUE(Guard([&] {
            // a is left with a run half built and its segment open ...
            MemFile_InitForWriting(&a, bufA.data(), static_cast<int>(bufA.size()), compress);
            MemFile_PutBytes(&a, static_cast<int>(first.size()), first.data());
            // ... and b is written whole.
            MemFile_InitForWriting(&b, bufB.data(), static_cast<int>(bufB.size()), compress);
            MemFile_PutBytes(&b, static_cast<int>(second.size()), second.data());
            MemFile_StartSegment(&b, -1);
        })) << error;
        const int sizeB = b.size;

        // Reading: a is dropped after one byte of a literal run, then b is
        // read from its start.
        ASSERT_TRUE(Guard([&] {
            MemFile_InitForWriting(&a, bufA.data(), static_cast<int>(bufA.size()), compress);
            MemFile_PutBytes(&a, static_cast<int>(first.size()), first.data());
            MemFile_StartSegment(&a, -1);
        })) << error;
        std::vector<uint8_t> back(second.size());
        ASSERT_TRUE(Guard([&] {
            MemFile_BeginRead(&a, bufA.data(), a.size, compress);
            uint8_t one;
            MemFile_GetBytes(&a, 1, &one);
            EXPECT_EQ(one, 9);
            MemFile_BeginRead(&b, bufB.data(), sizeB, compress);
            MemFile_GetBytes(&b, static_cast<int>(back.size()), back.data());
        })) << error;
        EXPECT_EQ(back, second);
    }
}

// Out of room for the next segment under the print choice: one print, the
// sticky flag, and nothing written or completed after it.
TEST_F(MemFileTest, NextSegmentWithoutRoomUnderThePrintChoice)
{
    for (bool compress : {false, true})
    {
        SCOPED_TRACE(compress);
        constexpr int kSize = 4 + 61 + 68;
        std::vector<uint8_t> buffer(200, 0xAB);
        std::vector<uint8_t> literals(60);
        for (size_t i = 0; i < literals.size(); i++)
            literals[i] = static_cast<uint8_t>(i * 37 + 1);
        MemFile mf;
        EngineEnv_ClearPrinted();
        int usedBefore = -1;
        ASSERT_TRUE(Guard([&] {
            // Segment 0 takes its slot and one run of 61 bytes (65 before the
            // check that keeps a full run's room), leaving 68.
            MemFile_InitForWriting(&mf, buffer.data(), kSize, compress);
            mf.errorOnOverflow = 0;
            MemFile_PutBytes(&mf, static_cast<int>(literals.size()), literals.data());
            MemFile_EndSegment(&mf);
            usedBefore = mf.bytesUsed;
            MemFile_StartSegment(&mf, 1); // fewer than 69 bytes are left
            MemFile_PutBytes(&mf, static_cast<int>(literals.size()), literals.data());
            MemFile_StartSegment(&mf, -1);
        })) << error;
        EXPECT_TRUE(mf.overflowed);
        EXPECT_EQ(mf.bytesUsed, usedBefore);
        EXPECT_EQ(mf.size, kSize); // never completed
        EXPECT_EQ(PlainPrints("MemFile_StartSegment: Out of memory"), 1);
        EXPECT_EQ(buffer[static_cast<size_t>(usedBefore)], 0xAB);
    }
}

// Bytes of no file at all, read as plain and as deflated files with lengths
// true, false and random: every read ends in data or the corrupted-file
// report, inside the buffer (the buffer is sized exactly, so the address
// checker sees any read past it).
TEST_F(MemFileTest, RandomBytesNeverReadOutsideTheFile)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 600; round++)
    {
        const size_t size = rng() % 300;
        std::vector<uint8_t> file(size);
        for (auto &b : file)
            b = static_cast<uint8_t>(rng() % 4 ? rng() : 0);
        if (size >= 4 && round % 3)
        {
            // A first length that is possible, so the walk reaches the later slots.
            const uint32_t length = 4 + rng() % static_cast<uint32_t>(size - 3);
            memcpy(file.data(), &length, 4);
        }
        const bool compressed = round % 2;
        std::vector<uint8_t> out(rng() % 400);
        ASSERT_TRUE(Guard([&] {
            MemFile mf;
            MemFile_BeginRead(&mf, file.data(), static_cast<int>(file.size()), compressed);
            mf.errorOnOverflow = 0;
            MemFile_GetBytes(&mf, static_cast<int>(out.size()), out.data());
            MemFile_GetString(&mf);
            EXPECT_LE(mf.bytesUsed, static_cast<int>(size)) << round;
        })) << error;
    }
}

} // namespace
