// The client: the connection to a server and its states, input and key
// bindings, the in-game console and its channels, demos, the screen update and
// the renderer's start and stop on behalf of the game. Only local client 0 is
// used. This header is the client's face to the rest of the program.
#pragma once

#include "universal/com_shared.h"

struct NetAddress;
struct MsgBuffer;

// Connection state of a local client. Stored per local client; compared by
// order (states below CA_LOADING are "not yet loading").
enum connstate
{
    CA_IDLE = 0,                 // no connection; the menus run
    CA_PLAYING_CINEMATIC = 1,
    CA_SHOWING_LOGO = 2,
    CA_REQUESTING_CHALLENGE = 3,
    CA_SENDING_CONNECT = 4,
    CA_CONNECTED = 5,
    CA_SYNCING_STATS = 6,
    CA_LOADING = 7,
    CA_AWAITING_SNAPSHOT = 8,
    CA_IN_GAME = 9,
};

// ---------------------------------------------------------------------------
// Start-up, frame and shut-down

void CL_InitDvarsAndCommands();
void CL_InitLocalClient(int localClientNum);
// Dedicated mode: minimal zones, no game window, the system console.
void CL_EnterDedicatedMode();
void CL_Shutdown(int localClientNum);
void CL_ShutdownModules();
void CL_TerminateConnection(int localClientNum);
void CL_StopClientGame();
void CL_StopUI();
void CL_AdvanceFrameTime(int msec);
void CL_RunFrame(int localClientNum);

// The renderer with its window, started and stopped for the client.
void CL_StartRenderer();
void CL_StopRenderer();
bool CL_IsRendererStarted();
// The menus of the active local clients.
void CL_EnsureUIStarted();
bool CL_IsUIStarted();
// True when some local client is active.
bool CL_AnyLocalClientActive();

connstate CL_GetConnectionState(int localClientNum);

// ---------------------------------------------------------------------------
// Input and packets

void CL_DispatchKeyEvent(int localClientNum, int key, int down, int time);
void CL_DispatchCharEvent(int localClientNum, int character);
void CL_ProcessIncomingPacket(int time, const NetAddress *from, MsgBuffer *msg);
// A console line no command or dvar took: forwarded to the server when
// connected, else "Unknown command \"%s\"\n".
void CL_SendUnknownCommandToServer(const char *line);

// ---------------------------------------------------------------------------
// Demos

bool CL_IsDemoFileOpen();
void CL_CloseDemoFile();

// ---------------------------------------------------------------------------
// Debug drawing lists

void CL_ExpireDebugTexts();
void CL_ExpireDebugLines(int expireAll);
void CL_SnapshotServerDebugLists();
void CL_DumpServerCommandRing();

// ---------------------------------------------------------------------------
// Screen

void SCR_RefreshScreen();

// ---------------------------------------------------------------------------
// Console and key bindings

// Registers the print channels' names and the channel commands.
void Con_SetUpChannels();
// True when the system console shows prints of this channel (the filter that
// "com_filter_output" applies).
bool Con_IsChannelShownOnSystemConsole(int channel);
// Appends a print to the in-game console of a local client.
void Con_PrintToChannel(int localClientNum, int channel, const char *text, int kind);
void Con_LinefeedToBottom();
// Writes the channel filter lines into the configuration file (a file handle).
void Con_WriteChannelFilterLines(int fileHandle);
void Con_ForgetAllChannels();

void Key_AddBindCommands();
// One "bind" line per bound key into buffer (size bytes); returns the length.
int Key_WriteBindingsToBuffer(int localClientNum, char *buffer, int size);
void Key_FreeAllBindings();

// ---------------------------------------------------------------------------
// Rank table

// The rank id of an experience value ("mp/rankTable.csv").
int CL_RankFromExperience(int experience);

// ---------------------------------------------------------------------------
// The server's debug line list of the local client (2048 entries): the
// server's developer drawing appends to it while a client side runs; without
// one nothing is available. Tests switch it on and read it back.
constexpr int CL_DEBUG_LINE_COUNT = 2048;
struct DebugLine
{
    float start[3];
    float end[3];
    float colour[4];
    int depthTest;
    int frames;
};
bool CL_DebugLinesAvailable();
bool CL_AppendDebugLineEntry(const float *start, const float *end, const float *colour, int depthTest, int frames);
void CL_SetDebugLinesClientRunning(bool running);
int CL_DebugLineCount();
const DebugLine *CL_DebugLineAt(int index);
bool CL_DebugLinesChanged();

// The server's debug text list of the local client (128 entries), available
// while the client side runs (as the line list): texts in the world that
// live one frame.
constexpr int CL_DEBUG_TEXT_COUNT = 128;
constexpr int CL_DEBUG_TEXT_SIZE = 96;
struct DebugText
{
    float origin[3];
    float colour[4];
    float scale;
    char text[CL_DEBUG_TEXT_SIZE];
    int frames;
};
bool CL_DebugTextAvailable();
bool CL_AppendDebugTextEntry(const float *origin, const float *colour, float scale, const char *text, int frames);
int CL_DebugTextCount();
const DebugText *CL_DebugTextAt(int index);
void CL_ClearDebugTexts();
