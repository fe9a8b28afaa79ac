// Boot loader of a USB sensor chip: downloadCOS writes the image as raw
// messages, each answered by a reply that starts 00 00 (little-endian
// numbers):
//   start   10
//   set-up  22 | address 0x80000000 | size 0x00100000 | 00 00 00
//   chunk   21 | address | 01 | length (2) | 00 00 | data (at most 4096)
//   finish  12 01 (its answer not examined)
// Chunks of 4096 bytes from address 0x80000000, then the rest (also when it
// is empty). The raw pass-through: sendCommand and type 1 a prepared module
// frame, type 2 a stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class DevAPI_USBEgisBootLoader
    : public DevAPI_WithInfoSteps<DevAPI_USBEgisBootLoader,
                                  DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_WBFKey, RecvParser_SKF>,
                                                         CmdSet_SModuleBin, ProtocalParam_WBFKey>> {
public:
    static constexpr uint32_t kLoadAddress = 0x80000000u;
    // The size the set-up announces: the largest image taken.
    static constexpr uint32_t kImageCapacity = 0x00100000u;
    static constexpr unsigned long kChunkLen = 4096;
    static constexpr size_t kChunkLead = 10;

    explicit DevAPI_USBEgisBootLoader(BaseAPIEx_WBFKey* sender);
    ~DevAPI_USBEgisBootLoader() override;

    // An image over kImageCapacity bytes is DATA_LEN_ERROR, unsent; a reply
    // that does not start 00 00 ends the load with DEV_RUN_COMMAND_FAIL.
    uint32_t downloadFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                                 COSAPI_ProgressCallback callback, void* userData);

    // The device offers no information: any bit asked is NOT_SUPPORTED.
    static constexpr std::array<DevAPI_InfoStep<DevAPI_USBEgisBootLoader>, 0> kInfoSteps{};

protected:
    uint32_t onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) override;

private:
    // One message; checked: the exchange's failure, else DEV_RUN_COMMAND_FAIL
    // unless the reply starts 00 00.
    uint32_t send(void* device, void* context, const unsigned char* message, size_t length);
    uint32_t sendChunk(void* device, void* context, uint32_t address, const unsigned char* data, size_t length);
};
