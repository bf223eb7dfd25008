// The part of hosting this build does not have yet, with the least
// behaviour the slots, messages and frame rely on, replaced when its own
// module lands: the pending game frame of a listen server (no client side
// exists yet).
#include "server/sv_local.h"

void SV_RunPendingGameFrame() {}

bool SV_HasPendingGameFrame()
{
    return false;
}
