// Physics pushes, radius damage and earthquakes called from a compiled
// game-type script in the box room: the event entities the clients receive
// (kind, radius byte and the anonymous data words), the errors with the
// event already spawned, and the radius damage as the damage events show it
// with two players standing at (0, 0, 0) and (100, 0, 0).
#include "tests/server_game/g_scr_fixture.h"

#include "player/bg_public.h"
#include "player/bg_weapons.h"
#include "server_game/g_combat.h"
#include "universal/com_main.h"
#include "universal/dvar.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::vector<GameDamageEvent> s_damage;

void RecordDamage(const GameDamageEvent *event)
{
    if (event->kind == GDE_PLAYER_DAMAGE)
        s_damage.push_back(*event);
}

float DataFloat(const EntityState &state, int word)
{
    float value;
    memcpy(&value, &state.lerp.u.anonymous.data[word], sizeof(value));
    return value;
}

class ScrImpulse : public GameScriptTest
{
protected:
    void TearDown() override
    {
        G_SetDamageEventHook(nullptr);
        Dvar_AssignTextByName("developer", "0", DVAR_SOURCE_INTERNAL);
        GameScriptTest::TearDown();
    }

    // Runs a case: its script error, "" for none.
    std::string RunCase(size_t index)
    {
        std::string error;
        Run(index, &error);
        return error;
    }

    // The states of the event entities of an event spawned so far; they are
    // freed, so the next case starts without any.
    static std::vector<EntityState> TakeEvents(int event)
    {
        std::vector<EntityState> states;
        for (int i = 0; i < level.num_entities; ++i)
        {
            gentity *entity = &g_entities[i];
            if (entity->inUse && entity->state.eType == ET_EVENTS + event)
            {
                states.push_back(entity->state);
                G_ReleaseEntity(entity);
            }
        }
        return states;
    }
};

TEST_F(ScrImpulse, PhysicsPushEvents)
{
    const std::vector<ScrCallCase> cases = {
        {"physicsexplosionsphere((10, 20, 30), 100, 20, 5);", "", ""},
        {"physicsexplosioncylinder((10, 20, 30), 100, 20.5, -5);", "", ""},
        {"physicsjolt((0, 0, 0), 50, 10, (1, 2, 3));", "", ""},
        {"physicsjolt((0, 0, 0), 50, 10, (0, 0, 0));", "", ""},
        {"physicsjitter((0, 0, 0), 50, 10, 0.5, 2);", "", ""},
    };
    ASSERT_EQ(Start(cases), "");

    ASSERT_EQ(RunCase(0), "");
    std::vector<EntityState> events = TakeEvents(EV_PHYS_EXPLOSION_SPHERE);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eType, ET_EVENTS + 57);
    EXPECT_EQ(events[0].eventParm, 100);
    EXPECT_EQ(DataFloat(events[0], 0), 20.0f);
    EXPECT_EQ(DataFloat(events[0], 1), 5.0f);
    EXPECT_EQ(events[0].lerp.pos.trBase[0], 10.0f);

    ASSERT_EQ(RunCase(1), "");
    events = TakeEvents(EV_PHYS_EXPLOSION_CYLINDER);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eType, ET_EVENTS + 58);
    EXPECT_EQ(DataFloat(events[0], 0), 20.5f);
    EXPECT_EQ(DataFloat(events[0], 1), -5.0f);

    ASSERT_EQ(RunCase(2), "");
    events = TakeEvents(EV_PHYS_EXPLOSION_JOLT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eType, ET_EVENTS + 59);
    EXPECT_EQ(events[0].eventParm, 50);
    EXPECT_EQ(DataFloat(events[0], 1), 1.0f);
    EXPECT_EQ(DataFloat(events[0], 2), 2.0f);
    EXPECT_EQ(DataFloat(events[0], 3), 3.0f);

    // A zero impulse is never sent: x becomes the smallest normal float.
    ASSERT_EQ(RunCase(3), "");
    events = TakeEvents(EV_PHYS_EXPLOSION_JOLT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(DataFloat(events[0], 1), FLT_MIN);
    EXPECT_EQ(DataFloat(events[0], 2), 0.0f);
    EXPECT_EQ(DataFloat(events[0], 3), 0.0f);

    ASSERT_EQ(RunCase(4), "");
    events = TakeEvents(EV_PHYS_JITTER);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eType, ET_EVENTS + 60);
    EXPECT_EQ(DataFloat(events[0], 0), 10.0f);
    EXPECT_EQ(DataFloat(events[0], 1), 0.5f);
    EXPECT_EQ(DataFloat(events[0], 2), 2.0f);
}

// The outer radius crosses the wire as one byte: larger ones (a negative one
// read as unsigned among them) are sent as 255, with a developer warning.
TEST_F(ScrImpulse, OuterRadiusIsClampedToItsByte)
{
    const std::vector<ScrCallCase> cases = {
        {"physicsexplosionsphere((0, 0, 0), 255, 20, 5);", "", ""},
        {"physicsexplosionsphere((0, 0, 0), 300, 20, 5);", "", ""},
        {"physicsjolt((0, 0, 0), -1, 20, (1, 0, 0));", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    Dvar_AssignTextByName("developer", "1", DVAR_SOURCE_INTERNAL);
    RecordPrints();

    ASSERT_EQ(RunCase(0), "");
    std::vector<EntityState> events = TakeEvents(EV_PHYS_EXPLOSION_SPHERE);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventParm, 255);
    EXPECT_EQ(scrfixture::g_printed.find("outer radius"), std::string::npos) << scrfixture::g_printed;

    ASSERT_EQ(RunCase(1), "");
    events = TakeEvents(EV_PHYS_EXPLOSION_SPHERE);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventParm, 255);
    EXPECT_NE(scrfixture::g_printed.find("WARNING: physics push outer radius 300 is sent as 255\n"), std::string::npos)
        << scrfixture::g_printed;

    ASSERT_EQ(RunCase(2), "");
    events = TakeEvents(EV_PHYS_EXPLOSION_JOLT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventParm, 255);
}

// Each error of the radii, the magnitude, the impulse or the jitter comes after
// the event entity is spawned, and it is sent with the outer radius it was
// given; a refused non-finite value is never among its words.
TEST_F(ScrImpulse, PhysicsPushErrors)
{
    const std::vector<ScrCallCase> cases = {
        {"physicsexplosionsphere((0, 0, 0), 10, 20, 5);", "", "Inner radius is outside the outer radius"},
        {"physicsexplosioncylinder((0, 0, 0), 10, -1, 5);", "", "Radius is negative"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; physicsjolt((0, 0, 0), 10, x - x, (1, 0, 0));", "",
         "Radius is negative"},
        {"physicsjitter((0, 0, 0), 50, 10, 2, 1);", "", "Maximum jitter is less than minimum jitter"},
        // On each edge the values are accepted: no inner radius, an inner
        // radius as wide as the outer, a jitter of one displacement.
        {"physicsexplosionsphere((0, 0, 0), 10, 0, 5);", "", ""},
        {"physicsexplosionsphere((0, 0, 0), 10, 10, 5);", "", ""},
        {"physicsjitter((0, 0, 0), 50, 10, 2, 2);", "", ""},
        {"physicsexplosionsphere((0, 0, 0), 10, 5);", "", "Incorrect number of parameters"},
        {"physicsjitter((0, 0, 0), 50, 10, 2);", "", "Incorrect number of parameters"},
        {"physicsjolt((0, 0, 0), 50, 10, (1, 0, 0), 1);", "", "Incorrect number of parameters"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; physicsexplosionsphere((0, x, 0), 10, 5, 1);", "",
         "non-finite vector"},
        // Nor does a non-finite magnitude or impulse reach the clients.
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; physicsexplosioncylinder((0, 0, 0), 10, 5, x - x);",
         "", "non-finite magnitude"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; physicsjolt((0, 0, 0), 10, 5, (0, x - x, 0));", "",
         "non-finite vector"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; physicsjitter((0, 0, 0), 50, 10, x - x, 1);", "",
         "non-finite jitter"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; physicsjitter((0, 0, 0), 50, 10, 0, x);", "",
         "non-finite jitter"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; physicsjolt((0, 0, 0), 10, x, (1, 0, 0));", "",
         "Inner radius is outside the outer radius"},
    };
    ASSERT_EQ(Start(cases), "");
    // The event of each case and the outer radius it is sent with; 0 when
    // none is spawned.
    const struct
    {
        int event;
        int outerRadius;
    } spawned[] = {
        {EV_PHYS_EXPLOSION_SPHERE, 10}, {EV_PHYS_EXPLOSION_CYLINDER, 10}, {EV_PHYS_EXPLOSION_JOLT, 10},
        {EV_PHYS_JITTER, 50},           {EV_PHYS_EXPLOSION_SPHERE, 10},   {EV_PHYS_EXPLOSION_SPHERE, 10},
        {EV_PHYS_JITTER, 50},           {EV_PHYS_EXPLOSION_SPHERE, 0},    {EV_PHYS_JITTER, 0},
        {EV_PHYS_EXPLOSION_JOLT, 0},    {EV_PHYS_EXPLOSION_SPHERE, 0},    {EV_PHYS_EXPLOSION_CYLINDER, 10},
        {EV_PHYS_EXPLOSION_JOLT, 10},   {EV_PHYS_JITTER, 50},           {EV_PHYS_JITTER, 50},
        {EV_PHYS_EXPLOSION_JOLT, 10},
    };
    ASSERT_EQ(std::size(spawned), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(RunCase(i), cases[i].error) << cases[i].body;
        const std::vector<EntityState> events = TakeEvents(spawned[i].event);
        EXPECT_EQ(events.size(), spawned[i].outerRadius ? 1u : 0u) << cases[i].body;
        if (!events.empty())
        {
            EXPECT_EQ(events[0].eventParm, spawned[i].outerRadius) << cases[i].body;
            for (int word = 0; word < 4; ++word)
                EXPECT_TRUE(std::isfinite(DataFloat(events[0], word))) << cases[i].body << " word " << word;
        }
    }
}

TEST_F(ScrImpulse, Earthquake)
{
    const std::vector<ScrCallCase> cases = {
        {"earthquake(0.5, 2.5, (1, 2, 3), 500);", "", ""},
        // Rounded to the nearest millisecond.
        {"earthquake(0.5, 0.0005, (0, 0, 0), 500);", "", ""},
        {"earthquake(0.5, 100000000, (0, 0, 0), 500);", "", ""},
        {"earthquake(0.5, 0.0004, (0, 0, 0), 500);", "", "duration must be greater than 0"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; earthquake(0.5, x - x, (0, 0, 0), 500);", "",
         "duration must be greater than 0"},
        {"earthquake(0, 1, (0, 0, 0), 500);", "", "Scale must be greater than 0"},
        // An infinite scale would shake the views of the players in reach
        // without bound.
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; earthquake(x, 1, (0, 0, 0), 500);", "",
         "non-finite scale"},
        {"earthquake(0.5, 1, (0, 0, 0), -1);", "", "Radius must be greater than 0"},
        {"earthquake(0.5, 1, (0, 0, 0), 0);", "", "Radius must be greater than 0"},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; earthquake(0.5, 1, (0, 0, 0), x - x);", "",
         "Radius must be greater than 0"},
    };
    ASSERT_EQ(Start(cases), "");
    ASSERT_EQ(RunCase(0), "");
    std::vector<EntityState> events = TakeEvents(EV_EARTHQUAKE);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eType, ET_EVENTS + 61);
    EXPECT_EQ(DataFloat(events[0], 0), 0.5f);
    EXPECT_EQ(DataFloat(events[0], 1), 500.0f);
    EXPECT_EQ(events[0].lerp.u.anonymous.data[2], 2500);
    EXPECT_EQ(events[0].lerp.pos.trBase[2], 3.0f);

    const int durations[] = {1, INT_MAX};
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(RunCase(1 + i), "");
        events = TakeEvents(EV_EARTHQUAKE);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].lerp.u.anonymous.data[2], durations[i]);
    }
    for (size_t i = 3; i < cases.size(); ++i)
    {
        EXPECT_EQ(RunCase(i), cases[i].error) << cases[i].body;
        EXPECT_TRUE(TakeEvents(EV_EARTHQUAKE).empty()) << cases[i].body;
    }
}

class ScrRadiusDamage : public ScrImpulse
{
protected:
    void StartWithPlayers(const std::vector<ScrCallCase> &cases)
    {
        ASSERT_EQ(Start(cases), "");
        AddPlayer(0, "Alice");
        ASSERT_EQ(GameHarness_Connect(&harness, 1, "Bob"), "");
        GameHarness_Begin(&harness, 1);
        GameHarness_Spawn(&harness, 1, 100.0f, 0.0f, 0.0f, 0.0f);
        G_SetDamageEventHook(RecordDamage);
    }

    // "<target> <inflictor> <attacker> <means of death> <weapon>" of each
    // player damaged by a case (no weapon given is the inflictor's, none
    // without one), and its script error.
    std::string DamageOf(size_t index, std::string *error)
    {
        s_damage.clear();
        Run(index, error);
        std::string text;
        for (const GameDamageEvent &e : s_damage)
            text += std::to_string(e.entity) + " " + std::to_string(e.inflictor) + " " + std::to_string(e.attacker) +
                    " " + std::to_string(e.meansOfDeath) + " " + std::to_string(e.weapon) + ";";
        return text;
    }
};

TEST_F(ScrRadiusDamage, AttackerMeansOfDeathWeaponAndInflictor)
{
    const std::vector<ScrCallCase> cases = {
        {"radiusdamage((50, 0, 40), 200, 100, 50);", "", ""},
        {"radiusdamage((50, 0, 40), 200, 100, 50, undefined, undefined, undefined);", "", ""},
        {"radiusdamage((50, 0, 40), 200, 100, 50, getentbynum(1), \"MOD_GRENADE_SPLASH\", \"defaultweapon_mp\");", "",
         ""},
        // The method's self is the inflictor and is left out.
        {"getentbynum(0) radiusdamage((50, 0, 40), 200, 100, 50);", "", ""},
        {"radiusdamage((50, 0, 40), 10, 100, 50);", "", ""},
        {"radiusdamage((50, 0, 40), 200, 100, 50, getentbynum(1), \"MOD_NOTHING\");", "",
         "Unknown means of death \"MOD_NOTHING\"\n"},
        {"radiusdamage((50, 0, 40), 200, 100, 50, 5);", "", "not an entity"},
        // After the level's start a weapon never registered is no weapon.
        {"radiusdamage((50, 0, 40), 200, 100, 50, undefined, undefined, \"nosuchweapon_mp\");", "", ""},
    };
    StartWithPlayers(cases);
    const int weapon = BG_FindRegisteredWeapon("defaultweapon_mp");
    ASSERT_NE(weapon, 0);
    const std::string world = " -1 1022 14 0;";
    const std::string expected[] = {
        "0" + world + "1" + world,
        "0" + world + "1" + world,
        "0 -1 1 4 " + std::to_string(weapon) + ";1 -1 1 4 " + std::to_string(weapon) + ";",
        "1 0 1022 14 0;",
        "",
        "",
        "",
        "0" + world + "1" + world,
    };
    ASSERT_EQ(std::size(expected), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::string error;
        EXPECT_EQ(DamageOf(i, &error), expected[i]) << cases[i].body;
        EXPECT_EQ(error, cases[i].error) << cases[i].body;
    }
}

// The setting passes players by only in the scripts' radius damage: a blast
// of the game's own (a grenade) afterwards still hits them.
TEST_F(ScrRadiusDamage, IgnoreSettingHoldsOnlyForScriptDamage)
{
    const std::vector<ScrCallCase> cases = {
        {"setplayerignoreradiusdamage(1); radiusdamage((50, 0, 40), 200, 100, 50);", "", ""},
        {"setplayerignoreradiusdamage(0); radiusdamage((50, 0, 40), 200, 100, 50);", "", ""},
    };
    StartWithPlayers(cases);
    std::string error;
    EXPECT_EQ(DamageOf(0, &error), "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(level.playerIgnoreRadiusDamage, 1);

    s_damage.clear();
    const float origin[3] = {50.0f, 0.0f, 40.0f};
    G_ApplyRadiusDamage(origin, nullptr, &g_entities[ENTITYNUM_WORLD], 100.0f, 50.0f, 200.0f, 1.0f, nullptr,
                        nullptr, MOD_GRENADE_SPLASH, 0);
    EXPECT_EQ(s_damage.size(), 2u);

    EXPECT_EQ(DamageOf(1, &error), "0 -1 1022 14 0;1 -1 1022 14 0;");
}

// Odd places, ranges and damages from a map's values: a range of no size or
// below it hits nobody, NaN anywhere in the place or the range hits nobody,
// an infinite range reaches everyone with the damage at the centre, and a
// NaN damage is never dealt as anything but nothing.
TEST_F(ScrRadiusDamage, OddPlacesRangesAndDamages)
{
#define RD_INF "x = 100000.0; x = x * x * x * x * x * x * x * x * x; "
    struct Row
    {
        ScrCallCase call;
        const char *damaged; // the damage events, "<target> <damage>;" each
    };
    const std::vector<Row> rows = {
        {{"radiusdamage((50, 0, 40), 0, 100, 50);", "", ""}, ""},
        {{"radiusdamage((50, 0, 40), -200, 100, 50);", "", ""}, ""},
        {{RD_INF "radiusdamage((50, 0, 40), x - x, 100, 50);", "", ""}, ""},
        {{RD_INF "radiusdamage((x - x, 0, 40), 200, 100, 50);", "", ""}, ""},
        {{RD_INF "radiusdamage((x, 0, 40), 200, 100, 50);", "", ""}, ""},
        {{RD_INF "radiusdamage((50, 0, 40), 200, x - x, 5);", "", ""}, ""},
        {{RD_INF "radiusdamage((50, 0, 40), x, 30, 10);", "", ""}, "0 30;1 30;"},
    };
#undef RD_INF
    std::vector<ScrCallCase> cases;
    for (const Row &row : rows)
        cases.push_back(row.call);
    StartWithPlayers(cases);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        s_damage.clear();
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, "") << rows[i].call.body;
        std::string text;
        for (const GameDamageEvent &e : s_damage)
            text += std::to_string(e.entity) + " " + std::to_string(e.damage) + ";";
        EXPECT_EQ(text, rows[i].damaged) << rows[i].call.body;
        for (int client = 0; client < 2; ++client)
        {
            EXPECT_TRUE(std::isfinite(g_entities[client].currentOrigin[0])) << rows[i].call.body;
            g_entities[client].health = 100;
        }
    }
}

// Damage far beyond the int range reaches the players as the largest damage.
TEST_F(ScrRadiusDamage, HugeDamageSaturates)
{
    const std::vector<ScrCallCase> cases = {
        {"x = 100000.0; x = x * x * x * x * x * x; radiusdamage((50, 0, 40), 200, x, x);", "", ""},
    };
    StartWithPlayers(cases);
    std::string error;
    s_damage.clear();
    Run(0, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(s_damage.size(), 2u);
    EXPECT_EQ(s_damage[0].damage, INT_MAX);
}
} // namespace
