// The parts of hosting this build does not have yet, each with the least
// behaviour the slots, messages and frame rely on, replaced when its own
// module lands:
// - heartbeats, downloads, console commands;
// - the status, info and remote-console replies, the voice relay and the ban
//   list: no reply, no voice, nobody banned; the download commands do
//   nothing;
// - services of subsystems not landed: the constant config-string table
//   (empty), entity linking (bounds only), the script level-running flag.
#include "server/sv_local.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Operator surfaces

void SVC_Status(const NetAddress *) {}
void SVC_Info(const NetAddress *) {}
void SVC_RemoteCommand(const NetAddress *, MsgBuffer *) {}
void SV_VoicePacket(const NetAddress *, MsgBuffer *) {}
bool SV_IsGuidPermanentlyBanned(const char *)
{
    return false;
}
bool SV_IsGuidTempBanned(const char *)
{
    return false;
}
void SV_BeginDownload_f(ServerClient *) {}
void SV_NextDownload_f(ServerClient *) {}
void SV_StopDownload_f(ServerClient *) {}
void SV_DoneDownload_f(ServerClient *) {}
void SV_RetransmitDownload_f(ServerClient *) {}
void SV_WWWDownload_f(ServerClient *) {}

void SV_AddOperatorCommands() {}
void SV_AddDedicatedCommands() {}
void SV_RunPendingGameFrame() {}

bool SV_HasPendingGameFrame()
{
    return false;
}

void SV_MasterHeartbeat(const char *) {}
void SV_ClearLevelRunning() {}

bool SV_DownloadInProgress(const ServerClient *)
{
    return false;
}
void SV_WriteDownloadToClient(ServerClient *, MsgBuffer *) {}
void SV_CloseDownload(ServerClient *cl)
{
    memset(&cl->download, 0, sizeof(cl->download));
}

// ---------------------------------------------------------------------------
// Services of other subsystems

int SV_FindConstConfigstring(const char *)
{
    return -1;
}

const char *SV_ConstConfigstring(int)
{
    return nullptr;
}

void SV_LinkEntityForGame(SvSharedEntity *ent)
{
    for (int i = 0; i < 3; i++)
    {
        ent->r.absmin[i] = ent->r.currentOrigin[i] + ent->r.mins[i] - 1.0f;
        ent->r.absmax[i] = ent->r.currentOrigin[i] + ent->r.maxs[i] + 1.0f;
    }
    ent->r.linked = 1;
}

