// Unwraps an arbitrary stats file: the checks refuse it or accept it, and
// never read outside the 8,476 bytes; a file they accept has its stats read.
// The byte past the file picks the mode: bit 0 the expected sub-folder ("a"
// or none); bit 1 takes the bytes as the plain file and wraps it first, so
// that the digest matches and the stats reader sees the fuzzer's bytes.
#include "universal/com_stats.h"

#include "tests/support/engine_env.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The whole file and its mode byte fit one input: libFuzzer's default
// maximum length (4,096 bytes) would never reach the stats.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static std::string maxLen = "-max_len=" + std::to_string(STATS_FILE_SIZE + 1);
    args.assign(*argv, *argv + *argc);
    for (char *arg : args)
    {
        if (!strncmp(arg, "-max_len=", 9))
            return 0;
    }
    args.insert(args.begin() + 1, maxLen.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EngineEnv_StartFuzzing();
    static uint8_t file[STATS_FILE_SIZE];
    memset(file, 0, sizeof(file));
    memcpy(file, data, size < sizeof(file) ? size : sizeof(file));
    const int mode = size > sizeof(file) ? data[sizeof(file)] : 0;
    EngineEnv_FuzzGuarded([&] {
        if (mode & 2)
            Stats_EncodeFile(file);
        if (Stats_DecodeFile(file, (mode & 1) ? "a" : ""))
            Stats_AdoptBuffer(file + STATS_FILE_STATS_OFFSET);
    });
    return 0;
}
