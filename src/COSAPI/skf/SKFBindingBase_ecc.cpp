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

// Builds the command bodies for the device's ECC operations and turns their replies into caller
// outputs. Most public methods run their work in a lambda given to operation: they check the
// pointers they need, write a big-endian body with SKFBodyWriter, send it through keyExchange or
// keyOutput under one of the constant rows here, and parse the reply with an SKF_Read helper
// before copying through putOutput or outputRoom. Each first and second version pair shares one
// worker that takes the row and a `second` flag. The flag adds key-length checks, picks handle
// widths and, in key agreement, asks for a second returned key. Bit lengths and handles are
// written before the buffer copy.
constexpr SKFKeyOpRow kGenECCKeyPair{SKFOp::genECCKeyPair, 0x70, P::Zero, P::Zero, Le::Zero, 0, R::Exact};
// Import and verify rows use Le::None with R::StatusOnly, and their callers call keyExchange with
// no reply argument, so they give back only a status.
constexpr SKFKeyOpRow kImportECCKeyPair{SKFOp::importECCKeyPair, 0x72, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
// P::Arg appears only on the rows whose callers fill args.p1: eccSignData puts signType there and
// exportPublicKey puts signFlag there.
constexpr SKFKeyOpRow kEccSignData{SKFOp::eccSignData, 0x74, P::Arg, P::Zero, Le::Zero, 0, R::AtLeast};
constexpr SKFKeyOpRow kEccVerify{SKFOp::eccVerify, 0x76, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
// The session-key export rows are R::Any and are sent with a length of 0; their replies are
// checked afterwards by SKF_ReadSM2CipherReply in sm2CipherOutput.
constexpr SKFKeyOpRow kEccExportSessionKey{SKFOp::eccExportSessionKey, 0x78, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kEccExportSessionKeyEx{SKFOp::eccExportSessionKeyEx, 0x80, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtECCEncrypt{SKFOp::extECCEncrypt, 0x7A, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtECCDecrypt{SKFOp::extECCDecrypt, 0x7C, P::Zero, P::Zero, Le::Zero, 0, R::Any};
// External signing is R::AtLeast, and extECCSignAs passes pointLen(bits), the same count it then
// copies out of reply.data.
constexpr SKFKeyOpRow kExtECCSign{SKFOp::extECCSign, 0x7E, P::Zero, P::Zero, Le::Zero, 0, R::AtLeast};
constexpr SKFKeyOpRow kGenerateAgreementData{
    SKFOp::generateAgreementDataWithECC, 0x82, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kGenerateAgreementDataAndKey{
    SKFOp::generateAgreementDataAndKeyWithECC, 0x84, P::Zero, P::Zero, Le::Zero, 0, R::Any};
// Only the generateKeyWithECC rows use Le::Fixed, with 4, which equals kHandleFieldLen.
constexpr SKFKeyOpRow kGenerateKeyWithECC{SKFOp::generateKeyWithECC, 0x86, P::Zero, P::Zero, Le::Fixed, 4, R::AtLeast};
constexpr SKFKeyOpRow kExportPublicKey{SKFOp::exportPublicKey, 0x88, P::Arg, P::Zero, Le::Zero, 0, R::AtLeast};
// The second-version import, agreement and generate-key rows reuse the first versions' instruction
// bytes (0x72, 0x82, 0x84, 0x86) under a different op. The second-version decrypt and sign rows
// have their own bytes, 0xF2 and 0xF4.
constexpr SKFKeyOpRow kImportECCKeyPair2{
    SKFOp::importECCKeyPair_v2, 0x72, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kExtECCDecrypt2{SKFOp::extECCDecrypt_v2, 0xF2, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtECCSign2{SKFOp::extECCSign_v2, 0xF4, P::Zero, P::Zero, Le::Zero, 0, R::AtLeast};
constexpr SKFKeyOpRow kGenerateAgreementData2{
    SKFOp::generateAgreementDataWithECC_v2, 0x82, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kGenerateAgreementDataAndKey2{
    SKFOp::generateAgreementDataAndKeyWithECC_v2, 0x84, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kGenerateKeyWithECC2{
    SKFOp::generateKeyWithECC_v2, 0x86, P::Zero, P::Zero, Le::Fixed, 4, R::AtLeast};

// Reply bytes before a key or signature: its bit length.
constexpr uint64_t kBitsLen = 4;

// The session key handle field of generateKeyWithECC.
constexpr uint64_t kHandleFieldLen = 4;

// Bytes of an ECC point or signature of bits.
uint64_t pointLen(uint32_t bits) {
    // Quarter of the bit count. For example 256 bits gives 64 bytes, which is twice the 32-byte
    // scalar that bits >> 3 gives in extECCDecryptAs.
    return bits >> 2;
}

// A key with its bit length in front and no length field.
void putKey(SKFBodyWriter& w, uint32_t bits, const unsigned char* key, uint64_t keyLen) {
    // Without a length field the device can only size the key from its neighbours or from bits.
    // This differs from lenBytes32, which puts a 4-byte length in front.
    w.be32(bits);
    w.bytes(key, keyLen);
}

// The five leading fields of importECCKeyPair.
void putImportHead(SKFBodyWriter& w, uint16_t appId, uint16_t containerId, uint32_t version, uint32_t symmAlgId,
                   uint32_t bits) {
    // Both import versions begin with these 16 bytes in this order: 2 + 2 + 4 + 4 + 4.
    w.be16(appId);
    w.be16(containerId);
    w.be32(version);
    w.be32(symmAlgId);
    w.be32(bits);
}

// The second versions take only keys of bits/4 bytes.
bool keysFit(const SKFBitsKey& a, const SKFBitsKey& b) {
    // For example, bits 256 with keyLen 64 fits, but keyLen 65 or bits 255 (pointLen 63) does not.
    // Both keys must fit.
    return a.keyLen == pointLen(a.bits) && b.keyLen == pointLen(b.bits);
}

// The bodies of the key agreement, both versions: the ids, the algorithm or
// the agreement handle, the two keys when given, the identity behind its
// 4-byte length.
void putAgreementBody(SKFBodyWriter& w, uint16_t appId, uint16_t containerId, uint32_t word, const SKFBitsKey* key,
                      const SKFBitsKey* tempKey, SKFByteRun id) {
    w.be16(appId);
    w.be16(containerId);
    // agreementDataAs passes algId here and generateKeyAs passes the agreement handle, so the slot
    // is always 4 bytes.
    w.be32(word);
    // A null key writes nothing at all. agreementDataAs passes null for both keys, so its body is
    // only the ids, algId and id.
    if (key != nullptr) putKey(w, key->bits, key->key, key->keyLen);
    if (tempKey != nullptr) putKey(w, tempKey->bits, tempKey->key, tempKey->keyLen);
    // The identity is the last field written here. agreementDataAndKeyAs then adds the sponsor
    // identity after it, also with a 4-byte length.
    w.lenBytes32(id.data, id.length);
}

}  // namespace

// ---- key pairs ----

uint32_t SKFBindingBase::genECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t bits,
                                       unsigned char* publicKey, uint64_t* publicKeyLen) {
    // The lambda's return value is the status of the whole call. Failures inside it return at
    // once, so nothing is sent once a check or a write has failed.
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Only the length pointer is required, so publicKey may be null here and is handed to
        // keyOutput as given.
        if (publicKeyLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        // The body is 8 bytes: appId, containerId, then the 4-byte bit length.
        w.be32(bits);
        if (!w.ok()) return w.status();
        // The expected key length is pointLen(bits), for example 64 bytes for 256 bits, under a
        // row marked R::Exact.
        return keyOutput(call, kGenECCKeyPair, body, {}, pointLen(bits), publicKey, publicKeyLen);
    });
}

uint32_t SKFBindingBase::importECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                                          uint32_t symmAlgId, uint32_t bits, const unsigned char* wrappedKey,
                                          uint64_t wrappedKeyLen, uint32_t publicBits, const unsigned char* publicKey,
                                          uint64_t publicKeyLen, const unsigned char* encryptedKey,
                                          uint64_t encryptedKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // All three inputs are required even when their lengths are zero.
        if (wrappedKey == nullptr || publicKey == nullptr || encryptedKey == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        putImportHead(w, appId, containerId, version, symmAlgId, bits);
        // The wrapped key is written as an SM2 cipher sized by the same bits as the head. Its own
        // status is returned before the writer's.
        const uint32_t split = SKF_PutSM2Cipher(w, bits, wrappedKey, wrappedKeyLen);
        if (split != COSRet::OK) return split;
        // The public key carries its own bit length, publicBits, which can differ from bits.
        putKey(w, publicBits, publicKey, publicKeyLen);
        // The encrypted key comes last with a 4-byte length, unlike the second version, which puts
        // it right after the head.
        w.lenBytes32(encryptedKey, encryptedKeyLen);
        if (!w.ok()) return w.status();
        return keyExchange(call, kImportECCKeyPair, body);
    });
}

uint32_t SKFBindingBase::importECCKeyPair_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                             uint32_t version, uint32_t symmAlgId, uint32_t bits,
                                             const unsigned char* encryptedKey, uint64_t encryptedKeyLen,
                                             const unsigned char* publicKey, uint64_t publicKeyLen,
                                             uint32_t wrappedBits, const unsigned char* wrappedKey,
                                             uint64_t wrappedKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (wrappedKey == nullptr || publicKey == nullptr || encryptedKey == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // The second version uses the same head, then the encrypted key with its length, the bare
        // public key, the wrapped key's bit length and finally the SM2 cipher.
        putImportHead(w, appId, containerId, version, symmAlgId, bits);
        w.lenBytes32(encryptedKey, encryptedKeyLen);
        // The public key is written with neither a bit length nor a length field, unlike the first
        // version's putKey.
        w.bytes(publicKey, publicKeyLen);
        w.be32(wrappedBits);
        // The cipher is still split by the head's bits, while wrappedBits only appears as a field
        // in the body.
        const uint32_t split = SKF_PutSM2Cipher(w, bits, wrappedKey, wrappedKeyLen);
        if (split != COSRet::OK) return split;
        if (!w.ok()) return w.status();
        return keyExchange(call, kImportECCKeyPair2, body);
    });
}

// Sends a 4-byte body of the two ids with signFlag in P1, inside the caller's call and without
// operation of its own. It passes kBitsLen because the reply starts with a 4-byte bit length.
uint32_t SKFBindingBase::publicKeyExchange(SKFCall& call, const SKFKeyOpRow& row, uint16_t appId, uint16_t containerId,
                                           uint8_t signFlag, SKFReply* reply) {
    SKFBody body;
    SKFBodyWriter w = body.writer();
    w.be16(appId);
    w.be16(containerId);
    if (!w.ok()) return w.status();
    SKFKeyArgs args;
    args.p1 = signFlag;
    return keyExchange(call, row, body, args, kBitsLen, reply);
}

uint32_t SKFBindingBase::exportPublicKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signFlag,
                                         unsigned char* keyKind, uint32_t* bits, unsigned char* publicKey,
                                         uint64_t* publicKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (keyKind == nullptr || bits == nullptr || publicKeyLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply reply;
        // The reply stays in the local SKFReply and is read right after the call.
        const uint32_t ret = publicKeyExchange(call, kExportPublicKey, appId, containerId, signFlag, &reply);
        if (ret != COSRet::OK) return ret;
        SKFPublicKeyReply key;
        // Parses the reply into bit length, kind and key material. keyKind is set only when
        // parsing succeeds.
        const uint32_t parsed = SKF_ReadPublicKeyReply(reply.data, reply.length, &key);
        // The bit length is an output also when the kind is not recognised.
        *bits = key.bits;
        if (parsed != COSRet::OK) return parsed;
        *keyKind = key.kind;
        // Copies only the key material. The kind and bits have already been written to their own
        // outputs.
        return putOutput(key.material, key.materialLen, publicKey, publicKeyLen, SKFShortOutput::KeepLength);
    });
}

// ---- signing and verification ----

uint32_t SKFBindingBase::eccSignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signType,
                                     const unsigned char* userId, uint64_t userIdLen, const unsigned char* data,
                                     uint64_t dataLen, uint32_t* bits, unsigned char* signature,
                                     uint64_t* signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // userId is not checked here, because it is needed only when signType asks for it.
        if (data == nullptr || bits == nullptr || signatureLen == nullptr) return COSRet::ARGUMENTBAD;
        // An unknown signType returns checkSignType's status before any body is written.
        uint32_t ret = checkSignType(signType);
        if (ret != COSRet::OK) return ret;
        // A signType of 1 means the body carries a user identity. The other types that
        // checkSignType lets through send only the data.
        const bool withUserId = signType == 1;
        if (withUserId && userId == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        // The user identity gets a 4-byte length because the data that follows has none.
        if (withUserId) w.lenBytes32(userId, userIdLen);
        // The data is the last field and has no length, so its length is what is left of the body.
        w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        SKFKeyArgs args;
        // The device learns the sign type from P1, and the body layout above changes to match it.
        args.p1 = signType;
        SKFReply reply;
        // kBitsLen asks for a reply that holds at least the 4-byte bit length in front of the
        // signature.
        ret = keyExchange(call, kEccSignData, body, args, kBitsLen, &reply);
        if (ret != COSRet::OK) return ret;
        SKFSignatureReply sig;
        const uint32_t parsed = SKF_ReadSignatureReply(reply.data, reply.length, &sig);
        // The bit length is an output also when the signature is cut.
        *bits = sig.bits;
        if (parsed != COSRet::OK) return parsed;
        // Copies the signature that follows the bit length. signatureLen is handled by putOutput
        // under KeepLength.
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
        // The public key goes in front with its bit length and no length field.
        putKey(w, bits, publicKey, publicKeyLen);
        // The data gets a 4-byte length so the device can find where the signature begins.
        w.lenBytes32(data, dataLen);
        // The signature is the last field, so it needs no length of its own.
        w.bytes(signature, signatureLen);
        if (!w.ok()) return w.status();
        // The verdict is the status alone, because the row is R::StatusOnly.
        return keyExchange(call, kEccVerify, body);
    });
}

// ---- session-key export, external encryption, decryption and signing ----

uint32_t SKFBindingBase::sm2CipherOutput(const SKFReply& reply, uint32_t* bits, uint16_t* handle, unsigned char* out,
                                         uint64_t* outLen) {
    SKFSM2CipherReply cipher;
    // A non-null handle pointer tells the parser that the reply carries a handle. Only
    // eccExportSessionKey passes one.
    const uint32_t parsed = SKF_ReadSM2CipherReply(reply.data, reply.length, handle != nullptr, &cipher);
    if (parsed != COSRet::OK) return parsed;
    // Written before the buffer is looked at: callers read them on a size query and on BUFFER_TOO_SMALL.
    *bits = cipher.bits;
    if (handle != nullptr) *handle = cipher.handle;
    bool sizeOnly = false;
    // When outputRoom sets sizeOnly, the required length has already been reported and nothing is
    // copied. A non-OK status, such as a buffer that is too small, is returned with bits and the
    // handle already set.
    const uint32_t ret = outputRoom(cipher.cipherLen(), out, outLen, SKFShortOutput::KeepLength, &sizeOnly);
    if (ret != COSRet::OK || sizeOnly) return ret;
    // The cipher is copied into out, and outLen is set to the same cipherLen that outputRoom
    // checked.
    SKF_CopySM2Cipher(cipher, out);
    *outLen = cipher.cipherLen();
    return COSRet::OK;
}

uint32_t SKFBindingBase::eccExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                             uint32_t algId, const unsigned char* publicKey, uint64_t publicKeyLen,
                                             uint32_t trailing, uint32_t* bits, unsigned char* wrapped,
                                             uint64_t* wrappedLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // The wrapped output buffer may be null so that the caller can ask for the size only. The
        // lengths, bits and handle pointers are required.
        if (publicKey == nullptr || bits == nullptr || wrappedLen == nullptr || keyHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.be16(appId);
        w.be16(containerId);
        // The body is the ids, the algorithm, the bare public key and then a final 4-byte word
        // from trailing.
        w.be32(algId);
        w.bytes(publicKey, publicKeyLen);
        w.be32(trailing);
        if (!w.ok()) return w.status();
        SKFReply reply;
        // Sent with a length of 0 under an R::Any row, so the cipher's layout is checked only by
        // sm2CipherOutput.
        const uint32_t ret = keyExchange(call, kEccExportSessionKey, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // Passing keyHandle means the reply is parsed with a handle, which is returned to the
        // caller.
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
        // Here the session key handle is an input, written between the ids and algId. The reply
        // has no handle, so sm2CipherOutput is given nullptr.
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
        // The body is the public key with its bit length and then the plain data with a 4-byte
        // length.
        putKey(w, bits, publicKey, publicKeyLen);
        w.lenBytes32(data, dataLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, kExtECCEncrypt, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // Encryption returns the same SM2 cipher form as session-key export, parsed without a
        // handle.
        return sm2CipherOutput(reply, outBits, nullptr, cipher, cipherLen);
    });
}

uint32_t SKFBindingBase::extECCDecryptAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint32_t bits,
                                         const unsigned char* privateKey, uint64_t privateKeyLen,
                                         const unsigned char* cipher, uint64_t cipherLen, unsigned char* out,
                                         uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (privateKey == nullptr || cipher == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        // For example, bits 256 gives a 32-byte scalar.
        const uint64_t scalarLen = bits >> 3;
        // Only the second version insists that the private key be exactly bits/8 bytes, for
        // example 32 for 256 bits. The first version sends any length.
        if (second && privateKeyLen != scalarLen) return COSRet::ARGUMENTBAD;
        // The private key goes in the body, the plain data comes in the reply.
        SKFBody body(SKFKeyBearing::Yes);
        // The reply is marked as key-bearing too, before anything is written or sent.
        call.keyBearingReply();
        SKFBodyWriter w = body.writer();
        putKey(w, bits, privateKey, privateKeyLen);
        // C1 is sized as 2 * 32 = 64 bytes in the second version and pointLen(256) = 64 in the
        // first. The two sizes differ only when bits is not a multiple of 8.
        const uint32_t split = SKF_PutSM2CipherC1(w, second ? 2 * scalarLen : pointLen(bits), cipher, cipherLen);
        if (split != COSRet::OK) return split;
        SKFReply reply;
        // Sent with a length of 0. The length-prefixed reply is checked by SKF_ReadLengthPrefixed
        // instead.
        uint32_t ret = keyExchange(call, row, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        const unsigned char* plain = nullptr;
        uint64_t plainLen = 0;
        // The plain data in the reply has a length field in front. plain points into the reply
        // buffer and is not a copy.
        ret = SKF_ReadLengthPrefixed(reply.data, reply.length, &plain, &plainLen);
        if (ret != COSRet::OK) return ret;
        return putOutput(plain, plainLen, out, outLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::extECCDecrypt(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                       uint64_t privateKeyLen, const unsigned char* cipher, uint64_t cipherLen,
                                       unsigned char* out, uint64_t* outLen) {
    // The first version sends the private key at whatever length it is given and splits C1 at
    // pointLen(bits).
    return extECCDecryptAs(kExtECCDecrypt, false, hDev, ctx, bits, privateKey, privateKeyLen, cipher, cipherLen, out,
                           outLen);
}

uint32_t SKFBindingBase::extECCDecrypt_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                          uint64_t privateKeyLen, const unsigned char* cipher, uint64_t cipherLen,
                                          unsigned char* out, uint64_t* outLen) {
    // The second version requires a bits/8-byte private key and splits C1 at twice that length.
    return extECCDecryptAs(kExtECCDecrypt2, true, hDev, ctx, bits, privateKey, privateKeyLen, cipher, cipherLen, out,
                           outLen);
}

uint32_t SKFBindingBase::extECCSignAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint32_t bits,
                                      const unsigned char* privateKey, uint64_t privateKeyLen,
                                      const unsigned char* data, uint64_t dataLen, unsigned char* signature,
                                      uint64_t* signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (privateKey == nullptr || data == nullptr || signatureLen == nullptr) return COSRet::ARGUMENTBAD;
        // Same exact-length rule as the decrypt worker: for 256 bits the private key must be 32
        // bytes.
        if (second && privateKeyLen != (bits >> 3)) return COSRet::ARGUMENTBAD;
        // The body is key-bearing, but unlike decryption the reply is not marked, since it holds
        // only the signature.
        SKFBody body(SKFKeyBearing::Yes);
        SKFBodyWriter w = body.writer();
        putKey(w, bits, privateKey, privateKeyLen);
        w.lenBytes32(data, dataLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        // Asks for at least pointLen(bits) bytes, for example 64 for 256 bits, so the copy below
        // stays within the reply.
        const uint32_t ret = keyExchange(call, row, body, {}, pointLen(bits), &reply);
        if (ret != COSRet::OK) return ret;
        // The signature length is taken from bits and not from reply.length, so any bytes past
        // pointLen(bits) are ignored.
        return putOutput(reply.data, pointLen(bits), signature, signatureLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::extECCSign(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                    uint64_t privateKeyLen, const unsigned char* data, uint64_t dataLen,
                                    unsigned char* signature, uint64_t* signatureLen) {
    return extECCSignAs(kExtECCSign, false, hDev, ctx, bits, privateKey, privateKeyLen, data, dataLen, signature,
                        signatureLen);
}

uint32_t SKFBindingBase::extECCSign_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                       uint64_t privateKeyLen, const unsigned char* data, uint64_t dataLen,
                                       unsigned char* signature, uint64_t* signatureLen) {
    return extECCSignAs(kExtECCSign2, true, hDev, ctx, bits, privateKey, privateKeyLen, data, dataLen, signature,
                        signatureLen);
}

// ---- key agreement ----

uint32_t SKFBindingBase::agreementOutput(const SKFReply& reply, uint64_t handleLen, uint32_t* bits, uint32_t* handle32,
                                         uint16_t* handle16, unsigned char* tempKey, uint64_t* tempKeyLen,
                                         uint32_t* bits2, unsigned char* key2, uint64_t* key2Len) {
    SKFAgreementReply a;
    // A non-null bits2 selects a two-key reply. agreementDataAs and agreementDataAndKeyAs pass
    // bits2 only in their second versions.
    const bool twoKeys = bits2 != nullptr;
    // handleLen gives the width of the handle field to the parser: kSKFAgreementHandleLen or
    // kSKFKeyIdLen.
    const uint32_t parsed = SKF_ReadAgreementReply(reply.data, reply.length, &a, twoKeys, handleLen);
    if (parsed != COSRet::OK) return parsed;
    *bits = a.bits;
    if (twoKeys) *bits2 = a.bits2;
    // The same parsed field feeds the 32-bit agreement handle or, cut to its low 16 bits, the
    // session key handle.
    if (handle32 != nullptr) *handle32 = a.handleField;
    if (handle16 != nullptr) *handle16 = static_cast<uint16_t>(a.handleField);
    // The first key is copied first. Its failure, such as a short buffer, stops the copy before
    // the second key.
    const uint32_t ret = putOutput(a.tempKey, a.tempKeyLen, tempKey, tempKeyLen, SKFShortOutput::KeepLength);
    // A size query of the first key leaves the second key alone.
    if (ret != COSRet::OK || !twoKeys || tempKey == nullptr) return ret;
    // The second key is copied only after the first one fully succeeded and was not a size query.
    return putOutput(a.key2, a.key2Len, key2, key2Len, SKFShortOutput::KeepLength);
}

uint32_t SKFBindingBase::agreementDataAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint16_t appId,
                                         uint16_t containerId, uint32_t algId, const unsigned char* id, uint64_t idLen,
                                         uint32_t* bits, unsigned char* tempPublicKey, uint64_t* tempPublicKeyLen,
                                         uint32_t* publicBits, unsigned char* publicKey, uint64_t* publicKeyLen,
                                         uint32_t* agreementHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // The temporary key buffer may be null for a size query. The identity, bits, length and
        // handle pointers are required.
        if (id == nullptr || bits == nullptr || tempPublicKeyLen == nullptr || agreementHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        // The second version also needs somewhere to put the second key's bit length and size.
        if (second && (publicBits == nullptr || publicKeyLen == nullptr)) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // No keys go in the body, only the ids, algId and the identity with its length.
        putAgreementBody(w, appId, containerId, algId, nullptr, nullptr, {id, idLen});
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, row, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // Both versions read a handle of kSKFAgreementHandleLen and return it whole through
        // agreementHandle. publicBits decides whether a second key is read.
        return agreementOutput(reply, kSKFAgreementHandleLen, bits, agreementHandle, nullptr, tempPublicKey,
                               tempPublicKeyLen, publicBits, publicKey, publicKeyLen);
    });
}

uint32_t SKFBindingBase::generateAgreementDataWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                                      uint32_t algId, const unsigned char* id, uint64_t idLen,
                                                      uint32_t* bits, unsigned char* tempPublicKey,
                                                      uint64_t* tempPublicKeyLen, uint32_t* agreementHandle) {
    // Passing null for the second key's outputs makes agreementOutput read a single-key reply.
    return agreementDataAs(kGenerateAgreementData, false, hDev, ctx, appId, containerId, algId, id, idLen, bits,
                           tempPublicKey, tempPublicKeyLen, nullptr, nullptr, nullptr, agreementHandle);
}

uint32_t SKFBindingBase::generateAgreementDataWithECC_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                                         uint32_t algId, const unsigned char* id, uint64_t idLen,
                                                         uint32_t* bits, unsigned char* tempPublicKey,
                                                         uint64_t* tempPublicKeyLen, uint32_t* publicBits,
                                                         unsigned char* publicKey, uint64_t* publicKeyLen,
                                                         uint32_t* agreementHandle) {
    // The second version returns the device's second public key next to the temporary one.
    return agreementDataAs(kGenerateAgreementData2, true, hDev, ctx, appId, containerId, algId, id, idLen, bits,
                           tempPublicKey, tempPublicKeyLen, publicBits, publicKey, publicKeyLen, agreementHandle);
}

uint32_t SKFBindingBase::agreementDataAndKeyAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx,
                                               uint16_t appId, uint16_t containerId, uint32_t algId,
                                               const SKFBitsKey& sponsor, const SKFBitsKey& sponsorTemp, SKFByteRun id,
                                               SKFByteRun sponsorId, uint32_t* bits, unsigned char* tempPublicKey,
                                               uint64_t* tempPublicKeyLen, uint32_t* publicBits,
                                               unsigned char* publicKey, uint64_t* publicKeyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Both sponsor keys and both identities are required, but the temporary key buffer may be
        // null for a size query.
        if (sponsor.key == nullptr || sponsorTemp.key == nullptr || id.data == nullptr || sponsorId.data == nullptr ||
            bits == nullptr || tempPublicKeyLen == nullptr || keyHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        // The second version also requires each sponsor key to be bits/4 bytes, for example 64 for
        // 256 bits.
        if (second && (publicBits == nullptr || publicKeyLen == nullptr || !keysFit(sponsor, sponsorTemp)))
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // The body is the ids, algId, the sponsor key, the sponsor temporary key and the identity,
        // with the sponsor identity after it.
        putAgreementBody(w, appId, containerId, algId, &sponsor, &sponsorTemp, id);
        w.lenBytes32(sponsorId.data, sponsorId.length);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = keyExchange(call, row, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // The handle field is kSKFKeyIdLen wide in the second version and kSKFAgreementHandleLen
        // wide in the first. It goes out cut to 16 bits through keyHandle.
        return agreementOutput(reply, second ? kSKFKeyIdLen : kSKFAgreementHandleLen, bits, nullptr, keyHandle,
                               tempPublicKey, tempPublicKeyLen, publicBits, publicKey, publicKeyLen);
    });
}

uint32_t SKFBindingBase::generateAgreementDataAndKeyWithECC(
    void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorBits,
    const unsigned char* sponsorPublicKey, uint64_t sponsorPublicKeyLen, uint32_t sponsorTempBits,
    const unsigned char* sponsorTempPublicKey, uint64_t sponsorTempPublicKeyLen, const unsigned char* id,
    uint64_t idLen, const unsigned char* sponsorId, uint64_t sponsorIdLen, uint32_t* bits, unsigned char* tempPublicKey,
    uint64_t* tempPublicKeyLen, uint16_t* keyHandle) {
    // The key pointers and lengths are packed into SKFBitsKey and SKFByteRun before the call. No
    // second-key outputs are passed, so one key is read.
    return agreementDataAndKeyAs(kGenerateAgreementDataAndKey, false, hDev, ctx, appId, containerId, algId,
                                 {sponsorBits, sponsorPublicKey, sponsorPublicKeyLen},
                                 {sponsorTempBits, sponsorTempPublicKey, sponsorTempPublicKeyLen}, {id, idLen},
                                 {sponsorId, sponsorIdLen}, bits, tempPublicKey, tempPublicKeyLen, nullptr, nullptr,
                                 nullptr, keyHandle);
}

uint32_t SKFBindingBase::generateAgreementDataAndKeyWithECC_v2(
    void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorBits,
    const unsigned char* sponsorPublicKey, uint64_t sponsorPublicKeyLen, uint32_t sponsorTempBits,
    const unsigned char* sponsorTempPublicKey, uint64_t sponsorTempPublicKeyLen, const unsigned char* id,
    uint64_t idLen, const unsigned char* sponsorId, uint64_t sponsorIdLen, uint32_t* bits, unsigned char* tempPublicKey,
    uint64_t* tempPublicKeyLen, uint32_t* publicBits, unsigned char* publicKey, uint64_t* publicKeyLen,
    uint16_t* keyHandle) {
    // Same packing as the first version, now with the outputs for the second key.
    return agreementDataAndKeyAs(kGenerateAgreementDataAndKey2, true, hDev, ctx, appId, containerId, algId,
                                 {sponsorBits, sponsorPublicKey, sponsorPublicKeyLen},
                                 {sponsorTempBits, sponsorTempPublicKey, sponsorTempPublicKeyLen}, {id, idLen},
                                 {sponsorId, sponsorIdLen}, bits, tempPublicKey, tempPublicKeyLen, publicBits,
                                 publicKey, publicKeyLen, keyHandle);
}

uint32_t SKFBindingBase::generateKeyAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint16_t appId,
                                       uint16_t containerId, uint32_t agreementHandle, const SKFBitsKey& responder,
                                       const SKFBitsKey& responderTemp, SKFByteRun responderId, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // All responder inputs and keyHandle are required, because no buffer is filled and there
        // is no size query.
        if (responder.key == nullptr || responderTemp.key == nullptr || responderId.data == nullptr ||
            keyHandle == nullptr)
            return COSRet::ARGUMENTBAD;
        // The second version rejects responder keys whose length is not bits/4 bytes.
        if (second && !keysFit(responder, responderTemp)) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // The agreement handle fills the 4-byte word slot that holds algId in the other agreement
        // bodies.
        putAgreementBody(w, appId, containerId, agreementHandle, &responder, &responderTemp, responderId);
        if (!w.ok()) return w.status();
        // The handle field: 4 bytes of which the low two count, or the 2-byte handle.
        const uint64_t fieldLen = second ? kSKFKeyIdLen : kHandleFieldLen;
        SKFReply reply;
        // fieldLen is also the shortest reply accepted, so the handle read below has bytes to
        // read.
        const uint32_t ret = keyExchange(call, row, body, {}, fieldLen, &reply);
        if (ret != COSRet::OK) return ret;
        ByteReader r(reply.data, reply.length);
        // For example, in the first version the bytes 00 01 00 2A read as 0x0001002A, and
        // keyHandle becomes 0x002A.
        const uint32_t field = fieldLen == kSKFKeyIdLen ? r.be16() : r.be32();
        if (!r.ok()) return r.status();
        *keyHandle = static_cast<uint16_t>(field);
        return COSRet::OK;
    });
}

uint32_t SKFBindingBase::generateKeyWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                            uint32_t agreementHandle, uint32_t responderBits,
                                            const unsigned char* responderPublicKey, uint64_t responderPublicKeyLen,
                                            uint32_t responderTempBits, const unsigned char* responderTempPublicKey,
                                            uint64_t responderTempPublicKeyLen, const unsigned char* responderId,
                                            uint64_t responderIdLen, uint16_t* keyHandle) {
    // The responder's keys and identity are packed for generateKeyAs. Their lengths are not
    // checked in this version.
    return generateKeyAs(kGenerateKeyWithECC, false, hDev, ctx, appId, containerId, agreementHandle,
                         {responderBits, responderPublicKey, responderPublicKeyLen},
                         {responderTempBits, responderTempPublicKey, responderTempPublicKeyLen},
                         {responderId, responderIdLen}, keyHandle);
}

uint32_t SKFBindingBase::generateKeyWithECC_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                               uint32_t agreementHandle, uint32_t responderBits,
                                               const unsigned char* responderPublicKey, uint64_t responderPublicKeyLen,
                                               uint32_t responderTempBits, const unsigned char* responderTempPublicKey,
                                               uint64_t responderTempPublicKeyLen, const unsigned char* responderId,
                                               uint64_t responderIdLen, uint16_t* keyHandle) {
    // The second version goes through generateKeyAs with keysFit and reads a handle of
    // kSKFKeyIdLen.
    return generateKeyAs(kGenerateKeyWithECC2, true, hDev, ctx, appId, containerId, agreementHandle,
                         {responderBits, responderPublicKey, responderPublicKeyLen},
                         {responderTempBits, responderTempPublicKey, responderTempPublicKeyLen},
                         {responderId, responderIdLen}, keyHandle);
}
