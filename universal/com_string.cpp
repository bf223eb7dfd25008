// Text helpers: formatting, compares, wildcards, colour codes, paths, info
// strings, byte order, the command-key hash, surface types, stat-monitor
// warnings, script-string slots and allocation-stack release.
#include "universal/com_string.h"

#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "script/scr_string.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

// ---------------------------------------------------------------------------
// Formatting

struct VaBuffers
{
    char text[VA_BUFFER_COUNT][VA_BUFFER_SIZE];
    int next;
};

// The buffers form a ring per thread, so a result stays intact only until VA_BUFFER_COUNT further
// calls on the same thread. Text that must live longer has to be copied out.
static thread_local VaBuffers t_va;

char *va(const char *format, ...)
{
    char *buffer = t_va.text[t_va.next];
    t_va.next = (t_va.next + 1) % VA_BUFFER_COUNT;

    va_list args;
    va_start(args, format);
    const int len = vsnprintf(buffer, VA_BUFFER_SIZE, format, args);
    va_end(args);
    buffer[VA_BUFFER_SIZE - 1] = 0;
    // vsnprintf returns the length the whole text would have needed, so a length equal to
    // VA_BUFFER_SIZE already means the last character was lost to the terminator.
    if (len < 0 || len >= VA_BUFFER_SIZE)
        Com_Error(ERR_DROP, "Attempted to overrun string in call to va()");
    return buffer;
}

// Returns the text length, or -1 for an unusable size, a format failure or a cut text. A cut text
// stays in the buffer, terminated; a failure leaves it empty; a size of 0 or less leaves it
// untouched.
int I_FormatToBufferV(char *buffer, int size, const char *format, va_list args)
{
    if (size <= 0)
        return -1;
    const int len = vsnprintf(buffer, static_cast<size_t>(size), format, args);
    buffer[size - 1] = 0;
    if (len < 0)
    {
        buffer[0] = 0;
        return -1;
    }
    // With size 8, seven characters return 7, while eight return -1 and leave the first seven in
    // place.
    if (len >= size)
        return -1;
    return len;
}

int I_FormatToBuffer(char *buffer, int size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int len = I_FormatToBufferV(buffer, size, format, args);
    va_end(args);
    return len;
}

// Builds a text piece by piece, with *pos as the running write offset. With size 8 and *pos 5,
// appending "abcd" has room for "ab" only: *pos becomes 7 and the result is -1.
int I_FormatAppend(char *buffer, int size, int *pos, const char *format, ...)
{
    // A full buffer refuses even an empty append. Since a cut moves *pos to size - 1, later calls
    // fail here and add nothing after the cut, so a caller may check only the last result.
    if (*pos < 0 || *pos >= size - 1)
        return -1;
    const int room = size - *pos;
    va_list args;
    va_start(args, format);
    const int len = vsnprintf(buffer + *pos, static_cast<size_t>(room), format, args);
    va_end(args);
    buffer[size - 1] = 0;
    if (len < 0)
    {
        buffer[*pos] = 0;
        return -1;
    }
    if (len >= room)
    {
        *pos = size - 1;
        return -1;
    }
    *pos += len;
    return len;
}

void I_strncat(char *dest, int size, const char *src)
{
    // A destination without a terminator inside its size has been overrun
    // already; a merely full one only has no room left.
    const size_t len = strnlen(dest, size > 0 ? static_cast<size_t>(size) : 0);
    if (size <= 0 || len >= static_cast<size_t>(size))
        Com_Error(ERR_FATAL, "I_strncat: already overflowed");
    // One byte is held back for the terminator. With size 8 and "abcde" in dest, room is 2, and a
    // longer src is cut without an error.
    const size_t room = static_cast<size_t>(size) - 1 - len;
    const size_t add = strnlen(src, room);
    memcpy(dest + len, src, add);
    dest[len + add] = 0;
}

void I_strncpyz(char *dest, int size, const char *src)
{
    if (size <= 0)
        return;
    // At most size - 1 bytes of src are read, so a longer src needs no terminator. The memmove
    // below allows src and dest to overlap, for example when shifting a string within its own
    // buffer.
    const size_t len = strnlen(src, static_cast<size_t>(size) - 1);
    memmove(dest, src, len);
    dest[len] = 0;
}

// Drops control characters and DEL but keeps bytes from 0x80 up, unlike I_StripColorCodes. The
// size limit counts kept bytes, so dropped ones take no room.
void I_CopyPrintable(char *dest, int size, const char *src)
{
    if (size <= 0)
        return;
    int length = 0;
    for (const char *c = src; *c && length < size - 1; c++)
    {
        // Where char is signed, bytes from 0x80 up would be negative and fail the >= 0x20 test
        // without this cast.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte != 0x7F)
            dest[length++] = static_cast<char>(byte);
    }
    dest[length] = 0;
}

// ---------------------------------------------------------------------------
// Compares and searches

static inline int FoldLower(int c)
{
    // Folds ASCII letters only and ignores the locale, so compares give the same result on every
    // machine. Other bytes must match exactly.
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static inline int Sign(int v)
{
    return (v > 0) - (v < 0);
}

int I_Compare(const char *a, const char *b)
{
    // strcmp promises only the sign of its result; Sign reduces it to -1, 0 or 1 so that callers
    // may test for exact values.
    return Sign(strcmp(a, b));
}

int I_CompareN(const char *a, const char *b, int n)
{
    // A negative n would turn into a huge count in the cast below. Comparing no characters counts
    // as equal.
    if (n <= 0)
        return 0;
    return Sign(strncmp(a, b, static_cast<size_t>(n)));
}

// Stops at the first difference or shared terminator, so neither string is read past its end.
// "abc" against "ABCD" with n = 4 compares 0 with 'd' and gives -1.
int I_CompareNoCaseN(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const int ca = FoldLower(static_cast<unsigned char>(a[i]));
        const int cb = FoldLower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
    return 0;
}

// Returns a pointer into haystack, not a copy. An empty needle matches at the first position, even
// in an empty haystack, because the compare comes before the end test.
const char *I_FindNoCase(const char *haystack, const char *needle)
{
    const size_t needleLen = strlen(needle);
    for (const char *p = haystack;; ++p)
    {
        if (I_CompareNoCaseN(p, needle, static_cast<int>(needleLen)) == 0)
            return p;
        if (!*p)
            return nullptr;
    }
}

// Matches one pattern element at *p against the character c (not 0) and
// returns the element's length, or 0 when it does not match. Bracket sets are
// honoured only when withSets; an unclosed '[' is a literal.
static int MatchElement(const char *p, int c, bool withSets)
{
    if (*p == '?')
        return 1;
    if (withSets && *p == '[')
    {
        // The set needs at least one character before its ']', so "[]" falls through and its '['
        // is compared as a literal.
        const char *close = strchr(p + 1, ']');
        if (close && close > p + 1)
        {
            bool found = false;
            for (const char *s = p + 1; s < close; ++s)
            {
                // A range needs a character on both sides of the '-' inside the brackets: "[a-f]"
                // is a range, while "[a-]" lists 'a' and '-'. The ends are folded because c
                // arrives in lower case.
                if (s + 2 < close && s[1] == '-')
                {
                    const int lo = FoldLower(static_cast<unsigned char>(s[0]));
                    const int hi = FoldLower(static_cast<unsigned char>(s[2]));
                    if (c >= lo && c <= hi)
                        found = true;
                    s += 2;
                }
                else if (FoldLower(static_cast<unsigned char>(*s)) == c)
                {
                    found = true;
                }
            }
            // The length covers both brackets, so "[a-f]" returns 5 and the caller steps over the
            // whole set.
            return found ? static_cast<int>(close - p) + 1 : 0;
        }
    }
    return FoldLower(static_cast<unsigned char>(*p)) == c ? 1 : 0;
}

// Whole-text glob match with '*' backtracking to the latest star only, which
// keeps the work linear in practice and never recurses.
static bool MatchPattern(const char *pattern, const char *text, bool withSets)
{
    const char *p = pattern;
    const char *t = text;
    const char *starP = nullptr;
    const char *starT = nullptr;
    while (*t)
    {
        if (*p == '*')
        {
            while (*p == '*')
                ++p;
            if (!*p)
                return true;
            // Remembers the pattern after the star and the text position where the star has so far
            // taken nothing. A later star replaces this pair.
            starP = p;
            starT = t;
            continue;
        }
        const int c = FoldLower(static_cast<unsigned char>(*t));
        // A used-up pattern with text left counts as a mismatch, which lets an earlier star take
        // more text.
        const int len = *p ? MatchElement(p, c, withSets) : 0;
        if (len)
        {
            p += len;
            ++t;
            continue;
        }
        if (!starP)
            return false;
        // The star takes one more character and the rest is tried again. For "*ab" on "aab", 'b'
        // fails against the second 'a', starT moves to 1 and "ab" then matches.
        p = starP;
        t = ++starT;
    }
    // The text is used up, and only stars can match nothing: "a*" accepts "a", but "a?" does not.
    while (*p == '*')
        ++p;
    return *p == 0;
}

// Follows the compare convention: 0 means a match. Brackets are plain characters here, and the
// text comes first, the reverse of Str_MatchPatternNoCase.
int I_CompareWildcardNoCase(const char *text, const char *pattern)
{
    return MatchPattern(pattern, text, false) ? 0 : 1;
}

bool Str_MatchPatternNoCase(const char *pattern, const char *text)
{
    return MatchPattern(pattern, text, true);
}

// Turns '\\' and ':' into '/' so that different separators compare equal. At most MAX_QPATH - 1
// characters are copied, and matching sees nothing beyond them.
static void CopyPathForMatch(char *out, const char *in)
{
    int i = 0;
    for (; i < MAX_QPATH - 1 && in[i]; ++i)
        out[i] = (in[i] == '\\' || in[i] == ':') ? '/' : in[i];
    out[i] = 0;
}

bool Path_MatchWildcard(const char *pattern, const char *path)
{
    char cutPattern[MAX_QPATH];
    char cutPath[MAX_QPATH];
    CopyPathForMatch(cutPattern, pattern);
    CopyPathForMatch(cutPath, path);
    return Str_MatchPatternNoCase(cutPattern, cutPath);
}

bool I_IsIdentChar(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// ---------------------------------------------------------------------------
// Changing text in place, colour codes

void I_ToLowerInPlace(char *s)
{
    for (; *s; ++s)
        *s = static_cast<char>(FoldLower(static_cast<unsigned char>(*s)));
}

void I_ToUpperInPlace(char *s)
{
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z')
            *s = static_cast<char>(*s - ('a' - 'A'));
}

void I_DropTrailingBackslashes(char *s)
{
    size_t length = strlen(s);
    while (length > 0 && s[length - 1] == '\\')
        s[--length] = 0;
}

// Works in place: out never gets ahead of in, since each step writes at most what it has read.
// Besides colour codes it drops everything outside 32 to 126, so accented bytes vanish too.
void I_StripColorCodes(char *s)
{
    char *out = s;
    const char *in = s;
    while (*in)
    {
        if (I_IsColorCode(in))
        {
            in += 2;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*in++);
        if (c >= 32 && c <= 126)
            *out++ = static_cast<char>(c);
    }
    *out = 0;
}

// Removes colour codes only; control characters and high bytes are copied as they are. Skipped
// codes do not count towards size.
void I_CopyWithoutColorCodes(char *dest, int size, const char *src)
{
    if (size <= 0)
        return;
    int len = 0;
    while (*src && len < size - 1)
    {
        if (I_IsColorCode(src))
        {
            src += 2;
            continue;
        }
        dest[len++] = *src++;
    }
    dest[len] = 0;
}

int ColorIndexFromChar(int c)
{
    // Any character that is not a digit gives index 7.
    return (c >= '0' && c <= '9') ? c - '0' : 7;
}

// ---------------------------------------------------------------------------
// Text to numbers

// strtod with the "C" locale whatever the process locale is: a library that
// sets a locale (a decimal comma) must not change how settings are read.
static locale_t CLocale()
{
    // Created once, on first use, and kept for the life of the process. Initialisation of a
    // function static is thread-safe, so no setup call is needed.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// When no number can be read, *end is set to s itself and the value is 0, which lets a caller tell
// a real "0" from text that is not a number.
double I_strtod(const char *s, const char **end)
{
    char *stop = nullptr;
    const double value = strtod_l(s, &stop, CLocale());
    if (end)
        *end = stop;
    return value;
}

float I_atof(const char *s)
{
    return static_cast<float>(I_strtod(s, nullptr));
}

long long I_strtoll(const char *s, const char **end, int base)
{
    char *stop = nullptr;
    const long long value = strtoll_l(s, &stop, base, CLocale());
    if (end)
        *end = stop;
    return value;
}

int I_atoi(const char *s)
{
    // Like atoi on this platform: the 64-bit reading cut to 32 bits.
    return static_cast<int>(I_strtoll(s, nullptr, 10));
}

// Out-of-range text stops at the nearest int limit: "4294967297" gives INT_MAX here, while I_atoi
// wraps it to 1. Text beyond 64 bits works too, since strtoll already stops at its own limits.
int I_atoiSaturated(const char *s)
{
    return static_cast<int>(std::clamp<long long>(I_strtoll(s, nullptr, 10), INT_MIN, INT_MAX));
}

// ---------------------------------------------------------------------------
// Paths

const char *Path_ExtensionStart(const char *path)
{
    // The dot is forgotten at each separator, so "a.b/c" has no extension, and the last dot wins,
    // so "a.b.c" gives ".c". Without an extension the result points at the terminator and is never
    // null.
    const char *dot = nullptr;
    const char *p = path;
    for (; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
            dot = nullptr;
        else if (*p == '.')
            dot = p;
    }
    return dot ? dot : p;
}

// Returns either the caller's own pointer or a va() buffer, so the result lasts no longer than the
// shorter-lived of the two. "autoexec" becomes "autoexec.cfg"; a name that gets the extension is
// first cut to 63 characters.
const char *Com_AddDefaultExtension(const char *name)
{
    if (*Path_ExtensionStart(name))
        return name;
    return va("%.63s%s", name, ".cfg");
}

void Image_BuildPath(char *out, const char *name)
{
    static const char prefix[] = "images/";
    static const char suffix[] = ".qzi";
    // Each sizeof includes a terminator, hence the - 1. Prefix and suffix take 7 + 4 characters,
    // which leaves MAX_QPATH - 12 for the name. The out buffer must hold MAX_QPATH bytes.
    const size_t len = (sizeof(prefix) - 1) + strlen(name) + (sizeof(suffix) - 1);
    if (len > MAX_QPATH - 1)
        Com_Error(ERR_DROP, "filepath '%s%s%s' is longer than %i characters", prefix, name, suffix, MAX_QPATH - 1);
    snprintf(out, MAX_QPATH, "%s%s%s", prefix, name, suffix);
}

bool Path_IsModelPath(const char *path)
{
    // Equality over six characters proves that path[6] is within the string or its terminator. The
    // separator test accepts "xmodel/a" but rejects "xmodels/a".
    return I_CompareNoCaseN(path, "xmodel", 6) == 0 && (path[6] == '/' || path[6] == '\\');
}

// ---------------------------------------------------------------------------
// Surface types (numbers are stored in materials and collision data)

#define SURF_ROW(name, type) { name, static_cast<uint32_t>(type) << SURF_TYPE_SHIFT }
// The row index is the type number, and both lookups below rely on that. "wood" must stay in row
// 21 and carry 21 shifted by SURF_TYPE_SHIFT; reordering rows would change the meaning of stored
// data.
const SurfaceTypeEntry g_surfaceTypes[SURF_TYPE_COUNT] = {
    SURF_ROW("default", 0),   SURF_ROW("bark", 1),      SURF_ROW("brick", 2),    SURF_ROW("carpet", 3),
    SURF_ROW("cloth", 4),     SURF_ROW("concrete", 5),  SURF_ROW("dirt", 6),     SURF_ROW("flesh", 7),
    SURF_ROW("foliage", 8),   SURF_ROW("glass", 9),     SURF_ROW("grass", 10),   SURF_ROW("gravel", 11),
    SURF_ROW("ice", 12),      SURF_ROW("metal", 13),    SURF_ROW("mud", 14),     SURF_ROW("paper", 15),
    SURF_ROW("plaster", 16),  SURF_ROW("rock", 17),     SURF_ROW("sand", 18),    SURF_ROW("snow", 19),
    SURF_ROW("water", 20),    SURF_ROW("wood", 21),     SURF_ROW("asphalt", 22), SURF_ROW("ceramic", 23),
    SURF_ROW("plastic", 24),  SURF_ROW("rubber", 25),   SURF_ROW("cushion", 26), SURF_ROW("fruit", 27),
    SURF_ROW("paintedmetal", 28),
};
#undef SURF_ROW
// A larger type number would spill into the neighbouring flag bits once shifted.
static_assert(SURF_TYPE_COUNT - 1 <= static_cast<int>(SURF_TYPE_MASK >> SURF_TYPE_SHIFT), "surface types fit their bits");

// Returns the plain type number, not the shifted flag value in the table, and -1 for an unknown
// name.
int SurfaceTypeFromName(const char *name)
{
    for (int i = 0; i < SURF_TYPE_COUNT; ++i)
        if (I_CompareNoCase(name, g_surfaceTypes[i].name) == 0)
            return i;
    return -1;
}

const char *SurfaceTypeName(int type)
{
    if (type < 0 || type >= SURF_TYPE_COUNT)
        return nullptr;
    return g_surfaceTypes[type].name;
}

// ---------------------------------------------------------------------------
// Info strings

// Result buffers of Info_ValueForKey. They are per thread (which gives the
// main thread its own set as before and keeps other threads from overwriting
// each other's results).
struct InfoValueBuffers
{
    // Two buffers let a caller hold two values at once, for example to compare them. A third
    // successful lookup on the same thread overwrites the first.
    char text[2][BIG_INFO_VALUE];
    int next;
};

static thread_local InfoValueBuffers t_infoValue;

// Walks key and value pairs from the front and returns the first match, ignoring case. In
// "\name\bob\rate\5" the key "RATE" gives "5". A null argument or a missing key gives an empty
// string, so the result is never null.
const char *Info_ValueForKey(const char *s, const char *key)
{
    if (!s || !key)
        return "";
    const size_t keyLen = strlen(key);
    if (keyLen >= BIG_INFO_KEY)
        Com_Error(ERR_DROP, "Info_ValueForKey: oversize key %d", static_cast<int>(keyLen));

    // The leading backslash is optional, so "name\bob" reads the same as "\name\bob".
    if (*s == '\\')
        ++s;
    for (;;)
    {
        const char *pairKey = s;
        while (*s != '\\')
        {
            // A last key with no backslash after it has no value and counts as not found.
            if (!*s)
                return "";
            ++s;
        }
        const size_t pairKeyLen = static_cast<size_t>(s - pairKey);
        // The length limits apply to every pair passed on the way, so an oversize pair ahead of
        // the wanted key raises the error too.
        if (pairKeyLen >= BIG_INFO_KEY)
            Com_Error(ERR_DROP, "Info_ValueForKey: oversize key %d", static_cast<int>(pairKeyLen));
        ++s;
        const char *value = s;
        while (*s && *s != '\\')
            ++s;
        const size_t valueLen = static_cast<size_t>(s - value);
        if (valueLen >= BIG_INFO_VALUE)
            Com_Error(ERR_DROP, "Info_ValueForKey: oversize key %d", static_cast<int>(valueLen));

        // The lengths must agree first; otherwise "name" would also match a longer key such as
        // "name2".
        if (pairKeyLen == keyLen && I_CompareNoCaseN(pairKey, key, static_cast<int>(keyLen)) == 0)
        {
            char *out = t_infoValue.text[t_infoValue.next];
            t_infoValue.next ^= 1;
            memcpy(out, value, valueLen);
            out[valueLen] = 0;
            return out;
        }
        if (!*s)
            return "";
        ++s;
    }
}

static void CopyCut(char *out, int size, const char *from, size_t len)
{
    if (size <= 0)
        return;
    if (len > static_cast<size_t>(size - 1))
        len = static_cast<size_t>(size - 1);
    memcpy(out, from, len);
    out[len] = 0;
}

// Reads one pair and moves *cursor to the backslash before the next, so repeated calls walk the
// string. From "\a\1\b\2" the first call gives "a" and "1" and leaves "\b\2". At the end both
// outputs are empty and the cursor stays put. Long texts are cut, but the cursor still passes them
// whole.
void Info_ReadPair(const char **cursor, char *key, int keySize, char *value, int valueSize)
{
    const char *s = *cursor;
    if (*s == '\\')
        ++s;
    const char *k = s;
    while (*s && *s != '\\')
        ++s;
    CopyCut(key, keySize, k, static_cast<size_t>(s - k));
    if (*s)
        ++s;
    const char *v = s;
    while (*s && *s != '\\')
        ++s;
    CopyCut(value, valueSize, v, static_cast<size_t>(s - v));
    *cursor = s;
}

// Cuts the first pair whose key equals key (case-sensitive) out of s.
static void RemoveKeyIn(char *s, const char *key)
{
    // Keys are delimited by backslashes, so one that contains a backslash can never match.
    if (strchr(key, '\\'))
        return;
    const size_t keyLen = strlen(key);
    for (;;)
    {
        // Starts at the backslash before the key, so the separator goes with the pair: removing
        // "a" from "\a\1\b\2" leaves "\b\2".
        char *start = s;
        if (*s == '\\')
            ++s;
        const char *pairKey = s;
        while (*s != '\\')
        {
            if (!*s)
                return;
            ++s;
        }
        const size_t pairKeyLen = static_cast<size_t>(s - pairKey);
        ++s;
        while (*s && *s != '\\')
            ++s;
        if (pairKeyLen == keyLen && memcmp(pairKey, key, keyLen) == 0)
        {
            // Source and target overlap, which requires memmove; the + 1 carries the terminator
            // along.
            memmove(start, s, strlen(s) + 1);
            return;
        }
        if (!*s)
            return;
    }
}

void Info_RemoveKey(char *s, const char *key)
{
    // The bounded length reads no further than the buffer size even when the terminator is
    // missing.
    if (strnlen(s, MAX_INFO_STRING) >= MAX_INFO_STRING)
        Com_Error(ERR_DROP, "Info_RemoveKey: oversize infostring");
    RemoveKeyIn(s, key);
}

void Info_RemoveKey_Big(char *s, const char *key)
{
    if (strnlen(s, BIG_INFO_STRING) >= BIG_INFO_STRING)
        Com_Error(ERR_DROP, "Info_RemoveKey_Big: oversize infostring");
    RemoveKeyIn(s, key);
}

bool Info_IsValidText(const char *s)
{
    return !strchr(s, '"') && !strchr(s, ';');
}

// Diagnostics that show an info string mask the values of password keys, so a
// rejected user info never puts a password on the console or in the log.
static bool IsSecretInfoKey(const char *key, size_t len)
{
    static const char word[] = "password";
    const size_t wordLen = sizeof(word) - 1;
    // Looks for the word anywhere in the key, so "rcon_password" is secret too. Adding on the left
    // avoids the unsigned wrap that len - wordLen would cause for short keys.
    for (size_t i = 0; i + wordLen <= len; ++i)
        if (I_CompareNoCaseN(key + i, word, static_cast<int>(wordLen)) == 0)
            return true;
    return false;
}

static void MaskInfoForPrint(char *out, int size, const char *s)
{
    int len = 0;
    const char *p = s;
    while (*p && len < size - 1)
    {
        // p is at the backslash before a key (or at a key after a missing one).
        if (*p == '\\')
            out[len++] = *p++;
        const char *key = p;
        while (*p && *p != '\\' && len < size - 1)
            out[len++] = *p++;
        // The key is judged once it has been copied, before any of its value is written.
        const bool secret = IsSecretInfoKey(key, static_cast<size_t>(p - key));
        if (!*p || len >= size - 1)
            break;
        out[len++] = *p++;
        if (secret)
        {
            while (*p && *p != '\\')
                ++p;
            // The mask has a fixed length and so does not reveal how long the value is:
            // "\password\abc\name\bob" prints as "\password\********\name\bob".
            for (const char *m = "********"; *m && len < size - 1; ++m)
                out[len++] = *m;
        }
        else
        {
            while (*p && *p != '\\' && len < size - 1)
                out[len++] = *p++;
        }
    }
    out[len] = 0;
}

static const char *ValueForPrint(const char *key, const char *value)
{
    return IsSecretInfoKey(key, strlen(key)) ? "********" : value;
}

// Shared body of the two setters: maxSize is the buffer size of s.
static void SetValueForKeyIn(char *s, int maxSize, const char *key, const char *value, char *cleaned, char *pair,
                             char *printable, void (*removeKey)(char *, const char *))
{
    if (strnlen(s, static_cast<size_t>(maxSize)) >= static_cast<size_t>(maxSize))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Info_SetValueForKey: oversize infostring\n");
        return;
    }

    int cleanedLen = 0;
    if (value)
    {
        // Removing the separators keeps a value from starting a new pair or ending a quoted
        // command: "a\b;c" is stored as "abc".
        for (const char *v = value; *v && cleanedLen < maxSize - 1; ++v)
            if (*v != '\\' && *v != ';' && *v != '"')
                cleaned[cleanedLen++] = *v;
    }
    cleaned[cleanedLen] = 0;

    const char *shownValue = ValueForPrint(key, value ? value : "");
    if (strchr(key, '\\'))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Can't use keys with a \\\nkey: '%s'\nvalue: '%s'\n", key, shownValue);
        return;
    }
    if (strchr(key, ';'))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Can't use keys with a semicolon\nkey: '%s'\nvalue: '%s'\n", key, shownValue);
        return;
    }
    if (strchr(key, '"'))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Can't use keys with a \"\nkey: '%s'\nvalue: '%s'\n", key, shownValue);
        return;
    }

    // The old pair goes before the new one is measured, so a pair that then proves too long leaves
    // the key absent. A null value, or one with nothing left after cleaning, simply deletes the
    // key.
    removeKey(s, key);
    if (!cleanedLen)
        return;

    // The cleaned value fits on its own, but the key and two backslashes may push the pair past
    // maxSize; the formatter reports that cut as -1.
    if (I_FormatToBuffer(pair, maxSize, "\\%s\\%s", key, cleaned) < 0)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Info buffer length exceeded, not including key/value pair in response\n");
        return;
    }

    const size_t pairLen = strlen(pair);
    const size_t infoLen = strlen(s);
    // infoLen is measured after the removal, so the space of the old pair can be reused. Equality
    // is refused because the terminator needs the last byte.
    if (pairLen + infoLen >= static_cast<size_t>(maxSize))
    {
        MaskInfoForPrint(printable, maxSize, s);
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Info string length exceeded\nkey: '%s'\nvalue: '%s'\nInfo string:\n%s\n", key,
                         ValueForPrint(key, cleaned), printable);
        return;
    }
    memcpy(s + infoLen, pair, pairLen + 1);
}

void Info_SetValueForKey(char *s, const char *key, const char *value)
{
    // s must be a buffer of MAX_INFO_STRING bytes, since that size bounds both the checks and the
    // append.
    char cleaned[MAX_INFO_STRING];
    char pair[MAX_INFO_STRING];
    char printable[MAX_INFO_STRING];
    SetValueForKeyIn(s, MAX_INFO_STRING, key, value, cleaned, pair, printable, Info_RemoveKey);
}

void Info_SetValueForKeyLarge(char *s, const char *key, const char *value)
{
    // Three 8 KB scratch texts are too large for comfortable stack use on
    // worker threads; they are per thread instead.
    static thread_local char cleaned[BIG_INFO_STRING];
    static thread_local char pair[BIG_INFO_STRING];
    static thread_local char printable[BIG_INFO_STRING];
    SetValueForKeyIn(s, BIG_INFO_STRING, key, value, cleaned, pair, printable, Info_RemoveKey_Big);
}

// ---------------------------------------------------------------------------
// Byte order

static int16_t ShortSwap(int16_t v)
{
    return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v)));
}
static int16_t ShortNoSwap(int16_t v)
{
    return v;
}
static int32_t LongSwap(int32_t v)
{
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
}
static int32_t LongNoSwap(int32_t v)
{
    return v;
}
static int64_t Long64Swap(int64_t v)
{
    return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v)));
}
static int64_t Long64NoSwap(int64_t v)
{
    return v;
}
static float FloatSwap(float v)
{
    // Reverses the bytes of the stored pattern; an ordinary conversion to integer would change the
    // number instead.
    return std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(v)));
}
static float FloatNoSwap(float v)
{
    return v;
}

// The starting values suit a little-endian machine, so on one these pointers already work before
// Com_InitByteOrder runs.
int16_t (*BigShort)(int16_t) = ShortSwap;
int16_t (*LittleShort)(int16_t) = ShortNoSwap;
int32_t (*BigLong)(int32_t) = LongSwap;
int32_t (*LittleLong)(int32_t) = LongNoSwap;
int64_t (*BigLong64)(int64_t) = Long64Swap;
int64_t (*LittleLong64)(int64_t) = Long64NoSwap;
float (*BigFloat)(float) = FloatSwap;
float (*LittleFloat)(float) = FloatNoSwap;

void Com_InitByteOrder()
{
    // A 16-bit 1 is stored as the bytes 1, 0 on a little-endian machine and 0, 1 on a big-endian
    // one, so the first byte tells them apart.
    const uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    const bool little = (first == 1);
    BigShort = little ? ShortSwap : ShortNoSwap;
    LittleShort = little ? ShortNoSwap : ShortSwap;
    BigLong = little ? LongSwap : LongNoSwap;
    LittleLong = little ? LongNoSwap : LongSwap;
    BigLong64 = little ? Long64Swap : Long64NoSwap;
    LittleLong64 = little ? Long64NoSwap : Long64Swap;
    BigFloat = little ? FloatSwap : FloatNoSwap;
    LittleFloat = little ? FloatNoSwap : FloatSwap;
}

// ---------------------------------------------------------------------------
// Command-key hash. Stored in no file, but both ends of a connection must
// compute it alike: the weight 119 and the shifts 10 and 20 are protocol.

int Str_HashForCommandKey(const char *s)
{
    int32_t hash = 0;
    // The weight grows with the position, so swapped letters change the sum. The signed char cast
    // makes high bytes negative on every platform, and case is not folded. For "a" the sum is 97 *
    // 119 = 11543, and the line below gives 11543 ^ 11 ^ 0 = 11548.
    for (int i = 0; i < COMMAND_KEY_HASH_CHARS && s[i]; ++i)
        hash += static_cast<int32_t>(static_cast<signed char>(s[i])) * (119 + i);
    return hash ^ (hash >> 10) ^ (hash >> 20);
}

// ---------------------------------------------------------------------------
// Stat-monitor code warnings

static StatMonWarning s_statMonWarnings[STATMON_WARNING_SLOTS];
// One more than the highest slot raised since the last clear, not the number of active warnings:
// raising only slot 3 makes it 4, with slots 0 to 2 still zeroed.
static int s_statMonWarningCount;

static bool StatMon_Enabled();
static Material *StatMon_RegisterMaterial(const char *materialName);

void Com_RaiseCodeWarning(int slot, const char *materialName)
{
    if (slot < 0 || slot >= STATMON_WARNING_SLOTS || !StatMon_Enabled())
        return;
    CriticalSectionScope lock(CRITSECT_STATMON);
    StatMonWarning &warning = s_statMonWarnings[slot];
    // Raising a slot again restarts its display time. A material already set is kept until
    // Com_ClearCodeWarnings, whatever name comes with the later call.
    warning.endTime = Sys_MsecAfter(Sys_ElapsedMsec(), STATMON_WARNING_MSEC);
    if (!warning.material)
        warning.material = StatMon_RegisterMaterial(materialName ? materialName : "");
    if (s_statMonWarningCount < slot + 1)
        s_statMonWarningCount = slot + 1;
}

// Copies the entries under the lock, so the caller can use them without holding it. Expired and
// never-raised slots are included, so the caller has to check endTime itself.
int Com_GetCodeWarnings(StatMonWarning *out, int maxCount)
{
    CriticalSectionScope lock(CRITSECT_STATMON);
    const int count = s_statMonWarningCount < maxCount ? s_statMonWarningCount : maxCount;
    for (int i = 0; i < count; ++i)
        out[i] = s_statMonWarnings[i];
    return count;
}

void Com_ClearCodeWarnings()
{
    CriticalSectionScope lock(CRITSECT_STATMON);
    memset(s_statMonWarnings, 0, sizeof(s_statMonWarnings));
    s_statMonWarningCount = 0;
}

static bool StatMon_Enabled()
{
    // The setting counts as off while its dvar pointer is still null.
    return com_statmon && com_statmon->current.enabled;
}

// The icon's material, registered by name while the renderer runs (an empty
// name gives the default material). This build's renderer registers no
// materials yet, so icons stay without one and the client skips drawing them.
static Material *StatMon_RegisterMaterial(const char *materialName)
{
    (void)materialName;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Script-string slots

void Com_SetInternedString(const char **slot, const char *text)
{
    // Intern the new text before releasing the old one, so setting a slot to
    // its own text never frees the string in between.
    const ScrStringId newId = text ? Scr_InternText(text) : 0;
    // The slot holds one reference to its string, given back here. It must therefore be null or
    // hold interned text on entry, never an uninitialised pointer. A null text just empties the
    // slot.
    if (*slot)
    {
        const ScrStringId oldId = Scr_FindStringIdOfText(*slot);
        if (oldId)
            Scr_ReleaseString(oldId);
    }
    *slot = newId ? Scr_StringText(newId) : nullptr;
}

// ---------------------------------------------------------------------------
// Allocation stacks

void PMem_ReleaseBlock(PMemAllocStack *stack, void *block)
{
    // Released entries further down are marked with a null block, so a null argument would match
    // one of them in the search.
    if (!block)
        return;
    // Searches from the newest entry down; a block that is not on the stack is ignored.
    int index = stack->count - 1;
    while (index >= 0 && stack->entries[index].block != block)
        --index;
    if (index < 0)
        return;
    // Blocks may be released in any order, but space returns only from the top. With A, B and C
    // stacked, releasing B just marks it; releasing C then pops both, and top falls back to the
    // value from before B.
    stack->entries[index].block = nullptr;
    while (stack->count > 0 && !stack->entries[stack->count - 1].block)
    {
        stack->top = stack->entries[stack->count - 1].topBefore;
        --stack->count;
    }
}
