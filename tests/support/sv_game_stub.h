// A recording stand-in for the server game: entity and client arrays laid
// out the way the game registers them, entry points that write one line per
// call ("connect 3", "think 3 1250", "frame 1050" ...), refusals on demand,
// and the server brought up around it (dvars, the UDP socket on 127.0.0.1, a
// started map) for the server's tests.
#pragma once

#include "server/sv_game.h"

#include <string>
#include <vector>

struct SvGameStubEntity
{
    SvSharedEntity shared;
    int inuse;
};

struct SvGameStubClient
{
    PlayerState ps;        // first, as the game's client record
    ClientState cs;
    int connected;
    int archiveTime;
};

struct SvGameStub
{
    SvGameStubEntity entities[MAX_GENTITIES];
    SvGameStubClient clients[MAX_NET_CLIENTS];
    std::vector<std::string> calls;        // one line per entry point called
    std::string refusal[MAX_NET_CLIENTS];  // non-empty: connect of that slot is refused with it
    std::vector<UserCmd> thinks[MAX_NET_CLIENTS];
    std::vector<std::string> commands[MAX_NET_CLIENTS];
    float cullDistSq;                      // the snapshot cull distance (the largest float: none)
};

// The stub every test of a process shares (the server holds one game).
SvGameStub *SvGameStub_Get();
// Clears the stub's records and registers it with the server.
void SvGameStub_Install();
// The calls recorded, joined by "\n" (one line each), and cleared.
std::string SvGameStub_TakeCalls();

// The server environment of a test: common services, script objects, the
// server dvars ("developer" 1, so the state prints show), the stub game and,
// when withSocket, the UDP socket on 127.0.0.1 at a free port. Returns the
// port (0 without a socket).
int SvTestEnv_Start(bool withSocket);
void SvTestEnv_Stop();
// Starts a map with the stub game.
void SvTestEnv_SpawnMap(const char *mapname);
// Runs the server's packet loop once (every waiting datagram), then a tick.
void SvTestEnv_Frame(int msec);
// Reads every waiting datagram on the server socket.
void SvTestEnv_ReadPackets();
