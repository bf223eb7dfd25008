// Player damage, death, respawn and bodies run from a compiled script.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_public.h"
#include "player/bg_weapons.h"
#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_corpse.h"
#include "universal/dvar.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
const char *const kScript = R"(
hit(damage, location)
{
    self finishplayerdamage(getplayer(1), getplayer(1), damage, 0, "MOD_RIFLE_BULLET", "rifle_mp", (0, 0, 40),
                            (1, 0, 0), location, 0);
}
hit0() { hit(0, "torso_upper"); }
hit1() { hit(1, "torso_upper"); }
hit50() { hit(50, "torso_upper"); }
hit204() { hit(204, "torso_upper"); }
hithead() { hit(10, "head"); }
hithelmet() { hit(10, "helmet"); }
hitlethal() { hit(150, "torso_upper"); }
hithuge() { hit(2147483647, "torso_upper"); }
nodirection()
{
    self finishplayerdamage(undefined, undefined, 10, 4, "MOD_FALLING", "none", undefined, undefined, "none", 0);
}
badmod()
{
    self finishplayerdamage(undefined, undefined, 10, 0, "MOD_LASER", "none", undefined, undefined, "none", 0);
}
clone()
{
    body = self cloneplayer(1500);
    println(getentnum(body));
}
waitdamage()
{
    self waittill("damage", amount, attacker, direction);
    println(amount + " " + getentnum(attacker) + " " + isdefined(direction));
}
hitnonfinite(point, direction)
{
    x = 100000.0;
    x = x * x * x * x * x * x * x * x * x;
    p = (0, 0, 40);
    d = (1, 0, 0);
    if (point)
        p = (0, 0, x);
    if (direction)
        d = (x - x, 0, 0);
    self finishplayerdamage(getplayer(1), getplayer(1), 10, 0, "MOD_RIFLE_BULLET", "rifle_mp", p, d, "head", 0);
}
hitinfinitepoint() { hitnonfinite(true, false); }
hitnandirection() { hitnonfinite(false, true); }
clonefor(duration)
{
    body = self cloneplayer(duration);
    println(getentnum(body));
}
clonelongest() { clonefor(2147483647); }
clonepast() { clonefor(-2147483647); }
die()
{
    self suicide();
}
respawn()
{
    self spawn((10, 20, 30), (0, 45, 0));
}
respawnnan()
{
    x = 100000.0;
    x = x * x * x * x * x * x * x * x * x;
    self spawn((10, 20, 30), (0, x - x, 0));
}
hit100() { hit(100, "torso_upper"); }
hitwith(mod, weapon)
{
    self finishplayerdamage(getplayer(1), getplayer(1), 10, 0, mod, weapon, (0, 0, 40), (1, 0, 0), "torso_upper", 0);
}
bloodpistol() { hitwith("MOD_PISTOL_BULLET", "rifle_mp"); }
bloodheadshot() { hitwith("MOD_HEAD_SHOT", "rifle_mp"); }
bloodrifle() { hitwith("MOD_RIFLE_BULLET", "rifle_mp"); }
bloodmelee() { hitwith("MOD_MELEE", "rifle_mp"); }
bloodexplosive() { hitwith("MOD_GRENADE", "rifle_mp"); }
bloodgrenade() { hitwith("MOD_RIFLE_BULLET", "frag_grenade_mp"); }
hitbynumbers()
{
    self finishplayerdamage(5, "attacker", 10, 0, "MOD_RIFLE_BULLET", "rifle_mp", (0, 0, 40), (0, 0, 0), "HEAD", 0);
}
)";

class PlayerDamageMethods : public PlayerMethodTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Start(kScript), "");
        G_SetDamageEventHook(Record);
        s_events.clear();
    }
    void TearDown() override
    {
        G_SetDamageEventHook(nullptr);
        PlayerMethodTest::TearDown();
    }
    static void Record(const GameDamageEvent *event)
    {
        s_events.push_back(*event);
        if (event->kind == GDE_PLAYER_KILLED)
            s_healthAtDeath = g_entities[event->entity].health;
    }
    // The event entities of a kind spawned since the level began.
    static std::vector<gentity *> EventEntities(int event)
    {
        std::vector<gentity *> out;
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        {
            if (g_entities[i].inUse && g_entities[i].state.eType == ET_EVENTS + event)
                out.push_back(&g_entities[i]);
        }
        return out;
    }
    static std::vector<GameDamageEvent> s_events;
    // The health the killed callback saw.
    static int s_healthAtDeath;
};
std::vector<GameDamageEvent> PlayerDamageMethods::s_events;
int PlayerDamageMethods::s_healthAtDeath;

TEST_F(PlayerDamageMethods, NoDamageChangesNothingAndProneTakesNoKnockback)
{
    const int health = g_entities[0].health;
    Run("hit0");
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_entities[0].health, health);
    EXPECT_TRUE(s_events.empty());
    g_clients[0].ps.pm_flags |= 0x1; // prone: 1 x 0.02 truncates to 0
    Run("hit1");
    EXPECT_EQ(g_entities[0].health, health - 1);
    EXPECT_EQ(g_clients[0].ps.velocity[0], 0.0f);
    EXPECT_EQ(g_clients[0].ps.pm_time, 0);
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_EQ(s_events[0].kind, GDE_NOTIFY_DAMAGE);
    EXPECT_EQ(s_events[0].attacker, 1);
    // No damage returns before anything else is looked at: a body is not
    // an error then.
    g_clients[0].ps.pm_type = PM_DEAD;
    Run("hit0");
    EXPECT_EQ(error, "");
}

TEST_F(PlayerDamageMethods, KnockbackFeedbackAndTheHealthStat)
{
    Dvar_AssignTextByName("g_knockback", "1000", DVAR_SOURCE_INTERNAL);
    g_clients[0].ps.viewangles[1] = 180.0f; // hit from behind
    Run("hit50");
    EXPECT_EQ(error, "");
    const GameClient &client = g_clients[0];
    // 50 x 0.3 = 15; 1000 x 15 / 250 = 60 along the direction.
    EXPECT_FLOAT_EQ(client.ps.velocity[0], 60.0f);
    EXPECT_EQ(client.ps.pm_time, 50); // 30 raised to 50
    EXPECT_TRUE(client.ps.pm_flags & 0x100);
    EXPECT_EQ(client.ps.flinchYawAnim, 1);
    EXPECT_EQ(client.damageBlood, 50);
    EXPECT_EQ(client.damageFromWorld, 0);
    EXPECT_EQ(client.ps.stats[0], g_entities[0].health);
    EXPECT_EQ(client.ps.damageTimer, 750); // 100 per point, held to the 750 most
    EXPECT_EQ(client.ps.damageDuration, client.ps.damageTimer);

    // The push is held to 60 points (204 x 0.3 is 61) and its time to twice
    // that; the blood count saturates.
    g_entities[0].health = 10000;
    g_clients[0].ps.velocity[0] = 0.0f;
    g_clients[0].ps.pm_time = 0;
    g_clients[0].damageBlood = INT32_MAX - 100;
    Run("hit204");
    EXPECT_EQ(error, "");
    EXPECT_FLOAT_EQ(client.ps.velocity[0], 240.0f);
    EXPECT_EQ(client.ps.pm_time, 120);
    EXPECT_EQ(client.damageBlood, INT32_MAX);
    // One point over the timer's most is cut back as well.
    g_clients[0].ps.damageTimer = 651;
    Run("hit1");
    EXPECT_EQ(client.ps.damageTimer, 750);
}

TEST_F(PlayerDamageMethods, FlinchByTheDirectionAgainstTheView)
{
    const struct
    {
        float dirYaw;
        float viewYaw;
        int flinch;
    } cases[] = {{180, 0, 1}, {45, 0, 2}, {315, 0, 0}, {225, 0, 3}, {0, 0, 0}, {90, 450.7f, 0}, {10, -80, 2}};
    for (const auto &c : cases)
    {
        const float rad = c.dirYaw * 3.14159265f / 180.0f;
        const float dir[3] = {std::cos(rad), std::sin(rad), 0.0f};
        EXPECT_EQ(G_FlinchYawAnim(dir, c.viewYaw), c.flinch) << c.dirYaw << " " << c.viewYaw;
    }
    EXPECT_EQ(G_FlinchYawAnim(nullptr, 0.0f), 0);
}

TEST_F(PlayerDamageMethods, BloodEventsMarkHeadHitsOnlyAndKeepTheVictimApart)
{
    Run("hithead");
    Run("hithelmet");
    const std::vector<gentity *> impacts = EventEntities(EV_BULLET_HIT);
    ASSERT_EQ(impacts.size(), 2u);
    EXPECT_EQ(impacts[0]->state.un1.value, 1);
    EXPECT_EQ(impacts[1]->state.un1.value, 0);
    EXPECT_EQ(impacts[0]->state.surfType, 7);
    EXPECT_EQ(impacts[0]->state.otherEntityNum, 1);
    EXPECT_EQ(impacts[0]->clientMask[0] & 1u, 1u); // the victim does not see it
    // The rifle fires no rifle bullets: the small flesh hit, for the victim only.
    const std::vector<gentity *> flesh = EventEntities(EV_BULLET_HIT_CLIENT_SMALL);
    ASSERT_EQ(flesh.size(), 2u);
    EXPECT_EQ(flesh[0]->state.clientNum, 0);
    EXPECT_EQ(flesh[0]->clientMask[0], 0xFFFFFFFEu);
}

TEST_F(PlayerDamageMethods, LastStandOnceThenGraceThenDeath)
{
    g_clients[0].ps.perks |= 1 << 7;
    Run("hitlethal");
    EXPECT_EQ(error, "");
    ASSERT_EQ(s_events.size(), 2u);
    EXPECT_EQ(s_events[1].kind, GDE_PLAYER_LAST_STAND);
    EXPECT_EQ(g_clients[0].lastStand, 1);
    EXPECT_LT(g_clients[0].ps.pm_type, PM_DEAD);
    const int health = g_entities[0].health;
    EXPECT_EQ(g_clients[0].ps.stats[0], health); // below 0, as the client frame copies it
    Run("hitlethal"); // within 500 ms: ignored
    EXPECT_EQ(g_entities[0].health, health);
    EXPECT_EQ(s_events.size(), 2u);
    GameHarness_Frame(&harness, 500);
    Run("hitlethal");
    EXPECT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
    EXPECT_EQ(s_events.back().kind, GDE_PLAYER_KILLED);
    // The first impact of the lethal hit is marked fatal.
    const std::vector<gentity *> impacts = EventEntities(EV_BULLET_HIT);
    ASSERT_FALSE(impacts.empty());
    EXPECT_EQ(impacts.back()->state.un1.value & 2, 2);
    Run("hit1");
    EXPECT_EQ(error, "Trying to do damage to a client that is already dead");
}

// Blood only for bullets: a bullet weapon with a bullet or head-shot means of
// death; the victim's flesh hit is large for a weapon of rifle bullets.
TEST_F(PlayerDamageMethods, BloodEventsOnlyForBulletHits)
{
    const struct
    {
        const char *function;
        bool rifleBullet;
        bool blood;
    } cases[] = {
        {"bloodpistol", false, true},    {"bloodheadshot", false, true}, {"bloodrifle", true, true},
        {"bloodmelee", false, false},    {"bloodexplosive", false, false}, {"bloodgrenade", false, false},
    };
    size_t impacts = 0;
    size_t small = 0;
    size_t large = 0;
    for (const auto &c : cases)
    {
        BG_GetWeaponDef(rifle)->rifleBullet = c.rifleBullet ? 1 : 0;
        g_entities[0].health = 100;
        Run(c.function);
        EXPECT_EQ(error, "") << c.function;
        impacts += c.blood ? 1 : 0;
        small += c.blood && !c.rifleBullet ? 1 : 0;
        large += c.blood && c.rifleBullet ? 1 : 0;
        EXPECT_EQ(EventEntities(EV_BULLET_HIT).size(), impacts) << c.function;
        EXPECT_EQ(EventEntities(EV_BULLET_HIT_CLIENT_SMALL).size(), small) << c.function;
        EXPECT_EQ(EventEntities(EV_BULLET_HIT_CLIENT_LARGE).size(), large) << c.function;
    }
    BG_GetWeaponDef(rifle)->rifleBullet = 0;
}

// The last stand belongs to a life: after a death and a respawn the perk
// saves the player once more.
TEST_F(PlayerDamageMethods, EveryLifeHasItsOwnLastStand)
{
    g_clients[0].ps.perks |= 1 << 7;
    Run("hitlethal");
    ASSERT_EQ(g_clients[0].lastStand, 1);
    GameHarness_Frame(&harness, 500);
    Run("hitlethal");
    ASSERT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
    Run("respawn");
    ASSERT_EQ(error, "");
    g_entities[0].health = 100;
    g_clients[0].ps.perks |= 1 << 7;
    s_events.clear();
    Run("hitlethal");
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_clients[0].lastStand, 1);
    EXPECT_LT(g_clients[0].ps.pm_type, PM_DEAD);
    ASSERT_EQ(s_events.size(), 2u);
    EXPECT_EQ(s_events[1].kind, GDE_PLAYER_LAST_STAND);
}

TEST_F(PlayerDamageMethods, TheDamageNotifyTellsTheAmountAndTheAttacker)
{
    G_SetDamageEventHook(nullptr);
    Run("waitdamage");
    Run("hit50");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Printed(), "50 1 0\n");
}

TEST_F(PlayerDamageMethods, ANonFinitePointOrDirectionIsRefused)
{
    const int health = g_entities[0].health;
    Run("hitinfinitepoint");
    EXPECT_EQ(error, "non-finite vector");
    Run("hitnandirection");
    EXPECT_EQ(error, "non-finite vector");
    EXPECT_EQ(g_entities[0].health, health);
    EXPECT_TRUE(EventEntities(EV_BULLET_HIT).empty());
    EXPECT_EQ(g_clients[0].ps.velocity[0], 0.0f);
}

TEST_F(PlayerDamageMethods, TheLargestDamageOnAPlayerInLastStandKills)
{
    // Health is below 0 in last stand: the largest script damage must not
    // wrap it round to a large health.
    g_clients[0].ps.perks |= 1 << 7;
    Run("hitlethal");
    ASSERT_EQ(g_clients[0].lastStand, 1);
    ASSERT_LT(g_entities[0].health, 0);
    GameHarness_Frame(&harness, 500);
    Run("hithuge");
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
    EXPECT_LE(g_entities[0].health, 0);
}

TEST_F(PlayerDamageMethods, ANotifyThatRespawnsThePlayerEndsTheHit)
{
    // A script waiting on "damage" respawns the player in the same frame,
    // before it sets the new life's health: the hit must not kill the new
    // life.
    G_SetDamageEventHook([](const GameDamageEvent *event) {
        if (event->kind == GDE_NOTIFY_DAMAGE)
        {
            gentity *player = &g_entities[event->entity];
            const float origin[3] = {0, 0, 0};
            const float angles[3] = {0, 0, 0};
            G_SpawnClient(player, origin, angles);
        }
        s_events.push_back(*event);
    });
    const float origin[3] = {0, 0, 0};
    const float angles[3] = {0, 0, 0};
    G_SpawnClient(&g_entities[0], origin, angles); // this frame's first life
    g_entities[0].health = 100;
    Run("hitlethal");
    EXPECT_EQ(error, "");
    EXPECT_EQ(s_events.size(), 1u);
    EXPECT_LT(g_clients[0].ps.pm_type, PM_DEAD);
}

TEST_F(PlayerDamageMethods, WorldDamageWithoutADirectionAndBadMeansOfDeath)
{
    Run("nodirection");
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_clients[0].damageFromWorld, 1);
    EXPECT_EQ(g_clients[0].ps.flinchYawAnim, 0);
    EXPECT_EQ(g_clients[0].ps.velocity[0], 0.0f); // dflags 4: no knockback
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_EQ(s_events[0].attacker, ENTITYNUM_WORLD);
    Run("badmod");
    EXPECT_EQ(error, "Unknown means of death \"MOD_LASER\"\n");
}

TEST_F(PlayerDamageMethods, SuicideKillsAndSpawnPlacesThePlayer)
{
    g_entities[0].flags |= FL_GODMODE | FL_DEMI_GODMODE;
    Run("die");
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_entities[0].flags & (FL_GODMODE | FL_DEMI_GODMODE), 0);
    EXPECT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
    EXPECT_EQ(g_clients[0].ps.stats[0], 0);
    ASSERT_FALSE(s_events.empty());
    EXPECT_EQ(s_events.back().meansOfDeath, MOD_SUICIDE);
    Run("respawn");
    EXPECT_EQ(error, "");
    EXPECT_FLOAT_EQ(g_clients[0].ps.origin[0], 10.0f);
    EXPECT_FLOAT_EQ(g_clients[0].ps.origin[1], 20.0f);
    EXPECT_LT(g_clients[0].ps.pm_type, PM_DEAD);
}

TEST_F(PlayerDamageMethods, CloneLowersTheHorizontalSpeedAndRestsAfterItsAnimation)
{
    Dvar_AssignTextByName("g_clonePlayerMaxVelocity", "80", DVAR_SOURCE_INTERNAL);
    g_clients[0].ps.velocity[0] = 500.0f;
    g_clients[0].ps.velocity[1] = -300.0f;
    const std::string out = Run("clone");
    ASSERT_EQ(error, "");
    const int number = std::stoi(out);
    ASSERT_GE(number, MAX_GAME_CLIENTS);
    ASSERT_LT(number, ENTITYNUM_FIRST_SPAWNED);
    gentity *body = &g_entities[number];
    EXPECT_EQ(body->state.eType, ET_PLAYER_CORPSE);
    EXPECT_EQ(body->state.lerp.pos.trType, TR_GRAVITY);
    EXPECT_EQ(body->state.lerp.pos.trDelta[0], 80.0f);
    EXPECT_EQ(body->state.lerp.pos.trDelta[1], -300.0f);
    // Each horizontal axis is lowered on its own.
    g_clients[0].ps.velocity[1] = 300.0f;
    gentity *second = &g_entities[std::stoi(Run("clone"))];
    EXPECT_EQ(second->state.lerp.pos.trDelta[1], 80.0f);
    EXPECT_EQ(body->state.lerp.eFlags & 0xA0000, 0xA0000);
    EXPECT_EQ(body->contents, 0x4004000);
    EXPECT_EQ(body->clipMask, 0x10001);
    EXPECT_NE(G_CorpseRecordOf(body), nullptr);
    EXPECT_EQ(body->state.clientNum, 0);
    GameHarness_Frame(&harness, 1500);
    GameHarness_Frame(&harness);
    EXPECT_EQ(body->state.lerp.eFlags & 0x80000, 0);
    EXPECT_EQ(body->contents, 0x4000000);
    EXPECT_EQ(body->svFlags, 0);
}

// The player's flags decide what a hit does: god mode keeps only the push,
// the no-knockback flag only the damage, demi-god leaves one point; a death
// hands the killed callback -999 only for a health of exactly 0 (or below
// -999), and leaves the dead at 0.
TEST_F(PlayerDamageMethods, GodDemiGodAndNoKnockbackFlagsAndTheHealthOfTheDead)
{
    Dvar_AssignTextByName("g_knockback", "1000", DVAR_SOURCE_INTERNAL);
    const struct
    {
        int flags;
        int health;
        const char *function;
        int healthAfter;
        bool pushed;
        bool notified;
        bool dead;
    } cases[] = {
        {FL_GODMODE, 100, "hit50", 100, true, false, false},
        {0x8, 100, "hit50", 50, false, true, false}, // no knockback
        {FL_DEMI_GODMODE, 100, "hitlethal", 1, true, true, false},
        {FL_DEMI_GODMODE, 1, "hit50", 1, true, true, false},
        {0, 100, "hit100", -999, true, true, true}, // exactly 0 reads as -999
        {0, 100, "hitlethal", -50, true, true, true},
    };
    for (const auto &c : cases)
    {
        const float origin[3] = {0, 0, 0};
        const float angles[3] = {0, 0, 0};
        G_SpawnClient(&g_entities[0], origin, angles);
        GameClient &client = g_clients[0];
        g_entities[0].flags = c.flags;
        g_entities[0].health = c.health;
        client.ps.velocity[0] = 0.0f;
        client.ps.pm_time = 0;
        s_events.clear();
        s_healthAtDeath = 12345;
        Run(c.function);
        EXPECT_EQ(error, "") << c.function;
        EXPECT_EQ(c.dead ? s_healthAtDeath : g_entities[0].health, c.healthAfter) << c.flags << " " << c.function;
        EXPECT_EQ(client.ps.velocity[0] > 0.0f, c.pushed) << c.flags << " " << c.function;
        const bool notified = !s_events.empty() && s_events[0].kind == GDE_NOTIFY_DAMAGE;
        EXPECT_EQ(notified, c.notified) << c.flags << " " << c.function;
        EXPECT_EQ(client.ps.pm_type >= PM_DEAD, c.dead) << c.flags << " " << c.function;
        if (c.notified)
        {
            EXPECT_EQ(client.ps.stats[0], g_entities[0].health) << c.flags << " " << c.function;
        }
        g_entities[0].flags = 0;
    }
}

// The push of a 50-point hit by stance (prone decides over crouched) and on
// a turret or vehicle none; a running move timer is left as it is.
TEST_F(PlayerDamageMethods, KnockbackByStanceMountAndMoveTimer)
{
    Dvar_AssignTextByName("g_knockback", "1000", DVAR_SOURCE_INTERNAL);
    const struct
    {
        int pmFlags;
        int eFlags;
        int pmTime;
        float push;   // 1000 x (50 x scale, truncated) / 250
        int pmTimeAfter;
    } cases[] = {
        {0x0, 0, 0, 60.0f, 50},  {0x2, 0, 0, 28.0f, 50},    {0x1, 0, 0, 4.0f, 50},   {0x3, 0, 0, 4.0f, 50},
        {0x0, 0x100, 0, 0.0f, 0}, {0x0, 0x200, 0, 0.0f, 0}, {0x0, 0, 300, 60.0f, 300},
    };
    GameClient &client = g_clients[0];
    for (const auto &c : cases)
    {
        g_entities[0].health = 100;
        client.ps.pm_flags = c.pmFlags;
        client.ps.eFlags = c.eFlags;
        client.ps.pm_time = c.pmTime;
        client.ps.velocity[0] = 0.0f;
        Run("hit50");
        EXPECT_EQ(error, "");
        EXPECT_FLOAT_EQ(client.ps.velocity[0], c.push) << c.pmFlags << " " << c.eFlags << " " << c.pmTime;
        EXPECT_EQ(client.ps.pm_time, c.pmTimeAfter) << c.pmFlags << " " << c.eFlags << " " << c.pmTime;
        EXPECT_EQ((client.ps.pm_flags & 0x100) != 0, c.pmTime == 0 && c.push > 0.0f)
            << c.pmFlags << " " << c.eFlags << " " << c.pmTime;
    }
}

// Anything that is not an entity is the world; the hit location is matched
// exactly, so "HEAD" is no head; a zero direction pushes nobody.
TEST_F(PlayerDamageMethods, OddAttackersLocationsAndDirections)
{
    Run("hitbynumbers");
    EXPECT_EQ(error, "");
    ASSERT_FALSE(s_events.empty());
    EXPECT_EQ(s_events[0].attacker, ENTITYNUM_WORLD);
    EXPECT_EQ(s_events[0].inflictor, ENTITYNUM_WORLD);
    EXPECT_EQ(s_events[0].hitLocation, HITLOC_NONE);
    EXPECT_EQ(g_clients[0].ps.velocity[0], 0.0f);
    EXPECT_EQ(g_clients[0].ps.velocity[1], 0.0f);
    EXPECT_EQ(g_clients[0].ps.velocity[2], 0.0f);
    EXPECT_EQ(g_clients[0].damageFromWorld, 0);
    const std::vector<gentity *> impacts = EventEntities(EV_BULLET_HIT);
    ASSERT_EQ(impacts.size(), 1u);
    EXPECT_EQ(impacts[0]->state.otherEntityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(impacts[0]->state.un1.value, 0);
}

TEST_F(PlayerDamageMethods, SuicideOfTheDeadAndANonFiniteSpawn)
{
    Run("die");
    ASSERT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
    const size_t killed = std::count_if(s_events.begin(), s_events.end(),
                                        [](const GameDamageEvent &e) { return e.kind == GDE_PLAYER_KILLED; });
    EXPECT_EQ(killed, 1u);
    // A second suicide of the dead kills nobody again.
    Run("die");
    EXPECT_EQ(error, "");
    EXPECT_EQ(std::count_if(s_events.begin(), s_events.end(),
                            [](const GameDamageEvent &e) { return e.kind == GDE_PLAYER_KILLED; }),
              1);
    Run("respawnnan");
    EXPECT_EQ(error, "non-finite vector");
    EXPECT_EQ(g_clients[0].ps.pm_type, PM_DEAD);
}

// The body starts where the player is, as the player is: bounds, animations,
// angles and every flag but the teleport toggle, which stays the body's own.
TEST_F(PlayerDamageMethods, CloneTakesThePlayersPlaceBoundsAnimationsAndFlags)
{
    GameHarness_Frame(&harness, 250);
    PlayerState &ps = g_clients[0].ps;
    gentity *player = &g_entities[0];
    ps.origin[0] = 40.0f;
    ps.origin[1] = -20.0f;
    ps.origin[2] = 8.0f;
    ps.velocity[2] = 30.0f;
    ps.legsAnim = 5;
    ps.torsoAnim = 9;
    ps.eFlags = 0x400000 | 0x2;
    player->currentAngles[1] = 135.0f;
    const std::string out = Run("clone");
    ASSERT_EQ(error, "");
    gentity *body = &g_entities[std::stoi(out)];
    const int toggle = body->state.lerp.eFlags & 0x2;
    // A first body from the queue carries the toggle, never the player's.
    EXPECT_EQ(body->state.lerp.eFlags, 0x400000 | 0x20000 | 0x80000 | toggle);
    const Trajectory &pos = body->state.lerp.pos;
    EXPECT_EQ(pos.trTime, level.time);
    EXPECT_EQ(pos.trBase[0], 40.0f);
    EXPECT_EQ(pos.trBase[1], -20.0f);
    EXPECT_EQ(pos.trBase[2], 8.0f);
    EXPECT_EQ(pos.trDelta[2], 30.0f);
    EXPECT_EQ(body->currentOrigin[0], 40.0f);
    EXPECT_EQ(body->state.lerp.apos.trType, TR_STATIONARY);
    EXPECT_EQ(body->state.lerp.apos.trBase[1], 135.0f);
    EXPECT_EQ(body->currentAngles[1], 135.0f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(body->mins[i], player->mins[i]);
        EXPECT_EQ(body->maxs[i], player->maxs[i]);
    }
    EXPECT_EQ(body->state.legsAnim, 5);
    EXPECT_EQ(body->state.torsoAnim, 9);
    EXPECT_EQ(body->state.groundEntityNum, ENTITYNUM_NONE);
    EXPECT_EQ(body->svFlags, 2);
    EXPECT_EQ(body->handler, ENT_HANDLER_PLAYER_CLONE);
    EXPECT_EQ(body->nextThink, level.time + 1500);
    EXPECT_TRUE(body->linked);
    const CorpseRecord *record = G_CorpseRecordOf(body);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->cloneTime, level.time);
}

// Bodies come from a queue of eight: the ninth clone takes the oldest body
// back, and every body in use keeps a record of its own.
TEST_F(PlayerDamageMethods, TheNinthCloneTakesTheOldestBodyBack)
{
    std::vector<int> bodies;
    for (int i = 0; i < 9; ++i)
    {
        bodies.push_back(std::stoi(Run("clone")));
        ASSERT_EQ(error, "") << i;
    }
    EXPECT_EQ(bodies[8], bodies[0]);
    std::vector<int> recorded;
    for (int i = 1; i < 9; ++i)
    {
        const gentity *body = &g_entities[bodies[i]];
        EXPECT_TRUE(body->inUse) << i;
        const CorpseRecord *record = G_CorpseRecordOf(body);
        ASSERT_NE(record, nullptr) << i;
        recorded.push_back(static_cast<int>(record - g_corpseRecords));
    }
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(std::unique(recorded.begin(), recorded.end()), recorded.end());
}

TEST_F(PlayerDamageMethods, ACloneOfAnyDurationRestsInTime)
{
    GameHarness_Frame(&harness, 1000);
    gentity *longest = &g_entities[std::stoi(Run("clonelongest"))];
    ASSERT_EQ(error, "");
    EXPECT_EQ(longest->nextThink, INT32_MAX);
    gentity *past = &g_entities[std::stoi(Run("clonepast"))];
    ASSERT_EQ(error, "");
    GameHarness_Frame(&harness);
    EXPECT_EQ(past->contents, 0x4000000);
    EXPECT_EQ(longest->contents, 0x4004000);
}
} // namespace
