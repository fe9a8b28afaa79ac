// Compile-time check of the two code spaces: a device I/O code becomes a COS
// code only through COSCommon_DeviceIoRetConvert, and is never dropped
// unread. CTest compiles this file as written (it must compile) and once per
// QV_MISUSE value (each must fail with an error that names DevIoCode).
#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

#ifndef QV_MISUSE
#define QV_MISUSE 0
#endif

uint32_t closeDevice(void* handle) {
#if QV_MISUSE == 1
    // A device I/O code into a COS-code variable.
    uint32_t ret = DeviceIo_DisConnect_Ex(handle, nullptr);
    return ret;
#elif QV_MISUSE == 2
    // A device I/O code returned as a COS code.
    return DeviceIo_DisConnect_Ex(handle, nullptr);
#elif QV_MISUSE == 3
    // A device I/O code handed to a function of COS codes.
    return COSCommon_GetCOSReturnString(DeviceIo_DisConnect_Ex(handle, nullptr)) != nullptr;
#elif QV_MISUSE == 4
    // A device I/O code ignored.
    DeviceIo_DisConnect_Ex(handle, nullptr);
    return COSRet::OK;
#else
    const uint32_t ret = COSCommon_DeviceIoRetConvert(DeviceIo_DisConnect_Ex(handle, nullptr));
    return ret;
#endif
}
