// Bullet fire and anti-lag; see g_bullet.h.
#include "server_game/g_bullet.h"

#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_trigger.h"

#include "animation/dobj.h"
#include "player/pm_local.h"
#include "server/sv_local.h"
#include "server/sv_world.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/surfaceflags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

const uint8_t g_riflePriorityMap[HIT_CLASS_COUNT] = {1, 9, 9, 9, 8, 7, 6, 6, 6, 6, 5, 5, 4, 4, 4, 4, 3, 3, 0};
const uint8_t g_bulletPriorityMap[HIT_CLASS_COUNT] = {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0};

namespace
{
constexpr int SURFACE_SKY = 0x4;
constexpr int SURFACE_NO_PENETRATE = 0x100;
constexpr int SURFACE_FLESH = 0x700000;
constexpr int SURFACE_TYPE_SHIFT = 20;
constexpr int SURFACE_TYPE_MASK = 0x1F;

constexpr int SIMPLE_TRACE_LIMIT = 12;
constexpr int PENETRATION_LIMIT = 5;
constexpr float GLASS_OFFSET = 0.135f;
constexpr float EXIT_OFFSET = 0.01f;
constexpr float SPREAD_RANGE_DEFAULT = 8192.0f;
constexpr int ANTILAG_MAX_AGE_MSEC = 400;
constexpr float DEG_TO_RAD = 0.017453292f;

constexpr int HIT_FLAG_HEAD_SHOT = 1;
constexpr int HIT_FLAG_KILL = 2;
constexpr int EVENT_FLAG_EXIT_HOLE = 4;

bool DvarOn(const Dvar *dvar)
{
    return dvar && dvar->current.enabled;
}

// The occupant of a slot, to notice a script freeing or reusing it.
struct Occupant
{
    gentity *entity;
    int reuseCount;
};

Occupant Hold(gentity *entity)
{
    return {entity, entity ? entity->reuseCount : 0};
}

bool Same(const Occupant &held)
{
    return held.entity && held.entity->inUse && held.entity->reuseCount == held.reuseCount;
}

// The world entity is never in use; an absent entity stays absent.
bool StillThere(const Occupant &held)
{
    return !held.entity || G_EntityNumber(held.entity) == ENTITYNUM_WORLD || Same(held);
}

float PenetrationDepth(int surfaceType, const WeaponDef *weapon, const gentity *attacker)
{
    float depth = BG_GetPenetrationDepth(surfaceType, weapon);
    if (attacker && attacker->client && BG_HasPerk(attacker->client->ps.perks, PERK_BULLETPENETRATION) &&
        bgDvars.perk_bulletPenetrationMultiplier)
        depth *= bgDvars.perk_bulletPenetrationMultiplier->current.value;
    return depth;
}

float MinFxDistance()
{
    return bgDvars.bullet_penetrationMinFxDist ? bgDvars.bullet_penetrationMinFxDist->current.value : 30.0f;
}

// An axis cross of size 1: three lines reaching 5 units each way.
void DebugStar(const float *point, const float *colour, int frames)
{
    constexpr float halfSize = 5.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        float a[3];
        float b[3];
        Vec3_Copy(point, a);
        Vec3_Copy(point, b);
        a[axis] -= halfSize;
        b[axis] += halfSize;
        G_DebugLine(a, b, colour, 0, frames);
    }
}

void FillPath(BulletPath *path, const WeaponFireContext *context, gentity *shooter)
{
    std::memset(path, 0, sizeof(*path));
    const int number = shooter ? G_EntityNumber(shooter) : ENTITYNUM_WORLD;
    path->weaponEntityNum = number;
    path->ignoreEntityNum = number;
    path->damageMultiplier = 1.0f;
    path->methodOfDeath = context->weapon->rifleBullet ? MOD_RIFLE_BULLET : MOD_PISTOL_BULLET;
    Vec3_Copy(context->origin, path->origStart);
    Vec3_Copy(context->origin, path->start);
}

} // namespace

void G_BulletFireSimple(BulletPath *path, const WeaponDef *weapon, gentity *attacker, gentity *shooter, int shotTime)
{
    const Occupant by = Hold(attacker);
    BulletHitRecord hit;
    for (int traces = 0; traces < SIMPLE_TRACE_LIMIT; ++traces)
    {
        if (!G_BulletTrace(&hit, path, weapon, shooter, 0))
            return;
        int hitFlags = 0;
        G_BulletHit(&hit, path, weapon, attacker, 0, shotTime, &hitFlags, true);
        if (!StillThere(by))
            return;
        if (hit.trace.contents & CONTENTS_GLASS)
        {
            if (!BG_ResolveBulletTraceHit(&hit.trace, hit.hitPosition, path, GLASS_OFFSET))
                return;
            continue;
        }
        gentity *entity = hit.hitEntity;
        if (!entity || !entity->takeDamage)
            return;
        if (!hit.hitShooter)
        {
            if (!weapon->rifleBullet || !entity->client)
                return;
            if (Dvar_ReadIntByName("scr_friendlyfire") == 0 && attacker && G_OnSameTeam(entity, attacker))
                return;
            path->damageMultiplier *= 0.5f;
        }
        BG_ResolveBulletTraceHit(&hit.trace, hit.hitPosition, path, 0.0f);
    }
}

void G_BulletFirePenetrating(BulletPath *path, const WeaponDef *weapon, gentity *attacker, gentity *shooter, int shotTime)
{
    const Occupant by = Hold(attacker);
    const float minFx = MinFxDistance();
    BulletHitRecord hit;
    if (!G_BulletTrace(&hit, path, weapon, shooter, 0))
        return;
    int hitFlags = 0;
    G_BulletHit(&hit, path, weapon, attacker, 0, shotTime, &hitFlags, true);
    for (int penetrations = 0; penetrations < PENETRATION_LIMIT; ++penetrations)
    {
        if (!StillThere(by))
            return;
        float depth = PenetrationDepth(hit.surfaceType, weapon, attacker);
        if (!(depth > 0.0f))
            return;
        float entry[3];
        Vec3_Copy(hit.hitPosition, entry);
        if (!BG_ResolveBulletTraceHit(&hit.trace, hit.hitPosition, path, GLASS_OFFSET))
            return;

        // The next surface ahead.
        const bool forwardHit = G_BulletTrace(&hit, path, weapon, shooter, hit.surfaceType);

        // Back from beyond it to the entry point: the first face met is the
        // exit of the surface just entered.
        BulletPath back = *path;
        Vec3_Negate(path->dir, back.dir);
        Vec3_Copy(path->end, back.start);
        Vec3_MultiplyAdd(entry, EXIT_OFFSET, back.dir, back.end);
        BulletHitRecord backRecord = hit;
        Vec3_Negate(backRecord.trace.normal, backRecord.trace.normal);
        if (forwardHit)
            BG_ResolveBulletTraceHit(&backRecord.trace, backRecord.hitPosition, &back, EXIT_OFFSET);
        BulletHitRecord exit;
        const bool exitHit = G_BulletTrace(&exit, &back, weapon, shooter, hit.surfaceType);
        const bool inSolid = (exitHit && exit.trace.allSolid) || (hit.trace.startSolid && exit.trace.startSolid);

        if (!exitHit && !inSolid)
        {
            // Too thin for a back face: it costs nothing.
            if (!forwardHit)
                return;
            G_BulletHit(&hit, path, weapon, attacker, DFLAGS_PENETRATION, shotTime, &hitFlags,
                        Vec3_PointDistance(entry, hit.hitPosition) > minFx);
            continue;
        }

        float thickness = inSolid ? Vec3_PointDistance(back.start, back.end)
                                  : Vec3_PointDistance(entry, exit.hitPosition);
        if (thickness < 1.0f)
            thickness = 1.0f;
        if (exitHit)
        {
            const float exitDepth = PenetrationDepth(exit.surfaceType, weapon, attacker);
            if (exitDepth < depth)
                depth = exitDepth;
            if (!(depth > 0.0f))
                return;
        }
        path->damageMultiplier -= thickness / depth;
        if (!(path->damageMultiplier > 0.0f))
            return;

        bool nextEvent;
        if (inSolid)
        {
            // No exit point to mark; the next hit shows as after a thin surface.
            nextEvent = forwardHit && Vec3_PointDistance(entry, hit.hitPosition) > minFx;
        }
        else
        {
            const float *next = forwardHit ? hit.hitPosition : path->end;
            nextEvent = Vec3_PointDistance(exit.hitPosition, next) > minFx &&
                        !(forwardHit && (hit.trace.surfaceFlags & SURFACE_SKY)) && !exit.hitShooter;
            if (nextEvent)
            {
                gentity *event = nullptr;
                G_BulletImpactEvent(path->dir, path, &exit, weapon, &event, hitFlags | EVENT_FLAG_EXIT_HOLE);
            }
        }
        if (!forwardHit)
            return;
        G_BulletHit(&hit, path, weapon, attacker, DFLAGS_PENETRATION, shotTime, &hitFlags, nextEvent);
    }
}

// ---------------------------------------------------------------------------
// Spread

void G_RandomConeDirection(int seed, float *x, float *y)
{
    const float angle = BG_SeededRandomFloat(&seed) * 360.0f * DEG_TO_RAD;
    const float radius = BG_SeededRandomFloat(&seed);
    *x = std::cos(angle) * radius;
    *y = std::sin(angle) * radius;
}

void G_BulletEndPosition(float *direction, float *end, int seed, float spread, const WeaponFireContext *context,
                         float range)
{
    const float offset = std::tan(spread * DEG_TO_RAD) * range;
    float x;
    float y;
    G_RandomConeDirection(seed, &x, &y);
    x *= offset;
    y *= offset;
    Vec3_MultiplyAdd(context->origin, range, context->forward, end);
    Vec3_MultiplyAdd(end, x, context->right, end);
    Vec3_MultiplyAdd(end, y, context->up, end);
    if (direction)
    {
        Vec3_Subtract(end, context->origin, direction);
        Vec3_NormalizeAndLength(direction);
    }
}

// ---------------------------------------------------------------------------
// One trace and one hit

bool G_BulletTrace(BulletHitRecord *hit, const BulletPath *path, const WeaponDef *weapon, gentity *shooter,
                   int defaultSurfaceType)
{
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    std::memset(hit, 0, sizeof(*hit));
    CM_ClearTraceResult(&hit->trace);
    TraceFilter filter;
    SV_InitTraceFilter(&filter, path->ignoreEntityNum);
    SV_TraceBoxThroughWorld(&hit->trace, path->start, zero, zero, path->end, &filter, BULLET_CONTENTS, true,
                            weapon->rifleBullet ? g_riflePriorityMap : g_bulletPriorityMap, true);
    TraceResult &trace = hit->trace;
    if (trace.hitType == TRACE_HITTYPE_NONE)
        return false;
    if (trace.hitType == TRACE_HITTYPE_ENTITY)
        hit->hitEntity = trace.hitId < ENTITYNUM_WORLD ? &g_entities[trace.hitId] : nullptr;
    else if (trace.hitType > TRACE_HITTYPE_DYNENT_BRUSH)
        hit->hitEntity = &g_entities[ENTITYNUM_NONE];
    Vec3_Lerp(path->start, path->end, trace.fraction, hit->hitPosition);
    if (hit->hitEntity && (hit->hitEntity->state.eType == ET_PLAYER || hit->hitEntity->state.eType == ET_PLAYER_CORPSE) &&
        trace.surfaceFlags == 0)
        trace.surfaceFlags = SURFACE_FLESH;
    hit->hitShooter = shooter && hit->hitEntity == shooter;
    hit->surfaceType = (trace.surfaceFlags >> SURFACE_TYPE_SHIFT) & SURFACE_TYPE_MASK;
    if (trace.surfaceFlags & SURFACE_NO_PENETRATE)
        hit->surfaceType = 0;
    else if (hit->surfaceType == 0)
        hit->surfaceType = defaultSurfaceType;
    return true;
}

int G_BulletDamageAtRange(const WeaponDef *weapon, const BulletPath *path, const BulletHitRecord *hit)
{
    const float d = Vec3_PointDistance(path->origStart, hit->hitPosition);
    int base;
    if (weapon->damage == weapon->minDamage || weapon->minDamageRange == weapon->maxDamageRange ||
        d < weapon->maxDamageRange)
        base = weapon->damage;
    else if (d >= weapon->minDamageRange)
        base = weapon->minDamage;
    else
    {
        const float f = (d - weapon->maxDamageRange) / (weapon->minDamageRange - weapon->maxDamageRange);
        base = Double_ToIntSaturated((1.0f - f) * static_cast<float>(weapon->damage) +
                                     f * static_cast<float>(weapon->minDamage));
    }
    // A weapon file's damage may lie anywhere in the int range.
    return Double_ToIntSaturated(static_cast<double>(base) * path->damageMultiplier);
}

void G_BulletImpactEvent(const float *normal, const BulletPath *path, const BulletHitRecord *hit,
                         const WeaponDef *weapon, gentity **outEvent, int eventFlags)
{
    *outEvent = nullptr;
    if ((hit->trace.surfaceFlags & SURFACE_SKY) || hit->trace.fraction >= 1.0f ||
        (hit->hitEntity && hit->hitEntity->client) || Dvar_ReadBoolByName("sv_clientSideBullets"))
        return;
    gentity *event = G_SpawnEventEntity(hit->hitPosition, EV_BULLET_HIT);
    event->state.weapon = BG_WeaponIndexForDef(weapon);
    event->state.eventParm = Vec3_NearestDirIndex(normal);
    event->state.un1.value = eventFlags & 0xFF;
    event->state.surfType = hit->surfaceType;
    event->state.otherEntityNum = path->weaponEntityNum;
    *outEvent = event;
}

void G_BulletHit(BulletHitRecord *hit, const BulletPath *path, const WeaponDef *weapon, gentity *attacker,
                 int damageFlags, int shotTime, int *outHitFlags, bool makeImpactEvent)
{
    *outHitFlags = 0;
    const int damage = G_BulletDamageAtRange(weapon, path, hit);
    const Occupant target = Hold(hit->hitEntity);
    G_CheckDamageTriggersOnPath(attacker, path->start, hit->hitPosition, damage, path->methodOfDeath);

    gentity *event = nullptr;
    if (makeImpactEvent && !hit->hitShooter)
        G_BulletImpactEvent(hit->trace.normal, path, hit, weapon, &event, 0);
    const Occupant eventHeld = Hold(event);

    // A trigger's script may have freed what the bullet hit.
    gentity *entity = hit->hitEntity;
    if (entity && G_EntityNumber(entity) != ENTITYNUM_NONE && !Same(target))
        entity = nullptr;
    if (entity && entity->takeDamage && !hit->hitShooter)
    {
        if (weapon->armorPiercing)
            damageFlags |= DFLAGS_ARMOR_PIERCING;
        const bool wasAlive = entity->health > 0;
        const int hitLocation = hit->trace.partGroup;
        if (hitLocation == HITLOC_HEAD || hitLocation == HITLOC_HELMET)
            *outHitFlags |= HIT_FLAG_HEAD_SHOT;
        if (Dvar_ReadBoolByName("g_debugLocDamage"))
        {
            static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
            DebugStar(hit->hitPosition, red, 100);
        }
        const Occupant held = Hold(entity);
        G_ApplyDamage(entity, attacker, attacker, path->dir, hit->hitPosition, damage, damageFlags,
                      path->methodOfDeath, -1, hitLocation, level.time - shotTime, hit->trace.modelIndex,
                      hit->trace.partName);
        if (wasAlive && (!Same(held) || entity->health <= 0))
            *outHitFlags |= HIT_FLAG_KILL;
    }
    if (event && Same(eventHeld))
        event->state.un1.value |= *outHitFlags;
}

// ---------------------------------------------------------------------------
// A trigger pull

void G_BulletFire(gentity *attacker, float spread, const WeaponFireContext *context, gentity *shooterEntity,
                  int shotTime)
{
    const WeaponDef *weapon = context->weapon;
    int shots = 1;
    float range = SPREAD_RANGE_DEFAULT;
    if (weapon->weaponClass == WEAPCLASS_SPREAD)
    {
        shots = weapon->shotCount;
        range = weapon->minDamageRange;
    }
    // Every trace of a bullet lies on its line from the origin to its end: a
    // single bullet reaches the players along that line, pellets those in
    // the spread cone (each end lies in its disc at the range, off forward
    // by right and up).
    AntilagSaveArea save;
    // A single bullet's line is worked out once, for the rewind and the shot.
    float singleDir[3];
    float singleEnd[3];
    if (shots == 1)
    {
        G_BulletEndPosition(singleDir, singleEnd, shotTime, spread, context, range);
        G_AntilagRewindClientsNear(shotTime, &save, context->origin, singleDir,
                                   Vec3_PointDistance(context->origin, singleEnd), 0.0f, 0.0f);
    }
    else
    {
        const float slope = spread >= 0.0f && spread < 89.0f ? std::tan(spread * DEG_TO_RAD) : -1.0f;
        G_AntilagRewindClientsNear(shotTime, &save, context->origin, context->forward, range, slope, 0.0f);
    }
    const bool penetrate = DvarOn(g_penetrationEnabled) && weapon->penetrateType != PENETRATE_NONE;
    const Occupant by = Hold(attacker);
    const Occupant shooter = Hold(shooterEntity);
    for (int i = 0; i < shots; ++i)
    {
        // A script run by a hit may have freed the attacker or the gun.
        if (!StillThere(by) || !StillThere(shooter))
            break;
        BulletPath path;
        FillPath(&path, context, shooterEntity);
        if (shots == 1)
        {
            Vec3_Copy(singleDir, path.dir);
            Vec3_Copy(singleEnd, path.end);
        }
        else
            G_BulletEndPosition(path.dir, path.end, shotTime + i, spread, context, range);
        if (penetrate)
            G_BulletFirePenetrating(&path, weapon, attacker, shooterEntity, shotTime);
        else
            G_BulletFireSimple(&path, weapon, attacker, shooterEntity, shotTime);
    }
    G_AntilagRestoreClients(&save);
}

// ---------------------------------------------------------------------------
// Anti-lag

namespace
{
// Room for the traces' surface epsilon around the reach of a shot.
constexpr float ANTILAG_REACH_MARGIN = 8.0f;

// A shot's reach: a cone from start along dir, out to range, of the given
// radius per unit of distance, with a margin all round. Along each axis the
// line's step per unit of distance is kept inverted for the box tests (0
// where the line runs flat along that axis).
struct ShotReach
{
    float start[3];
    float dir[3];
    float range;
    float slope;
    float margin;
    float inverse[3];
    uint8_t flat[3];
};

void SetReachLine(ShotReach *reach)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        reach->flat[axis] = std::fabs(reach->dir[axis]) < 1e-6f;
        reach->inverse[axis] = reach->flat[axis] ? 0.0f : 1.0f / reach->dir[axis];
    }
}

// A reach without widening: the segment against the box grown by the margin
// (slab test).
bool BoxNearSegment(const ShotReach &reach, const float *mins, const float *maxs)
{
    float enter = 0.0f;
    float leave = reach.range;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float lo = mins[axis] - reach.margin - reach.start[axis];
        const float hi = maxs[axis] + reach.margin - reach.start[axis];
        if (reach.flat[axis])
        {
            if (lo > 0.0f || hi < 0.0f)
                return false;
            continue;
        }
        const float t0 = lo * reach.inverse[axis];
        const float t1 = hi * reach.inverse[axis];
        enter = std::max(enter, std::min(t0, t1));
        leave = std::min(leave, std::max(t0, t1));
    }
    return enter <= leave;
}

// Conservative: false only when no point of the ball around the box lies in
// the reach (the cone is no wider over the ball than at its far side).
bool BoxNearShot(const ShotReach &reach, const float *mins, const float *maxs)
{
    if (reach.slope == 0.0f)
        return BoxNearSegment(reach, mins, maxs);
    float centre[3];
    float half[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        centre[axis] = (mins[axis] + maxs[axis]) * 0.5f;
        half[axis] = (maxs[axis] - mins[axis]) * 0.5f;
    }
    const float h = Vec3_Length(half) + reach.margin;
    float to[3];
    Vec3_Subtract(centre, reach.start, to);
    const float along = Vec3_Dot(to, reach.dir);
    if (along + h < 0.0f || along - h > reach.range)
        return false;
    float across[3];
    Vec3_MultiplyAdd(to, -along, reach.dir, across);
    const float far = std::min(along + h, reach.range);
    return Vec3_Length(across) - h <= reach.slope * far;
}

// The players' boxes where they stand, read together before the archive is
// looked at (the reads of the many entity records overlap), axis by axis,
// and the reach.
struct PlayersNearShot
{
    const ShotReach *reach;
    float absmin[3][ANTILAG_CLIENTS];
    float absmax[3][ANTILAG_CLIENTS];
    float origin[3][ANTILAG_CLIENTS];
};

// The player's box where he stands and where the archive has him. Most
// players are far from the shot: one test of the box around both places
// turns them away before the two exact ones. That test only turns away (a
// box inside it that meets the shot makes it meet too), so a caller that
// already ran it on every player, as PlayersNearLine does, skips it.
bool PlayerNearShot(const PlayersNearShot &players, int clientNum, const float *archived, bool bothTested)
{
    float absmin[3];
    float absmax[3];
    float mins[3];
    float maxs[3];
    float both[2][3];
    for (int axis = 0; axis < 3; ++axis)
    {
        absmin[axis] = players.absmin[axis][clientNum];
        absmax[axis] = players.absmax[axis][clientNum];
        const float shift = archived[axis] - players.origin[axis][clientNum];
        mins[axis] = absmin[axis] + shift;
        maxs[axis] = absmax[axis] + shift;
        both[0][axis] = std::min(mins[axis], absmin[axis]);
        both[1][axis] = std::max(maxs[axis], absmax[axis]);
    }
    const ShotReach &reach = *players.reach;
    if (!bothTested && !BoxNearShot(reach, both[0], both[1]))
        return false;
    return BoxNearShot(reach, absmin, absmax) || BoxNearShot(reach, mins, maxs);
}

// For a reach without widening, whether the box around both of each
// player's places comes near the line: the slab test of BoxNearSegment for
// every slot of the table at once, axis by axis (to rounding, which the
// margin covers). A line flat along an axis gets an infinite step there: a
// side beyond the line gives infinities that turn the box away, and the
// NaN of a face on the line drops out of the min and max. archived holds
// a place for every slot of the table (zeros where there is none).
void PlayersNearLine(const PlayersNearShot &players, const float (*archived)[3], uint8_t *near)
{
    const ShotReach &reach = *players.reach;
    float enter[ANTILAG_CLIENTS];
    float leave[ANTILAG_CLIENTS];
    for (int i = 0; i < ANTILAG_CLIENTS; ++i)
    {
        enter[i] = 0.0f;
        leave[i] = reach.range;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        const float inverse = reach.flat[axis] ? std::numeric_limits<float>::infinity() : reach.inverse[axis];
        const float lo = -reach.margin - reach.start[axis];
        const float hi = reach.margin - reach.start[axis];
        const float *mins = players.absmin[axis];
        const float *maxs = players.absmax[axis];
        const float *origin = players.origin[axis];
        for (int i = 0; i < ANTILAG_CLIENTS; ++i)
        {
            const float by = archived[i][axis] - origin[i];
            const float t0 = (std::min(mins[i], mins[i] + by) + lo) * inverse;
            const float t1 = (std::max(maxs[i], maxs[i] + by) + hi) * inverse;
            enter[i] = std::max(enter[i], std::min(t0, t1));
            leave[i] = std::min(leave[i], std::max(t0, t1));
        }
    }
    for (int i = 0; i < ANTILAG_CLIENTS; ++i)
        near[i] = enter[i] <= leave[i];
}

bool PlayingClient(int clientNum)
{
    const gentity *entity = &g_entities[clientNum];
    const GameClient *client = entity->client;
    return entity->inUse && client && client->sess.connected == CON_CONNECTED &&
           client->sess.sessionState == SESS_STATE_PLAYING;
}

// Keeps the players the shot can reach: all at once on the line, then each
// exactly, and only then the look at whether he is playing. origins is the
// table FindPlayersInReach hands the archive.
void KeepPlayersNearShot(int count, const uint8_t *ask, const float (*origins)[3], uint8_t *kept, void *context)
{
    const PlayersNearShot &players = *static_cast<const PlayersNearShot *>(context);
    uint8_t near[ANTILAG_CLIENTS];
    const bool line = players.reach->slope == 0.0f;
    if (line)
        PlayersNearLine(players, origins, near);
    else
        std::memset(near, 1, sizeof(near));
    for (int i = 0; i < count; ++i)
        kept[i] = ask[i] && near[i] && PlayerNearShot(players, i, origins[i], line) && PlayingClient(i);
}

// The archived origins of the playing clients the shot can reach. A player
// turned away on the origin the steps around the shot give needs no walk
// through the archive, nor the look at whether he is playing.
void FindPlayersInReach(int shotTime, int count, const ShotReach *reach, float (*archived)[3], uint8_t *found)
{
    // The slots past the clients' hold zeros for the table-wide tests.
    PlayersNearShot players;
    players.reach = reach;
    for (int axis = 0; axis < 3; ++axis)
    {
        std::fill(players.absmin[axis] + count, players.absmin[axis] + ANTILAG_CLIENTS, 0.0f);
        std::fill(players.absmax[axis] + count, players.absmax[axis] + ANTILAG_CLIENTS, 0.0f);
        std::fill(players.origin[axis] + count, players.origin[axis] + ANTILAG_CLIENTS, 0.0f);
    }
    // Slots in use are looked up; whether one plays is asked of the few kept.
    uint8_t inUse[ANTILAG_CLIENTS];
    for (int i = 0; i < count; ++i)
    {
        gentity *entity = &g_entities[i];
        inUse[i] = entity->inUse;
        // A player with a model is hit through his hit boxes, which reach
        // past his box.
        float mins[3];
        float maxs[3];
        if ((entity->svFlags & SVF_HITBOXES) && Com_LookupServerDObj(i))
            SV_ModelHitBounds(G_WorldEntity(entity), mins, maxs);
        else
        {
            Vec3_Copy(entity->absmin, mins);
            Vec3_Copy(entity->absmax, maxs);
        }
        for (int axis = 0; axis < 3; ++axis)
        {
            players.absmin[axis][i] = mins[axis];
            players.absmax[axis][i] = maxs[axis];
            players.origin[axis][i] = entity->currentOrigin[axis];
        }
    }
    std::memset(archived, 0, sizeof(float) * 3 * ANTILAG_CLIENTS);
    SV_GetArchivedClientOriginsWhere(shotTime, count, inUse, KeepPlayersNearShot, &players, archived, found);
}

void RewindClients(int shotTime, AntilagSaveArea *save, const ShotReach *reach)
{
    // Cleared whatever the setting: the restore puts back what was moved even
    // if a script switched anti-lag off in between.
    std::memset(save->moved, 0, sizeof(save->moved));
    if (!DvarOn(g_antilag))
        return;
    const int age = level.time - shotTime;
    const int fps = SV_DvarInt(sv_fps, 20);
    const int frameMsec = 1000 / (fps > 0 ? fps : 20);
    if (age > ANTILAG_MAX_AGE_MSEC || age <= frameMsec)
        return;
    const int count = level.maxclients < ANTILAG_CLIENTS ? level.maxclients : ANTILAG_CLIENTS;
    float archived[ANTILAG_CLIENTS][3];
    uint8_t found[ANTILAG_CLIENTS];
    if (reach)
        FindPlayersInReach(shotTime, count, reach, archived, found);
    else
    {
        // Every playing client's archived origin in one walk of the archive.
        uint8_t playing[ANTILAG_CLIENTS];
        for (int i = 0; i < count; ++i)
            playing[i] = PlayingClient(i);
        SV_GetArchivedClientOrigins(shotTime, count, playing, archived, found);
    }
    for (int i = 0; i < count; ++i)
    {
        gentity *entity = &g_entities[i];
        const float *origin = archived[i];
        // A player standing where he stood needs no move.
        if (!found[i] || Vec3_Equal(origin, entity->currentOrigin))
            continue;
        SV_SavePlacing(G_WorldEntity(entity), &save->before[i]);
        save->reuseCount[i] = entity->reuseCount;
        // Linking again moves the link; one that stays in its area node of
        // the tree only has its bounds updated.
        Vec3_Copy(origin, entity->currentOrigin);
        G_LinkEntity(entity);
        SV_SavePlacing(G_WorldEntity(entity), &save->after[i]);
        save->moved[i] = 1;
    }
}
} // namespace

void G_AntilagRewindClients(int shotTime, AntilagSaveArea *save)
{
    RewindClients(shotTime, save, nullptr);
}

void G_AntilagRewindClientsNear(int shotTime, AntilagSaveArea *save, const float *start, const float *dir,
                                float range, float slope, float radius)
{
    if (!(slope >= 0.0f) || !std::isfinite(slope) || !(range >= 0.0f) || !std::isfinite(range) ||
        !(radius >= 0.0f) || !std::isfinite(radius))
    {
        RewindClients(shotTime, save, nullptr);
        return;
    }
    ShotReach reach;
    Vec3_Copy(start, reach.start);
    Vec3_Copy(dir, reach.dir);
    reach.range = range;
    reach.slope = slope;
    reach.margin = radius + ANTILAG_REACH_MARGIN;
    SetReachLine(&reach);
    RewindClients(shotTime, save, &reach);
}

void G_AntilagRestoreClients(AntilagSaveArea *save)
{
    for (int i = 0; i < ANTILAG_CLIENTS; ++i)
    {
        if (!save->moved[i])
            continue;
        save->moved[i] = 0;
        gentity *entity = &g_entities[i];
        // Damage scripts may have freed, respawned or moved the player since.
        if (!entity->inUse || !entity->client || entity->client != &g_clients[i] ||
            entity->reuseCount != save->reuseCount[i] || !Vec3_Equal(entity->currentOrigin, save->after[i].origin))
            continue;
        // Unless a script changed how he is placed, his placing from before
        // is put back as it was.
        G_PlaceEntityBack(entity, &save->before[i], &save->after[i]);
    }
}
