// Unwraps an arbitrary stats file: the checks refuse it or accept it, and
// never read outside the 8,476 bytes.
#include "universal/com_stats.h"

#include "tests/support/engine_env.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        EngineEnv_StartCommonServices();
        return true;
    }();
    (void)ready;
    static uint8_t file[STATS_FILE_SIZE];
    memset(file, 0, sizeof(file));
    memcpy(file, data, size < sizeof(file) ? size : sizeof(file));
    // A byte past the file picks the expected sub-folder.
    Stats_DecodeFile(file, size > sizeof(file) && (data[sizeof(file)] & 1) ? "a" : "");
    return 0;
}
