// Arbitrary bytes as a game script on the real server game, the level
// started in the box room (a script model and a trigger besides the world)
// and run a few frames with a player walking (and firing) through it: every
// game built-in is there to call. Every outcome is a level that runs, a
// script error or a level that fails to start with an error; none ends the
// process. The first byte chooses how many frames run (1 to 16), whether the
// player holds fire, and when the bytes' main() runs: as the game type's
// script at the level's start (where the precache built-ins work), or as a
// level thread once the first frame has ended the start.
// During the start a long loop is only warned of (spawning a level may take
// a while), so there the bytes run only when they hold no loop; after it the
// test clock moves on at every reading, so a loop that never waits is stopped
// by the machine's infinite-loop check instead of running for ever.
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <string>

namespace
{
const char kRoom[] = "{\n\"classname\" \"worldspawn\"\n}\n"
                     "{\n\"classname\" \"script_model\"\n\"targetname\" \"thing\"\n\"origin\" \"64 0 16\"\n}\n"
                     "{\n\"classname\" \"trigger_radius\"\n\"targetname\" \"zone\"\n\"origin\" \"0 0 0\"\n"
                     "\"radius\" \"64\"\n\"height\" \"72\"\n}\n";

// The game type that hands the bytes' main() to the target for later.
const char kLater[] = "main()\n{\n    game[\"fuzz\"] = maps\\mp\\gametypes\\fuzz::main;\n}\n";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int frames = 1 + (data[0] & 15);
    const bool fire = (data[0] & 16) != 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool atStart = (data[0] & 32) && text.find("for") == std::string::npos &&
                         text.find("while") == std::string::npos;
    const std::string gameType = atStart ? text : kLater;
    GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", gameType},
                                {"maps/mp/gametypes/war.gsc", gameType},
                                {"maps/mp/gametypes/fuzz.gsc", atStart ? "" : text}});
    GameHarness harness;
    harness.maxClients = 4;
    harness.platformClock = EngineEnv_NextFuzzInputClock();
    std::string error;
    const bool started = GameHarness_StartRoom(&harness, kRoom, &error);
    Sys_StepTestClock(100);
    if (started && GameHarness_Connect(&harness, 0, "fuzz").empty())
    {
        EngineEnv_Guarded(
            [&] {
                GameHarness_Begin(&harness, 0);
                GameHarness_Spawn(&harness, 0, 0.0f, 0.0f, 0.0f, 0.0f);
                for (int i = 0; i < frames; ++i)
                {
                    GameHarness_Think(&harness, 0, GameHarness_Command(&harness, fire ? BUTTON_ATTACK : 0, 127, 0));
                    GameHarness_Frame(&harness, 50);
                    if (i == 0 && !atStart)
                    {
                        if (const ScrFunctionHandle main = GameHarness_GameFunction("fuzz"))
                            Scr_ReleaseObjectRef(Scr_RunLevelThread(main));
                    }
                }
            },
            &error);
    }
    Sys_StepTestClock(0);
    GameHarness_Stop(&harness);
    return 0;
}
