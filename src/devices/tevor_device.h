// What the framework adapter sees of the device object: the interfaces that
// FingerDevice implements for the feature database bridge and the notify
// texts, and the callbacks through which its engines report.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/device/DevInfo.h"

// The enrollment engine's own code: the finger pressed for the duplicate
// check is already stored on the device.
constexpr uint32_t TEVOR_FINGER_ALREADY_ENROLLED = 0x80000044;

// state: a COS code; progress: per cent; new_record: the record created on
// the device, given with state 0 only.
typedef int (*tevor_enroll_callback_t)(int state, unsigned long progress, const _COSAPI_FPRecord* new_record,
                                       void* context);
// final: non-zero for a report that ends the verification; results and count:
// the matched records, given with a final 0 only.
typedef int (*tevor_verify_callback_t)(int state, unsigned char final, const _COSAPI_VerifyFPResult* results,
                                       unsigned long count, void* context);

// What the bridge uses of the connected device, the record's device
// reference. The device object provides it.
class TevorDbDevice {
public:
    virtual ~TevorDbDevice() = default;

    // A new list of the device's records in the driver's range (null with a
    // count of 0 when there is none); freed with COSAPI_DeleteFPRecord.
    virtual uint32_t getFPList(_COSAPI_FPRecord** list, unsigned long* count) = 0;
    // Deletes the listed records from the device.
    virtual uint32_t deleteFPList(const _COSAPI_FPRecord* list, unsigned long count) = 0;
    // Device information read when connecting (serial number, COS version).
    virtual const _COSAPI_DevInfo* getDevInfo() const = 0;
    // Device features: stored samples are used only on the device whose serial they carry.
    virtual bool snBinding() const = 0;
    // Device features: the database and the device records are kept in step.
    virtual bool syncDeviceRecords() const = 0;
};

// What the notify texts read of a running enrollment. The device behind the
// record's device reference provides it beside its TevorDbDevice.
class TevorEnrollState {
public:
    virtual ~TevorEnrollState() = default;
    virtual bool isOPEnroll() const = 0;
    virtual uint64_t getEnrollProgress() const = 0;  // 0 to 100
};
