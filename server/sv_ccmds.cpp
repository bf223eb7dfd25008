// The server's console commands: their registration (each as a console
// command that forwards to a server command, so the console and the remote
// console both reach it), the player lookups by name and number, and the
// commands whose behaviour lives here ("status", "serverinfo", "systeminfo",
// "dumpuser", "killserver", "say", "tell", the script usage reports,
// "setPerk", "heartbeat", "gameCompleteStatus").
#include "server/sv_local.h"

#include "script/scr_memorytree.h"
#include "script/scr_string.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstring>

constexpr int STATUS_NAME_COLUMNS = 16;     // visible characters of the name column
constexpr int STATUS_ADDRESS_COLUMNS = 22;  // characters of the address column
// The ping column is four characters wide, so a larger ping shows as 9999 and can't push the
// columns after it out of line.
constexpr int STATUS_PING_CAP = 9999;
// The whole chat text, "console: " included: with the letter and the quotes
// the command stays within one reliable command.
constexpr int CONSOLE_CHAT_LENGTH = 1015;

// ---------------------------------------------------------------------------
// Arguments and finding players

void SV_JoinServerArgs(int first, char *buffer, int size)
{
    // length never passes size - 1, which leaves room for the final zero, so size must be at least
    // 1. With first beyond the last argument the result is the empty string.
    int length = 0;
    for (int i = first; i < Cmd_SvArgc(); i++)
    {
        const char *arg = Cmd_SvArg(i);
        // The blank goes between arguments only: "say hi all" joined from 1 gives "hi all", with
        // no blank in front. It obeys the same limit as the text, so a full buffer simply cuts the
        // rest.
        if (i > first && length < size - 1)
            buffer[length++] = ' ';
        for (; *arg && length < size - 1; arg++)
            buffer[length++] = *arg;
    }
    buffer[length] = 0;
}

// Returns the lowest matching slot, so with two players of the same name the later one can only be
// reached by number. Zombie slots take part too, because only CS_FREE is skipped.
ServerClient *SV_FindPlayerByName(const char *name)
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        char plain[sizeof(cl->name)];
        I_CopyWithoutColorCodes(plain, sizeof(plain), cl->name);
        // The name matches with or without its colour codes, ignoring case: "^1Bob" is found by
        // "^1bob" and by "bob".
        if (!I_CompareNoCase(cl->name, name) || !I_CompareNoCase(plain, name))
            return cl;
    }
    return nullptr;
}

// Reads argument 1 of the current command and prints the reason itself when it finds nobody, so a
// caller just returns on null.
ServerClient *SV_GetPlayerByName()
{
    if (Cmd_SvArgc() < 2)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "No player specified.\n");
        return nullptr;
    }
    const char *name = Cmd_SvArg(1);
    ServerClient *cl = SV_FindPlayerByName(name);
    if (!cl)
        Com_PrintChannel(CON_CHANNEL_SERVER, "Player %s is not on the server\n", name);
    return cl;
}

// The value of a digits-only text, saturated at INT32_MAX: leading zeros
// count for nothing and long runs never wrap into a valid slot.
static int SV_SlotNumber(const char *digits)
{
    // 64 bits hold the largest step: num is below INT32_MAX before each multiplication, so it
    // stays under 22 thousand million. "4294967296" stops the loop and comes back as INT32_MAX,
    // where 32-bit arithmetic would have wrapped to slot 0. "007" gives 7.
    int64_t num = 0;
    for (const char *c = digits; *c && num < INT32_MAX; c++)
        num = num * 10 + (*c - '0');
    return num < INT32_MAX ? static_cast<int>(num) : INT32_MAX;
}

// The counterpart of SV_GetPlayerByName for slot numbers, with the same contract: null means the
// reason has been printed. A zombie slot is still returned, so callers that need a playing client
// must check the state themselves.
ServerClient *SV_GetPlayerByNum()
{
    if (Cmd_SvArgc() < 2)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "No player specified.\n");
        return nullptr;
    }
    const char *text = Cmd_SvArg(1);
    for (const char *c = text; *c; c++)
    {
        // Refusing everything but digits also refuses a minus sign, so the number below can't be
        // negative and needs no lower bound check. It is also what SV_SlotNumber relies on, since
        // that function checks no characters.
        if (*c < '0' || *c > '9')
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "Bad slot number: %s\n", text);
            return nullptr;
        }
    }
    const int num = SV_SlotNumber(text);
    // An empty argument passes the digit loop and converts to 0, so without this test it would
    // select the player in slot 0. Saturated numbers fail the upper bound. Both tests must come
    // before svs.clients is indexed.
    if (!text[0] || num >= SV_MaxClients())
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Bad client slot: %i\n", num);
        return nullptr;
    }
    ServerClient *cl = &svs.clients[num];
    if (cl->state == CS_FREE)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Client %i is not active\n", num);
        return nullptr;
    }
    return cl;
}

// Prints the refusal itself. The commands that go through client slots call it first and return
// quietly on false.
static bool SV_CheckRunning()
{
    if (Dvar_ReadBoolByName("sv_running"))
        return true;
    Com_PrintChannel(CON_CHANNEL_SERVER, "Server is not running.\n");
    return false;
}

// ---------------------------------------------------------------------------
// Status and info

int SV_ClientScore(int clientNum)
{
    // The score comes from the game module, which is asked only in SS_GAME and only if it supplies
    // the callback. Otherwise the status table shows 0.
    if (sv.state != SS_GAME || !SV_Game()->clientScore)
        return 0;
    return SV_Game()->clientScore(clientNum);
}

// Visible characters of a text (colour codes not counted).
static int SV_VisibleLength(const char *text)
{
    int length = 0;
    for (const char *c = text; *c; c++)
    {
        // A colour code takes two characters: this step skips the second one and the loop the
        // first. "^1Bob" therefore counts 3.
        if (I_IsColorCode(c))
        {
            c++;
            continue;
        }
        length++;
    }
    return length;
}

// Builds each occupied slot as one line in a local buffer and prints it in a single call. The
// column widths here have to be changed together with the two header lines.
static void SV_Status_f()
{
    if (!SV_CheckRunning())
        return;
    Com_PrintChannel(CON_CHANNEL_SERVER, "map: %s\n", Dvar_ReadStringByName("mapname"));
    Com_PrintChannel(CON_CHANNEL_SERVER, "num score ping guid                             name            lastmsg "
                                         "address               qport rate\n");
    Com_PrintChannel(CON_CHANNEL_SERVER, "--- ----- ---- -------------------------------- --------------- ------- "
                                         "--------------------- ----- -----\n");
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        char line[512];
        int pos = 0;
        I_FormatAppend(line, sizeof(line), &pos, "%3i %5i ", i, SV_ClientScore(i));
        // A connected or zombie client gets a four-letter word in place of a ping, followed by a
        // blank, so the row keeps the width of "%4i ".
        if (cl->state == CS_CONNECTED)
            I_FormatAppend(line, sizeof(line), &pos, "CNCT ");
        else if (cl->state == CS_ZOMBIE)
            I_FormatAppend(line, sizeof(line), &pos, "ZMBI ");
        else
            I_FormatAppend(line, sizeof(line), &pos, "%4i ", cl->ping < STATUS_PING_CAP ? cl->ping : STATUS_PING_CAP);
        // The ^7 after the name ends whatever colour the name set, so it doesn't run on into the
        // rest of the row.
        I_FormatAppend(line, sizeof(line), &pos, "%32s %s^7", cl->guid, cl->name);
        // The padding is done by hand because a printf width would count the colour codes as well:
        // "^1Bob" has 3 visible characters and gets 13 blanks. A longer name gets none and isn't
        // cut.
        for (int n = SV_VisibleLength(cl->name); n < STATUS_NAME_COLUMNS; n++)
            I_FormatAppend(line, sizeof(line), &pos, " ");
        // Milliseconds of server time since the client's last packet. The kick and ban steps also
        // set lastPacketTime, so a freshly kicked zombie starts again near 0.
        I_FormatAppend(line, sizeof(line), &pos, "%7i ", svs.time - cl->lastPacketTime);
        const char *address = NET_FormatAddress(&cl->netchan.peer);
        I_FormatAppend(line, sizeof(line), &pos, "%s", address);
        for (int n = static_cast<int>(strlen(address)); n < STATUS_ADDRESS_COLUMNS; n++)
            I_FormatAppend(line, sizeof(line), &pos, " ");
        I_FormatAppend(line, sizeof(line), &pos, "%5i %5i\n", cl->netchan.qport, cl->rate);
        // The line goes through "%s" because it holds a name chosen by the player, and a percent
        // sign in it must not be read as a format.
        Com_PrintChannel(CON_CHANNEL_SERVER, "%s", line);
    }
    Com_PrintChannel(CON_CHANNEL_SERVER, "\n");
}

// Reads dvars only and touches no client slot, so unlike "status" it also answers when no server
// is running.
static void SV_Serverinfo_f()
{
    Com_PrintChannel(CON_CHANNEL_SERVER, "Server info settings:\n");
    Info_PrintPairs(Dvar_BuildInfoString(DVAR_SERVERINFO | DVAR_SCRIPTINFO));
}

static void SV_Systeminfo_f()
{
    Com_PrintChannel(CON_CHANNEL_SERVER, "System info settings:\n");
    Info_PrintPairs(Dvar_BuildSystemInfo(DVAR_SYSTEMINFO));
}

static void SV_DumpUser_f()
{
    if (!SV_CheckRunning())
        return;
    if (Cmd_SvArgc() != 2)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Usage: info <userid>\n");
        return;
    }
    const ServerClient *cl = SV_GetPlayerByName();
    if (!cl)
        return;
    // The client wrote its userinfo: control bytes (terminal sequences, line
    // breaks) never reach the operator's console as they came.
    char shown[sizeof(cl->userinfo)];
    I_CopyPrintable(shown, sizeof(shown), cl->userinfo);
    Com_PrintChannel(CON_CHANNEL_SERVER, "userinfo\n");
    Com_PrintChannel(CON_CHANNEL_SERVER, "--------\n");
    Info_PrintPairs(shown);
}

// ---------------------------------------------------------------------------
// Chat from the console (dedicated servers)

// "console: " and the arguments from first on, CONSOLE_CHAT_LENGTH characters
// at most; a lone leading quote gives an empty text, a quoted text loses its
// quotes.
static void SV_ConsoleChatText(int first, char *text)
{
    // The arguments are joined in a larger buffer first, so the quotes are taken off before the
    // text is cut to the chat length.
    char joined[MAX_STRING_CHARS];
    SV_JoinServerArgs(first, joined, sizeof(joined));
    const char *body = joined;
    if (joined[0] == '"')
    {
        const size_t length = strlen(joined);
        if (length >= 2)
            joined[length - 1] = 0;
        body = length >= 2 ? joined + 1 : "";
    }
    // The limit passed includes the final zero, so text must have room for CONSOLE_CHAT_LENGTH + 1
    // characters, as the buffers of both callers do.
    I_FormatToBuffer(text, CONSOLE_CHAT_LENGTH + 1, "console: %s", body);
    // Both callers put the text between double quotes, and a backslash left at the end would stand
    // right before the closing quote. This has to follow the formatting, since the cut can itself
    // leave a backslash last.
    I_DropTrailingBackslashes(text);
}

static void SV_ConSay_f()
{
    if (!SV_CheckRunning() || Cmd_SvArgc() < 2)
        return;
    char text[CONSOLE_CHAT_LENGTH + 1];
    SV_ConsoleChatText(1, text);
    // The null client addresses everyone, where SV_ConTell_f passes a single slot.
    SV_QueueServerCommand(nullptr, SV_CMD_CAN_IGNORE, "%c \"%s\"", 'h', text);
}

// Unlike the lookups above it prints nothing for a bad slot, and it wants CS_ACTIVE: a client
// still connecting, or a zombie, gets no message.
static void SV_ConTell_f()
{
    if (!SV_CheckRunning() || Cmd_SvArgc() < 3)
        return;
    const char *slot = Cmd_SvArg(1);
    for (const char *c = slot; *c; c++)
        if (*c < '0' || *c > '9')
            return;
    const int num = SV_SlotNumber(slot);
    // The order matters: the range is checked before the slot is read, and an empty argument,
    // which would convert to 0, is refused first.
    if (!slot[0] || num >= SV_MaxClients() || svs.clients[num].state != CS_ACTIVE)
        return;
    char text[CONSOLE_CHAT_LENGTH + 1];
    // Argument 1 is the slot, so the message starts at 2.
    SV_ConsoleChatText(2, text);
    SV_QueueServerCommand(&svs.clients[num], SV_CMD_CAN_IGNORE, "%c \"%s\"", 'h', text);
}

// ---------------------------------------------------------------------------
// The rest

static void SV_KillServer_f()
{
    SV_RequestKill("EXE_SERVERKILLED");
}

static void SV_ScriptUsage_f()
{
    MT_PrintCensus();
}

static void SV_StringUsage_f()
{
    Scr_PrintStringUsage();
}

static void SV_SetPerk_f()
{
    if (!SV_CheckRunning())
        return;
    ServerClient *cl = SV_GetPlayerByName();
    if (!cl)
        return;
    const int perk = BG_GetPerkIndex(Cmd_SvArg(2));
    // An index at or beyond PERK_COUNT means the name wasn't recognised. The command must stop
    // here, before the index is used as a shift count.
    if (perk >= PERK_COUNT)
    {
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "Unknown perk: %s\n", Cmd_SvArg(2));
        return;
    }
    // The player's own mask and the copy in its client state, which the
    // other clients see.
    const int clientNum = SV_ClientNum(cl);
    // The shift is unsigned so that bit 31 can be formed too. Perk 3 gives the mask 8.
    const int bit = static_cast<int>(1u << perk);
    // Either structure may be absent, so each is tested separately. The bit is added with OR:
    // perks already held stay, giving one twice changes nothing, and this command can't take one
    // away.
    if (PlayerState *ps = SV_GameClientPlayerState(clientNum))
        ps->perks |= bit;
    if (ClientState *cs = SV_GameClientState(clientNum))
        cs->perks |= bit;
}

static void SV_Heartbeat_f()
{
    // No server time is earlier than this value, so the next heartbeat counts as due at once.
    // SV_DropClient does the same when the server empties.
    svs.nextHeartbeatTime = INT32_MIN;
}

static void SV_GameCompleteStatus_f()
{
    // Nothing is sent or printed unless com_dedicated is 2, and the same holds when no master
    // address can be had.
    if (SV_DvarInt(com_dedicated, 0) != 2)
        return;
    NetAddress master;
    if (!SV_MasterAddress(&master))
        return;
    Com_PrintChannel(CON_CHANNEL_SERVER, "Sending gameCompleteStatus to %s\n", NET_FormatAddress(&master));
    SVC_GameCompleteStatus(&master);
}

// ---------------------------------------------------------------------------
// Registration

struct ServerConsoleCommand
{
    const char *name;
    // Run as the server command. The console command of the same name gets Com_EmptyFunc instead.
    CmdHandler handler;
};

// In registration order. The map commands ("map", "devmap", "map_restart",
// "fast_restart", "map_rotate") are registered by map spawn's module.
static const ServerConsoleCommand s_operatorCommands[] = {
    {"heartbeat", SV_Heartbeat_f},
    {"onlykick", SV_OnlyKick_f},
    {"banUser", SV_BanUser_f},
    {"banClient", SV_BanClient_f},
    {"kick", SV_Kick_f},
    {"tempBanUser", SV_Kick_f},
    {"tempBanClient", SV_TempBanClient_f},
    {"unbanUser", SV_Unban_f},
    {"clientkick", SV_ClientKick_f},
    {"status", SV_Status_f},
    {"serverinfo", SV_Serverinfo_f},
    {"systeminfo", SV_Systeminfo_f},
    {"dumpuser", SV_DumpUser_f},
    {"gameCompleteStatus", SV_GameCompleteStatus_f},
    {"killserver", SV_KillServer_f},
    {"scriptUsage", SV_ScriptUsage_f},
    {"stringUsage", SV_StringUsage_f},
    {"setPerk", SV_SetPerk_f},
};
// Taken from the table, so a new row also enlarges the record arrays below and is registered by
// the loop.
constexpr int OPERATOR_COMMAND_COUNT = static_cast<int>(sizeof(s_operatorCommands) / sizeof(s_operatorCommands[0]));

static const ServerConsoleCommand s_dedicatedCommands[] = {
    {"say", SV_ConSay_f},
    {"tell", SV_ConTell_f},
};
constexpr int DEDICATED_COMMAND_COUNT =
    static_cast<int>(sizeof(s_dedicatedCommands) / sizeof(s_dedicatedCommands[0]));

// The records live as long as the program.
static CommandRecord s_operatorLocal[OPERATOR_COMMAND_COUNT];
// Record i belongs to row i of its table. The first local record also serves as the mark that the
// whole table is registered.
static ServerCommandRecord s_operatorServer[OPERATOR_COMMAND_COUNT];
static CommandRecord s_dedicatedLocal[DEDICATED_COMMAND_COUNT];
static ServerCommandRecord s_dedicatedServer[DEDICATED_COMMAND_COUNT];

// Registers one name twice, as a console command with an empty function and as a server command
// with the real handler. Each registration needs a record of its own.
static void SV_RegisterCommand(const ServerConsoleCommand *command, CommandRecord *local, ServerCommandRecord *server)
{
    Cmd_AddCommand(command->name, Com_EmptyFunc, local);
    Cmd_AddServerCommand(command->name, command->handler, server);
}

void SV_AddOperatorCommands()
{
    // Calling this again is harmless: if the first name already leads to our own record, the table
    // is in place. The early return skips the dedicated commands as well, so a server that becomes
    // dedicated later needs SV_AddDedicatedCommands called directly.
    if (Cmd_LookupCommand(s_operatorCommands[0].name) == &s_operatorLocal[0])
        return;
    for (int i = 0; i < OPERATOR_COMMAND_COUNT; i++)
        SV_RegisterCommand(&s_operatorCommands[i], &s_operatorLocal[i], &s_operatorServer[i]);
    if (SV_IsDedicated())
        SV_AddDedicatedCommands();
}

void SV_AddDedicatedCommands()
{
    if (Cmd_LookupCommand(s_dedicatedCommands[0].name) == &s_dedicatedLocal[0])
        return;
    for (int i = 0; i < DEDICATED_COMMAND_COUNT; i++)
    {
        // Whatever is registered under this name goes first, so that the name leads to the record
        // added next. The check above depends on that.
        Cmd_DeleteCommand(s_dedicatedCommands[i].name);
        SV_RegisterCommand(&s_dedicatedCommands[i], &s_dedicatedLocal[i], &s_dedicatedServer[i]);
    }
}
