// Fingerprint operations of the modules that the library drives as sensors
// only (match on the host or on the sensor, the BIOS sensor): calibrate,
// abort, read images and, on the match-on-host modules, the sensor
// parameters and raw frames. Enrollment, verification and the record list
// keep the interface's NOT_SUPPORTED. One implementation over the family's
// sender; each family is a row of what it offers.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/FPAPI.h"

// What a sensor family offers.
struct SModuleSensorRow {
    bool frameImage;        // image type 4: a raw frame (0x22 with mode 0)
    bool sensorParams;      // sensor parameters read (0x46) and written (0x47)
    bool calibrateTimeout;  // calibration under its own time-out, else the caller's context
};

// The first three bytes of a sensor-parameter reply, one parameter each;
// RECEIVE_DATA_INVALID for fewer, with param left as it was.
[[nodiscard]] uint32_t SModule_ReadSensorParams(const unsigned char* data, uint64_t length,
                                                _COSAPI_FPSensorParam* param);

template <class Sender>
class FPAPI_SModuleSensor : public FamilyAPI<FPAPI, Sender, RecvParser_SModule> {
public:
    uint32_t abortFP(void* hDev, void* ctx) override;
    uint32_t calibrateFP(void* hDev, void* ctx) override;
    uint32_t getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length) override;
    uint32_t setFPSensorParam(void* hDev, void* ctx, const _COSAPI_FPSensorParam* param) override;
    uint32_t getFPSensorParam(void* hDev, void* ctx, _COSAPI_FPSensorParam* param) override;

    // Time-outs of single reads, in milliseconds.
    static constexpr uint64_t kAbortTimeoutMs = 1000;
    static constexpr uint64_t kCalibrateTimeoutMs = 5000;
    static constexpr uint64_t kImageTimeoutMs = 60000;
    static constexpr uint64_t kFrameTimeoutMs = 4000;

protected:
    FPAPI_SModuleSensor(Sender* sender, const SModuleSensorRow& row);

    // Raw frame of the given mode (0x22), handed out by the two-call rule;
    // public on the families that have it.
    uint32_t captureFrame(void* hDev, void* ctx, uint8_t mode, unsigned char* frame, uint64_t* length);

private:
    // Sends command and hands the reply data out by the two-call rule.
    uint32_t readOut(void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command, const unsigned char* data,
                     uint64_t dataLength, unsigned char* out, uint64_t* length);

    const SModuleSensorRow& m_row;
};

extern template class FPAPI_SModuleSensor<BaseAPIEx_SerialFPModule>;

// The serial families: MOH80 (COS type 144) has every operation; MOH (52)
// adds captureFrame; MOS (91) and BIOS (102) calibrate, abort and read images
// of types 0 to 2, the BIOS sensor calibrating with the caller's context.
class FPAPI_SerialMOH80FPModule : public FPAPI_SModuleSensor<BaseAPIEx_SerialFPModule> {
public:
    explicit FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* sender);
    static const SModuleSensorRow kRow;
};

class FPAPI_SerialMOHFPModule : public FPAPI_SModuleSensor<BaseAPIEx_SerialFPModule> {
public:
    // The option byte of the Core is taken and has no effect.
    explicit FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* sender, uint8_t option = 0);
    using FPAPI_SModuleSensor::captureFrame;
    static const SModuleSensorRow kRow;
};

class FPAPI_SerialMOSFPModule : public FPAPI_SModuleSensor<BaseAPIEx_SerialFPModule> {
public:
    explicit FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* sender);
    static const SModuleSensorRow kRow;
};

class FPAPI_SerialBIOSFPModule : public FPAPI_SModuleSensor<BaseAPIEx_SerialFPModule> {
public:
    explicit FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* sender);
    static const SModuleSensorRow kRow;
};
