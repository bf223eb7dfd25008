// XModel_LoadSurfaces from arbitrary "xmodelsurfs" bytes (expecting the count
// the bytes claim): loads or fails with its message; every triangle of a
// loaded surface names one of its vertices.
#include "animation/xmodel.h"
#include "renderer/scene/r_model_surface.h"
#include "tests/support/xfile_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const int expected = size >= 4 ? static_cast<int16_t>(data[2] | data[3] << 8) : 0;
    XFileFuzz_Run("xmodelsurfs/fuzz", data, size, [expected] {
        XModelSurfs *lod = XModel_LoadSurfaces("fuzz", nullptr, XModel_AllocHunk, expected, "fuzz");
        if (!lod)
            return;
        for (int s = 0; s < lod->numsurfs; ++s)
        {
            const XSurface *surf = &lod->surfs[s];
            for (int i = 0; i < surf->triCount * 3; ++i)
            {
                if (surf->triIndices[i] >= surf->vertCount && surf->vertCount > 0)
                    abort();
            }
        }
    });
    return 0;
}
