// The fixture of the game's client tests: the box room started through the
// game harness (the real game on the real server), stopped after the test.
#pragma once

#include "tests/support/g_game_harness.h"
#include "universal/cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The console text the game queued for the local client's buffer, taken out
// of it.
inline std::string GameLevel_TakeConsoleText()
{
    char text[16384];
    Cbuf_CopyPendingText(0, text, sizeof(text));
    Cbuf_ClearClientBuffer(0);
    return text;
}

class GameLevelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    GameHarness harness;
};

// The box room with the game commands each client got read back since a
// mark (config strings left out: the server merges unsent ones of one
// index). The tests stay below the reliable ring's size.
class GameCommandsTest : public GameLevelTest
{
protected:
    static std::vector<std::string> GameCommandsOf(int slot)
    {
        std::vector<std::string> out;
        for (const std::string &c : GameHarness_ReliableCommands(slot))
        {
            if (c.rfind("d ", 0) != 0)
                out.push_back(c);
        }
        return out;
    }
    void MarkAll()
    {
        for (int i = 0; i < 8; ++i)
            marks[i] = static_cast<int>(GameCommandsOf(i).size());
    }
    // The game commands a client got since the last mark.
    std::vector<std::string> Sent(int slot)
    {
        std::vector<std::string> all = GameCommandsOf(slot);
        std::vector<std::string> out(all.begin() + std::min(marks[slot], static_cast<int>(all.size())), all.end());
        marks[slot] = static_cast<int>(all.size());
        return out;
    }
    // The last game command a client got for a command it sent.
    std::string Command(int slot, const std::string &text)
    {
        GameHarness_ClientCommand(&harness, slot, text.c_str());
        std::vector<std::string> sent = Sent(slot);
        return sent.empty() ? std::string() : sent.back();
    }

    int marks[8] = {};
};

// The room with inline model 1 ([-32, 32]^2 x [0, 64]) and two primary
// lights, started by each test with its own map blocks after the world's.
class GameInlineModelTest : public ::testing::Test
{
protected:
    void TearDown() override { GameHarness_Stop(&harness); }
    // "" when the level started, else the error.
    std::string Start(const std::string &blocks)
    {
        BspTestMap map = BspTest_InlineModel();
        map.entities = "{\n\"classname\" \"worldspawn\"\n}\n" + blocks;
        BspTestLight sun = {};
        sun.type = 1;
        BspTestLight spot = {};
        spot.type = 2;
        spot.radius = 300.0f;
        map.lights = {sun, spot};
        std::string error;
        if (!GameHarness_Start(&harness, map, &error))
            return error.empty() ? "failed" : error;
        return "";
    }

    GameHarness harness;
};
