#include "COSAPI/DeviceIo/CommUtility/alg_keccak.h"

#include <cstring>

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline uint64_t Rol(uint64_t v, unsigned n) { return (v << n) | (v >> (64 - n)); }

inline uint64_t LoadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

void Init(sha3_context* ctx, unsigned bits) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->capacityWords = 2 * bits / 64;
}

}  // namespace

void keccakf(uint64_t s[25]) {
    // Lanes named by row (b, g, k, m, s) and column (a, e, i, o, u).
    uint64_t Aba = s[0], Abe = s[1], Abi = s[2], Abo = s[3], Abu = s[4];
    uint64_t Aga = s[5], Age = s[6], Agi = s[7], Ago = s[8], Agu = s[9];
    uint64_t Aka = s[10], Ake = s[11], Aki = s[12], Ako = s[13], Aku = s[14];
    uint64_t Ama = s[15], Ame = s[16], Ami = s[17], Amo = s[18], Amu = s[19];
    uint64_t Asa = s[20], Ase = s[21], Asi = s[22], Aso = s[23], Asu = s[24];

    for (int round = 0; round < 24; ++round) {
        // theta
        const uint64_t Ca = Aba ^ Aga ^ Aka ^ Ama ^ Asa;
        const uint64_t Ce = Abe ^ Age ^ Ake ^ Ame ^ Ase;
        const uint64_t Ci = Abi ^ Agi ^ Aki ^ Ami ^ Asi;
        const uint64_t Co = Abo ^ Ago ^ Ako ^ Amo ^ Aso;
        const uint64_t Cu = Abu ^ Agu ^ Aku ^ Amu ^ Asu;
        const uint64_t Da = Cu ^ Rol(Ce, 1);
        const uint64_t De = Ca ^ Rol(Ci, 1);
        const uint64_t Di = Ce ^ Rol(Co, 1);
        const uint64_t Do = Ci ^ Rol(Cu, 1);
        const uint64_t Du = Co ^ Rol(Ca, 1);

        // rho and pi into B, then chi and iota
        uint64_t B0 = Aba ^ Da;
        uint64_t B1 = Rol(Age ^ De, 44);
        uint64_t B2 = Rol(Aki ^ Di, 43);
        uint64_t B3 = Rol(Amo ^ Do, 21);
        uint64_t B4 = Rol(Asu ^ Du, 14);
        const uint64_t Eba = B0 ^ (~B1 & B2) ^ kRoundConstants[round];
        const uint64_t Ebe = B1 ^ (~B2 & B3);
        const uint64_t Ebi = B2 ^ (~B3 & B4);
        const uint64_t Ebo = B3 ^ (~B4 & B0);
        const uint64_t Ebu = B4 ^ (~B0 & B1);

        B0 = Rol(Abo ^ Do, 28);
        B1 = Rol(Agu ^ Du, 20);
        B2 = Rol(Aka ^ Da, 3);
        B3 = Rol(Ame ^ De, 45);
        B4 = Rol(Asi ^ Di, 61);
        const uint64_t Ega = B0 ^ (~B1 & B2);
        const uint64_t Ege = B1 ^ (~B2 & B3);
        const uint64_t Egi = B2 ^ (~B3 & B4);
        const uint64_t Ego = B3 ^ (~B4 & B0);
        const uint64_t Egu = B4 ^ (~B0 & B1);

        B0 = Rol(Abe ^ De, 1);
        B1 = Rol(Agi ^ Di, 6);
        B2 = Rol(Ako ^ Do, 25);
        B3 = Rol(Amu ^ Du, 8);
        B4 = Rol(Asa ^ Da, 18);
        const uint64_t Eka = B0 ^ (~B1 & B2);
        const uint64_t Eke = B1 ^ (~B2 & B3);
        const uint64_t Eki = B2 ^ (~B3 & B4);
        const uint64_t Eko = B3 ^ (~B4 & B0);
        const uint64_t Eku = B4 ^ (~B0 & B1);

        B0 = Rol(Abu ^ Du, 27);
        B1 = Rol(Aga ^ Da, 36);
        B2 = Rol(Ake ^ De, 10);
        B3 = Rol(Ami ^ Di, 15);
        B4 = Rol(Aso ^ Do, 56);
        const uint64_t Ema = B0 ^ (~B1 & B2);
        const uint64_t Eme = B1 ^ (~B2 & B3);
        const uint64_t Emi = B2 ^ (~B3 & B4);
        const uint64_t Emo = B3 ^ (~B4 & B0);
        const uint64_t Emu = B4 ^ (~B0 & B1);

        B0 = Rol(Abi ^ Di, 62);
        B1 = Rol(Ago ^ Do, 55);
        B2 = Rol(Aku ^ Du, 39);
        B3 = Rol(Ama ^ Da, 41);
        B4 = Rol(Ase ^ De, 2);
        const uint64_t Esa = B0 ^ (~B1 & B2);
        const uint64_t Ese = B1 ^ (~B2 & B3);
        const uint64_t Esi = B2 ^ (~B3 & B4);
        const uint64_t Eso = B3 ^ (~B4 & B0);
        const uint64_t Esu = B4 ^ (~B0 & B1);

        Aba = Eba; Abe = Ebe; Abi = Ebi; Abo = Ebo; Abu = Ebu;
        Aga = Ega; Age = Ege; Agi = Egi; Ago = Ego; Agu = Egu;
        Aka = Eka; Ake = Eke; Aki = Eki; Ako = Eko; Aku = Eku;
        Ama = Ema; Ame = Eme; Ami = Emi; Amo = Emo; Amu = Emu;
        Asa = Esa; Ase = Ese; Asi = Esi; Aso = Eso; Asu = Esu;
    }

    s[0] = Aba; s[1] = Abe; s[2] = Abi; s[3] = Abo; s[4] = Abu;
    s[5] = Aga; s[6] = Age; s[7] = Agi; s[8] = Ago; s[9] = Agu;
    s[10] = Aka; s[11] = Ake; s[12] = Aki; s[13] = Ako; s[14] = Aku;
    s[15] = Ama; s[16] = Ame; s[17] = Ami; s[18] = Amo; s[19] = Amu;
    s[20] = Asa; s[21] = Ase; s[22] = Asi; s[23] = Aso; s[24] = Asu;
}

void sha3_Init256(sha3_context* ctx) { Init(ctx, 256); }
void sha3_Init384(sha3_context* ctx) { Init(ctx, 384); }
void sha3_Init512(sha3_context* ctx) { Init(ctx, 512); }

void sha3_Update(sha3_context* ctx, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint32_t rate = 25 - ctx->capacityWords;

    // Complete a word begun by an earlier call, byte by byte.
    while (len > 0 && ctx->byteIndex != 0) {
        ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex);
        --len;
        if (++ctx->byteIndex == 8) {
            ctx->s[ctx->wordIndex] ^= ctx->saved;
            ctx->saved = 0;
            ctx->byteIndex = 0;
            if (++ctx->wordIndex == rate) {
                keccakf(ctx->s);
                ctx->wordIndex = 0;
            }
        }
    }
    // Whole words straight from the input.
    while (len >= 8) {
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
        ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex);
        ++ctx->byteIndex;
        --len;
    }
}

const uint8_t* sha3_Finalize(sha3_context* ctx) {
    const uint32_t rate = 25 - ctx->capacityWords;
    ctx->s[ctx->wordIndex] ^= ctx->saved ^ (static_cast<uint64_t>(1) << (8 * ctx->byteIndex));
    ctx->s[rate - 1] ^= 0x8000000000000000ULL;
    keccakf(ctx->s);
    if (!HostIsLittleEndian()) {
        // Lay the lanes out as little-endian bytes.
        for (uint64_t& lane : ctx->s) {
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(lane >> (8 * i));
            std::memcpy(&lane, bytes, 8);
        }
    }
    return reinterpret_cast<const uint8_t*>(ctx->s);
}
