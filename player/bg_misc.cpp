// Entity and event vocabulary, trajectories, the player-state event ring and
// its copy into the entity state, the lean offset, hud fade colours, the item
// touch test and the seeded random float.
#include "player/bg_public.h"
#include "player/bg_weapons.h"

#include "player/pm_local.h"
#include "universal/com_error.h"
#include "universal/com_string.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Names

static const char *const s_eventNames[EV_MAX_EVENTS] = {
    "EV_NONE", "EV_FOLIAGE_SOUND", "EV_STOP_WEAPON_SOUND", "EV_SOUND_ALIAS", "EV_SOUND_ALIAS_AS_MASTER",
    "EV_STOPSOUNDS", "EV_STANCE_FORCE_STAND", "EV_STANCE_FORCE_CROUCH", "EV_STANCE_FORCE_PRONE",
    "EV_ITEM_PICKUP", "EV_AMMO_PICKUP", "EV_NOAMMO", "EV_EMPTYCLIP", "EV_EMPTY_OFFHAND", "EV_RESET_ADS",
    "EV_RELOAD", "EV_RELOAD_FROM_EMPTY", "EV_RELOAD_START", "EV_RELOAD_END", "EV_RELOAD_START_NOTIFY",
    "EV_RELOAD_ADDAMMO", "EV_RAISE_WEAPON", "EV_FIRST_RAISE_WEAPON", "EV_PUTAWAY_WEAPON", "EV_WEAPON_ALT",
    "EV_PULLBACK_WEAPON", "EV_FIRE_WEAPON", "EV_FIRE_WEAPON_LASTSHOT", "EV_RECHAMBER_WEAPON", "EV_EJECT_BRASS",
    "EV_MELEE_SWIPE", "EV_FIRE_MELEE", "EV_PREP_OFFHAND", "EV_USE_OFFHAND", "EV_SWITCH_OFFHAND", "EV_MELEE_HIT",
    "EV_MELEE_MISS", "EV_MELEE_BLOOD", "EV_FIRE_WEAPON_MG42", "EV_FIRE_QUADBARREL_1", "EV_FIRE_QUADBARREL_2",
    "EV_BULLET_HIT", "EV_BULLET_HIT_CLIENT_SMALL", "EV_BULLET_HIT_CLIENT_LARGE", "EV_GRENADE_BOUNCE",
    "EV_GRENADE_EXPLODE", "EV_ROCKET_EXPLODE", "EV_ROCKET_EXPLODE_NOMARKS", "EV_FLASHBANG_EXPLODE",
    "EV_CUSTOM_EXPLODE", "EV_CUSTOM_EXPLODE_NOMARKS", "EV_CHANGE_TO_DUD", "EV_DUD_EXPLODE", "EV_DUD_IMPACT",
    "EV_BULLET", "EV_PLAY_FX", "EV_PLAY_FX_ON_TAG", "EV_PHYS_EXPLOSION_SPHERE", "EV_PHYS_EXPLOSION_CYLINDER",
    "EV_PHYS_EXPLOSION_JOLT", "EV_PHYS_JITTER", "EV_EARTHQUAKE", "EV_GRENADE_SUICIDE", "EV_DETONATE",
    "EV_NIGHTVISION_WEAR", "EV_NIGHTVISION_REMOVE", "EV_OBITUARY", "EV_NO_FRAG_GRENADE_HINT",
    "EV_NO_SPECIAL_GRENADE_HINT", "EV_TARGET_TOO_CLOSE_HINT", "EV_TARGET_NOT_ENOUGH_CLEARANCE",
    "EV_LOCKON_REQUIRED_HINT", "EV_FOOTSTEP_SPRINT", "EV_FOOTSTEP_RUN", "EV_FOOTSTEP_WALK", "EV_FOOTSTEP_PRONE",
    "EV_JUMP", "EV_LANDING_DEFAULT", "EV_LANDING_BARK", "EV_LANDING_BRICK", "EV_LANDING_CARPET",
    "EV_LANDING_CLOTH", "EV_LANDING_CONCRETE", "EV_LANDING_DIRT", "EV_LANDING_FLESH", "EV_LANDING_FOLIAGE",
    "EV_LANDING_GLASS", "EV_LANDING_GRASS", "EV_LANDING_GRAVEL", "EV_LANDING_ICE", "EV_LANDING_METAL",
    "EV_LANDING_MUD", "EV_LANDING_PAPER", "EV_LANDING_PLASTER", "EV_LANDING_ROCK", "EV_LANDING_SAND",
    "EV_LANDING_SNOW", "EV_LANDING_WATER", "EV_LANDING_WOOD", "EV_LANDING_ASPHALT", "EV_LANDING_CERAMIC",
    "EV_LANDING_PLASTIC", "EV_LANDING_RUBBER", "EV_LANDING_CUSHION", "EV_LANDING_FRUIT",
    "EV_LANDING_PAINTEDMETAL", "EV_LANDING_PAIN_DEFAULT", "EV_LANDING_PAIN_BARK", "EV_LANDING_PAIN_BRICK",
    "EV_LANDING_PAIN_CARPET", "EV_LANDING_PAIN_CLOTH", "EV_LANDING_PAIN_CONCRETE", "EV_LANDING_PAIN_DIRT",
    "EV_LANDING_PAIN_FLESH", "EV_LANDING_PAIN_FOLIAGE", "EV_LANDING_PAIN_GLASS", "EV_LANDING_PAIN_GRASS",
    "EV_LANDING_PAIN_GRAVEL", "EV_LANDING_PAIN_ICE", "EV_LANDING_PAIN_METAL", "EV_LANDING_PAIN_MUD",
    "EV_LANDING_PAIN_PAPER", "EV_LANDING_PAIN_PLASTER", "EV_LANDING_PAIN_ROCK", "EV_LANDING_PAIN_SAND",
    "EV_LANDING_PAIN_SNOW", "EV_LANDING_PAIN_WATER", "EV_LANDING_PAIN_WOOD", "EV_LANDING_PAIN_ASPHALT",
    "EV_LANDING_PAIN_CERAMIC", "EV_LANDING_PAIN_PLASTIC", "EV_LANDING_PAIN_RUBBER", "EV_LANDING_PAIN_CUSHION",
    "EV_LANDING_PAIN_FRUIT", "EV_LANDING_PAIN_PAINTEDMETAL",
};
static_assert(ARRAY_COUNT(s_eventNames) == EV_MAX_EVENTS, "one name per event");

// Indexed directly by entity type, so the order must follow the entity type numbers. Types from
// ET_EVENTS upward have no entry here and are named through the event table.
static const char *const s_entityTypeNames[ET_EVENTS] = {
    "General", "Player", "Corpse", "Item", "Missle", "Invisible entity", "Scriptmover", "Sound blend", "FX",
    "Loop FX", "Primary Light", "MG42", "Helicopter", "Plane", "Vehicle", "Vehicle collmap", "Vehicle corpse",
};
static_assert(ARRAY_COUNT(s_entityTypeNames) == ET_EVENTS, "one name per entity type");

// Both ends of the range are tested before indexing. An unknown number gives an empty string, not
// null, so the result can go straight into a %s as BG_EntityTypeName does.
const char *BG_EventName(int event)
{
    if (event < 0 || event >= EV_MAX_EVENTS)
        return "";
    return s_eventNames[event];
}

// An entity type of ET_EVENTS or more carries an event as ET_EVENTS + event. With ET_EVENTS at 17,
// type 93 is event 76 and reads "Event EV_JUMP (76)".
const char *BG_EntityTypeName(int eType)
{
    if (eType >= 0 && eType < ET_EVENTS)
        return s_entityTypeNames[eType];
    if (eType < 0)
        return "";
    const int event = eType - ET_EVENTS;
    // An event past the last name still shows its number: type 152 gives event 135 with an empty
    // name.
    return va("Event %s (%i)", BG_EventName(event), event);
}

// ---------------------------------------------------------------------------
// Trajectories

// Seconds from trTime to atTime.
static float TrajectorySeconds(const Trajectory *tr, int atTime)
{
    // Widened to 64 bits before subtracting, because two int times far apart could overflow an
    // int. The result is negative when atTime lies before trTime.
    const int64_t ms = static_cast<int64_t>(atTime) - tr->trTime;
    // trDelta is a velocity per second for the linear kinds, while the times are in milliseconds:
    // 1500 ms becomes 1.5.
    return static_cast<float>(ms) * 0.001f;
}

// Kinds 6 and 7: t capped at the duration (in seconds), the unit direction of
// trDelta and the acceleration that reaches |trDelta| over the duration.
struct AccelTerms
{
    float t;
    float durationSeconds;
    Vec3 dir;
    float accel;
};

// Needs trDuration above 0, since the acceleration divides by it; both callers return early
// otherwise. A trDelta of (0, 0, 100) over 2000 ms gives dir (0, 0, 1) and accel 50.
static void AccelTermsAt(const Trajectory *tr, int atTime, AccelTerms *out)
{
    out->durationSeconds = static_cast<float>(tr->trDuration) * 0.001f;
    // The cap makes the motion stop at its end point, however long after the duration the caller
    // asks.
    out->t = Float_Min(TrajectorySeconds(tr, atTime), out->durationSeconds);
    const float speed = Vec3_NormalizeCopy(tr->trDelta, out->dir);
    out->accel = speed / out->durationSeconds;
}

// Computes the position from trBase and the elapsed time alone, with nothing carried over between
// calls, so times may be asked for in any order. A change to a kind's formula here usually needs
// its partner in BG_EvaluateTrajectoryDelta changed too.
void BG_EvaluateTrajectory(const Trajectory *tr, int atTime, Vec3 result)
{
    switch (tr->trType)
    {
    case TR_STATIONARY:
    case TR_INTERPOLATE:
    case TR_PHYSICS:
    case TR_FIRST_PERSON:
        // For these kinds trBase is itself the position, and the time plays no part.
        Vec3_Copy(tr->trBase, result);
        return;
    case TR_LINEAR:
    case TR_LINEAR_LOCAL:
        Vec3_MultiplyAdd(tr->trBase, TrajectorySeconds(tr, atTime), tr->trDelta, result);
        return;
    case TR_LINEAR_STOP:
    {
        // The sum is taken in 64 bits, as trTime + trDuration may pass the int range.
        const int64_t end = static_cast<int64_t>(tr->trTime) + tr->trDuration;
        // For a duration of zero or more the cast loses nothing: end is used only when it lies
        // below atTime, which is an int.
        const int capped = atTime > end ? static_cast<int>(end) : atTime;
        // The lower bound holds the object at trBase until trTime. With trTime 1000 and trDuration
        // 500, time 800 gives 0 s, 1200 gives 0.2 s and 3000 gives 0.5 s.
        const float t = Float_Max(TrajectorySeconds(tr, capped), 0.0f);
        Vec3_MultiplyAdd(tr->trBase, t, tr->trDelta, result);
        return;
    }
    case TR_SINE:
    {
        // A sine of no period has no motion (and would divide by zero).
        if (tr->trDuration <= 0)
        {
            Vec3_Copy(tr->trBase, result);
            return;
        }
        // Counted in whole cycles: 250 ms into a 1000 ms period is 0.25, where the sine is 1 and
        // the offset is the full trDelta.
        const float phase = static_cast<float>(static_cast<int64_t>(atTime) - tr->trTime) /
                            static_cast<float>(tr->trDuration);
        Vec3_MultiplyAdd(tr->trBase, Float_Sin(phase * static_cast<float>(M_PI) * 2.0f), tr->trDelta, result);
        return;
    }
    case TR_GRAVITY:
    case TR_GRAVITY_LOCAL:
    {
        const float t = TrajectorySeconds(tr, atTime);
        Vec3_MultiplyAdd(tr->trBase, t, tr->trDelta, result);
        // Half of the 800 units/s^2 that the velocity routine uses, so the two numbers must change
        // together. After 0.5 s the drop is 100 units.
        result[2] -= 400.0f * t * t;
        return;
    }
    case TR_ACCELERATE:
    case TR_DECELERATE:
    {
        // No duration: no motion (the acceleration would be infinite).
        if (tr->trDuration <= 0)
        {
            Vec3_Copy(tr->trBase, result);
            return;
        }
        AccelTerms a;
        AccelTermsAt(tr, atTime, &a);
        if (tr->trType == TR_ACCELERATE)
        {
            // Distance from rest is half the acceleration times t squared. For a speed of 100 over
            // 2 s, accel is 50 and the path ends 100 units from trBase, half of what full speed
            // would cover.
            Vec3_MultiplyAdd(tr->trBase, 0.5f * a.accel * a.t * a.t, a.dir, result);
        }
        else
        {
            Vec3 linear;
            // Starts as motion at full speed, then takes off the distance lost to braking. For 100
            // units/s over 2 s that is 200 - 100 = 100 units, the same length as the accelerating
            // kind.
            Vec3_MultiplyAdd(tr->trBase, a.t, tr->trDelta, linear);
            Vec3_MultiplyAdd(linear, -0.5f * a.accel * a.t * a.t, a.dir, result);
        }
        return;
    }
    default:
        // This path writes nothing to result.
        Com_Error(ERR_DROP, "BG_EvaluateTrajectory: unknown trType: %i", tr->trType);
    }
}

// Accepts fewer kinds than BG_EvaluateTrajectory: the position-only ones reach the default case
// and raise the drop error, so a caller must know the kind before asking for a velocity.
void BG_EvaluateTrajectoryDelta(const Trajectory *tr, int atTime, Vec3 result)
{
    switch (tr->trType)
    {
    case TR_STATIONARY:
    case TR_INTERPOLATE:
        Vec3_Clear(result);
        return;
    case TR_LINEAR:
        Vec3_Copy(tr->trDelta, result);
        return;
    case TR_LINEAR_STOP:
        // The comparison is strict: at the end time itself the velocity is still trDelta, and it
        // turns zero one millisecond later.
        if (static_cast<int64_t>(atTime) > static_cast<int64_t>(tr->trTime) + tr->trDuration)
            Vec3_Clear(result);
        else
            Vec3_Copy(tr->trDelta, result);
        return;
    case TR_SINE:
    {
        if (tr->trDuration <= 0)
        {
            Vec3_Clear(result);
            return;
        }
        const float phase = static_cast<float>(static_cast<int64_t>(atTime) - tr->trTime) /
                            static_cast<float>(tr->trDuration);
        Vec3_Scale(tr->trDelta, 0.5f * Float_Cos(phase * static_cast<float>(M_PI) * 2.0f), result);
        return;
    }
    case TR_GRAVITY:
        Vec3_Copy(tr->trDelta, result);
        // The downward speed grows by 800 units/s every second, so 0.5 s after trTime the vertical
        // velocity is 400 lower than at the start.
        result[2] -= 800.0f * TrajectorySeconds(tr, atTime);
        return;
    case TR_ACCELERATE:
    case TR_DECELERATE:
    {
        // The derivative of the position: rising from 0 to trDelta (6) or
        // falling from trDelta to 0 (7) over the duration, zero after it.
        if (tr->trDuration <= 0 ||
            static_cast<int64_t>(atTime) > static_cast<int64_t>(tr->trTime) + tr->trDuration)
        {
            Vec3_Clear(result);
            return;
        }
        AccelTerms a;
        AccelTermsAt(tr, atTime, &a);
        // The early return has ruled out a zero duration. At 500 ms of 2000 the fraction is 0.25:
        // the accelerating kind has a quarter of trDelta, the decelerating kind three quarters.
        const float fraction = a.t / a.durationSeconds;
        Vec3_Scale(tr->trDelta, tr->trType == TR_ACCELERATE ? fraction : 1.0f - fraction, result);
        return;
    }
    default:
        Com_Error(ERR_DROP, "BG_EvaluateTrajectoryDelta: unknown trType: %i", tr->trType);
    }
}

// ---------------------------------------------------------------------------
// The event ring

void BG_QueuePlayerStateEvent(PlayerState *ps, int event, int eventParm)
{
    // The low two bits pick the slot, which needs MAX_PS_EVENTS to be a power of two. As 256 is a
    // multiple of 4, the slots stay in order over the wrap: sequence 255 uses slot 3 and sequence
    // 0 uses slot 0.
    const int slot = ps->eventSequence & (MAX_PS_EVENTS - 1);
    // Event and parameter keep only their low 8 bits. Every event number is below 135 and fits,
    // but a parameter of 300 would be stored as 44.
    ps->events[slot] = event & 0xFF;
    ps->eventParms[slot] = eventParm & 0xFF;
    // The sequence names the next slot to write, so the newest event sits at sequence - 1.
    ps->eventSequence = (ps->eventSequence + 1) & PS_EVENT_SEQUENCE_MASK;
}

void BG_QueueEventIfSet(PlayerState *ps, int event)
{
    // Queuing EV_NONE would use up one of the four slots and could push out a real event not yet
    // copied.
    if (event)
        BG_QueuePlayerStateEvent(ps, event, 0);
}

// Events that stay in their owner's player state; each list ends in -1.
static const int s_privateEventsFirst[] = {EV_FIRE_MELEE, EV_RELOAD_ADDAMMO, EV_RELOAD_START_NOTIFY, -1};
static const int s_privateEventsSecond[] = {
    EV_STANCE_FORCE_STAND, EV_STANCE_FORCE_CROUCH, EV_STANCE_FORCE_PRONE, EV_SWITCH_OFFHAND,
    EV_EMPTY_OFFHAND,      EV_RESET_ADS,           EV_PREP_OFFHAND,       EV_USE_OFFHAND,
    EV_MELEE_BLOOD,        EV_BULLET_HIT_CLIENT_SMALL, EV_BULLET_HIT_CLIENT_LARGE, -1,
};

// Stops only at a match or at the -1, so a list without that terminator would be read past its
// end. Events from the ring are 0..255 and never equal it.
static bool EventInList(const int *list, int event)
{
    for (; *list != -1; list++)
    {
        if (*list == event)
            return true;
    }
    return false;
}

// BG_FillEntityStateFromPlayer uses this to hold events back from the entity state. Adding an
// event to either list therefore hides it there, though the hook still receives it.
bool BG_IsPlayerPrivateEvent(int event)
{
    return EventInList(s_privateEventsFirst, event) || EventInList(s_privateEventsSecond, event);
}

// How far into the prone pose the body is, for the entity's pitches: a running
// lerp towards prone (or up out of it to crouch) blends, else prone is 1.
static float PronePitchBlend(const PlayerState *ps)
{
    const int target = ps->viewHeightLerpTarget;
    const bool goingUp = ps->viewHeightLerpDown == 0;
    // A lerp time of 0 means no height change is running, and the pose then follows from
    // viewHeightTarget alone.
    if (ps->viewHeightLerpTime != 0 && (target == PM_VIEWHEIGHT_PRONE || (target == PM_VIEWHEIGHT_CROUCH && goingUp)))
    {
        const float duration = (target == PM_VIEWHEIGHT_PRONE || goingUp) ? 400.0f : 200.0f;
        const int64_t elapsed = static_cast<int64_t>(ps->commandTime) - ps->viewHeightLerpTime;
        // The clamp holds the blend at its end value if the lerp time is still set after the
        // duration. 100 ms into a 400 ms move gives 0.25 going down and, after the flip below,
        // 0.75 going up.
        float b = Float_Clamp(static_cast<float>(elapsed) / duration, 0.0f, 1.0f);
        if (goingUp)
            b = 1.0f - b;
        return b;
    }
    return ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE ? 1.0f : 0.0f;
}

// An 8-bit sequence against the current one n: more than 64 ahead of n it
// is one from before the count wrapped, so it lies behind n.
static int UnwrapEventSequence(int sequence, int n)
{
    sequence &= PS_EVENT_SEQUENCE_MASK;
    // With n at 2, sequence 254 becomes -2, four behind, while 5 stays 5 and counts as ahead. A
    // negative result still finds its slot: -2 & 3 and 254 & 3 are both 2.
    return sequence - n > 64 ? sequence - 256 : sequence;
}

void BG_FillEntityStateFromPlayer(PlayerState *ps, EntityState *es, bool snap, PlayerEventHook hook)
{
    // Position and angles as stationary trajectories.
    es->lerp.pos = Trajectory{};
    // Resetting both trajectories clears times, duration and delta left from an earlier use of the
    // entity state.
    es->lerp.apos = Trajectory{};
    es->lerp.pos.trType = TR_INTERPOLATE;
    es->lerp.apos.trType = TR_INTERPOLATE;
    Vec3_Copy(ps->origin, es->lerp.pos.trBase);
    Vec3_Copy(ps->viewangles, es->lerp.apos.trBase);
    if (snap)
    {
        for (int i = 0; i < 3; i++)
        {
            // Truncation is towards zero, so 10.7 becomes 10 and -10.7 becomes -10. Only the copy
            // in es changes; the player state keeps its fractions.
            es->lerp.pos.trBase[i] = std::trunc(es->lerp.pos.trBase[i]);
            es->lerp.apos.trBase[i] = std::trunc(es->lerp.apos.trBase[i]);
        }
    }
    es->lerp.u.player.movementDir = ps->movementDir;

    // Both bits are dropped and worked out again from pm_type and pm_flags, so a stale value in
    // ps->eFlags cannot reach the entity state. The other flags pass through.
    int eFlags = ps->eFlags & ~(EF_DEAD | EF_AIMING);
    // Every movement type numbered PM_DEAD or higher counts as dead, so the order of those values
    // matters.
    if (ps->pm_type >= PM_DEAD)
        eFlags |= EF_DEAD;
    if (ps->pm_flags & PMF_SIGHT_AIMING)
        eFlags |= EF_AIMING;
    es->lerp.eFlags = eFlags;

    es->legsAnim = ps->legsAnim;
    es->torsoAnim = ps->torsoAnim;
    es->lerp.u.player.leanf = ps->leanf;
    es->clientNum = ps->clientNum;
    // When the player is not mounted, otherEntityNum keeps whatever it held before.
    if (ps->eFlags & EF_MOUNTED)
        es->otherEntityNum = ps->viewlocked_entNum;
    es->eType = (ps->otherFlags & (0x2 | 0x4)) ? ET_PLAYER : ET_INVISIBLE;
    es->weapon = ps->weapon & 0xFF;
    // The model variants cover the 128 weapon numbers; a larger number (not
    // sendable) has none.
    es->weaponModel = es->weapon < MAX_PS_WEAPONS ? ps->weaponModels[es->weapon] : 0;
    es->groundEntityNum = ps->groundEntityNum & 0xFFFF;

    const float blend = PronePitchBlend(ps);
    if (blend != 0.0f)
    {
        // Normalised before scaling, because the blend must shrink the short way round: 350
        // degrees at blend 0.5 gives -5, not 175.
        es->fTorsoPitch = AngleNormalize180(ps->fTorsoPitch) * blend;
        es->fWaistPitch = AngleNormalize180(ps->fWaistPitch) * blend;
    }
    else
    {
        es->fTorsoPitch = 0.0f;
        es->fWaistPitch = 0.0f;
    }

    // The single event parameter: the next not yet handed out, at most four
    // behind.
    const int n = ps->eventSequence & PS_EVENT_SEQUENCE_MASK;
    int p = UnwrapEventSequence(ps->parmEventSequence, n);
    if (p < n)
    {
        // Slots more than four behind have been overwritten, so the reader skips to the oldest one
        // still held: with n at 10, a position of 3 moves up to 6.
        if (p < n - MAX_PS_EVENTS)
            p = n - MAX_PS_EVENTS;
        es->eventParm = ps->eventParms[p & (MAX_PS_EVENTS - 1)];
        // Advances by one per call, so the parameters of several queued events are handed out over
        // as many calls. This and copiedEventSequence are the reason ps is not const.
        ps->parmEventSequence = (p + 1) & PS_EVENT_SEQUENCE_MASK;
    }
    else
        es->eventParm = 0;

    // The events queued since the last copy, with the same wrap rule: at most
    // four are replayed, and a copied sequence a little ahead of n (a state
    // whose ring restarted) replays none.
    int c = UnwrapEventSequence(ps->copiedEventSequence, n);
    // With n at 12 and 5 copied, replay starts at 8 and covers 8 to 11; 5 to 7 are gone from the
    // ring.
    if (c < n - MAX_PS_EVENTS)
        c = n - MAX_PS_EVENTS;
    for (; c < n; c++)
    {
        const int slot = c & (MAX_PS_EVENTS - 1);
        const int event = ps->events[slot];
        // Runs ahead of the private test, so the hook also hears events that never enter the
        // entity state.
        if (hook)
            hook(ps->clientNum, event);
        if (BG_IsPlayerPrivateEvent(event))
            continue;
        // The entity state counts with its own sequence, which must survive between calls. Skipped
        // private events leave no gap in it, so its slots need not line up with those of the
        // player state.
        const int esSlot = es->eventSequence & (MAX_PS_EVENTS - 1);
        es->events[esSlot] = event;
        es->eventParms[esSlot] = ps->eventParms[slot];
        es->eventSequence = (es->eventSequence + 1) & PS_EVENT_SEQUENCE_MASK;
    }
    // Set to n even when nothing was replayed, which brings a copied sequence that was ahead back
    // into step. A second call with no new events copies none.
    ps->copiedEventSequence = n;
}

// ---------------------------------------------------------------------------
// Lean, hud fade and items

void Vec3_AddLeanOffset(Vec3 point, float yaw, float leanFraction, float maxRoll, float distance)
{
    if (leanFraction == 0.0f)
        return;
    // Eases the lean: 0.5 gives 0.75, -0.5 gives -0.75, and 1 stays 1. The sign is kept and the
    // change flattens out near full lean.
    const float e = leanFraction * (2.0f - Float_Abs(leanFraction));
    // The roll tilts the right vector, so the point shifts in height as well as sideways.
    const Vec3 angles = {0.0f, yaw, e * maxRoll};
    Vec3 right;
    Angles_ToVectors(angles, nullptr, right, nullptr);
    Vec3_MultiplyAdd(point, e * distance, right, point);
}

void BG_CalcPlayerEyeOrigin(int atTime, Vec3 out, const PlayerState *ps)
{
    Vec3_Copy(ps->origin, out);
    out[2] += ps->viewHeightCurrent;
    // A player standing still has no bob (both amplitudes scale with the
    // speed): his eye needs neither the sines nor the view's right vector.
    const float speed = BG_GetPlayerSpeedXYAtTime(ps, atTime);
    if (speed != 0.0f)
    {
        // Maps bobCycle to an angle: 0 gives 2 pi and 255 gives 4 pi, one full turn.
        const float cycle = static_cast<float>(ps->bobCycle) / 255.0f * static_cast<float>(M_PI) * 2.0f +
                            static_cast<float>(M_PI) * 2.0f;
        const float maxBob = bgDvars.bg_bobMax->current.value;
        out[2] += BG_CalcVerticalBob(ps, cycle, speed, maxBob);
        const float horizontal = BG_CalcHorizontalBob(ps, cycle, speed, maxBob);
        Vec3 right;
        Angles_ToVectors(ps->viewangles, nullptr, right, nullptr);
        Vec3_MultiplyAdd(out, horizontal, right, out);
    }
    // A full lean rolls by 16 degrees and moves the eye 20 units; a leanf of 0.5 is eased to 0.75,
    // so 12 degrees and 15 units.
    Vec3_AddLeanOffset(out, ps->viewangles[1], ps->leanf, 16.0f, 20.0f);
    // Must stay last, since both the bob and the lean can lower the eye.
    if (out[2] < ps->origin[2] + 8.0f)
        out[2] = ps->origin[2] + 8.0f;
}

void BG_GetHudElemFadeColor(int atTime, uint8_t out[4], const hudelem *elem)
{
    const uint8_t to[4] = {elem->color.r, elem->color.g, elem->color.b, elem->color.a};
    const int64_t dt = static_cast<int64_t>(atTime) - elem->fadeStartTime;
    // Without a fade, or once it is over, the target colour is given exactly. This also keeps a
    // zero fadeTime from the division below.
    if (elem->fadeTime <= 0 || dt >= elem->fadeTime)
    {
        for (int i = 0; i < 4; i++)
            out[i] = to[i];
        return;
    }
    const uint8_t from[4] = {elem->fromColor.r, elem->fromColor.g, elem->fromColor.b, elem->fromColor.a};
    // Before the fade starts, dt is negative and is held at 0, which gives fromColor unchanged.
    const float fraction = static_cast<float>(dt > 0 ? dt : 0) / static_cast<float>(elem->fadeTime);
    for (int i = 0; i < 4; i++)
    {
        // The bytes are subtracted as ints, so fading down works: from 200 to 100 at fraction 0.25
        // gives 175. With the fraction in 0..1 the result stays within a byte.
        const float c = static_cast<float>(from[i]) + static_cast<float>(to[i] - from[i]) * fraction;
        out[i] = static_cast<uint8_t>(static_cast<int>(c));
    }
}

bool BG_PlayerTouchesItem(const PlayerState *ps, const EntityState *item, int atTime)
{
    Vec3 itemOrigin;
    // The item may be moving, so its position is worked out for atTime rather than read from
    // trBase.
    BG_EvaluateTrajectory(&item->lerp.pos, atTime, itemOrigin);
    const float dx = ps->origin[0] - itemOrigin[0];
    const float dy = ps->origin[1] - itemOrigin[1];
    const float dz = ps->origin[2] - itemOrigin[2];
    // A box test with its limits included, not a radius: an item 36 off on both x and y still
    // counts. As dz is player minus item, the item may be up to 88 above the player's origin or 18
    // below it.
    return Float_Abs(dx) <= 36.0f && Float_Abs(dy) <= 36.0f && dz >= -88.0f && dz <= 18.0f;
}

// ---------------------------------------------------------------------------
// Seeded random numbers: Park-Miller minimal standard (Schrage's method) with
// a Bays-Durham table of 32 rebuilt from the seed on every call.

static constexpr int32_t RAND_MULTIPLIER = 16807;
// The quotient, remainder and divisor below are derived from this and the multiplier, so none of
// them can change alone.
static constexpr int32_t RAND_MODULUS = 2147483647;   // 2^31 - 1
static constexpr int32_t RAND_QUOTIENT = 127773;      // modulus / multiplier
static constexpr int32_t RAND_REMAINDER = 2836;       // modulus % multiplier
static constexpr int RAND_TABLE_SIZE = 32;
static constexpr int32_t RAND_DIVISOR = 67108864;     // 1 + (modulus - 1) / table size
static constexpr int RAND_WARMUP_STEPS = 8;           // steps before the table fills

// Computes s * 16807 mod 2^31 - 1 without a 64-bit product. For s = 127773, k is 1 and the
// difference is -2836; adding the modulus gives 2147480811. One addition is enough, even when s
// starts negative.
static int32_t SeededStep(int32_t s)
{
    const int32_t k = s / RAND_QUOTIENT;
    // |s - k * quotient| < quotient, so neither product leaves 32 bits.
    s = RAND_MULTIPLIER * (s - k * RAND_QUOTIENT) - RAND_REMAINDER * k;
    if (s < 0)
        s += RAND_MODULUS;
    return s;
}

float BG_SeededRandomFloat(int *seed)
{
    int32_t table[RAND_TABLE_SIZE];
    // Negated as unsigned, since negating the lowest int would overflow a signed value.
    int32_t s = static_cast<int32_t>(0u - static_cast<uint32_t>(*seed));
    for (int step = 0; step < RAND_WARMUP_STEPS + RAND_TABLE_SIZE; step++)
    {
        s = SeededStep(s);
        // The first 8 steps are thrown away, then the table fills from the top down: step 8 goes
        // to entry 31 and step 39 to entry 0. Step count and fill order decide the result, so a
        // change on one side alone would break the match between client and server.
        if (step >= RAND_WARMUP_STEPS)
            table[RAND_TABLE_SIZE - 1 - (step - RAND_WARMUP_STEPS)] = s;
    }
    *seed = SeededStep(s);
    // The last value drawn chooses the entry. The largest state, 2147483646, divided by 67108864
    // gives 31, so the index stays inside the table.
    const int j = table[0] / RAND_DIVISOR;
    // The factor is 1 / RAND_MODULUS, which scales the entry to below 1.
    const double r = static_cast<double>(table[j]) * 4.656612875245797e-10;
    // The cap is needed because a double just under 1 can round up to 1.0 as a float.
    return static_cast<float>(r > 0.99999988 ? 0.99999988 : r);
}
