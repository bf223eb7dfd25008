// Inside the player move: the per-step local record, the shared dvars it
// reads, and the routines the move step, the movement modes, the slide move
// and the later stages call on each other. Not for use outside player/.
#pragma once

#include "player/bg_public.h"
#include "player/pm_public.h"
#include "universal/dvar.h"

// ---------------------------------------------------------------------------
// The shared player dvars (bg_dvars.cpp); valid after BG_RegisterSharedDvars.

struct BgSharedDvars
{
    const Dvar *bg_viewKickScale, *bg_viewKickMax, *bg_viewKickMin, *bg_viewKickRandom;
    const Dvar *player_view_pitch_up, *player_view_pitch_down;
    const Dvar *player_lean_shift_left, *player_lean_shift_right;
    const Dvar *player_lean_shift_crouch_left, *player_lean_shift_crouch_right;
    const Dvar *player_lean_rotate_left, *player_lean_rotate_right;
    const Dvar *player_lean_rotate_crouch_left, *player_lean_rotate_crouch_right;
    const Dvar *bg_ladder_yawcap, *bg_prone_yawcap;
    const Dvar *bg_foliagesnd_minspeed, *bg_foliagesnd_maxspeed;
    const Dvar *bg_foliagesnd_slowinterval, *bg_foliagesnd_fastinterval, *bg_foliagesnd_resetinterval;
    const Dvar *bg_fallDamageMinHeight, *bg_fallDamageMaxHeight;
    const Dvar *inertiaMax, *inertiaDebug, *inertiaAngle;
    const Dvar *friction, *stopspeed;
    const Dvar *bg_swingSpeed, *bg_legYawTolerance;
    const Dvar *bg_bobAmplitudeSprinting, *bg_bobAmplitudeStanding, *bg_bobAmplitudeDucked, *bg_bobAmplitudeProne;
    const Dvar *bg_bobMax;
    const Dvar *bg_aimSpreadMoveSpeedThreshold, *bg_maxGrenadeIndicatorSpeed;
    const Dvar *player_breath_hold_time, *player_breath_gasp_time, *player_breath_fire_delay;
    const Dvar *player_breath_gasp_scale, *player_breath_hold_lerp, *player_breath_gasp_lerp;
    const Dvar *player_breath_snd_lerp, *player_breath_snd_delay;
    const Dvar *player_scopeExitOnDamage, *player_adsExitDelay;
    const Dvar *player_move_factor_on_torso, *player_debugHealth, *player_sustainAmmo;
    const Dvar *player_moveThreshhold, *player_footstepsThreshhold;
    const Dvar *player_strafeSpeedScale, *player_backSpeedScale, *player_strafeAnimCosAngle;
    const Dvar *player_spectateSpeedScale;
    const Dvar *player_sprintForwardMinimum, *player_sprintSpeedScale, *player_sprintTime, *player_sprintMinTime;
    const Dvar *player_sprintRechargePause, *player_sprintStrafeSpeedScale, *player_sprintCameraBob;
    const Dvar *player_turnAnims;
    const Dvar *player_dmgtimer_timePerPoint, *player_dmgtimer_maxTime, *player_dmgtimer_minScale;
    const Dvar *player_dmgtimer_stumbleTime, *player_dmgtimer_flinchTime;
    const Dvar *player_meleeRange, *player_meleeWidth, *player_meleeHeight, *player_meleeChargeFriction;
    const Dvar *player_burstFireCooldown, *bullet_penetrationMinFxDist;
    // The jump's (registered with the jump's own rows).
    const Dvar *jump_height, *jump_stepSize, *jump_slowdownEnable, *jump_ladderPushVel, *jump_spreadAdd;
    // The perks' (registered last, with the perk rows).
    const Dvar *perk_weapSpreadMultiplier, *perk_weapReloadMultiplier, *perk_weapRateMultiplier;
    const Dvar *perk_extraBreath, *perk_bulletPenetrationMultiplier, *perk_grenadeDeath;
    const Dvar *perk_parabolicRadius, *perk_parabolicAngle, *perk_parabolicIcon, *perk_sprintMultiplier;
};
extern BgSharedDvars bgDvars;


// ---------------------------------------------------------------------------
// The local record of one step (zeroed at its start)

struct PlayerMoveLocal
{
    Vec3 forward, right, up;  // from the view angles
    float frameSeconds;
    int frameMsec;
    int onWalkableGround;
    int onGround;             // touching any ground, walkable or steep
    int nearGround;           // ground close below
    TraceResult groundTrace;
    Vec3 startOrigin;         // as at the start of the step
    Vec3 startVelocity;
    float hardestImpact;      // the largest into-plane speed met by the slide move
};

// Stance class of a viewHeightTarget.
enum PlayerStanceClass
{
    PM_STANCE_STAND = 0,
    PM_STANCE_PRONE = 1,
    PM_STANCE_CROUCH = 2,
};
int PM_StanceClass(const PlayerState *ps);

// ---------------------------------------------------------------------------
// Traces and touches (pm_slide.cpp)

// The side's trace; a start inside another player (contents 0x2000000) records
// the touch and retries without those contents for the rest of the move.
void PM_TracePlayer(PlayerMoveContext *pm, TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                    const Vec3 end, int passEntityNum, int contentsMask);
void PM_TraceWithSide(const PlayerMoveContext *pm, TraceResult *result, const Vec3 start, const Vec3 mins,
                      const Vec3 maxs, const Vec3 end, int passEntityNum, int contentsMask);
void PM_RecordTouch(PlayerMoveContext *pm, int entityNum);
// The entity a trace hit: the world for geometry, the hit id for entities.
int PM_TraceHitEntity(const TraceResult *trace);

void PM_ClipAgainstPlane(const Vec3 normal, const Vec3 in, Vec3 out);
void PM_ProjectOntoGround(const Vec3 in, const Vec3 normal, Vec3 out);
bool PM_SweepAndClip(PlayerMoveContext *pm, PlayerMoveLocal *pml, bool gravity);
void PM_MoveWithSteps(PlayerMoveContext *pm, PlayerMoveLocal *pml, bool gravity);

float Vec3_LengthXY(const Vec3 v);
inline float Float_Sign(float x) { return x >= 0.0f ? 1.0f : -1.0f; }
// The speed for the bob: on a ladder the vertical velocity once 500 ms have
// passed since the jump at the given time (the command time without one),
// else the horizontal speed.
float BG_GetPlayerSpeedXYAtTime(const PlayerState *ps, int atTime);
float BG_GetPlayerSpeedXY(const PlayerState *ps);

// ---------------------------------------------------------------------------
// Movement modes (pm_walk.cpp)

void PM_MoveOnGround(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_MoveInAir(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_MoveSpectator(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_MoveNoclip(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_MoveFastNoclip(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_SlowDeadBody(PlayerState *ps);
void PM_ApplyFriction(PlayerState *ps, PlayerMoveLocal *pml);
void PM_AccelerateDir(const Vec3 wishdir, PlayerState *ps, PlayerMoveLocal *pml, float wishspeed, float accel);
float PM_WalkSpeedScale(const UserCmd *cmd, const PlayerMoveContext *pm);
float PM_StickSpeedScale(const UserCmd *cmd, const PlayerState *ps);
float PM_FlySpeedScale(const PlayerState *ps, int forward, int right, int up);
void PM_UpdateLegsDirection(PlayerMoveContext *pm, PlayerMoveLocal *pml);

// ---------------------------------------------------------------------------
// What the move step takes of the weapons, shell shock and animation code.

// What the move reads of a weapon definition.
struct PmWeaponTraits
{
    bool freezeMovementWhenFiring;
    bool hasOverlayReticle;
    float moveSpeedScale;
    float adsMoveSpeedScale;
    bool blocksProne;          // no going prone with it in hand
    float sprintDurationScale; // share of "player_sprintTime" a sprint lasts with it
};
// The traits of the player's active weapon (the offhand while weapFlags 0x2).
const PmWeaponTraits *PM_ActiveWeaponTraits(const PlayerState *ps);
// The rounds in the clip of the active weapon.
int BG_ActiveWeaponClipAmmo(const PlayerState *ps);
bool BG_ShellShockSlowsMovement(int shellshockIndex);

void PM_UpdateAnimConditions(PlayerMoveContext *pm);
void PM_UpdateAimSpread(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateAiming(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateAimFraction(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_RunWeapons(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_ToggleNightVision(PlayerMoveContext *pm);

// The player animation scripts: the move types and one-off events the move
// plays on the third-person body. The numbers index the script's keyword
// tables and never move.
enum PlayerAnimMoveType
{
    ANIM_MT_UNUSED,
    ANIM_MT_IDLE,
    ANIM_MT_IDLECR,
    ANIM_MT_IDLEPRONE,
    ANIM_MT_WALK,
    ANIM_MT_WALKBK,
    ANIM_MT_WALKCR,
    ANIM_MT_WALKCRBK,
    ANIM_MT_WALKPRONE,
    ANIM_MT_WALKPRONEBK,
    ANIM_MT_RUN,
    ANIM_MT_RUNBK,
    ANIM_MT_RUNCR,
    ANIM_MT_RUNCRBK,
    ANIM_MT_TURNRIGHT,
    ANIM_MT_TURNLEFT,
    ANIM_MT_TURNRIGHTCR,
    ANIM_MT_TURNLEFTCR,
    ANIM_MT_CLIMBUP,
    ANIM_MT_CLIMBDOWN,
    ANIM_MT_SPRINT,
    ANIM_MT_FLINCH_FORWARD = 32, // then backward, left, right (flinchYawAnim)
    ANIM_MT_STUMBLE_FORWARD = 36,
    ANIM_MT_STUMBLE_BACKWARD,
    ANIM_MT_STUMBLE_WALK_FORWARD,
    ANIM_MT_STUMBLE_WALK_BACKWARD,
    ANIM_MT_STUMBLE_CROUCH_FORWARD,
    ANIM_MT_STUMBLE_CROUCH_BACKWARD,
    ANIM_MT_STUMBLE_SPRINT_FORWARD,
    ANIM_MT_COUNT
};
static_assert(ANIM_MT_COUNT == 43, "the move-type numbers are fixed");

enum PlayerAnimEvent
{
    ANIM_ET_PAIN,
    ANIM_ET_DEATH,
    ANIM_ET_FIREWEAPON,
    ANIM_ET_JUMP,
    ANIM_ET_JUMPBK,
    ANIM_ET_LAND,
    ANIM_ET_DROPWEAPON,
    ANIM_ET_RAISEWEAPON,
    ANIM_ET_CLIMBMOUNT,
    ANIM_ET_CLIMBDISMOUNT,
    ANIM_ET_RELOAD,
    ANIM_ET_CROUCH_TO_PRONE,
    ANIM_ET_PRONE_TO_CROUCH,
    ANIM_ET_STAND_TO_CROUCH,
    ANIM_ET_CROUCH_TO_STAND,
    ANIM_ET_STAND_TO_PRONE,
    ANIM_ET_PRONE_TO_STAND,
    ANIM_ET_MELEEATTACK,
    ANIM_ET_KNIFE_MELEE,
    ANIM_ET_KNIFE_MELEE_CHARGE,
    ANIM_ET_SHELLSHOCK,
    ANIM_ET_COUNT
};

// Conditions of the animation scripts the move sets.
constexpr int ANIM_COND_STRAFING = 8;
enum PlayerAnimStrafing
{
    ANIM_STRAFE_NOT,
    ANIM_STRAFE_LEFT,
    ANIM_STRAFE_RIGHT,
};

// 1 when the move type changed the legs, 0 when it kept them, -1 when the
// script has nothing to play.
int BG_PlayMoveTypeAnim(PlayerState *ps, int moveType, bool force);
// The toggle bit of legsAnim and torsoAnim: flipped to restart an animation.
constexpr int ANIM_TOGGLEBIT = 0x200;
// The length of a player animation in ms.
int BG_AnimationDuration(int animIndex);
// The duration of the event's animation, or -1 when nothing played.
int BG_TriggerAnimEvent(int event, PlayerState *ps, bool force);
void BG_SetAnimConditionBit(int clientNum, int value, int condition);

// One body part's playback state (legs or torso) of a client's animation
// record: its swinging yaw and pitch and the animation it last applied.
struct PlayerAnimation;
struct AnimLerpFrame
{
    float yawAngle;   // degrees
    int yawing;       // swinging toward its target yaw
    float pitchAngle; // degrees (torso only)
    int pitching;
    int animationNumber; // with the toggle bit, as last applied
    const PlayerAnimation *animation; // none for number 0
    int animationTime;   // ms: blend time of the last change
    float oldPos[3];     // position at the last rate update
    float animSpeedScale;
    int oldSnapshotTime;
};

// The legs-turn record of one client on the calling side (its animation
// record and its legs and torso frames); null while the side has none.
struct AnimClientTurn
{
    int turnAnimEndTime;  // 0 none
    uint8_t turnDirection; // 0, or the move type turned by (14 or 15)
    AnimLerpFrame legs;
    AnimLerpFrame torso;
};
AnimClientTurn *BG_GetAnimClientTurn(int clientNum);
// The calling side's current animation time, in ms.
int BG_AnimSideTime();

// ---------------------------------------------------------------------------
// View angles and lean (pm_view.cpp)

// The whole view update of one step: command angles, clamps, the prone turn
// and the lean. The client game also calls it between moves.
void PM_ApplyCmdViewAngles(PlayerState *ps, float msec, const UserCmd *cmd, int side);

// ---------------------------------------------------------------------------
// Stance and the prone body (pm_stance.cpp)

void PM_ResolveStance(PlayerMoveContext *pm, PlayerMoveLocal *pml);
// The eye-lerp stage length: 400 ms for prone and for crouch coming up, else 200.
int PM_ViewHeightLerpDuration(bool goingDown, int lerpTarget);
float PM_EvalViewHeightCurve(int percent, int lerpTarget, bool goingDown);
bool PM_ProneAllowed(PlayerMoveContext *pm);
bool PM_FiringFreezesMovement(const PlayerState *ps);
void PM_UpdateProneOrientation(PlayerMoveContext *pm, PlayerMoveLocal *pml);

// The prone body lying behind origin at yaw: legs, waist and feet probed on
// walkable ground along a clear line. Writes the torso and waist pitches to
// the outputs given (either may be null).
constexpr float PM_PRONE_BODY_LENGTH = 50.0f;
constexpr float PM_PRONE_TURN_BODY_LENGTH = 45.0f;
bool BG_TestProneBodyFit(int passEntityNum, const Vec3 origin, float radius, float height, float yaw,
                         float *torsoPitch, float *waistPitch, bool alreadyProne, bool onGround,
                         bool groundAcceptable, int side, float bodyLength);

// ---------------------------------------------------------------------------
// Ground, landing, legs and footsteps (pm_ground.cpp)

void PM_FindGround(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateLegsAndBob(PlayerMoveContext *pm, PlayerMoveLocal *pml);
bool PM_FootstepsAllowed(const PlayerMoveContext *pm);
void PM_QueueFootstep(PlayerMoveLocal *pml, bool allowed, PlayerState *ps, PlayerMoveContext *pm);
// Plays JUMP, or JUMPBK while the stick pulls back.
void PM_TriggerJumpAnim(PlayerMoveContext *pm, bool force);
// The surface type of a trace's surface flags; a type past the end of the
// surface table (a map can carry any of the 5 bits) counts as the default 0,
// so that the events built from it stay in their runs.
int PM_SurfaceType(int surfaceFlags);
// The stance share of the walking speed (pm_walk.cpp).
float PM_StanceSpeedScale(const PlayerMoveContext *pm);

// ---------------------------------------------------------------------------
// Jump and ladders (pm_jump.cpp)

// The jump: started from the walk and ladder moves; true when the player jumped.
bool PM_TryStartJump(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_JumpLandSlowdown(PlayerState *ps);
float PM_JumpFrictionScale(PlayerState *ps);
// The step size that stays below the top of the jump arc; false above it.
bool PM_GetJumpStepSize(const PlayerState *ps, const Vec3 start, float *stepSize);
void PM_CapJumpSpeed(PlayerState *ps);
void PM_UpdateLadderAttach(PlayerMoveContext *pm, PlayerMoveLocal *pml);
// Letting go of a held ladder: no grabbing it again until on the ground. A
// player who holds none keeps the flags, so one in the air may grab one.
void PM_LeaveLadder(PlayerState *ps);
void PM_MoveOnLadder(PlayerMoveContext *pm, PlayerMoveLocal *pml);

// ---------------------------------------------------------------------------
// Sprint and perks (pm_sprint.cpp)

void PM_StepSprintState(PlayerMoveContext *pm);
// The sprint a player may have, in ms (at most 16383, the wire's 14 bits).
int BG_GetMaxSprintTime(const PlayerState *ps);
int PM_GetSprintLeftAtTime(const PlayerState *ps, int atTime);
int PM_GetSprintLeft(const PlayerState *ps);

// ---------------------------------------------------------------------------
// Mantle (pm_mantle.cpp)

// mantleState.flags
constexpr int MANTLE_FLAG_OVER = 0x1;       // goes over the wall
constexpr int MANTLE_FLAG_CROUCH = 0x2;     // must end crouched
constexpr int MANTLE_FLAG_STAND_FITS = 0x4; // the standing box fits at the end
constexpr int MANTLE_FLAG_AVAILABLE = 0x8;  // a mantle is possible now (for the HUD)
constexpr int MANTLE_FLAG_ENDED = 0x10;     // the mantle ended this step
// Rows of the ledge height table (transIndex).
constexpr int MANTLE_ROW_COUNT = 7;

void PM_RegisterMantleDvars();
// The step's check: flags an available mantle, starts it when jump is held.
void PM_TryMantle(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_RunMantle(PlayerMoveContext *pm, PlayerMoveLocal *pml);
// Keeps the view yaw within the mantle's cap of its direction.
void PM_CapMantleYaw(PlayerState *ps);
// The mantle animation (1..10) playing at the state's timer.
int PM_CurrentMantleAnim(const MantleState *mantle);
// True while a mantle holds the weapon lowered.
bool PM_IsMantlingHigh(const PlayerState *ps);
// Puts the legs on the mantle animation (MANTLE_ROOT + anim) of the script.
void BG_PlayMantleLegsAnim(PlayerState *ps, int mantleAnim);

// The animation-script events and conditions the weapon step raises.
enum PmWeaponAnimEvent
{
    PM_ANIM_EVENT_FIREWEAPON,
    PM_ANIM_EVENT_DROPWEAPON,
    PM_ANIM_EVENT_RAISEWEAPON,
    PM_ANIM_EVENT_RELOAD,
    PM_ANIM_EVENT_MELEEATTACK,
    PM_ANIM_EVENT_KNIFE_MELEE,
    PM_ANIM_EVENT_KNIFE_MELEE_CHARGE,
};
// Plays the event's script item for the player; keepBody keeps the body's
// current animation (the weapon raise).
void PM_WeaponAnimScriptEvent(PlayerState *ps, int event, bool keepBody);
void PM_SetWeaponPositionCondition(PlayerState *ps, bool ads);
void PM_SetWeaponClassConditions(PlayerState *ps, int playerAnimType, int weaponClass);
