// Device management of the serial lock module: switch to the loader (its own
// guard code), erase of the user firmware, the module's serial speed and the
// raw pass-through.
#pragma once

#include "COSAPI/device/DevAPI_SerialLockBase.h"

class DevAPI_SerialLockFPModule : public DevAPI_SerialLockBase {
public:
    static constexpr uint8_t kCmdClearCOS = 0x1A;
    static constexpr uint8_t kCmdSerialSpeed = 0x0E;
    static constexpr uint64_t kSerialSpeedTimeoutMs = 800;
    static constexpr unsigned int kMinBaudRate = 9600;
    static constexpr unsigned int kMaxBaudRate = 115200;

    explicit DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* sender);
    ~DevAPI_SerialLockFPModule() override;

    // The empty set.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // NOT_SUPPORTED.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    // Command 0E with 04 and the rate in units of 9600 bit/s (9600 to 115200,
    // else ARGUMENTBAD); the line bytes are not read and the host port keeps
    // its speed.
    uint32_t switchSerialParameter(void* device, void* context, unsigned int baudRate, unsigned char p1,
                                   unsigned char p2, unsigned char p3, unsigned char p4) override;

    // Command 1A with the byte 01.
    uint32_t clearUserCOS(void* device, void* context);

protected:
    uint32_t onClearCOS(void* device, void* context) override;
};
