// Model parts, entity tags, local offsets and animation root motion called
// from compiled scripts: the part queries of a model file, tag positions and
// angles of a turned entity with the tag cache and what it is keyed on, and
// the root motion of an animation between two fractions of its length.
#include "tests/server_game/g_scr_fixture.h"

#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "server_game/g_main.h"
#include "server_game/g_taglink.h"
#include "tests/support/xfile_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A model of three bones: tag_origin, tag_weapon on it, and tag_flash on
// tag_weapon at (flashX, 0, 2).
void AddModel(std::vector<FsTestZipEntry> &files, const std::string &name, const std::vector<std::string> &roots,
              float flashX)
{
    XPartsTest parts;
    parts.roots = roots;
    if (flashX > 0.0f)
    {
        parts.bones.push_back({"tag_weapon", 0, {0, 0, 0}, {0, 0, 0}, 1});
        parts.bones.push_back({"tag_flash", 1, {flashX, 0, 2}, {0, 0, 0}, 1});
    }
    const std::vector<FsTestZipEntry> model = XModelTest_OneTriangleModelFiles(name, parts);
    files.insert(files.end(), model.begin(), model.end());
}

// "turn": two key frames, the root moving (10, 0, 0) and turning 90 degrees
// (z = sin 45 degrees) from the first to the second.
std::string TurnAnimation()
{
    XAnimTest anim;
    anim.frames = 2;
    anim.delta = true;
    anim.rootRotKeys = {0, 23170};
    anim.rootTrans.transKeys = {{0, 0, 0}, {10, 0, 0}};
    return XAnimTest_File(anim);
}

const char *const kTurnedModel = "{\n\"classname\" \"script_model\"\n\"model\" \"tagged\"\n\"origin\" \"100 0 0\"\n"
                                 "\"angles\" \"0 90 0\"\n\"targetname\" \"tagged\"\n}\n";
const char *const kHelpers = "tagged()\n{\nreturn getent(\"tagged\", \"targetname\");\n}\n"
                             "makenan()\n{\nx = 100000.0;\nx = x * x * x * x * x * x * x * x * x;\nreturn x * 0;\n}\n";

class ScrTags : public GameScriptTest
{
protected:
    std::string StartWithModels(const std::vector<ScrCallCase> &cases, const std::string &moreBlocks = "")
    {
        std::vector<FsTestZipEntry> files;
        AddModel(files, "tagged", {"tag_origin"}, 24.0f);
        AddModel(files, "tagged_long", {"tag_origin"}, 48.0f);
        AddModel(files, "scope", {"tag_scope"}, 0.0f);
        files.push_back({"xanim/turn", TurnAnimation()});
        // The player animations' stand-in for a missing animation.
        files.push_back({"xanim/void", XAnimTest_File(XAnimTest{})});
        files.push_back({"xanim/turn_child", TurnAnimation()});
        // An animation without root motion.
        files.push_back({"xanim/still", XAnimTest_File(XAnimTest{})});
        files.push_back({"animtrees/tags_test.atr", "turn\nstill\nblend\n{\n  turn_child\n}\n"});
        // The program's start gives the script its tree services.
        XAnim_RegisterScriptTreeServices();
        const std::string error =
            Start(cases, std::string(kTurnedModel) + moreBlocks, std::string("#using_animtree(\"tags_test\");\n") + kHelpers, files);
        if (!error.empty())
            return error;
        PrecacheModels({"tagged_long", "scope"});
        return "";
    }
};

TEST_F(ScrTags, ModelParts)
{
    const std::vector<ScrCallCase> cases = {
        {"out(getnumparts(\"tagged\"), getpartname(\"tagged\", 0), getpartname(\"tagged\", 2));",
         "3tag_origintag_flash;", ""},
        {"getpartname(\"tagged\", 3);", "", "index out of range (0 - 2)"},
        {"getpartname(\"tagged\", -1);", "", "index out of range (0 - 2)"},
        {"getpartname(\"tagged\", \"x\");", "", "type string is not an int"},
        {"getpartname(\"tagged\", 1);", "", "bad model"},
    };
    ASSERT_EQ(StartWithModels(cases), "");
    // A bone without a name (none of the loaders makes one) gives no name.
    XModel *model = XModel_GetAsset("tagged");
    const ScrStringId name = model->boneNames[1];
    model->boneNames[1] = 0;
    RunTable(cases);
    model->boneNames[1] = name;
}

TEST_F(ScrTags, TagsAndLocalOffsetsOfATurnedEntity)
{
    const std::vector<ScrCallCase> cases = {
        {"out(tagged() gettagorigin(\"TAG_FLASH\"), tagged() gettagangles(\"tag_flash\"));", "(100, 24, 2)(0, 90, 0);",
         ""},
        {"out(tagged() localtoworldcoords((10, 5, 1)), tagged() localtoworldcoords((0, 0, 0)));",
         "(95, 10, 1)(100, 0, 0);", ""},
        {"tagged() gettagorigin(\"tag_nosuch\");", "",
         "tag 'tag_nosuch' does not exist in model 'tagged' (or any attached submodels)"},
        {"tagged() gettagangles(\"\");", "", "tag '' does not exist in model 'tagged' (or any attached submodels)"},
        {"spawn(\"script_origin\", (0, 0, 0)) gettagorigin(\"tag_flash\");", "",
         "entity has no model defined (classname 'script_origin')"},
        {"e = tagged(); e attach(\"scope\", \"tag_flash\"); out(e gettagorigin(\"tag_scope\")); e detachall();",
         "(100, 24, 2);", ""},
    };
    ASSERT_EQ(StartWithModels(cases), "");
    RunTable(cases);
}

TEST_F(ScrTags, TheCacheHoldsWithinAFrameForTheSameSlotAndModel)
{
    const std::vector<ScrCallCase> cases = {
        {"out(tagged() gettagorigin(\"tag_flash\"));", "", ""},
    };
    ASSERT_EQ(StartWithModels(cases), "");
    gentity *entity = GameHarness_FindClass("script_model");
    ASSERT_NE(entity, nullptr);
    auto tagOrigin = [&] {
        std::string error;
        const std::string output = Run(0, &error);
        EXPECT_EQ(error, "");
        return output;
    };
    EXPECT_EQ(tagOrigin(), "(100, 24, 2);");
    // Moved within the frame: the cached matrix still answers.
    const float moved[3] = {200, 0, 0};
    G_SetEntityOrigin(entity, moved);
    EXPECT_EQ(tagOrigin(), "(100, 24, 2);");
    // The slot freed and taken again in the same frame is computed afresh.
    entity->reuseCount++;
    EXPECT_EQ(tagOrigin(), "(200, 24, 2);");
    // So is another model.
    entity->model = static_cast<uint16_t>(G_ModelIndex("tagged_long"));
    ASSERT_EQ(G_UpdateEntityModelInstance(entity), 1);
    EXPECT_EQ(tagOrigin(), "(200, 48, 2);");
    // And the next frame.
    const float back[3] = {100, 0, 0};
    G_SetEntityOrigin(entity, back);
    GameHarness_Frame(&harness);
    EXPECT_EQ(tagOrigin(), "(100, 48, 2);");
    // The cache gives its tag back when released.
    GScr_ReleaseTagCache();
    EXPECT_EQ(tagOrigin(), "(100, 48, 2);");
}

TEST_F(ScrTags, RootMotionBetweenFractions)
{
    const std::vector<ScrCallCase> cases = {
        {"out(getmovedelta(%turn), getmovedelta(%turn, 0, 0));", "(10, 0, 0)(0, 0, 0);", ""},
        // The second half, seen from the root's frame at its start (turned 45 degrees).
        {"d = getmovedelta(%turn, 0.5); out(length(d) > 4.99 && length(d) < 5.01, d[0] > 3.5 && d[1] < -3.5);", "11;",
         ""},
        {"a = getangledelta(%turn); b = getangledelta(%turn, 0.25, 0.25); out(a > 89.9 && a < 90.1, b);", "10;", ""},
        {"d = getmovedelta(%turn, 0.5, 0.25); out(length(d) > 2.49 && length(d) < 2.51, d[2]);", "10;", ""},
        // Both ends of the length are fractions too.
        {"out(getmovedelta(%turn, 0, 1), getangledelta(%turn, 1, 1));", "(10, 0, 0)0;", ""},
        {"getmovedelta(%turn, 0, 1.5);", "", "end time must be between 0 and 1"},
        {"getmovedelta(%turn, 2, 3);", "", "end time must be between 0 and 1"},
        {"getangledelta(%turn, -0.1);", "", "start time must be between 0 and 1"},
        {"getmovedelta(%turn, makenan());", "", "start time must be between 0 and 1"},
        {"getangledelta(%turn, 0, makenan());", "", "end time must be between 0 and 1"},
        {"getmovedelta(5);", "", "type int is not an anim"},
    };
    ASSERT_EQ(StartWithModels(cases), "");
    RunTable(cases);
}
// Odd arguments and objects without a skeleton are refused; an animation
// without root motion, and a node of the tree rather than an animation, move
// and turn nothing.
TEST_F(ScrTags, OddArgumentsAndAnimationsWithoutRootMotion)
{
    const std::vector<ScrCallCase> cases = {
        {"tagged() gettagorigin();", "", "parameter 1 does not exist"},
        {"tagged() gettagorigin(5);", "", "tag '5' does not exist in model 'tagged' (or any attached submodels)"},
        {"getentbynum(1022) gettagangles(\"tag_origin\");", "", "entity has no model defined (classname 'worldspawn')"},
        {"newhudelem() gettagorigin(\"tag_flash\");", "", "not an entity"},
        {"getpartname(\"tagged\");", "", "parameter 2 does not exist"},
        {"getnumparts();", "", "parameter 1 does not exist"},
        {"getmovedelta();", "", "parameter 1 does not exist"},
        {"getangledelta(%turn, undefined);", "", "type undefined is not a float"},
        {"tagged() localtoworldcoords(5);", "", "type int is not a vector"},
        {"out(getmovedelta(%still), getangledelta(%still), getmovedelta(%blend), getangledelta(%blend), "
         "getmovedelta(%turn_child));",
         "(0, 0, 0)0(0, 0, 0)0(10, 0, 0);", ""},
    };
    ASSERT_EQ(StartWithModels(cases), "");
    RunTable(cases);
}

// The cache answers only for the entity and tag it holds: another entity of
// the same model, or another tag of the same entity, in the same frame, is
// computed for itself.
TEST_F(ScrTags, TheCacheMissesForAnotherEntityOrTag)
{
    const std::vector<ScrCallCase> cases = {
        {"e = getent(\"other\", \"targetname\"); "
         "out(tagged() gettagorigin(\"tag_flash\"), e gettagorigin(\"tag_flash\"), tagged() gettagorigin(\"tag_flash\"));",
         "(100, 24, 2)(24, 0, 2)(100, 24, 2);", ""},
        {"out(tagged() gettagorigin(\"tag_flash\"), tagged() gettagorigin(\"tag_weapon\"), "
         "tagged() gettagangles(\"TAG_FLASH\"));",
         "(100, 24, 2)(100, 0, 0)(0, 90, 0);", ""},
    };
    ASSERT_EQ(StartWithModels(cases, "{\n\"classname\" \"script_model\"\n\"model\" \"tagged\"\n\"targetname\" \"other\"\n}\n"),
              "");
    // Slot reuse counts outlive levels; alike, only the number tells the two apart.
    std::vector<gentity *> models;
    for (gentity &entity : g_entities)
    {
        if (entity.inUse && entity.classname == Scr_FindStringIdOfText("script_model"))
            models.push_back(&entity);
    }
    ASSERT_EQ(models.size(), 2u);
    models[1]->reuseCount = models[0]->reuseCount;
    RunTable(cases);
}
} // namespace
