// Bounds-checked reader over bytes from a device: integers high or low byte
// first and byte runs, never past the end. A read that does not fit marks the
// reader failed and yields zeros (or null); status() then answers
// RECEIVE_DATA_INVALID, so a parser reads its fields and checks once:
//   ByteReader r(reply.m_inData, reply.m_inDataLen);
//   const uint16_t slot = r.be16();
//   const uint16_t score = r.be16();
//   if (!r.ok()) return r.status();
#pragma once

#include <cstdint>
#include <cstring>

#include "COSAPI/COSCommon.h"

class ByteReader {
public:
    // Null data reads as empty; with a length above zero (a reply whose
    // buffer is missing) every read fails.
    ByteReader(const unsigned char* data, uint64_t length)
        : m_data(data), m_length(data != nullptr ? length : 0), m_failed(data == nullptr && length > 0) {}

    uint8_t u8() { return static_cast<uint8_t>(uint(1, false)); }
    uint16_t be16() { return static_cast<uint16_t>(uint(2, false)); }
    uint16_t le16() { return static_cast<uint16_t>(uint(2, true)); }
    uint32_t be32() { return static_cast<uint32_t>(uint(4, false)); }
    uint32_t le32() { return static_cast<uint32_t>(uint(4, true)); }

    // The next n bytes in place; null when fewer remain.
    const unsigned char* bytes(uint64_t n) {
        if (!need(n)) return nullptr;
        const unsigned char* at = m_data + m_pos;
        m_pos += n;
        return at;
    }
    // Copies the next n bytes; nothing is copied when fewer remain.
    void copy(unsigned char* out, uint64_t n) {
        const unsigned char* at = bytes(n);
        if (at != nullptr && n > 0) std::memcpy(out, at, n);
    }
    void skip(uint64_t n) { bytes(n); }
    // Everything not read yet (null when nothing is left).
    const unsigned char* rest(uint64_t* n) {
        *n = remaining();
        return bytes(*n);
    }

    // Fails unless at least n bytes remain; reads nothing.
    bool need(uint64_t n) {
        if (m_failed || n > m_length - m_pos) {
            m_failed = true;
            return false;
        }
        return true;
    }

    uint64_t remaining() const { return m_failed ? 0 : m_length - m_pos; }
    uint64_t position() const { return m_pos; }
    bool ok() const { return !m_failed; }
    [[nodiscard]] uint32_t status() const { return m_failed ? COSRet::RECEIVE_DATA_INVALID : COSRet::OK; }

private:
    uint64_t uint(unsigned size, bool littleEndian) {
        const unsigned char* at = bytes(size);
        if (at == nullptr) return 0;
        uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i) v = (v << 8) | at[littleEndian ? size - 1 - i : i];
        return v;
    }

    const unsigned char* m_data;
    uint64_t m_length;
    uint64_t m_pos = 0;
    bool m_failed;
};
