#include "animation/xfile_reader.h"

#include <cstring>

void XFile_InitReader(XFileReader *reader, const void *data, int size)
{
    reader->data = static_cast<const uint8_t *>(data);
    reader->size = data && size > 0 ? size : 0;
    reader->pos = 0;
    reader->failed = false;
}

void XFile_Fail(XFileReader *reader)
{
    reader->failed = true;
    reader->pos = reader->size;
}

// The bytes of the next field, or none (and the reader failed).
static const uint8_t *XFile_Take(XFileReader *reader, int bytes)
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

uint8_t XFile_ReadU8(XFileReader *reader)
{
    const uint8_t *at = XFile_Take(reader, 1);
    return at ? at[0] : 0;
}

uint16_t XFile_ReadU16(XFileReader *reader)
{
    const uint8_t *at = XFile_Take(reader, 2);
    return at ? static_cast<uint16_t>(at[0] | at[1] << 8) : 0;
}

int16_t XFile_ReadS16(XFileReader *reader)
{
    return static_cast<int16_t>(XFile_ReadU16(reader));
}

uint32_t XFile_ReadU32(XFileReader *reader)
{
    const uint8_t *at = XFile_Take(reader, 4);
    if (!at)
        return 0;
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

int32_t XFile_ReadS32(XFileReader *reader)
{
    return static_cast<int32_t>(XFile_ReadU32(reader));
}

float XFile_ReadFloat(XFileReader *reader)
{
    const uint32_t bits = XFile_ReadU32(reader);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

void XFile_ReadFloats(XFileReader *reader, float *out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = XFile_ReadFloat(reader);
}

const char *XFile_ReadString(XFileReader *reader)
{
    if (reader->failed)
        return "";
    const void *end = memchr(reader->data + reader->pos, 0, static_cast<size_t>(reader->size - reader->pos));
    if (!end)
    {
        XFile_Fail(reader);
        return "";
    }
    const char *text = reinterpret_cast<const char *>(reader->data + reader->pos);
    reader->pos = static_cast<int>(static_cast<const uint8_t *>(end) - reader->data) + 1;
    return text;
}

void XFile_Skip(XFileReader *reader, int bytes)
{
    XFile_Take(reader, bytes);
}

bool XFile_ExpectEntries(XFileReader *reader, int64_t count, int bytesEach)
{
    if (reader->failed || count < 0 || count * bytesEach > static_cast<int64_t>(reader->size - reader->pos))
    {
        XFile_Fail(reader);
        return false;
    }
    return true;
}
