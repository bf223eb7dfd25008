// Runs arbitrary bytes as a map's entity text through the level's entity
// pass (world settings, spawn variables, spawn tables, field application)
// with no world loaded: a malformed text may only drop the level with its
// message, and never hands out more than the 1022 spawnable slots.
#include "server/sv_local.h"
#include "server_game/g_local.h"
#include "server_game/g_spawn.h"

#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static void FuzzSetUp()
{
    EngineEnv_StartFuzzing();
    Hunk_SetupSized(32 * 1024 * 1024);
    SV_InitConfigstrings();
    G_RegisterGameDvars();
}

// Frees what the pass spawned so that each input starts from an empty level.
static void FuzzFreeLevel()
{
    for (int i = 0; i < MAX_GENTITIES; ++i)
    {
        if (g_entities[i].inUse)
            G_ReleaseEntity(&g_entities[i]);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready)
    {
        FuzzSetUp();
        ready = true;
    }
    memset(&level, 0, sizeof(level));
    level.clients = g_clients;
    level.initializing = 1;
    G_ClearEntityHandles();
    G_InitEntities();

    const std::string text(reinterpret_cast<const char *>(data), size);
    G_SetEntityParseText(text.c_str());
    EngineEnv_FuzzGuarded([] { SpawnEntities(); });
    if (level.num_entities > ENTITYNUM_WORLD)
        abort();
    FuzzFreeLevel();
    // Models the text named were cached on the hunk: a level clear frees them.
    Hunk_ClearAll();
    return 0;
}
