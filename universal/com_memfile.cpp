// Memory files: segments of zero-run packed bytes, optionally deflated.
#include "universal/com_memfile.h"

#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/threads.h"

#include <cassert>
#include <cstring>
#include <zlib.h>

// Deflate settings of the stored format: changing them changes the files.
static constexpr int MEMFILE_DEFLATE_LEVEL = 1;
static constexpr int MEMFILE_WINDOW_BITS = 15;
static constexpr int MEMFILE_MEM_LEVEL = 8; // zlib's default: a 16384-entry literal buffer

static constexpr int MEMFILE_MAX_LITERALS = 64;
static constexpr int MEMFILE_MAX_ZEROS = 64;
static constexpr int MEMFILE_MAX_ZERO_LEAD = 3; // literals a zero run may follow

enum MemFileCompressor
{
    MEMFILE_COMPRESSOR_NONE,
    MEMFILE_COMPRESSOR_INFLATING,
    MEMFILE_COMPRESSOR_DEFLATING,
};

// Shared by every memory file: one file is active at a time.
struct MemFileShared
{
    z_stream stream;
    MemFileCompressor mode;
    int threadIndex; // the thread that started the current mode
    uint8_t staging[MEMFILE_STAGING_SIZE];
    int stagingCount;
    // Packer (writing): the run being built.
    uint8_t literals[MEMFILE_MAX_LITERALS];
    int literalCount;
    int zeroCount;
    // Unpacker (reading): what the last control byte still owes.
    int pendingLiterals;
    int pendingZeros;
    int segmentEnd;    // reading: end of the current segment's bytes
    bool segmentValid; // its stored length was possible
    bool streamEnded;  // its zlib stream is complete
    char string[MEMFILE_STRING_SIZE];
    MemFile *current;
};

static MemFileShared s_mf;

static void MemFile_EndCompressor()
{
    if (s_mf.mode == MEMFILE_COMPRESSOR_DEFLATING)
        deflateEnd(&s_mf.stream);
    else if (s_mf.mode == MEMFILE_COMPRESSOR_INFLATING)
        inflateEnd(&s_mf.stream);
    s_mf.mode = MEMFILE_COMPRESSOR_NONE;
}

static void MemFile_StartCompressor(MemFileCompressor mode)
{
    // A file abandoned halfway (the caller dropped it after a failure it
    // handled) leaves its stream open: the next file takes over.
    MemFile_EndCompressor();
    memset(&s_mf.stream, 0, sizeof(s_mf.stream));
    const int result = mode == MEMFILE_COMPRESSOR_DEFLATING
                           ? deflateInit2(&s_mf.stream, MEMFILE_DEFLATE_LEVEL, Z_DEFLATED, MEMFILE_WINDOW_BITS,
                                          MEMFILE_MEM_LEVEL, Z_DEFAULT_STRATEGY)
                           : inflateInit2(&s_mf.stream, MEMFILE_WINDOW_BITS);
    if (result != Z_OK)
        Com_Error(ERR_FATAL, "MemFile: zlib initialisation failed (%d)", result);
    s_mf.mode = mode;
    s_mf.threadIndex = Sys_GetThreadIndex();
}

// The sticky failure: a drop error, or a print on "files" and the flag.
static void MemFile_Fail(MemFile *mf, const char *message)
{
    MemFile_EndCompressor();
    if (mf->errorOnOverflow)
    {
        mf->overflowed = 1;
        Com_Error(ERR_DROP, "%s", message);
    }
    Com_PrintChannel(CON_CHANNEL_FILES, "%s\n", message);
    mf->overflowed = 1;
}

static void MemFile_WriteLength(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

static uint32_t MemFile_ReadLength(const uint8_t *at)
{
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// ---------------------------------------------------------------------------
// Writing

static void MemFile_WriteProc(MemFile *mf, int count, void *data)
{
    MemFile_PutBytes(mf, count, data);
}

static void MemFile_ReadProc(MemFile *mf, int count, void *data)
{
    MemFile_GetBytes(mf, count, data);
}

void MemFile_InitForWriting(MemFile *mf, void *buffer, int size, bool compress)
{
    assert(buffer && size >= 0);
    mf->buffer = static_cast<uint8_t *>(buffer);
    mf->size = size;
    mf->bytesUsed = 0;
    mf->segmentIndex = -1;
    mf->segmentStart = 0;
    mf->errorOnOverflow = 1;
    mf->overflowed = 0;
    mf->compress = compress;
    mf->archiveProc = MemFile_WriteProc;
    MemFile_StartSegment(mf, 0);
}

// Hands the staging block to deflate; false when deflate ran out of room.
static bool MemFile_DeflateStaging(int flush)
{
    z_stream &zs = s_mf.stream;
    zs.next_in = s_mf.staging;
    zs.avail_in = static_cast<uInt>(s_mf.stagingCount);
    const int result = deflate(&zs, flush);
    s_mf.stagingCount = 0;
    if (flush == Z_FINISH)
        return result == Z_STREAM_END;
    return result != Z_STREAM_ERROR && zs.avail_in == 0;
}

// Writes the run being built; false (the file failed) when the room is gone.
static bool MemFile_EmitRun(MemFile *mf)
{
    if (!s_mf.literalCount)
        return true;
    uint8_t run[1 + MEMFILE_MAX_LITERALS];
    int length = 0;
    if (s_mf.zeroCount)
        run[length++] = static_cast<uint8_t>((s_mf.literalCount << 6) | (s_mf.zeroCount - 1));
    else
        run[length++] = static_cast<uint8_t>(s_mf.literalCount - 1);
    memcpy(run + length, s_mf.literals, s_mf.literalCount);
    length += s_mf.literalCount;
    s_mf.literalCount = 0;
    s_mf.zeroCount = 0;

    if (!mf->compress)
    {
        if (mf->size - mf->bytesUsed - length < MEMFILE_RUN_ROOM)
        {
            MemFile_Fail(mf, "MemFile_EndSegment: Out of memory");
            return false;
        }
        memcpy(mf->buffer + mf->bytesUsed, run, length);
        mf->bytesUsed += length;
        return true;
    }
    if (s_mf.stagingCount + length > MEMFILE_STAGING_SIZE && !MemFile_DeflateStaging(Z_NO_FLUSH))
    {
        MemFile_Fail(mf, "MemFile_EndSegment: Out of memory");
        return false;
    }
    memcpy(s_mf.staging + s_mf.stagingCount, run, length);
    s_mf.stagingCount += length;
    return true;
}

void MemFile_StartSegment(MemFile *mf, int index)
{
    if (mf->overflowed)
        return;
    if (mf->segmentIndex >= 0)
    {
        MemFile_EndSegment(mf);
        if (mf->overflowed)
            return;
    }
    if (index < 0)
    {
        mf->size = mf->bytesUsed;
        return;
    }
    if (mf->size - mf->bytesUsed < MEMFILE_SEGMENT_ROOM)
    {
        MemFile_Fail(mf, "MemFile_StartSegment: Out of memory");
        return;
    }
    mf->segmentIndex = index;
    mf->segmentStart = mf->bytesUsed;
    mf->bytesUsed += 4;
    if (mf->compress)
    {
        MemFile_StartCompressor(MEMFILE_COMPRESSOR_DEFLATING);
        s_mf.stream.next_out = mf->buffer + mf->bytesUsed;
        s_mf.stream.avail_out = static_cast<uInt>(mf->size - mf->bytesUsed);
        s_mf.stagingCount = 0;
    }
    s_mf.literalCount = 0;
    s_mf.zeroCount = 0;
}

void MemFile_EndSegment(MemFile *mf)
{
    if (mf->overflowed || mf->segmentIndex < 0)
        return;
    if (!MemFile_EmitRun(mf))
        return;
    if (mf->compress)
    {
        if (!MemFile_DeflateStaging(Z_FINISH))
        {
            MemFile_Fail(mf, "MemFile_EndSegment: Out of memory");
            return;
        }
        mf->bytesUsed += static_cast<int>(s_mf.stream.total_out);
        MemFile_EndCompressor();
    }
    MemFile_WriteLength(mf->buffer + mf->segmentStart, static_cast<uint32_t>(mf->bytesUsed - mf->segmentStart));
    mf->segmentIndex = -1;
}

// The packer. Zeros after 1..3 literals become a zero run. Zeros inside a
// longer literal run stay literals until two of them end it: then the
// literals before the last three non-zero ones go out as a run of their own
// and the zero run follows those three (a lone zero is cheaper as a literal).
static bool MemFile_PackByte(MemFile *mf, uint8_t b)
{
    if (s_mf.zeroCount)
    {
        if (b == 0)
        {
            if (++s_mf.zeroCount == MEMFILE_MAX_ZEROS)
                return MemFile_EmitRun(mf);
            return true;
        }
        if (!MemFile_EmitRun(mf))
            return false;
    }
    else if (b == 0 && s_mf.literalCount > 0 && s_mf.literalCount <= MEMFILE_MAX_ZERO_LEAD)
    {
        s_mf.zeroCount = 1;
        return true;
    }
    else if (b == 0 && s_mf.literalCount > MEMFILE_MAX_ZERO_LEAD && s_mf.literals[s_mf.literalCount - 1] == 0)
    {
        // Two zeros: split off the run's head, keep up to three literals.
        const int head = s_mf.literalCount - 1; // without the first zero
        const int lead = head < MEMFILE_MAX_ZERO_LEAD ? head : MEMFILE_MAX_ZERO_LEAD;
        uint8_t kept[MEMFILE_MAX_ZERO_LEAD];
        memcpy(kept, s_mf.literals + head - lead, lead);
        s_mf.literalCount = head - lead;
        if (!MemFile_EmitRun(mf))
            return false;
        memcpy(s_mf.literals, kept, lead);
        s_mf.literalCount = lead;
        s_mf.zeroCount = 2;
        return true;
    }
    s_mf.literals[s_mf.literalCount++] = b;
    if (s_mf.literalCount == MEMFILE_MAX_LITERALS)
        return MemFile_EmitRun(mf);
    return true;
}

void MemFile_PutBytes(MemFile *mf, int count, const void *data)
{
    if (mf->overflowed || mf->segmentIndex < 0)
        return;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (int i = 0; i < count; i++)
        if (!MemFile_PackByte(mf, bytes[i]))
            return;
}

void MemFile_PutString(MemFile *mf, const char *s)
{
    MemFile_PutBytes(mf, static_cast<int>(strlen(s)) + 1, s);
}

// ---------------------------------------------------------------------------
// Reading

// Opens the segment whose length slot is at bytesUsed - 4.
static void MemFile_OpenReadSegment(MemFile *mf)
{
    const int slot = mf->bytesUsed - 4;
    const uint32_t length = MemFile_ReadLength(mf->buffer + slot);
    // A length below its own slot or past the data is a lie: nothing of it
    // is read, so the first read reports the corrupted file.
    const bool valid = length >= 4 && length <= static_cast<uint32_t>(mf->size - slot);
    s_mf.segmentEnd = valid ? slot + static_cast<int>(length) : mf->bytesUsed;
    s_mf.segmentValid = valid;
    s_mf.streamEnded = false;
    s_mf.pendingLiterals = 0;
    s_mf.pendingZeros = 0;
    if (mf->compress)
    {
        MemFile_StartCompressor(MEMFILE_COMPRESSOR_INFLATING);
        s_mf.stream.next_in = mf->buffer + mf->bytesUsed;
        s_mf.stream.avail_in = static_cast<uInt>(s_mf.segmentEnd - mf->bytesUsed);
    }
}

void MemFile_BeginRead(MemFile *mf, const void *buffer, int size, bool compressed)
{
    mf->buffer = static_cast<uint8_t *>(const_cast<void *>(buffer));
    mf->size = size;
    mf->segmentIndex = 0;
    mf->segmentStart = 0;
    mf->errorOnOverflow = 1;
    mf->overflowed = 0;
    mf->compress = compressed;
    mf->archiveProc = MemFile_ReadProc;
    if (size < 4)
    {
        // Not even a length slot: an empty segment at the end.
        mf->bytesUsed = size < 0 ? 0 : size;
        mf->size = mf->bytesUsed;
        s_mf.segmentEnd = mf->bytesUsed;
        s_mf.segmentValid = false;
        s_mf.pendingLiterals = 0;
        s_mf.pendingZeros = 0;
        if (compressed)
            MemFile_EndCompressor();
        return;
    }
    mf->bytesUsed = 4;
    MemFile_OpenReadSegment(mf);
}

// One byte of the segment's stream; false (the file failed) when there is none.
static bool MemFile_ReadStreamByte(MemFile *mf, uint8_t *out)
{
    if (!mf->compress)
    {
        if (mf->bytesUsed >= s_mf.segmentEnd)
            return false;
        *out = mf->buffer[mf->bytesUsed++];
        return true;
    }
    if (s_mf.mode != MEMFILE_COMPRESSOR_INFLATING)
        return false;
    z_stream &zs = s_mf.stream;
    zs.next_out = out;
    zs.avail_out = 1;
    const int result = inflate(&zs, Z_NO_FLUSH);
    if (result == Z_STREAM_END)
        s_mf.streamEnded = true;
    return zs.avail_out == 0 && (result == Z_OK || result == Z_STREAM_END);
}

// The next control byte, moving on past every segment whose packed bytes are
// used up (empty segments included). Each step moves at least past a length
// slot, so the walk ends at the file's end.
static bool MemFile_ReadControlByte(MemFile *mf, uint8_t *out)
{
    while (!MemFile_ReadStreamByte(mf, out))
    {
        const bool segmentDone =
            s_mf.segmentValid && (mf->compress ? s_mf.streamEnded : mf->bytesUsed == s_mf.segmentEnd);
        if (!segmentDone || s_mf.segmentEnd + 4 > mf->size)
            return false;
        mf->segmentIndex++;
        mf->segmentStart = s_mf.segmentEnd;
        mf->bytesUsed = s_mf.segmentEnd + 4;
        MemFile_OpenReadSegment(mf);
    }
    return true;
}

static bool MemFile_UnpackByte(MemFile *mf, uint8_t *out)
{
    if (!s_mf.pendingLiterals && !s_mf.pendingZeros)
    {
        uint8_t control;
        if (!MemFile_ReadControlByte(mf, &control))
            return false;
        const int kind = control >> 6;
        if (kind == 0)
            s_mf.pendingLiterals = (control & 63) + 1;
        else
        {
            s_mf.pendingLiterals = kind;
            s_mf.pendingZeros = (control & 63) + 1;
        }
    }
    if (s_mf.pendingLiterals)
    {
        s_mf.pendingLiterals--;
        return MemFile_ReadStreamByte(mf, out);
    }
    s_mf.pendingZeros--;
    *out = 0;
    return true;
}

void MemFile_GetBytes(MemFile *mf, int count, void *out)
{
    uint8_t *bytes = static_cast<uint8_t *>(out);
    for (int i = 0; i < count; i++)
    {
        if (mf->overflowed || !MemFile_UnpackByte(mf, &bytes[i]))
        {
            memset(bytes + i, 0, count - i);
            if (!mf->overflowed)
                MemFile_Fail(mf, "Trying to read corrupted file");
            return;
        }
    }
}

const char *MemFile_GetString(MemFile *mf)
{
    for (int i = 0; i < MEMFILE_STRING_SIZE; i++)
    {
        uint8_t c;
        MemFile_GetBytes(mf, 1, &c);
        if (mf->overflowed)
            break;
        s_mf.string[i] = static_cast<char>(c);
        if (!c)
            return s_mf.string;
    }
    if (!mf->overflowed)
        MemFile_Fail(mf, "Trying to read corrupted file");
    s_mf.string[0] = 0;
    return s_mf.string;
}

// ---------------------------------------------------------------------------
// The archive routine

void MemFile_ArchiveData(MemFile *mf, int count, void *data)
{
    mf->archiveProc(mf, count, data);
}

void MemFile_BindCurrent(MemFile *mf)
{
    s_mf.current = mf;
}

MemFile *MemFile_Current()
{
    return s_mf.current;
}

void MemFile_ArchiveCurrent(int count, void *data)
{
    assert(s_mf.current && "MemFile_ArchiveCurrent without a bound file");
    if (s_mf.current)
        MemFile_ArchiveData(s_mf.current, count, data);
}
