// Text helpers used everywhere: per-thread formatting buffers (va), bounded
// copies and prints, case-insensitive compares and wildcard matching, colour
// codes, path pieces, info strings, byte order, the command-key hash, surface
// type names, stat-monitor warning icons and allocation-stack release.
// Text-to-number conversion here never depends on the C locale.
#pragma once

#include "universal/com_shared.h"
#include "universal/msg.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct Material;

// ---------------------------------------------------------------------------
// Formatting

// Each thread owns VA_BUFFER_COUNT buffers of VA_BUFFER_SIZE bytes used in
// turn, so a va result stays valid across one further va call of that thread.
constexpr int VA_BUFFER_SIZE = 1024;
constexpr int VA_BUFFER_COUNT = 2;

// Formats into the calling thread's next va buffer. A result of 1024
// characters or more raises ERR_DROP "Attempted to overrun string in call to va()".
char *va(const char *format, ...) PRINTF_LIKE(1, 2);

// Bounded formatted print, always terminated (when size > 0). Returns the
// length written, or a negative value when the text did not fit (it is cut) or
// the format failed.
int I_FormatToBuffer(char *buffer, int size, const char *format, ...) PRINTF_LIKE(3, 4);
int I_FormatToBufferV(char *buffer, int size, const char *format, va_list args);

// Appends at *pos. Returns -1 without writing when *pos >= size - 1. When the
// text does not fit, *pos becomes size - 1 (text cut) and -1 is returned; else
// *pos advances by the length written, which is returned. Always terminated.
int I_FormatAppend(char *buffer, int size, int *pos, const char *format, ...) PRINTF_LIKE(4, 5);

// Appends at most size - 1 - strlen(dest) characters. A destination already
// holding size - 1 characters or more is the fatal error "I_strncat: already overflowed".
void I_strncat(char *dest, int size, const char *src);

// Bounded copy: at most size - 1 characters, always terminated (size > 0).
void I_strncpyz(char *dest, int size, const char *src);

// Bounded copy that drops the control bytes (below 0x20, and 0x7F): for text a
// peer wrote that is printed to the operator's terminal, where escape
// sequences and line breaks must not arrive as they came.
void I_CopyPrintable(char *dest, int size, const char *src);

// ---------------------------------------------------------------------------
// Compares and searches (results -1, 0 or 1; NoCase folds A-Z only)

// Large enough that no text reaches it: pass to the N compares for whole texts.
constexpr int I_COMPARE_ALL = 0x7FFFFFFF;

int I_Compare(const char *a, const char *b);
int I_CompareN(const char *a, const char *b, int n);
int I_CompareNoCaseN(const char *a, const char *b, int n);
inline int I_CompareNoCase(const char *a, const char *b)
{
    return I_CompareNoCaseN(a, b, I_COMPARE_ALL);
}

// First occurrence of needle in haystack ignoring case, or nullptr.
const char *I_FindNoCase(const char *haystack, const char *needle);

// '*' matches any run, '?' any one character; 0 on a match, else non-zero.
int I_CompareWildcardNoCase(const char *text, const char *pattern);

// '*', '?' and bracket sets ("[a-cx]"); letters compared without case.
bool Str_MatchPatternNoCase(const char *pattern, const char *text);

// Both texts cut to 63 characters with '\\' and ':' taken as '/', then matched
// with Str_MatchPatternNoCase.
bool Path_MatchWildcard(const char *pattern, const char *path);

// a-z, A-Z, 0-9, '_' and '-'.
bool I_IsIdentChar(int c);

// ---------------------------------------------------------------------------
// Changing text in place, colour codes

void I_ToLowerInPlace(char *s);
void I_ToUpperInPlace(char *s);

// A colour code is '^' followed by a digit. Safe at the end of a text: a '^'
// right before the terminator is not a code (the terminator is not a digit).
inline bool I_IsColorCode(const char *p)
{
    return p[0] == '^' && p[1] >= '0' && p[1] <= '9';
}

// Removes colour codes and every character outside 32..126.
void I_StripColorCodes(char *s);
// Drops the backslashes that end a text about to be quoted in a command: the
// client's tokenizer would read the last one with the closing quote as a
// quote character, and the rest of the command as part of the text.
void I_DropTrailingBackslashes(char *s);
// Copies src into dest (size bytes) without colour codes; other characters kept.
void I_CopyWithoutColorCodes(char *dest, int size, const char *src);

// '0'..'9' give 0..9, anything else 7 (white).
int ColorIndexFromChar(int c);

// ---------------------------------------------------------------------------
// Text to numbers (locale-independent; accept leading blanks and a sign like
// strtod/strtol; no digits gives 0)

double I_strtod(const char *s, const char **end);
float I_atof(const char *s);
int I_atoi(const char *s);
// The decimal integer of s held to the int range: a huge number reads as the
// nearest end instead of wrapping round to some small value.
int I_atoiSaturated(const char *s);
long long I_strtoll(const char *s, const char **end, int base);

// ---------------------------------------------------------------------------
// Paths

// Longest game-relative path kept by the helpers below (64 bytes with the terminator).
constexpr int MAX_QPATH = 64;

// The '.' of the last path component's extension, or the terminator.
const char *Path_ExtensionStart(const char *path);
inline char *Path_ExtensionStart(char *path)
{
    return const_cast<char *>(Path_ExtensionStart(static_cast<const char *>(path)));
}

// name + ".cfg" (name cut to 63 characters, in a va buffer) when the file part
// has no extension; else name itself.
const char *Com_AddDefaultExtension(const char *name);

// out (MAX_QPATH bytes) = "images/" + name + ".qzi"; longer results raise ERR_DROP.
void Image_BuildPath(char *out, const char *name);

// True when path begins with "xmodel" (any case) followed by '/' or '\\'.
bool Path_IsModelPath(const char *path);

// ---------------------------------------------------------------------------
// Surface types: "default" is 0, then 28 named types from 1. Collision and
// materials carry the type in bits 20..24 of a surface-flags word.

constexpr int SURF_TYPE_COUNT = 29; // "default" plus the 28 named types
constexpr int SURF_TYPE_SHIFT = 20;
constexpr uint32_t SURF_TYPE_MASK = 0x1Fu << SURF_TYPE_SHIFT;

struct SurfaceTypeEntry
{
    const char *name;
    uint32_t surfaceFlags; // the type shifted into SURF_TYPE_MASK
};

extern const SurfaceTypeEntry g_surfaceTypes[SURF_TYPE_COUNT];

// 0 for "default", the table's number for a known name (any case), else -1.
int SurfaceTypeFromName(const char *name);
// The name of a type number, or nullptr when out of range.
const char *SurfaceTypeName(int type);

// ---------------------------------------------------------------------------
// Info strings: "\key\value\key\value"; keys and values hold no backslash; a
// leading backslash is optional on reading.

constexpr int MAX_INFO_STRING = 1024;     // normal info string with terminator
// BIG_INFO_STRING (8192, a big info string with its terminator) comes from the
// message layer: a big info string is the longest text a message carries.
constexpr int BIG_INFO_KEY = 8192;        // longest key or value read back
constexpr int BIG_INFO_VALUE = 8192;

// The value of the first pair whose key equals key ignoring case, in one of
// two result buffers of the calling thread used in turn (valid across one
// further call on that thread); "" when absent or an argument is null. A key
// or value of BIG_INFO_KEY characters or more raises ERR_DROP.
const char *Info_ValueForKey(const char *s, const char *key);

// Copies the next key and value (each cut to its buffer) and advances *cursor.
// At the end of the text both come back empty and *cursor stays at the end.
void Info_ReadPair(const char **cursor, char *key, int keySize, char *value, int valueSize);

void Info_RemoveKey(char *s, const char *key);
void Info_RemoveKey_Big(char *s, const char *key);

// False when the text holds a double quote or a semicolon.
bool Info_IsValidText(const char *s);

// s holds MAX_INFO_STRING (or for Large, BIG_INFO_STRING) bytes.
void Info_SetValueForKey(char *s, const char *key, const char *value);
void Info_SetValueForKeyLarge(char *s, const char *key, const char *value);

// ---------------------------------------------------------------------------
// Byte order: Com_InitByteOrder detects the machine's order and installs the
// conversions (the little-endian forms are identities on this machine; the
// pointers start with that setting so they are usable before the call).

void Com_InitByteOrder();

extern int16_t (*BigShort)(int16_t v);
extern int16_t (*LittleShort)(int16_t v);
extern int32_t (*BigLong)(int32_t v);
extern int32_t (*LittleLong)(int32_t v);
extern int64_t (*BigLong64)(int64_t v);
extern int64_t (*LittleLong64)(int64_t v);
extern float (*BigFloat)(float v);
extern float (*LittleFloat)(float v);

// ---------------------------------------------------------------------------
// Command-key hash: both ends of a connection key the user commands with it,
// so its constants are part of the protocol. At most the first 32 characters.

constexpr int COMMAND_KEY_HASH_CHARS = 32;
int Str_HashForCommandKey(const char *s);

// ---------------------------------------------------------------------------
// Stat-monitor code warnings: icons the client draws for 3000 ms after code
// raises them (only while "com_statmon" is set).

constexpr int STATMON_WARNING_SLOTS = 16; // slots 0..15 are handed out by callers
constexpr int STATMON_WARNING_MSEC = 3000;

struct StatMonWarning
{
    int endTime;        // Sys_ElapsedMsec() when the icon stops showing
    Material *material; // registered on first use while the renderer runs
};

void Com_RaiseCodeWarning(int slot, const char *materialName);
// Copies the slots in use (at most maxCount) and returns their count.
int Com_GetCodeWarnings(StatMonWarning *out, int maxCount);
// Empties the list (the renderer starting or stopping invalidates materials).
void Com_ClearCodeWarnings();

// ---------------------------------------------------------------------------
// Script-string slots (key bindings, effect names): stores the interned copy
// of text in *slot and releases what the slot held; a null text empties it.

void Com_SetInternedString(const char **slot, const char *text);

// ---------------------------------------------------------------------------
// Allocation stacks: {count, top, entries of {block, top before the block}}.
// Releasing a block frees its entry; freed entries on top are popped and top
// returns to the oldest popped entry's saved top.

struct PMemStackEntry
{
    void *block;      // nullptr once released
    size_t topBefore; // the stack's top before this block was taken
};

struct PMemAllocStack
{
    int count;
    size_t top;
    PMemStackEntry *entries; // capacity is the owner's
};

void PMem_ReleaseBlock(PMemAllocStack *stack, void *block);
