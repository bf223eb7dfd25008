// Player methods of position, view, buttons, restrictions, location
// selection, perks and identifiers; see g_scr_player.h.
#include "server_game/g_scr_player.h"

#include "server_game/g_client.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_precache.h"

#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_math.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstring>

namespace
{
// Button bits of the user command.
constexpr int BUTTON_MELEE = 0x4;
// Two bits, 0x20 and 0x8. PushButton looks for an overlap with the mask, so either bit alone
// counts as pressed.
constexpr int BUTTON_USE = 0x28; // activate or use-reload
constexpr int BUTTON_FRAG = 0x4000;
constexpr int BUTTON_SECONDARY_OFFHAND = 0x8000;

// Two bits again, 0x100 and 0x200; PlayerCmd_isonground accepts either one.
constexpr int EF_TURRET_OR_VEHICLE = 0x300;
constexpr int EF_TELEPORT_TOGGLE = 0x2;
constexpr int EF_COMPASS_PING = 0x400000;
constexpr int COMPASS_PING_MSEC = 3000;
constexpr int WEAPFLAG_NO_ADS = 0x20;
constexpr int WEAPFLAG_DISABLED = 0x80;
// Exclusive bound: PlayerCmd_setspreadoverride accepts 1 to 63.
constexpr int SPREAD_OVERRIDE_LIMIT = 64;
constexpr int SPREAD_OVERRIDE_SET = 2;
constexpr int SPREAD_OVERRIDE_RESET = 1;
constexpr float LOCATION_RADIUS_DEFAULT = 0.15f;
// Divisor that stands in for the compass map height when that height is zero or negative.
constexpr float LOCATION_RADIUS_NO_MINIMAP = 1000.0f;

// Shared body of the button queries. A bit counts when it is set in either buttons or
// buttonsSinceLastFrame, and the script gets a plain 1 or 0 and not the masked bits. With a bad
// entref nothing is pushed, because G_ScriptPlayerSelf has already raised the error.
void PushButton(uint32_t entref, int mask)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const GameClient *client = player->client;
    Scr_PushResultInt(((client->buttons | client->buttonsSinceLastFrame) & mask) ? 1 : 0);
}

// The flags passed here are prohibitions, so the sense is inverted: a nonzero script argument
// clears the flag and permits the action, zero sets it. A new caller must pass a flag of the same
// "no" kind or its script method will work backwards.
void SetPmFlag(uint32_t entref, int flag)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    int &flags = player->client->ps.pm_flags;
    if (Scr_ReadParamInt(0))
        flags &= ~flag;
    else
        flags |= flag;
}

// The perk of parameter 0, or -1 with the error raised.
int PerkParam()
{
    const char *name = Scr_ReadParamString(0);
    const int perk = BG_GetPerkIndex(name);
    // The unknown case is recognised by an index at or past PERK_COUNT, not by a negative one. The
    // -1 returned below is this helper's own signal, and the perk methods test for it before they
    // shift by the index.
    if (perk >= PERK_COUNT)
    {
        Scr_Error("Unknown perk: %s\n", name);
        return -1;
    }
    return perk;
}
} // namespace

void PlayerCmd_setorigin(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    float origin[3];
    // Read before anything is changed, so a rejected vector leaves the player linked and where it
    // was.
    if (!GScr_ReadFiniteVector(0, origin))
        return;
    PlayerState *ps = &player->client->ps;
    // The entity is taken out of the world before its position changes and linked again once
    // currentOrigin holds the new one. Linking earlier would file it under the old place.
    G_UnlinkEntity(player);
    Vec3_Copy(origin, ps->origin);
    // The player is put one unit above the requested point: a script origin of (100, 200, 50)
    // gives z 51.
    ps->origin[2] += 1.0f;
    // Toggled, not set, so that each teleport changes the bit; setting it would make a second
    // teleport look the same as the first.
    ps->eFlags ^= EF_TELEPORT_TOGGLE;
    // Must follow the edits to ps, since the entity state is built from it. G_PlayerStateEventHook
    // is handed over to deal with weapon fire events met on the way.
    BG_FillEntityStateFromPlayer(ps, &player->state, true, G_PlayerStateEventHook);
    // Copied from ps and not from the script's vector, so that the entity also gets the raised z.
    Vec3_Copy(ps->origin, player->currentOrigin);
    G_LinkEntity(player);
}

void PlayerCmd_getvelocity(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        Scr_PushResultVector(player->client->ps.velocity);
}

void PlayerCmd_setplayerangles(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    float angles[3];
    if (!GScr_ReadFiniteVector(0, angles))
        return;
    G_SetClientViewAngles(player, angles);
    // Without a tag link the entity's own pitch is zeroed, while the view angles set above are
    // left alone. A linked player keeps its currentAngles untouched.
    if (!player->tagLink)
        player->currentAngles[0] = 0.0f;
}

void PlayerCmd_getplayerangles(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        Scr_PushResultVector(player->client->ps.viewangles);
}

void PlayerCmd_usebuttonpressed(uint32_t entref)
{
    PushButton(entref, BUTTON_USE);
}

void PlayerCmd_attackbuttonpressed(uint32_t entref)
{
    PushButton(entref, BUTTON_ATTACK);
}

void PlayerCmd_adsbuttonpressed(uint32_t entref)
{
    PushButton(entref, BUTTON_ADS);
}

void PlayerCmd_meleebuttonpressed(uint32_t entref)
{
    PushButton(entref, BUTTON_MELEE);
}

void PlayerCmd_fragbuttonpressed(uint32_t entref)
{
    PushButton(entref, BUTTON_FRAG);
}

void PlayerCmd_secondaryoffhandbuttonpressed(uint32_t entref)
{
    PushButton(entref, BUTTON_SECONDARY_OFFHAND);
}

void PlayerCmd_playerads(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        Scr_PushResultFloat(player->client->ps.fWeaponPosFrac);
}

void PlayerCmd_isonground(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const PlayerState *ps = &player->client->ps;
    // Being on a turret or in a vehicle counts as grounded even when no ground entity is recorded.
    // The conditional applies to the whole "or" expression, so the result is 1 or 0.
    Scr_PushResultInt((ps->eFlags & EF_TURRET_OR_VEHICLE) || ps->groundEntityNum != ENTITYNUM_NONE ? 1 : 0);
}

void PlayerCmd_pingplayer(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    player->client->ps.eFlags |= EF_COMPASS_PING;
    // An end time, not a duration: a ping at level time 10000 gives 13000. Another ping before
    // then moves the end later and does not add to it.
    player->client->flashEndTime = level.time + COMPASS_PING_MSEC;
}

void PlayerCmd_setviewmodel(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    player->client->sess.viewModelIndex = G_ModelIndex(Scr_ReadParamString(0));
}

void PlayerCmd_getviewmodel(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int index = player->client->sess.viewModelIndex;
    char name[MAX_STRING_CHARS] = "";
    // Index 0 and indices past the model range skip the lookup, which keeps the read inside the
    // block that starts at CS_MODELS. The name then stays empty and the script receives an empty
    // string, not an error.
    if (index > 0 && index < MAX_MODELS)
        SV_GetConfigstring(CS_MODELS + index, name, sizeof(name));
    Scr_PushResultString(name);
}

void PlayerCmd_freezecontrols(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        player->client->freezeControls = Scr_ReadParamInt(0);
}

void PlayerCmd_disableweapons(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        player->client->ps.weapFlags |= WEAPFLAG_DISABLED;
}

void PlayerCmd_enableweapons(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        player->client->ps.weapFlags &= ~WEAPFLAG_DISABLED;
}

void PlayerCmd_allowads(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("USAGE: <player> allowads( <boolean> )\n");
        return;
    }
    PlayerState *ps = &player->client->ps;
    // Allowing only clears the flag. Forbidding also queues the ADS reset event, so the player
    // state is told of the change as well as being barred from then on.
    if (Scr_ReadParamInt(0))
    {
        ps->weapFlags &= ~WEAPFLAG_NO_ADS;
        return;
    }
    ps->weapFlags |= WEAPFLAG_NO_ADS;
    BG_QueueResetAdsEvent(ps);
}

void PlayerCmd_allowjump(uint32_t entref)
{
    SetPmFlag(entref, PMF_NO_JUMP);
}

void PlayerCmd_allowsprint(uint32_t entref)
{
    SetPmFlag(entref, PMF_NO_SPRINT);
}

void PlayerCmd_setspreadoverride(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("USAGE: <player> setspreadoverride( <spread> )\n");
        return;
    }
    // Both bounds are checked before either field is written, so a rejected value leaves an
    // earlier override in force.
    const int spread = Scr_ReadParamInt(0);
    if (spread < 1)
    {
        Scr_ParamError(0, "setspreadoverride: spread must be > 0");
        return;
    }
    if (spread >= SPREAD_OVERRIDE_LIMIT)
    {
        Scr_ParamError(0, "setspreadoverride: spread must be < %d", SPREAD_OVERRIDE_LIMIT);
        return;
    }
    player->client->ps.spreadOverride = spread;
    player->client->ps.spreadOverrideState = SPREAD_OVERRIDE_SET;
}

void PlayerCmd_resetspreadoverride(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // The number in spreadOverride stays as it was; the state field is what marks the override as
    // reset.
    player->client->ps.spreadOverrideState = SPREAD_OVERRIDE_RESET;
    player->client->ps.aimSpreadScale = 255.0f;
    if (Scr_ParamCount() != 0)
        Scr_Error("USAGE: <player> resetspreadoverride()\n");
}

void PlayerCmd_allowspectateteam(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // Team names are matched with case, so "Axis" is an error. An unknown name returns before the
    // mask is touched.
    const char *team = Scr_ReadParamString(0);
    int bit;
    if (!strcmp(team, "axis"))
        bit = SPECTATE_NO_AXIS;
    else if (!strcmp(team, "allies"))
        bit = SPECTATE_NO_ALLIES;
    else if (!strcmp(team, "none"))
        bit = SPECTATE_NO_TEAM_FREE;
    else if (!strcmp(team, "freelook"))
        bit = SPECTATE_NO_FREELOOK;
    else
    {
        Scr_ParamError(0, "team must be \"axis\", \"allies\", \"none\", or \"freelook\"");
        return;
    }
    // Each bit is a restriction, hence the inversion: a true second argument removes the bit, a
    // false one adds it. The other three choices keep their setting.
    int &mask = player->client->sess.spectateRestrictions;
    if (Scr_ReadParamInt(1))
        mask &= ~bit;
    else
        mask |= bit;
}

void PlayerCmd_beginlocationselection(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int selector = G_GetLocSelIndex(Scr_ReadParamString(0));
    // The selector index is not tested for a failure value; a pending script error is what shows
    // that the lookup failed. Stopping here keeps such an index out of the packed field.
    if (Scr_PendingError())
        return;
    float fraction = LOCATION_RADIUS_DEFAULT;
    if (Scr_ParamCount() > 1)
    {
        const float radius = Scr_ReadParamFloat(1);
        // Written so that NaN fails too.
        if (!(radius > 0.0f))
        {
            Scr_ParamError(1, "Radius of location selector must be greater than zero\n");
            return;
        }
        const float height = level.compassMapWorldSize[1];
        // The radius becomes a share of the map height. A radius of 500 on a map 4000 high gives
        // 0.125; with no usable height it is divided by 1000 and gives 0.5.
        fraction = radius / (height > 0.0f ? height : LOCATION_RADIUS_NO_MINIMAP);
        // Negated for the same reason as the radius test: NaN, as from infinity over infinity,
        // becomes 0 and does not reach lround.
        if (!(fraction > 0.0f))
            fraction = 0.0f;
        else if (fraction > 1.0f)
            fraction = 1.0f;
    }
    // Packs two values into one integer: the radius in steps of 1/63 above the two low bits, the
    // selector in those bits. The selector must stay within 0 to 3 or it would spill into the
    // radius. A fraction of 0.125 gives 7.875, rounded to 8, so 32 plus the selector; the default
    // 0.15 rounds to 9 and gives 36 plus the selector.
    player->client->ps.locationSelectionInfo = static_cast<int>(std::lround(fraction * 63.0f)) * 4 + selector;
}

void PlayerCmd_endlocationselection(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    // Zero clears radius and selector together.
    if (player)
        player->client->ps.locationSelectionInfo = 0;
}

void PlayerCmd_setperk(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int perk = PerkParam();
    if (perk < 0)
        return;
    // One bit per perk index, so index 3 is the value 8. The player state and the session's client
    // state each hold a copy, and the methods that change perks write both to keep them equal.
    player->client->ps.perks |= 1 << perk;
    player->client->sess.cs.perks |= 1 << perk;
}

void PlayerCmd_unsetperk(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int perk = PerkParam();
    if (perk < 0)
        return;
    player->client->ps.perks &= ~(1 << perk);
    player->client->sess.cs.perks &= ~(1 << perk);
}

void PlayerCmd_hasperk(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int perk = PerkParam();
    if (perk < 0)
        return;
    // Answers from the player state copy alone, which is why the two copies must not drift apart.
    Scr_PushResultInt((player->client->ps.perks >> perk) & 1);
}

void PlayerCmd_clearperks(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    player->client->ps.perks = 0;
    player->client->sess.cs.perks = 0;
}

void PlayerCmd_istalking(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int since = level.time - player->client->lastTalkTime;
    // With no dvar the duration is 0 and the test below cannot succeed, so nobody counts as
    // talking.
    const int duration = g_voiceChatTalkingDuration ? g_voiceChatTalkingDuration->current.integer : 0;
    // The window is half open: with a duration of 500, 499 ms since the last talk gives 1 and 500
    // gives 0. A talk time later than level.time makes the difference negative and gives 0.
    Scr_PushResultInt(since >= 0 && since < duration ? 1 : 0);
}

void PlayerCmd_setentertime(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        player->client->sess.enterTime = Scr_ReadParamInt(0);
}

void PlayerCmd_getguid(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 0)
    {
        Scr_Error("USAGE: self getGuid()\n");
        return;
    }
    // The entity number serves directly as the client number here.
    Scr_PushResultString(SV_GetClientGuid(G_EntityNumber(player)));
}

void PlayerCmd_getxuid(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 0)
    {
        Scr_Error("USAGE: self getXuid()\n");
        return;
    }
    // A constant: each player gets the same "0", so scripts cannot tell players apart by it.
    Scr_PushResultString("0");
}
