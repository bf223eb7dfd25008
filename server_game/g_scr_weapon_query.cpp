// The global script functions that answer questions about a weapon by its
// name (ammunition, fire mode, type, class), read from its definition. Each
// takes the name as its one argument. While the level initializes a name
// seen for the first time loads and registers its weapon; afterwards only
// registered weapons are found.
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_player.h"

#include "player/bg_weapons.h"
#include "script/scr_builtins.h"

namespace
{
// The definition of the named weapon, null for weapon 0.
const WeaponDef *NamedWeapon()
{
    const int weapon = G_ScriptWeaponByName(Scr_ReadParamString(0));
    return weapon ? BG_GetWeaponDef(weapon) : nullptr;
}

// The same, raising the name error for weapon 0.
const WeaponDef *NamedWeaponOrError()
{
    const char *name = Scr_ReadParamString(0);
    const int weapon = G_ScriptWeaponByName(name);
    if (!weapon)
    {
        G_ScriptWeaponNameError(0, name);
        return nullptr;
    }
    return BG_GetWeaponDef(weapon);
}

// An int of the named weapon's definition; the name error for weapon 0.
void PushWeaponInt(int WeaponDef::*field)
{
    if (const WeaponDef *def = NamedWeaponOrError())
        Scr_PushResultInt(def->*field);
}

// An int of the named weapon's definition, 0 for weapon 0.
void PushWeaponIntOrZero(int WeaponDef::*field)
{
    const WeaponDef *def = NamedWeapon();
    Scr_PushResultInt(def ? def->*field : 0);
}

// The weapon file's word for an enumerated field. A value outside the word
// list (possible only in a damaged zone record) reads as "".
void PushEnumWord(int kind, int value)
{
    const char *word = BG_WeaponEnumWord(kind, value);
    Scr_PushResultString(word ? word : "");
}

void PushWeaponEnumWord(int kind, int WeaponDef::*field)
{
    if (const WeaponDef *def = NamedWeaponOrError())
        PushEnumWord(kind, def->*field);
}
} // namespace

void GScr_weaponfiretime()
{
    const WeaponDef *def = NamedWeapon();
    Scr_PushResultFloat(def ? static_cast<float>(def->fireTime * 0.001) : 0.0f);
}

void GScr_isweaponcliponly()
{
    PushWeaponIntOrZero(&WeaponDef::clipOnly);
}

void GScr_isweapondetonationtimed()
{
    PushWeaponIntOrZero(&WeaponDef::timedDetonation);
}

void GScr_weaponclipsize()
{
    PushWeaponInt(&WeaponDef::clipSize);
}

void GScr_weaponissemiauto()
{
    if (const WeaponDef *def = NamedWeaponOrError())
        Scr_PushResultInt(def->fireType == WEAPON_FIRETYPE_SINGLESHOT ? 1 : 0);
}

void GScr_weaponisboltaction()
{
    PushWeaponInt(&WeaponDef::boltAction);
}

void GScr_weapontype()
{
    PushWeaponEnumWord(WEAPON_KIND_weaponType, &WeaponDef::weaponType);
}

void GScr_weaponclass()
{
    const WeaponDef *def = NamedWeapon();
    if (def)
        PushEnumWord(WEAPON_KIND_weaponClass, def->weaponClass);
    else
        Scr_PushResultString("none");
}

void GScr_weaponinventorytype()
{
    PushWeaponEnumWord(WEAPON_KIND_inventoryType, &WeaponDef::inventoryType);
}

void GScr_weaponstartammo()
{
    PushWeaponInt(&WeaponDef::startAmmo);
}

void GScr_weaponmaxammo()
{
    PushWeaponInt(&WeaponDef::maxAmmo);
}

void GScr_weaponaltweaponname()
{
    const WeaponDef *def = NamedWeaponOrError();
    if (!def)
        return;
    Scr_PushResultString(def->altWeaponIndex ? BG_GetWeaponDef(def->altWeaponIndex)->internalName : "none");
}
