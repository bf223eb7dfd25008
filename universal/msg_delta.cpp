// Delta coding of the networked records: each field is coded against the copy
// the receiver already has, in the form its table row's kind selects. Every
// reader makes exactly its writer's bit and byte operations, and checks every
// count, index and number it reads before using it.

#include "universal/net_fields.h"

#include "player/bg_public.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstring>

// ---- Module state -------------------------------------------------------------

static float writeCentre[3];
// Long-form position values are decoded against this centre. Nothing in the position coding sends
// it, so it has to equal the centre the writer held for the same record.
static float readCentre[3];
// Null until MSG_SetSentViewStateLookup is called. MSG_GetPlayerStateDelta treats null like a
// lookup that found nothing and falls back to the old record's values.
static SentViewStateLookup sentViewStateLookup;

// The centre is module state, not part of a message: it must be set before position rows are coded
// and stays in force for later messages until the next call.
void MSG_SetWriteCentre(const float centre[3])
{
    writeCentre[0] = centre[0];
    writeCentre[1] = centre[1];
    writeCentre[2] = centre[2];
}

// Must be called with the writer's centre before a record with position rows is read; with another
// centre the short steps still decode, but the 16-bit form gives wrong coordinates.
void MSG_SetReadCentre(const float centre[3])
{
    readCentre[0] = centre[0];
    readCentre[1] = centre[1];
    readCentre[2] = centre[2];
}

void MSG_GetReadCentre(float centre[3])
{
    centre[0] = readCentre[0];
    centre[1] = readCentre[1];
    centre[2] = readCentre[2];
}

void MSG_SetSentViewStateLookup(SentViewStateLookup lookup)
{
    sentViewStateLookup = lookup;
}

// Debug dvars belong to the net start-up and the client; they may not exist
// (a dedicated server has no "cl_shownet"). Records are never freed, so a found
// pointer stays valid.
static int DebugDvarInt(const Dvar **cache, const char *name)
{
    // Only a successful lookup is cached. While the dvar is missing each call searches again, so
    // one registered later is still picked up.
    if (!*cache)
    {
        if (!Dvar_IsInitialized())
            return 0;
        *cache = Dvar_LookupByName(name);
        if (!*cache)
            return 0;
    }
    // The value is read afresh on each call, so a change made at run time takes effect with the
    // next record. Types not handled below read as 0, which leaves the debug output off.
    const Dvar *dvar = *cache;
    if (dvar->type == DVAR_TYPE_BOOL)
        return dvar->current.enabled ? 1 : 0;
    if (dvar->type == DVAR_TYPE_INT || dvar->type == DVAR_TYPE_ENUM)
        return dvar->current.integer;
    if (dvar->type == DVAR_TYPE_FLOAT)
        return static_cast<int>(dvar->current.value);
    return 0;
}

static int ShowNet()
{
    static const Dvar *dvar;
    return DebugDvarInt(&dvar, "cl_shownet");
}

static bool PrintEntityNums()
{
    static const Dvar *dvar;
    return DebugDvarInt(&dvar, "msg_printEntityNums") != 0;
}

static bool DumpEnts()
{
    static const Dvar *dvar;
    return DebugDvarInt(&dvar, "msg_dumpEnts") != 0;
}

// ---- Words, rounding, bit counts ------------------------------------------------

static inline int32_t GetWord(const void *record, int offset)
{
    // A field is handled as the raw 32-bit pattern at its byte offset, whatever its declared type.
    // Going through memcpy avoids reading a float through an integer pointer, which the language
    // does not allow.
    int32_t w;
    memcpy(&w, static_cast<const uint8_t *>(record) + offset, 4);
    return w;
}

static inline void SetWord(void *record, int offset, int32_t w)
{
    memcpy(static_cast<uint8_t *>(record) + offset, &w, 4);
}

static inline float WordToFloat(int32_t w)
{
    float f;
    memcpy(&f, &w, 4);
    return f;
}

static inline int32_t FloatToWord(float f)
{
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// Values beyond this magnitude (and NaN) never fit any short form; clamping them
// keeps every conversion defined.
constexpr double DELTA_VALUE_LIMIT = 1e12;
// 2^41 is about 2.2e12, above DELTA_VALUE_LIMIT, so no converted value can equal it. Adding a bias
// of 4096 or 2048 keeps it far outside the short ranges, so range tests fail without a separate
// check.
constexpr int64_t DELTA_OUT_OF_RANGE = int64_t(1) << 41;

// Nearest integer, exact halves up.
static inline int64_t RoundHalfUp(float x)
{
    // Widening to double first keeps the added 0.5 exact for ordinary coordinates. 2.5 gives 3 and
    // -2.5 gives -2, so halves move the same way on both sides of zero.
    const double d = std::floor(static_cast<double>(x) + 0.5);
    // The test is written as a negated "inside" check because each comparison with NaN is false;
    // NaN therefore lands here instead of reaching the integer cast, where it would be undefined.
    if (!(d > -DELTA_VALUE_LIMIT && d < DELTA_VALUE_LIMIT))
        return DELTA_OUT_OF_RANGE;
    return static_cast<int64_t>(d);
}

// Truncation toward zero.
static inline int64_t Truncate(double x)
{
    if (!(x > -DELTA_VALUE_LIMIT && x < DELTA_VALUE_LIMIT))
        return DELTA_OUT_OF_RANGE;
    return static_cast<int64_t>(x);
}

static inline bool IsIntegral(float x)
{
    // The finite test is needed because floor(infinity) equals infinity, which would otherwise
    // pass for a whole number.
    return std::isfinite(x) && std::floor(x) == x;
}

// Bits needed to hold n (the width in which a row count goes out).
static int BitWidth(int n)
{
    // 5 gives 3, 63 gives 6, 64 gives 7 and 0 gives 0. Adding rows to a table can therefore widen
    // the count on the wire, and writer and reader must be built with the same table.
    int bits = 0;
    while (n > 0)
    {
        bits++;
        n >>= 1;
    }
    return bits;
}

// Bits of the stream so far: whole bytes less the free bits of the bit byte.
static int StreamBits(const MsgBuffer *msg)
{
    // With length 3 and bitPos 18, two bits of the open byte are used and six are free, so the
    // stream holds 24 - 6 = 18 bits. Callers subtract two such readings to get the size of one
    // record.
    const int free = (msg->bitPos & 7) ? 8 - (msg->bitPos & 7) : 0;
    return msg->length * 8 - free;
}

static inline int SignExtend(int value, int bits)
{
    // Width 32 needs no extension, and 1u << 32 below would be undefined.
    if (bits >= 32)
        return value;
    // Flipping the sign bit and subtracting it extends the sign without a branch: for 4 bits, 15 ^
    // 8 = 7 and 7 - 8 = -1, while 5 ^ 8 = 13 and 13 - 8 = 5.
    const uint32_t m = 1u << (bits - 1);
    const uint32_t v = static_cast<uint32_t>(value) & ((1u << bits) - 1);
    return static_cast<int>((v ^ m) - m);
}

// ---- Field change test ----------------------------------------------------------

// True when the receiver's copy need not change: equal words, or equal after
// the quantisation of the angle, division and position kinds.
static bool FieldUnchanged(int bits, int32_t oldWord, int32_t newWord)
{
    // Identical patterns settle any kind. The switch below concerns words that differ but may
    // still mean the same thing once coded.
    if (oldWord == newWord)
        return true;
    switch (bits)
    {
    case NETF_ANGLE16_ZERO:
    case NETF_ANGLE16:
        // Angles that map to one 16-bit code are equal to the receiver: 0 and 360 degrees, for
        // example, share a code, so the change is not worth a field.
        return MSG_AngleToCode16(WordToFloat(oldWord)) == MSG_AngleToCode16(WordToFloat(newWord));
    case NETF_DIV100:
        // Only whole hundreds are sent, so 250 and 299 both count as 2 and no change goes out; 299
        // to 300 does.
        return oldWord / 100 == newWord / 100;
    case NETF_POS_X:
    case NETF_POS_Y:
    case NETF_POS_Z:
        // Positions are compared in whole units, the resolution in which they are sent: 10.2 to
        // 10.4 is no change, 10.4 to 10.6 is one.
        return RoundHalfUp(WordToFloat(oldWord)) == RoundHalfUp(WordToFloat(newWord));
    default:
        return false;
    }
}

// ---- Value coding of one field (after its change bit) ----------------------------

static void PutIntegerValue(MsgBuffer *msg, int width, int32_t oldWord, int32_t newWord)
{
    // Zero costs a single bit whatever the old value was; other values go out as a 1 bit and the
    // XOR with the old word.
    if (newWord == 0)
    {
        MSG_PutZeroBit(msg);
        return;
    }
    MSG_PutOneBit(msg);
    uint32_t v = static_cast<uint32_t>(newWord ^ oldWord);
    // The odd bits go first so that the rest is whole bytes. Width 10 sends 2 bits and one byte,
    // width 16 no loose bits and two bytes. GetIntegerValue depends on this split, because bits
    // and bytes land in different places of the stream.
    const int lowBits = width & 7;
    if (lowBits)
    {
        MSG_PutBits(msg, static_cast<int>(v), lowBits);
        v >>= lowBits;
    }
    for (int sent = lowBits; sent < width; sent += 8)
    {
        MSG_PutByte(msg, static_cast<int>(v & 0xFF));
        v >>= 8;
    }
}

// Undoes PutIntegerValue: with old 5 and new 6 the stream carries 5 ^ 6 = 3, and 5 ^ 3 gives 6
// again. Bits of the old word above the width are masked off and never reach the result.
static int32_t GetIntegerValue(MsgBuffer *msg, int width, int32_t oldWord)
{
    // A failed read gives -1, which is not 1, so a message that ends here yields 0 rather than a
    // value made from missing data.
    if (MSG_GetBit(msg) != 1)
        return 0;
    const int lowBits = width & 7;
    uint32_t v = 0;
    int got = 0;
    if (lowBits)
    {
        v = static_cast<uint32_t>(MSG_GetBits(msg, lowBits));
        got = lowBits;
    }
    for (; got < width; got += 8)
        v |= static_cast<uint32_t>(MSG_GetByte(msg) & 0xFF) << got;
    // Width 32 is split off because shifting a 32-bit one by 32 is undefined. The mask also trims
    // the sign bits left when MSG_GetBits fails with -1.
    const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    v &= mask;
    return static_cast<int32_t>((static_cast<uint32_t>(oldWord) & mask) ^ v);
}

// Kinds 0, -89 and -99 share one shape: an optional zero bit, then a short
// integral form of smallBits bits (4 or 5 bits and a byte) around bias, or the
// 32-bit XOR of the patterns.
struct FloatForm
{
    int bias;       // 4096 or 2048
    int lowBits;    // bits before the byte: 5 or 4
};

// Chooses between 1 + 8 + lowBits bits and 33 bits. The short form needs both values inside the
// biased range, since the XOR of the two is what travels: the 13-bit form covers -4096..4095, the
// 12-bit form -2048..2047.
static void PutFloatShortOrFull(MsgBuffer *msg, const FloatForm &form, int32_t oldWord, int32_t newWord)
{
    const float newValue = WordToFloat(newWord);
    const float oldValue = WordToFloat(oldWord);
    const int64_t range = int64_t(form.bias) * 2;
    // Negative zero is kept out of the short form: it would go through an integer and come back as
    // plain zero, losing the sign bit.
    if (IsIntegral(newValue) && !(newValue == 0.0f && std::signbit(newValue)))
    {
        const int64_t tn = Truncate(newValue) + form.bias;
        // The old value may have a fraction; it is cut toward zero here and in GetFloatShortOrFull
        // alike, so both sides XOR with the same integer. Only the new value has to be whole.
        const int64_t to = Truncate(oldValue) + form.bias;
        if (tn >= 0 && tn < range && to >= 0 && to < range)
        {
            // With bias 4096, old 0 and new 100 give 4096 ^ 4196 = 100. The low five bits (4) go
            // out as bits and the rest (3) as a byte, and the reader joins them as 4 | 3 << 5 =
            // 100.
            const int v = static_cast<int>(to ^ tn);
            MSG_PutZeroBit(msg);
            MSG_PutBits(msg, v, form.lowBits);
            MSG_PutByte(msg, v >> form.lowBits);
            return;
        }
    }
    MSG_PutOneBit(msg);
    // XORing the patterns loses nothing, so fractions, large values, infinities and NaN arrive bit
    // for bit, provided the receiver holds the same old word.
    MSG_PutInt32(msg, newWord ^ oldWord);
}

// Returns the new word; *isInteger tells which form came (for the prints).
static int32_t GetFloatShortOrFull(MsgBuffer *msg, const FloatForm &form, int32_t oldWord, bool *isInteger)
{
    if (MSG_GetBit(msg) == 0)
    {
        *isInteger = true;
        int v = MSG_GetBits(msg, form.lowBits);
        v |= (MSG_GetByte(msg) & 0xFF) << form.lowBits;
        // Must stay the same conversion as in PutFloatShortOrFull. Rounding instead of truncating
        // here would break decoding whenever the old value has a fraction.
        const int64_t to = Truncate(WordToFloat(oldWord)) + form.bias;
        const int64_t value = (to ^ static_cast<int64_t>(v)) - form.bias;
        return FloatToWord(static_cast<float>(value));
    }
    *isInteger = false;
    return MSG_GetInt32(msg) ^ oldWord;
}

static const FloatForm floatForm13 = {4096, 5};
static const FloatForm floatForm12 = {2048, 4};

// Whole-unit form of a centre coordinate, used by writer and reader alike so that equal centres
// give equal offsets. A NaN or out-of-range centre counts as 0.
static inline int CentreOffset(const float *centre, int axis)
{
    const int64_t c = Truncate(static_cast<double>(centre[axis]) + 0.5);
    return c == DELTA_OUT_OF_RANGE ? 0 : static_cast<int>(c);
}

static void PutPositionValue(MsgBuffer *msg, int axis, int32_t oldWord, int32_t newWord)
{
    const int64_t ro = RoundHalfUp(WordToFloat(oldWord));
    const int64_t rn = RoundHalfUp(WordToFloat(newWord));
    const int64_t d = rn - ro;
    // Small moves take 8 bits in all: a 0 bit and the step shifted by 64 into 0..127, so -64 goes
    // out as 0 and 63 as 127.
    if (d >= -64 && d <= 63)
    {
        MSG_PutZeroBit(msg);
        MSG_PutBits(msg, static_cast<int>(d + 64), 7);
        return;
    }
    const int64_t c = CentreOffset(writeCentre, axis);
    // Both positions are taken relative to the centre and shifted by 32768 to lie in 16 bits. With
    // old 1000, new 2000 and centre 900 this is 32868 ^ 33868 = 1064; GetPositionValue XORs 1064
    // with 32868 and takes the bias and centre off to reach 2000.
    const int64_t v = ((ro - c + 32768) ^ (rn - c + 32768)) & 0xFFFF;
    MSG_PutOneBit(msg);
    MSG_PutBits(msg, static_cast<int>(v), 16);
}

static int32_t GetPositionValue(MsgBuffer *msg, int axis, int32_t oldWord)
{
    const float oldValue = WordToFloat(oldWord);
    if (MSG_GetBit(msg) == 0)
    {
        const int d = MSG_GetBits(msg, 7) - 64;
        // The step is added to the stored float as it stands, fraction included, and the sum still
        // rounds to the sender's rounded value: old 10.25 and new 13.6 round to 10 and 14, the
        // step is 4, and 14.25 rounds to 14.
        return FloatToWord(oldValue + static_cast<float>(d));
    }
    const int64_t v = MSG_GetBits(msg, 16) & 0xFFFF;
    const int64_t c = CentreOffset(readCentre, axis);
    const int64_t base = Truncate(oldValue) - c + 32768;
    return FloatToWord(static_cast<float>((v ^ base) + c - 32768));
}

// The 5-bit code counts tenths above this base, so it covers scales from 1.4 to 4.5. Scale 2.0 is
// sent as 6 and read back as 6 / 10 + 1.4.
constexpr float FONTSCALE_BASE = 1.4f;
constexpr int FONTSCALE_BITS = 5;

static void PutFontScale(MsgBuffer *msg, int32_t newWord)
{
    const double scaled = (static_cast<double>(WordToFloat(newWord)) - static_cast<double>(FONTSCALE_BASE)) * 10.0;
    double r = std::floor(scaled + 0.5);
    // Scales outside the 5-bit range are clamped, never wrapped into another scale.
    if (!(r >= 0.0))
        r = 0.0;
    // 31 is the largest code five bits hold. The negated test before this has already turned NaN
    // and scales under the base into 0, so the cast below is defined.
    if (r > (1 << FONTSCALE_BITS) - 1)
        r = (1 << FONTSCALE_BITS) - 1;
    MSG_PutBits(msg, static_cast<int>(r), FONTSCALE_BITS);
}

static void PutColor(MsgBuffer *msg, int32_t oldWord, int32_t newWord)
{
    const uint32_t o = static_cast<uint32_t>(oldWord);
    const uint32_t n = static_cast<uint32_t>(newWord);
    const bool sameRgb = (o & 0xFFFFFF) == (n & 0xFFFFFF);
    const uint32_t oa = o >> 24;
    const uint32_t na = n >> 24;
    // A full switch between alpha 255 and 0 with the colour kept, such as an element shown or
    // hidden, costs one bit. It is limited to exactly these two alphas because the reader has just
    // the toggle to work with.
    if (sameRgb && ((oa == 255 && na == 0) || (oa == 0 && na == 255)))
    {
        MSG_PutOneBit(msg);
        return;
    }
    MSG_PutZeroBit(msg);
    if (sameRgb)
    {
        MSG_PutOneBit(msg);
    }
    else
    {
        MSG_PutZeroBit(msg);
        // The three colour bytes go out lowest first; GetColor puts them back at shifts 0, 8 and
        // 16.
        MSG_PutByte(msg, static_cast<int>(n & 0xFF));
        MSG_PutByte(msg, static_cast<int>((n >> 8) & 0xFF));
        MSG_PutByte(msg, static_cast<int>((n >> 16) & 0xFF));
    }
    // Alpha keeps its top five bits: 200 goes as 25 and comes back as 200, while 255 goes as 31
    // and comes back as 248. The receiver's alpha can thus lie up to 7 below the sender's.
    MSG_PutBits(msg, static_cast<int>(na >> 3), 5);
}

static int32_t GetColor(MsgBuffer *msg, int32_t oldWord)
{
    uint32_t o = static_cast<uint32_t>(oldWord);
    if (MSG_GetBit(msg) == 1)
    {
        // Tests for non-zero, not for 255, since an opaque colour that came through the 5-bit form
        // is stored here as 248 and must still toggle to 0.
        const uint32_t alpha = (o >> 24) != 0 ? 0 : 255;
        return static_cast<int32_t>((o & 0xFFFFFF) | (alpha << 24));
    }
    uint32_t rgb = o & 0xFFFFFF;
    if (MSG_GetBit(msg) != 1)
    {
        // Each byte gets its own statement because the reads must happen in stream order; inside
        // one expression the language would leave that order open.
        const uint32_t r = static_cast<uint32_t>(MSG_GetByte(msg)) & 0xFF;
        const uint32_t g = static_cast<uint32_t>(MSG_GetByte(msg)) & 0xFF;
        const uint32_t b = static_cast<uint32_t>(MSG_GetByte(msg)) & 0xFF;
        rgb = r | (g << 8) | (b << 16);
    }
    const uint32_t alpha = (static_cast<uint32_t>(MSG_GetBits(msg, 5)) & 31) * 8;
    return static_cast<int32_t>(rgb | (alpha << 24));
}

// Writes the value part in the form chosen by the row's bits: positive is an unsigned width,
// negative above NETF_COLOR a signed width, the rest special kinds. GetValue has to mirror each
// branch bit for bit, so a change in one needs the same change in the other.
static void PutValue(MsgBuffer *msg, int time, const NetField *field, int32_t oldWord, int32_t newWord)
{
    const int bits = field->bits;
    if (bits > 0)
    {
        PutIntegerValue(msg, bits > 32 ? 32 : bits, oldWord, newWord);
        return;
    }
    // This runs before the switch, so a special kind numbered above NETF_COLOR would be taken for
    // a width. The sign changes nothing in the writing; it tells the reader to extend the sign.
    if (bits < 0 && bits > NETF_COLOR)
    {
        PutIntegerValue(msg, -bits > 32 ? 32 : -bits, oldWord, newWord);
        return;
    }
    switch (bits)
    {
    case NETF_FLOAT:
    {
        const float value = WordToFloat(newWord);
        // The comparison holds for both zeros, so a second bit carries the sign. Zero costs 2 bits
        // here, a whole number in the short range 15, and other values 34.
        if (value == 0.0f)
        {
            MSG_PutZeroBit(msg);
            if (std::signbit(value))
                MSG_PutOneBit(msg);
            else
                MSG_PutZeroBit(msg);
            return;
        }
        MSG_PutOneBit(msg);
        PutFloatShortOrFull(msg, floatForm13, oldWord, newWord);
        return;
    }
    case NETF_FLOAT32:
        MSG_PutInt32(msg, newWord ^ oldWord);
        return;
    case NETF_FLOAT_NOZERO:
        PutFloatShortOrFull(msg, floatForm13, oldWord, newWord);
        return;
    case NETF_FLOAT12:
        // This tests the pattern, not the value: negative zero is not caught here and goes on to
        // the full form, which preserves it.
        if (newWord == 0)
        {
            MSG_PutZeroBit(msg);
            return;
        }
        MSG_PutOneBit(msg);
        PutFloatShortOrFull(msg, floatForm12, oldWord, newWord);
        return;
    case NETF_EFLAGS:
    {
        const uint32_t x = static_cast<uint32_t>(oldWord ^ newWord);
        // x & (x - 1) clears the lowest set bit, so a zero result means exactly one flag flipped.
        // Then its index is enough: x = 8 sends 3. The x != 0 part also keeps __builtin_ctz away
        // from 0, for which it is undefined.
        if (x != 0 && (x & (x - 1)) == 0)
        {
            MSG_PutZeroBit(msg);
            MSG_PutBits(msg, __builtin_ctz(x), 5);
            return;
        }
        // The long form is absolute, not a difference: it carries the low 24 bits of the new word,
        // and the reader sets the upper eight to 0.
        MSG_PutOneBit(msg);
        MSG_PutByte(msg, newWord & 0xFF);
        MSG_PutByte(msg, (newWord >> 8) & 0xFF);
        MSG_PutByte(msg, (newWord >> 16) & 0xFF);
        return;
    }
    case NETF_TIME:
    {
        // Recent times go as their age: at time 10000 the value 9900 is sent as 100. The reader
        // subtracts from its own time argument, so both sides must pass the same one. The 64-bit
        // difference cannot overflow.
        const int64_t d = int64_t(time) - int64_t(newWord);
        if (d >= 0 && d <= 255)
        {
            MSG_PutZeroBit(msg);
            MSG_PutBits(msg, static_cast<int>(d), 8);
            return;
        }
        MSG_PutOneBit(msg);
        MSG_PutInt32(msg, newWord);
        return;
    }
    case NETF_GROUNDENT:
        // The two commonest-looking cases get short codes: ENTITYNUM_NONE - 1 takes one bit and 0
        // takes two. Another number takes two bits plus ten for the number itself, which covers
        // 0..1023.
        if (newWord == ENTITYNUM_NONE - 1)
        {
            MSG_PutOneBit(msg);
            return;
        }
        MSG_PutZeroBit(msg);
        if (newWord == 0)
        {
            MSG_PutOneBit(msg);
            return;
        }
        MSG_PutZeroBit(msg);
        MSG_PutBits(msg, newWord & 3, 2);
        MSG_PutByte(msg, (newWord >> 2) & 0xFF);
        return;
    case NETF_DIV100:
        // Seven bits hold 0..127 hundreds, so values from 0 to 12799 fit and arrive rounded down
        // to a hundred: 250 goes as 2 and is read as 200.
        MSG_PutBits(msg, newWord / 100, 7);
        return;
    case NETF_EVENT:
    case NETF_EVENTPARM:
        MSG_PutByte(msg, newWord & 0xFF);
        return;
    case NETF_POS_X:
        PutPositionValue(msg, 0, oldWord, newWord);
        return;
    case NETF_POS_Y:
        PutPositionValue(msg, 1, oldWord, newWord);
        return;
    case NETF_POS_Z:
        PutPositionValue(msg, 2, oldWord, newWord);
        return;
    case NETF_ANGLE16:
        MSG_PutAngle16(msg, WordToFloat(newWord));
        return;
    case NETF_ANGLE16_ZERO:
        // Tests the pattern against plain zero, which costs one bit; an angle of negative zero or
        // one that rounds to code 0 still sends the 16-bit code.
        if (newWord == 0)
        {
            MSG_PutZeroBit(msg);
            return;
        }
        MSG_PutOneBit(msg);
        MSG_PutAngle16(msg, WordToFloat(newWord));
        return;
    case NETF_FONTSCALE:
        PutFontScale(msg, newWord);
        return;
    case NETF_COLOR:
        PutColor(msg, oldWord, newWord);
        return;
    default:
        // Unknown kinds never appear in the built-in tables; the full word keeps
        // the stream symmetric if one ever does.
        MSG_PutInt32(msg, newWord);
        return;
    }
}

// How MSG_GetFieldDelta prints a decoded field. NONE marks kinds that are not printed, such as
// flags, times and colours.
enum ValuePrint
{
    VALUE_PRINT_NONE,
    VALUE_PRINT_INT,
    VALUE_PRINT_FLOAT,
};

// Returns the new word; the caller stores it. After the end of the message the reads give -1, so
// results used as an index or shift count are masked, and the caller learns of the failure from
// msg->overflowed, not from the return value.
static int32_t GetValue(MsgBuffer *msg, int time, const NetField *field, int32_t oldWord, ValuePrint *print)
{
    const int bits = field->bits;
    *print = VALUE_PRINT_NONE;
    if (bits > 0)
    {
        *print = VALUE_PRINT_INT;
        return GetIntegerValue(msg, bits > 32 ? 32 : bits, oldWord);
    }
    if (bits < 0 && bits > NETF_COLOR)
    {
        const int width = -bits > 32 ? 32 : -bits;
        *print = VALUE_PRINT_INT;
        // The integer coding returns the value cut to its width; for a 16-bit signed row, -1
        // arrives as 65535 and is turned back into -1 here.
        return SignExtend(GetIntegerValue(msg, width, oldWord), width);
    }
    bool isInteger = false;
    switch (bits)
    {
    case NETF_FLOAT:
        if (MSG_GetBit(msg) != 1)
            return MSG_GetBit(msg) == 1 ? FloatToWord(-0.0f) : 0;
        {
            const int32_t w = GetFloatShortOrFull(msg, floatForm13, oldWord, &isInteger);
            *print = isInteger ? VALUE_PRINT_INT : VALUE_PRINT_FLOAT;
            return w;
        }
    case NETF_FLOAT32:
        *print = VALUE_PRINT_FLOAT;
        return MSG_GetInt32(msg) ^ oldWord;
    case NETF_FLOAT_NOZERO:
    {
        const int32_t w = GetFloatShortOrFull(msg, floatForm13, oldWord, &isInteger);
        *print = isInteger ? VALUE_PRINT_INT : VALUE_PRINT_FLOAT;
        return w;
    }
    case NETF_FLOAT12:
        if (MSG_GetBit(msg) != 1)
            return 0;
        {
            const int32_t w = GetFloatShortOrFull(msg, floatForm12, oldWord, &isInteger);
            *print = isInteger ? VALUE_PRINT_INT : VALUE_PRINT_FLOAT;
            return w;
        }
    case NETF_EFLAGS:
        if (MSG_GetBit(msg) == 0)
        {
            // The mask matters for a message that ends here: -1 becomes 31, so the shift below
            // stays defined.
            const int index = MSG_GetBits(msg, 5) & 31;
            return static_cast<int32_t>(static_cast<uint32_t>(oldWord) ^ (1u << index));
        }
        else
        {
            const uint32_t b0 = static_cast<uint32_t>(MSG_GetByte(msg)) & 0xFF;
            const uint32_t b1 = static_cast<uint32_t>(MSG_GetByte(msg)) & 0xFF;
            const uint32_t b2 = static_cast<uint32_t>(MSG_GetByte(msg)) & 0xFF;
            return static_cast<int32_t>(b0 | (b1 << 8) | (b2 << 16));
        }
    case NETF_TIME:
        if (MSG_GetBit(msg) == 0)
            return static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(MSG_GetBits(msg, 8) & 0xFF));
        return MSG_GetInt32(msg);
    case NETF_GROUNDENT:
        if (MSG_GetBit(msg) == 1)
            return ENTITYNUM_NONE - 1;
        if (MSG_GetBit(msg) == 1)
            return 0;
        {
            // The two low bits are read before the byte because PutValue wrote them in that order.
            const int low = MSG_GetBits(msg, 2) & 3;
            const int high = MSG_GetByte(msg) & 0xFF;
            return low | (high << 2);
        }
    case NETF_DIV100:
        return (MSG_GetBits(msg, 7) & 0x7F) * 100;
    case NETF_EVENT:
    case NETF_EVENTPARM:
        return MSG_GetByte(msg) & 0xFF;
    case NETF_POS_X:
        *print = VALUE_PRINT_FLOAT;
        return GetPositionValue(msg, 0, oldWord);
    case NETF_POS_Y:
        *print = VALUE_PRINT_FLOAT;
        return GetPositionValue(msg, 1, oldWord);
    case NETF_POS_Z:
        *print = VALUE_PRINT_FLOAT;
        return GetPositionValue(msg, 2, oldWord);
    case NETF_ANGLE16:
        return FloatToWord(MSG_GetAngle16(msg));
    case NETF_ANGLE16_ZERO:
        if (MSG_GetBit(msg) != 1)
            return 0;
        return FloatToWord(MSG_GetAngle16(msg));
    case NETF_FONTSCALE:
        return FloatToWord(static_cast<float>(MSG_GetBits(msg, FONTSCALE_BITS) & 31) / 10.0f + FONTSCALE_BASE);
    case NETF_COLOR:
        return GetColor(msg, oldWord);
    default:
        return MSG_GetInt32(msg);
    }
}

// ---- One field --------------------------------------------------------------------

void MSG_PutFieldDelta(MsgBuffer *msg, int time, const void *oldRecord, const void *newRecord,
                       const NetField *field, bool againstZero)
{
    // Writes one row: a change bit unless the row is NETF_HINT_ALWAYS, then the value if changed.
    // With againstZero the caller has already decided that the row goes out, so the change bit is
    // 1 even for equal words and the value is coded against 0.
    const int32_t newWord = GetWord(newRecord, field->offset);
    const int32_t oldWord = againstZero || !oldRecord ? 0 : GetWord(oldRecord, field->offset);
    if (field->changeHints != NETF_HINT_ALWAYS)
    {
        if (!againstZero && FieldUnchanged(field->bits, oldWord, newWord))
        {
            MSG_PutZeroBit(msg);
            return;
        }
        MSG_PutOneBit(msg);
    }
    PutValue(msg, time, field, oldWord, newWord);
}

void MSG_GetFieldDelta(MsgBuffer *msg, int time, const void *oldRecord, void *newRecord, const NetField *field,
                       bool print, bool againstZero)
{
    // The old word is fetched before newRecord is written, so the two records may be the same
    // storage.
    const int32_t recordOld = oldRecord ? GetWord(oldRecord, field->offset) : 0;
    // The order of the two tests matters: a NETF_HINT_ALWAYS row has no change bit in the stream,
    // and reading one would shift everything after it.
    if (field->changeHints != NETF_HINT_ALWAYS && MSG_GetBit(msg) != 1)
    {
        // An unchanged field keeps the old record's word also when againstZero is set; that flag
        // affects just the base for decoding a value.
        SetWord(newRecord, field->offset, recordOld);
        return;
    }
    const int32_t oldWord = againstZero ? 0 : recordOld;
    ValuePrint kind;
    const int32_t value = GetValue(msg, time, field, oldWord, &kind);
    SetWord(newRecord, field->offset, value);
    if (print)
    {
        if (kind == VALUE_PRINT_INT)
        {
            // A short float form decoded against a huge stored value lies
            // past the int range: the print saturates it.
            const int shown = field->bits == NETF_FLOAT || field->bits == NETF_FLOAT_NOZERO || field->bits == NETF_FLOAT12
                                  ? Double_ToIntSaturated(WordToFloat(value))
                                  : value;
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s:%i ", field->name, shown);
        }
        else if (kind == VALUE_PRINT_FLOAT)
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s:%f ", field->name, static_cast<double>(WordToFloat(value)));
        }
    }
}

// One more than the index of the last row that changed (0 when none).
static int LastChangedRow(const void *oldRecord, const void *newRecord, const NetField *table, int rowCount)
{
    // Scanning from the end stops at the first difference found. Rows from the result onwards are
    // not sent at all, which means that a NETF_HINT_ALWAYS row goes out only if it lies below the
    // last changed one.
    for (int i = rowCount - 1; i >= 0; i--)
    {
        const NetField &field = table[i];
        const int32_t oldWord = oldRecord ? GetWord(oldRecord, field.offset) : 0;
        if (!FieldUnchanged(field.bits, oldWord, GetWord(newRecord, field.offset)))
            return i + 1;
    }
    return 0;
}

// ---- Entity and client numbers --------------------------------------------------------

void MSG_PutEntityNumber(MsgBuffer *msg, int number, int width)
{
    // Numbers are coded relative to the previous one on the message, so ascending order is
    // cheapest. After 5, number 6 takes one bit, number 12 takes 6 bits (two flags and step 7),
    // and number 3 goes in full because steps do not reach back.
    const int step = number - msg->lastEntityRef;
    if (step == 1)
    {
        MSG_PutOneBit(msg);
    }
    else
    {
        MSG_PutZeroBit(msg);
        if (width == GENTITYNUM_BITS)
        {
            // The 4-bit step only reaches forward; anything else goes in full.
            if (step >= 0 && step < 16)
            {
                MSG_PutZeroBit(msg);
                MSG_PutBits(msg, step, 4);
            }
            else
            {
                MSG_PutOneBit(msg);
                MSG_PutBits(msg, number, GENTITYNUM_BITS);
            }
        }
        else
        {
            MSG_PutBits(msg, number, width);
        }
    }
    // Set after each form, and the reader does the same; both sides must begin a message with the
    // same lastEntityRef. Entity and client numbers share it, so the order in which they are mixed
    // is part of the format.
    msg->lastEntityRef = number;
}

int MSG_GetEntityNumber(MsgBuffer *msg, int width)
{
    const bool print = PrintEntityNums();
    int number;
    if (MSG_GetBit(msg) == 1)
    {
        if (print)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "Entity num: 1 bit (inc)\n");
        number = msg->lastEntityRef + 1;
    }
    else if (width == GENTITYNUM_BITS && MSG_GetBit(msg) == 0)
    {
        if (print)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "Entity num: %i bits (delta)\n", 6);
        number = msg->lastEntityRef + (MSG_GetBits(msg, 4) & 15);
    }
    else
    {
        if (print)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "Entity num: %i bits (full)\n", width + 2);
        number = MSG_GetBits(msg, width);
    }
    // A number past the width's range (a step beyond 1023, or beyond the client
    // slots) cannot index anything the caller keeps.
    if (number < 0 || number >= (1 << width))
    {
        msg->overflowed = 1;
        number = 0;
    }
    msg->lastEntityRef = number;
    if (print)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Read entity num %i\n", number);
    return number;
}

// ---- Entities ---------------------------------------------------------------------------

static const char *const entityTypeNames[] = {
    "ET_GENERAL", "ET_PLAYER", "ET_PLAYER_CORPSE", "ET_ITEM", "ET_MISSILE", "ET_INVISIBLE",
    "ET_SCRIPTMOVER", "ET_SOUND_BLEND", "ET_FX", "ET_LOOP_FX", "ET_PRIMARY_LIGHT", "ET_MG42",
    "ET_HELICOPTER", "ET_PLANE", "ET_VEHICLE", "ET_VEHICLE_COLLMAP", "ET_VEHICLE_CORPSE", "ET_EVENTS",
};
static_assert(ARRAY_COUNT(entityTypeNames) == ET_EVENTS + 1, "a name for every entity kind");

// Kinds from ET_EVENTS upwards, and negative ones, share the last name, so a kind decoded from a
// message can be passed without a check.
const char *EntityTypeName(int eType)
{
    if (eType < 0 || eType >= ET_EVENTS)
        return entityTypeNames[ET_EVENTS];
    return entityTypeNames[eType];
}

// ---- Changed words of an entity state ---------------------------------------------

constexpr int ENTITY_WORDS = static_cast<int>(sizeof(EntityState) / 4);
// ChangedEntityWords returns one 64-bit mask. If the entity state grows beyond 64 words, the mask
// type and the bit scans over it have to change with it.
static_assert(ENTITY_WORDS <= 64, "one mask bit per word of an entity state");

// Per entity field table: the row coding each word of the state (-1: none),
// so the words that differ lead straight to the rows that may have changed.
// A table with a row off the word grid or two rows on one word is not
// indexed and takes the row walk.
struct EntityRowIndex
{
    bool usable;
    int8_t rowOfWord[ENTITY_WORDS];
};

// Returns the index for a kind's table, or null when the caller has to walk the rows. Requiring
// that the list is the very one indexed keeps row numbers from being applied to another table.
static const EntityRowIndex *EntityRows(int eType, const NetFieldList *list)
{
    struct Table
    {
        const NetFieldList *lists[ET_EVENTS + 1];
        EntityRowIndex index[ET_EVENTS + 1];
    };
    // Built once, on the first call; the language makes the initialisation of a local static
    // happen once even with several threads.
    static const Table table = [] {
        Table t = {};
        for (int kind = 0; kind <= ET_EVENTS; kind++)
        {
            const NetFieldList *l = MSG_GetEntityTypeNetFields(kind);
            EntityRowIndex &index = t.index[kind];
            t.lists[kind] = l;
            // Filling the bytes with 0xFF gives -1 in each int8_t entry, the mark for a word that
            // no row codes.
            memset(index.rowOfWord, -1, sizeof(index.rowOfWord));
            // Row numbers are stored in an int8_t, which holds up to 127.
            index.usable = l->count < 128;
            for (int row = 0; row < l->count && index.usable; row++)
            {
                const int offset = l->fields[row].offset;
                // Two rows on one word cannot be indexed, because the word leads to a single row
                // and a change in the other would be missed.
                if (offset < 0 || offset % 4 != 0 || offset / 4 >= ENTITY_WORDS || index.rowOfWord[offset / 4] >= 0)
                    index.usable = false;
                else
                    index.rowOfWord[offset / 4] = static_cast<int8_t>(row);
            }
        }
        return t;
    }();
    const int kind = eType < 0 || eType >= ET_EVENTS ? ET_EVENTS : eType;
    return table.lists[kind] == list && table.index[kind].usable ? &table.index[kind] : nullptr;
}

// Bit w set: word w of the two states differs.
static uint64_t ChangedEntityWords(const EntityState *a, const EntityState *b)
{
    // Settles the common unchanged state without building the mask.
    if (memcmp(a, b, sizeof(*a)) == 0)
        return 0;
    int32_t wa[ENTITY_WORDS];
    int32_t wb[ENTITY_WORDS];
    memcpy(wa, a, sizeof(wa));
    memcpy(wb, b, sizeof(wb));
    uint64_t changed = 0;
    for (int w = 0; w < ENTITY_WORDS; w++)
        changed |= static_cast<uint64_t>(wa[w] != wb[w]) << w;
    return changed;
}

// n (0..32) zero bits; bit by bit where a group's 4 bytes of room are not
// free, so the end of the buffer overflows where single bits would.
static void PutZeroBits(MsgBuffer *msg, int n)
{
    if (msg->maxsize - msg->length >= 4)
    {
        MSG_PutBits(msg, 0, n);
        return;
    }
    for (int i = 0; i < n; i++)
        MSG_PutZeroBit(msg);
}

// LastChangedRow over the rows of the changed words only.
static int LastChangedEntityRow(const EntityRowIndex *rows, uint64_t changed, const EntityState *oldState,
                                const EntityState *newState, const NetFieldList *list)
{
    int lc = 0;
    // Each pass takes the lowest set bit and then clears it, so the loop runs once per changed
    // word and not once per row.
    for (; changed; changed &= changed - 1)
    {
        const int word = __builtin_ctzll(changed);
        const int row = rows->rowOfWord[word];
        // Skips words no row codes (-1 is below the initial 0) and rows lower than one already
        // found. Words need not come in row order, so the maximum has to be tracked over all of
        // them.
        if (row < lc)
            continue;
        const NetField &field = list->fields[row];
        if (!FieldUnchanged(field.bits, GetWord(oldState, field.offset), GetWord(newState, field.offset)))
            lc = row + 1;
    }
    return lc;
}

// Returns the number of bits written. The record is the number, a remove bit, a changed bit, the
// row count and the rows up to the last changed one; a null newState writes just the number and a
// remove bit of 1.
int MSG_PutEntityDelta(MsgBuffer *msg, int time, const EntityState *oldState, const EntityState *newState, bool force)
{
    static const EntityState zeroState = {};
    if (!oldState)
        oldState = &zeroState;
    const int start = StreamBits(msg);
    if (!newState)
    {
        MSG_PutEntityNumber(msg, oldState->number, GENTITYNUM_BITS);
        MSG_PutOneBit(msg);
        const int shownet = ShowNet();
        if (shownet > 1 || shownet == -1)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "W|%3i: #%-3i remove\n", msg->length, oldState->number);
        return StreamBits(msg) - start;
    }
    const NetFieldList *list = MSG_GetEntityTypeNetFields(newState->eType);
    // Most entities of a snapshot did not change: one compare settles them.
    // Of the others only the rows of the words that differ are looked at.
    const EntityRowIndex *rows = EntityRows(newState->eType, list);
    const uint64_t changed = ChangedEntityWords(oldState, newState);
    int lc = 0;
    if (changed && rows)
        lc = LastChangedEntityRow(rows, changed, oldState, newState, list);
    else if (changed)
        lc = LastChangedRow(oldState, newState, list->fields, list->count);
    // This can happen although words differ: a position may have moved less than its rounding
    // shows, or the differing word has no row.
    if (lc == 0)
    {
        // Without force an unchanged entity leaves no trace in the stream, so the receiver must
        // keep its copy. With force it is named, followed by two 0 bits for "not removed" and
        // "nothing changed".
        if (!force)
            return 0;
        MSG_PutEntityNumber(msg, newState->number, GENTITYNUM_BITS);
        MSG_PutZeroBit(msg);
        MSG_PutZeroBit(msg);
        return StreamBits(msg) - start;
    }
    MSG_PutEntityNumber(msg, newState->number, GENTITYNUM_BITS);
    MSG_PutZeroBit(msg);
    MSG_PutOneBit(msg);
    MSG_PutBits(msg, lc, BitWidth(list->count));
    // An equal word is unchanged whatever the row's kind; a run of them is
    // one group of zero bits, the same stream as a bit each.
    int zeros = 0;
    for (int i = 0; i < lc; i++)
    {
        const NetField &field = list->fields[i];
        // Row offsets fall on whole words whenever rows is not null, so offset / 4 selects the
        // mask bit. NETF_HINT_ALWAYS rows are excluded because they have a value and no change
        // bit, even when their word is equal.
        if (rows && field.changeHints != NETF_HINT_ALWAYS && !((changed >> (field.offset / 4)) & 1))
        {
            // A single group holds at most 32 bits, so a longer run is written out in pieces.
            if (++zeros == 32)
            {
                PutZeroBits(msg, 32);
                zeros = 0;
            }
            continue;
        }
        // The pending zeros belong to earlier rows and must go out before this field, or the
        // reader would match bits to the wrong rows.
        PutZeroBits(msg, zeros);
        zeros = 0;
        MSG_PutFieldDelta(msg, time, oldState, newState, &field, false);
    }
    PutZeroBits(msg, zeros);
    return StreamBits(msg) - start;
}

// Reads what follows the entity number, which the caller has read and passes in. True means the
// entity was removed. False covers both success and a malformed message, so the caller must also
// check msg->overflowed.
bool MSG_GetEntityStateDelta(MsgBuffer *msg, int time, const EntityState *oldState, EntityState *newState, int number)
{
    static const EntityState zeroState = {};
    if (!oldState)
        oldState = &zeroState;
    if (number < 0 || number >= MAX_GENTITIES)
    {
        msg->overflowed = 1;
        return false;
    }
    const int shownet = ShowNet();
    const bool print = shownet >= 2 || shownet == -1;
    if (MSG_GetBit(msg) == 1)
    {
        if (print)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%3i: #%-3i remove\n", MSG_ReadCount(msg), number);
        memset(newState, 0, sizeof(*newState));
        // A removed entity is left zeroed with the number ENTITYNUM_NONE, so it cannot be mistaken
        // for entity 0.
        newState->number = ENTITYNUM_NONE;
        return true;
    }
    // When the state is decoded in place there is nothing to copy, and memcpy must not be given
    // overlapping storage.
    if (newState != oldState)
        memcpy(newState, oldState, sizeof(*newState));
    // The entity is the one the message names also when nothing of it changed:
    // an empty base (a baseline never sent, or one coded from the empty state)
    // holds 0.
    newState->number = number;
    if (MSG_GetBit(msg) != 1)
        return false;

    // The table is not known before eType has been decoded, so the width is fixed here. It equals
    // the writer's BitWidth(list->count) for tables of 32 to 63 rows; an entity table outside that
    // range would put the two sides out of step.
    const int lc = MSG_GetBits(msg, 6);
    if (print)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%3i: #%-3i ", MSG_ReadCount(msg), number);
    if (lc <= 0)
        return false;
    // Every entity table begins with eType, so the kind decides the table.
    const NetFieldList *general = MSG_GetEntityTypeNetFields(ET_GENERAL);
    MSG_GetFieldDelta(msg, time, oldState, newState, &general->fields[0], print, false);
    // Looked up from the eType just decoded, not the old one: an entity that changes kind is coded
    // with the rows of its new kind.
    const NetFieldList *list = MSG_GetEntityTypeNetFields(newState->eType);
    // Six bits can name up to 63 rows, so a smaller table needs this check before its rows are
    // indexed.
    if (lc > list->count)
    {
        msg->overflowed = 1;
        return false;
    }
    if (DumpEnts())
        Com_PrintChannel(CON_CHANNEL_CLIENT, "%3i: changed ent, eType %s\n", number,
                         BG_EntityTypeName(newState->eType));
    // Starts at 1 because row 0, eType, has already been consumed above.
    for (int i = 1; i < lc; i++)
        MSG_GetFieldDelta(msg, time, oldState, newState, &list->fields[i], print, false);
    if (print)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "\n");
    return false;
}

// ---- Generic numbered records --------------------------------------------------------------

int MSG_PutStructDelta(MsgBuffer *msg, int time, const void *oldRecord, const void *newRecord, bool force,
                       int rowCount, int numberWidth, const NetField *table, bool leadBit)
{
    // Layout: an optional lead bit, the number from word 0 of the record, a remove bit, a changed
    // bit, the row count and the rows. An unchanged record that is not forced writes nothing, not
    // even the lead bit, and returns 0.
    const int start = StreamBits(msg);
    if (!newRecord)
    {
        if (leadBit)
            MSG_PutOneBit(msg);
        // A removal is named by the old record's number, or by 0 when there is no old record
        // either.
        MSG_PutEntityNumber(msg, oldRecord ? GetWord(oldRecord, 0) : 0, numberWidth);
        MSG_PutOneBit(msg);
        return StreamBits(msg) - start;
    }
    // Records coded here are the number and one word per row: one compare
    // settles an unchanged one.
    const int lc = oldRecord && memcmp(oldRecord, newRecord, static_cast<size_t>(rowCount + 1) * 4) == 0
                       ? 0
                       : LastChangedRow(oldRecord, newRecord, table, rowCount);
    if (lc == 0 && !force)
        return 0;
    if (leadBit)
        MSG_PutOneBit(msg);
    MSG_PutEntityNumber(msg, GetWord(newRecord, 0), numberWidth);
    MSG_PutZeroBit(msg);
    if (lc == 0)
    {
        MSG_PutZeroBit(msg);
        return StreamBits(msg) - start;
    }
    MSG_PutOneBit(msg);
    MSG_PutBits(msg, lc, BitWidth(rowCount));
    for (int i = 0; i < lc; i++)
        MSG_PutFieldDelta(msg, time, oldRecord, newRecord, &table[i], false);
    return StreamBits(msg) - start;
}

// The caller has already consumed the lead bit, if there is one, and the number. True means
// removed; in that case newRecord is left untouched, unlike the entity reader, which clears its
// state.
bool MSG_GetRecordDelta(MsgBuffer *msg, int number, int time, const void *oldRecord, void *newRecord,
                        int rowCount, const NetField *table)
{
    // Records coded here are rowCount + 1 words: the number and one word per row.
    const size_t recordSize = static_cast<size_t>(rowCount + 1) * 4;
    const int shownet = ShowNet();
    const bool print = shownet >= 2 || shownet == -1;
    if (MSG_GetBit(msg) == 1)
    {
        if (print)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%3i: #%-3i remove\n", MSG_ReadCount(msg), number);
        return true;
    }
    if (newRecord != oldRecord)
    {
        if (oldRecord)
            memcpy(newRecord, oldRecord, recordSize);
        else
            memset(newRecord, 0, recordSize);
    }
    // The record is the one the message names also when nothing of it
    // changed: an empty base (a record new since the baseline) holds 0.
    SetWord(newRecord, 0, number);
    if (MSG_GetBit(msg) != 1)
        return false;
    const int lc = MSG_GetBits(msg, BitWidth(rowCount));
    // The count's width can express more than the table has: 5 rows need 3 bits, which reach 7.
    // The check keeps a bad count from indexing past the table.
    if (lc < 0 || lc > rowCount)
    {
        msg->overflowed = 1;
        return false;
    }
    if (print)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%3i: #%-3i ", MSG_ReadCount(msg), number);
    for (int i = 0; i < lc; i++)
        MSG_GetFieldDelta(msg, time, oldRecord, newRecord, &table[i], print, false);
    if (print && lc > 0)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "\n");
    return false;
}

int MSG_PutClientStateDelta(MsgBuffer *msg, int time, const ClientState *oldState, const ClientState *newState,
                            bool force)
{
    if (!newState)
    {
        const int start = StreamBits(msg);
        // The same three parts as a removal in MSG_PutStructDelta with a lead bit: 1, the client
        // number, 1.
        MSG_PutOneBit(msg);
        MSG_PutEntityNumber(msg, oldState ? oldState->clientIndex : 0, CLIENTNUM_BITS);
        MSG_PutOneBit(msg);
        return StreamBits(msg) - start;
    }
    return MSG_PutStructDelta(msg, time, oldState, newState, force, CLIENT_STATE_FIELD_COUNT, CLIENTNUM_BITS,
                              clientStateFields, true);
}

int MSG_PutArchivedEntityDelta(MsgBuffer *msg, int time, const ArchivedEntity *oldState,
                               const ArchivedEntity *newState)
{
    // Force is on and there is no lead bit, so an unchanged entity still writes its number and two
    // 0 bits. The reader can therefore take a number for each call.
    return MSG_PutStructDelta(msg, time, oldState, newState, true, ARCHIVED_ENTITY_FIELD_COUNT, GENTITYNUM_BITS,
                              archivedEntityFields, false);
}

bool MSG_GetArchivedEntityDelta(MsgBuffer *msg, int time, const ArchivedEntity *oldState, ArchivedEntity *newState)
{
    const int number = MSG_GetEntityNumber(msg, GENTITYNUM_BITS);
    // The flag stays set from an earlier failure too, so nothing is decoded from a message that
    // has already gone wrong.
    if (msg->overflowed)
        return false;
    return MSG_GetRecordDelta(msg, number, time, oldState, newState, ARCHIVED_ENTITY_FIELD_COUNT,
                              archivedEntityFields);
}

// ---- Player state ----------------------------------------------------------------------------

constexpr int PS_STAT_COUNT = MAX_PS_STATS;
constexpr int PS_AMMO_SENT = 64;          // ammo entries beyond 63 are not sent
constexpr int PS_AMMO_BLOCK = 16;         // entries per block mask
constexpr int PM_INTERMISSION_TYPE = 5;   // pm_type whose view angles always go out
// Squared distance: the client's prediction counts as right when it lies within 0.1 units of the
// server's origin.
constexpr float PREDICTION_TOLERANCE_SQ = 0.01f;

// True when the player-state row counts as changed for lc and sending.
static bool PlayerRowChanged(const NetField &field, const PlayerState *oldState, const PlayerState *newState,
                             bool predicts, int predictionBit)
{
    if (field.bits == NETF_ANGLE16)
    {
        // The view angles follow the client's own input unless the server
        // steers the view.
        return !predicts || (newState->otherFlags & 2) || ((oldState->eFlags ^ newState->eFlags) & 2) ||
               newState->viewlocked_entNum != ENTITYNUM_NONE || newState->pm_type == PM_INTERMISSION_TYPE;
    }
    // Predicted rows go out as a group. With a prediction bit of 0 none of them counts as changed,
    // as the receiver restores its own values; with 1 each does, even if its word is equal.
    if (field.changeHints == NETF_HINT_PREDICTED && predicts)
        return predictionBit == 1;
    return !FieldUnchanged(field.bits, GetWord(oldState, field.offset), GetWord(newState, field.offset));
}

// Each block of 16 entries is a 0 bit when unchanged, else a 1 bit, a 16-bit mask and the changed
// values. If entries 0 and 3 change, the mask is 9 and the block takes 1 + 16 + 2 * 16 = 49 bits.
static void PutAmmoBlocks(MsgBuffer *msg, const int *oldValues, const int *newValues, int blockCount)
{
    for (int block = 0; block < blockCount; block++)
    {
        const int *o = oldValues + block * PS_AMMO_BLOCK;
        const int *n = newValues + block * PS_AMMO_BLOCK;
        int mask = 0;
        for (int i = 0; i < PS_AMMO_BLOCK; i++)
        {
            if (o[i] != n[i])
                mask |= 1 << i;
        }
        if (!mask)
        {
            MSG_PutZeroBit(msg);
            continue;
        }
        MSG_PutOneBit(msg);
        MSG_PutInt16(msg, mask);
        for (int i = 0; i < PS_AMMO_BLOCK; i++)
        {
            // Values are sent whole, not as differences, in ascending entry order; GetAmmoBlocks
            // walks the mask the same way.
            if (mask & (1 << i))
                MSG_PutInt16(msg, n[i]);
        }
    }
}

// The array must already hold the old values, because entries without a mask bit are left as they
// are.
static void GetAmmoBlocks(MsgBuffer *msg, int *values, int blockCount)
{
    for (int block = 0; block < blockCount; block++)
    {
        if (MSG_GetBit(msg) != 1)
            continue;
        const int mask = MSG_GetInt16(msg) & 0xFFFF;
        int *v = values + block * PS_AMMO_BLOCK;
        for (int i = 0; i < PS_AMMO_BLOCK; i++)
        {
            if (mask & (1 << i))
                v[i] = MSG_GetInt16(msg);
        }
    }
}

static int HudElemCount(const hudelem *elems, int max)
{
    int count = 0;
    // The list ends at the first element of type 0; used elements after a gap are not counted and
    // so not sent.
    while (count < max && elems[count].type != 0)
        count++;
    return count;
}

static void PutHudElems(MsgBuffer *msg, int time, const hudelem *oldElems, const hudelem *newElems, int max)
{
    const int count = HudElemCount(newElems, max);
    MSG_PutBits(msg, count, 5);
    for (int e = 0; e < count; e++)
    {
        const int lc = LastChangedRow(&oldElems[e], &newElems[e], hudElemFields, HUDELEM_FIELD_COUNT);
        // The index of the last row is sent, not a count, so at least row 0 is coded for an
        // unchanged element, normally as a single change bit. The reader's loop includes lastRow
        // for the same reason.
        const int lastRow = lc > 0 ? lc - 1 : 0;
        MSG_PutBits(msg, lastRow, 6);
        for (int i = 0; i <= lastRow; i++)
            MSG_PutFieldDelta(msg, time, &oldElems[e], &newElems[e], &hudElemFields[i], false);
    }
}

static void GetHudElems(MsgBuffer *msg, int time, const hudelem *oldElems, hudelem *newElems, int max, bool print)
{
    const int count = MSG_GetBits(msg, 5);
    // Checked before elements are written: the 5-bit count reaches 31, and a count above max would
    // run past the array.
    if (count < 0 || count > max)
    {
        msg->overflowed = 1;
        return;
    }
    for (int e = 0; e < count; e++)
    {
        const int lastRow = MSG_GetBits(msg, 6);
        if (lastRow < 0 || lastRow >= HUDELEM_FIELD_COUNT)
        {
            msg->overflowed = 1;
            return;
        }
        for (int i = 0; i <= lastRow; i++)
            MSG_GetFieldDelta(msg, time, &oldElems[e], &newElems[e], &hudElemFields[i], print, false);
    }
    // newElems began as a copy of the old list, so elements beyond the new count must be cleared.
    // Going from 5 elements to 3 zeroes elements 3 and 4, and the loop stops at the first one
    // already empty.
    for (int e = count; e < max && newElems[e].type != 0; e++)
        memset(&newElems[e], 0, sizeof(newElems[e]));
}

void MSG_PutPlayerStateDelta(MsgBuffer *msg, const PlayerStateSnapInfo *snapInfo, int time,
                             const PlayerState *oldState, const PlayerState *newState)
{
    static const PlayerState zeroState = {};
    // Recorded before the null pointer is replaced by the zero state, because a prediction may be
    // trusted only when the receiver has an earlier state to build on.
    const bool hadOld = oldState != nullptr;
    if (!oldState)
        oldState = &zeroState;
    const bool predicts = !snapInfo->noPrediction;

    // 1. Prediction bit: 0 when the client's reported prediction matches.
    int predictionBit = 1;
    // The origins are comparable only for the same command time; with a different time the bit
    // stays 1 and the predicted rows are sent.
    if (predicts && hadOld && snapInfo->archiveEnabled && snapInfo->predictedCommandTime == newState->commandTime)
    {
        const float dx = newState->origin[0] - snapInfo->predictedOrigin[0];
        const float dy = newState->origin[1] - snapInfo->predictedOrigin[1];
        const float dz = newState->origin[2] - snapInfo->predictedOrigin[2];
        if (dx * dx + dy * dy + dz * dz <= PREDICTION_TOLERANCE_SQ)
            predictionBit = 0;
    }
    // Sent even when prediction is off, as 1, because the reader takes this bit unconditionally.
    MSG_PutBits(msg, predictionBit, 1);

    // 2. Rows up to the last changed one.
    bool changed[PLAYER_STATE_FIELD_COUNT];
    int lc = 0;
    for (int i = 0; i < PLAYER_STATE_FIELD_COUNT; i++)
    {
        // The decisions are kept in an array because lc has to be written before the first row.
        // View-angle rows may be marked although equal; MSG_PutFieldDelta then compares again and
        // writes a 0 bit, so the row still has exactly one change bit.
        changed[i] = PlayerRowChanged(playerStateFields[i], oldState, newState, predicts, predictionBit);
        if (changed[i])
            lc = i + 1;
    }
    MSG_PutBits(msg, lc, BitWidth(PLAYER_STATE_FIELD_COUNT));
    for (int i = 0; i < lc; i++)
    {
        const NetField &field = playerStateFields[i];
        // These rows have no change bit, so they must go through MSG_PutFieldDelta even when
        // changed[i] is false; a 0 bit here would be read as part of the value.
        if (field.changeHints == NETF_HINT_ALWAYS)
            MSG_PutFieldDelta(msg, time, oldState, newState, &field, false);
        else if (!changed[i])
            MSG_PutZeroBit(msg);
        else
            MSG_PutFieldDelta(msg, time, oldState, newState, &field,
                              field.changeHints == NETF_HINT_PREDICTED && predicts);
    }

    // 3. Stats.
    int statMask = 0;
    for (int i = 0; i < PS_STAT_COUNT; i++)
    {
        if (oldState->stats[i] != newState->stats[i])
            statMask |= 1 << i;
    }
    if (!statMask)
    {
        MSG_PutZeroBit(msg);
    }
    else
    {
        MSG_PutOneBit(msg);
        MSG_PutBits(msg, statMask, PS_STAT_COUNT);
        // The first three stats take 16 bits each, stat 3 takes 6 bits and stat 4 a byte. Stat 3
        // thus arrives as 0..63, and a new stat would need its own line here and in the reader.
        for (int i = 0; i < 3; i++)
        {
            if (statMask & (1 << i))
                MSG_PutInt16(msg, newState->stats[i]);
        }
        if (statMask & 8)
            MSG_PutBits(msg, newState->stats[3], 6);
        if (statMask & 16)
            MSG_PutByte(msg, newState->stats[4]);
    }

    // 4. Ammo (entries 0..63), with one section bit.
    bool ammoChanged = false;
    // The section bit makes unchanged ammo cost one bit instead of one per block. The clips below
    // have no such bit, so their blocks are written and read each time.
    for (int i = 0; i < PS_AMMO_SENT; i++)
        ammoChanged |= oldState->ammo[i] != newState->ammo[i];
    if (!ammoChanged)
    {
        MSG_PutZeroBit(msg);
    }
    else
    {
        MSG_PutOneBit(msg);
        PutAmmoBlocks(msg, oldState->ammo, newState->ammo, PS_AMMO_SENT / PS_AMMO_BLOCK);
    }

    // 5. Clips: blocks only.
    PutAmmoBlocks(msg, oldState->ammoclip, newState->ammoclip, MAX_PS_WEAPONS / PS_AMMO_BLOCK);

    // 6. Objectives.
    if (memcmp(oldState->objectives, newState->objectives, sizeof(newState->objectives)) == 0)
    {
        MSG_PutZeroBit(msg);
    }
    else
    {
        MSG_PutOneBit(msg);
        // One difference sends the whole list: an unchanged objective takes 4 bits, three for its
        // state and one for "no rows changed".
        for (int o = 0; o < MAX_OBJECTIVES; o++)
        {
            const ObjectiveState *oldObj = &oldState->objectives[o];
            const ObjectiveState *newObj = &newState->objectives[o];
            MSG_PutBits(msg, newObj->state, 3);
            if (LastChangedRow(oldObj, newObj, objectiveFields, OBJECTIVE_FIELD_COUNT) == 0)
            {
                MSG_PutZeroBit(msg);
                continue;
            }
            MSG_PutOneBit(msg);
            // No last-row count is sent for objectives, so each row of a changed one is coded and
            // brings its own change bit.
            for (int i = 0; i < OBJECTIVE_FIELD_COUNT; i++)
                MSG_PutFieldDelta(msg, time, oldObj, newObj, &objectiveFields[i], false);
        }
    }

    // 7. Hud elements.
    if (memcmp(&oldState->hud, &newState->hud, sizeof(newState->hud)) == 0)
    {
        MSG_PutZeroBit(msg);
    }
    else
    {
        MSG_PutOneBit(msg);
        // Both lists share one section bit, so a change in either codes both. The archival list
        // goes first, and the reader depends on that order.
        PutHudElems(msg, time, oldState->hud.archival, newState->hud.archival, MAX_HUDELEMS_ARCHIVAL);
        PutHudElems(msg, time, oldState->hud.current, newState->hud.current, MAX_HUDELEMS_CURRENT);
    }

    // 8. Weapon models.
    if (memcmp(oldState->weaponModels, newState->weaponModels, sizeof(newState->weaponModels)) == 0)
    {
        MSG_PutZeroBit(msg);
    }
    else
    {
        MSG_PutOneBit(msg);
        MSG_PutData(msg, newState->weaponModels, sizeof(newState->weaponModels));
    }
}

// tracksPrediction must match the writer's prediction setting, the opposite of
// snapInfo->noPrediction. Otherwise predicted rows are decoded against another base than they were
// coded against.
void MSG_GetPlayerStateDelta(MsgBuffer *msg, int time, const PlayerState *oldState, PlayerState *newState,
                             bool tracksPrediction)
{
    static const PlayerState zeroState = {};
    if (!oldState)
        oldState = &zeroState;
    if (newState != oldState)
        memcpy(newState, oldState, sizeof(*newState));

    const int shownet = ShowNet();
    // The player state answers to -2 where the entity and record readers answer to -1, so either
    // kind of print can be selected alone; 2 and above turns on both.
    const bool print = shownet >= 2 || shownet == -2;
    if (print)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%3i: playerstate ", MSG_ReadCount(msg));

    const int predictionBit = MSG_GetBit(msg);
    const int lc = MSG_GetBits(msg, BitWidth(PLAYER_STATE_FIELD_COUNT));
    // On failure newState is left as a copy of the old state and the rest of the message is not
    // read.
    if (msg->overflowed || lc < 0 || lc > PLAYER_STATE_FIELD_COUNT)
    {
        msg->overflowed = 1;
        return;
    }
    for (int i = 0; i < lc; i++)
    {
        const NetField &field = playerStateFields[i];
        // Predicted rows are coded against 0 because the receiver may hold its own predicted
        // values, which can differ from the server's by the tolerance; an XOR or step on such a
        // base would give a wrong result.
        const bool againstZero = tracksPrediction && predictionBit == 1 && field.changeHints == NETF_HINT_PREDICTED;
        MSG_GetFieldDelta(msg, time, oldState, newState, &field, print, againstZero);
    }

    if (predictionBit == 0)
    {
        SentViewState sent;
        // Runs after the rows because the lookup key, commandTime, comes from them. The client's
        // own values for that command replace the ones that were not sent.
        if (sentViewStateLookup && sentViewStateLookup(newState->commandTime, &sent))
        {
            memcpy(newState->origin, sent.origin, sizeof(newState->origin));
            memcpy(newState->velocity, sent.velocity, sizeof(newState->velocity));
            memcpy(newState->viewangles, sent.viewangles, sizeof(newState->viewangles));
            newState->bobCycle = sent.bobCycle;
            newState->movementDir = sent.movementDir;
        }
        else
        {
            // The rest of the message can still be parsed, so this is not an overflow: the values
            // of the old state are used and decoding goes on.
            Com_PrintChannel(CON_CHANNEL_CLIENT, "Unable to find the origin we sent, delta is not going to work\n");
            memcpy(newState->origin, oldState->origin, sizeof(newState->origin));
            memcpy(newState->velocity, oldState->velocity, sizeof(newState->velocity));
            memcpy(newState->viewangles, oldState->viewangles, sizeof(newState->viewangles));
            newState->bobCycle = oldState->bobCycle;
            newState->movementDir = oldState->movementDir;
        }
    }

    // 3. Stats.
    if (shownet == 4)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s ", "PS_STATS");
    if (MSG_GetBit(msg) == 1)
    {
        const int mask = MSG_GetBits(msg, PS_STAT_COUNT);
        for (int i = 0; i < 3; i++)
        {
            if (mask & (1 << i))
                newState->stats[i] = MSG_GetInt16(msg);
        }
        if (mask & 8)
            newState->stats[3] = MSG_GetBits(msg, 6) & 63;
        if (mask & 16)
            newState->stats[4] = MSG_GetByte(msg) & 0xFF;
    }

    // 4. Ammo.
    if (shownet == 4)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s ", "PS_AMMO");
    if (MSG_GetBit(msg) == 1)
        GetAmmoBlocks(msg, newState->ammo, PS_AMMO_SENT / PS_AMMO_BLOCK);

    // 5. Clips.
    if (shownet == 4)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s ", "PS_AMMOCLIP");
    GetAmmoBlocks(msg, newState->ammoclip, MAX_PS_WEAPONS / PS_AMMO_BLOCK);

    // 6. Objectives.
    if (MSG_GetBit(msg) == 1)
    {
        for (int o = 0; o < MAX_OBJECTIVES; o++)
        {
            ObjectiveState *newObj = &newState->objectives[o];
            // The state is stored before the change bit is looked at, since it is sent for each
            // objective, changed or not.
            newObj->state = MSG_GetBits(msg, 3) & 7;
            if (MSG_GetBit(msg) != 1)
                continue;
            for (int i = 0; i < OBJECTIVE_FIELD_COUNT; i++)
                MSG_GetFieldDelta(msg, time, &oldState->objectives[o], newObj, &objectiveFields[i], print, false);
        }
    }

    // 7. Hud elements.
    if (MSG_GetBit(msg) == 1)
    {
        GetHudElems(msg, time, oldState->hud.archival, newState->hud.archival, MAX_HUDELEMS_ARCHIVAL, print);
        // A bad count or row in the first list leaves the read position meaningless, so the second
        // list is skipped.
        if (!msg->overflowed)
            GetHudElems(msg, time, oldState->hud.current, newState->hud.current, MAX_HUDELEMS_CURRENT, print);
    }

    // 8. Weapon models.
    if (MSG_GetBit(msg) == 1)
        MSG_GetData(msg, newState->weaponModels, sizeof(newState->weaponModels));

    if (print)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "\n");
}
