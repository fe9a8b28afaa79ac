// Firmware loader of the J862 module, which understands two command sets on
// one serial line: "U" text lines (the connection's text-line sender; binary
// commands as hex text, replies ending in a status word) and module frames (a
// module sender of its own over the same device handle).
//   downloadCOS: a text image, sent line by line as it stands.
//   updateCOS:   an image of module-command records, resumed behind the
//                records the device reports it holds.
// Record: 6 bytes not read, L (2, high first), command code, L - 1 data
// bytes, 2 bytes not read; L + 10 bytes in all.
// Raw pass-through: sendCommand and type 2 go out as a binary line, the reply
// is its data followed by the status word's two bytes; type 1 goes out as a
// prepared module frame through the module sender.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialVNR.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_SerialLoader.h"

class DevAPI_SerialJ862Loader : public DevAPI_SerialLoader<BaseAPIEx_SerialVNR> {
public:
    static constexpr unsigned char kLineStart = 0x55;  // "U"
    static constexpr unsigned char kLineEnd = 0x0A;
    static constexpr uint64_t kRecordOverhead = 10;
    static constexpr unsigned int kLineSpeed = 115200;

    // One record of an updateCOS image, its bytes in the image.
    struct Record {
        uint8_t code = 0;
        const unsigned char* data = nullptr;  // null when L = 1
        uint64_t dataLength = 0;
        uint64_t next = 0;  // offset of the record behind it
    };

    explicit DevAPI_SerialJ862Loader(BaseAPIEx_SerialVNR* sender);
    ~DevAPI_SerialJ862Loader() override;

    // The COS version.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // The loader's version word (query E0 04), sent whatever bits are asked.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    // 115200 only (else ARGUMENTBAD); the host port keeps its speed.
    uint32_t switchSerialParameter(void* device, void* context, unsigned int baudRate, unsigned char p1,
                                   unsigned char p2, unsigned char p3, unsigned char p4) override;

    uint32_t downloadCOSFile(void* device, void* context, const unsigned char* image, unsigned long length,
                             COSAPI_ProgressCallback callback, void* userData);
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData) override;

    // The record at offset; ARGUMENTBAD for L = 0 or a record (or the header
    // that L is read from) that runs past the image's end.
    static uint32_t readRecord(const unsigned char* image, uint64_t length, uint64_t offset, Record* record);

protected:
    uint32_t onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) override;
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;
    uint32_t onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                             const DevAPI_PassThroughArgs& args) override;

private:
    // A loader query through the module sender; its reply data of at least 4 bytes.
    uint32_t loaderQuery(void* device, void* context, unsigned char kind, CmdSet_SModule* reply);
    // A binary command as one line: the reply's data followed by its status
    // word, copied out by the pass-through rules.
    uint32_t passLine(void* device, void* context, const DevAPI_PassThroughArgs& args);

    std::unique_ptr<BaseAPIEx_SerialFPModule> m_moduleSender;  // null when it could not be built
    std::unique_ptr<RecvParser_SKF> m_lineParser;
};
