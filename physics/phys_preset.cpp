// Physics presets from zones and from "physic/<name>" files.
//
// File format (text):
//   "PHYSIC"       6 bytes, the file's kind
//   info string    backslash-separated key/value pairs, shorter than 8192
//                  bytes, keys as in s_presetFields below
#include "physics/phys_preset.h"

#include "database/db_registry.h"
#include "database/fs.h"
#include "universal/com_fieldparse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cfloat>
#include <cstddef>
#include <cstring>

namespace
{
// What a file's keys fill before the record is made from it.
struct PhysPresetInfo
{
    float mass;
    float bounce;
    float friction;
    // When this is nonzero the friction value is ignored and the record gets FLT_MAX instead.
    int isFrictionInfinity;
    float bulletForceScale;
    float explosiveForceScale;
    // Points either at the static empty text or at a copy made by the load's allocator, so the
    // record can take the pointer as it is.
    const char *sndAliasPrefix;
    float piecesSpreadFraction;
    float piecesUpwardVelocity;
    int tempDefaultToCylinder;
};

// Each row ties a key to a byte offset in PhysPresetInfo, so a field's type there and its row here
// must change together. sndAliasPrefix is the one text row; it is stored through
// Phys_CopyPresetText.
const FieldParseRow s_presetFields[] = {
    {"mass", offsetof(PhysPresetInfo, mass), FIELD_TYPE_FLOAT},
    {"bounce", offsetof(PhysPresetInfo, bounce), FIELD_TYPE_FLOAT},
    {"friction", offsetof(PhysPresetInfo, friction), FIELD_TYPE_FLOAT},
    {"isFrictionInfinity", offsetof(PhysPresetInfo, isFrictionInfinity), FIELD_TYPE_BOOL},
    {"bulletForceScale", offsetof(PhysPresetInfo, bulletForceScale), FIELD_TYPE_FLOAT},
    {"explosiveForceScale", offsetof(PhysPresetInfo, explosiveForceScale), FIELD_TYPE_FLOAT},
    {"sndAliasPrefix", offsetof(PhysPresetInfo, sndAliasPrefix), FIELD_TYPE_CALLBACK_TEXT},
    {"piecesSpreadFraction", offsetof(PhysPresetInfo, piecesSpreadFraction), FIELD_TYPE_FLOAT},
    {"piecesUpwardVelocity", offsetof(PhysPresetInfo, piecesUpwardVelocity), FIELD_TYPE_FLOAT},
    {"tempDefaultToCylinder", offsetof(PhysPresetInfo, tempDefaultToCylinder), FIELD_TYPE_BOOL},
};

constexpr char PHYS_PRESET_FILE_KIND[] = "PHYSIC";
// Leaves out the terminator: the array above has 7 bytes, the file holds 6.
constexpr int PHYS_PRESET_FILE_KIND_LENGTH = 6;

// Texts of the file being parsed come from its caller's allocator.
thread_local HunkAllocator t_allocate;

void *Phys_AllocPresetMemory(int size)
{
    return Hunk_AllocAlign(size, 8);
}

// destination is the address of the text field, not a buffer, so what is written there is a
// pointer. The value is copied because the file's text buffer is used again by the thread's next
// load.
void Phys_CopyPresetText(void *destination, const char *value)
{
    const size_t length = strlen(value);
    char *copy = static_cast<char *>(t_allocate(static_cast<int>(length + 1)));
    memcpy(copy, value, length + 1);
    *static_cast<const char **>(destination) = copy;
}

// The file's text after its kind, or none with the error printed. text holds
// PHYS_PRESET_FILE_MAX_TEXT bytes.
bool Phys_ReadPresetText(const char *name, const char *path, char *text)
{
    int handle = 0;
    const int length = FS_FOpenFileRead(path, &handle);
    if (length < 0 || !handle)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: physics preset '%s' not found\n", name);
        return false;
    }
    char kind[PHYS_PRESET_FILE_KIND_LENGTH];
    // The length is tested first, so a file under 6 bytes is refused without a read, and the
    // compare runs on a completely filled kind.
    if (length < PHYS_PRESET_FILE_KIND_LENGTH || FS_Read(kind, PHYS_PRESET_FILE_KIND_LENGTH, handle) !=
                                                     PHYS_PRESET_FILE_KIND_LENGTH ||
        memcmp(kind, PHYS_PRESET_FILE_KIND, PHYS_PRESET_FILE_KIND_LENGTH) != 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: file [%s] is not a physics preset file\n", path);
        FS_CloseFileHandle(handle);
        return false;
    }
    const int rest = length - PHYS_PRESET_FILE_KIND_LENGTH;
    // Equality is refused too, because the terminator needs a byte: 8191 bytes of text fit, 8192
    // do not.
    if (rest >= PHYS_PRESET_FILE_MAX_TEXT)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: physics preset file [%s] is to big\n", path);
        FS_CloseFileHandle(handle);
        return false;
    }
    const int read = FS_Read(text, rest, handle);
    FS_CloseFileHandle(handle);
    // A read that returns a negative count must not become an index. The terminator has to be in
    // place before strlen runs below.
    text[read > 0 ? read : 0] = 0;
    // A short read or a zero byte inside leaves a text that is not the file's.
    if (read != rest || strlen(text) != static_cast<size_t>(rest) || !Info_IsValidText(text))
    {
        Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: physics preset file [%s] is not valid\n", path);
        return false;
    }
    return true;
}
} // namespace

PhysPreset *Phys_LoadPresetFile(const char *name, HunkAllocator allocate)
{
    if (!name || !name[0])
        return nullptr;
    if (!allocate)
        allocate = Phys_AllocPresetMemory;
    char path[PHYS_PRESET_PATH_SIZE];
    // Of the 64 bytes "physic/" takes 7 and the terminator 1, which leaves 56 for the name.
    if (I_FormatToBuffer(path, sizeof(path), "physic/%s", name) < 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: filename '%s' too long\n", name);
        return nullptr;
    }
    static thread_local char text[PHYS_PRESET_FILE_MAX_TEXT];
    if (!Phys_ReadPresetText(name, path, text))
        return nullptr;

    static const char emptyText[] = "";
    // Keys the file leaves out keep these values: zero for the numbers, "" for the sound prefix.
    PhysPresetInfo info{};
    info.sndAliasPrefix = emptyText;
    // Must be set before the parse, since Phys_CopyPresetText has no parameter for the allocator
    // and takes it from here.
    t_allocate = allocate;
    Info_ParseFieldTable(&info, s_presetFields, ARRAY_COUNT(s_presetFields), text, 0, nullptr,
                         Phys_CopyPresetText);

    // Allocated after the text has proved valid, so a refused file takes no memory for a record.
    // The name stays null here; Phys_FindOrLoadPreset fills it in when it registers the record.
    PhysPreset *preset = static_cast<PhysPreset *>(allocate(static_cast<int>(sizeof(PhysPreset))));
    *preset = PhysPreset{};
    preset->mass = info.mass;
    preset->bounce = info.bounce;
    preset->friction = info.isFrictionInfinity ? FLT_MAX : info.friction;
    preset->bulletForceScale = info.bulletForceScale;
    preset->explosiveForceScale = info.explosiveForceScale;
    preset->sndAliasPrefix = info.sndAliasPrefix;
    preset->piecesSpreadFraction = info.piecesSpreadFraction;
    preset->piecesUpwardVelocity = info.piecesUpwardVelocity;
    preset->tempDefaultToCylinder = info.tempDefaultToCylinder ? 1 : 0;
    return preset;
}

PhysPreset *Phys_FindOrLoadPreset(const char *name, HunkAllocator allocate)
{
    if (!name)
        return nullptr;
    if (!allocate)
        allocate = Phys_AllocPresetMemory;
    // A placeholder is no zone's preset: the name then goes the file's way.
    if (Dvar_ReadBoolByName("useFastFile") && name[0] && !DB_IsAssetUnavailable(ASSET_TYPE_PHYSPRESET, name))
        return static_cast<PhysPreset *>(DB_ResolveAssetHeader(ASSET_TYPE_PHYSPRESET, name).data);
    // An empty name skips both the zones and this lookup; the loader then returns null for it and
    // the error at the end is printed.
    if (name[0])
    {
        if (void *found = Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, HUNK_DATA_PHYS_PRESET))
            return static_cast<PhysPreset *>(found);
    }
    if (PhysPreset *preset = Phys_LoadPresetFile(name, allocate))
    {
        // Registered after a successful load, so a name that failed is tried again on the next
        // call.
        preset->name = Hunk_AddNamedData(name, HUNK_DATA_PHYS_PRESET, preset, allocate);
        return preset;
    }
    Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: Cannot find physics preset '%s'.\n", name);
    return nullptr;
}
