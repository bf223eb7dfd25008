// The player methods of the game scripts: weapons and ammunition
// (g_scr_player_weapons.cpp), position, view, buttons, restrictions and perks
// (g_scr_player_state.cpp), damage, death, respawn and bodies
// (g_scr_player_damage.cpp), menus, client dvars, scores and rank
// (g_scr_player_menus.cpp) and the sounds one player hears
// (g_scr_player_sound.cpp). Each handler takes the script reference of self
// (class in the high 16 bits, number in the low 16) and starts by checking
// that self is a player.
#pragma once

#include <cstdint>

struct gentity;

// Self as a player: raises "not an entity" or "entity %i is not a player"
// (blaming no parameter) and gives null when the error returns.
gentity *G_ScriptPlayerSelf(uint32_t entref);
// The weapon of a script name: registered on first use while the level
// initializes, afterwards only found; 0 for none.
int G_ScriptWeaponByName(const char *name);

// The shared player code's event hook of the server: weapon fire keeps the
// client's fire kick.
void G_PlayerStateEventHook(int clientNum, int event);
// The think of a player's body once its death animation has played.
void G_PlayerCloneThink(gentity *body);
// The handler rows of players and their bodies: the death of a player, the
// rest of a body.
void G_InitPlayerCloneHandlers();

// Weapons and ammunition
void PlayerCmd_giveweapon(uint32_t entref);
void PlayerCmd_takeweapon(uint32_t entref);
void PlayerCmd_takeallweapons(uint32_t entref);
void PlayerCmd_getcurrentweapon(uint32_t entref);
void PlayerCmd_getcurrentoffhand(uint32_t entref);
void PlayerCmd_hasweapon(uint32_t entref);
void PlayerCmd_switchtoweapon(uint32_t entref);
void PlayerCmd_switchtooffhand(uint32_t entref);
void PlayerCmd_givestartammo(uint32_t entref);
void PlayerCmd_givemaxammo(uint32_t entref);
void PlayerCmd_getfractionstartammo(uint32_t entref);
void PlayerCmd_getfractionmaxammo(uint32_t entref);
void PlayerCmd_setoffhandsecondaryclass(uint32_t entref);
void PlayerCmd_getoffhandsecondaryclass(uint32_t entref);
void PlayerCmd_setweaponammoclip(uint32_t entref);
void PlayerCmd_setweaponammostock(uint32_t entref);
void PlayerCmd_getweaponammoclip(uint32_t entref);
void PlayerCmd_getweaponammostock(uint32_t entref);
void PlayerCmd_anyammoforweaponmodes(uint32_t entref);
void PlayerCmd_setspawnweapon(uint32_t entref);
void PlayerCmd_dropitem(uint32_t entref);
void PlayerCmd_setactionslot(uint32_t entref);
void PlayerCmd_getweaponslist(uint32_t entref);
void PlayerCmd_getweaponslistprimaries(uint32_t entref);

// State, input and perks
void PlayerCmd_setorigin(uint32_t entref);
void PlayerCmd_getvelocity(uint32_t entref);
void PlayerCmd_setplayerangles(uint32_t entref);
void PlayerCmd_getplayerangles(uint32_t entref);
void PlayerCmd_usebuttonpressed(uint32_t entref);
void PlayerCmd_attackbuttonpressed(uint32_t entref);
void PlayerCmd_adsbuttonpressed(uint32_t entref);
void PlayerCmd_meleebuttonpressed(uint32_t entref);
void PlayerCmd_fragbuttonpressed(uint32_t entref);
void PlayerCmd_secondaryoffhandbuttonpressed(uint32_t entref);
void PlayerCmd_playerads(uint32_t entref);
void PlayerCmd_isonground(uint32_t entref);
void PlayerCmd_pingplayer(uint32_t entref);
void PlayerCmd_setviewmodel(uint32_t entref);
void PlayerCmd_getviewmodel(uint32_t entref);
void PlayerCmd_freezecontrols(uint32_t entref);
void PlayerCmd_disableweapons(uint32_t entref);
void PlayerCmd_enableweapons(uint32_t entref);
void PlayerCmd_allowads(uint32_t entref);
void PlayerCmd_allowjump(uint32_t entref);
void PlayerCmd_allowsprint(uint32_t entref);
void PlayerCmd_setspreadoverride(uint32_t entref);
void PlayerCmd_resetspreadoverride(uint32_t entref);
void PlayerCmd_allowspectateteam(uint32_t entref);
void PlayerCmd_beginlocationselection(uint32_t entref);
void PlayerCmd_endlocationselection(uint32_t entref);
void PlayerCmd_setperk(uint32_t entref);
void PlayerCmd_unsetperk(uint32_t entref);
void PlayerCmd_hasperk(uint32_t entref);
void PlayerCmd_clearperks(uint32_t entref);
void PlayerCmd_istalking(uint32_t entref);
void PlayerCmd_setentertime(uint32_t entref);
void PlayerCmd_getguid(uint32_t entref);
void PlayerCmd_getxuid(uint32_t entref);

// Damage, death, respawn and bodies
void PlayerCmd_finishplayerdamage(uint32_t entref);
void PlayerCmd_suicide(uint32_t entref);
void PlayerCmd_spawn(uint32_t entref);
void PlayerCmd_cloneplayer(uint32_t entref);

// Menus, client dvars, scores and rank
void PlayerCmd_openmenu(uint32_t entref);
void PlayerCmd_openmenunomouse(uint32_t entref);
void PlayerCmd_closemenu(uint32_t entref);
void PlayerCmd_closeingamemenu(uint32_t entref);
void PlayerCmd_showscoreboard(uint32_t entref);
void PlayerCmd_setclientdvar(uint32_t entref);
void PlayerCmd_setclientdvars(uint32_t entref);
void PlayerCmd_updatescores(uint32_t entref);
void PlayerCmd_updatedmscores(uint32_t entref);
void PlayerCmd_setrank(uint32_t entref);

// Sounds
void PlayerCmd_setreverb(uint32_t entref);
void PlayerCmd_deactivatereverb(uint32_t entref);
void PlayerCmd_setchannelvolumes(uint32_t entref);
void PlayerCmd_deactivatechannelvolumes(uint32_t entref);
void PlayerCmd_playlocalsound(uint32_t entref);
void PlayerCmd_stoplocalsound(uint32_t entref);
