// The fixture of the player method tests: the box room on the game harness
// with two connected, spawned players, test weapons registered, and a test
// script loaded as the game type's, calling the player methods. A test runs a function of the
// script with a player as self and reads what println printed and the
// runtime error it raised.
#pragma once

#include "server_game/g_scr_player.h"
#include "tests/server_game/g_level_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class PlayerMethodTest : public ::testing::Test
{
protected:
    void TearDown() override;
    // Starts the level with the game type's callbacks beside script, two players
    // in slots 0 and 1 spawned at (0, 0, 0) and (100, 0, 0). "" or the error.
    std::string Start(const std::string &script);
    // Runs function with self = player slot: what println printed.
    std::string Run(const std::string &function, int slot = 0);
    // What println printed since the last Run began (threads that waited
    // print later).
    static std::string &Printed();
    // The reliable commands queued for a slot since the last call; they then
    // count as sent and acknowledged, so that later ones fold into nothing
    // older.
    std::vector<std::string> TakeSent(int slot = 0);
    // The runtime error the last Run raised, "" for none.
    std::string error;

    GameHarness harness;
    // Rifle: clip 30, start 60, max 90, with the launcher "gl_mp" as its
    // alternate (clip 1, start 1); grenade: an offhand frag (start 2);
    // rpg: clip-only, clip 2.
    int rifle = 0, gl = 0, grenade = 0, rpg = 0;
};
