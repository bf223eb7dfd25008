// Turrets: records, spawning, the idle gun, mounting, the user's frame with
// fire timing and the loop sound, and dismounting.

#include "server_game/g_turret.h"

#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_world.h"
#include "server_game/g_main.h"
#include "server_game/g_items.h"
#include "server_game/g_misc.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_spawn.h"
#include "server_game/g_taglink.h"
#include "server_game/g_weapon_fire.h"
#include "sound/snd.h"
#include "universal/com_error.h"
#include "universal/com_math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// A fixed pool. A slot with inUse 0 is free, and a turret entity points straight into the array,
// so records must stay where they are while in use.
TurretRecord g_turrets[MAX_TURRETS];

namespace
{

constexpr int TURRET_CONTENTS = 0x200004;
constexpr float TURRET_GUN_STEP = 10.0f; // degrees per 50 ms step (200 per second)
// 31 tries of 3 degrees cover pitches from 0 to -90, both ends included.
constexpr int TURRET_DROP_TRIES = 31;
constexpr float TURRET_DROP_STEP = 3.0f;
constexpr int EF_TURRET_FIRED = 0x40;
constexpr int EF_TELEPORT_TOGGLE = 0x2;
constexpr int EF_MOUNTED_PRONE = 0x100;
constexpr int EF_MOUNTED_CROUCH = 0x200;
constexpr int FIRE_TYPE_SINGLE_SHOT = 1;

// Wraps an angle into -180 up to, but not including, 180: 190 becomes -170 and 180 becomes -180.
float G_Normalize180(float a)
{
    return a - 360.0f * std::floor(a / 360.0f + 0.5f);
}

const WeaponDef *G_TurretWeapon(const gentity *turret)
{
    return BG_GetWeaponDef(turret->state.weapon);
}

uint8_t G_TurretSoundSlot(const SoundAliasList *alias)
{
    const char *name = alias ? alias->aliasName : nullptr;
    // Slot 0 stands for "no sound", and G_TurretLoopSoundFrame tests for it before it queues a
    // stop sound.
    if (!name || !name[0])
        return 0;
    return static_cast<uint8_t>(G_FindConfigstringIndex(name, CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr));
}

// A spawn key read as a float when the map's entity text is being spawned.
bool G_TurretSpawnFloat(const char *key, float *out)
{
    const char *text = nullptr;
    // On false the output is left alone, and callers fall back to the weapon's own value.
    if (!g_spawnVars.valid || !G_FindSpawnVar(&g_spawnVars, key, nullptr, &text) || !text)
        return false;
    *out = static_cast<float>(atof(text));
    return true;
}

// Points the gun where its user looks, as angles relative to the turret and held within its arcs.
void G_TurretAimAtUserView(gentity *user, gentity *turret, TurretRecord *record)
{
    PlayerState *ps = &user->client->ps;
    ps->viewlocked = 1;
    ps->viewlocked_entNum = G_EntityNumber(turret);
    float *gun = G_TurretGunAngles(turret);
    // The difference is wrapped before it is clamped. With the turret at yaw 350 and the view at
    // 10 the raw difference is -340, which would clamp to the far right limit; wrapped it is 20.
    gun[0] = Float_Clamp(G_Normalize180(ps->viewangles[0] - turret->currentAngles[0]), record->pitchMin,
                         record->pitchMax);
    gun[1] = Float_Clamp(G_Normalize180(ps->viewangles[1] - turret->currentAngles[1]), record->yawMin, record->yawMax);
    gun[2] = 0.0f;
    // Done once per mount. The bit is flipped, not set, so that its value changes with each mount.
    if (record->flags & TURRET_FLAG_SNAP)
    {
        record->flags &= ~TURRET_FLAG_SNAP;
        turret->state.lerp.eFlags ^= EF_TELEPORT_TOGGLE;
    }
}

// The damage of a shot may run scripts that free the turret or its user.
bool G_TurretStillUsedBy(gentity *turret, const TurretRecord *record, const gentity *user)
{
    // All three are needed: the entity may be free, may have become something else with another
    // record, or may have a new owner.
    return turret->inUse && G_TurretRecord(turret) == record && G_EntityHandleTarget(&turret->owner) == user;
}

// False when the turret and its user parted during the shot.
bool G_TurretFireWeapon(gentity *turret, gentity *user, const TurretRecord *record)
{
    G_FireTurretShot(turret, user, record->playerSpread);
    // The event comes after this test because the shot may have freed the turret it would be
    // queued on.
    if (!G_TurretStillUsedBy(turret, record, user))
        return false;
    G_QueueEntityEvent(turret, EV_FIRE_WEAPON_MG42, G_EntityNumber(user));
    return true;
}

bool G_TurretTriggerShot(gentity *turret, gentity *user, TurretRecord *record, const WeaponDef *weapon)
{
    // Each shot renews the loop sound for three firing intervals: with a fireTime of 100 it lasts
    // 300 ms, so steady fire never lets it run out and it ends soon after the last shot.
    record->loopSoundTimeLeft = 3 * weapon->fireTime;
    if (user->client)
    {
        if (!G_TurretFireWeapon(turret, user, record))
            return false;
        // Marks a frame with a shot; G_TurretUserFrame sets it back to 1 on the next frame.
        user->client->ps.viewlocked = 2;
    }
    return true;
}

} // namespace

// The gun's pitch, yaw and roll are kept in the entity state's lerp.u, relative to the turret's
// own angles. Code that writes other data there for a turret would turn its gun.
float *G_TurretGunAngles(gentity *turret)
{
    return reinterpret_cast<float *>(&turret->state.lerp.u);
}

// Null once G_ReleaseTurret has run, so callers that may meet other entities test the result.
TurretRecord *G_TurretRecord(gentity *turret)
{
    return static_cast<TurretRecord *>(turret->turret);
}

// Frees all slots at once but does not clear the turret pointers of entities.
void G_ResetTurrets()
{
    memset(g_turrets, 0, sizeof(g_turrets));
}

void G_InitTurretHandlers()
{
    // The two rows differ in their think function alone: the first one runs once and then moves
    // the turret to the second row.
    for (int row : {ENT_HANDLER_TURRET_INIT, ENT_HANDLER_TURRET})
    {
        entityHandlers[row].think = row == ENT_HANDLER_TURRET_INIT ? G_TurretFirstThink : G_TurretIdleThink;
        entityHandlers[row].use = G_TurretUse;
        entityHandlers[row].controller = G_TurretBoneController;
    }
}

void SP_misc_mg42(gentity *entity)
{
    const char *name = nullptr;
    if (!G_FindSpawnVar(&g_spawnVars, "weaponinfo", nullptr, &name) || !name)
        Com_Error(ERR_DROP, "no weaponinfo specified for turret");
    G_SpawnTurret(entity, name);
}

const char G_NOT_A_TURRET_WEAPON[] =
    "G_SpawnTurret: weapon '%s' isn't a turret. This usually indicates that the weapon failed to load.";

// Takes a free record, settles the weapon, then fills the record from the weapon with the map's
// keys taking precedence. The entity ends up linked and due for G_TurretFirstThink.
void G_SpawnTurret(gentity *entity, const char *weaponName)
{
    TurretRecord *record = nullptr;
    for (TurretRecord &candidate : g_turrets)
    {
        if (!candidate.inUse)
        {
            record = &candidate;
            break;
        }
    }
    if (!record)
        Com_Error(ERR_DROP, "G_SpawnTurret: max number of turrets (%d) exceeded", MAX_TURRETS);

    // New weapons can be registered while the level is starting; later spawns must name a weapon
    // that is registered already.
    const int weaponIndex =
        level.initializing ? BG_GetOrRegisterWeapon(weaponName, G_RegisterWeaponForGame) : BG_FindRegisteredWeapon(weaponName);
    if (!weaponIndex)
        Com_Error(ERR_DROP, "bad weaponinfo '%s' specified for turret", weaponName);
    const WeaponDef *weapon = BG_GetWeaponDef(weaponIndex);
    if (weapon->weaponClass != WEAPCLASS_TURRET)
    {
        // A map's turrets spawn with no script running, so there is nothing a
        // script error could unwind to: the map is dropped with the same text.
        if (!Scr_ErrorGuardActive())
            Com_Error(ERR_DROP, G_NOT_A_TURRET_WEAPON, weaponName);
        Scr_ErrorNoParamf(G_NOT_A_TURRET_WEAPON, weaponName);
        return;
    }

    *record = TurretRecord{};
    // The slot is claimed here, after the weapon checks, so that a refused spawn leaves it free.
    record->inUse = 1;
    entity->turret = record;
    entity->state.weapon = weaponIndex;
    entity->state.weaponModel = 0;
    record->stance = weapon->stance;
    // -1 means there is no stance to give back, as nobody is mounted.
    record->prevStance = -1;
    record->loopFireSound = G_TurretSoundSlot(weapon->loopFireSound);
    record->loopFireSoundPlayer = G_TurretSoundSlot(weapon->loopFireSoundPlayer);
    record->stopFireSound = G_TurretSoundSlot(weapon->stopFireSound);
    record->stopFireSoundPlayer = G_TurretSoundSlot(weapon->stopFireSoundPlayer);

    float value;
    // The right arc becomes the negative yaw limit and the left arc the positive one: rightarc 45
    // and leftarc 30 allow yaws from -45 to 30. Likewise the top arc is the negative pitch limit,
    // since looking up is negative pitch.
    value = G_TurretSpawnFloat("rightarc", &value) ? value : weapon->rightArc;
    record->yawMin = G_TurretArcLimit(value, true);
    value = G_TurretSpawnFloat("leftarc", &value) ? value : weapon->leftArc;
    record->yawMax = G_TurretArcLimit(value, false);
    value = G_TurretSpawnFloat("toparc", &value) ? value : weapon->topArc;
    record->pitchMin = G_TurretArcLimit(value, true);
    value = G_TurretSpawnFloat("bottomarc", &value) ? value : weapon->bottomArc;
    record->pitchMax = G_TurretArcLimit(value, false);
    // Both the mark for "not worked out yet" that G_TurretFirstThink tests and the pitch that
    // stays when its search finds nothing.
    record->dropPitch = -90.0f;

    if (entity->health == 0)
        entity->health = 100;
    const char *text = nullptr;
    if (g_spawnVars.valid && G_FindSpawnVar(&g_spawnVars, "damage", nullptr, &text) && text)
        entity->dmg = atoi(text);
    else
        entity->dmg = weapon->damage;
    if (entity->dmg < 0)
        entity->dmg = 0;
    record->playerSpread = G_TurretSpawnFloat("playerSpread", &value) ? value : weapon->playerSpread;
    // Written as a negated test so that a NaN becomes 0 as well as a negative number.
    if (!(record->playerSpread >= 0.0f))
        record->playerSpread = 0.0f;

    entity->flags |= FL_SUPPORTS_LINKTO;
    entity->clipMask = 1;
    entity->contents = TURRET_CONTENTS;
    entity->svFlags = 0;
    entity->state.eType = ET_MG42;
    G_UpdateEntityModelInstance(entity);
    Vec3_Set(entity->mins, -32.0f, -32.0f, 0.0f);
    Vec3_Set(entity->maxs, 32.0f, 32.0f, 56.0f);

    Trajectory *pos = &entity->state.lerp.pos;
    *pos = Trajectory{};
    pos->trType = TR_STATIONARY;
    Vec3_Copy(entity->currentOrigin, pos->trBase);
    Trajectory *apos = &entity->state.lerp.apos;
    *apos = Trajectory{};
    apos->trType = TR_LINEAR_STOP;
    Vec3_Copy(entity->currentAngles, apos->trBase);
    float *gun = G_TurretGunAngles(entity);
    gun[0] = gun[1] = gun[2] = 0.0f;

    // The resting pitch is worked out one step later, by this row's think function.
    entity->handler = ENT_HANDLER_TURRET_INIT;
    entity->nextThink = level.time + TURRET_STEP_MSEC;
    entity->takeDamage = 0;
    G_LinkEntity(entity);
}

// A point of the turret's model frame in the world.
static void G_TurretLocalToWorld(const gentity *turret, const Mat33 axis, const float *local, float *out)
{
    // The rows of the axis are forward, left and up, so each local coordinate moves the point
    // along its own row, starting from the turret's origin.
    Vec3_Copy(turret->currentOrigin, out);
    for (int k = 0; k < 3; k++)
        out[k] += local[0] * axis[0][k] + local[1] * axis[1][k] + local[2] * axis[2][k];
}

bool G_TurretTagWorldOrigin(gentity *turret, const char *tag, float *origin)
{
    float local[3];
    // Without the tag the output is left alone.
    if (!G_EntityTagLocalOrigin(turret, tag, local))
        return false;
    Mat33 axis;
    Axis_FromAngles(turret->currentAngles, axis);
    G_TurretLocalToWorld(turret, axis, local, origin);
    return true;
}

// Finds the pitch at which the unmanned gun rests: it tilts the line from tag_aim to tag_butt step
// by step until it meets something, and stores that pitch for G_TurretIdleThink.
void G_TurretFirstThink(gentity *turret)
{
    // Switched before any return, so a turret without the tags still goes on to its idle think.
    turret->handler = ENT_HANDLER_TURRET;
    turret->nextThink = level.time + TURRET_STEP_MSEC;
    TurretRecord *record = G_TurretRecord(turret);
    if (record->dropPitch != -90.0f)
        return;
    float aim[3], butt[3];
    if (!G_EntityTagLocalOrigin(turret, "tag_aim", aim) || !G_EntityTagLocalOrigin(turret, "tag_butt", butt))
        return;
    Mat33 axis;
    Axis_FromAngles(turret->currentAngles, axis);
    float start[3];
    G_TurretLocalToWorld(turret, axis, aim, start);
    float v[3];
    // The arm from the pivot to the butt, in the model's frame; each try turns this arm and leaves
    // the pivot in place.
    Vec3_Subtract(butt, aim, v);
    TraceFilter filter;
    SV_InitTraceFilter(&filter, G_EntityNumber(turret));
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < TURRET_DROP_TRIES; i++)
    {
        // Tries 0, -3, -6 and so on down to -90. Negative pitch raises the front of the gun and
        // lowers what lies behind the pivot.
        const float pitch = -TURRET_DROP_STEP * static_cast<float>(i);
        Mat33 gunAxis;
        const float gunAngles[3] = {pitch, 0.0f, 0.0f};
        Axis_FromAngles(gunAngles, gunAxis);
        float local[3];
        // Turned about the pivot in the model's frame first, and moved to the world by the
        // turret's own axis after that.
        for (int k = 0; k < 3; k++)
            local[k] = aim[k] + v[0] * gunAxis[0][k] + v[1] * gunAxis[1][k] + v[2] * gunAxis[2][k];
        float end[3];
        G_TurretLocalToWorld(turret, axis, local, end);
        TraceResult trace;
        // Both box corners are zero, so this traces a thin line from the pivot to the butt.
        SV_TraceBoxThroughWorld(&trace, start, zero, zero, end, &filter, 0x811, false, nullptr, false);
        if (trace.fraction < 1.0f)
        {
            // The first pitch that touches wins, which is the one nearest to level.
            record->dropPitch = pitch;
            return;
        }
    }
}

void G_TurretIdleThink(gentity *turret)
{
    // Set before the early return below, so a manned turret keeps thinking and takes up idling
    // again once its user leaves.
    turret->nextThink = level.time + TURRET_STEP_MSEC;
    if (turret->tagLink)
        G_FollowTag(turret);
    const gentity *owner = G_EntityHandleTarget(&turret->owner);
    // While a player is mounted, G_RunUsedTurret aims the gun and counts down the loop sound.
    // Going on here would count it down twice.
    if (owner && owner->client)
        return;
    G_TurretLoopSoundFrame(turret);
    turret->state.lerp.eFlags &= ~EF_TURRET_FIRED;
    // An unmanned gun swings back to straight ahead and sinks to its resting pitch.
    G_TurretMoveGunToward(turret, G_TurretRecord(turret)->dropPitch, 0.0f);
}

// Moves pitch and yaw separately by at most one step each, and returns true on the call that lands
// on both targets. From 0 to -35 the pitch goes -10, -20, -30, -35, so the fourth call returns
// true.
bool G_TurretMoveGunToward(gentity *turret, float pitch, float yaw)
{
    float *gun = G_TurretGunAngles(turret);
    bool reached = true;
    const float targets[2] = {pitch, yaw};
    for (int i = 0; i < 2; i++)
    {
        // Wrapped, so the gun takes the shorter way round.
        float d = G_Normalize180(targets[i] - gun[i]);
        if (d > TURRET_GUN_STEP || d < -TURRET_GUN_STEP)
        {
            d = Float_Clamp(d, -TURRET_GUN_STEP, TURRET_GUN_STEP);
            reached = false;
        }
        gun[i] += d;
    }
    return reached;
}

// Tests whether the player stands behind the gun: the flat direction from him to the turret must
// lie within the yaw arc.
bool G_TurretUserWithinArc(gentity *turret, gentity *player)
{
    const TurretRecord *record = G_TurretRecord(turret);
    // The arc need not be symmetric. Limits of -45 and 30 give a half width of 37.5 around a
    // centre 7.5 degrees to the right of the turret's yaw.
    const float half = (std::fabs(record->yawMax) + std::fabs(record->yawMin)) * 0.5f;
    const float centre = G_Normalize180(turret->currentAngles[1] + record->yawMin + half);
    const float radians = centre * static_cast<float>(M_PI / 180.0);
    const float f[3] = {std::cos(radians), std::sin(radians), 0.0f};
    float d[3];
    Vec3_Subtract(turret->currentOrigin, player->currentOrigin, d);
    d[2] = 0.0f;
    Vec3_NormalizeAndLength(d);
    // Rounding can carry the dot product slightly past 1, for which acos would return NaN.
    const float angle = std::acos(Float_Clamp(Vec3_Dot(f, d), -1.0f, 1.0f)) * static_cast<float>(180.0 / M_PI);
    return angle <= half;
}

bool G_TurretAcceptsUser(gentity *turret, gentity *player)
{
    if (turret->active || !G_TurretRecord(turret) || !player->client)
        return false;
    if (!G_TurretUserWithinArc(turret, player))
        return false;
    const PlayerState *ps = &player->client->ps;
    // A player holding a live grenade or standing on nothing is refused.
    return ps->grenadeTimeLeft == 0 && ps->groundEntityNum != ENTITYNUM_NONE;
}

// Turns an arc's size into a signed limit: 45 gives -45 as a minimum and 45 as a maximum. Negative
// sizes and NaN give 0, so the minimum is never above 0 nor the maximum below it, and straight
// ahead stays within the arcs.
float G_TurretArcLimit(float arc, bool minimum)
{
    const float value = minimum ? -arc : arc;
    if (minimum ? !(value <= 0.0f) : !(value >= 0.0f))
        return 0.0f;
    return value;
}

// Turns limits relative to the turret into a middle angle and a half width for the view. A turret
// at 90 with limits -45 and 30 gives base 82.5 and range 37.5, which allows 45 to 120.
void G_TurretViewClamp(float turretAngle, float arcMin, float arcMax, float *base, float *range)
{
    // Half the total arc as it stands: arcs of 180 degrees or more in all
    // keep their middle in front of the gun.
    *range = (arcMax - arcMin) * 0.5f;
    *base = Angle_Wrap360(turretAngle + arcMax - *range);
}

void G_TurretUse(gentity *turret, gentity *user, gentity *)
{
    TurretRecord *record = G_TurretRecord(turret);
    if (!record || !user->client)
        return;
    // A script's "useby" comes here without the use test: a turret already
    // in use keeps its user, and a user already operating something stays
    // with it, so that no player is left locked to a gun he no longer owns.
    if (turret->active || user->active)
        return;
    PlayerState *ps = &user->client->ps;
    // From here on both sides hold the link: the active marks, the owner handle, the view lock and
    // the two otherEntityNum fields. G_TurretDismountUser undoes these together.
    user->active = 1;
    turret->active = 1;
    G_SetEntityHandle(&turret->owner, user);
    user->flags |= FL_OWNS_TURRET;
    ps->viewlocked = 1;
    ps->viewlocked_entNum = G_EntityNumber(turret);
    // Picked up by the user's next frame in G_TurretAimAtUserView.
    record->flags |= TURRET_FLAG_SNAP;
    // The user is moved to the gun while mounted; this is where he is put back when he leaves.
    Vec3_Copy(user->currentOrigin, record->mountOrigin);
    user->state.otherEntityNum = G_EntityNumber(turret);
    turret->state.otherEntityNum = G_EntityNumber(user);
    // 2 is prone, 1 crouched and 0 standing, the same numbers as the weapon's stance. Dismounting
    // reads this to restore the stance.
    record->prevStance = (ps->pm_flags & PMF_PRONE) ? 2 : (ps->pm_flags & PMF_DUCKED) ? 1 : 0;
    // The pose at the gun follows the weapon's stance, not the one the player arrived in.
    if (record->stance == 2)
        ps->eFlags = (ps->eFlags | EF_MOUNTED_PRONE) & ~EF_MOUNTED_CROUCH;
    else if (record->stance == 1)
        ps->eFlags = (ps->eFlags | EF_MOUNTED_CROUCH) & ~EF_MOUNTED_PRONE;
    else
        ps->eFlags |= EF_MOUNTED;
    float *gun = G_TurretGunAngles(turret);
    gun[0] = Float_Clamp(G_Normalize180(ps->viewangles[0] - turret->currentAngles[0]), record->pitchMin,
                         record->pitchMax);
    gun[1] = Float_Clamp(G_Normalize180(ps->viewangles[1] - turret->currentAngles[1]), record->yawMin, record->yawMax);
    gun[2] = 0.0f;
    // Keeps the player's view within the same limits that hold the gun, pitch first and then yaw.
    G_TurretViewClamp(turret->currentAngles[0], record->pitchMin, record->pitchMax, &ps->viewAngleClampBase[0],
                      &ps->viewAngleClampRange[0]);
    G_TurretViewClamp(turret->currentAngles[1], record->yawMin, record->yawMax, &ps->viewAngleClampBase[1],
                      &ps->viewAngleClampRange[1]);
}

void G_RunUsedTurret(gentity *turret)
{
    gentity *user = G_EntityHandleTarget(&turret->owner);
    if (!user || !user->client)
        return;
    // An active value other than 1, leaving play, or last stand ends the use on this frame.
    if (user->active == 1 && user->client->sess.sessionState == SESS_STATE_PLAYING &&
        user->client->ps.pm_type != PM_LASTSTAND)
    {
        // Read before the user's frame, because a shot in it may free the turret and clear its
        // pointer.
        const TurretRecord *record = G_TurretRecord(turret);
        G_TurretUserFrame(user, turret);
        if (G_TurretStillUsedBy(turret, record, user))
            G_TurretLoopSoundFrame(turret);
    }
    else
    {
        G_TurretDismountUser(turret);
    }
}

// One step for a mounted player: aim, place him at the gun, then fire if the waiting time is over
// and the trigger allows it.
void G_TurretUserFrame(gentity *user, gentity *turret)
{
    TurretRecord *record = G_TurretRecord(turret);
    G_TurretAimAtUserView(user, turret, record);
    G_PositionPlayerOnTurret(turret, user);
    PlayerState *ps = &user->client->ps;
    ps->viewlocked = 1;
    turret->state.lerp.eFlags &= ~EF_TURRET_FIRED;
    // The wait runs out in whole steps and the remainder is dropped. With 50 ms steps a fireTime
    // of 120 counts 70, 20, -30, so the next shot comes after 150 ms.
    record->fireTimeLeft -= TURRET_STEP_MSEC;
    if (record->fireTimeLeft > 0)
        return;
    record->fireTimeLeft = 0;
    if ((ps->pm_flags & PMF_FROZEN) || !(user->client->buttons & 0x1))
    {
        record->triggerHeld = 0;
        return;
    }
    const WeaponDef *weapon = G_TurretWeapon(turret);
    // A single-shot weapon fires again after a frame on which the wait was over and the button was
    // up, as that clears triggerHeld.
    if (weapon->fireType == FIRE_TYPE_SINGLE_SHOT && record->triggerHeld)
        return;
    record->triggerHeld = 1;
    record->fireTimeLeft = weapon->fireTime;
    // False means the turret may no longer be this user's, so its state is not touched then.
    if (G_TurretTriggerShot(turret, user, record, weapon))
        turret->state.lerp.eFlags |= EF_TURRET_FIRED;
}

void G_TurretLoopSoundFrame(gentity *turret)
{
    TurretRecord *record = G_TurretRecord(turret);
    // Cleared first, so the sound lasts just as long as the steps below keep setting it.
    turret->state.loopSound = 0;
    if (record->loopSoundTimeLeft <= 0)
        return;
    turret->state.loopSound = record->loopFireSound;
    record->loopSoundTimeLeft -= TURRET_STEP_MSEC;
    // The step that uses up the time replaces the loop with the stop sound. Without a stop sound
    // the loop stays on for this step and the next call clears it.
    if (record->loopSoundTimeLeft <= 0 && record->stopFireSound)
    {
        turret->state.loopSound = 0;
        G_QueueEntityEvent(turret, EV_SOUND_ALIAS, record->stopFireSound);
    }
}

// Undoes G_TurretUse. The turret's half is reset even when the owner is gone, so that it can be
// used again.
void G_TurretDismountUser(gentity *turret)
{
    TurretRecord *record = G_TurretRecord(turret);
    gentity *user = G_EntityHandleTarget(&turret->owner);
    record->loopSoundTimeLeft = 0;
    turret->state.loopSound = 0;
    if (user && user->client)
    {
        PlayerState *ps = &user->client->ps;
        // The old stance needs the movement flags, the view height and an event together. With -1
        // none of the branches runs and the stance is left as it is.
        if (record->prevStance == 2)
        {
            ps->pm_flags = (ps->pm_flags & ~PMF_DUCKED) | PMF_PRONE;
            ps->viewHeightTarget = 11;
            G_QueueEntityEvent(user, EV_STANCE_FORCE_PRONE, 0);
        }
        else if (record->prevStance == 1)
        {
            ps->pm_flags = (ps->pm_flags & ~PMF_PRONE) | PMF_DUCKED;
            ps->viewHeightTarget = 40;
            G_QueueEntityEvent(user, EV_STANCE_FORCE_CROUCH, 0);
        }
        else if (record->prevStance == 0)
        {
            ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
            ps->viewHeightTarget = 60;
            G_QueueEntityEvent(user, EV_STANCE_FORCE_STAND, 0);
        }
        record->prevStance = -1;
        // Back to where he mounted, still facing the way he faces now.
        G_MovePlayerTo(user, record->mountOrigin, user->currentAngles);
        ps->eFlags &= ~EF_MOUNTED;
        ps->viewlocked = 0;
        ps->viewlocked_entNum = ENTITYNUM_NONE;
        user->active = 0;
        user->state.otherEntityNum = 0;
    }
    turret->active = 0;
    G_SetEntityHandle(&turret->owner, nullptr);
    // A mount that ended before its first user frame would otherwise leave the snap pending.
    record->flags &= ~TURRET_FLAG_SNAP;
}

// The entity must still have its record. A mounted player is let go first, since dismounting reads
// the record that is freed below.
void G_ReleaseTurret(gentity *turret)
{
    const gentity *owner = G_EntityHandleTarget(&turret->owner);
    if (owner && owner->client)
        G_TurretDismountUser(turret);
    turret->active = 0;
    // The slot is open to the next G_SpawnTurret from here on, so the entity drops its pointer
    // too.
    G_TurretRecord(turret)->inUse = 0;
    turret->turret = nullptr;
}

void G_ClientLeaveTurret(gentity *player)
{
    // The turret is found by its owner, not by the player state: a user who
    // turned spectator no longer has his own player state in play, and his
    // turret would otherwise stay taken for good.
    if (!(player->flags & FL_OWNS_TURRET))
        return;
    for (int i = 0; i < level.num_entities; ++i)
    {
        gentity *turret = &g_entities[i];
        // The search stops at the first match: G_TurretUse refuses a user who is already active,
        // so a player has one turret at a time.
        if (turret->inUse && G_TurretRecord(turret) && G_EntityHandleTarget(&turret->owner) == player)
        {
            G_TurretDismountUser(turret);
            return;
        }
    }
}

// Picks the variant k of m for a yaw, and how far it lies toward the next one. With m 5, rotateInc
// 10 and tagYaw 12 the position is 1.2 + 2.5 = 3.7, so k is 3 and frac 0.7.
void G_TurretYawVariant(float tagYaw, float rotateInc, int m, int *k, float *frac)
{
    // Weapon loading refuses a turret without a positive step; any other
    // bad value takes the middle variant.
    float f = rotateInc > 0.0f ? tagYaw / rotateInc + static_cast<float>(m) * 0.5f
                               : static_cast<float>(m - 1) * 0.5f;
    // A NaN or infinite yaw must not reach the conversion to int below.
    if (!std::isfinite(f))
        f = static_cast<float>(m - 1) * 0.5f;
    // At the upper end k is m - 1 with frac 0, so no share is left for a variant past the last.
    // This needs m to be at least 1.
    f = Float_Clamp(f, 0.0f, static_cast<float>(m - 1));
    *k = static_cast<int>(f);
    *frac = f - static_cast<float>(*k);
}

// Finds the two children whose heights enclose the target, and the weight of the upper one.
// Heights {30, 20, 10} with target 25 give child 0, previous 1 and weight 0.5.
void G_TurretHeightVariant(const float *rootHeights, int n, float target, int *child, int *previous, float *weight)
{
    *child = 0;
    *previous = -1;
    *weight = 1.0f;
    float zPrev = 0.0f;
    for (int i = 0; i < n; i++)
    {
        // Walks from the last child to the first, which expects the heights to rise in that order.
        const int c = n - 1 - i;
        const float z = rootHeights[c];
        // A target at or below the lowest height takes the last child alone with weight 1. When a
        // previous child exists the target is above its height, so the divisor below is positive.
        if (target <= z)
        {
            *child = c;
            if (i > 0)
            {
                *previous = c + 1;
                *weight = (target - zPrev) / (z - zPrev);
            }
            return;
        }
        // When the target is above all heights the loop ends without a match, and the defaults
        // stand: child 0 alone at full weight.
        zPrev = z;
    }
}
