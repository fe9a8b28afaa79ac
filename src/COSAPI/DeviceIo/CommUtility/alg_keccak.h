// Keccak sponge (as submitted by its authors, multi-rate padding 0x01).
#pragma once

#include <cstddef>
#include <cstdint>

struct sha3_context {
    uint64_t saved;          // bytes of an incomplete word, first byte lowest
    uint64_t s[25];          // the state; lane i holds bytes 8i..8i+7, little-endian
    uint32_t byteIndex;      // bytes held in saved (0..7)
    uint32_t wordIndex;      // next lane to absorb into
    uint32_t capacityWords;  // 2 * digest size in 64-bit words
};

void sha3_Init256(sha3_context* ctx);
void sha3_Init384(sha3_context* ctx);
void sha3_Init512(sha3_context* ctx);
void sha3_Update(sha3_context* ctx, const void* data, size_t len);
// Pads and permutes; the first 32, 48 or 64 bytes at the returned pointer are the digest.
const uint8_t* sha3_Finalize(sha3_context* ctx);
void keccakf(uint64_t s[25]);
