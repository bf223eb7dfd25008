// The snapshot archive: every server step of the running map kept as a
// delta-coded message in a 32 MB ring (one minute at 20 steps a second), with
// recent frames kept decoded in a cache. Kill cams build their snapshots
// from it, and the game asks it where a player was or what his player state
// was a moment ago. Nothing of it leaves the process.
#include "server/sv_local.h"

#include "collision/cm_public.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/msg.h"
#include "universal/net_fields.h"

#include <cfloat>
#include <cstring>
#include <memory>

constexpr int ARCHIVE_BUFFER_SIZE = 32 * 1024 * 1024;
constexpr int ARCHIVED_FRAMES = 1200;
constexpr int CACHED_FRAMES = 512;
constexpr int CACHED_ENTITIES = 16384;
constexpr int CACHED_CLIENTS = 4096;
constexpr int ARCHIVE_MESSAGE_SIZE = 131072;
constexpr int ARCHIVE_SPAN_MSEC = 400;   // how far back an origin is looked for
constexpr int PS_OTHER_ARCHIVE = 0x4;    // the player state is archived
constexpr int PS_OTHER_NO_ORIGIN = 0x2;  // the origin is not to be rewound to
constexpr int ARCHIVAL_HUD_ELEMS = 31;
constexpr int SVF_ARCHIVED_BROADCAST = 0x8; // added to the archived server flags of a broadcast entity
constexpr int MAX_CACHED_VISIBLE = 1024;

struct ArchivedFrame
{
    int64_t offset; // byte counter value at the frame's start
    int length;
};

struct CachedFrame
{
    int64_t archivedFrame;
    int time;
    int numEntities;
    int64_t firstEntity;
    int numClients;
    int64_t firstClient;
    int deltaDecoded;
};

struct CachedClient
{
    int playerStateValid;
    ClientState cs;
    PlayerState ps;
};

// What the origin lookups read of a client's archived player state, kept
// apart from the large records so that finding where a player stood in a
// frame is one indexed read.
enum : uint8_t
{
    FRAME_ORIGIN_NONE = 0, // no record, or none with a player state
    FRAME_ORIGIN_STOP = 1, // dead, not archived or not to be rewound to
    FRAME_ORIGIN_KEPT = 2,
};
struct FrameOrigin
{
    float origin[3];
    uint8_t state;
};
// By client slot, one table for each cached frame (same index).
struct FrameOrigins
{
    FrameOrigin slots[SV_MAX_CLIENTS];
    uint64_t stopped; // bit by slot: FRAME_ORIGIN_STOP
};

namespace
{
struct ArchiveState
{
    std::unique_ptr<uint8_t[]> buffer;
    ArchivedFrame frames[ARCHIVED_FRAMES];
    CachedFrame cachedFrames[CACHED_FRAMES];
    std::unique_ptr<FrameOrigins[]> frameOrigins;
    std::unique_ptr<ArchivedEntity[]> cachedEntities;
    std::unique_ptr<CachedClient[]> cachedClients;
    // The counters only grow (index = counter mod ring size) and are 64-bit:
    // even the byte counter of a map that runs for months stays far from
    // their end, so a long map never has to stop for them.
    int64_t nextBuffer;
    int64_t nextFrame;
    int64_t nextCachedFrame;
    int64_t nextCachedEntity;
    int64_t nextCachedClient;
    uint8_t message[ARCHIVE_MESSAGE_SIZE];
};
ArchiveState *s_archive;

ArchiveState &Archive()
{
    if (!s_archive)
    {
        s_archive = new ArchiveState{};
        // Zero-filled, so the rings are resident from the start rather than
        // creeping into memory page by page over the first minutes.
        s_archive->buffer.reset(new uint8_t[ARCHIVE_BUFFER_SIZE]());
        s_archive->frameOrigins.reset(new FrameOrigins[CACHED_FRAMES]());
        s_archive->cachedEntities.reset(new ArchivedEntity[CACHED_ENTITIES]());
        s_archive->cachedClients.reset(new CachedClient[CACHED_CLIENTS]());
    }
    return *s_archive;
}

int ArchiveFps()
{
    const int fps = SV_DvarInt(sv_fps, 20);
    return fps > 0 ? fps : 20;
}

// A cached frame whose entities and clients are still in their rings.
bool CachedFrameIntact(const ArchiveState &a, const CachedFrame &frame)
{
    return frame.firstEntity >= a.nextCachedEntity - CACHED_ENTITIES &&
           frame.firstClient >= a.nextCachedClient - CACHED_CLIENTS;
}

bool FrameBytesKept(const ArchiveState &a, int64_t n)
{
    return n >= 0 && n < a.nextFrame && n >= a.nextFrame - ARCHIVED_FRAMES &&
           a.frames[n % ARCHIVED_FRAMES].offset >= a.nextBuffer - ARCHIVE_BUFFER_SIZE;
}

ArchivedEntity &CachedEntity(ArchiveState &a, int64_t index)
{
    return a.cachedEntities[index % CACHED_ENTITIES];
}

CachedClient &CachedClientAt(ArchiveState &a, int64_t index)
{
    return a.cachedClients[index % CACHED_CLIENTS];
}

FrameOrigin FrameOriginOf(const PlayerState &ps)
{
    FrameOrigin entry;
    memcpy(entry.origin, ps.origin, sizeof(entry.origin));
    entry.state = ps.stats[0] <= 0 || !(ps.otherFlags & PS_OTHER_ARCHIVE) || (ps.otherFlags & PS_OTHER_NO_ORIGIN)
                      ? FRAME_ORIGIN_STOP
                      : FRAME_ORIGIN_KEPT;
    return entry;
}

// Fills the origin table of a cached frame from its client records, which
// are still in their ring (the frame was made just now). A frame holds each
// slot at most once.
void NoteFrameOrigins(ArchiveState &a, const CachedFrame &frame)
{
    FrameOrigins &table = a.frameOrigins[&frame - a.cachedFrames];
    memset(&table, 0, sizeof(table));
    for (int i = 0; i < frame.numClients; ++i)
    {
        const CachedClient &client = CachedClientAt(a, frame.firstClient + i);
        const int slot = client.cs.clientIndex;
        if (slot < 0 || slot >= SV_MAX_CLIENTS)
            continue;
        if (client.playerStateValid)
            table.slots[slot] = FrameOriginOf(client.ps);
        else
            table.slots[slot] = FrameOrigin{};
    }
    for (int slot = 0; slot < SV_MAX_CLIENTS; ++slot)
    {
        if (table.slots[slot].state == FRAME_ORIGIN_STOP)
            table.stopped |= uint64_t{1} << slot;
    }
}

// The base frame's record of a slot, walking the base's clients (in client
// order) from *cursor on; null when the base has none for it.
const CachedClient *BaseClientOf(ArchiveState &a, const CachedFrame &base, int *cursor, int slot)
{
    while (*cursor < base.numClients)
    {
        const CachedClient &candidate = CachedClientAt(a, base.firstClient + *cursor);
        if (candidate.cs.clientIndex > slot)
            return nullptr;
        ++*cursor;
        if (candidate.cs.clientIndex == slot)
            return &candidate;
    }
    return nullptr;
}

const ArchivedEntity *Baseline(int number)
{
    return &sv.svEntities[number].baseline;
}

void ArchiveEntity(const SvSharedEntity *ent, ArchivedEntity *out)
{
    out->s = ent->s;
    out->svFlags = ent->r.svFlags;
    if (ent->r.broadcastTime)
        out->svFlags |= SVF_ARCHIVED_BROADCAST;
    out->clientMask[0] = static_cast<int>(ent->r.clientMask[0]);
    out->clientMask[1] = static_cast<int>(ent->r.clientMask[1]);
    memcpy(out->absmin, ent->r.absmin, sizeof(out->absmin));
    memcpy(out->absmax, ent->r.absmax, sizeof(out->absmax));
}

// Entities that go into the archive: the linked ones that clients can be
// sent (a broadcast time counts whatever the flags say).
bool EntityArchived(const SvSharedEntity *ent)
{
    return ent->r.linked && (ent->r.broadcastTime || !(ent->r.svFlags & SVF_NOCLIENT));
}

// One client record: its lead bit and number come with the forced client
// state delta, then the player state behind a bit.
void WriteClient(MsgBuffer *msg, const CachedClient *base, const ClientState *cs, const PlayerState *ps,
                 bool psValid)
{
    MSG_PutClientStateDelta(msg, svs.time, base ? &base->cs : nullptr, cs, true);
    if (psValid)
    {
        MSG_PutOneBit(msg);
        // The archive's own reader predicts nothing: every field is coded as it is.
        PlayerStateSnapInfo info = {};
        info.noPrediction = 1;
        MSG_PutPlayerStateDelta(msg, &info, svs.time, base && base->playerStateValid ? &base->ps : nullptr, ps);
    }
    else
    {
        MSG_PutZeroBit(msg);
    }
}

// The newest intact key frame of the last second that can serve as a base.
// Frames decoded for a replay sit among the archive's own: an old key frame
// decoded again is passed over like a delta, so a kill cam does not make
// every step a key frame.
const CachedFrame *FindBaseFrame(ArchiveState &a)
{
    for (int64_t i = a.nextCachedFrame - 1; i >= 0 && i >= a.nextCachedFrame - CACHED_FRAMES; --i)
    {
        const CachedFrame &frame = a.cachedFrames[i % CACHED_FRAMES];
        if (!CachedFrameIntact(a, frame))
            return nullptr;
        if (!frame.deltaDecoded && frame.archivedFrame >= a.nextFrame - ArchiveFps())
            return &frame;
    }
    return nullptr;
}

void StoreMessage(ArchiveState &a, const MsgBuffer &msg)
{
    ArchivedFrame &entry = a.frames[a.nextFrame % ARCHIVED_FRAMES];
    entry.offset = a.nextBuffer;
    entry.length = msg.length;
    const int64_t at = a.nextBuffer % ARCHIVE_BUFFER_SIZE;
    const int64_t first = msg.length < ARCHIVE_BUFFER_SIZE - at ? msg.length : ARCHIVE_BUFFER_SIZE - at;
    memcpy(&a.buffer[at], msg.data, first);
    memcpy(&a.buffer[0], msg.data + first, msg.length - first);
    a.nextBuffer += msg.length;
    ++a.nextFrame;
}
} // namespace

void SV_ClearArchive()
{
    ArchiveState &a = Archive();
    a.nextBuffer = a.nextFrame = a.nextCachedFrame = a.nextCachedEntity = a.nextCachedClient = 0;
}

bool SV_CopyClientPlayerState(int clientNum, PlayerState *ps)
{
    const PlayerState *live = SV_GameClientPlayerState(clientNum);
    if (!live || !(live->otherFlags & PS_OTHER_ARCHIVE))
    {
        memset(ps, 0, sizeof(*ps));
        return false;
    }
    *ps = *live;
    for (int i = 0; i < ARCHIVAL_HUD_ELEMS && ps->hud.current[i].type != 0; i++)
        memset(&ps->hud.current[i], 0, sizeof(ps->hud.current[i]));
    return true;
}

void SV_ArchiveSnapshot()
{
    if (sv.state != SS_GAME)
        return;
    ArchiveState &a = Archive();
    MsgBuffer msg;
    MSG_InitBuffer(&msg, a.message, sizeof(a.message));
    msg.lastEntityRef = -1;

    const CachedFrame *base = FindBaseFrame(a);
    static PlayerState ps;
    CachedFrame *keyFrame = nullptr;
    if (base)
    {
        MSG_PutZeroBit(&msg);
        MSG_PutInt32(&msg, static_cast<int>(base->archivedFrame));
        MSG_PutInt32(&msg, svs.time);
        // The connected slots merged with the base's clients, in client order.
        int b = 0;
        for (int slot = 0; slot < SV_MaxClients(); ++slot)
        {
            const CachedClient *baseClient = BaseClientOf(a, *base, &b, slot);
            if (svs.clients[slot].state < CS_CONNECTED)
                continue;
            const ClientState *live = SV_GameClientState(slot);
            if (!live)
                continue;
            ClientState cs = *live;
            cs.clientIndex = slot;
            const bool valid = SV_CopyClientPlayerState(slot, &ps);
            WriteClient(&msg, baseClient, &cs, &ps, valid);
        }
    }
    else
    {
        MSG_PutOneBit(&msg);
        MSG_PutInt32(&msg, svs.time);
        keyFrame = &a.cachedFrames[a.nextCachedFrame % CACHED_FRAMES];
        *keyFrame = CachedFrame{a.nextFrame, svs.time, 0, a.nextCachedEntity, 0, a.nextCachedClient, 0};
        for (int slot = 0; slot < SV_MaxClients(); ++slot)
        {
            if (svs.clients[slot].state < CS_CONNECTED)
                continue;
            const ClientState *cs = SV_GameClientState(slot);
            if (!cs)
                continue;
            CachedClient &cached = CachedClientAt(a, a.nextCachedClient);
            cached.cs = *cs;
            cached.cs.clientIndex = slot;
            cached.playerStateValid = SV_CopyClientPlayerState(slot, &cached.ps);
            WriteClient(&msg, nullptr, &cached.cs, &cached.ps, cached.playerStateValid != 0);
            ++a.nextCachedClient;
            ++keyFrame->numClients;
        }
    }
    MSG_PutZeroBit(&msg);

    msg.lastEntityRef = -1;
    for (int e = 0; e < sv.numEntities && e < MAX_GENTITIES; ++e)
    {
        const SvSharedEntity *ent = SV_GentityNum(e);
        if (!EntityArchived(ent))
            continue;
        ArchivedEntity archived;
        ArchiveEntity(ent, &archived);
        if (keyFrame)
        {
            CachedEntity(a, a.nextCachedEntity) = archived;
            ++a.nextCachedEntity;
            ++keyFrame->numEntities;
        }
        MSG_PutArchivedEntityDelta(&msg, svs.time, Baseline(e), &archived);
    }
    MSG_PutEntityNumber(&msg, ENTITYNUM_NONE, 10);

    // An overflowed step keeps no cached frame either: its number would name
    // the next step's stored frame.
    if (msg.overflowed)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "SV_ArchiveSnapshot: ignoring snapshot because it overflowed.\n");
        return;
    }
    if (keyFrame)
    {
        NoteFrameOrigins(a, *keyFrame);
        ++a.nextCachedFrame;
    }
    StoreMessage(a, msg);
}

// Decodes archived frame n into a new cached frame; null when it cannot.
static const CachedFrame *SV_DecodeArchivedFrame(ArchiveState &a, int64_t n, int depth);

const CachedFrame *SV_GetCachedSnapshot(int64_t n)
{
    if (!s_archive)
        return nullptr;
    return SV_DecodeArchivedFrame(*s_archive, n, 0);
}

static const CachedFrame *SV_DecodeArchivedFrame(ArchiveState &a, int64_t n, int depth)
{
    if (!FrameBytesKept(a, n))
        return nullptr;
    for (int64_t i = a.nextCachedFrame - 1; i >= 0 && i >= a.nextCachedFrame - CACHED_FRAMES; --i)
    {
        const CachedFrame &frame = a.cachedFrames[i % CACHED_FRAMES];
        if (frame.archivedFrame == n && CachedFrameIntact(a, frame))
            return &frame;
    }
    // A delta names its base; a base is a key frame, so one level is enough.
    if (depth > 1)
        return nullptr;

    const ArchivedFrame &stored = a.frames[n % ARCHIVED_FRAMES];
    const int64_t at = stored.offset % ARCHIVE_BUFFER_SIZE;
    const int first = stored.length < ARCHIVE_BUFFER_SIZE - at ? stored.length : static_cast<int>(ARCHIVE_BUFFER_SIZE - at);
    MsgBuffer msg;
    MSG_InitBuffer(&msg, &a.buffer[at], first);
    msg.length = first;
    msg.splitData = &a.buffer[0];
    msg.splitSize = stored.length - first;
    msg.lastEntityRef = -1;

    const bool key = MSG_GetBit(&msg) != 0;
    const CachedFrame *base = nullptr;
    if (!key)
    {
        const int64_t baseNumber = MSG_GetInt32(&msg);
        if (baseNumber < a.nextFrame - ARCHIVED_FRAMES || baseNumber >= a.nextFrame || !FrameBytesKept(a, baseNumber))
            return nullptr;
        base = SV_DecodeArchivedFrame(a, baseNumber, depth + 1);
        if (!base)
            return nullptr;
    }
    CachedFrame frame = {n, MSG_GetInt32(&msg), 0, a.nextCachedEntity, 0, a.nextCachedClient, key ? 0 : 1};
    // The new frame's clients go into the ring only once all are read: a
    // base at the ring's far end would otherwise lose clients still to be
    // read to the new ones stored over them.
    static CachedClient decoded[SV_MAX_CLIENTS];
    const CachedFrame baseCopy = base ? *base : CachedFrame{};
    int b = 0;
    while (MSG_GetBit(&msg))
    {
        const int slot = MSG_GetEntityNumber(&msg, 6);
        if (msg.overflowed || slot < 0 || slot >= SV_MAX_CLIENTS || frame.numClients == SV_MAX_CLIENTS)
            Com_Error(ERR_DROP, "\x15SV_GetCachedSnapshot: end of message");
        const CachedClient *baseClient = base ? BaseClientOf(a, baseCopy, &b, slot) : nullptr;
        CachedClient &client = decoded[frame.numClients];
        MSG_GetRecordDelta(&msg, slot, frame.time, baseClient ? &baseClient->cs : nullptr, &client.cs,
                           CLIENT_STATE_FIELD_COUNT, clientStateFields);
        client.cs.clientIndex = slot;
        client.playerStateValid = MSG_GetBit(&msg);
        if (client.playerStateValid)
            MSG_GetPlayerStateDelta(&msg, frame.time,
                                    baseClient && baseClient->playerStateValid ? &baseClient->ps : nullptr,
                                    &client.ps, false);
        else
            memset(&client.ps, 0, sizeof(client.ps));
        if (msg.overflowed)
            Com_Error(ERR_DROP, "\x15SV_GetCachedSnapshot: end of message");
        ++frame.numClients;
    }
    for (int i = 0; i < frame.numClients; ++i)
    {
        CachedClientAt(a, a.nextCachedClient) = decoded[i];
        ++a.nextCachedClient;
    }
    msg.lastEntityRef = -1;
    for (;;)
    {
        const int number = MSG_GetEntityNumber(&msg, 10);
        if (msg.overflowed)
            Com_Error(ERR_DROP, "\x15SV_GetCachedSnapshot: end of message");
        if (number == ENTITYNUM_NONE)
            break;
        if (number < 0 || number >= MAX_GENTITIES)
            Com_Error(ERR_DROP, "\x15SV_GetCachedSnapshot: end of message");
        ArchivedEntity &entity = CachedEntity(a, a.nextCachedEntity);
        MSG_GetRecordDelta(&msg, number, frame.time, Baseline(number), &entity, ARCHIVED_ENTITY_FIELD_COUNT,
                           archivedEntityFields);
        if (msg.overflowed)
            Com_Error(ERR_DROP, "\x15SV_GetCachedSnapshot: end of message");
        ++a.nextCachedEntity;
        ++frame.numEntities;
    }
    CachedFrame &slot = a.cachedFrames[a.nextCachedFrame % CACHED_FRAMES];
    slot = frame;
    NoteFrameOrigins(a, slot);
    ++a.nextCachedFrame;
    return &slot;
}

const CachedFrame *SV_FindArchivedFrameRecord(int *msBack)
{
    if (*msBack <= 0 || !s_archive)
    {
        *msBack = 0;
        return nullptr;
    }
    ArchiveState &a = *s_archive;
    const int fps = ArchiveFps();
    const int64_t oldest = a.nextFrame > ARCHIVED_FRAMES ? a.nextFrame - ARCHIVED_FRAMES : 0;
    int64_t first = a.nextFrame - static_cast<int64_t>(fps) * *msBack / 1000;
    if (first < oldest)
    {
        first = oldest;
        *msBack = static_cast<int>((a.nextFrame - oldest) * 1000 / fps);
    }
    for (int64_t n = first; n < a.nextFrame; ++n)
    {
        if (const CachedFrame *frame = SV_DecodeArchivedFrame(a, n, 0))
            return frame;
    }
    *msBack = 0;
    return nullptr;
}

bool SV_FindArchivedFrame(int *msBack)
{
    return SV_FindArchivedFrameRecord(msBack) != nullptr;
}

int SV_CachedFrameTime(const CachedFrame *frame)
{
    return frame->time;
}

int SV_AddCachedEntitiesVisibleFromPoint(const CachedFrame *frame, const float point[3], int clientNum, int *list)
{
    ArchiveState &a = Archive();
    const uint8_t *row = nullptr;
    if (cm.leafCount != 0)
    {
        const int cluster = cm.leafs[CM_LeafIndexAtPoint(point)].cluster;
        if (cluster < 0)
            return 0;
        row = CM_ClusterVisibility(cluster);
        if (!row)
            return 0;
    }
    const float fog = SV_Game()->snapshotCullDistSq ? SV_Game()->snapshotCullDistSq() : FLT_MAX;
    const int clientBit = 1 << (clientNum & 31);
    int count = 0;
    for (int i = 0; i < frame->numEntities && count < MAX_CACHED_VISIBLE; ++i)
    {
        const ArchivedEntity &e = CachedEntity(a, frame->firstEntity + i);
        if ((e.clientMask[clientNum >> 5] & clientBit) || e.s.number == clientNum)
            continue;
        if (!(e.svFlags & (SVF_ARCHIVED_BROADCAST | SVF_OBJECTIVE)) && row)
        {
            int leaves[128];
            int lastLeaf = 0;
            bool overflowed = false;
            const int n = CM_LeavesTouchingBox(e.absmin, e.absmax, leaves, &lastLeaf, &overflowed);
            bool seen = false;
            for (int l = 0; l < n && !seen; ++l)
            {
                const int cluster = cm.leafs[leaves[l]].cluster;
                seen = cluster >= 0 && (row[cluster >> 3] & (1 << (cluster & 7)));
            }
            if (!seen)
                continue;
            if (fog != FLT_MAX && Bounds_IsFartherThanDistSq(point, e.absmin, e.absmax, fog))
                continue;
        }
        list[count++] = i;
    }
    return count;
}

const ArchivedEntity *SV_CachedFrameEntity(const CachedFrame *frame, int index)
{
    return &CachedEntity(Archive(), frame->firstEntity + index);
}

int SV_CachedFrameClientCount(const CachedFrame *frame)
{
    return frame->numClients;
}

const ClientState *SV_CachedFrameClient(const CachedFrame *frame, int index)
{
    return &CachedClientAt(Archive(), frame->firstClient + index).cs;
}

// The time fields of an archived player state and its archival hud elements
// moved forward by offset.
static void SV_ShiftPlayerStateTimes(PlayerState *ps, int offset)
{
    if (offset)
    {
        ps->commandTime += offset;
        ps->pm_time += offset;
        ps->foliageSoundTime += offset;
        ps->jumpTime += offset;
        ps->viewHeightLerpTime += offset;
        ps->shellshockTime += offset;
        for (int i = 0; i < ARCHIVAL_HUD_ELEMS && ps->hud.archival[i].type != 0; ++i)
        {
            hudelem &h = ps->hud.archival[i];
            h.moveStartTime += offset;
            h.fadeStartTime += offset;
            if (h.fadeStartTime > svs.time)
                h.fadeStartTime = svs.time;
            h.scaleStartTime += offset;
            h.time += offset;
        }
    }
    ps->deltaTime += offset;
}

bool SV_FetchArchivedPlayerState(int clientNum, int *msBack, PlayerState *ps, ClientState *cs)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return false;
    const CachedFrame *frame = SV_FindArchivedFrameRecord(msBack);
    if (!frame)
    {
        // The live game at 0 ms back; the player state comes with it, so a
        // caller never reads one that was left unset.
        const ClientState *liveCs = SV_GameClientState(clientNum);
        const PlayerState *livePs = SV_GameClientPlayerState(clientNum);
        if (*msBack > 0 || svs.clients[clientNum].state != CS_ACTIVE || !liveCs || !livePs)
            return false;
        *cs = *liveCs;
        *ps = *livePs;
        return true;
    }
    ArchiveState &a = *s_archive;
    const int offset = svs.time - frame->time;
    for (int i = 0; i < frame->numClients; ++i)
    {
        const CachedClient &client = CachedClientAt(a, frame->firstClient + i);
        if (client.cs.clientIndex != clientNum)
            continue;
        if (!client.playerStateValid)
            return false;
        *ps = client.ps;
        *cs = client.cs;
        SV_ShiftPlayerStateTimes(ps, offset);
        return true;
    }
    return false;
}

namespace
{
// One lookup of where clients stood at a time: the archived frames of the
// steps back, each found once for every client looked up together (the
// frame SV_FetchArchivedPlayerState finds for exactly that many ms back, or
// none), and what every client's lookup shares.
struct ArchiveSteps
{
    int step;       // ms between archived frames; 0 above 1000 frames a second
    int back;       // ms back looked for
    int maxClients;
    FrameOrigin live; // the live place, read at 0 ms back
    uint8_t known[ARCHIVE_SPAN_MSEC + 1];
    const CachedFrame *frames[ARCHIVE_SPAN_MSEC + 1];
    int64_t numbers[ARCHIVE_SPAN_MSEC + 1]; // archived frame number of each found
};

void SV_BeginSteps(ArchiveSteps *steps, int serverTime)
{
    memset(steps->known, 0, sizeof(steps->known));
    steps->step = 1000 / ArchiveFps();
    steps->back = svs.time - serverTime;
    const int maxClients = SV_MaxClients();
    steps->maxClients = maxClients < SV_MAX_CLIENTS ? maxClients : SV_MAX_CLIENTS;
}

const CachedFrame *SV_StepFrame(ArchiveSteps *steps, int k, int msBack)
{
    // Decoding later frames can overwrite a cached one, its records or its
    // place among the cached frames: then it is found again.
    if (steps->known[k] && (!steps->frames[k] || (steps->frames[k]->archivedFrame == steps->numbers[k] &&
                                                  CachedFrameIntact(*s_archive, *steps->frames[k]))))
        return steps->frames[k];
    int back = msBack;
    const CachedFrame *frame = SV_FindArchivedFrameRecord(&back);
    steps->known[k] = 1;
    steps->frames[k] = frame && back == msBack ? frame : nullptr;
    if (steps->frames[k])
        steps->numbers[k] = steps->frames[k]->archivedFrame;
    return steps->frames[k];
}

// Where a client stood k steps back (the live player state at 0), read from
// the frame's origin table; null when the step holds no player state of his.
const FrameOrigin *SV_OriginAtStep(ArchiveSteps *steps, int clientNum, int k, int msBack)
{
    if (msBack <= 0)
    {
        const PlayerState *live = SV_GameClientPlayerState(clientNum);
        if (svs.clients[clientNum].state != CS_ACTIVE || !live)
            return nullptr;
        steps->live = FrameOriginOf(*live);
        return &steps->live;
    }
    const CachedFrame *frame = SV_StepFrame(steps, k, msBack);
    if (!frame)
        return nullptr;
    const FrameOrigin *entry = &s_archive->frameOrigins[frame - s_archive->cachedFrames].slots[clientNum];
    return entry->state == FRAME_ORIGIN_NONE ? nullptr : entry;
}

// The origin at back ms between the ones at the steps before (earlier) and
// after (later) it.
// The weight of the earlier origin at back ms between the two steps.
float BlendWeight(int earlierBack, int laterBack, int back)
{
    return static_cast<float>(laterBack - back) / static_cast<float>(laterBack - earlierBack);
}

void BlendArchivedOriginsBy(const float *earlier, const float *later, float t, float origin[3])
{
    for (int i = 0; i < 3; i++)
        origin[i] = later[i] + (earlier[i] - later[i]) * t;
}

void BlendArchivedOrigins(const float *earlier, int earlierBack, const float *later, int laterBack, int back,
                          float origin[3])
{
    BlendArchivedOriginsBy(earlier, later, BlendWeight(earlierBack, laterBack, back), origin);
}

// The origin the walk below gives when it succeeds, read from the one or
// two steps around the time alone; false when those are not both archived
// (then only the walk tells).
bool SV_ArchivedClientOriginAround(ArchiveSteps *steps, int clientNum, float origin[3])
{
    if (clientNum < 0 || clientNum >= steps->maxClients)
        return false;
    const int step = steps->step;
    const int back = steps->back;
    if (step <= 0 || back < 0 || back > ARCHIVE_SPAN_MSEC)
        return false;
    const int k = back / step;
    const FrameOrigin *at = SV_OriginAtStep(steps, clientNum, k, k * step);
    if (!at)
        return false;
    if (k * step == back)
    {
        memcpy(origin, at->origin, sizeof(at->origin));
        return true;
    }
    if (k + 1 > ARCHIVE_SPAN_MSEC / step)
        return false;
    // Finding the later frame may decode it over the oldest cached one.
    float earlier[3];
    memcpy(earlier, at->origin, sizeof(earlier));
    const FrameOrigin *later = SV_OriginAtStep(steps, clientNum, k + 1, (k + 1) * step);
    if (!later)
        return false;
    BlendArchivedOrigins(earlier, k * step, later->origin, (k + 1) * step, back, origin);
    return true;
}

bool SV_ArchivedClientOrigin(ArchiveSteps *steps, int clientNum, float origin[3])
{
    if (clientNum < 0 || clientNum >= steps->maxClients)
        return false;
    const int step = steps->step;
    if (step <= 0)
        return false; // more archived frames a second than ms: no steps to walk
    const int back = steps->back;
    bool havePrevious = false;
    int previousBack = 0;
    float previous[3] = {};
    for (int k = 0; k <= ARCHIVE_SPAN_MSEC / step; k++)
    {
        const FrameOrigin *at = SV_OriginAtStep(steps, clientNum, k, k * step);
        if (!at)
            continue;
        if (at->state == FRAME_ORIGIN_STOP)
            return false;
        const int here = k * step;
        if (here == back)
        {
            memcpy(origin, at->origin, sizeof(at->origin));
            return true;
        }
        if (here > back)
        {
            // Nothing nearer than the first success: no earlier origin to blend with.
            if (!havePrevious)
                return false;
            BlendArchivedOrigins(previous, previousBack, at->origin, here, back, origin);
            return true;
        }
        havePrevious = true;
        previousBack = here;
        memcpy(previous, at->origin, sizeof(previous));
    }
    return false;
}
} // namespace

bool SV_GetArchivedClientOrigin(int clientNum, int serverTime, float origin[3])
{
    ArchiveSteps steps;
    SV_BeginSteps(&steps, serverTime);
    return SV_ArchivedClientOrigin(&steps, clientNum, origin);
}

namespace
{
// SV_ArchivedClientOriginAround for clients 0..count-1 where wanted is set.
void SV_ArchivedClientOriginsAround(ArchiveSteps &steps, int count, const uint8_t *wanted, float (*origins)[3],
                                    uint8_t *around)
{
    memset(around, 0, static_cast<size_t>(count > 0 ? count : 0));
    const int step = steps.step;
    const int back = steps.back;
    if (step <= 0 || back < 0 || back > ARCHIVE_SPAN_MSEC)
        return;
    const int k = back / step;
    const bool exact = k * step == back;
    if (!exact && k + 1 > ARCHIVE_SPAN_MSEC / step)
        return;
    const FrameOrigins *earlier = nullptr;
    const FrameOrigins *later = nullptr;
    if (k > 0)
    {
        // Both frames read straight from their tables (unless finding the
        // later one decoded it over the earlier).
        const CachedFrame *first = SV_StepFrame(&steps, k, k * step);
        const CachedFrame *second = exact || !first ? nullptr : SV_StepFrame(&steps, k + 1, (k + 1) * step);
        if (!first || (!exact && !second))
            return;
        if (first->archivedFrame == steps.numbers[k])
        {
            earlier = &s_archive->frameOrigins[first - s_archive->cachedFrames];
            later = exact ? nullptr : &s_archive->frameOrigins[second - s_archive->cachedFrames];
        }
    }
    const int clients = count < steps.maxClients ? count : steps.maxClients;
    // One weight for every client between the same two steps.
    const float weight = exact ? 0.0f : BlendWeight(k * step, (k + 1) * step, back);
    for (int i = 0; i < clients; ++i)
    {
        if (!wanted[i])
            continue;
        if (!earlier)
        {
            around[i] = SV_ArchivedClientOriginAround(&steps, i, origins[i]);
            continue;
        }
        const FrameOrigin &at = earlier->slots[i];
        if (at.state == FRAME_ORIGIN_NONE)
            continue;
        if (exact)
        {
            memcpy(origins[i], at.origin, sizeof(at.origin));
            around[i] = 1;
            continue;
        }
        const FrameOrigin &next = later->slots[i];
        if (next.state == FRAME_ORIGIN_NONE)
            continue;
        BlendArchivedOriginsBy(at.origin, next.origin, weight, origins[i]);
        around[i] = 1;
    }
}

// The clients some step after the live one, up to the last the steps around
// the time read, finds dead, not archived or not to be rewound to.
uint64_t SV_StoppedAround(ArchiveSteps &steps)
{
    const int step = steps.step;
    const int back = steps.back;
    if (step <= 0 || back < 0 || back > ARCHIVE_SPAN_MSEC)
        return 0;
    const int k = back / step;
    const int last = k * step == back ? k : k + 1;
    uint64_t stopped = 0;
    for (int j = 1; j <= last && j <= ARCHIVE_SPAN_MSEC / step; ++j)
    {
        if (const CachedFrame *frame = SV_StepFrame(&steps, j, j * step))
            stopped |= s_archive->frameOrigins[frame - s_archive->cachedFrames].stopped;
    }
    return stopped;
}

// The walk for a client the steps around the time hold (at aroundOrigin):
// it ends on those steps with that origin unless a step on its way stops
// it. Those after the live one are in stopped; the live one is read.
// Without the steps around, the walk itself.
bool SV_WalkFromAround(ArchiveSteps *steps, int clientNum, bool around, const float *aroundOrigin,
                       uint64_t stopped, float origin[3])
{
    if (!around)
        return SV_ArchivedClientOrigin(steps, clientNum, origin);
    if ((stopped >> clientNum) & 1)
        return false;
    const FrameOrigin *live = SV_OriginAtStep(steps, clientNum, 0, 0);
    if (live && live->state == FRAME_ORIGIN_STOP)
        return false;
    if (origin != aroundOrigin)
        memcpy(origin, aroundOrigin, sizeof(float) * 3);
    return true;
}
} // namespace

void SV_GetArchivedClientOrigins(int serverTime, int count, const uint8_t *wanted, float (*origins)[3],
                                 uint8_t *found)
{
    static ArchiveSteps steps;
    SV_BeginSteps(&steps, serverTime);
    const int clients = count < SV_MAX_CLIENTS ? count : SV_MAX_CLIENTS;
    const uint64_t stopped = SV_StoppedAround(steps);
    float near[SV_MAX_CLIENTS][3];
    uint8_t around[SV_MAX_CLIENTS];
    SV_ArchivedClientOriginsAround(steps, clients, wanted, near, around);
    for (int i = 0; i < count; ++i)
        found[i] = i < clients && wanted[i] && SV_WalkFromAround(&steps, i, around[i], near[i], stopped, origins[i]);
}

void SV_GetArchivedClientOriginsWhere(int serverTime, int count, const uint8_t *wanted, ArchivedOriginsKeep keep,
                                      void *context, float (*origins)[3], uint8_t *found)
{
    static ArchiveSteps steps;
    SV_BeginSteps(&steps, serverTime);
    const int clients = count < SV_MAX_CLIENTS ? count : SV_MAX_CLIENTS;
    const uint64_t stopped = SV_StoppedAround(steps);
    uint8_t around[SV_MAX_CLIENTS];
    SV_ArchivedClientOriginsAround(steps, clients, wanted, origins, around);
    // Turned away on the origin the walk would give, without the walk;
    // kept, the walk only says whether the steps nearer allow it.
    uint8_t ask[SV_MAX_CLIENTS] = {};
    uint8_t kept[SV_MAX_CLIENTS] = {};
    for (int i = 0; i < clients; ++i)
        ask[i] = wanted[i] && around[i];
    keep(clients, ask, origins, kept, context);
    bool askAgain = false;
    for (int i = 0; i < count; ++i)
    {
        found[i] = 0;
        if (i >= clients || !wanted[i] || (around[i] && !kept[i]))
            continue;
        found[i] = SV_WalkFromAround(&steps, i, around[i], origins[i], stopped, origins[i]);
        ask[i] = found[i] && !around[i];
        askAgain = askAgain || ask[i];
    }
    if (!askAgain)
        return;
    // The others are asked on the origin the walk found.
    memset(kept, 0, sizeof(kept));
    keep(clients, ask, origins, kept, context);
    for (int i = 0; i < clients; ++i)
    {
        if (ask[i])
            found[i] = kept[i];
    }
}

bool SV_GetArchivedClientInfo(int clientNum, int msecBack, PlayerState *ps, ClientState *cs)
{
    int back = msecBack;
    return SV_FetchArchivedPlayerState(clientNum, &back, ps, cs);
}

int SV_ArchiveDepthMsec()
{
    if (!s_archive || !s_archive->nextFrame)
        return 0;
    const int64_t kept = s_archive->nextFrame < ARCHIVED_FRAMES ? s_archive->nextFrame : ARCHIVED_FRAMES;
    return static_cast<int>(kept * 1000 / ArchiveFps());
}
