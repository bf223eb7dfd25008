// Physics presets: named sets of physical properties that models and movers
// take by name.
#pragma once

#include <cstdint>

struct PhysPreset
{
    const char *name;
    int audioClass; // the client game's audio class of the sound prefix; 0 until it numbers them
    float mass;
    float bounce;
    float friction; // FLT_MAX: infinite
    float bulletForceScale;
    float explosiveForceScale;
    const char *sndAliasPrefix; // "" when the preset names none
    float piecesSpreadFraction;
    float piecesUpwardVelocity;
    uint8_t tempDefaultToCylinder;
};

// The preset of that name (asset database with fast files, else the
// "physic/%s" file); none with "ERROR: Cannot find physics preset '%s'." when
// it is missing.
PhysPreset *Phys_FindOrLoadPreset(const char *name);
