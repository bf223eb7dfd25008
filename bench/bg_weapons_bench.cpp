// Weapons at map start: 128 weapon files (127 weapons and the default) read,
// parsed through the weapon field table and registered, beside a bare token
// scan of the same files read the same way. Counters: the registration's
// batch time (goal: <= 50 ms), the scan's, and their ratio.
#include "database/fs.h"
#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/com_memory.h"
#include "universal/com_parse.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

// One less than MAX_WEAPONS, since the default weapon takes the remaining place.
// BG_GetNumWeapons() must equal this number after a batch, or the batch counts as failed.
constexpr int WEAPONS = MAX_WEAPONS - 1;

// Turns each key list into an array of strings, so a key added to one of the lists enters the
// generated files without an edit here.
#define BENCH_KEY_NAME(name) #name,
const char *const kFloatKeys[] = {WEAPON_FLOAT_KEYS(BENCH_KEY_NAME)};
const char *const kMsecKeys[] = {WEAPON_MSEC_KEYS(BENCH_KEY_NAME)};
const char *const kIntKeys[] = {WEAPON_INT_KEYS(BENCH_KEY_NAME)};
#undef BENCH_KEY_NAME

// A weapon file about the size of a real one: every number key set.
WeaponTestFile BenchWeapon(int i)
{
    const std::string name = "bench" + std::to_string(i) + "_mp";
    WeaponFileKeys keys;
    // keys.size() is read before the push, so it is the new key's position and neighbouring keys
    // get different values. For i = 3 the first key is 21 % 97, written "21.25", and the second
    // "22.25".
    for (const char *key : kFloatKeys)
        keys.push_back({key, std::to_string((i * 7 + static_cast<int>(keys.size())) % 97) + ".25"});
    // The remainder is offset by 100 so that three digits follow the point: values run from
    // "0.100" to "0.899".
    for (const char *key : kMsecKeys)
        keys.push_back({key, "0." + std::to_string(100 + (i + static_cast<int>(keys.size())) % 800)});
    // The final + 1 keeps these values between 1 and 200, never zero.
    for (const char *key : kIntKeys)
        keys.push_back({key, std::to_string((i + static_cast<int>(keys.size())) % 200 + 1)});
    keys.push_back({"hipSpreadMax", "8"});
    keys.push_back({"sharedAmmoCap", "0"});
    return WeaponFile_Rifle(name, keys);
}

// Must build the same names as BenchWeapon, because registration finds the files by them.
std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (int i = 0; i < WEAPONS; i++)
        names.push_back("bench" + std::to_string(i) + "_mp");
    return names;
}

// Clears the hunk before the clock starts, so each batch registers from nothing and the clearing
// is not timed. Returns -1 when the weapon count is wrong, which the caller tells apart from a
// time by its sign.
double RegisterBatchMs(const std::vector<std::string> &names)
{
    Hunk_ClearAll();
    const auto t0 = std::chrono::steady_clock::now();
    WeaponTest_Register(names);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (BG_GetNumWeapons() != WEAPONS)
        return -1.0;
    return ms;
}

// Adds to *tokens without resetting it, so the caller gets a sum over all batches and divides by
// the iteration count.
double TokenScanBatchMs(const std::vector<std::string> &names, long *tokens)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> all = names;
    // Registration reads the default weapon too, so the scan needs it to cover the same 128 files.
    all.push_back("defaultweapon_mp");
    Com_BeginParseSession("bench");
    for (const std::string &name : all)
    {
        void *buffer = nullptr;
        if (FS_ReadFile(("weapons/mp/" + name).c_str(), &buffer) < 0)
            continue;
        const char *text = static_cast<const char *>(buffer);
        // Com_ReadToken advances text itself; an empty token ends the file.
        for (const char *token = Com_ReadToken(&text); token[0]; token = Com_ReadToken(&text))
            ++*tokens;
        FS_ReleaseFileBuffer(buffer);
    }
    Com_EndParseSession();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_WeaponRegistryAtMapStart(benchmark::State &state)
{
    EngineEnv_StartCommonServices();
    Hunk_SetupSized(64 * 1024 * 1024);
    BG_RegisterSharedDvars();
    std::vector<WeaponTestFile> files;
    for (int i = 0; i < WEAPONS; i++)
        files.push_back(BenchWeapon(i));
    WeaponTest_StartFileSystem(files);
    EngineEnv_StartPrintCollect();
    const std::vector<std::string> names = Names();
    double registerMs = 0, scanMs = 0;
    long tokens = 0;
    for (auto _ : state)
    {
        const double ms = RegisterBatchMs(names);
        if (ms < 0)
        {
            state.SkipWithError("not every weapon registered");
            break;
        }
        registerMs += ms;
        scanMs += TokenScanBatchMs(names, &tokens);
        // Drops what the batch printed, so collected text does not pile up over the iterations.
        EngineEnv_ClearPrinted();
    }
    EngineEnv_StopPrintCollect();
    const double n = static_cast<double>(state.iterations());
    state.counters["register_ms_per_128_files"] = registerMs / n;
    state.counters["token_scan_ms_per_128_files"] = scanMs / n;
    state.counters["ratio"] = scanMs > 0 ? registerMs / scanMs : 0;
    state.counters["tokens_per_batch"] = static_cast<double>(tokens) / n;
    Hunk_Shutdown();
    EngineEnv_StopCommonServices();
}
BENCHMARK(BM_WeaponRegistryAtMapStart)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
