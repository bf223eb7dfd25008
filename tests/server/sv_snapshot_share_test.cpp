// Shared entity bodies against coding in place: for random states, bases and
// stream positions (open bit bytes with bytes written after them), the
// spliced delta gives the same bytes, length and bit position; and a whole
// pass with kill cams against the same pass coded per client.
#include "tests/server/sv_test_fixture.h"

#include <cstring>
#include <random>
#include <vector>

static void RandomState(std::mt19937 *rng, EntityState *s, int number)
{
    memset(s, 0, sizeof(*s));
    int32_t *words = reinterpret_cast<int32_t *>(s);
    const int count = static_cast<int>(sizeof(*s) / 4);
    for (int i = 0; i < count; i++)
        if ((*rng)() % 3 == 0)
            words[i] = static_cast<int32_t>((*rng)() % 5 == 0 ? (*rng)() : (*rng)() % 64);
    s->number = number;
    s->eType = static_cast<int>((*rng)() % 18);
}

TEST(ServerSharedBodies, SplicesAreByteIdenticalToCodingInPlace)
{
    EngineEnv_StartCommonServices();
    std::mt19937 rng(1234);
    static uint8_t shared[65536];
    static uint8_t direct[65536];
    for (int round = 0; round < 40; round++)
    {
        const int time = 1000 + round * 50;
        SV_BeginSharedEntityBodies(time);
        // Three bases and a baseline for a handful of entities, as for clients
        // acknowledging different steps.
        EntityState news[12];
        EntityState bases[12][4];
        for (int e = 0; e < 12; e++)
        {
            RandomState(&rng, &news[e], e * 7 + 3);
            for (int b = 0; b < 4; b++)
            {
                bases[e][b] = news[e];
                if (rng() % 4)
                    RandomState(&rng, &bases[e][b], e * 7 + 3);
            }
        }
        for (int client = 0; client < 16; client++)
        {
            MsgBuffer a;
            MsgBuffer b;
            MSG_InitBuffer(&a, shared, sizeof(shared));
            MSG_InitBuffer(&b, direct, sizeof(direct));
            // A prefix leaving an open bit byte with bytes behind it.
            const int prefixBits = static_cast<int>(rng() % 13);
            const int prefixBytes = static_cast<int>(rng() % 3);
            for (MsgBuffer *m : {&a, &b})
            {
                MSG_PutBits(m, 0x5A5, prefixBits);
                for (int i = 0; i < prefixBytes; i++)
                    MSG_PutByte(m, 0xC3);
                m->lastEntityRef = -1;
            }
            for (int e = 0; e < 12; e++)
            {
                if (rng() % 5 == 0)
                    continue;
                const int base = static_cast<int>(rng() % 4);
                const bool force = base == 3;
                SV_PutEntityDeltaShared(&a, time, &bases[e][base], &news[e], force,
                                        force ? SV_SHARED_BASE_BASELINE : e * 4 + base, e);
                MSG_PutEntityDelta(&b, time, &bases[e][base], &news[e], force);
                if (rng() % 3 == 0)
                {
                    MSG_PutByte(&a, 0x77);
                    MSG_PutByte(&b, 0x77);
                }
            }
            ASSERT_EQ(a.length, b.length) << round << " " << client;
            ASSERT_EQ(a.bitPos, b.bitPos) << round << " " << client;
            ASSERT_EQ(a.lastEntityRef, b.lastEntityRef);
            ASSERT_EQ(memcmp(shared, direct, a.length), 0) << round << " " << client;
        }
    }
    EngineEnv_StopCommonServices();
}

// The edges of the splice: entity-number steps around the short form
// (15, 16, 17), more bases of one entity than a pass keeps for it (the last
// entity number among them), and messages with little room left, where the
// splice must fall back and overflow as coding in place does.
TEST(ServerSharedBodies, NumberStepsManyBasesAndFullMessagesCodeAsInPlace)
{
    EngineEnv_StartCommonServices();
    std::mt19937 rng(4321);
    static uint8_t shared[65536];
    static uint8_t direct[65536];
    const int numbers[] = {0, 1, 16, 32, 49, 1022, MAX_GENTITIES - 1};
    constexpr int COUNT = static_cast<int>(sizeof(numbers) / sizeof(numbers[0]));
    constexpr int BASES = 9;
    EntityState news[COUNT];
    EntityState bases[COUNT][BASES];
    for (int e = 0; e < COUNT; e++)
    {
        RandomState(&rng, &news[e], numbers[e]);
        for (EntityState &base : bases[e])
            RandomState(&rng, &base, numbers[e]);
    }
    const int time = 700;
    SV_BeginSharedEntityBodies(time);
    const auto code = [&](int base, int size, int fill) {
        MsgBuffer a;
        MsgBuffer b;
        MSG_InitBuffer(&a, shared, size);
        MSG_InitBuffer(&b, direct, size);
        for (MsgBuffer *m : {&a, &b})
        {
            for (int i = 0; i < fill; i++)
                MSG_PutByte(m, 0xC3);
            m->lastEntityRef = -1;
        }
        for (int e = 0; e < COUNT; e++)
        {
            SV_PutEntityDeltaShared(&a, time, &bases[e][base], &news[e], false, e * BASES + base, numbers[e]);
            MSG_PutEntityDelta(&b, time, &bases[e][base], &news[e], false);
        }
        EXPECT_EQ(a.overflowed, b.overflowed) << base << " " << fill;
        EXPECT_EQ(a.length, b.length) << base << " " << fill;
        EXPECT_EQ(a.bitPos, b.bitPos) << base << " " << fill;
        if (!b.overflowed)
        {
            EXPECT_EQ(memcmp(shared, direct, static_cast<size_t>(a.length)), 0) << base << " " << fill;
        }
        return b.length;
    };
    const int whole = code(0, sizeof(shared), 0);
    for (int base = 1; base < BASES; base++)
        code(base, sizeof(shared), 0);
    // The deltas of base 0 again (the pass keeps their bodies) into a
    // message of their whole size, and with ever less room.
    for (int fill = 0; fill <= 64; fill += 4)
        code(0, whole, fill);
    // The bases past those the pass keeps still code as in place.
    for (int base = 0; base < BASES; base++)
        code(base, sizeof(shared), 0);
    SV_EndSharedEntityBodies();
    EngineEnv_StopCommonServices();
}

// One pass with live clients and two kill cams on the same past step: a kill
// cam's states are the archived ones with their times moved to now, never
// the live states of the same entities and base step. Every message comes
// out the same spliced as coded per client, and the kill cams see the past.
TEST_F(ServerTest, APassWithKillCamsCodesTheSameBytesSharedAsPerClient)
{
    constexpr int PLAYERS = 4;
    TestClient *tcs[PLAYERS];
    for (int i = 0; i < PLAYERS; i++)
        tcs[i] = Activate(i, "P");
    SvGameStub *stub = SvGameStub_Get();
    constexpr int FIRST = 100;
    constexpr int MOVERS = 24;
    if (sv.numEntities < FIRST + MOVERS)
        sv.numEntities = FIRST + MOVERS;
    for (int step = 0; step < 30; step++)
    {
        for (int e = FIRST; e < FIRST + MOVERS; e++)
        {
            SvSharedEntity *ent = &stub->entities[e].shared;
            stub->entities[e].inuse = 1;
            ent->s.number = e;
            ent->s.eType = 4;
            ent->s.lerp.pos.trBase[0] = static_cast<float>(step * 4 + e);
            ent->s.lerp.pos.trTime = svs.time;
            ent->r.linked = 1;
        }
        for (int i = 0; i < PLAYERS; i++)
        {
            PlayerState *ps = &stub->clients[i].ps;
            ps->commandTime = svs.time;
            ps->otherFlags = 0x4;
            ps->stats[0] = 100;
            ps->origin[0] = static_cast<float>(step + i);
        }
        // Two kill cams 500 ms back from the last steps on.
        if (step == 26)
            stub->clients[1].archiveTime = stub->clients[3].archiveTime = 500;
        SvTestEnv_Frame(50);
        for (TestClient *tc : tcs)
            TestClient_Receive(tc, 20);
    }

    // A live client and a kill cam delta from each of the last two steps.
    for (int i = 0; i < PLAYERS; i++)
        svs.clients[i].deltaMessage = svs.clients[i].netchan.outSequence - 1 - (i >> 1);
    std::vector<uint8_t> spliced[PLAYERS];
    SV_BeginSharedEntityBodies(svs.time);
    for (int i = 0; i < PLAYERS; i++)
        SV_BuildClientSnapshot(&svs.clients[i]);
    for (int i = 0; i < PLAYERS; i++)
    {
        MsgBuffer msg;
        SV_BeginClientMessage(&svs.clients[i], &msg);
        SV_WriteSnapshotToClient(&svs.clients[i], &msg);
        spliced[i].assign(msg.data, msg.data + msg.length);
    }
    SV_EndSharedEntityBodies();
    for (int i = 0; i < PLAYERS; i++)
    {
        MsgBuffer msg;
        SV_BeginClientMessage(&svs.clients[i], &msg);
        SV_WriteSnapshotToClient(&svs.clients[i], &msg);
        EXPECT_EQ(spliced[i], std::vector<uint8_t>(msg.data, msg.data + msg.length)) << "client " << i;
    }

    // The kill cams' snapshots hold the movers as they were, the live ones as they are.
    for (int i = 0; i < PLAYERS; i++)
    {
        const ClientFrame *frame = &svs.clients[i].frames[svs.clients[i].netchan.outSequence & PACKET_MASK];
        bool seen = false;
        for (int k = 0; k < frame->numEntities; k++)
        {
            const EntityState *s = SV_SnapshotEntity(frame->firstEntity + k);
            if (s->number != FIRST)
                continue;
            seen = true;
            const float live = stub->entities[FIRST].shared.s.lerp.pos.trBase[0];
            if (i & 1)
                EXPECT_LT(s->lerp.pos.trBase[0], live) << "client " << i;
            else
                EXPECT_EQ(s->lerp.pos.trBase[0], live) << "client " << i;
        }
        EXPECT_TRUE(seen) << "client " << i;
    }
}

// An entity whose every field changed codes about 150 bytes: the exit
// position of its body lies well past the first hundred bytes.
TEST(ServerSharedBodies, AFullDeltaOfEveryKindSplicesAsCodedInPlace)
{
    EngineEnv_StartCommonServices();
    std::mt19937 rng(99);
    static uint8_t shared[65536];
    static uint8_t direct[65536];
    for (int type = 0; type < 18; type++)
    {
        SV_BeginSharedEntityBodies(1000);
        EntityState s;
        int32_t *words = reinterpret_cast<int32_t *>(&s);
        for (size_t i = 0; i < sizeof(s) / 4; i++)
            words[i] = static_cast<int32_t>(rng());
        s.number = 5;
        s.eType = type;
        for (int prefix = 0; prefix < 8; prefix++)
        {
            MsgBuffer a;
            MsgBuffer b;
            MSG_InitBuffer(&a, shared, sizeof(shared));
            MSG_InitBuffer(&b, direct, sizeof(direct));
            for (MsgBuffer *m : {&a, &b})
            {
                MSG_PutBits(m, 0x5A5, prefix);
                m->lastEntityRef = -1;
            }
            SV_PutEntityDeltaShared(&a, 1000, nullptr, &s, true, SV_SHARED_BASE_BASELINE, 7);
            MSG_PutEntityDelta(&b, 1000, nullptr, &s, true);
            ASSERT_GT(b.length, 128) << type;
            ASSERT_EQ(a.length, b.length) << type << " " << prefix;
            ASSERT_EQ(a.bitPos, b.bitPos) << type << " " << prefix;
            ASSERT_EQ(memcmp(shared, direct, a.length), 0) << type << " " << prefix;
        }
    }
    SV_EndSharedEntityBodies();
    EngineEnv_StopCommonServices();
}

// Passes one whole turn of the pass counter after the current one, ending on
// the pass that takes the current pass's number again.
static void TurnThePassCounter(int time)
{
    const int pass = SV_SharedPass();
    SV_EndSharedEntityBodies();
    SV_SetSharedPassCounter(0x3FFFFFFE);
    for (int i = 0; i < 2; i++)
    {
        SV_BeginSharedEntityBodies(time);
        SV_EndSharedEntityBodies();
    }
    SV_SetSharedPassCounter(pass - 1);
    SV_BeginSharedEntityBodies(time);
    ASSERT_EQ(SV_SharedPass(), pass);
}

// A delta coded in a pass is not reused by the pass that takes the same
// number after the counter wraps: that pass codes its own states.
TEST(ServerSharedBodies, APassAfterTheCounterWrapsCodesItsOwnDeltas)
{
    EngineEnv_StartCommonServices();
    EntityState base = {};
    base.number = 5;
    base.eType = 4;
    EntityState before = base;
    before.lerp.pos.trBase[0] = 100.0f;
    EntityState now = base;
    now.lerp.pos.trBase[1] = -250.0f;
    static uint8_t shared[4096];
    static uint8_t direct[4096];
    MsgBuffer a;
    MsgBuffer b;

    SV_SetSharedPassCounter(0);
    SV_BeginSharedEntityBodies(1000);
    MSG_InitBuffer(&a, shared, sizeof(shared));
    a.lastEntityRef = -1;
    SV_PutEntityDeltaShared(&a, 1000, &base, &before, false, 1, 2);
    TurnThePassCounter(1000);

    // The same ring positions now hold other states.
    MSG_InitBuffer(&a, shared, sizeof(shared));
    MSG_InitBuffer(&b, direct, sizeof(direct));
    a.lastEntityRef = b.lastEntityRef = -1;
    SV_PutEntityDeltaShared(&a, 1000, &base, &now, false, 1, 2);
    MSG_PutEntityDelta(&b, 1000, &base, &now, false);
    SV_EndSharedEntityBodies();
    ASSERT_EQ(a.length, b.length);
    EXPECT_EQ(a.bitPos, b.bitPos);
    EXPECT_EQ(memcmp(shared, direct, a.length), 0);
    EngineEnv_StopCommonServices();
}

// The same for the snapshot builder: the pass after the wrap walks the world
// again and copies the entity and client states as they are now.
TEST_F(ServerTest, APassAfterTheCounterWrapsBuildsSnapshotsOfTheWorldAsItIsNow)
{
    Activate(0, "P");
    SvGameStub *stub = SvGameStub_Get();
    constexpr int MOVER = 100;
    constexpr int NEWCOMER = 101;
    if (sv.numEntities <= NEWCOMER)
        sv.numEntities = NEWCOMER + 1;
    for (int e : {MOVER, NEWCOMER})
    {
        SvSharedEntity *ent = &stub->entities[e].shared;
        stub->entities[e].inuse = 1;
        ent->s.number = e;
        ent->s.eType = 4;
        ent->r.linked = e == MOVER;
    }
    stub->entities[MOVER].shared.s.lerp.pos.trBase[0] = 10.0f;
    stub->clients[0].cs.rank = 3;
    ServerClient *cl = &svs.clients[0];

    SV_SetSharedPassCounter(0);
    SV_BeginSharedEntityBodies(svs.time);
    SV_BuildClientSnapshot(cl);
    stub->entities[MOVER].shared.s.lerp.pos.trBase[0] = 20.0f;
    stub->entities[NEWCOMER].shared.r.linked = 1;
    stub->clients[0].cs.rank = 4;
    TurnThePassCounter(svs.time);
    SV_BuildClientSnapshot(cl);
    SV_EndSharedEntityBodies();

    const ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    float moverX = 0.0f;
    bool newcomerSeen = false;
    for (int k = 0; k < frame->numEntities; k++)
    {
        const EntityState *s = SV_SnapshotEntity(frame->firstEntity + k);
        if (s->number == MOVER)
            moverX = s->lerp.pos.trBase[0];
        newcomerSeen |= s->number == NEWCOMER;
    }
    EXPECT_EQ(moverX, 20.0f);
    EXPECT_TRUE(newcomerSeen);
    ASSERT_GE(frame->numClients, 1);
    EXPECT_EQ(SV_SnapshotClient(frame->firstClient)->rank, 4);
}

// Every slot in use has its client state in the snapshots, one still
// connecting included (the scoreboard lists it).
TEST_F(ServerTest, SnapshotsListEveryConnectedClient)
{
    Activate(0, "P");
    TestClient *connecting = NewClient(3000);
    ASSERT_TRUE(Place(connecting, 1, "Connecting"));
    ServerClient *cl = &svs.clients[0];
    SV_BuildClientSnapshot(cl);
    const ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    ASSERT_EQ(frame->numClients, 2);
    EXPECT_EQ(SV_SnapshotClient(frame->firstClient + 1)->clientIndex, 1);
}

// An old frame whose list runs across the end of the entity ring codes the
// same delta as one inside it.
TEST_F(ServerTest, AnEntityListAcrossTheRingsEndCodesAsAnywhereElse)
{
    std::mt19937 rng(77);
    const int numbers[] = {5, 7};
    for (int i = 0; i < 2; i++)
    {
        RandomState(&rng, &svs.snapshotStates[50 + i], numbers[i]);
        RandomState(&rng, &svs.snapshotStates[60 + i], numbers[i]);
        svs.snapshotEntities[100 + i] = {numbers[i], 60 + i};
    }
    const auto code = [&](int64_t oldFirst) {
        ClientFrame from = {};
        ClientFrame to = {};
        from.firstEntity = oldFirst;
        from.numEntities = 2;
        to.firstEntity = 100;
        to.numEntities = 2;
        for (int i = 0; i < 2; i++)
            svs.snapshotEntities[(oldFirst + i) % NUM_SNAPSHOT_ENTITIES] = {numbers[i], 50 + i};
        static uint8_t buffer[4096];
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        SV_WriteEntityList(&from, &to, &msg);
        return std::string(reinterpret_cast<const char *>(buffer), static_cast<size_t>(msg.length));
    };
    const std::string inside = code(10);
    EXPECT_EQ(code(int64_t{3} * NUM_SNAPSHOT_ENTITIES - 1), inside);
}
