// Materials as models and weapons look them up by name.
#pragma once

struct Material
{
    const char *name;
    bool isDefault; // the file was missing: the default material under this name
};

// Material of that name (asset database with fast files, else the material
// loader, which registers the default material under a missing name); an empty
// name gives the default material. type 8 is the model and 2D material kind.
Material *Material_LookupOrLoad(const char *name, int type);
// Forgets every material the loader registered (the level clear).
void Material_ResetRegistry();
