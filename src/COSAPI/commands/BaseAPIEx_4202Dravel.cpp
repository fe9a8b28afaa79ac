/*
 * Sends one command through the 4202 block framer and waits for its answer by polling. sendCommand
 * wraps the command, writes the frame, then reads one block at a time until a block carries the
 * sync bytes and a non-busy status. An answer longer than that block is read again whole before
 * the framer unwraps it. sendOutput and sendInput refuse.
 */
#include "COSAPI/commands/BaseAPIEx_4202Dravel.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdProtocal_4202Dravel.h"
#include "COSAPI/commands/CmdSet.h"

namespace {
using F = CmdProtocal_4202Dravel;
}  // namespace

BaseAPIEx_4202Dravel::BaseAPIEx_4202Dravel() {
    m_pCmdProtocal.reset(COSAPI_New<CmdProtocal_4202Dravel>());
}

BaseAPIEx_4202Dravel::~BaseAPIEx_4202Dravel() = default;

uint32_t BaseAPIEx_4202Dravel::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, ProtocalParam_4202Dravel* param, const CmdSet* cmd,
                                           CmdSet* reply) {
    if (!m_pCmdProtocal || param == nullptr) return COSRet::ARGUMENTBAD;
    CmdProtocal& framer = *m_pCmdProtocal;
    uint64_t headerLen = 0;
    // The header length gates every later block: shorter reads and the announced length are both
    // judged against it.
    uint32_t ret = framer.getHeaderLen(&headerLen);
    if (ret != COSRet::OK) return ret;
    _deviceContext dc;
    init_devctx(ctx, &dc);
    FrameBuffer frame;
    FrameBuffer answer;
    if (!frame.alloc() || !answer.alloc()) return COSRet::HOST_MEMORY;

    uint64_t frameLen = CMDSET_INDATA_SIZE;
    ret = framer.wrapCmd(crypt, param, cmd, frame.get(), &frameLen);
    if (ret != COSRet::OK) return ret;
    frame.used(frameLen);
    dc.direction = DEVIO_DIRECTION_WRITE;
    ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, frame.get(), frameLen, nullptr, nullptr));
    if (ret != COSRet::OK) return ret;

    dc.direction = DEVIO_DIRECTION_READ;
    // The bound is measured from just after the write. Only later passes pause before reading, so
    // the first read follows the write at once.
    const uint64_t start = m_clock();
    for (bool first = true;; first = false) {
        if (!first) CommUtil_Sleep(kPollPauseMs);
        if (m_clock() - start > m_pollBoundMs) return COSRet::DEV_TIMEOUT;
        size_t got = F::kBlockLen;
        answer.used(got);
        ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, nullptr, 0, answer.get(), &got));
        if (ret != COSRet::OK) return ret;
        if (got > F::kBlockLen) return COSRet::RECEIVE_DATA_INVALID;
        // Not an answer yet.
        if (got < headerLen || framer.checkSyncBytes(answer.get(), got) != COSRet::OK) continue;
        // The two bytes at offsets 6 and 7 hold the big-endian status word, which the framer maps
        // to a COSRet code.
        ByteReader status(answer.get() + 6, 2);
        const uint32_t code = F::statusCode(status.be16());
        // A busy device is polled again under the same time bound.
        if (code == COSRet::DEV_BUSY) continue;
        if (code != COSRet::OK) return code;
        uint64_t n = 0;
        ret = framer.getLenAfterHeader(answer.get(), headerLen, &n);
        if (ret != COSRet::OK) return ret;
        if (headerLen + n > got) {
            // Read the whole answer again, in whole blocks.
            const uint64_t want = (headerLen + n + F::kBlockLen - 1) / F::kBlockLen * F::kBlockLen;
            if (want > CMDSET_INDATA_SIZE) return COSRet::BUFFER_TOO_SMALL;
            got = want;
            answer.used(want);
            ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, nullptr, 0, answer.get(), &got));
            if (ret != COSRet::OK) return ret;
            if (got > want) return COSRet::RECEIVE_DATA_INVALID;
        }
        ret = framer.unwrapCmd(crypt, param, answer.get(), got, reply);
        // An unwrap that reports DEV_BUSY also sends the loop back to polling. Any other result,
        // success included, ends the call.
        if (ret != COSRet::DEV_BUSY) return ret;
    }
}

uint32_t BaseAPIEx_4202Dravel::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                          ProtocalParam_4202Dravel*, const CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_4202Dravel::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                         ProtocalParam_4202Dravel*, CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}
