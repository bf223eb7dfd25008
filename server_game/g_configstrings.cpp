// Config-string indices: how a model, material, localized text, sound or
// effect name gets its index within its range of the server's config strings
// (found when present, added while the level initializes, refused or warned
// about afterwards), and the model cache that goes with the model range.
//
// Config strings are interned script strings (slots from CS_AMBIENT on through
// the lower-case path), so a name is looked up once and slots are compared by
// string id, never by text.
#include "server_game/g_local.h"

#include "animation/xmodel.h"
#include "database/db_registry.h"
#include "script/scr_builtins.h"
#include "universal/com_error.h"
#include "universal/com_constcs.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace
{
XModel *s_cachedModels[MAX_MODELS];

// A quick answer to "can any constant config string match this name?": a
// bit for each constant text, keyed by what exact and case-blind matches
// share (the length and the lower-case first, middle and last characters).
// A clear bit rules every row out; a set one leaves it to the table.
constexpr int CONST_FILTER_BITS = 1 << 16;
uint64_t s_constFilter[CONST_FILTER_BITS / 64];
int s_constFilterRows = -1;

inline uint32_t FoldLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

uint32_t ConstFilterKey(const char *text, size_t length)
{
    uint32_t key = static_cast<uint32_t>(length) * 0x9E3779B1u;
    if (length)
    {
        key ^= FoldLower(static_cast<unsigned char>(text[0])) * 0x85EBCA77u;
        key ^= FoldLower(static_cast<unsigned char>(text[length / 2])) * 0x27D4EB2Fu;
        key ^= FoldLower(static_cast<unsigned char>(text[length - 1])) * 0xC2B2AE3Du;
    }
    key ^= key >> 15;
    key *= 0x2C1B3C6Du;
    key ^= key >> 16;
    return key & (CONST_FILTER_BITS - 1);
}

bool MayBeConstConfigString(const char *name)
{
    const int rows = Com_ConstConfigStringCount();
    if (rows != s_constFilterRows)
    {
        for (uint64_t &word : s_constFilter)
            word = 0;
        for (int row = 0; row < rows; ++row)
        {
            const char *text = Com_ConstConfigStringRow(row)->text;
            const uint32_t key = ConstFilterKey(text, strlen(text));
            s_constFilter[key >> 6] |= 1ull << (key & 63);
        }
        s_constFilterRows = rows;
    }
    const uint32_t key = ConstFilterKey(name, strlen(name));
    return (s_constFilter[key >> 6] >> (key & 63)) & 1;
}
} // namespace

// The id a name has in a range's interning, 0 when no string holds it (then
// no slot can hold it either).
static ScrStringId G_ConfigstringNameId(const char *name, int first)
{
    return first < CS_AMBIENT ? Scr_FindStringIdOfText(name) : Scr_FindLowerStringId(name);
}

static bool G_ConfigstringEmpty(int index)
{
    const ScrStringId id = SV_ConfigstringId(index);
    return !id || !Scr_StringText(id)[0];
}

// The slot of a constant config string for name when it lies in the range, -1 otherwise.
static int G_ConstConfigstringSlotInRange(const char *name, int first, int count)
{
    if (!MayBeConstConfigString(name))
        return -1;
    const int row = Com_FindConstConfigString(name);
    if (row < 0)
        return -1;
    const int slot = Com_ConstConfigStringRow(row)->index;
    return slot >= first && slot < first + count ? slot : -1;
}

// The first index of the range holding id. The ids are compared 32 at a time
// in four vector compares: a range is scanned on every precache and every
// late lookup, and is up to 511 slots long.
static int G_SearchConfigstrings(ScrStringId id, int first, int count)
{
    if (!id)
        return 0;
    const ScrStringId *ids = SV_ConfigstringIds() + first;
    const __m128i key = _mm_set1_epi16(static_cast<short>(id));
    int i = 1;
    for (; i + 32 <= count; i += 32)
    {
        const __m128i *at = reinterpret_cast<const __m128i *>(ids + i);
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(at), key);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), key);
        const __m128i c = _mm_cmpeq_epi16(_mm_loadu_si128(at + 2), key);
        const __m128i d = _mm_cmpeq_epi16(_mm_loadu_si128(at + 3), key);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))))
            break;
    }
    for (; i < count; ++i)
    {
        if (ids[i] == id)
            return i;
    }
    return 0;
}

// The first empty slot of the range not reserved for a constant name; failing
// that (with a warning) the first empty one; 0 when the range is full.
static int G_PickConfigstringSlot(const char *name, int first, int count)
{
    for (int i = 1; i < count; ++i)
    {
        if (G_ConfigstringEmpty(first + i) && !Com_IsConstConfigStringSlot(first + i))
            return i;
    }
    Com_PrintWarningChannel(CON_CHANNEL_CLIENT, "Warning: abandoning const config string model slot for string %s\n",
                            name);
    for (int i = 1; i < count; ++i)
    {
        if (G_ConfigstringEmpty(first + i))
            return i;
    }
    return 0;
}

int G_FindConfigstringIndex(const char *name, int first, int count, bool create, const char *kindText)
{
    if (!name || !name[0])
        return 0;
    const ScrStringId id = G_ConfigstringNameId(name, first);
    if (create)
    {
        const int slot = G_ConstConfigstringSlotInRange(name, first, count);
        if (slot >= 0)
        {
            if (!id || SV_ConfigstringId(slot) != id)
                SV_SetConfigstring(slot, name);
            return slot - first;
        }
    }
    if (const int found = G_SearchConfigstrings(id, first, count))
        return found;
    if (!create)
    {
        if (kindText)
            Scr_Error("%s \"%s\" not precached", kindText, name);
        return 0;
    }
    const int i = G_PickConfigstringSlot(name, first, count);
    if (!i)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "G_FindConfigstringIndex: overflow...\n");
        Com_PrintChannel(CON_CHANNEL_SERVER, "Dumping these %i Config Strings:\n", count);
        for (int slot = 1; slot < count; ++slot)
        {
            const ScrStringId held = SV_ConfigstringId(first + slot);
            Com_PrintChannel(CON_CHANNEL_SERVER, "%i: %s\n", slot, held ? Scr_StringText(held) : "");
        }
        Com_Error(ERR_DROP, "G_FindConfigstringIndex: overflow (%d): '%s'", first, name);
    }
    SV_SetConfigstring(first + i, name);
    return i;
}

// Loads the model for a model index and publishes its name.
static int G_LoadModelIntoIndex(const char *name, int index)
{
    s_cachedModels[index] = SV_LoadXModelByName(name);
    SV_SetConfigstring(CS_MODELS + index, name);
    return index;
}

int G_ModelIndex(const char *name)
{
    if (!name || !name[0])
        return 0;
    const ScrStringId id = Scr_FindLowerStringId(name);
    if (level.initializing)
    {
        const int slot = G_ConstConfigstringSlotInRange(name, CS_MODELS, MAX_MODELS);
        if (slot >= 0)
        {
            if (id && SV_ConfigstringId(slot) == id)
                return slot - CS_MODELS;
            return G_LoadModelIntoIndex(name, slot - CS_MODELS);
        }
    }
    if (const int found = G_SearchConfigstrings(id, CS_MODELS, MAX_MODELS))
        return found;
    if (!level.initializing)
    {
        Scr_Error("model '%s' not precached", name);
        return 0;
    }
    const int index = G_PickConfigstringSlot(name, CS_MODELS, MAX_MODELS);
    if (!index)
        Com_Error(ERR_DROP, "G_ModelIndex: overflow");
    return G_LoadModelIntoIndex(name, index);
}

void *G_CachedModel(int modelIndex)
{
    return modelIndex > 0 && modelIndex < MAX_MODELS ? s_cachedModels[modelIndex] : nullptr;
}

bool G_ModelIsMissing(int modelIndex)
{
    if (modelIndex <= 0 || modelIndex >= MAX_MODELS)
        return false;
    if (Dvar_ReadBoolByName("useFastFile"))
    {
        char name[MAX_STRING_CHARS];
        SV_GetConfigstring(CS_MODELS + modelIndex, name, sizeof(name));
        return name[0] && DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, name);
    }
    const XModel *model = s_cachedModels[modelIndex];
    return model && model->bad;
}

void G_OverrideModel(int modelIndex, const char *name)
{
    if (modelIndex <= 0 || modelIndex >= MAX_MODELS || !name || !name[0])
        return;
    char shown[MAX_STRING_CHARS];
    SV_GetConfigstring(CS_MODELS + modelIndex, shown, sizeof(shown));
    if (!shown[0] || !strcmp(shown, name))
        return;
    if (Dvar_ReadBoolByName("useFastFile"))
    {
        // The asset keeps its name and takes the other's contents, so every
        // holder of it shows the other model.
        DB_ReplaceXModelContents(shown, name);
        s_cachedModels[modelIndex] = SV_LoadXModelByName(shown);
        return;
    }
    XModel *model = SV_LoadXModelByName(name);
    s_cachedModels[modelIndex] = model;
    Hunk_SetNamedData(shown, model);
}

void G_ClearModelCache()
{
    for (XModel *&model : s_cachedModels)
        model = nullptr;
}

int G_MaterialIndex(const char *name)
{
    if (!name || !name[0])
        return 0;
    char lower[MAX_MATERIAL_NAME];
    int length = 0;
    for (; name[length]; ++length)
    {
        // A name that does not fit could only match a different material
        // (and "precacheShader" refuses it the same way).
        if (length == MAX_MATERIAL_NAME - 1)
        {
            Scr_Error("material name too long");
            return 0;
        }
        const char c = name[length];
        lower[length] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    lower[length] = 0;
    return G_FindConfigstringIndex(lower, CS_MATERIALS, MAX_MATERIALS, level.initializing != 0, "material");
}

// A localization setting; off while the localization module has not declared it.
static bool G_LocSetting(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    return dvar && dvar->current.enabled;
}

int G_LocalizedStringIndex(const char *key)
{
    if (!key || !key[0])
        return 0;
    const bool warnings = G_LocSetting("loc_warnings");
    const bool warningsAsErrors = G_LocSetting("loc_warningsAsErrors");
    const bool create = level.initializing || !warnings;
    const char *kindText = !level.initializing && warnings && !warningsAsErrors ? nullptr : "localized string";
    int index = G_FindConfigstringIndex(key, CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS, create, kindText);
    if (!index && !create && warnings && !warningsAsErrors)
    {
        index = G_FindConfigstringIndex(key, CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS, true, "localized string");
        if (index)
            Com_PrintWarningChannel(CON_CHANNEL_SCRIPT, "WARNING: %s \"%s\" not precached\n", "localized string",
                                    key);
    }
    return index;
}
