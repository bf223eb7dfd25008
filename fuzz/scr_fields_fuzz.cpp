// The level designers' extra entity field files ("zizezed/*.txt") through
// the key reader: bad lines end in the reader's drop errors, never a crash.
#include "database/fs.h"
#include "script/scr_canonical.h"
#include "script/scr_entity.h"
#include "script/scr_string.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartFuzzing();
        EngineEnv_StartFileSystem();
        Scr_InitVariables();
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size > 16384)
        return 0;
    EngineEnv_ClearPrinted();
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!FsTest_WriteZip("main/qz_fields_fuzz.qzd", {{"zizezed/keys.txt", text}, {"zizezed/more.txt", text}}))
        return 0;
    FS_ShutdownFileSystem();
    FS_Startup("main");
    EngineEnv_FuzzGuarded([] { Scr_AddFieldsFromFolder("zizezed", "txt"); });
    int type = 0;
    Scr_FindFieldKey("origin", &type);
    Scr_ClearFieldKeys();
    // The key names' canonical ids belong to a loading pass: each input
    // ends one, as the level's loading does, so that names do not pile up.
    Scr_ClearCanonicalNames();
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    return 0;
}
