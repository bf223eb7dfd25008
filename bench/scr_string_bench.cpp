// Script string table: interning a text already present (a hit), interning and
// releasing a new text (a miss: block, entry and chain work), and lookups.
#include "script/scr_string.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// A table about as full as a loaded level keeps it.
constexpr int RESIDENT_STRINGS = 12000;

std::vector<std::string> MakeTexts(const char *prefix, int count)
{
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        texts.push_back(std::string(prefix) + std::to_string(i) + "_tag");
    return texts;
}

const std::vector<std::string> &Resident()
{
    static const std::vector<std::string> texts = [] {
        Scr_InitStrings();
        std::vector<std::string> made = MakeTexts("resident_", RESIDENT_STRINGS);
        for (const std::string &t : made)
            Scr_InternString(t.c_str(), SCR_STRING_USER_SCRIPT, static_cast<int>(t.size()) + 1);
        return made;
    }();
    return texts;
}
} // namespace

static void BM_InternHit(benchmark::State &state)
{
    const std::vector<std::string> &texts = Resident();
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string &t = texts[i++ % texts.size()];
        // User bit already held: no count change, the string stays as it was.
        benchmark::DoNotOptimize(Scr_InternString(t.c_str(), SCR_STRING_USER_SCRIPT, static_cast<int>(t.size()) + 1));
    }
}
BENCHMARK(BM_InternHit);

static void BM_InternMissAndRelease(benchmark::State &state)
{
    Resident();
    const std::vector<std::string> fresh = MakeTexts("fresh_", 4096);
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string &t = fresh[i++ % fresh.size()];
        const ScrStringId id = Scr_InternString(t.c_str(), 0, static_cast<int>(t.size()) + 1);
        Scr_ReleaseString(id);
    }
}
BENCHMARK(BM_InternMissAndRelease);

static void BM_FindStringIdHit(benchmark::State &state)
{
    const std::vector<std::string> &texts = Resident();
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string &t = texts[i++ % texts.size()];
        benchmark::DoNotOptimize(Scr_FindStringId(t.c_str(), static_cast<int>(t.size()) + 1));
    }
}
BENCHMARK(BM_FindStringIdHit);

static void BM_FindStringIdMiss(benchmark::State &state)
{
    Resident();
    const std::vector<std::string> absent = MakeTexts("absent_", 4096);
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string &t = absent[i++ % absent.size()];
        benchmark::DoNotOptimize(Scr_FindStringId(t.c_str(), static_cast<int>(t.size()) + 1));
    }
}
BENCHMARK(BM_FindStringIdMiss);
