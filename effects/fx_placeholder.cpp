// Effects as this build has them: no effect definition can be loaded (a
// dedicated server draws nothing), so lookups give none. The map's dynamic
// entities are counted and held to their limit, but no definition is made
// (their models, effects, pieces and physics presets belong to the effects
// and physics code): the block stays empty.
#include "effects/fx.h"

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "universal/com_error.h"
#include "universal/com_parse.h"
#include "universal/com_string.h"

#include <cstring>

namespace
{
void DynEnt_NoteClassname(const char *key, const char *value, void *context)
{
    if (!I_CompareNoCase(key, "classname"))
        *static_cast<bool *>(context) =
            !I_CompareNoCase(value, "dyn_brushmodel") || !I_CompareNoCase(value, "dyn_model");
}
} // namespace

void DynEnt_LoadEntities()
{
    cm.dynEnts = CollisionDynEntBlock{};
    int length = 0;
    const char *text = static_cast<const char *>(Com_BspLumpBytes(LUMP_ENTITIES, &length));
    if (!text || !memchr(text, 0, static_cast<size_t>(length)))
        return;
    Com_BeginParseSession("DynEnt_LoadEntities");
    int count = 0;
    bool isDynEnt = false;
    const char *cursor = text;
    while (Com_ReadEntityBlock(&cursor, DynEnt_NoteClassname, &isDynEnt))
    {
        count += isDynEnt;
        isDynEnt = false;
    }
    Com_EndParseSession();
    if (count > MAX_DYN_ENTITIES)
        Com_Error(ERR_DROP, "\x15" "Found [%d] Dyn Entities, Max is [%d]\n", count, MAX_DYN_ENTITIES);
}

const FxEffectDef *FX_RegisterEffect(const char *)
{
    return nullptr;
}

void FX_KillAllEffects() {}
