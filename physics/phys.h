// Physics and ragdolls: the three physics worlds over ODE, physics objects,
// presets and ragdolls. This header is the physics' face to the common services.
#pragma once

#include "universal/com_shared.h"

// Advances the physics worlds by the frame's msec (last step of a client frame).
void Phys_RunFrame(int msec);
// Shuts the worlds down when the level's menus go away.
void Phys_ShutdownWorlds();
