// Script movers: map entities ("script_brushmodel", "script_model",
// "script_origin", and lights) that level scripts move and turn by their
// trajectories, in up to three phases (accelerate, linear, decelerate), with
// falls under gravity, spins, vibration and a hand-over to client physics;
// and the mover frame that moves them, pushing what stands on them or lies in
// their way. Main thread only, inside the game frame.
#pragma once

#include "server_game/g_local.h"

// The mover's reading of the entity's kind data.
struct MoverKindData
{
    float posDecelTime;  // seconds of deceleration of the current move
    float angDecelTime;
    float posSpeed;      // peak speed (units or degrees per second)
    float angSpeed;
    float posLinearTime; // seconds of constant speed
    float angLinearTime;
    float posLinearStart[3];
    float posDecelStart[3];
    float posGoal[3];
    float angLinearStart[3];
    float angDecelStart[3];
    float angGoal[3];
};
static_assert(sizeof(MoverKindData) <= ENTITY_KIND_DATA_SIZE, "mover kind data fits");

MoverKindData *G_MoverData(gentity *entity);

// Spawn functions.
void G_InitScriptMover(gentity *entity);
void SP_script_brushmodel(gentity *entity);
void SP_script_model(gentity *entity);
void SP_script_origin(gentity *entity);
// Fills the mover handler rows (5, 6 and the primary light's 20).
void G_InitMoverHandlers();

// The phases of one motion. Each Setup starts the first phase of a motion
// from current (taken from the trajectory when it moves) and fills the
// phase record; NextPhase switches to the following phase and is true when
// the motion has ended.
struct MoverPhases
{
    float *speed;
    float *linearTime;
    float *decelTime;
    float *linearStart;
    float *decelStart;
    float *goal;
};
void G_SetupMoverPhases(Trajectory *tr, const float *goal, float *current, float total, float accel, float decel,
                        const MoverPhases &out);
void G_SetupMoverSpin(Trajectory *tr, const float *velocity, float *current, float total, float accel, float decel,
                      const MoverPhases &out);
bool G_MoverNextPhase(Trajectory *tr, const MoverPhases &phases);
// True when a moving trajectory's phase has run its duration by level time.
bool G_MoverPhaseOver(const Trajectory *tr);
MoverPhases G_MoverPositionPhases(gentity *entity);
MoverPhases G_MoverAnglePhases(gentity *entity);

// The operations behind the mover methods, checked and applied. Each that
// can fail returns null when it took effect, else the script error text
// (valid until the next call) with *errorArg the blamed argument, -1 none.
// A failed call changes nothing.
const char *G_ValidateMoverTimes(float *total, float *accel, float *decel, int *errorArg);
// A move, rotation or spin whose set-up leaves the float range (speed, phase
// deltas or ends) is refused; the methods blame their argument 0 for it.
const char *G_MoverMoveTo(gentity *entity, const float *goal, float total, float accel, float decel);
const char *G_MoverRotateTo(gentity *entity, const float *goal, float total, float accel, float decel);
const char *G_MoverSpin(gentity *entity, const float *velocity, float total, float accel, float decel);
// The "rotateto" goal: each axis the short way round from the current angles.
void G_MoverRotateToGoal(const float *current, const float *target, float *goal);
const char *G_MoverMoveGravity(gentity *entity, const float *velocity, float seconds, int *errorArg);
const char *G_MoverVibrate(gentity *entity, const float *direction, float amplitude, float period, float seconds,
                           int *errorArg);
void G_MoverSetSolid(gentity *entity, bool solid);
const char *G_StartPhysicsLaunch(gentity *entity, const float *linear, const float *angular);
void G_MoverReached(gentity *entity);

// Script methods by name (exact, case-sensitive); the table's own name is
// written back. Null when no row matches.
typedef void (*MoverMethod)(uint32_t entityRef);
MoverMethod G_GetMoverMethod(const char **name);

// The mover frame and its push.
void G_MoverFrame(gentity *entity);
void G_MoverMoveOrBlock(gentity *entity);
bool G_MoverTryMove(gentity *pusher, const float *move, const float *turn, gentity **obstacle);
bool G_ShoveEntity(const float *move, gentity *entity, gentity *pusher, const float *turn);
gentity *G_EntityStuckAt(const float *point, gentity *entity);
// Stuck tests made since the counter was last cleared (benchmarks).
int G_MoverStuckTestCount();
void G_ClearMoverStuckTestCount();
