// Shared entity bodies against coding in place: for random states, bases and
// stream positions (open bit bytes with bytes written after them), the
// spliced delta gives the same bytes, length and bit position.
#include "server/sv_local.h"
#include "tests/support/engine_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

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
