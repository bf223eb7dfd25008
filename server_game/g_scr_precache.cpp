// Precache lists; see g_scr_precache.h.
#include "server_game/g_scr_precache.h"

#include "player/bg_public.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "server/sv_game.h"
#include "server_game/g_items.h"
#include "server_game/g_local.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstring>

namespace
{
// Registers the names that scripts announce ahead of use and turns some of them back into small
// numbers. Menus, status icons, head icons and location selectors are each described by a
// FixedList record, which PrecacheFixed fills and LookupFixed searches. Those lists keep no copy
// of their own: the config strings are the store, and FindInList reads them back on every search.
// Models, shell shocks, items, materials and localized strings go to shared finders instead, and
// their built-ins first ask CheckInitializing whether the level still accepts new names.
struct FixedList
{
    // The list owns the config strings first to first + size - 1; a position p in the list is
    // config string first + p.
    int first;
    int size;
    // These three are used as format strings: the duplicate and missing texts receive the name
    // (%s), the full text receives the size (%i), so a reworded text must keep its single
    // placeholder.
    const char *duplicateText;
    const char *fullText;
    const char *missingText;
};

const FixedList kMenus = {CS_MENUS, MAX_MENUS, "Script tried to precache the menu '%s' more than once\n",
                          "Too many menus precached. Max allowed menus is %i", "Menu '%s' was not precached\n"};
// Status icons fill config strings 2259 to 2266 and head icons start at 2267, so a larger status
// icon list would run into the head icons unless those move too.
const FixedList kStatusIcons = {CS_STATUS_ICONS, MAX_STATUS_ICONS,
                                "Script tried to precache the player status icon '%s' more than once\n",
                                "Too many player status icons precached. Max allowed is %i",
                                "Status icon '%s' was not precached\n"};
const FixedList kHeadIcons = {CS_HEAD_ICONS, MAX_HEAD_ICONS,
                              "Script tried to precache the player head icon '%s' more than once\n",
                              "Too many player head icons precached. Max allowed is %i",
                              "Head icon '%s' was not precached\n"};
const FixedList kLocationSelectors = {CS_LOCATION_SELECTORS, MAX_LOCATION_SELECTORS,
                                      "Script tried to precache the location selector '%s' more than once\n",
                                      "Too many location selectors precached. Max allowed is %i",
                                      "Location selector '%s' was not precached\n"};

// The list position whose slot holds the name (without regard to case), -1.
int FindInList(const FixedList &list, const char *name)
{
    char text[MAX_STRING_CHARS];
    for (int p = 0; p < list.size; ++p)
    {
        // Each probe copies the slot into a local buffer, so a lookup costs up to size copies and
        // an unknown name costs the full number.
        SV_GetConfigstring(list.first + p, text, sizeof(text));
        if (!I_CompareNoCase(text, name))
            return p;
    }
    return -1;
}

void PrecacheFixed(const FixedList &list)
{
    const char *name = Scr_ReadParamString(0);
    // Looking for the name before looking for room matters: repeating a known name in a full list
    // only prints a developer message instead of raising the "too many" error.
    if (FindInList(list, name) >= 0)
    {
        Com_PrintDevChannel(CON_CHANNEL_PARSERSCRIPT, list.duplicateText, name);
        return;
    }
    // An unused slot reads back as empty text, so searching for empty text yields the lowest free
    // position.
    const int empty = FindInList(list, "");
    if (empty < 0)
    {
        Scr_Error(list.fullText, list.size);
        return;
    }
    SV_SetConfigstring(list.first + empty, name);
}

int LookupFixed(const FixedList &list, const char *name, bool emptyIsNone)
{
    if (emptyIsNone && !name[0])
        return 0;
    const int p = FindInList(list, name);
    if (p < 0)
    {
        Scr_Error(list.missingText, name);
        return 0;
    }
    // A status icon in config string 2261 has p = 2 and gives 3, which keeps 0 free for "no icon";
    // a menu at p = 2 gives 2.
    return emptyIsNone ? p + 1 : p;
}

// The indexed lists take new names only before the scripts first wait.
bool CheckInitializing(const char *builtin)
{
    if (level.initializing)
        return true;
    // The error call may come back, so the caller must also leave when this returns false.
    Scr_Error("%s must be called before any wait statements in the gametype or level script\n", builtin);
    return false;
}
} // namespace

int G_GetMenuIndex(const char *name)
{
    return LookupFixed(kMenus, name, false);
}

int G_GetStatusIconIndex(const char *name)
{
    return LookupFixed(kStatusIcons, name, true);
}

int G_GetHeadIconIndex(const char *name)
{
    return LookupFixed(kHeadIcons, name, true);
}

int G_GetLocSelIndex(const char *name)
{
    return LookupFixed(kLocationSelectors, name, true);
}

void GScr_precachemenu()
{
    PrecacheFixed(kMenus);
}

void GScr_precachestatusicon()
{
    PrecacheFixed(kStatusIcons);
}

void GScr_precacheheadicon()
{
    PrecacheFixed(kHeadIcons);
}

void GScr_precachelocationselector()
{
    PrecacheFixed(kLocationSelectors);
}

void GScr_precachemodel()
{
    if (!CheckInitializing("precacheModel"))
        return;
    const char *name = Scr_ReadParamString(0);
    if (!name[0])
    {
        Scr_ParamError(0, "Model name string is empty");
        return;
    }
    G_ModelIndex(name);
}

void GScr_precacheshellshock()
{
    if (!CheckInitializing("precacheShellShock"))
        return;
    const char *name = Scr_ReadParamString(0);
    const int index = G_FindConfigstringIndex(name, CS_SHELLSHOCKS, MAX_SHELLSHOCKS, true, "shell shock");
    // The file has to be loaded before BG_ReadShellShockParams, which takes no name and hands over
    // what was loaded last.
    if (!BG_LoadShellShockFile(name))
        Com_Error(ERR_DROP, "couldn't find shell shock '%s' -- see console\n", name);
    ShellShockParams params;
    BG_ReadShellShockParams(&params);
    // Index 0 stands for no slot, so parameters are stored only under a real one.
    if (index)
        BG_SetShellShockParams(index, &params);
}

void GScr_precacheitem()
{
    if (!CheckInitializing("precacheItem"))
        return;
    const char *name = Scr_ReadParamString(0);
    if (!G_FindItemWeapon(name, true))
        Scr_ParamError(0, "unknown item '%s'", name);
}

void GScr_precacheshader()
{
    if (!CheckInitializing("precacheShader"))
        return;
    const char *name = Scr_ReadParamString(0);
    if (!name[0])
    {
        Scr_ParamError(0, "Shader name string is empty");
        return;
    }
    // A name that does not fit the material buffer would alias another.
    if (strlen(name) >= MAX_MATERIAL_NAME)
    {
        Scr_ParamError(0, "material name too long");
        return;
    }
    char lower[MAX_MATERIAL_NAME];
    I_strncpyz(lower, sizeof(lower), name);
    // Lowering the ASCII letters makes "Hud_Icon" and "hud_icon" ask for the same slot; the length
    // test above ensures that the copy was not cut.
    for (char *c = lower; *c; ++c)
    {
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    }
    G_FindConfigstringIndex(lower, CS_MATERIALS, MAX_MATERIALS, true, "material");
}

void GScr_precachestring()
{
    if (!CheckInitializing("precacheString"))
        return;
    const ScrStringId key = Scr_ReadParamLocStringId(0);
    // A zero string id is treated as empty text, and empty text is passed over without an error or
    // a slot.
    const char *text = key ? Scr_StringText(key) : "";
    if (text[0])
        G_FindConfigstringIndex(text, CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS, true, "localized string");
}
