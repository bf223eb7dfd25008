// Technique-set remaps, the shader warm-up queue, the texture-memory totals
// and the asset change flags (see r_zone_assets.h).
#include "renderer/device/r_zone_assets.h"

#include "database/db_registry.h"
#include "renderer/device/r_material.h"
#include "universal/dvar.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Technique sets

// "r_rendererInUse" values.
constexpr int R_RENDERER_SHADER_MODEL_2 = 0;
// Technique sets the registry holds at most (its pool of "techset" records).
constexpr int MATERIAL_TECHNIQUE_SET_LIMIT = 1024;
// Characters of a set's name kept behind "sm2/".
constexpr int MATERIAL_SM2_NAME_CHARS = 60;

static bool R_RendererIsShaderModel2()
{
    return Dvar_LookupByName("r_rendererInUse") && Dvar_ReadIntByName("r_rendererInUse") == R_RENDERER_SHADER_MODEL_2;
}

void Material_RemapTechniqueSetForShaderModel(MaterialTechniqueSet *set)
{
    if (!set)
        return;
    set->remappedTechniqueSet = set;
    if (!R_RendererIsShaderModel2() || !set->name || !strncmp(set->name, "sm2/", 4))
        return;
    char name[4 + MATERIAL_SM2_NAME_CHARS + 1];
    snprintf(name, sizeof(name), "sm2/%.*s", MATERIAL_SM2_NAME_CHARS, set->name);
    MaterialTechniqueSet *remapped = DB_ResolveAssetHeader(ASSET_TYPE_TECHNIQUE_SET, name).techniqueSet;
    if (remapped)
        set->remappedTechniqueSet = remapped;
}

void Material_RemapAllTechniqueSets()
{
    // Listed first: a remap may look a set up, which takes the registry lock
    // a visit holds. Every listed set holds a record of the pool, so the
    // list never outgrows it.
    static AssetHeader sets[MATERIAL_TECHNIQUE_SET_LIMIT];
    if (DB_AssetPoolSize(ASSET_TYPE_TECHNIQUE_SET) > MATERIAL_TECHNIQUE_SET_LIMIT)
        return;
    const int listed = DB_ListAssetsOfType(ASSET_TYPE_TECHNIQUE_SET, sets);
    for (int i = 0; i < listed; ++i)
        Material_RemapTechniqueSetForShaderModel(sets[i].techniqueSet);
}

// ---------------------------------------------------------------------------
// Shader warm-up queue

namespace
{
// The main thread writes while loading zones, the render thread reads: the
// positions count up (the slot is the position modulo the ring) and the
// reader stops where they are equal.
struct WarmupQueue
{
    MaterialTechniqueSet *sets[MATERIAL_WARMUP_QUEUE_SIZE];
    std::atomic<uint32_t> readPos;
    std::atomic<uint32_t> writePos;
    int techniqueType; // where the set at the read position continues
};
static_assert((MATERIAL_WARMUP_QUEUE_SIZE & (MATERIAL_WARMUP_QUEUE_SIZE - 1)) == 0, "positions wrap by mask");

WarmupQueue s_warmup;
} // namespace

void Material_QueueTechniqueSetWarmup(MaterialTechniqueSet *set)
{
    if (!set)
        return;
    set->preloaded = 0;
    const uint32_t write = s_warmup.writePos.load(std::memory_order_relaxed);
    if (write - s_warmup.readPos.load(std::memory_order_acquire) >= MATERIAL_WARMUP_QUEUE_SIZE)
        return;
    s_warmup.sets[write & (MATERIAL_WARMUP_QUEUE_SIZE - 1)] = set;
    s_warmup.writePos.store(write + 1, std::memory_order_release);
}

void Material_ClearWarmupQueue()
{
    s_warmup.readPos.store(0, std::memory_order_relaxed);
    s_warmup.writePos.store(0, std::memory_order_relaxed);
    s_warmup.techniqueType = 0;
}

int Material_WarmupQueueLength()
{
    return static_cast<int>(s_warmup.writePos.load(std::memory_order_acquire) -
                            s_warmup.readPos.load(std::memory_order_acquire));
}

MaterialTechniqueSet *Material_WarmupQueueEntry(int index)
{
    if (index < 0 || index >= Material_WarmupQueueLength())
        return nullptr;
    const uint32_t position = s_warmup.readPos.load(std::memory_order_acquire) + static_cast<uint32_t>(index);
    return s_warmup.sets[position & (MATERIAL_WARMUP_QUEUE_SIZE - 1)];
}

// ---------------------------------------------------------------------------
// Texture memory

static uint64_t s_textureMemory[R_TEXTURE_MEMORY_COLUMNS];

void R_AccountTextureMemory(int column, int64_t delta)
{
    if (column < 0 || column >= R_TEXTURE_MEMORY_COLUMNS)
        return;
    uint64_t &total = s_textureMemory[column];
    const uint64_t magnitude = delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
    if (delta >= 0)
        total += magnitude;
    else
        total = magnitude > total ? 0 : total - magnitude;
}

uint64_t R_TextureMemoryTotal(int column)
{
    return column >= 0 && column < R_TEXTURE_MEMORY_COLUMNS ? s_textureMemory[column] : 0;
}

void R_ResetTextureMemoryTotals()
{
    for (uint64_t &total : s_textureMemory)
        total = 0;
}

// ---------------------------------------------------------------------------
// Change flags

static std::atomic<bool> s_assetsChanged;
static std::atomic<bool> s_materialListChanged;

void R_MarkAssetsChanged()
{
    s_assetsChanged.store(true, std::memory_order_release);
}

bool R_TakeAssetsChanged()
{
    return s_assetsChanged.exchange(false, std::memory_order_acq_rel);
}

void R_MarkMaterialListChanged()
{
    s_materialListChanged.store(true, std::memory_order_release);
}

bool R_TakeMaterialListChanged()
{
    return s_materialListChanged.exchange(false, std::memory_order_acq_rel);
}
