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
