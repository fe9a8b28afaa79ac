/*
 * Shared fingerprint-disk behaviour on top of the host-authenticating disk. formatDevice ignores
 * its kind and data and runs formatByCommand. handshake only reports readiness. openVendorMode
 * connects in third-party mode and then waits m_openPauseMs, whose value each family sets. The
 * SimpleDisk sender is created here and owned through a unique_ptr.
 */
#include "COSAPI/device/DevAPI_FPDiskCommon.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

DevAPI_FPDiskCommon::DevAPI_FPDiskCommon(BaseAPIEx_TulmQX* sender, const CmdCryptParam* commandKey,
                                         unsigned int supported)
    : DevAPI_HostAuthDisk(sender, commandKey, supported), m_simpleDisk(COSAPI_New<BaseAPIEx_SimpleDisk>()) {}

DevAPI_FPDiskCommon::~DevAPI_FPDiskCommon() = default;

uint32_t DevAPI_FPDiskCommon::formatDevice(void* device, void* context, unsigned char, const unsigned char*,
                                           unsigned long) {
    return formatByCommand(device, context);
}

uint32_t DevAPI_FPDiskCommon::handshake() {
    return checkReady();
}

uint32_t DevAPI_FPDiskCommon::openVendorMode(void* device, void* context) {
    const uint32_t ret = connectThirdParty(device, context);
    // The pause happens only after a successful connect, so a failure answers at once. With the
    // default of 0, no real wait happens.
    if (ret == COSRet::OK) CommUtil_Sleep(m_openPauseMs);
    return ret;
}
