// The float graph reader from arbitrary text: every input fills the record
// or raises a drop error; no knot beyond the 32 is written and no parse
// session stays open.
#include "universal/com_graph.h"

#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_parse.h"
#include "win32/sys_clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        started = true;
    }
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    GraphFloat graph{};
    Sys_AdvanceTestClock(1000); // errors far apart: each one is an ordinary drop
    if (!Com_Guarded([&] { GraphFloat_ParseBuffer(&graph, text.c_str(), "fuzz.graph"); }))
        Com_RecoverFromError();
    if (Com_ParseSessionDepth() != 0)
        __builtin_trap();
    return 0;
}
