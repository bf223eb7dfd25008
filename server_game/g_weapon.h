// Weapon setup and inventory: the game's build of the weapon registry,
// weapons given to players, and the select commands sent to clients.
#pragma once

struct PlayerState;
struct WeaponDef;

void G_SetupWeaponDef();
// The game shutdown: empties the registry when the game built it.
void G_ShutdownWeaponDef();
// 1 when the weapon went into the inventory, 0 when nothing was given.
int G_GivePlayerWeapon(int weapon, PlayerState *ps, int modelVariant);
// "a %i" and "C %i" to one client, or to every connected client for -1.
void G_SendWeaponSelectCommand(int weapon, int clientNum);
void G_SendOffhandSelectCommand(int weapon, int clientNum);

// AI weapon accuracy files "accuracy/<folder>/<name>": true when the weapon
// has no such graph or the file was read (at most 15 knots into knots);
// false after the warning or error.
bool G_ReadWeaponAccuracyFile(const char *name, const WeaponDef *weapon, const char *folder, float (*knots)[2],
                              int *outCount);
bool G_ParseWeaponAccuracyGraph(const char *text, const char *path, float (*knots)[2], int *outCount);
