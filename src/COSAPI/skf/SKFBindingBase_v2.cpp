// External ECC key pairs, the second-version session-key import and the
// second-version cipher, MAC and digest initialisations.
#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/skf/SKFBindingBase.h"
#include "COSAPI/skf/SKFRecords.h"

namespace {

using P = SKFKeyParam;
using Le = SKFKeyLe;
using R = SKFKeyReply;

// keyExchange turns each row into one APDU. This one sends Le 0 and accepts a reply of any length,
// leaving the size check to SKF_ReadExtECCKeyReply.
constexpr SKFKeyOpRow kGenExtECCKey{SKFOp::genExtECCKey, 0xF3, P::Zero, P::Zero, Le::Zero, 0, R::Any};
// The fixed Le of 2 matches the 16-bit handle the call returns.
constexpr SKFKeyOpRow kImportSessionKeyV2{SKFOp::importSessionKey_v2, 0xA0, P::Zero, P::Zero, Le::Fixed, 2, R::Any};
// The encrypt, decrypt and MAC Init rows are case 3, accept only a status word and differ only in
// INS.
constexpr SKFKeyOpRow kEncryptInitV2{SKFOp::encryptInit_v2, 0xA4, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kDecryptInitV2{SKFOp::decryptInit_v2, 0xAC, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
constexpr SKFKeyOpRow kMacInitV2{SKFOp::macInit_v2, 0xBC, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
// The only row in this table whose P2 comes from the call's arguments.
constexpr SKFKeyOpRow kDigestInitV2{SKFOp::digestInit_v2, 0xB4, P::Zero, P::Arg, Le::None, 0, R::StatusOnly};

// Wrapping algorithm ids of importSessionKey_v2.
constexpr uint32_t kWrapRSA = 0x00010000;
// Ids other than these three are rejected with ARGUMENTBAD before any body is built.
constexpr uint32_t kWrapSM2 = 0x00020100;
constexpr uint32_t kWrapECCBits = 0x00040100;

// bits/8 is checked against this size: with a 64-byte field, bits 512 gives 64 and passes, while
// bits 520 gives 65 and is rejected.
constexpr size_t kEccFieldLen = sizeof(_COSAPI_SKF_ECCPRIVATEKEYBLOB::PrivateKey);

// A second-version Init body: the padding type as given, no feedback bit length.
SKFCipherInit initV2(uint16_t appId, uint16_t containerId, uint16_t keyHandle, uint32_t algId, const unsigned char* iv,
                     uint64_t ivLen, uint32_t paddingType) {
    // The feedback bit length is always 0 here; secondVersion is set on the returned record, which
    // each v2 Init below passes to sendCipherInit.
    SKFCipherInit init = SKF_CipherInit(appId, containerId, keyHandle, algId, iv, ivLen, paddingType, 0);
    init.secondVersion = true;
    return init;
}

}  // namespace

uint32_t SKF_ReadExtECCKeyReply(const unsigned char* data, uint64_t len, uint16_t bits,
                                _COSAPI_SKF_ECCPUBLICKEYBLOB* publicKey, _COSAPI_SKF_ECCPRIVATEKEYBLOB* privateKey) {
    // c is bytes per value, truncated: bits 256 gives 32, and bits 255 gives 31. The reply must
    // hold 3*c bytes (X, Y, private value back to back, 96 for 256 bits); extra bytes are ignored.
    const size_t c = bits / 8;
    if (publicKey == nullptr || privateKey == nullptr || c > kEccFieldLen) return COSRet::ARGUMENTBAD;
    if (len < 3 * c || (c > 0 && data == nullptr)) return COSRet::RECEIVE_DATA_INVALID;
    // Both records are cleared whole only after every check passes, and the bytes past c in each
    // field stay zero.
    std::memset(publicKey, 0, sizeof(*publicKey));
    std::memset(privateKey, 0, sizeof(*privateKey));
    publicKey->BitLen = bits;
    privateKey->BitLen = bits;
    // bits below 8 give c 0: only BitLen is set, and data may then be null.
    if (c == 0) return COSRet::OK;
    std::memcpy(publicKey->XCoordinate, data, c);
    std::memcpy(publicKey->YCoordinate, data + c, c);
    std::memcpy(privateKey->PrivateKey, data + 2 * c, c);
    return COSRet::OK;
}

// ---- external ECC key pair ----

uint32_t SKFBindingBase::genExtECCKey(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_ECCPUBLICKEYBLOB* publicKey,
                                      _COSAPI_SKF_ECCPRIVATEKEYBLOB* privateKey) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // bits 0 is rejected here although SKF_ReadExtECCKeyReply alone would accept it.
        if (publicKey == nullptr || bits == 0 || privateKey == nullptr) return COSRet::ARGUMENTBAD;
        // Each value must fit its 64-byte field.
        if (bits / 8 > kEccFieldLen) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // The body is just the 16-bit bit length; a failed write returns its status before
        // anything is sent.
        w.be16(bits);
        if (!w.ok()) return w.status();
        // The reply carries the private value.
        call.keyBearingReply();
        SKFReply reply;
        // The row takes P1, P2 and Le from zero, so args stays empty; the rule length 0 is unused
        // because the reply rule is Any.
        const uint32_t ret = keyExchange(call, kGenExtECCKey, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // The reply's size is checked only here, after the exchange.
        return SKF_ReadExtECCKeyReply(reply.data, reply.length, bits, publicKey, privateKey);
    });
}

// ---- session key import ----

uint32_t SKFBindingBase::importSessionKey_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                             uint32_t algId, uint32_t wrapAlgId, uint32_t bits,
                                             const unsigned char* wrappedKey, uint64_t wrappedKeyLen,
                                             uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // A null wrappedKey is rejected even when wrappedKeyLen is 0.
        if (keyHandle == nullptr || wrappedKey == nullptr) return COSRet::ARGUMENTBAD;
        SKFWrapLayout layout;
        switch (wrapAlgId) {
        case kWrapRSA: layout = SKFWrapLayout::Plain; break;
        case kWrapSM2: layout = SKFWrapLayout::SM2Cipher; break;
        case kWrapECCBits: layout = SKFWrapLayout::EccBits; break;
        default: return COSRet::ARGUMENTBAD;
        }
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // Any error from building the body returns before the exchange.
        uint32_t ret = putSessionKey(w, appId, containerId, algId, layout, bits, wrappedKey, wrappedKeyLen);
        if (ret != COSRet::OK) return ret;
        SKFReply reply;
        ret = keyExchange(call, kImportSessionKeyV2, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        return readKeyHandle(reply, keyHandle);
    });
}

// ---- initialisations ----

uint32_t SKFBindingBase::encryptInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                        uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                        const unsigned char* extra, uint64_t extraLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        SKFCipherInit init = initV2(appId, containerId, keyHandle, algId, iv, ivLen, paddingType);
        // Encrypt sends one extra block, taken as given by the caller.
        init.extras[0] = {extra, extraLen};
        init.extraCount = 1;
        return sendCipherInit(call, kEncryptInitV2, init);
    });
}

uint32_t SKFBindingBase::decryptInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                        uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                        const unsigned char* extra, uint64_t extraLen, const unsigned char* extra2,
                                        uint64_t extra2Len) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        SKFCipherInit init = initV2(appId, containerId, keyHandle, algId, iv, ivLen, paddingType);
        // The second extra data goes first.
        init.extras[0] = {extra2, extra2Len};
        // So extra2 precedes extra in the body; extraCount 2 makes sendCipherInit use both slots.
        init.extras[1] = {extra, extraLen};
        init.extraCount = 2;
        return sendCipherInit(call, kDecryptInitV2, init);
    });
}

uint32_t SKFBindingBase::macInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                    uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // MAC Init adds no extra blocks to the record initV2 builds.
        return sendCipherInit(call, kMacInitV2, initV2(appId, containerId, keyHandle, algId, iv, ivLen, paddingType));
    });
}

uint32_t SKFBindingBase::digestInit_v2(void* hDev, void* ctx, uint32_t hashId, uint32_t bits,
                                       const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* id,
                                       uint64_t idLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // publicKey and id go to startDigest with their lengths unchanged.
        return startDigest(call, kDigestInitV2, false, hashId, bits, publicKey, publicKeyLen, id, idLen);
    });
}
