/*
 * Moves the packet families' commands over the bus. sendOutput wraps a command into a FrameBuffer
 * and writes it whole, or cut into cascade packets that all exist before the first is sent.
 * sendInput reads one reply, or joins cascade packets back into one frame through
 * startCascadeFrame, appendCascadePacket and finishCascadeFrame, then unwraps it. Writes serialize
 * on m_sendMutex and reads on m_recvMutex. sendCommand pairs a write with a read and repeats them
 * on COMMUNICATE_FAIL. sendOutputAlone marks an answer left on the bus, which the next sendCommand
 * reads and discards first.
 */
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdProtocal_WBFKey.h"
#include "COSAPI/commands/CmdSet.h"

namespace {

// These are the default headers copied into CascadeConfig. Only the fifth byte differs: C1 for a
// packet that more packets follow, C0 for the last one.
const unsigned char kContHeader[5] = {'K', 'W', 'O', 'D', 0xC1};
const unsigned char kLastHeader[5] = {'K', 'W', 'O', 'D', 0xC0};

// The value is clamped to INT_MAX because CommUtil_Sleep takes an int; zero does not call it at
// all.
void sleepMs(uint64_t ms) {
    if (ms > 0) CommUtil_Sleep(ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
}

// An empty header matches any packet, even an empty one.
bool startsWith(const unsigned char* packet, uint64_t packetLen, const std::vector<unsigned char>& header) {
    return packetLen >= header.size() && memcmp(packet, header.data(), header.size()) == 0;
}

// A length field of width bytes, high byte first.
void putLength(unsigned char* at, uint64_t width, uint64_t value) {
    // Example: width 2 and value 53 write 00 35. Bytes above the width are lost, so 0x12345 in
    // width 2 writes 23 45.
    for (uint64_t i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}

bool fitsWidth(uint64_t value, uint64_t width) {
    // A width of 8 or more holds any uint64_t, and testing it first avoids a 64-bit shift.
    // Otherwise width 2, for example, holds values up to 65535.
    return width >= 8 || (value >> (8 * width)) == 0;
}

}  // namespace

CascadeConfig::CascadeConfig()
    : m_contHeader(kContHeader, kContHeader + sizeof(kContHeader)),
      m_lastHeader(kLastHeader, kLastHeader + sizeof(kLastHeader)) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : BaseAPIEx_WBFKey(0) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey(unsigned long pauseMs) : m_pauseMs(pauseMs) {
    m_pCmdProtocal.reset(new CmdProtocal_WBFKey());
    (void)m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_WBFKey::~BaseAPIEx_WBFKey() = default;

void BaseAPIEx_WBFKey::set_cascade_communicate(bool on) {
    m_cascade = on;
}

void BaseAPIEx_WBFKey::set_wait_interrupt_before_input(bool on) {
    m_waitInterrupt = on;
}

// ---- cascade packets ----

uint32_t BaseAPIEx_WBFKey::cutIntoPackets(const unsigned char* frame, uint64_t frameLen,
                                          SecretBytes& packets, std::vector<uint64_t>& sizes) const {
    const CascadeConfig& c = m_cascadeConfig;
    // The frame's first lead bytes (a last header plus its length field) are skipped, and only the
    // payload after them is cut. A chunk size of 0 is refused because pos would never advance.
    const uint64_t lead = c.m_lastHeader.size() + c.m_lastLenWidth;
    if (frameLen < lead || c.m_chunkSize == 0) return COSRet::ARGUMENTBAD;
    const unsigned char* payload = frame + lead;
    const uint64_t payloadLen = frameLen - lead;
    return COSAPI_TryAlloc([&] {
        uint64_t pos = 0;
        // The loop is a do-while, so an empty payload still yields one last packet with length 0.
        // Example: 120 payload bytes with chunk 53 give packets of 53 and 53 bytes (C1) and then
        // 14 (C0), sized 60, 60 and 21.
        do {
            const uint64_t n = payloadLen - pos < c.m_chunkSize ? payloadLen - pos : c.m_chunkSize;
            const bool last = pos + n == payloadLen;
            const std::vector<unsigned char>& header = last ? c.m_lastHeader : c.m_contHeader;
            const uint64_t width = last ? c.m_lastLenWidth : c.m_contLenWidth;
            const size_t at = packets.size();
            packets.resize(at + header.size() + width + n);
            memcpy(packets.data() + at, header.data(), header.size());
            putLength(packets.data() + at + header.size(), width, n);
            if (n > 0) memcpy(packets.data() + at + header.size() + width, payload + pos, n);
            sizes.push_back(header.size() + width + n);
            pos += n;
        } while (pos < payloadLen);
    });
}

uint32_t BaseAPIEx_WBFKey::startCascadeFrame(const CascadeConfig& config, unsigned char* frame, uint64_t capacity,
                                             uint64_t* frameLen) {
    const uint64_t lead = config.m_lastHeader.size() + config.m_lastLenWidth;
    if (frame == nullptr || frameLen == nullptr || capacity < lead) return COSRet::ARGUMENTBAD;
    if (!config.m_lastHeader.empty()) memcpy(frame, config.m_lastHeader.data(), config.m_lastHeader.size());
    // The length is written as 0 for now; finishCascadeFrame fills in the real payload size once
    // every packet is in.
    putLength(frame + config.m_lastHeader.size(), config.m_lastLenWidth, 0);
    *frameLen = lead;
    return COSRet::OK;
}

uint32_t BaseAPIEx_WBFKey::appendCascadePacket(const CascadeConfig& config, const unsigned char* packet,
                                               uint64_t packetLen, unsigned char* frame, uint64_t capacity,
                                               uint64_t* frameLen, bool* last) {
    // A *frameLen above capacity is refused here, so capacity - *frameLen further down cannot wrap
    // around.
    if (packet == nullptr || frame == nullptr || frameLen == nullptr || last == nullptr || *frameLen > capacity)
        return COSRet::ARGUMENTBAD;
    uint64_t lead = 0;
    // Only the packet's own lead is stripped. The length field inside the packet is never read:
    // the chunk is whatever follows the lead.
    if (startsWith(packet, packetLen, config.m_contHeader)) {
        lead = config.m_contHeader.size() + config.m_contLenWidth;
        *last = false;
    } else if (startsWith(packet, packetLen, config.m_lastHeader)) {
        lead = config.m_lastHeader.size() + config.m_lastLenWidth;
        *last = true;
    } else {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    // A packet without its whole length field carries no chunk to take.
    ByteReader r(packet, packetLen);
    // Skipping past the end fails the reader, so a packet shorter than its lead returns
    // RECEIVE_DATA_INVALID through r.status().
    r.skip(lead);
    uint64_t chunk = 0;
    const unsigned char* bytes = r.rest(&chunk);
    if (!r.ok()) return r.status();
    // The check comes before the copy, so a refused packet leaves both frame and *frameLen
    // unchanged.
    if (chunk > capacity - *frameLen) return COSRet::BUFFER_TOO_SMALL;
    if (chunk > 0) memcpy(frame + *frameLen, bytes, chunk);
    *frameLen += chunk;
    return COSRet::OK;
}

uint32_t BaseAPIEx_WBFKey::finishCascadeFrame(const CascadeConfig& config, unsigned char* frame, uint64_t frameLen) {
    const uint64_t lead = config.m_lastHeader.size() + config.m_lastLenWidth;
    if (frame == nullptr || frameLen < lead) return COSRet::ARGUMENTBAD;
    // The reply's length field could not hold the payload.
    if (!fitsWidth(frameLen - lead, config.m_lastLenWidth)) return COSRet::RECEIVE_DATA_INVALID;
    // Example: 120 bytes appended after a 7-byte lead give frameLen 127, and 00 78 is written into
    // the length field.
    putLength(frame + config.m_lastHeader.size(), config.m_lastLenWidth, frameLen - lead);
    return COSRet::OK;
}

// ---- exchange ----

uint32_t BaseAPIEx_WBFKey::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam*, ProtocalParam_WBFKey* param, const CmdSet* cmd) {
    if (!m_pCmdProtocal) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    uint32_t ret = init_devctx(ctx, &dc);
    if (ret != COSRet::OK) return ret;
    dc.direction = DEVIO_DIRECTION_WRITE;

    FrameBuffer frame;
    if (!frame.alloc()) return COSRet::HOST_MEMORY;
    uint64_t frameLen = CMDSET_INDATA_SIZE;
    ret = m_pCmdProtocal->wrapCmd(crypt, reinterpret_cast<ProtocalParam*>(param), cmd, frame.get(), &frameLen);
    if (ret != COSRet::OK) return ret;
    frame.used(frameLen);

    SecretBytes packets;
    std::vector<uint64_t> sizes;
    // The packets are cut before the lock is taken, so the send lock is held only for the writes
    // themselves.
    if (m_cascade) {
        ret = cutIntoPackets(frame.get(), frameLen, packets, sizes);
        if (ret != COSRet::OK) return ret;
    }
    {
        // The lock is held across every packet of one command, so writes from another thread
        // cannot fall between them. It is also held across the block's write delay, so the next
        // write on this object waits that delay out.
        std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
        if (!m_cascade) {
            ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, frame.get(), frameLen, nullptr, nullptr));
        } else {
            uint64_t at = 0;
            for (uint64_t size : sizes) {
                ret = COSCommon_DeviceIoRetConvert(
                    DeviceIo_SendCmd_Ex(hDev, &dc, packets.data() + at, size, nullptr, nullptr));
                // The first failed packet stops the loop; the remaining packets are not sent.
                if (ret != COSRet::OK) break;
                at += size;
            }
        }
        // The packets copy the plain frame.
        FrameBuffer::clear(packets.data(), packets.size());
        if (ret != COSRet::OK) return ret;
        if (param != nullptr && param->m_writeDelayMs > 0) sleepMs(static_cast<uint64_t>(param->m_writeDelayMs));
    }
    // m_pauseMs is slept outside the lock and only after a successful write.
    sleepMs(m_pauseMs);
    return COSRet::OK;
}

uint32_t BaseAPIEx_WBFKey::waitAndRead(void* hDev, _deviceContext* dc, FrameBuffer& buf, uint64_t* length) {
    // A failed read may have filled any part of the buffer.
    if (m_waitInterrupt) {
        // With m_waitInterrupt set, an interrupt transfer must succeed before the data read. The
        // read that follows writes into the same buffer.
        dc->direction = DEVIO_DIRECTION_INTERRUPT;
        size_t capacity = CMDSET_INDATA_SIZE;
        const uint32_t ret =
            COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, dc, nullptr, 0, buf.get(), &capacity));
        buf.used(ret == COSRet::OK ? capacity : CMDSET_INDATA_SIZE);
        if (ret != COSRet::OK) return ret;
    }
    dc->direction = DEVIO_DIRECTION_READ;
    size_t got = CMDSET_INDATA_SIZE;
    const uint32_t ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, dc, nullptr, 0, buf.get(), &got));
    buf.used(ret == COSRet::OK ? got : CMDSET_INDATA_SIZE);
    if (ret != COSRet::OK) return ret;
    *length = got < CMDSET_INDATA_SIZE ? got : CMDSET_INDATA_SIZE;
    return COSRet::OK;
}

uint32_t BaseAPIEx_WBFKey::readCascade(void* hDev, _deviceContext* dc, FrameBuffer& frame, uint64_t* frameLen) {
    FrameBuffer packet;
    if (!packet.alloc()) return COSRet::HOST_MEMORY;
    // The joined frame is built in the caller's buffer, up to CMDSET_INDATA_SIZE bytes. Each
    // packet is read into its own buffer first.
    uint32_t ret = startCascadeFrame(m_cascadeConfig, frame.get(), CMDSET_INDATA_SIZE, frameLen);
    // Bounded: every packet adds to the frame or ends the read.
    for (bool last = false; ret == COSRet::OK && !last;) {
        // The frame holds *frameLen bytes; a refused packet adds none.
        frame.used(*frameLen);
        uint64_t packetLen = 0;
        ret = waitAndRead(hDev, dc, packet, &packetLen);
        // A zero-length packet ends the read as ARGUMENTBAD.
        if (ret == COSRet::OK && packetLen == 0) ret = COSRet::ARGUMENTBAD;
        if (ret == COSRet::OK)
            ret = appendCascadePacket(m_cascadeConfig, packet.get(), packetLen, frame.get(), CMDSET_INDATA_SIZE,
                                      frameLen, &last);
    }
    frame.used(*frameLen);
    if (ret != COSRet::OK) return ret;
    // The real payload length is written into the lead only after the last packet has arrived.
    return finishCascadeFrame(m_cascadeConfig, frame.get(), *frameLen);
}

uint32_t BaseAPIEx_WBFKey::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam*, ProtocalParam_WBFKey* param, CmdSet* reply) {
    if (!m_pCmdProtocal) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    uint32_t ret = init_devctx(ctx, &dc);
    if (ret != COSRet::OK) return ret;
    FrameBuffer buf;
    if (!buf.alloc()) return COSRet::HOST_MEMORY;

    uint64_t length = 0;
    {
        // Reads take a lock of their own, so a sendOutput from another thread can still go out
        // while this read waits.
        std::lock_guard<std::recursive_mutex> lock(m_recvMutex);
        ret = m_cascade ? readCascade(hDev, &dc, buf, &length) : waitAndRead(hDev, &dc, buf, &length);
    }
    if (ret != COSRet::OK) return ret;
    // Unwrapping runs outside the lock, and the pause follows only a good unwrap.
    ret = m_pCmdProtocal->unwrapCmd(crypt, reinterpret_cast<ProtocalParam*>(param), buf.get(), length, reply);
    if (ret == COSRet::OK) sleepMs(m_pauseMs);
    return ret;
}

uint32_t BaseAPIEx_WBFKey::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_WBFKey* param, const CmdSet* cmd,
                                       CmdSet* reply) {
    if (!m_pCmdProtocal) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    uint32_t ret = init_devctx(ctx, &dc);
    if (ret != COSRet::OK) return ret;
    // The command must frame before anything is written.
    uint64_t frameLen = 0;
    ret = m_pCmdProtocal->wrapCmd(crypt, reinterpret_cast<ProtocalParam*>(param), cmd, nullptr, &frameLen);
    if (ret != COSRet::OK) return ret;
    // A frame longer than the buffer that sendOutput wraps into is refused here. This happens
    // before any stale answer is drained or anything is written.
    if (frameLen > CMDSET_INDATA_SIZE) return COSRet::BUFFER_TOO_SMALL;

    // Drains an answer left by sendOutputAlone, so that it is not taken as this command's reply.
    dropStaleAnswer(hDev, ctx);
    // Each attempt writes the command again and reads again. With kMaxAttempts 4, three
    // COMMUNICATE_FAIL reads lead to resends, and the fourth result is returned whatever it is.
    // Any other status returns at once, including OK with a device error inside the reply.
    for (int attempt = 1;; ++attempt) {
        ret = sendOutput(hDev, ctx, crypt, ctrl, param, cmd);
        if (ret != COSRet::OK) return ret;
        ret = sendInput(hDev, ctx, crypt, ctrl, param, reply);
        if (ret != COSRet::COMMUNICATE_FAIL || attempt >= kMaxAttempts) return ret;
    }
}

uint32_t BaseAPIEx_WBFKey::sendOutputAlone(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* ctrl, ProtocalParam_WBFKey* param,
                                           const CmdSet* cmd) {
    const uint32_t ret = sendOutput(hDev, ctx, crypt, ctrl, param, cmd);
    // Only a successful write leaves a stale answer to drain.
    if (ret == COSRet::OK) m_staleAnswer.store(true);
    return ret;
}

void BaseAPIEx_WBFKey::dropStaleAnswer(void* hDev, const _cosDeviceContext* ctx) {
    // exchange clears the flag at once, so only one caller drains a given answer. If a later step
    // below fails, the flag stays cleared.
    if (!m_staleAnswer.exchange(false)) return;
    _deviceContext dc;
    if (init_devctx(ctx, &dc) != COSRet::OK) return;
    // The drain read gets a kStaleReadMs timeout, so a missing answer holds up the next command
    // only for that long.
    dc.timeoutFlag = 1;
    dc.timeoutMs = kStaleReadMs;
    FrameBuffer buf;
    if (!buf.alloc()) return;
    uint64_t length = 0;
    // The lock is taken as in sendInput. The read's status is discarded, and the command is sent
    // whether or not the drain succeeded.
    std::lock_guard<std::recursive_mutex> lock(m_recvMutex);
    (void)(m_cascade ? readCascade(hDev, &dc, buf, &length) : waitAndRead(hDev, &dc, buf, &length));
}
