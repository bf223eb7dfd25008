// Physics and ragdolls: the three physics worlds over ODE, physics objects,
// presets and ragdolls. This header is the physics' face to the common services.
#pragma once

#include "universal/com_math.h"
#include "universal/com_shared.h"

struct PhysicsCollisionMap;

// Advances the physics worlds by the frame's msec (last step of a client frame).
void Phys_RunFrame(int msec);
// Shuts the worlds down when the level's menus go away.
void Phys_ShutdownWorlds();

// Mass properties of a physics collision map: its bounds cut into 32 x 32 x 32
// cells, the cells that touch a geom (CM_PhysCollMapCellTouches) taken as
// equal masses; fills the map's centre of mass and inertia vectors.
constexpr int PHYS_MASS_CELLS = 32;
void PhysCollMap_ComputeMassProperties(const Vec3 maxs, const Vec3 mins, PhysicsCollisionMap *map);
