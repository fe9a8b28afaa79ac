/*
 * Takes secure-connection replies apart without any device I/O. cutHandshake reads two
 * length-prefixed fields and then six fixed-length ones through a ByteReader. unscramble XORs
 * 32-byte blocks with a SHA-256 hash chain. listedSlots collects the table positions whose byte
 * matches a selector.
 */
#include "COSAPI/fingerprint/SecureConnection.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/commands/ByteReader.h"

namespace SecureConnection {

namespace {

constexpr uint64_t kHashLen = 32;
// Lengths of fields 3 to 8 in order; they sum to kFixedTail, 322.
constexpr uint64_t kTailLengths[kFieldCount - 2] = {65, 65, 32, 64, 64, 32};

}  // namespace

uint32_t cutHandshake(const unsigned char* reply, uint64_t length, HandshakeFields* out) {
    if (reply == nullptr || out == nullptr) return COSRet::ARGUMENTBAD;
    HandshakeFields f;
    ByteReader r(reply, length);
    // Every read runs before the single r.ok() check, and *out is written only when that check
    // passes.
    f.length[0] = r.u8();
    f.at[0] = r.bytes(f.length[0]);
    f.length[1] = r.be16();
    f.at[1] = r.bytes(f.length[1]);
    for (size_t i = 0; i < kFieldCount - 2; i++) {
        f.length[i + 2] = kTailLengths[i];
        f.at[i + 2] = r.bytes(kTailLengths[i]);
    }
    if (!r.ok()) return COSRet::RECEIVE_DATA_INVALID;
    *out = f;
    return COSRet::OK;
}

uint32_t unscramble(const unsigned char* seed, size_t seedLen, unsigned char* data, uint64_t length) {
    if (seed == nullptr || (data == nullptr && length > 0)) return COSRet::ARGUMENTBAD;
    // A reply of 32 bytes or less is left unchanged and no hash is computed.
    if (length <= kHashLen) return COSRet::OK;
    uint8_t h[kHashLen];
    uint64_t hLen = sizeof(h);
    if (CommUtil_sha256(seed, seedLen, h, &hLen) != 0 || hLen != kHashLen) return COSRet::CRYPTO_FAIL;
    // Blocks start below length - 32. For length 70, the blocks at 0 and 32 are XORed, covering
    // bytes 0-63, and bytes 64-69 stay as they are.
    for (uint64_t at = 0; at < length - kHashLen; at += kHashLen) {
        uint8_t next[kHashLen];
        hLen = sizeof(next);
        if (CommUtil_sha256(h, kHashLen, next, &hLen) != 0 || hLen != kHashLen) return COSRet::CRYPTO_FAIL;
        for (uint64_t i = 0; i < kHashLen; i++) {
            h[i] = next[i];
            // Each block uses the next hash in the chain, never the seed's own hash.
            data[at + i] ^= h[i];
        }
    }
    return COSRet::OK;
}

bool listed(uint8_t tableByte, uint8_t selector) {
    if (selector == kBothKinds) return tableByte == kKind1 || tableByte == kKind2;
    // A single selector matches only its own kind; selectors outside 1-3 match nothing.
    return tableByte == selector && (selector == kKind1 || selector == kKind2);
}

uint32_t listedSlots(const unsigned char* table, uint64_t length, uint8_t selector, std::vector<uint64_t>* slots) {
    if (slots == nullptr || (table == nullptr && length > 0)) return COSRet::ARGUMENTBAD;
    if (selector != kKind1 && selector != kKind2 && selector != kBothKinds) return COSRet::ARGUMENTBAD;
    slots->clear();
    // Scanning positions in order yields ascending slot numbers.
    return COSAPI_TryAlloc([&] {
        for (uint64_t s = 0; s < length; s++)
            if (listed(table[s], selector)) slots->push_back(s);
    });
}

}  // namespace SecureConnection
