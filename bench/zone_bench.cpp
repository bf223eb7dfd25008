// Zone load throughput, on two zones loaded and unloaded in turn:
//  - "raw": 20 MB, mostly large raw-file data plus a few thousand localized
//    texts and string-table cells;
//  - "records": about 3 MB in some 7 000 records holding 110 000 pointer
//    fields (localized texts, string tables of 2 000 cells, 1 000 small raw
//    files), where the record walk rather than inflate dominates.
// Each is measured beside a plain zlib inflate and a plain ISA-L inflate of
// the same file read the same way. The "ratio" counter is zlib inflate time /
// load time: 1 means the load costs no more than zlib inflating its bytes;
// "isal_ratio" is ISA-L inflate time / load time, the limit the load can reach.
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
#include <isa-l/igzip_lib.h>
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
struct BenchZone
{
    const char *name;
    std::string path;
    size_t inflatedSize;
};

BenchZone s_zones[2] = {{"bench_raw", {}, 0}, {"bench_records", {}, 0}};
std::string s_root;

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

std::vector<ZwText> TableCells(int count, int table)
{
    std::vector<ZwText> cells;
    cells.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        cells.push_back({"t" + std::to_string(table) + "c" + std::to_string(i)});
    return cells;
}

std::string RawZone()
{
    constexpr int RAW_FILES = 80, RAW_FILE_SIZE = 256 * 1024, LOCALIZED = 3000, TABLE_CELLS = 2000;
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
    w.StringTable("bench/table.csv", 20, TABLE_CELLS / 20, TableCells(TABLE_CELLS, 0));
    s_zones[0].inflatedSize = 44 + w.list.size() + w.stream.size();
    return w.Finish();
}

std::string RecordsZone()
{
    constexpr int LOCALIZED = 5000, RAW_FILES = 1000, TABLES = 49, TABLE_CELLS = 2000;
    std::vector<ZwAsset> assets;
    for (int i = 0; i < LOCALIZED; ++i)
        assets.push_back({ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS});
    for (int i = 0; i < RAW_FILES; ++i)
        assets.push_back({ASSET_TYPE_RAWFILE, ZW_FOLLOWS});
    for (int i = 0; i < TABLES; ++i)
        assets.push_back({ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS});
    ZoneWriter w;
    w.Begin({}, assets);
    for (int i = 0; i < LOCALIZED; ++i)
        w.Localize({"Localized text number " + std::to_string(i)}, {"BENCH_RECORD_KEY_" + std::to_string(i)});
    for (int i = 0; i < RAW_FILES; ++i)
    {
        const int size = 512 + (i * 37) % 1536;
        w.RawFile("bench/small" + std::to_string(i) + ".cfg", BenchText(static_cast<size_t>(size), i), size);
    }
    for (int i = 0; i < TABLES; ++i)
        w.StringTable("bench/table" + std::to_string(i) + ".csv", 10, TABLE_CELLS / 10, TableCells(TABLE_CELLS, i));
    s_zones[1].inflatedSize = 44 + w.list.size() + w.stream.size();
    return w.Finish();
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

    s_root = (std::filesystem::temp_directory_path() / ("zone_bench_" + std::to_string(getpid()))).string();
    const std::string bytes[2] = {RawZone(), RecordsZone()};
    for (int i = 0; i < 2; ++i)
    {
        s_zones[i].path = s_root + "/zone/english/" + s_zones[i].name + ".ff";
        ZoneTest_WriteFile(s_zones[i].path, bytes[i]);
    }
    DB_SetZoneRootFolder(s_root.c_str());
    std::atexit([] { std::filesystem::remove_all(s_root); });
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeZoneLoad(const BenchZone &zone)
{
    const auto start = std::chrono::steady_clock::now();
    if (!Com_Guarded([&] { DB_LoadZone(zone.name, 4); }))
        abort();
    const double seconds = Seconds(start);
    DB_UnloadAllZones();
    return seconds;
}

// The file read in 256 KB chunks, the body inflated into one buffer by the
// inflater given (a callback that takes input and reports stream end).
template <typename Feed> double TimeChunkedInflate(const BenchZone &zone, Feed feed)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(zone.path.c_str(), O_RDONLY);
    std::vector<uint8_t> chunk(0x40000);
    off_t offset = 0;
    bool first = true;
    for (;;)
    {
        const ssize_t n = pread(fd, chunk.data(), chunk.size(), offset);
        if (n <= 0)
            break;
        offset += n;
        const size_t skip = first ? 12 : 0;
        first = false;
        if (feed(chunk.data() + skip, static_cast<uint32_t>(static_cast<size_t>(n) - skip)))
            break;
    }
    close(fd);
    return Seconds(start);
}

double TimeZlibInflate(const BenchZone &zone, std::vector<uint8_t> &out)
{
    z_stream zs{};
    inflateInit2(&zs, 15);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const double seconds = TimeChunkedInflate(zone, [&](uint8_t *in, uint32_t size) {
        zs.next_in = in;
        zs.avail_in = size;
        return inflate(&zs, Z_NO_FLUSH) == Z_STREAM_END;
    });
    inflateEnd(&zs);
    return seconds;
}

double TimeIsalInflate(const BenchZone &zone, std::vector<uint8_t> &out)
{
    static inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB;
    state.next_out = out.data();
    state.avail_out = static_cast<uint32_t>(out.size());
    return TimeChunkedInflate(zone, [&](uint8_t *in, uint32_t size) {
        state.next_in = in;
        state.avail_in = size;
        return isal_inflate(&state) != ISAL_DECOMP_OK || state.block_state == ISAL_BLOCK_FINISH;
    });
}
} // namespace

static void BM_ZoneLoad(benchmark::State &state)
{
    BenchSetUp();
    const BenchZone &zone = s_zones[state.range(0)];
    for (auto _ : state)
        state.SetIterationTime(TimeZoneLoad(zone));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(zone.inflatedSize));
    state.SetLabel(zone.name);
}
BENCHMARK(BM_ZoneLoad)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A plain inflate of a zone's file alone, by the inflater given.
static void InflateAlone(benchmark::State &state, double (*inflateZone)(const BenchZone &, std::vector<uint8_t> &))
{
    BenchSetUp();
    const BenchZone &zone = s_zones[state.range(0)];
    std::vector<uint8_t> out(zone.inflatedSize + 1024);
    for (auto _ : state)
        state.SetIterationTime(inflateZone(zone, out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(zone.inflatedSize));
    state.SetLabel(zone.name);
}
BENCHMARK_CAPTURE(InflateAlone, zlib, TimeZlibInflate)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InflateAlone, isal, TimeIsalInflate)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// All three in the same run, alternating (goal: ratio >= 1 on both zones).
static void BM_ZoneLoadRatio(benchmark::State &state)
{
    BenchSetUp();
    const BenchZone &zone = s_zones[state.range(0)];
    std::vector<uint8_t> out(zone.inflatedSize + 1024);
    double load = 0, zlib = 0, isal = 0;
    for (auto _ : state)
    {
        const double l = TimeZoneLoad(zone);
        zlib += TimeZlibInflate(zone, out);
        isal += TimeIsalInflate(zone, out);
        load += l;
        state.SetIterationTime(l);
    }
    state.counters["ratio"] = load > 0 ? zlib / load : 0;
    state.counters["isal_ratio"] = load > 0 ? isal / load : 0;
    state.SetLabel(zone.name);
}
BENCHMARK(BM_ZoneLoadRatio)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
