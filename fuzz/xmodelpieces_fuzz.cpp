// XModel_LoadPieces from arbitrary "xmodelpieces" bytes: loads (every piece
// with a model, the default one at worst) or fails with its message.
#include "animation/xmodel.h"
#include "tests/support/xfile_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    XFileFuzz_Run("xmodelpieces/fuzz", data, size, [] {
        XModelPieces *pieces = XModel_LoadPieces("fuzz");
        for (int i = 0; pieces && i < pieces->numpieces; ++i)
        {
            if (!pieces->pieces[i].model)
                abort();
        }
    });
    return 0;
}
