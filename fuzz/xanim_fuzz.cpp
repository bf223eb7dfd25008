// XAnimLoadFile from arbitrary "xanim" bytes: every input loads or fails with
// its message; nothing reads out of bounds. A loaded animation's streams are
// walked to their counts, and it has its track index.
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "tests/support/xfile_writer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    XFileFuzz_Run("xanim/fuzz", data, size, [] {
        XAnim *anim = XAnimLoadFile("fuzz", XModel_AllocHunk);
        if (!anim)
            return;
        // The loader's streams always hold what their counts say: every
        // animation with bones gets the track index the skeleton code reads.
        if (anim->numBones && !anim->trackIndex)
            __builtin_trap();
        unsigned sum = 0;
        for (int i = 0; i < anim->dataByteCount; ++i)
            sum += anim->dataByte[i];
        for (int i = 0; i < anim->dataShortCount; ++i)
            sum += static_cast<unsigned>(anim->dataShort[i]);
        for (unsigned i = 0; i < anim->randomDataShortCount; ++i)
            sum += static_cast<unsigned>(anim->randomDataShort[i]);
        for (unsigned i = 0; i < anim->indexCount; ++i)
            sum += anim->indices[i];
        for (int i = 0; i < anim->notifyCount; ++i)
            sum += anim->notify[i].name;
        (void)sum;
        // The loader's caller owns the names it interned (registration hands
        // them to the hunk's named-data release).
        XAnim_ReleaseStrings(anim);
    });
    return 0;
}
