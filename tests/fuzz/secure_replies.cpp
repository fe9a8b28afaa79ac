// Fuzz target: the secure-connection module's replies. Input: a selector
// byte, then the reply. Selector bit 0: the handshake reply is unscrambled
// before it is cut; bits 1-2: the selector of the slot table (0 takes 3).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/fingerprint/SecureConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::vector<unsigned char> reply(data + 1, data + size);
    const unsigned char seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (selector & 0x01) (void)SecureConnection::unscramble(seed, sizeof(seed), reply.data(), reply.size());
    SecureConnection::HandshakeFields fields;
    if (SecureConnection::cutHandshake(reply.data(), reply.size(), &fields) == 0) {
        // Every field lies inside the reply.
        volatile unsigned sum = 0;
        for (size_t i = 0; i < SecureConnection::kFieldCount; i++)
            for (uint64_t j = 0; j < fields.length[i]; j++) sum = sum + fields.at[i][j];
    }
    uint8_t kinds = (selector >> 1) & 0x03;
    std::vector<uint64_t> slots;
    (void)SecureConnection::listedSlots(data + 1, size - 1, kinds == 0 ? 3 : kinds, &slots);
    for (uint64_t s : slots)
        if (s >= size - 1) __builtin_trap();
    return 0;
}
