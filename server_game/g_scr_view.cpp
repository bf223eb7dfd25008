// Player methods of how one player sees the world: shellshock, depth of field
// of the world and of the view model, and a view kick from a damage source.
// They write the player's state or his game-client record, which reach him in
// his snapshots; the client game applies them. The handlers are declared with
// the built-in tables.
#include "server_game/g_scr_common.h"

#include "server_game/g_local.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_math.h"
#include "server_game/g_scr_precache.h"

#include "player/bg_animscript.h"
#include "player/pm_local.h"
#include "player/pm_public.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "universal/com_math.h"

#include <cmath>
#include <cstdint>

namespace
{
// A shock lasts at most a minute.
constexpr int MAX_SHELLSHOCK_MSEC = 60000;
// The near blur amount the client's depth of field accepts.
constexpr float MIN_NEAR_BLUR = 4.0f;
constexpr float MAX_NEAR_BLUR = 10.0f;

// The shock animation of the player animation script: its first item whose
// conditions match the player, one of its commands at random. The server's
// animation callbacks are in place for the call and the context the caller
// had is restored after it.
void PlayShellShockAnim(PlayerState *ps)
{
    PlayerAnimContext *previous = BG_GetPlayerAnimContext();
    G_SetupServerAnimContext();
    BG_TriggerAnimEvent(ANIM_ET_SHELLSHOCK, ps, false);
    BG_SetPlayerAnimContext(previous);
}

// The six values of setdepthoffield, in argument order.
struct DepthOfField
{
    float nearStart, nearEnd, farStart, farEnd, nearBlur, farBlur;
};

bool ReadDepthOfField(DepthOfField *dof)
{
    float *values[] = {&dof->nearStart, &dof->nearEnd, &dof->farStart, &dof->farEnd, &dof->nearBlur, &dof->farBlur};
    for (int i = 0; i < 6; ++i)
        *values[i] = Scr_ReadParamFloat(i);
    return !Scr_PendingError();
}

// A distance of a depth of field: at least 0, and finite (an infinite one
// passes the bound but is no distance). The bound is written so that NaN
// fails it.
bool DofDistanceValid(int index, const char *name, float distance)
{
    if (!(distance >= 0.0f))
    {
        Scr_ParamError(index, "%s must be >= 0", name);
        return false;
    }
    if (!std::isfinite(distance))
    {
        Scr_ParamError(index, "%s must be finite", name);
        return false;
    }
    return true;
}

// Each test is written so that NaN fails it.
bool DepthOfFieldInRange(const DepthOfField &dof)
{
    static const char *const distanceNames[] = {"near start", "near end", "far start", "far end"};
    const float distances[] = {dof.nearStart, dof.nearEnd, dof.farStart, dof.farEnd};
    for (int i = 0; i < 4; ++i)
    {
        if (!DofDistanceValid(i, distanceNames[i], distances[i]))
            return false;
    }
    if (!(dof.nearBlur >= MIN_NEAR_BLUR && dof.nearBlur <= MAX_NEAR_BLUR))
    {
        Scr_ParamError(4, "near blur should be between %g and %g", MIN_NEAR_BLUR, MAX_NEAR_BLUR);
        return false;
    }
    if (!(dof.farBlur >= 0.0f && dof.farBlur <= dof.nearBlur))
    {
        Scr_ParamError(5, "far blur should be >= %g and <= near blur", 0.0);
        return false;
    }
    return true;
}
} // namespace

void ScrCmd_shellshock(uint32_t entref)
{
    gentity *player = GScr_GetPlayerEntity(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 2)
    {
        Scr_Error("%s", "USAGE: <player> shellshock(<shellshockname>, <duration>)\n");
        return;
    }
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    const int index = G_FindConfigstringIndex(name, CS_SHELLSHOCKS, MAX_SHELLSHOCKS, false, nullptr);
    if (!index)
    {
        Scr_Error("shellshock '%s' was not precached\n", name);
        return;
    }
    const float seconds = Scr_ReadParamFloat(1);
    if (Scr_PendingError())
        return;
    const int msec = G_ScriptFloatToInt(G_ScriptSecondsToMsec(seconds));
    if (std::isnan(seconds) || msec < 0 || msec > MAX_SHELLSHOCK_MSEC)
    {
        // NaN is shown without its sign.
        const double shown = std::isnan(seconds) ? std::fabs(seconds) : msec * 0.001;
        Scr_ParamError(1, "duration %g should be >= 0 and <= 60", shown);
        return;
    }
    PlayerState *ps = &player->client->ps;
    ps->shellshockIndex = index;
    ps->shellshockTime = level.time;
    ps->shellshockDuration = msec;
    if (player->health <= 0)
        return;
    ps->pm_flags |= PMF_SHELLSHOCKED;
    PlayShellShockAnim(ps);
}

void ScrCmd_stopshellshock(uint32_t entref)
{
    gentity *player = GScr_GetPlayerEntity(entref);
    if (!player)
        return;
    if (Scr_ParamCount())
    {
        Scr_Error("%s", "USAGE: <player> stopshellshock()\n");
        return;
    }
    PlayerState *ps = &player->client->ps;
    ps->shellshockIndex = 0;
    ps->shellshockTime = 0;
    ps->shellshockDuration = 0;
    ps->pm_flags &= ~PMF_SHELLSHOCKED;
}

void ScrCmd_setdepthoffield(uint32_t entref)
{
    gentity *player = GScr_GetPlayerEntity(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 6)
    {
        Scr_Error("%s", "Incorrect number of parameters\n");
        return;
    }
    DepthOfField dof;
    if (!ReadDepthOfField(&dof) || !DepthOfFieldInRange(dof))
        return;
    if (!(dof.nearEnd > dof.nearStart))
        dof.nearStart = dof.nearEnd = 0.0f;
    if (dof.farEnd > dof.farStart && dof.farBlur != 0.0f)
    {
        if (dof.farStart < dof.nearEnd)
        {
            Scr_ParamError(2, "%s",
                           "far start must be >= near end, or far depth of field should be disabled with far start >= "
                           "far end or far blur == 0");
            return;
        }
    }
    else
    {
        dof.farStart = dof.farEnd = 0.0f;
    }
    PlayerState *ps = &player->client->ps;
    ps->dofNearStart = dof.nearStart;
    ps->dofNearEnd = dof.nearEnd;
    ps->dofFarStart = dof.farStart;
    ps->dofFarEnd = dof.farEnd;
    ps->dofNearBlur = dof.nearBlur;
    ps->dofFarBlur = dof.farBlur;
}

void ScrCmd_setviewmodeldepthoffield(uint32_t entref)
{
    gentity *player = GScr_GetPlayerEntity(entref);
    if (!player)
        return;
    float start = Scr_ReadParamFloat(0);
    float end = Scr_ReadParamFloat(1);
    if (Scr_PendingError() || !DofDistanceValid(0, "start", start) || !DofDistanceValid(1, "end", end))
        return;
    if (!(end > start))
        start = end = 0.0f;
    PlayerState *ps = &player->client->ps;
    ps->dofViewmodelStart = start;
    ps->dofViewmodelEnd = end;
}

// The end of the frame turns the pending damage feedback into the kick; the
// force is not limited, so the amount is computed wide and saturated.
void ScrCmd_viewkick(uint32_t entref)
{
    gentity *player = GScr_GetPlayerEntity(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 2)
    {
        Scr_Error("%s", "USAGE: <player> viewkick <force 0-127> <source position>\n");
        return;
    }
    const int force = Scr_ReadParamInt(0);
    if (Scr_PendingError())
        return;
    GameClient *client = player->client;
    const int64_t amount = (static_cast<int64_t>(force) * client->sess.maxHealth + 50) / 100;
    if (amount < 0)
    {
        Scr_Error("viewkick: damage %g < 0\n", Scr_ReadParamFloat(0));
        return;
    }
    float source[3];
    if (!GScr_ReadFiniteVector(1, source))
        return;
    client->damageBlood = amount > INT32_MAX ? INT32_MAX : static_cast<int>(amount);
    Vec3_Subtract(player->currentOrigin, source, client->damageFrom);
}
