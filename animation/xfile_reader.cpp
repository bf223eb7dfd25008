/*
 * Hands out the fields of a caller's buffer one after another: a position moves forward with each
 * read, and the first bad read sets a failure that nothing but XFile_InitReader clears. The sized
 * reads go through XFile_Take, while texts are found by their terminator. Loaders can therefore
 * read a run of fields and test the reader once afterwards. Texts point into the buffer, so they
 * last no longer than it does.
 */
#include "animation/xfile_reader.h"

#include <cmath>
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
    // Leaves no bytes remaining, so count checks fail from here on as well.
    reader->pos = reader->size;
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

void XFile_ReadFiniteFloats(XFileReader *reader, float *out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        out[i] = XFile_ReadFloat(reader);
        if (!std::isfinite(out[i]))
        {
            out[i] = 0.0f;
            XFile_Fail(reader);
        }
    }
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

const char *XFile_ReadName(XFileReader *reader, bool *tooLong)
{
    const char *name = XFile_ReadString(reader);
    if (strlen(name) > XFILE_MAX_NAME_CHARS)
    {
        *tooLong = true;
        XFile_Fail(reader);
    }
    return name;
}

void XFile_Skip(XFileReader *reader, int bytes)
{
    XFile_Take(reader, bytes);
}

bool XFile_ExpectEntries(XFileReader *reader, int64_t count, int bytesEach)
{
    // The product is taken in 64 bits, so even a count of 4294967295 times 48 cannot wrap to a
    // small number and pass.
    if (reader->failed || count < 0 || count * bytesEach > static_cast<int64_t>(reader->size - reader->pos))
    {
        XFile_Fail(reader);
        return false;
    }
    return true;
}
