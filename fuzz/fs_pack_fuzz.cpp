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
    EngineEnv_StartCommonServices();
    if (EngineEnv_EnterTempFolder().empty() || !Com_Guarded([] { EngineEnv_StartFileSystem(); }))
        abort();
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

    Pack *pack = FS_OpenPackFile("main/qz_01.qzd", "qz_01.qzd");
    if (!pack)
        return 0;
    std::vector<std::string> names;
    for (int i = 0; i < pack->indexedCount; i++)
        names.emplace_back(pack->entries[i].name);
    FS_FreePack(pack);

    // The same bytes as a search-path pack, read through the handles.
    FS_ShutdownFileSystem();
    if (!Com_Guarded([] { FS_Startup("main"); }))
        abort();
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
    return 0;
}
