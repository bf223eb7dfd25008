// Opens a pack from arbitrary bytes and reads every entry it indexes, whole
// and through the handle API, as the file system does.
#include "database/fs.h"

#include "tests/support/engine_env.h"
#include "universal/com_error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static void FuzzSetUp()
{
    EngineEnv_StartFuzzing();
    if (EngineEnv_EnterTempFolder().empty() || !EngineEnv_FuzzGuarded([] { EngineEnv_StartFileSystem(); }))
        abort();
}

// Reads every indexed entry whole and through a handle.
static void FuzzReadEntries(const std::vector<std::string> &names)
{
    for (const std::string &name : names)
    {
        if (!name.empty() && name.back() == '/')
            continue;
        void *buffer = nullptr;
        if (FS_ReadFile(name.c_str(), &buffer) >= 0)
            FS_ReleaseFileBuffer(buffer);
        int handle = 0;
        const int length = FS_FOpenFileRead(name.c_str(), &handle);
        if (handle)
        {
            char chunk[512];
            FS_Seek(handle, length / 2, FS_SEEK_SET);
            FS_Read(chunk, sizeof(chunk), handle);
            FS_Seek(handle, 0, FS_SEEK_SET);
            while (FS_Read(chunk, sizeof(chunk), handle) > 0)
            {
            }
            FS_CloseFileHandle(handle);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (FuzzSetUp(), true);
    (void)ready;

    FILE *file = fopen("main/qz_01.qzd", "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    // A damaged entry is a drop error like any other: each step runs under the
    // error frame, and the next input starts over.
    std::vector<std::string> names;
    EngineEnv_FuzzGuarded([&] {
        Pack *pack = FS_OpenPackFile("main/qz_01.qzd", "qz_01.qzd");
        if (!pack)
            return;
        for (int i = 0; i < pack->indexedCount; i++)
            names.emplace_back(pack->entries[i].name);
        FS_FreePack(pack);
    });

    // The same bytes as a search-path pack, read through the handles.
    FS_ShutdownFileSystem();
    if (!EngineEnv_FuzzGuarded([] { FS_Startup("main"); }))
        abort();
    EngineEnv_FuzzGuarded([&] { FuzzReadEntries(names); });
    return 0;
}
