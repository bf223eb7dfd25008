// Entity deltas shared across the clients of one message pass. In one pass
// the new state of an entity is the same record for every client, and the
// clients' delta bases come from a few past steps, so the body of an entity
// delta (everything after its number) is coded once per distinct base and
// spliced into each client's message. Only the entity number, which steps
// from the previous number in that client's list, is coded per client.
//
// Splicing under the stream rule (msg.h): whole bytes land at `length` while
// bits fill an earlier bit byte, so a body is no plain bit string. It is
// coded once with the message layer's operation tape attached, and the tape
// is replayed once per entry state e met (bits used in the open bit byte
// after the number, 0 = at a byte boundary) into scratch storage behind P
// prefix bits:
//
//   scratch byte 0     the open byte: P prefix bits (P = e, or 8 for e = 0),
//                      then body bits                     -> OR mask
//   scratch bytes 1..  the appended bytes, in order       -> appended at length
//   scratch bitPos     the exit position, mapped back: byte 0 is the real open
//                      byte, byte i >= 1 the real length before the splice + i - 1
//
// The result is byte for byte what coding in place gives (checked against
// MSG_PutEntityDelta by the tests and the benchmark).
#include "server/sv_local.h"

#include "universal/dvar.h"

#include <cassert>
#include <cstring>

constexpr int SHARED_BODY_SLOTS = 8192;            // distinct (entity, base) pairs of one pass; a power of two
constexpr int SHARED_ARENA_BYTES = 4 * 1024 * 1024;
constexpr int SHARED_SCRATCH_BYTES = 2048;         // one entity delta is a few hundred bytes at most
constexpr int SHARED_ROOM_MARGIN = 16;             // bytes kept free beyond a splice (the writers' own margins)

struct BodyVariant
{
    int offset;         // arena offset of the appended bytes; -1 until made
    uint16_t length;
    uint8_t orMask;
    int8_t exitByte;    // scratch byte index of the exit position
    uint8_t exitOffset; // 1..8
};

struct SharedBody
{
    uint32_t generation;
    int number;
    int baseKey;
    int force;
    int bits;           // stream bits of the delta with its number; 0 = nothing written, -1 = not shareable
    int tapeOffset;     // arena offset of the body's operations (the number's bit taken out)
    int tapeCount;
    EntityState oldState;
    EntityState newState;
    BodyVariant variants[8];
};

static SharedBody s_bodies[SHARED_BODY_SLOTS];
static uint8_t s_arena[SHARED_ARENA_BYTES];
static int s_arenaUsed;
static uint32_t s_generation = 1;
static int s_passTime;
static bool s_enabled = true;
static bool s_passShared;
static int s_pass = -1;
static int s_passCounter;

void SV_SetSharedEntityBodies(bool enabled)
{
    s_enabled = enabled;
}

void SV_BeginSharedEntityBodies(int time)
{
    s_generation++;
    if (s_generation == 0)
    {
        memset(s_bodies, 0, sizeof(s_bodies));
        s_generation = 1;
    }
    s_arenaUsed = 0;
    s_passTime = time;
    s_passCounter = (s_passCounter + 1) & 0x3FFFFFFF;
    s_pass = s_passCounter;
    // The coder's trace prints come only from direct coding.
    const Dvar *shownet = Dvar_LookupByName("cl_shownet");
    s_passShared = s_enabled && !(shownet && shownet->current.integer != 0);
}

void SV_EndSharedEntityBodies()
{
    s_pass = -1;
    s_passShared = false;
}

int SV_SharedPass()
{
    return s_pass;
}

static uint32_t SV_BodyHash(int number, int baseKey, int force)
{
    uint32_t h = static_cast<uint32_t>(number) * 0x9E3779B1u;
    h ^= static_cast<uint32_t>(baseKey) * 0x85EBCA77u + static_cast<uint32_t>(force);
    h ^= h >> 15;
    return h;
}

static void *SV_ArenaTake(int bytes)
{
    const int aligned = (bytes + 7) & ~7;
    if (s_arenaUsed + aligned > SHARED_ARENA_BYTES)
        return nullptr;
    void *p = s_arena + s_arenaUsed;
    s_arenaUsed += aligned;
    return p;
}

// Codes the delta once behind a one-bit number, recording its operations.
static void SV_RecordBody(SharedBody *body)
{
    static MsgTape tape;
    uint8_t storage[SHARED_SCRATCH_BYTES];
    MsgBuffer scratch;
    MSG_InitBuffer(&scratch, storage, SHARED_SCRATCH_BYTES);
    scratch.lastEntityRef = body->number - 1;
    MSG_BeginTape(&scratch, &tape);
    body->bits = MSG_PutEntityDelta(&scratch, s_passTime, &body->oldState, &body->newState, body->force != 0);
    MSG_EndTape();
    if (body->bits == 0)
        return;
    if (scratch.overflowed || tape.overflowed || tape.count < 1 || tape.ops[0].bits < 1)
    {
        body->bits = -1;
        return;
    }
    // The number's one bit leads the first bit group.
    MsgTapeOp *ops = static_cast<MsgTapeOp *>(SV_ArenaTake(tape.count * static_cast<int>(sizeof(MsgTapeOp))));
    if (!ops)
    {
        body->bits = -1;
        return;
    }
    int count = 0;
    for (int i = 0; i < tape.count; i++)
    {
        MsgTapeOp op = tape.ops[i];
        if (i == 0)
        {
            op.value = static_cast<int32_t>(static_cast<uint32_t>(op.value) >> 1);
            op.bits = static_cast<int8_t>(op.bits - 1);
            if (op.bits == 0)
                continue;
        }
        ops[count++] = op;
    }
    body->tapeOffset = static_cast<int>(reinterpret_cast<uint8_t *>(ops) - s_arena);
    body->tapeCount = count;
}

static SharedBody *SV_FindBody(int baseKey, const EntityState *oldState, const EntityState *newState, bool force)
{
    const int number = newState->number;
    uint32_t slot = SV_BodyHash(number, baseKey, force) & (SHARED_BODY_SLOTS - 1);
    for (int probe = 0; probe < 16; probe++, slot = (slot + 1) & (SHARED_BODY_SLOTS - 1))
    {
        SharedBody *body = &s_bodies[slot];
        if (body->generation != s_generation)
        {
            body->generation = s_generation;
            body->number = number;
            body->baseKey = baseKey;
            body->force = force;
            body->oldState = *oldState;
            body->newState = *newState;
            for (BodyVariant &v : body->variants)
                v.offset = -1;
            SV_RecordBody(body);
            return body;
        }
        if (body->number == number && body->baseKey == baseKey && body->force == force)
        {
            assert(memcmp(&body->newState, newState, sizeof(*newState)) == 0);
            assert(memcmp(&body->oldState, oldState, sizeof(*oldState)) == 0);
            return body;
        }
    }
    return nullptr;
}

static const BodyVariant *SV_BodyVariant(SharedBody *body, int entry)
{
    BodyVariant *v = &body->variants[entry];
    if (v->offset >= 0)
        return v;
    uint8_t storage[SHARED_SCRATCH_BYTES];
    MsgBuffer scratch;
    MSG_InitBuffer(&scratch, storage, SHARED_SCRATCH_BYTES);
    const int prefixBits = entry == 0 ? 8 : entry;
    MSG_PutBits(&scratch, 0, prefixBits);
    MSG_ReplayTape(&scratch, reinterpret_cast<const MsgTapeOp *>(s_arena + body->tapeOffset), body->tapeCount);
    const int appended = scratch.length - 1;
    if (scratch.overflowed || appended < 0)
        return nullptr;
    uint8_t *bytes = static_cast<uint8_t *>(SV_ArenaTake(appended));
    if (!bytes && appended > 0)
        return nullptr;
    if (appended > 0)
        memcpy(bytes, storage + 1, appended);
    v->offset = bytes ? static_cast<int>(bytes - s_arena) : 0;
    v->length = static_cast<uint16_t>(appended);
    v->orMask = prefixBits == 8 ? 0 : static_cast<uint8_t>(storage[0] & ~((1u << prefixBits) - 1));
    if (scratch.bitPos & 7)
    {
        v->exitByte = static_cast<int8_t>(scratch.bitPos >> 3);
        v->exitOffset = static_cast<uint8_t>(scratch.bitPos & 7);
    }
    else
    {
        v->exitByte = static_cast<int8_t>((scratch.bitPos >> 3) - 1);
        v->exitOffset = 8;
    }
    return v;
}

int SV_PutEntityDeltaShared(MsgBuffer *msg, int time, const EntityState *oldState, const EntityState *newState,
                            bool force, int baseKey)
{
    static const EntityState zeroState = {};
    if (!oldState)
        oldState = &zeroState;
    SharedBody *body = nullptr;
    if (s_passShared && baseKey >= 0 && newState && time == s_passTime && newState->number >= 0 &&
        newState->number < MAX_GENTITIES)
        body = SV_FindBody(baseKey, oldState, newState, force);
    if (!body || body->bits < 0 || msg->length + body->bits / 8 + SHARED_ROOM_MARGIN > msg->maxsize)
        return MSG_PutEntityDelta(msg, time, oldState, newState, force);
    if (body->bits == 0)
        return 0;

    // The entry state follows from the number's width, known before writing it.
    const int step = newState->number - msg->lastEntityRef;
    const int numberBits = step == 1 ? 1 : (step >= 0 && step < 16 ? 6 : 2 + GENTITYNUM_BITS);
    const int entry = ((msg->bitPos & 7) + numberBits) & 7;
    const BodyVariant *v = SV_BodyVariant(body, entry);
    if (!v)
        return MSG_PutEntityDelta(msg, time, oldState, newState, force);

    const int startLength = msg->length;
    const int startFree = (msg->bitPos & 7) ? 8 - (msg->bitPos & 7) : 0;
    MSG_PutEntityNumber(msg, newState->number, GENTITYNUM_BITS);
    const int openByte = entry ? (msg->bitPos >> 3) : -1;
    const int baseLength = msg->length;
    if (openByte >= 0)
        msg->data[openByte] |= v->orMask;
    memcpy(msg->data + msg->length, s_arena + v->offset, v->length);
    msg->length += v->length;
    const int exitReal = v->exitByte == 0 ? openByte : baseLength + v->exitByte - 1;
    msg->bitPos = exitReal * 8 + v->exitOffset;
    const int endFree = (msg->bitPos & 7) ? 8 - (msg->bitPos & 7) : 0;
    return (msg->length * 8 - endFree) - (startLength * 8 - startFree);
}
