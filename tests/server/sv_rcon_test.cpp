// The remote console through the wire-level client on 127.0.0.1: refused
// while no password is set, right and wrong passwords with their answers,
// output in "print" packets of at most 1294 characters, the log line without
// the password, and the gates: valid requests per address, failures per
// address and in all, and the lock-out that leaves the right password in.
#include "tests/server/sv_oob_fixture.h"
#include "universal/com_error.h"
#include "win32/sys_clock.h"

#include <climits>

namespace
{

using ServerRcon = ServerOobTest;

const char PASSWORD[] = "s3cr3t-Pw";

// The printed text of the "print" packets among replies, joined.
std::string PrintedReplies(const std::vector<std::string> &replies)
{
    std::string text;
    for (const std::string &reply : replies)
    {
        EXPECT_EQ(reply.rfind("print\n", 0), 0u) << reply;
        text += reply.substr(6);
    }
    return text;
}

TEST_F(ServerRcon, NothingRunsWhileNoPasswordIsSet)
{
    TestClient *tc = NewClient();
    const std::vector<std::string> replies = Ask(tc, "rcon \"\" killserver");
    EXPECT_EQ(PrintedReplies(replies), "The server must set 'rcon_password' for clients to use 'rcon'.\n");
    EXPECT_EQ(svs.killRequested, 0);
    // Any guess at all: nothing equals a password that is not set.
    Sys_AdvanceTestClock(1000);
    EXPECT_EQ(PrintedReplies(Ask(tc, "rcon guess killserver")),
              "The server must set 'rcon_password' for clients to use 'rcon'.\n");
    EXPECT_EQ(svs.killRequested, 0);
}

TEST_F(ServerRcon, RightAndWrongPasswordsGetTheirAnswers)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *operatorClient = NewClient(5000);
    const NetAddress address = TestClient_Address(operatorClient);
    const std::string from = NET_FormatAddress(&address);

    std::string output = PrintedReplies(Ask(operatorClient, std::string("rcon ") + PASSWORD + " status"));
    EXPECT_EQ(output.rfind("map: mp_test\nnum score ping", 0), 0u) << output;
    EXPECT_NE(OobTappedPrints().find("Rcon from " + from + ":\nstatus\n"), std::string::npos);

    Sys_AdvanceTestClock(1000);
    output = PrintedReplies(Ask(operatorClient, "rcon s3cr3t-pw \x1b[2Jstatus all players"));
    EXPECT_EQ(output, "Invalid password.\n");
    EXPECT_NE(OobTappedPrints().find("Bad rcon from " + from + ":\n[2Jstatus\n"), std::string::npos);

    Sys_AdvanceTestClock(1000);
    output = PrintedReplies(Ask(operatorClient, "rcon \"\" status"));
    EXPECT_EQ(output, "You must log in with 'rcon login <password>' before using 'rcon'.\n");

    // The log names only the command's first word: a new password set
    // through the remote console stays out of it.
    Sys_AdvanceTestClock(1000);
    Ask(operatorClient, std::string("rcon ") + PASSWORD + " set rcon_password n3w-Pw");
    EXPECT_STREQ(Dvar_ReadStringByName("rcon_password"), "n3w-Pw");
    EXPECT_NE(OobTappedPrints().find("Rcon from " + from + ":\nset\n"), std::string::npos);
    EXPECT_EQ(OobTappedPrints().find(PASSWORD), std::string::npos);
    EXPECT_EQ(OobTappedPrints().find("n3w-Pw"), std::string::npos);
}

TEST_F(ServerRcon, LongOutputComesInPiecesInOrder)
{
    SetDvar("rcon_password", PASSWORD);
    // 30 players fill the status table beyond two pieces.
    std::vector<TestClient *> players;
    for (int i = 0; i < 30; i++)
    {
        players.push_back(NewClient(6000 + i));
        ASSERT_TRUE(Place(players.back(), i, ("Player" + std::to_string(i)).c_str()));
    }
    TestClient *operatorClient = NewClient(5000);
    const std::vector<std::string> replies = Ask(operatorClient, std::string("rcon ") + PASSWORD + " status");
    ASSERT_GE(replies.size(), 3u);
    for (const std::string &reply : replies)
        EXPECT_LE(reply.size(), 6u + 1294u);
    const std::string output = PrintedReplies(replies);
    EXPECT_EQ(output.rfind("map: mp_test\n", 0), 0u);
    EXPECT_NE(output.find("Player29^7"), std::string::npos);
    EXPECT_EQ(output.substr(output.size() - 2), "\n\n");
}

// With "showpackets" on, every reply packet prints a debug line while the
// output is being flushed; a print longer than the whole buffer still goes
// out once, in order.
TEST_F(ServerRcon, OutputIsSentOnceWhileEachSendPrintsADebugLine)
{
    SetDvar("rcon_password", PASSWORD);
    const std::string value(1000, 'v');
    Dvar_DeclareString("test_rconLong", std::string(1000, 'd').c_str(), DVAR_NOFLAG, "A long text");
    SetDvar("test_rconLong", value.c_str());
    NET_Startup(1);  // the network dvars of the program's start
    TestClient *operatorClient = NewClient(5000);
    const std::string request = std::string("rcon ") + PASSWORD + " test_rconLong";
    const std::vector<std::string> quiet = Ask(operatorClient, request);
    ASSERT_NE(PrintedReplies(quiet).find("\"test_rconLong\" is: \"" + value + "^7\" default: \""), std::string::npos);

    SetDvar("showpackets", "1");
    Sys_AdvanceTestClock(1000);
    EXPECT_EQ(Ask(operatorClient, request), quiet);
}

// A command that ends in an error still sends what it printed, and the
// console has its output back afterwards.
TEST_F(ServerRcon, ACommandEndingInAnErrorEndsTheRedirect)
{
    SetDvar("rcon_password", PASSWORD);
    static CommandRecord failing;
    Cmd_AddCommand("test_rconFail", [] {
        Com_PrintChannel(CON_CHANNEL_SERVER, "before the error\n");
        Com_Error(ERR_DROP, "test_rconFail failed");
    }, &failing);
    TestClient *operatorClient = NewClient(5000);
    const NetAddress from = TestClient_Address(operatorClient);
    Cmd_SvTokenize((std::string("rcon ") + PASSWORD + " test_rconFail").c_str());
    // Recovered as the main loop recovers every error.
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { SVC_RemoteCommand(&from, nullptr); }, &error));
    EXPECT_EQ(error, "test_rconFail failed");
    Cmd_SvEndTokenizing();
    Cmd_DeleteCommand("test_rconFail");
    TestClient_Receive(operatorClient, 50);
    EXPECT_NE(PrintedReplies(operatorClient->connectionless).find("before the error\n"), std::string::npos);

    static std::string redirected;
    redirected.clear();
    Com_SetPrintTap([](PrintDestination destination, int, const char *text) {
        if (destination == PRINT_DEST_REDIRECT)
            redirected += text;
    });
    Com_PrintChannel(CON_CHANNEL_SERVER, "after the error\n");
    EXPECT_EQ(redirected, "");
}

// Two requests 200 ms apart: the second is ignored, even from another
// address, even with the right password.
TEST_F(ServerRcon, ARequestWithin500MsOfTheLastIsIgnoredWhateverItsSource)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *first = NewClient(5000);
    TestClient *second = NewClient(5001);
    const std::string request = std::string("rcon ") + PASSWORD + " serverinfo";
    EXPECT_EQ(Ask(first, request).size(), 1u);
    Sys_AdvanceTestClock(200);
    EXPECT_EQ(Ask(first, request).size(), 0u);
    EXPECT_EQ(Ask(second, request).size(), 0u);
    NetAddress other = TestClient_Address(second);
    other.ip[3] = 2;
    Cmd_SvTokenize(request.c_str());
    SVC_RemoteCommand(&other, nullptr);
    Cmd_SvEndTokenizing();
    EXPECT_EQ(OobTappedPrints().find("Rcon from 127.0.0.2:"), std::string::npos);
    Sys_AdvanceTestClock(300);
    EXPECT_EQ(Ask(first, request).size(), 1u);
}

TEST_F(ServerRcon, FailuresAreGatedAndLockOutAnAddressButNotThePassword)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *tc = NewClient(5000);
    EXPECT_EQ(Ask(tc, "rcon guess1 status").size(), 1u);
    Sys_AdvanceTestClock(500);
    EXPECT_EQ(Ask(tc, "rcon guess2 status").size(), 0u);   // one answered failure a second
    for (int i = 0; i < 9; i++)
    {
        Sys_AdvanceTestClock(1000);
        EXPECT_EQ(Ask(tc, "rcon guess status").size(), 1u) << i;
    }
    // Ten failures within the minute: silence for five minutes.
    Sys_AdvanceTestClock(1000);
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 0u);
    // The right password, 500 ms after the last request, still gets in: the
    // lock-out holds back answers to failures only.
    Sys_AdvanceTestClock(500);
    EXPECT_EQ(PrintedReplies(Ask(tc, std::string("rcon ") + PASSWORD + " status")).rfind("map: ", 0), 0u);
    Sys_AdvanceTestClock(298499);  // 1 ms before the five minutes are over
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 0u);
    Sys_AdvanceTestClock(500);     // over, and 500 ms after the last request
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 1u);
}

// Ten failures lock out only within one minute: a window that ended starts
// the count again.
TEST_F(ServerRcon, TheFailuresOfAWindowThatEndedAreForgotten)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *tc = NewClient(5000);
    for (const int last : {59999, 60000})
    {
        Sys_AdvanceTestClock(600000);  // a new start for the address
        for (int i = 0; i < 9; i++)
        {
            ASSERT_EQ(Ask(tc, "rcon guess status").size(), 1u) << i;
            Sys_AdvanceTestClock(1000);
        }
        Sys_AdvanceTestClock(last - 9000);
        EXPECT_EQ(Ask(tc, "rcon guess status").size(), 1u) << last;
        Sys_AdvanceTestClock(1000);
        EXPECT_EQ(Ask(tc, "rcon guess status").size(), last == 60000 ? 1u : 0u) << last;
    }
}

// The clock passes INT_MAX after 24.8 days: a lock-out set just before ends five
// minutes later all the same.
TEST_F(ServerRcon, ALockOutAcrossTheClocksWrapLastsItsFiveMinutes)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *tc = NewClient(5000);
    Sys_AdvanceTestClock(INT_MAX - Sys_ElapsedMsec() - 20000);
    for (int i = 0; i < 10; i++)
    {
        EXPECT_EQ(Ask(tc, "rcon guess status").size(), 1u) << i;
        Sys_AdvanceTestClock(1000);
    }
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 0u);
    Sys_AdvanceTestClock(290000);
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 0u);
    Sys_AdvanceTestClock(10000);
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 1u);
}

// However many addresses send, one request is taken in 500 ms; then one
// again after a silence of more than half the clock's turn.
TEST_F(ServerRcon, FailuresFromManyAddressesAreTakenOnceIn500Ms)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *tc = NewClient(5000);
    NetAddress from = TestClient_Address(tc);
    Cmd_SvTokenize("rcon wrong status");
    for (int i = 0; i < 30; i++)
    {
        from.ip[2] = static_cast<uint8_t>(i);
        SVC_RemoteCommand(&from, nullptr);
    }
    EXPECT_EQ(EngineEnv_CountOccurrences(OobTappedPrints(), "Invalid password.\n"), 1);

    const auto answered = [&](int first) {
        OobTappedPrints().clear();
        for (int i = 0; i < 10; i++)
        {
            from.ip[1] = static_cast<uint8_t>(first + i);
            SVC_RemoteCommand(&from, nullptr);
        }
        return EngineEnv_CountOccurrences(OobTappedPrints(), "Invalid password.\n");
    };
    Sys_AdvanceTestClock(499);
    EXPECT_EQ(answered(10), 0);
    Sys_AdvanceTestClock(1);
    EXPECT_EQ(answered(20), 1);
    Sys_AdvanceTestClock(INT_MAX);
    Sys_AdvanceTestClock(1000);
    EXPECT_EQ(answered(30), 1);
    Cmd_SvEndTokenizing();
}

// The gates measure time with the clock's wrap: the right password is
// answered just after the clock passes INT_MAX, and for an operator who
// comes back after more than half the clock's turn (24.8 days) of silence.
TEST_F(ServerRcon, TheRightPasswordIsAnsweredWhateverTheClock)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *tc = NewClient(5000);
    const std::string request = std::string("rcon ") + PASSWORD + " serverinfo";
    Sys_AdvanceTestClock(INT_MAX - Sys_ElapsedMsec() + 100);
    ASSERT_LT(Sys_ElapsedMsec(), 0);
    EXPECT_EQ(Ask(tc, request).size(), 1u) << "the first request after the wrap";
    Sys_AdvanceTestClock(500);
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 1u);
    Sys_AdvanceTestClock(INT_MAX);
    Sys_AdvanceTestClock(1000);
    EXPECT_EQ(Ask(tc, request).size(), 1u) << "after the long silence";
    Sys_AdvanceTestClock(500);
    EXPECT_EQ(Ask(tc, "rcon guess status").size(), 1u);
}

// Every request costs the sender a guess at the password, answered or not: a
// guess that is not answered can still run its command. So within 500 ms of
// the last request taken, whatever its source, none is even compared: a
// stream of guesses from any number of addresses tries two a second.
TEST_F(ServerRcon, GuessesAreTakenTwiceASecondWhateverTheirSource)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *tc = NewClient(5000);
    NetAddress from = TestClient_Address(tc);
    const auto guess = [&](int i, const std::string &password) {
        from.ip[2] = static_cast<uint8_t>(i);
        from.ip[1] = static_cast<uint8_t>(i >> 8);
        Cmd_SvTokenize(("rcon " + password + " killserver").c_str());
        SVC_RemoteCommand(&from, nullptr);
        Cmd_SvEndTokenizing();
    };
    guess(0, "wrong");
    for (int i = 1; i < 1000; i++)
        guess(i, i == 999 ? PASSWORD : "wrong" + std::to_string(i));
    EXPECT_EQ(svs.killRequested, 0) << "a guess inside the 500 ms ran";
    EXPECT_EQ(EngineEnv_CountOccurrences(OobTappedPrints(), "Bad rcon from "), 1);

    Sys_AdvanceTestClock(499);
    guess(1000, PASSWORD);
    EXPECT_EQ(svs.killRequested, 0);
    Sys_AdvanceTestClock(1);
    guess(1001, PASSWORD);
    EXPECT_EQ(svs.killRequested, 1);
    svs.killRequested = 0;
}

// The client quotes each word that holds a blank; the line run keeps such a
// word one argument, so a player whose name has two words can be kicked by
// name, and an empty word stays an empty argument.
TEST_F(ServerRcon, QuotedWordsStayOneArgument)
{
    SetDvar("rcon_password", PASSWORD);
    TestClient *player = NewClient(6000);
    ASSERT_TRUE(Place(player, 1, "Big Bob"));
    TestClient *operatorClient = NewClient(5000);
    Ask(operatorClient, std::string("rcon ") + PASSWORD + " onlykick \"Big Bob\"");
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_EQ(OobTappedPrints().find("Usage: onlykick"), std::string::npos);

    Dvar_DeclareString("test_rconText", "before", DVAR_NOFLAG, "A text");
    Sys_AdvanceTestClock(500);
    Ask(operatorClient, std::string("rcon ") + PASSWORD + " set test_rconText \"\"");
    EXPECT_STREQ(Dvar_ReadStringByName("test_rconText"), "");
}

} // namespace
