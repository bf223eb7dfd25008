// Effects and dynamic entities: effect definitions, running effects and their
// particles, impact marks and the breakable dynamic entities of a map. This
// header is the effects' face to the common services.
#pragma once

#include "universal/com_shared.h"

struct FxEffectDef;

// The effect of that name, loaded on first use; null when effects are not
// available (a dedicated server).
const FxEffectDef *FX_RegisterEffect(const char *name);
// The level clear drops every running effect and mark.
void FX_KillAllEffects();
