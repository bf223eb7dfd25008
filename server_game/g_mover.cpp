// Script movers: spawning, the motion set-ups behind the mover methods, the
// phase changes and the methods' script side.

#include "server_game/g_mover.h"

#include "player/bg_public.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "server/sv_game.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

constexpr int MOVER_CONTENTS_MODEL = 0x2080;
constexpr int MOVER_CONTENTS_SOLID = 1;
constexpr int EF_MOVER_NONSOLID = 0x1;
constexpr int FL_SCRIPT_MOVER = 0x1000;
// The longest time a method takes: its milliseconds must fit an int.
constexpr float MOVER_MAX_SECONDS = static_cast<float>(INT_MAX / 1000);
// accel + decel may pass the total by this factor (rounding in scripts).
constexpr float MOVER_TIME_SLACK = 1.0000005f;

char s_moverError[256]; // room for three vector components printed in full

const char *G_MoverErrorf(const char *fmt, ...) PRINTF_LIKE(1, 2);
const char *G_MoverErrorf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(s_moverError, sizeof(s_moverError), fmt, args);
    va_end(args);
    return s_moverError;
}

// Milliseconds of a checked time (finite, 0..MOVER_MAX_SECONDS).
int G_MoverMsec(float seconds)
{
    return static_cast<int>(seconds * 1000.0f);
}

bool G_MoverTimeUsable(float seconds)
{
    return std::isfinite(seconds) && std::fabs(seconds) <= MOVER_MAX_SECONDS;
}

void G_TrajectoryAt(const Trajectory *tr, int time, float *out)
{
    BG_EvaluateTrajectory(tr, time, out);
}

// Where the trajectory is at the end of its duration, measured from a start
// at 0: a long phase begun late in a level ends past the int range of times.
static void G_TrajectoryAtEnd(const Trajectory *tr, float *out)
{
    Trajectory fromStart = *tr;
    fromStart.trTime = 0;
    BG_EvaluateTrajectory(&fromStart, fromStart.trDuration, out);
}

bool G_ClassIs(const gentity *entity, const char *name)
{
    return entity->classname && !strcmp(Scr_StringText(entity->classname), name);
}

float G_Wrap180(float x)
{
    return (x / 360.0f - std::floor(x / 360.0f + 0.5f)) * 360.0f;
}

// The check of one time argument (1 total, 2 accel, 3 decel) on its own.
const char *G_MoverTimeError(int arg, float seconds)
{
    if (arg == 1 && !(seconds > 0.0f))
        return "total time must be positive";
    if (arg == 2 && !(seconds >= 0.0f))
        return "accel time must be nonnegative";
    if (arg == 3 && !(seconds >= 0.0f))
        return "decel time must be nonnegative";
    // Times whose milliseconds overflow an int (or infinite ones) cannot be run.
    if (!G_MoverTimeUsable(seconds))
        return G_MoverErrorf("time %g is too large (at most %g seconds)", seconds, MOVER_MAX_SECONDS);
    return nullptr;
}

// The "movegravity" velocity check: null when every component is finite.
const char *G_MoverGravityVelocityError(const float *velocity)
{
    if (!std::isfinite(velocity[0]) || !std::isfinite(velocity[1]) || !std::isfinite(velocity[2]))
        return G_MoverErrorf("invalid velocity parameter in movegravity command: %f %f %f", velocity[0], velocity[1],
                             velocity[2]);
    return nullptr;
}

MoverPhases G_PositionPhasesIn(MoverKindData *d)
{
    return {&d->posSpeed, &d->posLinearTime, &d->posDecelTime, d->posLinearStart, d->posDecelStart, d->posGoal};
}

MoverPhases G_AnglePhasesIn(MoverKindData *d)
{
    return {&d->angSpeed, &d->angLinearTime, &d->angDecelTime, d->angLinearStart, d->angDecelStart, d->angGoal};
}

bool G_Vec3Finite(const float *v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// What a motion's set-up stored stays in the float range. Finite arguments
// can still leave it (a far goal in a short time, a length that squares past
// the range, a huge rate over a long time), and inf or NaN in a trajectory
// would go into the mover's place and into everything it pushes.
bool G_MotionFinite(const Trajectory &tr, const MoverPhases &phases, bool phased)
{
    if (!G_Vec3Finite(tr.trBase) || !G_Vec3Finite(tr.trDelta) || !G_Vec3Finite(phases.goal))
        return false;
    return !phased ||
           (std::isfinite(*phases.speed) && G_Vec3Finite(phases.linearStart) && G_Vec3Finite(phases.decelStart));
}

} // namespace

MoverKindData *G_MoverData(gentity *entity)
{
    return reinterpret_cast<MoverKindData *>(entity->kindData);
}

MoverPhases G_MoverPositionPhases(gentity *entity)
{
    return G_PositionPhasesIn(G_MoverData(entity));
}

MoverPhases G_MoverAnglePhases(gentity *entity)
{
    return G_AnglePhasesIn(G_MoverData(entity));
}

// ---------------------------------------------------------------------------
// Spawning

void G_InitScriptMover(gentity *entity)
{
    entity->handler = ENT_HANDLER_SCRIPT_MOVER;
    entity->state.eType = ET_SCRIPTMOVER;
    entity->svFlags = 0;
    Trajectory *pos = &entity->state.lerp.pos;
    Trajectory *apos = &entity->state.lerp.apos;
    pos->trType = TR_STATIONARY;
    Vec3_Copy(entity->currentOrigin, pos->trBase);
    apos->trType = TR_STATIONARY;
    Vec3_Copy(entity->currentAngles, apos->trBase);
    entity->flags |= FL_SCRIPT_MOVER;
}

void SP_script_brushmodel(gentity *entity)
{
    if (!SV_SetEntityBrushModel(G_SharedEntity(entity)))
    {
        const float *base = entity->state.lerp.pos.trBase;
        Com_PrintErrorChannel(CON_CHANNEL_ERROR,
                              "Killing script_brushmodel at (%f %f %f) because the brush model is invalid.\n",
                              base[0], base[1], base[2]);
        G_ReleaseEntity(entity);
        return;
    }
    G_InitScriptMover(entity);
    G_LinkEntity(entity);
}

void SP_script_model(gentity *entity)
{
    G_UpdateEntityModelInstance(entity);
    G_InitScriptMover(entity);
    entity->svFlags |= SVF_MODELCOLLISION;
    entity->contents = MOVER_CONTENTS_MODEL;
    G_LinkEntity(entity);
}

void SP_script_origin(gentity *entity)
{
    G_InitScriptMover(entity);
    entity->contents = 0;
    G_LinkEntity(entity);
    entity->svFlags |= SVF_NOCLIENT;
}

void G_InitMoverHandlers()
{
    entityHandlers[ENT_HANDLER_SCRIPT_MOVER].reached = G_MoverReached;
    entityHandlers[ENT_HANDLER_SCRIPT_MODEL].reached = G_MoverReached;
    entityHandlers[ENT_HANDLER_PRIMARY_LIGHT].reached = G_MoverReached;
}

// ---------------------------------------------------------------------------
// Phases

void G_SetupMoverPhases(Trajectory *tr, const float *goal, float *current, float total, float accel, float decel,
                        const MoverPhases &out)
{
    // A motion under way starts over from where its trajectory has it now,
    // and the way to the goal is measured from there. The mover's own place
    // may still be last frame's (scripts run before the mover frame): a way
    // measured from it would end off the goal by that frame's motion, and the
    // last step onto the goal, made without a push, would bury or drop what
    // rides on it.
    if (tr->trType != TR_STATIONARY)
        G_TrajectoryAt(tr, level.time, current);
    float d[3];
    Vec3_Subtract(goal, current, d);
    tr->trTime = level.time;
    Vec3_Copy(current, tr->trBase);

    if (accel == 0.0f && decel == 0.0f)
    {
        tr->trType = TR_LINEAR_STOP;
        tr->trDuration = G_MoverMsec(total);
        Vec3_Scale(d, 1000.0f / static_cast<float>(tr->trDuration), tr->trDelta);
        *out.linearTime = total;
        *out.decelTime = 0.0f;
        Vec3_Copy(goal, out.goal);
        return;
    }

    *out.linearTime = total - accel - decel;
    *out.decelTime = decel;
    *out.speed = 2.0f * Vec3_Length(d) / (2.0f * total - accel - decel);
    float velocity[3];
    Vec3_NormalizeCopy(d, velocity);
    Vec3_Scale(velocity, *out.speed, velocity);

    if (accel == 0.0f)
    {
        Vec3_Copy(current, out.linearStart);
        // A linear time under a millisecond (the slack can even make it a
        // hair negative) has no linear phase: the move decelerates at once.
        const int linearMsec = G_MoverMsec(*out.linearTime);
        if (linearMsec <= 0)
        {
            tr->trType = TR_DECELERATE;
            tr->trDuration = G_MoverMsec(decel);
            Vec3_Copy(velocity, tr->trDelta);
        }
        else
        {
            tr->trType = TR_LINEAR_STOP;
            tr->trDuration = linearMsec;
            Vec3_Scale(velocity, *out.linearTime * (1000.0f / static_cast<float>(linearMsec)), tr->trDelta);
        }
    }
    else
    {
        tr->trType = TR_ACCELERATE;
        tr->trDuration = G_MoverMsec(accel);
        Vec3_Copy(velocity, tr->trDelta);
        G_TrajectoryAtEnd(tr, out.linearStart);
    }
    Vec3_MultiplyAdd(out.linearStart, *out.linearTime, velocity, out.decelStart);
    Vec3_Copy(goal, out.goal);
}

void G_SetupMoverSpin(Trajectory *tr, const float *velocity, float *current, float total, float accel, float decel,
                      const MoverPhases &out)
{
    if (tr->trType != TR_STATIONARY)
        G_TrajectoryAt(tr, level.time, current);
    tr->trTime = level.time;
    Vec3_Copy(current, tr->trBase);
    Vec3_Copy(velocity, tr->trDelta);

    if (accel == 0.0f && decel == 0.0f)
    {
        tr->trType = TR_LINEAR_STOP;
        tr->trDuration = G_MoverMsec(total);
        *out.linearTime = total;
        *out.decelTime = 0.0f;
        G_TrajectoryAt(tr, level.time, current);
        G_TrajectoryAtEnd(tr, out.goal);
        return;
    }

    *out.linearTime = total - accel - decel;
    *out.decelTime = decel;
    *out.speed = Vec3_Length(velocity);
    if (accel == 0.0f)
    {
        Vec3_Copy(current, out.linearStart);
        const int linearMsec = G_MoverMsec(*out.linearTime);
        if (linearMsec <= 0)
        {
            tr->trType = TR_DECELERATE;
            tr->trDuration = G_MoverMsec(decel);
        }
        else
        {
            tr->trType = TR_LINEAR_STOP;
            tr->trDuration = linearMsec;
        }
    }
    else
    {
        tr->trType = TR_ACCELERATE;
        tr->trDuration = G_MoverMsec(accel);
        G_TrajectoryAtEnd(tr, out.linearStart);
    }
    Vec3_MultiplyAdd(out.linearStart, *out.linearTime, velocity, out.decelStart);
    if (decel == 0.0f)
    {
        Vec3_Copy(out.decelStart, out.goal);
    }
    else
    {
        Trajectory slow{};
        slow.trType = TR_DECELERATE;
        slow.trTime = level.time;
        slow.trDuration = G_MoverMsec(decel);
        Vec3_Copy(out.decelStart, slow.trBase);
        Vec3_Copy(velocity, slow.trDelta);
        G_TrajectoryAtEnd(&slow, out.goal);
    }
    G_TrajectoryAt(tr, level.time, current);
}

bool G_MoverNextPhase(Trajectory *tr, const MoverPhases &phases)
{
    const int linearMsec = G_MoverMsec(*phases.linearTime);
    if (tr->trType == TR_ACCELERATE && linearMsec > 0)
    {
        tr->trType = TR_LINEAR_STOP;
        tr->trTime = level.time;
        tr->trDuration = linearMsec;
        Vec3_Copy(phases.linearStart, tr->trBase);
        float d[3];
        Vec3_Subtract(phases.decelStart, phases.linearStart, d);
        Vec3_Scale(d, 1000.0f / static_cast<float>(linearMsec), tr->trDelta);
        return false;
    }
    if ((tr->trType == TR_ACCELERATE || tr->trType == TR_LINEAR_STOP) && *phases.decelTime > 0.0f)
    {
        tr->trType = TR_DECELERATE;
        tr->trTime = level.time;
        tr->trDuration = G_MoverMsec(*phases.decelTime);
        Vec3_Copy(phases.decelStart, tr->trBase);
        float d[3];
        Vec3_Subtract(phases.goal, phases.decelStart, d);
        Vec3_NormalizeCopy(d, tr->trDelta);
        Vec3_Scale(tr->trDelta, *phases.speed, tr->trDelta);
        return false;
    }
    if (tr->trType == TR_GRAVITY || tr->trType == TR_GRAVITY_LOCAL)
        G_TrajectoryAt(tr, level.time, tr->trBase);
    else
        Vec3_Copy(phases.goal, tr->trBase);
    tr->trTime = level.time;
    tr->trType = TR_STATIONARY;
    return true;
}

bool G_MoverPhaseOver(const Trajectory *tr)
{
    // Summed in 64 bits: a long phase started late in a level ends past the
    // int range, and a wrapped sum would end it at once.
    return tr->trType != TR_STATIONARY && level.time >= static_cast<int64_t>(tr->trTime) + tr->trDuration;
}

void G_MoverReached(gentity *entity)
{
    Trajectory *pos = &entity->state.lerp.pos;
    if (G_MoverPhaseOver(pos))
    {
        const bool ended = G_MoverNextPhase(pos, G_MoverPositionPhases(entity));
        G_TrajectoryAt(pos, level.time, entity->currentOrigin);
        G_LinkEntity(entity);
        if (ended)
            Scr_NotifyEntityNamed(G_EntityNumber(entity), "movedone", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
    }
    Trajectory *apos = &entity->state.lerp.apos;
    if (G_MoverPhaseOver(apos))
    {
        const bool ended = G_MoverNextPhase(apos, G_MoverAnglePhases(entity));
        G_TrajectoryAt(apos, level.time, entity->currentAngles);
        G_LinkEntity(entity);
        if (ended)
        {
            float *a = entity->currentAngles;
            a[0] = G_Wrap180(a[0]) == 180.0f ? -180.0f : G_Wrap180(a[0]);
            a[1] = Angle_Wrap360(a[1]);
            a[2] = G_Wrap180(a[2]) == 180.0f ? -180.0f : G_Wrap180(a[2]);
            Scr_NotifyEntityNamed(G_EntityNumber(entity), "rotatedone", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
        }
    }
}

// ---------------------------------------------------------------------------
// The operations of the methods

const char *G_ValidateMoverTimes(float *total, float *accel, float *decel, int *errorArg)
{
    *errorArg = -1;
    const float *times[3] = {total, accel, decel};
    for (int i = 0; i < 3; i++)
    {
        if (const char *error = G_MoverTimeError(i + 1, *times[i]))
        {
            *errorArg = i + 1;
            return error;
        }
    }
    if (*total < 0.001f)
        *total = 0.001f;
    if (*accel + *decel > *total)
    {
        if (*accel + *decel > *total * MOVER_TIME_SLACK)
            return "accel time plus decel time is greater than total time";
        *total *= MOVER_TIME_SLACK;
    }
    return nullptr;
}

namespace
{
typedef void (*MoverSetupFn)(Trajectory *tr, const float *target, float *current, float total, float accel,
                             float decel, const MoverPhases &out);

// The set-ups run on copies of the trajectory and the phase record, which
// replace the mover's only when the motion stays in the float range. The
// mover's own place and angles stay as they are: a motion begun from a
// running one starts where that one has the mover now, and the way since the
// last mover step (scripts run before it) is left for the next push, which
// carries or turns the riders with it. Taken over here it would be a move
// made under them.
const char *G_MoverTrySetup(gentity *entity, bool angles, MoverSetupFn setup, const float *target, float total,
                            float accel, float decel)
{
    float current[3];
    Vec3_Copy(angles ? entity->currentAngles : entity->currentOrigin, current);
    Trajectory &live = angles ? entity->state.lerp.apos : entity->state.lerp.pos;
    Trajectory tr = live;
    MoverKindData data = *G_MoverData(entity);
    const MoverPhases phases = angles ? G_AnglePhasesIn(&data) : G_PositionPhasesIn(&data);
    setup(&tr, target, current, total, accel, decel, phases);
    if (!G_MotionFinite(tr, phases, accel != 0.0f || decel != 0.0f))
        return angles ? "the rotation leaves the range of a float" : "the move leaves the range of a float";
    live = tr;
    *G_MoverData(entity) = data;
    G_LinkEntity(entity);
    return nullptr;
}
} // namespace

const char *G_MoverMoveTo(gentity *entity, const float *goal, float total, float accel, float decel)
{
    return G_MoverTrySetup(entity, false, G_SetupMoverPhases, goal, total, accel, decel);
}

const char *G_MoverRotateTo(gentity *entity, const float *goal, float total, float accel, float decel)
{
    return G_MoverTrySetup(entity, true, G_SetupMoverPhases, goal, total, accel, decel);
}

const char *G_MoverSpin(gentity *entity, const float *velocity, float total, float accel, float decel)
{
    return G_MoverTrySetup(entity, true, G_SetupMoverSpin, velocity, total, accel, decel);
}

void G_MoverRotateToGoal(const float *current, const float *target, float *goal)
{
    for (int i = 0; i < 3; i++)
        goal[i] = current[i] + G_Wrap180(target[i] - current[i]);
}

const char *G_MoverMoveGravity(gentity *entity, const float *velocity, float seconds, int *errorArg)
{
    *errorArg = -1;
    if (const char *error = G_MoverGravityVelocityError(velocity))
        return error;
    if (!G_MoverTimeUsable(seconds))
    {
        *errorArg = 1;
        return "USAGE: <entity> movegravity(initial_velocity, time);\n";
    }
    // A velocity that over the fall's time carries the mover past the float
    // range is as unusable as an infinite one.
    Trajectory fall{};
    fall.trType = TR_GRAVITY;
    fall.trDuration = G_MoverMsec(seconds);
    Vec3_Copy(entity->currentOrigin, fall.trBase);
    Vec3_Copy(velocity, fall.trDelta);
    float end[3];
    G_TrajectoryAtEnd(&fall, end);
    if (!G_Vec3Finite(end))
        return G_MoverErrorf("invalid velocity parameter in movegravity command: %f %f %f", velocity[0], velocity[1],
                             velocity[2]);
    Trajectory *pos = &entity->state.lerp.pos;
    pos->trType = TR_GRAVITY;
    pos->trTime = level.time;
    pos->trDuration = G_MoverMsec(seconds);
    Vec3_Copy(entity->currentOrigin, pos->trBase);
    Vec3_Copy(velocity, pos->trDelta);
    G_TrajectoryAt(pos, level.time, entity->currentOrigin);
    G_LinkEntity(entity);
    return nullptr;
}

const char *G_MoverVibrate(gentity *entity, const float *direction, float amplitude, float period, float seconds,
                           int *errorArg)
{
    *errorArg = -1;
    if (!std::isfinite(amplitude) || !G_MoverTimeUsable(period) || !G_MoverTimeUsable(seconds) ||
        G_MoverMsec(seconds) > INT_MAX - level.time)
        return "illegal call to vibrate()\n";
    float dir[3];
    Vec3_NormalizeCopy(direction, dir);
    float v[3];
    Vec3_Scale(dir, amplitude, v);
    float forward[3], right[3], up[3];
    Angles_ToVectors(entity->currentAngles, forward, right, up);
    const float pitchAmplitude = Vec3_Dot(v, forward);
    const float rollAmplitude = Vec3_Dot(v, right); // -(v . left)
    MoverKindData *d = G_MoverData(entity);
    Vec3_Copy(entity->currentAngles, d->angGoal);
    Trajectory *apos = &entity->state.lerp.apos;
    apos->trType = TR_SINE;
    Vec3_Copy(entity->currentAngles, apos->trBase);
    Vec3_Set(apos->trDelta, pitchAmplitude, 0.0f, rollAmplitude);
    apos->trDuration = G_MoverMsec(period);
    apos->trTime = level.time + G_MoverMsec(seconds);
    return nullptr;
}

void G_MoverSetSolid(gentity *entity, bool solid)
{
    if (G_ClassIs(entity, "script_origin"))
    {
        Com_PrintDevChannel(CON_CHANNEL_PARSERSCRIPT,
                            "cannot use the solid/notsolid commands on a script_origin entity( number %i )\n",
                            G_EntityNumber(entity));
        return;
    }
    const bool model = G_ClassIs(entity, "script_model");
    if (solid)
    {
        if (model)
        {
            entity->contents = MOVER_CONTENTS_MODEL;
        }
        else
        {
            entity->state.lerp.eFlags &= ~EF_MOVER_NONSOLID;
            entity->contents = MOVER_CONTENTS_SOLID;
        }
    }
    else
    {
        entity->contents = 0;
        if (!model)
            entity->state.lerp.eFlags |= EF_MOVER_NONSOLID;
    }
    G_LinkEntity(entity);
}

const char *G_StartPhysicsLaunch(gentity *entity, const float *linear, const float *angular)
{
    Trajectory *pos = &entity->state.lerp.pos;
    Trajectory *apos = &entity->state.lerp.apos;
    if (pos->trType == TR_PHYSICS)
        return "physicslaunch called more than once for the same entity.";
    G_TrajectoryAt(pos, level.time, pos->trBase);
    pos->trTime = level.time;
    pos->trDuration = INT_MAX;
    Vec3_Copy(linear, pos->trDelta);
    pos->trType = TR_PHYSICS;
    G_TrajectoryAt(apos, level.time, apos->trBase);
    Vec3_Copy(angular, apos->trDelta);
    apos->trType = TR_PHYSICS;
    entity->contents = 0;
    entity->takeDamage = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The script side of the methods

namespace
{

// The entity a method is called on; script errors for anything else.
gentity *G_MoverMethodSelf(uint32_t entityRef, bool anyClass)
{
    if ((entityRef >> 16) != SCR_CLASS_ENTITY)
    {
        Scr_ErrorNoParamf("not an entity");
        return nullptr;
    }
    gentity *entity = &g_entities[entityRef & 0xFFFF];
    if (!anyClass && !G_ClassIs(entity, "script_brushmodel") && !G_ClassIs(entity, "script_model") &&
        !G_ClassIs(entity, "script_origin") && !G_ClassIs(entity, "light"))
    {
        Scr_ErrorNoParamf("entity %i is not a script_brushmodel, script_model, script_origin, or light",
                          G_EntityNumber(entity));
        return nullptr;
    }
    return entity;
}

void G_MoverRaise(const char *error, int errorArg)
{
    if (!error)
        return;
    if (errorArg >= 0)
        Scr_ParamError(errorArg, "%s", error);
    else
        Scr_ErrorNoParamf("%s", error);
}

// Arguments 1 to 3 as times, each read once the ones before it passed, so
// that a bad total is reported before a bad accel; false after a script error.
bool G_ReadMoverTimes(float *total, float *accel, float *decel)
{
    const int count = Scr_ParamCount();
    float *times[3] = {total, accel, decel};
    for (int arg = 1; arg <= 3; arg++)
    {
        *times[arg - 1] = arg == 1 || count > arg ? Scr_ReadParamFloat(arg) : 0.0f;
        if (const char *error = G_MoverTimeError(arg, *times[arg - 1]))
        {
            Scr_ParamError(arg, "%s", error);
            return false;
        }
    }
    int errorArg;
    const char *error = G_ValidateMoverTimes(total, accel, decel, &errorArg);
    G_MoverRaise(error, errorArg);
    return !error;
}

// The entity, vector argument 0 and the times of "moveto", "rotateto" and
// "rotatevelocity"; null after a script error.
struct MoverTimes
{
    float total, accel, decel;
};
gentity *G_ReadMoverVectorAndTimes(uint32_t entityRef, float *vector, MoverTimes *times)
{
    gentity *entity = G_MoverMethodSelf(entityRef, false);
    if (!entity)
        return nullptr;
    Scr_ReadParamVector(0, vector);
    if (!G_ReadMoverTimes(&times->total, &times->accel, &times->decel))
        return nullptr;
    // A non-finite point, angle or rate would carry NaN into the trajectory
    // and whatever the mover pushes. The shared reader reads it again once the
    // times passed, so that their errors come first.
    return GScr_ReadFiniteVector(0, vector) ? entity : nullptr;
}

// "movex" .. "movez" (angles false) and "rotatepitch" .. "rotateroll" (true):
// a distance or an angle added to one axis, then the times.
void G_MoverStepAlong(uint32_t entityRef, int axis, bool angles)
{
    gentity *entity = G_MoverMethodSelf(entityRef, false);
    if (!entity)
        return;
    const float amount = Scr_ReadParamFloat(0);
    float total, accel, decel;
    if (!G_ReadMoverTimes(&total, &accel, &decel))
        return;
    if (!std::isfinite(amount))
        return Scr_ParamError(0, angles ? "non-finite angle" : "non-finite distance");
    float goal[3];
    Vec3_Copy(angles ? entity->currentAngles : entity->currentOrigin, goal);
    goal[axis] += amount;
    G_MoverRaise(angles ? G_MoverRotateTo(entity, goal, total, accel, decel)
                        : G_MoverMoveTo(entity, goal, total, accel, decel),
                 0);
}
void G_MoverMoveAlong(uint32_t entityRef, int axis) { G_MoverStepAlong(entityRef, axis, false); }
void G_MoverRotateAlong(uint32_t entityRef, int axis) { G_MoverStepAlong(entityRef, axis, true); }

void ScrMover_MoveTo(uint32_t entityRef)
{
    float goal[3];
    MoverTimes t;
    if (gentity *entity = G_ReadMoverVectorAndTimes(entityRef, goal, &t))
        G_MoverRaise(G_MoverMoveTo(entity, goal, t.total, t.accel, t.decel), 0);
}
void ScrMover_MoveX(uint32_t entityRef) { G_MoverMoveAlong(entityRef, 0); }
void ScrMover_MoveY(uint32_t entityRef) { G_MoverMoveAlong(entityRef, 1); }
void ScrMover_MoveZ(uint32_t entityRef) { G_MoverMoveAlong(entityRef, 2); }

void ScrMover_MoveGravity(uint32_t entityRef)
{
    gentity *entity = G_MoverMethodSelf(entityRef, false);
    if (!entity)
        return;
    float velocity[3];
    Scr_ReadParamVector(0, velocity);
    // The velocity is refused before the time is read.
    if (const char *error = G_MoverGravityVelocityError(velocity))
        return G_MoverRaise(error, -1);
    int errorArg;
    const char *error = G_MoverMoveGravity(entity, velocity, Scr_ReadParamFloat(1), &errorArg);
    G_MoverRaise(error, errorArg);
}

void ScrMover_RotateTo(uint32_t entityRef)
{
    float target[3];
    MoverTimes t;
    gentity *entity = G_ReadMoverVectorAndTimes(entityRef, target, &t);
    if (!entity)
        return;
    float goal[3];
    G_MoverRotateToGoal(entity->currentAngles, target, goal);
    G_MoverRaise(G_MoverRotateTo(entity, goal, t.total, t.accel, t.decel), 0);
}
void ScrMover_RotatePitch(uint32_t entityRef) { G_MoverRotateAlong(entityRef, 0); }
void ScrMover_RotateYaw(uint32_t entityRef) { G_MoverRotateAlong(entityRef, 1); }
void ScrMover_RotateRoll(uint32_t entityRef) { G_MoverRotateAlong(entityRef, 2); }
void ScrMover_DevOnly(uint32_t) {}

void ScrMover_Vibrate(uint32_t entityRef)
{
    gentity *entity = G_MoverMethodSelf(entityRef, false);
    if (!entity)
        return;
    if (Scr_ParamCount() != 4)
        return Scr_ErrorNoParamf("illegal call to vibrate()\n");
    float direction[3];
    if (!GScr_ReadFiniteVector(0, direction))
        return;
    const float amplitude = Scr_ReadParamFloat(1);
    const float period = Scr_ReadParamFloat(2);
    const float seconds = Scr_ReadParamFloat(3);
    int errorArg;
    const char *error = G_MoverVibrate(entity, direction, amplitude, period, seconds, &errorArg);
    G_MoverRaise(error, errorArg);
}

void ScrMover_RotateVelocity(uint32_t entityRef)
{
    float velocity[3];
    MoverTimes t;
    if (gentity *entity = G_ReadMoverVectorAndTimes(entityRef, velocity, &t))
        G_MoverRaise(G_MoverSpin(entity, velocity, t.total, t.accel, t.decel), 0);
}

void ScrMover_Solid(uint32_t entityRef)
{
    if (gentity *entity = G_MoverMethodSelf(entityRef, false))
        G_MoverSetSolid(entity, true);
}

void ScrMover_NotSolid(uint32_t entityRef)
{
    if (gentity *entity = G_MoverMethodSelf(entityRef, false))
        G_MoverSetSolid(entity, false);
}

void ScrMover_SetCanDamage(uint32_t entityRef)
{
    if (Scr_ParamCount() != 1)
        return Scr_ErrorNoParamf("illegal call to setcandamage()\n");
    if (gentity *entity = G_MoverMethodSelf(entityRef, true))
        entity->takeDamage = static_cast<uint8_t>(Scr_ReadParamInt(0));
}

void ScrMover_PhysicsLaunch(uint32_t entityRef)
{
    gentity *entity = G_MoverMethodSelf(entityRef, false);
    if (!entity)
        return;
    float linear[3] = {0.0f, 0.0f, 0.0f};
    float angular[3] = {0.0f, 0.0f, 0.0f};
    if (Scr_ParamCount() == 2)
    {
        Scr_ReadParamVector(0, linear);
        Scr_ReadParamVector(1, angular);
    }
    G_MoverRaise(G_StartPhysicsLaunch(entity, linear, angular), -1);
}

struct MoverMethodDef
{
    const char *name;
    MoverMethod method;
};

const MoverMethodDef s_moverMethods[] = {
    {"moveto", ScrMover_MoveTo},
    {"movex", ScrMover_MoveX},
    {"movey", ScrMover_MoveY},
    {"movez", ScrMover_MoveZ},
    {"movegravity", ScrMover_MoveGravity},
    {"rotateto", ScrMover_RotateTo},
    {"rotatepitch", ScrMover_RotatePitch},
    {"rotateyaw", ScrMover_RotateYaw},
    {"rotateroll", ScrMover_RotateRoll},
    {"devaddpitch", ScrMover_DevOnly},
    {"devaddyaw", ScrMover_DevOnly},
    {"devaddroll", ScrMover_DevOnly},
    {"vibrate", ScrMover_Vibrate},
    {"rotatevelocity", ScrMover_RotateVelocity},
    {"solid", ScrMover_Solid},
    {"notsolid", ScrMover_NotSolid},
    {"setcandamage", ScrMover_SetCanDamage},
    {"physicslaunch", ScrMover_PhysicsLaunch},
};

} // namespace

MoverMethod G_GetMoverMethod(const char **name)
{
    for (const MoverMethodDef &def : s_moverMethods)
    {
        if (!strcmp(*name, def.name))
        {
            *name = def.name;
            return def.method;
        }
    }
    return nullptr;
}
