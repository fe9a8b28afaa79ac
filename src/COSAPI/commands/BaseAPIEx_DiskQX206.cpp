/*
 * Sends a command to the QX206 disk as a block-padded write and collects its answer by polling
 * block reads. sendOutput wraps the command and zero-fills it to whole blocks. sendInput reads one
 * block at a time until one parses as a header with a length. If the packet runs past that block,
 * it is read again in whole blocks, and the header plus the length are unwrapped. sendCommand runs
 * the two in order with the same parameter block.
 */
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"

#include <cstring>
#include <memory>
#include <new>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_DiskQX206.h"
#include "COSAPI/commands/CmdSet.h"

namespace {

using F = CmdProtocal_DiskQX206;

// Rounds up to a multiple of kBlockLen. With 512-byte blocks, 1 becomes 512, 512 stays 512, 513
// becomes 1024, and 0 stays 0.
uint64_t wholeBlocks(uint64_t length) {
    return (length + F::kBlockLen - 1) / F::kBlockLen * F::kBlockLen;
}

}  // namespace

const unsigned char ProtocalParam_DiskQX206::m_magic_number_send[kMagicLen] = {'K', 'W', 'O', 'D', 0xC0};
const unsigned char ProtocalParam_DiskQX206::m_magic_number_recv[kMagicLen] = {'K', 'W', 'O', 'D', 0xC0};

ProtocalParam_DiskQX206::~ProtocalParam_DiskQX206() = default;

BaseAPIEx_DiskQX206::BaseAPIEx_DiskQX206() {
    m_pCmdProtocal.reset(COSAPI_New<CmdProtocal_DiskQX206>());
    (void)m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_DiskQX206::~BaseAPIEx_DiskQX206() = default;

uint32_t BaseAPIEx_DiskQX206::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam* ctrl, ProtocalParam_DiskQX206* param,
                                          const CmdSet* cmd, CmdSet* reply) {
    const uint32_t ret = sendOutput(hDev, ctx, crypt, ctrl, param, cmd);
    if (ret != COSRet::OK) return ret;
    return sendInput(hDev, ctx, crypt, ctrl, param, reply);
}

uint32_t BaseAPIEx_DiskQX206::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, ProtocalParam_DiskQX206* param, const CmdSet* cmd) {
    if (!m_pCmdProtocal || param == nullptr) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    init_devctx(ctx, &dc);
    FrameBuffer packet;
    if (!packet.alloc()) return COSRet::HOST_MEMORY;
    uint64_t length = CMDSET_INDATA_SIZE;
    const uint32_t ret = m_pCmdProtocal->wrapCmd(crypt, param, cmd, packet.get(), &length);
    if (ret != COSRet::OK) return ret;
    // Zero fill to whole blocks; a packet longer than the buffer's whole blocks cannot be padded.
    const uint64_t padded = wholeBlocks(length);
    packet.used(length);
    if (padded > CMDSET_INDATA_SIZE) return COSRet::DATA_LEN_ERROR;
    // The bytes between the packet's end and the block boundary are zeroed, so the write never
    // carries leftover buffer contents.
    memset(packet.get() + length, 0, padded - length);
    dc.direction = DEVIO_DIRECTION_WRITE;
    // The padded length is written, not the wrapped length.
    return COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, packet.get(), padded, nullptr, nullptr));
}

uint32_t BaseAPIEx_DiskQX206::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam*, ProtocalParam_DiskQX206* param, CmdSet* reply) {
    if (!m_pCmdProtocal || param == nullptr) return COSRet::ARGUMENTBAD;
    CmdProtocal& framer = *m_pCmdProtocal;
    _deviceContext dc;
    init_devctx(ctx, &dc);
    dc.direction = DEVIO_DIRECTION_READ;
    FrameBuffer answer;
    if (!answer.alloc()) return COSRet::HOST_MEMORY;
    // One read asking for want bytes; the count received in *got.
    auto read = [&](uint64_t want, uint64_t* got) {
        size_t n = want;
        answer.used(want);
        const uint32_t r = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, nullptr, 0, answer.get(), &n));
        *got = n > want ? want : n;
        return r;
    };
    // LEN of a received packet that leads with the magic.
    auto announced = [&](uint64_t got, uint64_t* len) {
        // A read shorter than the header cannot carry a length, and the poll treats it as not yet
        // an answer.
        if (got < F::kHeaderLen) return uint32_t(COSRet::RECEIVE_DATA_INVALID);
        return framer.getLenAfterHeader(answer.get(), F::kHeaderLen, len);
    };

    const uint64_t start = m_clock();
    for (bool first = true;; first = false) {
        // The first read comes right after entry; later passes pause first. The bound is measured
        // from the start of sendInput.
        if (!first) CommUtil_Sleep(m_pollPauseMs);
        if (m_clock() - start > m_waitBoundMs) return COSRet::DEV_TIMEOUT;
        uint64_t got = 0;
        uint32_t ret = read(F::kBlockLen, &got);
        if (ret != COSRet::OK) return ret;
        uint64_t len = 0;
        // Not the answer yet.
        if (announced(got, &len) != COSRet::OK) continue;
        if (F::kHeaderLen + len > got) {
            // The whole packet again, in whole blocks.
            ret = read(wholeBlocks(F::kHeaderLen + len), &got);
            if (ret != COSRet::OK) return ret;
            ret = announced(got, &len);
            // Once the first block looked valid, a second read that no longer parses or still
            // falls short counts as a bad answer rather than a reason to poll again.
            if (ret != COSRet::OK) return COSRet::RECEIVE_DATA_INVALID;
            if (F::kHeaderLen + len > got) return COSRet::RECEIVE_DATA_INVALID;
        }
        // Only the header and the announced length go to the unwrap, so the block padding after
        // the packet is dropped.
        return framer.unwrapCmd(crypt, param, answer.get(), F::kHeaderLen + len, reply);
    }
}
