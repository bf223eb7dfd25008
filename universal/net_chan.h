// Network addresses, out-of-band packets, the in-process loopback and the net
// channel (sequences, drop and order detection, qport, fragments), plus the net
// dvars and the optional network profile. The sockets themselves belong to the
// platform layer (win32/sys_net.h); this module decides what goes to them.
#pragma once

#include "universal/com_shared.h"
#include "universal/msg.h"

// Address kinds. Stored in demos and server caches as a 32-bit value: the
// numbers never change.
enum NetAddressType
{
    NA_BOT = 0,           // local address without a socket: sends are dropped
    NA_BAD = 1,           // a failed parse
    NA_LOOPBACK = 2,      // the other side of this process
    NA_BROADCAST = 3,     // IP broadcast
    NA_IP = 4,
    NA_IPX = 5,
    NA_BROADCAST_IPX = 6,
};

// A peer's address, compared and copied as a value. Stored format (20 bytes,
// written field by field by its users): int32 type, ip[4], port (network byte
// order), ipx[10] (4 bytes network, 6 bytes node).
struct NetAddress
{
    int type;        // NetAddressType
    uint8_t ip[4];
    uint16_t port;   // network byte order; for NA_LOOPBACK the end number 0 or 1
    uint8_t ipx[10];
};
static_assert(sizeof(NetAddress) == 20, "NetAddress is a 20-byte record");

// Which end of this process sends or receives: indexes the loopback queues and
// the labels "client1" and "server".
enum NetSource
{
    NS_CLIENT1 = 0,
    NS_SERVER = 1,
    NS_COUNT = 2,
};

// Limits of the channel. Peers rely on these values: they are part of the wire.
constexpr int FRAGMENT_SIZE = 1300;           // bytes of message per fragment
constexpr int MAX_PACKETLEN = 1400;           // largest channel or loopback packet
constexpr int MAX_MSGLEN = 0x20000;           // largest message a channel carries
constexpr int PORT_SERVER = 28960;            // default UDP port
constexpr int MAX_OOB_TEXT = 131068;          // largest out-of-band text with its terminator
constexpr int NET_PROFILE_SAMPLES = 60;       // samples kept per profile ring (one second at 60 Hz)

// Network profile: the last samples sent and received by one channel or one
// end of the out-of-band traffic.
struct NetProfileSample
{
    int time;      // milliseconds of the platform clock
    int size;      // bytes
    int fragment;  // 1 for a fragment
};

struct NetProfileRing
{
    NetProfileSample samples[NET_PROFILE_SAMPLES];
    int writeIndex;
};

struct NetProfileInfo
{
    int enabled;   // the state NET_ProfileSyncState last followed
    NetProfileRing send;
    NetProfileRing receive;
};

// A sequenced channel to one peer. The pending and reassembly storage belong to
// the caller (the client's connection or a server client slot).
//
// Channel packet (stored format, little-endian):
//   offset 0  int32  sequence; bit 31 set when the packet is a fragment
//   offset 4  int16  qport (only in packets sent by the client)
//   then, for a fragment: int32 fragment start, int16 fragment length
//   then the data. A whole packet is at most MAX_PACKETLEN bytes.
// Out-of-band packet: 0xFF 0xFF 0xFF 0xFF, then the text (no terminator) or data.
struct NetChannel
{
    int outSequence;            // sequence of the next message sent
    NetSource sock;             // which end this is
    int dropped;                // packets found missing before the last accepted one
    int inSequence;             // sequence of the last accepted message
    NetAddress peer;
    int qport;                  // the client's 16-bit port tag
    int reassemblySequence;     // sequence of the message being reassembled
    int fragmentLength;         // bytes joined so far
    uint8_t *reassemblyBuffer;
    int reassemblyBufferSize;
    int fragmentsPending;       // a large outgoing message still has fragments to send
    int pendingFragmentStart;   // next byte of that message to send
    int pendingLength;          // its length
    uint8_t *pendingBuffer;
    int pendingBufferSize;
    NetProfileInfo profile;
};

// Start-up: registers the net dvars and "net_dumpprofile", stores the qport.
void NET_Startup(int qport);
int NET_GetQport();

// Addresses.
const char *NET_FormatAddress(const NetAddress *adr);
bool NET_ParseAddress(const char *text, NetAddress *adr);
int NET_CompareBaseAdrSigned(const NetAddress *a, const NetAddress *b);
int NET_CompareAdrSigned(const NetAddress *a, const NetAddress *b);
bool NET_HostsEqual(const NetAddress *a, const NetAddress *b);
bool NET_AddressesEqual(const NetAddress *a, const NetAddress *b);
bool NET_AddressIsLocal(const NetAddress *adr);

// Sending and receiving packets.
bool NET_TransmitPacket(NetSource sock, int length, const void *data, const NetAddress *adr);
bool NET_QueueLoopbackPacket(NetSource sock, int length, const void *data, const NetAddress *adr);
bool NET_TakeLoopbackPacket(NetSource sock, NetAddress *adr, MsgBuffer *msg);
bool NET_SendConnectionlessText(NetSource sock, const NetAddress *adr, const char *text);
bool NET_SendConnectionlessData(NetSource sock, const NetAddress *adr, const void *data, int length);
bool NET_SendConnectionlessVoice(NetSource sock, const NetAddress *adr, const void *data, int length);
// Copies a reliable command into a MAX_STRING_CHARS slot ('%' -> '.', 146 -> '\'').
void NET_PrepareReliableCommand(char *out, const char *text);
// True when data begins with the out-of-band marker 0xFF 0xFF 0xFF 0xFF.
bool NET_IsOutOfBand(const void *data, int length);

// The net channel.
void Netchan_Open(NetChannel *chan, NetSource sock, const NetAddress *adr, int qport,
                  uint8_t *pendingBuffer, int pendingBufferSize,
                  uint8_t *reassemblyBuffer, int reassemblyBufferSize);
bool Netchan_Transmit(NetChannel *chan, int length, const void *data);
bool Netchan_SendNextFragment(NetChannel *chan);
bool Netchan_AcceptPacket(NetChannel *chan, MsgBuffer *msg);

// Profiling ("net_profile").
void NET_ProfileSyncState(NetProfileInfo *profile);
void NET_ProfileAddPacket(NetProfileRing *ring, int size, int fragment);
void NET_ProfileReceive(NetChannel *chan, int size, int fragment);
NetProfileInfo *NET_OutOfBandProfile(NetSource sock);
