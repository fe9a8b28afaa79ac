/*
 * Implements the Keccak sponge with 64-bit lanes for 256-, 384- and 512-bit outputs. An init call
 * zeroes the context and sets the capacity from the output size. sha3_Update absorbs bytes
 * little-endian into the rate lanes. It holds an unfinished lane in saved, with byteIndex counting
 * its bytes and wordIndex naming the lane, and runs keccakf each time the rate is filled.
 * sha3_Finalize adds the 0x01 ... 0x80 padding, permutes once and returns the state as bytes.
 * Calls must go init, any number of updates, then one finalize.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_keccak.h"

#include <cstring>

namespace {

// One per round, XORed into lane ba by the iota step at the end of KECCAK_ROUND.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL, 0x000000000000808BULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008AULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000AULL, 0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// n must be 1 to 63, since a shift by 64 is undefined; every call below uses a constant in that
// range.
inline uint64_t Rol(uint64_t v, unsigned n) {
    return (v << n) | (v >> (64 - n));
}

// Checks at run time which byte of a 16-bit 1 comes first in memory.
inline bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Reads 8 bytes as a little-endian lane on any host: bytes 01 02 ... 08 give 0x0807060504030201.
inline uint64_t LoadLe64(const uint8_t* p) {
    uint64_t v;
    if (HostIsLittleEndian()) {
        std::memcpy(&v, p, 8);
        return v;
    }
    v = 0;
    // Starting from the last byte leaves p[0] in the low eight bits.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void Init(sha3_context* ctx, unsigned bits) {
    // Clears the state, the pending lane bytes and both indices.
    std::memset(ctx, 0, sizeof *ctx);
    // Capacity is twice the output size: 256 bits gives 8 lanes and a rate of 17 lanes (136
    // bytes), 384 gives 12 and 13 (104 bytes), 512 gives 16 and 9 (72 bytes).
    ctx->capacityWords = 2 * bits / 64;
}

}  // namespace

// One round from the lanes X.. into the lanes Y.. (theta, rho, pi, chi, iota).
#define KECCAK_ROUND(X, Y, rc)                                                                                         \
    do {                                                                                                               \
        uint64_t Ca, Ce, Ci, Co, Cu, Da, De, Di, Do, Du, B0, B1, B2, B3, B4;                                           \
        Ca = X##ba ^ X##ga ^ X##ka ^ X##ma ^ X##sa;                                                                    \
        Ce = X##be ^ X##ge ^ X##ke ^ X##me ^ X##se;                                                                    \
        Ci = X##bi ^ X##gi ^ X##ki ^ X##mi ^ X##si;                                                                    \
        Co = X##bo ^ X##go ^ X##ko ^ X##mo ^ X##so;                                                                    \
        Cu = X##bu ^ X##gu ^ X##ku ^ X##mu ^ X##su;                                                                    \
        Da = Cu ^ Rol(Ce, 1);                                                                                          \
        De = Ca ^ Rol(Ci, 1);                                                                                          \
        Di = Ce ^ Rol(Co, 1);                                                                                          \
        Do = Ci ^ Rol(Cu, 1);                                                                                          \
        Du = Co ^ Rol(Ca, 1);                                                                                          \
        B0 = X##ba ^ Da;                                                                                               \
        B1 = Rol(X##ge ^ De, 44);                                                                                      \
        B2 = Rol(X##ki ^ Di, 43);                                                                                      \
        B3 = Rol(X##mo ^ Do, 21);                                                                                      \
        B4 = Rol(X##su ^ Du, 14);                                                                                      \
        Y##ba = B0 ^ (B1 | B2) ^ (rc);                                                                                 \
        Y##be = B1 ^ (~B2 | B3);                                                                                       \
        Y##bi = B2 ^ (B3 & B4);                                                                                        \
        Y##bo = B3 ^ (B4 | B0);                                                                                        \
        Y##bu = B4 ^ (B0 & B1);                                                                                        \
        B0 = Rol(X##bo ^ Do, 28);                                                                                      \
        B1 = Rol(X##gu ^ Du, 20);                                                                                      \
        B2 = Rol(X##ka ^ Da, 3);                                                                                       \
        B3 = Rol(X##me ^ De, 45);                                                                                      \
        B4 = Rol(X##si ^ Di, 61);                                                                                      \
        Y##ga = B0 ^ (B1 | B2);                                                                                        \
        Y##ge = B1 ^ (B2 & B3);                                                                                        \
        Y##gi = B2 ^ (B3 | ~B4);                                                                                       \
        Y##go = B3 ^ (B4 | B0);                                                                                        \
        Y##gu = B4 ^ (B0 & B1);                                                                                        \
        B0 = Rol(X##be ^ De, 1);                                                                                       \
        B1 = Rol(X##gi ^ Di, 6);                                                                                       \
        B2 = Rol(X##ko ^ Do, 25);                                                                                      \
        B3 = Rol(X##mu ^ Du, 8);                                                                                       \
        B4 = Rol(X##sa ^ Da, 18);                                                                                      \
        Y##ka = B0 ^ (B1 | B2);                                                                                        \
        Y##ke = B1 ^ (B2 & B3);                                                                                        \
        Y##ki = B2 ^ (~B3 & B4);                                                                                       \
        Y##ko = ~B3 ^ (B4 | B0);                                                                                       \
        Y##ku = B4 ^ (B0 & B1);                                                                                        \
        B0 = Rol(X##bu ^ Du, 27);                                                                                      \
        B1 = Rol(X##ga ^ Da, 36);                                                                                      \
        B2 = Rol(X##ke ^ De, 10);                                                                                      \
        B3 = Rol(X##mi ^ Di, 15);                                                                                      \
        B4 = Rol(X##so ^ Do, 56);                                                                                      \
        Y##ma = B0 ^ (B1 & B2);                                                                                        \
        Y##me = B1 ^ (B2 | B3);                                                                                        \
        Y##mi = B2 ^ (~B3 | B4);                                                                                       \
        Y##mo = ~B3 ^ (B4 & B0);                                                                                       \
        Y##mu = B4 ^ (B0 | B1);                                                                                        \
        B0 = Rol(X##bi ^ Di, 62);                                                                                      \
        B1 = Rol(X##go ^ Do, 55);                                                                                      \
        B2 = Rol(X##ku ^ Du, 39);                                                                                      \
        B3 = Rol(X##ma ^ Da, 41);                                                                                      \
        B4 = Rol(X##se ^ De, 2);                                                                                       \
        Y##sa = B0 ^ (~B1 & B2);                                                                                       \
        Y##se = ~B1 ^ (B2 | B3);                                                                                       \
        Y##si = B2 ^ (B3 & B4);                                                                                        \
        Y##so = B3 ^ (B4 | B0);                                                                                        \
        Y##su = B4 ^ (B0 & B1);                                                                                        \
    } while (0)

// Runs the 24-round permutation on the state in place. Lanes 1, 2, 8, 12, 17 and 20 are inverted
// on load and again on store, and the two lists must match for the result to be right.
void keccakf(uint64_t s[25]) {
    // Lanes named by row (b, g, k, m, s) and column (a, e, i, o, u). Six lanes
    // are kept complemented during the rounds (the lane-complementing form of
    // the Keccak team), which saves most of chi's NOT operations.
    uint64_t Aba = s[0], Abe = ~s[1], Abi = ~s[2], Abo = s[3], Abu = s[4];
    uint64_t Aga = s[5], Age = s[6], Agi = s[7], Ago = ~s[8], Agu = s[9];
    uint64_t Aka = s[10], Ake = s[11], Aki = ~s[12], Ako = s[13], Aku = s[14];
    uint64_t Ama = s[15], Ame = s[16], Ami = ~s[17], Amo = s[18], Amu = s[19];
    uint64_t Asa = ~s[20], Ase = s[21], Asi = s[22], Aso = s[23], Asu = s[24];
    // Second set of lanes: each round reads one set and writes the other.
    uint64_t Eba, Ebe, Ebi, Ebo, Ebu, Ega, Ege, Egi, Ego, Egu, Eka, Eke, Eki, Eko, Eku;
    uint64_t Ema, Eme, Emi, Emo, Emu, Esa, Ese, Esi, Eso, Esu;

    // Two rounds per pass move the state from A to E and back, so after twelve passes the result
    // is in A again; the round count must stay even.
    for (int round = 0; round < 24; round += 2) {
        KECCAK_ROUND(A, E, kRoundConstants[round]);
        KECCAK_ROUND(E, A, kRoundConstants[round + 1]);
    }

    // Stores the lanes back, inverting the same six to leave the complemented form.
    s[0] = Aba;
    s[1] = ~Abe;
    s[2] = ~Abi;
    s[3] = Abo;
    s[4] = Abu;
    s[5] = Aga;
    s[6] = Age;
    s[7] = Agi;
    s[8] = ~Ago;
    s[9] = Agu;
    s[10] = Aka;
    s[11] = Ake;
    s[12] = ~Aki;
    s[13] = Ako;
    s[14] = Aku;
    s[15] = Ama;
    s[16] = Ame;
    s[17] = ~Ami;
    s[18] = Amo;
    s[19] = Amu;
    s[20] = ~Asa;
    s[21] = Ase;
    s[22] = Asi;
    s[23] = Aso;
    s[24] = Asu;
}

#undef KECCAK_ROUND

void sha3_Init256(sha3_context* ctx) {
    Init(ctx, 256);
}
void sha3_Init384(sha3_context* ctx) {
    Init(ctx, 384);
}
void sha3_Init512(sha3_context* ctx) {
    Init(ctx, 512);
}

void sha3_Update(sha3_context* ctx, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Rate in lanes, for example 17 for Keccak-256.
    const uint32_t rate = 25 - ctx->capacityWords;

    // Complete a word begun by an earlier call, byte by byte.
    while (len > 0 && ctx->byteIndex != 0) {
        // Each byte goes at position byteIndex in the lane, so the first byte ends up lowest,
        // matching LoadLe64.
        ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex);
        --len;
        if (++ctx->byteIndex == 8) {
            // A lane is XORed into the state only once all 8 of its bytes are present.
            ctx->s[ctx->wordIndex] ^= ctx->saved;
            ctx->saved = 0;
            ctx->byteIndex = 0;
            // A full rate block triggers the permutation; wordIndex then restarts at 0, so it
            // never equals rate between calls.
            if (++ctx->wordIndex == rate) {
                keccakf(ctx->s);
                ctx->wordIndex = 0;
            }
        }
    }
    // Whole words straight from the input.
    while (len >= 8) {
        // Reached only with byteIndex 0, since the first loop ends with no input left or with a
        // finished lane, so whole lanes stay aligned.
        ctx->s[ctx->wordIndex] ^= LoadLe64(p);
        p += 8;
        len -= 8;
        if (++ctx->wordIndex == rate) {
            keccakf(ctx->s);
            ctx->wordIndex = 0;
        }
    }
    // The tail waits in saved.
    while (len > 0) {
        // Fewer than 8 bytes remain here, so byteIndex stays below 8 until a later call completes
        // the lane.
        ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex);
        ++ctx->byteIndex;
        --len;
    }
}

const uint8_t* sha3_Finalize(sha3_context* ctx) {
    const uint32_t rate = 25 - ctx->capacityWords;
    // The 0x01 pad byte goes right after the waiting bytes: with three waiting, byteIndex is 3 and
    // the pad is bit 24 of lane wordIndex.
    ctx->s[ctx->wordIndex] ^= ctx->saved ^ (static_cast<uint64_t>(1) << (8 * ctx->byteIndex));
    // The closing bit is the top bit of the last rate lane; when only the final byte of the block
    // is free, both pad bits land in that byte and give 0x81.
    ctx->s[rate - 1] ^= 0x8000000000000000ULL;
    keccakf(ctx->s);
    // The lanes were kept as host integers; on a big-endian host each is rewritten so its memory
    // reads as little-endian bytes.
    if (!HostIsLittleEndian()) {
        // Lay the lanes out as little-endian bytes.
        for (uint64_t& lane : ctx->s) {
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(lane >> (8 * i));
            std::memcpy(&lane, bytes, 8);
        }
    }
    // The pointer aims into ctx and covers all 200 state bytes, of which the digest is the first
    // bits/8; it stays valid while ctx lives.
    return reinterpret_cast<const uint8_t*>(ctx->s);
}
