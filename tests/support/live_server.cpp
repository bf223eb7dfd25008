// The installed program under test (see live_server.h).
#include "tests/support/live_server.h"

#include "universal/com_string.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#ifndef VELMORA_SOURCE_DIR
// Used when the build defines no path; run.sh is then looked for relative to the current folder.
#define VELMORA_SOURCE_DIR "."
#endif

namespace fs = std::filesystem;

namespace
{

constexpr const char *LIVE_GUID_DIGITS = "0123456789abcdef";
constexpr int STATS_BLOCKS = 7;
// Six full blocks and the shorter last one make 6 * 1240 + 752 = 8192 bytes.
constexpr int STATS_BLOCK_BYTES = 1240;
constexpr int STATS_LAST_BLOCK_BYTES = 752;

// A steady clock, so that a change of the system time cannot stretch or cut the waits.
long NowMsec()
{
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The copy: the program and the read-only data linked, the folders the
// server writes into (main, players) its own.
bool CopyInstallation(const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        return false;
    for (const fs::directory_entry &entry : fs::directory_iterator(from, ec))
    {
        const fs::path name = entry.path().filename();
        // Neither folder is linked into the copy, so nothing the server writes under these names
        // reaches the installation.
        if (name == "__velmora" || name == "players")
            continue;
        if (name == "main" && entry.is_directory())
        {
            fs::create_directories(to / name, ec);
            for (const fs::directory_entry &file : fs::directory_iterator(entry.path(), ec))
            {
                const std::string leaf = file.path().filename().string();
                // A link to an old log would make the server write through it into the installed
                // file, so logs and config backups are left out.
                if (leaf.size() > 4 && (leaf.ends_with(".log") || leaf.ends_with("_mp.cfg.bak")))
                    continue;
                fs::create_symlink(file.path(), to / name / file.path().filename(), ec);
                if (ec)
                    return false;
            }
            continue;
        }
        fs::create_symlink(entry.path(), to / name, ec);
        if (ec)
            return false;
    }
    // Also covers a source folder that cannot be opened: the iterator sets ec, the loop runs zero
    // times and the result is false.
    return !ec;
}

} // namespace

// Goes up two levels from the running test program: "/opt/x/tests/run" gives "/opt/x/game".
// Returns "" when the link cannot be read.
std::string LiveServer_InstalledGameFolder()
{
    char exe[4096];
    // readlink adds no terminating zero, so one byte is held back for it.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length <= 0)
        return "";
    exe[length] = 0;
    return (fs::path(exe).parent_path().parent_path() / "game").string();
}

// Long enough for a start on a machine under heavy load.
constexpr int LIVE_START_MSEC = 30000;

// Binding to port 0 lets the system choose a free port, and getsockname reads which one. The
// socket is closed again, so the port is free at that moment but not reserved. Returns 0 on
// failure.
int LiveServer_FreePort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

bool LiveServer_Start(LiveServer *server, const std::vector<std::string> &extraArgs)
{
    const std::string installed = LiveServer_InstalledGameFolder();
    // Checked before anything is created, so a missing program leaves nothing behind.
    if (installed.empty() || !fs::exists(fs::path(installed) / "velmora"))
        return false;
    char folder[] = "/tmp/velmora_live_XXXXXX";
    if (!mkdtemp(folder))
        return false;
    // Stored before the copy begins, so that LiveServer_Stop can remove a half-made folder.
    server->folder = folder;
    if (!CopyInstallation(installed, fs::path(folder) / "game"))
        return false;
    server->port = LiveServer_FreePort();
    if (!server->port)
        return false;

    int in[2], out[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(out) != 0)
    {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<std::string> args = {std::string(VELMORA_SOURCE_DIR) + "/scripts/run.sh",
                                     "+set",
                                     "net_port",
                                     std::to_string(server->port),
                                     "+set",
                                     "net_ip",
                                     "127.0.0.1"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change from here until the child has
    // started. execv needs the closing null.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        // The child's standard streams become the pipe ends, with errors joined to the normal
        // output. The originals are then closed; a write end of its own input left open would keep
        // the server from ever seeing end of file there.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        setenv("BUILD_DIR", folder, 1);
        setenv("VELMORA_RUN_NO_BUILD", "1", 1);
        execv(argv[0], argv.data());
        // _exit skips the parent's exit handlers and buffered output, both of which the fork has
        // copied. It is reached only when execv fails.
        _exit(127);
    }
    // The parent drops the child's ends. With out[1] still open here, reading could not reach end
    // of file after the server exits.
    close(in[0]);
    close(out[1]);
    // Recorded before the wait below, so LiveServer_Stop can end the process even when this
    // function returns false.
    server->pid = pid;
    server->input = in[1];
    server->output = out[0];
    // Adds the flag to those already set; a read then returns at once when the pipe has nothing to
    // give.
    fcntl(server->output, F_SETFL, fcntl(server->output, F_GETFL) | O_NONBLOCK);
    // The port asked for can be taken by another program's socket before the
    // server opens it; the server then tries the next ones, saying so for
    // each. The port is the last one it tried before its start completed.
    const std::string opening = "Opening IP socket: ";
    const size_t complete = LiveServer_WaitFor(server, "Common Initialization Complete", LIVE_START_MSEC);
    if (complete == std::string::npos)
        return false;
    const size_t at = server->printed.rfind(opening, complete);
    const size_t end = at == std::string::npos ? at : server->printed.find('\n', at);
    const size_t colon = end == std::string::npos ? end : server->printed.rfind(':', end);
    if (colon == std::string::npos || colon < at)
        return false;
    server->port = atoi(server->printed.c_str() + colon + 1);
    return server->port > 0;
}

// Moves at most 16384 bytes into printed. False stands for a timeout, end of file and an error
// alike.
static bool LiveServer_ReadSome(LiveServer *server, int waitMsec)
{
    pollfd p = {server->output, POLLIN, 0};
    if (poll(&p, 1, waitMsec) <= 0)
        return false;
    char buffer[16384];
    const ssize_t n = read(server->output, buffer, sizeof(buffer));
    if (n <= 0)
        return false;
    server->printed.append(buffer, static_cast<size_t>(n));
    return true;
}

// Takes what is ready without waiting. Long tests should call it now and then, because a full pipe
// blocks the server when it prints.
void LiveServer_Drain(LiveServer *server)
{
    if (server->output < 0)
        return;
    while (LiveServer_ReadSome(server, 0))
    {
    }
}

// Returns the position just past the match, which can be passed as from to look for the next one.
// Text already printed is searched before any waiting, so msec = 0 is a plain search.
size_t LiveServer_WaitFor(LiveServer *server, const std::string &text, int msec, size_t from)
{
    const long end = NowMsec() + msec;
    for (;;)
    {
        const size_t at = server->printed.find(text, from);
        if (at != std::string::npos)
            return at + text.size();
        const long left = end - NowMsec();
        if (left <= 0 || server->output < 0)
            return std::string::npos;
        // Waits in slices of at most 50 msec and shorter near the deadline, searching again after
        // each.
        LiveServer_ReadSome(server, static_cast<int>(std::min(left, 50L)));
    }
}

// The newline ends the console line. A failed write is only reported; the caller gets no result.
void LiveServer_Type(LiveServer *server, const std::string &line)
{
    const std::string text = line + "\n";
    if (server->input >= 0 && write(server->input, text.data(), text.size()) < 0)
        perror("LiveServer_Type");
}

// Gives the exit code, or 128 plus the signal number when a signal ended the server (SIGTERM, 15,
// gives 143). It is -1 when there was no process or it had to be killed after msec. The fields are
// reset, so a second call finds nothing to do.
int LiveServer_Stop(LiveServer *server, int signal, int msec)
{
    int result = -1;
    if (server->pid > 0)
    {
        kill(server->pid, signal);
        const long end = NowMsec() + msec;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(server->pid, &status, WNOHANG)) == 0 && NowMsec() < end)
        {
            // Reading while waiting lets a server blocked on a full pipe finish its output and
            // exit; it also paces the loop.
            LiveServer_ReadSome(server, 20);
        }
        if (done == server->pid)
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else
        {
            kill(server->pid, SIGKILL);
            // Waits without a limit, since SIGKILL cannot be ignored, and collects the process so
            // that no zombie remains.
            waitpid(server->pid, &status, 0);
        }
        server->pid = -1;
    }
    // Before the pipe is closed, so the server's last lines are still in printed afterwards.
    LiveServer_Drain(server);
    if (server->input >= 0)
        close(server->input);
    if (server->output >= 0)
        close(server->output);
    server->input = server->output = -1;
    if (!server->folder.empty())
    {
        std::error_code ec;
        // Deletes the links themselves, not what they point to, so the installed files stay.
        fs::remove_all(server->folder, ec);
        server->folder.clear();
    }
    return result;
}

long LiveServer_ResidentKb(const LiveServer *server)
{
    if (server->pid <= 0)
        return 0;
    // run.sh ends in exec: the process is the program itself.
    std::ifstream status("/proc/" + std::to_string(server->pid) + "/status");
    std::string line;
    // Looks for a line like "VmRSS:   12345 kB": the offset 6 passes the label, and atol skips the
    // blanks and stops at the unit. Without such a line the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return 0;
}

// ---------------------------------------------------------------------------
// Wire clients in real time

bool LiveClient_Ask(TestClient *tc, const std::string &text, const std::string &replyStart, std::string *reply,
                    int msec, const LiveTick &tick)
{
    // Replies are limited per host: ask again until one comes.
    const long end = NowMsec() + msec;
    while (NowMsec() < end)
    {
        // Old replies go first, so one left from an earlier question cannot be taken for the
        // answer.
        tc->connectionless.clear();
        TestClient_SendConnectionless(tc, text.c_str());
        // Each question gets 600 msec before it is sent again; with msec = 2000 that makes up to
        // four sends.
        const long resend = NowMsec() + 600;
        while (NowMsec() < resend)
        {
            TestClient_Receive(tc, 50);
            if (tick)
                tick();
            // Only the start of a reply has to match, as the rest carries values such as the
            // challenge.
            for (const std::string &r : tc->connectionless)
                if (r.rfind(replyStart, 0) == 0)
                {
                    if (reply)
                        *reply = r;
                    return true;
                }
        }
    }
    return false;
}

// The packet is four 0xFF bytes, "stats" with its zero, the qport low byte first, the block index,
// and a payload of zeros: 13 + 1240 = 1253 bytes for a full block and 765 for the last.
static void LiveClient_SendStats(TestClient *tc, int index)
{
    const int size = index < STATS_BLOCKS - 1 ? STATS_BLOCK_BYTES : STATS_LAST_BLOCK_BYTES;
    std::vector<uint8_t> packet = {0xFF, 0xFF, 0xFF, 0xFF, 's', 't', 'a', 't', 's', 0};
    packet.push_back(static_cast<uint8_t>(tc->qport));
    packet.push_back(static_cast<uint8_t>(tc->qport >> 8));
    packet.push_back(static_cast<uint8_t>(index));
    packet.resize(packet.size() + static_cast<size_t>(size), 0);
    TestClient_SendRaw(tc, packet.data(), static_cast<int>(packet.size()));
}

// The pure check: the server's pack checksums from the system info, each
// sent back with the check value.
static void LiveClient_QueuePureCheck(TestClient *tc)
{
    const auto systeminfo = tc->configstrings.find(1);
    // Without a system info string the list is empty, and the command carries only the check
    // value.
    const char *list = systeminfo != tc->configstrings.end() ? Info_ValueForKey(systeminfo->second.c_str(), "sv_qzds")
                                                             : "";
    std::string command = "cp @";
    int32_t check = tc->checksumFeed;
    int count = 0;
    const std::string copy = list;
    for (size_t at = 0; at < copy.size();)
    {
        const size_t end = copy.find(' ', at);
        const std::string word = copy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Doubled spaces give empty words, which must not be counted because the count goes into
        // the check value.
        if (!word.empty())
        {
            // Read as unsigned and kept as signed 32 bits, so 4294967295 is sent as -1.
            const int32_t checksum = static_cast<int32_t>(strtoul(word.c_str(), nullptr, 10));
            command += " " + std::to_string(checksum);
            check ^= checksum;
            count++;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // With feed 5 and the list "3 9": 5 ^ 3 = 6, 6 ^ 9 = 15, and 15 ^ 2 for the count is 13, so
    // the command is "cp @ 3 9 13".
    check ^= count;
    command += " " + std::to_string(check);
    TestClient_QueueCommand(tc, command.c_str());
}

// A command time the server takes: past the last one sent, near the newest
// snapshot's time.
static int LiveClient_NextServerTime(TestClient *tc)
{
    const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
    // Times strictly increase. A snapshot at 5000 after a last command at 4900 gives 5050, and a
    // second call on the same snapshot gives 5051. With no snapshot the time goes up by one.
    const int time = std::max(snap ? snap->serverTime + 50 : 0, tc->lastCommandTime + 1);
    tc->lastCommandTime = time;
    return time;
}

// All stages share one deadline. Each failure names its stage in *error, which must not be null.
bool LiveClient_Join(TestClient *tc, int port, int qport, const std::string &name, int msec, std::string *error,
                     const LiveTick &tick)
{
    const long end = NowMsec() + msec;
    // Never below 1, so a stage that begins at the deadline still gets a positive time.
    const auto left = [&] { return static_cast<int>(std::max(1L, end - NowMsec())); };
    if (!TestClient_Open(tc, port, qport, 0))
        return *error = "no socket", false;
    std::string guid;
    // Derived from the qport, so a client keeps its id between runs: qport 1 starts "741". Qports
    // that differ by 16 get the same text.
    for (int i = 0; i < 32; i++)
        guid += LIVE_GUID_DIGITS[(qport * 7 + i * 13) & 15];
    std::string reply;
    if (!LiveClient_Ask(tc, "getchallenge 0 \"" + guid + "\"", "challengeResponse ", &reply, left(), tick))
        return *error = "no challenge", false;
    tc->challenge = atoi(reply.c_str() + strlen("challengeResponse "));

    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "name", name.c_str());
    Info_SetValueForKey(info, "protocol", "6");
    Info_SetValueForKey(info, "challenge", va("%i", tc->challenge));
    Info_SetValueForKey(info, "qport", va("%i", qport));
    Info_SetValueForKey(info, "rate", "25000");
    Info_SetValueForKey(info, "snaps", "20");
    if (!LiveClient_Ask(tc, std::string("connect \"") + info + "\"", "connectResponse", &reply, left(), tick))
        return *error = "no connect response: " + reply, false;

    // The stats, then packets until the game state comes (each block is
    // resent until the server has them all).
    bool statsDone = false;
    while (!tc->gamestates && NowMsec() < end)
    {
        // All seven blocks go out again each round, since any of the packets can be lost, until
        // the reply "statResponse 0" is seen.
        if (!statsDone)
        {
            tc->connectionless.clear();
            for (int i = 0; i < STATS_BLOCKS; i++)
                LiveClient_SendStats(tc, i);
        }
        TestClient_SendPacket(tc, nullptr, 0, false);
        TestClient_Receive(tc, 50);
        if (tick)
            tick();
        for (const std::string &r : tc->connectionless)
            if (r == "statResponse 0")
                statsDone = true;
    }
    if (!tc->gamestates)
        return *error = "no game state", false;
    // Only possible now: the pack list and the checksum feed it uses belong to the game state.
    LiveClient_QueuePureCheck(tc);

    // The first move enters the world; snapshots follow.
    while (!TestClient_LatestSnapshot(tc) && NowMsec() < end)
    {
        UserCmd cmd = {};
        cmd.serverTime = LiveClient_NextServerTime(tc);
        TestClient_SendPacket(tc, &cmd, 1, false);
        TestClient_Receive(tc, 50);
        if (tick)
            tick();
    }
    if (!TestClient_LatestSnapshot(tc))
        return *error = "no snapshot", false;
    return true;
}

void LiveClient_Move(TestClient *tc, int buttons, const float angles[3], int forward, int right, int waitMsec)
{
    UserCmd cmd = {};
    cmd.serverTime = LiveClient_NextServerTime(tc);
    cmd.buttons = buttons;
    // Turns degrees into 16-bit angles: 90 becomes 16384, and -90 becomes 49152 after the mask.
    for (int i = 0; i < 3; i++)
        cmd.angles[i] = static_cast<int>(angles[i] * 65536.0f / 360.0f) & 0xFFFF;
    cmd.moveForward = static_cast<int8_t>(forward);
    cmd.moveRight = static_cast<int8_t>(right);
    const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
    // Repeats the weapon the server last reported, so a move does not ask for a switch. Before the
    // first snapshot it stays 0.
    if (snap)
        cmd.weapon = static_cast<uint8_t>(snap->ps.weapon);
    TestClient_SendPacket(tc, &cmd, 1, true);
    TestClient_Receive(tc, waitMsec);
}

void LiveClient_Disconnect(TestClient *tc)
{
    TestClient_QueueCommand(tc, "disconnect");
    // Three packets, because a single one can be lost on the way.
    for (int i = 0; i < 3; i++)
    {
        TestClient_SendPacket(tc, nullptr, 0, true);
        TestClient_Receive(tc, 20);
    }
}
