// Session and symmetric keys, the symmetric ciphers, digests and MACs on the
// key, with the body builders they share.
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/skf/SKFBindingBase.h"

namespace {

constexpr uint8_t kInsImportSessionKey = 0xA0;
constexpr uint8_t kInsImportSymmKey = 0xA2;
constexpr uint8_t kInsSetSymmKey = 0x8C;
constexpr uint8_t kInsEncryptInit = 0xA4;
constexpr uint8_t kInsEncrypt = 0xA6;
constexpr uint8_t kInsEncryptUpdate = 0xA8;
constexpr uint8_t kInsEncryptFinal = 0xAA;
constexpr uint8_t kInsDecryptInit = 0xAC;
constexpr uint8_t kInsDecrypt = 0xAE;
constexpr uint8_t kInsDecryptUpdate = 0xB0;
constexpr uint8_t kInsDecryptFinal = 0xB2;
constexpr uint8_t kInsDigestInit = 0xB4;
constexpr uint8_t kInsDigest = 0xB6;
constexpr uint8_t kInsDigestUpdate = 0xB8;
constexpr uint8_t kInsDigestFinal = 0xBA;
constexpr uint8_t kInsMacInit = 0xBC;
constexpr uint8_t kInsMac = 0xBE;
constexpr uint8_t kInsMacUpdate = 0xC0;
constexpr uint8_t kInsMacFinal = 0xC2;
constexpr uint8_t kInsDestroySessionKey = 0xC4;

constexpr uint64_t kKeyHandleLen = 2;
constexpr uint64_t kMacLe = 16;
// SM2 ciphertext: C1 is bits/4 bytes, C3 32.
constexpr uint64_t kSm2HashLen = 32;

// ---- length fields (the body writer's rule until it is shared) ----

constexpr uint64_t kMaxField16 = 0xFFFF;

bool fitsField16(uint64_t n) {
    return n <= kMaxField16;
}

uint8_t digestP2(uint32_t hashId) {
    switch (hashId) {
    case 1: return 0x01;
    case 2: return 0x02;
    case 4: return 0x03;
    default: return 0;
    }
}

}  // namespace

// ---- shared body builders ----

uint32_t SKFBindingBase::keyIdsBody(uint16_t appId, uint16_t containerId, uint16_t keyHandle, const unsigned char* data,
                                    uint64_t dataLen, std::vector<unsigned char>& body) {
    ByteWriter w(body);
    w.be16(appId);
    w.be16(containerId);
    w.be16(keyHandle);
    if (data != nullptr) w.bytes(data, dataLen);
    return w.status();
}

uint32_t SKFBindingBase::cipherInitBody(const SKFCipherInit& init, std::vector<unsigned char>& body) {
    if (init.iv.data == nullptr && init.iv.length > 0) return COSRet::ARGUMENTBAD;
    for (size_t i = 0; i < init.extraCount; ++i)
        if (init.extras[i].data == nullptr && init.extras[i].length > 0) return COSRet::ARGUMENTBAD;
    if (!fitsField16(init.iv.length)) return COSRet::DATA_LEN_ERROR;
    for (size_t i = 0; i < init.extraCount; ++i)
        if (!fitsField16(init.extras[i].length)) return COSRet::DATA_LEN_ERROR;

    ByteWriter w(body);
    w.be16(init.appId);
    w.be16(init.containerId);
    w.be16(init.keyHandle);
    w.be32(init.algId);
    w.be16(static_cast<uint16_t>(init.iv.length));
    w.bytes(init.iv.data, init.iv.length);
    if (init.secondVersion) {
        w.be32(init.paddingType);
    } else {
        w.be32(init.paddingType != 0 ? 1 : 0);
        w.be32(init.feedBitLen);
    }
    for (size_t i = 0; i < init.extraCount; ++i) {
        w.be16(static_cast<uint16_t>(init.extras[i].length));
        w.bytes(init.extras[i].data, init.extras[i].length);
    }
    return w.status();
}

uint32_t SKFBindingBase::readKeyHandle(const SKFReply& reply, uint16_t* keyHandle) {
    ByteReader r(reply.data, reply.length);
    const uint16_t handle = r.be16();
    if (!r.ok()) return r.status();
    *keyHandle = handle;
    return COSRet::OK;
}

uint32_t SKFBindingBase::keyedDataOutput(SKFCall& call, SKFOp op, uint8_t ins, bool withLe, uint64_t le, uint16_t appId,
                                         uint16_t containerId, uint16_t keyHandle, const unsigned char* data,
                                         uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    std::vector<unsigned char> body;
    uint32_t ret = keyIdsBody(appId, containerId, keyHandle, data, dataLen, body);
    if (ret != COSRet::OK) return ret;
    SKFApdu apdu = SKFApdu::of(ins).data(body.data(), body.size());
    if (withLe) apdu.expect(le);
    SKFReply reply;
    ret = exchange(call, op, apdu, SKFReplyRule::any(), &reply);
    if (ret != COSRet::OK) return ret;
    return putOutput(reply.data, reply.length, out, outLen, SKFShortOutput::KeepLength);
}

// ---- session and symmetric keys ----

uint32_t SKFBindingBase::importSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                          uint8_t wrapType, uint32_t bits, const unsigned char* wrappedKey,
                                          uint64_t wrappedKeyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (wrappedKey == nullptr || keyHandle == nullptr) return COSRet::ARGUMENTBAD;
        const bool ecc = wrapType != 0;
        const uint64_t c1Len = bits >> 2;
        if (ecc && wrappedKeyLen < c1Len + kSm2HashLen) return COSRet::ARGUMENTBAD;

        SKFSecretBytes body;
        BasicByteWriter<SKFSecretBytes> w(body);
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        if (ecc) {
            // C1 || C3 || C2 goes as bit length, C1, C3, C2's length, C2.
            const uint64_t c2Len = wrappedKeyLen - c1Len - kSm2HashLen;
            w.be32(static_cast<uint32_t>(wrappedKeyLen + 8));
            w.be32(bits);
            w.bytes(wrappedKey, c1Len + kSm2HashLen);
            w.be32(static_cast<uint32_t>(c2Len));
            w.bytes(wrappedKey + c1Len + kSm2HashLen, c2Len);
        } else {
            w.be32(static_cast<uint32_t>(wrappedKeyLen));
            w.bytes(wrappedKey, wrappedKeyLen);
        }
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret =
            exchange(call, SKFOp::importSessionKey, SKFApdu::of(kInsImportSessionKey).data(body.data(), body.size()),
                     SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return readKeyHandle(reply, keyHandle);
    });
}

uint32_t SKFBindingBase::importSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                       const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (key == nullptr || keyHandle == nullptr) return COSRet::ARGUMENTBAD;
        if (!fitsField16(keyLen)) return COSRet::DATA_LEN_ERROR;
        // The key goes in clear: the body is cleared when it is released.
        SKFSecretBytes body;
        BasicByteWriter<SKFSecretBytes> w(body);
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        w.be16(static_cast<uint16_t>(keyLen));
        w.bytes(key, keyLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret =
            exchange(call, SKFOp::importSymmKey,
                     SKFApdu::of(kInsImportSymmKey).data(body.data(), body.size()).expect(kKeyHandleLen),
                     SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return readKeyHandle(reply, keyHandle);
    });
}

uint32_t SKFBindingBase::setSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                    const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (key == nullptr || keyHandle == nullptr) return COSRet::ARGUMENTBAD;
        SKFSecretBytes body;
        BasicByteWriter<SKFSecretBytes> w(body);
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        w.bytes(key, keyLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = exchange(call, SKFOp::setSymmKey,
                                      SKFApdu::of(kInsSetSymmKey).data(body.data(), body.size()).expect(kKeyHandleLen),
                                      SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return readKeyHandle(reply, keyHandle);
    });
}

uint32_t SKFBindingBase::destroySessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                           uint16_t keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        std::vector<unsigned char> body;
        const uint32_t ret = keyIdsBody(appId, containerId, keyHandle, nullptr, 0, body);
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::destroySessionKey,
                        SKFApdu::of(kInsDestroySessionKey).data(body.data(), body.size()).expect(0),
                        SKFReplyRule::statusOnly());
    });
}

// ---- symmetric encryption and decryption ----

uint32_t SKFBindingBase::encryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                     uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                     uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        SKFCipherInit init;
        init.appId = appId;
        init.containerId = containerId;
        init.keyHandle = keyHandle;
        init.algId = algId;
        init.iv = {iv, ivLen};
        init.paddingType = paddingType;
        init.feedBitLen = feedBitLen;
        init.extras[0] = {extra, extraLen};
        init.extraCount = 1;
        std::vector<unsigned char> body;
        const uint32_t ret = cipherInitBody(init, body);
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::encryptInit, SKFApdu::of(kInsEncryptInit).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::decryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                     uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                     uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen,
                                     const unsigned char* extra2, uint64_t extra2Len) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        SKFCipherInit init;
        init.appId = appId;
        init.containerId = containerId;
        init.keyHandle = keyHandle;
        init.algId = algId;
        init.iv = {iv, ivLen};
        init.paddingType = paddingType;
        init.feedBitLen = feedBitLen;
        // The second extra data goes first.
        init.extras[0] = {extra2, extra2Len};
        init.extras[1] = {extra, extraLen};
        init.extraCount = 2;
        std::vector<unsigned char> body;
        const uint32_t ret = cipherInitBody(init, body);
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::decryptInit, SKFApdu::of(kInsDecryptInit).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::encrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::encrypt, kInsEncrypt, true, 0, appId, containerId, keyHandle, data, dataLen,
                               out, outLen);
    });
}

uint32_t SKFBindingBase::encryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                       const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                       uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::encryptUpdate, kInsEncryptUpdate, false, 0, appId, containerId, keyHandle,
                               data, dataLen, out, outLen);
    });
}

uint32_t SKFBindingBase::encryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                      const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                      uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::encryptFinal, kInsEncryptFinal, false, 0, appId, containerId, keyHandle,
                               data, dataLen, out, outLen);
    });
}

uint32_t SKFBindingBase::decrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::decrypt, kInsDecrypt, false, 0, appId, containerId, keyHandle, data,
                               dataLen, out, outLen);
    });
}

uint32_t SKFBindingBase::decryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                       const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                       uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::decryptUpdate, kInsDecryptUpdate, false, 0, appId, containerId, keyHandle,
                               data, dataLen, out, outLen);
    });
}

uint32_t SKFBindingBase::decryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                      const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                      uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::decryptFinal, kInsDecryptFinal, false, 0, appId, containerId, keyHandle,
                               data, dataLen, out, outLen);
    });
}

// ---- digest ----

uint32_t SKFBindingBase::digestInit(void* hDev, void* ctx, uint32_t hashId, uint32_t bits,
                                    const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* id,
                                    uint64_t idLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        uint64_t digestLen = 0;
        const uint32_t ret = checkHashAlg(hashId, digestLen);
        if (ret != COSRet::OK) return ret;
        const uint8_t p2 = digestP2(hashId);
        if (p2 == 0) return COSRet::ARGUMENTBAD;
        // The signer's identity goes only when both parts are given.
        std::vector<unsigned char> body;
        if (publicKey != nullptr && id != nullptr) {
            ByteWriter w(body);
            w.be32(bits);
            w.bytes(publicKey, publicKeyLen);
            w.be32(static_cast<uint32_t>(idLen));
            w.bytes(id, idLen);
            if (!w.ok()) return w.status();
        }
        return exchange(call, SKFOp::digestInit, SKFApdu::of(kInsDigestInit, 0, p2).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

namespace {

// digest and digestFinal: the algorithm is checked, not sent.
template <class Api>
uint32_t checkDigestAlg(Api& api, uint32_t hashId) {
    uint64_t len = 0;
    uint32_t ret = api.checkHashAlg(hashId, len);
    if (ret != COSRet::OK) return ret;
    return api.getAlgBlockLen(hashId, &len);
}

}  // namespace

uint32_t SKFBindingBase::digest(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = checkDigestAlg(*this, hashId);
        if (ret != COSRet::OK) return ret;
        SKFReply reply;
        ret = exchange(call, SKFOp::digest, SKFApdu::of(kInsDigest).data(data, dataLen), SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, out, outLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::digestUpdate(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (data == nullptr) return COSRet::ARGUMENTBAD;
        return exchange(call, SKFOp::digestUpdate, SKFApdu::of(kInsDigestUpdate).data(data, dataLen),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::digestFinal(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data,
                                     uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = checkDigestAlg(*this, hashId);
        if (ret != COSRet::OK) return ret;
        // No data: an empty body whatever the length.
        const uint64_t n = data != nullptr ? dataLen : 0;
        SKFReply reply;
        ret =
            exchange(call, SKFOp::digestFinal, SKFApdu::of(kInsDigestFinal).data(data, n), SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, out, outLen, SKFShortOutput::KeepLength);
    });
}

// ---- MAC ----

uint32_t SKFBindingBase::macInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                 uint32_t feedBitLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        SKFCipherInit init;
        init.appId = appId;
        init.containerId = containerId;
        init.keyHandle = keyHandle;
        init.algId = algId;
        init.iv = {iv, ivLen};
        init.paddingType = paddingType;
        init.feedBitLen = feedBitLen;
        std::vector<unsigned char> body;
        const uint32_t ret = cipherInitBody(init, body);
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::macInit, SKFApdu::of(kInsMacInit).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::mac(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                             const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::mac, kInsMac, true, kMacLe, appId, containerId, keyHandle, data, dataLen,
                               out, outLen);
    });
}

uint32_t SKFBindingBase::macUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                   const unsigned char* data, uint64_t dataLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (data == nullptr) return COSRet::ARGUMENTBAD;
        std::vector<unsigned char> body;
        const uint32_t ret = keyIdsBody(appId, containerId, keyHandle, data, dataLen, body);
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::macUpdate, SKFApdu::of(kInsMacUpdate).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::macFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                  const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        return keyedDataOutput(call, SKFOp::macFinal, kInsMacFinal, true, kMacLe, appId, containerId, keyHandle, data,
                               dataLen, out, outLen);
    });
}
