// Localization as this build has it: no localized text is loaded, so every
// translation fails and the exe strings show their keys.

#include "database/localize.h"

#include "universal/com_string.h"

#include <cstring>

// The language names in their index order (stored in configurations as
// "loc_language" values: the order never changes).
static const char *const s_languageNames[LOC_LANGUAGE_COUNT] = {
    "english", "french", "german", "italian", "spanish", "british", "russian", "polish",
    "korean", "taiwanese", "japanese", "chinese", "thai", "leet", "czech",
};
static_assert(sizeof(s_languageNames) / sizeof(s_languageNames[0]) == LOC_LANGUAGE_COUNT,
              "one name per language");

static char s_exeStringBuffer[LOC_MAX_TEXT];

void Loc_RegisterDvars() {}
void Loc_InitLanguages() {}
void Loc_ReloadStrings() {}

int Loc_LanguageIndexForName(const char *name)
{
    for (int i = 0; i < LOC_LANGUAGE_COUNT; i++)
    {
        if (!I_CompareNoCase(name, s_languageNames[i]))
            return i;
    }
    return -1;
}

const char *Loc_LanguageName(int index)
{
    if (index < 0 || index >= LOC_LANGUAGE_COUNT)
        return "";
    return s_languageNames[index];
}

const char *Loc_Lookup(const char *)
{
    return nullptr;
}

const char *Loc_TranslateExeString(const char *key)
{
    I_strncpyz(s_exeStringBuffer, sizeof(s_exeStringBuffer), key);
    return s_exeStringBuffer;
}

bool Loc_TranslateSegment(const char *key, char *out, int mode)
{
    if (mode == 1)
        return false;
    I_strncpyz(out, LOC_MAX_TEXT, key);
    return true;
}

const char *Loc_ExpandPlaceholders(const char *, const char *, int)
{
    return nullptr;
}
