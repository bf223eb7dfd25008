// The entity info drawing ("g_entinfo" "all ents"): each linked entity's
// number, kind and ground entity, and for items their weapons and ammunition,
// as debug texts in the local client's world.
#include "server_game/g_entinfo.h"

#include "client/client.h"
#include "server_game/g_items.h"
#include "server_game/g_main.h"
#include "player/bg_weapons.h"
#include "universal/com_string.h"

#include <cstdio>

namespace
{

// Each call walks the entity slots afresh and hands the texts to the client; nothing is kept
// between calls. The value 1 is the place of "all ents" in the name list in g_dvars.cpp.
constexpr int ENTINFO_ALL_ENTS = 1;
constexpr int ENTINFO_LAST_TYPE = ET_EVENTS; // event kinds and beyond are not shown
constexpr int ITEM_WEAPON_MODELS = 128;

void DrawItemInfo(gentity *item)
{
    static const float colour[4] = {0.75f, 0.25f, 0.0f, 0.75f};
    const ItemSlot *slots = G_ItemSlots(item);
    float origin[3] = {item->currentOrigin[0], item->currentOrigin[1], item->currentOrigin[2] + 2.0f};
    for (int i = 0; i < ITEM_SLOT_COUNT; i++)
    {
        // The index holds more than the weapon, and the remainder drops the rest: 261 is 2 * 128 +
        // 5, so weapon 5. Zero marks a slot without a weapon.
        const int weapon = slots[i].itemIndex % ITEM_WEAPON_MODELS;
        if (weapon <= 0)
            continue;
        char text[CL_DEBUG_TEXT_SIZE];
        snprintf(text, sizeof(text), "%s (%i + %i)", BG_WeaponName(weapon), slots[i].reserve, slots[i].clip);
        CL_AppendDebugTextEntry(origin, colour, 0.3f, text, 1);
        // Moves down only after a drawn line, so an empty slot leaves no gap.
        origin[2] -= 4.0f;
    }
}

void DrawEntityNumber(const gentity *entity)
{
    static const float colour[4] = {1.0f, 1.0f, 1.0f, 0.75f};
    char text[CL_DEBUG_TEXT_SIZE];
    snprintf(text, sizeof(text), "#%i; \"%s\"", G_EntityNumber(entity), EntityTypeName(entity->state.eType));
    CL_AppendDebugTextEntry(entity->currentOrigin, colour, 0.5f, text, 1);
    const float below[3] = {entity->currentOrigin[0], entity->currentOrigin[1], entity->currentOrigin[2] - 10.0f};
    snprintf(text, sizeof(text), "ground: #%i", entity->state.groundEntityNum);
    CL_AppendDebugTextEntry(below, colour, 0.5f, text, 1);
}

} // namespace

void G_DrawEntityInfo()
{
    // The pointer is null until the variables are declared.
    if (!g_entinfo || g_entinfo->current.integer != ENTINFO_ALL_ENTS || !CL_DebugTextAvailable())
        return;
    for (int i = 0; i < level.num_entities; i++)
    {
        gentity *entity = &g_entities[i];
        // Event entities have ET_EVENTS plus their event as type, so the comparison drops them
        // all.
        if (!entity->inUse || !entity->linked || entity->state.eType >= ENTINFO_LAST_TYPE)
            continue;
        // Items get their weapon lines instead of number and ground.
        if (entity->state.eType == ET_ITEM)
            DrawItemInfo(entity);
        else
            DrawEntityNumber(entity);
    }
}
