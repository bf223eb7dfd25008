// Message buffer: bits, bytes and strings packed into one stream over caller
// storage. Every packet the client and the server exchange is built and read
// here; the buffer owns nothing but its read and write positions.
#pragma once

#include "universal/com_shared.h"

#include <bit>
#include <cstring>

// Longest text MSG_WriteString / MSG_GetString / MSG_GetLine carry (the console's
// line limit: 1023 characters and the terminator).
constexpr int MAX_STRING_CHARS = 1024;
// Longest text MSG_WriteStringLarge / MSG_GetStringLarge carry (a whole info
// string or a large server command: 8191 characters and the terminator).
constexpr int BIG_INFO_STRING = 8192;

// Bit stream rule (the wire format of every message body):
//   Bits and whole bytes share one stream. A bit write at a byte boundary
//   (bitPos % 8 == 0) claims a fresh byte at `length` (zeroed) and points bitPos
//   at it; bits fill that byte least significant first. Whole-byte writes always
//   append at `length`, so bytes written between bit writes land after the
//   current bit byte, and later bits keep filling the partly used bit byte.
//   Reading mirrors this exactly, so a reader issues the writer's sequence of
//   bit and byte operations. Multi-byte values are little-endian; a group of N
//   bits goes least significant bit first.
struct MsgBuffer
{
    int overflowed;            // set by a write that does not fit or a read past the end
    int reserved;              // cleared by MSG_InitBuffer; read by nothing here
    uint8_t *data;             // caller storage, not owned
    const uint8_t *splitData;  // optional storage continuing the readable bytes after `length`
    int maxsize;               // capacity of data
    int length;                // bytes written (for reading: bytes valid in data)
    int splitSize;             // bytes valid in splitData
    int readPos;               // next byte to read
    int bitPos;                // stream bit position of the next bit in the current bit byte
    int lastEntityRef;         // last entity or client number coded on this message (number coding)
};

// Set-up. The first call in the process builds the Huffman tables.
void MSG_InitBuffer(MsgBuffer *msg, uint8_t *data, int maxsize);

// Writers. A write that does not fit sets `overflowed` and writes nothing of
// that call. MSG_PutBits needs 4 free bytes whatever n is (n = 0 writes nothing)
// and may zero those past the bytes it claims.
void MSG_PutBits(MsgBuffer *msg, int value, int n);
// MSG_PutBits for hot paths: n is 1..32, the caller has checked that 4 bytes
// are free, and no tape is attached to the buffer. The bits first fill the
// open bit byte; the rest claim fresh bytes at length, which follow each
// other since nothing is appended in between.
inline void MSG_PutBitsUnchecked(MsgBuffer *msg, uint32_t value, int n)
{
    uint8_t *data = msg->data;
    if (n < 32)
        value &= (1u << n) - 1;
    const int used = msg->bitPos & 7;
    if (used)
    {
        const int take = n < 8 - used ? n : 8 - used;
        data[msg->bitPos >> 3] |= static_cast<uint8_t>(value << used);
        msg->bitPos += take;
        n -= take;
        if (n == 0)
            return;
        value >>= take;
    }
    uint8_t *out = data + msg->length;
    if constexpr (std::endian::native == std::endian::little)
    {
        memcpy(out, &value, 4);
    }
    else
    {
        for (int b = 0; b < 4; b++)
            out[b] = static_cast<uint8_t>(value >> (8 * b));
    }
    msg->bitPos = msg->length * 8 + n;
    msg->length += (n + 7) >> 3;
}
void MSG_PutZeroBit(MsgBuffer *msg);
void MSG_PutOneBit(MsgBuffer *msg);
void MSG_PutByte(MsgBuffer *msg, int c);
void MSG_PutInt16(MsgBuffer *msg, int v);
void MSG_PutInt32(MsgBuffer *msg, int v);
void MSG_PutData(MsgBuffer *msg, const void *bytes, int n);
void MSG_PutAngle16(MsgBuffer *msg, float degrees);
void MSG_WriteString(MsgBuffer *msg, const char *s);
void MSG_WriteStringLarge(MsgBuffer *msg, const char *s);

// Keyed delta writers of the user-command coding: old == new sends bit 0, else
// bit 1 and (key XOR new) in the field's width.
void MSG_PutKeyedDeltaBits(MsgBuffer *msg, int key, int oldValue, int newValue, int n);
void MSG_PutKeyedDeltaByte(MsgBuffer *msg, int key, int oldValue, int newValue);
void MSG_PutKeyedDeltaInt16(MsgBuffer *msg, int key, int oldValue, int newValue);

// Operation tapes: while a tape is attached to a buffer, every write to that
// buffer is also recorded as an operation (a bit group of 1..32 bits, merged
// with the one before while they fit, or one whole byte). Replaying a tape on
// any buffer makes the same writes, so a coded piece can be placed again
// wherever the stream stands. One tape at a time, on the writing thread.
constexpr int MSG_TAPE_MAX_OPS = 1024;
struct MsgTapeOp
{
    int32_t value;
    int8_t bits;    // 1..32: a bit group; 0: one whole byte
};
struct MsgTape
{
    int count;
    int overflowed;     // more operations than MSG_TAPE_MAX_OPS: the tape is incomplete
    MsgTapeOp ops[MSG_TAPE_MAX_OPS];
};
void MSG_BeginTape(MsgBuffer *msg, MsgTape *tape);
void MSG_EndTape();
void MSG_ReplayTape(MsgBuffer *msg, const MsgTapeOp *ops, int count);

// Readers. A read past length + splitSize sets `overflowed` and gives -1
// (MSG_GetData fills its output with 0xFF and consumes nothing).
int MSG_GetBits(MsgBuffer *msg, int n);
int MSG_GetBit(MsgBuffer *msg);
int MSG_GetByte(MsgBuffer *msg);
int MSG_GetInt16(MsgBuffer *msg);
int MSG_GetInt32(MsgBuffer *msg);
void MSG_GetData(MsgBuffer *msg, void *out, int n);
float MSG_GetAngle16(MsgBuffer *msg);
int MSG_GetKeyedByte(MsgBuffer *msg, int key);

// String readers: the whole string is consumed; characters beyond the buffer
// are dropped. The text lives in a static buffer per reader until its next call.
// Byte 146 becomes the apostrophe; MSG_GetStringLarge and MSG_GetLine also turn
// '%' into '.', so received text never acts as a format.
const char *MSG_GetString(MsgBuffer *msg);
const char *MSG_GetStringLarge(MsgBuffer *msg);
const char *MSG_GetLine(MsgBuffer *msg);

// Bytes the reader has consumed, for the debug prints of the delta readers.
inline int MSG_ReadCount(const MsgBuffer *msg)
{
    return msg->readPos;
}

// 16-bit angle codes: degrees * 65536 / 360, reduced modulo 360 first and
// rounded half up in double, so encode(decode(c)) == c for every code and a
// NaN or huge angle gives a defined code (0 for NaN).
int MSG_AngleToCode16(float degrees);
float MSG_CodeToAngle16(int code);
