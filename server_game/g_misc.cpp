// Miscellaneous map entities and helpers: primary lights and info_notnull,
// the fog config string, player teleport, traces and sight tests, colour
// packing and the fast normalisation.
#include "server_game/g_misc.h"

#include "server/sv_world.h"

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "server/sv_game.h"
#include "server_game/g_client.h"
#include "client/client.h"
#include "server_game/g_spawn.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// ---------------------------------------------------------------------------
// Map entities

void SP_light(gentity *entity)
{
    const char *text = nullptr;
    // A false return ends the spawn whatever was put in text, so a light without the key does not
    // become light 0 through the default.
    if (!G_FindSpawnVar(&g_spawnVars, "pl#", "0", &text))
    {
        G_ReleaseEntity(entity);
        return;
    }
    // An index that names no primary light of the world goes like a missing key.
    char *end = nullptr;
    const long index = strtol(text, &end, 10);
    const CommonMapData *world = Com_GetCommonMapData();
    // end equals text when no digits were read, and *end is non-zero for a tail as in "3x". With a
    // count of 4 the indices 0 to 3 pass. The null test on world has to come before its count is
    // read.
    if (end == text || *end || index < 0 || !world || static_cast<unsigned long>(index) >= world->primaryLightCount)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: light with pl# \"%s\" names no primary light\n", text);
        G_ReleaseEntity(entity);
        return;
    }
    const PrimaryLight &light = world->primaryLights[index];
    entity->state.index = static_cast<int>(index);

    // The colour is split in two: its scaled channels go into bytes, and the returned intensity
    // travels beside them as a float, since a byte channel cannot hold more than 1.0.
    float colour[4];
    const float intensity = Vec3_ScaleToUnitMax(light.color, colour);
    colour[3] = 1.0f;
    uint8_t bytes[4];
    Color_PackToBytes(colour, bytes);
    // Takes the place of the packed alpha, so the 1.0 above only gives Color_PackToBytes a defined
    // fourth component.
    bytes[3] = light.exponent;
    int packed;
    memcpy(&packed, bytes, sizeof(packed));
    LerpEntityStateUnion &u = entity->state.lerp.u;
    u.anonymous.data[0] = packed;
    // These four floats are stored as raw bit patterns. Whoever reads data[1] to data[4] must copy
    // the bits back too, in this same order; a numeric conversion would give other values.
    memcpy(&u.anonymous.data[1], &intensity, sizeof(float));
    memcpy(&u.anonymous.data[2], &light.radius, sizeof(float));
    memcpy(&u.anonymous.data[3], &light.cosHalfFovOuter, sizeof(float));
    memcpy(&u.anonymous.data[4], &light.cosHalfFovInner, sizeof(float));

    // The entity's angles face against light.dir, so code that wants the light's direction back
    // from them has to negate the forward vector.
    float back[3];
    Vec3_Negate(light.dir, back);
    float angles[3];
    Vec3_ToAngles(back, angles);
    angles[2] = 0.0f;
    G_SetEntityOrigin(entity, light.origin);
    G_SetEntityAngles(entity, angles);
    for (Trajectory *tr : {&entity->state.lerp.pos, &entity->state.lerp.apos})
    {
        tr->trType = 0;
        tr->trTime = 0;
        tr->trDuration = 0;
        Vec3_Clear(tr->trDelta);
    }
    // The bounds are a full cube around the origin, whatever the cone angles: a radius of 200
    // gives -200 to 200 on each axis. They are set before G_LinkEntity so that the link uses them.
    for (int i = 0; i < 3; ++i)
    {
        entity->mins[i] = -light.radius;
        entity->maxs[i] = light.radius;
    }
    entity->state.eType = ET_PRIMARY_LIGHT;
    entity->handler = ENT_HANDLER_PRIMARY_LIGHT;
    G_LinkEntity(entity);
}

void SP_info_notnull(gentity *entity)
{
    // Holds the position still at the spawn origin. The entity is neither linked nor released
    // here, and its angle trajectory is left alone.
    Trajectory &pos = entity->state.lerp.pos;
    pos.trType = 0;
    pos.trTime = 0;
    pos.trDuration = 0;
    Vec3_Copy(entity->currentOrigin, pos.trBase);
    Vec3_Clear(pos.trDelta);
}

// ---------------------------------------------------------------------------
// Fog

void G_SetFogConfigString(const char *text)
{
    SV_SetConfigstring(CS_FOG, text);
    // These stay in force when the text below does not parse, so G_SnapshotCullDistSq then returns
    // a distance that culls practically nothing. It also keeps an earlier fog's distance from
    // surviving a change.
    level.fogOpaqueDistance = FLT_MAX;
    level.fogOpaqueDistanceSq = FLT_MAX;
    float v[6];
    int last;
    char extra;
    // Exactly six floats and one integer are accepted. The final %c catches trailing text: it
    // would raise the count to 8 and the fog would set no cull distance. With v[0] 500, v[1] 1500
    // and v[2] 1 the distance is 1500 and its square 2250000.
    if (sscanf(text, "%f %f %f %f %f %f %i %c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &last, &extra) == 7 &&
        v[2] >= 1.0f)
    {
        level.fogOpaqueDistance = v[0] + (v[1] - v[0]);
        level.fogOpaqueDistanceSq = level.fogOpaqueDistance * level.fogOpaqueDistance;
    }
}

// ---------------------------------------------------------------------------
// Moving players

void G_MovePlayerTo(gentity *entity, const float *origin, const float *angles)
{
    if (G_EntityNumber(entity) >= MAX_GENTITIES)
        Com_Error(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    // The entity must be a player: client is used below without a null test.
    GameClient *client = entity->client;
    // Remembered because the unlink comes before the move; an entity that was not linked on entry
    // stays unlinked on return.
    const bool wasLinked = entity->linked != 0;
    G_UnlinkEntity(entity);
    Vec3_Copy(origin, client->ps.origin);
    client->ps.origin[2] += 1.0f;
    // Flipped rather than set, so a single move always changes the bit, while two moves in a row
    // bring back its old value.
    client->ps.eFlags ^= 0x2;
    G_SetClientViewAngles(entity, angles);
    if (!entity->tagLink)
        entity->currentAngles[0] = 0.0f;
    // Runs after the origin, flag and view angles are final, as the entity state is built from the
    // player state. currentOrigin is then taken from ps.origin too, so it includes the one unit of
    // lift.
    BG_FillEntityStateFromPlayer(&client->ps, &entity->state, true, nullptr);
    Vec3_Copy(client->ps.origin, entity->currentOrigin);
    if (wasLinked)
        G_LinkEntity(entity);
}

// ---------------------------------------------------------------------------
// Traces

void G_TraceBox(TraceResult *result, const float *start, const float *mins, const float *maxs, const float *end,
                int skipEntity, int contentsMask)
{
    TraceFilter filter;
    SV_InitTraceFilter(&filter, skipEntity);
    SV_TraceBoxThroughWorld(result, start, mins, maxs, end, &filter, contentsMask, false, nullptr, false);
}

// The shared player move's traces on the server side.
static void G_PlayerMoveTrace(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                              const Vec3 end, int passEntityNum, int contentsMask)
{
    G_TraceBox(result, start, mins, maxs, end, passEntityNum, contentsMask);
}

// InitGame calls this on every start, so player moves on the server trace through G_TraceBox.
void G_SetupPlayerMoveSide()
{
    PM_SetSideRow(PM_SIDE_SERVER, G_PlayerMoveTrace, nullptr);
}

// Contents a linked entity can have that block sight.
constexpr int LINKED_ENTITY_CONTENTS = 0x2000000 | 0x4000000 | 0x1;

// The world's brushes and terrain, then the placed static models.
bool G_SightBlockedByWorld(const float *start, const float *end, int contentsMask)
{
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    TraceResult trace;
    CM_ClearTraceResult(&trace);
    CM_TraceBoxInModel(&trace, start, end, zero, zero, 0, contentsMask);
    // startSolid counts as blocked even if the fraction stayed at 1. CM_LineSightStaticModels
    // answers true for a clear line, hence the negation, and it is asked only when brushes and
    // terrain let the line pass.
    return trace.fraction < 1.0f || trace.startSolid || !CM_LineSightStaticModels(start, end, contentsMask);
}

// The world's brushes and terrain, the placed static models, then the linked
// entities other than the two passed by.
bool G_SightTracePassed(const float *start, const float *end, int skipEntity, int skipEntity2, int contentsMask)
{
    // True here means a clear line, the opposite sense of G_SightBlockedByWorld. The world goes
    // first, so a line it blocks never costs the entity loop.
    if (G_SightBlockedByWorld(start, end, contentsMask))
        return false;
    // A mask with none of these bits skips the entities altogether, even those whose contents
    // share some other bit with it.
    if (!(contentsMask & LINKED_ENTITY_CONTENTS))
        return true;
    for (int i = 0; i < level.num_entities; ++i)
    {
        const gentity &e = g_entities[i];
        // A skip number outside the loop's range, such as -1, passes by no entity.
        if (i == skipEntity || i == skipEntity2 || !e.inUse || !e.linked || !(e.contents & contentsMask))
            continue;
        if (SV_SegmentHitsEntity(start, end, i))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Numbers

// In double: the bias makes halves round up, which single precision would lose.
// A NaN component (a damaged map's light) packs as 0.
void Color_PackToBytes(const float *colour, uint8_t *out)
{
    for (int i = 0; i < 4; ++i)
    {
        // nearbyint normally rounds a half to the even number, so 126.5 would give 126; with the
        // bias it gives 127. In a float, 126.5 plus so small a bias would still be 126.5.
        const double scaled = std::nearbyint(static_cast<double>(colour[i] * 255.0f) + 0x1p-30);
        // Written as !(scaled > 0.0) because every comparison with NaN is false; scaled <= 0.0
        // would let NaN reach the cast. Clamping comes before the cast, so 2.0, scaled to 510,
        // packs as 255.
        out[i] = static_cast<uint8_t>(!(scaled > 0.0) ? 0 : (scaled > 255.0 ? 255 : scaled));
    }
}

// Scales by an estimate of 1 / sqrt(lengthSq), so the result is only close to unit length: (3, 4,
// 0) has lengthSq 25, y near 0.2, and becomes about (0.6, 0.8, 0). A zero vector stays zero, as y
// is large but finite and nothing is divided.
void Vec3_NormalizeFast(float *v)
{
    const float lengthSq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    uint32_t bits;
    memcpy(&bits, &lengthSq, sizeof(bits));
    bits = 0x5F3759DF - (bits >> 1);
    float y;
    memcpy(&y, &bits, sizeof(y));
    // One Newton step, which brings the rough estimate from the bit trick to within about 0.2
    // percent.
    y = y * (1.5f - 0.5f * lengthSq * y * y);
    v[0] *= y;
    v[1] *= y;
    v[2] *= y;
}

// ---------------------------------------------------------------------------
// Debug drawing

void G_DebugLine(const float *start, const float *end, const float *colour, int depthTest, int frames)
{
    if (!CL_DebugLinesAvailable())
        return;
    CL_AppendDebugLineEntry(start, end, colour, depthTest, frames);
}

void G_DebugBox(const float *mins, const float *maxs, const float *origin, float yaw, const float *colour)
{
    if (!CL_DebugLinesAvailable())
        return;
    // Corner numbers are bit sets: bit 0 picks the maximum x, bit 1 y and bit 2 z. Each edge joins
    // two corners that differ in one bit, as 5 (101) and 7 (111) differ in y.
    static const int edges[12][2] = {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3},
                                     {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
    const float radians = yaw * static_cast<float>(M_PI / 180.0);
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    float corners[8][3];
    for (int i = 0; i < 8; ++i)
    {
        const float x = (i & 1) ? maxs[0] : mins[0];
        const float y = (i & 2) ? maxs[1] : mins[1];
        const float z = (i & 4) ? maxs[2] : mins[2];
        // Yaw turns the box around origin, to which mins and maxs are relative; z is not turned.
        // At 90 degrees the corner offset (10, 0) becomes (0, 10).
        corners[i][0] = c * x - s * y + origin[0];
        corners[i][1] = s * x + c * y + origin[1];
        corners[i][2] = z + origin[2];
    }
    for (const auto &edge : edges)
        CL_AppendDebugLineEntry(corners[edge[0]], corners[edge[1]], colour, 1, 1);
}

void G_DebugCircle(const float *normal, const float *centre, float radius, const float *colour, int depthTest)
{
    if (!CL_DebugLinesAvailable())
        return;
    constexpr int SEGMENTS = 16;
    float n[3];
    Vec3_NormalizeCopy(normal, n);
    float u[3];
    // u and w are perpendicular unit vectors in the circle's plane, so ca and sa alone set the
    // radius.
    Vec3_Perpendicular(n, u);
    float w[3];
    Vec3_Cross(u, n, w);
    float points[SEGMENTS][3];
    for (int i = 0; i < SEGMENTS; ++i)
    {
        // The step is 2 pi / 16 and is tied to SEGMENTS: changing one without the other leaves the
        // ring open or makes it overlap.
        const float a = static_cast<float>(i) * 0.39269909262657166f;
        const float ca = std::cos(a) * radius;
        const float sa = std::sin(a) * radius;
        for (int k = 0; k < 3; ++k)
            points[i][k] = centre[k] + ca * u[k] + sa * w[k];
    }
    // The modulo closes the ring by joining point 15 to point 0.
    for (int i = 0; i < SEGMENTS; ++i)
        CL_AppendDebugLineEntry(points[i], points[(i + 1) % SEGMENTS], colour, depthTest, 1);
}
