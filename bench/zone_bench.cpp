// Zone load throughput: a 20 MB test zone (mostly raw-file data, plus a few
// thousand localized texts and string-table cells, each a record with
// pointers) loaded and unloaded, against a plain zlib inflate of the same
// file read the same way. The "ratio" counter (inflate time / load time) is
// the figure; 1 means the walk costs nothing beyond inflating.
#include "database/db_registry.h"
#include "database/db_zone.h"

#include "script/scr_string.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "universal/physicalmemory.h"
#include "universal/threads.h"
#include "win32/sys_critsect.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int RAW_FILES = 80;
constexpr int RAW_FILE_SIZE = 256 * 1024;
constexpr int LOCALIZED = 3000;
constexpr int TABLE_CELLS = 2000;

std::string s_root;
std::string s_path;
size_t s_inflatedSize;

// Text-like data: words from a small vocabulary, so that it compresses as
// scripts and configuration files do.
std::string BenchText(size_t size, uint32_t seed)
{
    static const char *const words[] = {"set", "bind", "level", "thread", "wait", "self", "origin", "angles",
                                        "notify", "endon", "if", "else", "for", "return", "true", "false",
                                        "weapon", "player", "team", "score", "0.5", "1", "128", "\n", "{", "}"};
    std::string out;
    out.reserve(size + 16);
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size)
    {
        x = x * 1664525u + 1013904223u;
        out += words[(x >> 24) % (sizeof(words) / sizeof(words[0]))];
        out += ' ';
    }
    out.resize(size);
    return out;
}

void BenchSetUp()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    Sys_InitCriticalSections();
    Sys_InitMainThread();
    Scr_InitStrings();
    Dvar_Init();
    PMem_Init();
    DB_ResetRegistry();
    DB_SetLinkNow(true);

    std::vector<ZwAsset> assets;
    for (int i = 0; i < RAW_FILES; ++i)
        assets.push_back({ASSET_TYPE_RAWFILE, ZW_FOLLOWS});
    for (int i = 0; i < LOCALIZED; ++i)
        assets.push_back({ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS});
    assets.push_back({ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS});
    ZoneWriter w;
    w.Begin({}, assets);
    for (int i = 0; i < RAW_FILES; ++i)
        w.RawFile("bench/raw" + std::to_string(i) + ".gsc", BenchText(RAW_FILE_SIZE, i), RAW_FILE_SIZE);
    for (int i = 0; i < LOCALIZED; ++i)
        w.Localize({"Localized text number " + std::to_string(i)}, {"BENCH_KEY_" + std::to_string(i)});
    std::vector<ZwText> cells;
    for (int i = 0; i < TABLE_CELLS; ++i)
        cells.push_back({"cell" + std::to_string(i)});
    w.StringTable("bench/table.csv", 20, TABLE_CELLS / 20, cells);
    s_inflatedSize = 44 + w.list.size() + w.stream.size();

    s_root = (std::filesystem::temp_directory_path() / ("zone_bench_" + std::to_string(getpid()))).string();
    s_path = s_root + "/zone/english/bench_zone.ff";
    ZoneTest_WriteFile(s_path, w.Finish());
    DB_SetZoneRootFolder(s_root.c_str());
    std::atexit([] { std::filesystem::remove_all(s_root); });
}

double TimeZoneLoad()
{
    const auto start = std::chrono::steady_clock::now();
    if (!Com_Guarded([] { DB_LoadZone("bench_zone", 4); }))
        abort();
    const auto end = std::chrono::steady_clock::now();
    DB_UnloadAllZones();
    return std::chrono::duration<double>(end - start).count();
}

// The same file read in 256 KB chunks and inflated into one buffer.
double TimePlainInflate(std::vector<uint8_t> &out)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(s_path.c_str(), O_RDONLY);
    std::vector<uint8_t> chunk(0x40000);
    z_stream zs{};
    inflateInit2(&zs, 15);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    off_t offset = 0;
    bool first = true;
    for (;;)
    {
        const ssize_t n = pread(fd, chunk.data(), chunk.size(), offset);
        if (n <= 0)
            break;
        offset += n;
        zs.next_in = chunk.data() + (first ? 12 : 0);
        zs.avail_in = static_cast<uInt>(n - (first ? 12 : 0));
        first = false;
        if (inflate(&zs, Z_NO_FLUSH) == Z_STREAM_END)
            break;
    }
    inflateEnd(&zs);
    close(fd);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}
} // namespace

static void BM_ZoneLoad(benchmark::State &state)
{
    BenchSetUp();
    for (auto _ : state)
        state.SetIterationTime(TimeZoneLoad());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_inflatedSize));
}
BENCHMARK(BM_ZoneLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_PlainInflate(benchmark::State &state)
{
    BenchSetUp();
    std::vector<uint8_t> out(s_inflatedSize + 1024);
    for (auto _ : state)
        state.SetIterationTime(TimePlainInflate(out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_inflatedSize));
}
BENCHMARK(BM_PlainInflate)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in the same run, alternating: ratio = inflate time / load time (goal >= 0.8).
static void BM_ZoneLoadRatio(benchmark::State &state)
{
    BenchSetUp();
    std::vector<uint8_t> out(s_inflatedSize + 1024);
    double load = 0, plain = 0;
    for (auto _ : state)
    {
        const double l = TimeZoneLoad();
        plain += TimePlainInflate(out);
        load += l;
        state.SetIterationTime(l);
    }
    state.counters["ratio"] = load > 0 ? plain / load : 0;
}
BENCHMARK(BM_ZoneLoadRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
