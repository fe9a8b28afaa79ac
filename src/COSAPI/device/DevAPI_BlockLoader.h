// Encrypted-block firmware loader (FPLoaderBlocks): the version text and the
// image transfer, each loader command sent by the family's Exchange:
//   struct Exchange {
//       using Sender = ...;
//       // One loader command; its status mapped to a code.
//       static uint32_t send(Sender*, void* device, const _cosDeviceContext*, const unsigned char* command,
//                            size_t length);
//       // The version query, its text into szModuleVersion.
//       static uint32_t version(Sender*, void* device, const _cosDeviceContext*, _COSAPI_DevInfo* info);
//   };
// Every command goes on a copy of the caller's context with a 1000 ms
// time-out. The connect-time lock and the kind check of updateCOS come from
// DevAPI_SerialLoader, which serves any sender with a communication lock.
#pragma once

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/device/DevAPI_SerialLoader.h"

template <class Exchange>
class DevAPI_BlockLoader : public DevAPI_SerialLoader<typename Exchange::Sender> {
public:
    static constexpr uint64_t kLoaderTimeoutMs = 1000;

    explicit DevAPI_BlockLoader(typename Exchange::Sender* sender);
    ~DevAPI_BlockLoader() override;

    // The module version only.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData) override;
};
