// User-command coding: the three forms, the key, movement bits and the
// validity checks.

#include "universal/usercmd.h"

#include "tests/support/msg_ref_writer.h"
#include "universal/com_string.h"
#include "universal/net_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// storage receives the raw stream, so a test can look at single bytes as well as decode through
// msg. bits is the number of bits really written, without the unused rest of the last bit byte.
struct Coded
{
    uint8_t storage[256];
    MsgBuffer msg;
    int bits;
};

// Writes to against from and returns the stream, rewound for reading.
void Code(Coded *c, int key, const UserCmd &from, const UserCmd &to)
{
    MSG_InitBuffer(&c->msg, c->storage, sizeof(c->storage));
    MSG_PutUserCmdDelta(&c->msg, key, &from, &to);
    // Single bits share a byte while whole bytes are stored beside it, so length alone counts too
    // much. A 10-bit command has length 2 and bitPos & 7 equal to 2: 8 - 2 = 6 free bits, and 16 -
    // 6 = 10.
    const int freeBits = (c->msg.bitPos & 7) ? 8 - (c->msg.bitPos & 7) : 0;
    c->bits = c->msg.length * 8 - freeBits;
    // Writer and reader share bitPos, so it must go back to zero too, after the size has been
    // worked out from it. length stays as the end of the readable data.
    c->msg.readPos = 0;
    c->msg.bitPos = 0;
}

// The start time leaves room for steps backwards. The second angle lies above 32767, so a coder
// that treated angles as signed 16-bit values would show up.
UserCmd BaseCmd()
{
    UserCmd cmd = {};
    cmd.serverTime = 10000;
    cmd.angles[0] = 1000;
    cmd.angles[1] = 40000;
    cmd.weapon = 5;
    return cmd;
}

// The yaw is compared by its 16-bit code because the stream carries only that code; two floats
// that differ by less than one code step count as equal.
void ExpectSameCmd(const UserCmd &a, const UserCmd &b)
{
    EXPECT_EQ(a.serverTime, b.serverTime);
    EXPECT_EQ(a.buttons, b.buttons);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(a.angles[i], b.angles[i]) << i;
    EXPECT_EQ(a.weapon, b.weapon);
    EXPECT_EQ(a.offHandIndex, b.offHandIndex);
    EXPECT_EQ(a.moveForward, b.moveForward);
    EXPECT_EQ(a.moveRight, b.moveRight);
    EXPECT_EQ(a.meleeChargeDist, b.meleeChargeDist);
    EXPECT_EQ(MSG_AngleToCode16(a.meleeChargeYaw), MSG_AngleToCode16(b.meleeChargeYaw));
    EXPECT_EQ(a.selectedLocation[0], b.selectedLocation[0]);
    EXPECT_EQ(a.selectedLocation[1], b.selectedLocation[1]);
}

// Ten bits are one for the short time form, eight for the time step of 16 and one for "unchanged".
TEST(UserCmd, UnchangedCommandCostsTenBits)
{
    // Keys as the connection makes them: any 32-bit value, both ends alike.
    for (int key : {0, 1, 0x7A3B9C1D, -1, Str_HashForCommandKey("cs 12 \"mp_crash\"")})
    {
        const UserCmd from = BaseCmd();
        UserCmd to = from;
        to.serverTime += 16;
        Coded c;
        Code(&c, key, from, to);
        // Bit 0 of the first byte tells the time form. The time step has a byte of its own, so the
        // next single bit, the unchanged bit, lands in bit 1 of the first byte.
        EXPECT_EQ(c.bits, 10) << key;
        // The unchanged bit equals the key's lowest bit.
        EXPECT_EQ((c.storage[0] >> 1) & 1, key & 1);
        UserCmd got;
        MSG_GetUserCmdDelta(&c.msg, key, &from, &got);
        ExpectSameCmd(got, to);
        EXPECT_EQ(c.msg.overflowed, 0);
    }
}

// A step of 300 does not fit in one byte, so the full 32-bit time is sent: one form bit, 32 time
// bits and the unchanged bit make 34.
TEST(UserCmd, LargeTimeGapSendsTheAbsoluteTime)
{
    const UserCmd from = BaseCmd();
    UserCmd to = from;
    to.serverTime += 300;
    Coded c;
    Code(&c, 5, from, to);
    EXPECT_EQ(c.bits, 1 + 32 + 1);
    UserCmd got;
    MSG_GetUserCmdDelta(&c.msg, 5, &from, &got);
    EXPECT_EQ(got.serverTime, to.serverTime);
    // The largest step that still travels in one byte.
    to.serverTime = from.serverTime + 255;
    Code(&c, 5, from, to);
    EXPECT_EQ(c.bits, 1 + 8 + 1);
    MSG_GetUserCmdDelta(&c.msg, 5, &from, &got);
    EXPECT_EQ(got.serverTime, to.serverTime);

    // A time going backwards is no small step either.
    to.serverTime = from.serverTime - 1;
    // Taken as unsigned, a step of -1 is 0xFFFFFFFF, far above 255, so the absolute form is used.
    // Code sets the buffer up again each time, which lets one Coded serve several streams.
    Code(&c, 5, from, to);
    MSG_GetUserCmdDelta(&c.msg, 5, &from, &got);
    EXPECT_EQ(got.serverTime, to.serverTime);
}

// A change of button 0 alone rides with the view angles; any other button
// change needs the full form.
TEST(UserCmd, FirstButtonChangeCostsLessThanAnother)
{
    // With the same time step and one changed angle, the first command takes 9 + 2 + 1 + 17 + 1 +
    // 1 = 31 bits. The second adds the third angle's bit, 1 + 20 for the buttons and one bit each
    // for weapon and offhand: 55.
    const UserCmd from = BaseCmd();
    UserCmd first = from, second = from;
    first.serverTime = second.serverTime = from.serverTime + 16;
    first.angles[0] = second.angles[0] = from.angles[0] + 100;
    first.buttons ^= 1;
    second.buttons ^= 2;
    Coded a, b;
    Code(&a, 5, from, first);
    Code(&b, 5, from, second);
    EXPECT_LT(a.bits, b.bits);
    UserCmd got;
    MSG_GetUserCmdDelta(&a.msg, 5, &from, &got);
    ExpectSameCmd(got, first);
}

// The wire form keeps what the stream can carry: buttons below bit 21, weapon
// numbers below 128, 16-bit angles.
TEST(UserCmd, WireFormKeepsWhatTheStreamCarries)
{
    UserCmd cmd = BaseCmd();
    // This sets 22 bits, one more than the stream carries, so bit 21 must be cleared. The other
    // values also go just past their widths: 200 becomes 72, 130 becomes 2, and the angle loses
    // bit 16.
    cmd.buttons = 0x3FFFFF;
    cmd.weapon = 200;
    cmd.offHandIndex = 130;
    cmd.angles[1] = 0x12345;
    Usercmd_ToWireForm(&cmd);
    EXPECT_EQ(cmd.buttons, USERCMD_BUTTON_LIMIT - 1);
    EXPECT_EQ(cmd.weapon, 200 - USERCMD_WEAPON_LIMIT);
    EXPECT_EQ(cmd.offHandIndex, 130 - USERCMD_WEAPON_LIMIT);
    EXPECT_EQ(cmd.angles[1], 0x2345);
}

TEST(UserCmd, MovementTravelsAsThreeValues)
{
    // The threshold is strict: 10 still counts as standing and 11 as full speed. The value itself
    // is never sent, only the direction.
    struct Case { int8_t in; int8_t out; } cases[] = {{10, 0}, {11, 127}, {-10, 0}, {-11, -127}, {127, 127}, {0, 0}};
    for (const Case &c : cases)
    {
        const UserCmd from = BaseCmd();
        UserCmd to = from;
        to.serverTime += 8;
        to.moveForward = c.in;
        // The negated value on the other axis makes each case test both signs, and a reader that
        // swapped the axes would fail.
        to.moveRight = static_cast<int8_t>(-c.in);
        Coded coded;
        Code(&coded, 77, from, to);
        UserCmd got;
        MSG_GetUserCmdDelta(&coded.msg, 77, &from, &got);
        EXPECT_EQ(got.moveForward, c.out) << int(c.in);
        EXPECT_EQ(got.moveRight, static_cast<int8_t>(-c.out)) << int(c.in);
    }
}

// Every form with real keys: keyed N-bit fields must come back within N bits.
TEST(UserCmd, FormsRoundTripWithRealKeys)
{
    uint32_t seed = 4;
    // The fixed seed gives the same rounds on each run, so a reported round number can be
    // replayed. The low eight bits are dropped because they repeat with short periods in this kind
    // of generator.
    auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int round = 0; round < 3000; round++)
    {
        // next() yields only 24 bits; the multiplication, wrapping at 32 bits, spreads them so
        // that the top key bits vary too.
        const int key = static_cast<int>(next() * 2654435761u);
        UserCmd from = BaseCmd();
        from.buttons = static_cast<int>(next() % USERCMD_BUTTON_LIMIT);
        from.offHandIndex = static_cast<uint8_t>(next() % 128);
        UserCmd to = from;
        // Steps from 0 to 399 fall on both sides of 256, so both time forms occur.
        to.serverTime += static_cast<int>(next() % 400);
        // form says which fields may change, not which form goes out: random values can happen to
        // equal the old ones.
        const int form = round % 3;
        if (form >= 1)
        {
            // Small: button bit 0, view angles, movement.
            to.buttons ^= static_cast<int>(next() & 1);
            to.angles[0] = static_cast<int>(next() & 0xFFFF);
            to.angles[1] = static_cast<int>(next() & 0xFFFF);
            // The range is -127 to 127; -128 is left out.
            to.moveForward = static_cast<int8_t>(static_cast<int>(next() % 255) - 127);
            to.moveRight = static_cast<int8_t>(static_cast<int>(next() % 255) - 127);
        }
        if (form == 2)
        {
            to.buttons = static_cast<int>(next() % USERCMD_BUTTON_LIMIT);
            to.angles[2] = static_cast<int>(next() & 0xFFFF);
            to.weapon = static_cast<uint8_t>(next() % 128);
            to.offHandIndex = static_cast<uint8_t>(next() % 128);
            to.selectedLocation[0] = static_cast<int8_t>(next());
            to.selectedLocation[1] = static_cast<int8_t>(next());
            to.meleeChargeYaw = MSG_CodeToAngle16(static_cast<int>(next() & 0xFFFF));
            to.meleeChargeDist = static_cast<uint8_t>(next());
            // The location is sent only while its button is held. Otherwise the reader keeps the
            // old values, so the expected command must hold them as well.
            if (!(to.buttons & BUTTON_LOCATION_SELECT))
                memcpy(to.selectedLocation, from.selectedLocation, sizeof(to.selectedLocation));
            // Yaw and distance follow the same rule under the melee charge button.
            if (!(to.buttons & BUTTON_MELEE_CHARGE))
            {
                to.meleeChargeYaw = from.meleeChargeYaw;
                to.meleeChargeDist = from.meleeChargeDist;
            }
        }
        // Movement arrives reduced to -127, 0, 127.
        UserCmd expected = to;
        expected.moveForward = to.moveForward > 10 ? 127 : (to.moveForward < -10 ? -127 : 0);
        expected.moveRight = to.moveRight > 10 ? 127 : (to.moveRight < -10 ? -127 : 0);
        // If both commands reduce to the same directions, no movement is sent and the result keeps
        // from's own numbers, not reduced ones. For example, a new value of 5 against an old 0
        // comes back as 0.
        if (expected.moveForward == (from.moveForward > 10 ? 127 : (from.moveForward < -10 ? -127 : 0)) &&
            expected.moveRight == (from.moveRight > 10 ? 127 : (from.moveRight < -10 ? -127 : 0)))
        {
            expected.moveForward = from.moveForward;
            expected.moveRight = from.moveRight;
        }
        Coded c;
        Code(&c, key, from, to);
        UserCmd got;
        MSG_GetUserCmdDelta(&c.msg, key, &from, &got);
        ASSERT_EQ(c.msg.overflowed, 0);
        // The reader must end exactly at the last byte; a field read with too small a width could
        // otherwise go unnoticed.
        EXPECT_EQ(c.msg.readPos, c.msg.length);
        ExpectSameCmd(got, expected);
        // The checks in ExpectSameCmd do not stop the test, so this ends it at the first bad round
        // and prints what is needed to repeat it.
        if (::testing::Test::HasFailure())
            FAIL() << "round " << round << " form " << form << " key " << key;
    }
}

TEST(UserCmd, WrongKeyDoesNotDecode)
{
    const UserCmd from = BaseCmd();
    UserCmd to = from;
    to.serverTime += 16;
    Coded c;
    Code(&c, 0, from, to);
    UserCmd got;
    // With key 0 the unchanged bit is written as 0, while key 1 expects 1. The reader therefore
    // goes on to look for changed fields that were never written; running out of data or getting a
    // different command both count as not decoding.
    MSG_GetUserCmdDelta(&c.msg, 1, &from, &got);  // unchanged bit no longer matches
    EXPECT_TRUE(c.msg.overflowed || memcmp(&got, &to, sizeof(got)) != 0);
}

TEST(UserCmd, WeaponChangeUsesTheFullForm)
{
    // The small form has no place for a weapon, so this single change from 5 to 9 forces the full
    // form, 26 bits in all.
    const UserCmd from = BaseCmd();
    UserCmd to = from;
    to.serverTime += 16;
    to.weapon = 9;
    Coded c;
    Code(&c, 0, from, to);
    // time 9, form bits 2, button bit 1, two angles 2, movement 1, angle 1,
    // buttons 1, weapon 1 + 7, offhand 1.
    EXPECT_EQ(c.bits, 9 + 2 + 1 + 2 + 1 + 1 + 1 + 8 + 1);
    UserCmd got;
    MSG_GetUserCmdDelta(&c.msg, 0, &from, &got);
    EXPECT_EQ(got.weapon, 9);
}

TEST(UserCmd, BuildFromPlayerState)
{
    static PlayerState ps;
    memset(&ps, 0, sizeof(ps));
    ps.weapon = 12;
    ps.offHandIndex = 3;
    ps.viewangles[0] = 10.0f;
    ps.delta_angles[0] = 100.0f;  // 10 - 100 = -90 degrees
    ps.viewangles[1] = 90.0f;
    ps.otherFlags = 4;
    ps.eFlags = 8 | 4;
    ps.leanf = -0.5f;
    ps.fWeaponPosFrac = 1.0f;
    ps.pm_flags = 0x8000;
    UserCmd cmd;
    Usercmd_BuildFromPlayerState(&cmd, &ps);
    EXPECT_EQ(cmd.weapon, 12);
    EXPECT_EQ(cmd.offHandIndex, 3);
    // -90 degrees wraps to 270, and 270 / 360 * 65536 = 49152. Likewise 90 degrees gives 16384.
    EXPECT_EQ(cmd.angles[0], 49152);
    EXPECT_EQ(cmd.angles[1], 16384);
    EXPECT_EQ(cmd.angles[2], 0);
    EXPECT_EQ(cmd.buttons, 0x100 | 0x40 | 0x800 | 2);

    // All other state stays as it was, yet no button remains: the buttons above are derived only
    // while this flag is set.
    ps.otherFlags = 0;
    Usercmd_BuildFromPlayerState(&cmd, &ps);
    EXPECT_EQ(cmd.buttons, 0);
}

TEST(UserCmd, TruncatedInputOverflows)
{
    const UserCmd from = BaseCmd();
    UserCmd to = from;
    to.serverTime += 1000;
    to.weapon = 20;
    Coded c;
    Code(&c, 3, from, to);
    // The absolute time needs the byte with the form bit and four bytes more, so a length of 3
    // leaves two of the four. Even then the weapon must stay within its range.
    c.msg.length = 3;  // cut inside the absolute time
    UserCmd got;
    MSG_GetUserCmdDelta(&c.msg, 3, &from, &got);
    EXPECT_EQ(c.msg.overflowed, 1);
    EXPECT_LT(got.weapon, USERCMD_WEAPON_LIMIT);
}

// ---- The wire, bit for bit ----------------------------------------------------------
//
// A plain writer of the three forms (one bit or one byte at a time) pins the
// stream: a change of a field's key, width or place that the reader mirrors
// would still round-trip, but it is a change of the network protocol.
struct RefStream : MsgRefWriter
{
    // An unchanged field costs one 0 bit; a changed one a 1 bit and the low width bits of key ^ n.
    // With key 5, value 9 travels as 12. The values are compared whole, so both must already fit
    // the width.
    void Keyed(uint32_t key, int o, int n, int width)
    {
        if (o == n) { Bit(0); return; }
        Bit(1);
        Bits(key ^ static_cast<uint32_t>(n), width);
    }
    // Only the low 16 bits count, so 0x12345 and 0x2345 are equal here. The payload is two whole
    // bytes, low byte first.
    void Keyed16(uint32_t key, int o, int n)
    {
        if ((o & 0xFFFF) == (n & 0xFFFF)) { Bit(0); return; }
        Bit(1);
        Byte(key ^ static_cast<uint32_t>(n));
        Byte((key ^ static_cast<uint32_t>(n)) >> 8);
    }
    // The masks keep negative int8_t values, which widen to ints with high bits set, comparable as
    // bytes. The payload is one whole byte, unlike Keyed with width 8, which puts single bits into
    // the stream.
    void KeyedByte(uint32_t key, int o, int n)
    {
        if ((o & 0xFF) == (n & 0xFF)) { Bit(0); return; }
        Bit(1);
        Byte(key ^ static_cast<uint32_t>(n));
    }
};

// Packs the movement into four bits, two for each axis, of which at most one is set. Forward 127
// with right -127 gives 1 | 8 = 9.
int RefMove(const UserCmd &c)
{
    return (c.moveForward > 10 ? 1 : 0) | (c.moveForward < -10 ? 2 : 0) | (c.moveRight > 10 ? 4 : 0) |
           (c.moveRight < -10 ? 8 : 0);
}

// Returns the form written: 0 unchanged, 1 small, 2 full.
int RefUserCmd(RefStream &w, uint32_t k, const UserCmd &from, const UserCmd &to)
{
    // Unsigned subtraction turns a backward step into a huge number, so one comparison picks the
    // absolute form for it as well as for steps of 256 and more.
    const uint32_t d = static_cast<uint32_t>(to.serverTime) - static_cast<uint32_t>(from.serverTime);
    if (d < 256)
    {
        w.Bit(1);
        w.Byte(d);
    }
    else
    {
        w.Bit(0);
        for (int i = 0; i < 4; i++)
            w.Byte(static_cast<uint32_t>(to.serverTime) >> (8 * i));
    }
    const int k0 = static_cast<int>(k & 1);
    // The small form fits only if nothing beyond button 0, the first two angles and movement has
    // changed.
    const bool small = ((from.buttons ^ to.buttons) & ~1) == 0 && from.weapon == to.weapon &&
                       from.offHandIndex == to.offHandIndex && from.angles[2] == to.angles[2] &&
                       from.meleeChargeYaw == to.meleeChargeYaw && from.meleeChargeDist == to.meleeChargeDist;
    // Movement is compared by direction, so going from 0 to 5 still counts as unchanged.
    const bool same = from.angles[0] == to.angles[0] && from.angles[1] == to.angles[1] &&
                      ((from.buttons ^ to.buttons) & 1) == 0 && RefMove(from) == RefMove(to);
    if (small && same)
    {
        w.Bit(k0);
        return 0;
    }
    // Mixing in the new time changes the key from command to command. The reader can do the same
    // because the time comes first and without a key.
    const uint32_t k2 = k ^ static_cast<uint32_t>(to.serverTime);
    // A bit equal to the key's lowest bit means "unchanged" here and "small" in the next bit; the
    // opposite value means there is more to read.
    w.Bit(k0 ^ 1);
    if (small)
    {
        w.Bit(k0);
        w.Bit(static_cast<int>((k2 ^ static_cast<uint32_t>(to.buttons)) & 1));
        w.Keyed16(k2, from.angles[0], to.angles[0]);
        w.Keyed16(k2, from.angles[1], to.angles[1]);
        w.Keyed(k2, RefMove(from), RefMove(to), 4);
        return 1;
    }
    w.Bit(k0 ^ 1);
    // The full form codes button 0, the first two angles and movement with the plain key and the
    // rest with k2, while the small form uses k2 throughout.
    w.Bit(static_cast<int>((k ^ static_cast<uint32_t>(to.buttons)) & 1));
    w.Keyed16(k, from.angles[0], to.angles[0]);
    w.Keyed16(k, from.angles[1], to.angles[1]);
    w.Keyed(k, RefMove(from), RefMove(to), 4);
    w.Keyed16(k2, from.angles[2], to.angles[2]);
    // Bit 0 has already been sent, so the shifted value needs 20 bits for the 21 buttons.
    w.Keyed(k2, from.buttons >> 1, to.buttons >> 1, 20);
    w.Keyed(k2, from.weapon, to.weapon, 7);
    w.Keyed(k2, from.offHandIndex, to.offHandIndex, 7);
    // The new buttons decide whether the optional fields follow. They must come after the buttons
    // in the stream, or the reader could not know whether to expect them.
    if (to.buttons & 0x10000)
    {
        w.KeyedByte(k2, from.selectedLocation[0], to.selectedLocation[0]);
        w.KeyedByte(k2, from.selectedLocation[1], to.selectedLocation[1]);
    }
    if (to.buttons & 4)
    {
        w.Keyed16(k2, MSG_AngleToCode16(from.meleeChargeYaw), MSG_AngleToCode16(to.meleeChargeYaw));
        w.Keyed(k2, from.meleeChargeDist, to.meleeChargeDist, 8);
    }
    return 2;
}

TEST(UserCmd, EveryFormMatchesThePlainWriter)
{
    uint32_t seed = 8;
    auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    int forms[3] = {};
    for (int round = 0; round < 3000; round++)
    {
        const uint32_t key = next() * 2654435761u;
        UserCmd from = BaseCmd();
        from.buttons = static_cast<int>(next() % USERCMD_BUTTON_LIMIT);
        from.moveForward = static_cast<int8_t>(static_cast<int>(next() % 255) - 127);
        from.meleeChargeYaw = MSG_CodeToAngle16(static_cast<int>(next() & 0xFFFF));
        from.meleeChargeDist = static_cast<uint8_t>(next());
        from.selectedLocation[0] = static_cast<int8_t>(next());
        UserCmd to = from;
        // Each fiftieth round goes back by 101 to 400, which covers the absolute form for times
        // running backwards; steps of 256 to 299 cover it going forwards.
        to.serverTime += static_cast<int>(next() % 300) - (round % 50 == 0 ? 400 : 0);
        const int form = round % 3;
        if (form >= 1)
        {
            to.buttons ^= static_cast<int>(next() & 1);
            // The coin tosses let changed and unchanged fields mix within one command, so both
            // values of the change bits are compared.
            if (next() % 2)
                to.angles[0] = static_cast<int>(next() & 0xFFFF);
            if (next() % 2)
                to.angles[1] = static_cast<int>(next() & 0xFFFF);
            to.moveForward = static_cast<int8_t>(static_cast<int>(next() % 255) - 127);
            to.moveRight = static_cast<int8_t>(static_cast<int>(next() % 255) - 127);
        }
        if (form == 2)
        {
            // The two extra bits are the ones RefUserCmd tests for the optional fields; setting
            // them more often makes those fields appear in many rounds.
            if (next() % 2)
                to.buttons = static_cast<int>(next() % USERCMD_BUTTON_LIMIT) | (next() % 2 ? 4 : 0) | (next() % 2 ? 0x10000 : 0);
            if (next() % 2)
                to.angles[2] = static_cast<int>(next() & 0xFFFF);
            if (next() % 2)
                to.weapon = static_cast<uint8_t>(next() % 128);
            if (next() % 2)
                to.offHandIndex = static_cast<uint8_t>(next() % 128);
            to.selectedLocation[0] = static_cast<int8_t>(next());
            to.selectedLocation[1] = static_cast<int8_t>(next());
            if (next() % 2)
                to.meleeChargeYaw = MSG_CodeToAngle16(static_cast<int>(next() & 0xFFFF));
            if (next() % 2)
                to.meleeChargeDist = static_cast<uint8_t>(next());
        }
        Coded c;
        Code(&c, static_cast<int>(key), from, to);
        RefStream ref;
        forms[RefUserCmd(ref, key, from, to)]++;
        // Comparing whole bytes also pins the order of the fields and the unused bits at the end,
        // which a round trip cannot do.
        ASSERT_EQ(std::vector<uint8_t>(c.storage, c.storage + c.msg.length), ref.bytes) << "round " << round;
        UserCmd got;
        MSG_GetUserCmdDelta(&c.msg, static_cast<int>(key), &from, &got);
        ASSERT_EQ(c.msg.readPos, c.msg.length) << "round " << round;
    }
    // Guards the test itself: if changed random values hardly ever produced one of the forms, the
    // comparison above would pass without covering it.
    for (int f = 0; f < 3; f++)
        EXPECT_GT(forms[f], 300) << f;
}

} // namespace
