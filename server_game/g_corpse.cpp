// Corpses: records, the fall and the landing, root-motion pushes.

#include "server_game/g_corpse.h"

#include "server/sv_world.h"
#include "server_game/g_main.h"
#include "server_game/g_misc.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_conststrings.h"
#include "animation/dobj.h"
#include "universal/com_math.h"
#include "universal/com_print.h"

#include <cmath>

// Fixed pool of corpse records; a record is free while its entityNum is -1, and otherwise belongs
// to the entity with that number. G_ResetCorpses has to run first, because zeroed records would
// all claim entity 0. While record->falling is set, G_CorpsePhysicsStep follows the trajectory
// until G_CorpseHandleImpact lands the corpse. At rest, only root motion moves it, and that can
// start a new fall.
CorpseRecord g_corpseRecords[CORPSE_RECORD_COUNT];

namespace
{

constexpr int CORPSE_MASK_NO_CORPSES = 0x10000;
constexpr float CORPSE_LIFT_HEIGHT = 32.0f;

// Tells which of two trajectory families a corpse uses. Callers ask before changing trType, so a
// corpse stays in its family: TR_FIRST_PERSON at rest and TR_GRAVITY_LOCAL in a fall, against
// TR_INTERPOLATE and TR_GRAVITY for the others.
bool G_IsRagdollTrajectory(int type)
{
    return type == TR_LINEAR_LOCAL || type == TR_GRAVITY_LOCAL || type == TR_FIRST_PERSON;
}

int G_CorpseOwnerNumber(const gentity *corpse)
{
    const gentity *owner = G_EntityHandleTarget(&corpse->owner);
    return owner ? G_EntityNumber(owner) : ENTITYNUM_NONE;
}

void G_SetStationary(Trajectory *tr, int type, const float *base)
{
    tr->trType = type;
    tr->trTime = 0;
    tr->trDuration = 0;
    Vec3_Copy(base, tr->trBase);
    Vec3_Clear(tr->trDelta);
}

// hitId is taken as an entity number only for entity hits. Dynent hits count as the world, so a
// corpse landing on one still gets a ground entity.
int G_HitEntityNumber(const TraceResult *result)
{
    if (result->hitType == TRACE_HITTYPE_ENTITY)
        return result->hitId;
    if (result->hitType == TRACE_HITTYPE_DYNENT_MODEL || result->hitType == TRACE_HITTYPE_DYNENT_BRUSH)
        return ENTITYNUM_WORLD;
    return ENTITYNUM_NONE;
}

} // namespace

void G_ResetCorpses()
{
    for (int i = 0; i < CORPSE_RECORD_COUNT; i++)
    {
        g_corpseRecords[i] = CorpseRecord{};
        // Value initialization leaves 0 here, which is a valid entity number, so the free mark has
        // to be set separately.
        g_corpseRecords[i].entityNum = -1;
        g_corpseRecords[i].animTree = G_CorpseAnimTree(i);
    }
}

// Gives the record a copy of the player's animation state. An index out of range changes nothing,
// and without a source client info only animTree is set.
void G_CorpseTakePlayerAnims(int index, const gentity *player)
{
    if (index < 0 || index >= CORPSE_RECORD_COUNT)
        return;
    CorpseRecord &record = g_corpseRecords[index];
    record.animTree = G_CorpseAnimTree(index);
    const AnimClientInfo *source = G_AnimClientInfo(G_EntityNumber(player));
    if (!source)
        return;
    record.clientInfo = *source;
    // The struct copy brought in the player's tree pointer. Put the corpse's own tree back, or
    // both would animate through one tree.
    record.clientInfo.animTree = record.animTree;
    if (source->animTree && source->animTree->anims)
        XAnim_CloneInstance(record.animTree, source->animTree);
    else if (record.animTree)
    {
        // The player has no animations to clone, so empty the tree of what its previous corpse
        // left in it.
        while (record.animTree->root)
            XAnim_FreeInfoTree(record.animTree, record.animTree->root);
    }
}

CorpseRecord *G_CorpseRecordOf(const gentity *corpse)
{
    const int number = G_EntityNumber(corpse);
    for (CorpseRecord &record : g_corpseRecords)
    {
        if (record.entityNum == number)
            return &record;
    }
    return nullptr;
}

// Returns the index of a free record but does not claim it: entityNum is still -1, so the caller
// must set it before the next call or the same index comes back.
int G_TakeCorpseRecord(const gentity *clonedPlayer)
{
    for (int i = 0; i < CORPSE_RECORD_COUNT; i++)
    {
        if (g_corpseRecords[i].entityNum == -1)
            return i;
    }
    // All in use: make room by the corpse farthest from the first player;
    // without one, from the player being cloned.
    const gentity *player = G_FindEntityByClassname(G_ConstScriptString(G_CONST_PLAYER));
    const float *reference = player ? player->state.lerp.pos.trBase : clonedPlayer->currentOrigin;
    int farthest = 0;
    // Starts below zero so that even a corpse at distance 0 is chosen. Ties keep the lower index:
    // squared distances 100, 400, 400 give index 1.
    float best = -1.0f;
    for (int i = 0; i < CORPSE_RECORD_COUNT; i++)
    {
        const float d = Vec3_SquaredDistance(g_entities[g_corpseRecords[i].entityNum].currentOrigin, reference);
        if (d > best)
        {
            best = d;
            farthest = i;
        }
    }
    gentity *victim = &g_entities[g_corpseRecords[farthest].entityNum];
    // Cleared before the release, so G_CorpseRecordOf no longer finds this record for the victim
    // while it is being released.
    g_corpseRecords[farthest].entityNum = -1;
    if (victim->inUse)
        G_ReleaseEntity(victim);
    return farthest;
}

void G_FreeCorpseRecord(gentity *corpse)
{
    if (CorpseRecord *record = G_CorpseRecordOf(corpse))
        record->entityNum = -1;
}

// Ends a fall, or lets it go on after touching something that cannot carry the corpse. Expects
// currentOrigin to be at the contact point already.
void G_CorpseHandleImpact(gentity *corpse, const TraceResult *result, const float *origin, CorpseRecord *record)
{
    Trajectory *pos = &corpse->state.lerp.pos;
    Trajectory *apos = &corpse->state.lerp.apos;
    const bool ragdoll = G_IsRagdollTrajectory(pos->trType);
    Vec3_Clear(pos->trDelta);
    // A wall or ceiling: step one normal's length away and restart the trajectory there with no
    // velocity. falling stays set, so the corpse drops on from this point.
    if (!result->allSolid && result->normal[2] <= 0.0f)
    {
        Vec3_Add(corpse->currentOrigin, result->normal, corpse->currentOrigin);
        Vec3_Copy(corpse->currentOrigin, pos->trBase);
        pos->trTime = level.time;
        return;
    }
    record->falling = 0;
    G_SetStationary(pos, ragdoll ? TR_FIRST_PERSON : TR_INTERPOLATE, origin);
    const int ground = G_HitEntityNumber(result);
    corpse->state.groundEntityNum = ground;
    if (ground != ENTITYNUM_NONE)
        g_entities[ground].flags |= FL_SUPPORTS_OTHERS;
    if (result->allSolid)
    {
        G_SetStationary(apos, TR_STATIONARY, corpse->currentAngles);
    }
    else
    {
        // Tilt the corpse to the ground but keep its heading: the normal becomes the up axis, and
        // two cross products rebuild the left and forward axes from the old view direction. On
        // level ground with yaw 90, forward comes out as (0, 1, 0), so the yaw stays 90.
        const float pitch = corpse->currentAngles[0] * static_cast<float>(M_PI / 180.0);
        const float yaw = corpse->currentAngles[1] * static_cast<float>(M_PI / 180.0);
        const float f[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch)};
        Mat33 axis;
        Vec3_Copy(result->normal, axis[2]);
        Vec3_Cross(axis[2], f, axis[1]);
        Vec3_Cross(axis[1], axis[2], axis[0]);
        float angles[3];
        Angles_FromAxis(axis, angles);
        G_SetStationary(apos, TR_STATIONARY, angles);
        Vec3_Copy(angles, corpse->currentAngles);
    }
    G_LinkEntity(corpse);
}

void G_CorpsePhysicsStep(gentity *corpse, const float *rootMotion)
{
    CorpseRecord *record = G_CorpseRecordOf(corpse);
    if (!record)
    {
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "corpse %i has no corpse record\n", G_EntityNumber(corpse));
        return;
    }
    Trajectory *pos = &corpse->state.lerp.pos;
    const bool ragdoll = G_IsRagdollTrajectory(pos->trType);
    // Root motion counts only for a resting corpse and only above one unit in length: (0.6, 0.6,
    // 0) has squared length 0.72 and is ignored, (1, 0.5, 0) has 1.25 and moves it.
    const bool rootMoves = rootMotion && !record->falling && Vec3_LengthSq(rootMotion) > 1.0f;
    if (!record->falling && !rootMoves)
        return;

    float target[3];
    BG_EvaluateTrajectory(pos, level.time, target);
    float forward[3] = {0.0f, 0.0f, 0.0f};
    float left[3] = {0.0f, 0.0f, 0.0f};
    if (rootMoves)
    {
        float right[3], up[3];
        Angles_ToVectors(corpse->currentAngles, forward, right, up);
        Vec3_Negate(right, left);
        Vec3_NormalizeAndLength(forward);
        Vec3_NormalizeAndLength(left);
        // Root motion is relative to the corpse's facing. With yaw 90 and pitch 0, a motion of (4,
        // 2) shifts the target by (-2, 4, 0).
        Vec3_MultiplyAdd(target, rootMotion[0], forward, target);
        Vec3_MultiplyAdd(target, rootMotion[1], left, target);
    }

    const int owner = G_CorpseOwnerNumber(corpse);
    TraceFilter filter;
    SV_InitTraceFilter(&filter, owner);
    TraceResult trace;
    const float start[3] = {corpse->currentOrigin[0], corpse->currentOrigin[1], corpse->currentOrigin[2]};
    SV_TraceBoxThroughWorld(&trace, start, corpse->mins, corpse->maxs, target, &filter, corpse->clipMask, false,
                            nullptr, false);
    // A box that starts in solid must not move, nor pass for an unobstructed move below.
    if (trace.startSolid)
        trace.fraction = 0.0f;
    Vec3_Lerp(start, target, trace.fraction, corpse->currentOrigin);

    G_LinkEntity(corpse);
    G_RunEntityThink(corpse);
    // The think function may have released the corpse, so nothing after this may touch it unless
    // it is still in use.
    if (!corpse->inUse)
        return;

    if (trace.fraction == 1.0f)
    {
        if (record->falling || !rootMoves)
            return;
        // Move the trajectory's base along with the push, otherwise the next step would evaluate
        // the old base and pull the corpse back.
        G_SetStationary(pos, ragdoll ? TR_FIRST_PERSON : TR_INTERPOLATE, corpse->currentOrigin);
        const float below[3] = {corpse->currentOrigin[0], corpse->currentOrigin[1], corpse->currentOrigin[2] - 1.0f};
        // Nothing within one unit below means the push took the corpse over an edge, so it starts
        // to fall.
        if (SV_BoxSightPathClear(corpse->currentOrigin, corpse->mins, corpse->maxs, below, owner, ENTITYNUM_NONE,
                                 corpse->clipMask, false, false) == 1)
        {
            record->falling = 1;
            pos->trType = ragdoll ? TR_GRAVITY_LOCAL : TR_GRAVITY;
            // Gravity is evaluated from trTime, which G_SetStationary just set to 0; the fall has
            // to count from now.
            pos->trTime = level.time;
            pos->trDuration = 0;
            for (int i = 0; i < 3; i++)
                pos->trDelta[i] = forward[i] * rootMotion[0] + left[i] * rootMotion[1];
        }
        return;
    }

    if (SV_SampleContents(corpse->currentOrigin, CONTENTS_NODROP) & CONTENTS_NODROP)
    {
        G_ReleaseEntity(corpse);
        return;
    }
    if (!record->falling)
        return;
    // Stuck entirely in solid: trace again from 32 units higher with the CORPSE_MASK_NO_CORPSES
    // bit taken out of the clip mask. If that is all solid too, the origin stays and the impact
    // code rests the corpse with its angles unchanged.
    if (trace.allSolid)
    {
        const float raised[3] = {corpse->currentOrigin[0], corpse->currentOrigin[1],
                                 corpse->currentOrigin[2] + CORPSE_LIFT_HEIGHT};
        TraceResult lift;
        G_TraceBox(&lift, raised, corpse->mins, corpse->maxs, target, owner,
                   corpse->clipMask & ~CORPSE_MASK_NO_CORPSES);
        if (!lift.allSolid)
        {
            float d[3];
            Vec3_Subtract(corpse->currentOrigin, raised, d);
            Vec3_MultiplyAdd(raised, lift.fraction, d, corpse->currentOrigin);
        }
        trace = lift;
    }
    G_CorpseHandleImpact(corpse, &trace, corpse->currentOrigin, record);
}

void G_CorpsePhysicsFrame(gentity *corpse)
{
    // A resting corpse is pushed by the root motion of its animation's last step.
    const CorpseRecord *record = G_CorpseRecordOf(corpse);
    const DObj *obj = Com_LookupServerDObj(G_EntityNumber(corpse));
    if (obj && record && !record->falling)
    {
        float trans[3];
        float rot[2];
        XAnim_RootMotionOfTree(obj, trans, rot);
        G_CorpsePhysicsStep(corpse, trans);
        return;
    }
    // Without root motion the step only carries on a fall; a resting corpse returns from it at
    // once.
    G_CorpsePhysicsStep(corpse, nullptr);
}

void G_CorpseAnimFrame(gentity *corpse)
{
    if (!corpse->inUse)
        return;
    CorpseRecord *record = G_CorpseRecordOf(corpse);
    if (!record)
    {
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "corpse %i has no corpse record: no animation\n",
                            G_EntityNumber(corpse));
        return;
    }
    if (!BG_GetPlayerAnimContext())
        return;
    const int number = G_EntityNumber(corpse);
    BG_SetupPlayerModelObject(-1, Com_LookupServerDObj(number) != nullptr, &corpse->state, &record->clientInfo, 0);
    // Looked up again because the setup call above may have changed whether the object exists.
    if (Com_LookupServerDObj(number))
        BG_AdvancePlayerAnims(&corpse->state, &record->clientInfo, corpse->currentOrigin, corpse->currentOrigin);
}
