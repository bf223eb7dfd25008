#include "tests/animation/anim_test_fixture.h"
#include "tests/animation/anim_tree_fixture.h"

#include "renderer/scene/r_model_surface.h"
#include "script/scr_string.h"
#include "universal/com_error.h"

class DObjTest : public AnimTest
{
protected:
    void SetUp() override
    {
        AnimTest::SetUp();
        WriteModel("body", ChainParts({"root"}, {"pelvis", "spine", "arm", "hand"}), 20.0f);
        WriteModel("head", ChainParts({"spine"}, {"jaw", "eye"}), 3.0f);   // melds onto "spine"
        WriteModel("gun", ChainParts({"gun_root"}, {"barrel"}), 2.0f);      // attached to "arm"
        body = Model("body");
        head = Model("head");
        gun = Model("gun");
        ASSERT_FALSE(body->bad || head->bad || gun->bad) << EngineEnv_Printed();
    }

    DObj *Build(std::vector<DObjModel> models, int entnum = 1)
    {
        DObj *obj = nullptr;
        EXPECT_TRUE(Guard([&] { obj = Com_BuildClientDObj(models.data(), static_cast<int>(models.size()), nullptr,
                                                          entnum); }))
            << error;
        return obj;
    }

    XModel *body, *head, *gun;
};

TEST_F(DObjTest, MeldedAndAttachedModelsShareOneNumbering)
{
    DObj *obj = Build({{body, 0, 0}, {head, 0, 1}, {gun, Scr_InternText("arm"), 0}});
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->numModels, 3);
    EXPECT_EQ(obj->numBones, 5 + 3 + 2);
    EXPECT_EQ(obj->ignoreCollision, 0x2u);
    EXPECT_EQ(obj->radius, 25.0f);
    EXPECT_EQ(DObj_GetModelParent(obj, 0), DOBJ_NO_PARENT);
    EXPECT_EQ(DObj_GetModelParent(obj, 1), DOBJ_NO_PARENT);
    EXPECT_EQ(DObj_GetModelParent(obj, 2), 3); // "arm"
    EXPECT_EQ(obj->duplicatePartsSize, 19);    // one pair: head's "spine"
    const uint8_t *table = reinterpret_cast<const uint8_t *>(Scr_StringText(obj->duplicatePartsId));
    EXPECT_EQ(table[16], 5 + 1);
    EXPECT_EQ(table[17], 2 + 1);
    PartMask duplicated;
    memcpy(&duplicated, table, sizeof(duplicated));
    EXPECT_EQ(duplicated.words[0], 0x80000000u >> 5);

    // The same pair of models shares the interned table.
    DObj *twin = Build({{body, 0, 0}, {head, 0, 1}}, 2);
    EXPECT_EQ(twin->duplicatePartsId, obj->duplicatePartsId);

    // Chains go through the duplicate to its target and up the attach bone.
    PartMask chain;
    DObj_GetBoneChainMask(obj, 7, &chain); // head's "eye" -> jaw -> spine(dup) -> spine -> pelvis -> root
    for (int b : {0, 1, 2, 5, 6, 7})
        EXPECT_TRUE(PartMask_Has(chain, b)) << b;
    EXPECT_FALSE(PartMask_Has(chain, 3));
    DObj_GetBoneChainMask(obj, 9, &chain); // barrel -> gun_root -> arm -> spine ...
    EXPECT_TRUE(PartMask_Has(chain, 3));
    EXPECT_TRUE(PartMask_Has(chain, 8));
    DObj_GetBoneChainMask(obj, 0, &chain);
    EXPECT_EQ(chain.words[0], 0x80000000u);
    DObj_GetBoneChainMask(obj, 10, &chain);
    EXPECT_EQ(chain.words[0], 0u);
    PartMask mask = {};
    PartMask_Set(mask, 9);
    DObj_CompleteAncestorMask(obj, &mask);
    for (int b : {0, 1, 2, 3, 8, 9})
        EXPECT_TRUE(PartMask_Has(mask, b)) << b;

    // The base pose of an attached bone follows its attach bone.
    BoneMatrix arm, gunRoot;
    DObj_GetBoneBaseMatrix(obj, 3, &arm);
    DObj_GetBoneBaseMatrix(obj, 8, &gunRoot);
    EXPECT_EQ(arm.trans[0], 3.0f);
    EXPECT_EQ(gunRoot.trans[0], 3.0f);
    BoneMatrix barrel;
    DObj_GetBoneBaseMatrix(obj, 9, &barrel);
    EXPECT_EQ(barrel.trans[0], 4.0f);
    // A melded model's bones hang from the bones their roots copy: head's
    // "eye" lies two steps past body's "spine".
    BoneMatrix eye;
    DObj_GetBoneBaseMatrix(obj, 7, &eye);
    EXPECT_EQ(eye.trans[0], 4.0f);
    EXPECT_EQ(eye.transWeight, 2.0f);
}

TEST_F(DObjTest, BonesAreFoundByNameThroughTheCache)
{
    DObj *obj = Build({{body, 0, 0}, {head, 0, 0}});
    uint8_t cache = 0;
    EXPECT_TRUE(DObj_FindBoneCached(obj, Name("eye"), &cache));
    EXPECT_EQ(cache, 7);
    cache = 3; // a valid number of another bone: searched again and corrected
    EXPECT_TRUE(DObj_FindBoneCached(obj, Name("jaw"), &cache));
    EXPECT_EQ(cache, 6);
    cache = 0;
    EXPECT_TRUE(DObj_FindBoneCached(obj, Name("spine"), &cache));
    EXPECT_EQ(cache, 2); // the first match wins
    EXPECT_TRUE(DObj_FindBoneInModelCached(obj, "HEAD", Name("spine"), &cache));
    EXPECT_EQ(cache, 5);
    cache = 0;
    EXPECT_FALSE(DObj_FindBoneCached(obj, Scr_InternText("tail"), &cache));
    EXPECT_EQ(cache, DOBJ_BONE_MISSING);
    EXPECT_FALSE(DObj_FindBoneCached(obj, Name("root"), &cache)); // missing until the caller resets it
    EXPECT_STREQ(DObj_BoneNameOfIndex(obj, 7), "eye");
    EXPECT_EQ(DObj_BoneNameOfIndex(obj, 8), nullptr);
    cache = 8; // one past the last bone: searched, not read
    EXPECT_TRUE(DObj_FindBoneCached(obj, Name("eye"), &cache));
    EXPECT_EQ(cache, 7);
    // Past the last bone there is no base pose: the output is left as it was.
    BoneMatrix untouched = {};
    untouched.transWeight = 5.0f;
    DObj_GetBoneBaseMatrix(obj, 8, &untouched);
    EXPECT_EQ(untouched.transWeight, 5.0f);
    DObj_GetBoneBaseMatrix(obj, 7, &untouched);
    EXPECT_NE(untouched.transWeight, 5.0f);
}

TEST_F(DObjTest, LimitsOfModelsBonesAndDuplicates)
{
    std::vector<std::string> chain;
    for (int i = 1; i < 127; ++i)
        chain.push_back("c" + std::to_string(i));
    WriteModel("big", ChainParts({"root"}, chain));
    WriteModel("one", ChainParts({"solo"}, {}));
    XModel *big = Model("big");
    XModel *one = Model("one");
    ASSERT_NE(Build({{big, 0, 0}, {one, 0, 0}}), nullptr); // exactly 128
    EngineEnv_ClearPrinted();
    std::vector<DObjModel> over = {{big, 0, 0}, {one, 0, 0}, {one, 0, 0}};
    EXPECT_FALSE(Guard([&] { Com_BuildClientDObj(over.data(), 3, nullptr, 5); }));
    EXPECT_NE(error.find("dobj for xmodel 'big' has more than 128 bones (see console for details)"), std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("Model 'one':\nBone 128: 'solo'\n"), std::string::npos);

    std::vector<DObjModel> none;
    EXPECT_FALSE(Guard([&] { Com_BuildClientDObj(none.data(), 0, nullptr, 6); }));
    std::vector<DObjModel> many(33, DObjModel{one, 0, 0});
    EXPECT_FALSE(Guard([&] { Com_BuildClientDObj(many.data(), 33, nullptr, 7); }));

    // 16 copies of an 8-bone model: 15 x 8 = 120 duplicated bones, one too many.
    WriteModel("eight", ChainParts({"e0"}, {"e1", "e2", "e3", "e4", "e5", "e6", "e7"}));
    XModel *eight = Model("eight");
    std::vector<DObjModel> copies(15, DObjModel{eight, 0, 0});
    DObj *fifteen = Build(copies, 8);
    ASSERT_NE(fifteen, nullptr);
    EXPECT_EQ(fifteen->duplicatePartsSize, 17 + 2 * 112);
    copies.push_back({eight, 0, 0});
    EXPECT_FALSE(Guard([&] { Com_BuildClientDObj(copies.data(), 16, nullptr, 9); }));
    EXPECT_NE(error.find("dobj for xmodel 'eight' has more than 119 duplicated parts"), std::string::npos);
}

TEST_F(DObjTest, MissingAttachAndMeldRootsWarn)
{
    Build({{body, 0, 0}, {gun, Scr_InternText("tail"), 0}});
    Build({{body, 0, 0}, {gun, 0, 0}}, 2);
    EXPECT_NE(EngineEnv_Printed().find("WARNING: Part 'tail' not found in model 'body' or any of its descendants\n"),
              std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("WARNING: Attempting to meld model, but root part 'gun_root' of model 'gun' "
                                       "not found in model 'body' or any of its descendants\n"),
              std::string::npos);
}

TEST_F(DObjTest, ControllersIgnoreBonesPastTheCount)
{
    DObj *obj = Build({{body, 0, 0}});
    BoneMatrix mat[6] = {};
    mat[5].trans[0] = 99.0f; // a guard past the record's bones
    obj->skel.mat = mat;
    const float angles[3] = {0, 90, 0};
    PartMask all = {{~0u, ~0u, ~0u, ~0u}};
    DObj_SetBoneAngles(5, obj, angles);
    DObj_SetBoneAngles(255, obj, angles);
    DObj_OverrideBoneRotation(5, obj, &all, angles);
    DObj_SetControlBoneAngles(angles, 5, obj, &all, nullptr);
    DObj_SetBoneMatrixFromAngles(200, obj, nullptr, angles);
    EXPECT_EQ(mat[5].trans[0], 99.0f);
    EXPECT_EQ(obj->skel.localPartBits.words[0], 0u);

    DObj_OverrideBoneRotation(2, obj, &all, angles);
    EXPECT_TRUE(PartMask_Has(obj->skel.controlPartBits, 2));
    EXPECT_TRUE(PartMask_Has(obj->skel.localPartBits, 2));
    EXPECT_NEAR(mat[2].quat[2], 0.70710677f, 1e-6);
    EXPECT_NEAR(mat[2].quat[3], 0.70710677f, 1e-6);
    const float shift[3] = {1, 2, 3};
    DObj_SetControlBoneAngles(nullptr, 3, obj, &all, shift);
    EXPECT_FALSE(PartMask_Has(obj->skel.controlPartBits, 3));
    EXPECT_EQ(mat[3].quat[3], 1.0f);
    EXPECT_EQ(mat[3].trans[2], 3.0f);
    DObj_SetControlBoneAngles(angles, 3, obj, &all, nullptr); // already local: untouched
    EXPECT_EQ(mat[3].quat[3], 1.0f);
    obj->skel.mat = nullptr;
}

TEST_F(DObjTest, LevelsOfDetailByDistance)
{
    DObj *obj = Build({{body, 0, 0}, {gun, Scr_InternText("hand"), 0}});
    const float eye[3] = {0, 0, 0};
    R_SetLodViewOrigin(eye);
    int8_t lods[2];
    const float near[3] = {50, 0, 0};
    DObj_ChooseModelLods(near, obj, 1.0f, lods);
    EXPECT_EQ(lods[0], 0);
    EXPECT_EQ(lods[1], 0);
    DObj_ChooseModelLods(near, obj, 0.25f, lods); // scale 1/4: four times as far
    EXPECT_EQ(lods[0], -1);
    g_lodRamps[0] = {0.1f, 0.0f};
    DObj_ChooseModelLods(near, obj, 0.25f, lods);
    EXPECT_EQ(lods[0], 0);
    // A ramp type past the table takes the first ramp.
    body->lodRampType = R_LOD_RAMP_COUNT;
    lods[0] = -1;
    DObj_ChooseModelLods(near, obj, 0.25f, lods);
    EXPECT_EQ(lods[0], 0);
    body->lodRampType = 0;
    g_lodRamps[0] = {1.0f, 0.0f};
    // A level's distance is where the next one starts.
    const float atEdge[3] = {100, 0, 0};
    DObj_ChooseModelLods(atEdge, obj, 1.0f, lods);
    EXPECT_EQ(lods[0], -1);
    lods[0] = 0;
    lods[1] = 0;
    PartMask mask;
    EXPECT_EQ(DObj_CountLodSurfaces(obj, lods, &mask), 2);
    EXPECT_TRUE(PartMask_Has(mask, 0));
    EXPECT_TRUE(PartMask_Has(mask, 5)); // the gun's bone 0
    lods[1] = -1;
    EXPECT_EQ(DObj_CountLodSurfaces(obj, lods, &mask), 1);
    EXPECT_FALSE(PartMask_Has(mask, 5));
}

TEST_F(DObjTest, DumpAndQueries)
{
    DObj *obj = Build({{body, 0, 0}, {head, 0, 0}});
    EngineEnv_ClearPrinted();
    DObj_Dump(obj);
    EXPECT_NE(EngineEnv_Printed().find("\nModels:\n0: 'body'\n5: 'head'\n\nBones:\nBone 0: 'root'\n"),
              std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("\nPart duplicates:\n5 ('spine') -> 2 ('spine')\n\n"), std::string::npos);
    EngineEnv_ClearPrinted();
    DObj_Dump(nullptr);
    EXPECT_NE(EngineEnv_Printed().find("No Dobj\n"), std::string::npos);
    DObj *alone = Build({{gun, 0, 0}}, 3);
    EngineEnv_ClearPrinted();
    DObj_Dump(alone);
    EXPECT_NE(EngineEnv_Printed().find("\nNo part duplicates.\n\n"), std::string::npos);
    EXPECT_FALSE(DObj_AnyModelMissing(obj));
    DObj *withDefault = Build({{body, 0, 0}, {Model("nowhere"), 0, 0}}, 4);
    EXPECT_TRUE(DObj_AnyModelMissing(withDefault));
    const XBoneInfo *infos[DOBJ_MAX_BONES];
    DObj_ListPartCollisionInfo(obj, infos);
    EXPECT_EQ(infos[6], &head->boneInfo[1]);
    // A model without collision records (a zone may carry none) lists none.
    XBoneInfo *const kept = head->boneInfo;
    head->boneInfo = nullptr;
    DObj_ListPartCollisionInfo(obj, infos);
    head->boneInfo = kept;
    EXPECT_EQ(infos[4], &body->boneInfo[4]);
    EXPECT_EQ(infos[6], nullptr);
    float mins[3], maxs[3];
    DObj_GetRootModelBounds(obj, mins, maxs);
    EXPECT_EQ(maxs[1], 5.0f);
}

TEST_F(DObjTest, ZoneChangeReleasesAndRebuilds)
{
    DObj *obj = Build({{body, 0, 0}, {gun, Scr_InternText("arm"), 1}});
    PartMask_Set(obj->hiddenPartBits, 4);
    const ScrStringId arm = Name("arm");
    const int refs = Scr_StringRefCount(arm);
    Com_ReleaseAllDObjModels();
    EXPECT_EQ(Scr_StringRefCount(arm), refs + 1); // held across the change
    Com_RebuildAllDObjs();
    EXPECT_EQ(Scr_StringRefCount(arm), refs);
    EXPECT_EQ(obj->numModels, 2);
    EXPECT_EQ(obj->numBones, 7);
    EXPECT_EQ(DObj_GetModelParent(obj, 1), 3);
    EXPECT_EQ(obj->ignoreCollision, 0x2u);
    EXPECT_TRUE(PartMask_Has(obj->hiddenPartBits, 4));
    EXPECT_EQ(obj->entnum, 0);

    DObjModel saved[DOBJ_MAX_MODELS];
    int count, entnum;
    XAnimInstance *tree;
    DObj_SaveModelList(obj, saved, &count, &tree, &entnum);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(saved[1].boneName, arm);
    EXPECT_EQ(saved[1].ignoreCollision, 1);
}

// The zone change may hand a model more bones than the instance can hold: the
// rebuild fails as a build would, and the attach name the released record
// held is given back all the same: it ends with the holders of "pelvis", a
// bone name of the same model that no released record holds.
TEST_F(DObjTest, ARebuildOverTheBoneLimitGivesBackTheNamesItHeld)
{
    std::vector<std::string> chain;
    for (int i = 1; i < 127; ++i)
        chain.push_back("c" + std::to_string(i));
    WriteModel("big", ChainParts({"root"}, chain));
    XModel *big = Model("big");
    const ScrStringId arm = Scr_InternText("arm");
    const ScrStringId pelvis = Scr_InternText("pelvis");
    ASSERT_NE(Build({{body, 0, 0}, {gun, arm, 0}}), nullptr);
    Com_ReleaseAllDObjModels();
    EXPECT_EQ(Scr_StringRefCount(arm), Scr_StringRefCount(pelvis) + 1);
    *gun = *big; // 5 + 127 bones
    EXPECT_FALSE(Guard([] { Com_RebuildAllDObjs(); }));
    EXPECT_NE(error.find("dobj for xmodel 'body' has more than 128 bones"), std::string::npos) << error;
    EXPECT_EQ(Scr_StringRefCount(arm), Scr_StringRefCount(pelvis));
    Com_DestroyAllDObjs();
    EXPECT_EQ(Scr_StringRefCount(arm), Scr_StringRefCount(pelvis));
}

TEST_F(DObjTest, QuatFromAngles)
{
    float q[4];
    const float yaw[3] = {0, 90, 0};
    Quat_FromAngles(yaw, q);
    EXPECT_NEAR(q[2], 0.70710677f, 1e-6);
    EXPECT_NEAR(q[3], 0.70710677f, 1e-6);
    const float pitch[3] = {90, 0, 0};
    Quat_FromAngles(pitch, q);
    EXPECT_NEAR(q[1], 0.70710677f, 1e-6);
    const float roll[3] = {0, 0, 90};
    Quat_FromAngles(roll, q);
    EXPECT_NEAR(q[0], 0.70710677f, 1e-6);
}

// A zone change may renumber the bones of a model an animated instance
// holds: the rebuild maps the tree's animations onto the new numbering, so
// each animated bone keeps its own motion.
TEST_F(AnimTreeTest, ARebuildMapsTheTreeOntoTheModelsNewBones)
{
    XAnimTestBone turn;
    turn.name = "c2";
    turn.rotKeys = {{0, 0, 23170}}; // a quarter turn about z
    BuildFlatTree({Anim("turn", 4, true, {turn})});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    BoneMatrix mat[DOBJ_MAX_BONES];
    PartMask all = {{~0u, ~0u, ~0u, ~0u}};
    // The offsets of c2 from c1 and of c3 from c2, given the bone numbers.
    const auto offsets = [&](int c1, int c2, int c3, float *c1ToC2, float *c2ToC3) {
        DObj_ClearSkeleton(obj);
        obj->skel.mat = mat;
        DObj_ComputeSkeletonParts(obj, &all);
        for (int i = 0; i < 3; ++i)
        {
            c1ToC2[i] = mat[c2].trans[i] - mat[c1].trans[i];
            c2ToC3[i] = mat[c3].trans[i] - mat[c2].trans[i];
        }
        obj->skel.mat = nullptr;
    };
    float a[3], b[3];
    offsets(1, 2, 3, a, b);
    EXPECT_NEAR(a[0], 1.0f, 1e-4f); // c1 is not turned
    EXPECT_NEAR(b[1], 1.0f, 1e-4f); // c2 is

    WriteModel("longer", ChainParts({"root"}, {"extra", "c1", "c2", "c3"}));
    Com_ReleaseAllDObjModels();
    XModel *body = model.model;
    *body = *Model("longer");
    Com_RebuildAllDObjs();
    ASSERT_EQ(obj->numBones, 5);
    ASSERT_EQ(obj->tree, &inst);
    offsets(2, 3, 4, a, b);
    EXPECT_NEAR(a[0], 1.0f, 1e-4f);
    EXPECT_NEAR(a[1], 0.0f, 1e-4f);
    EXPECT_NEAR(b[0], 0.0f, 1e-4f);
    EXPECT_NEAR(b[1], 1.0f, 1e-4f);
}
