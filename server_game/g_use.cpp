// Use and hints: every frame each living player is shown the one thing it
// would use now (a use trigger, a weapon on the ground, a live grenade to
// throw back); pressing or holding use takes it as the use target and uses it
// once the hold time has passed.
#include "server_game/g_vehicle.h"
#include "player/bg_weapons.h"
#include "server_game/g_use.h"

#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_items.h"
#include "server_game/g_misc.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_spawn.h"
#include "server_game/g_turret.h"

#include "script/scr_vm.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <algorithm>
#include <cstring>

namespace
{
// The use-trigger words after the three trigger words of kindData.
struct UseTriggerData
{
    int triggerWords[3];
    int allowedClient; // 1023: anyone
    // Read for "trigger_use" entities: the player must then look at the middle of the trigger to
    // within LOOK_AT_COSINE, about 40 degrees.
    uint8_t mustLookAt;
};
static_assert(sizeof(UseTriggerData) <= ENTITY_KIND_DATA_SIZE, "use-trigger words fit the kind data");

constexpr int USE_BUTTON = 0x20;
constexpr int RELOAD_BUTTON = 0x8;
constexpr int WEAPFLAG_USE_PRESS = 0x1;
constexpr float USE_REACH = 128.0f;
constexpr float LOOK_AT_COSINE = 0.76f;
// Added to a score to sort a refused candidate behind the usable ones, whose scores are at most
// 256 plus their distance. The search then cuts the tail off by count.
constexpr float BLOCKED_PENALTY = 10000.0f;
// What blocks the sight line to a usable entity.
constexpr int USE_SIGHT_CONTENTS = 0x11;
// The order is the numbering: a hint is its index here plus 1, and 0 means no hint. Weapon hints
// follow the four names as weapon + 4.
const char *const s_hintNames[] = {"HINT_NOICON", "HINT_ACTIVATE", "HINT_HEALTH", "HINT_FRIENDLY"};
static_assert(sizeof(s_hintNames) / sizeof(s_hintNames[0]) == CURSOR_HINT_COUNT, "one name per cursor hint");
} // namespace

static UseTriggerData *G_UseData(gentity *entity)
{
    // The search and the hint test the classname before they read these words, because the cast
    // itself checks nothing.
    return reinterpret_cast<UseTriggerData *>(entity->kindData);
}

static bool G_HasClassname(const gentity *entity, const char *name)
{
    return entity->classname && !strcmp(Scr_StringText(entity->classname), name);
}

int G_CursorHintByName(const char *name)
{
    for (int i = 0; i < CURSOR_HINT_COUNT; ++i)
    {
        // Case is ignored: "hint_health" gives 3. HINT_INHERIT is not in the table and is handled
        // where the trigger spawns.
        if (!I_CompareNoCase(name, s_hintNames[i]))
            return i + 1;
    }
    return 0;
}

const char *G_CursorHintName(int hint)
{
    // The hint must lie between 1 and CURSOR_HINT_COUNT; 0 and the weapon hints from 5 up are
    // outside the table.
    return s_hintNames[hint - 1];
}

int G_UseTriggerUser(gentity *entity)
{
    return G_UseData(entity)->allowedClient;
}

void G_SetUseTriggerUser(gentity *entity, int clientNum)
{
    // ENTITYNUM_NONE opens the trigger to everyone. A client number keeps it out of the other
    // players' hints, and without a hint G_StartUse takes no target.
    G_UseData(entity)->allowedClient = clientNum;
}

void G_SetUseTriggerLookAt(gentity *entity, bool mustLookAt)
{
    G_UseData(entity)->mustLookAt = mustLookAt ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Use triggers

bool G_HintStringIndex(const char *text, int *index)
{
    // Slots are filled from the front, so the first empty one shows that the text is not held yet
    // and takes it. Equal texts share one slot.
    for (int slot = 0; slot < MAX_HINTSTRINGS; ++slot)
    {
        char held[MAX_STRING_CHARS];
        SV_GetConfigstring(CS_HINTSTRINGS + slot, held, sizeof(held));
        if (!held[0])
        {
            SV_SetConfigstring(CS_HINTSTRINGS + slot, text);
            *index = slot;
            return true;
        }
        if (!strcmp(held, text))
        {
            *index = slot;
            return true;
        }
    }
    *index = -1;
    // With the table full the index is -1, which the player state takes as no hint string, so a
    // caller content with that may ignore the result.
    return false;
}

// A weapon's hint-string slot as the player state holds it: -1 for none.
static int G_HintSlotOrNone(int slot)
{
    return slot == HINT_STRING_NONE ? -1 : slot;
}

static int G_HintStringSlot(const char *text)
{
    // A full table ends in an error drop here, so a returned slot is valid.
    int slot = 0;
    if (!G_HintStringIndex(text, &slot))
        Com_Error(ERR_DROP,
                  "Too many different hintstring key values on trigger_use entities. Max allowed is %i different strings",
                  MAX_HINTSTRINGS);
    return slot;
}

// Reads the spawn variables, so it must run while they still hold this entity's keys. A bad brush
// model releases the entity, and the caller must not touch it afterwards.
static void G_InitUseTrigger(gentity *entity)
{
    if (!SV_SetEntityBrushModel(G_SharedEntity(entity)))
    {
        const float *at = entity->state.lerp.pos.trBase;
        Com_PrintErrorChannel(CON_CHANNEL_ERROR,
                              "Killing trigger_use_shared at (%f %f %f) because the brush model is invalid.\n", at[0],
                              at[1], at[2]);
        G_ReleaseEntity(entity);
        return;
    }
    // The search asks the area query for these contents; without them the trigger would not be
    // found.
    entity->contents = USE_TRIGGER_CONTENTS;
    G_LinkEntity(entity);
    UseTriggerData *data = G_UseData(entity);
    data->allowedClient = ENTITYNUM_NONE;
    entity->state.lerp.pos.trType = 0; // stationary
    entity->state.lerp.pos.trTime = 0;
    entity->state.lerp.pos.trDuration = 0;
    Vec3_Copy(entity->currentOrigin, entity->state.lerp.pos.trBase);
    Vec3_Clear(entity->state.lerp.pos.trDelta);
    entity->state.lerp.eFlags |= 0x1;
    if (!entity->model)
        entity->state.lerp.eFlags |= 0x20;
    entity->svFlags = SVF_NOCLIENT;
    entity->handler = ENT_HANDLER_TRIGGER_USE;

    // The default is 1, the first name of the table, and an unknown name keeps it. A value of 0
    // would make G_UpdateClientUseHint stop without a hint.
    entity->state.un2 = 1;
    const char *hint;
    if (G_FindSpawnVar(&g_spawnVars, "cursorhint", "", &hint))
    {
        if (!I_CompareNoCase(hint, "HINT_INHERIT"))
            entity->state.un2 = CURSOR_HINT_INHERIT;
        if (const int named = G_CursorHintByName(hint))
            entity->state.un2 = named;
    }
    entity->state.un1.value = HINT_STRING_NONE;
    // An empty slot is handed to the next new text: an empty key could not
    // keep one and would show another trigger's text.
    const char *text;
    if (G_FindSpawnVar(&g_spawnVars, "hintstring", "", &text) && text[0])
        entity->state.un1.value = G_HintStringSlot(text);
}

// Set up just like trigger_use_touch. The classname makes the difference later: the search tests
// this one for reach and sight line, the other for contact with the player's box.
void SP_trigger_use(gentity *entity)
{
    G_InitUseTrigger(entity);
}

void SP_trigger_use_touch(gentity *entity)
{
    G_InitUseTrigger(entity);
}

// ---------------------------------------------------------------------------
// The search

static bool G_OwnsWeapon(const PlayerState *ps, int weapon)
{
    // One bit per weapon in 32-bit words: weapon 37 is bit 5 of word 1. Weapon 0 is none, and the
    // bound of 128 keeps the word index at 3 or below.
    return weapon > 0 && weapon < 128 && (ps->weapons[weapon >> 5] & (1u << (weapon & 31)));
}

static bool G_IsPrimaryKind(int weapon)
{
    const int kind = BG_GetWeaponDef(weapon)->inventoryType;
    return kind == WEAPINVENTORY_PRIMARY || kind == WEAPINVENTORY_ALTMODE;
}

// The hint of a weapon item: 0 when the player already owns its weapon, or
// when a primary would be taken while an offhand or item weapon is in hand
// and more than one primary is carried (the swap would have nothing to drop).
static int G_ItemUseHint(const gentity *item, const PlayerState *ps)
{
    // The weapon is the remainder of the index: 133 gives weapon 5, and so hint 9.
    const int weapon = item->state.index % 128;
    if (!weapon || weapon > BG_GetNumWeapons() || G_OwnsWeapon(ps, weapon))
        return 0;
    const int current = ps->weapon;
    // The range test must come first, because G_IsPrimaryKind looks up the weapon's definition by
    // this number.
    if (current >= 0 && current <= BG_GetNumWeapons() && !G_IsPrimaryKind(current) && G_IsPrimaryKind(weapon) &&
        BG_CountPrimaryWeapons(ps) > 1)
        return 0;
    return weapon + 4;
}

static bool G_HasText(const char *text)
{
    return text && text[0];
}

static void G_BoundsMiddle(const gentity *entity, float *out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = (entity->absmin[i] + entity->absmax[i]) * 0.5f;
}

static bool G_BoxesOverlap(const float *minsA, const float *maxsA, const float *minsB, const float *maxsB)
{
    for (int i = 0; i < 3; ++i)
    {
        // Boxes that just share a face count as overlapping.
        if (minsA[i] > maxsB[i] || maxsA[i] < minsB[i])
            return false;
    }
    return true;
}

// Where the sight line to a candidate ends: a turret's aim tag, else the
// middle of its bounds.
static void G_UseSightTarget(gentity *entity, float *out)
{
    if (entity->state.eType == ET_MG42 && G_TurretTagWorldOrigin(entity, "tag_aim", out))
        return;
    G_BoundsMiddle(entity, out);
}

static bool G_ScoreBefore(const UsableEntity &a, const UsableEntity &b)
{
    return a.score < b.score;
}

// Returns how many entries at the front of the list can be used, best first; refused ones may lie
// behind them. The list must have room for MAX_USABLE_ENTITIES, and the static buffers allow one
// call at a time.
int G_FindUsableEntities(gentity *player, UsableEntity *list, int currentHintEntity)
{
    const PlayerState *ps = &player->client->ps;
    const float innerRadius = Dvar_ReadFloatByName("player_throwbackInnerRadius");
    const float outerRadius = Dvar_ReadFloatByName("player_throwbackOuterRadius");
    const float turretRadius = Dvar_ReadFloatByName("player_MGUseRadius");
    const float maxGrenadeSpeed = Dvar_ReadFloatByName("bg_maxGrenadeIndicatorSpeed");
    // A single area query serves every kind of entity, so its box takes the longest reach; the
    // reach of each kind is tested per candidate below.
    const float reachAll = std::max({192.0f, outerRadius, turretRadius});
    float eye[3];
    G_GetPlayerViewOrigin(ps, eye);
    const float view[3] = {ps->viewangles[0], ps->viewangles[1], 0.0f};
    float forward[3];
    Angles_ToVectors(view, forward, nullptr, nullptr);

    float touchMins[3] = {ps->origin[0] - 15.0f, ps->origin[1] - 15.0f, ps->origin[2]};
    float touchMaxs[3] = {ps->origin[0] + 15.0f, ps->origin[1] + 15.0f, ps->origin[2] + 70.0f};
    const float mins[3] = {eye[0] - reachAll, eye[1] - reachAll, eye[2] - 96.0f};
    const float maxs[3] = {eye[0] + reachAll, eye[1] + reachAll, eye[2] + 96.0f};
    static int found[MAX_USABLE_ENTITIES];
    const int foundCount = G_AreaEntities(mins, maxs, found, MAX_USABLE_ENTITIES, USE_TRIGGER_CONTENTS);

    int count = 0;
    int unusable = 0;
    for (int i = 0; i < foundCount; ++i)
    {
        gentity *e = &g_entities[found[i]];
        if (e == player || !e->inUse)
            continue;
        const int type = e->state.eType;
        if (type != ET_ITEM && !(e->contents & USE_TRIGGER_CONTENTS))
            continue;
        if (G_HasClassname(e, "trigger_use_touch"))
        {
            // The plain box test spares the costlier test against the entity's shape. The score is
            // fixed, as neither aim nor distance matters for a trigger the player stands in.
            if (G_BoxesOverlap(e->absmin, e->absmax, touchMins, touchMaxs) &&
                SV_EntityTouchesBox(G_SharedEntity(e), touchMins, touchMaxs))
                list[count++] = {e, -256.0f};
            continue;
        }
        float reach = USE_REACH;
        if (type == ET_MISSILE)
        {
            // A new grenade must come within the inner radius, measured flat, while the one
            // already hinted is kept up to the outer radius. With radii of 90 and 120, a grenade
            // at 100 stays hinted but is not newly offered, so the hint does not flicker at the
            // edge.
            if (found[i] != currentHintEntity)
            {
                const float dx = e->currentOrigin[0] - player->currentOrigin[0];
                const float dy = e->currentOrigin[1] - player->currentOrigin[1];
                if (dx * dx + dy * dy > innerRadius * innerRadius)
                    continue;
            }
            // For a missile trDelta is the velocity, so a grenade still flying fast is not
            // offered.
            if (Vec3_Length(e->state.lerp.pos.trDelta) > maxGrenadeSpeed)
                continue;
            reach = outerRadius;
        }
        else if (type == ET_MG42)
            reach = turretRadius;
        float centre[3];
        G_BoundsMiddle(e, centre);
        float dir[3];
        Vec3_Subtract(centre, eye, dir);
        // This normalizes dir in place, which makes the dot product below the cosine of the angle
        // off the view.
        const float dist = Vec3_NormalizeAndLength(dir);
        const bool useTrigger = G_HasClassname(e, "trigger_use");
        const float dot = Vec3_Dot(dir, forward);
        if (dist > reach || (useTrigger && G_UseData(e)->mustLookAt && dot < LOOK_AT_COSINE))
            continue;
        // A lower score is better: 0 straight ahead, 128 at right angles, 256 behind, plus the
        // distance. At 100 units straight ahead a "trigger_use" ends at -156, a turret at -28 and
        // an item at 100.
        float score = (1.0f - (dot + 1.0f) * 0.5f) * 256.0f;
        if (type == ET_MISSILE)
            score -= 512.0f;
        if (useTrigger)
            score -= 256.0f;
        if (type == ET_MG42)
            score -= 128.0f;
        // An item the player cannot grab now (his own fresh drop, one he
        // carries) goes to the end of the list and out.
        if (type == ET_ITEM && !BG_CanItemBeGrabbed(&e->state, ps, false))
        {
            score += BLOCKED_PENALTY;
            ++unusable;
        }
        list[count++] = {e, score + dist};
    }
    // The penalty moves the unusable items to the end, so lowering the count drops just them and
    // spares them the sight test.
    std::sort(list, list + count, G_ScoreBefore);
    count -= unusable;

    // Every sight line runs from the eye to a candidate's target: one pass
    // over the slots finds what can block any of them, made when the first
    // line is looked at.
    static SightBlockers blockers;
    static float targets[MAX_USABLE_ENTITIES][3];
    bool gathered = false;
    int blocked = 0;
    for (int i = 0; i < count; ++i)
    {
        gentity *e = list[i].entity;
        // A touch trigger was settled by contact, and an entity with a vehicle is not tested for
        // sight either; both keep their score.
        if (G_HasClassname(e, "trigger_use_touch") || e->vehicle)
            continue;
        if (!gathered)
        {
            float reachMins[3];
            float reachMaxs[3];
            Vec3_Copy(eye, reachMins);
            Vec3_Copy(eye, reachMaxs);
            // Entries before i need no sight line. The targets run parallel to the list, so the
            // list must keep its order until the outer loop is done.
            for (int k = i; k < count; ++k)
            {
                G_UseSightTarget(list[k].entity, targets[k]);
                for (int axis = 0; axis < 3; ++axis)
                {
                    reachMins[axis] = std::min(reachMins[axis], targets[k][axis]);
                    reachMaxs[axis] = std::max(reachMaxs[axis], targets[k][axis]);
                }
            }
            G_GatherSightBlockers(&blockers, reachMins, reachMaxs, USE_SIGHT_CONTENTS);
            gathered = true;
        }
        const float *target = targets[i];
        if (!G_SightPassedAmong(&blockers, eye, target, G_EntityNumber(player), ENTITYNUM_NONE))
        {
            // The blocked entry is marked in place and counted; moving it now would break the
            // match with targets.
            list[i].score += BLOCKED_PENALTY;
            ++blocked;
        }
    }
    // Sorts the blocked entries behind the visible ones, so that the returned count leaves them
    // out.
    std::sort(list, list + count, G_ScoreBefore);
    return count - blocked;
}

// ---------------------------------------------------------------------------
// The hint

void G_UpdateClientUseHint(gentity *player)
{
    GameClient *client = player->client;
    PlayerState *ps = &client->ps;
    // Cleared first, so that the early returns show no hint. The entity index is not cleared with
    // it: the search below needs the last one to keep a hinted grenade.
    ps->cursorHint = 0;
    if (ps->throwBackGrenadeOwner == ENTITYNUM_NONE)
        ps->throwBackGrenadeTimeLeft = 0;
    if (player->health <= 0)
        return;
    if (player->active)
    {
        // The operated entity's weapon shows how to leave it.
        if (ps->eFlags & 0x300)
        {
            const int operated = ps->viewlocked_entNum;
            // The number is checked before it indexes g_entities, and a released entity gives no
            // hint.
            if (operated < 0 || operated >= ENTITYNUM_NONE || !g_entities[operated].inUse)
                return;
            const int weapon = g_entities[operated].state.weapon;
            if (weapon <= 0 || weapon > BG_GetNumWeapons() || !G_HasText(BG_GetWeaponDef(weapon)->dropHintString))
                return;
            // No entity goes with this hint: G_StartUse gets a player off through his active
            // state, not through a use target.
            ps->cursorHintEntIndex = ENTITYNUM_NONE;
            ps->cursorHint = weapon + 4;
            ps->cursorHintString = G_HintSlotOrNone(G_WeaponHintStringSlot(weapon, true));
        }
        return;
    }
    if (ps->pm_flags & 0x100000)
    {
        // The hint itself stays 0 here, so G_StartUse takes no target from this state; the vehicle
        // is just recorded and flagged.
        gentity *vehicle = G_EntityHandleTarget(&player->owner);
        ps->cursorHintEntIndex = vehicle ? G_EntityNumber(vehicle) : ENTITYNUM_NONE;
        if (vehicle)
            vehicle->flags |= FL_USE_HINT_TARGET;
        return;
    }
    if ((ps->pm_flags & (0x4 | 0x8000)) || (ps->weaponstate >= 15 && ps->weaponstate <= 19))
        return;
    if (ps->pm_type == 6)
    {
        ps->cursorHintEntIndex = ENTITYNUM_NONE;
        return;
    }
    static UsableEntity list[MAX_USABLE_ENTITIES];
    // The old entity index goes in before a new one is written below.
    const int count = G_FindUsableEntities(player, list, ps->cursorHintEntIndex);
    if (!count)
        return;
    const int clientNum = G_EntityNumber(player);
    // The first candidate that passes its test wins. A continue passes on to the next best, while
    // a return inside the switch ends the search without a hint.
    for (int i = 0; i < count; ++i)
    {
        gentity *e = list[i].entity;
        int hint = 0;
        int hintString = -1;
        switch (e->state.eType)
        {
        case ET_GENERAL:
        {
            if (!G_HasClassname(e, "trigger_use") && !G_HasClassname(e, "trigger_use_touch"))
            {
                ps->cursorHintEntIndex = ENTITYNUM_NONE;
                return;
            }
            const int allowed = G_UseData(e)->allowedClient;
            // Team 0 and ENTITYNUM_NONE leave the trigger open; otherwise both the team and the
            // client number must match.
            if ((e->team && e->team != client->sess.cs.team) || (allowed != ENTITYNUM_NONE && allowed != clientNum))
                continue;
            if (!e->state.un2)
            {
                ps->cursorHintEntIndex = ENTITYNUM_NONE;
                return;
            }
            hint = e->state.un2;
            if (e->state.un1.value != HINT_STRING_NONE)
                hintString = e->state.un1.value;
            break;
        }
        case ET_ITEM:
            hint = G_ItemUseHint(e, ps);
            if (!hint)
                continue;
            break;
        case ET_MISSILE:
            hint = e->state.index % 128 + 4;
            // The time left runs to the grenade's next think: nextThink 5000 at level time 3200
            // gives 1800.
            ps->throwBackGrenadeTimeLeft = e->nextThink - level.time;
            break;
        case ET_VEHICLE:
        {
            if (!G_VehicleCanBeUsed(player, e))
                continue;
            hint = 1;
            // With all hint strings taken the vehicle is shown without one.
            const int weapon = e->state.weapon;
            if (weapon > 0 && weapon <= BG_GetNumWeapons() && G_HasText(BG_GetWeaponDef(weapon)->useHintString))
                hintString = G_HintSlotOrNone(G_WeaponHintStringSlot(weapon, false));
            else
                G_HintStringIndex("MP_USEVEHICLE", &hintString);
            break;
        }
        case ET_MG42:
        {
            // A refused turret does not end the search, so something behind it in the list can
            // still be hinted.
            if (!G_TurretAcceptsUser(e, player))
                continue;
            const int weapon = e->state.weapon;
            hint = weapon + 4;
            if (weapon > 0 && weapon <= BG_GetNumWeapons() && G_HasText(BG_GetWeaponDef(weapon)->useHintString))
                hintString = G_HintSlotOrNone(G_WeaponHintStringSlot(weapon, false));
            break;
        }
        default:
            continue;
        }
        ps->cursorHintEntIndex = G_EntityNumber(e);
        e->flags |= FL_USE_HINT_TARGET;
        ps->cursorHint = hint;
        ps->cursorHintString = hintString;
        return;
    }
}

// ---------------------------------------------------------------------------
// The use button

static bool G_ScriptsCanRun()
{
    return G_LevelScriptsActive();
}

// True means the press was taken, even where it had no effect. False lets G_HandleClientUse hand a
// use press on through WEAPFLAG_USE_PRESS.
static bool G_StartUse(gentity *player)
{
    if (!G_ScriptsCanRun())
        return false;
    GameClient *client = player->client;
    PlayerState *ps = &client->ps;
    // Any earlier target is dropped first, so a press that finds nothing cannot finish an old use.
    G_SetEntityHandle(&client->useTarget, nullptr);
    if (player->active)
    {
        // In both cases the press is spent on the thing being operated and takes no new target.
        player->active = (ps->eFlags & 0x300) ? 2 : 0;
        return true;
    }
    if ((ps->pm_flags & (0x4 | 0x8000)) || (ps->weaponstate >= 15 && ps->weaponstate <= 20))
        return true;
    // Both are tested, because the entity index can outlast the hint it belonged to.
    if (!ps->cursorHint || ps->cursorHintEntIndex == ENTITYNUM_NONE)
        return false;
    G_SetEntityHandle(&client->useTarget, &g_entities[ps->cursorHintEntIndex]);
    // The hold time counts from here, so G_ContinueUse depends on this being set together with the
    // target.
    client->useTargetTime = level.time;
    return true;
}

static void G_ContinueUse(gentity *player)
{
    GameClient *client = player->client;
    gentity *target = G_EntityHandleTarget(&client->useTarget);
    if (!G_ScriptsCanRun() || !target)
        return;
    // Both delays must have passed. With g_useholdtime at 250, a target taken at 1000 is used in
    // the first frame at or after 1250, if the player spawned long enough ago.
    if (level.time - client->spawnTime < Dvar_ReadIntByName("g_useholdspawndelay") ||
        level.time - client->useTargetTime < Dvar_ReadIntByName("g_useholdtime"))
        return;
    G_UseEntity(target, player);
}

void G_HandleClientUse(gentity *player)
{
    GameClient *client = player->client;
    PlayerState *ps = &client->ps;
    ps->weapFlags &= ~WEAPFLAG_USE_PRESS;
    const bool held = G_EntityHandleIsSet(&client->useTarget);
    // The button was let go before the hold time ended: the target is dropped and the tap is
    // passed on as a plain use press.
    if (held && (client->oldButtons & USE_BUTTON) && !(client->buttons & USE_BUTTON))
    {
        ps->weapFlags |= WEAPFLAG_USE_PRESS;
        G_SetEntityHandle(&client->useTarget, nullptr);
        return;
    }
    bool started = false;
    if (client->latchedButtons & (USE_BUTTON | RELOAD_BUTTON))
        started = G_StartUse(player);
    // Nothing was targeted and nothing took the press. A use press is passed on through the flag;
    // a reload press alone sets none.
    if (!G_EntityHandleIsSet(&client->useTarget) && !started)
    {
        if (client->latchedButtons & USE_BUTTON)
            ps->weapFlags |= WEAPFLAG_USE_PRESS;
        return;
    }
    // This also runs in the frame that took the target, so a hold time of 0 uses it at once.
    if (client->buttons & (USE_BUTTON | RELOAD_BUTTON))
        G_ContinueUse(player);
    client->useHoldMark = 1;
}

void G_UseEntity(gentity *entity, gentity *player)
{
    // Kept for the comparison at the end, since scripts and handlers run in between.
    GameClient *client = player->client;
    const int number = G_EntityNumber(entity);
    const int playerNumber = G_EntityNumber(player);
    if (entity->state.eType == ET_ITEM)
    {
        Scr_NotifyEntityNamed(number, "touch", playerNumber, nullptr, nullptr);
        // The notify may run scripts that release the item, so it is tested again before its touch
        // handler is called.
        if (entity->inUse)
        {
            entity->active = 1;
            if (entityHandlers[entity->handler].touch)
                entityHandlers[entity->handler].touch(entity, player, 0);
        }
    }
    else if (entity->state.eType != ET_MG42 || G_TurretAcceptsUser(entity, player))
    {
        // The hold time lies between the hint and the use: a turret taken
        // meanwhile or a player who jumped is refused here; a vehicle's use
        // tests the player again itself.
        Scr_NotifyEntityNamed(number, "trigger", playerNumber, nullptr, nullptr);
        // Tested after the notify for the same reason; an entity without a use handler still gets
        // its script notify.
        if (entity->inUse && entityHandlers[entity->handler].use)
            entityHandlers[entity->handler].use(entity, player, player);
    }
    // Without a target, a button still held does not use the entity again; that takes a new press.
    // The test skips a player who was released or given another client meanwhile.
    if (player->inUse && player->client == client)
        G_SetEntityHandle(&client->useTarget, nullptr);
}
