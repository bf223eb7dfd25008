// Effect built-ins called from compiled scripts: effect slots while the level
// initializes and after, the effect events and their orientation, effects on
// model tags, placed and looping effect entities, and the grenade explosion.
#include "tests/server_game/g_scr_fixture.h"

#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "player/bg_public.h"
#include "universal/com_math.h"
#include "universal/com_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
// Script lines making a float too large for any int and one that is not a
// number, for the bodies below.
#define MAKE_INF "inf = 100000.0; inf = inf * inf * inf * inf * inf * inf * inf * inf * inf; "
// The nine factors of 100000 make 1e45, past the largest 32-bit float of about 3.4e38, so the
// product is infinity, and infinity minus itself is not a number. The macros end in a space and
// join the body by string literal concatenation, so they stand in front of the statements that use
// inf or nan.
#define MAKE_NAN MAKE_INF "nan = inf - inf; "

// Event entities are of type 17 + their event.
constexpr int EVENT_TYPE_BASE = ET_EVENTS;

// Ties a table of cases to what they leave in g_entities. The fixture compiles entry i of the
// vector as case i, so an index into the table is also the index to run. Cases share one level and
// run in table order, which lets a later one rely on slots or level variables set by an earlier
// one.
class ScrFx : public GameScriptTest
{
protected:
    // Starts the level with the cases and loads "explosions/grenade" as
    // effect 1 while it still initializes.
    void StartWithEffect(const std::vector<ScrCallCase> &cases)
    {
        // The helper returns void because the ASSERT macros leave the function with a plain
        // return.
        ASSERT_EQ(Start(cases), "");
        // The level is up by now, so the flag is raised by hand for the registration and lowered
        // again before a case runs. The cases write the effect as a literal 1, so a different slot
        // has to stop the setup here.
        level.initializing = 1;
        ASSERT_EQ(G_FindConfigstringIndex("explosions/grenade", CS_EFFECT_NAMES, MAX_EFFECT_NAMES, true, nullptr), 1);
        level.initializing = 0;
    }

    // Runs case index; the one entity it spawned (null for none or several).
    gentity *RunForSpawn(size_t index, std::string *error)
    {
        // Entities already in use, such as those of earlier cases, are remembered by slot number,
        // so only slots that were free before the run can count as spawned.
        std::set<int> before;
        for (int i = 0; i < MAX_GENTITIES; ++i)
        {
            if (g_entities[i].inUse)
                before.insert(i);
        }
        // The output of the case is dropped here; callers get the script error through the pointer
        // and judge the rest by the entity.
        Run(index, error);
        gentity *spawned = nullptr;
        for (int i = 0; i < MAX_GENTITIES; ++i)
        {
            if (!g_entities[i].inUse || before.count(i))
                continue;
            if (spawned)
                return nullptr;
            spawned = &g_entities[i];
        }
        return spawned;
    }
};
} // namespace

// The rows build on each other: the first takes slot 1, "FX/smoke" slot 2 and "fxsmoke" slot 3,
// and the later rows look these up once the level has stopped initializing. Moving a row changes
// the numbers expected after it. "FX/smoke" is accepted where "fx/smoke" is refused, so the folder
// check goes by letter case. The output "12;" is two results, 1 and 2, from a single out() call.
TEST_F(ScrFx, EffectNamesTakeSlotsOnlyWhileTheLevelInitializes)
{
    struct Row
    {
        ScrCallCase call;
        bool initializing;
    };
    const std::vector<Row> rows = {
        {{"out(loadfx(\"explosions/grenade\"));", "1;", ""}, true},
        {{"out(loadfx(\"FX/smoke\"));", "2;", ""}, true},
        {{"loadfx(\"fx/smoke\");", "", "effect name should start after the 'fx' folder."}, true},
        {{"out(loadfx(\"fxsmoke\"));", "3;", ""}, true}, // a name that only begins with fx is no folder
        {{"out(loadfx(\"\"));", "0;", ""}, true},
        {{"out(loadfx(\"explosions/grenade\"), loadfx(\"FX/smoke\"));", "12;", ""}, false},
        {{"loadfx(\"explosions/new\");", "", "effect \"explosions/new\" not precached"}, false},
        {{"loadfx(\"\");", "",
          "loadFx must be called before any wait statements in the level script, or on an already loaded effect\n"},
         false},
    };
    std::vector<ScrCallCase> cases;
    for (const Row &row : rows)
        cases.push_back(row.call);
    // Plain Start is used because the first row itself has to claim slot 1.
    ASSERT_EQ(Start(cases), "");
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // The flag is set anew for each row, since it decides whether an unknown name gets a slot
        // or a script error.
        level.initializing = rows[i].initializing;
        std::string error;
        // Run fills in error, so the error is compared in a statement of its own afterwards.
        EXPECT_EQ(Run(i, &error), rows[i].call.output) << rows[i].call.body;
        EXPECT_EQ(error, rows[i].call.error) << rows[i].call.body;
    }
    EXPECT_EQ(GameHarness_Configstring(CS_EFFECT_NAMES + 2), "fx/smoke") << "slot names are kept in lower case";
}

TEST_F(ScrFx, PlayedEffectsAreOrientedByTheirDirections)
{
    // A call that gives no direction must yield this pitch. The comparison is on the plain
    // numbers, so -90, though the same turn, would not match.
    const float down[3] = {270.0f, 0.0f, 0.0f};
    const float yawed[3] = {0.0f, 90.0f, 0.0f};
    struct Row
    {
        ScrCallCase call;
        int effect;          // -1: nothing spawned
        const float *angles; // null: checked through the axis below
    };
    // Effect 257 must arrive as 1, its remainder modulo 256. The big direction is 1e20 long and
    // its square, 1e40, overflows a float; the tiny one is 1e-30 long and its square, 1e-60,
    // underflows to zero. Both must still give a yaw of 90 like (0, 5, 0), so neither may pass for
    // infinite or for a zero vector.
    const std::vector<Row> rows = {
        {{"playfx(1, (10.5, 20, 30));", "", ""}, 1, down},
        {{"playfx(257, (10.5, 20, 30), (0, 5, 0));", "", ""}, 1, yawed},
        // Directions whose squared length no float holds still have one.
        {{"big = 100000.0; big = big * big * big * big; playfx(1, (10.5, 20, 30), (0, big, 0));", "", ""}, 1,
         yawed},
        {{"tiny = 0.00001; tiny = tiny * tiny * tiny * tiny * tiny * tiny; "
          "playfx(1, (10.5, 20, 30), (0, tiny, 0));",
          "", ""},
         1, yawed},
        {{"playfx(1, (10.5, 20, 30), (1, 0, 0), (0, 1, 1));", "", ""}, 1, nullptr},
        {{"playfx(1, (0, 0, 0), (0, 0, 1), (0, 0, -3));", "",
          "forward and up vectors are the same direction or exact opposite directions"},
         -1, nullptr},
        {{"playfx(1, (0, 0, 0), (0, 0, 0));", "",
          "playFx called with (0 0 0) forward direction (effect = explosions/grenade)\n"},
         -1, nullptr},
        {{"playfx(0, (0, 0, 0), (1, 0, 0), (0, 0, 0));", "",
          "playFx called with (0 0 0) up direction (effect = not successfully loaded)\n"},
         -1, nullptr},
        {{"playfx(1);", "", "Incorrect number of parameters"}, -1, nullptr},
        {{"playfx(1, (0, 0, 0), (1, 0, 0), (0, 0, 1), 5);", "", "Incorrect number of parameters"}, -1, nullptr},
        {{MAKE_INF "playfx(1, (inf, 0, 0));", "", "non-finite vector"}, -1, nullptr},
        {{MAKE_NAN "playfx(1, (0, 0, 0), (1, nan, 0));", "", "non-finite vector"}, -1, nullptr},
    };
    std::vector<ScrCallCase> cases;
    for (const Row &row : rows)
        cases.push_back(row.call);
    StartWithEffect(cases);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row &row = rows[i];
        std::string error;
        gentity *event = RunForSpawn(i, &error);
        EXPECT_EQ(error, row.call.error) << row.call.body;
        // A refused call must leave no event entity behind, besides raising its error.
        if (row.effect < 0)
        {
            EXPECT_EQ(event, nullptr) << row.call.body;
            continue;
        }
        ASSERT_NE(event, nullptr) << row.call.body;
        EXPECT_EQ(event->state.eType, EVENT_TYPE_BASE + EV_PLAY_FX) << row.call.body;
        EXPECT_EQ(event->state.eventParm, row.effect) << row.call.body;
        // The calls pass 10.5, so this expects the origin of the event in whole units.
        EXPECT_EQ(event->currentOrigin[0], 10.0f) << row.call.body;
        const float *angles = event->state.lerp.apos.trBase;
        if (row.angles)
        {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(angles[k], row.angles[k], 1e-3f) << row.call.body;
            continue;
        }
        // Forward stays, up is made perpendicular to it: (0, 1, 1) / sqrt 2.
        Mat33 axis;
        // Turning the angles back into an axis checks roll as well, which the forward direction
        // alone does not settle.
        Axis_FromAngles(angles, axis);
        // Up (0, 1, 1) is already perpendicular to forward (1, 0, 0), so it is only scaled to (0,
        // 0.707, 0.707). The middle row is up cross forward, (0, 0.707, -0.707).
        const float s = std::sqrt(0.5f);
        const float expected[3][3] = {{1, 0, 0}, {0, s, -s}, {0, s, s}};
        for (int r = 0; r < 3; ++r)
        {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(axis[r][k], expected[r][k], 1e-4f) << row.call.body << " axis " << r;
        }
    }
}

// A successful call adds an event to the entity itself instead of spawning one. The event
// parameter is an offset into a configstring range, where the string holds the effect number in
// two digits followed by the tag name in lower case.
TEST_F(ScrFx, EffectsOnTagsNameTheirTagBySlot)
{
    const std::vector<ScrCallCase> cases = {
        {"playfxontag(1, getentbynum(getdvarint(\"test_model\")), \"TAG_Flash\");", "", ""},
        {"playfxontag(0, getentbynum(getdvarint(\"test_model\")), \"tag_flash\");", "", "effect id 0 is invalid\n"},
        {"playfxontag(100, getentbynum(getdvarint(\"test_model\")), \"tag_flash\");", "",
         "effect id 100 is invalid\n"},
        {"playfxontag(1, spawn(\"script_origin\", (0, 0, 0)), \"tag_flash\");", "",
         "cannot play fx on entity with no model"},
        {"playfxontag(1, 5, \"tag_flash\");", "", "not an entity"},
        {"playfxontag(1, getentbynum(getdvarint(\"test_model\")), \"tag\\\"flash\");", "",
         "cannot use \" characters in tag names\n"},
        {"playfxontag(1, getentbynum(getdvarint(\"test_model\")), \"tag_none\");", "",
         "tag 'tag_none' does not exist on entity with model 'fxmodel'"},
        {"playfxontag(1, getentbynum(getdvarint(\"test_model\")));", "", "Incorrect number of parameters"},
    };
    StartWithEffect(cases);
    // This has to follow the start of the level, and it must come before the model index is asked
    // for below, when the level no longer initializes.
    PrecacheModels({"fxmodel"});

    // A model of two bones on a spawned entity showing it.
    static ScrStringId names[2];
    static uint8_t classes[2];
    static BoneMatrix base[2];
    names[0] = Scr_InternText("tag_origin");
    names[1] = Scr_InternText("tag_flash");
    XModel model = {};
    model.name = "fxmodel";
    model.numBones = 2;
    // Both bones are roots, so neither has a parent to describe.
    model.numRootBones = 2;
    model.boneNames = names;
    model.partClassification = classes;
    model.baseMat = base;
    gentity *holder = G_Spawn();
    holder->model = static_cast<uint16_t>(G_ModelIndex("fxmodel"));
    const DObjModel part = {&model, 0, 0};
    ASSERT_NE(Com_BuildServerDObj(G_EntityNumber(holder), &part, 1, nullptr), nullptr);
    // The script text is compiled before the holder exists, so the cases read its entity number
    // from this dvar when they run.
    Dvar_DeclareInt("test_model", G_EntityNumber(holder), 0, MAX_GENTITIES, DVAR_NOFLAG, "the modelled entity");

    for (size_t i = 0; i < cases.size(); ++i)
    {
        // The count before the call is also the position the next event is written to. The event
        // arrays are indexed by its low two bits, so a count of 5 means entry 1.
        const int sequence = holder->state.eventSequence;
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, cases[i].error) << cases[i].body;
        if (!error.empty())
        {
            // A refused call must not add an event to the entity.
            EXPECT_EQ(holder->state.eventSequence, sequence) << cases[i].body;
            continue;
        }
        ASSERT_EQ(holder->state.eventSequence, sequence + 1) << cases[i].body;
        EXPECT_EQ(holder->state.events[sequence & 3], EV_PLAY_FX_ON_TAG);
        const int key = holder->state.eventParms[sequence & 3];
        EXPECT_EQ(GameHarness_Configstring(CS_SCRIPT_RANGE_A + key), "01tag_flash");
    }
    // The object was built from the local model and its interned names, so it is freed before the
    // names are released and the model goes out of scope.
    Com_FreeServerDObj(G_EntityNumber(holder));
    for (ScrStringId name : names)
        Scr_ReleaseString(name);
}

// Case 0 stores an entity in level.fx, cases 1 to 3 trigger it, and case 4 stores the loop that
// case 5 then tries to trigger. The remaining cases are refused calls. The checks below address
// cases by these positions, so inserting an entry means adjusting the indices.
TEST_F(ScrFx, PlacedAndLoopingEffectEntities)
{
    const std::vector<ScrCallCase> cases = {
        {"level.fx = spawnfx(1, (1, 2, 3), (0, 1, 0));", "", ""},
        {"triggerfx(level.fx, 2.5004);", "", ""},
        {"triggerfx(level.fx);", "", ""},
        {MAKE_INF "triggerfx(level.fx, inf);", "", ""},
        {"level.loop = playloopedfx(1, 0.001, (4, 5, 6), 500);", "", ""},
        {"triggerfx(level.loop);", "", "entity wasn't created with 'newFx'"},
        {"playloopedfx(1, 0.0004, (0, 0, 0));", "",
         "playLoopedFx called with repeat < 0.001 seconds (effect = explosions/grenade)\n"},
        {MAKE_NAN "playloopedfx(1, nan, (0, 0, 0));", "",
         "playLoopedFx called with repeat < 0.001 seconds (effect = explosions/grenade)\n"},
        {"playloopedfx(1, 1, (0, 0, 0), 0, (0, 0, 0));", "",
         "playLoopedFx called with (0 0 0) forward direction (effect = explosions/grenade)\n"},
        // Up is checked before forward, and both before the period.
        {"playloopedfx(1, 0, (0, 0, 0), 0, (0, 0, 0), (0, 0, 0));", "",
         "playLoopedFx called with (0 0 0) up direction (effect = explosions/grenade)\n"},
        {"playloopedfx(1, 1);", "", "Incorrect number of parameters"},
        {"spawnfx(1, (0, 0, 0), (1, 0, 0), (0, 0, 0));", "",
         "spawnFx called with (0 0 0) up direction (effect = explosions/grenade)\n"},
        {"triggerfx();", "", "Incorrect number of parameters"},
    };
    StartWithEffect(cases);
    std::string error;
    gentity *placed = RunForSpawn(0, &error);
    ASSERT_EQ(error, "");
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->state.eType, ET_FX);
    EXPECT_EQ(placed->state.un1.value, 1);
    EXPECT_TRUE(placed->svFlags & SVF_BROADCAST);
    EXPECT_TRUE(placed->linked);
    EXPECT_EQ(placed->state.time2, 0) << "a placed effect waits for its trigger";
    EXPECT_EQ(placed->state.lerp.pos.trType, 0);
    EXPECT_EQ(placed->state.lerp.pos.trBase[2], 3.0f);
    EXPECT_EQ(placed->currentOrigin[1], 2.0f);
    EXPECT_NEAR(placed->state.lerp.apos.trBase[1], 90.0f, 1e-3f);

    // The time is a level time in seconds; none is now.
    const int triggered[] = {2500, level.time, INT_MAX};
    for (int i = 0; i < 3; ++i)
    {
        Run(1 + i, &error);
        EXPECT_EQ(error, "") << cases[1 + i].body;
        EXPECT_EQ(placed->state.time2, triggered[i]) << cases[1 + i].body;
    }

    gentity *loop = RunForSpawn(4, &error);
    ASSERT_EQ(error, "");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->state.eType, ET_LOOP_FX);
    EXPECT_EQ(loop->state.un1.value, 1);
    EXPECT_TRUE(loop->svFlags & SVF_BROADCAST);
    EXPECT_TRUE(loop->linked);
    // The period is in milliseconds: 0.001 seconds gives 1, the smallest accepted, while 0.0004 is
    // refused in the cases above.
    EXPECT_EQ(loop->state.lerp.u.loopFx.period, 1);
    EXPECT_EQ(loop->state.lerp.u.loopFx.cullDist, 500.0f);
    EXPECT_EQ(loop->currentOrigin[0], 4.0f);
    // No direction was passed, so the pitch is the same 270 that playfx gives by default.
    EXPECT_NEAR(loop->state.lerp.apos.trBase[0], 270.0f, 1e-3f);

    for (size_t i = 5; i < cases.size(); ++i)
    {
        EXPECT_EQ(RunForSpawn(i, &error), nullptr) << cases[i].body;
        EXPECT_EQ(error, cases[i].error) << cases[i].body;
    }
}

TEST_F(ScrFx, GrenadeExplosionNamesTheSurfaceBelow)
{
    struct Row
    {
        ScrCallCase call;
        float z; // of the event
        // A value of -1 marks a call that must fail without spawning an event.
        int surfType;
    };
    const std::vector<Row> rows = {
        // The room's floor is solid material (surface type 1) at z 0.
        {{"grenadeexplosioneffect((5.5, 0, 10));", "", ""}, 11.0f, 1},
        {{"grenadeexplosioneffect((5.5, 0, 16.5));", "", ""}, 17.0f, 0},
        {{MAKE_INF "grenadeexplosioneffect((0, 0, inf));", "", "non-finite vector"}, 0.0f, -1},
    };
    std::vector<ScrCallCase> cases;
    for (const Row &row : rows)
        cases.push_back(row.call);
    ASSERT_EQ(Start(cases), "");
    const float up[3] = {0.0f, 0.0f, 1.0f};
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row &row = rows[i];
        std::string error;
        gentity *event = RunForSpawn(i, &error);
        EXPECT_EQ(error, row.call.error) << row.call.body;
        if (row.surfType < 0)
        {
            EXPECT_EQ(event, nullptr) << row.call.body;
            continue;
        }
        ASSERT_NE(event, nullptr) << row.call.body;
        EXPECT_EQ(event->state.eType, EVENT_TYPE_BASE + EV_GRENADE_EXPLODE);
        // The event carries its direction as an index into a table of directions, here the entry
        // nearest to straight up.
        EXPECT_EQ(event->state.eventParm, Vec3_NearestDirIndex(up));
        EXPECT_EQ(event->currentOrigin[0], 5.0f);
        EXPECT_EQ(event->currentOrigin[2], row.z) << row.call.body;
        EXPECT_EQ(event->state.surfType, row.surfType) << row.call.body;
    }
}
