// Developer drawing and assertions, type tests, dvars and the level time; see
// g_scr_common.h.
#include "server_game/g_scr_common.h"

#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_spawn.h"

#include "client/client.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdlib>

namespace
{
// Reads the optional parameters of print3d and line from the last given one
// down, then the two leading ones (their type errors come in that order).
struct DebugDrawParams
{
    float points[2][3];
    const char *text;
    float colour[4];
    float scale;
    int flag;
    int duration;
};

bool ReadDebugDrawParams(const char *error, bool withText, DebugDrawParams *out)
{
    const int count = Scr_ParamCount();
    if (count < 2 || count > 6)
    {
        Scr_Error("%s", error);
        return false;
    }
    out->colour[0] = out->colour[1] = out->colour[2] = 1.0f;
    out->colour[3] = 1.0f;
    out->scale = 1.0f;
    out->flag = 0;
    out->duration = withText ? 1 : 0;
    out->text = nullptr;
    if (count > 5)
        out->duration = Scr_ReadParamInt(5);
    if (count > 4)
    {
        if (withText)
            out->scale = Scr_ReadParamFloat(4);
        else
            out->flag = Scr_ReadParamInt(4);
    }
    if (count > 3)
        out->colour[3] = Scr_ReadParamFloat(3);
    if (count > 2)
        Scr_ReadParamVector(2, out->colour);
    if (withText)
        out->text = Scr_ReadParamString(1);
    else
        Scr_ReadParamVector(1, out->points[1]);
    Scr_ReadParamVector(0, out->points[0]);
    return !Scr_PendingError();
}

void PushDvarText(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
    {
        Scr_PushResultString("");
        return;
    }
    // Scripts may tell a set secret from an unset one, never read it.
    Scr_PushResultString(Dvar_FormatValueForDisplay(dvar, dvar->current));
}

const char *DvarText(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    return dvar ? Dvar_FormatValueForDisplay(dvar, dvar->current) : "";
}
} // namespace

// The server's debug drawing lists belong to a local client; a dedicated
// server (and a server without those lists) draws nothing.
void GScr_print3d()
{
    DebugDrawParams params;
    if (ReadDebugDrawParams("illegal call to print3d()", true, &params) && CL_DebugTextAvailable())
        CL_AppendDebugTextEntry(params.points[0], params.colour, params.scale, params.text, params.duration);
}

void GScr_line()
{
    DebugDrawParams params;
    if (ReadDebugDrawParams("illegal call to line()", false, &params))
        G_DebugLine(params.points[0], params.points[1], params.colour, params.flag, params.duration);
}

void GScr_assert()
{
    if (!Scr_ReadParamInt(0) && !Scr_PendingError())
        Scr_Error("assert fail");
}

void GScr_assertex()
{
    if (!Scr_ReadParamInt(0) && !Scr_PendingError())
        Scr_Error("assert fail: %s", Scr_ReadParamString(1));
}

void GScr_assertmsg()
{
    Scr_Error("assert fail: %s", Scr_ReadParamString(0));
}

void GScr_isdefined()
{
    const int type = Scr_ParamValueType(0);
    int defined;
    if (type == SCR_OBJECT)
    {
        const int objectType = Scr_ParamObjectType(0);
        defined = objectType != SCR_REMOVED_ENTITY && objectType < SCR_REMOVED_THREAD;
    }
    else
        defined = type != SCR_UNDEFINED;
    Scr_PushResultInt(defined);
}

void GScr_isstring()
{
    Scr_PushResultInt(Scr_ParamValueType(0) == SCR_STRING);
}

void GScr_isalive()
{
    const gentity *entity = Scr_GetEntityParam(0);
    Scr_PushResultInt(entity && entity->health > 0 ? 1 : 0);
}

void GScr_getdvar()
{
    PushDvarText(Scr_ReadParamString(0));
}

// The leading decimal digits of the dvar's text; a number beyond the int
// range gives the nearest int rather than its low 32 bits with a wrong sign.
void GScr_getdvarint()
{
    Scr_PushResultInt(I_atoiSaturated(DvarText(Scr_ReadParamString(0))));
}

void GScr_getdvarfloat()
{
    Scr_PushResultFloat(static_cast<float>(atof(DvarText(Scr_ReadParamString(0)))));
}

void GScr_setdvar()
{
    const char *name = Scr_ReadParamString(0);
    char value[DVAR_MAX_STRING];
    // A localized value takes every later parameter into its message, so
    // only a plain value can be followed by the set-by-script flag.
    const bool localized = Scr_ParamValueType(1) == SCR_LOCALIZED_STRING;
    if (localized)
        Scr_ConstructMessageString(1, Scr_ParamCount() - 1, SCR_MESSAGE_DVAR, value, sizeof(value));
    else
        I_strncpyz(value, sizeof(value), Scr_ReadParamString(1));
    if (Scr_PendingError())
        return;
    if (!Dvar_NameIsValid(name))
    {
        Scr_Error("Dvar %s has an invalid dvar name", name);
        return;
    }
    const bool markScriptInfo = !localized && Scr_ParamCount() >= 3 && Scr_ReadParamInt(2) != 0;
    if (Dvar_SetFromScript(name, value, markScriptInfo) == DVAR_SCRIPT_SET_TOO_MANY)
        Scr_Error("too many dvars");
}

void GScr_gettime()
{
    Scr_PushResultInt(level.time);
}

void GScr_getentbynum()
{
    const int number = Scr_ReadParamInt(0);
    if (number >= 0 && number < MAX_GENTITIES && g_entities[number].inUse)
        Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, number));
}
