// The RSA operations: key pairs generated on the key (returned whole or kept
// in a container) and imported, signing and verification, session keys
// exported under an RSA public key, and the public- and private-key
// operations with a key passed in the command.
#include "COSAPI/COSCommon.h"
#include "COSAPI/skf/SKFBindingBase.h"
#include "COSAPI/skf/SKFKeyOp.h"
#include "COSAPI/skf/SKFRsaKey.h"

namespace {

using P = SKFKeyParam;
using Le = SKFKeyLe;
using R = SKFKeyReply;

// The columns are op, INS, the P1 and P2 sources, the Le source, a 0, and the rule the reply must
// meet. Le::Arg sends SKFKeyArgs::le from the call, so this row sends the length rsaGenExtKey
// computes.
const SKFKeyOpRow kGenExtRSAKey = {SKFOp::genExtRSAKey, 0x52, P::Zero, P::Zero, Le::Arg, 0, R::AtLeast};
const SKFKeyOpRow kGenRSAKeyPair = {SKFOp::genRSAKeyPair, 0x54, P::Zero, P::Zero, Le::Zero, 0, R::Any};
const SKFKeyOpRow kImportRSAKeyPair = {SKFOp::importRSAKeyPair, 0x56, P::Zero, P::Zero, Le::None, 0, R::StatusOnly};
// The sign and verify rows are the only ones whose P1 and P2 come from the arguments, and
// signSelectors fills both.
const SKFKeyOpRow kRSASignData = {SKFOp::RSASignData, 0x58, P::Arg, P::Arg, Le::None, 0, R::Any};
const SKFKeyOpRow kRSAExportSessionKey = {SKFOp::RSAExportSessionKey, 0x5A, P::Zero, P::Zero, Le::None, 0, R::Any};
const SKFKeyOpRow kRSAExportSessionKeyEx = {SKFOp::RSAExportSessionKeyEx, 0x5C, P::Zero, P::Zero, Le::Arg, 0, R::Any};
// StatusOnly means verification returns no data, and the result is in the status alone.
const SKFKeyOpRow kRSAVerify = {SKFOp::RSAVerify, 0x5E, P::Arg, P::Arg, Le::None, 0, R::StatusOnly};
const SKFKeyOpRow kExtRSAPubKeyOperation = {SKFOp::extRSAPubKeyOperation, 0x60, P::Zero, P::Zero, Le::None, 0, R::Any};
const SKFKeyOpRow kExtRSAPriKeyOperation = {SKFOp::extRSAPriKeyOperation, 0x62, P::Zero, P::Zero, Le::None, 0, R::Any};

// Second versions: other INS or Le, the same bodies and replies.
const SKFKeyOpRow kGenExtRSAKey_v2 = {SKFOp::genExtRSAKey_v2, 0xF1, P::Zero, P::Zero, Le::Zero, 0, R::AtLeast};
// Both second versions of the external operations use Le::Arg, so they send bits/8 or BitLen/8 as
// Le, while the first versions send none.
const SKFKeyOpRow kExtRSAPubKeyOperation_v2 = {
    SKFOp::extRSAPubKeyOperation_v2, 0x8A, P::Zero, P::Zero, Le::Arg, 0, R::Any};
const SKFKeyOpRow kExtRSAPriKeyOperation_v2 = {
    SKFOp::extRSAPriKeyOperation_v2, 0xF0, P::Zero, P::Zero, Le::Arg, 0, R::Any};
// This has the same INS as RSASignData. The v2 row sends Le zero instead of none, and its caller
// refuses hash id 2.
const SKFKeyOpRow kRSASignData_v2 = {SKFOp::RSASignData_v2, 0x58, P::Arg, P::Arg, Le::Zero, 0, R::Any};
const SKFKeyOpRow kRSAVerify_v2 = {SKFOp::RSAVerify_v2, 0x5E, P::Arg, P::Arg, Le::None, 0, R::StatusOnly};

// Hash id 2 (SHA-1): accepted by the first versions only.
constexpr bool kWithSha1 = true;

// Signing and verification: P1 from the type flag, P2 from the hash id.
struct RsaHash {
    uint32_t hashId;
    uint8_t p2;
};
// Hash ids 1, 2 and 4 map to P2 values 1, 2 and 3; id 3 and any other id are refused.
const RsaHash kRsaHashes[] = {{1, 0x01}, {2, 0x02}, {4, 0x03}};

// ARGUMENTBAD for a hash id outside the table (or 2 without sha1).
uint32_t signSelectors(bool sha1, uint8_t flags, uint32_t hashId, SKFKeyArgs* args) {
    // The SHA-1 id is refused first, before the table search would accept it.
    if (hashId == 2 && !sha1) return COSRet::ARGUMENTBAD;
    for (const RsaHash& h : kRsaHashes) {
        if (h.hashId == hashId) {
            // Flag 0 gives P1 1 and any non-zero flag gives P1 2. For example, flags 0 with hash
            // id 4 gives P1 1 and P2 3.
            args->p1 = flags == 0 ? 0x01 : 0x02;
            args->p2 = h.p2;
            return COSRet::OK;
        }
    }
    return COSRet::ARGUMENTBAD;
}

}  // namespace

// First version, with an Le computed from bits; the v2 wrapper below differs only in its row.
uint32_t SKFBindingBase::genExtRSAKey(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) {
    return operation(hDev, ctx, [&](SKFCall& call) { return rsaGenExtKey(call, kGenExtRSAKey, bits, key); });
}

uint32_t SKFBindingBase::genExtRSAKey_v2(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) {
    return operation(hDev, ctx, [&](SKFCall& call) { return rsaGenExtKey(call, kGenExtRSAKey_v2, bits, key); });
}

// Sends the bit length as a two-byte body and parses the private key in the reply into key,
// passing the same bits to the parser.
uint32_t SKFBindingBase::rsaGenExtKey(SKFCall& call, const SKFKeyOpRow& row, uint16_t bits,
                                      _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) {
    if (key == nullptr || bits == 0) return COSRet::ARGUMENTBAD;
    // The record's fields hold no more.
    if (bits > SKF_RSA_MAX_BITS) return COSRet::ARGUMENTBAD;
    SKFBody body;
    SKFBodyWriter w = body.writer();
    w.be16(bits);
    if (!w.ok()) return w.status();
    // Used by rows whose Le comes from the call.
    SKFKeyArgs args;
    // Example: 2048 bits give 9 × 256 + 4 = 2308. Bits that are not a multiple of 8 round down, so
    // 1025 gives the same as 1024.
    args.le = 9 * (uint64_t(bits) / 8) + 4;
    call.keyBearingReply();
    SKFReply reply;
    const uint32_t ret = keyExchange(call, row, body, args, SKF_RSAPrivateKeyWireLen(bits), &reply);
    if (ret != COSRet::OK) return ret;
    return SKF_ParseRSAPrivateKey(reply.data, reply.length, bits, key);
}

uint32_t SKFBindingBase::genRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t bits,
                                       unsigned char* publicKey, uint64_t* publicKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Only zero bits are refused here, and publicKey goes to keyOutput without a null check.
        if (bits == 0 || publicKeyLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // These are three big-endian 16-bit fields: app 1, container 2 and 2048 bits give 00 01 00
        // 02 08 00.
        w.be16(appId);
        w.be16(containerId);
        w.be16(bits);
        if (!w.ok()) return w.status();
        // The empty args and the 0 leave everything to the row, which sends Le zero and accepts
        // any reply.
        return keyOutput(call, kGenRSAKeyPair, body, {}, 0, publicKey, publicKeyLen);
    });
}

uint32_t SKFBindingBase::importRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                          uint32_t symmAlgId, const unsigned char* wrappedKey, uint32_t wrappedKeyLen,
                                          uint32_t bits, const unsigned char* encryptedKey, uint32_t encryptedKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (wrappedKeyLen == 0 || bits == 0 || encryptedKeyLen == 0) return COSRet::ARGUMENTBAD;
        if (wrappedKey == nullptr || encryptedKey == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // The layout is the app and container ids, the 32-bit symmetric algorithm id, the wrapped
        // key through lenBytes32, the 32-bit bit count, then the encrypted key through lenBytes32.
        w.be16(appId);
        w.be16(containerId);
        w.be32(symmAlgId);
        w.lenBytes32(wrappedKey, wrappedKeyLen);
        w.be32(bits);
        w.lenBytes32(encryptedKey, encryptedKeyLen);
        if (!w.ok()) return w.status();
        // No reply data is read; the row's StatusOnly rule decides the result.
        return keyExchange(call, kImportRSAKeyPair, body);
    });
}

uint32_t SKFBindingBase::RSASignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t flags,
                                     uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                     unsigned char* signature, uint64_t* signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        // First version: kWithSha1 lets hash id 2 through.
        return rsaSign(call, kRSASignData, kWithSha1, appId, containerId, flags, hashId, data, dataLen, signature,
                       signatureLen);
    });
}

uint32_t SKFBindingBase::RSASignData_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t flags,
                                        uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                        unsigned char* signature, uint64_t* signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        // !kWithSha1 makes signSelectors refuse hash id 2 before anything is sent.
        return rsaSign(call, kRSASignData_v2, !kWithSha1, appId, containerId, flags, hashId, data, dataLen, signature,
                       signatureLen);
    });
}

// Shared by both signing versions. The selectors come from flags and hashId, and the body is the
// two ids followed by the data with no length field, so the data runs to the end of the body.
uint32_t SKFBindingBase::rsaSign(SKFCall& call, const SKFKeyOpRow& row, bool sha1, uint16_t appId, uint16_t containerId,
                                 uint8_t flags, uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                 unsigned char* signature, uint64_t* signatureLen) {
    // signature may be null here, since keyOutput receives it as given. Non-null data with dataLen
    // 0 passes.
    if (signatureLen == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
    SKFKeyArgs args;
    uint32_t ret = signSelectors(sha1, flags, hashId, &args);
    if (ret != COSRet::OK) return ret;
    SKFBody body;
    SKFBodyWriter w = body.writer();
    w.be16(appId);
    w.be16(containerId);
    w.bytes(data, dataLen);
    if (!w.ok()) return w.status();
    // args carries the P1 and P2 chosen above, and keyOutput delivers the reply to signature.
    return keyOutput(call, row, body, args, 0, signature, signatureLen);
}

uint32_t SKFBindingBase::RSAVerify(void* hDev, void* ctx, uint8_t flags, uint32_t hashId, uint32_t bits,
                                   const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* data,
                                   uint64_t dataLen, const unsigned char* signature, uint64_t signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        return rsaVerify(call, kRSAVerify, kWithSha1, flags, hashId, bits, publicKey, publicKeyLen, data, dataLen,
                         signature, signatureLen);
    });
}

uint32_t SKFBindingBase::RSAVerify_v2(void* hDev, void* ctx, uint8_t flags, uint32_t hashId, uint32_t bits,
                                      const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* data,
                                      uint64_t dataLen, const unsigned char* signature, uint64_t signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        return rsaVerify(call, kRSAVerify_v2, !kWithSha1, flags, hashId, bits, publicKey, publicKeyLen, data, dataLen,
                         signature, signatureLen);
    });
}

// Shared by both verification versions. The public key is sent raw after the 32-bit bit count,
// then the data through lenBytes32 and the signature through lenBytes16.
uint32_t SKFBindingBase::rsaVerify(SKFCall& call, const SKFKeyOpRow& row, bool sha1, uint8_t flags, uint32_t hashId,
                                   uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                                   const unsigned char* data, uint64_t dataLen, const unsigned char* signature,
                                   uint64_t signatureLen) {
    if (data == nullptr || publicKey == nullptr || signature == nullptr) return COSRet::ARGUMENTBAD;
    // The signature must be exactly bits/8 bytes long: 2048 bits need 256 bytes, and 1025 bits
    // round down to 128.
    if (signatureLen != bits / 8) return COSRet::ARGUMENTBAD;
    SKFKeyArgs args;
    const uint32_t ret = signSelectors(sha1, flags, hashId, &args);
    if (ret != COSRet::OK) return ret;
    SKFBody body;
    SKFBodyWriter w = body.writer();
    w.be32(bits);
    w.bytes(publicKey, publicKeyLen);
    w.lenBytes32(data, dataLen);
    w.lenBytes16(signature, signatureLen);
    if (!w.ok()) return w.status();
    // With no reply data, a good signature shows only in the returned status.
    return keyExchange(call, row, body, args);
}

uint32_t SKFBindingBase::RSAExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                             uint32_t algId, uint32_t bits, const unsigned char* publicKey,
                                             uint64_t publicKeyLen, unsigned char* wrapped, uint64_t* wrappedLen,
                                             uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || wrappedLen == nullptr || keyHandle == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // The body is the two ids, the 32-bit algorithm id and bit count, then the public key raw
        // to the end.
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        w.be32(bits);
        w.bytes(publicKey, publicKeyLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        uint32_t ret = keyExchange(call, kRSAExportSessionKey, body, {}, 0, &reply);
        if (ret != COSRet::OK) return ret;
        uint16_t handle = 0;
        const unsigned char* key = nullptr;
        uint64_t keyLen = 0;
        // The parser gives the new key handle and a pointer and length for the wrapped key, and
        // putOutput then hands these bytes to the caller's buffer.
        ret = SKF_ParseRSASessionKeyReply(reply.data, reply.length, &handle, &key, &keyLen);
        if (ret != COSRet::OK) return ret;
        // The handle goes out before the buffer is looked at.
        *keyHandle = handle;
        return putOutput(key, keyLen, wrapped, wrappedLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::RSAExportSessionKeyEx(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                               uint16_t keyHandle, uint32_t bits, const unsigned char* publicKey,
                                               uint64_t publicKeyLen, unsigned char* wrapped, uint64_t* wrappedLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || wrappedLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFBody body;
        SKFBodyWriter w = body.writer();
        // The body is the two ids and the key handle as 16-bit fields, the 32-bit bit count, then
        // the public key raw.
        w.be16(appId);
        w.be16(containerId);
        // Unlike RSAExportSessionKey, this sends an existing key handle, and no handle comes back.
        w.be16(keyHandle);
        w.be32(bits);
        w.bytes(publicKey, publicKeyLen);
        if (!w.ok()) return w.status();
        // An Le past 65,536 is refused when the command is serialized.
        SKFKeyArgs args;
        // Example: 2048 bits ask for 256 bytes, while 1,048,576 bits would ask for 131,072 and
        // fail at serialization.
        args.le = bits / 8;
        return keyOutput(call, kRSAExportSessionKeyEx, body, args, 0, wrapped, wrappedLen);
    });
}

uint32_t SKFBindingBase::extRSAPubKeyOperation(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                               uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                               unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        // First version: its row sends no Le, so the bits/8 computed in rsaPubKeyOperation goes
        // unused.
        return rsaPubKeyOperation(call, kExtRSAPubKeyOperation, bits, publicKey, publicKeyLen, data, dataLen, out,
                                  outLen);
    });
}

uint32_t SKFBindingBase::extRSAPubKeyOperation_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                                  uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                                  unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        // Second version: a different INS, and Le bits/8 taken from the call.
        return rsaPubKeyOperation(call, kExtRSAPubKeyOperation_v2, bits, publicKey, publicKeyLen, data, dataLen, out,
                                  outLen);
    });
}

// The body is the 32-bit bit count, the public key raw with no length of its own, then the data
// through lenBytes32. keyOutput delivers the reply to out.
uint32_t SKFBindingBase::rsaPubKeyOperation(SKFCall& call, const SKFKeyOpRow& row, uint32_t bits,
                                            const unsigned char* publicKey, uint64_t publicKeyLen,
                                            const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                            uint64_t* outLen) {
    if (publicKey == nullptr || data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    SKFBody body;
    SKFBodyWriter w = body.writer();
    w.be32(bits);
    w.bytes(publicKey, publicKeyLen);
    w.lenBytes32(data, dataLen);
    if (!w.ok()) return w.status();
    // Used by rows whose Le comes from the call; one past 65,536 is refused
    // when the command is serialized.
    SKFKeyArgs args;
    args.le = bits / 8;
    return keyOutput(call, row, body, args, 0, out, outLen);
}

uint32_t SKFBindingBase::extRSAPriKeyOperation(void* hDev, void* ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key,
                                               const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                               uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        return rsaPriKeyOperation(call, kExtRSAPriKeyOperation, key, data, dataLen, out, outLen);
    });
}

uint32_t SKFBindingBase::extRSAPriKeyOperation_v2(void* hDev, void* ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key,
                                                  const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                                  uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) {
        // Second version: INS 0xF0 and Le BitLen/8 from the call, with the same body.
        return rsaPriKeyOperation(call, kExtRSAPriKeyOperation_v2, key, data, dataLen, out, outLen);
    });
}

// Sends the caller's whole private key in the command: the bit count, the key fields written by
// SKF_BuildRSAPrivateKey, then the data through lenBytes32.
uint32_t SKFBindingBase::rsaPriKeyOperation(SKFCall& call, const SKFKeyOpRow& row,
                                            const _COSAPI_SKF_RSAPRIVATEKEYBLOB* key, const unsigned char* data,
                                            uint64_t dataLen, unsigned char* out, uint64_t* outLen) {
    if (key == nullptr || data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    // Longer keys would be read past the record's fields.
    if (key->BitLen > SKF_RSA_MAX_BITS) return COSRet::ARGUMENTBAD;
    // The body is built as key-bearing, because it carries the private key fields.
    SKFBody body(SKFKeyBearing::Yes);
    SKFBodyWriter w = body.writer();
    w.be32(key->BitLen);
    uint32_t ret = SKF_BuildRSAPrivateKey(*key, w);
    // A failure in building the key fields ends the call before the data is written, and w.ok()
    // then covers the data write.
    if (ret != COSRet::OK) return ret;
    w.lenBytes32(data, dataLen);
    if (!w.ok()) return w.status();
    // Used by rows whose Le comes from the call.
    SKFKeyArgs args;
    // Example: a 2048-bit key asks for 256 bytes, which only the v2 row sends.
    args.le = key->BitLen / 8;
    return keyOutput(call, row, body, args, 0, out, outLen);
}
