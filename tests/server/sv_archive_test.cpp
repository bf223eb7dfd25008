// The archive the game looks back into: origins of past steps and the live
// player state at 0 ms back.
#include "tests/server/sv_test_fixture.h"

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
    // Past entities are not kept: a kill cam falls back to the live game.
    SvGameStub_Get()->clients[0].archiveTime = 70000;
    Pump(tc);
    EXPECT_EQ(SvGameStub_Get()->clients[0].archiveTime, 0);
}
