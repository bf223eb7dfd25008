// The shared player dvars: one table in registration order, declared alike by
// the client game and the server game so that prediction and the authoritative
// move read the same tuning. The movement code reads each current value when
// it needs it.
#include "player/pm_local.h"

#include <cfloat>
#include <climits>

// Static tables of tuning rows become declared dvars here, and the pointer each declaration
// returns is kept in this one global. A row ties a dvar's name, type, default, range and flags to
// a pointer to a member of bgDvars; DeclareRows walks a table, picks the declare call that fits
// the row's type and stores the result through that pointer. BG_RegisterSharedDvars is the entry
// point and runs the tables in a fixed order, with the shell shock and mantle registrations called
// in between. As a global the object starts zeroed, so its pointers are null until that function
// has run; it has to come before any read through them.
BgSharedDvars bgDvars;

namespace
{

// One-letter names keep the table rows short; they are visible in this file only. Every row
// carries this flag except player_sprintForwardMinimum, which has V alone.
constexpr uint16_t C = DVAR_CHEAT;
constexpr uint16_t V = DVAR_CONFIGSTRING;
// Used only by the two fall damage heights, together with C and V.
constexpr uint16_t Y = DVAR_SYSTEMINFO;
// Used only by player_moveThreshhold and player_footstepsThreshhold.
constexpr uint16_t R = DVAR_READONLY;

// One table entry. It is a plain aggregate filled by position through the row macros, so a change
// to the order or number of fields must be matched in both ROW and STR.
struct SharedDvarRow
{
    // Pointer to a member, not to an object: it says which field of BgSharedDvars gets the dvar.
    // The pointee is const, so code reading through the field cannot change the dvar's value.
    const Dvar *BgSharedDvars::*slot;
    const char *name;
    DvarType type;
    // The second element is used by two-component rows only; the other numeric rows leave it 0.
    // String rows leave both at 0 and use text instead.
    float value[2]; // bool and int values are whole numbers here
    // For a two-component row one min and max pair serves both components. Bool rows hold 0 and 1
    // here, but these are not passed on when the dvar is declared.
    float min;
    float max;
    // The flag sums in the rows are constants in a braced initializer, so a combination that needs
    // more than 16 bits fails to compile instead of losing bits.
    uint16_t flags;
    const char *description;
    // Null in every row that is not a string.
    const char *text; // the default of a string row
};

// The field argument gives both the member pointer and, through #field, the dvar's name, so the
// two cannot drift apart; renaming a member renames its dvar. For example, FLT(friction, 5.5f, 0,
// 100, ...) yields &BgSharedDvars::friction, "friction", DVAR_TYPE_FLOAT, {5.5f, 0}, 0, 100. These
// macros are undefined after the last table, so new tables belong above that point.
#define ROW(field, type, v0, v1, min, max, flags, desc) {&BgSharedDvars::field, #field, type, {v0, v1}, min, max, flags, desc, nullptr}
#define FLT(field, v, min, max, flags, desc) ROW(field, DVAR_TYPE_FLOAT, v, 0, min, max, flags, desc)
#define INT(field, v, min, max, flags, desc) ROW(field, DVAR_TYPE_INT, v, 0, min, max, flags, desc)
#define BOOL(field, v, flags, desc) ROW(field, DVAR_TYPE_BOOL, v, 0, 0, 1, flags, desc)
#define VEC2(field, x, y, min, max, flags, desc) ROW(field, DVAR_TYPE_FLOAT_2, x, y, min, max, flags, desc)
// Bypasses ROW because it is the one form that fills text; value and range are zero and are not
// read for strings.
#define STR(field, text, flags, desc) {&BgSharedDvars::field, #field, DVAR_TYPE_STRING, {0, 0}, 0, 0, flags, desc, text}

// Int ranges up to 2147483647 do not fit a float exactly; INT_RANGE_MAX marks them.
constexpr float INT_RANGE_MAX = 2147483648.0f;

// The shared rows are split in two tables so that the shell shock registration can run between
// them. Row order is declaration order. FLT_MAX as a maximum leaves a float with no practical
// upper limit, and INT_RANGE_MAX does the same for an int.
const SharedDvarRow s_sharedDvarsBeforeShock[] = {
    FLT(bg_viewKickScale, 0.2f, 0, 10, C, "The scale to apply to the damage done to caluclate damage view kick"),
    FLT(bg_viewKickMax, 90, 0, 90, C, "The maximum view kick"),
    FLT(bg_viewKickMin, 5, 0, 90, C, "The minimum view kick"),
    FLT(bg_viewKickRandom, 0.4f, 0, 1, C, "The random direction scale view kick"),
    FLT(player_view_pitch_up, 85, 0, 90, C | V, "Maximum angle that the player can look up"),
    FLT(player_view_pitch_down, 85, 0, 90, C | V, "Maximum angle that the player can look down"),
    FLT(player_lean_shift_left, 5, 0, 20, C | V, "Amount to shift the player 3rd person model when leaning left"),
    FLT(player_lean_shift_right, 9, 0, 20, C | V, "Amount to shift the player 3rd person model when leaning right"),
    FLT(player_lean_shift_crouch_left, 4, 0, 20, C | V,
        "Amount to shift the player 3rd person model when crouch leaning left"),
    FLT(player_lean_shift_crouch_right, 15, 0, 20, C | V,
        "Amount to shift the player 3rd person model when crouch leaning right"),
    FLT(player_lean_rotate_left, 0.8f, 0, 3, C | V, "Amount to rotate the player 3rd person model when leaning left"),
    FLT(player_lean_rotate_right, 0.4f, 0, 3, C | V,
        "Amount to rotate the player 3rd person model when leaning right"),
    FLT(player_lean_rotate_crouch_left, 0.8f, 0, 3, C | V,
        "Amount to rotate the player 3rd person model when crouch leaning left"),
    FLT(player_lean_rotate_crouch_right, 0.3f, 0, 3, C | V,
        "Amount to rotate the player 3rd person model when crouch leaning right"),
    FLT(bg_ladder_yawcap, 100, 0, 360, C | V, "The maximum angle that a player can look around while on a ladder"),
    FLT(bg_prone_yawcap, 85, 0, 360, C | V, "The maximum angle that a player can look around quickly while prone"),
    FLT(bg_foliagesnd_minspeed, 40, 0, FLT_MAX, C | V,
        "The speed that a player must be going to make minimum noise while moving through foliage"),
    FLT(bg_foliagesnd_maxspeed, 180, 0, FLT_MAX, C | V,
        "The speed that a player must be going to make maximum noise while moving through foliage"),
    INT(bg_foliagesnd_slowinterval, 1500, 0, INT_RANGE_MAX, C | V,
        "The time between each foliage sound when moving slowly"),
    INT(bg_foliagesnd_fastinterval, 500, 0, INT_RANGE_MAX, C | V,
        "The time between each foliage sound when moving quickly"),
    INT(bg_foliagesnd_resetinterval, 500, 0, INT_RANGE_MAX, C | V,
        "The time interval before foliage sounds are reset after the player has stopped moving"),
    FLT(bg_fallDamageMinHeight, 128, 1, FLT_MAX, Y | C | V,
        "The height that a player will start to take minimum damage if they fall"),
    FLT(bg_fallDamageMaxHeight, 300, 1, FLT_MAX, Y | C | V,
        "The height that a player will take maximum damage when falling"),
    FLT(inertiaMax, 50, 0, 1000, C | V, "Maximum player inertia"),
    BOOL(inertiaDebug, 0, C | V, "Show inertia debug information"),
    FLT(inertiaAngle, 0, -1, 1, C | V, "The cosine of the angle at which inertia occurs"),
    FLT(friction, 5.5f, 0, 100, C | V, "Player friction"),
    FLT(stopspeed, 100, 0, 1000, C | V, "The player deceleration"),
    FLT(bg_swingSpeed, 0.2f, 0, 1, C,
        "The rate at which the player's legs swing around when strafing(multi-player only)"),
    FLT(bg_legYawTolerance, 20, 0, 180, C,
        "The amount the player's leg yaw can differ from his torso before moving ta match"),
    VEC2(bg_bobAmplitudeSprinting, 0.02f, 0.014f, 0, 1, C | V,
         "The multiplier to apply to the player's speed to get the bob amplitude while sprinting"),
    VEC2(bg_bobAmplitudeStanding, 0.007f, 0.007f, 0, 1, C | V | DVAR_FLAG_1000,
         "The multiplier to apply to the player's speed to get the bob amplitude while standing"),
    VEC2(bg_bobAmplitudeDucked, 0.0075f, 0.0075f, 0, 1, C | V,
         "The multiplier to apply to the player's speed to get the bob amplitude while ducking"),
    VEC2(bg_bobAmplitudeProne, 0.02f, 0.005f, 0, 1, C | V,
         "The multiplier to apply to the player's speed to get the bob amplitude while prone"),
    FLT(bg_bobMax, 8, 0, 36, C | V, "The maximum allowed bob amplitude"),
    FLT(bg_aimSpreadMoveSpeedThreshold, 11, 0, 300, C | V,
        "When player is moving faster than this speed, the aim spread will increase"),
    FLT(bg_maxGrenadeIndicatorSpeed, 20, 0, 1000, C | V,
        "Maximum speed of grenade that will show up in indicator and can be thrown back."),
    FLT(player_breath_hold_time, 4.5f, 0, 30, C | V, "The maximum time a player can hold his breath"),
    FLT(player_breath_gasp_time, 1, 0, 30, C | V,
        "The amount of time a player will gasp once they can breath again"),
    FLT(player_breath_fire_delay, 0, 0, 30, C | V,
        "The amount of time subtracted from the player remaining breath time when a weapon is fired"),
    FLT(player_breath_gasp_scale, 4.5f, 0, 50, C | V, "Scale value to apply to the target waver during a gasp"),
    FLT(player_breath_hold_lerp, 1, 0, 50, C | V,
        "The interpolation rate for the target waver amplitude when holding breath"),
    FLT(player_breath_gasp_lerp, 6, 0, 50, C | V,
        "The interpolation rate for the target waver amplitude when gasping"),
    FLT(player_breath_snd_lerp, 2, 0, 100, C | V, "The interpolation rate for the player hold breath sound"),
    FLT(player_breath_snd_delay, 1, 0, 2, C | V, "The delay before playing the breathe in sound"),
    BOOL(player_scopeExitOnDamage, 0, C | V, "Exit the scope if the player takes damage"),
    INT(player_adsExitDelay, 0, 0, 1000, C | V, "Delay before exiting aim down sight"),
    FLT(player_move_factor_on_torso, 0, 0, 1, C,
        "The contribution movement direction has on player torso direction(multi-player only)"),
    BOOL(player_debugHealth, 0, C | V, "Turn on debugging info for player health"),
    BOOL(player_sustainAmmo, 0, C, "Firing weapon will not decrease clip ammo."),
    FLT(player_moveThreshhold, 10, 0.00000001f, 20, R | C | V,
        "The speed at which the player is considered to be moving for the purposes of \nview model bob and "
        "multiplayer model movement"),
    FLT(player_footstepsThreshhold, 0, 0, 50000, R | C | V,
        "The minimum speed at which the player makes loud footstep noises"),
    FLT(player_strafeSpeedScale, 0.8f, 0, 20, C | V, "The scale applied to the player speed when strafing"),
    FLT(player_backSpeedScale, 0.7f, 0, 20, C | V, "The scale applied to the player speed when moving backwards"),
    FLT(player_strafeAnimCosAngle, 0.5f, 0, 1, C | V,
        "Cosine of the angle which player starts using strafe animations"),
    FLT(player_spectateSpeedScale, 1, 0, 20, C | V, "The scale applied to the player speed when spectating"),
    INT(player_sprintForwardMinimum, 105, 0, 255, V, "The minimum forward deflection required to maintain a sprint"),
    FLT(player_sprintSpeedScale, 1.5f, 0, 5, C | V, "The scale applied to the player speed when sprinting"),
    FLT(player_sprintTime, 4, 0, 12.8f, C | V, "The base length of time a player can sprint"),
    FLT(player_sprintMinTime, 1, 0, 12.8f, C | V, "The minimum sprint time needed in order to start sprinting"),
    FLT(player_sprintRechargePause, 0, 0, 9000, C | V,
        "The length of time the meter will pause before starting to recharge after a player sprints"),
    FLT(player_sprintStrafeSpeedScale, 0.667f, 0, 5000, C | V, "The speed at which you can strafe while sprinting"),
    FLT(player_sprintCameraBob, 0.5f, 0, 2, C | V, "The speed the camera bobs while you sprint"),
    BOOL(player_turnAnims, 0, C | V, "Use animations to turn a player's model in multiplayer"),
    FLT(player_dmgtimer_timePerPoint, 100, 0, FLT_MAX, C | V,
        "The time in milliseconds that the player is slowed down per point of damage"),
    FLT(player_dmgtimer_maxTime, 750, 0, FLT_MAX, C | V, "The maximum time that the player is slowed due to damage"),
    FLT(player_dmgtimer_minScale, 0, 0, 1, C | V, "The minimum scale value to slow the player by when damaged"),
    INT(player_dmgtimer_stumbleTime, 500, 0, 2000, C | V, "Maximum time to play stumble animations"),
    INT(player_dmgtimer_flinchTime, 500, 0, 2000, C | V, "Maximum time to play flinch animations"),
};

// Continues the shared rows after the shell shock registration. All of these carry C alone,
// without V.
const SharedDvarRow s_sharedDvarsAfterShock[] = {
    FLT(player_meleeRange, 64, 0, 1000, C, "The maximum range of the player's mellee attack"),
    FLT(player_meleeWidth, 10, 0, 1000, C, "The width of the player's melee attack"),
    FLT(player_meleeHeight, 10, 0, 1000, C, "The height of the player's melee attack"),
    FLT(player_meleeChargeFriction, 1200, 1, 5000, C, "Friction used during melee charge"),
    FLT(player_burstFireCooldown, 0.2f, 0, 60, C, "Seconds after a burst fire before weapons can be fired again."),
    FLT(bullet_penetrationMinFxDist, 30, 0, 1024, C,
        "Min distance a penetrated bullet must travel before it'll trigger the effects"),
};

// One set of flags for every jump row, so a change here affects them all.
constexpr uint16_t JUMP_FLAGS = C | V;
const SharedDvarRow s_jumpDvars[] = {
    FLT(jump_height, 39, 0, 1000, JUMP_FLAGS, "The maximum height of a player's jump"),
    FLT(jump_stepSize, 18, 0, 64, JUMP_FLAGS, "The maximum step up to the top of a jump arc"),
    BOOL(jump_slowdownEnable, 1, JUMP_FLAGS, "Slow player movement after jumping"),
    FLT(jump_ladderPushVel, 128, 0, 1024, JUMP_FLAGS, "The velocity of a jump off of a ladder"),
    FLT(jump_spreadAdd, 64, 0, 512, JUMP_FLAGS, "The amount of spread scale to add as a side effect of jumping"),
};

// Holds the only two string rows, perk_grenadeDeath and perk_parabolicIcon; their defaults are
// names, with no range to check.
const SharedDvarRow s_perkDvars[] = {
    FLT(perk_weapSpreadMultiplier, 0.65f, 0, 1, C, "Percentage of weapon spread to use"),
    FLT(perk_weapReloadMultiplier, 0.5f, 0, 1, C, "Percentage of weapon reload time to use"),
    FLT(perk_weapRateMultiplier, 0.75f, 0, 1, C, "Percentage of weapon firing rate to use"),
    FLT(perk_extraBreath, 5, 0, FLT_MAX, C, "Number of extra seconds a player can hold his breath"),
    FLT(perk_bulletPenetrationMultiplier, 2, 0, 30, C, "Multiplier for extra bullet penetration"),
    STR(perk_grenadeDeath, "frag_grenade_short_mp", C, "Name of the grenade weapon to drop"),
    FLT(perk_parabolicRadius, 400, 0, FLT_MAX, C, "Eavesdrop perk's effective radius"),
    FLT(perk_parabolicAngle, 180, 0, 180, C, "Eavesdrop perk's effective FOV angle"),
    STR(perk_parabolicIcon, "specialty_parabolic", C, "Eavesdrop icon to use when displaying eavesdropped voice chats"),
    FLT(perk_sprintMultiplier, 2, 0, FLT_MAX, C, "Multiplier for player_sprinttime"),
};

#undef ROW
#undef STR
#undef FLT
#undef INT
#undef BOOL
#undef VEC2

// Turns a row's float bound into an int bound. Meant for zero or positive bounds, which is what
// the int rows hold: only the upper end is guarded.
int IntBound(float v)
{
    // INT_MAX, 2147483647, rounds to 2147483648.0f as a float, and casting that back to int is
    // undefined because it is one too large. So 2147483648.0f gives 2147483647, while 1000.0f
    // simply gives 1000. A fraction would be cut toward zero.
    return v >= INT_RANGE_MAX ? INT_MAX : static_cast<int>(v);
}

// Declares count rows from first to last and fills their bgDvars fields. Running it again over the
// same table overwrites each field with what the new declaration returns.
void DeclareRows(const SharedDvarRow *rows, int count)
{
    for (int i = 0; i < count; i++)
    {
        const SharedDvarRow &row = rows[i];
        const Dvar *dvar = nullptr;
        switch (row.type)
        {
        case DVAR_TYPE_BOOL:
            // The float default becomes a bool by comparing with zero: jump_slowdownEnable's 1
            // gives true, inertiaDebug's 0 gives false.
            dvar = Dvar_DeclareBool(row.name, row.value[0] != 0.0f, row.flags, row.description);
            break;
        case DVAR_TYPE_INT:
            // The default is cast directly, without IntBound, so it must stay below 2147483648;
            // whole numbers up to 16777216 are exact in a float. For bg_foliagesnd_slowinterval
            // the call gets 1500, 0 and 2147483647.
            dvar = Dvar_DeclareInt(row.name, static_cast<int>(row.value[0]), IntBound(row.min), IntBound(row.max),
                                   row.flags, row.description);
            break;
        case DVAR_TYPE_STRING:
            dvar = Dvar_DeclareString(row.name, row.text, row.flags, row.description);
            break;
        case DVAR_TYPE_FLOAT_2:
            dvar = Dvar_DeclareVec2(row.name, row.value[0], row.value[1], row.min, row.max, row.flags,
                                    row.description);
            break;
        // Takes the DVAR_TYPE_FLOAT rows, and would also take any type without a case above. A row
        // of a new type needs its own case, or it is declared as a float.
        default:
            dvar = Dvar_DeclareFloat(row.name, row.value[0], row.min, row.max, row.flags, row.description);
            break;
        }
        // The dot in row.slot binds tighter than .*, so this reads as bgDvars.*(row.slot) and
        // needs no parentheses.
        bgDvars.*row.slot = dvar;
    }
}

} // namespace

// The jump's rows, in the jump's own registration.
static void PM_RegisterJumpDvars()
{
    DeclareRows(s_jumpDvars, ARRAY_COUNT(s_jumpDvars));
}

// The perks' rows, the last of the shared registration.
static void BG_RegisterPerkDvars()
{
    DeclareRows(s_perkDvars, ARRAY_COUNT(s_perkDvars));
}

// Fills every field named in the four tables. The sequence is deliberate: a new dvar goes into the
// table that matches its place in the order, not simply at the end.
void BG_RegisterSharedDvars()
{
    DeclareRows(s_sharedDvarsBeforeShock, ARRAY_COUNT(s_sharedDvarsBeforeShock));
    // Runs here, between the two shared tables, and is the reason they are separate.
    BG_RegisterShellShockDvars();
    DeclareRows(s_sharedDvarsAfterShock, ARRAY_COUNT(s_sharedDvarsAfterShock));
    PM_RegisterJumpDvars();
    // Comes after the jump rows and before the perk rows; these dvars have no table in this file.
    PM_RegisterMantleDvars();
    BG_RegisterPerkDvars();
}
