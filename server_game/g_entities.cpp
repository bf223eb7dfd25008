// Game entities: the 1024-slot entity array, the rules by which slots are
// handed out, freed and reused, the body queue, temporary event entities, the
// event ring of an entity and stationary placement.
#include "server_game/g_vehicle.h"
#include "server_game/g_local.h"

#include "script/scr_entity.h"
#include "server/sv_world.h"
#include "server_game/g_corpse.h"
#include "server_game/g_missile.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_taglink.h"
#include "server_game/g_turret.h"
#include "universal/com_error.h"
#include "universal/com_print.h"

#include <cmath>
#include <cstring>

GameLevelState level;
gentity g_entities[MAX_GENTITIES];
EntityHandlerRow entityHandlers[ENT_HANDLER_COUNT];

GameClient g_clients[MAX_GAME_CLIENTS];

// The entity event this module raises itself (its number is on the wire).
constexpr int EV_SOUND_ALIAS_EVENT = 3;
// An event entity carries its event in its type: ET_EVENTS + event.
constexpr int EVENT_ENTITY_TYPE_BASE = ET_EVENTS;

PlayerState *G_EntityPlayerState(gentity *entity)
{
    return entity->client ? &entity->client->ps : nullptr;
}

// Tells the server where the arrays are, how many slots are handed out and
// where it finds its fields in a client record.
static void G_LocateGameData()
{
    static const SvGameClientLayout layout = {
        static_cast<int>(offsetof(GameClient, sess.cs)),
        static_cast<int>(offsetof(GameClient, sess.connected)),
        static_cast<int>(offsetof(GameClient, sess.archiveTime)),
    };
    SV_LocateGameData(g_entities, level.num_entities, static_cast<int>(sizeof(gentity)), level.clients,
                      static_cast<int>(sizeof(GameClient)), &layout);
}

namespace
{
// Bumped by every link, unlink and new entity: a region's gathered entities
// stay right while it stands still.
uint32_t s_entityLinkChanges;
}

uint32_t G_EntityLinkChanges()
{
    return s_entityLinkChanges;
}

void G_LinkEntity(gentity *entity)
{
    ++s_entityLinkChanges;
    SV_PlaceEntityInWorld(G_WorldEntity(entity));
}

void G_UnlinkEntity(gentity *entity)
{
    ++s_entityLinkChanges;
    SV_RemoveEntityFromWorld(G_WorldEntity(entity));
}

void G_PlaceEntityBack(gentity *entity, const WorldPlacing *before, const WorldPlacing *after)
{
    ++s_entityLinkChanges;
    SV_PlaceEntityBack(G_WorldEntity(entity), before, after);
}

int G_AreaEntities(const float *mins, const float *maxs, int *list, int maxCount, int contentsMask)
{
    AreaEntityQuery query{mins, maxs, list, 0, maxCount, contentsMask};
    CM_AreaEntities(AREA_TREE_ROOT, &query);
    return query.count;
}

void G_InitEntities()
{
    for (gentity &e : g_entities)
    {
        const int reuseCount = e.reuseCount;
        memset(&e, 0, sizeof(e));
        e.reuseCount = reuseCount;
    }
    level.gentities = g_entities;
    level.num_entities = ENTITYNUM_FIRST_SPAWNED;
    level.firstFreeEnt = nullptr;
    level.lastFreeEnt = nullptr;
    level.bodyQueueIndex = 0;
    level.currentEntityThink = -1;
    G_LocateGameData();
}

void G_PrepareEntitySlot(gentity *entity)
{
    ++s_entityLinkChanges;
    entity->nextFree = nullptr;
    entity->inUse = 1;
    Scr_SetString(&entity->classname, G_ConstScriptString(G_CONST_NOCLASS));
    entity->state.number = G_EntityNumber(entity);
    entity->eventTime = 0;
    entity->freeAfterEvent = 0;
}

gentity *G_Spawn()
{
    gentity *entity = level.firstFreeEnt;
    if (entity && (level.time - entity->eventTime >= ENTITY_REUSE_DELAY_MSEC || level.num_entities >= ENTITYNUM_WORLD))
    {
        level.firstFreeEnt = entity->nextFree;
        if (!level.firstFreeEnt)
            level.lastFreeEnt = nullptr;
        entity->nextFree = nullptr;
        G_PrepareEntitySlot(entity);
        return entity;
    }
    if (level.num_entities >= ENTITYNUM_WORLD)
    {
        G_PrintEntityList();
        Com_Error(ERR_DROP, "G_Spawn: no free entities");
    }
    entity = &g_entities[level.num_entities++];
    G_LocateGameData();
    G_PrepareEntitySlot(entity);
    return entity;
}

// Other entities that hold e's number in a way the handles do not cover.
static void G_ClearEntityReferences(gentity *e)
{
    const int number = G_EntityNumber(e);
    if (e->flags & FL_OWNS_TURRET)
    {
        for (int i = 0; i < level.num_entities; ++i)
        {
            gentity &other = g_entities[i];
            if (other.inUse && other.state.eType == ET_MG42 && G_EntityHandleTarget(&other.owner) == e)
            {
                other.active = 0;
                break;
            }
        }
    }
    if (e->flags & FL_SUPPORTS_OTHERS)
    {
        for (int i = 0; i < level.num_entities; ++i)
        {
            gentity &other = g_entities[i];
            if (other.inUse && other.state.groundEntityNum == number)
                other.state.groundEntityNum = ENTITYNUM_NONE;
        }
    }
    if (e->flags & FL_USE_HINT_TARGET)
    {
        for (int i = 0; i < MAX_GAME_CLIENTS; ++i)
        {
            PlayerState *ps = g_entities[i].inUse ? G_EntityPlayerState(&g_entities[i]) : nullptr;
            if (ps && ps->cursorHintEntIndex == number)
                ps->cursorHintEntIndex = ENTITYNUM_NONE;
        }
    }
    if (e->flags & FL_MISSILE_ATTRACTOR)
        G_ReleaseEntityAttractors(e);
    // An objective must not follow the next entity given this slot.
    for (ObjectiveState &objective : level.objectives)
    {
        if (objective.entNum == number)
            objective.entNum = ENTITYNUM_NONE;
    }
}

void G_ReleaseEntity(gentity *entity)
{
    const int number = G_EntityNumber(entity);
    if (number < 0 || number >= MAX_GENTITIES)
        Com_Error(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    // A second release would queue the slot twice and later hand it to two
    // entities.
    if (!entity->inUse)
    {
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "G_ReleaseEntity: entity %i is not in use\n", number);
        return;
    }
    G_EntityUnlinkTags(entity);
    G_UnlinkEntity(entity);
    G_FreeEntityModelInstance(entity);
    G_ClearEntityReferences(entity);
    if (entity->turret)
        G_ReleaseTurret(entity);
    if (entity->vehicle)
        G_FreeVehicle(entity);
    if (entity->state.eType == ET_PLAYER_CORPSE)
        G_FreeCorpseRecord(entity);

    G_ReleaseAllEntityHandles(G_EntityHandleListHead(number));
    G_SetEntityHandle(&entity->owner, nullptr);
    G_SetEntityHandle(&entity->launcher, nullptr);
    G_SetEntityHandle(&entity->guidanceTarget, nullptr);

    Scr_SetString(&entity->classname, 0);
    Scr_SetString(&entity->target, 0);
    Scr_SetString(&entity->targetname, 0);
    for (int i = 0; i < ENTITY_ATTACH_COUNT; ++i)
    {
        entity->attachModels[i] = 0;
        Scr_SetString(&entity->attachTags[i], 0);
    }
    Scr_DetachEntityObject(0, number);

    // A client slot keeps its binding to its client record.
    const int reuseCount = entity->reuseCount;
    GameClient *client = number < MAX_GAME_CLIENTS ? entity->client : nullptr;
    memset(entity, 0, sizeof(*entity));
    entity->client = client;
    entity->eventTime = level.time;
    // Client and body-queue slots are never queued, nor the world: 1022 must
    // stay the world.
    if (number >= ENTITYNUM_FIRST_SPAWNED && number != ENTITYNUM_WORLD)
    {
        if (level.lastFreeEnt)
            level.lastFreeEnt->nextFree = entity;
        else
            level.firstFreeEnt = entity;
        level.lastFreeEnt = entity;
    }
    entity->reuseCount = reuseCount + 1;
}

gentity *G_TakeBodyQueueEntity()
{
    gentity *body = &g_entities[MAX_GAME_CLIENTS + level.bodyQueueIndex];
    level.bodyQueueIndex = (level.bodyQueueIndex + 1) % BODY_QUEUE_SIZE;
    // Read before the free, which clears the slot.
    const int toggle = body->state.lerp.eFlags & 0x2;
    if (body->inUse)
        G_ReleaseEntity(body);
    G_PrepareEntitySlot(body);
    // The teleport toggle keeps clients from interpolating from the old body.
    body->state.lerp.eFlags = toggle ^ 0x2;
    return body;
}

// A stationary trajectory at v (type 0, no time, no delta), mirrored into current.
static void G_SetStationary(Trajectory &tr, float *current, const float *v)
{
    tr.trType = 0;
    tr.trTime = 0;
    tr.trDuration = 0;
    for (int i = 0; i < 3; ++i)
    {
        tr.trBase[i] = v[i];
        tr.trDelta[i] = 0;
        current[i] = v[i];
    }
}

void G_SetEntityOrigin(gentity *entity, const float *point)
{
    G_SetStationary(entity->state.lerp.pos, entity->currentOrigin, point);
}

void G_SetEntityAngles(gentity *entity, const float *angles)
{
    G_SetStationary(entity->state.lerp.apos, entity->currentAngles, angles);
}

gentity *G_SpawnEventEntity(const float *origin, int event)
{
    gentity *entity = G_Spawn();
    entity->state.eType = EVENT_ENTITY_TYPE_BASE + event;
    Scr_SetString(&entity->classname, G_ConstScriptString(G_CONST_TEMP_ENTITY));
    entity->eventTime = level.time;
    entity->serverEventTime = level.time;
    entity->freeAfterEvent = 1;
    // Whole units: clients place the event where the entity state puts it.
    const float snapped[3] = {std::trunc(origin[0]), std::trunc(origin[1]), std::trunc(origin[2])};
    G_SetEntityOrigin(entity, snapped);
    G_LinkEntity(entity);
    return entity;
}

void G_QueueEntityEvent(gentity *entity, int event, int eventParm)
{
    PlayerState *ps = G_EntityPlayerState(entity);
    int *events = ps ? ps->events : entity->state.events;
    int *parms = ps ? ps->eventParms : entity->state.eventParms;
    int &sequence = ps ? ps->eventSequence : entity->state.eventSequence;
    events[sequence & 3] = event;
    parms[sequence & 3] = eventParm;
    sequence = (sequence + 1) & 0xFF;
    entity->eventTime = level.time;
    entity->serverEventTime = level.time;
}

void G_AddClientEventByte(gentity *entity, int event, int eventParm)
{
    PlayerState *ps = G_EntityPlayerState(entity);
    if (!ps || !event)
        return;
    ps->events[ps->eventSequence & 3] = event & 0xFF;
    ps->eventParms[ps->eventSequence & 3] = eventParm & 0xFF;
    ps->eventSequence = (ps->eventSequence + 1) & 0xFF;
}

int G_PlaySoundAliasOnEntity(int entityNumber, const char *aliasName)
{
    const int index = G_FindConfigstringIndex(aliasName, CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr);
    if (index % MAX_SOUND_ALIASES)
        G_QueueEntityEvent(&g_entities[entityNumber], EV_SOUND_ALIAS_EVENT, index);
    return 0;
}

gentity *G_FindEntityByClassname(ScrStringId classname)
{
    if (!classname)
        return nullptr;
    for (int i = 0; i < level.num_entities; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].classname == classname)
            return &g_entities[i];
    }
    return nullptr;
}

void G_PrintEntityList()
{
    for (int i = 0; i < level.num_entities; ++i)
    {
        const gentity &e = g_entities[i];
        Com_PrintChannel(CON_CHANNEL_SERVER, "%4i: '%s', origin: %f %f %f\n", i,
                         e.classname ? Scr_StringText(e.classname) : "", e.currentOrigin[0], e.currentOrigin[1],
                         e.currentOrigin[2]);
    }
}
