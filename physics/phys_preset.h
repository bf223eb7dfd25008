// Physics presets: named sets of physical properties (mass, bounce,
// friction, how hard bullets and explosions push, the impact-sound prefix)
// that models, dynamic entities and effects take by name. With fast files
// the zones bring them; otherwise they are "physic/<name>" files, read once
// and kept by name with the level's data.
#pragma once

#include "universal/com_memory.h"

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

// Preset files: "PHYSIC" followed by an info string shorter than this.
constexpr int PHYS_PRESET_FILE_MAX_TEXT = 8192;
// "physic/<name>" must fit this buffer, terminator included.
constexpr int PHYS_PRESET_PATH_SIZE = 64;

// The preset of that name: with fast files a zone's preset of that name;
// otherwise (and for a name no zone brings) the one already read, or the
// "physic/<name>" file, registered by name with the level's data. None, with
// "ERROR: Cannot find physics preset '%s'.", when neither exists. The record
// and its texts come from allocate (the hunk when null).
PhysPreset *Phys_FindOrLoadPreset(const char *name, HunkAllocator allocate = nullptr);
// Reads "physic/<name>" into a new record; none, with the file's error
// printed, when it is missing, too long a name, not a preset file, too big or
// not a valid info string.
PhysPreset *Phys_LoadPresetFile(const char *name, HunkAllocator allocate);
