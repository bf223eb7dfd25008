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
struct DBRendererHooks
{
    // The device texture of an image from its pixels (which live only in the
    // zone's scratch memory until this returns); null when none is made.
    void *(*createImage)(TextureImage *image, const LoadedImageData *head, const uint8_t *pixels);
    // Creates a vertex or pixel shader from its byte code; false when the
    // device refused it.
    bool (*createShader)(bool pixel, const uint32_t *program, int programDwords, void **shader);
    // Prepares a pass's state map after the map was read.
    void (*prepareStateMap)(MaterialPass *pass);
    // A vertex buffer holding a copy of size bytes of vertex data; null when
    // none is made.
    void *(*createVertexBuffer)(const uint8_t *data, uint32_t size);
};
void DB_SetRendererHooks(const DBRendererHooks *hooks);
