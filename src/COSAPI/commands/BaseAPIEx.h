// Base of the senders: each family's sender owns its framer and carries one
// command over the device I/O layer. The send operations are declared by each
// sender, typed on its own parameter block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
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
    // A serial line whose replies carry no tag: a reply belongs to whichever
    // command was written last.
    struct TaglessLine {
        std::recursive_mutex output;  // writes, and whole exchanges
        std::recursive_mutex input;   // reads
        bool mayBeStale = false;      // the last exchange failed after its write; under output
    };

    // One exchange on line: write(), pauseMs, read(), pauseMs after a good
    // read. The output lock is held until the reply is in, so that exchanges
    // of several threads do not interleave; what the device still sends for
    // an exchange that failed after its write is dropped before the next one.
    template <typename Write, typename Read>
    static uint32_t exchangeTagless(TaglessLine& line, void* hDev, const _cosDeviceContext* ctx, int pauseMs,
                                    Write write, Read read) {
        std::lock_guard<std::recursive_mutex> lock(line.output);
        if (line.mayBeStale) {
            std::lock_guard<std::recursive_mutex> input(line.input);
            discardInput(hDev, ctx);
            line.mayBeStale = false;
        }
        uint32_t ret = write();
        if (ret != COSRet::OK) return ret;
        CommUtil_Sleep(pauseMs);
        ret = read();
        if (ret == COSRet::OK) CommUtil_Sleep(pauseMs);
        else line.mayBeStale = true;
        return ret;
    }

    // A write whose answer nobody reads (an abort sent alone): the next
    // exchange on line drops what the device answers to it first.
    template <typename Write>
    static uint32_t writeTaglessAlone(TaglessLine& line, Write write) {
        std::lock_guard<std::recursive_mutex> lock(line.output);
        const uint32_t ret = write();
        line.mayBeStale = true;
        return ret;
    }

    // Reads and drops what is waiting on the line until it has been quiet.
    static void discardInput(void* hDev, const _cosDeviceContext* ctx);

    // Wraps cmd with the framer and writes it in one transfer, behind
    // prefixLen bytes of prefix.
    [[nodiscard]] uint32_t writeFrame(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      ProtocalParam* param, const CmdSet* cmd, const unsigned char* prefix,
                                      size_t prefixLen);
    // Start of a reply read: a read context from ctx, a reply buffer of
    // CMDSET_INDATA_SIZE bytes and the framer's sync length, which must fit in
    // its header. Refuses a missing framer or reply.
    [[nodiscard]] uint32_t startRead(const _cosDeviceContext* ctx, const CmdSet* reply, _deviceContext* dc,
                                     std::unique_ptr<unsigned char[]>* buf, uint64_t* syncLen) const;
    // One read of exactly length bytes; fewer answer RECEIVE_DATA_INVALID.
    [[nodiscard]] static uint32_t readExact(void* hDev, _deviceContext* dc, unsigned char* out, size_t length);
    // The rest of a frame whose first `have` bytes (its sync bytes) are in
    // buf: the rest of the framer's header, then as many bytes as the framer
    // says follow that header. *total is then the frame's length. A frame
    // that would not fit the buffer is refused before it is read.
    [[nodiscard]] uint32_t readRestOfFrame(void* hDev, _deviceContext* dc, unsigned char* buf, uint64_t have,
                                           uint64_t* total) const;
    // A disk's write transfer: the wrapped command in one transfer that
    // offers a scratch receive buffer of CMDSET_INDATA_SIZE bytes, whose
    // bytes are dropped.
    [[nodiscard]] uint32_t writeTransfer(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         ProtocalParam* param, const CmdSet* cmd) const;
    // A disk's read transfer: the wrapped request in one transfer that
    // receives at most readLen bytes (more than CMDSET_INDATA_SIZE is refused
    // with BUFFER_TOO_SMALL before it). The bytes go to out by the two-call
    // rule (a null out gives the count only).
    [[nodiscard]] uint32_t readTransfer(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        ProtocalParam* param, const CmdSet* request, uint64_t readLen,
                                        unsigned char* out, uint64_t* outLen) const;
    // readRestOfFrame, then the framer's unwrap of the whole frame into reply.
    [[nodiscard]] uint32_t readRestAndUnwrap(void* hDev, _deviceContext* dc, unsigned char* buf, uint64_t have,
                                             const CmdCryptParam* crypt, ProtocalParam* param, CmdSet* reply) const;
};
