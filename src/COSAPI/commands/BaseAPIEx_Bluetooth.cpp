/*
 * Implements the one-transfer senders. The shared exchange wraps a command, sends it and receives
 * the reply in a single device I/O call, then lets the family's framer unwrap it. The block-disk
 * sender makes one transfer with no data at all; its request is carried by the context.
 */
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet.h"

// Lengths held as uint64_t are passed where the I/O call takes a size_t pointer, so both types
// must have the same width.
static_assert(sizeof(size_t) == sizeof(uint64_t), "transfer lengths are 64-bit");

BaseAPIEx_OneTransfer::BaseAPIEx_OneTransfer() {
    (void)m_cmdCryptParam.allocKeyBuffers();
}

uint32_t BaseAPIEx_OneTransfer::exchange(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         ProtocalParam* param, const CmdSet* cmd, CmdSet* reply) const {
    if (!m_pCmdProtocal) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    uint32_t ret = init_devctx(ctx, &dc);
    // A failing context setup ends the exchange before any buffer is allocated.
    if (ret != COSRet::OK) return ret;
    FrameBuffer frame;
    FrameBuffer answer;
    if (!frame.alloc() || !answer.alloc()) return COSRet::HOST_MEMORY;
    uint64_t frameLen = CMDSET_INDATA_SIZE;
    ret = m_pCmdProtocal->wrapCmd(crypt, param, cmd, frame.get(), &frameLen);
    if (ret != COSRet::OK) return ret;
    frame.used(frameLen);
    // The receive capacity goes in, and the received count comes back in got. A count over the
    // capacity is refused before anything reads the answer.
    size_t got = CMDSET_INDATA_SIZE;
    ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, frame.get(), frameLen, answer.get(), &got));
    if (ret != COSRet::OK) return ret;
    if (got > CMDSET_INDATA_SIZE) return COSRet::RECEIVE_DATA_INVALID;
    answer.used(got);
    return m_pCmdProtocal->unwrapCmd(crypt, param, answer.get(), got, reply);
}

BaseAPIEx_CCoreCryptStore::BaseAPIEx_CCoreCryptStore() {
    m_pCmdProtocal.reset(COSAPI_New<CmdProtocal_CCoreCryptStore>());
}

BaseAPIEx_CCoreCryptStore::~BaseAPIEx_CCoreCryptStore() = default;

uint32_t BaseAPIEx_CCoreCryptStore::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                                const CmdControlParam*, ProtocalParam_CCoreCryptStore*, const CmdSet*,
                                                CmdSet*) {
    _deviceContext dc;
    const uint32_t ret = init_devctx(ctx, &dc);
    if (ret != COSRet::OK) return ret;
    // No buffers go either way. What the device is asked to do is named only by the context built
    // from ctx.
    return COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, nullptr, 0, nullptr, nullptr));
}

uint32_t BaseAPIEx_CCoreCryptStore::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                               const CmdControlParam*, ProtocalParam_CCoreCryptStore*, const CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCoreCryptStore::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                              const CmdControlParam*, ProtocalParam_CCoreCryptStore*, CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}
