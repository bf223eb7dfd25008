// The client think's fire events on the fire fixture: a shot replayed from
// the player's event ring takes the client's anti-lag time when "g_antilag"
// is on, so that it hits where the target stood when the shooter saw him,
// and the level time when it is off.
#include "tests/server_game/g_fire_fixture.h"

#include "player/bg_public.h"

namespace
{
class ClientFireEvents : public GameFireTest
{
protected:
    // The target stands on the shooter's line for ten archived frames, then
    // steps 200 units aside for two more.
    void Prepare()
    {
        Start({});
        shooter = Player(0, -400, 0, 0);
        target = Player(1, 0, 0, 0);
        for (int i = 0; i < 10; ++i)
            Step();
        MoveTo(target, 0, 200);
        Step();
        Step();
        PlayerState &ps = shooter->client->ps;
        ps.weapon = pistol;
        shooter->state.weapon = pistol;
        ps.spreadOverrideState = 2; // no spread: the line is exact
        ps.spreadOverride = 0;
        shooter->client->antilagTime = level.time - 200;
    }
    void Step()
    {
        GameHarness_Frame(&harness, 50);
        SV_ArchiveSnapshot();
    }
    static void MoveTo(gentity *player, float x, float y)
    {
        const float origin[3] = {x, y, 0};
        G_UnlinkEntity(player);
        Vec3_Copy(origin, player->client->ps.origin);
        G_SetEntityOrigin(player, origin);
        G_LinkEntity(player);
    }
    void FireEvent(int event)
    {
        PlayerState &ps = shooter->client->ps;
        const int old = ps.eventSequence;
        ps.events[old & 3] = event;
        ps.eventParms[old & 3] = pistol;
        ps.eventSequence = old + 1;
        G_RunClientEvents(shooter, old);
    }
    gentity *shooter = nullptr;
    gentity *target = nullptr;
};

TEST_F(ClientFireEvents, AShotEventFiresAtTheAntilagTimeOnlyWithAntilag)
{
    Prepare();
    const struct
    {
        const char *antilag;
        int event;
        bool hits;
    } cases[] = {
        {"1", EV_FIRE_WEAPON, true}, // where the target stood 200 ms ago
        {"1", EV_FIRE_WEAPON_LASTSHOT, true},
        {"1", EV_FIRE_WEAPON_MG42, true},
        {"0", EV_FIRE_WEAPON, false}, // where he stands now: aside
    };
    for (const auto &c : cases)
    {
        SetDvar("g_antilag", c.antilag);
        g_fireTestDamage.clear();
        FireEvent(c.event);
        EXPECT_EQ(Damaged(target) > 0, c.hits) << c.antilag << " " << c.event;
        EXPECT_FLOAT_EQ(target->currentOrigin[1], 200.0f) << "put back";
    }
}
} // namespace
