// The client as this build has it: the program runs as a dedicated server,
// so no local client ever connects, draws or binds keys. Each call does the
// least its callers rely on: nothing, "idle", "not started", or the
// "Unknown command" answer for console lines nothing took.
#include "client/client.h"

#include "universal/cmd.h"
#include "universal/com_print.h"

#include <cstring>

static bool s_rendererStarted;
static bool s_uiStarted;

void CL_InitDvarsAndCommands() {}
void CL_InitLocalClient(int) {}
void CL_EnterDedicatedMode() {}
void CL_Shutdown(int) {}
void CL_ShutdownModules()
{
    s_rendererStarted = false;
}
void CL_TerminateConnection(int) {}
void CL_StopClientGame() {}
void CL_StopUI()
{
    s_uiStarted = false;
}
void CL_AdvanceFrameTime(int) {}
void CL_RunFrame(int) {}

// Without a renderer of our own the flags only record what was asked, so that
// the callers' start-once logic behaves.
void CL_StartRenderer()
{
    s_rendererStarted = true;
}
void CL_StopRenderer()
{
    s_rendererStarted = false;
}
bool CL_IsRendererStarted()
{
    return s_rendererStarted;
}
void CL_EnsureUIStarted()
{
    s_uiStarted = true;
}
bool CL_IsUIStarted()
{
    return s_uiStarted;
}
bool CL_AnyLocalClientActive()
{
    return false;
}

connstate CL_GetConnectionState(int)
{
    return CA_IDLE;
}

void CL_DispatchKeyEvent(int, int, int, int) {}
void CL_DispatchCharEvent(int, int) {}
void CL_ProcessIncomingPacket(int, const NetAddress *, MsgBuffer *) {}

void CL_SendUnknownCommandToServer(const char *)
{
    // Never connected: a line beginning with '-' is silent (a key-up of an
    // unknown button), everything else is reported.
    const char *name = Cmd_GetArg(0);
    if (name[0] == '-')
        return;
    Com_PrintChannel(CON_CHANNEL_CLIENT, "Unknown command \"%s\"\n", name);
}

bool CL_IsDemoFileOpen()
{
    return false;
}
void CL_CloseDemoFile() {}

void CL_ExpireDebugTexts() {}
void CL_ExpireDebugLines(int) {}
void CL_SnapshotServerDebugLists() {}
void CL_DumpServerCommandRing() {}

void SCR_RefreshScreen() {}

void Con_SetUpChannels() {}
bool Con_IsChannelShownOnSystemConsole(int)
{
    return true;
}
void Con_PrintToChannel(int, int, const char *, int) {}
void Con_LinefeedToBottom() {}
void Con_WriteChannelFilterLines(int) {}

void Key_AddBindCommands() {}
int Key_WriteBindingsToBuffer(int, char *buffer, int size)
{
    if (size > 0)
        buffer[0] = 0;
    return 0;
}
void Key_FreeAllBindings() {}

// The rank table "mp/rankTable.csv" comes with the client's fast files; until
// then every player counts as rank 0, so only rank-0 items pass the
// create-a-class check.
int CL_RankFromExperience(int)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Client side: the server's debug line list.

namespace
{
DebugLine s_debugLines[CL_DEBUG_LINE_COUNT];
int s_debugLineCount;
bool s_debugClientRunning;
bool s_debugLinesChanged;
} // namespace

bool CL_DebugLinesAvailable()
{
    return s_debugClientRunning;
}

bool CL_AppendDebugLineEntry(const float *start, const float *end, const float *colour, int depthTest, int frames)
{
    if (s_debugLineCount == CL_DEBUG_LINE_COUNT)
        return false;
    DebugLine &line = s_debugLines[s_debugLineCount++];
    memcpy(line.start, start, sizeof(line.start));
    memcpy(line.end, end, sizeof(line.end));
    memcpy(line.colour, colour, sizeof(line.colour));
    line.depthTest = depthTest;
    line.frames = frames;
    s_debugLinesChanged = true;
    return true;
}

void CL_SetDebugLinesClientRunning(bool running)
{
    s_debugClientRunning = running;
    s_debugLineCount = 0;
    s_debugLinesChanged = false;
}

int CL_DebugLineCount()
{
    return s_debugLineCount;
}

const DebugLine *CL_DebugLineAt(int index)
{
    return index >= 0 && index < s_debugLineCount ? &s_debugLines[index] : nullptr;
}

bool CL_DebugLinesChanged()
{
    return s_debugLinesChanged;
}
