// Field-table parser of definition files: an info string of key/value pairs
// into a record through {key, offset, type} rows.
#include "universal/com_fieldparse.h"

#include "universal/com_math.h"

#include "effects/fx.h"
#include "renderer/device/r_device.h"
#include "renderer/scene/r_scene.h"
#include "sound/snd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_string.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

// Image track the materials of definition files (icons, reticles, overlays)
// are looked up with: the value the weapon and model lookups pass.
static constexpr int FIELD_MATERIAL_IMAGE_TRACK = 8;

// ---------------------------------------------------------------------------
// Seconds to milliseconds

// Decimal arithmetic on the digits of the text, since float and double both
// round some three-decimal texts to the wrong side of a whole millisecond.
// Only the significant digits count: the value is 0.d0 d1 d2 ... times
// 10^pointPos, so the milliseconds are the first pointPos + exponent + 3 of
// them as a whole number.
int Info_SecondsTextToMsec(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    const bool decimal = !hex && ((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'));
    if (!decimal)
    {
        // "inf", "nan", hexadecimal forms: the C reader's value, saturated.
        return Double_ToIntSaturated(I_strtod(text, nullptr) * 1000.0);
    }

    // Twelve whole digits already exceed every int, so more are never needed.
    constexpr int KEPT_DIGITS = 16;
    char digits[KEPT_DIGITS];
    int digitCount = 0;
    long long pointPos = 0;
    bool sawPoint = false;
    for (;; ++p)
    {
        if (*p == '.' && !sawPoint)
        {
            sawPoint = true;
            continue;
        }
        if (*p < '0' || *p > '9')
            break;
        if (digitCount == 0 && *p == '0')
        {
            if (sawPoint)
                pointPos--; // 0.00d: the first digit sits further right
            continue;
        }
        if (!sawPoint && pointPos < 100000)
            pointPos++;
        if (digitCount < KEPT_DIGITS)
            digits[digitCount++] = *p;
    }

    long long exponent = 0;
    if (*p == 'e' || *p == 'E')
    {
        const char *q = p + 1;
        bool expNegative = false;
        if (*q == '+' || *q == '-')
            expNegative = *q++ == '-';
        while (*q >= '0' && *q <= '9')
        {
            if (exponent < 100000)
                exponent = exponent * 10 + (*q - '0');
            ++q;
        }
        if (expNegative)
            exponent = -exponent;
    }

    const long long wholeDigits = pointPos + exponent + 3;
    if (digitCount == 0 || wholeDigits <= 0)
        return 0;
    if (wholeDigits > 12)
        return negative ? INT_MIN : INT_MAX;
    long long value = 0;
    for (long long i = 0; i < wholeDigits; i++)
        value = value * 10 + (i < digitCount ? digits[i] - '0' : 0);
    if (value > 2147483647LL + (negative ? 1 : 0))
        return negative ? INT_MIN : INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

// ---------------------------------------------------------------------------
// Storing one value

struct FieldParseCall
{
    void *record;
    int typeCount;
    FieldTypeCallback typeCallback;
    FieldTextCallback textCallback;
    bool modelMissing;
};

static void Field_BadType(int type)
{
    Com_Error(ERR_DROP, "Bad field type %i", type);
}

template <typename T>
static void Field_Store(uint8_t *destination, T value)
{
    memcpy(destination, &value, sizeof(value));
}

// False when a custom type's callback stops the parse.
static bool Field_StoreValue(FieldParseCall *call, const FieldParseRow *row, const char *value)
{
    uint8_t *destination = static_cast<uint8_t *>(call->record) + row->offset;
    switch (row->type)
    {
    case FIELD_TYPE_CALLBACK_TEXT:
        if (!call->textCallback)
            Field_BadType(row->type);
        call->textCallback(destination, value);
        return true;
    case FIELD_TYPE_STRING_1024:
        I_strncpyz(reinterpret_cast<char *>(destination), 1024, value);
        return true;
    case FIELD_TYPE_STRING_64:
        I_strncpyz(reinterpret_cast<char *>(destination), 64, value);
        return true;
    case FIELD_TYPE_STRING_256:
        I_strncpyz(reinterpret_cast<char *>(destination), 256, value);
        return true;
    case FIELD_TYPE_INT:
        Field_Store<int32_t>(destination, I_atoi(value));
        return true;
    case FIELD_TYPE_BOOL:
        Field_Store<int32_t>(destination, I_atoi(value) != 0);
        return true;
    case FIELD_TYPE_FLOAT:
        Field_Store<float>(destination, static_cast<float>(I_strtod(value, nullptr)));
        return true;
    case FIELD_TYPE_MILLISECONDS:
        Field_Store<int32_t>(destination, Info_SecondsTextToMsec(value));
        return true;
    case FIELD_TYPE_EFFECT:
        if (!Com_IsDedicated())
            Field_Store<const FxEffectDef *>(destination, FX_RegisterEffect(value));
        return true;
    case FIELD_TYPE_MODEL:
    {
        char name[FIELD_MODEL_NAME_CHARS + 1];
        I_strncpyz(name, sizeof(name), value);
        XModel *model = R_LoadXModelByName(name);
        Field_Store<XModel *>(destination, model);
        if (!model)
            call->modelMissing = true;
        return true;
    }
    case FIELD_TYPE_MATERIAL:
        if (!Com_IsDedicated())
            Field_Store<Material *>(destination, Material_LookupOrLoad(value, FIELD_MATERIAL_IMAGE_TRACK));
        return true;
    case FIELD_TYPE_SOUND_ALIAS:
        Field_Store<SoundAliasList *>(destination, SND_LookupAliasList(value));
        return true;
    default:
        if (row->type < FIELD_TYPE_FIRST_CUSTOM || call->typeCount <= 0 || row->type >= call->typeCount ||
            !call->typeCallback)
            Field_BadType(row->type);
        return call->typeCallback(call->record, value, row->type);
    }
}

// ---------------------------------------------------------------------------
// The index of a text: every pair in order up to the first oversize one, and
// an open-addressing table from key (folded A-Z to a-z, as the info-string
// compare folds) to the first pair with that key.

struct InfoPair
{
    const char *key; // into the text
    const char *value;
    int keyLen;
    int valueLen;
};

struct InfoIndex
{
    std::vector<InfoPair> pairs;
    std::vector<int> slots; // pair index + 1; 0 empty
    uint32_t mask;
    int oversizeAt;     // pair ordinal of the first oversize key or value; -1 none
    int oversizeLength; // its length, for the message
    std::vector<char> value; // the value handed to a row, terminated
};

static inline uint8_t Info_Fold(char c)
{
    return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

static uint32_t Info_HashKey(const char *key, int len)
{
    uint32_t hash = 2166136261u;
    for (int i = 0; i < len; i++)
        hash = (hash ^ Info_Fold(key[i])) * 16777619u;
    return hash;
}

static bool Info_KeysEqual(const char *a, const char *b, int len)
{
    for (int i = 0; i < len; i++)
        if (Info_Fold(a[i]) != Info_Fold(b[i]))
            return false;
    return true;
}

// Walks the pairs exactly as Info_ValueForKey does: a key runs to the next
// backslash (a key that reaches the end of the text is no pair), its value to
// the next backslash or the end.
static void Info_BuildIndex(InfoIndex *index, const char *s)
{
    index->pairs.clear();
    index->oversizeAt = -1;
    index->oversizeLength = 0;
    if (*s == '\\')
        ++s;
    for (;;)
    {
        const char *key = s;
        while (*s != '\\')
        {
            if (!*s)
                goto built;
            ++s;
        }
        const size_t keyLen = static_cast<size_t>(s - key);
        ++s;
        const char *value = s;
        while (*s && *s != '\\')
            ++s;
        const size_t valueLen = static_cast<size_t>(s - value);
        if (keyLen >= BIG_INFO_KEY || valueLen >= BIG_INFO_VALUE)
        {
            index->oversizeAt = static_cast<int>(index->pairs.size());
            index->oversizeLength = static_cast<int>(keyLen >= BIG_INFO_KEY ? keyLen : valueLen);
            break;
        }
        index->pairs.push_back({key, value, static_cast<int>(keyLen), static_cast<int>(valueLen)});
        if (!*s)
            break;
        ++s;
    }
built:
    uint32_t size = 16;
    while (size < index->pairs.size() * 2)
        size <<= 1;
    index->mask = size - 1;
    index->slots.assign(size, 0);
    for (size_t i = 0; i < index->pairs.size(); i++)
    {
        const InfoPair &pair = index->pairs[i];
        uint32_t slot = Info_HashKey(pair.key, pair.keyLen) & index->mask;
        for (;; slot = (slot + 1) & index->mask)
        {
            const int held = index->slots[slot];
            if (!held)
            {
                index->slots[slot] = static_cast<int>(i) + 1;
                break;
            }
            const InfoPair &other = index->pairs[held - 1];
            if (other.keyLen == pair.keyLen && Info_KeysEqual(other.key, pair.key, pair.keyLen))
                break; // the first pair of a key wins
        }
    }
}

// The value a row's Info_ValueForKey would give, with its error for an
// oversize pair the scan would meet first.
static const char *Info_IndexValue(InfoIndex *index, const char *key)
{
    const size_t keyLen = strlen(key);
    if (keyLen >= BIG_INFO_KEY)
        Com_Error(ERR_DROP, "Info_ValueForKey: oversize key %d", static_cast<int>(keyLen));
    const int len = static_cast<int>(keyLen);
    int found = -1;
    for (uint32_t slot = Info_HashKey(key, len) & index->mask;; slot = (slot + 1) & index->mask)
    {
        const int held = index->slots[slot];
        if (!held)
            break;
        const InfoPair &pair = index->pairs[held - 1];
        if (pair.keyLen == len && Info_KeysEqual(pair.key, key, len))
        {
            found = held - 1;
            break;
        }
    }
    if (found < 0)
    {
        if (index->oversizeAt >= 0)
            Com_Error(ERR_DROP, "Info_ValueForKey: oversize key %d", index->oversizeLength);
        return "";
    }
    const InfoPair &pair = index->pairs[found];
    index->value.assign(pair.value, pair.value + pair.valueLen);
    index->value.push_back(0);
    return index->value.data();
}

// ---------------------------------------------------------------------------
// The parse

template <typename Lookup>
static bool Field_ParseRows(FieldParseCall *call, const FieldParseRow *rows, int rowCount, Lookup &&lookup)
{
    for (int i = 0; i < rowCount; i++)
    {
        const char *value = lookup(rows[i].name);
        if (!value[0])
            continue;
        if (!Field_StoreValue(call, &rows[i], value))
            return false;
    }
    return !call->modelMissing;
}

bool Info_ParseFieldTable(void *record, const FieldParseRow *rows, int rowCount, const char *text, int typeCount,
                          FieldTypeCallback typeCallback, FieldTextCallback textCallback)
{
    FieldParseCall call = {record, typeCount, typeCallback, textCallback, false};
    if (!text)
        return Field_ParseRows(&call, rows, rowCount, [](const char *) { return ""; });
    // Per thread, so that the capacity grown by one file serves the next. A
    // callback that parses another definition meanwhile gets an index of its
    // own.
    static thread_local InfoIndex shared;
    static thread_local int depth;
    InfoIndex nested;
    InfoIndex *index = depth ? &nested : &shared;
    struct DepthScope
    {
        DepthScope() { depth++; }
        ~DepthScope() { depth--; }
    } scope;
    Info_BuildIndex(index, text);
    return Field_ParseRows(&call, rows, rowCount, [index](const char *key) { return Info_IndexValue(index, key); });
}

bool Info_ParseFieldTableByScan(void *record, const FieldParseRow *rows, int rowCount, const char *text,
                                int typeCount, FieldTypeCallback typeCallback, FieldTextCallback textCallback)
{
    FieldParseCall call = {record, typeCount, typeCallback, textCallback, false};
    return Field_ParseRows(&call, rows, rowCount, [text](const char *key) { return Info_ValueForKey(text, key); });
}
