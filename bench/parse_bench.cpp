// Tokens per second of the text parser on a 1 MB configuration text, in the
// space-delimited and the C-style modes.
#include "universal/com_parse.h"

#include "universal/threads.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

// Built by the static's initialiser on the first call and then kept, so both modes parse the same
// bytes and building the text costs later runs nothing.
const std::string &ConfigText()
{
    static const std::string text = [] {
        std::string out;
        int i = 0;
        // The size is tested before a pair of lines is added, so the text ends a little past 1 MiB
        // and on a whole line.
        while (out.size() < 1024 * 1024)
        {
            out += "seta r_setting" + std::to_string(i) + " \"" + std::to_string(i * 0.5) + "\" // comment\n";
            out += "bind KEY" + std::to_string(i % 97) + " \"+attack; wait 2\"\n";
            i++;
        }
        return out;
    }();
    return text;
}

void RunParse(benchmark::State &state, bool cStyle)
{
    Sys_InitMainThread();
    const std::string &text = ConfigText();
    long tokens = 0;
    for (auto _ : state)
    {
        Com_BeginParseSession("bench");
        if (cStyle)
            Com_ParseSetCStyleTokens();
        const char *p = text.c_str();
        for (;;)
        {
            // The end of the text shows as a null p, not as an empty token, so p is tested before
            // the token is counted. Reading moves p, which is why it is set again on each pass.
            const char *token = Com_ReadToken(&p);
            if (!p)
                break;
            benchmark::DoNotOptimize(token);
            tokens++;
        }
        Com_EndParseSession();
    }
    state.SetItemsProcessed(tokens);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ParseSpaceDelimited(benchmark::State &state)
{
    RunParse(state, false);
}
BENCHMARK(BM_ParseSpaceDelimited);

void BM_ParseCStyle(benchmark::State &state)
{
    RunParse(state, true);
}
BENCHMARK(BM_ParseCStyle);

} // namespace
