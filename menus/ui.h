// Menus: menu files, the open-menu stack and the active-menu states, menu
// expressions and scripts, and the main, in-game and browser screens. This
// header is the menus' face to the common services and the client.
#pragma once

#include "universal/com_shared.h"

// Active-menu states of a local client.
enum UiActiveMenu
{
    UIMENU_NONE = 0,
    UIMENU_MAIN = 1,
    UIMENU_LOADERROR = 5,
};

void UI_SwitchActiveMenu(int localClientNum, int state);
int UI_GetActiveMenuState(int localClientNum);
bool UI_IsFullscreenMenuVisible(int localClientNum);
// The map name shown by the loading screen; "" clears it.
void UI_SetLoadingMapInfo(const char *mapName);
int UI_OpenMenuCount(int localClientNum);
void UI_CloseOpenMenus(int localClientNum);
void UI_OpenMenuByName(int localClientNum, const char *name);
// The menus of the current level were loaded (the level clear stops them).
void UI_MarkLoaded(bool loaded);
bool UI_IsLoaded();
