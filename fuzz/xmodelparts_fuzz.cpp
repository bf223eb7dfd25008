// XModel_LoadParts from arbitrary "xmodelparts" bytes: loads or fails with
// its message; a loaded skeleton's parents all lie below their bones.
#include "animation/xmodel.h"
#include "tests/support/xfile_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    XFileFuzz_Run("xmodelparts/fuzz", data, size, [] {
        XModelParts *parts = XModel_LoadParts("fuzz", XModel_AllocHunk);
        if (!parts)
            return;
        for (int i = 0; i < parts->numBones - parts->numRootBones; ++i)
        {
            if (parts->parentList[i] == 0 || parts->parentList[i] > parts->numRootBones + i)
                abort();
        }
    });
    return 0;
}
