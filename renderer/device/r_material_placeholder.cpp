// Materials as this build has them: a handle per name, kept until the
// registry is reset; no material file is read yet, so every handle but the
// default material's is a default material under its own name.
#include "renderer/device/r_material.h"

#include "universal/com_memory.h"

#include <cstdlib>
#include <cstring>

// Distinct material names one level looks up.
constexpr int MATERIAL_REGISTRY_SIZE = 2048;

static Material Material_MakeDefault()
{
    Material m{};
    m.name = "$default";
    return m;
}
static Material s_defaultMaterial = Material_MakeDefault();
static Material *s_materials[MATERIAL_REGISTRY_SIZE];
static int s_materialCount;

Material *Material_LookupOrLoad(const char *name, int type)
{
    (void)type;
    if (!name || !name[0])
        return &s_defaultMaterial;
    for (int i = 0; i < s_materialCount; ++i)
    {
        if (strcmp(s_materials[i]->name, name) == 0)
            return s_materials[i];
    }
    if (s_materialCount == MATERIAL_REGISTRY_SIZE)
        return &s_defaultMaterial;
    const size_t length = strlen(name);
    Material *material = static_cast<Material *>(Z_Malloc(sizeof(Material) + length + 1));
    *material = Material{};
    char *copy = reinterpret_cast<char *>(material + 1);
    memcpy(copy, name, length + 1);
    material->name = copy;
    s_materials[s_materialCount++] = material;
    return material;
}

void Material_ResetRegistry()
{
    for (int i = 0; i < s_materialCount; ++i)
        free(s_materials[i]);
    s_materialCount = 0;
}
