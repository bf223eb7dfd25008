// Entity, archived-entity, client and player-state delta reads of a snapshot
// body from a hostile server (or a damaged demo).

#include "tests/support/engine_env.h"
#include "universal/net_fields.h"

#include <cstring>
#include <vector>

// Turns one fuzz input into a message and feeds it to one of four delta readers, chosen by the
// first byte. The player-state mode makes a single read, while the others loop until the message
// overflows or its bytes are used up. The state arrays are static, so records decoded from one
// input are still there for the next.
static int FuzzOneInput(const uint8_t *data, size_t size)
{
    static EntityState baselines[MAX_GENTITIES];
    static EntityState entities[MAX_GENTITIES];
    static ClientState clients[MAX_NET_CLIENTS];
    static PlayerState oldState;
    static PlayerState newState;
    if (size == 0)
        return 0;
    // Only the low two bits count: 0x06 gives 2, the client loop, and 3 falls to the
    // archived-entity default.
    const int mode = data[0] & 3;
    // A one-byte input leaves an empty body, so the loops never run, but mode 0 still calls its
    // reader.
    std::vector<uint8_t> body(data + 1, data + size);
    MsgBuffer msg;
    MSG_InitBuffer(&msg, body.data(), static_cast<int>(body.size()));
    msg.length = static_cast<int>(body.size());

    switch (mode)
    {
    case 0:
        MSG_GetPlayerStateDelta(&msg, 1000, &oldState, &newState, true);
        break;
    case 1:
        msg.lastEntityRef = -1;
        while (!msg.overflowed && msg.readPos < msg.length)
        {
            const int number = MSG_GetEntityNumber(&msg, GENTITYNUM_BITS);
            // Checked again before the number is used as an index, since the read itself may have
            // overflowed.
            if (msg.overflowed)
                break;
            MSG_GetEntityStateDelta(&msg, 1000, &baselines[number], &entities[number], number);
        }
        break;
    case 2:
        msg.lastEntityRef = -1;
        while (!msg.overflowed && msg.readPos < msg.length)
        {
            // Any bit other than 1 ends the client list, even with bytes left.
            if (MSG_GetBit(&msg) != 1)
                break;
            const int number = MSG_GetEntityNumber(&msg, CLIENTNUM_BITS);
            if (msg.overflowed)
                break;
            // The same slot is passed twice, so a client number that repeats is decoded over its
            // earlier result.
            MSG_GetRecordDelta(&msg, number, 1000, &clients[number], &clients[number], CLIENT_STATE_FIELD_COUNT,
                               clientStateFields);
        }
        break;
    default:
    {
        ArchivedEntity oldArch = {}, newArch;
        msg.lastEntityRef = -1;
        while (!msg.overflowed && msg.readPos < msg.length)
            MSG_GetArchivedEntityDelta(&msg, 1000, &oldArch, &newArch);
        break;
    }
    }
    return 0;
}

// Every call runs under the test environment's error frame with its clock.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EngineEnv_StartFuzzing();
    EngineEnv_FuzzGuarded([&] { FuzzOneInput(data, size); });
    return 0;
}
