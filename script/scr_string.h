// Script strings: every text exchanged by name between scripts, the game and
// the asset database is interned once and named by a 16-bit id. The text and
// its counts live in a block of the script memory tree; the id is the block's
// node index. 0 means no string.
#pragma once

#include <cstdint>

typedef uint16_t ScrStringId;

// Hash table of interned strings: entry 0 heads the free list, buckets are
// 1..19,999, so at most 19,999 strings exist at once.
constexpr int SCR_STRING_TABLE_SIZE = 20000;
constexpr int SCR_STRING_BUCKET_COUNT = SCR_STRING_TABLE_SIZE - 1;
// Longest text (with its 0) the lower-case forms accept.
constexpr int SCR_MAX_LOWER_STRING_LENGTH = 8192;
// A count that reaches this value never changes again: the string is immortal.
constexpr int SCR_STRING_IMMORTAL_COUNT = 0xFFFF;

// The string's memory-tree block. The count and the user bits are changed only
// by atomic operations on their own fields; the length byte and the text are
// written once, when the string is made. Texts of 256 bytes or more keep only
// their length modulo 256: the true length is found from the text.
struct ScrStringBlock
{
    uint16_t refCount;
    uint8_t userBits;
    uint8_t lengthByte; // length with the terminating 0, modulo 256
    char text[1];       // the text and its 0 (the block holds the whole text)
};

// User bits: a user holds one reference for every string carrying its bit.
enum ScrStringUser : uint8_t
{
    SCR_STRING_USER_SCRIPT = 1,        // loaded script code
    SCR_STRING_USER_LOADING = 2,       // one script loading pass
    SCR_STRING_USER_ASSETS = 4,        // strings named by loaded assets
    SCR_STRING_USER_ASSETS_PRUNE = 8,  // asset strings awaiting the prune after an unload
};

void Scr_InitStrings();
void Scr_ShutdownStrings();

// length counts the terminating 0.
ScrStringId Scr_InternString(const char *text, int userBits, int length);
// The same, but a full table or a memory tree without room gives 0 instead
// of the thread dump and the error: for the error report itself, which must
// not fail again.
ScrStringId Scr_TryInternString(const char *text, int userBits, int length);
ScrStringId Scr_InternLowerString(const char *text, int userBits, int length);
ScrStringId Scr_InternLowerText(const char *text);
ScrStringId Scr_InternText(const char *text); // user bits 0, measured length
ScrStringId Scr_ToLowerStringId(ScrStringId id, int userBits);
ScrStringId Scr_FindStringId(const char *text, int length);
ScrStringId Scr_FindStringIdOfText(const char *text);
ScrStringId Scr_FindLowerStringId(const char *text);

const char *Scr_StringText(ScrStringId id);
int Scr_StringLength(ScrStringId id);

void Scr_AddStringRef(ScrStringId id);
void Scr_ReleaseString(ScrStringId id);
// The same for a byte string whose length (with its 0) the caller knows: the
// length of one of 256 bytes or more is otherwise looked for in its text, and
// zero bytes inside it would be taken for its end.
void Scr_ReleaseStringOfLength(ScrStringId id, int length);

// A name interned for one scope (none for a null name), given back when the
// scope ends, also when an error unwinds through it: for a reference only the
// running code holds while it calls something that may end the level.
struct ScrScopedText
{
    explicit ScrScopedText(const char *text) : id(text ? Scr_InternText(text) : ScrStringId{0}) {}
    ~ScrScopedText()
    {
        if (id)
            Scr_ReleaseString(id);
    }
    ScrScopedText(const ScrScopedText &) = delete;
    ScrScopedText &operator=(const ScrScopedText &) = delete;
    ScrStringId id;
};

void Scr_SetString(ScrStringId *slot, ScrStringId id);
void Scr_AddStringUser(int userBits, ScrStringId id);
void Scr_ReleaseUserStrings(int userBits);
void Scr_ShiftUserStrings();
// Reached when a release brings the count to 0: frees the string unless another
// thread took a reference meanwhile. length counts the terminating 0.
void Scr_RemoveStringEntry(ScrStringId id, ScrStringBlock *block, int length);

// Bucket of a text (length with its 0): texts of 256 bytes or more hash by
// length alone.
int Scr_StringHash(const char *text, int length);
// Inspection, for the usage reports and the tests.
ScrStringBlock *Scr_StringBlock(ScrStringId id);
int Scr_StringRefCount(ScrStringId id);
int Scr_StringUserBits(ScrStringId id);
ScrStringId Scr_StringAtHome(int bucket); // the string the bucket's home entry holds, or 0
int Scr_StringCount();
void Scr_PrintStringUsage();

ScrStringId Scr_InternFloat(float f);
ScrStringId Scr_InternInt(int i);
ScrStringId Scr_InternVector(const float *v);
void Scr_CanonicalFilename(const char *text, char *buffer /* 1024 bytes */);
ScrStringId Scr_InternCanonicalFilename(const char *text);
