// The parts of hosting this build does not have yet, each with the least
// behaviour the slots, messages and frame rely on, replaced when its own
// module lands:
// - the pending game frame of a listen server (no client side exists yet);
// - the level-running mark of the script built-ins;
// - the perk table of the shared player logic.
#include "server/sv_local.h"

#include <cstring>

void SV_RunPendingGameFrame() {}

bool SV_HasPendingGameFrame()
{
    return false;
}

void SV_ClearLevelRunning() {}

// ---------------------------------------------------------------------------
// Services of other subsystems

int BG_GetPerkIndex(const char *name)
{
    static const char *const perks[PERK_COUNT] = {
        "specialty_gpsjammer",       "specialty_bulletaccuracy",  "specialty_fastreload",
        "specialty_rof",             "specialty_holdbreath",      "specialty_bulletpenetration",
        "specialty_grenadepulldeath", "specialty_pistoldeath",    "specialty_quieter",
        "specialty_parabolic",       "specialty_longersprint",    "specialty_detectexplosive",
        "specialty_explosivedamage", "specialty_exposeenemy",     "specialty_bulletdamage",
        "specialty_extraammo",       "specialty_twoprimaries",    "specialty_armorvest",
        "specialty_fraggrenade",     "specialty_specialgrenade",
    };
    for (int i = 0; i < PERK_COUNT; i++)
        if (!strcmp(perks[i], name))
            return i;
    return PERK_COUNT;
}
