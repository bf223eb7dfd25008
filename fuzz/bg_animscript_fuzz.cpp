// Player animation script text through both passes on the stand-in tree: a
// drop error (caught here) or a context whose counts stay within their
// arrays, never a crash.
#include "player/bg_animscript.h"
#include "tests/support/engine_env.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <string>

// Parses the input as an animation script into one static context, checks what the parse built,
// then fires every event and move type on it. The services start once and stay up, while the
// context is cleared for each input. It is registered before the parse and taken back at the end,
// also after a caught error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PlayerAnimContext context;
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartFuzzing();
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size > 256 * 1024)
        return 0;
    EngineEnv_ClearPrinted();
    context = PlayerAnimContext{};
    BG_SetPlayerAnimContext(&context);
    // The copy adds the terminator the parser needs; a zero byte inside the input ends the script
    // early.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const bool parsed = EngineEnv_FuzzGuarded([&] { BG_InitPlayerAnimationsFromText(text.c_str()); });
    if (parsed)
    {
        if (context.numAnimations < 1 || context.numAnimations > MAX_PLAYER_ANIMATIONS ||
            context.numItems > MAX_ANIMSCRIPT_ITEMS)
            __builtin_trap();
        for (const AnimScript &script : context.eventScripts)
        {
            for (int i = 0; i < script.numItems; i++)
            {
                const AnimScriptItem *item = script.items[i];
                if (item->numConditions > MAX_ANIMSCRIPT_CONDITIONS || item->numCommands > MAX_ANIMSCRIPT_COMMANDS)
                    __builtin_trap();
                // Both animation indexes of a command must name a loaded animation: with 3
                // animations, 0 to 2 pass and 3 traps.
                for (int c = 0; c < item->numCommands; c++)
                    for (int part = 0; part < 2; part++)
                        if (item->commands[c].animIndex[part] < 0 ||
                            item->commands[c].animIndex[part] >= context.numAnimations)
                            __builtin_trap();
            }
        }
        // Comes after the checks, so a bad index traps above before playback can use it.
        PlayerState ps = {};
        for (int event = 0; event < ANIM_ET_COUNT; event++)
            BG_TriggerAnimEvent(event, &ps, true);
        for (int moveType = 0; moveType < ANIM_MT_COUNT; moveType++)
            BG_PlayMoveTypeAnim(&ps, moveType, true);
    }
    BG_SetPlayerAnimContext(nullptr);
    return 0;
}
