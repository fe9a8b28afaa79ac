// Command encryption, the command MAC, the PIN proof and its challenge.
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/skf/SKFBindingBase.h"

namespace {

constexpr uint8_t kInsGenRandom = 0x50;
constexpr uint8_t kInsVerifyPin = 0x18;
// SM4's block.
constexpr uint64_t kSm4BlockLen = 16;
// SM4-ECB: the PIN proof's cipher.
constexpr uint32_t kAlgSm4Ecb = 0x401;
// Ids with this bit are MACed with SM4-CBC.
constexpr uint32_t kSm4Bit = 0x400;
// The length in front of a framed plaintext has 16 bits.
constexpr uint64_t kMaxFramedLen = 0xFFFF;
// The MACed command will carry Lc + 4 in two bytes.
constexpr uint64_t kMaxMacedLc = 0xFFFF - SKFBindingBase::kMacLen;
// CLA, INS, P1, P2, the 00 marker and Lc of a serialized extended APDU.
constexpr uint64_t kApduHeadLen = 7;
constexpr uint8_t kSecureClaBit = 0x04;
constexpr uint8_t kPadByte = 0x80;

// The SM4 modes command encryption offers.
enum class Sm4Mode { Ecb, Cbc, Cfb, Ofb };
struct ModeRow {
    uint32_t id;
    Sm4Mode mode;
};
const ModeRow kModes[] = {
    {0x401, Sm4Mode::Ecb},
    {0x402, Sm4Mode::Cbc},
    {0x404, Sm4Mode::Cfb},
    {0x408, Sm4Mode::Ofb},
};

const ModeRow* findMode(uint32_t id) {
    for (const ModeRow& row : kModes)
        if (row.id == id) return &row;
    return nullptr;
}

// Encrypts length bytes (a whole number of blocks for ECB and CBC) without
// padding; *outLen is the capacity in and the count written out.
uint32_t sm4Encrypt(Sm4Mode mode, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                    uint64_t length, unsigned char* out, uint64_t* outLen) {
    const size_t k = SKFBindingBase::kSm4KeyLen;
    uint32_t ret = CommUtilRet::OK;
    switch (mode) {
    case Sm4Mode::Ecb: ret = CommUtil_sm4_ecb(key, k, in, length, out, outLen, 0, 1); break;
    case Sm4Mode::Cbc: ret = CommUtil_sm4_cbc(key, k, iv, k, in, length, out, outLen, 0, 1); break;
    case Sm4Mode::Cfb: ret = CommUtil_sm4_cfb(key, k, iv, k, in, length, out, outLen, 1); break;
    case Sm4Mode::Ofb: ret = CommUtil_sm4_ofb(key, k, iv, k, in, length, out, outLen, 1); break;
    }
    return ret == CommUtilRet::OK ? uint32_t(COSRet::OK) : COSCommon_CommUtilRetConvert(ret);
}

}  // namespace

uint32_t SKFBindingBase::encryptCmd(void*, void*, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                                    const unsigned char* iv, uint64_t ivLen, const unsigned char* data,
                                    uint64_t dataLen, unsigned char* out, uint64_t* outLen, bool raw) {
    if (outLen == nullptr || (data == nullptr && dataLen > 0)) return COSRet::ARGUMENTBAD;
    uint64_t need = dataLen;
    if (!raw) {
        uint64_t block = 0;
        const uint32_t ret = getAlgBlockLen(algId, &block);
        if (ret != COSRet::OK) return ret;
        if (block == 0) return COSRet::ARGUMENTBAD;
        // The length prefix would keep only the low 16 bits.
        if (dataLen > kMaxFramedLen) return COSRet::DATA_LEN_ERROR;
        need = block * ((dataLen + 2) / block + 1);
    }
    bool sizeOnly = false;
    uint32_t ret = outputRoom(need, out, outLen, SKFShortOutput::WriteNeeded, &sizeOnly);
    if (ret != COSRet::OK || sizeOnly) return ret;

    const ModeRow* mode = findMode(algId);
    if (mode == nullptr) return COSRet::NOT_SUPPORTED;
    if (key == nullptr || keyLen < kSm4KeyLen) return COSRet::ARGUMENTBAD;
    if (mode->mode != Sm4Mode::Ecb && (iv == nullptr || ivLen < kSm4BlockLen)) return COSRet::ARGUMENTBAD;
    if (raw) return sm4Encrypt(mode->mode, key, iv, data, dataLen, out, outLen);

    // Length low byte first, the data, 80, zeros up to whole blocks.
    SecretBytes plain;
    ret = COSAPI_TryAlloc([&] { plain.assign(need, 0); });
    if (ret != COSRet::OK) return ret;
    plain[0] = static_cast<unsigned char>(dataLen);
    plain[1] = static_cast<unsigned char>(dataLen >> 8);
    if (dataLen > 0) memcpy(plain.data() + 2, data, dataLen);
    plain[2 + dataLen] = kPadByte;
    return sm4Encrypt(mode->mode, key, iv, plain.data(), need, out, outLen);
}

uint32_t SKFBindingBase::doCmdMAC(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                                  const unsigned char* cmd, uint64_t cmdLen, unsigned char* mac, uint64_t* macLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        uint64_t block = 0;
        uint32_t ret = getAlgBlockLen(algId, &block);
        if (ret != COSRet::OK) return ret;
        if (block < kMacLen || macLen == nullptr || key == nullptr || keyLen < kSm4KeyLen || cmd == nullptr)
            return COSRet::ARGUMENTBAD;
        // The command holds its header, Lc and the Lc data bytes.
        ByteReader head(cmd, cmdLen);
        head.skip(kApduHeadLen - 2);
        const uint64_t lc = head.be16();
        if (!head.ok() || cmdLen - kApduHeadLen < lc) return COSRet::ARGUMENTBAD;
        if (lc > kMaxMacedLc) return COSRet::DATA_LEN_ERROR;
        bool sizeOnly = false;
        ret = outputRoom(kMacLen, mac, macLen, SKFShortOutput::WriteNeeded, &sizeOnly);
        if (ret != COSRet::OK || sizeOnly) return ret;

        SKFReply challenge;
        ret = exchange(call, SKFOp::doCmdMAC, SKFApdu::of(kInsGenRandom).expect(kChallengeLen),
                       SKFReplyRule::atLeast(kChallengeLen), &challenge);
        if (ret != COSRet::OK) return ret;

        // IV: the challenge, zeros up to a block. Input: the command as it
        // will be sent with the MAC, 80, zeros up to whole blocks.
        unsigned char iv[kSm4BlockLen] = {};
        memcpy(iv, challenge.data, kChallengeLen);
        const uint64_t inputLen = block * (cmdLen / block + 1);
        SecretBytes input;
        input.reserve(inputLen);
        SecretByteWriter w(input);
        w.u8(cmd[0] | kSecureClaBit);
        w.bytes(cmd + 1, 4);
        w.be16(static_cast<uint16_t>(lc + kMacLen));
        w.bytes(cmd + kApduHeadLen, lc);
        w.u8(kPadByte);
        if (!w.ok()) return w.status();
        input.resize(inputLen, 0);

        // The challenge is spent either way.
        if ((algId & kSm4Bit) == 0) return COSRet::NOT_SUPPORTED;
        SecretBytes cipher(inputLen);
        uint64_t cipherLen = cipher.size();
        ret = sm4Encrypt(Sm4Mode::Cbc, key, iv, input.data(), inputLen, cipher.data(), &cipherLen);
        if (ret != COSRet::OK) return ret;
        if (cipherLen < block) return COSRet::CRYPTO_FAIL;
        return putOutput(cipher.data() + cipherLen - block, kMacLen, mac, macLen, SKFShortOutput::WriteNeeded);
    });
}

uint32_t SKFBindingBase::genRandom(void* hDev, void* ctx, unsigned char* out, uint64_t length) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (out == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply reply;
        const uint32_t ret = exchange(call, SKFOp::genRandom, SKFApdu::of(kInsGenRandom).expect(length),
                                      SKFReplyRule::atLeast(length), &reply);
        if (ret != COSRet::OK) return ret;
        if (length > 0) memcpy(out, reply.data, length);
        return COSRet::OK;
    });
}

uint32_t SKFBindingBase::verifyPin(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* pin,
                                   uint64_t pinLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        return pinProof(hDev, ctx, call, SKFOp::verifyPin, CommUtil_sha1, pinType, appId, pin, pinLen);
    });
}

uint32_t SKFBindingBase::pinProof(void* hDev, void* ctx, SKFCall& call, SKFOp op, SKFPinDigest digest, uint8_t pinType,
                                  uint16_t appId, const unsigned char* pin, uint64_t pinLen) {
    if (pin == nullptr) return COSRet::ARGUMENTBAD;
    uint32_t ret = checkPinType(pinType);
    if (ret != COSRet::OK) return ret;
    if (pinLen > kPinFieldLen) return COSRet::DATA_LEN_ERROR;

    SecretArray<kSm4KeyLen> pinKey;
    ret = derivePinKey(digest, pin, pinLen, pinKey);
    if (ret != COSRet::OK) return ret;
    unsigned char challenge[kChallengeLen];
    ret = genRandom(hDev, ctx, challenge, sizeof(challenge));
    if (ret != COSRet::OK) return ret;

    // Application id, then the challenge under the PIN key.
    uint64_t proofLen = 0;
    ret = encryptCmd(hDev, ctx, kAlgSm4Ecb, pinKey.bytes, pinKey.size(), nullptr, 0, challenge, sizeof(challenge),
                     nullptr, &proofLen, false);
    if (ret != COSRet::OK) return ret;
    // The proof is made from the PIN.
    SecretBytes body;
    ret = COSAPI_TryAlloc([&] { body.reserve(2 + proofLen); });
    if (ret != COSRet::OK) return ret;
    SecretByteWriter w(body);
    w.be16(appId);
    if (!w.ok()) return w.status();
    const size_t proofAt = body.size();
    body.resize(proofAt + proofLen);
    ret = encryptCmd(hDev, ctx, kAlgSm4Ecb, pinKey.bytes, pinKey.size(), nullptr, 0, challenge, sizeof(challenge),
                     body.data() + proofAt, &proofLen, false);
    if (ret != COSRet::OK) return ret;
    return exchange(call, op, SKFApdu::of(kInsVerifyPin, 0, pinType).data(body.data(), body.size()),
                    SKFReplyRule::statusOnly());
}
