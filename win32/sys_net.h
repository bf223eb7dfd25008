// Sockets: one non-blocking UDP socket (and the IPX socket, which Linux cannot
// open), the optional SOCKS5 relay for UDP, the conversions between NetAddress
// and socket addresses, this machine's IPv4 addresses and the local-address
// tests. All socket calls run on the main thread.
#pragma once

#include "universal/com_shared.h"

struct NetAddress;
struct MsgBuffer;

// A socket address of either family the engine names. IPv4 addresses keep the
// address and port in network byte order as the system's sockaddr_in does; IPX
// keeps network, node and socket number (the socket in network byte order).
enum SysSockFamily
{
    SYS_SOCK_NONE = 0,  // a cleared address
    SYS_SOCK_IPV4 = 1,
    SYS_SOCK_IPX = 2,
};

struct SysSockAddress
{
    SysSockFamily family;
    uint8_t ip[4];        // IPv4 address
    uint16_t port;        // network byte order (the IPX socket number for IPX)
    uint8_t ipxNet[4];    // IPX network number
    uint8_t ipxNode[6];   // IPX node number
};

// Buffer sizes asked of the kernel for the UDP socket: a server receives a burst
// from up to 64 clients between two frames; sends go out one datagram at a time.
constexpr int NET_UDP_RECV_BUFFER = 262144;
constexpr int NET_UDP_SEND_BUFFER = 65536;
// Ports tried after "net_port" when it is taken (net_port .. net_port + 9).
constexpr int NET_PORT_TRIES = 10;
// Local IPv4 addresses kept for the subnet test.
constexpr int NET_MAX_LOCAL_ADDRESSES = 16;
// The header before every datagram exchanged with a SOCKS5 relay.
constexpr int SOCKS_RELAY_HEADER_SIZE = 10;

// Opening and closing. NET_Config declares the socket dvars, then switches
// networking on or off (re-opening on when a socket dvar changed). Networking
// is off at start. NET_RegisterSocketDvars declares the dvars only.
void NET_Config(bool enable);
void NET_RegisterSocketDvars();
// "net_restart": close and re-open with the current dvars when networking is on.
void NET_Restart();
bool NET_IsNetworkingEnabled();
// True while datagrams go through a SOCKS5 relay.
bool NET_SocksRelayActive();
// The UDP socket's bound port in host order, or -1 when it is not open.
int NET_BoundPort();

// One waiting datagram into msg (data, maxsize): true with from, msg->length
// and msg->readPos set; false when nothing usable waits. Never blocks.
bool NET_GetPacket(NetAddress *from, MsgBuffer *msg);

// Sends one datagram to an address of type NA_BROADCAST, NA_IP, NA_IPX or
// NA_BROADCAST_IPX (any other type is a fatal error). True when sent or
// silently dropped (socket not open, would block); false after a reported error.
bool Sys_SendPacket(int length, const void *data, const NetAddress *to);

// Text to socket address: a 21-character IPX form ("nnnnnnnn.nnnnnnnnnnnn", hex),
// dotted IPv4 text, or a host name resolved to its first IPv4 address. Port 0.
// False when the text is neither valid nor resolves; a text that cannot be a
// host name (an IPv6 literal, blanks, control bytes...) is refused without a
// lookup.
bool Sys_StringToSockaddr(const char *text, SysSockAddress *out);
void SockadrToNetadr(const SysSockAddress *s, NetAddress *a);
void NetadrToSockadr(const NetAddress *a, SysSockAddress *s);
// SockadrToNetadr returning the address.
NetAddress Sys_SockaddrToNetAddress(const SysSockAddress *s);

// Local-address tests. Private: loopback types, IPX, and IPv4 10/8, 127/8,
// 169.254/16, 172.16/12, 192.168/16. On the local subnet: private, or the first
// three bytes equal to those of one of this machine's addresses.
bool NET_IsPrivateAddress(const NetAddress *a);
bool NET_IsOnLocalSubnet(const NetAddress *a);
void NET_ShowLocalAddresses();

// Text of the last socket error (strerror of errno).
const char *NET_ErrorString();

// Test hook: stands in for the system's name lookup (tests never query the
// network). The hook gives the first IPv4 address of a name, or false; null
// restores the system's lookup. Only texts that can be host names reach it.
typedef bool (*NetResolveHook)(const char *name, uint8_t ip[4]);
void NET_SetResolverForTests(NetResolveHook hook);

// Test hook: the IPv4 address that NA_BROADCAST sends to (network byte order
// bytes); tests point it at 127.0.0.1. Default 255.255.255.255.
void NET_SetBroadcastAddressForTests(const uint8_t ip[4]);
