// Download requests of a client in a slot: lines of "download", "nextdl",
// "retransdl", "stopdl", "donedl" and "wwwdl" with any arguments, each
// followed by the blocks a message carries. Only allow-listed names may
// open a file: the game folder holds a configuration file, "ban.txt" and a
// log beside the one pack that may be served.
#include "database/fs.h"
#include "server/sv_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/sv_game_stub.h"
#include "universal/cmd.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstdio>
#include <cstring>
#include <string>

static void PlaceClient()
{
    NetAddress peer = {};
    peer.type = NA_BOT;
    SV_ConnectClientToSlot(0, &peer, 77, 0x1234, "", "\\name\\fuzz\\rate\\25000\\cl_wwwDownload\\1", nullptr);
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
}

static void WriteFile(const char *name, const std::string &contents)
{
    if (FILE *file = fopen(name, "wb"))
    {
        fwrite(contents.data(), 1, contents.size(), file);
        fclose(file);
    }
}

struct DownloadCommand
{
    const char *name;
    void (*handler)(ServerClient *cl);
};

static const DownloadCommand s_commands[] = {
    {"download", SV_BeginDownload_f}, {"nextdl", SV_NextDownload_f}, {"retransdl", SV_RetransmitDownload_f},
    {"stopdl", SV_StopDownload_f},    {"donedl", SV_DoneDownload_f}, {"wwwdl", SV_WWWDownload_f},
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        Sys_UseTestClock(1000);
        SvTestEnv_Start(false);
        EngineEnv_StartFileSystem();
        Dvar_AssignIntByName("developer", 0);
        WriteFile("main/mod_a.qzd", std::string(5000, 'x'));
        WriteFile("main/server.cfg", "set rcon_password secret\n");
        WriteFile("main/ban.txt", "0123456789abcdef0123456789abcdef Bob\r\n");
        WriteFile("main/console_mp.log", "log\n");
        SvTestEnv_SpawnMap("mp_fuzz");
        Dvar_AssignTextByName("sv_referencedQzdNames", "main/mod_a", DVAR_SOURCE_INTERNAL);
    }
    ServerClient *cl = &svs.clients[0];
    // A running server restarts its map long before its clock could wrap;
    // here the transfer is closed and the clock starts afresh instead.
    if (svs.time > (1 << 30))
    {
        SV_CloseDownload(cl);
        svs.time = 1000;
    }
    if (cl->state < CS_CONNECTED)
        PlaceClient();
    Dvar_AssignTextByName("sv_wwwDownload", size && (data[0] & 1) ? "1" : "0", DVAR_SOURCE_INTERNAL);

    static uint8_t buffer[SV_MSG_BUFFER_SIZE];
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!Cmd_SvTokenize(line.c_str()))
            continue;
        for (const DownloadCommand &command : s_commands)
            if (!strcmp(Cmd_SvArg(0), command.name) && cl->state >= CS_CONNECTED)
                command.handler(cl);
        Cmd_SvEndTokenizing();
        if (cl->state < CS_CONNECTED)
            PlaceClient();
        svs.time += 600;
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        SV_WriteDownloadToClient(cl, &msg);
        if (cl->download.fileHandle && !SV_IsDownloadAllowed(FS_HandleName(cl->download.fileHandle)))
            __builtin_trap();
    }
    return 0;
}
