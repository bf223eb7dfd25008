// Userinfo from a connecting or renaming client through the game's userinfo
// path: whatever the bytes, the name the game keeps is 1..15 printable
// characters with no colour codes, no leading blank and no run of more than
// three blanks, and nothing is read or written outside the buffers.
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_local.h"
#include "server_game/g_client.h"
#include "tests/support/engine_env.h"
#include "universal/com_main.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static void CheckName(const char *name)
{
    const size_t length = strlen(name);
    if (length < 1 || length > 15 || name[0] == ' ')
        abort();
    int blanks = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '^')
            abort();
        blanks = c == ' ' ? blanks + 1 : 0;
        if (blanks > 3)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        Sys_UseTestClock(0);
        EngineEnv_StartCommonServices();
        Scr_InitVariables();
        com_developer = Dvar_DeclareInt("developer", 0, 0, 2, DVAR_NOFLAG, "Enable development options");
        com_dedicated = Dvar_DeclareInt("dedicated", 0, 0, 2, DVAR_NOFLAG, "Dedicated server");
        Dvar_DeclareBool("sv_running", false, DVAR_READONLY, "Server is running");
        SV_Init(0);
        G_RegisterGameDvars();
        level.maxclients = 1;
        g_entities[0].client = &g_clients[0];
    }
    // The first byte picks manual name mode and the connection state; the
    // rest is the userinfo text as the server stored it.
    const uint8_t mode = size ? data[0] : 0;
    ServerClient &cl = svs.clients[0];
    const size_t length = size > 1 ? (size - 1 < sizeof(cl.userinfo) - 1 ? size - 1 : sizeof(cl.userinfo) - 1) : 0;
    memcpy(cl.userinfo, data + 1, length);
    cl.userinfo[length] = 0;
    level.manualNameMode = mode & 1;
    g_clients[0].sess.connected = (mode & 2) ? CON_CONNECTED : CON_CONNECTING;
    memcpy(g_clients[0].sess.cs.name, "Start", 6);

    const bool ok = Com_Guarded([] { G_ApplyClientUserinfo(0); });
    if (!ok)
        abort(); // a userinfo is never an error
    CheckName(g_clients[0].sess.cs.name);
    CheckName(g_clients[0].sess.pendingName);

    char cleaned[16];
    char raw[MAX_INFO_STRING];
    memcpy(raw, cl.userinfo, length + 1);
    G_CleanClientName(raw, cleaned, sizeof(cleaned));
    CheckName(cleaned);
    return 0;
}
