#include "COSAPI/device/DevAPI_WBFMOHFPModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_sm2.h"
#include "COSAPI/device/WBFFPModuleDefaults.h"

namespace {

constexpr unsigned int kMask = kModuleDevInfo | COSAPI_DEVINFO_MODULEVERSION;
static_assert(kMask == 0x169818u, "device information of the match-on-host and match-on-sensor modules");

constexpr ModuleCommandUse kCaller = {0, false};
constexpr ModuleCommandUse kCallerActive = {0, true};

// Every command with the caller's context; the switch to the loader always
// reads its reply. Every line offers the erase and the switch to the loader.
// Capacity 1000 from index 0; the press counts are given.
constexpr ModuleDeviceRow line(unsigned int ops, uint32_t enrollTimes, uint32_t phaseTimes) {
    return ModuleDeviceRow{
        ops | MODULEDEV_CLEAR | MODULEDEV_TOLOADER,
        kMask,
        {false, 1000, 0, false, enrollTimes, phaseTimes, false},
        kCallerActive,  // device information
        kCallerActive,  // format
        kCallerActive,  // signing
        kCaller,        // IV at connect
        kCaller,        // session key
        kCaller,        // key import
        kCaller,        // switch to the loader
        kCallerActive,  // erase of the user firmware
        kCallerActive,  // LED (not offered)
        false,          // the reply is always read, its status mapped after a good exchange
    };
}

constexpr unsigned int kFullOps = MODULEDEV_SIGN | MODULEDEV_INIT | MODULEDEV_KEYS;

// MOH160: device information and the connect-time preparation with a 2000 ms copy.
constexpr ModuleDeviceRow moh160(unsigned int ops) {
    ModuleDeviceRow row = line(ops, 10, 8);
    row.devInfo = {2000, true};
    row.init = {2000, false};
    return row;
}

// MOH96: the product id always asked of the module; the erase with a 10,000 ms copy.
constexpr ModuleDeviceRow moh96(unsigned int ops) {
    ModuleDeviceRow row = line(ops, 12, 12);
    row.info.productIdAlwaysByModule = true;
    row.clear = {10000, true};
    return row;
}

}  // namespace

const ModuleDeviceRow WBFMOHRows::kMOH160Pure = moh160(0);
const ModuleDeviceRow WBFMOHRows::kMOH160 = moh160(kFullOps);
const ModuleDeviceRow WBFMOHRows::kMOH96Pure = moh96(0);
const ModuleDeviceRow WBFMOHRows::kMOH96 = moh96(kFullOps);
const ModuleDeviceRow WBFMOHRows::kMOHPure = line(0, 16, 15);
const ModuleDeviceRow WBFMOHRows::kMOH = line(kFullOps, 16, 15);
const ModuleDeviceRow WBFMOHRows::kMOSPure = line(MODULEDEV_FORMAT | MODULEDEV_SIGN | MODULEDEV_KEYS, 6, 6);
const ModuleDeviceRow WBFMOHRows::kMOS = line(MODULEDEV_FORMAT | kFullOps, 6, 6);

uint32_t DevAPI_WBFMOSFPModulePure::sendCommand(void* device, void* context, const unsigned char* command,
                                                unsigned long length, unsigned char* reply,
                                                unsigned long* replyLength) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (command == nullptr || replyLength == nullptr) return COSRet::ARGUMENTBAD;
    return DevAPI_ModuleFamily::sendCommand(device, context, command, length, reply, replyLength);
}

uint32_t DevAPI_WBFMOSFPModulePure::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& a) {
    return sendCommand(device, context, a.command, a.length, a.reply, a.replyLength);
}

uint32_t DevAPI_WBFMOSFPModule::initdevice(void* device, void* context, const unsigned char* name,
                                           unsigned long length) {
    const uint32_t ret = DevAPI_WBFMOSFPModulePure::initdevice(device, context, name, length);
    if (ret != COSRet::OK) return ret;
    return authenticate(device, context);
}

uint32_t DevAPI_WBFMOSFPModule::authenticate(void* device, void* context) {
    // Key and challenge from the library's random source, fresh on every connect.
    uint32_t ret = COSRet::OK;
    unsigned char challenge[kChallengeLength];
    {
        SecretArray<kSessionKeyLength> key;
        ret = COSCommon_CommUtilRetConvert(CommUtil_GenRandom(key.bytes, key.size()));
        if (ret == COSRet::OK) ret = COSCommon_CommUtilRetConvert(CommUtil_GenRandom(challenge, sizeof(challenge)));
        if (ret == COSRet::OK) ret = setCommCryptKey(device, context, key.bytes, key.size());
    }
    if (ret != COSRet::OK) return ret;

    unsigned char signature[kSignatureRoom];
    unsigned long signatureLength = sizeof(signature);
    ret = signWithSM2(device, context, challenge, sizeof(challenge), signature, &signatureLength);
    if (ret == COSRet::OK) {
        ret = COSCommon_CommUtilRetConvert(CommUtil_sm2_verify_signature_core(
            WBFFPModuleDefaults::kDevAuthPublicKey, sizeof(WBFFPModuleDefaults::kDevAuthPublicKey), challenge,
            sizeof(challenge), signature, signatureLength));
    }
    // A module that does not prove itself gets no session key.
    if (ret != COSRet::OK) (void)setCommCryptKey(device, context, nullptr, 0);
    return ret;
}
