// Weapon setup and inventory; see g_weapon.h.
#include "server_game/g_weapon.h"

#include "server_game/g_items.h"
#include "server_game/g_local.h"

#include "player/bg_weapons.h"
#include "server/sv_game.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstdint>

namespace
{
// The registry is the process's: a listen server's client side may have built
// it first, and then only that side empties it.
bool s_builtByGame;

void SendSelectCommand(char letter, int weapon, int clientNum)
{
    const char *text = va("%c %i", letter, weapon);
    const int maxclients = g_maxclients ? g_maxclients->current.integer : MAX_GAME_CLIENTS;
    if (clientNum != -1)
    {
        if (clientNum >= 0 && clientNum < maxclients)
            SV_GameCommandToClient(clientNum, 1, text);
        return;
    }
    for (int i = 0; i < maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        if (g_clients[i].sess.connected != CON_DISCONNECTED)
            SV_GameCommandToClient(i, 1, text);
    }
}
} // namespace

void G_SetupWeaponDef()
{
    Com_PrintDevChannel(CON_CHANNEL_PLAYERWEAP, "----------------------\n");
    Com_PrintDevChannel(CON_CHANNEL_PLAYERWEAP, "Game: G_SetupWeaponDef\n");
    if (BG_GetNumWeapons() == 0)
    {
        s_builtByGame = true;
        G_ClearItemRegistered();
        BG_InitWeaponDefs();
        if (level.initializing)
            BG_GetOrRegisterWeapon("defaultweapon_mp", G_RegisterWeaponForGame);
    }
    Com_PrintDevChannel(CON_CHANNEL_PLAYERWEAP, "----------------------\n");
}

void G_ShutdownWeaponDef()
{
    if (!s_builtByGame)
        return;
    s_builtByGame = false;
    // Weapons read from their files (a mod's, or every level's without fast
    // files) give back their strings; the next level reads the files again.
    BG_ReleaseWeaponDefStrings();
    BG_ClearWeaponDefs();
}

int G_GivePlayerWeapon(int weapon, PlayerState *ps, int modelVariant)
{
    if (weapon <= 0 || weapon > BG_GetNumWeapons() || modelVariant < 0 || modelVariant >= WEAPON_MODEL_VARIANTS)
        return 0;
    if (BG_PlayerHasWeaponBit(ps->weapons, weapon))
        return 0;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (def->weaponClass == WEAPCLASS_TURRET || def->weaponClass == WEAPCLASS_NON_PLAYER || !def->gunModel[modelVariant])
        return 0;

    BG_SetWeaponBit(ps->weapons, weapon);
    BG_ClearWeaponBit(ps->weaponold, weapon);
    BG_ClearWeaponBit(ps->weaponrechamber, weapon);
    ps->weaponModels[weapon] = static_cast<uint8_t>(modelVariant);
    if (def->weaponClass == WEAPCLASS_ITEM)
        return 1;

    if (def->offhandClass != OFFHAND_NONE)
    {
        if (!ps->offHandIndex)
        {
            ps->offHandIndex = weapon;
        }
        else
        {
            if (BG_GetAmmoPlusClip(ps->offHandIndex, ps) > 0)
                return 1;
            const int owned = BG_FirstOffhandWithAmmo(ps, BG_GetWeaponDef(ps->offHandIndex)->offhandClass);
            ps->offHandIndex = owned ? owned : weapon;
        }
        G_SendOffhandSelectCommand(ps->offHandIndex, ps->clientNum);
        return 1;
    }

    // The alternate chain (a rifle's grenade launcher) comes with the rifle.
    for (int alt = def->altWeaponIndex; alt > 0 && alt <= BG_GetNumWeapons();
         alt = BG_GetWeaponDef(alt)->altWeaponIndex)
    {
        if (BG_PlayerHasWeaponBit(ps->weapons, alt))
            break;
        BG_SetWeaponBit(ps->weapons, alt);
        ps->weaponModels[alt] = static_cast<uint8_t>(modelVariant);
    }
    return 1;
}

void G_SendWeaponSelectCommand(int weapon, int clientNum)
{
    SendSelectCommand('a', weapon, clientNum);
}

void G_SendOffhandSelectCommand(int weapon, int clientNum)
{
    SendSelectCommand('C', weapon, clientNum);
}

void G_GiveStartAmmo(PlayerState *ps, int weapon, int modelVariant, bool reserveOnly)
{
    // The chain is finite whatever the data: at most one step per weapon.
    for (int w = weapon, steps = 0; w > 0 && w <= BG_GetNumWeapons() && steps < MAX_WEAPONS;
         w = BG_GetWeaponDef(w)->altWeaponIndex, ++steps)
    {
        // A chain that comes back to its start (a rifle and its launcher) is done.
        if (!BG_PlayerHasWeaponBit(ps->weapons, w) || (steps && w == weapon))
            break;
        const WeaponDef *def = BG_GetWeaponDef(w);
        // What the other owned weapons of the same ammunition hold beyond
        // their own start ammunition counts as already given.
        int held = ps->ammo[def->ammoIndex];
        for (int other = 1; other <= BG_GetNumWeapons(); ++other)
        {
            if (other == w || !BG_PlayerHasWeaponBit(ps->weapons, other))
                continue;
            const WeaponDef *otherDef = BG_GetWeaponDef(other);
            if (otherDef->ammoIndex == def->ammoIndex)
                held += ps->ammoclip[otherDef->clipIndex] - otherDef->startAmmo;
        }
        const int shortfall = def->startAmmo - held;
        if (shortfall > 0)
            G_AddWeaponAmmo(ps, w, modelVariant, shortfall, !reserveOnly);
        else if (!reserveOnly)
            G_FillClipFromReserve(w, ps);
    }
}
