// Script printing, the message assembler and game messages; see g_scr_common.h.
#include "server_game/g_scr_common.h"

#include "server_game/g_cmds.h"
#include "server_game/g_local.h"

#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{
// Turns script parameters into text for clients and for print channels. Scr_ConstructMessageString
// is the core: it joins localized references, player names and plain strings into one buffer, with
// marker bytes telling the pieces apart. Game messages wrap that buffer in a quoted command, and
// chat hands it to G_BroadcastChat; both stop when an error is pending after assembly. The print
// built-ins skip the assembler and write each parameter's debug text to level.scriptPrintChannel,
// which setprintchannel changes.
constexpr char MARK_LOCALIZED = 0x14;
constexpr char MARK_PLAIN = 0x15;
// No piece is ever introduced with this byte here; it is only kept out of the copied text, like
// the other two.
constexpr char MARK_RESERVED = 0x16;
// Game messages and their command around them ("f \"...\"").
constexpr int GAME_MESSAGE_SIZE = 1024;
// The letter, a space, two quotes and the terminator need 5 bytes beyond the text, so the 8 extra
// ones hold the longest message without cutting its closing quote.
constexpr int GAME_MESSAGE_COMMAND_SIZE = GAME_MESSAGE_SIZE + 8;
constexpr int CHAT_MESSAGE_SIZE = 1023;

bool IsMarker(char c)
{
    return c == MARK_LOCALIZED || c == MARK_PLAIN || c == MARK_RESERVED;
}

// Copies a piece: markers become '.', and a double quote an apostrophe (a
// one-character localized reference may be a quote too).
int CopyPiece(char *out, int position, const char *text, int length)
{
    for (int i = 0; i < length; ++i)
    {
        char c = text[i];
        if (IsMarker(c))
            c = '.';
        else if (c == '"')
            c = '\'';
        // Every replacement is one byte for one byte, so the length checked beforehand still holds
        // after the copy. Without it a quote in a player name would end the quoted command
        // argument early.
        out[position++] = c;
    }
    return position;
}

bool LengthFits(int index, int position, int length, const char *kindName, int maxLength)
{
    // The extra 1 is the marker, and the strict comparison leaves a byte for the terminator. With
    // maxLength 1024 and position 0, a length of 1022 fits (1023 < 1024): marker at 0, text at 1
    // to 1022, terminator at 1023.
    if (position + length + 1 < maxLength)
        return true;
    Scr_ParamError(index, "%s is too long. Max length is %i\n", kindName, maxLength);
    return false;
}

bool IsLocalizedReference(const char *text)
{
    if (strlen(text) <= 1)
        return true;
    for (const char *p = text; *p; ++p)
    {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 127 may have.
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_')
            return false;
    }
    return true;
}

// The plain text's test: no escape byte before its first letter; a letter
// gives the localization warning when asked for.
bool PlainTextPasses(int index, const char *text, const char *kindName)
{
    for (const char *p = text; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsMarker(static_cast<char>(c)))
        {
            Scr_ParamError(index, "bad escape character (%i) present in string", c);
            return false;
        }
        // The scan ends at the first letter, so a marker byte behind it is not reported here: "1"
        // followed by 0x15 is an error, while "a" followed by 0x15 passes and CopyPiece makes it
        // "a.".
        if (isalpha(c))
        {
            if (Dvar_ReadBoolByName("loc_warnings"))
            {
                if (Dvar_ReadBoolByName("loc_warningsAsErrors"))
                    Com_Error(ERR_LOCALIZATION,
                              "non-localized %s strings are not allowed to have letters in them: \"%s\"", kindName,
                              text);
                Com_PrintChannel(CON_CHANNEL_PLAYERWEAP,
                                 "WARNING: Non-localized %s string is not allowed to have letters in it. Must be "
                                 "changed over to a localized string: \"%s\"\n",
                                 kindName, text);
            }
            return true;
        }
    }
    return true;
}

void SendCommandToClients(int clientNum, const char *command)
{
    // -1 addresses every connected client; another number outside 0 to maxclients - 1 is dropped
    // silently.
    if (clientNum == -1)
        GScr_CommandToEveryClient(0, command);
    else if (clientNum >= 0 && clientNum < level.maxclients)
        SV_GameCommandToClient(clientNum, 0, command);
}

void SayFromScript(uint32_t entref, int mode)
{
    gentity *self = GScr_GetPlayerEntity(entref);
    if (!self)
        return;
    char message[CHAT_MESSAGE_SIZE];
    // With no parameters lastParam is -1, the assembly loop does not run and the message is empty.
    Scr_ConstructMessageString(0, Scr_ParamCount() - 1, SCR_MESSAGE_CHAT, message, sizeof(message));
    if (Scr_PendingError())
        return;
    G_BroadcastChat(message, self, mode);
}
} // namespace

void GScr_CommandToEveryClient(int type, const char *text)
{
    // Both limits are needed: maxclients is the level's setting, MAX_GAME_CLIENTS bounds the
    // g_clients array.
    for (int i = 0; i < level.maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        if (g_clients[i].sess.connected != CON_DISCONNECTED)
            SV_GameCommandToClient(i, type, text);
    }
}

// Joins the parameters firstParam to lastParam. The caller must test Scr_PendingError afterwards,
// since an empty buffer can also be a valid result. For example, the localized reference MP_SCORE
// followed by the plain string "5" gives MP_SCORE, byte 0x15, then 5.
void Scr_ConstructMessageString(int firstParam, int lastParam, const char *kindName, char *buffer, int maxLength)
{
    // A raised error leaves an empty message (when the raise comes back).
    buffer[0] = 0;
    int position = 0;
    for (int index = firstParam; index <= lastParam; ++index)
    {
        const int type = Scr_ParamValueType(index);
        if (type == SCR_LOCALIZED_STRING)
        {
            const char *text = Scr_StringText(Scr_ReadParamLocStringId(index));
            if (!IsLocalizedReference(text))
            {
                Scr_ParamError(index,
                               "Illegal localized string reference: %s must contain only alpha-numeric characters "
                               "and underscores",
                               text);
                buffer[0] = 0;
                return;
            }
            const int length = static_cast<int>(strlen(text));
            if (!LengthFits(index, position, length, kindName, maxLength))
            {
                buffer[0] = 0;
                return;
            }
            // A localized reference at the very start carries no marker, so an unmarked beginning
            // means a localized one. Plain pieces and player names are marked even at position 0.
            if (position > 0)
                buffer[position++] = MARK_LOCALIZED;
            position = CopyPiece(buffer, position, text, length);
            continue;
        }
        if (type == SCR_OBJECT && Scr_ParamObjectType(index) == SCR_ENTITY)
        {
            const uint32_t ref = Scr_ReadParamEntityRef(index);
            // The upper 16 bits hold the entity class and the lower 16 the number; the number may
            // index g_entities only when the class matches.
            gentity *entity = (ref >> 16) == SCR_CLASS_ENTITY ? &g_entities[ref & 0xFFFF] : nullptr;
            if (!entity || !entity->client)
            {
                Scr_ParamError(index, "Entity is not a player");
                buffer[0] = 0;
                return;
            }
            char name[MAX_CLIENT_NAME + 3];
            // The name skips PlainTextPasses, so its letters cause no localization warning; stray
            // marker bytes and quotes in it are handled by CopyPiece.
            snprintf(name, sizeof(name), "%s^7", entity->client->sess.cs.name);
            const int length = static_cast<int>(strlen(name));
            if (!LengthFits(index, position, length, kindName, maxLength))
            {
                buffer[0] = 0;
                return;
            }
            buffer[position++] = MARK_PLAIN;
            position = CopyPiece(buffer, position, name, length);
            continue;
        }
        const char *text = Scr_ReadParamString(index);
        const int length = static_cast<int>(strlen(text));
        if (!PlainTextPasses(index, text, kindName) || !LengthFits(index, position, length, kindName, maxLength))
        {
            buffer[0] = 0;
            return;
        }
        // An empty string adds no marker either, so a localized reference after it can still count
        // as the first piece.
        if (length > 0)
        {
            buffer[position++] = MARK_PLAIN;
            position = CopyPiece(buffer, position, text, length);
        }
    }
    buffer[position] = 0;
}

void GScr_SendGameMessage(int clientNum, char letter)
{
    char message[GAME_MESSAGE_SIZE];
    Scr_ConstructMessageString(0, Scr_ParamCount() - 1, SCR_MESSAGE_GAME, message, sizeof(message));
    if (Scr_PendingError())
        return; // a length error leaves nothing sent
    // The message is placed directly before a closing quote, so a backslash at its end would touch
    // that quote in the command.
    I_DropTrailingBackslashes(message);
    char command[GAME_MESSAGE_COMMAND_SIZE];
    snprintf(command, sizeof(command), "%c \"%s\"", letter, message);
    SendCommandToClients(clientNum, command);
}

// ---------------------------------------------------------------------------
// Print channels and developer prints

void GScr_createprintchannel()
{
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("illegal call to createprintchannel()");
        return;
    }
    if (!Con_AddChannelName(Scr_ReadParamString(0), true))
        Scr_Error("Unable to create new channel.  Maximum number of channels exeeded.");
}

void GScr_setprintchannel()
{
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("illegal call to setprintchannel()");
        return;
    }
    // -1 means no usable channel; parameters of other types and failed lookups all end in the one
    // error below.
    int channel = -1;
    const int type = Scr_ParamValueType(0);
    if (type == SCR_STRING)
    {
        if (!Con_LookupChannel(Scr_ReadParamString(0), &channel))
            channel = -1;
    }
    else if (type == SCR_INT)
    {
        channel = Scr_ReadParamInt(0);
        if (!Con_ChannelInUse(channel))
            channel = -1;
    }
    if (channel < 0)
    {
        Scr_ParamError(0, "Invalid Print Channel");
        return;
    }
    if (!Con_ChannelScriptMayPrint(channel))
    {
        Scr_ParamError(0, "Script does not have permission to print to this channel");
        return;
    }
    // The previous channel is returned before it is overwritten, so a script can keep the number
    // and restore the channel later.
    Scr_PushResultInt(level.scriptPrintChannel);
    level.scriptPrintChannel = channel;
}

namespace
{
void PrintParams(bool newline)
{
    // The dvar pointer may still be null, hence the double test; when spam is off, the parameters
    // are not even read.
    if (g_noScriptSpam && g_noScriptSpam->current.enabled)
        return;
    // Nothing is put between the parameters: 1 and 2 print as "12".
    for (int i = 0; i < Scr_ParamCount(); ++i)
        Com_PrintChannel(level.scriptPrintChannel, "%s", Scr_ReadParamDebugText(i));
    if (newline)
        Com_PrintChannel(level.scriptPrintChannel, "\n");
}
} // namespace

void GScr_print()
{
    PrintParams(false);
}

void GScr_println()
{
    PrintParams(true);
}

// ---------------------------------------------------------------------------
// Game messages and chat

void GScr_iprintln()
{
    GScr_SendGameMessage(-1, 'f');
}

void GScr_iprintlnbold()
{
    GScr_SendGameMessage(-1, 'g');
}

void PlayerCmd_iprintln(uint32_t entref)
{
    gentity *self = GScr_GetPlayerEntity(entref);
    // A player's entity number is also its client number, so it can be passed on as the receiver.
    if (self)
        GScr_SendGameMessage(G_EntityNumber(self), 'f');
}

void PlayerCmd_iprintlnbold(uint32_t entref)
{
    gentity *self = GScr_GetPlayerEntity(entref);
    if (self)
        GScr_SendGameMessage(G_EntityNumber(self), 'g');
}

void PlayerCmd_sayall(uint32_t entref)
{
    SayFromScript(entref, CHAT_MODE_ALL);
}

void PlayerCmd_sayteam(uint32_t entref)
{
    SayFromScript(entref, CHAT_MODE_TEAM);
}
