// The server: hosting a match (map spawn and restart, client slots and the
// connection handshake, the fixed-step server frame, snapshots, downloads,
// remote console, heartbeats). This header is the server's face to the rest of
// the program.
#pragma once

#include "universal/com_shared.h"
#include "script/scr_string.h"

struct NetAddress;
struct MsgBuffer;

// Server states; a game runs in SS_GAME.
enum ServerState
{
    SS_DEAD = 0,
    SS_LOADING = 1,
    SS_GAME = 2,
};

// Registers the server dvars and commands and prepares the server; the
// shared empty part-mask string of the model instances is handed in.
void SV_Init(ScrStringId emptyPartMask);
// Runs a pending kill or the fixed server steps for msec; returns msec.
int SV_Tick(int msec);
// One game frame at the current server time (also run by map spawn and restart).
void SV_RunGameFrameStep();
// Starts a new frame of the game's skeleton memory (every skeleton computed
// before is stale).
void SV_StartSkeletonGeneration();
// Asks the next tick to end the local game with reason ("EXE_SERVERKILLED"
// when empty).
void SV_RequestKill(const char *reason);
// Every packet on the server socket: connectionless or sequenced.
void SV_HandlePacket(const NetAddress *from, MsgBuffer *msg);
// Starts a map: the config strings, the server id, the game; slots that
// played the last map load the new one.
void SV_SpawnServer(const char *mapname);
// Shuts a running server down with a final message (a localization key).
void SV_StopServer(const char *reason);
void SV_ShutdownGameProgs();
// The commands a dedicated server adds (a listen server turned dedicated).
void SV_AddDedicatedCommands();
void SV_RunPendingGameFrame();
bool SV_HasPendingGameFrame();
// Keys in config strings start .. start + count - 1, their values count slots on.
void SV_SetConfigValueForKey(int start, int count, const char *key, const char *value);
ServerState SV_GetServerState();
// The server's console commands (registered first by SV_Init).
void SV_AddOperatorCommands();
