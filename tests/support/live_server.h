// The installed program as a server host runs it, for the end-to-end tests
// and the soak driver: scripts/run.sh started on a copy of the installation
// folder (build/game beside the test programs' folder) with its own port on
// 127.0.0.1, its terminal on pipes (lines typed on stdin, everything it prints
// read from stdout), and wire-level clients brought into the game through
// the whole connection handshake in real time.
#pragma once

#include "tests/support/sv_test_client.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct LiveServer
{
    pid_t pid = -1;
    int input = -1;         // the server's stdin
    int output = -1;        // its stdout and stderr
    int port = 0;
    std::string folder;     // the temporary build folder (its "game" is the copy)
    std::string printed;    // everything read from the terminal so far
};

// The installation folder the build laid out for this program's build.
std::string LiveServer_InstalledGameFolder();
// A free UDP port on 127.0.0.1.
int LiveServer_FreePort();
// Starts scripts/run.sh (without its build step) on a fresh copy of the
// installation with "+set net_port <free port> +set net_ip 127.0.0.1" and the
// extra command-line lines given. False when it could not be started.
bool LiveServer_Start(LiveServer *server, const std::vector<std::string> &extraArgs = {});
// Reads the terminal until text appears after offset from (a position in
// printed), for at most msec. Returns the position just past it, or
// std::string::npos.
size_t LiveServer_WaitFor(LiveServer *server, const std::string &text, int msec, size_t from = 0);
// Reads whatever the terminal printed without waiting.
void LiveServer_Drain(LiveServer *server);
// Types a line on the server's terminal.
void LiveServer_Type(LiveServer *server, const std::string &line);
// Sends the signal and waits up to msec for the exit. Returns the exit code,
// 128 + the signal number when a signal ended it, or -1 when it was still
// running (it is then killed).
int LiveServer_Stop(LiveServer *server, int signal, int msec);
// The resident memory of the server process in KB (0 when unknown).
long LiveServer_ResidentKb(const LiveServer *server);

// Real-time steps of a wire client. Each returns false (and says why in
// error) when the server did not answer in time. While they wait, tick runs
// about every 50 ms (so that other clients keep talking meanwhile).
using LiveTick = std::function<void()>;
bool LiveClient_Ask(TestClient *tc, const std::string &text, const std::string &replyStart, std::string *reply,
                    int msec, const LiveTick &tick = {});
// getchallenge, connect, the stats upload, the game state, the pure check and
// the first move, until the first snapshot of the active client arrives.
bool LiveClient_Join(TestClient *tc, int port, int qport, const std::string &name, int msec, std::string *error,
                     const LiveTick &tick = {});
// One packet of moves: a command at the next server time (buttons, view
// angles in degrees, forward and right moves) sent with the unacknowledged
// reliable commands; then whatever came is read (waiting up to waitMsec).
void LiveClient_Move(TestClient *tc, int buttons, const float angles[3], int forward, int right, int waitMsec);
// The disconnect command, sent with a few packets.
void LiveClient_Disconnect(TestClient *tc);
