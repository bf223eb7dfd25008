// Damage and death; see g_combat.h.
#include "server_game/g_vehicle.h"
#include "server_game/g_combat.h"

#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "server_game/g_client.h"
#include "server_game/g_cmds.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_weapon_fire.h"

#include "database/typedfile.h"
#include "player/bg_weapons.h"
#include "player/pm_local.h"
#include "player/pm_public.h"
#include "script/scr_builtins.h"
#include "universal/com_string.h"
#include "universal/com_error.h"
#include "universal/com_fieldparse.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Indexed by the MOD_ values, so the order here has to follow that enum. G_MeansOfDeathForText
// passes every entry to strcmp; a MOD_COUNT raised without a new name would leave a null pointer
// at the end for it to read.
const char *const s_meansOfDeathNames[MOD_COUNT] = {
    "MOD_UNKNOWN",    "MOD_PISTOL_BULLET", "MOD_RIFLE_BULLET", "MOD_GRENADE",   "MOD_GRENADE_SPLASH",
    "MOD_PROJECTILE", "MOD_PROJECTILE_SPLASH", "MOD_MELEE",    "MOD_HEAD_SHOT", "MOD_CRUSH",
    "MOD_TELEFRAG",   "MOD_FALLING",       "MOD_SUICIDE",      "MOD_TRIGGER_HURT", "MOD_EXPLOSIVE",
    "MOD_IMPACT"};

// Indexed by the HITLOC_ values. The same words are the keys of the damage table file and the
// texts interned for scripts, so renaming one changes what the file and the scripts have to say.
const char *const s_hitLocationNames[HITLOC_COUNT] = {
    "none",           "helmet",          "head",           "neck",           "torso_upper",
    "torso_lower",    "right_arm_upper", "left_arm_upper", "right_arm_lower", "left_arm_lower",
    "right_hand",     "left_hand",       "right_leg_upper", "left_leg_upper", "right_leg_lower",
    "left_leg_lower", "right_foot",      "left_foot",      "gun"};

// Damage factor by hit location. The array is zero until G_LoadHitLocationDamageTable has run, and
// a factor of zero reduces a player's non-melee hit to the minimum of 1 in G_DamagePlayer.
float s_hitLocationDamage[HITLOC_COUNT];
// Interned forms of the names above, 0 where none is held. G_LoadHitLocationDamageTable fills them
// and G_ReleaseHitLocationStrings gives them back.
ScrStringId s_hitLocationStrings[HITLOC_COUNT];
GameDamageEventHook s_damageHook;
bool s_playerIgnoreRadiusDamage;

constexpr int RADIUS_DAMAGE_CONTENTS = 0x802011;
constexpr int FLASHBANG_CONTENTS = 0x801;
// The square root of two, rounded: a query box reaches this many radii from the centre along each
// axis.
constexpr float RADIUS_BOX_SCALE = 1.4142135f;
// Room around a blast's box for the exposure points of the entities at its
// edge when the blockers of the whole blast are gathered at once.
constexpr float EXPOSURE_GATHER_MARGIN = 32.0f;

constexpr int PMF_VEHICLE = 0x100000;
constexpr int EF_TURRET_MASK = 0x300;
constexpr int WEAPFLAG_OFFHAND = 0x2;
constexpr int OTHERFLAG_NO_DEATH = 0x2;
constexpr int DEAD_BOX_TOP = 30;

gentity *EntityOrNull(int number)
{
    return number >= 0 && number < MAX_GENTITIES ? &g_entities[number] : nullptr;
}

int NumberOrUndefined(const gentity *entity)
{
    return entity ? G_EntityNumber(entity) : -1;
}

// Scripts run inside notifies and callbacks and may free or reuse entities
// the caller still holds; the pair recognises the same occupant afterwards.
// (The world entity is never in use and never freed.)
struct EntityWatch
{
    // The entity pointer with the state it had when watched. The pointer alone can't tell a new
    // occupant, because slots of g_entities are reused in place.
    gentity *entity;
    int reuseCount;
    bool inUse;
};

EntityWatch Watch(gentity *entity)
{
    // A null entity gives a watch that StillThere answers with null, so optional attackers and
    // inflictors need no check of their own.
    return {entity, entity ? entity->reuseCount : 0, entity && entity->inUse};
}

// The watched entity if it is still the same occupant, else null.
gentity *StillThere(const EntityWatch &watch)
{
    // An entity watched with reuseCount 4 and found at 5 has been replaced, even if the slot is in
    // use again. The inUse test applies only when it was set at the time of watching, which lets
    // the world entity through.
    if (!watch.entity || (watch.inUse && !watch.entity->inUse) || watch.entity->reuseCount != watch.reuseCount)
        return nullptr;
    return watch.entity;
}

void FillEventVectors(GameDamageEvent *event, const float *direction, const float *point)
{
    // The flags tell a missing vector from a zero one. The event arrives zeroed from DamageEvent,
    // so a vector that was not given stays at zero.
    event->hasDirection = direction != nullptr;
    event->hasPoint = point != nullptr;
    if (direction)
        Vec3_Copy(direction, event->direction);
    if (point)
        Vec3_Copy(point, event->point);
}

// A test hook sees the event in place of the scripts.
void RaiseDamageEvent(const GameDamageEvent &event)
{
    if (s_damageHook)
        s_damageHook(&event);
    else
        G_ScriptDamageEvent(event);
}

// The fields every damage event carries.
GameDamageEvent DamageEvent(GameDamageEventKind kind, gentity *target, gentity *inflictor, gentity *attacker,
                            int damage, int meansOfDeath, int weapon, int hitLocation, int timeOffset,
                            const float *direction, const float *point)
{
    // Zeroing first matters: flags, attachmentIndex, partName and deathAnimDuration aren't set
    // here, and callers fill in those they need before raising the event. The target must not be
    // null, while a null inflictor or attacker is recorded as -1.
    GameDamageEvent event{};
    event.kind = kind;
    event.entity = G_EntityNumber(target);
    event.inflictor = NumberOrUndefined(inflictor);
    event.attacker = NumberOrUndefined(attacker);
    event.damage = damage;
    event.meansOfDeath = meansOfDeath;
    event.weapon = weapon;
    event.hitLocation = hitLocation;
    event.timeOffset = timeOffset;
    FillEventVectors(&event, direction, point);
    return event;
}

bool HitLocationTypeCallback(void *, const char *, int)
{
    return false;
}
} // namespace

const char *G_MeansOfDeathName(int meansOfDeath)
{
    if (meansOfDeath < 0 || meansOfDeath >= MOD_COUNT)
        return "badMOD";
    return s_meansOfDeathNames[meansOfDeath];
}

int G_MeansOfDeathForText(const char *name)
{
    // The match is exact and case-sensitive; a text that names no means of death gives -1, which
    // G_MeansOfDeathForName turns into a script error.
    for (int i = 0; i < MOD_COUNT; ++i)
    {
        if (!std::strcmp(name, s_meansOfDeathNames[i]))
            return i;
    }
    return -1;
}

const char *G_HitLocationName(int hitLocation)
{
    if (hitLocation < 0 || hitLocation >= HITLOC_COUNT)
        return "none";
    return s_hitLocationNames[hitLocation];
}

ScrStringId G_HitLocationScriptString(int hitLocation)
{
    if (hitLocation < 0 || hitLocation >= HITLOC_COUNT)
        return 0;
    return s_hitLocationStrings[hitLocation];
}

void G_SetDamageEventHook(GameDamageEventHook hook)
{
    s_damageHook = hook;
}

void G_SetPlayerIgnoreRadiusDamage(bool ignore)
{
    s_playerIgnoreRadiusDamage = ignore;
}

// ---------------------------------------------------------------------------
// The hit-location damage table

void G_LoadHitLocationDamageTable()
{
    static const char *const fileName = "info/mp_lochit_dmgtable";
    static const char *const label = "hitloc damage table";

    // One row per location, describing a plain float array: the offset is the index times the size
    // of a float, so "head" at index 2 lies at byte 8.
    FieldParseRow rows[HITLOC_COUNT];
    for (int i = 0; i < HITLOC_COUNT; ++i)
    {
        s_hitLocationStrings[i] = Scr_InternText(s_hitLocationNames[i]);
        s_hitLocationDamage[i] = 1.0f;
        rows[i] = {s_hitLocationNames[i], static_cast<int>(i * sizeof(float)), FIELD_TYPE_FLOAT};
    }
    // Without a word from the file, a hit on the gun scales to nothing while the other locations
    // count in full.
    s_hitLocationDamage[HITLOC_GUN] = 0.0f;

    char buffer[TYPED_TEXT_BUFFER_SIZE];
    // Refuses a missing file, a wrong type word, a long file and a text with a
    // double quote or a semicolon ("File [%s] is not a valid %s").
    const char *text = Com_LoadTypedTextFile(fileName, label, "LOCDMGTABLE", buffer);
    // Parsing works on a copy that starts from the defaults. A location the file leaves out keeps
    // its default, and the live table takes the file's values only once the whole text has parsed.
    float parsed[HITLOC_COUNT];
    std::memcpy(parsed, s_hitLocationDamage, sizeof(parsed));
    if (!Info_ParseFieldTable(parsed, rows, HITLOC_COUNT, text, 0, HitLocationTypeCallback, nullptr))
        Com_Error(ERR_DROP, "Error parsing hitloc damage table %s\n", fileName);
    std::memcpy(s_hitLocationDamage, parsed, sizeof(parsed));
}

void G_ReleaseHitLocationStrings()
{
    for (ScrStringId &id : s_hitLocationStrings)
    {
        // Clearing the id after the release makes a second call harmless and lets
        // G_HitLocationScriptString answer 0 until the next load.
        if (id)
            Scr_ReleaseString(id);
        id = 0;
    }
}

float G_HitLocationDamageScale(int weapon, int hitLocation)
{
    if (hitLocation < 0 || hitLocation >= HITLOC_COUNT)
        hitLocation = HITLOC_NONE;
    // Weapon numbers run from 1 to BG_GetNumWeapons() inclusive, with 0 for no weapon. A bullet
    // weapon that isn't a turret brings its own multipliers; the rest, turrets included, use the
    // shared table.
    if (weapon > 0 && weapon <= BG_GetNumWeapons())
    {
        const WeaponDef *def = BG_GetWeaponDef(weapon);
        if (def && def->weaponType == WEAPTYPE_BULLET && def->weaponClass != WEAPCLASS_TURRET)
            return def->locationDamageMultipliers[hitLocation];
    }
    return s_hitLocationDamage[hitLocation];
}

int G_GetInflictorWeapon(gentity *entity)
{
    // Anything but a player carries its weapon in its entity state. For a player the answer
    // depends on what he is using at this moment, so it has to be asked when the hit happens and
    // not later.
    if (!entity->client)
        return entity->state.weapon;
    const PlayerState *ps = &entity->client->ps;
    // A player on a turret or in a vehicle does harm with that entity's weapon, not the one in his
    // hands. The locked entity number is range-checked, and a number outside the entity array
    // gives weapon 0.
    if ((ps->eFlags & EF_TURRET_MASK) || (ps->pm_flags & PMF_VEHICLE))
    {
        gentity *locked = EntityOrNull(ps->viewlocked_entNum);
        return locked ? locked->state.weapon : 0;
    }
    return (ps->weapFlags & WEAPFLAG_OFFHAND) ? ps->offHandIndex : ps->weapon;
}

float G_EntityDistanceSquaredToPoint(const gentity *entity, const float *point)
{
    // Ordinary entities are measured from their origin, brush models from the nearest point of
    // their bounds. On an axis where the box spans 0 to 10, a point at 13 adds 3 squared, and a
    // point at 5 adds nothing; a point inside the box is at distance 0.
    if (!entity->isBrushModel)
        return Vec3_SquaredDistance(entity->currentOrigin, point);
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        float d = 0.0f;
        if (point[axis] < entity->absmin[axis])
            d = entity->absmin[axis] - point[axis];
        else if (point[axis] > entity->absmax[axis])
            d = point[axis] - entity->absmax[axis];
        sum += d * d;
    }
    return sum;
}

float G_EntityDistanceToPoint(const gentity *entity, const float *point)
{
    return std::sqrt(G_EntityDistanceSquaredToPoint(entity, point));
}

// ---------------------------------------------------------------------------
// The damage entry

namespace
{
void G_DamagePlayer(gentity *target, gentity *inflictor, gentity *attacker, const float *direction,
                    const float *point, int damage, int flags, int meansOfDeath, int weapon, int hitLocation,
                    int timeOffset)
{
    GameClient *client = target->client;
    // Hits that must leave no trace stop here, before any script hears of them: no damage, a
    // player flying by noclip or ufo, one not fully connected, or one already dead.
    if (!target->takeDamage || damage <= 0 || client->noclip || client->ufo ||
        client->sess.connected != CON_CONNECTED || client->ps.pm_type >= PM_DEAD)
        return;
    // -1 asks for the weapon to be worked out, from the inflictor first and then the attacker.
    // Both can still be null here, since G_ApplyDamage branches off for players before it puts the
    // world in their place.
    if (weapon == -1)
    {
        if (inflictor)
            weapon = G_GetInflictorWeapon(inflictor);
        else if (attacker)
            weapon = G_GetInflictorWeapon(attacker);
        else
            weapon = 0;
    }
    // Melee skips the location factor. For other hits a factor of 0 still leaves 1 point: 30
    // damage on the gun at factor 0.0 becomes 0 and is raised to 1, so the hit is still reported.
    if (meansOfDeath != MOD_MELEE)
    {
        // Scaled in single precision; the conversion saturates, since damage
        // from scripts can lie beyond the int range.
        damage = Double_ToIntSaturated(static_cast<float>(damage) * G_HitLocationDamageScale(weapon, hitLocation));
        if (damage <= 0)
            damage = 1;
    }

    // With a script callback or a test hook in place, this function changes no health. It only
    // raises the event, and what becomes of the hit is up to the receiver.
    if (!s_damageHook && !GScr_CallbackHandle(GCB_PLAYER_DAMAGE))
    {
        // No game-type script to decide: the hit counts in full.
        G_FinishPlayerDamage(target, inflictor, attacker, damage, flags, meansOfDeath, weapon, point, direction,
                             hitLocation, timeOffset);
        return;
    }
    GameDamageEvent event = DamageEvent(GDE_PLAYER_DAMAGE, target, inflictor, attacker, damage, meansOfDeath, weapon,
                                        hitLocation, timeOffset, direction, point);
    event.flags = flags;
    RaiseDamageEvent(event);
}
} // namespace

// Script damage reaches the int's range and health may already be at or
// below 0 (last stand): differences are taken wide, health held to the range.
// A demigod never loses his last point, and damage never heals.
static int G_DemigodSparedDamage(const gentity *target, int damage)
{
    // With health 10 and damage 50 the result is 9, which leaves 1. At health 1 or below the
    // result is 0, because a negative difference would raise the health when subtracted.
    if ((target->flags & FL_DEMI_GODMODE) && static_cast<long long>(target->health) - damage <= 0)
        return target->health > 1 ? target->health - 1 : 0;
    return damage;
}

static void G_LowerHealth(gentity *target, int damage)
{
    // The difference is taken in 64 bits and held at the lowest int, so a huge hit on an already
    // negative health can't wrap round to a positive one.
    target->health = static_cast<int>(std::max<long long>(static_cast<long long>(target->health) - damage, INT32_MIN));
}

void G_ApplyDamage(gentity *target, gentity *inflictor, gentity *attacker, const float *direction,
                   const float *point, int damage, int flags, int meansOfDeath, int weapon, int hitLocation,
                   int timeOffset, int attachmentIndex, ScrStringId partName)
{
    // Players take a path of their own, with the location factor and the script's decision. The
    // attachment index and part name aren't carried along it.
    if (target->client)
    {
        G_DamagePlayer(target, inflictor, attacker, direction, point, damage, flags, meansOfDeath, weapon,
                       hitLocation, timeOffset);
        return;
    }
    if (!target->takeDamage)
        return;
    // From here on both pointers are valid, with the world standing for whoever is missing. The
    // weapon lookup below reads the inflictor without a check and relies on this.
    if (!inflictor)
        inflictor = &g_entities[ENTITYNUM_WORLD];
    if (!attacker)
        attacker = &g_entities[ENTITYNUM_WORLD];
    if (weapon == -1)
        weapon = G_GetInflictorWeapon(inflictor);
    if (target->vehicle && G_VehicleImmuneToDamage(target, meansOfDeath, flags, weapon))
        return;

    // Triggers and crushing movers hand no direction: it is the zero vector.
    float dir[3] = {0.0f, 0.0f, 0.0f};
    if (direction)
    {
        Vec3_Copy(direction, dir);
        Vec3_NormalizeAndLength(dir);
    }

    if (target->flags & FL_GODMODE)
        return;
    // Other entities lose at least 1 point even for a damage of 0 or less, where a player's hit
    // would be dropped. The demigod rule has to come after this, or its 0 would be raised to 1
    // again and take the last point.
    if (damage < 1)
        damage = 1;
    damage = G_DemigodSparedDamage(target, damage);
    if (g_debugDamage && g_debugDamage->current.enabled)
        Com_PrintChannel(CON_CHANNEL_SERVER, "target:%i health:%i damage:%i\n", G_EntityNumber(target),
                         target->health, damage);
    // Health goes down before the event is raised, so scripts woken by the damage notify see the
    // new value.
    G_LowerHealth(target, damage);

    // The watches must be taken before the event is raised. Taken afterwards, they would record a
    // new occupant of the slot as the right one.
    const EntityWatch self = Watch(target);
    const EntityWatch by = Watch(attacker);
    const EntityWatch through = Watch(inflictor);
    GameDamageEvent event = DamageEvent(GDE_NOTIFY_DAMAGE, target, inflictor, attacker, damage, meansOfDeath, weapon,
                                        hitLocation, timeOffset, dir, point);
    event.flags = flags;
    event.attachmentIndex = attachmentIndex;
    event.partName = partName;
    RaiseDamageEvent(event);

    // The notify ran scripts: go on only with entities still the same.
    target = StillThere(self);
    if (!target)
        return;
    attacker = StillThere(by);
    inflictor = StillThere(through);
    // A handler number outside the table falls back to row 0 instead of reading past the end.
    const EntityHandlerRow &row = entityHandlers[target->handler < ENT_HANDLER_COUNT ? target->handler : 0];
    // Health is read again after the notify. A script that healed the target there turns a fatal
    // hit into a painful one, and one that lowered it further can make the hit fatal.
    if (target->health > 0)
    {
        if (row.pain)
            row.pain(target, attacker, damage, point, meansOfDeath, dir, hitLocation, weapon);
        return;
    }
    if (target->health < -999)
        target->health = -999;
    Scr_NotifyEntityNamed(G_EntityNumber(target), "death", attacker ? G_EntityNumber(attacker) : SCR_NOTIFY_NO_ENTITY,
                          nullptr, nullptr);
    // Checked against the same watches as before: the "death" notify ran scripts too, and an
    // entity they freed must not reach its die handler.
    target = StillThere(self);
    if (!target)
        return;
    attacker = StillThere(by);
    inflictor = StillThere(through);
    // The row is looked up a second time because a script may have given the entity another
    // handler during the notify.
    const EntityHandlerRow &after = entityHandlers[target->handler < ENT_HANDLER_COUNT ? target->handler : 0];
    if (after.die)
        after.die(target, inflictor, attacker, damage, meansOfDeath, weapon, dir, hitLocation, timeOffset);
}

namespace
{
constexpr int FL_NO_KNOCKBACK = 0x8;
constexpr int DFLAGS_NO_KNOCKBACK = 0x4;
constexpr int PMF_PRONE = 0x1;
constexpr int PMF_DUCKED = 0x2;
constexpr int PMF_TIME_KNOCKBACK = 0x100;
constexpr int KNOCKBACK_MAX = 60;
constexpr int LAST_STAND_GRACE_MSEC = 500;
constexpr int PERK_PISTOL_DEATH_BIT = 1 << 7;
constexpr int SURF_TYPE_FLESH = 7;
constexpr int BLOOD_FLAG_HEAD = 1;
constexpr int BLOOD_FLAG_FATAL = 2;

void ApplyKnockback(gentity *target, int damage, const float *dir)
{
    PlayerState *ps = &target->client->ps;
    // The stance decides how much of the damage becomes push. 100 damage gives 30 standing, 15
    // ducked and 2 prone.
    const float scale = (ps->pm_flags & PMF_PRONE) ? 0.02f : ((ps->pm_flags & PMF_DUCKED) ? 0.15f : 0.3f);
    // The fraction is cut off, so a small hit may not push at all: 40 damage on a prone player is
    // 0.8 and becomes 0. From 200 damage upwards a standing player is held at the limit of 60.
    int knockback = static_cast<int>(static_cast<float>(damage) * scale);
    if (knockback > KNOCKBACK_MAX)
        knockback = KNOCKBACK_MAX;
    if (!knockback || (ps->eFlags & EF_TURRET_MASK))
        return;
    // With g_knockback at 1000, a knockback of 30 adds 1000 * 30 / 250 = 120 units per second
    // along the direction. A zero direction adds no speed, though the timer below may still start.
    const float strength = (g_knockback ? g_knockback->current.value : 1000.0f) * static_cast<float>(knockback) / 250.0f;
    Vec3_MultiplyAdd(ps->velocity, strength, dir, ps->velocity);
    // A movement timer already running keeps its time and its meaning; the push itself has been
    // added above in either case.
    if (ps->pm_time)
        return;
    // Twice the knockback in milliseconds, but no less than 50: a knockback of 30 gives 60, and
    // one of 10 gives 50.
    int time = knockback * 2;
    time = time < 50 ? 50 : (time > 200 ? 200 : time);
    ps->pm_time = time;
    ps->pm_flags |= PMF_TIME_KNOCKBACK;
}

// The impact others see and the flesh hit the victim sees; the first is
// returned for the fatal mark.
gentity *SpawnBloodEvents(gentity *target, gentity *attacker, int weapon, const float *point, const float *dir,
                          int hitLocation)
{
    const int victim = G_EntityNumber(target);
    gentity *impact = G_SpawnEventEntity(point, EV_BULLET_HIT);
    impact->state.weapon = weapon;
    impact->state.eventParm = Vec3_NearestDirIndex(dir);
    impact->state.surfType = SURF_TYPE_FLESH;
    impact->state.otherEntityNum = G_EntityNumber(attacker);
    impact->state.un1.value = hitLocation == HITLOC_HEAD ? BLOOD_FLAG_HEAD : 0;
    // A set bit hides the event from that client. The mask is an array of 32-bit words, so client
    // 37 has bit 5 of word 1. The victim is left out here because he gets the flesh event instead.
    impact->clientMask[victim >> 5] |= 1u << (victim & 31);

    const bool large = BG_GetWeaponDef(weapon)->rifleBullet != 0;
    gentity *flesh = G_SpawnEventEntity(point, large ? EV_BULLET_HIT_CLIENT_LARGE : EV_BULLET_HIT_CLIENT_SMALL);
    flesh->state.weapon = weapon;
    flesh->state.surfType = SURF_TYPE_FLESH;
    flesh->state.otherEntityNum = G_EntityNumber(attacker);
    flesh->state.clientNum = victim;
    // The reverse of the impact's mask: both words are filled, which hides the event from 64
    // clients, and then the victim's bit alone is cleared.
    flesh->clientMask[0] = flesh->clientMask[1] = 0xFFFFFFFFu;
    flesh->clientMask[victim >> 5] &= ~(1u << (victim & 31));
    return impact;
}

int FlinchForYaw(float yaw)
{
    // Expects a yaw from 0 up to 360. The quarters are centred on 0, 90, 180 and 270 degrees, each
    // taking its lower edge, and what is left, below 45 or from 315 on, gives 0.
    if (yaw >= 45.0f && yaw < 135.0f)
        return 2;
    if (yaw >= 135.0f && yaw < 225.0f)
        return 1;
    if (yaw >= 225.0f && yaw < 315.0f)
        return 3;
    return 0;
}
} // namespace

int G_FlinchYawAnim(const float *direction, float viewYaw)
{
    if (!direction)
        return 0;
    // The view yaw is cut to whole degrees before it is subtracted. A hit along yaw 100 on a
    // player looking along 10.7 gives 100 - 10 = 90, which is flinch 2.
    const float view = static_cast<float>(static_cast<int>(Angle_Wrap360(viewYaw)));
    return FlinchForYaw(Angle_Wrap360(Vec3_YawDegrees(direction) - view));
}

void G_FinishPlayerDamage(gentity *target, gentity *inflictor, gentity *attacker, int damage, int dflags,
                          int meansOfDeath, int weapon, const float *point, const float *direction, int hitLocation,
                          int timeOffset)
{
    GameClient *client = target->client;
    if (!client)
        return;
    // During the short grace after entering last stand, further hits do nothing, so the rest of
    // the burst that brought the player down doesn't finish him at once.
    if (client->lastStand && level.time < client->lastStandEndTime)
        return;
    if (damage < 1)
        return;
    if (!inflictor)
        inflictor = &g_entities[ENTITYNUM_WORLD];
    if (!attacker)
        attacker = &g_entities[ENTITYNUM_WORLD];
    PlayerState *ps = &client->ps;

    float dir[3] = {0.0f, 0.0f, 0.0f};
    if (direction)
    {
        Vec3_Copy(direction, dir);
        Vec3_NormalizeAndLength(dir);
    }
    // Knockback comes before the god mode test: a player who can't be hurt is still pushed, unless
    // the entity or the hit forbids it.
    if (!(target->flags & FL_NO_KNOCKBACK) && !(dflags & DFLAGS_NO_KNOCKBACK))
        ApplyKnockback(target, damage, dir);
    if (target->flags & FL_GODMODE)
        return;

    // Stays null for hits that aren't bullets. It is remembered because whether the hit is fatal
    // is known only after the scripts have run.
    gentity *firstBlood = nullptr;
    if (BG_GetWeaponDef(weapon)->weaponType == WEAPTYPE_BULLET &&
        (meansOfDeath == MOD_PISTOL_BULLET || meansOfDeath == MOD_RIFLE_BULLET || meansOfDeath == MOD_HEAD_SHOT))
        firstBlood = SpawnBloodEvents(target, attacker, weapon, point ? point : target->currentOrigin, dir, hitLocation);

    // Script damage is unbounded: the frame's total saturates.
    client->damageBlood = damage > INT32_MAX - client->damageBlood ? INT32_MAX : client->damageBlood + damage;
    // A hit without a direction is shown as coming from the world, with the player's own position
    // kept as a harmless value for damageFrom.
    if (direction)
    {
        Vec3_Copy(dir, client->damageFrom);
        client->damageFromWorld = 0;
    }
    else
    {
        Vec3_Copy(target->currentOrigin, client->damageFrom);
        client->damageFromWorld = 1;
    }
    // The blood total above keeps the full damage. From here on, the timer, the health and the
    // event work with what a demigod really loses, which may be 0.
    damage = G_DemigodSparedDamage(target, damage);

    const float perPoint = bgDvars.player_dmgtimer_timePerPoint->current.value;
    const int maxTime = Double_ToIntSaturated(bgDvars.player_dmgtimer_maxTime->current.value);
    // Each hit adds its time to what is still running, up to the maximum. With 10 per point and a
    // maximum of 750, a hit of 50 gives 500 and a second one right after gives 750, not 1000. The
    // sum is 64-bit so that it can't overflow before the cap.
    long long timer = ps->damageTimer + static_cast<long long>(Double_ToIntSaturated(perPoint * static_cast<float>(damage)));
    if (timer > maxTime)
        timer = maxTime;
    ps->damageTimer = static_cast<int>(timer);
    ps->damageDuration = ps->damageTimer;
    ps->flinchYawAnim = G_FlinchYawAnim(direction ? dir : nullptr, ps->viewangles[1]);

    G_LowerHealth(target, damage);
    // Taken before the event, like the watches. The entity slot of a player stays the same through
    // a respawn, so the watch alone wouldn't notice one.
    const int spawnTime = client->spawnTime;
    // A respawn within the same frame keeps the spawn time; the spawn count
    // (stat 4) tells it.
    const int spawnCount = ps->stats[4];
    const int sessionState = client->sess.sessionState;
    const EntityWatch self = Watch(target);
    const EntityWatch by = Watch(attacker);
    const EntityWatch through = Watch(inflictor);
    GameDamageEvent event = DamageEvent(GDE_NOTIFY_DAMAGE, target, inflictor, attacker, damage, meansOfDeath, weapon,
                                        hitLocation, timeOffset, direction ? dir : nullptr, point);
    event.flags = dflags;
    RaiseDamageEvent(event);

    // The notify ran scripts: a respawn, a death or a team change there has
    // made this hit stale.
    target = StillThere(self);
    // The client comparison comes early so that the checks through ps and client speak of this
    // same player. Going on after a respawn would charge the new life with the old hit.
    if (!target || target->client != client || ps->pm_type >= PM_DEAD || client->spawnTime != spawnTime ||
        ps->stats[4] != spawnCount || client->sess.sessionState != sessionState)
        return;
    attacker = StillThere(by);
    inflictor = StillThere(through);
    const EntityHandlerRow &row = entityHandlers[target->handler < ENT_HANDLER_COUNT ? target->handler : 0];
    if (!row.die)
        Com_PrintChannel(CON_CHANNEL_ERROR, "No die handler for player entity type %i\n", target->handler);

    if (target->health <= 0)
    {
        // The first fatal hit on a player with this perk starts last stand instead of death.
        // Health stays at or below zero and the die handler isn't called; a later hit, once the
        // grace is over, finds lastStand set and takes the other branch.
        if (!client->lastStand && (ps->perks & PERK_PISTOL_DEATH_BIT))
        {
            client->lastStand = 1;
            client->lastStandEndTime = level.time + LAST_STAND_GRACE_MSEC;
            GameDamageEvent stand = DamageEvent(GDE_PLAYER_LAST_STAND, target, inflictor, attacker, damage,
                                                meansOfDeath, weapon, hitLocation, timeOffset, dir, nullptr);
            RaiseDamageEvent(stand);
        }
        else
        {
            // Scripts ran after the event entity was spawned, so it may have been freed meanwhile;
            // it is marked only while still in use.
            if (firstBlood && firstBlood->inUse)
                firstBlood->state.un1.value |= BLOOD_FLAG_FATAL;
            // The die handler is never handed a health of exactly 0: that becomes -999, which is
            // also the floor for very large hits.
            if (target->health == 0 || target->health < -999)
                target->health = -999;
            if (row.die)
                row.die(target, inflictor, attacker, damage, meansOfDeath, weapon, direction ? dir : nullptr,
                        hitLocation, timeOffset);
            if (!StillThere(self))
                return;
        }
    }
    else if (row.pain)
    {
        row.pain(target, attacker, damage, point, meansOfDeath, dir, hitLocation, weapon);
    }
    // The copy of the health in the player state follows the entity's here, after the handlers, so
    // that it shows what they left behind.
    target->client->ps.stats[0] = target->health;
}

// ---------------------------------------------------------------------------
// Player death

// The integer part of a yaw in degrees. A yaw past the int's range (a typed
// or scripted angle can be any finite number) is first brought within one
// turn, the same direction; what is not finite gives 0.
static int G_YawDegreesStat(float yaw)
{
    if (std::fabs(yaw) >= 2147483648.0f)
        yaw = std::fmod(yaw, 360.0f);
    return Double_ToIntSaturated(yaw);
}

void G_SetDeadViewYaw(gentity *attacker, gentity *inflictor, gentity *self)
{
    PlayerState *ps = &self->client->ps;
    const gentity *source = nullptr;
    // The attacker counts before the inflictor, and the player himself counts as neither. After a
    // suicide by grenade the view therefore turns to the grenade, if that is a separate entity.
    if (attacker && attacker != self)
        source = attacker;
    else if (inflictor && inflictor != self)
        source = inflictor;
    // Nobody to look at: the yaw the body already has is kept.
    if (!source)
    {
        ps->stats[1] = G_YawDegreesStat(self->state.lerp.apos.trBase[1]);
        return;
    }
    float dir[3];
    Vec3_Subtract(source->currentOrigin, self->currentOrigin, dir);
    ps->stats[1] = static_cast<int>(Vec3_YawDegrees(dir));
}

void G_HandlePlayerDeath(gentity *self, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath,
                         int weapon, const float *direction, int hitLocation, int timeOffset)
{
    GameClient *client = self->client;
    if (!client || !G_EntityHasModelInstance(self))
        return;
    PlayerState *ps = &client->ps;
    // Only these movement types can die here. The test comes before any side effect, so a refused
    // death drops no grenade and sends no notify.
    if ((ps->pm_type != 0 && ps->pm_type != 1 && ps->pm_type != 6) || (ps->otherFlags & OTHERFLAG_NO_DEATH))
        return;
    // A kill by a mounted gun is credited to the player using it. The swap comes before the
    // watches and the notify, so scripts and the killed event name him and not the gun. Without a
    // user the gun stays the attacker.
    if (attacker && attacker->state.eType == ET_MG42)
    {
        gentity *user = G_EntityHandleTarget(&attacker->owner);
        if (user)
            attacker = user;
    }
    G_DropLiveGrenadesOnDeath(self, meansOfDeath);
    if (!self->inUse || !self->client)
        return;

    const EntityWatch self_ = Watch(self);
    const EntityWatch by = Watch(attacker);
    const EntityWatch through = Watch(inflictor);
    Scr_NotifyEntityNamed(G_EntityNumber(self), "death", attacker ? G_EntityNumber(attacker) : SCR_NOTIFY_NO_ENTITY,
                          nullptr, nullptr);
    self = StillThere(self_);
    if (!self || self->client != client)
        return;
    attacker = StillThere(by);
    inflictor = StillThere(through);

    // The type changes after the "death" notify, so its scripts still find the living movement
    // type, and before the killed event, whose scripts find a dead one. From here G_DamagePlayer
    // refuses further hits.
    ps->pm_type = ps->pm_type == 1 ? PM_DEAD_FROZEN : PM_DEAD;
    // The length of the death animation is kept for the killed event, so scripts learn how long it
    // plays.
    const int deathAnimDuration = BG_TriggerAnimEvent(1, ps, true);
    ps->stats[0] = 0;

    GameDamageEvent event = DamageEvent(GDE_PLAYER_KILLED, self, inflictor, attacker, damage, meansOfDeath, weapon,
                                        hitLocation, timeOffset, direction, nullptr);
    event.deathAnimDuration = deathAnimDuration;
    RaiseDamageEvent(event);
    self = StillThere(self_);
    if (!self || self->client != client)
        return;
    attacker = StillThere(by);
    inflictor = StillThere(through);

    const int number = G_EntityNumber(self);
    // Spectators who follow the dead player are sent the scoreboard. The loop visits the whole
    // client array, since nothing here lists a player's followers.
    for (int i = 0; i < MAX_GAME_CLIENTS; ++i)
    {
        GameClient *watcher = &g_clients[i];
        if (watcher->sess.connected == CON_CONNECTED && watcher->sess.sessionState == SESS_STATE_SPECTATOR &&
            watcher->sess.followClient == number)
            G_SendScoreboardMessage(&g_entities[i]);
    }

    // The roll is cleared before the angles are copied to the view below, so the dead player's
    // view is level.
    self->currentAngles[2] = 0.0f;
    self->takeDamage = 1;
    self->contents = CONTENTS_CORPSE_BODY;
    G_SetDeadViewYaw(attacker, inflictor, self);
    Vec3_Copy(self->currentAngles, ps->viewangles);
    self->state.loopSound = 0;
    // The entity is taken out of the world before its box changes and put back afterwards, so that
    // it is linked under its new bounds and not the standing ones.
    G_UnlinkEntity(self);
    self->maxs[2] = DEAD_BOX_TOP;
    G_LinkEntity(self);
    self->health = 0;
    // From now on the dead client's row of the handler table applies, so pain and die no longer
    // lead to the handlers of a living player.
    self->handler = ENT_HANDLER_CLIENT_DEAD;
}

// ---------------------------------------------------------------------------
// Radius damage, exposure and flash grenades

namespace
{
// A horizontal unit vector across the direction; straight above or below
// there is none, so any fixed one serves.
void HorizontalSide(float x, float y, float *side)
{
    // The direction turned by 90 degrees and scaled to length 1: (3, 4) gives (-0.8, 0.6). Below
    // the limit the division would blow up or divide by zero.
    const float length = std::sqrt(x * x + y * y);
    if (length < 1e-4f)
    {
        Vec3_Set(side, 1.0f, 0.0f, 0.0f);
        return;
    }
    Vec3_Set(side, -y / length, x / length, 0.0f);
}

bool ExposurePointClear(const SightBlockers *blockers, int ignore, const float *origin, const float *point,
                        gentity *target, float coneCos, const float *coneDir, bool debug)
{
    bool outsideCone = false;
    // coneCos is the cosine of the half angle, so 0.5 accepts points within 60 degrees of coneDir.
    // -1 means no cone, as does a null direction.
    if (coneCos != -1.0f && coneDir)
    {
        float to[3];
        Vec3_Subtract(point, origin, to);
        Vec3_NormalizeAndLength(to);
        outsideCone = Vec3_Dot(to, coneDir) < coneCos;
    }
    // A point outside the cone is never traced. The debug line keeps the reasons apart: white for
    // clear, orange for outside the cone, red for blocked.
    const bool clear = !outsideCone && G_SightPassedAmong(blockers, origin, point, ignore, G_EntityNumber(target));
    if (debug)
    {
        static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        static const float orange[4] = {1.0f, 0.7f, 0.0f, 1.0f};
        static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        G_DebugLine(origin, point, clear ? white : outsideCone ? orange : red, 0, 300);
    }
    return clear;
}

// What can block the lines from the origin to the five points, gathered once
// for them (nothing runs in between), taken from the blast's own gather when
// there is one.
const SightBlockers *GatherExposureBlockers(const float *origin, const float (*points)[3], int contentMask,
                                            const SightBlockers *wide)
{
    // The result lives in a static record that the next call overwrites. It must be used up before
    // anything that could start another exposure test, such as a damage script.
    static SightBlockers blockers;
    float mins[3];
    float maxs[3];
    Vec3_Copy(origin, mins);
    Vec3_Copy(origin, maxs);
    for (int i = 0; i < 5; ++i)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            mins[axis] = std::min(mins[axis], points[i][axis]);
            maxs[axis] = std::max(maxs[axis], points[i][axis]);
        }
    }
    // A blast that a damage script sets off meanwhile gathers into the same
    // record as the blast's own: it serves only for the same kind of blocker
    // (the narrowing checks the region).
    if (wide && wide->contentsMask == contentMask)
        G_NarrowSightBlockers(&blockers, wide, mins, maxs);
    else
        G_GatherSightBlockers(&blockers, mins, maxs, contentMask);
    return &blockers;
}

// The blockers anywhere near a blast, gathered once for all its targets.
const SightBlockers *GatherBlastBlockers(const float *origin, float radius, int contentMask)
{
    // Separate from the record in GatherExposureBlockers, which narrows this one into its own. One
    // blast reuses it for all its targets.
    static SightBlockers blockers;
    float mins[3];
    float maxs[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        // For a radius of 100 the box reaches 141.4 + 32 = 173.4 units each way, so exposure
        // points that lie a little outside the target query are still covered.
        mins[axis] = origin[axis] - radius * RADIUS_BOX_SCALE - EXPOSURE_GATHER_MARGIN;
        maxs[axis] = origin[axis] + radius * RADIUS_BOX_SCALE + EXPOSURE_GATHER_MARGIN;
    }
    G_GatherSightBlockers(&blockers, mins, maxs, contentMask);
    return &blockers;
}

float ExposureFraction(gentity *inflictor, const float *origin, gentity *target, float coneCos,
                       const float *coneDir, int contentMask, const SightBlockers *wide)
{
    const int ignore = inflictor ? G_EntityNumber(inflictor) : ENTITYNUM_NONE;
    const bool debug = g_radiusDamageDebug && g_radiusDamageDebug->current.enabled;
    float points[5][3];
    const bool counted = G_EntityExposurePoints(origin, target, points);
    const SightBlockers *blockers = GatherExposureBlockers(origin, points, contentMask, wide);
    // Players are graded by how many of the five points are clear. For anything else one clear
    // point counts as full exposure.
    if (counted)
    {
        int clear = 0;
        for (const auto &point : points)
            clear += ExposurePointClear(blockers, ignore, origin, point, target, coneCos, coneDir, debug);
        return G_ExposureOfClearPoints(clear);
    }
    bool anyClear = false;
    for (const auto &point : points)
    {
        if (ExposurePointClear(blockers, ignore, origin, point, target, coneCos, coneDir, debug))
        {
            anyClear = true;
            // One clear point settles the answer. With debugging on the loop goes through the rest
            // as well, so that all five lines are drawn.
            if (!debug)
                break;
        }
    }
    return anyClear ? 1.0f : 0.0f;
}
} // namespace

// A script_model with a model is seen by the bounds of its instance's first
// model around its origin, not by its collision box.
static bool G_ScriptModelBounds(const gentity *target, float *mins, float *maxs)
{
    if (!target->model || target->classname != G_ConstScriptString(G_CONST_SCRIPT_MODEL))
        return false;
    const DObj *obj = Com_LookupServerDObj(target->state.number);
    const XModel *model = obj ? DObj_GetModel(obj, 0) : nullptr;
    if (!model)
        return false;
    // The model's bounds are only moved to the origin, not turned with the entity's angles.
    Vec3_Add(model->mins, target->currentOrigin, mins);
    Vec3_Add(model->maxs, target->currentOrigin, maxs);
    return true;
}

bool G_EntityExposurePoints(const float *origin, const gentity *target, float points[5][3])
{
    if (target->client)
    {
        float eye[3];
        float centre[3];
        float side[3];
        G_GetPlayerViewOrigin(&target->client->ps, eye);
        Vec3_Lerp(target->currentOrigin, eye, 0.5f, centre);
        // Half the height from the origin to the eyes. With the origin at 0 and the eyes at 60,
        // the centre is at 30 and the corner points lie at 60 and 0, 15 units to either side: an
        // upright rectangle facing the blast.
        const float h = (eye[2] - target->currentOrigin[2]) * 0.5f;
        HorizontalSide(origin[0] - target->currentOrigin[0], origin[1] - target->currentOrigin[1], side);
        Vec3_Copy(centre, points[0]);
        for (int i = 0; i < 4; ++i)
        {
            // Bit 1 of i picks the side and bit 0 the height, so the four turns give each corner
            // once.
            const float s = i < 2 ? 15.0f : -15.0f;
            Vec3_MultiplyAdd(centre, s, side, points[i + 1]);
            points[i + 1][2] += (i & 1) ? -h : h;
        }
        return true;
    }

    float mins[3];
    float maxs[3];
    if (!G_ScriptModelBounds(target, mins, maxs))
    {
        Vec3_Copy(target->absmin, mins);
        Vec3_Copy(target->absmax, maxs);
    }
    float centre[3];
    float half[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        centre[axis] = (mins[axis] + maxs[axis]) * 0.5f;
        half[axis] = (maxs[axis] - mins[axis]) * 0.5f;
    }
    float d[3];
    Vec3_Subtract(origin, centre, d);
    // The direction from the centre to the blast, with side and up at right angles to it: the
    // corner points lie in a plane that faces the blast, whatever way the box stands.
    Vec3_NormalizeAndLength(d);
    float side[3];
    HorizontalSide(d[0], d[1], side);
    float up[3];
    Vec3_Cross(d, side, up);
    // How far the box reaches along side and up, its half sizes projected on them. Seen along the
    // x axis, a box with half sizes 10, 20 and 30 gives e1 = 20 and e2 = 30.
    const float e1 = std::fabs(side[0]) * half[0] + std::fabs(side[1]) * half[1] + std::fabs(side[2]) * half[2];
    const float e2 = std::fabs(up[0]) * half[0] + std::fabs(up[1]) * half[1] + std::fabs(up[2]) * half[2];
    Vec3_Copy(centre, points[0]);
    for (int i = 0; i < 4; ++i)
    {
        Vec3_MultiplyAdd(centre, i < 2 ? e1 : -e1, side, points[i + 1]);
        Vec3_MultiplyAdd(points[i + 1], (i & 1) ? -e2 : e2, up, points[i + 1]);
    }
    return false;
}

float G_EntityExposureFraction(gentity *inflictor, const float *origin, gentity *target, float coneCos,
                               const float *coneDir, int contentMask)
{
    return ExposureFraction(inflictor, origin, target, coneCos, coneDir, contentMask, nullptr);
}

float G_ExposureOfClearPoints(int clear)
{
    // One clear point of five gives a third, two give two thirds, and three or more count as full
    // exposure, so partial cover protects only when it hides at least three points.
    if (clear == 0)
        return 0.0f;
    return clear < 3 ? static_cast<float>(clear) / 3.0f : 1.0f;
}

// The linked entities whose bounds meet the cube around the point that holds
// the sphere's reach with room for box corners.
int G_EntitiesInRadiusBox(const float *origin, float radius, int *list /* MAX_GENTITIES */)
{
    float mins[3];
    float maxs[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        mins[axis] = origin[axis] - radius * RADIUS_BOX_SCALE;
        maxs[axis] = origin[axis] + radius * RADIUS_BOX_SCALE;
    }
    return G_AreaEntities(mins, maxs, list, MAX_GENTITIES, -1);
}

bool G_ApplyRadiusDamage(const float *origin, gentity *inflictor, gentity *attacker, float maxDamage,
                         float minDamage, float radius, float coneCos, const float *coneDir, gentity *ignore,
                         int meansOfDeath, int weapon)
{
    if (!attacker)
        return false;
    // Keeps the division by the radius below away from zero and from negative values.
    if (radius < 1.0f)
        radius = 1.0f;
    // The list holds entity numbers from before any damage. Scripts run by an earlier hit may have
    // freed or reused a slot, so every number is looked at afresh when its turn comes.
    int list[MAX_GENTITIES];
    const int count = G_EntitiesInRadiusBox(origin, radius, list);
    // Damage scripts may move, spawn or free entities: the narrowing for each
    // target gathers anew once anything was linked or unlinked.
    const SightBlockers *blockers = GatherBlastBlockers(origin, radius, RADIUS_DAMAGE_CONTENTS);
    const EntityWatch by = Watch(attacker);
    const EntityWatch through = Watch(inflictor);
    bool hitEnemy = false;
    for (int i = 0; i < count; ++i)
    {
        // Damage runs scripts: the attacker or inflictor may be gone.
        attacker = StillThere(by);
        // Without its attacker the blast ends, and targets later in the list take nothing. A lost
        // inflictor only becomes null and the loop goes on.
        if (!attacker)
            break;
        inflictor = StillThere(through);
        gentity *entity = &g_entities[list[i]];
        if (entity == ignore || !entity->inUse || !entity->takeDamage)
            continue;
        if (entity->client && s_playerIgnoreRadiusDamage)
            continue;
        const float distSq = G_EntityDistanceSquaredToPoint(entity, origin);
        // Written as a negated comparison so that a distance that isn't a number is skipped too.
        // The box query above also returns entities beyond the sphere, and they are dropped here.
        if (!(distSq < radius * radius))
            continue;
        const float distance = std::sqrt(distSq);
        // Falls in a straight line from maxDamage at the centre to minDamage at the edge. With
        // 300, 100 and a radius of 200, a target at 50 gets 100 + 0.75 * 200 = 250; with two of
        // five points clear, two thirds of that are dealt, which is 166.
        const float damage = minDamage + (1.0f - distance / radius) * (maxDamage - minDamage);
        const float exposure =
            ExposureFraction(inflictor, origin, entity, coneCos, coneDir, RADIUS_DAMAGE_CONTENTS, blockers);
        if (!(exposure > 0.0f))
            continue;
        // Must be asked before the damage is applied: afterwards the victim may be dead, and a
        // killing hit wouldn't count as a hit on an enemy.
        if (entity != attacker && entity->client && attacker->client && entity->client->ps.pm_type < PM_DEAD &&
            !G_OnSameTeam(entity, attacker))
            hitEnemy = true;
        float dir[3];
        Vec3_Subtract(entity->currentOrigin, origin, dir);
        // Tilts the push upwards, so that a blast on level ground lifts its target a little.
        dir[2] += 24.0f;
        G_ApplyDamage(entity, inflictor, attacker, dir, origin, Double_ToIntSaturated(exposure * damage),
                      DFLAGS_RADIUS, meansOfDeath, weapon, HITLOC_NONE, 0);
    }
    return hitEnemy;
}

void G_FlashbangRadius(const float *origin, float radius, float innerRadius, gentity *attacker, int team)
{
    // The inner radius is at least 1 and the outer never smaller than the inner. When both are
    // equal, a target past the inner one has already been skipped as out of range, so the division
    // by their difference never sees zero.
    if (innerRadius < 1.0f)
        innerRadius = 1.0f;
    if (radius < innerRadius)
        radius = innerRadius;
    int list[MAX_GENTITIES];
    const int count = G_EntitiesInRadiusBox(origin, radius, list);
    const SightBlockers *blockers = GatherBlastBlockers(origin, radius, FLASHBANG_CONTENTS);
    const EntityWatch by = Watch(attacker);
    for (int i = 0; i < count; ++i)
    {
        gentity *entity = &g_entities[list[i]];
        if (!entity->inUse || !entity->client || !entity->takeDamage)
            continue;
        // Unlike in G_ApplyRadiusDamage, a lost attacker doesn't end the loop: the remaining
        // players are still flashed, with -1 as the attacker in their events.
        attacker = StillThere(by);
        const float distance = G_EntityDistanceToPoint(entity, origin);
        if (distance > radius)
            continue;
        if (!(ExposureFraction(attacker, origin, entity, -1.0f, nullptr, FLASHBANG_CONTENTS, blockers) > 0.0f))
            continue;
        float distanceFraction = 1.0f;
        // Full strength inside the inner radius, then a straight fall to 0 at the outer one. With
        // radii of 100 and 500, a player at 300 gets 0.5.
        if (distance > innerRadius)
            distanceFraction = 1.0f - (distance - innerRadius) / (radius - innerRadius);
        const PlayerState *ps = &entity->client->ps;
        float forward[3];
        const float angles[3] = {ps->viewangles[0], ps->viewangles[1], 0.0f};
        Angles_ToVectors(angles, forward, nullptr, nullptr);
        float eye[3];
        Vec3_Copy(ps->origin, eye);
        // The angle is measured from the player's eyes, not from the origin at his feet.
        eye[2] += ps->viewHeightCurrent;
        float to[3];
        Vec3_Subtract(origin, eye, to);
        Vec3_NormalizeAndLength(to);

        GameDamageEvent event{};
        event.kind = GDE_NOTIFY_FLASHBANG;
        event.entity = list[i];
        event.attacker = NumberOrUndefined(attacker);
        event.distanceFraction = distanceFraction;
        // Maps the cosine from -1..1 to 0..1: looking straight at the flash gives 1, sideways 0.5
        // and straight away 0. No health is taken here; the event hands both fractions to the
        // scripts.
        event.angleFraction = (Vec3_Dot(forward, to) + 1.0f) * 0.5f;
        event.team = team;
        RaiseDamageEvent(event);
    }
}

void AddScrTeamName(int team)
{
    // Indexed by team number, so the order must follow the team values.
    static const GameConstString names[] = {G_CONST_FREE, G_CONST_AXIS, G_CONST_ALLIES, G_CONST_SPECTATOR};
    if (team < 0 || team >= ARRAY_COUNT(names))
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "AddScrTeamName(): Unhandled team name %i.\n", team);
        // A result is pushed even for an unknown team, so the calling script gets undefined and
        // not a missing value.
        Scr_PushResultUndefined();
        return;
    }
    Scr_PushResultStringId(G_ConstScriptString(names[team]));
}

int G_MeansOfDeathForName(int parameterIndex)
{
    const char *name = Scr_ReadParamString(parameterIndex);
    const int meansOfDeath = G_MeansOfDeathForText(name);
    // An unknown name is reported as an error on the very parameter the script passed, with the
    // text it used.
    if (meansOfDeath < 0)
        Scr_ThrowParamError(parameterIndex, va("Unknown means of death \"%s\"\n", name));
    return meansOfDeath;
}
