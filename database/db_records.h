// Native records of the zone asset kinds whose own subsystems have no record
// of them yet: the drawing world, effects and impact tables, light
// definitions, menus and fonts. Members keep the stored order; pointers are
// native. They move to their subsystems' headers when those subsystems land.
#pragma once

#include <cstdint>

// Lays out plain data records that the registry in database/db_registry.cpp files by name and
// other code reads through pointers. Effects, impact tables, light definitions, menus, menu lists
// and fonts sit in fixed pools and move between records by memcpy, so they must stay trivially
// copyable and within the registry's record size limit. Such a copy is shallow: arrays and strings
// behind the pointers are shared, not duplicated. The drawing world is kept by pointer instead.
// Arrays usually carry their length in a neighbouring count, and unions hold no tag, so a field
// outside the union must be read first.
struct XModel;
struct Material;
struct TextureImage;
struct SoundAliasList;

// ---------------------------------------------------------------------------
// Light definitions

struct LightDef
{
    // The registry hashes this text to find the entry, so it must outlive the entry and stay
    // unchanged while the entry is linked. A leading ',' marks a mere reference to an asset held
    // elsewhere.
    const char *name;
    TextureImage *attenuationImage;
    uint8_t samplerState;
    // The value is one higher than the start itself: a slot starting at 64 is stored as 65, so
    // subtract 1 before using it as a position.
    int32_t lmapLookupStart; // slot start in the attenuation row + 1
};

// ---------------------------------------------------------------------------
// Effects

enum FxElemType
{
    // These numbers are stored in the one-byte FxElemDef::elemType, so they must keep their values
    // and stay below 256.
    FX_ELEM_TYPE_SPRITE_BILLBOARD = 0,
    FX_ELEM_TYPE_SPRITE_ORIENTED = 1,
    FX_ELEM_TYPE_TAIL = 2,
    FX_ELEM_TYPE_TRAIL = 3,
    FX_ELEM_TYPE_CLOUD = 4,
    FX_ELEM_TYPE_MODEL = 5,
    FX_ELEM_TYPE_OMNI_LIGHT = 6,
    FX_ELEM_TYPE_SPOT_LIGHT = 7,
    FX_ELEM_TYPE_SOUND = 8,
    FX_ELEM_TYPE_DECAL = 9,
    FX_ELEM_TYPE_RUNNER = 10,
};

struct FxEffectDef;

// One visual: its meaning follows the element's type.
union FxElemVisuals
{
    // Nothing in the union tells which member was set. Check elemType first, or a sound name could
    // be followed as if it were a material.
    const void *anonymous;
    Material *material;
    XModel *model;
    const FxEffectDef *effectDef;
    const char *soundName;
};

struct FxElemMarkVisuals
{
    // A pair of pointers does not fit the single-pointer instance member of FxElemDefVisuals, so
    // by these types a mark visual is reached through markArray.
    Material *materials[2];
};

// One visual in place (visualCount below 2), or an array of them.
union FxElemDefVisuals
{
    FxElemMarkVisuals *markArray;
    FxElemVisuals *array;
    FxElemVisuals instance;
};

struct FxTrailVertex
{
    float pos[2];
    float normal[2];
    float texCoord;
};

struct FxTrailDef
{
    int32_t scrollTimeMsec;
    int32_t repeatDist;
    int32_t splitDist;
    int32_t vertCount;
    FxTrailVertex *verts;
    int32_t indCount;
    // Indices are 16 bits wide, so they can reach only vertices 0 to 65535 even though vertCount
    // is a 32-bit number.
    uint16_t *inds;
};

struct FxFloatRange
{
    float base;
    float amplitude;
};

struct FxIntRange
{
    int32_t base;
    int32_t amplitude;
};

struct FxElemDef
{
    int32_t flags;
    int32_t spawn[2];
    FxFloatRange spawnRange;
    FxFloatRange fadeInRange;
    FxFloatRange fadeOutRange;
    float spawnFrustumCullRadius;
    FxIntRange spawnDelayMsec;
    FxIntRange lifeSpanMsec;
    FxFloatRange spawnOrigin[3];
    FxFloatRange spawnOffsetRadius;
    FxFloatRange spawnOffsetHeight;
    FxFloatRange spawnAngles[3];
    FxFloatRange angularVelocity[3];
    FxFloatRange initialRotation;
    FxFloatRange gravity;
    FxFloatRange reflectionFactor;
    uint8_t atlas[8];
    // Holds an FxElemType value and decides how the visuals below are read.
    uint8_t elemType;
    uint8_t visualCount;
    uint8_t velIntervalCount;
    uint8_t visStateIntervalCount;
    // The array has one sample more than there are intervals: 3 intervals need 4 samples, or 4 *
    // 96 = 384 bytes. Being a byte pointer, it must be advanced by 96 for each sample.
    const uint8_t *velSamples; // velIntervalCount + 1 samples of 96 bytes
    // Same rule with a smaller stride: 2 intervals give 3 samples, or 3 * 48 = 144 bytes.
    const uint8_t *visSamples; // visStateIntervalCount + 1 samples of 48 bytes
    FxElemDefVisuals visuals;
    float collMins[3];
    float collMaxs[3];
    // A newer version of an effect is copied into the active record, whose address does not
    // change, so a pointer to that record sees the new contents without being patched.
    const FxEffectDef *effectOnImpact;
    const FxEffectDef *effectOnDeath;
    const FxEffectDef *effectEmitted;
    FxFloatRange emitDist;
    FxFloatRange emitDistVariance;
    FxTrailDef *trailDef;
    uint8_t sortOrder;
    uint8_t lightingFrac;
    uint8_t useItemClip;
};

struct FxEffectDef
{
    const char *name;
    int32_t flags;
    int32_t totalSize;
    int32_t msecLoopingLife;
    // The three counts split the one elemDefs array. With 2 looping, 3 one-shot and 1 emission
    // elements, one-shot elements start at index 2, emission starts at 5 and the array holds 6.
    // Changing one count shifts every group after it.
    int32_t elemDefCountLooping;
    int32_t elemDefCountOneShot;
    int32_t elemDefCountEmission;
    FxElemDef *elemDefs; // looping, then one-shot, then emission elements
};

// FxImpactTable stores no row count, so code and data must agree on these sizes. One table is 12
// rows of 29 + 4 pointers, 396 in all.
constexpr int FX_IMPACT_TABLE_ROWS = 12;
constexpr int FX_IMPACT_SURFACE_TYPES = 29;
constexpr int FX_IMPACT_FLESH_TYPES = 4;

struct FxImpactEntry
{
    const FxEffectDef *nonflesh[FX_IMPACT_SURFACE_TYPES];
    const FxEffectDef *flesh[FX_IMPACT_FLESH_TYPES];
};

struct FxImpactTable
{
    const char *name;
    FxImpactEntry *table; // FX_IMPACT_TABLE_ROWS rows
};

// ---------------------------------------------------------------------------
// Menus

struct MenuRect
{
    float x, y, w, h;
    int32_t horzAlign, vertAlign;
};

struct WindowDef
{
    // For a menu this is also the asset name, which the registry reads through window instead of a
    // name member of MenuDef.
    const char *name;
    MenuRect rect;
    MenuRect rectClient;
    const char *group;
    int32_t style;
    int32_t border;
    int32_t ownerDraw;
    int32_t ownerDrawFlags;
    float borderSize;
    int32_t staticFlags;
    // This is running state kept inside a loaded record. When a newer menu replaces this one,
    // DB_MenuCopyHook copies the value into the new window, and into each item with the same name,
    // before the contents are overwritten. Items then lose the focus bit: 0x6 becomes 0x4.
    int32_t dynamicFlags; // the window state: 0x4 visible, 0x2 focus
    int32_t nextTime;
    float foreColor[4];
    float backColor[4];
    float borderColor[4];
    float outlineColor[4];
    Material *background;
};

struct ItemKeyAction
{
    int32_t key;
    const char *action;
    ItemKeyAction *next;
};

// One token of a statement: type 0 is an operator; a value token's data is
// text when dataType is 2, else the stored 4 bytes.
struct UiExprToken
{
    int32_t type;
    int32_t dataType;
    // Read type and dataType before touching this union; taking a stored number as text would
    // follow it as an address.
    union
    {
        const char *text;
        int32_t intValue;
        float floatValue;
    } data;
};

struct UiExpression
{
    int32_t count;
    // An array of count pointers, not of tokens, so each token takes a second dereference.
    UiExprToken **tokens;
};

struct ItemEditFieldDef
{
    float minVal, maxVal, defVal, range;
    int32_t maxChars, maxCharsGotoNext, maxPaintChars, paintOffset;
};

struct ItemListBoxColumn
{
    int32_t pos, width, maxChars, alignment;
};

struct ItemListBoxDef
{
    int32_t mousePos;
    int32_t startPos;
    int32_t endPos;
    int32_t drawPadding;
    float elementWidth;
    float elementHeight;
    int32_t elementStyle;
    int32_t numColumns;
    // The array has a fixed size, so numColumns must not exceed 16.
    ItemListBoxColumn columns[16];
    const char *doubleClick;
    int32_t notselectable;
    int32_t noScrollBars;
    int32_t usePaging;
    float selectBorder[4];
    float disableColor[4];
    Material *selectIcon;
};

struct ItemMultiDef
{
    const char *dvarList[32];
    const char *dvarStr[32];
    float dvarValue[32];
    // The three arrays above have 32 slots each, so count must stay between 0 and 32.
    int32_t count;
    int32_t strDef;
};

// The values are stored in ItemDef::type and choose the ItemTypeData member. The gaps in the
// numbering belong to the stored format and must not be closed up.
enum ItemType
{
    ITEM_TYPE_TEXT = 0,
    ITEM_TYPE_EDITFIELD = 4,
    ITEM_TYPE_OWNERDRAW_NONE = 5,
    ITEM_TYPE_LISTBOX = 6,
    ITEM_TYPE_OWNERDRAW = 8,
    ITEM_TYPE_NUMERICFIELD = 9,
    ITEM_TYPE_SLIDER = 10,
    ITEM_TYPE_YESNO = 11,
    ITEM_TYPE_MULTI = 12,
    ITEM_TYPE_DVARENUM = 13,
    ITEM_TYPE_BIND = 14,
    ITEM_TYPE_VALIDFILEFIELD = 16,
    ITEM_TYPE_DECIMALFIELD = 17,
    ITEM_TYPE_UPREDITFIELD = 18,
};

union ItemTypeData
{
    ItemEditFieldDef *editField;
    ItemListBoxDef *listBox;
    ItemMultiDef *multi;
    const char *enumDvarName;
    void *data;
    // Covers only four bytes of the union. Where pointers are eight bytes wide, writing it leaves
    // the others unset, so the data pointer is no valid null test for an item type without data.
    uint32_t stored; // types without data keep the stored value
};

struct MenuDef;

// Expressions are found by position, in the order listed at the array in ItemDef: index 0 is
// visibleExp, 3 is rectXExp and 7 is forecolorAExp. Adding or reordering one changes what each
// index means.
constexpr int ITEM_EXPRESSION_COUNT = 8;

// Items are not pool records. Copying a menu moves only its items pointer, so each item stays at
// its own address. The window name is matched exactly, including case, when state carries over to
// a newer menu, and an unnamed item inherits none.
struct ItemDef
{
    WindowDef window;
    MenuRect textRect;
    int32_t type;
    int32_t dataType;
    int32_t alignment;
    int32_t textFont;
    int32_t textAlignMode;
    float textAlignX;
    float textAlignY;
    float textScale;
    int32_t textStyle;
    int32_t gameMsgWindowIndex;
    int32_t gameMsgWindowMode;
    const char *text;
    int32_t itemFlags;
    MenuDef *parent;
    const char *mouseEnterText;
    const char *mouseExitText;
    const char *mouseEnter;
    const char *mouseExit;
    const char *action;
    const char *onAccept;
    const char *onFocus;
    const char *leaveFocus;
    const char *dvar;
    const char *dvarTest;
    ItemKeyAction *onKey;
    const char *enableDvar;
    int32_t dvarFlags;
    SoundAliasList *focusSound;
    float special;
    int32_t cursorPos;
    ItemTypeData typeData;
    int32_t imageTrack;
    // visibleExp, textExp, materialExp, rectXExp, rectYExp, rectWExp,
    // rectHExp, forecolorAExp
    UiExpression expressions[ITEM_EXPRESSION_COUNT];
};

struct MenuDef
{
    WindowDef window;
    const char *font;
    int32_t fullScreen;
    int32_t itemCount;
    int32_t fontIndex;
    int32_t cursorItem;
    int32_t fadeCycle;
    float fadeClamp;
    float fadeAmount;
    float fadeInAmount;
    float blurRadius;
    const char *onOpen;
    const char *onClose;
    const char *onESC;
    ItemKeyAction *onKey;
    UiExpression visibleExp;
    const char *allowedBinding;
    const char *soundName;
    int32_t imageTrack;
    float focusColor[4];
    float disableColor[4];
    UiExpression rectXExp;
    UiExpression rectYExp;
    // The copy hook accepts a null array and null slots. A placeholder made for a missing menu
    // copies the default menu's record, this pointer included, so both menus then share the same
    // items and a change to one item shows in both.
    ItemDef **items;
};

struct MenuList
{
    const char *name;
    int32_t menuCount;
    MenuDef **menus;
};

// ---------------------------------------------------------------------------
// Fonts

struct Glyph
{
    uint16_t letter;
    // Signed, unlike the sizes after it, so a glyph can be offset in either direction.
    int8_t x0;
    int8_t y0;
    uint8_t dx;
    uint8_t pixelWidth;
    uint8_t pixelHeight;
    // Rounds the leading members up to 8 bytes, so the four floats follow without a gap and a
    // glyph takes 24 bytes.
    uint8_t pad;
    float s0, t0, s1, t1;
};

struct Font
{
    const char *name;
    int32_t pixelHeight;
    int32_t glyphCount;
    Material *material;
    Material *glowMaterial;
    // Holds glyphCount glyphs. A placeholder font copies this pointer from the default font, so it
    // shares the array and must not release it.
    Glyph *glyphs;
};

// ---------------------------------------------------------------------------
// The drawing world

struct WorldLight
{
    uint8_t params[60]; // type, colour, direction, origin, radius and cone of the light
    LightDef *def;
};

struct WorldReflectionProbe
{
    float origin[3];
    TextureImage *image;
};

struct WorldLightmapPair
{
    TextureImage *primary;
    TextureImage *secondary;
};

struct WorldAabbTree
{
    float mins[3];
    float maxs[3];
    uint16_t childCount;
    uint16_t surfaceCount;
    uint16_t startSurfIndex;
    uint16_t surfaceCountNoDecal;
    uint16_t startSurfIndexNoDecal;
    uint16_t smodelIndexCount;
    // Holds smodelIndexCount entries, each 16 bits wide.
    uint16_t *smodelIndexes;
    int32_t childrenOffset;
};

struct WorldCell;

struct WorldPortal
{
    uint8_t head[32]; // traversal state and the plane with its corner selectors
    // Cells own portals and portals point to cells, so a walk can come back to a cell it has
    // already visited and needs its own way to stop.
    WorldCell *cell;
    // Points to rows of three floats: vertices[i][k] is component k of corner i, for i below
    // vertexCount.
    float (*vertices)[3];
    uint8_t vertexCount;
    float hullAxis[2][3];
};

struct WorldCell
{
    float mins[3];
    float maxs[3];
    int32_t aabbTreeCount;
    WorldAabbTree *aabbTree;
    int32_t portalCount;
    WorldPortal *portals;
    int32_t cullGroupCount;
    int32_t *cullGroups;
    uint8_t reflectionProbeCount;
    uint8_t *reflectionProbes;
};

struct LightGridEntry
{
    // Being 16 bits wide, it can select only colour sets 0 to 65535, although colorCount is a
    // 32-bit number.
    uint16_t colorsIndex;
    uint8_t primaryLightIndex;
    uint8_t needsTrace;
};

struct LightGridColors
{
    uint8_t rgb[56][3];
};

struct LightGrid
{
    uint8_t hasLightRegions;
    uint32_t sunPrimaryLightIndex;
    uint16_t mins[3];
    uint16_t maxs[3];
    uint32_t rowAxis;
    uint32_t colAxis;
    uint16_t *rowDataStart;
    uint32_t rawRowDataSize;
    uint8_t *rawRowData;
    uint32_t entryCount;
    LightGridEntry *entries;
    uint32_t colorCount;
    LightGridColors *colors;
};

struct WorldSubmodel
{
    uint8_t bounds[56]; // writable bounds, bounds from the level, surface ranges
};

struct WorldMaterialMemory
{
    Material *material;
    int32_t memory;
};

struct WorldSunFlare
{
    uint8_t hasValidData;
    Material *spriteMaterial;
    Material *flareMaterial;
    uint8_t params[84];
};

struct WorldShadowGeometry
{
    uint16_t surfaceCount;
    uint16_t smodelCount;
    uint16_t *sortedSurfIndex;
    uint16_t *smodelIndex;
};

struct WorldLightRegionAxis
{
    float dir[3];
    float midPoint;
    float halfSize;
};

struct WorldLightRegionHull
{
    // Each index pairs a midpoint with a half size: midpoint 10 and half size 4 cover 6 to 14.
    // Both arrays must be read with the same index.
    float kdopMidPoint[9];
    float kdopHalfSize[9];
    uint32_t axisCount;
    // Holds axisCount further intervals, each along its own dir and in the same midpoint and half
    // size form.
    WorldLightRegionAxis *axis;
};

struct WorldLightRegion
{
    uint32_t hullCount;
    WorldLightRegionHull *hulls;
};

struct WorldSurface
{
    int32_t vertexLayerData;
    int32_t firstVertex;
    uint16_t vertexCount;
    uint16_t triCount;
    int32_t baseIndex;
    Material *material;
    // The three indices here are single bytes, so a surface can name only entries 0 to 255 of each
    // kind, whatever the world's 32-bit counts allow.
    uint8_t lightmapIndex;
    uint8_t reflectionProbeIndex;
    uint8_t primaryLightIndex;
    uint8_t flags;
    float mins[3];
    float maxs[3];
};

struct WorldStaticModelDrawInst
{
    float cullDist;
    float origin[3];
    float axis[3][3];
    float scale;
    XModel *model;
    uint16_t cachedLod[4];
    uint8_t reflectionProbeIndex;
    uint8_t primaryLightIndex;
    uint16_t lightingHandle;
    uint8_t flags;
};

struct WorldDpvsStatic
{
    uint32_t smodelCount;
    uint32_t staticSurfaceCount;
    uint32_t staticSurfaceCountNoDecal;
    uint32_t surfaceRanges[6]; // lit, decal and emissive begin and end
    uint32_t smodelVisDataCount;
    uint32_t surfaceVisDataCount;
    uint8_t *smodelVisData[3];
    uint8_t *surfaceVisData[3];
    uint8_t *smodelDrawScratch;
    uint16_t *sortedSurfIndex;
    // Byte pointers in this record need their stride applied by hand: instance 3 starts at byte 3
    // * 28 = 84, while cull group 3 starts at 3 * 32 = 96.
    uint8_t *smodelInsts; // 28 bytes each
    WorldSurface *surfaces;
    uint8_t *cullGroups; // 32 bytes each
    WorldStaticModelDrawInst *smodelDrawInsts;
    uint8_t *surfaceMaterials; // 8 bytes each
    uint32_t *surfaceCastsSunShadow;
    int32_t usageCount;
};

struct WorldDpvsDynamic
{
    // The first index picks one of two groups throughout this record, so counts, cell bits and
    // visibility data must be read with the same one.
    uint32_t dynEntClientWordCount[2];
    uint32_t dynEntClientCount[2];
    uint32_t *dynEntCellBits[2];
    uint8_t *dynEntVisData[2][3];
};

// Linking stores the loader's pointer and never copies this record, so the pool size limit does
// not apply to it. The kind has no default asset: looking up a missing world raises an error
// instead of making a placeholder, and linking a second world of the same name is refused.
struct GfxWorld
{
    const char *name;
    const char *baseName;
    int32_t planeCount;
    int32_t nodeCount;
    int32_t indexCount;
    uint16_t *indices;
    int32_t surfaceCount;
    int32_t streamInfo;
    int32_t skySurfCount;
    int32_t *skyStartSurfs;
    TextureImage *skyImage;
    uint8_t skySamplerState;
    uint32_t vertexCount;
    // Offsets are in bytes, not vertices: vertex 10 starts at 440, and 1000 vertices take 44000
    // bytes.
    uint8_t *vertices; // 44 bytes each, in the zone's virtual block
    void *vertexBuffer;
    uint32_t vertexLayerDataSize;
    uint8_t *vertexLayerData;
    void *layerVertexBuffer;
    uint8_t sunParse[128];
    WorldLight *sunLight;
    float sunColorFromBsp[3];
    uint32_t sunPrimaryLightIndex;
    uint32_t primaryLightCount;
    int32_t cullGroupCount;
    uint32_t reflectionProbeCount;
    WorldReflectionProbe *reflectionProbes;
    void **reflectionProbeTextures;
    int32_t cellCount;
    // The array is shared with the collision map, so a change here alters collision too. Plane 10
    // starts at byte 200.
    uint8_t *planes; // the collision map's planes, 20 bytes each
    uint16_t *nodes;
    uint8_t *sceneEntCellBits;
    int32_t cellBitsCount;
    WorldCell *cells;
    int32_t lightmapCount;
    WorldLightmapPair *lightmaps;
    LightGrid lightGrid;
    void **lightmapPrimaryTextures;
    void **lightmapSecondaryTextures;
    int32_t modelCount;
    WorldSubmodel *models;
    float mins[3];
    float maxs[3];
    uint32_t checksum;
    int32_t materialMemoryCount;
    WorldMaterialMemory *materialMemory;
    WorldSunFlare sun;
    float outdoorLookupMatrix[4][4];
    TextureImage *outdoorImage;
    uint32_t *cellCasterBits;
    // Like the next member, an untyped array: entry 5 starts at byte 30 here, but at byte 20 in
    // sceneDynBrush.
    uint8_t *sceneDynModel; // 6 bytes each
    uint8_t *sceneDynBrush; // 4 bytes each
    uint8_t *primaryLightEntityShadowVis;
    uint32_t *primaryLightDynEntShadowVis[2];
    uint8_t *nonSunPrimaryLightForModelDynEnt;
    WorldShadowGeometry *shadowGeom;
    WorldLightRegion *lightRegion;
    // Held by value, as is dpvsDyn, so both live and go away with the world record; only the
    // arrays they point to lie elsewhere.
    WorldDpvsStatic dpvs;
    WorldDpvsDynamic dpvsDyn;
};
