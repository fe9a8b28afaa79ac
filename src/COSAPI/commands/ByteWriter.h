// Appends a command body to a byte vector: integers high byte first and byte
// runs, the twin of ByteReader. A write that cannot grow the vector marks the
// writer failed and writes nothing more; status() then answers HOST_MEMORY,
// so a builder writes its fields and checks once:
//   ByteWriter w(body);
//   w.be16(appId);
//   w.bytes(name, nameLen);
//   if (!w.ok()) return w.status();
// Length fields take the caller's 64-bit length: one that does not fit its
// field (len16, len32) fails the writer with DATA_LEN_ERROR, as does a body
// growing past the limit given to the constructor (a command's Lc); nothing
// is copied then.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

template <class Bytes>
class BasicByteWriter {
public:
    static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

    explicit BasicByteWriter(Bytes& out, uint64_t limit = kNoLimit) : m_out(out), m_limit(limit) {}

    void u8(uint8_t v) { put(&v, 1); }
    void be16(uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        put(b, sizeof(b));
    }
    void be32(uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        put(b, sizeof(b));
    }
    // n bytes of data (none for n = 0, whatever data is).
    void bytes(const unsigned char* data, uint64_t n) { put(data, n); }

    // A length field: DATA_LEN_ERROR when n does not fit it.
    void len16(uint64_t n) {
        if (fits(n, 0xFFFF)) be16(static_cast<uint16_t>(n));
    }
    void len32(uint64_t n) {
        if (fits(n, 0xFFFFFFFF)) be32(static_cast<uint32_t>(n));
    }
    // The length field, then the bytes.
    void lenBytes16(const unsigned char* data, uint64_t n) {
        len16(n);
        bytes(data, n);
    }
    void lenBytes32(const unsigned char* data, uint64_t n) {
        len32(n);
        bytes(data, n);
    }

    bool ok() const { return m_status == COSRet::OK; }
    [[nodiscard]] uint32_t status() const { return m_status; }

private:
    bool fits(uint64_t n, uint64_t max) {
        if (n <= max) return true;
        fail(COSRet::DATA_LEN_ERROR);
        return false;
    }
    void fail(uint32_t code) {
        if (m_status == COSRet::OK) m_status = code;
    }
    void put(const unsigned char* data, uint64_t n) {
        if (!ok() || n == 0) return;
        if (n > m_limit || m_out.size() > m_limit - n) return fail(COSRet::DATA_LEN_ERROR);
        if (COSAPI_TryAlloc([&] { m_out.insert(m_out.end(), data, data + n); }) != COSRet::OK)
            fail(COSRet::HOST_MEMORY);
    }

    Bytes& m_out;
    const uint64_t m_limit;
    uint32_t m_status = COSRet::OK;
};

using ByteWriter = BasicByteWriter<std::vector<unsigned char>>;
// For bodies that carry a secret: every buffer it grows through is cleared.
using SecretByteWriter = BasicByteWriter<SecretBytes>;
