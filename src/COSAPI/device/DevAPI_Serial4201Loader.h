// Firmware loader of the 4201 device in its boot ROM: "R" frames
//   52 | code | p1 | p2 | length (2, high first) | data
// answered by a 4-byte header (bytes 2-3: N, high first) and N data bytes.
// The flash flow selects 64 KB segments (command 20), writes RAM, erases and
// programs the flash, has the device hash the programmed range, runs the
// enable routine, checks its marker and resets the device. Besides: the boot
// ROM's version text, its serial speed and the raw pass-through of byte
// streams (the caller's frame, the reply with its header).
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/commands/BaseAPIEx_Serial4201.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/DevAPI_SerialLoader.h"

class DevAPI_Serial4201Loader
    : public DevAPI_WithPassThrough<DevAPI_SerialDevice<BaseAPIEx_Serial4201>, void, ProtocalParam_Serial4201> {
public:
    static constexpr uint32_t kDefaultFlashBase = 0x10001000;
    static constexpr uint16_t kRamSegment = 0x2000;
    static constexpr uint16_t kBootConfigOffset = 0x04BC;
    static constexpr uint16_t kEnableRoutineOffset = 0x2000;
    static constexpr uint16_t kMarkerOffset = 0x3000;
    static constexpr uint32_t kMarker = 0x55AA55AA;
    static constexpr uint32_t kErasePages = 59;
    static constexpr uint64_t kChunkSize = 2048;
    static constexpr uint64_t kDigestSize = 32;
    static constexpr uint64_t kFlowTimeoutMs = 5000;
    static constexpr uint64_t kInfoTimeoutMs = 3000;

    // Boot-ROM command codes.
    enum Code : uint8_t {
        kCmdSerialSpeed = 0x10,
        kCmdVersion = 0x14,
        kCmdSegment = 0x20,
        kCmdReadMemory = 0x30,
        kCmdWriteMemory = 0x31,
        kCmdPageErase = 0x42,
        kCmdProgram = 0x45,
        kCmdRun = 0x81,
        kCmdHashRange = 0x82,
        kCmdHashResult = 0x83,
        kCmdReset = 0x84,
    };

    explicit DevAPI_Serial4201Loader(BaseAPIEx_Serial4201* sender);
    ~DevAPI_Serial4201Loader() override;

    // The module version.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // The version text by command 14; nothing is sent without the version bit.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    // Command 10 with the rate's divisor bytes; a rate not in the speed table
    // is NOT_SUPPORTED. The host port keeps its speed.
    uint32_t switchSerialParameter(void* device, void* context, unsigned int baudRate, unsigned char p1,
                                   unsigned char p2, unsigned char p3, unsigned char p4) override;
    // Where the next image's first byte goes; no device traffic.
    uint32_t setBaseAddress(void* device, void* context, unsigned int address) override;

    // The flash flow; progress before each chunk and 100 at the end.
    uint32_t downloadCOSFile(void* device, void* context, const unsigned char* image, unsigned long length,
                             COSAPI_ProgressCallback callback, void* userData);

    // Boot-ROM operations, each one exchange (sha256_verify two); the context
    // is the caller's, copied with the command's own time-out.
    uint32_t set_base_address(void* device, void* context, uint16_t segment);
    uint32_t write_memory(void* device, void* context, uint16_t offset, const unsigned char* data, uint64_t length);
    uint32_t bulk_page_erase(void* device, void* context, uint16_t offset, uint32_t pages);
    uint32_t bulk_program_data(void* device, void* context, uint16_t offset, const unsigned char* data,
                               uint64_t length);
    // The device's SHA-256 over length bytes from start (exactly 32 bytes).
    uint32_t sha256_verify(void* device, void* context, uint32_t start, uint32_t length, uint8_t flag,
                           unsigned char (&digest)[kDigestSize]);
    uint32_t config_enable(void* device, void* context, uint16_t offset);
    uint32_t config_enable_verify(void* device, void* context, uint16_t offset);
    // Writes command 84; no reply is read.
    uint32_t soft_reset(void* device, void* context);

    // An "R" frame: 52, code, p1, p2, length (high first), data.
    static uint32_t compose_cmd(uint8_t code, uint8_t p1, uint8_t p2, uint16_t length, const unsigned char* data,
                                uint64_t dataLength, std::vector<unsigned char>* frame);
    // N and the N data bytes behind the reply's header (in place);
    // RECEIVE_DATA_INVALID when the reply is shorter than its header or than
    // 4 + N. The command is not examined.
    static uint32_t parse_cmd_recv(const unsigned char* reply, uint64_t replyLength, uint8_t code, uint64_t* n,
                                   const unsigned char** data);
    static uint16_t get_base_address(uint32_t address) { return static_cast<uint16_t>(address >> 16); }
    static uint32_t get_offset_address(uint32_t address) { return address; }

    // The reply data test of a command: 0 or DEV_RUN_COMMAND_FAIL. expected
    // is the segment that command 20 must echo.
    static uint32_t checkReply(uint8_t code, const unsigned char* data, uint64_t n, uint16_t expected);

protected:
    uint32_t onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) override;

private:
    // One command with p1 p2 = p12 (high byte first): frame out, reply in
    // (none for command 84), its data tested, then copied to replyData when
    // given.
    uint32_t exchange(void* device, void* context, uint8_t code, uint16_t p12, const unsigned char* data,
                      uint64_t length, uint16_t expected = 0, std::vector<unsigned char>* replyData = nullptr);

    uint32_t m_flashBase = kDefaultFlashBase;
};
