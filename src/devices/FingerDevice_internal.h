// Test seams of the device object; not part of the driver's interface.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI.h"

// The device-library calls the device object makes to connect, probe and
// list, and the mutex creation; tests replace them to script answers.
struct FingerDeviceCalls {
    uint32_t (*connect)(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* settings, _COSAPIContext** context);
    uint32_t (*disconnect)(_COSAPIContext* context, _cosDeviceContext* settings);
    uint32_t (*getDeviceInfo)(_COSAPIContext* context, _cosDeviceContext* settings, uint32_t flags,
                              _COSAPI_DevInfo* info);
    uint32_t (*getFPList)(_COSAPIContext* context, _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                          uint64_t* count);
    uint32_t (*mutexInit)(const char* name, void** handle);
};

// Null restores the device library's own calls.
void FingerDevice_SetCalls(const FingerDeviceCalls* calls);
// The device library's own calls.
FingerDeviceCalls FingerDevice_DefaultCalls();
