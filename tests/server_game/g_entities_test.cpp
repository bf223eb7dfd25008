// Game entities and entity handles: slot hand-out and the 500 ms reuse rule,
// the limit, releasing (handles, body queue, references), event entities and
// the event ring.
#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"

#include "server/sv_local.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/support/engine_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Checks how entity slots are handed out, released and reused, and what must be cleared elsewhere
// when an entity goes. SetUp builds a bare level by hand in the globals all these tests share
// (level, g_entities, g_clients and the handle table), so each test starts from the same state.
// The tests then spawn and release entities and move level.time themselves, as no frame runs. The
// two tests at the end use a started level instead, where the server's entity count and the
// freeing of event entities by the frame can be seen.
class GameEntities : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        // The level outlives a test, so its free list and slot count must be wiped. This comes
        // before the client pointer and the time are set, which it would erase.
        memset(&level, 0, sizeof(level));
        // The client array as the game's start leaves it.
        memset(g_clients, 0, sizeof(g_clients));
        level.clients = g_clients;
        // Tests count free nodes and expect the first handles to take nodes 1, 2 and 3, so the
        // table must start unused.
        G_ClearEntityHandles();
        // The class names come from the constant strings, which the game's
        // start interns in this test's string table.
        G_InitScriptConstStrings();
        // Follows the constant strings, since entities take their class names from them.
        G_InitEntities();
        // A time other than 0 lets a test tell a stamped eventTime from one never written.
        level.time = 10000;
    }
    void TearDown() override { EngineEnv_StopCommonServices(); }
};

TEST_F(GameEntities, SlotsAreHandedOutAfterTheReservedOnes)
{
    gentity *a = G_Spawn();
    gentity *b = G_Spawn();
    EXPECT_EQ(G_EntityNumber(a), ENTITYNUM_FIRST_SPAWNED);
    EXPECT_EQ(G_EntityNumber(b), ENTITYNUM_FIRST_SPAWNED + 1);
    // The count is the highest slot handed out plus one, with the reserved slots included, and not
    // the number of entities in use.
    EXPECT_EQ(level.num_entities, ENTITYNUM_FIRST_SPAWNED + 2);
    EXPECT_TRUE(a->inUse);
    EXPECT_EQ(a->state.number, ENTITYNUM_FIRST_SPAWNED);
    EXPECT_STREQ(Scr_StringText(a->classname), "noclass");
}

TEST_F(GameEntities, FreedSlotsWaitHalfASecondUnlessTheArrayIsFull)
{
    gentity *a = G_Spawn();
    // Kept before the release, which raises the count by one.
    const int reuse = a->reuseCount;
    G_ReleaseEntity(a);
    EXPECT_FALSE(a->inUse);
    EXPECT_EQ(a->reuseCount, reuse + 1) << "a stored (number, reuse count) pair no longer matches";
    // The release stamps the time here, and the reuse delay runs from it.
    EXPECT_EQ(a->eventTime, level.time);

    level.time += ENTITY_REUSE_DELAY_MSEC - 1;
    gentity *b = G_Spawn();
    EXPECT_NE(b, a) << "freed 499 ms ago: a new slot is handed out";
    // The delay is inclusive: at 499 ms the slot is passed over, at exactly 500 ms it is taken.
    level.time += 1;
    EXPECT_EQ(G_Spawn(), a) << "freed 500 ms ago: the slot is taken again";

    // With 1022 slots handed out, a slot freed a moment ago is taken at once.
    while (level.num_entities < ENTITYNUM_WORLD)
        G_Spawn();
    // The slot of a was taken back above, so b is the only freed one. One millisecond is far short
    // of the delay, which is waived because no unused slot is left.
    G_ReleaseEntity(b);
    level.time += 1;
    EXPECT_EQ(G_Spawn(), b);
}

TEST_F(GameEntities, NoFreeSlotDropsTheLevelWithTheEntityList)
{
    // The loop stops with the count at the world's number, so every slot below it is in use and
    // none has been freed.
    while (level.num_entities < ENTITYNUM_WORLD)
        G_Spawn();
    std::string error;
    // Collecting must start before the failing spawn, which prints the entity list on its way out.
    // The line looked for is slot 1021, the last one below the world.
    EngineEnv_StartPrintCollect();
    EXPECT_FALSE(EngineEnv_Guarded([] { G_Spawn(); }, &error));
    EngineEnv_StopPrintCollect();
    EXPECT_NE(error.find("G_Spawn: no free entities"), std::string::npos) << error;
    EXPECT_NE(EngineEnv_Printed().find("1021: 'noclass', origin: 0.000000 0.000000 0.000000\n"), std::string::npos);
}

TEST_F(GameEntities, BodyQueueAndClientSlotsAreNeverQueued)
{
    // Slot 70 lies in the body queue, which runs from 64 to 71. Preparing it marks it as in use,
    // so that the release is accepted; in the free list it could be handed out by G_Spawn.
    gentity *body = &g_entities[70];
    G_PrepareEntitySlot(body);
    G_ReleaseEntity(body);
    EXPECT_EQ(level.firstFreeEnt, nullptr);
    gentity *spawned = G_Spawn();
    G_ReleaseEntity(spawned);
    // For contrast, a spawned entity does enter the list, and as its only member it is both first
    // and last.
    EXPECT_EQ(level.firstFreeEnt, spawned);
    EXPECT_EQ(level.lastFreeEnt, spawned);
}

TEST_F(GameEntities, ReleaseRefusesFreeSlotsAndNeverQueuesTheWorld)
{
    gentity *a = G_Spawn();
    G_ReleaseEntity(a);
    const int reuse = a->reuseCount;
    // Queued twice, one slot could be handed to two owners. The unchanged reuse count and the null
    // link show that nothing happened.
    G_ReleaseEntity(a);
    EXPECT_EQ(a->reuseCount, reuse) << "a second release is refused";
    EXPECT_EQ(level.firstFreeEnt, a);
    EXPECT_EQ(a->nextFree, nullptr) << "the slot is queued once";

    gentity *world = &g_entities[ENTITYNUM_WORLD];
    G_PrepareEntitySlot(world);
    G_ReleaseEntity(world);
    // The tail is the place to look, since a freed slot would be added behind a.
    EXPECT_EQ(level.lastFreeEnt, a) << "1022 stays the world";

    gentity *player = &g_entities[5];
    G_PrepareEntitySlot(player);
    player->client = &g_clients[5];
    G_ReleaseEntity(player);
    EXPECT_EQ(player->client, &g_clients[5]) << "a client slot keeps its client record";
    EXPECT_FALSE(player->inUse);
}

TEST_F(GameEntities, BodyQueueCyclesAndTogglesTheTeleportBit)
{
    gentity *first = G_TakeBodyQueueEntity();
    EXPECT_EQ(G_EntityNumber(first), 64);
    // Taking a slot flips bit 0x2: it was 0 before the first corpse, so it is now set.
    EXPECT_EQ(first->state.lerp.eFlags, 0x2);
    for (int i = 1; i < BODY_QUEUE_SIZE; ++i)
        EXPECT_EQ(G_EntityNumber(G_TakeBodyQueueEntity()), 64 + i);
    // Adds a flag that must not outlive the corpse. The slot holds 0x12 when it is taken again and
    // comes back as 0: bit 0x2 is flipped and the rest is cleared.
    first->state.lerp.eFlags |= 0x10;
    gentity *again = G_TakeBodyQueueEntity();
    EXPECT_EQ(again, first) << "the ninth corpse takes the first slot back";
    EXPECT_TRUE(again->inUse);
    EXPECT_EQ(again->state.lerp.eFlags, 0) << "the toggle flips from what the old corpse held";
    for (int i = 1; i < BODY_QUEUE_SIZE; ++i)
        G_TakeBodyQueueEntity();
    // The seventeenth take is the first slot's third turn, so the bit goes from 0 to 0x2 again.
    EXPECT_EQ(G_TakeBodyQueueEntity()->state.lerp.eFlags, 0x2);
}

TEST_F(GameEntities, HandlesClearWhenTheirEntityIsFreed)
{
    const int freeNodes = G_FreeEntityHandleCount();
    // One less than the table size, because node 0 stands for no node.
    EXPECT_EQ(freeNodes, ENT_HANDLE_COUNT - 1);
    gentity *target = G_Spawn();
    EntHandle h[3] = {};
    // Each handle takes one node, and the nodes of all handles to one target form a ring.
    for (EntHandle &handle : h)
        G_SetEntityHandle(&handle, target);
    G_SetEntityHandle(&h[0], target);
    EXPECT_EQ(G_FreeEntityHandleCount(), freeNodes - 3) << "setting a handle to its own entity takes no node";
    EXPECT_EQ(G_EntityHandleTarget(&h[1]), target);

    // Retargeting moves a node from one ring to the other.
    gentity *other = G_Spawn();
    G_SetEntityHandle(&h[2], other);
    EXPECT_EQ(G_EntityHandleTarget(&h[2]), other);

    // The release walks the target's ring and clears each handle on it. Two of the three nodes
    // come back; the third is still held by h[2] in the other ring.
    G_ReleaseEntity(target);
    EXPECT_FALSE(G_EntityHandleIsSet(&h[0]));
    EXPECT_FALSE(G_EntityHandleIsSet(&h[1]));
    EXPECT_EQ(h[0].node, 0);
    EXPECT_EQ(G_EntityHandleTarget(&h[2]), other) << "the handle that moved away is kept";
    EXPECT_EQ(G_FreeEntityHandleCount(), freeNodes - 1);

    // Setting a handle to null gives its node back.
    G_SetEntityHandle(&h[2], nullptr);
    EXPECT_EQ(G_FreeEntityHandleCount(), freeNodes);
}

// Nodes come back in the order the free chain gives them: a released ring
// from its head round, ahead of nodes never used; a node dropped twice is
// given back once.
TEST_F(GameEntities, FreedNodesAreHandedOutAgainInRingOrder)
{
    gentity *target = G_Spawn();
    EntHandle h[3] = {};
    for (EntHandle &handle : h)
        G_SetEntityHandle(&handle, target);
    // The first node is the ring's head and later ones are linked directly behind it, so adding 2
    // and then 3 gives the ring 1, 3, 2.
    EXPECT_EQ(h[0].node, 1);
    EXPECT_EQ(h[1].node, 2);
    EXPECT_EQ(h[2].node, 3);
    G_ReleaseEntity(target); // the ring from its head: 1, 3 (linked after the head), 2
    gentity *other = G_Spawn();
    EntHandle g[4] = {};
    for (EntHandle &handle : g)
        G_SetEntityHandle(&handle, other);
    EXPECT_EQ(g[0].node, 1);
    EXPECT_EQ(g[1].node, 3);
    EXPECT_EQ(g[2].node, 2);
    EXPECT_EQ(g[3].node, 4);

    const int freeNodes = G_FreeEntityHandleCount();
    uint16_t *head = G_EntityHandleListHead(G_EntityNumber(other));
    G_UnlinkEntityHandleNode(g[3].node, head);
    // The node is already free. Were it chained a second time, the handles a and b below would
    // both receive node 4.
    G_UnlinkEntityHandleNode(g[3].node, head);
    EXPECT_EQ(G_FreeEntityHandleCount(), freeNodes + 1);
    // Node numbers outside the table (0 is none) are no nodes.
    G_UnlinkEntityHandleNode(0, head);
    G_UnlinkEntityHandleNode(ENT_HANDLE_COUNT, head);
    EXPECT_EQ(G_FreeEntityHandleCount(), freeNodes + 1);
    EntHandle a = {};
    EntHandle b = {};
    G_SetEntityHandle(&a, other);
    G_SetEntityHandle(&b, other);
    // The node given back last is the first to be handed out.
    EXPECT_EQ(a.node, 4);
    EXPECT_NE(b.node, 4) << "a node is never handed to two handles";

    // Retargeting keeps the node (the one given back would be taken next).
    gentity *third = G_Spawn();
    const int before = G_FreeEntityHandleCount();
    G_SetEntityHandle(&a, third);
    EXPECT_EQ(a.node, 4);
    EXPECT_EQ(G_FreeEntityHandleCount(), before);
    // Node 4 now belongs to third's ring, so this release clears a and leaves b, which still
    // points at other.
    G_ReleaseEntity(third);
    EXPECT_FALSE(G_EntityHandleIsSet(&a));
    EXPECT_EQ(G_EntityHandleTarget(&b), other);
}

TEST_F(GameEntities, TheHandleAfterTheLastNodeDropsTheLevel)
{
    // Static storage lets the lambda below use the array without capturing it.
    static EntHandle handles[ENT_HANDLE_COUNT];
    gentity *target = G_Spawn();
    // Takes every node from 1 up, which leaves none for the last handle.
    for (int i = 0; i < ENT_HANDLE_COUNT - 1; ++i)
        G_SetEntityHandle(&handles[i], target);
    EXPECT_EQ(G_FreeEntityHandleCount(), 0);
    std::string error;
    // The lambda captures nothing, so it reaches the target by its slot number; the first spawn of
    // a test always gets this one.
    EXPECT_FALSE(EngineEnv_Guarded([] { G_SetEntityHandle(&handles[ENT_HANDLE_COUNT - 1], &g_entities[ENTITYNUM_FIRST_SPAWNED]); }, &error));
    EXPECT_NE(error.find("ENT_HANDLE_COUNT exceeded - increase size"), std::string::npos) << error;
    // One release gives the whole ring back.
    G_ReleaseAllEntityHandles(G_EntityHandleListHead(G_EntityNumber(target)));
    EXPECT_EQ(G_FreeEntityHandleCount(), ENT_HANDLE_COUNT - 1);
}

TEST_F(GameEntities, ReleaseClearsWhatOthersHoldOfIt)
{
    gentity *floor = G_Spawn();
    gentity *standing = G_Spawn();
    // Ground and hint references are plain slot numbers and not handles, so the ring does not
    // clear them. Left alone, they would point at whatever takes the slot next.
    standing->state.groundEntityNum = G_EntityNumber(floor);
    // The flags are set by hand because the test writes the references directly, with no movement
    // or hint code run.
    floor->flags |= FL_SUPPORTS_OTHERS | FL_USE_HINT_TARGET;
    g_entities[3].inUse = 1;
    g_entities[3].client = &g_clients[3];
    g_clients[3].ps.cursorHintEntIndex = G_EntityNumber(floor);
    // The last client slot too.
    g_entities[MAX_GAME_CLIENTS - 1].inUse = 1;
    // Slot 3 and the last client slot together catch a scan that ends one client early.
    g_entities[MAX_GAME_CLIENTS - 1].client = &g_clients[MAX_GAME_CLIENTS - 1];
    g_clients[MAX_GAME_CLIENTS - 1].ps.cursorHintEntIndex = G_EntityNumber(floor);
    G_ReleaseEntity(floor);
    EXPECT_EQ(standing->state.groundEntityNum, ENTITYNUM_NONE);
    EXPECT_EQ(g_clients[3].ps.cursorHintEntIndex, ENTITYNUM_NONE);
    EXPECT_EQ(g_clients[MAX_GAME_CLIENTS - 1].ps.cursorHintEntIndex, ENTITYNUM_NONE);

    // A turret whose owner goes is no longer operated.
    gentity *gunner = G_Spawn();
    gentity *turret = G_Spawn();
    turret->state.eType = ET_MG42;
    turret->active = 1;
    // The owner is a handle, but active is a plain field, so the release has to reset it
    // separately from the ring.
    G_SetEntityHandle(&turret->owner, gunner);
    gunner->flags |= FL_OWNS_TURRET;
    G_ReleaseEntity(gunner);
    EXPECT_EQ(turret->active, 0);
    EXPECT_FALSE(G_EntityHandleIsSet(&turret->owner));
}

TEST_F(GameEntities, AnEmptySoundAliasRaisesNoEvent)
{
    gentity *e = G_Spawn();
    G_PlaySoundAliasOnEntity(G_EntityNumber(e), "");
    EXPECT_EQ(e->state.eventSequence, 0);
    // The level's time is 10000, so a queued event would have left a stamp other than 0.
    EXPECT_EQ(e->eventTime, 0);
}

TEST_F(GameEntities, EventEntitiesSitOnWholeUnits)
{
    // The values show that the origin is cut toward zero and not rounded down: -3.9 becomes -3,
    // where rounding down would give -4.
    const float origin[3] = {10.7f, -3.9f, 0.5f};
    gentity *e = G_SpawnEventEntity(origin, 42);
    // The event is carried in the entity type itself, as an offset from ET_EVENTS, and not in the
    // event ring.
    EXPECT_EQ(e->state.eType, ET_EVENTS + 42);
    EXPECT_STREQ(Scr_StringText(e->classname), "tempEntity");
    EXPECT_FLOAT_EQ(e->currentOrigin[0], 10);
    EXPECT_FLOAT_EQ(e->currentOrigin[1], -3);
    EXPECT_FLOAT_EQ(e->currentOrigin[2], 0);
    // The trajectory base must be cut like the current origin, or the two would disagree on where
    // the entity is.
    EXPECT_FLOAT_EQ(e->state.lerp.pos.trBase[1], -3);
    EXPECT_EQ(e->freeAfterEvent, 1);
    EXPECT_EQ(e->eventTime, level.time);
}

TEST_F(GameEntities, EventRingWrapsOnEntitiesAndPlayers)
{
    gentity *e = G_Spawn();
    // The ring has four places, picked by the sequence's low two bits: 254 goes to place 2 and 255
    // to place 3. The sequence then wraps to 0, so the third event lands in place 0 and leaves it
    // at 1.
    e->state.eventSequence = 254;
    G_QueueEntityEvent(e, 7, 70);
    G_QueueEntityEvent(e, 8, 1000);
    EXPECT_EQ(e->state.events[254 & 3], 7);
    EXPECT_EQ(e->state.events[255 & 3], 8);
    EXPECT_EQ(e->state.eventParms[255 & 3], 1000) << "parameters are kept whole on this path";
    G_QueueEntityEvent(e, 9, 0);
    EXPECT_EQ(e->state.eventSequence, 1) << "the sequence wraps from 255 to 0";

    gentity *player = &g_entities[0];
    // The client pointer is what sends the events to the player state.
    player->client = &g_clients[0];
    G_QueueEntityEvent(player, 5, 6);
    EXPECT_EQ(g_clients[0].ps.events[0], 5);
    EXPECT_EQ(player->state.eventSequence, 0) << "a player's events go into its player state";
    // This path keeps only the low byte of both values: 0x1FF becomes 0xFF and 0x2AB becomes 0xAB.
    // They land in place 1, since the event before took place 0.
    G_AddClientEventByte(player, 0x1FF, 0x2AB);
    EXPECT_EQ(g_clients[0].ps.events[1], 0xFF);
    EXPECT_EQ(g_clients[0].ps.eventParms[1], 0xAB);
    G_AddClientEventByte(player, 0, 1);
    EXPECT_EQ(g_clients[0].ps.eventSequence, 2) << "event 0 is ignored";
}

TEST_F(GameEntities, FindByClassnameAndPlacement)
{
    gentity *a = G_Spawn();
    gentity *b = G_Spawn();
    const ScrStringId spot = Scr_InternText("mp_dm_spawn");
    // The other entity keeps "noclass" and sits in a lower slot, so the search has to pass it to
    // find this one.
    Scr_SetString(&b->classname, spot);
    EXPECT_EQ(G_FindEntityByClassname(spot), b);
    EXPECT_EQ(G_FindEntityByClassname(0), nullptr);
    const float point[3] = {1, 2, 3}, angles[3] = {0, 90, 0};
    // Placement writes both the current values and the trajectory bases; the checks below read
    // some of each.
    G_SetEntityOrigin(a, point);
    G_SetEntityAngles(a, angles);
    EXPECT_EQ(a->state.lerp.pos.trType, 0);
    EXPECT_FLOAT_EQ(a->currentOrigin[2], 3);
    EXPECT_FLOAT_EQ(a->state.lerp.apos.trBase[1], 90);
    EXPECT_FLOAT_EQ(a->currentAngles[1], 90);
    // Gives back the reference the test took when it interned the name.
    Scr_ReleaseString(spot);
}
} // namespace

namespace
{
using GameEntitiesOnALevel = GameLevelTest;

// The server reads the entity array up to the count handed out: each new slot
// raises the count it knows, so snapshots and world queries see it.
TEST_F(GameEntitiesOnALevel, TheServerKnowsEveryNewSlot)
{
    gentity *first = G_Spawn();
    EXPECT_EQ(sv.numEntities, level.num_entities);
    EXPECT_GT(level.num_entities, G_EntityNumber(first));
    G_ReleaseEntity(first);
    // With the full delay passed, the next spawn takes the freed slot, so neither the level's
    // count nor the server's has to grow.
    level.time += ENTITY_REUSE_DELAY_MSEC;
    const int count = level.num_entities;
    EXPECT_EQ(G_Spawn(), first) << "a reused slot";
    EXPECT_EQ(level.num_entities, count);
    gentity *fresh = G_Spawn();
    // Slots are numbered from 0, so the old count is the number of the next unused slot.
    EXPECT_EQ(G_EntityNumber(fresh), count);
    EXPECT_EQ(sv.numEntities, count + 1);
}

// An event entity is in the world from its spawn and is freed by the frame
// once more than 300 ms have passed since its event, not before.
TEST_F(GameEntitiesOnALevel, AnEventEntityLivesThreeHundredMilliseconds)
{
    const float origin[3] = {0, 0, 32};
    gentity *event = G_SpawnEventEntity(origin, 5);
    // Number and reuse count are kept because the entity will be freed: a count exactly one higher
    // at the end means one release.
    const int number = G_EntityNumber(event);
    const int reuse = event->reuseCount;
    EXPECT_TRUE(event->linked);
    const int born = level.time;
    // Six frames of 50 ms, with the check after each, so the entity must still be there at exactly
    // 300 ms. The frame after the loop brings its age to 350 ms, and that one frees it.
    while (level.time - born < 300)
    {
        GameHarness_Frame(&harness, 50);
        ASSERT_TRUE(g_entities[number].inUse) << level.time - born;
    }
    GameHarness_Frame(&harness, 50);
    EXPECT_FALSE(g_entities[number].inUse);
    EXPECT_FALSE(g_entities[number].linked);
    EXPECT_EQ(g_entities[number].reuseCount, reuse + 1);
}
} // namespace
