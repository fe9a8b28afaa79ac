// Enrollment engine of the device object.
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"

uint32_t FingerDevice::enroll(tevor_enroll_callback_t, void*) { return COSRet::NOT_SUPPORTED; }
uint32_t FingerDevice::startEnroll(tevor_enroll_callback_t, void*) { return COSRet::NOT_SUPPORTED; }
uint32_t FingerDevice::getEnrollStatus(tevor_enroll_callback_t, void*) { return COSRet::NOT_SUPPORTED; }
uint32_t FingerDevice::verify_before_enroll(const _COSAPI_FPRecord*, unsigned long, tevor_enroll_callback_t, void*)
{
    return COSRet::NOT_SUPPORTED;
}
