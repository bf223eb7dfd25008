// The static Huffman code of packet bodies.
//
// Building. Every node carries a creation number; the working array is always
// ordered by (weight, creation number), so ties between equal weights fall the
// same way in every build on every machine. The code itself is part of the
// wire: changing the table, the tie rule or the joining order breaks every peer.
//
// Bit order. A code is the path from the root to the leaf, 1 for a node's
// second child and 0 for its first; codes are emitted root first, and bits fill
// each output byte least significant first.

#include "universal/huffman.h"

#include "universal/com_print.h"
#include "win32/sys_clock.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{

constexpr int HUFF_SYMBOLS = 257;             // the 256 byte values and the extra symbol 256
constexpr int HUFF_MAX_NODES = 2 * HUFF_SYMBOLS - 1;
constexpr int HUFF_INNER_SYMBOL = 257;
// Decoding looks up this many bits at once; longer codes walk the tree after it.
constexpr int HUFF_LOOKUP_BITS = 11;
// The longest code the built-in table gives; the encoder's fast path, sized
// by it, is taken only when the built code keeps to it.
constexpr int HUFF_LONGEST_CODE = 11;

struct HuffNode
{
    int child[2];  // first and second child (-1 for a leaf)
    int parent;
    int weight;
    int symbol;    // byte value, 256, or HUFF_INNER_SYMBOL
    int order;     // creation number: the tie-break of the build
};

struct HuffLookup
{
    uint16_t symbolOrNode;  // a symbol when length > 0, else the node reached
    uint8_t length;         // code length when a whole code fits the lookup bits
};

struct HuffState
{
    bool built;
    int nodeCount;
    int root;
    HuffNode nodes[HUFF_MAX_NODES];
    uint32_t codeBits[HUFF_SYMBOLS];
    uint8_t codeLength[HUFF_SYMBOLS];
    int maxCodeLength;
    HuffLookup lookup[1 << HUFF_LOOKUP_BITS];
};

HuffState huff;

// Counts of each byte value in typical packet bodies.
const int huffFrequencies[256] = {
    274054, 68777, 40460, 40266, 48059, 39006, 48630, 27692, 17712, 15439, 12386, 10758, 9420, 9979, 9346, 15256,
    13184, 14319, 7750, 7221, 6095, 5666, 12606, 7263, 7322, 5807, 11628, 6199, 7826, 6349, 7698, 9656,
    28968, 5164, 13629, 6058, 4745, 4519, 5199, 4807, 5323, 3433, 3455, 3563, 6979, 5229, 5002, 4423,
    14108, 13631, 11908, 11801, 10261, 7635, 7215, 7218, 9353, 6161, 5689, 4649, 5026, 5866, 8002, 10534,
    15381, 8874, 11798, 7199, 12814, 6103, 4982, 5972, 6779, 4929, 5333, 3503, 4345, 6098, 14117, 16440,
    6446, 3062, 4695, 3085, 4198, 4013, 3878, 3414, 5514, 4092, 3261, 4740, 4544, 3127, 3385, 7688,
    11126, 6417, 5297, 4529, 6333, 4210, 7056, 4658, 6190, 3512, 2843, 3479, 9369, 5203, 4980, 5881,
    7509, 4292, 6097, 5492, 4648, 2996, 4988, 4163, 6534, 4001, 4342, 4488, 6039, 4827, 7112, 8654,
    26712, 8688, 9677, 9368, 7209, 3399, 4473, 4677, 11087, 4094, 3404, 4176, 6733, 3702, 11420, 4867,
    5968, 3475, 3722, 3560, 4571, 2720, 3189, 3099, 4595, 4044, 4402, 3889, 4989, 3186, 3153, 5387,
    8020, 3322, 3775, 2886, 4191, 2879, 3110, 2576, 3693, 2436, 4935, 3017, 3538, 5688, 3444, 3410,
    9170, 4708, 3425, 3273, 3684, 4564, 6957, 4817, 5224, 3285, 3143, 4227, 5630, 6053, 5851, 6507,
    13692, 8270, 8260, 5583, 7568, 4082, 3984, 4574, 6440, 3533, 2992, 2708, 5190, 3889, 3799, 4582,
    6020, 3464, 4431, 3495, 2906, 2243, 3856, 3321, 8759, 3928, 2905, 3875, 4382, 3885, 5869, 6235,
    10685, 4433, 4639, 4305, 4683, 2849, 3379, 4683, 5477, 4127, 3853, 3515, 4913, 3601, 5237, 6617,
    9019, 4857, 4112, 5180, 5998, 4925, 4986, 6365, 7930, 5948, 8085, 7732, 8643, 8901, 9653, 32647,
};

int NewNode(int weight, int symbol, int first, int second)
{
    const int index = huff.nodeCount++;
    HuffNode &node = huff.nodes[index];
    node.child[0] = first;
    node.child[1] = second;
    node.parent = -1;
    node.weight = weight;
    node.symbol = symbol;
    node.order = index;
    if (first >= 0)
        huff.nodes[first].parent = index;
    if (second >= 0)
        huff.nodes[second].parent = index;
    return index;
}

bool Lighter(int a, int b)
{
    const HuffNode &na = huff.nodes[a];
    const HuffNode &nb = huff.nodes[b];
    if (na.weight != nb.weight)
        return na.weight < nb.weight;
    return na.order < nb.order;
}

void BuildCodes()
{
    huff.maxCodeLength = 0;
    for (int symbol = 0; symbol < HUFF_SYMBOLS; symbol++)
    {
        // Leaves 0..255 are nodes 1..256; the extra symbol is node 0.
        const int leaf = symbol == 256 ? 0 : symbol + 1;
        int path[HUFF_MAX_NODES];
        int depth = 0;
        for (int node = leaf; huff.nodes[node].parent >= 0; node = huff.nodes[node].parent)
        {
            const int parent = huff.nodes[node].parent;
            path[depth++] = huff.nodes[parent].child[1] == node ? 1 : 0;
        }
        uint32_t bits = 0;
        for (int i = 0; i < depth; i++)
            bits |= static_cast<uint32_t>(path[depth - 1 - i]) << i;
        huff.codeBits[symbol] = bits;
        huff.codeLength[symbol] = static_cast<uint8_t>(depth);
        huff.maxCodeLength = std::max(huff.maxCodeLength, depth);
    }
}

void BuildLookup()
{
    for (int index = 0; index < (1 << HUFF_LOOKUP_BITS); index++)
    {
        int node = huff.root;
        int used = 0;
        while (huff.nodes[node].symbol == HUFF_INNER_SYMBOL && used < HUFF_LOOKUP_BITS)
        {
            node = huff.nodes[node].child[(index >> used) & 1];
            used++;
        }
        HuffLookup &entry = huff.lookup[index];
        if (huff.nodes[node].symbol != HUFF_INNER_SYMBOL)
        {
            entry.symbolOrNode = static_cast<uint16_t>(huff.nodes[node].symbol);
            entry.length = static_cast<uint8_t>(used);
        }
        else
        {
            entry.symbolOrNode = static_cast<uint16_t>(node);
            entry.length = 0;
        }
    }
}

} // namespace

bool Huff_TablesBuilt()
{
    return huff.built;
}

void Huff_BuildTables()
{
    if (huff.built)
        return;
    const int start = Sys_ElapsedMsec();

    huff.nodeCount = 0;
    const int extra = NewNode(0, 256, -1, -1);
    int array[256];
    for (int b = 0; b < 256; b++)
        array[b] = NewNode(huffFrequencies[b], b, -1, -1);
    int count = 256;
    std::sort(array, array + count, Lighter);

    // The weightless extra symbol joins the lightest leaf first.
    array[0] = NewNode(huff.nodes[extra].weight + huff.nodes[array[0]].weight, HUFF_INNER_SYMBOL, extra, array[0]);

    while (count > 1)
    {
        std::sort(array, array + count, Lighter);
        const int first = array[0];
        const int second = array[1];
        const int joined = NewNode(huff.nodes[first].weight + huff.nodes[second].weight, HUFF_INNER_SYMBOL, first, second);
        array[1] = joined;
        memmove(array, array + 1, sizeof(int) * static_cast<size_t>(count - 1));
        count--;
    }
    huff.root = array[0];

    BuildCodes();
    BuildLookup();
    huff.built = true;

    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Huffman Took %d Milliseconds\n", Sys_MsecDiff(Sys_ElapsedMsec(), start));
}

int Huff_MaxCodeLength()
{
    if (!huff.built)
        Huff_BuildTables();
    return huff.maxCodeLength;
}

void Huff_GetCode(int symbol, uint32_t *bits, int *length)
{
    if (!huff.built)
        Huff_BuildTables();
    if (symbol < 0 || symbol >= HUFF_SYMBOLS)
    {
        *bits = 0;
        *length = 0;
        return;
    }
    *bits = huff.codeBits[symbol];
    *length = huff.codeLength[symbol];
}

// Stores the 8 bytes of value least significant first.
static inline void StoreWord(uint8_t *out, uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        memcpy(out, &value, 8);
    }
    else
    {
        for (int b = 0; b < 8; b++)
            out[b] = static_cast<uint8_t>(value >> (8 * b));
    }
}

int Huff_EncodeBlock(const uint8_t *in, int length, uint8_t *out, int outSize)
{
    if (!huff.built)
        Huff_BuildTables();
    uint64_t acc = 0;   // pending bits, least significant first; fewer than 8 between symbols
    int accBits = 0;
    int written = 0;
    int i = 0;
    // While 8 bytes of room remain, every group of symbols stores the whole
    // accumulator and keeps only the bits of its last partial byte: no test
    // per output byte. Four codes fit behind 7 pending bits.
    static_assert(7 + 4 * HUFF_LONGEST_CODE <= 64, "four codes fit the accumulator");
    const int fastEnd = huff.maxCodeLength <= HUFF_LONGEST_CODE ? length : 0;
    for (; i + 4 <= fastEnd && outSize - written >= 8; i += 4)
    {
        // Pairs first, then the two pairs, then the accumulator: three short
        // chains in place of one through all four codes.
        const uint32_t c0 = huff.codeBits[in[i]];
        const uint32_t c1 = huff.codeBits[in[i + 1]];
        const uint32_t c2 = huff.codeBits[in[i + 2]];
        const uint32_t c3 = huff.codeBits[in[i + 3]];
        const int l0 = huff.codeLength[in[i]];
        const int l1 = huff.codeLength[in[i + 1]];
        const int l2 = huff.codeLength[in[i + 2]];
        const int l3 = huff.codeLength[in[i + 3]];
        const uint64_t low = c0 | static_cast<uint64_t>(c1) << l0;
        const uint64_t high = c2 | static_cast<uint64_t>(c3) << l2;
        const int lowBits = l0 + l1;
        acc |= (low | high << lowBits) << accBits;
        accBits += lowBits + l2 + l3;
        StoreWord(out + written, acc);
        written += accBits >> 3;
        acc >>= accBits & ~7;
        accBits &= 7;
    }
    for (; i < length; i++)
    {
        const uint8_t symbol = in[i];
        acc |= static_cast<uint64_t>(huff.codeBits[symbol]) << accBits;
        accBits += huff.codeLength[symbol];
        while (accBits >= 8)
        {
            if (written >= outSize)
                return -1;
            out[written++] = static_cast<uint8_t>(acc);
            acc >>= 8;
            accBits -= 8;
        }
    }
    if (accBits > 0)
    {
        if (written >= outSize)
            return -1;
        out[written++] = static_cast<uint8_t>(acc);
    }
    return written;
}

int Huff_DecodeBlock(const uint8_t *in, int length, uint8_t *out, int outSize)
{
    if (!huff.built)
        Huff_BuildTables();
    if (length <= 0)
        return 0;
    const int64_t totalBits = static_cast<int64_t>(length) * 8;
    int64_t bitPos = 0;
    int written = 0;
    while (bitPos < totalBits)
    {
        // Gather the next lookup bits; bits past the input read as 0 and are
        // only trusted when the code they complete lies inside the input.
        const int64_t byteIndex = bitPos >> 3;
        const int shift = static_cast<int>(bitPos & 7);
        uint32_t window = 0;
        if (byteIndex + 3 <= length)
            window = in[byteIndex] | (in[byteIndex + 1] << 8) | (in[byteIndex + 2] << 16);
        else
            for (int k = 0; byteIndex + k < length; k++)
                window |= static_cast<uint32_t>(in[byteIndex + k]) << (8 * k);
        window >>= shift;

        const HuffLookup &entry = huff.lookup[window & ((1u << HUFF_LOOKUP_BITS) - 1)];
        int symbol;
        int codeLength;
        if (entry.length > 0)
        {
            symbol = entry.symbolOrNode;
            codeLength = entry.length;
        }
        else
        {
            int node = entry.symbolOrNode;
            int64_t pos = bitPos + HUFF_LOOKUP_BITS;
            while (huff.nodes[node].symbol == HUFF_INNER_SYMBOL)
            {
                if (pos >= totalBits)
                    return written;  // a code cut off by the end of the input
                const int bit = (in[pos >> 3] >> (pos & 7)) & 1;
                node = huff.nodes[node].child[bit];
                pos++;
            }
            symbol = huff.nodes[node].symbol;
            codeLength = static_cast<int>(pos - bitPos);
        }
        if (bitPos + codeLength > totalBits)
            break;  // a code cut off by the end of the input
        if (written >= outSize)
        {
            // Only padding can be left in a valid block's last byte.
            return totalBits - bitPos >= 8 ? -1 : written;
        }
        out[written++] = static_cast<uint8_t>(symbol);
        bitPos += codeLength;
    }
    return written;
}
