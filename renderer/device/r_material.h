// Materials, technique sets, shaders and images as the renderer keeps them,
// and the lookup of materials by name that models and weapons use. The
// records come from zones or the material loader; a device object member
// (shader, texture) is null until the renderer creates the object, and stays
// null on a dedicated server.
#pragma once

#include <cstdint>

struct TextureImage
{
    int32_t mapType;     // 3 2D, 4 volume, 5 cube
    void *texture;       // the device texture, null when not created
    uint8_t picmip[2];   // mip levels skipped: current setting, "min_pc" estimate
    uint8_t noPicmip;
    uint8_t semantic;    // 2 and 11 colour maps, 5 normal maps, 8 specular maps
    uint8_t category;    // memory category
    uint8_t sharesTexture; // the texture is an earlier image's: released with that one
    uint8_t pad[2];
    uint32_t cardMemory[2];
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint8_t source;      // 3 file or zone image
    uint8_t loadOnDemand;
    const char *name;
};

// The head of an image's pixels as a zone stores them; dataSize bytes follow.
struct LoadedImageData
{
    uint8_t format;
    uint8_t flags;
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint32_t levelCount;
    uint32_t dataSize;
};
static_assert(sizeof(LoadedImageData) == 16, "stored as 16 bytes");

// A water set-up: M rows of N wave entries, drawn through its image.
struct WaterComplex
{
    float real;
    float imag;
};

struct MaterialWaterDef
{
    float floatTime;
    WaterComplex *H0;    // M x N
    float *wTerm;        // M x N
    int32_t M;
    int32_t N;
    float Lx;
    float Lz;
    float gravity;
    float windvel;
    float winddir[2];
    float amplitude;
    float codeConstant[4];
    TextureImage *image;
};

constexpr uint8_t MATERIAL_TEXTURE_WATER = 11; // semantic of a water entry

struct MaterialTextureDef
{
    uint32_t nameHash;
    uint8_t nameStart;
    uint8_t nameEnd;
    uint8_t samplerState;
    uint8_t semantic; // MATERIAL_TEXTURE_WATER: water, else an image
    union
    {
        TextureImage *image;
        MaterialWaterDef *water;
    } u;
};

struct MaterialConstantDef
{
    uint32_t nameHash;
    char name[12];
    float literal[4];
};
static_assert(sizeof(MaterialConstantDef) == 32, "stored as 32 bytes");

struct MaterialStateBits
{
    uint32_t loadBits[2];
};

// 100 bytes whose contents the renderer's state-map preparation reads.
struct GfxStateMap
{
    uint8_t bytes[100];
};

struct MaterialShaderProgram
{
    const char *name;
    void *shader;            // the device shader; null when not created
    const uint32_t *program; // programDwords words of byte code
    uint16_t programDwords;
    uint16_t rendererId;     // created only when it equals "r_rendererInUse"
};
typedef MaterialShaderProgram MaterialVertexShader;
typedef MaterialShaderProgram MaterialPixelShader;

struct MaterialShaderArgument
{
    uint16_t type; // 1 and 7: a literal constant of four floats
    uint16_t dest;
    union
    {
        const float *literalConst;
        uint32_t codeConst; // every other type: stored bit for bit
    } u;
};

struct MaterialPass
{
    GfxStateMap *stateMap;
    MaterialVertexShader *vertexShader;
    MaterialPixelShader *pixelShader;
    uint8_t perPrimArgCount;
    uint8_t perObjArgCount;
    uint8_t stableArgCount;
    uint8_t customSamplerFlags;
    MaterialShaderArgument *args; // the three groups in order
};

struct MaterialTechnique
{
    const char *name;
    uint16_t flags;
    uint16_t passCount;
    MaterialPass passArray[1]; // passCount passes
};

constexpr int TECHNIQUE_TYPE_COUNT = 34;

struct MaterialTechniqueSet
{
    const char *name;
    uint8_t worldVertFormat;
    uint8_t preloaded;       // cleared when the set joins the shader-preload ring
    uint8_t unused[2];
    MaterialTechniqueSet *remappedTechniqueSet; // set when the renderer takes the set
    MaterialTechnique *techniques[TECHNIQUE_TYPE_COUNT];
};

struct Material
{
    const char *name;
    uint8_t gameFlags;
    uint8_t sortKey;
    uint8_t aux[2];
    uint64_t drawSurfKey;
    uint32_t surfaceTypeBits;
    uint16_t registrySlot;
    uint8_t stateBitsEntry[TECHNIQUE_TYPE_COUNT];
    uint8_t spare[2];
    uint8_t textureCount;
    uint8_t constantCount;
    uint8_t stateBitsCount;
    uint8_t stateFlags;
    uint8_t cameraRegion;
    MaterialTechniqueSet *techniqueSet;
    MaterialTextureDef *textureTable;
    MaterialConstantDef *constantTable;
    MaterialStateBits *stateBitsTable;
};

// Material of that name (asset database with fast files, else the material
// loader, which registers the default material under a missing name); an empty
// name gives the default material. type 8 is the model and 2D material kind.
Material *Material_LookupOrLoad(const char *name, int type);
// Forgets every material the loader registered (the level clear).
void Material_ResetRegistry();
