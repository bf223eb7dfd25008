// The fixture of the game's client tests: the box room started through the
// game harness (the real game on the real server), stopped after the test.
#pragma once

#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <string>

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
