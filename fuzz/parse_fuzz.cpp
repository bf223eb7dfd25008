// Reads every token of arbitrary text in each parser mode, with the line
// readers, brace skipping and comment stripping.
#include "tests/support/engine_env.h"
#include "universal/com_parse.h"

#include "universal/com_error.h"
#include "universal/threads.h"

#include <cstdint>
#include <string>

static int FuzzOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int mode = data[0] % 8;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str(); // the parser reads zero-terminated text

    Com_ResetParseSessions();
    Com_BeginParseSession("fuzz");
    if (mode & 1)
        Com_ParseSetCStyleTokens();
    if (mode & 2)
        Com_ParseSetKeepQuotes();
    if (mode & 4)
        Com_ParseSetCommaSeparated();
    Com_ParseSetSignedNumbers();

    const char *p = text.c_str();
    for (int guard = 0; guard < 1 << 20; guard++)
    {
        const char *token = guard % 3 ? Com_ReadToken(&p) : Com_ReadTokenOnLine(&p);
        if (!p)
            break;
        if (!token[0] && guard % 3 == 0)
            Com_SkipToLineEnd(&p);
    }
    p = text.c_str();
    Com_SkipBraceBlock(&p, 1);

    std::string copy = text;
    Com_StripComments(copy.data());
    Com_EndParseSession();
    return 0;
}

// Every call runs under the test environment's error frame with its clock.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EngineEnv_StartFuzzing();
    EngineEnv_FuzzGuarded([&] { FuzzOneInput(data, size); });
    return 0;
}
