// Weapon items: pickup, drops, map weapons, item motion and the item config
// strings. Every pickup of the game is a weapon: a weapon item lying in the
// map or dropped by a player, or a live grenade on the ground.
#include "server_game/g_items.h"

#include "server_game/g_main.h"
#include "server_game/g_misc.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_spawn.h"
#include "server_game/g_taglink.h"
#include "server_game/g_use.h"
#include "server_game/g_weapon.h"

#include "animation/xmodel.h"
#include "collision/cm_public.h"
#include "database/db_registry.h"
#include "player/bg_weapons.h"
#include "server/sv_game.h"
#include "server/sv_world.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace
{
// One flag per item index: the weapon of the item was registered by the game.
int s_itemRegistered[MAX_WEAPON_ITEMS];
// Both flags are raised by G_RegisterWeaponForGame and lowered by the function that writes the
// matching config string, so many registrations in a row cost one rewrite of each string when
// G_UpdateItemConfigStrings next runs.
bool s_weaponListDirty;
bool s_itemsRegisteredDirty;
// The hint-string slots of each weapon's use and drop hints (HINT_STRING_NONE
// without one).
int s_weaponHintSlots[MAX_WEAPONS][2];

// A box two units wide around the origin, shared by dropped items, map weapons and the placement
// trace of FinishSpawningItem, so an item is placed with the same box it later moves with.
const float kItemMins[3] = {-1, -1, -1};
const float kItemMaxs[3] = {1, 1, 1};
} // namespace

// The slots are laid over the raw kind data of the entity, so a larger ItemSlot or a higher slot
// count has to fit those bytes.
static_assert(sizeof(ItemSlot) * ITEM_SLOT_COUNT <= ENTITY_KIND_DATA_SIZE, "item slots fit the kind data");

// Slot 0 holds the weapon itself and slot 1 its alt weapon. The pointer goes straight into the
// entity's own storage, so it is good for as long as the entity stays this item.
ItemSlot *G_ItemSlots(gentity *item)
{
    return reinterpret_cast<ItemSlot *>(item->kindData);
}

static int G_ItemClipMask(const gentity *item)
{
    // A mask of zero stands for "not set" and falls back to the default for items.
    return item->clipMask ? item->clipMask : ITEM_DEFAULT_CLIP_MASK;
}

// Item traces skip the item's owner.
static int G_ItemOwnerSkip(const gentity *item)
{
    // The owner is stored as entity number plus one, so zero can mean no owner: a stored 5 skips
    // entity 4 in the trace.
    return item->owner.number ? item->owner.number - 1 : ENTITYNUM_NONE;
}

// An item index packs two values as weapon + MAX_WEAPONS * variant. Weapon 5 in variant 2 is 2 *
// MAX_WEAPONS + 5; the remainder gives back 5 here and the division in G_ItemModelVariant gives
// back 2. A result of 0 means no weapon, which callers use to recognise an empty slot.
static int G_ItemWeapon(int itemIndex)
{
    return itemIndex % MAX_WEAPONS;
}

static int G_ItemModelVariant(int itemIndex)
{
    return itemIndex / MAX_WEAPONS;
}

static int G_WorldModelIndex(int itemIndex)
{
    const WeaponDef *def = BG_GetWeaponDef(G_ItemWeapon(itemIndex));
    // The mask keeps the variant inside the model array, which works as long as
    // WEAPON_MODEL_VARIANTS is a power of two. Without a named model the result is index 0.
    const XModel *model = def->worldModel[G_ItemModelVariant(itemIndex) & (WEAPON_MODEL_VARIANTS - 1)];
    return model && model->name ? G_ModelIndex(model->name) : 0;
}

static bool G_OwnsWeapon(const PlayerState *ps, int weapon)
{
    return BG_OwnsRegisteredWeapon(weapon, ps);
}

static void G_SendGameMessage(const gentity *player, const char *text)
{
    SV_GameCommandToClient(G_EntityNumber(player), 0, text);
}

// ---------------------------------------------------------------------------
// Registration and the item config strings

int G_FindItemWeapon(const char *name, bool registerIt)
{
    // With registerIt set, the game's own registration goes along as a callback, so flags, hint
    // strings and models can be set up with the weapon. Without it this is a plain lookup.
    return registerIt ? BG_GetOrRegisterWeapon(name, G_RegisterWeaponForGame) : BG_FindRegisteredWeapon(name);
}

static int G_WeaponHintString(const char *text)
{
    int slot = 0;
    // A full hint-string table ends in a drop error, so the initial 0 in slot is not handed out as
    // if it were the slot of this text.
    if (!G_HintStringIndex(text, &slot))
        Com_Error(ERR_DROP, "Too many different hintstring values on weapons. Max allowed is %i different strings",
                  MAX_HINTSTRINGS);
    return slot;
}

// Does the game's side of registering a weapon: flags it, reserves hint-string slots and indexes
// its models. The flag set is that of variant 0, since a bare weapon number is also its item index
// in variant 0. The config strings are not written here, just marked as out of date.
void G_RegisterWeaponForGame(int weapon)
{
    s_itemRegistered[weapon] = 1;
    s_weaponListDirty = true;
    s_itemsRegisteredDirty = true;

    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // Both slots are emptied first, so a weapon without a text does not keep a slot from an
    // earlier registration.
    s_weaponHintSlots[weapon][0] = HINT_STRING_NONE;
    s_weaponHintSlots[weapon][1] = HINT_STRING_NONE;
    if (def->useHintString && def->useHintString[0])
        s_weaponHintSlots[weapon][0] = G_WeaponHintString(def->useHintString);
    if (def->dropHintString && def->dropHintString[0])
        s_weaponHintSlots[weapon][1] = G_WeaponHintString(def->dropHintString);
    for (const XModel *model : def->worldModel)
    {
        if (!model || !model->name)
            continue;
        // A world model that failed to load shows the default weapon.
        const int index = G_ModelIndex(model->name);
        if (G_ModelIsMissing(index))
            G_OverrideModel(index, "defaultweapon");
    }
    // The returned index is not used; the call is made so that the projectile model gets its index
    // at registration.
    if (def->projectileModel && def->projectileModel->name)
        G_ModelIndex(def->projectileModel->name);
}

// Builds one space-separated list of weapon names from index 1 up, so the position of a name tells
// its index: weapons 1 "a" and 2 "b" give "a b". A missing name is written as empty text but still
// gets its separator, which keeps the later positions right.
void G_UpdateWeaponListConfigString()
{
    s_weaponListDirty = false;
    char text[8192];
    int length = 0;
    text[0] = 0;
    const int count = BG_GetNumWeapons();
    for (int weapon = 1; weapon <= count; ++weapon)
    {
        const char *name = BG_GetWeaponDef(weapon)->internalName;
        const int written = snprintf(text + length, sizeof(text) - length, "%s%s", weapon > 1 ? " " : "",
                                     name ? name : "");
        // snprintf returns the length it wanted to write, without the terminator, so a value equal
        // to the room left already means the text was cut. Stopping here keeps length inside the
        // buffer for the next call.
        if (written < 0 || written >= static_cast<int>(sizeof(text)) - length)
            break;
        length += written;
    }
    SV_SetConfigstring(CS_WEAPON_LIST, text);
}

// Writes one hex digit for each four weapons, the lowest weapon in the lowest bit. With weapons 0,
// 1 and 6 registered, the first digit is 1 + 2 = 3 and the second is 4, for bit 2 of weapons 4 to
// 7, so the text starts with "34".
void G_UpdateItemRegisteredConfigString()
{
    s_itemsRegisteredDirty = false;
    char text[MAX_WEAPONS / 4 + 1];
    for (int digit = 0; digit < MAX_WEAPONS / 4; ++digit)
    {
        int bits = 0;
        for (int bit = 0; bit < 4; ++bit)
        {
            const int weapon = digit * 4 + bit;
            for (int variant = 0; variant < WEAPON_MODEL_VARIANTS; ++variant)
            {
                // One flagged model variant is enough to count the weapon as registered, so the
                // other variants need no look.
                if (s_itemRegistered[weapon + MAX_WEAPONS * variant])
                {
                    bits |= 1 << bit;
                    break;
                }
            }
        }
        text[digit] = "0123456789abcdef"[bits];
    }
    text[MAX_WEAPONS / 4] = 0;
    SV_SetConfigstring(CS_ITEMS_REGISTERED, text);
}

void G_UpdateItemConfigStrings()
{
    if (s_weaponListDirty)
        G_UpdateWeaponListConfigString();
    if (s_itemsRegisteredDirty)
        G_UpdateItemRegisteredConfigString();
}

int G_WeaponHintStringSlot(int weapon, bool dropHint)
{
    // Weapon 0 and numbers outside the table have no hint and get HINT_STRING_NONE, so callers may
    // pass a weapon number unchecked.
    if (weapon <= 0 || weapon >= MAX_WEAPONS)
        return HINT_STRING_NONE;
    return s_weaponHintSlots[weapon][dropHint ? 1 : 0];
}

// Weapon 0 stays flagged after the clear, so the lowest bit of the first digit in the registered
// string is set. The dirty flags are left alone: the next registration, or a direct call of the
// update function, brings the string up to date.
void G_ClearItemRegistered()
{
    memset(s_itemRegistered, 0, sizeof(s_itemRegistered));
    s_itemRegistered[0] = 1;
}

// Forgets the hint slots and any pending config string update. The registered flags are not part
// of this reset; G_ClearItemRegistered handles those.
void G_ResetItems()
{
    for (auto &slots : s_weaponHintSlots)
        slots[0] = slots[1] = HINT_STRING_NONE;
    s_weaponListDirty = false;
    s_itemsRegisteredDirty = false;
}

void G_SetItemClassname(int itemIndex, ScrStringId *classname)
{
    const char *name = BG_GetWeaponDef(G_ItemWeapon(itemIndex))->internalName;
    // The new name is interned before the old one is released, so when both are the same text the
    // string stays referenced throughout.
    const ScrStringId next = Scr_InternText(va("weapon_%s", name ? name : ""));
    if (*classname)
        Scr_ReleaseString(*classname);
    *classname = next;
}

// ---------------------------------------------------------------------------
// Ammunition

void G_FillClipFromReserve(int weapon, PlayerState *ps)
{
    // Rejects weapon 0 and numbers above the registered count before they are used to look up a
    // definition and its ammunition indices.
    if (weapon <= 0 || weapon > BG_GetNumWeapons())
        return;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    int &clip = ps->ammoclip[def->clipIndex];
    int &reserve = ps->ammo[def->ammoIndex];
    // With a clip size of 30, 10 rounds in the clip and 15 in reserve, 20 are wanted but 15 are
    // there: the clip ends at 25 and the reserve at 0.
    int take = def->clipSize - clip;
    if (take > reserve)
        take = reserve;
    // The test is for nonzero, not for positive: a clip above its size gives a negative take, and
    // the surplus goes back. With 35 rounds in a clip of 30, take is -5, so the reserve gains 5
    // and the clip drops to 30.
    if (take)
    {
        reserve -= take;
        clip += take;
    }
}

// Adds count to the reserve, moves rounds to the clip where asked, applies the limits and returns
// the net change of clip and reserve together. The result is 0 when the player owns neither the
// weapon nor one that shares its ammunition. Callers that take ammunition from an item subtract
// this result from what the item holds.
int G_AddWeaponAmmo(PlayerState *ps, int weapon, int modelVariant, int count, bool fillClip)
{
    if (!G_OwnsWeapon(ps, weapon) && !BG_OwnsWeaponWithSameAmmo(weapon, ps))
        return 0;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // reserve and clip are references into the player state, so what G_FillClipFromReserve changes
    // below is seen here too. The old values are copies, kept for the returned difference.
    int &reserve = ps->ammo[def->ammoIndex];
    int &clip = ps->ammoclip[def->clipIndex];
    const int oldReserve = reserve;
    const int oldClip = clip;
    const int capacity = BG_GetAmmoCapacity(weapon, ps, 0);
    // Counts come from scripts and the "give" command: the sum saturates, and
    // a negative count takes at most what the reserve holds.
    reserve = Double_ToIntSaturated(static_cast<double>(reserve) + count);
    if (reserve < 0)
        reserve = 0;

    bool given = false;
    // Ammunition for a clip-only weapon brings the weapon along, as its rounds are what the player
    // carries of it. A newly given one has its clip filled even if fillClip is false.
    if (def->clipOnly)
        given = G_GivePlayerWeapon(weapon, ps, modelVariant) != 0;
    // The clip is filled before the reserve is capped, so rounds that move to the clip make room.
    // With a capacity of 50, a reserve of 40, an empty clip of 30 and a count of 30, the reserve
    // goes to 70, then 40 with a full clip. Capping first would lose 20 rounds.
    if (fillClip || given)
        G_FillClipFromReserve(weapon, ps);
    // A clip-only weapon just given keeps nothing in reserve: what did not fit its clip is
    // dropped.
    if (given && def->clipOnly)
        reserve = 0;
    else if (reserve > capacity)
        reserve = capacity;
    // G_GiveItemLoadout writes an item's clip count directly into the player state before calling,
    // so the clip can arrive here above its size.
    if (clip > def->clipSize)
        clip = def->clipSize;

    if (def->sharedAmmoCapIndex >= 0)
    {
        // A negative room is the amount by which the player is over the cap shared between
        // weapons, and that excess is taken back out. At -3, a clip-only weapon with 5 rounds
        // keeps 2.
        const int room = BG_GetAmmoRoom(ps, weapon);
        if (room < 0)
        {
            if (def->clipOnly)
            {
                clip += room;
                if (clip <= 0)
                {
                    clip = 0;
                    // A clip-only weapon left without rounds is taken from the player altogether,
                    // and the call reports that nothing was gained.
                    BG_TakePlayerWeapon(ps, weapon, true);
                    return 0;
                }
            }
            else
            {
                reserve += room;
                if (reserve < 0)
                    reserve = 0;
            }
        }
    }
    // A count of 30 on a reserve of 40 with a capacity of 50 and no clip change returns 10, not
    // 30.
    return (clip - oldClip) + (reserve - oldReserve);
}

// Returns the primary weapon in the player's hands, or 0 when there is none. An alt-mode weapon is
// resolved to the weapon it belongs to, so a player using the alt mode still counts as holding the
// primary.
int G_CurrentPrimaryWeapon(const PlayerState *ps)
{
    int weapon = ps->weapon;
    if (weapon > 0 && BG_GetWeaponDef(weapon)->inventoryType == WEAPINVENTORY_ALTMODE)
        weapon = BG_GetWeaponDef(weapon)->altWeaponIndex;
    if (weapon <= 0 || !G_OwnsWeapon(ps, weapon))
        return 0;
    return BG_GetWeaponDef(weapon)->inventoryType == WEAPINVENTORY_PRIMARY ? weapon : 0;
}

// Hands over the clip and reserve counts of a picked-up item. The player has to own the weapon by
// now, or G_AddWeaponAmmo turns the reserve away; G_PickupWeaponItem therefore gives the weapon
// first.
void G_GiveItemLoadout(gentity *item, gentity *player)
{
    PlayerState *ps = &player->client->ps;
    for (ItemSlot &slot : std::span(G_ItemSlots(item), ITEM_SLOT_COUNT))
    {
        const int weapon = G_ItemWeapon(slot.itemIndex);
        if (weapon <= 0)
            continue;
        // A clip of -1 means the item has no count of its own: the player's clip is then left as
        // it is and filled from the reserve by the call below. Zero or more replaces the player's
        // count.
        if (slot.clip >= 0)
            ps->ammoclip[BG_GetWeaponDef(weapon)->clipIndex] = slot.clip;
        G_AddWeaponAmmo(ps, weapon, G_ItemModelVariant(slot.itemIndex), slot.reserve, slot.clip == -1);
    }
}

static void G_PrintAmmoPickup(const gentity *player, int weapon)
{
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    const char *name = def->displayName ? def->displayName : "";
    G_SendGameMessage(player, def->clipOnly ? va("%c \"GAME_PICKUP_CLIPONLY_AMMO\x14%s\"", 'f', name)
                                            : va("%c \"GAME_PICKUP_AMMO\x14%s\"", 'f', name));
}

// Moves as much of the item's ammunition to the player as fits and leaves the rest in the slots.
// The return value tells the caller whether the item is used up: that takes includeClip and some
// gain, so an item whose clip was not on offer stays in the world even when its reserve was
// drained.
int G_TakeItemAmmo(gentity *item, gentity *player, bool includeClip, int *outEvent, bool quiet)
{
    PlayerState *ps = &player->client->ps;
    bool gainedAny = false;
    for (ItemSlot &slot : std::span(G_ItemSlots(item), ITEM_SLOT_COUNT))
    {
        const int weapon = G_ItemWeapon(slot.itemIndex);
        if (weapon <= 0)
            continue;
        // A weapon file may allow counts near the int limit: the sum saturates.
        const int amount = Double_ToIntSaturated(static_cast<double>(slot.reserve) + (includeClip ? slot.clip : 0));
        // fillClip is false, so the rounds go to the player's reserve and the loaded clip is not
        // topped up.
        const int gained = G_AddWeaponAmmo(ps, weapon, G_ItemModelVariant(slot.itemIndex), amount, false);
        if (!gained)
            continue;
        gainedAny = true;
        if (!quiet && g_pickupPrints && g_pickupPrints->current.enabled)
            G_PrintAmmoPickup(player, weapon);
        // The gain is charged to the reserve first and any shortfall to the clip. With 20 in
        // reserve, 10 in the clip and 25 gained, the reserve goes to -5, the clip drops to 5 and
        // the reserve is set to 0.
        slot.reserve -= gained;
        if (slot.reserve < 0)
        {
            slot.clip += slot.reserve;
            slot.reserve = 0;
            if (slot.clip < 0)
                slot.clip = 0;
        }
    }
    if (!quiet && gainedAny && outEvent)
        *outEvent = EV_ITEM_PICKUP;
    return includeClip && gainedAny;
}

// ---------------------------------------------------------------------------
// Pickup

static void G_PrintPickupRefused(int weapon, const gentity *item, const gentity *player)
{
    // For a dropped item clientNum names its dropper until G_DroppedItemThink clears it, so a
    // player standing on a weapon just thrown away is not told that it can't be taken.
    if (item->state.clientNum == G_EntityNumber(player))
        return;
    if (G_OwnsWeapon(&player->client->ps, weapon))
    {
        const char *name = BG_GetWeaponDef(weapon)->displayName;
        G_SendGameMessage(player, va("%c \"GAME_PICKUP_CANTCARRYMOREAMMO\x14%s\"", 'f', name ? name : ""));
    }
    else
    {
        G_SendGameMessage(player, va("%c \"GAME_CANT_GET_PRIMARY_WEAP_MESSAGE\"", 'f'));
    }
}

// The dropped weapon takes the place of the item being picked up.
static void G_PlaceDroppedWeaponAt(gentity *dropped, const gentity *item)
{
    dropped->spawnflags = item->spawnflags & ~ITEM_SPAWNFLAG_SUSPENDED;
    // A suspended item never rested on anything: the weapon in its place,
    // which is not suspended, has no ground and falls.
    dropped->state.groundEntityNum =
        (item->spawnflags & ITEM_SPAWNFLAG_SUSPENDED) ? ENTITYNUM_NONE : item->state.groundEntityNum;
    float up[3];
    Vec3_Copy(item->currentOrigin, up);
    // The box is traced two units up from the old item and then back down to its origin, so it
    // comes to rest on top of a surface it would otherwise overlap slightly.
    up[2] += 2;
    TraceResult trace;
    G_TraceBox(&trace, item->currentOrigin, dropped->mins, dropped->maxs, up, G_ItemOwnerSkip(dropped),
               G_ItemClipMask(dropped));
    float end[3];
    for (int i = 0; i < 3; ++i)
        end[i] = item->currentOrigin[i] + trace.fraction * (up[i] - item->currentOrigin[i]);
    // When the way up is solid throughout there is no free point to trace down from, and the
    // position from the first trace is kept.
    if (!trace.allSolid)
    {
        float start[3];
        Vec3_Copy(end, start);
        G_TraceBox(&trace, start, dropped->mins, dropped->maxs, item->currentOrigin, G_ItemOwnerSkip(dropped),
                   G_ItemClipMask(dropped));
        for (int i = 0; i < 3; ++i)
            end[i] = start[i] + trace.fraction * (item->currentOrigin[i] - start[i]);
    }
    G_SetEntityOrigin(dropped, end);
    G_SetEntityAngles(dropped, item->currentAngles);
    // Linked after origin and angles are set, so the world's spatial lists hold the item at its
    // new place.
    G_LinkEntity(dropped);
}

// Gives the weapon of the item, within a limit of two primary weapons. Other inventory types are
// given outright. A player who already has two primaries swaps the one in hand, which is dropped
// at the item's place and returned through outDroppedItem.
static bool G_GiveWeaponFromItem(gentity *item, gentity *player, int weapon, int modelVariant,
                                 gentity **outDroppedItem)
{
    PlayerState *ps = &player->client->ps;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (def->inventoryType != WEAPINVENTORY_PRIMARY)
    {
        G_GivePlayerWeapon(weapon, ps, modelVariant);
        return true;
    }
    // A player whose weapon in hand is not one he owns gets no primary weapon; the item stays
    // where it is.
    if (ps->weapon && !G_OwnsWeapon(ps, ps->weapon))
        return false;
    if (BG_CountPrimaryWeapons(ps) < 2)
    {
        G_GivePlayerWeapon(weapon, ps, modelVariant);
        return true;
    }
    // A swap needs a primary in hand to give up. With two primaries carried but another type of
    // weapon held, the pickup is refused with a message.
    const int current = G_CurrentPrimaryWeapon(ps);
    if (!current)
    {
        G_SendGameMessage(player, va("%c \"GAME_CANT_GET_PRIMARY_WEAP_MESSAGE\"", 'f'));
        return false;
    }
    gentity *dropped = Drop_Weapon(player, current, ps->weaponModels[current], 0);
    *outDroppedItem = dropped;
    // Drop_Weapon returns null for a weapon with nothing worth dropping but has still taken it
    // from the player, so the swap goes on without an item in exchange.
    if (dropped)
        G_PlaceDroppedWeaponAt(dropped, item);
    G_GivePlayerWeapon(weapon, ps, modelVariant);
    return true;
}

static bool G_PickupWeaponItem(gentity *item, gentity *player, int weapon, int *outEvent)
{
    // A live grenade gives no weapon or ammunition here: it raises its event, notifies the scripts
    // and counts as spent, after which G_TouchItem removes it.
    if (item->state.eType == ET_MISSILE)
    {
        *outEvent = EV_AMMO_PICKUP;
        Scr_NotifyItemTrigger(G_EntityNumber(item), player, nullptr);
        return true;
    }
    gentity *droppedItem = nullptr;
    // A swap spawns a dropped item, which may free an older one to stay within the limit. This
    // flag makes G_FreeDroppedWeaponSlot pass over the item being picked up, which is still needed
    // below.
    item->flags |= FL_ITEM_PICKUP_IN_PROGRESS;
    const bool given =
        G_GiveWeaponFromItem(item, player, weapon, G_ItemModelVariant(item->state.index), &droppedItem);
    item->flags &= ~FL_ITEM_PICKUP_IN_PROGRESS;
    if (!given)
        return false;
    *outEvent = EV_ITEM_PICKUP;
    // Comes after the weapon was given, since ammunition is accepted only for a weapon the player
    // owns or shares ammunition with.
    G_GiveItemLoadout(item, player);
    // What the new weapon can use of the dropped one's ammunition goes back
    // to the player; the dropped item keeps the rest.
    if (droppedItem)
        G_TakeItemAmmo(droppedItem, player, false, nullptr, true);
    Scr_NotifyItemTrigger(G_EntityNumber(item), player, droppedItem);
    // A waiter of the notify may have freed the item or the player; the
    // select command is the player's own.
    if (!player->inUse || !player->client)
        return true;
    // A grenade with an offhand class is thrown without being held, so the player's weapon in hand
    // stays selected.
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (!(def->weaponType == WEAPTYPE_GRENADE && def->offhandClass != OFFHAND_NONE))
        G_SendWeaponSelectCommand(weapon, G_EntityNumber(player));
    return true;
}

// Takes ammunition without the weapon. An owner of the weapon is offered the clip too and uses the
// item up; a player who merely shares its ammunition type draws on the reserve and leaves the item
// lying there.
static bool G_PickupItemAmmo(int weapon, gentity *item, gentity *player, int *outEvent)
{
    const PlayerState *ps = &player->client->ps;
    const bool owns = G_OwnsWeapon(ps, weapon);
    if (!owns && !BG_OwnsWeaponWithSameAmmo(weapon, ps))
        return false;
    const int result = G_TakeItemAmmo(item, player, owns, outEvent, false);
    // outEvent doubles as the sign that something was taken, so it has to be 0 on entry;
    // G_TouchItem sets it so.
    if (*outEvent)
        Scr_NotifyItemTrigger(G_EntityNumber(item), player, nullptr);
    return result != 0;
}

static bool G_PickupItem(gentity *item, gentity *player, int weapon, int *outEvent, bool ammoOnly)
{
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // The secondary offhand setting decides which special grenades a player may take: 1 allows the
    // flash class, 0 the smoke class. Anything else is refused before the item is changed.
    const int secondary = player->client->ps.offhandSecondary;
    if (def->offhandClass == OFFHAND_FLASH && secondary != 1)
        return false;
    if (def->offhandClass == OFFHAND_SMOKE && secondary != 0)
        return false;
    return ammoOnly ? G_PickupItemAmmo(weapon, item, player, outEvent)
                    : G_PickupWeaponItem(item, player, weapon, outEvent);
}

// Runs one touch of an item from the checks to its release. G_ItemTouch is the entry used by the
// touch handlers; a direct call does nothing unless active was set beforehand.
void G_TouchItem(gentity *item, gentity *player, int ammoOnly)
{
    if (!item->active)
        return;
    // The mark is used up at once, so a touch refused by the checks below does not stay pending.
    item->active = 0;
    if (!player->client || player->health < 1 || level.spawningClient)
        return;
    const int weapon = G_ItemWeapon(item->state.index);
    PlayerState *ps = &player->client->ps;
    if (!BG_CanItemBeGrabbed(&item->state, ps, ammoOnly != 0))
    {
        // An ammunition-only touch is refused silently; the message is for an attempt to take the
        // weapon.
        if (!ammoOnly)
            G_PrintPickupRefused(weapon, item, player);
        return;
    }

    char name[64];
    // Colour codes are stripped in place, so this works on a copy and the player's real name stays
    // as it is.
    I_strncpyz(name, sizeof(name), player->client->sess.cs.name);
    I_StripColorCodes(name);
    const char *guid = SV_GetClientGuid(G_EntityNumber(player));
    G_WriteGameLog("Weapon;%s;%d;%s;%s\n", guid ? guid : "", G_EntityNumber(player), name, BG_WeaponName(weapon));

    // Remembered before the pickup, as scripts notified during it can free the item and its entity
    // slot may be taken by another. G_SameEntity compares against this count before the item is
    // touched again.
    const int reuse = item->reuseCount;
    int event = 0;
    const bool spent = G_PickupItem(item, player, weapon, &event, ammoOnly != 0);
    // The player is checked again for the same reason. With item prediction on, the event goes
    // through the client event path, otherwise through the queue of entity events.
    if (event && player->inUse && player->client)
    {
        if (player->client->sess.predictItems)
            G_AddClientEventByte(player, event, weapon);
        else
            G_QueueEntityEvent(player, event, weapon);
    }
    if (!spent || !G_SameEntity(item, reuse))
        return;
    if (item->state.eType == ET_MISSILE)
    {
        // Waiters on the grenade's death are told before it is released. They may free it
        // themselves, hence the second identity check.
        Scr_NotifyEntityNamed(G_EntityNumber(item), "death", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
        if (!G_SameEntity(item, reuse))
            return;
    }
    G_ReleaseEntity(item);
}

// The touch handler of dropped items, map weapons and grenades. It sets the mark that G_TouchItem
// requires and clears.
void G_ItemTouch(gentity *item, gentity *player, int ammoOnly)
{
    item->active = 1;
    G_TouchItem(item, player, ammoOnly);
}

// ---------------------------------------------------------------------------
// Dropping

static bool G_WeaponHasDroppableAmmo(int weapon, const PlayerState *ps)
{
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (ps->ammoclip[def->clipIndex] > 0)
        return true;
    // Reserve rounds count as droppable just when they exceed the capacity computed with the
    // weapon itself as third argument. G_FillDroppedWeaponAmmo uses the same call for the item's
    // share, so the two have to be changed together.
    return ps->ammo[def->ammoIndex] > BG_GetAmmoCapacity(weapon, ps, weapon);
}

// Copies the player's counts into the item's slots and leaves the player state alone. It has to
// run before BG_TakePlayerWeapon, while the counts still describe the weapon being dropped.
static void G_FillDroppedWeaponAmmo(int weapon, gentity *item, const PlayerState *ps)
{
    const int weapons[ITEM_SLOT_COUNT] = {weapon, BG_GetWeaponDef(weapon)->altWeaponIndex};
    for (int i = 0; i < ITEM_SLOT_COUNT; ++i)
    {
        if (!weapons[i])
            continue;
        const WeaponDef *def = BG_GetWeaponDef(weapons[i]);
        ItemSlot &slot = G_ItemSlots(item)[i];
        slot.itemIndex = weapons[i];
        // The item gets the part of the reserve that the player has no capacity for: with 90
        // rounds and a capacity of 60, 30 go to the item. A reserve within the capacity gives 0.
        slot.reserve = ps->ammo[def->ammoIndex] - BG_GetAmmoCapacity(weapons[i], ps, weapons[i]);
        if (slot.reserve < 0)
            slot.reserve = 0;
        slot.clip = ps->ammoclip[def->clipIndex];
    }
}

// The world position of one of the entity's tags; false when it has none.
static bool G_EntityTagWorldOrigin(gentity *entity, ScrStringId tagName, float *out)
{
    Mat33 axis;
    return G_GetEntityTagWorldMatrix(Scr_StringText(tagName), entity, axis, out);
}

// Takes the weapon from the player and throws it as an item, starting at the named tag if there is
// one. Null means that no item was made, but the weapon may be gone all the same: an empty or
// unowned one is taken without a drop.
gentity *Drop_Weapon(gentity *player, int weapon, int modelVariant, ScrStringId tagName)
{
    PlayerState *ps = G_EntityPlayerState(player);
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (def->inventoryType == WEAPINVENTORY_ALTMODE)
    {
        if (!def->altWeaponIndex)
        {
            Com_PrintChannel(CON_CHANNEL_SERVER,
                             "Drop_Weapon(): Trying to drop alt-type weapon, \"%s\", but it has no corresponding "
                             "altWeapon set.\n",
                             def->internalName);
            return nullptr;
        }
        // An alt mode can't lie on the ground by itself, so its main weapon is dropped. def is
        // fetched again because everything below reads it together with weapon.
        weapon = def->altWeaponIndex;
        def = BG_GetWeaponDef(weapon);
    }
    if (!ps)
        return nullptr;
    // A clip-only weapon needs rounds in its clip; surplus reserve, which is enough for other
    // weapons, does not make it droppable.
    if (!G_OwnsWeapon(ps, weapon) || !G_WeaponHasDroppableAmmo(weapon, ps) ||
        (def->clipOnly && ps->ammoclip[def->clipIndex] <= 0))
    {
        BG_TakePlayerWeapon(ps, weapon, true);
        return nullptr;
    }
    gentity *item = G_ThrowItemFromEntity(player, weapon + MAX_WEAPONS * modelVariant, 0);
    G_FillDroppedWeaponAmmo(weapon, item, ps);
    BG_TakePlayerWeapon(ps, weapon, true);

    float tagOrigin[3];
    if (tagName && G_EntityTagWorldOrigin(player, tagName, tagOrigin))
    {
        float middle[3];
        for (int i = 0; i < 3; ++i)
            middle[i] = (player->absmin[i] + player->absmax[i]) * 0.5f;
        // The tag may reach through a wall the player stands against. Tracing from the middle of
        // the player's bounds stops the item at the near side, and the player is skipped so that
        // his own body does not block it.
        TraceResult trace;
        G_TraceBox(&trace, middle, item->mins, item->maxs, tagOrigin, G_EntityNumber(player), G_ItemClipMask(item));
        float end[3];
        for (int i = 0; i < 3; ++i)
            end[i] = middle[i] + trace.fraction * (tagOrigin[i] - middle[i]);
        // Base, start time and current origin change together, so the trajectory starts at the new
        // place from this moment. The throw velocity set by G_ThrowItemFromEntity is kept.
        Vec3_Copy(end, item->state.lerp.pos.trBase);
        item->state.lerp.pos.trTime = level.time;
        Vec3_Copy(end, item->currentOrigin);
    }
    G_SetEntityAngles(item, player->currentAngles);
    return item;
}

gentity *G_ThrowItemFromEntity(gentity *entity, int itemIndex, float yawOffset)
{
    // Yaw alone is used, so looking up or down does not change the throw.
    const float angles[3] = {0, entity->currentAngles[1] + yawOffset, 0};
    float forward[3];
    Angles_ToVectors(angles, forward, nullptr, nullptr);
    float velocity[3];
    Vec3_Scale(forward, g_dropForwardSpeed->current.value, velocity);
    // The forward vector is level, so the vertical speed is set outright here, while the sideways
    // scatter is added to the forward speed below.
    velocity[2] = g_dropUpSpeedBase->current.value + g_dropUpSpeedRand->current.value * Rand_Signed();
    velocity[0] += g_dropHorzSpeedRand->current.value * Rand_Signed();
    velocity[1] += g_dropHorzSpeedRand->current.value * Rand_Signed();
    float origin[3];
    Vec3_Copy(entity->currentOrigin, origin);
    // Starts the item at half the height of the entity's box: bounds from 0 to 70 lift it by 35.
    origin[2] += (entity->maxs[2] - entity->mins[2]) * 0.5f;
    return G_SpawnDroppedItem(itemIndex, origin, angles, velocity, G_EntityNumber(entity));
}

static EntHandle *G_DroppedWeaponSlots()
{
    return level.droppedWeapons;
}

static int G_MaxDroppedWeapons()
{
    const int count = g_maxDroppedWeapons ? g_maxDroppedWeapons->current.integer : 16;
    // The floor of two leaves a swap another slot besides the one holding the item being picked
    // up; the ceiling is the size of the handle array.
    return count < 2 ? 2 : count > LEVEL_HANDLE_COUNT ? LEVEL_HANDLE_COUNT : count;
}

// Returns a slot for a new dropped item, freeing an old one if all are taken. The victim is the
// item whose nearest player is farthest away: with players at 100 and 900 from one item and 300
// and 400 from another, the second goes. A result of -1 means no slot could be freed.
int G_FreeDroppedWeaponSlot()
{
    EntHandle *slots = G_DroppedWeaponSlots();
    const int count = G_MaxDroppedWeapons();
    int best = -1;
    float bestDistance = -1;
    for (int i = 0; i < count; ++i)
    {
        gentity *item = G_EntityHandleTarget(&slots[i]);
        if (!item)
            return i;
        if (item->flags & FL_ITEM_PICKUP_IN_PROGRESS)
            continue;
        if (BG_GetWeaponDef(G_ItemWeapon(G_ItemSlots(item)[0].itemIndex))->avoidDropCleanup)
            continue;
        // Stands for "nobody near". With no one playing, all candidates tie at this value and the
        // strict comparison below keeps the first.
        float nearest = 1e12f;
        for (int c = 0; c < level.maxclients; ++c)
        {
            const gentity &player = g_entities[c];
            if (!player.inUse || !player.client || player.client->sess.connected != CON_CONNECTED ||
                player.client->sess.sessionState != SESS_STATE_PLAYING)
                continue;
            // Squared distances order the items just as real ones would, without a square root.
            const float distance = Vec3_SquaredDistance(item->currentOrigin, player.currentOrigin);
            if (distance < nearest)
                nearest = distance;
        }
        if (nearest > bestDistance)
        {
            bestDistance = nearest;
            best = i;
        }
    }
    if (best < 0)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM,
                                "Could not find a suitable weapon entity to free out of %i possible.  Using index "
                                "zero.\n",
                                count);
        // Never the item of a pickup in progress: the pickup goes on with it.
        // When every slot holds one, this drop goes beyond the limit.
        for (int i = 0; i < count && best < 0; ++i)
        {
            // The target needs no null check, as the first loop would have returned at an empty
            // slot. Weapons marked avoidDropCleanup are no longer spared in this pass.
            if (!(G_EntityHandleTarget(&slots[i])->flags & FL_ITEM_PICKUP_IN_PROGRESS))
                best = i;
        }
        if (best < 0)
            return -1;
    }
    // The handle is let go before its item is freed, so the release finds
    // nothing of the slot to clear.
    gentity *item = G_EntityHandleTarget(&slots[best]);
    G_SetEntityHandle(&slots[best], nullptr);
    if (item)
        G_ReleaseEntity(item);
    return best;
}

gentity *G_SpawnDroppedItem(int itemIndex, const float *origin, const float *angles, const float *velocity,
                            int dropperNumber)
{
    gentity *item = G_Spawn();
    // The new item is not in any slot yet, so the search can't choose it. At -1 it still spawns,
    // but without a slot to limit it.
    const int slot = G_FreeDroppedWeaponSlot();
    if (slot >= 0)
        G_SetEntityHandle(&G_DroppedWeaponSlots()[slot], item);

    item->state.eType = ET_ITEM;
    item->state.index = itemIndex;
    G_SetItemClassname(itemIndex, &item->classname);
    G_ItemSlots(item)[0].itemIndex = itemIndex;
    Vec3_Copy(kItemMins, item->mins);
    Vec3_Copy(kItemMaxs, item->maxs);
    // Names the dropper for the first second; G_DroppedItemThink then clears it.
    item->state.clientNum = dropperNumber;
    item->contents = ITEM_CONTENTS;
    item->model = static_cast<uint16_t>(G_WorldModelIndex(itemIndex));
    G_UpdateEntityModelInstance(item);
    item->handler = ENT_HANDLER_DROPPED_ITEM;

    Trajectory &pos = item->state.lerp.pos;
    // The flight is described by start point, velocity and start time; G_ItemFrame works out each
    // position from these.
    pos.trType = TR_GRAVITY;
    pos.trTime = level.time;
    Vec3_Copy(origin, pos.trBase);
    Vec3_Copy(velocity, pos.trDelta);
    Trajectory &apos = item->state.lerp.apos;
    // Assigning an empty trajectory clears time, duration and delta as well, so nothing from
    // earlier use turns the item.
    apos = Trajectory{};
    apos.trType = TR_STATIONARY;
    Vec3_Copy(angles, apos.trBase);
    Vec3_Copy(origin, item->currentOrigin);
    Vec3_Copy(angles, item->currentAngles);
    item->flags = FL_DROPPED_ITEM;
    // The item leaves in the air. The cleared record would name slot 0 as
    // its ground, and with no client there (a slot at rest) an item stopped
    // against a wall or a ceiling would never fall again.
    item->state.groundEntityNum = ENTITYNUM_NONE;
    item->nextThink = level.time + 1000;
    G_LinkEntity(item);
    return item;
}

// Runs a second after the drop, from the nextThink set in G_SpawnDroppedItem, and sets no further
// think time.
void G_DroppedItemThink(gentity *item)
{
    item->state.clientNum = ITEM_NO_DROPPER;
}

// ---------------------------------------------------------------------------
// Map weapons

// rand() mod n for a count a weapon file may make anything: none below 1.
static int G_RandomBelow(int64_t n)
{
    // A count of 5 gives 0 to 4. The 64-bit parameter lets callers add 1 to a count at the int
    // limit without overflow, and the result fits an int because rand() does.
    return n < 1 ? 0 : static_cast<int>(rand() % n);
}

// Gives a map weapon a random total within its drop limits, then splits it between clip and
// reserve. Slot 1 gets the same treatment for the alt weapon.
static void G_FillRandomItemAmmo(int weapon, gentity *item)
{
    const int weapons[ITEM_SLOT_COUNT] = {weapon, BG_GetWeaponDef(weapon)->altWeaponIndex};
    for (int i = 0; i < ITEM_SLOT_COUNT; ++i)
    {
        if (!weapons[i])
            continue;
        const WeaponDef *def = BG_GetWeaponDef(weapons[i]);
        // An alt weapon under a shared ammunition cap gets no slot of its own.
        if (i == 1 && def->sharedAmmoCapIndex >= 0)
            return;
        ItemSlot &slot = G_ItemSlots(item)[i];
        slot.itemIndex = weapons[i];
        int most = def->dropAmmoMax;
        int least = def->dropAmmoMin;
        // Limits given in the wrong order are accepted and swapped, so the range below has at
        // least one value.
        if (most < least)
        {
            const int swap = most;
            most = least;
            least = swap;
        }
        if (most < 0)
        {
            slot.reserve = 0;
            slot.clip = 0;
            continue;
        }
        // Both ends are included: limits of 10 and 20 give 10 plus 0 to 10. A negative lower limit
        // makes empty weapons possible: with -5 and 5, six of the eleven totals are zero or less.
        const int total = least + G_RandomBelow(int64_t{most} - least + 1);
        if (total <= 0)
        {
            slot.reserve = 0;
            slot.clip = 0;
            continue;
        }
        // The clip is drawn from 0 up to and including its size, but a weapon with a single-round
        // clip comes loaded.
        slot.clip = def->clipSize == 1 ? 1 : G_RandomBelow(int64_t{def->clipSize} + 1);
        // With a total of 12, a draw of 20 is cut to a clip of 12 and no reserve, while a draw of
        // 8 leaves 4 in reserve.
        if (slot.clip >= total)
        {
            slot.clip = total;
            slot.reserve = 0;
        }
        else
        {
            slot.reserve = total - slot.clip;
        }
    }
}

// Serves positions and angles alike. Clearing duration and delta leaves no motion behind from an
// earlier trajectory.
static void G_SetStationary(Trajectory *tr, const float *at)
{
    tr->trType = TR_STATIONARY;
    tr->trTime = level.time;
    tr->trDuration = 0;
    Vec3_Copy(at, tr->trBase);
    tr->trDelta[0] = tr->trDelta[1] = tr->trDelta[2] = 0;
}

// Turns an entity into a weapon item. While spawn variables are valid, placement is put off to
// FinishSpawningItem; otherwise the item is set up and linked at once, and one that is not
// suspended starts falling in its next G_ItemFrame.
void G_SpawnWeaponItem(int itemIndex, gentity *entity)
{
    G_ItemSlots(entity)[0].itemIndex = itemIndex;
    entity->model = static_cast<uint16_t>(G_WorldModelIndex(itemIndex));
    G_UpdateEntityModelInstance(entity);
    Vec3_Copy(kItemMins, entity->mins);
    Vec3_Copy(kItemMaxs, entity->maxs);
    entity->state.index = itemIndex & 0xffff;
    entity->contents = ITEM_CONTENTS;
    entity->state.eType = ET_ITEM;
    G_FillRandomItemAmmo(G_ItemWeapon(itemIndex), entity);
    entity->flags |= FL_MAP_ITEM;
    entity->state.clientNum = ITEM_NO_DROPPER;
    if (g_spawnVars.valid)
    {
        G_SetStationary(&entity->state.lerp.apos, entity->currentAngles);
        // The delay lets entities that spawn after this one be in place before the item is traced
        // down onto them.
        entity->nextThink = level.time + 100;
        entity->handler = ENT_HANDLER_ITEM_INIT;
        return;
    }
    entity->handler = ENT_HANDLER_ITEM;
    if (!(entity->spawnflags & ITEM_SPAWNFLAG_SUSPENDED))
    {
        entity->state.groundEntityNum = ENTITYNUM_NONE;
        // The quarter roll lays the weapon on its side. The deferred path above leaves it out
        // because FinishSpawningItem adds it after aligning to the ground. The angles are stored
        // below, once the roll is in.
        entity->currentAngles[2] += 90;
    }
    G_SetStationary(&entity->state.lerp.apos, entity->currentAngles);
    G_SetStationary(&entity->state.lerp.pos, entity->currentOrigin);
    G_LinkEntity(entity);
}

// The axis (forward, left, normal) of a surface seen along the entity's
// pitch and yaw, as angles.
static void G_SurfaceAngles(const float *normal, const float *angles, float *out)
{
    Mat33 axis;
    // Roll is left out, so a quarter roll already in the angles does not add up when an item is
    // aligned again; callers add theirs to the result.
    const float view[3] = {angles[0], angles[1], 0};
    Angles_ToVectors(view, axis[0], nullptr, nullptr);
    Vec3_Cross(normal, axis[0], axis[1]);
    // The second product turns the view direction into one lying in the surface. On level ground
    // with a yaw of 90, forward is (0,1,0), left becomes (-1,0,0) and forward comes back as
    // (0,1,0), so the yaw is kept.
    Vec3_Cross(axis[1], normal, axis[0]);
    Vec3_Copy(normal, axis[2]);
    Angles_FromAxis(axis, out);
}

// Records what the item rests on and flags the supporter. The range check keeps ENTITYNUM_NONE and
// other out-of-range numbers from being used as an array index.
static void G_MarkGroundEntity(gentity *item, int groundNumber)
{
    item->state.groundEntityNum = groundNumber;
    if (groundNumber >= 0 && groundNumber < ENTITYNUM_NONE)
        g_entities[groundNumber].flags |= FL_SUPPORTS_OTHERS;
}

// Places a map weapon once, as the think of ENT_HANDLER_ITEM_INIT. Switching the handler first
// makes G_ItemFrame treat it as an ordinary item from then on. A suspended item stays where it is;
// others are moved to the ground within 4096 units below.
void FinishSpawningItem(gentity *item)
{
    item->handler = ENT_HANDLER_ITEM;
    if (item->spawnflags & ITEM_SPAWNFLAG_SUSPENDED)
    {
        G_SetStationary(&item->state.lerp.pos, item->currentOrigin);
        G_LinkEntity(item);
        return;
    }
    const int number = G_EntityNumber(item);
    float start[3];
    Vec3_Copy(item->currentOrigin, start);
    float end[3] = {start[0], start[1], start[2] - 4096};
    TraceResult trace;
    G_TraceBox(&trace, start, kItemMins, kItemMaxs, end, number, G_ItemClipMask(item));
    if (trace.startSolid)
    {
        // An origin slightly inside a ceiling or shelf gets one more try 15 units lower: a start
        // at height 100 is traced again from 85 to -4011. If that is solid too, the item is
        // reported and removed.
        start[2] -= 15;
        end[2] -= 15;
        G_TraceBox(&trace, start, kItemMins, kItemMaxs, end, number, G_ItemClipMask(item));
        if (trace.startSolid)
        {
            const float *at = item->currentOrigin;
            Com_PrintChannel(CON_CHANNEL_SERVER, "FinishSpawningItem: %s startsolid at %s\n",
                             Scr_StringText(item->classname),
                             va("(%i %i %i)", static_cast<int>(at[0]), static_cast<int>(at[1]),
                                static_cast<int>(at[2])));
            G_ReleaseEntity(item);
            return;
        }
    }
    G_MarkGroundEntity(item, CM_TraceHitEntityNum(&trace));
    float rest[3];
    // Measured from start, which may have been lowered by the second try, and not from the item's
    // origin.
    for (int i = 0; i < 3; ++i)
        rest[i] = start[i] + trace.fraction * (end[i] - start[i]);
    G_SetEntityOrigin(item, rest);
    G_SetStationary(&item->state.lerp.pos, rest);
    // A full fraction means nothing was hit, so there is no surface normal to align to and the
    // angles stay.
    if (trace.fraction < 1)
    {
        float angles[3];
        G_SurfaceAngles(trace.normal, item->currentAngles, angles);
        angles[2] += 90;
        G_SetEntityAngles(item, angles);
    }
    G_LinkEntity(item);
}

void G_AlignItemToSurface(const TraceResult *trace, gentity *entity)
{
    float angles[3];
    G_SurfaceAngles(trace->normal, entity->currentAngles, angles);
    // The quarter roll is for entities with an item index; one whose index is 0 is aligned flat to
    // the surface.
    if (entity->state.index)
        angles[2] += 90;
    G_SetStationary(&entity->state.lerp.apos, angles);
    Vec3_Copy(angles, entity->currentAngles);
}

// ---------------------------------------------------------------------------
// Motion

void G_ItemFrame(gentity *item)
{
    // Each frame lets an unsupported item fall, moves it along its trajectory and settles it once
    // it is blocked right at its start. The entity's think runs on each path that ends with the
    // item still there to move or rest.
    Trajectory &pos = item->state.lerp.pos;
    // A map weapon waiting for its placement stays where the map put it until
    // FinishSpawningItem drops it: its cleared ground names slot 0, and a
    // client there would set it falling first, past the placement's second
    // try below a start in solid.
    if (item->handler == ENT_HANDLER_ITEM_INIT)
    {
        G_RunEntityThink(item);
        return;
    }
    if (!(item->spawnflags & ITEM_SPAWNFLAG_SUSPENDED) && pos.trType != TR_GRAVITY && pos.trType != TR_GRAVITY_LOCAL)
    {
        const int ground = item->state.groundEntityNum;
        // Support is lost when there is no valid ground entity or when that entity is itself in
        // motion, so an item on a mover falls when it starts.
        const bool unsupported = ground == ENTITYNUM_NONE || ground < 0 || ground >= ENTITYNUM_NONE ||
                                 g_entities[ground].state.lerp.pos.trType != TR_STATIONARY;
        if (unsupported)
        {
            // The fall begins from rest at the current origin. This also picks up an item that was
            // stopped in flight by the code below: it is no longer on a gravity trajectory and has
            // no ground, so it drops straight down in the next frame.
            pos.trType = TR_GRAVITY;
            pos.trTime = level.time;
            pos.trDuration = 0;
            Vec3_Copy(item->currentOrigin, pos.trBase);
            pos.trDelta[0] = pos.trDelta[1] = pos.trDelta[2] = 0;
        }
    }
    if (pos.trType == TR_STATIONARY || item->tagLink)
    {
        G_RunEntityThink(item);
        return;
    }

    float origin[3];
    Vec3_Copy(item->currentOrigin, origin);
    float next[3];
    // Looks 50 ms ahead, the same span the stopping trajectory below is given.
    BG_EvaluateTrajectory(&pos, level.time + 50, next);
    // Under about a third of a unit of motion, as at the start of a fall, the trace might not
    // reach the floor; one unit further down makes it test what is below.
    if (Vec3_SquaredDistance(next, origin) < 0.1f)
        next[2] -= 1;

    const int skip = G_ItemOwnerSkip(item);
    TraceResult trace;
    G_TraceBox(&trace, origin, item->mins, item->maxs, next, skip, G_ItemClipMask(item));
    if (trace.fraction == 1.0f)
    {
        Vec3_Copy(next, item->currentOrigin);
        G_LinkEntity(item);
        G_RunEntityThink(item);
        return;
    }

    float end[3];
    for (int i = 0; i < 3; ++i)
        end[i] = origin[i] + trace.fraction * (next[i] - origin[i]);
    // The trace may be repeated below, but whether and how the item settles is judged by the first
    // hit.
    const TraceResult first = trace;
    // An item blocked at once by a steep surface is pushed off it. With a wall normal of (1,0,0)
    // and a motion of (-10,0,-5), push is 1 + 10 = 11, so the target ends one unit off the wall
    // and 5 units down, and the item slides along it.
    if (!trace.startSolid && trace.fraction < 0.01f && trace.normal[2] < 0.5f)
    {
        float motion[3];
        Vec3_Subtract(next, origin, motion);
        const float push = 1.0f - Vec3_Dot(trace.normal, motion);
        for (int i = 0; i < 3; ++i)
            next[i] += trace.normal[i] * push;
        float from[3];
        Vec3_Copy(end, from);
        G_TraceBox(&trace, from, item->mins, item->maxs, next, skip, G_ItemClipMask(item));
        for (int i = 0; i < 3; ++i)
            end[i] = from[i] + trace.fraction * (next[i] - from[i]);
    }

    pos.trType = TR_LINEAR_STOP;
    Vec3_Copy(item->currentOrigin, pos.trBase);
    pos.trTime = level.time;
    pos.trDuration = 50;
    // The delta is a speed per second, and 20 steps of 50 ms make a second: 3 units to go give 60.
    // It has to be computed before currentOrigin is overwritten below.
    for (int i = 0; i < 3; ++i)
        pos.trDelta[i] = (end[i] - item->currentOrigin[i]) * 20;
    Vec3_Copy(end, item->currentOrigin);
    G_LinkEntity(item);

    // The think may free the item, so its identity is checked before it is settled.
    const int reuse = item->reuseCount;
    G_RunEntityThink(item);
    // An item that still travelled before the hit is not settled yet; it falls again next frame
    // and settles when it is blocked right away.
    if (!G_SameEntity(item, reuse) || first.fraction >= 0.01f)
        return;
    // A wall or ceiling can't hold an item, and a spot whose contents carry this bit may not keep
    // one: in both cases the item is removed.
    if (first.normal[2] <= 0 || (SV_SampleContents(end, static_cast<int>(0x80000000u)) & static_cast<int>(0x80000000u)))
    {
        G_ReleaseEntity(item);
        return;
    }
    G_AlignItemToSurface(&first, item);
    G_SetStationary(&pos, end);
    // With the supporter recorded and the trajectory stationary, the support test at the top
    // leaves the item at rest until that entity moves.
    G_MarkGroundEntity(item, CM_TraceHitEntityNum(&first));
    G_LinkEntity(item);
}

// ---------------------------------------------------------------------------
// Handlers

void G_InitItemHandlers()
{
    // A dropped item thinks to forget its dropper, a waiting map weapon to find its place, after
    // which it continues as ENT_HANDLER_ITEM. That kind and the grenade get just a touch function
    // here.
    entityHandlers[ENT_HANDLER_DROPPED_ITEM].think = G_DroppedItemThink;
    entityHandlers[ENT_HANDLER_DROPPED_ITEM].touch = G_ItemTouch;
    entityHandlers[ENT_HANDLER_ITEM_INIT].think = FinishSpawningItem;
    entityHandlers[ENT_HANDLER_ITEM_INIT].touch = G_ItemTouch;
    entityHandlers[ENT_HANDLER_ITEM].touch = G_ItemTouch;
    entityHandlers[ENT_HANDLER_GRENADE].touch = G_ItemTouch;
}
