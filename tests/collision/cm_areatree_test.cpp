// The entity area tree: finding entities by box against a check of every
// entity, where entities link, re-linking in place, unlinking and returning
// nodes, the list limit, and static models in the tree.
#include "tests/collision/cm_world_fixture.h"

#include "animation/xmodel.h"
#include "tests/support/xfile_writer.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <algorithm>
#include <random>
#include <string>

namespace
{

const Vec3 kPlayerMins = {-15, -15, 0};
const Vec3 kPlayerMaxs = {15, 15, 70};

class CmAreaTree : public WorldTest
{
protected:
    // The first count entities whose contents meet the mask and whose bounds
    // touch the box, by a check of each.
    std::vector<int> EveryEntityIn(const Vec3 mins, const Vec3 maxs, int mask, int count)
    {
        std::vector<int> found;
        for (int i = 0; i < count; i++)
        {
            if ((Ent(i)->contents & mask) && Bounds_Overlap(Ent(i)->absmin, Ent(i)->absmax, mins, maxs))
                found.push_back(i);
        }
        return found;
    }

    // count player boxes at random x and y, each placed rounds times.
    void PlaceRandomPlayers(int count, std::mt19937 &rng, std::uniform_real_distribution<float> &xy, int rounds)
    {
        for (int i = 0; i < count; i++)
        {
            const Vec3 origin = {xy(rng), xy(rng), 0};
            PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
            for (int round = 1; round < rounds; round++)
                SV_PlaceEntityInWorld(Ent(i));
        }
    }
};


std::vector<int> Query(const Vec3 mins, const Vec3 maxs, int mask, int maxCount = MAX_GENTITIES)
{
    std::vector<int> list(MAX_GENTITIES);
    AreaEntityQuery query{mins, maxs, list.data(), 0, maxCount, mask};
    CM_AreaEntities(AREA_TREE_ROOT, &query);
    list.resize(static_cast<size_t>(query.count));
    return list;
}

TEST_F(CmAreaTree, BoxQueriesMatchEveryEntity)
{
    ASSERT_TRUE(LoadWorld(BspTest_RandomBrushes(200, 4))) << error;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> xy(-4000, 4000), size(1, 300);
    for (int i = 0; i < 300; i++)
    {
        const Vec3 origin = {xy(rng), xy(rng), 0};
        const Vec3 mins = {-size(rng), -size(rng), 0}, maxs = {size(rng), size(rng), 64};
        PlaceBox(i, origin, mins, maxs, i % 3 ? CONTENTS_BODY : CONTENTS_WATER);
        ASSERT_NE(Link(i)->node, 0) << i;
    }
    for (int q = 0; q < 200; q++)
    {
        SCOPED_TRACE(q);
        const float x = xy(rng), y = xy(rng), r = size(rng) * 4;
        const Vec3 mins = {x - r, y - r, -10}, maxs = {x + r, y + r, 10};
        const int mask = q % 2 ? CONTENTS_BODY : CONTENTS_BODY | CONTENTS_WATER;
        std::vector<int> found = Query(mins, maxs, mask);
        std::vector<int> expected;
        for (int i = 0; i < 300; i++)
        {
            const WorldEntity *ent = Ent(i);
            if ((ent->contents & mask) && Bounds_Overlap(ent->absmin, ent->absmax, mins, maxs))
                expected.push_back(i);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
    }
}

// Entities walking about, re-placed every step (most keep their node, some
// cross a split above theirs or sink a level), some growing or changing
// contents: box queries still find exactly what a check of every entity does.
TEST_F(CmAreaTree, RelinkedEntitiesStayFindable)
{
    ASSERT_TRUE(LoadWorld(BspTest_RandomBrushes(200, 4))) << error;
    constexpr int kCount = 150;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> xy(-3000, 3000), step(-24, 24), unit(0, 1);
    PlaceRandomPlayers(kCount, rng, xy, 9);
    int kept = 0, moved = 0;
    for (int frame = 0; frame < 60; frame++)
    {
        for (int i = 0; i < kCount; i++)
        {
            WorldEntity *ent = Ent(i);
            ent->currentOrigin[0] += step(rng);
            ent->currentOrigin[1] += step(rng);
            const float r = unit(rng);
            if (r < 0.02f)
                ent->contents = ent->contents == CONTENTS_BODY ? CONTENTS_BODY | CONTENTS_WATER : CONTENTS_BODY;
            else if (r < 0.04f)
                ent->maxs[0] = ent->maxs[0] == 15.0f ? 300.0f : 15.0f;
            else if (r < 0.05f)
                ent->currentOrigin[0] = xy(rng);
            const int node = Link(i)->node;
            SV_PlaceEntityInWorld(ent);
            (Link(i)->node == node ? kept : moved)++;
        }
        for (int q = 0; q < 10; q++)
        {
            SCOPED_TRACE(frame * 100 + q);
            const float x = xy(rng), y = xy(rng), h = 50 + 400 * unit(rng);
            const Vec3 mins = {x - h, y - h, -10}, maxs = {x + h, y + h, 10};
            const int mask = q % 2 ? CONTENTS_WATER : CONTENTS_BODY;
            std::vector<int> found = Query(mins, maxs, mask);
            std::sort(found.begin(), found.end());
            ASSERT_EQ(found, EveryEntityIn(mins, maxs, mask, kCount));
        }
    }
    EXPECT_GT(kept, 5 * moved);
    EXPECT_GT(moved, 100);
}

// A wide world that runs the node pool dry, entities whose contents change
// while others are placed (redistributions then carry the new contents into
// nodes whose parents lack them) and are placed themselves afterwards: every
// query still finds what a check of every entity does.
TEST_F(CmAreaTree, ContentsChangedBetweenPlacements)
{
    BspTestMap map = BspTest_RandomBrushes(50, 6);
    map.brushes.push_back({{-60000, -60000, -16}, {-59000, -59000, 0}, 0, {}});
    map.brushes.push_back({{59000, 59000, -16}, {60000, 60000, 0}, 0, {}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    ASSERT_TRUE(LoadWorld(map)) << error;
    constexpr int kCount = 900;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> xy(-58000, 58000), step(-300, 300), unit(0, 1);
    PlaceRandomPlayers(kCount, rng, xy, 1);
    for (int frame = 0; frame < 40; frame++)
    {
        std::vector<int> changed;
        for (int i = 0; i < kCount; i++)
        {
            if (unit(rng) < 0.05f)
            {
                Ent(i)->contents ^= CONTENTS_WATER;
                changed.push_back(i);
                continue;
            }
            if (unit(rng) < 0.1f)
            {
                SV_RemoveEntityFromWorld(Ent(i));
                continue;
            }
            Ent(i)->currentOrigin[0] += step(rng);
            Ent(i)->currentOrigin[1] += step(rng);
            SV_PlaceEntityInWorld(Ent(i));
        }
        for (int i : changed)
            SV_PlaceEntityInWorld(Ent(i));
        for (int i = 0; i < kCount; i++)
        {
            if (!Link(i)->node)
                SV_PlaceEntityInWorld(Ent(i));
        }
        for (int q = 0; q < 8; q++)
        {
            SCOPED_TRACE(frame * 100 + q);
            const float x = xy(rng), y = xy(rng), h = 2000 + 20000 * unit(rng);
            const Vec3 mins = {x - h, y - h, -10}, maxs = {x + h, y + h, 10};
            std::vector<int> found = Query(mins, maxs, CONTENTS_WATER);
            std::sort(found.begin(), found.end());
            ASSERT_EQ(found, EveryEntityIn(mins, maxs, CONTENTS_WATER, kCount));
        }
    }
}

TEST_F(CmAreaTree, LinkingUnlinkingAndNodes)
{
    BspTestMap map = BspTest_RandomBrushes(200, 4);
    map.models.push_back({0, 0}); // model 1: no brushes, no contents
    ASSERT_TRUE(LoadWorld(map)) << error;
    const float rootDist = (cm.submodels[0].mins[1] + cm.submodels[0].maxs[1]) * 0.5f;

    // Straddling the root's split keeps an entity in the root.
    const Vec3 straddle = {100, rootDist, 0};
    PlaceBox(1, straddle, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    EXPECT_EQ(Link(1)->node, AREA_TREE_ROOT);

    // Far from the split an entity sinks a level each time it is placed,
    // until its region is too small to split; moving it a little then keeps
    // its node, and the list order stays by number.
    const Vec3 corner = {3000, 3000, 0};
    PlaceBox(7, corner, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    EXPECT_GT(Link(7)->node, AREA_TREE_ROOT);
    const auto settle = [&](int num) {
        for (int i = 0, previous = -1; i < 32 && Link(num)->node != previous; i++)
        {
            previous = Link(num)->node;
            SV_PlaceEntityInWorld(Ent(num));
        }
        return static_cast<int>(Link(num)->node);
    };
    const int node = settle(7);
    PlaceBox(5, corner, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    EXPECT_EQ(settle(5), node);
    EXPECT_EQ(Link(7)->node, node);
    Ent(7)->currentOrigin[0] = 3001.0f;
    SV_PlaceEntityInWorld(Ent(7));
    EXPECT_EQ(Link(7)->node, node);
    EXPECT_EQ(Link(7)->linkMins[0], 3001.0f - 15.0f - 1.0f);
    const Vec3 qMins = {2900, 2900, -100}, qMaxs = {3100, 3100, 100};
    EXPECT_EQ(Query(qMins, qMaxs, CONTENTS_BODY), (std::vector<int>{5, 7}));

    // A clip model without contents unlinks.
    const Vec3 angles = {0, 0, 0};
    PlaceBrushModel(9, 1, corner, angles, CONTENTS_SOLID);
    EXPECT_EQ(Link(9)->node, 0);

    // Unlinking the last entities returns the nodes and lowers the masks.
    SV_RemoveEntityFromWorld(Ent(5));
    SV_RemoveEntityFromWorld(Ent(7));
    EXPECT_EQ(Link(7)->node, 0);
    EXPECT_EQ(Ent(7)->linked, 0);
    EXPECT_EQ(CM_AreaTreeEntityContents(), CONTENTS_BODY); // entity 1 is still in the root
    SV_RemoveEntityFromWorld(Ent(1));
    EXPECT_EQ(CM_AreaTreeEntityContents(), 0);
    EXPECT_TRUE(Query(qMins, qMaxs, CONTENTS_BODY).empty());
    SV_PlaceEntityInWorld(Ent(7));
    EXPECT_GT(Link(7)->node, AREA_TREE_ROOT);
    // Unlinking twice is harmless.
    SV_RemoveEntityFromWorld(Ent(7));
    SV_RemoveEntityFromWorld(Ent(7));
    EXPECT_EQ(CM_AreaTreeEntityContents(), 0);

    // Many links and unlinks never run the pool dry.
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> xy(-4000, 4000);
    for (int round = 0; round < 20; round++)
    {
        for (int i = 0; i < 200; i++)
        {
            const Vec3 origin = {xy(rng), xy(rng), 0};
            PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
        }
        for (int i = 0; i < 200; i++)
            SV_RemoveEntityFromWorld(Ent(i));
    }
    EXPECT_EQ(CM_AreaTreeEntityContents(), 0);
    PlaceBox(7, corner, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    EXPECT_GT(Link(7)->node, AREA_TREE_ROOT);
}

// Placings and removals of entities of two kinds, some moving between
// nodes: the root's mask always holds the contents of what is linked
// (unlinks stop lowering masks where they stay), and is empty again once
// everything is removed.
TEST_F(CmAreaTree, RootMaskFollowsPlacingsAndRemovals)
{
    ASSERT_TRUE(LoadWorld(BspTest_RandomBrushes(200, 4))) << error;
    constexpr int kCount = 4;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> xy(-3500, 3500), unit(0, 1);
    for (int round = 0; round < 400; round++)
    {
        const int i = static_cast<int>(unit(rng) * kCount) % kCount;
        if (unit(rng) < 0.4f)
            SV_RemoveEntityFromWorld(Ent(i));
        else
        {
            const Vec3 origin = {xy(rng), xy(rng), 0};
            PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, i % 2 ? CONTENTS_WATER : CONTENTS_BODY);
        }
        int expected = 0;
        for (int e = 0; e < kCount; e++)
        {
            if (Link(e)->node)
                expected |= Ent(e)->contents;
        }
        ASSERT_EQ(CM_AreaTreeEntityContents() & expected, expected) << round;
    }
    for (int e = 0; e < kCount; e++)
        SV_RemoveEntityFromWorld(Ent(e));
    EXPECT_EQ(CM_AreaTreeEntityContents(), 0);
}

std::vector<std::string> g_systemPrints;

void RecordSystemPrint(PrintDestination, int channel, const char *text)
{
    if (channel == CON_CHANNEL_SYSTEM)
        g_systemPrints.emplace_back(text);
}

// A full list stops the query with the developer message; the count is the
// list's size.
TEST_F(CmAreaTree, ListLimit)
{
    ASSERT_TRUE(LoadWorld(BspTest_BoxRoom())) << error;
    for (int i = 0; i < 10; i++)
    {
        const Vec3 origin = {static_cast<float>(i * 40 - 200), 100, 0};
        PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    }
    com_developer = Dvar_DeclareInt("developer", 1, 0, 2, DVAR_NOFLAG, "Enable development options");
    g_systemPrints.clear();
    Com_SetPrintTap(RecordSystemPrint);
    const Vec3 mins = {-500, -500, -100}, maxs = {500, 500, 100};
    EXPECT_EQ(Query(mins, maxs, CONTENTS_BODY, 4).size(), 4u);
    EXPECT_EQ(Query(mins, maxs, CONTENTS_BODY, 0).size(), 0u);
    const std::vector<std::string> full = g_systemPrints;
    g_systemPrints.clear();
    EXPECT_EQ(Query(mins, maxs, CONTENTS_BODY, 10).size(), 10u);
    EXPECT_EQ(Query(mins, maxs, CONTENTS_BODY).size(), 10u);
    EXPECT_TRUE(Query(mins, maxs, CONTENTS_WATER).empty());
    Com_SetPrintTap(nullptr);
    com_developer = nullptr;
    ASSERT_GE(full.size(), 2u);
    for (const std::string &text : full)
        EXPECT_EQ(text, "CM_AreaEntities: MAXCOUNT\n");
    EXPECT_TRUE(g_systemPrints.empty()); // a list that just holds them all says nothing
}

TEST_F(CmAreaTree, StaticModelsInTheTree)
{
    const Vec3 mins = {-8, -8, 0}, maxs = {8, 8, 32};
    XModelTest_DefineBoxModel("crate", mins, maxs, CONTENTS_SOLID);
    XModelTest_DefineBoxModel("ghost", mins, maxs, 0);
    BspTestMap map = BspTest_RandomBrushes(50, 2);
    map.entities += "{\n\"classname\" \"misc_model\"\n\"model\" \"crate\"\n\"origin\" \"3000 3000 0\"\n}\n"
                    "{\n\"classname\" \"misc_model\"\n\"model\" \"ghost\"\n\"origin\" \"-3000 3000 0\"\n}\n"
                    "{\n\"classname\" \"misc_model\"\n\"model\" \"crate\"\n\"origin\" \"0 0 0\"\n}\n";
    ASSERT_TRUE(LoadWorld(map)) << error;
    ASSERT_EQ(cm.staticModelCount, 3u);
    CM_LinkAllStaticModels();

    struct Case
    {
        Vec3 start, end;
        int mask;
        bool hit;
    };
    const Case cases[] = {
        {{3000, 2000, 16}, {3000, 4000, 16}, CONTENTS_SOLID, true},
        {{3000, 2000, 16}, {3000, 4000, 16}, CONTENTS_WATER, false},
        {{3000, 2000, 40}, {3000, 4000, 40}, CONTENTS_SOLID, false},
        {{-3000, 2000, 16}, {-3000, 4000, 16}, -1, false}, // no contents: never linked
        {{-100, 0, 16}, {100, 0, 16}, CONTENTS_SOLID, true},
    };
    for (const Case &c : cases)
    {
        TraceResult r;
        CM_ClearTraceResult(&r);
        CM_LineTraceStaticModels(c.start, c.end, c.mask, &r);
        EXPECT_EQ(r.fraction < 1.0f, c.hit);
        EXPECT_EQ(CM_LineSightStaticModels(c.start, c.end, c.mask), c.hit ? 0 : 1);
        if (c.hit)
        {
            EXPECT_EQ(CM_TraceHitEntityNum(&r), CM_ENTITY_WORLD);
        }
    }
}

} // namespace
