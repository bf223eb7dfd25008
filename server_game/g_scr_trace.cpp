// Trace built-ins of the game scripts: bullet paths with a detailed result,
// pass/fail line and sight tests, where a point or a player box stops, the
// telefrag test of spawn positions and the exposure of an entity to a point.
// All of them trace the server's collision world; the handlers are declared
// with the built-in tables.
#include "server_game/g_scr_builtins.h"

#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_spawn.h"

#include "player/pm_public.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_world.h"
#include "universal/com_math.h"
#include "universal/surfaceflags.h"

namespace
{
// What each trace stops at. Where the script chooses, "characters" adds the
// bodies of living players (CONTENTS_BODY) to the mask.
constexpr int BULLET_MASK = 0x806831;
constexpr int BULLET_MASK_CHARACTERS = BULLET_MASK | CONTENTS_BODY;
constexpr int SIGHT_MASK = 0x801803;
constexpr int SIGHT_MASK_CHARACTERS = SIGHT_MASK | CONTENTS_BODY;
constexpr int PHYSICS_MASK = 0x820011;
constexpr int DAMAGE_CONE_MASK = 0x802011;
constexpr int SIGHT_CONE_MASK = 0x801;

const Vec3 kPointBox = {0.0f, 0.0f, 0.0f};
// The box a standing player fills around its origin.
const Vec3 kPlayerMins = {-15.0f, -15.0f, 0.0f};
const Vec3 kPlayerMaxs = {15.0f, 15.0f, 70.0f};

// The arguments of the line tests: start, end, whether characters block,
// and the entity to skip.
struct LineArgs
{
    Vec3 start;
    Vec3 end;
    int contentsMask;
    int skipEntity;
};

// Only an entity object names an entity to skip; any other value (undefined,
// a number, a hud element) means none.
int SkipEntityParam(int index)
{
    const gentity *entity = Scr_GetEntityParam(index);
    return entity ? G_EntityNumber(entity) : ENTITYNUM_NONE;
}

void ReadLineArgs(int maskWithCharacters, int maskWithout, LineArgs *args)
{
    Scr_ReadParamVector(0, args->start);
    Scr_ReadParamVector(1, args->end);
    args->contentsMask = Scr_ReadParamInt(2) ? maskWithCharacters : maskWithout;
    args->skipEntity = SkipEntityParam(3);
}

// The surface type name of a hit: bits 20 to 24 of its surface flags, with
// the numbers no type has reported as "default".
const char *SurfaceTypeOfHit(const TraceResult &trace)
{
    const char *name = SurfaceTypeName(Surf_TypeFromFlags(trace.surfaceFlags));
    return name ? name : "default";
}

void SetResultEntry(GameConstString key)
{
    Scr_SetResultArrayEntry(G_ConstScriptString(key));
}

// The result array of bullettrace. The world is never returned as the hit
// entity: scripts test the entry for undefined.
void PushBulletTraceResult(const LineArgs &line, const TraceResult &trace)
{
    Scr_PushResultNewArray();
    Scr_PushResultFloat(trace.fraction);
    SetResultEntry(G_CONST_FRACTION);
    Vec3 position;
    Vec3_Lerp(line.start, line.end, trace.fraction, position);
    Scr_PushResultVector(position);
    SetResultEntry(G_CONST_POSITION);
    if (trace.hitType == TRACE_HITTYPE_ENTITY && trace.hitId != ENTITYNUM_NONE && trace.hitId != ENTITYNUM_WORLD)
        Scr_PushEntity(&g_entities[trace.hitId]);
    else
        Scr_PushResultUndefined();
    SetResultEntry(G_CONST_ENTITY);
    if (trace.fraction < 1.0f)
    {
        Scr_PushResultVector(trace.normal);
        SetResultEntry(G_CONST_NORMAL);
        Scr_PushResultString(SurfaceTypeOfHit(trace));
    }
    else
    {
        Vec3 direction;
        Vec3_Subtract(line.end, line.start, direction);
        Vec3_NormalizeAndLength(direction);
        Scr_PushResultVector(direction);
        SetResultEntry(G_CONST_NORMAL);
        Scr_PushResultStringId(G_ConstScriptString(G_CONST_NONE));
    }
    SetResultEntry(G_CONST_SURFACETYPE);
}

// Where a point or a box moved from start towards end stops, with nothing
// skipped.
void PushPhysicsTrace(const float *mins, const float *maxs)
{
    Vec3 start;
    Vec3 end;
    Scr_ReadParamVector(0, start);
    Scr_ReadParamVector(1, end);
    TraceResult trace;
    G_TraceBox(&trace, start, mins, maxs, end, ENTITYNUM_NONE, PHYSICS_MASK);
    Vec3 stop;
    Vec3_Lerp(start, end, trace.fraction, stop);
    Scr_PushResultVector(stop);
}

// The fraction of self exposed to the point, seen as the radius damage sees
// its targets, in all directions.
void PushExposure(uint32_t entref, int contentsMask)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    Vec3 point;
    Scr_ReadParamVector(0, point);
    gentity *skip = nullptr;
    if (Scr_ParamCount() > 1)
    {
        skip = Scr_GetEntityArg(1);
        if (!skip)
            return;
    }
    if (Scr_PendingError())
        return;
    Scr_PushResultFloat(G_EntityExposureFraction(skip, point, self, 1.0f, nullptr, contentsMask));
}
} // namespace

void GScr_bullettrace()
{
    LineArgs line;
    ReadLineArgs(BULLET_MASK_CHARACTERS, BULLET_MASK, &line);
    if (Scr_PendingError())
        return;
    TraceResult trace;
    G_TraceBox(&trace, line.start, kPointBox, kPointBox, line.end, line.skipEntity, line.contentsMask);
    PushBulletTraceResult(line, trace);
}

void GScr_bullettracepassed()
{
    LineArgs line;
    ReadLineArgs(BULLET_MASK_CHARACTERS, BULLET_MASK, &line);
    if (Scr_PendingError())
        return;
    const bool passed = G_SightTracePassed(line.start, line.end, line.skipEntity, ENTITYNUM_NONE, line.contentsMask);
    Scr_PushResultInt(passed ? 1 : 0);
}

void GScr_sighttracepassed()
{
    LineArgs line;
    ReadLineArgs(SIGHT_MASK_CHARACTERS, SIGHT_MASK, &line);
    if (Scr_PendingError())
        return;
    int hint = 0;
    const int blocked =
        SV_PointSightBlocked(line.start, line.end, &hint, line.skipEntity, ENTITYNUM_NONE, line.contentsMask);
    Scr_PushResultInt(blocked ? 0 : 1);
}

void GScr_physicstrace()
{
    PushPhysicsTrace(kPointBox, kPointBox);
}

void GScr_playerphysicstrace()
{
    PushPhysicsTrace(kPlayerMins, kPlayerMaxs);
}

// Whether a player spawned at the position would land inside a living one.
void GScr_positionwouldtelefrag()
{
    Vec3 position;
    Scr_ReadParamVector(0, position);
    Vec3 mins;
    Vec3 maxs;
    Vec3_Add(position, kPlayerMins, mins);
    Vec3_Add(position, kPlayerMaxs, maxs);
    int list[MAX_GENTITIES];
    const int count = G_AreaEntities(mins, maxs, list, MAX_GENTITIES, CONTENTS_BODY);
    for (int i = 0; i < count; ++i)
    {
        const GameClient *client = g_entities[list[i]].client;
        if (client && client->ps.pm_type < PM_DEAD)
        {
            Scr_PushResultInt(1);
            return;
        }
    }
    Scr_PushResultInt(0);
}

void ScrCmd_damageconetrace(uint32_t entref)
{
    PushExposure(entref, DAMAGE_CONE_MASK);
}

void ScrCmd_sightconetrace(uint32_t entref)
{
    PushExposure(entref, SIGHT_CONE_MASK);
}
