// Firmware loader of the USB modules that takes the image as bytes: open, the
// image in 4096-byte blocks (the last one filled with FF), each followed by
// its 16-bit additive sum, close and a final command, as loader APDUs. Also
// the loader's serial number and version word, its erase command, and the
// raw pass-through.
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Loader.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class DevAPI_WBFFPLoader2
    : public DevAPI_WithPassThrough<DevAPI_Loader<FamilyAPI<DevAPI, BaseAPIEx_WBFKey, RecvParser_SKF>>,
                                    CmdSet_SModuleBin, ProtocalParam_WBFKey> {
public:
    static constexpr unsigned long kBlockLen = 4096;
    static constexpr unsigned char kBlockFill = 0xFF;
    static constexpr unsigned long kSumLen = 2;
    // Data bytes the loader must answer to the two queries.
    static constexpr unsigned long kSerialNumberLen = 9;
    static constexpr unsigned long kVersionLen = 4;

    explicit DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* sender);
    ~DevAPI_WBFFPLoader2() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData) override;
    // The loader's erase command (the family's clearCOS).
    uint32_t clearLoaderCOS(void* device, void* context);

    // The caller's bytes as a raw stream, whatever the type.
    using DevAPI_WithPassThrough::sendCommand;
    uint32_t sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type, const unsigned char* command,
                           unsigned long length, unsigned char* reply, unsigned long* replyLength);

    // The sum of the bytes modulo 65536; null data is ARGUMENTBAD and leaves sum.
    static uint32_t calc_add_sum(const unsigned char* data, unsigned long length, unsigned short& sum);

protected:
    uint32_t onClearCOS(void* device, void* context) override;
    uint32_t onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                             const DevAPI_PassThroughArgs& args) override;

private:
    enum class Attempts { Retried, Once };
    // One loader APDU and its status word mapped. Retried: the sender's
    // exchange with its attempts; Once: one write and one read, for commands
    // the loader must not take twice.
    uint32_t exchange(void* device, void* context, CmdSet_UKeyEx2& cmd, CmdSet_UKeyEx2& reply, Attempts attempts,
                      const CmdCryptParam* crypt = nullptr);
    // An APDU with Le 0 and nothing else.
    uint32_t query(void* device, void* context, uint8_t ins, uint8_t p1, CmdSet_UKeyEx2& reply);
    // One block of the image, filled up to kBlockLen, with its sum.
    uint32_t sendBlock(void* device, void* context, const unsigned char* data, unsigned long length);
};
