// The animations of the game's entities over their model instances: the
// weight pass of each frame, the time pass with notetrack notifies, and the
// developer dump of one entity's tree ("g_dumpAnims").
#include "server_game/g_entity_anim.h"

#include "animation/dobj.h"
#include "server_game/g_local.h"
#include "server_game/g_main.h"
#include "universal/com_print.h"

namespace
{

DObj *AnimatedInstance(gentity *entity)
{
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(entity));
    return obj && obj->tree && obj->tree->anims && obj->tree->root ? obj : nullptr;
}

} // namespace

void G_UpdateEntityAnimWeights(gentity *entity, float seconds)
{
    if (DObj *obj = AnimatedInstance(entity))
    {
        const XAnimSyncTime sync = {0.0f, 0};
        XAnim_UpdateWeights(obj, obj->tree->root, &sync, seconds, true, nullptr);
    }
}

bool G_AdvanceEntityAnimWithNotifies(gentity *entity, float seconds)
{
    DObj *obj = AnimatedInstance(entity);
    return obj && XAnim_AdvanceTimeWithNotifies(obj, seconds);
}

void G_DumpEntityAnims()
{
    const int number = g_dumpAnims ? g_dumpAnims->current.integer : -1;
    if (number < 0 || number >= MAX_GENTITIES)
        return;
    const DObj *obj = Com_LookupServerDObj(number);
    if (!obj)
        return;
    static char text[16384];
    XAnim_DisplayTree(obj, text, sizeof(text), "server:\n");
    Com_PrintChannel(CON_CHANNEL_ANIM, "%s", text);
}
