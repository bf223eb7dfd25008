// The soak driver of scripts/soak.sh: the installed server as run.sh starts
// it, N wire-level clients on 127.0.0.1 moving, turning and firing for a given
// time while a hostile sender throws malformed and forged datagrams at the
// same port. Every report period it prints the server's resident memory and
// what the clients received; at the end the clients lost, the counter
// restarts (new game states or map spawns the run did not ask for) and the
// memory growth. Exit code 0 when none was lost, nothing restarted, memory
// stayed flat and the server quit cleanly on SIGTERM.
//
//   velmora_soak [--clients N] [--seconds S] [--report S] [--hostile per 50 ms]
//                [--hostile-kind 0..6] (one kind of hostile datagram only)
#include "tests/support/live_server.h"

#include "universal/com_string.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int TICK_MSEC = 50;
constexpr int LOST_AFTER_MSEC = 5000;     // no new snapshot this long: the client is lost
// Memory counts as flat when the second half of the run grew by at most this
// much. The server writes its snapshot rings through when it starts, so what
// is left is the allocator's own slack.
constexpr long FLAT_SLACK_KB = 2048;
constexpr double FLAT_PERCENT = 1.0;

long NowMsec()
{
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct SoakClient
{
    std::unique_ptr<TestClient> tc;
    int lastSnapshot = -1;
    long lastSnapshotTime = 0;
    long snapshots = 0;
    float yaw = 0;
    bool lost = false;
};

struct Hostile
{
    int socket = -1;
    sockaddr_in server = {};
    std::mt19937 rng{12345};
    long sent = 0;
};

void HostileSend(Hostile &h, const std::string &bytes)
{
    sendto(h.socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&h.server), sizeof(h.server));
    h.sent++;
}

std::string RandomBytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, 0);
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// One hostile datagram of a random kind.
int s_onlyKind = -1; // --hostile-kind: one kind only (-1 all)

void HostileDatagram(Hostile &h, const std::vector<SoakClient> &clients)
{
    static const char *const texts[] = {
        "getstatus", "getinfo x", "rcon wrong status", "rcon", "connect \"\\challenge\\1\\qport\\5\"",
        "stats", "disconnect", "statResponse 0", "print\nhello", "loadingnewmap\nx\ny", "v", "",
        "getinfo \"\\\\\\\\\\\\\\\\\"", "connect \"",
    };
    const std::string oob("\xFF\xFF\xFF\xFF", 4);
    const int kind = static_cast<int>(h.rng() % 7);
    switch (s_onlyKind >= 0 ? s_onlyKind : kind)
    {
    case 0: // random bytes
        HostileSend(h, RandomBytes(h.rng, 1 + h.rng() % 1400));
        break;
    case 1: // connectionless texts, some cut short
    {
        std::string text = oob + texts[h.rng() % (sizeof(texts) / sizeof(texts[0]))];
        if (h.rng() % 3 == 0 && text.size() > 5)
            text.resize(4 + h.rng() % (text.size() - 4));
        HostileSend(h, text);
        break;
    }
    case 2: // a short stats block for some qport
    {
        std::string stats = oob + std::string("stats\0", 6);
        stats += RandomBytes(h.rng, h.rng() % 40);
        HostileSend(h, stats);
        break;
    }
    case 3: // a sequenced packet with a real client's qport from another port
    case 4:
    {
        if (clients.empty())
            break;
        const SoakClient &victim = clients[h.rng() % clients.size()];
        std::string packet;
        const uint32_t sequence = h.rng();
        for (int i = 0; i < 4; i++)
            packet.push_back(static_cast<char>(sequence >> (8 * i)));
        packet.push_back(static_cast<char>(victim.tc->qport));
        packet.push_back(static_cast<char>(victim.tc->qport >> 8));
        packet += RandomBytes(h.rng, h.rng() % 200);
        HostileSend(h, packet);
        break;
    }
    case 5: // a fragment with wild offsets
    {
        std::string packet;
        const uint32_t sequence = h.rng() | 0x80000000u;
        for (int i = 0; i < 4; i++)
            packet.push_back(static_cast<char>(sequence >> (8 * i)));
        packet += RandomBytes(h.rng, 2 + 4 + h.rng() % 1300);
        HostileSend(h, packet);
        break;
    }
    default: // an empty datagram and a tiny one
        HostileSend(h, "");
        HostileSend(h, std::string(1, static_cast<char>(h.rng())));
        break;
    }
}

int ArgValue(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; i++)
        if (!strcmp(argv[i], name))
            return atoi(argv[i + 1]);
    return fallback;
}

int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    const int clientCount = ArgValue(argc, argv, "--clients", 64);
    const int seconds = ArgValue(argc, argv, "--seconds", 1800);
    const int reportSeconds = ArgValue(argc, argv, "--report", seconds >= 600 ? 60 : 10);
    const int hostilePerTick = ArgValue(argc, argv, "--hostile", 8);
    s_onlyKind = ArgValue(argc, argv, "--hostile-kind", -1);
    if (clientCount < 1 || clientCount > 64 || seconds < 1 || reportSeconds < 1)
    {
        fprintf(stderr, "usage: %s [--clients 1..64] [--seconds S] [--report S]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    LiveServer server;
    const std::string slots = std::to_string(clientCount);
    if (!LiveServer_Start(&server, {"+set", "ui_maxclients", "64", "+set", "sv_maxclients", slots}))
    {
        fprintf(stderr, "soak: could not start the installed server (%s)\n", LiveServer_InstalledGameFolder().c_str());
        return 1;
    }
    printf("soak: server on 127.0.0.1:%d, %d clients, %d s\n", server.port, clientCount, seconds);
    fflush(stdout);

    Hostile hostile;
    hostile.socket = socket(AF_INET, SOCK_DGRAM, 0);
    hostile.server.sin_family = AF_INET;
    hostile.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    hostile.server.sin_port = htons(static_cast<uint16_t>(server.port));

    std::vector<SoakClient> clients;
    std::mt19937 rng(777);
    bool failed = false;

    // One step of every joined client: a move (turning, running, firing now
    // and then) and whatever came back.
    const auto step = [&](bool attack) {
        const long now = NowMsec();
        for (SoakClient &c : clients)
        {
            c.yaw += 3.0f;
            const float angles[3] = {0, c.yaw, 0};
            const int buttons = attack && (rng() % 4 == 0) ? 0x1 : 0;
            LiveClient_Move(c.tc.get(), buttons, angles, (rng() % 3) ? 127 : 0, (rng() % 2) ? 127 : -127, 0);
            if (c.tc->lastSnapshot != c.lastSnapshot)
            {
                c.lastSnapshot = c.tc->lastSnapshot;
                c.lastSnapshotTime = now;
                c.snapshots++;
            }
        }
        LiveServer_Drain(&server);
    };

    // Getting the level up, then the clients in one at a time (replies to a
    // host are limited), those already in keep playing meanwhile.
    {
        TestClient probe;
        TestClient_Open(&probe, server.port, 999, 0);
        if (!LiveClient_Ask(&probe, "getinfo soak", "infoResponse\n", nullptr, 30000))
        {
            fprintf(stderr, "soak: the level did not come up\n%s", server.printed.c_str());
            LiveServer_Stop(&server, SIGKILL, 1000);
            return 1;
        }
        TestClient_Close(&probe);
    }
    long lastStep = NowMsec();
    const LiveTick keepAlive = [&] {
        if (NowMsec() - lastStep >= TICK_MSEC)
        {
            lastStep = NowMsec();
            step(false);
        }
    };
    const long joinStart = NowMsec();
    for (int i = 0; i < clientCount; i++)
    {
        SoakClient c;
        c.tc = std::make_unique<TestClient>();
        std::string error;
        if (!LiveClient_Join(c.tc.get(), server.port, 20000 + i, "soak" + std::to_string(i), 30000, &error, keepAlive))
        {
            fprintf(stderr, "soak: client %d could not join: %s\n", i, error.c_str());
            failed = true;
            break;
        }
        c.lastSnapshot = c.tc->lastSnapshot;
        c.lastSnapshotTime = NowMsec();
        clients.push_back(std::move(c));
    }
    printf("soak: %zu clients in after %ld ms\n", clients.size(), NowMsec() - joinStart);
    const int initsAtStart = CountOf(server.printed, "------ Server Initialization ------");

    // The soak.
    printf("%8s %10s %8s %12s %10s\n", "seconds", "rss_kb", "clients", "snapshots/s", "hostile");
    const long start = NowMsec();
    long nextReport = start + reportSeconds * 1000L;
    long firstRss = 0, halfRss = 0, lastRss = 0, peakRss = 0;
    long snapshotsAtReport = 0;
    long hostileAtReport = 0;
    bool serverDied = false;
    while (!failed && NowMsec() - start < seconds * 1000L)
    {
        const long tickStart = NowMsec();
        step(true);
        for (int i = 0; i < hostilePerTick; i++)
            HostileDatagram(hostile, clients);

        int status = 0;
        if (waitpid(server.pid, &status, WNOHANG) == server.pid)
        {
            fprintf(stderr, "soak: the server ended during the run (status %d)\n", status);
            server.pid = -1;
            serverDied = true;
            break;
        }
        const long now = NowMsec();
        for (SoakClient &c : clients)
            if (!c.lost && now - c.lastSnapshotTime > LOST_AFTER_MSEC)
                c.lost = true;
        if (now >= nextReport)
        {
            long snapshots = 0;
            int alive = 0;
            for (const SoakClient &c : clients)
            {
                snapshots += c.snapshots;
                alive += c.lost ? 0 : 1;
            }
            lastRss = LiveServer_ResidentKb(&server);
            if (!firstRss)
                firstRss = lastRss;
            if (!halfRss && now - start >= seconds * 500L)
                halfRss = lastRss;
            peakRss = std::max(peakRss, lastRss);
            printf("%8ld %10ld %8d %12.1f %10ld\n", (now - start) / 1000, lastRss, alive,
                   (snapshots - snapshotsAtReport) / static_cast<double>(reportSeconds), hostile.sent - hostileAtReport);
            fflush(stdout);
            snapshotsAtReport = snapshots;
            hostileAtReport = hostile.sent;
            nextReport += reportSeconds * 1000L;
        }
        const long spent = NowMsec() - tickStart;
        if (spent < TICK_MSEC)
            usleep(static_cast<useconds_t>((TICK_MSEC - spent) * 1000));
    }

    // What was measured.
    int lost = 0, extraGamestates = 0;
    for (const SoakClient &c : clients)
    {
        lost += c.lost ? 1 : 0;
        extraGamestates += std::max(0, c.tc->gamestates - 1);
        for (const std::string &text : c.tc->connectionless)
            if (text.rfind("disconnect", 0) == 0 || text.rfind("loadingnewmap", 0) == 0)
                lost += c.lost ? 0 : 1;
    }
    LiveServer_Drain(&server);
    const int restarts = CountOf(server.printed, "------ Server Initialization ------") - initsAtStart +
                         CountOf(server.printed, "EXE_SERVERRESTART") + extraGamestates;
    for (SoakClient &c : clients)
    {
        LiveClient_Disconnect(c.tc.get());
        TestClient_Close(c.tc.get());
    }
    const int exitCode = serverDied ? -1 : LiveServer_Stop(&server, SIGTERM, 15000);
    if (!halfRss)
        halfRss = firstRss;
    const long growth = lastRss - halfRss;
    const bool flat = firstRss > 0 && growth <= FLAT_SLACK_KB + static_cast<long>(halfRss * FLAT_PERCENT / 100.0);

    printf("soak: clients lost %d of %zu\n", lost, clients.size());
    printf("soak: counter restarts %d (map spawns %d, new game states %d)\n", restarts,
           CountOf(server.printed, "------ Server Initialization ------") - initsAtStart, extraGamestates);
    printf("soak: memory first %ld KB, at half time %ld KB, last %ld KB, peak %ld KB; second half grew %ld KB (%s)\n",
           firstRss, halfRss, lastRss, peakRss, growth, flat ? "flat" : "GROWING");
    printf("soak: hostile datagrams %ld\n", hostile.sent);
    printf("soak: server exit code on SIGTERM %d\n", exitCode);
    close(hostile.socket);
    failed = failed || serverDied || lost > 0 || restarts > 0 || !flat || exitCode != 0 ||
             static_cast<int>(clients.size()) != clientCount;
    if (failed)
        printf("soak: the server's terminal:\n%s\n", server.printed.substr(server.printed.size() > 6000 ? server.printed.size() - 6000 : 0).c_str());
    printf("soak: %s\n", failed ? "FAILED" : "passed");
    return failed ? 1 : 0;
}
