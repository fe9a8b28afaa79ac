/*
 * Serves a fingerprint disk running test firmware. The Tulm sender only supplies the communication
 * lock. A simple-disk sender that the object allocates and owns carries its one command, the
 * reboot that clearCOS maps to. No device information is offered.
 */
#include "COSAPI/device/DevAPI_FPDiskTestCOS.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_UZQ.h"

DevAPI_FPDiskTestCOS::DevAPI_FPDiskTestCOS(BaseAPIEx_TulmQX* sender)
    : FamilyAPI(sender), m_simpleDisk(COSAPI_New<BaseAPIEx_SimpleDisk>()) {}

DevAPI_FPDiskTestCOS::~DevAPI_FPDiskTestCOS() = default;

uint32_t DevAPI_FPDiskTestCOS::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) return COSRet::ARGUMENTBAD;
    *mask = 0;
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskTestCOS::getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI_FPDiskTestCOS::initdevice(void*, void*, const unsigned char* name, unsigned long length) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    return m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
}

uint32_t DevAPI_FPDiskTestCOS::reboot(void* device, void* context) {
    if (!m_simpleDisk) return COSRet::BASEAPI_INVALID;
    static const unsigned char kParams[] = {0x00, 0x00, 0x01, 0x00};
    CmdSet_UZQ cmd;
    uint32_t ret = cmd.compose(kCmdReboot, kParams, sizeof(kParams), nullptr, 0);
    if (ret != COSRet::OK) return ret;
    ProtocalParam_SimpleDisk param{};
    // Output only; no answer is read.
    return m_simpleDisk->sendOutput(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param,
                                    &cmd);
}

uint32_t DevAPI_FPDiskTestCOS::onClearCOS(void* device, void* context) {
    return reboot(device, context);
}
