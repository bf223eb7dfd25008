// Definition texts from the data files through a field table of every
// built-in conversion that needs no other subsystem, plus a custom type: the
// indexed parse must never leave the record or the text, and must agree byte
// for byte with the per-row scan, errors included.
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_fieldparse.h"
#include "win32/sys_clock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

// The record both parses fill. It holds values and no pointers, so two results can be compared as
// bytes, and each text array has the size its row's type names.
struct FuzzRecord
{
    char big[1024];
    char small[64];
    char medium[256];
    int number;
    int flag;
    float scale;
    int msec;
    int custom;
    int texts;
};

// "number" and "NUMBER" differ only in case and share one destination, so the result shows which
// row a key reached. The custom row's type 12 lies below the 13 handed to both parsers, the bad
// row's 14 above it.
const FieldParseRow kRows[] = {
    {"big", offsetof(FuzzRecord, big), FIELD_TYPE_STRING_1024},
    {"small", offsetof(FuzzRecord, small), FIELD_TYPE_STRING_64},
    {"medium", offsetof(FuzzRecord, medium), FIELD_TYPE_STRING_256},
    {"number", offsetof(FuzzRecord, number), FIELD_TYPE_INT},
    {"flag", offsetof(FuzzRecord, flag), FIELD_TYPE_BOOL},
    {"scale", offsetof(FuzzRecord, scale), FIELD_TYPE_FLOAT},
    {"msec", offsetof(FuzzRecord, msec), FIELD_TYPE_MILLISECONDS},
    {"custom", offsetof(FuzzRecord, custom), 12},
    {"text", offsetof(FuzzRecord, texts), FIELD_TYPE_CALLBACK_TEXT},
    {"NUMBER", offsetof(FuzzRecord, number), FIELD_TYPE_INT},
    {"bad", offsetof(FuzzRecord, custom), 14},
};

// Stores the length before it refuses, so a refused value still marks the record: "!ab" stores 3
// and returns false.
bool Custom(void *record, const char *value, int)
{
    static_cast<FuzzRecord *>(record)->custom = static_cast<int>(strlen(value));
    return value[0] != '!';
}

// The extra one makes an empty text count too: "ab" and then "" give 3 + 1 = 4.
void Text(void *destination, const char *value)
{
    *static_cast<int *>(destination) += static_cast<int>(strlen(value)) + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        started = true;
    }
    if (size > (1u << 18))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Both start zeroed, so fields that no key sets compare equal.
    FuzzRecord indexed = {}, scanned = {};
    bool indexResult = false, scanResult = false;
    std::string indexError, scanError;
    const bool indexRan = EngineEnv_Guarded(
        [&] {
            indexResult = Info_ParseFieldTable(&indexed, kRows, ARRAY_COUNT(kRows), text.c_str(), 13, Custom, Text);
        },
        &indexError);
    const bool scanRan = EngineEnv_Guarded(
        [&] {
            scanResult = Info_ParseFieldTableByScan(&scanned, kRows, ARRAY_COUNT(kRows), text.c_str(), 13, Custom, Text);
        },
        &scanError);
    // Comparing bytes lets two identical NaN results in scale match, which a float comparison
    // would deny.
    if (indexRan != scanRan || indexResult != scanResult || indexError != scanError ||
        memcmp(&indexed, &scanned, sizeof(indexed)) != 0)
        __builtin_trap();
    // Tries the whole input as one seconds value; only the call matters, its result is dropped.
    Info_SecondsTextToMsec(text.c_str());
    return 0;
}
