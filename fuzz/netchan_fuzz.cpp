// A client packet from the network through the server's net channel: the
// header, the fragment checks and reassembly. Each input is split into packets
// by a length byte so that fragment sequences are reached.

#include "tests/support/engine_env.h"
#include "universal/net_chan.h"

#include <cstring>
#include <vector>

static int FuzzOneInput(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> reassembly(MAX_MSGLEN);
    NetAddress peer = {};
    peer.type = NA_LOOPBACK;
    NetChannel chan;
    Netchan_Open(&chan, NS_SERVER, &peer, 0, nullptr, 0, reassembly.data(), static_cast<int>(reassembly.size()));

    size_t pos = 0;
    while (pos < size)
    {
        // First byte: packet length (scaled so that full fragments are reachable);
        // second byte: the message buffer's size class.
        size_t length = static_cast<size_t>(data[pos++]) * 6;
        if (pos >= size)
            break;
        const int sizeClass = data[pos++] & 3;
        if (length > size - pos)
            length = size - pos;
        static const int maxSizes[4] = {MAX_PACKETLEN, 1404, 4096, MAX_MSGLEN + 4};
        const int maxsize = maxSizes[sizeClass];
        if (length > static_cast<size_t>(maxsize))
            length = static_cast<size_t>(maxsize);
        // A heap block of exactly maxsize bytes, so that any write past it is seen.
        std::vector<uint8_t> packet(static_cast<size_t>(maxsize));
        memcpy(packet.data(), data + pos, length);
        pos += length;
        MsgBuffer msg;
        MSG_InitBuffer(&msg, packet.data(), maxsize);
        msg.length = static_cast<int>(length);
        if (Netchan_AcceptPacket(&chan, &msg))
        {
            // Read the body like a server would; nothing may run past it.
            while (!msg.overflowed && msg.readPos < msg.length)
                MSG_GetByte(&msg);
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
