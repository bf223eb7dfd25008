// The archive of past server steps that the game looks back into: where each
// player was, his first stat and flags, one entry per step for the last
// minute at 20 steps a second (a per-client origin ring in place of whole
// player-state copies), and the player-state queries built on it.
#include "server/sv_local.h"

#include "universal/dvar.h"

#include <cstring>

constexpr int ARCHIVED_FRAMES = 1200;              // one minute at 20 steps a second
constexpr int ARCHIVE_SPAN_MSEC = 400;             // how far back an origin is looked for
constexpr int PS_OTHER_ARCHIVE = 0x4;              // the player state is archived
constexpr int PS_OTHER_NO_ORIGIN = 0x2;            // the origin is not to be rewound to
constexpr int ARCHIVAL_HUD_ELEMS = 31;

struct ArchivedOrigin
{
    int serverTime;
    float origin[3];
    int stat0;
    int otherFlags;
    int valid;
};

static ArchivedOrigin s_origins[ARCHIVED_FRAMES][SV_MAX_CLIENTS];
static int64_t s_nextArchivedFrame;

void SV_ClearArchive()
{
    s_nextArchivedFrame = 0;
    memset(s_origins, 0, sizeof(s_origins));
}

static int SV_ArchiveFps()
{
    const int fps = SV_DvarInt(sv_fps, 20);
    return fps > 0 ? fps : 20;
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
    ArchivedOrigin *row = s_origins[s_nextArchivedFrame % ARCHIVED_FRAMES];
    for (int i = 0; i < SV_MAX_CLIENTS; i++)
    {
        ArchivedOrigin *entry = &row[i];
        memset(entry, 0, sizeof(*entry));
        entry->serverTime = svs.time;
        const PlayerState *ps = i < SV_MaxClients() && svs.clients[i].state >= CS_CONNECTED
                                    ? SV_GameClientPlayerState(i)
                                    : nullptr;
        if (!ps || !(ps->otherFlags & PS_OTHER_ARCHIVE))
            continue;
        entry->valid = 1;
        memcpy(entry->origin, ps->origin, sizeof(entry->origin));
        entry->stat0 = ps->stats[0];
        entry->otherFlags = ps->otherFlags;
    }
    s_nextArchivedFrame++;
}

// The archived frame number msBack ms ago, shortened to what is kept; -1
// (and msBack 0) when there is none.
static int64_t SV_ArchivedFrameBack(int *msBack)
{
    if (*msBack <= 0)
        return -1;
    const int fps = SV_ArchiveFps();
    const int64_t oldest = s_nextArchivedFrame > ARCHIVED_FRAMES ? s_nextArchivedFrame - ARCHIVED_FRAMES : 0;
    int64_t first = s_nextArchivedFrame - static_cast<int64_t>(fps) * *msBack / 1000;
    if (first < oldest)
    {
        first = oldest;
        *msBack = static_cast<int>((s_nextArchivedFrame - oldest) * 1000 / fps);
    }
    if (first >= s_nextArchivedFrame)
    {
        *msBack = 0;
        return -1;
    }
    return first;
}

// Snapshots of a kill cam need the entities of the past, which the archive
// does not keep yet: no frame, and the time falls to 0 (the live game).
bool SV_FindArchivedFrame(int *msBack)
{
    *msBack = 0;
    return false;
}

bool SV_FetchArchivedPlayerState(int clientNum, int *msBack, PlayerState *ps, ClientState *cs)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return false;
    // At 0 ms back the live states are given, the player state included.
    if (*msBack <= 0)
    {
        const ClientState *liveCs = SV_GameClientState(clientNum);
        const PlayerState *livePs = SV_GameClientPlayerState(clientNum);
        if (svs.clients[clientNum].state != CS_ACTIVE || !liveCs || !livePs)
            return false;
        *cs = *liveCs;
        *ps = *livePs;
        return true;
    }
    // Whole player states of the past are not kept.
    SV_ArchivedFrameBack(msBack);
    return false;
}

// One step's record of the client msBack ms ago: the live state at 0.
static bool SV_OriginBack(int clientNum, int msBack, ArchivedOrigin *out)
{
    if (msBack <= 0)
    {
        const PlayerState *ps = SV_GameClientPlayerState(clientNum);
        if (svs.clients[clientNum].state != CS_ACTIVE || !ps)
            return false;
        out->valid = 1;
        memcpy(out->origin, ps->origin, sizeof(out->origin));
        out->stat0 = ps->stats[0];
        out->otherFlags = ps->otherFlags;
        out->serverTime = svs.time;
        return true;
    }
    int shortened = msBack;
    const int64_t frame = SV_ArchivedFrameBack(&shortened);
    if (frame < 0)
        return false;
    *out = s_origins[frame % ARCHIVED_FRAMES][clientNum];
    return out->valid != 0;
}

bool SV_GetArchivedClientOrigin(int clientNum, int serverTime, float origin[3])
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return false;
    const int step = 1000 / SV_ArchiveFps();
    const int back = svs.time - serverTime;
    bool havePrevious = false;
    int previousBack = 0;
    float previous[3] = {};
    for (int k = 0; k <= ARCHIVE_SPAN_MSEC / step; k++)
    {
        ArchivedOrigin entry;
        if (!SV_OriginBack(clientNum, k * step, &entry))
            continue;
        if (entry.stat0 <= 0 || !(entry.otherFlags & PS_OTHER_ARCHIVE) || (entry.otherFlags & PS_OTHER_NO_ORIGIN))
            return false;
        const int here = k * step;
        if (here == back)
        {
            memcpy(origin, entry.origin, sizeof(entry.origin));
            return true;
        }
        if (here > back)
        {
            // Nothing nearer than the first success: no earlier origin to blend with.
            if (!havePrevious)
                return false;
            const float t = static_cast<float>(here - back) / static_cast<float>(here - previousBack);
            for (int i = 0; i < 3; i++)
                origin[i] = entry.origin[i] + (previous[i] - entry.origin[i]) * t;
            return true;
        }
        havePrevious = true;
        previousBack = here;
        memcpy(previous, entry.origin, sizeof(previous));
    }
    return false;
}
