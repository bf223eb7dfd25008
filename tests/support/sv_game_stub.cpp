// The recording game stub and the server test environment (see sv_game_stub.h).
#include "tests/support/sv_game_stub.h"

#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "universal/cmd.h"
#include "tests/support/engine_env.h"
#include "universal/com_main.h"
#include "universal/dvar.h"
#include "universal/net_chan.h"
#include "win32/sys_net.h"

#include <cfloat>
#include <cstddef>
#include <string>

// Created by the first SvGameStub_Get and kept for the rest of the process. SvGameStub_Install
// resets it in place, so the entity and client arrays registered with the server keep their
// addresses.
static SvGameStub *s_stub;

SvGameStub *SvGameStub_Get()
{
    if (!s_stub)
        s_stub = new SvGameStub();
    return s_stub;
}

static void Record(const std::string &line)
{
    SvGameStub_Get()->calls.push_back(line);
}

static void Stub_InitGame(int levelTime, int, int restart, int)
{
    // A start at level time 1000 with restart 0 is recorded as "init 1000 0"; the two unnamed
    // arguments are ignored.
    Record("init " + std::to_string(levelTime) + " " + std::to_string(restart));
}
static void Stub_ShutdownGame(int restart)
{
    Record("shutdown " + std::to_string(restart));
}
static void Stub_RunFrame(int levelTime)
{
    Record("frame " + std::to_string(levelTime));
}
// Null accepts the client, any other result is the refusal text. A refused connect is still
// recorded but leaves the client and entity records untouched. The returned pointer refers to the
// stub's own string, so it holds only until that refusal is changed or the stub is reset.
static const char *Stub_ConnectClient(int clientNum, uint16_t)
{
    Record("connect " + std::to_string(clientNum));
    SvGameStub *stub = SvGameStub_Get();
    if (!stub->refusal[clientNum].empty())
        return stub->refusal[clientNum].c_str();
    SvGameStubClient *client = &stub->clients[clientNum];
    client->cs.clientIndex = clientNum;
    stub->entities[clientNum].inuse = 1;
    return nullptr;
}
static void Stub_BeginClient(int clientNum)
{
    Record("begin " + std::to_string(clientNum));
}
static void Stub_DisconnectClient(int clientNum)
{
    // Only records the call; the entity's inuse stays as Stub_ConnectClient set it.
    Record("disconnect " + std::to_string(clientNum));
}
static void Stub_ApplyUserinfo(int clientNum)
{
    Record("userinfo " + std::to_string(clientNum));
}
static void Stub_ClampCommandTime(int) {}
static void Stub_RunClientThink(int clientNum, const UserCmd *cmd)
{
    Record("think " + std::to_string(clientNum) + " " + std::to_string(cmd->serverTime));
    SvGameStub *stub = SvGameStub_Get();
    stub->thinks[clientNum].push_back(*cmd);
    // Moves the client's time along with the command: after "think 3 1250", client 3 has
    // commandTime 1250.
    stub->clients[clientNum].ps.commandTime = cmd->serverTime;
}
static void Stub_DispatchCommand(int clientNum)
{
    std::string line;
    // Joins the arguments with single blanks, so say and hi from client 3 give "command 3 say hi".
    // The commands list gets the same line without the prefix.
    for (int i = 0; i < Cmd_SvArgc(); i++)
        line += (i ? " " : "") + std::string(Cmd_SvArg(i));
    Record("command " + std::to_string(clientNum) + " " + line);
    SvGameStub_Get()->commands[clientNum].push_back(line);
}
static float Stub_CullDistSq()
{
    return SvGameStub_Get()->cullDistSq;
}

// Entries are matched by position, so their order must follow the members of SvGameInterface. The
// last five entry points are left null.
static const SvGameInterface s_stubInterface = {
    Stub_InitGame,        Stub_ShutdownGame,      Stub_RunFrame,         Stub_ConnectClient,
    Stub_BeginClient,     Stub_DisconnectClient,  Stub_ApplyUserinfo,    Stub_ClampCommandTime,
    Stub_RunClientThink,  Stub_DispatchCommand,   Stub_CullDistSq,       nullptr,
    nullptr,              nullptr,                nullptr,               nullptr,
};

// The reset also empties refusals, thinks and commands, so a test sets its refusals after this
// call, or after SvTestEnv_Start, which makes it.
void SvGameStub_Install()
{
    SvGameStub *stub = SvGameStub_Get();
    *stub = SvGameStub();
    // Has to follow the reset, which leaves the distance at 0.
    stub->cullDistSq = FLT_MAX;
    // Each entity's number equals its index in the array.
    for (int i = 0; i < MAX_GENTITIES; i++)
        stub->entities[i].shared.s.number = i;
    // The offsets, together with the record size passed below, describe where these fields lie in
    // each client record. They come from offsetof, so they follow changes to SvGameStubClient.
    SvGameClientLayout layout = {};
    layout.clientStateOffset = static_cast<int>(offsetof(SvGameStubClient, cs));
    layout.connectedOffset = static_cast<int>(offsetof(SvGameStubClient, connected));
    layout.archiveTimeOffset = static_cast<int>(offsetof(SvGameStubClient, archiveTime));
    SV_SetGameInterface(&s_stubInterface);
    SV_LocateGameData(stub->entities, MAX_GENTITIES, sizeof(SvGameStubEntity), stub->clients,
                      sizeof(SvGameStubClient), &layout);
}

std::string SvGameStub_TakeCalls()
{
    SvGameStub *stub = SvGameStub_Get();
    std::string joined;
    for (const std::string &line : stub->calls)
        joined += line + "\n";
    // Clears only the call lines; thinks and commands keep growing until the next install.
    stub->calls.clear();
    return joined;
}

// ---------------------------------------------------------------------------
// The server test environment

int SvTestEnv_Start(bool withSocket)
{
    EngineEnv_StartCommonServices();
    Scr_InitVariables();
    com_developer = Dvar_DeclareInt("developer", 1, 0, 2, DVAR_NOFLAG, "Enable development options");
    com_dedicated = Dvar_DeclareInt("dedicated", 0, 0, 2, DVAR_NOFLAG, "Dedicated server");
    Dvar_DeclareInt("sv_paused", 0, 0, 2, DVAR_READONLY, "Pause the server");
    Dvar_DeclareInt("cl_paused", 0, 0, 2, DVAR_READONLY, "Pause the client");
    Dvar_DeclareBool("sv_running", false, DVAR_READONLY, "Server is running");
    SV_Init(0);
    SvGameStub_Install();
    if (!withSocket)
        return 0;
    NET_RegisterSocketDvars();
    Dvar_AssignTextByName("net_ip", "127.0.0.1", DVAR_SOURCE_INTERNAL);
    // Port 0 lets the system pick a free port, which is why the number is read back through
    // NET_BoundPort.
    Dvar_AssignTextByName("net_port", "0", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("net_noipx", "1", DVAR_SOURCE_INTERNAL);
    NET_Config(true);
    // A result of 0 with withSocket set means that no port was bound.
    return NET_BoundPort() > 0 ? NET_BoundPort() : 0;
}

void SvTestEnv_Stop()
{
    // Stops a running server while the stub is still registered, so the game calls made during the
    // stop can be recorded.
    if (SV_GetServerState() != SS_DEAD)
        SV_StopServer("EXE_SERVERQUIT");
    NET_Config(false);
    SV_SetGameInterface(nullptr);
    EngineEnv_StopCommonServices();
}

void SvTestEnv_SpawnMap(const char *mapname)
{
    SV_SpawnServer(mapname);
}

void SvTestEnv_ReadPackets()
{
    // Static to keep a buffer of MAX_MSGLEN bytes off the stack; all calls share it.
    static uint8_t buffer[MAX_MSGLEN];
    NetAddress from;
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    while (NET_GetPacket(&from, &msg))
    {
        SV_HandlePacket(&from, &msg);
        // The same storage takes the next datagram, so the message is set up afresh instead of
        // carrying over the state of the last one.
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    }
}

void SvTestEnv_Frame(int msec)
{
    // Packets are read before the tick, so what has already arrived is handled ahead of this
    // frame.
    SvTestEnv_ReadPackets();
    SV_Tick(msec);
}
