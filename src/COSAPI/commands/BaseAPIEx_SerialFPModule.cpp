#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"

#include <algorithm>
#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

namespace {
// Wake-up bytes of a module in low-power mode.
const unsigned char kWakePrefix[] = {0xFF, 0xFF};
}  // namespace

BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule() {
    m_pCmdProtocal.reset(new CmdProtocal_SerialFPModule());
    // Without memory the buffers are allocated again when a key is stored.
    m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_SerialFPModule::~BaseAPIEx_SerialFPModule() = default;

void BaseAPIEx_SerialFPModule::setLowPowerPrefix(bool on) {
    m_lowPowerPrefix = on;
}

uint32_t BaseAPIEx_SerialFPModule::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                              const CmdControlParam*, ProtocalParam_SerialFPModule* param,
                                              const CmdSet* cmd) {
    std::lock_guard<std::recursive_mutex> lock(m_line.output);
    return writeFrame(hDev, ctx, crypt, reinterpret_cast<ProtocalParam*>(param), cmd,
                      m_lowPowerPrefix ? kWakePrefix : nullptr, m_lowPowerPrefix ? sizeof(kWakePrefix) : 0);
}

uint32_t BaseAPIEx_SerialFPModule::sendOutputAlone(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                   const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param,
                                                   const CmdSet* cmd) {
    return writeTaglessAlone(m_line, [&] { return sendOutput(hDev, ctx, crypt, ctrl, param, cmd); });
}

uint32_t BaseAPIEx_SerialFPModule::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam*, ProtocalParam_SerialFPModule* param,
                                             CmdSet* reply) {
    std::lock_guard<std::recursive_mutex> lock(m_line.input);
    ReplyRead read;
    uint32_t ret = startRead(ctx, reply, &read);
    if (ret != COSRet::OK) return ret;

    // Sync hunt. Each read takes as many bytes as any frame still to come
    // must bring (the rest of a header after the bytes matched so far), and
    // never a byte past the last miss allowed. A byte that breaks a partial
    // match may be the first sync byte of the frame itself. What follows the
    // sync bytes in a read is the start of the header.
    unsigned char* buf = read.buf();
    const uint64_t syncLen = read.syncLen();
    uint64_t have = 0;
    uint64_t pos = 0;
    uint64_t misses = 0;
    while (pos < syncLen && misses < kMaxSyncMisses) {
        const uint64_t want = std::min<uint64_t>(read.headerLen() - pos, kMaxSyncMisses - misses);
        unsigned char* chunk = buf + pos;
        ret = readExact(hDev, &read, chunk, want);
        if (ret != COSRet::OK) return ret;
        // Matched bytes go to buf[pos], never ahead of the byte being looked at.
        uint64_t i = 0;
        while (i < want && pos < syncLen) {
            const unsigned char byte = chunk[i++];
            if (m_pCmdProtocal->checkSyncByte(byte, pos) == COSRet::OK) {
                buf[pos++] = byte;
                continue;
            }
            ++misses;
            if (pos > 0 && m_pCmdProtocal->checkSyncByte(byte, 0) == COSRet::OK) {
                buf[0] = byte;
                pos = 1;
            } else {
                pos = 0;
            }
        }
        if (pos == syncLen) {
            memmove(buf + syncLen, chunk + i, want - i);
            have = syncLen + (want - i);
        }
    }
    // No frame without its sync bytes: what follows is not read.
    if (pos < syncLen) return COSRet::RECEIVE_DATA_INVALID;
    return readRestAndUnwrap(hDev, &read, have, crypt, reinterpret_cast<ProtocalParam*>(param), reply);
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                               const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param,
                                               const CmdSet* cmd, CmdSet* reply) {
    // Another thread's command (an abort during a poll) waits for this one's reply.
    return exchangeTagless(
        m_line, hDev, ctx, kPauseMs, [&] { return sendOutput(hDev, ctx, crypt, ctrl, param, cmd); },
        [&] { return sendInput(hDev, ctx, crypt, ctrl, param, reply); });
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                               const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param,
                                               const CmdSet_SModule* cmd, CmdSet_SModule* reply,
                                               const RecvParser_SModule* parser) {
    if (parser == nullptr || cmd == nullptr || reply == nullptr) return COSRet::ARGUMENTBAD;
    int timeoutRetries = 0;
    int busyRetries = 0;
    for (;;) {
        uint32_t ret =
            sendCommand(hDev, ctx, crypt, ctrl, param, static_cast<const CmdSet*>(cmd), static_cast<CmdSet*>(reply));
        if (ret == COSRet::CRYPTO_FAIL || ret == COSRet::DEV_TIMEOUT) {
            if (timeoutRetries >= kMaxTimeoutRetries) return ret;
            ++timeoutRetries;
            // The next try drops a late reply to this one first.
            continue;
        }
        if (ret != COSRet::OK) return ret;
        if (parser->receiveData2COSRet(reply->m_status) != COSRet::DEV_RESEND_COMMAND) return COSRet::OK;
        if (busyRetries >= kMaxBusyRetries) return COSRet::OK;
        ++busyRetries;
        ret = reply->resetInData();
        if (ret != COSRet::OK) return ret;
    }
}
