// Model instances of server entities take their bone matrices from the
// server's per-frame skeleton memory (sv_game.cpp): a record whose stamp is
// not the current generation is cleared and handed fresh matrices.
#include "server/sv_skel.h"

#include "animation/dobj.h"
#include "server/server.h"
#include "server/sv_game.h"

void SV_BeginSkeletonFrame()
{
    SV_StartSkeletonGeneration();
}

// A request never fails: memory that runs out starts a new generation (and
// the skeletons handed out before it become stale), so the caller always
// computes what it asked for.
int SV_PrepareSkeletonForBones(const PartMask *needed, DObj *obj)
{
    if (obj->skel.mat && obj->skel.timeStamp == static_cast<int>(SV_SkeletonGeneration()))
    {
        for (int w = 0; w < 4; ++w)
        {
            if (needed->words[w] & ~obj->skel.modelPartBits.words[w])
                return 0;
        }
        return 1;
    }
    void *matrices = SV_AllocSkeletonMemory(obj->numBones * static_cast<int>(sizeof(BoneMatrix)));
    DObj_ClearSkeleton(obj);
    obj->skel.mat = static_cast<BoneMatrix *>(matrices);
    obj->skel.timeStamp = static_cast<int>(SV_SkeletonGeneration());
    return 0;
}

int SV_PrepareSkeletonForBone(int bone, DObj *obj)
{
    PartMask needed;
    return PartMask_OfBone(bone, &needed) ? SV_PrepareSkeletonForBones(&needed, obj) : 1;
}
