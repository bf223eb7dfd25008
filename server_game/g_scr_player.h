// The player methods of the game scripts: weapons and ammunition
// (g_scr_player_weapons.cpp), position, view, buttons, restrictions and perks
// (g_scr_player_state.cpp), damage, death, respawn and bodies
// (g_scr_player_damage.cpp), menus, client dvars, scores and rank
// (g_scr_player_menus.cpp) and the sounds one player hears
// (g_scr_player_sound.cpp). Each handler takes the script reference of self
// (class in the high 16 bits, number in the low 16) and starts by checking
// that self is a player. The handlers (PlayerCmd_<name>) are declared with
// the built-in tables.
#pragma once

#include "server_game/g_scr_builtins.h"

#include <cstdint>

struct gentity;

// Self as a player: raises "not an entity" or "entity %i is not a player"
// (blaming no parameter) and gives null when the error returns.
gentity *G_ScriptPlayerSelf(uint32_t entref);
// The weapon of a script name: registered on first use while the level
// initializes, afterwards only found; 0 for none.
int G_ScriptWeaponByName(const char *name);
// The error of a name that gave weapon 0, blamed on parameter index: "none"
// is no weapon, any other name was never precached.
void G_ScriptWeaponNameError(int index, const char *name);

// The shared player code's event hook of the server: weapon fire keeps the
// client's fire kick.
void G_PlayerStateEventHook(int clientNum, int event);
// The think of a player's body once its death animation has played.
void G_PlayerCloneThink(gentity *body);
// The handler rows of players and their bodies: the death of a player, the
// rest of a body.
void G_InitPlayerCloneHandlers();
