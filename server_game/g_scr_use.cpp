// Script methods of use and damage triggers: the cursor hint and hint text a
// looking player is shown, whether a use trigger must be looked at, the team
// it serves, one client's claim on it, and whether grenades touching a damage
// trigger damage it. The use code (g_use.cpp) reads what these set.
#include "server_game/g_scr_common.h"

#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_spawn.h"
#include "server_game/g_use.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstring>

namespace
{
// A hint text is assembled into this many bytes with its terminator.
constexpr int MAX_HINT_TEXT = 1024;

bool HasClassname(const gentity *entity, GameConstString name)
{
    return entity->classname == G_ConstScriptString(name);
}

bool IsUseTrigger(const gentity *entity)
{
    return HasClassname(entity, G_CONST_TRIGGER_USE) || HasClassname(entity, G_CONST_TRIGGER_USE_TOUCH);
}

// The trigger of a claim method, or null after "<method>: trigger entity
// must be of type trigger_use or trigger_use_touch".
gentity *CheckUseTrigger(gentity *trigger, const char *method)
{
    if (IsUseTrigger(trigger))
        return trigger;
    Scr_Error("%s: trigger entity must be of type %s or %s", method, "trigger_use", "trigger_use_touch");
    return nullptr;
}

// Self of a claim by a client and the trigger argument; false after the
// script error.
bool ReadClaim(uint32_t entref, const char *method, const char *role, gentity **claimer, gentity **trigger)
{
    *claimer = GScr_GetEntity(entref);
    if (!*claimer)
        return false;
    if (!(*claimer)->client)
    {
        Scr_Error("%s: %s must be a client.", method, role);
        return false;
    }
    *trigger = Scr_GetEntityArg(0);
    return *trigger && CheckUseTrigger(*trigger, method);
}

// Self as a damage trigger, or null after the script error.
gentity *DamageTriggerSelf(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return nullptr;
    if (!HasClassname(self, G_CONST_TRIGGER_DAMAGE))
    {
        Scr_Error("Currently on supported on damage triggers");
        return nullptr;
    }
    return self;
}

void PrintHintTypes(bool useTrigger)
{
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "List of valid hint type strings\n");
    if (useTrigger)
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT,
                         "HINT_INHERIT (for trigger_use or trigger_use_touch entities only)\n");
    for (int hint = 1; hint <= CURSOR_HINT_COUNT; ++hint)
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%s\n", G_CursorHintName(hint));
}

// The hint-string slot of the call's text, HINT_STRING_NONE for no text, -1
// after the script error.
int HintStringParam()
{
    if (Scr_ParamValueType(0) == SCR_STRING && !Scr_ReadParamString(0)[0])
        return HINT_STRING_NONE;
    char text[MAX_HINT_TEXT];
    Scr_ConstructMessageString(0, Scr_ParamCount() - 1, "Hint String", text, sizeof(text));
    if (Scr_PendingError())
        return -1;
    // An empty slot is handed to the next new text, so an empty text could
    // not keep one: it shows nothing, as no hint string does.
    if (!text[0])
        return HINT_STRING_NONE;
    int slot = 0;
    if (!G_HintStringIndex(text, &slot))
    {
        Scr_Error("Too many different hintstring values. Max allowed is %i different strings", MAX_HINTSTRINGS);
        return -1;
    }
    return slot;
}
} // namespace

void ScrCmd_setcursorhint(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    const bool useTrigger = IsUseTrigger(self);
    if (useTrigger && !I_CompareNoCase(name, "HINT_INHERIT"))
    {
        self->state.un2 = CURSOR_HINT_INHERIT;
        return;
    }
    if (const int hint = G_CursorHintByName(name))
    {
        self->state.un2 = hint;
        return;
    }
    PrintHintTypes(useTrigger);
    Scr_Error("%s is not a valid hint type. See above for list of valid hint types\n", name);
}

void ScrCmd_sethintstring(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (!IsUseTrigger(self))
    {
        Scr_Error("The setHintString command only works on trigger_use or trigger_use_touch entities.\n");
        return;
    }
    const int slot = HintStringParam();
    if (slot >= 0)
        self->state.un1.value = slot;
}

void ScrCmd_usetriggerrequirelookat(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (!HasClassname(self, G_CONST_TRIGGER_USE))
    {
        Scr_Error("The UseTriggerRequireLookAt command only works on trigger_use entities.\n");
        return;
    }
    G_SetUseTriggerLookAt(self, true);
}

void ScrCmd_setteamfortrigger(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self || !CheckUseTrigger(self, "setteamfortrigger"))
        return;
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    if (!strcmp(name, "allies"))
        self->team = TEAM_ALLIES;
    else if (!strcmp(name, "axis"))
        self->team = TEAM_AXIS;
    else if (!strcmp(name, "none"))
        self->team = TEAM_FREE;
    else
        Scr_Error("setteamfortrigger: invalid team used must be %s, %s or %s", "allies", "axis", "none");
}

// A trigger claimed by another client keeps its claimer, without an error.
void ScrCmd_clientclaimtrigger(uint32_t entref)
{
    gentity *claimer = nullptr;
    gentity *trigger = nullptr;
    if (!ReadClaim(entref, "clientclaimtrigger", "claimer", &claimer, &trigger))
        return;
    const int clientNum = claimer->client->ps.clientNum;
    const int held = G_UseTriggerUser(trigger);
    if (held == ENTITYNUM_NONE || held == clientNum)
        G_SetUseTriggerUser(trigger, clientNum);
}

void ScrCmd_clientreleasetrigger(uint32_t entref)
{
    gentity *releaser = nullptr;
    gentity *trigger = nullptr;
    if (!ReadClaim(entref, "clientreleasetrigger", "releaser", &releaser, &trigger))
        return;
    if (G_UseTriggerUser(trigger) == releaser->client->ps.clientNum)
        G_SetUseTriggerUser(trigger, ENTITYNUM_NONE);
}

void ScrCmd_releaseclaimedtrigger(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (self && CheckUseTrigger(self, "releaseclaimedtrigger"))
        G_SetUseTriggerUser(self, ENTITYNUM_NONE);
}

void ScrCmd_enablegrenadetouchdamage(uint32_t entref)
{
    if (gentity *self = DamageTriggerSelf(entref))
        self->flags |= FL_MISSILE_DAMAGE_TRIGGER;
}

void ScrCmd_disablegrenadetouchdamage(uint32_t entref)
{
    if (gentity *self = DamageTriggerSelf(entref))
        self->flags &= ~FL_MISSILE_DAMAGE_TRIGGER;
}
