// The RSA operations: key pairs generated on the key (returned whole or kept
// in a container) and imported, signing and verification, session keys
// exported under an RSA public key, and the public- and private-key
// operations with a key passed in the command.
#include <initializer_list>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/commands/CmdSet.h"
#include "COSAPI/skf/SKFBindingBase.h"
#include "COSAPI/skf/SKFRsaKey.h"

namespace {

constexpr uint8_t kInsGenExtRSAKey = 0x52;
constexpr uint8_t kInsGenRSAKeyPair = 0x54;
constexpr uint8_t kInsImportRSAKeyPair = 0x56;
constexpr uint8_t kInsRSASignData = 0x58;
constexpr uint8_t kInsRSAExportSessionKey = 0x5A;
constexpr uint8_t kInsRSAExportSessionKeyEx = 0x5C;
constexpr uint8_t kInsRSAVerify = 0x5E;
constexpr uint8_t kInsExtRSAPubKeyOperation = 0x60;
constexpr uint8_t kInsExtRSAPriKeyOperation = 0x62;

// Signing and verification: P1 from the type flag, P2 from the hash id.
struct RsaHash {
    uint32_t hashId;
    uint8_t p2;
};
const RsaHash kRsaHashes[] = {{1, 0x01}, {2, 0x02}, {4, 0x03}};

uint8_t typeP1(uint8_t flags) {
    return flags == 0 ? 0x01 : 0x02;
}

// ARGUMENTBAD for a hash id outside the table.
uint32_t hashP2(uint32_t hashId, uint8_t* p2) {
    for (const RsaHash& h : kRsaHashes) {
        if (h.hashId == hashId) {
            *p2 = h.p2;
            return COSRet::OK;
        }
    }
    return COSRet::ARGUMENTBAD;
}

// ---- bodies: refused before they are built when they would not fit Lc;
// the reply buffer that carries a private key is cleared when the call ends.
// To be replaced by the frame's body writer and release step. ----

constexpr uint64_t kMaxLc = 0xFFFF;

// DATA_LEN_ERROR unless fixed bytes and the caller's runs fit one body.
uint32_t bodyFits(uint64_t fixed, std::initializer_list<uint64_t> runs) {
    uint64_t total = fixed;
    for (uint64_t n : runs) {
        if (n > kMaxLc) return COSRet::DATA_LEN_ERROR;
        total += n;
    }
    return total > kMaxLc ? uint32_t(COSRet::DATA_LEN_ERROR) : uint32_t(COSRet::OK);
}

// Clears the reply's whole in-data buffer on every way out of the body.
class KeyBearingReply {
public:
    explicit KeyBearingReply(CmdSet& reply) : m_reply(reply) {}
    ~KeyBearingReply() {
        if (m_reply.m_inData != nullptr) SKF_Wipe(m_reply.m_inData, CMDSET_INDATA_SIZE);
    }
    KeyBearingReply(const KeyBearingReply&) = delete;
    KeyBearingReply& operator=(const KeyBearingReply&) = delete;

private:
    CmdSet& m_reply;
};

// ---- end of the part to be replaced ----

}  // namespace

uint32_t SKFBindingBase::genExtRSAKey(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (key == nullptr || bits == 0) return COSRet::ARGUMENTBAD;
        // The record's fields hold no more.
        if (bits > SKF_RSA_MAX_BITS) return COSRet::ARGUMENTBAD;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(bits);
        if (!w.ok()) return w.status();
        const KeyBearingReply wipe(call.reply());
        SKFReply reply;
        const uint32_t ret =
            exchange(call, SKFOp::genExtRSAKey,
                     SKFApdu::of(kInsGenExtRSAKey).data(body.data(), body.size()).expect(9 * (uint64_t(bits) / 8) + 4),
                     SKFReplyRule::atLeast(SKF_RSAPrivateKeyWireLen(bits)), &reply);
        if (ret != COSRet::OK) return ret;
        return SKF_ParseRSAPrivateKey(reply.data, reply.length, bits, key);
    });
}

uint32_t SKFBindingBase::genRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t bits,
                                       unsigned char* publicKey, uint64_t* publicKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (bits == 0 || publicKeyLen == nullptr) return COSRet::ARGUMENTBAD;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        w.be16(bits);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret = exchange(call, SKFOp::genRSAKeyPair,
                                      SKFApdu::of(kInsGenRSAKeyPair).data(body.data(), body.size()).expect(0),
                                      SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, publicKey, publicKeyLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::importRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                          uint32_t symmAlgId, const unsigned char* wrappedKey, uint32_t wrappedKeyLen,
                                          uint32_t bits, const unsigned char* encryptedKey, uint32_t encryptedKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (wrappedKeyLen == 0 || bits == 0 || encryptedKeyLen == 0) return COSRet::ARGUMENTBAD;
        if (wrappedKey == nullptr || encryptedKey == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = bodyFits(20, {wrappedKeyLen, encryptedKeyLen});
        if (ret != COSRet::OK) return ret;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        w.be32(symmAlgId);
        w.be32(wrappedKeyLen);
        w.bytes(wrappedKey, wrappedKeyLen);
        w.be32(bits);
        w.be32(encryptedKeyLen);
        w.bytes(encryptedKey, encryptedKeyLen);
        if (!w.ok()) return w.status();
        return exchange(call, SKFOp::importRSAKeyPair, SKFApdu::of(kInsImportRSAKeyPair).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::RSASignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t flags,
                                     uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                     unsigned char* signature, uint64_t* signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (signatureLen == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
        uint8_t p2 = 0;
        uint32_t ret = hashP2(hashId, &p2);
        if (ret != COSRet::OK) return ret;
        ret = bodyFits(4, {dataLen});
        if (ret != COSRet::OK) return ret;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        ret = exchange(call, SKFOp::RSASignData,
                       SKFApdu::of(kInsRSASignData, typeP1(flags), p2).data(body.data(), body.size()),
                       SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, signature, signatureLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::RSAVerify(void* hDev, void* ctx, uint8_t flags, uint32_t hashId, uint32_t bits,
                                   const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* data,
                                   uint64_t dataLen, const unsigned char* signature, uint64_t signatureLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (data == nullptr || publicKey == nullptr || signature == nullptr) return COSRet::ARGUMENTBAD;
        const uint64_t sigLen = bits / 8;
        if (signatureLen != sigLen) return COSRet::ARGUMENTBAD;
        uint8_t p2 = 0;
        uint32_t ret = hashP2(hashId, &p2);
        if (ret != COSRet::OK) return ret;
        ret = bodyFits(10, {publicKeyLen, dataLen, sigLen});
        if (ret != COSRet::OK) return ret;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be32(bits);
        w.bytes(publicKey, publicKeyLen);
        w.be32(static_cast<uint32_t>(dataLen));
        w.bytes(data, dataLen);
        w.be16(static_cast<uint16_t>(sigLen));
        w.bytes(signature, sigLen);
        if (!w.ok()) return w.status();
        return exchange(call, SKFOp::RSAVerify,
                        SKFApdu::of(kInsRSAVerify, typeP1(flags), p2).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::RSAExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                             uint32_t algId, uint32_t bits, const unsigned char* publicKey,
                                             uint64_t publicKeyLen, unsigned char* wrapped, uint64_t* wrappedLen,
                                             uint16_t* keyHandle) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || wrappedLen == nullptr || keyHandle == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = bodyFits(12, {publicKeyLen});
        if (ret != COSRet::OK) return ret;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        w.be32(algId);
        w.be32(bits);
        w.bytes(publicKey, publicKeyLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        ret =
            exchange(call, SKFOp::RSAExportSessionKey,
                     SKFApdu::of(kInsRSAExportSessionKey).data(body.data(), body.size()), SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        uint16_t handle = 0;
        const unsigned char* key = nullptr;
        uint64_t keyLen = 0;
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
        uint32_t ret = bodyFits(10, {publicKeyLen});
        if (ret != COSRet::OK) return ret;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        w.be16(keyHandle);
        w.be32(bits);
        w.bytes(publicKey, publicKeyLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        // An Le past 65,536 is refused when the command is serialized.
        ret = exchange(call, SKFOp::RSAExportSessionKeyEx,
                       SKFApdu::of(kInsRSAExportSessionKeyEx).data(body.data(), body.size()).expect(bits / 8),
                       SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, wrapped, wrappedLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::extRSAPubKeyOperation(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                               uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                               unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (publicKey == nullptr || data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = bodyFits(8, {publicKeyLen, dataLen});
        if (ret != COSRet::OK) return ret;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be32(bits);
        w.bytes(publicKey, publicKeyLen);
        w.be32(static_cast<uint32_t>(dataLen));
        w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        ret = exchange(call, SKFOp::extRSAPubKeyOperation,
                       SKFApdu::of(kInsExtRSAPubKeyOperation).data(body.data(), body.size()), SKFReplyRule::any(),
                       &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, out, outLen, SKFShortOutput::KeepLength);
    });
}

uint32_t SKFBindingBase::extRSAPriKeyOperation(void* hDev, void* ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key,
                                               const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                               uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (key == nullptr || data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        // Longer keys would be read past the record's fields.
        if (key->BitLen > SKF_RSA_MAX_BITS) return COSRet::ARGUMENTBAD;
        const uint64_t keyLen = SKF_RSAPrivateKeyWireLen(key->BitLen);
        uint32_t ret = bodyFits(8 + keyLen, {dataLen});
        if (ret != COSRet::OK) return ret;
        // The body carries the whole private key: its memory is cleared when released.
        SKFSecretBytes body;
        ret = COSAPI_TryAlloc([&] { body.reserve(8 + keyLen + dataLen); });
        if (ret != COSRet::OK) return ret;
        BasicByteWriter<SKFSecretBytes> w(body);
        w.be32(key->BitLen);
        if (!w.ok()) return w.status();
        ret = SKF_BuildRSAPrivateKey(*key, body);
        if (ret != COSRet::OK) return ret;
        w.be32(static_cast<uint32_t>(dataLen));
        w.bytes(data, dataLen);
        if (!w.ok()) return w.status();
        SKFReply reply;
        ret = exchange(call, SKFOp::extRSAPriKeyOperation,
                       SKFApdu::of(kInsExtRSAPriKeyOperation).data(body.data(), body.size()), SKFReplyRule::any(),
                       &reply);
        if (ret != COSRet::OK) return ret;
        return putOutput(reply.data, reply.length, out, outLen, SKFShortOutput::KeepLength);
    });
}
