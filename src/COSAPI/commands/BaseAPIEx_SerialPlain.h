// Base of the plain serial senders: one framed command out in one transfer,
// then one reply read the family's way and unwrapped. No lock, no pause, no
// retry; the crypt and control blocks are never read (these lines send in
// plain). Param is the family's parameter block.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdSet.h"

struct CmdControlParam;

template <class Param>
class BaseAPIEx_SerialPlain : public BaseAPIEx {
public:
    // Writes one framed command.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam*, Param* param, const CmdSet* cmd) {
        return writeFrame(hDev, ctx, crypt, reinterpret_cast<ProtocalParam*>(param), cmd, nullptr, 0);
    }
    // Reads and unwraps one reply.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam*, Param* param, CmdSet* reply) {
        if (!m_pCmdProtocal || reply == nullptr) return COSRet::ARGUMENTBAD;
        _deviceContext dc;
        init_devctx(ctx, &dc);
        dc.direction = DEVIO_DIRECTION_READ;
        FrameBuffer buf;
        if (!buf.alloc()) return COSRet::HOST_MEMORY;
        uint64_t length = 0;
        const uint32_t ret = readReply(hDev, &dc, *reply, buf.get(), &length);
        // A failed read may have filled any part of the buffer.
        buf.used(ret == COSRet::OK ? length : CMDSET_INDATA_SIZE);
        if (ret != COSRet::OK) return ret;
        return m_pCmdProtocal->unwrapCmd(crypt, reinterpret_cast<ProtocalParam*>(param), buf.get(), length, reply);
    }
    // sendOutput, then sendInput; the first failing code.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, Param* param, const CmdSet* cmd, CmdSet* reply) {
        const uint32_t ret = sendOutput(hDev, ctx, crypt, ctrl, param, cmd);
        if (ret != COSRet::OK) return ret;
        return sendInput(hDev, ctx, crypt, ctrl, param, reply);
    }

protected:
    // Reads one reply into buf (CMDSET_INDATA_SIZE bytes) with the read
    // context dc; *length is then the reply's length.
    [[nodiscard]] virtual uint32_t readReply(void* hDev, _deviceContext* dc, const CmdSet& reply, unsigned char* buf,
                                             uint64_t* length) = 0;

    // One byte, waiting at most timeoutMs for it (a byte already waiting is
    // taken even with 0); DEV_TIMEOUT when none comes.
    [[nodiscard]] static uint32_t readByte(void* hDev, const _deviceContext& dc, uint64_t timeoutMs,
                                           unsigned char* byte) {
        _deviceContext one = dc;
        one.timeoutFlag = 1;
        one.timeoutMs = timeoutMs;
        return readExact(hDev, &one, byte, 1);
    }
};
