// Device management of the MVRQ fingerprint disk (COS types 17, 59): the
// fingerprint disk's operations, every keyed exchange under the sender's key
// block, and the switch of its fingerprint module to the loader, the module's
// firmware update from a record stream and the serial-number write.
#pragma once

#include <vector>

#include "COSAPI/device/DevAPI_FPDiskCommon.h"

class DevAPI_FPDiskMVRQ : public DevAPI_FPDiskCommon {
public:
    static constexpr int kOpenPauseMs = 512;
    static constexpr int kLoaderPauseMs = 256;
    static constexpr uint8_t kCmdToLoader = 0x7A;
    // A record: an 8-byte header whose bytes 6-7 give the body length (high byte first), then the body.
    static constexpr uint64_t kRecordHeaderLen = 8;

    explicit DevAPI_FPDiskMVRQ(BaseAPIEx_TulmQX* sender);
    ~DevAPI_FPDiskMVRQ() override;

    // The handshake, then the vendor mode.
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;

    // Ostrel 0x7A with the loader guard block; waits after a switch.
    [[nodiscard]] uint32_t fpModuleToLoader(void* device, void* context);
    // Sends the image's records in order, each as one command, reporting
    // progress before each and 100 at the end. The whole image is checked
    // before anything is sent.
    [[nodiscard]] uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                             unsigned long length, COSAPI_ProgressCallback callback, void* userData);

    // The lengths of an image's records, in order: ARGUMENTBAD when a header or
    // body runs past the image's end, DATA_LEN_ERROR for a record longer than
    // a sector carries.
    [[nodiscard]] static uint32_t imageRecords(const unsigned char* image, uint64_t length,
                                               std::vector<uint64_t>* records);

protected:
    uint32_t onUpdateCOS(void* device, void* context, const DevAPI_ImageArgs& image, unsigned int kind) override;
    uint32_t onToLoader(void* device, void* context, unsigned int mode) override;
    uint32_t onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) override;

private:
    [[nodiscard]] uint32_t sendRecord(void* device, void* context, const unsigned char* record, uint64_t length);
};
