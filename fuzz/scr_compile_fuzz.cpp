// Compiles arbitrary bytes as a game script file through a whole loading
// pass. Every outcome is loaded code or a compile error; the first byte
// chooses whether developer scripts are on (for the first input: the harness
// keeps the switch it started with). The code is not run: a script may loop
// for ever, and the fuzzer's clock does not move.
#include "script/scr_compiler.h"
#include "tests/support/scr_harness.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (size == 0)
        return 0;
    if (!ready)
        ScrHarness_Start((data[0] & 1) != 0);
    ready = true;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    ScrHarness_WriteScript("fuzz", text);
    std::string error;
    ScrHarness_Load("fuzz", &error);
    ScrHarness_Release();
    return 0;
}
