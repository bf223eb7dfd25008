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
// The stages later modules fill (pm_stages.cpp). Until those land each one
// has the least behaviour the move step needs, all in that one file.

// What the move reads of a weapon definition.
struct PmWeaponTraits
{
    bool freezeMovementWhenFiring;
    bool hasOverlayReticle;
    float moveSpeedScale;
    float adsMoveSpeedScale;
};
// The traits of the player's active weapon (the offhand while weapFlags 0x2).
const PmWeaponTraits *PM_ActiveWeaponTraits(const PlayerState *ps);
// The rounds in the clip of the active weapon.
int BG_ActiveWeaponClipAmmo(const PlayerState *ps);
bool BG_ShellShockSlowsMovement(int shellshockIndex);

void PM_UpdateAnimConditions(PlayerMoveContext *pm);
void PM_UpdateAimSpread(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_ApplyCmdViewAngles(PlayerState *ps, float msec, const UserCmd *cmd, int side);
void PM_UpdateAiming(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateSprint(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateAimFraction(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_ResetWeaponStateForSights(PlayerMoveContext *pm);
void PM_UpdateStance(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_FindGround(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_CheckMantle(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_RunMantle(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateProneOrientation(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_CheckLadder(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_MoveOnLadder(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateLegsAndBob(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_RunWeapons(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_ToggleNightVision(PlayerMoveContext *pm);
// The jump: started from the walk move; true when the player jumped.
bool PM_TryStartJump(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_JumpLandSlowdown(PlayerState *ps);
float PM_JumpFrictionScale(PlayerState *ps);
// The step size that stays below the top of the jump arc; false above it.
bool PM_GetJumpStepSize(const PlayerState *ps, const Vec3 start, float *stepSize);
void PM_CapJumpSpeed(PlayerState *ps);
bool PM_FootstepsAllowed(const PlayerMoveContext *pm);
void PM_QueueFootstep(PlayerMoveLocal *pml, bool allowed, PlayerState *ps, PlayerMoveContext *pm);
bool BG_TestProneBodyFit(PlayerMoveContext *pm, const Vec3 origin, float yaw);
// True while a mantle holds the weapon lowered.
bool PM_IsMantlingHigh(const PlayerState *ps);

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
// The view bob offsets at a bob angle (radians) and speed, limited to maxAmplitude.
float BG_GetVerticalBobFactor(const PlayerState *ps, float cycle, float speed, float maxAmplitude);
float BG_GetHorizontalBobFactor(const PlayerState *ps, float cycle, float speed, float maxAmplitude);
