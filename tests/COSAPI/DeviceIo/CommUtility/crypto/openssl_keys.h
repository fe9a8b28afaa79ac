// Keys and signatures on OpenSSL's side, for cross-checks against our raw formats.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

#include "crypto_test_util.h"

namespace cryptotest {

// EC or SM2 key from 32-byte d (may be empty) and X || Y.
inline EVP_PKEY* EcKey(const char* type, const char* group, const Bytes& priv, const Bytes& pub) {
    // The public key is passed to OpenSSL as an uncompressed point, the 0x04 prefix followed by X
    // || Y.
    Bytes oct = {0x04};
    oct.insert(oct.end(), pub.begin(), pub.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* d = priv.empty() ? nullptr : BN_bin2bn(priv.data(), static_cast<int>(priv.size()), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, oct.data(), oct.size());
    if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // key stays null if the import fails. On success the caller owns the returned key and must
    // free it with EVP_PKEY_free.
    EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(d);
    return key;
}

// Converts a 64-byte r || s signature, each half 32 bytes big-endian, to DER. ECDSA_SIG_set0 takes
// ownership of both BIGNUMs, so only s is freed.
inline Bytes RawToDer(const Bytes& sig) {
    ECDSA_SIG* s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(s, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    ECDSA_SIG_free(s);
    return out;
}

inline Bytes DerToRaw(const Bytes& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes out(64);
    const BIGNUM* r = nullptr;
    const BIGNUM* sv = nullptr;
    ECDSA_SIG_get0(s, &r, &sv);
    // DER drops leading zero bytes, so BN_bn2binpad pads r and s back to 32 bytes each.
    BN_bn2binpad(r, out.data(), 32);
    BN_bn2binpad(sv, out.data() + 32, 32);
    ECDSA_SIG_free(s);
    return out;
}

// Signature over a given digest with EVP_PKEY_sign (DER).
inline Bytes PkeySign(EVP_PKEY* key, const Bytes& digest) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    EVP_PKEY_sign_init(ctx);
    // The first call with a null buffer yields the maximum size. The second call sets len to the
    // actual DER length, which can be shorter, hence the resize.
    EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size());
    Bytes out(len);
    EVP_PKEY_sign(ctx, out.data(), &len, digest.data(), digest.size());
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

inline bool PkeyVerify(EVP_PKEY* key, const Bytes& der, const Bytes& digest) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // Only a return of 1 counts as success; EVP_PKEY_verify returns 0 for a bad signature and a
    // negative value on error.
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace cryptotest
