// Loads arbitrary bytes as a fast-file zone, then unloads every zone. The
// first byte chooses the input's form: even, the bytes are the whole file;
// odd, they are the inflated stream, wrapped in a valid magic, version and
// zlib stream so that the walk itself is reached.
#include "database/db_registry.h"
#include "database/db_zone.h"

#include "script/scr_string.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

static void FuzzSetUp()
{
    Sys_InitCriticalSections();
    Sys_InitMainThread();
    // Errors in quick succession end the process: the fuzzer's clock only
    // moves when told to.
    Sys_UseTestClock(0);
    Scr_InitStrings();
    Dvar_Init();
    DB_ResetRegistry();
    // A failed zone must leave nothing waiting in the copy list.
    DB_SetLinkNow(true);
}

static std::string FuzzWrap(const uint8_t *data, size_t size)
{
    uLongf bound = compressBound(static_cast<uLong>(size));
    std::string out(12 + bound, '\0');
    memcpy(out.data(), "QZffu100\x05\x00\x00\x00", 12);
    compress2(reinterpret_cast<Bytef *>(out.data() + 12), &bound, data, static_cast<uLong>(size), 1);
    out.resize(12 + bound);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready)
    {
        FuzzSetUp();
        ready = true;
    }
    if (size == 0)
        return 0;
    std::string bytes = (data[0] & 1) ? FuzzWrap(data + 1, size - 1)
                                      : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    if (!Com_Guarded([&] {
            DB_LoadZoneFromMemory("fuzz", 4, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }))
        Com_RecoverFromError();
    Sys_AdvanceTestClock(1000);
    // A refused zone has already given everything back; unloading (which
    // resets the whole registry) only after a load keeps the runs fast.
    if (DB_IsZoneLoaded("fuzz"))
        DB_UnloadAllZones();
    return 0;
}
