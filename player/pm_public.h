// The player move: the deterministic simulation that advances one PlayerState
// by one UserCmd, run by the server with authority and by the client game to
// predict its own player. Both fill a PlayerMoveContext and call
// PM_RunPlayerMove; the context's side picks the trace function and the
// weapon-event hook from the side table, which the two game modules fill at
// start-up. Owns the side table; all other state lives in the PlayerState and
// the caller's context.
#pragma once

#include "collision/cm_public.h"
#include "universal/com_memory.h"
#include "universal/net_fields.h"
#include "universal/usercmd.h"

// ---------------------------------------------------------------------------
// Move types (PlayerState::pm_type). Read by both game sides by number.

enum PlayerMoveType
{
    PM_NORMAL = 0,
    PM_FROZEN = 1,        // no movement; weapons, view and animation run
    PM_NOCLIP = 2,        // through everything at 3 times speed
    PM_FASTNOCLIP = 3,    // through everything at 6 times speed
    PM_SPECTATOR = 4,     // flies with collision, no gravity
    PM_INTERMISSION = 5,  // neither moves nor turns
    PM_LASTSTAND = 6,     // alive, no movement input
    PM_DEAD = 7,          // this and above count as dead everywhere
    PM_DEAD_FROZEN = 8,
};

// Movement flags (PlayerState::pm_flags). Sent to clients: the bits never move.
constexpr int PMF_PRONE = 0x1;
constexpr int PMF_DUCKED = 0x2;
constexpr int PMF_MANTLE = 0x4;
constexpr int PMF_LADDER = 0x8;
constexpr int PMF_SIGHT_AIMING = 0x10;       // aiming requested and permitted (weapon code)
constexpr int PMF_BACKWARDS_RUN = 0x20;      // forwardmove negative
constexpr int PMF_ADS = 0x40;                // sight aiming in effect
constexpr int PMF_TIME_HARDLANDING = 0x80;   // for pm_time
constexpr int PMF_TIME_KNOCKBACK = 0x100;    // for pm_time: no friction, gravity on ground
constexpr int PMF_PRONEMOVE_OVERRIDDEN = 0x200; // prone aiming lock: no movement while prone
constexpr int PMF_FROZEN_USE = 0x400;        // use-hold lock
constexpr int PMF_FROZEN = 0x800;            // frozen controls
constexpr int PMF_PRONE_BLOCKED = 0x1000;    // prone refused or blocked this step
constexpr int PMF_LADDER_FALL = 0x2000;      // left a ladder: no re-attach until on ground
constexpr int PMF_JUMPING = 0x4000;          // jump slowdown window, for pm_time
constexpr int PMF_SPRINTING = 0x8000;
constexpr int PMF_SHELLSHOCKED = 0x10000;
constexpr int PMF_MELEE_CHARGE = 0x20000;
constexpr int PMF_NO_SPRINT = 0x40000;       // set by scripts: no sprint start
constexpr int PMF_NO_JUMP = 0x80000;         // set by scripts: no jump
constexpr int PMF_VEHICLE_ATTACHED = 0x100000;

// Entity flags (PlayerState::eFlags, EntityState::lerp.eFlags) used here.
constexpr int EF_CROUCHING = 0x4;
constexpr int EF_PRONE = 0x8;
constexpr int EF_FIRING = 0x40;
constexpr int EF_MOUNTED = 0x300;            // on a turret (either bit)
constexpr int EF_MANTLE = 0x8000;            // set while mantling, until the standing box fits
constexpr int EF_DEAD = 0x20000;
constexpr int EF_AIMING = 0x40000;
constexpr int EF_VEHICLE_BUTTON = 0x200000;  // mirrors button 0x100000

// The world as a ground or touched entity.
constexpr int ENTITYNUM_WORLD = CM_ENTITY_WORLD;

// Command buttons the move tests.
constexpr int BUTTON_ATTACK = 0x1;
constexpr int BUTTON_LEAN_LEFT = 0x40;       // down in the fly modes
constexpr int BUTTON_LEAN_RIGHT = 0x80;      // up in the fly modes
constexpr int BUTTON_PRONE = 0x100;
constexpr int BUTTON_CROUCH = 0x200;
constexpr int BUTTON_JUMP = 0x400;
constexpr int BUTTON_ADS = 0x800;
constexpr int BUTTON_STANCE_QUIET = 0x1000;  // no events for refused stance changes
constexpr int BUTTON_SPRINT = 0x2;
constexpr int BUTTON_VEHICLE = 0x100000;

// viewHeightTarget values of the stances.
constexpr int PM_VIEWHEIGHT_STAND = 60;
constexpr int PM_VIEWHEIGHT_CROUCH = 40;
constexpr int PM_VIEWHEIGHT_LASTSTAND = 22;
constexpr int PM_VIEWHEIGHT_PRONE = 11;
constexpr int PM_VIEWHEIGHT_DEAD = 8;

// Weapon states the move step tests (the weapon state machine owns them).
constexpr int WEAPON_FIRING = 5;

// The step a command is cut into, and how far behind a command may start.
constexpr int PM_MAX_STEP_MSEC = 66;          // longer steps let fast players tunnel through thin brushes
constexpr int PM_MAX_COMMAND_LAG_MSEC = 1000; // older movement is dropped, not replayed
constexpr int PM_MIN_FRAME_MSEC = 1;
constexpr int PM_MAX_FRAME_MSEC = 200;
constexpr int PM_MAX_TOUCH = 32;
constexpr int PM_MAX_CLIP_PLANES = 8;

// normalise180(x) = x - 360 floor(x / 360 + 0.5), in single precision.
inline float AngleNormalize180(float angle)
{
    return angle - 360.0f * std::floor(angle / 360.0f + 0.5f);
}
// normalise360(x) = x - 360 floor(x / 360).
inline float AngleNormalize360(float angle)
{
    return angle - 360.0f * std::floor(angle / 360.0f);
}

// ---------------------------------------------------------------------------
// The context and the side table

enum PlayerMoveSide
{
    PM_SIDE_CLIENT = 0,
    PM_SIDE_SERVER = 1,
    PM_SIDE_COUNT = 2,
};

// A box trace for the move: (result, start, mins, maxs, end, pass entity,
// contents mask). The result is filled from a cleared record.
typedef void (*PlayerTraceFunc)(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                                const Vec3 end, int passEntityNum, int contentsMask);
typedef void (*PlayerWeaponEventFunc)(int clientNum, int event);

struct PlayerSideRow
{
    PlayerTraceFunc trace;
    PlayerWeaponEventFunc weaponEvent; // null on the client
};

// The row of a side; the client game fills row 0, the server game row 1.
void PM_SetSideRow(int side, PlayerTraceFunc trace, PlayerWeaponEventFunc weaponEvent);
const PlayerSideRow *PM_GetSideRow(int side);

struct PlayerMoveContext
{
    PlayerState *ps;
    UserCmd cmd;            // its serverTime is rewritten per step
    UserCmd previousCmd;    // the command of the previous step
    int contentsMask;       // 0x2810011 alive, 0x0810011 dead
    int touchCount;
    int touchEntities[PM_MAX_TOUCH];
    Vec3 mins;              // the current box, set by the stance code
    Vec3 maxs;
    float horizontalSpeed;
    int stanceChanged;      // into or out of prone this move
    uint8_t mantleJustStarted;
    Vec3 mantleFinalPos;
    int mantleLength;
    int stepUpTime;         // commandTime of the last step-up view offset
    float stepUpHeight;     // accumulated step-ups, for the client's view smoothing
    uint8_t side;           // PlayerMoveSide
};

// Declares every shared player dvar in the fixed order. Both game sides call
// it at start-up; a second call only refreshes the declarations.
void BG_RegisterSharedDvars();

// The mantle's animations (1..10 of the "PLAYER_MANTLE" set): each one's
// length in ms and its root translation at a fraction 0..1 of it, in the
// animation's own frame. The set's animations provide them; without any a
// stand-in moves in a straight line to each animation's required end.
struct MantleAnimSource
{
    int (*duration)(int anim);
    void (*rootTranslation)(int anim, float fraction, Vec3 out);
};
// Null restores the stand-in. The set is checked again at the next load.
void Mantle_SetAnimSource(const MantleAnimSource *source);
// Builds the animation set "PLAYER_MANTLE" from the mantle animations (when
// none of them can be found the stand-in stays, with a warning) and checks
// each row's animations against the ledge heights (a drop error on a
// mismatch); once per set. Called at client-game and server-game start-up.
void Mantle_LoadAnims(HunkAllocator allocator);
// The set is built again at the next load (its memory goes with the level).
void Mantle_ForgetAnims();
const char *Mantle_AnimName(int anim);

// Runs the command (cmd) in steps of at most 66 ms from ps->commandTime.
void PM_RunPlayerMove(PlayerMoveContext *pm);
// The weapon code's start of a melee: the charge of the command, if any.
void PM_StartMeleeCharge(PlayerMoveContext *pm);

// ---------------------------------------------------------------------------
// Perks: a 20-bit set in PlayerState::perks, bit n for perk n of the table.
// The numbers are sent to clients and named by scripts: they never move.

enum PerkIndex
{
    PERK_GPSJAMMER,
    PERK_BULLETACCURACY,
    PERK_FASTRELOAD,
    PERK_ROF,
    PERK_HOLDBREATH,
    PERK_BULLETPENETRATION,
    PERK_GRENADEPULLDEATH,
    PERK_PISTOLDEATH,
    PERK_QUIETER,
    PERK_PARABOLIC,
    PERK_LONGERSPRINT,
    PERK_DETECTEXPLOSIVE,
    PERK_EXPLOSIVEDAMAGE,
    PERK_EXPOSEENEMY,
    PERK_BULLETDAMAGE,
    PERK_EXTRAAMMO,
    PERK_TWOPRIMARIES,
    PERK_ARMORVEST,
    PERK_FRAGGRENADE,
    PERK_SPECIALGRENADE,
    PERK_COUNT
};

// The index of a "specialty_" name, without regard to case; PERK_COUNT for
// an unknown name or none.
int BG_GetPerkIndex(const char *name);
inline bool BG_HasPerk(int perks, int index) { return (perks & (1 << index)) != 0; }
