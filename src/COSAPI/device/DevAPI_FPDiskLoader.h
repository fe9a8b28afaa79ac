// Device management of a fingerprint disk running its loader (COS type 23)
// over the connection's BaseAPIEx_SimpleDisk: the loader's model check at
// connection, the serial number from flash, flash erase, firmware images
// written to flash in chunks of 0x8000 bytes, the start of the user firmware
// and its erasure. Every exchange is one vendor command (FC, command byte,
// parameter bytes); writes read no answer. The family consults no reply
// parser.
//
// Variable arguments of its slots (lengths and addresses as unsigned long, of
// an address the low 32 bits used):
//   downloadCOS: image 1, length 1, address 1, image 2, length 2, address 2,
//                image 3, length 3, address 3
//   updateCOS:   image 1, length 1, address 1, image 2, length 2, address 2,
//                COSAPI_ProgressCallback, void* user data, unsigned int kind (2)
#pragma once

#include <cstdint>
#include <cstdio>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/commands/CmdSet_UZQ.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"
#include "COSAPI/device/DevAPI.h"

class DevAPI_FPDiskLoader : public FamilyAPI<DevAPI, BaseAPIEx_SimpleDisk, RecvParser_Ostrel> {
public:
    static constexpr uint8_t kCmdHandshake = 0xC0;
    static constexpr uint8_t kCmdToUserCOS = 0xC1;
    static constexpr uint8_t kCmdErase = 0xC3;
    static constexpr uint8_t kCmdReadFlash = 0xC4;
    static constexpr uint8_t kCmdWriteFlash = 0xC5;
    static constexpr uint64_t kChunkLen = 0x8000;
    static constexpr uint64_t kSerialRecordLen = 32;
    // Sectors erased before an update: the one at kUpdateEraseFirst, then
    // kUpdateEraseCount sectors of kSectorLen bytes from address 0.
    static constexpr uint32_t kUpdateEraseFirst = 0x7F000;
    static constexpr uint32_t kUpdateEraseCount = 33;
    static constexpr uint32_t kSectorLen = 0x1000;
    static constexpr unsigned int kUpdateKind = 2;

    explicit DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk* sender);
    ~DevAPI_FPDiskLoader() override;

    // The serial number only.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // The serial record at flash address 0x79000: length byte n (above 31:
    // BUFFER_TOO_SMALL), then n bytes.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    // The sender's lock, then the handshake.
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;
    // The three images in order at their addresses, then the user firmware
    // is started. A missing image: ARGUMENTBAD, nothing sent.
    uint32_t downloadCOS(void* device, void* context, ...) override;
    // Kind 2 only: 34 sector erases, the two images, then the user firmware
    // is started. Another kind or a missing image: ARGUMENTBAD, nothing sent.
    uint32_t updateCOS(void* device, void* context, ...) override;

    // The loader must answer the model id (asked with a read of 5 bytes: a
    // longer answer is no match).
    [[nodiscard]] uint32_t handshake(void* device, void* context);
    // One image at a flash address, in chunks of 0x8000 bytes and the rest;
    // the first failing chunk ends the call. An image whose end passes the
    // 32-bit address range: ARGUMENTBAD, nothing sent.
    [[nodiscard]] uint32_t downloadCOSFile(void* device, void* context, const unsigned char* image, uint64_t length,
                                           uint64_t address);
    // As downloadCOSFile; the family reports no progress.
    [[nodiscard]] uint32_t updateCOSFile(void* device, void* context, const unsigned char* image, uint64_t length,
                                         uint64_t address, COSAPI_ProgressCallback callback, void* userData);
    [[nodiscard]] uint32_t switchToUserCOS(void* device, void* context);
    [[nodiscard]] uint32_t clearUserCOS(void* device, void* context);
    // One flash sector at the address.
    [[nodiscard]] uint32_t eraseFlashData(void* device, void* context, uint32_t address);
    // A whole file by the two-call rule: its size with a null buffer, the
    // size and BUFFER_TOO_SMALL with a smaller one. A file that cannot be
    // measured, or whose read ends early, answers UNKOWN.
    [[nodiscard]] static uint32_t readFileData(FILE* file, unsigned char* buffer, uint64_t* length);

protected:
    uint32_t onClearCOS(void* device, void* context) override;

private:
    // One write command; its answer is not read.
    [[nodiscard]] uint32_t post(void* device, void* context, uint8_t cmd, const unsigned char* params,
                                uint64_t paramLen, const unsigned char* data, uint64_t dataLen);
    // One read command; its answer, at most expected bytes, lands in the command.
    [[nodiscard]] uint32_t fetch(void* device, void* context, uint8_t cmd, const unsigned char* params,
                                 uint64_t paramLen, uint64_t expected, CmdSet_UZQ* request);
};
