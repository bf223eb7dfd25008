// Physics presets: named sets of physical properties that models and movers
// take by name.
#pragma once

struct PhysPreset
{
    const char *name;
};

// The preset of that name (asset database with fast files, else the
// "physic/%s" file); none with "ERROR: Cannot find physics preset '%s'." when
// it is missing.
PhysPreset *Phys_FindOrLoadPreset(const char *name);
