// Player methods of menus, client dvars, scores and rank; see g_scr_player.h.
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_player.h"

#include "server_game/g_cmds.h"
#include "server_game/g_local.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstring>

namespace
{
// Counts the terminator, so a value holds at most 1023 characters. Every buffer given to
// CopyClientDvarValue must be this large.
constexpr int CLIENT_DVAR_VALUE_SIZE = 1024;
// Menu names fill configstrings 1970 to 2001. Clients are sent the position from 0 to 31, not the
// configstring number.
constexpr int CS_MENUS = 1970;
constexpr int MAX_MENUS = 32;
// Both limits are exclusive: 0 to 255 are accepted.
constexpr int RANK_LIMIT = 256;
constexpr int PRESTIGE_LIMIT = 256;

// In this file type 1 carries the menu and dvar commands and type 0 the score lines.
void SendToPlayer(const gentity *player, int type, const char *text)
{
    SV_GameCommandToClient(G_EntityNumber(player), type, text);
}

// The list position of a precached menu; an empty name finds the first
// empty slot. -1 with the error raised for a name not precached.
int MenuIndex(const char *name)
{
    for (int i = 0; i < MAX_MENUS; ++i)
    {
        char text[MAX_STRING_CHARS];
        SV_GetConfigstring(CS_MENUS + i, text, sizeof(text));
        // Case is ignored, and the lowest matching slot wins.
        if (!I_CompareNoCase(text, name))
            return i;
    }
    Scr_Error("Menu '%s' was not precached\n", name);
    return -1;
}

// Pushes 1 once the command is sent and 0 for a client that is not connected. After an error it
// pushes nothing.
void OpenMenu(uint32_t entref, bool noMouse)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // A client still on its way in is no error: the script gets 0, and the menu name is not even
    // read.
    if (player->client->sess.connected != CON_CONNECTED)
    {
        Scr_PushResultInt(0);
        return;
    }
    const int menu = MenuIndex(Scr_ReadParamString(0));
    if (menu < 0)
        return;
    // Menu 5 is sent as "t 5", or as "t 5 1" without the mouse.
    SendToPlayer(player, 1, noMouse ? va("%c %i 1", 't', menu) : va("%c %i", 't', menu));
    Scr_PushResultInt(1);
}

// The value as the client's tokenizer will read it back inside quotes:
// quotes (and the 0x92 apostrophe) become apostrophes, at most 1023
// characters, and no trailing backslash that would escape the closing quote.
void CopyClientDvarValue(const char *value, char *out /* CLIENT_DVAR_VALUE_SIZE */)
{
    int length = 0;
    for (; value[length] && length < CLIENT_DVAR_VALUE_SIZE - 1; ++length)
    {
        // The cast matters where char is signed: the byte 0x92 would then compare as -110 and
        // never match.
        const char c = value[length];
        out[length] = c == '"' || static_cast<unsigned char>(c) == 0x92 ? '\'' : c;
    }
    // Removes the whole run of trailing backslashes, not just one. It runs after the cut to 1023
    // characters, so a backslash that the cut left at the end goes too.
    while (length > 0 && out[length - 1] == '\\')
        --length;
    out[length] = 0;
}

// The name is put into the command without quotes, unlike the value, so it has to pass this test
// before any command is built from it.
bool CheckDvarName(const char *name)
{
    if (Dvar_NameIsValid(name))
        return true;
    Scr_Error("Dvar %s has an invalid dvar name", name ? name : "");
    return false;
}
} // namespace

void PlayerCmd_openmenu(uint32_t entref)
{
    OpenMenu(entref, false);
}

void PlayerCmd_openmenunomouse(uint32_t entref)
{
    OpenMenu(entref, true);
}

void PlayerCmd_closemenu(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        SendToPlayer(player, 1, va("%c", 'u'));
}

void PlayerCmd_closeingamemenu(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        SendToPlayer(player, 1, va("%c", 'L'));
}

void PlayerCmd_showscoreboard(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        G_SendScoreboardMessage(player);
}

void PlayerCmd_setclientdvar(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const char *name = Scr_ReadParamString(0);
    // A localized value is the message of parameters 1 to the last.
    char message[CLIENT_DVAR_VALUE_SIZE];
    const char *value;
    if (Scr_ParamValueType(1) == SCR_LOCALIZED_STRING)
    {
        Scr_ConstructMessageString(1, Scr_ParamCount() - 1, SCR_MESSAGE_CLIENT_DVAR, message, sizeof(message));
        value = message;
    }
    else
    {
        value = Scr_ReadParamString(1);
    }
    // Covers the name, the value and the message construction at once, before either string is
    // used.
    if (Scr_PendingError() || !CheckDvarName(name))
        return;
    char copy[CLIENT_DVAR_VALUE_SIZE];
    CopyClientDvarValue(value, copy);
    // Not va: a long value and name overrun its buffer; the reliable command
    // keeps what fits.
    char command[2 * CLIENT_DVAR_VALUE_SIZE + 8];
    // Name ui_x and value say "hi" give v ui_x "say 'hi'". A full value of 1023 characters leaves
    // room for a name of 1027; snprintf cuts what goes beyond the buffer.
    snprintf(command, sizeof(command), "%c %s \"%s\"", 'v', name, copy);
    SendToPlayer(player, 1, command);
}

void PlayerCmd_setclientdvars(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int count = Scr_ParamCount();
    if (count % 2)
    {
        Scr_Error("Not enough parameters to setclientdvar() - must be an even number of parameters (dvar, value, "
                  "dvar, value, etc.)\n");
        return;
    }
    // The pairs are gathered into one command: a, 1, b, 2 becomes v a "1" b "2".
    char command[CLIENT_DVAR_VALUE_SIZE] = "v";
    for (int i = 0; i < count; i += 2)
    {
        const char *name = Scr_ReadParamString(i);
        const char *value = Scr_ReadParamString(i + 1);
        // An error in any pair returns before the send, so the pairs ahead of it are not sent
        // either.
        if (Scr_PendingError() || !CheckDvarName(name))
            return;
        char copy[CLIENT_DVAR_VALUE_SIZE];
        CopyClientDvarValue(value, copy);
        I_strncat(command, sizeof(command), " ");
        I_strncat(command, sizeof(command), name);
        I_strncat(command, sizeof(command), " \"");
        I_strncat(command, sizeof(command), copy);
        I_strncat(command, sizeof(command), "\"");
    }
    SendToPlayer(player, 1, command);
}

void PlayerCmd_updatescores(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // The level keeps axis first, then allies.
    SendToPlayer(player, 0, va("%c %i", 'H', level.teamScores[1]));
    // By that order 'H' carries the allied score and 'G' the axis score.
    SendToPlayer(player, 0, va("%c %i", 'G', level.teamScores[0]));
}

void PlayerCmd_updatedmscores(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int self = G_EntityNumber(player);
    int other = -1;
    // Finds the first sorted client other than the player. With the order 4, 2, 7, player 4 gets
    // client 2 and player 7 gets client 4.
    for (int i = 0; i < level.numConnectedClients && i < MAX_GAME_CLIENTS; ++i)
    {
        if (level.sortedClients[i] != self)
        {
            other = level.sortedClients[i];
            break;
        }
    }
    SendToPlayer(player, 0, va("%c %i %i", 'I', self, player->client->sess.score));
    // A player alone on the server leaves other at -1 and gets only its own line. The upper bound
    // protects the index into g_clients.
    if (other >= 0 && other < MAX_GAME_CLIENTS)
        SendToPlayer(player, 0, va("%c %i %i", 'I', other, g_clients[other].sess.score));
}

void PlayerCmd_setrank(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // Read as unsigned: a negative value counts as too large.
    const unsigned rank = static_cast<unsigned>(Scr_ReadParamInt(0));
    if (Scr_PendingError())
        return;
    if (rank >= static_cast<unsigned>(RANK_LIMIT))
    {
        // The cast back shows the number as the script gave it: -1 is tested as 4294967295 but
        // printed as -1.
        Scr_Error("'%i' is an illegal rank value.  Must be less than %i.\n", static_cast<int>(rank), RANK_LIMIT);
        return;
    }
    // Stored before the prestige is read, so an illegal prestige raises its error with the new
    // rank already in place.
    player->client->sess.cs.rank = static_cast<int>(rank);
    // With a single parameter the prestige keeps its old value.
    if (Scr_ParamCount() < 2)
        return;
    const unsigned prestige = static_cast<unsigned>(Scr_ReadParamInt(1));
    if (Scr_PendingError())
        return;
    if (prestige >= static_cast<unsigned>(PRESTIGE_LIMIT))
    {
        Scr_Error("'%i' is an illegal prestige value.  Must be less than %i.\n", static_cast<int>(prestige),
                  PRESTIGE_LIMIT);
        return;
    }
    player->client->sess.cs.prestige = static_cast<int>(prestige);
}
