/*
 * Frames commands for a device that takes plain or AES-256-CBC bodies, chosen per call by whether
 * a crypt block is given. With a crypt block, a command is first serialized into a scratch buffer.
 * encryptData then puts a two-byte length in front, pads to whole cipher blocks and encrypts.
 * decryptData reverses this and checks the length field and the padding before copying plain bytes
 * out. Without a crypt block the APDU and stream kinds fall back to the plain paths.
 * UKeyExLittleEndian is always plain.
 */
#include "COSAPI/commands/CmdProtocal_HIDEWallet.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"

using F = CmdProtocal_HIDEWallet;
// UKey and UKeyEx share the pair that encrypts when a crypt block is given. UKeyExLittleEndian
// maps to the plain pair, which ignores the crypt block.
const F::Kind F::kKinds[] = {
    {CmdKind::UKey, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::UKeyEx, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::UKeyExLittleEndian, &F::wrapCmd_PlainApdu, &F::unwrapCmd_PlainApdu},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
};

namespace {

// n zero bytes in a buffer that clears itself: the plain copies of a command
// or a reply and the body made from them.
uint32_t zeroed(SecretBytes& buffer, uint64_t n) {
    return COSAPI_TryAlloc([&] { buffer.assign(n, 0); });
}

// The block's key and IV, both needed.
bool keyOf(const CmdCryptParam& crypt) {
    return crypt.m_key != nullptr && crypt.m_iv != nullptr;
}

// The encrypted body of plain bytes, handed out by the two-call rule of a wrap.
uint32_t putEncrypted(const CmdCryptParam& crypt, const unsigned char* plain, uint64_t plainLen, unsigned char* out,
                      uint64_t* outLen) {
    if (!keyOf(crypt) || outLen == nullptr) return COSRet::ARGUMENTBAD;
    uint64_t length = 0;
    // A null out is only a sizing call and returns OK, so this first call just yields the padded
    // length.
    uint32_t ret = F::encryptData(crypt.m_key, crypt.m_iv, plain, plainLen, nullptr, &length);
    if (ret != COSRet::OK) return ret;
    SecretBytes body;
    ret = zeroed(body, length);
    if (ret != COSRet::OK) return ret;
    ret = F::encryptData(crypt.m_key, crypt.m_iv, plain, plainLen, body.data(), &length);
    if (ret != COSRet::OK) return ret;
    return CmdProtocal::putOutput(body.data(), length, out, outLen);
}

}  // namespace

CmdProtocal_HIDEWallet::CmdProtocal_HIDEWallet() : CmdProtocalKinds(kKinds) {}

CmdProtocal_HIDEWallet::~CmdProtocal_HIDEWallet() = default;

// ---- body cipher ----

uint32_t CmdProtocal_HIDEWallet::encryptData(const unsigned char* key, const unsigned char* iv,
                                             const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                             uint64_t* outLen) {
    if (key == nullptr || iv == nullptr || data == nullptr || dataLen == 0 || outLen == nullptr)
        return COSRet::ARGUMENTBAD;
    // The limit is checked before sizing, so even a sizing call with too much data fails.
    if (dataLen > kMaxPlainLen) return COSRet::DATA_LEN_ERROR;
    // Two length bytes plus the data, rounded up to whole blocks. With 16-byte blocks, 30 data
    // bytes need 32 and get no padding, while 31 data bytes need 48 and get 15 pad bytes.
    const uint64_t need = (dataLen + kLengthFieldLen + kBlockLen - 1) / kBlockLen * kBlockLen;
    // A null out returns the needed size with OK. A buffer that is given but too small gets
    // BUFFER_TOO_SMALL, with the needed size in *outLen.
    if (out == nullptr || *outLen < need) {
        *outLen = need;
        return out == nullptr ? COSRet::OK : COSRet::BUFFER_TOO_SMALL;
    }
    SecretBytes body;
    uint32_t ret = zeroed(body, need);
    if (ret != COSRet::OK) return ret;
    const uint64_t padding = need - kLengthFieldLen - dataLen;
    body.data()[0] = static_cast<unsigned char>(dataLen >> 8);
    body.data()[1] = static_cast<unsigned char>(dataLen);
    memcpy(body.data() + kLengthFieldLen, data, dataLen);
    // Every pad byte holds the pad count. When the length field and the data already fill whole
    // blocks, padding is 0 and nothing is added.
    memset(body.data() + kLengthFieldLen + dataLen, static_cast<int>(padding), padding);
    uint64_t written = need;
    ret = CommUtil_aes256_cbc(key, kKeyLen, iv, kIvLen, body.data(), need, out, &written, 0, 1);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    *outLen = need;
    return COSRet::OK;
}

uint32_t CmdProtocal_HIDEWallet::decryptData(const unsigned char* key, const unsigned char* iv,
                                             const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                             uint64_t* outLen) {
    if (key == nullptr || iv == nullptr || data == nullptr || dataLen == 0 || outLen == nullptr)
        return COSRet::ARGUMENTBAD;
    // The plain bytes are never longer than the ciphertext, so dataLen is offered as the needed
    // size; the exact plain length is only known after decrypting.
    if (out == nullptr || *outLen < dataLen) {
        *outLen = dataLen;
        return out == nullptr ? COSRet::OK : COSRet::BUFFER_TOO_SMALL;
    }
    SecretBytes body;
    uint32_t ret = zeroed(body, dataLen);
    if (ret != COSRet::OK) return ret;
    uint64_t length = dataLen;
    // Decryption goes into a scratch buffer first, so out is written only after the length field
    // and the padding have passed their checks.
    ret = CommUtil_aes256_cbc(key, kKeyLen, iv, kIvLen, data, dataLen, body.data(), &length, 0, 0);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    ByteReader r(body.data(), length);
    // r.ok() is tested after both reads, so a length field that runs past the decrypted bytes is
    // refused.
    const uint64_t plainLen = r.be16();
    const unsigned char* plain = r.bytes(plainLen);
    if (!r.ok()) return r.status();
    // The padding bytes each carry their count.
    const uint64_t padding = r.remaining();
    const unsigned char* fill = r.bytes(padding);
    for (uint64_t i = 0; i < padding; ++i)
        if (fill[i] != static_cast<unsigned char>(padding)) return COSRet::RECEIVE_DATA_INVALID;
    if (*outLen < plainLen) return COSRet::BUFFER_TOO_SMALL;
    if (plainLen > 0) memcpy(out, plain, plainLen);
    *outLen = plainLen;
    return COSRet::OK;
}

// ---- wrap ----

uint32_t CmdProtocal_HIDEWallet::wrapCmd_Apdu(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                              unsigned char* out, uint64_t* outLen) {
    // Without a crypt block the APDU goes out plain. With one, putEncrypted requires both the key
    // and the IV.
    if (crypt == nullptr) return wrapCmd_PlainApdu(crypt, param, cmd, out, outLen);
    const CmdSet_Apdu* c = static_cast<const CmdSet_Apdu*>(cmd);
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    // checkData runs before sizing, so an invalid APDU fails even on a sizing call.
    uint32_t ret = c->checkData();
    if (ret != COSRet::OK) return ret;
    uint64_t length = 0;
    ret = c->serialize(nullptr, &length);
    if (ret != COSRet::OK) return ret;
    SecretBytes apdu;
    ret = zeroed(apdu, length);
    if (ret != COSRet::OK) return ret;
    ret = c->serialize(apdu.data(), &length);
    if (ret != COSRet::OK) return ret;
    return putEncrypted(*crypt, apdu.data(), length, out, outLen);
}

uint32_t CmdProtocal_HIDEWallet::wrapCmd_PlainApdu(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                   unsigned char* out, uint64_t* outLen) {
    return putSerializedApdu(cmd, out, outLen);
}

uint32_t CmdProtocal_HIDEWallet::wrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                                   unsigned char* out, uint64_t* outLen) {
    if (crypt == nullptr) return putBytes(cmd, out, outLen);
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    // encryptData refuses null or empty data, so an encrypted stream needs at least one byte.
    return putEncrypted(*crypt, c->m_data, c->m_dataLen, out, outLen);
}

// ---- unwrap ----

uint32_t CmdProtocal_HIDEWallet::unwrapCmd_Apdu(const CmdCryptParam* crypt, ProtocalParam* param,
                                                const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (crypt == nullptr) return unwrapCmd_PlainApdu(crypt, param, in, inLen, reply);
    if (!keyOf(*crypt)) return COSRet::ARGUMENTBAD;
    uint64_t length = 0;
    // The first call only returns inLen without decrypting. The second decrypts into plain, and
    // the status word is then cut from the end of the plain bytes.
    uint32_t ret = decryptData(crypt->m_key, crypt->m_iv, in, inLen, nullptr, &length);
    if (ret != COSRet::OK) return ret;
    SecretBytes plain;
    ret = zeroed(plain, length);
    if (ret != COSRet::OK) return ret;
    ret = decryptData(crypt->m_key, crypt->m_iv, in, inLen, plain.data(), &length);
    if (ret != COSRet::OK) return ret;
    return deliverStatusWordReply(plain.data(), length, &static_cast<CmdSet_Apdu*>(reply)->m_sw, reply);
}

uint32_t CmdProtocal_HIDEWallet::unwrapCmd_PlainApdu(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                     uint64_t inLen, CmdSet* reply) {
    return deliverStatusWordReply(in, inLen, &static_cast<CmdSet_Apdu*>(reply)->m_sw, reply);
}

uint32_t CmdProtocal_HIDEWallet::unwrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam*,
                                                     const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (crypt == nullptr) return takeBytes(in, inLen, reply);
    if (!keyOf(*crypt)) return COSRet::ARGUMENTBAD;
    // Straight into the reply's buffer; a reply without one learns the length.
    uint64_t capacity = reply->m_inDataLen < CMDSET_INDATA_SIZE ? reply->m_inDataLen : CMDSET_INDATA_SIZE;
    const uint32_t ret = decryptData(crypt->m_key, crypt->m_iv, in, inLen, reply->m_inData, &capacity);
    // When the ciphertext exceeds the capacity, m_inDataLen becomes the ciphertext length, an
    // upper bound on the plain length rather than the plain length itself.
    if (ret == COSRet::OK || ret == COSRet::BUFFER_TOO_SMALL) reply->m_inDataLen = capacity;
    return ret;
}
