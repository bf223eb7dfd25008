// Sprint: a timed state of the move that starts on the sprint button while
// running forward, lasts until its time runs out or something interrupts it,
// and recharges one millisecond per millisecond of rest. Its length depends on
// the weapon in hand and on a perk. Also the perk names.
#include "player/pm_local.h"

#include "universal/com_string.h"

#include <cmath>

namespace
{

// sprintStartMaxLength travels in 14 bits.
constexpr float SPRINT_MAX_MSEC = 16383.0f;
// Buttons that keep a sprint from starting, and those that end one (the
// second adds prone and crouch).
constexpr int SPRINT_START_BLOCK_BUTTONS = 0xc435;
constexpr int SPRINT_STOP_BUTTONS = 0xc735;

const char *const s_perkNames[PERK_COUNT] = {
    "specialty_gpsjammer",       "specialty_bulletaccuracy",  "specialty_fastreload",
    "specialty_rof",             "specialty_holdbreath",      "specialty_bulletpenetration",
    "specialty_grenadepulldeath", "specialty_pistoldeath",    "specialty_quieter",
    "specialty_parabolic",       "specialty_longersprint",    "specialty_detectexplosive",
    "specialty_explosivedamage", "specialty_exposeenemy",     "specialty_bulletdamage",
    "specialty_extraammo",       "specialty_twoprimaries",    "specialty_armorvest",
    "specialty_fraggrenade",     "specialty_specialgrenade",
};
static_assert(ARRAY_COUNT(s_perkNames) == PERK_COUNT, "one name per perk");

bool InWeaponStates(int state, int first, int last)
{
    return state >= first && state <= last;
}

bool SprintStartForbidden(const PlayerMoveContext *pm)
{
    const PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    if (ps->pm_flags & (PMF_MANTLE | PMF_LADDER | PMF_SIGHT_AIMING | PMF_SHELLSHOCKED))
        return true;
    if (cmd->moveForward <= bgDvars.player_sprintForwardMinimum->current.integer)
        return true;
    if ((cmd->buttons & SPRINT_START_BLOCK_BUTTONS) || ps->leanf != 0.0f)
        return true;
    // Mid-jump before the landing slowdown a sprint may start whatever the weapon does.
    if ((ps->pm_flags & PMF_JUMPING) && ps->pm_time == 0)
        return false;
    return InWeaponStates(ps->weaponstate, 12, 20);
}

bool SprintMustStop(const PlayerMoveContext *pm)
{
    const PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    if (ps->pm_flags & (PMF_LADDER | PMF_SIGHT_AIMING | PMF_SHELLSHOCKED))
        return true;
    if (cmd->moveForward <= bgDvars.player_sprintForwardMinimum->current.integer)
        return true;
    if ((cmd->buttons & SPRINT_STOP_BUTTONS) || ps->leanf != 0.0f)
        return true;
    const int state = ps->weaponstate;
    return InWeaponStates(state, 12, 20) || state == 25 || state == 26;
}

void EndSprint(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    SprintState *sprint = &ps->sprintState;
    sprint->sprintDelay = 0;
    sprint->lastSprintEnd = pm->cmd.serverTime;
    ps->pm_flags &= ~PMF_SPRINTING;
    if (pm->cmd.buttons & BUTTON_SPRINT)
        sprint->sprintButtonUpRequired = 1;
}

void EndRunningSprint(PlayerMoveContext *pm)
{
    if (pm->ps->pm_flags & PMF_SPRINTING)
        EndSprint(pm);
}

// Crouched and prone players need room to stand before they can sprint.
bool RoomToStand(PlayerMoveContext *pm)
{
    const Vec3 mins = {-15.0f, -15.0f, 0.0f};
    const Vec3 maxs = {15.0f, 15.0f, 70.0f};
    TraceResult trace;
    PM_TraceWithSide(pm, &trace, pm->ps->origin, mins, maxs, pm->ps->origin, pm->ps->clientNum,
                     pm->contentsMask & ~CONTENTS_BODY);
    return !trace.startSolid;
}

int ClampSprint(int64_t left, int max)
{
    return static_cast<int>(left < 0 ? 0 : left > max ? max : left);
}

} // namespace

int BG_GetPerkIndex(const char *name)
{
    if (!name)
        return PERK_COUNT;
    for (int i = 0; i < PERK_COUNT; i++)
    {
        if (I_CompareNoCase(name, s_perkNames[i]) == 0)
            return i;
    }
    return PERK_COUNT;
}

int BG_GetMaxSprintTime(const PlayerState *ps)
{
    float msec = PM_ActiveWeaponTraits(ps)->sprintDurationScale * bgDvars.player_sprintTime->current.value * 1000.0f;
    if (BG_HasPerk(ps->perks, PERK_LONGERSPRINT))
        msec *= bgDvars.perk_sprintMultiplier->current.value;
    // Capped before the conversion: a large scale or multiplier would not fit an int.
    if (!(msec > 0.0f))
        return 0;
    return static_cast<int>(Float_Min(msec, SPRINT_MAX_MSEC));
}

int PM_GetSprintLeftAtTime(const PlayerState *ps, int atTime)
{
    const int max = BG_GetMaxSprintTime(ps);
    const SprintState *sprint = &ps->sprintState;
    if (sprint->lastSprintStart == 0)
        return max;
    const int64_t end = static_cast<int64_t>(sprint->lastSprintStart) + sprint->sprintStartMaxLength;
    if (ps->pm_flags & PMF_SPRINTING)
        return ClampSprint(end - atTime, max);
    int64_t left = end - sprint->lastSprintEnd + (static_cast<int64_t>(atTime) - sprint->lastSprintEnd);
    if (sprint->sprintDelay)
        left -= static_cast<int64_t>(bgDvars.player_sprintRechargePause->current.value * 1000.0f);
    return ClampSprint(left, max);
}

int PM_GetSprintLeft(const PlayerState *ps)
{
    const SprintState *sprint = &ps->sprintState;
    const int64_t left =
        static_cast<int64_t>(sprint->lastSprintStart) + sprint->sprintStartMaxLength - sprint->lastSprintEnd;
    return ClampSprint(left, BG_GetMaxSprintTime(ps));
}

void PM_StepSprintState(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    SprintState *sprint = &ps->sprintState;
    const UserCmd *cmd = &pm->cmd;
    const bool button = (cmd->buttons & BUTTON_SPRINT) != 0;
    if (sprint->sprintButtonUpRequired && !button)
        sprint->sprintButtonUpRequired = 0;
    if ((ps->pm_type != PM_NORMAL && ps->pm_type != PM_FROZEN) || BG_GetMaxSprintTime(ps) <= 0)
    {
        EndRunningSprint(pm);
        return;
    }

    const int64_t now = cmd->serverTime;
    if (ps->pm_flags & PMF_SPRINTING)
    {
        if (now - sprint->lastSprintStart >= sprint->sprintStartMaxLength)
        {
            EndSprint(pm);
            sprint->sprintDelay = 1; // ran out: the recharge pause applies
        }
        else if (SprintMustStop(pm))
            EndSprint(pm);
        else if (button && !(pm->previousCmd.buttons & BUTTON_SPRINT))
            EndSprint(pm); // pressed again; it stays held, so it must be let go first
        return;
    }

    const float pauseMsec = bgDvars.player_sprintRechargePause->current.value * 1000.0f;
    if (sprint->sprintDelay && static_cast<float>(now - sprint->lastSprintEnd) <= pauseMsec)
        return;
    if (!button || (ps->pm_flags & PMF_NO_SPRINT) || sprint->sprintButtonUpRequired)
        return;
    if (SprintStartForbidden(pm))
        return;
    if ((ps->pm_flags & (PMF_PRONE | PMF_DUCKED)) && !RoomToStand(pm))
        return;
    const int left = PM_GetSprintLeftAtTime(ps, cmd->serverTime);
    if (static_cast<float>(left) > bgDvars.player_sprintMinTime->current.value * 1000.0f)
    {
        sprint->sprintStartMaxLength = left;
        sprint->lastSprintStart = cmd->serverTime;
        ps->pm_flags |= PMF_SPRINTING;
    }
}
