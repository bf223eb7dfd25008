// The server's services over the game entities' model instances: model
// loading for the game, bone lookup by name, bounds from the instance's
// radius, and the developer print of an instance.
#include "server/sv_local.h"

#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

XModel *SV_LoadXModelByName(const char *name)
{
    if (Dvar_ReadBoolByName("useFastFile"))
        return XModel_GetAsset(name);
    return XModel_Register(name, SV_AllocXModelMemory);
}

int SV_EntityHasModelInstance(const SvSharedEntity *ent)
{
    return Com_LookupServerDObj(ent->s.number) != nullptr;
}

int SV_EntityBoneIndex(const SvSharedEntity *ent, ScrStringId boneName)
{
    const DObj *obj = Com_LookupServerDObj(ent->s.number);
    if (!obj)
        return -1;
    // The cache byte starts beyond every bone, so the lookup searches.
    uint8_t bone = 254;
    if (!DObj_FindBoneCached(obj, boneName, &bone))
        return -1;
    return bone;
}

void SV_EntityModelBounds(const SvSharedEntity *ent, float *mins, float *maxs)
{
    const DObj *obj = Com_LookupServerDObj(ent->s.number);
    if (!obj)
    {
        // No instance: an empty box, and a word to the developer.
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "SV_EntityModelBounds: entity %i has no model instance\n",
                            ent->s.number);
        for (int i = 0; i < 3; i++)
            mins[i] = maxs[i] = 0.0f;
        return;
    }
    const float r = obj->radius;
    for (int i = 0; i < 3; i++)
    {
        mins[i] = -r;
        maxs[i] = r;
    }
}

void SV_PrintEntityModel(const SvSharedEntity *ent)
{
    if (!Dvar_ReadIntByName("developer"))
        return;
    const DObj *obj = Com_LookupServerDObj(ent->s.number);
    if (!obj)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "no model.\n");
        return;
    }
    DObj_Dump(obj);
}
