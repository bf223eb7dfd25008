// The game's clients: connect, begin, spawn, userinfo and disconnect
// (g_client.cpp), and the client think that runs each user command through
// the shared player move with its touches, events, inactivity and the
// client's frame (g_active.cpp). The server calls these through the game
// interface; scripts reach the spawn through their built-ins.
#pragma once

#include "server_game/g_local.h"
#include "universal/surfaceflags.h"

// What a player collides with, and what it is while alive.
constexpr int CLIENT_CLIP_MASK = 0x2810011;
constexpr int CLIENT_DEAD_CLIP_MASK = 0x810011;
// Trigger touches look this far around the player's bounds.
constexpr int TRIGGER_TOUCH_MARGIN = 20;
// Commands may lie this far behind or ahead of the level time, and a move
// covers at most this long.
constexpr int CLIENT_CMD_BEHIND_MSEC = 1000;
constexpr int CLIENT_CMD_AHEAD_MSEC = 200;
constexpr int CLIENT_MAX_MOVE_MSEC = 200;
// The warning before an inactivity drop comes this long before it.
constexpr int INACTIVITY_WARNING_MSEC = 10000;

// ---------------------------------------------------------------------------
// Clients (g_client.cpp)

// The name cleaning of the userinfo: 1..15 printable characters, never empty.
void G_CleanClientName(const char *in, char *out, int outSize);
// null when accepted, else the localization key of the refusal.
const char *G_ConnectClient(int clientNum, uint16_t scriptPersId);
void G_BeginClient(int clientNum);
void G_SpawnClient(gentity *entity, const float *origin, const float *angles);
void G_DisconnectClient(int clientNum);
void G_ApplyClientUserinfo(int clientNum);
void G_SetClientViewAngles(gentity *entity, const float *angles);
void G_GetPlayerViewOrigin(const PlayerState *ps, float *origin);
bool G_OnSameTeam(const gentity *a, const gentity *b);
// Whether a spectator's restrictions let it watch a player of that team.
bool G_TeamMayBeWatched(const GameClient *client, int team);
void G_SortConnectedClients();
// listens[i] for each client slot below maxclients (the server then checks
// what the listener accepts and has muted).
void G_SelectVoiceListeners(gentity *talker, bool *listens);

// ---------------------------------------------------------------------------
// The client think (g_active.cpp)

void G_RunClientThink(int clientNum, const UserCmd *cmd);
void G_ClientThinkCommand(UserCmd *cmd, gentity *entity);
void G_ClampClientCommandTime(int clientNum, int serverTime);
// The player state the server archives for a snapshot; 0 (zeroed) while the
// player is not in the world.
int G_CopyClientStateForSnapshot(int clientNum, PlayerState *out);
void G_RunClientFrame(gentity *entity);
void G_FinishClientFrame(gentity *entity);
bool G_UpdateClientInfo(gentity *entity);
int G_ClientContents(const GameClient *client);
void G_TouchTriggersForClient(gentity *player);
void G_RunClientEvents(gentity *entity, int oldEventSequence);
// The fall damage of a landing-pain event parameter (integers: no float
// rounding can make two builds disagree).
int G_FallDamage(int parameter, int maxHealth);
// The first event sequence the ring replays from old to current.
int G_ClientEventWindowStart(int oldSequence, int currentSequence);
// The level time an inactivity limit of so many seconds runs out at.
int G_InactivityDeadline(int seconds);
void G_CheckClientInactivity(gentity *entity, const UserCmd *cmd, bool *dropped);
void G_DamageFeedback(gentity *entity);
int G_SelectCompassPlayer(gentity *entity, const float *viewOrigin);
int G_PackCompassPick(int clientNum, float dx, float dy, float yaw);
void G_ResetClientStat3();
// The handler rows of the client code (the mantle blocker's think).
void G_InitClientHandlers();
// An invisible solid box at origin held by the player, freed after the
// mantle's delay and "g_mantleBlockTimeBuffer".
gentity *G_SpawnMantleBlocker(gentity *player, const float *origin, int delayMsec);
// The frame's calls: trigger touches, the end of a client's frame, the
// per-frame stat reset.
void G_TouchTriggers(gentity *player);
void G_ClientEndFrame(gentity *entity);
void G_UpdateClientStats();
