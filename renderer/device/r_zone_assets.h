// What the renderer keeps of the assets zones bring: technique sets taken
// for the current shader model, the queue of sets whose shaders the render
// thread warms up during loading, and the texture-memory totals that images
// give back when their zone goes. The zone loader hands its sets and images
// over here; the device objects themselves come and go through the loader's
// renderer hooks (database/db_load.h).
#pragma once

#include <cstdint>

struct MaterialTechniqueSet;

// ---------------------------------------------------------------------------
// Technique sets

// Points the set's remapped set at what draws use: on shader model 2
// ("r_rendererInUse" 0) the set "sm2/<name>" (the first 60 characters of
// the name; the database's default set when it has none), else the set
// itself. A set already named "sm2/..." and a build without the dvar (no
// renderer) keep the set itself.
void Material_RemapTechniqueSetForShaderModel(MaterialTechniqueSet *set);
// The same for every registered technique set (after the loader's deferred
// replacements have been linked: a replaced set arrives unmapped). Main
// thread, no registry lock held.
void Material_RemapAllTechniqueSets();

// ---------------------------------------------------------------------------
// Shader warm-up queue

// Sets the queue holds before the render thread has taken them. A full ring
// leaves a further set out (it is drawn cold the first time) instead of
// overwriting one the render thread has not reached yet.
constexpr int MATERIAL_WARMUP_QUEUE_SIZE = 1024;
// The warm-up draws technique types 0 .. this - 1 of a set.
constexpr int MATERIAL_WARMUP_TECHNIQUE_TYPES = 30;

// Clears the set's warmed byte and queues it at the write position (zone
// loader, with "r_preloadShaders").
void Material_QueueTechniqueSetWarmup(MaterialTechniqueSet *set);
// Empties the queue: read and write positions and the technique type the
// set at the read position continues at go to 0 (zone loads and unloads).
void Material_ClearWarmupQueue();
// Sets queued and not yet taken; the index-th of them (0 is the next one the
// render thread takes), null past the end.
int Material_WarmupQueueLength();
MaterialTechniqueSet *Material_WarmupQueueEntry(int index);

// ---------------------------------------------------------------------------
// Texture memory

// Memory columns: bytes at the current picmip and at the "min_pc" estimate.
constexpr int R_TEXTURE_MEMORY_COLUMNS = 2;

// Moves a column's total by delta bytes. A total never goes below 0: an image
// that gives back more than was counted for it (zone images are not counted
// while fast files are on) leaves the column at 0 instead of wrapping.
void R_AccountTextureMemory(int column, int64_t delta);
uint64_t R_TextureMemoryTotal(int column);
void R_ResetTextureMemoryTotals();

// ---------------------------------------------------------------------------
// Change flags

// Set after every link and unload of zone assets: what the renderer caches
// by name is looked up again. Any thread sets; the renderer takes (reads and
// clears) on its own thread.
void R_MarkAssetsChanged();
bool R_TakeAssetsChanged();
// Set whenever the registry takes or gives back a material record: the
// renderer's sorted material list is rebuilt.
void R_MarkMaterialListChanged();
bool R_TakeMaterialListChanged();
