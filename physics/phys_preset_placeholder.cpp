// Physics presets as this build has them: a preset file that exists gives a
// named preset, cached with the level's data; its contents are not read yet.
#include "physics/phys_preset.h"

#include "database/fs.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstring>

static void *Phys_AllocPresetMemory(int size)
{
    return Hunk_AllocAlign(size, 8);
}

PhysPreset *Phys_FindOrLoadPreset(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    const int bucket = Hunk_NamedDataBucket(name);
    if (void *found = Hunk_FindNamedData(bucket, name, HUNK_DATA_PHYS_PRESET))
        return static_cast<PhysPreset *>(found);
    char path[64];
    if (I_FormatToBuffer(path, sizeof(path), "physic/%s", name) < 0 || FS_ReadFile(path, nullptr) < 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: Cannot find physics preset '%s'.\n", name);
        return nullptr;
    }
    PhysPreset *preset = static_cast<PhysPreset *>(Phys_AllocPresetMemory(sizeof(PhysPreset)));
    preset->name = Hunk_AddNamedData(name, HUNK_DATA_PHYS_PRESET, preset, Phys_AllocPresetMemory);
    return preset;
}
