// Appends a command body to a byte vector: integers high byte first and byte
// runs, the twin of ByteReader. A write that cannot grow the vector marks the
// writer failed and writes nothing more; status() then answers HOST_MEMORY,
// so a builder writes its fields and checks once:
//   ByteWriter w(body);
//   w.be16(appId);
//   w.bytes(name, nameLen);
//   if (!w.ok()) return w.status();
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"

template <class Bytes>
class BasicByteWriter {
public:
    explicit BasicByteWriter(Bytes& out) : m_out(out) {}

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

    bool ok() const { return !m_failed; }
    [[nodiscard]] uint32_t status() const { return m_failed ? COSRet::HOST_MEMORY : COSRet::OK; }

private:
    void put(const unsigned char* data, uint64_t n) {
        if (m_failed || n == 0) return;
        m_failed = COSAPI_TryAlloc([&] { m_out.insert(m_out.end(), data, data + n); }) != COSRet::OK;
    }

    Bytes& m_out;
    bool m_failed = false;
};

using ByteWriter = BasicByteWriter<std::vector<unsigned char>>;
