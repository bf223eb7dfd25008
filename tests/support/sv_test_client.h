// A wire-level client for the server's tests: its own UDP socket on
// 127.0.0.1, the client's side of the sequenced protocol written with the
// message layer (the packet header, reliable client commands, keyed user
// commands, the Huffman coding and the scramble) and a reader of everything
// the server sends (connectionless texts, game states, server commands,
// snapshots with their deltas). A raw mode sends any bytes for hostile tests.
#pragma once

#include "universal/msg.h"
#include "universal/net_chan.h"
#include "universal/net_fields.h"
#include "universal/usercmd.h"

#include <map>
#include <string>
#include <vector>

constexpr int TEST_CLIENT_RING = 128;
constexpr int TEST_CLIENT_SNAPSHOTS = 32;

struct TestClientSnapshot
{
    bool valid;
    int messageNum;
    int serverTime;
    int deltaNum;      // messages back the delta base lies, 0 for none
    int flags;
    PlayerState ps;
    std::vector<EntityState> entities;
    std::vector<ClientState> clients;
};

// One download form a message carried (svc_download).
struct TestClientDownload
{
    int block;             // -1 for a redirect
    int fileSize;          // block 0 and the redirect; -1 with an error
    std::string data;      // the block's bytes
    std::string text;      // the error's text or the redirect's URL
    int flags;             // the redirect's flags
};

struct TestClient
{
    int socket = -1;
    NetAddress server = {};
    int qport = 0;
    int challenge = 0;
    int outSequence = 1;            // sequence of the next packet sent
    NetChannel chan = {};           // the receiving side (sequence checks, fragments)
    std::vector<uint8_t> fragments; // reassembly storage

    // Connection state as the packets told it.
    int serverId = 0;               // low byte goes on the wire
    int checksumFeed = 0;
    int clientNum = -1;
    int gamestates = 0;             // game states received
    int serverMessageSequence = 0;  // the last message received
    int serverCommandSequence = 0;  // the last server command received
    char serverCommands[TEST_CLIENT_RING][MAX_STRING_CHARS] = {};
    std::vector<std::string> commandsReceived;  // every new server command in order
    int reliableSequence = 0;
    int reliableAcknowledge = 0;
    char reliableCommands[TEST_CLIENT_RING][MAX_STRING_CHARS] = {};
    std::map<int, std::string> configstrings;
    EntityState baselines[MAX_GENTITIES] = {};
    TestClientSnapshot snapshots[TEST_CLIENT_SNAPSHOTS];
    int lastSnapshot = -1;          // message number of the newest valid snapshot
    std::vector<std::string> connectionless;  // texts of out-of-band packets
    std::vector<TestClientDownload> downloads; // download forms in order
    int messagesReceived = 0;
    int messagesRejected = 0;       // refused by the channel or unreadable
    int lastLength = 0;             // bytes of the last sequenced packet
    int lastCommandTime = 0;        // server time of the last user command the live helpers sent
    uint8_t lastClearHeader[4] = {}; // the first 4 body bytes of the last message, as received
    int moveCountSent = -1;         // hostile tests: the move's count byte in place of the commands coded
};

// Opens the client's socket towards the server's port on 127.0.0.1.
bool TestClient_Open(TestClient *tc, int serverPort, int qport, int challenge);
void TestClient_Close(TestClient *tc);
// The client's address as the server sees it.
NetAddress TestClient_Address(const TestClient *tc);

// Reads every waiting datagram (waiting up to waitMsec for the first).
// Returns the number read.
int TestClient_Receive(TestClient *tc, int waitMsec);

// Queues a reliable client command; it goes with every packet until acknowledged.
void TestClient_QueueCommand(TestClient *tc, const char *text);
// Sends one packet: the unacknowledged commands, then count user commands
// (none: no move section) delta-coded from the newest snapshot's player state.
// delta asks for a delta snapshot; like the real client it is only asked when
// the last message received carried a snapshot.
void TestClient_SendPacket(TestClient *tc, const UserCmd *cmds, int count, bool delta);
// Sends bytes as they are.
void TestClient_SendRaw(TestClient *tc, const void *data, int length);
// Sends an out-of-band text (four 0xFF bytes then the text).
void TestClient_SendConnectionless(TestClient *tc, const char *text);

// The scramble both directions use (the client's own copy, written apart from
// the server's so that a fault in one shows against the other).
void TestClient_Scramble(uint8_t *data, int length, int key, const char *text);

const TestClientSnapshot *TestClient_LatestSnapshot(const TestClient *tc);
