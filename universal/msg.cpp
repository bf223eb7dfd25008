// Message buffer primitives: the bit and byte stream of every packet. See the
// stream rule in msg.h; every reader here mirrors its writer exactly.

#include "universal/msg.h"

#include "universal/com_print.h"
#include "universal/huffman.h"

#include <bit>
#include <cmath>
#include <cstring>

void MSG_InitBuffer(MsgBuffer *msg, uint8_t *data, int maxsize)
{
    // The tables are built by the first buffer set up, so that cost falls here and not on the
    // first packet coded.
    if (!Huff_TablesBuilt())
        Huff_BuildTables();
    msg->overflowed = 0;
    msg->reserved = 0;
    msg->data = data;
    msg->splitData = nullptr;
    msg->maxsize = maxsize;
    msg->length = 0;
    msg->splitSize = 0;
    msg->readPos = 0;
    // A bitPos that is a multiple of 8 means no bit byte is open, so the first bit operation takes
    // a fresh byte.
    msg->bitPos = 0;
    msg->lastEntityRef = 0;
}

// ---- Operation tapes -------------------------------------------------------------

static MsgBuffer *s_tapeMsg;
// Set and cleared together with s_tapeMsg. While both are null no real buffer matches, so writes
// record nothing.
static MsgTape *s_tape;

// Starts copying each successful write on msg to tape as well; the buffer is still written as
// usual. There is one recording slot, so a second begin before MSG_EndTape replaces the first.
void MSG_BeginTape(MsgBuffer *msg, MsgTape *tape)
{
    tape->count = 0;
    tape->overflowed = 0;
    s_tape = tape;
    s_tapeMsg = msg;
}

void MSG_EndTape()
{
    s_tape = nullptr;
    s_tapeMsg = nullptr;
}

// An op with bits 0 is one whole byte; a positive count is a bit group of that size.
static void TapeOp(int32_t value, int bits)
{
    // A full tape drops the op while the buffer write goes on, so a tape with overflowed set is
    // incomplete.
    if (s_tape->count >= MSG_TAPE_MAX_OPS)
    {
        s_tape->overflowed = 1;
        return;
    }
    MsgTapeOp *op = &s_tape->ops[s_tape->count++];
    op->value = value;
    op->bits = static_cast<int8_t>(bits);
}

static inline void TapeBits(const MsgBuffer *msg, uint32_t value, int n)
{
    if (msg == s_tapeMsg) [[unlikely]]
    {
        // Consecutive bit groups merge while they fit one 32-bit group.
        MsgTapeOp *last = s_tape->count ? &s_tape->ops[s_tape->count - 1] : nullptr;
        // A byte op has bits 0 and therefore ends a group, which keeps bits and bytes in their
        // written order. For example, a 1-bit group holding 1 followed by 5 in 3 bits becomes 1 |
        // 5 << 1 = 11 in 4 bits.
        if (last && last->bits > 0 && last->bits + n <= 32)
        {
            const uint32_t masked = n < 32 ? (value & ((1u << n) - 1)) : value;
            last->value = static_cast<int32_t>(static_cast<uint32_t>(last->value) | (masked << last->bits));
            last->bits = static_cast<int8_t>(last->bits + n);
            return;
        }
        TapeOp(static_cast<int32_t>(n < 32 ? (value & ((1u << n) - 1)) : value), n);
    }
}

static inline void TapeBytes(const MsgBuffer *msg, const uint8_t *bytes, int n)
{
    if (msg == s_tapeMsg) [[unlikely]]
        for (int i = 0; i < n; i++)
            TapeOp(bytes[i], 0);
}

// ---- Writing ----------------------------------------------------------------

void MSG_PutBits(MsgBuffer *msg, int value, int n)
{
    if (n <= 0)
        return;
    // Four free bytes are required whatever n is. With one bit left in the open byte, 32 bits use
    // that bit and 31 more, which need four new bytes. A 3-bit write with three bytes free is
    // therefore refused too.
    if (msg->maxsize - msg->length < 4)
    {
        msg->overflowed = 1;
        return;
    }
    if (n > 32)
        n = 32;
    // Bits past bit 31 of the arithmetic shift repeat the sign; n <= 32 never
    // reaches them, so the unsigned shift gives the same bits.
    TapeBits(msg, static_cast<uint32_t>(value), n);
    MSG_PutBitsUnchecked(msg, static_cast<uint32_t>(value), n);
}

// Bits and bytes share one buffer but keep separate cursors. A bit byte stays open while whole
// bytes are appended behind it: bit, byte, bit on an empty buffer puts both bits in data[0] and
// the byte in data[1]. The argument must be 0 or 1, since it is shifted in unmasked.
static inline void PutBit(MsgBuffer *msg, int bit)
{
    if ((msg->bitPos & 7) == 0)
    {
        if (msg->length >= msg->maxsize)
        {
            msg->overflowed = 1;
            return;
        }
        // Later bits are ORed in, so stale buffer contents must be cleared first.
        msg->data[msg->length] = 0;
        // Byte writes may have moved length since the last bit byte, so the bit cursor jumps to
        // the end: length 5 gives bitPos 40.
        msg->bitPos = msg->length * 8;
        msg->length++;
    }
    TapeBits(msg, static_cast<uint32_t>(bit), 1);
    msg->data[msg->bitPos >> 3] |= static_cast<uint8_t>(bit << (msg->bitPos & 7));
    msg->bitPos++;
}

void MSG_PutZeroBit(MsgBuffer *msg)
{
    PutBit(msg, 0);
}

void MSG_PutOneBit(MsgBuffer *msg)
{
    PutBit(msg, 1);
}

void MSG_PutByte(MsgBuffer *msg, int c)
{
    if (msg->length + 1 > msg->maxsize)
    {
        msg->overflowed = 1;
        return;
    }
    msg->data[msg->length] = static_cast<uint8_t>(c);
    // Recorded from the buffer, so the tape holds the truncated 0..255 value.
    TapeBytes(msg, msg->data + msg->length, 1);
    msg->length++;
}

// The writes of MSG_PutBits and MSG_PutByte, without a call per operation.
void MSG_ReplayTape(MsgBuffer *msg, const MsgTapeOp *ops, int count)
{
    // Bit groups land relative to the target's own bitPos, so a tape can be replayed into a buffer
    // at a different bit alignment. If the target is itself being taped, the replayed ops are
    // recorded again.
    for (int i = 0; i < count; i++)
    {
        const MsgTapeOp &op = ops[i];
        if (op.bits > 0)
        {
            if (msg->maxsize - msg->length < 4)
            {
                msg->overflowed = 1;
                // Goes on as separate calls would: a later byte op may still fit where a group
                // needing four bytes did not. The overflowed flag stays set.
                continue;
            }
            const int n = op.bits < 32 ? op.bits : 32;
            TapeBits(msg, static_cast<uint32_t>(op.value), n);
            MSG_PutBitsUnchecked(msg, static_cast<uint32_t>(op.value), n);
        }
        else
        {
            if (msg->length >= msg->maxsize)
            {
                msg->overflowed = 1;
                continue;
            }
            msg->data[msg->length] = static_cast<uint8_t>(op.value);
            TapeBytes(msg, msg->data + msg->length, 1);
            msg->length++;
        }
    }
}

void MSG_PutInt16(MsgBuffer *msg, int v)
{
    // Room for the whole value is checked first, so a refused write leaves no half value behind.
    if (msg->length + 2 > msg->maxsize)
    {
        msg->overflowed = 1;
        return;
    }
    uint8_t *p = msg->data + msg->length;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    TapeBytes(msg, p, 2);
    msg->length += 2;
}

void MSG_PutInt32(MsgBuffer *msg, int v)
{
    if (msg->length + 4 > msg->maxsize)
    {
        msg->overflowed = 1;
        return;
    }
    const uint32_t u = static_cast<uint32_t>(v);
    uint8_t *p = msg->data + msg->length;
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
    TapeBytes(msg, p, 4);
    msg->length += 4;
}

void MSG_PutData(MsgBuffer *msg, const void *bytes, int n)
{
    if (n <= 0)
        return;
    // Comparing with the remaining room avoids the integer overflow that length + n could hit for
    // a huge n.
    if (n > msg->maxsize - msg->length)
    {
        msg->overflowed = 1;
        return;
    }
    memcpy(msg->data + msg->length, bytes, static_cast<size_t>(n));
    TapeBytes(msg, msg->data + msg->length, n);
    msg->length += n;
}

// Maps a turn onto 0..65535, rounding to the nearest step: -90 becomes 270 and then 49152. NaN and
// infinities give 0.
int MSG_AngleToCode16(float degrees)
{
    const double d = static_cast<double>(degrees);
    if (!std::isfinite(d))
        return 0;
    // fmod returns an angle inside one turn unchanged.
    double reduced = d > -360.0 && d < 360.0 ? d : std::fmod(d, 360.0);
    if (reduced < 0.0)
        reduced += 360.0;
    const double code = std::floor(reduced * (65536.0 / 360.0) + 0.5);
    // Rounding can reach 65536, as 359.999 does; the mask wraps it to 0, the same direction.
    return static_cast<int>(code) & 0xFFFF;
}

// Gives 0 up to but not including 360, whereas MSG_GetAngle16 reads the code as signed: 49152 is
// 270 here and -90 there.
float MSG_CodeToAngle16(int code)
{
    return static_cast<float>(code & 0xFFFF) * (360.0f / 65536.0f);
}

void MSG_PutAngle16(MsgBuffer *msg, float degrees)
{
    MSG_PutInt16(msg, MSG_AngleToCode16(degrees));
}

static void WriteStringLimited(MsgBuffer *msg, const char *s, int limit, const char *warning)
{
    const size_t len = strlen(s);
    // The limit includes the terminator. A longer string is sent as an empty one, not cut short,
    // so the reader still finds a terminated string and stays in step.
    if (len >= static_cast<size_t>(limit))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s\n", warning);
        MSG_PutByte(msg, 0);
        return;
    }
    const int n = static_cast<int>(len) + 1;
    if (n > msg->maxsize - msg->length)
    {
        msg->overflowed = 1;
        return;
    }
    uint8_t *p = msg->data + msg->length;
    for (int i = 0; i < n - 1; i++)
    {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        p[i] = c == 146 ? '\'' : c;
    }
    p[n - 1] = 0;
    TapeBytes(msg, p, n);
    msg->length += n;
}

void MSG_WriteString(MsgBuffer *msg, const char *s)
{
    WriteStringLimited(msg, s, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteStringLarge(MsgBuffer *msg, const char *s)
{
    WriteStringLimited(msg, s, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}

void MSG_PutKeyedDeltaBits(MsgBuffer *msg, int key, int oldValue, int newValue, int n)
{
    // Compares the full ints, not just the n bits sent. With n = 4, a change from 16 to 0 still
    // sends a one bit and four value bits.
    if (oldValue == newValue)
    {
        MSG_PutZeroBit(msg);
        return;
    }
    MSG_PutOneBit(msg);
    // XOR with the same key restores the value: key 5 and value 12 send 9, and 9 ^ 5 is 12.
    MSG_PutBits(msg, key ^ newValue, n);
}

void MSG_PutKeyedDeltaByte(MsgBuffer *msg, int key, int oldValue, int newValue)
{
    if ((oldValue & 0xFF) == (newValue & 0xFF))
    {
        MSG_PutZeroBit(msg);
        return;
    }
    MSG_PutOneBit(msg);
    MSG_PutByte(msg, (key ^ newValue) & 0xFF);
}

void MSG_PutKeyedDeltaInt16(MsgBuffer *msg, int key, int oldValue, int newValue)
{
    // Only the 16 bits that travel are compared, so 0xFFFF and -1 count as unchanged.
    if ((oldValue & 0xFFFF) == (newValue & 0xFFFF))
    {
        MSG_PutZeroBit(msg);
        return;
    }
    MSG_PutOneBit(msg);
    MSG_PutInt16(msg, key ^ newValue);
}

// ---- Reading ----------------------------------------------------------------

static inline int ReadableEnd(const MsgBuffer *msg)
{
    return msg->length + msg->splitSize;
}

// Treats data and splitData as one run: with length 5, position 7 is splitData[2]. Callers must
// check pos against ReadableEnd first.
static inline uint8_t ByteAt(const MsgBuffer *msg, int pos)
{
    return pos < msg->length ? msg->data[pos] : msg->splitData[pos - msg->length];
}

int MSG_GetBits(MsgBuffer *msg, int n)
{
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    uint32_t value = 0;
    int got = 0;
    while (got < n)
    {
        if ((msg->bitPos & 7) == 0)
        {
            if (msg->readPos >= ReadableEnd(msg))
            {
                // Bits already taken stay consumed. A 32-bit read of all ones also returns -1, so
                // only overflowed tells failure apart.
                msg->overflowed = 1;
                return -1;
            }
            // The next bit byte comes from readPos, past any whole bytes read meanwhile, just as
            // the writer placed it.
            msg->bitPos = msg->readPos * 8;
            msg->readPos++;
        }
        const int shift = msg->bitPos & 7;
        // Takes what the open byte still holds, then moves on: 5 bits from bit offset 6 are 2 from
        // this byte and 3 from the next.
        int take = 8 - shift;
        if (take > n - got)
            take = n - got;
        const uint32_t bits = (static_cast<uint32_t>(ByteAt(msg, msg->bitPos >> 3)) >> shift) & ((1u << take) - 1);
        value |= bits << got;
        msg->bitPos += take;
        got += take;
    }
    return static_cast<int>(value);
}

int MSG_GetBit(MsgBuffer *msg)
{
    if ((msg->bitPos & 7) == 0)
    {
        if (msg->readPos >= ReadableEnd(msg))
        {
            msg->overflowed = 1;
            return -1;
        }
        msg->bitPos = msg->readPos * 8;
        msg->readPos++;
    }
    const int bit = (ByteAt(msg, msg->bitPos >> 3) >> (msg->bitPos & 7)) & 1;
    msg->bitPos++;
    return bit;
}

int MSG_GetByte(MsgBuffer *msg)
{
    if (msg->readPos >= ReadableEnd(msg))
    {
        msg->overflowed = 1;
        return -1;
    }
    return ByteAt(msg, msg->readPos++);
}

int MSG_GetInt16(MsgBuffer *msg)
{
    if (ReadableEnd(msg) - msg->readPos < 2)
    {
        msg->overflowed = 1;
        return -1;
    }
    const int lo = ByteAt(msg, msg->readPos);
    const int hi = ByteAt(msg, msg->readPos + 1);
    msg->readPos += 2;
    // Sign-extends, so a stored 0xFFFF reads as -1, the same as a failed read; check overflowed.
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

int MSG_GetInt32(MsgBuffer *msg)
{
    if (ReadableEnd(msg) - msg->readPos < 4)
    {
        msg->overflowed = 1;
        return -1;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(ByteAt(msg, msg->readPos + i)) << (8 * i);
    msg->readPos += 4;
    return static_cast<int>(v);
}

void MSG_GetData(MsgBuffer *msg, void *out, int n)
{
    if (n <= 0)
        return;
    uint8_t *dst = static_cast<uint8_t *>(out);
    if (ReadableEnd(msg) - msg->readPos < n)
    {
        // A short read copies nothing and leaves readPos alone, but still fills the output so the
        // caller never sees stale memory.
        memset(dst, 0xFF, static_cast<size_t>(n));
        msg->overflowed = 1;
        return;
    }
    int pos = msg->readPos;
    if (pos < msg->length)
    {
        // A read may straddle both parts: with length 10, readPos 8 and n 5, two bytes come from
        // data and three from the start of splitData.
        int fromData = msg->length - pos;
        if (fromData > n)
            fromData = n;
        memcpy(dst, msg->data + pos, static_cast<size_t>(fromData));
        dst += fromData;
        pos += fromData;
        n -= fromData;
        msg->readPos += fromData;
    }
    if (n > 0)
    {
        memcpy(dst, msg->splitData + (pos - msg->length), static_cast<size_t>(n));
        msg->readPos += n;
    }
}

float MSG_GetAngle16(MsgBuffer *msg)
{
    return static_cast<float>(MSG_GetInt16(msg)) * 0.0054931640625f;
}

int MSG_GetKeyedByte(MsgBuffer *msg, int key)
{
    // The mask hides the -1 of a failed read: key 5 then returns 250, so callers must look at
    // overflowed.
    return (key ^ MSG_GetByte(msg)) & 0xFF;
}

enum StringReadMode
{
    STRING_PLAIN,        // 146 -> apostrophe
    STRING_NO_PERCENT,   // also '%' -> '.'
    STRING_LINE,         // also '%' -> '.' and a newline ends the text
};

static const char *ReadString(MsgBuffer *msg, char *buffer, int size, StringReadMode mode)
{
    int len = 0;
    for (;;)
    {
        // Kept as an int so that the end-of-input -1 differs from byte 255.
        int c = MSG_GetByte(msg);
        if (c == -1 || c == 0)
            break;
        if (mode == STRING_LINE && c == '\n')
            break;
        if (c == 146)
            c = '\'';
        else if (c == '%' && mode != STRING_PLAIN)
            c = '.';
        // Text beyond the buffer is still consumed up to its end, so the next read starts at the
        // right place.
        if (len < size - 1)
            buffer[len++] = static_cast<char>(c);
    }
    buffer[len] = 0;
    buffer[size - 1] = 0;
    return buffer;
}

const char *MSG_GetString(MsgBuffer *msg)
{
    // The result is overwritten by the next MSG_GetString call. The large and line readers have
    // buffers of their own and leave it intact.
    static char buffer[MAX_STRING_CHARS];
    return ReadString(msg, buffer, MAX_STRING_CHARS, STRING_PLAIN);
}

const char *MSG_GetStringLarge(MsgBuffer *msg)
{
    static char buffer[BIG_INFO_STRING];
    return ReadString(msg, buffer, BIG_INFO_STRING, STRING_NO_PERCENT);
}

const char *MSG_GetLine(MsgBuffer *msg)
{
    static char buffer[MAX_STRING_CHARS];
    return ReadString(msg, buffer, MAX_STRING_CHARS, STRING_LINE);
}
