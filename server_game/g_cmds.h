// What players and the server console may ask of the game: the client
// commands with their cheat rule (g_cmds.cpp), chat and the scoreboard
// (g_chat.cpp), voting (g_vote.cpp), and the IP filter with the game's
// console commands (g_ipfilter.cpp). Every word here comes from a remote
// player or an operator: nothing of it is ever a format or reaches the
// command buffer except the vote strings built from checked words.
#pragma once

#include "server_game/g_local.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Client commands (g_cmds.cpp)

// Localization keys open and close with these bytes inside a text; a key's
// argument follows the key after KEY_ARG.
constexpr char KEY_OPEN = '\x14';
constexpr char KEY_ARG = '\x15';

// The reliable command text of a client, tokenised by the server.
void G_DispatchClientCommand(int clientNum);
bool G_CheatCommandAllowed(gentity *entity);
// The server arguments from first on joined with blanks; the buffer is the
// next call's too.
const char *G_JoinArgs(int first);
// Sends "e \"<key>\"" (with "\x15<argument>" when one is given) to a client.
void G_SendReply(int clientNum, const char *key, const char *argument = nullptr);
// The same to every connected client.
void G_SendReplyToAll(const char *key, const char *argument = nullptr);
// Makes a received text safe for a quoted command, the log and a terminal:
// bytes below 0x20 and 0x7F become blanks, '"' becomes '\''. keepKeyBytes
// spares the two key bytes of a message the game assembled itself.
void G_SanitizeReceivedText(char *text, bool keepKeyBytes = false);
// A weapon or item name a player typed may name a file: no path parts.
bool G_IsSafeItemName(const char *name);
void G_LeaveFollowMode(gentity *entity);
bool G_FollowCycle(gentity *entity, int direction);

// ---------------------------------------------------------------------------
// Chat and scoreboard (g_chat.cpp)

constexpr int CHAT_MODE_ALL = 0;
constexpr int CHAT_MODE_TEAM = 1;
// Chat lines reach clients cut to this many characters.
constexpr int CHAT_SENT_CHARS = 149;
constexpr int SCOREBOARD_LIST_CHARS = 1400;
constexpr int SCOREBOARD_COMMAND_SIZE = 1432;

void G_BroadcastChat(const char *text, gentity *speaker, int mode);
void G_SendChatLine(gentity *speaker, gentity *target, int mode, char colour, const char *location,
                    const char *name, const char *text);
void G_SendScoreboardMessage(gentity *entity);

// ---------------------------------------------------------------------------
// Voting (g_vote.cpp)

constexpr int VOTE_DURATION_MSEC = 30000;
constexpr int VOTE_EXECUTE_DELAY_MSEC = 3000;
constexpr int MAX_VOTES_CALLED = 3;
constexpr int EF_VOTED = 0x100000;
constexpr int CS_VOTE_TIME = 13;
constexpr int CS_VOTE_STRING = 14;
constexpr int CS_VOTE_YES = 15;
constexpr int CS_VOTE_NO = 16;
constexpr int VOTE_STRING_SIZE = 1024;

struct GameVoteState
{
    char voteString[VOTE_STRING_SIZE];
    char voteDisplayString[VOTE_STRING_SIZE];
    int voteTime;        // level time the vote ends, 0 none running
    int voteExecuteTime; // level time voteString runs, 0 none pending
    int voteYes;
    int voteNo;
    int voteKickTarget;  // client number + 1 a kick or ban vote names, 0 none
};
extern GameVoteState g_vote;

void G_ClearVote();
void G_CallVoteCommand(gentity *entity);
void G_VoteCommand(gentity *entity);
void G_UpdateVote();
// A client leaving ends the kick or ban vote that names him, running or
// passed and waiting: his slot's next occupant is not the one voted on.
void G_VoteClientLeft(int clientNum);
// 1..63 characters of [A-Za-z0-9_.-], no "..": a name that can only name a map.
bool G_IsSafeMapName(const char *name);
// The map as the server can load it: the level file, or its zone.
bool G_MapExists(const char *name);
// The vote rule of a vote word: yes when its first character is 'y' or its
// second 'Y' or '1'.
bool G_VoteWordIsYes(const char *word);
// Whether a timed-out vote passes (computed in double).
bool G_TimedOutVotePasses(int voters, int yes, int no, float abstainWeight);

// ---------------------------------------------------------------------------
// IP filter and the game's console commands (g_ipfilter.cpp)

constexpr int MAX_IP_FILTERS = 1024;
constexpr int IP_FILTER_TEXT_SIZE = 1024;

struct IPFilter
{
    uint32_t mask;    // byte i: the i-th number of a dotted address (first number lowest)
    uint32_t compare;
    uint8_t inUse;    // its own mark: 255.255.255.255 is a filter like any other
};

// The console arguments of the current command; true when the game took it.
bool G_ConsoleCommand();
void G_ReadIPFilterList();
void G_WriteIPFilterList();
void G_AddIPFilter(const char *text);
bool G_ParseIPFilterText(const char *text, IPFilter *filter);
// The address as the server gives it ("a.b.c.d:port"); false for any other form.
bool G_IsAddressFiltered(const char *address);
bool G_IsIPv4Filtered(const uint8_t *address);
int G_IPFilterCount();
const IPFilter *G_IPFilterAt(int index);
void G_EntityListCommand();
