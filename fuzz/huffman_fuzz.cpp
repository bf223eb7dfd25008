// Huffman decode of arbitrary packet bodies into buffers of several sizes, and
// a re-encode of what came out.

#include "tests/support/engine_env.h"
#include "universal/huffman.h"

#include <vector>

static int FuzzOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int outSizes[3] = {1, 1400, 16384};
    const int outSize = outSizes[data[0] % 3];
    std::vector<uint8_t> in(data + 1, data + size);
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    const int decoded = Huff_DecodeBlock(in.data(), static_cast<int>(in.size()), out.data(), outSize);
    if (decoded > 0)
    {
        std::vector<uint8_t> again(static_cast<size_t>(decoded) * 2 + 8);
        const int encoded = Huff_EncodeBlock(out.data(), decoded, again.data(), static_cast<int>(again.size()));
        if (encoded < 0)
            __builtin_trap();  // 11-bit codes always fit twice the input
        std::vector<uint8_t> back(static_cast<size_t>(decoded) + 16);
        const int redecoded = Huff_DecodeBlock(again.data(), encoded, back.data(), static_cast<int>(back.size()));
        if (redecoded < decoded)
            __builtin_trap();
        for (int i = 0; i < decoded; i++)
            if (back[i] != out[i])
                __builtin_trap();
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
