/*
 * Sends a command to a card behind a CCID reader and follows the T=0 rounds until the whole reply
 * is in. Each round makes one transfer and feeds the answer to CCIDT0Reply. That object decides
 * whether the reply is done, the frame must be resent with a new Le, or a GET RESPONSE must fetch
 * more. The collected reply then goes to the framer's unwrap. resetReader resets through the I/O
 * layer.
 */
#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CCIDT0Reply.h"
#include "COSAPI/commands/CmdProtocal_CCIDKey.h"
#include "COSAPI/commands/CmdSet.h"

static_assert(sizeof(size_t) == sizeof(uint64_t), "transfer lengths are 64-bit");

BaseAPIEx_CCIDKey::BaseAPIEx_CCIDKey() {
    m_pCmdProtocal.reset(COSAPI_New<CmdProtocal_CCIDKey>());
    (void)m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_CCIDKey::~BaseAPIEx_CCIDKey() = default;

uint32_t BaseAPIEx_CCIDKey::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam*, ProtocalParam_CCIDKey* param, const CmdSet* cmd,
                                        CmdSet* reply) {
    if (!m_pCmdProtocal) return COSRet::ARGUMENTBAD;
    FrameBuffer frame;
    CCIDT0Reply t0;
    // A failing init of the T=0 collector is reported as HOST_MEMORY, the same as a failed frame
    // allocation.
    if (!frame.alloc() || t0.init() != COSRet::OK) return COSRet::HOST_MEMORY;
    uint64_t frameLength = CMDSET_INDATA_SIZE;
    uint32_t ret = m_pCmdProtocal->wrapCmd(crypt, param, cmd, frame.get(), &frameLength);
    if (ret != COSRet::OK) return ret;
    frame.used(frameLength);

    _deviceContext dc;
    init_devctx(ctx, &dc);
    unsigned char getResponse[sizeof(CCIDT0Reply::kGetResponse) + 1] = {};
    const unsigned char* out = frame.get();
    uint64_t outLength = frameLength;
    // Bounded by the T=0 rounds: one resend, or at most kMaxRounds GET RESPONSE.
    for (;;) {
        // Each round offers the collector's full capacity, and take then interprets the got bytes.
        size_t got = CCIDT0Reply::kCapacity;
        ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, out, outLength, t0.answerBuffer(), &got));
        if (ret != COSRet::OK) return ret;
        CCIDT0Reply::Next next = CCIDT0Reply::Next::Done;
        ret = t0.take(got, &next);
        if (ret != COSRet::OK) return ret;
        if (next == CCIDT0Reply::Next::Done) break;
        if (next == CCIDT0Reply::Next::Resend) {
            // The frame's last byte is overwritten with the Le the card asked for, and the same
            // frame goes out again. An empty frame is resent unchanged.
            if (frameLength > 0) frame.get()[frameLength - 1] = t0.le();
            out = frame.get();
            outLength = frameLength;
        } else {
            memcpy(getResponse, CCIDT0Reply::kGetResponse, sizeof(CCIDT0Reply::kGetResponse));
            // The GET RESPONSE command is the fixed kGetResponse bytes followed by the Le byte.
            // That is why the buffer is one byte larger.
            getResponse[sizeof(CCIDT0Reply::kGetResponse)] = t0.le();
            out = getResponse;
            outLength = sizeof(getResponse);
        }
    }
    return m_pCmdProtocal->unwrapCmd(crypt, param, t0.reply(), t0.replyLength(), reply);
}

uint32_t BaseAPIEx_CCIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                       ProtocalParam_CCIDKey*, const CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      ProtocalParam_CCIDKey*, CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCIDKey::resetReader(void* hDev, const _cosDeviceContext* ctx, unsigned char* answer,
                                        uint64_t* answerLength) {
    if (answer != nullptr && answerLength == nullptr) return COSRet::ARGUMENTBAD;
    // A null buffer with a zero or absent capacity passes, so the reset can run without collecting
    // the answer.
    if (answer == nullptr && answerLength != nullptr && *answerLength != 0) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    init_devctx(ctx, &dc);
    return COSCommon_DeviceIoRetConvert(DeviceIo_Reset_Ex(hDev, &dc, answer, answerLength));
}
