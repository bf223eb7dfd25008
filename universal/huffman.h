// The static Huffman code over bytes that compresses packet bodies. The tree is
// built once per process from a built-in frequency table; every build gives the
// identical code, so peers agree without exchanging it.
#pragma once

#include "universal/com_shared.h"

// Builds the code once (later calls return at once) and prints how long it took.
void Huff_BuildTables();
bool Huff_TablesBuilt();

// Encodes length bytes into out (outSize bytes of room). Returns the encoded
// size in whole bytes, or -1 when out is too small (nothing usable is written).
// An empty block encodes to 0 bytes. Bytes of out past the returned size may
// be overwritten.
int Huff_EncodeBlock(const uint8_t *in, int length, uint8_t *out, int outSize);

// Decodes the length-byte bit buffer in into out (outSize bytes of room).
// Returns the bytes written. Decoding never reads past the input; a code cut
// off by the end of the input is dropped. Returns -1 when out fills up while
// a whole byte or more of input is left: the caller drops such a packet. The
// padding bits of the last byte may decode as extra symbols after the block.
int Huff_DecodeBlock(const uint8_t *in, int length, uint8_t *out, int outSize);

// Longest code length in bits (for callers sizing encode buffers).
int Huff_MaxCodeLength();

// Code of one symbol (0..256): bits in emission order, least significant first.
// For tests that pin the code table.
void Huff_GetCode(int symbol, uint32_t *bits, int *length);
