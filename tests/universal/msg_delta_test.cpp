// Delta coding of the networked records, checked against a plain reference
// coder written from the wire rules (bit by bit, no shortcuts), plus the
// baseline, unchanged, removed and forced cases and hostile counts.

#include "universal/net_fields.h"

#include "script/scr_string.h"
#include "tests/support/msg_ref_writer.h"
#include "tests/support/scr_print_capture.h"
#include "universal/com_checksum.h"
#include "universal/dvar.h"
#include "universal/threads.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// ---- Reference stream writer -------------------------------------------------------

using RefWriter = MsgRefWriter;

// Copies the four bytes at the offset with memcpy, so float rows come back as their bit pattern
// and no pointer cast breaks the aliasing rules. The caller must pass an offset with four bytes
// left in the record, which TablesAreWellFormed checks for the table rows.
int32_t Word(const void *r, int offset)
{
    int32_t w;
    memcpy(&w, static_cast<const uint8_t *>(r) + offset, 4);
    return w;
}

// Reinterprets the bits and converts no number. Together with W it is lossless, so NaN payloads
// and the sign of zero survive: W(-0.0f) is the word 0x80000000, which is not equal to the word 0.
float F(int32_t w)
{
    float f;
    memcpy(&f, &w, 4);
    return f;
}

int32_t W(float f)
{
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// Rounds halves upward, not away from zero: 63.5 gives 64 and -2.5 gives -2. The sum is taken in
// double so that adding 0.5 to a large float does not itself round.
double Rnd(float x) { return std::floor(static_cast<double>(x) + 0.5); }
int AngleCode(float x) { return MSG_AngleToCode16(x); }

// Indexed by kind + 92, so kind -92 uses 100, -91 uses -2000 and -90 uses 37. The three differ, so
// using the wrong axis changes the bits of the 16-bit position form.
const float testCentre[3] = {100.0f, -2000.0f, 37.0f};

// The change test behind the change bit. It compares what would go on the wire, not the raw words,
// so a row may differ in memory and still count as unchanged; the receiver then keeps its own old
// value.
bool RefUnchanged(int kind, int32_t o, int32_t n)
{
    // Equal words must be caught first: a NaN position compares unequal to itself after rounding,
    // and would otherwise count as a change.
    if (o == n)
        return true;
    if (kind == -100 || kind == -87)
        return AngleCode(F(o)) == AngleCode(F(n));
    // Compares whole hundreds, since that is all the kind carries: 500 and 599 count as the same
    // value, 599 and 600 do not.
    if (kind == -95)
        return o / 100 == n / 100;
    if (kind >= -92 && kind <= -90)
        return Rnd(F(o)) == Rnd(F(n));
    // For the other kinds one differing bit is a change, so a float going from 0.0 to -0.0 is
    // sent.
    return false;
}

// Writes a flag and then one of two forms. Flag 0 is the short form: both values as integers,
// biased to be non-negative and XORed, in low + 8 bits. Flag 1 is the XOR of the raw words. The
// parameters must agree: 2 * bias equals 2 to the power low + 8, as in 4096 with 5 or 2048 with 4.
void RefFloatForm(RefWriter &w, int32_t o, int32_t n, int bias, int low)
{
    const float nf = F(n);
    const float of = F(o);
    // The new value must be a whole number, and -0.0 is turned away because an integer loses its
    // sign. The old value may have a fraction, since the cast truncates it alike at both ends, but
    // it must be small enough to convert; a NaN old value fails the comparison and takes the long
    // form.
    if (std::isfinite(nf) && std::floor(nf) == nf && !(nf == 0.0f && std::signbit(nf)) && std::fabs(of) < 1e9f)
    {
        const long tn = static_cast<long>(nf) + bias;
        const long to = static_cast<long>(of) + bias;
        // Both values must fit the biased range. With bias 4096 that is -4096 to 4095, mapped to 0
        // to 8191, so the XOR also fits 13 bits. For 5 to 7 it is 4101 ^ 4103 = 2: five bits
        // holding 2, then a zero byte.
        if (tn >= 0 && tn < 2 * bias && to >= 0 && to < 2 * bias)
        {
            const uint32_t v = static_cast<uint32_t>(to ^ tn);
            w.Bit(0);
            w.Bits(v, low);
            w.Byte(v >> low);
            return;
        }
    }
    // XORing the whole words reproduces the new value bit for bit, NaN and -0.0 included, provided
    // the receiver holds the same old word.
    w.Bit(1);
    w.Int32(static_cast<uint32_t>(n ^ o));
}

// Writes the value part of a row; the change bit is RefField's job. The sign and size of the kind
// choose the coding: 1 and up is an unsigned width in bits, -1 to -84 a signed width, and 0 and
// the kinds from -85 down have a layout of their own.
void RefValue(RefWriter &w, int time, int kind, int32_t o, int32_t n)
{
    if (kind > 0 || (kind < 0 && kind > -85))
    {
        const int width = kind > 0 ? kind : -kind;
        // The zero test looks at the whole word before masking. A 7-bit row holding 128 is
        // therefore sent as non-zero, and its low seven bits then decode to 0.
        if (n == 0)
        {
            w.Bit(0);
            return;
        }
        w.Bit(1);
        const uint32_t v = static_cast<uint32_t>(n ^ o);
        // The odd bits go first and the whole bytes follow from low to high. A width of 10 sends 2
        // bits and one byte; a width of 32 sends no odd bits and four bytes.
        const int low = width % 8;
        w.Bits(v, low);
        for (int sent = low; sent < width; sent += 8)
            w.Byte(v >> sent);
        return;
    }
    switch (kind)
    {
    case 0:
        // The float comparison takes both zeros, so the bit after the zero flag carries the sign.
        // The old value plays no part, which makes either zero cost two bits after any base.
        if (F(n) == 0.0f)
        {
            w.Bit(0);
            w.Bit(std::signbit(F(n)) ? 1 : 0);
            return;
        }
        w.Bit(1);
        RefFloatForm(w, o, n, 4096, 5);
        return;
    // No zero flag and no short form: the 32 XORed bits go out whatever the value.
    case -88: w.Int32(static_cast<uint32_t>(n ^ o)); return;
    case -99:
        // This tests the word, not the float, so -0.0 is not a zero here. It passes on to
        // RefFloatForm, whose sign test sends it in the 32-bit form.
        if (n == 0) { w.Bit(0); return; }
        w.Bit(1);
        RefFloatForm(w, o, n, 2048, 4);
        return;
    case -98:
    {
        const uint32_t x = static_cast<uint32_t>(o ^ n);
        // x & (x - 1) is 0 when x has a single bit set, and also when x is 0, hence the separate
        // test of x. A row that is sent without having changed thus takes the 24-bit form.
        if (x && !(x & (x - 1)))
        {
            int index = 0;
            while (!((x >> index) & 1))
                index++;
            // One flipped bit costs a flag and a 5-bit index. The index reaches bit 31, so this
            // form can change a bit that the 24-bit form below cannot carry.
            w.Bit(0);
            w.Bits(static_cast<uint32_t>(index), 5);
            return;
        }
        // The value itself goes out, not the XOR, and its top eight bits are dropped.
        w.Bit(1);
        w.Byte(static_cast<uint32_t>(n));
        w.Byte(static_cast<uint32_t>(n) >> 8);
        w.Byte(static_cast<uint32_t>(n) >> 16);
        return;
    }
    case -97:
    {
        // A moment up to 255 behind the message time goes as a distance in 8 bits. With time
        // 1000000, the value 999745 is 255 behind and fits; 999744 is 256 behind and goes in full,
        // as does a value in the future.
        const long d = static_cast<long>(time) - n;
        if (d >= 0 && d <= 255) { w.Bit(0); w.Bits(static_cast<uint32_t>(d), 8); return; }
        w.Bit(1);
        w.Int32(static_cast<uint32_t>(n));
        return;
    }
    case -96:
        // The two special values come first: 1022 costs one bit and 0 costs two. Others pay two
        // flag bits plus ten bits of value, low two first: 1021 goes as 1 in two bits and then the
        // byte 255.
        if (n == 1022) { w.Bit(1); return; }
        w.Bit(0);
        if (n == 0) { w.Bit(1); return; }
        w.Bit(0);
        w.Bits(static_cast<uint32_t>(n) & 3, 2);
        w.Byte(static_cast<uint32_t>(n) >> 2);
        return;
    // The remainder below a hundred is lost, and seven bits hold up to 127 hundreds, so 12700 is
    // the largest value that fits. The old value is not used.
    case -95: w.Bits(static_cast<uint32_t>(n / 100), 7); return;
    case -94:
    case -93: w.Byte(static_cast<uint32_t>(n)); return;
    case -92:
    case -91:
    case -90:
    {
        // Distances are taken between the rounded values, because the receiver holds a rounded
        // one. From 100 to 36 is -64, sent as 0 in seven bits; from 100 to 35 is -65 and needs the
        // 16-bit form.
        const long d = static_cast<long>(Rnd(F(n)) - Rnd(F(o)));
        if (d >= -64 && d <= 63) { w.Bit(0); w.Bits(static_cast<uint32_t>(d + 64), 7); return; }
        // The cast truncates toward zero, so a centre of -2000 counts as -1999 here. Rounding it
        // another way would change the bits of the XOR form.
        const long c = static_cast<long>(testCentre[kind + 92] + 0.5f);
        w.Bit(1);
        // Both positions are taken relative to the centre and shifted by 32768 into 16 bits before
        // the XOR. On the axis centred on 100, going from 0 to 70 gives 32668 ^ 32738 = 126.
        w.Bits(static_cast<uint32_t>((static_cast<long>(Rnd(F(o))) - c + 32768) ^ (static_cast<long>(Rnd(F(n))) - c + 32768)), 16);
        return;
    }
    // The 16-bit angle code goes out as it is, without an XOR and without a shortcut for zero.
    // Kind -100 below differs by spending one bit on the word 0.
    case -87: w.Int16(static_cast<uint32_t>(AngleCode(F(n)))); return;
    case -100:
        if (n == 0) { w.Bit(0); return; }
        w.Bit(1);
        w.Int16(static_cast<uint32_t>(AngleCode(F(n))));
        return;
    case -86:
    {
        // Counts tenths above 1.4 and clamps them to 0..31 for five bits: 2.0 gives 6 and 100.0
        // gives 31. The test is written as !(r >= 0) so that NaN also lands on 0 before the
        // conversion to an integer.
        double r = std::floor((static_cast<double>(F(n)) - static_cast<double>(1.4f)) * 10.0 + 0.5);
        r = !(r >= 0) ? 0 : (r > 31 ? 31 : r);
        w.Bits(static_cast<uint32_t>(r), 5);
        return;
    }
    case -85:
    {
        const uint32_t uo = static_cast<uint32_t>(o), un = static_cast<uint32_t>(n);
        const bool same = (uo & 0xFFFFFF) == (un & 0xFFFFFF);
        // With the low 24 bits unchanged, a jump of the top byte between 0 and 255 takes a single
        // bit. Both directions share it, since the receiver can tell which one is meant from its
        // old value.
        if (same && (((uo >> 24) == 255 && (un >> 24) == 0) || ((uo >> 24) == 0 && (un >> 24) == 255)))
        {
            w.Bit(1);
            return;
        }
        w.Bit(0);
        if (same)
            w.Bit(1);
        else
        {
            w.Bit(0);
            w.Byte(un);
            w.Byte(un >> 8);
            w.Byte(un >> 16);
        }
        // The top byte loses its low three bits: 200 becomes 25 and arrives as 200, while 255
        // becomes 31 and arrives as 248. Only the single-bit jump above reaches 255 exactly.
        w.Bits((un >> 24) >> 3, 5);
        return;
    }
    default:
        // FAIL records a fatal failure and returns from this helper only. A kind newly used by a
        // table must get a case here and, where its value is reduced, in ExpectedDecoded.
        FAIL() << "kind " << kind;
    }
}

// Writes one row as a change bit and a value. Two cases bend that: a change hint of 2 drops the
// change bit and sends the value regardless, and coding against zero swaps the old word for 0.
void RefField(RefWriter &w, int time, const NetField &f, const void *o, const void *n, bool againstZero)
{
    const int32_t ow = againstZero ? 0 : Word(o, f.offset);
    const int32_t nw = Word(n, f.offset);
    if (f.changeHints != 2)
    {
        // Against zero the comparison is skipped, so the change bit is 1 even if the new word is
        // also 0. The reader must be told the same mode, or it would apply the value to the wrong
        // base.
        if (!againstZero && RefUnchanged(f.bits, ow, nw))
        {
            w.Bit(0);
            return;
        }
        w.Bit(1);
    }
    RefValue(w, time, f.bits, ow, nw);
}

// What the reader must produce for a changed field.
int32_t ExpectedDecoded(int time, int kind, int32_t o, int32_t n)
{
    (void)time;
    // The width of 32 is split off because shifting an int by its full width is undefined. Below
    // that the reader sees just the low bits: 128 in a 7-bit row arrives as 0.
    if (kind > 0)
        return kind >= 32 ? n : (n & ((1 << kind) - 1));
    if (kind < 0 && kind > -85)
    {
        const int width = -kind;
        if (width >= 32)
            return n;
        const uint32_t v = static_cast<uint32_t>(n) & ((1u << width) - 1);
        const uint32_t m = 1u << (width - 1);
        // Extends the sign without a branch: flip the sign bit, then subtract it. For 16 bits and
        // n = 65535, v ^ m is 0x7FFF, and taking away 0x8000 leaves -1.
        return static_cast<int32_t>((v ^ m) - m);
    }
    switch (kind)
    {
    case -98:
    {
        const uint32_t x = static_cast<uint32_t>(o ^ n);
        // The result depends on the base: after a single-bit change the whole word arrives,
        // otherwise the top eight bits are cleared.
        return (x && !(x & (x - 1))) ? n : (n & 0xFFFFFF);
    }
    case -96: return (n == 1022 || n == 0) ? n : (n & 0x3FF);
    // The mask applies to the hundreds, so out-of-range input wraps: 12799 arrives as 12700, and
    // -150 gives -1, which masks to 127 and also arrives as 12700.
    case -95: return ((n / 100) & 0x7F) * 100;
    case -94:
    case -93: return n & 0xFF;
    case -87:
    case -100:
        if (kind == -100 && n == 0)
            return 0;
        // The factor is 360 / 65536 degrees a step. The cast to a signed 16-bit number makes codes
        // from 32768 up negative, so the code 32768 arrives as -180 degrees.
        return W(static_cast<float>(static_cast<int16_t>(AngleCode(F(n)))) * 0.0054931640625f);
    case -86:
    {
        double r = std::floor((static_cast<double>(F(n)) - static_cast<double>(1.4f)) * 10.0 + 0.5);
        r = !(r >= 0) ? 0 : (r > 31 ? 31 : r);
        // The order of the float operations matters, as the tests compare these results bit for
        // bit: divide by ten first, then add 1.4.
        return W(static_cast<float>(static_cast<int>(r)) / 10.0f + 1.4f);
    }
    case -85:
    {
        const uint32_t uo = static_cast<uint32_t>(o), un = static_cast<uint32_t>(n);
        const bool same = (uo & 0xFFFFFF) == (un & 0xFFFFFF);
        // The single-bit jump keeps the old low 24 bits and turns the top byte over, 255 to 0 or 0
        // to 255. The shift binds tighter than the OR, so it moves just the top byte.
        if (same && (((uo >> 24) == 255 && (un >> 24) == 0) || ((uo >> 24) == 0 && (un >> 24) == 255)))
            return static_cast<int32_t>((uo & 0xFFFFFF) | ((uo >> 24) ? 0u : 255u) << 24);
        return static_cast<int32_t>((un & 0xFFFFFF) | (((un >> 24) >> 3) * 8) << 24);
    }
    default:
        return n;  // the float, time and position forms are exact for the values generated
    }
}

// ---- Random values that each kind carries exactly -------------------------------------

struct Rng
{
    // The whole state of a linear congruential generator. It wraps modulo 2 to the 32 by unsigned
    // arithmetic, and the tests seed it with constants, so a failing round comes back on the next
    // run.
    uint32_t s;
    // The low bits of such a generator repeat after short periods, so seven are dropped; the
    // result has 25 bits.
    uint32_t Next() { s = s * 1664525u + 1013904223u; return s >> 7; }
    // Both ends are included. hi must not be below lo: with hi = lo - 1 the divisor would be 0.
    int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Picks a word suited to the kind, and 0 in about one case in ten whatever the kind. The draw in
// pick is used again further down to choose between the forms, so there it runs from 1 to 9.
int32_t RandomWord(Rng &rng, int kind, int time)
{
    const int pick = rng.Range(0, 9);
    if (pick == 0)
        return 0;
    // Next yields 25 bits; multiplying by a large odd number spreads them into the upper bits, so
    // wide rows are exercised as well.
    if (kind > 0 || (kind < 0 && kind > -85))
        return static_cast<int32_t>(rng.Next() * 2654435761u);  // any bits: the reader masks
    switch (kind)
    {
    case 0:
    case -99:
        if (pick == 1) return W(-0.0f);
        // Whole numbers up to 3000 fit the short form of kind 0 but go beyond the 2048 of kind
        // -99, so both forms occur. The sevenths on the next line are mostly fractions and take
        // the long form.
        if (pick < 6) return W(static_cast<float>(rng.Range(-3000, 3000)));
        return W(static_cast<float>(rng.Range(-100000, 100000)) / 7.0f);
    case -88: return W(static_cast<float>(rng.Range(-100000, 100000)) / 3.0f);
    case -98:
        return static_cast<int32_t>(rng.Next() & 0xFFFFFF);
    // Distances from 0 to 300 fall on both sides of the 255 limit between the 8-bit and the full
    // form.
    case -97: return pick < 6 ? time - rng.Range(0, 300) : static_cast<int32_t>(rng.Next());
    case -96: return rng.Range(0, 1022);
    case -95: return rng.Range(0, 12700);
    case -94:
    case -93: return rng.Range(0, 255);
    case -92:
    case -91:
    case -90:
    {
        const float c = testCentre[kind + 92];
        // Whole numbers survive the rounding, and staying within 30000 of the centre keeps the
        // offset plus 32768 between about 2768 and 62768, inside 16 bits.
        return W(c + static_cast<float>(rng.Range(-30000, 30000)));
    }
    case -87:
    // The angle is made from a code, so it already lies on the 16-bit grid and can arrive
    // unchanged.
    case -100: return W(MSG_CodeToAngle16(rng.Range(0, 65535)));
    // The range goes past both ends of the 0 to 31 steps, so the clamping is exercised too.
    case -86: return W(static_cast<float>(rng.Range(-3, 40)) / 10.0f + 1.4f);
    case -85:
    {
        // 0 and 255 set off the single-bit jump when the colour also matches; the other three are
        // multiples of 8 and survive the five-bit form.
        static const uint32_t alphas[] = {0, 255, 8, 128, 200};
        return static_cast<int32_t>((rng.Next() & 0xFFFFFF) | alphas[rng.Range(0, 4)] << 24);
    }
    default: return 0;
    }
}

// One table of rows with the size of the record it describes. The row array is borrowed, not
// copied.
struct TableCase
{
    const char *name;
    const NetField *fields;
    int count;
    size_t recordSize;
};

// The order of this list is fixed: the digests in TableRowsArePinned are matched to it by index,
// so a table added in the middle shifts those behind it.
std::vector<TableCase> AllTables()
{
    std::vector<TableCase> tables;
    const NetFieldList *lists[16];
    // The call returns how many tables exist, not how many it stored (TablesAreWellFormed gets 13
    // back for room of 2). The array must therefore stay at least as large as that total, or the
    // loop reads past it.
    const int n = MSG_GetEntityNetFieldTables(lists, 16);
    for (int i = 0; i < n; i++)
        tables.push_back({"entity", lists[i]->fields, lists[i]->count, sizeof(EntityState)});
    tables.push_back({"archived", archivedEntityFields, ARCHIVED_ENTITY_FIELD_COUNT, sizeof(ArchivedEntity)});
    tables.push_back({"client", clientStateFields, CLIENT_STATE_FIELD_COUNT, sizeof(ClientState)});
    tables.push_back({"player", playerStateFields, PLAYER_STATE_FIELD_COUNT, sizeof(PlayerState)});
    tables.push_back({"objective", objectiveFields, OBJECTIVE_FIELD_COUNT, sizeof(ObjectiveState)});
    tables.push_back({"hudelem", hudElemFields, HUDELEM_FIELD_COUNT, sizeof(hudelem)});
    return tables;
}

// Reads start where the writes started.
void Rewind(MsgBuffer *msg)
{
    // The length and lastEntityRef are left alone, so a test that reads entity numbers must also
    // put lastEntityRef back to the writer's starting value.
    msg->readPos = 0;
    msg->bitPos = 0;
}

class DeltaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both ends need the same centre, because the 16-bit position form is relative to it. The
        // centres live outside the message, so they are set again before each test.
        MSG_SetWriteCentre(testCentre);
        MSG_SetReadCentre(testCentre);
    }
};

// ---- Tables ------------------------------------------------------------------------------

TEST_F(DeltaTest, TablesAreWellFormed)
{
    const std::vector<TableCase> tables = AllTables();
    EXPECT_EQ(tables.size(), 18u);
    for (const TableCase &t : tables)
    {
        // Gathers the offsets within one table. Two rows at one offset would write the same word,
        // and the later one would overwrite the earlier.
        std::set<int> offsets;
        for (int i = 0; i < t.count; i++)
        {
            const NetField &f = t.fields[i];
            EXPECT_GE(f.offset, 0) << f.name;
            // Rows are read and written as 4-byte words however few bits they send, so four bytes
            // must fit at the offset.
            EXPECT_LE(static_cast<size_t>(f.offset) + 4, t.recordSize) << f.name;
            EXPECT_EQ(f.offset % 4, 0) << f.name;
            EXPECT_TRUE(offsets.insert(f.offset).second) << t.name << " repeats " << f.name;
        }
    }
    for (int eType = 0; eType < 60; eType++)
    {
        const NetFieldList *list = MSG_GetEntityTypeNetFields(eType);
        // The table depends on eType, so this row has to be first and equally wide in every table:
        // a reader has to decode it before it can know which table the remaining rows follow.
        EXPECT_STREQ(list->fields[0].name, "eType");
        EXPECT_EQ(list->fields[0].bits, 8);
        EXPECT_GE(list->count, 58);
        // The row count of an entity goes out in 6 bits, which could not hold more than 63.
        EXPECT_LE(list->count, 60);
    }
    EXPECT_EQ(MSG_GetEntityTypeNetFields(40)->fields, MSG_GetEntityTypeNetFields(ET_EVENTS)->fields);
    // Negative kinds never come from a valid record: they read as events too.
    for (int kind : {-1, -1000, INT_MIN})
        EXPECT_EQ(MSG_GetEntityTypeNetFields(kind), MSG_GetEntityTypeNetFields(ET_EVENTS)) << kind;
    // A short list takes the first tables and is told how many there are.
    const NetFieldList *few[3] = {nullptr, nullptr, nullptr};
    // The return value is the total of 13 although only two were stored, and the third slot keeps
    // its null.
    EXPECT_EQ(MSG_GetEntityNetFieldTables(few, 2), 13);
    EXPECT_EQ(few[1]->fields, MSG_GetEntityTypeNetFields(ET_EVENTS)->fields);
    EXPECT_EQ(few[2], nullptr);
    for (int general : {5, 10, 11, 15, 16})
        EXPECT_EQ(MSG_GetEntityTypeNetFields(general)->fields, MSG_GetEntityTypeNetFields(ET_GENERAL)->fields);
    EXPECT_EQ(MSG_GetEntityTypeNetFields(ET_HELICOPTER)->count, 58);
    EXPECT_EQ(MSG_GetEntityTypeNetFields(ET_PLANE)->count, 60);
}

// Both ends of the wire must hold identical tables, and a row's width or
// place decides what a peer reads: each table's rows (name, coding kind,
// change hint, in order) are pinned by a digest. A change here is a change
// of the network protocol.
TEST_F(DeltaTest, TableRowsArePinned)
{
    static const uint32_t digests[] = {
        0xb5045beb, 0x2cb56a36, 0xe83d32b1, 0x1d665a80, 0x42260004, 0xdb984986, // general .. helicopter
        0x083082c8, 0x6bfa2f7d, 0x2b16635c, 0x982d9926, 0xec8176c2, 0xaa2bbe62, // plane .. loop fx
        0xad58260d, 0x6bc8813c, 0xfce3a327, 0xcc0e794d, 0xb6b5616a, 0x5152b0b3, // missile, archived .. hudelem
    };
    const std::vector<TableCase> tables = AllTables();
    ASSERT_EQ(tables.size(), sizeof(digests) / sizeof(digests[0]));
    for (size_t t = 0; t < tables.size(); t++)
    {
        // Turns a table into text, one "name kind hint;" per row, in order. Offsets are left out:
        // they say where a value lives in memory and do not reach the wire.
        std::string rows;
        for (int i = 0; i < tables[t].count; i++)
        {
            const NetField &f = tables[t].fields[i];
            rows += std::string(f.name) + " " + std::to_string(f.bits) + " " + std::to_string(f.changeHints) + ";";
        }
        EXPECT_EQ(Crc32_Update(0, rows.data(), rows.size()), digests[t]) << tables[t].name << " table " << t;
    }
}

// Every row of every table against the reference field coder, and the reader's
// value against the expected one.
TEST_F(DeltaTest, EveryFieldOfEveryTableMatchesTheReference)
{
    Rng rng{7};
    const int time = 500000;
    std::vector<uint8_t> oldRecord, newRecord, decoded;
    for (const TableCase &t : AllTables())
    {
        // The three buffers are exactly one record long, so an access past the record leaves the
        // allocation and shows up under a memory checker.
        oldRecord.assign(t.recordSize, 0);
        newRecord.assign(t.recordSize, 0);
        decoded.assign(t.recordSize, 0);
        for (int i = 0; i < t.count; i++)
        {
            const NetField &f = t.fields[i];
            for (int trial = 0; trial < 60; trial++)
            {
                const int32_t o = RandomWord(rng, f.bits, time);
                // Every fifth trial repeats the old word, which exercises the unchanged path and,
                // for rows with hint 2, the sending of an unchanged value.
                const int32_t n = trial % 5 == 0 ? o : RandomWord(rng, f.bits, time);
                memcpy(&oldRecord[f.offset], &o, 4);
                memcpy(&newRecord[f.offset], &n, 4);
                // Trial 10 meets both conditions: the words are equal and the base is zero, so the
                // change bit must still be 1.
                const bool againstZero = trial % 7 == 3;

                uint8_t buffer[64];
                MsgBuffer msg;
                MSG_InitBuffer(&msg, buffer, sizeof(buffer));
                MSG_PutFieldDelta(&msg, time, oldRecord.data(), newRecord.data(), &f, againstZero);
                RefWriter ref;
                RefField(ref, time, f, oldRecord.data(), newRecord.data(), againstZero);
                // The comparison covers whole bytes, so the spare bits at the end must match as
                // well as the coded ones.
                ASSERT_EQ(std::vector<uint8_t>(buffer, buffer + msg.length), ref.bytes)
                    << t.name << " " << f.name << " kind " << f.bits << " old " << o << " new " << n;

                msg.readPos = 0;
                msg.bitPos = 0;
                // The reader gets the same againstZero as the writer. The message does not say
                // which mode was used; that is agreed outside it.
                MSG_GetFieldDelta(&msg, time, oldRecord.data(), decoded.data(), &f, false, againstZero);
                ASSERT_EQ(msg.overflowed, 0);
                // The XOR forms start from this base. Unchanged rows are judged against the real
                // old word, because the reader keeps o and not the possibly different n.
                const int32_t base = againstZero ? 0 : o;
                const bool unchanged = f.changeHints != 2 && !againstZero && RefUnchanged(f.bits, o, n);
                const int32_t expected = unchanged ? o : ExpectedDecoded(time, f.bits, base, n);
                int32_t got;
                memcpy(&got, &decoded[f.offset], 4);
                ASSERT_EQ(got, expected) << t.name << " " << f.name << " kind " << f.bits << " old " << o << " new " << n;
            }
        }
    }
}

// ---- Entities ------------------------------------------------------------------------------

void RefEntityNumber(RefWriter &w, int &last, int number, int width)
{
    // The number is coded by its step from the previous one. A step of 1 is a single bit. With
    // width 10, steps of 0 to 15 take six bits and the rest twelve: from 4, the number 15 costs 6
    // bits and 24 costs 12. Other widths have no middle form.
    const int step = number - last;
    if (step == 1)
        w.Bit(1);
    else
    {
        w.Bit(0);
        if (width == 10)
        {
            if (step >= 0 && step < 16) { w.Bit(0); w.Bits(static_cast<uint32_t>(step), 4); }
            else { w.Bit(1); w.Bits(static_cast<uint32_t>(number), 10); }
        }
        else
            w.Bits(static_cast<uint32_t>(number), width);
    }
    // The number just sent becomes the base of the next step, whichever form it took.
    last = number;
}

// Lays out a record: an optional lead bit, the number, a 0 for "not removed", a bit that says
// whether rows follow, the row count and the rows. lcBits and width are the sizes of the count and
// the number for this sort of record.
void RefRecord(RefWriter &w, int time, int &last, const void *o, const void *n, bool force, const NetField *table,
               int count, int lcBits, int width, bool lead)
{
    int lc = 0;
    // lc ends as the index of the last changed row plus one. Rows before it go out even if
    // unchanged, at one bit for those with a change bit; rows after it are not sent at all.
    for (int i = 0; i < count; i++)
        if (!RefUnchanged(table[i].bits, Word(o, table[i].offset), Word(n, table[i].offset)))
            lc = i + 1;
    // An unchanged record that is not forced leaves no trace, and last stays put too, so the next
    // step is measured from the last record really written.
    if (lc == 0 && !force)
        return;
    if (lead)
        w.Bit(1);
    // The number is taken from offset 0, so this fits only records whose first word is their
    // number. It comes from the new record.
    RefEntityNumber(w, last, Word(n, 0), width);
    w.Bit(0);
    if (lc == 0) { w.Bit(0); return; }
    w.Bit(1);
    w.Bits(static_cast<uint32_t>(lc), lcBits);
    for (int i = 0; i < lc; i++)
        RefField(w, time, table[i], o, n, false);
}

// A random word the kind carries whole (integers within their width), so that
// rows that are always sent arrive unchanged.
int32_t RandomExactWord(Rng &rng, int kind, int time)
{
    const int32_t v = RandomWord(rng, kind, time);
    // Runs integers through the reader's masking against a base of 0, so what is stored already
    // fits the width and decodes to itself.
    if (kind > 0 || (kind < 0 && kind > -85))
        return ExpectedDecoded(time, kind, 0, v);
    return v;
}

void RandomRecord(Rng &rng, void *record, const NetField *table, int count, int time)
{
    // Fills just the words named by the table; other parts of the record keep what they held, and
    // callers set the number and the type afterwards.
    for (int i = 0; i < count; i++)
    {
        const int32_t v = RandomExactWord(rng, table[i].bits, time);
        memcpy(static_cast<uint8_t *>(record) + table[i].offset, &v, 4);
    }
}

// Changes a few rows of a copy, like a frame of a real game.
void Mutate(Rng &rng, void *record, const NetField *table, int count, int time)
{
    // Between 0 and 4 picks, and a row may be picked twice or get its old value again, so some
    // records come out unchanged. The callers rely on that to exercise omitted records.
    const int changes = rng.Range(0, 4);
    for (int c = 0; c < changes; c++)
    {
        const NetField &f = table[rng.Range(0, count - 1)];
        const int32_t v = RandomExactWord(rng, f.bits, time);
        memcpy(static_cast<uint8_t *>(record) + f.offset, &v, 4);
    }
}

// Writes 24 entities with the coder and with the reference, compares the bytes, then reads the
// message back and checks the rows of each record that was sent.
TEST_F(DeltaTest, EntityListsMatchTheReferenceAndRoundTrip)
{
    Rng rng{11};
    const int time = 123456;
    for (int round = 0; round < 40; round++)
    {
        EntityState olds[24] = {};
        EntityState news[24] = {};
        int number = -1;
        for (int i = 0; i < 24; i++)
        {
            // Starting from -1, the largest possible number is 24 * 40 - 1 = 959, which still fits
            // the 10 bits.
            number += rng.Range(1, 40);  // ascending, with every kind of step
            const int eType = rng.Range(0, 30);
            const NetFieldList *list = MSG_GetEntityTypeNetFields(eType);
            RandomRecord(rng, &olds[i], list->fields, list->count, time);
            // The random fill has just overwritten the type row, so the real type goes in
            // afterwards. Otherwise the writer would choose another table than the one the record
            // was filled from.
            olds[i].eType = eType;
            olds[i].number = number;
            news[i] = olds[i];
            Mutate(rng, &news[i], list->fields, list->count, time);
            // Mutate may have hit the type row. Restoring it keeps the old and the new record on
            // one table.
            news[i].eType = eType;
        }
        uint8_t buffer[16384];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        // The coder, the reference and later the reader must all count steps from the same number,
        // here -1.
        msg.lastEntityRef = -1;
        RefWriter ref;
        int refLast = -1;
        for (int i = 0; i < 24; i++)
        {
            const bool force = i % 3 == 0;
            MSG_PutEntityDelta(&msg, time, &olds[i], &news[i], force);
            const NetFieldList *list = MSG_GetEntityTypeNetFields(news[i].eType);
            RefRecord(ref, time, refLast, &olds[i], &news[i], force, list->fields, list->count, 6, 10, false);
        }
        ASSERT_EQ(msg.overflowed, 0);
        ASSERT_EQ(std::vector<uint8_t>(buffer, buffer + msg.length), ref.bytes) << "round " << round;

        msg.readPos = 0;
        msg.bitPos = 0;
        msg.lastEntityRef = -1;
        int index = 0;
        // Ends on the read position, because the message holds no count of records and no end mark
        // here.
        while (msg.readPos < msg.length)
        {
            // Skip the records the writer left out (unchanged, not forced).
            const int number = MSG_GetEntityNumber(&msg, 10);
            while (index < 24 && olds[index].number != number)
                index++;
            ASSERT_LT(index, 24);
            EntityState got;
            EXPECT_FALSE(MSG_GetEntityStateDelta(&msg, time, &olds[index], &got, number));
            ASSERT_EQ(msg.overflowed, 0);
            const NetFieldList *list = MSG_GetEntityTypeNetFields(news[index].eType);
            int lc = 0;
            // Works out the writer's row count again from the two records, since rows past it were
            // not sent and must keep the old value.
            for (int r = 0; r < list->count; r++)
                if (!RefUnchanged(list->fields[r].bits, Word(&olds[index], list->fields[r].offset), Word(&news[index], list->fields[r].offset)))
                    lc = r + 1;
            for (int r = 0; r < list->count; r++)
            {
                const NetField &f = list->fields[r];
                const int32_t o = Word(&olds[index], f.offset), n = Word(&news[index], f.offset);
                // Rows without a change bit arrive in their coded form whenever they are in range.
                const bool sent = r < lc && (f.changeHints == 2 || !RefUnchanged(f.bits, o, n));
                // A sent row arrives in its coded form even if it did not change, which happens
                // for rows with hint 2. The rest take the old word as it stands.
                const int32_t expected = sent ? ExpectedDecoded(time, f.bits, o, n) : o;
                ASSERT_EQ(Word(&got, f.offset), expected) << f.name;
            }
            index++;
        }
    }
}

TEST_F(DeltaTest, EntityBaselineUnchangedRemovedForced)
{
    EntityState base = {};
    base.number = 5;
    base.eType = ET_MISSILE;
    base.lerp.pos.trBase[0] = 10.0f;

    uint8_t buffer[256];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.lastEntityRef = -1;

    // Against the all-zero baseline (null old).
    EXPECT_GT(MSG_PutEntityDelta(&msg, 0, nullptr, &base, false), 0);
    // Unchanged, not forced: nothing at all.
    const int before = msg.length;
    EXPECT_EQ(MSG_PutEntityDelta(&msg, 0, &base, &base, false), 0);
    EXPECT_EQ(msg.length, before);
    // Unchanged but forced: number, bit 0, bit 0.
    EntityState six = base;
    six.number = 6;
    // The return value is in bits: one for the step from 5 to 6, one for "not removed" and one for
    // "no rows".
    EXPECT_EQ(MSG_PutEntityDelta(&msg, 0, &six, &six, true), 3);
    // Removed: number and bit 1.
    EntityState seven = base;
    seven.number = 7;
    // A null new state means removal. Two bits do: the step from 6 to 7 and the removed bit.
    EXPECT_EQ(MSG_PutEntityDelta(&msg, 0, &seven, nullptr, false), 2);

    msg.readPos = 0;
    msg.bitPos = 0;
    msg.lastEntityRef = -1;
    EntityState got;
    ASSERT_EQ(MSG_GetEntityNumber(&msg, 10), 5);
    EXPECT_FALSE(MSG_GetEntityStateDelta(&msg, 0, nullptr, &got, 5));
    // The whole struct is compared, so parts that no row covers must come out equal as well; for
    // the null base they have to be zero.
    EXPECT_EQ(memcmp(&got, &base, sizeof(got)), 0);
    ASSERT_EQ(MSG_GetEntityNumber(&msg, 10), 6);
    EXPECT_FALSE(MSG_GetEntityStateDelta(&msg, 0, &six, &got, 6));
    EXPECT_EQ(memcmp(&got, &six, sizeof(got)), 0);
    ASSERT_EQ(MSG_GetEntityNumber(&msg, 10), 7);
    EXPECT_TRUE(MSG_GetEntityStateDelta(&msg, 0, &seven, &got, 7));
    // The removed entity's number is replaced by the marker, which lets a caller tell it from the
    // output alone.
    EXPECT_EQ(got.number, ENTITYNUM_NONE);
    EXPECT_EQ(msg.overflowed, 0);
}

// The "changed ent" dump names the kind by its display name.
TEST_F(DeltaTest, ChangedEntityDumpShowsTheDisplayName)
{
    Sys_InitMainThread();
    Scr_InitStrings();
    Dvar_Init();
    // The dump hangs on this dvar, so the strings and the dvar system are brought up first and the
    // dvar is declared, switched on, before the read.
    Dvar_DeclareBool("msg_dumpEnts", true, 0, "Print snapshot entity info");

    EntityState missile = {};
    missile.number = 9;
    missile.eType = ET_MISSILE;
    uint8_t buffer[64];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.lastEntityRef = -1;
    MSG_PutEntityDelta(&msg, 0, nullptr, &missile, false);
    Rewind(&msg);
    msg.lastEntityRef = -1;
    ASSERT_EQ(MSG_GetEntityNumber(&msg, 10), 9);

    // The capture begins after the write and after the number was read, so the text compared below
    // comes from the record read alone.
    ScrPrintCapture capture;
    EntityState got;
    MSG_GetEntityStateDelta(&msg, 0, nullptr, &got, 9);
    EXPECT_EQ(capture.Stop(), "  9: changed ent, eType Missle\n");
    Dvar_Shutdown();
}

TEST_F(DeltaTest, SmallChangeCosts)
{
    struct Case
    {
        const char *what;
        // A plain function pointer is enough, since the lambda in the table captures nothing.
        void (*change)(EntityState *);
        int bits;  // after the number
    } cases[] = {
        // eFlags gains one flag: bits 0,1, lc 2 in 6 bits, eType unchanged bit, change bit, form bit, 5-bit index
        {"one flag", [](EntityState *s) { s->lerp.eFlags |= 0x40; }, 2 + 6 + 1 + 1 + 1 + 5},
    };
    for (const Case &c : cases)
    {
        EntityState oldState = {};
        oldState.number = 3;
        EntityState newState = oldState;
        c.change(&newState);
        uint8_t buffer[64];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        msg.lastEntityRef = 2;  // the number costs one bit
        // The extra 1 is the number: 3 follows 2, a single-bit step. The rest adds up to 16, so
        // one new flag costs 17 bits.
        EXPECT_EQ(MSG_PutEntityDelta(&msg, 0, &oldState, &newState, false), 1 + c.bits) << c.what;
    }

    // From 4: the step to 5 is one bit, the step of 11 takes 2 + 4 bits, and the step of 20 takes
    // 2 + 10. Going back from 10 to 3 also takes 12, as the short forms do not reach backwards.
    struct NumberCase { int last; int number; int bits; } numbers[] = {{4, 5, 1}, {4, 15, 6}, {4, 24, 12}, {10, 3, 12}};
    for (const NumberCase &n : numbers)
    {
        uint8_t buffer[16];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        msg.lastEntityRef = n.last;
        MSG_PutEntityNumber(&msg, n.number, 10);
        EXPECT_EQ(msg.bitPos, n.bits) << n.number;
        msg.readPos = 0;
        msg.bitPos = 0;
        msg.lastEntityRef = n.last;
        EXPECT_EQ(MSG_GetEntityNumber(&msg, 10), n.number);
    }
}

// Measures the cost of the float and position forms at their limits and compares the bytes with
// the reference. The counts include the change bit, which is why a position that rounds to the
// same value costs 1.
TEST_F(DeltaTest, FloatAndPositionForms)
{
    struct Case { int kind; float o; float n; int bits; } cases[] = {
        {0, 5.0f, 7.0f, 1 + 1 + 1 + 13},     // change, non-zero, short form
        {0, 5.0f, 7.5f, 1 + 1 + 1 + 32},     // 32-bit XOR
        {-92, 0.0f, 70.0f, 1 + 1 + 16},      // 16-bit centred form
        {-92, 0.0f, 63.0f, 1 + 1 + 7},       // 7-bit form
        {-92, 10.0f, 10.4f, 1},              // same rounded value: unchanged
        {-92, 100.0f, 36.0f, 1 + 1 + 7},     // the 7-bit form's ends: -64 and +63
        {-92, 100.0f, 35.0f, 1 + 1 + 16},
        {-92, 100.0f, 164.0f, 1 + 1 + 16},
        {-92, 100.0f, 163.0f, 1 + 1 + 7},
        {0, 0.0f, 4095.0f, 1 + 1 + 1 + 13},  // the short form's ends: -4096 and 4095
        {0, 0.0f, 4096.0f, 1 + 1 + 1 + 32},
        {0, 0.0f, -4096.0f, 1 + 1 + 1 + 13},
        {0, 0.0f, -4097.0f, 1 + 1 + 1 + 32},
    };
    for (const Case &c : cases)
    {
        // With an offset of 0 a lone word serves as the whole record, so the addresses of o and n
        // can be passed as records.
        const NetField field = {"test", 0, c.kind, 0};
        const int32_t o = W(c.o), n = W(c.n);
        uint8_t buffer[32];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        MSG_PutFieldDelta(&msg, 0, &o, &n, &field, false);
        RefWriter ref;
        RefField(ref, 0, field, &o, &n, false);
        // Counts the bits really used: all bytes, less the unused part of the byte that single
        // bits are filling. Going from 0 to 63 on kind -92 gives 2 bytes with one bit used in the
        // last, so 16 - 7 = 9.
        EXPECT_EQ(static_cast<int>(ref.bytes.size() * 8) - (ref.bitPos % 8 ? 8 - ref.bitPos % 8 : 0), c.bits)
            << c.kind << " " << c.n;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + msg.length), ref.bytes);
    }

    // Alpha 255 -> 0 with the same colour: change bit and one bit.
    const NetField colour = {"color", 0, -85, 0};
    const int32_t o = static_cast<int32_t>(0xFF112233u), n = 0x00112233;
    uint8_t buffer[8];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    MSG_PutFieldDelta(&msg, 0, &o, &n, &colour, false);
    EXPECT_EQ(msg.bitPos, 2);
    // Both bits are 1 and fill the byte from its low end, hence 3.
    EXPECT_EQ(buffer[0], 0x3);
}

// A sender may use the short integral form against a stored value far past
// the int range; the field print shows such a value saturated.
TEST_F(DeltaTest, ThePrintOfAShortFloatFormSaturates)
{
    const NetField field = {"f", 0, 0, 0};
    // 3e9 is beyond the largest int, 2147483647. The message is put together by hand because the
    // reference writer would not choose the short form for a base this large.
    const int32_t o = W(3e9f);
    uint8_t buffer[16];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    MSG_PutOneBit(&msg);   // changed
    MSG_PutOneBit(&msg);   // not zero
    MSG_PutZeroBit(&msg);  // short form, no bits flipped
    MSG_PutBits(&msg, 0, 5);
    MSG_PutByte(&msg, 0);
    Rewind(&msg);

    ScrPrintCapture capture;
    int32_t got = 0;
    // The sixth argument turns the field print on; the captured line is what the test is about,
    // not the decoded word.
    MSG_GetFieldDelta(&msg, 0, &o, &got, &field, true, false);
    EXPECT_EQ(capture.Stop(), "f:2147483647 ");
    EXPECT_EQ(msg.overflowed, 0);
}

TEST_F(DeltaTest, FontScaleIsClampedNotWrapped)
{
    const NetField field = {"fontScale", 0, -86, 0};
    // Expected values follow the steps: 2.0 is step 6, 100 is cut to step 31, which is 3.1 above
    // 1.4, and both -5 and NaN fall to step 0.
    struct Case { float scale; float expected; } cases[] = {
        {1.4f, 1.4f}, {2.0f, 0.6f + 1.4f}, {100.0f, 3.1f + 1.4f}, {-5.0f, 1.4f}, {NAN, 1.4f},
    };
    for (const Case &c : cases)
    {
        // The old word 0 differs from the bits of all five scales, so the value is sent and the
        // decoder's result is its own, not the kept base.
        const int32_t o = 0, n = W(c.scale);
        int32_t got = 0;
        uint8_t buffer[16];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        MSG_PutFieldDelta(&msg, 0, &o, &n, &field, false);
        msg.readPos = 0;
        msg.bitPos = 0;
        MSG_GetFieldDelta(&msg, 0, &o, &got, &field, false, false);
        EXPECT_NEAR(F(got), c.expected, 1e-5) << c.scale;
    }
}

// ---- Generic records ------------------------------------------------------------------------

TEST_F(DeltaTest, ClientAndArchivedRecordsMatchTheReference)
{
    // Runs the two other numbered records through the reference: clients with a lead bit, a 6-bit
    // number and a 5-bit row count, archived entities without a lead bit and with a 7-bit count.
    Rng rng{23};
    const int time = 9000;
    for (int round = 0; round < 200; round++)
    {
        ClientState oldClient = {}, newClient = {};
        RandomRecord(rng, &oldClient, clientStateFields, CLIENT_STATE_FIELD_COUNT, time);
        // Set after the random fill and kept below 64 for the 6-bit number; the archived number
        // below stays under 1024 for its 10 bits.
        oldClient.clientIndex = round % 64;
        newClient = oldClient;
        Mutate(rng, &newClient, clientStateFields, CLIENT_STATE_FIELD_COUNT, time);

        ArchivedEntity oldArch = {}, newArch = {};
        RandomRecord(rng, &oldArch, archivedEntityFields, ARCHIVED_ENTITY_FIELD_COUNT, time);
        oldArch.s.number = round % 1024;
        newArch = oldArch;
        Mutate(rng, &newArch, archivedEntityFields, ARCHIVED_ENTITY_FIELD_COUNT, time);

        uint8_t buffer[2048];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        msg.lastEntityRef = -1;
        const bool force = round % 2 == 0;
        MSG_PutClientStateDelta(&msg, time, &oldClient, &newClient, force);
        RefWriter ref;
        int last = -1;
        RefRecord(ref, time, last, &oldClient, &newClient, force, clientStateFields, CLIENT_STATE_FIELD_COUNT, 5, 6, true);
        ASSERT_EQ(std::vector<uint8_t>(buffer, buffer + msg.length), ref.bytes);

        MsgBuffer arch;
        uint8_t archBuffer[2048];
        MSG_InitBuffer(&arch, archBuffer, sizeof(archBuffer));
        arch.lastEntityRef = -1;
        // This writer takes no force flag, and the reference is called with force set to true: an
        // archived entity goes out even when nothing changed.
        MSG_PutArchivedEntityDelta(&arch, time, &oldArch, &newArch);
        RefWriter archRef;
        last = -1;
        RefRecord(archRef, time, last, &oldArch, &newArch, true, archivedEntityFields, ARCHIVED_ENTITY_FIELD_COUNT, 7, 10, false);
        ASSERT_EQ(std::vector<uint8_t>(archBuffer, archBuffer + arch.length), archRef.bytes);

        arch.readPos = 0;
        arch.bitPos = 0;
        arch.lastEntityRef = -1;
        ArchivedEntity gotArch;
        EXPECT_FALSE(MSG_GetArchivedEntityDelta(&arch, time, &oldArch, &gotArch));
        ASSERT_EQ(arch.overflowed, 0);
        for (int r = 0; r < ARCHIVED_ENTITY_FIELD_COUNT; r++)
        {
            const NetField &f = archivedEntityFields[r];
            const int32_t o = Word(&oldArch, f.offset), n = Word(&newArch, f.offset);
            ASSERT_EQ(Word(&gotArch, f.offset), RefUnchanged(f.bits, o, n) ? o : ExpectedDecoded(time, f.bits, o, n));
        }

        // An unchanged client that was not forced writes nothing at all, so there would be no lead
        // bit to read.
        if (msg.length > 0)
        {
            msg.readPos = 0;
            msg.bitPos = 0;
            msg.lastEntityRef = -1;
            // The lead bit and the number are read here, by the caller; MSG_GetRecordDelta starts
            // at the removed bit and takes the number as an argument.
            ASSERT_EQ(MSG_GetBit(&msg), 1);
            const int number = MSG_GetEntityNumber(&msg, 6);
            ASSERT_EQ(number, newClient.clientIndex);
            ClientState gotClient;
            EXPECT_FALSE(MSG_GetRecordDelta(&msg, number, time, &oldClient, &gotClient, CLIENT_STATE_FIELD_COUNT,
                                            clientStateFields));
            for (int r = 0; r < CLIENT_STATE_FIELD_COUNT; r++)
            {
                const NetField &f = clientStateFields[r];
                const int32_t o = Word(&oldClient, f.offset), n = Word(&newClient, f.offset);
                ASSERT_EQ(Word(&gotClient, f.offset), RefUnchanged(f.bits, o, n) ? o : ExpectedDecoded(time, f.bits, o, n));
            }
        }
    }

    // A removed client: bit 1, number, bit 1.
    ClientState gone = {};
    gone.clientIndex = 9;
    uint8_t buffer[16];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.lastEntityRef = -1;
    MSG_PutClientStateDelta(&msg, 0, &gone, nullptr, false);
    Rewind(&msg);
    msg.lastEntityRef = -1;
    EXPECT_EQ(MSG_GetBit(&msg), 1);
    EXPECT_EQ(MSG_GetEntityNumber(&msg, 6), 9);
    ClientState got;
    EXPECT_TRUE(MSG_GetRecordDelta(&msg, 9, 0, &gone, &got, CLIENT_STATE_FIELD_COUNT, clientStateFields));
}

// ---- Player state ----------------------------------------------------------------------------

struct PlayerPair
{
    PlayerState oldState;
    PlayerState newState;
};

// Builds a state whose parts all fit their wire sizes: 16 bits for the first three stats, ammo and
// clips, 6 and 8 bits for the last two stats, and 3 bits for an objective's state.
void RandomPlayerState(Rng &rng, PlayerState *ps, int time)
{
    // Clears the whole struct first, padding included, since sections are compared with memcmp and
    // stray bytes would read as a change.
    memset(ps, 0, sizeof(*ps));
    RandomRecord(rng, ps, playerStateFields, PLAYER_STATE_FIELD_COUNT, time);
    for (int &s : ps->stats)
        s = rng.Range(-1000, 1000);
    ps->stats[3] = rng.Range(0, 63);
    ps->stats[4] = rng.Range(0, 255);
    // Only the first 64 slots are filled: the wire carries ammo as four blocks of 16.
    for (int i = 0; i < 64; i++)
        ps->ammo[i] = rng.Range(-300, 300);
    for (int &c : ps->ammoclip)
        c = rng.Range(-300, 300);
    for (ObjectiveState &o : ps->objectives)
    {
        RandomRecord(rng, &o, objectiveFields, OBJECTIVE_FIELD_COUNT, time);
        o.state = rng.Range(0, 7);
    }
    const int current = rng.Range(0, 31), archival = rng.Range(0, 31);
    for (int i = 0; i < current; i++)
    {
        RandomRecord(rng, &ps->hud.current[i], hudElemFields, HUDELEM_FIELD_COUNT, time);
        // A type of 0 marks the end of a hud list, so an element in use needs a non-zero type. It
        // is set after the random fill, which may have put a 0 there.
        ps->hud.current[i].type = rng.Range(1, 15);
    }
    for (int i = 0; i < archival; i++)
    {
        RandomRecord(rng, &ps->hud.archival[i], hudElemFields, HUDELEM_FIELD_COUNT, time);
        ps->hud.archival[i].type = rng.Range(1, 15);
    }
    for (uint8_t &m : ps->weaponModels)
        m = static_cast<uint8_t>(rng.Next());
}

// A record that changed nothing since its base arrives with the number the
// message names, also when the base is empty (a record new since the
// baseline, whose number word is 0) or another record's.
TEST_F(DeltaTest, AnUnchangedRecordKeepsTheNumberOfTheMessage)
{
    const int time = 1000;
    ArchivedEntity base = {};
    for (const int baseNumber : {0, 5})
    {
        base.s.number = baseNumber;
        ArchivedEntity sent = base;
        sent.s.number = 37;
        uint8_t buffer[64];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        msg.lastEntityRef = -1;
        MSG_PutArchivedEntityDelta(&msg, time, &base, &sent);
        msg.readPos = 0;
        msg.bitPos = 0;
        msg.lastEntityRef = -1;
        ArchivedEntity got;
        // Fills the output with a pattern so that a word the reader forgot to write cannot pass
        // for a correct 0.
        memset(&got, 0xAB, sizeof(got));
        EXPECT_FALSE(MSG_GetArchivedEntityDelta(&msg, time, &base, &got));
        ASSERT_EQ(msg.overflowed, 0);
        EXPECT_EQ(got.s.number, 37) << baseNumber;
        EXPECT_EQ(got.s.eType, base.s.eType) << baseNumber;
    }

    // An entity the same as its base: a baseline of a gamestate coded from the
    // empty state, or a snapshot entity that matches its empty baseline (one
    // spawned after the level began). It must not take the base's number.
    for (const int baseNumber : {0, 5})
    {
        EntityState entityBase = {};
        entityBase.number = baseNumber;
        EntityState sent = entityBase;
        sent.number = 37;
        uint8_t buffer[64];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        msg.lastEntityRef = -1;
        // From -1 to 37 is a step of 38, so the number takes 1 + 1 + 10 bits; the last two say
        // "not removed" and "no rows".
        EXPECT_EQ(MSG_PutEntityDelta(&msg, time, &entityBase, &sent, true), 1 + 1 + 10 + 2);
        Rewind(&msg);
        msg.lastEntityRef = -1;
        ASSERT_EQ(MSG_GetEntityNumber(&msg, GENTITYNUM_BITS), 37);
        EntityState got;
        memset(&got, 0xAB, sizeof(got));
        EXPECT_FALSE(MSG_GetEntityStateDelta(&msg, time, &entityBase, &got, 37));
        ASSERT_EQ(msg.overflowed, 0);
        EXPECT_EQ(got.number, 37) << baseNumber;
        EXPECT_EQ(got.eType, entityBase.eType) << baseNumber;
    }
}

// The value a player-state field must arrive with (a row of any of the tables).
void ExpectFieldsArrived(const void *o, const void *n, const void *got, const NetField *table, int count, int time,
                         const char *what)
{
    for (int r = 0; r < count; r++)
    {
        const NetField &f = table[r];
        const int32_t ow = Word(o, f.offset), nw = Word(n, f.offset);
        // An unchanged row must hold the old word exactly, even where the new one differs below
        // the coding's resolution.
        const int32_t expected = RefUnchanged(f.bits, ow, nw) ? ow : ExpectedDecoded(time, f.bits, ow, nw);
        ASSERT_EQ(Word(got, f.offset), expected) << what << " " << f.name;
    }
}

// Codes a state, decodes it against the same base and checks the sections one by one, because they
// are coded by different rules: rows by their kinds, stats and ammo as plain values, hud lists up
// to their length.
TEST_F(DeltaTest, PlayerStateRoundTrips)
{
    Rng rng{31};
    const int time = 77777;
    PlayerStateSnapInfo snap = {};
    snap.noPrediction = 1;  // every row by the plain change test
    std::vector<uint8_t> buffer(65536);
    for (int round = 0; round < 30; round++)
    {
        PlayerPair *pair = new PlayerPair;
        RandomPlayerState(rng, &pair->oldState, time);
        // Every third round uses two unrelated states, so nearly everything is sent. The other
        // rounds change a little and exercise the unchanged sections.
        if (round % 3 == 0)
            RandomPlayerState(rng, &pair->newState, time);
        else
        {
            pair->newState = pair->oldState;
            Mutate(rng, &pair->newState, playerStateFields, PLAYER_STATE_FIELD_COUNT, time);
            pair->newState.stats[1] += 5;
            // Slot 100 lies in the seventh block of 16 (100 / 16 = 6), at position 4, so a wrong
            // block or mask puts the value elsewhere.
            pair->newState.ammoclip[100] = 3;
            // Shrink the current hud elements to 3.
            for (int i = 3; i < MAX_HUDELEMS_CURRENT; i++)
                pair->newState.hud.current[i].type = 0;
        }
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer.data(), static_cast<int>(buffer.size()));
        MSG_PutPlayerStateDelta(&msg, &snap, time, &pair->oldState, &pair->newState);
        ASSERT_EQ(msg.overflowed, 0);
        Rewind(&msg);

        PlayerState *got = new PlayerState;
        MSG_GetPlayerStateDelta(&msg, time, &pair->oldState, got, false);
        ASSERT_EQ(msg.overflowed, 0);
        // Reading must end exactly where writing did. A section read too short or too long would
        // show here even if the values happened to match.
        EXPECT_EQ(msg.readPos, msg.length);
        ExpectFieldsArrived(&pair->oldState, &pair->newState, got, playerStateFields, PLAYER_STATE_FIELD_COUNT, time, "ps");
        EXPECT_EQ(memcmp(got->stats, pair->newState.stats, sizeof(got->stats)), 0);
        EXPECT_EQ(memcmp(got->ammo, pair->newState.ammo, 64 * sizeof(int)), 0);
        EXPECT_EQ(memcmp(got->ammoclip, pair->newState.ammoclip, sizeof(got->ammoclip)), 0);
        EXPECT_EQ(memcmp(got->weaponModels, pair->newState.weaponModels, sizeof(got->weaponModels)), 0);
        for (int o = 0; o < MAX_OBJECTIVES; o++)
        {
            EXPECT_EQ(got->objectives[o].state, pair->newState.objectives[o].state);
            ExpectFieldsArrived(&pair->oldState.objectives[o], &pair->newState.objectives[o], &got->objectives[o],
                                objectiveFields, OBJECTIVE_FIELD_COUNT, time, "objective");
        }
        for (int pass = 0; pass < 2; pass++)
        {
            const hudelem *o = pass ? pair->oldState.hud.current : pair->oldState.hud.archival;
            // The list length follows from the new state: it ends at the first element of type 0,
            // or at 31. Elements are compared with the old element of the same index.
            const hudelem *n = pass ? pair->newState.hud.current : pair->newState.hud.archival;
            const hudelem *g = pass ? got->hud.current : got->hud.archival;
            int count = 0;
            while (count < 31 && n[count].type != 0)
                count++;
            for (int e = 0; e < count; e++)
                ExpectFieldsArrived(&o[e], &n[e], &g[e], hudElemFields, HUDELEM_FIELD_COUNT, time, "hudelem");
            for (int e = count; e < 31; e++)
                EXPECT_EQ(g[e].type, 0);  // elements past the count are cleared
        }
        delete got;
        delete pair;
    }
}

// When the server sees that the client predicted correctly, it leaves the predicted rows out, and
// the reader fills them from what the client remembers for that command time. The second half
// makes the prediction wrong and expects the rows in the message.
TEST_F(DeltaTest, PlayerStateTrustedPrediction)
{
    static PlayerState oldState, newState, got;
    memset(&oldState, 0, sizeof(oldState));
    oldState.viewlocked_entNum = ENTITYNUM_NONE;
    newState = oldState;
    newState.commandTime = 1000;
    newState.origin[0] = 50.0f;
    newState.velocity[1] = 3.0f;

    PlayerStateSnapInfo snap = {};
    // The predicted origin and command time agree with the new state, which is what lets the
    // writer trust the prediction; changing the origin further down ends that trust.
    snap.archiveEnabled = 1;
    snap.predictedOrigin[0] = 50.0f;
    snap.predictedCommandTime = 1000;

    static uint8_t buffer[8192];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    MSG_PutPlayerStateDelta(&msg, &snap, 1000, &oldState, &newState);
    // Prediction bit 0, lc 1 (commandTime), then the time row: no predicted rows.
    msg.readPos = 0;
    msg.bitPos = 0;
    // The leading 0 stands for a trusted prediction. One row follows although origin and velocity
    // also differ from the old state.
    EXPECT_EQ(MSG_GetBit(&msg), 0);
    EXPECT_EQ(MSG_GetBits(&msg, 8), 1);

    // Static storage lets the lambda below use it without a capture, which keeps the lambda
    // convertible to a plain function pointer.
    static SentViewState sent;
    sent.origin[0] = 50.0f;
    sent.velocity[1] = 3.0f;
    sent.bobCycle = 9;
    MSG_SetSentViewStateLookup([](int commandTime, SentViewState *out) {
        if (commandTime != 1000)
            return false;
        *out = sent;
        return true;
    });
    msg.readPos = 0;
    msg.bitPos = 0;
    MSG_GetPlayerStateDelta(&msg, 1000, &oldState, &got, true);
    // The lookup is state outside the message and would leak into later tests. With it gone, the
    // second half can get its values from the message alone.
    MSG_SetSentViewStateLookup(nullptr);
    EXPECT_EQ(msg.overflowed, 0);
    EXPECT_EQ(got.commandTime, 1000);
    EXPECT_EQ(got.origin[0], 50.0f);
    EXPECT_EQ(got.velocity[1], 3.0f);
    // The server's state has 0 here and the remembered view has 9, so a 9 proves that the lookup
    // supplied the value.
    EXPECT_EQ(got.bobCycle, 9);

    // A client that is off its prediction gets the predicted rows against zero.
    snap.predictedOrigin[0] = 0.0f;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    MSG_PutPlayerStateDelta(&msg, &snap, 1000, &oldState, &newState);
    Rewind(&msg);
    MSG_GetPlayerStateDelta(&msg, 1000, &oldState, &got, true);
    EXPECT_EQ(msg.overflowed, 0);
    EXPECT_EQ(got.origin[0], 50.0f);
    EXPECT_EQ(got.velocity[1], 3.0f);
}

// The one-bit and 4-bit steps only reach forward: a number at or below the
// last one, or 16 and more past it, goes in full in either width.
TEST_F(DeltaTest, EntityNumbersRoundTripInAnyOrder)
{
    // The numbers walk the edges of the forms: 2 to 17 is a step of 15 and fits four bits, 0 to 16
    // is a step of 16 and goes in full, 1 to 1 is a step of 0, and 17 to 16 runs backwards.
    struct Case
    {
        int width;
        std::vector<int> numbers;
    } cases[] = {
        {GENTITYNUM_BITS, {0, 1, 2, 17, 16, 15, 1, 1, 1023, 1007, 1022, 0, 16, 31}},
        {CLIENTNUM_BITS, {0, 1, 63, 62, 0, 0, 5, 4}},
    };
    for (const Case &c : cases)
    {
        uint8_t buffer[256];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        for (int n : c.numbers)
            MSG_PutEntityNumber(&msg, n, c.width);
        Rewind(&msg);
        // The writer's side is not set in this test, so this must equal the value MSG_InitBuffer
        // leaves behind. If the two differed, the first number would already decode wrongly.
        msg.lastEntityRef = 0;
        for (int n : c.numbers)
            EXPECT_EQ(MSG_GetEntityNumber(&msg, c.width), n) << c.width;
        EXPECT_EQ(msg.overflowed, 0);
        EXPECT_EQ(msg.readPos, msg.length);
    }
}

// Every hud element in use in both lists, and a view that the server steers
// in the intermission, reach a client that predicts.
TEST_F(DeltaTest, FullHudAndIntermissionAnglesArrive)
{
    static PlayerState oldState, newState, got;
    for (int pmType : {0, 5})
    {
        memset(&oldState, 0, sizeof(oldState));
        oldState.viewlocked_entNum = ENTITYNUM_NONE;
        newState = oldState;
        newState.pm_type = pmType;
        newState.viewangles[1] = 90.0f;
        for (int e = 0; e < MAX_HUDELEMS_ARCHIVAL; e++)
        {
            // Using the index as the position makes every element distinct, so elements that were
            // swapped or shifted would be noticed.
            newState.hud.archival[e].type = 1;
            newState.hud.archival[e].x = static_cast<float>(e);
        }
        for (int e = 0; e < MAX_HUDELEMS_CURRENT; e++)
        {
            newState.hud.current[e].type = 2;
            newState.hud.current[e].y = static_cast<float>(e + 100);
        }
        PlayerStateSnapInfo snap = {};  // predicts; no archived prediction to trust
        static uint8_t buffer[65536];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        MSG_PutPlayerStateDelta(&msg, &snap, 0, &oldState, &newState);
        ASSERT_EQ(msg.overflowed, 0);
        Rewind(&msg);
        MSG_GetPlayerStateDelta(&msg, 0, &oldState, &got, false);
        ASSERT_EQ(msg.overflowed, 0) << pmType;
        EXPECT_EQ(msg.readPos, msg.length) << pmType;
        for (int e = 0; e < MAX_HUDELEMS_ARCHIVAL; e++)
        {
            EXPECT_EQ(got.hud.archival[e].type, 1) << e;
            EXPECT_EQ(got.hud.archival[e].x, static_cast<float>(e)) << e;
        }
        for (int e = 0; e < MAX_HUDELEMS_CURRENT; e++)
        {
            EXPECT_EQ(got.hud.current[e].type, 2) << e;
            EXPECT_EQ(got.hud.current[e].y, static_cast<float>(e + 100)) << e;
        }
        // A predicting client turns its own view, except in the intermission.
        EXPECT_EQ(got.viewangles[1], pmType == 5 ? 90.0f : 0.0f) << pmType;
    }
}

// A delta ending in a run of unchanged rows and single bits fits a buffer of
// exactly its length: the run goes bit by bit where a group's 4 bytes of room
// are not free. (The row count goes out as such a group, so the deltas tried
// are 5 bytes and more.)
TEST_F(DeltaTest, AnEntityDeltaFillsTheBufferToItsLastBit)
{
    const NetFieldList *list = MSG_GetEntityTypeNetFields(ET_GENERAL);
    int tried = 0;
    for (int row = 1; row < list->count; row++)
    {
        const NetField &field = list->fields[row];
        // Keeps to unsigned integer rows with a change bit, where a change to 0 costs just that
        // bit and the zero bit. Row 0 is skipped by the loop because it is the entity type.
        if (field.bits <= 0 || field.changeHints == NETF_HINT_ALWAYS)
            continue;
        EntityState o = {}, n = {};
        o.number = n.number = 1;
        const int32_t five = 5;  // changes to 0: the change bit and the zero bit
        memcpy(reinterpret_cast<uint8_t *>(&o) + field.offset, &five, 4);
        uint8_t big[256];
        MsgBuffer m;
        MSG_InitBuffer(&m, big, sizeof(big));
        // The rows before the chosen one are equal, so they end the message as a run of single
        // bits; the further down the row, the longer the run.
        MSG_PutEntityDelta(&m, 0, &o, &n, false);
        ASSERT_EQ(m.overflowed, 0) << field.name;
        if (m.length < 5)
            continue;
        std::vector<uint8_t> exact(static_cast<size_t>(m.length));
        MsgBuffer e;
        // The buffer has exactly the length found with the large one, so a writer that asks for
        // spare room sets overflowed.
        MSG_InitBuffer(&e, exact.data(), m.length);
        MSG_PutEntityDelta(&e, 0, &o, &n, false);
        EXPECT_EQ(e.overflowed, 0) << field.name;
        EXPECT_EQ(memcmp(exact.data(), big, exact.size()), 0) << field.name;
        tried++;
    }
    // Guards against an empty test: if the filters above let too few rows through, the loop would
    // pass without checking anything.
    EXPECT_GT(tried, 8);
}

// Every kind at the ends of its range, and the float kinds across their forms
// (zero of either sign, integral or not, NaN, huge), after a zero and a
// non-zero base: the reader's value is the one the kind carries, bit for bit.
TEST_F(DeltaTest, EveryKindRoundTripsAtItsLimits)
{
    const int time = 1000000;
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Cases sit on both sides of each limit. For example {-97, 0, time - 255} is the last short
    // time and time - 256 the first full one; {7, 127, 128} checks masking to 0, and {-16, 7,
    // 65535} checks that the sign is extended to -1.
    struct Case
    {
        int kind;
        int32_t o;
        int32_t n;
    } cases[] = {
        {32, 0, INT_MIN}, {32, INT_MIN, INT_MAX}, {32, -1, 0}, {32, 5, -1},
        {1, 0, 1}, {1, 1, 0}, {7, 0, 127}, {7, 127, 128}, {10, 0, 1023}, {24, 0, 0xFFFFFF}, {24, 1, 0x1000000},
        {-8, 0, -128}, {-8, -128, 127}, {-8, 0, -1}, {-16, 0, -32768}, {-16, -32768, 32767}, {-16, 7, 65535},
        {0, W(5.0f), W(-0.0f)}, {0, W(-0.0f), W(0.0f)}, {0, 0, W(4095.0f)}, {0, 0, W(-4096.0f)},
        {0, W(4095.0f), W(-4096.0f)}, {0, W(-4096.5f), W(5.0f)}, {0, W(4095.9f), W(-3.0f)}, {0, W(1.5f), W(2.0f)},
        {0, W(2.0f), W(2.5f)}, {0, W(1e30f), W(3.0f)}, {0, W(3.0f), W(1e30f)}, {0, W(nan), W(1.0f)},
        {0, W(1.0f), W(nan)}, {0, W(1.0f), W(inf)}, {0, W(-inf), W(-2.0f)}, {0, W(1e-40f), W(7.0f)},
        {-99, 0, W(-0.0f)}, {-99, 0, W(2047.0f)}, {-99, 0, W(-2048.0f)}, {-99, 0, W(2048.0f)}, {-99, W(5.0f), 0},
        {-99, W(3000.0f), W(1.0f)}, {-99, W(nan), W(1.0f)},
        {-88, 0, W(nan)}, {-88, W(1.0f), W(-0.0f)}, {-88, W(inf), W(-inf)},
        {-98, 0, 1 << 23}, {-98, 0, 0xFFFFFF}, {-98, 0x800000, 0}, {-98, 0, INT_MIN}, {-98, INT_MIN, 0},
        {-97, 0, time}, {-97, 0, time - 255}, {-97, 0, time - 256}, {-97, 0, time + 1}, {-97, 0, INT_MIN},
        {-97, 0, INT_MAX},
        {-96, 5, 0}, {-96, 0, 1022}, {-96, 0, 1023}, {-96, 0, 1}, {-96, 0, 1021},
        {-95, 0, 12700}, {-95, 0, 12799}, {-95, 500, 99}, {-95, 0, -150},
        {-94, 0, 255}, {-94, 0, 256}, {-93, 7, 0},
        {-92, 0, W(63.0f)}, {-92, 0, W(-64.0f)}, {-92, 0, W(64.0f)}, {-91, 0, W(-65.0f)}, {-90, W(1.0f), W(63.5f)},
        {-92, W(-30000.0f), W(30000.0f)},
        {-87, 0, W(359.99f)}, {-87, 0, W(-0.001f)}, {-87, W(180.0f), W(-180.0f)}, {-87, 0, W(nan)},
        {-100, W(90.0f), 0}, {-100, 0, W(-90.0f)}, {-100, 0, W(720.0f)},
        {-86, 0, W(1.4f)}, {-86, 0, W(4.5f)}, {-86, 0, W(4.6f)},
        {-85, static_cast<int32_t>(0xFF112233u), 0x00112233}, {-85, 0x00112233, static_cast<int32_t>(0xFF112233u)},
        {-85, static_cast<int32_t>(0x80112233u), 0x00112233}, {-85, static_cast<int32_t>(0xFF112233u), static_cast<int32_t>(0xFF112234u)},
    };
    for (const Case &c : cases)
    {
        // Runs each case with a change bit and, under hint 2, without one. An unchanged value is
        // then also sent, and must decode in its coded form.
        for (const uint8_t hint : {uint8_t(0), uint8_t(2)})
        {
            const NetField field = {"limit", 0, c.kind, hint};
            uint8_t buffer[32];
            MsgBuffer msg;
            MSG_InitBuffer(&msg, buffer, sizeof(buffer));
            MSG_PutFieldDelta(&msg, time, &c.o, &c.n, &field, false);
            RefWriter ref;
            RefField(ref, time, field, &c.o, &c.n, false);
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + msg.length), ref.bytes) << c.kind << " " << c.o << " " << c.n;
            Rewind(&msg);
            // A start value that none of the cases uses: if the reader left the word alone, the
            // comparison would fail.
            int32_t got = 0x5A5A5A5A;
            MSG_GetFieldDelta(&msg, time, &c.o, &got, &field, false, false);
            EXPECT_EQ(msg.overflowed, 0) << c.kind;
            EXPECT_EQ(msg.readPos, msg.length) << c.kind << " " << c.o << " " << c.n;
            const bool unchanged = hint != 2 && RefUnchanged(c.kind, c.o, c.n);
            // Positions need their own branch since ExpectedDecoded returns them unrounded, while
            // the wire carries 63.5 as 64. The four exact kinds are compared as words, because a
            // NaN is not equal to itself as a float.
            if (unchanged)
                EXPECT_EQ(got, c.o) << c.kind << " " << c.o << " " << c.n;
            else if (c.kind >= -92 && c.kind <= -90)
                EXPECT_EQ(F(got), static_cast<float>(Rnd(F(c.n)))) << c.kind << " " << F(c.n);
            else if (c.kind == 0 || c.kind == -99 || c.kind == -88 || c.kind == -97)
                EXPECT_EQ(got, c.n) << c.kind << " " << c.o << " " << c.n;  // bit for bit, NaN and -0 too
            else
                EXPECT_EQ(got, ExpectedDecoded(time, c.kind, c.o, c.n)) << c.kind << " " << c.o << " " << c.n;
        }
    }
}

// Random bytes fed to every reader, as a hostile peer would send them: no
// read leaves the message (the read position stays within the data), and a
// reader that ran off the end says so.
TEST_F(DeltaTest, HostileBytesStayInsideTheMessage)
{
    // Random bytes are poured into the readers over a fixed seed. What they decode hardly matters;
    // the test checks that numbers stay in range and that the read position stays within the data.
    Rng rng{2027};
    std::unique_ptr<PlayerState> oldPs(new PlayerState());
    std::unique_ptr<PlayerState> newPs(new PlayerState());
    RandomPlayerState(rng, oldPs.get(), 1000);
    std::vector<uint8_t> bytes;
    for (int round = 0; round < 3000; round++)
    {
        bytes.resize(static_cast<size_t>(rng.Range(0, 160)));
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(rng.Next());
        // Mostly-zero tails reach deeper into the coders than noise does.
        if (round % 3 == 0)
            for (size_t i = bytes.size() / 2; i < bytes.size(); i++)
                bytes[i] = 0;
        MsgBuffer msg;
        MSG_InitBuffer(&msg, bytes.data(), static_cast<int>(bytes.size()));
        // The bytes were not written through the coder, so the length has to be set by hand before
        // the readers see any data.
        msg.length = static_cast<int>(bytes.size());
        // The reader is chosen by round % 4 and the zeroed tails by round % 3, so over twelve
        // rounds each reader gets both sorts of input.
        switch (round % 4)
        {
        case 0:
            MSG_GetPlayerStateDelta(&msg, 1000, oldPs.get(), newPs.get(), round % 8 == 0);
            break;
        case 1:
        {
            // An entity list as the client reads it.
            msg.lastEntityRef = -1;
            EntityState base = {}, got;
            for (int n = 0; n < 40 && !msg.overflowed && msg.readPos < msg.length; n++)
            {
                const int number = MSG_GetEntityNumber(&msg, GENTITYNUM_BITS);
                // After an overflow the number means nothing, so it is not passed on as an entity
                // to decode.
                if (msg.overflowed)
                    break;
                ASSERT_GE(number, 0);
                ASSERT_LT(number, MAX_GENTITIES);
                MSG_GetEntityStateDelta(&msg, 1000, &base, &got, number);
                if (!msg.overflowed)
                {
                    // The record either kept the number from the message or was removed and
                    // carries the marker.
                    ASSERT_TRUE(got.number == number || got.number == ENTITYNUM_NONE);
                }
            }
            break;
        }
        case 2:
        {
            msg.lastEntityRef = -1;
            ArchivedEntity base = {}, got;
            MSG_GetArchivedEntityDelta(&msg, 1000, &base, &got);
            ClientState cbase = {}, cgot;
            const int number = MSG_GetEntityNumber(&msg, CLIENTNUM_BITS);
            // Not guarded by the overflow flag: the number must be in range even if the data ended
            // before it, since it is handed on below.
            ASSERT_GE(number, 0);
            ASSERT_LT(number, 64);
            MSG_GetRecordDelta(&msg, number, 1000, &cbase, &cgot, CLIENT_STATE_FIELD_COUNT, clientStateFields);
            break;
        }
        default:
        {
            // Every field kind read at whatever the bytes say.
            for (const TableCase &t : AllTables())
            {
                std::vector<uint8_t> o(t.recordSize), n(t.recordSize);
                // Stops at the first overflow and codes every third row against zero, so both ways
                // of reading a row see random data.
                for (int i = 0; i < t.count && !msg.overflowed; i++)
                    MSG_GetFieldDelta(&msg, 1000, o.data(), n.data(), &t.fields[i], false, i % 3 == 0);
            }
            break;
        }
        }
        ASSERT_LE(msg.readPos, msg.length) << "round " << round;
        ASSERT_LE(msg.bitPos, msg.length * 8) << "round " << round;
    }
}

// The player-state delta for a client that does not predict, written plainly
// from the wire rules: every section's order, widths and masks are pinned,
// not only their round trip.
void RefPlayerState(RefWriter &w, int time, const PlayerState &o, const PlayerState &n)
{
    w.Bit(1);  // no prediction to trust
    // Rows of kind -87 count as changed even if equal, so the row count reaches at least the last
    // of them. The other rows follow the usual change test.
    auto rowChanged = [&](const NetField &f) {
        return f.bits == -87 || !RefUnchanged(f.bits, Word(&o, f.offset), Word(&n, f.offset));
    };
    int lc = 0;
    for (int i = 0; i < PLAYER_STATE_FIELD_COUNT; i++)
        if (rowChanged(playerStateFields[i]))
            lc = i + 1;
    w.Bits(static_cast<uint32_t>(lc), 8);
    for (int i = 0; i < lc; i++)
    {
        const NetField &f = playerStateFields[i];
        if (f.changeHints != 2 && !rowChanged(f))
            w.Bit(0);
        else
            RefField(w, time, f, &o, &n, false);
    }
    // Stats go as a 5-bit mask followed by the plain values of the stats that changed. If stats[1]
    // alone changed, the mask is 2 and one 16-bit value follows.
    int statMask = 0;
    for (int i = 0; i < 5; i++)
        if (o.stats[i] != n.stats[i])
            statMask |= 1 << i;
    w.Bit(statMask ? 1 : 0);
    if (statMask)
    {
        w.Bits(static_cast<uint32_t>(statMask), 5);
        for (int i = 0; i < 3; i++)
            if (statMask & (1 << i))
                w.Int16(static_cast<uint32_t>(n.stats[i]));
        if (statMask & 8)
            w.Bits(static_cast<uint32_t>(n.stats[3]), 6);
        if (statMask & 16)
            w.Byte(static_cast<uint32_t>(n.stats[4]));
    }
    // Sends an array in blocks of 16: one bit for the block and, if it changed, a 16-bit mask and
    // the new values. A change in slot 100 alone leaves six 0 bits, then a 1, the mask 0x10 and
    // one value.
    auto blocks = [&](const int *ov, const int *nv, int count) {
        for (int b = 0; b < count; b++)
        {
            uint32_t mask = 0;
            for (int i = 0; i < 16; i++)
                if (ov[b * 16 + i] != nv[b * 16 + i])
                    mask |= 1u << i;
            w.Bit(mask ? 1 : 0);
            if (!mask)
                continue;
            w.Int16(mask);
            for (int i = 0; i < 16; i++)
                if (mask & (1u << i))
                    w.Int16(static_cast<uint32_t>(nv[b * 16 + i]));
        }
    };
    // Ammo has one bit in front of its four blocks, so unchanged ammo costs a single bit. The
    // clips further down have no such bit and cost eight when nothing changed.
    bool ammo = false;
    for (int i = 0; i < 64; i++)
        ammo |= o.ammo[i] != n.ammo[i];
    w.Bit(ammo ? 1 : 0);
    if (ammo)
        blocks(o.ammo, n.ammo, 4);
    blocks(o.ammoclip, n.ammoclip, 8);
    const bool objectives = memcmp(o.objectives, n.objectives, sizeof(o.objectives)) != 0;
    w.Bit(objectives ? 1 : 0);
    if (objectives)
        for (int j = 0; j < MAX_OBJECTIVES; j++)
        {
            // Once the section is sent, the state goes out for every objective, changed or not,
            // and outside the rows. The bit after the rows' test covers the rows alone.
            w.Bits(static_cast<uint32_t>(n.objectives[j].state), 3);
            bool changed = false;
            for (int i = 0; i < OBJECTIVE_FIELD_COUNT; i++)
                changed |= !RefUnchanged(objectiveFields[i].bits, Word(&o.objectives[j], objectiveFields[i].offset),
                                         Word(&n.objectives[j], objectiveFields[i].offset));
            w.Bit(changed ? 1 : 0);
            // There is no row count here: when something changed, all rows follow, at least one
            // bit each for those with a change bit.
            if (changed)
                for (int i = 0; i < OBJECTIVE_FIELD_COUNT; i++)
                    RefField(w, time, objectiveFields[i], &o.objectives[j], &n.objectives[j], false);
        }
    const bool hud = memcmp(&o.hud, &n.hud, sizeof(o.hud)) != 0;
    w.Bit(hud ? 1 : 0);
    // Archival elements come before current ones. The arrays decay to pointers in the pairs, so
    // the lists are not copied.
    if (hud)
        for (const auto &lists : {std::make_pair(o.hud.archival, n.hud.archival), std::make_pair(o.hud.current, n.hud.current)})
        {
            int count = 0;
            while (count < 31 && lists.second[count].type != 0)
                count++;
            w.Bits(static_cast<uint32_t>(count), 5);
            for (int e = 0; e < count; e++)
            {
                // Unlike the row count of other records, this is the index of the last changed
                // row. An element without changes therefore still sends row 0, and the largest
                // valid index is one less than the number of rows.
                int last = 0;
                for (int i = 0; i < HUDELEM_FIELD_COUNT; i++)
                    if (!RefUnchanged(hudElemFields[i].bits, Word(&lists.first[e], hudElemFields[i].offset),
                                      Word(&lists.second[e], hudElemFields[i].offset)))
                        last = i;
                w.Bits(static_cast<uint32_t>(last), 6);
                for (int i = 0; i <= last; i++)
                    RefField(w, time, hudElemFields[i], &lists.first[e], &lists.second[e], false);
            }
        }
    // One differing byte sends the whole array as plain bytes; there is no mask.
    const bool models = memcmp(o.weaponModels, n.weaponModels, sizeof(o.weaponModels)) != 0;
    w.Bit(models ? 1 : 0);
    if (models)
        for (uint8_t m : n.weaponModels)
            w.Byte(m);
}

// Compares the coder's bytes with RefPlayerState. A round trip alone would miss a section whose
// order or width had changed in the writer and the reader alike.
TEST_F(DeltaTest, PlayerStateMatchesThePlainWriter)
{
    Rng rng{43};
    const int time = 60000;
    PlayerStateSnapInfo snap = {};
    // RefPlayerState describes just this path, so the coder must be held to it.
    snap.noPrediction = 1;
    std::vector<uint8_t> buffer(65536);
    for (int round = 0; round < 40; round++)
    {
        std::unique_ptr<PlayerPair> pair(new PlayerPair);
        RandomPlayerState(rng, &pair->oldState, time);
        pair->newState = pair->oldState;
        if (round % 4 == 0)
            RandomPlayerState(rng, &pair->newState, time);
        else
        {
            Mutate(rng, &pair->newState, playerStateFields, PLAYER_STATE_FIELD_COUNT, time);
            // The sections change on different rounds, so their flags turn up in many
            // combinations. Flipping the lowest bit keeps a stat, and below an objective's state,
            // within its width.
            if (round % 2)
                pair->newState.stats[rng.Range(0, 4)] ^= 1;
            if (round % 3 == 0)
                pair->newState.ammo[rng.Range(0, 63)] += 1;
            if (round % 5 == 0)
                pair->newState.ammoclip[rng.Range(0, 127)] += 1;
            if (round % 7 == 0)
                pair->newState.objectives[rng.Range(0, 15)].state ^= 1;
            if (round % 3 == 1)
                pair->newState.hud.current[0].type = 0;  // the list ends at once
        }
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer.data(), static_cast<int>(buffer.size()));
        MSG_PutPlayerStateDelta(&msg, &snap, time, &pair->oldState, &pair->newState);
        ASSERT_EQ(msg.overflowed, 0);
        RefWriter ref;
        RefPlayerState(ref, time, pair->oldState, pair->newState);
        ASSERT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + msg.length), ref.bytes) << "round " << round;
    }
}

// ---- Snapshot chains ----------------------------------------------------------------------------
//
// The server codes each snapshot against its own exact copy of the last one,
// the client decodes against the copy it decoded: over a long run of frames
// the client's copy must stay the server's copy as the coding quantises it
// (positions rounded, angles on their 16-bit grid, the lossy kinds reduced),
// with no drift from fractional server values.

float Fraction(Rng &rng) { return static_cast<float>(rng.Range(0, 99)) / 100.0f; }

// The next frame's value of one field: mostly unchanged, else a step or a jump.
int32_t EvolveWord(Rng &rng, int kind, int32_t previous, int time)
{
    if (rng.Range(0, 1) == 0)
        return previous;
    switch (kind)
    {
    case -92:
    case -91:
    case -90:
    {
        const float c = testCentre[kind + 92];
        // One move in eight is a jump that mostly needs the 16-bit form. The others step by up to
        // about 100, which crosses the 64 limit of the 7-bit form.
        if (rng.Range(0, 7) == 0)
            return W(c + static_cast<float>(rng.Range(-30000, 30000)) + Fraction(rng));
        float next = F(previous) + static_cast<float>(rng.Range(-100, 100)) + Fraction(rng);
        // Pulls a value that wandered too far back to the centre, since an offset beyond 16 bits
        // would wrap and arrive somewhere else.
        if (std::fabs(next - c) > 30000.0f)
            next = c;
        return W(next);
    }
    case -87:
    case -100:
        if (kind == -100 && rng.Range(0, 5) == 0)
            return 0;
        // Up to two full turns either way and off the 16-bit grid, so these angles do lose
        // precision on the wire.
        return W(static_cast<float>(rng.Range(-72000, 72000)) / 100.0f + Fraction(rng) / 7.0f);
    case 0:
    case -99:
    {
        const int pick = rng.Range(0, 5);
        if (pick == 0)
            return rng.Range(0, 1) ? W(-0.0f) : 0;
        if (pick < 3)
            return W(static_cast<float>(rng.Range(-5000, 5000)));
        // The added 0.005 keeps the fraction between about 0.005 and 0.995, so the value is not
        // whole and takes the 32-bit form.
        return W(static_cast<float>(rng.Range(-5000, 5000)) + Fraction(rng) + 0.005f);
    }
    case -88:
        return W(static_cast<float>(rng.Range(-100000, 100000)) / 3.0f);
    case -97:
        return rng.Range(0, 3) ? time - rng.Range(0, 300) : static_cast<int32_t>(rng.Next());
    case -98:
        // Two out of three changes flip one bit and use the index form. Bits and values stay in
        // the low 24, which the longer form can carry.
        return rng.Range(0, 2) ? (previous ^ (1 << rng.Range(0, 23))) : static_cast<int32_t>(rng.Next() & 0xFFFFFF);
    case -96: return rng.Range(0, 1023);
    case -86: return W(static_cast<float>(rng.Range(-3, 40)) / 10.0f + 1.4f + Fraction(rng) / 20.0f);
    case -85:
        // Alphas on the 8-step grid: the coding keeps them exactly.
        return static_cast<int32_t>((rng.Next() & 0xFFFFFF) | static_cast<uint32_t>(rng.Range(0, 31) * 8) << 24);
    default: return RandomExactWord(rng, kind, time);
    }
}

// The field as the receiver must hold it once the sender's value is coded.
void ExpectQuantised(int kind, int32_t sent, int32_t held, int time, const char *what, const char *name)
{
    if (kind == -87 || kind == -100)
    {
        // Compares codes rather than floats: the held angle was rebuilt from a code and need not
        // equal the sent one, but it must code to the same step.
        if (kind == -100 && sent == 0)
            ASSERT_EQ(held, 0) << what << " " << name;
        else
            ASSERT_EQ(AngleCode(F(held)), AngleCode(F(sent))) << what << " " << name << " sent " << F(sent);
        return;
    }
    if (kind >= -92 && kind <= -90)
    {
        ASSERT_EQ(F(held), static_cast<float>(Rnd(F(sent)))) << what << " " << name << " sent " << F(sent);
        return;
    }
    // A font scale is never 0 once set: a 0 is the empty start, never sent.
    if (kind == -86 && sent == 0)
    {
        ASSERT_EQ(held, 0) << what << " " << name;
        return;
    }
    // A base of 0 is enough although the wire used another: within the ranges EvolveWord keeps to,
    // the result does not depend on it. Kind -98 stays in 24 bits, and the top byte of kind -85 is
    // a multiple of 8, so it cannot be 255.
    ASSERT_EQ(held, ExpectedDecoded(time, kind, 0, sent)) << what << " " << name << " sent " << sent;
}

void ExpectRecordQuantised(const void *sent, const void *held, const NetField *table, int count, int time,
                           const char *what, bool skipViewAngles = false)
{
    for (int r = 0; r < count; r++)
    {
        // A predicting client is not sent the rows of kind -87, so there is nothing to compare
        // them with.
        if (skipViewAngles && table[r].bits == -87)
            continue;
        ExpectQuantised(table[r].bits, Word(sent, table[r].offset), Word(held, table[r].offset), time, what,
                        table[r].name);
    }
}

// Runs each row through EvolveWord from its present value. Rows that must keep a given value, such
// as the entity type, have to be restored by the caller.
void EvolveRecord(Rng &rng, void *record, const NetField *table, int count, int time)
{
    for (int r = 0; r < count; r++)
    {
        int32_t w = Word(record, table[r].offset);
        w = EvolveWord(rng, table[r].bits, w, time);
        memcpy(static_cast<uint8_t *>(record) + table[r].offset, &w, 4);
    }
}

TEST_F(DeltaTest, EntityChainsStayInStep)
{
    Rng rng{91};
    constexpr int COUNT = 10;
    // The types are fixed for the whole run, as old and new record must share a table. The last
    // entry is past ET_EVENTS and so uses the events table.
    const int kinds[COUNT] = {ET_GENERAL, ET_PLAYER, ET_PLAYER_CORPSE, ET_ITEM, ET_MISSILE,
                              ET_SCRIPTMOVER, ET_HELICOPTER, ET_PLANE, ET_VEHICLE, ET_EVENTS + 7};
    EntityState server[COUNT] = {};
    EntityState client[COUNT] = {};
    for (int i = 0; i < COUNT; i++)
    {
        server[i].number = 3 + i * 9;
        server[i].eType = kinds[i];
    }
    std::vector<uint8_t> buffer(32768);
    int time = 100000;
    // The server's exact copy of the last frame; the client has just the coded one. They stay in
    // step because changes are judged after rounding: 10.2 to 10.4 is not sent and the client's 10
    // still holds, while 10.4 to 10.6 goes as a step of 1.
    EntityState previous[COUNT];
    for (int i = 0; i < COUNT; i++)
        previous[i] = EntityState{};   // the first frame goes against the empty baseline
    for (int frame = 0; frame < 300; frame++, time += 50)
    {
        for (int i = 0; i < COUNT; i++)
        {
            const NetFieldList *list = MSG_GetEntityTypeNetFields(kinds[i]);
            EvolveRecord(rng, &server[i], list->fields, list->count, time);
            server[i].eType = kinds[i];
        }
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer.data(), static_cast<int>(buffer.size()));
        msg.lastEntityRef = -1;
        // The first frame is forced, so each entity gets a record. Later an unchanged one is left
        // out, and the client keeps what it had.
        for (int i = 0; i < COUNT; i++)
            MSG_PutEntityDelta(&msg, time, &previous[i], &server[i], frame == 0);
        ASSERT_EQ(msg.overflowed, 0);

        Rewind(&msg);
        msg.lastEntityRef = -1;
        while (msg.readPos < msg.length)
        {
            const int number = MSG_GetEntityNumber(&msg, 10);
            ASSERT_EQ(msg.overflowed, 0) << frame;
            int i = 0;
            while (i < COUNT && server[i].number != number)
                i++;
            ASSERT_LT(i, COUNT) << "frame " << frame << " number " << number;
            EntityState decoded;
            ASSERT_FALSE(MSG_GetEntityStateDelta(&msg, time, &client[i], &decoded, number));
            ASSERT_EQ(msg.overflowed, 0) << frame;
            // Decoded into a separate record and stored afterwards, so the base is not overwritten
            // while it is being read.
            client[i] = decoded;
        }
        for (int i = 0; i < COUNT; i++)
        {
            const NetFieldList *list = MSG_GetEntityTypeNetFields(kinds[i]);
            ExpectRecordQuantised(&server[i], &client[i], list->fields, list->count, time,
                                  ("frame " + std::to_string(frame)).c_str());
            // The ASSERT inside the helper leaves just the helper. Without this test the loop
            // would go on and report the same fault for the remaining frames.
            if (::testing::Test::HasFatalFailure())
                return;
            // Moved on only after the check, and with the exact values, fractions included.
            previous[i] = server[i];
        }
    }
}

void EvolvePlayerState(Rng &rng, PlayerState *ps, int time)
{
    EvolveRecord(rng, ps, playerStateFields, PLAYER_STATE_FIELD_COUNT, time);
    // Evolving the rows may have put a random number here, so it goes back to the "none" marker.
    ps->viewlocked_entNum = ENTITYNUM_NONE;
    if (rng.Range(0, 2) == 0)
        ps->stats[rng.Range(0, 2)] = rng.Range(-32768, 32767);
    if (rng.Range(0, 3) == 0)
        ps->stats[3] = rng.Range(0, 63);
    if (rng.Range(0, 3) == 0)
        ps->stats[4] = rng.Range(0, 255);
    for (int k = rng.Range(0, 3); k > 0; k--)
        ps->ammo[rng.Range(0, 63)] = rng.Range(-32768, 32767);
    for (int k = rng.Range(0, 3); k > 0; k--)
        ps->ammoclip[rng.Range(0, 127)] = rng.Range(-32768, 32767);
    if (rng.Range(0, 4) == 0)
    {
        ObjectiveState &o = ps->objectives[rng.Range(0, MAX_OBJECTIVES - 1)];
        EvolveRecord(rng, &o, objectiveFields, OBJECTIVE_FIELD_COUNT, time);
        o.state = rng.Range(0, 7);
    }
    for (hudelem *list : {ps->hud.archival, ps->hud.current})
    {
        int count = 0;
        while (count < 31 && list[count].type != 0)
            count++;
        if (rng.Range(0, 5) == 0)
        {
            // Elements come and go at the end of the list.
            const int wanted = rng.Range(0, 31);
            // Elements past the new end are cleared in full, not just their type: the test
            // compares all 31 slots, and the receiver clears those it is not sent.
            for (int e = wanted; e < 31; e++)
                memset(&list[e], 0, sizeof(list[e]));
            for (int e = count; e < wanted; e++)
                list[e].type = rng.Range(1, 15);
            count = wanted;
        }
        for (int e = 0; e < count; e++)
        {
            if (rng.Range(0, 3))
                continue;
            EvolveRecord(rng, &list[e], hudElemFields, HUDELEM_FIELD_COUNT, time);
            if (list[e].type == 0)
                list[e].type = 1;
            // The type is cut to four bits, which can turn a value such as 16 into 0. As 0 would
            // end the list early, it is replaced once more.
            list[e].type &= 15;
            if (list[e].type == 0)
                list[e].type = 2;
        }
    }
    if (rng.Range(0, 9) == 0)
        ps->weaponModels[rng.Range(0, 127)] = static_cast<uint8_t>(rng.Next());
}

// Runs 300 frames of a changing state, each coded against the last, for a receiver without
// prediction and for one whose prediction is not trusted. A small error would be carried into the
// next frame and show up there.
TEST_F(DeltaTest, PlayerStateChainsStayInStep)
{
    struct Mode
    {
        const char *what;
        int noPrediction;
        bool tracksPrediction;
    } modes[] = {
        {"server archive", 1, false},
        {"client off its prediction", 0, true},
    };
    std::vector<uint8_t> buffer(131072);
    for (const Mode &mode : modes)
    {
        // Seeded again for each mode, so both see the same frames.
        Rng rng{57};
        std::unique_ptr<PlayerState> server(new PlayerState());
        std::unique_ptr<PlayerState> previous(new PlayerState());
        std::unique_ptr<PlayerState> client(new PlayerState());
        std::unique_ptr<PlayerState> decoded(new PlayerState());
        PlayerStateSnapInfo snap = {};
        snap.noPrediction = mode.noPrediction;
        int time = 50000;
        for (int frame = 0; frame < 300; frame++, time += 50)
        {
            EvolvePlayerState(rng, server.get(), time);
            MsgBuffer msg;
            MSG_InitBuffer(&msg, buffer.data(), static_cast<int>(buffer.size()));
            // The first frame has no base and passes null on both sides. After that the server
            // uses its exact state and the client the state it decoded.
            MSG_PutPlayerStateDelta(&msg, &snap, time, frame ? previous.get() : nullptr, server.get());
            ASSERT_EQ(msg.overflowed, 0);
            Rewind(&msg);
            MSG_GetPlayerStateDelta(&msg, time, frame ? client.get() : nullptr, decoded.get(), mode.tracksPrediction);
            ASSERT_EQ(msg.overflowed, 0) << mode.what << " frame " << frame;
            ASSERT_EQ(msg.readPos, msg.length) << mode.what << " frame " << frame;
            *client = *decoded;
            *previous = *server;

            const std::string what = std::string(mode.what) + " frame " + std::to_string(frame);
            // A predicting client turns its own view: the server leaves the angles out.
            ExpectRecordQuantised(server.get(), client.get(), playerStateFields, PLAYER_STATE_FIELD_COUNT, time,
                                  what.c_str(), !mode.noPrediction);
            // Stats, ammo, clips and models go as plain values that fit their width, so they must
            // match exactly.
            ASSERT_EQ(memcmp(client->stats, server->stats, sizeof(server->stats)), 0) << what;
            ASSERT_EQ(memcmp(client->ammo, server->ammo, 64 * sizeof(int)), 0) << what;
            ASSERT_EQ(memcmp(client->ammoclip, server->ammoclip, sizeof(server->ammoclip)), 0) << what;
            ASSERT_EQ(memcmp(client->weaponModels, server->weaponModels, sizeof(server->weaponModels)), 0) << what;
            for (int o = 0; o < MAX_OBJECTIVES; o++)
            {
                ASSERT_EQ(client->objectives[o].state, server->objectives[o].state) << what;
                ExpectRecordQuantised(&server->objectives[o], &client->objectives[o], objectiveFields,
                                      OBJECTIVE_FIELD_COUNT, time, what.c_str());
            }
            for (int pass = 0; pass < 2; pass++)
            {
                const hudelem *s = pass ? server->hud.current : server->hud.archival;
                const hudelem *c = pass ? client->hud.current : client->hud.archival;
                // Covers all 31 slots, used or not, so an element left over from a longer list
                // would be found.
                for (int e = 0; e < 31; e++)
                    ExpectRecordQuantised(&s[e], &c[e], hudElemFields, HUDELEM_FIELD_COUNT, time,
                                          (what + " hud " + std::to_string(pass) + "." + std::to_string(e)).c_str());
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// ---- Hostile input ----------------------------------------------------------------------------

TEST_F(DeltaTest, OutOfRangeCountsAreRejected)
{
    struct Case
    {
        // Each case pairs a writer that lays down a malformed start of a message with the reader
        // that must refuse it. The first cases use values far out of range, the later ones the
        // first value past the limit.
        const char *what;
        void (*write)(MsgBuffer *);
        void (*read)(MsgBuffer *);
    } cases[] = {
        {"entity lc above its table",
         [](MsgBuffer *m) { MSG_PutZeroBit(m); MSG_PutOneBit(m); MSG_PutBits(m, 63, 6); MSG_PutOneBit(m); MSG_PutOneBit(m); MSG_PutByte(m, ET_HELICOPTER); },
         [](MsgBuffer *m) { EntityState o = {}, n; MSG_GetEntityStateDelta(m, 0, &o, &n, 1); }},
        {"record lc above its rows",
         [](MsgBuffer *m) { MSG_PutZeroBit(m); MSG_PutOneBit(m); MSG_PutBits(m, 31, 5); },
         [](MsgBuffer *m) { ClientState o = {}, n; MSG_GetRecordDelta(m, 1, 0, &o, &n, CLIENT_STATE_FIELD_COUNT, clientStateFields); }},
        {"player-state lc above 141",
         [](MsgBuffer *m) { MSG_PutOneBit(m); MSG_PutBits(m, 200, 8); },
         [](MsgBuffer *m) { static PlayerState o, n; MSG_GetPlayerStateDelta(m, 0, &o, &n, true); }},
        {"hud row index above 39",
         [](MsgBuffer *m) {
             MSG_PutOneBit(m); MSG_PutBits(m, 0, 8);                  // prediction bit, lc 0
             MSG_PutZeroBit(m); MSG_PutZeroBit(m);                    // stats, ammo
             for (int i = 0; i < 8; i++) MSG_PutZeroBit(m);           // clips
             MSG_PutZeroBit(m);                                       // objectives
             // Announces the hud section and one element, then a last row index of 63 where 39 is
             // the highest.
             MSG_PutOneBit(m); MSG_PutBits(m, 1, 5); MSG_PutBits(m, 63, 6);
         },
         [](MsgBuffer *m) { static PlayerState o, n; MSG_GetPlayerStateDelta(m, 0, &o, &n, true); }},
        {"entity lc one above its table",
         [](MsgBuffer *m) {
             MSG_PutZeroBit(m); MSG_PutOneBit(m);
             // One more than the table's 58 rows gives 59, which still fits the 6-bit count, so
             // the reader has to find the error by comparing with the table.
             MSG_PutBits(m, MSG_GetEntityTypeNetFields(ET_HELICOPTER)->count + 1, 6);
             // The first row, written out: changed, not zero, then the type. The reader needs it
             // to learn which table limits the count.
             MSG_PutOneBit(m); MSG_PutOneBit(m); MSG_PutByte(m, ET_HELICOPTER);
         },
         [](MsgBuffer *m) { EntityState o = {}, n; MSG_GetEntityStateDelta(m, 0, &o, &n, 1); }},
        {"record lc one above its rows",
         [](MsgBuffer *m) { MSG_PutZeroBit(m); MSG_PutOneBit(m); MSG_PutBits(m, CLIENT_STATE_FIELD_COUNT + 1, 5); },
         [](MsgBuffer *m) { ClientState o = {}, n; MSG_GetRecordDelta(m, 1, 0, &o, &n, CLIENT_STATE_FIELD_COUNT, clientStateFields); }},
        {"player-state lc 142",
         [](MsgBuffer *m) { MSG_PutOneBit(m); MSG_PutBits(m, PLAYER_STATE_FIELD_COUNT + 1, 8); },
         [](MsgBuffer *m) { static PlayerState o, n; MSG_GetPlayerStateDelta(m, 0, &o, &n, true); }},
        {"hud row index 40",
         [](MsgBuffer *m) {
             MSG_PutOneBit(m); MSG_PutBits(m, 0, 8);
             MSG_PutZeroBit(m); MSG_PutZeroBit(m);
             for (int i = 0; i < 8; i++) MSG_PutZeroBit(m);
             MSG_PutZeroBit(m);
             // The field is an index, so the number of rows is itself the first invalid value.
             MSG_PutOneBit(m); MSG_PutBits(m, 1, 5); MSG_PutBits(m, HUDELEM_FIELD_COUNT, 6);
         },
         [](MsgBuffer *m) { static PlayerState o, n; MSG_GetPlayerStateDelta(m, 0, &o, &n, true); }},
        {"entity number below 0",
         [](MsgBuffer *m) { MSG_PutZeroBit(m); MSG_PutZeroBit(m); MSG_PutBits(m, 0, 4); },
         [](MsgBuffer *m) { m->lastEntityRef = -1; MSG_GetEntityNumber(m, 10); }},
        {"entity number past 1023",
         [](MsgBuffer *m) { MSG_PutZeroBit(m); MSG_PutZeroBit(m); MSG_PutBits(m, 15, 4); },
         [](MsgBuffer *m) { m->lastEntityRef = 1020; MSG_GetEntityNumber(m, 10); }},
        {"client number past 63",
         [](MsgBuffer *m) { MSG_PutOneBit(m); },
         [](MsgBuffer *m) { m->lastEntityRef = 63; MSG_GetEntityNumber(m, 6); }},
    };
    for (const Case &c : cases)
    {
        uint8_t buffer[256];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        c.write(&msg);
        // Zero bytes follow, so that only the check can stop the read, not
        // the end of the data.
        const uint8_t zeros[64] = {};
        MSG_PutData(&msg, zeros, sizeof(zeros));
        // Makes sure the writer did not set the flag, so the final check can credit it to the
        // reader.
        ASSERT_EQ(msg.overflowed, 0) << c.what;
        Rewind(&msg);
        c.read(&msg);
        EXPECT_EQ(msg.overflowed, 1) << c.what;
    }
}

} // namespace
