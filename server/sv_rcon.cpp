// The remote console: "rcon <password> <command...>" runs a console line and
// sends its output back as "print" packets.
//
// The password is a secret: it is never printed or logged, it is compared in
// constant time, and nothing runs while "rcon_password" is empty. Every
// request is a guess at it, answered or not (a right guess runs its command
// unanswered too), so guesses are bounded before any compare:
// - within 500 ms of the last request taken, whatever its source, a request
//   is ignored: two guesses a second in all, from any number of addresses.
// Past that, the answers follow the validity of the request:
// - a valid request runs at most once per 500 ms per address;
// - an invalid one is answered at most once per second per address, at most
//   10 times per second in all, and an address with 10 answered failures in
//   a minute is not answered for 5 minutes (a valid one still is).
#include "server/sv_local.h"

#include "universal/cmd.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstring>

constexpr int RCON_BUFFER_SIZE = 2032;          // the output buffer of one request
constexpr int RCON_PRINT_PIECE = 1294;          // characters per "print" packet
constexpr int RCON_COMMAND_LIMIT = 1024;        // a longer command line is not run
constexpr int RCON_TAKE_INTERVAL = 500;         // ms between requests taken, of all addresses
constexpr int RCON_VALID_INTERVAL = 500;        // ms between valid requests of an address
constexpr int RCON_INVALID_INTERVAL = 1000;     // ms between answered failures of an address
constexpr int RCON_FAILURE_LIMIT = 10;          // answered failures within the window that lock out
constexpr int RCON_FAILURE_WINDOW = 60000;
constexpr int RCON_LOCKOUT_MSEC = 300000;
constexpr int RCON_INVALID_PER_SECOND = 10;     // answered failures of all addresses
constexpr int RCON_ADDRESS_SLOTS = 1024;        // power of two: the address hash is masked
constexpr int RCON_ENTRY_LIFETIME = 600000;     // an entry unused this long is forgotten

struct RconAddressGate
{
    int type;
    uint8_t ip[4];
    int lastSeen;           // platform ms; 0 = empty
    int lastValid;
    int lastInvalid;
    int failureWindowStart;
    int failures;
    int lockedUntil;
    uint8_t hasValid;
    uint8_t hasInvalid;
    uint8_t locked;
};

struct RconState
{
    RconAddressGate gates[RCON_ADDRESS_SLOTS];
    int lastTaken;          // platform ms of the last request taken
    uint8_t hasTaken;
    int invalidWindowStart;
    int invalidAnswers;
    NetAddress requester;
    char buffer[RCON_BUFFER_SIZE];
};

static RconState s_rcon;

void SV_ClearRconGates()
{
    memset(&s_rcon, 0, sizeof(s_rcon));
}

// Constant in the secret: the time depends only on the length of the guess.
static bool SV_SecretEquals(const char *guess, const char *secret)
{
    const size_t guessLength = strlen(guess);
    const size_t secretLength = strlen(secret);
    unsigned diff = static_cast<unsigned>(guessLength ^ secretLength);
    for (size_t i = 0; i < guessLength; i++)
        diff |= static_cast<unsigned char>(guess[i]) ^ static_cast<unsigned char>(secret[i % secretLength]);
    return diff == 0;
}

static RconAddressGate *SV_RconGate(const NetAddress *from, int now)
{
    unsigned hash = 2166136261u;
    for (uint8_t byte : from->ip)
        hash = (hash ^ byte) * 16777619u;
    RconAddressGate *gate = &s_rcon.gates[hash & (RCON_ADDRESS_SLOTS - 1)];
    // An entry last seen more than half the clock's turn ago reads as seen in
    // the future: forgotten too, or its old times would hold the address back
    // for as long again.
    const int idle = Sys_MsecDiff(now, gate->lastSeen);
    const bool same = gate->lastSeen && gate->type == from->type && !memcmp(gate->ip, from->ip, 4) && idle >= 0 &&
                      idle < RCON_ENTRY_LIFETIME;
    if (!same)
    {
        memset(gate, 0, sizeof(*gate));
        gate->type = from->type;
        memcpy(gate->ip, from->ip, 4);
    }
    gate->lastSeen = now ? now : 1;
    return gate;
}

static bool SV_ValidRequestPasses(RconAddressGate *gate, int now)
{
    if (gate->hasValid && Sys_MsecDiff(now, gate->lastValid) < RCON_VALID_INTERVAL)
        return false;
    gate->hasValid = 1;
    gate->lastValid = now;
    return true;
}

static bool SV_InvalidRequestPasses(RconAddressGate *gate, int now)
{
    if (gate->locked && Sys_MsecDiff(now, gate->lockedUntil) < 0)
        return false;
    gate->locked = 0;
    if (gate->hasInvalid && Sys_MsecDiff(now, gate->lastInvalid) < RCON_INVALID_INTERVAL)
        return false;
    const int sinceWindow = Sys_MsecDiff(now, s_rcon.invalidWindowStart);
    if (sinceWindow >= 1000 || sinceWindow < 0)
    {
        s_rcon.invalidWindowStart = now;
        s_rcon.invalidAnswers = 0;
    }
    if (s_rcon.invalidAnswers >= RCON_INVALID_PER_SECOND)
        return false;
    s_rcon.invalidAnswers++;
    gate->hasInvalid = 1;
    gate->lastInvalid = now;
    if (gate->failures == 0 || Sys_MsecDiff(now, gate->failureWindowStart) >= RCON_FAILURE_WINDOW)
    {
        gate->failureWindowStart = now;
        gate->failures = 0;
    }
    if (++gate->failures >= RCON_FAILURE_LIMIT)
    {
        gate->locked = 1;
        gate->lockedUntil = Sys_MsecAfter(now, RCON_LOCKOUT_MSEC);
        gate->failures = 0;
    }
    return true;
}

// The command's first word as the log shows it, control bytes dropped (the
// words after it can carry a new password).
static void SV_LoggedCommand(char *out, int size)
{
    I_CopyPrintable(out, size, Cmd_SvArg(2));
}

// The command words joined into the line to run. The client sent each word
// holding a blank (or an empty one) quoted, and the split took the quotes
// off: they are put back the same way, so that such a word, a player's name
// of two words, say, stays one argument. Returns the line's length.
static int SV_RconCommandLine(char *line)
{
    int length = 0;
    for (int i = 2; i < Cmd_SvArgc(); i++)
    {
        if (i > 2 && length < COM_QUOTED_LINE_SIZE)
            line[length++] = ' ';
        length = Com_AppendQuotedArg(length, Cmd_SvArg(i), line, true);
    }
    line[length] = 0;
    return length;
}

// The results go to the log too (never opening it from here: that would
// print into the redirect), and to the requester in pieces.
static void SV_FlushRedirect(char *buffer)
{
    // Sending can still print (the packet debug lines, a socket error), and
    // such prints land in the redirect buffer: it is emptied before the first
    // send, or a full buffer would be flushed again from inside its own flush.
    char text[RCON_BUFFER_SIZE];
    I_strncpyz(text, sizeof(text), buffer);
    buffer[0] = 0;
    if (Com_LogIsOpen())
        Com_LogPrint(text);
    static const char head[] = "print\n";
    constexpr int headLength = static_cast<int>(sizeof(head)) - 1;
    const int length = static_cast<int>(strlen(text));
    for (int start = 0; start < length; start += RCON_PRINT_PIECE)
    {
        char packet[headLength + RCON_PRINT_PIECE];
        const int count = length - start < RCON_PRINT_PIECE ? length - start : RCON_PRINT_PIECE;
        memcpy(packet, head, headLength);
        memcpy(packet + headLength, text + start, static_cast<size_t>(count));
        // Sent without the connectionless text print, which would echo the
        // whole reply.
        NET_SendConnectionlessVoice(NS_SERVER, &s_rcon.requester, packet, headLength + count);
    }
}

// The redirect of one request. It also ends when the command ends in an
// error: the requester gets what was printed so far, and the console gets
// its output back.
struct RconRedirectScope
{
    RconRedirectScope() { Com_StartPrintRedirect(s_rcon.buffer, sizeof(s_rcon.buffer), SV_FlushRedirect); }
    ~RconRedirectScope() { Com_StopPrintRedirect(); }
    RconRedirectScope(const RconRedirectScope &) = delete;
    RconRedirectScope &operator=(const RconRedirectScope &) = delete;
};

// True when the request may be compared: none was taken within the last
// 500 ms. A request after more than half the clock's turn reads as from the
// future and is taken too.
static bool SV_TakeRequest(int now)
{
    if (s_rcon.hasTaken)
    {
        const int since = Sys_MsecDiff(now, s_rcon.lastTaken);
        if (since >= 0 && since < RCON_TAKE_INTERVAL)
            return false;
    }
    s_rcon.hasTaken = 1;
    s_rcon.lastTaken = now;
    return true;
}

void SVC_RemoteCommand(const NetAddress *from, MsgBuffer *)
{
    const int now = SV_Milliseconds();
    if (!SV_TakeRequest(now))
        return;
    const char *password = Dvar_ReadStringByName("rcon_password");
    const bool valid = password[0] && SV_SecretEquals(Cmd_SvArg(1), password);
    RconAddressGate *gate = SV_RconGate(from, now);
    if (valid ? !SV_ValidRequestPasses(gate, now) : !SV_InvalidRequestPasses(gate, now))
        return;

    char logged[MAX_STRING_CHARS];
    SV_LoggedCommand(logged, sizeof(logged));
    Com_PrintChannel(CON_CHANNEL_SERVER, valid ? "Rcon from %s:\n%s\n" : "Bad rcon from %s:\n%s\n",
                     NET_FormatAddress(from), logged);

    s_rcon.requester = *from;
    const RconRedirectScope redirect;
    if (!password[0])
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "The server must set 'rcon_password' for clients to use 'rcon'.\n");
    }
    else if (valid)
    {
        char command[COM_QUOTED_LINE_SIZE + 1];
        if (SV_RconCommandLine(command) < RCON_COMMAND_LIMIT)
            Cmd_RunCommandLine(0, command);
    }
    else if (!Cmd_SvArg(1)[0])
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "You must log in with 'rcon login <password>' before using 'rcon'.\n");
    }
    else
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Invalid password.\n");
    }
}
