// Zone asset loaders: the walk of every asset record a zone brings, driven by
// one table of record descriptions, and the mark walk that tells the registry
// and the script strings what a loaded asset still uses.
#pragma once

#include "database/db_registry.h"

#include <cstdint>

// One entry of a zone's asset array: the stored form (type, pointer value) and,
// after loading, the registered header (null for kinds without a loader).
struct ZoneAsset
{
    int type;
    uint32_t stored;
    AssetHeader header;
};

// Runs the loader of the asset's type; kinds without a loader consume nothing.
void DB_LoadAssetByType(ZoneAsset *asset);
// True when this build can walk the asset type's zone records.
bool DB_AssetTypeHasLoader(int type);
// Marks what a loaded asset references as still in use.
void DB_MarkAssetReferences(AssetEntry *entry);

// What the zone loaders ask of the renderer while an asset's data is at hand.
// The renderer sets these when it owns a device; without them (a dedicated
// server, "r_loadForRenderer" 0) no device object is made and the records'
// device members stay null.
struct TextureImage;
struct LoadedImageData;
struct MaterialPass;
struct MaterialTechniqueSet;
struct DBRendererHooks
{
    // The device texture of an image from its pixels (which live only in the
    // zone's scratch memory until this returns); null when none is made.
    void *(*createImage)(TextureImage *image, const LoadedImageData *head, const uint8_t *pixels) = nullptr;
    // Creates a vertex or pixel shader from its byte code; false when the
    // device refused it.
    bool (*createShader)(bool pixel, const uint32_t *program, int programDwords, void **shader) = nullptr;
    // Prepares a pass's state map after the map was read.
    void (*prepareStateMap)(MaterialPass *pass) = nullptr;
    // A vertex buffer holding a copy of size bytes of vertex data; null when
    // none is made.
    void *(*createVertexBuffer)(const uint8_t *data, uint32_t size) = nullptr;
    // Give back a shader or texture made above when its asset's zone goes.
    void (*releaseShader)(void *shader) = nullptr;
    void (*releaseTexture)(void *texture) = nullptr;
};
void DB_SetRendererHooks(const DBRendererHooks *hooks);

// A technique set's registration: the registered set is remapped for the
// current shader model and, with "r_preloadShaders", queued for the shader
// warm-up.
void DB_TechniqueSetLoaded(MaterialTechniqueSet *set);

// The unload hook of an asset kind, run on a record of the zone being
// unloaded before its contents give way (registry write lock held; neither
// prints nor looks assets up). Technique sets give back their shaders; images
// their texture and texture memory; loaded sounds let go of their samples.
// Returns why the record may not go (the collision map while the collision
// world holds it, the common map record while its world is in use, the
// drawing world while the renderer holds it), null when it may.
const char *DB_UnloadAssetRecord(int type, AssetHeader header);
