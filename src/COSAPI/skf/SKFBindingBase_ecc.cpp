// The ECC operations: key pairs, signing and verification, session-key
// export, external encryption, decryption and signing, key agreement.
#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/skf/SKFBindingBase.h"

namespace {

using P = SKFKeyParam;
using Le = SKFKeyLe;
using R = SKFKeyReply;

constexpr SKFKeyOpRow kGenECCKeyPair{SKFOp::genECCKeyPair, 0x70, P::Zero, P::Zero, Le::Zero, 0, R::Exact};
constexpr SKFKeyOpRow kImportECCKeyPair{SKFOp::importECCKeyPair, 0x72, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kEccSignData{SKFOp::eccSignData, 0x74, P::Arg, P::Zero, Le::Zero, 0, R::AtLeast};
constexpr SKFKeyOpRow kEccVerify{SKFOp::eccVerify, 0x76, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kEccExportSessionKey{SKFOp::eccExportSessionKey, 0x78, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kEccExportSessionKeyEx{SKFOp::eccExportSessionKeyEx, 0x80, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtECCEncrypt{SKFOp::extECCEncrypt, 0x7A, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtECCDecrypt{SKFOp::extECCDecrypt, 0x7C, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtECCSign{SKFOp::extECCSign, 0x7E, P::Zero, P::Zero, Le::Zero, 0, R::AtLeast};
constexpr SKFKeyOpRow kGenerateAgreementData{
    SKFOp::generateAgreementDataWithECC, 0x82, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kGenerateAgreementDataAndKey{
    SKFOp::generateAgreementDataAndKeyWithECC, 0x84, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kGenerateKeyWithECC{SKFOp::generateKeyWithECC, 0x86, P::Zero, P::Zero, Le::Fixed, 4, R::AtLeast};
constexpr SKFKeyOpRow kExportPublicKey{SKFOp::exportPublicKey, 0x88, P::Arg, P::Zero, Le::Zero, 0, R::AtLeast};

// Reply bytes before a key or signature: its bit length.
constexpr uint64_t kBitsLen = 4;

// The session key handle field of generateKeyWithECC.
constexpr uint64_t kHandleFieldLen = 4;

// Bytes of an ECC point or signature of bits.
uint64_t pointLen(uint32_t bits) {
    return bits >> 2;
}

// A key with its bit length in front and no length field.
void putKey(SKFBodyWriter& w, uint32_t bits, const unsigned char* key, uint64_t keyLen) {
    w.be32(bits);
    w.bytes(key, keyLen);
}

}  // namespace

// ---- key pairs ----

uint32_t SKFBindingBase::genECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t bits,
                                       unsigned char* publicKey, uint64_t* publicKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKeyLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        w.be32(bits);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kGenECCKeyPair, body, {}, pointLen(bits), &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, publicKey, publicKeyLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::importECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                                          uint32_t symmAlgId, uint32_t bits, const unsigned char* wrappedKey,
                                          uint64_t wrappedKeyLen, uint32_t publicBits, const unsigned char* publicKey,
                                          uint64_t publicKeyLen, const unsigned char* encryptedKey,
                                          uint64_t encryptedKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (wrappedKey == nullptr || publicKey == nullptr || encryptedKey == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        w.be32(version);
        w.be32(symmAlgId);
        w.be32(bits);
        const uint32_t split = SKF_PutSM2Cipher(w, bits, wrappedKey, wrappedKeyLen);
        if (split != COSRet::OK) return split;
        putKey(w, publicBits, publicKey, publicKeyLen);
        w.lenBytes32(encryptedKey, encryptedKeyLen);
        if (!w.ok()) return w.status();
        return keyExchange(call, kImportECCKeyPair, body);
    });
}

uint32_t SKFBindingBase::exportPublicKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signFlag,
                                         unsigned char* keyKind, uint32_t* bits, unsigned char* publicKey,
                                         uint64_t* publicKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (keyKind == nullptr || bits == nullptr || publicKeyLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        if (!w.ok()) return w.status();
        SKFKeyArgs args;
        args.p1 = signFlag;
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kExportPublicKey, body, args, kBitsLen, &reply);
        if (ret != COSRet::OK) return ret;
        SKFPublicKeyReply key;
        const uint32_t parsed = SKF_ReadPublicKeyReply(reply.data, reply.length, &key);
        // The bit length is an output also when the kind is not recognised.
        *bits = key.bits;
        if (parsed != COSRet::OK) return parsed;
        *keyKind = key.kind;
        return putOutput(key.material, key.materialLen, publicKey, publicKeyLen, SKFShortOutput::KeepLength);
    });
}

// ---- signing and verification ----

uint32_t SKFBindingBase::eccSignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signType,
                                     const unsigned char* userId, uint64_t userIdLen, const unsigned char* data,
                                     uint64_t dataLen, uint32_t* bits, unsigned char* signature,
                                     uint64_t* signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (data == nullptr || bits == nullptr || signatureLen == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = checkSignType(signType);
        if (ret != COSRet::OK) return ret;
        const bool withUserId = signType == 1;
        if (withUserId && userId == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        if (withUserId) w.lenBytes32(userId, userIdLen);
        w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        SKFKeyArgs args;
        args.p1 = signType;
        SKFReply reply;
        ret = keyExchange(call, kEccSignData, body, args, kBitsLen, &reply);
        if (ret != COSRet::OK) return ret;
        SKFSignatureReply sig;
        const uint32_t parsed = SKF_ReadSignatureReply(reply.data, reply.length, &sig);
        // The bit length is an output also when the signature is cut.
        *bits = sig.bits;
        if (parsed != COSRet::OK) return parsed;
        return putOutput(sig.signature, sig.signatureLen, signature, signatureLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::eccVerify(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                   uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                   const unsigned char* signature, uint64_t signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || data == nullptr || signature == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        putKey(w, bits, publicKey, publicKeyLen);
        w.lenBytes32(data, dataLen);
        w.bytes(signature, signatureLen);
        if (!w.ok()) return w.status();
        return keyExchange(call, kEccVerify, body);
    });
}

// ---- session-key export, external encryption, decryption and signing ----

uint32_t SKFBindingBase::sm2CipherOutput(const SKFReply& reply, uint32_t* bits, uint16_t* handle, unsigned char* out,
                                         uint64_t* outLen) {
    SKFSM2CipherReply cipher;
    const uint32_t parsed = SKF_ReadSM2CipherReply(reply.data, reply.length, handle != nullptr, &cipher);
    if (parsed != COSRet::OK) return parsed;
    // Written before the buffer is looked at: callers read them on a size query and on BUFFER_TOO_SMALL.
    *bits = cipher.bits;
    if (handle != nullptr) *handle = cipher.handle;
    bool sizeOnly = false;
    const uint32_t ret = outputRoom(cipher.cipherLen(), out, outLen, SKFShortOutput::KeepLength, &sizeOnly);
    if (ret != COSRet::OK || sizeOnly) return ret;
    SKF_CopySM2Cipher(cipher, out);
    *outLen = cipher.cipherLen();
    return COSRet::OK;
}

uint32_t SKFBindingBase::eccExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                             uint32_t algId, const unsigned char* publicKey, uint64_t publicKeyLen,
                                             uint32_t trailing, uint32_t* bits, unsigned char* wrapped,
                                             uint64_t* wrappedLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || bits == nullptr || wrappedLen == nullptr || keyHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        w.bytes(publicKey, publicKeyLen);
        w.be32(trailing);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kEccExportSessionKey, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        return sm2CipherOutput(reply, bits, keyHandle, wrapped, wrappedLen);
    });
}

uint32_t SKFBindingBase::eccExportSessionKeyEx(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                               uint16_t keyHandle, uint32_t algId, const unsigned char* publicKey,
                                               uint64_t publicKeyLen, uint32_t* bits, unsigned char* wrapped,
                                               uint64_t* wrappedLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || bits == nullptr || wrappedLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        w.be16(keyHandle);
        w.be32(algId);
        w.bytes(publicKey, publicKeyLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kEccExportSessionKeyEx, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        return sm2CipherOutput(reply, bits, nullptr, wrapped, wrappedLen);
    });
}

uint32_t SKFBindingBase::extECCEncrypt(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                       uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                       uint32_t* outBits, unsigned char* cipher, uint64_t* cipherLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || data == nullptr || outBits == nullptr || cipherLen == nullptr)
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        putKey(w, bits, publicKey, publicKeyLen);
        w.lenBytes32(data, dataLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kExtECCEncrypt, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        return sm2CipherOutput(reply, outBits, nullptr, cipher, cipherLen);
    });
}

uint32_t SKFBindingBase::extECCDecrypt(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                       uint64_t privateKeyLen, const unsigned char* cipher, uint64_t cipherLen,
                                       unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (privateKey == nullptr || cipher == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        // The private key goes in the body, the plain data comes in the reply.
        SKFBody body(SKFKeyBearing::Yes);
        call.keyBearingReply();
        SKFBodyWriter w = body.writer();
        putKey(w, bits, privateKey, privateKeyLen);
        const uint32_t split = SKF_PutSM2Cipher(w, bits, cipher, cipherLen);
        if (split != COSRet::OK) return split;
        SKFReply reply;
        uint32_t ret = keyExchange(call, kExtECCDecrypt, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        const unsigned char* plain = nullptr;
        uint64_t plainLen = 0;
        ret = SKF_ReadLengthPrefixed(reply.data, reply.length, &plain, &plainLen);
        if (ret != COSRet::OK) return ret;
        return putOutput(plain, plainLen, out, outLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::extECCSign(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                    uint64_t privateKeyLen, const unsigned char* data, uint64_t dataLen,
                                    unsigned char* signature, uint64_t* signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (privateKey == nullptr || data == nullptr || signatureLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body(SKFKeyBearing::Yes);
        SKFBodyWriter w = body.writer();
        putKey(w, bits, privateKey, privateKeyLen);
        w.lenBytes32(data, dataLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kExtECCSign, body, {}, pointLen(bits), &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, pointLen(bits), signature, signatureLen, SKFShortOutput::KeepLength);
    });
}

// ---- key agreement ----

uint32_t SKFBindingBase::agreementOutput(const SKFReply& reply, uint32_t* bits, uint32_t* handle32, uint16_t* handle16,
                                         unsigned char* tempKey, uint64_t* tempKeyLen) {
    SKFAgreementReply a;
    const uint32_t parsed = SKF_ReadAgreementReply(reply.data, reply.length, &a);
    if (parsed != COSRet::OK) return parsed;
    *bits = a.bits;
    if (handle32 != nullptr) *handle32 = a.handleField;
    if (handle16 != nullptr) *handle16 = static_cast<uint16_t>(a.handleField);
    return putOutput(a.tempKey, a.tempKeyLen, tempKey, tempKeyLen, SKFShortOutput::KeepLength);
}

uint32_t SKFBindingBase::generateAgreementDataWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                                      uint32_t algId, const unsigned char* id, uint64_t idLen,
                                                      uint32_t* bits, unsigned char* tempPublicKey,
                                                      uint64_t* tempPublicKeyLen, uint32_t* agreementHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (id == nullptr || bits == nullptr || tempPublicKeyLen == nullptr || agreementHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        w.lenBytes32(id, idLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kGenerateAgreementData, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        return agreementOutput(reply, bits, agreementHandle, nullptr, tempPublicKey, tempPublicKeyLen);
    });
}

uint32_t SKFBindingBase::generateAgreementDataAndKeyWithECC(
    void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorBits,
    const unsigned char* sponsorPublicKey, uint64_t sponsorPublicKeyLen, uint32_t sponsorTempBits,
    const unsigned char* sponsorTempPublicKey, uint64_t sponsorTempPublicKeyLen, const unsigned char* id,
    uint64_t idLen, const unsigned char* sponsorId, uint64_t sponsorIdLen, uint32_t* bits, unsigned char* tempPublicKey,
    uint64_t* tempPublicKeyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (sponsorPublicKey == nullptr || sponsorTempPublicKey == nullptr || id == nullptr || sponsorId == nullptr ||
            bits == nullptr || tempPublicKeyLen == nullptr || keyHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        putKey(w, sponsorBits, sponsorPublicKey, sponsorPublicKeyLen);
        putKey(w, sponsorTempBits, sponsorTempPublicKey, sponsorTempPublicKeyLen);
        w.lenBytes32(id, idLen);
        w.lenBytes32(sponsorId, sponsorIdLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kGenerateAgreementDataAndKey, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        return agreementOutput(reply, bits, nullptr, keyHandle, tempPublicKey, tempPublicKeyLen);
    });
}

uint32_t SKFBindingBase::generateKeyWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                            uint32_t agreementHandle, uint32_t responderBits,
                                            const unsigned char* responderPublicKey, uint64_t responderPublicKeyLen,
                                            uint32_t responderTempBits, const unsigned char* responderTempPublicKey,
                                            uint64_t responderTempPublicKeyLen, const unsigned char* responderId,
                                            uint64_t responderIdLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (responderPublicKey == nullptr || responderTempPublicKey == nullptr || responderId == nullptr ||
            keyHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        w.be32(agreementHandle);
        putKey(w, responderBits, responderPublicKey, responderPublicKeyLen);
        putKey(w, responderTempBits, responderTempPublicKey, responderTempPublicKeyLen);
        w.lenBytes32(responderId, responderIdLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kGenerateKeyWithECC, body, {}, kHandleFieldLen, &reply);
        if (ret != COSRet::OK) return ret;
        ByteReader r(reply.data, reply.length);
        const uint32_t field = r.be32();
        if (!r.ok()) return r.status();
        *keyHandle = static_cast<uint16_t>(field);
        return COSRet::OK;
    });
}
