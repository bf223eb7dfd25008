// A client's user commands as the server reads them: each command a delta of
// the one before under a key taken from the input.

#include "tests/support/engine_env.h"
#include "universal/usercmd.h"

#include <cstring>
#include <vector>

static int FuzzOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    int key;
    memcpy(&key, data, 4);
    std::vector<uint8_t> body(data + 4, data + size);
    MsgBuffer msg;
    MSG_InitBuffer(&msg, body.data(), static_cast<int>(body.size()));
    msg.length = static_cast<int>(body.size());
    UserCmd from = {};
    UserCmd to;
    for (int i = 0; i < 32 && !msg.overflowed; i++)
    {
        MSG_GetUserCmdDelta(&msg, key, &from, &to);
        if (to.weapon >= USERCMD_WEAPON_LIMIT || to.offHandIndex >= USERCMD_WEAPON_LIMIT ||
            static_cast<uint32_t>(to.buttons) >= static_cast<uint32_t>(USERCMD_BUTTON_LIMIT))
        {
            if (!msg.overflowed)
                __builtin_trap();  // the reader's checks let an invalid value through
        }
        from = to;
    }
    return 0;
}

// Every call runs under the test environment's error frame with its clock.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EngineEnv_StartFuzzing();
    EngineEnv_FuzzGuarded([&] { FuzzOneInput(data, size); });
    return 0;
}
