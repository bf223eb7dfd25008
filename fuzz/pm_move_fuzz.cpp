// The player move on hostile player states and commands: the state's sent
// fields take values within their wire widths (as a snapshot could carry
// them), then 1 to 20 commands run through PM_RunPlayerMove in the lane map,
// and the entity state is filled from the result. Must hold: no crash, no
// undefined behaviour, no NaN or infinity in origin or velocity, every loop ends.
#include "player/bg_public.h"
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "tests/support/pm_test_world.h"
#include "universal/com_memory.h"
#include "universal/msg.h"
#include "universal/net_fields.h"
#include "win32/sys_clock.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct FuzzInput
{
    const uint8_t *data;
    size_t size;
    size_t at;

    uint32_t Take(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++)
            v |= static_cast<uint32_t>(at < size ? data[at++] : 0) << (8 * i);
        return v;
    }
};

// A finite float of the raw bits, kept to the positions a level can hold.
float FiniteFloat(uint32_t raw)
{
    float f;
    memcpy(&f, &raw, sizeof(f));
    if (!std::isfinite(f))
        return 0.0f;
    return f < -131072.0f ? -131072.0f : f > 131072.0f ? 131072.0f : f;
}

// The word a field of this coding kind can arrive as.
int32_t WireWord(const NetField &field, uint32_t raw)
{
    const int bits = field.bits;
    if (bits > 0)
        return bits >= 32 ? static_cast<int32_t>(raw) : static_cast<int32_t>(raw & ((1u << bits) - 1));
    if (bits < 0 && bits > NETF_COLOR)
    {
        const int width = -bits;
        if (width >= 32)
            return static_cast<int32_t>(raw);
        const uint32_t v = raw & ((1u << width) - 1);
        const uint32_t sign = 1u << (width - 1);
        return static_cast<int32_t>((v ^ sign) - sign);
    }
    float f;
    switch (bits)
    {
    case NETF_ANGLE16:
    case NETF_ANGLE16_ZERO:
        f = MSG_CodeToAngle16(static_cast<int>(raw & 0xFFFF));
        break;
    case NETF_EVENT:
    case NETF_EVENTPARM:
        return static_cast<int32_t>(raw & 0xFF);
    case NETF_DIV100:
        return static_cast<int32_t>(raw & 0x7F) * 100;
    case NETF_GROUNDENT:
        return static_cast<int32_t>(raw & 0x3FF);
    case NETF_EFLAGS:
        return static_cast<int32_t>(raw & 0xFFFFFF);
    case NETF_TIME:
        return static_cast<int32_t>(raw);
    case NETF_COLOR:
    case NETF_FONTSCALE:
        return static_cast<int32_t>(raw);
    default:
        f = FiniteFloat(raw);
        break;
    }
    int32_t word;
    memcpy(&word, &f, sizeof(word));
    return word;
}

void CheckFinite(const PlayerState &ps)
{
    for (int i = 0; i < 3; i++)
    {
        if (!std::isfinite(ps.origin[i]) || !std::isfinite(ps.velocity[i]))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        PmTestWorld_StartProcess(PmTestWorld_MoveMap(), 64 * 1024 * 1024);
        PmTestWorld_InstallTraces();
        started = true;
    }
    FuzzInput in = {data, size, 0};

    PlayerState ps;
    PmTestWorld_StandingPlayer(&ps, 0.0f, 0.0f, 0.0f);
    // As many sent fields as the input covers, in table order.
    const int fieldCount = static_cast<int>(in.Take(1)) % (PLAYER_STATE_FIELD_COUNT + 1);
    for (int i = 0; i < fieldCount; i++)
    {
        const NetField &field = playerStateFields[in.Take(1) % PLAYER_STATE_FIELD_COUNT];
        const int32_t word = WireWord(field, in.Take(4));
        memcpy(reinterpret_cast<uint8_t *>(&ps) + field.offset, &word, sizeof(word));
    }
    const bool dead = ps.pm_type >= 7;

    PlayerMoveContext pm = {};
    pm.ps = &ps;
    pm.side = static_cast<uint8_t>(in.Take(1) & 1);
    const int commands = 1 + static_cast<int>(in.Take(1) % 20);
    int serverTime = ps.commandTime;
    for (int i = 0; i < commands; i++)
    {
        pm.contentsMask = dead ? MASK_DEADSOLID : MASK_PLAYERSOLID;
        UserCmd cmd = {};
        const uint32_t timing = in.Take(2);
        // Mostly small steps forward; now and then a jump anywhere.
        serverTime = (timing & 0x8000) ? static_cast<int>(in.Take(4))
                                       : static_cast<int>(static_cast<uint32_t>(serverTime) + (timing & 0x1FF));
        cmd.serverTime = serverTime;
        cmd.buttons = static_cast<int>(in.Take(3) & (USERCMD_BUTTON_LIMIT - 1));
        for (int k = 0; k < 3; k++)
            cmd.angles[k] = static_cast<int>(in.Take(2));
        cmd.moveForward = static_cast<int8_t>(in.Take(1));
        cmd.moveRight = static_cast<int8_t>(in.Take(1));
        cmd.weapon = static_cast<uint8_t>(in.Take(1) & 0x7F);
        cmd.offHandIndex = static_cast<uint8_t>(in.Take(1) & 0x7F);
        cmd.meleeChargeYaw = MSG_CodeToAngle16(static_cast<int>(in.Take(2)));
        cmd.meleeChargeDist = static_cast<uint8_t>(in.Take(1));
        pm.cmd = cmd;
        if (cmd.buttons & BUTTON_MELEE_CHARGE)
            PM_StartMeleeCharge(&pm);
        PM_RunPlayerMove(&pm);
        pm.previousCmd = pm.cmd;
        CheckFinite(ps);
    }

    EntityState es = {};
    BG_FillEntityStateFromPlayer(&ps, &es, (in.Take(1) & 1) != 0, nullptr);
    if (!std::isfinite(es.lerp.pos.trBase[0]) || !std::isfinite(es.fTorsoPitch))
        abort();
    return 0;
}
