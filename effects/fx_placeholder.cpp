// Effects as this build has them: no effect definition can be loaded (a
// dedicated server draws nothing), so lookups give none.
#include "effects/fx.h"

const FxEffectDef *FX_RegisterEffect(const char *)
{
    return nullptr;
}

void FX_KillAllEffects() {}
