// Corpses: the eight body-queue clones of dead players, their records, their
// fall along a gravity trajectory onto the first upward-facing surface, the
// push of a resting corpse by its animation's root motion, and the removal of
// one that falls into "nodrop" space.
#pragma once

#include "player/bg_animscript.h"
#include "server_game/g_local.h"

constexpr int CORPSE_RECORD_COUNT = BODY_QUEUE_SIZE;

struct CorpseRecord
{
    int entityNum; // -1 free
    int cloneTime;
    uint8_t falling; // 1 while on its gravity trajectory
    XAnimInstance *animTree;   // the record's own instance of the player tree
    AnimClientInfo clientInfo; // the dead player's, playing animTree
};

extern CorpseRecord g_corpseRecords[CORPSE_RECORD_COUNT];

// Frees every record (a new level).
void G_ResetCorpses();
// A free record, or the one of the corpse farthest from the first player
// (from the player being cloned when there is none; that corpse is freed).
// Always an index in 0..7.
int G_TakeCorpseRecord(const gentity *clonedPlayer);
// The record of a corpse entity, null when it has none.
CorpseRecord *G_CorpseRecordOf(const gentity *corpse);
void G_FreeCorpseRecord(gentity *corpse);
// The clone's record (index) takes the player's animation record and a copy
// of what his tree plays.
void G_CorpseTakePlayerAnims(int index, const gentity *player);

// One physics step: rootMotion is the root translation of the corpse's
// animation in its last step, null when it has none.
void G_CorpsePhysicsStep(gentity *corpse, const float *rootMotion);
void G_CorpsePhysicsFrame(gentity *corpse);
void G_CorpseAnimFrame(gentity *corpse);
void G_CorpseHandleImpact(gentity *corpse, const TraceResult *result, const float *origin, CorpseRecord *record);
