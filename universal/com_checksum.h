// Checksums shared by several modules: the reflected CRC-32 (packs, map lumps,
// player stats, the stats file) and the MD4 digest (the stats file's keyed
// digest only). Both are the published algorithms, bit-exact.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC-32 (ISO-HDLC, reflected 0xEDB88320; the zlib and IEEE 802.3
// CRC) from a previous value; a fresh CRC starts from 0. Zero bytes return
// previous unchanged, and feeding a first result back in as previous equals
// the CRC of the whole.
uint32_t Crc32_Update(uint32_t previous, const void *bytes, size_t length);

// MD4 (RFC 1320).
struct MD4Context
{
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // bits hashed so far: low, high
    uint8_t buffer[64];  // the block being filled
};

constexpr int MD4_DIGEST_SIZE = 16;

void MD4_Init(MD4Context *context);
void MD4_Update(MD4Context *context, const void *bytes, size_t length);
// Writes the digest and wipes the context.
void MD4_Final(uint8_t digest[MD4_DIGEST_SIZE], MD4Context *context);
// MD4 of the four bytes of prefix (little-endian) followed by the buffer.
void MD4_DigestWithPrefix(const void *bytes, size_t length, uint32_t prefix, uint8_t digest[MD4_DIGEST_SIZE]);
