// Zone asset loaders: one description per stored record kind, one generic
// walker, the two type switches (load and mark).
//
// A description lists a record's fields in the order the zone stores their
// objects. Plain fields are copied from the stored record into the native one;
// pointer fields are followed: texts and plain arrays are used where they lie
// in the stored image, arrays of pointers get native arrays of 8-byte
// elements, and asset fields load (or resolve through their alias slot) the
// asset they name. Every count is checked before anything is placed.
#include "database/db_load.h"

#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "collision/cm_physcollmap.h"
#include "collision/cm_public.h"
#include "collision/cm_world.h"
#include "database/db_bsp.h"
#include "database/db_records.h"
#include "effects/fx.h"
#include "physics/phys_preset.h"
#include "player/bg_weapons.h"
#include "database/db_stream.h"
#include "renderer/device/r_material.h"
#include "renderer/device/r_zone_assets.h"
#include "renderer/scene/r_model_surface.h"
#include "renderer/scene/r_scene.h"
#include "sound/snd.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/com_error.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace
{
// What a field of a stored record is.
enum FieldKind
{
    FIELD_PLAIN,       // size bytes copied as they are stored
    FIELD_TEXT,        // text pointer: 0, follows (no alignment) or an offset
    FIELD_BYTES,       // count x elemSize plain bytes, used where they lie in the stored image
    FIELD_TEXT_ARRAY,  // inline array of count text pointers (native: 8 bytes each)
    FIELD_ASSET,       // asset field of assetType
    FIELD_ASSET_ARRAY, // inline array of count asset fields of assetType (native: 8 bytes each)
    FIELD_RECORDS,     // count records of kind elemRecord, or an offset to one loaded earlier
    FIELD_SCR_STRING,  // u16 index into the zone's script strings, replaced by the string id
    FIELD_SCR_STRINGS, // plain bytes whose elements begin with a u16 script-string index, remapped in place
    FIELD_ZONE_STAMP,  // byte overwritten with the slot of the zone being loaded
    FIELD_CUSTOM,      // an irregular walk (custom)
    // Runs of size fields of 4 stored bytes each, embedded in the record
    // (native: 8 bytes each for pointers, 2 for script strings).
    FIELD_EMBEDDED_ASSETS,      // asset fields of assetType
    FIELD_EMBEDDED_TEXTS,       // text fields
    FIELD_EMBEDDED_SCR_STRINGS, // u16 script-string indices (2 stored bytes each), remapped
    FIELD_SOUND_NAMES,          // name references of sound alias lists, record form
    FIELD_EFFECT_NAME,          // name reference of an effect, text form
    FIELD_STATEMENTS,           // a statement list: i32 count at storedOffset, its pointer after it
};

// How a stored value other than 0 and -1 reads.
enum PointerForm
{
    FORM_OFFSET, // names an object placed earlier in the zone
    FORM_INLINE, // the object follows all the same
};

// How a field's element count is found in the stored record.
enum CountKind
{
    COUNT_NONE,
    COUNT_ONE,             // a single element
    COUNT_U8,              // u8 at countOff
    COUNT_U16,             // u16 at countOff
    COUNT_I16,             // i16 at countOff
    COUNT_I32,             // i32 at countOff
    COUNT_U8_DIFF,         // u8 at countOff minus u8 at countOff2
    COUNT_LENGTH_OR_EMPTY, // i32 length at countOff: length + 1 bytes, none when -1
    COUNT_PRODUCT,         // i32 at countOff times i32 at countOff2
    COUNT_FN,              // countFn of the stored record
    COUNT_CONST,           // countOff elements
};

struct FieldDesc;
typedef int64_t (*CountFn)(const uint8_t *stored);
// An irregular field: v is its stored pointer value, native the record's native copy.
typedef void (*CustomFieldFn)(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

struct FieldDesc
{
    FieldKind kind;
    uint16_t storedOffset;
    uint16_t nativeOffset;
    uint16_t size;     // FIELD_PLAIN: bytes
    uint8_t alignment; // before an object that follows
    CountKind count;
    uint16_t countOff;
    uint16_t countOff2;
    uint16_t elemSize; // FIELD_BYTES, FIELD_SCR_STRINGS: bytes per element
    int assetType;       // FIELD_ASSET, FIELD_ASSET_ARRAY
    int block = -1;      // the object's own block when it differs from the record's
    int elemRecord = -1; // FIELD_RECORDS: the element's record kind
    PointerForm form = FORM_OFFSET;
    CountFn countFn = nullptr;
    CustomFieldFn custom = nullptr;
};

struct RecordDesc
{
    const char *name;
    uint16_t storedSize;
    uint16_t nativeSize;
    int ownBlock; // pushed around the record's objects; -1 none
    const FieldDesc *fields;
    int fieldCount;
    int nameOffset; // asset records: the native name member; -1 none
};

// Record kinds with descriptions; the ids name object-map entries.
enum RecordKind
{
    RECORD_LOCALIZE,
    RECORD_RAWFILE,
    RECORD_STRINGTABLE,
    RECORD_XMODEL,
    RECORD_XSURFACE,
    RECORD_XRIGID_VERT_LIST,
    RECORD_XSURFACE_TREE,
    RECORD_XMODEL_COLL_SURF,
    RECORD_PHYS_GEOM_LIST,
    RECORD_PHYS_GEOM,
    RECORD_PHYS_BRUSH,
    RECORD_BRUSH_SIDE,
    RECORD_XANIM,
    RECORD_XANIM_DELTA_PART,
    RECORD_MATERIAL,
    RECORD_MATERIAL_TEXTURE,
    RECORD_WATER,
    RECORD_TECHNIQUE_SET,
    RECORD_TECHNIQUE, // mapped by its 8-byte head; its native size follows its pass count
    RECORD_PASS,
    RECORD_VERTEX_SHADER,
    RECORD_PIXEL_SHADER,
    RECORD_SHADER_ARGUMENT,
    RECORD_IMAGE,
    RECORD_SOUND_ALIAS_LIST,
    RECORD_SOUND_ALIAS,
    RECORD_SOUND_FILE,
    RECORD_SPEAKER_MAP,
    RECORD_SOUND_CURVE,
    RECORD_LOADED_SOUND,
    RECORD_CLIPMAP,
    RECORD_CM_STATIC_MODEL,
    RECORD_CM_NODE,
    RECORD_LEAF_BRUSH_NODE,
    RECORD_CM_PARTITION,
    RECORD_CM_BRUSH,
    RECORD_DYN_ENT_DEF,
    RECORD_DYN_ENT_CLIENT,
    RECORD_MODEL_PIECES,
    RECORD_MODEL_PIECE,
    RECORD_MAP_ENTS,
    RECORD_COM_MAP,
    RECORD_PRIMARY_LIGHT,
    RECORD_GAME_MAP_MP,
    RECORD_GAME_MAP_SP,
    RECORD_MAP_NODE,
    RECORD_MAP_NODE_TREE,
    RECORD_PHYS_PRESET,
    RECORD_LIGHT_DEF,
    RECORD_FX_EFFECT,
    RECORD_FX_ELEM,
    RECORD_FX_MARK_VISUALS,
    RECORD_FX_TRAIL,
    RECORD_IMPACT_TABLE,
    RECORD_IMPACT_ENTRY,
    RECORD_WEAPON,
    RECORD_SOUND_NAME, // the 4-byte name record of a sound reference
    RECORD_BOUNCE_SOUNDS,
    RECORD_MENU_LIST,
    RECORD_MENU,
    RECORD_ITEM,
    RECORD_LIST_BOX,
    RECORD_MULTI,
    RECORD_FONT,
    RECORD_GFX_WORLD,
    RECORD_WORLD_LIGHT,
    RECORD_REFLECTION_PROBE,
    RECORD_LIGHTMAP_PAIR,
    RECORD_WORLD_CELL,
    RECORD_AABB_TREE,
    RECORD_PORTAL,
    RECORD_SHADOW_GEOM,
    RECORD_LIGHT_REGION,
    RECORD_LIGHT_REGION_HULL,
    RECORD_MATERIAL_MEMORY,
    RECORD_WORLD_SURFACE,
    RECORD_STATIC_MODEL_DRAW,
    RECORD_RUNTIME_POINTER, // a run-time pointer the runtime block reserves 4 bytes for
    RECORD_SCRIPT_STRINGS,  // an array of script-string ids, remapped where it was loaded

    RECORD_KIND_COUNT
};

// ---------------------------------------------------------------------------
// Row builders. Counts name stored offsets; natives name members.

constexpr FieldDesc TextField(uint16_t stored, uint16_t native)
{
    return {FIELD_TEXT, stored, native, 0, 1, COUNT_NONE, 0, 0, 0, 0};
}
constexpr FieldDesc PlainField(uint16_t stored, uint16_t native, uint16_t size)
{
    return {FIELD_PLAIN, stored, native, size, 1, COUNT_NONE, 0, 0, 0, 0};
}
constexpr FieldDesc BytesField(uint16_t stored, uint16_t native, PointerForm form, uint8_t alignment,
                               uint16_t elemSize, CountKind count, uint16_t countOff, uint16_t countOff2 = 0,
                               int block = -1)
{
    FieldDesc f{FIELD_BYTES, stored, native, 0, alignment, count, countOff, countOff2, elemSize, 0, block};
    f.form = form;
    return f;
}
constexpr FieldDesc BytesFnField(uint16_t stored, uint16_t native, PointerForm form, uint8_t alignment,
                                 uint16_t elemSize, CountFn fn, int block = -1)
{
    FieldDesc f = BytesField(stored, native, form, alignment, elemSize, COUNT_FN, 0, 0, block);
    f.countFn = fn;
    return f;
}
constexpr FieldDesc ScrStringsField(uint16_t stored, uint16_t native, PointerForm form, uint16_t elemSize,
                                    CountKind count, uint16_t countOff, uint8_t alignment)
{
    FieldDesc f = BytesField(stored, native, form, alignment, elemSize, count, countOff);
    f.kind = FIELD_SCR_STRINGS;
    return f;
}
constexpr FieldDesc RecordsField(uint16_t stored, uint16_t native, PointerForm form, uint8_t alignment,
                                 int record, CountKind count, uint16_t countOff = 0)
{
    FieldDesc f{FIELD_RECORDS, stored, native, 0, alignment, count, countOff, 0, 0, 0, -1, record};
    f.form = form;
    return f;
}
constexpr FieldDesc AssetField(uint16_t stored, uint16_t native, int type)
{
    return {FIELD_ASSET, stored, native, 0, 1, COUNT_NONE, 0, 0, 0, type};
}
constexpr FieldDesc AssetArrayField(uint16_t stored, uint16_t native, int type, CountKind count, uint16_t countOff)
{
    return {FIELD_ASSET_ARRAY, stored, native, 0, 4, count, countOff, 0, 0, type};
}
constexpr FieldDesc StampField(uint16_t native)
{
    return {FIELD_ZONE_STAMP, 0, native, 0, 1, COUNT_NONE, 0, 0, 0, 0};
}
constexpr FieldDesc EmbeddedField(FieldKind kind, uint16_t stored, uint16_t native, uint16_t count, int type = 0)
{
    return {kind, stored, native, count, 1, COUNT_NONE, 0, 0, 0, type};
}
constexpr FieldDesc EffectNameField(uint16_t stored, uint16_t native)
{
    return {FIELD_EFFECT_NAME, stored, native, 0, 1, COUNT_NONE, 0, 0, 0, 0};
}
constexpr FieldDesc StatementsField(uint16_t countAt, uint16_t native)
{
    return {FIELD_STATEMENTS, countAt, native, 0, 4, COUNT_I32, countAt, 0, 0, 0};
}
constexpr FieldDesc CustomField(uint16_t stored, uint16_t native, CustomFieldFn fn, uint8_t alignment = 4)
{
    FieldDesc f{FIELD_CUSTOM, stored, native, 0, alignment, COUNT_NONE, 0, 0, 0, 0};
    f.custom = fn;
    return f;
}

// ---------------------------------------------------------------------------
// Stored records (offsets in bytes, little-endian, 32-bit pointer fields):
//
//   LocalizeEntry  8   value text at 0, name text at 4
//   RawFile       12   name text at 0, i32 length at 4, data at 8 (inline,
//                      alignment 1: length + 1 bytes, none when length is -1)
//   StringTable   16   name text at 0, i32 columnCount at 4, i32 rowCount at 8,
//                      values at 12 (inline, alignment 4: columnCount x rowCount
//                      text pointers, row-major, walked in index order)

const FieldDesc s_localizeFields[] = {
    TextField(0, offsetof(LocalizeEntry, value)),
    TextField(4, offsetof(LocalizeEntry, name)),
};

const FieldDesc s_rawFileFields[] = {
    TextField(0, offsetof(RawFile, name)),
    PlainField(4, offsetof(RawFile, len), 4),
    {FIELD_BYTES, 8, offsetof(RawFile, buffer), 0, 1, COUNT_LENGTH_OR_EMPTY, 4, 0, 1, 0, -1, -1, FORM_INLINE},
};

const FieldDesc s_stringTableFields[] = {
    TextField(0, offsetof(StringTable, name)),
    PlainField(4, offsetof(StringTable, columnCount), 4),
    PlainField(8, offsetof(StringTable, rowCount), 4),
    {FIELD_TEXT_ARRAY, 12, offsetof(StringTable, values), 0, 4, COUNT_PRODUCT, 4, 8, 0, 0},
};

// ---------------------------------------------------------------------------
// Models (offsets of the stored records; every pointer field 4 bytes):
//
//   XModel            220  name 0; u8 boneCount 4, rootBoneCount 5, surfaceCount 6;
//                          boneNames 8, parents 12, quats 16 (8 bytes each),
//                          trans 20 (16 bytes each, native 12), classes 24,
//                          baseMat 28, surfs 32, materials 36, lodInfo 40..151,
//                          collSurfs 152 (count 156), contents 160, boneInfo 164,
//                          radius .. lightingLod 168..206, physPreset 212,
//                          physGeoms 216
//   XSurface           56  zone stamp 6; triIndices 12; blend counts 16..23;
//                          blend data 24; verts 28; vertListCount 32;
//                          vertList 36; partBits 40..55
//   XRigidVertList     12  plain 0..7, collisionTree 8
//   XSurfaceCollTree   40  plain 0..23, nodeCount 24, nodes 28, leafCount 32,
//                          leafs 36
//   XModelCollSurf     44  collTris 0 (48 bytes each, count 4), plain 4..43
//   PhysGeomList       44  count 0, geoms 4, plain 8..43
//   PhysGeom           68  brush 0, plain 4..67
//   PhysBrush          80  the CollisionBrush layout: sideCount 28, sides 32,
//                          baseAdjacentSide 48, edgeByteCount 72, planes 76
//   CollisionBrushSide 12  plane 0, plain 4..11
//
// Animations:
//
//   XAnim              88  name 0; counts 4..47 (u16 4, 6, 8, 10, 12, frames
//                          14, u8 boneCount 27, notetracks 28, i32 32, 36);
//                          names 48, dataByte 52, dataShort 56, dataInt 60,
//                          randomDataShort 64, randomDataByte 68,
//                          randomDataInt 72, indices 76, notify 80,
//                          deltaPart 84
//   XAnimNotifyInfo     8  u16 name 0, time 4 (native identical)
//   XAnimDeltaPart      8  trans 0, quat 4
//
// Plain runs are copied as one block: the static_asserts below hold the
// native members of each run where the stored bytes lie.

int64_t DB_SurfaceBlendBytes(const uint8_t *stored);
void DB_LoadBoneTranslations(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadAnimIndices(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadDeltaTrans(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadDeltaQuat(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_EnterAnim(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

const FieldDesc s_xmodelFields[] = {
    TextField(0, offsetof(XModel, name)),
    PlainField(4, offsetof(XModel, numBones), 4),
    ScrStringsField(8, offsetof(XModel, boneNames), FORM_OFFSET, 2, COUNT_U8, 4, 2),
    BytesField(12, offsetof(XModel, parentList), FORM_OFFSET, 1, 1, COUNT_U8_DIFF, 4, 5),
    BytesField(16, offsetof(XModel, quats), FORM_OFFSET, 2, 8, COUNT_U8_DIFF, 4, 5),
    {FIELD_CUSTOM, 20, offsetof(XModel, trans), 0, 4, COUNT_U8_DIFF, 4, 5, 16, 0, -1, -1, FORM_OFFSET, nullptr,
     DB_LoadBoneTranslations},
    BytesField(24, offsetof(XModel, partClassification), FORM_OFFSET, 1, 1, COUNT_U8, 4),
    BytesField(28, offsetof(XModel, baseMat), FORM_OFFSET, 4, sizeof(BoneMatrix), COUNT_U8, 4),
    RecordsField(32, offsetof(XModel, surfs), FORM_INLINE, 4, RECORD_XSURFACE, COUNT_U8, 6),
    AssetArrayField(36, offsetof(XModel, materialHandles), ASSET_TYPE_MATERIAL, COUNT_U8, 6),
    PlainField(40, offsetof(XModel, lodInfo), sizeof(XModel::lodInfo)),
    RecordsField(152, offsetof(XModel, collSurfs), FORM_INLINE, 4, RECORD_XMODEL_COLL_SURF, COUNT_I32, 156),
    PlainField(156, offsetof(XModel, numCollSurfs), 8),
    BytesField(164, offsetof(XModel, boneInfo), FORM_INLINE, 4, sizeof(XBoneInfo), COUNT_U8, 4),
    PlainField(168, offsetof(XModel, radius), 39),
    AssetField(212, offsetof(XModel, physPreset), ASSET_TYPE_PHYSPRESET),
    RecordsField(216, offsetof(XModel, physGeoms), FORM_OFFSET, 4, RECORD_PHYS_GEOM_LIST, COUNT_ONE),
};
static_assert(sizeof(XModelLodInfo) == 28 && sizeof(XBoneInfo) == 40 && sizeof(BoneMatrix) == 32,
              "plain model arrays are used where they lie");
static_assert(offsetof(XModel, contents) - offsetof(XModel, numCollSurfs) == 4, "collision counts run");
static_assert(offsetof(XModel, lightingLod) - offsetof(XModel, radius) == 38, "radius to lighting LOD run");

const FieldDesc s_xsurfaceFields[] = {
    PlainField(0, offsetof(XSurface, tileMode), 6),
    StampField(offsetof(XSurface, zoneHandle)),
    PlainField(8, offsetof(XSurface, baseTriIndex), 4),
    PlainField(16, offsetof(XSurface, blendVertCount), 8),
    PlainField(32, offsetof(XSurface, vertListCount), 4),
    PlainField(40, offsetof(XSurface, partBits), sizeof(PartMask)),
    BytesFnField(24, offsetof(XSurface, vertsBlend), FORM_OFFSET, 2, 1, DB_SurfaceBlendBytes),
    BytesField(28, offsetof(XSurface, verts), FORM_OFFSET, 16, sizeof(XSurfaceVertex), COUNT_U16, 2, 0,
               ZONE_BLOCK_VERTEX),
    RecordsField(36, offsetof(XSurface, vertList), FORM_OFFSET, 4, RECORD_XRIGID_VERT_LIST, COUNT_I32, 32),
    BytesField(12, offsetof(XSurface, triIndices), FORM_OFFSET, 16, 6, COUNT_U16, 4, 0, ZONE_BLOCK_INDEX),
};
static_assert(offsetof(XSurface, triCount) - offsetof(XSurface, tileMode) == 4, "surface head run");
static_assert(offsetof(XSurface, baseVertIndex) - offsetof(XSurface, baseTriIndex) == 2, "surface base run");

const FieldDesc s_xrigidVertListFields[] = {
    PlainField(0, offsetof(XRigidVertList, boneOffset), 8),
    RecordsField(8, offsetof(XRigidVertList, collisionTree), FORM_OFFSET, 4, RECORD_XSURFACE_TREE, COUNT_ONE),
};

const FieldDesc s_xsurfaceTreeFields[] = {
    PlainField(0, offsetof(XSurfaceCollisionTree, trans), 28),
    PlainField(32, offsetof(XSurfaceCollisionTree, leafCount), 4),
    BytesField(28, offsetof(XSurfaceCollisionTree, nodes), FORM_INLINE, 16, sizeof(XSurfaceCollisionNode),
               COUNT_I32, 24),
    BytesField(36, offsetof(XSurfaceCollisionTree, leafs), FORM_INLINE, 2, 2, COUNT_I32, 32),
};
static_assert(offsetof(XSurfaceCollisionTree, nodeCount) - offsetof(XSurfaceCollisionTree, trans) == 24,
              "tree head run");

const FieldDesc s_xmodelCollSurfFields[] = {
    PlainField(4, offsetof(XModelCollSurf, numCollTris), 40),
    BytesField(0, offsetof(XModelCollSurf, collTris), FORM_INLINE, 4, sizeof(XModelCollTri), COUNT_I32, 4),
};
static_assert(sizeof(XModelCollTri) == 48 &&
                  offsetof(XModelCollSurf, surfFlags) - offsetof(XModelCollSurf, numCollTris) == 36,
              "collision surface run");

const FieldDesc s_physGeomListFields[] = {
    PlainField(0, offsetof(PhysicsCollisionMap, geomCount), 4),
    PlainField(8, offsetof(PhysicsCollisionMap, massCentre), 36),
    RecordsField(4, offsetof(PhysicsCollisionMap, geoms), FORM_INLINE, 4, RECORD_PHYS_GEOM, COUNT_I32, 0),
};

const FieldDesc s_physGeomFields[] = {
    PlainField(4, offsetof(PhysicsCollGeom, type), 64),
    RecordsField(0, offsetof(PhysicsCollGeom, brush), FORM_OFFSET, 4, RECORD_PHYS_BRUSH, COUNT_ONE),
};
static_assert(offsetof(PhysicsCollGeom, half2) - offsetof(PhysicsCollGeom, type) == 60, "geometry run");

const FieldDesc s_physBrushFields[] = {
    PlainField(0, offsetof(CollisionBrush, mins), 32),
    PlainField(36, offsetof(CollisionBrush, axialMaterialNum), 12),
    PlainField(52, offsetof(CollisionBrush, firstAdjacentSideOffsets), 18),
    PlainField(72, offsetof(CollisionBrush, totalEdgeCount), 4),
    RecordsField(32, offsetof(CollisionBrush, sides), FORM_INLINE, 4, RECORD_BRUSH_SIDE, COUNT_I32, 28),
    BytesField(48, offsetof(CollisionBrush, baseAdjacentSide), FORM_INLINE, 1, 1, COUNT_I32, 72),
    BytesField(76, offsetof(CollisionBrush, planes), FORM_OFFSET, 4, sizeof(CollisionPlane), COUNT_I32, 28),
};
static_assert(sizeof(CollisionPlane) == 20, "planes are used where they lie");
static_assert(offsetof(CollisionBrush, sideCount) - offsetof(CollisionBrush, mins) == 28 &&
                  offsetof(CollisionBrush, edgeCount) - offsetof(CollisionBrush, firstAdjacentSideOffsets) == 12,
              "brush runs");

const FieldDesc s_brushSideFields[] = {
    PlainField(4, offsetof(CollisionBrushSide, materialNum), 4),
    PlainField(8, offsetof(CollisionBrushSide, firstAdjacentSideOffset), 3),
    BytesField(0, offsetof(CollisionBrushSide, plane), FORM_OFFSET, 4, sizeof(CollisionPlane), COUNT_ONE, 0),
};

const FieldDesc s_xanimFields[] = {
    CustomField(0, 0, DB_EnterAnim),
    TextField(0, offsetof(XAnim, name)),
    PlainField(4, offsetof(XAnim, dataByteCount), 44),
    ScrStringsField(48, offsetof(XAnim, names), FORM_INLINE, 2, COUNT_U8, 27, 2),
    ScrStringsField(80, offsetof(XAnim, notify), FORM_INLINE, sizeof(XAnimNotifyInfo), COUNT_U8, 28, 4),
    RecordsField(84, offsetof(XAnim, deltaPart), FORM_INLINE, 4, RECORD_XANIM_DELTA_PART, COUNT_ONE),
    BytesField(52, offsetof(XAnim, dataByte), FORM_INLINE, 1, 1, COUNT_U16, 4),
    BytesField(56, offsetof(XAnim, dataShort), FORM_INLINE, 2, 2, COUNT_U16, 6),
    BytesField(60, offsetof(XAnim, dataInt), FORM_INLINE, 4, 4, COUNT_U16, 8),
    BytesField(64, offsetof(XAnim, randomDataShort), FORM_INLINE, 2, 2, COUNT_I32, 32),
    BytesField(68, offsetof(XAnim, randomDataByte), FORM_INLINE, 1, 1, COUNT_U16, 10),
    BytesField(72, offsetof(XAnim, randomDataInt), FORM_INLINE, 4, 4, COUNT_U16, 12),
    CustomField(76, offsetof(XAnim, indices), DB_LoadAnimIndices),
};
static_assert(offsetof(XAnim, frequency) - offsetof(XAnim, dataByteCount) == 40, "animation counts run");
static_assert(sizeof(XAnimNotifyInfo) == 8 && offsetof(XAnimNotifyInfo, time) == 4, "notetracks lie as stored");

const FieldDesc s_xanimDeltaPartFields[] = {
    CustomField(0, offsetof(XAnimDeltaPart, trans), DB_LoadDeltaTrans),
    CustomField(4, offsetof(XAnimDeltaPart, quat), DB_LoadDeltaQuat),
};

// ---------------------------------------------------------------------------
// Materials, technique sets and images:
//
//   Material           80  name 0; gameFlags .. aux 4..7; drawSurfKey ..
//                          cameraRegion 8..62 (u8 textureCount 58,
//                          constantCount 59, stateBitsCount 60);
//                          techniqueSet 64, textureTable 68, constants 72
//                          (32 bytes each), stateBits 76 (8 bytes each)
//   MaterialTextureDef 12  plain 0..7 (u8 semantic 7); image or water 8
//   MaterialWaterDef   68  floatTime 0, H0 4 (8 bytes each), wTerm 8 (4 bytes
//                          each), i32 M 12, N 16, plain 20..63, image 64
//   TechniqueSet      148  name 0, plain 4..7, remapped set 8 (not stored),
//                          34 technique pointers 12..147
//   Technique            8 + 20 per pass: name 0, u16 flags 4, u16 passCount 6,
//                          passes follow directly, then the name text
//   MaterialPass       20  stateMap 0 (100 bytes), vertexShader 4,
//                          pixelShader 8, u8 argument counts 12, 13, 14,
//                          customSamplerFlags 15, args 16
//   ShaderProgram      16  name 0, device shader 4 (not stored), program 8,
//                          u16 programDwords 12, u16 rendererId 14
//   ShaderArgument      8  u16 type 0, u16 dest 2, literal or code constant 4
//   TextureImage       36  mapType 0, texture 4, plain 8..31, name 32

int64_t DB_PassArgumentCount(const uint8_t *stored);
void DB_LoadTextureDefPointer(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_DownsampleLoadedWater(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadTechniques(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_CreateVertexShader(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_CreatePixelShader(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadShaderArgumentValue(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadImageTexture(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

const FieldDesc s_materialFields[] = {
    TextField(0, offsetof(Material, name)),
    PlainField(4, offsetof(Material, gameFlags), 4),
    PlainField(8, offsetof(Material, drawSurfKey), 55),
    AssetField(64, offsetof(Material, techniqueSet), ASSET_TYPE_TECHNIQUE_SET),
    RecordsField(68, offsetof(Material, textureTable), FORM_OFFSET, 4, RECORD_MATERIAL_TEXTURE, COUNT_U8, 58),
    BytesField(72, offsetof(Material, constantTable), FORM_OFFSET, 16, sizeof(MaterialConstantDef), COUNT_U8, 59),
    BytesField(76, offsetof(Material, stateBitsTable), FORM_OFFSET, 4, sizeof(MaterialStateBits), COUNT_U8, 60),
};
static_assert(offsetof(Material, aux) + 2 - offsetof(Material, gameFlags) == 4 &&
                  offsetof(Material, cameraRegion) + 1 - offsetof(Material, drawSurfKey) == 55 &&
                  offsetof(Material, textureCount) - offsetof(Material, drawSurfKey) == 50,
              "material runs");

const FieldDesc s_materialTextureFields[] = {
    PlainField(0, offsetof(MaterialTextureDef, nameHash), 8),
    CustomField(8, offsetof(MaterialTextureDef, u), DB_LoadTextureDefPointer),
};

const FieldDesc s_waterFields[] = {
    PlainField(0, offsetof(MaterialWaterDef, floatTime), 4),
    PlainField(12, offsetof(MaterialWaterDef, M), 52),
    BytesField(4, offsetof(MaterialWaterDef, H0), FORM_INLINE, 4, sizeof(WaterComplex), COUNT_PRODUCT, 12, 16),
    BytesField(8, offsetof(MaterialWaterDef, wTerm), FORM_INLINE, 4, 4, COUNT_PRODUCT, 12, 16),
    CustomField(0, 0, DB_DownsampleLoadedWater),
    AssetField(64, offsetof(MaterialWaterDef, image), ASSET_TYPE_IMAGE),
};
static_assert(offsetof(MaterialWaterDef, codeConstant) + 16 - offsetof(MaterialWaterDef, M) == 52, "water run");

const FieldDesc s_techniqueSetFields[] = {
    TextField(0, offsetof(MaterialTechniqueSet, name)),
    PlainField(4, offsetof(MaterialTechniqueSet, worldVertFormat), 4),
    CustomField(12, offsetof(MaterialTechniqueSet, techniques), DB_LoadTechniques),
};

const FieldDesc s_passFields[] = {
    PlainField(12, offsetof(MaterialPass, perPrimArgCount), 4),
    BytesField(0, offsetof(MaterialPass, stateMap), FORM_OFFSET, 4, sizeof(GfxStateMap), COUNT_ONE, 0),
    RecordsField(4, offsetof(MaterialPass, vertexShader), FORM_OFFSET, 4, RECORD_VERTEX_SHADER, COUNT_ONE),
    RecordsField(8, offsetof(MaterialPass, pixelShader), FORM_OFFSET, 4, RECORD_PIXEL_SHADER, COUNT_ONE),
    {FIELD_RECORDS, 16, offsetof(MaterialPass, args), 0, 4, COUNT_FN, 0, 0, 0, 0, -1, RECORD_SHADER_ARGUMENT,
     FORM_INLINE, DB_PassArgumentCount},
};

#define SHADER_FIELDS(create)                                                                               \
    TextField(0, offsetof(MaterialShaderProgram, name)),                                                    \
        PlainField(12, offsetof(MaterialShaderProgram, programDwords), 4),                                  \
        BytesField(8, offsetof(MaterialShaderProgram, program), FORM_INLINE, 4, 4, COUNT_U16, 12),          \
        CustomField(4, offsetof(MaterialShaderProgram, shader), create)
const FieldDesc s_vertexShaderFields[] = {SHADER_FIELDS(DB_CreateVertexShader)};
const FieldDesc s_pixelShaderFields[] = {SHADER_FIELDS(DB_CreatePixelShader)};
#undef SHADER_FIELDS

const FieldDesc s_shaderArgumentFields[] = {
    PlainField(0, offsetof(MaterialShaderArgument, type), 4),
    CustomField(4, offsetof(MaterialShaderArgument, u), DB_LoadShaderArgumentValue),
};

const FieldDesc s_imageFields[] = {
    TextField(32, offsetof(TextureImage, name)),
    PlainField(0, offsetof(TextureImage, mapType), 4),
    PlainField(8, offsetof(TextureImage, picmip), 24),
    CustomField(4, offsetof(TextureImage, texture), DB_LoadImageTexture),
};
static_assert(offsetof(TextureImage, loadOnDemand) + 1 - offsetof(TextureImage, picmip) == 24, "image run");

// ---------------------------------------------------------------------------
// Sounds:
//
//   SoundAliasList     12  name 0, head 4 (92-byte aliases), i32 count 8
//   SoundAlias         92  texts 0, 4, 8, 12; soundFile 16; plain 20..71;
//                          volumeFalloffCurve 72; envelop 76..87; speakerMap 88
//   SoundFile          12  u8 type 0, u8 exists 1; loaded sound 4 (type 1) or
//                          dir 4 and name 8
//   SpeakerMap        408  plain 0..3, name 4, plain 8..407
//   SoundCurve         72  name 0, plain 4..71
//   LoadedSound        44  name 0, SoundInfo 4..43 (data length 12, data 40)

void DB_LoadSoundFileTarget(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadSoundData(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

const FieldDesc s_soundAliasListFields[] = {
    TextField(0, offsetof(SoundAliasList, aliasName)),
    PlainField(8, offsetof(SoundAliasList, count), 4),
    RecordsField(4, offsetof(SoundAliasList, head), FORM_OFFSET, 4, RECORD_SOUND_ALIAS, COUNT_I32, 8),
};

const FieldDesc s_soundAliasFields[] = {
    TextField(0, offsetof(SoundAlias, aliasName)),
    TextField(4, offsetof(SoundAlias, subtitle)),
    TextField(8, offsetof(SoundAlias, secondaryAliasName)),
    TextField(12, offsetof(SoundAlias, chainAliasName)),
    PlainField(20, offsetof(SoundAlias, sequence), 52),
    PlainField(76, offsetof(SoundAlias, envelop), 12),
    RecordsField(16, offsetof(SoundAlias, soundFile), FORM_OFFSET, 4, RECORD_SOUND_FILE, COUNT_ONE),
    AssetField(72, offsetof(SoundAlias, volumeFalloffCurve), ASSET_TYPE_SOUND_CURVE),
    RecordsField(88, offsetof(SoundAlias, speakerMap), FORM_OFFSET, 4, RECORD_SPEAKER_MAP, COUNT_ONE),
};
static_assert(offsetof(SoundAlias, startDelay) + 4 - offsetof(SoundAlias, sequence) == 52, "alias run");

const FieldDesc s_soundFileFields[] = {
    PlainField(0, offsetof(SoundFile, type), 2),
    CustomField(4, offsetof(SoundFile, u), DB_LoadSoundFileTarget),
};

const FieldDesc s_speakerMapFields[] = {
    PlainField(0, offsetof(SpeakerMap, isDefault), 4),
    PlainField(8, offsetof(SpeakerMap, channelMaps), 400),
    TextField(4, offsetof(SpeakerMap, name)),
};

const FieldDesc s_soundCurveFields[] = {
    TextField(0, offsetof(SoundCurve, name)),
    PlainField(4, offsetof(SoundCurve, knotCount), 68),
};
static_assert(sizeof(SoundCurve::knots) + 4 == 68, "curve run");

const FieldDesc s_loadedSoundFields[] = {
    TextField(0, offsetof(LoadedSound, name)),
    PlainField(4, offsetof(LoadedSound, info.format), 4),
    PlainField(12, offsetof(LoadedSound, info.dataLength), 24),
    CustomField(40, offsetof(LoadedSound, info), DB_LoadSoundData),
};
static_assert(offsetof(SoundInfo, blockAlign) + 4 - offsetof(SoundInfo, dataLength) == 24, "sound info run");

// ---------------------------------------------------------------------------
// The collision map and the other per-map records:
//
//   CollisionMap      284  the CollisionMap members in order: each count
//                          (i32, brushCount u16 at 140) precedes its pointer;
//                          boxModel 172..243 plain; dynamic-entity counts u16
//                          244 and 246, lists 248..279; checksum 280
//   CollisionStaticModel 80  u16 0, model 4, plain 8..79
//   CollisionNode       8  plane 0, children 4
//   LeafBrushNode      20  axis 0, i16 leafBrushCount 2, contents 4, brushes
//                          or dist 8, range 12, childOffset 16
//   CollisionPartition 12  triCount 0, borderCount 1, firstTri 4, borders 8
//   CollisionBrush     80  sides 32, baseAdjacentSide 48 (single elements)
//   DynEntityDef       96  plain 0..31, model 32, brush models 36, effect 40,
//                          pieces 44, preset 48, plain 52..95
//   ModelPieces        12  name 0, i32 count 4, pieces 8 (16 bytes: model 0)
//   MapEntityString    12  name 0, text 4, i32 length 8
//   CommonMapData      16  name 0, isInUse 4, count 8, lights 12 (68 bytes:
//                          plain 0..63, definition name 64)
//   GameMapMp           4  name 0
//   GameMapSp          44  name 0; i32 nodeCount 4, nodes 8 (128 bytes),
//                          16 bytes per node 12 (runtime), plain 16, u16 per
//                          node 20 and 24, i32 28 bytes at 32, i32 36 trees
//                          at 40 (16 bytes)
//   MapNode           128  five script strings 6..15, u16 linkCount 62,
//                          links 64 (12 bytes each)
//   MapNodeTree        16  i32 axis 0, dist 4; a leaf (axis < 0): i32 count 8,
//                          nodes 12; else two children 8 and 12

int64_t DB_WalkableEdgeBytes(const uint8_t *stored);
void DB_LoadLeafBrushes(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

#define CM_COUNT(stored, member) PlainField(stored, offsetof(CollisionMap, member), 4)
#define CM_PLAIN_ARRAY(stored, member, Elem, align, countAt)                                              \
    BytesField(stored, offsetof(CollisionMap, member), FORM_INLINE, align, sizeof(Elem), COUNT_I32, countAt)
const FieldDesc s_clipMapFields[] = {
    TextField(0, offsetof(CollisionMap, name)),
    CM_COUNT(4, isInUse),
    CM_COUNT(8, planeCount),
    CM_COUNT(16, staticModelCount),
    CM_COUNT(24, materialCount),
    CM_COUNT(32, brushSideCount),
    CM_COUNT(40, brushEdgeCount),
    CM_COUNT(48, nodeCount),
    CM_COUNT(56, leafCount),
    CM_COUNT(64, leafBrushNodeCount),
    CM_COUNT(72, leafBrushCount),
    CM_COUNT(80, leafSurfaceCount),
    CM_COUNT(88, vertCount),
    CM_COUNT(96, triCount),
    CM_COUNT(108, borderCount),
    CM_COUNT(116, partitionCount),
    CM_COUNT(124, aabbTreeCount),
    CM_COUNT(132, submodelCount),
    PlainField(140, offsetof(CollisionMap, brushCount), 2),
    PlainField(148, offsetof(CollisionMap, clusterCount), 8),
    CM_COUNT(160, vised),
    PlainField(172, offsetof(CollisionMap, boxModel), sizeof(CollisionSubmodel)),
    PlainField(244, offsetof(CollisionMap, dynEnts.dynEntCount), 4),
    CM_COUNT(280, checksum),
    BytesField(12, offsetof(CollisionMap, planes), FORM_OFFSET, 4, sizeof(CollisionPlane), COUNT_I32, 8),
    RecordsField(20, offsetof(CollisionMap, staticModels), FORM_INLINE, 4, RECORD_CM_STATIC_MODEL, COUNT_I32, 16),
    CM_PLAIN_ARRAY(28, materials, CollisionMaterial, 4, 24),
    RecordsField(36, offsetof(CollisionMap, brushSides), FORM_INLINE, 4, RECORD_BRUSH_SIDE, COUNT_I32, 32),
    CM_PLAIN_ARRAY(44, brushEdges, uint8_t, 1, 40),
    RecordsField(52, offsetof(CollisionMap, nodes), FORM_INLINE, 4, RECORD_CM_NODE, COUNT_I32, 48),
    CM_PLAIN_ARRAY(60, leafs, CollisionLeaf, 4, 56),
    CM_PLAIN_ARRAY(76, leafBrushes, uint16_t, 2, 72),
    RecordsField(68, offsetof(CollisionMap, leafBrushNodes), FORM_INLINE, 4, RECORD_LEAF_BRUSH_NODE, COUNT_I32, 64),
    CM_PLAIN_ARRAY(84, leafSurfaces, int32_t, 4, 80),
    CM_PLAIN_ARRAY(92, verts, Vec3, 4, 88),
    BytesField(100, offsetof(CollisionMap, triIndices), FORM_INLINE, 2, 6, COUNT_I32, 96),
    BytesFnField(104, offsetof(CollisionMap, triEdgeIsWalkable), FORM_INLINE, 1, 1, DB_WalkableEdgeBytes),
    CM_PLAIN_ARRAY(112, borders, CollisionBorder, 4, 108),
    RecordsField(120, offsetof(CollisionMap, partitions), FORM_INLINE, 4, RECORD_CM_PARTITION, COUNT_I32, 116),
    CM_PLAIN_ARRAY(128, aabbTrees, CollisionAabbTree, 4, 124),
    CM_PLAIN_ARRAY(136, submodels, CollisionSubmodel, 4, 132),
    RecordsField(144, offsetof(CollisionMap, brushes), FORM_INLINE, 16, RECORD_CM_BRUSH, COUNT_U16, 140),
    BytesField(156, offsetof(CollisionMap, visibility), FORM_INLINE, 1, 1, COUNT_PRODUCT, 148, 152),
    AssetField(164, offsetof(CollisionMap, mapEnts), ASSET_TYPE_MAP_ENTS),
    RecordsField(168, offsetof(CollisionMap, boxBrush), FORM_OFFSET, 16, RECORD_CM_BRUSH, COUNT_ONE),
    RecordsField(248, offsetof(CollisionMap, dynEnts.dynEntDefList[0]), FORM_INLINE, 4, RECORD_DYN_ENT_DEF,
                 COUNT_U16, 244),
    RecordsField(252, offsetof(CollisionMap, dynEnts.dynEntDefList[1]), FORM_INLINE, 4, RECORD_DYN_ENT_DEF,
                 COUNT_U16, 246),
    BytesField(256, offsetof(CollisionMap, dynEnts.dynEntPoseList[0]), FORM_INLINE, 4, sizeof(DynEntityPose),
               COUNT_U16, 244, 0, ZONE_BLOCK_RUNTIME),
    BytesField(260, offsetof(CollisionMap, dynEnts.dynEntPoseList[1]), FORM_INLINE, 4, sizeof(DynEntityPose),
               COUNT_U16, 246, 0, ZONE_BLOCK_RUNTIME),
    {FIELD_RECORDS, 264, offsetof(CollisionMap, dynEnts.dynEntClientList[0]), 0, 4, COUNT_U16, 244, 0, 0, 0,
     ZONE_BLOCK_RUNTIME, RECORD_DYN_ENT_CLIENT, FORM_INLINE},
    {FIELD_RECORDS, 268, offsetof(CollisionMap, dynEnts.dynEntClientList[1]), 0, 4, COUNT_U16, 246, 0, 0, 0,
     ZONE_BLOCK_RUNTIME, RECORD_DYN_ENT_CLIENT, FORM_INLINE},
    BytesField(272, offsetof(CollisionMap, dynEnts.dynEntCollList[0]), FORM_INLINE, 4, sizeof(DynEntityColl),
               COUNT_U16, 244, 0, ZONE_BLOCK_RUNTIME),
    BytesField(276, offsetof(CollisionMap, dynEnts.dynEntCollList[1]), FORM_INLINE, 4, sizeof(DynEntityColl),
               COUNT_U16, 246, 0, ZONE_BLOCK_RUNTIME),
};
#undef CM_COUNT
#undef CM_PLAIN_ARRAY
static_assert(sizeof(CollisionMaterial) == 72 && sizeof(CollisionLeaf) == 44 && sizeof(CollisionSubmodel) == 72 &&
                  sizeof(Vec3) == 12 && sizeof(DynEntityPose) == 32 && sizeof(DynEntityColl) == 20,
              "plain map arrays are used where they lie");
static_assert(offsetof(CollisionMap, clusterBytes) - offsetof(CollisionMap, clusterCount) == 4, "cluster run");

const FieldDesc s_cmStaticModelFields[] = {
    PlainField(0, offsetof(CollisionStaticModel, nextInAreaNode), 2),
    PlainField(8, offsetof(CollisionStaticModel, origin), 72),
    AssetField(4, offsetof(CollisionStaticModel, model), ASSET_TYPE_XMODEL),
};
static_assert(offsetof(CollisionStaticModel, absmax) + 12 - offsetof(CollisionStaticModel, origin) == 72,
              "static model run");

const FieldDesc s_cmNodeFields[] = {
    PlainField(4, offsetof(CollisionNode, children), 4),
    BytesField(0, offsetof(CollisionNode, plane), FORM_OFFSET, 4, sizeof(CollisionPlane), COUNT_ONE, 0),
};

const FieldDesc s_leafBrushNodeFields[] = {
    PlainField(0, offsetof(LeafBrushNode, axis), 1),
    PlainField(2, offsetof(LeafBrushNode, leafBrushCount), 6),
    PlainField(12, offsetof(LeafBrushNode, range), 8),
    CustomField(8, offsetof(LeafBrushNode, brushes), DB_LoadLeafBrushes, 2),
};
static_assert(offsetof(LeafBrushNode, contents) - offsetof(LeafBrushNode, leafBrushCount) == 2 &&
                  offsetof(LeafBrushNode, childOffset) - offsetof(LeafBrushNode, range) == 4,
              "leaf brush node runs");

const FieldDesc s_cmPartitionFields[] = {
    PlainField(0, offsetof(CollisionPartition, triCount), 2),
    PlainField(4, offsetof(CollisionPartition, firstTri), 4),
    BytesField(8, offsetof(CollisionPartition, borders), FORM_OFFSET, 4, sizeof(CollisionBorder), COUNT_ONE, 0),
};

const FieldDesc s_cmBrushFields[] = {
    PlainField(0, offsetof(CollisionBrush, mins), 32),
    PlainField(36, offsetof(CollisionBrush, axialMaterialNum), 12),
    PlainField(52, offsetof(CollisionBrush, firstAdjacentSideOffsets), 18),
    PlainField(72, offsetof(CollisionBrush, totalEdgeCount), 4),
    RecordsField(32, offsetof(CollisionBrush, sides), FORM_OFFSET, 4, RECORD_BRUSH_SIDE, COUNT_ONE),
    BytesField(48, offsetof(CollisionBrush, baseAdjacentSide), FORM_OFFSET, 1, 1, COUNT_ONE, 0),
};

const FieldDesc s_dynEntDefFields[] = {
    PlainField(0, offsetof(DynEntityDef, type), 32),
    PlainField(36, offsetof(DynEntityDef, brushModel), 4),
    PlainField(52, offsetof(DynEntityDef, health), 44),
    AssetField(32, offsetof(DynEntityDef, model), ASSET_TYPE_XMODEL),
    AssetField(40, offsetof(DynEntityDef, destroyFx), ASSET_TYPE_FX),
    RecordsField(44, offsetof(DynEntityDef, destroyPieces), FORM_OFFSET, 4, RECORD_MODEL_PIECES, COUNT_ONE),
    AssetField(48, offsetof(DynEntityDef, physPreset), ASSET_TYPE_PHYSPRESET),
};
static_assert(offsetof(DynEntityDef, origin) + 12 - offsetof(DynEntityDef, type) == 32 &&
                  offsetof(DynEntityDef, contents) + 4 - offsetof(DynEntityDef, health) == 44,
              "dynamic entity runs");

const FieldDesc s_modelPiecesFields[] = {
    TextField(0, offsetof(XModelPieces, name)),
    PlainField(4, offsetof(XModelPieces, numpieces), 4),
    RecordsField(8, offsetof(XModelPieces, pieces), FORM_INLINE, 4, RECORD_MODEL_PIECE, COUNT_I32, 4),
};

const FieldDesc s_modelPieceFields[] = {
    PlainField(4, offsetof(XModelPiece, offset), 12),
    AssetField(0, offsetof(XModelPiece, model), ASSET_TYPE_XMODEL),
};

const FieldDesc s_mapEntsFields[] = {
    TextField(0, offsetof(MapEntityString, name)),
    PlainField(8, offsetof(MapEntityString, numEntityChars), 4),
    BytesField(4, offsetof(MapEntityString, entityString), FORM_INLINE, 1, 1, COUNT_I32, 8),
};

const FieldDesc s_comMapFields[] = {
    TextField(0, offsetof(CommonMapData, name)),
    PlainField(4, offsetof(CommonMapData, isInUse), 8),
    RecordsField(12, offsetof(CommonMapData, primaryLights), FORM_INLINE, 4, RECORD_PRIMARY_LIGHT, COUNT_I32, 8),
};

const FieldDesc s_primaryLightFields[] = {
    PlainField(0, offsetof(PrimaryLight, type), 64),
    TextField(64, offsetof(PrimaryLight, defName)),
};
static_assert(offsetof(PrimaryLight, translationLimit) + 4 - offsetof(PrimaryLight, type) == 64, "light run");

void DB_LoadMapNodeTreeBranches(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native,
                                int depth);

const FieldDesc s_gameMapSpFields[] = {
    TextField(0, offsetof(GameMapSp, name)),
    PlainField(4, offsetof(GameMapSp, nodeCount), 4),
    PlainField(16, offsetof(GameMapSp, spare), 4),
    PlainField(28, offsetof(GameMapSp, visBytes), 4),
    PlainField(36, offsetof(GameMapSp, treeCount), 4),
    RecordsField(8, offsetof(GameMapSp, nodes), FORM_INLINE, 4, RECORD_MAP_NODE, COUNT_I32, 4),
    BytesField(12, offsetof(GameMapSp, nodeDynamic), FORM_INLINE, 16, 16, COUNT_I32, 4, 0, ZONE_BLOCK_RUNTIME),
    BytesField(20, offsetof(GameMapSp, nodeLinkA), FORM_INLINE, 2, 2, COUNT_I32, 4),
    BytesField(24, offsetof(GameMapSp, nodeLinkB), FORM_INLINE, 2, 2, COUNT_I32, 4),
    BytesField(32, offsetof(GameMapSp, vis), FORM_INLINE, 1, 1, COUNT_I32, 28),
    RecordsField(40, offsetof(GameMapSp, trees), FORM_INLINE, 4, RECORD_MAP_NODE_TREE, COUNT_I32, 36),
};

const FieldDesc s_mapNodeFields[] = {
    PlainField(0, offsetof(MapNode, head), 6),
    {FIELD_SCR_STRING, 6, offsetof(MapNode, strings) + 0, 0, 1, COUNT_NONE, 0, 0, 0, 0},
    {FIELD_SCR_STRING, 8, offsetof(MapNode, strings) + 2, 0, 1, COUNT_NONE, 0, 0, 0, 0},
    {FIELD_SCR_STRING, 10, offsetof(MapNode, strings) + 4, 0, 1, COUNT_NONE, 0, 0, 0, 0},
    {FIELD_SCR_STRING, 12, offsetof(MapNode, strings) + 6, 0, 1, COUNT_NONE, 0, 0, 0, 0},
    {FIELD_SCR_STRING, 14, offsetof(MapNode, strings) + 8, 0, 1, COUNT_NONE, 0, 0, 0, 0},
    PlainField(16, offsetof(MapNode, body), 48),
    PlainField(68, offsetof(MapNode, tail), 60),
    BytesField(64, offsetof(MapNode, links), FORM_INLINE, 4, 12, COUNT_U16, 62),
};
static_assert(offsetof(MapNode, linkCount) - offsetof(MapNode, body) == 46, "node body run");

const FieldDesc s_mapNodeTreeFields[] = {
    PlainField(0, offsetof(MapNodeTree, axis), 8),
    CustomField(8, offsetof(MapNodeTree, u), DB_LoadMapNodeTreeBranches),
};

const FieldDesc s_gameMapMpFields[] = {
    TextField(0, offsetof(GameMapMp, name)),
};

// ---------------------------------------------------------------------------
// Physics presets, light definitions, effects, impact tables and weapons:
//
//   PhysPreset         44  name 0, plain 4..27, sound prefix 28, plain 32..40
//   LightDef           16  name 0, attenuation image 4, plain 8..15
//   FxEffectDef        32  name 0, plain 4..27 (element counts 16, 20, 24),
//                          elements 28 (252 bytes each)
//   FxElemDef         252  plain 0..179 (u8 type 176, visualCount 177, sample
//                          intervals 178, 179); velocity samples 180 (96 bytes),
//                          visual-state samples 184 (48 bytes), visuals 188,
//                          plain 192..215, three effect names 216..224, plain
//                          228..243, trail 244, plain 248..250
//   FxTrailDef         28  plain 0..11, vertexCount 12, vertices 16 (20 bytes),
//                          indexCount 20, indices 24
//   FxImpactTable       8  name 0, 12 rows of 33 effect fields at 4
//   WeaponDef        2168  the pointer fields below; the plain fields of the
//                          definition fill the bytes between them in order

int64_t DB_EffectElemCount(const uint8_t *stored);
int64_t DB_VelSampleCount(const uint8_t *stored);
int64_t DB_VisSampleCount(const uint8_t *stored);
void DB_LoadElemVisuals(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadWeaponPlainFields(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadBounceSounds(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

const FieldDesc s_physPresetFields[] = {
    TextField(0, offsetof(PhysPreset, name)),
    PlainField(4, offsetof(PhysPreset, audioClass), 24),
    TextField(28, offsetof(PhysPreset, sndAliasPrefix)),
    PlainField(32, offsetof(PhysPreset, piecesSpreadFraction), 9),
};
static_assert(offsetof(PhysPreset, explosiveForceScale) + 4 - offsetof(PhysPreset, audioClass) == 24 &&
                  offsetof(PhysPreset, tempDefaultToCylinder) - offsetof(PhysPreset, piecesSpreadFraction) == 8,
              "preset runs");

const FieldDesc s_lightDefFields[] = {
    TextField(0, offsetof(LightDef, name)),
    AssetField(4, offsetof(LightDef, attenuationImage), ASSET_TYPE_IMAGE),
    PlainField(8, offsetof(LightDef, samplerState), 1),
    PlainField(12, offsetof(LightDef, lmapLookupStart), 4),
};

const FieldDesc s_fxEffectFields[] = {
    TextField(0, offsetof(FxEffectDef, name)),
    PlainField(4, offsetof(FxEffectDef, flags), 24),
    {FIELD_RECORDS, 28, offsetof(FxEffectDef, elemDefs), 0, 4, COUNT_FN, 0, 0, 0, 0, -1, RECORD_FX_ELEM,
     FORM_INLINE, DB_EffectElemCount},
};
static_assert(offsetof(FxEffectDef, elemDefCountEmission) + 4 - offsetof(FxEffectDef, flags) == 24, "effect run");

const FieldDesc s_fxElemFields[] = {
    PlainField(0, offsetof(FxElemDef, flags), 180),
    BytesFnField(180, offsetof(FxElemDef, velSamples), FORM_INLINE, 4, 96, DB_VelSampleCount),
    BytesFnField(184, offsetof(FxElemDef, visSamples), FORM_INLINE, 4, 48, DB_VisSampleCount),
    CustomField(188, offsetof(FxElemDef, visuals), DB_LoadElemVisuals),
    PlainField(192, offsetof(FxElemDef, collMins), 24),
    EffectNameField(216, offsetof(FxElemDef, effectOnImpact)),
    EffectNameField(220, offsetof(FxElemDef, effectOnDeath)),
    EffectNameField(224, offsetof(FxElemDef, effectEmitted)),
    PlainField(228, offsetof(FxElemDef, emitDist), 16),
    RecordsField(244, offsetof(FxElemDef, trailDef), FORM_INLINE, 4, RECORD_FX_TRAIL, COUNT_ONE),
    PlainField(248, offsetof(FxElemDef, sortOrder), 3),
};
static_assert(offsetof(FxElemDef, visStateIntervalCount) + 1 - offsetof(FxElemDef, flags) == 180 &&
                  offsetof(FxElemDef, useItemClip) - offsetof(FxElemDef, sortOrder) == 2,
              "element runs");

const FieldDesc s_fxMarkVisualsFields[] = {
    AssetField(0, offsetof(FxElemMarkVisuals, materials[0]), ASSET_TYPE_MATERIAL),
    AssetField(4, offsetof(FxElemMarkVisuals, materials[1]), ASSET_TYPE_MATERIAL),
};

const FieldDesc s_fxTrailFields[] = {
    PlainField(0, offsetof(FxTrailDef, scrollTimeMsec), 16),
    PlainField(20, offsetof(FxTrailDef, indCount), 4),
    BytesField(16, offsetof(FxTrailDef, verts), FORM_INLINE, 4, sizeof(FxTrailVertex), COUNT_I32, 12),
    BytesField(24, offsetof(FxTrailDef, inds), FORM_INLINE, 2, 2, COUNT_I32, 20),
};
static_assert(sizeof(FxTrailVertex) == 20, "trail vertices are used where they lie");

const FieldDesc s_impactTableFields[] = {
    TextField(0, offsetof(FxImpactTable, name)),
    RecordsField(4, offsetof(FxImpactTable, table), FORM_INLINE, 4, RECORD_IMPACT_ENTRY, COUNT_CONST,
                 FX_IMPACT_TABLE_ROWS),
};

const FieldDesc s_impactEntryFields[] = {
    EmbeddedField(FIELD_EMBEDDED_ASSETS, 0, 0, FX_IMPACT_SURFACE_TYPES + FX_IMPACT_FLESH_TYPES, ASSET_TYPE_FX),
};
static_assert(offsetof(FxImpactEntry, flesh) == FX_IMPACT_SURFACE_TYPES * sizeof(void *), "one run of effects");

#define W(member) static_cast<uint16_t>(offsetof(WeaponDef, member))
const FieldDesc s_weaponFields[] = {
    CustomField(0, 0, DB_LoadWeaponPlainFields),
    TextField(0, W(internalName)),
    TextField(4, W(displayName)),
    TextField(8, W(AIOverlayDescription)),
    EmbeddedField(FIELD_EMBEDDED_ASSETS, 12, W(gunModel), WEAPON_MODEL_VARIANTS, ASSET_TYPE_XMODEL),
    AssetField(76, W(handModel), ASSET_TYPE_XMODEL),
    EmbeddedField(FIELD_EMBEDDED_TEXTS, 80, W(szXAnims), WEAPON_VIEW_ANIM_COUNT),
    TextField(212, W(modeName)),
    EmbeddedField(FIELD_EMBEDDED_SCR_STRINGS, 216, W(hideTags), WEAPON_HIDE_TAG_COUNT),
    EmbeddedField(FIELD_EMBEDDED_SCR_STRINGS, 232, W(notetrackSoundMapKeys), WEAPON_NOTETRACK_SOUND_PAIRS),
    EmbeddedField(FIELD_EMBEDDED_SCR_STRINGS, 264, W(notetrackSoundMapValues), WEAPON_NOTETRACK_SOUND_PAIRS),
    AssetField(332, W(viewFlashEffect), ASSET_TYPE_FX),
    AssetField(336, W(worldFlashEffect), ASSET_TYPE_FX),
    EmbeddedField(FIELD_SOUND_NAMES, 340, W(pickupSound), 45),
    CustomField(520, W(bounceSound), DB_LoadBounceSounds),
    AssetField(524, W(viewShellEjectEffect), ASSET_TYPE_FX),
    AssetField(528, W(worldShellEjectEffect), ASSET_TYPE_FX),
    AssetField(532, W(viewLastShotEjectEffect), ASSET_TYPE_FX),
    AssetField(536, W(worldLastShotEjectEffect), ASSET_TYPE_FX),
    AssetField(540, W(reticleCenter), ASSET_TYPE_MATERIAL),
    AssetField(544, W(reticleSide), ASSET_TYPE_MATERIAL),
    EmbeddedField(FIELD_EMBEDDED_ASSETS, 700, W(worldModel), WEAPON_MODEL_VARIANTS, ASSET_TYPE_XMODEL),
    AssetField(764, W(worldClipModel), ASSET_TYPE_XMODEL),
    AssetField(768, W(rocketModel), ASSET_TYPE_XMODEL),
    AssetField(772, W(knifeModel), ASSET_TYPE_XMODEL),
    AssetField(776, W(worldKnifeModel), ASSET_TYPE_XMODEL),
    AssetField(780, W(hudIcon), ASSET_TYPE_MATERIAL),
    AssetField(788, W(ammoCounterIcon), ASSET_TYPE_MATERIAL),
    TextField(804, W(ammoName)),
    TextField(812, W(clipName)),
    TextField(832, W(sharedAmmoCapName)),
    AssetField(1072, W(adsOverlayShader), ASSET_TYPE_MATERIAL),
    AssetField(1076, W(adsOverlayShaderLowRes), ASSET_TYPE_MATERIAL),
    AssetField(1304, W(killIcon), ASSET_TYPE_MATERIAL),
    AssetField(1316, W(dpadIcon), ASSET_TYPE_MATERIAL),
    TextField(1340, W(altWeapon)),
    AssetField(1412, W(projectileModel), ASSET_TYPE_XMODEL),
    AssetField(1420, W(projExplosionEffect), ASSET_TYPE_FX),
    AssetField(1428, W(projDudEffect), ASSET_TYPE_FX),
    EmbeddedField(FIELD_SOUND_NAMES, 1432, W(projExplosionSound), 2),
    AssetField(1704, W(projTrailEffect), ASSET_TYPE_FX),
    AssetField(1732, W(projIgnitionEffect), ASSET_TYPE_FX),
    EmbeddedField(FIELD_SOUND_NAMES, 1736, W(projIgnitionSound), 1),
    TextField(1900, W(aiVsAiAccuracyGraph)),
    BytesField(1908, W(accuracyGraphKnots[0]), FORM_OFFSET, 4, 8, COUNT_I32, 1924),
    BytesField(1916, W(baseAccuracyGraphKnots[0]), FORM_OFFSET, 4, 8, COUNT_I32, 1924),
    TextField(1904, W(aiVsPlayerAccuracyGraph)),
    BytesField(1912, W(accuracyGraphKnots[1]), FORM_OFFSET, 4, 8, COUNT_I32, 1928),
    BytesField(1920, W(baseAccuracyGraphKnots[1]), FORM_OFFSET, 4, 8, COUNT_I32, 1928),
    TextField(2012, W(useHintString)),
    TextField(2016, W(dropHintString)),
    TextField(2036, W(script)),
    TextField(2152, W(fireRumble)),
    TextField(2156, W(meleeImpactRumble)),
    PlainField(1924, W(accuracyGraphKnotCount), 8),
    PlainField(1924, W(baseAccuracyGraphKnotCount), 8),
};
static_assert(W(putawaySoundPlayer) - W(pickupSound) == 44 * sizeof(void *) &&
                  W(projDudSound) - W(projExplosionSound) == sizeof(void *),
              "sound runs");
static_assert(sizeof(ScrStringId) == sizeof(uint16_t), "script-string arrays keep their stored width");
#undef W

// ---------------------------------------------------------------------------
// Menus and fonts:
//
//   MenuList           12  name 0, i32 menuCount 4, menus 8 (asset fields)
//   window part       156  name 0, plain 4..51, group 52, plain 56..151,
//                          background 152 (first part of menus and items)
//   MenuDef           284  text 156, plain 160..195 (itemCount 164), scripts
//                          196..204, key handlers 208, statements (212, 216),
//                          texts 220, 224, plain 228..263, statements (264,
//                          268) and (272, 276), items 280
//   ItemDef           372  plain 156..223 (type 180), text 224, plain 228,
//                          parent 232 (not stored), ten texts 236..272, key
//                          handlers 276, text 280, plain 284, focus sound 288,
//                          plain 292..299, type data 300, plain 304, eight
//                          statements (308, 312) .. (364, 368)
//   ItemListBoxDef    340  plain 0..287, text 288, plain 292..335, icon 336
//   ItemMultiDef      392  texts 0..124 and 128..252, plain 256..391
//   MenuKeyHandler     12  key 0, text 4, next 8
//   ExpressionEntry    12  type 0, dataType 4, text or plain 8
//   Font               24  name 0, plain 4..11 (glyphCount 8), materials 12
//                          and 16, glyphs 20 (24 bytes each)

void DB_LoadKeyHandlers(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadMenuItems(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadItemTypeData(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

#define WINDOW_FIELDS(Type)                                                                                  \
    TextField(0, offsetof(Type, window.name)), PlainField(4, offsetof(Type, window.rect), 48),              \
        TextField(52, offsetof(Type, window.group)), PlainField(56, offsetof(Type, window.style), 96),      \
        AssetField(152, offsetof(Type, window.background), ASSET_TYPE_MATERIAL)
static_assert(offsetof(WindowDef, rectClient) + sizeof(MenuRect) - offsetof(WindowDef, rect) == 48 &&
                  offsetof(WindowDef, outlineColor) + 16 - offsetof(WindowDef, style) == 96,
              "window runs");

const FieldDesc s_menuListFields[] = {
    TextField(0, offsetof(MenuList, name)),
    PlainField(4, offsetof(MenuList, menuCount), 4),
    AssetArrayField(8, offsetof(MenuList, menus), ASSET_TYPE_MENU, COUNT_I32, 4),
};

const FieldDesc s_menuFields[] = {
    WINDOW_FIELDS(MenuDef),
    TextField(156, offsetof(MenuDef, font)),
    PlainField(160, offsetof(MenuDef, fullScreen), 36),
    TextField(196, offsetof(MenuDef, onOpen)),
    TextField(200, offsetof(MenuDef, onClose)),
    TextField(204, offsetof(MenuDef, onESC)),
    CustomField(208, offsetof(MenuDef, onKey), DB_LoadKeyHandlers),
    StatementsField(212, offsetof(MenuDef, visibleExp)),
    TextField(220, offsetof(MenuDef, allowedBinding)),
    TextField(224, offsetof(MenuDef, soundName)),
    PlainField(228, offsetof(MenuDef, imageTrack), 36),
    StatementsField(264, offsetof(MenuDef, rectXExp)),
    StatementsField(272, offsetof(MenuDef, rectYExp)),
    CustomField(280, offsetof(MenuDef, items), DB_LoadMenuItems),
};
static_assert(offsetof(MenuDef, blurRadius) + 4 - offsetof(MenuDef, fullScreen) == 36 &&
                  offsetof(MenuDef, disableColor) + 16 - offsetof(MenuDef, imageTrack) == 36,
              "menu runs");

#define ITEM_STATEMENTS(k) StatementsField(308 + 8 * (k), offsetof(ItemDef, expressions) + (k) * sizeof(UiExpression))
const FieldDesc s_itemFields[] = {
    WINDOW_FIELDS(ItemDef),
    PlainField(156, offsetof(ItemDef, textRect), 68),
    TextField(224, offsetof(ItemDef, text)),
    PlainField(228, offsetof(ItemDef, itemFlags), 4),
    EmbeddedField(FIELD_EMBEDDED_TEXTS, 236, offsetof(ItemDef, mouseEnterText), 10),
    CustomField(276, offsetof(ItemDef, onKey), DB_LoadKeyHandlers),
    TextField(280, offsetof(ItemDef, enableDvar)),
    PlainField(284, offsetof(ItemDef, dvarFlags), 4),
    AssetField(288, offsetof(ItemDef, focusSound), ASSET_TYPE_SOUND),
    PlainField(292, offsetof(ItemDef, special), 8),
    CustomField(300, offsetof(ItemDef, typeData), DB_LoadItemTypeData),
    PlainField(304, offsetof(ItemDef, imageTrack), 4),
    ITEM_STATEMENTS(0),
    ITEM_STATEMENTS(1),
    ITEM_STATEMENTS(2),
    ITEM_STATEMENTS(3),
    ITEM_STATEMENTS(4),
    ITEM_STATEMENTS(5),
    ITEM_STATEMENTS(6),
    ITEM_STATEMENTS(7),
};
#undef ITEM_STATEMENTS
#undef WINDOW_FIELDS
static_assert(offsetof(ItemDef, gameMsgWindowMode) + 4 - offsetof(ItemDef, textRect) == 68 &&
                  offsetof(ItemDef, dvarTest) - offsetof(ItemDef, mouseEnterText) == 9 * sizeof(void *) &&
                  offsetof(ItemDef, cursorPos) - offsetof(ItemDef, special) == 4,
              "item runs");

const FieldDesc s_listBoxFields[] = {
    PlainField(0, offsetof(ItemListBoxDef, mousePos), 288),
    TextField(288, offsetof(ItemListBoxDef, doubleClick)),
    PlainField(292, offsetof(ItemListBoxDef, notselectable), 44),
    AssetField(336, offsetof(ItemListBoxDef, selectIcon), ASSET_TYPE_MATERIAL),
};
static_assert(offsetof(ItemListBoxDef, doubleClick) == 288 &&
                  offsetof(ItemListBoxDef, disableColor) + 16 - offsetof(ItemListBoxDef, notselectable) == 44,
              "list box runs");

const FieldDesc s_multiFields[] = {
    EmbeddedField(FIELD_EMBEDDED_TEXTS, 0, offsetof(ItemMultiDef, dvarList), 32),
    EmbeddedField(FIELD_EMBEDDED_TEXTS, 128, offsetof(ItemMultiDef, dvarStr), 32),
    PlainField(256, offsetof(ItemMultiDef, dvarValue), 136),
};

const FieldDesc s_fontFields[] = {
    TextField(0, offsetof(Font, name)),
    PlainField(4, offsetof(Font, pixelHeight), 8),
    AssetField(12, offsetof(Font, material), ASSET_TYPE_MATERIAL),
    AssetField(16, offsetof(Font, glowMaterial), ASSET_TYPE_MATERIAL),
    BytesField(20, offsetof(Font, glyphs), FORM_OFFSET, 4, sizeof(Glyph), COUNT_I32, 8),
};
static_assert(sizeof(Glyph) == 24, "glyphs are used where they lie");

// ---------------------------------------------------------------------------
// The drawing world (offsets of GfxWorld, 732 bytes; n = cellCount at 240,
// d = count(220) - count(216)):
//
//   counts 8..35, sky 36..44, vertices 48..68, sun settings 72..199, sun
//   light 200, counts 204..231, probes 232, probe textures 236, planes
//   240..259, cells 260, lightmaps 264..271, light grid 272..327, lightmap
//   textures 328, 332, models 336..343, plain 344..375, material memory 376,
//   sun flare 380..475 (materials 384, 388), outdoor 476..543, run-time
//   arrays 544..568, shadow geometry 572, light regions 576, static
//   visibility 580..683, dynamic visibility 684..731
//   WorldLight        64  plain 0..59, light definition 60
//   WorldReflectionProbe 16  plain 0..11, image 12
//   WorldLightmapPair  8  images 0 and 4
//   WorldCell         56  plain 0..27 (trees 24), trees 28, portals (32, 36),
//                         cull groups (40, 44), u8 probe count 48, probes 52
//   WorldAabbTree     44  plain 0..35 (u16 model count 34), models 36, plain 40
//   WorldPortal       68  plain 0..31, cell 32, vertices 36 (u8 count 40),
//                         plain 44..67
//   WorldIndexListPair 12 u16 counts 0 and 2, u16 arrays 4 and 8
//   WorldModelGroupList 8 count 0, 80-byte records 4: plain 0..75 (count 72),
//                         20-byte records 76
//   WorldSurface      48  plain 0..15, material 16, plain 20..47
//   WorldStaticModelInst 76 plain 0..55, model 56, plain 60..72
//   WorldMaterialMemory 8 material 0, plain 4

int64_t DB_LightGridRowCount(const uint8_t *stored);
int64_t DB_WorldCasterBitBytes(const uint8_t *stored);
int64_t DB_WorldShadowLights(const uint8_t *stored);
int64_t DB_WorldShadowModelWords(const uint8_t *stored);
int64_t DB_WorldShadowBrushWords(const uint8_t *stored);
int64_t DB_WorldSortedSurfCount(const uint8_t *stored);
void DB_LoadWorldVertices(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);
void DB_LoadWorldLayerData(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth);

#define G(member) static_cast<uint16_t>(offsetof(GfxWorld, member))
#define RUNTIME_BYTES(stored, member, align, elemSize, countAt)                                              \
    BytesField(stored, G(member), FORM_INLINE, align, elemSize, COUNT_I32, countAt, 0, ZONE_BLOCK_RUNTIME)
#define RUNTIME_POINTERS(stored, member, countAt)                                                            \
    {FIELD_RECORDS, stored, G(member), 0, 4, COUNT_I32, countAt, 0, 0, 0, ZONE_BLOCK_RUNTIME,              \
     RECORD_RUNTIME_POINTER, FORM_INLINE}
const FieldDesc s_gfxWorldFields[] = {
    PlainField(8, G(planeCount), 12),
    PlainField(24, G(surfaceCount), 12),
    PlainField(44, G(skySamplerState), 1),
    PlainField(48, G(vertexCount), 4),
    PlainField(60, G(vertexLayerDataSize), 4),
    PlainField(72, G(sunParse), 128),
    PlainField(204, G(sunColorFromBsp), 28),
    PlainField(240, G(cellCount), 4),
    PlainField(256, G(cellBitsCount), 4),
    PlainField(264, G(lightmapCount), 4),
    PlainField(272, G(lightGrid.hasLightRegions), 1),
    PlainField(276, G(lightGrid.sunPrimaryLightIndex), 24),
    PlainField(304, G(lightGrid.rawRowDataSize), 4),
    PlainField(312, G(lightGrid.entryCount), 4),
    PlainField(320, G(lightGrid.colorCount), 4),
    PlainField(336, G(modelCount), 4),
    PlainField(344, G(mins), 28),
    PlainField(372, G(materialMemoryCount), 4),
    PlainField(380, G(sun.hasValidData), 1),
    PlainField(392, G(sun.params), 84),
    PlainField(476, G(outdoorLookupMatrix), 64),
    PlainField(580, G(dpvs.smodelCount), 44),
    PlainField(680, G(dpvs.usageCount), 4),
    PlainField(684, G(dpvsDyn.dynEntClientWordCount), 16),

    TextField(0, G(name)),
    TextField(4, G(baseName)),
    BytesField(20, G(indices), FORM_INLINE, 2, 2, COUNT_I32, 16),
    BytesField(36, G(skyStartSurfs), FORM_INLINE, 4, 4, COUNT_I32, 32),
    AssetField(40, G(skyImage), ASSET_TYPE_IMAGE),
    RecordsField(200, G(sunLight), FORM_OFFSET, 4, RECORD_WORLD_LIGHT, COUNT_ONE),
    RecordsField(232, G(reflectionProbes), FORM_INLINE, 4, RECORD_REFLECTION_PROBE, COUNT_I32, 228),
    RUNTIME_POINTERS(236, reflectionProbeTextures, 228),
    BytesField(244, G(planes), FORM_OFFSET, 4, 20, COUNT_I32, 8),
    BytesField(248, G(nodes), FORM_INLINE, 2, 2, COUNT_I32, 12),
    RUNTIME_BYTES(252, sceneEntCellBits, 4, 1024, 240),
    RecordsField(260, G(cells), FORM_INLINE, 4, RECORD_WORLD_CELL, COUNT_I32, 240),
    RecordsField(268, G(lightmaps), FORM_INLINE, 4, RECORD_LIGHTMAP_PAIR, COUNT_I32, 264),
    BytesFnField(300, G(lightGrid.rowDataStart), FORM_INLINE, 2, 2, DB_LightGridRowCount),
    BytesField(308, G(lightGrid.rawRowData), FORM_INLINE, 1, 1, COUNT_I32, 304),
    BytesField(316, G(lightGrid.entries), FORM_INLINE, 4, sizeof(LightGridEntry), COUNT_I32, 312),
    BytesField(324, G(lightGrid.colors), FORM_INLINE, 4, sizeof(LightGridColors), COUNT_I32, 320),
    RUNTIME_POINTERS(328, lightmapPrimaryTextures, 264),
    RUNTIME_POINTERS(332, lightmapSecondaryTextures, 264),
    BytesField(340, G(models), FORM_INLINE, 4, sizeof(WorldSubmodel), COUNT_I32, 336),
    RecordsField(376, G(materialMemory), FORM_INLINE, 4, RECORD_MATERIAL_MEMORY, COUNT_I32, 372),
    CustomField(52, G(vertices), DB_LoadWorldVertices),
    CustomField(64, G(vertexLayerData), DB_LoadWorldLayerData, 1),
    AssetField(384, G(sun.spriteMaterial), ASSET_TYPE_MATERIAL),
    AssetField(388, G(sun.flareMaterial), ASSET_TYPE_MATERIAL),
    AssetField(540, G(outdoorImage), ASSET_TYPE_IMAGE),
    BytesFnField(544, G(cellCasterBits), FORM_INLINE, 4, 1, DB_WorldCasterBitBytes, ZONE_BLOCK_RUNTIME),
    RUNTIME_BYTES(548, sceneDynModel, 4, 6, 692),
    RUNTIME_BYTES(552, sceneDynBrush, 4, 4, 696),
    BytesFnField(556, G(primaryLightEntityShadowVis), FORM_INLINE, 4, 16384, DB_WorldShadowLights,
                 ZONE_BLOCK_RUNTIME),
    BytesFnField(560, G(primaryLightDynEntShadowVis[0]), FORM_INLINE, 4, 4, DB_WorldShadowModelWords,
                 ZONE_BLOCK_RUNTIME),
    BytesFnField(564, G(primaryLightDynEntShadowVis[1]), FORM_INLINE, 4, 4, DB_WorldShadowBrushWords,
                 ZONE_BLOCK_RUNTIME),
    RUNTIME_BYTES(568, nonSunPrimaryLightForModelDynEnt, 1, 1, 692),
    RecordsField(572, G(shadowGeom), FORM_INLINE, 4, RECORD_SHADOW_GEOM, COUNT_I32, 220),
    RecordsField(576, G(lightRegion), FORM_INLINE, 4, RECORD_LIGHT_REGION, COUNT_I32, 220),
    RUNTIME_BYTES(624, dpvs.smodelVisData[0], 1, 1, 580),
    RUNTIME_BYTES(628, dpvs.smodelVisData[1], 1, 1, 580),
    RUNTIME_BYTES(632, dpvs.smodelVisData[2], 1, 1, 580),
    RUNTIME_BYTES(636, dpvs.surfaceVisData[0], 1, 1, 584),
    RUNTIME_BYTES(640, dpvs.surfaceVisData[1], 1, 1, 584),
    RUNTIME_BYTES(644, dpvs.surfaceVisData[2], 1, 1, 584),
    RUNTIME_BYTES(648, dpvs.smodelDrawScratch, 128, 8, 616),
    BytesFnField(652, G(dpvs.sortedSurfIndex), FORM_INLINE, 2, 2, DB_WorldSortedSurfCount),
    BytesField(656, G(dpvs.smodelInsts), FORM_INLINE, 4, 28, COUNT_I32, 580),
    RecordsField(660, G(dpvs.surfaces), FORM_INLINE, 4, RECORD_WORLD_SURFACE, COUNT_I32, 24),
    BytesField(664, G(dpvs.cullGroups), FORM_INLINE, 4, 32, COUNT_I32, 224),
    RecordsField(668, G(dpvs.smodelDrawInsts), FORM_INLINE, 4, RECORD_STATIC_MODEL_DRAW, COUNT_I32, 580),
    RUNTIME_BYTES(672, dpvs.surfaceMaterials, 4, 8, 584),
    RUNTIME_BYTES(676, dpvs.surfaceCastsSunShadow, 128, 4, 620),
    {FIELD_BYTES, 700, G(dpvsDyn.dynEntCellBits[0]), 0, 4, COUNT_PRODUCT, 240, 684, 4, 0, ZONE_BLOCK_RUNTIME, -1,
     FORM_INLINE},
    {FIELD_BYTES, 704, G(dpvsDyn.dynEntCellBits[1]), 0, 4, COUNT_PRODUCT, 240, 688, 4, 0, ZONE_BLOCK_RUNTIME, -1,
     FORM_INLINE},
    RUNTIME_BYTES(708, dpvsDyn.dynEntVisData[0][0], 16, 32, 684),
    RUNTIME_BYTES(720, dpvsDyn.dynEntVisData[1][0], 16, 32, 688),
    RUNTIME_BYTES(712, dpvsDyn.dynEntVisData[0][1], 16, 32, 684),
    RUNTIME_BYTES(724, dpvsDyn.dynEntVisData[1][1], 16, 32, 688),
    RUNTIME_BYTES(716, dpvsDyn.dynEntVisData[0][2], 16, 32, 684),
    RUNTIME_BYTES(728, dpvsDyn.dynEntVisData[1][2], 16, 32, 688),
};
#undef RUNTIME_BYTES
#undef RUNTIME_POINTERS
static_assert(G(indexCount) + 4 - G(planeCount) == 12 && G(skySurfCount) + 4 - G(surfaceCount) == 12 &&
                  G(reflectionProbeCount) + 4 - G(sunColorFromBsp) == 28 &&
                  G(lightGrid.colAxis) + 4 - G(lightGrid.sunPrimaryLightIndex) == 24 &&
                  G(checksum) + 4 - G(mins) == 28 &&
                  G(dpvs.surfaceVisDataCount) + 4 - G(dpvs.smodelCount) == 44 &&
                  G(dpvsDyn.dynEntClientCount[1]) + 4 - G(dpvsDyn.dynEntClientWordCount) == 16,
              "world runs");
static_assert(sizeof(LightGridEntry) == 4 && sizeof(LightGridColors) == 168 && sizeof(WorldSubmodel) == 56,
              "plain world arrays are used where they lie");
#undef G

const FieldDesc s_worldLightFields[] = {
    PlainField(0, offsetof(WorldLight, params), 60),
    AssetField(60, offsetof(WorldLight, def), ASSET_TYPE_LIGHT_DEF),
};

const FieldDesc s_reflectionProbeFields[] = {
    PlainField(0, offsetof(WorldReflectionProbe, origin), 12),
    AssetField(12, offsetof(WorldReflectionProbe, image), ASSET_TYPE_IMAGE),
};

const FieldDesc s_lightmapPairFields[] = {
    AssetField(0, offsetof(WorldLightmapPair, primary), ASSET_TYPE_IMAGE),
    AssetField(4, offsetof(WorldLightmapPair, secondary), ASSET_TYPE_IMAGE),
};

const FieldDesc s_worldCellFields[] = {
    PlainField(0, offsetof(WorldCell, mins), 28),
    PlainField(32, offsetof(WorldCell, portalCount), 4),
    PlainField(40, offsetof(WorldCell, cullGroupCount), 4),
    PlainField(48, offsetof(WorldCell, reflectionProbeCount), 1),
    RecordsField(28, offsetof(WorldCell, aabbTree), FORM_INLINE, 4, RECORD_AABB_TREE, COUNT_I32, 24),
    RecordsField(36, offsetof(WorldCell, portals), FORM_INLINE, 4, RECORD_PORTAL, COUNT_I32, 32),
    BytesField(44, offsetof(WorldCell, cullGroups), FORM_INLINE, 4, 4, COUNT_I32, 40),
    BytesField(52, offsetof(WorldCell, reflectionProbes), FORM_INLINE, 1, 1, COUNT_U8, 48),
};

const FieldDesc s_aabbTreeFields[] = {
    PlainField(0, offsetof(WorldAabbTree, mins), 36),
    PlainField(40, offsetof(WorldAabbTree, childrenOffset), 4),
    BytesField(36, offsetof(WorldAabbTree, smodelIndexes), FORM_OFFSET, 2, 2, COUNT_U16, 34),
};
static_assert(offsetof(WorldAabbTree, smodelIndexCount) + 2 - offsetof(WorldAabbTree, mins) == 36, "tree run");

const FieldDesc s_portalFields[] = {
    PlainField(0, offsetof(WorldPortal, head), 32),
    PlainField(40, offsetof(WorldPortal, vertexCount), 1),
    PlainField(44, offsetof(WorldPortal, hullAxis), 24),
    RecordsField(32, offsetof(WorldPortal, cell), FORM_OFFSET, 4, RECORD_WORLD_CELL, COUNT_ONE),
    BytesField(36, offsetof(WorldPortal, vertices), FORM_INLINE, 4, 12, COUNT_U8, 40),
};

const FieldDesc s_shadowGeomFields[] = {
    PlainField(0, offsetof(WorldShadowGeometry, surfaceCount), 4),
    BytesField(4, offsetof(WorldShadowGeometry, sortedSurfIndex), FORM_INLINE, 2, 2, COUNT_U16, 0),
    BytesField(8, offsetof(WorldShadowGeometry, smodelIndex), FORM_INLINE, 2, 2, COUNT_U16, 2),
};

const FieldDesc s_lightRegionFields[] = {
    PlainField(0, offsetof(WorldLightRegion, hullCount), 4),
    RecordsField(4, offsetof(WorldLightRegion, hulls), FORM_INLINE, 4, RECORD_LIGHT_REGION_HULL, COUNT_I32, 0),
};

const FieldDesc s_lightRegionHullFields[] = {
    PlainField(0, offsetof(WorldLightRegionHull, kdopMidPoint), 76),
    BytesField(76, offsetof(WorldLightRegionHull, axis), FORM_INLINE, 4, sizeof(WorldLightRegionAxis), COUNT_I32,
               72),
};
static_assert(sizeof(WorldLightRegionAxis) == 20, "hull axes are used where they lie");

const FieldDesc s_materialMemoryFields[] = {
    AssetField(0, offsetof(WorldMaterialMemory, material), ASSET_TYPE_MATERIAL),
    PlainField(4, offsetof(WorldMaterialMemory, memory), 4),
};

const FieldDesc s_worldSurfaceFields[] = {
    PlainField(0, offsetof(WorldSurface, vertexLayerData), 16),
    PlainField(20, offsetof(WorldSurface, lightmapIndex), 28),
    AssetField(16, offsetof(WorldSurface, material), ASSET_TYPE_MATERIAL),
};
static_assert(offsetof(WorldSurface, maxs) + 12 - offsetof(WorldSurface, lightmapIndex) == 28, "surface run");

const FieldDesc s_staticModelDrawFields[] = {
    PlainField(0, offsetof(WorldStaticModelDrawInst, cullDist), 56),
    PlainField(60, offsetof(WorldStaticModelDrawInst, cachedLod), 13),
    AssetField(56, offsetof(WorldStaticModelDrawInst, model), ASSET_TYPE_XMODEL),
};
static_assert(offsetof(WorldStaticModelDrawInst, model) == 56 &&
                  offsetof(WorldStaticModelDrawInst, flags) - offsetof(WorldStaticModelDrawInst, cachedLod) == 12,
              "static model runs");

#define RECORD(name, stored, Native, block, fields, nameMember)                                             \
    {name, stored, sizeof(Native), block, fields, static_cast<int>(sizeof(fields) / sizeof(fields[0])), \
     static_cast<int>(offsetof(Native, nameMember))}
#define SUB_RECORD(name, stored, Native, fields) \
    {name, stored, sizeof(Native), -1, fields, static_cast<int>(sizeof(fields) / sizeof(fields[0])), -1}

const RecordDesc s_records[] = {
    RECORD("LocalizeEntry", 8, LocalizeEntry, ZONE_BLOCK_VIRTUAL, s_localizeFields, name),
    RECORD("RawFile", 12, RawFile, ZONE_BLOCK_VIRTUAL, s_rawFileFields, name),
    RECORD("StringTable", 16, StringTable, -1, s_stringTableFields, name),
    RECORD("XModel", 220, XModel, ZONE_BLOCK_VIRTUAL, s_xmodelFields, name),
    SUB_RECORD("XSurface", 56, XSurface, s_xsurfaceFields),
    SUB_RECORD("XRigidVertList", 12, XRigidVertList, s_xrigidVertListFields),
    SUB_RECORD("XSurfaceCollisionTree", 40, XSurfaceCollisionTree, s_xsurfaceTreeFields),
    SUB_RECORD("XModelCollSurf", 44, XModelCollSurf, s_xmodelCollSurfFields),
    SUB_RECORD("PhysGeomList", 44, PhysicsCollisionMap, s_physGeomListFields),
    SUB_RECORD("PhysGeom", 68, PhysicsCollGeom, s_physGeomFields),
    SUB_RECORD("PhysBrush", 80, CollisionBrush, s_physBrushFields),
    SUB_RECORD("CollisionBrushSide", 12, CollisionBrushSide, s_brushSideFields),
    RECORD("XAnim", 88, XAnim, ZONE_BLOCK_VIRTUAL, s_xanimFields, name),
    SUB_RECORD("XAnimDeltaPart", 8, XAnimDeltaPart, s_xanimDeltaPartFields),
    RECORD("Material", 80, Material, ZONE_BLOCK_VIRTUAL, s_materialFields, name),
    SUB_RECORD("MaterialTextureDef", 12, MaterialTextureDef, s_materialTextureFields),
    SUB_RECORD("MaterialWaterDef", 68, MaterialWaterDef, s_waterFields),
    RECORD("TechniqueSet", 148, MaterialTechniqueSet, ZONE_BLOCK_VIRTUAL, s_techniqueSetFields, name),
    {"Technique", 8, sizeof(MaterialTechnique), -1, nullptr, 0, -1},
    SUB_RECORD("MaterialPass", 20, MaterialPass, s_passFields),
    SUB_RECORD("VertexShader", 16, MaterialVertexShader, s_vertexShaderFields),
    SUB_RECORD("PixelShader", 16, MaterialPixelShader, s_pixelShaderFields),
    SUB_RECORD("ShaderArgument", 8, MaterialShaderArgument, s_shaderArgumentFields),
    RECORD("TextureImage", 36, TextureImage, ZONE_BLOCK_VIRTUAL, s_imageFields, name),
    RECORD("SoundAliasList", 12, SoundAliasList, ZONE_BLOCK_VIRTUAL, s_soundAliasListFields, aliasName),
    SUB_RECORD("SoundAlias", 92, SoundAlias, s_soundAliasFields),
    SUB_RECORD("SoundFile", 12, SoundFile, s_soundFileFields),
    SUB_RECORD("SpeakerMap", 408, SpeakerMap, s_speakerMapFields),
    RECORD("SoundCurve", 72, SoundCurve, ZONE_BLOCK_VIRTUAL, s_soundCurveFields, name),
    RECORD("LoadedSound", 44, LoadedSound, ZONE_BLOCK_VIRTUAL, s_loadedSoundFields, name),
    RECORD("CollisionMap", 284, CollisionMap, ZONE_BLOCK_VIRTUAL, s_clipMapFields, name),
    SUB_RECORD("CollisionStaticModel", 80, CollisionStaticModel, s_cmStaticModelFields),
    SUB_RECORD("CollisionNode", 8, CollisionNode, s_cmNodeFields),
    SUB_RECORD("LeafBrushNode", 20, LeafBrushNode, s_leafBrushNodeFields),
    SUB_RECORD("CollisionPartition", 12, CollisionPartition, s_cmPartitionFields),
    SUB_RECORD("CollisionBrush", 80, CollisionBrush, s_cmBrushFields),
    SUB_RECORD("DynEntityDef", 96, DynEntityDef, s_dynEntDefFields),
    {"DynEntityClient", 12, sizeof(DynEntityClient), -1, nullptr, 0, -1},
    SUB_RECORD("ModelPieces", 12, XModelPieces, s_modelPiecesFields),
    SUB_RECORD("ModelPiece", 16, XModelPiece, s_modelPieceFields),
    RECORD("MapEntityString", 12, MapEntityString, ZONE_BLOCK_VIRTUAL, s_mapEntsFields, name),
    RECORD("CommonMapData", 16, CommonMapData, ZONE_BLOCK_VIRTUAL, s_comMapFields, name),
    SUB_RECORD("PrimaryLight", 68, PrimaryLight, s_primaryLightFields),
    RECORD("GameMapMp", 4, GameMapMp, ZONE_BLOCK_VIRTUAL, s_gameMapMpFields, name),
    RECORD("GameMapSp", 44, GameMapSp, ZONE_BLOCK_VIRTUAL, s_gameMapSpFields, name),
    SUB_RECORD("MapNode", 128, MapNode, s_mapNodeFields),
    SUB_RECORD("MapNodeTree", 16, MapNodeTree, s_mapNodeTreeFields),
    RECORD("PhysPreset", 44, PhysPreset, ZONE_BLOCK_VIRTUAL, s_physPresetFields, name),
    RECORD("LightDef", 16, LightDef, ZONE_BLOCK_VIRTUAL, s_lightDefFields, name),
    RECORD("FxEffectDef", 32, FxEffectDef, ZONE_BLOCK_VIRTUAL, s_fxEffectFields, name),
    SUB_RECORD("FxElemDef", 252, FxElemDef, s_fxElemFields),
    SUB_RECORD("FxElemMarkVisuals", 8, FxElemMarkVisuals, s_fxMarkVisualsFields),
    SUB_RECORD("FxTrailDef", 28, FxTrailDef, s_fxTrailFields),
    RECORD("FxImpactTable", 8, FxImpactTable, ZONE_BLOCK_VIRTUAL, s_impactTableFields, name),
    SUB_RECORD("FxImpactEntry", 132, FxImpactEntry, s_impactEntryFields),
    RECORD("WeaponDef", 2168, WeaponDef, ZONE_BLOCK_VIRTUAL, s_weaponFields, internalName),
    {"SoundName", 4, sizeof(const char *), -1, nullptr, 0, -1},
    {"BounceSounds", SURF_TYPE_COUNT * 4, SURF_TYPE_COUNT * sizeof(void *), -1, nullptr, 0, -1},
    RECORD("MenuList", 12, MenuList, ZONE_BLOCK_VIRTUAL, s_menuListFields, name),
    RECORD("MenuDef", 284, MenuDef, ZONE_BLOCK_VIRTUAL, s_menuFields, window.name),
    SUB_RECORD("ItemDef", 372, ItemDef, s_itemFields),
    SUB_RECORD("ItemListBoxDef", 340, ItemListBoxDef, s_listBoxFields),
    SUB_RECORD("ItemMultiDef", 392, ItemMultiDef, s_multiFields),
    RECORD("Font", 24, Font, ZONE_BLOCK_VIRTUAL, s_fontFields, name),
    RECORD("GfxWorld", 732, GfxWorld, ZONE_BLOCK_VIRTUAL, s_gfxWorldFields, name),
    SUB_RECORD("WorldLight", 64, WorldLight, s_worldLightFields),
    SUB_RECORD("WorldReflectionProbe", 16, WorldReflectionProbe, s_reflectionProbeFields),
    SUB_RECORD("WorldLightmapPair", 8, WorldLightmapPair, s_lightmapPairFields),
    SUB_RECORD("WorldCell", 56, WorldCell, s_worldCellFields),
    SUB_RECORD("WorldAabbTree", 44, WorldAabbTree, s_aabbTreeFields),
    SUB_RECORD("WorldPortal", 68, WorldPortal, s_portalFields),
    SUB_RECORD("WorldIndexListPair", 12, WorldShadowGeometry, s_shadowGeomFields),
    SUB_RECORD("WorldModelGroupList", 8, WorldLightRegion, s_lightRegionFields),
    SUB_RECORD("WorldModelGroup", 80, WorldLightRegionHull, s_lightRegionHullFields),
    SUB_RECORD("WorldMaterialMemory", 8, WorldMaterialMemory, s_materialMemoryFields),
    SUB_RECORD("WorldSurface", 48, WorldSurface, s_worldSurfaceFields),
    SUB_RECORD("WorldStaticModelInst", 76, WorldStaticModelDrawInst, s_staticModelDrawFields),
    {"RuntimePointer", 4, sizeof(void *), -1, nullptr, 0, -1},
    {"ScriptStrings", sizeof(ScrStringId), sizeof(ScrStringId), -1, nullptr, 0, -1},
};
static_assert(sizeof(s_records) / sizeof(s_records[0]) == RECORD_KIND_COUNT, "one description per record kind");

#undef RECORD
#undef SUB_RECORD

// The asset record each type loads (-1: the type has no loader here).
struct AssetLoaderInfo
{
    int record;
    bool hasNoLoader; // the type never has zone data: nothing is consumed
};

const AssetLoaderInfo s_assetLoaders[] = {
    {-1, true}, // xmodelpieces: only inside dynamic entities
    {RECORD_PHYS_PRESET, false},
    {RECORD_XANIM, false},
    {RECORD_XMODEL, false},
    {RECORD_MATERIAL, false},
    {RECORD_TECHNIQUE_SET, false},
    {RECORD_IMAGE, false},
    {RECORD_SOUND_ALIAS_LIST, false},
    {RECORD_SOUND_CURVE, false},
    {RECORD_LOADED_SOUND, false},
    {RECORD_CLIPMAP, false},
    {RECORD_CLIPMAP, false},
    {RECORD_COM_MAP, false},
    {RECORD_GAME_MAP_SP, false},
    {RECORD_GAME_MAP_MP, false},
    {RECORD_MAP_ENTS, false},
    {RECORD_GFX_WORLD, false},
    {RECORD_LIGHT_DEF, false},
    {-1, true}, // ui_map
    {RECORD_FONT, false},
    {RECORD_MENU_LIST, false},
    {RECORD_MENU, false},
    {RECORD_LOCALIZE, false},
    {RECORD_WEAPON, false},
    {-1, true}, // snddriverglobals
    {RECORD_FX_EFFECT, false},
    {RECORD_IMPACT_TABLE, false},
    {-1, true}, // aitype
    {-1, true}, // mptype
    {-1, true}, // character
    {-1, true}, // xmodelalias
    {RECORD_RAWFILE, false},
    {RECORD_STRINGTABLE, false},
};
static_assert(sizeof(s_assetLoaders) / sizeof(s_assetLoaders[0]) == ASSET_TYPE_COUNT, "one row per asset type");

// Records nest (asset fields inside records, the branches of a node tree);
// deeper than this no zone goes, and the walk's stack stays small.
constexpr int ZONE_MAX_RECORD_DEPTH = 64;
} // namespace

static uint32_t DB_StoredU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

static void DB_StorePointer(uint8_t *native, uint16_t offset, const void *value)
{
    memcpy(native + offset, &value, sizeof(value));
}

static const char *DB_LoadTextField(uint32_t stored)
{
    if (stored == ZONE_PTR_NULL)
        return nullptr;
    if (stored == ZONE_PTR_FOLLOWS)
    {
        const int block = DB_CurrentStreamBlock();
        return reinterpret_cast<const char *>(DB_BlockAddress(block, DB_ReadInlineString()));
    }
    return DB_ResolveTextOffset(stored);
}

static uint16_t DB_StoredU16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The element count of a field, or -1 when the stored counts make it negative.
static int64_t DB_FieldCount(const FieldDesc &f, const uint8_t *stored)
{
    const uint8_t *at = stored + f.countOff;
    switch (f.count)
    {
    case COUNT_NONE:
    case COUNT_ONE:
        return 1;
    case COUNT_U8:
        return at[0];
    case COUNT_U16:
        return DB_StoredU16(at);
    case COUNT_I16:
        return static_cast<int16_t>(DB_StoredU16(at));
    case COUNT_I32:
        return static_cast<int32_t>(DB_StoredU32(at));
    case COUNT_U8_DIFF:
        return static_cast<int64_t>(at[0]) - stored[f.countOff2];
    case COUNT_LENGTH_OR_EMPTY:
    {
        const int64_t length = static_cast<int32_t>(DB_StoredU32(at));
        return length == -1 ? 0 : length + 1;
    }
    case COUNT_PRODUCT:
    {
        const int64_t a = static_cast<int32_t>(DB_StoredU32(at));
        const int64_t b = static_cast<int32_t>(DB_StoredU32(stored + f.countOff2));
        if (a < 0 || b < 0)
            return -1;
        return a * b;
    }
    case COUNT_FN:
        return f.countFn(stored);
    case COUNT_CONST:
        return f.countOff;
    }
    return 1;
}

// A field's count, refused when negative or past what any block holds (the
// placement check bounds the rest by what the zone's blocks hold, and the
// count times an element size cannot wrap).
static int64_t DB_CheckedCount(const FieldDesc &f, const uint8_t *stored, const char *what)
{
    const int64_t count = DB_FieldCount(f, stored);
    if (count < 0 && f.count == COUNT_LENGTH_OR_EMPTY)
        DB_ZoneCorrupt("%s has a length of %d", what, static_cast<int32_t>(DB_StoredU32(stored + f.countOff)));
    if (count < 0 || count > UINT32_MAX)
        DB_ZoneCorrupt("%s has a count of %lld", what, static_cast<long long>(count));
    return count;
}

static bool DB_ObjectFollows(const FieldDesc &f, uint32_t v)
{
    return v == ZONE_PTR_FOLLOWS || (f.form == FORM_INLINE && v != ZONE_PTR_NULL);
}

static AssetHeader DB_LoadAssetField(int type, uint32_t stored, int depth);

// Objects the layout puts in a block of their own are loaded in a bracket of
// it. Delayed blocks receive their bytes after the walk, so nothing whose
// pointers must be followed may live there.
static void DB_EnterFieldBlock(const FieldDesc &f, bool hasPointers)
{
    if (f.block < 0)
        return;
    if (hasPointers && (f.block == ZONE_BLOCK_LARGE_RUNTIME || f.block == ZONE_BLOCK_PHYSICAL_RUNTIME))
        DB_ZoneCorrupt("an object with pointers placed in block '%s'", DB_ZoneBlockName(f.block));
    DB_EnterStreamBlock(f.block);
}

static void DB_LeaveFieldBlock(const FieldDesc &f)
{
    if (f.block >= 0)
        DB_LeaveStreamBlock();
}

// Plain bytes of a field: count x elemSize read at the aligned position of
// the field's block, or the object an offset names. Null for a null field.
static uint8_t *DB_LoadPlainObject(const FieldDesc &f, uint32_t v, const uint8_t *stored, const char *what,
                                   bool *followed)
{
    *followed = false;
    if (v == ZONE_PTR_NULL)
        return nullptr;
    const int64_t count = DB_CheckedCount(f, stored, what);
    const uint64_t size = static_cast<uint64_t>(count) * f.elemSize;
    // Named by an offset, the array must lie as its elements need: at the
    // field's alignment, or at a whole element of an array that does (the
    // largest power of two dividing the element size).
    if (!DB_ObjectFollows(f, v))
    {
        const uint32_t elementAlignment = f.elemSize ? f.elemSize & (0u - f.elemSize) : 1;
        const uint32_t fieldAlignment = f.alignment ? f.alignment : 1;
        return DB_ResolvePlainOffset(v, size, std::min(fieldAlignment, elementAlignment));
    }
    *followed = true;
    DB_EnterFieldBlock(f, false);
    DB_AlignStreamPos(f.alignment);
    const int cur = DB_CurrentStreamBlock();
    uint8_t *object = DB_BlockAddress(cur, DB_ReadStream(size));
    DB_LeaveFieldBlock(f);
    return object;
}

static void DB_WalkRecord(const RecordDesc &desc, int block, uint32_t offset, uint8_t *native, int depth);

// Script-string indices, remapped in place once, where the array is loaded.
// Arrays of bare ids are mapped, and an offset (only such arrays are named by
// one) must name ids of a mapped array: any other bytes would be taken for
// string ids.
static uint8_t *DB_LoadScriptStrings(const FieldDesc &f, uint32_t v, const uint8_t *stored, const char *what)
{
    if (v == ZONE_PTR_NULL)
        return nullptr;
    const int64_t count = DB_CheckedCount(f, stored, what);
    if (!DB_ObjectFollows(f, v))
        return static_cast<uint8_t *>(DB_ResolveRecordRange(v, RECORD_SCRIPT_STRINGS, static_cast<uint64_t>(count)));
    DB_AlignStreamPos(f.alignment);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * f.elemSize);
    uint8_t *object = DB_BlockAddress(block, at);
    for (int64_t k = 0; k < count; ++k)
    {
        uint8_t *entry = object + k * f.elemSize;
        const ScrStringId id = DB_ZoneScriptString(DB_StoredU16(entry));
        memcpy(entry, &id, sizeof(id));
    }
    if (f.elemSize == sizeof(ScrStringId))
        DB_MapObjects(block, at, static_cast<uint32_t>(count), sizeof(ScrStringId), sizeof(ScrStringId),
                      RECORD_SCRIPT_STRINGS, object);
    return object;
}

// A name reference of the text form: the effect of that name as the registry
// has it now (a placeholder when it is not loaded yet).
static const void *DB_LoadEffectName(uint32_t v)
{
    const char *name = DB_LoadTextField(v);
    return name ? DB_ResolveAssetHeader(ASSET_TYPE_FX, name).data : nullptr;
}

// A name reference of the record form: a 4-byte record holding the sound
// alias name, read at the 4-aligned position with its text after it, or an
// offset to such a record read earlier; the field becomes the alias list.
static SoundAliasList *DB_LoadSoundName(uint32_t v)
{
    if (v == ZONE_PTR_NULL)
        return nullptr;
    const char *const *name;
    if (v == ZONE_PTR_FOLLOWS)
    {
        DB_AlignStreamPos(4);
        const int block = DB_CurrentStreamBlock();
        const uint32_t at = DB_ReadStream(4);
        const char **cell = static_cast<const char **>(DB_AllocNative(sizeof(const char *), 8));
        DB_MapObjects(block, at, 1, 4, sizeof(const char *), RECORD_SOUND_NAME, cell);
        *cell = DB_LoadTextField(DB_StoredU32(DB_BlockAddress(block, at)));
        name = cell;
    }
    else
    {
        name = static_cast<const char *const *>(DB_ResolveRecordOffset(v, RECORD_SOUND_NAME));
    }
    return *name ? DB_ResolveAssetHeader(ASSET_TYPE_SOUND, *name).sound : nullptr;
}

// A statement list: the i32 count, then an inline pointer to count entry
// pointers, each inline to one 12-byte entry: type, then for a value its data
// type and, for data type 2, its text. Entries are walked in index order.
static void DB_LoadStatements(const FieldDesc &f, const uint8_t *stored, UiExpression *expression)
{
    const int64_t count = DB_CheckedCount(f, stored, "statement list");
    expression->count = static_cast<int32_t>(count);
    const uint32_t v = DB_StoredU32(stored + f.storedOffset + 4);
    if (v == ZONE_PTR_NULL)
        return;
    DB_AlignStreamPos(4);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * 4);
    // The placement check bounds count by the block size.
    UiExprToken **tokens =
        static_cast<UiExprToken **>(DB_AllocNative(static_cast<size_t>(count) * sizeof(UiExprToken *), 8));
    for (int64_t k = 0; k < count; ++k)
    {
        if (DB_StoredU32(DB_BlockAddress(block, at + static_cast<uint32_t>(k) * 4)) == ZONE_PTR_NULL)
            continue;
        DB_AlignStreamPos(4);
        const uint8_t *entry = DB_BlockAddress(block, DB_ReadStream(12));
        UiExprToken *token = static_cast<UiExprToken *>(DB_AllocNative(sizeof(UiExprToken), 8));
        token->type = static_cast<int32_t>(DB_StoredU32(entry));
        if (token->type != 0)
        {
            token->dataType = static_cast<int32_t>(DB_StoredU32(entry + 4));
            if (token->dataType == 2)
                token->data.text = DB_LoadTextField(DB_StoredU32(entry + 8));
            else
                memcpy(&token->data, entry + 8, 4);
        }
        else
        {
            // An operator keeps its stored words.
            memcpy(&token->dataType, entry + 4, 4);
            memcpy(&token->data, entry + 8, 4);
        }
        tokens[k] = token;
    }
    expression->tokens = tokens;
}

// An array of records with pointers: read whole, given native copies (mapped so
// that later offsets can name any element), then walked element by element,
// each element's objects complete before the next begins.
static void *DB_LoadRecordArray(const FieldDesc &f, uint32_t v, const uint8_t *stored, int depth)
{
    if (v == ZONE_PTR_NULL)
        return nullptr;
    const RecordDesc &elem = s_records[f.elemRecord];
    const int64_t count = DB_CheckedCount(f, stored, elem.name);
    // An offset names records loaded earlier; a counted field's users read
    // count of them from there, so they must all lie in the array it names.
    if (!DB_ObjectFollows(f, v))
        return f.count == COUNT_ONE ? DB_ResolveRecordOffset(v, f.elemRecord)
                                    : DB_ResolveRecordRange(v, f.elemRecord, static_cast<uint64_t>(count));
    DB_EnterFieldBlock(f, true);
    DB_AlignStreamPos(f.alignment);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * elem.storedSize);
    // The placement check bounds count by the block size.
    uint8_t *natives = static_cast<uint8_t *>(DB_AllocNative(static_cast<size_t>(count) * elem.nativeSize, 16));
    DB_MapObjects(block, at, static_cast<uint32_t>(count), elem.storedSize, elem.nativeSize, f.elemRecord, natives);
    for (int64_t i = 0; i < count; ++i)
        DB_WalkRecord(elem, block, at + static_cast<uint32_t>(i) * elem.storedSize,
                      natives + static_cast<size_t>(i) * elem.nativeSize, depth + 1);
    DB_LeaveFieldBlock(f);
    return natives;
}

// Walks one record already read at offset of block: copies its plain fields
// into native and loads the objects its pointers bring, in stored order.
static void DB_WalkRecord(const RecordDesc &desc, int block, uint32_t offset, uint8_t *native, int depth)
{
    if (depth > ZONE_MAX_RECORD_DEPTH)
        DB_ZoneCorrupt("records nest deeper than ZONE_MAX_RECORD_DEPTH (%d)", ZONE_MAX_RECORD_DEPTH);
    // The blocks never move, and nothing placed during the walk overlaps the
    // record, so its stored bytes stay readable here.
    uint8_t *stored = DB_BlockAddress(block, offset);
    if (desc.ownBlock >= 0)
        DB_EnterStreamBlock(desc.ownBlock);
    for (int i = 0; i < desc.fieldCount; ++i)
    {
        const FieldDesc &f = desc.fields[i];
        // Only pointer fields are 4 bytes wide.
        const bool pointer = f.kind != FIELD_PLAIN && f.kind != FIELD_SCR_STRING && f.kind != FIELD_ZONE_STAMP;
        const uint32_t v = pointer ? DB_StoredU32(stored + f.storedOffset) : 0;
        switch (f.kind)
        {
        case FIELD_PLAIN:
            memcpy(native + f.nativeOffset, stored + f.storedOffset, f.size);
            break;
        case FIELD_TEXT:
            DB_StorePointer(native, f.nativeOffset, DB_LoadTextField(v));
            break;
        case FIELD_BYTES:
        {
            bool followed;
            DB_StorePointer(native, f.nativeOffset, DB_LoadPlainObject(f, v, stored, desc.name, &followed));
            break;
        }
        case FIELD_SCR_STRINGS:
            DB_StorePointer(native, f.nativeOffset, DB_LoadScriptStrings(f, v, stored, desc.name));
            break;
        case FIELD_TEXT_ARRAY:
        {
            if (v == ZONE_PTR_NULL)
                break;
            const int64_t count = DB_CheckedCount(f, stored, desc.name);
            DB_EnterFieldBlock(f, true);
            DB_AlignStreamPos(f.alignment);
            const int cur = DB_CurrentStreamBlock();
            const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * 4);
            // The placement check bounds count by the block size.
            const char **texts =
                static_cast<const char **>(DB_AllocNative(static_cast<size_t>(count) * sizeof(char *), 8));
            for (int64_t k = 0; k < count; ++k)
                texts[k] = DB_LoadTextField(DB_StoredU32(DB_BlockAddress(cur, at + static_cast<uint32_t>(k) * 4)));
            DB_StorePointer(native, f.nativeOffset, texts);
            DB_LeaveFieldBlock(f);
            break;
        }
        case FIELD_ASSET:
            DB_StorePointer(native, f.nativeOffset, DB_LoadAssetField(f.assetType, v, depth + 1).data);
            break;
        case FIELD_ASSET_ARRAY:
        {
            // An inline array of asset fields, each loaded in index order.
            if (v == ZONE_PTR_NULL)
                break;
            const int64_t count = DB_CheckedCount(f, stored, desc.name);
            DB_AlignStreamPos(f.alignment);
            const int cur = DB_CurrentStreamBlock();
            const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * 4);
            void **headers = static_cast<void **>(DB_AllocNative(static_cast<size_t>(count) * sizeof(void *), 8));
            for (int64_t k = 0; k < count; ++k)
                headers[k] = DB_LoadAssetField(
                                 f.assetType, DB_StoredU32(DB_BlockAddress(cur, at + static_cast<uint32_t>(k) * 4)),
                                 depth + 1)
                                 .data;
            DB_StorePointer(native, f.nativeOffset, headers);
            break;
        }
        case FIELD_RECORDS:
            DB_StorePointer(native, f.nativeOffset, DB_LoadRecordArray(f, v, stored, depth));
            break;
        case FIELD_SCR_STRING:
        {
            // Index 0 is an entry like any other; an index past the list is refused.
            const ScrStringId id = DB_ZoneScriptString(DB_StoredU16(stored + f.storedOffset));
            memcpy(native + f.nativeOffset, &id, sizeof(id));
            break;
        }
        case FIELD_ZONE_STAMP:
            native[f.nativeOffset] = static_cast<uint8_t>(DB_StreamZoneIndex());
            break;
        case FIELD_CUSTOM:
            f.custom(f, v, stored, native, depth);
            break;
        case FIELD_EMBEDDED_ASSETS:
            for (int k = 0; k < f.size; ++k)
                DB_StorePointer(native, static_cast<uint16_t>(f.nativeOffset + k * sizeof(void *)),
                                DB_LoadAssetField(f.assetType, DB_StoredU32(stored + f.storedOffset + 4 * k), depth + 1)
                                    .data);
            break;
        case FIELD_EMBEDDED_TEXTS:
            for (int k = 0; k < f.size; ++k)
                DB_StorePointer(native, static_cast<uint16_t>(f.nativeOffset + k * sizeof(void *)),
                                DB_LoadTextField(DB_StoredU32(stored + f.storedOffset + 4 * k)));
            break;
        case FIELD_EMBEDDED_SCR_STRINGS:
            for (int k = 0; k < f.size; ++k)
            {
                const ScrStringId id = DB_ZoneScriptString(DB_StoredU16(stored + f.storedOffset + 2 * k));
                memcpy(native + f.nativeOffset + k * sizeof(id), &id, sizeof(id));
            }
            break;
        case FIELD_SOUND_NAMES:
            for (int k = 0; k < f.size; ++k)
                DB_StorePointer(native, static_cast<uint16_t>(f.nativeOffset + k * sizeof(void *)),
                                DB_LoadSoundName(DB_StoredU32(stored + f.storedOffset + 4 * k)));
            break;
        case FIELD_EFFECT_NAME:
            DB_StorePointer(native, f.nativeOffset, DB_LoadEffectName(v));
            break;
        case FIELD_STATEMENTS:
            DB_LoadStatements(f, stored, reinterpret_cast<UiExpression *>(native + f.nativeOffset));
            break;
        }
    }
    if (desc.ownBlock >= 0)
        DB_LeaveStreamBlock();
}

// ---------------------------------------------------------------------------
// Irregular walks of models and animations

namespace
{
// Bytes per key-frame index of the animation being walked: u16 from
// XANIM_BYTE_FRAME_LIMIT frames on, else bytes. Set as the animation's walk
// begins; valid for that walk only.
int s_animIndexWidth = 1;

void DB_EnterAnim(const FieldDesc &, uint32_t, const uint8_t *stored, uint8_t *, int)
{
    s_animIndexWidth = DB_StoredU16(stored + 14) >= XANIM_BYTE_FRAME_LIMIT ? 2 : 1;
}

// Blend words of a surface: one per vertex blended from one bone, three for
// two bones, five for three, seven for four (2 bytes each).
int64_t DB_SurfaceBlendBytes(const uint8_t *stored)
{
    int64_t size = 0;
    for (int k = 0; k < 4; ++k)
    {
        const int count = static_cast<int16_t>(DB_StoredU16(stored + 16 + 2 * k));
        if (count < 0)
            return -1;
        size += static_cast<int64_t>(2 * (2 * k + 1)) * count;
    }
    return size;
}

// Base translations are stored with a 16-byte stride; the native model keeps
// three floats per bone, as every user of the model reads them.
void DB_LoadBoneTranslations(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int)
{
    bool followed;
    const uint8_t *source = DB_LoadPlainObject(f, v, stored, "XModel", &followed);
    if (!source)
        return;
    const int64_t count = DB_FieldCount(f, stored);
    float *trans = static_cast<float *>(DB_AllocNative(static_cast<size_t>(count) * 3 * sizeof(float), 4));
    for (int64_t k = 0; k < count; ++k)
        memcpy(trans + 3 * k, source + 16 * k, 3 * sizeof(float));
    DB_StorePointer(native, f.nativeOffset, trans);
}

// Reads size bytes at the current position (aligned first) and answers where they lie.
uint8_t *DB_ReadObject(uint64_t size, uint32_t alignment)
{
    DB_AlignStreamPos(alignment);
    return DB_BlockAddress(DB_CurrentStreamBlock(), DB_ReadStream(size));
}

void DB_LoadAnimIndices(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int)
{
    if (v == ZONE_PTR_NULL)
        return;
    const int64_t count = static_cast<int32_t>(DB_StoredU32(stored + 36));
    if (count < 0)
        DB_ZoneCorrupt("XAnim has a count of %lld", static_cast<long long>(count));
    DB_StorePointer(native, f.nativeOffset,
                    DB_ReadObject(static_cast<uint64_t>(count) * s_animIndexWidth, s_animIndexWidth));
}

// Root-motion translation: a 4-byte head {u16 size, u8 small keys, pad}, then
// one vector (size 0) or {mins, sizeVec, frames pointer at 24} followed by
// size + 1 frame indices and the keys (3 bytes each when small, else 6
// aligned to 4).
void DB_LoadDeltaTrans(const FieldDesc &f, uint32_t v, const uint8_t *, uint8_t *native, int)
{
    if (v == ZONE_PTR_NULL)
        return;
    const uint8_t *head = DB_ReadObject(4, 4);
    XAnimDeltaTrans *trans = static_cast<XAnimDeltaTrans *>(DB_AllocNative(sizeof(XAnimDeltaTrans), 8));
    trans->size = DB_StoredU16(head);
    trans->smallTrans = head[2];
    if (trans->size == 0)
    {
        memcpy(trans->mins, DB_ReadObject(12, 1), sizeof(trans->mins));
    }
    else
    {
        const uint8_t *body = DB_ReadObject(28, 1);
        memcpy(trans->mins, body, sizeof(trans->mins));
        memcpy(trans->sizeVec, body + 12, sizeof(trans->sizeVec));
        const uint64_t keys = static_cast<uint64_t>(trans->size) + 1;
        trans->indices = DB_ReadObject(keys * s_animIndexWidth, 1);
        if (DB_StoredU32(body + 24) != ZONE_PTR_NULL)
            trans->frames = trans->smallTrans ? DB_ReadObject(keys * 3, 1) : DB_ReadObject(keys * 6, 4);
    }
    DB_StorePointer(native, f.nativeOffset, trans);
}

// Root-motion rotation: a 4-byte head {u16 size, 2 plain bytes}, then one
// packed rotation (size 0) or a frames pointer followed by size + 1 frame
// indices and the keys (4 bytes each, aligned to 4).
void DB_LoadDeltaQuat(const FieldDesc &f, uint32_t v, const uint8_t *, uint8_t *native, int)
{
    if (v == ZONE_PTR_NULL)
        return;
    const uint8_t *head = DB_ReadObject(4, 4);
    XAnimDeltaQuat *quat = static_cast<XAnimDeltaQuat *>(DB_AllocNative(sizeof(XAnimDeltaQuat), 8));
    quat->size = DB_StoredU16(head);
    if (quat->size == 0)
    {
        memcpy(quat->frame0, DB_ReadObject(4, 1), sizeof(quat->frame0));
    }
    else
    {
        const uint8_t *frames = DB_ReadObject(4, 1);
        const uint64_t keys = static_cast<uint64_t>(quat->size) + 1;
        quat->indices = DB_ReadObject(keys * s_animIndexWidth, 1);
        if (DB_StoredU32(frames) != ZONE_PTR_NULL)
            quat->frames = reinterpret_cast<int16_t(*)[2]>(DB_ReadObject(keys * 4, 4));
    }
    DB_StorePointer(native, f.nativeOffset, quat);
}
} // namespace
// ---------------------------------------------------------------------------
// Irregular walks of materials, technique sets and images

namespace
{
DBRendererHooks s_renderer;

bool DB_LoadForRenderer()
{
    return Dvar_ReadBoolByName("r_loadForRenderer");
}

int64_t DB_PassArgumentCount(const uint8_t *stored)
{
    return static_cast<int64_t>(stored[12]) + stored[13] + stored[14];
}

// Keeps every step-th entry of every step-th row of a square grid, in place.
// Grids that are not square or smaller than 4 x 4 are left as loaded: the
// compaction is defined for square grids only.
void DB_DownsampleWater(MaterialWaterDef *water)
{
    const int M = water->M;
    const int N = water->N;
    if (M != N || M < 4 || !water->H0)
        return;
    const int shift = Dvar_ReadIntByName("r_picmip_water") & 31;
    const int reduced = M >> shift < 4 ? 4 : M >> shift;
    if (reduced == M)
        return;
    const int step = M / reduced;
    WaterComplex *h0 = water->H0;
    int out = 0;
    for (int row = 0; row < reduced; ++row)
    {
        const WaterComplex *source = h0 + static_cast<size_t>(row) * step * N;
        for (int col = 0; col < reduced; ++col)
            h0[out++] = source[col * step];
    }
    water->M = reduced;
    water->N = reduced;
}

// A water set-up that follows inline is down-sampled as soon as its entries
// are read, before its image: the compaction rewrites the entries in place,
// and a text the image names by offset (its name) may lie in them, so it
// must be read from the bytes as they stay. The image's stream is the same
// either way. A set-up named by offset is not walked, so never compacted again.
void DB_DownsampleLoadedWater(const FieldDesc &, uint32_t, const uint8_t *, uint8_t *native, int)
{
    DB_DownsampleWater(reinterpret_cast<MaterialWaterDef *>(native));
}

// A texture entry's pointer: an image asset field, or for a water entry an
// offset pointer to one water set-up.
void DB_LoadTextureDefPointer(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth)
{
    if (stored[7] != MATERIAL_TEXTURE_WATER)
    {
        DB_StorePointer(native, f.nativeOffset, DB_LoadAssetField(ASSET_TYPE_IMAGE, v, depth + 1).data);
        return;
    }
    const FieldDesc water = RecordsField(f.storedOffset, f.nativeOffset, FORM_OFFSET, 4, RECORD_WATER, COUNT_ONE);
    DB_StorePointer(native, f.nativeOffset, DB_LoadRecordArray(water, v, stored, depth));
}

// A technique: its 8-byte head, the passes that follow it directly (read and
// walked first), then its name.
MaterialTechnique *DB_LoadTechnique(uint32_t v, int depth)
{
    if (v == ZONE_PTR_NULL)
        return nullptr;
    if (v != ZONE_PTR_FOLLOWS)
        return static_cast<MaterialTechnique *>(DB_ResolveRecordOffset(v, RECORD_TECHNIQUE));
    DB_AlignStreamPos(4);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(8);
    const uint8_t *head = DB_BlockAddress(block, at);
    const int passCount = DB_StoredU16(head + 6);
    // The passes are placed (and so bounded by the block) before their native copies are made.
    const uint32_t passes = DB_ReadStream(static_cast<uint64_t>(passCount) * 20);
    const size_t size = offsetof(MaterialTechnique, passArray) + static_cast<size_t>(passCount) * sizeof(MaterialPass);
    MaterialTechnique *technique = static_cast<MaterialTechnique *>(DB_AllocNative(size, 8));
    DB_MapObjects(block, at, 1, 8, static_cast<uint32_t>(size), RECORD_TECHNIQUE, technique);
    technique->flags = DB_StoredU16(head + 4);
    technique->passCount = static_cast<uint16_t>(passCount);
    for (int p = 0; p < passCount; ++p)
    {
        MaterialPass *pass = &technique->passArray[p];
        DB_WalkRecord(s_records[RECORD_PASS], block, passes + static_cast<uint32_t>(p) * 20,
                      reinterpret_cast<uint8_t *>(pass), depth + 1);
        if (pass->stateMap && DB_StoredU32(DB_BlockAddress(block, passes + static_cast<uint32_t>(p) * 20)) ==
                                  ZONE_PTR_FOLLOWS &&
            s_renderer.prepareStateMap && DB_LoadForRenderer())
            s_renderer.prepareStateMap(pass);
    }
    technique->name = DB_LoadTextField(DB_StoredU32(head));
    return technique;
}

void DB_LoadTechniques(const FieldDesc &f, uint32_t, const uint8_t *stored, uint8_t *native, int depth)
{
    MaterialTechnique **techniques = reinterpret_cast<MaterialTechnique **>(native + f.nativeOffset);
    for (int t = 0; t < TECHNIQUE_TYPE_COUNT; ++t)
        techniques[t] = DB_LoadTechnique(DB_StoredU32(stored + f.storedOffset + 4 * t), depth + 1);
}

// After a shader's program is read: created when the renderer loads for this
// device and the record was made for it, else null. A refused shader stays
// null and is reported.
void DB_CreateShader(bool pixel, uint8_t *native)
{
    MaterialShaderProgram *shader = reinterpret_cast<MaterialShaderProgram *>(native);
    shader->shader = nullptr;
    if (!DB_LoadForRenderer() || shader->rendererId != Dvar_ReadIntByName("r_rendererInUse") ||
        !s_renderer.createShader || !shader->program)
        return;
    void *created = nullptr;
    if (!s_renderer.createShader(pixel, shader->program, shader->programDwords, &created) || !created)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ERROR, "Could not create %s shader '%s' of zone '%s'.\n",
                              pixel ? "pixel" : "vertex", shader->name ? shader->name : "", DB_StreamZoneName());
        return;
    }
    shader->shader = created;
}

void DB_CreateVertexShader(const FieldDesc &, uint32_t, const uint8_t *, uint8_t *native, int)
{
    DB_CreateShader(false, native);
}

void DB_CreatePixelShader(const FieldDesc &, uint32_t, const uint8_t *, uint8_t *native, int)
{
    DB_CreateShader(true, native);
}

// Literal constants (types 1 and 7) point at four floats; every other type
// keeps its 4 stored bytes in the zeroed union.
void DB_LoadShaderArgumentValue(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int)
{
    const uint16_t type = DB_StoredU16(stored);
    if (type != 1 && type != 7)
    {
        memcpy(native + f.nativeOffset, &v, sizeof(v));
        return;
    }
    const FieldDesc literal = BytesField(f.storedOffset, f.nativeOffset, FORM_OFFSET, 4, 16, COUNT_ONE, 0);
    bool followed;
    DB_StorePointer(native, f.nativeOffset, DB_LoadPlainObject(literal, v, stored, "ShaderArgument", &followed));
}

// The texture field: the image's pixels arrive in a temp bracket of their
// own and live only until the renderer has made the texture; an alias slot
// passes the texture on to later images of the zone.
void DB_LoadImageTexture(const FieldDesc &f, uint32_t v, const uint8_t *, uint8_t *native, int)
{
    TextureImage *image = reinterpret_cast<TextureImage *>(native);
    image->texture = nullptr;
    image->sharesTexture = v != ZONE_PTR_NULL && v != ZONE_PTR_FOLLOWS && v != ZONE_PTR_ALIAS;
    if (v == ZONE_PTR_NULL)
        return;
    DB_EnterStreamBlock(ZONE_BLOCK_TEMP);
    if (v == ZONE_PTR_FOLLOWS || v == ZONE_PTR_ALIAS)
    {
        DB_AlignStreamPos(4);
        const uint32_t slot = v == ZONE_PTR_ALIAS ? DB_ReserveAliasSlot(ZONE_ALIAS_TEXTURE) : 0;
        LoadedImageData head;
        memcpy(&head, DB_ReadObject(sizeof(head), 1), sizeof(head));
        const uint8_t *pixels = DB_ReadObject(head.dataSize, 1);
        if (s_renderer.createImage && DB_LoadForRenderer())
            image->texture = s_renderer.createImage(image, &head, pixels);
        if (slot)
            DB_FillAliasSlot(slot, image->texture);
    }
    else
    {
        image->texture = DB_ResolveAliasOffset(v, ZONE_ALIAS_TEXTURE);
    }
    DB_LeaveStreamBlock();
    (void)f;
}
} // namespace

// ---------------------------------------------------------------------------
// Irregular walks of sounds

namespace
{
// A sound file's target: the loaded sound asset of a loaded file, else the
// two texts of a file opened by name.
void DB_LoadSoundFileTarget(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth)
{
    SoundFile *file = reinterpret_cast<SoundFile *>(native);
    if (stored[0] == SND_FILE_LOADED)
    {
        file->u.loadSnd = static_cast<LoadedSound *>(DB_LoadAssetField(ASSET_TYPE_LOADED_SOUND, v, depth + 1).data);
        return;
    }
    file->u.streamSnd.dir = DB_LoadTextField(v);
    file->u.streamSnd.name = DB_LoadTextField(DB_StoredU32(stored + f.storedOffset + 4));
}

// The samples: read into a temp bracket of their own and handed to the sound
// system, which points the info at its copy; an alias slot passes that copy
// on to later sounds of the zone.
void DB_LoadSoundData(const FieldDesc &, uint32_t v, const uint8_t *stored, uint8_t *native, int)
{
    SoundInfo *info = &reinterpret_cast<LoadedSound *>(native)->info;
    info->data = info->dataMiddle = info->dataEnd = nullptr;
    if (v == ZONE_PTR_NULL)
        return;
    DB_EnterStreamBlock(ZONE_BLOCK_TEMP);
    if (v == ZONE_PTR_FOLLOWS || v == ZONE_PTR_ALIAS)
    {
        const uint32_t slot = v == ZONE_PTR_ALIAS ? DB_ReserveAliasSlot(ZONE_ALIAS_SOUND) : 0;
        const int64_t length = static_cast<int32_t>(DB_StoredU32(stored + 12));
        if (length < 0)
            DB_ZoneCorrupt("LoadedSound has a data length of %lld", static_cast<long long>(length));
        const uint8_t *samples = DB_ReadObject(static_cast<uint64_t>(length), 1);
        // The temp block is rewound after this bracket: the sound system gets
        // a copy that lives with the zone.
        void *kept = DB_AllocNative(static_cast<size_t>(length), 16);
        memcpy(kept, samples, static_cast<size_t>(length));
        SND_StoreLoadedSoundData(info, kept);
        if (slot)
            DB_FillAliasSlot(slot, info->dataEnd, static_cast<uint64_t>(info->dataLength));
    }
    else
    {
        // The sound reads its own data length from the samples it shares.
        uint64_t shared;
        void *data = DB_ResolveAliasOffset(v, ZONE_ALIAS_SOUND, -1, &shared);
        if (info->dataLength < 0 || static_cast<uint64_t>(info->dataLength) > shared)
            DB_ZoneCorrupt("LoadedSound has a data length of %d for the %llu bytes it shares", info->dataLength,
                           static_cast<unsigned long long>(shared));
        info->data = info->dataMiddle = info->dataEnd = data;
    }
    DB_LeaveStreamBlock();
}
} // namespace

// ---------------------------------------------------------------------------
// Irregular walks of the collision map

namespace
{
// Walkable-edge bits: ((triCount x 3 + 31) >> 3) & ~3 bytes, the shift
// arithmetic; a count that makes it negative is refused.
int64_t DB_WalkableEdgeBytes(const uint8_t *stored)
{
    const int32_t triCount = static_cast<int32_t>(DB_StoredU32(stored + 96));
    const int64_t bits = static_cast<int64_t>(triCount) * 3 + 31;
    return (bits >> 3) & ~static_cast<int64_t>(3);
}

// A leaf node's brushes: leafBrushCount u16 indices named by an offset; an
// inner node's 4 bytes are its split distance, kept bit for bit.
void DB_LoadLeafBrushes(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int)
{
    const int16_t count = static_cast<int16_t>(DB_StoredU16(stored + 2));
    if (count <= 0 || v == ZONE_PTR_NULL)
    {
        memcpy(native + f.nativeOffset, &v, sizeof(v));
        return;
    }
    const FieldDesc brushes = BytesField(f.storedOffset, f.nativeOffset, FORM_OFFSET, 2, 2, COUNT_I16, 2);
    bool followed;
    DB_StorePointer(native, f.nativeOffset, DB_LoadPlainObject(brushes, v, stored, "LeafBrushNode", &followed));
}
// Node-tree branches: a leaf's node indices, or the two children, each an
// offset field to one tree walked completely before the next.
void DB_LoadMapNodeTreeBranches(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth)
{
    MapNodeTree *tree = reinterpret_cast<MapNodeTree *>(native);
    if (static_cast<int32_t>(DB_StoredU32(stored)) < 0)
    {
        tree->u.leaf.nodeCount = static_cast<int32_t>(v);
        const FieldDesc nodes = BytesField(12, 0, FORM_INLINE, 2, 2, COUNT_I32, 8);
        bool followed;
        tree->u.leaf.nodes = reinterpret_cast<uint16_t *>(
            DB_LoadPlainObject(nodes, DB_StoredU32(stored + 12), stored, "MapNodeTree", &followed));
        return;
    }
    for (int k = 0; k < 2; ++k)
    {
        const FieldDesc child =
            RecordsField(static_cast<uint16_t>(f.storedOffset + 4 * k), 0, FORM_OFFSET, 4, RECORD_MAP_NODE_TREE, COUNT_ONE);
        tree->u.child[k] = static_cast<MapNodeTree *>(
            DB_LoadRecordArray(child, DB_StoredU32(stored + f.storedOffset + 4 * k), stored, depth));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Irregular walks of effects and weapons

namespace
{
int64_t DB_EffectElemCount(const uint8_t *stored)
{
    int64_t total = 0;
    for (int k = 0; k < 3; ++k)
    {
        const int32_t count = static_cast<int32_t>(DB_StoredU32(stored + 16 + 4 * k));
        if (count < 0)
            return -1;
        total += count;
    }
    return total;
}

int64_t DB_VelSampleCount(const uint8_t *stored)
{
    return static_cast<int64_t>(stored[178]) + 1;
}

int64_t DB_VisSampleCount(const uint8_t *stored)
{
    return static_cast<int64_t>(stored[179]) + 1;
}

// One 4-byte visual of an element of that type.
FxElemVisuals DB_LoadElemVisual(int type, uint32_t v, int depth)
{
    FxElemVisuals visual{};
    switch (type)
    {
    case FX_ELEM_TYPE_MODEL:
        visual.model = static_cast<XModel *>(DB_LoadAssetField(ASSET_TYPE_XMODEL, v, depth + 1).data);
        break;
    case FX_ELEM_TYPE_OMNI_LIGHT:
    case FX_ELEM_TYPE_SPOT_LIGHT:
        memcpy(&visual, &v, sizeof(v));
        break;
    case FX_ELEM_TYPE_SOUND:
        visual.soundName = DB_LoadTextField(v);
        break;
    case FX_ELEM_TYPE_RUNNER:
        visual.effectDef = static_cast<const FxEffectDef *>(DB_LoadEffectName(v));
        break;
    default:
        visual.material = static_cast<Material *>(DB_LoadAssetField(ASSET_TYPE_MATERIAL, v, depth + 1).data);
        break;
    }
    return visual;
}

// Decals point at their material pairs; one other visual lies in place; two
// and more are an inline array of visuals.
void DB_LoadElemVisuals(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth)
{
    FxElemDefVisuals *visuals = reinterpret_cast<FxElemDefVisuals *>(native + f.nativeOffset);
    const int type = stored[176];
    const int count = stored[177];
    if (type == FX_ELEM_TYPE_DECAL)
    {
        const FieldDesc marks = RecordsField(f.storedOffset, 0, FORM_INLINE, 4, RECORD_FX_MARK_VISUALS, COUNT_U8, 177);
        visuals->markArray = static_cast<FxElemMarkVisuals *>(DB_LoadRecordArray(marks, v, stored, depth));
        return;
    }
    if (count < 2)
    {
        visuals->instance = DB_LoadElemVisual(type, v, depth);
        return;
    }
    if (v == ZONE_PTR_NULL)
        return;
    DB_AlignStreamPos(4);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * 4);
    FxElemVisuals *array = static_cast<FxElemVisuals *>(DB_AllocNative(count * sizeof(FxElemVisuals), 8));
    for (int k = 0; k < count; ++k)
        array[k] = DB_LoadElemVisual(type, DB_StoredU32(DB_BlockAddress(block, at + 4 * k)), depth);
    visuals->array = array;
}

// The weapon file's plain fields, one native run from the first integer key
// to the last enumeration, lie in the stored record's bytes that no pointer
// field takes, in offset order.
constexpr int WEAPON_STORED_SIZE = 2168;
constexpr size_t WEAPON_PLAIN_BEGIN = offsetof(WeaponDef, reticleCenterSize);
constexpr size_t WEAPON_PLAIN_END = offsetof(WeaponDef, dpadIconRatio) + sizeof(int);
static_assert(offsetof(WeaponDef, bounceSound) >= WEAPON_PLAIN_END, "the plain fields form one run");

// Stored bytes each pointer field of the weapon takes.
int DB_StoredFieldBytes(const FieldDesc &f)
{
    switch (f.kind)
    {
    case FIELD_PLAIN:
        return f.size;
    case FIELD_EMBEDDED_ASSETS:
    case FIELD_EMBEDDED_TEXTS:
    case FIELD_SOUND_NAMES:
        return 4 * f.size;
    case FIELD_EMBEDDED_SCR_STRINGS:
        return 2 * f.size;
    default:
        return 4;
    }
}

struct WeaponPlainMap
{
    uint16_t storedOffsets[(WEAPON_PLAIN_END - WEAPON_PLAIN_BEGIN) / 4];
    WeaponPlainMap()
    {
        bool taken[WEAPON_STORED_SIZE] = {};
        for (const FieldDesc &f : s_weaponFields)
        {
            if (f.kind == FIELD_CUSTOM && f.nativeOffset == 0)
                continue; // this walk itself
            for (int b = 0; b < DB_StoredFieldBytes(f); ++b)
                taken[f.storedOffset + b] = true;
        }
        size_t next = 0;
        for (int at = 0; at + 4 <= WEAPON_STORED_SIZE && next < sizeof(storedOffsets) / sizeof(storedOffsets[0]);
             at += 4)
        {
            if (!taken[at])
                storedOffsets[next++] = static_cast<uint16_t>(at);
        }
    }
};

void DB_LoadWeaponPlainFields(const FieldDesc &, uint32_t, const uint8_t *stored, uint8_t *native, int)
{
    static const WeaponPlainMap map;
    for (size_t k = 0; k < sizeof(map.storedOffsets) / sizeof(map.storedOffsets[0]); ++k)
        memcpy(native + WEAPON_PLAIN_BEGIN + 4 * k, stored + map.storedOffsets[k], 4);
}

// The bounce sounds: an offset field of 29 name references, read whole, then
// each reference loaded in index order.
void DB_LoadBounceSounds(const FieldDesc &f, uint32_t v, const uint8_t *, uint8_t *native, int)
{
    SoundAliasList **sounds = nullptr;
    if (v == ZONE_PTR_FOLLOWS)
    {
        DB_AlignStreamPos(4);
        const int block = DB_CurrentStreamBlock();
        const uint32_t at = DB_ReadStream(SURF_TYPE_COUNT * 4);
        sounds = static_cast<SoundAliasList **>(DB_AllocNative(SURF_TYPE_COUNT * sizeof(SoundAliasList *), 8));
        DB_MapObjects(block, at, 1, SURF_TYPE_COUNT * 4, SURF_TYPE_COUNT * sizeof(SoundAliasList *),
                      RECORD_BOUNCE_SOUNDS, sounds);
        for (int k = 0; k < SURF_TYPE_COUNT; ++k)
            sounds[k] = DB_LoadSoundName(DB_StoredU32(DB_BlockAddress(block, at + 4 * k)));
    }
    else if (v != ZONE_PTR_NULL)
    {
        sounds = static_cast<SoundAliasList **>(DB_ResolveRecordOffset(v, RECORD_BOUNCE_SOUNDS));
    }
    DB_StorePointer(native, f.nativeOffset, sounds);
}
} // namespace

// ---------------------------------------------------------------------------
// Irregular walks of menus

namespace
{
// A key-handler chain: each handler followed by its text, then the next.
void DB_LoadKeyHandlers(const FieldDesc &f, uint32_t v, const uint8_t *, uint8_t *native, int)
{
    ItemKeyAction **link = reinterpret_cast<ItemKeyAction **>(native + f.nativeOffset);
    while (v != ZONE_PTR_NULL)
    {
        DB_AlignStreamPos(4);
        const int block = DB_CurrentStreamBlock();
        const uint8_t *handler = DB_BlockAddress(block, DB_ReadStream(12));
        ItemKeyAction *action = static_cast<ItemKeyAction *>(DB_AllocNative(sizeof(ItemKeyAction), 8));
        action->key = static_cast<int32_t>(DB_StoredU32(handler));
        action->action = DB_LoadTextField(DB_StoredU32(handler + 4));
        *link = action;
        link = &action->next;
        v = DB_StoredU32(handler + 8);
    }
}

// The items: itemCount inline entry pointers, each inline to one item walked
// completely before the next.
void DB_LoadMenuItems(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth)
{
    if (v == ZONE_PTR_NULL)
        return;
    const int64_t count = static_cast<int32_t>(DB_StoredU32(stored + 164));
    if (count < 0)
        DB_ZoneCorrupt("MenuDef has an item count of %lld", static_cast<long long>(count));
    DB_AlignStreamPos(4);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * 4);
    ItemDef **items = static_cast<ItemDef **>(DB_AllocNative(static_cast<size_t>(count) * sizeof(ItemDef *), 8));
    const RecordDesc &desc = s_records[RECORD_ITEM];
    for (int64_t k = 0; k < count; ++k)
    {
        if (DB_StoredU32(DB_BlockAddress(block, at + static_cast<uint32_t>(k) * 4)) == ZONE_PTR_NULL)
            continue;
        DB_AlignStreamPos(4);
        const uint32_t itemAt = DB_ReadStream(desc.storedSize);
        items[k] = static_cast<ItemDef *>(DB_AllocNative(desc.nativeSize, 16));
        DB_WalkRecord(desc, block, itemAt, reinterpret_cast<uint8_t *>(items[k]), depth + 1);
    }
    DB_StorePointer(native, f.nativeOffset, items);
}

bool DB_IsEditFieldType(int type)
{
    switch (type)
    {
    case ITEM_TYPE_TEXT:
    case ITEM_TYPE_EDITFIELD:
    case ITEM_TYPE_NUMERICFIELD:
    case ITEM_TYPE_SLIDER:
    case ITEM_TYPE_YESNO:
    case ITEM_TYPE_BIND:
    case ITEM_TYPE_VALIDFILEFIELD:
    case ITEM_TYPE_DECIMALFIELD:
    case ITEM_TYPE_UPREDITFIELD:
        return true;
    default:
        return false;
    }
}

// The type data by item type; types without data keep the stored value.
void DB_LoadItemTypeData(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int depth)
{
    ItemTypeData *data = reinterpret_cast<ItemTypeData *>(native + f.nativeOffset);
    const int type = static_cast<int32_t>(DB_StoredU32(stored + 180));
    if (DB_IsEditFieldType(type))
    {
        const FieldDesc edit = BytesField(f.storedOffset, 0, FORM_INLINE, 4, sizeof(ItemEditFieldDef), COUNT_ONE, 0);
        bool followed;
        data->editField = reinterpret_cast<ItemEditFieldDef *>(DB_LoadPlainObject(edit, v, stored, "ItemDef", &followed));
    }
    else if (type == ITEM_TYPE_LISTBOX || type == ITEM_TYPE_MULTI)
    {
        const FieldDesc record = RecordsField(f.storedOffset, 0, FORM_INLINE, 4,
                                              type == ITEM_TYPE_LISTBOX ? RECORD_LIST_BOX : RECORD_MULTI, COUNT_ONE);
        data->data = DB_LoadRecordArray(record, v, stored, depth);
    }
    else if (type == ITEM_TYPE_DVARENUM)
    {
        data->enumDvarName = DB_LoadTextField(v);
    }
    else
    {
        data->stored = v;
    }
}
static_assert(sizeof(ItemEditFieldDef) == 32, "edit fields are used where they lie");
} // namespace

// ---------------------------------------------------------------------------
// Irregular walks of the drawing world

namespace
{
int32_t DB_WorldCount(const uint8_t *stored, int at)
{
    return static_cast<int32_t>(DB_StoredU32(stored + at));
}

// Rows of the light grid along its row axis; an axis past z or bounds that
// run backwards are refused.
int64_t DB_LightGridRowCount(const uint8_t *stored)
{
    const uint32_t rowAxis = DB_StoredU32(stored + 292);
    if (rowAxis > 2)
        DB_ZoneCorrupt("the light grid's row axis is %u", rowAxis);
    for (int axis = 0; axis < 3; ++axis)
    {
        const uint16_t mins = DB_StoredU16(stored + 280 + 2 * axis);
        const uint16_t maxs = DB_StoredU16(stored + 286 + 2 * axis);
        if (maxs < mins)
            DB_ZoneCorrupt("the light grid's maxs %u lie below its mins %u on axis %d", maxs, mins, axis);
    }
    return static_cast<int64_t>(DB_StoredU16(stored + 286 + 2 * rowAxis)) - DB_StoredU16(stored + 280 + 2 * rowAxis) +
           1;
}

// Cell caster bits: ((n + 31) >> 5) x n words of 4 bytes.
int64_t DB_WorldCasterBitBytes(const uint8_t *stored)
{
    const int64_t cells = DB_WorldCount(stored, 240);
    if (cells < 0)
        return -1;
    return ((cells + 31) >> 5) * cells * 4;
}

// Non-sun primary lights: count(220) - count(216).
int64_t DB_WorldShadowLights(const uint8_t *stored)
{
    return static_cast<int64_t>(DB_WorldCount(stored, 220)) - DB_WorldCount(stored, 216);
}

int64_t DB_WorldShadowEntities(const uint8_t *stored, int countAt)
{
    const int64_t lights = DB_WorldShadowLights(stored);
    const int64_t entities = DB_WorldCount(stored, countAt);
    return lights < 0 || entities < 0 ? -1 : lights * entities;
}

int64_t DB_WorldShadowModelWords(const uint8_t *stored)
{
    return DB_WorldShadowEntities(stored, 692);
}

int64_t DB_WorldShadowBrushWords(const uint8_t *stored)
{
    return DB_WorldShadowEntities(stored, 696);
}

int64_t DB_WorldSortedSurfCount(const uint8_t *stored)
{
    const int64_t a = DB_WorldCount(stored, 584);
    const int64_t b = DB_WorldCount(stored, 588);
    return a < 0 || b < 0 ? -1 : a + b;
}

// Vertex data and its vertex buffer: the data stays where it lies; the
// renderer copies it into a buffer of its own when it loads for this device.
void DB_LoadWorldVertexData(uint32_t v, uint8_t *native, uint16_t dataOffset, uint16_t bufferOffset, uint64_t size,
                            uint32_t alignment)
{
    uint8_t *data = nullptr;
    void *buffer = nullptr;
    if (v != ZONE_PTR_NULL)
    {
        data = DB_ReadObject(size, alignment);
        if (s_renderer.createVertexBuffer && DB_LoadForRenderer())
            buffer = s_renderer.createVertexBuffer(data, static_cast<uint32_t>(size));
    }
    DB_StorePointer(native, dataOffset, data);
    DB_StorePointer(native, bufferOffset, buffer);
}

void DB_LoadWorldVertices(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int)
{
    DB_LoadWorldVertexData(v, native, f.nativeOffset, offsetof(GfxWorld, vertexBuffer),
                           static_cast<uint64_t>(DB_StoredU32(stored + 48)) * 44, 4);
}

void DB_LoadWorldLayerData(const FieldDesc &f, uint32_t v, const uint8_t *stored, uint8_t *native, int)
{
    DB_LoadWorldVertexData(v, native, f.nativeOffset, offsetof(GfxWorld, layerVertexBuffer),
                           DB_StoredU32(stored + 60), 1);
}
} // namespace

void DB_SetRendererHooks(const DBRendererHooks *hooks)
{
    s_renderer = hooks ? *hooks : DBRendererHooks{};
}

// ---------------------------------------------------------------------------
// Registration and unload hooks of the renderer's, sound's and world kinds

void DB_TechniqueSetLoaded(MaterialTechniqueSet *set)
{
    Material_RemapTechniqueSetForShaderModel(set);
    if (Dvar_ReadBoolByName("r_preloadShaders"))
        Material_QueueTechniqueSetWarmup(set);
}

static void DB_ReleaseShader(MaterialShaderProgram *shader)
{
    // Techniques and passes of a zone share their shader records: the first
    // release clears the object, so it is given back once.
    if (!shader || !shader->shader)
        return;
    if (s_renderer.releaseShader)
        s_renderer.releaseShader(shader->shader);
    shader->shader = nullptr;
}

static void DB_ReleaseTechniqueSetShaders(MaterialTechniqueSet *set)
{
    for (MaterialTechnique *technique : set->techniques)
    {
        for (int p = 0; technique && p < technique->passCount; ++p)
        {
            DB_ReleaseShader(technique->passArray[p].vertexShader);
            DB_ReleaseShader(technique->passArray[p].pixelShader);
        }
    }
}

// Memory categories the texture-memory totals leave out: "misc", "debug" and
// the lightmaps.
static bool DB_ImageCountsTextureMemory(const TextureImage *image)
{
    return image->category > 1 && image->category != 4;
}

static void DB_ReleaseImage(TextureImage *image)
{
    if (DB_ImageCountsTextureMemory(image))
    {
        for (int column = 0; column < R_TEXTURE_MEMORY_COLUMNS; ++column)
            R_AccountTextureMemory(column, -static_cast<int64_t>(image->cardMemory[column]));
    }
    if (image->texture && !image->sharesTexture && s_renderer.releaseTexture)
        s_renderer.releaseTexture(image->texture);
    image->texture = nullptr;
    image->sharesTexture = 0;
    image->cardMemory[0] = image->cardMemory[1] = 0;
}

const char *DB_UnloadAssetRecord(int type, AssetHeader header)
{
    if (!header.data)
        return nullptr;
    switch (type)
    {
    case ASSET_TYPE_TECHNIQUE_SET:
        DB_ReleaseTechniqueSetShaders(header.techniqueSet);
        return nullptr;
    case ASSET_TYPE_IMAGE:
        DB_ReleaseImage(header.image);
        return nullptr;
    case ASSET_TYPE_LOADED_SOUND:
    {
        // The samples live with the zone; nothing may point at them after it.
        SoundInfo *info = &header.loadedSound->info;
        info->data = info->dataMiddle = info->dataEnd = nullptr;
        return nullptr;
    }
    case ASSET_TYPE_CLIPMAP:
    case ASSET_TYPE_CLIPMAP_PVS:
        // The collision world is a copy of the record it was loaded from:
        // while it is in use its arrays are the zone's.
        if (cm.isInUse && cm.name && cm.name == static_cast<const CollisionMap *>(header.data)->name)
            return "Cannot unload collision while it is in use";
        return nullptr;
    case ASSET_TYPE_COMWORLD:
        if (static_cast<const CommonMapData *>(header.data)->isInUse)
            return "Cannot unload world while it is in use";
        return nullptr;
    case ASSET_TYPE_GFXWORLD:
        if (R_WorldInUse())
            return "Cannot unload bsp while it is in use";
        return nullptr;
    default:
        return nullptr;
    }
}

// The registry files assets by name: a record without one cannot be registered.
static AssetHeader DB_RegisterRecord(int type, const RecordDesc &desc, uint8_t *native)
{
    const char *name;
    memcpy(&name, native + desc.nameOffset, sizeof(name));
    if (!name)
        DB_ZoneCorrupt("a %s without a name", desc.name);
    AssetHeader header;
    header.data = native;
    return DB_RegisterLoadedAsset(type, header);
}

// The menu's loaded hook: the loaded menu's items point at the registered
// menu, the record that lasts.
static void DB_LinkMenuItems(const MenuDef *loaded, MenuDef *registered)
{
    for (int k = 0; loaded->items && k < loaded->itemCount; ++k)
    {
        if (loaded->items[k])
            loaded->items[k]->parent = registered;
    }
}

// A zone animation's track index lives with the zone's records.
static void *DB_AllocAnimationIndex(int size)
{
    return DB_AllocNative(static_cast<size_t>(size), 16);
}

// The fault of a weapon whose accuracy graph counts name knots that its
// graphs do not hold (a null array, or a negative count), or null.
static const char *DB_CheckWeaponGraphs(const WeaponDef *weapon)
{
    for (int g = 0; g < 2; ++g)
    {
        if (weapon->accuracyGraphKnotCount[g] < 0)
            return "has an accuracy graph of a negative knot count";
        if (weapon->accuracyGraphKnotCount[g] && (!weapon->accuracyGraphKnots[g] || !weapon->baseAccuracyGraphKnots[g]))
            return "counts accuracy graph knots it does not hold";
    }
    return nullptr;
}

// A copy of a zone text in the zone's own memory, for a text the loader
// changes: a stored text may be shared by offset with other records.
static const char *DB_CopyZoneText(const char *text)
{
    if (!text)
        return nullptr;
    const size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(DB_AllocNative(size, 1));
    memcpy(copy, text, size);
    return copy;
}

// Run-time state a record carries in from the zone is set here, before the
// registry copies the record: a zone cannot mark its world as in use (which
// would make its unload fatal), and a set's warmed byte is clear in what the
// registry links, also when the link is deferred. Texts are ended, models,
// animations and weapons checked, and a weapon's derived rates set, before
// anything reads them.
static void DB_PrepareLoadedRecord(int type, uint8_t *native)
{
    // The texts are read as strings: whatever a zone put in their last byte,
    // they end there.
    if (type == ASSET_TYPE_RAWFILE)
    {
        // length + 1 bytes, the last the terminator's.
        RawFile *raw = reinterpret_cast<RawFile *>(native);
        if (raw->buffer && raw->len >= 0)
            const_cast<char *>(raw->buffer)[raw->len] = 0;
    }
    else if (type == ASSET_TYPE_MAP_ENTS)
    {
        // numEntityChars bytes with the terminator; none is no text at all.
        MapEntityString *ents = reinterpret_cast<MapEntityString *>(native);
        if (ents->entityString && ents->numEntityChars > 0)
            const_cast<char *>(ents->entityString)[ents->numEntityChars - 1] = 0;
        else if (ents->entityString)
            ents->entityString = "";
    }
    else if (type == ASSET_TYPE_XMODEL)
    {
        // The file loader checks what the skeleton and trace code index by;
        // a zone's model is checked here.
        const XModel *model = reinterpret_cast<const XModel *>(native);
        if (const char *fault = XModel_CheckRecord(model))
            DB_ZoneCorrupt("xmodel '%s' %s", model->name ? model->name : "", fault);
    }
    else if (type == ASSET_TYPE_XANIMPARTS)
    {
        // Checked as the model is; it then has the track index the file
        // loader gives its animations, which the evaluation reads by.
        XAnim *anim = reinterpret_cast<XAnim *>(native);
        if (const char *fault = XAnim_CheckRecord(anim, DB_AllocAnimationIndex))
            DB_ZoneCorrupt("xanim '%s' %s", anim->name ? anim->name : "", fault);
    }
    else if (type == ASSET_TYPE_WEAPON)
    {
        // A graph is read by its count; the texts are refused and the pool
        // names lowered as a weapon file's are.
        WeaponDef *weapon = reinterpret_cast<WeaponDef *>(native);
        const char *name = weapon->internalName ? weapon->internalName : "";
        if (const char *fault = DB_CheckWeaponGraphs(weapon))
            DB_ZoneCorrupt("weapon '%s' %s", name, fault);
        if (const char *text = BG_FindUnsafeWeaponText(weapon))
            DB_ZoneCorrupt("weapon '%s' has a '\"' or ';' in its %s", name, text);
        BG_SetAdsTransitionRates(weapon);
        weapon->ammoName = DB_CopyZoneText(weapon->ammoName);
        weapon->clipName = DB_CopyZoneText(weapon->clipName);
        BG_LowerPoolNames(weapon);
    }
    else if (type == ASSET_TYPE_COMWORLD)
        reinterpret_cast<CommonMapData *>(native)->isInUse = 0;
    else if (type == ASSET_TYPE_TECHNIQUE_SET && Dvar_ReadBoolByName("r_preloadShaders"))
        reinterpret_cast<MaterialTechniqueSet *>(native)->preloaded = 0;
}

// Types this build has no records for.
[[noreturn]] static void DB_RefuseAssetType(int type)
{
    if (type < 0 || type >= ASSET_TYPE_COUNT)
        DB_ZoneCorrupt("asset type %d does not exist", type);
    DB_ZoneCorrupt("asset type '%s' cannot be loaded by this build", DB_AssetTypeName(type));
}

// Both collision-map kinds register as the multiplayer one.
static int DB_RegisteredAssetType(int type)
{
    return type == ASSET_TYPE_CLIPMAP ? ASSET_TYPE_CLIPMAP_PVS : type;
}

// An asset field: the record is read in a temp bracket (the registry copies it
// into its pool), or the field names an alias slot filled earlier.
static AssetHeader DB_LoadAssetField(int type, uint32_t stored, int depth)
{
    AssetHeader header{};
    if (stored == ZONE_PTR_NULL)
        return header;
    if (type < 0 || type >= ASSET_TYPE_COUNT || s_assetLoaders[type].record < 0)
        DB_RefuseAssetType(type);
    const RecordDesc &desc = s_records[s_assetLoaders[type].record];

    DB_EnterStreamBlock(ZONE_BLOCK_TEMP);
    if (stored == ZONE_PTR_FOLLOWS || stored == ZONE_PTR_ALIAS)
    {
        DB_AlignStreamPos(4);
        uint32_t slot = 0;
        const bool aliased = stored == ZONE_PTR_ALIAS;
        if (aliased)
            slot = DB_ReserveAliasSlot(ZONE_ALIAS_ASSET, DB_RegisteredAssetType(type));
        const uint32_t at = DB_ReadStream(desc.storedSize);
        // The registry copies a pooled kind's record out of the scratch
        // memory; the other kinds keep the loader's record, which then lives
        // with the zone.
        uint8_t *native = static_cast<uint8_t *>(DB_AssetTypeHasRecords(type) ? DB_AllocNativeTemp(desc.nativeSize)
                                                                              : DB_AllocNative(desc.nativeSize, 16));
        DB_WalkRecord(desc, ZONE_BLOCK_TEMP, at, native, depth);
        DB_PrepareLoadedRecord(type, native);
        header = DB_RegisterRecord(DB_RegisteredAssetType(type), desc, native);
        if (type == ASSET_TYPE_MENU)
            DB_LinkMenuItems(reinterpret_cast<const MenuDef *>(native), static_cast<MenuDef *>(header.data));
        else if (type == ASSET_TYPE_TECHNIQUE_SET)
            DB_TechniqueSetLoaded(header.techniqueSet);
        if (aliased)
            DB_FillAliasSlot(slot, header.data);
    }
    else
    {
        header.data = DB_ResolveAliasOffset(stored, ZONE_ALIAS_ASSET, DB_RegisteredAssetType(type));
    }
    DB_LeaveStreamBlock();
    return header;
}

// String tables load in the block of the asset array, without a temp bracket,
// and are referred to by plain offsets (they have no alias form).
static AssetHeader DB_LoadStringTableEntry(uint32_t stored)
{
    AssetHeader header{};
    if (stored == ZONE_PTR_NULL)
        return header;
    if (stored != ZONE_PTR_FOLLOWS)
    {
        header.data = DB_ResolveRecordOffset(stored, RECORD_STRINGTABLE);
        return header;
    }
    const RecordDesc &desc = s_records[RECORD_STRINGTABLE];
    DB_AlignStreamPos(4);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(desc.storedSize);
    uint8_t *native = static_cast<uint8_t *>(DB_AllocNative(desc.nativeSize, alignof(StringTable)));
    DB_WalkRecord(desc, block, at, native, 0);
    header = DB_RegisterRecord(ASSET_TYPE_STRINGTABLE, desc, native);
    DB_MapObjects(block, at, 1, desc.storedSize, desc.nativeSize, RECORD_STRINGTABLE, header.data);
    return header;
}

bool DB_AssetTypeHasLoader(int type)
{
    return type >= 0 && type < ASSET_TYPE_COUNT && s_assetLoaders[type].record >= 0;
}

void DB_LoadAssetByType(ZoneAsset *asset)
{
    const int type = asset->type;
    if (type >= 0 && type < ASSET_TYPE_COUNT && s_assetLoaders[type].hasNoLoader)
        return; // left as stored; nothing consumed
    if (type == ASSET_TYPE_STRINGTABLE)
    {
        asset->header = DB_LoadStringTableEntry(asset->stored);
        return;
    }
    asset->header = DB_LoadAssetField(type, asset->stored, 0);
}

// ---------------------------------------------------------------------------
// Mark walk

static void DB_SetEntryUsed(AssetEntry *entry)
{
    std::atomic_ref<uint8_t>(entry->inUse).store(1, std::memory_order_relaxed);
}

// The asset mark of a sub-asset: the entry registered under its name, when it
// still holds that record.
static void DB_MarkSubAsset(int type, const void *record)
{
    if (!record)
        return;
    AssetHeader header;
    header.data = const_cast<void *>(record);
    AssetEntry *entry = DB_FindAssetEntry(type, DB_AssetName(type, header));
    if (entry && entry->header.data == record)
        DB_SetEntryUsed(entry);
}

// The string mark: an asset-user reference, added once per string.
static void DB_MarkScriptStrings(const ScrStringId *ids, int count, size_t stride)
{
    if (!ids)
        return;
    const uint8_t *at = reinterpret_cast<const uint8_t *>(ids);
    for (int k = 0; k < count; ++k)
    {
        ScrStringId id;
        memcpy(&id, at + static_cast<size_t>(k) * stride, sizeof(id));
        if (id)
            Scr_AddStringUser(SCR_STRING_USER_ASSETS, id);
    }
}

// A material's marks: its technique set and the image of each texture entry
// (a water entry's image for water).
static void DB_MarkMaterialReferences(const Material *material)
{
    DB_MarkSubAsset(ASSET_TYPE_TECHNIQUE_SET, material->techniqueSet);
    if (!material->textureTable)
        return;
    for (int k = 0; k < material->textureCount; ++k)
    {
        const MaterialTextureDef &def = material->textureTable[k];
        if (def.semantic == MATERIAL_TEXTURE_WATER)
            DB_MarkSubAsset(ASSET_TYPE_IMAGE, def.u.water ? def.u.water->image : nullptr);
        else
            DB_MarkSubAsset(ASSET_TYPE_IMAGE, def.u.image);
    }
}

static void DB_MarkMaterial(const Material *material)
{
    if (!material)
        return;
    DB_MarkSubAsset(ASSET_TYPE_MATERIAL, material);
    DB_MarkMaterialReferences(material);
}

// A model's marks: its bone names, its surface materials and its preset.
static void DB_MarkModelReferences(const XModel *model)
{
    DB_MarkScriptStrings(model->boneNames, model->numBones, sizeof(ScrStringId));
    if (model->materialHandles)
    {
        for (int k = 0; k < model->numsurfs; ++k)
            DB_MarkMaterial(model->materialHandles[k]);
    }
    DB_MarkSubAsset(ASSET_TYPE_PHYSPRESET, model->physPreset);
}

static void DB_MarkModel(const XModel *model)
{
    if (!model)
        return;
    DB_MarkSubAsset(ASSET_TYPE_XMODEL, model);
    DB_MarkModelReferences(model);
}

// An alias list's marks: the loaded sounds and curves of its aliases.
static void DB_MarkSoundReferences(const SoundAliasList *list)
{
    for (int k = 0; list->head && k < list->count; ++k)
    {
        const SoundAlias &alias = list->head[k];
        if (alias.soundFile && alias.soundFile->type == SND_FILE_LOADED)
            DB_MarkSubAsset(ASSET_TYPE_LOADED_SOUND, alias.soundFile->u.loadSnd);
        DB_MarkSubAsset(ASSET_TYPE_SOUND_CURVE, alias.volumeFalloffCurve);
    }
}

static void DB_MarkSound(const SoundAliasList *list)
{
    if (!list)
        return;
    DB_MarkSubAsset(ASSET_TYPE_SOUND, list);
    DB_MarkSoundReferences(list);
}

// An effect's marks by element visual: models, materials and the decals'
// material pairs; lights, sounds and runners mark nothing.
static void DB_MarkEffectReferences(const FxEffectDef *effect)
{
    const int64_t count = static_cast<int64_t>(effect->elemDefCountLooping) + effect->elemDefCountOneShot +
                          effect->elemDefCountEmission;
    for (int64_t k = 0; effect->elemDefs && k < count; ++k)
    {
        const FxElemDef &elem = effect->elemDefs[k];
        if (elem.elemType == FX_ELEM_TYPE_DECAL)
        {
            for (int v = 0; elem.visuals.markArray && v < elem.visualCount; ++v)
            {
                DB_MarkMaterial(elem.visuals.markArray[v].materials[0]);
                DB_MarkMaterial(elem.visuals.markArray[v].materials[1]);
            }
            continue;
        }
        if (elem.elemType == FX_ELEM_TYPE_OMNI_LIGHT || elem.elemType == FX_ELEM_TYPE_SPOT_LIGHT ||
            elem.elemType == FX_ELEM_TYPE_SOUND || elem.elemType == FX_ELEM_TYPE_RUNNER)
            continue;
        const int visualCount = elem.visualCount < 2 ? 1 : elem.visualCount;
        const FxElemVisuals *visuals = elem.visualCount < 2 ? &elem.visuals.instance : elem.visuals.array;
        for (int v = 0; visuals && v < visualCount; ++v)
        {
            if (elem.elemType == FX_ELEM_TYPE_MODEL)
                DB_MarkModel(visuals[v].model);
            else
                DB_MarkMaterial(visuals[v].material);
        }
    }
}

static void DB_MarkEffect(const FxEffectDef *effect)
{
    if (!effect)
        return;
    DB_MarkSubAsset(ASSET_TYPE_FX, effect);
    DB_MarkEffectReferences(effect);
}

static void DB_MarkWeaponReferences(const WeaponDef *weapon)
{
    for (int k = 0; k < WEAPON_MODEL_VARIANTS; ++k)
    {
        DB_MarkModel(weapon->gunModel[k]);
        DB_MarkModel(weapon->worldModel[k]);
    }
#define MARK_MODEL(name) DB_MarkModel(weapon->name);
    WEAPON_MODEL_KEYS(MARK_MODEL)
#undef MARK_MODEL
#define MARK_EFFECT(name) DB_MarkEffect(weapon->name);
    WEAPON_EFFECT_KEYS(MARK_EFFECT)
#undef MARK_EFFECT
#define MARK_SOUND(name) DB_MarkSound(weapon->name);
    WEAPON_SOUND_KEYS(MARK_SOUND)
#undef MARK_SOUND
    for (int k = 0; weapon->bounceSound && k < SURF_TYPE_COUNT; ++k)
        DB_MarkSound(weapon->bounceSound[k]);
#define MARK_MATERIAL(name) DB_MarkMaterial(weapon->name);
    WEAPON_MATERIAL_KEYS(MARK_MATERIAL)
#undef MARK_MATERIAL
    DB_MarkScriptStrings(weapon->hideTags, WEAPON_HIDE_TAG_COUNT, sizeof(ScrStringId));
    DB_MarkScriptStrings(weapon->notetrackSoundMapKeys, WEAPON_NOTETRACK_SOUND_PAIRS, sizeof(ScrStringId));
    DB_MarkScriptStrings(weapon->notetrackSoundMapValues, WEAPON_NOTETRACK_SOUND_PAIRS, sizeof(ScrStringId));
}

static void DB_MarkLightDef(const LightDef *def)
{
    if (!def)
        return;
    DB_MarkSubAsset(ASSET_TYPE_LIGHT_DEF, def);
    DB_MarkSubAsset(ASSET_TYPE_IMAGE, def->attenuationImage);
}

static void DB_MarkWorldReferences(const GfxWorld *world)
{
    DB_MarkSubAsset(ASSET_TYPE_IMAGE, world->skyImage);
    if (world->sunLight)
        DB_MarkLightDef(world->sunLight->def);
    for (uint32_t k = 0; world->reflectionProbes && k < world->reflectionProbeCount; ++k)
        DB_MarkSubAsset(ASSET_TYPE_IMAGE, world->reflectionProbes[k].image);
    for (int k = 0; world->lightmaps && k < world->lightmapCount; ++k)
    {
        DB_MarkSubAsset(ASSET_TYPE_IMAGE, world->lightmaps[k].primary);
        DB_MarkSubAsset(ASSET_TYPE_IMAGE, world->lightmaps[k].secondary);
    }
    for (int k = 0; world->materialMemory && k < world->materialMemoryCount; ++k)
        DB_MarkMaterial(world->materialMemory[k].material);
    DB_MarkMaterial(world->sun.spriteMaterial);
    DB_MarkMaterial(world->sun.flareMaterial);
    DB_MarkSubAsset(ASSET_TYPE_IMAGE, world->outdoorImage);
    for (int k = 0; world->dpvs.surfaces && k < world->surfaceCount; ++k)
        DB_MarkMaterial(world->dpvs.surfaces[k].material);
    for (uint32_t k = 0; world->dpvs.smodelDrawInsts && k < world->dpvs.smodelCount; ++k)
        DB_MarkModel(world->dpvs.smodelDrawInsts[k].model);
}

static void DB_MarkMenuReferences(const MenuDef *menu)
{
    DB_MarkMaterial(menu->window.background);
    for (int k = 0; menu->items && k < menu->itemCount; ++k)
    {
        const ItemDef *item = menu->items[k];
        if (!item)
            continue;
        DB_MarkMaterial(item->window.background);
        DB_MarkSound(item->focusSound);
        if (item->type == ITEM_TYPE_LISTBOX && item->typeData.listBox)
            DB_MarkMaterial(item->typeData.listBox->selectIcon);
    }
}

// A collision map's marks: its static models' models, its entity string, and
// the models, effects, pieces' models and presets of its dynamic entities.
static void DB_MarkCollisionMapReferences(const CollisionMap *map)
{
    if (map->staticModels)
    {
        for (uint32_t k = 0; k < map->staticModelCount; ++k)
            DB_MarkModel(map->staticModels[k].model);
    }
    DB_MarkSubAsset(ASSET_TYPE_MAP_ENTS, map->mapEnts);
    for (int list = 0; list < 2; ++list)
    {
        const DynEntityDef *defs = static_cast<const DynEntityDef *>(map->dynEnts.dynEntDefList[list]);
        for (int k = 0; defs && k < map->dynEnts.dynEntCount[list]; ++k)
        {
            const DynEntityDef &def = defs[k];
            DB_MarkModel(def.model);
            DB_MarkEffect(def.destroyFx);
            if (def.destroyPieces && def.destroyPieces->pieces)
            {
                for (int p = 0; p < def.destroyPieces->numpieces; ++p)
                    DB_MarkModel(def.destroyPieces->pieces[p].model);
            }
            DB_MarkSubAsset(ASSET_TYPE_PHYSPRESET, def.physPreset);
        }
    }
}

void DB_MarkAssetReferences(AssetEntry *entry)
{
    // The registry calls this with its write lock held: marks are plain
    // stores on the entries, never lookups that would take the lock again.
    switch (entry->type)
    {
    case ASSET_TYPE_XMODEL:
        DB_SetEntryUsed(entry);
        DB_MarkModelReferences(entry->header.model);
        break;
    case ASSET_TYPE_XANIMPARTS:
    {
        const XAnim *anim = entry->header.anim;
        DB_SetEntryUsed(entry);
        DB_MarkScriptStrings(anim->names, anim->numBones, sizeof(ScrStringId));
        if (anim->notify)
            DB_MarkScriptStrings(&anim->notify[0].name, anim->notifyCount, sizeof(XAnimNotifyInfo));
        break;
    }
    case ASSET_TYPE_MATERIAL:
        DB_SetEntryUsed(entry);
        DB_MarkMaterialReferences(entry->header.material);
        break;
    case ASSET_TYPE_SOUND:
        DB_SetEntryUsed(entry);
        DB_MarkSoundReferences(entry->header.sound);
        break;
    case ASSET_TYPE_FX:
        DB_SetEntryUsed(entry);
        DB_MarkEffectReferences(static_cast<const FxEffectDef *>(entry->header.data));
        break;
    case ASSET_TYPE_IMPACT_FX:
    {
        const FxImpactTable *table = static_cast<const FxImpactTable *>(entry->header.data);
        DB_SetEntryUsed(entry);
        for (int row = 0; table->table && row < FX_IMPACT_TABLE_ROWS; ++row)
        {
            for (const FxEffectDef *effect : table->table[row].nonflesh)
                DB_MarkEffect(effect);
            for (const FxEffectDef *effect : table->table[row].flesh)
                DB_MarkEffect(effect);
        }
        break;
    }
    case ASSET_TYPE_LIGHT_DEF:
        DB_SetEntryUsed(entry);
        DB_MarkSubAsset(ASSET_TYPE_IMAGE, static_cast<const LightDef *>(entry->header.data)->attenuationImage);
        break;
    case ASSET_TYPE_WEAPON:
        DB_SetEntryUsed(entry);
        DB_MarkWeaponReferences(static_cast<const WeaponDef *>(entry->header.data));
        break;
    case ASSET_TYPE_GFXWORLD:
        DB_SetEntryUsed(entry);
        DB_MarkWorldReferences(static_cast<const GfxWorld *>(entry->header.data));
        break;
    case ASSET_TYPE_FONT:
    {
        const Font *font = static_cast<const Font *>(entry->header.data);
        DB_SetEntryUsed(entry);
        DB_MarkMaterial(font->material);
        DB_MarkMaterial(font->glowMaterial);
        break;
    }
    case ASSET_TYPE_MENULIST:
    {
        const MenuList *list = static_cast<const MenuList *>(entry->header.data);
        DB_SetEntryUsed(entry);
        for (int k = 0; list->menus && k < list->menuCount; ++k)
        {
            if (!list->menus[k])
                continue;
            DB_MarkSubAsset(ASSET_TYPE_MENU, list->menus[k]);
            DB_MarkMenuReferences(list->menus[k]);
        }
        break;
    }
    case ASSET_TYPE_MENU:
        DB_SetEntryUsed(entry);
        DB_MarkMenuReferences(static_cast<const MenuDef *>(entry->header.data));
        break;
    case ASSET_TYPE_GAMEWORLD_SP:
    {
        const GameMapSp *map = static_cast<const GameMapSp *>(entry->header.data);
        DB_SetEntryUsed(entry);
        for (int k = 0; map->nodes && k < map->nodeCount; ++k)
            DB_MarkScriptStrings(map->nodes[k].strings, 5, sizeof(ScrStringId));
        break;
    }
    case ASSET_TYPE_CLIPMAP:
    case ASSET_TYPE_CLIPMAP_PVS:
        DB_SetEntryUsed(entry);
        DB_MarkCollisionMapReferences(static_cast<const CollisionMap *>(entry->header.data));
        break;
    case ASSET_TYPE_PHYSPRESET:
    case ASSET_TYPE_XMODELPIECES:
    case ASSET_TYPE_SOUND_CURVE:
    case ASSET_TYPE_LOADED_SOUND:
    case ASSET_TYPE_COMWORLD:
    case ASSET_TYPE_GAMEWORLD_MP:
    case ASSET_TYPE_MAP_ENTS:
    case ASSET_TYPE_TECHNIQUE_SET:
    case ASSET_TYPE_IMAGE:
    case ASSET_TYPE_LOCALIZE_ENTRY:
    case ASSET_TYPE_RAWFILE:
    case ASSET_TYPE_STRINGTABLE:
        // Nothing further is referenced.
        DB_SetEntryUsed(entry);
        break;
    default:
        break;
    }
}
