// The wire-level test client (see sv_test_client.h).
#include "tests/support/sv_test_client.h"

#include "universal/com_string.h"
#include "universal/huffman.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Speaks both halves of the game's packet protocol over a loopback UDP socket, with one TestClient
// holding the state the two directions share. TestClient_Receive sorts datagrams by their first
// four bytes into plain texts and channel packets; the latter are unscrambled, decompressed and
// handed to the op parsers. What those parsers store (message and command numbers, server id,
// checksum feed, snapshots) becomes the header and the keys of the next TestClient_SendPacket, so
// a test receives before it sends in reply. TestClient_Open has to run first, because it creates
// the socket and the channel.
constexpr int TEST_CLIENT_PACKET = 2048;

bool TestClient_Open(TestClient *tc, int serverPort, int qport, int challenge)
{
    tc->socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (tc->socket < 0)
        return false;
    // The zeroed sin_port makes bind pick a free port, so several clients can run side by side.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(tc->socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return false;
    // The port is kept in network byte order because SendBytes copies it into sin_port unchanged.
    tc->server = {};
    tc->server.type = NA_IP;
    tc->server.ip[0] = 127;
    tc->server.ip[3] = 1;
    tc->server.port = htons(static_cast<uint16_t>(serverPort));
    tc->qport = qport;
    tc->challenge = challenge;
    // The storage gets its full size before its pointer goes to the channel; resizing the vector
    // later could move it.
    tc->fragments.assign(MAX_MSGLEN, 0);
    Netchan_Open(&tc->chan, NS_CLIENT1, &tc->server, qport, nullptr, 0, tc->fragments.data(),
                 static_cast<int>(tc->fragments.size()));
    return true;
}

void TestClient_Close(TestClient *tc)
{
    if (tc->socket >= 0)
        close(tc->socket);
    // With -1 stored, a second close does nothing instead of closing a descriptor number that has
    // since been reused.
    tc->socket = -1;
}

// Asks the socket itself, since the port was chosen by the system at bind time. Address and port
// stay in network byte order.
NetAddress TestClient_Address(const TestClient *tc)
{
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    getsockname(tc->socket, reinterpret_cast<sockaddr *>(&address), &length);
    NetAddress adr = {};
    adr.type = NA_IP;
    memcpy(adr.ip, &address.sin_addr.s_addr, 4);
    adr.port = address.sin_port;
    return adr;
}

// XORs each byte with a running key that depends on key, text and position but not on the data, so
// a second pass with the same arguments restores the bytes. With key 0x10 and text "AB" the
// running key goes 0x51, then 0xD5 (0x42 shifted left once is 0x84), then 0x94 as the text wraps.
void TestClient_Scramble(uint8_t *data, int length, int key, const char *text)
{
    const size_t textLength = strlen(text);
    size_t j = 0;
    key &= 0xFF;
    for (int i = 0; i < length; i++)
    {
        if (j >= textLength)
            j = 0;
        // An empty text contributes 0, so the key's low byte then stays the same for the whole
        // block.
        const int c = textLength ? static_cast<uint8_t>(text[j]) : 0;
        key = (key ^ (c << (i & 1))) & 0xFF;
        data[i] ^= static_cast<uint8_t>(key);
        j++;
    }
}

// ---------------------------------------------------------------------------
// Sending

static void SendBytes(TestClient *tc, const void *data, int length)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = tc->server.port;
    sendto(tc->socket, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr *>(&address),
           sizeof(address));
}

// Skips all packet building, so outSequence does not advance and the caller supplies any header.
void TestClient_SendRaw(TestClient *tc, const void *data, int length)
{
    SendBytes(tc, data, length);
}

void TestClient_SendConnectionless(TestClient *tc, const char *text)
{
    // Four 0xFF bytes are the same mark TestClient_Receive tests for; the text follows without its
    // terminating zero.
    std::vector<uint8_t> packet(4, 0xFF);
    packet.insert(packet.end(), text, text + strlen(text));
    SendBytes(tc, packet.data(), static_cast<int>(packet.size()));
}

void TestClient_QueueCommand(TestClient *tc, const char *text)
{
    // Incremented first, so the first command is number 1. Command 129 reuses slot 1 of the 128.
    // The text must outlive its sending, because HandleSequenced needs the acknowledged command's
    // text to unscramble replies.
    tc->reliableSequence++;
    NET_PrepareReliableCommand(tc->reliableCommands[tc->reliableSequence & (TEST_CLIENT_RING - 1)], text);
}

void TestClient_SendPacket(TestClient *tc, const UserCmd *cmds, int count, bool delta)
{
    uint8_t body[TEST_CLIENT_PACKET];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, body, sizeof(body));
    // These three writes fill exactly 9 whole bytes, which later travel uncompressed. Just the low
    // byte of serverId is sent, while its full value enters the scramble key.
    MSG_PutByte(&msg, tc->serverId & 0xFF);
    MSG_PutInt32(&msg, tc->serverMessageSequence);
    MSG_PutInt32(&msg, tc->serverCommandSequence);
    // Counted in 64 bits: a hostile test may send the highest sequence.
    for (int64_t n = static_cast<int64_t>(tc->reliableAcknowledge) + 1; n <= tc->reliableSequence; n++)
    {
        // Op 2 precedes each command not yet acknowledged: with acknowledge 3 and sequence 5,
        // commands 4 and 5 go out again.
        MSG_PutBits(&msg, 2, 3);
        MSG_PutInt32(&msg, static_cast<int>(n));
        MSG_WriteString(&msg, tc->reliableCommands[n & (TEST_CLIENT_RING - 1)]);
    }
    if (count > 0)
    {
        // As the real client: a delta only from the snapshot of the last message.
        const TestClientSnapshot *latest = TestClient_LatestSnapshot(tc);
        if (!latest || latest->messageNum != tc->serverMessageSequence)
            delta = false;
        // Op 0 asks for a delta snapshot and op 1 for a full one.
        MSG_PutBits(&msg, delta ? 0 : 1, 3);
        // An override changes just the announced count; the loop below still codes count commands.
        MSG_PutByte(&msg, tc->moveCountSent >= 0 ? tc->moveCountSent : count);
        // The command text hashed here is the one named by the serverCommandSequence in the
        // header, so both must come from the same state.
        const int key = Str_HashForCommandKey(tc->serverCommands[tc->serverCommandSequence & (TEST_CLIENT_RING - 1)]) ^
                        tc->checksumFeed ^ tc->serverMessageSequence;
        UserCmd base = {};
        const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
        // Without a snapshot the first command is coded against an all-zero one.
        if (snap)
            Usercmd_BuildFromPlayerState(&base, &snap->ps);
        const UserCmd *previous = &base;
        for (int i = 0; i < count; i++)
        {
            MSG_PutUsercmdDelta(&msg, key, previous, &cmds[i]);
            // Each command is the base of the next, so they have to be coded in order.
            previous = &cmds[i];
        }
        const float origin[3] = {0.0f, 0.0f, 0.0f};
        for (float f : origin)
        {
            int bits;
            // Copies the float's bit pattern; a plain conversion would send its integer value.
            memcpy(&bits, &f, sizeof(bits));
            MSG_PutInt32(&msg, bits);
        }
        MSG_PutInt32(&msg, -1);
    }
    // Op 3 closes the message, whether or not a move was written.
    MSG_PutBits(&msg, 3, 3);

    // Layout: sequence in bytes 0 to 3, qport in 4 and 5, the 9 clear body bytes in 6 to 14, coded
    // data from 15.
    uint8_t packet[6 + TEST_CLIENT_PACKET];
    int length = 0;
    const uint32_t sequence = static_cast<uint32_t>(tc->outSequence++);
    memcpy(packet, &sequence, 4);
    const uint16_t qport = static_cast<uint16_t>(tc->qport);
    memcpy(packet + 4, &qport, 2);
    // Left clear because they carry the message and command numbers from which the key and text of
    // the scramble are taken.
    memcpy(packet + 6, body, 9);
    const int coded = Huff_EncodeBlock(body + 9, msg.length - 9, packet + 15, TEST_CLIENT_PACKET - 9);
    length = 15 + (coded > 0 ? coded : 0);
    const int key = tc->challenge ^ tc->serverMessageSequence ^ tc->serverId;
    // Scrambling comes after compression, so a reader has to unscramble first and decompress
    // second.
    TestClient_Scramble(packet + 15, length - 15,
                        key, tc->serverCommands[tc->serverCommandSequence & (TEST_CLIENT_RING - 1)]);
    SendBytes(tc, packet, length);
}

// ---------------------------------------------------------------------------
// Reading

const TestClientSnapshot *TestClient_LatestSnapshot(const TestClient *tc)
{
    if (tc->lastSnapshot < 0)
        return nullptr;
    // Message 40 lives in slot 8, which 8 and 72 also use; the number check below tells them
    // apart.
    const TestClientSnapshot *snap = &tc->snapshots[tc->lastSnapshot & (TEST_CLIENT_SNAPSHOTS - 1)];
    return snap->valid && snap->messageNum == tc->lastSnapshot ? snap : nullptr;
}

// Replaces the configstrings and baselines as a whole, then reads ops until 7. A false return can
// leave the new state partly filled.
static bool ParseGamestate(TestClient *tc, MsgBuffer *msg)
{
    tc->serverCommandSequence = MSG_GetInt32(msg);
    tc->configstrings.clear();
    memset(tc->baselines, 0, sizeof(tc->baselines));
    // Starting value for a list of entity numbers; ParseSnapshot sets it again before each of its
    // two lists.
    msg->lastEntityRef = -1;
    for (;;)
    {
        const int op = MSG_GetByte(msg);
        if (op == 7)
            break;
        if (op == 2)
        {
            const int count = MSG_GetInt16(msg);
            int index = -1;
            for (int i = 0; i < count; i++)
            {
                // A set bit means the index after the previous one, otherwise 12 bits give it
                // outright: an explicit 20 followed by a set bit yields 21. Twelve bits reach
                // 4095, hence the range check.
                index = MSG_GetBit(msg) ? index + 1 : MSG_GetBits(msg, 12);
                if (index < 0 || index >= 2442)
                    return false;
                tc->configstrings[index] = MSG_GetStringLarge(msg);
            }
        }
        else if (op == 3)
        {
            const int number = MSG_GetEntityNumber(msg, GENTITYNUM_BITS);
            if (number < 0 || number >= MAX_GENTITIES)
                return false;
            static const EntityState zero = {};
            MSG_GetEntityStateDelta(msg, 0, &zero, &tc->baselines[number], number);
        }
        else
        {
            return false;
        }
        // Ends the loop on a truncated message, which may hold no end op.
        if (msg->overflowed)
            return false;
    }
    tc->clientNum = MSG_GetInt32(msg);
    tc->checksumFeed = MSG_GetInt32(msg);
    // If configstring 1 is absent, the previous serverId stays in force.
    const auto systemInfo = tc->configstrings.find(1);
    if (systemInfo != tc->configstrings.end())
        tc->serverId = atoi(Info_ValueForKey(systemInfo->second.c_str(), "sv_serverid"));
    tc->gamestates++;
    return !msg->overflowed;
}

static bool ParseSnapshot(TestClient *tc, MsgBuffer *msg)
{
    // Built in a local and copied into the ring at the end, so a failed parse leaves the stored
    // snapshots, including the delta base, untouched.
    TestClientSnapshot snap;
    snap.valid = true;
    snap.messageNum = tc->serverMessageSequence;
    snap.serverTime = MSG_GetInt32(msg);
    snap.deltaNum = MSG_GetByte(msg);
    snap.flags = MSG_GetByte(msg);
    const TestClientSnapshot *old = nullptr;
    if (snap.deltaNum)
    {
        // Message 50 with deltaNum 3 needs message 47 in slot 15. If that slot holds another
        // message, the delta cannot be applied.
        const int base = snap.messageNum - snap.deltaNum;
        old = &tc->snapshots[base & (TEST_CLIENT_SNAPSHOTS - 1)];
        if (!old->valid || old->messageNum != base)
            return false;
    }
    MSG_GetPlayerStateDelta(msg, snap.serverTime, old ? &old->ps : nullptr, &snap.ps, true);

    msg->lastEntityRef = -1;
    size_t oldIndex = 0;
    for (;;)
    {
        const int number = MSG_GetEntityNumber(msg, GENTITYNUM_BITS);
        if (msg->overflowed || number < 0 || number >= MAX_GENTITIES)
            return false;
        if (number == ENTITYNUM_NONE)
            break;
        // Merges two lists in ascending number order. Entities the message skips are unchanged:
        // with old 3, 5, 9 and a received 9, 3 and 5 are copied first.
        while (old && oldIndex < old->entities.size() && old->entities[oldIndex].number < number)
            snap.entities.push_back(old->entities[oldIndex++]);
        EntityState state;
        bool removed;
        // A known entity is coded against its old state, a new one against its baseline. Advancing
        // oldIndex here also keeps a removed entity out of the copy after the loop.
        if (old && oldIndex < old->entities.size() && old->entities[oldIndex].number == number)
            removed = MSG_GetEntityStateDelta(msg, snap.serverTime, &old->entities[oldIndex++], &state, number);
        else
            removed = MSG_GetEntityStateDelta(msg, snap.serverTime, &tc->baselines[number], &state, number);
        if (!removed)
            snap.entities.push_back(state);
    }
    // Old entities beyond the last number sent are unchanged as well.
    while (old && oldIndex < old->entities.size())
        snap.entities.push_back(old->entities[oldIndex++]);

    msg->lastEntityRef = -1;
    oldIndex = 0;
    // Clients merge the same way, but a 1 bit announces each entry, and a new client has no
    // baseline, so its base is null.
    while (MSG_GetBit(msg) == 1)
    {
        const int number = MSG_GetEntityNumber(msg, CLIENTNUM_BITS);
        if (msg->overflowed || number < 0 || number >= MAX_NET_CLIENTS)
            return false;
        while (old && oldIndex < old->clients.size() && old->clients[oldIndex].clientIndex < number)
            snap.clients.push_back(old->clients[oldIndex++]);
        ClientState state = {};
        const ClientState *from = nullptr;
        if (old && oldIndex < old->clients.size() && old->clients[oldIndex].clientIndex == number)
            from = &old->clients[oldIndex++];
        if (!MSG_GetRecordDelta(msg, number, snap.serverTime, from, &state, CLIENT_STATE_FIELD_COUNT,
                                clientStateFields))
            snap.clients.push_back(state);
    }
    while (old && oldIndex < old->clients.size())
        snap.clients.push_back(old->clients[oldIndex++]);
    // The padding nops before the end.
    if (msg->overflowed)
        return false;
    tc->snapshots[snap.messageNum & (TEST_CLIENT_SNAPSHOTS - 1)] = snap;
    tc->lastSnapshot = snap.messageNum;
    return true;
}

static bool ParseDownload(TestClient *tc, MsgBuffer *msg)
{
    TestClientDownload dl = {};
    dl.block = MSG_GetInt32(msg);
    // -2 marks a size that was not sent, as in blocks after 0, and stays distinct from the -1 of
    // an error.
    dl.fileSize = -2;
    if (dl.block == -1)
    {
        dl.text = MSG_GetString(msg);
        dl.fileSize = MSG_GetInt32(msg);
        dl.flags = MSG_GetInt32(msg);
    }
    else
    {
        if (dl.block == 0)
            dl.fileSize = MSG_GetInt32(msg);
        if (dl.fileSize == -1)
        {
            dl.text = MSG_GetString(msg);
        }
        else
        {
            const int length = MSG_GetInt16(msg);
            if (length < 0 || length > 2048)
                return false;
            dl.data.resize(static_cast<size_t>(length));
            MSG_GetData(msg, dl.data.data(), length);
        }
    }
    // Checked before storing, so downloads holds complete forms and no truncated ones.
    if (msg->overflowed)
        return false;
    tc->downloads.push_back(dl);
    return true;
}

// Succeeds on op 7 alone. A failure drops the rest of the message, but what earlier ops stored
// remains.
static bool ParseServerMessage(TestClient *tc, MsgBuffer *msg)
{
    for (;;)
    {
        const int op = MSG_GetByte(msg);
        if (msg->overflowed)
            return false;
        switch (op)
        {
        case 0:
            continue;
        case 7:
            return true;
        case 1:
            if (!ParseGamestate(tc, msg))
                return false;
            break;
        case 4:
        {
            const int seq = MSG_GetInt32(msg);
            const char *text = MSG_GetString(msg);
            if (msg->overflowed)
                return false;
            // The server may repeat commands, so one already seen is read past and not recorded
            // twice.
            if (seq > tc->serverCommandSequence)
            {
                // Blanks the slots of skipped numbers, so no text from 128 commands earlier serves
                // as a key. Going from 10 to 13 clears 11 and 12.
                for (int s = tc->serverCommandSequence + 1; s < seq; s++)
                    tc->serverCommands[s & (TEST_CLIENT_RING - 1)][0] = 0;
                I_strncpyz(tc->serverCommands[seq & (TEST_CLIENT_RING - 1)], MAX_STRING_CHARS, text);
                tc->commandsReceived.push_back(text);
                tc->serverCommandSequence = seq;
            }
            break;
        }
        case 6:
            if (!ParseSnapshot(tc, msg))
                return false;
            break;
        case 5:
            if (!ParseDownload(tc, msg))
                return false;
            break;
        default:
            return false;
        }
    }
}

// data must point to MAX_MSGLEN bytes, because the message buffer is set up with that capacity
// whatever the length.
static void HandleSequenced(TestClient *tc, uint8_t *data, int length)
{
    MsgBuffer msg;
    MSG_InitBuffer(&msg, data, MAX_MSGLEN);
    msg.length = length;
    if (!Netchan_AcceptPacket(&tc->chan, &msg))
        return;
    const int start = msg.readPos;  // after the channel header
    const int sequence = tc->chan.inSequence;
    if (msg.length - start < 4)
    {
        tc->messagesRejected++;
        return;
    }
    memcpy(tc->lastClearHeader, msg.data + start, 4);
    int acknowledged;
    memcpy(&acknowledged, msg.data + start, 4);
    // Moves the point from which TestClient_SendPacket repeats commands.
    tc->reliableAcknowledge = acknowledged;
    static uint8_t plain[MAX_MSGLEN];
    uint8_t *coded = msg.data + start + 4;
    const int codedLength = msg.length - start - 4;
    // The text is the client's own command that the server acknowledged, which is why the
    // acknowledgement itself arrives clear.
    TestClient_Scramble(coded, codedLength, tc->challenge ^ sequence,
                        tc->reliableCommands[acknowledged & (TEST_CLIENT_RING - 1)]);
    memcpy(plain, &acknowledged, 4);
    const int decoded = Huff_DecodeBlock(coded, codedLength, plain + 4, MAX_MSGLEN - 4);
    if (decoded < 0)
    {
        tc->messagesRejected++;
        return;
    }
    MsgBuffer body;
    MSG_InitBuffer(&body, plain, MAX_MSGLEN);
    body.length = 4 + decoded;
    body.readPos = 4;
    // Set before parsing because ParseSnapshot takes it as the snapshot's number, and after
    // decoding so that an undecodable message is not acknowledged.
    tc->serverMessageSequence = sequence;
    tc->lastLength = length;
    if (ParseServerMessage(tc, &body))
        tc->messagesReceived++;
    else
        tc->messagesRejected++;
}

int TestClient_Receive(TestClient *tc, int waitMsec)
{
    static uint8_t buffer[MAX_MSGLEN];
    int count = 0;
    for (;;)
    {
        pollfd pfd = {tc->socket, POLLIN, 0};
        // Just the first poll waits; later ones return at once, which drains the queue without
        // delay.
        if (poll(&pfd, 1, count == 0 ? waitMsec : 0) != 1)
            return count;
        const ssize_t got = recv(tc->socket, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return count;
        // Counts datagrams read, including those whose content is rejected afterwards.
        count++;
        if (got >= 4 && memcmp(buffer, "\xFF\xFF\xFF\xFF", 4) == 0)
            tc->connectionless.emplace_back(reinterpret_cast<char *>(buffer) + 4, static_cast<size_t>(got - 4));
        else
            HandleSequenced(tc, buffer, static_cast<int>(got));
    }
}
