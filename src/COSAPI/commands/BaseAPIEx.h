// Base of the senders: each family's sender owns its framer and carries one
// command over the device I/O layer. The send operations are declared by each
// sender, typed on its own parameter block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal.h"

class BaseAPIEx {
public:
    BaseAPIEx();
    virtual ~BaseAPIEx();

    BaseAPIEx(const BaseAPIEx&) = delete;
    BaseAPIEx& operator=(const BaseAPIEx&) = delete;

    // Prepares the lock a family holds across exchanges; the base has none.
    virtual uint32_t initCommunicateMutex(const char* devName, size_t devNameLen);

    // Copy of the caller's settings into a transfer context (all zero for a
    // null source).
    static uint32_t init_devctx(const _cosDeviceContext* src, _deviceContext* dst);
    // Private copy of the caller's settings (all zero for a null source).
    static uint32_t init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst);

    // The framer, owned.
    std::unique_ptr<CmdProtocal> m_pCmdProtocal;

    // Stale input: discarded until the line has been quiet this long (at most
    // the call's time-out), for at most kStaleInputMaxMs.
    static constexpr uint64_t kStaleInputQuietMs = 1000;
    static constexpr uint64_t kStaleInputMinQuietMs = 50;
    static constexpr uint64_t kStaleInputMaxMs = 3000;

protected:
    // Reads and drops what is waiting on the line until it has been quiet.
    static void discardInput(void* hDev, const _cosDeviceContext* ctx);

    // Wraps cmd with the framer and writes it in one transfer, behind
    // prefixLen bytes of prefix.
    uint32_t writeFrame(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt, ProtocalParam* param,
                        const CmdSet* cmd, const unsigned char* prefix, size_t prefixLen);
    // One read of exactly length bytes; fewer answer RECEIVE_DATA_INVALID.
    static uint32_t readExact(void* hDev, _deviceContext* dc, unsigned char* out, size_t length);
};
