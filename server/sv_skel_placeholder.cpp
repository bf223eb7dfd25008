// The server's skeleton memory as this build has it: the memory and its
// generations; the game frame that begins each frame comes with the server.
#include "server/sv_skel.h"

#include "animation/dobj.h"
#include "universal/com_print.h"

alignas(16) static uint8_t s_skelBuffer[SV_SKEL_MEMORY_SIZE];
static DObjSkelMemory s_skelMemory = {s_skelBuffer, SV_SKEL_MEMORY_SIZE, 0, 1};

void SV_BeginSkeletonFrame()
{
    DObjSkel_NextGeneration(&s_skelMemory);
}

int SV_PrepareSkeletonForBones(const PartMask *needed, DObj *obj)
{
    bool exhausted;
    const int result = DObjSkel_Prepare(&s_skelMemory, obj, needed, &exhausted);
    if (exhausted)
    {
        // The new generation makes everything handed out so far stale, so the
        // message comes once per generation.
        Com_PrintChannel(CON_CHANNEL_SERVER, "WARNING: SV_SKEL_MEMORY_SIZE exceeded\n");
        DObjSkel_NextGeneration(&s_skelMemory);
    }
    return result;
}

int SV_PrepareSkeletonForBone(int bone, DObj *obj)
{
    PartMask needed;
    return PartMask_OfBone(bone, &needed) ? SV_PrepareSkeletonForBones(&needed, obj) : 1;
}
