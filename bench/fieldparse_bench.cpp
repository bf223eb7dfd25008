// The field-table parser on weapon-sized definitions: a 500-row table over a
// 10 KB text, 128 files a batch (a level's weapons), the indexed parse against
// the per-row scan in the same run. Both must fill byte-identical records;
// the counters give the batch time of each and their ratio (goal: >= 10x, a
// batch <= 50 ms).
#include "tests/support/engine_env.h"
#include "universal/com_fieldparse.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int ROWS = 500;
constexpr int FILES = 128;
constexpr int SLOT_SIZE = 64; // every field gets a slot large enough for a 64-byte string

struct Definitions
{
    std::vector<std::string> names;
    std::vector<FieldParseRow> rows;
    std::vector<std::string> texts;
};

const Definitions &TheDefinitions()
{
    static const Definitions defs = [] {
        Definitions d;
        static const int kTypes[] = {FIELD_TYPE_INT, FIELD_TYPE_FLOAT, FIELD_TYPE_MILLISECONDS, FIELD_TYPE_BOOL,
                                     FIELD_TYPE_STRING_64};
        d.names.reserve(ROWS);
        for (int i = 0; i < ROWS; i++)
            d.names.push_back("weaponKey" + std::to_string(i) + (i % 3 ? "Time" : "Scale"));
        for (int i = 0; i < ROWS; i++)
            d.rows.push_back({d.names[i].c_str(), i * SLOT_SIZE, kTypes[i % 5]});
        // Each file names most keys, in its own order, with a few unknown ones,
        // and is padded to 10 KB with a long text value.
        for (int f = 0; f < FILES; f++)
        {
            std::string text;
            for (int k = 0; k < ROWS; k++)
            {
                const int i = (k * 7 + f * 13) % ROWS;
                if ((i + f) % 10 == 0)
                    continue;
                char value[32];
                snprintf(value, sizeof(value), "%d.%03d", (i * 31 + f) % 97, (i * 17) % 1000);
                text += "\\" + d.names[i] + "\\" + value;
                if (k % 50 == 0)
                    text += "\\unknownKey" + std::to_string(k) + "\\1";
            }
            if (text.size() + 13 < 10 * 1024)
                text += "\\description\\" + std::string(10 * 1024 - text.size() - 13, 'd');
            d.texts.push_back(text);
        }
        return d;
    }();
    return defs;
}

double ParseBatchMs(bool indexed, std::vector<char> *records)
{
    const Definitions &d = TheDefinitions();
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < FILES; f++)
    {
        char *record = records->data() + static_cast<size_t>(f) * ROWS * SLOT_SIZE;
        const bool ok = indexed ? Info_ParseFieldTable(record, d.rows.data(), ROWS, d.texts[f].c_str(), 0, nullptr, nullptr)
                                : Info_ParseFieldTableByScan(record, d.rows.data(), ROWS, d.texts[f].c_str(), 0,
                                                             nullptr, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FieldTableIndexedVsScan(benchmark::State &state)
{
    EngineEnv_StartCommonServices();
    std::vector<char> indexedRecords(static_cast<size_t>(FILES) * ROWS * SLOT_SIZE);
    std::vector<char> scannedRecords(indexedRecords.size());
    double indexedMs = 0, scanMs = 0;
    for (auto _ : state)
    {
        memset(indexedRecords.data(), 0, indexedRecords.size());
        memset(scannedRecords.data(), 0, scannedRecords.size());
        indexedMs += ParseBatchMs(true, &indexedRecords);
        scanMs += ParseBatchMs(false, &scannedRecords);
        if (memcmp(indexedRecords.data(), scannedRecords.data(), indexedRecords.size()) != 0)
        {
            state.SkipWithError("the indexed parse and the per-row scan filled different records");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["indexed_ms_per_128_files"] = indexedMs / n;
    state.counters["scan_ms_per_128_files"] = scanMs / n;
    state.counters["speedup"] = indexedMs > 0 ? scanMs / indexedMs : 0;
    state.counters["text_bytes"] = static_cast<double>(TheDefinitions().texts[0].size());
    EngineEnv_StopCommonServices();
}
BENCHMARK(BM_FieldTableIndexedVsScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
