// Bullet fire: seeded spread, range-scaled damage, glass and players passed
// through, penetration by the table, impact events with their flags, and the
// anti-lag rewind and restore.
#include "tests/server_game/g_fire_fixture.h"

#include "client/client.h"
#include "server_game/g_taglink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// SetUp sets this to null before each test, so a target named by one test is not moved in the
// next. While it is null it matches no entity.
gentity *s_moveOnDamage;

// Player damage counts in full; the player s_moveOnDamage names is then
// teleported away, as a damage script may do.
void ApplyPlayerDamage(const GameDamageEvent *event)
{
    gentity *target = &g_entities[event->entity];
    if (event->kind != GDE_PLAYER_DAMAGE)
        return;
    target->health -= event->damage;
    if (s_moveOnDamage == target)
    {
        const float away[3] = {-300, 300, 0};
        // The player is unlinked before his origin changes and linked afterwards, so the world's
        // bookkeeping follows him to the new place. When this runs inside a rewound shot, the
        // restore that comes later finds him there.
        G_UnlinkEntity(target);
        G_SetEntityOrigin(target, away);
        G_LinkEntity(target);
    }
}

class GameBullet : public GameFireTest
{
protected:
    void SetUp() override
    {
        GameFireTest::SetUp();
        s_moveOnDamage = nullptr;
        // This default takes the damage off the target's health. Tests that need another damage
        // script put their own function here after SetUp has run.
        g_fireTestOnDamage = ApplyPlayerDamage;
    }
    // Starts the room with the one-sided floor and fires a rifle straight
    // down through it onto a box 24 units under it; the box.
    gentity *FireDownOntoABoxUnderTheFloor()
    {
        // Set before Start, which puts the one-sided floor into the room it sets up.
        woodTerrain = true;
        Start({});
        gentity *target = Target(0, 0);
        // The bounds used by traces are worked out when an entity is linked, so the new height
        // takes effect only through an unlink, the change and a new link.
        G_UnlinkEntity(target);
        target->maxs[2] = 40;
        G_LinkEntity(target);
        WeaponFireContext context = Context(rifle, 0, 0, 200);
        // Forward and up are turned together. With the shot going down, an up along z would be
        // parallel to it, and the two would no longer give a sideways plane for the spread.
        Vec3_Set(context.forward, 0, 0, -1);
        Vec3_Set(context.up, 1, 0, 0);
        G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
        return target;
    }
    // Gives the flags of the first recorded damage event for the entity, or -1 when it was not
    // damaged, which keeps a miss apart from a hit with flags 0. Later events are not looked at,
    // so a test that fires several times clears g_fireTestDamage in between.
    static int FlagsOf(const gentity *entity)
    {
        for (const GameDamageEvent &event : g_fireTestDamage)
            if (event.entity == G_EntityNumber(entity))
                return event.flags;
        return -1;
    }
};

TEST_F(GameBullet, SpreadIsSeededByShotTimeAndStaysInTheCone)
{
    Start({});
    const WeaponFireContext context = Context(rifle, 0, 0, 40);
    float dir[3];
    float end[3];
    G_BulletEndPosition(dir, end, 1234, 0.0f, &context, 8192);
    EXPECT_FLOAT_EQ(end[0], 8192.0f); // spread 0: straight along forward
    EXPECT_FLOAT_EQ(end[1], 0.0f);
    EXPECT_FLOAT_EQ(end[2], 40.0f);
    EXPECT_FLOAT_EQ(dir[0], 1.0f);

    float again[3];
    float other[3];
    // The direction may be null when only the end point is wanted. The same seed must give the
    // same end point on each call, and the neighbouring seed 778 a different one.
    G_BulletEndPosition(nullptr, end, 777, 5.0f, &context, 1000);
    G_BulletEndPosition(nullptr, again, 777, 5.0f, &context, 1000);
    G_BulletEndPosition(nullptr, other, 778, 5.0f, &context, 1000);
    EXPECT_TRUE(Vec3_Equal(end, again));
    EXPECT_FALSE(Vec3_Equal(end, other));
    // The spread is the angle in degrees from the axis to the edge of the cone. For 5 degrees at
    // 1000 units this is tan(5) x 1000, about 87.5 units sideways. The small factor in the check
    // below allows for float rounding at the edge.
    const float maxOffset = std::tan(5.0f * 3.14159265f / 180.0f) * 1000.0f;
    for (int seed = 0; seed < 64; ++seed)
    {
        G_BulletEndPosition(nullptr, end, seed, 5.0f, &context, 1000);
        // The offset is added across the shot and does not rotate it, so the forward distance
        // stays exactly 1000 whatever the seed.
        EXPECT_FLOAT_EQ(end[0], 1000.0f);
        EXPECT_LE(std::hypot(end[1], end[2] - 40.0f), maxOffset * 1.0001f);
    }
}

TEST_F(GameBullet, DamageFallsOffBetweenTheRanges)
{
    Start({});
    const WeaponDef *def = BG_GetWeaponDef(rifle);
    struct Case
    {
        float distance;
        float multiplier;
        int damage;
    };
    // The rifle does 50 up to 1000 units and 30 from 2000 on, with a straight line between: at
    // 1500 half of the 20 points are lost, which gives 40. The multiplier scales the result, so 50
    // x 0.5 gives 25.
    const Case cases[] = {
        {500, 1.0f, 50},  {1000, 1.0f, 50}, {1500, 1.0f, 40},
        {2000, 1.0f, 30}, {5000, 1.0f, 30}, {500, 0.5f, 25},
    };
    for (const Case &c : cases)
    {
        BulletPath path = {};
        path.damageMultiplier = c.multiplier;
        // Path and hit are zeroed, so the shot starts at the origin and the x of the hit position
        // alone is the distance.
        BulletHitRecord hit = {};
        hit.hitPosition[0] = c.distance;
        EXPECT_EQ(G_BulletDamageAtRange(def, &path, &hit), c.damage) << c.distance;
    }
    BulletPath path = {};
    path.damageMultiplier = 1.0f;
    BulletHitRecord hit = {};
    hit.hitPosition[0] = 5000;
    EXPECT_EQ(G_BulletDamageAtRange(BG_GetWeaponDef(pistol), &path, &hit), 20); // damage == minDamage

    // A weapon file's huge damage stays huge, whole or part way between the ranges.
    WeaponDef huge = *def;
    // The values go into a copy, so the rifle's own definition is unchanged. INT32_MAX has no
    // exact float form and rounds up to 2147483648, one more than an int holds, so a plain trip
    // through float would leave the int range.
    huge.damage = INT32_MAX;
    huge.minDamage = INT32_MAX - 100;
    hit.hitPosition[0] = 500;
    EXPECT_EQ(G_BulletDamageAtRange(&huge, &path, &hit), INT32_MAX);
    // One unit into the fall-off, about a tenth of a point is lost. Rounding may land on either
    // side of that, so only the lower bound is checked; a result that wrapped to a negative number
    // would fail it.
    hit.hitPosition[0] = 1001;
    EXPECT_GE(G_BulletDamageAtRange(&huge, &path, &hit), INT32_MAX - 100);
}

TEST_F(GameBullet, SimpleFireGoesThroughGlassAndLeavesImpactEvents)
{
    Start({{{-100, -64, 0}, {-98, 64, 128}, MAT_GLASS}});
    // With penetration off, the pane can only be passed by the rule for glass. The target behind
    // it still takes the pistol's full 20, so the glass costs no damage.
    SetDvar("bullet_penetrationEnabled", "0");
    gentity *target = Target(0, 0);
    const WeaponFireContext context = Context(pistol, -400, 0, 40);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
    EXPECT_EQ(Damaged(target), 20);
    const std::vector<gentity *> events = Events(EV_BULLET_HIT);
    ASSERT_EQ(events.size(), 2u); // the pane and the target
    bool glass = false;
    for (gentity *event : events)
    {
        // The order of the two events is not relied on: one of them has to carry the surface type
        // of the glass, while weapon and attacker are checked on both.
        glass |= event->state.surfType == 9;
        EXPECT_EQ(event->state.weapon, pistol);
        EXPECT_EQ(event->state.otherEntityNum, ENTITYNUM_WORLD);
    }
    EXPECT_TRUE(glass);

    // The clients draw their own impacts.
    for (gentity *event : events)
        G_ReleaseEntity(event);
    // The first shot's events were released above, so any event found after the second shot would
    // be its own.
    SetDvar("sv_clientSideBullets", "1");
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
    EXPECT_TRUE(Events(EV_BULLET_HIT).empty());
    // The server still deals the damage. The damage list was not cleared, so the second 20 adds to
    // the first.
    EXPECT_EQ(Damaged(target), 40);
}

TEST_F(GameBullet, TheSkyGetsNoImpactEvent)
{
    Start({{{-100, -64, 0}, {-90, 64, 128}, MAT_SKY}});
    const WeaponFireContext context = Context(pistol, -400, 0, 40);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
    EXPECT_TRUE(Events(EV_BULLET_HIT).empty());
    // The sky slab ends at y 64, so a shot at y 100 passes beside it. The one event it leaves
    // shows that the same weapon does mark an ordinary wall in this room.
    const WeaponFireContext beside = Context(pistol, -400, 100, 40);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &beside, nullptr, level.time);
    EXPECT_EQ(Events(EV_BULLET_HIT).size(), 1u); // the room's wall
}

TEST_F(GameBullet, RifleBulletsPassPlayersAtHalfUnlessATeammateStopsThem)
{
    Start({});
    SetDvar("bullet_penetrationEnabled", "0");
    gentity *shooter = Player(0, -400, 0, 0, TEAM_AXIS);
    gentity *first = Player(1, -100, 0, 0, TEAM_ALLIES);
    gentity *second = Player(2, 100, 0, 0, TEAM_ALLIES);
    const WeaponFireContext context = Context(rifle, -380, 0, 40);
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time);
    EXPECT_EQ(Damaged(first), 50);
    // Each player passed halves what is left: 50 for the first, 25 for the second.
    EXPECT_EQ(Damaged(second), 25);
    EXPECT_EQ(Events(EV_BULLET_HIT).size(), 1u); // the far wall: players get no impact event

    g_fireTestDamage.clear();
    first->client->sess.cs.team = TEAM_AXIS;
    // The first player is now on the shooter's side with friendly fire off. His damage event still
    // comes with the full 50, but the bullet ends in him and the second player gets nothing.
    SetDvar("scr_friendlyfire", "0");
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time);
    EXPECT_EQ(Damaged(first), 50);
    EXPECT_EQ(Damaged(second), 0);

    // A pistol bullet stops in the first player.
    g_fireTestDamage.clear();
    const WeaponFireContext pistolShot = Context(pistol, -380, 0, 40);
    // Back on the other side, so it is the pistol and not the teammate rule that stops the bullet
    // here.
    first->client->sess.cs.team = TEAM_ALLIES;
    G_BulletFire(shooter, 0.0f, &pistolShot, shooter, level.time);
    EXPECT_EQ(Damaged(first), 20);
    EXPECT_EQ(Damaged(second), 0);
}

TEST_F(GameBullet, ASpreadWeaponFiresItsPelletsOnlyToItsRange)
{
    Start({});
    // Seen from the muzzle at x -400, this target is 150 units away and the other 700, one well
    // inside the reach of 500 and one well outside.
    gentity *near = Target(-250, 0);
    gentity *far = Target(300, 0);
    const WeaponFireContext context = Context(shotgun, -400, 0, 40);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
    // The spread passed in is 0, so the pellets fly along one line and all of them meet the near
    // target.
    EXPECT_EQ(Damaged(near), 8 * 10); // 8 pellets at full damage
    // Beyond the 500-unit reach nothing arrives.
    g_fireTestDamage.clear();
    // The near target is taken away so that it cannot be what keeps the pellets from the far one.
    G_ReleaseEntity(near);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
    EXPECT_EQ(Damaged(far), 0);
}

TEST_F(GameBullet, PenetrationCostsThicknessOverDepth)
{
    // One lane per wall, each with a target behind it.
    struct Case
    {
        const char *what;
        float thickness;
        int material;
        int damage; // to the target behind the wall
    };
    // What is left is damage x (1 - thickness / depth). Eight units of wood leave 50 x (1 - 8 /
    // 16) = 25, and 24 units cost more than the whole bullet. The shots are shorter than 1000
    // units, so range takes nothing off.
    const Case cases[] = {
        {"8 units of wood, depth 16: half the damage", 8, MAT_WOOD, 25},
        {"24 units of wood: used up", 24, MAT_WOOD, 0},
        {"steel that stops bullets", 2, MAT_STEEL, 0},
        {"bark, which the table gives no depth", 2, 0, 0},
    };
    std::vector<FireTestBox> walls;
    for (int i = 0; i < 4; ++i)
    {
        // The lanes lie at y -300, -100, 100 and 300. A wall is 128 wide, which leaves gaps of 72
        // between neighbours, so a shot along the middle of a lane meets only its own wall.
        const float y = -300.0f + 200.0f * static_cast<float>(i);
        walls.push_back({{-200, y - 64, 0}, {-200 + cases[i].thickness, y + 64, 128}, cases[i].material});
    }
    Start(walls);
    for (int i = 0; i < 4; ++i)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const float y = -300.0f + 200.0f * static_cast<float>(i);
        // Cleared at the head of the loop because the cases without damage leave early, with their
        // entry marks still in the world.
        for (gentity *event : Events(EV_BULLET_HIT))
            G_ReleaseEntity(event);
        g_fireTestDamage.clear();
        gentity *target = Target(0, y);
        const WeaponFireContext context = Context(rifle, -400, y, 40);
        G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
        // The trace's surface epsilon makes the wall a little thicker.
        EXPECT_NEAR(Damaged(target), c.damage, 1);
        // A bullet that was used up or stopped has no damage event to read flags from, and leaves
        // no exit hole to count.
        if (c.damage == 0)
            continue;
        EXPECT_EQ(FlagsOf(target), DFLAGS_PENETRATION);
        // The entry, the exit hole (flag 4) and the target.
        int exitHoles = 0;
        const std::vector<gentity *> events = Events(EV_BULLET_HIT);
        for (gentity *event : events)
            exitHoles += (event->state.un1.value & 4) != 0;
        EXPECT_EQ(events.size(), 3u);
        EXPECT_EQ(exitHoles, 1);
    }
}

TEST_F(GameBullet, AnEntryWithoutABackFaceCostsNothing)
{
    // Down through a one-sided wooden floor onto a box 24 units under it:
    // the exit trace finds no back face, so the bullet keeps its full damage
    // and the hit counts as penetrated.
    gentity *target = FireDownOntoABoxUnderTheFloor();
    EXPECT_EQ(Damaged(target), 50);
    EXPECT_EQ(FlagsOf(target), DFLAGS_PENETRATION);
    EXPECT_EQ(Events(EV_BULLET_HIT).size(), 1u); // the floor; the box is nearer than the effects distance
}

// The same floor of bark, which the table gives no depth: the bullet stops in
// it though no back face is found.
TEST_F(GameBullet, AnEntryWithoutABackFaceNorADepthStopsTheBullet)
{
    // Has to be set before the helper is called, because the helper starts the room.
    terrainMaterial = 0;
    gentity *target = FireDownOntoABoxUnderTheFloor();
    EXPECT_EQ(Damaged(target), 0);
}

// A wall thinner than a unit costs as much as one unit of it.
TEST_F(GameBullet, ASliverCostsAWholeUnit)
{
    Start({{{-200, -64, 0}, {-199.5f, 64, 128}, MAT_WOOD}});
    WeaponDef *def = BG_GetWeaponDef(rifle);
    // Both damages are set to 1600, so distance plays no part and one unit of wood costs a round
    // 100. The real half unit would cost 50 and leave 1550; counted as a whole unit it leaves
    // 1500. The trace's epsilon disappears in that minimum, so the check can be exact.
    def->damage = 1600;
    def->minDamage = 1600;
    gentity *target = Target(0, 0);
    const WeaponFireContext context = Context(rifle, -400, 0, 40);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
    EXPECT_EQ(Damaged(target), 1500); // 1600 x (1 - 1 / 16)
}

TEST_F(GameBullet, HitFlagsMarkHeadShotsAndKills)
{
    Start({});
    struct Case
    {
        int hitLocation;
        int health;
        int flags;
    };
    // Bit 1 marks a hit on head or helmet and bit 2 a kill. The pistol does 20, so health 10 dies
    // and health 1000 lives: a fatal head shot gives 1 + 2 = 3. The neck does not count as head.
    const Case cases[] = {
        {HITLOC_HEAD, 10, 3},
        {HITLOC_HELMET, 1000, 1},
        {HITLOC_TORSO_UPPER, 10, 2},
        {HITLOC_NECK, 1000, 0},
    };
    const WeaponFireContext context = Context(pistol, -400, 0, 40);
    for (const Case &c : cases)
    {
        gentity *target = Target(0, 0, c.health);
        BulletPath path = {};
        path.damageMultiplier = 1.0f;
        path.methodOfDeath = MOD_PISTOL_BULLET;
        Vec3_Copy(context.origin, path.origStart);
        Vec3_Copy(context.origin, path.start);
        Vec3_Set(path.dir, 1, 0, 0);
        path.weaponEntityNum = ENTITYNUM_WORLD;
        BulletHitRecord hit = {};
        // The hit is filled in by hand so that the case can choose the hit location. A fraction
        // below 1 says that the trace struck something; the normal faces the shooter, and the
        // position lies on the shot's line.
        hit.trace.fraction = 0.5f;
        hit.trace.partGroup = static_cast<uint16_t>(c.hitLocation);
        Vec3_Set(hit.trace.normal, -1, 0, 0);
        hit.hitEntity = target;
        Vec3_Set(hit.hitPosition, -16, 0, 40);
        // Starts at a value none of the cases expects, so flags that were not written would show.
        int flags = -1;
        G_BulletHit(&hit, &path, BG_GetWeaponDef(pistol), &g_entities[ENTITYNUM_WORLD], 0, level.time, &flags, true);
        EXPECT_EQ(flags, c.flags) << c.hitLocation;
        const std::vector<gentity *> events = Events(EV_BULLET_HIT);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]->state.un1.value, c.flags); // the event carries the flags
        G_ReleaseEntity(events[0]);
        // A target that was killed may already have been freed, so only one still in use is
        // released. Either way the place is empty for the next case.
        if (target->inUse)
            G_ReleaseEntity(target);
    }
}

TEST_F(GameBullet, TheLocationDebugStarIsTheSizeOfAnAxisCross)
{
    Start({});
    SetDvar("g_debugLocDamage", "1");
    // This switch belongs to the client's debug lines and not to the fixture, so it is turned off
    // again at the end. The checks in between are EXPECTs, which let the test run on to that line
    // when they fail.
    CL_SetDebugLinesClientRunning(true);
    gentity *target = Target(0, 0);
    const WeaponFireContext context = Context(pistol, -400, 0, 40);
    G_BulletFire(&g_entities[ENTITYNUM_WORLD], 0.0f, &context, nullptr, level.time);
    EXPECT_EQ(Damaged(target), 20);
    // One line for each axis of the cross.
    EXPECT_EQ(CL_DebugLineCount(), 3);
    if (const DebugLine *line = CL_DebugLineAt(0))
    {
        EXPECT_NEAR(line->end[0] - line->start[0], 10.0f, 1e-3f); // 5 each way along x
        EXPECT_EQ(line->frames, 100);
    }
    CL_SetDebugLinesClientRunning(false);
}

// A target archived at A for a while, then standing at B.
class GameAntilag : public GameBullet
{
protected:
    // Leaves an archive of 12 snapshots 50 ms apart. In the first ten the target walks from x 1 to
    // 10 at y 0; in the last two he is at x 11 and 12 with y 200. A shot 200 ms old is four
    // snapshots back, where he stood at x 8, y 0. Ages up to 100 ms reach the jump.
    void Prepare(bool withBystander = false, const char *targetModel = nullptr)
    {
        Start({});
        shooter = Player(0, -400, 0, 0);
        target = Player(1, 0, 0, 0);
        if (targetModel)
        {
            // The model is looked up as if the level were still starting, and the flag is cleared
            // again before any frame runs. This comes before the steps, so that the later links
            // are made with the model in place.
            level.initializing = 1;
            target->model = static_cast<uint16_t>(G_ModelIndex(targetModel));
            level.initializing = 0;
        }
        if (withBystander)
            bystander = Player(2, 0, -300, 0);
        for (int i = 0; i < 10; ++i)
            Step();
        MoveTo(target, target->currentOrigin[0], 200);
        Step();
        Step();
    }
    // The target and the bystander walk a unit along x each step.
    void Step()
    {
        for (gentity *walker : {target, bystander})
            if (walker)
                MoveTo(walker, walker->currentOrigin[0] + 1.0f, walker->currentOrigin[1]);
        // The order matters: walk, run the frame so that time moves on, then archive, so that each
        // snapshot pairs the new place with the new time.
        GameHarness_Frame(&harness, 50);
        SV_ArchiveSnapshot();
    }
    static void MoveTo(gentity *player, float x, float y)
    {
        const float origin[3] = {x, y, 0};
        G_UnlinkEntity(player);
        // The player state and the entity both hold an origin. They are set together so that the
        // frame and the snapshot see one place.
        Vec3_Copy(origin, player->client->ps.origin);
        G_SetEntityOrigin(player, origin);
        G_LinkEntity(player);
    }
    void PutBackCases(float moveBy);
    gentity *shooter = nullptr;
    gentity *target = nullptr;
    // Stays null unless Prepare is asked for a bystander, and Step skips it then.
    gentity *bystander = nullptr;
};

TEST_F(GameAntilag, AShotAtAnEarlierTimeHitsWhereThePlayerWasAndPutsHimBack)
{
    Prepare();
    const WeaponFireContext context = Context(pistol, -380, 0, 40);
    // At that time the target stood on the line y 0; now he is 200 units beside it. A hit is
    // therefore possible only while he is moved back, and the checks after it show that he was
    // returned and linked.
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time - 200);
    EXPECT_EQ(Damaged(target), 20);
    EXPECT_FLOAT_EQ(target->currentOrigin[1], 200.0f);
    EXPECT_TRUE(target->linked);

    // Without anti-lag the player is where he stands now: a miss.
    g_fireTestDamage.clear();
    SetDvar("g_antilag", "0");
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time - 200);
    EXPECT_EQ(Damaged(target), 0);
}

// The bullet passes well beside the box where the player stood, but
// through the hit box his model reaches out there: he is moved back and hit.
TEST_F(GameAntilag, AShotThroughAHitBoxOutsideThePlayersBoxRewindsHim)
{
    Prepare(false, "fire_reach_body");
    // Both must hold for the hit boxes to take part in the trace. Without them only the player's
    // box would count, and the shot would miss for a reason this test is not about.
    ASSERT_TRUE(G_EntityHasModelInstance(target));
    ASSERT_TRUE(target->svFlags & SVF_HITBOXES);
    const WeaponFireContext context = Context(pistol, -380, 40, 30);
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time - 200);
    EXPECT_EQ(Damaged(target), 20);
    EXPECT_FLOAT_EQ(target->currentOrigin[1], 200.0f);

    // Where he stands now the same line passes 160 units from that bone.
    g_fireTestDamage.clear();
    SetDvar("g_antilag", "0");
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time - 200);
    EXPECT_EQ(Damaged(target), 0);
}

TEST_F(GameAntilag, OnlyShotsOlderThanAFrameAndAtMost400MsRewind)
{
    Prepare();
    // Slot 2 holds a spectator, who must stay in place at each age.
    gentity *spectator = Player(2, 300, 0, 0);
    spectator->client->sess.sessionState = SESS_STATE_SPECTATOR;
    struct Case
    {
        int age;
        bool moved;
    };
    // The limits are tried from both sides: 50 ms is one server frame and does not rewind, 51
    // does; 400 still does, 401 no longer.
    const Case cases[] = {{50, false}, {51, true}, {200, true}, {400, true}, {401, false}};
    for (const Case &c : cases)
    {
        // The save area is not initialised, yet moved is read even when the shot is too new or too
        // old. The rewind therefore has to fill it in before it gives up, and the restore has to
        // accept an area in which nobody was moved.
        AntilagSaveArea save;
        G_AntilagRewindClients(level.time - c.age, &save);
        EXPECT_EQ(save.moved[1] != 0, c.moved) << c.age;
        EXPECT_FALSE(save.moved[2]);
        G_AntilagRestoreClients(&save);
        EXPECT_FLOAT_EQ(target->currentOrigin[1], 200.0f);
    }
}

// Only playing, connected clients are moved back: the target walked away
// since the shot time, so any other state left on the rewind would show.
TEST_F(GameAntilag, OnlyPlayingConnectedClientsAreMoved)
{
    Prepare();
    struct Case
    {
        int sessionState;
        int connected;
        bool moved;
    };
    const Case cases[] = {{SESS_STATE_PLAYING, CON_CONNECTED, true},
                          {SESS_STATE_DEAD, CON_CONNECTED, false},
                          {SESS_STATE_SPECTATOR, CON_CONNECTED, false},
                          {SESS_STATE_INTERMISSION, CON_CONNECTED, false},
                          {SESS_STATE_PLAYING, CON_CONNECTING, false}};
    const float start[3] = {-380, 0, 40};
    const float dir[3] = {1, 0, 0};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sessionState << " " << c.connected);
        target->client->sess.sessionState = c.sessionState;
        target->client->sess.connected = c.connected;
        AntilagSaveArea save;
        // Each state is tried on both ways in, the rewind of all clients and the one limited to a
        // line. The line passes through the place where the target stood, so only his state can
        // keep him from being moved.
        G_AntilagRewindClients(level.time - 200, &save);
        EXPECT_EQ(save.moved[1] != 0, c.moved);
        G_AntilagRestoreClients(&save);
        G_AntilagRewindClientsNear(level.time - 200, &save, start, dir, 8192, 0.0f, 0.0f);
        EXPECT_EQ(save.moved[1] != 0, c.moved);
        G_AntilagRestoreClients(&save);
        EXPECT_FLOAT_EQ(target->currentOrigin[1], 200.0f);
    }
    target->client->sess.sessionState = SESS_STATE_PLAYING;
    target->client->sess.connected = CON_CONNECTED;
}

TEST_F(GameAntilag, OnlyPlayersTheShotCanReachAreMoved)
{
    Prepare(true);
    const float start[3] = {-380, 0, 40};
    const float dir[3] = {1, 0, 0};
    struct Case
    {
        float slope;
        float radius;
        bool target;    // stood on the line, now 200 off it
        bool bystander; // 300 off the line all along
    };
    // The radius widens the line evenly and the slope widens it with distance. The bystander stood
    // about 388 units ahead and 300 to the side, so a slope of 1 reaches him there, while the bare
    // line does not.
    const Case cases[] = {{0.0f, 0.0f, true, false}, {0.0f, 280.0f, true, true}, {1.0f, 0.0f, true, true}};
    for (const Case &c : cases)
    {
        AntilagSaveArea save;
        // 600 ms is past the limit of 400, so nobody is moved and the same save area can be filled
        // again without a restore.
        G_AntilagRewindClientsNear(level.time - 600, &save, start, dir, 8192, c.slope, c.radius); // too old
        EXPECT_FALSE(save.moved[1]);
        G_AntilagRewindClientsNear(level.time - 200, &save, start, dir, 8192, c.slope, c.radius);
        EXPECT_EQ(save.moved[1] != 0, c.target);
        EXPECT_EQ(save.moved[2] != 0, c.bystander);
        G_AntilagRestoreClients(&save);
    }
    // Behind the shooter nothing is reached.
    const float back[3] = {-1, 0, 0};
    AntilagSaveArea save;
    G_AntilagRewindClientsNear(level.time - 200, &save, start, back, 8192, 0.0f, 0.0f);
    EXPECT_FALSE(save.moved[1]);
    G_AntilagRestoreClients(&save);
    EXPECT_FLOAT_EQ(bystander->currentOrigin[1], -300.0f);
}

// Whatever the line (along an axis or not, from inside a box or far off),
// every player whose box where he stands or where he stood meets it is
// moved back.
TEST_F(GameAntilag, EveryPlayerALineMeetsIsMoved)
{
    Prepare(true);
    const int shotTime = level.time - 200;
    struct Box
    {
        double mins[3];
        double maxs[3];
    };
    // True when the segment from start along dir out to range meets the box.
    const auto meets = [](const Box &box, const float *start, const float *dir, float range) {
        // The entry and exit distances for the three axes are cut down to one common stretch. It
        // starts as 0 to range, so a box behind the start or beyond the range leaves nothing.
        // Doubles keep this reference more exact than the floats under test.
        double enter = 0.0;
        double leave = range;
        for (int axis = 0; axis < 3; ++axis)
        {
            // A line that does not move along this axis would divide by zero. It meets the box
            // only if it already starts between the two faces.
            if (dir[axis] == 0.0f)
            {
                if (start[axis] < box.mins[axis] || start[axis] > box.maxs[axis])
                    return false;
                continue;
            }
            double t0 = (box.mins[axis] - start[axis]) / dir[axis];
            double t1 = (box.maxs[axis] - start[axis]) / dir[axis];
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        return enter <= leave;
    };
    // Indexed by client slot. Slot 0 is the shooter, who is not checked, so his list stays empty.
    std::vector<Box> boxes[3];
    for (int slot = 1; slot <= 2; ++slot)
    {
        const gentity *player = &g_entities[slot];
        float archived[3];
        ASSERT_TRUE(SV_GetArchivedClientOrigin(slot, shotTime, archived));
        Box here;
        Box there;
        for (int axis = 0; axis < 3; ++axis)
        {
            here.mins[axis] = player->absmin[axis];
            here.maxs[axis] = player->absmax[axis];
            // The box keeps its size and is shifted by the way from where he stands to where he
            // stood: for the target y changes by 0 - 200 = -200.
            there.mins[axis] = player->absmin[axis] + (archived[axis] - player->currentOrigin[axis]);
            there.maxs[axis] = player->absmax[axis] + (archived[axis] - player->currentOrigin[axis]);
        }
        boxes[slot] = {here, there};
    }
    uint32_t seed = 12345;
    const auto next = [&seed](float lo, float hi) {
        // A small generator with a fixed seed, so each run tries the same lines. Unsigned
        // arithmetic wraps by definition. The upper 24 bits are used, which a float holds exactly.
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    int met = 0;
    for (int n = 0; n < 2000; ++n)
    {
        float start[3] = {next(-300, 300), next(-400, 400), next(-20, 90)};
        float dir[3] = {next(-1, 1), next(-1, 1), next(-0.3f, 0.3f)};
        // Half of the lines are first aimed at one of the two players in turn, since purely random
        // ones would seldom meet a box. The 35 added to z lifts the aim from the feet towards the
        // middle of the body.
        if (n % 2 == 0)
        {
            // Aimed near one of them.
            const gentity *player = &g_entities[1 + (n / 2) % 2];
            for (int axis = 0; axis < 3; ++axis)
                dir[axis] = player->currentOrigin[axis] + next(-60, 60) + (axis == 2 ? 35.0f : 0.0f) - start[axis];
        }
        // These cases lay lines exactly along x, exactly along y or level, where parts of the
        // direction are zero. Some of them replace an aim chosen above.
        if (n % 4 == 1)
            dir[1] = dir[2] = 0.0f;
        if (n % 4 == 2)
            dir[0] = dir[2] = 0.0f;
        if (n % 8 == 3)
            dir[2] = 0.0f;
        if (Vec3_NormalizeAndLength(dir) == 0.0f)
            continue;
        const float range = next(0, 800);
        AntilagSaveArea save;
        G_AntilagRewindClientsNear(shotTime, &save, start, dir, range, 0.0f, 0.0f);
        // The result is copied before the restore gets the save area.
        const bool moved[3] = {false, save.moved[1] != 0, save.moved[2] != 0};
        G_AntilagRestoreClients(&save);
        for (int slot = 1; slot <= 2; ++slot)
        {
            bool reached = false;
            for (const Box &box : boxes[slot])
                reached = reached || meets(box, start, dir, range);
            met += reached;
            // Only one side is required: a player the line meets must be moved. Moving one it does
            // not meet is allowed, as it costs time but loses no hit.
            if (reached)
            {
                EXPECT_TRUE(moved[slot]) << n << " " << slot;
            }
        }
    }
    // Keeps the test from passing merely because hardly any line met a box.
    EXPECT_GT(met, 100);
}

TEST_F(GameAntilag, ADamageScriptSwitchingAntilagOffStillGetsThePlayersBack)
{
    Prepare();
    // The switch is on when the players are moved back in time and off when they are due to
    // return. The restore must go by what was saved and not ask the setting again.
    g_fireTestOnDamage = [](const GameDamageEvent *) { GameFireTest::SetDvar("g_antilag", "0"); };
    const WeaponFireContext context = Context(pistol, -380, 0, 40);
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time - 200);
    EXPECT_EQ(Damaged(target), 20);
    EXPECT_FLOAT_EQ(target->currentOrigin[1], 200.0f);
}

// Compares with exact equality, floats included, because restoring a saved placing must give the
// very same values as a new link.
void ExpectSamePlacing(const WorldPlacing &a, const WorldPlacing &b, const char *name)
{
    EXPECT_EQ(a.linked, b.linked) << name;
    EXPECT_EQ(a.solid, b.solid) << name;
    EXPECT_EQ(a.node, b.node) << name;
    EXPECT_EQ(a.linkContents, b.linkContents) << name;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.absmin[i], b.absmin[i]) << name;
        EXPECT_EQ(a.absmax[i], b.absmax[i]) << name;
        EXPECT_EQ(a.origin[i], b.origin[i]) << name;
        EXPECT_EQ(a.angles[i], b.angles[i]) << name;
    }
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(a.linkMins[i], b.linkMins[i]) << name;
        EXPECT_EQ(a.linkMaxs[i], b.linkMaxs[i]) << name;
    }
    // A differing count ends the comparison here, as the lists could not be matched entry by
    // entry.
    ASSERT_EQ(a.numClusters, b.numClusters) << name;
    for (int i = 0; i < a.numClusters && i < MAX_ENTITY_CLUSTERS; ++i)
        EXPECT_EQ(a.clusternums[i], b.clusternums[i]) << name;
    EXPECT_EQ(a.lastCluster, b.lastCluster) << name;
}

// A player moved away for a moment and put back is placed as linking him
// there again places him, whatever was done to him before or in between;
// only one nothing touched is put back from what was saved. The same with
// the level's entities spread over a tree of area nodes.
TEST_F(GameAntilag, APlayerPutBackIsPlacedAsLinkingHimThereWould)
{
    Prepare(true);
    // The target stands at x 12, so these calls move him to x -2, where the two boxes still
    // overlap, and to x 442, far from where he stood.
    PutBackCases(14.0f);
    PutBackCases(-430.0f);
    CM_InitEntityAreaTree();
    for (gentity &e : g_entities)
    {
        // The tree has just been set up anew, so links into the old one mean nothing and are
        // cleared for all slots first. Those that were linked are then entered into the new tree.
        CM_WorldServerEntity(G_EntityNumber(&e))->link = EntityAreaLink{};
        if (e.inUse && e.linked)
            G_LinkEntity(&e);
    }
    PutBackCases(14.0f);
    PutBackCases(-430.0f);
}

// Runs each case as a save, a move, an optional change and a put back, then links the player once
// more and compares. The ordinary link is the measure of what is right, whichever way he was put
// back. Expects a linked target and leaves him as it found him.
void GameAntilag::PutBackCases(float moveBy)
{
    SCOPED_TRACE(moveBy);
    WorldEntity *entity = G_WorldEntity(target);
    const float standing[3] = {target->currentOrigin[0], target->currentOrigin[1], 0};
    const float maxs = target->maxs[2];
    const uint8_t svFlags = target->svFlags;
    const int contents = target->contents;
    ASSERT_TRUE(target->linked);
    // The case that writes over a cluster needs a player whose clusters are worked out.
    ASSERT_EQ(svFlags & SVF_NO_CLUSTERS, 0);
    struct Case
    {
        const char *name;
        void (*before)(gentity *);  // before he is moved
        void (*between)(gentity *); // while he stands elsewhere
        bool fromSaved;
    };
    // Only the first two cases leave everything as the move left it; linking again in the same
    // place changes nothing. The others alter something a placing depends on, before or after the
    // save, so the saved values can no longer be used. The turn of 0.0004 shows that even a tiny
    // difference counts.
    const Case cases[] = {
        {"untouched", nullptr, nullptr, true},
        {"linked again where he was moved", nullptr, [](gentity *e) { G_LinkEntity(e); }, true},
        {"unlinked", nullptr, [](gentity *e) { G_UnlinkEntity(e); }, false},
        {"crouched", nullptr, [](gentity *e) { e->maxs[2] = 40; }, false},
        {"crouched and linked", nullptr,
         [](gentity *e) {
             e->maxs[2] = 40;
             G_LinkEntity(e);
         },
         false},
        {"hidden from clients", nullptr, [](gentity *e) { e->svFlags |= SVF_NOCLIENT; }, false},
        {"made solid", nullptr, [](gentity *e) { e->contents |= CONTENTS_SOLID; }, false},
        {"turned aside", nullptr, [](gentity *e) { e->currentAngles[1] = 0.0004f; }, false},
        {"bounds written over", nullptr, [](gentity *e) { e->absmax[0] += 2; }, false},
        {"moved along without a link", nullptr, [](gentity *e) { e->currentOrigin[2] += 1; }, false},
        {"link bounds written over", nullptr,
         [](gentity *e) { CM_WorldServerEntity(G_EntityNumber(e))->link.linkMaxs[1] += 2; }, false},
        {"a cluster written over", nullptr,
         [](gentity *e) { CM_WorldServerEntity(G_EntityNumber(e))->clusternums[0] += 1; }, false},
        {"not linked before", [](gentity *e) { G_UnlinkEntity(e); }, nullptr, false},
        {"crouched before without a link", [](gentity *e) { e->maxs[2] = 40; }, nullptr, false},
        {"moved before without a link", [](gentity *e) { e->currentOrigin[0] += 3; }, nullptr, false},
        {"hidden before", [](gentity *e) { e->svFlags |= SVF_NOCLIENT; }, nullptr, false},
    };
    for (const Case &c : cases)
    {
        // Undoes whatever the previous case changed. The link comes last, so that it is made from
        // the restored size, flags, contents, angles and origin.
        target->maxs[2] = maxs;
        target->svFlags = svFlags;
        target->contents = contents;
        Vec3_Clear(target->currentAngles);
        G_SetEntityOrigin(target, standing);
        G_LinkEntity(target);
        if (c.before)
            c.before(target);
        WorldPlacing saved;
        WorldPlacing moved;
        SV_SavePlacing(entity, &saved);
        const float away[3] = {standing[0] - moveBy, standing[1], 0};
        Vec3_Copy(away, target->currentOrigin);
        G_LinkEntity(target);
        // This second record is what the put back compares with to tell whether anyone touched him
        // while he stood elsewhere.
        SV_SavePlacing(entity, &moved);
        if (c.between)
            c.between(target);
        const bool fromSaved = SV_PlaceEntityBack(entity, &saved, &moved);
        // Moved far, he may have changed area nodes: then he is placed again.
        if (!c.fromSaved || saved.node == moved.node)
        {
            EXPECT_EQ(fromSaved, c.fromSaved) << c.name;
        }
        // Compared with the saved origin and not with standing, because one case shifts him before
        // the save: from x 12 to 15.
        EXPECT_EQ(target->currentOrigin[0], saved.origin[0]) << c.name;
        WorldPlacing put;
        SV_SavePlacing(entity, &put);
        G_LinkEntity(target);
        WorldPlacing relinked;
        SV_SavePlacing(entity, &relinked);
        ExpectSamePlacing(put, relinked, c.name);
        // Found where he stands, not where he was moved to.
        int list[8];
        // Both searches use a single point. Its height of 30 is inside the box even when he has
        // crouched to 40.
        const float at[3] = {saved.origin[0] + 1, standing[1], 30};
        // The point lies 6 units beyond the place he was moved to, on the side away from where he
        // stands. For a move of 14 that is x -8, inside the box at x -2 but outside the one at x
        // 12.
        const float there[3] = {away[0] - (moveBy > 0 ? 6 : -6), standing[1], 30};
        const int n = G_AreaEntities(at, at, list, 8, -1);
        // The target is entity number 1, the slot Prepare gave him.
        EXPECT_TRUE(std::find(list, list + n, 1) != list + n) << c.name;
        const int m = G_AreaEntities(there, there, list, 8, -1);
        EXPECT_TRUE(std::find(list, list + m, 1) == list + m) << c.name;
    }
    target->maxs[2] = maxs;
    target->svFlags = svFlags;
    target->contents = contents;
    G_SetEntityOrigin(target, standing);
    G_LinkEntity(target);
}

TEST_F(GameAntilag, APlayerTheDamageScriptUnlinkedIsLinkedBackWhereHeStands)
{
    Prepare();
    g_fireTestOnDamage = [](const GameDamageEvent *event) { G_UnlinkEntity(&g_entities[event->entity]); };
    const WeaponFireContext context = Context(pistol, -380, 0, 40);
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time - 200);
    EXPECT_EQ(Damaged(target), 20);
    EXPECT_TRUE(target->linked);
    EXPECT_FLOAT_EQ(target->currentOrigin[1], 200.0f);
    // Linking sets the lower bound to origin plus mins less one unit of margin. The match shows
    // that the bounds belong to the place he returned to and not to the one he was shot at.
    EXPECT_FLOAT_EQ(target->absmin[1], 200.0f + target->mins[1] - 1.0f);
}

TEST_F(GameAntilag, APlayerTheDamageScriptMovedStaysWhereItPutHim)
{
    Prepare();
    // The default damage function moves him to -300, 300 while he is still rewound. The restore
    // has to notice that he is no longer where the rewind put him and leave him there, or it would
    // undo the script's teleport.
    s_moveOnDamage = target;
    const WeaponFireContext context = Context(pistol, -380, 0, 40);
    G_BulletFire(shooter, 0.0f, &context, shooter, level.time - 200);
    EXPECT_EQ(Damaged(target), 20);
    EXPECT_FLOAT_EQ(target->currentOrigin[0], -300.0f);
    EXPECT_FLOAT_EQ(target->currentOrigin[1], 300.0f);
}
} // namespace
