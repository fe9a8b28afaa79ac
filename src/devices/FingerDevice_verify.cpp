// Verification engine of the device object.
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"

uint32_t FingerDevice::verify(const _COSAPI_FPRecord*, unsigned long, unsigned long, tevor_verify_callback_t, void*)
{
    return COSRet::NOT_SUPPORTED;
}
uint32_t FingerDevice::startVerify(const _COSAPI_FPRecord*, unsigned long, unsigned long, tevor_verify_callback_t,
                                   void*)
{
    return COSRet::NOT_SUPPORTED;
}
uint32_t FingerDevice::getVerifyStatus(const _COSAPI_FPRecord*, unsigned long, unsigned long,
                                       tevor_verify_callback_t, void*)
{
    return COSRet::NOT_SUPPORTED;
}
