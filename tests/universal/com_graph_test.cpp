// Float graph files: knots read into the record from a pack and from text,
// the knot limit, a count that does not match, and the type-word checks of
// the typed-text reader under them.
#include "universal/com_graph.h"

#include "database/fs.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/com_error.h"
#include "universal/com_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string Knots(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += std::to_string(i) + " " + std::to_string(i * 2) + ".5\n";
    return text;
}

class Graph : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(0); // errors in quick succession end the process: time moves only when told
    }
    void TearDown() override { EngineEnv_StopCommonServices(); }

    static std::string ParseError(const std::string &text)
    {
        GraphFloat graph{};
        std::string error;
        EngineEnv_Guarded([&] { GraphFloat_ParseBuffer(&graph, text.c_str(), "test.graph"); }, &error);
        EXPECT_EQ(Com_ParseSessionDepth(), 0) << "no session stays open behind an error";
        // The record a failed load leaves behind never claims knots it does
        // not hold: a user that walks its knots stays inside them.
        EXPECT_GE(graph.knotCount, 0) << text.substr(0, 40);
        EXPECT_LE(graph.knotCount, GRAPH_FLOAT_MAX_KNOTS) << text.substr(0, 40);
        return error;
    }
};

TEST_F(Graph, ParsesKnotsInFileOrder)
{
    GraphFloat graph{};
    ASSERT_TRUE(Com_Guarded([&] { GraphFloat_ParseBuffer(&graph, " 3\n0 0\n1 0.5\n0.25 1 }\n9 9", "g.graph"); }));
    EXPECT_STREQ(graph.name, "g.graph");
    ASSERT_EQ(graph.knotCount, 3);
    const float expected[3][2] = {{0, 0}, {1, 0.5f}, {0.25f, 1}}; // unordered x values stay as written
    for (int i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(graph.knots[i][0], expected[i][0]);
        EXPECT_FLOAT_EQ(graph.knots[i][1], expected[i][1]);
    }
    GraphFloat full{};
    ASSERT_TRUE(Com_Guarded([&] { GraphFloat_ParseBuffer(&full, ("32\n" + Knots(32)).c_str(), "full.graph"); }));
    EXPECT_FLOAT_EQ(full.knots[31][1], 62.5f);
    // A lone x value at the end is not counted.
    GraphFloat lone{};
    ASSERT_TRUE(Com_Guarded([&] { GraphFloat_ParseBuffer(&lone, "1 0 1 7", "lone.graph"); }));
    EXPECT_EQ(lone.knotCount, 1);
    // A name is kept to 63 characters.
    const std::string longName(100, 'n');
    ASSERT_TRUE(Com_Guarded([&] { GraphFloat_ParseBuffer(&lone, "0", longName.c_str()); }));
    EXPECT_EQ(std::string(lone.name), longName.substr(0, 63));
}

TEST_F(Graph, Refusals)
{
    EXPECT_EQ(ParseError("33\n" + Knots(33)),
              "\x15GraphFloat_ParseBuffer: File [test.graph] has too many knots.  Max is [32]\n");
    EXPECT_EQ(ParseError("3\n0 0\n1 1"), "\x15GraphFloat_ParseBuffer: Error parsing graph file [test.graph]");
    EXPECT_EQ(ParseError("1\n0 0\n1 1"), "\x15GraphFloat_ParseBuffer: Error parsing graph file [test.graph]");
    // A closing brace where a y value belongs ends the knots: it is no value.
    EXPECT_EQ(ParseError("2\n0 0\n1 }"), "\x15GraphFloat_ParseBuffer: Error parsing graph file [test.graph]");
    EXPECT_EQ(ParseError(""), "") << "no count and no knots: a count of 0 that matches";
    // A 33rd knot fails as such, whatever the count says; a negative count
    // never matches.
    EXPECT_EQ(ParseError("32\n" + Knots(33)),
              "\x15GraphFloat_ParseBuffer: File [test.graph] has too many knots.  Max is [32]\n");
    EXPECT_EQ(ParseError("-1"), "\x15GraphFloat_ParseBuffer: Error parsing graph file [test.graph]");
    EXPECT_EQ(ParseError("2000000000\n0 0\n1 1"), "\x15GraphFloat_ParseBuffer: Error parsing graph file [test.graph]");
    EXPECT_EQ(ParseError("99\n" + Knots(40)),
              "\x15GraphFloat_ParseBuffer: File [test.graph] has too many knots.  Max is [32]\n");
}

TEST_F(Graph, LoadsFromAPackWithTheTypeWord)
{
    ASSERT_FALSE(EngineEnv_EnterTempFolder().empty());
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"aim_assist/view_input_0.graph", "GRAPH_FLOAT_FILE\n2\n0 0\n1 1\n}"},
                                                   {"aim_assist/bad.graph", "GRAPH_FILE 1 0 0"},
                                                   {"aim_assist/quoted.graph", "GRAPH_FLOAT_FILE 1 \"0\" 0"}}));
    EngineEnv_StartFileSystem();
    GraphFloat graph;
    ASSERT_TRUE(Com_Guarded([&] { GraphFloat_Load(&graph, "aim_assist/view_input_0.graph", 1.5f); }))
        << Com_ErrorMessage();
    EXPECT_EQ(graph.knotCount, 2);
    EXPECT_FLOAT_EQ(graph.knots[1][0], 1.0f);
    EXPECT_FLOAT_EQ(graph.scale, 1.5f);

    struct Case
    {
        const char *file;
        const char *error;
    };
    const Case cases[] = {
        {"aim_assist/missing.graph", "\x15" "Could not load graph [aim_assist/missing.graph]\n"},
        {"aim_assist/bad.graph", "\x15" "File [aim_assist/bad.graph] is not a graph\n"},
        {"aim_assist/quoted.graph", "\x15" "File [aim_assist/quoted.graph] is not a valid graph\n"},
    };
    for (const Case &c : cases)
    {
        std::string error;
        EXPECT_FALSE(EngineEnv_Guarded([&] { GraphFloat_Load(&graph, c.file, 1.0f); }, &error));
        EXPECT_EQ(error, c.error);
    }
    FS_ShutdownFileSystem();
}

} // namespace
