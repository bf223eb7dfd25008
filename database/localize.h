// Localization: the language table and the language dvars, the choice of a
// language that has localized files, the translation of keys (localize
// assets with fast files, ".str" files without), the expansion of composite
// texts with "&&1".."&&9" argument places, and the measuring of texts in the
// double-byte languages. Owns the language table, the "loc_" dvars and the
// per-thread translation buffers.
#pragma once

#include "universal/com_shared.h"

// Languages the installation may hold.
constexpr int LOC_LANGUAGE_COUNT = 15;
// Every translated text is cut to this size with its terminator.
constexpr int LOC_MAX_TEXT = 1024;
// Rotating result buffers of Loc_ExpandPlaceholders (per thread): a result
// stays valid across this many further expansions of the same thread.
constexpr int LOC_EXPAND_BUFFER_COUNT = 10;

// Language numbers as "loc_language" stores them (configurations keep them:
// the order never changes).
enum LocLanguage
{
    LOC_ENGLISH = 0,
    LOC_KOREAN = 8,
    LOC_TAIWANESE = 9,
    LOC_JAPANESE = 10,
    LOC_CHINESE = 11,
    LOC_THAI = 12,
};

// The control bytes of a composite text (Loc_ExpandPlaceholders).
constexpr char LOC_SEGMENT_TRANSLATE = '\x14'; // the following segments are keys
constexpr char LOC_SEGMENT_LITERAL = '\x15';   // the following segments are plain text
constexpr char LOC_SEGMENT_ARGUMENT = '\x16';  // the next segment's own "&&" are not places

// Modes of Loc_TranslateSegment and Loc_ExpandPlaceholders.
constexpr int LOC_MODE_DEFAULT = 0;
constexpr int LOC_MODE_REQUIRE = 1; // a missing key fails instead of showing UNLOCALIZED

// ---------------------------------------------------------------------------
// Languages

void Loc_RegisterDvars();
// Marks the languages the search path has localized entries for and loads the
// strings of "loc_language", falling back to the first language that loads.
void Loc_InitLanguages();
// Error recovery: reports a load of the strings that an error cut short (the
// texts read so far stay; the rest show as untranslated keys).
void Loc_ReloadStrings();
// False without localized entries for the language; true once its strings
// were loaded (a failing file is reported, not fatal).
bool Loc_LoadLanguageStrings(int language);

// The language's name; a number outside 0..14 names English.
const char *Loc_LanguageName(int index);
// Finds a name (any case); index 0 and false when it is none of the 15.
bool Loc_LanguageIndex(const char *name, int *index);
// The same as an index, or -1.
int Loc_LanguageIndexForName(const char *name);
bool Loc_LanguageAvailable(int language);
// start when available, else the next available one after it (wrapping), else 0.
int Loc_FirstAvailableLanguage(int start);
// True while "loc_language" is one of the double-byte languages (8 to 12).
bool Loc_IsDoubleByteLanguage();

// ---------------------------------------------------------------------------
// Translation

// The translation of key, or null (translation off, a key shorter than two
// characters, or no text for it).
const char *Loc_Lookup(const char *key);
// The localize asset's text, or null.
const char *Loc_LookupInZone(const char *key);
// The translation, else the key itself (or "^1UNLOCALIZED(^7KEY^1)^7" with
// "loc_warnings"). In the calling thread's buffer.
const char *Loc_TranslateExeString(const char *key);
// Translates one segment into out (LOC_MAX_TEXT bytes); false when mode is
// LOC_MODE_REQUIRE and the key has no translation.
bool Loc_TranslateSegment(const char *key, char *out, int mode);
// The translated composite text (in one of the calling thread's rotating
// buffers), or null when a key cannot be translated in LOC_MODE_REQUIRE.
const char *Loc_ExpandPlaceholders(const char *text, const char *context, int mode);

// ---------------------------------------------------------------------------
// Measuring

// The character at text: its code, and its length in bytes (1, or 2 for a
// double-byte pair of the current language).
int Loc_NextChar(const char *text, int *length);
// Characters shown: line breaks and colour codes ("^" and a digit) not counted.
int Loc_VisibleCharCount(const char *text);
