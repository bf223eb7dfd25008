// String-table lookups from scripts: tablelookup on a table of 1000 rows
// and 10 columns in a fast file, called from a compiled script loop on the
// sample room, beside a plain reverse scan of the same cells in C++. Two
// cases: a key found half-way up (row 500 of the scan from the last row)
// and a key that no row holds (every row compared). Counters:
// "lookup_ns" and "floor_ns" per lookup, "ratio" (goal <= 1.2) and
// "ms_per_1000" (goal <= 1).
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/stringtable.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int TABLE_ROWS = 1000;
constexpr int TABLE_COLUMNS = 10;
constexpr int LOOKUPS_PER_RUN = 1000;
constexpr int RETURN_COLUMN = 9;
const char *const TABLE_NAME = "mp/bench_table.csv";

GameHarness s_harness;
ScrFunctionHandle s_loop;
const StringTable *s_table;

// Column 0 holds the row number as text, as rank tables key their rows;
// the other cells "r<row>c<column>".
std::vector<ZwText> TableCells()
{
    std::vector<ZwText> cells;
    for (int row = 0; row < TABLE_ROWS; ++row)
    {
        cells.push_back({std::to_string(row)});
        for (int column = 1; column < TABLE_COLUMNS; ++column)
            cells.push_back({"r" + std::to_string(row) + "c" + std::to_string(column)});
    }
    return cells;
}

void LoadTable()
{
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}});
    w.StringTable(TABLE_NAME, TABLE_COLUMNS, TABLE_ROWS, TableCells());
    const std::string zone = w.Finish();
    DB_SetLinkNow(true);
    if (!Com_Guarded([&] {
            DB_LoadZoneFromMemory("bench_table", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
        }))
    {
        fprintf(stderr, "%s\n", Com_ErrorMessage());
        abort();
    }
    s_table = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, TABLE_NAME).stringTable;
    com_useFastFile = Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
}

void StartLevel()
{
    if (s_loop)
        return;
    const std::string source = "main()\n{\ngame[\"loop\"] = ::loop;\n}\n\nloop(n, key)\n{\n"
                               "for (i = 0; i < n; i++)\ntablelookup(\"" +
                               std::string(TABLE_NAME) + "\", 0, key, " + std::to_string(RETURN_COLUMN) + ");\n}\n";
    GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", source}, {"maps/mp/gametypes/war.gsc", source}});
    std::string error;
    if (!GameHarness_StartRoom(&s_harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    LoadTable();
    s_loop = GameHarness_GameFunction("loop");
    if (!s_loop || !s_table)
    {
        fprintf(stderr, "no loop or table: %s\n", GameHarness_LastScriptError().c_str());
        abort();
    }
}

// The floor: the cell of the return column in the last row whose key
// column equals the key without case (a table may hold null cells).
const char *ReverseScan(const char *key)
{
    for (int row = TABLE_ROWS - 1; row >= 0; --row)
    {
        const char *const *cells = s_table->values + row * TABLE_COLUMNS;
        if (cells[0] && !I_CompareNoCase(cells[0], key))
            return cells[RETURN_COLUMN];
    }
    return "";
}

// The floor must find what the built-in's lookup finds.
bool FloorAgrees(const char *key)
{
    return !strcmp(ReverseScan(key), StringTable_LookupByColumn(s_table, 0, key, RETURN_COLUMN));
}

void BM_TableLookup(benchmark::State &state, const char *key)
{
    StartLevel();
    if (!FloorAgrees(key))
    {
        state.SkipWithError("the floor finds another cell");
        return;
    }
    double scriptNs = 0.0;
    double floorNs = 0.0;
    long lookups = 0;
    for (auto _ : state)
    {
        const auto a = Clock::now();
        Scr_PushResultString(key);
        Scr_PushResultInt(LOOKUPS_PER_RUN);
        // Self is the world; the loop does not use it.
        Scr_ReleaseObjectRef(Scr_RunEntityThread(s_loop, Scr_EntityRef(SCR_CLASS_ENTITY, ENTITYNUM_WORLD), 2));
        const auto b = Clock::now();
        for (int n = 0; n < LOOKUPS_PER_RUN; ++n)
        {
            const char *cell = ReverseScan(key);
            benchmark::DoNotOptimize(cell);
        }
        const auto c = Clock::now();
        scriptNs += std::chrono::duration<double, std::nano>(b - a).count();
        floorNs += std::chrono::duration<double, std::nano>(c - b).count();
        lookups += LOOKUPS_PER_RUN;
    }
    state.counters["lookup_ns"] = scriptNs / lookups;
    state.counters["floor_ns"] = floorNs / lookups;
    state.counters["ratio"] = scriptNs / floorNs;
    state.counters["ms_per_1000"] = scriptNs / lookups * 1000.0 / 1e6;
    const std::string error = GameHarness_LastScriptError();
    if (!error.empty())
        state.SkipWithError(error.c_str());
}
BENCHMARK_CAPTURE(BM_TableLookup, found, "500")->Iterations(200);
BENCHMARK_CAPTURE(BM_TableLookup, not_found, "none")->Iterations(200);
} // namespace
