/*
 * Exercises the loaders for skeletons, models, surfaces and model pieces by writing small binary
 * files, loading them by name and comparing the resulting records or the exact error text in the
 * captured print buffer. A model name leads on to the skeleton, surface, material, physics preset
 * and collision map files, so most tests lay down a valid set first and then overwrite one part of
 * it. Loaded records stay cached by name and printed text piles up, so cases that must not see
 * each other's results use fresh names or clear the print buffer before loading.
 * XModel_CheckRecord is tried as well, on copied records spoilt in memory, because records that
 * never pass through the file readers must keep the same limits.
 */
#include "tests/animation/anim_test_fixture.h"

#include "collision/cm_physcollmap.h"
#include "physics/phys_preset.h"
#include "renderer/device/r_material.h"
#include "renderer/scene/r_model_surface.h"
#include "script/scr_string.h"
#include "tests/support/collmap_writer.h"
#include "universal/dvar.h"

#include <cmath>

// The skeleton has one root and two further bones. The builder's bones array leaves the root out,
// so bones[0] is bone 1 and bones[1] is bone 2, while the parent numbers in it count from the
// root.
TEST_F(AnimTest, SkeletonBaseMatricesFollowTheHierarchy)
{
    XPartsTest parts;
    parts.roots = {"root"};
    // Bone 1 turned 90 degrees about z (z = w = 23170), bone 2 one unit along
    // its parent's x axis.
    parts.bones = {{"spine", 0, {0, 0, 2}, {0, 0, 23170}, 3}, {"head", 1, {1, 0, 0}, {0, 0, 0}, 4}};
    XFileTest_Write("xmodelparts/stick", XPartsTest_File(parts));
    XModelParts *loaded = XModel_LoadParts("stick", XModel_AllocHunk);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->numBones, 3);
    EXPECT_EQ(loaded->numRootBones, 1);
    // parentList holds the distance back to the parent, not the parent's number, and starts at the
    // first bone that is not a root. Bone 1 with parent 0 gives 1 and bone 2 with parent 1 gives 1
    // too; plain numbers would give 0 and 1.
    EXPECT_EQ(loaded->parentList[0], 1);
    EXPECT_EQ(loaded->parentList[1], 1);
    // The file gives x, y and z of a rotation; the fourth value follows from the quaternion's unit
    // length. A quarter turn has equal z and w, hence the same 23170.
    EXPECT_EQ(loaded->quats[3], 23170); // w rebuilt
    EXPECT_EQ(loaded->partClassification[2], 4);
    EXPECT_EQ(loaded->baseMat[0].transWeight, 2.0f);
    // The head lies one unit along the spine's x axis, which is the world y.
    EXPECT_NEAR(loaded->baseMat[2].trans[0], 0.0f, 1e-4);
    // The spine's quarter turn takes its local (1, 0, 0) to the world's (0, 1, 0); added to the
    // spine's own (0, 0, 2) this gives (0, 1, 2). Adding the offset without turning it would put
    // the head at (1, 0, 2).
    EXPECT_NEAR(loaded->baseMat[2].trans[1], 1.0f, 1e-4);
    EXPECT_NEAR(loaded->baseMat[2].trans[2], 2.0f, 1e-4);
    // The record starts with the count byte and the name ids the hunk's
    // release of kind 4 reads.
    EXPECT_EQ(loaded->nameCount, 3);
    // Copying the bytes reads the id without relying on how nameIds is typed or aligned.
    ScrStringId first;
    memcpy(&first, loaded->nameIds, sizeof(first));
    EXPECT_EQ(first, Name("root"));
    EXPECT_EQ(XModel_LoadParts("stick", XModel_AllocHunk), loaded); // cached
    // The count is compared with its own earlier value, not with zero, since a name may have other
    // holders. Clearing the hunk must give back the one reference the skeleton held. The loaded
    // pointer is dead from then on.
    const int refs = Scr_StringRefCount(Name("head"));
    Hunk_ClearAll();
    EXPECT_EQ(Scr_StringRefCount(Name("head")), refs - 1);
}

TEST_F(AnimTest, BadSkeletonsAreRefusedWithTheirMessages)
{
    // Each case starts as a copy of this valid skeleton and gets a single fault below, so its
    // message can have no other cause. The assignments go by position in the table: reordering the
    // cases means renumbering them.
    XPartsTest good = ChainParts({"root"}, {"a", "b"});
    struct Case
    {
        const char *name;
        XPartsTest parts;
        const char *message;
    } cases[] = {
        {"self", good, "ERROR: xmodelparts 'self' has a bad parent for bone 1\n"},
        {"above", good, "ERROR: xmodelparts 'above' has a bad parent for bone 2\n"},
        {"negative", good, "ERROR: xmodelparts 'negative' is corrupt\n"},
        {"noroot", good, "ERROR: xmodelparts 'noroot' is corrupt\n"},
        {"old", good, "ERROR: xmodelparts 'old' out of date (version 24, expecting 25).\n"},
        {"longbone", good, "ERROR: xmodelparts 'longbone' has a name longer than 1024 characters\n"},
    };
    // A parent must have a lower number than its child, which lets the matrices be built in one
    // forward pass. Here bone 1 names itself; the next line gives bone 2 the parent 3, past the
    // last bone.
    cases[0].parts.bones[0].parent = 1;
    cases[1].parts.bones[1].parent = 3;
    // Read as a signed 16-bit count, 0xFFFF is -1.
    cases[2].parts.boneCountOverride = 0xFFFF;
    cases[3].parts.rootCountOverride = 0;
    cases[4].parts.version = 24;
    // Far longer than a script string holds: interning it would end the program.
    cases[5].parts.bones[1].name = std::string(70000, 'n');
    for (const Case &c : cases)
    {
        XFileTest_Write(std::string("xmodelparts/") + c.name, XPartsTest_File(c.parts));
        // Without clearing, a message left by an earlier case could satisfy the searches below.
        EngineEnv_ClearPrinted();
        EXPECT_EQ(XModel_LoadParts(c.name, XModel_AllocHunk), nullptr) << c.name;
        // A refusal prints two lines: the reason, then the general line that the skeleton cannot
        // be found. Both are part of what is checked.
        EXPECT_NE(EngineEnv_Printed().find(c.message), std::string::npos) << EngineEnv_Printed();
        EXPECT_NE(EngineEnv_Printed().find(std::string("ERROR: Cannot find xmodelparts '") + c.name + "'.\n"),
                  std::string::npos);
    }
    // Every truncation of a good file fails cleanly.
    const std::string bytes = XPartsTest_File(good);
    // The cuts run from an empty file to one byte short of the whole. The uncut bytes are loaded
    // afterwards to show that the failures come from the cutting and not from the contents.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        const std::string name = "cut" + std::to_string(cut);
        XFileTest_Write("xmodelparts/" + name, bytes.substr(0, cut));
        EXPECT_EQ(XModel_LoadParts(name.c_str(), XModel_AllocHunk), nullptr) << cut;
    }
    XFileTest_Write("xmodelparts/whole", bytes);
    EXPECT_NE(XModel_LoadParts("whole", XModel_AllocHunk), nullptr);
    // Marked free of translations: a stored one warns, the skeleton loads.
    for (const bool stored : {true, false})
    {
        // The second variant has a root and nothing else, so it stores no translation that could
        // contradict the mark and must load without the warning.
        XPartsTest flat = stored ? good : ChainParts({"root"}, {});
        flat.translationsUsed = 0;
        const std::string name = stored ? "flat_stored" : "flat_zero";
        XFileTest_Write("xmodelparts/" + name, XPartsTest_File(flat));
        EngineEnv_ClearPrinted();
        EXPECT_NE(XModel_LoadParts(name.c_str(), XModel_AllocHunk), nullptr) << name;
        // Comparing the search result with stored checks both directions: the warning has to
        // appear in the first round and stay away in the second.
        EXPECT_EQ(EngineEnv_Printed().find("WARNING: xmodelparts '" + name +
                                           "' marks its translations zero but stores some\n") != std::string::npos,
                  stored)
            << EngineEnv_Printed();
    }
}

// A skeleton whose load runs out of hunk at any allocation, the registration
// included, keeps none of its bone names once the hunk is cleared.
TEST_F(AnimTest, ASkeletonLoadOutOfHunkKeepsNoBoneNames)
{
    XFileTest_Write("xmodelparts/short", XPartsTest_File(ChainParts({"s_root"}, {"s_spine", "s_head"})));
    const int strings = StringsAfterRunningOut();
    bool loaded = false;
    // Each round lets one more allocation through than the one before, and the loop ends with the
    // first load that completes. Every possible point of failure is reached this way without a
    // fixed number of allocations written here.
    for (int at = 0; !loaded; ++at)
    {
        allocationsLeft = at;
        // Guard yields false when the load is broken off by an engine error, whose text is then in
        // error. The assertion inside the lambda leaves the lambda alone, not the test.
        loaded = Guard([] { ASSERT_NE(XModel_LoadParts("short", RunOutAlloc), nullptr); });
        if (!loaded)
        {
            EXPECT_NE(error.find("Hunk_AllocAlign failed"), std::string::npos) << at << ": " << error;
        }
        // The clearing also follows the round that succeeds, so the names of a complete skeleton
        // must be given back just like those of a half-built one.
        Hunk_ClearAll();
        EXPECT_EQ(Scr_StringCount(), strings) << at;
    }
}

TEST_F(AnimTest, SkeletonBoneLimitIs127)
{
    std::vector<std::string> chain;
    // The numbers 1 to 126 give 126 bones, which with the root make exactly 127. One more name
    // further down makes 128.
    for (int i = 1; i < 127; ++i)
        chain.push_back("b" + std::to_string(i));
    XFileTest_Write("xmodelparts/big", XPartsTest_File(ChainParts({"root"}, chain)));
    ASSERT_NE(XModel_LoadParts("big", XModel_AllocHunk), nullptr);
    chain.push_back("b127");
    XFileTest_Write("xmodelparts/huge", XPartsTest_File(ChainParts({"root"}, chain)));
    EXPECT_EQ(XModel_LoadParts("huge", XModel_AllocHunk), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xmodel 'huge' has more than 127 bones\n"), std::string::npos);
    // A model record from elsewhere (a zone) is held to the same limit.
    chain.pop_back();
    WriteModel("widest", ChainParts({"root"}, chain));
    // The copy leaves the cached model untouched but shares its arrays, which have entries for 127
    // bones. With numBones at 128 the check has to refuse the count before it walks those arrays.
    XModel record = *Model("widest");
    ASSERT_EQ(record.numBones, 127);
    EXPECT_EQ(XModel_CheckRecord(&record), nullptr);
    record.numBones = 128;
    EXPECT_STREQ(XModel_CheckRecord(&record), "has too many bones");
}

// One model with two levels takes the whole path: model file, skeleton, surfaces, materials,
// physics preset and collision map. The numbers in the input are chosen so that a mixed-up index
// or axis shows in the expectations.
TEST_F(AnimTest, ModelLoadsLodsSurfacesMaterialsAndCollision)
{
    XModelTest model;
    model.flags = 3;
    model.radius = 33.0f;
    model.preset = "wood";
    model.lods[0] = {50.0f, "target_lod0", {"$default", "paint"}};
    model.lods[1] = {0.0f, "", {}}; // absent: later LODs move up
    // This third slot becomes lodInfo[1]. Its distance of 0 marks a level without a limit and is
    // stored as XMODEL_LOD_DISTANCE_UNLIMITED.
    model.lods[2] = {0.0f, "target_lod1", {"paint"}};
    model.collLod = 0;
    model.collSurfs = {{{0, 0, 0}, {1, 1, 0}, 1, 0x1, 0x100}};
    // The hit boxes are counted per bone, so this must equal the skeleton's bone count, here the
    // root and the tip.
    model.hitBoxBones = 2;
    XFileTest_Write("xmodel/target", XModelTest_File(model));
    XFileTest_Write("physic/wood", "PHYSIC\\mass\\1");
    const Mat33 boxAxis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec3 boxOrigin = {0, 0, 4}, boxHalves = {2, 2, 4};
    XFileTest_Write("phys_collmaps/target.map", CollMapTest_File({CollMapTest_Box(boxAxis, boxOrigin, boxHalves)}));
    // A skeleton is written for the first level and none for target_lod1: the whole model takes
    // its bones from the first level.
    XFileTest_Write("xmodelparts/target_lod0", XPartsTest_File(ChainParts({"root"}, {"tip"})));
    XSurfTest rigid;
    rigid.positions = {{-1, -2, -3}, {4, 5, 6}, {0, 1, 0}};
    rigid.rigidBone = 1;
    rigid.triangles = {0, 1, 2};
    XSurfTest blended;
    blended.positions = {{0, 0, 9}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // A value of -1 stands for no single bone; the bones are then given vertex by vertex in
    // vertexBones, one entry for each position.
    blended.rigidBone = -1;
    blended.vertexBones = {0, 0, 1, 1};
    blended.triangles = {0, 1, 2, 1, 3, 2};
    XFileTest_Write("xmodelsurfs/target_lod0", XSurfsTest_File({rigid, blended}));
    XFileTest_Write("xmodelsurfs/target_lod1", XSurfsTest_File({rigid}));

    XModel *m = Model("target");
    ASSERT_FALSE(m->bad) << EngineEnv_Printed();
    EXPECT_STREQ(m->name, "target");
    EXPECT_EQ(m->numLods, 2);
    EXPECT_EQ(m->lodInfo[0].dist, 50.0f);
    EXPECT_EQ(m->lodInfo[1].dist, XMODEL_LOD_DISTANCE_UNLIMITED);
    // Surfaces of the levels lie one after another in a single array: two for level 0 and one for
    // level 1, which therefore starts at index 2. The material handles run parallel to it.
    EXPECT_EQ(m->numsurfs, 3);
    EXPECT_EQ(m->lodInfo[1].surfIndex, 2);
    EXPECT_EQ(m->lodRampType, 1); // the blended surface is skinned
    EXPECT_STREQ(m->materialHandles[0]->name, "mc/$default3d");
    EXPECT_STREQ(m->materialHandles[1]->name, "mc/paint");
    // The odd triangle count is padded; first triangle and vertex run on.
    EXPECT_EQ(m->surfs[0].triCount, 2);
    // The first surface's single triangle was padded to two, so the second starts at triangle 2.
    // Vertices are not padded: its three move the second surface's start to vertex 3.
    EXPECT_EQ(m->surfs[1].baseTriIndex, 2);
    EXPECT_EQ(m->surfs[1].baseVertIndex, 3);
    // The rigid surface's one list follows bone 1 (its matrix at 64 bytes)
    // and holds both triangles; the blended one keeps no lists.
    ASSERT_EQ(m->surfs[0].vertListCount, 1u);
    EXPECT_EQ(m->surfs[0].vertList[0].boneOffset, 64);
    EXPECT_EQ(m->surfs[0].vertList[0].triCount, 2);
    EXPECT_EQ(m->surfs[1].deformed, 1);
    EXPECT_EQ(m->surfs[1].vertListCount, 0u);
    // A level's part bits gather the bones its surfaces use. Level 0 has the rigid surface on bone
    // 1 and the blended one on bones 0 and 1; level 1 has the rigid one alone, so bone 0 stays
    // unset.
    EXPECT_TRUE(PartMask_Has(m->lodInfo[0].partBits, 0));
    EXPECT_TRUE(PartMask_Has(m->lodInfo[0].partBits, 1));
    EXPECT_FALSE(PartMask_Has(m->lodInfo[1].partBits, 0));
    // Bounds of LOD 0's vertices; radius, flags, collision and hit boxes.
    EXPECT_EQ(m->mins[0], -1.0f);
    // The bounds span both surfaces of the level: the low corner comes from the rigid one's (-1,
    // -2, -3), the top z of 9 from the blended one's first vertex.
    EXPECT_EQ(m->mins[2], -3.0f);
    EXPECT_EQ(m->maxs[2], 9.0f);
    // Under a rotation given by its rows (x' = -y, y' = x).
    const float quarter[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    float lo[3], hi[3];
    XModel_GetBounds(m, quarter, lo, hi);
    // The unturned box runs from -1 to 4 in x and from -2 to 5 in y. Since x' = -y, the new x runs
    // from -5 to 2, with low and high changing places; y' = x keeps -1 to 4.
    EXPECT_EQ(lo[0], -5.0f);
    EXPECT_EQ(hi[0], 2.0f);
    EXPECT_EQ(lo[1], -1.0f);
    EXPECT_EQ(hi[1], 4.0f);
    EXPECT_EQ(hi[2], 9.0f);
    EXPECT_EQ(m->radius, 33.0f);
    EXPECT_EQ(m->flags, 3);
    EXPECT_EQ(m->collLod, 0);
    ASSERT_EQ(m->numCollSurfs, 1);
    // Collision bounds are widened by 0.001 on every side, which gives thickness to a flat box
    // such as this one, whose z runs from 0 to 0.
    EXPECT_FLOAT_EQ(m->collSurfs[0].mins[0], -0.001f);
    EXPECT_FLOAT_EQ(m->collSurfs[0].maxs[1], 1.001f);
    EXPECT_EQ(m->contents, 0x1);
    EXPECT_EQ(m->boneInfo[1].bounds[1][0], 2.0f);
    // A corner two units out along each axis gives 4 + 4 + 4 = 12.
    EXPECT_EQ(m->boneInfo[1].radiusSquared, 12.0f);
    ASSERT_NE(m->physPreset, nullptr);
    EXPECT_STREQ(m->physPreset->name, "wood");
    // The physics collision map of the model's name.
    ASSERT_NE(m->physGeoms, nullptr);
    EXPECT_EQ(m->physGeoms->geomCount, 1);
    EXPECT_EQ(m->physGeoms->geoms[0].type, PHYS_GEOM_BOX);
    EXPECT_EQ(Model("target"), m);

    // A level's distance is its exclusive end: at 10 the first level holds, at exactly 50 the
    // second takes over. Even the unlimited level ends somewhere, so two million units pick no
    // level and give -1.
    EXPECT_EQ(XModel_PickLodByDistance(m, 10.0f), 0);
    EXPECT_EQ(XModel_PickLodByDistance(m, 50.0f), 1);
    EXPECT_EQ(XModel_PickLodByDistance(m, 2.0e6f), -1);
}

TEST_F(AnimTest, DedicatedModelsHaveNoSurfaces)
{
    // The dvar has to be set before the model is loaded, as the load decides by it whether
    // surfaces are read.
    Dvar_DeclareInt("dedicated", 1, 0, 2, 0, "True if this is a dedicated server");
    WriteModel("crate", ChainParts({"root"}, {}));
    // With the surface file gone, the load can succeed only if it never needs that file.
    XFileTest_Remove("xmodelsurfs/crate_lod0");
    XModel *m = Model("crate");
    EXPECT_FALSE(m->bad) << EngineEnv_Printed();
    EXPECT_EQ(m->numsurfs, 0);
    EXPECT_EQ(m->surfs, nullptr);
    EXPECT_EQ(m->materialHandles, nullptr);
    EXPECT_EQ(m->physGeoms, nullptr); // no physics collision map of its name
}

TEST_F(AnimTest, FailedModelsBecomeTheDefaultModel)
{
    WriteModel("ok", ChainParts({"root"}, {"a"}));
    XModelTest tooMany;
    // The levels hold 200 and 56 surfaces, each within the limit of 255, but together 256. The
    // limit applies to the sum.
    tooMany.lods[0] = {10.0f, "ok_lod0", std::vector<std::string>(200, "m")};
    tooMany.lods[1] = {20.0f, "ok_lod0", std::vector<std::string>(56, "m")};
    tooMany.hitBoxBones = 2;
    XModelTest badBone;
    badBone.lods[0] = {10.0f, "ok_lod0", {"body"}};
    // The skeleton ok_lod0 has bones 0 and 1, so 2 is the first number past the end. lowBone tries
    // the other side with -1.
    badBone.collSurfs = {{{0, 0, 0}, {1, 1, 1}, 2, 1, 0}};
    badBone.hitBoxBones = 2;
    XModelTest lowBone = badBone;
    lowBone.collSurfs[0].bone = -1;
    XModelTest noLods = badBone;
    noLods.lods[0] = {};
    // The collision surface on the bad bone goes too; otherwise it would be a second fault beside
    // the one under test. noParts does the same.
    noLods.collSurfs.clear();
    XModelTest old = badBone;
    old.version = 24;
    XFileTest_Write("xmodel/toomany", XModelTest_File(tooMany));
    XFileTest_Write("xmodel/badbone", XModelTest_File(badBone));
    XFileTest_Write("xmodel/lowbone", XModelTest_File(lowBone));
    XFileTest_Write("xmodel/nolods", XModelTest_File(noLods));
    XFileTest_Write("xmodel/old", XModelTest_File(old));
    XFileTest_Write("xmodel/empty", "");
    XModelTest noParts = badBone;
    noParts.collSurfs.clear();
    noParts.lods[0].name = "nothing";
    XFileTest_Write("xmodel/noparts", XModelTest_File(noParts));
    XModelTest longParts = noParts;
    longParts.lods[0].name = "longparts";
    // One character over the limit of 1024. The failure lies in the skeleton file, so its own
    // message must come through the model's load.
    XPartsTest longBone = ChainParts({"root"}, {std::string(1025, 'n')});
    XFileTest_Write("xmodelparts/longparts", XPartsTest_File(longBone));
    XFileTest_Write("xmodel/longbone", XModelTest_File(longParts));
    // The last name shows the path limit: with the prefix "xmodel/" it has 69 characters, and the
    // message quotes the first 63, which with the terminator fill 64 bytes. The prefix cases show
    // that letter case and either kind of slash make no difference.
    struct Case
    {
        const char *name;
        const char *message;
    } cases[] = {
        {"missing", "ERROR: xmodel 'missing' not found\n"},
        {"empty", "ERROR: xmodel 'empty' has 0 length\n"},
        {"old", "ERROR: xmodel 'old' out of date (version 24, expecting 25).\n"},
        {"toomany", "ERROR: xmodel 'toomany' has more than 255 surfaces\n"},
        {"badbone", "ERROR: xmodel 'badbone' has a collision surface on bad bone 2\n"},
        {"lowbone", "ERROR: xmodel 'lowbone' has a collision surface on bad bone -1\n"},
        {"nolods", "ERROR: xmodel 'nolods' is corrupt\n"},
        {"noparts", "ERROR: xmodelparts 'nothing' not found\n"},
        {"longbone", "ERROR: xmodelparts 'longparts' has a name longer than 1024 characters\n"},
        {"xmodel/body", "ERROR: Remove xmodel prefix from model name 'xmodel/body'\n"},
        {"XMODEL\\body", "ERROR: Remove xmodel prefix from model name 'XMODEL\\body'\n"},
        {"a_name_long_enough_to_overflow_the_sixty_four_byte_path_buffer",
         "ERROR: filename 'xmodel/a_name_long_enough_to_overflow_the_sixty_four_byte_path_' too long\n"},
    };
    for (const Case &c : cases)
    {
        EngineEnv_ClearPrinted();
        XModel *m = Model(c.name);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->bad) << c.name;
        // The record carries the name DEFAULT, not the requested one; bad is what tells a caller
        // that the load failed.
        EXPECT_STREQ(m->name, "DEFAULT");
        EXPECT_EQ(m->numBones, 1);
        EXPECT_EQ(m->boneInfo[0].bounds[0][1], -16.0f);
        EXPECT_NE(EngineEnv_Printed().find(c.message), std::string::npos) << EngineEnv_Printed();
        EXPECT_NE(EngineEnv_Printed().find(std::string("ERROR: Cannot find xmodel '") + c.name + "'.\n"),
                  std::string::npos);
        EXPECT_EQ(Model(c.name), m); // the default stays cached under the name
    }
    // "xmodel" followed by another letter is an ordinary name.
    WriteModel("xmodelx", ChainParts({"root"}, {}));
    EXPECT_FALSE(Model("xmodelx")->bad);
    // Every truncation of a good model file falls back.
    XModelTest good;
    good.lods[0] = {10.0f, "ok_lod0", {"body"}};
    good.collSurfs = {{{0, 0, 0}, {1, 1, 1}, 1, 1, 0}};
    good.hitBoxBones = 2;
    const std::string bytes = XModelTest_File(good);
    // The cut lengths go 2, 5, 8 and so on. Each needs a name of its own, because a name that has
    // failed once keeps answering with the cached default.
    for (size_t cut = 2; cut < bytes.size(); cut += 3)
    {
        const std::string name = "cut" + std::to_string(cut);
        XFileTest_Write("xmodel/" + name, bytes.substr(0, cut));
        EXPECT_TRUE(Model(name.c_str())->bad) << cut;
    }
}

TEST_F(AnimTest, SurfaceCountMustMatchTheModel)
{
    // The text takes the surface file and the model separately, since in the last use below the
    // two names do not belong to the same model.
    const auto conflict = [](const std::string &surfs, const std::string &model) {
        return "ERROR: File conflict (between non-qzd and qzd file) on xmodelsurfs '" + surfs + "' for xmodel '" +
               model + "'.\nRename the export file to fix.\n";
    };
    WriteModel("pair", ChainParts({"root"}, {}));
    XSurfTest surf;
    surf.positions = {{0, 0, 0}};
    surf.triangles = {0, 0, 0};
    // This has to come after WriteModel, which writes a surface file of the same name. The model
    // then names one surface while the file holds two.
    XFileTest_Write("xmodelsurfs/pair_lod0", XSurfsTest_File({surf, surf}));
    EXPECT_TRUE(Model("pair")->bad);
    EXPECT_NE(EngineEnv_Printed().find(conflict("pair_lod0", "pair")), std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: Cannot find 'xmodelsurfs 'pair_lod0'.\n"), std::string::npos);
    // Fewer surfaces than the model has materials conflict as well.
    XModelTest two;
    two.lods[0] = {100.0f, "few_lod0", {"a", "b"}};
    two.hitBoxBones = 1;
    WriteModel("few", ChainParts({"root"}, {}));
    XFileTest_Write("xmodel/few", XModelTest_File(two));
    EngineEnv_ClearPrinted();
    EXPECT_TRUE(Model("few")->bad);
    EXPECT_NE(EngineEnv_Printed().find(conflict("few_lod0", "few")), std::string::npos) << EngineEnv_Printed();
    // A surface file already loaded for one model conflicts with a second
    // model that counts its surfaces differently.
    WriteModel("first", ChainParts({"root"}, {}));
    // This load must succeed, for it leaves first_lod0 in memory with one surface. The second
    // model names the same file with two materials, so the count has to be compared on the cached
    // path as well.
    ASSERT_FALSE(Model("first")->bad) << EngineEnv_Printed();
    two.lods[0].name = "first_lod0";
    XFileTest_Write("xmodel/second", XModelTest_File(two));
    EngineEnv_ClearPrinted();
    EXPECT_TRUE(Model("second")->bad);
    EXPECT_NE(EngineEnv_Printed().find(conflict("first_lod0", "second")), std::string::npos) << EngineEnv_Printed();
    // A vertex number past the surface's vertices is corrupt.
    WriteModel("wild", ChainParts({"root"}, {}));
    // The surface has one vertex, so 0 is the highest valid number.
    surf.triangles = {0, 0, 7};
    XFileTest_Write("xmodelsurfs/wild_lod0", XSurfsTest_File({surf}));
    EXPECT_TRUE(Model("wild")->bad);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xmodelsurfs 'wild_lod0' is corrupt\n"), std::string::npos);
}

TEST_F(AnimTest, PiecesLoadTheirModels)
{
    WriteModel("chunk", ChainParts({"root"}, {}));
    XFileTest_Write("xmodelpieces/crate", XPiecesTest_File({{"chunk", {1, 2, 3}}, {"chunk", {4, 5, 6}}}));
    XModelPieces *pieces = XModel_LoadPieces("crate");
    ASSERT_NE(pieces, nullptr);
    EXPECT_STREQ(pieces->name, "crate");
    ASSERT_EQ(pieces->numpieces, 2);
    // Both pieces name the same model and share its cached record; what tells them apart is the
    // offset.
    EXPECT_EQ(pieces->pieces[1].model, Model("chunk"));
    EXPECT_EQ(pieces->pieces[1].offset[2], 6.0f);
    EXPECT_EQ(XModel_LoadPieces("crate"), pieces);

    XFileTest_Write("xmodelpieces/long", XPiecesTest_File({{std::string(64, 'p'), {0, 0, 0}}}));
    EXPECT_EQ(XModel_LoadPieces("long"), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: piecename '" + std::string(64, 'p') + "' too long\n"),
              std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: Cannot find xmodel pieces 'long'.\n"), std::string::npos);
    XFileTest_Write("xmodelpieces/old", XPiecesTest_File({}, 2));
    EXPECT_EQ(XModel_LoadPieces("old"), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xmodelpieces 'old' out of date (version 2, expecting 1).\n"),
              std::string::npos);
    XFileTest_Write("xmodelpieces/lying", XPiecesTest_File({{"chunk", {0, 0, 0}}}).substr(0, 4) + "\xff\x7f");
    EXPECT_EQ(XModel_LoadPieces("lying"), nullptr);
    // A negative count is corrupt, not an empty or a huge list.
    XFileTest_Write("xmodelpieces/negative", XPiecesTest_File({{"chunk", {0, 0, 0}}}).substr(0, 2) + "\xff\xff" +
                                                 XPiecesTest_File({{"chunk", {0, 0, 0}}}).substr(4));
    // The bytes 0xFF 0xFF stand in place of the count at offset 2, which makes it -1 as a signed
    // 16-bit number. The version before it and the piece after it are intact, so the count is the
    // sole fault.
    EngineEnv_ClearPrinted();
    EXPECT_EQ(XModel_LoadPieces("negative"), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xmodelpieces 'negative' is corrupt\n"), std::string::npos)
        << EngineEnv_Printed();
}

// An odd triangle count is padded to an even one, so a surface of 65535
// triangles, which would pad past its 16-bit count, is corrupt.
TEST_F(AnimTest, ASurfaceKeepsItsEvenTriangleCountWithin16Bits)
{
    // 65534 is even and stays as it is. 65535 would be padded to 65536, which needs a 17th bit and
    // would be kept as 0.
    const struct
    {
        const char *name;
        int tris;
        bool loads;
    } cases[] = {{"tris_even_top", 65534, true}, {"tris_odd_top", 65535, false}};
    for (const auto &c : cases)
    {
        XSurfTest surf;
        // One vertex is enough: each triangle is 0, 0, 0, and only their number matters.
        surf.positions = {{0, 0, 0}};
        for (int t = 0; t < c.tris; ++t)
            surf.triangles.insert(surf.triangles.end(), {0, 0, 0});
        // This supplies the skeleton; the model and surface files it writes are replaced further
        // down, so it has to run first.
        WriteModel(c.name, ChainParts({"root"}, {}));
        XModelTest model;
        model.lods[0] = {100.0f, std::string(c.name) + "_lod0", {"a"}};
        model.hitBoxBones = 1;
        XFileTest_Write(std::string("xmodel/") + c.name, XModelTest_File(model));
        XFileTest_Write(std::string("xmodelsurfs/") + c.name + "_lod0", XSurfsTest_File({surf}));
        EngineEnv_ClearPrinted();
        const XModel *m = Model(c.name);
        EXPECT_EQ(!m->bad, c.loads) << c.name << EngineEnv_Printed();
        if (c.loads)
        {
            EXPECT_EQ(m->surfs[0].triCount, c.tris);
        }
        else
        {
            EXPECT_NE(EngineEnv_Printed().find(std::string("ERROR: xmodelsurfs '") + c.name + "_lod0' is corrupt\n"),
                      std::string::npos)
                << EngineEnv_Printed();
        }
    }
}

// Surfaces start at 16-bit triangle and vertex numbers: a surface that
// would start at 65536 is corrupt. (A surface keeps an even triangle count,
// one of a single triangle counts two, so triangle starts are even.)
TEST_F(AnimTest, SurfacesStartWithin16BitTriangleAndVertexNumbers)
{
    XSurfTest one;
    one.positions = {{0, 0, 0}};
    one.triangles = {0, 0, 0};
    // The third surface's start decides. Triangles: 65532 + 2 = 65534 fits, 65534 + 2 = 65536 does
    // not. Vertices: 65534 + 1 = 65535 fits, 65535 + 1 = 65536 does not. In the failing cases the
    // second surface still starts within range, so checking the first two would not be enough.
    struct Case
    {
        const char *name;
        int firstTris;
        int firstVerts;
        bool loads;
    } cases[] = {
        {"tris_full", 65532, 1, true},
        {"tris_over", 65534, 1, false},
        {"verts_full", 1, 65534, true},
        {"verts_over", 1, 65535, false},
    };
    for (const Case &c : cases)
    {
        XSurfTest first;
        first.positions.assign(static_cast<size_t>(c.firstVerts), {0, 0, 0});
        for (int t = 0; t < c.firstTris; ++t)
            first.triangles.insert(first.triangles.end(), {0, 0, 0});
        // The second surface then starts one past the first's last, the
        // third one further on.
        WriteModel(c.name, ChainParts({"root"}, {}));
        XModelTest model;
        // Three materials for three surfaces: a different number would fail as a file conflict
        // before the limits come into play.
        model.lods[0] = {100.0f, std::string(c.name) + "_lod0", {"a", "b", "c"}};
        model.hitBoxBones = 1;
        XFileTest_Write(std::string("xmodel/") + c.name, XModelTest_File(model));
        XFileTest_Write(std::string("xmodelsurfs/") + c.name + "_lod0", XSurfsTest_File({first, one, one}));
        EngineEnv_ClearPrinted();
        EXPECT_EQ(!Model(c.name)->bad, c.loads) << c.name << EngineEnv_Printed();
        if (!c.loads)
        {
            EXPECT_NE(EngineEnv_Printed().find(std::string("ERROR: xmodelsurfs '") + c.name + "_lod0' is corrupt\n"),
                      std::string::npos)
                << EngineEnv_Printed();
        }
    }
}

// A NaN or infinite float where a model file keeps a pose, a box, a plane, a
// radius or an offset would reach every skeleton, trace and bound built from
// it: such files are refused as corrupt. An infinite LOD distance only means
// the level is never left, and loads.
TEST_F(AnimTest, NonFiniteFloatsInModelFilesAreRefused)
{
    const float nan = std::nanf(""), inf = INFINITY;
    for (const float bad : {nan, inf, -inf})
    {
        XPartsTest parts = ChainParts({"root"}, {"a"});
        parts.bones[0].trans[1] = bad;
        // The same name serves all three rounds because a refused skeleton is not kept: the next
        // load reads the new file and prints its message again.
        XFileTest_Write("xmodelparts/wild", XPartsTest_File(parts));
        EngineEnv_ClearPrinted();
        EXPECT_EQ(XModel_LoadParts("wild", XModel_AllocHunk), nullptr) << bad;
        EXPECT_NE(EngineEnv_Printed().find("ERROR: xmodelparts 'wild' is corrupt\n"), std::string::npos)
            << EngineEnv_Printed();
    }

    WriteModel("ok", ChainParts({"root"}, {"a"}));
    XModelTest good;
    good.lods[0] = {10.0f, "ok_lod0", {"body"}};
    good.collLod = 0;
    XModelTestCollSurf surf = {{0, 0, 0}, {1, 1, 1}, 1, 1, 0};
    surf.tris.resize(1);
    const float a[3] = {0, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 1};
    // The corners form a real triangle in the plane x = 0, so the computed planes are finite and
    // the unspoilt model loads.
    XModel_BuildCollisionTriangle(a, b, c, &surf.tris[0]);
    good.collSurfs = {surf};
    good.hitBoxBones = 2;
    // The last float of the file: the maximum z of the last bone's hit box.
    const auto lastHitBoxFloat = [](std::string bytes, float value) {
        // The string comes in by value, so the caller's bytes stay whole. Patching the end works
        // because the hit boxes are the last thing in the file.
        memcpy(&bytes[bytes.size() - 4], &value, 4);
        return bytes;
    };
    struct Case
    {
        std::string name;
        std::string bytes;
        bool loads;
    };
    std::vector<Case> cases;
    cases.push_back({"good", XModelTest_File(good), true});
    XModelTest farLod = good;
    farLod.lods[0].dist = inf;
    cases.push_back({"far_lod", XModelTest_File(farLod), true});
    XModelTest nanLod = good;
    // Unlike infinity, NaN compares false with every distance, so no level choice could be made
    // from it.
    nanLod.lods[0].dist = nan;
    cases.push_back({"nan_lod", XModelTest_File(nanLod), false});
    for (const float bad : {nan, inf})
    {
        const std::string kind = std::isnan(bad) ? "nan" : "inf";
        XModelTest radius = good;
        radius.radius = bad;
        cases.push_back({kind + "_radius", XModelTest_File(radius), false});
        XModelTest plane = good;
        plane.collSurfs[0].tris[0].plane[0] = bad;
        cases.push_back({kind + "_plane", XModelTest_File(plane), false});
        XModelTest edge = good;
        edge.collSurfs[0].tris[0].svec[3] = bad;
        cases.push_back({kind + "_edge", XModelTest_File(edge), false});
        XModelTest bounds = good;
        bounds.collSurfs[0].maxs[2] = bad;
        cases.push_back({kind + "_bounds", XModelTest_File(bounds), false});
        cases.push_back({kind + "_hitbox", lastHitBoxFloat(XModelTest_File(good), bad), false});
    }
    // The good case goes first and shows that the base model loads; each refusal after it is then
    // due to its one changed float.
    for (const Case &k : cases)
    {
        SCOPED_TRACE(k.name);
        XFileTest_Write("xmodel/" + k.name, k.bytes);
        EngineEnv_ClearPrinted();
        const XModel *m = Model(k.name.c_str());
        EXPECT_EQ(!m->bad, k.loads) << EngineEnv_Printed();
        if (!k.loads)
        {
            EXPECT_NE(EngineEnv_Printed().find("ERROR: xmodel '" + k.name + "' is corrupt\n"),
                      std::string::npos)
                << EngineEnv_Printed();
        }
    }

    for (const float bad : {nan, inf})
    {
        // The bad offset is in the second piece and the first is valid, so a check of the first
        // piece alone would let this file through.
        XFileTest_Write("xmodelpieces/wild", XPiecesTest_File({{"ok", {0, 0, 0}}, {"ok", {1, bad, 2}}}));
        EngineEnv_ClearPrinted();
        EXPECT_EQ(XModel_LoadPieces("wild"), nullptr) << bad;
        EXPECT_NE(EngineEnv_Printed().find("ERROR: xmodelpieces 'wild' is corrupt\n"), std::string::npos)
            << EngineEnv_Printed();
    }
}

// A model record that comes ready-made from a zone is held to the same rule:
// a NaN or infinite pose, hit box, collision plane or bound, or radius is a
// fault of the record.
TEST_F(AnimTest, NonFiniteFloatsInAModelRecordAreFaults)
{
    WriteModel("boxed", ChainParts({"root"}, {"a"}));
    const XModel *loaded = Model("boxed");
    ASSERT_FALSE(loaded->bad) << EngineEnv_Printed();
    // The sizes fit the two bones of this skeleton: matrices and boxes have an entry for each
    // bone, while trans has three floats for the one bone that is not a root.
    float trans[3];
    BoneMatrix baseMat[2];
    XBoneInfo boneInfo[2];
    XModelCollTri tri;
    const float a[3] = {0, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 1};
    XModel_BuildCollisionTriangle(a, b, c, &tri);
    XModelCollSurf surf = {&tri, 1, {-1, -1, -1}, {1, 1, 1}, 1, 1, 0};
    // A record of its own over copies of the arrays the cases spoil.
    const auto record = [&] {
        XModel m = *loaded;
        memcpy(trans, loaded->trans, sizeof(trans));
        memcpy(baseMat, loaded->baseMat, sizeof(baseMat));
        memcpy(boneInfo, loaded->boneInfo, sizeof(boneInfo));
        XModel_BuildCollisionTriangle(a, b, c, &tri);
        surf = {&tri, 1, {-1, -1, -1}, {1, 1, 1}, 1, 1, 0};
        m.trans = trans;
        m.baseMat = baseMat;
        m.boneInfo = boneInfo;
        m.collSurfs = &surf;
        m.numCollSurfs = 1;
        return m;
    };
    XModel m = record();
    // The unspoilt record has to pass first, or the faults expected below would prove nothing.
    ASSERT_EQ(XModel_CheckRecord(&m), nullptr);
    m.lodInfo[0].dist = INFINITY; // a level never left
    EXPECT_EQ(XModel_CheckRecord(&m), nullptr);

    const float nan = std::nanf("");
    struct Case
    {
        const char *what;
        // The lambdas in the table capture nothing and so convert to this plain function pointer.
        // They write through the record's pointers into the local arrays.
        void (*spoil)(XModel &m, float bad);
        const char *fault;
    };
    const Case cases[] = {
        {"translation", [](XModel &m, float bad) { m.trans[2] = bad; }, "has a non-finite pose"},
        {"base pose", [](XModel &m, float bad) { m.baseMat[1].quat[1] = bad; }, "has a non-finite pose"},
        {"hit box", [](XModel &m, float bad) { m.boneInfo[1].bounds[1][0] = bad; }, "has a non-finite hit box"},
        {"hit box radius", [](XModel &m, float bad) { m.boneInfo[0].radiusSquared = bad; },
         "has a non-finite hit box"},
        {"collision plane", [](XModel &m, float bad) { m.collSurfs[0].collTris[0].tvec[3] = bad; },
         "has a non-finite collision surface"},
        {"collision bounds", [](XModel &m, float bad) { m.collSurfs[0].mins[1] = bad; },
         "has a non-finite collision surface"},
        {"radius", [](XModel &m, float bad) { m.radius = bad; }, "has a non-finite radius or level distance"},
    };
    for (const Case &k : cases)
    {
        for (const float bad : {nan, INFINITY})
        {
            SCOPED_TRACE(k.what);
            // Assigning a new record resets the arrays as well as the fields, so one fault never
            // carries over into the next round.
            m = record();
            k.spoil(m, bad);
            EXPECT_STREQ(XModel_CheckRecord(&m), k.fault) << bad;
        }
    }
    m = record();
    // NaN is a fault in the same field where infinity was accepted above, and it shares its
    // message with the radius.
    m.lodInfo[0].dist = nan;
    EXPECT_STREQ(XModel_CheckRecord(&m), "has a non-finite radius or level distance");
}
