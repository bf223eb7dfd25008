// A plain writer of the message bit stream, one bit or one byte at a time,
// for tests that pin the wire bit for bit against the real writers: a change
// of a field's key, width or place that the reader mirrors still
// round-trips, but it is a change of the network protocol.
#pragma once

#include <cstdint>
#include <vector>

struct MsgRefWriter
{
    std::vector<uint8_t> bytes;
    int bitPos = 0;

    // Bits fill a byte of their own from its low bit; a byte written between
    // them starts the next bits in a fresh byte.
    void Bit(int b)
    {
        if (bitPos % 8 == 0)
        {
            bitPos = static_cast<int>(bytes.size()) * 8;
            bytes.push_back(0);
        }
        bytes[bitPos / 8] |= static_cast<uint8_t>((b & 1) << (bitPos % 8));
        bitPos++;
    }
    void Bits(uint32_t v, int n)
    {
        for (int i = 0; i < n; i++)
            Bit((v >> i) & 1);
    }
    void Byte(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void Int16(uint32_t v)
    {
        Byte(v);
        Byte(v >> 8);
    }
    void Int32(uint32_t v)
    {
        Int16(v);
        Int16(v >> 16);
    }
};
