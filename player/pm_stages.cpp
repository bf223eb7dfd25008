// The view bob of the move step in its least form (none); the module that
// owns it replaces these bodies when it lands.
#include "player/pm_local.h"

float BG_GetVerticalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }
float BG_GetHorizontalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }
