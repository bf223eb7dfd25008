// Weapon items: weapons and ammunition lying in the world, their pickup by
// players (walking over an item takes its ammunition, using it takes the
// weapon), weapons dropped by players, map weapons dropping to the floor,
// item motion, the dropped-weapon limit and the two config strings that
// publish which weapons the level uses.
#pragma once

#include "server_game/g_local.h"

// An item's ammunition slot; slot 0 holds the item's weapon, slot 1 its
// alternate weapon. The two slots sit at the start of the item's kindData.
struct ItemSlot
{
    int reserve;
    int clip;      // -1: fill the clip from the reserve when given
    int itemIndex; // weapon + 128 x model variant; 0 (or weapon 0) is an empty slot
};
constexpr int ITEM_SLOT_COUNT = 2;
ItemSlot *G_ItemSlots(gentity *item);

constexpr int ITEM_CONTENTS = 0x407c0108;
constexpr int ITEM_DEFAULT_CLIP_MASK = 0x491;
constexpr int ITEM_NO_DROPPER = 64;
constexpr int ITEM_SPAWNFLAG_SUSPENDED = 0x1;
constexpr int FL_DROPPED_ITEM = 0x10;
constexpr int FL_MAP_ITEM = 0x1000;
constexpr int FL_ITEM_PICKUP_IN_PROGRESS = 0x1000000;
constexpr int CS_WEAPON_LIST = 2258;
constexpr int CS_ITEMS_REGISTERED = 2314;

// The handler rows of items (touch and think).
void G_InitItemHandlers();
// The item table's weapon by name ("weapon_<name>" classnames, "give"):
// registering it while registerIt is set, else only a lookup.
int G_FindItemWeapon(const char *name, bool registerIt);
// The server game's callback for a newly registered weapon: marks its item,
// takes hint-string slots for its use and drop hints and model indices for
// its world and projectile models.
void G_RegisterWeaponForGame(int weapon);
// The hint-string slot of a weapon's use (or drop) hint, HINT_STRING_NONE
// without one.
int G_WeaponHintStringSlot(int weapon, bool dropHint);

// Pickup.
void G_ItemTouch(gentity *item, gentity *player, int ammoOnly);
void G_TouchItem(gentity *item, gentity *player, int ammoOnly);
int G_AddWeaponAmmo(PlayerState *ps, int weapon, int modelVariant, int count, bool fillClip);
void G_FillClipFromReserve(int weapon, PlayerState *ps);
int G_CurrentPrimaryWeapon(const PlayerState *ps);
void G_GiveItemLoadout(gentity *item, gentity *player);
int G_TakeItemAmmo(gentity *item, gentity *player, bool includeClip, int *outEvent, bool quiet);

// Drops and spawning.
gentity *Drop_Weapon(gentity *player, int weapon, int modelVariant, ScrStringId tagName);
gentity *G_ThrowItemFromEntity(gentity *entity, int itemIndex, float yawOffset);
gentity *G_SpawnDroppedItem(int itemIndex, const float *origin, const float *angles, const float *velocity,
                            int dropperNumber);
// The dropped-weapon slot for a new drop, its old item freed; -1 when every
// slot holds an item being picked up (the drop then goes beyond the limit).
int G_FreeDroppedWeaponSlot();
void G_SpawnWeaponItem(int itemIndex, gentity *entity);
void FinishSpawningItem(gentity *item);
void G_DroppedItemThink(gentity *item);
void G_ItemFrame(gentity *item);
void G_AlignItemToSurface(const TraceResult *trace, gentity *entity);
void G_SetItemClassname(int itemIndex, ScrStringId *classname);

// The weapon-list (2258) and registered-item (2314) config strings: each is
// rewritten when its flag is set (by registration).
void G_UpdateItemConfigStrings();
void G_UpdateWeaponListConfigString();
void G_UpdateItemRegisteredConfigString();
// The weapon registry is built anew: no item marked but item 0 ("none").
void G_ClearItemRegistered();
// A new level: no hint slot taken, no item config string to rewrite.
void G_ResetItems();
