/*
 * Drives the sensor-only fingerprint modules over the serial module exchange. Each operation
 * checks its arguments with checkReady and sends one command through SModule_ExchangeOnce; image
 * and frame reads pass the reply data to the caller through readOut. A per-family
 * SModuleSensorRow, bound by reference at construction, switches raw-frame images, the parameter
 * commands and the calibration time-out on or off. Where a row lacks a feature, the operation
 * falls back to FPAPI's own or answers NOT_SUPPORTED. The four serial families share one
 * instantiation and differ only in their static row.
 */
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

namespace {

// Sensor commands.
enum : uint8_t {
    CMD_FRAME = 0x22,
    CMD_CALIBRATE = 0x40,
    CMD_IMAGE_TYPE0 = 0x43,  // 0x44 and 0x45 follow for types 1 and 2
    CMD_PARAM_READ = 0x46,
    CMD_PARAM_WRITE = 0x47,
    CMD_ABORT = 0xF2,
};

constexpr uint8_t kFrameImageType = 4;
constexpr uint8_t kLastImageType = 2;  // of the types read by 0x43..0x45
// The parameter write always sends this many bytes, and only the first three carry parameters.
constexpr uint64_t kParamWriteLength = 16;

}  // namespace

uint32_t SModule_ReadSensorParams(const unsigned char* data, uint64_t length, _COSAPI_FPSensorParam* param) {
    ByteReader r(data, length);
    // All three bytes go into locals first, so param is written only when the reply held at least
    // three; bytes past the third are never read.
    const uint8_t p1 = r.u8();
    const uint8_t p2 = r.u8();
    const uint8_t p3 = r.u8();
    if (!r.ok()) return r.status();
    param->param1 = p1;
    param->param2 = p2;
    param->param3 = p3;
    return COSRet::OK;
}

// m_row is a reference, so the row must outlive the object; every family passes its static kRow.
template <class Sender>
FPAPI_SModuleSensor<Sender>::FPAPI_SModuleSensor(Sender* sender, const SModuleSensorRow& row)
    : FamilyAPI<FPAPI, Sender, RecvParser_SModule>(sender), m_row(row) {}

template <class Sender>
uint32_t FPAPI_SModuleSensor<Sender>::readOut(void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command,
                                              const unsigned char* data, uint64_t dataLength, unsigned char* out,
                                              uint64_t* length) {
    CmdSet_SModule reply;
    // A failure to clear the reply's input data returns before anything is sent.
    uint32_t ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ret = SModule_ExchangeOnce(this->m_sender, hDev, ctx, timeoutMs, command, data, dataLength, &reply);
    if (ret != COSRet::OK) return ret;
    return FPAPI::handOut(reply.m_inData, reply.m_inDataLen, out, length);
}

template <class Sender>
uint32_t FPAPI_SModuleSensor<Sender>::abortFP(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // The reply is discarded; only the exchange status reaches the caller.
    return SModule_ExchangeOnce(this->m_sender, hDev, ctx, kAbortTimeoutMs, CMD_ABORT, nullptr, 0, &reply);
}

template <class Sender>
uint32_t FPAPI_SModuleSensor<Sender>::calibrateFP(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // Only the BIOS row has calibrateTimeout false and so passes 0 here; the other rows pass
    // kCalibrateTimeoutMs.
    const uint64_t timeoutMs = m_row.calibrateTimeout ? kCalibrateTimeoutMs : 0;
    return SModule_ExchangeOnce(this->m_sender, hDev, ctx, timeoutMs, CMD_CALIBRATE, nullptr, 0, &reply);
}

template <class Sender>
uint32_t FPAPI_SModuleSensor<Sender>::getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image,
                                                     uint64_t* length) {
    uint32_t ret = this->checkReady(length);
    if (ret != COSRet::OK) return ret;
    // Types 0 to 2 map onto consecutive commands: type 2 gives 0x43 + 2 = 0x45. Since type is
    // unsigned, nothing below 0 reaches here.
    if (type <= kLastImageType) {
        return readOut(hDev, ctx, kImageTimeoutMs, static_cast<uint8_t>(CMD_IMAGE_TYPE0 + type), nullptr, 0, image,
                       length);
    }
    // Type 4 becomes a mode-0 raw frame only on rows with frameImage (MOH80 and MOH). Type 3, type
    // 4 on other rows and anything above 4 all end in NOT_SUPPORTED.
    if (type == kFrameImageType && m_row.frameImage) {
        const unsigned char mode = 0x00;
        return readOut(hDev, ctx, kImageTimeoutMs, CMD_FRAME, &mode, 1, image, length);
    }
    return COSRet::NOT_SUPPORTED;
}

template <class Sender>
uint32_t FPAPI_SModuleSensor<Sender>::captureFrame(void* hDev, void* ctx, uint8_t mode, unsigned char* frame,
                                                   uint64_t* length) {
    uint32_t ret = this->checkReady(length);
    if (ret != COSRet::OK) return ret;
    // Unlike type 4 of getSensorImage, the caller picks the mode, the shorter frame time-out
    // applies and no row flag is checked.
    return readOut(hDev, ctx, kFrameTimeoutMs, CMD_FRAME, &mode, 1, frame, length);
}

template <class Sender>
uint32_t FPAPI_SModuleSensor<Sender>::setFPSensorParam(void* hDev, void* ctx, const _COSAPI_FPSensorParam* param) {
    // Rows without sensorParams (MOS, BIOS) hand over to FPAPI before any argument is checked.
    if (!m_row.sensorParams) return FPAPI::setFPSensorParam(hDev, ctx, param);
    uint32_t ret = this->checkReady(param);
    if (ret != COSRet::OK) return ret;
    // One byte per parameter on the wire.
    unsigned char data[kParamWriteLength] = {static_cast<unsigned char>(param->param1),
                                             static_cast<unsigned char>(param->param2),
                                             static_cast<unsigned char>(param->param3)};
    CmdSet_SModule reply;
    // Bytes 3 to 15 of data are zero from the aggregate initializer.
    return SModule_ExchangeOnce(this->m_sender, hDev, ctx, 0, CMD_PARAM_WRITE, data, sizeof(data), &reply);
}

template <class Sender>
uint32_t FPAPI_SModuleSensor<Sender>::getFPSensorParam(void* hDev, void* ctx, _COSAPI_FPSensorParam* param) {
    if (!m_row.sensorParams) return FPAPI::getFPSensorParam(hDev, ctx, param);
    uint32_t ret = this->checkReady(param);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ret = SModule_ExchangeOnce(this->m_sender, hDev, ctx, 0, CMD_PARAM_READ, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    return SModule_ReadSensorParams(reply.m_inData, reply.m_inDataLen, param);
}

// The templates are defined only in this file and the header declares this instantiation extern,
// so every user links against this one.
template class FPAPI_SModuleSensor<BaseAPIEx_SerialFPModule>;

// Fields run frameImage, sensorParams, calibrateTimeout: MOH80 and MOH set all three, MOS only the
// calibration time-out, BIOS none.
const SModuleSensorRow FPAPI_SerialMOH80FPModule::kRow = {true, true, true};
const SModuleSensorRow FPAPI_SerialMOHFPModule::kRow = {true, true, true};
const SModuleSensorRow FPAPI_SerialMOSFPModule::kRow = {false, false, true};
const SModuleSensorRow FPAPI_SerialBIOSFPModule::kRow = {false, false, false};

FPAPI_SerialMOH80FPModule::FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* sender)
    : FPAPI_SModuleSensor(sender, kRow) {}

FPAPI_SerialMOHFPModule::FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* sender, uint8_t)
    : FPAPI_SModuleSensor(sender, kRow) {}

FPAPI_SerialMOSFPModule::FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* sender)
    : FPAPI_SModuleSensor(sender, kRow) {}

FPAPI_SerialBIOSFPModule::FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* sender)
    : FPAPI_SModuleSensor(sender, kRow) {}
