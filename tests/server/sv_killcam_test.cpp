// Kill cams and looks back in time: the snapshot of a client watching the
// past is built from an archived step (its entities with their times moved
// to now, its client states as they were, what the view cluster saw then),
// and a fetched player state has its times moved the same way.
#include "tests/server/sv_test_fixture.h"

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "tests/support/bsp_writer.h"
#include "universal/com_memory.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace
{
SvSharedEntity *Entity(int n)
{
    SvGameStubEntity *ent = &SvGameStub_Get()->entities[n];
    ent->inuse = 1;
    ent->shared.s.number = n;
    ent->shared.r.linked = 1;
    if (sv.numEntities <= n)
        sv.numEntities = n + 1;
    return &ent->shared;
}

// The entity states of the frame the slot's next message carries.
std::vector<const EntityState *> FrameEntities(int slot)
{
    const ServerClient *cl = &svs.clients[slot];
    const ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    std::vector<const EntityState *> states;
    for (int i = 0; i < frame->numEntities; i++)
        states.push_back(SV_SnapshotEntity(frame->firstEntity + i));
    return states;
}

std::vector<int> FrameClients(int slot)
{
    const ServerClient *cl = &svs.clients[slot];
    const ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    std::vector<int> numbers;
    for (int i = 0; i < frame->numClients; i++)
        numbers.push_back(SV_SnapshotClient(frame->firstClient + i)->clientIndex);
    return numbers;
}

const ArchivedEntity *ArchivedEntityOf(const CachedFrame *frame, int number)
{
    int list[MAX_SNAPSHOT_ENTITIES];
    const float anywhere[3] = {};
    const int count = SV_AddCachedEntitiesVisibleFromPoint(frame, anywhere, 63, list);
    for (int i = 0; i < count; i++)
        if (SV_CachedFrameEntity(frame, list[i])->s.number == number)
            return SV_CachedFrameEntity(frame, list[i]);
    return nullptr;
}
} // namespace

// A kill cam 500 ms back: the entities' trajectory times and second time
// move forward by the age of the step, and the first data word too for the
// entity types that keep a time there (general, movers, custom explosions);
// the clients are those of the step, the one who left since among them and
// the one who came since not.
TEST_F(ServerTest, AKillCamShowsTheArchivedStepWithItsTimesMovedToNow)
{
    TestClient *viewer = Activate(0, "Viewer");
    Activate(1, "Leaver", 2000);
    const struct
    {
        int number;
        int eType;
        bool dataIsTime;
    } cases[] = {{100, 0, true}, {101, 1, false}, {102, 4, true}, {103, 66, true}, {104, 3, false}};
    for (int step = 0; step < 30; step++)
    {
        for (const auto &c : cases)
        {
            SvSharedEntity *ent = Entity(c.number);
            ent->s.eType = c.eType;
            ent->s.lerp.pos.trTime = svs.time + 1;
            ent->s.lerp.apos.trTime = svs.time + 2;
            ent->s.time2 = svs.time + 3;
            ent->s.lerp.u.anonymous.data[0] = svs.time + 4;
            ent->s.lerp.pos.trBase[0] = static_cast<float>(step);
        }
        Pump(viewer);
    }
    SV_DropClient(&svs.clients[1], "EXE_DISCONNECTED");
    Pump(viewer);
    Activate(2, "Late", 3000);

    int back = 500;
    const CachedFrame *past = SV_FindArchivedFrameRecord(&back);
    ASSERT_NE(past, nullptr);
    const int offset = svs.time - SV_CachedFrameTime(past);
    ASSERT_GE(offset, 450);

    SvGameStub_Get()->clients[0].archiveTime = 500;
    SV_BuildClientSnapshot(&svs.clients[0]);
    EXPECT_EQ(SvGameStub_Get()->clients[0].archiveTime, 500);
    const std::vector<const EntityState *> states = FrameEntities(0);
    for (const auto &c : cases)
    {
        const ArchivedEntity *then = ArchivedEntityOf(past, c.number);
        ASSERT_NE(then, nullptr) << c.number;
        const auto it = std::find_if(states.begin(), states.end(),
                                     [&](const EntityState *s) { return s->number == c.number; });
        ASSERT_NE(it, states.end()) << c.number;
        const EntityState *s = *it;
        EXPECT_LT(s->lerp.pos.trBase[0], 29.0f) << "the past position, not the live one";
        EXPECT_EQ(s->lerp.pos.trBase[0], then->s.lerp.pos.trBase[0]) << c.number;
        EXPECT_EQ(s->lerp.pos.trTime, then->s.lerp.pos.trTime + offset) << c.number;
        EXPECT_EQ(s->lerp.apos.trTime, then->s.lerp.apos.trTime + offset) << c.number;
        EXPECT_EQ(s->time2, then->s.time2 + offset) << c.number;
        EXPECT_EQ(s->lerp.u.anonymous.data[0], then->s.lerp.u.anonymous.data[0] + (c.dataIsTime ? offset : 0))
            << c.number;
    }
    EXPECT_EQ(FrameClients(0), (std::vector<int>{0, 1}));

    // Back to the live game: the live entities and clients.
    SvGameStub_Get()->clients[0].archiveTime = 0;
    SV_BuildClientSnapshot(&svs.clients[0]);
    EXPECT_EQ(FrameClients(0), (std::vector<int>{0, 2}));
    for (const EntityState *s : FrameEntities(0))
        EXPECT_EQ(s->lerp.pos.trBase[0], 29.0f) << s->number;
}

// A player state fetched from the past: its times, and those of the
// archival hud elements up to the first unused one, move forward by the age
// of the step, a fade start no later than now; the current hud elements
// never go into the archive.
TEST_F(ServerTest, AFetchedPastPlayerStateHasItsTimesMovedToNow)
{
    TestClient *tc = Activate(0);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    ps->otherFlags = 0x4;
    ps->stats[0] = 100;
    ps->hud.current[0].type = 1;
    ps->hud.current[0].time = 777;
    for (int step = 0; step < 30; step++)
    {
        const int now = svs.time + 50;  // the time of the step about to run
        ps->commandTime = now;
        ps->pm_time = 300;
        ps->foliageSoundTime = now - 10;
        ps->jumpTime = now - 20;
        ps->viewHeightLerpTime = now - 30;
        ps->shellshockTime = now - 40;
        ps->deltaTime = 5;
        for (int i = 0; i < 3; i++)
        {
            hudelem &h = ps->hud.archival[i];
            h.type = i == 2 ? 0 : 1;  // the third is unused: the list ends there
            h.moveStartTime = now - 1;
            h.fadeStartTime = i == 1 ? now + 100000 : now - 2;
            h.scaleStartTime = now - 3;
            h.time = now + 4;
        }
        Pump(tc);
    }

    int back = 500;
    const CachedFrame *frame = SV_FindArchivedFrameRecord(&back);
    ASSERT_NE(frame, nullptr);
    const int then = SV_CachedFrameTime(frame);
    const int offset = svs.time - then;
    ASSERT_GT(offset, 0);

    PlayerState past = {};
    ClientState cs = {};
    back = 500;
    ASSERT_TRUE(SV_FetchArchivedPlayerState(0, &back, &past, &cs));
    EXPECT_EQ(cs.clientIndex, 0);
    EXPECT_EQ(past.commandTime, then + offset);
    EXPECT_EQ(past.pm_time, 300 + offset);
    EXPECT_EQ(past.foliageSoundTime, then - 10 + offset);
    EXPECT_EQ(past.jumpTime, then - 20 + offset);
    EXPECT_EQ(past.viewHeightLerpTime, then - 30 + offset);
    EXPECT_EQ(past.shellshockTime, then - 40 + offset);
    EXPECT_EQ(past.deltaTime, 5 + offset);
    for (int i : {0, 1})
    {
        const hudelem &h = past.hud.archival[i];
        EXPECT_EQ(h.moveStartTime, then - 1 + offset) << i;
        EXPECT_EQ(h.fadeStartTime, i == 1 ? svs.time : then - 2 + offset) << i;
        EXPECT_EQ(h.scaleStartTime, then - 3 + offset) << i;
        EXPECT_EQ(h.time, then + 4 + offset) << i;
    }
    EXPECT_EQ(past.hud.current[0].type, 0);
    EXPECT_EQ(past.hud.current[0].time, 0);
}

// A kill cam over a map of two rooms that do not see each other: from the
// first room the archived step shows what was in that room within the fog,
// and from the other room only what was broadcast (unless hidden from this
// client), as the live snapshot does.
class ServerKillCamMapTest : public ServerMapHunkTest
{
protected:
    bool LoadTwoRooms()
    {
        BspTestMap map = BspTest_BoxRoom();
        map.clusters = {{{-500, -500, 0}, {0, 500, 256}, {}}, {{0, -500, 0}, {500, 500, 256}, {}}};
        const std::string bytes = BspTest_MapFile(map);
        std::string error;
        return EngineEnv_Guarded(
            [&] {
                Com_ReadBspFromBuffer("maps/mp/sv_killcam.d3dbsp", bytes.data(), static_cast<int>(bytes.size()));
                uint32_t checksum = 0;
                CM_LoadMap("maps/mp/sv_killcam.d3dbsp", &checksum);
            },
            &error);
    }
    static void Place(SvSharedEntity *ent, float x, float y)
    {
        const float half = 10.0f;
        ent->r.absmin[0] = x - half;
        ent->r.absmin[1] = y - half;
        ent->r.absmin[2] = 20.0f;
        ent->r.absmax[0] = x + half;
        ent->r.absmax[1] = y + half;
        ent->r.absmax[2] = 40.0f;
    }
};

TEST_F(ServerKillCamMapTest, AKillCamSeesWhatTheViewClusterSawThen)
{
    ASSERT_TRUE(LoadTwoRooms());
    TestClient *tc = Activate(0);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    ps->origin[0] = -300.0f;
    ps->origin[2] = 60.0f;
    ps->viewHeightCurrent = 40.0f;
    const float eye[3] = {-300.0f, 0.0f, 100.0f};
    const float other[3] = {300.0f, 0.0f, 100.0f};
    ASSERT_GE(cm.leafs[CM_LeafIndexAtPoint(eye)].cluster, 0);
    ASSERT_GE(cm.leafs[CM_LeafIndexAtPoint(other)].cluster, 0);
    ASSERT_NE(cm.leafs[CM_LeafIndexAtPoint(eye)].cluster, cm.leafs[CM_LeafIndexAtPoint(other)].cluster);
    SvGameStub_Get()->cullDistSq = 150.0f * 150.0f;

    const struct
    {
        int number;
        float x;
        int svFlags;
        int broadcastTime;
        int hiddenFromViewer;   // client mask bit 0
        bool seen;
    } cases[] = {
        {100, -250, 0, 0, 0, true},              // the viewer's room, near
        {101, -480, 0, 0, 0, false},             // the viewer's room, beyond the fog
        {102, 250, 0, 0, 0, false},              // the other room
        {103, 250, SVF_BROADCAST, 0, 0, true},   // the other room, broadcast
        {104, 480, 0, -1, 0, true},              // always sent, beyond the fog too
        {105, 250, SVF_BROADCAST, 0, 1, false},  // broadcast, but never to this client
        {106, -250, SVF_NOCLIENT, 0, 0, false},  // never sent
    };
    for (int step = 0; step < 20; step++)
    {
        for (const auto &c : cases)
        {
            SvSharedEntity *ent = Entity(c.number);
            ent->s.eType = 1;
            ent->r.svFlags = static_cast<uint8_t>(c.svFlags);
            ent->r.broadcastTime = c.broadcastTime;
            ent->r.clientMask[0] = c.hiddenFromViewer;
            Place(ent, c.x, 0.0f);
        }
        Pump(tc);
    }
    // Everything has gone to the other end of the map since.
    for (const auto &c : cases)
        Place(Entity(c.number), -c.x, 0.0f);

    SvGameStub_Get()->clients[0].archiveTime = 500;
    SV_BuildClientSnapshot(&svs.clients[0]);
    ASSERT_EQ(SvGameStub_Get()->clients[0].archiveTime, 500);
    std::vector<int> numbers;
    for (const EntityState *s : FrameEntities(0))
        numbers.push_back(s->number);
    for (const auto &c : cases)
        EXPECT_EQ(std::find(numbers.begin(), numbers.end(), c.number) != numbers.end(), c.seen) << c.number;
    SvGameStub_Get()->cullDistSq = FLT_MAX;
}

// On the wire: a client acknowledging every message goes into a kill cam and
// out again; every snapshot is a delta, and what the client decodes is what
// the server put in the frame, the past entities and clients on the way in
// and the live ones on the way out (a client who left meanwhile removed).
TEST_F(ServerTest, DeltasIntoAndOutOfAKillCamDecodeToTheFramesSent)
{
    TestClient *tc = Activate(0, "Viewer");
    Activate(1, "Other", 2000);
    const auto step = [&](int i) {
        for (int e = 100; e < 104; e++)
        {
            SvSharedEntity *ent = Entity(e);
            ent->s.eType = e == 103 ? 1 : 4;
            ent->s.lerp.pos.trBase[0] = static_cast<float>(i * 8 + e);
            ent->s.lerp.pos.trTime = svs.time;
            ent->s.time2 = svs.time + 100;
        }
        // Entity 103 comes and goes: it is added and removed across the deltas.
        Entity(103)->r.linked = (i % 3) != 0;
        Pump(tc);
        SendMove(tc);
    };
    const auto expectDecodedAsSent = [&](const char *what) {
        const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
        ASSERT_NE(snap, nullptr) << what;
        EXPECT_GT(snap->deltaNum, 0) << what;
        const ServerClient *cl = &svs.clients[0];
        const ClientFrame *frame = &cl->frames[(cl->netchan.outSequence - 1) & PACKET_MASK];
        ASSERT_EQ(snap->entities.size(), static_cast<size_t>(frame->numEntities)) << what;
        for (int i = 0; i < frame->numEntities; i++)
        {
            const EntityState *sent = SV_SnapshotEntity(frame->firstEntity + i);
            EXPECT_EQ(snap->entities[i].number, sent->number) << what;
            EXPECT_EQ(snap->entities[i].lerp.pos.trBase[0], sent->lerp.pos.trBase[0]) << what;
            EXPECT_EQ(snap->entities[i].lerp.pos.trTime, sent->lerp.pos.trTime) << what;
            EXPECT_EQ(snap->entities[i].time2, sent->time2) << what;
        }
        ASSERT_EQ(snap->clients.size(), static_cast<size_t>(frame->numClients)) << what;
        for (int i = 0; i < frame->numClients; i++)
            EXPECT_EQ(snap->clients[i].clientIndex, SV_SnapshotClient(frame->firstClient + i)->clientIndex) << what;
    };
    int i = 0;
    for (; i < 30; i++)
        step(i);
    expectDecodedAsSent("live");

    SvGameStub_Get()->clients[0].archiveTime = 500;
    for (int k = 0; k < 4; k++, i++)
    {
        step(i);
        expectDecodedAsSent("kill cam");
        EXPECT_LT(TestClient_LatestSnapshot(tc)->entities[0].lerp.pos.trBase[0], static_cast<float>(i * 8 + 100));
    }
    SV_DropClient(&svs.clients[1], "EXE_DISCONNECTED");
    step(i++);
    expectDecodedAsSent("kill cam, the other client gone since");
    EXPECT_EQ(TestClient_LatestSnapshot(tc)->clients.size(), 2u) << "he was there then";

    SvGameStub_Get()->clients[0].archiveTime = 0;
    step(i);
    expectDecodedAsSent("live again");
    const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
    EXPECT_EQ(snap->entities[0].lerp.pos.trBase[0], static_cast<float>(i * 8 + 100));
    ASSERT_EQ(snap->clients.size(), 1u);
    EXPECT_EQ(snap->clients[0].clientIndex, 0);
    EXPECT_EQ(tc->messagesRejected, 0);
}

// An entity with a broadcast time still to come, or a negative one, goes to
// every client in every live snapshot, whatever its flags and client mask;
// once the time passed the flags and mask count again. In a kill cam the
// mask counts always: the archive keeps the mask and marks the entity
// broadcast.
TEST_F(ServerTest, BroadcastTimesOverrideFlagsAndMasksLiveButNotTheMaskInAKillCam)
{
    TestClient *tcs[2] = {Activate(0), Activate(1, "Other", 2000)};
    const struct
    {
        int number;
        int broadcastTime;  // 0 none, -1 always, else this far from the server time
        int svFlags;
        int mask;           // clients the entity is hidden from, by bit
        bool live[2];
        bool killCam[2];
    } cases[] = {
        {100, -1, SVF_NOCLIENT, 0x3, {true, true}, {false, false}},
        {101, 10000, SVF_NOCLIENT, 0x1, {true, true}, {false, true}},
        {102, -10, 0, 0x2, {true, false}, {true, false}},   // passed: the mask counts
        {103, -10, SVF_NOCLIENT, 0, {false, false}, {false, false}},
        {104, 0, 0, 0x1, {false, true}, {false, true}},
    };
    for (int step = 0; step < 20; step++)
    {
        for (const auto &c : cases)
        {
            SvSharedEntity *ent = Entity(c.number);
            ent->s.eType = 1;
            ent->r.svFlags = static_cast<uint8_t>(c.svFlags);
            ent->r.clientMask[0] = c.mask;
            ent->r.broadcastTime = c.broadcastTime == -1 ? -1 : (c.broadcastTime ? svs.time + c.broadcastTime : 0);
        }
        for (TestClient *tc : tcs)
            Pump(tc, 0);
        SvTestEnv_Frame(50);
    }
    for (const bool killCam : {false, true})
    {
        for (int slot = 0; slot < 2; slot++)
        {
            SvGameStub_Get()->clients[slot].archiveTime = killCam ? 500 : 0;
            SV_BuildClientSnapshot(&svs.clients[slot]);
            std::vector<int> numbers;
            for (const EntityState *s : FrameEntities(slot))
                numbers.push_back(s->number);
            for (const auto &c : cases)
                EXPECT_EQ(std::find(numbers.begin(), numbers.end(), c.number) != numbers.end(),
                          killCam ? c.killCam[slot] : c.live[slot])
                    << c.number << (killCam ? " kill cam" : " live") << " client " << slot;
        }
    }
}
