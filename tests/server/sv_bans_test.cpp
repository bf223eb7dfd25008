// Kicks and bans: "ban.txt" read through its cache (line ends, comments, a
// last line without an end, a file changed behind the server's back), the
// unban vector, bans written by the server with cleaned names, the 16
// temporary bans and their time-out, and the kick commands by name, number
// and "all".
#include "tests/server/sv_oob_fixture.h"
#include "win32/sys_clock.h"

#include <climits>

namespace
{

using ServerBans = ServerOobTest;

// Clients seated through Place() carry GUID_A: the first banClient below writes exactly this value
// to the file. Tests that need another identity therefore overwrite svs.clients[n].guid after
// Place().
const char GUID_A[] = "0123456789abcdef0123456789abcdef";
const char GUID_B[] = "fedcba9876543210fedcba9876543210";
const char GUID_C[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char GUID_D[] = "dddddddddddddddddddddddddddddddd";

TEST_F(ServerBans, GuidsAreThirtyTwoHexDigits)
{
    EXPECT_TRUE(SV_IsValidGuid(GUID_A));
    EXPECT_TRUE(SV_IsValidGuid("0123456789ABCDEF0123456789abcdef"));
    // One case per way to fail: empty, 31 digits, 33 digits, a letter past f, and a line feed or a
    // space at a position where the length is still 32. The last two are the characters that
    // separate entries and names in "ban.txt".
    for (const char *bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                            "0123456789abcdef0123456789abcdeg", "0123456789abcdef\n123456789abcdef",
                            "0123456789abcdef 123456789abcdef"})
        EXPECT_FALSE(SV_IsValidGuid(bad)) << bad;
}

TEST_F(ServerBans, BanFileLinesAreReadWhateverTheirEnds)
{
    // Lines edited by hand: a GUID alone before its line end, a tab after it.
    const char guidE[] = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    const char guidF[] = "ffffffffffffffffffffffffffffffff";
    // GUID_C stands behind "//" and so must not count, while GUID_D has two leading spaces and
    // ends with the file instead of a line end and still must count.
    WriteFile("main/ban.txt", std::string(GUID_A) + " Bob\r\n" + GUID_B + " Ann\n// " + GUID_C + " commented\n" +
                                  guidE + "\r\n" + guidF + "\tTabbed\n" + "  " + GUID_D + " Last");
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_A));
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_B));
    EXPECT_FALSE(SV_IsGuidPermanentlyBanned(GUID_C));
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_D));
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(guidE));
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(guidF));
    EXPECT_FALSE(SV_IsGuidPermanentlyBanned(""));
    // This is GUID_A in capitals. SV_IsValidGuid accepts capitals, but the lookup compares exact
    // case, so it does not match the lower-case entry.
    EXPECT_FALSE(SV_IsGuidPermanentlyBanned("0123456789ABCDEF0123456789ABCDEF"));

    // An edit behind the server's back is seen once the check interval passed.
    WriteFile("main/ban.txt", std::string(GUID_C) + " New\r\n");
    // The lookups above have filled the cache, so the rewritten file counts only after the clock
    // has moved on; 1000 ms is enough for a new check.
    Sys_AdvanceTestClock(1000);
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_C));
    EXPECT_FALSE(SV_IsGuidPermanentlyBanned(GUID_A));
    // A file that has disappeared empties the list at the next check instead of leaving the old
    // entries in force.
    unlink("main/ban.txt");
    Sys_AdvanceTestClock(1000);
    EXPECT_FALSE(SV_IsGuidPermanentlyBanned(GUID_C));
}

// The check interval runs on across the clock's pass of INT_MAX.
TEST_F(ServerBans, TheBanFileIsCheckedAcrossTheClocksWrap)
{
    WriteFile("main/ban.txt", std::string(GUID_A) + " Bob\n");
    // Puts the clock 500 ms short of INT_MAX, so the 1000 ms step further down carries it 500 ms
    // past the largest int. The first lookup has to happen before that step, so that the last
    // check time lies on the near side of the wrap.
    Sys_AdvanceTestClock(INT_MAX - Sys_ElapsedMsec() - 500);
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_A));
    WriteFile("main/ban.txt", std::string(GUID_C) + " Somebody else\n");
    Sys_AdvanceTestClock(1000);
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_C));
    EXPECT_FALSE(SV_IsGuidPermanentlyBanned(GUID_A));
    // And after no check for more than half the clock's turn.
    WriteFile("main/ban.txt", std::string(GUID_B) + " Later\n");
    // Two steps are needed because INT_MAX + 1000 does not fit the int arithmetic of a single
    // argument. Together they are 2147484647 ms, which as a signed 32-bit difference reads
    // -2147482649; an interval test on signed values would take that for no time passed and keep
    // the old list.
    Sys_AdvanceTestClock(INT_MAX);
    Sys_AdvanceTestClock(1000);
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_B));
    unlink("main/ban.txt");
}

TEST_F(ServerBans, UnbanRemovesOnlyWholeNamesFollowedByALineEnd)
{
    // Four entries around one name: "Bob" and "bob" with line ends go, "Bobby" only begins with
    // the name and stays, and the final "Bob" stays because no line end follows it. That gives the
    // count of 2 expected below.
    const std::string file = std::string(GUID_A) + " Bob\r\n" + GUID_B + " Bobby\n" + GUID_C + " bob\n" + GUID_D +
                             " Bob";
    WriteFile("main/ban.txt", file);
    // Loads the file into the cache before the unban. The lookup of GUID_A after the command runs
    // without a clock step, so it also shows that the unban's own rewrite takes effect without
    // waiting for the check interval.
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_A));
    // The colour code is stripped from the argument before comparing, as the printed name "bob"
    // shows, and the comparison ignores case.
    Run("unbanUser ^1bob");
    EXPECT_TRUE(PrintedHas("unbanned 2 user(s) named bob\n"));
    EXPECT_EQ(ReadFile("main/ban.txt"), std::string(GUID_B) + " Bobby\n" + GUID_D + " Bob");
    EXPECT_FALSE(SV_IsGuidPermanentlyBanned(GUID_A));
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_D));

    // Twice changes nothing more.
    Run("unbanUser bob");
    EXPECT_TRUE(PrintedHas("no banned user has name bob\n"));
    EXPECT_EQ(ReadFile("main/ban.txt"), std::string(GUID_B) + " Bobby\n" + GUID_D + " Bob");
    Run("unbanUser");
    EXPECT_TRUE(PrintedHas("Usage: unban <client name>\n"));

    // An empty file holds no such name; without a file nothing is said.
    WriteFile("main/ban.txt", "");
    EngineEnv_ClearPrinted();
    Run("unbanUser Ann");
    EXPECT_TRUE(PrintedHas("no banned user has name Ann\n"));
    unlink("main/ban.txt");
    // The message of the previous run contains "Ann", so without clearing it the EXPECT_FALSE
    // below would fail on old output.
    EngineEnv_ClearPrinted();
    Run("unbanUser Ann");
    EXPECT_FALSE(PrintedHas("Ann"));
}

TEST_F(ServerBans, BanWritesTheGuidAndACleanNameAndKicks)
{
    TestClient *tc = NewClient();
    // The name holds a colour code, a control character and DEL, all of which must be gone from
    // the file, leaving "EvilGuy". The hex escapes end where they should because "i" and "G" are
    // not hex digits.
    ASSERT_TRUE(Place(tc, 2, "^3Ev\x01il\x7fGuy"));
    Run("banClient 2");
    EXPECT_EQ(ReadFile("main/ban.txt"), std::string(GUID_A) + " EvilGuy\r\n");
    EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
    // The kick that goes with the ban stamps the slot with the current server time as it turns it
    // into a zombie.
    EXPECT_EQ(svs.clients[2].lastPacketTime, svs.time);
    EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_A));

    // The same GUID again, and a slot without one.
    TestClient *again = NewClient(1300);
    // Place() gives this client GUID_A too, which is the entry just written. The ban is then
    // refused before the kick, so slot 3 stays connected and no second line is added.
    ASSERT_TRUE(Place(again, 3, "Again"));
    Run("banUser Again");
    EXPECT_TRUE(PrintedHas("This GUID (0123456789abcdef0123456789abcdef) is already banned\n"));
    EXPECT_EQ(svs.clients[3].state, CS_CONNECTED);
    // A zero first byte makes the GUID an empty string, which the command reports as unknown and
    // does not write.
    svs.clients[3].guid[0] = 0;
    Run("banUser Again");
    EXPECT_TRUE(PrintedHas("Can't ban user, GUID is unknown\n"));
    EXPECT_EQ(ReadFile("main/ban.txt"), std::string(GUID_A) + " EvilGuy\r\n");
}

TEST_F(ServerBans, ABanAfterALastLineWithoutAnEndStartsItsOwnLine)
{
    // Neither ending completes a line: a lone "\r" is not enough. In both cases the server must
    // put "\r\n" in front of its own entry, or GUID_A would end up as part of Ann's name.
    const std::string ends[] = {"", "\r"};
    for (int i = 0; i < 2; i++)
    {
        WriteFile("main/ban.txt", std::string(GUID_B) + " Ann" + ends[i]);
        // Lets the server notice the file written above. In the second pass the cache may still
        // hold the GUID_A ban of the first pass, and banClient would then stop at "already
        // banned".
        Sys_AdvanceTestClock(1000);
        TestClient *tc = NewClient(1300 + i);
        ASSERT_TRUE(Place(tc, 2 + i, "Evil"));
        Run(i == 0 ? "banClient 2" : "banClient 3");
        EXPECT_EQ(ReadFile("main/ban.txt"), std::string(GUID_B) + " Ann" + ends[i] + "\r\n" + GUID_A + " Evil\r\n");
        EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_A));
        EXPECT_TRUE(SV_IsGuidPermanentlyBanned(GUID_B));
    }
}

TEST_F(ServerBans, TheHostCannotBeKickedOrBanned)
{
    // A client with a loopback address is the host. It takes slot 0 with a valid GUID, so a
    // refusal below cannot come from a missing GUID.
    NetAddress loopback = {};
    loopback.type = NA_LOOPBACK;
    ASSERT_TRUE(SV_ConnectClientToSlot(0, &loopback, 5, 0, GUID_B, "\\name\\Host", nullptr));
    // A second player is needed because the refusal is sent to clients as a reliable command, and
    // this slot's queue is where it is looked for.
    TestClient *tc = Activate(1, "Other");
    (void)tc;
    char name[64];
    char guid[33];
    EXPECT_FALSE(SV_KickClient(&svs.clients[0], name, guid));
    SV_BanClient(&svs.clients[0]);
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    const ServerClient *other = &svs.clients[1];
    // The reliable commands form a ring of 128, and the mask turns the running sequence into the
    // index of the newest one: sequence 130 is found in entry 2.
    EXPECT_STREQ(other->reliableCommands[other->reliableSequence & 127].text, "e \"EXE_CANNOTKICKHOSTPLAYER\"");
}

TEST_F(ServerBans, KickBansForAWhileAndOnlykickDoesNot)
{
    TestClient *a = NewClient(1400);
    ASSERT_TRUE(Place(a, 0, "Cheater"));
    Run("kick cheater");
    EXPECT_TRUE(PrintedHas("Cheater (guid \"0123456789abcdef0123456789abcdef\") was kicked for cheating\n"));
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(SV_IsGuidTempBanned(GUID_A));
    // The first 16 digits of a banned GUID are not a match; the whole string has to agree.
    EXPECT_FALSE(SV_IsGuidTempBanned("0123456789abcdef"));
    EXPECT_FALSE(SV_IsGuidTempBanned(""));

    // The limit is inclusive: 300000 ms after the kick the ban still holds, and one millisecond
    // later it is over.
    svs.time += 300000;
    EXPECT_TRUE(SV_IsGuidTempBanned(GUID_A));
    svs.time += 1;
    EXPECT_FALSE(SV_IsGuidTempBanned(GUID_A));

    TestClient *b = NewClient(1500);
    ASSERT_TRUE(Place(b, 1, "Innocent"));
    // Replaces the GUID_A given by Place(), so that the check below asks about this player and not
    // the earlier one. The 33 bytes are 32 digits and the terminator.
    memcpy(svs.clients[1].guid, GUID_B, 33);
    Run("onlykick Innocent");
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_FALSE(SV_IsGuidTempBanned(GUID_B));
}

TEST_F(ServerBans, TemporaryBansEndWithTheServer)
{
    TestClient *a = NewClient(1400);
    ASSERT_TRUE(Place(a, 0, "Cheater"));
    // Makes the ban's time stamp large. If the entry outlived the server, a new server time near 0
    // would lie before the stamp and the ban would seem fresh for more than 1000000 ms.
    svs.time += 1000000;
    Run("kick cheater");
    ASSERT_TRUE(SV_IsGuidTempBanned(GUID_A));
    // The next server counts its time from 0 again.
    SV_StopServer("EXE_SERVERQUIT");
    SvTestEnv_SpawnMap("mp_test");
    EXPECT_FALSE(SV_IsGuidTempBanned(GUID_A));
}

TEST_F(ServerBans, TheSeventeenthTemporaryBanReplacesTheOldest)
{
    TestClient *tc = NewClient(1600);
    for (int i = 0; i < 17; i++)
    {
        ASSERT_TRUE(Place(tc, 5, "Many"));
        // Writes the GUIDs 1 to 17 in hex, so the last one ends in "11". With 16 places, number 17
        // pushes out number 1 and leaves number 2 alone, which the three checks below look at.
        snprintf(svs.clients[5].guid, sizeof(svs.clients[5].guid), "%032x", i + 1);
        // Gives each ban its own time, so that one of them is clearly the oldest. The 17 steps add
        // up to 170 ms, far too little for a ban to run out by itself.
        svs.time += 10;
        Run("tempBanClient 5");
        // Frees the slot by hand so that the same client can be placed in it again in the next
        // round.
        svs.clients[5].state = CS_FREE;
    }
    EXPECT_FALSE(SV_IsGuidTempBanned("00000000000000000000000000000001"));
    EXPECT_TRUE(SV_IsGuidTempBanned("00000000000000000000000000000002"));
    EXPECT_TRUE(SV_IsGuidTempBanned("00000000000000000000000000000011"));
}

TEST_F(ServerBans, KickAllTakesEverySlotUnlessAPlayerIsNamedAll)
{
    TestClient *a = NewClient(1700);
    TestClient *b = NewClient(1800);
    ASSERT_TRUE(Place(a, 0, "One"));
    ASSERT_TRUE(Place(b, 1, "Two"));
    Run("kick all");
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    // Both players had GUID_A, so this one lookup shows that "kick all" leaves no temporary ban
    // for either, unlike a kick by name.
    EXPECT_FALSE(SV_IsGuidTempBanned(GUID_A));

    TestClient *c = NewClient(1900);
    TestClient *d = NewClient(2000);
    // With a player of this name present, "all" is taken as a name, ignoring case, and the
    // bystander in slot 3 stays.
    ASSERT_TRUE(Place(c, 2, "All"));
    ASSERT_TRUE(Place(d, 3, "Bystander"));
    Run("onlykick all");
    EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[3].state, CS_CONNECTED);
    Run("kick");
    EXPECT_TRUE(PrintedHas("Usage: kick <player name>\nkick all = kick everyone\n"));
    // A name of two words must be quoted: unquoted, nobody is kicked.
    EngineEnv_ClearPrinted();
    Run("kick Bystander Two");
    EXPECT_TRUE(PrintedHas("Usage: kick <player name>\n"));
    Run("banClient 3 3");
    EXPECT_TRUE(PrintedHas("Usage: banClient <client number>\n"));
    EXPECT_EQ(svs.clients[3].state, CS_CONNECTED);
}

// A banned GUID is refused its challenge through the dispatcher, and the
// entry the address had is cleared: a number handed out before the ban no
// longer connects. A temporary ban ends after "sv_kickBanTime".
TEST_F(ServerBans, BannedGuidsAreRefusedTheirChallenge)
{
    WriteFile("main/ban.txt", std::string(GUID_A) + " Bob\r\n");
    TestClient *cheater = NewClient(1400);
    ASSERT_TRUE(Place(cheater, 0, "Cheater"));
    // Moves the kicked client to GUID_B before the kick, so that GUID_A is banned only by the file
    // and GUID_B only for a time. Otherwise the two refusals could not be told apart.
    memcpy(svs.clients[0].guid, GUID_B, 33);
    Run("kick Cheater");
    ASSERT_TRUE(SV_IsGuidTempBanned(GUID_B));

    // Each request past the per-address reply limit, through the dispatcher.
    const auto ask = [this](TestClient *tc, const std::string &text) {
        Sys_AdvanceTestClock(600);
        tc->connectionless.clear();
        TestClient_SendConnectionless(tc, text.c_str());
        WaitAndRead();
        TestClient_Receive(tc, 50);
        return tc->connectionless;
    };
    const auto challenge = [&](TestClient *tc, const char *guid) {
        return ask(tc, std::string("getchallenge 0 \"") + guid + "\"");
    };
    const char permanent[] = "error\n\x15You are permanently banned from this server";
    const char temporary[] = "error\n\x15You are temporarily banned from this server";
    struct Case
    {
        const char *guid;
        // Counted from the kick, not from the previous row. The pair 300000 and 300001 stands on
        // both sides of the ban's end, while the permanent ban in the last row is unaffected by
        // the same delay.
        int later;         // server ms on from the kick
        const char *reply; // the whole reply, or its start for a challenge
    } cases[] = {
        {GUID_A, 0, permanent},
        {GUID_B, 0, temporary},
        {GUID_C, 0, "challengeResponse "},
        {GUID_B, 300000, temporary},
        {GUID_B, 300001, "challengeResponse "},
        {GUID_A, 300001, permanent},
    };
    const int kickTime = svs.time;
    int qport = 2000;
    for (const Case &c : cases)
    {
        svs.time = kickTime + c.later;
        TestClient *tc = NewClient(qport++);
        const std::vector<std::string> replies = challenge(tc, c.guid);
        ASSERT_EQ(replies.size(), 1u) << c.guid << " " << c.later;
        // rfind with position 0 is a test for "starts with", as the challenge number after the
        // prefix is not known beforehand. Refusals are compared in full below.
        EXPECT_EQ(replies[0].rfind(c.reply, 0), 0u) << replies[0];
        // Compares pointers, not text: the table holds the addresses of the two arrays above, so
        // rows must use those names and not a literal with the same words.
        if (c.reply == permanent || c.reply == temporary)
        {
            EXPECT_EQ(replies[0], c.reply);
            EXPECT_TRUE(PrintedHas(std::string("rejected connection from ") +
                                   (c.reply == permanent ? "permanently" : "temporarily") + " banned GUID \"" + c.guid +
                                   "\"\n"));
        }
    }

    // Banned between its challenge and its connect: the number is gone.
    TestClient *late = NewClient(3000);
    std::vector<std::string> replies = challenge(late, GUID_D);
    ASSERT_EQ(replies.size(), 1u);
    // Keeps the number from the reply given while GUID_D was still allowed, for use after the ban.
    const int number = atoi(replies[0].c_str() + strlen("challengeResponse "));
    WriteFile("main/ban.txt", std::string(GUID_A) + " Bob\r\n" + GUID_D + " Dave\r\n");
    Sys_AdvanceTestClock(1000);  // the ban file's check interval
    // This refused request is what clears the address's entry, so it must come before the connect.
    // The connect then fails with EXE_BAD_CHALLENGE although it repeats the number the server gave
    // out.
    replies = challenge(late, GUID_D);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], permanent);
    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "name", "Dave");
    Info_SetValueForKey(info, "protocol", "6");
    Info_SetValueForKey(info, "challenge", va("%i", number));
    Info_SetValueForKey(info, "qport", va("%i", late->qport));
    replies = ask(late, std::string("connect \"") + info + "\"");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "error\nEXE_BAD_CHALLENGE");
    // Starts at 1 because slot 0 was taken by the kicked client; all other slots must still be
    // free, so none of the requests seated anyone.
    for (int i = 1; i < SV_MaxClients(); i++)
        EXPECT_EQ(svs.clients[i].state, CS_FREE) << i;
}

} // namespace
