// Script printing and game messages called from compiled scripts: the print
// channels, the developer prints, the message assembler's pieces, markers and
// errors, game messages to all and to one, and chat.
#include "server_game/g_scr_common.h"
#include "server_game/g_spawn.h"

#include "tests/server_game/g_scr_fixture.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The cases are script bodies compiled by Start and run one by one, either through RunTable, which
// holds each against its expected output, error and, where given, the command sent, or through
// Run, after which the test inspects the recorded prints itself. Print channels outlive a single
// test, so the fixture forgets them on both sides and every test numbers its new channels from the
// same start.
class ScrPrint : public GameScriptTest
{
protected:
    void SetUp() override { Con_ForgetAllChannels(); }
    void TearDown() override
    {
        // The level is taken down first and the channels are forgotten last, so nothing done
        // during the teardown can leave a channel behind for the next test.
        GameScriptTest::TearDown();
        Con_ForgetAllChannels();
    }
};

TEST_F(ScrPrint, PrintChannels)
{
    // setprintchannel returns the channel it replaces, not the one it selects. In the last row,
    // selecting "Mine" therefore gives 24 and going back to 24 gives 25, the number the new
    // channel received. Names match in any case. A channel that exists but is closed to scripts
    // and a channel that does not exist have different errors.
    const std::vector<ScrCallCase> cases = {
        {"out(setprintchannel(24));", "24;", ""},
        {"out(setprintchannel(\"SCRIPT\"));", "24;", ""},
        {"setprintchannel(\"gfx\");", "", "Script does not have permission to print to this channel"},
        {"setprintchannel(8);", "", "Script does not have permission to print to this channel"},
        {"setprintchannel(\"nosuch\");", "", "Invalid Print Channel"},
        {"setprintchannel(200);", "", "Invalid Print Channel"},
        {"setprintchannel(-1);", "", "Invalid Print Channel"},
        {"setprintchannel(1.5);", "", "Invalid Print Channel"},
        {"setprintchannel();", "", "illegal call to setprintchannel()"},
        {"setprintchannel(24, 24);", "", "illegal call to setprintchannel()"},
        {"createprintchannel();", "", "illegal call to createprintchannel()"},
        // Creating a channel that exists gives a script no new permission.
        {"createprintchannel(\"GFX\"); setprintchannel(\"gfx\");", "",
         "Script does not have permission to print to this channel"},
        {"createprintchannel(\"mine\"); createprintchannel(\"MINE\"); out(setprintchannel(\"Mine\")); "
         "out(setprintchannel(24));",
         "24;25;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    RunTable(cases);
}

TEST_F(ScrPrint, The257thChannelCannotBeCreated)
{
    // The second row succeeds on a full table because "fill30" is already there: creating a known
    // name needs no free place.
    const std::vector<ScrCallCase> cases = {
        {"createprintchannel(\"toomany\");", "",
         "Unable to create new channel.  Maximum number of channels exeeded."},
        {"createprintchannel(\"fill30\");", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    // The script channel already holds a place, so this many further names are more than the table
    // can take. It is full before the loop ends, and the last additions find no room.
    for (int i = 0; i < CON_MAX_CHANNELS; ++i)
        Con_AddChannelName(("fill" + std::to_string(i)).c_str(), false);
    RunTable(cases);
}

TEST_F(ScrPrint, PrintAndPrintlnWriteDebugTextsOnTheScriptChannel)
{
    // Every argument becomes a print of its own, and println adds the line end as one more print.
    const std::vector<ScrCallCase> cases = {
        {"print(\"a\", 5, (1, 2, 3)); println(\"b\");", "", ""},
        {"createprintchannel(\"mine\"); setprintchannel(\"mine\"); println(1.5);", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    RecordPrints();
    std::string error;
    Run(0, &error);
    EXPECT_EQ(error, "");
    // Each recorded print is its channel number, a colon and its text, so this reads as 24:a,
    // 24:5, 24:(1, 2, 3), 24:b and 24 with the line end.
    EXPECT_NE(scrfixture::g_printed.find("24:a24:524:(1, 2, 3)24:b24:\n"), std::string::npos) << scrfixture::g_printed;
    scrfixture::g_printed.clear();
    Run(1, &error);
    EXPECT_NE(scrfixture::g_printed.find("25:1.525:\n"), std::string::npos) << scrfixture::g_printed;

    // "g_no_script_spam" silences both.
    Dvar_AssignBoolByName("g_no_script_spam", true);
    scrfixture::g_printed.clear();
    Run(0, &error);
    EXPECT_EQ(scrfixture::g_printed.find("24:a"), std::string::npos) << scrfixture::g_printed;
}

TEST_F(ScrPrint, GameMessagesAssembleTheirPieces)
{
    // The marker byte and 1022 digits make 1023 characters, the longest message taken; one digit
    // more is refused in the "test_too_long" row. With the letter, space and quote in front and
    // the quote behind, the command has 1027 characters, so the cut at 1023 leaves 1019 digits.
    const std::string longText(1022, '1');
    // The longest message fills the reliable command, which keeps 1023
    // characters: only the closing quote is lost.
    const std::string longCommand = ("f \"\x15" + longText + "\"").substr(0, 1023);
    // Byte 0x15 goes before each plain piece and 0x14 before a localized reference that follows
    // another piece; a leading reference has no marker, and an empty string adds neither text nor
    // marker. Marker bytes inside a plain string become dots once a letter has come before them,
    // as in "ab.c.", but are refused when only a digit has, as in the "test_escape" row.
    const std::vector<ScrCallCase> cases = {
        {"iprintln(&\"MP_A\", &\"MP_B\");", "", "", "f \"MP_A\x14MP_B\""},
        {"iprintln(&\"MP_A\", 5);", "", "", "f \"MP_A\x15" "5\""},
        {"iprintln(5, &\"MP_A\");", "", "", "f \"\x15" "5\x14MP_A\""},
        {"iprintln(getentbynum(0));", "", "", "f \"\x15" "Alice^7\""},
        // A name's marker bytes and quotes cannot break the pieces or the command.
        {"iprintln(getentbynum(1));", "", "", "f \"\x15" "B.o'b.^7\""},
        {"iprintln(&\"MP_A\", \"\", 2.5);", "", "", "f \"MP_A\x15" "2.5\""},
        {"iprintlnbold(\"say \\\"hi\\\"\");", "", "", "g \"\x15say 'hi'\""},
        // Nothing may end the quoted message early: a one-character reference
        // may be a quote, and a final backslash would escape the closing one.
        {"iprintln(&\"\\\"\", 5);", "", "", "f \"'\x15" "5\""},
        {"iprintln(\"1\\\\\\\\\");", "", "", "f \"\x15" "1\""},
        {"iprintln(\"1\\\\\", 2);", "", "", "f \"\x15" "1\\\x15" "2\""},
        {"iprintln(getdvar(\"test_after_letter\"));", "", "", "f \"\x15" "ab.c.\""},
        // A refused message sends nothing.
        {"iprintln(getdvar(\"test_escape\"));", "", "bad escape character (20) present in string", "<none>"},
        {"iprintln(&\"MP-A\");", "",
         "Illegal localized string reference: MP-A must contain only alpha-numeric characters and underscores",
         "<none>"},
        {"iprintln(getentbynum(1022));", "", "Entity is not a player", "<none>"},
        {"iprintln(getdvar(\"test_fits\"));", "", "", longCommand.c_str()},
        {"iprintln(getdvar(\"test_too_long\"));", "", "Game Message is too long. Max length is 1024\n", "<none>"},
        {"iprintln(&\"MP_A\", getdvar(\"test_fits\"));", "", "Game Message is too long. Max length is 1024\n",
         "<none>"},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    AddPlayer(1, "Bob");
    // The name is overwritten in the client after AddPlayer, so the message assembler meets these
    // bytes exactly as written here.
    I_strncpyz(g_clients[1].sess.cs.name, sizeof(g_clients[1].sess.cs.name), "B\x14o\"b\x16");
    // The literal is split because c is a hexadecimal digit and would otherwise be read as part of
    // the \x14 escape.
    Dvar_SetFromScript("test_after_letter", "ab\x14" "c\x16", false);
    Dvar_SetFromScript("test_escape", "1\x14" "abc", false);
    Dvar_SetFromScript("test_fits", longText.c_str(), false);
    Dvar_SetFromScript("test_too_long", (longText + "1").c_str(), false);
    RunTable(cases);
}

TEST_F(ScrPrint, MessagesGoToAllOrToSelf)
{
    // Called without an entity, the message goes to every player; called on a player, only to that
    // one. Most rows name no expected command, since the queues of both players are compared after
    // the whole table has run.
    const std::vector<ScrCallCase> cases = {
        {"iprintln(&\"MP_ALL\");", "", ""},
        {"getentbynum(1) iprintlnbold(&\"MP_ONE\");", "", ""},
        {"getentbynum(1) iprintln(&\"MP_ONE\", getentbynum(0));", "", ""},
        {"getentbynum(1022) iprintln(&\"MP_A\");", "",
         "only valid on players; called on entity 1022 at 0 0 0 classname worldspawn targetname <undefined>\n"},
        {"getentbynum(0) sayall(\"hello\", 5);", "", ""},
        {"getentbynum(1022) sayteam(\"hello\");", "",
         "only valid on players; called on entity 1022 at 0 0 0 classname worldspawn targetname <undefined>\n"},
        // A chat line keeps 1021 characters; a longer one is refused and not said.
        {"s = \"\"; for (i = 0; i < 1021; i++) s = s + \"1\"; getentbynum(0) sayall(s);", "", ""},
        {"s = \"\"; for (i = 0; i < 1022; i++) s = s + \"1\"; getentbynum(0) sayall(s);", "",
         "Client Chat Message is too long. Max length is 1023\n", "<none>"},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    AddPlayer(1, "Bob");
    RunTable(cases);
    const std::vector<std::string> first = GameHarness_ReliableCommands(0);
    const std::vector<std::string> second = GameHarness_ReliableCommands(1);
    // Counts the commands that contain the text, not how often the text occurs within one.
    auto count = [](const std::vector<std::string> &list, const std::string &text) {
        int n = 0;
        for (const std::string &line : list)
            n += line.find(text) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count(first, "f \"MP_ALL\""), 1);
    EXPECT_EQ(count(second, "f \"MP_ALL\""), 1);
    // Player 0 is named in one of these messages as an argument, which does not make him a
    // receiver.
    EXPECT_EQ(count(first, "MP_ONE"), 0);
    EXPECT_EQ(count(second, "g \"MP_ONE\""), 1);
    EXPECT_EQ(count(second, "f \"MP_ONE\x15" "Alice^7\""), 1);
    EXPECT_EQ(count(second, "hello"), 1) << "the chat line reaches the other player";
}

TEST_F(ScrPrint, LocalizationWarningOncePerPlainString)
{
    // Only the first string has letters, so "345" must not be warned about.
    const std::vector<ScrCallCase> cases = {
        {"iprintln(\"12 abc def\", \"345\");", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    RecordPrints();
    std::string error;
    Run(0, &error);
    EXPECT_EQ(scrfixture::g_printed.find("Non-localized"), std::string::npos) << "no warning unless asked for";
    Dvar_AssignBool(Dvar_DeclareBool("loc_warnings", false, DVAR_NOFLAG, "test"), true);
    Run(0, &error);
    EXPECT_EQ(error, "");
    const std::string warning = "17:WARNING: Non-localized Game Message string is not allowed to have letters in "
                                "it. Must be changed over to a localized string: \"12 abc def\"\n";
    const size_t at = scrfixture::g_printed.find(warning);
    EXPECT_NE(at, std::string::npos) << scrfixture::g_printed;
    // "Non-localized" begins 12 characters into the warning, so starting 20 past its beginning
    // skips the first match and finds only a second warning.
    EXPECT_EQ(scrfixture::g_printed.find("Non-localized", at + 20), std::string::npos) << "once per string";
}
} // namespace

namespace
{
TEST_F(ScrPrint, LocalizationErrorsEndTheLevel)
{
    const std::vector<ScrCallCase> cases = {
        {"iprintln(\"abc\");", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    // The localization's own dvars (this installation has not declared them).
    Dvar_AssignBool(Dvar_DeclareBool("loc_warnings", false, DVAR_NOFLAG, "test"), true);
    Dvar_AssignBool(Dvar_DeclareBool("loc_warningsAsErrors", false, DVAR_NOFLAG, "test"), true);
    // The count is taken beforehand so that commands already queued for the player do not matter.
    const size_t before = GameHarness_ReliableCommands(0).size();
    std::string error;
    std::string scriptError;
    // With warnings as errors, the failure is no script error for Run to hand back: it leaves Run
    // altogether, and the guard catches it, returns false and gives the text in error.
    EXPECT_FALSE(EngineEnv_Guarded([&] { Run(0, &scriptError); }, &error));
    EXPECT_NE(error.find("non-localized Game Message strings are not allowed to have letters in them: \"abc\""),
              std::string::npos)
        << error;
    EXPECT_EQ(GameHarness_ReliableCommands(0).size(), before) << "nothing was sent";
}
} // namespace
