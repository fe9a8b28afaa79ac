// A sector-disk family against a fake disk: either the connection of a COS
// type opened through the facade (its objects are the connection's), or
// objects built on a sender of their own. The fingerprint and PIN operations
// go through the facade calls when there is a connection, else straight to
// the object, so one case table serves both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "COSAPI/COSAPI.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/secondary/AuthAPI.h"
#include "COSAPI/secondary/DiskAPI.h"
#include "fake_disk.h"

namespace qvtest {

class SectorDiskRig {
public:
    struct Objects {
        std::unique_ptr<BaseAPIEx> sender;
        std::unique_ptr<FPAPI> fp;
        std::unique_ptr<AuthAPI> auth;
        std::unique_ptr<DiskAPI> disk;
    };

    // Connects cosType through the facade on a fake disk of devType that
    // speaks under key (empty: plain).
    SectorDiskRig(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType, const disk::Bytes& key);
    // Objects on their own sender, on a fake disk of devType under key.
    SectorDiskRig(_DEV_DEVTYPE devType, const disk::Bytes& key, Objects objects);
    ~SectorDiskRig();
    // Disconnects the connection, or releases the objects; the fake disk stays.
    void Release();
    SectorDiskRig(const SectorDiskRig&) = delete;
    SectorDiskRig& operator=(const SectorDiskRig&) = delete;

    uint32_t connectResult() const { return m_connectResult; }
    _COSAPIContext* context() const { return m_context; }
    void* handle();
    BaseAPIEx* sender() const;
    FPAPI* fp() const;
    AuthAPI* auth() const;
    DiskAPI* diskAPI() const;
    FakeDisk& disk() { return m_device.disk(); }
    FakeTransport& transport() { return m_device.transport(); }

    uint32_t EnrollFP(const _COSAPI_EnrollFPMessage* message);
    uint32_t GetEnrollFPState(_COSAPI_FPRecord* record);
    uint32_t VerifyFP(const _COSAPI_VerifyFPMessage* message);
    uint32_t GetVerifyFPState(_COSAPI_VerifyFPResult* results, uint64_t* count);
    uint32_t AbortFP();
    uint32_t CalibrateFP();
    uint32_t GetFPList(_COSAPI_FPRecord* records, uint64_t* count);
    uint32_t DeleteFP(const _COSAPI_FPRecord* records, uint64_t count);
    uint32_t WriteFPName(const _COSAPI_FPRecord* record, const char* name);
    uint32_t ReadFPName(const _COSAPI_FPRecord* record, char* name, uint64_t* length);
    uint32_t GetFPVerifyState(const _COSAPI_FPRecord* record, uint8_t* state);

    uint32_t InitPIN(uint8_t type, const disk::Bytes& pin);
    uint32_t VerifyPIN(uint8_t type, const unsigned char* pin, uint64_t length);
    uint32_t ChangePIN(uint8_t type, const disk::Bytes& oldPin, const disk::Bytes& newPin);
    uint32_t GetRetryCount(uint8_t type, uint64_t* count);
    uint32_t GetPINInitState(uint8_t type, uint8_t* state);
    uint32_t ClearPINState(uint8_t type);
    uint32_t GetPINVerifyState(uint8_t type, uint8_t* state);

private:
    FakeDiskDevice m_device;
    Objects m_objects;
    _COSAPIContext* m_context = nullptr;
    uint32_t m_connectResult = 0;
};

}  // namespace qvtest
