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
#include "COSAPI/commands/FrameBuffer.h"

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

    // Before the port is closed: drops what the device still sends for an
    // exchange that failed after its write. The next connection flushes the
    // port when it opens, but not a reply that is still on its way.
    void settleInput(void* hDev);

    // Stale input: discarded until the line has been quiet this long (at most
    // the call's time-out), for at most kStaleInputMaxMs.
    static constexpr uint64_t kStaleInputQuietMs = 1000;
    static constexpr uint64_t kStaleInputMinQuietMs = 50;
    static constexpr uint64_t kStaleInputMaxMs = 3000;
    // A reply read without a time-out in the call's context: bound of its
    // sync bytes and header (the serial transport's time-out of a short read).
    static constexpr uint64_t kUntimedHeaderMs = 5000;

protected:
    // A serial line whose replies carry no tag: a reply belongs to whichever
    // command was written last.
    struct TaglessLine {
        std::recursive_mutex output;   // writes, and whole exchanges
        std::recursive_mutex input;    // reads
        bool mayBeStale = false;       // the last exchange failed after its write; under output
        _cosDeviceContext staleCtx{};  // that exchange's context (its time-out bounds the wait for quiet)
        uint64_t (*clock)() = CommUtil_GetMonotonicMs;  // the clock kStaleInputMaxMs is measured on
    };
    // The sender's tagless line; none in the base.
    virtual TaglessLine* taglessLine() { return nullptr; }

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
            discardInput(hDev, ctx, line.clock);
            line.mayBeStale = false;
        }
        uint32_t ret = write();
        if (ret != COSRet::OK) return ret;
        CommUtil_Sleep(pauseMs);
        ret = read();
        if (ret == COSRet::OK) {
            CommUtil_Sleep(pauseMs);
        } else {
            line.mayBeStale = true;
            init_cosctx(ctx, &line.staleCtx);
        }
        return ret;
    }

    // A write whose answer nobody reads (an abort sent alone): the next
    // exchange on line drops what the device answers to it first.
    template <typename Write>
    static uint32_t writeTaglessAlone(TaglessLine& line, Write write) {
        std::lock_guard<std::recursive_mutex> lock(line.output);
        const uint32_t ret = write();
        line.mayBeStale = true;
        init_cosctx(nullptr, &line.staleCtx);
        return ret;
    }

    // Reads and drops what is waiting on the line until it has been quiet.
    static void discardInput(void* hDev, const _cosDeviceContext* ctx, uint64_t (*clock)());

    // Wraps cmd with the framer into the sender's write buffer and writes it
    // in one transfer, behind prefixLen bytes of prefix.
    [[nodiscard]] uint32_t writeFrame(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      ProtocalParam* param, const CmdSet* cmd, const unsigned char* prefix,
                                      size_t prefixLen);

    // One reply read: its read context, the sender's read buffer (held until
    // the read goes, and cleared then) and the deadline that every read of
    // the reply shares.
    // With a time-out in the call's context the whole reply, sync bytes
    // included, must be in by then; without one, the sync bytes and the
    // header by kUntimedHeaderMs, the rest with the transport's own time-out.
    class ReplyRead {
    public:
        ReplyRead() = default;
        // A read context and buffer of the caller's own, each read with the
        // context's time-out.
        ReplyRead(const _deviceContext& dc, unsigned char* buf) : m_dc(dc), m_buf(buf) {}
        ~ReplyRead() { release(); }
        ReplyRead(const ReplyRead&) = delete;
        ReplyRead& operator=(const ReplyRead&) = delete;

        unsigned char* buf() const { return m_buf; }
        uint64_t syncLen() const { return m_syncLen; }
        uint64_t headerLen() const { return m_headerLen; }

    private:
        friend class BaseAPIEx;
        // Clears the sender's read buffer and lets go of it.
        void release();

        _deviceContext m_dc{};
        unsigned char* m_buf = nullptr;  // CMDSET_INDATA_SIZE bytes
        FrameBuffer* m_owned = nullptr;  // the sender's read buffer, while held
        uint64_t m_syncLen = 0;
        uint64_t m_headerLen = 0;
        bool m_hasDeadline = false;
        bool m_headerOnly = false;  // the deadline ends with the header
        uint64_t m_deadlineMs = 0;  // monotonic
        std::unique_lock<std::mutex> m_hold;
    };
    // Start of a reply read: the read context from ctx, the sender's read
    // buffer, the framer's sync and header lengths (the sync bytes must fit in
    // the header) and the deadline. Refuses a missing framer or reply.
    [[nodiscard]] uint32_t startRead(const _cosDeviceContext* ctx, const CmdSet* reply, ReplyRead* read);
    // One read of exactly length bytes within the reply's deadline.
    [[nodiscard]] static uint32_t readExact(void* hDev, const ReplyRead* read, unsigned char* out, size_t length);
    // The rest of a frame whose first `have` bytes (at least its sync bytes,
    // at most its header) are in the read buffer: the rest of the framer's
    // header, then as many bytes as the framer says follow that header.
    // *total is then the frame's length. A frame that would not fit the
    // buffer is refused before it is read.
    [[nodiscard]] uint32_t readRestOfFrame(void* hDev, ReplyRead* read, uint64_t have, uint64_t* total) const;
    // readRestOfFrame, then the framer's unwrap of the whole frame into reply.
    [[nodiscard]] uint32_t readRestAndUnwrap(void* hDev, ReplyRead* read, uint64_t have, const CmdCryptParam* crypt,
                                             ProtocalParam* param, CmdSet* reply) const;

    // The same steps on a context and a buffer of the caller's, each read with
    // the context's own time-out: one read of exactly length bytes (fewer
    // answer RECEIVE_DATA_INVALID), and the rest of a frame.
    [[nodiscard]] static uint32_t readExact(void* hDev, _deviceContext* dc, unsigned char* out, size_t length);
    [[nodiscard]] uint32_t readRestOfFrame(void* hDev, _deviceContext* dc, unsigned char* buf, uint64_t have,
                                           uint64_t* total) const;
    // A disk's write transfer: the wrapped command in one transfer that
    // offers a scratch receive buffer of CMDSET_INDATA_SIZE bytes, whose
    // bytes are dropped. Both buffers are cleared before it returns.
    [[nodiscard]] uint32_t writeTransfer(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         ProtocalParam* param, const CmdSet* cmd) const;
    // A disk's read transfer: the wrapped request in one transfer that
    // receives at most readLen bytes (more than CMDSET_INDATA_SIZE is refused
    // with BUFFER_TOO_SMALL before it). The bytes go to out by the two-call
    // rule (a null out gives the count only).
    [[nodiscard]] uint32_t readTransfer(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        ProtocalParam* param, const CmdSet* request, uint64_t readLen,
                                        unsigned char* out, uint64_t* outLen) const;

private:
    // The framer's sync and header lengths, checked against each other and the buffer.
    [[nodiscard]] uint32_t frameLengths(uint64_t* syncLen, uint64_t* headerLen) const;

    // Frame buffers of CMDSET_INDATA_SIZE bytes, allocated on first use,
    // each used under its lock and cleared when its exchange step ends.
    std::mutex m_writeLock;
    FrameBuffer m_writeBuf;
    std::mutex m_readLock;
    FrameBuffer m_readBuf;

    friend struct BaseAPIExBuffers;  // test access to the frame buffers
};
