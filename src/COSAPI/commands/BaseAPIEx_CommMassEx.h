// Sender of the mass-storage disks and keys (CmdProtocal_CommMassEx): a
// command goes out in one write; its answer is waited for by polling the
// 16-byte status block until the device reports it ready with its length,
// then read in whole 512-byte blocks. Every step works on a copy of the
// caller's parameter block. Nothing is encrypted and no lock is held: one
// command at a time is the caller's business.
#pragma once

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/ProtocalParam_CommMassEx.h"

class CmdSet;

class BaseAPIEx_CommMassEx : public BaseAPIEx {
public:
    // How long the status block is polled, and the pause between two polls.
    static constexpr uint64_t kPollBoundMs = 999999;
    static constexpr int kPollPauseMs = 10;

    BaseAPIEx_CommMassEx();
    ~BaseAPIEx_CommMassEx() override;

    // sendOutput, then sendInput when it succeeded.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_CommMassEx* param, const CmdSet* cmd,
                                       CmdSet* reply);
    // One write of the command under the block's write head.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_CommMassEx* param, const CmdSet* cmd);
    // Polls the status block (state 00 not ready, 01 ready with the answer's
    // length L, anything else RECEIVE_DATA_INVALID; DEV_TIMEOUT after
    // kPollBoundMs), reads the answer and unwraps its first L bytes. An L of
    // 0, or one whose blocks exceed the receive buffer, is refused before the
    // data read; so is a data read that brings fewer than L bytes.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_CommMassEx* param, CmdSet* reply);

protected:
    uint64_t m_pollBoundMs = kPollBoundMs;
    int m_pollPauseMs = kPollPauseMs;
    uint64_t (*m_clock)() = CommUtil_GetMonotonicMs;
};
