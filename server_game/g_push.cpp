// The mover frame: a mover goes where its trajectories say for the level
// time, carrying and shoving the players, items, missiles and physics items
// in its way; when one cannot be moved the push is undone and the mover
// waits a frame, or, vibrating, crushes it.

#include "server_game/g_mover.h"

#include "player/bg_public.h"
#include "server/sv_game.h"
#include "server/sv_world.h"
#include "server_game/g_combat.h"
#include "server_game/g_main.h"
#include "server_game/g_missile.h"
#include "server_game/g_taglink.h"
#include "universal/com_error.h"
#include "universal/com_math.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr int PUSH_CONTENTS_MASK = 0x6000180;
constexpr int PUSH_STUCK_DEFAULT_MASK = 0x811;
constexpr int PUSH_CONTENTS_NO_STUCK = 0x4000000;
constexpr int PUSH_SHOVE_STEP = 4;
constexpr int PUSH_CRUSH_DAMAGE = 99999;
constexpr int PUSH_MEANS_OF_DEATH_CRUSH = 9;

struct PushedEntityRecord
{
    gentity *entity;
    float origin[3];
    float angles[3];
    float restNormal[3];
    float yawChange;
};

PushedEntityRecord s_pushed[MAX_GENTITIES];
int s_pushedCount;
int s_stuckTests;

bool G_IsPushable(const gentity *entity)
{
    const int type = entity->state.eType;
    return type == ET_PLAYER || type == ET_ITEM || type == ET_MISSILE || entity->physicsItem;
}

// Takes an entity out of the world for the push (its number is checked).
void G_PushUnlink(gentity *entity)
{
    if (G_EntityNumber(entity) >= MAX_GENTITIES)
        Com_Error(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    G_UnlinkEntity(entity);
}

void G_SetGroundEntity(gentity *entity, int number)
{
    entity->state.groundEntityNum = number;
    if (entity->client)
        entity->client->ps.groundEntityNum = number;
}

// r' = r.x forward + r.y left + r.z up for the turn's axes.
void G_TurnVector(const float *r, const float *forward, const float *right, const float *up, float *out)
{
    for (int i = 0; i < 3; i++)
        out[i] = r[0] * forward[i] - r[1] * right[i] + r[2] * up[i];
}

// A missile's rest normal turns with the pusher, as its offset from it does.
void G_TurnRestNormal(gentity *missile, const float *turn)
{
    float forward[3], right[3], up[3];
    Angles_ToVectors(turn, forward, right, up);
    MissileKindData data = G_MissileData(missile);
    float turned[3];
    G_TurnVector(data.restNormal, forward, right, up, turned);
    Vec3_Copy(turned, data.restNormal);
    G_SetMissileData(missile, data);
}

void G_TakePushPosition(gentity *entity, gentity *pusher, const float *q, const float *turn, bool turnAngles)
{
    if (entity->state.groundEntityNum != G_EntityNumber(pusher))
        G_SetGroundEntity(entity, ENTITYNUM_NONE);
    Vec3_Copy(q, entity->currentOrigin);
    Vec3_Copy(q, entity->state.lerp.pos.trBase);
    if (entity->client)
    {
        entity->client->ps.delta_angles[1] += turn[1];
        Vec3_Copy(q, entity->client->ps.origin);
    }
    if (entity->state.eType != ET_MISSILE)
        return;
    if (turnAngles)
    {
        Vec3_Add(entity->currentAngles, turn, entity->currentAngles);
        Vec3_Add(entity->state.lerp.apos.trBase, turn, entity->state.lerp.apos.trBase);
    }
    G_TurnRestNormal(entity, turn);
}

} // namespace

int G_MoverStuckTestCount()
{
    return s_stuckTests;
}

void G_ClearMoverStuckTestCount()
{
    s_stuckTests = 0;
}

gentity *G_EntityStuckAt(const float *point, gentity *entity)
{
    s_stuckTests++;
    const int mask = entity->clipMask ? entity->clipMask : PUSH_STUCK_DEFAULT_MASK;
    if (entity->clipMask && (entity->contents & PUSH_CONTENTS_NO_STUCK))
        return nullptr;
    // A missile passes its thrower (and with it itself, which he owns); one
    // whose thrower is gone passes itself, as anything else does: passing
    // none, it would be found stuck in itself wherever it is linked.
    int pass = G_EntityNumber(entity);
    if (entity->state.eType == ET_MISSILE)
    {
        if (const gentity *owner = G_EntityHandleTarget(&entity->owner))
            pass = G_EntityNumber(owner);
    }
    TraceFilter filter;
    SV_InitTraceFilter(&filter, pass);
    filter.ignoreOwner = 1;
    TraceResult trace;
    SV_TraceBoxThroughWorld(&trace, point, entity->mins, entity->maxs, point, &filter, mask, false, nullptr, false);
    if (!trace.allSolid && !trace.startSolid)
        return nullptr;
    if (trace.hitType == TRACE_HITTYPE_DYNENT_MODEL || trace.hitType == TRACE_HITTYPE_DYNENT_BRUSH)
        return &g_entities[ENTITYNUM_WORLD];
    if (trace.hitType == TRACE_HITTYPE_ENTITY)
        return &g_entities[trace.hitId];
    return &g_entities[ENTITYNUM_NONE];
}

bool G_ShoveEntity(const float *move, gentity *entity, gentity *pusher, const float *turn)
{
    float p[3];
    Vec3_Add(entity->currentOrigin, move, p);
    float forward[3], right[3], up[3];
    Angles_ToVectors(turn, forward, right, up);
    float r[3], turned[3];
    Vec3_Subtract(p, pusher->currentOrigin, r);
    G_TurnVector(r, forward, right, up, turned);
    Vec3_Subtract(turned, r, r);
    Vec3_Add(p, r, p);

    if (!G_EntityStuckAt(p, entity))
    {
        G_TakePushPosition(entity, pusher, p, turn, true);
        return true;
    }

    const float half = entity->maxs[0] * 0.5f;
    if (half > PUSH_SHOVE_STEP)
    {
        for (int dz = 0; dz < half; dz += PUSH_SHOVE_STEP)
        {
            for (int zSign = -1; zSign <= 1; zSign += 2)
            {
                if (dz == 0 && zSign > 0)
                    break;
                for (int dx = PUSH_SHOVE_STEP; dx < half; dx += PUSH_SHOVE_STEP)
                {
                    for (int xSign = -1; xSign <= 1; xSign += 2)
                    {
                        for (int dy = PUSH_SHOVE_STEP; dy < half; dy += PUSH_SHOVE_STEP)
                        {
                            for (int ySign = -1; ySign <= 1; ySign += 2)
                            {
                                const float q[3] = {p[0] + static_cast<float>(xSign * dx),
                                                    p[1] + static_cast<float>(ySign * dy),
                                                    p[2] + static_cast<float>(zSign * dz)};
                                if (!G_EntityStuckAt(q, entity))
                                {
                                    G_TakePushPosition(entity, pusher, q, turn, false);
                                    return true;
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    if (G_EntityStuckAt(entity->currentOrigin, entity))
        return false;
    G_SetGroundEntity(entity, ENTITYNUM_NONE);
    s_pushedCount--; // it stayed where it was: nothing to undo
    return true;
}

bool G_MoverTryMove(gentity *pusher, const float *move, const float *turn, gentity **obstacle)
{
    *obstacle = nullptr;
    // The box: the entity's own, widened for a script mover to hold its
    // model's collision where it has one.
    float mins[3], maxs[3];
    Vec3_Copy(pusher->mins, mins);
    Vec3_Copy(pusher->maxs, maxs);
    float modelMins[3], modelMaxs[3];
    if (pusher->state.eType == ET_SCRIPTMOVER && pusher->model &&
        G_ModelCollisionBounds(pusher->model, modelMins, modelMaxs))
    {
        for (int i = 0; i < 3; i++)
        {
            mins[i] = std::min(mins[i], modelMins[i]);
            maxs[i] = std::max(maxs[i], modelMaxs[i]);
        }
    }

    float areaMin[3], areaMax[3];
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (!Vec3_Equal(pusher->currentAngles, zero) || !Vec3_Equal(turn, zero))
    {
        const float radius = Float_Sqrt(Bounds_FarthestCornerDistSq(mins, maxs));
        for (int i = 0; i < 3; i++)
        {
            areaMin[i] = pusher->currentOrigin[i] - radius;
            areaMax[i] = pusher->currentOrigin[i] + radius;
        }
    }
    else
    {
        for (int i = 0; i < 3; i++)
        {
            areaMin[i] = pusher->currentOrigin[i] + mins[i] - 1.0f;
            areaMax[i] = pusher->currentOrigin[i] + maxs[i] + 1.0f;
        }
    }
    for (int i = 0; i < 3; i++)
    {
        if (move[i] > 0.0f)
            areaMax[i] += move[i];
        else
            areaMin[i] += move[i];
    }

    G_PushUnlink(pusher);
    static int list[MAX_GENTITIES];
    const int listed = G_AreaEntities(areaMin, areaMax, list, MAX_GENTITIES, PUSH_CONTENTS_MASK);

    Vec3_Add(pusher->currentOrigin, move, pusher->currentOrigin);
    Vec3_Add(pusher->currentAngles, turn, pusher->currentAngles);
    G_LinkEntity(pusher);

    const int pusherNumber = G_EntityNumber(pusher);
    static gentity *candidates[MAX_GENTITIES];
    // A crush runs the damage code, whose scripts may free a candidate and
    // hand its slot to a new entity: the reuse count tells them apart.
    static int candidateReuse[MAX_GENTITIES];
    int count = 0;
    for (int i = 0; i < listed; i++)
    {
        gentity *check = &g_entities[list[i]];
        if (check == pusher || !check->inUse || !G_IsPushable(check))
            continue;
        const bool onIt = check->state.groundEntityNum == pusherNumber;
        if (!onIt)
        {
            bool overlaps = true;
            for (int k = 0; k < 3; k++)
                overlaps = overlaps && areaMax[k] > check->absmin[k] && areaMin[k] < check->absmax[k];
            if (!overlaps || G_EntityStuckAt(check->currentOrigin, check) != pusher)
                continue;
        }
        candidateReuse[count] = check->reuseCount;
        candidates[count++] = check;
    }
    for (int i = 0; i < count; i++)
        G_PushUnlink(candidates[i]);

    const bool vibrating =
        pusher->state.lerp.pos.trType == TR_SINE || pusher->state.lerp.apos.trType == TR_SINE;
    const int pusherReuse = pusher->reuseCount;
    bool moved = true;
    for (int i = 0; i < count; i++)
    {
        gentity *check = candidates[i];
        // A crush earlier in the loop can free an entity further down it.
        if (!G_SameEntity(check, candidateReuse[i]))
            continue;
        PushedEntityRecord *record = &s_pushed[s_pushedCount++];
        record->entity = check;
        Vec3_Copy(check->currentOrigin, record->origin);
        if (check->state.eType == ET_MISSILE)
            Vec3_Copy(G_MissileData(check).restNormal, record->restNormal);
        else
            Vec3_Clear(record->restNormal);
        record->yawChange = turn[1];
        if (G_ShoveEntity(move, check, pusher, turn))
        {
            G_LinkEntity(check);
            continue;
        }
        s_pushedCount--;
        if (check->state.eType == ET_ITEM || check->state.eType == ET_MISSILE)
        {
            G_LinkEntity(check);
            continue;
        }
        if (!vibrating)
        {
            *obstacle = check;
            moved = false;
            break;
        }
        G_ApplyDamage(check, pusher, pusher, nullptr, nullptr, PUSH_CRUSH_DAMAGE, 0, PUSH_MEANS_OF_DEATH_CRUSH, -1, 0,
                      0);
        // The crush ran scripts, which may have freed the mover itself: a
        // mover that is gone carries and crushes nothing more.
        if (!G_SameEntity(pusher, pusherReuse))
            break;
    }
    for (int i = 0; i < count; i++)
    {
        if (G_SameEntity(candidates[i], candidateReuse[i]))
            G_LinkEntity(candidates[i]);
    }
    return moved;
}

void G_MoverMoveOrBlock(gentity *entity)
{
    Trajectory *pos = &entity->state.lerp.pos;
    Trajectory *apos = &entity->state.lerp.apos;
    if (pos->trType == TR_PHYSICS || pos->trType == TR_LINEAR_LOCAL || pos->trType == TR_GRAVITY_LOCAL ||
        pos->trType == TR_FIRST_PERSON)
        return;

    s_pushedCount = 0;
    // Where the mover stands before the push, which is where a blocked push
    // leaves it.
    float standing[3], standingAngles[3];
    Vec3_Copy(entity->currentOrigin, standing);
    Vec3_Copy(entity->currentAngles, standingAngles);
    float origin[3], angles[3], move[3], turn[3];
    BG_EvaluateTrajectory(pos, level.time, origin);
    BG_EvaluateTrajectory(apos, level.time, angles);
    Vec3_Subtract(origin, entity->currentOrigin, move);
    Vec3_Subtract(angles, entity->currentAngles, turn);

    gentity *obstacle = nullptr;
    const int reuseCount = entity->reuseCount;
    if (G_MoverTryMove(entity, move, turn, &obstacle))
    {
        if (!G_SameEntity(entity, reuseCount))
            return;
        const EntityReachedFunc reached = entityHandlers[entity->handler].reached;
        if (G_MoverPhaseOver(pos) && reached)
            reached(entity);
        if (G_MoverPhaseOver(apos) && reached)
            reached(entity);
        return;
    }

    for (int i = s_pushedCount - 1; i >= 0; i--)
    {
        PushedEntityRecord *record = &s_pushed[i];
        gentity *moved = record->entity;
        Vec3_Copy(record->origin, moved->currentOrigin);
        Vec3_Copy(record->origin, moved->state.lerp.pos.trBase);
        if (moved->client)
        {
            moved->client->ps.delta_angles[1] -= record->yawChange;
            Vec3_Copy(record->origin, moved->client->ps.origin);
        }
        if (moved->state.eType == ET_MISSILE)
        {
            MissileKindData data = G_MissileData(moved);
            Vec3_Copy(record->restNormal, data.restNormal);
            G_SetMissileData(moved, data);
        }
        G_LinkEntity(moved);
    }
    // The trajectories wait out the frame. The mover goes back to where it
    // stood, not to where the shifted trajectories have it: the two differ
    // when a script restarted the motion this frame (scripts run before the
    // mover frame), and that difference, set here, would be a step made
    // without a push, into what holds the mover. The next push makes it.
    const int frameTime = level.time - level.previousTime;
    pos->trTime += frameTime;
    apos->trTime += frameTime;
    Vec3_Copy(standing, entity->currentOrigin);
    Vec3_Copy(standingAngles, entity->currentAngles);
    G_LinkEntity(entity);
    if (const EntityBlockedFunc blocked = entityHandlers[entity->handler].blocked)
        blocked(entity, obstacle);
}

void G_MoverFrame(gentity *entity)
{
    if (entity->tagLink)
        G_FollowTag(entity);
    else if (entity->state.lerp.pos.trType != TR_STATIONARY || entity->state.lerp.apos.trType != TR_STATIONARY)
    {
        const int reuseCount = entity->reuseCount;
        G_MoverMoveOrBlock(entity);
        if (!G_SameEntity(entity, reuseCount))
            return;
    }
    G_RunEntityThink(entity);
}
