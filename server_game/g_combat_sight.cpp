// Sight tests in bulk: many segments inside one region (the reach of a use
// search, the ball of an explosion) share one pass over the entity slots that
// finds the linked entities able to block any of them. Each segment then
// costs its world trace and the few entities of that list, and answers
// exactly what G_SightTracePassed answers.
#include "server_game/g_combat.h"

#include "server/sv_game.h"
#include "server_game/g_misc.h"
#include "universal/com_math.h"
#include "collision/cm_public.h"

namespace
{
// Contents of a linked entity that block sight beside the world trace.
constexpr int SIGHT_ENTITY_CONTENTS = 0x2000000 | 0x4000000 | 0x1;
// The segment test's own slack around an entity's bounds.
constexpr float SIGHT_BOUNDS_SLACK = 1.0f;
} // namespace

void G_GatherSightBlockers(SightBlockers *blockers, const float *mins, const float *maxs, int contentsMask)
{
    Vec3_Copy(mins, blockers->mins);
    Vec3_Copy(maxs, blockers->maxs);
    blockers->contentsMask = contentsMask;
    blockers->count = 0;
    if (!(contentsMask & SIGHT_ENTITY_CONTENTS))
        return;
    for (int i = 0; i < level.num_entities && i < MAX_GENTITIES; ++i)
    {
        const gentity &e = g_entities[i];
        if (!e.inUse || !e.linked || !(e.contents & contentsMask))
            continue;
        bool apart = false;
        for (int axis = 0; axis < 3 && !apart; ++axis)
            apart = mins[axis] - SIGHT_BOUNDS_SLACK > e.absmax[axis] || maxs[axis] + SIGHT_BOUNDS_SLACK < e.absmin[axis];
        if (!apart)
            blockers->list[blockers->count++] = static_cast<uint16_t>(i);
    }
}

bool G_SightPassedAmong(const SightBlockers *blockers, const float *start, const float *end, int skipEntity,
                        int skipEntity2)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        // Outside the gathered region the list may miss a blocker.
        if (!(start[axis] >= blockers->mins[axis] && start[axis] <= blockers->maxs[axis] &&
              end[axis] >= blockers->mins[axis] && end[axis] <= blockers->maxs[axis]))
            return G_SightTracePassed(start, end, skipEntity, skipEntity2, blockers->contentsMask);
    }
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    TraceResult trace;
    G_TraceBox(&trace, start, zero, zero, end, skipEntity, blockers->contentsMask);
    if (trace.fraction < 1.0f || trace.startSolid)
        return false;
    for (int k = 0; k < blockers->count; ++k)
    {
        const int i = blockers->list[k];
        if (i == skipEntity || i == skipEntity2)
            continue;
        if (SV_SegmentHitsEntity(start, end, i))
            return false;
    }
    return true;
}
