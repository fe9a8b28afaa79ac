/*
 * Connection setup for the fingerprint disks. initdevice takes the sender's named lock, then opens
 * vendor mode, which pauses kOpenPauseMs after success. When built as encrypted, the command key
 * comes from Sector_OwnKey on the same sender; otherwise no key is used. shuffle is the same
 * command as formatDevice.
 */
#include "COSAPI/device/DevAPI_FPDiskBase.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/SectorExchange.h"

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted)
    : DevAPI_FPDiskBase(sender, encrypted, kSupported) {}

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted, unsigned int supported)
    : DevAPI_FPDiskCommon(sender, encrypted ? Sector_OwnKey(sender) : nullptr, supported) {
    // Set after the base constructor, so any open made during construction would use the base's 0
    // instead.
    m_openPauseMs = kOpenPauseMs;
}

DevAPI_FPDiskBase::~DevAPI_FPDiskBase() = default;

uint32_t DevAPI_FPDiskBase::initdevice(void* device, void* context, const unsigned char* name, unsigned long length) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    ret = m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    if (ret != COSRet::OK) return ret;
    // Vendor mode is opened only after the lock succeeds; a lock failure skips the open entirely.
    return openVendorMode(device, context);
}

uint32_t DevAPI_FPDiskBase::shuffle(void* device, void* context) {
    return formatDevice(device, context, 0, nullptr, 0);
}
