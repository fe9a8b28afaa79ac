/*
 * Management of the first serial lock module. The erase and the speed change are lock commands
 * built from small constant payloads and sent through DevAPI_SerialLockBase's lockCommand; no
 * device information is offered.
 */
#include "COSAPI/device/DevAPI_SerialLockFPModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/SerialLockFPModuleDefaults.h"

namespace {
constexpr unsigned char kClearUser = 0x01;
constexpr unsigned char kSpeedSelector = 0x04;
constexpr unsigned int kSpeedUnit = 9600;
}  // namespace

DevAPI_SerialLockFPModule::DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* sender)
    : DevAPI_SerialLockBase(sender, SerialLockFPModuleDefaults::kToLoaderGuard) {}

DevAPI_SerialLockFPModule::~DevAPI_SerialLockFPModule() = default;

uint32_t DevAPI_SerialLockFPModule::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = 0;
    return COSRet::OK;
}

// The sender is still checked, so a missing sender answers its own error rather than
// NOT_SUPPORTED.
uint32_t DevAPI_SerialLockFPModule::getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) {
    const uint32_t ret = checkSender();
    return ret != COSRet::OK ? ret : uint32_t(COSRet::NOT_SUPPORTED);
}

uint32_t DevAPI_SerialLockFPModule::onClearCOS(void* device, void* context) {
    return clearUserCOS(device, context);
}

uint32_t DevAPI_SerialLockFPModule::clearUserCOS(void* device, void* context) {
    // Timeout 0 gives this package no timeout of its own, so the erase runs under the caller's
    // context.
    return lockCommand(device, context, 0, kCmdClearCOS, &kClearUser, 1);
}

uint32_t DevAPI_SerialLockFPModule::switchSerialParameter(void* device, void* context, unsigned int baudRate,
                                                          unsigned char, unsigned char, unsigned char, unsigned char) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    if (baudRate < kMinBaudRate || baudRate > kMaxBaudRate) {
        return COSRet::ARGUMENTBAD;
    }
    // The rate is sent in 9600 units, rounded down by integer division: 115200 sends 12, 57600
    // sends 6, 14400 sends 1.
    const unsigned char data[2] = {kSpeedSelector, static_cast<unsigned char>(baudRate / kSpeedUnit)};
    return lockCommand(device, context, kSerialSpeedTimeoutMs, kCmdSerialSpeed, data, sizeof(data));
}
