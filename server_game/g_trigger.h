// Triggers (g_trigger.cpp): the trigger classes of the spawn table, their
// handler rows, and the damage triggers' reaction to bullet and missile paths.
#pragma once

#include "server_game/g_combat.h"
#include "server_game/g_local.h"


// What players, bullets and blasts find of a trigger.
constexpr int TRIGGER_DEFAULT_CONTENTS = 0x405C0008;
// A damage trigger's account starts here; damage lowers it.
constexpr int DAMAGE_TRIGGER_HEALTH = 32000;

// The brush model's bounds and the trigger contents; false (the entity freed
// with a message) when the brush model is invalid.
bool G_InitTrigger(gentity *entity);
void G_SpawnWaitFlag(gentity *entity, int bit);
void G_SetTriggerContents(gentity *entity);
bool G_DamageTriggerAccepts(const gentity *self, int meansOfDeath);
void G_DamageTriggerReact(gentity *self, int meansOfDeath, gentity *attacker, int damage);
void G_CheckDamageTriggersOnPath(gentity *attacker, const float *start, const float *end, int damage,
                                 int meansOfDeath);
void G_CheckDamageTriggersOnMissilePath(gentity *attacker, const float *start, const float *end, int damage,
                                        int meansOfDeath);
// Spawn functions of the trigger classes.
void SP_trigger_multiple(gentity *entity);
void SP_trigger_once(gentity *entity);
void SP_trigger_radius(gentity *entity);
void SP_trigger_disk(gentity *entity);
void SP_trigger_hurt(gentity *entity);
void SP_trigger_damage(gentity *entity);
void SP_trigger_lookat(gentity *entity);
// Fills the trigger rows of the handler table (at every level start).
void G_InitTriggerHandlers();
