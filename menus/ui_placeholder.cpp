// The menus as this build has them: no menu file is loaded, so no menu opens
// and none is visible. The active-menu state is kept because error handling
// reads back what it set.
#include "menus/ui.h"

static int s_activeMenuState;
static bool s_loaded;

void UI_SwitchActiveMenu(int, int state)
{
    s_activeMenuState = state;
}

int UI_GetActiveMenuState(int)
{
    return s_activeMenuState;
}

bool UI_IsFullscreenMenuVisible(int)
{
    return false;
}

void UI_SetLoadingMapInfo(const char *) {}

int UI_OpenMenuCount(int)
{
    return 0;
}

void UI_CloseOpenMenus(int) {}
void UI_OpenMenuByName(int, const char *) {}

void UI_MarkLoaded(bool loaded)
{
    s_loaded = loaded;
}

bool UI_IsLoaded()
{
    return s_loaded;
}
