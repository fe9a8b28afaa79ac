// Device management of the serial match-on-chip fingerprint module: device
// information, connect-time preparation (feature flags and the IV of the
// encrypted frames), communication keys, format, signing, serial number, line
// speed, firmware erase and line calibration.
#pragma once

#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"

class COSFeature_FPModule;
class CmdCryptParam;
class CmdSet_SModule;

class DevAPI_SerialMOCFPModule : public DevAPI_SerialMOCFPModulePure {
public:
    DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* sender, uint32_t cosType);
    ~DevAPI_SerialMOCFPModule() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t formatDevice(void* device, void* context, unsigned char kind, const unsigned char* data,
                          unsigned long length) override;
    uint32_t signWithSM2(void* device, void* context, const unsigned char* data, unsigned long length,
                         unsigned char* signature, unsigned long* signatureLength) override;
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;
    uint32_t switchSerialParameter(void* device, void* context, unsigned int baudRate, unsigned char p1,
                                   unsigned char p2, unsigned char p3, unsigned char p4) override;
    uint32_t setCommCryptKey(void* device, void* context, const unsigned char* key, unsigned long length) override;
    uint32_t importCommCryptKey(void* device, void* context, const unsigned char* blob, unsigned long length) override;

    using DevAPI::writeSN;

    uint32_t clearUserCOS(void* device, void* context);
    uint32_t writeSN(void* device, void* context, const unsigned char* data, unsigned long length);
    // Sends the line-calibration pattern; answers the exchange's code.
    uint32_t calibrate_communication(void* device, void* context);

    // The 200-byte line-calibration pattern: 55 AA repeated.
    static constexpr size_t kCalibrationLength = 200;

protected:
    uint32_t onClearCOS(void* device, void* context) override;
    uint32_t onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) override;

    // One module command and its mapped status. retrying: the sender's retrying
    // exchange, else the plain one. crypt: the block the frame goes under (null:
    // plain). timeoutMs: 0 hands the caller's context on, else a copy with
    // that explicit time-out.
    uint32_t exchange(void* device, void* context, bool retrying, const CmdCryptParam* crypt, uint32_t timeoutMs,
                      uint8_t command, const unsigned char* data, unsigned long length, CmdSet_SModule* reply);

    COSFeature_FPModule* m_feature;
    uint32_t m_cosType;
};
