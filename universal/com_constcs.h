// Constant config strings: the built-in table of texts that every match puts
// in the same config-string slots (published dvar names, localization keys,
// model, menu and material names), so that the server and the client can
// name such a text by its row instead of sending it. Owns the table's hashes,
// its row count and the bit set of the slots that have a constant text.
#pragma once

#include "universal/com_shared.h"

// One row. The rows come from universal/com_constcs.txt (generated into the
// program by the build) and are shared by server and client: a row's place
// is what the two sides agree on, so rows never move.
struct ConstConfigString
{
    int index;        // the config-string slot the text belongs to; 0 ends the table
    const char *text;
    int hash;         // set by Com_InitConstConfigStrings
};

// Rows the table holds (the terminating row not counted).
constexpr int CONST_CONFIG_STRING_COUNT = 832;
// Highest slot with a constant text (the bit set covers 0..this).
constexpr int CONST_CONFIG_STRING_MAX_SLOT = 2273;
// Slots from here on compare their texts without case (model, menu and
// material names); the slots below compare exactly (dvar names, keys).
constexpr int CONST_CONFIG_STRING_NOCASE_SLOT = 821;
// Texts this long or longer hash by their length alone.
constexpr int CONST_CONFIG_STRING_HASH_LIMIT = 256;

// 1..2147483646: h = h * 31 + c over the signed bytes (32-bit wrap-around),
// taken unsigned modulo 2147483646, plus 1; a text of 256 bytes or more
// gives (length / 4) modulo 2147483646 plus 1 without reading it.
int Com_TextHash(int length, const char *text);
// Com_TextHash of the text lower-cased (A to Z).
int Com_TextHashLower(const char *text);

// Start-up: hashes every row (exactly below slot 821, lower-cased from it),
// marks the slots and counts the rows. Idempotent.
void Com_InitConstConfigStrings();
// The first row whose text matches (with case below slot 821, without case
// from it), or -1.
int Com_FindConstConfigString(const char *text);
// The row (0-based), or null outside the table.
const ConstConfigString *Com_ConstConfigStringRow(int row);
int Com_ConstConfigStringCount();
// True when the slot has a constant text.
bool Com_IsConstConfigStringSlot(int slot);
