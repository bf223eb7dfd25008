// Sprint and perks: the maximum by perk and its cap, a sprint's length, the
// recharge and its pause, stopping by a second press, the forced stand, the
// room a crouched player needs, and the perk names.
#include "tests/player/pm_test_fixture.h"

namespace
{

class PmSprint : public PlayerMoveTest
{
};

constexpr int RUN_SPRINT = BUTTON_SPRINT;

// Without a weapon in hand the "none" definition's scale of 1.75 applies:
// "player_sprintTime" 4 s makes 7000 ms.
TEST_F(PmSprint, MaximumByPerkCappedInFloat)
{
    PlayerState ps = Standing();
    EXPECT_EQ(BG_GetMaxSprintTime(&ps), 7000);
    ps.perks = 1 << PERK_LONGERSPRINT;
    EXPECT_EQ(BG_GetMaxSprintTime(&ps), 14000);
    SetFloat("perk_sprintMultiplier", 3.0e38f);
    EXPECT_EQ(BG_GetMaxSprintTime(&ps), 16383);
    SetFloat("perk_sprintMultiplier", 0.0f);
    EXPECT_EQ(BG_GetMaxSprintTime(&ps), 0);
}

TEST_F(PmSprint, ASprintLastsItsTimeThenRecharges)
{
    PlayerState ps = Standing(PM_LANE_OPEN, -900.0f);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 127, 0, RUN_SPRINT);
    ASSERT_TRUE(ps.pm_flags & PMF_SPRINTING);
    const int start = ps.sprintState.lastSprintStart;
    EXPECT_EQ(ps.sprintState.sprintStartMaxLength, 7000);
    float fastest = 0.0f;
    int sprintSteps = 0;
    for (int i = 0; i < 200 && (ps.pm_flags & PMF_SPRINTING); i++)
    {
        const int before = ps.eventSequence;
        Step(&pm, 50, 127, 0, RUN_SPRINT);
        fastest = Float_Max(fastest, ps.velocity[0]);
        for (const auto &e : EventsSince(ps, before))
        {
            // The step the sprint ends in already runs.
            if (ps.pm_flags & PMF_SPRINTING)
            {
                EXPECT_NE(e.first, EV_FOOTSTEP_RUN);
            }
            sprintSteps += e.first == EV_FOOTSTEP_SPRINT;
        }
    }
    EXPECT_GT(sprintSteps, 5);
    EXPECT_FALSE(ps.pm_flags & PMF_SPRINTING);
    EXPECT_EQ(ps.sprintState.lastSprintEnd - start, 7000);
    EXPECT_EQ(ps.sprintState.sprintDelay, 1);
    EXPECT_EQ(ps.sprintState.sprintButtonUpRequired, 1);
    EXPECT_NEAR(fastest, 190.0f * 1.5f, 1.0f);

    // Released and pressed again: nothing before more than the minimum (1000
    // ms) has come back.
    Step(&pm, 50, 127);
    const int end = ps.sprintState.lastSprintEnd;
    while (ps.commandTime < end + 1000)
    {
        Step(&pm, 50, 127, 0, RUN_SPRINT);
        EXPECT_FALSE(ps.pm_flags & PMF_SPRINTING) << ps.commandTime - end;
    }
    Step(&pm, 50, 127, 0, RUN_SPRINT);
    EXPECT_TRUE(ps.pm_flags & PMF_SPRINTING);
    EXPECT_EQ(ps.sprintState.sprintStartMaxLength, 1050);
}

// A sprint needs a forward push above the minimum; a full push (127 on the
// wire) sprints under a minimum of 126 and not under one of 127.
TEST_F(PmSprint, TheForwardPushMustExceedTheMinimum)
{
    for (const int minimum : {126, 127})
    {
        SCOPED_TRACE(minimum);
        Dvar_AssignInt(Dvar_LookupByName("player_sprintForwardMinimum"), minimum);
        PlayerState ps = Standing(PM_LANE_OPEN, -900.0f);
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50, 127, 0, RUN_SPRINT);
        EXPECT_EQ((ps.pm_flags & PMF_SPRINTING) != 0, minimum < 127);
    }
}

TEST_F(PmSprint, TheRechargePauseDelaysAndShortensTheNextSprint)
{
    SetFloat("player_sprintRechargePause", 1.0f);
    PlayerState ps = Standing();
    ps.sprintState.lastSprintStart = 1000 - 4000 - 500;
    ps.sprintState.sprintStartMaxLength = 4000;
    ps.sprintState.lastSprintEnd = 1000 - 500;
    ps.sprintState.sprintDelay = 1;
    EXPECT_EQ(PM_GetSprintLeftAtTime(&ps, 1000), 0);
    EXPECT_EQ(PM_GetSprintLeftAtTime(&ps, 3000), 1500);
    EXPECT_EQ(PM_GetSprintLeft(&ps), 0);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 127, 0, RUN_SPRINT);
    EXPECT_FALSE(ps.pm_flags & PMF_SPRINTING);
}

TEST_F(PmSprint, APressWhileSprintingStopsItUntilReleased)
{
    PlayerState ps = Standing(PM_LANE_OPEN, -900.0f);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 127, 0, RUN_SPRINT);
    Step(&pm, 50, 127);
    ASSERT_TRUE(ps.pm_flags & PMF_SPRINTING);
    Step(&pm, 50, 127, 0, RUN_SPRINT);
    EXPECT_FALSE(ps.pm_flags & PMF_SPRINTING);
    Step(&pm, 50, 127, 0, RUN_SPRINT);
    EXPECT_FALSE(ps.pm_flags & PMF_SPRINTING);
    Step(&pm, 50, 127);
    Step(&pm, 50, 127, 0, RUN_SPRINT);
    EXPECT_TRUE(ps.pm_flags & PMF_SPRINTING);

    // Pulling back ends it; so does jumping.
    Step(&pm, 50, 0, 0, RUN_SPRINT);
    EXPECT_FALSE(ps.pm_flags & PMF_SPRINTING);
}

TEST_F(PmSprint, SprintingStandsThePlayerUpWhenThereIsRoom)
{
    // Crouched on open ground: the sprint starts and forces standing, with an
    // event in every step (holding crouch would end it).
    PlayerState ps = Standing(PM_LANE_OPEN, -900.0f);
    ps.pm_flags = PMF_DUCKED;
    ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
    ps.viewHeightCurrent = 40.0f;
    PlayerMoveContext pm = Context(&ps);
    for (int i = 0; i < 6; i++)
    {
        const int before = ps.eventSequence;
        Step(&pm, 50, 127, 0, RUN_SPRINT);
        ASSERT_TRUE(ps.pm_flags & PMF_SPRINTING);
        bool forced = false;
        for (const auto &e : EventsSince(ps, before))
            forced = forced || e.first == EV_STANCE_FORCE_STAND;
        EXPECT_TRUE(forced) << "step " << i;
    }
    EXPECT_EQ(ps.viewHeightTarget, PM_VIEWHEIGHT_STAND);
    EXPECT_EQ(ps.viewHeightCurrent, 60.0f);

    // Under a ceiling at 60 there is no room to stand: no sprint.
    PlayerState low = Standing(PM_LANE_CEILING_60);
    low.pm_flags = PMF_DUCKED;
    low.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
    low.viewHeightCurrent = 40.0f;
    PlayerMoveContext pl = Context(&low);
    Step(&pl, 50, 127, 0, RUN_SPRINT);
    EXPECT_FALSE(low.pm_flags & PMF_SPRINTING);
}

TEST_F(PmSprint, PerkNames)
{
    EXPECT_EQ(BG_GetPerkIndex("SPECIALTY_ROF"), PERK_ROF);
    EXPECT_EQ(BG_GetPerkIndex("specialty_specialgrenade"), 19);
    EXPECT_EQ(BG_GetPerkIndex("specialty_nothing"), PERK_COUNT);
    EXPECT_EQ(BG_GetPerkIndex(""), PERK_COUNT);
    EXPECT_EQ(BG_GetPerkIndex(nullptr), PERK_COUNT);
    EXPECT_STREQ(Dvar_ReadStringByName("perk_grenadeDeath"), "frag_grenade_short_mp");
    EXPECT_EQ(Dvar_ReadFloatByName("perk_weapRateMultiplier"), 0.75f);
}

} // namespace
