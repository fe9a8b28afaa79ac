#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"

#include <memory>
#include <new>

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
    return writeFrame(hDev, ctx, crypt, reinterpret_cast<ProtocalParam*>(param), cmd, nullptr, 0);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                 const CmdControlParam*, ProtocalParam_SerialLockFPModule* param,
                                                 CmdSet* reply) {
    std::lock_guard<std::recursive_mutex> lock(m_line.input);
    const uint64_t headerLen = CmdProtocal_SerialLockFPModule::kHeaderLen;
    _deviceContext dc;
    std::unique_ptr<unsigned char[]> buf;
    uint64_t syncLen = 0;
    uint32_t ret = startRead(ctx, reply, headerLen, &dc, &buf, &syncLen);
    if (ret != COSRet::OK) return ret;

    // No hunt: the packet must start with its sync bytes.
    ret = readExact(hDev, &dc, buf.get(), syncLen);
    if (ret != COSRet::OK) return ret;
    if (m_pCmdProtocal->checkSyncBytes(buf.get(), syncLen) != COSRet::OK) return COSRet::RECEIVE_DATA_INVALID;
    ret = readExact(hDev, &dc, buf.get() + syncLen, headerLen - syncLen);
    if (ret != COSRet::OK) return ret;
    const uint64_t p = (static_cast<uint64_t>(buf[7]) << 8) | buf[8];
    // The length counts the check bytes at least.
    if (p < CmdProtocal_SerialLockFPModule::kCheckLen) return COSRet::RECEIVE_DATA_INVALID;
    ret = readExact(hDev, &dc, buf.get() + headerLen, p);
    if (ret != COSRet::OK) return ret;

    return m_pCmdProtocal->unwrapCmd(crypt, reinterpret_cast<ProtocalParam*>(param), buf.get(), headerLen + p, reply);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                   const CmdControlParam* ctrl, ProtocalParam_SerialLockFPModule* param,
                                                   const CmdSet* cmd, CmdSet* reply) {
    return exchangeTagless(
        m_line, hDev, ctx, kPauseMs, [&] { return sendOutput(hDev, ctx, crypt, ctrl, param, cmd); },
        [&] { return sendInput(hDev, ctx, crypt, ctrl, param, reply); });
}
