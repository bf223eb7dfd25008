// The weapon tests' fixture: the common services, a hunk, the shared player
// dvars and collected prints; helpers that build a pack of weapon files,
// register weapons and run the weapon step command by command, recording the
// events each step queued.
#pragma once

#include "player/bg_weapons.h"
#include "player/pm_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/com_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class WeaponTest : public testing::Test
{
public:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(64 * 1024 * 1024);
        BG_RegisterSharedDvars();
        EngineEnv_StartPrintCollect();
    }

    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        // The registered definitions, and the level data the weapon files
        // made (bounce sound lists, animation types), live in the hunk given
        // back next: cleared as a game's shutdown clears them before its level
        // goes, so that no later test finds them.
        BG_ClearWeaponDefs();
        BG_ReleaseLevelHunkData();
        BG_ResetPenetrationTable();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    // Registers under an error frame; the error text, or "" on success.
    static std::string RegisterError(const std::vector<std::string> &names)
    {
        std::string error;
        EngineEnv_Guarded([&] { WeaponTest_Register(names); }, &error);
        return error;
    }

    // A living player holding weapon w (owned, raised before) with a full clip
    // and the given reserve.
    static PlayerState Holding(int w, int reserve = 90)
    {
        PlayerState ps = {};
        ps.pm_type = PM_NORMAL;
        ps.weapon = w;
        ps.clientNum = 0;
        ps.throwBackGrenadeOwner = 1023;
        ps.cursorHintEntIndex = 1023;
        ps.groundEntityNum = ENTITYNUM_WORLD;
        ps.otherFlags = 0x4;
        ps.viewHeightCurrent = 60.0f;
        ps.viewHeightTarget = 60;
        ps.speed = 190;
        ps.holdBreathScale = 1.0f;
        if (w)
        {
            const WeaponDef *def = BG_GetWeaponDef(w);
            BG_SetWeaponBit(ps.weapons, w);
            BG_SetWeaponBit(ps.weaponold, w);
            ps.ammoclip[def->clipIndex] = def->clipSize;
            ps.ammo[def->ammoIndex] = reserve;
        }
        return ps;
    }

    // Drives the weapon step of one player with commands of msec each.
    struct Driver
    {
        PlayerState *ps;
        PlayerMoveContext pm = {};
        int time = 0;
        std::vector<int> events; // every event queued, in order

        explicit Driver(PlayerState *state) : ps(state)
        {
            pm.ps = ps;
            pm.side = PM_SIDE_SERVER;
        }
        // One command; returns the events it queued.
        std::vector<int> Step(int buttons, int msec = 50, int weapon = -1, int offhand = 0)
        {
            pm.previousCmd = pm.cmd;
            pm.cmd = {};
            time += msec;
            pm.cmd.serverTime = time;
            pm.cmd.buttons = buttons;
            pm.cmd.weapon = static_cast<uint8_t>(weapon < 0 ? ps->weapon : weapon);
            pm.cmd.offHandIndex = static_cast<uint8_t>(offhand);
            PlayerMoveLocal pml = {};
            pml.frameMsec = msec;
            pml.frameSeconds = static_cast<float>(msec) * 0.001f;
            pml.onGround = pml.nearGround = 1;
            const int before = ps->eventSequence;
            PM_RunWeaponStep(&pm, &pml);
            std::vector<int> queued;
            for (int seq = before; seq != ps->eventSequence; seq = (seq + 1) & 0xFF)
                queued.push_back(ps->events[seq & 3]);
            events.insert(events.end(), queued.begin(), queued.end());
            return queued;
        }
        // Holds the buttons for a number of commands.
        void Hold(int buttons, int commands, int msec = 50, int weapon = -1)
        {
            for (int i = 0; i < commands; i++)
                Step(buttons, msec, weapon);
        }
        int Count(int event) const
        {
            int n = 0;
            for (int e : events)
                n += e == event;
            return n;
        }
    };

    int Clip(const PlayerState &ps, int w) const { return ps.ammoclip[BG_GetWeaponDef(w)->clipIndex]; }
    int Reserve(const PlayerState &ps, int w) const { return ps.ammo[BG_GetWeaponDef(w)->ammoIndex]; }
};
