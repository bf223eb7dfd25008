// Effects and dynamic entities: effect definitions, running effects and their
// particles, impact marks and the breakable dynamic entities of a map. This
// header is the effects' face to the common services.
#pragma once

#include "universal/com_shared.h"

#include <cstdint>

struct FxEffectDef;
struct XModel;
struct XModelPieces;
struct PhysPreset;

// ---------------------------------------------------------------------------
// Dynamic entities of a map: definitions (filled at load, constant), and the
// poses, client states and sector links the running game keeps per entity.

enum DynEntityType
{
    DYNENT_TYPE_INVALID = 0,
    DYNENT_TYPE_CLUTTER = 1,
    DYNENT_TYPE_DESTRUCT = 2,
};

struct DynEntityDef
{
    int32_t type;            // DynEntityType
    float quat[4];           // orientation
    float origin[3];
    const XModel *model;     // null for a brush-model entity
    uint16_t brushModel;
    uint16_t physicsBrushModel;
    const FxEffectDef *destroyFx;
    XModelPieces *destroyPieces;
    PhysPreset *physPreset;
    int32_t health;
    float massCentre[3];
    float inertiaMoments[3];
    float inertiaProducts[3];
    int32_t contents;
};

struct DynEntityPose
{
    float quat[4];
    float origin[3];
    float radius;
};

struct DynEntityClient
{
    void *physicsBody; // null when the entity has none
    uint16_t flags;    // 1 physics-capable, 2 present, 4 linked in the sector tree
    int32_t health;
};

struct DynEntityColl
{
    uint16_t sector; // 0: not linked
    uint16_t nextEntInSector;
    float linkMins[2];
    float linkMaxs[2];
};

// The dynamic entities of the loaded map's entity text, into the collision
// map's dynamic-entity block; called last by the map load from a BSP. More
// than MAX_DYN_ENTITIES is a drop error.
constexpr int MAX_DYN_ENTITIES = 4095;
void DynEnt_LoadEntities();

// The effect of that name, loaded on first use; null when effects are not
// available (a dedicated server).
const FxEffectDef *FX_RegisterEffect(const char *name);
// The level clear drops every running effect and mark.
void FX_KillAllEffects();
