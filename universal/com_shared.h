// Small definitions every module of the program uses: format checking,
// array counts and the build identity.
#pragma once

#include <cstddef>
#include <cstdint>

#define PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

template <typename T, size_t N>
constexpr int ARRAY_COUNT(const T (&)[N])
{
    return static_cast<int>(N);
}

// Build identity printed in the banner and held by "version".
#define GAME_PRODUCT "Vlm4 MP"
#define GAME_VERSION "1.7"
#define GAME_PLATFORM "linux-x86_64"
#define GAME_BUILD_DATE "Jun 18 2008"
#define GAME_BUILD_NUMBER "568"
#define GAME_BUILD_STAMP "nightly Wed Jun 18 2008 04:48:38PM"
