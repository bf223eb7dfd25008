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

uint8_t XFile_ReadU8(XFileReader *reader);
uint16_t XFile_ReadU16(XFileReader *reader);
int16_t XFile_ReadS16(XFileReader *reader);
uint32_t XFile_ReadU32(XFileReader *reader);
int32_t XFile_ReadS32(XFileReader *reader);
float XFile_ReadFloat(XFileReader *reader);
void XFile_ReadFloats(XFileReader *reader, float *out, int count);
// A zero-terminated text inside the buffer; "" when none ends before the end.
const char *XFile_ReadString(XFileReader *reader);
void XFile_Skip(XFileReader *reader, int bytes);
// Fails the reader unless count entries of at least bytesEach bytes can still
// follow: a count read from a file is checked before anything is sized by it.
bool XFile_ExpectEntries(XFileReader *reader, int64_t count, int bytesEach);
// Marks the reader failed (a value that breaks the format).
void XFile_Fail(XFileReader *reader);
inline bool XFile_Ok(const XFileReader *reader) { return !reader->failed; }
inline int XFile_Remaining(const XFileReader *reader) { return reader->size - reader->pos; }
