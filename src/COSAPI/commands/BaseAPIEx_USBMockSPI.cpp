/*
 * Carries the bridge's commands as two separate transfers: sendOutput passes the command to
 * writeTransfer, sendInput reads once into a FrameBuffer and hands the bytes to the framer's
 * unwrapCmd, and sendCommand refuses the combined exchange.
 */
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"

#include <new>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_USBMockSPI.h"
#include "COSAPI/commands/CmdSet.h"

BaseAPIEx_USBMockSPI::BaseAPIEx_USBMockSPI() {
    // With nothrow a failed allocation leaves m_pCmdProtocal null instead of throwing; sendInput
    // then answers ARGUMENTBAD.
    m_pCmdProtocal.reset(new (std::nothrow) CmdProtocal_USBMockSPI());
}

BaseAPIEx_USBMockSPI::~BaseAPIEx_USBMockSPI() = default;

uint32_t BaseAPIEx_USBMockSPI::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, ProtocalParam_USBMockSPI* param, const CmdSet* cmd) {
    return writeTransfer(hDev, ctx, crypt, reinterpret_cast<ProtocalParam*>(param), cmd);
}

uint32_t BaseAPIEx_USBMockSPI::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, ProtocalParam_USBMockSPI* param, CmdSet* reply) {
    if (!m_pCmdProtocal || reply == nullptr) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    uint32_t ret = init_devctx(ctx, &dc);
    if (ret != COSRet::OK) return ret;
    dc.direction = DEVIO_DIRECTION_READ;
    FrameBuffer buf;
    if (!buf.alloc()) return COSRet::HOST_MEMORY;
    size_t got = CMDSET_INDATA_SIZE;
    ret = COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, nullptr, 0, buf.get(), &got));
    if (ret != COSRet::OK) return ret;
    // The count is clamped so that unwrapCmd never reads past the CMDSET_INDATA_SIZE buffer, even
    // if the transport reports more bytes than it was given.
    if (got > CMDSET_INDATA_SIZE) got = CMDSET_INDATA_SIZE;
    buf.used(got);
    return m_pCmdProtocal->unwrapCmd(crypt, reinterpret_cast<ProtocalParam*>(param), buf.get(), got, reply);
}

uint32_t BaseAPIEx_USBMockSPI::sendCommand(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                           const CmdControlParam*, ProtocalParam_USBMockSPI*, const CmdSet*, CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}
