// The entity method "delete", which the code script "codescripts/delete"
// runs on one-shot triggers.
#include "server_game/g_scr_builtins.h"

#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"

void ScrCmd_delete(uint32_t entref)
{
    if ((entref >> 16) != SCR_CLASS_ENTITY)
    {
        Scr_Error("not an entity");
        return;
    }
    const int number = static_cast<int>(entref & 0xFFFF);
    gentity *entity = &g_entities[number];
    if (entity->client)
    {
        Scr_Error("Cannot delete a client entity");
        return;
    }
    if (level.currentEntityThink == number)
    {
        Scr_Error("Cannot delete entity during its think");
        return;
    }
    // Every trace reports world hits as entity 1022.
    if (number == ENTITYNUM_WORLD)
    {
        Scr_Error("Cannot delete the world entity");
        return;
    }
    const int reuse = entity->reuseCount;
    Scr_NotifyEntityByNumber(number, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_DEATH), 0);
    // A waiter on "death" may have deleted it already.
    if (G_SameEntity(entity, reuse))
        G_ReleaseEntity(entity);
}
