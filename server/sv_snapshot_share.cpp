// Entity deltas shared across the clients of one message pass. In one pass
// the new state of an entity is one record in the snapshot state ring for
// every live client, and the clients' delta bases come from a few past
// steps, so the body of an entity delta (everything after its number) is
// coded once per distinct (new state, base state) pair of ring positions and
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
// MSG_PutEntityDelta by the tests and the benchmark). The entity list writer
// lives here, beside the splice it calls for every entity.
#include "server/sv_local.h"

#include "universal/dvar.h"

#include <cstring>

constexpr int SHARED_BODY_COUNT = 16384;           // distinct deltas one pass codes once
constexpr int SHARED_BASES_PER_ENTITY = 6;         // distinct (new, old) keys kept per entity number
constexpr int SHARED_ARENA_BYTES = 4 * 1024 * 1024;
constexpr int SHARED_SCRATCH_BYTES = 2048;         // one entity delta is a few hundred bytes at most
constexpr int SHARED_ROOM_MARGIN = 16;             // bytes kept free beyond a splice (the writers' own margins)
constexpr int SHARED_PASS_MASK = 0x3FFFFFFF;       // pass numbers run 0..this, then start over

struct BodyVariant
{
    int offset;         // arena offset of the appended bytes; -1 until made
    uint16_t length;
    uint8_t orMask;
    int16_t exitByte;   // scratch byte index of the exit position
    uint8_t exitOffset; // 1..8
};

struct SharedBody
{
    int bits;           // stream bits of the delta with its number; 0 = nothing written, -1 = not shareable
    int tapeOffset;     // arena offset of the body's operations (the number's bit taken out)
    int tapeCount;
    BodyVariant variants[8];
};

// The bodies of one entity number in the pass, by their keys.
struct EntityBodies
{
    int pass;           // the pass the entries belong to
    int count;
    struct
    {
        int32_t newKey;
        int32_t oldKey;     // with the force flag in its sign: ~key when forced
        int32_t body;
        int32_t bits;       // the body's bits, kept here so a delta writing nothing reads no body
    } entries[SHARED_BASES_PER_ENTITY];
};

static SharedBody s_bodies[SHARED_BODY_COUNT];
static int s_bodyCount;
static EntityBodies s_entityBodies[MAX_GENTITIES];
static uint8_t s_arena[SHARED_ARENA_BYTES + 8];
static int s_arenaUsed;
static int s_passTime;
static bool s_enabled = true;
static bool s_passShared;
static int s_pass = -1;
static int s_passCounter;

void SV_SetSharedEntityBodies(bool enabled)
{
    s_enabled = enabled;
}

void SV_SetSharedPassCounter(int counter)
{
    s_passCounter = counter & SHARED_PASS_MASK;
}

// When the counter wraps, a record last stamped one whole turn ago would pass
// for one of the coming pass: every record stamped with a pass number, here
// and in the snapshot builder, is cleared first.
static void SV_ForgetPassStamps()
{
    for (EntityBodies &bodies : s_entityBodies)
        bodies.pass = -1;
    SV_ForgetSnapshotPassStamps();
}

void SV_BeginSharedEntityBodies(int time)
{
    s_bodyCount = 0;
    s_arenaUsed = 0;
    s_passTime = time;
    s_passCounter = (s_passCounter + 1) & SHARED_PASS_MASK;
    if (s_passCounter == 0)
        SV_ForgetPassStamps();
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

bool SV_PassShares()
{
    return s_passShared;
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
static void SV_RecordBody(SharedBody *body, const EntityState *oldState, const EntityState *newState, bool force)
{
    static MsgTape tape;
    uint8_t storage[SHARED_SCRATCH_BYTES];
    MsgBuffer scratch;
    MSG_InitBuffer(&scratch, storage, SHARED_SCRATCH_BYTES);
    scratch.lastEntityRef = newState->number - 1;
    MSG_BeginTape(&scratch, &tape);
    body->bits = MSG_PutEntityDelta(&scratch, s_passTime, oldState, newState, force);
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

// The pass's body for the keys, coded at its first use; nullptr when the
// pass keeps no more. *bits is the body's bits.
static SharedBody *SV_FindBody(int oldKey, int newKey, const EntityState *oldState, const EntityState *newState,
                               bool force, int number, int *bits)
{
    EntityBodies *bodies = &s_entityBodies[number];
    if (bodies->pass != s_pass)
    {
        bodies->pass = s_pass;
        bodies->count = 0;
    }
    const int32_t key = force ? ~oldKey : oldKey;
    for (int i = 0; i < bodies->count; i++)
    {
        if (bodies->entries[i].newKey == newKey && bodies->entries[i].oldKey == key)
        {
            *bits = bodies->entries[i].bits;
            return *bits > 0 ? &s_bodies[bodies->entries[i].body] : nullptr;
        }
    }
    if (bodies->count == SHARED_BASES_PER_ENTITY || s_bodyCount == SHARED_BODY_COUNT)
    {
        *bits = -1;
        return nullptr;
    }
    const int index = s_bodyCount++;
    SharedBody *body = &s_bodies[index];
    for (BodyVariant &v : body->variants)
        v.offset = -1;
    SV_RecordBody(body, oldState, newState, force);
    auto &entry = bodies->entries[bodies->count++];
    entry.newKey = newKey;
    entry.oldKey = key;
    entry.body = index;
    entry.bits = body->bits;
    *bits = body->bits;
    return *bits > 0 ? body : nullptr;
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
        v->exitByte = static_cast<int16_t>(scratch.bitPos >> 3);
        v->exitOffset = static_cast<uint8_t>(scratch.bitPos & 7);
    }
    else
    {
        v->exitByte = static_cast<int16_t>((scratch.bitPos >> 3) - 1);
        v->exitOffset = 8;
    }
    return v;
}

// SV_PutEntityDeltaShared for an entity whose number the caller knows: a
// delta found among the pass's bodies reads neither state.
static inline int SV_SpliceEntityDelta(MsgBuffer *msg, int time, const EntityState *oldState,
                                       const EntityState *newState, bool force, int oldKey, int newKey, int number)
{
    SharedBody *body = nullptr;
    int bits = -1;
    if (s_passShared && oldKey >= 0 && newKey >= 0 && time == s_passTime && number >= 0 && number < MAX_GENTITIES)
        body = SV_FindBody(oldKey, newKey, oldState, newState, force, number, &bits);
    if (bits == 0)
        return 0;
    if (!body || msg->length + bits / 8 + SHARED_ROOM_MARGIN > msg->maxsize)
        return MSG_PutEntityDelta(msg, time, oldState, newState, force);

    // The entry state follows from the number's width, known before writing it.
    const int step = number - msg->lastEntityRef;
    const int numberBits = step == 1 ? 1 : (step >= 0 && step < 16 ? 6 : 2 + GENTITYNUM_BITS);
    const int entry = ((msg->bitPos & 7) + numberBits) & 7;
    const BodyVariant *v = SV_BodyVariant(body, entry);
    if (!v)
        return MSG_PutEntityDelta(msg, time, oldState, newState, force);

    const int startLength = msg->length;
    const int startFree = (msg->bitPos & 7) ? 8 - (msg->bitPos & 7) : 0;
    // MSG_PutEntityNumber's bits as one group: the same stream.
    // No tape is attached to a client's message, and the room test above
    // left far more than 4 bytes.
    if (numberBits == 1)
        MSG_PutBitsUnchecked(msg, 1, 1);
    else if (numberBits == 6)
        MSG_PutBitsUnchecked(msg, static_cast<uint32_t>(step) << 2, 6);
    else
        MSG_PutBitsUnchecked(msg, 2 | (static_cast<uint32_t>(number) << 2), 2 + GENTITYNUM_BITS);
    msg->lastEntityRef = number;
    const int openByte = entry ? (msg->bitPos >> 3) : -1;
    const int baseLength = msg->length;
    if (openByte >= 0)
        msg->data[openByte] |= v->orMask;
    // Whole words: the room test above keeps SHARED_ROOM_MARGIN bytes free
    // behind the body, and the arena keeps a word of slack at its end.
    uint8_t *out = msg->data + msg->length;
    const uint8_t *in = s_arena + v->offset;
    for (int i = 0; i < v->length; i += 8)
        memcpy(out + i, in + i, 8);
    msg->length += v->length;
    const int exitReal = v->exitByte == 0 ? openByte : baseLength + v->exitByte - 1;
    msg->bitPos = exitReal * 8 + v->exitOffset;
    const int endFree = (msg->bitPos & 7) ? 8 - (msg->bitPos & 7) : 0;
    return (msg->length * 8 - endFree) - (startLength * 8 - startFree);
}

int SV_PutEntityDeltaShared(MsgBuffer *msg, int time, const EntityState *oldState, const EntityState *newState,
                            bool force, int oldKey, int newKey)
{
    static const EntityState zeroState = {};
    if (!oldState)
        oldState = &zeroState;
    if (!newState)
        return MSG_PutEntityDelta(msg, time, oldState, newState, force);
    return SV_SpliceEntityDelta(msg, time, oldState, newState, force, oldKey, newKey, newState->number);
}

void SV_WriteEntityList(const ClientFrame *from, const ClientFrame *to, MsgBuffer *msg)
{
    const int fromCount = from ? from->numEntities : 0;
    int oldIndex = 0;
    int newIndex = 0;
    // Ring positions of the next old and new entries.
    int oldPos = from ? static_cast<int>(from->firstEntity % NUM_SNAPSHOT_ENTITIES) : 0;
    int newPos = static_cast<int>(to->firstEntity % NUM_SNAPSHOT_ENTITIES);
    msg->lastEntityRef = -1;
    while (oldIndex < fromCount || newIndex < to->numEntities)
    {
        const SnapshotRef *newRef = newIndex < to->numEntities ? &svs.snapshotEntities[newPos] : nullptr;
        const SnapshotRef *oldRef = oldIndex < fromCount ? &svs.snapshotEntities[oldPos] : nullptr;
        const int newNum = newRef ? newRef->number : 9999;
        const int oldNum = oldRef ? oldRef->number : 9999;
        if (newNum == oldNum)
        {
            SV_SpliceEntityDelta(msg, svs.time, &svs.snapshotStates[oldRef->state],
                                 &svs.snapshotStates[newRef->state], false, oldRef->state, newRef->state, newNum);
            oldIndex++;
            newIndex++;
            oldPos = oldPos + 1 == NUM_SNAPSHOT_ENTITIES ? 0 : oldPos + 1;
            newPos = newPos + 1 == NUM_SNAPSHOT_ENTITIES ? 0 : newPos + 1;
        }
        else if (newNum < oldNum)
        {
            SV_SpliceEntityDelta(msg, svs.time, &sv.svEntities[newNum].baseline.s,
                                 &svs.snapshotStates[newRef->state], true, SV_SHARED_BASE_BASELINE, newRef->state,
                                 newNum);
            newIndex++;
            newPos = newPos + 1 == NUM_SNAPSHOT_ENTITIES ? 0 : newPos + 1;
        }
        else
        {
            MSG_PutEntityDelta(msg, svs.time, &svs.snapshotStates[oldRef->state], nullptr, true);
            oldIndex++;
            oldPos = oldPos + 1 == NUM_SNAPSHOT_ENTITIES ? 0 : oldPos + 1;
        }
    }
    MSG_PutEntityNumber(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
}

