#include "tests/animation/anim_test_fixture.h"

#include "collision/cm_public.h"
#include "collision/cm_world.h"
#include "server/sv_game.h"
#include "server/sv_skel.h"
#include "renderer/scene/r_model_surface.h"

#include <algorithm>
#include <cmath>

// A chain of four bones 10 units apart along x with hit boxes of +-2.
class HitBoxTest : public AnimTest
{
protected:
    void SetUp() override
    {
        AnimTest::SetUp();
        XPartsTest parts;
        parts.roots = {"root"};
        for (int i = 1; i < 4; ++i)
            parts.bones.push_back({"c" + std::to_string(i), i - 1, {10, 0, 0}, {0, 0, 0}, 1});
        WriteModel("man", parts);
        XModel *model = Model("man");
        GiveBoxes(model);
        // root and c1 limbs (class 2), c2 a head (class 3), c3 takes c2's.
        const uint8_t classes[4] = {2, 2, 3, 1};
        memcpy(model->partClassification, classes, 4);
        DObjModel m = {model, 0, 0};
        obj = Com_BuildClientDObj(&m, 1, nullptr, 1);
        obj->skel.mat = mat;
        PartMask all;
        DObj_PrepareHitBoxParts(obj, &all);
        DObj_ComputeSkeletonParts(obj, &all);
        priorities[1] = 1; // class 1: the parent's class
        priorities[2] = 2;
        priorities[3] = 3;
    }

    // Every bone a hit box of +-2 about it.
    static void GiveBoxes(XModel *model)
    {
        for (int b = 0; b < model->numBones; ++b)
        {
            XBoneInfo *box = &model->boneInfo[b];
            for (int i = 0; i < 3; ++i)
            {
                box->bounds[0][i] = -2;
                box->bounds[1][i] = 2;
                box->offset[i] = 0;
            }
            box->radiusSquared = 12;
        }
    }

    DObjTraceHit Trace(const float *start, const float *end, const uint8_t *table)
    {
        DObjTraceHit hit = {};
        hit.fraction = 1.0f;
        DObj_TraceHitBoxes(obj, start, end, table, &hit);
        return hit;
    }

    DObj *obj = nullptr;
    BoneMatrix mat[DOBJ_MAX_BONES];
    uint8_t priorities[256] = {};
};

TEST_F(HitBoxTest, PriorityBeatsDistanceAndEqualPrioritiesTakeTheNearer)
{
    const float start[3] = {-50, 0, 0}, end[3] = {50, 0, 0};
    DObjTraceHit hit = Trace(start, end, priorities);
    EXPECT_EQ(hit.partName, Name("c2"));
    EXPECT_EQ(hit.partGroup, 3);
    EXPECT_FLOAT_EQ(hit.fraction, (50 + 18) / 100.0f);
    EXPECT_FLOAT_EQ(hit.normal[0], -1.0f);

    // Without a table every class is 2: the nearest box.
    hit = Trace(start, end, nullptr);
    EXPECT_EQ(hit.partName, Name("root"));
    EXPECT_FLOAT_EQ(hit.fraction, 0.48f);
    EXPECT_FLOAT_EQ(hit.normal[0], -1.0f); // bone 0's face too

    // A bone of class 1 hits as its parent's class.
    const float fromFar[3] = {80, 0, 0}, back[3] = {25, 0, 0};
    hit = Trace(fromFar, back, priorities);
    EXPECT_EQ(hit.partName, Name("c3"));
    EXPECT_EQ(hit.partGroup, 3);

    // Hidden bones, hit-less bones and models ignoring collision are passed.
    obj->ignoreCollision = 1;
    hit = Trace(start, end, priorities);
    EXPECT_EQ(hit.fraction, 1.0f);
    EXPECT_EQ(hit.partName, 0);
    PartMask ignored;
    DObj_PrepareHitBoxParts(obj, &ignored);
    for (int b = 1; b < 4; ++b)
        EXPECT_FALSE(PartMask_Has(ignored, b)) << b;
    obj->ignoreCollision = 0;
    PartMask_Set(obj->hiddenPartBits, 3);
    DObj_PrepareHitBoxParts(obj, &ignored);
    EXPECT_FALSE(PartMask_Has(ignored, 3));
    EXPECT_TRUE(PartMask_Has(ignored, 2));
    obj->hiddenPartBits = PartMask{};
    DObj_GetModel(obj, 0)->boneInfo[3].radiusSquared = 0;
    PartMask prepared;
    DObj_PrepareHitBoxParts(obj, &prepared);
    EXPECT_FALSE(PartMask_Has(prepared, 3));
    EXPECT_TRUE(PartMask_Has(prepared, 2));
    hit = Trace(fromFar, back, priorities);
    EXPECT_EQ(hit.fraction, 1.0f);
    PartMask_Set(obj->hiddenPartBits, 2);
    hit = Trace(start, end, priorities);
    EXPECT_EQ(hit.partName, Name("root"));
}

// The services the server hands the world queries with the game's entity
// table: an entity's server instance, its radius and contents, its skeleton
// and its hit boxes (the hit to beat in, the nearer hit out).
TEST_F(HitBoxTest, TheWorldQueriesTraceServerInstancesThroughTheServer)
{
    constexpr int entnum = 5;
    DObjModel m = {Model("man"), 0, 0};
    DObj *server = Com_BuildServerDObj(entnum, &m, 1, nullptr);
    ASSERT_NE(server, nullptr);
    const WorldEntityModels *models = SV_WorldEntityModels();
    EXPECT_TRUE(models->hasInstance(entnum));
    EXPECT_FALSE(models->hasInstance(entnum + 1));
    EXPECT_EQ(models->radius(entnum), server->radius);
    EXPECT_EQ(models->radius(entnum + 1), 0.0f);
    EXPECT_EQ(models->hasContents(entnum, -1), DObj_HasModelContents(server, -1));
    EXPECT_FALSE(models->hasContents(entnum + 1, -1));

    // No game registered: the server computes the hit-box bones itself.
    SV_BeginSkeletonFrame();
    models->calcSkeleton(entnum, false, 0);
    ASSERT_NE(server->skel.mat, nullptr);
    const float start[3] = {-50, 0, 0}, end[3] = {50, 0, 0};
    WorldModelHit hit = {};
    hit.fraction = 1.0f;
    models->traceHitBoxes(entnum, start, end, priorities, &hit);
    EXPECT_EQ(hit.partName, Name("c2"));
    EXPECT_EQ(hit.partGroup, 3);
    EXPECT_FLOAT_EQ(hit.fraction, (50 + 18) / 100.0f);
    EXPECT_FLOAT_EQ(hit.normal[0], -1.0f);

    // A nearer hit already found stands; an entity without an instance adds none.
    WorldModelHit nearer = {};
    nearer.fraction = 0.25f;
    models->traceHitBoxes(entnum, start, end, priorities, &nearer);
    EXPECT_EQ(nearer.fraction, 0.25f);
    WorldModelHit none = {};
    none.fraction = 1.0f;
    models->traceHitBoxes(entnum + 1, start, end, priorities, &none);
    EXPECT_EQ(none.fraction, 1.0f);
}

TEST_F(HitBoxTest, StartsInsideABoxHitOnlyTowardTheVerticalAxis)
{
    const float inside[3] = {1, 0, 0}, away[3] = {1.5f, 0, 0}, toward[3] = {-1, 0, 0};
    DObjTraceHit hit = Trace(inside, away, nullptr);
    EXPECT_EQ(hit.fraction, 1.0f);
    hit = Trace(inside, toward, nullptr);
    EXPECT_EQ(hit.fraction, 0.0f);
    EXPECT_EQ(hit.partName, Name("root"));
    EXPECT_FLOAT_EQ(hit.normal[0], 1.0f);
    EXPECT_EQ(hit.normal[2], 0.0f);
    // Leaving the box: not a hit of that box; the next one is.
    const float out[3] = {15, 0, 0};
    hit = Trace(inside, out, nullptr);
    EXPECT_EQ(hit.partName, Name("c1"));
    // Nor leaving it across the axis, nor moving straight down inside it.
    const float across[3] = {-15, 0, 0}, down[3] = {1, 0, -1};
    EXPECT_EQ(Trace(inside, across, nullptr).fraction, 1.0f);
    EXPECT_EQ(Trace(inside, down, nullptr).fraction, 1.0f);
}

// Rays that pass beside a box within its sphere, or only touch its edge,
// miss it; one a step inside the edge hits. An instance without a skeleton
// is not hit.
TEST_F(HitBoxTest, RaysBesideABoxOrOnItsEdgeMissIt)
{
    struct Case
    {
        const char *what;
        float start[3], end[3];
        bool hit;
    };
    const Case cases[] = {
        {"beside every box, inside their spheres", {-50, 2.5f, 0}, {50, 3.0f, 0}, false},
        {"through the corner edge only", {0, 4, 0}, {4, 0, 0}, false},
        {"a step inside the corner edge", {0, 3.9f, 0}, {3.9f, 0, 0}, true},
    };
    for (const Case &c : cases)
    {
        const DObjTraceHit hit = Trace(c.start, c.end, nullptr);
        EXPECT_EQ(hit.fraction < 1.0f, c.hit) << c.what;
        EXPECT_EQ(hit.partName, c.hit ? Name("root") : 0) << c.what;
    }
    obj->skel.mat = nullptr;
    const float start[3] = {-50, 0, 0}, end[3] = {50, 0, 0};
    EXPECT_EQ(Trace(start, end, priorities).fraction, 1.0f);
}

// Bones of class 1 hit as the bone they follow: a copied bone as the bone it
// copies, a root as the bone its model hangs on, any other as its parent.
TEST_F(HitBoxTest, ClassOneBonesTakeTheClassOfTheBoneTheyFollow)
{
    // "gun" hangs on c2 (a head): its roots "grip" (a limb, no box) and
    // "stock", and "barrel" 10 above grip. "cap" melds onto the man: its
    // root copies c1 (a limb).
    XPartsTest gunParts;
    gunParts.roots = {"grip", "stock"};
    gunParts.bones.push_back({"barrel", 0, {0, 0, 10}, {0, 0, 0}, 1});
    WriteModel("gun", gunParts);
    XPartsTest capParts;
    capParts.roots = {"c1"};
    WriteModel("cap", capParts);
    XModel *man = Model("man"), *gun = Model("gun"), *cap = Model("cap");
    const uint8_t gunClasses[3] = {2, 1, 1}, capClasses[1] = {1};
    memcpy(gun->partClassification, gunClasses, 3);
    memcpy(cap->partClassification, capClasses, 1);
    GiveBoxes(gun);
    GiveBoxes(cap);
    gun->boneInfo[0].radiusSquared = 0;
    // The copies answer alone where the man's own boxes were.
    man->boneInfo[1].radiusSquared = 0;
    man->boneInfo[2].radiusSquared = 0;
    DObjModel models[3] = {{man, 0, 0}, {gun, Scr_InternText("c2"), 0}, {cap, 0, 0}};
    DObj *dressed = Com_BuildClientDObj(models, 3, nullptr, 2);
    ASSERT_NE(dressed, nullptr);
    BoneMatrix mats[DOBJ_MAX_BONES];
    dressed->skel.mat = mats;
    PartMask all;
    DObj_PrepareHitBoxParts(dressed, &all);
    DObj_ComputeSkeletonParts(dressed, &all);
    struct Case
    {
        const char *part;
        float x, z;
        int model, group;
    };
    const Case cases[] = {{"stock", 20, 0, 1, 3}, {"barrel", 20, 10, 1, 2}, {"c1", 10, 0, 2, 2}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.part);
        const float start[3] = {c.x, 50, c.z}, end[3] = {c.x, -50, c.z};
        DObjTraceHit hit = {};
        hit.fraction = 1.0f;
        DObj_TraceHitBoxes(dressed, start, end, priorities, &hit);
        EXPECT_EQ(hit.partName, Name(c.part));
        EXPECT_EQ(hit.modelIndex, c.model);
        EXPECT_EQ(hit.partGroup, c.group);
        EXPECT_FLOAT_EQ(hit.fraction, 0.48f);
    }
}

// The entry fraction bounds every hit, even one of a higher priority; a class
// of priority 0 never takes hits; a bone posed by a zero or degenerate
// rotation gives no NaN to the record.
TEST_F(HitBoxTest, TheHitToBeatBoundsEveryPriority)
{
    uint8_t noHeads[256];
    memcpy(noHeads, priorities, sizeof(noHeads));
    noHeads[3] = 0; // c2 and c3 (which takes c2's class) never hit
    struct Case
    {
        const char *what;
        const uint8_t *table;
        float before;
        const char *part; // none: missed, the fraction stays
        float fraction;
    };
    const Case cases[] = {
        {"the head beyond the limb", priorities, 1.0f, "c2", 0.68f},
        {"the head past the hit to beat", priorities, 0.6f, "root", 0.48f},
        {"everything past the hit to beat", priorities, 0.4f, nullptr, 0.4f},
        {"heads of priority 0", noHeads, 1.0f, "root", 0.48f},
    };
    const float start[3] = {-50, 0, 0}, end[3] = {50, 0, 0};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        DObjTraceHit hit = {};
        hit.fraction = c.before;
        DObj_TraceHitBoxes(obj, start, end, c.table, &hit);
        EXPECT_FLOAT_EQ(hit.fraction, c.fraction);
        EXPECT_EQ(hit.partName, c.part ? Name(c.part) : 0);
    }

    // The head's pose made of a zero quaternion: with the full weight its
    // axes are the identity and it is hit as before; with the weight of a
    // rotation of no length (infinite) it has no axes and is passed over:
    // c3, which takes its class, is hit next.
    const BoneMatrix kept = mat[2];
    const struct
    {
        float weight;
        const char *part;
        float fraction;
    } poses[] = {{2.0f, "c2", 0.68f}, {INFINITY, "c3", 0.78f}};
    for (const auto &p : poses)
    {
        SCOPED_TRACE(p.weight);
        mat[2] = kept;
        mat[2].quat[0] = mat[2].quat[1] = mat[2].quat[2] = mat[2].quat[3] = 0.0f;
        mat[2].transWeight = p.weight;
        const DObjTraceHit hit = Trace(start, end, priorities);
        EXPECT_EQ(hit.partName, Name(p.part));
        EXPECT_FLOAT_EQ(hit.fraction, p.fraction);
        EXPECT_FLOAT_EQ(hit.normal[0], -1.0f);
        EXPECT_FALSE(std::isnan(hit.normal[1]) || std::isnan(hit.normal[2]));
    }
    mat[2] = kept;
}

class ModelCollisionTest : public AnimTest
{
};

// A crate (-8..8, solid) with a lid model attached at its origin whose box
// (20..24 along x) is water and which asks traces of hit boxes to skip it:
// the model-collision trace still tests it, by the contents mask and unless
// its bone is hidden; the record names the last model hit and its bone.
TEST_F(ModelCollisionTest, InstancesOfTwoModelsReportTheModelAndBoneHit)
{
    const float crateMins[3] = {-8, -8, -8}, crateMaxs[3] = {8, 8, 8};
    const float lidMins[3] = {20, -4, -4}, lidMaxs[3] = {24, 4, 4};
    XModelTest_DefineBoxModel("crate", crateMins, crateMaxs, CONTENTS_SOLID);
    XModelTest_DefineBoxModel("lid", lidMins, lidMaxs, CONTENTS_WATER);
    XModel *crate = const_cast<XModel *>(XModel_FindAsset("crate"));
    XModel *lid = const_cast<XModel *>(XModel_FindAsset("lid"));
    crate->collSurfs[0].surfFlags = 0x100;
    lid->collSurfs[0].surfFlags = 0x200;
    DObjModel models[2] = {{crate, 0, 0}, {lid, Scr_InternText("tag_origin"), 1}};
    DObj *obj = Com_BuildClientDObj(models, 2, nullptr, 5);
    ASSERT_EQ(obj->numBones, 2);
    BoneMatrix mat[2];
    obj->skel.mat = mat;
    PartMask all = {{~0u, ~0u, ~0u, ~0u}};
    DObj_ComputeSkeletonParts(obj, &all);

    struct Case
    {
        const char *what;
        int mask;
        bool lidHidden;
        int model;
        float fraction;
        int surfaceFlags;
        std::vector<int> prepared;
    };
    const Case cases[] = {
        {"both contents: the lid in front", CONTENTS_SOLID | CONTENTS_WATER, false, 1, (26 - 0.125f) / 50, 0x200,
         {0, 1}},
        {"solid only: the crate", CONTENTS_SOLID, false, 0, (42 - 0.125f) / 50, 0x100, {0}},
        {"the lid hidden: the crate", CONTENTS_SOLID | CONTENTS_WATER, true, 0, (42 - 0.125f) / 50, 0x100, {0}},
        {"water only, the lid hidden: nothing", CONTENTS_WATER, true, -1, 1.0f, 0, {0}},
    };
    const float start[3] = {50, 0, 0}, end[3] = {0, 0, 0};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        obj->hiddenPartBits = PartMask{};
        if (c.lidHidden)
            PartMask_Set(obj->hiddenPartBits, 1);
        DObjTraceHit hit = {};
        hit.fraction = 1.0f;
        hit.partGroup = 9;
        DObj_TraceModelCollision(obj, start, end, c.mask, &hit);
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-6f);
        EXPECT_EQ(hit.surfaceFlags, c.surfaceFlags);
        EXPECT_EQ(hit.partGroup, 0);
        if (c.model >= 0)
        {
            EXPECT_EQ(hit.modelIndex, c.model);
            EXPECT_EQ(hit.partName, Name("tag_origin"));
            EXPECT_FLOAT_EQ(hit.normal[0], 1.0f);
        }
        PartMask prepared;
        DObj_PrepareModelParts(&prepared, obj, c.mask);
        PartMask expected = {};
        for (int b : c.prepared)
            PartMask_Set(expected, b);
        EXPECT_EQ(memcmp(&prepared, &expected, sizeof(expected)), 0);
    }
    obj->skel.mat = nullptr;
}

TEST_F(ModelCollisionTest, TrianglesAreHitFromTheFrontOnly)
{
    const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
    XModelTest_DefineBoxModel("crate", mins, maxs, CONTENTS_SOLID);
    const XModel *model = XModel_FindAsset("crate");
    ASSERT_NE(model, nullptr);
    TraceResult result;
    CM_ClearTraceResult(&result);
    const float start[3] = {50, 1, 2}, end[3] = {0, 1, 2};
    EXPECT_EQ(XModel_TraceCollision(start, end, &result, model, CONTENTS_SOLID), 0);
    EXPECT_FLOAT_EQ(result.fraction, (42 - 0.125f) / 50);
    EXPECT_FLOAT_EQ(result.normal[0], 1.0f);
    CM_ClearTraceResult(&result);
    EXPECT_EQ(XModel_TraceCollision(start, end, &result, model, CONTENTS_WATER), -1);
    // From inside out: every face is crossed from behind.
    const float centre[3] = {0, 0, 0};
    CM_ClearTraceResult(&result);
    EXPECT_EQ(XModel_TraceCollision(centre, start, &result, model, CONTENTS_SOLID), -1);
    // An edge hit within the barycentric slack counts.
    const float edgeStart[3] = {50, 8, 8}, edgeEnd[3] = {0, 8, 8};
    CM_ClearTraceResult(&result);
    EXPECT_EQ(XModel_TraceCollision(edgeStart, edgeEnd, &result, model, CONTENTS_SOLID), 0);

    // Rotated bounds: the eight corners of the box.
    const float axis[3][3] = {{0, 2, 0}, {-1, 0, 0}, {0, 0, 1}};
    float lo[3], hi[3];
    EXPECT_EQ(XModel_GetRotatedCollisionBounds(axis, lo, hi, model), 1);
    EXPECT_FLOAT_EQ(lo[1], -16);
    EXPECT_FLOAT_EQ(hi[0], 8);
    const float turned[3][3] = {{1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}; // the far corners are (8, -8) and (-8, 8)
    EXPECT_EQ(XModel_GetRotatedCollisionBounds(turned, lo, hi, model), 1);
    EXPECT_FLOAT_EQ(hi[0], 16);
    EXPECT_FLOAT_EQ(lo[0], -16);

    // A model without a collision level of detail is never hit, alone or in
    // an instance.
    XModel *noColl = const_cast<XModel *>(model);
    noColl->collLod = -1;
    CM_ClearTraceResult(&result);
    EXPECT_EQ(XModel_TraceCollision(start, end, &result, model, CONTENTS_SOLID), -1);
    EXPECT_EQ(result.fraction, 1.0f);
    DObjModel m = {noColl, 0, 0};
    DObj *obj = Com_BuildClientDObj(&m, 1, nullptr, 4);
    DObjTraceHit hit = {};
    hit.fraction = 1.0f;
    DObj_TraceModelCollision(obj, start, end, CONTENTS_SOLID, &hit);
    EXPECT_EQ(hit.fraction, 1.0f);
}

// One triangle in the plane x = 0 facing +x, (y, z) in (0, 0), (10, 0),
// (0, 10): crossed from the front, within the edges' slack, starting in front
// of the plane and ending behind it, and nearer than the hit to beat.
TEST_F(ModelCollisionTest, OneTriangleCrossedFromTheFrontWithinItsEdges)
{
    const float a[3] = {0, 0, 0}, b[3] = {0, 10, 0}, c[3] = {0, 0, 10};
    XModelCollTri tri;
    XModel_BuildCollisionTriangle(a, b, c, &tri);
    XModelCollSurf surf = {&tri, 1, {-1, -1, -1}, {1, 11, 11}, 0, CONTENTS_SOLID, 0};
    XModel model = {};
    model.collLod = 0;
    model.collSurfs = &surf;
    model.numCollSurfs = 1;
    struct Case
    {
        const char *what;
        float start[3], end[3];
        float before;   // the fraction to beat
        float fraction; // after: before when missed
    };
    const float through = (10 - 0.125f) / 20;
    const Case cases[] = {
        {"through the middle", {10, 2, 2}, {-10, 2, 2}, 1, through},
        {"within the slack of a short edge", {10, -0.005f, 2}, {-10, -0.005f, 2}, 1, through},
        {"past the slack of a short edge", {10, -0.02f, 2}, {-10, -0.02f, 2}, 1, 1},
        {"within the slack of the long edge", {10, 5.004f, 5.004f}, {-10, 5.004f, 5.004f}, 1, through},
        {"past the slack of the long edge", {10, 5.02f, 5.02f}, {-10, 5.02f, 5.02f}, 1, 1},
        {"ending on the plane", {10, 2, 2}, {0, 2, 2}, 1, 1},
        {"ending a step behind it", {10, 2, 2}, {-0.01f, 2, 2}, 1, (10 - 0.125f) / 10.01f},
        {"starting on the plane", {0, 2, 2}, {-10, 2, 2}, 1, 1},
        {"starting within the back-off", {0.05f, 2, 2}, {-10, 2, 2}, 1, 0},
        {"from behind", {-10, 2, 2}, {10, 2, 2}, 1, 1},
        {"behind a nearer hit", {10, 2, 2}, {-10, 2, 2}, 0.25f, 0.25f},
    };
    for (const Case &k : cases)
    {
        SCOPED_TRACE(k.what);
        TraceResult result;
        CM_ClearTraceResult(&result);
        result.fraction = k.before;
        const bool hit = k.fraction < k.before;
        EXPECT_EQ(XModel_TraceCollision(k.start, k.end, &result, &model, CONTENTS_SOLID), hit ? 0 : -1);
        EXPECT_FLOAT_EQ(result.fraction, k.fraction);
        if (hit)
        {
            EXPECT_EQ(result.normal[0], 1.0f);
        }
    }
    // A model whose surface list is empty has no rotated bounds.
    model.numCollSurfs = 0;
    const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float lo[3], hi[3];
    EXPECT_EQ(XModel_GetRotatedCollisionBounds(axis, lo, hi, &model), 0);
}

TEST_F(ModelCollisionTest, InstanceNormalsFollowTheirBones)
{
    const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
    XModelTest_DefineBoxModel("turned", mins, maxs, CONTENTS_SOLID);
    DObjModel m = {const_cast<XModel *>(XModel_FindAsset("turned")), 0, 0};
    DObj *obj = Com_BuildClientDObj(&m, 1, nullptr, 3);
    BoneMatrix mat[1] = {{{0, 0, 0.70710677f, 0.70710677f}, {0, 0, 0}, 2.0f}}; // a quarter turn about z
    obj->skel.mat = mat;
    DObjTraceHit hit = {};
    hit.fraction = 1.0f;
    const float start[3] = {50, 0, 0}, end[3] = {0, 0, 0};
    DObj_TraceModelCollision(obj, start, end, CONTENTS_SOLID, &hit);
    EXPECT_NEAR(hit.fraction, (42 - 0.125f) / 50, 1e-5f);
    // The base-pose face hit is -y; in the entity frame it faces the shooter.
    EXPECT_NEAR(hit.normal[0], 1.0f, 1e-5f);
    EXPECT_NEAR(hit.normal[1], 0.0f, 1e-5f);
    EXPECT_EQ(hit.modelIndex, 0);
    // A hidden bone's surfaces are not hit.
    PartMask_Set(obj->hiddenPartBits, 0);
    hit = {};
    hit.fraction = 1.0f;
    DObj_TraceModelCollision(obj, start, end, CONTENTS_SOLID, &hit);
    EXPECT_EQ(hit.fraction, 1.0f);
}

// The triangle query over a hand-made tree of the second vertex list.
class TriangleQueryTest : public AnimTest
{
protected:
    void SetUp() override
    {
        AnimTest::SetUp();
        Reset();
    }

    void Reset()
    {
        for (int v = 0; v < 12; ++v)
            verts[v].xyz[0] = static_cast<float>(v);
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 3; ++i)
                tris[t * 3 + i] = static_cast<uint16_t>(t * 3 + i);
        // Root over both halves: node 1 (x 0..10) a leaf range of one double
        // entry, node 2 (x 20..30) a leaf range of one single entry.
        nodes[0] = {{0, 0, 0}, {30, 10, 10}, 1, 2};
        nodes[1] = {{0, 0, 0}, {10, 10, 10}, 0, 0x8001};
        nodes[2] = {{20, 0, 0}, {30, 10, 10}, 1, 0x8001};
        leafs[0].triangleBeginIndex = 0x8000; // triangles 0 and 1 of the list
        leafs[1].triangleBeginIndex = 2;
        tree = {{0, 0, 0}, {1, 1, 1}, 3, nodes, 2, leafs};
        lists[0] = {0, 3, 0, 1, nullptr};
        lists[1] = {0, 9, 1, 3, &tree}; // its triangles start at 1
        surf.vertCount = 12;
        surf.triCount = 4;
        surf.triIndices = tris;
        surf.verts = verts;
        surf.vertListCount = 2;
        surf.vertList = lists;
    }

    static bool Collect(void *user, const XSurfaceVertex *a, const XSurfaceVertex *, const XSurfaceVertex *)
    {
        auto *seen = static_cast<std::vector<int> *>(user);
        seen->push_back(static_cast<int>(a->xyz[0]) / 3);
        return seen->size() < 10;
    }

    std::vector<int> Query(float x0, float x1)
    {
        std::vector<int> seen;
        const float mins[3] = {x0, 1, 1}, maxs[3] = {x1, 2, 2};
        result = XModel_SurfaceTrianglesInBox(&surf, 1, mins, maxs, Collect, &seen);
        return seen;
    }

    XSurfaceVertex verts[12] = {};
    uint16_t tris[12];
    XSurfaceCollisionNode nodes[3];
    XSurfaceCollisionLeaf leafs[2];
    XSurfaceCollisionTree tree;
    XRigidVertList lists[2];
    XSurface surf = {};
    bool result = false;
};

TEST_F(TriangleQueryTest, LeavesOfTheBoxHandOutTheirTriangles)
{
    EXPECT_EQ(Query(2, 3), std::vector<int>({1, 2})); // the double entry, offset by the list's first
    EXPECT_TRUE(result);
    EXPECT_EQ(Query(-1, 40), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(Query(100, 200), std::vector<int>());
    EXPECT_TRUE(result);
    // A callback that stops ends the walk with false.
    std::vector<int> seen(9);
    const float mins[3] = {0, 0, 0}, maxs[3] = {40, 5, 5};
    EXPECT_FALSE(XModel_SurfaceTrianglesInBox(&surf, 1, mins, maxs, Collect, &seen));
    EXPECT_EQ(seen.size(), 10u);
    // A tree whose node points back at the root ends.
    nodes[2] = {{20, 0, 0}, {30, 10, 10}, 0, 1};
    EXPECT_EQ(Query(-1, 40), std::vector<int>());
    EXPECT_TRUE(result);
    // Indices past the tables are passed over.
    nodes[1].childBeginIndex = 7;
    leafs[1].triangleBeginIndex = 3; // triangle 4: past the list
    nodes[2] = {{20, 0, 0}, {30, 10, 10}, 1, 0x8001};
    EXPECT_EQ(Query(-1, 40), std::vector<int>());
}

// Box bounds are clamped before they become tree units: an infinite box
// takes every leaf, a NaN maximum or a box far out of range none, and no bound
// turns into an integer it cannot hold.
TEST_F(TriangleQueryTest, BoxBoundsOutOfRangeAreClamped)
{
    const float inf = INFINITY, nan = std::nanf("");
    const struct
    {
        float x0, x1;
        std::vector<int> seen;
    } cases[] = {
        {-inf, inf, {1, 2, 3}}, {-1e30f, 1e30f, {1, 2, 3}}, {-1, nan, {}}, {1e30f, inf, {}},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(Query(c.x0, c.x1), c.seen) << c.x0 << " " << c.x1;
        EXPECT_TRUE(result);
    }
    // Scaled far past the range, a box of ordinary size is clamped too.
    tree.scale[0] = 1e30f;
    EXPECT_EQ(Query(2, 3), std::vector<int>());
}

// Each table is read only below its count: an entry one past it is passed
// over even where the memory behind it holds a valid-looking entry.
TEST_F(TriangleQueryTest, EntriesOnePastTheirTablesArePassedOver)
{
    XSurfaceCollisionNode moreNodes[6];
    XSurfaceCollisionLeaf moreLeafs[2] = {{0x8000}, {2}};
    struct Parts
    {
        uint16_t *tris;
        XSurfaceCollisionTree &tree;
        XSurface &surf;
    } parts = {tris, tree, surf};
    const struct
    {
        const char *what;
        void (*breakIt)(Parts &t, XSurfaceCollisionNode *nodes, XSurfaceCollisionLeaf *leafs);
        std::vector<int> seen;
    } cases[] = {
        {"vertex numbers of the vertex count",
         [](Parts &t, XSurfaceCollisionNode *, XSurfaceCollisionLeaf *) {
             t.tris[3] = 12; // the first vertex of triangle 1
             t.tris[8] = 12; // the last vertex of triangle 2
         },
         {3}},
        {"a leaf range ending one past the leaves",
         [](Parts &t, XSurfaceCollisionNode *, XSurfaceCollisionLeaf *leafs) {
             t.tree.leafs = leafs;
             t.tree.leafCount = 1; // node 2's leaf 1 lies past the count
         },
         {1, 2}},
        {"a node range ending one past the nodes",
         [](Parts &t, XSurfaceCollisionNode *nodes, XSurfaceCollisionLeaf *) {
             // The root over nodes 4 and 5 of five.
             nodes[0] = {{0, 0, 0}, {30, 10, 10}, 4, 2};
             for (int n = 1; n < 6; ++n)
                 nodes[n] = {{0, 0, 0}, {30, 10, 10}, 1, 0x8001};
             t.tree.nodes = nodes;
             t.tree.nodeCount = 5;
         },
         {}},
        {"a vertex list of the list count",
         [](Parts &t, XSurfaceCollisionNode *, XSurfaceCollisionLeaf *) { t.surf.vertListCount = 1; },
         {}},
    };
    for (const auto &c : cases)
    {
        Reset();
        c.breakIt(parts, moreNodes, moreLeafs);
        EXPECT_EQ(Query(-1, 40), c.seen) << c.what;
        EXPECT_TRUE(result) << c.what;
    }
}

// Trees larger than the ring of pending node ranges, every node over the
// box: each leaf names its own triangle, and every triangle comes out once.
class TriangleQueryBigTree : public testing::Test
{
protected:
    XSurfaceCollisionNode &Add(int childBegin, int childCount)
    {
        nodes.push_back({{0, 0, 0}, {100, 100, 100}, static_cast<uint16_t>(childBegin),
                         static_cast<uint16_t>(childCount)});
        return nodes.back();
    }

    // A leaf node over the next leaf entry, whose triangle is its own.
    void AddLeafNode()
    {
        const int leaf = static_cast<int>(leafs.size());
        leafs.push_back({static_cast<uint16_t>(leaf)});
        Add(leaf, 0x8001);
    }

    // The triangles handed out, sorted, and whether they are 0 .. leaves - 1.
    bool EachTriangleOnce()
    {
        const int count = static_cast<int>(leafs.size());
        std::vector<XSurfaceVertex> verts(count * 3);
        std::vector<uint16_t> tris(count * 3);
        for (int t = 0; t < count * 3; ++t)
        {
            verts[t].xyz[0] = static_cast<float>(t);
            tris[t] = static_cast<uint16_t>(t);
        }
        XSurfaceCollisionTree tree = {{0, 0, 0}, {1, 1, 1}, static_cast<uint32_t>(nodes.size()), nodes.data(),
                                      static_cast<uint32_t>(count), leafs.data()};
        XRigidVertList list = {0, static_cast<uint16_t>(verts.size()), 0, static_cast<uint16_t>(count), &tree};
        XSurface surf = {};
        surf.vertCount = static_cast<uint16_t>(verts.size());
        surf.triCount = static_cast<uint16_t>(count);
        surf.triIndices = tris.data();
        surf.verts = verts.data();
        surf.vertListCount = 1;
        surf.vertList = &list;
        std::vector<int> seen;
        const float mins[3] = {1, 1, 1}, maxs[3] = {2, 2, 2};
        const bool going = XModel_SurfaceTrianglesInBox(
            &surf, 0, mins, maxs,
            [](void *user, const XSurfaceVertex *a, const XSurfaceVertex *, const XSurfaceVertex *) {
                static_cast<std::vector<int> *>(user)->push_back(static_cast<int>(a->xyz[0]) / 3);
                return true;
            },
            &seen);
        std::sort(seen.begin(), seen.end());
        std::vector<int> all(count);
        for (int i = 0; i < count; ++i)
            all[i] = i;
        EXPECT_TRUE(going);
        return seen == all;
    }

    std::vector<XSurfaceCollisionNode> nodes;
    std::vector<XSurfaceCollisionLeaf> leafs;
};

// The root over 100 inner nodes, each over one inner node over one leaf: the
// ranges that make room in the full ring add ranges of their own.
TEST_F(TriangleQueryBigTree, WideTree)
{
    constexpr int width = 100;
    nodes.reserve(1 + 3 * width);
    Add(1, width);
    for (int i = 0; i < width; ++i)
        Add(1 + width + i, 1);
    for (int i = 0; i < width; ++i)
        Add(1 + 2 * width + i, 1);
    for (int i = 0; i < width; ++i)
        AddLeafNode();
    EXPECT_TRUE(EachTriangleOnce());
}

// A balanced binary tree of 4096 leaves (children of node i at 2i + 1).
TEST_F(TriangleQueryBigTree, BalancedBinaryTree)
{
    constexpr int leafCount = 4096;
    nodes.reserve(2 * leafCount - 1);
    for (int i = 0; i < leafCount - 1; ++i)
        Add(2 * i + 1, 2);
    for (int i = 0; i < leafCount; ++i)
        AddLeafNode();
    EXPECT_TRUE(EachTriangleOnce());
}
