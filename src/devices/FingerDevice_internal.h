// Test seams of the device object and helpers its sources share; not part of
// the driver's interface.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"

class DevConfigAll;
class DevConfigSupportCOSType;
class FingerDevice;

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
// The calls in use.
const FingerDeviceCalls& FingerDevice_Calls();

// The device-library calls of the enrollment and verification engines (the
// abort of loop_condition included) and of the LED switch-off.
struct FingerDeviceEngineCalls {
    uint32_t (*abortFP)(_COSAPIContext* context, _cosDeviceContext* settings);
    uint32_t (*enrollFP)(_COSAPIContext* context, _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage* message);
    uint32_t (*getEnrollFPState)(_COSAPIContext* context, _cosDeviceContext* settings, _COSAPI_FPRecord* record);
    uint32_t (*verifyFP)(_COSAPIContext* context, _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage* message);
    uint32_t (*getVerifyFPState)(_COSAPIContext* context, _cosDeviceContext* settings, _COSAPI_VerifyFPResult* results,
                                 uint64_t* count);
    uint32_t (*controlLED)(_COSAPIContext* context, _cosDeviceContext* settings, unsigned int led, unsigned int state);
};

// Null restores the device library's own calls.
void FingerDevice_SetEngineCalls(const FingerDeviceEngineCalls* calls);
FingerDeviceEngineCalls FingerDevice_DefaultEngineCalls();
// The calls in use.
const FingerDeviceEngineCalls& FingerDevice_EngineCalls();

// How long after a cancelled verification the red LED goes off; 0 restores
// the default.
void FingerDevice_SetLedOffDelay(unsigned long ms);

// Verification poll answers for a press that gave no usable image: reported,
// then the capture is re-armed.
inline bool FingerDevice_IsBadPress(uint32_t state) {
    return state == COSRet::DEV_FP_NO_FINGER || state == COSRet::DEV_FP_NOT_FULL_FINGER ||
           state == COSRet::DEV_FP_NO_FINGER_FEATURE || state == COSRet::DEV_FP_BAD_IMAGE;
}

// Poll answers of a module that may have stopped answering.
inline bool FingerDevice_IsLineTrouble(uint32_t state) {
    return state == COSRet::DEV_TIMEOUT || state == COSRet::DEV_BUSY || state == COSRet::UNKOWN ||
           state == COSRet::COMMUNICATE_FAIL || state == COSRet::RECEIVE_DATA_INVALID;
}

// Verification poll answers on which the engines poll again.
inline bool FingerDevice_VerifyPollGoesOn(uint32_t state) {
    return FingerDevice_IsLineTrouble(state) || FingerDevice_IsBadPress(state) || state == COSRet::DEV_WAITING ||
           state == COSRet::DEV_FP_WAIT_FINGEROFF;
}

// Records of one listing, freed with their capacity.
struct FingerRecordList {
    _COSAPI_FPRecord* records = nullptr;
    uint64_t capacity = 0;
    uint64_t count = 0;

    FingerRecordList() = default;
    FingerRecordList(const FingerRecordList&) = delete;
    FingerRecordList& operator=(const FingerRecordList&) = delete;
    ~FingerRecordList() { reset(); }
    void reset() {
        COSAPI_DeleteFPRecord(records, capacity);
        records = nullptr;
        capacity = 0;
        count = 0;
    }
};

// The device's records of one kind, in the order the device lists them. Read
// with room for 100 records first; a device that holds more says how many,
// and the list grows to that.
uint32_t FingerDevice_ReadDeviceList(_COSAPIContext* context, _COSAPI_FPDataType kind, FingerRecordList& out);

// Every enumerated element; the list grows when the device library finds more.
uint32_t FingerDevice_EnumerateAll(void* param, std::vector<_COSAPI_ENUM_ELEMENT>& out);
// The configuration entry of a COS type, or null.
const DevConfigSupportCOSType* FingerDevice_FindCOSType(const DevConfigAll* all, _COSAPI_COSTYPE cos_type);

// Puts a new device object in reach of holds (false when there is no memory
// for it); the destructor takes it out again.
bool FingerDevice_Track(FingerDevice* device);
void FingerDevice_Untrack(const FingerDevice* device);
