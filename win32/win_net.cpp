// Sockets over BSD UDP: the one non-blocking game socket, the SOCKS5 relay
// client, address conversions and the local-address tests. IPX cannot exist on
// Linux: its socket never opens, its addresses still parse and convert, and
// sends to them are dropped as to any socket that is not open.
#include "win32/sys_net.h"

#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/msg.h"
#include "universal/net_chan.h"
#include "win32/sys_clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Limits

// Timeout of each step of the SOCKS set-up (connect, each reply): the set-up
// blocks the main thread, so a dead proxy must not hang start-up.
static constexpr int SOCKS_TIMEOUT_MSEC = 5000;
// RFC 1929 carries each of user name and password behind a one-byte length.
static constexpr int SOCKS_MAX_CREDENTIAL = 255;
// Largest datagram the relay path wraps: the UDP payload limit of IPv4.
static constexpr int NET_MAX_DATAGRAM = 65507;
// Datagrams dropped (oversize, bad relay header) within one NET_GetPacket call
// before it gives up for this frame: a flood of bad datagrams must neither
// stall the good ones behind it nor hold the frame forever.
static constexpr int NET_MAX_DROPS_PER_CALL = 256;
// Per-address rate limit of the per-packet prints: one print per address and
// interval; the table is direct-mapped by address, so a flood from many
// addresses costs no more than a table's worth of prints per interval.
static constexpr int NET_PRINT_LIMIT_SLOTS = 64;
static constexpr int NET_PRINT_LIMIT_MSEC = 1000;

// ---------------------------------------------------------------------------
// State

// Descriptors are -1 when not open (0 is a valid descriptor: stdin).
static int s_ipSocket = -1;
static int s_ipxSocket = -1;
static int s_socksSocket = -1;
static bool s_networkingEnabled;
static int s_lastError;

static bool s_usingSocks;
static sockaddr_in s_socksRelayAddr;
static uint8_t s_socksSendBuffer[SOCKS_RELAY_HEADER_SIZE + NET_MAX_DATAGRAM];

static uint8_t s_localIP[NET_MAX_LOCAL_ADDRESSES][4];
static int s_numLocalIP;

static uint8_t s_broadcastIP[4] = {255, 255, 255, 255};

struct PrintLimitSlot
{
    uint32_t ip;
    uint16_t port;
    bool used;
    int lastTime;
};
static PrintLimitSlot s_printLimit[NET_PRINT_LIMIT_SLOTS];

static Dvar *net_noudp;
static Dvar *net_noipx;
static Dvar *net_socksEnabled;
static Dvar *net_socksServer;
static Dvar *net_socksPort;
static Dvar *net_socksUsername;
static Dvar *net_socksPassword;
static Dvar *net_ip;
static Dvar *net_port;

// ---------------------------------------------------------------------------
// Errors and rate limits

static const char *ErrorText(int err)
{
    return strerror(err);
}

const char *NET_ErrorString()
{
    return ErrorText(s_lastError ? s_lastError : errno);
}

// True when a per-packet print about this address may go out now.
static bool PrintAllowed(uint32_t ip, uint16_t port)
{
    uint32_t hash = (ip * 2654435761u) ^ (static_cast<uint32_t>(port) * 40503u);
    PrintLimitSlot *slot = &s_printLimit[(hash >> 16) % NET_PRINT_LIMIT_SLOTS];
    int now = Sys_ElapsedMsec();
    if (slot->used && slot->ip == ip && slot->port == port && Sys_MsecDiff(now, slot->lastTime) < NET_PRINT_LIMIT_MSEC)
        return false;
    slot->used = true;
    slot->ip = ip;
    slot->port = port;
    slot->lastTime = now;
    return true;
}

static uint32_t AddressKey(const uint8_t ip[4])
{
    uint32_t key;
    memcpy(&key, ip, 4);
    return key;
}

// ---------------------------------------------------------------------------
// Address conversion

static void SysToSockaddrIn(const SysSockAddress *s, sockaddr_in *out)
{
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    memcpy(&out->sin_addr.s_addr, s->ip, 4);
    out->sin_port = s->port;
}

static void SockaddrInToSys(const sockaddr_in *in, SysSockAddress *out)
{
    *out = {};
    out->family = SYS_SOCK_IPV4;
    memcpy(out->ip, &in->sin_addr.s_addr, 4);
    out->port = in->sin_port;
}

void NetadrToSockadr(const NetAddress *a, SysSockAddress *s)
{
    *s = {};
    switch (a->type)
    {
    case NA_BROADCAST:
        s->family = SYS_SOCK_IPV4;
        memcpy(s->ip, s_broadcastIP, 4);
        s->port = a->port;
        break;
    case NA_IP:
        s->family = SYS_SOCK_IPV4;
        memcpy(s->ip, a->ip, 4);
        s->port = a->port;
        break;
    case NA_IPX:
        s->family = SYS_SOCK_IPX;
        memcpy(s->ipxNet, a->ipx, 4);
        memcpy(s->ipxNode, a->ipx + 4, 6);
        s->port = a->port;
        break;
    case NA_BROADCAST_IPX:
        s->family = SYS_SOCK_IPX;
        memset(s->ipxNode, 0xFF, 6);
        s->port = a->port;
        break;
    default:
        break;
    }
}

void SockadrToNetadr(const SysSockAddress *s, NetAddress *a)
{
    *a = {};
    if (s->family == SYS_SOCK_IPV4)
    {
        a->type = NA_IP;
        memcpy(a->ip, s->ip, 4);
        a->port = s->port;
    }
    else if (s->family == SYS_SOCK_IPX)
    {
        a->type = NA_IPX;
        memcpy(a->ipx, s->ipxNet, 4);
        memcpy(a->ipx + 4, s->ipxNode, 6);
        a->port = s->port;
    }
}

NetAddress Sys_SockaddrToNetAddress(const SysSockAddress *s)
{
    NetAddress a;
    SockadrToNetadr(s, &a);
    return a;
}

static int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits per byte; false on anything else.
static bool ParseHexBytes(const char *text, uint8_t *out, int count)
{
    for (int i = 0; i < count; i++)
    {
        int hi = HexDigitValue(text[2 * i]);
        int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

static NetResolveHook s_resolveHook;

void NET_SetResolverForTests(NetResolveHook hook)
{
    s_resolveHook = hook;
}

// True when the text can be a host name: labels of letters, digits, '-' and
// '_' (at most 63 each) joined by single dots, 253 characters at most, one
// final dot allowed. Anything else (an IPv6 literal, brackets, blanks, control
// bytes, an empty label) names no IPv4 host under any resolver; refusing it
// here keeps such a text from becoming a query on the network, which would
// also hold the main thread until the lookup gives up.
static bool IsHostName(const char *text)
{
    constexpr int MAX_HOST_NAME = 253;
    constexpr int MAX_LABEL = 63;
    int length = 0;
    int label = 0;
    for (const char *c = text; *c; c++, length++)
    {
        if (length >= MAX_HOST_NAME)
            return false;
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch == '.')
        {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                             ch == '-' || ch == '_';
        if (!allowed || ++label > MAX_LABEL)
            return false;
    }
    return length > 0;
}

// First IPv4 address of a host name; false when the name does not resolve.
static bool ResolveIPv4(const char *name, sockaddr_in *out, int *gaiError)
{
    if (gaiError)
        *gaiError = 0;
    if (!IsHostName(name))
    {
        if (gaiError)
            *gaiError = EAI_NONAME;
        return false;
    }
    if (s_resolveHook)
    {
        uint8_t ip[4];
        if (!s_resolveHook(name, ip))
        {
            if (gaiError)
                *gaiError = EAI_NONAME;
            return false;
        }
        memset(out, 0, sizeof(*out));
        out->sin_family = AF_INET;
        memcpy(&out->sin_addr.s_addr, ip, 4);
        return true;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *result = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &result);
    if (gaiError)
        *gaiError = rc;
    if (rc != 0 || !result)
        return false;
    bool found = false;
    for (addrinfo *ai = result; ai; ai = ai->ai_next)
    {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in))
        {
            memcpy(out, ai->ai_addr, sizeof(sockaddr_in));
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

bool Sys_StringToSockaddr(const char *text, SysSockAddress *out)
{
    *out = {};
    if (!text || !text[0])
        return false;

    // "nnnnnnnn.nnnnnnnnnnnn": IPX network and node in hexadecimal, socket 0.
    if (strlen(text) == 21 && text[8] == '.')
    {
        uint8_t net[4];
        uint8_t node[6];
        if (!ParseHexBytes(text, net, 4) || !ParseHexBytes(text + 9, node, 6))
            return false;
        out->family = SYS_SOCK_IPX;
        memcpy(out->ipxNet, net, 4);
        memcpy(out->ipxNode, node, 6);
        return true;
    }

    if (text[0] >= '0' && text[0] <= '9')
    {
        // Dotted text only: a malformed one is a failure, never some
        // address a lenient parser would make of it (such as the broadcast).
        in_addr addr;
        if (inet_pton(AF_INET, text, &addr) != 1)
            return false;
        out->family = SYS_SOCK_IPV4;
        memcpy(out->ip, &addr.s_addr, 4);
        return true;
    }

    sockaddr_in resolved;
    if (!ResolveIPv4(text, &resolved, nullptr))
        return false;
    out->family = SYS_SOCK_IPV4;
    memcpy(out->ip, &resolved.sin_addr.s_addr, 4);
    return true;
}

void NET_SetBroadcastAddressForTests(const uint8_t ip[4])
{
    memcpy(s_broadcastIP, ip, 4);
}

// ---------------------------------------------------------------------------
// Local addresses

bool NET_IsPrivateAddress(const NetAddress *a)
{
    switch (a->type)
    {
    case NA_BOT:
    case NA_LOOPBACK:
    case NA_IPX:
    case NA_BROADCAST_IPX:
        return true;
    case NA_IP:
        break;
    default:
        return false;
    }
    const uint8_t *ip = a->ip;
    if (ip[0] == 10 || ip[0] == 127)
        return true;
    if (ip[0] == 169 && ip[1] == 254)
        return true;
    if (ip[0] == 172 && (ip[1] & 0xF0) == 16)
        return true;
    if (ip[0] == 192 && ip[1] == 168)
        return true;
    return false;
}

bool NET_IsOnLocalSubnet(const NetAddress *a)
{
    if (NET_IsPrivateAddress(a))
        return true;
    if (a->type != NA_IP)
        return false;
    for (int i = 0; i < s_numLocalIP; i++)
    {
        if (memcmp(s_localIP[i], a->ip, 3) == 0)
            return true;
    }
    return false;
}

void NET_ShowLocalAddresses()
{
    for (int i = 0; i < s_numLocalIP; i++)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "IP: %i.%i.%i.%i\n", s_localIP[i][0], s_localIP[i][1], s_localIP[i][2],
                         s_localIP[i][3]);
}

// This machine's IPv4 addresses from its interfaces. The host name's own
// lookup often gives only 127.0.1.1 here, which would leave the subnet test
// without the real networks.
static void NET_GetLocalAddress()
{
    char hostname[256];
    if (gethostname(hostname, sizeof(hostname)) != 0)
    {
        s_lastError = errno;
        return;
    }
    hostname[sizeof(hostname) - 1] = 0;
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Hostname: %s\n", hostname);

    s_numLocalIP = 0;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        s_lastError = errno;
        return;
    }
    for (ifaddrs *ifa = list; ifa && s_numLocalIP < NET_MAX_LOCAL_ADDRESSES; ifa = ifa->ifa_next)
    {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !(ifa->ifa_flags & IFF_UP))
            continue;
        const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr);
        memcpy(s_localIP[s_numLocalIP], &sin->sin_addr.s_addr, 4);
        s_numLocalIP++;
    }
    freeifaddrs(list);
    NET_ShowLocalAddresses();
}

// ---------------------------------------------------------------------------
// Opening the sockets

static void CloseSocket(int *fd)
{
    if (*fd >= 0)
    {
        close(*fd);
        *fd = -1;
    }
}

// Opens the game's UDP socket on an interface (null, empty or "localhost":
// any) and port (-1: any). Returns the descriptor or -1.
static int UDP_OpenSocket(const char *netInterface, int port)
{
    if (netInterface && netInterface[0])
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Opening IP socket: %s:%i\n", netInterface, port);
    else
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Opening IP socket: localhost:%i\n", port);

    // Close-on-exec: a process started at quit must not keep the port bound.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
    {
        s_lastError = errno;
        if (errno != EAFNOSUPPORT)
            Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: UDP_OpenSocket: socket: %s\n", NET_ErrorString());
        return -1;
    }

    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        s_lastError = errno;
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: UDP_OpenSocket: ioctl FIONBIO: %s\n", NET_ErrorString());
        close(fd);
        return -1;
    }

    // No SO_REUSEADDR: a port another program holds must fail to bind, so that
    // the fallback moves on to the next port.
    int on = 1;
    int recvSize = NET_UDP_RECV_BUFFER;
    int sendSize = NET_UDP_SEND_BUFFER;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvSize, sizeof(recvSize)) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof(sendSize)) < 0)
    {
        s_lastError = errno;
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: UDP_OpenSocket: setsockopt SO_BROADCAST: %s\n",
                                NET_ErrorString());
        close(fd);
        return -1;
    }

    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (netInterface && netInterface[0] && strcasecmp(netInterface, "localhost") != 0)
    {
        // An interface that does not parse must not quietly become "all
        // interfaces": the server would be reachable where it was not meant to be.
        SysSockAddress chosen;
        if (!Sys_StringToSockaddr(netInterface, &chosen) || chosen.family != SYS_SOCK_IPV4)
        {
            Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: UDP_OpenSocket: bind: %s\n",
                                    "the address does not resolve to IPv4");
            close(fd);
            return -1;
        }
        memcpy(&address.sin_addr.s_addr, chosen.ip, 4);
    }
    address.sin_port = port == -1 ? 0 : htons(static_cast<uint16_t>(port));

    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0)
    {
        s_lastError = errno;
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: UDP_OpenSocket: bind: %s\n", NET_ErrorString());
        close(fd);
        return -1;
    }
    return fd;
}

int NET_BoundPort()
{
    if (s_ipSocket < 0)
        return -1;
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    if (getsockname(s_ipSocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

// -- SOCKS5 ------------------------------------------------------------------
//
// Control exchange with the proxy (RFC 1928, RFC 1929), all on one TCP
// connection that stays open while the relay is used:
//   greeting  -> 05 01 00            (no credentials)   or 05 02 00 02
//   reply     <- 05 mm               mm: 00 none, 02 user/password, else denied
//   auth      -> 01 ul user pl pass  (ul, pl <= 255)
//   reply     <- 01 ss               ss: 00 success
//   associate -> 05 03 00 01 00 00 00 00 pp pp   (our UDP port, network order)
//   reply     <- 05 rr 00 at addr port           rr: 00 granted; at 01 IPv4:
//                                                addr 4 bytes, port 2 bytes
// Every datagram to and from the relay carries SocksRelayHeader (stored format):
//   offset 0  2 bytes  reserved, 0
//   offset 2  1 byte   fragment number, 0 (fragments are not used)
//   offset 3  1 byte   address type, 1 (IPv4)
//   offset 4  4 bytes  IPv4 address of the peer
//   offset 8  2 bytes  port of the peer, network order

// Waits for the descriptor to become ready for the events within the time
// left before the deadline; false on timeout (errno ETIMEDOUT) or error.
static bool WaitReady(int fd, short events, int deadline)
{
    for (;;)
    {
        int left = Sys_MsecDiff(deadline, Sys_ElapsedMsec());
        if (left <= 0)
        {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd pfd = {fd, events, 0};
        int rc = poll(&pfd, 1, left);
        if (rc > 0)
            return true;
        if (rc == 0)
        {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

static bool SocksSend(int fd, const uint8_t *data, int length)
{
    int deadline = Sys_MsecAfter(Sys_ElapsedMsec(), SOCKS_TIMEOUT_MSEC);
    int sent = 0;
    while (sent < length)
    {
        ssize_t n = send(fd, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(fd, POLLOUT, deadline))
            continue;
        s_lastError = errno;
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: send: %s\n", NET_ErrorString());
        return false;
    }
    return true;
}

// Reads exactly length bytes within the timeout.
static bool SocksReceive(int fd, uint8_t *data, int length)
{
    int deadline = Sys_MsecAfter(Sys_ElapsedMsec(), SOCKS_TIMEOUT_MSEC);
    int got = 0;
    while (got < length)
    {
        if (!WaitReady(fd, POLLIN, deadline))
        {
            s_lastError = errno;
            Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: recv: %s\n", NET_ErrorString());
            return false;
        }
        ssize_t n = recv(fd, data + got, static_cast<size_t>(length - got), 0);
        if (n > 0)
        {
            got += static_cast<int>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        s_lastError = n == 0 ? ECONNRESET : errno;
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: recv: %s\n", NET_ErrorString());
        return false;
    }
    return true;
}

// Connects the TCP control socket within the timeout; false after a print.
static bool SocksConnect(int fd, const sockaddr_in *server)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        s_lastError = errno;
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: connect: %s\n", NET_ErrorString());
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(server), sizeof(*server)) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
    {
        s_lastError = errno;
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: connect: %s\n", NET_ErrorString());
        return false;
    }
    int deadline = Sys_MsecAfter(Sys_ElapsedMsec(), SOCKS_TIMEOUT_MSEC);
    int soError = 0;
    socklen_t length = sizeof(soError);
    if (!WaitReady(fd, POLLOUT, deadline))
        soError = errno;
    else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        soError = errno;
    if (soError != 0)
    {
        s_lastError = soError;
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: connect: %s\n", NET_ErrorString());
        return false;
    }
    return true;
}

// The exchange after connecting; true when the relay may be used.
static bool SocksNegotiate(int fd, const sockaddr_in *server, int port)
{
    const char *user = net_socksUsername->current.string ? net_socksUsername->current.string : "";
    const char *password = net_socksPassword->current.string ? net_socksPassword->current.string : "";
    int userLength = static_cast<int>(strlen(user));
    int passwordLength = static_cast<int>(strlen(password));
    bool wantAuth = userLength > 0 || passwordLength > 0;

    uint8_t buffer[3 + 2 * SOCKS_MAX_CREDENTIAL];
    int length;
    if (wantAuth)
    {
        buffer[0] = 5;
        buffer[1] = 2;
        buffer[2] = 0;
        buffer[3] = 2;
        length = 4;
    }
    else
    {
        buffer[0] = 5;
        buffer[1] = 1;
        buffer[2] = 0;
        length = 3;
    }
    if (!SocksSend(fd, buffer, length))
        return false;

    if (!SocksReceive(fd, buffer, 2))
        return false;
    if (buffer[0] != 5)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: bad response\n");
        return false;
    }
    // Only the methods offered may be chosen.
    if (buffer[1] == 2 && wantAuth)
    {
        int n = 0;
        buffer[n++] = 1;
        buffer[n++] = static_cast<uint8_t>(userLength);
        memcpy(buffer + n, user, static_cast<size_t>(userLength));
        n += userLength;
        buffer[n++] = static_cast<uint8_t>(passwordLength);
        memcpy(buffer + n, password, static_cast<size_t>(passwordLength));
        n += passwordLength;
        bool sent = SocksSend(fd, buffer, n);
        // The request held the password: do not leave it in memory.
        memset(buffer, 0, sizeof(buffer));
        if (!sent)
            return false;
        if (!SocksReceive(fd, buffer, 2))
            return false;
        if (buffer[0] != 1)
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: bad response\n");
            return false;
        }
        if (buffer[1] != 0)
        {
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: authentication failed\n");
            return false;
        }
    }
    else if (buffer[1] != 0)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: request denied\n");
        return false;
    }

    // UDP association for our port.
    buffer[0] = 5;
    buffer[1] = 3;
    buffer[2] = 0;
    buffer[3] = 1;
    buffer[4] = buffer[5] = buffer[6] = buffer[7] = 0;
    uint16_t netPort = htons(static_cast<uint16_t>(port));
    memcpy(buffer + 8, &netPort, 2);
    if (!SocksSend(fd, buffer, 10))
        return false;

    // The version and reply code come first: a proxy may send only those two
    // bytes when it refuses, so the rest is read only after a grant.
    if (!SocksReceive(fd, buffer, 2))
        return false;
    if (buffer[0] != 5)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: bad response\n");
        return false;
    }
    if (buffer[1] != 0)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: request denied: %i\n", buffer[1]);
        return false;
    }
    if (!SocksReceive(fd, buffer + 2, 2))
        return false;
    if (buffer[3] != 1)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "NET_OpenSocks: relay address is not IPV4: %i\n", buffer[3]);
        return false;
    }
    if (!SocksReceive(fd, buffer + 4, 6))
        return false;

    memset(&s_socksRelayAddr, 0, sizeof(s_socksRelayAddr));
    s_socksRelayAddr.sin_family = AF_INET;
    memcpy(&s_socksRelayAddr.sin_addr.s_addr, buffer + 4, 4);
    memcpy(&s_socksRelayAddr.sin_port, buffer + 8, 2);
    // A proxy may answer "the address you reached me on" with 0.0.0.0.
    if (s_socksRelayAddr.sin_addr.s_addr == htonl(INADDR_ANY))
        s_socksRelayAddr.sin_addr = server->sin_addr;
    return true;
}

static void NET_OpenSocks(int port)
{
    s_usingSocks = false;
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Opening connection to SOCKS server.\n");

    // Credentials longer than the protocol's one-byte lengths cannot be sent.
    const char *user = net_socksUsername->current.string ? net_socksUsername->current.string : "";
    const char *password = net_socksPassword->current.string ? net_socksPassword->current.string : "";
    if (strlen(user) > SOCKS_MAX_CREDENTIAL || strlen(password) > SOCKS_MAX_CREDENTIAL)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM,
                                "WARNING: NET_OpenSocks: user name and password must each be at most %i characters\n",
                                SOCKS_MAX_CREDENTIAL);
        return;
    }

    s_socksSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s_socksSocket < 0)
    {
        s_lastError = errno;
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: NET_OpenSocks: socket: %s\n", NET_ErrorString());
        return;
    }

    sockaddr_in server = {};
    int gaiError = 0;
    const char *serverName = net_socksServer->current.string ? net_socksServer->current.string : "";
    if (!ResolveIPv4(serverName, &server, &gaiError))
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: NET_OpenSocks: gethostbyname: %s\n",
                                gaiError ? gai_strerror(gaiError) : "address type was not AF_INET");
        CloseSocket(&s_socksSocket);
        return;
    }
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(net_socksPort->current.integer));

    if (!SocksConnect(s_socksSocket, &server) || !SocksNegotiate(s_socksSocket, &server, port))
    {
        // Packets go directly; a half-open control connection is of no use.
        CloseSocket(&s_socksSocket);
        return;
    }
    s_usingSocks = true;
}

bool NET_SocksRelayActive()
{
    return s_usingSocks;
}

static void NET_OpenIP()
{
    net_ip = Dvar_DeclareString("net_ip", "localhost", DVAR_LATCHED, "Network IP Address");
    net_port = Dvar_DeclareInt("net_port", PORT_SERVER, 0, 65535, DVAR_LATCHED, "Network port");

    int basePort = net_port->current.integer;
    for (int i = 0; i < NET_PORT_TRIES && basePort + i <= 65535; i++)
    {
        s_ipSocket = UDP_OpenSocket(net_ip->current.string, basePort + i);
        if (s_ipSocket >= 0)
            break;
    }
    if (s_ipSocket < 0)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: Couldn't allocate IP port\n");
        return;
    }

    int port = NET_BoundPort();
    if (port != net_port->current.integer)
        Dvar_AssignInt(net_port, port);
    net_port->modified = 0;
    net_ip->modified = 0;

    if (net_socksEnabled->current.enabled)
        NET_OpenSocks(port);

    NET_GetLocalAddress();
}

// IPX sockets cannot be created on Linux (the address family is gone from the
// kernel): this is the silent "family not supported" outcome.
static void NET_OpenIPX()
{
    Dvar_DeclareInt("net_port", PORT_SERVER, 0, 65535, DVAR_LATCHED, "Network Port");
    s_ipxSocket = -1;
}

// ---------------------------------------------------------------------------
// Configuration

// Declares the socket dvars; true when any of them (or "net_ip" / "net_port",
// so that "net_restart" applies a new address or port) changed since last seen.
static bool NET_DeclareDvars()
{
    net_noudp = Dvar_DeclareBool("net_noudp", false, DVAR_ARCHIVE | DVAR_LATCHED, "Disable UDP");
    net_noipx = Dvar_DeclareBool("net_noipx", false, DVAR_ARCHIVE | DVAR_LATCHED, "Disable IPX");
    net_socksEnabled = Dvar_DeclareBool("net_socksEnabled", false, DVAR_ARCHIVE | DVAR_LATCHED, "Enable network sockets");
    net_socksServer = Dvar_DeclareString("net_socksServer", "", DVAR_ARCHIVE | DVAR_LATCHED, "Network socket server");
    net_socksPort = Dvar_DeclareInt("net_socksPort", 1080, 0, 65535, DVAR_ARCHIVE | DVAR_LATCHED, "Network socket port");
    net_socksUsername =
        Dvar_DeclareString("net_socksUsername", "", DVAR_ARCHIVE | DVAR_LATCHED, "Network socket username");
    // Not archived, and masked wherever dvars are listed or logged.
    net_socksPassword =
        Dvar_DeclareString("net_socksPassword", "", DVAR_LATCHED | DVAR_SECRET, "Network socket password");
    net_ip = Dvar_DeclareString("net_ip", "localhost", DVAR_LATCHED, "Network IP Address");
    net_port = Dvar_DeclareInt("net_port", PORT_SERVER, 0, 65535, DVAR_LATCHED, "Network port");

    Dvar *const all[] = {net_noudp, net_noipx, net_socksEnabled, net_socksServer, net_socksPort,
                         net_socksUsername, net_socksPassword, net_ip, net_port};
    bool modified = false;
    for (Dvar *dvar : all)
    {
        if (dvar->modified)
            modified = true;
        dvar->modified = 0;
    }
    return modified;
}

void NET_RegisterSocketDvars()
{
    NET_DeclareDvars();
}

static void NET_CloseSockets()
{
    CloseSocket(&s_ipSocket);
    CloseSocket(&s_socksSocket);
    CloseSocket(&s_ipxSocket);
    s_usingSocks = false;
}

static void NET_OpenSockets()
{
    if (!net_noudp->current.enabled)
        NET_OpenIP();
    if (!net_noipx->current.enabled)
        NET_OpenIPX();
}

void NET_Config(bool enable)
{
    bool modified = NET_DeclareDvars();
    if (net_noudp->current.enabled && net_noipx->current.enabled)
        enable = false;

    if (enable == s_networkingEnabled)
    {
        if (enable && modified)
        {
            NET_CloseSockets();
            NET_OpenSockets();
        }
        return;
    }

    s_networkingEnabled = enable;
    if (enable)
        NET_OpenSockets();
    else
        NET_CloseSockets();
}

void NET_Restart()
{
    NET_Config(s_networkingEnabled);
}

bool NET_IsNetworkingEnabled()
{
    return s_networkingEnabled;
}

// ---------------------------------------------------------------------------
// Packets

// Outcome of one receive on a socket.
enum ReceiveResult
{
    RECEIVE_NOTHING,  // nothing waits, or an error: go to the next socket
    RECEIVE_DROPPED,  // a datagram was read and refused: try again
    RECEIVE_PACKET,   // from and msg are set
};

static ReceiveResult ReceiveUDP(NetAddress *from, MsgBuffer *msg)
{
    sockaddr_in sender;
    socklen_t senderLength;
    ssize_t got;
    for (;;)
    {
        senderLength = sizeof(sender);
        memset(&sender, 0, sizeof(sender));
        // MSG_TRUNC: the datagram's real length, so a cut one is known.
        got = recvfrom(s_ipSocket, msg->data, static_cast<size_t>(msg->maxsize), MSG_TRUNC,
                       reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (got >= 0 || errno != EINTR)
            break;
    }
    if (got < 0)
    {
        int err = errno;
        // Nothing waiting, or an ICMP "port unreachable" for an earlier send.
        if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED)
            return RECEIVE_NOTHING;
        s_lastError = err;
        if (PrintAllowed(0, 0))
            Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "NET_GetPacket: %s\n", ErrorText(err));
        return RECEIVE_NOTHING;
    }
    if (sender.sin_family != AF_INET)
        return RECEIVE_DROPPED;

    SysSockAddress senderAddress;
    SockaddrInToSys(&sender, &senderAddress);
    SockadrToNetadr(&senderAddress, from);
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->overflowed = 0;

    if (s_usingSocks && sender.sin_addr.s_addr == s_socksRelayAddr.sin_addr.s_addr &&
        sender.sin_port == s_socksRelayAddr.sin_port)
    {
        // Relay header: reserved 0 0, fragment 0, IPv4; anything else (a
        // fragment, another address type) is dropped. A buffer too small for
        // the header holds no relayed datagram.
        if (got < SOCKS_RELAY_HEADER_SIZE || msg->maxsize < SOCKS_RELAY_HEADER_SIZE || msg->data[0] != 0 ||
            msg->data[1] != 0 || msg->data[2] != 0 || msg->data[3] != 1)
            return RECEIVE_DROPPED;
        *from = {};
        from->type = NA_IP;
        memcpy(from->ip, msg->data + 4, 4);
        memcpy(&from->port, msg->data + 8, 2);
        msg->readPos = SOCKS_RELAY_HEADER_SIZE;
    }

    // A datagram that fills the buffer may have been cut (MSG_TRUNC reports
    // the real length); it is never handed on. A relayed one is reported
    // under the peer its header names.
    if (got >= msg->maxsize)
    {
        if (PrintAllowed(AddressKey(from->ip), from->port))
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "Oversize packet from %s\n", NET_FormatAddress(from));
        return RECEIVE_DROPPED;
    }

    msg->length = static_cast<int>(got);
    return RECEIVE_PACKET;
}

bool NET_GetPacket(NetAddress *from, MsgBuffer *msg)
{
    if (!msg || !msg->data || msg->maxsize <= 0)
        return false;
    if (s_ipSocket >= 0)
    {
        for (int drops = 0; drops < NET_MAX_DROPS_PER_CALL; drops++)
        {
            ReceiveResult result = ReceiveUDP(from, msg);
            if (result == RECEIVE_PACKET)
                return true;
            if (result == RECEIVE_NOTHING)
                break;
        }
    }
    // The IPX socket never opens on this platform (see NET_OpenIPX).
    return false;
}

bool Sys_SendPacket(int length, const void *data, const NetAddress *to)
{
    int fd;
    switch (to->type)
    {
    case NA_BROADCAST:
    case NA_IP:
        fd = s_ipSocket;
        break;
    case NA_IPX:
    case NA_BROADCAST_IPX:
        fd = s_ipxSocket;
        break;
    default:
        Com_Error(ERR_FATAL, "\x15Sys_SendPacket: bad address type");
        return false;
    }
    if (fd < 0)
        return true;
    if (length < 0 || (length > 0 && !data))
        return false;

    SysSockAddress target;
    NetadrToSockadr(to, &target);
    if (target.family != SYS_SOCK_IPV4)
        return true; // an IPX address reaches no socket here

    sockaddr_in address;
    SysToSockaddrIn(&target, &address);

    const void *payload = data;
    size_t payloadLength = static_cast<size_t>(length);
    const sockaddr_in *destination = &address;
    if (s_usingSocks && to->type == NA_IP)
    {
        if (length > NET_MAX_DATAGRAM - SOCKS_RELAY_HEADER_SIZE)
        {
            if (PrintAllowed(AddressKey(to->ip), to->port))
                Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "Sys_SendPacket: %s\n", ErrorText(EMSGSIZE));
            return false;
        }
        s_socksSendBuffer[0] = 0;
        s_socksSendBuffer[1] = 0;
        s_socksSendBuffer[2] = 0;
        s_socksSendBuffer[3] = 1;
        memcpy(s_socksSendBuffer + 4, to->ip, 4);
        memcpy(s_socksSendBuffer + 8, &to->port, 2);
        if (length > 0)
            memcpy(s_socksSendBuffer + SOCKS_RELAY_HEADER_SIZE, data, static_cast<size_t>(length));
        payload = s_socksSendBuffer;
        payloadLength = static_cast<size_t>(length) + SOCKS_RELAY_HEADER_SIZE;
        destination = &s_socksRelayAddr;
    }

    ssize_t sent;
    do
        sent = sendto(fd, payload, payloadLength, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(destination),
                      sizeof(*destination));
    while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return true;

    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED)
        return true;
    // A broadcast on a machine without a suitable interface fails quietly.
    if ((to->type == NA_BROADCAST || to->type == NA_BROADCAST_IPX) &&
        (err == EADDRNOTAVAIL || err == ENETUNREACH || err == EHOSTUNREACH || err == EACCES))
        return true;
    s_lastError = err;
    if (PrintAllowed(AddressKey(to->ip), to->port))
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "Sys_SendPacket: %s\n", ErrorText(err));
    return false;
}
