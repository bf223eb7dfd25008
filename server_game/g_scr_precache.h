// Precache lists: the built-ins through which scripts announce, while the
// level initialises, the menus, icons, models, shocks, items, materials and
// localized strings they use later, and the "was not precached" lookups.
#pragma once

// Fixed lists (filled from their first slot at any time while slots are free).
constexpr int CS_LOCATION_SELECTORS = 827;
constexpr int MAX_LOCATION_SELECTORS = 3;
constexpr int CS_MENUS = 1970;
constexpr int MAX_MENUS = 32;
constexpr int CS_STATUS_ICONS = 2259;
constexpr int MAX_STATUS_ICONS = 8;
constexpr int CS_HEAD_ICONS = 2267;
constexpr int MAX_HEAD_ICONS = 15;
// Indexed lists of their own (the others live in g_local.h).
constexpr int CS_SHELLSHOCKS = 1954;
constexpr int MAX_SHELLSHOCKS = 16;

// Position p of a name in its list: the menu lookup gives p (an empty name
// finds the first empty slot), the others p + 1 and 0 for an empty name. A
// name not in the list is the script error "... '%s' was not precached".
int G_GetMenuIndex(const char *name);
int G_GetStatusIconIndex(const char *name);
int G_GetHeadIconIndex(const char *name);
int G_GetLocSelIndex(const char *name);

void GScr_precachemenu();
void GScr_precachestatusicon();
void GScr_precacheheadicon();
void GScr_precachelocationselector();
void GScr_precachemodel();
void GScr_precacheshellshock();
void GScr_precacheitem();
void GScr_precacheshader();
void GScr_precachestring();
