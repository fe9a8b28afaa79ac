// Session and symmetric keys, the symmetric ciphers, digests, MACs and HMACs
// on the key, the external cipher and HMAC, with the body builders they share.
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/skf/SKFBindingBase.h"

namespace {

using P = SKFKeyParam;
using Le = SKFKeyLe;
using R = SKFKeyReply;

// Each row gives an operation its hex code, the sources of its two parameter bytes, how the
// expected reply length is set (none, zero, a fixed count from the next column, or the call's own
// argument), and whether the reply carries data or only status. The rows are passed to
// keyExchange, and keyedStep reads their reply and length columns. In this group only digestInit
// takes a parameter byte from the call: its P2, which startDigest fills.
constexpr SKFKeyOpRow kImportSessionKey{SKFOp::importSessionKey, 0xA0, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kImportSymmKey{SKFOp::importSymmKey, 0xA2, P::Zero, P::Zero, Le::Fixed, 2, R::Any};
constexpr SKFKeyOpRow kSetSymmKey{SKFOp::setSymmKey, 0x8C, P::Zero, P::Zero, Le::Fixed, 2, R::Any};
constexpr SKFKeyOpRow kEncryptInit{SKFOp::encryptInit, 0xA4, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kEncrypt{SKFOp::encrypt, 0xA6, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kEncryptUpdate{SKFOp::encryptUpdate, 0xA8, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kEncryptFinal{SKFOp::encryptFinal, 0xAA, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kDecryptInit{SKFOp::decryptInit, 0xAC, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kDecrypt{SKFOp::decrypt, 0xAE, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kDecryptUpdate{SKFOp::decryptUpdate, 0xB0, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kDecryptFinal{SKFOp::decryptFinal, 0xB2, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kDigestInit{SKFOp::digestInit, 0xB4, P::Zero, P::Arg, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kDigest{SKFOp::digest, 0xB6, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kDigestUpdate{SKFOp::digestUpdate, 0xB8, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kDigestFinal{SKFOp::digestFinal, 0xBA, P::Zero, P::Zero, Le::None, 0, R::Any};
constexpr SKFKeyOpRow kMacInit{SKFOp::macInit, 0xBC, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
// mac and macFinal are the only rows here with a fixed expected length of 16; importSymmKey and
// setSymmKey use a fixed 2.
constexpr SKFKeyOpRow kMac{SKFOp::mac, 0xBE, P::Zero, P::Zero, Le::Fixed, 16, R::Any};
constexpr SKFKeyOpRow kMacUpdate{SKFOp::macUpdate, 0xC0, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kMacFinal{SKFOp::macFinal, 0xC2, P::Zero, P::Zero, Le::Fixed, 16, R::Any};
constexpr SKFKeyOpRow kDestroySessionKey{SKFOp::destroySessionKey, 0xC4, P::Zero, P::Zero, Le::Zero, 0, R::StatusOnly};

// kHmac and kHmacFinal take their expected length from the call (Le::Arg), which keyedStep fills
// from the digest length hmacInit stored; the external rows below expect zero.
constexpr SKFKeyOpRow kHmacInit{SKFOp::hmacInit, 0xE8, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kHmac{SKFOp::hmac, 0xEA, P::Zero, P::Zero, Le::Arg, 0, R::Any};
constexpr SKFKeyOpRow kHmacUpdate{SKFOp::hmacUpdate, 0xEC, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kHmacFinal{SKFOp::hmacFinal, 0xEE, P::Zero, P::Zero, Le::Arg, 0, R::Any};
constexpr SKFKeyOpRow kExtSymmKeyEncrypt{SKFOp::extSymmKeyEncrypt, 0xF6, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtSymmKeyDecrypt{SKFOp::extSymmKeyDecrypt, 0xF8, P::Zero, P::Zero, Le::Zero, 0, R::Any};
constexpr SKFKeyOpRow kExtHMAC{SKFOp::extHMAC, 0xFA, P::Zero, P::Zero, Le::Zero, 0, R::Any};

// digestInit's P2 for a hash id; 0 for none.
uint8_t digestP2(uint32_t hashId) {
    // Ids 1, 2 and 4 map to P2 values 1, 2 and 3, so id 4 yields 0x03. Id 3 has no case and yields
    // 0, which startDigest rejects.
    switch (hashId) {
    case 1: return 0x01;
    case 2: return 0x02;
    case 4: return 0x03;
    default: return 0;
    }
}

}  // namespace

// ---- shared body builders ----

void SKFBindingBase::putKeyIds(SKFBodyWriter& w, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                               const unsigned char* data, uint64_t dataLen) {
    // Three big-endian 16-bit ids, six bytes in all; appId 1, containerId 2, keyHandle 3 write 00
    // 01 00 02 00 03.
    w.be16(appId);
    w.be16(containerId);
    w.be16(keyHandle);
    // A null data pointer writes nothing whatever dataLen says, which is how steps with optional
    // data send only the ids.
    if (data != nullptr) w.bytes(data, dataLen);
}

// Validates every pointer before writing anything, so a null IV or extra with a nonzero length
// returns ARGUMENTBAD while the body is still empty.
uint32_t SKFBindingBase::putCipherInit(SKFBodyWriter& w, const SKFCipherInit& init) {
    if (init.iv.data == nullptr && init.iv.length > 0) return COSRet::ARGUMENTBAD;
    for (size_t i = 0; i < init.extraCount; ++i)
        if (init.extras[i].data == nullptr && init.extras[i].length > 0) return COSRet::ARGUMENTBAD;
    // The ids go without data, then the algorithm id, then the IV behind a 16-bit length.
    putKeyIds(w, init.appId, init.containerId, init.keyHandle, nullptr, 0);
    w.be32(init.algId);
    w.lenBytes16(init.iv.data, init.iv.length);
    // The second-version layout sends the padding type as given. Otherwise it is reduced to a 0/1
    // flag and followed by the feedback bit length, so paddingType 5 is sent as 1.
    if (init.secondVersion) {
        w.be32(init.paddingType);
    } else {
        w.be32(init.paddingType != 0 ? 1 : 0);
        w.be32(init.feedBitLen);
    }
    // Extras follow in array order, each with its own 16-bit length; decryptInit relies on this
    // order to put its second extra first.
    for (size_t i = 0; i < init.extraCount; ++i) w.lenBytes16(init.extras[i].data, init.extras[i].length);
    // Any write error the writer recorded is returned here, not at each write.
    return w.status();
}

// Builds the init body and sends it only if building succeeded, so encryptInit, decryptInit and
// macInit never send a partial body.
uint32_t SKFBindingBase::sendCipherInit(SKFCall& call, const SKFKeyOpRow& row, const SKFCipherInit& init) {
    SKFBody body;
    SKFBodyWriter w = body.writer();
    const uint32_t ret = putCipherInit(w, init);
    if (ret != COSRet::OK) return ret;
    return keyExchange(call, row, body);
}

// Reads the new key's handle as the first big-endian 16 bits of the reply; any bytes after it are
// ignored.
uint32_t SKFBindingBase::readKeyHandle(const SKFReply& reply, uint16_t* keyHandle) {
    ByteReader r(reply.data, reply.length);
    const uint16_t handle = r.be16();
    // If the reader cannot supply the value, its status is returned and *keyHandle keeps its old
    // value.
    if (!r.ok()) return r.status();
    *keyHandle = handle;
    return COSRet::OK;
}

// Shared tail of every step that returns data: exchange with the reply captured, then hand it to
// putOutput with the KeepLength policy to fill out and outLen.
uint32_t SKFBindingBase::keyOutput(SKFCall& call, const SKFKeyOpRow& row, const SKFBody& body, SKFKeyArgs args,
                                   uint64_t replyLength, unsigned char* out, uint64_t* outLen) {
    SKFReply reply;
    const uint32_t ret = keyExchange(call, row, body, args, replyLength, &reply);
    // On a failed exchange, out and outLen are not touched.
    if (ret != COSRet::OK) return ret;
    return putOutput(reply.data, reply.length, out, outLen, SKFShortOutput::KeepLength);
}

// Common path for the per-key steps. It writes the three ids plus any data, then either expects
// status only or collects output, as the row's reply column says.
uint32_t SKFBindingBase::keyedStep(void* hDev, void* ctx, const SKFKeyOpRow& row, SKFStepData need, uint16_t appId,
                                   uint16_t containerId, uint16_t keyHandle, const unsigned char* data,
                                   uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Status-only rows (destroySessionKey, macUpdate, hmacUpdate) need no outLen; every other
        // row does. Required steps also need data, so encryptFinal accepts null data but encrypt
        // does not.
        const bool withOutput = row.reply != SKFKeyReply::StatusOnly;
        if ((withOutput && outLen == nullptr) || (need == SKFStepData::Required && data == nullptr))
            return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        putKeyIds(w, appId, containerId, keyHandle, data, dataLen);
        // Stop before sending if the ids or data could not be written.
        if (!w.ok()) return w.status();
        if (!withOutput) return keyExchange(call, row, body);
        // Rows with the call's Le (the HMAC ones): the digest length hmacInit stored.
        SKFKeyArgs args;
        if (row.le == SKFKeyLe::Arg) args.le = m_hmacDigestLen.load();
        // Other rows leave args at its defaults, so their reply length comes from the row itself.
        return keyOutput(call, row, body, args, 0, out, outLen);
    });
}

namespace {

// digest and digestFinal check the algorithm; they do not send it.
template <class Api>
uint32_t checkDigestAlg(Api& api, uint32_t hashId) {
    // len only receives outputs. getAlgBlockLen overwrites it and it is then dropped, so only the
    // two statuses matter.
    uint64_t len = 0;
    const uint32_t ret = api.checkHashAlg(hashId, len);
    if (ret != COSRet::OK) return ret;
    return api.getAlgBlockLen(hashId, &len);
}

}  // namespace

// ---- session and symmetric keys ----

uint32_t SKFBindingBase::putSessionKey(SKFBodyWriter& w, uint16_t appId, uint16_t containerId, uint32_t algId,
                                       SKFWrapLayout layout, uint32_t bits, const unsigned char* wrappedKey,
                                       uint64_t wrappedKeyLen) {
    // EccBits needs at least bits/4 bytes of wrapped key, checked before anything is written. With
    // bits 256, a 60-byte key is refused and one of 64 bytes or more passes.
    if (layout == SKFWrapLayout::EccBits && wrappedKeyLen < bits / 4) return COSRet::ARGUMENTBAD;
    w.be16(appId);
    w.be16(containerId);
    w.be32(algId);
    switch (layout) {
    // Plain sends the wrapped key whole behind a 32-bit length.
    case SKFWrapLayout::Plain: w.lenBytes32(wrappedKey, wrappedKeyLen); break;
    case SKFWrapLayout::SM2Cipher: {
        // C1 || C3 || C2 goes as the bit length, C1, C3, C2's length, C2.
        w.len32(wrappedKeyLen + 8);
        w.be32(bits);
        const uint32_t ret = SKF_PutSM2Cipher(w, bits, wrappedKey, wrappedKeyLen);
        if (ret != COSRet::OK) return ret;
        break;
    }
    case SKFWrapLayout::EccBits:
        // The length counts the whole wrapped key; only bits/4 bytes follow.
        w.len32(wrappedKeyLen + 4);
        w.be32(bits);
        w.bytes(wrappedKey, bits / 4);
        break;
    }
    return w.status();
}

uint32_t SKFBindingBase::importSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                          uint8_t wrapType, uint32_t bits, const unsigned char* wrappedKey,
                                          uint64_t wrappedKeyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (wrappedKey == nullptr || keyHandle == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // Any nonzero wrapType selects the SM2 cipher layout; 0 sends the key in the plain layout.
        // EccBits is never chosen here.
        const SKFWrapLayout layout = wrapType != 0 ? SKFWrapLayout::SM2Cipher : SKFWrapLayout::Plain;
        uint32_t ret = putSessionKey(w, appId, containerId, algId, layout, bits, wrappedKey, wrappedKeyLen);
        if (ret != COSRet::OK) return ret;
        SKFReply reply;
        ret = keyExchange(call, kImportSessionKey, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // The new handle is taken from the reply only after a successful exchange.
        return readKeyHandle(reply, keyHandle);
    });
}

// Shared by importSymmKey and setSymmKey. It writes the ids and the algorithm id, then the key,
// with a 16-bit length before it only when lengthField is set; the reply carries the new handle.
uint32_t SKFBindingBase::installSymmKey(SKFCall& call, const SKFKeyOpRow& row, bool lengthField, uint16_t appId,
                                        uint16_t containerId, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                                        uint16_t* keyHandle) {
    // Both pointers are checked before the body is built, so bad input writes no key bytes.
    if (key == nullptr || keyHandle == nullptr) return COSRet::ARGUMENTBAD;
    // The key goes in clear.
    SKFBody body(SKFKeyBearing::Yes);
    SKFBodyWriter w = body.writer();
    w.be16(appId);
    w.be16(containerId);
    w.be32(algId);
    // importSymmKey passes true and setSymmKey false, so the same 16-byte key makes bodies of 26
    // and 24 bytes.
    if (lengthField) w.len16(keyLen);
    w.bytes(key, keyLen);
    if (!w.ok()) return w.status();
    SKFReply reply;
    // The row fixes the expected reply length at 2 for both callers, matching the 16-bit handle
    // readKeyHandle reads.
    const uint32_t ret = keyExchange(call, row, body, {}, 0, &reply);
    if (ret != COSRet::OK) return ret;
    return readKeyHandle(reply, keyHandle);
}

uint32_t SKFBindingBase::importSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                       const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return installSymmKey(call, kImportSymmKey, true, appId, containerId, algId, key, keyLen, keyHandle);
    });
}

uint32_t SKFBindingBase::setSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                    const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return installSymmKey(call, kSetSymmKey, false, appId, containerId, algId, key, keyLen, keyHandle);
    });
}

uint32_t SKFBindingBase::destroySessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                           uint16_t keyHandle) {
    // No data and no output: the row is status-only, so keyedStep needs neither outLen nor data.
    return keyedStep(hDev, ctx, kDestroySessionKey, SKFStepData::Optional, appId, containerId, keyHandle, nullptr, 0);
}

// ---- symmetric encryption and decryption ----

uint32_t SKFBindingBase::encryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                     uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                     uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // encryptInit adds exactly one extra field after the padding fields.
        SKFCipherInit init = SKF_CipherInit(appId, containerId, keyHandle, algId, iv, ivLen, paddingType, feedBitLen);
        init.extras[0] = {extra, extraLen};
        init.extraCount = 1;
        return sendCipherInit(call, kEncryptInit, init);
    });
}

uint32_t SKFBindingBase::decryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                     uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                     uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen,
                                     const unsigned char* extra2, uint64_t extra2Len) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        SKFCipherInit init = SKF_CipherInit(appId, containerId, keyHandle, algId, iv, ivLen, paddingType, feedBitLen);
        // The second extra data goes first.
        init.extras[0] = {extra2, extra2Len};
        init.extras[1] = {extra, extraLen};
        // Two extras, so the body ends with two 16-bit-length fields in the order set above.
        init.extraCount = 2;
        return sendCipherInit(call, kDecryptInit, init);
    });
}

uint32_t SKFBindingBase::encrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    // encrypt, encryptUpdate, decrypt and decryptUpdate require data. The Final steps make it
    // optional, so a final call may send only the ids.
    return keyedStep(hDev, ctx, kEncrypt, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen, out,
                     outLen);
}

uint32_t SKFBindingBase::encryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                       const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                       uint64_t* outLen) {
    return keyedStep(hDev, ctx, kEncryptUpdate, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen,
                     out, outLen);
}

uint32_t SKFBindingBase::encryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                      const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                      uint64_t* outLen) {
    // Optional data: a null pointer sends only the ids.
    return keyedStep(hDev, ctx, kEncryptFinal, SKFStepData::Optional, appId, containerId, keyHandle, data, dataLen, out,
                     outLen);
}

uint32_t SKFBindingBase::decrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return keyedStep(hDev, ctx, kDecrypt, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen, out,
                     outLen);
}

uint32_t SKFBindingBase::decryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                       const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                       uint64_t* outLen) {
    return keyedStep(hDev, ctx, kDecryptUpdate, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen,
                     out, outLen);
}

uint32_t SKFBindingBase::decryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                      const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                      uint64_t* outLen) {
    return keyedStep(hDev, ctx, kDecryptFinal, SKFStepData::Optional, appId, containerId, keyHandle, data, dataLen, out,
                     outLen);
}

// ---- digest ----

uint32_t SKFBindingBase::startDigest(SKFCall& call, const SKFKeyOpRow& row, bool allowSha1, uint32_t hashId,
                                     uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                                     const unsigned char* id, uint64_t idLen) {
    // digestLen only receives the length; startDigest makes no further use of it.
    uint64_t digestLen = 0;
    // The algorithm check runs first, so its error takes precedence over the P2 and allowSha1
    // checks below.
    const uint32_t ret = checkHashAlg(hashId, digestLen);
    if (ret != COSRet::OK) return ret;
    SKFKeyArgs args;
    args.p2 = digestP2(hashId);
    // Ids without a P2 mapping are rejected, and id 2 is also rejected unless allowSha1 is set;
    // digestInit passes true.
    if (args.p2 == 0 || (hashId == 2 && !allowSha1)) return COSRet::ARGUMENTBAD;
    // The signer's identity goes only when both parts are given.
    SKFBody body;
    // If only one of publicKey and id is given, neither is sent and the body stays empty with no
    // error.
    if (publicKey != nullptr && id != nullptr) {
        SKFBodyWriter w = body.writer();
        // Layout: a 32-bit bit count, the public key bytes with no length prefix, then the id
        // behind a 32-bit length.
        w.be32(bits);
        w.bytes(publicKey, publicKeyLen);
        w.lenBytes32(id, idLen);
        if (!w.ok()) return w.status();
    }
    return keyExchange(call, row, body, args);
}

uint32_t SKFBindingBase::digestInit(void* hDev, void* ctx, uint32_t hashId, uint32_t bits,
                                    const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* id,
                                    uint64_t idLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return startDigest(call, kDigestInit, true, hashId, bits, publicKey, publicKeyLen, id, idLen);
    });
}

uint32_t SKFBindingBase::digest(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Unlike digestFinal, digest needs data as well as outLen.
        if (data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = checkDigestAlg(*this, hashId);
        if (ret != COSRet::OK) return ret;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        return keyOutput(call, kDigest, body, {}, 0, out, outLen);
    });
}

uint32_t SKFBindingBase::digestUpdate(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // digestUpdate checks no algorithm and returns status only, so it needs no output buffer.
        if (data == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        return keyExchange(call, kDigestUpdate, body);
    });
}

uint32_t SKFBindingBase::digestFinal(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data,
                                     uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Data is optional here but outLen is not.
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = checkDigestAlg(*this, hashId);
        if (ret != COSRet::OK) return ret;
        // No data: an empty body whatever the length.
        SKFBody body;
        SKFBodyWriter w = body.writer();
        if (data != nullptr) w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        return keyOutput(call, kDigestFinal, body, {}, 0, out, outLen);
    });
}

// ---- MAC ----

uint32_t SKFBindingBase::macInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                 uint32_t feedBitLen) {
    // macInit sends the ids, algorithm, IV and padding fields only; unlike encryptInit and
    // decryptInit, it sets no extras itself.
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        const SKFCipherInit init =
            SKF_CipherInit(appId, containerId, keyHandle, algId, iv, ivLen, paddingType, feedBitLen);
        return sendCipherInit(call, kMacInit, init);
    });
}

uint32_t SKFBindingBase::mac(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                             const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    // The row fixes the expected reply length at 16.
    return keyedStep(hDev, ctx, kMac, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen, out, outLen);
}

uint32_t SKFBindingBase::macUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                   const unsigned char* data, uint64_t dataLen) {
    // Status only: no output buffer is taken.
    return keyedStep(hDev, ctx, kMacUpdate, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen);
}

uint32_t SKFBindingBase::macFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                  const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    // Optional data, as for the cipher Final steps.
    return keyedStep(hDev, ctx, kMacFinal, SKFStepData::Optional, appId, containerId, keyHandle, data, dataLen, out,
                     outLen);
}

// ---- HMAC with a held key ----

uint32_t SKFBindingBase::hmacInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                  uint32_t hashId) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // checkHashAlg receives the stored value and may replace it; if the check fails, nothing
        // is stored.
        uint64_t digestLen = m_hmacDigestLen.load();
        const uint32_t ret = checkHashAlg(hashId, digestLen);
        if (ret != COSRet::OK) return ret;
        // Stored before the command goes, and kept when the key refuses it:
        // one value for the object, whatever key the later calls name.
        m_hmacDigestLen.store(digestLen);
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // Body: the three ids, then the hash id as 32 bits.
        putKeyIds(w, appId, containerId, keyHandle, nullptr, 0);
        w.be32(hashId);
        if (!w.ok()) return w.status();
        return keyExchange(call, kHmacInit, body);
    });
}

uint32_t SKFBindingBase::hmac(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                              const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    // hmac and hmacFinal read m_hmacDigestLen through keyedStep, so calling them before any
    // hmacInit uses whatever that field already holds.
    return keyedStep(hDev, ctx, kHmac, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen, out,
                     outLen);
}

uint32_t SKFBindingBase::hmacUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                    const unsigned char* data, uint64_t dataLen) {
    return keyedStep(hDev, ctx, kHmacUpdate, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen);
}

uint32_t SKFBindingBase::hmacFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                   const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    // Unlike the cipher and MAC Final steps, hmacFinal requires data, so a null pointer returns
    // ARGUMENTBAD.
    return keyedStep(hDev, ctx, kHmacFinal, SKFStepData::Required, appId, containerId, keyHandle, data, dataLen, out,
                     outLen);
}

// ---- external symmetric cipher and HMAC ----

uint32_t SKFBindingBase::extSymmKeyCipher(SKFCall& call, const SKFKeyOpRow& row, uint32_t algId,
                                          const unsigned char* key, uint64_t keyLen, const unsigned char* iv,
                                          uint64_t ivLen, uint32_t paddingType, const unsigned char* data,
                                          uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    // The IV may be null only with zero length; the key and data must be present whatever their
    // lengths.
    if (data == nullptr || key == nullptr || (iv == nullptr && ivLen > 0) || outLen == nullptr)
        return COSRet::ARGUMENTBAD;
    // The caller's key goes in clear.
    SKFBody body(SKFKeyBearing::Yes);
    SKFBodyWriter w = body.writer();
    // Layout: algorithm id, then key and IV each behind a 16-bit length, the padding type as 32
    // bits, and the data behind a 32-bit length.
    w.be32(algId);
    w.lenBytes16(key, keyLen);
    w.lenBytes16(iv, ivLen);
    w.be32(paddingType);
    w.lenBytes32(data, dataLen);
    if (!w.ok()) return w.status();
    return keyOutput(call, row, body, {}, 0, out, outLen);
}

uint32_t SKFBindingBase::extSymmKeyEncrypt(void* hDev, void* ctx, uint32_t algId, const unsigned char* key,
                                           uint64_t keyLen, const unsigned char* iv, uint64_t ivLen,
                                           uint32_t paddingType, const unsigned char* data, uint64_t dataLen,
                                           unsigned char* out, uint64_t* outLen) {
    // Encryption and decryption differ only in the row passed.
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return extSymmKeyCipher(call, kExtSymmKeyEncrypt, algId, key, keyLen, iv, ivLen, paddingType, data, dataLen,
                                out, outLen);
    });
}

uint32_t SKFBindingBase::extSymmKeyDecrypt(void* hDev, void* ctx, uint32_t algId, const unsigned char* key,
                                           uint64_t keyLen, const unsigned char* iv, uint64_t ivLen,
                                           uint32_t paddingType, const unsigned char* data, uint64_t dataLen,
                                           unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return extSymmKeyCipher(call, kExtSymmKeyDecrypt, algId, key, keyLen, iv, ivLen, paddingType, data, dataLen,
                                out, outLen);
    });
}

uint32_t SKFBindingBase::extHMAC(void* hDev, void* ctx, uint32_t hashId, const unsigned char* key, uint64_t keyLen,
                                 const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // The id goes unchecked; the stored HMAC digest length is not touched.
        if (key == nullptr || data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body(SKFKeyBearing::Yes);
        SKFBodyWriter w = body.writer();
        // Body: the hash id as 32 bits, the key behind a 16-bit length, then the data behind a
        // 32-bit length.
        w.be32(hashId);
        w.lenBytes16(key, keyLen);
        w.lenBytes32(data, dataLen);
        if (!w.ok()) return w.status();
        return keyOutput(call, kExtHMAC, body, {}, 0, out, outLen);
    });
}
