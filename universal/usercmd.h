// User commands: one frame of a player's input, delta-coded against the
// previous command of a packet and scrambled by a 32-bit key both ends derive
// from the connection. Also the base command built from a player state.
#pragma once

#include "universal/com_shared.h"
#include "universal/msg.h"

struct PlayerState;

// Button bits that the coding and the player state agree on.
constexpr int BUTTON_MELEE_CHARGE = 0x4;         // meleeChargeYaw and meleeChargeDist are sent
constexpr int BUTTON_LOCATION_SELECT = 0x10000;  // selectedLocation is sent
constexpr int USERCMD_BUTTON_LIMIT = 2097152;    // buttons from bit 21 up are invalid
constexpr int USERCMD_BUTTON_BITS = 20;          // buttons >> 1 travel in 20 bits
constexpr int USERCMD_WEAPON_LIMIT = 128;        // weapon numbers travel in 7 bits

struct UserCmd
{
    int serverTime;
    int buttons;
    int angles[3];          // 16-bit angle codes
    uint8_t weapon;
    uint8_t offHandIndex;
    int8_t moveForward;     // travels as -127, 0 or 127
    int8_t moveRight;
    float meleeChargeYaw;   // degrees; present with BUTTON_MELEE_CHARGE
    uint8_t meleeChargeDist;
    int8_t selectedLocation[2];  // present with BUTTON_LOCATION_SELECT
};

// Writes to as a delta against from.
void MSG_PutUserCmdDelta(MsgBuffer *msg, int key, const UserCmd *from, const UserCmd *to);
// Reads it back; to starts as a copy of from. Invalid buttons, weapon or
// offhand values are replaced by from's (with a print).
void MSG_GetUserCmdDelta(MsgBuffer *msg, int key, const UserCmd *from, UserCmd *to);

// The command as the other end decodes it: movement as -127, 0 or 127, the
// angles and the melee charge yaw on their 16-bit grid, buttons, weapon and
// offhand within their widths. Whatever simulates a command (the server and
// the client's prediction) runs this form, so both sides see one input.
void Usercmd_ToWireForm(UserCmd *cmd);

// The base command of the first command in a packet.
void Usercmd_BuildFromPlayerState(UserCmd *cmd, const PlayerState *ps);

// The names the client and server sides use for the same two coders.
inline void MSG_PutUsercmdDelta(MsgBuffer *msg, int key, const UserCmd *from, const UserCmd *to)
{
    MSG_PutUserCmdDelta(msg, key, from, to);
}
inline void MSG_ReadDeltaUsercmdKey(MsgBuffer *msg, int key, const UserCmd *from, UserCmd *to)
{
    MSG_GetUserCmdDelta(msg, key, from, to);
}
