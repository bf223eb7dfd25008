// The ".str" reader from arbitrary bytes: every input loads or returns an
// error text; nothing reads out of bounds. The first byte picks the current
// language and forced English; the texts loaded are then looked up and
// expanded as composite texts, and the input itself is expanded as one.
#include "database/localize.h"
#include "database/strfile.h"

#include "tests/support/engine_env.h"
#include "universal/dvar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Dvar *language = nullptr;
    if (!language)
    {
        EngineEnv_StartCommonServices();
        Loc_RegisterDvars();
        language = Dvar_LookupByName("loc_language");
        StrFile_Create();
    }
    if (size == 0 || size > (1u << 22))
        return 0;
    Dvar_AssignInt(language, data[0] % LOC_LANGUAGE_COUNT);
    StrFile_Reset();
    const char *error = StrFile_LoadFromMemory("localizedstrings/fuzz.str", reinterpret_cast<const char *>(data + 1),
                                               static_cast<int>(size - 1), (data[0] & 0x80) != 0);
    if (error && strlen(error) >= STRFILE_ERROR_SIZE)
        __builtin_trap();

    // Keys that a small input may well define, as texts and as templates.
    static const char *const keys[] = {"FUZZ_A", "FUZZ_X", "FUZZ_", "FUZZ_1"};
    for (const char *key : keys)
    {
        if (const char *text = StrFile_Lookup(key))
            Loc_VisibleCharCount(text);
        const std::string composite = std::string(key) + "\x15" "one\x16" "&&1\x14" + key;
        Loc_ExpandPlaceholders(composite.c_str(), "fuzz", 0);
    }
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    Loc_ExpandPlaceholders(text.c_str(), "fuzz", 0);
    return 0;
}
