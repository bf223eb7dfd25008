// Canonical name ids: a map indexed by script string id.
#include "script/scr_canonical.h"


#include <cstring>

// One entry per possible string id; 0 = no id yet.
static uint16_t s_canonicalIds[65536];
static int s_nextCanonicalId = 1;

void Scr_ClearCanonicalNames()
{
    memset(s_canonicalIds, 0, sizeof s_canonicalIds);
    s_nextCanonicalId = 1;
}

uint16_t Scr_CanonicalNameId(ScrStringId name)
{
    Scr_AddStringUser(SCR_STRING_USER_LOADING, name);
    Scr_ReleaseString(name);
    if (!s_canonicalIds[name])
    {
        // Ids are 16 bits and every one names a distinct string: the string
        // table runs out long before the ids do.
        s_canonicalIds[name] = static_cast<uint16_t>(s_nextCanonicalId++);
    }
    return s_canonicalIds[name];
}

uint16_t Scr_CanonicalNameIdOfText(const char *text)
{
    ScrStringId id = Scr_FindStringIdOfText(text);
    if (id)
        Scr_AddStringRef(id);
    else
        id = Scr_InternText(text);
    return Scr_CanonicalNameId(id);
}

uint16_t Scr_FindCanonicalNameId(ScrStringId name)
{
    return s_canonicalIds[name];
}
