// Bullet paths through many surfaces: the trace limit of a bullet without
// penetration, the penetration limit, the penetration perk, which impact
// events a penetrating bullet leaves, the seeded paths of single bullets and
// pellets, and the melee swing's second pass between its rays.
#include "tests/server_game/g_fire_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class GameBulletPath : public GameFireTest
{
protected:
    // Thin walls across a lane at y, the first at x0, one every step units.
    static void AddWalls(std::vector<FireTestBox> &boxes, int count, float y, float x0, float step, float thickness,
                         int material)
    {
        for (int k = 0; k < count; ++k)
        {
            const float x = x0 + step * static_cast<float>(k);
            boxes.push_back({{x, y - 32, 0}, {x + thickness, y + 32, 128}, material});
        }
    }
    // The impact events inside the lane at y.
    static int EventsInLane(float y)
    {
        int count = 0;
        for (gentity *event : Events(EV_BULLET_HIT))
            count += std::fabs(event->currentOrigin[1] - y) < 32.0f;
        return count;
    }
    static void ClearShots()
    {
        g_fireTestDamage.clear();
        for (gentity *event : Events(EV_BULLET_HIT))
            G_ReleaseEntity(event);
    }
    void FireAlongLane(int weapon, float y, gentity *attacker = nullptr)
    {
        const WeaponFireContext context = Context(weapon, -480, y, 40);
        gentity *by = attacker ? attacker : &g_entities[ENTITYNUM_WORLD];
        G_BulletFire(by, 0.0f, &context, attacker, level.time);
    }
};

// A bullet without penetration passes glass, but traces at most 12 times:
// eleven panes and the target behind them, or twelve panes and no more.
TEST_F(GameBulletPath, ABulletWithoutPenetrationStopsAfterTwelveTraces)
{
    struct Case
    {
        int panes;
        int damage;
        int events;
    };
    const Case cases[] = {{11, 20, 12}, {12, 0, 12}};
    std::vector<FireTestBox> boxes;
    for (int i = 0; i < 2; ++i)
        AddWalls(boxes, cases[i].panes, -200.0f + 400.0f * static_cast<float>(i), -440, 30, 2, MAT_GLASS);
    Start(boxes);
    for (int i = 0; i < 2; ++i)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.panes);
        const float y = -200.0f + 400.0f * static_cast<float>(i);
        ClearShots();
        gentity *target = Target(0, y);
        FireAlongLane(pistol, y);
        EXPECT_EQ(Damaged(target), c.damage);
        EXPECT_EQ(EventsInLane(y), c.events);
        G_ReleaseEntity(target);
    }
}

// A penetrating bullet goes through at most five surfaces after the first it
// hits: behind five thin wooden walls the target is reached, behind six not.
TEST_F(GameBulletPath, PenetrationEndsAfterFivePassages)
{
    struct Case
    {
        int walls;
        bool reached;
    };
    const Case cases[] = {{5, true}, {6, false}};
    std::vector<FireTestBox> boxes;
    for (int i = 0; i < 2; ++i)
        AddWalls(boxes, cases[i].walls, -200.0f + 400.0f * static_cast<float>(i), -400, 50, 1, MAT_WOOD);
    Start(boxes);
    for (int i = 0; i < 2; ++i)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.walls);
        const float y = -200.0f + 400.0f * static_cast<float>(i);
        ClearShots();
        gentity *target = Target(0, y);
        FireAlongLane(rifle, y);
        if (c.reached)
        {
            // Each unit-thin wall costs a sixteenth of the multiplier, a
            // little more with the trace's surface epsilon on both faces.
            EXPECT_GE(Damaged(target), 28);
            EXPECT_LE(Damaged(target), 34);
        }
        else
        {
            EXPECT_EQ(Damaged(target), 0);
        }
        G_ReleaseEntity(target);
    }
}

// The perk multiplies the depth of the entry and of the exit surface: a wall
// of 24 units of wood (depth 16) stops the bullet of a player without it and
// costs the one with it (depth 32) three quarters of the damage.
TEST_F(GameBulletPath, ThePenetrationPerkMultipliesTheDepth)
{
    Start({{{-200, -64, 0}, {-176, 64, 128}, MAT_WOOD}});
    gentity *shooter = Player(0, -480, 200, 0);
    G_UnlinkEntity(shooter); // out of the lane, but firing along it
    gentity *target = Target(0, 0);
    struct Case
    {
        bool perk;
        const char *multiplier;
        int damage;
    };
    const Case cases[] = {{false, "2", 0}, {true, "2", 12}, {true, "4", 31}, {true, "0", 0}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.multiplier);
        ClearShots();
        SetDvar("perk_bulletPenetrationMultiplier", c.multiplier);
        shooter->client->ps.perks = c.perk ? 1 << PERK_BULLETPENETRATION : 0;
        FireAlongLane(rifle, 0, shooter);
        EXPECT_NEAR(Damaged(target), c.damage, 1);
    }
}

// Which impact events a penetrating bullet leaves behind a wall: an exit hole
// and the next hit's impact only when the next hit lies farther from the
// exit than the effects distance, and neither when the next hit is the sky.
TEST_F(GameBulletPath, ExitHolesAndNextImpactsNeedDistanceAndNoSky)
{
    struct Case
    {
        const char *what;
        const char *minFx;
        bool sky;         // a sky brush behind the wall in place of the target
        float targetX;    // the target's centre; its face is 16 nearer
        int events;       // in the lane
        int exitHoles;
    };
    const Case cases[] = {
        {"target 20 behind the wall", "30", false, -156, 1, 0},
        {"target 20 behind, effects from 10", "10", false, -156, 3, 1},
        {"target 100 behind", "30", false, -76, 3, 1},
        {"sky 100 behind", "30", true, 0, 1, 0},
    };
    const int count = static_cast<int>(std::size(cases));
    std::vector<FireTestBox> boxes;
    for (int i = 0; i < count; ++i)
    {
        const float y = -400.0f + 200.0f * static_cast<float>(i);
        boxes.push_back({{-200, y - 32, 0}, {-192, y + 32, 128}, MAT_WOOD});
        if (cases[i].sky)
            boxes.push_back({{-92, y - 32, 0}, {-80, y + 32, 128}, MAT_SKY});
    }
    Start(boxes);
    const float forward[3] = {1, 0, 0};
    const float backward[3] = {-1, 0, 0};
    for (int i = 0; i < count; ++i)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const float y = -400.0f + 200.0f * static_cast<float>(i);
        ClearShots();
        SetDvar("bullet_penetrationMinFxDist", c.minFx);
        gentity *target = c.sky ? nullptr : Target(c.targetX, y);
        FireAlongLane(rifle, y);
        if (target)
        {
            EXPECT_NEAR(Damaged(target), 25, 1); // the event choice never costs damage
            G_ReleaseEntity(target);
        }
        int exitHoles = 0;
        for (gentity *event : Events(EV_BULLET_HIT))
            if (std::fabs(event->currentOrigin[1] - y) < 32.0f && (event->state.un1.value & 4))
            {
                ++exitHoles;
                EXPECT_NEAR(event->currentOrigin[0], -192, 1.5f); // on the wall's far face
                // The hole faces along the bullet, and is in the wood.
                EXPECT_EQ(event->state.eventParm, Vec3_NearestDirIndex(forward));
                EXPECT_EQ(event->state.surfType, 21);
            }
            else if (std::fabs(event->currentOrigin[1] - y) < 32.0f && std::fabs(event->currentOrigin[0] + 200) < 1.5f)
            {
                // The entry faces back at the shooter.
                EXPECT_EQ(event->state.eventParm, Vec3_NearestDirIndex(backward));
                EXPECT_EQ(event->state.surfType, 21);
            }
        EXPECT_EQ(EventsInLane(y), c.events);
        EXPECT_EQ(exitHoles, c.exitHoles);
    }
}

// A single bullet follows the point of its shot time, pellet i that of the
// shot time + i: the impacts on a wall lie where those points lead.
TEST_F(GameBulletPath, BulletsFollowTheirSeededPoints)
{
    Start({{{0, -400, 0}, {16, 400, 256}, MAT_STEEL}});
    SetDvar("bullet_penetrationEnabled", "0");
    const float spread = 10.0f;
    struct Case
    {
        int weapon;
        int shots;
        float range;
    };
    const Case cases[] = {{pistol, 1, 8192}, {shotgun, 8, 500}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.shots);
        ClearShots();
        const WeaponFireContext context = Context(c.weapon, -400, 0, 128);
        const int shotTime = level.time - 7;
        G_BulletFire(&g_entities[ENTITYNUM_WORLD], spread, &context, nullptr, shotTime);
        std::vector<gentity *> events = Events(EV_BULLET_HIT);
        ASSERT_EQ(static_cast<int>(events.size()), c.shots);
        for (int i = 0; i < c.shots; ++i)
        {
            float dir[3];
            float end[3];
            G_BulletEndPosition(dir, end, shotTime + i, spread, &context, c.range);
            // Where that line meets the wall's face at x 0.
            const float t = (0.0f - context.origin[0]) / dir[0];
            float expected[3];
            Vec3_MultiplyAdd(context.origin, t, dir, expected);
            bool found = false;
            for (gentity *event : events)
                found |= Vec3_PointDistance(event->currentOrigin, expected) < 1.5f;
            EXPECT_TRUE(found) << "bullet " << i;
        }
    }
}

// Between the ends of its upper and its lower rays the swing traces a second
// pass: a thin post the five rays all pass is still hit there.
TEST_F(GameBulletPath, AMeleeSwingHitsBetweenTheEndsOfItsRays)
{
    Start({});
    gentity *attacker = Player(0, -100, 0, 0);
    attacker->state.weapon = rifle;
    WeaponFireContext context;
    context.weapon = BG_GetWeaponDef(rifle);
    G_GetPlayerViewOrigin(&attacker->client->ps, context.origin);
    Angles_ToVectors(attacker->client->ps.viewangles, context.forward, context.right, context.up);
    // A post half a unit either side of the rays' ends, 3 to 5 units to the
    // right of the centre ray: the diagonal rays pass it 10 units out.
    gentity *post = Target(0, 0);
    G_UnlinkEntity(post);
    const float at[3] = {context.origin[0] + 64.0f, context.origin[1], 0.0f};
    G_SetEntityOrigin(post, at);
    Vec3_Set(post->mins, -0.5f, -5, 0);
    Vec3_Set(post->maxs, 0.5f, -3, 128);
    G_LinkEntity(post);
    EXPECT_EQ(G_MeleeHitEntity(attacker, &context, 64, 10, 10), post);
    EXPECT_GE(Damaged(post), context.weapon->meleeDamage);
    EXPECT_LE(Damaged(post), context.weapon->meleeDamage + 4);
    // Without width or height there is no second pass.
    g_fireTestDamage.clear();
    EXPECT_EQ(G_MeleeHitEntity(attacker, &context, 64, 0, 0), nullptr);
    EXPECT_TRUE(g_fireTestDamage.empty());
}

// The melee events: a hit on a player names him and carries the attacker's
// weapon and model, its parameter marks a player's knife; the attacker, when
// a player, gets the blood event.
TEST_F(GameBulletPath, MeleeEventsNameTheVictimAndMarkAPlayersKnife)
{
    Start({});
    gentity *player = Player(0, -400, 200, 0);
    player->state.weapon = rifle;
    player->state.weaponModel = 2;
    gentity *turret = Target(-400, -200);
    turret->state.weapon = rifle;
    turret->state.weaponModel = 2;
    Player(1, -30, 0, 0);
    WeaponDef *def = BG_GetWeaponDef(rifle);
    // Only whether the weapon has a knife model counts here; the model is
    // never read.
    static int knifeStandIn;
    XModel *model = reinterpret_cast<XModel *>(&knifeStandIn);
    struct Case
    {
        bool knife;
        bool byPlayer;
        int parm;
    };
    const Case cases[] = {{false, true, 0}, {true, true, 1}, {true, false, 0}};
    WeaponFireContext context = Context(rifle, -60, 0, 40);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.knife << c.byPlayer);
        def->knifeModel = c.knife ? model : nullptr;
        gentity *attacker = c.byPlayer ? player : turret;
        const int sequence = player->client->ps.eventSequence;
        g_fireTestDamage.clear();
        EXPECT_EQ(G_MeleeHitEntity(attacker, &context, 64, 10, 10), &g_entities[1]);
        const std::vector<gentity *> events = Events(EV_MELEE_HIT);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]->state.eventParm, c.parm);
        EXPECT_EQ(events[0]->state.otherEntityNum, 1);
        EXPECT_EQ(events[0]->state.weapon, rifle);
        EXPECT_EQ(events[0]->state.weaponModel, 2);
        EXPECT_EQ(player->client->ps.eventSequence != sequence, c.byPlayer); // the blood event
        EXPECT_EQ(g_fireTestDamage.size(), 1u);
        G_ReleaseEntity(events[0]);
    }
    def->knifeModel = nullptr;
}

// A swing's ray or segment that meets a "noimpact" surface counts for
// nothing: no hit and no event, where a plain wall gives the world's miss.
TEST_F(GameBulletPath, MeleeIgnoresNoImpactSurfaces)
{
    Start({{{-70, -264, 0}, {-60, -136, 128}, MAT_NOIMPACT}, {{-70, 136, 0}, {-60, 264, 128}, MAT_WOOD}});
    gentity *attacker = Player(0, -400, 0, 0);
    attacker->state.weapon = rifle;
    struct Case
    {
        float y;
        int misses;
    };
    const Case cases[] = {{-200, 0}, {200, 1}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.y);
        const WeaponFireContext context = Context(rifle, -100, c.y, 60);
        EXPECT_EQ(G_MeleeHitEntity(attacker, &context, 64, 10, 10), nullptr);
        const std::vector<gentity *> misses = Events(EV_MELEE_MISS);
        ASSERT_EQ(static_cast<int>(misses.size()), c.misses);
        for (gentity *event : misses)
        {
            EXPECT_EQ(event->state.otherEntityNum, ENTITYNUM_WORLD);
            G_ReleaseEntity(event);
        }
    }
}

// Each trace of a bullet fires the damage triggers on its own segment, with
// the damage it deals there: one before a wooden wall takes the full damage,
// one behind it what is left after the wall, and neither twice.
TEST_F(GameBulletPath, EachSegmentFiresItsDamageTriggersWithItsDamage)
{
    inlineModels = {{{-300, -32, 0}, {-280, 32, 128}, 0}, {{-150, -32, 0}, {-130, 32, 128}, 0}};
    for (const char *model : {"*1", "*2"})
        entityText += std::string("{\n\"classname\" \"trigger_damage\"\n\"model\" \"") + model +
                      "\"\n\"accumulate\" \"100000\"\n}\n";
    Start({{{-200, -64, 0}, {-192, 64, 128}, MAT_WOOD}});
    std::vector<gentity *> triggers;
    for (int i = 0; i < level.num_entities; ++i)
        if (g_entities[i].inUse && g_entities[i].classname &&
            !strcmp(Scr_StringText(g_entities[i].classname), "trigger_damage"))
            triggers.push_back(&g_entities[i]);
    ASSERT_EQ(triggers.size(), 2u);
    std::sort(triggers.begin(), triggers.end(),
              [](const gentity *a, const gentity *b) { return a->absmin[0] < b->absmin[0]; });
    const int before[2] = {triggers[0]->health, triggers[1]->health};
    gentity *target = Target(0, 0);
    FireAlongLane(rifle, 0);
    const int dealt = Damaged(target);
    EXPECT_NEAR(dealt, 25, 1);
    EXPECT_EQ(before[0] - triggers[0]->health, 50);
    EXPECT_EQ(before[1] - triggers[1]->health, dealt);
}

// Where the table lets bullets through flesh, a player is a surface like
// any other: he takes the full hit, and the target behind him what is left
// after his thickness; without the depth for it the bullet stops in him.
TEST_F(GameBulletPath, BulletsGoThroughPlayersAsTheTableAllowsFlesh)
{
    Start({});
    gentity *player = Player(1, -200, 0, 0);
    const float width = player->maxs[0] - player->mins[0];
    gentity *target = Target(0, 0);
    struct Case
    {
        const char *flesh;
        float depth;
    };
    const Case cases[] = {{"0", 0}, {"10", 10}, {"60", 60}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.flesh);
        ClearShots();
        BG_ParsePenetrationTable((std::string("\\medium_wood\\16\\medium_flesh\\") + c.flesh).c_str());
        FireAlongLane(rifle, 0);
        EXPECT_EQ(Damaged(player), 50);
        const float left = c.depth > 0 ? 1.0f - width / c.depth : 0.0f;
        EXPECT_NEAR(Damaged(target), left > 0 ? 50 * left : 0, 1.5f);
    }
}

// The shooter is skipped only until the bullet passes something: a bullet
// through glass that then meets its own turret neither damages it nor marks
// it, and goes on to the target.
TEST_F(GameBulletPath, ABulletMeetingItsShooterPassesOn)
{
    Start({{{-300, -64, 0}, {-298, 64, 128}, MAT_GLASS}});
    SetDvar("bullet_penetrationEnabled", "0");
    gentity *turret = Target(-250, 0);
    gentity *target = Target(0, 0);
    const WeaponFireContext context = Context(pistol, -400, 0, 40);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, turret, level.time);
    EXPECT_EQ(Damaged(turret), 0);
    EXPECT_EQ(Damaged(target), 20);
    const std::vector<gentity *> events = Events(EV_BULLET_HIT);
    EXPECT_EQ(events.size(), 2u); // the pane and the target
    for (gentity *event : events)
    {
        EXPECT_GT(std::fabs(event->currentOrigin[0] + 266), 4.0f); // none on the turret's face
        EXPECT_EQ(event->state.otherEntityNum, G_EntityNumber(turret));
    }
}
} // namespace
