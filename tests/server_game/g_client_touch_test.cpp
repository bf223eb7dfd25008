// The touches of a player's move: two solid brush entities meeting in a
// corner of the room, which a player drifting into the corner meets in one
// move. Each touched entity is handled once: the player's "touch", the
// entity's "touch", the entity's touch handler, the player's own.
#include "server_game/g_client.h"

#include "tests/support/bsp_writer.h"
#include "universal/surfaceflags.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Walls of the corner: model 1 the wall at x = 64, model 2 the wall at y = 64.
BspTestMap CornerMap()
{
    BspTestMap map = BspTest_BoxRoom();
    const int first = static_cast<int>(map.brushes.size());
    map.brushes.push_back(BspTestBrush{{64, -128, 0}, {96, 128, 128}, 0, {}});
    map.brushes.push_back(BspTestBrush{{-128, 64, 0}, {64, 96, 128}, 0, {}});
    map.models.push_back({first, 1});
    map.models.push_back({first + 1, 1});
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                   "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n\"targetname\" \"wallx\"\n}\n"
                   "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*2\"\n\"targetname\" \"wally\"\n}\n";
    return map;
}

struct TouchCall
{
    int self, other, flag;
    bool operator==(const TouchCall &o) const { return self == o.self && other == o.other && flag == o.flag; }
};
std::vector<TouchCall> s_touchCalls;
void RecordTouch(gentity *self, gentity *other, int flag)
{
    s_touchCalls.push_back({G_EntityNumber(self), G_EntityNumber(other), flag});
}

class ClientMoveTouches : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (int row : savedRows)
            entityHandlers[row].touch = nullptr;
        GameHarness_Stop(&harness);
    }

    // The level with its walls found; the player stands in the corner's
    // open side, 9 units from each wall.
    void Start()
    {
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, CornerMap(), &error)) << error;
        wallX = Wall("wallx");
        wallY = Wall("wally");
        ASSERT_TRUE(wallX && wallY);
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Toucher"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, 40, 40, 0, 0);
        GameHarness_TakeEvents(&harness);
    }

    static gentity *Wall(const char *name)
    {
        for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        {
            gentity *e = &g_entities[i];
            if (e->inUse && e->targetname && std::string(Scr_StringText(e->targetname)) == name)
                return e;
        }
        return nullptr;
    }

    void SetTouch(int row)
    {
        entityHandlers[row].touch = RecordTouch;
        savedRows.push_back(row);
    }

    // One 100 ms move drifting (in the air: nothing slows it) into the corner.
    void DriftIntoTheCorner()
    {
        PlayerState &ps = g_clients[0].ps;
        ps.origin[2] = 1.0f;
        ps.groundEntityNum = ENTITYNUM_NONE;
        ps.velocity[0] = ps.velocity[1] = 300.0f;
        ps.velocity[2] = 0.0f;
        harness.time += 100;
        level.time = harness.time;
        ps.commandTime = level.time - 100;
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
    }

    std::vector<std::string> TouchNotifies()
    {
        std::vector<std::string> touches;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            if (e.find(" touch") != std::string::npos)
                touches.push_back(e);
        return touches;
    }

    GameHarness harness;
    gentity *wallX = nullptr;
    gentity *wallY = nullptr;
    std::vector<int> savedRows;
};

TEST_F(ClientMoveTouches, EachTouchedEntityGetsBothNotifiesAndBothHandlersInTurn)
{
    Start();
    SetTouch(wallX->handler);
    SetTouch(g_entities[0].handler);
    s_touchCalls.clear();
    DriftIntoTheCorner();
    const std::vector<std::string> touches = TouchNotifies();
    ASSERT_EQ(touches.size(), 4u) << "both walls, each once";
    ASSERT_EQ(s_touchCalls.size(), 4u);
    // The order of the walls is the move's; each is handled whole before the next.
    const int first = touches[0] == "0 touch " + std::to_string(G_EntityNumber(wallX)) ? G_EntityNumber(wallX)
                                                                                          : G_EntityNumber(wallY);
    const int second = first == G_EntityNumber(wallX) ? G_EntityNumber(wallY) : G_EntityNumber(wallX);
    const std::vector<std::string> expected = {"0 touch " + std::to_string(first), std::to_string(first) + " touch 0",
                                               "0 touch " + std::to_string(second),
                                               std::to_string(second) + " touch 0"};
    EXPECT_EQ(touches, expected);
    const std::vector<TouchCall> calls = {{first, 0, 1}, {0, first, 1}, {second, 0, 1}, {0, second, 1}};
    EXPECT_EQ(s_touchCalls, calls);
    EXPECT_LT(g_clients[0].ps.origin[0], 64.0f - 15.0f + 0.01f) << "the walls stopped the player";
}
} // namespace

namespace
{
// A ledge of a mantle material 40 units high, 5 units in front of a player
// facing it: jump starts a mantle, and the think puts a blocker on top of the
// ledge that holds the spot until the climb is over.
TEST(ClientMantle, AMantleLeavesABlockerOnTheLedge)
{
    BspTestMap map = BspTest_BoxRoom();
    const int mantleOn = static_cast<int>(map.materials.size());
    map.materials.push_back({"mantle_on", 0x00500000 | SURF_MANTLEON, CONTENTS_SOLID | CONTENTS_MANTLE});
    map.brushes.insert(map.brushes.begin() + map.worldBrushCount, BspTestBrush{{20, -64, 0}, {84, 64, 40}, mantleOn, {}});
    ++map.worldBrushCount;
    GameHarness harness;
    std::string error;
    ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Climber"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    harness.time += 50;
    level.time = harness.time;
    g_clients[0].ps.commandTime = level.time - 50;
    GameHarness_Think(&harness, 0, GameHarness_Command(&harness, 0x400));
    gentity *blocker = nullptr;
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
        if (g_entities[i].inUse && g_entities[i].handler == ENT_HANDLER_PLAYER_BLOCK)
            blocker = &g_entities[i];
    ASSERT_TRUE(g_clients[0].ps.pm_flags & 0x4) << "mantling";
    ASSERT_NE(blocker, nullptr);
    EXPECT_EQ(G_EntityHandleTarget(&blocker->owner), &g_entities[0]);
    EXPECT_GT(blocker->currentOrigin[0], 10.0f) << "forward, standing on the ledge";
    EXPECT_NEAR(blocker->currentOrigin[2], 40.0f, 1.0f) << "on top of it";
    EXPECT_GT(blocker->nextThink, level.time + 500) << "past the buffer by the climb's length";
    GameHarness_Stop(&harness);
}
} // namespace
