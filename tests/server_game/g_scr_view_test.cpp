// Player view effects called from compiled scripts: shellshock and its stop,
// the two depth-of-field setters and the view kick, with the player-state and
// game-client fields they leave and the errors they raise.
#include "tests/server_game/g_scr_fixture.h"

#include "animation/xanim.h"
#include "player/pm_local.h"
#include "player/pm_public.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_precache.h"
#include "tests/support/xfile_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Non-finite floats for the cases: nine factors of 1e5 overflow to infinity,
// and infinity times 0 is NaN.
const char *const kNonFinite = "makeinf()\n{\nx = 100000.0;\nreturn x * x * x * x * x * x * x * x * x;\n}\n"
                               "makenan()\n{\nreturn makeinf() * 0;\n}\n";

class ScrView : public GameScriptTest
{
protected:
    // The box room with one player in slot 0 and the shock "test" precached.
    void StartWithPlayer(const std::vector<ScrCallCase> &cases)
    {
        ASSERT_EQ(Start(cases, "", kNonFinite), "");
        AddPlayer(0, "Alice");
        shock = G_FindConfigstringIndex("test", CS_SHELLSHOCKS, MAX_SHELLSHOCKS, true, "shell shock");
        ASSERT_GT(shock, 0);
    }
    // Runs case index and checks its error.
    void Expect(size_t index, const ScrCallCase &c)
    {
        std::string error;
        EXPECT_EQ(Run(index, &error), c.output) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
    }
    static PlayerState &Ps() { return g_entities[0].client->ps; }

    int shock = 0;
};

TEST_F(ScrView, ShellShockStoresTheShockAndFlagsLivingPlayers)
{
    const std::vector<ScrCallCase> cases = {
        {"getentbynum(0) shellshock(\"TEST\", 60);", "", ""},
        {"getentbynum(0) stopshellshock();", "", ""},
        {"getentbynum(0) shellshock(\"test\", 2.5);", "", ""},
        {"getentbynum(0) shellshock(\"test\", 0);", "", ""},
    };
    StartWithPlayer(cases);
    Expect(0, cases[0]);
    EXPECT_EQ(Ps().shellshockIndex, shock);
    EXPECT_EQ(Ps().shellshockTime, level.time);
    EXPECT_EQ(Ps().shellshockDuration, 60000);
    EXPECT_TRUE(Ps().pm_flags & PMF_SHELLSHOCKED);

    Expect(1, cases[1]);
    EXPECT_EQ(Ps().shellshockIndex, 0);
    EXPECT_EQ(Ps().shellshockTime, 0);
    EXPECT_EQ(Ps().shellshockDuration, 0);
    EXPECT_FALSE(Ps().pm_flags & PMF_SHELLSHOCKED);

    // A dead player keeps the shock but is not flagged.
    g_entities[0].health = 0;
    Expect(2, cases[2]);
    EXPECT_EQ(Ps().shellshockIndex, shock);
    EXPECT_EQ(Ps().shellshockDuration, 2500);
    EXPECT_FALSE(Ps().pm_flags & PMF_SHELLSHOCKED);

    // A shock of no time is taken: the bound is inclusive.
    g_entities[0].health = 100;
    Expect(3, cases[3]);
    EXPECT_EQ(Ps().shellshockDuration, 0);
    EXPECT_TRUE(Ps().pm_flags & PMF_SHELLSHOCKED);
}

// The player animations of the level: the shock event plays "pa_shock" on the
// torso of a player whose conditions match.
const char *const kShockAnimScript = "animations\nstate COMBAT\n{\n\tIDLE\n\t{\n\t\tdefault\n\t\t{\n"
                                     "\t\t\tboth pa_idle\n\t\t}\n\t}\n}\nevents\nSHELLSHOCK\n{\n\tdefault\n"
                                     "\t{\n\t\ttorso pa_shock\n\t}\n}\n";

TEST_F(ScrView, ShellShockPlaysTheShockAnimationOnlyOnTheLiving)
{
    const std::vector<ScrCallCase> cases = {
        {"getentbynum(0) shellshock(\"test\", 1);", "", ""},
    };
    std::vector<FsTestZipEntry> files;
    for (const char *name : {"pa_idle", "pa_shock", "void"})
    {
        XAnimTest anim;
        anim.frames = 30;
        files.push_back({std::string("xanim/") + name, XAnimTest_File(anim)});
    }
    files.push_back({"mp/playeranim.script", kShockAnimScript});
    files.push_back({"animtrees/multiplayer.atr", "pa_idle\npa_shock\ntorso\n{\n}\nlegs\n{\n}\nturning\n{\n}\n"});
    XAnim_RegisterScriptTreeServices();
    ASSERT_EQ(Start(cases, "", kNonFinite, files), "");
    AddPlayer(0, "Alice");
    ASSERT_GT(G_FindConfigstringIndex("test", CS_SHELLSHOCKS, MAX_SHELLSHOCKS, true, "shell shock"), 0);
    const PlayerAnimContext *ctx = G_ServerAnimContext();
    int shockAnim = -1;
    for (int i = 0; i < ctx->numAnimations; i++)
        if (!strcmp(ctx->animations[i].name, "pa_shock"))
            shockAnim = i;
    ASSERT_GT(shockAnim, 0);

    g_entities[0].health = 0;
    const int torsoBefore = Ps().torsoAnim;
    Expect(0, cases[0]);
    EXPECT_EQ(Ps().torsoAnim, torsoBefore) << "the dead play nothing";

    // Health left but a move type counted as dead: flagged, no animation.
    g_entities[0].health = 100;
    const int pmType = Ps().pm_type;
    Ps().pm_type = PM_DEAD;
    Ps().pm_flags &= ~PMF_SHELLSHOCKED;
    Expect(0, cases[0]);
    EXPECT_TRUE(Ps().pm_flags & PMF_SHELLSHOCKED);
    EXPECT_EQ(Ps().torsoAnim, torsoBefore) << "a player in a dead move type plays nothing";
    Ps().pm_type = pmType;

    Expect(0, cases[0]);
    EXPECT_EQ(Ps().torsoAnim & ~ANIM_TOGGLEBIT, shockAnim);
}

TEST_F(ScrView, ShellShockRefusals)
{
    const std::vector<ScrCallCase> cases = {
        {"getentbynum(0) shellshock(\"test\");", "", "USAGE: <player> shellshock(<shellshockname>, <duration>)\n"},
        {"getentbynum(0) shellshock(\"other\", 1);", "", "shellshock 'other' was not precached\n"},
        // The name is looked up before the duration is read.
        {"getentbynum(0) shellshock(\"other\", \"x\");", "", "shellshock 'other' was not precached\n"},
        {"getentbynum(0) shellshock(\"test\", 60.001);", "", "duration 60.001 should be >= 0 and <= 60"},
        {"getentbynum(0) shellshock(\"test\", -0.5);", "", "duration -0.5 should be >= 0 and <= 60"},
        {"getentbynum(0) shellshock(\"test\", makenan());", "", "duration nan should be >= 0 and <= 60"},
        {"getentbynum(0) shellshock(\"test\", makeinf());", "", "duration 2.14748e+06 should be >= 0 and <= 60"},
        {"getentbynum(0) stopshellshock(1);", "", "USAGE: <player> stopshellshock()\n"},
        {"getentbynum(1022) shellshock(\"test\", 1);", "",
         "only valid on players; called on entity 1022 at 0 0 0 classname worldspawn targetname <undefined>\n"},
    };
    StartWithPlayer(cases);
    RunTable(cases);
    EXPECT_EQ(Ps().shellshockIndex, 0) << "a refused shock leaves nothing";
}

TEST_F(ScrView, DepthOfField)
{
    const std::vector<ScrCallCase> cases = {
        {"getentbynum(0) setdepthoffield(10, 5, 100, 50, 5, 1);", "", ""},
        {"getentbynum(0) setdepthoffield(0, 50, 40, 500, 6, 0);", "", ""},
        {"getentbynum(0) setdepthoffield(0, 50, 100, 500, 6, 2);", "", ""},
        {"getentbynum(0) setviewmodeldepthoffield(2, 8);", "", ""},
        {"getentbynum(0) setviewmodeldepthoffield(8, 8);", "", ""},
        // Every bound is inclusive: near blur 4 and 10, far blur equal to
        // the near blur, far start at near end.
        {"getentbynum(0) setdepthoffield(0, 50, 50, 500, 4, 4);", "", ""},
        {"getentbynum(0) setdepthoffield(0, 50, 100, 500, 10, 0);", "", ""},
        // An end equal to its start turns that range off.
        {"getentbynum(0) setdepthoffield(20, 20, 100, 100, 5, 1);", "", ""},
    };
    StartWithPlayer(cases);
    // Near end not past near start turns the near blur off; far end before
    // far start turns the far blur off, though far start is below near end.
    Expect(0, cases[0]);
    EXPECT_EQ(Ps().dofNearStart, 0.0f);
    EXPECT_EQ(Ps().dofNearEnd, 0.0f);
    EXPECT_EQ(Ps().dofFarStart, 0.0f);
    EXPECT_EQ(Ps().dofFarEnd, 0.0f);
    EXPECT_EQ(Ps().dofNearBlur, 5.0f);
    EXPECT_EQ(Ps().dofFarBlur, 1.0f);
    // A far blur of 0 turns the far range off as well.
    Expect(1, cases[1]);
    EXPECT_EQ(Ps().dofNearEnd, 50.0f);
    EXPECT_EQ(Ps().dofFarStart, 0.0f);
    EXPECT_EQ(Ps().dofFarEnd, 0.0f);
    Expect(2, cases[2]);
    EXPECT_EQ(Ps().dofNearEnd, 50.0f);
    EXPECT_EQ(Ps().dofFarStart, 100.0f);
    EXPECT_EQ(Ps().dofFarEnd, 500.0f);
    EXPECT_EQ(Ps().dofFarBlur, 2.0f);

    Expect(3, cases[3]);
    EXPECT_EQ(Ps().dofViewmodelStart, 2.0f);
    EXPECT_EQ(Ps().dofViewmodelEnd, 8.0f);
    Expect(4, cases[4]);
    EXPECT_EQ(Ps().dofViewmodelStart, 0.0f);
    EXPECT_EQ(Ps().dofViewmodelEnd, 0.0f);

    Expect(5, cases[5]);
    EXPECT_EQ(Ps().dofNearBlur, 4.0f);
    EXPECT_EQ(Ps().dofFarStart, 50.0f);
    EXPECT_EQ(Ps().dofFarBlur, 4.0f);
    Expect(6, cases[6]);
    EXPECT_EQ(Ps().dofNearBlur, 10.0f);
    Expect(7, cases[7]);
    EXPECT_EQ(Ps().dofNearStart, 0.0f);
    EXPECT_EQ(Ps().dofNearEnd, 0.0f);
    EXPECT_EQ(Ps().dofFarStart, 0.0f);
    EXPECT_EQ(Ps().dofFarEnd, 0.0f);
    EXPECT_EQ(Ps().dofFarBlur, 1.0f);
}

TEST_F(ScrView, DepthOfFieldRefusals)
{
    const std::vector<ScrCallCase> cases = {
        {"getentbynum(0) setdepthoffield(0, 1, 2, 3, 4);", "", "Incorrect number of parameters\n"},
        {"getentbynum(0) setdepthoffield(-1, 1, 2, 3, 4, 0);", "", "near start must be >= 0"},
        {"getentbynum(0) setdepthoffield(0, -1, 2, 3, 4, 0);", "", "near end must be >= 0"},
        {"getentbynum(0) setdepthoffield(0, 1, -2, 3, 4, 0);", "", "far start must be >= 0"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, -3, 4, 0);", "", "far end must be >= 0"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, 3, 3.9, 0);", "", "near blur should be between 4 and 10"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, 3, 10.5, 0);", "", "near blur should be between 4 and 10"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, 3, 5, 6);", "", "far blur should be >= 0 and <= near blur"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, 3, 5, -1);", "", "far blur should be >= 0 and <= near blur"},
        {"getentbynum(0) setdepthoffield(0, 50, 40, 500, 6, 2);", "",
         "far start must be >= near end, or far depth of field should be disabled with far start >= far end or far "
         "blur == 0"},
        {"getentbynum(0) setdepthoffield(makenan(), 1, 2, 3, 4, 0);", "", "near start must be >= 0"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, 3, makenan(), 0);", "", "near blur should be between 4 and 10"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, 3, 5, makenan());", "", "far blur should be >= 0 and <= near blur"},
        {"getentbynum(0) setviewmodeldepthoffield(-1, 8);", "", "start must be >= 0"},
        {"getentbynum(0) setviewmodeldepthoffield(0, makenan());", "", "end must be >= 0"},
        // Infinite distances pass the lower bounds but are no distance.
        {"getentbynum(0) setdepthoffield(makeinf(), 1, 2, 3, 4, 0);", "", "near start must be finite"},
        {"getentbynum(0) setdepthoffield(0, makeinf(), 2, 3, 4, 0);", "", "near end must be finite"},
        {"getentbynum(0) setdepthoffield(0, 1, makeinf(), 3, 4, 0);", "", "far start must be finite"},
        {"getentbynum(0) setdepthoffield(0, 1, 2, makeinf(), 4, 0);", "", "far end must be finite"},
        {"getentbynum(0) setviewmodeldepthoffield(makeinf(), 8);", "", "start must be finite"},
        {"getentbynum(0) setviewmodeldepthoffield(0, makeinf());", "", "end must be finite"},
    };
    StartWithPlayer(cases);
    Ps().dofNearBlur = 7.0f;
    RunTable(cases);
    EXPECT_EQ(Ps().dofNearBlur, 7.0f) << "a refused call stores nothing";
    EXPECT_EQ(Ps().dofNearEnd, 0.0f);
    EXPECT_EQ(Ps().dofViewmodelEnd, 0.0f);
}

TEST_F(ScrView, ViewKick)
{
    const std::vector<ScrCallCase> cases = {
        {"getentbynum(0) viewkick(10, (100, 20, 0));", "", ""},
        {"p = getentbynum(0); p.maxhealth = 30; p viewkick(1, (0, 0, 0));", "", ""},
        {"p = getentbynum(0); p.maxhealth = 100; p viewkick(2147483647, (0, 0, -8));", "", ""},
        {"getentbynum(0) viewkick(-5, (0, 0, 0));", "", "viewkick: damage -5 < 0\n"},
        // The amount is checked before the source is read.
        {"getentbynum(0) viewkick(-5, \"x\");", "", "viewkick: damage -5 < 0\n"},
        {"getentbynum(0) viewkick(5);", "", "USAGE: <player> viewkick <force 0-127> <source position>\n"},
        {"getentbynum(0) viewkick(5, (makeinf(), 0, 0));", "", "non-finite vector"},
        // Rounded to the nearest: 1 x 50 / 100 is a half, kept as 1.
        {"p = getentbynum(0); p.maxhealth = 50; p viewkick(1, (0, 0, 0));", "", ""},
        // A max health above 100 takes the amount past an int: it saturates.
        {"p = getentbynum(0); p.maxhealth = 200; p viewkick(2147483647, (0, 0, 0));", "", ""},
    };
    StartWithPlayer(cases);
    GameClient *client = g_entities[0].client;
    client->sess.maxHealth = 100;
    Expect(0, cases[0]);
    EXPECT_EQ(client->damageBlood, 10);
    EXPECT_EQ(client->damageFrom[0], -100.0f);
    EXPECT_EQ(client->damageFrom[1], -20.0f);
    Expect(1, cases[1]);
    EXPECT_EQ(client->damageBlood, 0);
    // The force is not limited: the amount saturates.
    Expect(2, cases[2]);
    EXPECT_EQ(client->damageBlood, 2147483647);
    EXPECT_EQ(client->damageFrom[2], 8.0f);
    client->damageBlood = 7;
    for (size_t i = 3; i < 7; ++i)
        Expect(i, cases[i]);
    EXPECT_EQ(client->damageBlood, 7) << "a refused kick leaves the pending amount";
    Expect(7, cases[7]);
    EXPECT_EQ(client->damageBlood, 1);
    Expect(8, cases[8]);
    EXPECT_EQ(client->damageBlood, 2147483647);
    // The end of the frame turns the largest amount into a kick without overflow.
    client->damageBlood = 2147483647;
    GameHarness_Frame(&harness);
    EXPECT_EQ(client->ps.damageCount, 127);
}
} // namespace
