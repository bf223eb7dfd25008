// Use and hints (g_use.cpp): use triggers, the search for what a player would
// use now with its scoring, the hint published in the player state, and the
// use button with its hold time.
#pragma once

#include "server_game/g_local.h"

constexpr int USE_TRIGGER_CONTENTS = 0x200000;
constexpr int MAX_USABLE_ENTITIES = 1024;
constexpr int HINT_STRING_NONE = 255;
// Cursor hints (the entity state's un2): 1..4 the named kinds, -1 inherit
// (use triggers only).
constexpr int CURSOR_HINT_COUNT = 4;
constexpr int CURSOR_HINT_INHERIT = -1;

struct UsableEntity
{
    gentity *entity;
    float score; // lower is better
};

// The hint-string slot (0..31) holding text, taking the first empty one for
// a new text; false (index -1) when all 32 hold other texts.
bool G_HintStringIndex(const char *text, int *index);
void SP_trigger_use(gentity *entity);
void SP_trigger_use_touch(gentity *entity);
// The candidates best first in list (room for MAX_USABLE_ENTITIES); the count
// of usable ones.
int G_FindUsableEntities(gentity *player, UsableEntity *list, int currentHintEntity);
void G_UpdateClientUseHint(gentity *player);
void G_HandleClientUse(gentity *player);
void G_UseEntity(gentity *entity, gentity *player);
// The cursor hint of a name ("HINT_NOICON" .. "HINT_FRIENDLY", any case),
// 0 for another name; and the name of a hint 1..CURSOR_HINT_COUNT.
int G_CursorHintByName(const char *name);
const char *G_CursorHintName(int hint);
// The use-trigger words scripts set: the one client allowed (1023 anyone) and
// whether it must be looked at.
int G_UseTriggerUser(gentity *entity);
void G_SetUseTriggerUser(gentity *entity, int clientNum);
void G_SetUseTriggerLookAt(gentity *entity, bool mustLookAt);
