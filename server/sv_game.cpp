// The server's side of the game: the registered game entry points and
// arrays, the slots' data the game reads, the server record of each game
// entity, brush models, the point visibility and contact tests, and the
// skeleton memory the game's model instances compute their bones into.
#include "server/sv_local.h"

#include "server/sv_world.h"

#include "animation/dobj.h"
#include "collision/cm_public.h"
#include "script/scr_variable.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/net_chan.h"

#include <cfloat>
#include <cstring>

// With no game registered every entry is empty: connects are accepted and
// frames do nothing.
static const SvGameInterface s_noGame = {};
// Set to s_noGame or a registered table but never to null, so callers test only the entry they
// want, not the table.
static const SvGameInterface *s_game = &s_noGame;

const SvGameInterface *SV_Game()
{
    return s_game;
}

// Keeps the pointer, not a copy: the game's table must stay alive until another one, or null, is
// registered.
void SV_SetGameInterface(const SvGameInterface *game)
{
    s_game = game ? game : &s_noGame;
}

// The server doesn't know the game's record types, so it keeps each array as a byte pointer with a
// record size and finds record n at base + n * size. A null gentities also hands the world queries
// a table of 0 entries.
void SV_LocateGameData(void *gentities, int numEntities, int gentitySize, void *gameClients, int gameClientSize,
                       const SvGameClientLayout *layout)
{
    sv.gentities = static_cast<uint8_t *>(gentities);
    sv.numEntities = numEntities;
    sv.gentitySize = gentitySize;
    sv.gameClients = static_cast<uint8_t *>(gameClients);
    sv.gameClientSize = gameClientSize;
    // The layout is copied, so the caller's may go away afterwards. Without one every offset is 0.
    sv.clientLayout = layout ? *layout : SvGameClientLayout{};
    // The world queries read the same records (their starts are laid out alike).
    const WorldEntityTable table = {static_cast<WorldEntity *>(gentities), static_cast<size_t>(gentitySize),
                                    reinterpret_cast<WorldServerEntity *>(sv.svEntities), sizeof(SvEntity),
                                    gentities ? MAX_GENTITIES : 0, SV_WorldEntityModels()};
    CM_SetWorldEntityTable(&table);
}

// The limit is MAX_GENTITIES, not sv.numEntities, so a record the game does not use at present is
// returned too. The game's array must therefore have room for MAX_GENTITIES records.
SvSharedEntity *SV_GentityNum(int num)
{
    if (!sv.gentities || num < 0 || num >= MAX_GENTITIES)
        return nullptr;
    // Widened before the multiplication, so the byte offset is not computed in int. With records
    // of 600 bytes, entity 3 starts at byte 1800.
    return reinterpret_cast<SvSharedEntity *>(sv.gentities + static_cast<size_t>(num) * sv.gentitySize);
}

uint8_t *SV_GameClientNum(int num)
{
    if (!sv.gameClients || num < 0 || num >= SV_MAX_CLIENTS)
        return nullptr;
    return sv.gameClients + static_cast<size_t>(num) * sv.gameClientSize;
}

// The cast holds only while the game's client record begins with its PlayerState. A bad number
// stays null.
PlayerState *SV_GameClientPlayerState(int num)
{
    return reinterpret_cast<PlayerState *>(SV_GameClientNum(num));
}

ClientState *SV_GameClientState(int num)
{
    uint8_t *client = SV_GameClientNum(num);
    // Null is tested before the offset is added: null plus an offset would no longer compare equal
    // to null in the caller.
    return client ? reinterpret_cast<ClientState *>(client + sv.clientLayout.clientStateOffset) : nullptr;
}

// ---------------------------------------------------------------------------
// Persistent script objects of the slots

uint16_t SV_AllocScriptPersId()
{
    return Scr_AllocObjectId();
}

void SV_ReleaseScriptPersId(uint16_t id)
{
    // Id 0 stands for no object, so a slot that never got one can be released too.
    if (id)
        Scr_ReleaseObjectRef(id);
}

// ---------------------------------------------------------------------------
// The slots' data the game reads

void SV_GetUserinfo(int clientNum, char *buffer, int size)
{
    // The copy below relies on this error not returning, as the index is not checked again.
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        Com_Error(ERR_DROP, "SV_GetUserinfo: bad index %i\n", clientNum);
    I_strncpyz(buffer, size, svs.clients[clientNum].userinfo);
}

bool SV_IsClientLocalAddress(int clientNum)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return false;
    const ServerClient *cl = &svs.clients[clientNum];
    // Test clients count as local too, whatever their address.
    return SV_IsLocalClient(cl) || SV_IsTestClient(cl);
}

const char *SV_GetClientAddressText(int clientNum)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return "";
    return NET_FormatAddress(&svs.clients[clientNum].netchan.peer);
}

int SV_GameClientPing(int clientNum)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return 0;
    return svs.clients[clientNum].ping;
}

void SV_GetClientUsercmd(int clientNum, UserCmd *cmd)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
    {
        *cmd = UserCmd{};
        return;
    }
    *cmd = svs.clients[clientNum].lastUsercmd;
}

void SV_GameDropClient(int clientNum, const char *reason)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return;
    SV_DropClient(&svs.clients[clientNum], reason);
}

// ---------------------------------------------------------------------------
// Entities

SvEntity *SV_SvEntityForGentity(const SvSharedEntity *ent)
{
    // The server's records run parallel to the game's and are found by s.number, so the game must
    // have set that number before the entity comes here.
    if (!ent || ent->s.number < 0 || ent->s.number >= MAX_GENTITIES)
        Com_Error(ERR_DROP, "\x15SV_SvEntityForGentity: bad gEnt");
    return &sv.svEntities[ent->s.number];
}

bool SV_SetEntityBrushModel(SvSharedEntity *ent)
{
    // A number beyond the map's inline models would give the scratch box with
    // whatever bounds it last had: the game is told the model is invalid.
    const int index = ent->s.index;
    // The sign is tested first, because a negative index cast to unsigned would be a huge number.
    // A map with no submodels refuses every index.
    if (index < 0 || static_cast<uint32_t>(index) >= cm.submodelCount)
        return false;
    const CollisionSubmodel *model = CM_ModelForHandle(static_cast<CollisionModelId>(index));
    memcpy(ent->r.mins, model->mins, sizeof(ent->r.mins));
    memcpy(ent->r.maxs, model->maxs, sizeof(ent->r.maxs));
    ent->r.bmodel = 1;
    // Contents of either kind count. SV_SegmentHitsEntity passes over an entity whose contents are
    // 0.
    ent->r.contents = model->leaf.brushContents | model->leaf.terrainContents;
    // Placed last, so that the world code finds the new bounds, bmodel flag and contents already
    // in the entity.
    SV_PlaceEntityInWorld(reinterpret_cast<WorldEntity *>(ent));
    return true;
}

static bool SV_ClusterVisible(const uint8_t *row, int cluster)
{
    // One bit per cluster, eight to a byte: cluster 19 is bit 3 of byte 2. A negative cluster is
    // never visible and must not reach the index.
    return cluster >= 0 && (row[cluster >> 3] & (1 << (cluster & 7))) != 0;
}

static float SV_CullDistSq()
{
    // FLT_MAX means no distance limit, both from a game without this entry and from the entry
    // itself.
    return SV_Game()->snapshotCullDistSq ? SV_Game()->snapshotCullDistSq() : FLT_MAX;
}

int SV_EntityVisibleFromPoint(const float point[3], int entityNum)
{
    const SvSharedEntity *ent = SV_GentityNum(entityNum);
    if (!ent || !ent->r.linked)
        return 0;
    // Tested before SVF_NOCLIENT, so a nonzero broadcastTime makes a linked entity visible even
    // with that flag set.
    if (ent->r.broadcastTime)
        return 1;
    if (ent->r.svFlags & SVF_NOCLIENT)
        return 0;
    // These flags skip both the cluster test and the cull distance below.
    if (ent->r.svFlags & (SVF_BROADCAST | SVF_OBJECTIVE))
        return 1;
    const SvEntity *svEnt = &sv.svEntities[entityNum];
    // An entity in no cluster can't be seen, and without leafs there is nothing to look the point
    // up in.
    if (svEnt->numClusters <= 0 || cm.leafCount == 0)
        return 0;

    const int leaf = CM_LeafIndexAtPoint(point);
    const int cluster = cm.leafs[leaf].cluster;
    // A point whose leaf has no cluster gets no row, and then sees nothing that has to pass the
    // cluster test.
    const uint8_t *row = cluster >= 0 ? CM_ClusterVisibility(cluster) : nullptr;
    if (!row)
        return 0;
    bool seen = false;
    // The list is read to 16 entries at most, even when numClusters is larger.
    const int listed = svEnt->numClusters < 16 ? svEnt->numClusters : 16;
    for (int i = 0; i < listed && !seen; i++)
        seen = SV_ClusterVisible(row, svEnt->clusternums[i]);
    if (!seen)
    {
        // A lastCluster of 0 means there is no range beyond the listed clusters, so the failed
        // search is final.
        if (svEnt->lastCluster == 0)
            return 0;
        // Otherwise the rest is known only as a range, from the last listed cluster up to
        // lastCluster. With 40 listed last and a lastCluster of 45, clusters 40 to 45 are tested,
        // and one visible cluster among them is enough.
        for (int c = svEnt->clusternums[listed - 1]; c <= svEnt->lastCluster && !seen; c++)
            seen = SV_ClusterVisible(row, c);
        if (!seen)
            return 0;
    }

    const float cull = SV_CullDistSq();
    if (cull == FLT_MAX)
        return 1;
    // The limit is a squared distance, measured from the point to the entity's world bounds rather
    // than to its origin.
    return Bounds_IsFartherThanDistSq(point, ent->r.absmin, ent->r.absmax, cull) ? 0 : 1;
}

// The entity's clip model: its brush model, or the scratch box shaped to it.
static CollisionModelId SV_ClipModelOfEntity(const SvSharedEntity *ent)
{
    if (ent->r.bmodel)
        return static_cast<CollisionModelId>(ent->s.index);
    // There is one scratch box and each call reshapes it, so the returned id must be used before
    // the next entity's box is set up.
    return CM_SetupScratchBox(ent->r.mins, ent->r.maxs, ent->r.contents);
}

int SV_EntityTouchesBox(const SvSharedEntity *ent, const float mins[3], const float maxs[3])
{
    const float *origin = ent->r.currentOrigin;
    if (ent->r.svFlags & (SVF_CYLINDER | SVF_DISK))
    {
        // Round shapes are tested by arithmetic. The box counts as a circle around its centre with
        // half its x width as radius; its y size only moves the centre.
        const float cx = (mins[0] + maxs[0]) * 0.5f;
        const float cy = (mins[1] + maxs[1]) * 0.5f;
        const float dx = cx - origin[0];
        const float dy = cy - origin[1];
        const float distSq = dx * dx + dy * dy;
        if (ent->r.svFlags & SVF_CYLINDER)
        {
            // The cylinder stands on its origin and reaches up by maxs z. Both comparisons are
            // strict, so a box that just meets the top or bottom does not touch.
            if (!(origin[2] < maxs[2]) || !(origin[2] + ent->r.maxs[2] > mins[2]))
                return 0;
            // The two radii add up: a box from x 0 to 30 gives 15, and with an entity radius of 40
            // the centres must be less than 55 apart.
            const float radius = (maxs[0] - cx) + ent->r.maxs[0];
            return distSq < radius * radius ? 1 : 0;
        }
        // The disk answers the other way round and has no height test. With 15 for the box and 500
        // for the entity the limit is 451, and a centre at that distance or beyond touches.
        const float radius = (maxs[0] - cx) + ent->r.maxs[0] - 64.0f;
        return distSq >= radius * radius ? 1 : 0;
    }

    static const Vec3 zero = {0.0f, 0.0f, 0.0f};
    TraceResult trace;
    CM_ClearTraceResult(&trace);
    // The trace starts and ends at zero, so it moves nowhere and startSolid alone tells whether
    // the box overlaps the model. The box's position is already in its mins and maxs, which are
    // world coordinates; -1 accepts all contents bits.
    CM_TraceBoxInPlacedModel(&trace, zero, zero, mins, maxs, SV_ClipModelOfEntity(ent), -1, origin,
                             ent->r.currentAngles);
    return trace.startSolid ? 1 : 0;
}

int SV_SegmentHitsEntity(const float start[3], const float end[3], int entityNum)
{
    const SvSharedEntity *ent = SV_GentityNum(entityNum);
    if (!ent || !ent->r.contents)
        return 0;
    for (int axis = 0; axis < 3; axis++)
    {
        // A cheap rejection before the trace: the segment's bounds, widened by 1 unit on both
        // sides, must meet the entity's. From 10 to 4 on an axis gives 3 to 11.
        const float lo = (start[axis] < end[axis] ? start[axis] : end[axis]) - 1.0f;
        const float hi = (start[axis] > end[axis] ? start[axis] : end[axis]) + 1.0f;
        if (lo > ent->r.absmax[axis] || hi < ent->r.absmin[axis])
            return 0;
    }
    static const Vec3 zero = {0.0f, 0.0f, 0.0f};
    static const Vec3 noAngles = {0.0f, 0.0f, 0.0f};
    TraceResult trace;
    CM_ClearTraceResult(&trace);
    // The traced box has no size, so this is a line. Only a brush model turns with the entity; the
    // scratch box stays aligned to the world axes.
    CM_TraceBoxInPlacedModel(&trace, start, end, zero, zero, SV_ClipModelOfEntity(ent), -1, ent->r.currentOrigin,
                             ent->r.bmodel ? ent->r.currentAngles : noAngles);
    // startSolid is needed as well, for a segment that begins inside the entity.
    return trace.fraction < 1.0f || trace.startSolid ? -1 : 0;
}

// The box edges by corner: 0 picks the minimum of an axis, 1 the maximum.
static const uint8_t s_boxEdges[12][2][3] = {
    {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}, {{1, 1, 0}, {1, 0, 0}}, {{1, 1, 0}, {0, 1, 0}},
    {{0, 0, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}, {{1, 1, 1}, {1, 0, 1}}, {{1, 1, 1}, {0, 1, 1}},
    {{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}}, {{1, 1, 0}, {1, 1, 1}},
};

void SV_BoneBoxLines(const SvBoneMatrix *bone, const float mins[3], const float maxs[3], const float axis[3][3],
                     const float origin[3], float lines[12][2][3])
{
    const float x = bone->quat[0], y = bone->quat[1], z = bone->quat[2], w = bone->quat[3];
    // The weight carries the 2 / |q|^2 of the quaternion-to-matrix formula, so the quaternion need
    // not have unit length. For (0, 0, 1, 1) it is 1, and the first row becomes (0, 1, 0): a
    // quarter turn that takes x to y.
    const float s = bone->transWeight;
    const float xx = x * x * s, yy = y * y * s, zz = z * z * s;
    const float xy = x * y * s, xz = x * z * s, yz = y * z * s;
    const float xw = x * w * s, yw = y * w * s, zw = z * w * s;
    const float rows[3][3] = {
        {1.0f - (yy + zz), xy + zw, xz - yw},
        {xy - zw, 1.0f - (xx + zz), yz + xw},
        {xz + yw, yz - xw, 1.0f - (xx + yy)},
    };
    for (int e = 0; e < 12; e++)
    {
        for (int end = 0; end < 2; end++)
        {
            float p[3];
            for (int i = 0; i < 3; i++)
                p[i] = s_boxEdges[e][end][i] ? maxs[i] : mins[i];
            float q[3];
            // Bone frame to entity frame: the rows are the images of the bone's axes, so the
            // corner's coordinates weight them before the translation is added.
            for (int i = 0; i < 3; i++)
                q[i] = p[0] * rows[0][i] + p[1] * rows[1][i] + p[2] * rows[2][i] + bone->trans[i];
            // Entity frame to world, in the same way with the entity's axis vectors and origin.
            for (int i = 0; i < 3; i++)
                lines[e][end][i] = q[0] * axis[0][i] + q[1] * axis[1][i] + q[2] * axis[2][i] + origin[i];
        }
    }
}

void *SV_AllocXModelMemory(int size)
{
    return Hunk_AllocAlign(size, 32);
}

// ---------------------------------------------------------------------------
// Skeleton memory

struct SkeletonMemory
{
    alignas(SV_SKEL_ALIGN) uint8_t block[SV_SKEL_MEMORY_SIZE];
    uint32_t generation;        // never 0: a cleared instance is always stale
    int start;
    // Bytes handed out in this generation, kept a multiple of SV_SKEL_ALIGN so that the next piece
    // is aligned too.
    int used;
    uint32_t warnedGeneration;  // the generation the overflow warning was printed in
};
// The generation starts at 1 and warnedGeneration at 0, so the first overflow does print its
// warning.
static SkeletonMemory s_skel = {{}, 1, 0, 0, 0};

// After 0xFFFFFFFF the generation is 1 again: an instance last prepared one
// whole turn ago would pass for one of the new generation, so every server
// instance's skeleton is cleared first.
static void SV_NextSkeletonGeneration()
{
    s_skel.generation++;
    if (s_skel.generation != 0)
        return;
    s_skel.generation = 1;
    Com_InvalidateServerSkeletons();
}

// Nothing is cleared: the new number makes earlier skeletons stale, and their memory is handed out
// again from the start of the block.
void SV_StartSkeletonGeneration()
{
    SV_NextSkeletonGeneration();
    s_skel.start = 0;
    s_skel.used = 0;
}

// Changes the number only; start and used stay as they are. The value must not be 0, which is kept
// for cleared instances.
void SV_SetSkeletonGeneration(uint32_t generation)
{
    s_skel.generation = generation;
}

uint32_t SV_SkeletonGeneration()
{
    return s_skel.generation;
}

void *SV_AllocSkeletonMemory(int size)
{
    // Rounds up to the alignment, which must be a power of two for the mask to work. With an
    // alignment of 16, a size of 100 becomes 112.
    size = (size + SV_SKEL_ALIGN - 1) & ~(SV_SKEL_ALIGN - 1);
    if (s_skel.used + size <= SV_SKEL_MEMORY_SIZE - s_skel.start)
    {
        void *memory = s_skel.block + s_skel.start + s_skel.used;
        s_skel.used += size;
        return memory;
    }
    if (s_skel.warnedGeneration != s_skel.generation)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: SV_SKEL_MEMORY_SIZE exceeded\n");
        s_skel.warnedGeneration = s_skel.generation;
    }
    // When the block is full, allocation starts over at its beginning. The generation must change
    // with it, since matrices handed out earlier are about to be overwritten and their instances
    // have to be prepared again.
    SV_NextSkeletonGeneration();
    s_skel.start = 0;
    s_skel.used = size;
    return s_skel.block;
}
