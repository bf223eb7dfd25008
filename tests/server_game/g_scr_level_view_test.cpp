// Fog, vision sets, the minimap, the map centre, team radar and the game
// end time set from compiled scripts: the config strings written, the fog
// dvars, the minimap size in the level, and the refusals, NaN and infinity
// included: neither may reach the clients' texts.
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "server_game/g_misc.h"
#include "tests/server_game/g_scr_fixture.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// cs(i): config string i.
void TestConfigstring()
{
    Scr_PushResultString(GameHarness_Configstring(Scr_ReadParamInt(0)).c_str());
}

// nan(): a NaN float, which script arithmetic can also reach (inf - inf).
void TestNan()
{
    Scr_PushResultFloat(std::nanf(""));
}

// inf(): an infinite float, which script arithmetic reaches by overflow.
void TestInf()
{
    Scr_PushResultFloat(INFINITY);
}

// minimapsize(): the level's minimap corner and size.
void TestMinimapSize()
{
    Scr_PushResultString(va("%g %g %g %g", level.compassMapUpperLeft[0], level.compassMapUpperLeft[1],
                            level.compassMapWorldSize[0], level.compassMapWorldSize[1]));
}

class ScrLevelView : public GameScriptTest
{
protected:
    void SetUp() override
    {
        AddFunction("cs", TestConfigstring);
        AddFunction("nan", TestNan);
        AddFunction("inf", TestInf);
        AddFunction("minimapsize", TestMinimapSize);
    }
};

TEST_F(ScrLevelView, ExponentialFog)
{
    const std::vector<ScrCallCase> cases = {
        {"setexpfog(100, 1000, 0.5, 0.25, 1, 2.5); out(cs(9));", "100 0.000693147 0.5 0.25 1 2500;", ""},
        {"setexpfog(0, 1, 0, 0, 0, 0); out(cs(9));", "0 0.693147 0 0 0 0;", ""},
        {"setexpfog(0, 1000, 0, 0, 0);", "",
         "Incorrect number of parameters\nUSAGE: setExpFog(<startDist>, <halfwayDist>, <red>, <green>, <blue>, "
         "<transition time>)\n"},
        {"setexpfog(-1, 1000, 0, 0, 0, 0);", "", "setExpFog: startDist must be greater or equal to 0"},
        {"setexpfog(nan(), 1000, 0, 0, 0, 0);", "", "setExpFog: startDist must be greater or equal to 0"},
        {"setexpfog(0, 0, 0, 0, 0, 0);", "", "setExpFog: halfwayDist must be greater than 0"},
        {"setexpfog(0, nan(), 0, 0, 0, 0);", "", "setExpFog: halfwayDist must be greater than 0"},
        {"setexpfog(0, 500, 0, nan(), 0, 0);", "",
         "setExpFog: red/green/blue color components must be in the range [0, 1]"},
        {"setexpfog(0, 500, 0, 0, 1.01, 0);", "",
         "setExpFog: red/green/blue color components must be in the range [0, 1]"},
        {"setexpfog(0, 500, -0.01, 0, 0, 0);", "",
         "setExpFog: red/green/blue color components must be in the range [0, 1]"},
        {"setexpfog(0, 500, 0, 0, 0, -1);", "", "setExpFog: transition time must be >= 0 seconds"},
        {"setexpfog(0, 500, 0, 0, 0, nan());", "", "setExpFog: transition time must be >= 0 seconds"},
        {"setexpfog(inf(), 1000, 0, 0, 0, 0);", "", "setExpFog: startDist must be finite"},
        {"setexpfog(0, inf(), 0, 0, 0, 0);", "", "setExpFog: halfwayDist must be finite"},
        {"setexpfog(0, 500, 0, 0, 0, inf());", "", "setExpFog: transition time must be finite"},
        // So small a halfway distance (1e-40) that the density has no
        // float: the text would carry "inf".
        {"t = 0.0000000001; setexpfog(0, t * t * t * t, 0, 0, 0, 0);", "", "setExpFog: halfwayDist is too small"},
        // The dvars record the call before the colour is refused.
        {"setexpfog(50, 200, 1.5, 0, 1, 0);", "",
         "setExpFog: red/green/blue color components must be in the range [0, 1]"},
    };
    ASSERT_EQ(Start(cases), "");
    RunTable(cases);
    EXPECT_EQ(GameHarness_Configstring(CS_FOG), "0 0.693147 0 0 0 0");
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("g_fogStartDistReadOnly"), 50.0f);
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("g_fogHalfDistReadOnly"), 200.0f);
    float colour[4];
    Dvar_ReadColorByName("g_fogColorReadOnly", colour);
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
    EXPECT_FLOAT_EQ(colour[1], 0.0f);
    EXPECT_FLOAT_EQ(colour[2], 1.0f);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);
}

TEST_F(ScrLevelView, VisionSets)
{
    const std::vector<ScrCallCase> cases = {
        {"visionsetnaked(\"mp_base\"); out(cs(824));", "\"mp_base\" 1000;", ""},
        {"visionsetnight(\"night\", 2.5); out(cs(825));", "\"night\" 2500;", ""},
        {"visionsetnaked(\"a\", 0.0015); out(cs(824)); visionsetnaked(\"a\", 0.0004); out(cs(824));",
         "\"a\" 2;\"a\" 0;", ""},
        // Times no int holds saturate; NaN gives 0.
        {"visionsetnaked(\"a\", 1000000000); out(cs(824)); visionsetnight(\"b\", -1000000000); out(cs(825)); "
         "visionsetnaked(\"c\", nan()); out(cs(824));",
         "\"a\" 2147483647;\"b\" -2147483648;\"c\" 0;", ""},
        // A name longer than a config-string text is cut, not a reason to
        // drop the level; the closing quote and the time stay.
        {"s = \"\"; for (i = 0; i < 1100; i++) s = s + \"x\"; visionsetnight(s); t = cs(825); "
         "out(getsubstr(t, 0, 3), t.size, getsubstr(t, t.size - 7, t.size));",
         "\"xx1023x\" 1000;", ""},
        {"visionsetnaked();", "", "USAGE: VisionSetNaked( <visionset name>, <transition time> )\n"},
        {"visionsetnight(\"a\", 1, 2);", "", "USAGE: VisionSetNight( <visionset name>, <transition time> )\n"},
    };
    ASSERT_EQ(Start(cases), "");
    RunTable(cases);
}

TEST_F(ScrLevelView, MinimapAndNorth)
{
    const std::vector<ScrCallCase> cases = {
        // A name longer than a config-string text is cut, not a reason to
        // drop the level; the closing quote and the corners stay.
        {"s = \"\"; for (i = 0; i < 1100; i++) s = s + \"x\"; setminimap(s, 0, 0, 100, -50); t = cs(823); "
         "out(getsubstr(t, 0, 3), t.size, getsubstr(t, t.size - 12, t.size));",
         "\"xx10230 -50.000000;", ""},
        // A map of no size is not a map the wrong way round.
        {"setminimap(\"compass_map\", 10, 10, 10, 10);", "", ""},
        {"out(getnorthyaw()); setminimap(\"compass_map\", 0, 0, 100, -50); out(cs(823), minimapsize());",
         "90;\"compass_map\" 0.000000 0.000000 100.000000 -50.0000000 0 100 50;", ""},
        // Swapped corners are refused, the size already stored.
        {"setminimap(\"compass_map\", 100, -50, 0, 0);", "",
         "lower-right X and Y coordinates must be both south and east of upper-left X and Y coordinates in terms of "
         "the northyaw"},
        // A corner that is not finite is refused before anything is stored;
        // an infinite one could pass the corner test and reach the text.
        {"setminimap(\"compass_map\", 0, 0, nan(), -50);", "", "non-finite coordinate"},
        {"setminimap(\"compass_map\", 0, 0, 100, 0 - inf());", "", "non-finite coordinate"},
        {"setminimap(\"compass_map\", 0 - inf(), 0, 100, -50);", "", "non-finite coordinate"},
        {"setminimap(\"compass_map\", 0, 0, 100);", "", "Expecting 5 arguments"},
    };
    ASSERT_EQ(Start(cases), "");
    SV_SetConfigstring(CS_NORTHYAW, "90");
    RunTable(cases);
    EXPECT_EQ(GameHarness_Configstring(823), "\"compass_map\" 0.000000 0.000000 100.000000 -50.000000");
    EXPECT_EQ(level.compassMapUpperLeft[0], 0.0f);
    EXPECT_FLOAT_EQ(level.compassMapWorldSize[0], -100.0f) << "the swapped corners' size, not a non-finite one";
    EXPECT_FLOAT_EQ(level.compassMapWorldSize[1], -50.0f);
}

// The size is measured in the frame turned to the map's north, for any
// north: each row names the north yaw, the corners and the size stored
// (width east, height south), "" when the corners are refused.
TEST_F(ScrLevelView, MinimapSizeFollowsTheNorth)
{
    const char *const refused = "lower-right X and Y coordinates must be both south and east of upper-left X and Y "
                                "coordinates in terms of the northyaw";
    struct Row
    {
        const char *northYaw;
        ScrCallCase call;
    };
    const std::vector<Row> rows = {
        {"0", {"setminimap(\"m\", 0, 0, -50, -100); out(minimapsize());", "0 0 100 50;", ""}},
        {"0", {"setminimap(\"m\", 0, 0, 50, -100);", "", refused}},
        {"180", {"setminimap(\"m\", 10, 20, 60, 120); out(minimapsize());", "10 20 100 50;", ""}},
        {"180", {"setminimap(\"m\", 0, 0, -50, -100);", "", refused}},
        {"270", {"setminimap(\"m\", 0, 0, -100, 50); out(minimapsize());", "0 0 100 50;", ""}},
        {"-90", {"setminimap(\"m\", 0, 0, -100, 50); out(minimapsize());", "0 0 100 50;", ""}},
        {"45", {"setminimap(\"m\", 0, 0, 100, -300); out(minimapsize());", "0 0 282.843 141.421;", ""}},
        {"45", {"setminimap(\"m\", 0, 0, 100, 0);", "", refused}},
    };
    std::vector<ScrCallCase> cases;
    for (const Row &row : rows)
        cases.push_back(row.call);
    ASSERT_EQ(Start(cases), "");
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SV_SetConfigstring(CS_NORTHYAW, rows[i].northYaw);
        std::string error;
        EXPECT_EQ(Run(i, &error), rows[i].call.output) << rows[i].northYaw << ": " << rows[i].call.body;
        EXPECT_EQ(error, rows[i].call.error) << rows[i].northYaw << ": " << rows[i].call.body;
    }
}

TEST_F(ScrLevelView, NorthYawReadsTheFirst31Characters)
{
    const std::vector<ScrCallCase> cases = {
        {"out(getnorthyaw());", "45.5;", ""},
        {"out(getnorthyaw());", "1;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    SV_SetConfigstring(CS_NORTHYAW, "45.5 degrees");
    std::string error;
    EXPECT_EQ(Run(0, &error), cases[0].output);
    SV_SetConfigstring(CS_NORTHYAW, (std::string(30, '0') + "12").c_str());
    EXPECT_EQ(Run(1, &error), cases[1].output);
    EXPECT_EQ(error, "");
}

TEST_F(ScrLevelView, MapCentreRadarAndEndTime)
{
    const std::vector<ScrCallCase> cases = {
        {"setmapcenter((1, -2, 3.5)); out(cs(12));", "1.000000 -2.000000 3.500000;", ""},
        {"setmapcenter();", "", "Expected 1 argument to setMapCenter()"},
        {"setmapcenter(1);", "", "type int is not a vector"},
        {"setmapcenter((0, inf(), 0));", "", "non-finite vector"},
        {"setmapcenter((nan(), 0, 0));", "", "non-finite vector"},
        {"setteamradar(\"axis\", 5); out(getteamradar(\"axis\"), getteamradar(\"allies\"), getteamradar(\"none\")); "
         "setteamradar(\"axis\", 0); out(getteamradar(\"axis\"));",
         "100;0;", ""},
        {"setteamradar(\"spectator\", 1);", "", "Illegal team string 'spectator'. Must be allies, axis, or none."},
        {"getteamradar(\"Axis\");", "", "Illegal team string 'Axis'. Must be allies, axis, or none."},
        // Within 500 ms of the current end time nothing is sent.
        {"setgameendtime(60000); out(cs(11)); setgameendtime(60400); out(cs(11)); setgameendtime(60501); "
         "out(cs(11));",
         "60000;60000;60501;", ""},
        {"setgameendtime(2147483647); setgameendtime(-2147483647); out(cs(11));", "-2147483647;", ""},
        {"setgameendtime();", "", "Expected 1 argument to setGameEndTime()"},
    };
    ASSERT_EQ(Start(cases), "");
    RunTable(cases);
    EXPECT_EQ(sv.mapCenter[1], -2.0f);
    EXPECT_EQ(sv.mapCenter[2], 3.5f);
    EXPECT_EQ(GameHarness_Configstring(12), "1.000000 -2.000000 3.500000");
}
} // namespace
