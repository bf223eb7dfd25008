// Where players stood a moment ago, over random histories: the lookups for
// many clients at once (plain and filtered) agree with the one-client walk,
// and the walk agrees with fetching each step's player state in turn (a
// failed fetch passed over, a dead, unarchived or not-to-be-rewound step
// ending it, the two steps around the time blended).
#include "tests/server/sv_test_fixture.h"

#include <cmath>
#include <cstring>
#include <random>

namespace
{
// Walks the steps back through the player-state fetch, one at a time.
bool OriginByFetchingSteps(int clientNum, int serverTime, float out[3])
{
    // Milliseconds per server step: at an sv_fps of 20 this is 50, so the loop below visits 0, 50,
    // ... 400 ms back.
    const int step = 1000 / Dvar_ReadIntByName("sv_fps");
    const int back = svs.time - serverTime;
    bool havePrevious = false;
    int previousBack = 0;
    float previous[3] = {};
    for (int k = 0; k <= 400 / step; k++)
    {
        const int here = k * step;
        // The fetch takes the time by pointer, so it gets a copy: the comparisons below need here
        // to stay an exact multiple of step.
        int msBack = here;
        PlayerState ps = {};
        ClientState cs = {};
        // A step passed over leaves the previous one as it was, so the blend may span more than
        // one step.
        if (!SV_FetchArchivedPlayerState(clientNum, &msBack, &ps, &cs))
            continue;
        // Tested before the times are compared, so it also turns down the step that would be the
        // older end of a blend.
        if (ps.stats[0] <= 0 || !(ps.otherFlags & 0x4) || (ps.otherFlags & 0x2))
            return false;
        if (here == back)
        {
            memcpy(out, ps.origin, sizeof(ps.origin));
            return true;
        }
        if (here > back)
        {
            // No newer step to blend from: the time lies ahead of now (back is negative), or the
            // fetches nearer than it failed.
            if (!havePrevious)
                return false;
            // The newer step's share. With steps at 50 and 100 and back 60, t is (100 - 60) / 50 =
            // 0.8, so the newer origin weighs more.
            const float t = static_cast<float>(here - back) / static_cast<float>(here - previousBack);
            for (int j = 0; j < 3; j++)
                out[j] = ps.origin[j] + (previous[j] - ps.origin[j]) * t;
            return true;
        }
        havePrevious = true;
        previousBack = here;
        memcpy(previous, ps.origin, sizeof(previous));
    }
    return false;
}

// Keeps the clients on the positive side of x.
void KeepPositiveX(int count, const uint8_t *ask, const float (*origins)[3], uint8_t *kept, void *)
{
    // Slots not asked for are left unwritten.
    for (int i = 0; i < count; ++i)
        if (ask[i])
            kept[i] = origins[i][0] > 0.0f;
}
} // namespace

TEST_F(ServerTest, OriginLookupsAgreeWithTheStepWalkOverRandomHistories)
{
    constexpr int PLAYERS = 5;
    TestClient *tc = Activate(0);
    for (int i = 1; i < PLAYERS; i++)
        Activate(i, "P", 2000 + i * 10);
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 rng(1234);
    SvGameStub *stub = SvGameStub_Get();
    int mismatches = 0;
    const auto mismatch = [&](const char *form, int back, int client) {
        // Reports stop after ten, but the count goes on for the check at the end.
        if (mismatches++ < 10)
            ADD_FAILURE() << form << ": " << back << " ms back, client " << client;
    };
    for (int round = 0; round < 6; round++)
    {
        for (int step = 0; step < 25; step++)
        {
            for (int i = 0; i < PLAYERS; i++)
            {
                PlayerState *ps = &stub->clients[i].ps;
                ps->stats[0] = rng() % 12 == 0 ? 0 : 100;
                ps->otherFlags = (rng() % 10 ? 0x4 : 0) | (rng() % 20 == 0 ? 0x2 : 0);
                // The cast to int comes before the subtraction, which would wrap in unsigned
                // arithmetic. x runs from -1000 to 999, so the filter has both signs to sort.
                ps->origin[0] = static_cast<float>(static_cast<int>(rng() % 2000) - 1000);
                ps->origin[1] = static_cast<float>(rng() % 100);
            }
            // Nothing here activates him again, so the later rounds also ask for a client who has
            // left.
            if (round == 3 && step == 10)
                SV_DropClient(&svs.clients[PLAYERS - 1], "EXE_DISCONNECTED");
            // Now and then a kill cam decodes old steps into the cache.
            if (rng() % 5 == 0)
            {
                int back = 1000 + static_cast<int>(rng() % 3000);
                SV_FindArchivedFrameRecord(&back);
            }
            Pump(tc);
        }
        for (int query = 0; query < 200; query++)
        {
            // From -10 to 509: times ahead of now and times past the 400 ms limit are asked for
            // too.
            const int back = static_cast<int>(rng() % 520) - 10;
            const int t = svs.time - back;
            uint8_t wanted[PLAYERS];
            float walked[PLAYERS][3] = {};
            bool walkedFound[PLAYERS];
            for (int i = 0; i < PLAYERS; i++)
            {
                wanted[i] = rng() % 4 != 0;
                // A client not wanted counts as not found, which is what the lookups for many must
                // report for him.
                walkedFound[i] = wanted[i] && SV_GetArchivedClientOrigin(i, t, walked[i]);
                float fetched[3] = {};
                // The step walk does its own blend arithmetic, so x gets a small tolerance; the
                // lookups for many are held to exact equality below.
                if (wanted[i] && (OriginByFetchingSteps(i, t, fetched) != walkedFound[i] ||
                                  (walkedFound[i] && std::fabs(fetched[0] - walked[i][0]) > 1e-3f)))
                    mismatch("step fetches", back, i);
            }
            float all[PLAYERS][3] = {};
            // Left uninitialised: the lookup has to write an answer for each slot, wanted or not.
            uint8_t allFound[PLAYERS];
            SV_GetArchivedClientOrigins(t, PLAYERS, wanted, all, allFound);
            float kept[PLAYERS][3] = {};
            uint8_t keptFound[PLAYERS];
            SV_GetArchivedClientOriginsWhere(t, PLAYERS, wanted, KeepPositiveX, nullptr, kept, keptFound);
            for (int i = 0; i < PLAYERS; i++)
            {
                if (!!allFound[i] != walkedFound[i] ||
                    (allFound[i] && (all[i][0] != walked[i][0] || all[i][1] != walked[i][1])))
                    mismatch("all at once", back, i);
                // The same test as KeepPositiveX, applied to the walk's result: an x of exactly 0
                // is dropped.
                const bool keep = walkedFound[i] && walked[i][0] > 0.0f;
                if (!!keptFound[i] != keep || (keptFound[i] && kept[i][0] != walked[i][0]))
                    mismatch("filtered", back, i);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}
