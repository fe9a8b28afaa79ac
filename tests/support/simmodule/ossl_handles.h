// Owning handles for the libcrypto objects of the simulated module, and the
// SHA-256 digest its commands check and sign.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

// Deleter that calls the library free function given as its template argument; being stateless, it
// adds no storage to each unique_ptr, and each alias below pairs a type with its own free
// function.
template <typename T, void (*F)(T*)>
struct OsslFree {
    void operator()(T* p) const { F(p); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, OsslFree<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, OsslFree<EC_POINT, EC_POINT_free>>;
using BnPtr = std::unique_ptr<BIGNUM, OsslFree<BIGNUM, BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslFree<BN_CTX, BN_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, OsslFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, OsslFree<OSSL_PARAM, OSSL_PARAM_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, OsslFree<ECDSA_SIG, ECDSA_SIG_free>>;

// Hashes data with SHA-256 in one call; the result length is what EVP_Digest reports in n, 32
// bytes for SHA-256.
inline Bytes Sha256Digest(const Bytes& data) {
    uint8_t out[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
    return Bytes(out, out + n);
}

}  // namespace sim
}  // namespace qvtest
