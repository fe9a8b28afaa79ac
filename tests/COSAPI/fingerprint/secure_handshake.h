// A handshake reply of the secure-connection modules for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/fingerprint/SecureConnection.h"
#include "byte_runs.h"

namespace fptest {

// L1, field 1 (L1 bytes counting from 0x10), L2 (high byte first), field 2
// (L2 bytes 0x22), then the fixed fields as bytes counting from 0x80.
inline std::vector<uint8_t> HandshakeReply(uint8_t l1, uint16_t l2) {
    std::vector<uint8_t> r = {l1};
    const std::vector<uint8_t> f1 = qvtest::Counting(l1, 0x10);
    r.insert(r.end(), f1.begin(), f1.end());
    r.push_back(static_cast<uint8_t>(l2 >> 8));
    r.push_back(static_cast<uint8_t>(l2));
    r.insert(r.end(), l2, 0x22);
    const std::vector<uint8_t> tail = qvtest::Counting(SecureConnection::kFixedTail, 0x80);
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

}  // namespace fptest
