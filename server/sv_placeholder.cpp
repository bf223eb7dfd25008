// The server as this build has it: no map is ever loaded, so the server stays
// dead. The tick hands the frame time back, packets and stop requests find
// nothing to act on.
#include "server/server.h"

void SV_Init(ScrStringId) {}

int SV_Tick(int msec)
{
    return msec;
}

void SV_HandlePacket(const NetAddress *, MsgBuffer *) {}
void SV_StopServer(const char *) {}
void SV_ShutdownGameProgs() {}
void SV_AddDedicatedCommands() {}
void SV_RunPendingGameFrame() {}

bool SV_HasPendingGameFrame()
{
    return false;
}

void SV_SetConfigValueForKey(int, int, const char *, const char *) {}

ServerState SV_GetServerState()
{
    return SS_DEAD;
}
