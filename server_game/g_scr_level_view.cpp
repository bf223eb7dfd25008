// What every client shows for the whole level, set by the game scripts:
// exponential fog, the vision sets, the minimap and its orientation, the map
// centre, team radar and the time the game ends. Most of it travels to the
// clients as config strings.
#include "server_game/g_scr_math.h"

#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_scr_common.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Config strings the client game reads by these numbers. Texts holding
// script strings are formatted into buffers of MAX_STRING_CHARS, which cut a
// long name instead of overrunning va() and dropping the level.
constexpr int CS_MINIMAP = 823;       // "\"material\" upper-left x y lower-right x y"
constexpr int CS_VISION_NAKED = 824;  // "\"vision set\" transition ms"
constexpr int CS_VISION_NIGHT = 825;

// The north yaw is read from the first 31 characters of its config string.
constexpr int NORTH_YAW_TEXT = 32;

// ln 2: the density at which the fog is half opaque at the halfway distance.
constexpr float FOG_HALF_DENSITY = 0.6931472f;

constexpr int DEFAULT_VISION_TRANSITION_MSEC = 1000;

const char *const s_fogUsage = "Incorrect number of parameters\nUSAGE: setExpFog(<startDist>, <halfwayDist>, <red>, "
                               "<green>, <blue>, <transition time>)\n";

// The map's north in degrees, as the map set it.
float NorthYawDegrees()
{
    char text[NORTH_YAW_TEXT];
    SV_GetConfigstring(CS_NORTHYAW, text, sizeof(text));
    return static_cast<float>(atof(text));
}

// The colour and transition time of the fog; every test is written so that
// NaN fails it, and an infinite time, which would reach the clients as "inf",
// is refused too.
bool FogColourAndTimeValid(const float *colour, float seconds)
{
    for (int i = 0; i < 3; ++i)
    {
        if (!(colour[i] >= 0.0f && colour[i] <= 1.0f))
        {
            Scr_Error("setExpFog: red/green/blue color components must be in the range [0, 1]");
            return false;
        }
    }
    if (!(seconds >= 0.0f))
    {
        Scr_Error("setExpFog: transition time must be >= 0 seconds");
        return false;
    }
    if (!std::isfinite(seconds))
    {
        Scr_Error("setExpFog: transition time must be finite");
        return false;
    }
    return true;
}

// A config-string text of a quoted name and the values after it: a name too
// long for the text is cut, never the closing quote or the values.
void SetQuotedNameConfigstring(int slot, const char *name, const char *values)
{
    char text[MAX_STRING_CHARS];
    const int room = static_cast<int>(sizeof(text)) - 3 - static_cast<int>(strlen(values));
    snprintf(text, sizeof(text), "\"%.*s\"%s", room > 0 ? room : 0, name, values);
    SV_SetConfigstring(slot, text);
}

void SetVisionSet(int slot, const char *usage)
{
    const int count = Scr_ParamCount();
    if (count < 1 || count > 2)
    {
        Scr_Error("%s", usage);
        return;
    }
    const char *name = Scr_ReadParamString(0);
    int transition = DEFAULT_VISION_TRANSITION_MSEC;
    if (count > 1)
        transition = G_ScriptFloatToInt(G_ScriptSecondsToMsec(Scr_ReadParamFloat(1)));
    if (Scr_PendingError())
        return;
    char values[16];
    snprintf(values, sizeof(values), " %i", transition);
    SetQuotedNameConfigstring(slot, name, values);
}
} // namespace

int GScr_ReadTeamName(int index)
{
    const char *name = Scr_ReadParamString(index);
    if (Scr_PendingError())
        return -1;
    if (!strcmp(name, "allies"))
        return TEAM_ALLIES;
    if (!strcmp(name, "axis"))
        return TEAM_AXIS;
    if (!strcmp(name, "none"))
        return TEAM_FREE;
    Scr_ParamError(index, "Illegal team string '%s'. Must be allies, axis, or none.", name);
    return -1;
}

// ---------------------------------------------------------------------------
// Fog and vision sets

void GScr_setexpfog()
{
    if (Scr_ParamCount() != 6)
    {
        Scr_Error("%s", s_fogUsage);
        return;
    }
    const float start = Scr_ReadParamFloat(0);
    const float halfway = Scr_ReadParamFloat(1);
    if (Scr_PendingError())
        return;
    // Written so that NaN fails: it would reach the dvars and every client,
    // as would infinity.
    if (!(start >= 0.0f))
    {
        Scr_Error("setExpFog: startDist must be greater or equal to 0");
        return;
    }
    if (!std::isfinite(start))
    {
        Scr_Error("setExpFog: startDist must be finite");
        return;
    }
    if (!(halfway > 0.0f))
    {
        Scr_Error("setExpFog: halfwayDist must be greater than 0");
        return;
    }
    if (!std::isfinite(halfway))
    {
        Scr_Error("setExpFog: halfwayDist must be finite");
        return;
    }
    // A halfway distance below about 2e-39 makes the density overflow to
    // infinity, which would reach every client's fog text as "inf".
    if (!std::isfinite(FOG_HALF_DENSITY / halfway))
    {
        Scr_Error("setExpFog: halfwayDist is too small");
        return;
    }
    const float colour[3] = {Scr_ReadParamFloat(2), Scr_ReadParamFloat(3), Scr_ReadParamFloat(4)};
    const float seconds = Scr_ReadParamFloat(5);
    if (Scr_PendingError())
        return;
    // The dvars record the call even when the colour or the time is refused.
    Dvar_AssignColor(const_cast<Dvar *>(g_fogColorReadOnly), colour[0], colour[1], colour[2], 1.0f);
    Dvar_AssignFloat(const_cast<Dvar *>(g_fogStartDistReadOnly), start);
    Dvar_AssignFloat(const_cast<Dvar *>(g_fogHalfDistReadOnly), halfway);
    const float density = FOG_HALF_DENSITY / halfway;
    if (!FogColourAndTimeValid(colour, seconds))
        return;
    G_SetFogConfigString(va("%g %g %g %g %g %.0f", start, density, colour[0], colour[1], colour[2],
                            static_cast<double>(seconds) * 1000.0));
}

void GScr_visionsetnaked()
{
    SetVisionSet(CS_VISION_NAKED, "USAGE: VisionSetNaked( <visionset name>, <transition time> )\n");
}

void GScr_visionsetnight()
{
    SetVisionSet(CS_VISION_NIGHT, "USAGE: VisionSetNight( <visionset name>, <transition time> )\n");
}

// ---------------------------------------------------------------------------
// Minimap, north and map centre

void GScr_setminimap()
{
    if (Scr_ParamCount() != 5)
    {
        Scr_Error("Expecting 5 arguments");
        return;
    }
    const char *material = Scr_ReadParamString(0);
    // Upper-left x and y, then lower-right x and y.
    float corners[4];
    for (int i = 0; i < 4; ++i)
        corners[i] = Scr_ReadParamFloat(1 + i);
    if (Scr_PendingError())
        return;
    // A corner that is not finite is no place, and an infinite one can pass
    // the test below and reach every client's text as "inf".
    for (int i = 0; i < 4; ++i)
    {
        if (!std::isfinite(corners[i]))
        {
            Scr_ParamError(1 + i, "non-finite coordinate");
            return;
        }
    }
    const float *upperLeft = corners;
    const float *lowerRight = corners + 2;
    // The size in the frame turned to the map's north: width runs east,
    // height south.
    const double yaw = static_cast<double>(NorthYawDegrees()) * (M_PI / 180.0);
    const double dx = static_cast<double>(lowerRight[0]) - upperLeft[0];
    const double dy = static_cast<double>(lowerRight[1]) - upperLeft[1];
    const float width = static_cast<float>(dx * std::sin(yaw) - dy * std::cos(yaw));
    const float height = static_cast<float>(-dx * std::cos(yaw) - dy * std::sin(yaw));
    level.compassMapWorldSize[0] = width;
    level.compassMapWorldSize[1] = height;
    if (!(width >= 0.0f && height >= 0.0f))
    {
        Scr_Error("lower-right X and Y coordinates must be both south and east of upper-left X and Y coordinates in "
                  "terms of the northyaw");
        return;
    }
    level.compassMapUpperLeft[0] = upperLeft[0];
    level.compassMapUpperLeft[1] = upperLeft[1];
    char values[256];
    snprintf(values, sizeof(values), " %f %f %f %f", upperLeft[0], upperLeft[1], lowerRight[0], lowerRight[1]);
    SetQuotedNameConfigstring(CS_MINIMAP, material, values);
}

void GScr_getnorthyaw()
{
    Scr_PushResultFloat(NorthYawDegrees());
}

void GScr_setmapcenter()
{
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("Expected 1 argument to setMapCenter()");
        return;
    }
    float center[3];
    if (GScr_ReadFiniteVector(0, center))
        SV_SetMapCenter(center);
}

// ---------------------------------------------------------------------------
// Team radar and the game end time

void GScr_setteamradar()
{
    const int team = GScr_ReadTeamName(0);
    if (team < 0)
        return;
    const int on = Scr_ReadParamInt(1);
    if (!Scr_PendingError())
        level.teamHasRadar[team] = on != 0;
}

void GScr_getteamradar()
{
    const int team = GScr_ReadTeamName(0);
    if (team >= 0)
        Scr_PushResultInt(level.teamHasRadar[team]);
}

void GScr_setgameendtime()
{
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("Expected 1 argument to setGameEndTime()");
        return;
    }
    const int time = Scr_ReadParamInt(0);
    if (!Scr_PendingError())
        SV_SetGameEndTime(time);
}
