// A deathmatch life run by two players through the player methods: spawn
// with a loadout, a lethal hit decided by the script through
// finishplayerdamage, the death, the body cloned, the respawn. The test hands
// the game's damage callbacks to the script's functions.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_public.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server_game/g_combat.h"
#include "server_game/g_corpse.h"
#include "server_game/g_placeholder.h"

#include <algorithm>

namespace
{
const char *const kScript = R"(
spawnplayer()
{
    self spawn((0, 0, 0), (0, 90, 0));
    self giveweapon("rifle_mp");
    self giveweapon("frag_grenade_mp");
    self setspawnweapon("rifle_mp");
    self switchtoweapon("rifle_mp");
    self setclientdvars("cg_drawcrosshair", 1, "ui_hud_hardcore", 0);
    println("spawned ", self getcurrentweapon(), " ", self getweaponammoclip("rifle_mp"));
}
playerdamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, psOffsetTime)
{
    println("damage ", iDamage, " ", sMeansOfDeath, " ", sHitLoc);
    self finishplayerdamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc,
                            psOffsetTime);
}
playerkilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, psOffsetTime, deathAnimDuration)
{
    body = self cloneplayer(deathAnimDuration);
    println("killed by ", getentnum(eAttacker), " body ", getentnum(body));
    eAttacker updatedmscores();
    wait 0.1;
    self spawnplayer();
}
)";

class PlayerFlow : public PlayerMethodTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Start(kScript), "");
        s_flow = this;
        G_SetDamageEventHook(Callback);
    }
    void TearDown() override
    {
        G_SetDamageEventHook(nullptr);
        s_flow = nullptr;
        PlayerMethodTest::TearDown();
    }

    static void PushEntity(int number)
    {
        if (number < 0)
            Scr_PushResultUndefined();
        else
            Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, number));
    }
    static void PushVector(bool has, const float *v)
    {
        if (has)
            Scr_PushResultVector(v);
        else
            Scr_PushResultUndefined();
    }
    // The code callbacks' arguments, the last pushed first.
    static void Callback(const GameDamageEvent *e)
    {
        const GameDamageEvent event = *e;
        if (event.kind == GDE_PLAYER_DAMAGE)
        {
            s_flow->RunWithArgs(
                "playerdamage", event.entity,
                [&] {
                    Scr_PushResultInt(event.timeOffset);
                    Scr_PushResultString(G_HitLocationName(event.hitLocation));
                    PushVector(event.hasDirection, event.direction);
                    PushVector(event.hasPoint, event.point);
                    Scr_PushResultString(BG_WeaponName(event.weapon));
                    Scr_PushResultString(G_MeansOfDeathName(event.meansOfDeath));
                    Scr_PushResultInt(event.flags);
                    Scr_PushResultInt(event.damage);
                    PushEntity(event.attacker);
                    PushEntity(event.inflictor);
                },
                10);
            s_flow->log += Printed();
        }
        else if (event.kind == GDE_PLAYER_KILLED)
        {
            s_flow->RunWithArgs(
                "playerkilled", event.entity,
                [&] {
                    Scr_PushResultInt(event.deathAnimDuration);
                    Scr_PushResultInt(event.timeOffset);
                    Scr_PushResultString(G_HitLocationName(event.hitLocation));
                    PushVector(event.hasDirection, event.direction);
                    Scr_PushResultString(BG_WeaponName(event.weapon));
                    Scr_PushResultString(G_MeansOfDeathName(event.meansOfDeath));
                    Scr_PushResultInt(event.damage);
                    PushEntity(event.attacker);
                    PushEntity(event.inflictor);
                },
                9);
            s_flow->log += Printed();
        }
    }

    static PlayerFlow *s_flow;
    std::string log;
};
PlayerFlow *PlayerFlow::s_flow;

TEST_F(PlayerFlow, SpawnHitKillCloneRespawn)
{
    EXPECT_EQ(Run("spawnplayer", 0), "spawned rifle_mp 30\n");
    EXPECT_EQ(Run("spawnplayer", 1), "spawned rifle_mp 30\n");
    EXPECT_EQ(error, "");
    GameHarness_Frame(&harness);
    ASSERT_EQ(g_entities[0].handler, ENT_HANDLER_CLIENT);
    const int spawnCount = g_clients[0].ps.stats[4];
    for (float &scale : BG_GetWeaponDef(rifle)->locationDamageMultipliers)
        scale = 1.0f;

    // Player 1 shoots player 0: a hit that does not kill, then one that does.
    const float dir[3] = {-1.0f, 0.0f, 0.0f};
    const float point[3] = {0.0f, 0.0f, 40.0f};
    G_ApplyDamage(&g_entities[0], &g_entities[1], &g_entities[1], dir, point, 30, 0, MOD_RIFLE_BULLET, rifle,
                  HITLOC_TORSO_UPPER, 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_entities[0].health, 70);
    EXPECT_GT(g_clients[0].ps.velocity[0], -1000.0f);
    EXPECT_LT(g_clients[0].ps.velocity[0], 0.0f); // pushed along the shot
    G_ApplyDamage(&g_entities[0], &g_entities[1], &g_entities[1], dir, point, 100, 0, MOD_RIFLE_BULLET, rifle,
                  HITLOC_TORSO_UPPER, 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
    // The body: a corpse in the body queue with its record.
    const std::size_t at = log.find("killed by 1 body ");
    ASSERT_NE(at, std::string::npos) << log;
    const int body = std::stoi(log.substr(at + 17));
    EXPECT_EQ(g_entities[body].state.eType, ET_PLAYER_CORPSE);
    EXPECT_NE(G_CorpseRecordOf(&g_entities[body]), nullptr);
    // A dead player takes no more damage.
    const std::size_t before = log.size();
    G_ApplyDamage(&g_entities[0], &g_entities[1], &g_entities[1], dir, point, 100, 0, MOD_RIFLE_BULLET, rifle,
                  HITLOC_TORSO_UPPER, 0);
    EXPECT_EQ(log.size(), before);

    // The killed thread waits, then respawns the player (the game type
    // restores the health through the player's field; the test stands in).
    g_entities[0].health = 100;
    Printed().clear();
    for (int i = 0; i < 3; ++i)
    {
        GameHarness_Frame(&harness);
        Scr_AdvanceTime();
    }
    EXPECT_EQ(Printed(), "spawned rifle_mp 30\n");
    EXPECT_EQ(g_clients[0].ps.stats[4], spawnCount + 1);
    EXPECT_LT(g_clients[0].ps.pm_type, PM_DEAD);
    GameHarness_Frame(&harness);
    EXPECT_EQ(g_entities[0].handler, ENT_HANDLER_CLIENT);
    EXPECT_NE(log.find("damage 30 MOD_RIFLE_BULLET torso_upper\n"), std::string::npos);
    // The killer's scoreboard lines went to the killer.
    const std::vector<std::string> sent = TakeSent(1);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "I 1 0"), sent.end());
}
} // namespace
