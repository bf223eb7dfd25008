// Script writes of dvars: write-protected and secret dvars refused (declared
// or only named), the rest set as code sets them, new names made external
// until the pool nears its end; secrets never reach an info string.
#include "dvar_test_fixture.h"

#include <string>

namespace
{
using DvarScript = dvartest::CmdDvarTest;
using dvartest::g_console;

// Each row goes through Dvar_SetFromScript and then compares the result, the printed text and the
// dvar's current value. Read-only, cheat and latched dvars all take the write at once: the latched
// one shows "6" as its current value, not as a pending one.
TEST_F(DvarScript, WritesRefusedOnlyForWriteProtectedAndSecretDvars)
{
    Dvar_DeclareInt("test_ro", 0, 0, 9, DVAR_READONLY, "test");
    Dvar_DeclareInt("test_cheat", 0, 0, 9, DVAR_CHEAT, "test");
    Dvar_DeclareInt("test_latched", 0, 0, 9, DVAR_LATCHED, "test");
    Dvar_DeclareString("fs_homepath", "/home", DVAR_WRITEPROTECTED | DVAR_FLAG_200, "test");
    // Declared with no flags, so only the name can cause the refusal below.
    Dvar_DeclareString("rcon_password", "s3cret", DVAR_NOFLAG, "test");
    struct Case
    {
        const char *name;
        const char *text;
        DvarScriptSetResult result;
        const char *printed;
        const char *after; // "" when the dvar must not exist
    };
    // A refusal prints the declared spelling: "RCON_PASSWORD" is reported as "rcon_password". The
    // name g_password is never declared here, so its row shows that a secret name is refused and
    // that no dvar is made for it.
    const Case cases[] = {
        {"test_ro", "4", DVAR_SCRIPT_SET_DONE, "", "4"},
        {"test_cheat", "5", DVAR_SCRIPT_SET_DONE, "", "5"},
        {"test_latched", "6", DVAR_SCRIPT_SET_DONE, "", "6"},
        {"fs_homepath", "/tmp/x", DVAR_SCRIPT_SET_REFUSED, "fs_homepath is write protected.\n", "/home"},
        {"RCON_PASSWORD", "x", DVAR_SCRIPT_SET_REFUSED, "rcon_password is write protected.\n", "s3cret"},
        {"g_password", "x", DVAR_SCRIPT_SET_REFUSED, "g_password is write protected.\n", ""},
        {"test_new", "made", DVAR_SCRIPT_SET_DONE, "", "made"},
    };
    for (const Case &c : cases)
    {
        // The console text accumulates, so without this a refusal's message would still be there
        // when the next row is compared.
        g_console.clear();
        EXPECT_EQ(Dvar_SetFromScript(c.name, c.text, false), c.result) << c.name;
        EXPECT_EQ(g_console, c.printed) << c.name;
        const Dvar *dvar = Dvar_LookupByName(c.name);
        if (!c.after[0])
            EXPECT_EQ(dvar, nullptr) << c.name;
        else
            ASSERT_NE(dvar, nullptr) << c.name;
        // The refused, undeclared name leaves a null pointer, which must not reach the formatter.
        if (dvar)
        {
            EXPECT_STREQ(Dvar_FormatValue(dvar, dvar->current), c.after) << c.name;
        }
    }
    EXPECT_TRUE(Dvar_LookupByName("test_new")->flags & DVAR_EXTERNAL);
}

TEST_F(DvarScript, ScriptMarksNeverPublishASecret)
{
    Dvar *secret = Dvar_DeclareString("rcon_password", "s3cret", DVAR_SERVERINFO | DVAR_SYSTEMINFO, "test");
    ASSERT_TRUE(Dvar_IsSecret(secret));
    // The last argument asks for the script info mark; the other tests pass false.
    Dvar_SetFromScript("test_shown", "1", true);
    EXPECT_TRUE(Dvar_LookupByName("test_shown")->flags & DVAR_SCRIPTINFO);
    // Even with every publishing flag a secret stays out of the info strings.
    secret->flags |= DVAR_SCRIPTINFO | DVAR_CONFIGSTRING;
    // Finding test_shown proves that the string was really filled, so the missing secret is not
    // just the result of an empty string.
    const std::string info = Dvar_BuildInfoString(DVAR_SERVERINFO | DVAR_SCRIPTINFO);
    EXPECT_NE(info.find("test_shown"), std::string::npos) << info;
    EXPECT_EQ(info.find("s3cret"), std::string::npos) << info;
    EXPECT_EQ(std::string(Dvar_BuildSystemInfo(DVAR_SYSTEMINFO)).find("s3cret"), std::string::npos);
    EXPECT_TRUE(Dvar_NameOrDvarIsSecret("RCON_password"));
    EXPECT_TRUE(Dvar_NameOrDvarIsSecret("sv_privatePassword")) << "secret by name before it is declared";
    EXPECT_FALSE(Dvar_NameOrDvarIsSecret("test_shown"));
}

TEST_F(DvarScript, ScriptsStopCreatingWellBeforeThePoolEnds)
{
    // Numbers the names, so that each pass makes a new dvar and moves the count towards the limit.
    int made = 0;
    while (Dvar_ScriptMayCreate())
    {
        // The name is a temporary that dies with this statement, yet test_many_0 is found by name
        // further down, so a dvar made by a script cannot depend on the caller's buffer.
        ASSERT_EQ(Dvar_SetFromScript(("test_many_" + std::to_string(made)).c_str(), "1", false),
                  DVAR_SCRIPT_SET_DONE);
        ++made;
    }
    const int count = Dvar_Count();
    // Compared with the count of the whole store, not with the number made here, because dvars
    // that existed before the loop use up the same allowance.
    EXPECT_EQ(count, DVAR_MAX_COUNT - DVAR_SCRIPT_RESERVE);
    EXPECT_EQ(Dvar_SetFromScript("test_one_more", "1", false), DVAR_SCRIPT_SET_TOO_MANY);
    EXPECT_EQ(Dvar_LookupByName("test_one_more"), nullptr);
    EXPECT_EQ(Dvar_Count(), count);
    // Existing dvars can still be set, and code may still declare.
    EXPECT_EQ(Dvar_SetFromScript("test_many_0", "2", false), DVAR_SCRIPT_SET_DONE);
    EXPECT_STREQ(Dvar_ReadStringByName("test_many_0"), "2");
    // Code draws on the reserve: the count is the one at which a script was just refused.
    EXPECT_NE(Dvar_DeclareInt("test_code_decl", 1, 0, 1, DVAR_NOFLAG, "test"), nullptr);
}
} // namespace
