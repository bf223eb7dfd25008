// The weapon step of the player move: the timed weapon state machine kept in
// the player state (raise, drop, fire, rechamber, reload, melee, offhand
// grenades, detonators, sprint pose, night vision), and the aim-down-sight
// fraction, the held breath and the aim spread it and the move step advance.
// Deterministic: it reads only the player state, the step's two commands, the
// weapon definitions and dvars.
#include "player/bg_weapons.h"

#include "player/pm_local.h"
#include "universal/com_math.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstdint>

// Weapon flags of the player state (weapFlags). Sent to clients.
constexpr int WEAPFLAG_RELOAD_REQUEST = 0x1;
// While this is set, BG_GetActiveWeapon answers the offhand weapon in place of the one in hand.
constexpr int WEAPFLAG_OFFHAND = 0x2;
constexpr int WEAPFLAG_HOLD_BREATH = 0x4;
constexpr int WEAPFLAG_NO_ADS = 0x20;
constexpr int WEAPFLAG_NIGHTVISION = 0x40;
// While this is set, PM_CheckWeaponChange puts the weapon away and PM_FinishWeaponChange draws
// none.
constexpr int WEAPFLAG_LOWERED = 0x80;
// Marks an attack press on a burst weapon that no new shot sequence has answered yet.
// PM_RunWeaponStep sets it and PM_StartFiring clears it with the first shot of the next sequence.
constexpr int WEAPFLAG_BURST_LATCH = 0x100;

// Command buttons of the weapon code.
constexpr int BUTTON_CANCEL_ADS = 0x2;
constexpr int BUTTON_MELEE = 0x4;
constexpr int BUTTON_RELOAD = 0x10;
constexpr int BUTTON_HOLD_BREATH = 0x2000;
constexpr int BUTTON_FRAG = 0x4000;
constexpr int BUTTON_SPECIAL_GRENADE = 0x8000;
constexpr int BUTTON_NIGHTVISION = 0x40000;
constexpr int BUTTON_DETONATE = 0x80000;

constexpr int OTHERFLAG_ADS_ALLOWED = 0x4;
constexpr int PERK_FAST_RELOAD = 0x4;
constexpr int PERK_FAST_RATE = 0x8;
constexpr int PERK_EXTRA_BREATH = 0x10;
constexpr int PERK_SPREAD = 0x2;
constexpr int NO_ENTITY = 1023;

// The order is part of the code's contract, because InStates tests ranges by number: 1 to 4 raise
// and lower, 7 to 11 reload, 12 to 14 melee, 15 to 20 offhand, 22 to 24 sprint, with 25 and 26 for
// night vision tested singly. A state inserted in the middle would shift all those tests.
enum WeaponStateNumber
{
    WS_IDLE, WS_RAISING, WS_RAISING_ALT_MODE, WS_LOWERING, WS_LOWERING_QUICK, WS_FIRING, WS_WORKING_BOLT,
    WS_RELOADING, WS_RELOADING_LAST_SHELL, WS_RELOAD_OPENING, WS_RELOAD_OPENING_LAST, WS_RELOAD_CLOSING,
    WS_MELEE_SWING, WS_MELEE_FOLLOW_THROUGH, WS_MELEE_RERAISE, WS_OFFHAND_LOWERING, WS_OFFHAND_PULLING_PIN,
    WS_OFFHAND_THROWING, WS_OFFHAND_COOKING, WS_OFFHAND_THROWN, WS_OFFHAND_RERAISE, WS_DETONATING,
    WS_SPRINT_ENTER, WS_SPRINT_HOLD, WS_SPRINT_LEAVE, WS_NIGHT_VISION_ON, WS_NIGHT_VISION_OFF,
};

static bool InStates(int state, int low, int high)
{
    return state >= low && state <= high;
}

// A dvar that is not registered answers 1.0. That leaves the multipliers without effect, but
// BreathHoldMsec reads it as one extra second.
static float PerkDvar(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    return dvar ? dvar->current.value : 1.0f;
}

int BG_GetActiveWeapon(const PlayerState *ps)
{
    return (ps->weapFlags & WEAPFLAG_OFFHAND) ? ps->offHandIndex : ps->weapon;
}

static const WeaponDef *ActiveDef(const PlayerState *ps)
{
    return BG_GetWeaponDef(BG_GetActiveWeapon(ps));
}

// The weapon in hand, even while a grenade is the active one. It is also called with weapon 0, so
// the definition lookup has to answer for empty hands.
static const WeaponDef *HeldDef(const PlayerState *ps)
{
    return BG_GetWeaponDef(ps->weapon);
}

// The clip is found through the definition's clipIndex, not the weapon number, so weapons with the
// same index draw on one clip.
static int *ClipOf(PlayerState *ps, const WeaponDef *def)
{
    return &ps->ammoclip[def->clipIndex];
}

static int *ReserveOf(PlayerState *ps, const WeaponDef *def)
{
    return &ps->ammo[def->ammoIndex];
}

static void Queue(PlayerState *ps, int event, int parm = 0)
{
    BG_QueuePlayerStateEvent(ps, event, parm);
}

// Marks a prone player's crawl as overridden while a weapon action runs. EndAction and
// OffhandFinish take the mark away again.
static void ProneLock(PlayerState *ps)
{
    if (ps->pm_flags & PMF_PRONE)
        ps->pm_flags |= PMF_PRONEMOVE_OVERRIDDEN;
}

// True only in the command where the button goes down; holding it does not count again.
static bool Pressed(const PlayerMoveContext *pm, int button)
{
    return (pm->cmd.buttons & button) && !(pm->previousCmd.buttons & button);
}

// A timer moved by delta, held within the int range: weapon files may hold
// any time, the most negative included.
static int AddToTimer(int timer, double delta)
{
    return Double_ToIntSaturated(static_cast<double>(timer) + delta);
}

// One round from the clip, never below 0; none while ammo is sustained.
static void TakeRound(PlayerState *ps, const WeaponDef *def)
{
    int *clip = ClipOf(ps, def);
    if (!bgDvars.player_sustainAmmo->current.enabled && *clip > 0)
        --*clip;
}

// ---------------------------------------------------------------------------
// Animations

void PM_SetWeaponAnim(PlayerState *ps, int anim)
{
    if (ps->pm_type >= PM_DEAD)
        return;
    // The toggle bit flips with each call, so the value changes even when the same animation is
    // set twice, as with two equal shots in a row.
    ps->weapAnim = ((ps->weapAnim & WEAPON_ANIM_TOGGLE) ^ WEAPON_ANIM_TOGGLE) | anim;
}

void PM_ReturnToIdle(PlayerState *ps)
{
    // Animation 0 is idle. When it is already set nothing is written, so the toggle does not flip
    // and idle does not count as newly started.
    if (ps->pm_type < PM_DEAD && (ps->weapAnim & ~WEAPON_ANIM_TOGGLE))
        ps->weapAnim = (ps->weapAnim & WEAPON_ANIM_TOGGLE) ^ WEAPON_ANIM_TOGGLE;
}

// The common way back to idle. Both timers are cleared so that the next action is not held up, and
// the weapon in hand becomes the active one again.
static void EndAction(PlayerState *ps)
{
    ps->weapFlags &= ~WEAPFLAG_OFFHAND;
    ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
    ps->weaponTime = 0;
    ps->weaponDelay = 0;
    ps->weaponstate = WS_IDLE;
    PM_ReturnToIdle(ps);
}

static void AnimEvent(PlayerMoveContext *pm, int event, bool keepBody = false)
{
    if (pm->ps->pm_type < PM_DEAD)
        PM_WeaponAnimScriptEvent(pm->ps, event, keepBody);
}

// ---------------------------------------------------------------------------
// Fire types and bursts

static bool IsBurst(int fireType)
{
    // Relies on the burst fire types being numbered without gaps from 2 to 4 rounds.
    return fireType >= WEAPON_FIRETYPE_BURSTFIRE2 && fireType <= WEAPON_FIRETYPE_BURSTFIRE4;
}

static bool ShotSequenceDone(const PlayerState *ps, const WeaponDef *def)
{
    switch (def->fireType)
    {
    case WEAPON_FIRETYPE_SINGLESHOT: return ps->weaponShotCount >= 1;
    case WEAPON_FIRETYPE_BURSTFIRE2: return ps->weaponShotCount >= 2;
    case WEAPON_FIRETYPE_BURSTFIRE3: return ps->weaponShotCount >= 3;
    case WEAPON_FIRETYPE_BURSTFIRE4: return ps->weaponShotCount >= 4;
    // Full automatic fire has no end to its sequence, so holding the trigger keeps firing.
    default: return false;
    }
}

// True between the first and the last round of a burst: a three-round burst answers true at counts
// 1 and 2 and false at 3. A single-shot weapon is done at count 1 and so is not in progress at any
// count.
bool BG_IsBurstInProgress(const PlayerState *ps)
{
    if (!ps->weapon)
        return false;
    const WeaponDef *def = HeldDef(ps);
    return def->fireType != WEAPON_FIRETYPE_FULLAUTO && ps->weaponShotCount != 0 && !ShotSequenceDone(ps, def);
}

// ---------------------------------------------------------------------------
// Aiming, breath and spread

static bool PM_IsAimingAllowed(const PlayerState *ps, const PlayerMoveLocal *pml)
{
    switch (ps->pm_type)
    {
    case PM_NORMAL:
    case PM_LASTSTAND:
        break;
    case PM_FROZEN:
        if (pml->nearGround)
            return false;
        break;
    default:
        if (ps->pm_type <= PM_DEAD_FROZEN)
            return false;
        break;
    }
    if (!(ps->otherFlags & OTHERFLAG_ADS_ALLOWED) || !ActiveDef(ps)->aimDownSight)
        return false;
    const int s = ps->weaponstate;
    // Raising, lowering, melee, offhand and night vision states refuse the sight. Reloading and
    // working the bolt pass here; PM_UpdateAimFraction decides how they lower it.
    if (InStates(s, 1, 4) || InStates(s, 12, 20) || s == 25 || s == 26)
        return false;
    if ((ps->eFlags & EF_MOUNTED) || (ps->weapFlags & WEAPFLAG_NO_ADS))
        return false;
    const WeaponDef *held = HeldDef(ps);
    if (ActiveDef(ps)->noAdsWhenMagEmpty && ps->ammoclip[held->clipIndex] == 0)
        return false;
    return true;
}

void BG_QueueResetAdsEvent(PlayerState *ps)
{
    Queue(ps, EV_RESET_ADS);
    ps->pm_flags &= ~PMF_SIGHT_AIMING;
}

void PM_UpdateAimRequest(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    // The flag is rebuilt from nothing in each command, so a refusal below simply leaves it off.
    ps->pm_flags &= ~PMF_SIGHT_AIMING;
    bool allowed = PM_IsAimingAllowed(ps, pml);
    const WeaponDef *active = ActiveDef(ps);
    // On a scoped weapon the cancel button is ignored while the hold-breath button is down as
    // well.
    if ((pm->cmd.buttons & BUTTON_CANCEL_ADS) && (!active->adsOverlayReticle || !(pm->cmd.buttons & BUTTON_HOLD_BREATH)))
    {
        Queue(ps, EV_RESET_ADS);
        allowed = false;
    }
    if ((pm->cmd.buttons & BUTTON_ADS) && allowed)
    {
        // While prone, the sight comes up and overrides the crawl, unless the aim button was
        // already held and the stick is moving: then crawling wins and the sight goes down. A
        // scope that is already partly up stays up either way.
        const bool scopeUp = HeldDef(ps)->adsOverlayReticle && ps->fWeaponPosFrac > 0.0f;
        if (!(ps->pm_flags & PMF_PRONE) || scopeUp)
            ps->pm_flags |= PMF_SIGHT_AIMING;
        else if (!((pm->previousCmd.buttons & BUTTON_ADS) && (pm->cmd.moveForward || pm->cmd.moveRight)))
            ps->pm_flags |= PMF_SIGHT_AIMING | PMF_PRONEMOVE_OVERRIDDEN;
    }
    PM_SetWeaponPositionCondition(ps, (ps->pm_flags & PMF_SIGHT_AIMING) != 0);
}

// Moves the sight fraction between 0 at the hip and 1 fully up. First it settles whether the sight
// is wanted, starting from the request flag and letting reload, bolt, firing and the exit delay
// overrule it in that order; then it moves one step that way.
void PM_UpdateAimFraction(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const WeaponDef *active = ActiveDef(ps);
    // Damage throws the player out of a scope at once: the fraction drops to 0 instead of easing
    // out.
    if (bgDvars.player_scopeExitOnDamage->current.enabled && ps->damageCount && active->adsOverlayReticle)
    {
        BG_QueueResetAdsEvent(ps);
        ps->adsDelayTime = 0;
        ps->fWeaponPosFrac = 0.0f;
        return;
    }
    if (!active->aimDownSight || (ps->eFlags & EF_MOUNTED))
    {
        ps->adsDelayTime = 0;
        ps->fWeaponPosFrac = 0.0f;
        return;
    }
    bool want = (ps->pm_flags & PMF_SIGHT_AIMING) != 0;
    const int s = ps->weaponstate;
    // Compared, not subtracted: a weapon file may give the most negative time.
    const bool reloadTransition = ps->weaponTime > active->adsReloadTransTime;
    // A magazine reload keeps the sight down until the remaining time has fallen to
    // adsReloadTransTime, so the sight can come up as the reload ends. A reload in segments keeps
    // it down throughout and allows this only in its closing part.
    if (!active->segmentedReload)
    {
        if (s == WS_RELOADING && reloadTransition)
            want = false;
    }
    else if (InStates(s, 7, 10) || (s == WS_RELOAD_CLOSING && reloadTransition))
        want = false;
    if (s == WS_WORKING_BOLT && !active->rechamberWhileAds)
        want = false;
    // A weapon that fires from the sight brings it up for a waiting shot, even without the aim
    // button. PM_StartFiring sized the delay to match this rise.
    if (active->adsFire && s == WS_FIRING && ps->weaponDelay)
        want = true;

    const int exitDelay = bgDvars.player_adsExitDelay->current.integer;
    // Holds a fully raised sight for a while after it is let go. With a delay of 200, a release at
    // time 5000 sets the deadline to 5200; the first step at or past it clears the deadline and
    // lowers the sight. The fraction is then below 1, so the wait does not start over.
    if (ps->fWeaponPosFrac == 1.0f && !want && exitDelay > 0)
    {
        if (ps->adsDelayTime == 0)
            ps->adsDelayTime = pm->cmd.serverTime + exitDelay;
        if (ps->adsDelayTime > pm->cmd.serverTime)
            want = true;
        else
            ps->adsDelayTime = 0;
    }
    else
        ps->adsDelayTime = 0;

    // The rates are fractions per millisecond: at 0.005 a 50 ms step adds 0.25, and the whole rise
    // takes 200 ms.
    const float msec = static_cast<float>(pml->frameMsec);
    if (want && ps->fWeaponPosFrac < 1.0f)
        ps->fWeaponPosFrac = Float_Clamp(ps->fWeaponPosFrac + msec * active->adsTransInRate, 0.0f, 1.0f);
    else if (!want && ps->fWeaponPosFrac > 0.0f)
        ps->fWeaponPosFrac = Float_Clamp(ps->fWeaponPosFrac - msec * active->adsTransOutRate, 0.0f, 1.0f);
}

// The perk's extra seconds may be as large as any float: converted and added
// saturated to the int range.
static int BreathHoldMsec(const PlayerState *ps, bool withPerk)
{
    int hold = static_cast<int>(bgDvars.player_breath_hold_time->current.value * 1000.0f);
    if (withPerk && (ps->perks & PERK_EXTRA_BREATH))
        hold = Double_ToIntSaturated(static_cast<double>(hold) +
                                     Double_ToIntSaturated(PerkDvar("perk_extraBreath") * 1000.0f));
    return hold;
}

// The exact comparison with 1 works because PM_UpdateAimFraction clamps the fraction to exactly
// 1.0 at the end of the rise.
static bool CanHoldBreath(const PlayerState *ps, const WeaponDef *active)
{
    return ps->fWeaponPosFrac == 1.0f && active->adsOverlayReticle && active->weaponClass != WEAPCLASS_ITEM;
}

// One timer serves both holding and recovery: it counts up while the breath is held and down
// otherwise. The scale that results eases toward 0 during a hold, rises above 1 when gasping with
// a gasp scale above 1, and settles at 1.
void PM_UpdateHoldBreath(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const int hold = BreathHoldMsec(ps, true);
    const int gasp = static_cast<int>(bgDvars.player_breath_gasp_time->current.value * 1000.0f);
    const int fullTimer = Double_ToIntSaturated(static_cast<double>(hold) + gasp);
    // Without any hold time the feature is off, and returning here keeps the division by fullTimer
    // below away from zero.
    if (hold <= 0)
    {
        ps->holdBreathScale = 1.0f;
        ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
        ps->holdBreathTimer = 0;
        return;
    }
    const WeaponDef *active = ActiveDef(ps);
    if (CanHoldBreath(ps, active) && (pm->cmd.buttons & BUTTON_HOLD_BREATH))
    {
        // A new hold begins only once the timer is back at 0. Letting go and pressing again
        // earlier does not bring the hold back.
        if (ps->holdBreathTimer == 0)
            ps->weapFlags |= WEAPFLAG_HOLD_BREATH;
    }
    else
        ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
    const bool holding = (ps->weapFlags & WEAPFLAG_HOLD_BREATH) != 0;
    ps->holdBreathTimer += holding ? pml->frameMsec : -pml->frameMsec;
    if (ps->holdBreathTimer < 0)
        ps->holdBreathTimer = 0;
    // Holding too long jumps the timer to the hold and gasp times together. With 4500 and 1000 ms,
    // passing 4500 sets it to 5500, and that much time must run off before the next hold.
    if (holding && ps->holdBreathTimer > hold)
    {
        ps->holdBreathTimer = fullTimer;
        ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
    }
    float target, rate;
    if (ps->weapFlags & WEAPFLAG_HOLD_BREATH)
    {
        target = 0.0f;
        rate = bgDvars.player_breath_hold_lerp->current.value;
    }
    else
    {
        // The gasp fades with the timer: at a gasp scale of 4.5, a full timer aims for 4.5, half a
        // timer for 2.75 and an empty one for 1.
        target = static_cast<float>(ps->holdBreathTimer) / static_cast<float>(fullTimer) *
                     (bgDvars.player_breath_gasp_scale->current.value - 1.0f) +
                 1.0f;
        rate = bgDvars.player_breath_gasp_lerp->current.value;
    }
    // The target is weighted by the sight fraction, so at the hip it is 1 however short of breath
    // the player is.
    ps->holdBreathScale =
        Float_EaseToward((target - 1.0f) * ps->fWeaponPosFrac + 1.0f, ps->holdBreathScale, rate, pml->frameSeconds);
}

// A shot ends the hold and adds the fire delay to the timer, so the breath cannot be held again at
// once. Only a player able to hold the breath pays this.
void PM_ExtendBreathOnFire(PlayerState *ps)
{
    if (!CanHoldBreath(ps, ActiveDef(ps)))
        return;
    // The cap leaves out the perk's extra time. A timer already beyond the plain hold time is not
    // changed.
    const int hold = BreathHoldMsec(ps, false);
    if (ps->holdBreathTimer < hold)
    {
        ps->holdBreathTimer += static_cast<int>(bgDvars.player_breath_fire_delay->current.value * 1000.0f);
        if (ps->holdBreathTimer > hold)
            ps->holdBreathTimer = hold;
    }
    ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
}

// The spread stays within 0..255; NaN (from a weapon file's "nan") gives 0.
static float ClampAimSpread(float spread)
{
    if (!(spread >= 0.0f))
        return 0.0f;
    return spread > 255.0f ? 255.0f : spread;
}

// Runs after the move's spread step, so its value goes out and into the shot
// as it is: a weapon file's negative or NaN fire add must not leave the range.
void PM_AddFireSpread(PlayerState *ps)
{
    // Shots from a fully raised sight do not widen the spread.
    if (ps->fWeaponPosFrac == 1.0f)
        return;
    ps->aimSpreadScale = ClampAimSpread(ps->aimSpreadScale + HeldDef(ps)->hipSpreadFireAdd * 255.0f);
}

// The weapon's range between the stances of the eye height, the fading
// override's maximum in place of its own.
static void StanceHipSpread(const WeaponDef *def, const PlayerState *ps, float *minSpread, float *maxSpread)
{
    const float h = ps->viewHeightCurrent;
    // The eye heights 60, 40 and 11 stand for standing, crouched and prone, with a straight blend
    // between them: at 50, a crouched minimum of 2 and a standing one of 4 give 3.
    if (h > 40.0f)
    {
        const float f = (h - 40.0f) / 20.0f;
        *minSpread = def->hipSpreadDuckedMin + f * (def->hipSpreadStandMin - def->hipSpreadDuckedMin);
        *maxSpread = def->hipSpreadDuckedMax + f * (def->hipSpreadMax - def->hipSpreadDuckedMax);
    }
    else
    {
        const float f = (h - 11.0f) / 29.0f;
        *minSpread = def->hipSpreadProneMin + f * (def->hipSpreadDuckedMin - def->hipSpreadProneMin);
        *maxSpread = def->hipSpreadProneMax + f * (def->hipSpreadDuckedMax - def->hipSpreadProneMax);
    }
    if (ps->spreadOverrideState == 1)
        *maxSpread = static_cast<float>(ps->spreadOverride);
}

// A fixed override sets both bounds; the accuracy perk scales them either way.
void BG_GetHipSpreadForStance(const WeaponDef *def, const PlayerState *ps, float *minSpread, float *maxSpread)
{
    if (ps->spreadOverrideState == 2)
        *minSpread = *maxSpread = static_cast<float>(ps->spreadOverride);
    else
        StanceHipSpread(def, ps, minSpread, maxSpread);
    // Applied after the override, so the perk changes overridden bounds as well.
    if (ps->perks & PERK_SPREAD)
    {
        const float k = PerkDvar("perk_weapSpreadMultiplier");
        *minSpread *= k;
        *maxSpread *= k;
    }
}

static float CmdAngleDelta(int now, int before)
{
    // Command angles are 16-bit and wrap. The mask makes a step from 65535 to 1 a difference of 2,
    // about 0.011 degrees, instead of nearly a full turn; the normalising does the same for the
    // other direction.
    const float d = static_cast<float>((now - before) & 0xFFFF) * (360.0f / 65536.0f);
    return fabsf(AngleNormalize180(d));
}

// Moves the spread scale, 0 to 255, by one step: down by the decay or up by turning, moving and
// being in the air. A running override is handled first, since it changes both the decay and the
// range the scale refers to.
void PM_UpdateAimSpread(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const WeaponDef *def = HeldDef(ps);
    const float frametime = pml->frameSeconds;
    float decay = def->hipSpreadDecayRate;
    // A decay rate of 0 means the weapon has no lasting spread: subtracting the full range brings
    // it to 0 at once.
    if (decay == 0.0f)
        ps->aimSpreadScale -= 255.0f;
    else
    {
        float lo = def->hipSpreadStandMin, hi = def->hipSpreadMax;
        // Being off the ground halves the decay here and adds spread below. A frozen player is not
        // treated as airborne.
        const bool inAir = ps->groundEntityNum == NO_ENTITY && ps->pm_type != PM_FROZEN;
        if (inAir)
            decay *= 0.5f;
        else if (ps->eFlags & EF_PRONE)
        {
            decay *= def->hipSpreadProneDecay;
            lo = def->hipSpreadProneMin, hi = def->hipSpreadProneMax;
        }
        else if (ps->eFlags & EF_CROUCHING)
        {
            decay *= def->hipSpreadDuckedDecay;
            lo = def->hipSpreadDuckedMin, hi = def->hipSpreadDuckedMax;
        }
        float ratio = 0.0f;
        // The override's place in the stance's own range: bounds 2 and 10 with an override of 18
        // give a ratio of 2. A ratio that is zero, negative or not finite ends the override.
        if (ps->spreadOverrideState == 1)
        {
            // Equal hip bounds in a weapon file would divide by zero: the
            // override ends instead of making the spread NaN.
            ratio = hi != lo ? (static_cast<float>(ps->spreadOverride) - lo) / (hi - lo) : 0.0f;
            if (!(ratio > 0.0f) || !std::isfinite(ratio))
                ps->spreadOverrideState = 0;
        }
        // Dividing by the ratio slows the decay in step with the widened range, so an override
        // twice as wide takes twice as long to run down.
        if (ps->spreadOverrideState == 1)
            ps->aimSpreadScale -= decay * frametime / ratio * 255.0f;
        else if (ps->fWeaponPosFrac == 1.0f)
            ps->aimSpreadScale -= decay * frametime * 255.0f;
        else
        {
            float s = 0.0f;
            // The turn is divided by the frame time here and multiplied by it again below, so the
            // gain depends on the degrees turned, not on the step's length: 10 degrees at a turn
            // add of 0.5 give 0.05 of the range, or 12.75.
            if (def->hipSpreadTurnAdd != 0.0f)
                for (int i = 0; i < 2; i++)
                    s += CmdAngleDelta(pm->cmd.angles[i], pm->previousCmd.angles[i]) * 0.01f * def->hipSpreadTurnAdd /
                         frametime;
            const float xy = sqrtf(ps->velocity[0] * ps->velocity[0] + ps->velocity[1] * ps->velocity[1]);
            // A speed of 0 or less gives no move term rather than an infinite one.
            if (def->hipSpreadMoveAdd != 0.0f && (pm->cmd.moveForward || pm->cmd.moveRight) &&
                xy > bgDvars.bg_aimSpreadMoveSpeedThreshold->current.value && ps->speed > 0)
                s += xy * def->hipSpreadMoveAdd / static_cast<float>(ps->speed);
            // In the air the spread grows by 2.56 ranges per second, enough to fill it in about
            // 0.4 s. The two additions round separately, and that rounding is part of the result
            // both sides must share.
            if (inAir)
            {
                s += 1.28f;
                s += 1.28f;
            }
            // Spread either grows or decays in a step: while anything disturbs the aim, no decay
            // is taken off.
            if (s * frametime > 0.0f)
                ps->aimSpreadScale += s * frametime * 255.0f;
            else
                ps->aimSpreadScale -= decay * frametime * 255.0f;
        }
        // Once the scale, read against the weapon's own range, fits below 255, the override ends
        // and the scale is converted. At a ratio of 2, a scale of 127 becomes 254, so the spread
        // does not jump at the handover.
        if (ps->spreadOverrideState == 1 && ps->aimSpreadScale * ratio < 255.0f)
        {
            ps->aimSpreadScale *= ratio;
            ps->spreadOverrideState = 0;
        }
    }
    ps->aimSpreadScale = ClampAimSpread(ps->aimSpreadScale);
}

// Not a plain question: for detonating and the sprint states it ends the action on the spot and
// then answers true. Firing, melee, offhand and night vision states refuse and are left running.
bool PM_CanLeaveSights(PlayerState *ps)
{
    const int s = ps->weaponstate;
    if (InStates(s, 0, 4) || InStates(s, 6, 11))
        return true;
    if (s == 5 || InStates(s, 12, 20) || s == 25 || s == 26)
        return false;
    EndAction(ps);
    return true;
}

// ---------------------------------------------------------------------------
// Weapon change

static bool Owns(const PlayerState *ps, int weapon)
{
    return BG_OwnsRegisteredWeapon(weapon, ps);
}

// Climbing a high ledge or a ladder needs the hands free. PM_CheckWeaponChange starts the lowering
// on this and PM_FinishWeaponChange keeps the hands empty.
static bool MustLowerWeapon(const PlayerState *ps)
{
    return PM_IsMantlingHigh(ps) || (ps->pm_flags & PMF_LADDER);
}

// Starts putting the held weapon away and sets how long that takes. The change itself happens in
// PM_FinishWeaponChange when the time has run out. newWeapon 0 means empty hands and needs no
// ownership.
static void PM_BeginWeaponChange(PlayerMoveContext *pm, int newWeapon, bool quick)
{
    PlayerState *ps = pm->ps;
    // A lowering that already runs is not started again, which would reset its time.
    if ((newWeapon && !Owns(ps, newWeapon)) || ps->weaponstate == WS_LOWERING || ps->weaponstate == WS_LOWERING_QUICK)
        return;
    if (newWeapon && BG_GetWeaponDef(newWeapon)->weaponClass == WEAPCLASS_PISTOL)
        quick = true;
    // A reload cut off by the change has its sound stopped; the event carries the interrupted
    // state.
    if (InStates(ps->weaponstate, 7, 11))
        Queue(ps, EV_STOP_WEAPON_SOUND, ps->weaponstate);
    ps->weaponDelay = 0;
    const bool sprinting = (ps->pm_flags & PMF_SPRINTING) != 0;
    // Only a weapon still owned and without a running fuse is lowered with animation and time.
    // Otherwise the time is 0, and the change can be finished in the same step.
    if (ps->weapon && Owns(ps, ps->weapon) && ps->grenadeTimeLeft <= 0)
    {
        const WeaponDef *held = HeldDef(ps);
        // Switching to the weapon's own alternate mode has its own animation and drop time, except
        // when sprinting.
        const bool alternate = !sprinting && newWeapon && newWeapon == held->altWeaponIndex;
        const bool empty = *ClipOf(ps, held) == 0;
        ps->grenadeTimeLeft = 0;
        if (alternate)
        {
            Queue(ps, EV_WEAPON_ALT);
            PM_SetWeaponAnim(ps, 17);
        }
        else
        {
            Queue(ps, EV_PUTAWAY_WEAPON);
            if (!sprinting)
                PM_SetWeaponAnim(ps, empty ? 21 : quick ? 19 : 10);
            if (!(ps->pm_flags & PMF_MANTLE))
                AnimEvent(pm, PM_ANIM_EVENT_DROPWEAPON);
        }
        ps->weaponstate = quick ? WS_LOWERING_QUICK : WS_LOWERING;
        ProneLock(ps);
        // An empty clip goes before the quick drop, in the time as in the animation above.
        ps->weaponTime = alternate ? held->altDropTime : empty ? held->emptyDropTime : quick ? held->quickDropTime
                                                                                           : held->dropTime;
    }
    else
    {
        ps->weaponTime = 0;
        ps->grenadeTimeLeft = 0;
        ps->weaponstate = quick ? WS_LOWERING_QUICK : WS_LOWERING;
        ProneLock(ps);
    }
}

static void PM_FinishWeaponChange(PlayerMoveContext *pm, bool quick)
{
    PlayerState *ps = pm->ps;
    // The weapon is read from the current command, not from the one that began the change, so a
    // player who picks another weapon during the lowering gets the latest choice.
    int newWeapon = pm->cmd.weapon;
    if (MustLowerWeapon(ps) || (ps->weapFlags & WEAPFLAG_LOWERED) || !Owns(ps, newWeapon))
        newWeapon = 0;
    const int oldWeapon = ps->weapon;
    ps->weapon = newWeapon;
    // Nothing changes hands, so the state goes straight to idle without a raise.
    if (newWeapon == oldWeapon)
    {
        ps->weaponstate = WS_IDLE;
        PM_ReturnToIdle(ps);
        return;
    }
    // Read before the bit is set on the next line; afterwards each weapon would look as if it had
    // been raised before.
    const bool raisedBefore = BG_PlayerHasWeaponBit(ps->weaponold, newWeapon);
    BG_SetWeaponBit(ps->weaponold, newWeapon);
    const WeaponDef *def = BG_GetWeaponDef(newWeapon);
    const WeaponDef *oldDef = BG_GetWeaponDef(oldWeapon);
    int raiseTime, anim;
    // An alternate mode brings the spread to at least 128, while a real change below sets the full
    // 255.
    if (!(ps->pm_flags & PMF_SPRINTING) && newWeapon && oldWeapon && newWeapon == oldDef->altWeaponIndex)
    {
        raiseTime = def->altRaiseTime;
        anim = 18;
        if (ps->aimSpreadScale < 128.0f)
            ps->aimSpreadScale = 128.0f;
        ps->weaponstate = WS_RAISING_ALT_MODE;
    }
    else
    {
        // An empty clip decides first, then the first raise of this weapon, then the quick raise.
        if (*ClipOf(ps, def) == 0)
            raiseTime = def->emptyRaiseTime, anim = 22;
        else if (!raisedBefore)
            raiseTime = def->firstRaiseTime, anim = 12;
        else if (quick)
            raiseTime = def->quickRaiseTime, anim = 20;
        else
            raiseTime = def->raiseTime, anim = 11;
        // Drawing from empty hands sends no raise event and no body animation.
        if (oldWeapon)
        {
            Queue(ps, raisedBefore ? EV_RAISE_WEAPON : EV_FIRST_RAISE_WEAPON);
            AnimEvent(pm, PM_ANIM_EVENT_RAISEWEAPON, true);
        }
        ps->aimSpreadScale = 255.0f;
        ps->weaponstate = WS_RAISING;
    }
    ps->weaponTime = raiseTime;
    ProneLock(ps);
    PM_SetWeaponAnim(ps, anim);
    PM_SetWeaponClassConditions(ps, def->playerAnimType, def->weaponClass);
    // A used-up weapon without a reserve of its own is taken away once it has left the hand. One
    // with a detonator stays, because its charges can still be set off.
    if (oldWeapon && Owns(ps, oldWeapon) && oldDef->clipOnly && BG_GetAmmoPlusClip(oldWeapon, ps) == 0 &&
        !oldDef->hasDetonator)
        BG_TakePlayerWeapon(ps, oldWeapon, false);
}

static void PM_CheckWeaponChange(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const int s = ps->weaponstate;
    // Melee, offhand and night vision actions run to their end before a weapon change is
    // considered.
    if (InStates(s, 12, 20) || s == 25 || s == 26)
        return;
    // A reload or a bolt in progress may be interrupted; other states must first run out their
    // timers.
    if (!InStates(s, 6, 11) && (ps->weaponTime || ps->weaponDelay))
        return;
    const int wanted = pm->cmd.weapon;
    // Hands needed for climbing come first, then a lowered weapon, and only then the weapon the
    // command asks for.
    if (MustLowerWeapon(ps))
    {
        if (ps->weapon)
            PM_BeginWeaponChange(pm, 0, true);
    }
    else if (ps->weapFlags & WEAPFLAG_LOWERED)
    {
        if (ps->weapon)
            PM_BeginWeaponChange(pm, 0, false);
    }
    else if (wanted != ps->weapon)
    {
        // The control lock counts only with a weapon in hand, so a player with empty hands can
        // still draw one.
        const bool locked = (ps->pm_flags & (PMF_FROZEN_USE | PMF_FROZEN)) && ps->weapon;
        if (!locked && (wanted == 0 || Owns(ps, wanted)))
            PM_BeginWeaponChange(pm, wanted, (ps->mantleState.flags & 0x10) != 0);
    }
    else if (s == WS_LOWERING || s == WS_LOWERING_QUICK)
    {
        // The lowering has run out, but the command names the weapon in hand again: the change is
        // dropped and the weapon is ready at once, without the raise PM_FinishWeaponChange would
        // give.
        EndAction(ps);
        PM_SetWeaponAnim(ps, 1);
    }
    // A weapon taken away goes down whatever the command asks for and under
    // the control lock: left in hand it would go on firing. A change begun
    // above is not disturbed (a lowering is never begun again).
    if (ps->weapon && !Owns(ps, ps->weapon))
        PM_BeginWeaponChange(pm, 0, false);
}

// ---------------------------------------------------------------------------
// Reload

static bool MoreAmmoFits(PlayerState *ps, const WeaponDef *def)
{
    // Answers whether a reload would load anything, for a player's request and for the next
    // segment alike.
    const int clip = *ClipOf(ps, def);
    if (*ReserveOf(ps, def) == 0 || clip >= def->clipSize)
        return false;
    if (!def->noPartialReload)
        return true;
    // Weapons without partial reloads take a load only when it fits whole. With a clip of 8 loaded
    // by 4, a clip of 4 may reload and one of 5 may not; when the load fills the whole clip, it
    // must be empty.
    if (def->reloadAmmoAdd == 0 || def->reloadAmmoAdd >= def->clipSize)
        return clip == 0;
    return def->clipSize - clip >= def->reloadAmmoAdd;
}

static bool RechamberPending(const PlayerState *ps, const WeaponDef *def)
{
    // The debt is kept as a bit for each weapon in the player state, so a bolt not yet worked is
    // still owed after changing weapons and back.
    return def->boltAction && BG_PlayerHasWeaponBit(ps->weaponrechamber, ps->weapon);
}

static int ReloadAmmoDelay(PlayerState *ps, const WeaponDef *def)
{
    // During the opening the ammo moves at its add time, but no later than the opening's own end.
    if (ps->weaponstate == WS_RELOAD_OPENING || ps->weaponstate == WS_RELOAD_OPENING_LAST)
        return def->reloadStartAddTime < def->reloadStartTime ? def->reloadStartAddTime : def->reloadStartTime;
    // The same test as in StartClipReload, so the delay is measured against the time that was set
    // there.
    int d = (*ClipOf(ps, def) != 0 || def->weaponType != WEAPTYPE_BULLET) ? def->reloadTime : def->reloadEmptyTime;
    if (def->reloadAddTime && def->reloadAddTime < d)
        d = def->reloadAddTime;
    return d;
}

// The ammo moves when this delay ends. A reload whose times are all 0 still
// waits one command for it: with no delay running the reload would end
// without loading, and an empty clip would start it again at once, forever.
static void SetReloadAmmoDelay(PlayerState *ps, const WeaponDef *def)
{
    int d = ReloadAmmoDelay(ps, def);
    // With a bolt still to be worked, the first delay ends at the bolt. With an add time of 1500
    // and a bolt time of 400 the brass goes out at 400, and ReloadAmmoTransfer then starts a
    // second delay of 1100 for the ammo.
    if (RechamberPending(ps, def))
    {
        const int base = d ? d : ps->weaponTime;
        d = base < def->rechamberBoltTime ? base : def->rechamberBoltTime;
    }
    ps->weaponDelay = d ? d : 1;
}

static void StartClipReload(PlayerState *ps, const WeaponDef *def)
{
    // The longer way from an empty clip exists only for bullet weapons; others use the plain
    // reload time even when empty.
    if (*ClipOf(ps, def) != 0 || def->weaponType != WEAPTYPE_BULLET)
    {
        PM_SetWeaponAnim(ps, 13);
        ps->weaponTime = def->reloadTime;
        Queue(ps, EV_RELOAD);
    }
    else
    {
        PM_SetWeaponAnim(ps, 14);
        ps->weaponTime = def->reloadEmptyTime;
        Queue(ps, EV_RELOAD_FROM_EMPTY);
    }
    // A request to stop made during the opening is carried over, so exactly one more load follows.
    ps->weaponstate = ps->weaponstate == WS_RELOAD_OPENING_LAST ? WS_RELOADING_LAST_SHELL : WS_RELOADING;
    // Must come after the new state is set, since ReloadAmmoDelay chooses its times by the state.
    SetReloadAmmoDelay(ps, def);
}

static void PM_BeginWeaponReload(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const int s = ps->weaponstate;
    // A reload may begin from idle, firing, the bolt or the sprint pose, not in the middle of a
    // raise, a lowering or another reload.
    if (!(s == WS_IDLE || s == WS_FIRING || s == WS_WORKING_BOLT || InStates(s, 22, 24)) || !ps->weapon ||
        ps->weapon > BG_GetNumWeapons())
        return;
    const WeaponDef *def = HeldDef(ps);
    if (!def->clipOnly)
        AnimEvent(pm, PM_ANIM_EVENT_RELOAD);
    // Drops what is left of a burst, which would otherwise go on after the reload.
    ps->weaponShotCount = 0;
    Queue(ps, EV_RESET_ADS);
    Queue(ps, EV_RELOAD_START_NOTIFY);
    // Only a segmented weapon with an opening time starts with the opening; others go straight to
    // loading.
    if (def->segmentedReload && def->reloadStartTime)
    {
        PM_SetWeaponAnim(ps, 15);
        ps->weaponTime = def->reloadStartTime;
        ps->weaponstate = WS_RELOAD_OPENING;
        Queue(ps, EV_RELOAD_START);
        SetReloadAmmoDelay(ps, def);
    }
    else
        StartClipReload(ps, def);
}

static void PM_CheckReload(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const int s = ps->weaponstate;
    if (InStates(s, 12, 20))
        return;
    const bool requested = (pm->cmd.buttons & BUTTON_RELOAD) || (ps->weapFlags & WEAPFLAG_RELOAD_REQUEST);
    // The request is used up here whether or not a reload starts, so it does not trigger one much
    // later. During melee and offhand states the return above keeps it waiting.
    ps->weapFlags &= ~WEAPFLAG_RELOAD_REQUEST;
    const WeaponDef *def = HeldDef(ps);
    // Pressing attack during a segmented reload asks it to stop after the current load. In the
    // opening this counts only once more than 0.4 of it has passed: with a start time of 1000 and
    // 500 left, 0.5 is enough.
    if (def->segmentedReload && Pressed(pm, BUTTON_ATTACK))
    {
        if (s == WS_RELOAD_OPENING && def->reloadStartTime &&
            static_cast<float>(def->reloadStartTime - ps->weaponTime) / static_cast<float>(def->reloadStartTime) > 0.4f)
            ps->weaponstate = WS_RELOAD_OPENING_LAST;
        else if (s == WS_RELOADING)
            ps->weaponstate = WS_RELOADING_LAST_SHELL;
    }
    if (InStates(s, 1, 4))
        return;
    // No second reload starts here. A stance change replays the body's reload animation for the
    // new stance.
    if (InStates(s, 7, 11))
    {
        if (pm->stanceChanged && !def->clipOnly)
            AnimEvent(pm, PM_ANIM_EVENT_RELOAD);
        return;
    }
    if (!ps->weapon)
        return;
    const int clip = *ClipOf(ps, def);
    const int reserve = *ReserveOf(ps, def);
    // An empty clip reloads by itself, but not during the firing state or the sprint pose. A
    // request may interrupt both, provided ammo fits.
    if ((clip == 0 && reserve != 0 && s != WS_FIRING && !InStates(s, 22, 24)) || (requested && MoreAmmoFits(ps, def)))
        PM_BeginWeaponReload(pm);
}

// True when the step must stop here (the ammo moves when a second delay ends).
static bool ReloadAmmoTransfer(PlayerState *ps, const WeaponDef *def)
{
    const bool opening = ps->weaponstate == WS_RELOAD_OPENING || ps->weaponstate == WS_RELOAD_OPENING_LAST;
    // The owed bolt comes first: the brass is thrown out and, if the ammo is due later, a second
    // delay is started and the step stops.
    if (RechamberPending(ps, def))
    {
        BG_ClearWeaponBit(ps->weaponrechamber, ps->weapon);
        Queue(ps, EV_EJECT_BRASS);
        if (opening && !def->reloadStartAddTime)
            return false;
        if (ps->weaponTime)
        {
            int d = ReloadAmmoDelay(ps, def);
            // Leaves the rest of the ammo delay after the bolt. When the bolt time is no shorter
            // than the delay, only 1 is taken off.
            d -= def->rechamberBoltTime < d ? def->rechamberBoltTime : 1;
            if (d > 0)
            {
                ps->weaponDelay = d;
                return true;
            }
        }
    }
    if (opening && !def->reloadStartAdd)
        return false;
    int *clip = ClipOf(ps, def);
    int *reserve = ReserveOf(ps, def);
    // The load is limited by the room in the clip, by the reserve and by the weapon's load size: a
    // clip of 5 out of 8 with 20 in reserve and a load of 1 takes 1.
    int n = def->clipSize - *clip;
    if (*reserve < n)
        n = *reserve;
    if (opening)
    {
        if (def->reloadStartAdd < def->clipSize && def->reloadStartAdd < n)
            n = def->reloadStartAdd;
    }
    else if (def->reloadAmmoAdd && def->reloadAmmoAdd < def->clipSize && def->reloadAmmoAdd < n)
        n = def->reloadAmmoAdd;
    // A clip holding more than clipSize makes n negative; without this test rounds would flow back
    // into the reserve.
    if (n > 0)
    {
        *reserve -= n;
        *clip += n;
        Queue(ps, EV_RELOAD_ADDAMMO);
    }
    return false;
}

static void ReloadEnd(PlayerState *ps, const WeaponDef *def)
{
    // A weapon without a closing time goes to idle at once.
    if (def->reloadEndTime)
    {
        ps->weaponstate = WS_RELOAD_CLOSING;
        PM_SetWeaponAnim(ps, 16);
        ps->weaponTime = def->reloadEndTime;
        Queue(ps, EV_RELOAD_END);
    }
    else
    {
        ps->weaponstate = WS_IDLE;
        PM_ReturnToIdle(ps);
    }
}

static void ReloadStartStep(PlayerMoveContext *pm, bool delayEnded)
{
    PlayerState *ps = pm->ps;
    const WeaponDef *def = HeldDef(ps);
    // True means a second delay now runs and the ammo has not moved yet.
    if (delayEnded && ReloadAmmoTransfer(ps, def))
        return;
    // The ammo is in, but the opening animation still has time left.
    if (ps->weaponTime)
        return;
    if (def->segmentedReload && (pm->cmd.buttons & BUTTON_ATTACK))
        ps->weaponstate = WS_RELOAD_OPENING_LAST;
    // A stop request ends the reload only if the clip holds something; from an empty clip one load
    // is still made so the weapon can fire.
    if (!(ps->weaponstate == WS_RELOAD_OPENING_LAST && *ClipOf(ps, def) != 0) && MoreAmmoFits(ps, def))
        StartClipReload(ps, def);
    else
    {
        // Ending the reload also settles an owed bolt, so the player does not have to work it
        // afterwards.
        BG_ClearWeaponBit(ps->weaponrechamber, ps->weapon);
        ReloadEnd(ps, def);
    }
}

static void ReloadStep(PlayerMoveContext *pm, bool delayEnded)
{
    PlayerState *ps = pm->ps;
    const WeaponDef *def = HeldDef(ps);
    // The ammo usually moves before the reload time is over. The loop below runs only when both
    // are done.
    if (delayEnded)
    {
        if (ReloadAmmoTransfer(ps, def))
            return;
        if (ps->weaponTime)
            return;
    }
    // Unlike in PM_CheckReload, holding the button is enough here, so a player waiting to fire
    // stops the loading after this segment.
    if (def->segmentedReload && (pm->cmd.buttons & BUTTON_ATTACK))
        ps->weaponstate = WS_RELOADING_LAST_SHELL;
    BG_ClearWeaponBit(ps->weaponrechamber, ps->weapon);
    // A magazine is loaded in one go, so the reload is over.
    if (!def->segmentedReload)
    {
        ps->weaponstate = WS_IDLE;
        PM_ReturnToIdle(ps);
        return;
    }
    if (ps->weaponstate != WS_RELOADING_LAST_SHELL && MoreAmmoFits(ps, def))
        StartClipReload(ps, def);
    else
        ReloadEnd(ps, def);
}

// ---------------------------------------------------------------------------
// Timers

// Counts the timers down; true when the delay ended in this step.
static bool PM_WeaponTimers(PlayerMoveContext *pm, const PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const int msec = pml->frameMsec;
    if (ps->weaponRestrictKickTime > 0)
        ps->weaponRestrictKickTime = ps->weaponRestrictKickTime > msec ? ps->weaponRestrictKickTime - msec : 0;
    // The step's time for both weapon timers. The perks change it instead of the timers: a
    // multiplier of 0.5 counts a 50 ms step as 100.
    int dt = msec;
    const int s = ps->weaponstate;
    const char *perkDvar = nullptr;
    if (InStates(s, 7, 11) && (ps->perks & PERK_FAST_RELOAD))
        perkDvar = "perk_weapReloadMultiplier";
    else if ((s == WS_FIRING || s == WS_WORKING_BOLT) && (ps->perks & PERK_FAST_RATE))
        perkDvar = "perk_weapRateMultiplier";
    if (perkDvar)
    {
        const float multiplier = PerkDvar(perkDvar);
        // A multiplier of 0 would divide by zero; it is taken as instant, and the step covers the
        // longer of the two timers.
        if (multiplier == 0.0f)
            dt = ps->weaponTime > ps->weaponDelay ? ps->weaponTime : ps->weaponDelay;
        else
        {
            const float scaled = static_cast<float>(msec) / multiplier;
            // The cap keeps the float within what an int can hold when the multiplier is very
            // small.
            dt = scaled < 65535.0f ? Float_RoundToInt(scaled) : 65535;
        }
    }
    const WeaponDef *def = HeldDef(ps);
    if (ps->weaponTime)
    {
        ps->weaponTime = AddToTimer(ps->weaponTime, -static_cast<double>(dt));
        if (ps->weaponTime <= 0)
        {
            // A finished burst goes to idle with the cooldown as its time, so the next pull has to
            // wait: 0.2 gives 200 ms. At least 1 ms is set when there is no cooldown.
            if (s == WS_FIRING && IsBurst(def->fireType) && !BG_IsBurstInProgress(ps))
            {
                const float cooldown = bgDvars.player_burstFireCooldown->current.value;
                ps->weaponTime = cooldown == 0.0f ? 1 : Float_RoundToInt(cooldown * 1000.0f);
                PM_ReturnToIdle(ps);
                ps->weaponstate = WS_IDLE;
                return false;
            }
            // The trigger is still down after a finished shot sequence, or on a grenade that is
            // held to be thrown. Keeping the time at 1 makes PM_RunWeaponStep return early in each
            // command until the button is let go, so one pull gives one sequence. A new burst
            // press, marked by the latch, lifts this.
            const bool held = (!(ps->weapFlags & WEAPFLAG_BURST_LATCH) && ShotSequenceDone(ps, def)) ||
                              (def->weaponType == WEAPTYPE_GRENADE && def->holdButtonToThrow);
            if (!InStates(s, 15, 20) && held && (pm->cmd.buttons & BUTTON_ATTACK) && pm->cmd.weapon == ps->weapon &&
                *ClipOf(ps, def) != 0)
            {
                ps->weaponTime = 1;
                // A reload must not be held up by a held trigger, so its time does run out and the
                // sequence is counted afresh.
                if (InStates(s, 7, 11))
                {
                    ps->weaponShotCount = 0;
                    ps->weaponTime = 0;
                }
                else if (s == WS_WORKING_BOLT || s == WS_FIRING || InStates(s, 12, 14))
                {
                    // The weapon looks idle while it waits for the trigger to be released.
                    ps->weaponstate = WS_IDLE;
                    PM_ReturnToIdle(ps);
                }
            }
            else
            {
                ps->weaponTime = 0;
                // The count is kept while the trigger stays down or a burst is unfinished;
                // resetting it then would let a single-shot weapon fire again or cut the burst's
                // count short.
                if (!(((pm->cmd.buttons & BUTTON_ATTACK) && !(ps->weapFlags & WEAPFLAG_BURST_LATCH)) ||
                      BG_IsBurstInProgress(ps)))
                    ps->weaponShotCount = 0;
            }
        }
    }
    if (ps->weaponDelay)
    {
        ps->weaponDelay = AddToTimer(ps->weaponDelay, -static_cast<double>(dt));
        if (ps->weaponDelay <= 0)
        {
            ps->weaponDelay = 0;
            // Reported in just this one step; later steps see a delay of 0 and answer false, so
            // the action tied to the delay happens once.
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Firing

static bool GrenadeHeldReady(const PlayerMoveContext *pm)
{
    // A grenade thrown on release, whose button is still down. PM_WeaponStateEnded uses this to
    // keep the throw waiting, and PM_CheckOffhand to leave the hands alone.
    const WeaponDef *def = HeldDef(pm->ps);
    if (def->weaponType != WEAPTYPE_GRENADE || def->holdButtonToThrow)
        return false;
    return (pm->cmd.buttons & (def->hasDetonator ? BUTTON_DETONATE : BUTTON_ATTACK)) != 0;
}

// Sets up the firing state of a trigger pull (or, for a grenade, its pull
// or its throw).
static void PM_StartFiring(PlayerMoveContext *pm, const WeaponDef *def, bool delayEnded)
{
    PlayerState *ps = pm->ps;
    const bool grenade = def->weaponType == WEAPTYPE_GRENADE;
    // The pull: the fuse value is set and the delay is the time to pull the pin. The throw comes
    // through here a second time, with delayEnded set.
    if (grenade && !delayEnded)
    {
        if (*ClipOf(ps, def) != 0)
        {
            ps->grenadeTimeLeft = def->fuseTime;
            PM_SetWeaponAnim(ps, 26);
            Queue(ps, EV_PULLBACK_WEAPON, ps->weapon);
        }
        ps->weaponDelay = def->holdFireTime;
        ps->weaponTime = 0;
    }
    else if (grenade)
        AnimEvent(pm, PM_ANIM_EVENT_FIREWEAPON);
    else
    {
        ps->weaponDelay = def->fireDelay;
        ps->weaponTime = def->fireTime;
        // The delay becomes the time the sight still needs: at a rate of 0.005 per ms and a
        // fraction of 0.25 it is 200 * 0.75 = 150 ms.
        if (def->adsFire)
        {
            // Weapon files may hold any time: the wait is kept within an int.
            const float wait = 1.0f / def->adsTransInRate * (1.0f - ps->fWeaponPosFrac);
            ps->weaponDelay = wait < 1.0e9f ? static_cast<int>(wait) : 1000000000;
        }
        // Each shot leaves a bolt owed; PM_CheckRechamber or a reload settles it.
        if (def->boltAction)
            BG_SetWeaponBit(ps->weaponrechamber, ps->weapon);
        // Only the first shot of a run sets this time, covering the fire delay and a number of
        // shots: 3 shots of 100 ms without a delay give 300. The 64-bit product is cut to the int
        // range.
        if (ps->weaponstate != WS_FIRING)
        {
            const int64_t kick =
                static_cast<int64_t>(def->fireDelay) +
                static_cast<int64_t>(def->fireTime) * (ps->fWeaponPosFrac >= 1.0f ? def->adsGunKickReducedKickBullets
                                                                                  : def->hipGunKickReducedKickBullets);
            ps->weaponRestrictKickTime = kick > INT32_MAX ? INT32_MAX : kick < INT32_MIN ? INT32_MIN : static_cast<int>(kick);
        }
        AnimEvent(pm, PM_ANIM_EVENT_FIREWEAPON);
    }
    ps->weaponstate = WS_FIRING;
    ProneLock(ps);
    if (def->fireType != WEAPON_FIRETYPE_FULLAUTO)
    {
        // The first shot of a sequence answers the latched press.
        if (ps->weaponShotCount == 0)
            ps->weapFlags &= ~WEAPFLAG_BURST_LATCH;
        // Counting stops at 4, the longest burst, so automatic and repeated firing cannot run the
        // counter up.
        if (ps->weaponShotCount < 4)
            ps->weaponShotCount++;
    }
}

// Takes a pull from the trigger to the shot, often over several steps: the first call sets the
// delay and returns, and the call made when the delay ends takes the round and sends the event.
static void PM_Weapon_FireWeapon(PlayerMoveContext *pm, bool delayEnded)
{
    PlayerState *ps = pm->ps;
    const WeaponDef *def = HeldDef(ps);
    const bool grenade = def->weaponType == WEAPTYPE_GRENADE;
    int *clip = ClipOf(ps, def);
    // An empty clip starts a reload if there is a reserve. Otherwise the dry pull adds 500 ms, so
    // a held trigger does not send the no-ammo event in every step.
    if (*clip <= 0)
    {
        if (*ReserveOf(ps, def) > 0)
        {
            PM_BeginWeaponReload(pm);
            return;
        }
        if (!grenade)
            Queue(ps, EV_NOAMMO);
        BG_ClearWeaponBit(ps->weaponrechamber, ps->weapon);
        PM_ReturnToIdle(ps);
        if (!grenade)
            ps->weaponTime = AddToTimer(ps->weaponTime, 500);
        return;
    }
    // A pull whose fire delay has run out takes its shot: setting the firing
    // state up again would start the delay over, and the shot never came. A
    // weapon that fires from the sight sets it up again: its delay is the
    // wait for the sight, which comes to 0 once the sight is up.
    if (!(delayEnded && !grenade && !def->adsFire && ps->weaponstate == WS_FIRING))
        PM_StartFiring(pm, def, delayEnded);
    // The shot is not due yet; the round is taken only when the delay has ended, so a pull that is
    // interrupted costs nothing.
    if (ps->weaponDelay)
        return;
    // A clip of -1 is not counted down, nor is the clip of a player on a mounted gun.
    if (*clip != -1 && !(ps->eFlags & EF_MOUNTED))
        TakeRound(ps, def);
    // A grenade's fire time starts with the throw, as the pull left it at 0.
    if (grenade)
        ps->weaponTime = def->fireTime;
    // Read after the round is taken, so the shot that empties the clip gets the last-shot event
    // and animation.
    const bool lastShot = *clip == 0;
    // Above a sight fraction of 0.75 the aimed animations 5 and 6 are used, otherwise 2 and 3; the
    // second of each pair is the last shot.
    PM_SetWeaponAnim(ps, (ps->fWeaponPosFrac > 0.75f ? 5 : 2) + (lastShot ? 1 : 0));
    Queue(ps, lastShot ? EV_FIRE_WEAPON_LASTSHOT : EV_FIRE_WEAPON);
    PM_ExtendBreathOnFire(ps);
    PM_AddFireSpread(ps);
    if (*clip == 0 && *ReserveOf(ps, def) == 0 && !def->hasDetonator)
        Queue(ps, EV_NOAMMO);
}

// ---------------------------------------------------------------------------
// Rechamber, melee, offhand, detonate, sprint, night vision

// True when the step must stop.
static bool PM_CheckRechamber(PlayerMoveContext *pm, bool delayEnded)
{
    PlayerState *ps = pm->ps;
    const WeaponDef *def = HeldDef(ps);
    const int s = ps->weaponstate;
    if (!ps->weapon || !RechamberPending(ps, def) || InStates(s, 15, 20))
        return false;
    // The bolt has reached the point where the brass goes out. The step stops if the bolt
    // animation still has time to run.
    if (s == WS_WORKING_BOLT && delayEnded)
    {
        BG_ClearWeaponBit(ps->weaponrechamber, ps->weapon);
        Queue(ps, EV_EJECT_BRASS);
        return ps->weaponTime != 0;
    }
    // Firing, bolt and melee states wait for their full time; for the others only a running delay
    // holds the bolt back.
    const bool timeBusy = s == WS_FIRING || s == WS_WORKING_BOLT || InStates(s, 12, 14);
    if (timeBusy ? ps->weaponTime != 0 : ps->weaponDelay != 0)
        return false;
    if (s == WS_WORKING_BOLT)
    {
        ps->weaponstate = WS_IDLE;
        PM_ReturnToIdle(ps);
        return false;
    }
    if (s != WS_IDLE)
        return false;
    PM_SetWeaponAnim(ps, ps->fWeaponPosFrac > 0.75f ? 7 : 4);
    ps->weaponstate = WS_WORKING_BOLT;
    ps->weaponTime = def->rechamberTime;
    // The delay is at least 1, because its end is what clears the debt; with no delay the bolt
    // would be worked again and again.
    ps->weaponDelay = def->rechamberBoltTime && def->rechamberBoltTime < def->rechamberTime ? def->rechamberBoltTime : 1;
    Queue(ps, EV_RECHAMBER_WEAPON);
    return false;
}

static void PM_CheckMelee(PlayerMoveContext *pm, bool delayEnded)
{
    PlayerState *ps = pm->ps;
    const int s = ps->weaponstate;
    const WeaponDef *def = HeldDef(ps);
    if (InStates(s, 12, 20) || s == 25 || s == 26 || !def->meleeDamage || delayEnded)
        return;
    // A running delay blocks melee, except during a reload, which melee may break off.
    if (ps->weaponDelay && !InStates(s, 7, 11))
        return;
    // Needs a fresh press, and a scope must be fully down first.
    if (!Pressed(pm, BUTTON_MELEE) || (ps->fWeaponPosFrac > 0.0f && def->adsOverlayReticle) || InStates(s, 1, 4))
        return;
    // The charge flag is read right after this call, which may set it.
    PM_StartMeleeCharge(pm);
    const bool charging = (ps->pm_flags & PMF_MELEE_CHARGE) != 0;
    // The charge timing needs both a charge animation and a charge time in the definition;
    // otherwise a charging player swings with the normal times.
    if (charging && def->szXAnims[8][0] && def->meleeChargeTime > 0)
    {
        ps->weaponTime = def->meleeChargeTime;
        ps->weaponDelay = def->meleeChargeDelay;
        PM_SetWeaponAnim(ps, 9);
    }
    else
    {
        ps->weaponTime = def->meleeTime;
        ps->weaponDelay = def->meleeDelay;
        PM_SetWeaponAnim(ps, 8);
    }
    if (def->knifeModel)
        AnimEvent(pm, charging ? PM_ANIM_EVENT_KNIFE_MELEE_CHARGE : PM_ANIM_EVENT_KNIFE_MELEE);
    else
        AnimEvent(pm, PM_ANIM_EVENT_MELEEATTACK);
    ps->weaponstate = WS_MELEE_SWING;
    Queue(ps, EV_MELEE_SWIPE);
    ProneLock(ps);
}

// Makes the offhand weapon the active one and starts pulling the pin. A grenade being thrown back,
// marked by its owner, gets another animation and no prepare event.
static void OffhandPrepare(PlayerState *ps)
{
    const WeaponDef *def = BG_GetWeaponDef(ps->offHandIndex);
    ps->weaponstate = WS_OFFHAND_PULLING_PIN;
    ps->weapFlags |= WEAPFLAG_OFFHAND;
    ps->weaponTime = def->holdFireTime;
    ps->weaponDelay = 0;
    if (ps->throwBackGrenadeOwner == NO_ENTITY)
    {
        Queue(ps, EV_PREP_OFFHAND, ps->offHandIndex);
        PM_SetWeaponAnim(ps, 26);
    }
    else
        PM_SetWeaponAnim(ps, 18);
    ProneLock(ps);
}

// Ends the throw or its cancelling: the weapon in hand is active again and comes up with its quick
// raise. With empty hands, a delay of 1 carries the state into the next command, where it ends.
static void OffhandFinish(PlayerState *ps)
{
    if (ps->weapon)
    {
        ps->weaponTime = HeldDef(ps)->quickRaiseTime;
        ps->weaponDelay = 0;
        PM_SetWeaponAnim(ps, 20);
    }
    else
    {
        ps->weaponTime = 0;
        ps->weaponDelay = 1;
    }
    ps->weapFlags &= ~WEAPFLAG_OFFHAND;
    ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
    ps->throwBackGrenadeTimeLeft = 0;
    ps->throwBackGrenadeOwner = NO_ENTITY;
    ps->weaponstate = WS_OFFHAND_RERAISE;
}

static void PM_CheckOffhand(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const int s = ps->weaponstate;
    // The final reraise state is not among the refused ones, so another grenade can follow before
    // the weapon is fully back.
    if ((ps->eFlags & EF_MOUNTED) || (ps->weapFlags & WEAPFLAG_LOWERED) || (ps->pm_flags & PMF_SPRINTING) ||
        GrenadeHeldReady(pm) || InStates(s, 15, 19) || s == 25 || s == 26)
        return;
    if (Owns(ps, pm->cmd.offHandIndex))
        ps->offHandIndex = pm->cmd.offHandIndex;
    int offhandClass;
    // The frag button wins when both are down.
    if (pm->cmd.buttons & BUTTON_FRAG)
        offhandClass = OFFHAND_FRAG;
    else if (pm->cmd.buttons & BUTTON_SPECIAL_GRENADE)
        offhandClass = ps->offhandSecondary ? OFFHAND_FLASH : OFFHAND_SMOKE;
    else
        return;
    const int weapon = BG_FirstOffhandWithAmmo(ps, offhandClass);
    if (!weapon)
    {
        Queue(ps, EV_EMPTY_OFFHAND);
        // The hint goes only to a player who has a weapon of this class but no ammo for it.
        if (BG_FirstOffhandOfClass(ps, offhandClass))
            Queue(ps, offhandClass == OFFHAND_FRAG ? EV_NO_FRAG_GRENADE_HINT : EV_NO_SPECIAL_GRENADE_HINT);
        return;
    }
    // Registration refuses offhand weapons that are not grenades; a state
    // from elsewhere that names one gets nothing rather than ending the game.
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (def->weaponType != WEAPTYPE_GRENADE || def->offhandClass == OFFHAND_NONE)
    {
        Queue(ps, EV_EMPTY_OFFHAND);
        return;
    }
    Queue(ps, EV_SWITCH_OFFHAND, weapon);
    ps->offHandIndex = weapon;
    // With empty hands, or the weapon still on its way up from the last throw, there is nothing to
    // lower and the pin can be pulled at once.
    if (ps->cursorHintEntIndex == NO_ENTITY && (!ps->weapon || s == WS_OFFHAND_RERAISE))
    {
        OffhandPrepare(ps);
        return;
    }
    // The weapon in hand stays active while it is lowered; OffhandPrepare sets the flag when that
    // is done.
    ps->weapFlags &= ~WEAPFLAG_OFFHAND;
    ps->weaponstate = WS_OFFHAND_LOWERING;
    ps->weaponDelay = 0;
    ps->throwBackGrenadeOwner = NO_ENTITY;
    BG_QueueResetAdsEvent(ps);
    if (ps->weapon)
    {
        ps->weaponTime = HeldDef(ps)->quickDropTime;
        PM_SetWeaponAnim(ps, 19);
    }
    else
        ps->weaponTime = 100;
}

static bool OffhandButtonsDown(int buttons)
{
    return (buttons & (BUTTON_FRAG | BUTTON_SPECIAL_GRENADE)) != 0;
}

static void PM_CheckOffhandCancel(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    // A hold-to-throw grenade is put back while its pin is being pulled, once the buttons have
    // been up for two commands in a row. No round has been taken at this point.
    if (ps->weaponstate == WS_OFFHAND_PULLING_PIN && BG_GetWeaponDef(ps->offHandIndex)->holdButtonToThrow &&
        !OffhandButtonsDown(pm->cmd.buttons) && !OffhandButtonsDown(pm->previousCmd.buttons))
    {
        OffhandFinish(ps);
        return;
    }
    // A hold-to-throw grenade let go of before its throw is put back: its fuse
    // stops with it, or it would go off in the hand later and drop live.
    const WeaponDef *held = HeldDef(ps);
    if (ps->weaponstate == WS_FIRING && held->weaponType == WEAPTYPE_GRENADE && held->holdButtonToThrow &&
        !(pm->cmd.buttons & BUTTON_ATTACK))
    {
        EndAction(ps);
        ps->grenadeTimeLeft = 0;
        PM_SetWeaponAnim(ps, 1);
    }
}

static void PM_CheckDetonate(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const WeaponDef *def = HeldDef(ps);
    const int s = ps->weaponstate;
    // For a grenade with a detonator the buttons trade places: attack sets off the charges here,
    // while PM_WeaponStateEnded throws on the detonate button.
    if (!ps->weapon || def->weaponType != WEAPTYPE_GRENADE || !def->hasDetonator ||
        !(s == WS_IDLE || InStates(s, 22, 24)) || !(pm->cmd.buttons & BUTTON_ATTACK))
        return;
    ps->weaponstate = WS_DETONATING;
    ps->weaponTime = def->detonateTime;
    ps->weaponDelay = def->detonateDelay;
    PM_SetWeaponAnim(ps, 27);
}

static void PM_CheckSprint(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const int s = ps->weaponstate;
    // Raising, lowering, firing, the bolt, melee and offhand actions finish before the sprint pose
    // starts. A reload is not in this list, so sprinting breaks it off.
    if (!pm->cmd.weapon || InStates(s, 1, 6) || InStates(s, 12, 20) || s == 25 || s == 26)
        return;
    const WeaponDef *def = HeldDef(ps);
    if ((ps->pm_flags & PMF_SPRINTING) && !InStates(s, 22, 24))
    {
        ps->weaponstate = WS_SPRINT_ENTER;
        ps->weaponTime = def->sprintInTime;
        ps->weaponDelay = 0;
        PM_SetWeaponAnim(ps, 23);
    }
    else if (!(ps->pm_flags & PMF_SPRINTING) && (s == WS_SPRINT_ENTER || s == WS_SPRINT_HOLD))
    {
        ps->weaponstate = WS_SPRINT_LEAVE;
        ps->weaponTime = def->sprintOutTime;
        ps->weaponDelay = 0;
        PM_SetWeaponAnim(ps, 25);
    }
}

void PM_CheckNightVisionToggle(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    if (!Pressed(pm, BUTTON_NIGHTVISION))
        return;
    ps->weapFlags ^= WEAPFLAG_NIGHTVISION;
    // The event follows the flag as just flipped.
    Queue(ps, (ps->weapFlags & WEAPFLAG_NIGHTVISION) ? EV_NIGHTVISION_WEAR : EV_NIGHTVISION_REMOVE);
}

// ---------------------------------------------------------------------------
// The step

static void PM_WeaponStateEnded(PlayerMoveContext *pm, bool delayEnded)
{
    // Runs the end of the current state's delay or time; delayEnded tells the two apart. A state
    // with both, such as melee or detonating, comes through twice: first for its effect, then for
    // its end.
    PlayerState *ps = pm->ps;
    switch (ps->weaponstate)
    {
    case WS_RAISING:
    case WS_RAISING_ALT_MODE:
        ps->weaponstate = WS_IDLE;
        PM_ReturnToIdle(ps);
        return;
    case WS_LOWERING:
    case WS_LOWERING_QUICK:
        PM_FinishWeaponChange(pm, ps->weaponstate == WS_LOWERING_QUICK);
        return;
    case WS_RELOADING:
    case WS_RELOADING_LAST_SHELL:
        ReloadStep(pm, delayEnded);
        return;
    case WS_RELOAD_OPENING:
    case WS_RELOAD_OPENING_LAST:
        ReloadStartStep(pm, delayEnded);
        return;
    case WS_RELOAD_CLOSING:
        ps->weaponstate = WS_IDLE;
        PM_ReturnToIdle(ps);
        return;
    case WS_MELEE_SWING:
        ps->weaponstate = WS_MELEE_FOLLOW_THROUGH;
        // The hit falls at the end of the swing's delay. The follow-through then lasts for what
        // remains of the melee time.
        Queue(ps, EV_FIRE_MELEE);
        ProneLock(ps);
        return;
    case WS_MELEE_FOLLOW_THROUGH:
        // After a knife the weapon has to be raised again, so one more state follows.
        if (HeldDef(ps)->knifeModel)
        {
            ps->weaponstate = WS_MELEE_RERAISE;
            ps->weaponTime = HeldDef(ps)->quickRaiseTime;
            ps->weaponDelay = 0;
            PM_SetWeaponAnim(ps, 20);
            ProneLock(ps);
        }
        else
            EndAction(ps);
        return;
    case WS_MELEE_RERAISE:
    case WS_OFFHAND_RERAISE:
    case WS_SPRINT_LEAVE:
        EndAction(ps);
        return;
    case WS_OFFHAND_LOWERING:
        OffhandPrepare(ps);
        return;
    case WS_OFFHAND_PULLING_PIN:
        ps->weapFlags |= WEAPFLAG_OFFHAND;
        ps->weaponstate = WS_OFFHAND_COOKING;
        ps->weaponTime = 0;
        ps->weaponDelay = 0;
        // The player's own grenade starts its fuse now, as the pin comes out. One being thrown
        // back does not get a fresh fuse.
        if (ps->throwBackGrenadeOwner == NO_ENTITY)
            ps->grenadeTimeLeft = BG_GetWeaponDef(ps->offHandIndex)->fuseTime;
        return;
    case WS_OFFHAND_THROWING:
    {
        const WeaponDef *def = BG_GetWeaponDef(ps->offHandIndex);
        Queue(ps, EV_USE_OFFHAND, ps->offHandIndex);
        // Only the player's own grenade costs a round; one thrown back does not.
        if (ps->throwBackGrenadeOwner == NO_ENTITY)
        {
            if (BG_GetAmmoPlusClip(ps->offHandIndex, ps) == 0)
                Queue(ps, EV_EMPTY_OFFHAND);
            else
                TakeRound(ps, def);
        }
        ps->weapFlags |= WEAPFLAG_OFFHAND;
        ps->weaponstate = WS_OFFHAND_THROWN;
        return;
    }
    case WS_OFFHAND_COOKING:
    {
        const WeaponDef *def = BG_GetWeaponDef(ps->offHandIndex);
        // While the button stays down the delay is set to 1 again in each step, so the grenade is
        // kept in hand until release. A hold-to-throw grenade is thrown as soon as the pin is out.
        if (!def->holdButtonToThrow && OffhandButtonsDown(pm->cmd.buttons) && OffhandButtonsDown(pm->previousCmd.buttons))
        {
            ps->weaponDelay = 1;
            return;
        }
        ps->weaponstate = WS_OFFHAND_THROWING;
        ps->weaponTime = def->fireTime;
        ps->weaponDelay = def->fireDelay;
        ps->weapFlags |= WEAPFLAG_OFFHAND;
        PM_SetWeaponAnim(ps, 2);
        AnimEvent(pm, PM_ANIM_EVENT_FIREWEAPON);
        return;
    }
    case WS_OFFHAND_THROWN:
        OffhandFinish(ps);
        return;
    case WS_DETONATING:
        // The end of the delay sends the detonation and leaves the state running; the later end of
        // the time closes it.
        if (delayEnded && ps->weapon)
            Queue(ps, EV_DETONATE);
        else
            EndAction(ps);
        return;
    case WS_SPRINT_ENTER:
        ps->weaponstate = WS_SPRINT_HOLD;
        ps->weaponTime = 0;
        ps->weaponDelay = 0;
        PM_SetWeaponAnim(ps, 24);
        return;
    case WS_SPRINT_HOLD:
        // The pose has no timer; PM_CheckSprint ends it.
        return;
    case WS_NIGHT_VISION_ON:
    case WS_NIGHT_VISION_OFF:
        if (ps->weaponTime == 0)
        {
            ps->weaponstate = WS_IDLE;
            PM_ReturnToIdle(ps);
        }
        return;
    default:
        break;
    }
    // Idle, firing, working the bolt.
    if (!ps->weapon)
        return;
    const WeaponDef *def = HeldDef(ps);
    const int fireButton = def->weaponType == WEAPTYPE_GRENADE && def->hasDetonator ? BUTTON_DETONATE : BUTTON_ATTACK;
    // A weapon that freezes movement when fired ignores its button in the air.
    const bool buttonCounts = (pm->cmd.buttons & fireButton) &&
                              !(def->freezeMovementWhenFiring && ps->groundEntityNum == NO_ENTITY);
    // The end of a pull's delay asks for its shot, the end of the bolt's does
    // not: running out with the bolt's time it fired a round by itself.
    const bool pullDelayEnded = delayEnded && ps->weaponstate != WS_WORKING_BOLT;
    // Nothing asks for a shot: no button, no pull waiting for its shot and no burst to finish. An
    // unfinished burst goes on without the button.
    if (!buttonCounts && !pullDelayEnded && !BG_IsBurstInProgress(ps))
    {
        if (ps->weaponstate == WS_FIRING)
            PM_ReturnToIdle(ps);
        ps->weaponstate = WS_IDLE;
        return;
    }
    // The pin is out and the button still down: renewing the delay puts the throw off by one
    // command at a time, so release brings it.
    if (delayEnded && GrenadeHeldReady(pm))
    {
        ps->weaponDelay = 1;
        return;
    }
    // A frozen player keeps the state but takes no shot.
    if (!(ps->pm_flags & PMF_FROZEN))
        PM_Weapon_FireWeapon(pm, delayEnded);
}

// One weapon step for one command: the sight and breath, then a live fuse, then the timers, then
// the checks that may start a new action, and last the end of the current state. It moves timers
// by the step's time, so it must run once per command.
void PM_RunWeaponStep(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    // A dead player holds no weapon, and no timers run.
    if (ps->pm_type >= PM_DEAD)
    {
        ps->weapon = 0;
        return;
    }
    if ((ps->pm_flags & PMF_FROZEN_USE) || (ps->eFlags & EF_MOUNTED))
        return;
    // The sight goes first, because the breath can be held only at a fraction of exactly 1.
    PM_UpdateAimFraction(pm, pml);
    PM_UpdateHoldBreath(pm, pml);

    const int active = BG_GetActiveWeapon(ps);
    if (active)
    {
        const WeaponDef *def = BG_GetWeaponDef(active);
        // A fuse that has run out is set to -1, so this block is not entered again for the same
        // grenade. Only a weapon with cookOffHold burns its fuse in the hand.
        if (def->weaponType == WEAPTYPE_GRENADE && ps->grenadeTimeLeft > 0)
        {
            if (def->cookOffHold)
                ps->grenadeTimeLeft -= pml->frameMsec;
            if (ps->grenadeTimeLeft <= 0)
            {
                ps->grenadeTimeLeft = -1;
                Queue(ps, EV_GRENADE_SUICIDE, ps->offHandIndex);
                if (ps->throwBackGrenadeOwner == NO_ENTITY)
                    TakeRound(ps, def);
                return;
            }
        }
    }
    // Set before the timers run, since PM_WeaponTimers reads the latch to tell a new press from a
    // trigger still held.
    if (IsBurst(HeldDef(ps)->fireType) && Pressed(pm, BUTTON_ATTACK))
        ps->weapFlags |= WEAPFLAG_BURST_LATCH;

    const bool delayEnded = PM_WeaponTimers(pm, pml);
    // In the middle of a burst no other action may begin. Outside one the order matters: each
    // check reads the state left by the one before, so an offhand throw started here keeps a
    // weapon change or melee from starting in the same step.
    if (!BG_IsBurstInProgress(ps))
    {
        PM_CheckNightVisionToggle(pm);
        PM_CheckSprint(pm);
        PM_CheckOffhand(pm);
        PM_CheckWeaponChange(pm);
        PM_CheckReload(pm);
        PM_CheckMelee(pm, delayEnded);
        PM_CheckDetonate(pm);
        PM_CheckOffhandCancel(pm);
    }
    if (PM_CheckRechamber(pm, delayEnded))
        return;
    // Read again, because the checks above may have changed the state.
    const int s = ps->weaponstate;
    // Crawling without a fully raised sight, and melee, open the spread completely.
    if (((ps->pm_flags & PMF_PRONE) && (pm->cmd.moveForward || pm->cmd.moveRight) && ps->fWeaponPosFrac != 1.0f) ||
        InStates(s, 12, 14))
        ps->aimSpreadScale = 255.0f;
    // The current action is still running. An ended delay passes even with time left, because the
    // action's effect is tied to it.
    if (!delayEnded && (ps->weaponTime || ps->weaponDelay))
        return;
    PM_WeaponStateEnded(pm, delayEnded);
}

// ---------------------------------------------------------------------------
// The move step's names for these stages

const PmWeaponTraits *PM_ActiveWeaponTraits(const PlayerState *ps)
{
    // One record per call site is enough: the move reads it before the next call.
    static PmWeaponTraits traits;
    // Follows the active weapon, so during a throw the move gets the grenade's traits. A pointer
    // from an earlier call shows the new values after this one.
    const WeaponDef *def = ActiveDef(ps);
    traits.freezeMovementWhenFiring = def->freezeMovementWhenFiring != 0;
    traits.hasOverlayReticle = def->adsOverlayReticle != 0;
    traits.moveSpeedScale = def->moveSpeedScale;
    traits.adsMoveSpeedScale = def->adsMoveSpeedScale;
    traits.blocksProne = def->blocksProne != 0;
    traits.sprintDurationScale = def->sprintDurationScale;
    return &traits;
}

int BG_ActiveWeaponClipAmmo(const PlayerState *ps)
{
    const int weapon = BG_GetActiveWeapon(ps);
    // Empty hands or an index outside the weapon table count as an empty clip, before the index is
    // used.
    if (weapon <= 0 || weapon > BG_GetNumWeapons())
        return 0;
    return ps->ammoclip[BG_GetWeaponDef(weapon)->clipIndex];
}

// Belongs before PM_RunWeapons in a step: it sets the aiming flag that PM_UpdateAimFraction reads
// there.
void PM_UpdateAiming(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PM_UpdateAimRequest(pm, pml);
}

void PM_RunWeapons(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PM_RunWeaponStep(pm, pml);
}

void PM_ToggleNightVision(PlayerMoveContext *pm)
{
    PM_CheckNightVisionToggle(pm);
}
