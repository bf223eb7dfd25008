// Per-frame skeleton memory: the bump range each side hands to the instances
// whose skeletons it computes.
#include "animation/dobj.h"

// Matrices are handed out in steps of this many bytes.
constexpr int DOBJ_SKEL_MEMORY_STEP = 16;

void DObjSkel_InitMemory(DObjSkelMemory *memory, void *base, int size)
{
    memory->base = static_cast<uint8_t *>(base);
    memory->size = size;
    memory->used = 0;
    memory->generation = 1;
}

void DObjSkel_NextGeneration(DObjSkelMemory *memory)
{
    memory->used = 0;
    // Counted in unsigned arithmetic: after its largest value the number
    // wraps on through the negatives instead of overflowing.
    memory->generation = static_cast<int>(static_cast<uint32_t>(memory->generation) + 1u);
    if (memory->generation == 0)
        memory->generation = 1;
}

static bool DObjSkel_Complete(const DObj *obj, const PartMask *needed)
{
    for (int w = 0; w < 4; ++w)
    {
        if (needed->words[w] & ~obj->skel.modelPartBits.words[w])
            return false;
    }
    return true;
}

int DObjSkel_Prepare(DObjSkelMemory *memory, DObj *obj, const PartMask *needed, bool *exhausted)
{
    *exhausted = false;
    if (obj->skel.timeStamp == memory->generation && obj->skel.mat)
        return DObjSkel_Complete(obj, needed) ? 1 : 0;
    const int bytes = obj->numBones * static_cast<int>(sizeof(BoneMatrix));
    if (bytes > memory->size - memory->used)
    {
        *exhausted = true;
        return 1;
    }
    DObj_ClearSkeleton(obj);
    obj->skel.mat = reinterpret_cast<BoneMatrix *>(memory->base + memory->used);
    memory->used += (bytes + DOBJ_SKEL_MEMORY_STEP - 1) & ~(DOBJ_SKEL_MEMORY_STEP - 1);
    obj->skel.timeStamp = memory->generation;
    return 0;
}

bool PartMask_OfBone(int bone, PartMask *out)
{
    *out = PartMask{};
    if (bone < 0 || bone >= DOBJ_MAX_BONES)
        return false;
    PartMask_Set(*out, bone);
    return true;
}
