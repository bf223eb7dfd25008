// The global script functions of random numbers, scalar math, vectors,
// angles and strings (g_scr_math.cpp), and of the match state, scores,
// messages, level control, votes and server administration
// (g_scr_match.cpp). The handlers (GScr_<name>) are declared with the
// built-in tables.
#pragma once

#include "server_game/g_scr_common.h"

#include "server_game/g_scr_builtins.h"

// A script float as an int: NaN gives 0, finite values saturate to the int
// range, so no conversion of script input is ever undefined.
int G_ScriptFloatToInt(double value);
// Seconds of a script float as whole milliseconds (the nearest), in double,
// so that range tests see NaN and huge values as they are; G_ScriptFloatToInt
// makes the int.
double G_ScriptSecondsToMsec(float seconds);

