/*
 * Shared sender plumbing: a command is framed by the owned framer and written in one transfer, and
 * a reply frame is read in steps under one deadline. writeFrame holds m_writeLock and m_writeBuf
 * for its whole transfer. startRead locks m_readLock into a ReplyRead together with m_readBuf,
 * which readRestOfFrame fills through readExact until the ReplyRead is released. The disk
 * transfers use per-call buffers, and discardInput drains a tagless line after a failed exchange.
 */
#include "COSAPI/commands/BaseAPIEx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdSet.h"

BaseAPIEx::BaseAPIEx() = default;

BaseAPIEx::~BaseAPIEx() = default;

uint32_t BaseAPIEx::initCommunicateMutex(const char*, size_t) {
    return COSRet::OK;
}

uint32_t BaseAPIEx::init_devctx(const _cosDeviceContext* src, _deviceContext* dst) {
    if (dst == nullptr) return COSRet::ARGUMENTBAD;
    if (src == nullptr) memset(dst, 0, sizeof(*dst));
    else *dst = *src;
    return COSRet::OK;
}

uint32_t BaseAPIEx::init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst) {
    if (dst == nullptr) return COSRet::ARGUMENTBAD;
    if (src == nullptr) memset(dst, 0, sizeof(*dst));
    else *dst = *src;
    return COSRet::OK;
}

uint32_t BaseAPIEx::writeFrame(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                               ProtocalParam* param, const CmdSet* cmd, const unsigned char* prefix, size_t prefixLen) {
    // A prefix longer than the buffer is refused, so the room left for the frame below cannot
    // underflow.
    if (!m_pCmdProtocal || cmd == nullptr || prefixLen > CMDSET_INDATA_SIZE) return COSRet::ARGUMENTBAD;

    _deviceContext dc;
    init_devctx(ctx, &dc);
    dc.direction = DEVIO_DIRECTION_WRITE;

    // The lock keeps m_writeBuf to one thread from wrap to send, and the WipeOnExit guard clears
    // it on every return.
    std::lock_guard<std::mutex> hold(m_writeLock);
    if (!m_writeBuf.alloc()) return COSRet::HOST_MEMORY;
    FrameBuffer::WipeOnExit wipe(m_writeBuf);
    unsigned char* buf = m_writeBuf.get();
    uint64_t len = CMDSET_INDATA_SIZE - prefixLen;
    uint32_t ret = m_pCmdProtocal->wrapCmd(crypt, param, cmd, buf + prefixLen, &len);
    if (ret != COSRet::OK) return ret;
    m_writeBuf.used(prefixLen + len);
    // The framer wrote from offset prefixLen into the room left, so the prefix fills the bytes
    // before it; e.g. a 10-byte frame behind 4 prefix bytes goes out as 14.
    if (prefixLen != 0) {
        memcpy(buf, prefix, prefixLen);
        len += prefixLen;
    }
    return COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, buf, len, nullptr, nullptr));
}

uint32_t BaseAPIEx::frameLengths(uint64_t* syncLen, uint64_t* headerLen) const {
    *syncLen = 0;
    *headerLen = 0;
    uint32_t ret = m_pCmdProtocal->getSyncByteLen(syncLen);
    if (ret == COSRet::OK) ret = m_pCmdProtocal->getHeaderLen(headerLen);
    if (ret != COSRet::OK) return ret;
    // The sync bytes must fit in the header and the header in the buffer, which readRestOfFrame
    // relies on.
    if (*syncLen > *headerLen || *headerLen > CMDSET_INDATA_SIZE) return COSRet::ARGUMENTBAD;
    return COSRet::OK;
}

uint32_t BaseAPIEx::startRead(const _cosDeviceContext* ctx, const CmdSet* reply, ReplyRead* read) {
    if (!m_pCmdProtocal || reply == nullptr || read == nullptr) return COSRet::ARGUMENTBAD;
    // A read handed in again lets go of the buffer before it takes it anew.
    read->release();
    // The read lock moves into the ReplyRead, keeping m_readBuf for this reply until release();
    // another startRead blocks here until then.
    read->m_hold = std::unique_lock<std::mutex>(m_readLock);
    if (!m_readBuf.alloc()) return COSRet::HOST_MEMORY;
    read->m_owned = &m_readBuf;
    read->m_buf = m_readBuf.get();
    // Nothing is in the buffer until a read marks it.
    m_readBuf.used(0);
    init_devctx(ctx, &read->m_dc);
    read->m_dc.direction = DEVIO_DIRECTION_READ;
    // E.g. timeoutMs 2000 gives every read of the reply what is left of now+2000; no time-out
    // gives now+5000, which readRestOfFrame drops once the header is in.
    const bool timed = read->m_dc.timeoutFlag != 0;
    // Far beyond any real wait, so that the sum cannot overflow.
    constexpr uint64_t kMaxWaitMs = 1000ULL * 60 * 60 * 24 * 365;
    const uint64_t waitMs = timed ? std::min(read->m_dc.timeoutMs, kMaxWaitMs) : kUntimedHeaderMs;
    read->m_hasDeadline = true;
    read->m_headerOnly = !timed;
    read->m_deadlineMs = CommUtil_GetMonotonicMs() + waitMs;
    return frameLengths(&read->m_syncLen, &read->m_headerLen);
}

void BaseAPIEx::ReplyRead::release() {
    if (m_owned != nullptr) m_owned->wipe();
    m_owned = nullptr;
    m_buf = nullptr;
    m_hold = std::unique_lock<std::mutex>();
}

// An out inside the owned buffer extends its used mark to this read's end; e.g. offset 8 with
// length 100 marks 108.
uint32_t BaseAPIEx::readExact(void* hDev, const ReplyRead* read, unsigned char* out, size_t length) {
    // A read into the sender's buffer marks what it may fill.
    if (read->m_owned != nullptr && out >= read->m_buf && out < read->m_buf + CMDSET_INDATA_SIZE)
        read->m_owned->used(static_cast<uint64_t>(out - read->m_buf) + length);
    _deviceContext dc = read->m_dc;
    if (!read->m_hasDeadline) return readExact(hDev, &dc, out, length);
    const uint64_t now = CommUtil_GetMonotonicMs();
    dc.timeoutFlag = 1;
    // Each read gets what is left until the shared deadline, or 0 once it has passed.
    dc.timeoutMs = read->m_deadlineMs > now ? read->m_deadlineMs - now : 0;
    return readExact(hDev, &dc, out, length);
}

uint32_t BaseAPIEx::readRestOfFrame(void* hDev, ReplyRead* read, uint64_t have, uint64_t* total) const {
    uint64_t headerLen = 0;
    uint32_t ret = m_pCmdProtocal->getHeaderLen(&headerLen);
    if (ret != COSRet::OK) return ret;
    if (read->m_buf == nullptr || have > headerLen || headerLen > CMDSET_INDATA_SIZE) return COSRet::ARGUMENTBAD;
    unsigned char* buf = read->m_buf;
    // With header 8 and have 2, 6 more bytes are read; if the framer then counts 100 after the
    // header, those are read and *total becomes 108.
    if (headerLen > have) ret = readExact(hDev, read, buf + have, headerLen - have);
    if (ret != COSRet::OK) return ret;
    uint64_t rest = 0;
    ret = m_pCmdProtocal->getLenAfterHeader(buf, headerLen, &rest);
    if (ret != COSRet::OK) return ret;
    // This is refused before reading, so rest cannot run past the buffer; the subtraction cannot
    // underflow after the headerLen check above.
    if (rest > CMDSET_INDATA_SIZE - headerLen) return COSRet::RECEIVE_DATA_INVALID;
    if (read->m_headerOnly) read->m_hasDeadline = false;
    if (rest > 0) ret = readExact(hDev, read, buf + headerLen, rest);
    if (ret != COSRet::OK) return ret;
    *total = headerLen + rest;
    return COSRet::OK;
}

uint32_t BaseAPIEx::readRestAndUnwrap(void* hDev, ReplyRead* read, uint64_t have, const CmdCryptParam* crypt,
                                      ProtocalParam* param, CmdSet* reply) const {
    uint64_t total = 0;
    uint32_t ret = readRestOfFrame(hDev, read, have, &total);
    if (ret != COSRet::OK) return ret;
    return m_pCmdProtocal->unwrapCmd(crypt, param, read->m_buf, total, reply);
}

uint32_t BaseAPIEx::readExact(void* hDev, _deviceContext* dc, unsigned char* out, size_t length) {
    size_t got = length;
    // got is in-out, and a short read is refused even when the device layer reports success.
    const uint32_t ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, dc, nullptr, 0, out, &got));
    if (ret != COSRet::OK) return ret;
    if (got != length) return COSRet::RECEIVE_DATA_INVALID;
    return COSRet::OK;
}

uint32_t BaseAPIEx::readRestOfFrame(void* hDev, _deviceContext* dc, unsigned char* buf, uint64_t have,
                                    uint64_t* total) const {
    // This ReplyRead owns no buffer and has no deadline, so nothing is wiped or locked and each
    // read uses dc's own time-out.
    ReplyRead read(*dc, buf);
    return readRestOfFrame(hDev, &read, have, total);
}

uint32_t BaseAPIEx::writeTransfer(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                  ProtocalParam* param, const CmdSet* cmd) const {
    if (!m_pCmdProtocal) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    init_devctx(ctx, &dc);
    dc.direction = DEVIO_DIRECTION_WRITE;
    FrameBuffer buf;
    FrameBuffer scratch;
    if (!buf.alloc() || !scratch.alloc()) return COSRet::HOST_MEMORY;
    uint64_t len = CMDSET_INDATA_SIZE;
    uint32_t ret = m_pCmdProtocal->wrapCmd(crypt, param, cmd, buf.get(), &len);
    if (ret != COSRet::OK) return ret;
    buf.used(len);
    size_t scratchLen = CMDSET_INDATA_SIZE;
    ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, buf.get(), len, scratch.get(), &scratchLen));
    if (ret == COSRet::OK) scratch.used(scratchLen);
    return ret;
}

uint32_t BaseAPIEx::readTransfer(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                 ProtocalParam* param, const CmdSet* request, uint64_t readLen, unsigned char* out,
                                 uint64_t* outLen) const {
    if (!m_pCmdProtocal || outLen == nullptr) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    init_devctx(ctx, &dc);
    dc.direction = DEVIO_DIRECTION_READ;
    FrameBuffer buf;
    if (!buf.alloc()) return COSRet::HOST_MEMORY;
    uint64_t len = CMDSET_INDATA_SIZE;
    uint32_t ret = m_pCmdProtocal->wrapCmd(crypt, param, request, buf.get(), &len);
    if (ret != COSRet::OK) return ret;
    buf.used(len);
    // This is checked only after wrapping, so an oversized readLen still runs the framer first.
    if (readLen > CMDSET_INDATA_SIZE) return COSRet::BUFFER_TOO_SMALL;
    FrameBuffer answer(readLen);
    if (!answer.alloc()) return COSRet::HOST_MEMORY;
    size_t got = readLen;
    ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, buf.get(), len, answer.get(), &got));
    if (ret != COSRet::OK) return ret;
    if (got > readLen) return COSRet::RECEIVE_DATA_INVALID;
    answer.used(got);
    return CmdProtocal::putOutput(answer.get(), got, out, outLen);
}

void BaseAPIEx::discardInput(void* hDev, const _cosDeviceContext* ctx, uint64_t (*clock)()) {
    _deviceContext dc;
    init_devctx(ctx, &dc);
    dc.direction = DEVIO_DIRECTION_READ;
    // The per-byte wait is 1000 ms, cut to the context's time-out but never below 50 ms: 200 gives
    // 200, 10 gives 50, and none gives 1000.
    uint64_t quiet = kStaleInputQuietMs;
    if (dc.timeoutFlag != 0 && dc.timeoutMs < quiet) quiet = dc.timeoutMs;
    if (quiet < kStaleInputMinQuietMs) quiet = kStaleInputMinQuietMs;
    dc.timeoutFlag = 1;
    dc.timeoutMs = quiet;

    const uint64_t start = clock();
    // The loop stops at the first read that does not return OK, after CMDSET_INDATA_SIZE bytes, or
    // after kStaleInputMaxMs on clock.
    for (uint64_t dropped = 0; dropped < CMDSET_INDATA_SIZE; ++dropped) {
        if (clock() - start >= kStaleInputMaxMs) break;
        unsigned char byte = 0;
        size_t got = 1;
        if (DeviceIo_SendCmd_Ex(hDev, &dc, nullptr, 0, &byte, &got) != DevIoRet::OK) break;
    }
}

void BaseAPIEx::settleInput(void* hDev) {
    TaglessLine* line = taglessLine();
    // Does nothing without a line, a handle or a stale mark. It locks output then input, as
    // exchangeTagless does, and clears the mark only after draining with the failed exchange's
    // context.
    if (line == nullptr || hDev == nullptr) return;
    std::lock_guard<std::recursive_mutex> output(line->output);
    if (!line->mayBeStale) return;
    std::lock_guard<std::recursive_mutex> input(line->input);
    discardInput(hDev, &line->staleCtx, line->clock);
    line->mayBeStale = false;
}
