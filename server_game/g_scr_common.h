// Game script built-ins: printing and game messages, developer drawing and
// assertions, type tests, dvars and the level time, weapon and animation
// queries, script spawning, attached models, hidden parts and links. The
// built-in tables name these handlers; the message assembler and the self
// checks are shared with the other built-ins.
#pragma once

#include <cstdint>

struct gentity;

// Message kinds named in the assembler's errors.
#define SCR_MESSAGE_GAME "Game Message"
#define SCR_MESSAGE_CHAT "Client Chat Message"
#define SCR_MESSAGE_DVAR "Dvar Value"
#define SCR_MESSAGE_CLIENT_DVAR "Client Dvar Value"

// Builds a message string from parameters first..last into buffer (maxLength
// bytes with the terminator): localized references, player names with "^7"
// and plain text, each piece after the first introduced by its marker byte
// (0x14 localized, 0x15 plain or name). Inside the pieces the markers and 0x16
// become '.', and a double quote of plain text or a name an apostrophe (the
// message travels quoted). Script errors name the kind.
void Scr_ConstructMessageString(int firstParam, int lastParam, const char *kindName, char *buffer, int maxLength);
// Sends "<letter> \"<message of all parameters>\"" as a reliable command of
// type 0: to one client, or to every client for -1.
void GScr_SendGameMessage(int clientNum, char letter);

// Self checks of entity methods: "not an entity", and for players the
// "only valid on players ..." error.
gentity *GScr_GetEntity(uint32_t entref);
gentity *GScr_GetPlayerEntity(uint32_t entref);

// Printing and game messages.
void GScr_createprintchannel();
void GScr_setprintchannel();
void GScr_print();
void GScr_println();
void GScr_iprintln();
void GScr_iprintlnbold();
void PlayerCmd_iprintln(uint32_t entref);
void PlayerCmd_iprintlnbold(uint32_t entref);
void PlayerCmd_sayall(uint32_t entref);
void PlayerCmd_sayteam(uint32_t entref);

// Debug, type tests, dvars and time.
void GScr_print3d();
void GScr_line();
void GScr_assert();
void GScr_assertex();
void GScr_assertmsg();
void GScr_isdefined();
void GScr_isstring();
void GScr_isalive();
void GScr_getdvar();
void GScr_getdvarint();
void GScr_getdvarfloat();
void GScr_setdvar();
void GScr_gettime();
void GScr_getentbynum();

// Weapon and animation queries and script spawning.
void GScr_getweaponmodel();
void GScr_getanimlength();
void GScr_animhasnotetrack();
void GScr_getnotetracktimes();
void GScr_getbrushmodelcenter();
void GScr_spawn();
void GScr_spawnplane();
void GScr_spawnturret();
void GScr_spawnhelicopter();
void GScr_precacheturret();
void ScrCmd_getammocount(uint32_t entref);
void ScrCmd_setmovespeedscale(uint32_t entref);

// Attached models, hidden parts and links.
void ScrCmd_attach(uint32_t entref);
void ScrCmd_detach(uint32_t entref);
void ScrCmd_detachall(uint32_t entref);
void ScrCmd_getattachsize(uint32_t entref);
void ScrCmd_getattachmodelname(uint32_t entref);
void ScrCmd_getattachtagname(uint32_t entref);
void ScrCmd_getattachignorecollision(uint32_t entref);
void ScrCmd_hidepart(uint32_t entref);
void ScrCmd_showpart(uint32_t entref);
void ScrCmd_showallparts(uint32_t entref);
void ScrCmd_linkto(uint32_t entref);
void ScrCmd_unlink(uint32_t entref);
void ScrCmd_enablelinkto(uint32_t entref);
void ScrCmd_getorigin(uint32_t entref);
void ScrCmd_geteye(uint32_t entref);
void ScrCmd_useby(uint32_t entref);
void ScrCmd_getclanid(uint32_t entref);
void ScrCmd_getclanname(uint32_t entref);
