// The built-ins whose handlers are not built yet: each raises the script
// error "<name> is not available yet". A handler that lands replaces its line.
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_math.h"

#include "script/scr_builtins.h"


