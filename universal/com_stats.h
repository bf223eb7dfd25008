// Player stats: the one 8 KB `PlayerStats` buffer of the active profile (rank
// experience, unlocks, create-a-class loadouts), its range-checked set, the
// defaults and create-a-class checks, the stats commands, and the enciphered
// stats file "mpdata" that keeps it per profile and per mod.
#pragma once

#include "universal/com_shared.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// The buffer (stored format: the stats file holds it verbatim)
//
//   bytes      content
//   0..3       u32 LE: CRC-32 (from 0) of bytes 4..8191
//   4..2003    byte stats, indices 0..1999 (stat i at byte 4 + i), 0..255
//   2004..7995 int stats, indices 2000..3497 (stat i at 2004 + 4 (i - 2000)),
//              signed 32-bit LE
//   7996..8191 not used by any stat (zero in the defaults)

constexpr int STATS_BUFFER_SIZE = 8192;
constexpr int STATS_CHECKSUM_SIZE = 4;
constexpr int STATS_BYTE_STAT_FIRST = 0;
constexpr int STATS_BYTE_STAT_LAST = 1999;
constexpr int STATS_INT_STAT_FIRST = 2000;
constexpr int STATS_INT_STAT_LAST = 3497;
constexpr int STATS_BYTE_STAT_OFFSET = 4;
constexpr int STATS_INT_STAT_OFFSET = 2004;
static_assert(STATS_INT_STAT_OFFSET + 4 * (STATS_INT_STAT_LAST - STATS_INT_STAT_FIRST + 1) <= STATS_BUFFER_SIZE,
              "int stats must fit the buffer");

// Stat indices with fixed roles.
constexpr int STATS_INDEX_VERSION = 299;     // kept equal to "stat_version"
constexpr int STATS_INDEX_EXPERIENCE = 2301; // the rank is looked up from it
// Create-a-class stats: five classes of ten slots, bases 200, 210 ... 240.
// statSet and Stats_ValidateClassStat share this range.
constexpr int STATS_CLASS_FIRST = 200;
constexpr int STATS_CLASS_LAST = 249;
// Stats statSet may set to any value without a check.
constexpr int STATS_FREE_FIRST = 256;
constexpr int STATS_FREE_LAST = 279;

// The sub-folder (mod) name the stats belong to: 255 characters and a NUL.
constexpr int STATS_SUBFOLDER_SIZE = 256;

// ---------------------------------------------------------------------------
// Reading and setting

// The byte or int stat; 0 when stats are not held or the index is outside
// 0..3497.
int Stats_GetValue(int index);
// Raw set, no held check. Byte stats take 0..255: another value dumps the
// server-command ring and raises ERR_SERVERDISCONNECT "Trying to set index %i
// (which is a byte value) to invalid value %i". Indices outside 0..3497 are
// ignored. A differing value marks the stats changed.
void Stats_SetValue(int index, int value);
// Set when held; else warns "Tried to set stat index %i before we have
// obtained player stats\n". Either way a differing value marks the stats changed.
void Stats_SetValueGuarded(int index, int value);
// Every non-zero held stat in first..last becomes 0.
void Stats_ClearRange(int first, int last);

// Zeroed buffer, the default classes, the version stat; stats become held.
void Stats_InitDefaults();
void Stats_ResetClassDefaults();

// The create-a-class check of a slot value: ERR_DROP when the index is not a
// class stat, or the item does not exist, is above the player's rank or does
// not fit the slot.
void Stats_ValidateClassStat(int index, int value);
inline void Stats_CheckClassStat(int index, int value)
{
    Stats_ValidateClassStat(index, value);
}
void Stats_CheckClassItem(int item, int rank, int typeMask);

// ---------------------------------------------------------------------------
// State

bool Stats_AreObtained();
bool Stats_HaveChanged();
// The buffer as the client uploads it (STATS_BUFFER_SIZE bytes).
const uint8_t *Stats_Buffer();
// CRC-32 of bytes 4..8191 of a buffer.
uint32_t Stats_ComputeChecksum(const uint8_t *buffer);
// A profile change: the buffer zeroed, neither held nor changed.
void Stats_ClearAll();
// Stats are no longer held (the buffer is kept until the next read).
void Stats_MarkNotObtained();
// The sub-folder name the held stats were read with.
const char *Stats_SubFolder();
void Stats_SetSubFolder(const char *subFolder);
// Takes a buffer read from the stats file: held, not changed. True when its
// stored checksum equals the computed one.
bool Stats_AdoptBuffer(const uint8_t *buffer);
// Stores the checksum in bytes 0..3 and returns the buffer for writing.
const uint8_t *Stats_PrepareForSave();
// A successful write.
void Stats_MarkSaved();

// The value of "stat_version" (10 before it is declared).
int Stats_VersionValue();

// Registers "statSet", "statGetInDvar", "uploadStats", "readStats" and
// "stat_version"; empties the sub-folder name.
void Stats_RegisterCommands();

// ---------------------------------------------------------------------------
// The stats file "mpdata" (com_statsfile.cpp)

constexpr int STATS_FILE_SIZE = 8476;
// Where the stats buffer lies in the file (after the magic, the stamp and the
// digest): a stored format.
constexpr int STATS_FILE_STATS_OFFSET = 24;

// Reads the active profile's stats of the sub-folder (the mod), or defaults
// them. A file that fails its checks is kept aside as a ".corrupt" copy and
// ends the operation with ERR_DROP "PLATFORM_STATSREADERROR".
void Stats_LoadFile(const char *subFolder);
// Writes the stats when held and changed (to a temporary file, renamed over
// the old one only when complete).
void Stats_SaveFile();
// Wraps a file buffer (STATS_FILE_SIZE bytes, stats and sub-folder filled):
// magic, stamp, digest, cipher.
void Stats_EncodeFile(uint8_t *fileBuffer);
// Unwraps in place; false when the magic, digest or sub-folder do not match.
bool Stats_DecodeFile(uint8_t *fileBuffer, const char *expectedSubFolder);
// Keeps the bad file as the first free "<path>.corrupt" / "<path>.<n>.corrupt",
// defaults the stats and raises ERR_DROP "PLATFORM_STATSREADERROR".
void Stats_HandleCorruptFile(const char *path);
