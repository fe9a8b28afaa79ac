// Disk of the CCore block disk: its size, reads and writes are transport
// requests (2, 3 and 4) whose parameter block the context carries; the
// crypt-store sender hands the context over in one transfer without data.
// Sectors are 512 bytes.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/DiskAPI.h"

// Request 2: the size, written by the transport.
struct _device_paramter_getsize_sd {
    uint64_t ullSize;
};
// Request 3: ullLength bytes from pbData at ullStartSector.
struct _device_paramter_write_sd {
    uint64_t ullStartSector;
    const unsigned char* pbData;
    uint64_t ullLength;
};
// Request 4: ullLength bytes into pbBuffer from ullStartSector.
struct _device_paramter_read_sd {
    uint64_t ullStartSector;
    unsigned char* pbBuffer;
    uint64_t ullLength;
};

class DiskAPI_CCoreBlockDisk : public FamilyAPI<DiskAPI, BaseAPIEx_CCoreCryptStore, RecvParser_SKF> {
public:
    explicit DiskAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore* sender) : FamilyAPI(sender) {}

    enum : uint32_t {
        REQUEST_GET_SIZE = 2,
        REQUEST_WRITE = 3,
        REQUEST_READ = 4,
    };

    uint32_t readBlockData(void* hDev, void* ctx, uint64_t start, unsigned char* buffer, uint64_t count) override;
    uint32_t writeBlockData(void* hDev, void* ctx, uint64_t start, const unsigned char* data, uint64_t count) override;
    uint32_t getSectorSize(void* hDev, void* ctx, uint64_t* size) override;

    // Fill the block, bind it to the context with its request code; a null
    // context or block ARGUMENTBAD.
    static uint32_t init_getsize_sd_context(_cosDeviceContext* ctx, _device_paramter_getsize_sd* block);
    static uint32_t init_write_sd_context(_cosDeviceContext* ctx, _device_paramter_write_sd* block, uint64_t start,
                                          const unsigned char* data, uint64_t length);
    static uint32_t init_read_sd_context(_cosDeviceContext* ctx, _device_paramter_read_sd* block, uint64_t start,
                                         unsigned char* buffer, uint64_t length);

private:
    // The byte count of count sectors; a buffer missing or a count whose
    // bytes do not fit 64 bits ARGUMENTBAD.
    uint32_t sectorBytes(const void* buffer, uint64_t count, uint64_t* bytes) const;
    // A copy of the caller's context, bound to its request by bind, handed
    // to the transport.
    template <class Bind>
    uint32_t request(void* hDev, void* ctx, Bind bind);

    uint64_t m_sectorSize = 512;
};
