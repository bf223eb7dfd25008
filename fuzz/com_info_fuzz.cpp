// Info strings from untrusted text (user info, server info, definition
// records): reading, setting and removing keys must stay inside the buffers
// whatever the bytes.
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_string.h"
#include "win32/sys_clock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Input: key, 0, value, 0, info text (each part may be missing).
    static char info[MAX_INFO_STRING];
    static char big[BIG_INFO_STRING];
    char key[256] = {};
    char value[MAX_INFO_STRING] = {};
    size_t pos = 0;
    size_t n = 0;
    while (pos < size && data[pos] && n < sizeof(key) - 1)
        key[n++] = static_cast<char>(data[pos++]);
    while (pos < size && data[pos])
        ++pos;
    ++pos;
    n = 0;
    while (pos < size && data[pos] && n < sizeof(value) - 1)
        value[n++] = static_cast<char>(data[pos++]);
    while (pos < size && data[pos])
        ++pos;
    ++pos;
    const size_t rest = pos < size ? size - pos : 0;
    const size_t infoLen = rest < sizeof(info) - 1 ? rest : sizeof(info) - 1;
    memcpy(info, data + (size - rest), infoLen);
    info[infoLen] = 0;
    memcpy(big, info, infoLen + 1);

    EngineEnv_StartFuzzing();
    const bool ok = EngineEnv_FuzzGuarded([&] {
        Info_ValueForKey(info, key);
        const char *cursor = info;
        char k[64], v[64];
        for (int i = 0; i < 64 && *cursor; ++i)
            Info_ReadPair(&cursor, k, sizeof(k), v, sizeof(v));
        Info_SetValueForKey(info, key, value);
        Info_RemoveKey(info, key);
        Info_SetValueForKeyLarge(big, key, value);
        Info_RemoveKey_Big(big, key);
        Str_MatchPatternNoCase(key, value);
        Path_MatchWildcard(key, value);
    });
    // Every text here is within its limit, so no error may unwind.
    if (!ok)
        __builtin_trap();
    return 0;
}
