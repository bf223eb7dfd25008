// Languages, translation and placeholder expansion.
#include "database/localize.h"

#include "database/db_registry.h"
#include "database/fs_local.h"
#include "database/strfile.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <algorithm>
#include <cstring>

// The language names in their index order.
static const char *const s_languageNames[LOC_LANGUAGE_COUNT] = {
    "english", "french", "german", "italian", "spanish", "british", "russian", "polish",
    "korean", "taiwanese", "japanese", "chinese", "thai", "leet", "czech",
};
static_assert(sizeof(s_languageNames) / sizeof(s_languageNames[0]) == LOC_LANGUAGE_COUNT, "one name per language");

// Rebuilt by Loc_InitLanguages from the mounted localized folders and packs; until that has run,
// no language counts as available.
static bool s_languageAvailable[LOC_LANGUAGE_COUNT];

// Dvar flags of the two language dvars: archived, and latched so that a
// change waits for the next file-system start.
static constexpr uint16_t LOC_LANGUAGE_DVAR_FLAGS = DVAR_ARCHIVE | DVAR_LATCHED;

// Translation results are per thread: the render thread measures texts while
// the main thread translates.
static thread_local char t_exeStringBuffer[LOC_MAX_TEXT];
// A ring for each thread: an expanded text stays valid until LOC_EXPAND_BUFFER_COUNT further
// expansions on the same thread, so several can be used in one expression.
static thread_local char t_expandBuffers[LOC_EXPAND_BUFFER_COUNT][LOC_MAX_TEXT];
static thread_local int t_expandNext;

// Stands in for the first '&' of "&&" in an argument segment until the result
// is finished, when it becomes '%'. Segments never hold it: it separates them.
static constexpr char LOC_PLACE_MARKER = LOC_SEGMENT_ARGUMENT;

// A dvar of any type read as a boolean (a script may have made it a string).
static bool Loc_DvarBool(const char *name)
{
    return Dvar_ReadBoolByName(name);
}

// "loc_warningsAsErrors", except while an error is being handled: recovery
// translates the error's own message, and a second error there would end the
// process. Then the warning is printed instead.
static bool Loc_WarningsAreErrors()
{
    return Loc_DvarBool("loc_warningsAsErrors") && !Com_ErrorInProgress();
}

// ---------------------------------------------------------------------------
// Languages

void Loc_RegisterDvars()
{
    Dvar_DeclareInt("loc_language", LOC_ENGLISH, 0, LOC_LANGUAGE_COUNT - 1, LOC_LANGUAGE_DVAR_FLAGS, "Language");
    Dvar_DeclareBool("loc_forceEnglish", false, LOC_LANGUAGE_DVAR_FLAGS, "Force english localized strings");
    // Loc_Lookup finds nothing while this is off, so keys are then shown as they are or handled as
    // untranslated.
    Dvar_DeclareBool("loc_translate", true, DVAR_LATCHED, "Enable translations");
    Dvar_DeclareBool("loc_warnings", false, DVAR_NOFLAG, "Enable localization warnings");
    Dvar_DeclareBool("loc_warningsAsErrors", false, DVAR_NOFLAG, "Throw an error for any unlocalized string");
}

const char *Loc_LanguageName(int index)
{
    if (index < 0 || index >= LOC_LANGUAGE_COUNT)
        index = LOC_ENGLISH;
    return s_languageNames[index];
}

bool Loc_LanguageIndex(const char *name, int *index)
{
    // A null name skips the loop and ends as unknown, with *index set to English.
    for (int i = 0; name && i < LOC_LANGUAGE_COUNT; i++)
    {
        if (!I_CompareNoCase(name, s_languageNames[i]))
        {
            *index = i;
            return true;
        }
    }
    *index = LOC_ENGLISH;
    return false;
}

// Unlike Loc_LanguageIndex, reports an unknown name as -1 instead of falling back to English.
int Loc_LanguageIndexForName(const char *name)
{
    int index;
    return Loc_LanguageIndex(name, &index) ? index : -1;
}

bool Loc_LanguageAvailable(int language)
{
    // The range tests come first because the flag array is indexed with the caller's number.
    return language >= 0 && language < LOC_LANGUAGE_COUNT && s_languageAvailable[language];
}

int Loc_FirstAvailableLanguage(int start)
{
    if (start < 0 || start >= LOC_LANGUAGE_COUNT)
        start = LOC_ENGLISH;
    for (int step = 0; step < LOC_LANGUAGE_COUNT; step++)
    {
        // Wraps past the last language: with 15 languages and start 13 the order is 13, 14, 0, 1
        // and so on, each tried once.
        const int language = (start + step) % LOC_LANGUAGE_COUNT;
        if (s_languageAvailable[language])
            return language;
    }
    // Also the answer when nothing is available, so a result of English does not prove that its
    // texts exist.
    return LOC_ENGLISH;
}

static bool Loc_IsDoubleByte(int language)
{
    // Relies on the enum keeping Korean, Taiwanese, Japanese, Chinese and Thai next to each other;
    // a language inserted between them would count as double-byte.
    return language >= LOC_KOREAN && language <= LOC_THAI;
}

bool Loc_IsDoubleByteLanguage()
{
    return Loc_IsDoubleByte(FS_CurrentLanguage());
}

static void Loc_SetLanguage(int language)
{
    Dvar *dvar = Dvar_LookupByName("loc_language");
    if (!dvar)
        return;
    // A dvar that is not of integer type gets the index as decimal text instead.
    if (dvar->type == DVAR_TYPE_INT)
        Dvar_AssignInt(dvar, language, DVAR_SOURCE_INTERNAL);
    else
        Dvar_SetFromText(dvar, va("%i", language), DVAR_SOURCE_INTERNAL);
}

// False means only that the language is not available. A load that reports an error still returns
// true, so Loc_InitLanguages does not go on to another language because of it.
bool Loc_LoadLanguageStrings(int language)
{
    if (!Loc_LanguageAvailable(language))
        return false;
    // The loader is not told the language: the parameter here serves the availability check and
    // the messages, so callers select the language first.
    const char *error = StrFile_LoadAll(Loc_DvarBool("loc_forceEnglish"));
    if (error && !FS_DvarBool(fs_ignoreLocalized) && Loc_DvarBool("loc_warnings"))
    {
        if (Loc_WarningsAreErrors())
            Com_Error(ERR_LOCALIZATION, "Could not load localization strings for %s: %s", Loc_LanguageName(language),
                      error);
        else
            Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: Could not load localization strings for %s: %s\n",
                                    Loc_LanguageName(language), error);
    }
    return true;
}

void Loc_InitLanguages()
{
    // The same two dvars as in Loc_RegisterDvars; default, range and flags have to stay alike in
    // both places.
    Dvar_DeclareInt("loc_language", LOC_ENGLISH, 0, LOC_LANGUAGE_COUNT - 1, LOC_LANGUAGE_DVAR_FLAGS, "Language");
    Dvar_DeclareBool("loc_forceEnglish", false, LOC_LANGUAGE_DVAR_FLAGS, "Force english language");

    bool any = false;
    // Cleared first, so languages of an earlier set of search paths do not linger. The search
    // paths must be complete before this runs.
    memset(s_languageAvailable, 0, sizeof(s_languageAvailable));
    for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
    {
        if (sp->localized && sp->language >= 0 && sp->language < LOC_LANGUAGE_COUNT)
        {
            s_languageAvailable[sp->language] = true;
            any = true;
        }
    }
    if (!any)
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM,
                              "ERROR: No languages available because no localized assets were found\n");

    if (Loc_LoadLanguageStrings(FS_CurrentLanguage()))
        return;
    // The wanted language is missing, so the first available one in index order is taken. The dvar
    // is set before each attempt so that a successful load leaves it naming the language in use.
    for (int language = 0; language < LOC_LANGUAGE_COUNT; language++)
    {
        Loc_SetLanguage(language);
        if (Loc_LoadLanguageStrings(language))
            return;
    }
    Loc_SetLanguage(LOC_ENGLISH);
    // No language loaded: no texts of an earlier language stay behind.
    StrFile_Reset();
}

// Loads nothing itself: it reports a load that an error cut short, and clearing the flag makes
// that warning appear once.
void Loc_ReloadStrings()
{
    // Reloading here could raise again inside the recovery; what the cut load
    // read stays usable and the rest shows as untranslated keys.
    if (!StrFile_LoadInterrupted())
        return;
    Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: Could not load localization strings for %s: %s\n",
                            Loc_LanguageName(FS_CurrentLanguage()), "an error stopped the load");
    StrFile_ClearLoadInterrupted();
}

// ---------------------------------------------------------------------------
// Translation

const char *Loc_LookupInZone(const char *key)
{
    const AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_LOCALIZE_ENTRY, key);
    return header.localize ? header.localize->value : nullptr;
}

const char *Loc_Lookup(const char *key)
{
    // Keys of fewer than two characters are never looked up, so a lone letter or digit counts as
    // untranslated.
    if (!key || !Loc_DvarBool("loc_translate") || !key[0] || !key[1])
        return nullptr;
    // With fast files the texts come from localize entries in the zones, otherwise from the parsed
    // string files.
    if (Loc_DvarBool("useFastFile"))
        return Loc_LookupInZone(key);
    return StrFile_Lookup(key);
}

// A found text is returned as stored, while a missing one goes through the thread's single buffer,
// which the next missing key overwrites. Callers should not keep the pointer.
const char *Loc_TranslateExeString(const char *key)
{
    if (const char *translated = Loc_Lookup(key))
        return translated;
    if (!Loc_DvarBool("loc_warnings"))
    {
        I_strncpyz(t_exeStringBuffer, sizeof(t_exeStringBuffer), key);
        return t_exeStringBuffer;
    }
    if (Loc_WarningsAreErrors())
        Com_Error(ERR_LOCALIZATION, "Could not translate exe string \"%s\"", key);
    else
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: Could not translate exe string \"%s\"\n", key);
    // The codes ^1 and ^7 colour the marker apart from the key, so untranslated texts stand out on
    // screen.
    I_FormatToBuffer(t_exeStringBuffer, sizeof(t_exeStringBuffer), "^1UNLOCALIZED(^7%s^1)^7", key);
    return t_exeStringBuffer;
}

// Returns false only for a missing translation in LOC_MODE_REQUIRE, and then leaves out untouched.
// In other modes the key itself is written, so out holds usable text; it needs LOC_MAX_TEXT bytes.
static bool Loc_TranslateSegmentIn(const char *key, char *out, int mode, const char *context)
{
    if (const char *translated = Loc_Lookup(key))
    {
        I_strncpyz(out, LOC_MAX_TEXT, translated);
        return true;
    }
    const char *format = "%s";
    if (Loc_DvarBool("loc_warnings"))
    {
        // A caller in LOC_MODE_REQUIRE handles the failure itself, so it gets at most a printed
        // warning even when warnings count as errors.
        if (!Loc_WarningsAreErrors() || mode == LOC_MODE_REQUIRE)
            Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "WARNING: Could not translate part of %s: \"%s\"\n", context,
                                    key);
        else
            Com_Error(ERR_LOCALIZATION, "Could not translate part of %s: \"%s\"", context, key);
        format = "^1UNLOCALIZED(^7%s^1)^7";
    }
    if (mode == LOC_MODE_REQUIRE)
        return false;
    I_FormatToBuffer(out, LOC_MAX_TEXT, format, key);
    return true;
}

bool Loc_TranslateSegment(const char *key, char *out, int mode)
{
    return Loc_TranslateSegmentIn(key, out, mode, "");
}

static bool Loc_IsPlace(const char *text)
{
    // Each test runs only if the one before matched, so the check does not read past the
    // terminator.
    return text[0] == '&' && text[1] == '&' && text[2] >= '0' && text[2] <= '9';
}

// Builds the result one segment at a time: each is translated or taken literally, then put into
// the lowest open "&&n" or appended. "&&1 beats &&2" followed by the literals "red" and "blue"
// becomes "red beats &&2" and then "red beats blue".
const char *Loc_ExpandPlaceholders(const char *text, const char *context, int mode)
{
    if (!text)
        return nullptr;
    if (!context)
        context = "";
    char *result = t_expandBuffers[t_expandNext];
    t_expandNext = (t_expandNext + 1) % LOC_EXPAND_BUFFER_COUNT;
    result[0] = 0;
    int length = 0;

    // Text before any marker is treated as a key to translate.
    bool translate = true;
    bool argument = false; // the next segment is marked
    // Unfilled places now in the result; expected is the number the next segment fills, starting
    // at 1.
    int openPlaces = 0;
    int expected = 1;
    char segment[LOC_MAX_TEXT];
    const char *cursor = text;
    while (*cursor)
    {
        const char c = *cursor;
        if (c == LOC_SEGMENT_TRANSLATE || c == LOC_SEGMENT_LITERAL || c == LOC_SEGMENT_ARGUMENT)
        {
            // The argument mark holds for one segment only, while translate or literal stays in
            // force until the next such marker.
            if (c == LOC_SEGMENT_ARGUMENT)
                argument = true;
            else
                translate = c == LOC_SEGMENT_TRANSLATE;
            cursor++;
            continue;
        }
        const char *end = cursor;
        while (*end && *end != LOC_SEGMENT_TRANSLATE && *end != LOC_SEGMENT_LITERAL && *end != LOC_SEGMENT_ARGUMENT)
            end++;
        const size_t rawLength = static_cast<size_t>(end - cursor);
        const bool marked = argument;
        argument = false;

        // The raw segment, cut to one text.
        char raw[LOC_MAX_TEXT];
        const size_t keep = rawLength < sizeof(raw) - 1 ? rawLength : sizeof(raw) - 1;
        memcpy(raw, cursor, keep);
        raw[keep] = 0;
        cursor = end;
        if (translate)
        {
            // One required segment without translation discards the whole text, including what was
            // already built.
            if (!Loc_TranslateSegmentIn(raw, segment, mode, context))
                return nullptr;
        }
        else
        {
            memcpy(segment, raw, keep + 1);
        }

        int segmentLength = static_cast<int>(strlen(segment));
        int places = 0;
        for (int i = 0; segment[i]; i++)
        {
            if (!Loc_IsPlace(segment + i))
                continue;
            if (marked)
            {
                // Hides a "&&n" inside an argument from the place search; otherwise a later
                // segment would be inserted into the argument's own text.
                segment[i] = LOC_PLACE_MARKER;
            }
            else
            {
                if (segment[i + 2] == '0')
                    Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s cannot have &&0 as conversion format: \"%s\"\n", context,
                                     text);
                places++;
            }
            // Together with the loop's own step this skips the three characters of the place.
            i += 2;
        }

        // Where the segment goes: into the expected place, else at the end.
        char *place = nullptr;
        if (openPlaces > 0 && length > 0)
        {
            for (char *p = result; *p; ++p)
            {
                // Places fill by number, not by position, so a translation may put "&&2" before
                // "&&1". If the expected number is absent the segment is appended and expected
                // stays as it is.
                if (Loc_IsPlace(p) && p[2] - '0' == expected)
                {
                    place = p;
                    break;
                }
            }
        }
        // A raw segment longer than one text was cut above: the result passes
        // the limit as surely as when the pieces add up past it.
        const int newLength = length + segmentLength - (place ? 3 : 0);
        if (rawLength > keep || newLength > LOC_MAX_TEXT - 1)
        {
            if (Loc_DvarBool("loc_warnings") && Loc_WarningsAreErrors() && mode != LOC_MODE_REQUIRE)
                Com_Error(ERR_DROP, "%s too long when translated: \"%s\"", context, text);
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s too long when translated: \"%s\"\n", context, text);
            // What is left for the segment once its place is gone, with a byte kept for the
            // terminator. The clamp limits the cut length to between nothing and the whole
            // segment.
            const int room = LOC_MAX_TEXT - 1 - (length - (place ? 3 : 0));
            segmentLength = std::clamp(room, 0, segmentLength);
            segment[segmentLength] = 0;
            cursor = ""; // what follows no longer fits
        }
        if (place)
        {
            const int at = static_cast<int>(place - result);
            // Shifts the tail with its terminator before the segment is written, so nothing is
            // overwritten unread. For "blue" into "red beats &&2", at is 10 and length 13, so just
            // the terminator moves, from 13 to 14.
            memmove(result + at + segmentLength, result + at + 3, static_cast<size_t>(length - at - 3) + 1);
            memcpy(result + at, segment, static_cast<size_t>(segmentLength));
            length += segmentLength - 3;
            openPlaces--;
            expected++;
        }
        else
        {
            memcpy(result + length, segment, static_cast<size_t>(segmentLength) + 1);
            length += segmentLength;
        }
        result[length] = 0;
        // Added only after the segment is in the result, so a segment cannot be inserted into its
        // own places.
        openPlaces += places;
    }

    for (char *p = result; *p; ++p)
    {
        if (*p == LOC_PLACE_MARKER)
            *p = '%';
    }
    return result;
}

// ---------------------------------------------------------------------------
// Measuring

static bool InRange(int c, int low, int high)
{
    return c >= low && c <= high;
}

static int Loc_NextCharIn(int language, const char *text, int *length)
{
    const int lead = static_cast<unsigned char>(text[0]);
    // The second byte is read only if the first is not the terminator.
    const int trail = lead ? static_cast<unsigned char>(text[1]) : 0;
    bool pair = false;
    switch (language)
    {
    // Each trail range starts well above zero, so a lead byte at the end of a text does not pair
    // with the terminator and counts as a single character.
    case LOC_KOREAN: pair = InRange(lead, 0xB0, 0xC8) && InRange(trail, 0xA1, 0xFE); break;
    case LOC_TAIWANESE:
        pair = (InRange(lead, 0xA1, 0xC6) || InRange(lead, 0xC9, 0xF9)) &&
               (InRange(trail, 0x40, 0x7E) || InRange(trail, 0xA1, 0xFE));
        break;
    case LOC_JAPANESE:
        pair = (InRange(lead, 0x81, 0x9F) || InRange(lead, 0xE0, 0xEF)) &&
               (InRange(trail, 0x40, 0x7E) || InRange(trail, 0x80, 0xFC));
        break;
    case LOC_CHINESE: pair = InRange(lead, 0x81, 0xFE) && InRange(trail, 0x41, 0xFE); break;
    default: break;
    }
    if (pair)
    {
        *length = 2;
        // Both bytes make one code: lead 0xB0 and trail 0xA1 give 176 * 256 + 161 = 45217.
        return lead * 256 + trail;
    }
    *length = 1;
    return lead;
}

int Loc_NextChar(const char *text, int *length)
{
    return Loc_NextCharIn(FS_CurrentLanguage(), text, length);
}

int Loc_VisibleCharCount(const char *text)
{
    if (!text)
        return 0;
    const int language = FS_CurrentLanguage();
    int count = 0;
    const char *p = text;
    while (*p)
    {
        if (*p == '\n' || *p == '\r')
        {
            p++;
            continue;
        }
        // A caret with a digit is a colour code and takes no room on screen: "^1Hi" counts 2. A
        // caret before anything else is counted as a character.
        if (*p == '^' && p[1] >= '0' && p[1] <= '9')
        {
            p += 2;
            continue;
        }
        int length = 1;
        Loc_NextCharIn(language, p, &length);
        // Steps over both bytes of a pair, since a trail byte can have the value of '^' and would
        // be mistaken for a colour code if looked at alone.
        p += length;
        count++;
    }
    return count;
}
