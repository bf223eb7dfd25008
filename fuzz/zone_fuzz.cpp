// Loads arbitrary bytes as a fast-file zone, then unloads every zone. The
// first byte chooses the input's form: even, the bytes are the whole file;
// odd, they are the inflated stream, wrapped in a valid magic, version and
// zlib stream so that the walk itself is reached. The texts of a zone that
// loads are read to their ends, as their readers take them.
#include "collision/cm_public.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/typedfile.h"

#include "script/scr_string.h"
#include "tests/support/engine_env.h"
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
    EngineEnv_StartFuzzing();
    // Without the physical-memory pool zone blocks come from the heap, each
    // of exactly its size, so that the sanitizer sees where a block ends.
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

// The texts a loaded zone's readers take as strings, read to their ends: a
// text that ran on past its object would be read past it here.
static void FuzzReadText(const char *text)
{
    if (!text)
        return;
    volatile size_t length = strlen(text);
    (void)length;
}

static void FuzzReadTexts()
{
    DB_VisitAssetsOfType(
        ASSET_TYPE_RAWFILE,
        [](AssetHeader header, void *) { FuzzReadText(Com_LoadRawTextFromZone(header.rawfile->name)); }, nullptr,
        true);
    DB_VisitAssetsOfType(
        ASSET_TYPE_MAP_ENTS,
        [](AssetHeader header, void *) {
            FuzzReadText(static_cast<const MapEntityString *>(header.data)->entityString);
        },
        nullptr, true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (FuzzSetUp(), true);
    (void)ready;
    if (size == 0)
        return 0;
    std::string bytes = (data[0] & 1) ? FuzzWrap(data + 1, size - 1)
                                      : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    EngineEnv_FuzzGuarded([&] {
        DB_LoadZoneFromMemory("fuzz", 4, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    });
    // A refused zone has already given everything back; unloading (which
    // resets the whole registry) only after a load keeps the runs fast.
    if (DB_IsZoneLoaded("fuzz"))
    {
        FuzzReadTexts();
        EngineEnv_FuzzGuarded([] { DB_UnloadAllZones(); });
    }
    return 0;
}
