/*
 * Writes SPI key frames through the base writeFrame under m_sendMutex and reads answers under
 * m_recvMutex, so a send does not wait for a read in progress. A read hunts the receive header a
 * byte at a time, reads a big-endian length of m_lengthWidth bytes, then that many payload bytes,
 * and unwraps header, length and payload together into reply. All reading goes into m_input,
 * allocated once in the constructor and wiped when sendInput returns. After a successful unwrap
 * the sender pauses m_pauseMs before returning.
 */
#include "COSAPI/commands/BaseAPIEx_SPIKey.h"

#include <climits>
#include <cstring>
#include <new>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdProtocal_SPIKey.h"
#include "COSAPI/commands/CmdSet.h"

namespace {

void sleepMs(uint64_t ms) {
    // CommUtil_Sleep takes an int, so longer pauses are clamped to INT_MAX; zero does not sleep at
    // all.
    if (ms > 0) CommUtil_Sleep(ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
}

}  // namespace

BaseAPIEx_SPIKey::BaseAPIEx_SPIKey() : BaseAPIEx_SPIKey(0) {}

BaseAPIEx_SPIKey::BaseAPIEx_SPIKey(unsigned long pauseMs) : m_pauseMs(pauseMs) {
    (void)m_input.alloc();
    m_pCmdProtocal.reset(new (std::nothrow) CmdProtocal_SPIKey());
    (void)m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_SPIKey::~BaseAPIEx_SPIKey() = default;

uint32_t BaseAPIEx_SPIKey::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam*, ProtocalParam_SPIKey* param, const CmdSet* cmd) {
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    return writeFrame(hDev, ctx, crypt, reinterpret_cast<ProtocalParam*>(param), cmd, nullptr, 0);
}

uint32_t BaseAPIEx_SPIKey::huntHeader(void* hDev, _deviceContext* dc, const ProtocalParam_SPIKey& param,
                                      uint64_t start) {
    // A block time-out of 0 means kDefaultTimeoutMs.
    const uint64_t budget = param.m_timeoutMs != 0 ? param.m_timeoutMs : ProtocalParam_SPIKey::kDefaultTimeoutMs;
    const unsigned char* header = param.m_recvHeader;
    unsigned char* buf = m_input.get();
    uint64_t pos = 0;
    bool idle = true;  // nothing matched, or the last read brought nothing: pause before the next read
    while (pos < param.m_recvHeaderLen) {
        // Elapsed time counts from the start sendInput took, and a header that never comes ends in
        // DEV_TIMEOUT.
        if (m_clock() - start > budget) return COSRet::DEV_TIMEOUT;
        if (idle) sleepMs(param.m_pollIntervalMs);
        // One byte per read, so a match can be tracked byte by byte.
        size_t got = 1;
        const uint32_t ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, dc, nullptr, 0, buf + pos, &got));
        if (ret != COSRet::OK) return ret;
        // An empty read brings no byte: the byte left in the buffer is not looked at.
        if (got == 0) {
            idle = true;
            continue;
        }
        const unsigned char byte = buf[pos];
        // Example: header A5 5A and bytes A5 A5 5A: the first A5 gives pos 1, the second breaks
        // the match but equals header[0] and keeps pos 1, then 5A gives pos 2 and the hunt ends.
        if (byte == header[pos]) {
            ++pos;
        } else if (pos > 0 && byte == header[0]) {
            // The byte that broke a partial match may start the header itself.
            buf[0] = byte;
            pos = 1;
        } else {
            pos = 0;
        }
        // The pause is skipped while a partial match is being extended, so the rest of the header
        // is read at once.
        idle = pos == 0;
    }
    return COSRet::OK;
}

uint32_t BaseAPIEx_SPIKey::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam*, ProtocalParam_SPIKey* param, CmdSet* reply) {
    // Time spent waiting for the lock counts against the budget.
    const uint64_t start = m_clock();
    std::lock_guard<std::recursive_mutex> lock(m_recvMutex);
    if (!m_pCmdProtocal || param == nullptr || !param->usable()) return COSRet::ARGUMENTBAD;
    // A width of 0 or above kMaxLengthWidth is refused, which bounds the shift loop below.
    if (param->m_recvHeaderLen == 0 || param->m_lengthWidth == 0 || param->m_lengthWidth > kMaxLengthWidth)
        return COSRet::ARGUMENTBAD;
    if (!m_input) return COSRet::HOST_MEMORY;
    FrameBuffer::WipeOnExit wipe(m_input);
    _deviceContext dc;
    uint32_t ret = init_devctx(ctx, &dc);
    if (ret != COSRet::OK) return ret;
    // Every read of this call goes in the read direction.
    dc.direction = DEVIO_DIRECTION_READ;

    m_input.used(param->m_recvHeaderLen);
    ret = huntHeader(hDev, &dc, *param, start);
    if (ret != COSRet::OK) return ret;

    unsigned char* buf = m_input.get();
    uint64_t have = param->m_recvHeaderLen;
    m_input.used(have + param->m_lengthWidth);
    // The found header stays at the front of m_input, and the length field is read right after it.
    ret = readExact(hDev, &dc, buf + have, param->m_lengthWidth);
    if (ret != COSRet::OK) return ret;
    uint64_t length = 0;
    // Example: width 2 with bytes 01 20 gives length 0x0120, that is 288.
    for (uint64_t i = 0; i < param->m_lengthWidth; ++i) length = (length << 8) | buf[have + i];
    have += param->m_lengthWidth;
    // A payload the buffer cannot hold is not read.
    if (length > CMDSET_INDATA_SIZE - have) return COSRet::BUFFER_TOO_SMALL;
    // A zero length reads no payload, and the frame is header and length field only.
    if (length > 0) {
        m_input.used(have + length);
        ret = readExact(hDev, &dc, buf + have, length);
        if (ret != COSRet::OK) return ret;
    }
    have += length;

    // The framer is handed the whole frame, header included, not only the payload.
    ret = m_pCmdProtocal->unwrapCmd(crypt, reinterpret_cast<ProtocalParam*>(param), buf, have, reply);
    // The pause follows only a successful unwrap; failures return at once.
    if (ret == COSRet::OK) sleepMs(m_pauseMs);
    return ret;
}

// Finds the first offset where the header matches, or where a tail of the buffer matches its
// start. Example: header AA BB CC in buffer 11 AA BB gives position 1 with 2 matched; an empty
// buffer gives DEV_DATA_NOT_FOUND.
uint32_t BaseAPIEx_SPIKey::input_header_search(const unsigned char* header, uint64_t headerLen,
                                              const unsigned char* buffer, uint64_t bufferLen, uint64_t* position,
                                              uint64_t* matched) {
    if (header == nullptr || buffer == nullptr || position == nullptr || matched == nullptr || headerLen == 0)
        return COSRet::ARGUMENTBAD;
    for (uint64_t i = 0; i < bufferLen; ++i) {
        const uint64_t left = bufferLen - i;
        const uint64_t n = left < headerLen ? left : headerLen;
        if (memcmp(buffer + i, header, n) == 0) {
            *position = i;
            *matched = n;
            return COSRet::OK;
        }
    }
    return COSRet::DEV_DATA_NOT_FOUND;
}

uint32_t BaseAPIEx_SPIKey::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_SPIKey* param, const CmdSet* cmd,
                                       CmdSet* reply) {
    // A failed write skips the read, so no answer is taken for a command that did not go out.
    const uint32_t ret = sendOutput(hDev, ctx, crypt, ctrl, param, cmd);
    if (ret != COSRet::OK) return ret;
    return sendInput(hDev, ctx, crypt, ctrl, param, reply);
}
