// Objectives edited from compiled scripts: index, state, icon and team
// checks, whole-unit positions, the "current" list, and the carrier mark,
// which stays while any objective names the entity and goes with a freed
// entity's objectives.
#include "server/sv_game.h"
#include "tests/server_game/g_scr_fixture.h"
#include "universal/com_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// obj(i): objective i as "state (x y z) entity team icon".
void TestObjective()
{
    const int index = Scr_ReadParamInt(0);
    const ObjectiveState &o = level.objectives[index];
    Scr_PushResultString(
        va("%d (%g %g %g) %d %d %d", o.state, o.origin[0], o.origin[1], o.origin[2], o.entNum, o.teamNum, o.icon));
}

// icon(i): the icon of objective i.
void TestIcon()
{
    Scr_PushResultInt(level.objectives[Scr_ReadParamInt(0)].icon);
}

// entnum(e): the entity's number.
void TestEntityNumber()
{
    Scr_PushResultInt(static_cast<int>(Scr_ReadParamEntityRef(0) & 0xFFFF));
}

// carries(e): 1 while e bears the objective carrier mark.
void TestCarries()
{
    const uint32_t ref = Scr_ReadParamEntityRef(0);
    Scr_PushResultInt((g_entities[ref & 0xFFFF].svFlags & SVF_OBJECTIVE) ? 1 : 0);
}

const char *const kClearAll = "for (i = 0; i < 16; i++) objective_delete(i);";
const std::string kCarrier = "e = spawn(\"script_origin\", (0, 0, 0));";

struct Row
{
    std::string body;
    std::string output;
    std::string error;
};

class ScrObjective : public GameScriptTest
{
protected:
    void SetUp() override
    {
        AddFunction("obj", TestObjective);
        AddFunction("icon", TestIcon);
        AddFunction("carries", TestCarries);
        AddFunction("entnum", TestEntityNumber);
    }

    // Runs the rows, each after clearing every objective, with the materials
    // precached.
    void RunRows(const std::vector<Row> &rows, const std::vector<std::string> &materials = {})
    {
        std::vector<std::string> bodies;
        for (const Row &row : rows)
            bodies.push_back(kClearAll + row.body);
        std::vector<ScrCallCase> cases;
        for (size_t i = 0; i < rows.size(); ++i)
            cases.push_back({bodies[i].c_str(), rows[i].output.c_str(), rows[i].error.c_str()});
        ASSERT_EQ(Start(cases), "");
        level.initializing = 1;
        for (const std::string &name : materials)
            G_MaterialIndex(name.c_str());
        level.initializing = 0;
        RunTable(cases);
    }
};

const std::string kIndexError = "index 16 is an illegal objective index. Valid indexes are 0 to 15\n";

std::string StateError(const char *name)
{
    return std::string("Illegal objective state \"") + name +
           "\". Valid states are \"empty\", \"invisible\", \"current\", \"active\"\n";
}

TEST_F(ScrObjective, IndexStateAndPosition)
{
    RunRows({
        {"objective_add(15, \"active\", (10.7, -3.9, 0.2)); out(obj(15));", "1 (10 -3 0) 1023 0 0;", ""},
        {"objective_add(16, \"active\");", "", kIndexError},
        {"objective_add(-1, \"active\");", "", "index -1 is an illegal objective index. Valid indexes are 0 to 15\n"},
        {"objective_add(1);", "",
         "objective_add needs at least the first two parameters out of its parameter list of: index state [string] "
         "[position]\n"},
        {"objective_add(1, \"Active\");", "", StateError("Active")},
        // Two arguments keep the origin and icon and clear the team.
        {"objective_add(2, \"active\", (1, 2, 3)); objective_team(2, \"axis\"); objective_add(2, \"invisible\"); "
         "out(obj(2));",
         "2 (1 2 3) 1023 0 0;", ""},
        {"objective_add(3, \"current\"); objective_add(2, \"active\"); objective_position(2, (-7.5, 8.99, -0.5)); "
         "objective_state(3, \"empty\"); out(obj(2), obj(3));",
         "1 (-7 8 -0) 1023 0 00 (0 0 0) 1023 0 0;", ""},
        {"objective_position(4, 5);", "", "type int is not a vector"},
        {"objective_state(16, \"active\");", "", kIndexError},
        {"objective_add(\"1\", \"active\");", "", "type string is not an int"},
    });
}

TEST_F(ScrObjective, CurrentList)
{
    RunRows({
        {"objective_add(1, \"current\"); objective_add(7, \"active\"); objective_add(9, \"invisible\"); "
         "objective_current(2, 5); out(obj(1), obj(2), obj(5), obj(7), obj(9));",
         "1 (0 0 0) 1023 0 04 (0 0 0) 1023 0 04 (0 0 0) 1023 0 01 (0 0 0) 1023 0 02 (0 0 0) 1023 0 0;", ""},
        {"objective_add(1, \"current\"); objective_add(2, \"current\"); objective_current(); out(obj(1), obj(2));",
         "1 (0 0 0) 1023 0 01 (0 0 0) 1023 0 0;", ""},
        {"objective_add(1, \"current\"); objective_current(2, 16);", "", kIndexError},
    });
    // The bad index in the list changed nothing.
    EXPECT_EQ(level.objectives[1].state, 4);
    EXPECT_EQ(level.objectives[2].state, 0);
}

TEST_F(ScrObjective, IconsAndTeams)
{
    const std::string long63(63, 'i');
    const std::string long64(64, 'i');
    RunRows(
        {
            {"objective_icon(0, \"COMPASS_FLAG\"); objective_icon(1, \"compass_flag\"); out(icon(0) == icon(1), "
             "icon(0) > 0); objective_icon(0, \"\"); out(icon(0));",
             "11;0;", ""},
            {"objective_icon(0, \"" + long63 + "\"); out(icon(0) > 0);", "1;", ""},
            {"objective_icon(0, \"" + long64 + "\");", "", "Objective icon name is too long (> 63): " + long64 + "\n"},
            {"objective_icon(0, \"a\tb\");", "", "Illegal character '\t'(ascii 9) in objective icon name: a\tb\n"},
            // The printable range runs from the space to the tilde.
            {"objective_icon(0, \"a b~\"); out(icon(0) > 0);", "1;", ""},
            {"objective_icon(0, \"a\x1f\");", "", "Illegal character '\x1f'(ascii 31) in objective icon name: a\x1f\n"},
            {"objective_icon(0, \"not_precached\");", "", "material \"not_precached\" not precached"},
            {"objective_team(0, \"allies\"); out(obj(0)); objective_team(0, \"axis\"); out(obj(0)); "
             "objective_team(0, \"none\"); out(obj(0));",
             "0 (0 0 0) 1023 2 0;0 (0 0 0) 1023 1 0;0 (0 0 0) 1023 0 0;", ""},
            {"objective_team(0, \"spectator\");", "",
             "Illegal team string 'spectator'. Must be allies, axis, or none."},
            // Deleting clears every field of the record.
            {"objective_add(5, \"current\", (1, 2, 3), \"compass_flag\"); objective_team(5, \"axis\"); "
             "objective_delete(5); out(obj(5));",
             "0 (0 0 0) 1023 0 0;", ""},
            // A bad icon is found after the state and the position are stored.
            {"objective_team(0, \"axis\"); objective_add(0, \"current\", (4, 5, 6), \"a\x7f\");", "",
             "Illegal character '\x7f'(ascii 127) in objective icon name: a\x7f\n"},
        },
        {"compass_flag", long63, "a b~"});
    EXPECT_EQ(level.objectives[0].state, 4);
    EXPECT_EQ(level.objectives[0].origin[2], 6.0f);
    EXPECT_EQ(level.objectives[0].teamNum, 1);
}

TEST_F(ScrObjective, CarrierMark)
{
    RunRows({
        {kCarrier + "objective_onentity(3, e); out(carries(e), obj(3) == \"0 (0 0 0) \" + entnum(e) + \" 0 0\"); "
                    "objective_position(3, (5, 5, 5)); out(carries(e), obj(3));",
         "11;00 (5 5 5) 1023 0 0;", ""},
        {kCarrier + "objective_onentity(6, e); objective_state(6, \"active\"); out(carries(e)); "
                    "objective_state(6, \"current\"); out(carries(e)); objective_state(6, \"invisible\"); "
                    "out(carries(e), obj(6));",
         "1;1;02 (0 0 0) 1023 0 0;", ""},
        {kCarrier + "objective_onentity(6, e); objective_state(6, \"empty\"); out(carries(e));", "0;", ""},
        // The mark stays while another objective still names the entity.
        {kCarrier + "objective_onentity(4, e); objective_onentity(5, e); objective_delete(4); out(carries(e)); "
                    "objective_add(5, \"active\"); out(carries(e));",
         "1;0;", ""},
        {kCarrier + "f = spawn(\"script_origin\", (0, 0, 0)); objective_onentity(4, e); objective_onentity(4, f); "
                    "out(carries(e), carries(f));",
         "01;", ""},
        // A freed carrier's objectives let go of its number, so that the next
        // entity given the slot is neither followed nor unmarked by them.
        {kCarrier + "objective_onentity(2, e); objective_onentity(3, e); testfree(e); out(obj(2), obj(3));",
         "0 (0 0 0) 1023 0 00 (0 0 0) 1023 0 0;", ""},
        {"objective_onentity(0, 5);", "", "not an entity"},
        {"objective_onentity(16, level);", "", kIndexError},
        // objective_add lets go of the carrier before it reads the state.
        {kCarrier + "objective_onentity(4, e); game[\"carrier\"] = entnum(e); objective_add(4, \"bad\");",
         "", StateError("bad")},
    });
    EXPECT_EQ(level.objectives[4].entNum, ENTITYNUM_NONE);
    EXPECT_EQ(g_entities[std::stoi(GameHarness_GameValue("carrier"))].svFlags & SVF_OBJECTIVE, 0);
}
} // namespace
