// The PIN proof with the SM3-derived key, PIN change and unlock and the
// device-authentication key change under secure messaging, and the second
// versions of the device, container and public-key queries.
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/skf/SKFBindingBase.h"

namespace {

// SecureApdu sets this CLA in place of the default on every command here that carries a MAC: those
// protectedCommand seals and the one changeDevAuthKey_V2 sends with the caller's MAC.
constexpr uint8_t kSecureCla = 0x84;
constexpr uint8_t kInsGetDevInfo = 0x04;
constexpr uint8_t kInsChangeDevAuthKey = 0x12;
constexpr uint8_t kInsChangePin = 0x16;
constexpr uint8_t kInsUnlockPin = 0x1A;
constexpr uint8_t kInsGetContainerInfo = 0x4A;
// The new PIN's field goes SM4-ECB, the MAC is SM4-CBC, both under the PIN key.
constexpr uint32_t kPinCipher = 0x401;
constexpr uint32_t kPinMac = 0x402;
// containerInfo sends names of 1 to 64 bytes and refuses other lengths with ARGUMENTBAD.
constexpr uint64_t kMaxContainerNameLen = 64;
// This is the largest Lc of an extended APDU. protectedCommand and changeDevAuthKey_V2 keep the
// whole data field, MAC included, within it.
constexpr uint64_t kMaxLc = 0xFFFF;

// exportPublicKey_v2: P1 the key selector, the bit length first in the reply.
constexpr SKFKeyOpRow kExportPublicKeyV2{
    SKFOp::exportPublicKey_v2, 0x88, SKFKeyParam::Arg, SKFKeyParam::Zero, SKFKeyLe::Zero, 0, SKFKeyReply::AtLeast};
// This is the width of the bit-length field at the head of the reply, and the third rule's key
// starts right after it.
constexpr uint64_t kBitsLen = 4;
// Algorithm ids by the key's length: two ECC coordinates, an RSA modulus and
// exponent, or exactly bits bytes.
constexpr uint32_t kAlgEcc = 0x00020100;
constexpr uint32_t kAlgRsa = 0x00010000;
constexpr uint32_t kAlgBitsLong = 0x00040100;

// exportPublicKey's reading with the third rule: a key of bits bytes.
uint32_t readPublicKeyV2(const SKFReply& reply, SKFPublicKeyReply* key, uint32_t* algId) {
    // SKF_ReadPublicKeyReply tries the first two rules, and its kind field picks ECC for 1 and RSA
    // for any other value.
    const uint32_t ret = SKF_ReadPublicKeyReply(reply.data, reply.length, key);
    if (ret == COSRet::OK) {
        *algId = key->kind == 1 ? kAlgEcc : kAlgRsa;
        return COSRet::OK;
    }
    // Checking the length first keeps the subtraction from wrapping, and the rule uses key->bits
    // as the failed read left it. Example: with bits 32, a 36-byte reply passes, while 35 or 37
    // bytes return the first read's error.
    if (reply.length < kBitsLen || reply.length - kBitsLen != key->bits) return ret;
    // The material points into the reply buffer and is not copied, so key is valid only as long as
    // reply is.
    key->material = reply.data + kBitsLen;
    key->materialLen = key->bits;
    *algId = kAlgBitsLong;
    return COSRet::OK;
}

SKFApdu SecureApdu(uint8_t ins, uint8_t p2) {
    SKFApdu a = SKFApdu::of(ins, 0, p2);
    a.cla = kSecureCla;
    return a;
}

}  // namespace

// Seals p.plain and sends it: the cipher text follows p.head, a MAC of the serialized command
// follows both, and only the status of the reply counts. Each crypto step runs twice, first with a
// null output to learn the length and then into the buffer, so the buffer is sized before anything
// is written.
uint32_t SKFBindingBase::protectedCommand(void* hDev, void* ctx, SKFCall& call, const ProtectedCmd& p) {
    uint64_t cipherLen = 0;
    uint32_t ret = encryptCmd(hDev, ctx, p.cipherAlg, p.key, p.keyLen, nullptr, 0, p.plain, p.plainLen, nullptr,
                              &cipherLen, p.raw);
    if (ret != COSRet::OK) return ret;
    // Head, cipher text and MAC travel in one Lc.
    if (cipherLen > kMaxLc - kMacLen - p.headLen) return COSRet::DATA_LEN_ERROR;
    const uint64_t sealedLen = p.headLen + cipherLen;
    // The sealed block and its MAC are made from the PIN.
    SecretBytes body;
    // The reservation runs through COSAPI_TryAlloc, and its status is checked, so a failed
    // allocation ends the command before any cipher text is written.
    ret = COSAPI_TryAlloc([&] { body.reserve(sealedLen + kMacLen); });
    if (ret != COSRet::OK) return ret;
    SecretByteWriter w(body);
    w.bytes(p.head, p.headLen);
    if (!w.ok()) return w.status();
    // The body is sized for head, cipher text and MAC at once: the cipher text lands at offset
    // headLen and the MAC at sealedLen.
    body.resize(sealedLen + kMacLen);
    ret = encryptCmd(hDev, ctx, p.cipherAlg, p.key, p.keyLen, nullptr, 0, p.plain, p.plainLen, body.data() + p.headLen,
                     &cipherLen, p.raw);
    if (ret != COSRet::OK) return ret;
    // The second pass must give the length the first one reported, because the body size and the
    // MAC offset were both taken from it.
    if (p.headLen + cipherLen != sealedLen) return COSRet::CRYPTO_FAIL;

    // The command without its MAC, as the MAC covers it.
    CmdSet_Apdu& cmd = call.command();
    const SKFApdu apdu = SecureApdu(p.ins, p.p2);
    // The command is composed with only the sealed block, so the MAC covers the header and data
    // with the shorter Lc, not the one finally sent.
    ret = SKFApdu(apdu).data(body.data(), sealedLen).composeInto(cmd);
    if (ret != COSRet::OK) return ret;
    uint64_t serialLen = 0;
    ret = cmd.serialize(nullptr, &serialLen);
    if (ret != COSRet::OK) return ret;
    SecretBytes serial(serialLen);
    ret = cmd.serialize(serial.data(), &serialLen);
    if (ret != COSRet::OK) return ret;

    uint64_t macLen = 0;
    ret = doCmdMAC(hDev, ctx, p.macAlg, p.key, p.keyLen, serial.data(), serialLen, nullptr, &macLen);
    if (ret != COSRet::OK) return ret;
    // The body has room for exactly kMacLen MAC bytes, so any other length would overrun it or
    // leave a gap.
    if (macLen != kMacLen) return COSRet::CRYPTO_FAIL;
    ret = doCmdMAC(hDev, ctx, p.macAlg, p.key, p.keyLen, serial.data(), serialLen, body.data() + sealedLen, &macLen);
    if (ret != COSRet::OK) return ret;
    return exchange(call, p.op, SKFApdu(apdu).data(body.data(), body.size()), SKFReplyRule::statusOnly());
}

// Shared by PIN change and unlock. The key for both cipher and MAC is derived from authPin with
// the given digest, and the new PIN, in a fixed kPinFieldLen-byte field, is sealed behind a
// two-byte application id.
uint32_t SKFBindingBase::pinReplace(void* hDev, void* ctx, SKFCall& call, SKFOp op, SKFPinDigest digest, uint8_t ins,
                                    bool typed, uint8_t pinType, uint16_t appId, const unsigned char* authPin,
                                    uint64_t authPinLen, const unsigned char* newPin, uint64_t newPinLen) {
    if (authPin == nullptr || newPin == nullptr) return COSRet::ARGUMENTBAD;
    // Unlock calls pass typed as false, which skips the type check and sends P2 as zero.
    if (typed) {
        const uint32_t ret = checkPinType(pinType);
        if (ret != COSRet::OK) return ret;
    }
    // Both PINs must fit in the field, and zero lengths pass this check.
    if (authPinLen > kPinFieldLen || newPinLen > kPinFieldLen) return COSRet::DATA_LEN_ERROR;

    SecretArray<kSm4KeyLen> pinKey;
    uint32_t ret = derivePinKey(digest, authPin, authPinLen, pinKey);
    if (ret != COSRet::OK) return ret;
    SecretArray<kPinFieldLen> field;
    // The plain text is always the full field, so the length of the cipher text does not depend on
    // the new PIN's length.
    if (newPinLen > 0) memcpy(field.bytes, newPin, newPinLen);
    // The application id goes big-endian: 0x0102 gives the bytes 01 02.
    const unsigned char head[2] = {static_cast<unsigned char>(appId >> 8), static_cast<unsigned char>(appId)};
    ProtectedCmd p{};
    p.op = op;
    p.ins = ins;
    p.p2 = typed ? pinType : 0;
    p.head = head;
    p.headLen = sizeof(head);
    p.cipherAlg = kPinCipher;
    p.macAlg = kPinMac;
    p.key = pinKey.bytes;
    p.keyLen = pinKey.size();
    p.plain = field.bytes;
    p.plainLen = field.size();
    p.raw = false;
    return protectedCommand(hDev, ctx, call, p);
}

uint32_t SKFBindingBase::containerInfo(SKFCall& call, SKFOp op, uint16_t appId, const unsigned char* name,
                                       uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) {
    if (nameLen == 0 || nameLen > kMaxContainerNameLen || name == nullptr || info == nullptr)
        return COSRet::ARGUMENTBAD;
    std::vector<unsigned char> body;
    ByteWriter w(body);
    // Example: appId 0x0001 and the 2-byte name "ab" give the body 00 01 61 62.
    w.be16(appId);
    w.bytes(name, nameLen);
    if (!w.ok()) return w.status();
    SKFReply reply;
    // Le asks for SKF_CONTAINERINFO_REPLY_LEN bytes, but any reply is accepted and
    // SKF_ParseContainerInfo judges it.
    const uint32_t ret = exchange(
        call, op, SKFApdu::of(kInsGetContainerInfo).data(body.data(), body.size()).expect(SKF_CONTAINERINFO_REPLY_LEN),
        SKFReplyRule::any(), &reply);
    if (ret != COSRet::OK) return ret;
    return SKF_ParseContainerInfo(reply.data, reply.length, info);
}

// ---- PINs ----

uint32_t SKFBindingBase::verifyPin_v2(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* pin,
                                      uint64_t pinLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Only the op and the SM3 digest are chosen here; pinProof receives the PIN type,
        // application id and PIN as given.
        return pinProof(hDev, ctx, call, SKFOp::verifyPin_v2, CommUtil_sm3, pinType, appId, pin, pinLen);
    });
}

uint32_t SKFBindingBase::changePin(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* oldPin,
                                   uint64_t oldPinLen, const unsigned char* newPin, uint64_t newPinLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // SHA-1 derives the PIN key from the old PIN. changePin_v2 sends the same INS and differs
        // only in using SM3 and its own SKFOp.
        return pinReplace(hDev, ctx, call, SKFOp::changePin, CommUtil_sha1, kInsChangePin, true, pinType, appId, oldPin,
                          oldPinLen, newPin, newPinLen);
    });
}

uint32_t SKFBindingBase::changePin_v2(void* hDev, void* ctx, uint8_t pinType, uint16_t appId,
                                      const unsigned char* oldPin, uint64_t oldPinLen, const unsigned char* newPin,
                                      uint64_t newPinLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return pinReplace(hDev, ctx, call, SKFOp::changePin_v2, CommUtil_sm3, kInsChangePin, true, pinType, appId,
                          oldPin, oldPinLen, newPin, newPinLen);
    });
}

uint32_t SKFBindingBase::unlockPin(void* hDev, void* ctx, uint16_t appId, const unsigned char* adminPin,
                                   uint64_t adminPinLen, const unsigned char* newUserPin, uint64_t newUserPinLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // The admin PIN derives the key and the new user PIN is sealed. No PIN type is sent, so P2
        // is zero.
        return pinReplace(hDev, ctx, call, SKFOp::unlockPin, CommUtil_sha1, kInsUnlockPin, false, 0, appId, adminPin,
                          adminPinLen, newUserPin, newUserPinLen);
    });
}

uint32_t SKFBindingBase::unlockPin_v2(void* hDev, void* ctx, uint16_t appId, const unsigned char* adminPin,
                                      uint64_t adminPinLen, const unsigned char* newUserPin, uint64_t newUserPinLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return pinReplace(hDev, ctx, call, SKFOp::unlockPin_v2, CommUtil_sm3, kInsUnlockPin, false, 0, appId, adminPin,
                          adminPinLen, newUserPin, newUserPinLen);
    });
}

// ---- device-authentication key ----

uint32_t SKFBindingBase::changeDevAuthKey(void* hDev, void* ctx, uint32_t algId, const unsigned char* key,
                                          uint64_t keyLen, const unsigned char* newKey, uint64_t newKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (newKey == nullptr || key == nullptr) return COSRet::ARGUMENTBAD;
        uint8_t p2 = 0;
        // devAuthP2 maps the algorithm id to P2 and refuses ids it has no value for. The same id
        // then serves as both the cipher and the MAC algorithm.
        const uint32_t ret = devAuthP2(algId, &p2);
        if (ret != COSRet::OK) return ret;
        // The current key is the 16-byte SM4 key of the cipher and the MAC.
        if (keyLen < kSm4KeyLen) return COSRet::ARGUMENTBAD;
        // Unlike pinReplace there is no head, so the data is the cipher text of newKey followed by
        // the MAC. raw is set, which pinReplace leaves clear, and newKeyLen is checked only
        // through encryptCmd and the Lc limit.
        ProtectedCmd p{};
        p.op = SKFOp::changeDevAuthKey;
        p.ins = kInsChangeDevAuthKey;
        p.p2 = p2;
        p.cipherAlg = algId;
        p.macAlg = algId;
        p.key = key;
        p.keyLen = keyLen;
        p.plain = newKey;
        p.plainLen = newKeyLen;
        p.raw = true;
        return protectedCommand(hDev, ctx, call, p);
    });
}

uint32_t SKFBindingBase::changeDevAuthKey_V2(void* hDev, void* ctx, uint32_t algId, const unsigned char* encryptedKey,
                                             uint64_t encryptedKeyLen, const unsigned char* mac, uint64_t macLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // Here the caller supplies the cipher text and MAC ready-made. Nothing is encrypted or
        // MACed locally: the two are joined and sent under the secure CLA.
        if (mac == nullptr || encryptedKey == nullptr || macLen != kMacLen) return COSRet::ARGUMENTBAD;
        uint8_t p2 = 0;
        const uint32_t ret = devAuthP2(algId, &p2);
        if (ret != COSRet::OK) return ret;
        // With the MAC added, the data must stay within 0xFFFF bytes, so the key may be at most
        // 0xFFFF less kMacLen.
        if (encryptedKeyLen > kMaxLc - kMacLen) return COSRet::DATA_LEN_ERROR;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.bytes(encryptedKey, encryptedKeyLen);
        w.bytes(mac, macLen);
        if (!w.ok()) return w.status();
        return exchange(call, SKFOp::changeDevAuthKey_V2,
                        SecureApdu(kInsChangeDevAuthKey, p2).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

// ---- queries ----

uint32_t SKFBindingBase::getDevInfo_v2(void* hDev, void* ctx, _COSAPI_SKF_DevInfo* info) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (info == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply reply;
        const uint32_t ret =
            exchange(call, SKFOp::getDevInfo_v2, SKFApdu::of(kInsGetDevInfo).expect(0), SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return SKF_ParseDevInfoHostOrder(reply.data, reply.length, info);
    });
}

uint32_t SKFBindingBase::getContainerInfo(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                          uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return containerInfo(call, SKFOp::getContainerInfo, appId, name, nameLen, info);
    });
}

uint32_t SKFBindingBase::getContainerInfo_v2(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                             uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return containerInfo(call, SKFOp::getContainerInfo_v2, appId, name, nameLen, info);
    });
}

uint32_t SKFBindingBase::exportPublicKey_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                            uint8_t signFlag, uint32_t* algId, uint32_t* bits, unsigned char* publicKey,
                                            uint64_t* publicKeyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        // publicKey is not checked here; putOutput receives it as given.
        if (bits == nullptr || algId == nullptr || publicKeyLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply reply;
        uint32_t ret = publicKeyExchange(call, kExportPublicKeyV2, appId, containerId, signFlag, &reply);
        if (ret != COSRet::OK) return ret;
        SKFPublicKeyReply key;
        uint32_t id = 0;
        ret = readPublicKeyV2(reply, &key, &id);
        // The bit length is an output also when the key's length fits no rule.
        *bits = key.bits;
        if (ret != COSRet::OK) return ret;
        *algId = id;
        return putOutput(key.material, key.materialLen, publicKey, publicKeyLen, SKFShortOutput::KeepLength);
    });
}
