// Memory files: state serialised into a caller's buffer and read back (the
// client across a restart, running effects, sound channels). The stream is cut
// into segments; inside one every byte goes through a zero-run packer and,
// when compression is on, through zlib deflate. The compressor, its staging
// block, the packer's counts and the string buffer are shared by all memory
// files, so one file is written or read at a time; callers serialise.
#pragma once

#include "universal/com_shared.h"

#include <cstdint>

// Stored format (little-endian), segment after segment:
//
//   +--------------+---------------------------------------------+
//   | u32 length   | packed runs, or one zlib stream of them     |
//   +--------------+---------------------------------------------+
//     length counts its own 4 bytes and the segment's bytes.
//
// A packed run opens with a control byte c:
//   c >> 6 == 0   (c & 63) + 1 literal bytes follow (1..64)
//   c >> 6 == k   k literal bytes follow (1..3), then (c & 63) + 1 zero
//                 bytes (1..64) are produced without being stored
//
// Segments are deflated at level 1 with a 15-bit window.

// A run's room: a control byte and 64 literals. Every emit leaves this much
// free, so the run after it always fits.
constexpr int MEMFILE_RUN_ROOM = 65;
// Starting a segment needs its length slot and one full run.
constexpr int MEMFILE_SEGMENT_ROOM = 4 + MEMFILE_RUN_ROOM;
// The shared staging block of compressed writing, and the string buffer.
constexpr int MEMFILE_STAGING_SIZE = 8192;
constexpr int MEMFILE_STRING_SIZE = 8192;

struct MemFile;
typedef void (*MemFileArchiveProc)(MemFile *mf, int count, void *data);

struct MemFile
{
    uint8_t *buffer;  // the caller's storage (not owned)
    int size;         // capacity when writing; total bytes when reading
    int bytesUsed;    // write position, or read position
    int segmentIndex; // the open segment; -1 when none is open
    int segmentStart; // position of the open segment's length slot
    int errorOnOverflow; // 1: running out raises ERR_DROP; 0: prints and sets overflowed
    int overflowed;   // sticky failure: later calls do nothing
    int compress;     // segments are deflated
    MemFileArchiveProc archiveProc; // writes when writing, reads when reading
};

// ---------------------------------------------------------------------------
// Writing

// size is the buffer's capacity. errorOnOverflow 1; opens segment 0.
void MemFile_InitForWriting(MemFile *mf, void *buffer, int size, bool compress);
// Closes the open segment; index >= 0 opens that segment, index < 0 completes
// the file (size becomes the bytes written). Fewer than MEMFILE_SEGMENT_ROOM
// free bytes is "MemFile_StartSegment: Out of memory".
void MemFile_StartSegment(MemFile *mf, int index);
// Emits the pending run, finishes deflating, writes the segment's length.
// No room is "MemFile_EndSegment: Out of memory".
void MemFile_EndSegment(MemFile *mf);
void MemFile_PutBytes(MemFile *mf, int count, const void *data);
// The string and its terminator.
void MemFile_PutString(MemFile *mf, const char *s);

// ---------------------------------------------------------------------------
// Reading (errorOnOverflow 1 unless the caller clears it after BeginRead)

// Starts at the first segment. A stored length that cannot be right (below 4
// or past size) gives an empty segment, so the first read reports the
// corrupted file.
void MemFile_BeginRead(MemFile *mf, const void *buffer, int size, bool compressed);
// Reading past the data, a bad run or a failed inflate is "Trying to read
// corrupted file"; out is zero-filled after a failure.
void MemFile_GetBytes(MemFile *mf, int count, void *out);
// Up to the terminator, in the shared string buffer (valid until the next
// read); a string that does not end within MEMFILE_STRING_SIZE bytes is a
// corrupted file. "" after a failure.
const char *MemFile_GetString(MemFile *mf);

// ---------------------------------------------------------------------------
// The archive routine: one code path that writes or reads, by the file's
// archiveProc. Archivers (client game, effects, sound) call it on the file
// bound as current.

void MemFile_ArchiveData(MemFile *mf, int count, void *data);
// Selects the file the shared archive routine works on (null: none).
void MemFile_BindCurrent(MemFile *mf);
MemFile *MemFile_Current();
// MemFile_ArchiveData on the current file.
void MemFile_ArchiveCurrent(int count, void *data);
