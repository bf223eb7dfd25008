// The client's skeleton memory as this build has it: the memory and its
// generations; the frame that begins each generation comes with the client.
#include "client/cl_skel.h"

#include "animation/dobj.h"
#include "universal/com_print.h"

alignas(16) static uint8_t s_skelBuffer[CL_SKEL_MEMORY_SIZE];
static DObjSkelMemory s_skelMemory = {s_skelBuffer, CL_SKEL_MEMORY_SIZE, 0, 1};
static int s_warnedGeneration;

void CL_BeginSkeletonFrame()
{
    DObjSkel_NextGeneration(&s_skelMemory);
}

int CL_PrepareSkeletonForBones(const PartMask *needed, DObj *obj)
{
    bool exhausted;
    const int result = DObjSkel_Prepare(&s_skelMemory, obj, needed, &exhausted);
    if (exhausted && s_warnedGeneration != s_skelMemory.generation)
    {
        s_warnedGeneration = s_skelMemory.generation;
        Com_PrintWarningChannel(CON_CHANNEL_CLIENT,
                                "WARNING: CL_SKEL_MEMORY_SIZE exceeded - not calculating skeleton\n");
    }
    return result;
}

int CL_PrepareSkeletonForBone(int bone, DObj *obj)
{
    PartMask needed;
    return PartMask_OfBone(bone, &needed) ? CL_PrepareSkeletonForBones(&needed, obj) : 1;
}
