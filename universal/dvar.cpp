// The dvar store: the record pool, the name hash, the sorted list for visits,
// declaration and re-declaration, conversion between texts and typed values,
// and the central set with its domain and protection rules.
//
// Invariants:
// - records are taken from the pool in order and never freed before
//   Dvar_Shutdown, so pointers handed out stay valid;
// - each of current, latched and reset of a string dvar holds one reference on
//   its interned string (equal texts share one id), so a text is released only
//   when no value of the record uses it;
// - latched equals current unless a console or script set of a latched dvar is
//   waiting for the next declaration.
#include "universal/dvar.h"

#include "database/fs.h"
#include "database/rwlock.h"
#include "universal/com_error.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "win32/sys_clock.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

uint32_t dvarChangedFlags;

// ---------------------------------------------------------------------------
// Module state

static Dvar s_dvarPool[DVAR_MAX_COUNT];
static int s_dvarCount;
static Dvar *s_dvarHashTable[DVAR_HASH_SIZE];
// Creation order until a visit sorts it by name (case-insensitive).
static Dvar *s_sortedDvars[DVAR_MAX_COUNT];
static std::atomic<bool> s_dvarsSorted;
static std::atomic<int> s_sortGuard;
// Guards pool, hash and list. Values are read and written without it.
static RwSpinLock s_dvarLock;
static Dvar *s_cheatsDvar;
static bool s_dvarInitialized;

// Passwords known by name: they are secret even when a command line or file
// creates them before the owning module declares them with DVAR_SECRET.
static const char *const s_secretDvarNames[] = {
    "rcon_password",
    "g_password",
    "sv_privatePassword",
    "net_socksPassword",
};

static const char DVAR_SECRET_MASK[] = "********";

// ---------------------------------------------------------------------------
// Interned string slots

static void Dvar_SetStringSlot(DvarValue *value, ScrStringId *slot, const char *text)
{
    if (!text)
        text = "";
    // Intern before releasing: text may be the slot's own string.
    ScrStringId id = Scr_InternString(text, 0, static_cast<int>(strlen(text)) + 1);
    if (*slot)
        Scr_ReleaseString(*slot);
    *slot = id;
    value->string = Scr_StringText(id);
}

static void Dvar_ClearStringSlot(ScrStringId *slot)
{
    if (*slot)
        Scr_ReleaseString(*slot);
    *slot = 0;
}

// Stores value into one of the record's three values, taking a reference on
// the text for string dvars.
static void Dvar_StoreValue(Dvar *dvar, DvarValue *target, ScrStringId *slot, DvarValue value)
{
    if (dvar->type == DVAR_TYPE_STRING)
    {
        Dvar_SetStringSlot(target, slot, value.string);
    }
    else
    {
        Dvar_ClearStringSlot(slot);
        *target = value;
    }
}

static void Dvar_StoreCurrent(Dvar *dvar, DvarValue value)
{
    Dvar_StoreValue(dvar, &dvar->current, &dvar->currentString, value);
}

static void Dvar_StoreLatched(Dvar *dvar, DvarValue value)
{
    Dvar_StoreValue(dvar, &dvar->latched, &dvar->latchedString, value);
}

static void Dvar_StoreReset(Dvar *dvar, DvarValue value)
{
    Dvar_StoreValue(dvar, &dvar->reset, &dvar->resetString, value);
}

// ---------------------------------------------------------------------------
// Hashing and lookup

// Sum over the characters of tolower(c) * (119 + position); the bucket is the
// sum modulo DVAR_HASH_SIZE.
static uint32_t Dvar_NameHashSum(const char *name)
{
    if (!name)
        Com_Error(ERR_DROP, "\x15null name in generateHashValue");
    uint32_t hash = 0;
    for (int i = 0; name[i]; ++i)
    {
        uint32_t c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        hash += c * (119 + i);
    }
    return hash;
}

static Dvar *Dvar_FindUnlocked(const char *name, uint32_t hashSum)
{
    for (Dvar *dvar = s_dvarHashTable[hashSum % DVAR_HASH_SIZE]; dvar; dvar = dvar->hashNext)
    {
        if (dvar->nameHash == hashSum && I_CompareNoCase(dvar->name, name) == 0)
            return dvar;
    }
    return nullptr;
}

Dvar *Dvar_LookupByName(const char *name)
{
    uint32_t hashSum = Dvar_NameHashSum(name);
    RwSpinReadScope lock(&s_dvarLock);
    return Dvar_FindUnlocked(name, hashSum);
}

int Dvar_Count()
{
    return s_dvarCount;
}

bool Dvar_IsInitialized()
{
    return s_dvarInitialized;
}

bool Dvar_IsSecret(const Dvar *dvar)
{
    return (dvar->flags & DVAR_SECRET) != 0;
}

static bool Dvar_NameIsSecret(const char *name)
{
    for (const char *secret : s_secretDvarNames)
    {
        if (I_CompareNoCase(secret, name) == 0)
            return true;
    }
    return false;
}

bool Dvar_NameIsValid(const char *text)
{
    if (!text)
        return false;
    for (const char *s = text; *s; ++s)
    {
        char c = *s;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Values: domain, clamping, comparison, text conversion

static int Dvar_ComponentCount(DvarType type)
{
    switch (type)
    {
    case DVAR_TYPE_FLOAT:
        return 1;
    case DVAR_TYPE_FLOAT_2:
        return 2;
    case DVAR_TYPE_FLOAT_3:
        return 3;
    case DVAR_TYPE_FLOAT_4:
        return 4;
    default:
        return 0;
    }
}

static bool Dvar_IsInDomain(DvarType type, DvarValue value, DvarDomain domain)
{
    switch (type)
    {
    case DVAR_TYPE_FLOAT:
    case DVAR_TYPE_FLOAT_2:
    case DVAR_TYPE_FLOAT_3:
    case DVAR_TYPE_FLOAT_4:
        for (int i = 0; i < Dvar_ComponentCount(type); ++i)
        {
            // Written so that a NaN component is out of every domain.
            if (!(value.vector[i] >= domain.value.min && value.vector[i] <= domain.value.max))
                return false;
        }
        return true;
    case DVAR_TYPE_INT:
        return value.integer >= domain.integer.min && value.integer <= domain.integer.max;
    case DVAR_TYPE_ENUM:
        if (domain.enumeration.stringCount == 0)
            return value.integer == 0;
        return value.integer >= 0 && value.integer < domain.enumeration.stringCount;
    default:
        return true;
    }
}

static DvarValue Dvar_ClampValue(DvarType type, DvarValue value, DvarValue reset, DvarDomain domain)
{
    switch (type)
    {
    case DVAR_TYPE_BOOL:
        value.integer = value.enabled ? 1 : 0;
        value.enabled = value.integer != 0;
        break;
    case DVAR_TYPE_FLOAT:
    case DVAR_TYPE_FLOAT_2:
    case DVAR_TYPE_FLOAT_3:
    case DVAR_TYPE_FLOAT_4:
        for (int i = 0; i < Dvar_ComponentCount(type); ++i)
        {
            float v = value.vector[i];
            if (std::isnan(v))
                v = domain.value.min > -FLT_MAX ? domain.value.min : 0.0f;
            value.vector[i] = std::clamp(v, domain.value.min, domain.value.max);
        }
        break;
    case DVAR_TYPE_INT:
        value.integer = std::clamp(value.integer, domain.integer.min, domain.integer.max);
        break;
    case DVAR_TYPE_ENUM:
        if (value.integer < 0 || value.integer >= domain.enumeration.stringCount)
            value.integer = reset.integer;
        break;
    default:
        break;
    }
    return value;
}

static bool Dvar_SameValue(DvarType type, DvarValue a, DvarValue b)
{
    switch (type)
    {
    case DVAR_TYPE_BOOL:
        return a.enabled == b.enabled;
    case DVAR_TYPE_FLOAT:
    case DVAR_TYPE_FLOAT_2:
    case DVAR_TYPE_FLOAT_3:
    case DVAR_TYPE_FLOAT_4:
        for (int i = 0; i < Dvar_ComponentCount(type); ++i)
        {
            if (a.vector[i] != b.vector[i])
                return false;
        }
        return true;
    case DVAR_TYPE_STRING:
        return strcmp(a.string ? a.string : "", b.string ? b.string : "") == 0;
    default: // int, enum, colour: the 32-bit word
        return a.integer == b.integer;
    }
}

static uint8_t Dvar_ColorByte(float x, float bias)
{
    x = std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(x * 255.0f + bias));
}

// Reads up to count floats separated by blanks (and commas); missing ones are 0.
static void Dvar_ParseFloats(const char *text, float *out, int count)
{
    const char *p = text;
    for (int i = 0; i < count; ++i)
    {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        const char *end = p;
        double v = I_strtod(p, &end);
        if (end == p)
        {
            for (; i < count; ++i)
                out[i] = 0.0f;
            return;
        }
        out[i] = static_cast<float>(v);
        p = end;
    }
}

int Dvar_ParseEnumIndex(DvarDomain domain, const char *text)
{
    int count = domain.enumeration.stringCount;
    for (int i = 0; i < count; ++i)
    {
        if (I_CompareNoCase(domain.enumeration.strings[i], text) == 0)
            return i;
    }
    // The empty text is index 0, which an enum without names also holds.
    if (!*text)
        return 0;
    long long number = 0;
    for (const char *s = text; *s; ++s)
    {
        if (*s < '0' || *s > '9')
            return DVAR_INVALID_ENUM_INDEX;
        if (number < INT_MAX)
            number = number * 10 + (*s - '0');
    }
    if (number < count)
        return static_cast<int>(number);
    int length = static_cast<int>(strlen(text));
    for (int i = 0; i < count; ++i)
    {
        if (I_CompareNoCaseN(domain.enumeration.strings[i], text, length) == 0)
            return i;
    }
    return DVAR_INVALID_ENUM_INDEX;
}

// The typed value of text. A string result points at text itself.
static DvarValue Dvar_ParseValue(DvarType type, const char *text, DvarDomain domain)
{
    DvarValue value{};
    switch (type)
    {
    case DVAR_TYPE_BOOL:
        value.enabled = I_atoiSaturated(text) != 0;
        break;
    case DVAR_TYPE_FLOAT:
        value.value = I_atof(text);
        break;
    case DVAR_TYPE_FLOAT_2:
        Dvar_ParseFloats(text, value.vector, 2);
        break;
    case DVAR_TYPE_FLOAT_3:
        Dvar_ParseFloats(*text == '(' ? text + 1 : text, value.vector, 3);
        break;
    case DVAR_TYPE_FLOAT_4:
        Dvar_ParseFloats(text, value.vector, 4);
        break;
    case DVAR_TYPE_INT:
        value.integer = I_atoiSaturated(text);
        break;
    case DVAR_TYPE_ENUM:
        value.integer = Dvar_ParseEnumIndex(domain, text);
        break;
    case DVAR_TYPE_STRING:
        value.string = text;
        break;
    case DVAR_TYPE_COLOR: {
        float rgba[4];
        Dvar_ParseFloats(text, rgba, 4);
        for (int i = 0; i < 4; ++i)
            value.color[i] = Dvar_ColorByte(rgba[i], 0.0f);
        break;
    }
    default:
        break;
    }
    return value;
}

static const char *Dvar_FormatTypedValue(DvarType type, DvarValue value, DvarDomain domain)
{
    switch (type)
    {
    case DVAR_TYPE_BOOL:
        return value.enabled ? "1" : "0";
    case DVAR_TYPE_FLOAT:
        return va("%g", value.value);
    case DVAR_TYPE_FLOAT_2:
        return va("%g %g", value.vector[0], value.vector[1]);
    case DVAR_TYPE_FLOAT_3:
        return va("%g %g %g", value.vector[0], value.vector[1], value.vector[2]);
    case DVAR_TYPE_FLOAT_4:
        return va("%g %g %g %g", value.vector[0], value.vector[1], value.vector[2], value.vector[3]);
    case DVAR_TYPE_INT:
        return va("%i", value.integer);
    case DVAR_TYPE_ENUM:
        if (value.integer >= 0 && value.integer < domain.enumeration.stringCount)
            return domain.enumeration.strings[value.integer];
        return "";
    case DVAR_TYPE_STRING:
        // Returned as it is (a va copy would cut texts near 1024 characters).
        return value.string ? value.string : "";
    case DVAR_TYPE_COLOR:
        return va("%g %g %g %g", value.color[0] / 255.0f, value.color[1] / 255.0f, value.color[2] / 255.0f,
                  value.color[3] / 255.0f);
    default:
        return "";
    }
}

const char *Dvar_FormatValue(const Dvar *dvar, DvarValue value)
{
    return Dvar_FormatTypedValue(dvar->type, value, dvar->domain);
}

const char *Dvar_FormatValueForDisplay(const Dvar *dvar, DvarValue value)
{
    const char *text = Dvar_FormatValue(dvar, value);
    if (Dvar_IsSecret(dvar) && *text)
        return DVAR_SECRET_MASK;
    return text;
}

void Dvar_ColorToFloats(const Dvar *dvar, float out[4])
{
    uint8_t bytes[4];
    if (dvar->type == DVAR_TYPE_COLOR)
    {
        memcpy(bytes, dvar->current.color, 4);
    }
    else
    {
        DvarValue parsed = Dvar_ParseValue(DVAR_TYPE_COLOR, Dvar_FormatValue(dvar, dvar->current), dvar->domain);
        memcpy(bytes, parsed.color, 4);
    }
    for (int i = 0; i < 4; ++i)
        out[i] = bytes[i] / 255.0f;
}

// ---------------------------------------------------------------------------
// Domain texts

const char *Dvar_DescribeDomain(DvarType type, DvarDomain domain, char *buffer, int *outLineCount)
{
    const int size = DVAR_MAX_STRING;
    if (outLineCount)
        *outLineCount = 0;
    buffer[0] = 0;
    bool openMin = false;
    bool openMax = false;
    switch (type)
    {
    case DVAR_TYPE_BOOL:
        I_FormatToBuffer(buffer, size, "Domain is 0 or 1");
        break;
    case DVAR_TYPE_FLOAT:
        openMin = domain.value.min == -FLT_MAX;
        openMax = domain.value.max == FLT_MAX;
        if (openMin && openMax)
            I_FormatToBuffer(buffer, size, "Domain is any number");
        else if (openMin)
            I_FormatToBuffer(buffer, size, "Domain is any number %g or smaller", domain.value.max);
        else if (openMax)
            I_FormatToBuffer(buffer, size, "Domain is any number %g or bigger", domain.value.min);
        else
            I_FormatToBuffer(buffer, size, "Domain is any number from %g to %g", domain.value.min, domain.value.max);
        break;
    case DVAR_TYPE_FLOAT_2:
    case DVAR_TYPE_FLOAT_3:
    case DVAR_TYPE_FLOAT_4: {
        int n = Dvar_ComponentCount(type);
        openMin = domain.value.min == -FLT_MAX;
        openMax = domain.value.max == FLT_MAX;
        if (openMin && openMax)
            I_FormatToBuffer(buffer, size, "Domain is any %iD vector", n);
        else if (openMin)
            I_FormatToBuffer(buffer, size, "Domain is any %iD vector with components %g or smaller", n,
                             domain.value.max);
        else if (openMax)
            I_FormatToBuffer(buffer, size, "Domain is any %iD vector with components %g or bigger", n,
                             domain.value.min);
        else
            I_FormatToBuffer(buffer, size, "Domain is any %iD vector with components from %g to %g", n,
                             domain.value.min, domain.value.max);
        break;
    }
    case DVAR_TYPE_INT:
        openMin = domain.integer.min == INT_MIN;
        openMax = domain.integer.max == INT_MAX;
        if (openMin && openMax)
            I_FormatToBuffer(buffer, size, "Domain is any integer");
        else if (openMin)
            I_FormatToBuffer(buffer, size, "Domain is any integer %i or smaller", domain.integer.max);
        else if (openMax)
            I_FormatToBuffer(buffer, size, "Domain is any integer %i or bigger", domain.integer.min);
        else
            I_FormatToBuffer(buffer, size, "Domain is any integer from %i to %i", domain.integer.min,
                             domain.integer.max);
        break;
    case DVAR_TYPE_ENUM: {
        int pos = 0;
        I_FormatAppend(buffer, size, &pos, "Domain is one of the following:");
        int listed = 0;
        for (int i = 0; i < domain.enumeration.stringCount; ++i)
        {
            if (I_FormatAppend(buffer, size, &pos, "\n  %2i: %s", i, domain.enumeration.strings[i]) < 0)
                break;
            ++listed;
        }
        if (outLineCount)
            *outLineCount = listed;
        break;
    }
    case DVAR_TYPE_STRING:
        I_FormatToBuffer(buffer, size, "Domain is any text");
        break;
    case DVAR_TYPE_COLOR:
        I_FormatToBuffer(buffer, size, "Domain is any 4-component color, in RGBA format");
        break;
    default:
        break;
    }
    return buffer;
}

void Dvar_ShowDomain(DvarType type, DvarDomain domain)
{
    char buffer[DVAR_MAX_STRING];
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "  %s\n", Dvar_DescribeDomain(type, domain, buffer, nullptr));
}

// ---------------------------------------------------------------------------
// Creation and declaration

// Interns a text for a new record (the empty text for none).
static ScrStringId Dvar_InternForRecord(const char *text)
{
    if (!text)
        text = "";
    return Scr_InternString(text, 0, static_cast<int>(strlen(text)) + 1);
}

// Texts are interned before the write lock is taken and released after it is
// let go: interning can run out of script memory, which prints and raises a
// fatal error, and both read dvars (a reader waits for the writer, so a lookup
// on the thread holding the write side never returns).
Dvar *Dvar_CreateRecord(const char *name, DvarType type, uint16_t flags, const char *description, DvarValue value,
                        DvarDomain domain)
{
    uint32_t hashSum = Dvar_NameHashSum(name);
    if (type == DVAR_TYPE_STRING && !value.string)
        value.string = "";
    const ScrStringId nameString = (flags & DVAR_EXTERNAL) ? Dvar_InternForRecord(name) : 0;
    const ScrStringId valueString = type == DVAR_TYPE_STRING ? Dvar_InternForRecord(value.string) : 0;
    if (Dvar_NameIsSecret(name))
        flags |= DVAR_SECRET;

    RwSpinWriteScope lock(&s_dvarLock);
    if (s_dvarCount >= DVAR_MAX_COUNT)
    {
        lock.Release();
        Scr_ReleaseString(valueString);
        Scr_ReleaseString(nameString);
        Com_Error(ERR_FATAL, "Can't create dvar '%s': %i dvars already exist", name, DVAR_MAX_COUNT);
    }
    Dvar *dvar = &s_dvarPool[s_dvarCount];
    *dvar = Dvar{};
    s_sortedDvars[s_dvarCount] = dvar;
    ++s_dvarCount;
    s_dvarsSorted = false;

    dvar->type = type;
    dvar->nameString = nameString;
    dvar->name = nameString ? Scr_StringText(nameString) : name;
    dvar->current = value;
    if (valueString)
    {
        // One reference per value that holds the text; taking one more never
        // prints or fails.
        Scr_AddStringRef(valueString);
        Scr_AddStringRef(valueString);
        dvar->currentString = valueString;
        dvar->latchedString = valueString;
        dvar->resetString = valueString;
        dvar->current.string = Scr_StringText(valueString);
    }
    dvar->latched = dvar->current;
    dvar->reset = dvar->current;

    dvar->domain = domain;
    dvar->description = description;
    dvar->modified = 0;
    dvar->domainFunc = nullptr;
    dvar->flags = flags;
    dvar->nameHash = hashSum;
    dvar->hashNext = s_dvarHashTable[hashSum % DVAR_HASH_SIZE];
    s_dvarHashTable[hashSum % DVAR_HASH_SIZE] = dvar;
    return dvar;
}

static bool Dvar_CheatsOff()
{
    return s_cheatsDvar && !s_cheatsDvar->current.enabled;
}

// Gives an existing dvar the declared type and domain, converting its current
// text (clamped to the domain) unless the declaration forbids outside values.
static void Dvar_Retype(Dvar *dvar, uint16_t flags, DvarType type, DvarValue value, DvarDomain domain)
{
    char text[DVAR_MAX_STRING];
    I_strncpyz(text, sizeof(text), Dvar_FormatValue(dvar, dvar->current));

    // Drop the old strings while the old type still says whether they exist.
    Dvar_ClearStringSlot(&dvar->currentString);
    Dvar_ClearStringSlot(&dvar->latchedString);
    Dvar_ClearStringSlot(&dvar->resetString);
    dvar->type = type;
    dvar->domain = domain;

    if (type == DVAR_TYPE_STRING && !value.string)
        value.string = "";
    DvarValue converted = value;
    bool forbidsOutsideValue = (flags & DVAR_READONLY) || ((flags & DVAR_CHEAT) && Dvar_CheatsOff());
    if (!forbidsOutsideValue)
    {
        converted = Dvar_ParseValue(type, text, domain);
        converted = Dvar_ClampValue(type, converted, value, domain);
    }
    Dvar_StoreReset(dvar, value);
    Dvar_StoreCurrent(dvar, converted);
    Dvar_StoreLatched(dvar, converted);
    dvarChangedFlags |= flags;
}

Dvar *Dvar_UpdateDeclaration(Dvar *dvar, uint16_t flags, const char *name, DvarType type, const char *description,
                             DvarValue value, DvarDomain domain)
{
    bool retype = false;
    if ((dvar->flags & DVAR_EXTERNAL) && !(flags & DVAR_EXTERNAL))
    {
        // Code now owns it: keep its texts as a string dvar, then re-type.
        char texts[3][DVAR_MAX_STRING];
        I_strncpyz(texts[0], DVAR_MAX_STRING, Dvar_FormatValue(dvar, dvar->current));
        I_strncpyz(texts[1], DVAR_MAX_STRING, Dvar_FormatValue(dvar, dvar->latched));
        I_strncpyz(texts[2], DVAR_MAX_STRING, Dvar_FormatValue(dvar, dvar->reset));
        dvar->type = DVAR_TYPE_STRING;
        Dvar_SetStringSlot(&dvar->current, &dvar->currentString, texts[0]);
        Dvar_SetStringSlot(&dvar->latched, &dvar->latchedString, texts[1]);
        Dvar_SetStringSlot(&dvar->reset, &dvar->resetString, texts[2]);
        dvar->name = name;
        Dvar_ClearStringSlot(&dvar->nameString);
        dvar->flags &= ~DVAR_EXTERNAL;
        retype = true;
    }
    else if ((dvar->flags & DVAR_EXTERNAL) && dvar->type != type)
    {
        retype = true;
    }
    if (retype)
        Dvar_Retype(dvar, flags, type, value, domain);

    dvar->flags |= flags;
    if (description)
        dvar->description = description;

    if ((dvar->flags & DVAR_CHEAT) && Dvar_CheatsOff())
    {
        Dvar_AssignValue(dvar, dvar->reset, DVAR_SOURCE_INTERNAL);
        Dvar_StoreLatched(dvar, dvar->reset);
    }
    if (dvar->flags & DVAR_LATCHED)
        Dvar_AssignValue(dvar, dvar->latched, DVAR_SOURCE_INTERNAL);
    return dvar;
}

Dvar *Dvar_Declare(const char *name, DvarType type, uint16_t flags, const char *description, DvarValue value,
                   DvarDomain domain)
{
    Dvar *dvar = Dvar_LookupByName(name);
    if (dvar)
        return Dvar_UpdateDeclaration(dvar, flags, name, type, description, value, domain);
    return Dvar_CreateRecord(name, type, flags, description, value, domain);
}

static DvarDomain Dvar_FloatDomain(float min, float max)
{
    DvarDomain domain{};
    domain.value.min = min;
    domain.value.max = max;
    return domain;
}

Dvar *Dvar_DeclareBool(const char *name, bool value, uint16_t flags, const char *description)
{
    DvarValue v{};
    v.enabled = value;
    return Dvar_Declare(name, DVAR_TYPE_BOOL, flags, description, v, DvarDomain{});
}

Dvar *Dvar_DeclareFloat(const char *name, float value, float min, float max, uint16_t flags, const char *description)
{
    DvarValue v{};
    v.value = value;
    return Dvar_Declare(name, DVAR_TYPE_FLOAT, flags, description, v, Dvar_FloatDomain(min, max));
}

Dvar *Dvar_DeclareVec2(const char *name, float x, float y, float min, float max, uint16_t flags,
                       const char *description)
{
    DvarValue v{};
    v.vector[0] = x;
    v.vector[1] = y;
    return Dvar_Declare(name, DVAR_TYPE_FLOAT_2, flags, description, v, Dvar_FloatDomain(min, max));
}

Dvar *Dvar_DeclareVec3(const char *name, float x, float y, float z, float min, float max, uint16_t flags,
                       const char *description)
{
    DvarValue v{};
    v.vector[0] = x;
    v.vector[1] = y;
    v.vector[2] = z;
    return Dvar_Declare(name, DVAR_TYPE_FLOAT_3, flags, description, v, Dvar_FloatDomain(min, max));
}

Dvar *Dvar_DeclareVec4(const char *name, float x, float y, float z, float w, float min, float max, uint16_t flags,
                       const char *description)
{
    DvarValue v{};
    v.vector[0] = x;
    v.vector[1] = y;
    v.vector[2] = z;
    v.vector[3] = w;
    return Dvar_Declare(name, DVAR_TYPE_FLOAT_4, flags, description, v, Dvar_FloatDomain(min, max));
}

Dvar *Dvar_DeclareInt(const char *name, int value, int min, int max, uint16_t flags, const char *description)
{
    DvarValue v{};
    v.integer = value;
    DvarDomain domain{};
    domain.integer.min = min;
    domain.integer.max = max;
    return Dvar_Declare(name, DVAR_TYPE_INT, flags, description, v, domain);
}

Dvar *Dvar_DeclareEnum(const char *name, int defaultIndex, uint16_t flags, const char *description,
                       const char *const *names)
{
    DvarValue v{};
    v.integer = defaultIndex;
    DvarDomain domain{};
    int count = 0;
    while (names && names[count])
        ++count;
    domain.enumeration.stringCount = count;
    domain.enumeration.strings = names;
    return Dvar_Declare(name, DVAR_TYPE_ENUM, flags, description, v, domain);
}

Dvar *Dvar_DeclareString(const char *name, const char *text, uint16_t flags, const char *description)
{
    DvarValue v{};
    v.string = text ? text : "";
    return Dvar_Declare(name, DVAR_TYPE_STRING, flags, description, v, DvarDomain{});
}

Dvar *Dvar_DeclareColor(const char *name, float r, float g, float b, float a, uint16_t flags,
                        const char *description)
{
    DvarValue v{};
    v.color[0] = Dvar_ColorByte(r, 0.001f);
    v.color[1] = Dvar_ColorByte(g, 0.001f);
    v.color[2] = Dvar_ColorByte(b, 0.001f);
    v.color[3] = Dvar_ColorByte(a, 0.001f);
    return Dvar_Declare(name, DVAR_TYPE_COLOR, flags, description, v, DvarDomain{});
}

// ---------------------------------------------------------------------------
// The central set

static void Dvar_PrintInvalidValue(const Dvar *dvar, DvarValue value, const char *suffix)
{
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "'%s' is not a valid value for dvar '%s'\n%s",
                     Dvar_FormatValueForDisplay(dvar, value), dvar->name, suffix);
}

void Dvar_AssignValue(Dvar *dvar, DvarValue value, DvarSetSource source)
{
    if (!dvar)
        return;
    if (dvar->type == DVAR_TYPE_STRING && !value.string)
        value.string = "";

    // An invalid enum value falls back to the reset value once.
    for (int attempt = 0;; ++attempt)
    {
        if (Com_LogIsOpen())
            Com_PrintChannel(CON_CHANNEL_LOGFILE_ONLY, "      dvar set %s %s\n", dvar->name,
                             Dvar_FormatValueForDisplay(dvar, value));
        if (Dvar_IsInDomain(dvar->type, value, dvar->domain))
            break;
        Dvar_PrintInvalidValue(dvar, value, "");
        Dvar_ShowDomain(dvar->type, dvar->domain);
        if (dvar->type != DVAR_TYPE_ENUM || attempt > 0)
            return;
        value = dvar->reset;
    }

    if (dvar->domainFunc && !dvar->domainFunc(dvar, value))
    {
        Dvar_PrintInvalidValue(dvar, value, "\n");
        return;
    }

    if (source == DVAR_SOURCE_CONSOLE || source == DVAR_SOURCE_SCRIPT)
    {
        if (dvar->flags & DVAR_READONLY)
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s is read only.\n", dvar->name);
            return;
        }
        if (dvar->flags & DVAR_WRITEPROTECTED)
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s is write protected.\n", dvar->name);
            return;
        }
        if (source == DVAR_SOURCE_CONSOLE && (dvar->flags & DVAR_CHEAT) && Dvar_CheatsOff())
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s is cheat protected.\n", dvar->name);
            return;
        }
        if (dvar->flags & DVAR_LATCHED)
        {
            Dvar_StoreLatched(dvar, value);
            if (!Dvar_SameValue(dvar->type, dvar->current, dvar->latched))
                Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s will be changed upon restarting.\n", dvar->name);
            return;
        }
    }

    if (Dvar_SameValue(dvar->type, value, dvar->current))
    {
        // A pending latched change is undone.
        Dvar_StoreLatched(dvar, dvar->current);
        return;
    }

    dvarChangedFlags |= dvar->flags;
    Dvar_StoreCurrent(dvar, value);
    Dvar_StoreLatched(dvar, dvar->current);
    dvar->modified = 1;
}

void Dvar_SetFromText(Dvar *dvar, const char *text, DvarSetSource source)
{
    if (!dvar)
        return;
    char copy[DVAR_MAX_STRING];
    I_strncpyz(copy, sizeof(copy), text ? text : "");
    DvarValue value = Dvar_ParseValue(dvar->type, copy, dvar->domain);
    if (dvar->type == DVAR_TYPE_ENUM && value.integer == DVAR_INVALID_ENUM_INDEX)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "'%s' is not a valid value for dvar '%s'\n",
                         Dvar_IsSecret(dvar) ? DVAR_SECRET_MASK : copy, dvar->name);
        Dvar_ShowDomain(dvar->type, dvar->domain);
        value = dvar->reset;
    }
    Dvar_AssignValue(dvar, value, source);
}

void Dvar_ClampTextToDomain(const Dvar *dvar, char *text, int size)
{
    if (!dvar || dvar->type == DVAR_TYPE_STRING)
        return;
    char copy[DVAR_MAX_STRING];
    I_strncpyz(copy, sizeof(copy), text);
    const DvarValue value = Dvar_ClampValue(dvar->type, Dvar_ParseValue(dvar->type, copy, dvar->domain), dvar->reset,
                                            dvar->domain);
    I_strncpyz(text, size, Dvar_FormatValue(dvar, value));
}

bool Dvar_TextMatchesValue(const Dvar *dvar, const char *text)
{
    if (!dvar)
        return false;
    char copy[DVAR_MAX_STRING];
    I_strncpyz(copy, sizeof(copy), text ? text : "");
    DvarValue value = Dvar_ParseValue(dvar->type, copy, dvar->domain);
    if (dvar->type == DVAR_TYPE_ENUM && value.integer == DVAR_INVALID_ENUM_INDEX)
        return false;
    return Dvar_SameValue(dvar->type, value, dvar->current) &&
           Dvar_SameValue(dvar->type, dvar->latched, dvar->current);
}

void Dvar_AssignBool(Dvar *dvar, bool value, DvarSetSource source)
{
    if (dvar && dvar->type == DVAR_TYPE_BOOL)
    {
        DvarValue v{};
        v.enabled = value;
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, value ? "1" : "0", source);
    }
}

void Dvar_AssignInt(Dvar *dvar, int value, DvarSetSource source)
{
    if (dvar && (dvar->type == DVAR_TYPE_INT || dvar->type == DVAR_TYPE_ENUM))
    {
        DvarValue v{};
        v.integer = value;
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, va("%i", value), source);
    }
}

void Dvar_AssignFloat(Dvar *dvar, float value, DvarSetSource source)
{
    if (dvar && dvar->type == DVAR_TYPE_FLOAT)
    {
        DvarValue v{};
        v.value = value;
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, va("%g", value), source);
    }
}

void Dvar_AssignVec2(Dvar *dvar, float x, float y, DvarSetSource source)
{
    if (dvar && dvar->type == DVAR_TYPE_FLOAT_2)
    {
        DvarValue v{};
        v.vector[0] = x;
        v.vector[1] = y;
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, va("%g %g", x, y), source);
    }
}

void Dvar_AssignVec3(Dvar *dvar, float x, float y, float z, DvarSetSource source)
{
    if (dvar && dvar->type == DVAR_TYPE_FLOAT_3)
    {
        DvarValue v{};
        v.vector[0] = x;
        v.vector[1] = y;
        v.vector[2] = z;
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, va("%g %g %g", x, y, z), source);
    }
}

void Dvar_AssignVec4(Dvar *dvar, float x, float y, float z, float w, DvarSetSource source)
{
    if (dvar && dvar->type == DVAR_TYPE_FLOAT_4)
    {
        DvarValue v{};
        v.vector[0] = x;
        v.vector[1] = y;
        v.vector[2] = z;
        v.vector[3] = w;
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, va("%g %g %g %g", x, y, z, w), source);
    }
}

void Dvar_AssignColor(Dvar *dvar, float r, float g, float b, float a, DvarSetSource source)
{
    if (dvar && dvar->type == DVAR_TYPE_COLOR)
    {
        DvarValue v{};
        v.color[0] = Dvar_ColorByte(r, 0.0f);
        v.color[1] = Dvar_ColorByte(g, 0.0f);
        v.color[2] = Dvar_ColorByte(b, 0.0f);
        v.color[3] = Dvar_ColorByte(a, 0.0f);
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, va("%g %g %g %g", r, g, b, a), source);
    }
}

void Dvar_AssignString(Dvar *dvar, const char *text, DvarSetSource source)
{
    if (!dvar)
        return;
    char copy[DVAR_MAX_STRING];
    I_strncpyz(copy, sizeof(copy), text ? text : "");
    if (dvar->type == DVAR_TYPE_STRING)
    {
        DvarValue v{};
        v.string = copy;
        Dvar_AssignValue(dvar, v, source);
    }
    else if (dvar->type == DVAR_TYPE_ENUM)
    {
        DvarValue v{};
        v.integer = Dvar_ParseEnumIndex(dvar->domain, copy);
        Dvar_AssignValue(dvar, v, source);
    }
    else
    {
        Dvar_SetFromText(dvar, copy, source);
    }
}

bool Dvar_AssignStringIfRoom(Dvar *dvar, const char *text)
{
    char copy[DVAR_MAX_STRING];
    I_strncpyz(copy, sizeof(copy), text ? text : "");
    // Held here first, the text is found by the set below rather than created.
    const ScrStringId held = Scr_TryInternString(copy, 0, static_cast<int>(strlen(copy)) + 1);
    if (!held)
        return false;
    Dvar_AssignString(dvar, copy, DVAR_SOURCE_INTERNAL);
    Scr_ReleaseString(held);
    return true;
}

// ---------------------------------------------------------------------------
// Sets by name

static Dvar *Dvar_CreateExternal(const char *name, const char *text)
{
    char copy[DVAR_MAX_STRING];
    I_strncpyz(copy, sizeof(copy), text ? text : "");
    DvarValue v{};
    v.string = copy;
    return Dvar_CreateRecord(name, DVAR_TYPE_STRING, DVAR_EXTERNAL, "External Dvar", v, DvarDomain{});
}

void Dvar_AssignTextByName(const char *name, const char *text, DvarSetSource source)
{
    Dvar *dvar = Dvar_LookupByName(name);
    if (dvar)
        Dvar_SetFromText(dvar, text, source);
    else
        Dvar_CreateExternal(name, text);
}

bool Dvar_NameOrDvarIsSecret(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    return dvar ? Dvar_IsSecret(dvar) : Dvar_NameIsSecret(name);
}

bool Dvar_ScriptMayCreate()
{
    return s_dvarCount < DVAR_MAX_COUNT - DVAR_SCRIPT_RESERVE;
}

DvarScriptSetResult Dvar_SetFromScript(const char *name, const char *text, bool markScriptInfo)
{
    Dvar *dvar = Dvar_LookupByName(name);
    if (dvar ? (dvar->flags & DVAR_WRITEPROTECTED) || Dvar_IsSecret(dvar) : Dvar_NameIsSecret(name))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s is write protected.\n", dvar ? dvar->name : name);
        return DVAR_SCRIPT_SET_REFUSED;
    }
    if (dvar)
        Dvar_SetFromText(dvar, text, DVAR_SOURCE_INTERNAL);
    else if (!Dvar_ScriptMayCreate())
        return DVAR_SCRIPT_SET_TOO_MANY;
    else
        dvar = Dvar_CreateExternal(name, text);
    // The mark puts the dvar into the server info: it counts as a change
    // of it, as a flag that "sets" adds does.
    if (markScriptInfo && dvar && !(dvar->flags & DVAR_SCRIPTINFO))
    {
        dvar->flags |= DVAR_SCRIPTINFO;
        dvarChangedFlags |= DVAR_SCRIPTINFO;
    }
    return DVAR_SCRIPT_SET_DONE;
}

void Dvar_AssignBoolByName(const char *name, bool value)
{
    Dvar *dvar = Dvar_LookupByName(name);
    if (dvar)
        Dvar_AssignBool(dvar, value);
    else
        Dvar_CreateExternal(name, value ? "1" : "0");
}

void Dvar_AssignIntByName(const char *name, int value)
{
    Dvar *dvar = Dvar_LookupByName(name);
    if (dvar)
        Dvar_AssignInt(dvar, value);
    else
        Dvar_CreateExternal(name, va("%i", value));
}

void Dvar_AssignFloatByName(const char *name, float value)
{
    Dvar *dvar = Dvar_LookupByName(name);
    if (dvar)
        Dvar_AssignFloat(dvar, value);
    else
        Dvar_CreateExternal(name, va("%g", value));
}

void Dvar_AssignStringByName(const char *name, const char *text)
{
    Dvar *dvar = Dvar_LookupByName(name);
    if (dvar)
        Dvar_AssignString(dvar, text);
    else
        Dvar_CreateExternal(name, text);
}

// ---------------------------------------------------------------------------
// Reading by name

bool Dvar_ReadBoolByName(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
        return false;
    switch (dvar->type)
    {
    case DVAR_TYPE_BOOL:
        return dvar->current.enabled;
    case DVAR_TYPE_INT:
    case DVAR_TYPE_ENUM:
        return dvar->current.integer != 0;
    default:
        return I_atoiSaturated(Dvar_FormatValue(dvar, dvar->current)) != 0;
    }
}

int Dvar_ReadIntByName(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
        return 0;
    switch (dvar->type)
    {
    case DVAR_TYPE_BOOL:
        return dvar->current.enabled ? 1 : 0;
    case DVAR_TYPE_INT:
    case DVAR_TYPE_ENUM:
        return dvar->current.integer;
    default:
        return I_atoiSaturated(Dvar_FormatValue(dvar, dvar->current));
    }
}

float Dvar_ReadFloatByName(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
        return 0.0f;
    switch (dvar->type)
    {
    case DVAR_TYPE_FLOAT:
        return dvar->current.value;
    case DVAR_TYPE_BOOL:
        return dvar->current.enabled ? 1.0f : 0.0f;
    case DVAR_TYPE_INT:
    case DVAR_TYPE_ENUM:
        return static_cast<float>(dvar->current.integer);
    default:
        return I_atof(Dvar_FormatValue(dvar, dvar->current));
    }
}

const char *Dvar_ReadStringByName(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
        return "";
    // Meant for string and enum dvars; others give their text.
    return Dvar_FormatValue(dvar, dvar->current);
}

const char *Dvar_ReadTextByName(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    return dvar ? Dvar_FormatValue(dvar, dvar->current) : "";
}

void Dvar_ReadColorByName(const char *name, float out[4])
{
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
    {
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        return;
    }
    Dvar_ColorToFloats(dvar, out);
}

// ---------------------------------------------------------------------------
// Visits in name order

static bool Dvar_NameLess(const Dvar *a, const Dvar *b)
{
    return I_CompareNoCase(a->name, b->name) < 0;
}

// Under the read lock: sorts the list once after creations. A thread that
// finds another one sorting waits for it and goes on without sorting.
static void Dvar_SortIfNeeded()
{
    if (s_dvarsSorted)
        return;
    int expected = 0;
    if (s_sortGuard.compare_exchange_strong(expected, 1))
    {
        if (!s_dvarsSorted)
        {
            std::sort(s_sortedDvars, s_sortedDvars + s_dvarCount, Dvar_NameLess);
            s_dvarsSorted = true;
        }
        s_sortGuard = 0;
        return;
    }
    while (s_sortGuard.load() != 0)
        Sys_SleepMsec(1);
}

// Copies the sorted list, so that callbacks run without the lock held (a
// callback may declare a dvar, which takes the write side).
static int Dvar_SnapshotSorted(Dvar **out)
{
    RwSpinReadScope lock(&s_dvarLock);
    Dvar_SortIfNeeded();
    memcpy(out, s_sortedDvars, s_dvarCount * sizeof(Dvar *));
    return s_dvarCount;
}

void Dvar_VisitAll(void (*callback)(const Dvar *dvar, void *context), void *context)
{
    Dvar *snapshot[DVAR_MAX_COUNT];
    int count = Dvar_SnapshotSorted(snapshot);
    for (int i = 0; i < count; ++i)
        callback(snapshot[i], context);
}

void Dvar_VisitAllNames(void (*callback)(const char *name))
{
    Dvar_VisitAll([](const Dvar *dvar, void *context) { reinterpret_cast<void (*)(const char *)>(context)(dvar->name); },
                  reinterpret_cast<void *>(callback));
}

bool Dvar_HasLatchedChanges()
{
    RwSpinReadScope lock(&s_dvarLock);
    for (int i = 0; i < s_dvarCount; ++i)
    {
        const Dvar *dvar = &s_dvarPool[i];
        if (!Dvar_SameValue(dvar->type, dvar->current, dvar->latched))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Resets

void Dvar_Reset(Dvar *dvar, DvarSetSource source)
{
    if (dvar)
        Dvar_AssignValue(dvar, dvar->reset, source);
}

void Dvar_ResetCheatDvars()
{
    for (int i = 0; i < s_dvarCount; ++i)
    {
        if (s_dvarPool[i].flags & DVAR_CHEAT)
            Dvar_Reset(&s_dvarPool[i], DVAR_SOURCE_INTERNAL);
    }
}

void Dvar_ResetFlaggedDvars()
{
    for (int i = 0; i < s_dvarCount; ++i)
    {
        if (s_dvarPool[i].flags != 0)
            Dvar_Reset(&s_dvarPool[i], DVAR_SOURCE_CONSOLE);
    }
}

void Dvar_ClearScriptSetMarks()
{
    for (int i = 0; i < s_dvarCount; ++i)
        s_dvarPool[i].flags &= ~DVAR_SCRIPTINFO;
}

void Dvar_SetDomainFunc(Dvar *dvar, DvarDomainFunc func)
{
    dvar->domainFunc = func;
    if (func && !func(dvar, dvar->current))
    {
        Dvar_PrintInvalidValue(dvar, dvar->current, "\n");
        Dvar_Reset(dvar, DVAR_SOURCE_INTERNAL);
    }
}

// ---------------------------------------------------------------------------
// Lists

bool Dvar_WriteListToBuffer(const char *const *names, int count, char *buffer, int size)
{
    int pos = 0;
    if (size > 0)
        buffer[0] = 0;
    for (int i = 0; i < count; ++i)
    {
        const Dvar *dvar = Dvar_LookupByName(names[i]);
        if (!dvar)
            continue;
        if (I_FormatAppend(buffer, size, &pos, "%s \"%s\"\n", dvar->name, Dvar_FormatValue(dvar, dvar->current)) < 0)
            return false;
    }
    return true;
}

bool Dvar_LoadListFromText(const char *const *names, int count, const char *text, const char *fileName)
{
    if (count > DVAR_MAX_COUNT)
        count = DVAR_MAX_COUNT;
    bool found[DVAR_MAX_COUNT] = {};
    for (int i = 0; i < count; ++i)
        Dvar_Reset(Dvar_LookupByName(names[i]), DVAR_SOURCE_INTERNAL);

    if (text)
    {
        Com_BeginParseSession(fileName);
        for (;;)
        {
            const char *token = Com_ReadToken(&text);
            if (!text || !*token)
                break;
            int index = -1;
            for (int i = 0; i < count && index < 0; ++i)
            {
                if (I_CompareNoCase(token, names[i]) == 0)
                    index = i;
            }
            if (index >= 0)
            {
                const char *value = Com_ReadTokenOnLine(&text);
                Dvar_SetFromText(Dvar_LookupByName(names[index]), value, DVAR_SOURCE_INTERNAL);
                found[index] = true;
            }
            else
            {
                Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: unknown dvar '%s' in file '%s'\n", token,
                                        fileName);
            }
            if (!text)
                break;
            Com_SkipToLineEnd(&text);
        }
        Com_EndParseSession();
    }

    bool all = true;
    for (int i = 0; i < count && all; ++i)
        all = found[i];
    if (all)
        return true;
    Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "ERROR: the following dvars were not specified in file '%s'\n",
                          fileName);
    for (int i = 0; i < count; ++i)
    {
        if (!found[i])
            Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "  %s\n", names[i]);
    }
    return false;
}

bool Dvar_LoadListFromFile(const char *const *names, int count, const char *fileName)
{
    void *buffer = nullptr;
    if (FS_ReadFile(fileName, &buffer) < 0)
        buffer = nullptr;
    const bool loaded = Dvar_LoadListFromText(names, count, static_cast<const char *>(buffer), fileName);
    if (buffer)
        FS_ReleaseFileBuffer(buffer);
    return loaded;
}

// ---------------------------------------------------------------------------
// Life

void Dvar_Init()
{
    s_dvarInitialized = true;
    s_cheatsDvar = Dvar_DeclareBool("sv_cheats", false, DVAR_WRITEPROTECTED | DVAR_SYSTEMINFO, "External Dvar");
    Dvar_RegisterCommands();
}

// The records are emptied under the write lock; their texts are released
// after it is let go, so that nothing a release may do runs under the lock.
void Dvar_Shutdown()
{
    static ScrStringId s_heldTexts[DVAR_MAX_COUNT * 4];
    int heldCount = 0;
    {
        RwSpinWriteScope lock(&s_dvarLock);
        for (int i = 0; i < s_dvarCount; ++i)
        {
            Dvar *dvar = &s_dvarPool[i];
            s_heldTexts[heldCount++] = dvar->currentString;
            s_heldTexts[heldCount++] = dvar->latchedString;
            s_heldTexts[heldCount++] = dvar->resetString;
            s_heldTexts[heldCount++] = dvar->nameString;
            *dvar = Dvar{};
        }
        s_dvarCount = 0;
        for (Dvar *&head : s_dvarHashTable)
            head = nullptr;
        s_dvarsSorted = false;
        s_cheatsDvar = nullptr;
        dvarChangedFlags = 0;
        s_dvarInitialized = false;
    }
    for (int i = 0; i < heldCount; ++i)
        Scr_ReleaseString(s_heldTexts[i]);
}
