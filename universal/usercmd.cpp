// User-command coding. Three forms follow the time: unchanged (one bit equal to
// the key's lowest bit), small (button bit 0, the two view angles and the
// movement bits) and full (everything). Keyed fields are a change bit, then the
// value XOR the key in the field's width.

#include "universal/usercmd.h"

#include "universal/com_print.h"
#include "universal/net_fields.h"

#include <cstring>

// Movement reduced to four bits: forward, back, right, left.
static int MovementBits(const UserCmd *cmd)
{
    // The dead zone is inclusive: -10 to 10 sets no bit, so 10 counts as standing still and 11 as
    // forward. Opposite bits are never set together here.
    int bits = 0;
    if (cmd->moveForward > 10)
        bits |= 1;
    if (cmd->moveForward < -10)
        bits |= 2;
    if (cmd->moveRight > 10)
        bits |= 4;
    if (cmd->moveRight < -10)
        bits |= 8;
    return bits;
}

// Expands four bits to full deflection, so the original strength is lost: moveForward 64 becomes
// bit 1 and comes back as 127. If a received value has both bits of a pair set, forward wins over
// back and right over left.
static void ApplyMovementBits(UserCmd *cmd, int bits)
{
    cmd->moveForward = (bits & 1) ? 127 : (bits & 2) ? -127 : 0;
    cmd->moveRight = (bits & 4) ? 127 : (bits & 8) ? -127 : 0;
}

void Usercmd_ToWireForm(UserCmd *cmd)
{
    ApplyMovementBits(cmd, MovementBits(cmd));
    // Masking wraps negative codes into 0 to 65535 (-1 becomes 65535), the same range
    // GetKeyedInt16 returns.
    for (int i = 0; i < 3; i++)
        cmd->angles[i] &= 0xFFFF;
    // The limits are powers of two, so limit - 1 is a mask of the permitted bits; larger values
    // are cut down, not clamped (weapon 130 becomes 2).
    cmd->buttons &= USERCMD_BUTTON_LIMIT - 1;
    cmd->weapon &= USERCMD_WEAPON_LIMIT - 1;
    cmd->offHandIndex &= USERCMD_WEAPON_LIMIT - 1;
    if (cmd->meleeChargeYaw != 0.0f)
        cmd->meleeChargeYaw = MSG_CodeToAngle16(MSG_AngleToCode16(cmd->meleeChargeYaw));
}

void MSG_PutUserCmdDelta(MsgBuffer *msg, int key, const UserCmd *from, const UserCmd *to)
{
    const int k0 = key & 1;
    // The unsigned difference makes a backward step huge: from 1016 to 1000 gives 4294967280,
    // which fails the test below and sends the full time. A step of 50 costs one bit and a byte.
    const uint32_t dt = static_cast<uint32_t>(to->serverTime) - static_cast<uint32_t>(from->serverTime);
    if (dt < 256)
    {
        MSG_PutOneBit(msg);
        MSG_PutByte(msg, static_cast<int>(dt));
    }
    else
    {
        MSG_PutZeroBit(msg);
        MSG_PutInt32(msg, to->serverTime);
    }

    const int fromMove = MovementBits(from);
    const int toMove = MovementBits(to);
    // Bit 0 of buttons is masked out because the small form carries it. The other fields compared
    // here have no place in that form, so a change in one of them forces the full form.
    const bool small = ((from->buttons ^ to->buttons) & ~1) == 0 && from->weapon == to->weapon &&
                       from->offHandIndex == to->offHandIndex && from->angles[2] == to->angles[2] &&
                       from->meleeChargeYaw == to->meleeChargeYaw && from->meleeChargeDist == to->meleeChargeDist;
    // Movement is compared as bits, so 64 against 127 counts as unchanged. The time is already
    // written, so even an unchanged command advances it.
    if (small && from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] &&
        ((from->buttons ^ to->buttons) & 1) == 0 && fromMove == toMove)
    {
        MSG_PutBits(msg, k0, 1);
        return;
    }

    // Mixes the new time into the key. The reader can form the same k2 only after decoding
    // serverTime, so the time must stay first in the message.
    const int k2 = key ^ to->serverTime;
    MSG_PutBits(msg, k0 ^ 1, 1);
    if (small)
    {
        MSG_PutBits(msg, k0, 1);
        MSG_PutBits(msg, (k2 ^ to->buttons) & 1, 1);
        MSG_PutKeyedDeltaInt16(msg, k2, from->angles[0], to->angles[0]);
        MSG_PutKeyedDeltaInt16(msg, k2, from->angles[1], to->angles[1]);
        MSG_PutKeyedDeltaBits(msg, k2, fromMove, toMove, 4);
        return;
    }

    // The full form codes button bit 0, the first two angles and the movement with key, and
    // everything after them with k2. The reader has to switch keys at the same field.
    MSG_PutBits(msg, k0 ^ 1, 1);
    MSG_PutBits(msg, (key ^ to->buttons) & 1, 1);
    MSG_PutKeyedDeltaInt16(msg, key, from->angles[0], to->angles[0]);
    MSG_PutKeyedDeltaInt16(msg, key, from->angles[1], to->angles[1]);
    MSG_PutKeyedDeltaBits(msg, key, fromMove, toMove, 4);
    MSG_PutKeyedDeltaInt16(msg, k2, from->angles[2], to->angles[2]);
    // Bit 0 has already been sent, so only bits 1 to 20 go here. They must precede the optional
    // fields, whose presence the reader decides from the rebuilt buttons.
    MSG_PutKeyedDeltaBits(msg, k2, from->buttons >> 1, to->buttons >> 1, USERCMD_BUTTON_BITS);
    MSG_PutKeyedDeltaBits(msg, k2, from->weapon, to->weapon, 7);
    MSG_PutKeyedDeltaBits(msg, k2, from->offHandIndex, to->offHandIndex, 7);
    if (to->buttons & BUTTON_LOCATION_SELECT)
    {
        MSG_PutKeyedDeltaByte(msg, k2, from->selectedLocation[0], to->selectedLocation[0]);
        MSG_PutKeyedDeltaByte(msg, k2, from->selectedLocation[1], to->selectedLocation[1]);
    }
    if (to->buttons & BUTTON_MELEE_CHARGE)
    {
        MSG_PutKeyedDeltaInt16(msg, k2, MSG_AngleToCode16(from->meleeChargeYaw), MSG_AngleToCode16(to->meleeChargeYaw));
        MSG_PutKeyedDeltaBits(msg, k2, from->meleeChargeDist, to->meleeChargeDist, 8);
    }
}

// A keyed field: change bit, then the value XOR the key kept to its width.
static int GetKeyedBits(MsgBuffer *msg, int key, int oldValue, int bits)
{
    if (MSG_GetBit(msg) != 1)
        return oldValue;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. With 4 bits and key
    // 0x1235 the mask is 15, and a received 6 decodes to 6 ^ 5 = 3.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return static_cast<int>((static_cast<uint32_t>(MSG_GetBits(msg, bits)) ^ static_cast<uint32_t>(key)) & mask);
}

static int GetKeyedInt16(MsgBuffer *msg, int key, int oldValue)
{
    if (MSG_GetBit(msg) != 1)
        return oldValue;
    const int16_t coded = static_cast<int16_t>(MSG_GetInt16(msg));
    const int16_t k = static_cast<int16_t>(key);
    // Going through uint16_t prevents sign extension: 0xFFFF with key 0 yields 65535, not -1.
    return static_cast<uint16_t>(coded ^ k);
}

static int GetKeyedByte(MsgBuffer *msg, int key, int oldValue)
{
    if (MSG_GetBit(msg) != 1)
        return oldValue;
    return MSG_GetKeyedByte(msg, key);
}

void MSG_GetUserCmdDelta(MsgBuffer *msg, int key, const UserCmd *from, UserCmd *to)
{
    const int k0 = key & 1;
    // memcpy may not be given overlapping buffers. The copy supplies each field that the chosen
    // form does not carry.
    if (to != from)
        memcpy(to, from, sizeof(*to));
    if (MSG_GetBit(msg) == 1)
        to->serverTime = static_cast<int>(static_cast<uint32_t>(from->serverTime) + static_cast<uint32_t>(MSG_GetByte(msg) & 0xFF));
    else
        to->serverTime = MSG_GetInt32(msg);

    if (MSG_GetBit(msg) == k0)
        return;

    const int k2 = key ^ to->serverTime;
    // Bit 0 travels without a change bit in both remaining forms, so the copied one is cleared
    // before the received one is ORed in.
    to->buttons &= ~1;
    const int fromMove = MovementBits(from);
    if (MSG_GetBit(msg) == k0)
    {
        to->buttons |= (MSG_GetBit(msg) ^ k2) & 1;
        to->angles[0] = GetKeyedInt16(msg, k2, from->angles[0]);
        to->angles[1] = GetKeyedInt16(msg, k2, from->angles[1]);
        if (MSG_GetBit(msg) == 1)
            ApplyMovementBits(to, (MSG_GetBits(msg, 4) ^ k2) & 15);
        return;
    }

    to->buttons |= (MSG_GetBit(msg) ^ key) & 1;
    to->angles[0] = GetKeyedInt16(msg, key, from->angles[0]);
    to->angles[1] = GetKeyedInt16(msg, key, from->angles[1]);
    const int move = GetKeyedBits(msg, key, fromMove, 4);
    // With unchanged bits the copied moveForward and moveRight stay exactly as in from, even if
    // they are not -127, 0 or 127.
    if (move != fromMove)
        ApplyMovementBits(to, move);
    to->angles[2] = GetKeyedInt16(msg, k2, from->angles[2]);
    const int upperButtons = GetKeyedBits(msg, k2, from->buttons >> 1, USERCMD_BUTTON_BITS);
    // Rejoins the two parts: upper bits 3 and bit 0 set give 7.
    to->buttons = static_cast<int>((static_cast<uint32_t>(upperButtons) << 1) | static_cast<uint32_t>(to->buttons & 1));
    to->weapon = static_cast<uint8_t>(GetKeyedBits(msg, k2, from->weapon, 7));
    to->offHandIndex = static_cast<uint8_t>(GetKeyedBits(msg, k2, from->offHandIndex, 7));
    if (to->buttons & BUTTON_LOCATION_SELECT)
    {
        // The detour through uint8_t keeps negative values intact when nothing changed: -1 goes in
        // as 255 and is cast back to -1.
        to->selectedLocation[0] = static_cast<int8_t>(GetKeyedByte(msg, k2, static_cast<uint8_t>(from->selectedLocation[0])));
        to->selectedLocation[1] = static_cast<int8_t>(GetKeyedByte(msg, k2, static_cast<uint8_t>(from->selectedLocation[1])));
    }
    if (to->buttons & BUTTON_MELEE_CHARGE)
    {
        // Without a change bit the old yaw still passes through its 16-bit code, so the result
        // lies on that grid either way.
        const int code = GetKeyedInt16(msg, k2, MSG_AngleToCode16(from->meleeChargeYaw));
        to->meleeChargeYaw = MSG_CodeToAngle16(code);
        to->meleeChargeDist = static_cast<uint8_t>(GetKeyedBits(msg, k2, from->meleeChargeDist, 8));
    }

    // Values no honest client sends: keep the previous command's.
    if (static_cast<uint32_t>(to->buttons) >= static_cast<uint32_t>(USERCMD_BUTTON_LIMIT))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "client sent an invalid buttons value %i\n", to->buttons);
        to->buttons = from->buttons;
    }
    if (to->weapon >= USERCMD_WEAPON_LIMIT)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "client sent an invalid weapon number %i\n", to->weapon);
        to->weapon = from->weapon;
    }
    if (to->offHandIndex >= USERCMD_WEAPON_LIMIT)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "client sent an invalid offhand index %i\n", to->offHandIndex);
        to->offHandIndex = from->offHandIndex;
    }
}

// The result serves as from for a delta, so both ends must build equal values or the decoded
// command differs. Time, movement and angles[2] stay zero.
void Usercmd_BuildFromPlayerState(UserCmd *cmd, const PlayerState *ps)
{
    memset(cmd, 0, sizeof(*cmd));
    cmd->weapon = static_cast<uint8_t>(ps->weapon);
    cmd->offHandIndex = static_cast<uint8_t>(ps->offHandIndex);
    // Commands hold angles without the player state's delta: a view angle of 90 with a delta of 30
    // is stored as the code for 60 degrees.
    cmd->angles[0] = MSG_AngleToCode16(ps->viewangles[0] - ps->delta_angles[0]);
    cmd->angles[1] = MSG_AngleToCode16(ps->viewangles[1] - ps->delta_angles[1]);
    if (ps->otherFlags & 4)
    {
        // At most one of the two bits is set, and 8 takes precedence: eFlags 12 gives 0x100 only.
        if (ps->eFlags & 8)
            cmd->buttons |= 0x100;
        else if (ps->eFlags & 4)
            cmd->buttons |= 0x200;
        if (ps->leanf > 0.0f)
            cmd->buttons |= 0x80;
        else if (ps->leanf < 0.0f)
            cmd->buttons |= 0x40;
        if (ps->fWeaponPosFrac != 0.0f)
            cmd->buttons |= 0x800;
        if (ps->pm_flags & 0x8000)
            cmd->buttons |= 2;
    }
}
