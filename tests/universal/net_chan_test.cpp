// Net channel over the loopback: sequences, drops, order, fragments, qport,
// out-of-band packets, hostile headers, and the address helpers.

#include "universal/net_chan.h"

#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// The top bit is set and the two bytes differ, 0xEF low and 0xBE high, so a swapped byte order or
// a sign-extended read of the 16-bit field would show.
constexpr int TEST_QPORT = 0xBEEF;

// Joins a client and a server channel through the in-process loopback, so a test decides when each
// packet is taken and whether it reaches the other channel. The members are public because the
// showdrop test works on them through a NetChanTest pointer inside plain-function lambdas.
class NetChanTest : public ::testing::Test
{
public:
    // These buffers are members, not locals of SetUp, because Netchan_Open is handed raw pointers
    // into them and the channels use them for the whole test. Resizing one after SetUp could move
    // its storage.
    std::vector<uint8_t> clientPending = std::vector<uint8_t>(MAX_MSGLEN);
    std::vector<uint8_t> clientReassembly = std::vector<uint8_t>(MAX_MSGLEN);
    std::vector<uint8_t> serverPending = std::vector<uint8_t>(MAX_MSGLEN);
    std::vector<uint8_t> serverReassembly = std::vector<uint8_t>(MAX_MSGLEN);
    // An accepted last fragment turns the packet buffer into the joined message behind its 4-byte
    // sequence, so the largest message needs 4 bytes more than MAX_MSGLEN.
    std::vector<uint8_t> packet = std::vector<uint8_t>(MAX_MSGLEN + 4);
    NetChannel client;
    NetChannel server;
    // Describes the last packet taken and points into the packet vector, so the next successful
    // Take overwrites the bytes seen through it.
    MsgBuffer msg;

    // Runs before each test, and tests with a case table also call it per case. Afterwards both
    // ends are fresh: the first packet sent has sequence 1 and inSequence is 0.
    void SetUp() override
    {
        // The loopback queues live outside the fixture, so packets left by an earlier test or case
        // would otherwise be taken as the first ones of this run.
        Drain(NS_CLIENT1);
        Drain(NS_SERVER);
        NetAddress toServer = {};
        toServer.type = NA_LOOPBACK;
        toServer.port = NS_SERVER;
        NetAddress toClient = {};
        toClient.type = NA_LOOPBACK;
        toClient.port = NS_CLIENT1;
        // The two calls mirror each other: each channel sends from its own end to the port naming
        // the other end. Both get the same qport, though only client packets carry it.
        Netchan_Open(&client, NS_CLIENT1, &toServer, TEST_QPORT, clientPending.data(), static_cast<int>(clientPending.size()),
                     clientReassembly.data(), static_cast<int>(clientReassembly.size()));
        Netchan_Open(&server, NS_SERVER, &toClient, TEST_QPORT, serverPending.data(), static_cast<int>(serverPending.size()),
                     serverReassembly.data(), static_cast<int>(serverReassembly.size()));
    }

    void Drain(NetSource sock)
    {
        // MAX_PACKETLEN is the largest packet the loopback passes, so this scratch space holds
        // whatever is waiting.
        uint8_t scratch[MAX_PACKETLEN];
        MsgBuffer m;
        MSG_InitBuffer(&m, scratch, sizeof(scratch));
        NetAddress from;
        while (NET_TakeLoopbackPacket(sock, &from, &m))
        {
        }
    }

    // Takes the next packet waiting at an end into msg (left alone when none waits).
    bool Take(NetSource sock)
    {
        // Works on a local buffer so that a failed take leaves msg describing the previous packet.
        // Loops of the form "while (Take(...)) accept" depend on this: they call Rest() after the
        // take that found the queue empty.
        MsgBuffer m;
        MSG_InitBuffer(&m, packet.data(), static_cast<int>(packet.size()));
        NetAddress from;
        if (!NET_TakeLoopbackPacket(sock, &from, &m))
            return false;
        msg = m;
        return true;
    }

    // Gives byte i the value i * 7 + salt, modulo 256. The pattern repeats every 256 bytes, but
    // the fragment size is no multiple of that: offset 1300 holds 140 + salt where offset 0 holds
    // salt, so a misplaced fragment changes the result. It is static so that lambdas without a
    // capture can call it.
    static std::vector<uint8_t> Body(int length, int salt)
    {
        std::vector<uint8_t> body(static_cast<size_t>(length));
        for (int i = 0; i < length; i++)
            body[i] = static_cast<uint8_t>(i * 7 + salt);
        return body;
    }

    // msg holds a complete message positioned after its header.
    std::vector<uint8_t> Rest() const
    {
        // Call it only after Netchan_AcceptPacket returned true. readPos is then 6 for a plain
        // client packet (sequence and qport) and 4 for a plain server packet or a joined message.
        // For an empty message readPos equals length and the result is empty.
        return std::vector<uint8_t>(msg.data + msg.readPos, msg.data + msg.length);
    }
};

// Pins the plain packet layout in both directions, since the two ends differ: a client header is 6
// bytes and a server header 4.
TEST_F(NetChanTest, ClientPacketCarriesSequenceAndQport)
{
    const std::vector<uint8_t> body = Body(40, 1);
    ASSERT_TRUE(Netchan_Transmit(&client, 40, body.data()));
    ASSERT_TRUE(Take(NS_SERVER));
    EXPECT_EQ(msg.length, 4 + 2 + 40);
    EXPECT_EQ(msg.data[0], 1);                  // sequence 1, little-endian
    EXPECT_EQ(msg.data[4], TEST_QPORT & 0xFF);  // qport after it
    EXPECT_EQ(msg.data[5], TEST_QPORT >> 8);
    ASSERT_TRUE(Netchan_AcceptPacket(&server, &msg));
    EXPECT_EQ(msg.readPos, 6);
    EXPECT_EQ(Rest(), body);
    EXPECT_EQ(server.inSequence, 1);
    // outSequence is the number the next packet will get, while inSequence is the last one
    // accepted. After one packet they are therefore 2 and 1.
    EXPECT_EQ(client.outSequence, 2);

    // The server sends no qport.
    ASSERT_TRUE(Netchan_Transmit(&server, 40, body.data()));
    ASSERT_TRUE(Take(NS_CLIENT1));
    EXPECT_EQ(msg.length, 4 + 40);
    ASSERT_TRUE(Netchan_AcceptPacket(&client, &msg));
    EXPECT_EQ(msg.readPos, 4);
    EXPECT_EQ(Rest(), body);
}

TEST_F(NetChanTest, RepeatsAndOldPacketsAreRejected)
{
    const std::vector<uint8_t> body = Body(10, 2);
    ASSERT_TRUE(Netchan_Transmit(&client, 10, body.data()));
    ASSERT_TRUE(Take(NS_SERVER));
    // The bytes are saved before the accept so that the second delivery is exactly the packet that
    // was sent, whatever accepting does to the buffer.
    const std::vector<uint8_t> copy(msg.data, msg.data + msg.length);
    ASSERT_TRUE(Netchan_AcceptPacket(&server, &msg));

    memcpy(msg.data, copy.data(), copy.size());
    msg.length = static_cast<int>(copy.size());
    // readPos was moved by the first accept and is not put back here. The accept starts again from
    // the header by itself, finds sequence 1, and refuses it because inSequence is already 1.
    EXPECT_FALSE(Netchan_AcceptPacket(&server, &msg));
    EXPECT_EQ(server.inSequence, 1);
}

TEST_F(NetChanTest, GapsCountDroppedPackets)
{
    const std::vector<uint8_t> body = Body(10, 3);
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(Netchan_Transmit(&client, 10, body.data()));
    ASSERT_TRUE(Take(NS_SERVER));
    ASSERT_TRUE(Netchan_AcceptPacket(&server, &msg));
    // Each Take replaces msg, so after three of them only packet 4 is left to accept and packets 2
    // and 3 never reach the channel.
    ASSERT_TRUE(Take(NS_SERVER));  // 2 and 3 are lost
    ASSERT_TRUE(Take(NS_SERVER));
    ASSERT_TRUE(Take(NS_SERVER));
    ASSERT_TRUE(Netchan_AcceptPacket(&server, &msg));
    EXPECT_EQ(server.inSequence, 4);
    // The count is the distance from the expected sequence: after 1 the channel expects 2, so
    // accepting 4 gives 4 - 2 = 2.
    EXPECT_EQ(server.dropped, 2);
}

// A message shorter than 1300 bytes goes out as one plain packet; from 1300 on it is fragmented.
// The receiver ends a message at the first fragment shorter than 1300, so an exact multiple needs
// an empty fragment at the end: 2600 goes out as 1300, 1300, 0.
TEST_F(NetChanTest, FragmentThreshold)
{
    struct Case
    {
        int length;
        std::vector<int> fragmentLengths;  // empty: one plain packet
    } cases[] = {
        {1299, {}},
        {1300, {1300, 0}},
        {2600, {1300, 1300, 0}},
        {3001, {1300, 1300, 401}},
    };
    for (const Case &c : cases)
    {
        // A new pair of channels per case keeps the expected sequences at 1 and 2 throughout the
        // table.
        SetUp();
        const std::vector<uint8_t> body = Body(c.length, 4);
        ASSERT_TRUE(Netchan_Transmit(&client, c.length, body.data()));
        // Netchan_Transmit sends the first fragment itself and each Netchan_SendNextFragment sends
        // one more. fragmentsPending stays set until the last one is out, including an empty last
        // one.
        while (client.fragmentsPending)
            ASSERT_TRUE(Netchan_SendNextFragment(&client));
        if (c.fragmentLengths.empty())
        {
            ASSERT_TRUE(Take(NS_SERVER));
            EXPECT_EQ(msg.length, 6 + c.length);
            ASSERT_TRUE(Netchan_AcceptPacket(&server, &msg));
            EXPECT_EQ(Rest(), body);
            continue;
        }
        for (size_t f = 0; f < c.fragmentLengths.size(); f++)
        {
            ASSERT_TRUE(Take(NS_SERVER)) << c.length << " fragment " << f;
            // The top byte is cast before the shift because 0x80 << 24 does not fit a signed int.
            // That byte carries the fragment flag, bit 31, above sequence 1.
            const uint32_t sequence = msg.data[0] | (msg.data[1] << 8) | (msg.data[2] << 16) | (static_cast<uint32_t>(msg.data[3]) << 24);
            EXPECT_EQ(sequence, 0x80000001u);  // every fragment carries the same sequence
            // The fragment header is 12 bytes: sequence 4, qport 2, start offset 4, fragment
            // length 2. A full fragment is thus a packet of 1312 bytes and the empty one a packet
            // of 12.
            EXPECT_EQ(msg.length, 4 + 2 + 4 + 2 + c.fragmentLengths[f]);
            const bool last = f + 1 == c.fragmentLengths.size();
            ASSERT_EQ(Netchan_AcceptPacket(&server, &msg), last);
        }
        // The last accept rewrites msg from a single fragment to the whole message, without qport
        // or fragment fields: 3001 bytes give a length of 3005.
        EXPECT_EQ(msg.length, 4 + c.length);  // reassembled: the sequence, then the message
        EXPECT_EQ(msg.readPos, 4);
        EXPECT_EQ(Rest(), body);
        EXPECT_EQ(server.inSequence, 1);
        EXPECT_EQ(client.outSequence, 2);
        // Nothing may be left over, so the sender sent exactly the listed fragments.
        EXPECT_FALSE(Take(NS_SERVER));
    }
}

// 3000 bytes travel as fragments at 0, 1300 and 2600. With the middle one lost the message can't
// complete, and the channel must still take the message after it.
TEST_F(NetChanTest, FragmentOutOfPlaceAbortsAndANewSequenceRestarts)
{
    const std::vector<uint8_t> body = Body(3000, 5);
    ASSERT_TRUE(Netchan_Transmit(&client, 3000, body.data()));
    ASSERT_TRUE(Take(NS_SERVER));
    ASSERT_FALSE(Netchan_AcceptPacket(&server, &msg));
    Netchan_SendNextFragment(&client);
    ASSERT_TRUE(Take(NS_SERVER));  // the second fragment is lost
    Netchan_SendNextFragment(&client);
    ASSERT_TRUE(Take(NS_SERVER));
    EXPECT_FALSE(Netchan_AcceptPacket(&server, &msg));  // starts at 2600, 1300 joined
    EXPECT_EQ(server.inSequence, 0);

    // The next message's first fragment restarts reassembly.
    ASSERT_TRUE(Netchan_Transmit(&client, 3000, body.data()));
    while (client.fragmentsPending)
        Netchan_SendNextFragment(&client);
    bool complete = false;
    // Each pass overwrites the flag, so after the loop it holds the answer for the last fragment,
    // the one that should finish the message.
    while (Take(NS_SERVER))
        complete = Netchan_AcceptPacket(&server, &msg);
    ASSERT_TRUE(complete);
    // The lost message used up sequence 1, so inSequence goes from 0 straight to 2.
    EXPECT_EQ(server.inSequence, 2);
    EXPECT_EQ(Rest(), body);
}

// Hand-made client packets: each must be refused without changing the channel.
TEST_F(NetChanTest, HostileClientPackets)
{
    // The bytes are laid out as sequence (4, little-endian), qport (2), fragment start (4) and
    // fragment length (2). A fourth byte of 0x80 marks a fragment. The two "past its packet" cases
    // carry 2 bytes of data but claim 100 and 3, and 0xFF 0xFF is -1 as a signed 16-bit length.
    // Sequence 0 is not newer than a fresh channel's inSequence of 0.
    struct Case
    {
        const char *what;
        std::vector<uint8_t> bytes;
        int msgSize;
    } cases[] = {
        {"short header", {1, 0}, 64},
        {"no qport", {1, 0, 0, 0}, 64},
        {"fragment header cut", {1, 0, 0, 0x80, 0, 0, 0, 0, 0}, 64},
        {"fragment past its packet", {1, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 100, 0, 1, 2}, 64},
        {"fragment one byte past its packet", {1, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 3, 0, 1, 2}, 64},
        {"negative fragment length", {1, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 64},
        {"sequence 0", {0, 0, 0, 0, 0, 0}, 64},
    };
    for (Case &c : cases)
    {
        SetUp();
        std::vector<uint8_t> storage(static_cast<size_t>(c.msgSize));
        ASSERT_LE(c.bytes.size(), storage.size());
        memcpy(storage.data(), c.bytes.data(), c.bytes.size());
        MsgBuffer m;
        MSG_InitBuffer(&m, storage.data(), c.msgSize);
        // The bytes were copied in directly, so the length must be set by hand. It marks where the
        // packet ends inside the larger 64-byte buffer, and the header checks depend on it.
        m.length = static_cast<int>(c.bytes.size());
        // A copy of the whole channel, taken before the call, gives the sequences that a refused
        // packet must leave as they were.
        const NetChannel before = server;
        EXPECT_FALSE(Netchan_AcceptPacket(&server, &m)) << c.what;
        EXPECT_EQ(server.inSequence, before.inSequence) << c.what;
        EXPECT_EQ(server.outSequence, before.outSequence) << c.what;
    }
}

// A message whose joined bytes and header do not fit the receiving buffer.
TEST_F(NetChanTest, ReassemblyBeyondTheMessageBuffer)
{
    // 1400 bytes split into 1300 and 100. They fit the channel's reassembly storage, but with the
    // 4-byte sequence the joined message needs 1404 bytes, more than the MAX_PACKETLEN buffer
    // offered below.
    const std::vector<uint8_t> body = Body(1400, 7);
    ASSERT_TRUE(Netchan_Transmit(&client, 1400, body.data()));
    // One call is enough, since the message has just two fragments and Netchan_Transmit has sent
    // the first.
    Netchan_SendNextFragment(&client);
    std::vector<uint8_t> storage(MAX_PACKETLEN);
    bool complete = false;
    for (int i = 0; i < 2; i++)
    {
        MsgBuffer m;
        MSG_InitBuffer(&m, storage.data(), MAX_PACKETLEN);
        NetAddress from;
        ASSERT_TRUE(NET_TakeLoopbackPacket(NS_SERVER, &from, &m));
        complete = Netchan_AcceptPacket(&server, &m);
    }
    EXPECT_FALSE(complete);
    // A message that joined completely but could not be handed over does not count as received, so
    // the sequence stays at 0.
    EXPECT_EQ(server.inSequence, 0);
}

// The joined message must fit the channel's reassembly storage and, behind
// its 4-byte sequence, the receiving buffer: exactly full is whole, one byte
// more is dropped.
TEST_F(NetChanTest, ReassemblyFillsItsStorageExactly)
{
    // The first two cases test the reassembly storage and the last two the message buffer. 1400
    // bytes behind the 4-byte sequence fill a 1404-byte buffer exactly, while 1401 would need
    // 1405.
    struct Case
    {
        int length;           // the message
        int reassemblySize;
        int msgSize;
        bool complete;
    } cases[] = {
        {1400, 1400, MAX_PACKETLEN + 100, true},
        {1401, 1400, MAX_PACKETLEN + 100, false},
        {1400, MAX_MSGLEN, 1404, true},
        {1401, MAX_MSGLEN, 1404, false},
    };
    for (const Case &c : cases)
    {
        SetUp();
        // The address is copied out first because the next call refills the very channel it is
        // stored in.
        const NetAddress toClient = server.peer;
        Netchan_Open(&server, NS_SERVER, &toClient, TEST_QPORT, serverPending.data(),
                     static_cast<int>(serverPending.size()), serverReassembly.data(), c.reassemblySize);
        const std::vector<uint8_t> body = Body(c.length, 8);
        ASSERT_TRUE(Netchan_Transmit(&client, c.length, body.data()));
        while (client.fragmentsPending)
            Netchan_SendNextFragment(&client);
        // One byte more than the message buffer is told about. It holds 0xEE and must still do so
        // at the end, which shows a write one past the buffer even where the memory around it is
        // valid.
        std::vector<uint8_t> storage(static_cast<size_t>(c.msgSize) + 1, 0xEE);
        bool complete = false;
        int length = 0;
        for (;;)
        {
            // Every packet is taken into the same storage, so after the loop the storage, complete
            // and length all belong to the last fragment.
            MsgBuffer m;
            MSG_InitBuffer(&m, storage.data(), c.msgSize);
            NetAddress from;
            if (!NET_TakeLoopbackPacket(NS_SERVER, &from, &m))
                break;
            complete = Netchan_AcceptPacket(&server, &m);
            length = m.length;
        }
        EXPECT_EQ(complete, c.complete) << c.length << " " << c.reassemblySize << " " << c.msgSize;
        EXPECT_EQ(server.inSequence, c.complete ? 1 : 0) << c.length;
        EXPECT_EQ(storage[static_cast<size_t>(c.msgSize)], 0xEE) << "wrote past the message buffer";
        if (complete)
        {
            EXPECT_EQ(length, 4 + c.length);
            EXPECT_EQ(memcmp(storage.data() + 4, body.data(), body.size()), 0);
        }
    }
}

TEST_F(NetChanTest, TransmitRefusesOversizedMessages)
{
    std::vector<uint8_t> small(100);
    // This end only sends, so it gets no reassembly storage. The 100-byte send buffer is what
    // matters: a message of 1300 bytes or more has to wait there while its fragments go out.
    Netchan_Open(&client, NS_CLIENT1, &client.peer, TEST_QPORT, small.data(), 100, nullptr, 0);
    const std::vector<uint8_t> body = Body(2048, 6);
    EXPECT_FALSE(Netchan_Transmit(&client, 2048, body.data()));  // larger than the send buffer
    EXPECT_FALSE(client.fragmentsPending);
    // The refusal comes before anything is sent. A first fragment already on its way would leave
    // the server with a message that can never be finished.
    EXPECT_FALSE(Take(NS_SERVER));

    std::vector<uint8_t> huge(MAX_MSGLEN + 1);
    NetChannel *chan = &client;
    const uint8_t *data = huge.data();
    // Beyond MAX_MSGLEN the call raises an error instead of returning false, and Com_Guarded
    // reports that error as false. The vector really has MAX_MSGLEN + 1 bytes, so the source is
    // valid for the length passed.
    EXPECT_FALSE(Com_Guarded([chan, data]() { Netchan_Transmit(chan, MAX_MSGLEN + 1, data); }));
    Com_ResetErrorStateForTests(); // no game to drop here

    // A message that just fits the send buffer, and the largest a channel
    // carries, go out.
    NetAddress toServer = {};
    toServer.type = NA_LOOPBACK;
    toServer.port = NS_SERVER;
    // Exactly the length of the message, so the limit is inclusive: 2048 bytes fit a 2048-byte
    // send buffer.
    std::vector<uint8_t> pending(2048);
    Netchan_Open(&client, NS_CLIENT1, &toServer, TEST_QPORT, pending.data(), 2048, nullptr, 0);
    EXPECT_TRUE(Netchan_Transmit(&client, 2048, body.data()));
    EXPECT_TRUE(client.fragmentsPending);
    std::vector<uint8_t> largest(MAX_MSGLEN);
    Netchan_Open(&client, NS_CLIENT1, &toServer, TEST_QPORT, largest.data(), MAX_MSGLEN, nullptr, 0);
    // Com_Guarded only tells that no error was raised, because the lambda drops the result of the
    // transmit. The fragmentsPending check after it shows that the message was taken.
    EXPECT_TRUE(Com_Guarded([chan, data]() { Netchan_Transmit(chan, MAX_MSGLEN, data); }));
    EXPECT_TRUE(client.fragmentsPending);
}

TEST_F(NetChanTest, OutOfBandTextAndData)
{
    NetAddress serverAdr = {};
    serverAdr.type = NA_LOOPBACK;
    serverAdr.port = NS_SERVER;
    ASSERT_TRUE(NET_SendConnectionlessText(NS_CLIENT1, &serverAdr, "getchallenge"));
    ASSERT_TRUE(Take(NS_SERVER));
    // An out-of-band packet is a 4-byte marker followed by the text without its terminating null:
    // 4 + 12 = 16.
    ASSERT_EQ(msg.length, 4 + 12);
    EXPECT_TRUE(NET_IsOutOfBand(msg.data, msg.length));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(msg.data + 4), 12), "getchallenge");

    // The zero byte comes first on purpose: the data variant has to go by the length it is given,
    // as a string length would be 0 here.
    const uint8_t data[3] = {0, 1, 0xFF};
    NetAddress clientAdr = {};
    clientAdr.type = NA_LOOPBACK;
    clientAdr.port = NS_CLIENT1;
    ASSERT_TRUE(NET_SendConnectionlessData(NS_SERVER, &clientAdr, data, 3));
    ASSERT_TRUE(Take(NS_CLIENT1));
    ASSERT_EQ(msg.length, 7);
    EXPECT_EQ(memcmp(msg.data + 4, data, 3), 0);

    // A text of exactly MAX_OOB_TEXT characters is already refused, so the limit is exclusive.
    const std::string tooLong(MAX_OOB_TEXT, 'x');
    EXPECT_FALSE(NET_SendConnectionlessText(NS_CLIENT1, &serverAdr, tooLong.c_str()));
    // msg still holds the valid out-of-band packet taken above, but with only 3 bytes the 4-byte
    // marker is incomplete and the answer must be no.
    EXPECT_FALSE(NET_IsOutOfBand(msg.data, 3));
}

TEST_F(NetChanTest, LoopbackLimits)
{
    NetAddress bad = {};
    bad.type = NA_LOOPBACK;
    // For a loopback address the port names the receiving end, and 2 is neither of the two.
    bad.port = 2;
    const uint8_t byte = 1;
    EXPECT_FALSE(NET_TransmitPacket(NS_SERVER, 1, &byte, &bad));
    std::vector<uint8_t> big(MAX_PACKETLEN + 1);
    EXPECT_FALSE(NET_TransmitPacket(NS_CLIENT1, static_cast<int>(big.size()), big.data(), &client.peer));
    // The largest packet passes, into a buffer of just its size.
    EXPECT_TRUE(NET_TransmitPacket(NS_CLIENT1, MAX_PACKETLEN, big.data(), &client.peer));
    {
        std::vector<uint8_t> exact(MAX_PACKETLEN);
        MsgBuffer m;
        MSG_InitBuffer(&m, exact.data(), MAX_PACKETLEN);
        NetAddress from;
        EXPECT_TRUE(NET_TakeLoopbackPacket(NS_SERVER, &from, &m));
        EXPECT_EQ(m.length, MAX_PACKETLEN);
    }

    // A reader more than 16 packets behind loses the oldest.
    for (int i = 0; i < 20; i++)
    {
        const uint8_t value = static_cast<uint8_t>(i);
        ASSERT_TRUE(NET_TransmitPacket(NS_CLIENT1, 1, &value, &client.peer));
    }
    // Of the values 0 to 19 the queue keeps the last 16, so reading starts at 4 and continues in
    // order to 19. The take after that must find nothing.
    for (int i = 4; i < 20; i++)
    {
        ASSERT_TRUE(Take(NS_SERVER));
        EXPECT_EQ(msg.data[0], i);
    }
    EXPECT_FALSE(Take(NS_SERVER));

    // Nothing is sent to a local address without a socket or a failed parse.
    NetAddress none = {};
    EXPECT_FALSE(NET_TransmitPacket(NS_CLIENT1, 1, &byte, &none));
    none.type = NA_BAD;
    EXPECT_FALSE(NET_TransmitPacket(NS_CLIENT1, 1, &byte, &none));
}

// Covers the text forms an address can have and the different comparisons. The port of an IP
// address is kept in network byte order, hence the ntohs calls, while a loopback port is a plain
// end number.
TEST(NetAddress, ParseFormatCompare)
{
    NetAddress a;
    ASSERT_TRUE(NET_ParseAddress("localhost", &a));
    EXPECT_EQ(a.type, NA_LOOPBACK);
    EXPECT_STREQ(NET_FormatAddress(&a), "loopback");
    EXPECT_TRUE(NET_AddressIsLocal(&a));

    ASSERT_TRUE(NET_ParseAddress("127.0.0.1:1234", &a));
    EXPECT_EQ(a.type, NA_IP);
    EXPECT_EQ(ntohs(a.port), 1234);
    EXPECT_STREQ(NET_FormatAddress(&a), "127.0.0.1:1234");
    EXPECT_FALSE(NET_AddressIsLocal(&a));

    NetAddress b;
    ASSERT_TRUE(NET_ParseAddress("127.0.0.1", &b));
    // A text without a port gets PORT_SERVER, so b has the host of a but another port. That is the
    // difference the next four checks turn on.
    EXPECT_EQ(ntohs(b.port), PORT_SERVER);
    EXPECT_TRUE(NET_HostsEqual(&a, &b));
    EXPECT_FALSE(NET_AddressesEqual(&a, &b));
    EXPECT_NE(NET_CompareAdrSigned(&a, &b), 0);
    // Swapping the arguments must flip the sign, as an ordering of addresses needs.
    EXPECT_EQ(NET_CompareAdrSigned(&a, &b), -NET_CompareAdrSigned(&b, &a));

    // "localhost:port" names a host, not the loopback end.
    ASSERT_TRUE(NET_ParseAddress("localhost:28961", &a));
    EXPECT_EQ(a.type, NA_IP);

    EXPECT_FALSE(NET_ParseAddress("255.255.255.255", &a));
    // a held a valid IP address before this call, so the check also shows that a failed parse
    // marks the result as bad and does not leave the old address in place.
    EXPECT_EQ(a.type, NA_BAD);

    ASSERT_TRUE(NET_ParseAddress("127.0.0.1:65535", &a));
    EXPECT_EQ(ntohs(a.port), 65535);
    // A port that is no 16-bit number, or a text too long to keep whole, is a
    // failed parse, never some other port.
    const std::string longText = "127.0.0.1:" + std::string(MAX_STRING_CHARS, '0') + "28961";
    // One character too long for the parse's copy: its cut would name port 2896.
    const std::string justTooLong = "127.0.0.1:" + std::string(MAX_STRING_CHARS - 15, '0') + "28961";
    // The prefix is 10 characters, the zeros MAX_STRING_CHARS - 15 and the port 5, which add up to
    // MAX_STRING_CHARS. With the terminating null that is one more than a copy of that size can
    // hold, so the final 1 would be the character cut.
    ASSERT_EQ(justTooLong.size(), static_cast<size_t>(MAX_STRING_CHARS));
    // Cut to 16 bits, 99999 would turn into 34463, 65536 into 0 and -1 into 65535, all of them
    // usable numbers. The parse has to refuse the text before any such conversion.
    for (const char *text : {"1.2.3.4:99999", "1.2.3.4:65536", "1.2.3.4:-1", "1.2.3.4:", "1.2.3.4:12ab",
                             "1.2.3.4:5:6", longText.c_str(), justTooLong.c_str()})
    {
        EXPECT_FALSE(NET_ParseAddress(text, &a)) << text;
        EXPECT_EQ(a.type, NA_BAD) << text;
    }

    // Kinds that name no single peer never compare equal.
    NetAddress bad1 = {}, bad2 = {};
    bad1.type = bad2.type = NA_BAD;
    EXPECT_FALSE(NET_AddressesEqual(&bad1, &bad2));
    EXPECT_FALSE(NET_HostsEqual(&bad1, &bad2));
    bad1.type = bad2.type = NA_BROADCAST;
    EXPECT_FALSE(NET_AddressesEqual(&bad1, &bad2));

    // Loopback addresses count as equal whatever their port, yet NET_HostsEqual says no for them.
    NetAddress loop1 = {}, loop2 = {};
    loop1.type = loop2.type = NA_LOOPBACK;
    loop2.port = 1;
    EXPECT_TRUE(NET_AddressesEqual(&loop1, &loop2));
    EXPECT_FALSE(NET_HostsEqual(&loop1, &loop2));
}

TEST(NetAddress, ReliableCommandCopy)
{
    char out[MAX_STRING_CHARS];
    // A percent sign becomes a dot and byte 0x92 becomes an apostrophe. The hex escape ends before
    // "yes" only because y is no hex digit; a word starting with a to f would be read as part of
    // the escape.
    NET_PrepareReliableCommand(out, "say 100% \x92yes\x92");
    EXPECT_STREQ(out, "say 100. 'yes'");
    const std::string longText(2000, 'a');
    NET_PrepareReliableCommand(out, longText.c_str());
    // Longer text is cut to 1023 characters plus the terminating null.
    EXPECT_EQ(strlen(out), 1023u);
    NET_PrepareReliableCommand(out, "");
    EXPECT_STREQ(out, "");
}

// The label names the server while one runs, unless a local client is active
// and "net_profile" is 2. No local client is active in this program without a
// client, whatever a dvar of a client-like name says.
TEST(NetProfile, TheLabelFollowsTheServerAndTheLocalClients)
{
    EngineEnv_StartCommonServices();
    EngineEnv_StartPrintCollect();
    // The lookup of net_profile follows NET_Startup, and the assertion ends the test if the name
    // does not exist by then, because the later lines use the pointer.
    NET_Startup(1);
    Dvar *svRunning = Dvar_DeclareBool("sv_running", false, 0, "Server is running");
    Dvar_DeclareBool("cl_running", true, 0, "A name no part of the program owns");
    Dvar *netProfile = Dvar_LookupByName("net_profile");
    ASSERT_NE(netProfile, nullptr);

    struct Case
    {
        const char *serverRunning;
        const char *profile;
        const char *printed;
    };
    const Case cases[] = {
        {"0", "1", "Net Profiling turned on: client1\n"},
        {"1", "1", "Net Profiling turned on: server\n"},
        {"1", "2", "Net Profiling turned on: server\n"},
    };
    for (const Case &c : cases)
    {
        Dvar_SetFromText(svRunning, c.serverRunning, DVAR_SOURCE_INTERNAL);
        Dvar_SetFromText(netProfile, c.profile, DVAR_SOURCE_INTERNAL);
        EngineEnv_ClearPrinted();
        // A zeroed profile is switched off, so the first sync sees a change and prints the line
        // with the label. The sync with net_profile at 0 below sees the opposite change.
        NetProfileInfo profile = {};
        NET_ProfileSyncState(&profile);
        EXPECT_EQ(EngineEnv_Printed(), c.printed) << c.serverRunning << " " << c.profile;
        // enabled is a plain flag: it is 1 for a net_profile of 2 as well.
        EXPECT_EQ(profile.enabled, 1);

        Dvar_SetFromText(netProfile, "0", DVAR_SOURCE_INTERNAL);
        EngineEnv_ClearPrinted();
        NET_ProfileSyncState(&profile);
        EXPECT_EQ(EngineEnv_Printed(), "Net Profiling turned off\n");
        EXPECT_EQ(profile.enabled, 0);
    }
    EngineEnv_StopPrintCollect();
    EngineEnv_StopCommonServices();
}

} // namespace

namespace
{

// The packets of one 3000-byte message from the client (fragments 0..2 at
// 0, 1300 and 2600) and a later one, delivered to the server in many orders:
// reassembly joins only the fragment that continues the bytes joined so far,
// a duplicate or early fragment is refused without spoiling what was joined,
// and nothing of a message older than the last accepted one is taken.
TEST_F(NetChanTest, FragmentsDeliveredInAnyOrder)
{
    // In the last case b0 joins 1300 bytes of sequence 2. Then a1, of sequence 1 and still newer
    // than inSequence 0, restarts reassembly at 0 bytes and is refused because it starts at 1300.
    // b1 and b2 then find nothing to continue. In the case before it, p has sequence 3, so a2 is
    // simply too old.
    struct Case
    {
        const char *what;
        std::vector<const char *> deliveries;  // "a0".."a2": first message, "b0".."b2": second, "p": a plain packet
        int completeAt;                         // index of the delivery that completes, -1 for none
        char completes;                         // the message that arrives: 'a', 'b' or 'p'
        int inSequence;                         // after all deliveries
    } cases[] = {
        {"in order", {"a0", "a1", "a2"}, 2, 'a', 1},
        {"first fragment twice", {"a0", "a0", "a1", "a2"}, 3, 'a', 1},
        {"middle fragment twice", {"a0", "a1", "a1", "a2"}, 3, 'a', 1},
        {"last fragment twice", {"a0", "a1", "a2", "a2"}, 2, 'a', 1},
        {"middle fragment lost", {"a0", "a2"}, -1, 0, 0},
        {"last before middle", {"a0", "a2", "a1"}, -1, 0, 0},
        {"second before first", {"a1", "a0", "a2"}, -1, 0, 0},
        {"the next message takes over", {"a0", "a1", "b0", "b1", "b2"}, 4, 'b', 2},
        {"the old message's rest after the next one", {"a0", "b0", "b1", "b2", "a1", "a2"}, 3, 'b', 2},
        {"a later plain packet ends the old message", {"a0", "a1", "p", "a2"}, 2, 'p', 3},
        // Any other sequence restarts reassembly, an older one too: the
        // straggler is refused and the message it cut into is lost.
        {"the old message's fragment inside the next one", {"b0", "a1", "b1", "b2"}, -1, 0, 0},
    };
    // The three salts differ, so a result joined from fragments of two messages would match none
    // of the expected bodies.
    const std::vector<uint8_t> first = Body(3000, 11);
    const std::vector<uint8_t> second = Body(3000, 12);
    const std::vector<uint8_t> plain = Body(20, 13);
    for (const Case &c : cases)
    {
        SetUp();
        // Capture every packet the client sends: a0..a2 (sequence 1),
        // b0..b2 (sequence 2), p (sequence 3).
        std::map<std::string, std::vector<uint8_t>> packets;
        // Each capture must directly follow the one send it names, so that a single packet is
        // waiting. The assertion inside returns from the lambda only, not from the test.
        auto capture = [&](const std::string &name) {
            ASSERT_TRUE(Take(NS_SERVER)) << name;
            packets[name] = std::vector<uint8_t>(msg.data, msg.data + msg.length);
        };
        ASSERT_TRUE(Netchan_Transmit(&client, 3000, first.data()));
        capture("a0");
        for (int f = 1; f < 3; f++)
        {
            ASSERT_TRUE(Netchan_SendNextFragment(&client));
            capture("a" + std::to_string(f));
        }
        ASSERT_TRUE(Netchan_Transmit(&client, 3000, second.data()));
        capture("b0");
        for (int f = 1; f < 3; f++)
        {
            ASSERT_TRUE(Netchan_SendNextFragment(&client));
            capture("b" + std::to_string(f));
        }
        // The plain packet goes last, once all fragments of the second message are out, which
        // gives it sequence 3.
        ASSERT_TRUE(Netchan_Transmit(&client, 20, plain.data()));
        capture("p");
        ASSERT_FALSE(client.fragmentsPending);

        int completedAt = -1;
        std::vector<uint8_t> arrived;
        for (size_t d = 0; d < c.deliveries.size(); d++)
        {
            const std::vector<uint8_t> &bytes = packets[c.deliveries[d]];
            // Each delivery gets its own copy, since accepting a last fragment writes the joined
            // message over the packet and a case may deliver the same packet twice.
            std::vector<uint8_t> storage(MAX_MSGLEN + 4);
            memcpy(storage.data(), bytes.data(), bytes.size());
            MsgBuffer m;
            MSG_InitBuffer(&m, storage.data(), static_cast<int>(storage.size()));
            m.length = static_cast<int>(bytes.size());
            if (Netchan_AcceptPacket(&server, &m))
            {
                EXPECT_EQ(completedAt, -1) << c.what << ": a second message completed at " << d;
                completedAt = static_cast<int>(d);
                // The bytes are copied out at once because storage is gone at the end of this
                // pass.
                arrived.assign(m.data + m.readPos, m.data + m.length);
            }
        }
        EXPECT_EQ(completedAt, c.completeAt) << c.what;
        if (c.completeAt >= 0)
        {
            const std::vector<uint8_t> &expected = c.completes == 'a' ? first : c.completes == 'b' ? second : plain;
            EXPECT_EQ(arrived, expected) << c.what;
        }
        EXPECT_EQ(server.inSequence, c.inSequence) << c.what;
    }
}

// A message cut at every length around the fragment size arrives whole:
// the receiver's rule (a fragment shorter than the fragment size ends the
// message) must meet the sender's (an empty fragment after a full last one).
TEST_F(NetChanTest, EveryLengthAroundTheFragmentSizeArrivesWhole)
{
    for (int length : {0, 1, 1298, 1299, 1300, 1301, 2599, 2600, 2601, 3899, 3900, 3901})
    {
        SetUp();
        // For length 0 the vector is empty and its data pointer may be null, so an empty message
        // must go out without its source being read.
        const std::vector<uint8_t> body = Body(length, length);
        ASSERT_TRUE(Netchan_Transmit(&client, length, body.data()));
        int packets = 1;
        while (client.fragmentsPending)
        {
            ASSERT_TRUE(Netchan_SendNextFragment(&client));
            // Keeps a sender that never clears fragmentsPending from looping forever. The longest
            // case, 3901 bytes, takes 4 packets.
            ASSERT_LT(++packets, 10) << length;
        }
        // Integer division counts the full fragments and the 1 is the short or empty one that ends
        // the message: 3899 gives 2 + 1 = 3, 3900 gives 3 + 1 = 4.
        EXPECT_EQ(packets, length < FRAGMENT_SIZE ? 1 : length / FRAGMENT_SIZE + 1) << length;
        int complete = 0;
        while (Take(NS_SERVER))
            complete += Netchan_AcceptPacket(&server, &msg) ? 1 : 0;
        // Accepts are counted over all packets, so a message that completes too early or twice
        // fails just like one that never completes.
        ASSERT_EQ(complete, 1) << length;
        EXPECT_EQ(Rest(), body) << length;
        EXPECT_EQ(server.inSequence, 1) << length;
        EXPECT_EQ(client.outSequence, 2) << length;
    }
}

// With "showdrop" on, every packet the channel refuses says why, naming the
// peer; the oversized reassembly says so whatever the setting.
TEST_F(NetChanTest, RefusedPacketsSayWhyWithShowdrop)
{
    EngineEnv_StartCommonServices();
    EngineEnv_StartPrintCollect();
    NET_Startup(1);
    Dvar *showdrop = Dvar_LookupByName("showdrop");
    ASSERT_NE(showdrop, nullptr);

    struct Case
    {
        const char *what;
        bool showdrop;
        // A plain function pointer, so the lambdas can't capture anything and get the fixture as
        // an argument. A failed ASSERT inside one ends that lambda and the case loop goes on.
        void (*run)(NetChanTest *t);
        const char *printed;
    } cases[] = {
        {"a repeated packet", true,
         [](NetChanTest *t) {
             const std::vector<uint8_t> body = Body(10, 1);
             Netchan_Transmit(&t->client, 10, body.data());
             ASSERT_TRUE(t->Take(NS_SERVER));
             const std::vector<uint8_t> copy(t->msg.data, t->msg.data + t->msg.length);
             ASSERT_TRUE(Netchan_AcceptPacket(&t->server, &t->msg));
             memcpy(t->msg.data, copy.data(), copy.size());
             t->msg.length = static_cast<int>(copy.size());
             EXPECT_FALSE(Netchan_AcceptPacket(&t->server, &t->msg));
         },
         "[server] loopback: Out of order packet 1 at 1\n"},
        {"a gap of two", true,
         [](NetChanTest *t) {
             const std::vector<uint8_t> body = Body(10, 2);
             for (int i = 0; i < 4; i++)
                 Netchan_Transmit(&t->client, 10, body.data());
             ASSERT_TRUE(t->Take(NS_SERVER));
             ASSERT_TRUE(Netchan_AcceptPacket(&t->server, &t->msg));
             for (int i = 0; i < 3; i++)
                 ASSERT_TRUE(t->Take(NS_SERVER));
             EXPECT_TRUE(Netchan_AcceptPacket(&t->server, &t->msg));
         },
         "[server] loopback: Dropped 2 packets at 4\n"},
        {"a gap unseen without showdrop", false,
         [](NetChanTest *t) {
             const std::vector<uint8_t> body = Body(10, 2);
             for (int i = 0; i < 3; i++)
                 Netchan_Transmit(&t->client, 10, body.data());
             for (int i = 0; i < 3; i++)
                 ASSERT_TRUE(t->Take(NS_SERVER));
             // Accepting packet 3 on a fresh channel skips 1 and 2. The packet is still accepted;
             // only the message about the gap depends on the setting.
             EXPECT_TRUE(Netchan_AcceptPacket(&t->server, &t->msg));
         },
         ""},
        {"a fragment out of place", true,
         [](NetChanTest *t) {
             const std::vector<uint8_t> body = Body(3000, 3);
             Netchan_Transmit(&t->client, 3000, body.data());
             Netchan_SendNextFragment(&t->client);
             ASSERT_TRUE(t->Take(NS_SERVER));  // the first fragment is lost
             // The second Take leaves the fragment that starts at 1300 in msg, while the channel
             // has joined 0 bytes.
             ASSERT_TRUE(t->Take(NS_SERVER));
             EXPECT_FALSE(Netchan_AcceptPacket(&t->server, &t->msg));
         },
         "loopback:Dropped a message fragment\n"},
        {"a fragment past its packet", true,
         [](NetChanTest *t) {
             // Static because the fixture's msg goes on pointing at these bytes after the lambda
             // has returned.
             static uint8_t bytes[] = {1, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 100, 0, 1, 2};
             MSG_InitBuffer(&t->msg, bytes, sizeof(bytes));
             t->msg.length = sizeof(bytes);
             EXPECT_FALSE(Netchan_AcceptPacket(&t->server, &t->msg));
         },
         "loopback:illegal fragment length\n"},
        {"a message past the receiving buffer", false,
         [](NetChanTest *t) {
             const std::vector<uint8_t> body = Body(1400, 4);
             Netchan_Transmit(&t->client, 1400, body.data());
             Netchan_SendNextFragment(&t->client);
             static uint8_t storage[MAX_PACKETLEN];
             for (int i = 0; i < 2; i++)
             {
                 MsgBuffer m;
                 MSG_InitBuffer(&m, storage, MAX_PACKETLEN);
                 NetAddress from;
                 ASSERT_TRUE(NET_TakeLoopbackPacket(NS_SERVER, &from, &m));
                 // Both calls return false for different reasons: the first fragment leaves the
                 // message incomplete, the second completes it at 1400 bytes and finds the buffer
                 // too small. Only the second prints.
                 EXPECT_FALSE(Netchan_AcceptPacket(&t->server, &m));
             }
         },
         "loopback:fragmentLength 1400 > msg->maxsize\n"},
    };
    for (const Case &c : cases)
    {
        SetUp();
        Dvar_SetFromText(showdrop, c.showdrop ? "1" : "0", DVAR_SOURCE_INTERNAL);
        // Cleared after SetUp and the change of the setting, so only what the case itself prints
        // is compared.
        EngineEnv_ClearPrinted();
        c.run(this);
        EXPECT_EQ(EngineEnv_Printed(), c.printed) << c.what;
    }
    Dvar_SetFromText(showdrop, "0", DVAR_SOURCE_INTERNAL);
    EngineEnv_StopPrintCollect();
    EngineEnv_StopCommonServices();
}

// Random channel packets near the channel's state (sequences around the last
// accepted one, fragments at the joined length or elsewhere, lengths in and
// past their packet): the reassembly never outgrows its storage, and every
// accepted message lies within its buffer.
TEST_F(NetChanTest, RandomPacketsKeepTheReassemblyInBounds)
{
    uint32_t seed = 99;
    // A linear congruential generator with a fixed seed, so every run sees the same packets. The
    // low 8 bits are dropped because they repeat with very short periods, which would make picks
    // such as next() % 4 cycle.
    auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    // Small enough to be reached: three full fragments join 3900 bytes and a fourth would need
    // 5200.
    std::vector<uint8_t> reassembly(4000);
    const NetAddress toClient = server.peer;
    Netchan_Open(&server, NS_SERVER, &toClient, TEST_QPORT, serverPending.data(), static_cast<int>(serverPending.size()),
                 reassembly.data(), static_cast<int>(reassembly.size()));
    std::vector<uint8_t> storage(MAX_PACKETLEN + 8);
    int accepted = 0;
    int joined = 0;   // messages completed from fragments
    for (int round = 0; round < 20000; round++)
    {
        MsgBuffer m;
        MSG_InitBuffer(&m, storage.data(), MAX_PACKETLEN);
        // Lies between one below and two above the last accepted sequence. With inSequence 10 that
        // is 9 (old), 10 (a repeat), 11 (the next) or 12 (a gap of one).
        uint32_t sequence = static_cast<uint32_t>(server.inSequence + static_cast<int>(next() % 4) - 1);
        const bool fragment = next() % 4 != 0;
        if (fragment)
        {
            // Mostly the message being joined, else the next ones.
            const int base = server.reassemblySequence > server.inSequence ? server.reassemblySequence : server.inSequence + 1;
            sequence = static_cast<uint32_t>(base + (next() % 4 == 0 ? static_cast<int>(next() % 3) : 0)) | 0x80000000u;
        }
        MSG_PutInt32(&m, static_cast<int>(sequence));
        MSG_PutInt16(&m, TEST_QPORT);
        if (fragment)
        {
            const int pick = static_cast<int>(next() % 4);
            // A quarter of the fragments start at 0, a quarter anywhere below 5000, and half
            // exactly where the joined bytes end. Without that half hardly any message would grow
            // past its first fragment.
            const int start = pick == 0 ? 0 : pick == 1 ? static_cast<int>(next() % 5000) : server.fragmentLength;
            const int length = next() % 2 == 0 ? FRAGMENT_SIZE : static_cast<int>(next() % 1500);
            MSG_PutInt32(&m, start);
            MSG_PutInt16(&m, length);
        }
        int body = static_cast<int>(next() % static_cast<uint32_t>(MAX_PACKETLEN - m.length + 1));
        // Bytes 10 and 11 hold the length just written, after sequence, qport and start. Three
        // quarters of the fragments get a body within one byte of it, which tests the boundary
        // between a claim that fits the packet and one that does not.
        if (fragment && next() % 4 != 0)
        {
            // A body of about the length the header gives.
            const int wanted = (m.data[10] | (m.data[11] << 8)) + static_cast<int>(next() % 3) - 1;
            // Limited to the space left behind the header, so the bytes written below stay within
            // the buffer's size.
            body = wanted < 0 ? 0 : (wanted > MAX_PACKETLEN - m.length ? MAX_PACKETLEN - m.length : wanted);
        }
        for (int i = 0; i < body; i++)
            MSG_PutByte(&m, static_cast<int>(next()));
        if (Netchan_AcceptPacket(&server, &m))
        {
            accepted++;
            joined += fragment ? 1 : 0;
            ASSERT_LE(m.length, m.maxsize) << round;
            ASSERT_LE(m.readPos, m.length) << round;
        }
        // Checked after every packet, refused ones included, because a refused fragment could also
        // have left a wrong joined length behind.
        ASSERT_GE(server.fragmentLength, 0) << round;
        ASSERT_LE(server.fragmentLength, static_cast<int>(reassembly.size())) << round;
    }
    // Without these two the test would also pass if the channel refused everything and the bounds
    // were never tried.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(joined, 100);
}

// With "net_profile" on, each end's channel keeps a sample of every packet it
// sends and receives (size, fragment flag), and "net_showprofile" 2 prints
// them; out-of-band packets go to the sending end's own profile.
TEST_F(NetChanTest, ProfilingRecordsAndShowsEveryPacket)
{
    EngineEnv_StartCommonServices();
    EngineEnv_StartPrintCollect();
    NET_Startup(1);
    Dvar *netProfile = Dvar_LookupByName("net_profile");
    Dvar *showProfile = Dvar_LookupByName("net_showprofile");
    ASSERT_NE(netProfile, nullptr);
    ASSERT_NE(showProfile, nullptr);
    Dvar_SetFromText(netProfile, "1", DVAR_SOURCE_INTERNAL);
    Dvar_SetFromText(showProfile, "2", DVAR_SOURCE_INTERNAL);
    // The channels opened before the test body ran with profiling off, so they are opened again
    // now that the dvar is set.
    SetUp();  // the channels open with profiling on
    EngineEnv_ClearPrinted();

    const std::vector<uint8_t> small = Body(10, 1);
    ASSERT_TRUE(Netchan_Transmit(&client, 10, small.data()));
    ASSERT_TRUE(Take(NS_SERVER));
    ASSERT_TRUE(Netchan_AcceptPacket(&server, &msg));
    const std::vector<uint8_t> large = Body(1300, 2);
    ASSERT_TRUE(Netchan_Transmit(&client, 1300, large.data()));
    ASSERT_TRUE(Netchan_SendNextFragment(&client));
    while (Take(NS_SERVER))
        Netchan_AcceptPacket(&server, &msg);
    // The sizes include the headers: 6 + 10 = 16, 12 + 1300 = 1312 and 12 for the empty last
    // fragment. Both fragments are sent before the first is taken, hence the order of the lines.
    // The text is compared exactly, spelling included.
    EXPECT_EQ(EngineEnv_Printed(), "[client1] send: 16\n"
                                   "[server] recieve: 16\n"
                                   "[client1] send fragment: 1312\n"
                                   "[client1] send fragment: 12\n"
                                   "[server] recieve fragment: 1312\n"
                                   "[server] recieve fragment: 12\n");
    struct Sample { int size; int fragment; };
    const Sample sent[] = {{16, 0}, {1312, 1}, {12, 1}};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(client.profile.send.samples[i].size, sent[i].size) << i;
        EXPECT_EQ(client.profile.send.samples[i].fragment, sent[i].fragment) << i;
        EXPECT_EQ(server.profile.receive.samples[i].size, sent[i].size) << i;
        EXPECT_EQ(server.profile.receive.samples[i].fragment, sent[i].fragment) << i;
    }
    // Three packets were recorded from a fresh channel, so the write index is 3. The server sent
    // nothing back, so the client's receive side stays at 0.
    EXPECT_EQ(client.profile.send.writeIndex, 3);
    EXPECT_EQ(server.profile.receive.writeIndex, 3);
    EXPECT_EQ(client.profile.receive.writeIndex, 0);

    // Out of band: the server end's own profile.
    NetProfileInfo *oob = NET_OutOfBandProfile(NS_SERVER);
    // This profile belongs to the server end and not to a channel, so reopening the channels did
    // not switch it on.
    NET_ProfileSyncState(oob);
    // The position is read first and compared relatively, because this profile is not part of the
    // fixture and SetUp does not start it afresh.
    const int before = oob->send.writeIndex;
    ASSERT_TRUE(NET_SendConnectionlessText(NS_SERVER, &server.peer, "statusResponse"));
    EXPECT_EQ(oob->send.writeIndex, before + 1);
    EXPECT_EQ(oob->send.samples[before].size, 4 + 14);
    EXPECT_EQ(NET_OutOfBandProfile(NS_CLIENT1)->send.writeIndex, 0);

    Dvar_SetFromText(showProfile, "0", DVAR_SOURCE_INTERNAL);
    Dvar_SetFromText(netProfile, "0", DVAR_SOURCE_INTERNAL);
    // The out-of-band profiles outlive the fixture, so both are synced with the dvar at 0 to
    // switch them off before the services stop.
    NET_ProfileSyncState(NET_OutOfBandProfile(NS_SERVER));
    NET_ProfileSyncState(NET_OutOfBandProfile(NS_CLIENT1));
    EngineEnv_StopPrintCollect();
    EngineEnv_StopCommonServices();
}

} // namespace
