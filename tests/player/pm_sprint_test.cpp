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

// One sprint step from a standing player running forward with the sprint
// button held (and held in the previous command), changed by a row.
struct SprintRow
{
    const char *what;
    void (*change)(PlayerState *ps, UserCmd *cmd);
    bool sprinting; // after the step
};

bool SprintAfterOneStep(const SprintRow &row, bool alreadySprinting)
{
    PlayerState ps = PlayerMoveTest::Standing(PM_LANE_OPEN);
    PlayerMoveContext pm = PlayerMoveTest::Context(&ps);
    pm.cmd = PlayerMoveTest::Cmd(ps.commandTime + 50, 127, 0, BUTTON_SPRINT);
    pm.previousCmd = pm.cmd;
    if (alreadySprinting)
    {
        ps.pm_flags |= PMF_SPRINTING;
        ps.sprintState.lastSprintStart = pm.cmd.serverTime - 100;
        ps.sprintState.sprintStartMaxLength = 7000;
    }
    if (row.change)
        row.change(&ps, &pm.cmd);
    PM_StepSprintState(&pm);
    return (ps.pm_flags & PMF_SPRINTING) != 0;
}

TEST_F(PmSprint, WhatKeepsASprintFromStartingAndWhatEndsOne)
{
    const SprintRow startRows[] = {
        {"running forward", nullptr, true},
        {"push at the minimum", [](PlayerState *, UserCmd *c) { c->moveForward = 105; }, false},
        {"push above the minimum", [](PlayerState *, UserCmd *c) { c->moveForward = 106; }, true},
        {"attack", [](PlayerState *, UserCmd *c) { c->buttons |= BUTTON_ATTACK; }, false},
        {"jump", [](PlayerState *, UserCmd *c) { c->buttons |= BUTTON_JUMP; }, false},
        {"button 0x4", [](PlayerState *, UserCmd *c) { c->buttons |= 0x4; }, false},
        {"button 0x8000", [](PlayerState *, UserCmd *c) { c->buttons |= 0x8000; }, false},
        // Prone and crouch only end a sprint; they do not keep one from starting.
        {"crouch button", [](PlayerState *, UserCmd *c) { c->buttons |= BUTTON_CROUCH; }, true},
        {"leaning", [](PlayerState *p, UserCmd *) { p->leanf = 0.25f; }, false},
        {"ladder", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_LADDER; }, false},
        {"mantling", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_MANTLE; }, false},
        {"aiming", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_SIGHT_AIMING; }, false},
        {"shell-shocked", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_SHELLSHOCKED; }, false},
        {"scripts forbid", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_NO_SPRINT; }, false},
        {"button not yet released", [](PlayerState *p, UserCmd *) { p->sprintState.sprintButtonUpRequired = 1; },
         false},
        {"weapon state 12", [](PlayerState *p, UserCmd *) { p->weaponstate = 12; }, false},
        {"weapon state 20", [](PlayerState *p, UserCmd *) { p->weaponstate = 20; }, false},
        {"weapon state 21", [](PlayerState *p, UserCmd *) { p->weaponstate = 21; }, true},
        {"weapon state 12 mid-jump",
         [](PlayerState *p, UserCmd *) {
             p->weaponstate = 12;
             p->pm_flags |= PMF_JUMPING;
         },
         true},
        {"weapon state 12 in the landing slowdown",
         [](PlayerState *p, UserCmd *) {
             p->weaponstate = 12;
             p->pm_flags |= PMF_JUMPING;
             p->pm_time = 100;
         },
         false},
        {"frozen", [](PlayerState *p, UserCmd *) { p->pm_type = PM_FROZEN; }, true},
        {"last stand", [](PlayerState *p, UserCmd *) { p->pm_type = PM_LASTSTAND; }, false},
    };
    for (const SprintRow &row : startRows)
    {
        SCOPED_TRACE(std::string("start: ") + row.what);
        EXPECT_EQ(SprintAfterOneStep(row, false), row.sprinting);
    }

    const SprintRow stopRows[] = {
        {"running on", nullptr, true},
        {"push at the minimum", [](PlayerState *, UserCmd *c) { c->moveForward = 105; }, false},
        {"prone button", [](PlayerState *, UserCmd *c) { c->buttons |= BUTTON_PRONE; }, false},
        {"crouch button", [](PlayerState *, UserCmd *c) { c->buttons |= BUTTON_CROUCH; }, false},
        {"attack", [](PlayerState *, UserCmd *c) { c->buttons |= BUTTON_ATTACK; }, false},
        {"button 0x4000", [](PlayerState *, UserCmd *c) { c->buttons |= 0x4000; }, false},
        {"leaning", [](PlayerState *p, UserCmd *) { p->leanf = -0.25f; }, false},
        {"ladder", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_LADDER; }, false},
        {"aiming", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_SIGHT_AIMING; }, false},
        {"shell-shocked", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_SHELLSHOCKED; }, false},
        // A mantle does not end a running sprint.
        {"mantling", [](PlayerState *p, UserCmd *) { p->pm_flags |= PMF_MANTLE; }, true},
        {"weapon state 12", [](PlayerState *p, UserCmd *) { p->weaponstate = 12; }, false},
        {"weapon state 21", [](PlayerState *p, UserCmd *) { p->weaponstate = 21; }, true},
        {"weapon state 25", [](PlayerState *p, UserCmd *) { p->weaponstate = 25; }, false},
        {"weapon state 26", [](PlayerState *p, UserCmd *) { p->weaponstate = 26; }, false},
        {"spectator", [](PlayerState *p, UserCmd *) { p->pm_type = PM_SPECTATOR; }, false},
        {"no sprint time", [](PlayerState *, UserCmd *) { SetFloat("player_sprintTime", 0.0f); }, false},
    };
    for (const SprintRow &row : stopRows)
    {
        SCOPED_TRACE(std::string("stop: ") + row.what);
        EXPECT_EQ(SprintAfterOneStep(row, true), row.sprinting);
        SetFloat("player_sprintTime", 4.0f);
    }
}

TEST_F(PmSprint, AnInterruptedSprintKeepsWhatWasLeftAndRechargesWithoutPause)
{
    // Stopped by attack 2000 ms into a 7000 ms sprint with a recharge pause
    // of 1 s: the pause is only for a sprint that ran out, so 5000 ms are left
    // at once and one more comes back for each millisecond after.
    SetFloat("player_sprintRechargePause", 1.0f);
    PlayerState ps = Standing();
    PlayerMoveContext pm = Context(&ps);
    ps.pm_flags |= PMF_SPRINTING;
    ps.sprintState.lastSprintStart = 3000;
    ps.sprintState.sprintStartMaxLength = 7000;
    pm.cmd = Cmd(5000, 127, 0, BUTTON_SPRINT | BUTTON_ATTACK);
    pm.previousCmd = pm.cmd;
    PM_StepSprintState(&pm);
    ASSERT_FALSE(ps.pm_flags & PMF_SPRINTING);
    EXPECT_EQ(ps.sprintState.sprintDelay, 0);
    EXPECT_EQ(ps.sprintState.lastSprintEnd, 5000);
    EXPECT_EQ(ps.sprintState.sprintButtonUpRequired, 1);
    EXPECT_EQ(PM_GetSprintLeft(&ps), 5000);
    EXPECT_EQ(PM_GetSprintLeftAtTime(&ps, 5000), 5000);
    EXPECT_EQ(PM_GetSprintLeftAtTime(&ps, 6500), 6500);
    EXPECT_EQ(PM_GetSprintLeftAtTime(&ps, 9000), 7000);
    // While sprinting the time left counts down to 0 and never below.
    ps.pm_flags |= PMF_SPRINTING;
    EXPECT_EQ(PM_GetSprintLeftAtTime(&ps, 9000), 1000);
    EXPECT_EQ(PM_GetSprintLeftAtTime(&ps, 12000), 0);

    // Released, then pressed while the stick is full: the next sprint may
    // start at once with what has come back.
    ps.pm_flags &= ~PMF_SPRINTING;
    pm.previousCmd = Cmd(5050, 127);
    pm.cmd = Cmd(5100, 127, 0, BUTTON_SPRINT);
    ps.sprintState.sprintButtonUpRequired = 0;
    PM_StepSprintState(&pm);
    EXPECT_TRUE(ps.pm_flags & PMF_SPRINTING);
    EXPECT_EQ(ps.sprintState.sprintStartMaxLength, 5100);
}

} // namespace
