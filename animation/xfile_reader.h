// The reader of the model and animation files ("xmodel", "xmodelparts",
// "xmodelsurfs", "xmodelpieces", "xanim"): little-endian fields taken from a
// buffer with every read checked against its end. A read past the end, or a
// count that cannot fit the bytes left, marks the reader failed: later reads
// answer zeros and empty texts, and the loader then fails that file.
#pragma once

#include <cstdint>

struct XFileReader
{
    const uint8_t *data;
    int size;
    int pos;
    bool failed;
};

void XFile_InitReader(XFileReader *reader, const void *data, int size);

// Marks the reader failed (a value that breaks the format).
void XFile_Fail(XFileReader *reader);

// The bytes of the next field, or none (and the reader failed).
inline const uint8_t *XFile_Take(XFileReader *reader, int bytes)
{
    if (reader->failed || bytes < 0 || bytes > reader->size - reader->pos)
    {
        XFile_Fail(reader);
        return nullptr;
    }
    const uint8_t *at = reader->data + reader->pos;
    reader->pos += bytes;
    return at;
}

inline uint8_t XFile_ReadU8(XFileReader *reader)
{
    const uint8_t *at = XFile_Take(reader, 1);
    return at ? at[0] : 0;
}

inline uint16_t XFile_ReadU16(XFileReader *reader)
{
    const uint8_t *at = XFile_Take(reader, 2);
    return at ? static_cast<uint16_t>(at[0] | at[1] << 8) : 0;
}

inline int16_t XFile_ReadS16(XFileReader *reader)
{
    return static_cast<int16_t>(XFile_ReadU16(reader));
}

inline uint32_t XFile_ReadU32(XFileReader *reader)
{
    const uint8_t *at = XFile_Take(reader, 4);
    if (!at)
        return 0;
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

inline int32_t XFile_ReadS32(XFileReader *reader)
{
    return static_cast<int32_t>(XFile_ReadU32(reader));
}

float XFile_ReadFloat(XFileReader *reader);
void XFile_ReadFloats(XFileReader *reader, float *out, int count);
// Floats that place or bound something (a pose, a box, a plane, an offset):
// a NaN or an infinity would reach every pose, trace and bound built from
// them, so it fails the reader (and the value reads as 0).
void XFile_ReadFiniteFloats(XFileReader *reader, float *out, int count);
// A zero-terminated text inside the buffer; "" when none ends before the end.
const char *XFile_ReadString(XFileReader *reader);
// Bone and notetrack names become script strings, which hold far less than a
// file can: longer names are refused rather than end the program.
constexpr int XFILE_MAX_NAME_CHARS = 1024;
// A zero-terminated name; a longer one than XFILE_MAX_NAME_CHARS fails the
// reader and sets *tooLong.
const char *XFile_ReadName(XFileReader *reader, bool *tooLong);
void XFile_Skip(XFileReader *reader, int bytes);
// Fails the reader unless count entries of at least bytesEach bytes can still
// follow: a count read from a file is checked before anything is sized by it.
bool XFile_ExpectEntries(XFileReader *reader, int64_t count, int bytesEach);
inline bool XFile_Ok(const XFileReader *reader) { return !reader->failed; }
inline int XFile_Remaining(const XFileReader *reader) { return reader->size - reader->pos; }
