// The configuration file as hosts meet it: archived values of every kind
// written by the configuration writer and read back by "exec" at the next
// start, exactly as they were.
#include "dvar_test_fixture.h"

#include "universal/com_main.h"

#include <cfloat>
#include <climits>
#include <string>
#include <vector>

namespace
{

using dvartest::CmdDvarTest;
using dvartest::g_console;

class DvarConfig : public CmdDvarTest
{
protected:
    // The next start: the store and the command system begin again empty.
    static void Restart()
    {
        Cmd_Shutdown();
        Dvar_Shutdown();
        Dvar_Init();
        Cmd_Init();
    }

    static void ExecThroughTheBuffer(const char *name)
    {
        Cbuf_AddText(0, (std::string("exec ") + name + "\n").c_str());
        Cbuf_RunClientBuffer(0);
    }
};

// Texts that quoting, comments, ';' and escapes could change on the way back.
TEST_F(DvarConfig, OddStringValuesReadBackExactly)
{
    static const char *const values[] = {
        "",
        " lead and trail ",
        "tab\there",
        "a//b",
        "a/*b*/c",
        "x;y",
        "\"",
        "\\\"",
        "\\",
        "end\\",
        "a\\\"b;quit",
        "semi;\"q\";set test_cfg_injected 1",
        "\x14" "loc\x15" "\x16",
        "^1colour^7",
        "mid\\\\\"x",
    };
    static std::vector<std::string> names;
    names.clear();
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
        names.push_back("test_odd" + std::to_string(i));
    for (size_t i = 0; i < names.size(); ++i)
    {
        Dvar_DeclareString(names[i].c_str(), "", DVAR_ARCHIVE, "test");
        Dvar_AssignStringByName(names[i].c_str(), values[i]);
    }
    dvartest::StartFileSystem();
    ASSERT_TRUE(Com_SaveConfigFile("test_odd.cfg", 0));

    Restart();
    ExecThroughTheBuffer("test_odd");
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(std::string(Dvar_ReadStringByName(names[i].c_str())), values[i]) << names[i];
    EXPECT_EQ(Dvar_LookupByName("test_cfg_injected"), nullptr);
}

// Typed values go out as their texts and come back through the declaration:
// vectors, colours (every byte), enums by name and bounds of the domain.
TEST_F(DvarConfig, TypedValuesReadBackExactly)
{
    static const char *const names[] = {"low", "mid", "high", nullptr};
    Dvar *vec = Dvar_DeclareVec3("test_cfg_vec", 0, 0, 0, -FLT_MAX, FLT_MAX, DVAR_ARCHIVE, "test");
    Dvar_AssignVec3(vec, -1.5f, 2.25f, 1000000.0f);
    Dvar *e = Dvar_DeclareEnum("test_cfg_enum", 0, DVAR_ARCHIVE, "test", names);
    Dvar_AssignInt(e, 2);
    Dvar *b = Dvar_DeclareBool("test_cfg_bool", false, DVAR_ARCHIVE, "test");
    Dvar_AssignBool(b, true);
    Dvar *i = Dvar_DeclareInt("test_cfg_int", 0, INT_MIN, INT_MAX, DVAR_ARCHIVE, "test");
    Dvar_AssignInt(i, INT_MIN);
    static std::vector<std::string> colourNames;
    colourNames.clear();
    for (int n = 0; n < 64; ++n)
        colourNames.push_back("test_cfg_colour" + std::to_string(n));
    for (int n = 0; n < 64; ++n)
    {
        Dvar *c = Dvar_DeclareColor(colourNames[n].c_str(), 0, 0, 0, 0, DVAR_ARCHIVE, "test");
        for (int k = 0; k < 4; ++k)
            c->current.color[k] = c->latched.color[k] = static_cast<uint8_t>(n * 4 + k);
    }
    dvartest::StartFileSystem();
    ASSERT_TRUE(Com_SaveConfigFile("test_typed.cfg", 0));

    Restart();
    ExecThroughTheBuffer("test_typed");
    vec = Dvar_DeclareVec3("test_cfg_vec", 0, 0, 0, -FLT_MAX, FLT_MAX, DVAR_ARCHIVE, "test");
    EXPECT_EQ(vec->current.vector[0], -1.5f);
    EXPECT_EQ(vec->current.vector[1], 2.25f);
    EXPECT_EQ(vec->current.vector[2], 1000000.0f);
    e = Dvar_DeclareEnum("test_cfg_enum", 0, DVAR_ARCHIVE, "test", names);
    EXPECT_EQ(e->current.integer, 2);
    b = Dvar_DeclareBool("test_cfg_bool", false, DVAR_ARCHIVE, "test");
    EXPECT_TRUE(b->current.enabled);
    i = Dvar_DeclareInt("test_cfg_int", 0, INT_MIN, INT_MAX, DVAR_ARCHIVE, "test");
    EXPECT_EQ(i->current.integer, INT_MIN);
    for (int n = 0; n < 64; ++n)
    {
        Dvar *c = Dvar_DeclareColor(colourNames[n].c_str(), 0, 0, 0, 0, DVAR_ARCHIVE, "test");
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(c->current.color[k], n * 4 + k) << colourNames[n] << " byte " << k;
    }
}

} // namespace
