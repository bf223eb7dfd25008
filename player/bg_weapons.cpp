// Pure weapon queries over a player state and the registry: ownership, ammo
// capacity and room, taking a weapon, the item-grab test of weapon items;
// moving a bullet past a hit; and the view-model motion routines (fire kick,
// bob, tilt, idle sway, damage kick, gun-kick spring, turn sway), which keep
// no state of their own.
#include "player/bg_weapons.h"

#include "player/pm_local.h"
#include "universal/com_error.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Ownership and ammo
//
// Weapon files may give any clip size and maximum, and scripts may fill the
// pools up to them: sums and differences of counts are taken wide and
// saturated to the int range, so a huge count never wraps round negative.

bool BG_OwnsRegisteredWeapon(int weaponIndex, const PlayerState *ps)
{
    // The casts turn a negative index into a huge one, so -1 fails the first test. The count is
    // inclusive because weapons are numbered from 1, and the second bound keeps the bit lookup
    // inside the array.
    return static_cast<unsigned>(weaponIndex) <= static_cast<unsigned>(BG_GetNumWeapons()) &&
           static_cast<unsigned>(weaponIndex) < MAX_WEAPONS && BG_PlayerHasWeaponBit(ps->weapons, weaponIndex);
}

// The lowest numbered match wins. The scan starts at 1, so a result of 0 can only mean none.
int BG_FirstOffhandOfClass(const PlayerState *ps, int offhandClass)
{
    for (int w = 1; w <= BG_GetNumWeapons(); w++)
        if (BG_PlayerHasWeaponBit(ps->weapons, w) && BG_GetWeaponDef(w)->offhandClass == offhandClass)
            return w;
    return 0;
}

int BG_FirstOffhandWithAmmo(const PlayerState *ps, int offhandClass)
{
    for (int w = 1; w <= BG_GetNumWeapons(); w++)
    {
        if (!BG_PlayerHasWeaponBit(ps->weapons, w) || BG_GetWeaponDef(w)->offhandClass != offhandClass)
            continue;
        // With throw-back time left the first owned weapon of the class is good enough even when
        // it is empty; otherwise empty ones are passed over.
        if (ps->throwBackGrenadeTimeLeft > 0 || BG_GetAmmoPlusClip(w, ps) > 0)
            return w;
    }
    return 0;
}

int BG_GetAmmoPlusClip(int weaponIndex, const PlayerState *ps)
{
    const WeaponDef *def = BG_GetWeaponDef(weaponIndex);
    // A double holds the sum of two ints exactly. A clip of 1 on a reserve of 2147483647 therefore
    // saturates at the int maximum instead of turning negative.
    return Double_ToIntSaturated(static_cast<double>(ps->ammoclip[def->clipIndex]) + ps->ammo[def->ammoIndex]);
}

int BG_CountPrimaryWeapons(const PlayerState *ps)
{
    int count = 0;
    for (int w = 1; w <= BG_GetNumWeapons(); w++)
        if (BG_PlayerHasWeaponBit(ps->weapons, w) && BG_GetWeaponDef(w)->inventoryType == WEAPINVENTORY_PRIMARY)
            count++;
    return count;
}

// The weapon itself counts if it is owned. To ask about the others alone, its bit must be cleared
// first.
bool BG_OwnsWeaponWithSameAmmo(int weaponIndex, const PlayerState *ps)
{
    const int ammoIndex = BG_GetWeaponDef(weaponIndex)->ammoIndex;
    for (int w = 1; w <= BG_GetNumWeapons(); w++)
        if (BG_PlayerHasWeaponBit(ps->weapons, w) && BG_GetWeaponDef(w)->ammoIndex == ammoIndex)
            return true;
    return false;
}

// Takes a valid cap index. Callers test for a negative one, which marks a weapon outside any cap
// group.
static int BG_SharedCap(int capIndex)
{
    return BG_GetSharedAmmoCapDef(capIndex)->sharedAmmoCap;
}

// The first rule that fits decides: a shared cap, then the clip size of a clip-only weapon, then
// the sum of maxAmmo over the owned weapons on the same pool. The weapon asked about need not be
// owned, and with no owner of the pool the sum is 0.
int BG_GetAmmoCapacity(int weaponIndex, const PlayerState *ps, int excludedWeapon)
{
    const WeaponDef *def = BG_GetWeaponDef(weaponIndex);
    if (def->sharedAmmoCapIndex >= 0)
        return BG_SharedCap(def->sharedAmmoCapIndex);
    if (def->clipOnly)
        return def->clipSize;
    double sum = 0.0;
    for (int w = 0; w <= BG_GetNumWeapons(); w++)
    {
        // Two owned guns on one pool with maxima 120 and 90 give 210; excluding the second gives
        // 120. Passing 0 leaves out just index 0, so it serves as no exclusion.
        if (w == excludedWeapon || !BG_PlayerHasWeaponBit(ps->weapons, w))
            continue;
        const WeaponDef *other = BG_GetWeaponDef(w);
        if (other->ammoIndex != def->ammoIndex)
            continue;
        // One owned user of the pool with a shared cap overrides the whole sum, whatever was added
        // before it.
        if (other->sharedAmmoCapIndex >= 0)
            return BG_SharedCap(other->sharedAmmoCapIndex);
        sum += other->maxAmmo;
    }
    return Double_ToIntSaturated(sum);
}

// The ammo held by the owned members of a cap group, each pool once.
static int BG_SharedCapGroupAmmo(const PlayerState *ps, int capIndex)
{
    // Marked by clip and ammo index, not by weapon. Two members drawing on one pool of 4 rounds
    // add 4 to the total and not 8.
    bool clipSeen[MAX_WEAPONS] = {};
    bool ammoSeen[MAX_WEAPONS] = {};
    double total = 0.0;
    for (int w = 1; w <= BG_GetNumWeapons(); w++)
    {
        if (!BG_PlayerHasWeaponBit(ps->weapons, w))
            continue;
        const WeaponDef *def = BG_GetWeaponDef(w);
        if (def->sharedAmmoCapIndex != capIndex)
            continue;
        // A clip-only weapon keeps its rounds in the clip, so that is what counts. For other
        // members the reserve counts and the loaded clip does not.
        if (def->clipOnly)
        {
            if (!clipSeen[def->clipIndex])
            {
                clipSeen[def->clipIndex] = true;
                total += ps->ammoclip[def->clipIndex];
            }
        }
        else if (!ammoSeen[def->ammoIndex])
        {
            ammoSeen[def->ammoIndex] = true;
            total += ps->ammo[def->ammoIndex];
        }
    }
    return Double_ToIntSaturated(total);
}

// How much more fits. A pool filled beyond its limit gives a negative number, so the result is not
// a plain count.
int BG_GetAmmoRoom(const PlayerState *ps, int weaponIndex)
{
    const WeaponDef *def = BG_GetWeaponDef(weaponIndex);
    if (def->sharedAmmoCapIndex < 0)
    {
        if (def->clipOnly)
            return Double_ToIntSaturated(static_cast<double>(def->clipSize) - ps->ammoclip[def->clipIndex]);
        // The capacity covers the owned weapons on this pool together: a capacity of 210 with 180
        // held leaves 30.
        return Double_ToIntSaturated(static_cast<double>(BG_GetAmmoCapacity(weaponIndex, ps, 0)) -
                                     ps->ammo[def->ammoIndex]);
    }
    // Members of a group use up each other's room. With a cap of 10 and pools of 4 and 3, every
    // member has 3 left.
    return Double_ToIntSaturated(static_cast<double>(BG_SharedCap(def->sharedAmmoCapIndex)) -
                                 BG_SharedCapGroupAmmo(ps, def->sharedAmmoCapIndex));
}

// Uses the same pools as BG_GetAmmoRoom: the clip for a clip-only weapon, the reserve for others
// and the whole group's total under a shared cap.
int BG_GetReserveAmmoTotal(int weaponIndex, const PlayerState *ps)
{
    const WeaponDef *def = BG_GetWeaponDef(weaponIndex);
    if (def->sharedAmmoCapIndex < 0)
        return def->clipOnly ? ps->ammoclip[def->clipIndex] : ps->ammo[def->ammoIndex];
    return BG_SharedCapGroupAmmo(ps, def->sharedAmmoCapIndex);
}

bool BG_TakePlayerWeapon(PlayerState *ps, int weaponIndex, bool dropSurplus)
{
    if (!BG_PlayerHasWeaponBit(ps->weapons, weaponIndex))
        return false;
    // Cleared before the ammo is trimmed, so the weapon being taken no longer supports any
    // capacity, also in the lookups for its pool.
    BG_ClearWeaponBit(ps->weapons, weaponIndex);
    const WeaponDef *def = BG_GetWeaponDef(weaponIndex);
    if (dropSurplus)
    {
        // What the remaining weapons can still hold. With 180 rounds and one other gun of maximum
        // 90 on the pool, 90 stay; with no other gun the capacity is 0 and the pool is emptied.
        const int capacity = BG_GetAmmoCapacity(weaponIndex, ps, weaponIndex);
        int *ammo = &ps->ammo[def->ammoIndex];
        *ammo = capacity == 0 ? 0 : (*ammo < capacity ? *ammo : capacity);
        ps->ammoclip[def->clipIndex] = 0;
    }
    // The chain is finite: at most one pass over every weapon, whatever the data.
    int alt = def->altWeaponIndex;
    for (int guard = 0; alt && guard < MAX_WEAPONS; guard++)
    {
        // Stops at the first alternate not owned. That also ends a pair that point at each other,
        // since the first weapon's bit is already cleared.
        if (!BG_PlayerHasWeaponBit(ps->weapons, alt))
            break;
        const WeaponDef *altDef = BG_GetWeaponDef(alt);
        if (dropSurplus)
        {
            ps->ammo[altDef->ammoIndex] = 0;
            ps->ammoclip[altDef->clipIndex] = 0;
        }
        BG_ClearWeaponBit(ps->weapons, alt);
        alt = altDef->altWeaponIndex;
    }
    // Leaves the player with weapon 0 in hand, so the state does not name a weapon that is no
    // longer owned.
    if (ps->weapon == weaponIndex)
        ps->weapon = 0;
    return true;
}

// ---------------------------------------------------------------------------
// The item-grab test of weapon items

constexpr int WEAPFLAG_LOWERED = 0x80;

// Several item indexes stand for one weapon: MAX_WEAPONS + 5 gives weapon 5. An exact multiple
// gives 0, and the remainder may exceed the registered count, so callers must check the result
// before looking up its definition.
static int BG_WeaponOfItem(const EntityState *item, const char *who)
{
    if (item->index < 1 || item->index >= MAX_WEAPON_ITEMS)
        Com_Error(ERR_DROP, "%s: index out of range (index is %i, eType is %i)", who, item->index, item->eType);
    return item->index % MAX_WEAPONS;
}

static bool BG_WeaponCanBeGrabbed(const EntityState *item, const PlayerState *ps, int weapon, bool ammoOnly)
{
    // Numbers come from the network: an unregistered one is never grabbable.
    if (weapon <= 0 || weapon > BG_GetNumWeapons())
        return false;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // The secondary offhand slot takes one kind at a time: flash needs offhandSecondary to be 1,
    // smoke needs it to be 0. This comes before the other rules, so a mismatch refuses ammo as
    // well.
    if (def->offhandClass == OFFHAND_FLASH && ps->offhandSecondary != 1)
        return false;
    if (def->offhandClass == OFFHAND_SMOKE && ps->offhandSecondary != 0)
        return false;
    // A frag grenade in flight is accepted before ownership and ammo are looked at, so a full pool
    // does not prevent picking it up.
    if (item->eType == ET_MISSILE && def->offhandClass == OFFHAND_FRAG)
        return true;
    // Without ammoOnly the question is just whether the weapon would be new to the player.
    if (!ammoOnly)
        return !BG_PlayerHasWeaponBit(ps->weapons, weapon);
    // Ammo is of use only if the player owns this weapon or another one fed from the same pool.
    if (!BG_PlayerHasWeaponBit(ps->weapons, weapon) && !BG_OwnsWeaponWithSameAmmo(weapon, ps))
        return false;
    // A weapon without an ammo name has no pool to measure, so the room test is skipped.
    if (!def->ammoName[0])
        return true;
    // The weapons sharing a pool can have different limits, so one with room is enough, whether or
    // not the player owns it.
    for (int w = 1; w <= BG_GetNumWeapons(); w++)
        if (BG_GetWeaponDef(w)->ammoIndex == def->ammoIndex && BG_GetAmmoRoom(ps, w) > 0)
            return true;
    return false;
}

bool BG_CanItemBeGrabbed(const EntityState *item, const PlayerState *ps, bool ammoOnly)
{
    // These tests come before the item's index is examined, so an item refused here cannot raise
    // the index error.
    if ((ps->weapFlags & WEAPFLAG_LOWERED) || item->clientNum == ps->clientNum ||
        (ps->pm_flags & PMF_VEHICLE_ATTACHED))
        return false;
    const int weapon = BG_WeaponOfItem(item, "BG_CanItemBeGrabbed");
    if (BG_WeaponCanBeGrabbed(item, ps, weapon, ammoOnly))
        return true;
    // The refusal above may have been for an unregistered number, which must not reach
    // BG_GetWeaponDef.
    if (weapon <= 0 || weapon > BG_GetNumWeapons())
        return false;
    const int alt = BG_GetWeaponDef(weapon)->altWeaponIndex;
    // A second chance: an item whose main weapon is refused can still be taken for its alternate.
    // An alternate of 0 means there is none.
    return alt && BG_WeaponCanBeGrabbed(item, ps, alt, ammoOnly);
}

// Stricter than the grab test: zero room for either the weapon or its alternate refuses the item.
// A weapon without an alternate is judged alone.
bool BG_PlayerHasRoomForAllAmmoTypesOfEnt(const PlayerState *ps, const EntityState *item)
{
    const int weapon = BG_WeaponOfItem(item, "BG_PlayerHasRoomForAllAmmoTypesOfEnt");
    if (weapon <= 0 || weapon > BG_GetNumWeapons())
        return false;
    if (BG_GetAmmoRoom(ps, weapon) == 0)
        return false;
    const int alt = BG_GetWeaponDef(weapon)->altWeaponIndex;
    return !(alt && BG_GetAmmoRoom(ps, alt) == 0);
}

// ---------------------------------------------------------------------------
// Bullets past a hit

bool BG_ResolveBulletTraceHit(const TraceResult *hit, const Vec3 hitPos, BulletPath *path, float offset)
{
    int entity;
    if (hit->hitType == 2 || hit->hitType == 3)
        entity = CM_ENTITY_WORLD;
    else if (hit->hitType == 1)
        entity = hit->hitId;
    else
        entity = CM_ENTITY_NONE;
    // The next trace skips this entity. The number is kept to 16 bits.
    path->ignoreEntityNum = entity & 0xFFFF;
    // World geometry cannot be skipped by number in the same way, so the start point itself is
    // moved beyond the surface.
    if (entity == CM_ENTITY_WORLD && offset > 0.0f)
    {
        // With unit vectors this is the cosine between the path and the inward normal: 1 is a
        // head-on hit and values near 0 a grazing one.
        const float c = -Vec3_Dot(hit->normal, path->dir);
        // Dividing by the cosine gives a depth of offset measured straight into the surface. At c
        // = 0.5 and offset 2 the start moves 4 units along the path, which is 2 units deep.
        if (c >= 0.125f)
        {
            Vec3_MultiplyAdd(hitPos, offset / c, path->dir, path->start);
            return true;
        }
        // At shallow angles the division would send the start very far, so the move is held at 8
        // times the offset, the value the other branch reaches at 0.125. False tells the caller
        // that the full depth was not reached.
        Vec3_MultiplyAdd(hitPos, offset * 8.0f, path->dir, path->start);
        return false;
    }
    Vec3_Copy(hitPos, path->start);
    return true;
}

// ---------------------------------------------------------------------------
// View-model motion

static float RandomRange(float a, float b)
{
    // The mask keeps 15 bits, so the scale does not depend on RAND_MAX. The fraction runs from 0
    // to 32767/32768, and equal bounds return that bound.
    return a + (b - a) * (static_cast<float>(rand() & 0x7FFF) / 32768.0f);
}

static const WeaponDef *ActiveWeaponDef(const PlayerState *ps)
{
    return BG_GetWeaponDef(BG_GetActiveWeapon(ps));
}

// The view kick is overwritten, but the gun kick is added to the velocity already there, so quick
// shots build on each other. The spring in BG_CalcWeaponViewAngles later turns that velocity into
// movement.
void BG_CalcFireKickAngles(const PlayerState *ps, float viewKick[3], float gunKickVel[2])
{
    const WeaponDef *def = ActiveWeaponDef(ps);
    const float f = ps->fWeaponPosFrac;
    float scale = 1.0f;
    // The values are percentages: 60 scales both the view and the gun kick to 0.6.
    if (ps->weaponRestrictKickTime > 0)
        scale = (f == 1.0f ? def->adsGunKickReducedKickPercent : def->hipGunKickReducedKickPercent) * 0.01f;
    const bool adsView = f == 1.0f;
    const float vp = adsView ? RandomRange(def->adsViewKickPitchMin, def->adsViewKickPitchMax)
                             : RandomRange(def->hipViewKickPitchMin, def->hipViewKickPitchMax);
    const float vy = adsView ? RandomRange(def->adsViewKickYawMin, def->adsViewKickYawMax)
                             : RandomRange(def->hipViewKickYawMin, def->hipViewKickYawMax);
    viewKick[0] = -scale * vp;
    viewKick[1] = scale * vy;
    viewKick[2] = -0.5f * scale * vy;
    // The gun switches at the other end from the view. Halfway into aiming, at f = 0.5, the view
    // still uses the hip ranges while the gun already uses the aimed ones.
    const bool hipGun = f <= 0.0f;
    const float gp = hipGun ? RandomRange(def->hipGunKickPitchMin, def->hipGunKickPitchMax)
                            : RandomRange(def->adsGunKickPitchMin, def->adsGunKickPitchMax);
    const float gy = hipGun ? RandomRange(def->hipGunKickYawMin, def->hipGunKickYawMax)
                            : RandomRange(def->adsGunKickYawMin, def->adsGunKickYawMax);
    gunKickVel[0] += scale * gp;
    gunKickVel[1] += scale * gy;
}

float BG_GetBobCycleRadians(const PlayerState *ps)
{
    constexpr float twoPi = 6.2831855f;
    // Maps the low byte to one turn and adds another, so 0 gives about 6.28 and 255 about 12.57.
    // The extra turn does not change the sines but keeps the result positive when a phase is
    // subtracted.
    return static_cast<float>(ps->bobCycle & 255) / 255.0f * twoPi + twoPi;
}

// Stance is tested before sprinting, so a crouched or prone player gets that stance's amplitude
// even with the sprint flag set.
static const Dvar *BobAmplitudeDvar(const PlayerState *ps)
{
    if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE)
        return bgDvars.bg_bobAmplitudeProne;
    if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH)
        return bgDvars.bg_bobAmplitudeDucked;
    if (ps->pm_flags & PMF_SPRINTING)
        return bgDvars.bg_bobAmplitudeSprinting;
    return bgDvars.bg_bobAmplitudeStanding;
}

float BG_CalcVerticalBob(const PlayerState *ps, float cycle, float speed, float maximum)
{
    const float amplitude = BobAmplitudeDvar(ps)->current.vector[1] * speed;
    // Two dips per cycle, with a smaller, faster wave on top. The maximum limits the amplitude and
    // not the result, which runs from -0.9 to 0.6 times the amplitude.
    return (sinf(2.0f * cycle) + 0.2f * sinf(4.0f * cycle + 1.5707964f)) * 0.75f *
           (amplitude < maximum ? amplitude : maximum);
}

float BG_CalcHorizontalBob(const PlayerState *ps, float cycle, float speed, float maximum)
{
    const float amplitude = BobAmplitudeDvar(ps)->current.vector[0] * speed;
    // One swing per cycle against two for the vertical part, so the combined motion traces a
    // figure of eight.
    return sinf(cycle) * (amplitude < maximum ? amplitude : maximum);
}

static bool HasScope(const WeaponDef *def)
{
    return def->adsOverlayReticle != 0;
}

static float Lerp(float a, float b, float f)
{
    return a + (b - a) * f;
}

// Weapons that can aim blend the hip and aimed values by f. Others use the hip values, or 80 and 1
// when the hip amount is zero, so they still sway. The stance factor is the goal that the callers
// move idleScale toward.
static void IdleSwayParams(const WeaponDef *def, const PlayerState *ps, float f, float *amount, float *speed,
                           float *stanceFactor)
{
    if (def->aimDownSight)
    {
        *amount = Lerp(def->hipIdleAmount, def->adsIdleAmount, f);
        *speed = Lerp(def->hipIdleSpeed, def->adsIdleSpeed, f);
    }
    else if (def->hipIdleAmount == 0.0f)
    {
        *amount = 80.0f;
        *speed = 1.0f;
    }
    else
    {
        *amount = def->hipIdleAmount;
        *speed = def->hipIdleSpeed;
    }
    *stanceFactor = (ps->eFlags & EF_PRONE) ? def->idleProneFactor : (ps->eFlags & EF_CROUCHING) ? def->idleCrouchFactor : 1.0f;
}

// Moves by a fixed amount and stops on the target: from 0.9 toward 1 with a step of 0.25 gives
// exactly 1. The step must not be negative.
static void MoveToward(float *value, float target, float step)
{
    if (*value < target)
        *value = *value + step > target ? target : *value + step;
    else if (*value > target)
        *value = *value - step < target ? target : *value - step;
}

static void BobParts(const PlayerState *ps, const WeaponDef *def, float xyspeed, float f, float parts[3])
{
    // An eighth of a turn ahead of the plain cycle. The further full turn has no effect on the
    // sines.
    const float c = BG_GetBobCycleRadians(ps) + 0.78539819f + 6.2831855f;
    const float s = xyspeed * 0.16f;
    parts[0] = -BG_CalcVerticalBob(ps, c, s, 10.0f);
    parts[1] = -BG_CalcHorizontalBob(ps, c, s, 10.0f);
    // The roll is half as strong again as the sideways part and lags a little behind it. The
    // positive half is cut off next, so the weapon rolls to one side and back.
    parts[2] = BG_CalcHorizontalBob(ps, c - 0.47123894f, 1.5f * s, 10.0f);
    if (parts[2] > 0.0f)
        parts[2] = 0.0f;
    if (f != 0.0f)
    {
        // Fades from full bob at the hip to adsBobFactor when aimed. A factor of 0.25 gives 0.625
        // at f = 0.5 and 0.25 at f = 1.
        const float k = 1.0f - (1.0f - def->adsBobFactor) * f;
        for (int i = 0; i < 3; i++)
            parts[i] *= k;
    }
}

// One step of the gun-kick spring; true at rest.
static bool GunKickSpring(float *v, float *x, float limit, float dt, float accel, float speedMax, float speedDecay,
                          float staticDecay)
{
    // Both must be small: a fast gun passing through the centre is not at rest. Snapping to zero
    // ends the motion, which would otherwise jitter around the centre.
    if (fabsf(*x) < 0.25f && fabsf(*v) < 1.0f)
    {
        *x = 0.0f;
        *v = 0.0f;
        return true;
    }
    *x += *v * dt;
    if (*x > limit)
    {
        *x = limit;
        // At the stop only outward speed is removed. Speed back toward the centre is kept, so the
        // gun can leave the limit at once.
        if (*v > 0.0f)
            *v = 0.0f;
    }
    else if (*x < -limit)
    {
        *x = -limit;
        if (*v < 0.0f)
            *v = 0.0f;
    }
    // The pull toward the centre has constant strength, whatever the distance. At exactly zero
    // there is no pull.
    if (*x > 0.0f)
        *v -= accel * dt;
    else if (*x < 0.0f)
        *v += accel * dt;
    *v -= dt * *v * speedDecay;
    // This friction takes a fixed amount off the speed and stops at zero, so it cannot reverse the
    // motion.
    if (*v > 0.0f)
        *v = *v - staticDecay * dt < 0.0f ? 0.0f : *v - staticDecay * dt;
    else
        *v = *v + staticDecay * dt > 0.0f ? 0.0f : *v + staticDecay * dt;
    *v = Float_Clamp(*v, -speedMax, speedMax);
    return false;
}

// The idle clock moves by whole milliseconds and wraps; a frame time that is
// not a number of a sane size leaves it alone.
static void AdvanceIdleClock(int *clock, float delta)
{
    // The limit lies below the int range, so the cast is defined. The addition is unsigned because
    // signed overflow is not. Fractions are dropped: 16.7 adds 16.
    if (!std::isfinite(delta) || fabsf(delta) > 1.0e9f)
        return;
    *clock = static_cast<int>(static_cast<uint32_t>(*clock) + static_cast<uint32_t>(static_cast<int>(delta)));
}

// Gives the equivalent angle from -180 up to but not including 180: 190 becomes -170 and 180
// becomes -180.
static float WrapAngle180(float a)
{
    return (a / 360.0f - floorf(a / 360.0f + 0.5f)) * 360.0f;
}

// Adds the motions up from zero and also moves the tilt, idle clock, idle scale and gun kick in m
// forward, so a second call in the same frame would advance them twice.
void BG_CalcWeaponViewAngles(float angles[3], ViewModelMotion *m)
{
    const PlayerState *ps = m->ps;
    const WeaponDef *def = ActiveWeaponDef(ps);
    const float f = ps->fWeaponPosFrac;
    angles[0] = angles[1] = angles[2] = 0.0f;

    // Rises quickly and then levels off: half a lean gives -1.5 degrees of roll and a full one -2.
    if (ps->leanf != 0.0f)
        angles[2] = -2.0f * ps->leanf * (2.0f - fabsf(ps->leanf));
    if (def->aimDownSight)
        angles[0] = def->adsAimPitch * f;

    // Moving tilt.
    float minSpeed, rot[3];
    if (ps->eFlags & EF_PRONE)
    {
        minSpeed = def->proneRotMinSpeed;
        rot[0] = def->proneRotP, rot[1] = def->proneRotY, rot[2] = def->proneRotR;
    }
    else if (ps->eFlags & EF_CROUCHING)
    {
        minSpeed = def->duckedRotMinSpeed;
        rot[0] = def->duckedRotP, rot[1] = def->duckedRotY, rot[2] = def->duckedRotR;
    }
    else
    {
        minSpeed = def->standRotMinSpeed;
        rot[0] = def->standRotP, rot[1] = def->standRotY, rot[2] = def->standRotR;
    }
    // Stays zero when the conditions below fail, so the tilt eases back to level instead of
    // stopping where it was.
    float target[3] = {0.0f, 0.0f, 0.0f};
    const float speedRange = static_cast<float>(ps->speed) - minSpeed;
    // A zero speed range (or speed) gives no tilt rather than a division by zero.
    if (m->xyspeed > minSpeed && ps->weaponstate != 7 && ps->speed > 0 && speedRange > 0.0f)
    {
        // The share of the way from the minimum speed to the player's full speed. With a minimum
        // of 50 and a speed of 190, moving at 120 gives 0.5.
        const float t = Float_Clamp((m->xyspeed - minSpeed) / speedRange, 0.0f, 1.0f);
        for (int i = 0; i < 3; i++)
            target[i] = t * rot[i] * (f != 0.0f ? 1.0f - f : 1.0f);
    }
    // Goes by the actual view height and not the prone flag used above, so the two can differ
    // while the player changes stance.
    const float rate = ps->viewHeightCurrent == 11.0f ? def->posProneRotRate : def->posRotRate;
    for (int i = 0; i < 3; i++)
    {
        if (m->tilt[i] == target[i])
            continue;
        // Covers a share of the gap: a gap of 2 at rate 5 over 0.02 s moves 0.2. The minimum of
        // 0.1 per second below lets the last bit finish instead of creeping.
        float step = (target[i] - m->tilt[i]) * m->frametime * rate;
        const float least = 0.1f * m->frametime;
        if (fabsf(step) < least)
            step = target[i] > m->tilt[i] ? least : -least;
        const float next = m->tilt[i] + step;
        // The test follows the step's direction, so a long frame lands on the target and does not
        // pass it.
        m->tilt[i] = (step > 0.0f ? next > target[i] : next < target[i]) ? target[i] : next;
    }
    if (f < 0.5f)
    {
        // The tilt is gone from the angles by the time aiming is halfway: f = 0.25 leaves half of
        // it. The stored tilt goes on moving and is ready when the weapon comes down.
        const float k = f == 0.0f ? 1.0f : 1.0f - 2.0f * f;
        for (int i = 0; i < 3; i++)
            angles[i] += m->tilt[i] * k;
    }

    // Idle sway.
    float amount, speed, stanceFactor;
    IdleSwayParams(def, ps, f, &amount, &speed, &stanceFactor);
    // A scoped weapon that is being raised is left to BG_CalcWeaponViewOffset, which moves its
    // idle scale under the opposite condition.
    if (!HasScope(def) || f == 0.0f)
        MoveToward(&m->idleScale, stanceFactor, 0.5f * m->frametime);
    float a = m->idleScale * amount;
    // Under a scope the sway leaves the weapon as f grows, while BG_CalcWeaponViewOffset applies
    // it to the view in proportion to f.
    if (HasScope(def))
        a *= 1.0f - f;
    // A null clock turns the idle sway off.
    if (m->idleTime)
    {
        AdvanceIdleClock(m->idleTime, m->frametime * 1000.0f * speed);
        const float clock = static_cast<float>(*m->idleTime);
        // The axes run at different rates so that the pattern does not repeat quickly: about 12.6,
        // 9.0 and 6.3 seconds per wave at speed 1. An amount of 80 at scale 1 peaks at 0.8
        // degrees.
        angles[2] += sinf(clock * 0.0005f) * a * 0.01f;
        angles[1] += sinf(clock * 0.0007f) * a * 0.01f;
        angles[0] += sinf(clock * 0.001f) * a * 0.01f;
    }

    // Bob.
    float bob[3];
    BobParts(ps, def, m->xyspeed, f, bob);
    if (HasScope(def))
        for (float &b : bob)
            b *= 1.0f - f;
    for (int i = 0; i < 3; i++)
        angles[i] += bob[i];

    // Damage kick.
    if (m->damageTime)
    {
        // Aiming makes the kick both stronger and slower: the rise takes 50 ms at the hip and 100
        // aimed, the fall 200 and 400.
        float s = 0.5f + 0.5f * f;
        const float rise = 100.0f * s;
        const float fall = 400.0f * s;
        // Applied after the durations are set, so a scope weakens the kick without shortening it.
        // Fully aimed, 1 becomes 0.25.
        if (f != 0.0f && HasScope(def))
            s *= 1.0f - 0.75f * f;
        const float dt = static_cast<float>(m->time - m->damageTime);
        // Stays negative once the kick has run its course, which skips the additions below.
        float k = -1.0f;
        if (dt < rise)
        {
            const float u = dt / rise;
            // Rises fast and slows to 1 at the peak: half the rise time gives 0.75. The fall
            // starts from 1 as well, so the curve has no jump.
            k = u * (2.0f - u);
        }
        else
        {
            const float v = (dt - rise) / fall;
            if (v < 1.0f)
                k = (1.0f - v) * (1.0f - v);
        }
        if (k >= 0.0f)
        {
            angles[0] += k * s * m->damageKickPitch * 0.5f;
            angles[1] -= k * s * m->damageKickRoll;
            angles[2] += k * s * m->damageKickRoll * 0.5f;
        }
    }

    // Gun-kick spring. A non-finite frame time is skipped; a long one is cut.
    if (def->aimDownSight && std::isfinite(m->frametime) && m->frametime > 0.0f)
    {
        const float accel = Lerp(def->hipGunKickAccel, def->adsGunKickAccel, f);
        const float speedMax = Lerp(def->hipGunKickSpeedMax, def->adsGunKickSpeedMax, f);
        const float speedDecay = Lerp(def->hipGunKickSpeedDecay, def->adsGunKickSpeedDecay, f);
        const float staticDecay = Lerp(def->hipGunKickStaticDecay, def->adsGunKickStaticDecay, f);
        float left = m->frametime;
        // Steps of at most 5 ms keep the spring's motion much the same at different frame rates:
        // 12 ms runs as 5, 5 and 2. Time left after the last permitted step is dropped.
        for (int step = 0; left > 0.0f && step < GUN_KICK_MAX_SUBSTEPS; step++)
        {
            const float dt = left < 0.005f ? left : 0.005f;
            left -= dt;
            // Both axes are stepped before either result is tested, so a resting pitch does not
            // hold back the yaw.
            const bool pitchRest = GunKickSpring(&m->gunKickVel[0], &m->gunKickPos[0], def->gunMaxPitch, dt, accel,
                                                 speedMax, speedDecay, staticDecay);
            const bool yawRest = GunKickSpring(&m->gunKickVel[1], &m->gunKickPos[1], def->gunMaxYaw, dt, accel,
                                               speedMax, speedDecay, staticDecay);
            if (pitchRest && yawRest)
                break;
        }
    }
    // Outside the block above, so the kick already in place still shows in a frame whose time was
    // rejected.
    if (def->aimDownSight)
        for (int i = 0; i < 3; i++)
            angles[i] += m->gunKickPos[i];

    // The sway is removed last and the results are wrapped, so callers get pitch and yaw within a
    // half turn of zero. Roll is not wrapped.
    angles[0] = WrapAngle180(angles[0] - m->swayAngles[0]);
    angles[1] = WrapAngle180(angles[1] - m->swayAngles[1]);
}

// The counterpart for the view. It also advances the idle clock and idle scale in its own motion
// record, so it is meant to run once a frame.
void BG_CalcWeaponViewOffset(ViewOffsetMotion *m, float angles[3])
{
    const PlayerState *ps = m->ps;
    const WeaponDef *def = ActiveWeaponDef(ps);
    const float f = ps->fWeaponPosFrac;
    angles[0] = angles[1] = angles[2] = 0.0f;

    if (m->damageTime)
    {
        // Opposite to the weapon's kick, this one weakens with aiming, from 1 to 0.5, and a scope
        // brings it back up to 0.75. Its 100 ms rise and 400 ms fall do not depend on f.
        float s = 1.0f - 0.5f * f;
        if (f != 0.0f && HasScope(def))
            s *= 1.0f + 0.5f * f;
        const float dt = static_cast<float>(m->time - m->damageTime);
        float k = -1.0f;
        if (dt < 100.0f)
        {
            const float u = dt / 100.0f;
            k = u * (2.0f - u);
        }
        else
        {
            const float v = (dt - 100.0f) / 400.0f;
            if (v < 1.0f)
                k = (1.0f - v) * (1.0f - v);
        }
        if (k >= 0.0f)
        {
            angles[0] += k * s * m->damageKickPitch;
            angles[2] += k * s * m->damageKickRoll;
        }
    }
    // For scoped weapons, idle sway and bob go to the view in proportion to f, matching the 1 - f
    // share left on the weapon.
    if (HasScope(def))
    {
        float amount, speed, stanceFactor;
        IdleSwayParams(def, ps, f, &amount, &speed, &stanceFactor);
        if (f != 0.0f)
            MoveToward(&m->idleScale, stanceFactor, 0.5f * m->frametime);
        if (m->idleTime)
        {
            // Holding the breath slows the clock here and shrinks the swing below by the same
            // scale, so a scale of 0 stops the sway.
            AdvanceIdleClock(m->idleTime, m->frametime * ps->holdBreathScale * 1000.0f * speed);
            const float clock = static_cast<float>(*m->idleTime);
            const float g = ps->holdBreathScale * m->idleScale * amount * f;
            angles[1] += sinf(clock * 0.0007f) * g * 0.01f;
            angles[0] += sinf(clock * 0.001f) * g * 0.01f;
        }
        float bob[3];
        BobParts(ps, def, m->xyspeed, f, bob);
        for (int i = 0; i < 3; i++)
            angles[i] += bob[i] * f;
    }
    // Separate from the scope's bob: it uses the plain cycle, the full ground speed and a cap of
    // 45, and adds to it where a weapon has both.
    if (!(ps->eFlags & EF_MOUNTED) && f != 0.0f && def->adsViewBobMult != 0.0f)
    {
        const float c = BG_GetBobCycleRadians(ps);
        const float k = def->adsViewBobMult * f;
        angles[0] -= BG_CalcVerticalBob(ps, c, m->xyspeed, 45.0f) * k;
        angles[1] -= BG_CalcHorizontalBob(ps, c, m->xyspeed, 45.0f) * k;
    }
}

static float EaseToward(float target, float current, float rate, float dt)
{
    const float gap = target - current;
    // A gap of 10 at rate 8 over 0.016 s moves 1.28. Once rate times dt exceeds 1 the step would
    // pass the target, so the target is returned instead, as it is for gaps of 0.001 or less.
    if (fabsf(gap) > 0.001f && fabsf(gap * rate * dt) <= fabsf(gap))
        return current + gap * rate * dt;
    return target;
}

static float AngleEaseToward(float target, float current, float rate, float dt)
{
    // Picks the copy of the target nearest to the current angle. From 170 to -170 it aims for 190,
    // turning 20 degrees and not 340, and the result is wrapped afterwards.
    target = current + WrapAngle180(target - current);
    return WrapAngle180(EaseToward(target, current, rate, dt));
}

void BG_CalcWeaponSway(float lastViewAngles[3], const PlayerState *ps, float swayOffset[3], float swayAngles[2],
                       float scale, int msec)
{
    // No time has passed, and the turn rate below would divide by zero.
    if (msec == 0)
        return;
    const WeaponDef *def = ActiveWeaponDef(ps);
    const float f = ps->fWeaponPosFrac;
    const float dt = static_cast<float>(msec) * 0.001f;
    float maxAngle = def->swayMaxAngle, lerpSpeed = def->swayLerpSpeed, pitchScale = def->swayPitchScale,
          yawScale = def->swayYawScale, horizScale = def->swayHorizScale, vertScale = def->swayVertScale;
    if (def->aimDownSight)
    {
        // Through a scope the weapon's sway is left as it stands.
        if (f > 0.0f && HasScope(def))
            return;
        maxAngle = Lerp(maxAngle, def->adsSwayMaxAngle, f);
        lerpSpeed = Lerp(lerpSpeed, def->adsSwayLerpSpeed, f);
        pitchScale = Lerp(pitchScale, def->adsSwayPitchScale, f);
        yawScale = Lerp(yawScale, def->adsSwayYawScale, f);
        horizScale = Lerp(horizScale, def->adsSwayHorizScale, f);
        vertScale = Lerp(vertScale, def->adsSwayVertScale, f);
    }
    // Rescales the turn to what a sixtieth of a second would have seen, so sway does not depend on
    // the frame rate. At 50 ms the factor is 1/3, and a turn of 6 degrees counts as 2.
    const float perFrame = 1.0f / (dt * 60.0f);
    // Wrapping keeps a step across the 180 degree seam small, and the clamp stops a sudden spin
    // from throwing the weapon off the screen.
    const float dPitch = Float_Clamp(WrapAngle180(ps->viewangles[0] - lastViewAngles[0]) * perFrame, -maxAngle, maxAngle);
    const float dYaw = Float_Clamp(WrapAngle180(ps->viewangles[1] - lastViewAngles[1]) * perFrame, -maxAngle, maxAngle);
    // Yaw drives the sideways offset and pitch the vertical one. Element 0 is not touched.
    swayOffset[1] = EaseToward(scale * horizScale * dYaw, swayOffset[1], lerpSpeed, dt);
    swayOffset[2] = EaseToward(scale * vertScale * dPitch, swayOffset[2], lerpSpeed, dt);
    // Angles need the wrapping version so that they settle by the short way round; the offsets
    // above are plain distances.
    swayAngles[0] = AngleEaseToward(scale * pitchScale * dPitch, swayAngles[0], lerpSpeed, dt);
    swayAngles[1] = AngleEaseToward(scale * yawScale * dYaw, swayAngles[1], lerpSpeed, dt);
    // The base for the next call's turn, so it must be stored after both differences have been
    // taken.
    Vec3_Copy(ps->viewangles, lastViewAngles);
}
