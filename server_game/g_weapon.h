// Weapon setup and inventory: the game's build of the weapon registry,
// weapons given to players, and the select commands sent to clients.
#pragma once

struct PlayerState;

void G_SetupWeaponDef();
// The game shutdown: empties the registry when the game built it.
void G_ShutdownWeaponDef();
// 1 when the weapon went into the inventory, 0 when nothing was given.
int G_GivePlayerWeapon(int weapon, PlayerState *ps, int modelVariant);
// "a %i" and "C %i" to one client, or to every connected client for -1.
void G_SendWeaponSelectCommand(int weapon, int clientNum);
void G_SendOffhandSelectCommand(int weapon, int clientNum);
// Ammunition given to a player. G_AddWeaponAmmo adds count to the reserve
// of the weapon's ammunition (giving a clip-only weapon), fills the clip from
// the reserve with fillClip, keeps both within their caps and returns what
// was gained; 0 when the player owns no weapon of that ammunition.
int G_AddWeaponAmmo(PlayerState *ps, int weapon, int modelVariant, int count, bool fillClip);
// Tops the weapon and each owned weapon of its alternate chain up to its
// start ammunition; with reserveOnly false a weapon that lacks nothing has
// its clip filled from its reserve.
void G_GiveStartAmmo(PlayerState *ps, int weapon, int modelVariant, bool reserveOnly);
void G_FillClipFromReserve(PlayerState *ps, int weapon);
