// Script strings: the interned-text table. Each string lives in one block of the
// script memory tree (its id is the block's node index) and is found from its
// text through a 20,000-entry hash table with circular chains.
//
// Table entry (8 bytes):
//   word 0: bits 0-15 next, bits 16-17 state (0 free, 0x10000 chained, 0x20000 home)
//   word 1: the id held; for free entries the previous free entry
// Entry 0 heads the doubly linked free list. A bucket's home entry is the entry
// whose index is the bucket; its chain runs through chained entries back home.
// The newest string of a bucket, and every string just found, sits at home.
//
// Locking: the string lock guards the table and the creation and removal of
// strings; it is taken before the memory-tree lock when both are needed. Counts
// and user bits change only by atomic operations on their own fields, so a
// reference can be added without the lock; removal re-checks under the lock.
#include "script/scr_string.h"

#include "script/scr_memorytree.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "win32/sys_critsect.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{
constexpr uint32_t ENTRY_FREE = 0;
constexpr uint32_t ENTRY_CHAINED = 0x10000;
constexpr uint32_t ENTRY_HOME = 0x20000;
constexpr uint32_t ENTRY_STATE_MASK = 0x30000;
constexpr uint32_t ENTRY_NEXT_MASK = 0xFFFF;

// A string block's header before its text.
constexpr int STRING_BLOCK_HEADER = 4;

struct ScrStringEntry
{
    uint32_t statusNext;
    uint32_t value; // id held, or the previous free entry
};

ScrStringEntry s_table[SCR_STRING_TABLE_SIZE];
} // namespace

// ---------------------------------------------------------------------------
// Blocks and counts

static ScrStringBlock *Scr_BlockOf(ScrStringId id)
{
    return static_cast<ScrStringBlock *>(MT_NodePointer(id));
}

static std::atomic_ref<uint16_t> Scr_CountRef(ScrStringBlock *block)
{
    return std::atomic_ref<uint16_t>(block->refCount);
}

static std::atomic_ref<uint8_t> Scr_UserRef(ScrStringBlock *block)
{
    return std::atomic_ref<uint8_t>(block->userBits);
}

// Adds one reference; a count at the immortal value stays there.
static void Scr_IncrementCount(ScrStringBlock *block)
{
    std::atomic_ref<uint16_t> count = Scr_CountRef(block);
    uint16_t seen = count.load(std::memory_order_relaxed);
    while (seen != SCR_STRING_IMMORTAL_COUNT &&
           !count.compare_exchange_weak(seen, static_cast<uint16_t>(seen + 1), std::memory_order_relaxed))
    {
    }
}

// Drops one reference and returns the new count. An immortal string keeps its
// count; a count already 0 is left alone (a stray release must not wrap it).
static int Scr_DecrementCount(ScrStringBlock *block)
{
    std::atomic_ref<uint16_t> count = Scr_CountRef(block);
    uint16_t seen = count.load(std::memory_order_relaxed);
    for (;;)
    {
        if (seen == SCR_STRING_IMMORTAL_COUNT)
            return seen;
        if (seen == 0)
            return -1;
        if (count.compare_exchange_weak(seen, static_cast<uint16_t>(seen - 1), std::memory_order_acq_rel))
            return seen - 1;
    }
}

// True length with the 0. The block keeps the length modulo 256; texts of 256
// bytes or more are measured by finding their 0 at that position plus a
// multiple of 256.
static int Scr_BlockLength(const ScrStringBlock *block)
{
    int position = (block->lengthByte + 255) & 255;
    while (block->text[position] != 0)
        position += 256;
    return position + 1;
}

// The length check reads the stored text only at places where its own 0 may
// lie, so a shorter stored text is never read past its end.
static bool Scr_BlockMatches(const ScrStringBlock *block, const char *text, int length)
{
    if (block->lengthByte != static_cast<uint8_t>(length))
        return false;
    if (Scr_BlockLength(block) != length)
        return false;
    return memcmp(block->text, text, static_cast<size_t>(length - 1)) == 0;
}

// ---------------------------------------------------------------------------
// Table entries

static int Scr_EntryNext(int entry)
{
    return static_cast<int>(s_table[entry].statusNext & ENTRY_NEXT_MASK);
}

static uint32_t Scr_EntryState(int entry)
{
    return s_table[entry].statusNext & ENTRY_STATE_MASK;
}

static void Scr_SetEntry(int entry, uint32_t state, int next, uint32_t value)
{
    s_table[entry].statusNext = state | static_cast<uint32_t>(next);
    s_table[entry].value = value;
}

static void Scr_SetEntryNext(int entry, int next)
{
    s_table[entry].statusNext = (s_table[entry].statusNext & ~ENTRY_NEXT_MASK) | static_cast<uint32_t>(next);
}

static void Scr_UnlinkFreeEntry(int entry)
{
    const int previous = static_cast<int>(s_table[entry].value);
    const int next = Scr_EntryNext(entry);
    Scr_SetEntryNext(previous, next);
    if (next != 0)
        s_table[next].value = static_cast<uint32_t>(previous);
}

static void Scr_PushFreeEntry(int entry)
{
    const int first = Scr_EntryNext(0);
    Scr_SetEntry(entry, ENTRY_FREE, first, 0);
    if (first != 0)
        s_table[first].value = static_cast<uint32_t>(entry);
    Scr_SetEntryNext(0, entry);
}

// The entry of a chain whose next is the given entry.
static int Scr_ChainPredecessor(int entry)
{
    int previous = entry;
    while (Scr_EntryNext(previous) != entry)
        previous = Scr_EntryNext(previous);
    return previous;
}

static ScrStringId Scr_EntryId(int entry)
{
    return static_cast<ScrStringId>(s_table[entry].value);
}

// ---------------------------------------------------------------------------
// Hashing, lookup and creation (string lock held)

int Scr_StringHash(const char *text, int length)
{
    if (length >= 256)
        return (length / 4) % SCR_STRING_BUCKET_COUNT + 1;
    uint32_t hash = 0;
    for (int i = 0; i < length; ++i)
        hash = hash * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    return static_cast<int>(hash % SCR_STRING_BUCKET_COUNT) + 1;
}

// Finds the text in its home bucket; a hit in a chained entry is moved home.
static ScrStringId Scr_FindInBucket(int bucket, const char *text, int length)
{
    if (Scr_EntryState(bucket) != ENTRY_HOME)
        return 0;
    const ScrStringId homeId = Scr_EntryId(bucket);
    if (Scr_BlockMatches(Scr_BlockOf(homeId), text, length))
        return homeId;
    int previous = bucket;
    for (int entry = Scr_EntryNext(bucket); entry != bucket; entry = Scr_EntryNext(entry))
    {
        const ScrStringId id = Scr_EntryId(entry);
        if (Scr_BlockMatches(Scr_BlockOf(id), text, length))
        {
            s_table[entry].value = homeId;
            s_table[bucket].value = id;
            if (previous != bucket)
            {
                Scr_SetEntryNext(previous, Scr_EntryNext(entry));
                Scr_SetEntryNext(entry, Scr_EntryNext(bucket));
                Scr_SetEntryNext(bucket, entry);
            }
            return id;
        }
        previous = entry;
    }
    return 0;
}

// A user holds one reference for every string carrying its bit; bits 0 means
// a plain reference.
static void Scr_AddUser(ScrStringBlock *block, int userBits)
{
    const uint8_t bits = static_cast<uint8_t>(userBits);
    if (bits == 0)
    {
        Scr_IncrementCount(block);
        return;
    }
    if (Scr_UserRef(block).load(std::memory_order_relaxed) & bits)
        return;
    const uint8_t before = Scr_UserRef(block).fetch_or(bits, std::memory_order_relaxed);
    if ((before & bits) == 0)
        Scr_IncrementCount(block);
}

static const char *const SCR_STRINGS_FULL_AT_HOME =
    "\x15" "exceeded maximum number of script strings (increase STRINGLIST_SIZE)\n";
static const char *const SCR_STRINGS_FULL_CHAINED = "\x15" "exceeded maximum number of script strings\n";

// The table is full. Raised only after the string lock is left: the error
// takes the error lock, and error recovery, which holds that lock, interns
// strings (the message it publishes in dvars), so raising under the string
// lock would wait on each other in the opposite order.
[[noreturn]] static void Scr_RaiseStringsFull(const char *fullMessage)
{
    // The dump lists the waiting threads and what they hold, the usual
    // reason the table fills; only the script thread may read the
    // variable table it walks.
    if (Scr_IsScriptThread())
        Scr_PrintScriptThreads();
    Com_Error(ERR_DROP, "%s", fullMessage);
    __builtin_unreachable();
}

// A new block holding the text; 0 when the memory tree has none, with
// nothing changed: the failure is reported once the string lock is left.
static ScrStringId Scr_NewBlock(const char *text, int userBits, int length)
{
    const ScrStringId id = MT_TryAllocIndex(length + STRING_BLOCK_HEADER);
    if (id == 0)
        return 0;
    ScrStringBlock *block = Scr_BlockOf(id);
    block->refCount = 1;
    block->userBits = static_cast<uint8_t>(userBits);
    block->lengthByte = static_cast<uint8_t>(length);
    memcpy(block->text, text, static_cast<size_t>(length - 1));
    block->text[length - 1] = 0;
    return id;
}

// Under the string lock. A full table gives 0 and the message to raise once
// the lock is left; a memory tree without a block for the text gives 0 and
// sets *noBlock. Neither changes the table.
static ScrStringId Scr_InternLocked(const char *text, int userBits, int length, const char **fullMessage,
                                    bool *noBlock)
{
    const int bucket = Scr_StringHash(text, length);
    const uint32_t state = Scr_EntryState(bucket);
    if (state == ENTRY_HOME)
    {
        const ScrStringId found = Scr_FindInBucket(bucket, text, length);
        if (found)
        {
            Scr_AddUser(Scr_BlockOf(found), userBits);
            return found;
        }
        const int entry = Scr_EntryNext(0);
        if (entry == 0)
        {
            *fullMessage = SCR_STRINGS_FULL_AT_HOME;
            return 0;
        }
        const ScrStringId id = Scr_NewBlock(text, userBits, length);
        if (id == 0)
        {
            *noBlock = true;
            return 0;
        }
        Scr_UnlinkFreeEntry(entry);
        Scr_SetEntry(entry, ENTRY_CHAINED, Scr_EntryNext(bucket), s_table[bucket].value);
        Scr_SetEntry(bucket, ENTRY_HOME, entry, id);
        return id;
    }
    if (state == ENTRY_FREE)
    {
        const ScrStringId id = Scr_NewBlock(text, userBits, length);
        if (id == 0)
        {
            *noBlock = true;
            return 0;
        }
        Scr_UnlinkFreeEntry(bucket);
        Scr_SetEntry(bucket, ENTRY_HOME, bucket, id);
        return id;
    }
    // The entry holds a member of another bucket's chain: that member moves to
    // a free entry and the bucket takes its home entry back.
    const int previous = Scr_ChainPredecessor(bucket);
    const int entry = Scr_EntryNext(0);
    if (entry == 0)
    {
        *fullMessage = SCR_STRINGS_FULL_CHAINED;
        return 0;
    }
    const ScrStringId id = Scr_NewBlock(text, userBits, length);
    if (id == 0)
    {
        *noBlock = true;
        return 0;
    }
    Scr_UnlinkFreeEntry(entry);
    Scr_SetEntryNext(previous, entry);
    Scr_SetEntry(entry, ENTRY_CHAINED, Scr_EntryNext(bucket), s_table[bucket].value);
    Scr_SetEntry(bucket, ENTRY_HOME, bucket, id);
    return id;
}

// Takes the string out of the table and frees its block. Returns whether the
// home entry of the bucket received another string (it must be looked at again
// by a walk over the entries). A string not found holding its id in its bucket
// was already removed by another thread: nothing is done.
static bool Scr_RemoveLocked(ScrStringId id, ScrStringBlock *block, int length, bool *removed)
{
    *removed = false;
    const int bucket = Scr_StringHash(block->text, length);
    if (Scr_EntryState(bucket) != ENTRY_HOME)
        return false;
    bool homeRefilled = false;
    if (Scr_EntryId(bucket) == id)
    {
        const int next = Scr_EntryNext(bucket);
        if (next != bucket)
        {
            Scr_SetEntry(bucket, ENTRY_HOME, Scr_EntryNext(next), s_table[next].value);
            Scr_PushFreeEntry(next);
            homeRefilled = true;
        }
        else
        {
            Scr_PushFreeEntry(bucket);
        }
    }
    else
    {
        int previous = bucket;
        int entry = Scr_EntryNext(bucket);
        while (entry != bucket && Scr_EntryId(entry) != id)
        {
            previous = entry;
            entry = Scr_EntryNext(entry);
        }
        if (entry == bucket)
            return false;
        Scr_SetEntryNext(previous, Scr_EntryNext(entry));
        Scr_PushFreeEntry(entry);
    }
    MT_ReleaseIndex(length + STRING_BLOCK_HEADER, id);
    *removed = true;
    return homeRefilled;
}

// ---------------------------------------------------------------------------
// Set-up

void Scr_InitStrings()
{
    MT_Setup();
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    Scr_SetEntry(0, ENTRY_FREE, 1, 0);
    for (int entry = 1; entry < SCR_STRING_TABLE_SIZE; ++entry)
    {
        const int next = entry + 1 < SCR_STRING_TABLE_SIZE ? entry + 1 : 0;
        Scr_SetEntry(entry, ENTRY_FREE, next, static_cast<uint32_t>(entry - 1));
    }
}

// The table lives as long as the process; there is nothing to tear down.
void Scr_ShutdownStrings()
{
}

// ---------------------------------------------------------------------------
// Interning and lookup

ScrStringId Scr_InternString(const char *text, int userBits, int length)
{
    const char *fullMessage = nullptr;
    bool noBlock = false;
    ScrStringId id;
    {
        CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
        id = Scr_InternLocked(text, userBits, length, &fullMessage, &noBlock);
    }
    if (fullMessage)
        Scr_RaiseStringsFull(fullMessage);
    // The memory tree's terminal error, like the full table's, is raised with
    // the string lock left.
    if (noBlock)
        MT_ReportFailure(MT_AllocFailureName(length + STRING_BLOCK_HEADER), length + STRING_BLOCK_HEADER);
    return id;
}

// The error report's form: a full table or a memory tree without a block
// gives 0, so the report never fails again.
ScrStringId Scr_TryInternString(const char *text, int userBits, int length)
{
    const char *fullMessage = nullptr;
    bool noBlock = false;
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    return Scr_InternLocked(text, userBits, length, &fullMessage, &noBlock);
}

ScrStringId Scr_InternText(const char *text)
{
    return Scr_InternString(text, 0, static_cast<int>(strlen(text)) + 1);
}

static void Scr_LowerInto(char *out, const char *text, int length)
{
    for (int i = 0; i < length; ++i)
    {
        const char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
}

ScrStringId Scr_InternLowerString(const char *text, int userBits, int length)
{
    if (length > SCR_MAX_LOWER_STRING_LENGTH)
        Com_Error(ERR_DROP, "max string length exceeded: \"%s\"", text);
    char lower[SCR_MAX_LOWER_STRING_LENGTH];
    Scr_LowerInto(lower, text, length);
    return Scr_InternString(lower, userBits, length);
}

ScrStringId Scr_InternLowerText(const char *text)
{
    return Scr_InternLowerString(text, 0, static_cast<int>(strlen(text)) + 1);
}

ScrStringId Scr_ToLowerStringId(ScrStringId id, int userBits)
{
    const int length = Scr_StringLength(id) + 1;
    if (length > SCR_MAX_LOWER_STRING_LENGTH)
        return id;
    char lower[SCR_MAX_LOWER_STRING_LENGTH];
    Scr_LowerInto(lower, Scr_StringText(id), length);
    const ScrStringId lowerId = Scr_InternString(lower, userBits, length);
    Scr_ReleaseString(id);
    return lowerId;
}

ScrStringId Scr_FindStringId(const char *text, int length)
{
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    return Scr_FindInBucket(Scr_StringHash(text, length), text, length);
}

ScrStringId Scr_FindStringIdOfText(const char *text)
{
    return Scr_FindStringId(text, static_cast<int>(strlen(text)) + 1);
}

ScrStringId Scr_FindLowerStringId(const char *text)
{
    const int length = static_cast<int>(strlen(text)) + 1;
    if (length > SCR_MAX_LOWER_STRING_LENGTH)
        return 0;
    char lower[SCR_MAX_LOWER_STRING_LENGTH];
    Scr_LowerInto(lower, text, length);
    return Scr_FindStringId(lower, length);
}

const char *Scr_StringText(ScrStringId id)
{
    return id ? Scr_BlockOf(id)->text : nullptr;
}

int Scr_StringLength(ScrStringId id)
{
    return id ? Scr_BlockLength(Scr_BlockOf(id)) - 1 : 0;
}

// ---------------------------------------------------------------------------
// References and users

void Scr_AddStringRef(ScrStringId id)
{
    if (id)
        Scr_IncrementCount(Scr_BlockOf(id));
}

void Scr_RemoveStringEntry(ScrStringId id, ScrStringBlock *block, int length)
{
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    if (Scr_CountRef(block).load(std::memory_order_acquire) != 0)
        return;
    bool removed;
    Scr_RemoveLocked(id, block, length, &removed);
}

void Scr_ReleaseString(ScrStringId id)
{
    if (!id)
        return;
    ScrStringBlock *block = Scr_BlockOf(id);
    if (Scr_DecrementCount(block) != 0)
        return;
    // Measured under the lock: only there is the block known to be still ours.
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    if (Scr_CountRef(block).load(std::memory_order_acquire) != 0)
        return;
    bool removed;
    Scr_RemoveLocked(id, block, Scr_BlockLength(block), &removed);
}

void Scr_ReleaseStringOfLength(ScrStringId id, int length)
{
    if (!id)
        return;
    ScrStringBlock *block = Scr_BlockOf(id);
    if (Scr_DecrementCount(block) == 0)
        Scr_RemoveStringEntry(id, block, length);
}

void Scr_SetString(ScrStringId *slot, ScrStringId id)
{
    if (id)
        Scr_AddStringRef(id);
    const ScrStringId old = *slot;
    *slot = id;
    if (old)
        Scr_ReleaseString(old);
}

void Scr_AddStringUser(int userBits, ScrStringId id)
{
    if (id)
        Scr_AddUser(Scr_BlockOf(id), userBits);
}

// Drops the bits of one entry's string; returns whether the entry must be
// looked at again (its string went and another string moved into it).
static bool Scr_ReleaseEntryUsers(int entry, uint8_t bits)
{
    if (Scr_EntryState(entry) == ENTRY_FREE)
        return false;
    const ScrStringId id = Scr_EntryId(entry);
    ScrStringBlock *block = Scr_BlockOf(id);
    const uint8_t held = Scr_UserRef(block).load(std::memory_order_relaxed) & bits;
    if (held == 0)
        return false;
    Scr_UserRef(block).fetch_and(static_cast<uint8_t>(~held), std::memory_order_relaxed);
    if (Scr_DecrementCount(block) != 0)
        return false;
    bool removed;
    const bool refilled = Scr_RemoveLocked(id, block, Scr_BlockLength(block), &removed);
    // A chained entry that was freed may meanwhile hold nothing; a refilled home
    // entry holds a string not yet looked at.
    return removed && refilled;
}

void Scr_ReleaseUserStrings(int userBits)
{
    const uint8_t bits = static_cast<uint8_t>(userBits);
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    for (int entry = 1; entry < SCR_STRING_TABLE_SIZE; ++entry)
    {
        while (Scr_ReleaseEntryUsers(entry, bits))
        {
        }
    }
}

// The prune bit takes over the hold of the assets bit: no count changes.
void Scr_ShiftUserStrings()
{
    constexpr uint8_t assets = SCR_STRING_USER_ASSETS;
    constexpr uint8_t prune = SCR_STRING_USER_ASSETS_PRUNE;
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    for (int entry = 1; entry < SCR_STRING_TABLE_SIZE; ++entry)
    {
        if (Scr_EntryState(entry) == ENTRY_FREE)
            continue;
        ScrStringBlock *block = Scr_BlockOf(Scr_EntryId(entry));
        if (Scr_UserRef(block).load(std::memory_order_relaxed) & assets)
        {
            Scr_UserRef(block).fetch_and(static_cast<uint8_t>(~assets), std::memory_order_relaxed);
            Scr_UserRef(block).fetch_or(prune, std::memory_order_relaxed);
        }
    }
}

// ---------------------------------------------------------------------------
// Numbers and file names

ScrStringId Scr_InternFloat(float f)
{
    char text[64];
    snprintf(text, sizeof(text), "%g", static_cast<double>(f));
    return Scr_InternText(text);
}

ScrStringId Scr_InternInt(int i)
{
    // The text "%i" gives, without the formatter: ints meet strings in loops.
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, i).ptr = 0;
    return Scr_InternText(text);
}

ScrStringId Scr_InternVector(const float *v)
{
    char text[160];
    snprintf(text, sizeof(text), "(%g, %g, %g)", static_cast<double>(v[0]), static_cast<double>(v[1]),
             static_cast<double>(v[2]));
    return Scr_InternText(text);
}

// Script file names compare as lower-case texts with single '/' separators and
// no leading separator.
constexpr int SCR_CANONICAL_FILENAME_SIZE = 1024;

void Scr_CanonicalFilename(const char *text, char *buffer)
{
    int length = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (;;)
    {
        while (*p == '/' || *p == '\\')
            ++p;
        for (;;)
        {
            unsigned char c = *p;
            if (c < 32)
            {
                buffer[length] = 0;
                return;
            }
            ++p;
            if (length >= SCR_CANONICAL_FILENAME_SIZE - 1)
                Com_Error(ERR_DROP, "\x15" "Filename '%s' exceeds maximum length of %d", text,
                          SCR_CANONICAL_FILENAME_SIZE);
            if (c == '\\')
                c = '/';
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c + ('a' - 'A'));
            buffer[length++] = static_cast<char>(c);
            if (c == '/')
                break;
        }
    }
}

ScrStringId Scr_InternCanonicalFilename(const char *text)
{
    char buffer[SCR_CANONICAL_FILENAME_SIZE];
    Scr_CanonicalFilename(text, buffer);
    return Scr_InternText(buffer);
}

// ---------------------------------------------------------------------------
// Inspection and the usage report

ScrStringBlock *Scr_StringBlock(ScrStringId id)
{
    return id ? Scr_BlockOf(id) : nullptr;
}

int Scr_StringRefCount(ScrStringId id)
{
    return id ? Scr_CountRef(Scr_BlockOf(id)).load(std::memory_order_relaxed) : 0;
}

int Scr_StringUserBits(ScrStringId id)
{
    return id ? Scr_UserRef(Scr_BlockOf(id)).load(std::memory_order_relaxed) : 0;
}

ScrStringId Scr_StringAtHome(int bucket)
{
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    if (bucket < 1 || bucket > SCR_STRING_BUCKET_COUNT || Scr_EntryState(bucket) != ENTRY_HOME)
        return 0;
    return Scr_EntryId(bucket);
}

int Scr_StringCount()
{
    CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
    int count = 0;
    for (int entry = 1; entry < SCR_STRING_TABLE_SIZE; ++entry)
        count += Scr_EntryState(entry) != ENTRY_FREE;
    return count;
}

void Scr_PrintStringUsage()
{
    static const char *const userNames[] = {"script", "loading", "assets", "assets prune"};
    int perUser[4] = {};
    int strings = 0;
    {
        CriticalSectionScope lock(CRITSECT_SCRIPT_STRING);
        for (int entry = 1; entry < SCR_STRING_TABLE_SIZE; ++entry)
        {
            if (Scr_EntryState(entry) == ENTRY_FREE)
                continue;
            ++strings;
            const int user = Scr_UserRef(Scr_BlockOf(Scr_EntryId(entry))).load(std::memory_order_relaxed);
            for (int bit = 0; bit < 4; ++bit)
                perUser[bit] += (user >> bit) & 1;
        }
    }
    MT_PrintCensus();
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%d script strings of %d\n", strings, SCR_STRING_BUCKET_COUNT);
    for (int bit = 0; bit < 4; ++bit)
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "user %d (%s): %d strings\n", 1 << bit, userNames[bit], perUser[bit]);
}
