// Canonical name ids: the 16-bit ids that byte code and field tables use for
// the lower-case names of fields and locals, handed out in order per loading
// pass. Owns the map from script string to canonical id.
#pragma once

#include "script/scr_string.h"

#include <cstdint>

// Forgets every id (the start of a loading pass): the next id is 1.
void Scr_ClearCanonicalNames();
// The id of a string, handed out on first use. Takes over the caller's
// reference: the loading pass holds the string (user bit 2).
uint16_t Scr_CanonicalNameId(ScrStringId name);
// The same for a text (the string is interned when it does not exist yet).
uint16_t Scr_CanonicalNameIdOfText(const char *text);
// The id a string already has (0 when none), without handing one out.
uint16_t Scr_FindCanonicalNameId(ScrStringId name);
