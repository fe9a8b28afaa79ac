/*
 * Serial lock-module sender: each write holds the line's output lock and goes out with no wake-up
 * bytes, and each read holds the input lock and expects the sync bytes at the very start of the
 * reply. sendInput refuses a reply whose first bytes are not the sync bytes, otherwise reads the
 * rest behind them and has the framer unwrap it. sendCommand joins the two in one exchangeTagless
 * call over m_line, pausing kPauseMs as that call does.
 */
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet.h"

BaseAPIEx_SerialLockFPModule::BaseAPIEx_SerialLockFPModule() {
    m_pCmdProtocal.reset(new CmdProtocal_SerialLockFPModule());
    m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_SerialLockFPModule::~BaseAPIEx_SerialLockFPModule() = default;

uint32_t BaseAPIEx_SerialLockFPModule::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                  const CmdControlParam*, ProtocalParam_SerialLockFPModule* param,
                                                  const CmdSet* cmd) {
    std::lock_guard<std::recursive_mutex> lock(m_line.output);
    // Null prefix and zero length: unlike the fingerprint module sender, no wake-up bytes ever
    // precede the frame.
    return writeFrame(hDev, ctx, crypt, reinterpret_cast<ProtocalParam*>(param), cmd, nullptr, 0);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                 const CmdControlParam*, ProtocalParam_SerialLockFPModule* param,
                                                 CmdSet* reply) {
    std::lock_guard<std::recursive_mutex> lock(m_line.input);
    ReplyRead read;
    uint32_t ret = startRead(ctx, reply, &read);
    if (ret != COSRet::OK) return ret;

    // No hunt: the packet must start with its sync bytes.
    ret = readExact(hDev, &read, read.buf(), read.syncLen());
    if (ret != COSRet::OK) return ret;
    // On a mismatch nothing more is read, so the rest of that packet stays on the line for
    // whatever read comes next.
    if (m_pCmdProtocal->checkSyncBytes(read.buf(), read.syncLen()) != COSRet::OK) return COSRet::RECEIVE_DATA_INVALID;
    // The sync bytes already sit at the buffer's start, so the count handed on is syncLen and the
    // rest is read behind them.
    return readRestAndUnwrap(hDev, &read, read.syncLen(), crypt, reinterpret_cast<ProtocalParam*>(param), reply);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                   const CmdControlParam* ctrl, ProtocalParam_SerialLockFPModule* param,
                                                   const CmdSet* cmd, CmdSet* reply) {
    return exchangeTagless(
        m_line, hDev, ctx, kPauseMs, [&] { return sendOutput(hDev, ctx, crypt, ctrl, param, cmd); },
        [&] { return sendInput(hDev, ctx, crypt, ctrl, param, reply); });
}
