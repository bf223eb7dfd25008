// Player methods of weapons and ammunition; see g_scr_player.h.
#include "server_game/g_scr_player.h"

#include "server_game/g_items.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_weapon.h"

#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "script/scr_entity.h"
#include "universal/com_string.h"

#include <cstring>

namespace
{
constexpr int ACTION_SLOT_COUNT = 4;
// The values 0 to 3 are stored in the player state's actionSlotType, so reordering the names
// changes what a stored number means.
enum ActionSlotType
{
    ACTIONSLOT_NONE,
    ACTIONSLOT_WEAPON,
    ACTIONSLOT_ALTMODE,
    ACTIONSLOT_NIGHTVISION,
};

// Relies on players sitting in the entity slots that match their client numbers, so no separate
// lookup is needed.
int ClientNumberOf(const gentity *player)
{
    return G_EntityNumber(player);
}

// The weapon of parameter index, or 0 with the error raised when the name finds none.
int KnownWeaponParam(int index)
{
    const char *name = Scr_ReadParamString(index);
    const int weapon = G_ScriptWeaponByName(name);
    if (!weapon)
        Scr_ParamError(index, "unknown weapon '%s'", name);
    return weapon;
}

// The range test comes first and guards the bit lookup. Index 0, the result for a name that was
// not found, is therefore never owned, and callers can pass a lookup result straight in.
bool Owns(const PlayerState *ps, int weapon)
{
    return weapon > 0 && weapon <= BG_GetNumWeapons() && BG_PlayerHasWeaponBit(ps->weapons, weapon);
}

// reserve / reference of an owned weapon; 1 when not owned or nothing to
// measure against, 0 when the reserve is empty.
float ReserveFraction(const PlayerState *ps, int weapon, int reference)
{
    // Ownership is settled before the weapon's definition is used to index the ammo array.
    if (!Owns(ps, weapon) || reference < 1)
        return 1.0f;
    const int reserve = ps->ammo[BG_GetWeaponDef(weapon)->ammoIndex];
    if (reserve < 1)
        return 0.0f;
    return static_cast<float>(reserve) / static_cast<float>(reference);
}

void PushWeaponsList(const PlayerState *ps, bool primariesOnly)
{
    // The array is created before the loop, so a player with no matching weapon yields an empty
    // array and not a missing result.
    Scr_PushResultNewArray();
    // Weapon indices start at 1, with 0 meaning none, and the last one equals the count, hence the
    // inclusive bound.
    for (int w = 1; w <= BG_GetNumWeapons(); ++w)
    {
        if (!BG_PlayerHasWeaponBit(ps->weapons, w))
            continue;
        const WeaponDef *def = BG_GetWeaponDef(w);
        if (primariesOnly && def->inventoryType != WEAPINVENTORY_PRIMARY)
            continue;
        Scr_PushResultString(BG_WeaponName(w));
        // Moves the name just pushed into the array; each push needs its own append before the
        // next one.
        Scr_AppendResultToArray();
    }
}

// switchtoweapon and switchtooffhand: 1 when the select went out, 0 for a
// weapon not owned.
void SwitchTo(uint32_t entref, void (*send)(int weapon, int clientNum))
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = KnownWeaponParam(0);
    if (!weapon)
        return;
    if (!Owns(&player->client->ps, weapon))
    {
        Scr_PushResultInt(0);
        return;
    }
    send(weapon, ClientNumberOf(player));
    Scr_PushResultInt(1);
}

// The name of the held or offhand weapon while playing, else "none".
void PushCurrent(uint32_t entref, int PlayerState::*slot)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const GameClient *client = player->client;
    const int weapon = client->ps.*slot;
    Scr_PushResultString(client->sess.sessionState == SESS_STATE_PLAYING && weapon > 0 ? BG_WeaponName(weapon)
                                                                                       : "none");
}

// Caps from above only. Callers deal with negative counts themselves.
int ClampedCount(int count, int most)
{
    return count < most ? count : most;
}
} // namespace

// Gatekeeper for the player methods in both groups. The upper 16 bits of entref must be zero and
// the lower 16 are the entity number: 0x00000005 is entity 5, while 0x00010005 is refused. A
// non-null result has a client, so callers use player->client without a test. On null the error is
// already raised and the caller just returns.
gentity *G_ScriptPlayerSelf(uint32_t entref)
{
    if ((entref >> 16) != 0)
    {
        Scr_ErrorNoParamf("not an entity");
        return nullptr;
    }
    const int number = static_cast<int>(entref & 0xFFFF);
    // The bound is tested before the array is indexed, since 16 bits can hold numbers beyond the
    // entity table.
    gentity *entity = number < MAX_GENTITIES ? &g_entities[number] : nullptr;
    if (!entity || !entity->client)
    {
        Scr_ErrorNoParamf("entity %i is not a player", number);
        return nullptr;
    }
    return entity;
}

// Returns 0 for a null or empty name without a search. It raises no error itself, so each caller
// decides whether 0 is an error, a silent no-op or a result.
int G_ScriptWeaponByName(const char *name)
{
    if (!name || !name[0])
        return 0;
    // The flag tells the item lookup whether the level is still initializing, so the same name may
    // be treated differently during init and later.
    return G_FindItemWeapon(name, level.initializing != 0);
}

void G_ScriptWeaponNameError(int index, const char *name)
{
    // A zero comparison means equal, in any letter case. "none" gets its own message because
    // advice to precache it would be no help.
    if (!I_CompareNoCase(name, "none"))
        Scr_ParamError(index, "Weapon name \"%s\" is not valid.\n", name);
    else
        Scr_ParamError(index,
                       "Unknown weapon name \"%s\": script may need to call PreCacheItem(\"%s\") during level "
                       "init.\n",
                       name, name);
}

// Callback that PlayerCmd_setorigin hands to BG_FillEntityStateFromPlayer. Of the events it
// receives it acts on the three weapon fire events and drops the rest.
void G_PlayerStateEventHook(int clientNum, int event)
{
    // Checked before the number is used to index g_clients.
    if (clientNum < 0 || clientNum >= MAX_GAME_CLIENTS)
        return;
    if (event != EV_FIRE_WEAPON && event != EV_FIRE_WEAPON_LASTSHOT && event != EV_FIRE_WEAPON_MG42)
        return;
    GameClient *client = &g_clients[clientNum];
    BG_CalcFireKickAngles(&client->ps, client->fireKick.viewKick, client->fireKick.gunKickVelocity);
}

void PlayerCmd_giveweapon(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    PlayerState *ps = &player->client->ps;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    int model = 0;
    // The model variant is optional. A negative number, one past the variant table or one with no
    // gun model falls back to variant 0 without an error; the range tests must come first because
    // the last one indexes the table.
    if (Scr_ParamCount() == 2)
    {
        model = Scr_ReadParamInt(1);
        if (model < 0 || model >= WEAPON_MODEL_VARIANTS || !BG_GetWeaponDef(weapon)->gunModel[model])
            model = 0;
    }
    // When the weapon is not given, the client is sent nothing and no ammunition is added.
    if (!G_GivePlayerWeapon(weapon, ps, model))
        return;
    // Formats the command text as J "1".
    SV_GameCommandToClient(ClientNumberOf(player), 0, va("%c \"%i\"", 'J', 1));
    // Follows the grant and uses the corrected variant, not the raw script argument.
    G_GiveStartAmmo(ps, weapon, model, false);
}

void PlayerCmd_takeweapon(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    // An unknown name is ignored without an error.
    if (weapon)
        BG_TakePlayerWeapon(&player->client->ps, weapon, true);
}

void PlayerCmd_takeallweapons(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    PlayerState *ps = &player->client->ps;
    // The held weapon is cleared first, so the current index does not name a weapon that the loop
    // then removes.
    ps->weapon = 0;
    // Goes through each weapon index without an ownership test, up to and including the last.
    for (int w = 1; w <= BG_GetNumWeapons(); ++w)
        BG_TakePlayerWeapon(ps, w, true);
}

void PlayerCmd_getcurrentweapon(uint32_t entref)
{
    PushCurrent(entref, &PlayerState::weapon);
}

void PlayerCmd_getcurrentoffhand(uint32_t entref)
{
    PushCurrent(entref, &PlayerState::offHandIndex);
}

void PlayerCmd_setoffhandsecondaryclass(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("Incorrect number of parameters.\n");
        return;
    }
    const char *kind = Scr_ReadParamString(0);
    // The class is stored as 1 for flash and 0 for smoke, matched with case. Any other word raises
    // the error and keeps the old class.
    if (!strcmp(kind, "flash"))
        player->client->ps.offhandSecondary = 1;
    else if (!strcmp(kind, "smoke"))
        player->client->ps.offhandSecondary = 0;
    else
        Scr_Error("Must specify either 'smoke' or 'flash' class to set secondary offhand to.\n");
}

void PlayerCmd_getoffhandsecondaryclass(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // Reads back the encoding of the setter; a value other than 1 is reported as smoke.
    Scr_PushResultString(player->client->ps.offhandSecondary == 1 ? "flash" : "smoke");
}

void PlayerCmd_hasweapon(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    // Asking never registers.
    const int weapon = BG_FindRegisteredWeapon(Scr_ReadParamString(0));
    // A lookup result of 0 fails in Owns, so an unknown name answers 0 and raises no error.
    Scr_PushResultInt(Owns(&player->client->ps, weapon) ? 1 : 0);
}

void PlayerCmd_switchtoweapon(uint32_t entref)
{
    SwitchTo(entref, G_SendWeaponSelectCommand);
}

void PlayerCmd_switchtooffhand(uint32_t entref)
{
    SwitchTo(entref, G_SendOffhandSelectCommand);
}

void PlayerCmd_givestartammo(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    PlayerState *ps = &player->client->ps;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    // Ownership is tested first because the weapon also indexes weaponModels. The variant recorded
    // for this player is passed on, and an unowned weapon is skipped silently.
    if (Owns(ps, weapon))
        G_GiveStartAmmo(ps, weapon, ps->weaponModels[weapon], false);
}

void PlayerCmd_givemaxammo(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    PlayerState *ps = &player->client->ps;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    if (!Owns(ps, weapon))
        return;
    // Tops up to the capacity by adding the difference: with a capacity of 270 and 200 in reserve,
    // 70 are added. A full or overfull reserve gives zero or less and is left alone, so this
    // method never takes rounds away.
    const int room = BG_GetAmmoCapacity(weapon, ps, 0) - ps->ammo[BG_GetWeaponDef(weapon)->ammoIndex];
    if (room > 0)
        G_AddWeaponAmmo(ps, weapon, ps->weaponModels[weapon], room, false);
}

void PlayerCmd_getfractionstartammo(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    // Measured against the start ammunition, so a player who has gathered more than that gets a
    // value above 1. An unowned weapon reads as 1, not 0, so scripts cannot take 1 as proof of
    // ownership.
    Scr_PushResultFloat(ReserveFraction(&player->client->ps, weapon, BG_GetWeaponDef(weapon)->startAmmo));
}

void PlayerCmd_getfractionmaxammo(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    // Same measure against maxAmmo of the definition, where PlayerCmd_givemaxammo fills up to
    // BG_GetAmmoCapacity instead. If those two differ for a weapon, a topped-up reserve does not
    // read as exactly 1.
    Scr_PushResultFloat(ReserveFraction(&player->client->ps, weapon, BG_GetWeaponDef(weapon)->maxAmmo));
}

void PlayerCmd_setweaponammoclip(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    const int count = Scr_ReadParamInt(1);
    if (!weapon)
    {
        Scr_PushResultInt(0);
        return;
    }
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // A negative clip index means there is no clip entry to write, so the method stops before
    // indexing.
    if (def->clipIndex < 0)
        return;
    // Kept within 0 and the clip size: for a clip of 30, 50 becomes 30 and -5 becomes 0. The entry
    // is chosen by clipIndex and not by weapon, so definitions with the same clipIndex share one
    // count.
    player->client->ps.ammoclip[def->clipIndex] = count < 0 ? 0 : ClampedCount(count, def->clipSize);
}

void PlayerCmd_setweaponammostock(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    PlayerState *ps = &player->client->ps;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    const int count = Scr_ReadParamInt(1);
    if (!weapon)
        return;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // A clip-only weapon has its count written to the clip and limited by clipSize; other weapons
    // use the reserve, limited by their ammo capacity. Each branch checks its own index for a
    // negative value before writing.
    if (!def->clipOnly)
    {
        if (def->ammoIndex < 0)
            return;
        const int value = ClampedCount(count, BG_GetAmmoCapacity(weapon, ps, 0));
        // Supplies the lower limit that ClampedCount leaves out, so a negative count is stored as
        // 0.
        ps->ammo[def->ammoIndex] = value < 1 ? 0 : value;
    }
    else if (def->clipIndex >= 0)
    {
        const int value = ClampedCount(count, def->clipSize);
        ps->ammoclip[def->clipIndex] = value < 1 ? 0 : value;
    }
}

void PlayerCmd_getweaponammoclip(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    // An unknown weapon answers 0, which a script cannot tell from an empty clip.
    Scr_PushResultInt(weapon ? player->client->ps.ammoclip[BG_GetWeaponDef(weapon)->clipIndex] : 0);
}

void PlayerCmd_getweaponammostock(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    // Reports the reserve alone, without the rounds in the clip.
    Scr_PushResultInt(weapon ? player->client->ps.ammo[BG_GetWeaponDef(weapon)->ammoIndex] : 0);
}

void PlayerCmd_anyammoforweaponmodes(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const char *name = Scr_ReadParamString(0);
    const int weapon = G_ScriptWeaponByName(name);
    if (!weapon)
    {
        // Here an unknown name is a script error and no result is pushed, where the ammo getters
        // answer 0.
        G_ScriptWeaponNameError(0, name);
        return;
    }
    const PlayerState *ps = &player->client->ps;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // One operand is widened before the addition, so the sum is made in 64 bits and two large
    // counts cannot overflow an int.
    long long total = ps->ammoclip[def->clipIndex] + static_cast<long long>(ps->ammo[def->ammoIndex]);
    // The alternate mode's clip and reserve count too: with the main mode empty and one round in
    // the alternate clip, the total is 1 and the answer is 1. Index 0 means there is no alternate.
    if (def->altWeaponIndex > 0)
    {
        const WeaponDef *alt = BG_GetWeaponDef(def->altWeaponIndex);
        total += ps->ammoclip[alt->clipIndex] + static_cast<long long>(ps->ammo[alt->ammoIndex]);
    }
    Scr_PushResultInt(total != 0 ? 1 : 0);
}

void PlayerCmd_setspawnweapon(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    PlayerState *ps = &player->client->ps;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    // The weapon must have been given beforehand; otherwise the player state stays as it is and no
    // command is sent.
    if (!Owns(ps, weapon))
        return;
    ps->weapon = weapon;
    ps->weaponstate = 0;
    BG_SetWeaponBit(ps->weaponold, weapon);
    // The server's player state has just been changed directly, so the client is sent a select
    // command for the same weapon.
    G_SendWeaponSelectCommand(weapon, ClientNumberOf(player));
}

void PlayerCmd_dropitem(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    if (!weapon)
    {
        Scr_PushResultUndefined();
        return;
    }
    // The tag to drop from is optional and defaults to the right-hand weapon tag.
    const ScrStringId tag =
        Scr_ParamCount() > 1 ? Scr_ReadParamLowerStringId(1) : G_ConstScriptString(G_CONST_TAG_WEAPON_RIGHT);
    gentity *item = Drop_Weapon(player, weapon, player->client->ps.weaponModels[weapon], tag);
    // The script gets the dropped item as an entity object. Undefined covers both an unknown
    // weapon name and a drop that produced no item, so scripts should test the result before using
    // it.
    if (item)
        Scr_PushResultObject(Scr_EntityObjectId(0, G_EntityNumber(item)));
    else
        Scr_PushResultUndefined();
}

void PlayerCmd_setactionslot(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    PlayerState *ps = &player->client->ps;
    const int slot = Scr_ReadParamInt(0);
    if (slot < 1 || slot > ACTION_SLOT_COUNT)
    {
        Scr_Error("Invalid slot (%i) given, expecting 1 - %i\n", slot, ACTION_SLOT_COUNT);
        return;
    }
    // Scripts count slots from 1 and the arrays from 0, so slot 4 is index 3.
    const int index = slot - 1;
    const char *option = Scr_ReadParamString(1);
    if (!I_CompareNoCase(option, "weapon"))
    {
        const char *name = Scr_ReadParamString(2);
        // Uses the registered-weapon lookup, as PlayerCmd_hasweapon does. It runs before the slot
        // is written, so an unknown name leaves the old binding whole.
        const int weapon = BG_FindRegisteredWeapon(name);
        if (!weapon)
        {
            Scr_ParamError(2, "Unknown weapon name \"%s\".\n", name);
            return;
        }
        ps->actionSlotType[index] = ACTIONSLOT_WEAPON;
        ps->actionSlotParam[index] = weapon;
    }
    else if (!I_CompareNoCase(option, "altmode"))
        ps->actionSlotType[index] = ACTIONSLOT_ALTMODE;
    else if (!I_CompareNoCase(option, "nightvision"))
        ps->actionSlotType[index] = ACTIONSLOT_NIGHTVISION;
    else if (!option[0])
        ps->actionSlotType[index] = ACTIONSLOT_NONE;
    else
        Scr_Error("Invalid option: expected \"weapon\", \"altweapon\", or \"nightvision\".\n");
}

void PlayerCmd_getweaponslist(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (player)
        PushWeaponsList(&player->client->ps, false);
}

void PlayerCmd_getweaponslistprimaries(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    // Keeps only weapons whose inventory type is primary, in the same index order as the full
    // list.
    if (player)
        PushWeaponsList(&player->client->ps, true);
}
