// Replies of the secure-connection module, taken apart without a module:
// the handshake reply (0xD1) cut into its eight fields, the unscrambling of a
// protected handshake reply, and the slot table (0xD7) of the two template
// kinds. Pure functions over the received bytes; the family adds the
// exchanges and the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SecureConnection {

// The eight fields of a handshake reply:
//   L1 (1) | field 1 (L1) | L2 (2, high first) | field 2 (L2) |
//   field 3 (65) | field 4 (65) | field 5 (32) | field 6 (64) | field 7 (64) | field 8 (32)
// Bytes after field 8 are not part of the reply.
constexpr size_t kFieldCount = 8;
constexpr uint64_t kFixedTail = 65 + 65 + 32 + 64 + 64 + 32;  // fields 3 to 8
constexpr uint64_t kLengthBytes = 1 + 2;                      // L1 and L2

struct HandshakeFields {
    const unsigned char* at[kFieldCount] = {};
    uint64_t length[kFieldCount] = {};
};

// Cuts a handshake reply, checking each field against what was received
// before anything is taken (RECEIVE_DATA_INVALID when the reply is empty or
// shorter than L1 + L2 + 325 bytes). The fields point into reply.
[[nodiscard]] uint32_t cutHandshake(const unsigned char* reply, uint64_t length, HandshakeFields* out);

// Unscrambles a protected handshake reply in place: H = SHA-256(seed); for
// each 32-byte block that starts below length - 32, H = SHA-256(H) and the
// block is XORed with H. A reply of 32 bytes or less stays as it is; a
// failing hash is CRYPTO_FAIL.
[[nodiscard]] uint32_t unscramble(const unsigned char* seed, size_t seedLen, unsigned char* data, uint64_t length);

// Slot-table bytes of the two template kinds (0 empty; other values belong to neither).
constexpr uint8_t kKind1 = 1;
constexpr uint8_t kKind2 = 2;
// Selector 3 lists both kinds.
constexpr uint8_t kBothKinds = 3;

// Whether the table byte of a slot is listed under selector (1, 2 or 3).
bool listed(uint8_t tableByte, uint8_t selector);

// The slots listed under selector, ascending (a slot is its byte position).
// ARGUMENTBAD for a selector outside 1-3; HOST_MEMORY when the list cannot grow.
[[nodiscard]] uint32_t listedSlots(const unsigned char* table, uint64_t length, uint8_t selector,
                                   std::vector<uint64_t>* slots);

}  // namespace SecureConnection
