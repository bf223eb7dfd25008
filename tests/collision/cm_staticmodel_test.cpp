// Static models: reading "misc_model" entities (names, placement, scale and
// the load errors), their bounds, and traces and sight tests into them.
#include "tests/collision/cm_test_fixture.h"

#include "animation/xmodel.h"
#include "tests/support/xfile_writer.h"
#include "collision/cm_world.h"

#include <cmath>

namespace
{

class CmStaticModel : public CollisionTest
{
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        const Vec3 mins = {-8, -8, 0}, maxs = {8, 8, 32};
        XModelTest_DefineBoxModel("crate", mins, maxs, CONTENTS_SOLID);
    }
    void TearDown() override
    {
        CollisionTest::TearDown();
    }

    bool LoadWithEntities(const std::string &entities)
    {
        BspTestMap map = BspTest_BoxRoom();
        map.entities = "{\n\"classname\" \"worldspawn\"\n}\n" + entities;
        cm.isInUse = 0;
        return Load(map);
    }
};

std::string MiscModel(const std::string &keys)
{
    return "{\n\"classname\" \"misc_model\"\n" + keys + "}\n";
}

TEST_F(CmStaticModel, EntitiesBecomeStaticModels)
{
    const std::string longName(80, 'a');
    ASSERT_TRUE(LoadWithEntities(
        MiscModel("\"model\" \"xmodel/crate\"\n\"origin\" \"100 0 0\"\n") +
        MiscModel("\"model\" \"XMODEL\\\\crate\"\n\"origin\" \"0 100 0\"\n\"angles\" \"0 90 0\"\n\"modelscale\" \"2\"\n") +
        MiscModel("\"model\" \"xmodels/crate\"\n") + // not the prefix: the name stays whole
        MiscModel("\"model\" \"" + longName + "\"\n") +
        "{\n\"classname\" \"script_model\"\n\"model\" \"crate\"\n}\n"))
        << error;
    ASSERT_EQ(cm.staticModelCount, 4u); // unknown models are kept with the default model
    const CollisionStaticModel *a = &cm.staticModels[0], *b = &cm.staticModels[1];
    EXPECT_STREQ(a->model->name, "crate");
    EXPECT_STREQ(b->model->name, "crate");
    EXPECT_EQ(cm.staticModels[2].model->bad, 1) << "a missing model is the default model";
    EXPECT_EQ(cm.staticModels[3].model->contents, 0);
    EXPECT_FLOAT_EQ(a->absmin[0], 92.0f);
    EXPECT_FLOAT_EQ(a->absmax[2], 32.0f);
    // Turned 90 degrees and doubled: x and y swap, everything twice as large.
    EXPECT_NEAR(b->absmin[0], -16.0f, 1e-4f);
    EXPECT_NEAR(b->absmax[1], 116.0f, 1e-4f);
    EXPECT_NEAR(b->absmax[2], 64.0f, 1e-4f);
    EXPECT_NEAR(b->invScaledAxis[0][1], -0.5f, 1e-6f);

    // A trace into the turned model: a hit counts as the world and the normal
    // comes back in world space.
    const Vec3 start = {0, 200, 20}, end = {0, 0, 20};
    TraceResult r;
    CM_ClearTraceResult(&r);
    CM_TraceStaticModel(b, &r, start, end, CONTENTS_SOLID);
    ASSERT_LT(r.fraction, 1.0f);
    // The model keeps its 0.125 gap in its own units: twice that in the world.
    EXPECT_NEAR(start[1] + r.fraction * (end[1] - start[1]), 116.25f, 1e-3f);
    EXPECT_NEAR(r.normal[1], 1.0f, 1e-5f);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), CM_ENTITY_WORLD);
    EXPECT_EQ(CM_SightStaticModel(b, start, end, CONTENTS_SOLID), 0);
    EXPECT_EQ(CM_SightStaticModel(b, start, end, CONTENTS_WATER), 1);
    const Vec3 wide = {40, 200, 20}, wideEnd = {40, 0, 20};
    EXPECT_EQ(CM_SightStaticModel(b, wide, wideEnd, CONTENTS_SOLID), 1);
}

TEST_F(CmStaticModel, NoMiscModelsAndMirroringScale)
{
    ASSERT_TRUE(LoadWithEntities("")) << error;
    EXPECT_EQ(cm.staticModelCount, 0u);
    EXPECT_EQ(cm.staticModels, nullptr);
    ASSERT_TRUE(LoadWithEntities(MiscModel("\"model\" \"crate\"\n\"modelscale\" \"-1\"\n"))) << error;
    ASSERT_EQ(cm.staticModelCount, 1u);
    EXPECT_FLOAT_EQ(cm.staticModels[0].invScaledAxis[0][0], -1.0f);
    EXPECT_FLOAT_EQ(cm.staticModels[0].absmin[2], -32.0f);
}

// A mirrored prop (scale -1 turns the crate upside down about its origin) is
// still solid from outside: a ray from above stops on its top at z = 0 with a
// normal that points up, out of the prop, not into it.
TEST_F(CmStaticModel, MirroredModelHitFromOutside)
{
    ASSERT_TRUE(LoadWithEntities(MiscModel("\"model\" \"crate\"\n\"modelscale\" \"-1\"\n\"angles\" \"0 30 0\"\n")))
        << error;
    ASSERT_EQ(cm.staticModelCount, 1u);
    const CollisionStaticModel *sm = &cm.staticModels[0];
    struct Case
    {
        const char *what;
        Vec3 start, end, normal;
        float hitAt; // the hit's coordinate on the axis the ray runs along
        int axis;
    };
    const Case cases[] = {
        {"down onto the top", {1, 1, 100}, {1, 1, -100}, {0, 0, 1}, 0.125f, 2},
        {"up into the bottom", {1, 1, -100}, {1, 1, 100}, {0, 0, -1}, -32.125f, 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        TraceResult r;
        CM_ClearTraceResult(&r);
        CM_TraceStaticModel(sm, &r, c.start, c.end, CONTENTS_SOLID);
        ASSERT_LT(r.fraction, 1.0f);
        EXPECT_NEAR(c.start[c.axis] + r.fraction * (c.end[c.axis] - c.start[c.axis]), c.hitAt, 1e-3f);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(r.normal[i], c.normal[i], 1e-5f) << i;
        EXPECT_EQ(CM_TraceHitEntityNum(&r), CM_ENTITY_WORLD);
    }
}

// Pitched 90 degrees (nose down) the crate's up, [0, 32] over its origin,
// lies along world +x: a ray along -x stops 0.125 off its far end, and its
// bounds say the same.
TEST_F(CmStaticModel, PitchedModelLiesAlongItsUp)
{
    ASSERT_TRUE(LoadWithEntities(MiscModel("\"model\" \"crate\"\n\"angles\" \"90 0 0\"\n\"origin\" \"0 0 100\"\n")))
        << error;
    ASSERT_EQ(cm.staticModelCount, 1u);
    const CollisionStaticModel *sm = &cm.staticModels[0];
    EXPECT_NEAR(sm->absmax[0], 32.0f, 1e-4f);
    EXPECT_NEAR(sm->absmin[0], 0.0f, 1e-4f);
    const Vec3 start = {100, 0, 100}, end = {-100, 0, 100};
    TraceResult r;
    CM_ClearTraceResult(&r);
    CM_TraceStaticModel(sm, &r, start, end, CONTENTS_SOLID);
    ASSERT_LT(r.fraction, 1.0f);
    EXPECT_NEAR(start[0] + r.fraction * (end[0] - start[0]), 32.125f, 1e-3f);
    EXPECT_NEAR(r.normal[0], 1.0f, 1e-5f);
    const Vec3 behind = {-4, 0, 150}, below = {-4, 0, 50};
    EXPECT_EQ(CM_SightStaticModel(sm, behind, below, CONTENTS_SOLID), 1) << "nothing lies at -x";
}

// Entity values are kept to 63 characters: a model value longer than that
// names the model of its first 63.
TEST_F(CmStaticModel, LongValuesAreCutAt63)
{
    const std::string name(63, 'b');
    const Vec3 mins = {-4, -4, 0}, maxs = {4, 4, 8};
    XModelTest_DefineBoxModel(name.c_str(), mins, maxs, CONTENTS_SOLID);
    ASSERT_TRUE(LoadWithEntities(MiscModel("\"model\" \"" + name + "cdefgh\"\n"))) << error;
    ASSERT_EQ(cm.staticModelCount, 1u);
    EXPECT_EQ(cm.staticModels[0].model->name, name);
    EXPECT_EQ(cm.staticModels[0].model->bad, 0);
}

// A block is a static model by its first classname, the one the entity text
// keeps or drops it by: a prop is neither lost nor made twice.
TEST_F(CmStaticModel, TheFirstClassnameJudgesTheBlock)
{
    const std::string propThenScript =
        MiscModel("\"model\" \"crate\"\n\"origin\" \"100 0 0\"\n\"classname\" \"script_model\"\n");
    const std::string scriptThenProp = "{\n\"classname\" \"script_model\"\n\"classname\" \"misc_model\"\n"
                                       "\"model\" \"crate\"\n\"origin\" \"0 100 0\"\n}\n";
    ASSERT_TRUE(LoadWithEntities(propThenScript + scriptThenProp)) << error;
    ASSERT_EQ(cm.staticModelCount, 1u);
    EXPECT_FLOAT_EQ(cm.staticModels[0].absmin[0], 92.0f);
    const std::string kept = cm.mapEnts->entityString;
    EXPECT_EQ(kept.find("\"100 0 0\""), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"0 100 0\""), std::string::npos) << kept;
}

TEST_F(CmStaticModel, LoadErrors)
{
    struct Case
    {
        std::string keys;
        const char *message;
    };
    const Case cases[] = {
        {"\"origin\" \"1 2 3\"\n", "Missing model name at 1 2 3"},
        {"\"model\" \"crate\"\n\"modelscale\" \"0\"\n", "Static model [crate] has scale of 0.0"},
        {"\"model\" \"crate\"\n\"modelscale\" \"nan\"\n", "Static model [crate] has a scale that is not a number"},
        {"\"model\" \"crate\"\n\"modelscale\" \"1e39\"\n", "Static model [crate] has a scale that is not a number"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.keys);
        EXPECT_FALSE(LoadWithEntities(MiscModel(c.keys)));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(CmStaticModel, TooManyStaticModelsIsADropError)
{
    std::string entities;
    const std::string one = MiscModel("\"model\" \"crate\"\n");
    entities.reserve(one.size() * (MAX_STATIC_MODELS + 1));
    for (int i = 0; i <= MAX_STATIC_MODELS; i++)
        entities += one;
    EXPECT_FALSE(LoadWithEntities(entities));
    EXPECT_NE(error.find("static models are more than 65535"), std::string::npos) << error;
}

} // namespace
