// Chat lines of players and scripts, formatted for each receiving client and
// written to the game log, and the scoreboard command.
#include "server_game/g_cmds.h"

#include "server_game/g_client.h"
#include "server_game/g_main.h"
#include "server/sv_game.h"

#include "universal/com_print.h"
#include "universal/com_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int CHAT_NAME_CHARS = 63;
constexpr int CHAT_PREFIX_SIZE = 64;
constexpr int CHAT_SENDER_SIZE = 128;
} // namespace

static void G_TeamLocation(int team, char *out, int size)
{
    out[0] = 0;
    const Dvar *dvar = Dvar_LookupByName(team == TEAM_AXIS ? "g_TeamName_Axis" : "g_TeamName_Allies");
    if (dvar)
        I_strncpyz(out, size, Dvar_FormatValue(dvar, dvar->current));
}

void G_BroadcastChat(const char *text, gentity *speaker, int mode)
{
    GameClient *client = speaker->client;
    if (!client)
        return;
    const int team = client->sess.cs.team;
    if (mode == CHAT_MODE_TEAM && team != TEAM_AXIS && team != TEAM_ALLIES)
        mode = CHAT_MODE_ALL;

    char name[CHAT_NAME_CHARS + 1];
    I_strncpyz(name, sizeof(name), client->sess.cs.name);
    I_StripColorCodes(name);

    // The text is made safe once, for the log, the console and the command
    // alike: no line breaks, no terminal sequences, no quote that would end
    // the quoted text on the clients. The key bytes stay: a script's chat
    // message marks its localized references and plain pieces with them (the
    // message assembler lets no other marker through); a player's typed text
    // has lost them already in its command.
    char line[MAX_STRING_CHARS];
    I_strncpyz(line, sizeof(line), text);
    G_SanitizeReceivedText(line, true);

    const int clientNum = G_EntityNumber(speaker);
    const char *guid = SV_GetClientGuid(clientNum);
    char location[64] = "";
    char colour;
    if (mode == CHAT_MODE_ALL)
    {
        G_WriteGameLog("say;%s;%d;%s;%s\n", guid, clientNum, name, line);
        colour = '7';
    }
    else
    {
        G_WriteGameLog("sayteam;%s;%d;%s;%s\n", guid, clientNum, name, line);
        colour = '5';
        G_TeamLocation(team, location, sizeof(location));
    }
    // The clients read a backslash before the closing quote as a quote in
    // the text, so the sent line ends in none (the cut can leave one too).
    line[CHAT_SENT_CHARS] = 0;
    I_DropTrailingBackslashes(line);
    if (Dvar_ReadIntByName("dedicated"))
        Com_PrintChannel(CON_CHANNEL_SERVER, "%s%s\n", name, line);
    for (int i = 0; i < level.maxclients; ++i)
        G_SendChatLine(speaker, &g_entities[i], mode, colour, location, name, line);
}

void G_SendChatLine(gentity *speaker, gentity *target, int mode, char colour, const char *location,
                    const char *name, const char *text)
{
    if (!target->inUse || !target->client || target->client->sess.connected != CON_CONNECTED)
        return;
    if (mode == CHAT_MODE_TEAM && !G_OnSameTeam(speaker, target))
        return;
    const ClientSession &from = speaker->client->sess;
    if (!g_deadChat->current.enabled && from.sessionState != SESS_STATE_PLAYING &&
        target->client->sess.sessionState == SESS_STATE_PLAYING)
        return;
    const int team = from.cs.team;
    const char *teamColour = "";
    if (team == TEAM_AXIS || team == TEAM_ALLIES)
        teamColour = target->client->sess.cs.team == team ? "^8" : "^9";

    char prefix[CHAT_PREFIX_SIZE];
    if (team == TEAM_SPECTATOR)
        snprintf(prefix, sizeof(prefix), "%c(%cGAME_SPECTATOR%c)", KEY_ARG, KEY_OPEN, KEY_ARG);
    else if (from.sessionState != SESS_STATE_PLAYING)
        snprintf(prefix, sizeof(prefix), "%c%s(%cGAME_DEAD%c)", KEY_ARG, teamColour, KEY_OPEN, KEY_ARG);
    else
        snprintf(prefix, sizeof(prefix), "%c%s", KEY_ARG, teamColour);

    char sender[CHAT_SENDER_SIZE];
    if (mode == CHAT_MODE_TEAM)
        snprintf(sender, sizeof(sender), "%s(%c%s%c)%s^7: ", prefix, KEY_OPEN, location, KEY_ARG, name);
    else
        snprintf(sender, sizeof(sender), "%s%s%s: ", prefix, name, "^7");

    char command[MAX_STRING_CHARS];
    snprintf(command, sizeof(command), "%c \"%c%s^%c%s\"", mode == CHAT_MODE_TEAM ? 'i' : 'h', KEY_ARG, sender,
             colour, text);
    SV_GameCommandToClient(G_EntityNumber(target), 0, command);
}

// The score limit the scoreboard shows: the game type's score limit, else its
// round limit.
static int G_ScoreboardLimit()
{
    const char *type = g_gametype ? g_gametype->current.string : "";
    const char *names[2] = {"scr_%s_scorelimit", "scr_%s_roundlimit"};
    for (const char *format : names)
    {
        char name[128];
        snprintf(name, sizeof(name), format, type);
        const Dvar *dvar = Dvar_LookupByName(name);
        if (!dvar)
            continue;
        const int value = Dvar_ReadIntByName(name);
        if (value)
            return value;
    }
    return 0;
}

void G_SendScoreboardMessage(gentity *entity)
{
    // The board travels as one reliable command, which carries at most
    // MAX_STRING_CHARS - 1 characters: the server cuts a longer one, and a
    // client reading a cut board takes its missing entries as client 0 with
    // zeros and the last entry's numbers cut short. So entries that would
    // take the whole command past that are dropped here like those past the
    // list's own limit. The header is measured with the most entries the
    // board can have, never fewer digits than the one sent.
    const int candidates = std::min(level.numConnectedClients, MAX_GAME_CLIENTS);
    const int limit = G_ScoreboardLimit();
    char header[64];
    const int headerLength = snprintf(header, sizeof(header), "%c %i %i %i %i", 'b', candidates, level.teamScores[0],
                                      level.teamScores[1], limit);
    const int listLimit = std::min(SCOREBOARD_LIST_CHARS, MAX_STRING_CHARS - 1 - headerLength);
    char list[SCOREBOARD_LIST_CHARS + 1];
    int length = 0;
    int entries = 0;
    list[0] = 0;
    for (int i = 0; i < candidates; ++i)
    {
        const int number = level.sortedClients[i];
        const ClientSession &sess = g_clients[number].sess;
        const int ping = sess.connected == CON_CONNECTING ? -1 : SV_GameClientPing(number);
        char entry[128];
        const int written = snprintf(entry, sizeof(entry), " %i %i %i %i %i %i %i", number, sess.score, ping,
                                     sess.deaths, sess.statusIcon, sess.kills, sess.assists);
        if (written < 0 || written >= static_cast<int>(sizeof(entry)) || length + written > listLimit)
        {
            Com_PrintErrorChannel(CON_CHANNEL_SERVER, "Scoreboard message too large: %i\n", length + written);
            Com_PrintDevChannel(CON_CHANNEL_LOGFILE_ONLY, "%s\n%s\n", entry, list);
            break;
        }
        memcpy(list + length, entry, written + 1);
        length += written;
        ++entries;
    }
    char command[SCOREBOARD_COMMAND_SIZE];
    const int written = snprintf(command, sizeof(command), "%c %i %i %i %i%s", 'b', entries, level.teamScores[0],
                                 level.teamScores[1], limit, list);
    if (written < 0 || written >= static_cast<int>(sizeof(command)))
    {
        Com_PrintErrorChannel(CON_CHANNEL_SERVER, "Scoreboard message too large > %i.  Message not sent.\n",
                              SCOREBOARD_COMMAND_SIZE);
        Com_PrintDevChannel(CON_CHANNEL_LOGFILE_ONLY, "%s\n", command);
        return;
    }
    SV_GameCommandToClient(G_EntityNumber(entity), 1, command);
}
