// The player-move tests' fixture: the common services, a hunk, the shared
// player dvars, the lane map of the test world loaded and its trace in the
// side table; helpers that make a standing player in a lane and run commands.
#pragma once

#include "player/bg_weapons.h"
#include "player/pm_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/pm_test_world.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

class PlayerMoveTest : public testing::Test
{
public:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(64 * 1024 * 1024);
        BG_RegisterSharedDvars();
        ASSERT_TRUE(PmTestWorld_Load(PmTestWorld_MoveMap(), &error)) << error;
        PmTestWorld_ClearBoxes();
        PmTestWorld_InstallTraces();
    }

    void TearDown() override
    {
        PmTestWorld_Unload();
        // Weapons a test registered live in the hunk given back next.
        BG_ClearWeaponDefs();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    // A standing player at rest on the floor of a lane at x (0.125 above the
    // surface, where a trace leaves a box), facing +x.
    static PlayerState Standing(int lane = PM_LANE_OPEN, float x = 0.0f, float floorZ = 0.0f)
    {
        PlayerState ps;
        PmTestWorld_StandingPlayer(&ps, x, PmTestWorld_LaneY(lane), floorZ);
        return ps;
    }

    // A prone player at rest in a lane, body and view at yaw.
    static PlayerState Prone(int lane, float x = 0.0f, float yaw = 0.0f)
    {
        PlayerState ps = Standing(lane, x);
        ps.viewHeightTarget = PM_VIEWHEIGHT_PRONE;
        ps.viewHeightCurrent = PM_VIEWHEIGHT_PRONE;
        ps.pm_flags = PMF_PRONE;
        ps.eFlags = EF_PRONE;
        ps.proneDirection = yaw;
        ps.viewangles[1] = yaw;
        return ps;
    }

    // The (event, parameter) pairs queued since the sequence was at before.
    static std::vector<std::pair<int, int>> EventsSince(const PlayerState &ps, int before)
    {
        std::vector<std::pair<int, int>> events;
        for (int seq = before; seq != ps.eventSequence; seq = (seq + 1) & 0xFF)
            events.emplace_back(ps.events[seq & 3], ps.eventParms[seq & 3]);
        return events;
    }

    static UserCmd Cmd(int serverTime, int forward = 0, int right = 0, int buttons = 0, float yaw = 0.0f)
    {
        UserCmd cmd = {};
        cmd.serverTime = serverTime;
        cmd.moveForward = static_cast<int8_t>(forward);
        cmd.moveRight = static_cast<int8_t>(right);
        cmd.buttons = buttons;
        cmd.angles[1] = static_cast<int>(yaw / 360.0f * 65536.0f) & 0xFFFF;
        return cmd;
    }

    static PlayerMoveContext Context(PlayerState *ps, int side = PM_SIDE_SERVER)
    {
        PlayerMoveContext pm = {};
        pm.ps = ps;
        pm.contentsMask = ps->pm_type >= PM_DEAD ? MASK_DEADSOLID : MASK_PLAYERSOLID;
        pm.side = static_cast<uint8_t>(side);
        return pm;
    }

    // Runs one command of msec after the state's time through pm; the
    // command asks for the weapon in hand.
    static void Step(PlayerMoveContext *pm, int msec, int forward = 0, int right = 0, int buttons = 0,
                     float yaw = 0.0f)
    {
        pm->cmd = Cmd(pm->ps->commandTime + msec, forward, right, buttons, yaw);
        pm->cmd.weapon = static_cast<uint8_t>(pm->ps->weapon);
        PM_RunPlayerMove(pm);
        pm->previousCmd = pm->cmd;
    }

    // Holds the same input for a number of 50 ms commands.
    static void Hold(PlayerMoveContext *pm, int commands, int forward = 0, int right = 0, int buttons = 0,
                     float yaw = 0.0f)
    {
        for (int i = 0; i < commands; i++)
            Step(pm, 50, forward, right, buttons, yaw);
    }

    static void SetFloat(const char *name, float value)
    {
        Dvar_AssignFloat(Dvar_LookupByName(name), value);
    }

    std::string error;
};
