// The later stages of the move step in their least form: mantle, aiming,
// weapons, the player animation scripts and the weapon and shellshock
// lookups. The move step calls each of them in its fixed place; the modules
// that own them replace these bodies as they land. Until then each does only
// what the move needs:
//   - mantle: none starts; a running one ends at once;
//   - weapons, aiming, view bob: nothing; no weapon definition scales the
//     movement, blocks prone or shortens a sprint; no shock slows it;
//   - animation: no script plays anything; no client has a turn record.
#include "player/pm_local.h"

// ---------------------------------------------------------------------------
// Weapons and shellshock

static const PmWeaponTraits s_noWeaponTraits = {false, false, 0.0f, 0.0f, false, 1.0f};

const PmWeaponTraits *PM_ActiveWeaponTraits(const PlayerState *)
{
    return &s_noWeaponTraits;
}

int BG_ActiveWeaponClipAmmo(const PlayerState *ps)
{
    const int weapon = (ps->weapFlags & 0x2) ? ps->offHandIndex : ps->weapon;
    if (weapon <= 0 || weapon >= MAX_PS_WEAPONS)
        return 0;
    return ps->ammoclip[weapon];
}

bool BG_ShellShockSlowsMovement(int)
{
    return false;
}

void PM_UpdateAnimConditions(PlayerMoveContext *) {}
void PM_UpdateAimSpread(PlayerMoveContext *, PlayerMoveLocal *) {}
void PM_UpdateAiming(PlayerMoveContext *, PlayerMoveLocal *) {}
void PM_UpdateAimFraction(PlayerMoveContext *, PlayerMoveLocal *) {}
void PM_ResetWeaponStateForSights(PlayerMoveContext *) {}
void PM_RunWeapons(PlayerMoveContext *, PlayerMoveLocal *) {}
void PM_ToggleNightVision(PlayerMoveContext *) {}
float BG_GetVerticalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }
float BG_GetHorizontalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }

// ---------------------------------------------------------------------------
// Mantle

void PM_CheckMantle(PlayerMoveContext *, PlayerMoveLocal *) {}

void PM_RunMantle(PlayerMoveContext *pm, PlayerMoveLocal *)
{
    // Without the mantle's animation data a mantle has nowhere to go: end it,
    // so that a player is never held in place.
    pm->ps->pm_flags &= ~PMF_MANTLE;
}

void PM_CapMantleYaw(PlayerState *) {}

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
