// What the server game calls of parts of the program not built yet, each with
// the least behaviour the game needs, in one place per subsystem. Each goes
// when the real code lands.
#pragma once

#include "script/scr_string.h"
#include "server_game/g_combat.h"
#include "server_game/g_taglink.h"
#include "server_game/g_weapon.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_fields.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_scr_gametypes.h"
#include "server_game/g_scr_precache.h"
#include "server_game/g_weapon_fire.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_entinfo.h"
#include "server_game/g_entity_anim.h"

struct gentity;
struct GameClient;
struct XModel;

// ---------------------------------------------------------------------------
// Services the client code of the game needs from parts not built yet.

#include "universal/net_fields.h"
#include "universal/usercmd.h"

struct TraceResult;

// Server: the per-client data the game reads (userinfo, address, the latest
// command, the snapshot archive) and the drop with a reason.
void SV_GetUserinfo(int clientNum, char *buffer, int size);
bool SV_IsClientLocalAddress(int clientNum); // loopback or a local (type 0) address
// The slot's address as text ("a.b.c.d:port"), "" for a bad slot.
const char *SV_GetClientAddressText(int clientNum);
// The server's measure of the client's ping.
int SV_GameClientPing(int clientNum);
void SV_GetClientUsercmd(int clientNum, UserCmd *cmd);
void SV_GameDropClient(int clientNum, const char *reason);

bool G_MapFileExists(const char *name);

// Renderer: its start loads the start-up zones; until it does, the game loads
// the common zone (the game scripts' raw files) itself when fast files are on.
constexpr const char *G_COMMON_ZONE = "common_mp";
void G_LoadCommonZone();

// Shared player code: weapon names (the weapon registry comes later).
const char *BG_WeaponName(int weapon);
