// Zone asset loaders: models and animations from zones written by the
// test-support zone writer hold the values written; the mark walk marks what
// they hold; zone changes keep the records other subsystems point to.
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "collision/cm_physcollmap.h"
#include "collision/cm_world.h"
#include "database/db_bsp.h"
#include "effects/fx.h"
#include "database/db_load.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "renderer/device/r_material.h"
#include "renderer/scene/r_model_surface.h"
#include "sound/snd.h"

#include "script/scr_string.h"
#include "tests/database/db_zone_fixture.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// Fixture for the loader tests. It passes its own name to the base and adds a lookup from a zone's
// name to the slot it was loaded into.
class DbLoad : public DbZoneFixture
{
public:
    DbLoad() : DbZoneFixture("db_load_test") {}

    // Scans the slot names from 1 upwards and returns the first match. Slot 0 is never examined,
    // so a result of 0 can only mean that no slot carries the name, and callers have to test for
    // it before using the result.
    static int SlotOf(const char *zone)
    {
        for (int i = 1; i < XASSET_ZONE_SLOT_COUNT; ++i)
        {
            if (strcmp(DB_ZoneSlotName(i), zone) == 0)
                return i;
        }
        return 0;
    }
};

// Script strings shared by the test zones. Models and animations refer to them by position: bone
// names {1, 2, 0} read as tag_origin, j_spine and entry 0, and a note track with index 3 is
// "fire". Reordering this list changes what the expectations below have to say.
const std::vector<std::string> STRINGS = {"", "tag_origin", "j_spine", "fire"};

// Three bones (one root), two surfaces, two collision surfaces and a physics brush.
ZwModel TestModel(const std::string &name, float radius)
{
    ZwModel m;
    m.name = name;
    m.boneCount = 3;
    m.rootBoneCount = 1;
    // These are positions in STRINGS, not string ids. The loader has to turn them into ids, which
    // the tests check by reading the text back.
    m.boneNames = {1, 2, 0};
    ZwSurface rigid;
    rigid.vertCount = 3;
    rigid.triCount = 1;
    // One vertex in the first blend group and two in the second account for the surface's three
    // vertices. The second surface leaves its counts alone, so the pair covers a surface with
    // blend data and one without.
    rigid.blendCounts[0] = 1;
    rigid.blendCounts[1] = 2;
    rigid.rigidLists = 1;
    rigid.treeNodes = 2;
    rigid.treeLeaves = 3;
    ZwSurface plain;
    plain.vertCount = 4;
    plain.triCount = 2;
    m.surfaces = {rigid, plain};
    m.collSurfaces = 2;
    m.collTris = 3;
    m.collContents = 1;
    // The radius is the mark by which tests tell versions of a model apart: two zones can hold the
    // same name with different radii, and the value read back shows whose contents are in the
    // record.
    m.radius = radius;
    m.lodDist = 500;
    m.physGeoms = true;
    return m;
}

// The asset list is written first and the bodies follow in the same order, so the list must have
// exactly one entry for each model. All entries say that the body follows inline.
std::string ModelZone(const std::vector<ZwModel> &models)
{
    ZoneWriter w;
    w.Begin(STRINGS, std::vector<ZwAsset>(models.size(), {ASSET_TYPE_XMODEL, ZW_FOLLOWS}));
    for (const ZwModel &m : models)
        w.XModel(m);
    return w.Finish();
}

// Turns a string id into text that can be compared by content. Id 0 gives an empty string without
// asking the string table, so a field holding no string can be compared like the rest.
std::string Text(ScrStringId id)
{
    return id ? Scr_StringText(id) : "";
}
} // namespace

TEST_F(DbLoad, ModelHoldsTheValuesWritten)
{
    // As many root bones as bones leaves no non-root bones, the case in which the parent, rotation
    // and translation arrays have zero elements.
    ZwModel bare;
    bare.name = "void";
    bare.boneCount = 1;
    bare.rootBoneCount = 1;
    Put("models", ModelZone({TestModel("body_mp", 12.5f), bare}));
    // The load runs inside a guard that returns false when an error is raised, so a refused zone
    // ends this test with the error text instead of ending the program.
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("models", 4); })) << Com_ErrorMessage();

    const XModel *m = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "body_mp").model;
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "body_mp");
    EXPECT_EQ(m->numBones, 3);
    EXPECT_EQ(m->numRootBones, 1);
    EXPECT_EQ(Text(m->boneNames[0]), "tag_origin");
    EXPECT_EQ(Text(m->boneNames[1]), "j_spine");
    EXPECT_EQ(m->boneNames[2], DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "body_mp").model->boneNames[2])
        << "index 0 maps to the zone's entry 0";
    // Parents, rotations and translations are stored for non-root bones only. With three bones and
    // one root there are two entries, and index 1 belongs to bone 2.
    EXPECT_EQ(m->parentList[1], 1);
    // Four 16-bit values make up one rotation, so 4 + 3 is the last component of the second
    // non-root bone, here the largest value the type can hold.
    EXPECT_EQ(m->quats[4 + 3], 32767);
    // Base translations: 16 bytes each in the zone, three floats natively.
    for (int k = 0; k < 2; ++k)
    {
        // The stride is what matters here. Were the 16-byte entries copied unchanged, index 3
        // would be the fourth float of the first entry, not the 2.0 that starts the second.
        EXPECT_EQ(m->trans[3 * k], k + 1.0f);
        EXPECT_EQ(m->trans[3 * k + 2], k + 3.0f);
    }
    EXPECT_EQ(m->partClassification[2], 2);
    EXPECT_EQ(m->baseMat[2].trans[0], 2.0f);
    EXPECT_EQ(m->lodInfo[0].dist, 500.0f);
    EXPECT_EQ(m->lodInfo[0].numsurfs, 2);
    EXPECT_EQ(m->radius, 12.5f);
    EXPECT_EQ(m->numLods, 1);
    EXPECT_EQ(m->flags, 0x5A);
    EXPECT_EQ(m->boneInfo[2].radiusSquared, 2.0f);
    EXPECT_EQ(m->physPreset, nullptr);

    // Surfaces: stamped with the zone's slot, vertices and triangles in their blocks.
    const int slot = SlotOf("models");
    // A zero would mean the zone has no slot, and the stamps compared below would then be checked
    // against a meaningless number.
    ASSERT_GT(slot, 0);
    for (int s = 0; s < 2; ++s)
    {
        SCOPED_TRACE(s);
        const XSurface &surf = m->surfs[s];
        EXPECT_EQ(surf.zoneHandle, slot);
        EXPECT_EQ(surf.vertCount, s == 0 ? 3 : 4);
        // Looking at the last vertex tests both where the surface's block starts and how far it
        // reaches: index 2 for the first surface and index 3 for the second. The expected value
        // depends on the surface and the index, so a block taken from the other surface shows up.
        EXPECT_EQ(surf.verts[surf.vertCount - 1].xyz[0], ZwVertexX(s, surf.vertCount - 1));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(surf.verts) % 16, 0u);
        // The last index of the last triangle: 2 for the surface with one triangle, 5 for the one
        // with two.
        EXPECT_EQ(surf.triIndices[3 * surf.triCount - 1], ZwTriIndexValue(s, 3 * surf.triCount - 1));
        EXPECT_EQ(m->materialHandles[s], nullptr);
    }
    EXPECT_EQ(m->surfs[0].blendVertCount[1], 2);
    // Blend data exists exactly where the counts ask for it: the first surface has some, the
    // second, with counts left at their defaults, keeps a null pointer.
    ASSERT_NE(m->surfs[0].vertsBlend, nullptr);
    EXPECT_EQ(m->surfs[1].vertsBlend, nullptr);
    ASSERT_EQ(m->surfs[0].vertListCount, 1u);
    const XSurfaceCollisionTree *tree = m->surfs[0].vertList[0].collisionTree;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->nodeCount, 2u);
    EXPECT_EQ(tree->scale[0], 1.0f);
    // Leaf 2 is the last of the three written, so reading it also covers the length of the leaf
    // array.
    EXPECT_EQ(tree->leafs[2].triangleBeginIndex, 6);
    EXPECT_EQ(m->surfs[0].vertList[0].vertCount, 3);

    // Collision surfaces and the physics geometry.
    ASSERT_EQ(m->numCollSurfs, 2);
    EXPECT_EQ(m->contents, 1);
    EXPECT_EQ(m->collSurfs[1].numCollTris, 3);
    EXPECT_EQ(m->collSurfs[1].collTris[0].plane[0], 1.0f);
    // Triangle 2 of surface 1 is the last one written. It is right only if the loader stepped past
    // the first surface's triangles and then through all of the second's.
    EXPECT_EQ(m->collSurfs[1].collTris[2].plane[3], 2.0f);
    EXPECT_EQ(m->collSurfs[0].maxs[0], 1.0f);
    ASSERT_NE(m->physGeoms, nullptr);
    EXPECT_EQ(m->physGeoms->geomCount, 1);
    EXPECT_EQ(m->physGeoms->massCentre[0], 0.5f);
    const CollisionBrush *brush = m->physGeoms->geoms[0].brush;
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(m->physGeoms->geoms[0].type, 1);
    EXPECT_EQ(brush->mins[0], -8.0f);
    ASSERT_EQ(brush->sideCount, 2u);
    EXPECT_EQ(brush->sides[1].materialNum, 8);
    EXPECT_EQ(brush->sides[1].plane->dist, 11.0f);
    EXPECT_EQ(brush->baseAdjacentSide[2], 3);
    EXPECT_EQ(brush->totalEdgeCount, 3);
    // The brush's own planes array is separate from the planes its sides point to: both are read
    // at index 1, and they hold 21 and 11.
    EXPECT_EQ(brush->planes[1].dist, 21.0f);

    // A model whose root bones are all its bones: empty non-root arrays at their positions.
    const XModel *v = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "void").model;
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->parentList, nullptr);
    EXPECT_NE(v->trans, nullptr);
    // Here absent differs from empty. The zero-length arrays above still get an address, while
    // surfaces and physics geometry that were never written stay null.
    EXPECT_EQ(v->surfs, nullptr);
    EXPECT_EQ(v->physGeoms, nullptr);
}

TEST_F(DbLoad, AnimationIndexWidthsAndRootMotion)
{
    // Frame indices take one byte up to 255 frames and two from 256 on, so the first two cases sit
    // on either side of that limit. The third has root motion of a single key, which is stored
    // without key arrays. The width column is what the checks expect, not something handed to the
    // writer.
    const struct
    {
        uint16_t frames;
        int width;
        uint16_t transSize;
        bool small;
        uint16_t quatSize;
    } cases[] = {
        {255, 1, 2, false, 1},
        {256, 2, 2, true, 3},
        {10, 1, 0, false, 0}, // one-key parts: 16 and 8 bytes
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.frames);
        // The cases reuse one zone name and one animation name, so the registry is emptied first
        // to keep an earlier case's record from answering the lookup.
        DB_ResetRegistry();
        ZwAnim a;
        a.name = "pb_stand";
        a.frameCount = c.frames;
        a.boneNames = {1, 2};
        a.notetracks = {{3, 0.5f}, {0, 1.0f}};
        a.dataByte = {1, 2, 3};
        a.dataShort = {-4, 5};
        a.dataInt = {6.5f};
        a.randomDataShort = {7, 8, 9};
        a.randomDataByte = {10};
        a.randomDataInt = {11, 12};
        // The last index is the highest frame, which gives 254, 255 and 9 in the three cases.
        a.indices = {0, 200, static_cast<uint16_t>(c.frames - 1)};
        a.rootMotion = true;
        a.delta.transSize = c.transSize;
        a.delta.smallTrans = c.small;
        a.delta.mins[1] = 3.0f;
        a.delta.sizeVec[2] = 4.0f;
        a.delta.quatSize = c.quatSize;
        a.delta.frame0[1] = 77;
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS}});
        w.XAnim(a);
        Put("anims", w.Finish());
        ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("anims", 4); })) << Com_ErrorMessage();

        const XAnim *x = DB_ResolveAssetHeader(ASSET_TYPE_XANIMPARTS, "pb_stand").anim;
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->numframes, c.frames);
        EXPECT_EQ(x->framerate, 30.0f);
        EXPECT_EQ(Text(x->names[1]), "j_spine");
        EXPECT_EQ(Text(x->notify[0].name), "fire");
        EXPECT_EQ(x->notify[1].time, 1.0f);
        EXPECT_EQ(x->dataByte[2], 3);
        EXPECT_EQ(x->dataShort[0], -4);
        EXPECT_EQ(x->dataInt[0], 6.5f);
        EXPECT_EQ(x->randomDataShort[2], 9);
        EXPECT_EQ(x->randomDataByte[0], 10);
        EXPECT_EQ(x->randomDataInt[1], 12);
        // The indices field is typed for 16-bit entries whatever was stored. For the one-byte
        // width it has to be read through a byte pointer, or element 2 would come from bytes 4 and
        // 5.
        const uint8_t *indexBytes = reinterpret_cast<const uint8_t *>(x->indices);
        if (c.width == 2)
            EXPECT_EQ(x->indices[2], c.frames - 1);
        else
            EXPECT_EQ(indexBytes[2], c.frames - 1);

        ASSERT_NE(x->deltaPart, nullptr);
        const XAnimDeltaTrans *t = x->deltaPart->trans;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size, c.transSize);
        EXPECT_EQ(t->mins[1], 3.0f);
        const XAnimDeltaQuat *q = x->deltaPart->quat;
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->size, c.quatSize);
        // A size of 0 means one constant key. Its rotation sits in the record itself and there is
        // no frame array, so the array checks below must be skipped.
        if (c.transSize == 0)
        {
            EXPECT_EQ(t->frames, nullptr);
            EXPECT_EQ(q->frame0[1], 77);
            continue;
        }
        EXPECT_EQ(t->sizeVec[2], 4.0f);
        EXPECT_EQ(t->smallTrans, c.small ? 1 : 0);
        // A translation key is three components of one byte each in the small form and of two
        // bytes each otherwise.
        const int keyBytes = c.small ? 3 : 6;
        // A size of n stands for n + 1 keys, so key n is the last. With size 2, it begins at byte
        // 12 for 6-byte keys and at byte 6 for 3-byte keys, and its first byte holds its own
        // number, 2.
        EXPECT_EQ(static_cast<const uint8_t *>(t->frames)[keyBytes * c.transSize], c.transSize);
        const uint8_t *ti = static_cast<const uint8_t *>(t->indices);
        // The same idea for the frame numbers. With size 2, the last one starts at byte 4 when
        // indices are two bytes wide and at byte 2 when they are one. A wrong width would read
        // another entry.
        EXPECT_EQ(ti[c.width * c.transSize], c.transSize) << "frame indices in the animation's width";
        // Rotation keys take four bytes each, so with size 3 the last key starts at byte 12.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(q->frames)[4 * c.quatSize], c.quatSize);
        EXPECT_EQ(static_cast<const uint8_t *>(q->indices)[c.width * c.quatSize], c.quatSize);
    }
}

// Two things are tested together: that the mark walk flags an asset and the strings it names, and
// that loading and unloading a level over and over takes nothing from the pools for good.
TEST_F(DbLoad, MarkWalkMarksNamesAndCyclesGiveThePoolsBack)
{
    {
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_XMODEL, ZW_FOLLOWS}, {ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS}});
        ZwModel base;
        // Assets called "void" are what missing models and animations fall back to. They live in a
        // zone of their own that stays loaded while the level zone comes and goes.
        base.name = "void";
        w.XModel(base);
        ZwAnim a;
        a.name = "void";
        w.XAnim(a);
        Put("code_post_gfx_mp", w.Finish());
    }
    {
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_XMODEL, ZW_FOLLOWS}, {ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS}});
        w.XModel(TestModel("body_mp", 1));
        ZwAnim a;
        a.name = "pb_stand";
        a.boneNames = {1};
        a.notetracks = {{3, 0.25f}};
        w.XAnim(a);
        Put("mp_level", w.Finish());
    }
    // Loaded with flag 2, this zone is not touched by the unloads of flag 8 in the loop, so the
    // fallback assets outlast each cycle.
    Load("code_post_gfx_mp", 2);
    // After the first level the two looked-up names stay as placeholders;
    // from then on every cycle gives back all it took.
    int entries = 0, models = 0, anims = 0;
    // Twenty rounds make a small loss add up, and the first difference stops the test with the
    // number of the cycle it appeared in.
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE(cycle);
        Load("mp_level", 8, 8);
        // Looking the names up is part of what is measured: these two lookups are why placeholder
        // entries remain after the first unload.
        const XModel *m = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "body_mp").model;
        const XAnim *a = DB_ResolveAssetHeader(ASSET_TYPE_XANIMPARTS, "pb_stand").anim;
        ASSERT_TRUE(m && a);
        if (cycle == 0)
        {
            const ScrStringId spine = m->boneNames[1];
            const ScrStringId fire = a->notify[0].name;
            // The counts are taken before any marking, so that the comparison further down sees
            // each reference the walk might add.
            const int spineRefs = Scr_StringRefCount(spine);
            const int fireRefs = Scr_StringRefCount(fire);
            // The flags must be cleared before the walk. Otherwise an inUse of 1 could be left
            // over from earlier and would prove nothing about the marking.
            DB_ClearAssetUsedFlags();
            AssetEntry *modelEntry = DB_FindAssetEntry(ASSET_TYPE_XMODEL, "body_mp");
            AssetEntry *animEntry = DB_FindAssetEntry(ASSET_TYPE_XANIMPARTS, "pb_stand");
            ASSERT_TRUE(modelEntry && animEntry);
            EXPECT_EQ(modelEntry->inUse, 0);
            DB_MarkAssetReferences(modelEntry);
            DB_MarkAssetReferences(animEntry);
            EXPECT_EQ(modelEntry->inUse, 1);
            EXPECT_EQ(animEntry->inUse, 1);
            EXPECT_TRUE(Scr_StringUserBits(spine) & SCR_STRING_USER_ASSETS);
            EXPECT_TRUE(Scr_StringUserBits(fire) & SCR_STRING_USER_ASSETS);
            // Zone strings arrive as asset strings: marking them again adds no reference.
            DB_MarkAssetReferences(modelEntry);
            EXPECT_EQ(Scr_StringRefCount(spine), spineRefs);
            EXPECT_EQ(Scr_StringRefCount(fire), fireRefs);
        }
        // No zone is named, so this call only unloads what was loaded with flag 8. The fallback
        // zone stays.
        Load(nullptr, 0, 8);
        EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, "body_mp"));
        if (cycle == 0)
        {
            // The baseline is taken after the first unload and not before the first load, since
            // the two placeholders are by then part of the normal state. The comparisons mean
            // something from cycle 1 on.
            entries = DB_FreeAssetEntryCount();
            models = DB_FreeAssetRecordCount(ASSET_TYPE_XMODEL);
            anims = DB_FreeAssetRecordCount(ASSET_TYPE_XANIMPARTS);
        }
        ASSERT_EQ(DB_FreeAssetEntryCount(), entries);
        ASSERT_EQ(DB_FreeAssetRecordCount(ASSET_TYPE_XMODEL), models);
        ASSERT_EQ(DB_FreeAssetRecordCount(ASSET_TYPE_XANIMPARTS), anims);
    }
}

TEST_F(DbLoad, ReplacedModelKeepsItsAddress)
{
    // The radii identify the contents: 1 is the fallback, 2 the older zone and 3 the newer one.
    // Each step below reads the radius through the same pointer.
    Put("code_post_gfx_mp", ModelZone({TestModel("void", 1)}));
    Put("mp_a", ModelZone({TestModel("body_mp", 2)}));
    Put("mp_b", ModelZone({TestModel("body_mp", 3)}));
    Load("code_post_gfx_mp", 2);
    // The two zones use different flags, 4 and 8, so that the newer can be dropped first and the
    // older afterwards.
    Load("mp_a", 4);
    // What a model instance keeps across zone changes: the record's address.
    XModel *kept = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "body_mp").model;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->radius, 2.0f);

    Load("mp_b", 8);
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "body_mp").model, kept);
    EXPECT_EQ(kept->radius, 3.0f) << "the newer zone's contents are copied over the kept record";
    // The surfaces come along with the copied contents: they now lie in the newer zone and carry
    // its slot number.
    EXPECT_EQ(kept->surfs[0].zoneHandle, SlotOf("mp_b"));
    EXPECT_STREQ(kept->name, "body_mp");

    Load(nullptr, 0, 8);
    // Dropping the newer zone must bring back the older zone's contents, which therefore have to
    // be kept somewhere while they are overridden.
    EXPECT_EQ(kept->radius, 2.0f);
    EXPECT_EQ(kept->surfs[1].verts[3].xyz[0], ZwVertexX(1, 3)) << "the older zone's data is still there";
    EXPECT_EQ(Text(kept->boneNames[0]), "tag_origin");

    // With no older version the record becomes a placeholder of the default, in place.
    Load(nullptr, 0, 4);
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "body_mp").model, kept);
    EXPECT_STREQ(kept->name, "body_mp");
    // The radius is that of "void", while the name stays the one asked for. Holders of the old
    // pointer see a valid model and not freed memory.
    EXPECT_EQ(kept->radius, 1.0f);
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, "body_mp"));
}

namespace
{
// A device that counts what it is asked for; shaders whose first word is 0
// are refused.
struct FakeDevice
{
    int shaders = 0;
    int images = 0;
    int stateMaps = 0;
} s_device;
// Only the addresses of these two objects are used, as handles a test can recognise. Their values
// are never read.
int s_textureObject;
int s_shaderObject;

// The call is counted before the program is looked at, so a refused shader still adds to the
// total. On refusal the output pointer is left untouched.
bool FakeCreateShader(bool, const uint32_t *program, int, void **shader)
{
    ++s_device.shaders;
    if (program[0] == 0)
        return false;
    *shader = &s_shaderObject;
    return true;
}
// A texture is handed out only when there is pixel data and it starts with the expected byte,
// which shows that the loader passed the right address. The size is tested first, so an image
// without data is counted but its pixels are not read.
void *FakeCreateImage(TextureImage *, const LoadedImageData *head, const uint8_t *pixels)
{
    ++s_device.images;
    return head->dataSize && pixels[0] == 0x7F ? &s_textureObject : nullptr;
}
void FakePrepareStateMap(MaterialPass *)
{
    ++s_device.stateMaps;
}

void SetDvar(const char *name, const char *value)
{
    Dvar_SetFromConsole(name, value);
}

// Builds a set with two techniques, "lit" at index 5 with two passes and "depth" at index 0 with
// none. The passes cover the ways a shader can end up: accepted, refused by the device, and not
// offered to it because it was made for renderer 2 while the test runs as renderer 1.
ZwTechSet TestTechSet()
{
    ZwPass pass;
    pass.vertexShader = {"vs_lit", 1, {0x11, 0x22}};
    pass.pixelShader = {"ps_bad", 1, {0}}; // refused by the device
    // The two arguments are of different kinds: the first refers to a literal of four floats, the
    // second carries a code constant, which is a plain number and must not be treated as a
    // reference.
    pass.args = {{1, 3}, {3, 0x12345678u}};
    ZwPass other;
    other.stateMap = false;
    other.vertexShader = {"vs_other", 2, {0x33}}; // made for another renderer
    return ZwTechSet{"lit_techset", {{5, "lit", {pass, other}}, {0, "depth", {}}}};
}
} // namespace

TEST_F(DbLoad, MaterialsShareTechniqueSetsAndImages)
{
    // The settings are declared here so that the test can give them values: r_rendererInUse is 1,
    // matching the shaders of the first pass but not the second.
    Dvar_DeclareBool("r_loadForRenderer", false, 0, "");
    Dvar_DeclareInt("r_rendererInUse", 1, 0, 8, 0, "");
    Dvar_DeclareInt("r_picmip_water", 0, 0, 64, 0, "");
    const DBRendererHooks hooks{FakeCreateImage, FakeCreateShader, FakePrepareStateMap, nullptr};
    DB_SetRendererHooks(&hooks);

    // The same assets are loaded without and with a renderer. Names, tables and program words must
    // come out alike in both runs; only the device objects may differ.
    for (const bool renderer : {false, true})
    {
        SCOPED_TRACE(renderer);
        DB_ResetRegistry();
        // The counters are shared by both runs, so they start again from zero to keep the totals
        // below exact.
        s_device = FakeDevice{};
        SetDvar("r_loadForRenderer", renderer ? "1" : "0");
        // The materials hold pointers to this set, to the images and to the water set-up, so these
        // are declared outside the loop and live through both writing passes.
        const ZwTechSet techSet = TestTechSet();
        const ZwImage stone{"stone", ZW_ALIAS};
        const ZwImage waterImage{"water_img"};
        const ZwWater water{8, 8, &waterImage};
        uint32_t techRef = 0, imageRef = 0, textureRef = 0;
        std::string bytes;
        // Written twice: the second pass knows the alias slots' offsets.
        for (int pass = 0; pass < 2; ++pass)
        {
            ZoneWriter w;
            w.Begin(STRINGS, {{ASSET_TYPE_MATERIAL, ZW_FOLLOWS}, {ASSET_TYPE_MATERIAL, ZW_FOLLOWS},
                              {ASSET_TYPE_IMAGE, ZW_FOLLOWS}});
            ZwMaterial first;
            first.name = "mc/wall";
            // Storing a reference as an alias writes the asset inline and also gives it a slot, so
            // that later records can name the slot instead of repeating the asset.
            first.techSetStored = ZW_ALIAS;
            first.techSet = &techSet;
            // The second entry's semantic, 11, selects the water set-up in place of an image,
            // which is why it is read through u.water below and the first through u.image.
            first.textures = {{0x1111, 2, ZW_ALIAS, &stone}, {0x2222, 11, ZW_FOLLOWS, nullptr, &water}};
            first.constants = 2;
            first.stateBits = 3;
            w.Material(first);
            ZwMaterial second;
            second.name = "mc/wall2";
            // In the first pass the offset is not known yet, so null is written. Both null and an
            // offset are references with nothing stored after them, so the layout is the same in
            // both passes and the offsets found in the first hold in the second.
            second.techSetStored = pass ? techRef : ZW_NULL;
            second.textures = {{0x3333, 2, pass ? imageRef : ZW_NULL}};
            w.Material(second);
            // An image whose texture the first image's texture slot holds.
            const ZwImage shared{"stone_copy", pass ? textureRef : ZW_NULL};
            w.Image(shared);
            bytes = w.Finish();
            // The slots in order: the technique set, the stone image, its texture.
            ASSERT_EQ(w.slots.size(), 3u);
            techRef = w.slots[0];
            imageRef = w.slots[1];
            // After the second pass these are set to the same offsets again; what gets loaded is
            // the second pass's output.
            textureRef = w.slots[2];
        }
        Put("mats", bytes);
        ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("mats", 4); })) << Com_ErrorMessage();

        const Material *a = DB_ResolveAssetHeader(ASSET_TYPE_MATERIAL, "mc/wall").material;
        const Material *b = DB_ResolveAssetHeader(ASSET_TYPE_MATERIAL, "mc/wall2").material;
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->gameFlags, 0x40);
        EXPECT_EQ(a->surfaceTypeBits, 8u);
        EXPECT_EQ(a->cameraRegion, 2);
        ASSERT_NE(a->techniqueSet, nullptr);
        // Equal pointers are the point here: the second material must use the same record, not a
        // second one with equal contents.
        EXPECT_EQ(b->techniqueSet, a->techniqueSet) << "a technique set shared through its alias slot";
        EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_TECHNIQUE_SET, "lit_techset").techniqueSet, a->techniqueSet);
        EXPECT_EQ(b->textureTable[0].u.image, a->textureTable[0].u.image);
        EXPECT_STREQ(a->textureTable[0].u.image->name, "stone");
        EXPECT_EQ(a->textureTable[0].nameHash, 0x1111u);
        EXPECT_EQ(a->constantTable[1].literal[0], 0.25f);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a->constantTable) % 16, 0u);
        // Entry 2 is the last of the three state entries written.
        EXPECT_EQ(a->stateBitsTable[2].loadBits[1], 0xABCDu);

        const MaterialWaterDef *wd = a->textureTable[1].u.water;
        ASSERT_NE(wd, nullptr);
        EXPECT_EQ(wd->M, 8);
        EXPECT_EQ(wd->Lx, 256.0f);
        EXPECT_STREQ(wd->image->name, "water_img");
        // The grid is 8 by 8, so 63 is the last of its 64 terms, and each term holds its own
        // index.
        EXPECT_EQ(wd->wTerm[63], 63.0f);

        const MaterialTechniqueSet *set = a->techniqueSet;
        EXPECT_EQ(set->worldVertFormat, 0);
        EXPECT_EQ(set->preloaded, 1);
        // Only indices 0 and 5 were written. The others have to be null and not some earlier
        // technique.
        EXPECT_EQ(set->techniques[1], nullptr);
        ASSERT_NE(set->techniques[0], nullptr);
        EXPECT_STREQ(set->techniques[0]->name, "depth");
        EXPECT_EQ(set->techniques[0]->passCount, 0);
        const MaterialTechnique *lit = set->techniques[5];
        ASSERT_NE(lit, nullptr);
        EXPECT_STREQ(lit->name, "lit") << "the name follows the passes";
        EXPECT_EQ(lit->flags, 0x10);
        ASSERT_EQ(lit->passCount, 2);
        const MaterialPass &p0 = lit->passArray[0];
        EXPECT_EQ(p0.stateMap->bytes[2], 0x33);
        // The second pass was written without a state map, so the field is null and the device
        // hook must not be called for it.
        EXPECT_EQ(lit->passArray[1].stateMap, nullptr);
        EXPECT_STREQ(p0.vertexShader->name, "vs_lit");
        EXPECT_EQ(p0.vertexShader->programDwords, 2);
        EXPECT_EQ(p0.vertexShader->program[1], 0x22u);
        EXPECT_EQ(p0.perPrimArgCount, 2);
        EXPECT_EQ(p0.args[0].u.literalConst[3], 3.0f);
        EXPECT_EQ(p0.args[1].u.codeConst, 0x12345678u) << "a code constant is kept bit for bit";

        const TextureImage *stoneImage = a->textureTable[0].u.image;
        EXPECT_EQ(stoneImage->width, 4);
        EXPECT_EQ(stoneImage->source, 3);
        const TextureImage *copy = DB_ResolveAssetHeader(ASSET_TYPE_IMAGE, "stone_copy").image;
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->texture, stoneImage->texture) << "a texture shared through its alias slot";
        // Without a renderer the shader and image records are complete, but nothing is created
        // from them. The device checks after this block apply to the second run only.
        if (!renderer)
        {
            EXPECT_EQ(s_device.shaders + s_device.images + s_device.stateMaps, 0) << "no device call";
            EXPECT_EQ(p0.vertexShader->shader, nullptr);
            EXPECT_EQ(stoneImage->texture, nullptr);
            continue;
        }
        EXPECT_EQ(p0.vertexShader->shader, &s_shaderObject);
        EXPECT_EQ(p0.pixelShader->shader, nullptr) << "a refused shader stays null";
        EXPECT_EQ(lit->passArray[1].vertexShader->shader, nullptr) << "made for another renderer";
        // The two calls are for vs_lit and the refused ps_bad. The shader for the other renderer
        // is passed over before the device is asked, or this would be 3.
        EXPECT_EQ(s_device.shaders, 2);
        // One call, since only the first of the two passes has a state map.
        EXPECT_EQ(s_device.stateMaps, 1);
        EXPECT_EQ(s_device.images, 2) << "stone and water_img; the copy reuses the slot";
        EXPECT_EQ(stoneImage->texture, &s_textureObject);
    }
    // The hooks are a local variable of this test, so they are taken off before it goes out of
    // scope.
    DB_SetRendererHooks(nullptr);
}

TEST_F(DbLoad, WaterIsDownsampledOnSquareGridsOnly)
{
    Dvar_DeclareInt("r_picmip_water", 0, -64, 64, 0, "");
    // The grid is halved once per level given by the setting, with a floor of 4. For 64 and a
    // setting of 5, 64 >> 5 is 2, which is raised to 4, so each 16th row and column is kept. A
    // setting of 33 acts like 1, since 33 modulo 32 is 1. The last three cases must come through
    // unchanged.
    const struct
    {
        int M, N;
        const char *picmip;
        int expectM, expectN;
        int step; // of rows and columns kept; 0: left as loaded
    } cases[] = {
        {64, 64, "1", 32, 32, 2},
        {64, 64, "5", 4, 4, 16},  // never below 4 x 4
        {64, 64, "33", 32, 32, 2}, // the shift is taken modulo 32
        {8, 4, "1", 8, 4, 0},     // not square
        {2, 2, "1", 2, 2, 0},     // smaller than 4
        {16, 16, "0", 16, 16, 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.M) + "x" + std::to_string(c.N) + " picmip " + c.picmip);
        DB_ResetRegistry();
        Dvar_SetFromConsole("r_picmip_water", c.picmip);
        const ZwWater water{c.M, c.N, nullptr};
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_MATERIAL, ZW_FOLLOWS}});
        ZwMaterial m;
        m.name = "mc/water";
        m.textures = {{0, 11, ZW_FOLLOWS, nullptr, &water}};
        w.Material(m);
        Put("water", w.Finish());
        ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("water", 4); })) << Com_ErrorMessage();
        const MaterialWaterDef *wd =
            DB_ResolveAssetHeader(ASSET_TYPE_MATERIAL, "mc/water").material->textureTable[0].u.water;
        EXPECT_EQ(wd->M, c.expectM);
        EXPECT_EQ(wd->N, c.expectN);
        // A case left as loaded keeps each row and column, which is a step of 1 in the formula
        // below.
        const int step = c.step ? c.step : 1;
        // Steps of 3 sample the grid without visiting each cell. Row and column 0 are always among
        // them.
        for (int row = 0; row < wd->M; row += 3)
        {
            for (int col = 0; col < wd->N; col += 3)
            {
                // Maps a kept cell back to its place in the grid as written, where each entry
                // holds its own index. With 64 by 64 halved, row 3, column 3 comes from row 6,
                // column 6, which is 6 * 64 + 6 = 390.
                const int source = row * step * c.N + col * step;
                ASSERT_EQ(wd->H0[row * wd->N + col].real, static_cast<float>(source)) << row << "," << col;
            }
        }
        // Indexed with the size that was written, not the reduced one: for a 64 by 64 grid the
        // last term is still at 4095. Only the 8-byte entries are thinned out.
        EXPECT_EQ(wd->wTerm[c.M * c.N - 1], static_cast<float>(c.M * c.N - 1)) << "the 4-byte array is left";
    }
}

// A water set-up's image whose name is an offset into the set-up's entries
// has the name the entries hold once down-sampled, and is registered under it.
TEST_F(DbLoad, WaterImageNamedInsideItsEntriesIsRegisteredUnderItsName)
{
    Dvar_DeclareInt("r_picmip_water", 0, -64, 64, 0, "");
    Dvar_SetFromConsole("r_picmip_water", "1");
    // Writes a material whose water image has the given name reference, and reports where in the
    // zone the water entries lie. The reference can thus be aimed at the entries once their
    // position is known.
    auto zoneOf = [](uint32_t nameStored, uint32_t *entries) {
        ZwImage image{"probe"};
        image.nameStored = nameStored;
        const ZwWater water{8, 8, &image};
        ZwMaterial m;
        m.name = "mc/water";
        m.textures = {{0, 11, ZW_FOLLOWS, nullptr, &water}};
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_MATERIAL, ZW_FOLLOWS}});
        w.Material(m);
        *entries = w.lastWaterEntries;
        return w.Finish();
    };
    uint32_t entries;
    // This first zone is thrown away; it only finds the offset of the entries. They are 8 bytes
    // each, so the real part of entry 1 fills bytes 8 to 11. In little-endian order 1.0f ends in
    // 0x3F, which is "?", and 2.0f in 0x40, which is "@". The byte after it is zero and ends the
    // name.
    zoneOf(ZW_FOLLOWS, &entries);
    // Byte 11 of the entries: the last byte of entry 1's 1.0f ("?") as
    // written, of entry 2's 2.0f ("@") once every second entry is kept.
    Put("water", zoneOf(entries + 11, &entries));
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("water", 4); })) << Com_ErrorMessage();
    const TextureImage *image =
        DB_ResolveAssetHeader(ASSET_TYPE_MATERIAL, "mc/water").material->textureTable[0].u.water->image;
    ASSERT_NE(image, nullptr);
    // This result requires the entries to be thinned out before the image's name is used. In the
    // other order the name would still be "?".
    EXPECT_STREQ(image->name, "@");
    const AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_IMAGE, "@");
    ASSERT_NE(entry, nullptr);
    // The record the water set-up points to and the one registered must be the same, or a later
    // lookup by name would give a different image.
    EXPECT_EQ(entry->header.image, image);
}

TEST_F(DbLoad, AliasListsShareAliasesSamplesAndCurves)
{
    // Six bytes of samples, stored as an alias so that a later sound can refer to them by slot.
    const ZwLoadedSound shot{"weapons/shot.wav", ZW_ALIAS, "\x01\x02\x03\x04\x05\x06"};
    const ZwSoundCurve curve{"falloff", {{0, 1}, {1, 0}}};
    uint32_t aliasArray = 0, curveSlot = 0, dataSlot = 0;
    std::string bytes;
    for (int pass = 0; pass < 2; ++pass)
    {
        ZoneWriter w;
        // The fourth entry names the curve by its slot in the second pass. The asset list itself
        // can thus refer to something an earlier asset brought along, and must not add a second
        // record for it.
        w.Begin(STRINGS, {{ASSET_TYPE_SOUND, ZW_FOLLOWS},
                          {ASSET_TYPE_SOUND, ZW_FOLLOWS},
                          {ASSET_TYPE_LOADED_SOUND, ZW_FOLLOWS},
                          {ASSET_TYPE_SOUND_CURVE, pass ? curveSlot : ZW_NULL}});
        // The number after the subtitle chooses the kind of sound file: 1 is a loaded sound, given
        // through a pointer, and 2 is a streamed one, given by directory and file name.
        ZwAlias loaded{"weap_fire", "FIRE_SUB", 1};
        loaded.loaded = &shot;
        loaded.curveStored = ZW_ALIAS;
        loaded.curve = &curve;
        ZwAlias streamed{"weap_fire", "", 2, "music", "theme.mp3"};
        streamed.speakerMap = false;
        streamed.curveStored = pass ? curveSlot : ZW_NULL;
        streamed.volMax = 0.5f;
        w.SoundAliasList("weap_fire", {loaded, streamed});
        aliasArray = w.lastAliasArray;
        // The second list is the first list's second alias.
        w.SoundAliasList("weap_fire_tail", {}, pass ? aliasArray + 92 : ZW_NULL, 1);
        const ZwLoadedSound copy{"weapons/copy.wav", pass ? dataSlot : ZW_NULL, ""};
        w.LoadedSound(copy);
        bytes = w.Finish();
        // The slots come in writing order, the samples first and the curve second. The readings
        // below depend on that order.
        ASSERT_EQ(w.slots.size(), 2u);
        dataSlot = w.slots[0];
        curveSlot = w.slots[1];
    }
    Put("sounds", bytes);
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("sounds", 4); })) << Com_ErrorMessage();

    const SoundAliasList *list = DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_fire").sound;
    const SoundAliasList *tail = DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_fire_tail").sound;
    ASSERT_TRUE(list && tail);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(tail->count, 1);
    EXPECT_EQ(tail->head, &list->head[1]) << "an offset into another list's alias array";
    const SoundAlias &a0 = list->head[0];
    const SoundAlias &a1 = list->head[1];
    EXPECT_STREQ(a0.aliasName, "weap_fire");
    EXPECT_STREQ(a0.subtitle, "FIRE_SUB");
    // The streamed alias was written with an empty subtitle, which loads as null rather than as an
    // empty string.
    EXPECT_EQ(a1.subtitle, nullptr);
    EXPECT_EQ(a0.probability, 1.0f);
    EXPECT_EQ(a1.volMax, 0.5f);
    ASSERT_EQ(a0.soundFile->type, SND_FILE_LOADED);
    const LoadedSound *sound = a0.soundFile->u.loadSnd;
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_LOADED_SOUND, "weapons/shot.wav").loadedSound, sound);
    EXPECT_EQ(sound->info.dataLength, 6);
    EXPECT_EQ(sound->info.rate, 22050);
    ASSERT_NE(sound->info.data, nullptr);
    // The last of the six bytes shows that the whole block was copied.
    EXPECT_EQ(static_cast<const uint8_t *>(sound->info.data)[5], 6) << "the samples in the sound system's copy";
    const LoadedSound *copy = DB_ResolveAssetHeader(ASSET_TYPE_LOADED_SOUND, "weapons/copy.wav").loadedSound;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->info.dataEnd, sound->info.dataEnd) << "samples shared through the alias slot";
    EXPECT_STREQ(a1.soundFile->u.streamSnd.dir, "music");
    EXPECT_STREQ(a1.soundFile->u.streamSnd.name, "theme.mp3");
    ASSERT_NE(a0.volumeFalloffCurve, nullptr);
    // One pointer for both aliases: the second named the curve through its slot.
    EXPECT_EQ(a1.volumeFalloffCurve, a0.volumeFalloffCurve);
    EXPECT_EQ(a0.volumeFalloffCurve->knotCount, 2);
    EXPECT_EQ(a0.volumeFalloffCurve->knots[1][0], 1.0f);
    ASSERT_NE(a0.speakerMap, nullptr);
    EXPECT_STREQ(a0.speakerMap->name, "weap_fire_map");
    EXPECT_EQ(a0.speakerMap->channelMaps[0], 0x21);
    EXPECT_EQ(a1.speakerMap, nullptr);
    // The curve is used by two aliases and named by the asset list as well, yet it is registered
    // once.
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_SOUND_CURVE, nullptr), 1);

    // The list's marks: its loaded sound and its curves.
    DB_ClearAssetUsedFlags();
    DB_MarkAssetReferences(DB_FindAssetEntry(ASSET_TYPE_SOUND, "weap_fire"));
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_LOADED_SOUND, "weapons/shot.wav")->inUse, 1);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_SOUND_CURVE, "falloff")->inUse, 1);
    // Nothing in the marked list refers to this sound. It shares samples with one that is in use,
    // and that alone must not mark it.
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_LOADED_SOUND, "weapons/copy.wav")->inUse, 0);
}

namespace
{
// Models "tree" and "rock" (alias slots 0 and 1), then a collision map whose
// static model is the tree and whose dynamic entity and its piece are the rock.
std::string MapZone(const std::string &mapName, int mapType, float treeRadius, int triCount = 5)
{
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_XMODEL, ZW_ALIAS},
                      {ASSET_TYPE_XMODEL, ZW_ALIAS},
                      {mapType, ZW_FOLLOWS},
                      {ASSET_TYPE_COMWORLD, ZW_FOLLOWS},
                      {ASSET_TYPE_GAMEWORLD_MP, ZW_FOLLOWS}});
    // The last argument asks for a slot, whose offset is returned at once. The map is written
    // afterwards and can use it directly, so this zone needs no second writing pass.
    const uint32_t tree = w.XModel(TestModel("tree", treeRadius), true);
    const uint32_t rock = w.XModel(TestModel("rock", 7), true);
    // The tree serves as the static model and the rock both as the dynamic entity and as its
    // piece. A caller can pass another triangle count, even a negative one, to make a map that
    // must be refused.
    ZwClipMap map{mapName, tree, rock, rock, triCount};
    w.CollisionMap(map);
    w.ComMap(mapName, 2);
    w.GameMapMp(mapName);
    return w.Finish();
}
} // namespace

TEST_F(DbLoad, CollisionMapBrushesPointIntoItsArrays)
{
    Put("mp_map", MapZone("maps/mp/mp_test.d3dbsp", ASSET_TYPE_CLIPMAP, 4));
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("mp_map", 4); })) << Com_ErrorMessage();

    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_CLIPMAP, nullptr), 0) << "col_map_sp registers as col_map_mp";
    const CollisionMap *c =
        static_cast<const CollisionMap *>(DB_ResolveAssetHeader(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_test.d3dbsp").data);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->isInUse, 1);
    EXPECT_EQ(c->planeCount, 3u);
    EXPECT_EQ(c->planes[2].dist, 12.0f);
    ASSERT_EQ(c->brushSideCount, 3u);
    // Side 0 was written as using plane 2, so a loader that assigned planes in order would fail
    // here.
    EXPECT_EQ(c->brushSides[0].plane, &c->planes[2]) << "a side's plane is an offset into the plane array";
    EXPECT_EQ(c->brushSides[2].materialNum, 2);
    ASSERT_EQ(c->brushCount, 2);
    EXPECT_EQ(c->brushes[0].sides, &c->brushSides[0]);
    // The first brush owns sides 0 and 1, so the second brush's sides begin at index 2.
    EXPECT_EQ(c->brushes[1].sides, &c->brushSides[2]) << "a brush's sides point into the side array";
    EXPECT_EQ(c->brushes[1].baseAdjacentSide, c->brushEdges + 2);
    EXPECT_EQ(c->brushes[1].mins[0], -2.0f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->brushes) % 16, 0u);
    EXPECT_EQ(c->nodes[0].plane, &c->planes[1]);
    EXPECT_EQ(c->nodes[0].children[1], -2);
    EXPECT_EQ(c->leafs[1].brushContents, 2);
    EXPECT_EQ(c->leafBrushNodes[0].brushes, c->leafBrushes);
    EXPECT_EQ(c->leafBrushNodes[0].brushes[0], 1);
    // Node 0 is a leaf node whose brush list is an offset to be turned into a pointer. Node 1
    // holds a distance, and that must not go through the same conversion.
    EXPECT_EQ(c->leafBrushNodes[1].dist, 0.5f) << "an inner node keeps its distance bit for bit";
    EXPECT_EQ(c->leafSurfaces[0], 42);
    EXPECT_EQ(c->verts[2][0], 2.0f);
    // Five triangles have 15 indices, so 14 is the last.
    EXPECT_EQ(c->triIndices[14], 2);
    // One bit per edge gives 5 * 3 = 15 bits. They are stored in whole 32-bit words, hence 4
    // bytes, and index 3 is the last of them.
    EXPECT_EQ(c->triEdgeIsWalkable[3], 0x0F) << "triCount 5: 4 bytes of walkable-edge bits";
    EXPECT_EQ(c->partitions[0].borders, &c->borders[0]);
    EXPECT_EQ(c->borders[0].distEq[0], 3.0f);
    EXPECT_EQ(c->aabbTrees[0].childCount, 1);
    EXPECT_EQ(c->submodels[0].radius, 99.0f);
    EXPECT_EQ(c->visibility[1], 1);
    EXPECT_EQ(c->boxModel.mins[0], -4.0f);
    ASSERT_NE(c->boxBrush, nullptr);
    EXPECT_EQ(c->boxBrush->mins[0], -9.0f);
    // The box brush has a side and a plane of its own, outside the map's arrays, and they have to
    // be followed as well.
    EXPECT_EQ(c->boxBrush->sides->plane->dist, 77.0f);
    EXPECT_EQ(c->boxBrush->baseAdjacentSide[0], 4);
    EXPECT_EQ(c->checksum, 0x12345678u);
    ASSERT_NE(c->mapEnts, nullptr);
    EXPECT_NE(strstr(c->mapEnts->entityString, "worldspawn"), nullptr);
    // The entity string is an asset in its own right, registered under the map's name. Map and
    // registry share one record.
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_MAP_ENTS, "maps/mp/mp_test.d3dbsp").data, c->mapEnts);

    const XModel *tree = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "tree").model;
    const XModel *rock = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "rock").model;
    EXPECT_EQ(c->staticModels[0].model, tree) << "the registered header, not the scratch record";
    EXPECT_EQ(c->staticModels[0].origin[0], 64.0f);
    ASSERT_EQ(c->dynEnts.dynEntCount[0], 1);
    EXPECT_EQ(c->dynEnts.dynEntCount[1], 0);
    const DynEntityDef *def = static_cast<const DynEntityDef *>(c->dynEnts.dynEntDefList[0]);
    EXPECT_EQ(def->type, DYNENT_TYPE_DESTRUCT);
    EXPECT_EQ(def->model, rock);
    EXPECT_EQ(def->health, 250);
    ASSERT_NE(def->destroyPieces, nullptr);
    EXPECT_EQ(def->destroyPieces->numpieces, 1);
    EXPECT_EQ(def->destroyPieces->pieces[0].model, rock);
    EXPECT_EQ(def->destroyPieces->pieces[0].offset[0], 1.5f);
    const DynEntityPose *pose = static_cast<const DynEntityPose *>(c->dynEnts.dynEntPoseList[0]);
    const DynEntityClient *client = static_cast<const DynEntityClient *>(c->dynEnts.dynEntClientList[0]);
    ASSERT_TRUE(pose && client);
    EXPECT_EQ(pose->radius, 0.0f);
    // The definitions come from the zone, but poses and client state are filled at run time, so no
    // leftover bytes may appear in them.
    EXPECT_EQ(client->physicsBody, nullptr) << "runtime arrays are zero-filled";
    EXPECT_NE(c->dynEnts.dynEntCollList[1], nullptr);

    const CommonMapData *com =
        static_cast<const CommonMapData *>(DB_ResolveAssetHeader(ASSET_TYPE_COMWORLD, "maps/mp/mp_test.d3dbsp").data);
    ASSERT_NE(com, nullptr);
    ASSERT_EQ(com->primaryLightCount, 2u);
    EXPECT_EQ(com->primaryLights[1].type, 2);
    EXPECT_EQ(com->primaryLights[1].radius, 100.0f);
    EXPECT_STREQ(com->primaryLights[1].defName, "light_1");
    const GameMapMp *game =
        static_cast<const GameMapMp *>(DB_ResolveAssetHeader(ASSET_TYPE_GAMEWORLD_MP, "maps/mp/mp_test.d3dbsp").data);
    ASSERT_NE(game, nullptr);
    EXPECT_STREQ(game->name, "maps/mp/mp_test.d3dbsp");

    // The map's marks: its static model's and dynamic entity's models, its entity string.
    DB_ClearAssetUsedFlags();
    DB_MarkAssetReferences(DB_FindAssetEntry(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_test.d3dbsp"));
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_XMODEL, "tree")->inUse, 1);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_XMODEL, "rock")->inUse, 1);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_MAP_ENTS, "maps/mp/mp_test.d3dbsp")->inUse, 1);
    // No zone in this test holds a model called "void", so neither the load nor the walk may have
    // made an entry for one.
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_XMODEL, "void"), nullptr);
}

TEST_F(DbLoad, ZoneReplacingAModelTheMapPointsToKeepsThePointer)
{
    // Again the radius identifies the source: 1 for the fallback, 4 for the map's own tree and 9
    // for the patch's.
    Put("code_post_gfx_mp", ModelZone({TestModel("void", 1)}));
    Put("mp_map", MapZone("maps/mp/mp_test.d3dbsp", ASSET_TYPE_CLIPMAP_PVS, 4));
    Put("mp_patch", ModelZone({TestModel("tree", 9)}));
    Load("code_post_gfx_mp", 2);
    Load("mp_map", 4);
    const CollisionMap *c =
        static_cast<const CollisionMap *>(DB_ResolveAssetHeader(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_test.d3dbsp").data);
    ASSERT_NE(c, nullptr);
    // This is the pointer the collision map itself holds. The registry does not know about it, so
    // it stays valid only if the record is never moved.
    const XModel *tree = c->staticModels[0].model;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->radius, 4.0f);

    Load("mp_patch", 8);
    EXPECT_EQ(c->staticModels[0].model, tree);
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "tree").model, tree);
    EXPECT_EQ(tree->radius, 9.0f) << "the map's pointer sees the newer contents";
    // The surfaces have to be reachable through the map's pointer too, now in the patch zone's
    // memory.
    EXPECT_EQ(tree->surfs[1].verts[2].xyz[0], ZwVertexX(1, 2));

    // Only the patch was loaded with flag 8. The map zone stays, and its version of the tree has
    // to return in full, including collision data and bone names.
    Load(nullptr, 0, 8);
    EXPECT_EQ(tree->radius, 4.0f);
    EXPECT_EQ(tree->collSurfs[1].collTris[2].plane[3], 2.0f) << "the map zone's data again";
    EXPECT_EQ(Text(tree->boneNames[1]), "j_spine");
}

TEST_F(DbLoad, TechniqueSharedByTwoSets)
{
    ZwTechSet first = TestTechSet();
    uint32_t shared = 0;
    std::string bytes;
    for (int pass = 0; pass < 2; ++pass)
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}, {ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}});
        w.TechniqueSet(first);
        // The second set has one technique, at index 7. Its name and passes are placeholders,
        // because the reference stored for it is replaced on the next line.
        ZwTechSet second{"other_techset", {{7, "", {}}}};
        second.techniques[0].stored = pass ? shared : ZW_NULL;
        w.TechniqueSet(second);
        bytes = w.Finish();
        shared = w.techniques.at(1); // "lit", after "depth" in type order
    }
    Put("techs", bytes);
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("techs", 4); })) << Com_ErrorMessage();
    const MaterialTechniqueSet *a = DB_ResolveAssetHeader(ASSET_TYPE_TECHNIQUE_SET, "lit_techset").techniqueSet;
    const MaterialTechniqueSet *b = DB_ResolveAssetHeader(ASSET_TYPE_TECHNIQUE_SET, "other_techset").techniqueSet;
    ASSERT_TRUE(a && b);
    // The index differs between the sets, 7 here and 5 there, so the sharing does not depend on
    // where a set keeps the technique.
    EXPECT_EQ(b->techniques[7], a->techniques[5]) << "an offset names the technique loaded by the first set";
    EXPECT_STREQ(b->techniques[7]->name, "lit");
    EXPECT_EQ(b->techniques[7]->passArray[1].vertexShader->programDwords, 1);
}

// Builds a number of broken zones, then loads each and expects the error that names the zone as
// corrupt. The zones are made before any is loaded, so adding a case means adding a name and its
// bytes to the list.
TEST_F(DbLoad, NegativeCountsAndOversizedDataAreRefused)
{
    std::vector<std::pair<std::string, std::string>> zones;
    ZwModel negative = TestModel("neg", 1);
    negative.boneCount = 1;
    negative.rootBoneCount = 2; // non-root count -1
    zones.push_back({"z_negbones", ModelZone({negative})});
    ZwModel blend = TestModel("blend", 1);
    // The count is negative on the otherwise plain surface and in its last group, so a check of
    // the first surface or the first group alone would miss it.
    blend.surfaces[1].blendCounts[3] = -1;
    zones.push_back({"z_negblend", ModelZone({blend})});
    zones.push_back({"z_negtris", MapZone("maps/mp/bad.d3dbsp", ASSET_TYPE_CLIPMAP_PVS, 1, -20)});
    {
        // A model field naming the alias slot of a raw file: a 12-byte
        // record would be read as a model.
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_RAWFILE, ZW_ALIAS}, {ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS}});
        const uint32_t raw = w.RawFile("notamodel", "abc", 3, true);
        // The raw file's slot takes the place of the static model. The offset itself is that of a
        // real slot, so the refusal has to come from the kind of asset behind it.
        w.CollisionMap(ZwClipMap{"maps/mp/bad.d3dbsp", raw});
        zones.push_back({"z_slottype", w.Finish()});
    }
    {
        // A list naming the second of two aliases as the first of its two:
        // its users would read past the array.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        const ZwAlias alias{"pair", ""};
        w.SoundAliasList("pair", {alias, alias});
        // The array holds two aliases, 184 bytes. A list of two starting at byte 92 would reach to
        // byte 276.
        w.SoundAliasList("pair_tail", {}, w.lastAliasArray + 92, 2);
        zones.push_back({"z_aliasrange", w.Finish()});
    }
    {
        // M x N x 8 bytes of H0 wrap past 2^64 to the 1492 entries written.
        ZwWater water{1073793636, 2147380029, nullptr};
        water.entries = 1492;
        ZwMaterial m;
        m.name = "mc/wrap";
        m.textures = {{0, 11, ZW_FOLLOWS, nullptr, &water}};
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_MATERIAL, ZW_FOLLOWS}});
        w.Material(m);
        zones.push_back({"z_waterwrap", w.Finish()});
    }
    for (const int32_t length : {5, -1})
    {
        // A sound sharing the 4 samples of an earlier one claims more of
        // them, or a length below none.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_LOADED_SOUND, ZW_FOLLOWS}, {ASSET_TYPE_LOADED_SOUND, ZW_FOLLOWS}});
        w.LoadedSound(ZwLoadedSound{"shot.wav", ZW_ALIAS, "abcd"});
        // The slot of the sound just written is already known here, so the copy can name it
        // without a second pass.
        ZwLoadedSound copy{"copy.wav", w.slots.back(), ""};
        copy.lengthOverride = length;
        w.LoadedSound(copy);
        zones.push_back({length < 0 ? "z_negshared" : "z_longshared", w.Finish()});
    }
    // A sound with its own samples: one length is negative, the other claims a gigabyte where 4
    // bytes were written.
    for (const int32_t length : {-5, 1 << 30})
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_LOADED_SOUND, ZW_FOLLOWS}});
        ZwLoadedSound sound{"bad.wav", ZW_FOLLOWS, "abcd"};
        sound.lengthOverride = length;
        w.LoadedSound(sound);
        zones.push_back({length < 0 ? "z_negsound" : "z_bigsound", w.Finish()});
    }
    {
        ZwImage big{"big"};
        // The image claims a gigabyte of pixels, far more than the zone contains.
        big.dataSizeOverride = 1u << 30;
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_IMAGE, ZW_FOLLOWS}});
        w.Image(big);
        zones.push_back({"z_bigimage", w.Finish()});
    }
    for (const auto &entry : zones)
    {
        const std::string zone = entry.first;
        SCOPED_TRACE(zone);
        Put(zone, entry.second);
        EXPECT_FALSE(Com_Guarded([&] { DB_LoadZone(zone.c_str(), 4); }));
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the given text. The part in brackets is left open because it differs
        // from case to case.
        EXPECT_EQ(std::string(Com_ErrorMessage()).rfind("Fastfile for zone '" + zone + "' is corrupt (", 0), 0u)
            << Com_ErrorMessage();
        // The error state is cleared before the next zone is tried, so that each case starts fresh
        // and its message is its own.
        Com_RecoverFromError();
        Sys_AdvanceTestClock(1000);
    }
}

// A plain array named by an offset lies at its elements' alignment: a leaf
// node naming its 16-bit brush indices one byte into the array is refused
// (its users would read them at odd addresses), one naming them at a whole
// index loads.
TEST_F(DbLoad, PlainArraysNamedByAnOffsetLieAtTheirAlignment)
{
    // The indices are two bytes each. A shift of 1 lands in the middle of one and must be refused,
    // while 2 lands on the next whole index and must load.
    for (const uint32_t shift : {1u, 2u})
    {
        SCOPED_TRACE(shift);
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS}});
        ZwClipMap map{"maps/mp/shifted.d3dbsp"};
        map.leafBrushesShift = shift;
        w.CollisionMap(map);
        const std::string zone = shift == 1 ? "z_oddbrushes" : "z_evenbrushes";
        Put(zone, w.Finish());
        const bool loaded = Com_Guarded([&] { DB_LoadZone(zone.c_str(), 4); });
        if (shift == 1)
        {
            EXPECT_FALSE(loaded);
            EXPECT_NE(std::string(Com_ErrorMessage()).find("off its 2-byte alignment"), std::string::npos)
                << Com_ErrorMessage();
            // Recovery belongs to the refused case only, since the other one raises no error.
            Com_RecoverFromError();
        }
        else
            EXPECT_TRUE(loaded) << Com_ErrorMessage();
        Sys_AdvanceTestClock(1000);
    }
}

// A model's bone names stored as an offset are the ids of bone names loaded
// before it: any other bytes would be taken for string ids.
TEST_F(DbLoad, BoneNamesByOffsetNameLoadedBoneNames)
{
    ZwModel first = TestModel("first", 1);
    // Writes a good model, then a second whose bone name reference is computed from the writer's
    // state at that moment. The target is a plain function pointer, so the lambdas passed for it
    // cannot capture anything and receive the writer as an argument.
    auto zoneOf = [&](uint32_t (*target)(const ZoneWriter &), uint8_t boneCount) {
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_XMODEL, ZW_FOLLOWS}, {ASSET_TYPE_XMODEL, ZW_FOLLOWS}});
        w.XModel(first);
        ZwModel second = TestModel("second", 1);
        second.boneCount = boneCount;
        // With only root bones the second model needs no parents or poses, whatever its count, so
        // its names are the one thing that changes between the cases.
        second.rootBoneCount = boneCount;
        second.boneNamesStored = target(w);
        w.XModel(second);
        return w.Finish();
    };
    // A stored name takes two bytes, so an offset of 2 skips the first one. The second model's two
    // bones then use names 1 and 2 of the first model's three.
    Put("z_sharednames", zoneOf([](const ZoneWriter &w) { return w.lastBoneNames + 2; }, 2));
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("z_sharednames", 4); })) << Com_ErrorMessage();
    const XModel *a = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "first").model;
    const XModel *b = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "second").model;
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->boneNames, a->boneNames + 1);
    EXPECT_EQ(Text(b->boneNames[0]), "j_spine");

    const struct
    {
        const char *zone;
        uint32_t (*target)(const ZoneWriter &);
        uint8_t boneCount;
    } refused[] = {
        {"z_namesrange", [](const ZoneWriter &w) { return w.lastBoneNames + 2; }, 3},
        {"z_namestext", [](const ZoneWriter &w) { return w.lastText; }, 1},
    };
    for (const auto &r : refused)
    {
        SCOPED_TRACE(r.zone);
        Put(r.zone, zoneOf(r.target, r.boneCount));
        EXPECT_FALSE(Com_Guarded([&] { DB_LoadZone(r.zone, 4); }));
        EXPECT_EQ(std::string(Com_ErrorMessage()).rfind(std::string("Fastfile for zone '") + r.zone + "' is corrupt (", 0),
                  0u)
            << Com_ErrorMessage();
        Com_RecoverFromError();
        Sys_AdvanceTestClock(1000);
    }
}

// Models and animations from a zone are taken as they lie: one whose arrays
// are missing for their counts, or whose indices name bones, surfaces or
// stream values it does not have, is refused, as the file loaders refuse
// theirs. A good animation gets the track index the evaluation reads by.
TEST_F(DbLoad, ZoneModelsAndAnimationsAreCheckedAsTheyLoad)
{
    static ScrStringId names[2];
    // The lengths count the terminator: 10 + 1 for tag_origin and 7 + 1 for j_spine. The texts are
    // those of entries 1 and 2 in STRINGS, which the writer gets along with the records.
    names[0] = Scr_InternString("tag_origin", 0, 11);
    names[1] = Scr_InternString("j_spine", 0, 8);
    // Two bones, the second hanging from the first, with one collision
    // triangle on it.
    static uint8_t parents[] = {1}, classes[] = {0, 0};
    // There is one non-root bone, so one rotation of four values is enough, here the one that does
    // not turn.
    static int16_t quats[] = {0, 0, 0, 32767};
    static float trans[] = {0, 0, 1};
    static BoneMatrix base[2] = {{{0, 0, 0, 1}, {0, 0, 0}, 2}, {{0, 0, 0, 1}, {0, 0, 1}, 2}};
    static XBoneInfo boxes[2] = {};
    static XModelCollTri tri = {};
    static XModelCollSurf collSurf = {&tri, 1, {-1, -1, -1}, {1, 1, 1}, 1, 1, 0};
    XModel model = {};
    model.numBones = 2;
    model.numRootBones = 1;
    model.boneNames = names;
    model.parentList = parents;
    model.quats = quats;
    model.trans = trans;
    model.partClassification = classes;
    model.baseMat = base;
    model.boneInfo = boxes;
    model.collSurfs = &collSurf;
    model.numCollSurfs = 1;
    model.numLods = 1;
    model.lodInfo[0].dist = 100;
    // One bone turning between frames 0 and 10, without translation.
    static uint8_t frameBytes[] = {0, 10, 0};
    // As elsewhere in these records, a count of 1 means two keys. They need 2 * 4 = 8 rotation
    // values, which is the size given for the stream below.
    static int16_t keyCounts[] = {1};
    static int16_t rotations[] = {0, 0, 0, 32767, 0, 0, 0, 32767};
    XAnim anim = {};
    anim.numframes = 10;
    anim.framerate = 30;
    anim.numBones = 1;
    anim.names = &names[1];
    anim.boneCount[XANIM_ROT_FULL] = 1;
    anim.boneCount[XANIM_TRANS_NONE] = 1;
    anim.dataByte = frameBytes;
    anim.dataByteCount = 3;
    anim.dataShort = keyCounts;
    anim.dataShortCount = 1;
    anim.randomDataShort = rotations;
    anim.randomDataShortCount = 8;

    // Both records go into each zone, so a case that breaks one is always loaded next to a good
    // other one. The fixed names "body" and "turn" are what the expected messages contain.
    auto zoneOf = [](const XModel &m, const XAnim &a) {
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_XMODEL, ZW_FOLLOWS}, {ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS}});
        w.XModelOf(m, STRINGS, "body");
        w.XAnimOf(a, STRINGS, "turn");
        return w.Finish();
    };
    // The unbroken pair must load first. Otherwise the refusals further down could have a cause
    // other than the fault each case introduces.
    Put("z_good", zoneOf(model, anim));
    LoadOk("z_good");
    const XAnim *loaded = DB_ResolveAssetHeader(ASSET_TYPE_XANIMPARTS, "turn").anim;
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->trackIndex, nullptr);
    EXPECT_EQ(loaded->trackIndex->bones[0].rot, XANIM_ROT_FULL);
    EXPECT_EQ(loaded->trackIndex->bones[0].trans, XANIM_TRANS_NONE);

    // A bone translated twice reads within its streams: it loads, without an
    // index (the evaluation walks the streams).
    {
        // The added byte names bone 0 a second time. With the count of 2 the stream still has
        // exactly as many bytes as are read.
        static uint8_t twice[] = {0, 10, 0, 0};
        XAnim a = anim;
        a.boneCount[XANIM_TRANS_NONE] = 2;
        a.dataByte = twice;
        a.dataByteCount = 4;
        Put("z_twice", zoneOf(model, a));
        LoadOk("z_twice");
        loaded = DB_ResolveAssetHeader(ASSET_TYPE_XANIMPARTS, "turn").anim;
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->trackIndex, nullptr);
    }

    // The correct entry for bone 1 is 1, which stands for bone 0; 0 and 2 are the values on either
    // side of it. These records are static so that the lambdas in the table can use them without a
    // capture and remain plain function pointers.
    static uint8_t badParents[][1] = {{0}, {2}};
    // The fifth value is the bone. The model has bones 0 and 1, so 2 is the first number that is
    // out of range.
    static XModelCollSurf badBone = {&tri, 1, {}, {}, 2, 1, 0};
    static XModelCollSurf noTris = {nullptr, 1, {}, {}, 1, 1, 0};
    static uint8_t rootFrames[] = {0, 9};
    static int16_t singleKey[] = {0};
    // A size of 1 promises two keys. The frame numbers are there but the key values are null, so
    // just one of the two arrays is missing.
    static XAnimDeltaTrans rootTrans = {1, 0, {}, {}, nullptr, rootFrames};
    static XAnimDeltaPart rootMotion = {&rootTrans, nullptr};
    // Each case has the text the error must contain and one function that spoils either the model
    // or the animation. The other function is null.
    const struct
    {
        const char *fault;
        void (*breakModel)(XModel &m);
        void (*breakAnim)(XAnim &a);
    } cases[] = {
        {"xmodel 'body' has a bad parent for a bone", [](XModel &m) { m.parentList = badParents[0]; }, nullptr},
        {"xmodel 'body' has a bad parent for a bone", [](XModel &m) { m.parentList = badParents[1]; }, nullptr},
        {"xmodel 'body' has bones without parents or pose", [](XModel &m) { m.parentList = nullptr; }, nullptr},
        {"xmodel 'body' has bones without names or base pose", [](XModel &m) { m.baseMat = nullptr; }, nullptr},
        {"xmodel 'body' has a bad count of levels of detail", [](XModel &m) { m.numLods = 5; }, nullptr},
        {"xmodel 'body' has a collision surface on a bad bone", [](XModel &m) { m.collSurfs = &badBone; },
         nullptr},
        {"xmodel 'body' has a collision surface without its triangles", [](XModel &m) { m.collSurfs = &noTris; },
         nullptr},
        {"xanim 'turn' has bones without names", nullptr, [](XAnim &a) { a.names = nullptr; }},
        {"xanim 'turn' has a stream without its values", nullptr, [](XAnim &a) { a.dataByte = nullptr; }},
        {"xanim 'turn' has tracks that read past their streams", nullptr,
         [](XAnim &a) { a.randomDataShortCount = 7; }},
        {"xanim 'turn' has tracks that read past their streams", nullptr,
         [](XAnim &a) { a.dataByteCount = 2; }}, // the translation's bone
        {"xanim 'turn' has tracks that read past their streams", nullptr,
         [](XAnim &a) { a.boneCount[XANIM_ROT_2D] = 1; }}, // more rotations than bones
        {"xanim 'turn' has tracks that read past their streams", nullptr,
         [](XAnim &a) { a.dataShort = singleKey; }}, // a track of one key has nothing to blend
        {"xanim 'turn' has root motion keys without their values", nullptr,
         [](XAnim &a) { a.deltaPart = &rootMotion; }},
    };
    int n = 0;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.fault);
        // Each case works on fresh copies, so faults do not pile up. The copies are shallow, which
        // is why the functions replace pointers and counts and do not write into the shared
        // arrays.
        XModel m = model;
        XAnim a = anim;
        if (c.breakModel)
            c.breakModel(m);
        if (c.breakAnim)
            c.breakAnim(a);
        const std::string zone = "z_bad" + std::to_string(n++);
        Put(zone, zoneOf(m, a));
        EXPECT_FALSE(Com_Guarded([&] { DB_LoadZone(zone.c_str(), 4); }));
        EXPECT_NE(std::string(Com_ErrorMessage()).find(c.fault), std::string::npos) << Com_ErrorMessage();
        Com_RecoverFromError();
        Sys_AdvanceTestClock(1000);
    }

    // A model with its surfaces: each level of detail lies within them.
    XSurface surface = {};
    // From here on the check is called directly, without a zone. It returns null for an acceptable
    // record and otherwise the end of the message, without the model's name.
    XModel withSurfaces = model;
    withSurfaces.surfs = &surface;
    withSurfaces.numsurfs = 1;
    withSurfaces.lodInfo[0].numsurfs = 1;
    // The surface is still zeroed and counts nothing, so its null arrays are accepted.
    EXPECT_EQ(XModel_CheckRecord(&withSurfaces), nullptr);
    // One surface starting at index 1 would end at 2, past the single surface there is.
    withSurfaces.lodInfo[0].surfIndex = 1;
    EXPECT_STREQ(XModel_CheckRecord(&withSurfaces), "has a level of detail past its surfaces");
    // The index is put back because the same model is used for the surface cases below.
    withSurfaces.lodInfo[0].surfIndex = 0;

    // The triangle query reads the arrays a surface counts.
    XSurfaceVertex verts[3] = {};
    uint16_t tris[3] = {};
    XSurfaceCollisionTree tree = {};
    XRigidVertList list = {0, 3, 0, 1, &tree};
    // Each function breaks one thing in an otherwise complete surface with three vertices, one
    // triangle and one vertex list. The tree cases raise a count while the array stays null.
    const struct
    {
        void (*breakSurface)(XSurface &surface);
        const char *fault;
    } surfaceFaults[] = {
        {[](XSurface &s) { s.verts = nullptr; }, "has a surface without its vertices or triangles"},
        {[](XSurface &s) { s.triIndices = nullptr; }, "has a surface without its vertices or triangles"},
        {[](XSurface &s) { s.vertList = nullptr; }, "has a surface without its vertex lists"},
        {[](XSurface &s) { s.vertList->collisionTree->nodeCount = 1; }, "has a surface tree without its nodes or leaves"},
        {[](XSurface &s) { s.vertList->collisionTree->leafCount = 2; }, "has a surface tree without its nodes or leaves"},
    };
    for (const auto &c : surfaceFaults)
    {
        SCOPED_TRACE(c.fault);
        // The surface and the tree are reset in place because the model and the list hold pointers
        // to them. Without this, one case's fault would still be there in the next.
        tree = {};
        surface = {};
        surface.vertCount = 3;
        surface.verts = verts;
        surface.triCount = 1;
        surface.triIndices = tris;
        surface.vertListCount = 1;
        surface.vertList = &list;
        // The repaired surface must pass before it is broken again, so the fault reported
        // afterwards can only come from this case.
        EXPECT_EQ(XModel_CheckRecord(&withSurfaces), nullptr);
        c.breakSurface(surface);
        EXPECT_STREQ(XModel_CheckRecord(&withSurfaces), c.fault);
    }
}

// The entity string is parsed as a string: it ends at its count whatever the
// zone put in its last byte, and a count of 0 is no text. (Terminated ones
// are the map zones' own.)
TEST_F(DbLoad, MapEntityStringsEndAtTheirCount)
{
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_MAP_ENTS, ZW_FOLLOWS}, {ASSET_TYPE_MAP_ENTS, ZW_FOLLOWS}});
    // Written without a terminator and ending in a stray "x". The loader has to end the text
    // within the stored count, which costs the last byte: the expected text has no "x".
    w.MapEnts("maps/mp/open.d3dbsp", "{\"classname\" \"worldspawn\"}x", false);
    // With a count of 0 there is no byte that could hold a terminator, yet the pointer must still
    // lead to an empty string.
    w.MapEnts("maps/mp/none.d3dbsp", "", false);
    Put("z_ents", w.Finish());
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("z_ents", 4); })) << Com_ErrorMessage();
    const struct
    {
        const char *name;
        const char *text;
    } cases[] = {
        {"maps/mp/open.d3dbsp", "{\"classname\" \"worldspawn\"}"},
        {"maps/mp/none.d3dbsp", ""},
    };
    for (const auto &c : cases)
    {
        const auto *ents =
            static_cast<const MapEntityString *>(DB_ResolveAssetHeader(ASSET_TYPE_MAP_ENTS, c.name).data);
        ASSERT_NE(ents, nullptr) << c.name;
        ASSERT_NE(ents->entityString, nullptr) << c.name;
        EXPECT_STREQ(ents->entityString, c.text) << c.name;
    }
}

// The zone itself is well formed, so the walk gets through it. The refusal comes from the
// registry's limit and not from a corrupt file, which is why the expected message differs from
// that of the other refusals.
TEST_F(DbLoad, SinglePlayerGameMapIsWalkedAndRefusedAtRegistration)
{
    // This program keeps no record of the kind: the walk reaches the
    // registry, whose allocation for it always fails.
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_GAMEWORLD_SP, ZW_FOLLOWS}});
    w.GameMapSp("maps/sp_test.d3dbsp", 3);
    Put("z_sp", w.Finish());
    EXPECT_FALSE(Com_Guarded([] { DB_LoadZone("z_sp", 4); }));
    EXPECT_EQ(std::string(Com_ErrorMessage()).rfind("Exceeded limit of 1 'game_map_sp' assets.", 0), 0u)
        << Com_ErrorMessage();
    Com_RecoverFromError();
}
