// Objectives for the game scripts: the level's 16 objective records, which
// the server game copies into every player's state each frame, edited by
// index. A record names either a world position or a carrier entity; a
// carrier carries SVF_OBJECTIVE while any record names it, so that every
// client is sent it.
#include "server_game/g_scr_common.h"

#include "server_game/g_local.h"
#include "server_game/g_spawn.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"

#include <cmath>
#include <cstring>

namespace
{
// ObjectiveState::state; clients read these numbers.
enum ObjectiveStateValue
{
    OBJST_EMPTY = 0,
    OBJST_ACTIVE = 1,
    OBJST_INVISIBLE = 2,
    OBJST_CURRENT = 4,
};

struct ObjectiveStateName
{
    const char *name;
    int state;
};

const ObjectiveStateName s_stateNames[] = {
    {"empty", OBJST_EMPTY},
    {"invisible", OBJST_INVISIBLE},
    {"current", OBJST_CURRENT},
    {"active", OBJST_ACTIVE},
};

// An icon name must fit the material name buffer with its terminator.
constexpr int MAX_ICON_NAME = MAX_MATERIAL_NAME - 1;

// The record an index parameter names; null with the error raised.
ObjectiveState *ObjectiveParam(int index)
{
    const int number = Scr_ReadParamInt(index);
    if (Scr_PendingError())
        return nullptr;
    if (number >= 0 && number < MAX_OBJECTIVES)
        return &level.objectives[number];
    Scr_ParamError(index, "index %i is an illegal objective index. Valid indexes are 0 to %i\n", number,
                   MAX_OBJECTIVES - 1);
    return nullptr;
}

// The state a name parameter names; -1 with the error raised.
int StateParam(int index)
{
    const char *name = Scr_ReadParamString(index);
    if (Scr_PendingError())
        return -1;
    for (const ObjectiveStateName &row : s_stateNames)
    {
        if (!strcmp(name, row.name))
            return row.state;
    }
    Scr_ParamError(index,
                   "Illegal objective state \"%s\". Valid states are \"empty\", \"invisible\", \"current\", \"active\"\n",
                   name);
    return -1;
}

// The material index of an icon name parameter (0 for ""); -1 with the error
// raised. Only printable ASCII is allowed, as clients draw the name.
int IconParam(int index)
{
    const char *name = Scr_ReadParamString(index);
    if (Scr_PendingError())
        return -1;
    for (const char *c = name; *c; ++c)
    {
        const int code = static_cast<unsigned char>(*c);
        if (code < 32 || code > 126)
        {
            Scr_ParamError(index, "Illegal character '%c'(ascii %i) in objective icon name: %s\n", *c, code, name);
            return -1;
        }
    }
    if (strlen(name) > MAX_ICON_NAME)
    {
        Scr_ParamError(index, "Objective icon name is too long (> %i): %s\n", MAX_ICON_NAME, name);
        return -1;
    }
    const int icon = G_MaterialIndex(name);
    return Scr_PendingError() ? -1 : icon;
}

// A position parameter in whole units, each component truncated toward zero.
bool WholePositionParam(int index, float *out)
{
    float position[3];
    Scr_ReadParamVector(index, position);
    if (Scr_PendingError())
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = std::trunc(position[i]);
    return true;
}

bool NamesEntity(int number)
{
    for (const ObjectiveState &objective : level.objectives)
    {
        if (objective.entNum == number)
            return true;
    }
    return false;
}

// The record lets go of its carrier. The carrier keeps its mark while another
// record still names it.
void Detach(ObjectiveState *objective)
{
    const int number = objective->entNum;
    objective->entNum = ENTITYNUM_NONE;
    if (number < 0 || number >= ENTITYNUM_NONE)
        return;
    gentity *carrier = &g_entities[number];
    if (carrier->inUse && !NamesEntity(number))
        carrier->svFlags = static_cast<uint8_t>(carrier->svFlags & ~SVF_OBJECTIVE);
}
} // namespace

void GScr_objective_add()
{
    const int count = Scr_ParamCount();
    if (count < 2)
    {
        Scr_Error("objective_add needs at least the first two parameters out of its parameter list of: index state "
                  "[string] [position]\n");
        return;
    }
    ObjectiveState *objective = ObjectiveParam(0);
    if (!objective)
        return;
    Detach(objective);
    const int state = StateParam(1);
    if (state < 0)
        return;
    objective->state = state;
    if (count > 2 && !WholePositionParam(2, objective->origin))
        return;
    if (count > 3)
    {
        const int icon = IconParam(3);
        if (icon < 0)
            return;
        objective->icon = icon;
    }
    objective->teamNum = TEAM_FREE;
}

void GScr_objective_delete()
{
    ObjectiveState *objective = ObjectiveParam(0);
    if (!objective)
        return;
    Detach(objective);
    *objective = {OBJST_EMPTY, {0, 0, 0}, ENTITYNUM_NONE, TEAM_FREE, 0};
}

void GScr_objective_state()
{
    ObjectiveState *objective = ObjectiveParam(0);
    if (!objective)
        return;
    const int state = StateParam(1);
    if (state < 0)
        return;
    // A record no client sees lets go of its carrier.
    if (state == OBJST_EMPTY || state == OBJST_INVISIBLE)
        Detach(objective);
    objective->state = state;
}

void GScr_objective_icon()
{
    ObjectiveState *objective = ObjectiveParam(0);
    if (!objective)
        return;
    const int icon = IconParam(1);
    if (icon >= 0)
        objective->icon = icon;
}

void GScr_objective_position()
{
    ObjectiveState *objective = ObjectiveParam(0);
    float origin[3];
    if (!objective || !WholePositionParam(1, origin))
        return;
    Detach(objective);
    for (int i = 0; i < 3; ++i)
        objective->origin[i] = origin[i];
}

void GScr_objective_onentity()
{
    ObjectiveState *objective = ObjectiveParam(0);
    if (!objective)
        return;
    gentity *carrier = Scr_GetEntityArg(1);
    if (!carrier)
        return;
    Detach(objective);
    carrier->svFlags = static_cast<uint8_t>(carrier->svFlags | SVF_OBJECTIVE);
    objective->entNum = G_EntityNumber(carrier);
}

void GScr_objective_current()
{
    bool listed[MAX_OBJECTIVES] = {};
    for (int i = 0; i < Scr_ParamCount(); ++i)
    {
        const ObjectiveState *objective = ObjectiveParam(i);
        if (!objective)
            return;
        listed[objective - level.objectives] = true;
    }
    for (int i = 0; i < MAX_OBJECTIVES; ++i)
    {
        ObjectiveState &objective = level.objectives[i];
        if (listed[i])
            objective.state = OBJST_CURRENT;
        else if (objective.state == OBJST_CURRENT)
            objective.state = OBJST_ACTIVE;
    }
}

void GScr_objective_team()
{
    ObjectiveState *objective = ObjectiveParam(0);
    if (!objective)
        return;
    const int team = GScr_ReadTeamName(1);
    if (team >= 0)
        objective->teamNum = team;
}
