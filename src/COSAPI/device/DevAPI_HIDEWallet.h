// Device management of the HID e-wallet: the raw pass-through (encrypted
// while a communication key is installed) and the communication key, agreed
// in plain short APDUs:
//   80 4A  the device's RSA modulus M (128 bytes)
//   80 4E  the issuer's signature over M, checked under the issuer modulus
//   80 7A  the block 00 | n | key | BB... (128 bytes) in raw RSA under M;
//          reply byte 0 minus 0x40 is the channel byte of encrypted exchanges
//   80 7B  the key switched off (also before the device is closed while a
//          key is installed)
// The key goes into the sender's own block (AES-256-CBC, zero IV), which then
// becomes the block in force.
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"

class DevAPI_HIDEWallet : public DevAPI_WithoutInfo<DevAPI_Device<BaseAPIEx_HIDEWallet, RecvParser_SKF>> {
public:
    static constexpr uint64_t kModulusLen = 128;
    static constexpr uint64_t kMaxSignatureLen = 256;
    // Key block: 00, the key length, the key, the fill.
    static constexpr uint64_t kKeyBlockLen = 256;
    static constexpr uint64_t kKeyBlockLead = 2;
    static constexpr unsigned char kKeyBlockFill = 0xBB;
    static constexpr uint64_t kMaxKeyLen = kModulusLen - kKeyBlockLead;
    static constexpr uint64_t kIvLen = 16;
    // Reply byte 0 of 80 7A less this is the channel byte.
    static constexpr unsigned char kChannelOffset = 0x40;

    explicit DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* sender);
    ~DevAPI_HIDEWallet() override;

    // While a key is installed, 80 7B first; the device is closed in any case
    // and the first failure answered.
    uint32_t uninitdevice(void* device, void* context) override;
    // A key of 1 to kMaxKeyLen bytes is agreed and installed; none (null or
    // empty) switches encryption off after the device agrees. A key over the
    // 128-byte key block is DATA_LEN_ERROR, over kMaxKeyLen ARGUMENTBAD, both
    // unsent. A failure leaves the installed key in place.
    uint32_t setCommCryptKey(void* device, void* context, const unsigned char* key, unsigned long length) override;

protected:
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;

private:
    // One short APDU in plain; its status word mapped.
    uint32_t exchange(void* device, void* context, const CmdSet_UKey& cmd, CmdSet_UKey* reply);
    // 80 7B 00 00 00.
    uint32_t switchKeyOff(void* device, void* context);
    // The agreement's exchanges: the encrypted key block into block.
    uint32_t agree(void* device, void* context, const unsigned char* key, unsigned long length, CmdSet_UKey* reply);
};
