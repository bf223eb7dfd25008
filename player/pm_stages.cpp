// The later stages of the move step in their least form: the view bob and
// the player animation scripts. The move step and the weapon step call each
// of them in its fixed place; the modules that own them replace these bodies
// as they land. Until then each does only what
// the move needs:
//   - view bob: none;
//   - animation: no script plays anything, no condition is kept; no client
//     has a turn record.
#include "player/pm_local.h"

// ---------------------------------------------------------------------------
// View bob and the animation script as the weapon step drives it

void PM_UpdateAnimConditions(PlayerMoveContext *) {}
void PM_WeaponAnimScriptEvent(PlayerState *, int, bool) {}
void PM_SetWeaponPositionCondition(PlayerState *, bool) {}
void PM_SetWeaponClassConditions(PlayerState *, int, int) {}
float BG_GetVerticalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }
float BG_GetHorizontalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }

// ---------------------------------------------------------------------------
// Player animation scripts

int BG_PlayMoveTypeAnim(PlayerState *, int, bool)
{
    return -1;
}

int BG_TriggerAnimEvent(int, PlayerState *, bool)
{
    return -1;
}

void BG_SetAnimConditionBit(int, int, int) {}

void BG_PlayMantleLegsAnim(PlayerState *, int) {}

int BG_AnimationDuration(int)
{
    return 0;
}

AnimClientTurn *BG_GetAnimClientTurn(int)
{
    return nullptr;
}

int BG_AnimSideTime()
{
    return 0;
}
