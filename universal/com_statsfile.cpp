// The stats file "mpdata": the active profile's stats per mod, wrapped with a
// magic, a stamp, a keyed digest and a word cipher, read back with every check
// and set aside (never deleted) when it fails one.
//
// The wrapping only detects casual edits: its key material is derived from a
// setting the program ships with, so anyone with the program can forge a file.
//
// Stored format (8,476 bytes, little-endian):
//
//   offset  size   field
//   0       4      magic "qzm0"
//   4       4      u32 stamp: the millisecond clock when the file was written
//   8       16     digest: MD4 of (u32 prefix, bytes 24..8475); prefix derived
//   24      8192   PlayerStats (checksum in its first 4 bytes)
//   8216    260    sub-folder (mod) name, NUL-terminated (at most 259 chars)
//
// Bytes 8..8475 (2,117 u32 words) are enciphered word by word:
//
//   key   = MD4(secret, u32 stamp, 'K')          four u32 words k0..k3
//   prefix= first u32 of MD4(key, 'P')
//   s_i   = the i-th output of xorshift128 seeded with k0..k3
//   c_i   = rotl(p_i ^ s_i, s_i >> 27) + c_(i-1),  c_(-1) = k1
//
// secret is the setting "stat_fileKey" (STATS_FILE_KEY_DEFAULT).
#include "universal/com_stats.h"

#include "database/fs.h"
#include "universal/com_checksum.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_profile.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstring>
#include <sys/stat.h>

constexpr int STATS_FILE_MAGIC_OFFSET = 0;
constexpr int STATS_FILE_STAMP_OFFSET = 4;
constexpr int STATS_FILE_DIGEST_OFFSET = 8;
constexpr int STATS_FILE_SUBFOLDER_OFFSET = STATS_FILE_STATS_OFFSET + STATS_BUFFER_SIZE;
constexpr int STATS_FILE_SUBFOLDER_SIZE = 260;
constexpr int STATS_FILE_CIPHER_OFFSET = STATS_FILE_DIGEST_OFFSET;
constexpr int STATS_FILE_CIPHER_WORDS = (STATS_FILE_SIZE - STATS_FILE_CIPHER_OFFSET) / 4;
static_assert(STATS_FILE_SUBFOLDER_OFFSET + STATS_FILE_SUBFOLDER_SIZE == STATS_FILE_SIZE, "stats file layout");
static_assert(STATS_FILE_CIPHER_WORDS * 4 + STATS_FILE_CIPHER_OFFSET == STATS_FILE_SIZE, "whole words");
static_assert(STATS_FILE_CIPHER_WORDS == 2117, "the enciphered part is 2,117 words");

static const uint8_t STATS_FILE_MAGIC[4] = {'q', 'z', 'm', '0'};

// Paths of the stats file: the profile path of "<sub-folder>/mpdata".
constexpr int STATS_PATH_SIZE = 260;
static const char STATS_FILE_NAME[] = "mpdata";
// A bad file is renamed to the first free "<path>.corrupt", "<path>.1.corrupt"
// ... up to this number, so that earlier copies are never replaced.
constexpr int STATS_MAX_CORRUPT_COPIES = 1000;

// The secret the key derivation mixes in. Changing it makes every existing
// stats file unreadable (they are set aside as corrupt copies).
static const char STATS_FILE_KEY_DEFAULT[] = "Velmora/mpdata/1";

// Declared at each use (declaring it again returns the same dvar), so that
// no pointer into the dvar store outlives the store.
static const char *Stats_FileKey()
{
    const Dvar *key = Dvar_DeclareString("stat_fileKey", STATS_FILE_KEY_DEFAULT, DVAR_WRITEPROTECTED | DVAR_SECRET,
                                         "Key material of the stats file's wrapping");
    return key->current.string ? key->current.string : "";
}

// ---------------------------------------------------------------------------
// Words

static uint32_t Stats_GetWord(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

static void Stats_PutWord(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

static uint32_t Stats_RotateLeft(uint32_t x, unsigned r)
{
    r &= 31;
    return r ? (x << r) | (x >> (32 - r)) : x;
}

static uint32_t Stats_RotateRight(uint32_t x, unsigned r)
{
    r &= 31;
    return r ? (x >> r) | (x << (32 - r)) : x;
}

// ---------------------------------------------------------------------------
// Key material

struct StatsFileKey
{
    uint32_t words[4];
    uint32_t digestPrefix;
};

static StatsFileKey Stats_DeriveKey(uint32_t stamp)
{
    StatsFileKey key;
    const char *secret = Stats_FileKey();
    uint8_t stampBytes[4];
    Stats_PutWord(stampBytes, stamp);

    MD4Context context;
    uint8_t keyDigest[MD4_DIGEST_SIZE];
    MD4_Init(&context);
    MD4_Update(&context, secret, strlen(secret));
    MD4_Update(&context, stampBytes, sizeof(stampBytes));
    MD4_Update(&context, "K", 1);
    MD4_Final(keyDigest, &context);
    for (int i = 0; i < 4; i++)
        key.words[i] = Stats_GetWord(keyDigest + 4 * i);

    uint8_t prefixDigest[MD4_DIGEST_SIZE];
    MD4_Init(&context);
    MD4_Update(&context, keyDigest, sizeof(keyDigest));
    MD4_Update(&context, "P", 1);
    MD4_Final(prefixDigest, &context);
    key.digestPrefix = Stats_GetWord(prefixDigest);
    return key;
}

struct StatsKeyStream
{
    uint32_t state[4];
};

static void Stats_StartKeyStream(StatsKeyStream *stream, const StatsFileKey &key)
{
    memcpy(stream->state, key.words, sizeof(stream->state));
    if (!(stream->state[0] | stream->state[1] | stream->state[2] | stream->state[3]))
        stream->state[0] = 0x9E3779B9u; // xorshift must not start from all zeros
}

static uint32_t Stats_NextKeyWord(StatsKeyStream *stream)
{
    uint32_t t = stream->state[3];
    const uint32_t s = stream->state[0];
    stream->state[3] = stream->state[2];
    stream->state[2] = stream->state[1];
    stream->state[1] = s;
    t ^= t << 11;
    t ^= t >> 8;
    stream->state[0] = t ^ s ^ (s >> 19);
    return stream->state[0];
}

static void Stats_Encipher(uint8_t *fileBuffer, const StatsFileKey &key)
{
    StatsKeyStream stream;
    Stats_StartKeyStream(&stream, key);
    uint32_t previous = key.words[1];
    for (int i = 0; i < STATS_FILE_CIPHER_WORDS; i++)
    {
        uint8_t *p = fileBuffer + STATS_FILE_CIPHER_OFFSET + 4 * i;
        const uint32_t s = Stats_NextKeyWord(&stream);
        const uint32_t c = Stats_RotateLeft(Stats_GetWord(p) ^ s, s >> 27) + previous;
        Stats_PutWord(p, c);
        previous = c;
    }
}

static void Stats_Decipher(uint8_t *fileBuffer, const StatsFileKey &key)
{
    StatsKeyStream stream;
    Stats_StartKeyStream(&stream, key);
    uint32_t previous = key.words[1];
    for (int i = 0; i < STATS_FILE_CIPHER_WORDS; i++)
    {
        uint8_t *p = fileBuffer + STATS_FILE_CIPHER_OFFSET + 4 * i;
        const uint32_t s = Stats_NextKeyWord(&stream);
        const uint32_t c = Stats_GetWord(p);
        Stats_PutWord(p, Stats_RotateRight(c - previous, s >> 27) ^ s);
        previous = c;
    }
}

static void Stats_ComputeDigest(const uint8_t *fileBuffer, uint32_t prefix, uint8_t digest[MD4_DIGEST_SIZE])
{
    MD4_DigestWithPrefix(fileBuffer + STATS_FILE_STATS_OFFSET, STATS_FILE_SIZE - STATS_FILE_STATS_OFFSET, prefix,
                         digest);
}

// ---------------------------------------------------------------------------
// Wrapping

void Stats_EncodeFile(uint8_t *fileBuffer)
{
    memcpy(fileBuffer + STATS_FILE_MAGIC_OFFSET, STATS_FILE_MAGIC, sizeof(STATS_FILE_MAGIC));
    const uint32_t stamp = static_cast<uint32_t>(Sys_ElapsedMsec());
    Stats_PutWord(fileBuffer + STATS_FILE_STAMP_OFFSET, stamp);
    const StatsFileKey key = Stats_DeriveKey(stamp);
    Stats_ComputeDigest(fileBuffer, key.digestPrefix, fileBuffer + STATS_FILE_DIGEST_OFFSET);
    Stats_Encipher(fileBuffer, key);
}

bool Stats_DecodeFile(uint8_t *fileBuffer, const char *expectedSubFolder)
{
    if (memcmp(fileBuffer + STATS_FILE_MAGIC_OFFSET, STATS_FILE_MAGIC, sizeof(STATS_FILE_MAGIC)) != 0)
        return false;
    const StatsFileKey key = Stats_DeriveKey(Stats_GetWord(fileBuffer + STATS_FILE_STAMP_OFFSET));
    Stats_Decipher(fileBuffer, key);
    uint8_t digest[MD4_DIGEST_SIZE];
    Stats_ComputeDigest(fileBuffer, key.digestPrefix, digest);
    if (memcmp(digest, fileBuffer + STATS_FILE_DIGEST_OFFSET, MD4_DIGEST_SIZE) != 0)
        return false;
    const char *stored = reinterpret_cast<const char *>(fileBuffer + STATS_FILE_SUBFOLDER_OFFSET);
    if (!memchr(stored, 0, STATS_FILE_SUBFOLDER_SIZE))
        return false;
    return FS_CompareNames(stored, expectedSubFolder ? expectedSubFolder : "") == 0;
}

// ---------------------------------------------------------------------------
// Files in the players folder

// The profile path of the stats file for the remembered sub-folder; false
// (nothing built) when it would not fit.
static bool Stats_BuildPath(char *path)
{
    const char *subFolder = Stats_SubFolder();
    int length = subFolder[0]
                     ? Com_FormatProfilePath(path, STATS_PATH_SIZE, "%s/%s", subFolder, STATS_FILE_NAME)
                     : Com_FormatProfilePath(path, STATS_PATH_SIZE, "%s", STATS_FILE_NAME);
    return length < STATS_PATH_SIZE;
}

static bool Stats_PlayersFileExists(const char *name)
{
    char osPath[MAX_OSPATH];
    if (!FS_BuildOSPath(Dvar_ReadStringByName("fs_homepath"), "players", name, osPath, true))
        return false;
    struct stat st;
    return lstat(osPath, &st) == 0;
}

// Renames a bad file to the first free numbered ".corrupt" name (kept in
// keptAs, MAX_OSPATH bytes). False when it stays where it is.
static bool Stats_SetFileAside(const char *path, char *keptAs)
{
    for (int n = 0; n <= STATS_MAX_CORRUPT_COPIES; n++)
    {
        int length = n ? I_FormatToBuffer(keptAs, MAX_OSPATH, "%s.%i.corrupt", path, n)
                       : I_FormatToBuffer(keptAs, MAX_OSPATH, "%s.corrupt", path);
        if (length < 0)
            break;
        if (Stats_PlayersFileExists(keptAs))
            continue;
        FS_Rename(path, keptAs);
        return !Stats_PlayersFileExists(path) && Stats_PlayersFileExists(keptAs);
    }
    keptAs[0] = 0;
    return false;
}

static void Stats_ReportSetAside(const char *path, const char *reason)
{
    char keptAs[MAX_OSPATH];
    if (Stats_SetFileAside(path, keptAs))
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: stats file %s %s; kept as %s\n", path, reason, keptAs);
    else
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: stats file %s %s and could not be set aside\n", path,
                                reason);
}

void Stats_HandleCorruptFile(const char *path)
{
    Stats_ReportSetAside(path, "is corrupt");
    Stats_InitDefaults();
    Com_Error(ERR_DROP, "PLATFORM_STATSREADERROR");
}

enum StatsReadResult
{
    STATS_READ_OK,
    STATS_READ_MISSING,
    STATS_READ_WRONG_SIZE,
};

// The file whole into fileBuffer; only a file of exactly STATS_FILE_SIZE
// bytes is read (a larger one is never loaded into memory). It is read from
// the players folder of the home path, where it is written: the search path
// holds the base path's players folder only.
static StatsReadResult Stats_ReadFileRaw(const char *path, uint8_t *fileBuffer, int *outLength)
{
    int handle = 0;
    const int length = FS_FOpenPlayersFileRead(path, &handle);
    *outLength = length;
    if (length < 0 || !handle)
    {
        if (handle)
            FS_CloseFileHandle(handle);
        return STATS_READ_MISSING;
    }
    const int got = length == STATS_FILE_SIZE ? FS_Read(fileBuffer, STATS_FILE_SIZE, handle) : -1;
    FS_CloseFileHandle(handle);
    return got == STATS_FILE_SIZE ? STATS_READ_OK : STATS_READ_WRONG_SIZE;
}

// ---------------------------------------------------------------------------
// Loading and saving

void Stats_LoadFile(const char *subFolder)
{
    if (!subFolder)
        subFolder = "";
    if (Stats_AreObtained() && strchr(subFolder, '\\'))
        return;
    Stats_MarkNotObtained();
    if (!Com_HasPlayerProfile())
        return;
    Stats_SetSubFolder(subFolder);

    char path[STATS_PATH_SIZE];
    if (!Stats_BuildPath(path))
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: the stats path for sub-folder '%s' is too long\n",
                                subFolder);
        Stats_InitDefaults();
        return;
    }

    static uint8_t fileBuffer[STATS_FILE_SIZE];
    int length = 0;
    switch (Stats_ReadFileRaw(path, fileBuffer, &length))
    {
    case STATS_READ_MISSING:
        Stats_InitDefaults();
        return;
    case STATS_READ_WRONG_SIZE:
        // Not a stats file of this program (or a cut one): defaults, but the
        // file itself is kept for whoever wants to look at it.
        if (length > 0)
        {
            char reason[64];
            I_FormatToBuffer(reason, sizeof(reason), "holds %i bytes instead of %i", length, STATS_FILE_SIZE);
            Stats_ReportSetAside(path, reason);
        }
        else
            Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: stats file %s is empty\n", path);
        Stats_InitDefaults();
        return;
    case STATS_READ_OK:
        break;
    }

    if (!Stats_DecodeFile(fileBuffer, subFolder))
        Stats_HandleCorruptFile(path);
    if (!Stats_AdoptBuffer(fileBuffer + STATS_FILE_STATS_OFFSET))
        Stats_HandleCorruptFile(path);
    if (Stats_GetValue(STATS_INDEX_VERSION) != Stats_VersionValue())
    {
        Stats_InitDefaults();
        Com_PublishErrorMessage("MENU_RESETCUSTOMCLASSES");
    }
}

void Stats_SaveFile()
{
    if (!Stats_AreObtained() || !Stats_HaveChanged())
        return;
    const uint8_t *stats = Stats_PrepareForSave();
    if (!Com_HasPlayerProfile())
        return;
    char path[STATS_PATH_SIZE];
    if (!Stats_BuildPath(path))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Unable to write stats: %s.\n", path);
        return;
    }

    static uint8_t fileBuffer[STATS_FILE_SIZE];
    memset(fileBuffer, 0, sizeof(fileBuffer));
    memcpy(fileBuffer + STATS_FILE_STATS_OFFSET, stats, STATS_BUFFER_SIZE);
    I_strncpyz(reinterpret_cast<char *>(fileBuffer + STATS_FILE_SUBFOLDER_OFFSET), STATS_FILE_SUBFOLDER_SIZE,
               Stats_SubFolder());
    Stats_EncodeFile(fileBuffer);

    if (!FS_WritePlayersFile(path, fileBuffer, STATS_FILE_SIZE))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Unable to write stats: %s.\n", path);
        return;
    }
    Stats_MarkSaved();
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Successfully wrote stats data\n");
}
