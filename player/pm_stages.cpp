// The later stages of the move step in their least form: the view bob and
// the playback side of the player animation (the legs-turn record and the
// side's animation time). The move step calls each of them in its fixed
// place; the modules that own them replace these bodies as they land. Until
// then each does only what the move needs:
//   - view bob: none;
//   - animation playback: no client has a turn record, the side's time is 0.
#include "player/pm_local.h"

float BG_GetVerticalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }
float BG_GetHorizontalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }

AnimClientTurn *BG_GetAnimClientTurn(int)
{
    return nullptr;
}

int BG_AnimSideTime()
{
    return 0;
}
