// Message layer costs: bit packing per width, Huffman throughput on packet-sized
// bodies, entity and player-state delta coding per record, and one server
// frame's snapshot writing for 64 clients x 256 entities (20 frames a second
// leave 50 ms per frame; the goal for this part is 5 ms).

#include "universal/huffman.h"
#include "universal/msg.h"
#include "universal/net_fields.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

uint32_t NextRandom(uint32_t &seed)
{
    // Advances the caller's seed, wrapping modulo 2^32. The low bits of such a generator repeat
    // after very short periods, so the lowest 8 are dropped and results stay below 2^24.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

void BM_PutBits(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    std::vector<uint8_t> storage(65536);
    for (auto _ : state)
    {
        MsgBuffer msg;
        // Starting a fresh message each round keeps the writes at the front of the storage. The
        // largest case, 1000 values of 32 bits, needs 4000 bytes of the 65536.
        MSG_InitBuffer(&msg, storage.data(), static_cast<int>(storage.size()));
        for (int i = 0; i < 1000; i++)
            MSG_PutBits(&msg, i * 2654435761u, width);
        benchmark::DoNotOptimize(msg.length);
    }
    // Items are single fields, so the reported rate is per MSG_PutBits call and not per round of
    // 1000.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PutBits)->Arg(1)->Arg(4)->Arg(8)->Arg(10)->Arg(16)->Arg(32);

void BM_GetBits(benchmark::State &state)
{
    // The fields are written once, ahead of the loop, with the same width and count that the reads
    // use. The timed part is then decoding alone.
    const int width = static_cast<int>(state.range(0));
    std::vector<uint8_t> storage(65536);
    MsgBuffer msg;
    MSG_InitBuffer(&msg, storage.data(), static_cast<int>(storage.size()));
    for (int i = 0; i < 1000; i++)
        MSG_PutBits(&msg, i * 2654435761u, width);
    int sum = 0;
    for (auto _ : state)
    {
        // Both the byte and the bit position go back to the start, so each round reads the same
        // 1000 fields again.
        msg.readPos = 0;
        msg.bitPos = 0;
        for (int i = 0; i < 1000; i++)
            sum += MSG_GetBits(&msg, width);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GetBits)->Arg(1)->Arg(4)->Arg(8)->Arg(10)->Arg(16)->Arg(32);

// Bodies shaped like snapshots: mostly small values and zeros.
std::vector<uint8_t> PacketBody(int length)
{
    // The seed is fixed, so a given length always yields the same bytes and the encode and decode
    // benchmarks work on the same body.
    std::vector<uint8_t> body(static_cast<size_t>(length));
    uint32_t seed = 17;
    for (uint8_t &b : body)
    {
        const uint32_t r = NextRandom(seed);
        // About a quarter of the bytes become 0 and the others fall in 1 to 63. For r = 70, r & 3
        // is 2 and the byte is 70 % 64 = 6; for r = 72 the byte is 0.
        b = (r & 3) == 0 ? 0 : static_cast<uint8_t>(r % 64);
    }
    return body;
}

void BM_HuffmanEncode(benchmark::State &state)
{
    const int length = static_cast<int>(state.range(0));
    const std::vector<uint8_t> body = PacketBody(length);
    // Room for twice the input plus 16 bytes, 416 for a body of 200, since a Huffman code can be
    // longer than the byte it stands for.
    std::vector<uint8_t> out(static_cast<size_t>(length) * 2 + 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(Huff_EncodeBlock(body.data(), length, out.data(), static_cast<int>(out.size())));
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_HuffmanEncode)->Arg(200)->Arg(600)->Arg(1000)->Arg(1400);

void BM_HuffmanDecode(benchmark::State &state)
{
    const int length = static_cast<int>(state.range(0));
    const std::vector<uint8_t> body = PacketBody(length);
    std::vector<uint8_t> encoded(static_cast<size_t>(length) * 2 + 16);
    // Encoding happens once, outside the timed loop. The decoder is given the encoded size, not
    // the size of the whole buffer.
    const int encodedSize = Huff_EncodeBlock(body.data(), length, encoded.data(), static_cast<int>(encoded.size()));
    std::vector<uint8_t> out(static_cast<size_t>(length) + 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(Huff_DecodeBlock(encoded.data(), encodedSize, out.data(), static_cast<int>(out.size())));
    // Counts the bytes before coding, as the encode benchmark does, so the two throughput figures
    // can be compared directly.
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_HuffmanDecode)->Arg(200)->Arg(600)->Arg(1000)->Arg(1400);

// A moving player entity: position, angles, animation and one event changed.
void MakeEntityPair(int number, EntityState *oldState, EntityState *newState)
{
    // Clearing the whole record first makes every field not named below equal in both states, so
    // only the intended changes show up in a delta.
    memset(oldState, 0, sizeof(*oldState));
    oldState->number = number;
    oldState->eType = ET_PLAYER;
    oldState->lerp.pos.trBase[0] = 100.0f + number;
    oldState->lerp.pos.trBase[1] = -50.0f;
    oldState->lerp.pos.trBase[2] = 20.0f;
    oldState->lerp.apos.trBase[1] = 45.0f;
    oldState->legsAnim = 12;
    *newState = *oldState;
    // Six fields differ from the old state from here on. For entity 5, x goes from 105 to 112.
    newState->lerp.pos.trBase[0] += 7.0f;
    newState->lerp.pos.trBase[1] += 3.0f;
    newState->lerp.apos.trBase[1] = 47.5f;
    newState->legsAnim = 13;
    newState->eventSequence = 1;
    newState->events[0] = 20;
}

void BM_EntityDeltaWrite(benchmark::State &state)
{
    EntityState oldState, newState;
    MakeEntityPair(5, &oldState, &newState);
    uint8_t storage[4096];
    for (auto _ : state)
    {
        MsgBuffer msg;
        MSG_InitBuffer(&msg, storage, sizeof(storage));
        // Set after MSG_InitBuffer and just below entity 5. BM_EntityDeltaRead uses the same value
        // for writing and for each read.
        msg.lastEntityRef = 4;
        benchmark::DoNotOptimize(MSG_PutEntityDelta(&msg, 1000, &oldState, &newState, false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityDeltaWrite);

void BM_EntityDeltaRead(benchmark::State &state)
{
    EntityState oldState, newState, got;
    MakeEntityPair(5, &oldState, &newState);
    uint8_t storage[4096];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, storage, sizeof(storage));
    msg.lastEntityRef = 4;
    MSG_PutEntityDelta(&msg, 1000, &oldState, &newState, false);
    for (auto _ : state)
    {
        // Reading moves the positions and may move the entity reference, so all three are restored
        // each round. The reference has to match the one used when the message was written.
        msg.readPos = 0;
        msg.bitPos = 0;
        msg.lastEntityRef = 4;
        // The entity number comes first in the stream and must be taken out before the state
        // delta, which receives it as an argument.
        const int number = MSG_GetEntityNumber(&msg, GENTITYNUM_BITS);
        benchmark::DoNotOptimize(MSG_GetEntityStateDelta(&msg, 1000, &oldState, &got, number));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityDeltaRead);

struct PlayerPair
{
    PlayerState oldState;
    PlayerState newState;
};

// Allocates the pair on the heap and hands it to the caller, who must delete it.
PlayerPair *MakePlayerPair()
{
    PlayerPair *pair = new PlayerPair;
    memset(&pair->oldState, 0, sizeof(pair->oldState));
    // Zero would be a valid entity number, so the cleared state is given the explicit "no entity"
    // value.
    pair->oldState.viewlocked_entNum = ENTITYNUM_NONE;
    for (int i = 0; i < 6; i++)
        pair->oldState.hud.current[i].type = 1;
    // The copy comes after the base values are complete, so the two states differ only in the six
    // fields set below. The changed HUD value belongs to element 2, one of the six given a type
    // above.
    pair->newState = pair->oldState;
    pair->newState.commandTime = 1000;
    pair->newState.origin[0] = 15.5f;
    pair->newState.velocity[0] = 190.0f;
    pair->newState.weaponTime = 40;
    pair->newState.ammoclip[3] = 29;
    pair->newState.hud.current[2].value = 4.0f;
    return pair;
}

void BM_PlayerStateDeltaWrite(benchmark::State &state)
{
    PlayerPair *pair = MakePlayerPair();
    PlayerStateSnapInfo snap = {};
    std::vector<uint8_t> storage(16384);
    for (auto _ : state)
    {
        MsgBuffer msg;
        MSG_InitBuffer(&msg, storage.data(), static_cast<int>(storage.size()));
        MSG_PutPlayerStateDelta(&msg, &snap, 1000, &pair->oldState, &pair->newState);
        benchmark::DoNotOptimize(msg.length);
    }
    state.SetItemsProcessed(state.iterations());
    delete pair;
}
BENCHMARK(BM_PlayerStateDeltaWrite);

void BM_PlayerStateDeltaRead(benchmark::State &state)
{
    // The delta is written once and then decoded over and over against the same oldState, the base
    // it was written from; another base would not give newState back.
    PlayerPair *pair = MakePlayerPair();
    PlayerState *got = new PlayerState;
    PlayerStateSnapInfo snap = {};
    std::vector<uint8_t> storage(16384);
    MsgBuffer msg;
    MSG_InitBuffer(&msg, storage.data(), static_cast<int>(storage.size()));
    MSG_PutPlayerStateDelta(&msg, &snap, 1000, &pair->oldState, &pair->newState);
    for (auto _ : state)
    {
        // The message is rewound instead of rebuilt, so the write cost stays out of the read
        // figure.
        msg.readPos = 0;
        msg.bitPos = 0;
        MSG_GetPlayerStateDelta(&msg, 1000, &pair->oldState, got, true);
        benchmark::DoNotOptimize(got->commandTime);
    }
    state.SetItemsProcessed(state.iterations());
    delete got;
    delete pair;
}
BENCHMARK(BM_PlayerStateDeltaRead);

// One server frame: every client gets its player state and a delta of 256
// entities (a quarter of them moving) against its last acknowledged snapshot,
// and the body is Huffman-coded.
void BM_ServerFrame64x256(benchmark::State &state)
{
    constexpr int clients = 64;
    constexpr int entities = 256;
    // One set of entity pairs serves all 64 clients, but each client's message is still written
    // and packed in full, so no work is shared between them.
    std::vector<EntityState> olds(entities), news(entities);
    for (int i = 0; i < entities; i++)
    {
        // Numbers rise in steps of 3, from 0 to 765, so the entities are not packed one after
        // another.
        MakeEntityPair(i * 3, &olds[i], &news[i]);
        // Only indices divisible by 4 keep their changes: 64 entities move, and the other 192 are
        // compared and found equal.
        if (i % 4 != 0)
            news[i] = olds[i];
    }
    PlayerPair *pair = MakePlayerPair();
    PlayerStateSnapInfo snap = {};
    std::vector<uint8_t> body(131072);
    std::vector<uint8_t> packed(262144);
    for (auto _ : state)
    {
        for (int c = 0; c < clients; c++)
        {
            MsgBuffer msg;
            MSG_InitBuffer(&msg, body.data(), static_cast<int>(body.size()));
            MSG_PutPlayerStateDelta(&msg, &snap, 1000, &pair->oldState, &pair->newState);
            // Each message starts its entity numbering afresh, below entity 0, the first one
            // written.
            msg.lastEntityRef = -1;
            for (int i = 0; i < entities; i++)
                MSG_PutEntityDelta(&msg, 1000, &olds[i], &news[i], false);
            // The "no entity" number closes the entity list in place of another entity.
            MSG_PutBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
            // Only the msg.length bytes written for this client are packed. Both buffers are
            // reused by the next client, so nothing is allocated per message here.
            benchmark::DoNotOptimize(Huff_EncodeBlock(body.data(), msg.length, packed.data(), static_cast<int>(packed.size())));
        }
    }
    state.SetLabel("one frame of 64 clients x 256 entities");
    delete pair;
}
// Shown in milliseconds, so the time of one round can be read directly against the 5 ms goal and
// the 50 ms frame.
BENCHMARK(BM_ServerFrame64x256)->Unit(benchmark::kMillisecond);

} // namespace
