// The constant config-string table, its hashes and its lookups.
#include "universal/com_constcs.h"

#include "universal/com_string.h"

#include <cstdint>
#include <cstring>

// Not const, because Com_InitConstConfigStrings fills in each hash. The closing row's index 0 is
// what stops that loop.
static ConstConfigString s_constConfigStrings[] = {
#include "universal/com_constcs_rows.inc"
    {0, nullptr, 0},
};
// The extra one is the closing row. s_nextInBucket has one entry per counted row, so the data and
// the constant must agree.
static_assert(sizeof(s_constConfigStrings) / sizeof(s_constConfigStrings[0]) == CONST_CONFIG_STRING_COUNT + 1,
              "the data file holds every row of the table");

// Stays 0 until Com_InitConstConfigStrings has run; until then text look-ups give -1 and row
// look-ups null.
static int s_constConfigStringCount;
// (2273 + 32) / 32 gives 72 words, enough for bits 0 to 2303.
static uint32_t s_constSlotBits[(CONST_CONFIG_STRING_MAX_SLOT + 32) / 32];

// Rows chained by the low bits of their hash, each chain in row order, so a
// look-up (made at every precache) reads a few rows instead of all of them.
constexpr int CONST_HASH_BUCKETS = 1024;
// Row numbers, with -1 ending a chain.
static int16_t s_bucketFirst[CONST_HASH_BUCKETS];
static int16_t s_nextInBucket[CONST_CONFIG_STRING_COUNT];

int Com_TextHash(int length, const char *text)
{
    constexpr uint32_t modulus = 2147483646u;
    if (length >= CONST_CONFIG_STRING_HASH_LIMIT)
        return static_cast<int>((static_cast<uint32_t>(length) / 4) % modulus) + 1;
    uint32_t h = 0;
    // The cast through signed char fixes the result whether plain char is signed or not: byte 0xFF
    // adds -1. "ab" gives 97 * 31 + 98 = 3105, so the function returns 3106.
    for (int i = 0; i < length; i++)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    return static_cast<int>(h % modulus) + 1;
}

int Com_TextHashLower(const char *text)
{
    const int length = static_cast<int>(strlen(text));
    // Keeps the copy below within its buffer; case cannot matter here, as such a text hashes by
    // length alone.
    if (length >= CONST_CONFIG_STRING_HASH_LIMIT)
        return Com_TextHash(length, text);
    char lower[CONST_CONFIG_STRING_HASH_LIMIT];
    for (int i = 0; i < length; i++)
    {
        const char c = text[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return Com_TextHash(length, lower);
}

void Com_InitConstConfigStrings()
{
    memset(s_constSlotBits, 0, sizeof(s_constSlotBits));
    int count = 0;
    for (ConstConfigString *row = s_constConfigStrings; row->index; ++row, ++count)
    {
        // Must follow the same slot split as the two probes in Com_FindConstConfigString, or a
        // row's stored hash would never equal the one searched for.
        row->hash = row->index < CONST_CONFIG_STRING_NOCASE_SLOT
                        ? Com_TextHash(static_cast<int>(strlen(row->text)), row->text)
                        : Com_TextHashLower(row->text);
        // Slot 821 sets bit 21 of word 25.
        if (row->index > 0 && row->index <= CONST_CONFIG_STRING_MAX_SLOT)
            s_constSlotBits[row->index >> 5] |= 1u << (row->index & 31);
    }
    s_constConfigStringCount = count;
    for (int16_t &first : s_bucketFirst)
        first = -1;
    // Each row is pushed at the front of its chain, so going backwards leaves the chains in
    // ascending order and the first of several equal texts is found first.
    for (int i = count - 1; i >= 0; i--)
    {
        int16_t &first = s_bucketFirst[s_constConfigStrings[i].hash & (CONST_HASH_BUCKETS - 1)];
        s_nextInBucket[i] = first;
        first = static_cast<int16_t>(i);
    }
}

// The first row of a chain whose hash is hash and whose text matches by the
// rule of its slot range (nocase: the rows from slot 821).
static int Com_FirstMatchInBucket(int hash, const char *text, bool nocase)
{
    // Before start-up the bucket heads are all 0, which would read as row 0 rather than as empty.
    if (!s_constConfigStringCount)
        return -1;
    for (int i = s_bucketFirst[hash & (CONST_HASH_BUCKETS - 1)]; i >= 0; i = s_nextInBucket[i])
    {
        const ConstConfigString &row = s_constConfigStrings[i];
        // Both kinds of row can share a chain, and a lower-case text has the same hash under
        // either rule, so the slot range is checked too.
        if (row.hash != hash || (row.index >= CONST_CONFIG_STRING_NOCASE_SLOT) != nocase)
            continue;
        if (nocase ? !I_CompareNoCase(row.text, text) : !strcmp(row.text, text))
            return i;
    }
    return -1;
}

int Com_FindConstConfigString(const char *text)
{
    if (!text)
        return -1;
    const int exact = Com_FirstMatchInBucket(Com_TextHash(static_cast<int>(strlen(text)), text), text, false);
    const int lower = Com_FirstMatchInBucket(Com_TextHashLower(text), text, true);
    if (exact < 0)
        return lower;
    // When both probes hit, the earlier row wins: exact 5 and lower 3 give 3.
    return lower < 0 || exact < lower ? exact : lower;
}

const ConstConfigString *Com_ConstConfigStringRow(int row)
{
    if (row < 0 || row >= s_constConfigStringCount)
        return nullptr;
    return &s_constConfigStrings[row];
}

int Com_ConstConfigStringCount()
{
    return s_constConfigStringCount;
}

bool Com_IsConstConfigStringSlot(int slot)
{
    if (slot < 0 || slot > CONST_CONFIG_STRING_MAX_SLOT)
        return false;
    return (s_constSlotBits[slot >> 5] >> (slot & 31)) & 1u;
}
