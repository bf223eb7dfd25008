// The ban check of every "getchallenge" with a 10 000-line "ban.txt": the
// cached GUID set against the reference, reading and scanning the whole file
// for each request. Both answer the same; the ratio of their times per
// check is the figure (goal: the cache at least 100 times faster).
#include "database/fs.h"
#include "server/sv_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/sv_game_stub.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr int BAN_LINES = 10000;

std::string GuidOf(int i)
{
    char guid[33];
    snprintf(guid, sizeof(guid), "%032x", i * 2654435761u);
    return guid;
}

void Setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    Sys_UseTestClock(1000);
    SvTestEnv_Start(false);
    EngineEnv_StartFileSystem();
    std::string file;
    for (int i = 0; i < BAN_LINES; i++)
        file += GuidOf(i) + " Player" + std::to_string(i) + "\r\n";
    FS_WriteWholeFile("ban.txt", file.data(), static_cast<int>(file.size()));
}

// The literal path: the whole file read and its first tokens compared.
bool ReferenceIsBanned(const char *guid)
{
    void *buffer = nullptr;
    const int length = FS_ReadFile("ban.txt", &buffer);
    if (length < 0)
        return false;
    const char *text = static_cast<const char *>(buffer);
    bool banned = false;
    const size_t guidLength = strlen(guid);
    for (int at = 0; at < length && !banned;)
    {
        int end = at;
        while (end < length && text[end] != ' ' && text[end] != '\r' && text[end] != '\n')
            end++;
        banned = static_cast<size_t>(end - at) == guidLength && !memcmp(text + at, guid, guidLength);
        while (end < length && text[end] != '\n')
            end++;
        at = end + 1;
    }
    FS_ReleaseFileBuffer(buffer);
    return banned;
}

// Half the asked GUIDs are banned, half are not.
const std::string &AskedGuid(int i)
{
    static std::string guids[64];
    static bool made;
    if (!made)
    {
        made = true;
        for (int k = 0; k < 64; k++)
            guids[k] = (k & 1) ? GuidOf(k * 151) : GuidOf(BAN_LINES + k);
    }
    return guids[i & 63];
}

void BM_BanCheckCached(benchmark::State &state)
{
    Setup();
    int i = 0;
    int banned = 0;
    for (auto _ : state)
        banned += SV_IsGuidPermanentlyBanned(AskedGuid(i++).c_str()) ? 1 : 0;
    benchmark::DoNotOptimize(banned);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BanCheckCached);

void BM_BanCheckRereadReference(benchmark::State &state)
{
    Setup();
    int i = 0;
    int banned = 0;
    for (auto _ : state)
    {
        const std::string &guid = AskedGuid(i++);
        const bool reference = ReferenceIsBanned(guid.c_str());
        banned += reference ? 1 : 0;
        if (reference != SV_IsGuidPermanentlyBanned(guid.c_str()))
            state.SkipWithError("the cache and the file disagree");
    }
    benchmark::DoNotOptimize(banned);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BanCheckRereadReference);

} // namespace
