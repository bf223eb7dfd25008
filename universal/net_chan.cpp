// Addresses, out-of-band packets, the loopback queues and the net channel. The
// packet layouts are described beside NetChannel in net_chan.h. Everything a
// peer sends is checked here before it changes any state: header reads, the
// fragment offsets and lengths, and the size of a reassembled message.

#include "universal/net_chan.h"

#include "client/client.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/huffman.h"
#include "win32/sys_clock.h"
#include "win32/sys_net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>

// ---- Module state ------------------------------------------------------------

// Loopback: 16 slots per receiving end. A reader more than 16 packets behind
// loses the oldest; one writer and one reader per queue.
constexpr int LOOPBACK_SLOTS = 16;

// One packet in a loopback queue. NET_QueueLoopbackPacket copies the bytes in, so the sender may
// reuse its own buffer as soon as the call returns.
struct LoopbackPacket
{
    uint8_t data[MAX_PACKETLEN];
    int length;
    int sender;   // NetSource of the sending end
};

// send and get are running counts, not slot numbers: a count is masked with LOOPBACK_SLOTS - 1 to
// find its slot, which works because 16 is a power of two. Count 18 uses slot 2. The packets
// waiting are send - get, and equal counts mean an empty queue.
struct LoopbackQueue
{
    LoopbackPacket packets[LOOPBACK_SLOTS];
    // Advanced by the writer after the slot is filled; the reader advances get. Neither side
    // stores to the other's count.
    std::atomic<int> send;
    std::atomic<int> get;
};

// Indexed by the end that receives, so a client's packets wait in loopbacks[NS_SERVER].
static LoopbackQueue loopbacks[NS_COUNT];

static const Dvar *showpackets;
static const Dvar *showdrop;
static const Dvar *packetDebug;
static const Dvar *net_profile;
static const Dvar *net_showprofile;

static int processQport;
// Out-of-band packets belong to no channel, so their samples are kept here, one profile per end.
// The sequenced packets are sampled in the profile inside each NetChannel.
static NetProfileInfo outOfBandProfiles[NS_COUNT];
static CommandRecord netDumpProfileCommand;

static const char *const netSourceLabels[NS_COUNT] = {"client1", "server"};

// Any value other than NS_SERVER reads as the client, so an odd sock never indexes past the
// labels.
static const char *SourceLabel(NetSource sock)
{
    return sock == NS_SERVER ? netSourceLabels[NS_SERVER] : netSourceLabels[NS_CLIENT1];
}

// Reads a bool or an integer dvar as an int. A null pointer counts as 0, so the debug prints and
// profiling stay off until NET_Startup has declared the dvars.
static int DvarInt(const Dvar *dvar)
{
    if (!dvar)
        return 0;
    return dvar->type == DVAR_TYPE_BOOL ? (dvar->current.enabled ? 1 : 0) : dvar->current.integer;
}

// "showpackets" 1 leaves out packets to the loopback address; 2 shows them too.
static bool ShowPacketsTo(const NetAddress *adr)
{
    const int value = DvarInt(showpackets);
    return value >= 2 || (value == 1 && adr->type != NA_LOOPBACK);
}

// Either dvar turns the drop messages on, so someone watching packets with "showpackets" also sees
// why one was refused.
static bool ShowDrops()
{
    return DvarInt(showdrop) != 0 || DvarInt(showpackets) != 0;
}

static bool ProfilingOn()
{
    return DvarInt(net_profile) != 0;
}

// ---- Start-up -------------------------------------------------------------------

static void NET_DumpProfile_f()
{
    if (!ProfilingOn())
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Network profiling is not on. Set net_profile to turn on network profiling\n");
}

// Declares the dvars that the rest of the code reads through the static pointers, and keeps the
// qport for NET_GetQport.
void NET_Startup(int qport)
{
    showpackets = Dvar_DeclareInt("showpackets", 0, 0, 2, 0, "Show packets");
    showdrop = Dvar_DeclareBool("showdrop", false, 0, "Show dropped packets");
    packetDebug = Dvar_DeclareBool("packetDebug", false, 0, "Enable packet debugging information");
    net_profile = Dvar_DeclareInt("net_profile", 0, 0, 2, 0, "Profile network performance");
    net_showprofile = Dvar_DeclareInt("net_showprofile", 0, 0, 3, 0, "Show network profiling display");
    Dvar_DeclareBool("msg_printEntityNums", false, 0, "Print entity numbers");
    Dvar_DeclareBool("msg_dumpEnts", false, 0, "Print snapshot entity info");
    Dvar_DeclareBool("msg_hudelemspew", false, 0, "Debug hudelem fields changing");
    // The qport travels as a 16-bit field in client packets, so the higher bits are cut here:
    // 70000 is kept as 4464. Netchan_Open applies the same mask to its own argument.
    processQport = qport & 0xFFFF;
    Cmd_AddCommand("net_dumpprofile", NET_DumpProfile_f, &netDumpProfileCommand);
}

int NET_GetQport()
{
    return processQport;
}

// ---- Addresses ----------------------------------------------------------------------

const char *NET_FormatAddress(const NetAddress *adr)
{
    // The result lives in one static buffer that the next call overwrites. Copy it if it has to
    // outlast another call, and don't format two addresses for a single print.
    static char text[64];
    if (adr->type == NA_LOOPBACK)
    {
        snprintf(text, sizeof(text), "loopback");
    }
    else if (adr->type == NA_IP)
    {
        // An IP port is stored in network byte order, hence ntohs. A loopback address instead
        // keeps a plain NetSource number in port, and that number is not printed.
        snprintf(text, sizeof(text), "%i.%i.%i.%i:%i", adr->ip[0], adr->ip[1], adr->ip[2], adr->ip[3], ntohs(adr->port));
    }
    else
    {
        snprintf(text, sizeof(text), "%02x%02x%02x%02x.%02x%02x%02x%02x%02x%02x:%i", adr->ipx[0], adr->ipx[1],
                 adr->ipx[2], adr->ipx[3], adr->ipx[4], adr->ipx[5], adr->ipx[6], adr->ipx[7], adr->ipx[8], adr->ipx[9],
                 ntohs(adr->port));
    }
    return text;
}

// The text after ':' names a UDP port: decimal digits only, at most 65535.
// Anything else would quietly become some other port.
static bool ParsePort(const char *text, int *port)
{
    // A colon with nothing after it, as in "host:", is an error and does not fall back to the
    // default port.
    if (!text[0])
        return false;
    int value = 0;
    for (const char *c = text; *c; c++)
    {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        // Testing after each digit also keeps value from overflowing on a long run of digits: it
        // is at most 65535 before the next step, so it can't pass 655359. "70000" is refused at
        // its fifth digit.
        if (value > 0xFFFF)
            return false;
    }
    *port = value;
    return true;
}

// Leaves a cleared NA_BAD address, so no half-filled result survives a failure. NET_TransmitPacket
// drops packets to such an address, and the comparisons never find it equal to another.
static bool ParseFailed(NetAddress *adr)
{
    memset(adr, 0, sizeof(*adr));
    adr->type = NA_BAD;
    return false;
}

// Turns "host" or "host:port" into an address. Without a port PORT_SERVER is used. On failure it
// returns false and adr is NA_BAD.
bool NET_ParseAddress(const char *text, NetAddress *adr)
{
    memset(adr, 0, sizeof(*adr));
    // The match is exact: "localhost" gives the loopback queue, while "localhost:1234" goes on to
    // the ordinary host lookup below.
    if (strcmp(text, "localhost") == 0)
    {
        adr->type = NA_LOOPBACK;
        return true;
    }
    // A longer text is refused rather than cut: the cut could drop its port
    // or change its host.
    if (strlen(text) >= MAX_STRING_CHARS)
        return ParseFailed(adr);
    char base[MAX_STRING_CHARS];
    // The colon is overwritten with a terminator below, so the split is made on a copy and the
    // caller's text stays whole.
    snprintf(base, sizeof(base), "%s", text);
    int port = PORT_SERVER;
    char *colon = strchr(base, ':');
    if (colon)
    {
        *colon = 0;
        if (!ParsePort(colon + 1, &port))
            return ParseFailed(adr);
    }
    SysSockAddress sockAddress;
    if (!Sys_StringToSockaddr(base, &sockAddress))
        return ParseFailed(adr);
    SockadrToNetadr(&sockAddress, adr);
    if (adr->type == NA_IP && adr->ip[0] == 255 && adr->ip[1] == 255 && adr->ip[2] == 255 && adr->ip[3] == 255)
        return ParseFailed(adr);
    // Set after SockadrToNetadr, so that the port from the text, or the default, is the one that
    // stays. It is stored in network byte order.
    adr->port = htons(static_cast<uint16_t>(port));
    return true;
}

// Compares without subtracting, so the sign can't be spoiled by overflow.
static int CompareInts(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Addresses of a kind that names no one peer compare unequal to everything.
constexpr int NET_BAD_TYPE_COMPARE = -1;

// Compares hosts and leaves out the port for IP and IPX. Bots and loopback ends have no host bytes
// to tell them apart, so there the port decides. Zero means the same host; other values give the
// order.
int NET_CompareBaseAdrSigned(const NetAddress *a, const NetAddress *b)
{
    if (a->type != b->type)
        return CompareInts(a->type, b->type);
    switch (a->type)
    {
    case NA_BOT:
    case NA_LOOPBACK:
        return CompareInts(a->port, b->port);
    case NA_IP:
        return memcmp(a->ip, b->ip, sizeof(a->ip));
    case NA_IPX:
        return memcmp(a->ipx, b->ipx, sizeof(a->ipx));
    default:
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_CompareBaseAdrSigned: bad address type\n");
        return NET_BAD_TYPE_COMPARE;
    }
}

// Compares host and port. Ports are compared as stored, in network byte order, so on a
// little-endian machine the sign does not follow the numeric order of the ports. Unlike the base
// comparison, it treats two loopback addresses as equal whatever their ports.
int NET_CompareAdrSigned(const NetAddress *a, const NetAddress *b)
{
    if (a->type != b->type)
        return CompareInts(a->type, b->type);
    switch (a->type)
    {
    case NA_LOOPBACK:
        return 0;
    case NA_IP:
        if (a->port != b->port)
            return CompareInts(a->port, b->port);
        return memcmp(a->ip, b->ip, sizeof(a->ip));
    case NA_IPX:
        if (a->port != b->port)
            return CompareInts(a->port, b->port);
        return memcmp(a->ipx, b->ipx, sizeof(a->ipx));
    default:
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_CompareAdrSigned: bad address type\n");
        return NET_BAD_TYPE_COMPARE;
    }
}

bool NET_HostsEqual(const NetAddress *a, const NetAddress *b)
{
    return NET_CompareBaseAdrSigned(a, b) == 0;
}

bool NET_AddressesEqual(const NetAddress *a, const NetAddress *b)
{
    return NET_CompareAdrSigned(a, b) == 0;
}

bool NET_AddressIsLocal(const NetAddress *adr)
{
    return adr->type == NA_BOT || adr->type == NA_LOOPBACK;
}

// ---- Packets --------------------------------------------------------------------------

bool NET_IsOutOfBand(const void *data, int length)
{
    // Keeps the four marker reads inside the packet; an empty or shorter packet is simply not
    // out-of-band.
    if (length < 4)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

// Puts a packet in the queue of the other end. A full queue is no failure: the write goes ahead
// over the oldest slot, and NET_TakeLoopbackPacket skips what was lost. False means a bad port or
// length.
bool NET_QueueLoopbackPacket(NetSource sock, int length, const void *data, const NetAddress *adr)
{
    int queueIndex;
    if (sock == NS_CLIENT1)
    {
        // A client has one possible peer, so adr is not consulted on this side.
        queueIndex = NS_SERVER;
    }
    else
    {
        // The server addresses the end by the loopback port; only two ends exist.
        if (adr->port != NS_CLIENT1 && adr->port != NS_SERVER)
            return false;
        queueIndex = adr->port;
    }
    if (length < 0 || length > MAX_PACKETLEN)
        return false;
    LoopbackQueue &queue = loopbacks[queueIndex];
    // Relaxed is enough here, as the single writer is the one that changes this count.
    const int send = queue.send.load(std::memory_order_relaxed);
    LoopbackPacket &slot = queue.packets[send & (LOOPBACK_SLOTS - 1)];
    memcpy(slot.data, data, static_cast<size_t>(length));
    slot.length = length;
    slot.sender = sock;
    // Must come after the slot is filled. The release pairs with the acquire load in
    // NET_TakeLoopbackPacket, so a reader that sees the new count also sees the data, length and
    // sender.
    queue.send.fetch_add(1, std::memory_order_release);
    return true;
}

// Moves the oldest waiting packet into msg, with its read state reset to the start. False means
// that nothing was waiting or that the packet did not fit msg.
bool NET_TakeLoopbackPacket(NetSource sock, NetAddress *adr, MsgBuffer *msg)
{
    if (sock < 0 || sock >= NS_COUNT)
        return false;
    LoopbackQueue &queue = loopbacks[sock];
    const int send = queue.send.load(std::memory_order_acquire);
    int get = queue.get.load(std::memory_order_relaxed);
    // The writer has lapped the reader, so the oldest packets are gone. With send at 20 and get at
    // 2, get moves up to 4, the oldest count whose slot has not been reused.
    if (send - get > LOOPBACK_SLOTS)
    {
        get = send - LOOPBACK_SLOTS;
        queue.get.store(get, std::memory_order_relaxed);
    }
    if (get == send)
        return false;
    const LoopbackPacket &slot = queue.packets[get & (LOOPBACK_SLOTS - 1)];
    // Advanced before the size test, so a packet too large for msg is dropped and does not block
    // the ones behind it.
    queue.get.fetch_add(1, std::memory_order_relaxed);
    if (slot.length > msg->maxsize)
        return false;
    memcpy(msg->data, slot.data, static_cast<size_t>(slot.length));
    msg->length = slot.length;
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->overflowed = 0;
    msg->splitData = nullptr;
    msg->splitSize = 0;
    memset(adr, 0, sizeof(*adr));
    adr->type = NA_LOOPBACK;
    // The sender's NetSource goes in as the port, without htons. NET_QueueLoopbackPacket reads it
    // the same way, so a server reply to this address reaches the sender's queue.
    adr->port = static_cast<uint16_t>(slot.sender);
    return true;
}

// The common exit for channel and out-of-band packets: loopback goes to the queues, network
// addresses to the socket. True means the packet was handed over, not that it arrived.
bool NET_TransmitPacket(NetSource sock, int length, const void *data, const NetAddress *adr)
{
    if (length < 0)
        return false;
    // Only out-of-band packets are printed here; the channel functions print their own lines with
    // the sequence number.
    if (NET_IsOutOfBand(data, length) && ShowPacketsTo(adr))
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] send packet %4i\n", SourceLabel(sock), length);
    switch (adr->type)
    {
    case NA_LOOPBACK:
        return NET_QueueLoopbackPacket(sock, length, data, adr);
    case NA_BROADCAST:
    case NA_IP:
    case NA_IPX:
    case NA_BROADCAST_IPX:
        return Sys_SendPacket(length, data, adr);
    default:
        // No socket reaches a local address without one, a failed parse or an
        // unknown kind: the packet is dropped.
        return false;
    }
}

// One out-of-band packet: the marker and the payload.
static uint8_t outOfBandPacket[4 + MAX_OOB_TEXT];

// Joins marker and payload in the shared static buffer. It does not test length itself: callers
// must keep it between 0 and MAX_OOB_TEXT, as both do.
static bool SendOutOfBand(NetSource sock, const NetAddress *adr, const void *payload, int length)
{
    memset(outOfBandPacket, 0xFF, 4);
    memcpy(outOfBandPacket + 4, payload, static_cast<size_t>(length));
    const bool sent = NET_TransmitPacket(sock, length + 4, outOfBandPacket, adr);
    NetProfileInfo *profile = NET_OutOfBandProfile(sock);
    // Brings the profile in line with net_profile before enabled is read; without it a change of
    // the dvar would go unnoticed for out-of-band traffic. The size recorded includes the marker,
    // and a failed send is recorded too.
    NET_ProfileSyncState(profile);
    if (profile->enabled)
        NET_ProfileAddPacket(&profile->send, length + 4, 0);
    return sent;
}

bool NET_SendConnectionlessText(NetSource sock, const NetAddress *adr, const char *text)
{
    if (ShowPacketsTo(adr))
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "OOB Print->%s: %s\n", NET_FormatAddress(adr), text);
    const size_t length = strlen(text);
    // The terminator is counted in the limit but not sent: the longest text accepted is
    // MAX_OOB_TEXT - 1 characters, and the receiver gets no closing zero in the packet.
    if (length + 1 > static_cast<size_t>(MAX_OOB_TEXT))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "OOB Packet is %i bytes - too large to send\n", static_cast<int>(length + 1));
        return false;
    }
    return SendOutOfBand(sock, adr, text, static_cast<int>(length));
}

// Shared by the data and voice senders. Bytes have no terminator to allow for, so a payload of
// exactly MAX_OOB_TEXT is accepted.
static bool SendConnectionlessBytes(NetSource sock, const NetAddress *adr, const void *data, int length)
{
    if (length < 0 || length > MAX_OOB_TEXT)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "OOB Packet is %i bytes - too large to send\n", length);
        return false;
    }
    return SendOutOfBand(sock, adr, data, length);
}

bool NET_SendConnectionlessData(NetSource sock, const NetAddress *adr, const void *data, int length)
{
    if (ShowPacketsTo(adr))
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "OOB Data->%u.%u.%u.%u: %i bytes\n", adr->ip[0], adr->ip[1], adr->ip[2],
                         adr->ip[3], length);
    return SendConnectionlessBytes(sock, adr, data, length);
}

bool NET_SendConnectionlessVoice(NetSource sock, const NetAddress *adr, const void *data, int length)
{
    return SendConnectionlessBytes(sock, adr, data, length);
}

// Copies a command into out, which must have room for MAX_STRING_CHARS bytes. A longer text is cut
// to MAX_STRING_CHARS - 1 characters and always terminated; an empty one gives a warning and an
// empty string.
void NET_PrepareReliableCommand(char *out, const char *text)
{
    const int length = static_cast<int>(strlen(text));
    if (length >= MAX_STRING_CHARS)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "WARNING: Reliable command is too long (%i/%i) and will be truncated: '%s'\n",
                         length, MAX_STRING_CHARS, text);
    else if (length == 0)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "WARNING: Empty reliable command\n");
    int i = 0;
    for (; i < length && i < MAX_STRING_CHARS - 1; i++)
    {
        // Where char is signed, byte 146 would be negative and the test for it would never match,
        // hence the cast.
        const uint8_t c = static_cast<uint8_t>(text[i]);
        // No '%' survives into the command: "100%" becomes "100.".
        out[i] = c == 146 ? '\'' : (c == '%' ? '.' : static_cast<char>(c));
    }
    out[i] = 0;
}

// ---- Profiling ---------------------------------------------------------------------------

NetProfileInfo *NET_OutOfBandProfile(NetSource sock)
{
    return &outOfBandProfiles[sock == NS_SERVER ? NS_SERVER : NS_CLIENT1];
}

// Looks the dvar up by name on each call, for dvars declared elsewhere. It counts as off when the
// dvar system is not up or the name is unknown.
static bool DvarEnabledByName(const char *name)
{
    if (!Dvar_IsInitialized())
        return false;
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
        return false;
    return dvar->type == DVAR_TYPE_BOOL ? dvar->current.enabled : dvar->current.integer != 0;
}

// Carries a change of net_profile into one profile. Each profile keeps its own enabled flag, so
// this has to run before that flag is trusted, and the on/off message appears once per profile.
void NET_ProfileSyncState(NetProfileInfo *profile)
{
    // Reduced to 0 or 1, so going from net_profile 1 to 2 is no change and keeps the samples.
    const int wanted = ProfilingOn() ? 1 : 0;
    if (wanted == profile->enabled)
        return;
    if (wanted)
    {
        // Affects the printed label alone. With a server running and a local client active,
        // net_profile 1 prints "server" and 2 prints "client1".
        const bool serverLabel = DvarEnabledByName("sv_running") &&
                                 !(CL_AnyLocalClientActive() && DvarInt(net_profile) == 2);
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Net Profiling turned on: %s\n", serverLabel ? "server" : "client1");
    }
    else
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Net Profiling turned off\n");
    }
    // Clears both rings so that samples from an earlier run don't mix with new ones. It also wipes
    // enabled, which is why that is set afterwards.
    memset(profile, 0, sizeof(*profile));
    profile->enabled = wanted;
}

// writeIndex names the next slot to fill. After the last slot it wraps to 0, and the oldest sample
// is overwritten.
void NET_ProfileAddPacket(NetProfileRing *ring, int size, int fragment)
{
    int index = ring->writeIndex;
    if (index < 0 || index >= NET_PROFILE_SAMPLES)
        index = 0;
    NetProfileSample &sample = ring->samples[index];
    sample.time = Sys_ElapsedMsec();
    sample.size = size;
    sample.fragment = fragment;
    ring->writeIndex = (index + 1) % NET_PROFILE_SAMPLES;
}

void NET_ProfileReceive(NetChannel *chan, int size, int fragment)
{
    if (!chan->profile.enabled)
        return;
    NET_ProfileAddPacket(&chan->profile.receive, size, fragment);
    // Bit 2 of net_showprofile selects the per-packet print, so the values 2 and 3 show it and 1
    // does not.
    if (DvarInt(net_showprofile) & 2)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] recieve%s: %i\n", SourceLabel(chan->sock), fragment ? " fragment" : "",
                         size);
}

static void ProfileSend(NetChannel *chan, int size, int fragment)
{
    if (!chan->profile.enabled)
        return;
    NET_ProfileAddPacket(&chan->profile.send, size, fragment);
    if (DvarInt(net_showprofile) & 2)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] send%s: %i\n", SourceLabel(chan->sock), fragment ? " fragment" : "", size);
}

// ---- The net channel -----------------------------------------------------------------------

constexpr uint32_t FRAGMENT_BIT = 0x80000000u;

// Resets a channel for a new peer. Both buffers stay the caller's and must outlive the channel's
// use of them. If one is null or too small, long messages are refused in that direction, while
// short ones still pass.
void Netchan_Open(NetChannel *chan, NetSource sock, const NetAddress *adr, int qport, uint8_t *pendingBuffer,
                  int pendingBufferSize, uint8_t *reassemblyBuffer, int reassemblyBufferSize)
{
    memset(chan, 0, sizeof(*chan));
    chan->sock = sock;
    chan->peer = *adr;
    chan->qport = qport & 0xFFFF;
    chan->pendingBuffer = pendingBuffer;
    chan->pendingBufferSize = pendingBufferSize;
    chan->reassemblyBuffer = reassemblyBuffer;
    chan->reassemblyBufferSize = reassemblyBufferSize;
    // Sequences start at 1 and inSequence at 0, so the peer's first packet counts as new. The
    // cleared reassemblySequence of 0 can't match an accepted packet, whose sequence is at least
    // 1.
    chan->outSequence = 1;
    chan->inSequence = 0;
    NET_ProfileSyncState(&chan->profile);
}

// Sends one fragment per call; repeat it until fragmentsPending is 0. Every fragment carries the
// same sequence and its own start offset. The offset advances even when the send fails, so a lost
// fragment is not sent again.
bool Netchan_SendNextFragment(NetChannel *chan)
{
    if (!chan->fragmentsPending)
        return false;
    NET_ProfileSyncState(&chan->profile);
    Huff_BuildTables();

    int fragmentLength = chan->pendingLength - chan->pendingFragmentStart;
    if (fragmentLength > FRAGMENT_SIZE)
        fragmentLength = FRAGMENT_SIZE;

    uint8_t packet[MAX_PACKETLEN];
    MsgBuffer send;
    MSG_InitBuffer(&send, packet, sizeof(packet));
    MSG_PutInt32(&send, static_cast<int>(static_cast<uint32_t>(chan->outSequence) | FRAGMENT_BIT));
    // Only the client writes its qport, and Netchan_AcceptPacket reads it only on the server. The
    // two tests must stay in step or every later field is misread.
    if (chan->sock == NS_CLIENT1)
        MSG_PutInt16(&send, chan->qport);
    MSG_PutInt32(&send, chan->pendingFragmentStart);
    MSG_PutInt16(&send, fragmentLength);
    MSG_PutData(&send, chan->pendingBuffer + chan->pendingFragmentStart, fragmentLength);

    const bool sent = NET_TransmitPacket(chan->sock, send.length, send.data, &chan->peer);
    ProfileSend(chan, send.length, 1);
    if (ShowPacketsTo(&chan->peer))
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] send %4i : s=%i fragment=%i,%i\n", SourceLabel(chan->sock),
                         send.length, chan->outSequence - 1, chan->pendingFragmentStart, fragmentLength);

    // A fragment shorter than FRAGMENT_SIZE ends the message, so a message whose
    // length is a multiple of it ends with an empty fragment.
    chan->pendingFragmentStart += fragmentLength;
    // For a message of exactly two FRAGMENT_SIZE pieces, the second call reaches pendingLength
    // with a full fragment and stays pending. The third call sends length 0 and finishes.
    if (chan->pendingFragmentStart == chan->pendingLength && fragmentLength != FRAGMENT_SIZE)
    {
        // Moves on only after the last fragment, since the receiver joins fragments by their
        // shared sequence.
        chan->outSequence++;
        chan->fragmentsPending = 0;
    }
    return sent;
}

// Sends a short message in one packet, or copies a long one to pendingBuffer and sends its first
// fragment. The rest goes out through Netchan_SendNextFragment, which should finish before the
// next message, as the pending state holds one message at a time.
bool Netchan_Transmit(NetChannel *chan, int length, const void *data)
{
    if (length > MAX_MSGLEN)
        Com_Error(ERR_DROP, "Netchan_Transmit: length = %i", length);
    if (length < 0)
        return false;

    chan->pendingFragmentStart = 0;
    // A message of exactly FRAGMENT_SIZE also goes this way, as a full fragment followed by an
    // empty one.
    if (length >= FRAGMENT_SIZE)
    {
        if (length > chan->pendingBufferSize || !chan->pendingBuffer)
        {
            Com_PrintWarningChannel(CON_CHANNEL_SYSTEM,
                                    "WARNING: Netchan_Transmit: %i byte message does not fit the %i byte send buffer\n",
                                    length, chan->pendingBufferSize);
            return false;
        }
        chan->fragmentsPending = 1;
        chan->pendingLength = length;
        // The copy lets later calls send the remaining fragments after the caller's data has
        // changed or gone.
        memcpy(chan->pendingBuffer, data, static_cast<size_t>(length));
        return Netchan_SendNextFragment(chan);
    }

    NET_ProfileSyncState(&chan->profile);
    Huff_BuildTables();

    uint8_t packet[MAX_PACKETLEN];
    MsgBuffer send;
    MSG_InitBuffer(&send, packet, sizeof(packet));
    MSG_PutInt32(&send, chan->outSequence);
    if (chan->sock == NS_CLIENT1)
        MSG_PutInt16(&send, chan->qport);
    MSG_PutData(&send, data, length);
    // Counted whether or not the send below succeeds, so the peer sees a failed send as a dropped
    // packet.
    chan->outSequence++;

    if (DvarInt(packetDebug))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Adding %i byte payload to packet\n", length);
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Sending %i byte packet\n", send.length);
    }
    const bool sent = NET_TransmitPacket(chan->sock, send.length, send.data, &chan->peer);
    ProfileSend(chan, send.length, 0);
    if (ShowPacketsTo(&chan->peer))
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] send->%u.%u.%u.%u (%4i bytes) : s=%i ack=%i\n",
                         SourceLabel(chan->sock), chan->peer.ip[0], chan->peer.ip[1], chan->peer.ip[2], chan->peer.ip[3],
                         send.length, chan->outSequence - 1, chan->inSequence);
    return sent;
}

// Checks one packet from the peer. True means msg holds a whole message with the read position at
// its payload. False covers old, malformed and refused packets, and also a good fragment that does
// not yet complete its message.
bool Netchan_AcceptPacket(NetChannel *chan, MsgBuffer *msg)
{
    NET_ProfileSyncState(&chan->profile);
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->overflowed = 0;

    // The header: nothing changes before all of it has been read.
    uint32_t sequence = static_cast<uint32_t>(MSG_GetInt32(msg));
    if (chan->sock == NS_SERVER)
        MSG_GetInt16(msg);
    const bool fragmented = (sequence & FRAGMENT_BIT) != 0;
    int fragmentStart = 0;
    int fragmentLength = 0;
    if (fragmented)
    {
        // With the flag removed, 0x80000007 becomes sequence 7, marked as a fragment.
        sequence &= ~FRAGMENT_BIT;
        fragmentStart = MSG_GetInt32(msg);
        fragmentLength = MSG_GetInt16(msg);
    }
    // One test covers all the header reads above: a packet too short for its header ends here,
    // before sequence or reassembly state is touched.
    if (msg->overflowed)
        return false;
    const int seq = static_cast<int>(sequence);

    NET_ProfileReceive(chan, msg->length, fragmented ? 1 : 0);
    const char *label = SourceLabel(chan->sock);
    if (ShowPacketsTo(&chan->peer))
    {
        if (fragmented)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] recv %4i : s=%i fragment=%i,%i\n", label, msg->length, seq,
                             fragmentStart, fragmentLength);
        else
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] recv %4i : s=%i\n", label, msg->length, seq);
    }

    // Drops duplicates and late packets. Fragments pass as long as their message is incomplete,
    // because inSequence moves only when a message is whole.
    if (seq <= chan->inSequence)
    {
        if (ShowDrops())
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] %s: Out of order packet %i at %i\n", label,
                             NET_FormatAddress(&chan->peer), seq, chan->inSequence);
        return false;
    }

    // The number of sequences skipped: with inSequence at 5 and seq 8, it is 2, for 6 and 7. The
    // 64-bit step keeps inSequence + 1 from overflowing at the largest int.
    chan->dropped = static_cast<int>(static_cast<int64_t>(seq) - (static_cast<int64_t>(chan->inSequence) + 1));
    if (chan->dropped > 0 && ShowDrops())
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "[%s] %s: Dropped %i packets at %i\n", label, NET_FormatAddress(&chan->peer),
                         chan->dropped, seq);

    if (!fragmented)
    {
        chan->inSequence = seq;
        return true;
    }

    // A fragment of a newer message abandons whatever was collected of the previous one.
    if (seq != chan->reassemblySequence)
    {
        chan->reassemblySequence = seq;
        chan->fragmentLength = 0;
    }
    // Fragments must arrive in order without gaps: each has to start where the collected bytes
    // end. A repeated fragment is ignored, and once one is lost the later ones of that message no
    // longer match.
    if (fragmentStart != chan->fragmentLength)
    {
        if (ShowDrops())
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s:Dropped a message fragment\n", NET_FormatAddress(&chan->peer));
        return false;
    }
    // Negative lengths go first, since the cast to size_t would make them huge. The other tests
    // keep the copy inside the received packet and inside the free part of the reassembly buffer.
    if (fragmentLength < 0 || fragmentLength > msg->length - msg->readPos ||
        fragmentLength > chan->reassemblyBufferSize - chan->fragmentLength || !chan->reassemblyBuffer)
    {
        if (ShowDrops())
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s:illegal fragment length\n", NET_FormatAddress(&chan->peer));
        return false;
    }
    memcpy(chan->reassemblyBuffer + chan->fragmentLength, msg->data + msg->readPos, static_cast<size_t>(fragmentLength));
    chan->fragmentLength += fragmentLength;
    // A full fragment means more is to come, so the caller gets false for now.
    if (fragmentLength == FRAGMENT_SIZE)
        return false;

    // The whole message: the sequence and the joined bytes must fit the buffer.
    if (chan->fragmentLength > msg->maxsize - 4)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s:fragmentLength %i > msg->maxsize\n", NET_FormatAddress(&chan->peer),
                         chan->fragmentLength);
        return false;
    }
    // Rebuilds msg as an unfragmented packet: the sequence without its flag, low byte first, then
    // the joined payload. Sequence 258 is written as 2, 1, 0, 0. The qport is not put back.
    const uint32_t header = sequence;
    msg->data[0] = static_cast<uint8_t>(header);
    msg->data[1] = static_cast<uint8_t>(header >> 8);
    msg->data[2] = static_cast<uint8_t>(header >> 16);
    msg->data[3] = static_cast<uint8_t>(header >> 24);
    memcpy(msg->data + 4, chan->reassemblyBuffer, static_cast<size_t>(chan->fragmentLength));
    msg->length = chan->fragmentLength + 4;
    msg->splitData = nullptr;
    msg->splitSize = 0;
    chan->fragmentLength = 0;
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->overflowed = 0;
    // Steps past the sequence just written, so the caller finds the read position at the payload,
    // as with an unfragmented packet.
    MSG_GetInt32(msg);
    chan->inSequence = seq;
    return true;
}
