// Test fixtures of the zone loader: fast files written in code. The writer
// keeps its own account of block positions and writes each asset kind with
// a hand-written emitter, so that a wrong offset in the loader's record
// descriptions cannot agree with it by construction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CollisionMap;
struct CommonMapData;
struct WeaponDef;
struct XAnim;
struct XAnimDeltaPart;
struct XModel;

// Stored pointer values.
constexpr uint32_t ZW_NULL = 0;
constexpr uint32_t ZW_FOLLOWS = 0xFFFFFFFFu;
constexpr uint32_t ZW_ALIAS = 0xFFFFFFFEu;

// Block numbers as the zone format stores them.
enum ZwBlock
{
    ZW_TEMP = 0,
    ZW_RUNTIME = 1,
    ZW_LARGE_RUNTIME = 2,
    ZW_PHYSICAL_RUNTIME = 3,
    ZW_VIRTUAL = 4,
    ZW_LARGE = 5,
    ZW_PHYSICAL = 6,
    ZW_VERTEX = 7,
    ZW_INDEX = 8,
};

// A stored record being filled by the emitters that copy loaded records:
// little-endian fields at fixed offsets.
struct ZwStoredRecord
{
    std::string bytes;
    explicit ZwStoredRecord(size_t size) : bytes(size, '\0') {}
    void Raw(size_t at, const void *data, size_t size) { bytes.replace(at, size, static_cast<const char *>(data), size); }
    void U16(size_t at, uint16_t v) { Raw(at, &v, 2); }
    void U32(size_t at, uint32_t v) { Raw(at, &v, 4); }
};

// The stored value of a pointer whose object follows when it is there.
inline uint32_t ZwFollowsIfThere(const void *pointer)
{
    return pointer ? ZW_FOLLOWS : ZW_NULL;
}

// A text field: inline text, a stored offset to an earlier text, or null.
struct ZwText
{
    std::string text;
    uint32_t offset = 0; // non-zero: stored as this offset value
    bool null = false;
};

struct ZwAsset
{
    int type;
    uint32_t stored; // ZW_FOLLOWS, ZW_ALIAS, ZW_NULL or an offset
};

// A model surface: its counts; the writer fills its vertices, triangles and
// blend words with the patterns ZwVertexValue and ZwTriIndexValue describe.
struct ZwSurface
{
    uint16_t vertCount = 0;
    uint16_t triCount = 0;
    int16_t blendCounts[4] = {};   // vertices blended from 1, 2, 3 and 4 bones
    int rigidLists = 0;            // rigid vertex runs, each with a collision tree
    int treeNodes = 1;             // nodes and leaves of each tree
    int treeLeaves = 1;
    uint8_t storedStamp = 0xEE;    // the byte the loader overwrites with the zone slot
};

struct ZwModel
{
    std::string name;
    uint8_t boneCount = 0;
    uint8_t rootBoneCount = 0;
    std::vector<uint16_t> boneNames; // script-string indices, one per bone
    std::vector<ZwSurface> surfaces;
    std::vector<uint32_t> materials; // stored asset-field values, one per surface
    int collSurfaces = 0;            // collision surfaces of collTris triangles each
    int collTris = 0;
    int collContents = 0;
    float radius = 0;
    float lodDist = 0;
    bool physGeoms = false;          // one geometry with a 2-sided brush
    uint32_t physPreset = 0;         // stored asset-field value
    uint32_t boneNamesStored = ZW_FOLLOWS; // other values: an offset to bone names placed earlier
};

// Root motion: a translation and a rotation part (size 0: one key).
struct ZwRootMotion
{
    uint16_t transSize = 0;
    bool smallTrans = false;
    float mins[3] = {};
    float sizeVec[3] = {};
    uint16_t quatSize = 0;
    int16_t frame0[2] = {};
};

struct ZwAnim
{
    std::string name;
    uint16_t frameCount = 0; // 256 and more: 16-bit indices
    float framerate = 30;
    std::vector<uint16_t> boneNames; // script-string indices
    std::vector<std::pair<uint16_t, float>> notetracks;
    std::vector<uint8_t> dataByte;
    std::vector<int16_t> dataShort;
    std::vector<float> dataInt;
    std::vector<int16_t> randomDataShort;
    std::vector<uint8_t> randomDataByte;
    std::vector<int32_t> randomDataInt;
    std::vector<uint16_t> indices; // written in the animation's index width
    bool rootMotion = false;
    ZwRootMotion delta;
};

// Patterns of the model writer: vertex v of surface s has x = s * 1000 + v;
// triangle index i of surface s is (s + i) % 65536; base translation k of a
// model is (k + 1, k + 2, k + 3); root-motion key k is k in every byte.
float ZwVertexX(int surface, int vertex);
uint16_t ZwTriIndexValue(int surface, int index);

// An image: the texture field's stored value (ZW_FOLLOWS, ZW_ALIAS, an alias
// offset or ZW_NULL) and, when it follows, its pixels.
struct ZwImage
{
    std::string name;
    uint32_t texture = ZW_FOLLOWS;
    uint16_t width = 4;
    uint16_t height = 4;
    std::string pixels = std::string(16, '\x7F');
    uint32_t dataSizeOverride = 0; // non-zero: the head's data size (the pixels written stay)
    uint32_t nameStored = ZW_FOLLOWS; // other values: an offset to a text placed earlier
};

struct ZwShader
{
    std::string name;
    uint16_t rendererId = 0;
    std::vector<uint32_t> program;
};

struct ZwPass
{
    bool stateMap = true;
    ZwShader vertexShader;
    ZwShader pixelShader;
    std::vector<std::pair<uint16_t, uint32_t>> args; // type, code value (types 1 and 7: a literal of 4 floats = value)
};

struct ZwTechnique
{
    int type = 0; // slot among the 34
    std::string name;
    std::vector<ZwPass> passes;
    uint32_t stored = ZW_FOLLOWS; // other values: the offset of a technique placed earlier
};

struct ZwTechSet
{
    std::string name;
    std::vector<ZwTechnique> techniques;
};

// A water set-up of M x N entries: H0 entry k is (k, -k), wTerm entry k is k.
struct ZwWater
{
    int M = 0;
    int N = 0;
    const ZwImage *image = nullptr; // null: no image
    int entries = -1;               // H0 entries written when not -1 (then no wTerm array)
};

struct ZwTexture
{
    uint32_t nameHash = 0;
    uint8_t semantic = 2;            // 11: water
    uint32_t stored = ZW_FOLLOWS;    // image asset field, or the water pointer
    const ZwImage *image = nullptr;  // emitted when stored follows (non-water)
    const ZwWater *water = nullptr;  // emitted when stored follows (water)
};

struct ZwMaterial
{
    std::string name;
    uint32_t techSetStored = ZW_NULL;  // asset field value
    const ZwTechSet *techSet = nullptr; // emitted when techSetStored follows
    std::vector<ZwTexture> textures;
    int constants = 0;                 // constant entries (name hash k)
    int stateBits = 0;
};

struct ZwLoadedSound
{
    std::string name;
    uint32_t data = ZW_FOLLOWS; // the data pointer's stored value
    std::string samples;
    int32_t rate = 22050;
    int32_t lengthOverride = 0; // non-zero: the stored data length (the samples written stay)
};

struct ZwSoundCurve
{
    std::string name;
    std::vector<std::pair<float, float>> knots;
};

struct ZwAlias
{
    std::string name;
    std::string subtitle; // empty: null
    uint8_t fileType = 2; // 1 loaded: loadedSound; else the texts dir and file
    std::string dir = "weapons";
    std::string file = "shot.wav";
    uint32_t loadedStored = ZW_FOLLOWS;
    const ZwLoadedSound *loaded = nullptr;
    uint32_t curveStored = ZW_NULL;
    const ZwSoundCurve *curve = nullptr; // emitted when curveStored follows
    bool speakerMap = true;
    float volMax = 1;
    std::string secondary{}, chain{}; // the texts at 8 and 12; empty: null
};

struct ZwFx;
struct ZwPhysPreset;

// A collision map with every array present: 3 planes (plane k has dist
// 10 + k), one static model, 3 brush sides (side k names plane 2 - k by
// offset), 2 brushes whose sides are offsets to sides 0 and 2, a node, two
// leaves, two leaf-brush nodes (a leaf naming the leaf brushes by offset and
// an inner node of dist 0.5), triCount triangles, a border and a partition
// naming it, a box brush with a side of its own, and one dynamic entity in
// list 0 whose pieces hold one model.
struct ZwClipMap
{
    std::string name;
    uint32_t staticModel = ZW_NULL; // asset-field values of the models
    uint32_t dynEntModel = ZW_NULL;
    uint32_t pieceModel = ZW_NULL;
    int triCount = 5;
    uint32_t staticModelCount = 1; // each with staticModel
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n"; // empty: no map entity string
    uint32_t leafBrushesShift = 0; // bytes added to the leaf node's offset to its brushes (damaged zones)
    const ZwFx *dynEntFx = nullptr;               // the dynamic entity's destroy effect, inline
    const ZwPhysPreset *dynEntPreset = nullptr;   // and its physics preset, inline
};


// A physics preset (44 bytes) and a light definition (16 bytes).
struct ZwPhysPreset
{
    std::string name;
    float mass = 1;
    float friction = 0.5f;
    std::string sndAliasPrefix; // empty: null
    float piecesSpreadFraction = 0;
    uint8_t tempDefaultToCylinder = 0;
};

struct ZwLightDef
{
    std::string name;
    uint32_t imageStored = ZW_NULL;
    const ZwImage *image = nullptr; // emitted when imageStored follows
    uint8_t samplerState = 0;
    int32_t lmapLookupStart = 0;
};

struct ZwFx;

// One 4-byte visual of an effect element: an asset field (material or model),
// a text (sound, runner) or plain bits (lights).
struct ZwFxVisual
{
    uint32_t stored = ZW_NULL;
    const ZwMaterial *material = nullptr;
    const ZwModel *model = nullptr;
    std::string text;
};

// An effect element (252 bytes). Decals take two visuals per mark record.
struct ZwFxElem
{
    uint8_t type = 0;
    uint8_t visualCount = 1;
    std::vector<ZwFxVisual> visuals;
    uint8_t velIntervals = 0;
    uint8_t visIntervals = 0;
    bool visSamples = true;
    std::string effectOnImpact, effectOnDeath, effectEmitted; // empty: null
    bool trail = false; // a trail of 2 vertices and 4 indices
    int32_t flags = 0;
};

struct ZwFx
{
    std::string name;
    int counts[3] = {}; // looping, one-shot and emission elements
    std::vector<ZwFxElem> elems;
};

// A weapon (2168 bytes). Pointer fields are named by their stored offset;
// every other stored word comes from plain (offset -> value).
struct ZwWeapon
{
    std::string name;
    std::vector<std::pair<int, std::string>> texts;        // text fields, animations included
    std::vector<std::pair<int, std::string>> sounds;       // sound name references, record form
    std::vector<std::pair<int, uint32_t>> soundOffsets;    // sound fields stored as offsets
    std::vector<std::pair<int, const ZwModel *>> models;   // inline models
    std::vector<std::pair<int, const ZwMaterial *>> materials;
    std::vector<std::pair<int, const ZwFx *>> effects;
    std::vector<std::pair<int, uint16_t>> scriptStrings;   // hide tags and notetrack maps: offset -> index
    std::vector<std::pair<int, uint32_t>> plain;
    std::vector<std::string> bounce; // 29 names (empty: null) or none at all
    int knots[2] = {};               // accuracy graph knots of both graphs
    bool knotsWithoutArrays = false; // the counts are stored, the graphs' arrays left null
    bool baseKnotsWithoutArrays = false; // the counts and graphs are stored, the base graphs' arrays left null
};

// Menus. A statement entry: type 0 is an operator; a value of dataType 2 carries text.
struct ZwExpr
{
    int32_t type = 0;
    int32_t dataType = 0;
    std::string text;
    uint32_t plain = 0;
    bool null = false; // a null entry pointer
};

struct ZwItem
{
    std::string name;
    int32_t type = 0;
    std::string text;
    const ZwMaterial *background = nullptr;
    std::string focusSound; // empty: null; else a one-alias list of that name follows
    std::vector<std::pair<int32_t, std::string>> keys;
    std::vector<ZwExpr> visible;
    // type data: edit fields (types 0, 4, ...), list box (6), multi (12), dvar name (13)
    float editMax = 0;
    std::string doubleClick;
    const ZwMaterial *selectIcon = nullptr;
    std::vector<std::string> multiTexts; // up to 32 display texts
    std::string enumDvar;
    uint32_t storedTypeData = 0; // the stored value of types without data
    int32_t dynamicFlags = 0;
    std::string enableDvar; // the text at 280; empty: null
};

struct ZwMenu
{
    std::string name;
    const ZwMaterial *background = nullptr;
    std::string onOpen;
    // The record's other texts (empty: null): 156, 200, 204, 220 and 224.
    std::string font, onClose, onEsc, allowedBinding, soundLoop;
    std::vector<std::pair<int32_t, std::string>> keys;
    std::vector<ZwExpr> visible;
    std::vector<ZwItem> items;
    bool nullItemEntry = false; // one more item entry stored as 0
    int32_t dynamicFlags = 0;
    float blur = 0;
};

struct ZwFont
{
    std::string name;
    int32_t pixelHeight = 16;
    int glyphs = 3;
    const ZwMaterial *material = nullptr;
    const ZwMaterial *glow = nullptr;
    int32_t storedGlyphCount = -1; // the record's count when not -1 (the glyphs written stay)
};

// A drawing world: two cells (the portal of cell 0 names cell 1 by offset,
// the portal of cell 1 brings a cell of its own), one static model, two
// surfaces with materials, a sun light with its definition and a light grid.
struct ZwWorld
{
    std::string name;
    int32_t cellCount = 2;
    uint32_t rowAxis = 1;
    uint16_t gridMins[3] = {1, 2, 3};
    uint16_t gridMaxs[3] = {4, 6, 5};
    const ZwImage *skyImage = nullptr;
    const ZwLightDef *sunDef = nullptr;
    const ZwMaterial *surfaceMaterial = nullptr; // both surfaces'
    const ZwModel *staticModel = nullptr;
    uint32_t vertexCount = 3;
    uint32_t layerBytes = 5;
    int32_t primaryLights = 3;  // count(220)
    int32_t sunLights = 1;      // count(216)
    const ZwMaterial *sunSprite = nullptr; // the sun's materials (384, 388) and the outdoor image (540)
    const ZwMaterial *sunFlare = nullptr;
    const ZwImage *outdoorImage = nullptr;
};

struct ZoneWriter
{
    uint32_t pos[9] = {};
    uint32_t high[9] = {};
    int cur = ZW_TEMP;
    struct Saved
    {
        int previous;
        uint32_t pos;
    };
    std::vector<Saved> stack;
    std::string stream;  // the walk
    std::string delayed; // large_runtime and physical_runtime contents
    std::string list;    // the 16-byte asset list
    uint32_t lastText = 0; // offset value of the last text placed
    std::vector<uint32_t> slots; // every alias slot reserved, in order
    std::vector<uint32_t> techniques; // offset value of every technique placed, in order

    static uint32_t Enc(int block, uint32_t offset) { return ((static_cast<uint32_t>(block) << 28) | offset) + 1; }

    // Block bracket as the loaders use it (temp rewinds on pop).
    void Push(int block);
    void Pop();
    void Align(uint32_t alignment);
    // Places bytes at the current position; returns their offset value.
    uint32_t Bytes(const void *data, size_t size);
    uint32_t U32s(const std::vector<uint32_t> &words);
    uint32_t Text(const std::string &text);
    // Reserves a 4-byte alias slot in the virtual block; returns its offset value.
    uint32_t ReserveAlias();
    // An asset field's record bracket: pushes temp at a 4-aligned position and
    // reserves the alias slot of the -2 form; returns the slot or 0.
    uint32_t BeginAssetRecord(bool alias);
    // Pops the record's object bracket and its temp bracket.
    void EndAssetRecord();

    // Writes the asset list: the strings (inline) and the asset array. The
    // emitters below must then be called for each entry that follows, in order.
    void Begin(const std::vector<std::string> &strings, const std::vector<ZwAsset> &assets);

    // Asset emitters. Each returns the offset values of what it placed, for
    // later entries that refer back to it.
    struct LocalizeRefs
    {
        uint32_t slot;  // alias slot (ZW_ALIAS form), else 0
        uint32_t value; // the value text
        uint32_t name;  // the name text
    };
    LocalizeRefs Localize(const ZwText &value, const ZwText &name, bool alias = false);
    // length -1: a raw file without data. terminator: the byte written after
    // the data (a zone's own is 0).
    uint32_t RawFile(const std::string &name, const std::string &data, int length, bool alias = false,
                     char terminator = 0);
    // Returns the record's offset value; values is row-major.
    uint32_t StringTable(const std::string &name, int columns, int rows, const std::vector<ZwText> &values,
                         bool nullValues = false);

    // "xmodel" (220-byte record) and "xanim" (88-byte record); each returns
    // its alias slot (alias form), else 0.
    uint32_t XModel(const ZwModel &model, bool alias = false);
    uint32_t lastBoneNames = 0; // offset value of the last model's bone names placed
    uint32_t XAnim(const ZwAnim &anim, bool alias = false);

    // "image" (36 bytes), "techset" (148 bytes), "material" (80 bytes); each
    // returns its alias slot (alias form), else 0. A material emits its
    // technique set and images in place when their fields follow.
    uint32_t Image(const ZwImage &image, bool alias = false);
    uint32_t TechniqueSet(const ZwTechSet &set, bool alias = false);
    uint32_t Material(const ZwMaterial &material, bool alias = false);

    // "sound" (12-byte list; headStored other than ZW_FOLLOWS makes it an
    // offset to aliases written earlier), "sndcurve" (72), "loaded_sound" (44).
    uint32_t SoundAliasList(const std::string &name, const std::vector<ZwAlias> &aliases,
                            uint32_t headStored = ZW_FOLLOWS, int count = -1);
    uint32_t SoundCurve(const ZwSoundCurve &curve, bool alias = false);
    uint32_t LoadedSound(const ZwLoadedSound &sound, bool alias = false);
    uint32_t lastAliasArray = 0; // offset value of the last alias array placed
    uint32_t lastWaterEntries = 0; // offset value of the last water set-up's 8-byte entries

    // "col_map_mp" / "col_map_sp" (284 bytes), "map_ents" (12), "com_map"
    // (16: lights primary lights, light k named "light_k"), "game_map_mp" (4).
    void CollisionMap(const ZwClipMap &map);
    // A collision map as the collision loader holds it (from a level file),
    // with its map entity text. Dynamic entities and static models are not
    // written.
    void CollisionMapOf(const ::CollisionMap &map);
    // A model, an animation and a weapon as their loose-file loaders hold
    // them (a dedicated server's: models without surfaces or materials,
    // weapons without sounds, effects, materials or accuracy graphs), under
    // the name given. Script strings are indices into the zone's list
    // (strings, as given to Begin). A weapon's models are the alias slots
    // modelSlot gives (0: none). Models and animations return their alias
    // slot (alias form), else 0.
    uint32_t XModelOf(const ::XModel &model, const std::vector<std::string> &strings, const std::string &name,
                      bool alias = false);
    uint32_t XAnimOf(const ::XAnim &anim, const std::vector<std::string> &strings, const std::string &name,
                     bool alias = false);
    void XAnimDeltaOf(const ::XAnimDeltaPart &delta, int frameWidth);
    void WeaponOf(const ::WeaponDef &weapon, const std::string &name,
                  uint32_t (*modelSlot)(const ::XModel *model, void *context), void *context);
    // terminated false: the count and the bytes leave the terminator out.
    void MapEnts(const std::string &name, const std::string &text, bool terminated = true);
    void ComMap(const std::string &name, int lights);
    // The level's primary lights as the level file gave them (Com_LoadWorld).
    void ComMapOf(const std::string &name, const ::CommonMapData &world);
    void GameMapMp(const std::string &name);
    // "game_map_sp" (44 bytes): nodes nodes whose five strings are the
    // indices 1, 2, 3, 1, 2 and which have one link each, and a tree of an
    // inner root over two leaves.
    void GameMapSp(const std::string &name, int nodes);


    // "physpreset", "lightdef", "fx", "impactfx" (12 rows of 33 effects:
    // entry 0 holds effect, the rest null), "weapon"; each returns its alias
    // slot (alias form), else 0.
    uint32_t PhysPreset(const ZwPhysPreset &preset, bool alias = false);
    uint32_t LightDef(const ZwLightDef &def, bool alias = false);
    uint32_t Fx(const ZwFx &fx, bool alias = false);
    void ImpactFx(const std::string &name, const ZwFx *effect);
    uint32_t Weapon(const ZwWeapon &weapon);
    std::vector<uint32_t> soundNames; // offset value of every sound name record placed
    // "menu" (284 bytes), "menufile" (12: its menus inline), "font" (24),
    // "gfx_map" (732).
    void Menu(const ZwMenu &menu);
    void MenuList(const std::string &name, const std::vector<const ZwMenu *> &menus);
    void Font(const ZwFont &font);
    void World(const ZwWorld &world);

    // The finished file. blockSizes overrides the high-water sizes when given.
    struct FinishOptions
    {
        std::string magic = "QZffu100";
        uint32_t version = 5;
        const uint32_t *blockSizes = nullptr;
        int compressionLevel = 6;
        size_t cutInflated = 0; // non-zero: the inflated stream is cut to this many bytes
    };
    std::string Finish(const FinishOptions &options);
    std::string Finish() { return Finish(FinishOptions{}); }

private:
    void Advance(uint32_t size);
};

// Writes bytes to a file, creating the folders above it.
bool ZoneTest_WriteFile(const std::string &path, const std::string &bytes);
// An empty zone (all block sizes 0, nothing listed).
std::string ZoneTest_EmptyZone();
// A zone of raw files only, {name, contents} in the order given.
std::string ZoneTest_RawFileZone(const std::vector<std::pair<std::string, std::string>> &files);
// The zone of a level: its collision map (named as the map's level file,
// with the entity text), its common and game world records, then raw files
// {name, contents} in the order given.
// world: the level's primary lights (none: a record without lights).
std::string ZoneTest_MapZone(const ::CollisionMap &map, const std::vector<std::pair<std::string, std::string>> &files,
                             const ::CommonMapData *world = nullptr);

// The zone's script string list: the index of a string (0 when missing) and
// the strings of models and animations added once each.
uint16_t ZwStringIndex(const std::vector<std::string> &strings, uint16_t id);
void ZwAddString(std::vector<std::string> &strings, uint16_t id);
void ZwAddModelStrings(std::vector<std::string> &strings, const ::XModel &model);
void ZwAddAnimStrings(std::vector<std::string> &strings, const ::XAnim &anim);
