/*
 * SM2 signing for the simulated module's device authentication. Sm2PublicKey derives X || Y by
 * multiplying the curve generator by the private scalar. Sm2SignDigest builds an EVP key pair from
 * the private key and that public key through Sm2Key, signs, and converts the DER signature to
 * fixed-width r || s. MosAuth::InstallIn puts Handle behind CMD_SIGN. Handle logs each challenge
 * and signs it with the key chosen by SetSigner, all under one mutex.
 */
#include "simmodule/mos_auth.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "simmodule/dev_commands.h"
#include "simmodule/ossl_handles.h"

namespace qvtest {
namespace sim {

const uint8_t kDevAuthPrivateKey[32] = {
    0x24, 0xD5, 0xC9, 0x05, 0xB9, 0x91, 0x72, 0x7D, 0xAE, 0x79, 0x0E, 0x47, 0x4E, 0xDA, 0x20, 0x95,
    0xEE, 0x51, 0x64, 0x46, 0x23, 0x8F, 0x1C, 0x9A, 0x93, 0xCF, 0x2C, 0x9A, 0x41, 0xFF, 0x7C, 0x9A,
};

namespace {

// A key the library does not trust.
const uint8_t kOtherPrivateKey[32] = {
    0x61, 0x3A, 0x0C, 0x9E, 0x52, 0x17, 0xD4, 0x88, 0x2B, 0x70, 0xE5, 0x19, 0xC3, 0x46, 0xAF, 0x08,
    0x97, 0x1D, 0x6B, 0xF2, 0x30, 0x8C, 0x55, 0xE1, 0x0A, 0xB4, 0x7F, 0x26, 0xD9, 0x43, 0x15, 0x6C,
};

// The private key as an EVP key of the SM2 curve.
PkeyPtr Sm2Key(const uint8_t* priv, size_t privLen, const Bytes& pub) {
    // The private scalar is read big-endian from priv; the public point gets the 0x04 prefix of an
    // uncompressed SEC1 point, since the key import takes an encoded point rather than bare X ||
    // Y.
    BnPtr d(BN_bin2bn(priv, static_cast<int>(privLen), nullptr));
    Bytes point = {0x04};
    point.insert(point.end(), pub.begin(), pub.end());
    BldPtr bld(OSSL_PARAM_BLD_new());
    // Checked after both allocations so one early return covers either failure, with the handles
    // freeing whatever was made.
    if (!d || !bld) return nullptr;
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
        return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_KEYPAIR imports both halves, which the signer needs; the new key is owned by the
    // returned PkeyPtr.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    return PkeyPtr(key);
}

}  // namespace

bool Sm2PublicKey(const uint8_t* priv, size_t privLen, Bytes* pub) {
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    BnPtr d(BN_bin2bn(priv, static_cast<int>(privLen), nullptr));
    if (!group || !d) return false;
    PointPtr q(EC_POINT_new(group.get()));
    BnPtr x(BN_new());
    BnPtr y(BN_new());
    if (!q || !x || !y) return false;
    // Q = d·G: the null point and scalar arguments leave only the generator term.
    if (EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), q.get(), x.get(), y.get(), nullptr) != 1) {
        return false;
    }
    Bytes out(64);
    // Each coordinate is left-padded to 32 bytes, so a short coordinate still lands at its fixed
    // offset; *pub is written only on success.
    if (BN_bn2binpad(x.get(), out.data(), 32) != 32 || BN_bn2binpad(y.get(), out.data() + 32, 32) != 32) return false;
    *pub = out;
    return true;
}

bool Sm2SignDigest(const uint8_t* priv, size_t privLen, const Bytes& digest, Bytes* signature) {
    Bytes pub;
    // Only 32-byte keys and 32-byte digests are accepted; the public key is derived here so
    // callers pass only the private key.
    if (privLen != 32 || digest.size() != 32 || !Sm2PublicKey(priv, privLen, &pub)) return false;
    PkeyPtr key = Sm2Key(priv, privLen, pub);
    if (!key) return false;
    // The SM2 signer without a digest takes its input as the digest e.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t derLen = 0;
    // The first sign call with a null buffer only reports the largest DER length.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &derLen, digest.data(), digest.size()) != 1) {
        return false;
    }
    Bytes der(derLen);
    // This call updates derLen to the real length, which can be shorter than the first estimate.
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, digest.data(), digest.size()) != 1) return false;
    const unsigned char* p = der.data();
    // Parses the DER SEQUENCE of r and s.
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    if (!sig) return false;
    Bytes rs(64);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs.data() + 32, 32) != 32) {
        return false;
    }
    *signature = rs;
    return true;
}

std::shared_ptr<MosAuth> MosAuth::InstallIn(SimModule& sim) {
    auto auth = std::make_shared<MosAuth>();
    // The handler captures the shared_ptr, so the object lives as long as the module holds the
    // handler, even if the caller drops its copy.
    sim.SetHandler(CMD_SIGN, [auth](State&, const Request& request) { return auth->Handle(request); });
    return auth;
}

void MosAuth::SetSigner(Signer signer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signer = signer;
}

std::vector<Bytes> MosAuth::Challenges() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_challenges;
}

Reply MosAuth::Handle(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_challenges.push_back(request.data);
    // The challenge is logged before signing, so a request that Sm2SignDigest rejects, such as
    // data not 32 bytes long, still shows in Challenges and gets STATUS_FAIL.
    const uint8_t* key = m_signer == Signer::DeviceKey ? kDevAuthPrivateKey : kOtherPrivateKey;
    Bytes signature;
    if (!Sm2SignDigest(key, 32, request.data, &signature)) return Reply::Status(STATUS_FAIL);
    return Reply::Ok(signature);
}

}  // namespace sim
}  // namespace qvtest
