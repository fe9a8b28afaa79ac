// Internal helpers of the crypto primitives: the output length protocol,
// owning handles for libcrypto objects, fetched algorithms kept for the life
// of the process, and the provider set-up that single DES needs.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace qv_alg {

// The length protocol of the outputs, once out is null or shorter than need:
// *outLen becomes need, answering 0 to a size query (null out) and
// BUFFER_TOO_SMALL to a short buffer.
template <typename Len>
uint32_t AnswerOutputSize(const void* out, Len* outLen, Len need) {
    *outLen = need;
    return out == nullptr ? CommUtilRet::OK : CommUtilRet::BUFFER_TOO_SMALL;
}

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
template <typename T, void (*F)(T*)>
using Ptr = std::unique_ptr<T, Deleter<T, F>>;

using CipherCtxPtr = Ptr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdCtxPtr = Ptr<EVP_MD_CTX, EVP_MD_CTX_free>;
using PkeyPtr = Ptr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Ptr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BnPtr = Ptr<BIGNUM, BN_clear_free>;
using BnCtxPtr = Ptr<BN_CTX, BN_CTX_free>;

// Heap bytes that are wiped when released; never throws.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(size_t size) { reset(size); }
    ~SecureBuffer() { release(); }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    // Allocates size bytes (at least one); false when out of memory.
    bool reset(size_t size) {
        release();
        m_data = static_cast<uint8_t*>(OPENSSL_zalloc(size ? size : 1));
        m_size = m_data ? size : 0;
        return m_data != nullptr;
    }
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    void release() {
        if (m_data) OPENSSL_clear_free(m_data, m_size ? m_size : 1);
        m_data = nullptr;
        m_size = 0;
    }
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

enum class CipherId {
    AES128_ECB,
    AES128_CBC,
    AES256_ECB,
    AES256_CBC,
    AES256_OFB,
    AES256_CFB,
    AES256_GCM,
    DES_ECB,
    DES_CBC,
    DES_EDE3_ECB,
    DES_EDE3_CBC,
    SM4_ECB,
    SM4_CBC,
    SM4_OFB,
    SM4_CFB,
    COUNT
};

enum class DigestId { SHA1, SHA256, SHA512, RIPEMD160, SM3, COUNT };

// Fetched once per process; null when the algorithm is not available.
const EVP_CIPHER* Cipher(CipherId id);
const EVP_MD* Digest(DigestId id);

// Loads the legacy provider (single DES, and RIPEMD-160 on early 3.0
// releases) together with the default one, once; false when that failed.
bool LoadLegacyProvider();

// A named curve with a big-number context, for point arithmetic.
using GroupPtr = Ptr<EC_GROUP, EC_GROUP_free>;
using PointPtr = Ptr<EC_POINT, EC_POINT_clear_free>;
struct EcCurve {
    GroupPtr group;
    BnCtxPtr bn;
    // HOST_MEMORY when the curve or the context cannot be created.
    uint32_t open(int nid);
    PointPtr newPoint() const { return PointPtr(EC_POINT_new(group.get())); }
};
// X || Y (64 bytes) as a point; null unless it lies on the curve.
PointPtr ParsePoint(const EcCurve& c, const uint8_t* xy);
// X || Y of an affine point, 32 bytes each.
bool WritePoint(const EcCurve& c, const EC_POINT* p, uint8_t* out);

// Runs EVP_CipherUpdate over inputs of any length (the interface takes int).
bool CipherUpdateAll(EVP_CIPHER_CTX* ctx, uint8_t* out, uint64_t* written, const uint8_t* in, uint64_t inLen);

}  // namespace qv_alg
