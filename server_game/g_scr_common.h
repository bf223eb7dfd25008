// What the game script built-ins of printing and game messages, debug and
// dvars, weapon and animation queries, spawning, attachments and links share
// with the other built-ins: the message assembler, the self checks of entity
// methods and the placement vector read. Their handlers are declared with the
// built-in tables.
#pragma once

#include "server_game/g_scr_builtins.h"

#include <cstdint>

struct gentity;

// The server game's user of the script's animation-tree registry.
constexpr int SCR_SERVER_ANIM_USER = 1;

// Queues a reliable command of that type (0 may be dropped when the client's
// queue is full, 1 never is) for every client slot that holds a connection.
void GScr_CommandToEveryClient(int type, const char *text);

// Message kinds named in the assembler's errors.
#define SCR_MESSAGE_GAME "Game Message"
#define SCR_MESSAGE_CHAT "Client Chat Message"
#define SCR_MESSAGE_DVAR "Dvar Value"
#define SCR_MESSAGE_CLIENT_DVAR "Client Dvar Value"

// Builds a message string from parameters first..last into buffer (maxLength
// bytes with the terminator): localized references, player names with "^7"
// and plain text. A localized reference is introduced by 0x14 unless it comes
// first; a name or a non-empty plain text always by 0x15. Inside the pieces
// the markers and 0x16 become '.', and a double quote an apostrophe (the
// message travels quoted). Script errors name the kind.
void Scr_ConstructMessageString(int firstParam, int lastParam, const char *kindName, char *buffer, int maxLength);
// Sends "<letter> \"<message of all parameters>\"" as a reliable command of
// type 0: to one client, or to every client for -1.
void GScr_SendGameMessage(int clientNum, char letter);

// Self checks of entity methods: "not an entity", and for players the
// "only valid on players ..." error.
gentity *GScr_GetEntity(uint32_t entref);
gentity *GScr_GetPlayerEntity(uint32_t entref);
// Reads a vector that places something in the world: a non-finite component
// is the script error "non-finite vector". False after an error.
bool GScr_ReadFiniteVector(int index, float *out);
// A team name parameter of the objective and radar built-ins: "none" 0,
// "axis" 1, "allies" 2; any other name is the script error "Illegal team
// string ..." on that parameter, and -1.
int GScr_ReadTeamName(int index);
