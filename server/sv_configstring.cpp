// Config strings (the table of texts every client holds a copy of, with the
// key/value ranges of published dvars and the info strings) and the per-client
// ring of reliable server commands with its replacement and overflow rules.
#include "server/sv_local.h"

#include "universal/com_constcs.h"

#include "script/scr_string.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Room for the letter, the blank, the index and the blank of a config-string
// command inside one 1024-byte reliable command.
constexpr int CONFIGSTRING_COMMAND_ROOM = 1020;
// Longest text of a broadcast print echoed on a dedicated server's console.
constexpr int BROADCAST_ECHO_MAX = 1020;
// What the system info ends with while no mod folder is set.
constexpr const char *SYSTEMINFO_EMPTY_GAME_FOLDER = "\\fs_game\\\\";
// A game end time closer than this to the published one is not sent.
constexpr int GAME_END_TIME_SLACK = 500;

static ScrStringId SV_InternConfigText(int index, const char *text)
{
    return index >= CS_LOWERCASE_FIRST ? Scr_InternLowerText(text) : Scr_InternText(text);
}

void SV_InitConfigstrings()
{
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (!sv.configstrings[i])
            sv.configstrings[i] = SV_InternConfigText(i, "");
}

void SV_ClearConfigstrings()
{
    for (ScrStringId &id : sv.configstrings)
    {
        Scr_ReleaseString(id);
        id = 0;
    }
}

const char *SV_ConfigstringText(int index)
{
    const char *text = Scr_StringText(sv.configstrings[index]);
    return text ? text : "";
}

bool SV_ConfigstringDiffersFromDefault(int index)
{
    const char *text = SV_ConfigstringText(index);
    const char *constant = SV_ConstConfigstring(index);
    if (!constant)
        return text[0] != 0;
    if (index < CS_LOWERCASE_FIRST)
        return strcmp(text, constant) != 0;
    return I_CompareNoCase(text, constant) != 0;
}

// A change goes as one 'd' command, or cut into 'x', 'y' ... 'z' pieces that
// each fit one reliable command.
static void SV_SendConfigstringToClient(ServerClient *cl, int index, const char *text)
{
    char digits[16];
    const int room = CONFIGSTRING_COMMAND_ROOM - snprintf(digits, sizeof(digits), "%i", index);
    const int length = static_cast<int>(strlen(text));
    if (length <= room)
    {
        SV_QueueServerCommand(cl, SV_CMD_RELIABLE, "%c %i %s", 'd', index, text);
        return;
    }
    char piece[MAX_STRING_CHARS];
    for (int sent = 0; sent < length; sent += room)
    {
        const int remaining = length - sent;
        const char letter = sent == 0 ? 'x' : (remaining <= room ? 'z' : 'y');
        const int n = remaining < room ? remaining : room;
        memcpy(piece, text + sent, static_cast<size_t>(n));
        piece[n] = 0;
        SV_QueueServerCommand(cl, SV_CMD_RELIABLE, "%c %i %s", letter, index, piece);
    }
}

void SV_SetConfigstring(int index, const char *text)
{
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_Error(ERR_DROP, "\x15SV_SetConfigstring: bad index %i\n", index);
    if (!text)
        text = "";
    if (!sv.configstrings[index])
        return;
    if (strcmp(text, SV_ConfigstringText(index)) == 0)
        return;
    const ScrStringId fresh = SV_InternConfigText(index, text);
    Scr_ReleaseString(sv.configstrings[index]);
    sv.configstrings[index] = fresh;

    if (sv.state != SS_GAME && !sv.restarting)
        return;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state > CS_CONNECTED)
            SV_SendConfigstringToClient(&svs.clients[i], index, SV_ConfigstringText(index));
}

// ---------------------------------------------------------------------------
// The constant config-string table, by slot and by name

const char *SV_ConstConfigstring(int index)
{
    // Slot -> row, built once: the game state asks for every slot.
    static int16_t rowOfSlot[MAX_CONFIGSTRINGS];
    static bool built;
    if (!built)
    {
        for (int16_t &row : rowOfSlot)
            row = -1;
        for (int row = 0; row < Com_ConstConfigStringCount(); row++)
        {
            const int slot = Com_ConstConfigStringRow(row)->index;
            if (slot > 0 && slot < MAX_CONFIGSTRINGS && rowOfSlot[slot] < 0)
                rowOfSlot[slot] = static_cast<int16_t>(row);
        }
        built = Com_ConstConfigStringCount() > 0;
    }
    if (index < 0 || index >= MAX_CONFIGSTRINGS || rowOfSlot[index] < 0)
        return nullptr;
    return Com_ConstConfigStringRow(rowOfSlot[index])->text;
}

int SV_FindConstConfigstring(const char *name)
{
    const int row = Com_FindConstConfigString(name);
    return row < 0 ? -1 : Com_ConstConfigStringRow(row)->index;
}

ScrStringId SV_ConfigstringId(int index)
{
    return index >= 0 && index < MAX_CONFIGSTRINGS ? sv.configstrings[index] : 0;
}

const ScrStringId *SV_ConfigstringIds()
{
    return sv.configstrings;
}

void SV_GetConfigstring(int index, char *buffer, int size)
{
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_Error(ERR_DROP, "\x15SV_GetConfigstring: bad index %i\n", index);
    if (size <= 0)
        return;
    I_strncpyz(buffer, size, SV_ConfigstringText(index));
}

void SV_SetConfigValueForKey(int start, int count, const char *key, const char *value)
{
    // Published dvars reach here whenever they change: nothing to do before
    // the config strings exist.
    if (start < 0 || count <= 0 || start + 2 * count > MAX_CONFIGSTRINGS || !sv.configstrings[start])
        return;
    const ScrStringId keyId = start >= CS_LOWERCASE_FIRST ? Scr_FindLowerStringId(key) : Scr_FindStringIdOfText(key);
    int keySlot = -1;
    const int constant = SV_FindConstConfigstring(key);
    if (constant >= start && constant < start + count)
    {
        // The slot holds its constant text, so the game state leaves it out
        // and the client finds the key there.
        keySlot = constant;
        SV_SetConfigstring(keySlot, key);
    }
    for (int i = 0; keySlot < 0 && i < count; i++)
    {
        const int slot = start + i;
        // A slot with a constant text of its own is kept for that key: given
        // to another one, two keys would share one value slot.
        if (SV_ConfigstringText(slot)[0] == 0 && !SV_ConstConfigstring(slot))
        {
            SV_SetConfigstring(slot, key);
            keySlot = slot;
        }
        else if (keyId && sv.configstrings[slot] == keyId)
        {
            keySlot = slot;
        }
    }
    if (keySlot < 0)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Overflow at config string start value of %i: key values printed below\n",
                         start);
        for (int i = 0; i < count; i++)
            Com_PrintChannel(CON_CHANNEL_SERVER, "%i: %i ( %s )\n", start + i, sv.configstrings[start + i],
                             SV_ConfigstringText(start + i));
        Com_Error(ERR_DROP, "\x15SV_SetConfigValueForKey: overflow");
    }
    SV_SetConfigstring(keySlot + count, value);
}

// ---------------------------------------------------------------------------
// Info config strings and the game's slots

void SV_SetServerinfoConfigstrings()
{
    SV_SetConfigstring(CS_SERVERINFO, Dvar_BuildInfoString(DVAR_SERVERINFO | DVAR_SCRIPTINFO));
    dvarChangedFlags &= ~static_cast<uint32_t>(DVAR_SERVERINFO | DVAR_SCRIPTINFO);
}

void SV_SetSysteminfoConfigstring()
{
    static char info[BIG_INFO_STRING];
    I_strncpyz(info, sizeof(info), Dvar_BuildSystemInfo(DVAR_SYSTEMINFO));
    if (!Dvar_ReadStringByName("fs_game")[0])
    {
        if (strlen(info) + strlen(SYSTEMINFO_EMPTY_GAME_FOLDER) < MAX_INFO_STRING)
            I_strncat(info, sizeof(info), SYSTEMINFO_EMPTY_GAME_FOLDER);
        else
            Com_PrintChannel(CON_CHANNEL_SERVER, "\x15Info string length exceeded\nkey: fs_game\nInfo string:\n%s\n",
                             info);
    }
    SV_SetConfigstring(CS_SYSTEMINFO, info);
    dvarChangedFlags &= ~static_cast<uint32_t>(DVAR_SYSTEMINFO);
}

void SV_GetServerInfoForGame(char *buffer)
{
    I_strncpyz(buffer, MAX_INFO_STRING, Dvar_BuildInfoString(DVAR_SERVERINFO | DVAR_SCRIPTINFO));
}

void SV_SetGameEndTime(int time)
{
    char current[12];
    I_strncpyz(current, sizeof(current), SV_ConfigstringText(CS_GAME_END_TIME));
    // In 64 bits: two script times far apart would overflow an int.
    if (std::llabs(static_cast<long long>(time) - atoi(current)) > GAME_END_TIME_SLACK)
        SV_SetConfigstring(CS_GAME_END_TIME, va("%i", time));
}

void SV_SetMapCenter(const float center[3])
{
    memcpy(sv.mapCenter, center, sizeof(sv.mapCenter));
    // Positions far from the last one go out relative to this centre; the
    // clients take it from slot 12.
    MSG_SetWriteCentre(sv.mapCenter);
    SV_SetConfigstring(CS_MAP_CENTER, va("%f %f %f", center[0], center[1], center[2]));
}

// ---------------------------------------------------------------------------
// Reliable commands

// Letters whose newer command replaces an unsent older one of the same letter.
static bool SV_LetterReplaces(char letter)
{
    return strchr("CDabopqrt", letter) != nullptr;
}

// The first word after "<letter> ", for the per-index replacement of 'd' and 'v'.
static int SV_FirstWordLength(const char *text)
{
    int n = 0;
    while (text[n] && text[n] != ' ')
        n++;
    return n;
}

static bool SV_CommandReplaces(const char *older, const char *newer)
{
    if (strcmp(older, newer) == 0)
        return true;
    const char letter = newer[0];
    if (SV_LetterReplaces(letter))
        return true;
    if ((letter == 'd' || letter == 'v') && older[1] == ' ' && newer[1] == ' ')
    {
        const int n = SV_FirstWordLength(newer + 2);
        return SV_FirstWordLength(older + 2) == n && strncmp(older + 2, newer + 2, static_cast<size_t>(n)) == 0;
    }
    return false;
}

static ReliableCommand *SV_RingEntry(ServerClient *cl, int64_t sequence)
{
    return &cl->reliableCommands[sequence & (MAX_RELIABLE_COMMANDS - 1)];
}

// Removes the unsent type-0 commands, closing up the rest.
static void SV_PurgeIgnorableCommands(ServerClient *cl)
{
    int64_t write = static_cast<int64_t>(cl->reliableSent) + 1;
    for (int64_t read = write; read <= cl->reliableSequence; read++)
    {
        ReliableCommand *entry = SV_RingEntry(cl, read);
        if (entry->type == SV_CMD_CAN_IGNORE)
            continue;
        if (read != write)
            *SV_RingEntry(cl, write) = *entry;
        write++;
    }
    cl->reliableSequence = static_cast<int>(write - 1);
}

// Finds an unsent type-1 command the new one replaces: removes it, moves the
// later ones down and returns true (the new command takes the last place).
static bool SV_ReplaceUnsentCommand(ServerClient *cl, const char *text)
{
    const char letter = text[0];
    if (!letter || letter == 'x' || letter == 'y' || letter == 'z')
        return false;
    for (int64_t seq = static_cast<int64_t>(cl->reliableSent) + 1; seq <= cl->reliableSequence; seq++)
    {
        const ReliableCommand *entry = SV_RingEntry(cl, seq);
        if (entry->type != SV_CMD_RELIABLE || entry->text[0] != letter || !SV_CommandReplaces(entry->text, text))
            continue;
        for (int64_t move = seq; move < cl->reliableSequence; move++)
            *SV_RingEntry(cl, move) = *SV_RingEntry(cl, move + 1);
        return true;
    }
    return false;
}

void SV_AddServerCommand(ServerClient *cl, int type, const char *text)
{
    if (cl->testClient)
        return;
    const int64_t unacked = static_cast<int64_t>(cl->reliableSequence) - cl->reliableAcknowledge;
    if (cl->state != CS_ACTIVE || unacked >= MAX_RELIABLE_UNACKED_KEEP)
    {
        SV_PurgeIgnorableCommands(cl);
        if (type == SV_CMD_CAN_IGNORE)
            return;
    }

    if (!SV_ReplaceUnsentCommand(cl, text))
        cl->reliableSequence++;

    if (static_cast<int64_t>(cl->reliableSequence) - cl->reliableAcknowledge == MAX_RELIABLE_UNACKED_DROP)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "===== pending server commands =====\n");
        for (int64_t seq = static_cast<int64_t>(cl->reliableAcknowledge) + 1; seq < cl->reliableSequence; seq++)
        {
            const ReliableCommand *entry = SV_RingEntry(cl, seq);
            Com_PrintChannel(CON_CHANNEL_SERVER, "cmd %5d: %8d: %s\n", static_cast<int>(seq), entry->time,
                             entry->text);
        }
        Com_PrintChannel(CON_CHANNEL_SERVER, "cmd %5d: %8d: %s\n", cl->reliableSequence, svs.time, text);
        NET_SendConnectionlessText(NS_SERVER, &cl->netchan.peer, "disconnect");
        if (cl->state != CS_ZOMBIE && !cl->pendingDropReason)
            cl->pendingDropReason = "EXE_SERVERCOMMANDOVERFLOW";
        type = SV_CMD_RELIABLE;
        static char overflow[64];
        snprintf(overflow, sizeof(overflow), "%c \"EXE_SERVERCOMMANDOVERFLOW\"", 'w');
        text = overflow;
    }

    ReliableCommand *entry = SV_RingEntry(cl, cl->reliableSequence);
    NET_PrepareReliableCommand(entry->text, text);
    entry->time = svs.time;
    entry->type = type;
}

void SV_QueueServerCommand(ServerClient *cl, int type, const char *fmt, ...)
{
    static char message[SV_MSG_BUFFER_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof(message), fmt, args);
    va_end(args);

    if (cl)
    {
        SV_AddServerCommand(cl, type, message);
        return;
    }
    if (SV_IsDedicated() && strncmp(message, "print", 5) == 0)
    {
        char echo[BROADCAST_ECHO_MAX + 1];
        int n = 0;
        for (const char *p = message; *p && n < BROADCAST_ECHO_MAX; p++)
        {
            if (*p == '\x14' || *p == '\x15')
                continue;
            if (*p == '\n')
            {
                if (n + 2 > BROADCAST_ECHO_MAX)
                    break;
                echo[n++] = '\\';
                echo[n++] = 'n';
                continue;
            }
            echo[n++] = *p;
        }
        echo[n] = 0;
        Com_PrintChannel(CON_CHANNEL_SERVER, "broadcast: %s\n", echo);
    }
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CLIENTLOADING)
            SV_AddServerCommand(&svs.clients[i], type, message);
}

void SV_GameCommandToClient(int clientNum, int type, const char *text)
{
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        return;
    SV_QueueServerCommand(&svs.clients[clientNum], type, "%s", text);
}
