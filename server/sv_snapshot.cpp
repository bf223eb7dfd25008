// Snapshot contents: for each client due a message, the player state, the
// entities it can see from its eye (the view cluster's visibility row, the
// game's fog distance, the broadcast and per-client flags) and the state of
// every connected client, copied into the snapshot rings the writer reads.
#include "server/sv_local.h"

#include "player/bg_public.h"

#include "collision/cm_public.h"
#include "universal/com_error.h"
#include "universal/com_math.h"

#include <cfloat>
#include <cstring>

constexpr int MAX_SNAPSHOT_ENTITIES = 1024;        // entity numbers one snapshot can list
constexpr float LEAN_MAX_ROLL = 16.0f;
constexpr float LEAN_DISTANCE = 20.0f;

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

// Fills list with the entity numbers the client sees from point; returns the count.
static int SV_AddEntitiesVisibleFromPoint(const float point[3], int clientNum, int *list)
{
    // Without a world nothing can hide an entity: every one passes the cluster test.
    const uint8_t *row = nullptr;
    if (cm.leafCount != 0)
    {
        const int leaf = CM_LeafIndexAtPoint(point);
        const int cluster = cm.leafs[leaf].cluster;
        if (cluster < 0)
            return 0;
        row = CM_ClusterVisibility(cluster);
        if (!row)
            return 0;
    }
    const float fog = SV_Game()->snapshotCullDistSq ? SV_Game()->snapshotCullDistSq() : FLT_MAX;
    const int clientBit = 1 << (clientNum & 31);
    int count = 0;
    for (int e = 0; e < sv.numEntities && e < MAX_GENTITIES && count < MAX_SNAPSHOT_ENTITIES; e++)
    {
        if (e == clientNum)
            continue;
        SvSharedEntity *ent = SV_GentityNum(e);
        if (!ent->r.linked)
            continue;
        if (ent->r.broadcastTime > 0 && ent->r.broadcastTime < svs.time)
            ent->r.broadcastTime = 0;
        if (ent->r.broadcastTime == 0)
        {
            if ((ent->r.svFlags & SVF_NOCLIENT) || (ent->r.clientMask[clientNum >> 5] & clientBit))
                continue;
            if (!(ent->r.svFlags & (SVF_BROADCAST | SVF_OBJECTIVE)))
            {
                const SvEntity *svEnt = &sv.svEntities[e];
                if (svEnt->numClusters > 0 && row)
                {
                    if (!SV_EntityClustersVisible(svEnt, row))
                        continue;
                    if (fog != FLT_MAX && Bounds_IsFartherThanDistSq(point, ent->r.absmin, ent->r.absmax, fog))
                        continue;
                }
            }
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

// A kill cam's snapshot from an archived frame: the entities seen there from
// the view point, their times moved forward to now, and the frame's clients.
static void SV_AddArchivedFrameToSnapshot(ClientFrame *frame, const CachedFrame *archived, const float point[3],
                                          int clientNum, int *list)
{
    const int offset = svs.time - SV_CachedFrameTime(archived);
    const int count = SV_AddCachedEntitiesVisibleFromPoint(archived, point, clientNum, list);
    for (int i = 0; i < count; i++)
    {
        EntityState s = SV_CachedFrameEntity(archived, list[i])->s;
        if (offset)
        {
            s.lerp.pos.trTime += offset;
            s.lerp.apos.trTime += offset;
            s.time2 += offset;
            if (s.eType == 0 || s.eType == 4 || s.eType == 66)
                s.lerp.u.anonymous.data[0] += offset;
        }
        svs.snapshotEntities[svs.nextSnapshotEntities % NUM_SNAPSHOT_ENTITIES] = s;
        svs.nextSnapshotEntities++;
        frame->numEntities++;
    }
    for (int i = 0; i < SV_CachedFrameClientCount(archived); i++)
    {
        svs.snapshotClients[svs.nextSnapshotClients % svs.numSnapshotClients] = *SV_CachedFrameClient(archived, i);
        svs.nextSnapshotClients++;
        frame->numClients++;
    }
}

void SV_BuildClientSnapshot(ServerClient *cl)
{
    ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    frame->numEntities = 0;
    frame->numClients = 0;
    frame->sharedPass = SV_SharedPass();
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
    for (int i = 0; i < count; i++)
    {
        svs.snapshotEntities[svs.nextSnapshotEntities % NUM_SNAPSHOT_ENTITIES] = SV_GentityNum(list[i])->s;
        svs.nextSnapshotEntities++;
        frame->numEntities++;
    }
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        if (svs.clients[i].state < CS_CONNECTED)
            continue;
        const ClientState *cs = SV_GameClientState(i);
        if (!cs)
            continue;
        svs.snapshotClients[svs.nextSnapshotClients % svs.numSnapshotClients] = *cs;
        if (cs->clientIndex == i)
        {
            svs.nextSnapshotClients++;
            frame->numClients++;
        }
    }
}
