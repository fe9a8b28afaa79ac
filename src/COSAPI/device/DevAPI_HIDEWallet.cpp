/*
 * Manages a HID e-wallet over APDU exchanges. setCommCryptKey agrees a session key with the
 * device, then points the sender's current crypt parameters at the sender's own key, so later
 * pass-through commands in onSendCommand carry them. A null or empty key switches that off. The
 * agreement reads the device's RSA modulus and the issuer's signature over it, and verifies the
 * signature against the issuer modulus, either the default or one set through
 * DevAPI_HIDEWallet_SetIssuerModulus. It then sends the key block under the device modulus.
 * uninitdevice switches the key off before closing.
 */
#include "COSAPI/device/DevAPI_HIDEWallet.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_HIDEWallet_internal.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/HIDEWalletDefaults.h"

namespace {

constexpr uint8_t kClass = 0x80;
constexpr uint8_t kInsModulus = 0x4A;
constexpr uint8_t kInsSignature = 0x4E;
constexpr uint8_t kInsKey = 0x7A;
constexpr uint8_t kInsKeyOff = 0x7B;

// Shared by every instance. The modulus is kept by pointer, so a buffer set by the caller must
// stay valid while agreements run.
const unsigned char* g_issuerModulus = HIDEWalletDefaults::kIssuerModulus;
size_t g_issuerModulusLen = sizeof(HIDEWalletDefaults::kIssuerModulus);

}  // namespace

void DevAPI_HIDEWallet_SetIssuerModulus(const unsigned char* modulus, size_t length) {
    // A null modulus restores both the default modulus and its length.
    g_issuerModulus = modulus != nullptr ? modulus : HIDEWalletDefaults::kIssuerModulus;
    g_issuerModulusLen = modulus != nullptr ? length : sizeof(HIDEWalletDefaults::kIssuerModulus);
}

DevAPI_HIDEWallet::DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* sender) : DevAPI_WithoutInfo(sender) {}

DevAPI_HIDEWallet::~DevAPI_HIDEWallet() = default;

uint32_t DevAPI_HIDEWallet::exchange(void* device, void* context, const CmdSet_UKey& cmd, CmdSet_UKey* reply) {
    return DevAPI_SendApdu<ProtocalParam_HIDEWallet>(m_sender, device, context, nullptr, cmd, reply);
}

uint32_t DevAPI_HIDEWallet::switchKeyOff(void* device, void* context) {
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    cmd.compose(kClass, kInsKeyOff, 0x00, 0x00, 0);
    return exchange(device, context, cmd, &reply);
}

uint32_t DevAPI_HIDEWallet::uninitdevice(void* device, void* context) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    // The key is switched off only when one is in force. An error there does not stop the close,
    // but it is returned in preference to the close's result.
    const uint32_t off = m_sender->m_pCurCryptParam != nullptr ? switchKeyOff(device, context) : COSRet::OK;
    // The facade frees the connection whatever the answer: the device is closed also after a refusal.
    const uint32_t closed = DevAPI::uninitdevice(device, context);
    return off != COSRet::OK ? off : closed;
}

uint32_t DevAPI_HIDEWallet::agree(void* device, void* context, const unsigned char* key, unsigned long length,
                                  CmdSet_UKey* reply) {
    // The device's modulus, and the issuer's signature over it.
    CmdSet_UKey cmd;
    CmdSet_UKey modulus;
    cmd.compose(kClass, kInsModulus, 0x00, 0x00, 0);
    uint32_t ret = exchange(device, context, cmd, &modulus);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The modulus must be exactly kModulusLen bytes, since the key block is sealed under that
    // length below.
    if (modulus.m_inDataLen != kModulusLen) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    CmdSet_UKey signature;
    cmd.compose(kClass, kInsSignature, 0x00, 0x00, 0);
    ret = exchange(device, context, cmd, &signature);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The signature must be non-empty and no longer than kMaxSignatureLen.
    if (signature.m_inDataLen == 0 || signature.m_inDataLen > kMaxSignatureLen) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    ret = CommUtil_rsa_public_verify(g_issuerModulus, g_issuerModulusLen, modulus.m_inData, modulus.m_inDataLen,
                                     signature.m_inData, signature.m_inDataLen);
    if (ret != CommUtilRet::OK) {
        return COSCommon_CommUtilRetConvert(ret);
    }

    // The key block, encrypted under the device's modulus.
    SecretArray<kKeyBlockLen> block;
    // Layout: byte 0 is zero, byte 1 holds the key length, the key starts at kKeyBlockLead, and
    // kKeyBlockFill fills the rest.
    memset(block.bytes, kKeyBlockFill, kKeyBlockLen);
    block.bytes[0] = 0x00;
    block.bytes[1] = static_cast<unsigned char>(length);
    memcpy(block.bytes + kKeyBlockLead, key, length);
    unsigned char sealed[kModulusLen];
    size_t sealedLen = sizeof(sealed);
    ret = CommUtil_rsa_public_encrypt(modulus.m_inData, kModulusLen, block.bytes, kModulusLen, sealed, &sealedLen);
    if (ret != CommUtilRet::OK) {
        return COSCommon_CommUtilRetConvert(ret);
    }
    cmd.compose(kClass, kInsKey, 0x00, 0x00, sealed, sealedLen);
    ret = exchange(device, context, cmd, reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The reply must carry data, because its first byte gives the channel.
    return reply->m_inDataLen == 0 ? uint32_t(COSRet::RECEIVE_DATA_INVALID) : uint32_t(COSRet::OK);
}

uint32_t DevAPI_HIDEWallet::setCommCryptKey(void* device, void* context, const unsigned char* key,
                                            unsigned long length) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdCryptParam& own = m_sender->m_cmdCryptParam;
    // Local key state is cleared only when the device accepts the switch-off.
    if (key == nullptr || length == 0) {
        ret = switchKeyOff(device, context);
        if (ret == COSRet::OK) {
            m_sender->m_pCurCryptParam = nullptr;
            own.clearKey();
        }
        return ret;
    }
    // Length is checked against the buffer first (DATA_LEN_ERROR), then against the key limit
    // (ARGUMENTBAD).
    if (length > CMDCRYPT_BUFFER_SIZE) {
        return COSRet::DATA_LEN_ERROR;
    }
    if (length > kMaxKeyLen) {
        return COSRet::ARGUMENTBAD;
    }
    CmdSet_UKey reply;
    // The agreement runs before any local change, so a failure keeps an earlier key in force.
    ret = agree(device, context, key, length, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // A short key is padded with zeros, not with an earlier key's bytes.
    own.clearKey();
    const unsigned char zeroIv[kIvLen] = {};
    // AES-256 in CBC mode with an all-zero IV.
    ret = own.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, key, length, zeroIv, kIvLen);
    if (ret != COSRet::OK) {
        // A failed key setup detaches encryption entirely.
        m_sender->m_pCurCryptParam = nullptr;
        return ret;
    }
    // The first reply byte minus kChannelOffset, truncated to 8 bits.
    own.m_channel = static_cast<uint8_t>(reply.m_inData[0] - kChannelOffset);
    m_sender->m_pCurCryptParam = &own;
    return COSRet::OK;
}

uint32_t DevAPI_HIDEWallet::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) {
    const uint32_t ready = checkSender();
    // Crypt parameters are passed only when the sender is ready; otherwise the pass-through gets
    // null together with the readiness error.
    return DevAPI_PassThrough<CmdSet_BinStream, ProtocalParam_HIDEWallet>(
        ready, m_sender, device, context, args, ready == COSRet::OK ? m_sender->m_pCurCryptParam : nullptr);
}
