// Player state, input and perk methods run from a compiled script.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_public.h"
#include "server/sv_local.h"
#include "universal/dvar.h"

namespace
{
// Runs player methods from script functions and reads the effect straight from the game's own
// data: the player state in ps, the session in sess, and the entity. Run returns what the function
// printed and leaves its runtime error in error, so a case can check both the script's view and
// the stored fields. Several tests first write fields or config strings by hand to set up a
// situation, and later calls in a test build on what earlier ones left behind. Script functions
// that need infinity or NaN get them by overflowing a float.
const char *const kScript = R"(
origin()
{
    self setorigin((0, 0, 0));
    println(self getvelocity(), " ", self isonground());
}
angles()
{
    self setplayerangles((10, 90, 0));
    println(self getplayerangles());
}
buttons()
{
    println(self attackbuttonpressed(), self usebuttonpressed(), self meleebuttonpressed(),
            self adsbuttonpressed(), self fragbuttonpressed(), self secondaryoffhandbuttonpressed());
}
restrict()
{
    self allowjump(false);
    self allowsprint(false);
    self allowads(false);
    self disableweapons();
    self freezecontrols(true);
    self pingplayer();
    self allowspectateteam("axis", false);
    self allowspectateteam("freelook", false);
    self allowspectateteam("freelook", true);
    self setentertime(1234);
}
allow()
{
    self allowjump(true);
    self allowsprint(true);
    self allowads(true);
    self enableweapons();
}
spread63()
{
    self setspreadoverride(63);
}
spread64()
{
    self setspreadoverride(64);
}
spread0()
{
    self setspreadoverride(0);
}
resetspread()
{
    self resetspreadoverride(1);
}
badteam()
{
    self allowspectateteam("spectator", true);
}
adsusage()
{
    self allowads();
}
perks()
{
    self setperk("specialty_pistoldeath");
    self setperk("SPECIALTY_FASTRELOAD");
    println(self hasperk("specialty_pistoldeath"), self hasperk("specialty_rof"));
    self unsetperk("specialty_fastreload");
    println(self hasperk("specialty_fastreload"));
}
clear()
{
    self clearperks();
}
badperk()
{
    self setperk("specialty_flying");
}
location()
{
    self beginlocationselection("map_artillery_selector");
}
locationradius()
{
    self beginlocationselection("map_artillery_selector", 500);
}
locationwide()
{
    self beginlocationselection("map_artillery_selector", 5000);
}
locationzero()
{
    self beginlocationselection("map_artillery_selector", 0);
}
notprecached()
{
    self beginlocationselection("map_other");
}
endlocation()
{
    self endlocationselection();
}
ids()
{
    println(self getguid(), " ", self getxuid(), " ", self istalking());
}
guidusage()
{
    self getguid(1);
}
spectatenone()
{
    self allowspectateteam("none", false);
    self allowspectateteam("axis", false);
    self allowspectateteam("allies", false);
    self allowspectateteam("freelook", false);
}
spectateallies()
{
    self allowspectateteam("allies", true);
    self allowspectateteam("none", true);
}
linkedangles()
{
    org = spawn("script_origin", (0, 0, 0));
    self linkto(org);
    self setplayerangles((10, 90, 0));
}
originnan()
{
    x = 100000.0;
    x = x * x * x * x * x * x * x * x * x;
    self setorigin((x - x, 0, 0));
}
anglesinfinite()
{
    x = 100000.0;
    x = x * x * x * x * x * x * x * x * x;
    self setplayerangles((0, x, 0));
}
locationthird()
{
    self beginlocationselection("map_third_selector", 0.001);
}
locationnan()
{
    x = 100000.0;
    x = x * x * x * x * x * x * x * x * x;
    self beginlocationselection("map_third_selector", x - x);
}
viewmodel()
{
    self setviewmodel("viewmodel_hands");
    println(self getviewmodel());
}
)";

class PlayerStateMethods : public PlayerMethodTest
{
protected:
    void SetUp() override { ASSERT_EQ(Start(kScript), ""); }
};

TEST_F(PlayerStateMethods, SetOriginLiftsByOneUnitAndTogglesTheTeleportBit)
{
    // Kept from before the call because the teleport bit is flipped, not set: the exclusive or
    // below finds a change in either direction, whatever the bit was at the start.
    const int flags = g_clients[0].ps.eFlags;
    g_clients[0].ps.groundEntityNum = ENTITYNUM_WORLD;
    EXPECT_EQ(Run("origin"), "(0, 0, 0) 1\n");
    EXPECT_EQ(error, "");
    const PlayerState &ps = g_clients[0].ps;
    // The script asked for height 0, so the 1 is the lift. Player state and entity both have to
    // hold the new place.
    EXPECT_EQ(ps.origin[2], 1.0f);
    EXPECT_EQ(g_entities[0].currentOrigin[2], 1.0f);
    EXPECT_EQ((ps.eFlags ^ flags) & 0x2, 0x2);
    EXPECT_TRUE(g_entities[0].linked);
    g_clients[0].ps.groundEntityNum = ENTITYNUM_NONE;
    g_clients[0].ps.eFlags |= 0x100; // on a turret counts as on the ground
    EXPECT_EQ(Run("origin"), "(0, 0, 0) 1\n");
    // Takes away the turret bit set above along with 0x200. With no ground entity either, nothing
    // is left to stand on and isonground prints 0.
    g_clients[0].ps.eFlags &= ~0x300;
    EXPECT_EQ(Run("origin"), "(0, 0, 0) 0\n");
}

TEST_F(PlayerStateMethods, AButtonTappedWithinAFrameIsSeenUntilTheFrameEnds)
{
    // Attack, use and secondary offhand, the first, second and sixth digit that the script prints.
    // The two commands carry rising times, 10 and 20 ms on, and both are run before the next level
    // frame.
    UserCmd press = GameHarness_Command(&harness, 0x1 | 0x20 | 0x8000);
    press.serverTime += 10;
    GameHarness_Think(&harness, 0, press);
    UserCmd release = GameHarness_Command(&harness, 0);
    release.serverTime += 20;
    GameHarness_Think(&harness, 0, release);
    // The buttons are already up, so the digits printed next can come just from the record of
    // presses since the last frame.
    ASSERT_EQ(g_clients[0].buttons, 0);
    EXPECT_EQ(Run("buttons"), "110001\n");
    // The end of the frame clears that record, and the same script then prints zeros.
    GameHarness_Frame(&harness);
    EXPECT_EQ(Run("buttons"), "000000\n");
}

// Each button method reads its own bits, held or pressed since the last
// frame, and no other.
TEST_F(PlayerStateMethods, EachButtonMethodReadsItsOwnBits)
{
    // The use button answers to two bits, 0x8 and 0x20. The last five rows are bits that none of
    // the six methods may react to.
    const struct
    {
        int bits;
        const char *seen; // attack, use, melee, ads, frag, secondary offhand
    } cases[] = {
        {0x1, "100000"},    {0x8, "010000"},    {0x20, "010000"},   {0x4, "001000"},
        {0x800, "000100"},  {0x4000, "000010"}, {0x8000, "000001"}, {0x2, "000000"},
        {0x10, "000000"},   {0x400, "000000"},  {0x1000, "000000"}, {0x10000, "000000"},
    };
    GameClient &client = g_clients[0];
    for (const auto &c : cases)
    {
        // The fields are written directly, without a user command, so that held and pressed are
        // each tested with the other at zero.
        client.buttons = c.bits;
        client.buttonsSinceLastFrame = 0;
        EXPECT_EQ(Run("buttons"), std::string(c.seen) + "\n") << "held " << c.bits;
        client.buttons = 0;
        client.buttonsSinceLastFrame = c.bits;
        EXPECT_EQ(Run("buttons"), std::string(c.seen) + "\n") << "pressed " << c.bits;
    }
    client.buttonsSinceLastFrame = 0;
}

TEST_F(PlayerStateMethods, EachSpectateTeamHasItsOwnBit)
{
    Run("spectatenone");
    EXPECT_EQ(error, "");
    // A set bit forbids a team, so forbidding all four gives 0x1, 0x2, 0x4 and 0x10; 0x8 is not
    // among them.
    EXPECT_EQ(g_clients[0].sess.spectateRestrictions, 0x1 | 0x2 | 0x4 | 0x10);
    Run("spectateallies");
    // Allowing allies and none clears 0x1 and 0x4, and the bits of axis and freelook stay as they
    // were.
    EXPECT_EQ(g_clients[0].sess.spectateRestrictions, 0x2 | 0x10);
}

// A non-finite vector is refused before anything moves: the player keeps
// his place, his view and his world link.
TEST_F(PlayerStateMethods, NonFiniteOriginsAndAnglesAreRefused)
{
    // A copy, not a reference: it has to keep the old values while the calls work on the live
    // player state.
    const PlayerState before = g_clients[0].ps;
    for (const char *function : {"originnan", "anglesinfinite"})
    {
        Run(function);
        // originnan passes infinity minus infinity, which is NaN, and anglesinfinite passes
        // infinity itself; both are refused with the same message.
        EXPECT_EQ(error, "non-finite vector") << function;
    }
    const PlayerState &ps = g_clients[0].ps;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ps.origin[i], before.origin[i]);
        EXPECT_EQ(ps.viewangles[i], before.viewangles[i]);
    }
    EXPECT_EQ(ps.eFlags, before.eFlags);
    EXPECT_TRUE(g_entities[0].linked);
}

TEST_F(PlayerStateMethods, ALinkedPlayerKeepsThePitchOfHisAngles)
{
    Run("linkedangles");
    ASSERT_EQ(error, "");
    // The angles below mean something only if linkto took hold, so a missing link ends the test
    // here.
    ASSERT_NE(g_entities[0].tagLink, nullptr);
    EXPECT_EQ(g_clients[0].ps.viewangles[1], 90.0f);
    // The pitch stays in the entity's angles while the player is linked. Without a link the same
    // call leaves it 0 there, as the last test of the view angles shows.
    EXPECT_EQ(g_entities[0].currentAngles[0], 10.0f);
}

TEST_F(PlayerStateMethods, TheThirdSelectorATinyRadiusAndANaNRadius)
{
    SV_SetConfigstring(829, "map_third_selector");
    Run("locationthird");
    EXPECT_EQ(error, "");
    // A radius of 0.001 against 1000 units rounds to a fraction of 0, yet it is accepted because
    // it is greater than zero. What remains is the selector number, 3.
    EXPECT_EQ(g_clients[0].ps.locationSelectionInfo, 0 * 4 + 3);
    Run("locationnan");
    // NaN compares false with zero in either direction, so a test for "radius <= 0" would let it
    // pass. The refusal leaves the earlier selection in place.
    EXPECT_EQ(error, "Radius of location selector must be greater than zero\n");
    EXPECT_EQ(g_clients[0].ps.locationSelectionInfo, 3);
}

TEST_F(PlayerStateMethods, RestrictionsSetAndClearTheirBits)
{
    // The count of events so far, taken before the script runs, tells which slot the next event
    // will use.
    const int adsEvents = g_clients[0].ps.eventSequence;
    Run("restrict");
    EXPECT_EQ(error, "");
    const GameClient &client = g_clients[0];
    EXPECT_EQ(client.ps.pm_flags & 0xC0000, 0xC0000);
    EXPECT_EQ(client.ps.weapFlags & 0xA0, 0xA0);
    EXPECT_EQ(client.ps.eventSequence, adsEvents + 1);
    // The events form a ring of four indexed by the low two bits of the sequence: at a count of 5
    // the new event goes to slot 1 and the count becomes 6.
    EXPECT_EQ(client.ps.events[adsEvents & 3], EV_RESET_ADS);
    EXPECT_EQ(client.freezeControls, 1);
    EXPECT_TRUE(client.ps.eFlags & 0x400000);
    // Level time is in milliseconds, so the flash lasts three seconds from now.
    EXPECT_EQ(client.flashEndTime, level.time + 3000);
    // The script forbids freelook and then allows it again, so the restriction on axis is the one
    // left.
    EXPECT_EQ(client.sess.spectateRestrictions, SPECTATE_NO_AXIS);
    EXPECT_EQ(client.sess.enterTime, 1234);
    Run("allow");
    EXPECT_EQ(client.ps.pm_flags & 0xC0000, 0);
    EXPECT_EQ(client.ps.weapFlags & 0xA0, 0);
}

TEST_F(PlayerStateMethods, SpreadOverrideAndUsageErrors)
{
    // This selector has to exist for the "locationzero" case: its name must be found before the
    // radius is looked at. "notprecached" asks for another name.
    SV_SetConfigstring(827, "map_artillery_selector");
    Run("spread63");
    EXPECT_EQ(error, "");
    // 63 is the largest spread accepted; 64 and 0 in the table are the nearest values outside the
    // range.
    EXPECT_EQ(g_clients[0].ps.spreadOverride, 63);
    EXPECT_EQ(g_clients[0].ps.spreadOverrideState, 2);
    const struct
    {
        const char *function;
        const char *error;
    } cases[] = {
        {"spread64", "setspreadoverride: spread must be < 64"},
        {"spread0", "setspreadoverride: spread must be > 0"},
        {"badteam", "team must be \"axis\", \"allies\", \"none\", or \"freelook\""},
        {"adsusage", "USAGE: <player> allowads( <boolean> )\n"},
        {"badperk", "Unknown perk: specialty_flying\n"},
        {"notprecached", "Location selector 'map_other' was not precached\n"},
        {"locationzero", "Radius of location selector must be greater than zero\n"},
        {"guidusage", "USAGE: self getGuid()\n"},
    };
    for (const auto &c : cases)
    {
        Run(c.function);
        EXPECT_EQ(error, c.error) << c.function;
    }
    // None of the refused calls, among them the two with a bad spread, has touched the value set
    // at the start.
    EXPECT_EQ(g_clients[0].ps.spreadOverride, 63);
    // The reset happens before the usage error.
    Run("resetspread");
    EXPECT_EQ(error, "USAGE: <player> resetspreadoverride()\n");
    // Set left the state at 2 and reset takes it to 1, so the change is visible although the call
    // ended in an error.
    EXPECT_EQ(g_clients[0].ps.spreadOverrideState, 1);
    EXPECT_EQ(g_clients[0].ps.aimSpreadScale, 255.0f);
}

TEST_F(PlayerStateMethods, PerksReachThePlayerStateAndTheClientState)
{
    // The second perk is set in capitals and removed in lower case, so names match regardless of
    // case. The first line prints 1 for the perk held and 0 for one never set, the second 0 for
    // the one removed.
    EXPECT_EQ(Run("perks"), "10\n0\n");
    EXPECT_EQ(g_clients[0].ps.perks, 1 << 7);
    // The perks are kept twice, in the player state and in the client state, and setting and
    // clearing must change both alike.
    EXPECT_EQ(g_clients[0].sess.cs.perks, 1 << 7);
    Run("clear");
    EXPECT_EQ(g_clients[0].ps.perks, 0);
    EXPECT_EQ(g_clients[0].sess.cs.perks, 0);
}

TEST_F(PlayerStateMethods, LocationSelectionPacksRadiusAndSelector)
{
    SV_SetConfigstring(828, "map_artillery_selector"); // the second selector
    Run("location");
    EXPECT_EQ(error, "");
    // The low two bits hold the selector, counted from config string 827 as 1, and the bits above
    // them the radius as a fraction of the map in steps of 1/63. With no radius given the fraction
    // is 0.15, so the result is 38.
    EXPECT_EQ(g_clients[0].ps.locationSelectionInfo, 9 * 4 + 2); // 0.15 x 63 rounds to 9
    // No minimap: the radius is taken against 1000 units.
    Run("locationradius");
    // 500 of 1000 units is a half, and 31.5 rounds up to 32.
    EXPECT_EQ(g_clients[0].ps.locationSelectionInfo, 32 * 4 + 2);
    level.compassMapWorldSize[1] = 500.0f;
    Run("locationradius");
    // On a map 500 units high the same radius is the full fraction, 63.
    EXPECT_EQ(g_clients[0].ps.locationSelectionInfo, 63 * 4 + 2);
    // A radius wider than the map is the whole map: the fraction never
    // reaches into the selector's bits.
    Run("locationwide");
    EXPECT_EQ(error, "");
    // Unlimited, 5000 over 500 would give 630, far more than the six bits of the fraction hold.
    EXPECT_EQ(g_clients[0].ps.locationSelectionInfo, 63 * 4 + 2);
    Run("endlocation");
    EXPECT_EQ(g_clients[0].ps.locationSelectionInfo, 0);
}

TEST_F(PlayerStateMethods, IdentifiersAndTalking)
{
    // The talking time comes from the dvar, so the test follows its value. A player counts as
    // talking while the age of his last talk is at least 0 and less than the duration.
    const int duration = Dvar_ReadIntByName("g_voiceChatTalkingDuration");
    g_clients[0].lastTalkTime = level.time - duration + 1;
    EXPECT_EQ(Run("ids"), "0123456789abcdef0123456789abcdef 0 1\n");
    // Exactly one duration old is already too old; the case above, 1 ms younger, still counts.
    g_clients[0].lastTalkTime = level.time - duration;
    EXPECT_EQ(Run("ids"), "0123456789abcdef0123456789abcdef 0 0\n");
    // Talk heard this very frame counts; a time ahead of the level does not.
    g_clients[0].lastTalkTime = level.time;
    EXPECT_EQ(Run("ids"), "0123456789abcdef0123456789abcdef 0 1\n");
    g_clients[0].lastTalkTime = level.time + 1;
    EXPECT_EQ(Run("ids"), "0123456789abcdef0123456789abcdef 0 0\n");
}

TEST_F(PlayerStateMethods, ViewModelByModelIndex)
{
    level.initializing = 1; // models are added while the level initializes
    EXPECT_EQ(Run("viewmodel"), "viewmodel_hands\n");
    // The session stores the model's index, and getviewmodel turned it back into the name printed
    // above.
    EXPECT_GT(g_clients[0].sess.viewModelIndex, 0);
}

TEST_F(PlayerStateMethods, SetPlayerAnglesSetsTheView)
{
    EXPECT_EQ(Run("angles"), "(10, 90, 0)\n");
    // The pitch of 10 goes into the view, which the script read back, while the entity of an
    // unlinked player stays upright.
    EXPECT_EQ(g_entities[0].currentAngles[0], 0.0f);
}
} // namespace
