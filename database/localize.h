// Localization: the languages present in the installation, the localized
// texts by key (zone assets or ".str" files), and the expansion of composite
// texts with "&&1" argument places. This header is the localization's face to
// the rest of the program.
#pragma once

#include "universal/com_shared.h"

// Languages the installation may hold.
constexpr int LOC_LANGUAGE_COUNT = 15;
// Every translated text is cut to this size with its terminator.
constexpr int LOC_MAX_TEXT = 1024;

void Loc_RegisterDvars();
void Loc_InitLanguages();
// Loads the localized texts again (error recovery).
void Loc_ReloadStrings();
// The index of a language name (any case) among the 15, or -1.
int Loc_LanguageIndexForName(const char *name);
const char *Loc_LanguageName(int index);

// The translation of key, or null.
const char *Loc_Lookup(const char *key);
// The translation, else the key itself (or the "UNLOCALIZED" form with
// "loc_warnings").
const char *Loc_TranslateExeString(const char *key);
// Translates one segment into out (LOC_MAX_TEXT bytes); false when mode 1
// and the key has no translation.
bool Loc_TranslateSegment(const char *key, char *out, int mode);
// The translated composite text, or null when its key cannot be translated.
const char *Loc_ExpandPlaceholders(const char *text, const char *context, int mode);
