// Sender of the HID keys and HID fingerprint modules: one exchange frames the
// command, writes it as output reports and joins the input reports of the
// reply (HIDReports.h) under the device's named lock, then unwraps the reply.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/HIDReports.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"

class CmdSet;
struct CmdControlParam;
class COSFeature_FPModule;

class BaseAPIEx_HIDKey : public BaseAPIEx {
public:
    BaseAPIEx_HIDKey();
    // Every exchange reads its trailing report or not by this byte, whatever
    // the parameter block says.
    explicit BaseAPIEx_HIDKey(uint8_t trailingRead);
    ~BaseAPIEx_HIDKey() override;

    // Sets the trailing-read byte of every later exchange, as the one-byte
    // constructor does.
    void overrideTrailingRead(uint8_t trailingRead);

    // The device's named lock (HIDDeviceLock); every later exchange holds it.
    uint32_t initCommunicateMutex(const char* devName, size_t devNameLen) override;

    // One exchange: frame, write, read, unwrap. The device's status stays in
    // the reply.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_HIDKey* param, const CmdSet* cmd,
                                       CmdSet* reply);
    // This sender offers only the whole exchange: NOT_SUPPORTED.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_HIDKey* param, const CmdSet* cmd);
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_HIDKey* param, CmdSet* reply);

    // The report layer with the block's settings: a transfer whose context
    // sets no time-out takes the block's.
    [[nodiscard]] uint32_t write_report(void* hDev, const _cosDeviceContext* ctx, const ProtocalParam_HIDKey* param,
                                        const unsigned char* data, uint64_t length);
    [[nodiscard]] uint32_t read_report(void* hDev, const _cosDeviceContext* ctx, const ProtocalParam_HIDKey* param,
                                       unsigned char* out, uint64_t* length);

    // The report layout a parameter block describes (tag as marker and filter).
    static HIDReportFormat reportFormat(const ProtocalParam_HIDKey& param);

    // Handle of the named lock; null until initCommunicateMutex.
    void* lockHandle() const { return m_lock.handle(); }

    uint8_t m_hasTrailingReadOverride = 0;
    uint8_t m_trailingReadOverride = 0;
    // Block in force for the API objects' commands (null: plain frames).
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The connection's key block: key and IV buffers of 128 bytes.
    CmdCryptParam m_cmdCryptParam;
    // The module's feature record, set by the device-management object.
    COSFeature_FPModule* m_pFeature = nullptr;
    // The clock the wait for a report is measured on.
    HIDReports::Clock m_clock = CommUtil_GetMonotonicMs;

private:
    HIDDeviceLock m_lock;
};
