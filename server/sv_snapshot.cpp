// Snapshot contents: for each client due a message, the player state, the
// entities it can see from its eye (the view cluster's visibility row, the
// game's fog distance, the broadcast and per-client flags) and the state of
// every connected client, listed in the snapshot rings the writer reads.
// Within a message pass the work that does not depend on the client is done
// once: the walk of the world per view cluster, and one copy of each entity
// and client state, which every snapshot of the pass refers to.
#include "server/sv_local.h"

#include "player/bg_public.h"

#include "collision/cm_public.h"
#include "universal/com_error.h"
#include "universal/com_math.h"

#include <cfloat>
#include <cstring>

constexpr float LEAN_MAX_ROLL = 16.0f;
constexpr float LEAN_DISTANCE = 20.0f;
// Distinct view clusters whose visible lists one pass keeps; a pass meeting
// more walks the world for the rest.
constexpr int VIS_CACHE_CLUSTERS = 64;
constexpr int VIS_CLUSTER_NONE = -2;               // the cache key of a world without clusters

static bool SV_ClusterInRow(const uint8_t *row, int cluster)
{
    return cluster >= 0 && (row[cluster >> 3] & (1 << (cluster & 7))) != 0;
}

// The entity's listed clusters, and the run up to its last one when it spans
// more than it lists.
static bool SV_EntityClustersVisible(const SvEntity *svEnt, const uint8_t *row)
{
    const int listed = svEnt->numClusters < 16 ? svEnt->numClusters : 16;
    for (int i = 0; i < listed; i++)
        if (SV_ClusterInRow(row, svEnt->clusternums[i]))
            return true;
    if (svEnt->lastCluster == 0)
        return false;
    for (int c = svEnt->clusternums[listed - 1]; c <= svEnt->lastCluster; c++)
        if (SV_ClusterInRow(row, c))
            return true;
    return false;
}

// The tests of the walk that depend on the client, not on its cluster.
enum VisibleCheck : uint8_t
{
    VIS_CHECK_MASK = 1,     // the entity's client mask hides it from some clients
    VIS_CHECK_FOG = 2,      // the fog distance can hide it
};

// What one view cluster sees in the running pass, before the client's tests.
struct VisibleCluster
{
    int pass;
    int cluster;
    int count;
    uint16_t entities[MAX_GENTITIES];
    uint8_t checks[MAX_GENTITIES];
};
static VisibleCluster s_visible[VIS_CACHE_CLUSTERS];

// Walks the world for the entities the cluster's row (nullptr: no world)
// can show, in number order, with the client tests each still needs.
static void SV_WalkVisibleFromRow(const uint8_t *row, VisibleCluster *out)
{
    int count = 0;
    for (int e = 0; e < sv.numEntities && e < MAX_GENTITIES; e++)
    {
        SvSharedEntity *ent = SV_GentityNum(e);
        if (!ent->r.linked)
            continue;
        if (ent->r.broadcastTime > 0 && ent->r.broadcastTime < svs.time)
            ent->r.broadcastTime = 0;
        uint8_t checks = 0;
        if (ent->r.broadcastTime == 0)
        {
            if (ent->r.svFlags & SVF_NOCLIENT)
                continue;
            if (ent->r.clientMask[0] | ent->r.clientMask[1])
                checks = VIS_CHECK_MASK;
            if (!(ent->r.svFlags & (SVF_BROADCAST | SVF_OBJECTIVE)))
            {
                const SvEntity *svEnt = &sv.svEntities[e];
                if (svEnt->numClusters > 0 && row)
                {
                    if (!SV_EntityClustersVisible(svEnt, row))
                        continue;
                    checks |= VIS_CHECK_FOG;
                }
            }
        }
        out->entities[count] = static_cast<uint16_t>(e);
        out->checks[count] = checks;
        count++;
    }
    out->count = count;
}

// The pass's list for a cluster, walked at its first use; nullptr outside a
// sharing pass or once the cache is full.
static const VisibleCluster *SV_CachedVisible(int cluster, const uint8_t *row)
{
    const int pass = SV_PassShares() ? SV_SharedPass() : -1;
    if (pass < 0)
        return nullptr;
    for (VisibleCluster &v : s_visible)
    {
        if (v.pass == pass && v.cluster == cluster)
            return &v;
        if (v.pass != pass)
        {
            v.pass = pass;
            v.cluster = cluster;
            SV_WalkVisibleFromRow(row, &v);
            return &v;
        }
    }
    return nullptr;
}

// Fills list with the entity numbers the client sees from point; returns the count.
static int SV_AddEntitiesVisibleFromPoint(const float point[3], int clientNum, int *list)
{
    // Without a world nothing can hide an entity: every one passes the cluster test.
    const uint8_t *row = nullptr;
    int cluster = VIS_CLUSTER_NONE;
    if (cm.leafCount != 0)
    {
        const int leaf = CM_LeafIndexAtPoint(point);
        cluster = cm.leafs[leaf].cluster;
        if (cluster < 0)
            return 0;
        row = CM_ClusterVisibility(cluster);
        if (!row)
            return 0;
    }
    const VisibleCluster *seen = SV_CachedVisible(cluster, row);
    if (!seen)
    {
        static VisibleCluster walked;
        SV_WalkVisibleFromRow(row, &walked);
        seen = &walked;
    }
    const float fog = SV_Game()->snapshotCullDistSq ? SV_Game()->snapshotCullDistSq() : FLT_MAX;
    const int clientBit = 1 << (clientNum & 31);
    const int maskWord = clientNum >> 5;
    int count = 0;
    for (int i = 0; i < seen->count && count < MAX_SNAPSHOT_ENTITIES; i++)
    {
        const int e = seen->entities[i];
        if (e == clientNum)
            continue;
        const uint8_t checks = seen->checks[i];
        if (checks)
        {
            const SvSharedEntity *ent = SV_GentityNum(e);
            if ((checks & VIS_CHECK_MASK) && (ent->r.clientMask[maskWord] & clientBit))
                continue;
            if ((checks & VIS_CHECK_FOG) && fog != FLT_MAX &&
                Bounds_IsFartherThanDistSq(point, ent->r.absmin, ent->r.absmax, fog))
                continue;
        }
        list[count++] = e;
    }
    return count;
}

static void SV_ViewPoint(const PlayerState *ps, float point[3])
{
    memcpy(point, ps->origin, sizeof(float) * 3);
    point[2] += ps->viewHeightCurrent;
    Vec3_AddLeanOffset(point, ps->viewangles[1], ps->leanf, LEAN_MAX_ROLL, LEAN_DISTANCE);
}

static int SV_GameClientArchiveTime(int clientNum)
{
    const uint8_t *gameClient = SV_GameClientNum(clientNum);
    int msec = 0;
    if (gameClient)
        memcpy(&msec, gameClient + sv.clientLayout.archiveTimeOffset, sizeof(msec));
    return msec;
}

static void SV_SetGameClientArchiveTime(int clientNum, int msec)
{
    uint8_t *gameClient = SV_GameClientNum(clientNum);
    if (gameClient)
        memcpy(gameClient + sv.clientLayout.archiveTimeOffset, &msec, sizeof(msec));
}

// ---- State copies --------------------------------------------------------------

// One copy of each entity state per pass: the live world's states, and those
// of each archived frame kill cams replay in it, are appended to the state
// ring at their first use and shared by every snapshot of the pass. Outside
// a sharing pass every reference gets its own copy.
constexpr int STATE_SOURCES = 5;                   // the live world and four archived frames per pass

struct StateCopies
{
    const CachedFrame *source;  // nullptr: the live world
    int sourceTime;             // the archived frame's time (0 for the live world)
    int pass;
    int stamp[MAX_GENTITIES];   // 1 + the pass the position below was made in; 0: none
    int32_t position[MAX_GENTITIES];
};
static StateCopies s_copies[STATE_SOURCES];

static int32_t SV_AppendState(const EntityState *s)
{
    const int32_t position = static_cast<int32_t>(svs.nextSnapshotStates % NUM_SNAPSHOT_STATES);
    svs.snapshotStates[position] = *s;
    svs.nextSnapshotStates++;
    return position;
}

// The copies of a source in the running pass; nullptr when there are none.
static StateCopies *SV_StateCopies(const CachedFrame *source)
{
    const int pass = SV_PassShares() ? SV_SharedPass() : -1;
    if (pass < 0)
        return nullptr;
    const int sourceTime = source ? SV_CachedFrameTime(source) : 0;
    for (StateCopies &c : s_copies)
    {
        if (c.pass == pass && c.source == source && c.sourceTime == sourceTime)
            return &c;
        if (c.pass != pass)
        {
            c.pass = pass;
            c.source = source;
            c.sourceTime = sourceTime;
            return &c;
        }
    }
    return nullptr;
}

static void SV_AddEntityRef(ClientFrame *frame, int number, int32_t position)
{
    SnapshotRef *ref = &svs.snapshotEntities[svs.nextSnapshotEntities % NUM_SNAPSHOT_ENTITIES];
    ref->number = number;
    ref->state = position;
    svs.nextSnapshotEntities++;
    frame->numEntities++;
}

// Client states the same way: the live ones once per pass.
struct ClientCopies
{
    int stamp[SV_MAX_CLIENTS];  // 1 + the pass the position below was made in; 0: none
    int32_t position[SV_MAX_CLIENTS];
};
static ClientCopies s_clientCopies;

static int32_t SV_AppendClientState(const ClientState *cs)
{
    const int32_t position = static_cast<int32_t>(svs.nextSnapshotClientStates % NUM_SNAPSHOT_CLIENT_STATES);
    svs.snapshotClientStates[position] = *cs;
    svs.nextSnapshotClientStates++;
    return position;
}

static void SV_AddClientRef(ClientFrame *frame, int number, int32_t position)
{
    SnapshotRef *ref = &svs.snapshotClients[svs.nextSnapshotClients % svs.numSnapshotClients];
    ref->number = number;
    ref->state = position;
    svs.nextSnapshotClients++;
    frame->numClients++;
}

void SV_ForgetSnapshotPassStamps()
{
    for (VisibleCluster &v : s_visible)
        v.pass = -1;
    for (StateCopies &c : s_copies)
    {
        c.pass = -1;
        memset(c.stamp, 0, sizeof(c.stamp));
    }
    memset(s_clientCopies.stamp, 0, sizeof(s_clientCopies.stamp));
}

// A kill cam's snapshot from an archived frame: the entities seen there from
// the view point, their times moved forward to now, and the frame's clients.
static void SV_AddArchivedFrameToSnapshot(ClientFrame *frame, const CachedFrame *archived, const float point[3],
                                          int clientNum, int *list)
{
    const int offset = svs.time - SV_CachedFrameTime(archived);
    const int count = SV_AddCachedEntitiesVisibleFromPoint(archived, point, clientNum, list);
    StateCopies *copies = SV_StateCopies(archived);
    for (int i = 0; i < count; i++)
    {
        const int index = list[i];
        const int pass = copies ? copies->pass : -1;
        if (copies && index >= 0 && index < MAX_GENTITIES && copies->stamp[index] == pass + 1)
        {
            const int32_t position = copies->position[index];
            SV_AddEntityRef(frame, svs.snapshotStates[position].number, position);
            continue;
        }
        EntityState s = SV_CachedFrameEntity(archived, index)->s;
        if (offset)
        {
            s.lerp.pos.trTime += offset;
            s.lerp.apos.trTime += offset;
            s.time2 += offset;
            if (s.eType == 0 || s.eType == 4 || s.eType == 66)
                s.lerp.u.anonymous.data[0] += offset;
        }
        const int32_t position = SV_AppendState(&s);
        if (copies && index >= 0 && index < MAX_GENTITIES)
        {
            copies->stamp[index] = pass + 1;
            copies->position[index] = position;
        }
        SV_AddEntityRef(frame, s.number, position);
    }
    for (int i = 0; i < SV_CachedFrameClientCount(archived); i++)
    {
        const ClientState *cs = SV_CachedFrameClient(archived, i);
        SV_AddClientRef(frame, cs->clientIndex, SV_AppendClientState(cs));
    }
}

void SV_BuildClientSnapshot(ServerClient *cl)
{
    ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    frame->numEntities = 0;
    frame->numClients = 0;
    if (!cl->gentity || cl->state == CS_ZOMBIE)
        return;
    frame->firstEntity = svs.nextSnapshotEntities;
    frame->firstClient = svs.nextSnapshotClients;
    if (sv.state != SS_GAME)
        return;
    const int clientNum = SV_ClientNum(cl);

    // A kill cam looks at the archive; a time it cannot serve is shortened,
    // down to 0 (the live game).
    const CachedFrame *archived = nullptr;
    int archiveTime = SV_GameClientArchiveTime(clientNum);
    if (archiveTime)
    {
        archived = SV_FindArchivedFrameRecord(&archiveTime);
        SV_SetGameClientArchiveTime(clientNum, archiveTime);
    }

    const PlayerState *ps = SV_GameClientPlayerState(clientNum);
    if (!ps)
        return;
    frame->ps = *ps;
    if (frame->ps.clientNum < 0 || frame->ps.clientNum >= MAX_GENTITIES)
        Com_Error(ERR_DROP, "\x15SV_BuildClientSnapshot: bad gEnt");
    float point[3];
    SV_ViewPoint(&frame->ps, point);

    int list[MAX_SNAPSHOT_ENTITIES];
    if (archived)
    {
        SV_AddArchivedFrameToSnapshot(frame, archived, point, clientNum, list);
        return;
    }
    const int count = SV_AddEntitiesVisibleFromPoint(point, clientNum, list);
    StateCopies *copies = SV_StateCopies(nullptr);
    for (int i = 0; i < count; i++)
    {
        const int e = list[i];
        int32_t position;
        if (copies && copies->stamp[e] == copies->pass + 1)
        {
            position = copies->position[e];
        }
        else
        {
            position = SV_AppendState(&SV_GentityNum(e)->s);
            if (copies)
            {
                copies->stamp[e] = copies->pass + 1;
                copies->position[e] = position;
            }
        }
        SV_AddEntityRef(frame, svs.snapshotStates[position].number, position);
    }
    const int pass = SV_PassShares() ? SV_SharedPass() : -1;
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        if (svs.clients[i].state < CS_CONNECTED)
            continue;
        const ClientState *cs = SV_GameClientState(i);
        if (!cs || cs->clientIndex != i)
            continue;
        int32_t position;
        if (pass >= 0 && s_clientCopies.stamp[i] == pass + 1)
        {
            position = s_clientCopies.position[i];
        }
        else
        {
            position = SV_AppendClientState(cs);
            if (pass >= 0)
            {
                s_clientCopies.stamp[i] = pass + 1;
                s_clientCopies.position[i] = position;
            }
        }
        SV_AddClientRef(frame, i, position);
    }
}
