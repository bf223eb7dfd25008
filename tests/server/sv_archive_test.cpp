// The archive the game looks back into: origins of past steps and the live
// player state at 0 ms back.
#include "tests/server/sv_test_fixture.h"
#include "universal/com_error.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Entities first up to end of the stub game linked, in use and numbered,
// of entity type eType.
void LinkEntities(int first, int end, int eType = 0)
{
    for (int e = first; e < end; e++)
    {
        SvGameStubEntity *ent = &SvGameStub_Get()->entities[e];
        ent->inuse = 1;
        ent->shared.s.number = e;
        ent->shared.s.eType = eType;
        ent->shared.r.linked = 1;
    }
}

// Entity 100 of the stub game, a 16-unit box of entity type 4, in use.
SvSharedEntity *MoverEntity()
{
    SvSharedEntity *mover = &SvGameStub_Get()->entities[100].shared;
    SvGameStub_Get()->entities[100].inuse = 1;
    mover->s.number = 100;
    mover->s.eType = 4;
    mover->r.mins[0] = mover->r.mins[1] = mover->r.mins[2] = -8;
    mover->r.maxs[0] = mover->r.maxs[1] = mover->r.maxs[2] = 8;
    if (sv.numEntities <= 100)
        sv.numEntities = 101;
    return mover;
}

// The mover as a frame seen from the origin holds it, null when it holds none.
const ArchivedEntity *VisibleMover(const CachedFrame *frame)
{
    int list[1024];
    const float eye[3] = {0, 0, 0};
    const int count = SV_AddCachedEntitiesVisibleFromPoint(frame, eye, 0, list);
    for (int i = 0; i < count; i++)
    {
        const ArchivedEntity *e = SV_CachedFrameEntity(frame, list[i]);
        if (e->s.number == 100)
            return e;
    }
    return nullptr;
}
} // namespace

TEST_F(ServerTest, ArchivedOriginsBlendBetweenStepsAndZeroBackIsLive)
{
    TestClient *tc = Activate(0);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    ps->otherFlags = 0x4;
    ps->stats[0] = 100;
    for (int i = 0; i <= 20; i++)
    {
        ps->origin[0] = static_cast<float>(i * 10);
        Pump(tc);
    }
    float origin[3];
    ASSERT_TRUE(SV_GetArchivedClientOrigin(0, svs.time, origin));
    EXPECT_EQ(origin[0], 200.0f);
    ASSERT_TRUE(SV_GetArchivedClientOrigin(0, svs.time - 100, origin));
    EXPECT_EQ(origin[0], 190.0f);
    ASSERT_TRUE(SV_GetArchivedClientOrigin(0, svs.time - 75, origin));
    EXPECT_FLOAT_EQ(origin[0], 195.0f);
    // Off the midpoint the nearer step weighs more.
    ASSERT_TRUE(SV_GetArchivedClientOrigin(0, svs.time - 90, origin));
    EXPECT_FLOAT_EQ(origin[0], 192.0f);
    // Several clients at once agree with one at a time; a client not asked
    // for, or not there, is not found.
    {
        const uint8_t wanted[3] = {1, 0, 1};
        float origins[3][3] = {};
        uint8_t found[3] = {9, 9, 9};
        SV_GetArchivedClientOrigins(svs.time - 75, 3, wanted, origins, found);
        EXPECT_EQ(found[0], 1);
        EXPECT_FLOAT_EQ(origins[0][0], 195.0f);
        EXPECT_EQ(found[1], 0);
        EXPECT_EQ(found[2], 0);
        SV_GetArchivedClientOrigins(svs.time - 90, 3, wanted, origins, found);
        EXPECT_EQ(found[0], 1);
        EXPECT_FLOAT_EQ(origins[0][0], 192.0f);
    }
    // The filtered form finds what the plain one finds where keep keeps it
    // (keep sees the same origin), nothing where it does not, and nothing
    // for a player the walk turns down though the steps around the time hold
    // him (dead now): keep was asked about him on those steps' origin.
    {
        struct Keep
        {
            bool answer;
            int asked;
            float seen;
            static void Ask(int count, const uint8_t *ask, const float (*origins)[3], uint8_t *kept, void *context)
            {
                Keep *keep = static_cast<Keep *>(context);
                for (int i = 0; i < count; ++i)
                {
                    if (!ask[i])
                        continue;
                    ++keep->asked;
                    keep->seen = origins[i][0];
                    kept[i] = keep->answer;
                }
            }
        };
        const uint8_t wanted[1] = {1};
        for (const int back : {0, 50, 75, 100, 390, 1000})
        {
            float plain[1][3] = {}, filtered[1][3] = {};
            uint8_t plainFound[1] = {}, filteredFound[1] = {9};
            SV_GetArchivedClientOrigins(svs.time - back, 1, wanted, plain, plainFound);
            Keep yes{true, 0, -1.0f};
            SV_GetArchivedClientOriginsWhere(svs.time - back, 1, wanted, Keep::Ask, &yes, filtered, filteredFound);
            EXPECT_EQ(filteredFound[0], plainFound[0]) << back;
            EXPECT_EQ(yes.asked, plainFound[0] ? 1 : 0) << back;
            if (plainFound[0])
            {
                EXPECT_EQ(filtered[0][0], plain[0][0]) << back;
                EXPECT_EQ(yes.seen, plain[0][0]) << back;
            }
            Keep no{false, 0, -1.0f};
            SV_GetArchivedClientOriginsWhere(svs.time - back, 1, wanted, Keep::Ask, &no, filtered, filteredFound);
            EXPECT_EQ(filteredFound[0], 0) << back;
        }
        ps->stats[0] = 0;
        float plain[1][3] = {};
        uint8_t plainFound[1] = {};
        SV_GetArchivedClientOrigins(svs.time - 50, 1, wanted, plain, plainFound);
        Keep yes{true, 0, -1.0f};
        float filtered[1][3] = {};
        uint8_t filteredFound[1] = {9};
        SV_GetArchivedClientOriginsWhere(svs.time - 75, 1, wanted, Keep::Ask, &yes, filtered, filteredFound);
        EXPECT_EQ(filteredFound[0], 0);
        EXPECT_EQ(yes.asked, 1);
        EXPECT_FLOAT_EQ(yes.seen, 195.0f);
        ps->stats[0] = 100;
    }
    // Beyond the 400 ms looked at, and for a dead player: nothing.
    EXPECT_FALSE(SV_GetArchivedClientOrigin(0, svs.time - 1000, origin));
    ps->stats[0] = 0;
    EXPECT_FALSE(SV_GetArchivedClientOrigin(0, svs.time, origin));

    // At 0 ms back the live player state comes with the client state.
    ps->commandTime = 4242;
    PlayerState fetched = {};
    ClientState cs = {};
    int back = 0;
    ASSERT_TRUE(SV_FetchArchivedPlayerState(0, &back, &fetched, &cs));
    EXPECT_EQ(fetched.commandTime, 4242);
    // A kill cam further back than the archive reaches is shortened to what it keeps.
    SvGameStub_Get()->clients[0].archiveTime = 70000;
    const int depth = SV_ArchiveDepthMsec();
    Pump(tc);
    EXPECT_EQ(SvGameStub_Get()->clients[0].archiveTime, depth);
}

// A step on the way back that finds the player dead, or not to be rewound
// to, leaves him where he is; such a step further back than the time looked
// for does not, and one without his player state is passed over. Every form
// of the lookup agrees.
TEST_F(ServerTest, ArchivedOriginsStopAtADeadStepOnTheWay)
{
    TestClient *tc = Activate(0);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    struct Case
    {
        int stats;
        int otherFlags;
        bool stops;
    };
    for (const Case c : {Case{0, 0x4, true}, Case{100, 0x6, true}, Case{100, 0x0, false}})
    {
        for (int i = 0; i < 12; i++)
        {
            // Two steps of 100 ms before now, one of the others.
            const bool odd = i == 9;
            ps->origin[0] = static_cast<float>(i * 10);
            ps->stats[0] = odd ? c.stats : 100;
            ps->otherFlags = odd ? c.otherFlags : 0x4;
            Pump(tc);
        }
        const uint8_t wanted[1] = {1};
        for (const int back : {0, 50, 100, 350, 400})
        {
            float one[3] = {};
            const bool single = SV_GetArchivedClientOrigin(0, svs.time - back, one);
            EXPECT_EQ(single, back <= 100 || !c.stops) << back << " " << c.stats << " " << c.otherFlags;
            float many[1][3] = {};
            uint8_t found[1] = {9};
            SV_GetArchivedClientOrigins(svs.time - back, 1, wanted, many, found);
            EXPECT_EQ(found[0] != 0, single) << back;
            struct Yes
            {
                static void Ask(int count, const uint8_t *, const float (*)[3], uint8_t *kept, void *)
                {
                    for (int i = 0; i < count; ++i)
                        kept[i] = 1;
                }
            };
            float kept[1][3] = {};
            uint8_t keptFound[1] = {9};
            SV_GetArchivedClientOriginsWhere(svs.time - back, 1, wanted, Yes::Ask, nullptr, kept, keptFound);
            EXPECT_EQ(keptFound[0] != 0, single) << back;
            if (single)
            {
                EXPECT_EQ(many[0][0], one[0]) << back;
                EXPECT_EQ(kept[0][0], one[0]) << back;
            }
        }
    }
}

// Past steps come back whole: the player state with its times moved to now,
// the entities of the step (which a kill cam's snapshot shows), and nothing of
// a client that was not connected then.
TEST_F(ServerTest, ArchivedStepsHoldPlayerStatesAndEntities)
{
    TestClient *tc = Activate(0);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    ps->otherFlags = 0x4;
    ps->stats[0] = 100;
    SvSharedEntity *mover = MoverEntity();
    for (int i = 0; i < 40; i++)
    {
        ps->commandTime = svs.time;
        ps->origin[1] = static_cast<float>(i);
        mover->s.lerp.pos.trBase[0] = static_cast<float>(i * 4);
        mover->s.lerp.pos.trTime = svs.time;
        mover->r.linked = 1;
        Pump(tc);
    }
    // 500 ms back: ten steps before the next one, its times moved forward by the difference.
    int back = 500;
    PlayerState past = {};
    ClientState cs = {};
    ASSERT_TRUE(SV_FetchArchivedPlayerState(0, &back, &past, &cs));
    EXPECT_EQ(back, 500);
    EXPECT_FLOAT_EQ(past.origin[1], 30.0f);
    EXPECT_EQ(past.commandTime, ps->commandTime);

    const CachedFrame *frame = SV_FindArchivedFrameRecord(&back);
    ASSERT_NE(frame, nullptr);
    const ArchivedEntity *archived = VisibleMover(frame);
    ASSERT_NE(archived, nullptr);
    EXPECT_FLOAT_EQ(archived->s.lerp.pos.trBase[0], 30.0f * 4);

    // Slot 5 was never connected: nothing to fetch.
    back = 500;
    EXPECT_FALSE(SV_FetchArchivedPlayerState(5, &back, &past, &cs));
    // A kill cam 500 ms back keeps its time.
    SvGameStub_Get()->clients[0].archiveTime = 500;
    Pump(tc);
    EXPECT_EQ(SvGameStub_Get()->clients[0].archiveTime, 500);
}

// What a past step holds of a client: only an archived player state comes
// back, and at 0 ms back only a playing client's live one; a kill cam of a
// client sees the others' entities, never his own.
TEST_F(ServerTest, ArchivedStepsGiveOnlyWhatWasArchivedAndHideTheViewer)
{
    TestClient *tc = Activate(0);
    Load(1, "Loading", 2000);
    SvGameStub *game = SvGameStub_Get();
    for (int slot = 0; slot < 2; slot++)
        game->clients[slot].ps.stats[0] = 100;
    game->clients[0].ps.otherFlags = 0x4;
    game->clients[1].ps.otherFlags = 0;  // not archived
    SvSharedEntity *own = &game->entities[0].shared;
    own->s.number = 0;
    own->r.linked = 1;
    game->entities[0].inuse = 1;
    for (int i = 0; i < 20; i++)
        Pump(tc);

    PlayerState ps = {};
    ClientState cs = {};
    int back = 500;
    EXPECT_TRUE(SV_FetchArchivedPlayerState(0, &back, &ps, &cs));
    back = 500;
    EXPECT_FALSE(SV_FetchArchivedPlayerState(1, &back, &ps, &cs)) << "no player state was archived";
    back = 0;
    EXPECT_TRUE(SV_FetchArchivedPlayerState(0, &back, &ps, &cs));
    back = 0;
    EXPECT_FALSE(SV_FetchArchivedPlayerState(1, &back, &ps, &cs)) << "a loading client has no live place";

    back = 500;
    const CachedFrame *frame = SV_FindArchivedFrameRecord(&back);
    ASSERT_NE(frame, nullptr);
    const auto seesEntityZero = [frame](int viewer) {
        int list[1024];
        const float eye[3] = {0, 0, 0};
        const int count = SV_AddCachedEntitiesVisibleFromPoint(frame, eye, viewer, list);
        for (int i = 0; i < count; i++)
            if (SV_CachedFrameEntity(frame, list[i])->s.number == 0)
                return true;
        return false;
    };
    EXPECT_FALSE(seesEntityZero(0));
    EXPECT_TRUE(seesEntityZero(1));
}

// A client who has just left is found only as far back as the steps that
// hold him: nearer than the newest of them there is no place to blend from.
TEST_F(ServerTest, AClientWhoLeftIsFoundOnlyWhereTheStepsHoldHim)
{
    TestClient *tc = Activate(0);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    ps->otherFlags = 0x4;
    ps->stats[0] = 100;
    for (int i = 0; i < 10; i++)
    {
        ps->origin[0] = static_cast<float>(i * 10);
        Pump(tc);
    }
    SV_DropClient(&svs.clients[0], "EXE_DISCONNECTED");
    float origin[3] = {};
    EXPECT_FALSE(SV_GetArchivedClientOrigin(0, svs.time, origin));
    EXPECT_FALSE(SV_GetArchivedClientOrigin(0, svs.time - 25, origin));
    ASSERT_TRUE(SV_GetArchivedClientOrigin(0, svs.time - 50, origin));
    EXPECT_EQ(origin[0], 90.0f);
}

// The archive reads positions back against the centre it wrote them with:
// a level whose centre lies far from the origin, an entity stepping 100
// units a step (past the 7-bit form), its old steps decoded again.
TEST_F(ServerTest, ArchivedEntitiesKeepTheirPositionsAroundAFarMapCentre)
{
    TestClient *tc = Activate(0);
    const float centre[3] = {3000, -2000, 500};
    SV_SetMapCenter(centre);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    ps->otherFlags = 0x4;
    SvSharedEntity *mover = MoverEntity();
    for (int i = 0; i < 200; i++)
    {
        ps->commandTime = svs.time;
        mover->s.lerp.pos.trBase[0] = 2500.0f + static_cast<float>(i % 40 * 100);
        mover->s.lerp.pos.trBase[1] = -1500.0f - static_cast<float>(i % 40 * 100);
        mover->s.lerp.pos.trTime = svs.time;
        mover->r.linked = 1;
        Pump(tc);
    }
    // Old steps are no longer cached: they are decoded from the archive.
    for (int back : {100, 3000, 8000})
    {
        int asked = back;
        const CachedFrame *frame = SV_FindArchivedFrameRecord(&asked);
        ASSERT_NE(frame, nullptr) << back;
        const ArchivedEntity *archived = VisibleMover(frame);
        ASSERT_NE(archived, nullptr) << back;
        const float step = std::round((archived->s.lerp.pos.trBase[0] - 2500.0f) / 100.0f);
        EXPECT_FLOAT_EQ(archived->s.lerp.pos.trBase[0], 2500.0f + step * 100.0f) << back;
        EXPECT_FLOAT_EQ(archived->s.lerp.pos.trBase[1], -1500.0f - step * 100.0f) << back;
    }
}

// A replay that decodes old frames into the cache, so far back that their key
// frame is decoded again, leaves the archive delta-coding against its own
// newest key frame: the next step adds no key frame whose cached entities
// would push that one out.
TEST_F(ServerTest, ArchiveKeepsItsKeyFrameBaseWhileAReplayDecodesOldFrames)
{
    // 1000 archived entities: four key frames and thirteen decoded frames
    // fill the 16384 cached entities past the first key frame but not past
    // the fourth.
    LinkEntities(10, 1010);
    // A base lies at most 20 frames back: key frames are 0, 21, 42 and 63.
    for (int i = 0; i < 64; i++)
        SvTestEnv_Frame(50);
    ASSERT_EQ(SV_ArchiveDepthMsec(), 64 * 50);
    for (int n = 1; n <= 14; n++)
        ASSERT_NE(SV_GetCachedSnapshot(n), nullptr) << n;
    const CachedFrame *newestKey = SV_GetCachedSnapshot(63);
    ASSERT_NE(newestKey, nullptr);

    SvTestEnv_Frame(50);
    EXPECT_EQ(SV_GetCachedSnapshot(63), newestKey);
}

// A delta frame decoded against a key frame at the far end of the cached
// clients: its new clients fill the ring over the key frame's, and clients
// that joined after the key frame come first. The key frame's clients are
// still read as they were archived.
TEST_F(ServerTest, ADeltaFrameDecodesAgainstAKeyFrameAtTheEndOfTheCachedClients)
{
    SvGameStub *game = SvGameStub_Get();
    auto connect = [&](int first, int last) {
        for (int slot = first; slot <= last; slot++)
        {
            svs.clients[slot].state = CS_CONNECTED;
            svs.clients[slot].lastPacketTime = svs.time;
            svs.clients[slot].nextSnapshotTime = INT32_MAX;
            game->clients[slot].cs.clientIndex = slot;
            game->clients[slot].cs.modelindex = 100 + slot;
        }
    };
    // Frames 0..9 hold slots 8..31 (24 clients), the later ones all 32; key
    // frames are 0, 21, 42, ... 147 (248 cached clients).
    connect(8, 31);
    for (int i = 0; i < 10; i++)
        SvTestEnv_Frame(50);
    connect(0, 7);
    for (int i = 10; i < 150; i++)
        SvTestEnv_Frame(50);
    // Decoded deltas bring the ring to 4096 clients, so that frame 20's are
    // stored over key frame 0's from its first on: 3 of 24 and 118 of 32.
    for (int n = 1; n <= 3; n++)
        ASSERT_NE(SV_GetCachedSnapshot(n), nullptr) << n;
    int decoded = 0;
    for (int n = 10; n < 150 && decoded < 118; n++)
    {
        if (n % 21 == 0 || n == 20)
            continue;
        ASSERT_NE(SV_GetCachedSnapshot(n), nullptr) << n;
        decoded++;
    }
    ASSERT_EQ(decoded, 118);

    const CachedFrame *frame = nullptr;
    ASSERT_TRUE(Com_Guarded([&] { frame = SV_GetCachedSnapshot(20); }));
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(SV_CachedFrameClientCount(frame), 32);
    for (int i = 0; i < 32; i++)
    {
        EXPECT_EQ(SV_CachedFrameClient(frame, i)->clientIndex, i);
        EXPECT_EQ(SV_CachedFrameClient(frame, i)->modelindex, 100 + i) << i;
    }
}

// A replay that pushes the newest key frame's clients out of their ring
// within a second of it leaves the archive nothing to delta-code the next
// step's clients against: that step still reads back as it was archived.
TEST_F(ServerTest, AStepAfterAReplayOverwroteItsBasesClientsReadsBack)
{
    SvGameStub *game = SvGameStub_Get();
    for (int slot = 0; slot < 32; slot++)
    {
        svs.clients[slot].state = CS_CONNECTED;
        svs.clients[slot].lastPacketTime = svs.time;
        svs.clients[slot].nextSnapshotTime = INT32_MAX;
        game->clients[slot].cs.clientIndex = slot;
    }
    // Key frames 0, 21, ... 147 hold 256 cached clients; frame 147 alone has
    // other model indexes.
    for (int i = 0; i < 150; i++)
    {
        for (int slot = 0; slot < 32; slot++)
            game->clients[slot].cs.modelindex = (i == 147 ? 200 : 100) + slot;
        SvTestEnv_Frame(50);
    }
    // 128 decoded steps (each against a key frame still intact) fill the 4096
    // cached clients from just past frame 147's: frame 149's take their place.
    std::vector<int> replay;
    for (int key = 0; key <= 105; key += 21)
        for (int n = key + 1; n < key + 21; n++)
            replay.push_back(n);
    for (int n = 127; n <= 132; n++)
        replay.push_back(n);
    replay.push_back(148);
    replay.push_back(149);
    ASSERT_EQ(replay.size(), 128u);
    for (const int n : replay)
        ASSERT_NE(SV_GetCachedSnapshot(n), nullptr) << n;

    SvTestEnv_Frame(50);
    const CachedFrame *frame = nullptr;
    ASSERT_TRUE(Com_Guarded([&] { frame = SV_GetCachedSnapshot(150); }));
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(SV_CachedFrameClientCount(frame), 32);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(SV_CachedFrameClient(frame, i)->modelindex, 100 + i) << i;
}

// Links entities 10 up to end with random states: every field differs from
// the last step's and from the baseline, so each message is as long as it gets.
static void LinkRandomEntities(int end)
{
    uint32_t seed = 12345;
    for (int e = 10; e < end; e++)
    {
        SvGameStubEntity *ent = &SvGameStub_Get()->entities[e];
        ent->inuse = 1;
        ent->shared.r.linked = 1;
        uint32_t words[sizeof(EntityState) / 4];
        for (uint32_t &w : words)
        {
            seed = seed * 1664525u + 1013904223u;
            w = seed;
        }
        memcpy(&ent->shared.s, words, sizeof(words));
        ent->shared.s.number = e;
    }
}

// A step whose archive message overflows is dropped whole: no cached frame
// is left under the number the next step's frame is stored as.
TEST_F(ServerTest, AnOverflowedArchiveStepLeavesNoFrameBehind)
{
    LinkRandomEntities(1010);
    SvTestEnv_Frame(50);
    ASSERT_TRUE(PrintedHas("SV_ArchiveSnapshot: ignoring snapshot because it overflowed.\n"));
    ASSERT_EQ(SV_ArchiveDepthMsec(), 0);

    for (int e = 10; e < 1010; e++)
    {
        memset(&SvGameStub_Get()->entities[e].shared.s, 0, sizeof(EntityState));
        SvGameStub_Get()->entities[e].shared.s.number = e;
    }
    SvTestEnv_Frame(50);
    const CachedFrame *frame = SV_GetCachedSnapshot(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(SV_CachedFrameTime(frame), svs.time);
}

// A map that runs long writes more than 2 GB into the archive ring: the
// step that passes that mark is stored like any other, and the oldest kept
// frames still read back.
TEST_F(ServerTest, TheArchiveRunsOnPastTwoGigabytesOfSteps)
{
    // 740 entities of random states: each step's message is about 130 KB,
    // so 17000 steps write 2.2 GB.
    LinkRandomEntities(750);
    sv.numEntities = 750;
    for (int i = 0; i < 17000; i++)
        SV_ArchiveSnapshot();
    ASSERT_FALSE(PrintedHas("overflowed"));
    EXPECT_EQ(SV_ArchiveDepthMsec(), 60000);
    int back = 60000;
    EXPECT_TRUE(SV_FindArchivedFrame(&back));
}

// The ring keeps the last 1200 steps: the oldest of them still reads back,
// the one before it and one not yet archived are not found (the slot the
// next step takes still holds the oldest's record). Every kept step reads
// back as it was archived, the one split across the byte ring's end too.
TEST_F(ServerTest, EveryKeptStepReadsBackAndNoOtherIsFound)
{
    // Small steps: key frames every 21, so step 42 is the oldest key frame
    // the ring keeps after 1242.
    for (int i = 0; i < 1242; i++)
        SV_ArchiveSnapshot();
    EXPECT_EQ(SV_GetCachedSnapshot(1242), nullptr);
    EXPECT_NE(SV_GetCachedSnapshot(1241), nullptr);
    EXPECT_NE(SV_GetCachedSnapshot(42), nullptr);
    EXPECT_EQ(SV_GetCachedSnapshot(41), nullptr);

    // Steps of about 130 KB: the 32 MB of bytes wrap within 300 of them.
    LinkRandomEntities(750);
    sv.numEntities = 750;
    SvSharedEntity *marker = &SvGameStub_Get()->entities[10].shared;
    for (int i = 0; i < 300; i++)
    {
        marker->s.lerp.pos.trBase[0] = static_cast<float>(i * 8);
        SV_ArchiveSnapshot();
    }
    ASSERT_FALSE(PrintedHas("overflowed"));
    int kept = 0;
    for (int i = 299; i >= 0; i--)
    {
        const CachedFrame *frame = nullptr;
        ASSERT_TRUE(Com_Guarded([&] { frame = SV_GetCachedSnapshot(1242 + i); })) << i;
        if (!frame)
            break;
        ++kept;
        int list[1024];
        const float eye[3] = {0, 0, 0};
        const int count = SV_AddCachedEntitiesVisibleFromPoint(frame, eye, 0, list);
        ASSERT_EQ(count, 740) << i;
        const ArchivedEntity *marked = SV_CachedFrameEntity(frame, list[0]);
        ASSERT_EQ(marked->s.number, 10) << i;
        EXPECT_EQ(marked->s.lerp.pos.trBase[0], static_cast<float>(i * 8)) << i;
    }
    EXPECT_GT(kept, 200);
    EXPECT_LT(kept, 300);
}

// A cached step whose first entity record the ring has just written over
// (by one) is read from the archive again, not from the ring.
TEST_F(ServerTest, ACachedStepLosingItsFirstEntityIsReadAgain)
{
    // 565 archived entities: key frames 0, 21 and 42 and 26 decoded steps
    // make 29 * 565 = 16385 cached entities, one more than the ring holds.
    LinkEntities(10, 575, 4);
    SvSharedEntity *marker = &SvGameStub_Get()->entities[10].shared;
    for (int i = 0; i < 50; i++)
    {
        marker->s.lerp.pos.trBase[0] = static_cast<float>(i * 8);
        SV_ArchiveSnapshot();
    }
    int list[1024];
    const float eye[3] = {0, 0, 0};
    for (int n = 1; n <= 27; n++)
    {
        if (n != 21)
        {
            ASSERT_NE(SV_GetCachedSnapshot(n), nullptr) << n;
        }
    }
    const CachedFrame *frame = SV_GetCachedSnapshot(0);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(SV_AddCachedEntitiesVisibleFromPoint(frame, eye, 0, list), 565);
    const ArchivedEntity *first = SV_CachedFrameEntity(frame, list[0]);
    EXPECT_EQ(first->s.number, 10);
    EXPECT_EQ(first->s.lerp.pos.trBase[0], 0.0f);
}

// An entity read back from the archive keeps its number also when nothing
// of it differs from its baseline, an empty one for an entity that was not
// there when the level started.
TEST_F(ServerTest, AnArchivedEntityLikeItsBaselineKeepsItsNumber)
{
    LinkEntities(10, 11);
    for (int i = 0; i < 10; i++)
        SV_ArchiveSnapshot();
    // Step 5 is no key frame: it is read from the archive's bytes.
    for (const int n : {0, 5})
    {
        const CachedFrame *frame = SV_GetCachedSnapshot(n);
        ASSERT_NE(frame, nullptr) << n;
        int list[1024];
        const float eye[3] = {0, 0, 0};
        ASSERT_EQ(SV_AddCachedEntitiesVisibleFromPoint(frame, eye, 5, list), 1) << n;
        EXPECT_EQ(SV_CachedFrameEntity(frame, list[0])->s.number, 10) << n;
    }
}
